// Output of the checker: lines on the first serial port, written to the UART
// directly. That path works at any task priority and from inside the
// status-code callback, where the firmware console (which may report status
// codes of its own) must not be used. Every line starts with the marker and
// its kind, and the words the runner reads come from SerialLines.facts.
#ifndef ORV_QEMU_SCENARIOS_REPORT_H_
#define ORV_QEMU_SCENARIOS_REPORT_H_

#include "Uefi.h"

namespace orv::check {

VOID PutText(const CHAR8 *Text);
VOID PutChars(const CHAR8 *Text, UINTN Length);
VOID PutDecimal(UINT64 Value);
VOID PutHex(UINT64 Value);
// C-style escapes (\n, \r, \t, \\, \", \xHH), so a message spans one line.
VOID PutEscaped(const CHAR8 *Text, UINTN Length);
VOID PutGuid(const EFI_GUID &Guid);
VOID PutStatus(EFI_STATUS Status);
VOID EndLine();

// "ORVCHK <Kind>", a kind of SerialLines.facts; the caller writes the rest and
// ends the line.
VOID BeginLine(const CHAR8 *Kind);
// " <Key>=", a field of a line; the caller writes the value.
VOID PutField(const CHAR8 *Key);

// "ORVCHK PASS name: " or "ORVCHK FAIL name: "; the caller writes the detail
// and ends the line. Returns Ok.
bool BeginResult(bool Ok, const CHAR8 *Name);
// "ORVCHK INFO " for facts the reader of the log wants, not checked.
VOID BeginInfo();

UINTN PassedChecks();
UINTN FailedChecks();

// The parts of a line: text as it is, or a number in decimal (below 2^63: the
// formatter's decimal is signed), in hexadecimal or as a status name, text
// escaped, a GUID.
struct Dec {
  UINT64 Value;
};
struct HexNumber {
  UINT64 Value;
};
struct StatusName {
  EFI_STATUS Value;
};
struct EscapedText {
  const CHAR8 *Text;
  UINTN Length;
};
inline VOID Put(const CHAR8 *Text) { PutText(Text); }
inline VOID Put(Dec Number) { PutDecimal(Number.Value); }
inline VOID Put(HexNumber Number) { PutHex(Number.Value); }
inline VOID Put(StatusName Status) { PutStatus(Status.Value); }
inline VOID Put(EscapedText Text) { PutEscaped(Text.Text, Text.Length); }
inline VOID Put(const EFI_GUID &Guid) { PutGuid(Guid); }

// A whole result line in one call: BeginResult, the parts in order, the end
// of the line. Returns Ok.
template <typename... Parts>
bool Result(bool Ok, const CHAR8 *Name, const Parts &...Part) {
  BeginResult(Ok, Name);
  (Put(Part), ...);
  EndLine();
  return Ok;
}

// A whole INFO line in one call.
template <typename... Parts>
VOID Info(const Parts &...Part) {
  BeginInfo();
  (Put(Part), ...);
  EndLine();
}

}  // namespace orv::check

#endif
