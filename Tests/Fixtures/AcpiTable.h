// ACPI tables for the fixtures, the fuzz seeds and the built-in sample: the
// description header filled in from its names, the body after it, and the
// checksum set so that every byte of the table sums to zero.
#ifndef ORV_TESTS_FIXTURES_ACPI_TABLE_H_
#define ORV_TESTS_FIXTURES_ACPI_TABLE_H_

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "IndustryStandard/Acpi.h"

namespace orv::test {

// The header's names and numbers; each name is copied up to its field's
// width and zero-filled after.
struct AcpiHeaderFields {
  const char *Signature;
  uint8_t Revision;
  const char *OemId;
  const char *OemTableId;
  uint32_t OemRevision;
  const char *CreatorId;
  uint32_t CreatorRevision;
};

inline std::vector<uint8_t> AcpiTable(const AcpiHeaderFields &F, const std::vector<uint8_t> &Body) {
  auto Name = [](void *Field, size_t Width, const char *Text) {
    std::memset(Field, 0, Width);
    std::memcpy(Field, Text, std::min(Width, std::strlen(Text)));
  };
  EFI_ACPI_DESCRIPTION_HEADER H;
  Name(&H.Signature, sizeof H.Signature, F.Signature);
  H.Length = static_cast<UINT32>(sizeof H + Body.size());
  H.Revision = F.Revision;
  H.Checksum = 0;
  Name(H.OemId, sizeof H.OemId, F.OemId);
  Name(&H.OemTableId, sizeof H.OemTableId, F.OemTableId);
  H.OemRevision = F.OemRevision;
  Name(&H.CreatorId, sizeof H.CreatorId, F.CreatorId);
  H.CreatorRevision = F.CreatorRevision;

  std::vector<uint8_t> T(H.Length);
  std::memcpy(T.data(), &H, sizeof H);
  std::copy(Body.begin(), Body.end(), T.begin() + sizeof H);
  uint8_t Sum = 0;
  for (uint8_t B : T) Sum = static_cast<uint8_t>(Sum + B);
  T[OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = static_cast<uint8_t>(0x100 - Sum);
  return T;
}

}  // namespace orv::test

#endif
