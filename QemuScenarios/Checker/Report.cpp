#include "QemuScenarios/Checker/Report.h"

#include "QemuScenarios/Checker/SerialLines.h"
#include "SupportLib/SupportLib.h"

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

// The support library's formatter prints every number, GUID and status name
// of the checker, straight to the port.
BOOLEAN SerialSink(VOID *, CHAR8 Character) {
  PutByte(static_cast<UINT8>(Character));
  return TRUE;
}

}  // namespace

VOID PutChars(const CHAR8 *Text, UINTN Length) {
  for (UINTN I = 0; I < Length; ++I) PutByte(static_cast<UINT8>(Text[I]));
}

VOID PutText(const CHAR8 *Text) {
  for (; *Text != '\0'; ++Text) PutByte(static_cast<UINT8>(*Text));
}

VOID PutDecimal(UINT64 Value) { FormatToSink(SerialSink, NULL, "%ld", Value); }

VOID PutHex(UINT64 Value) { FormatToSink(SerialSink, NULL, "0x%lX", Value); }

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
          FormatToSink(SerialSink, NULL, "\\x%02X", static_cast<UINT64>(C));
        } else {
          PutByte(C);
        }
    }
  }
}

VOID PutGuid(const EFI_GUID &Guid) { FormatToSink(SerialSink, NULL, "%G", &Guid); }

VOID PutStatus(EFI_STATUS Status) {
  // An unnamed code in hex rather than '%r's "Status Code(..)": a field's
  // value stays one word for the runner.
  const CHAR8 *Name = GetStatusName(Status);
  if (Name != NULL) {
    FormatToSink(SerialSink, NULL, "EFI_%a", Name);
  } else {
    PutHex(Status);
  }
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
