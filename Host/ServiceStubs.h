// The one model of the firmware that host code puts under a driver: a class
// with a virtual per service of the boot services, the runtime services, the
// firmware-volume protocol, the status-code protocol, the DXE services and
// the device-path utilities protocol, each answering
// EFI_UNSUPPORTED until a use overrides it, and one set of EFIAPI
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
#include "Protocol/StatusCode.h"
#include "Uefi.h"

namespace orv::host {

enum class ServiceTable { BootServices, RuntimeServices, FirmwareVolume2, StatusCode, DxeServices, DevicePathUtilities };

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

// On the path from a trampoline into the live instance in the driver's
// process, which may make no system call: the sanitizers' dynamic-type check
// of a virtual call can make one (on a cache miss it probes memory through a
// pipe), so that path goes without it.
#define ORV_STUB_PATH __attribute__((no_sanitize("vptr")))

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
    ORV_STUB_PATH virtual R Name(A...) {                                                     \
      return Unanswered<R>(Unsupported(ServiceTable::Table, static_cast<size_t>(Table##Member::Name))); \
    }                                                                                        \
    virtual EFI_STATUS Unsupported(ServiceTable Which, size_t Member) = 0;                  \
  };                                                                                         \
  template <typename R, typename First>                                                      \
  class Name##Stub<R(EFIAPI *)(First, ...)> {                                                \
   public:                                                                                   \
    virtual ~Name##Stub() = default;                                                         \
    ORV_STUB_PATH virtual R Name(First, const InstallPairs &, bool /*Terminated*/) {         \
      return Unanswered<R>(Unsupported(ServiceTable::Table, static_cast<size_t>(Table##Member::Name))); \
    }                                                                                        \
    virtual EFI_STATUS Unsupported(ServiceTable Which, size_t Member) = 0;                  \
  };
#define ORV_BOOT_SERVICE_STUB(Type, Name) ORV_SERVICE_STUB(BootServices, Type, Name)
#define ORV_RUNTIME_SERVICE_STUB(Type, Name) ORV_SERVICE_STUB(RuntimeServices, Type, Name)
#define ORV_VOLUME_SERVICE_STUB(Type, Name) ORV_SERVICE_STUB(FirmwareVolume2, Type, Name)
#define ORV_DXE_SERVICE_STUB(Type, Name) ORV_SERVICE_STUB(DxeServices, Type, Name)
#define ORV_DEVICE_PATH_STUB(Type, Name) ORV_SERVICE_STUB(DevicePathUtilities, Type, Name)
#define ORV_NO_STUB(...)
ORV_EFI_BOOT_SERVICES_MEMBERS(ORV_BOOT_SERVICE_STUB, ORV_NO_STUB)
ORV_EFI_RUNTIME_SERVICES_MEMBERS(ORV_RUNTIME_SERVICE_STUB)
ORV_EFI_FIRMWARE_VOLUME2_MEMBERS(ORV_VOLUME_SERVICE_STUB, ORV_NO_STUB)
ORV_SERVICE_STUB(StatusCode, EFI_REPORT_STATUS_CODE, ReportStatusCode)
ORV_EFI_DXE_SERVICES_MEMBERS(ORV_DXE_SERVICE_STUB)
ORV_EFI_DEVICE_PATH_UTILITIES_MEMBERS(ORV_DEVICE_PATH_STUB)
#undef ORV_BOOT_SERVICE_STUB
#undef ORV_RUNTIME_SERVICE_STUB
#undef ORV_VOLUME_SERVICE_STUB
#undef ORV_DXE_SERVICE_STUB
#undef ORV_DEVICE_PATH_STUB
#undef ORV_SERVICE_STUB

}  // namespace stubs

#define ORV_STUB_BASE(Type, Name) public stubs::Name##Stub<Type>,
// Every member's base, so a use overrides a member by its published name.
class ServiceStubs : ORV_EFI_BOOT_SERVICES_MEMBERS(ORV_STUB_BASE, ORV_NO_STUB)
                     ORV_EFI_RUNTIME_SERVICES_MEMBERS(ORV_STUB_BASE)
                     ORV_EFI_FIRMWARE_VOLUME2_MEMBERS(ORV_STUB_BASE, ORV_NO_STUB)
                     ORV_EFI_DXE_SERVICES_MEMBERS(ORV_STUB_BASE)
                     ORV_EFI_DEVICE_PATH_UTILITIES_MEMBERS(ORV_STUB_BASE)
                     public stubs::ReportStatusCodeStub<EFI_REPORT_STATUS_CODE> {
#undef ORV_STUB_BASE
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

  // Where the callers' stack ends, when it is known: the variadic members'
  // pairs are not read past it (a list without its null GUID would
  // otherwise be walked into whatever lies above). Both run in the driver's
  // process, so without the dynamic-type check.
  ORV_STUB_PATH void SetArgumentsEnd(const void *End) { ArgumentsEnd_ = End; }
  ORV_STUB_PATH const void *ArgumentsEnd() const { return ArgumentsEnd_; }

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

}  // namespace orv::host

#endif
