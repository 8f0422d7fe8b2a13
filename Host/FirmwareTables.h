// One builder for the firmware tables host code hands a driver: the headers,
// and every service member a trampoline into the live ServiceStubs
// (Host/ServiceStubs.h), whose overrides say what a service does and whose
// defaults answer EFI_UNSUPPORTED. The unit tests' fake and the emulation
// share it.
#ifndef ORV_HOST_FIRMWARE_TABLES_H_
#define ORV_HOST_FIRMWARE_TABLES_H_

#include <cstring>

#include "Host/ServiceStubs.h"
#include "Uefi.h"
#include "Pi/PiDxeServices.h"
#include "Pi/PiHob.h"
#include "Protocol/DevicePathUtilities.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/Pcd.h"
#include "Protocol/PiPcd.h"
#include "Protocol/StatusCode.h"

namespace orv::host {

// Points every service member at its trampoline and sets the header
// (signature, revision, size; the CRC is computed over the finished table by
// SealTableHeader).
void InitBootServices(EFI_BOOT_SERVICES &Table);
void InitRuntimeServices(EFI_RUNTIME_SERVICES &Table);
void InitSystemTable(EFI_SYSTEM_TABLE &Table, EFI_BOOT_SERVICES *BootServices,
                     EFI_RUNTIME_SERVICES *RuntimeServices);
void InitDxeServices(EFI_DXE_SERVICES &Table);
// A protocol (no table header): its data members zero, every service member
// a trampoline. For each protocol ServiceStubs models.
template <typename Protocol>
void InitProtocol(Protocol &P) {
  std::memset(&P, 0, sizeof P);
  SetTrampolines(P);
}

// The HOB list a DXE driver finds under EFI_HOB_LIST_GUID: the phase
// hand-off table, describing no memory (the driver's memory is its pool),
// then the end of the list.
struct HobList {
  EFI_HOB_HANDOFF_INFO_TABLE HandOff;
  EFI_HOB_GENERIC_HEADER End;
};
void InitHobList(HobList &List);

// Recomputes Hdr.CRC32 of a table whose first member is EFI_TABLE_HEADER.
void SealTableHeader(EFI_TABLE_HEADER &Header);

// CRC-32 as UEFI uses it (IEEE 802.3 polynomial, reflected).
UINT32 Crc32(const void *Data, UINTN Size);

}  // namespace orv::host

#endif
