// EDK II's PCD protocol (PCD_PROTOCOL): what MdePkg's DxePcdLib locates in
// its constructor to read and set dynamic PCDs by token number, and DynamicEx
// ones by token space and number. Its layout is MdePkg's.
#ifndef ORV_PROTOCOL_PCD_H_
#define ORV_PROTOCOL_PCD_H_

#include "Uefi/UefiBaseType.h"

#define PCD_PROTOCOL_GUID                                                          \
  {                                                                                \
    0x11B34006, 0xD85B, 0x4D0A, { 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7 } \
  }

typedef VOID(EFIAPI *PCD_PROTOCOL_SET_SKU)(IN UINTN SkuId);
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(IN UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(IN UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(IN UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(IN UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(IN UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(IN UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(IN UINTN TokenNumber);
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET_EX_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET_EX_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET_EX_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET_EX_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_EX_SIZE)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET16)(IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET64)(IN UINTN TokenNumber, IN UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_POINTER)(IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(IN UINTN TokenNumber, IN BOOLEAN Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_8)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_16)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_32)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_64)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_POINTER)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                        IN OUT UINTN *SizeOfBuffer, IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN)(IN CONST EFI_GUID *Guid, IN UINTN TokenNumber,
                                                        IN BOOLEAN Value);
typedef VOID(EFIAPI *PCD_PROTOCOL_CALLBACK)(IN CONST EFI_GUID *CallBackGuid OPTIONAL, IN UINTN CallBackToken,
                                            IN OUT VOID *TokenData, IN UINTN TokenDataSize);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CALLBACK_ONSET)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber,
                                                        IN PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CANCEL_CALLBACK)(IN CONST EFI_GUID *Guid OPTIONAL, IN UINTN TokenNumber,
                                                         IN PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN)(IN CONST EFI_GUID *Guid OPTIONAL, IN OUT UINTN *TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKENSPACE)(IN OUT CONST EFI_GUID **Guid);

// ANSWERED: the members the database answers; UNANSWERED: the callbacks
// and the token walk, which the firmware model does not offer.
#define ORV_EFI_PCD_MEMBERS(ANSWERED, UNANSWERED)          \
  ANSWERED(PCD_PROTOCOL_SET_SKU, SetSku)                   \
  ANSWERED(PCD_PROTOCOL_GET8, Get8)                        \
  ANSWERED(PCD_PROTOCOL_GET16, Get16)                      \
  ANSWERED(PCD_PROTOCOL_GET32, Get32)                      \
  ANSWERED(PCD_PROTOCOL_GET64, Get64)                      \
  ANSWERED(PCD_PROTOCOL_GET_POINTER, GetPtr)               \
  ANSWERED(PCD_PROTOCOL_GET_BOOLEAN, GetBool)              \
  ANSWERED(PCD_PROTOCOL_GET_SIZE, GetSize)                 \
  ANSWERED(PCD_PROTOCOL_GET_EX_8, Get8Ex)                  \
  ANSWERED(PCD_PROTOCOL_GET_EX_16, Get16Ex)                \
  ANSWERED(PCD_PROTOCOL_GET_EX_32, Get32Ex)                \
  ANSWERED(PCD_PROTOCOL_GET_EX_64, Get64Ex)                \
  ANSWERED(PCD_PROTOCOL_GET_EX_POINTER, GetPtrEx)          \
  ANSWERED(PCD_PROTOCOL_GET_EX_BOOLEAN, GetBoolEx)         \
  ANSWERED(PCD_PROTOCOL_GET_EX_SIZE, GetSizeEx)            \
  ANSWERED(PCD_PROTOCOL_SET8, Set8)                        \
  ANSWERED(PCD_PROTOCOL_SET16, Set16)                      \
  ANSWERED(PCD_PROTOCOL_SET32, Set32)                      \
  ANSWERED(PCD_PROTOCOL_SET64, Set64)                      \
  ANSWERED(PCD_PROTOCOL_SET_POINTER, SetPtr)               \
  ANSWERED(PCD_PROTOCOL_SET_BOOLEAN, SetBool)              \
  ANSWERED(PCD_PROTOCOL_SET_EX_8, Set8Ex)                  \
  ANSWERED(PCD_PROTOCOL_SET_EX_16, Set16Ex)                \
  ANSWERED(PCD_PROTOCOL_SET_EX_32, Set32Ex)                \
  ANSWERED(PCD_PROTOCOL_SET_EX_64, Set64Ex)                \
  ANSWERED(PCD_PROTOCOL_SET_EX_POINTER, SetPtrEx)          \
  ANSWERED(PCD_PROTOCOL_SET_EX_BOOLEAN, SetBoolEx)         \
  UNANSWERED(PCD_PROTOCOL_CALLBACK_ONSET, CallbackOnSet)   \
  UNANSWERED(PCD_PROTOCOL_CANCEL_CALLBACK, CancelCallback) \
  UNANSWERED(PCD_PROTOCOL_GET_NEXT_TOKEN, GetNextToken)    \
  UNANSWERED(PCD_PROTOCOL_GET_NEXT_TOKENSPACE, GetNextTokenSpace)

typedef struct {
  ORV_EFI_PCD_MEMBERS(ORV_EFI_MEMBER, ORV_EFI_MEMBER)
} PCD_PROTOCOL;
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8, "thirty-one members");

#endif
