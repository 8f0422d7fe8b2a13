#include "Host/FirmwareTables.h"

#include <cstring>

namespace orv::host {
namespace {

// Every unused member points here. The table's members have many signatures;
// in the UEFI convention a callee that ignores its arguments and returns in RAX
// serves them all, so one stub is cast to each member's type.
EFI_STATUS EFIAPI UnsupportedService() { return EFI_UNSUPPORTED; }

template <typename T>
void SetUnsupported(T &Member) {
  // Through the generic function-pointer type, which compilers accept as a
  // deliberate cast between unrelated signatures.
  Member = reinterpret_cast<T>(reinterpret_cast<void (*)()>(&UnsupportedService));
}

}  // namespace

UINT32 Crc32(const void *Data, UINTN Size) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  UINT32 Crc = 0xFFFFFFFFu;
  for (UINTN I = 0; I < Size; ++I) {
    Crc ^= Bytes[I];
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return ~Crc;
}

void SealTableHeader(EFI_TABLE_HEADER &Header) {
  Header.CRC32 = 0;
  Header.CRC32 = Crc32(&Header, Header.HeaderSize);
}

void InitBootServices(EFI_BOOT_SERVICES &T) {
  std::memset(&T, 0, sizeof T);
  T.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  T.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  T.Hdr.HeaderSize = sizeof T;
  SetUnsupported(T.RaiseTPL);
  SetUnsupported(T.RestoreTPL);
  SetUnsupported(T.AllocatePages);
  SetUnsupported(T.FreePages);
  SetUnsupported(T.GetMemoryMap);
  SetUnsupported(T.AllocatePool);
  SetUnsupported(T.FreePool);
  SetUnsupported(T.CreateEvent);
  SetUnsupported(T.SetTimer);
  SetUnsupported(T.WaitForEvent);
  SetUnsupported(T.SignalEvent);
  SetUnsupported(T.CloseEvent);
  SetUnsupported(T.CheckEvent);
  SetUnsupported(T.InstallProtocolInterface);
  SetUnsupported(T.ReinstallProtocolInterface);
  SetUnsupported(T.UninstallProtocolInterface);
  SetUnsupported(T.HandleProtocol);
  SetUnsupported(T.RegisterProtocolNotify);
  SetUnsupported(T.LocateHandle);
  SetUnsupported(T.LocateDevicePath);
  SetUnsupported(T.InstallConfigurationTable);
  SetUnsupported(T.LoadImage);
  SetUnsupported(T.StartImage);
  SetUnsupported(T.Exit);
  SetUnsupported(T.UnloadImage);
  SetUnsupported(T.ExitBootServices);
  SetUnsupported(T.GetNextMonotonicCount);
  SetUnsupported(T.Stall);
  SetUnsupported(T.SetWatchdogTimer);
  SetUnsupported(T.ConnectController);
  SetUnsupported(T.DisconnectController);
  SetUnsupported(T.OpenProtocol);
  SetUnsupported(T.CloseProtocol);
  SetUnsupported(T.OpenProtocolInformation);
  SetUnsupported(T.ProtocolsPerHandle);
  SetUnsupported(T.LocateHandleBuffer);
  SetUnsupported(T.LocateProtocol);
  SetUnsupported(T.InstallMultipleProtocolInterfaces);
  SetUnsupported(T.UninstallMultipleProtocolInterfaces);
  SetUnsupported(T.CalculateCrc32);
  SetUnsupported(T.CopyMem);
  SetUnsupported(T.SetMem);
  SetUnsupported(T.CreateEventEx);
}

void InitRuntimeServices(EFI_RUNTIME_SERVICES &T) {
  std::memset(&T, 0, sizeof T);
  T.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  T.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  T.Hdr.HeaderSize = sizeof T;
  SetUnsupported(T.GetTime);
  SetUnsupported(T.SetTime);
  SetUnsupported(T.GetWakeupTime);
  SetUnsupported(T.SetWakeupTime);
  SetUnsupported(T.SetVirtualAddressMap);
  SetUnsupported(T.ConvertPointer);
  SetUnsupported(T.GetVariable);
  SetUnsupported(T.GetNextVariableName);
  SetUnsupported(T.SetVariable);
  SetUnsupported(T.GetNextHighMonotonicCount);
  SetUnsupported(T.ResetSystem);
  SetUnsupported(T.UpdateCapsule);
  SetUnsupported(T.QueryCapsuleCapabilities);
  SetUnsupported(T.QueryVariableInfo);
}

void InitSystemTable(EFI_SYSTEM_TABLE &T, EFI_BOOT_SERVICES *BootServices, EFI_RUNTIME_SERVICES *RuntimeServices) {
  std::memset(&T, 0, sizeof T);
  T.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  T.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  T.Hdr.HeaderSize = sizeof T;
  T.BootServices = BootServices;
  T.RuntimeServices = RuntimeServices;
}

void InitFirmwareVolume2(EFI_FIRMWARE_VOLUME2_PROTOCOL &P) {
  std::memset(&P, 0, sizeof P);
  SetUnsupported(P.GetVolumeAttributes);
  SetUnsupported(P.SetVolumeAttributes);
  SetUnsupported(P.ReadFile);
  SetUnsupported(P.ReadSection);
  SetUnsupported(P.WriteFile);
  SetUnsupported(P.GetNextFile);
  SetUnsupported(P.GetInfo);
  SetUnsupported(P.SetInfo);
}

}  // namespace orv::host
