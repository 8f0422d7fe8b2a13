/*
 * Loads a text file from the checker's own drive and turns scenario text into a checked Scenario
 * record. ReadDriveFile and ParseScenario do not call each other; the caller hands the text and
 * its size from one to the other. ParseScenario takes trimmed lines from NextLine, splits each
 * into key and value, and matches them as pointer-and-length slices of the text. The first fault
 * goes through Refuse, which prints the FAIL line and ends the parse. What the record needs as a
 * whole is checked only after the last line, so keys may come in any order.
 */
#include "QemuScenarios/Checker/Scenario.h"

#include "QemuScenarios/Checker/CheckNames.h"
#include "QemuScenarios/Checker/Checker.h"
#include "QemuScenarios/Checker/Report.h"
#include "QemuScenarios/Checker/ScenarioFile.h"

namespace orv::check {
namespace {

// The unread part of the text: At only moves forward, and End is one past the last byte.
struct Cursor {
  const CHAR8 *At;
  const CHAR8 *End;
};

// Counting '\r' as blank lets files with CRLF line ends parse the same; '\n' never gets here, as
// NextLine cuts there.
bool IsBlank(CHAR8 C) { return C == ' ' || C == '\t' || C == '\r'; }

// The next non-empty line without its comment, trimmed; false at the end.
bool NextLine(Cursor &C, const CHAR8 **Line, UINTN *Length, UINTN *Number) {
  while (C.At < C.End) {
    const CHAR8 *Start = C.At;
    while (C.At < C.End && *C.At != '\n') ++C.At;
    const CHAR8 *Stop = C.At;
    // Steps over the newline; a last line without one leaves At at End, and the next call returns
    // false.
    if (C.At < C.End) ++C.At;
    // Skipped lines are counted too, so the number in a FAIL line is the one a text editor shows.
    ++*Number;
    // A '#' cuts the line wherever it stands, so no value can contain one.
    for (const CHAR8 *P = Start; P < Stop; ++P)
      if (*P == '#') {
        Stop = P;
        break;
      }
    while (Start < Stop && IsBlank(*Start)) ++Start;
    while (Stop > Start && IsBlank(Stop[-1])) --Stop;
    if (Start == Stop) continue;
    *Line = Start;
    *Length = static_cast<UINTN>(Stop - Start);
    return true;
  }
  return false;
}

// Word has no terminating NUL. Comparing the lengths first keeps the byte comparison inside it and
// stops a mere prefix from matching.
bool Is(const CHAR8 *Word, UINTN Length, const CHAR8 *Expected) {
  UINTN N = TextLength(Expected);
  return N == Length && SameBytes(Word, Expected, N);
}

int HexValue(CHAR8 C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// 8-4-4-4-12 hex digits.
bool ParseGuid(const CHAR8 *Text, UINTN Length, EFI_GUID *Guid) {
  // The fixed length keeps Text[I + 1] in bounds below. Each group has an even number of digits,
  // so a pair never straddles a dash, and the 32 digits fill Bytes exactly.
  if (Length != 36) return false;
  UINT8 Bytes[16];
  UINTN Byte = 0;
  for (UINTN I = 0; I < 36;) {
    if (I == 8 || I == 13 || I == 18 || I == 23) {
      if (Text[I] != '-') return false;
      ++I;
      continue;
    }
    int High = HexValue(Text[I]), Low = HexValue(Text[I + 1]);
    if (High < 0 || Low < 0) return false;
    Bytes[Byte++] = static_cast<UINT8>(High << 4 | Low);
    I += 2;
  }
  // The text shows these fields highest digit first, so they are assembled by value: "12345678"
  // becomes 0x12345678 whatever the byte order in memory. Data4 is a byte array and is copied in
  // order.
  Guid->Data1 = static_cast<UINT32>(Bytes[0]) << 24 | static_cast<UINT32>(Bytes[1]) << 16 |
                static_cast<UINT32>(Bytes[2]) << 8 | Bytes[3];
  Guid->Data2 = static_cast<UINT16>(Bytes[4] << 8 | Bytes[5]);
  Guid->Data3 = static_cast<UINT16>(Bytes[6] << 8 | Bytes[7]);
  for (UINTN I = 0; I < 8; ++I) Guid->Data4[I] = Bytes[8 + I];
  return true;
}

bool ParsePresence(const CHAR8 *Word, UINTN Length, Presence *Out) {
  if (Is(Word, Length, kPresent) || Is(Word, Length, kYes)) *Out = Presence::Present;
  else if (Is(Word, Length, kAbsent) || Is(Word, Length, kNo)) *Out = Presence::Absent;
  else return false;
  return true;
}

bool ParseNumber(const CHAR8 *Word, UINTN Length, INTN *Out) {
  // Six digits give at most 999999, so Value cannot overflow. A sign is refused, so a file cannot
  // spell out the -1 that means unsaid.
  if (Length == 0 || Length > 6) return false;
  INTN Value = 0;
  for (UINTN I = 0; I < Length; ++I) {
    if (Word[I] < '0' || Word[I] > '9') return false;
    Value = Value * 10 + (Word[I] - '0');
  }
  *Out = Value;
  return true;
}

// Returns false in every case, so that a caller can report and leave in one statement.
bool Refuse(UINTN LineNumber, const CHAR8 *Why) {
  Result(false, kCheckScenarioFile, "line ", Dec{LineNumber}, ": ", Why);
  return false;
}

}  // namespace

bool ParseScenario(const CHAR8 *Text, UINTN Size, Scenario *Out) {
  *Out = Scenario{};
  // The cleared record already reads Unknown for the outcome and the presences, but 0 would be a
  // real instance number, so unsaid needs its own value.
  Out->BoardInstance = -1;
  Cursor C{Text, Text + Size};
  const CHAR8 *Line;
  UINTN Length, Number = 0;
  while (NextLine(C, &Line, &Length, &Number)) {
    // The key ends at the first blank and the value is all the rest, inner blanks included. A key
    // given twice keeps its later value.
    UINTN KeyLength = 0;
    while (KeyLength < Length && !IsBlank(Line[KeyLength])) ++KeyLength;
    const CHAR8 *Value = Line + KeyLength;
    while (Value < Line + Length && IsBlank(*Value)) ++Value;
    UINTN ValueLength = static_cast<UINTN>(Line + Length - Value);
    if (ValueLength == 0) return Refuse(Number, "key without a value");

    bool Ok = true;
    if (Is(Line, KeyLength, kKeyScenario)) {
      // Leaves a byte for the NUL, so a name has at most 63 characters.
      if (ValueLength >= sizeof Out->Name) return Refuse(Number, "name too long");
      for (UINTN I = 0; I < ValueLength; ++I) Out->Name[I] = Value[I];
      Out->Name[ValueLength] = '\0';
    } else if (Is(Line, KeyLength, kKeyDriverFile)) {
      // HasDriverFile records the same result as Ok, for the check after the loop.
      Ok = Out->HasDriverFile = ParseGuid(Value, ValueLength, &Out->DriverFile);
    } else if (Is(Line, KeyLength, kKeyOutcome)) {
      if (Is(Value, ValueLength, kOutcomePublished)) Out->Expected = Outcome::Published;
      else if (Is(Value, ValueLength, kOutcomeSteppedAside)) Out->Expected = Outcome::SteppedAside;
      else if (Is(Value, ValueLength, kOutcomeHalted)) Out->Expected = Outcome::Halted;
      else Ok = false;
    } else if (Is(Line, KeyLength, kKeyPreinstall)) {
      Presence P;
      Ok = ParsePresence(Value, ValueLength, &P);
      Out->Preinstall = P == Presence::Present;
    } else if (Is(Line, KeyLength, kKeyPci)) {
      Ok = ParsePresence(Value, ValueLength, &Out->Pci);
    } else if (Is(Line, KeyLength, kKeySio)) {
      Ok = ParsePresence(Value, ValueLength, &Out->Sio);
    } else if (Is(Line, KeyLength, kKeyIoapic)) {
      Ok = ParsePresence(Value, ValueLength, &Out->Ioapic);
    } else if (Is(Line, KeyLength, kKeyAcpiFile)) {
      Ok = ParsePresence(Value, ValueLength, &Out->AcpiFile);
    } else if (Is(Line, KeyLength, kKeyBoardInstance)) {
      Ok = ParseNumber(Value, ValueLength, &Out->BoardInstance);
    } else if (Is(Line, KeyLength, kKeyProtection)) {
      Ok = Is(Value, ValueLength, kProtectionApplied) || Is(Value, ValueLength, kProtectionNone);
      Out->PackedDriver = Is(Value, ValueLength, kProtectionNone);
    } else if (Is(Line, KeyLength, kKeyWriteCode)) {
      Presence P;
      Ok = ParsePresence(Value, ValueLength, &P);
      Out->WriteCode = P == Presence::Present;
    } else {
      // Refusing instead of skipping keeps a misspelt key from quietly leaving its default in
      // force.
      return Refuse(Number, "unknown key");
    }
    if (!Ok) return Refuse(Number, "value not understood");
  }
  // From here on Number is the count of lines in the file, since the fault is something absent and
  // not a particular line.
  if (Out->Name[0] == '\0') return Refuse(Number, "no scenario name");
  if (!Out->HasDriverFile) return Refuse(Number, "no driver-file GUID");
  if (Out->Expected == Outcome::Unknown) return Refuse(Number, "no outcome");
  // With the other outcomes these four may stay Unknown.
  if (Out->Expected == Outcome::Published &&
      (Out->Pci == Presence::Unknown || Out->Sio == Presence::Unknown || Out->Ioapic == Presence::Unknown ||
       Out->AcpiFile == Presence::Unknown))
    return Refuse(Number, "a published record needs pci, sio, ioapic and acpi-file");
  return true;
}

// On success the caller owns the buffer and releases it with FreePool; on failure it gets NULL and
// a size of 0.
EFI_STATUS ReadDriveFile(const CHAR16 *Path, VOID **Data, UINTN *Size) {
  *Data = NULL;
  *Size = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Self;
  EFI_STATUS Status = HandleProtocol(gCheckerImage, &Self);
  if (EFI_ERROR(Status)) return Status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Drive;
  Status = HandleProtocol(Self->DeviceHandle, &Drive);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL *Root, *File;
  Status = Drive->OpenVolume(Drive, &Root);
  if (EFI_ERROR(Status)) return Status;
  Status = Root->Open(Root, &File, const_cast<CHAR16 *>(Path), EFI_FILE_MODE_READ, 0);
  // Closed before Status is tested, so the root is released whether or not the file opened.
  Root->Close(Root);
  if (EFI_ERROR(Status)) return Status;

  // The size is found by seeking to the end and asking for the position. Each step runs only if
  // those before it succeeded, so a failure falls through to the one cleanup below.
  UINT64 End = 0;
  Status = File->SetPosition(File, ~0ULL);  // all-ones: the end of the file
  if (!EFI_ERROR(Status)) Status = File->GetPosition(File, &End);
  if (!EFI_ERROR(Status)) Status = File->SetPosition(File, 0);
  VOID *Buffer = NULL;
  // The extra byte holds the NUL and also keeps the request above zero for an empty file.
  if (!EFI_ERROR(Status)) Status = gBootServices->AllocatePool(EfiLoaderData, End + 1, &Buffer);
  UINTN Done = 0;
  // Read may deliver less than asked and reports the amount in Chunk, so the loop goes on from
  // Done until End.
  while (!EFI_ERROR(Status) && Done < End) {
    UINTN Chunk = End - Done;
    Status = File->Read(File, &Chunk, static_cast<UINT8 *>(Buffer) + Done);
    // A successful read of nothing before End would otherwise repeat forever.
    if (!EFI_ERROR(Status) && Chunk == 0) Status = EFI_END_OF_FILE;
    Done += Chunk;
  }
  File->Close(File);
  if (EFI_ERROR(Status)) {
    if (Buffer != NULL) gBootServices->FreePool(Buffer);
    return Status;
  }
  // Size leaves this byte out, so it is the length of the file itself.
  static_cast<UINT8 *>(Buffer)[End] = 0;
  *Data = Buffer;
  *Size = End;
  return EFI_SUCCESS;
}

}  // namespace orv::check
