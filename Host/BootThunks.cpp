/*
 * Fills the boot-services table and the firmware-volume protocol with functions that turn a
 * driver's call into one channel frame and return the status that comes back. Named thunks send
 * their arguments as 64-bit words in parameter order, while the stubs send only their slot index.
 * FillBootServices lays the stubs first and then puts the named thunks over some of them, so that
 * order has to stay. The name table sets the number of stubs and also serves BootServiceName,
 * which turns an index back into text.
 */
#include "Host/BootThunks.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "Host/Channel.h"
#include "Host/FirmwareTables.h"
#include "Host/ProtocolArguments.h"

namespace orv::host {
namespace {

// The comma fold runs left to right, so the first argument lands in Words[0], the order
// Firmware::Serve reads. The C-style cast is there because the values mix pointers and integers.
// Only N words are sent.
template <typename... Args>
EFI_STATUS Send(ChildService Service, Args... Values) {
  ChildFrame F;
  F.Kind = FrameKind::Call;
  F.Service = Service;
  size_t N = 0;
  ((F.Words[N++] = (uint64_t)(Values)), ...);
  return static_cast<EFI_STATUS>(ChildCall(F, N));
}

// Buffer crosses as a plain address, and the parent stores the result through that same address.
// The driver's memory therefore has to be mapped at one place in both processes.
EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Send(ChildService::AllocatePool, static_cast<uint32_t>(Type), Size, Buffer);
}
EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) { return Send(ChildService::FreePool, Buffer); }
EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return Send(ChildService::HandleProtocol, Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI LocateProtocolThunk(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Send(ChildService::LocateProtocol, Protocol, Registration, Interface);
}
EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE Search, EFI_GUID *Protocol, VOID *Key,
                                          UINTN *Count, EFI_HANDLE **Buffer) {
  return Send(ChildService::LocateHandleBuffer, static_cast<uint32_t>(Search), Protocol, Key, Count, Buffer);
}
// The pairs are read here, from the driver's own stack, up to the null GUID
// or kMaxInstallPairs of them; the parent checks each GUID's address.
EFI_STATUS EFIAPI InstallMultipleThunk(EFI_HANDLE *Handle, ...) {
  // The argument list is variadic, so the frame is built here and not by Send: the handle, the
  // terminated flag and the pair count, then two words a pair.
  ChildFrame F;
  F.Kind = FrameKind::Call;
  F.Service = ChildService::InstallMultiple;
  F.Words[0] = reinterpret_cast<uint64_t>(Handle);
  // EFIAPI is the Microsoft x64 convention, whose variadic arguments lie differently from the
  // System V ones; the ordinary va_list would read the wrong places.
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  uint64_t Pairs = 0;
  bool Terminated = false;
  // The <= lets one pair more than the limit through, so an overlong list reaches the parent with
  // a count that shows it. That extra pair fills the last two words of the frame, so a higher
  // bound would write past Words.
  while (Pairs <= kMaxInstallPairs) {
    EFI_GUID *Guid = __builtin_va_arg(Args, EFI_GUID *);
    // The terminator is a lone null GUID with no interface behind it, so the loop stops before
    // reading another argument.
    if (Guid == nullptr) {
      Terminated = true;
      break;
    }
    F.Words[3 + 2 * Pairs] = reinterpret_cast<uint64_t>(Guid);
    F.Words[4 + 2 * Pairs] = reinterpret_cast<uint64_t>(__builtin_va_arg(Args, void *));
    ++Pairs;
  }
  __builtin_ms_va_end(Args);
  F.Words[1] = Terminated;
  F.Words[2] = Pairs;
  return static_cast<EFI_STATUS>(ChildCall(F, 3 + 2 * Pairs));
}
EFI_STATUS EFIAPI ReportStatusCodeThunk(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                        EFI_GUID *Caller, EFI_STATUS_CODE_DATA *Data) {
  return Send(ChildService::ReportStatusCode, Type, Value, Instance, Caller, Data);
}
EFI_STATUS EFIAPI ReadSectionThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                                   EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *Auth) {
  return Send(ChildService::ReadSection, This, Name, Type, Instance, Buffer, Size, Auth);
}
EFI_STATUS EFIAPI GetAttributesThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes) {
  return Send(ChildService::GetVolumeAttributes, This, Attributes);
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
// Catches a missing or an extra name, but not two names in the wrong order.
static_assert(sizeof(EFI_BOOT_SERVICES) == sizeof(EFI_TABLE_HEADER) + kBootServiceCount * sizeof(void *),
              "one name per boot-services member");
// Counted from 0 in the name table. The assertion does not cover it, so it must move if that list
// is ever edited.
constexpr size_t kReservedMember = 17;

// One stub per member, so the trace can say which was called. In the UEFI
// convention a callee that ignores its arguments and returns in RAX serves
// every signature.
template <size_t Member>
EFI_STATUS EFIAPI UnsupportedMemberThunk() {
  return Send(ChildService::Unsupported, Member);
}

// Creates one stub for each index and copies its address into the slot of that index. Slot 17 is
// skipped and keeps what T held.
template <size_t... Members>
void SetUnsupportedMembers(EFI_BOOT_SERVICES &T, std::index_sequence<Members...>) {
  using Stub = EFI_STATUS(EFIAPI *)();
  const Stub Stubs[] = {&UnsupportedMemberThunk<Members>...};
  // Slots follow the 24-byte table header, 8 bytes each: AllocatePool has index 5 and so lies at
  // offset 64. The members have different function types, which is why the addresses are copied as
  // bytes.
  auto *Slots = reinterpret_cast<uint8_t *>(&T) + sizeof(EFI_TABLE_HEADER);
  for (size_t I = 0; I < sizeof...(Members); ++I)
    if (I != kReservedMember) std::memcpy(Slots + I * sizeof(void *), &Stubs[I], sizeof(void *));
}

}  // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the header
// is what lets other files link to it.
const EFI_REPORT_STATUS_CODE kReportStatusCodeThunk = ReportStatusCodeThunk;

void FillBootServices(EFI_BOOT_SERVICES &T) {
  SetUnsupportedMembers(T, std::make_index_sequence<kBootServiceCount>());
  T.AllocatePool = AllocatePoolThunk;
  T.FreePool = FreePoolThunk;
  T.HandleProtocol = HandleProtocolThunk;
  T.LocateProtocol = LocateProtocolThunk;
  T.LocateHandleBuffer = LocateHandleBufferThunk;
  T.InstallMultipleProtocolInterfaces = InstallMultipleThunk;
}

// The initializer has to run first, so that the two thunks replace what it put in their slots.
void FillVolumeProtocol(EFI_FIRMWARE_VOLUME2_PROTOCOL &P) {
  InitFirmwareVolume2(P);
  P.ReadSection = ReadSectionThunk;
  P.GetVolumeAttributes = GetAttributesThunk;
}

// An index outside the table still gets a text: 17 gives "Reserved", 44 gives "boot service 44".
std::string BootServiceName(size_t Member) {
  return Member < kBootServiceCount ? kBootServiceNames[Member] : "boot service " + std::to_string(Member);
}

}  // namespace orv::host
