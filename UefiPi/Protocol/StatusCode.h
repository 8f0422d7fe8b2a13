// The status-code runtime protocol of UEFI PI, under MdePkg's
// type name EFI_STATUS_CODE_PROTOCOL.
#ifndef ORV_PROTOCOL_STATUS_CODE_H_
#define ORV_PROTOCOL_STATUS_CODE_H_

#include "Pi/PiStatusCode.h"

// Brace initializer for an EFI_GUID, so it can only initialize a variable and not stand as an
// expression.
#define EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID \
  {0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}}

// CallerId and Data may be null, so a receiver tests Data before it reads the header.
typedef EFI_STATUS (EFIAPI *EFI_REPORT_STATUS_CODE)(IN EFI_STATUS_CODE_TYPE Type, IN EFI_STATUS_CODE_VALUE Value,
                                                    IN UINT32 Instance, IN EFI_GUID *CallerId OPTIONAL,
                                                    IN EFI_STATUS_CODE_DATA *Data OPTIONAL);

typedef struct {
  // Takes no This pointer, so the function keeps its own state.
  EFI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_STATUS_CODE_PROTOCOL;

#endif
