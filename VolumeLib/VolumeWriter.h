// Writes PI firmware volumes: FFS files of sections, 8-byte file alignment,
// 4-byte section alignment, erase polarity 1 with 0xFF in every gap. What
// can be refused (sizes past what the headers hold, alignments past 64 KiB)
// returns a host Result; the plain sections cannot fail.
#ifndef ORV_VOLUMELIB_VOLUME_WRITER_H_
#define ORV_VOLUMELIB_VOLUME_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Result.h"
#include "Uefi.h"
#include "Pi/PiFirmwareFile.h"

namespace orv::fv {

using Bytes = std::vector<uint8_t>;

// One section as it goes into a stream: its type and what follows the common
// header. Headers (and the large-section form past 16 MiB) are added when the
// stream is encoded.
struct Section {
  EFI_SECTION_TYPE Type;
  Bytes Body;
};

Section RawSection(const Bytes &Data);
Section FreeformSection(const EFI_GUID &SubType, const Bytes &Data);
Section Pe32Section(const Bytes &Image);
// A dependency expression that always holds: TRUE END.
Section DxeDepexTrueSection();
Section PeiDepexTrueSection();
Section UserInterfaceSection(const std::string &Name);
Section VolumeImageSection(const Bytes &Volume);
// Encapsulations: the inner sections form a stream of their own. Preset is
// xz's, as fv::LzmaEncode takes it (0 is fast and needs little memory).
base::Result<Section> NotCompressedSection(const std::vector<Section> &Inner);
base::Result<Section> LzmaSection(const std::vector<Section> &Inner, uint32_t Preset = 6);

// Sections with their headers, each starting 4-byte aligned (zero padding);
// a section past 4 GiB is refused.
base::Result<Bytes> EncodeSections(const std::vector<Section> &Sections);

struct File {
  EFI_GUID Name;
  EFI_FV_FILETYPE Type;
  // A raw file carries Data as it is; every other type carries Sections.
  std::vector<Section> Sections;
  Bytes Data;
  // The file's data starts at a multiple of this in the volume (pad files
  // before it as needed, the FFS alignment attribute set); 8 or less needs
  // nothing, files are 8-byte aligned anyway.
  uint32_t DataAlignment = 8;
};

// A volume image as one file's contents: a raw pad section first, so the
// nested volume starts at a multiple of the alignment its header declares,
// then the volume-image section. A declared alignment past 64 KiB is refused:
// no file alignment attribute can hold it.
base::Result<File> VolumeImageFile(const EFI_GUID &Name, const Bytes &Volume);

struct VolumeLayout {
  // FFS3 file system and the large-file header on every file (otherwise only
  // files past 16 MiB need it, and those force FFS3).
  bool LargeFileHeaders = false;
  uint32_t BlockSize = 0x1000;
};

// Refuses a block size that is not a multiple of 8, and a file that cannot
// be written (its failure named after the file's GUID).
base::Result<Bytes> BuildVolume(const std::vector<File> &Files, const VolumeLayout &Layout = {});

}  // namespace orv::fv

#endif
