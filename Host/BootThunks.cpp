#include "Host/BootThunks.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Host/Firmware.h"
#include "Host/ProtocolArguments.h"

namespace orv::host {
namespace {

std::atomic<Firmware *> gLive{nullptr};

Firmware &Live() { return *gLive.load(); }

EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Live().AllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) { return Live().FreePool(Buffer); }
EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return Live().HandleProtocol(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI LocateProtocolThunk(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Live().LocateProtocol(Protocol, Registration, Interface);
}
EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE Search, EFI_GUID *Protocol, VOID *Key,
                                          UINTN *Count, EFI_HANDLE **Buffer) {
  return Live().LocateHandleBuffer(Search, Protocol, Key, Count, Buffer);
}
EFI_STATUS EFIAPI InstallMultipleThunk(EFI_HANDLE *Handle, ...) {
  InstallPairs Pairs;
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  const bool Terminated = ReadInstallPairs(Args, Pairs);
  __builtin_ms_va_end(Args);
  if (!Terminated) return EFI_INVALID_PARAMETER;
  return Live().InstallMultiple(Handle, Pairs);
}
EFI_STATUS EFIAPI ReportStatusCodeThunk(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                        EFI_GUID *Caller, EFI_STATUS_CODE_DATA *Data) {
  return Live().ReportStatusCode(Type, Value, Instance, Caller, Data);
}

// The boot-services members in their published order (Reserved included, so
// an index is the member's slot after the header).
constexpr const char *kBootServiceNames[] = {
    "RaiseTPL", "RestoreTPL", "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
    "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent", "CheckEvent",
    "InstallProtocolInterface", "ReinstallProtocolInterface", "UninstallProtocolInterface", "HandleProtocol",
    "Reserved", "RegisterProtocolNotify", "LocateHandle", "LocateDevicePath", "InstallConfigurationTable",
    "LoadImage", "StartImage", "Exit", "UnloadImage", "ExitBootServices", "GetNextMonotonicCount", "Stall",
    "SetWatchdogTimer", "ConnectController", "DisconnectController", "OpenProtocol", "CloseProtocol",
    "OpenProtocolInformation", "ProtocolsPerHandle", "LocateHandleBuffer", "LocateProtocol",
    "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces", "CalculateCrc32", "CopyMem",
    "SetMem", "CreateEventEx"};
constexpr size_t kBootServiceCount = sizeof kBootServiceNames / sizeof kBootServiceNames[0];
static_assert(sizeof(EFI_BOOT_SERVICES) == sizeof(EFI_TABLE_HEADER) + kBootServiceCount * sizeof(void *),
              "one name per boot-services member");
constexpr size_t kReservedMember = 17;

// One stub per member, so the trace can say which was called. In the UEFI
// convention a callee that ignores its arguments and returns in RAX serves
// every signature.
template <size_t Member>
EFI_STATUS EFIAPI UnsupportedMemberThunk() {
  return Live().Unsupported(Member);
}

template <size_t... Members>
void SetUnsupportedMembers(EFI_BOOT_SERVICES &T, std::index_sequence<Members...>) {
  using Stub = EFI_STATUS(EFIAPI *)();
  const Stub Stubs[] = {&UnsupportedMemberThunk<Members>...};
  auto *Slots = reinterpret_cast<uint8_t *>(&T) + sizeof(EFI_TABLE_HEADER);
  for (size_t I = 0; I < sizeof...(Members); ++I)
    if (I != kReservedMember) std::memcpy(Slots + I * sizeof(void *), &Stubs[I], sizeof(void *));
}

}  // namespace

const EFI_REPORT_STATUS_CODE kReportStatusCodeThunk = ReportStatusCodeThunk;

bool BindLiveFirmware(Firmware &F) {
  Firmware *Expected = nullptr;
  return gLive.compare_exchange_strong(Expected, &F);
}

void UnbindLiveFirmware(Firmware &F) {
  Firmware *Expected = &F;
  gLive.compare_exchange_strong(Expected, nullptr);
}

void FillBootServices(EFI_BOOT_SERVICES &T) {
  SetUnsupportedMembers(T, std::make_index_sequence<kBootServiceCount>());
  T.AllocatePool = AllocatePoolThunk;
  T.FreePool = FreePoolThunk;
  T.HandleProtocol = HandleProtocolThunk;
  T.LocateProtocol = LocateProtocolThunk;
  T.LocateHandleBuffer = LocateHandleBufferThunk;
  T.InstallMultipleProtocolInterfaces = InstallMultipleThunk;
}

std::string BootServiceName(size_t Member) {
  return Member < kBootServiceCount ? kBootServiceNames[Member] : "boot service " + std::to_string(Member);
}

}  // namespace orv::host
