// The string and assertion data types of status-code records as UEFI PI
// defines them (MdePkg keeps them in Guid/StatusCodeDataTypeId.h too).
#ifndef ORV_GUID_STATUS_CODE_DATA_TYPE_ID_H_
#define ORV_GUID_STATUS_CODE_DATA_TYPE_ID_H_

#include "Pi/PiStatusCode.h"

// Carries a text message as the data of a status code: the common data header comes first, then a
// tag, then a union. StringType tells a reader which union member holds the string.
#define EFI_STATUS_CODE_DATA_TYPE_STRING_GUID \
  {0x92D11080, 0x496F, 0x4D95, {0xBE, 0x7E, 0x03, 0x74, 0x88, 0x38, 0x2B, 0x0A}}

typedef enum { EfiStringAscii, EfiStringUnicode, EfiStringToken } EFI_STRING_TYPE;

typedef struct {
  VOID  *Handle;  // EFI_HII_HANDLE
  UINT16 Token;   // EFI_STRING_ID
} EFI_STATUS_CODE_STRING_TOKEN;

typedef union {
  CHAR8                        *Ascii;
  CHAR16                       *Unicode;
  EFI_STATUS_CODE_STRING_TOKEN  Hii;
} EFI_STATUS_CODE_STRING;

typedef struct {
  EFI_STATUS_CODE_DATA   DataHeader;
  EFI_STRING_TYPE        StringType;
  EFI_STATUS_CODE_STRING String;
} EFI_STATUS_CODE_STRING_DATA;
static_assert(sizeof(EFI_STATUS_CODE_STRING_DATA) == 40, "string data record");
static_assert(__builtin_offsetof(EFI_STATUS_CODE_STRING_DATA, StringType) == 20, "string type at 20");
static_assert(__builtin_offsetof(EFI_STATUS_CODE_STRING_DATA, String) == 24, "string address at 24");

// The data type a record carries when its sender names none (EDK II's
// ReportStatusCodeEx without an ExtendedDataGuid, as its assertion sends).
#define EFI_STATUS_CODE_SPECIFIC_DATA_GUID \
  {0x335984bd, 0xe805, 0x409a, {0xb8, 0xf8, 0xd2, 0x7e, 0xce, 0x5f, 0xf7, 0xa6}}

// An assertion's data. The sender's copy sits after the record's own header,
// so its DataHeader is unused there; a NUL-terminated file name and a
// NUL-terminated description follow the structure.
typedef struct {
  EFI_STATUS_CODE_DATA         DataHeader;
  UINT32                       LineNumber;
  UINT32                       FileNameSize;
  EFI_STATUS_CODE_STRING_DATA *FileName;
} EFI_DEBUG_ASSERT_DATA;
static_assert(sizeof(EFI_DEBUG_ASSERT_DATA) == 40, "assertion data");
static_assert(__builtin_offsetof(EFI_DEBUG_ASSERT_DATA, LineNumber) == 20, "line number at 20");

// EDK II's DEBUG() record (MdeModulePkg's EFI_DEBUG_INFO, sent by its
// status-code DebugLib): after the record header, the message's error
// level, then twelve 8-byte argument slots (a BASE_LIST), then the
// NUL-terminated format string.
#define EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID \
  {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}}

typedef struct {
  UINT32 ErrorLevel;
} EFI_DEBUG_INFO;
#define EFI_DEBUG_INFO_ARGUMENT_SLOTS 12

#endif
