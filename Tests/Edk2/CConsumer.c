// A consumer driver's view of the published record, in C: it includes only
// Protocol/BoardInfo2.h and reads the record in place. Compiled against our
// own layer (and run), and against MdePkg with EDK II's warning settings.
#include "Protocol/BoardInfo2.h"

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

// Writes a record byte by byte at the published offsets and reads it back
// through the C structure.
static VOID PutWord(UINT8 *Record, UINTN Offset, UINT64 Value) {
  for (UINTN Index = 0; Index < 8; ++Index) Record[Offset + Index] = (UINT8)(Value >> (8 * Index));
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--guids") == 0) return PrintGuids();
  static UINT64 Storage[15];
  UINT8 *Bytes = (UINT8 *)Storage;
  UINT8 Table[8];
  PutWord(Bytes, 0, 5);
  PutWord(Bytes, 16, (UINT64)(UINTN)Table);
  PutWord(Bytes, 32, (UINT64)(UINTN)Table);
  PutWord(Bytes, 40, (UINT64)(UINTN)Table);
  PutWord(Bytes, 48, 76);
  CONST BOARD_INFO2_PROTOCOL *Record = (CONST BOARD_INFO2_PROTOCOL *)Storage;
  int Failures = 0;
  Failures += Record->Revision != BOARD_INFO2_PROTOCOL_REVISION;
  Failures += Record->SioDataTable != NULL;
  Failures += Record->DsdtLength != 76;
  Failures += CountBoardTables(Record) != 3;
  EFI_GUID Guid = BOARD_INFO2_PROTOCOL_GUID;
  Failures += Guid.Data1 != 0x4FC0733F || Guid.Data4[7] != 0x8F;
  return Failures;
}
#endif
