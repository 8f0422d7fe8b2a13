// What the volumes hold, looked up by the tool itself, as the driver would
// find it: the board data, the ACPI table storage file and its raw sections,
// and the machine the DXE core was built for. The diagnosis says what a
// volume holds only from this, never from what the driver reported.
#ifndef ORV_TOOLS_VOLUME_SURVEY_H_
#define ORV_TOOLS_VOLUME_SURVEY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VolumeLib/VolumeSet.h"

namespace orv::tools {

// A section's contents in a volume: Offset is of its first byte in the
// volume's (decoded) image.
struct SectionBytes {
  size_t Volume = 0, Offset = 0, Size = 0;
  size_t Instance = 0;  // as ReadSection counts them
  const uint8_t *Bytes = nullptr;
};

struct VolumeSurvey {
  // The first volume, in handle order, whose board-data file has a freeform
  // section of the board-data subtype; the bytes after the subtype GUID.
  std::optional<SectionBytes> BoardData;
  // Volumes holding a board-data file at all.
  std::vector<size_t> BoardFileVolumes;
  // The first volume holding the ACPI table storage file, and that file's raw
  // sections in ReadSection's order (the first is what the driver takes).
  std::optional<size_t> AcpiVolume;
  std::vector<SectionBytes> AcpiRaw;
  // The DXE core's PE machine type, when a volume holds a DXE core.
  std::optional<uint16_t> DxeCoreMachine;
  size_t DxeCoreVolume = 0;
};

VolumeSurvey SurveyVolumes(const fv::VolumeSet &Set);

// Every offset in Bytes at which the 8-byte Signature starts.
std::vector<size_t> SignatureOffsets(const SectionBytes &S, const char *Signature);

// A section of the given type in a file, by ReadSection's instance count.
std::optional<SectionBytes> SectionOf(const fv::Volume &V, const fv::FileNode &F, EFI_SECTION_TYPE Type,
                                      size_t Instance);
// The first file of that name in the volume, as ReadSection finds it.
const fv::FileNode *FileNamed(const fv::Volume &V, const EFI_GUID &Name);

// Files in the volumes, other than Name, that a mistyped name or a packing
// mistake may stand for: their name differs from Name in at most a few hex
// digits, or one of their sections holds Signature (anywhere, or, with
// AtStart, at its start). Each as one phrase: "7B9A0A12-...-32F0CA1953F5 in
// volume 0, which holds $PCIDATA".
std::vector<std::string> LookAlikeFiles(const fv::VolumeSet &Set, const EFI_GUID &Name, const std::string &Signature,
                                        bool AtStart);

// "x64", "IA32", "AArch64", or the number.
std::string MachineName(uint16_t Machine);
inline constexpr uint16_t kMachineX64 = 0x8664;

// Whether a file's bytes (its leaf sections, or the whole body of a file
// without sections) hold Signature anywhere or, with AtStart, at the start
// of one.
bool FileHolds(const fv::Volume &V, const fv::FileNode &F, const std::string &Signature, bool AtStart);

// The output file an ASL source's DefinitionBlock names ("" when it names
// none: iasl then names it after the source).
std::string AslOutputName(const uint8_t *Bytes, size_t Size);

// Raw ASL source rather than compiled AML: text naming a DefinitionBlock.
bool LooksLikeAslSource(const uint8_t *Bytes, size_t Size);

}  // namespace orv::tools

#endif
