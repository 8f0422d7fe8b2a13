// Pieces of the support library below its public header: the trace record and
// its delivery, and the formatter's helpers. The library's own sources and the
// unit tests include this; the driver uses SupportLib.h only.
#ifndef ORV_SUPPORT_LIB_INTERNAL_H_
#define ORV_SUPPORT_LIB_INTERNAL_H_

#include "SupportLib/SupportLib.h"
#include "Pi/PiStatusCode.h"
#include "Guid/StatusCodeDataTypeId.h"
#include "Protocol/StatusCode.h"
#include "SupportLib/TraceRecord.h"
#include "SupportLib/TextHelpers.h"

// ---- Trace channel ---------------------------------------------------------

// Levels enabled at build time: all of them.
#define TRACE_LEVEL_MASK 0xFFFFFFFFu

// Null until InitSupportLibrary runs; set once, never cleared.
extern EFI_SYSTEM_TABLE *gLibSystemTable;
// Null until the first successful lookup, then held for the image's life.
extern EFI_STATUS_CODE_PROTOCOL *gStatusCodeChannel;

// TRACE_STRING_RECORD, the 2048 bytes each message travels in: SupportLib/TraceRecord.h.

// Written over the last 30 bytes of a record whose text filled its room.
#define TRACE_OVERFLOW_MARKER "... DEBUG BUFFER OVERFLOW!!!\n"

VOID TraceMessageV(IN UINTN Level, IN CONST CHAR8 *Format, IN VA_LIST Marker);

// Fills RecordSize bytes at Record (a TRACE_STRING_RECORD when RecordSize is
// 2048) with the header and the formatted text. A null Format gives an empty
// text. Records too small to hold the header and a NUL are left untouched.
VOID BuildTraceRecord(OUT VOID *Record, IN UINTN RecordSize, IN CONST CHAR8 *Format, IN VA_LIST Marker);

EFI_STATUS SendStatusCode(IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value, IN UINT32 Instance,
                          IN EFI_GUID *CallerId OPTIONAL, IN EFI_STATUS_CODE_DATA *Data OPTIONAL);
EFI_STATUS LocateStatusCodeChannel();

// memmove semantics: overlapping ranges are copied as if through a temporary.
VOID *CopyBytes(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);

// ---- Formatter helpers ----------------------------------------------------

// Digit buffer size that holds any number text (sign, 19 digits, NUL).
#define NUMBER_TEXT_SIZE 32

// Radix 10 is signed; radix 16 is unsigned in the value's width (64 bits when
// Is64Bit, else the low 32). Returns Buffer.
CHAR8 *NumberToText(IN INT64 Value, OUT CHAR8 *Buffer, IN UINT32 Radix, IN BOOLEAN Is64Bit);

// Reads an optionally signed decimal after leading blanks and tabs; *End (when
// not null) gets the first character not used. The value wraps in 32 bits;
// once it lands outside the INT32 range the result saturates.
INT32 ParseWidth(IN CONST CHAR8 *Text, OUT CONST CHAR8 **End OPTIONAL);

CHAR8 *UpperCaseText(IN OUT CHAR8 *Text);
UINT64 DivideU64(IN UINT64 Dividend, IN UINT64 Divisor, OUT UINT64 *Remainder OPTIONAL);

#endif
