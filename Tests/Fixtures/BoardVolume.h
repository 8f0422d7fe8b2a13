// The two files the driver reads, as the host and command tests put them in
// a volume: the board-data file of freeform sections, and the ACPI table
// storage file with the DSDT as its raw section.
#ifndef ORV_TESTS_FIXTURES_BOARD_VOLUME_H_
#define ORV_TESTS_FIXTURES_BOARD_VOLUME_H_

#include <utility>
#include <vector>

#include "Host/KnownGuids.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {

inline tools::File BoardDataFile(std::vector<tools::Section> Sections) {
  return {host::kBoardDataFileGuid, EFI_FV_FILETYPE_FREEFORM, std::move(Sections), {}};
}
// One section of the board-data subtype holding Data.
inline tools::File BoardDataFile(const tools::Bytes &Data) {
  return BoardDataFile({tools::FreeformSection(host::kBoardDataSectionGuid, Data)});
}
inline tools::File AcpiTableFile(const tools::Bytes &Dsdt) {
  return {host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM, {tools::RawSection(Dsdt)}, {}};
}

}  // namespace orv::test

#endif
