// The record each driver message travels in, as the support library builds it
// and as a status-code listener receives it, and the one check of a received
// record that the host emulation and the firmware checker both apply.
// Freestanding: the image, the checker and the host all include it.
#ifndef ORV_SUPPORT_LIB_TRACE_RECORD_H_
#define ORV_SUPPORT_LIB_TRACE_RECORD_H_

#include "Uefi.h"
#include "Pi/PiStatusCode.h"
#include "Guid/StatusCodeDataTypeId.h"

#define TRACE_RECORD_SIZE 2048

// The PI string-data header (HeaderSize 20, Size 20, the string data-type
// GUID, ASCII, and the address of Text, which lies inside this same record),
// then the text. The record lives on the sender's stack; a listener copies
// what it keeps.
typedef struct {
  EFI_STATUS_CODE_STRING_DATA Header;
  CHAR8                       Text[TRACE_RECORD_SIZE - sizeof(EFI_STATUS_CODE_STRING_DATA)];
} TRACE_STRING_RECORD;

static_assert(sizeof(TRACE_STRING_RECORD) == TRACE_RECORD_SIZE, "trace record is 2048 bytes");
static_assert(__builtin_offsetof(TRACE_STRING_RECORD, Header.DataHeader.HeaderSize) == 0, "trace record layout");
static_assert(__builtin_offsetof(TRACE_STRING_RECORD, Header.DataHeader.Size) == 2, "trace record layout");
static_assert(__builtin_offsetof(TRACE_STRING_RECORD, Header.DataHeader.Type) == 4, "trace record layout");
static_assert(__builtin_offsetof(TRACE_STRING_RECORD, Header.StringType) == 20, "trace record layout");
static_assert(__builtin_offsetof(TRACE_STRING_RECORD, Header.String) == 24, "trace record layout");
static_assert(__builtin_offsetof(TRACE_STRING_RECORD, Text) == 40, "trace record layout");

// Room for the text, its NUL included.
#define TRACE_TEXT_ROOM (TRACE_RECORD_SIZE - OFFSET_OF(TRACE_STRING_RECORD, Text))

// What a received record gets wrong, one bit each.
#define TRACE_RECORD_BAD_HEADER_SIZE    0x01u  // HeaderSize is not 20
#define TRACE_RECORD_BAD_DATA_SIZE      0x02u  // Size is not 20
#define TRACE_RECORD_BAD_STRING_TYPE    0x04u  // not ASCII
#define TRACE_RECORD_BAD_STRING_ADDRESS 0x08u  // the string is not the record's own Text
#define TRACE_RECORD_NO_NUL             0x10u  // no NUL within the text room

// The two sizes, from the first 4 bytes: only when both hold may a reader
// take the rest of the 2048 bytes as there.
inline UINT32 TraceRecordHeaderFaults(CONST EFI_STATUS_CODE_DATA *Data) {
  UINT32 Faults = 0;
  if (Data->HeaderSize != sizeof(EFI_STATUS_CODE_DATA)) Faults |= TRACE_RECORD_BAD_HEADER_SIZE;
  if (Data->Size != sizeof(EFI_STATUS_CODE_STRING_DATA) - sizeof(EFI_STATUS_CODE_DATA)) Faults |= TRACE_RECORD_BAD_DATA_SIZE;
  return Faults;
}

// The rest: string type, string address, and the NUL. *TextLength gets the
// length of the text at Text (the record's own text area, wherever the
// record's string address points), the whole room when it has no NUL.
inline UINT32 TraceRecordBodyFaults(CONST EFI_STATUS_CODE_DATA *Data, UINTN *TextLength) {
  CONST CHAR8 *Text = (CONST CHAR8 *)Data + OFFSET_OF(TRACE_STRING_RECORD, Text);
  // Copied out: the record may lie at any alignment.
  EFI_STATUS_CODE_STRING_DATA Header;
  for (UINTN Index = 0; Index < sizeof Header; ++Index) ((UINT8 *)&Header)[Index] = ((CONST UINT8 *)Data)[Index];
  UINT32 Faults = 0;
  if (Header.StringType != EfiStringAscii) Faults |= TRACE_RECORD_BAD_STRING_TYPE;
  if (Header.String.Ascii != Text) Faults |= TRACE_RECORD_BAD_STRING_ADDRESS;
  UINTN Length = 0;
  while (Length < TRACE_TEXT_ROOM && Text[Length] != '\0') ++Length;
  if (Length == TRACE_TEXT_ROOM) Faults |= TRACE_RECORD_NO_NUL;
  *TextLength = Length;
  return Faults;
}

#endif
