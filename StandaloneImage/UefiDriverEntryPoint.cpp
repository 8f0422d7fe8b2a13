#include "StandaloneImage/UefiDriverEntryPoint.h"

// The module names its entry routine in its INF (ENTRY_POINT); the build hands
// that name in, as EDK II's AutoGen does for ProcessModuleEntryPointList.
#ifndef ORV_MODULE_ENTRY_POINT
#error "ORV_MODULE_ENTRY_POINT must name the module's entry routine (ENTRY_POINT of its INF)"
#endif

extern "C" EFI_STATUS EFIAPI ORV_MODULE_ENTRY_POINT(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;

// No revision check (the image requires revision 0) and no unload handler
// (the driver stays resident).
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  return ORV_MODULE_ENTRY_POINT(ImageHandle, SystemTable);
}
