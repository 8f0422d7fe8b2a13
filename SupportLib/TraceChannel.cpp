// The trace channel: start-up, the level filter, the message record and its
// delivery as a debug status code.
#include "SupportLib/SupportLibInternal.h"

EFI_SYSTEM_TABLE *gLibSystemTable;
EFI_BOOT_SERVICES *gLibBootServices;
EFI_STATUS_CODE_PROTOCOL *gStatusCodeChannel;

namespace {

EFI_GUID mStatusCodeRuntimeProtocolGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;

// The 40 header bytes of every record; only the string address changes per
// message. Size counts everything after the 20-byte header up to the text,
// the 8 reserved bytes behind the string address included.
CONST EFI_STATUS_CODE_STRING_DATA mTraceRecordTemplate = {
    {(UINT16)sizeof(EFI_STATUS_CODE_DATA),
     (UINT16)(sizeof(EFI_STATUS_CODE_STRING_DATA) - sizeof(EFI_STATUS_CODE_DATA)),
     EFI_STATUS_CODE_DATA_TYPE_STRING_GUID},
    EfiStringAscii,
    {NULL},
};
static_assert(sizeof(mTraceRecordTemplate) == 40, "record header template");

// Byte-aligned: no padding around it in the image.
alignas(1) CONST CHAR8 mOverflowMarker[] = TRACE_OVERFLOW_MARKER;
static_assert(sizeof(mOverflowMarker) == 30, "overflow marker with its NUL");

}  // namespace

VOID InitSupportLibrary(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  if (gLibSystemTable != NULL) return;
  gLibSystemTable = SystemTable;
  gLibBootServices = SystemTable->BootServices;
}

VOID EFIAPI TraceMessage(IN UINTN Level, IN CONST CHAR8 *Format, ...) {
  // A masked level costs nothing: the arguments are not even opened.
  if (((UINT32)Level & TRACE_LEVEL_MASK) == 0) return;
  VA_LIST Marker;
  VA_START(Marker, Format);
  TraceMessageV(Level, Format, Marker);
  VA_END(Marker);
}

// The level has been tested by TraceMessage; the record does not carry it.
VOID TraceMessageV(IN UINTN Level, IN CONST CHAR8 *Format, IN VA_LIST Marker) {
  (VOID)Level;
  TRACE_STRING_RECORD Record;
  BuildTraceRecord(&Record, sizeof Record, Format, Marker);
  // A message nobody can receive is dropped; the sender has nothing to do
  // about it.
  SendStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_UNSPECIFIED, 0, NULL, &Record.Header.DataHeader);
}

VOID BuildTraceRecord(OUT VOID *Record, IN UINTN RecordSize, IN CONST CHAR8 *Format, IN VA_LIST Marker) {
  CONST UINTN HeaderSize = sizeof(EFI_STATUS_CODE_STRING_DATA);
  if (RecordSize <= HeaderSize) return;
  CHAR8 *Bytes = (CHAR8 *)Record;
  CHAR8 *Text = Bytes + HeaderSize;
  // Fixed-size copies: the compiler writes them inline.
  __builtin_memcpy(Record, &mTraceRecordTemplate, HeaderSize);
  ((EFI_STATUS_CODE_STRING_DATA *)Record)->String.Ascii = Text;

  // An empty text rather than none, so no unwritten byte reaches the listener.
  UINTN Count = FormatTextV(Text, RecordSize - HeaderSize, Format != NULL ? Format : "", Marker);

  // A text that used all its room may have been cut: say so at the end.
  if (Count >= RecordSize - HeaderSize - 1 && RecordSize >= HeaderSize + sizeof(mOverflowMarker)) {
    __builtin_memcpy(Bytes + RecordSize - sizeof(mOverflowMarker), mOverflowMarker, sizeof(mOverflowMarker));
  }
}

EFI_STATUS SendStatusCode(IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value, IN UINT32 Instance,
                          IN EFI_GUID *CallerId OPTIONAL, IN EFI_STATUS_CODE_DATA *Data OPTIONAL) {
  EFI_STATUS Status = LocateStatusCodeChannel();
  if (EFI_ERROR(Status)) return Status;
  return gStatusCodeChannel->ReportStatusCode(Type, Value, Instance, CallerId, Data);
}

// Looked up at each message until found, then kept: the listener may be
// installed after this driver starts, but is never removed.
EFI_STATUS LocateStatusCodeChannel() {
  if (gStatusCodeChannel != NULL) return EFI_SUCCESS;
  VOID *Interface = NULL;
  EFI_STATUS Status = gLibBootServices->LocateProtocol(&mStatusCodeRuntimeProtocolGuid, NULL, &Interface);
  if (!EFI_ERROR(Status)) gStatusCodeChannel = (EFI_STATUS_CODE_PROTOCOL *)Interface;
  return Status;
}
