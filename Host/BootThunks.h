// The EFIAPI trampolines of the emulation's tables. Boot services carry no
// context argument, so they reach the one live firmware through a pointer
// that the firmware binds for its lifetime.
#ifndef ORV_HOST_BOOT_THUNKS_H_
#define ORV_HOST_BOOT_THUNKS_H_

#include <cstddef>
#include <string>

#include "Protocol/StatusCode.h"
#include "Uefi.h"

namespace orv::host {

class Firmware;

// False when another firmware is live: there is one at a time.
bool BindLiveFirmware(Firmware &F);
// Only F itself, when it is the live one.
void UnbindLiveFirmware(Firmware &F);

// Every member of T: the services the emulation offers call the live
// firmware's, every other member its Unsupported() with the member's index.
void FillBootServices(EFI_BOOT_SERVICES &T);
// ReportStatusCode for the listener's protocol.
extern const EFI_REPORT_STATUS_CODE kReportStatusCodeThunk;

// A boot-services member's published name, from its index.
std::string BootServiceName(size_t Member);

}  // namespace orv::host

#endif
