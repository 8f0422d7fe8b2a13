// The status-code listener: a callback registered with the firmware's router
// that receives every status code as it is reported. Debug string records are
// checked as received and their texts kept, in order, for the checks that
// follow dispatch.
#ifndef ORV_QEMU_SCENARIOS_CAPTURE_H_
#define ORV_QEMU_SCENARIOS_CAPTURE_H_

#include "Uefi.h"
#include "Guid/StatusCodeDataTypeId.h"
#include "Pi/PiStatusCode.h"
#include "SupportLib/TraceRecord.h"

namespace orv::check {

// A trace record's text room (2048 - 40 bytes): at most 2007 characters and NUL.
constexpr UINTN kMaxTextSize = TRACE_TEXT_ROOM;
constexpr UINTN kMaxMessages = 32;

struct CapturedMessage {
  bool HeaderOk;
  UINTN Length;
  CHAR8 Text[kMaxTextSize + 1];
};

// Registers the callback at TPL_HIGH_LEVEL, so the router calls it from
// within each report, with the reporter's own record, before the report
// returns. Without that, a driver halted inside its report could never be
// observed.
EFI_STATUS StartCapture();
VOID StopCapture();

// Messages are kept (and echoed as "ORVCHK MSG" lines) only between
// OpenWindow and CloseWindow.
VOID OpenWindow();
VOID CloseWindow();

UINTN MessageCount();
// Past kMaxMessages only the count grows.
const CapturedMessage &Message(UINTN Index);
UINTN BadHeaderCount();

// The firmware reports the start of every image it dispatches as a pair of
// progress codes, each carrying the image's handle as its data.
#ifndef EFI_SOFTWARE_DXE_CORE
#define EFI_SOFTWARE_DXE_CORE (EFI_SOFTWARE | 0x00040000u)
#endif
#ifndef EFI_SW_PC_INIT_BEGIN
#define EFI_SW_PC_INIT_BEGIN 0x00000002u
#define EFI_SW_PC_INIT_END   0x00000003u
#endif

struct ImageReport {
  EFI_STATUS_CODE_VALUE Value;
  EFI_HANDLE Image;
};
UINTN ImageReportCount();
const ImageReport &ImageReportAt(UINTN Index);

// Set when the halt is expected: the assertion text is then checked in the
// callback itself, because the report never returns to the checker.
VOID ExpectAssertion(bool Expected);
// "ASSERT in <path> on <line>: !EFI_ERROR(Status)\n", the path relative (as
// the build records it) and the line a positive decimal number.
bool IsAssertionText(const CHAR8 *Text);

}  // namespace orv::check

#endif
