// The firmware side of the firmware-volume protocol the emulation installs on
// each volume's handle: ReadSection over one parsed volume. The protocol
// instances themselves live in the driver's region (Host/Firmware.h); This
// names the volume by its place among them.
#ifndef ORV_HOST_VOLUME_PROTOCOL_H_
#define ORV_HOST_VOLUME_PROTOCOL_H_

#include <cstddef>

#include "Host/Pool.h"
#include "Host/RegionAccess.h"
#include "Host/Trace.h"
#include "VolumeLib/VolumeSet.h"
#include "Protocol/FirmwareVolume2.h"
#include "Uefi.h"

namespace orv::host {

// ReadSection on volume V: the section's data in a new pool block, or as
// much as fits in the caller's buffer. The arguments are the firmware's
// copies; *Buffer is a region address, written only through Region (a
// caller's buffer it may not write for *Size bytes is EFI_INVALID_PARAMETER).
// Call gets the buffer the driver now holds.
EFI_STATUS ReadVolumeSection(const fv::Volume &V, Pool &P, const RegionAccess &Region, const EFI_GUID *Name,
                             EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                             UINT32 *AuthenticationStatus, TraceCall &Call);

// Readable, memory-mapped, not writable: a volume is a host file.
inline constexpr EFI_FV_ATTRIBUTES kVolumeAttributes =
    EFI_FV2_READ_ENABLED_CAP | EFI_FV2_READ_STATUS | EFI_FV2_WRITE_DISABLED_CAP;

}  // namespace orv::host

#endif
