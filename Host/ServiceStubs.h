// The one model of the firmware that host code puts under a driver: a class
// with a virtual per service of the boot services, the runtime services, the
// firmware-volume protocol, the status-code protocol, the DXE services and
// the device-path utilities protocol and the two PCD protocols, each
// answering EFI_UNSUPPORTED until a use overrides it, and one set of EFIAPI
// trampolines, generated from the tables' member lists (Uefi/UefiSpec.h,
// Protocol/FirmwareVolume2.h), that enter the one live instance. The tables
// of Host/FirmwareTables.h point at those trampolines.
//
// Its uses: the unit tests' fake firmware (Tests/Unit/FakeFirmware.h), and
// the emulation's services in the driver's process (Host/ChildServices.h),
// which carry each call over the channel to the firmware in the parent.
#ifndef ORV_HOST_SERVICE_STUBS_H_
#define ORV_HOST_SERVICE_STUBS_H_

#include <cstddef>
#include <string>
#include <type_traits>

#include "Host/ProtocolArguments.h"
#include "Pi/PiDxeServices.h"
#include "Protocol/DevicePathUtilities.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/Pcd.h"
#include "Protocol/PiPcd.h"
#include "Protocol/StatusCode.h"
#include "Uefi.h"

namespace orv::host {

enum class ServiceTable {
  BootServices,
  RuntimeServices,
  FirmwareVolume2,
  StatusCode,
  DxeServices,
  DevicePathUtilities,
  Pcd,    // PCD_PROTOCOL
  PiPcd,  // EFI_PCD_PROTOCOL
};
inline constexpr size_t kServiceTables = static_cast<size_t>(ServiceTable::PiPcd) + 1;

// Each table's members by their slot after the header, in published order
// (the boot services' Reserved and the protocol's data members included).
#define ORV_MEMBER_INDEX(Type, Name) Name,
#define ORV_RESERVED_INDEX(Name) Name,
enum class BootServicesMember : size_t {
  ORV_EFI_BOOT_SERVICES_MEMBERS(ORV_MEMBER_INDEX, ORV_RESERVED_INDEX) Count
};
enum class RuntimeServicesMember : size_t { ORV_EFI_RUNTIME_SERVICES_MEMBERS(ORV_MEMBER_INDEX) Count };
enum class FirmwareVolume2Member : size_t {
  ORV_EFI_FIRMWARE_VOLUME2_MEMBERS(ORV_MEMBER_INDEX, ORV_MEMBER_INDEX) Count
};
enum class StatusCodeMember : size_t { ReportStatusCode, Count };
enum class DxeServicesMember : size_t { ORV_EFI_DXE_SERVICES_MEMBERS(ORV_MEMBER_INDEX) Count };
enum class DevicePathUtilitiesMember : size_t { ORV_EFI_DEVICE_PATH_UTILITIES_MEMBERS(ORV_MEMBER_INDEX) Count };
enum class PcdMember : size_t { ORV_EFI_PCD_MEMBERS(ORV_MEMBER_INDEX, ORV_MEMBER_INDEX) Count };
// Pi-prefixed: the two PCD protocols share their members' names.
#define ORV_PI_MEMBER_INDEX(Type, Name) Pi##Name,
enum class PiPcdMember : size_t { ORV_EFI_PI_PCD_MEMBERS(ORV_PI_MEMBER_INDEX, ORV_PI_MEMBER_INDEX) Count };
#undef ORV_PI_MEMBER_INDEX
#undef ORV_MEMBER_INDEX
#undef ORV_RESERVED_INDEX

static_assert(sizeof(EFI_BOOT_SERVICES) ==
                  sizeof(EFI_TABLE_HEADER) + static_cast<size_t>(BootServicesMember::Count) * sizeof(void *),
              "one index per boot-services member");

// The table's name in the trace: "boot services", "firmware volume", ...
const char *TableName(ServiceTable Table);
// A member's published name, from its index.
std::string MemberName(ServiceTable Table, size_t Member);
inline std::string BootServiceName(size_t Member) { return MemberName(ServiceTable::BootServices, Member); }

namespace stubs {

// A function built without the sanitizers' dynamic-type (vptr) check. Every
// function on the path from a trampoline into the live instance carries it:
// that path runs in the driver's process, which may make no system call, and
// the check of a virtual call can make one (on a cache miss it probes memory
// through a pipe).
#define ORV_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))

// What a member left to its default returns: EFI_UNSUPPORTED in the return
// register for a status or a number (RaiseTPL's EFI_TPL), nothing for
// RestoreTPL, CopyMem and SetMem, no device path for the device-path
// utilities that make one.
template <typename R>
R Unanswered(EFI_STATUS Status) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return static_cast<R>(Status);
}

// A carried member's arguments as words, and its answer from a word.
template <typename T>
uint64_t ToWord(T Value) {
  if constexpr (std::is_pointer_v<T>)
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Value));
  else
    return static_cast<uint64_t>(Value);
}
template <typename R>
R FromWord(uint64_t Word) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_pointer_v<R>)
    return reinterpret_cast<R>(static_cast<uintptr_t>(Word));
  else
    return static_cast<R>(Word);
}

// One base per member, named after it, declaring its virtual with the
// signature of the member's typedef (without the calling convention: only
// the trampolines are EFIAPI). The variadic members
// (Install/UninstallMultipleProtocolInterfaces) receive their (GUID,
// interface) pairs as the trampoline read them, and whether a null GUID ended
// them. Unsupported, pure here, is ServiceStubs' one answer for every member.
#define ORV_SERVICE_STUB(Table, Type, Name)                                                  \
  template <typename Fn>                                                                     \
  class Name##Stub;                                                                          \
  template <typename R, typename... A>                                                       \
  class Name##Stub<R(EFIAPI *)(A...)> {                                                      \
   public:                                                                                   \
    virtual ~Name##Stub() = default;                                                         \
    ORV_NO_VPTR_CHECK virtual R Name(A...) {                                                     \
      return Unanswered<R>(Unsupported(ServiceTable::Table, static_cast<size_t>(Table##Member::Name))); \
    }                                                                                        \
    virtual EFI_STATUS Unsupported(ServiceTable Which, size_t Member) = 0;                  \
  };                                                                                         \
  template <typename R, typename First>                                                      \
  class Name##Stub<R(EFIAPI *)(First, ...)> {                                                \
   public:                                                                                   \
    virtual ~Name##Stub() = default;                                                         \
    ORV_NO_VPTR_CHECK virtual R Name(First, const InstallPairs &, bool /*Terminated*/) {         \
      return Unanswered<R>(Unsupported(ServiceTable::Table, static_cast<size_t>(Table##Member::Name))); \
    }                                                                                        \
    virtual EFI_STATUS Unsupported(ServiceTable Which, size_t Member) = 0;                  \
  };
// A member whose call is carried whole, its arguments as words, to where
// it is answered (the PCD protocols': the database is the parent's): Carry
// gives the answer, or false for a use that does not carry it, which then
// answers as a member not offered.
#define ORV_CARRIED_STUB(Table, Type, Name)                                                              \
  template <typename Fn>                                                                                 \
  class Name##Stub;                                                                                      \
  template <typename R, typename... A>                                                                   \
  class Name##Stub<R(EFIAPI *)(A...)> {                                                                  \
   public:                                                                                               \
    virtual ~Name##Stub() = default;                                                                     \
    ORV_NO_VPTR_CHECK virtual R Name(A... Arguments) {                                                       \
      constexpr size_t Member = static_cast<size_t>(Table##Member::Name);                                \
      const uint64_t Words[] = {ToWord(Arguments)...};                                                   \
      uint64_t Answer = 0;                                                                               \
      if (Carry(ServiceTable::Table, Member, Words, sizeof...(A), Answer)) return FromWord<R>(Answer);   \
      return Unanswered<R>(Unsupported(ServiceTable::Table, Member));                                    \
    }                                                                                                    \
    virtual EFI_STATUS Unsupported(ServiceTable Which, size_t Member) = 0;                              \
    virtual bool Carry(ServiceTable Which, size_t Member, const uint64_t *Words, size_t Count,           \
                       uint64_t &Answer) = 0;                                                            \
  };
#define ORV_BOOT_SERVICE_STUB(Type, Name) ORV_SERVICE_STUB(BootServices, Type, Name)
#define ORV_RUNTIME_SERVICE_STUB(Type, Name) ORV_SERVICE_STUB(RuntimeServices, Type, Name)
#define ORV_VOLUME_SERVICE_STUB(Type, Name) ORV_SERVICE_STUB(FirmwareVolume2, Type, Name)
#define ORV_DXE_SERVICE_STUB(Type, Name) ORV_SERVICE_STUB(DxeServices, Type, Name)
#define ORV_DEVICE_PATH_STUB(Type, Name) ORV_SERVICE_STUB(DevicePathUtilities, Type, Name)
#define ORV_PCD_CARRIED_STUB(Type, Name) ORV_CARRIED_STUB(Pcd, Type, Name)
#define ORV_PCD_STUB(Type, Name) ORV_SERVICE_STUB(Pcd, Type, Name)
#define ORV_PI_PCD_CARRIED_STUB(Type, Name) ORV_CARRIED_STUB(PiPcd, Type, Pi##Name)
#define ORV_PI_PCD_STUB(Type, Name) ORV_SERVICE_STUB(PiPcd, Type, Pi##Name)
#define ORV_NO_STUB(...)
ORV_EFI_BOOT_SERVICES_MEMBERS(ORV_BOOT_SERVICE_STUB, ORV_NO_STUB)
ORV_EFI_RUNTIME_SERVICES_MEMBERS(ORV_RUNTIME_SERVICE_STUB)
ORV_EFI_FIRMWARE_VOLUME2_MEMBERS(ORV_VOLUME_SERVICE_STUB, ORV_NO_STUB)
ORV_SERVICE_STUB(StatusCode, EFI_REPORT_STATUS_CODE, ReportStatusCode)
ORV_EFI_DXE_SERVICES_MEMBERS(ORV_DXE_SERVICE_STUB)
ORV_EFI_DEVICE_PATH_UTILITIES_MEMBERS(ORV_DEVICE_PATH_STUB)
ORV_EFI_PCD_MEMBERS(ORV_PCD_CARRIED_STUB, ORV_PCD_STUB)
ORV_EFI_PI_PCD_MEMBERS(ORV_PI_PCD_CARRIED_STUB, ORV_PI_PCD_STUB)
#undef ORV_PCD_CARRIED_STUB
#undef ORV_PCD_STUB
#undef ORV_PI_PCD_CARRIED_STUB
#undef ORV_PI_PCD_STUB
#undef ORV_CARRIED_STUB
#undef ORV_BOOT_SERVICE_STUB
#undef ORV_RUNTIME_SERVICE_STUB
#undef ORV_VOLUME_SERVICE_STUB
#undef ORV_DXE_SERVICE_STUB
#undef ORV_DEVICE_PATH_STUB
#undef ORV_SERVICE_STUB

}  // namespace stubs

#define ORV_STUB_BASE(Type, Name) public stubs::Name##Stub<Type>,
#define ORV_PI_STUB_BASE(Type, Name) public stubs::Pi##Name##Stub<Type>,
// Every member's base, so a use overrides a member by its published name.
class ServiceStubs : ORV_EFI_BOOT_SERVICES_MEMBERS(ORV_STUB_BASE, ORV_NO_STUB)
                     ORV_EFI_RUNTIME_SERVICES_MEMBERS(ORV_STUB_BASE)
                     ORV_EFI_FIRMWARE_VOLUME2_MEMBERS(ORV_STUB_BASE, ORV_NO_STUB)
                     ORV_EFI_DXE_SERVICES_MEMBERS(ORV_STUB_BASE)
                     ORV_EFI_DEVICE_PATH_UTILITIES_MEMBERS(ORV_STUB_BASE)
                     ORV_EFI_PCD_MEMBERS(ORV_STUB_BASE, ORV_STUB_BASE)
                     ORV_EFI_PI_PCD_MEMBERS(ORV_PI_STUB_BASE, ORV_PI_STUB_BASE)
                     public stubs::ReportStatusCodeStub<EFI_REPORT_STATUS_CODE> {
#undef ORV_STUB_BASE
#undef ORV_PI_STUB_BASE
#undef ORV_NO_STUB
 public:
  ServiceStubs() = default;
  // No longer live, if it was: the trampolines then answer EFI_UNSUPPORTED.
  ~ServiceStubs() override;
  ServiceStubs(const ServiceStubs &) = delete;
  ServiceStubs &operator=(const ServiceStubs &) = delete;

  // Every trampoline enters this instance from now on (one per process:
  // the tables hold plain function pointers, so they cannot name an object).
  void MakeLive();
  bool IsLive() const;

  // The answer of every member not overridden, told which it is.
  EFI_STATUS Unsupported(ServiceTable Table, size_t Member) override;
  // The carried members' answer: none here (they answer as not offered).
  bool Carry(ServiceTable Table, size_t Member, const uint64_t *Words, size_t Count, uint64_t &Answer) override;

  // Where the callers' stack ends, when it is known: the variadic members'
  // pairs are not read past it (a list without its null GUID would
  // otherwise be walked into whatever lies above). Both run in the driver's
  // process, so without the dynamic-type check.
  ORV_NO_VPTR_CHECK void SetArgumentsEnd(const void *End) { ArgumentsEnd_ = End; }
  ORV_NO_VPTR_CHECK const void *ArgumentsEnd() const { return ArgumentsEnd_; }

 private:
  const void *ArgumentsEnd_ = nullptr;
};

// Points every service member of a table at its trampoline; the other
// members (header, Reserved, data) are left as they are.
void SetTrampolines(EFI_BOOT_SERVICES &Table);
void SetTrampolines(EFI_RUNTIME_SERVICES &Table);
void SetTrampolines(EFI_FIRMWARE_VOLUME2_PROTOCOL &Protocol);
void SetTrampolines(EFI_STATUS_CODE_PROTOCOL &Protocol);
void SetTrampolines(EFI_DXE_SERVICES &Table);
void SetTrampolines(EFI_DEVICE_PATH_UTILITIES_PROTOCOL &Protocol);
void SetTrampolines(PCD_PROTOCOL &Protocol);
void SetTrampolines(EFI_PCD_PROTOCOL &Protocol);

}  // namespace orv::host

#endif
