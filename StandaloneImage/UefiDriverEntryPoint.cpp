#include "StandaloneImage/UefiDriverEntryPoint.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;

// No revision check (the image requires revision 0) and no unload handler
// (the driver stays resident).
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  return BoardInfo2Entry(ImageHandle, SystemTable);
}
