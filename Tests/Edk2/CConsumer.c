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
// Writes a record byte by byte at the published offsets and reads it back
// through the C structure.
static VOID PutWord(UINT8 *Record, UINTN Offset, UINT64 Value) {
  for (UINTN Index = 0; Index < 8; ++Index) Record[Offset + Index] = (UINT8)(Value >> (8 * Index));
}

int main(void) {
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
