// The header every ACPI description table (DSDT, SSDT, ...) begins with:
// signature, length of the whole table, revision, a checksum byte chosen so
// that all the table's bytes sum to zero, and the OEM's and creator's names.
// Packed: the 8-byte OEM table ID sits at 16 and the header is 36 bytes, not
// a multiple of 8. Offsets are pinned below, so readers copy the header out
// and name fields instead of counting bytes.
#ifndef ORV_INDUSTRY_STANDARD_ACPI_H_
#define ORV_INDUSTRY_STANDARD_ACPI_H_

#include "Uefi/UefiBaseType.h"

#pragma pack(1)
typedef struct {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
} EFI_ACPI_DESCRIPTION_HEADER;
#pragma pack()

STATIC_ASSERT(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36, "ACPI description header");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4, "table length at 4");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Revision) == 8, "revision at 8");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9, "checksum at 9");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10, "OEM ID at 10");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16, "OEM table ID at 16");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24, "OEM revision at 24");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28, "creator ID at 28");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32, "creator revision at 32");

#endif
