/*
 * Stands between a driver and the emulated firmware by handing out copies of its tables whose
 * functions add to a per-name count. The constructor fills the boot table with stubs that answer
 * EFI_UNSUPPORTED, then lays forwarding functions over the services that are passed on. Volume and
 * status-code protocols are swapped for counting ones at the moment HandleProtocol or
 * LocateProtocol returns them. The table functions get no pointer to this object, so they reach
 * its state through gImpl, which is valid only between construction and destruction.
 */
#include "Bench/CountingFirmware.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Host/BootThunks.h"
#include "Host/FirmwareTables.h"
#include "Host/KnownGuids.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/StatusCode.h"

namespace orv::bench {

namespace {

// The members after the header; each is named by host::BootServiceName.
constexpr size_t kBootServiceCount = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *);

// Function members of EFI_FIRMWARE_VOLUME2_PROTOCOL, by their offsets.
struct FvMember {
  const char *Name;
  size_t Offset;
};
// The position in this array is the template index of UnsupportedFv, and the offset is where
// FillFv stores that stub. KeySize and ParentHandle are data, so they are left out and WrapVolume
// copies them.
const FvMember kFvMembers[] = {
    {"FV2.GetVolumeAttributes", offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetVolumeAttributes)},
    {"FV2.SetVolumeAttributes", offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, SetVolumeAttributes)},
    {"FV2.ReadFile", offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile)},
    {"FV2.ReadSection", offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection)},
    {"FV2.WriteFile", offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, WriteFile)},
    {"FV2.GetNextFile", offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetNextFile)},
    {"FV2.GetInfo", offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetInfo)},
    {"FV2.SetInfo", offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, SetInfo)},
};

// Null when no CountingFirmware is alive; the constructor relies on that to refuse a second one.
CountingFirmware::Impl *gImpl;

}  // namespace

// A volume protocol in front of the emulation's: This leads back to it.
struct CountingVolume {
  // Must stay the first member: ReadSection and GetVolumeAttributes cast the protocol pointer they
  // receive straight to CountingVolume.
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Inner;
};

struct CountingFirmware::Impl {
  EFI_BOOT_SERVICES *InnerBoot;
  std::map<std::string, unsigned> *Calls;
  // Keyed by the inner interface, so asking twice for one volume gives the same wrapper. The
  // wrappers live as long as this object.
  std::map<void *, std::unique_ptr<CountingVolume>> Volumes;
  EFI_STATUS_CODE_PROTOCOL *InnerStatusCode = nullptr;
  EFI_STATUS_CODE_PROTOCOL StatusCode{};

  // A name enters the map on its first call, starting from zero, so a service that was not called
  // has no entry.
  static void Count(const std::string &Name) { ++(*gImpl->Calls)[Name]; }
  static EFI_BOOT_SERVICES *Inner() { return gImpl->InnerBoot; }

  // One instantiation per slot, because a function cannot tell which slot it was called through.
  // It declares no parameters: under the Microsoft x64 convention the caller cleans up the
  // arguments, whatever their number.
  template <size_t Index>
  static EFI_STATUS EFIAPI UnsupportedBoot() {
    Count(host::BootServiceName(Index));
    return EFI_UNSUPPORTED;
  }
  template <size_t Index>
  static EFI_STATUS EFIAPI UnsupportedFv() {
    Count(kFvMembers[Index].Name);
    return EFI_UNSUPPORTED;
  }
  template <size_t... I>
  static void FillBoot(EFI_BOOT_SERVICES &Table, std::index_sequence<I...>) {
    const VOID *Stubs[] = {reinterpret_cast<const VOID *>(&UnsupportedBoot<I>)...};
    for (size_t K = 0; K < sizeof...(I); ++K) {
      // The slots have differing function types, so the pointers are copied as bytes. Slot 28, for
      // example, lands at 24 + 28 * 8 = 248 (0xF8), which is Stall.
      std::memcpy(reinterpret_cast<uint8_t *>(&Table) + sizeof(EFI_TABLE_HEADER) + K * sizeof(VOID *), &Stubs[K],
                  sizeof(VOID *));
    }
  }
  template <size_t... I>
  static void FillFv(EFI_FIRMWARE_VOLUME2_PROTOCOL &Protocol, std::index_sequence<I...>) {
    const VOID *Stubs[] = {reinterpret_cast<const VOID *>(&UnsupportedFv<I>)...};
    for (size_t K = 0; K < sizeof...(I); ++K) {
      std::memcpy(reinterpret_cast<uint8_t *>(&Protocol) + kFvMembers[K].Offset, &Stubs[K], sizeof(VOID *));
    }
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    Count("AllocatePool");
    return Inner()->AllocatePool(Type, Size, Buffer);
  }
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    Count("FreePool");
    return Inner()->FreePool(Buffer);
  }
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Search, EFI_GUID *Protocol, VOID *Key,
                                              UINTN *Count_, EFI_HANDLE **Buffer) {
    Count("LocateHandleBuffer");
    return Inner()->LocateHandleBuffer(Search, Protocol, Key, Count_, Buffer);
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
    Count("HandleProtocol");
    const EFI_STATUS Status = Inner()->HandleProtocol(Handle, Protocol, Interface);
    if (Status == EFI_SUCCESS && Interface && *Interface &&
        std::memcmp(Protocol, &host::kFirmwareVolume2ProtocolGuid, sizeof(EFI_GUID)) == 0) {
      *Interface = &WrapVolume(static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(*Interface))->Protocol;
    }
    return Status;
  }
  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
    Count("LocateProtocol");
    const EFI_STATUS Status = Inner()->LocateProtocol(Protocol, Registration, Interface);
    // ReportStatusCode has no This parameter, so the inner channel has to be remembered here for
    // the forwarder to find.
    if (Status == EFI_SUCCESS && Interface && *Interface &&
        std::memcmp(Protocol, &host::kStatusCodeRuntimeProtocolGuid, sizeof(EFI_GUID)) == 0) {
      gImpl->InnerStatusCode = static_cast<EFI_STATUS_CODE_PROTOCOL *>(*Interface);
      gImpl->StatusCode.ReportStatusCode = ReportStatusCode;
      *Interface = &gImpl->StatusCode;
    }
    return Status;
  }
  // Pairs of (GUID, interface) up to a null GUID; the driver installs one.
  static EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE *Handle, ...) {
    Count("InstallMultipleProtocolInterfaces");
    constexpr int kMaxPairs = 4;
    // Zeroed so that unused pairs are null: with one pair installed, Args[2] already ends the list
    // for the inner service.
    VOID *Args[2 * kMaxPairs] = {};
    __builtin_ms_va_list Marker;
    __builtin_ms_va_start(Marker, Handle);
    int Pairs = 0;
    // Runs one step past the limit so that four pairs followed by the null GUID are accepted; only
    // a fifth GUID aborts.
    for (; Pairs <= kMaxPairs; ++Pairs) {
      VOID *Guid = __builtin_va_arg(Marker, VOID *);
      if (Guid == nullptr) break;
      if (Pairs == kMaxPairs) {
        // No exception can cross the image's frames.
        std::fprintf(stderr, "InstallMultipleProtocolInterfaces: more than %d pairs to forward\n", kMaxPairs);
        std::abort();
      }
      Args[2 * Pairs] = Guid;
      Args[2 * Pairs + 1] = __builtin_va_arg(Marker, VOID *);
    }
    __builtin_ms_va_end(Marker);
    // The final nullptr ends the list when all four pairs are in use.
    return Inner()->InstallMultipleProtocolInterfaces(Handle, Args[0], Args[1], Args[2], Args[3], Args[4], Args[5],
                                                      Args[6], Args[7], nullptr);
  }

  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                                       EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                       UINT32 *Auth) {
    Count("FV2.ReadSection");
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Inner = reinterpret_cast<const CountingVolume *>(This)->Inner;
    // The inner protocol is passed as This, since the wrapper's address would mean nothing to it.
    return Inner->ReadSection(Inner, Name, Type, Instance, Buffer, Size, Auth);
  }
  static EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                               EFI_FV_ATTRIBUTES *Attributes) {
    Count("FV2.GetVolumeAttributes");
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Inner = reinterpret_cast<const CountingVolume *>(This)->Inner;
    return Inner->GetVolumeAttributes(Inner, Attributes);
  }
  static EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                            EFI_GUID *Caller, EFI_STATUS_CODE_DATA *Data) {
    Count("StatusCode.ReportStatusCode");
    return gImpl->InnerStatusCode->ReportStatusCode(Type, Value, Instance, Caller, Data);
  }

  static CountingVolume *WrapVolume(EFI_FIRMWARE_VOLUME2_PROTOCOL *Inner) {
    std::unique_ptr<CountingVolume> &Slot = gImpl->Volumes[Inner];
    if (!Slot) {
      Slot = std::make_unique<CountingVolume>();
      // Stubs go in first; filling them later would overwrite the two forwarders below.
      FillFv(Slot->Protocol, std::make_index_sequence<sizeof kFvMembers / sizeof kFvMembers[0]>());
      Slot->Protocol.GetVolumeAttributes = GetVolumeAttributes;
      Slot->Protocol.ReadSection = ReadSection;
      Slot->Protocol.KeySize = Inner->KeySize;
      Slot->Protocol.ParentHandle = Inner->ParentHandle;
      Slot->Inner = Inner;
    }
    return Slot.get();
  }
};

CountingFirmware::CountingFirmware(EFI_SYSTEM_TABLE *Inner) : Impl_(std::make_unique<Impl>()) {
  // A throw here leaves gImpl with the existing owner, as the destructor does not run for an
  // object whose constructor failed.
  if (gImpl != nullptr) throw std::logic_error("one counting firmware at a time");
  gImpl = Impl_.get();
  Impl_->InnerBoot = Inner->BootServices;
  Impl_->Calls = &Calls_;

  Boot_ = *Inner->BootServices;
  Impl::FillBoot(Boot_, std::make_index_sequence<kBootServiceCount>());
  // Reserved lies among the slots FillBoot overwrites, so its original value is put back.
  Boot_.Reserved = Inner->BootServices->Reserved;
  Boot_.AllocatePool = Impl::AllocatePool;
  Boot_.FreePool = Impl::FreePool;
  Boot_.HandleProtocol = Impl::HandleProtocol;
  Boot_.LocateHandleBuffer = Impl::LocateHandleBuffer;
  Boot_.LocateProtocol = Impl::LocateProtocol;
  Boot_.InstallMultipleProtocolInterfaces = Impl::InstallMultiple;
  // A UEFI table header carries a CRC32 over the table, so this follows the last change to it.
  host::SealTableHeader(Boot_.Hdr);

  System_ = *Inner;
  // The other pointers in the copy still lead to the inner system table's own objects.
  System_.BootServices = &Boot_;
  host::SealTableHeader(System_.Hdr);
}

// Lets another instance be built. The tables must not be called after this, as their functions
// dereference gImpl.
CountingFirmware::~CountingFirmware() { gImpl = nullptr; }

// Includes the calls answered with EFI_UNSUPPORTED, which the stubs count as well.
unsigned CountingFirmware::TotalCalls() const {
  unsigned Total = 0;
  for (const auto &[Name, Count] : Calls_) Total += Count;
  return Total;
}

}  // namespace orv::bench
