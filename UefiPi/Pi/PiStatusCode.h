// Status-code types and data records of UEFI PI.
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
#define EFI_SOFTWARE_DXE_BS_DRIVER (EFI_SOFTWARE | 0x00050000u)
// An error code's operation: software reached a state it cannot go on from
// (what an ASSERT reports).
#define EFI_SW_EC_ILLEGAL_SOFTWARE_STATE 0x00000007u

// Every data record starts with this header; HeaderSize counts the header,
// Size the bytes that follow it.
typedef struct {
  UINT16   HeaderSize;
  UINT16   Size;
  EFI_GUID Type;
} EFI_STATUS_CODE_DATA;
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "status-code data header");

#endif
