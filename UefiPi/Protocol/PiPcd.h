// The PI PCD protocol (EFI_PCD_PROTOCOL): every token named by its token
// space and number, as DynamicEx PCDs are. Its layout is MdePkg's.
#ifndef ORV_PROTOCOL_PI_PCD_H_
#define ORV_PROTOCOL_PI_PCD_H_

#include "Uefi/UefiBaseType.h"

#define EFI_PCD_PROTOCOL_GUID                                                      \
  {                                                                                \
    0x13A3F0F6, 0x264A, 0x3EF0, { 0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34 } \
  }

typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_SET_SKU)(IN UINTN SkuId);
typedef UINT8(EFIAPI *EFI_PCD_PROTOCOL_GET_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT16(EFIAPI *EFI_PCD_PROTOCOL_GET_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT32(EFIAPI *EFI_PCD_PROTOCOL_GET_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT64(EFIAPI *EFI_PCD_PROTOCOL_GET_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef VOID *(EFIAPI *EFI_PCD_PROTOCOL_GET_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *EFI_PCD_PROTOCOL_GET_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINTN(EFIAPI *EFI_PCD_PROTOCOL_GET_SIZE)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                         IN OUT UINTN *SizeOfValue, IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                         IN BOOLEAN Value);
typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(IN EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                IN OUT VOID *TokenData, IN UINTN TokenDataSize);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK_ON_SET)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                             IN EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_CANCEL_CALLBACK)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN CallBackToken,
                                                             IN EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN)(IN CONST EFI_GUID *Guid, IN OUT UINTN *TokenNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE)(IN OUT CONST EFI_GUID **Guid);

// As ORV_EFI_PCD_MEMBERS: ANSWERED from the database, UNANSWERED not
// offered.
#define ORV_EFI_PI_PCD_MEMBERS(ANSWERED, UNANSWERED)           \
  ANSWERED(EFI_PCD_PROTOCOL_SET_SKU, SetSku)                   \
  ANSWERED(EFI_PCD_PROTOCOL_GET_8, Get8)                       \
  ANSWERED(EFI_PCD_PROTOCOL_GET_16, Get16)                     \
  ANSWERED(EFI_PCD_PROTOCOL_GET_32, Get32)                     \
  ANSWERED(EFI_PCD_PROTOCOL_GET_64, Get64)                     \
  ANSWERED(EFI_PCD_PROTOCOL_GET_POINTER, GetPtr)               \
  ANSWERED(EFI_PCD_PROTOCOL_GET_BOOLEAN, GetBool)              \
  ANSWERED(EFI_PCD_PROTOCOL_GET_SIZE, GetSize)                 \
  ANSWERED(EFI_PCD_PROTOCOL_SET_8, Set8)                       \
  ANSWERED(EFI_PCD_PROTOCOL_SET_16, Set16)                     \
  ANSWERED(EFI_PCD_PROTOCOL_SET_32, Set32)                     \
  ANSWERED(EFI_PCD_PROTOCOL_SET_64, Set64)                     \
  ANSWERED(EFI_PCD_PROTOCOL_SET_POINTER, SetPtr)               \
  ANSWERED(EFI_PCD_PROTOCOL_SET_BOOLEAN, SetBool)              \
  UNANSWERED(EFI_PCD_PROTOCOL_CALLBACK_ON_SET, CallbackOnSet)  \
  UNANSWERED(EFI_PCD_PROTOCOL_CANCEL_CALLBACK, CancelCallback) \
  UNANSWERED(EFI_PCD_PROTOCOL_GET_NEXT_TOKEN, GetNextToken)    \
  UNANSWERED(EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE, GetNextTokenSpace)

typedef struct _EFI_PCD_PROTOCOL {
  ORV_EFI_PI_PCD_MEMBERS(ORV_EFI_MEMBER, ORV_EFI_MEMBER)
} EFI_PCD_PROTOCOL;
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * 8, "eighteen members");

#endif
