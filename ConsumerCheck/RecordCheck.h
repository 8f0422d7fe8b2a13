// The one check of a published BOARD_INFO2_PROTOCOL record, field by field,
// shared by the host's run report, the driver-run fuzz target and OrvInfo.
// It gives verdicts, no text: each caller words and counts them its own way.
//
// What may be read is the caller's to say: a callback answers whether
// [Address, Address + Length) lies in a buffer that is live (the host asks
// its pool, with whatever else it requires of the block; firmware, which
// cannot tell, answers yes). Nothing is read at an address the callback
// refused. Freestanding: the images, EDK II builds and the host include it.
#ifndef ORV_CONSUMER_CHECK_RECORD_CHECK_H_
#define ORV_CONSUMER_CHECK_RECORD_CHECK_H_

#include "Protocol/BoardInfo2.h"
#include "IndustryStandard/Acpi.h"

// The fields that point somewhere, as the callback is told which one it is
// asked about.
typedef enum {
  RecordFieldPci,
  RecordFieldSio,
  RecordFieldApic,
  RecordFieldDsdt,
} RECORD_FIELD;

typedef bool (*RECORD_LIVE)(VOID *Context, RECORD_FIELD Field, CONST VOID *Address, UINTN Length);

// A board-table field (PCI, SIO, IOAPIC). Only the PCI table is required:
// the driver publishes nothing without it.
typedef enum {
  RecordTableAbsent,        // null, and allowed to be
  RecordTableMissing,       // null where it must be set
  RecordTableOutside,       // its 8 signature bytes are not in a live buffer
  RecordTableNoSignature,   // in a live buffer, not at its signature
  RecordTableAtSignature,
} RECORD_TABLE_VERDICT;

// Where the DSDT field and its length leave the table, in the order checked:
// the first that applies.
typedef enum {
  RecordDsdtAbsent,              // null, length 0
  RecordDsdtLengthWithoutTable,  // null, length not 0
  RecordDsdtOutside,             // set, [field, field + length) not in a live buffer
  RecordDsdtEmpty,               // set, length 0: an empty section, passed on as it is
  RecordDsdtShort,               // 1 to 35 bytes: no whole ACPI header
  RecordDsdtHeld,                // a whole header: Signature, HeaderLength below
} RECORD_DSDT_PLACE;

typedef struct {
  RECORD_DSDT_PLACE Place;
  // From 4 bytes on (Short or Held): whether they are "DSDT".
  bool SignatureRead;
  bool SignatureHolds;
  // Held only: the header's own length, and whether it is the recorded one.
  UINT32 HeaderLength;
  bool LengthsAgree;
} RECORD_DSDT_VERDICT;

typedef struct {
  bool RevisionHolds;  // the revision this layout is
  bool ReservedZero;   // Reserved0 and Reserved[] all 0
  RECORD_TABLE_VERDICT Pci, Sio, Apic;
  RECORD_DSDT_VERDICT Dsdt;
} RECORD_VERDICT;

#define RECORD_TABLE_SIGNATURE_SIZE 8

// Bytes copied out one by one: a table may lie at any alignment.
inline UINT64 RecordCheckReadLe(CONST VOID *Address, UINTN Size) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Address;
  UINT64 Value = 0;
  for (UINTN Index = Size; Index-- > 0;) Value = Value << 8 | Bytes[Index];
  return Value;
}

inline RECORD_TABLE_VERDICT RecordCheckTable(CONST VOID *Address, RECORD_FIELD Field, UINT64 Signature,
                                             bool Required, RECORD_LIVE Live, VOID *Context) {
  if (Address == NULL) return Required ? RecordTableMissing : RecordTableAbsent;
  if (!Live(Context, Field, Address, RECORD_TABLE_SIGNATURE_SIZE)) return RecordTableOutside;
  return RecordCheckReadLe(Address, RECORD_TABLE_SIGNATURE_SIZE) == Signature ? RecordTableAtSignature
                                                                             : RecordTableNoSignature;
}

inline RECORD_DSDT_VERDICT RecordCheckDsdt(CONST VOID *Address, UINTN Length, RECORD_LIVE Live, VOID *Context) {
  RECORD_DSDT_VERDICT Verdict = {RecordDsdtAbsent, false, false, 0, false};
  if (Address == NULL) {
    Verdict.Place = Length == 0 ? RecordDsdtAbsent : RecordDsdtLengthWithoutTable;
    return Verdict;
  }
  if (!Live(Context, RecordFieldDsdt, Address, Length)) {
    Verdict.Place = RecordDsdtOutside;
    return Verdict;
  }
  if (Length == 0) {
    Verdict.Place = RecordDsdtEmpty;
    return Verdict;
  }
  if (Length >= 4) {
    Verdict.SignatureRead = true;
    Verdict.SignatureHolds = RecordCheckReadLe(Address, 4) == RecordCheckReadLe("DSDT", 4);
  }
  if (Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    Verdict.Place = RecordDsdtShort;
    return Verdict;
  }
  Verdict.Place = RecordDsdtHeld;
  Verdict.HeaderLength = (UINT32)RecordCheckReadLe((CONST UINT8 *)Address + OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Length), 4);
  Verdict.LengthsAgree = Verdict.HeaderLength == Length;
  return Verdict;
}

inline RECORD_VERDICT RecordCheck(CONST BOARD_INFO2_PROTOCOL *Record, RECORD_LIVE Live, VOID *Context) {
  RECORD_VERDICT Verdict;
  Verdict.RevisionHolds = Record->Revision == BOARD_INFO2_PROTOCOL_REVISION;
  Verdict.ReservedZero = Record->Reserved0 == 0;
  for (UINTN Index = 0; Index < sizeof Record->Reserved / sizeof Record->Reserved[0]; ++Index)
    Verdict.ReservedZero = Verdict.ReservedZero && Record->Reserved[Index] == 0;
  Verdict.Pci = RecordCheckTable(Record->PciDataTable, RecordFieldPci, BOARD_PCI_DATA_SIGNATURE, true, Live, Context);
  Verdict.Sio = RecordCheckTable(Record->SioDataTable, RecordFieldSio, BOARD_SIO_DATA_SIGNATURE, false, Live, Context);
  Verdict.Apic =
      RecordCheckTable(Record->ApicDataTable, RecordFieldApic, BOARD_APIC_DATA_SIGNATURE, false, Live, Context);
  Verdict.Dsdt = RecordCheckDsdt(Record->DsdtTable, Record->DsdtLength, Live, Context);
  return Verdict;
}

#endif
