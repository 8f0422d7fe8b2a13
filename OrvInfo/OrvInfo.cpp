// OrvInfo: a UEFI shell application for engineers bringing up a board. It
// prints the record the board-information driver published and checks what the
// record points at: each board table starts with its signature, and the DSDT
// has an ACPI header whose signature, length and checksum hold. It reads only
// what the record names, so it runs on any board.
//
// Every line starts with "OrvInfo: " and stays within 80 columns, so it reads
// the same on a screen and on a serial log. After a display line come its
// facts for machines, one a line, "ORVINFO key=value" (the keys and value
// words are OrvInfo/OrvInfoFacts.facts), so a script reads them without
// parsing the display text. Exit status: EFI_SUCCESS when every check holds,
// EFI_NOT_FOUND when no record is published, EFI_COMPROMISED_DATA when a check
// fails.
//
// The same source builds with add_efi_image (our UEFI layer) and as an EDK II
// application (MdePkg); it uses only the system table's ConOut and
// BootServices->LocateProtocol, and prints numbers through the support
// library's formatter.
#include "Uefi.h"
#include "IndustryStandard/Acpi.h"
#include "Protocol/BoardInfo2.h"
#include "ConsumerCheck/RecordCheck.h"
#include "SupportLib/SupportLib.h"
#include "SupportLib/TextHelpers.h"
#include "OrvInfoFacts.h"

namespace {

using namespace orv::info;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mConOut;
UINTN mProblems;

// One line of output, built in ASCII and widened when written: text up to
// 72 columns, then room for the verdict, so a verdict is never cut off.
constexpr UINTN kTextMax = 72;
constexpr UINTN kLineMax = kTextMax + 8;
CHAR8 mLine[kLineMax];
UINTN mLength;

// The line is the formatter's sink: it takes characters while the text has
// room.
BOOLEAN LineSink(VOID *, CHAR8 Character) {
  if (mLength >= kTextMax) return FALSE;
  mLine[mLength++] = Character;
  return TRUE;
}

void Put(const CHAR8 *Text) {
  for (; *Text != '\0' && LineSink(NULL, *Text); ++Text) {
  }
}

void PutChars(const UINT8 *Bytes, UINTN Count) {
  // Table and OEM names are bytes from the board; anything not printable
  // shows as '.'.
  for (UINTN I = 0; I < Count; ++I) {
    if (!LineSink(NULL, (Bytes[I] >= 0x20 && Bytes[I] < 0x7F) ? static_cast<CHAR8>(Bytes[I]) : '.')) return;
  }
}

// Decimal below 2^63 (the formatter's decimal is signed): lengths, counts and
// revisions.
void PutDecimal(UINT64 Value) { FormatToSink(LineSink, NULL, "%ld", Value); }

void PutHex(UINT64 Value) { FormatToSink(LineSink, NULL, "0x%lX", Value); }

void Begin() {
  mLength = 0;
  Put("OrvInfo: ");
}

void End() {
  CHAR16 Wide[kLineMax + 3];
  UINTN I = 0;
  for (; I < mLength; ++I) Wide[I] = static_cast<CHAR16>(mLine[I]);
  Wide[I++] = '\r';
  Wide[I++] = '\n';
  Wide[I] = 0;
  mConOut->OutputString(mConOut, Wide);
}

// A fact line: the prefix, the key and '='; the value follows through Put...
// and End.
void BeginFact(const CHAR8 *Key) {
  mLength = 0;
  Put(kInfoPrefix);
  Put(Key);
  Put("=");
}

void FactText(const CHAR8 *Key, const CHAR8 *Value) {
  BeginFact(Key);
  Put(Value);
  End();
}

void FactDecimal(const CHAR8 *Key, UINT64 Value) {
  BeginFact(Key);
  PutDecimal(Value);
  End();
}

void FactAddress(const CHAR8 *Key, const VOID *Address) {
  BeginFact(Key);
  if (Address == NULL) {
    Put(kValueAbsent);
  } else {
    PutHex(reinterpret_cast<UINTN>(Address));
  }
  End();
}

void FactChars(const CHAR8 *Key, const UINT8 *Bytes, UINTN Count) {
  BeginFact(Key);
  PutChars(Bytes, Count);
  End();
}

void Verdict(bool Ok) {
  if (!Ok) ++mProblems;
  mLength += CopyText(mLine + mLength, kLineMax - mLength, Ok ? "  ok" : "  FAILED");
}

// Firmware cannot tell a live buffer from any other memory: every address
// the record names is read.
bool AnyAddress(VOID *, RECORD_FIELD, const VOID *, UINTN) { return true; }

struct BoardTable {
  const CHAR8 *Name;
  const CHAR8 *AddressKey;
  const CHAR8 *SignatureKey;
};

const BoardTable kTables[] = {
    {"PCI table   ", kKeyPciTable, kKeyPciSignature},
    {"SIO table   ", kKeySioTable, kKeySioSignature},
    {"IOAPIC table", kKeyApicTable, kKeyApicSignature},
};

void CheckTable(const BoardTable &Table, const VOID *Address, RECORD_TABLE_VERDICT Judged) {
  Begin();
  Put(Table.Name);
  Put(" ");
  if (Address == NULL) {
    Put("absent");
    if (Judged == RecordTableMissing) Verdict(false);
    End();
    FactAddress(Table.AddressKey, Address);
    return;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Address);
  PutHex(reinterpret_cast<UINTN>(Address));
  Put(" signature ");
  PutChars(Bytes, 8);
  Verdict(Judged == RecordTableAtSignature);
  End();
  FactAddress(Table.AddressKey, Address);
  FactChars(Table.SignatureKey, Bytes, 8);
}

// The DSDT starts with an ACPI description header, whose length is that of
// the whole table; all of the table's bytes sum to zero.
void CheckDsdt(const VOID *Address, UINTN Length, const RECORD_DSDT_VERDICT &Judged) {
  Begin();
  Put("DSDT         ");
  if (Address == NULL) {
    Put("absent, length ");
    PutDecimal(Length);
    Verdict(Judged.Place == RecordDsdtAbsent);
    End();
    FactAddress(kKeyDsdtTable, Address);
    FactDecimal(kKeyDsdtLength, Length);
    return;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Address);
  PutHex(reinterpret_cast<UINTN>(Address));
  Put(", ");
  PutDecimal(Length);
  Put(" bytes");
  End();
  FactAddress(kKeyDsdtTable, Address);
  FactDecimal(kKeyDsdtLength, Length);
  if (Judged.Place != RecordDsdtHeld) {
    Begin();
    Put("  shorter than an ACPI header");
    Verdict(false);
    End();
    return;
  }

  const EFI_ACPI_DESCRIPTION_HEADER *Header = static_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(Address);
  Begin();
  Put("  signature ");
  PutChars(reinterpret_cast<const UINT8 *>(&Header->Signature), sizeof Header->Signature);
  Put(", revision ");
  PutDecimal(Header->Revision);
  Verdict(Judged.SignatureHolds);
  End();
  FactChars(kKeyDsdtSignature, reinterpret_cast<const UINT8 *>(&Header->Signature), sizeof Header->Signature);
  FactDecimal(kKeyDsdtRevision, Header->Revision);
  Begin();
  Put("  OEM ID \"");
  PutChars(Header->OemId, sizeof Header->OemId);
  Put("\", table ID \"");
  PutChars(reinterpret_cast<const UINT8 *>(&Header->OemTableId), sizeof Header->OemTableId);
  Put("\"");
  End();
  FactChars(kKeyDsdtOemId, Header->OemId, sizeof Header->OemId);
  FactChars(kKeyDsdtTableId, reinterpret_cast<const UINT8 *>(&Header->OemTableId), sizeof Header->OemTableId);

  Begin();
  Put("  header length ");
  PutDecimal(Judged.HeaderLength);
  Put(Judged.LengthsAgree ? ", as in the record" : ", the record says otherwise");
  Verdict(Judged.LengthsAgree);
  End();
  FactDecimal(kKeyDsdtHeaderLength, Judged.HeaderLength);
  if (!Judged.LengthsAgree) return;

  UINT8 Sum = 0;
  for (UINTN I = 0; I < Length; ++I) Sum = static_cast<UINT8>(Sum + Bytes[I]);
  Begin();
  Put("  checksum ");
  Put(Sum == 0 ? "holds" : "does not hold, bytes sum to ");
  if (Sum != 0) PutHex(Sum);
  Verdict(Sum == 0);
  End();
  BeginFact(kKeyDsdtChecksum);
  if (Sum == 0) {
    Put(kValueHolds);
  } else {
    PutHex(Sum);
  }
  End();
}

EFI_STATUS Show(EFI_BOOT_SERVICES *BootServices) {
  EFI_GUID Guid = BOARD_INFO2_PROTOCOL_GUID;
  BOARD_INFO2_PROTOCOL *Record = NULL;
  EFI_STATUS Status = BootServices->LocateProtocol(&Guid, NULL, reinterpret_cast<VOID **>(&Record));
  if (EFI_ERROR(Status) || Record == NULL) {
    Begin();
    Put("no BOARD_INFO2_PROTOCOL is published, status ");
    PutHex(Status);
    End();
    FactText(kKeyRecord, kValueAbsent);
    return EFI_NOT_FOUND;
  }

  Begin();
  Put("record at ");
  PutHex(reinterpret_cast<UINTN>(Record));
  Put(", revision ");
  PutDecimal(Record->Revision);
  const RECORD_VERDICT Judged = RecordCheck(Record, AnyAddress, NULL);
  Verdict(Judged.RevisionHolds);
  End();
  FactText(kKeyRecord, kValuePublished);
  FactDecimal(kKeyRevision, Record->Revision);

  CheckTable(kTables[0], Record->PciDataTable, Judged.Pci);
  CheckTable(kTables[1], Record->SioDataTable, Judged.Sio);
  CheckTable(kTables[2], Record->ApicDataTable, Judged.Apic);
  CheckDsdt(Record->DsdtTable, Record->DsdtLength, Judged.Dsdt);

  const bool Zero = Judged.ReservedZero;
  Begin();
  Put("reserved fields ");
  Put(Zero ? "zero" : "not zero");
  Verdict(Zero);
  End();
  FactText(kKeyReserved, Zero ? kValueZero : kValueNotZero);
  return mProblems == 0 ? EFI_SUCCESS : EFI_COMPROMISED_DATA;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI OrvInfoMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  mConOut = SystemTable->ConOut;
  mProblems = 0;
  EFI_STATUS Status = Show(SystemTable->BootServices);
  Begin();
  if (Status == EFI_NOT_FOUND) {
    Put("result: no record");
  } else if (mProblems == 0) {
    Put("result: all checks hold");
  } else {
    PutDecimal(mProblems);
    Put(" check(s) FAILED");
  }
  End();
  if (Status != EFI_NOT_FOUND) FactDecimal(kKeyFailedChecks, mProblems);
  FactText(kKeyResult, Status == EFI_NOT_FOUND ? kValueNoRecord : mProblems == 0 ? kValueAllHold : kValueFailed);
  return Status;
}
