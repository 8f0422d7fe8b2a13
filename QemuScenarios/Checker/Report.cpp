/*
 * Composes the checker's output piece by piece and sends it straight to the COM1 UART. The
 * printing functions all end in PutByte, which waits for room and writes one byte; nothing is
 * buffered, so the pieces appear in call order. A line therefore has to be opened, filled and
 * closed with EndLine before another is begun. BeginResult also keeps the two tallies that
 * PassedChecks and FailedChecks read.
 */
#include "QemuScenarios/Checker/Report.h"

#include "QemuScenarios/Checker/SerialLines.h"

namespace orv::check {
namespace {

constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT16 kLineStatus = kCom1 + 5;
constexpr UINT8 kTransmitterEmpty = 0x20;

UINTN mPassed;
UINTN mFailed;

inline VOID Out8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

inline UINT8 In8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID PutByte(UINT8 Byte) {
  // Bounded, so a machine without a UART cannot hang the checker.
  for (UINT32 Spin = 0; Spin < 1000000 && (In8(kLineStatus) & kTransmitterEmpty) == 0; ++Spin) {
  }
  // Reached when the spin limit runs out too: a byte may then be lost, but the caller goes on.
  Out8(kCom1, Byte);
}

const CHAR8 kHexDigits[] = "0123456789ABCDEF";

// Writes exactly Digits digits, highest first, and drops anything above them: 0x0A with two digits
// shifts by 4, then by 0, and gives "0A".
VOID PutHexDigits(UINT64 Value, UINTN Digits) {
  for (UINTN I = Digits; I-- > 0;) PutByte(kHexDigits[(Value >> (4 * I)) & 0xF]);
}

}  // namespace

VOID PutChars(const CHAR8 *Text, UINTN Length) {
  for (UINTN I = 0; I < Length; ++I) PutByte(static_cast<UINT8>(Text[I]));
}

VOID PutText(const CHAR8 *Text) {
  for (; *Text != '\0'; ++Text) PutByte(static_cast<UINT8>(*Text));
}

VOID PutDecimal(UINT64 Value) {
  // The largest UINT64, 18446744073709551615, has 20 digits. They are stored lowest first and sent
  // backwards, and the do loop gives zero its one digit.
  CHAR8 Digits[20];
  UINTN N = 0;
  do {
    Digits[N++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (N > 0) PutByte(static_cast<UINT8>(Digits[--N]));
}

VOID PutHex(UINT64 Value) {
  PutText("0x");
  // Starting at one prints zero as 0x0, and the limit of 16 prevents a shift by 64, which is
  // undefined. For 0x1F3 the shifts by 4 and 8 leave something and the shift by 12 does not, so
  // three digits are written.
  UINTN Digits = 1;
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) ++Digits;
  PutHexDigits(Value, Digits);
}

VOID PutEscaped(const CHAR8 *Text, UINTN Length) {
  for (UINTN I = 0; I < Length; ++I) {
    UINT8 C = static_cast<UINT8>(Text[I]);
    switch (C) {
      case '\n': PutText("\\n"); break;
      case '\r': PutText("\\r"); break;
      case '\t': PutText("\\t"); break;
      case '\\': PutText("\\\\"); break;
      case '"': PutText("\\\""); break;
      default:
        if (C < 0x20 || C >= 0x7F) {
          PutText("\\x");
          PutHexDigits(C, 2);
        } else {
          PutByte(C);
        }
    }
  }
}

// Data1 to Data3 are printed as numbers and Data4 byte by byte, giving the 8-4-4-4-12 form.
VOID PutGuid(const EFI_GUID &Guid) {
  PutHexDigits(Guid.Data1, 8);
  PutByte('-');
  PutHexDigits(Guid.Data2, 4);
  PutByte('-');
  PutHexDigits(Guid.Data3, 4);
  PutByte('-');
  for (UINTN I = 0; I < 8; ++I) {
    if (I == 2) PutByte('-');
    PutHexDigits(Guid.Data4[I], 2);
  }
}

VOID PutStatus(EFI_STATUS Status) {
  // Names for the codes this checker meets; the rest in hex.
  struct Named {
    EFI_STATUS Status;
    const CHAR8 *Name;
  };
  static const Named kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},         {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"}, {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},   {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},   {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},         {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"}, {EFI_NOT_READY, "EFI_NOT_READY"},
  };
  for (const Named &N : kNames) {
    if (N.Status == Status) {
      PutText(N.Name);
      return;
    }
  }
  PutHex(Status);
}

VOID EndLine() { PutText("\r\n"); }

VOID BeginLine(const CHAR8 *Kind) {
  PutText(kLineMarker);
  PutByte(' ');
  PutText(Kind);
}

VOID PutField(const CHAR8 *Key) {
  PutByte(' ');
  PutText(Key);
  PutByte('=');
}

// The tally is raised here and not in Result, so a caller that writes its own detail is counted as
// well, once per call.
bool BeginResult(bool Ok, const CHAR8 *Name) {
  if (Ok)
    ++mPassed;
  else
    ++mFailed;
  BeginLine(Ok ? kLinePass : kLineFail);
  PutByte(' ');
  PutText(Name);
  PutText(": ");
  return Ok;
}

VOID BeginInfo() {
  BeginLine(kLineInfo);
  PutByte(' ');
}

UINTN PassedChecks() { return mPassed; }
UINTN FailedChecks() { return mFailed; }

}  // namespace orv::check
