/*
 * Listens to status codes while the window is open and sorts them into debug string messages and
 * everything else. A message is checked, printed and stored in one pass; other codes are only
 * logged, except that image-start reports are also stored. The callback fills the module's arrays
 * and counters, which the accessors read once dispatch is over. Capture must be started before the
 * window opens, and the counters run on across windows because nothing resets them.
 */
#include "QemuScenarios/Checker/Capture.h"

#include "QemuScenarios/Checker/CheckNames.h"
#include "QemuScenarios/Checker/Checker.h"
#include "QemuScenarios/Checker/Report.h"
#include "QemuScenarios/Checker/SerialLines.h"

namespace orv::check {
namespace {

EFI_RSC_HANDLER_PROTOCOL *mRouter;
bool mWindowOpen;
bool mAssertionExpected;
// Counts messages beyond the array's room too, so it can exceed kMaxMessages.
UINTN mCount;
UINTN mBadHeaders;
UINTN mOtherCodes;
CapturedMessage mMessages[kMaxMessages];
constexpr UINTN kMaxImageReports = 16;
ImageReport mImageReports[kMaxImageReports];
// Unlike mCount this stops at the array's size, so each index below it has a stored report.
UINTN mImageReportCount;

const EFI_GUID kStringDataGuid = EFI_STATUS_CODE_DATA_TYPE_STRING_GUID;

// Checks the record as the reporter built it. Prints what is wrong, if
// anything, after the "MSG" prefix; returns whether all holds.
bool CheckStringRecord(EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_STATUS_CODE_DATA *Data,
                       UINTN *TextLength) {
  bool Ok = true;
  // Ok also tells whether this is the first fault, so the text is printed before Ok is cleared.
  // Two faults read " bad=value,reserved".
  auto Fault = [&Ok](const CHAR8 *What) {
    PutText(Ok ? " bad=" : ",");
    PutText(What);
    Ok = false;
  };
  // Every fault is named, the sizes' included: the checker reads the whole
  // record the driver built on its own stack.
  const UINT32 Faults = TraceRecordHeaderFaults(Data) | TraceRecordBodyFaults(Data, TextLength);
  // The 8 bytes after the string address (the rest of the string union),
  // which the driver leaves zero.
  UINT64 Reserved;
  // The text starts at record+40 and the string union fills the 16 bytes before it, so this word
  // is bytes 32 to 39. Copying it avoids relying on the record's alignment.
  __builtin_memcpy(&Reserved, reinterpret_cast<const UINT8 *>(Data) + OFFSET_OF(EFI_STATUS_CODE_STRING_DATA, String) + 8,
                   sizeof Reserved);
  if (Value != EFI_SOFTWARE_UNSPECIFIED) Fault("value");
  if (Instance != 0) Fault("instance");
  if (Faults & TRACE_RECORD_BAD_HEADER_SIZE) Fault("header-size");
  if (Faults & TRACE_RECORD_BAD_DATA_SIZE) Fault("data-size");
  if (Faults & TRACE_RECORD_BAD_STRING_TYPE) Fault("string-type");
  if (Faults & TRACE_RECORD_BAD_STRING_ADDRESS) Fault("string-address");
  if (Reserved != 0) Fault("reserved");
  if (Faults & TRACE_RECORD_NO_NUL) Fault("no-nul-in-record");
  return Ok;
}

// Length must be at most kMaxTextSize; the array's one extra byte then takes the NUL.
VOID KeepMessage(bool HeaderOk, const CHAR8 *Text, UINTN Length) {
  UINTN Index = mCount++;
  if (Index >= kMaxMessages) return;
  CapturedMessage &M = mMessages[Index];
  M.HeaderOk = HeaderOk;
  M.Length = Length;
  for (UINTN I = 0; I < Length; ++I) M.Text[I] = Text[I];
  M.Text[Length] = '\0';
}

EFI_STATUS EFIAPI OnStatusCode(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                               EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  if (!mWindowOpen) return EFI_SUCCESS;
  // The null test must precede the GUID comparison, which reads Data. The mask leaves only the
  // code's type, so severity bits do not matter.
  bool IsString = (CodeType & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE && Data != NULL &&
                  SameGuid(&Data->Type, &kStringDataGuid);
  if (!IsString) {
    // Everything else the firmware reports meanwhile (image load and start,
    // for one) goes to the log as it is.
    ++mOtherCodes;
    bool ImageStart = (CodeType & EFI_STATUS_CODE_TYPE_MASK) == EFI_PROGRESS_CODE &&
                      (Value == (EFI_SOFTWARE_DXE_CORE | EFI_SW_PC_INIT_BEGIN) ||
                       Value == (EFI_SOFTWARE_DXE_CORE | EFI_SW_PC_INIT_END));
    // Only data of exactly one handle's size is stored. Other reports, or those past the array's
    // end, still get their log line below.
    if (ImageStart && Data != NULL && Data->Size == sizeof(EFI_HANDLE) && mImageReportCount < kMaxImageReports) {
      ImageReport &R = mImageReports[mImageReportCount++];
      R.Value = Value;
      __builtin_memcpy(&R.Image, reinterpret_cast<const UINT8 *>(Data) + Data->HeaderSize, sizeof R.Image);
    }
    BeginLine(kLineCode);
    PutText(" type=");
    PutHex(CodeType);
    PutText(" value=");
    PutHex(Value);
    PutText(" instance=");
    PutDecimal(Instance);
    if (Data != NULL) {
      PutText(" data=");
      PutGuid(Data->Type);
      PutText(" size=");
      PutDecimal(Data->Size);
      if (Data->Size >= sizeof(UINT64)) {
        UINT64 First;
        __builtin_memcpy(&First, reinterpret_cast<const UINT8 *>(Data) + Data->HeaderSize, sizeof First);
        PutText(" first=");
        PutHex(First);
      }
    }
    EndLine();
    return EFI_SUCCESS;
  }

  BeginLine(kLineMessage);
  PutText(" ");
  // Printed before KeepMessage raises the count, so the number is the zero-based index that
  // Message() takes.
  PutDecimal(mCount);
  UINTN Length = 0;
  bool HeaderOk = CheckStringRecord(Value, Instance, Data, &Length);
  // On a fault CheckStringRecord has already printed its " bad=" list on this same line.
  if (HeaderOk) PutText(" header=ok");
  if (CallerId != NULL) {
    PutText(" caller=");
    PutGuid(*CallerId);
  }
  // The text is taken from its fixed place in the record, not through the record's string address.
  const CHAR8 *Text = reinterpret_cast<const CHAR8 *>(Data) + OFFSET_OF(TRACE_STRING_RECORD, Text);
  PutField(kFieldText);
  PutText("\"");
  PutEscaped(Text, Length);
  PutText("\"");
  EndLine();
  if (!HeaderOk) ++mBadHeaders;
  // A message with a bad header is stored as well, so message indexes keep the order of arrival.
  KeepMessage(HeaderOk, Text, Length);

  if (mAssertionExpected) {
    // The driver halts right after this report returns: what the runner
    // needs to judge the halt must be on the serial line now.
    Result(HeaderOk, kCheckAssertRecordHeader,
           HeaderOk ? "as received: sizes 20/20, string GUID, ascii, text at record+40" : "see the MSG line above");
    // KeepMessage has already counted this message, so a count of 1 means that none came before
    // it.
    const bool Alone = mCount == 1 && IsAssertionText(Text);
    Result(Alone, kCheckAssertText, Alone ? "first and only message so far, \"" : "\"", EscapedText{Text, Length},
           "\"");
    BeginLine(kLineHaltExpected);
    PutText(" the driver should now spin in its assertion loop");
    EndLine();
  }
  return EFI_SUCCESS;
}

// Sets *Rest only on a match. A text shorter than the prefix fails at its own NUL, before anything
// past it is read.
bool StartsWith(const CHAR8 *Text, const CHAR8 *Prefix, const CHAR8 **Rest) {
  for (; *Prefix != '\0'; ++Prefix, ++Text)
    if (*Text != *Prefix) return false;
  *Rest = Text;
  return true;
}

}  // namespace

EFI_STATUS StartCapture() {
  EFI_STATUS Status = LocateProtocol(&mRouter);
  if (EFI_ERROR(Status)) return Status;
  return mRouter->Register(OnStatusCode, TPL_HIGH_LEVEL);
}

VOID StopCapture() {
  // The null test makes a second call harmless, and also a call after the router was not found.
  if (mRouter != NULL) mRouter->Unregister(OnStatusCode);
  mRouter = NULL;
}

VOID OpenWindow() { mWindowOpen = true; }
VOID CloseWindow() { mWindowOpen = false; }

UINTN MessageCount() { return mCount; }
// Index must be below both MessageCount() and kMaxMessages, since messages past the room are
// counted but not stored.
const CapturedMessage &Message(UINTN Index) { return mMessages[Index]; }
UINTN BadHeaderCount() { return mBadHeaders; }
UINTN ImageReportCount() { return mImageReportCount; }
const ImageReport &ImageReportAt(UINTN Index) { return mImageReports[Index]; }
VOID ExpectAssertion(bool Expected) { mAssertionExpected = Expected; }

// Walks P through the text piece by piece. In "ASSERT in Dir/File.c on 42: !EFI_ERROR(Status)\n"
// it stops after the prefix, at the blank after the path, at 42 and at the colon. A blank within
// the path fails, because " on " must follow the first one.
bool IsAssertionText(const CHAR8 *Text) {
  const CHAR8 *P;
  if (!StartsWith(Text, "ASSERT in ", &P)) return false;
  // The path: relative, no blanks, up to " on ".
  if (*P == '/' || *P == '\\' || *P == ' ' || *P == '\0') return false;
  while (*P != '\0' && *P != ' ') ++P;
  if (!StartsWith(P, " on ", &P)) return false;
  // Rejects a line number of 0 and leading zeros such as 042.
  if (*P < '1' || *P > '9') return false;
  while (*P >= '0' && *P <= '9') ++P;
  // The NUL must follow the newline directly, so trailing text fails the match.
  return StartsWith(P, ": !EFI_ERROR(Status)\n", &P) && *P == '\0';
}

}  // namespace orv::check
