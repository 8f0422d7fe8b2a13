// EFI_RSC_HANDLER_PROTOCOL of UEFI PI: lets a boot-time agent
// register a callback that the firmware's status-code router calls for every
// status code reported through EFI_STATUS_CODE_PROTOCOL.
#ifndef ORV_PROTOCOL_REPORT_STATUS_CODE_HANDLER_H_
#define ORV_PROTOCOL_REPORT_STATUS_CODE_HANDLER_H_

#include "Uefi/UefiSpec.h"
#include "Pi/PiStatusCode.h"

#define EFI_RSC_HANDLER_PROTOCOL_GUID \
  {0x86212936, 0x0E76, 0x41C8, {0xA0, 0x3A, 0x2A, 0xF2, 0xFC, 0x1C, 0x39, 0xE2}}

typedef EFI_STATUS (EFIAPI *EFI_RSC_HANDLER_CALLBACK)(IN EFI_STATUS_CODE_TYPE CodeType,
                                                      IN EFI_STATUS_CODE_VALUE Value, IN UINT32 Instance,
                                                      IN EFI_GUID *CallerId, IN EFI_STATUS_CODE_DATA *Data);
// Tpl is the priority at which the callback runs; a callback registered at
// TPL_HIGH_LEVEL is called from within the report itself.
typedef EFI_STATUS (EFIAPI *EFI_RSC_HANDLER_REGISTER)(IN EFI_RSC_HANDLER_CALLBACK Callback, IN EFI_TPL Tpl);
typedef EFI_STATUS (EFIAPI *EFI_RSC_HANDLER_UNREGISTER)(IN EFI_RSC_HANDLER_CALLBACK Callback);

typedef struct {
  EFI_RSC_HANDLER_REGISTER   Register;
  EFI_RSC_HANDLER_UNREGISTER Unregister;
} EFI_RSC_HANDLER_PROTOCOL;

#endif
