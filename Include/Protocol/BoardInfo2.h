// The board-information record this driver publishes, and the firmware files
// it reads. Consumer drivers, the checker and the host decoder read the record
// through this layout. C and C++; under EDK II the base types come from
// MdePkg, in the standalone build from our own layer.
#ifndef ORV_PROTOCOL_BOARD_INFO2_H_
#define ORV_PROTOCOL_BOARD_INFO2_H_

#include "Uefi/UefiBaseType.h"

#define BOARD_INFO2_PROTOCOL_GUID \
  {0x4FC0733F, 0x6FD2, 0x491B, {0xA8, 0x90, 0x53, 0x74, 0x52, 0x1B, 0xF4, 0x8F}}
// FFS file holding the board-data section.
#define BOARD_DATA_FILE_GUID \
  {0x7B9A0A12, 0x42F8, 0x4D4C, {0x82, 0xB6, 0x32, 0xF0, 0xCA, 0x19, 0x53, 0xF4}}
// SubTypeGuid of the freeform-subtype section inside that file.
#define BOARD_DATA_SECTION_GUID \
  {0x9BEC7109, 0x6D7A, 0x413A, {0x8E, 0x4B, 0x01, 0x9C, 0xED, 0x05, 0x03, 0xE1}}
// FFS file whose first raw section is the DSDT.
#define ACPI_TABLE_STORAGE_FILE_GUID \
  {0x7E374E25, 0x8E01, 0x4FEE, {0x87, 0xF2, 0x39, 0x0C, 0x23, 0xC6, 0x06, 0xCD}}

// The three board tables each start with an 8-byte signature, compared as one
// little-endian 64-bit word.
#define BOARD_PCI_DATA_SIGNATURE   0x4154414449435024ULL  // "$PCIDATA"
#define BOARD_SIO_DATA_SIGNATURE   0x415441444F495324ULL  // "$SIODATA"
#define BOARD_APIC_DATA_SIGNATURE  0x4154414449504124ULL  // "$APIDATA"

#define BOARD_INFO2_PROTOCOL_REVISION 5

// Fixed layout, little-endian, 8-byte aligned, 120 bytes. Address fields are 0
// when the table was not found.
typedef struct {
  UINT64 Revision;          // 5 as built; never written
  UINT64 Reserved0;         // 0 as built; never written
  VOID  *PciDataTable;      // address of the "$PCIDATA" signature
  VOID  *SioDataTable;      // address of "$SIODATA", or 0
  VOID  *ApicDataTable;     // address of "$APIDATA", or 0
  VOID  *DsdtTable;         // address of the DSDT image, or 0
  UINTN  DsdtLength;        // its length in bytes, or 0
  UINT64 Reserved[8];       // 0 as built; never written
} BOARD_INFO2_PROTOCOL;

STATIC_ASSERT(OFFSET_OF(BOARD_INFO2_PROTOCOL, Revision) == 0, "record layout");
STATIC_ASSERT(OFFSET_OF(BOARD_INFO2_PROTOCOL, Reserved0) == 8, "record layout");
STATIC_ASSERT(OFFSET_OF(BOARD_INFO2_PROTOCOL, PciDataTable) == 16, "record layout");
STATIC_ASSERT(OFFSET_OF(BOARD_INFO2_PROTOCOL, SioDataTable) == 24, "record layout");
STATIC_ASSERT(OFFSET_OF(BOARD_INFO2_PROTOCOL, ApicDataTable) == 32, "record layout");
STATIC_ASSERT(OFFSET_OF(BOARD_INFO2_PROTOCOL, DsdtTable) == 40, "record layout");
STATIC_ASSERT(OFFSET_OF(BOARD_INFO2_PROTOCOL, DsdtLength) == 48, "record layout");
STATIC_ASSERT(OFFSET_OF(BOARD_INFO2_PROTOCOL, Reserved) == 56, "record layout");
STATIC_ASSERT(sizeof(BOARD_INFO2_PROTOCOL) == 120, "record is 120 bytes");
#ifdef __cplusplus
STATIC_ASSERT(alignof(BOARD_INFO2_PROTOCOL) == 8, "record is 8-byte aligned");
#else
STATIC_ASSERT(_Alignof(BOARD_INFO2_PROTOCOL) == 8, "record is 8-byte aligned");
#endif

// Defined by the module's AutoGen under EDK II, with C linkage.
#ifdef __cplusplus
extern "C" {
#endif
extern EFI_GUID gBoardInfo2ProtocolGuid;
extern EFI_GUID gBoardDataFileGuid;
extern EFI_GUID gBoardDataSectionGuid;
extern EFI_GUID gAcpiTableStorageFileGuid;
#ifdef __cplusplus
}
#endif

#endif
