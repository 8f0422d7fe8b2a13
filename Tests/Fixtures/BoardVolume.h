// The two files the driver reads, as the host and command tests put them in
// a volume: the board-data file of freeform sections, and the ACPI table
// storage file with the DSDT as its raw section.
#ifndef ORV_TESTS_FIXTURES_BOARD_VOLUME_H_
#define ORV_TESTS_FIXTURES_BOARD_VOLUME_H_

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Host/KnownGuids.h"
#include "VolumeLib/Format.h"
#include "VolumeLib/SectionDecoders.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {

inline fv::File BoardDataFile(std::vector<fv::Section> Sections) {
  return {host::kBoardDataFileGuid, EFI_FV_FILETYPE_FREEFORM, std::move(Sections), {}};
}
// One section of the board-data subtype holding Data.
inline fv::File BoardDataFile(const fv::Bytes &Data) {
  return BoardDataFile({fv::FreeformSection(host::kBoardDataSectionGuid, Data)});
}
inline fv::File AcpiTableFile(const fv::Bytes &Dsdt) {
  return {host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Dsdt)}, {}};
}

// A CRC32 GUID-defined section around the encoded sections Inner, with the
// processing-required attribute: only a firmware that registers the CRC32
// handler reads it.
inline fv::Section Crc32Section(const fv::Bytes &Inner) {
  fv::Bytes Body(sizeof(EFI_GUID) + 8);
  const EFI_GUID Crc = *fv::GuidOf(fv::Decoder::Crc32);
  std::memcpy(Body.data(), &Crc, sizeof Crc);
  Body[16] = sizeof(EFI_GUID_DEFINED_SECTION) + 4;  // data offset, past the CRC
  Body[18] = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
  const uint32_t Sum = fv::Crc32(Inner.data(), Inner.size());
  std::memcpy(&Body[20], &Sum, 4);
  Body.insert(Body.end(), Inner.begin(), Inner.end());
  return {EFI_SECTION_GUID_DEFINED, Body};
}

}  // namespace orv::test

#endif
