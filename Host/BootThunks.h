// The EFIAPI trampolines of the emulation's tables. They run in the driver's
// process: each marshals its service and argument registers into one frame
// over the channel (Host/Channel.h) and returns the status the firmware, in
// the parent, answers. They touch no firmware state and allocate nothing.
#ifndef ORV_HOST_BOOT_THUNKS_H_
#define ORV_HOST_BOOT_THUNKS_H_

#include <cstddef>
#include <string>

#include "Protocol/FirmwareVolume2.h"
#include "Protocol/StatusCode.h"
#include "Uefi.h"

namespace orv::host {

// Every member of T: the services the emulation offers cross the channel by
// name, every other member as Unsupported with the member's index.
void FillBootServices(EFI_BOOT_SERVICES &T);
// ReadSection and GetVolumeAttributes of a volume's protocol (This names
// the volume); its other members answer EFI_UNSUPPORTED in the child.
void FillVolumeProtocol(EFI_FIRMWARE_VOLUME2_PROTOCOL &P);
// ReportStatusCode for the listener's protocol.
extern const EFI_REPORT_STATUS_CODE kReportStatusCodeThunk;

// A boot-services member's published name, from its index.
std::string BootServiceName(size_t Member);

}  // namespace orv::host

#endif
