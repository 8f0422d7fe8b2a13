// A consumer driver's view of the published record, in C: it includes only
// Protocol/BoardInfo2.h (through CConsumer.h, which declares what it offers)
// and reads the record in place. Compiled against our own layer, and against
// MdePkg with EDK II's warning settings; run on the record the shipped image
// publishes (ConsumerRun.cpp).
#include "CConsumer.h"

// What a consumer typically does: count the tables the record points to.
UINTN CountBoardTables(CONST BOARD_INFO2_PROTOCOL *Record) {
  UINTN Count = 0;
  if (Record->Revision < BOARD_INFO2_PROTOCOL_REVISION) return 0;
  Count += Record->PciDataTable != NULL;
  Count += Record->SioDataTable != NULL;
  Count += Record->ApicDataTable != NULL;
  Count += Record->DsdtTable != NULL && Record->DsdtLength != 0;
  return Count;
}

// Little-endian bytes at Address, as a consumer reads a table's header.
static UINT64 ReadLittleEndian(CONST VOID *Address, UINTN Size) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Address;
  UINT64 Value = 0;
  while (Size-- > 0) Value = (Value << 8) | Bytes[Size];
  return Value;
}

// What a careful consumer checks before it trusts the record: the revision
// it was built for, the reserved fields clear, each table present at its
// signature, the DSDT's signature and header length as the record gives
// them. Each fault sets its bit; 0 when the record holds up.
UINT32 CheckBoardRecord(CONST BOARD_INFO2_PROTOCOL *Record) {
  UINT32 Faults = 0;
  UINTN Index;
  if (Record->Revision != BOARD_INFO2_PROTOCOL_REVISION) Faults |= BOARD_RECORD_REVISION;
  if (Record->Reserved0 != 0) Faults |= BOARD_RECORD_RESERVED;
  for (Index = 0; Index < sizeof Record->Reserved / sizeof Record->Reserved[0]; ++Index)
    if (Record->Reserved[Index] != 0) Faults |= BOARD_RECORD_RESERVED;
  if (Record->PciDataTable == NULL || ReadLittleEndian(Record->PciDataTable, 8) != BOARD_PCI_DATA_SIGNATURE)
    Faults |= BOARD_RECORD_PCI;
  if (Record->SioDataTable != NULL && ReadLittleEndian(Record->SioDataTable, 8) != BOARD_SIO_DATA_SIGNATURE)
    Faults |= BOARD_RECORD_SIO;
  if (Record->ApicDataTable != NULL && ReadLittleEndian(Record->ApicDataTable, 8) != BOARD_APIC_DATA_SIGNATURE)
    Faults |= BOARD_RECORD_APIC;
  if (Record->DsdtTable == NULL ? Record->DsdtLength != 0
                                : ReadLittleEndian(Record->DsdtTable, 4) != 0x54445344 /* "DSDT" */ ||
                                      ReadLittleEndian((CONST UINT8 *)Record->DsdtTable + 4, 4) != Record->DsdtLength)
    Faults |= BOARD_RECORD_DSDT;
  return Faults;
}

#ifdef ORV_C_CONSUMER_MAIN
#include <stdio.h>
#include <string.h>

// The header's GUIDs as a consumer compiles them, one "name=GUID" line each
// under the package declaration's names, for the check that the two agree.
static int PrintGuids(void) {
  static const struct {
    const char *Name;
    EFI_GUID Guid;
  } Guids[] = {
      {"gBoardInfo2ProtocolGuid", BOARD_INFO2_PROTOCOL_GUID},
      {"gBoardDataFileGuid", BOARD_DATA_FILE_GUID},
      {"gBoardDataSectionGuid", BOARD_DATA_SECTION_GUID},
      {"gAcpiTableStorageFileGuid", ACPI_TABLE_STORAGE_FILE_GUID},
  };
  for (UINTN Index = 0; Index < sizeof Guids / sizeof Guids[0]; ++Index) {
    const EFI_GUID *G = &Guids[Index].Guid;
    printf("%s=%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\n", Guids[Index].Name, (unsigned)G->Data1,
           (unsigned)G->Data2, (unsigned)G->Data3, G->Data4[0], G->Data4[1], G->Data4[2], G->Data4[3], G->Data4[4],
           G->Data4[5], G->Data4[6], G->Data4[7]);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--guids") == 0) return PrintGuids();
  fprintf(stderr, "usage: OrvCConsumer --guids\n");
  return 2;
}
#endif
