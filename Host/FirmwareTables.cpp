/*
 * Fills in firmware tables and a two-entry HOB list in memory the caller owns; a table's CRC stays
 * zero until SealTableHeader runs, so sealing comes after the last change to it.
 */
#include "Host/FirmwareTables.h"

#include <cstring>


namespace orv::host {

UINT32 Crc32(const void *Data, UINTN Size) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  UINT32 Crc = 0xFFFFFFFFu;
  for (UINTN I = 0; I < Size; ++I) {
    Crc ^= Bytes[I];
    // The subtraction makes a mask: a low bit of 1 gives all ones and XORs the polynomial in, 0
    // leaves the shift alone.
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return ~Crc;
}

void SealTableHeader(EFI_TABLE_HEADER &Header) {
  // The field lies inside the bytes summed, so a stale value would change the result when a table
  // is sealed again.
  Header.CRC32 = 0;
  // HeaderSize spans the whole table, so Header must be the one in place, not a copy.
  Header.CRC32 = Crc32(&Header, Header.HeaderSize);
}

namespace {
// A table of the firmware's, emptied, with its header for Signature.
template <typename Table>
void InitTable(Table &T, uint64_t Signature) {
  std::memset(&T, 0, sizeof T);
  T.Hdr.Signature = Signature;
  T.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  T.Hdr.HeaderSize = sizeof T;
}
}  // namespace

void InitBootServices(EFI_BOOT_SERVICES &T) {
  InitTable(T, EFI_BOOT_SERVICES_SIGNATURE);
  SetTrampolines(T);
}

void InitRuntimeServices(EFI_RUNTIME_SERVICES &T) {
  InitTable(T, EFI_RUNTIME_SERVICES_SIGNATURE);
  SetTrampolines(T);
}

void InitSystemTable(EFI_SYSTEM_TABLE &T, EFI_BOOT_SERVICES *BootServices, EFI_RUNTIME_SERVICES *RuntimeServices) {
  InitTable(T, EFI_SYSTEM_TABLE_SIGNATURE);
  T.BootServices = BootServices;
  T.RuntimeServices = RuntimeServices;
}

void InitDxeServices(EFI_DXE_SERVICES &T) {
  InitTable(T, DXE_SERVICES_SIGNATURE);
  SetTrampolines(T);
}

void InitHobList(HobList &List) {
  std::memset(&List, 0, sizeof List);
  List.HandOff.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  List.HandOff.Header.HobLength = sizeof List.HandOff;
  List.HandOff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  List.HandOff.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  // An address inside List itself: a copied or moved list would still point at the old one.
  List.HandOff.EfiEndOfHobList = reinterpret_cast<uintptr_t>(&List.End);
  List.End.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  List.End.HobLength = sizeof List.End;
}

}  // namespace orv::host
