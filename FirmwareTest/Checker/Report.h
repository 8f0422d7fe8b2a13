// Output of the checker: lines on the first serial port, written to the UART
// directly. That path works at any task priority and from inside the
// status-code callback, where the firmware console (which may report status
// codes of its own) must not be used. Every line the runner reads starts with
// "ORVCHK ".
#ifndef ORV_FIRMWARE_TEST_REPORT_H_
#define ORV_FIRMWARE_TEST_REPORT_H_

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

// "ORVCHK PASS name: " or "ORVCHK FAIL name: "; the caller writes the detail
// and ends the line. Returns Ok.
bool BeginResult(bool Ok, const CHAR8 *Name);
// "ORVCHK INFO " for facts the reader of the log wants, not checked.
VOID BeginInfo();

UINTN PassedChecks();
UINTN FailedChecks();

}  // namespace orv::check

#endif
