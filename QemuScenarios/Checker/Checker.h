// What every part of the checker shares: the firmware's tables, protocol GUIDs
// looked up from the protocol's type, and the support library's comparisons
// of bytes, GUIDs and text.
#ifndef ORV_QEMU_SCENARIOS_CHECKER_H_
#define ORV_QEMU_SCENARIOS_CHECKER_H_

#include "Uefi.h"
#include "Pi/PiDxeServices.h"
#include "Protocol/BoardInfo2.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/ReportStatusCodeHandler.h"
#include "Protocol/SimpleFileSystem.h"
#include "Protocol/StatusCode.h"
#include "SupportLib/SupportLib.h"
#include "SupportLib/TextHelpers.h"

namespace orv::check {

extern EFI_SYSTEM_TABLE *gSystemTable;
extern EFI_BOOT_SERVICES *gBootServices;
extern EFI_HANDLE gCheckerImage;

// A protocol's GUID travels with its interface type, so a lookup cannot pair
// one protocol's GUID with another's layout.
template <typename Interface>
inline EFI_GUID kProtocolGuid;
template <>
inline EFI_GUID kProtocolGuid<EFI_FIRMWARE_VOLUME2_PROTOCOL> = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
template <>
inline EFI_GUID kProtocolGuid<EFI_RSC_HANDLER_PROTOCOL> = EFI_RSC_HANDLER_PROTOCOL_GUID;
template <>
inline EFI_GUID kProtocolGuid<EFI_LOADED_IMAGE_PROTOCOL> = EFI_LOADED_IMAGE_PROTOCOL_GUID;
template <>
inline EFI_GUID kProtocolGuid<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL> = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
template <>
inline EFI_GUID kProtocolGuid<BOARD_INFO2_PROTOCOL> = BOARD_INFO2_PROTOCOL_GUID;

template <typename Interface>
EFI_STATUS LocateProtocol(Interface **Found) {
  return gBootServices->LocateProtocol(&kProtocolGuid<Interface>, NULL, reinterpret_cast<VOID **>(Found));
}

template <typename Interface>
EFI_STATUS HandleProtocol(EFI_HANDLE Handle, Interface **Found) {
  return gBootServices->HandleProtocol(Handle, &kProtocolGuid<Interface>, reinterpret_cast<VOID **>(Found));
}

// Handles carrying the protocol, in the firmware's order. The list is pool
// memory; FreeHandles releases it.
template <typename Interface>
EFI_STATUS LocateHandles(UINTN *Count, EFI_HANDLE **Handles) {
  *Count = 0;
  *Handles = NULL;
  return gBootServices->LocateHandleBuffer(ByProtocol, &kProtocolGuid<Interface>, NULL, Count, Handles);
}

inline VOID FreeHandles(EFI_HANDLE *Handles) {
  if (Handles != NULL) gBootServices->FreePool(Handles);
}

}  // namespace orv::check

#endif
