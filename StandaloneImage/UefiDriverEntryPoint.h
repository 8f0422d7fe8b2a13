// The entry frame of the driver image and the globals it sets, in place of a
// framework's driver entry library.
#ifndef ORV_STANDALONE_UEFI_DRIVER_ENTRY_POINT_H_
#define ORV_STANDALONE_UEFI_DRIVER_ENTRY_POINT_H_

#include "Uefi.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// The image's entry point: stores the globals above, then runs the module's
// entry routine and returns its status. On an error the dispatcher unloads
// the image; there is no unload handler and nothing to tear down.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

#endif
