// One builder for firmware tables written by host code: every member starts as
// a service that answers EFI_UNSUPPORTED, and the caller then sets the members
// it implements. Fakes in tests and the emulation share it.
#ifndef ORV_HOST_FIRMWARE_TABLES_H_
#define ORV_HOST_FIRMWARE_TABLES_H_

#include "Uefi.h"
#include "Protocol/FirmwareVolume2.h"

namespace orv::host {

// Fills every service member with the unsupported stub and sets the header
// (signature, revision, size; the CRC is computed over the finished table by
// SealTableHeader).
void InitBootServices(EFI_BOOT_SERVICES &Table);
void InitRuntimeServices(EFI_RUNTIME_SERVICES &Table);
void InitSystemTable(EFI_SYSTEM_TABLE &Table, EFI_BOOT_SERVICES *BootServices,
                     EFI_RUNTIME_SERVICES *RuntimeServices);
void InitFirmwareVolume2(EFI_FIRMWARE_VOLUME2_PROTOCOL &Protocol);

// Recomputes Hdr.CRC32 of a table whose first member is EFI_TABLE_HEADER.
void SealTableHeader(EFI_TABLE_HEADER &Header);

// CRC-32 as UEFI uses it (IEEE 802.3 polynomial, reflected).
UINT32 Crc32(const void *Data, UINTN Size);

}  // namespace orv::host

#endif
