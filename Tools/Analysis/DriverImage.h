// Which driver image a run starts: the one --image names, else the flash's
// own build of the module (its file GUID, the INF's FILE_GUID), else the
// image installed with boardinfo.
#ifndef ORV_TOOLS_DRIVER_IMAGE_H_
#define ORV_TOOLS_DRIVER_IMAGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Result.h"
#include "Tools/Text.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::tools {

// One file of the given volumes named with the module's GUID, as the DXE
// dispatcher would meet it.
struct DriverFile {
  size_t Volume = 0;
  std::string VolumeSource;  // "OVMF.fd at 0x84000"
  std::string Input;         // the input file the volume came from
  EFI_GUID File{};
  EFI_FV_FILETYPE Type = 0;
  std::string Name;            // its user-interface section, "" without one
  size_t FileIndex = 0;        // in the volume's Files
  size_t FileOffset = 0;       // in the volume
  bool Dispatched = false;     // a type the DXE dispatcher starts
  EFI_STATUS Pe32 = EFI_NOT_FOUND;  // what ReadSection answers for its first PE32 section
  size_t SectionOffset = 0;    // of that section, in the volume, when found
  size_t ImageSize = 0;        // of its data
  fv::FlashLocation At;        // of that section, in Input
};

struct DriverImage {
  enum class From { Option, Flash, Installed };
  From Source = From::Installed;
  std::string Path;  // the .efi file, for Option and Installed
  // Every file of the module in the volumes, in dispatch order; for a run
  // from the flash, Chosen is the one run.
  std::vector<DriverFile> InFlash;
  size_t Chosen = 0;
  std::shared_ptr<const std::vector<uint8_t>> Bytes;  // for From::Flash: the PE32 section's data

  const DriverFile *Ran() const { return Source == From::Flash ? &InFlash[Chosen] : nullptr; }
};

// The module's files in Volumes, in the order the DXE dispatcher reaches
// them: volume by volume as offered; within a volume the DRIVER files, then
// COMBINED_MM_DXE, then COMBINED_PEIM_DRIVER, each type in file order; then
// the files of types it does not start.
std::vector<DriverFile> DriverFiles(const fv::VolumeSet &Volumes, const EFI_GUID &Module);

// The image to run: Option when given (a path), else the first file of the
// module whose PE32 section can be read, else the installed image. A flash
// whose module files are all unreadable is refused rather than run with
// another image.
base::Result<DriverImage> ChooseDriverImage(const fv::VolumeSet &Volumes, const std::string &Option);

// "the flash's own driver: volume 2 (OVMF.fd at 0x84000), file ... at 0x60,
// PE32 section at 0x1234 of OVMF.fd", "--image a.efi", "the installed image
// /usr/share/...".
std::string DriverImageText(const DriverImage &Image);
// Sentences about the module's other files: more instances, unreadable
// ones, the flash's own driver not run because --image was given.
std::vector<std::string> DriverImageNotes(const DriverImage &Image);
Json DriverImageJson(const DriverImage &Image);

}  // namespace orv::tools

#endif
