/*
 * Turns calls through the firmware tables' plain function pointers into virtual calls on one C++
 * object. SetTrampolines writes a generated function into each service member of a table; when
 * called, that function looks up the process-wide live instance and enters its method of the
 * matching name. MakeLive chooses that instance, before or after the tables are filled, since the
 * pointer is read at each call. Names for the trace come from the same member lists, so an index
 * means the same member here and in the header's enums.
 */
#include "Host/ServiceStubs.h"

namespace orv::host {
namespace {

// Answers for every member while no other instance is live.
ServiceStubs gNobody;
// Never null, so the trampolines enter it unchecked. It holds one instance and no history:
// destroying the live one falls back to gNobody, not to whichever was live before.
ServiceStubs *gLive = &gNobody;

// The trampoline of a member of type Fn: called by the driver in the UEFI
// convention, it enters the live instance's Method with the same arguments.
template <typename Fn>
struct Trampoline;

template <typename R, typename... A>
struct Trampoline<R(EFIAPI *)(A...)> {
  // Method is a template argument, so each member gets a function with an address of its own,
  // which is all a table slot can hold.
  template <auto Method>
  ORV_NO_VPTR_CHECK static R EFIAPI Enter(A... Arguments) {
    // A pointer to a virtual member still dispatches on the object, so &ServiceStubs::Name reaches
    // the override of a derived class.
    return (gLive->*Method)(Arguments...);
  }
};

// The variadic members: the (GUID, interface) pairs are read here, from the
// caller's own stack, up to the null GUID, one pair past kMaxInstallPairs or
// the end of that stack.
template <typename R, typename First>
struct Trampoline<R(EFIAPI *)(First, ...)> {
  template <auto Method>
  ORV_NO_VPTR_CHECK static R EFIAPI Enter(First Head, ...) {
    InstallPairs Pairs;
    __builtin_ms_va_list Arguments;
    // EFIAPI functions take their variadic arguments in the Microsoft layout, which the platform's
    // ordinary va_list cannot walk.
    __builtin_ms_va_start(Arguments, Head);
    const bool Terminated = ReadInstallPairs(Arguments, Pairs, gLive->ArgumentsEnd());
    __builtin_ms_va_end(Arguments);
    // An unterminated list is still passed on; the method decides what to answer.
    return (gLive->*Method)(Head, Pairs, Terminated);
  }
};

// Expands only where the table parameter is called Table; Type selects the plain or the variadic
// Trampoline.
#define ORV_SET_TRAMPOLINE(Type, Name) Table.Name = &Trampoline<Type>::Enter<&ServiceStubs::Name>;
#define ORV_LEAVE(...)

#define ORV_NAME(Type, Name) #Name,
#define ORV_RESERVED_NAME(Name) #Name,
// Reserved needs an entry too, or every later name would shift by one slot.
constexpr const char *kBootServiceNames[] = {ORV_EFI_BOOT_SERVICES_MEMBERS(ORV_NAME, ORV_RESERVED_NAME)};
constexpr const char *kRuntimeServiceNames[] = {ORV_EFI_RUNTIME_SERVICES_MEMBERS(ORV_NAME)};
constexpr const char *kFirmwareVolume2Names[] = {ORV_EFI_FIRMWARE_VOLUME2_MEMBERS(ORV_NAME, ORV_NAME)};
constexpr const char *kStatusCodeNames[] = {"ReportStatusCode"};
constexpr const char *kDxeServiceNames[] = {ORV_EFI_DXE_SERVICES_MEMBERS(ORV_NAME)};
constexpr const char *kDevicePathUtilityNames[] = {ORV_EFI_DEVICE_PATH_UTILITIES_MEMBERS(ORV_NAME)};
constexpr const char *kPcdNames[] = {ORV_EFI_PCD_MEMBERS(ORV_NAME, ORV_NAME)};
constexpr const char *kPiPcdNames[] = {ORV_EFI_PI_PCD_MEMBERS(ORV_NAME, ORV_NAME)};
#undef ORV_NAME
#undef ORV_RESERVED_NAME

template <size_t N>
std::string NameIn(const char *const (&Names)[N], size_t Member, const char *Table) {
  // With the single status-code name, member 0 gives "ReportStatusCode" and member 1 gives
  // "status-code protocol member 1".
  return Member < N ? Names[Member] : std::string(Table) + " member " + std::to_string(Member);
}

}  // namespace

ServiceStubs::~ServiceStubs() {
  if (gLive == this) gLive = &gNobody;
}

void ServiceStubs::MakeLive() { gLive = this; }

bool ServiceStubs::IsLive() const { return gLive == this; }

EFI_STATUS ServiceStubs::Unsupported(ServiceTable, size_t) { return EFI_UNSUPPORTED; }

// False leaves the answer word unset and sends the carried stub on to Unsupported.
bool ServiceStubs::Carry(ServiceTable, size_t, const uint64_t *, size_t, uint64_t &) { return false; }

const char *TableName(ServiceTable Table) {
  switch (Table) {
    case ServiceTable::BootServices: return "boot services";
    case ServiceTable::RuntimeServices: return "runtime services";
    case ServiceTable::FirmwareVolume2: return "firmware volume";
    case ServiceTable::StatusCode: return "status code";
    case ServiceTable::DxeServices: return "DXE services";
    case ServiceTable::DevicePathUtilities: return "device-path utilities";
    case ServiceTable::Pcd: return "PCD";
    case ServiceTable::PiPcd: return "PI PCD";
  }
  // Reached only by a value outside the enum; with no default label, compilers can warn when a new
  // table lacks its case.
  return "unknown table";
}

std::string MemberName(ServiceTable Table, size_t Member) {
  switch (Table) {
    case ServiceTable::BootServices:
      // A member past the table is "boot service N", the trace's words for it.
      return Member < std::size(kBootServiceNames) ? kBootServiceNames[Member]
                                                    : "boot service " + std::to_string(Member);
    case ServiceTable::RuntimeServices:
      return NameIn(kRuntimeServiceNames, Member, "runtime services");
    case ServiceTable::FirmwareVolume2:
      return NameIn(kFirmwareVolume2Names, Member, "firmware-volume protocol");
    case ServiceTable::StatusCode:
      return NameIn(kStatusCodeNames, Member, "status-code protocol");
    case ServiceTable::DxeServices:
      return NameIn(kDxeServiceNames, Member, "DXE services");
    case ServiceTable::DevicePathUtilities:
      return NameIn(kDevicePathUtilityNames, Member, "device-path utilities protocol");
    case ServiceTable::Pcd:
      return NameIn(kPcdNames, Member, "PCD protocol");
    case ServiceTable::PiPcd:
      return NameIn(kPiPcdNames, Member, "PI PCD protocol");
  }
  return "member " + std::to_string(Member);
}

// The header is not touched, so a caller that seals it does so afterwards, as BindTables does.
void SetTrampolines(EFI_BOOT_SERVICES &Table) { ORV_EFI_BOOT_SERVICES_MEMBERS(ORV_SET_TRAMPOLINE, ORV_LEAVE) }

void SetTrampolines(EFI_RUNTIME_SERVICES &Table) { ORV_EFI_RUNTIME_SERVICES_MEMBERS(ORV_SET_TRAMPOLINE) }

void SetTrampolines(EFI_FIRMWARE_VOLUME2_PROTOCOL &Table) {
  ORV_EFI_FIRMWARE_VOLUME2_MEMBERS(ORV_SET_TRAMPOLINE, ORV_LEAVE)
}

void SetTrampolines(EFI_STATUS_CODE_PROTOCOL &Table) { ORV_SET_TRAMPOLINE(EFI_REPORT_STATUS_CODE, ReportStatusCode) }

void SetTrampolines(EFI_DXE_SERVICES &Table) { ORV_EFI_DXE_SERVICES_MEMBERS(ORV_SET_TRAMPOLINE) }

void SetTrampolines(EFI_DEVICE_PATH_UTILITIES_PROTOCOL &Table) {
  ORV_EFI_DEVICE_PATH_UTILITIES_MEMBERS(ORV_SET_TRAMPOLINE)
}

void SetTrampolines(PCD_PROTOCOL &Table) { ORV_EFI_PCD_MEMBERS(ORV_SET_TRAMPOLINE, ORV_SET_TRAMPOLINE) }

void SetTrampolines(EFI_PCD_PROTOCOL &Table) {
// The slot keeps its published name while the method carries the Pi prefix, because ServiceStubs
// also inherits the same names from the other PCD protocol.
#define ORV_SET_PI_TRAMPOLINE(Type, Name) Table.Name = &Trampoline<Type>::Enter<&ServiceStubs::Pi##Name>;
  ORV_EFI_PI_PCD_MEMBERS(ORV_SET_PI_TRAMPOLINE, ORV_SET_PI_TRAMPOLINE)
#undef ORV_SET_PI_TRAMPOLINE
}

}  // namespace orv::host
