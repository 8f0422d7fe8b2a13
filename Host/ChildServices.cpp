/*
 * Turns each firmware service the driver calls into one frame of 64-bit words, sends it with
 * ChildCall and hands back the answer. Send builds the frames of fixed length, while
 * InstallMultipleProtocolInterfaces and Carry fill theirs by hand because their word counts vary.
 * The driver's pointers cross as plain addresses and are not read through here. UseChildServices
 * must run before the first service call, since it sets the argument limit and makes the one
 * shared instance live.
 */
#include "Host/ChildServices.h"

#include <cstdint>

#include "Host/Channel.h"
#include "Host/ServiceStubs.h"

namespace orv::host {
namespace {

// A fixed-length call: Frame's words, in the order its declaration
// (Host/Channel.h) names them.
template <typename Frame, typename... Args>
EFI_STATUS Send(Args... Values) {
  // AllocatePool passes three values, so its frame must name three words or the build stops. Only
  // the count is checked: the order must be kept by hand.
  static_assert(sizeof...(Args) == Frame::kWords, "one value per word the frame names");
  ChildFrame F;
  F.Kind = FrameKind::Call;
  F.Service = Frame::kService;
  // The comma fold below runs left to right, so AllocatePool's Type, Size and Buffer land in words
  // 0, 1 and 2.
  size_t N = 0;
  ((F.Words[N++] = (uint64_t)(Values)), ...);
  return static_cast<EFI_STATUS>(ChildCall(F, N));
}

class ChildServices final : public ServiceStubs {
 public:
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) override {
    return Send<frame::AllocatePool>(static_cast<uint32_t>(Type), Size, Buffer);
  }
  EFI_STATUS FreePool(VOID *Buffer) override { return Send<frame::FreePool>(Buffer); }
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) override {
    return Send<frame::HandleProtocol>(Handle, Protocol, Interface);
  }
  EFI_STATUS LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) override {
    return Send<frame::LocateProtocol>(Protocol, Registration, Interface);
  }
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Search, EFI_GUID *Protocol, VOID *Key, UINTN *Count,
                                EFI_HANDLE **Buffer) override {
    return Send<frame::LocateHandleBuffer>(static_cast<uint32_t>(Search), Protocol, Key, Count, Buffer);
  }
  // The pairs as the trampoline read them from the driver's stack; the
  // parent checks each GUID's address.
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, const InstallPairs &Pairs,
                                               bool Terminated) override {
    ChildFrame F;
    F.Kind = FrameKind::Call;
    using W = frame::InstallMultiple;
    F.Service = W::kService;
    F.Words[W::Handle] = reinterpret_cast<uint64_t>(Handle);
    F.Words[W::Terminated] = Terminated;
    F.Words[W::PairCount] = Pairs.size();
    for (size_t I = 0; I < Pairs.size(); ++I) {
      // Pair 0 fills the words at Pairs and Pairs + 1, pair 1 the next two.
      F.Words[W::Pairs + 2 * I] = reinterpret_cast<uint64_t>(Pairs[I].first);
      F.Words[W::Pairs + 2 * I + 1] = reinterpret_cast<uint64_t>(Pairs[I].second);
    }
    return static_cast<EFI_STATUS>(ChildCall(F, W::Pairs + 2 * Pairs.size()));
  }
  EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              EFI_GUID *Caller, EFI_STATUS_CODE_DATA *Data) override {
    return Send<frame::ReportStatusCode>(Type, Value, Instance, Caller, Data);
  }
  // This names the volume.
  EFI_STATUS ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name, EFI_SECTION_TYPE Type,
                         UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *Auth) override {
    return Send<frame::ReadSection>(This, Name, Type, Instance, Buffer, Size, Auth);
  }
  EFI_STATUS GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes) override {
    return Send<frame::GetVolumeAttributes>(This, Attributes);
  }

  // The PCD protocols' members cross whole: the database is the parent's.
  bool Carry(ServiceTable Table, size_t Member, const uint64_t *Words, size_t Count, uint64_t &Answer) override {
    ChildFrame F;
    F.Kind = FrameKind::Call;
    using W = frame::Pcd;
    F.Service = W::kService;
    F.Words[W::Table] = static_cast<uint64_t>(Table);
    F.Words[W::Member] = Member;
    // Arguments that would run past the frame's kFrameWords words are cut off here.
    const size_t Sent = W::Arguments + Count < kFrameWords ? W::Arguments + Count : kFrameWords;
    for (size_t I = W::Arguments; I < Sent; ++I) F.Words[I] = Words[I - W::Arguments];
    Answer = ChildCall(F, Sent);
    // True says that the call was carried, not that it succeeded. The parent's raw 64-bit word is
    // in Answer, as a PCD member may return a value and not a status.
    return true;
  }

  // Any member not offered crosses, so the trace names it.
  EFI_STATUS Unsupported(ServiceTable Table, size_t Member) override {
    // The frame takes the member first and the table second, the reverse of this method's
    // parameters.
    return Send<frame::Unsupported>(Member, static_cast<uint64_t>(Table));
  }
};

ChildServices gChildServices;

}  // namespace

ORV_NO_VPTR_CHECK void UseChildServices(const void *StackTop) {
  // The limit is set first, so no trampoline can reach these services without it.
  gChildServices.SetArgumentsEnd(StackTop);
  gChildServices.MakeLive();
}

}  // namespace orv::host
