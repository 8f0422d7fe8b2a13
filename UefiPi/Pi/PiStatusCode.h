// Status-code types and data records of the PI specification.
#ifndef ORV_PI_STATUS_CODE_H_
#define ORV_PI_STATUS_CODE_H_

#include "Uefi/UefiBaseType.h"

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

#define EFI_STATUS_CODE_TYPE_MASK     0x000000FFu
#define EFI_STATUS_CODE_SEVERITY_MASK 0xFF000000u
#define EFI_PROGRESS_CODE             0x00000001u
#define EFI_ERROR_CODE                0x00000002u
#define EFI_DEBUG_CODE                0x00000003u

#define EFI_ERROR_MINOR       0x40000000u
#define EFI_ERROR_MAJOR       0x80000000u
#define EFI_ERROR_UNRECOVERED 0x90000000u
#define EFI_ERROR_UNCONTAINED 0xa0000000u

#define EFI_STATUS_CODE_CLASS_MASK    0xFF000000u
#define EFI_STATUS_CODE_SUBCLASS_MASK 0x00FF0000u
#define EFI_STATUS_CODE_OPERATION_MASK 0x0000FFFFu
#define EFI_COMPUTING_UNIT 0x00000000u
#define EFI_PERIPHERAL     0x01000000u
#define EFI_IO_BUS         0x02000000u
#define EFI_SOFTWARE       0x03000000u
#define EFI_SOFTWARE_UNSPECIFIED (EFI_SOFTWARE | 0x00000000u)

// Every data record starts with this header; HeaderSize counts the header,
// Size the bytes that follow it.
typedef struct {
  UINT16   HeaderSize;
  UINT16   Size;
  EFI_GUID Type;
} EFI_STATUS_CODE_DATA;
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "status-code data header");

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

#endif
