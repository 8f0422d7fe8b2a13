// The parent's half of each firmware call: the frame from the driver's
// process read as the service's arguments, every pointer among them checked
// against the region before the firmware reads or writes through it.
#include <cstring>
#include <string>

#include "Host/ByteText.h"
#include "Host/EmulatedFirmware.h"
#include "Host/KnownGuids.h"
#include "SupportLib/TraceRecord.h"

namespace orv::host {
namespace {

// Converts only and checks nothing, so a word must pass its region test before the result is read
// or written through.
template <typename T>
T *Ptr(uint64_t Word) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(Word));
}

}  // namespace

// The common way out for a bad frame: the reason goes to Fault, and a trace entry with
// EFI_INVALID_PARAMETER goes to Record, whose result is the answer. It takes Mutex_ itself, and
// std::mutex is not recursive, so the caller must not hold it.
EFI_STATUS Firmware::Refuse(TraceService Service, const std::string &What) {
  std::lock_guard<std::mutex> G(Mutex_);
  Fault(What);
  TraceCall C;
  C.Service = Service;
  C.Status = EFI_INVALID_PARAMETER;
  return Record(std::move(C));
}

// Each case tests the pointers first and then calls the service with typed arguments. The word
// indices must match the order in which the thunk of that service sent them. The second parameter
// is not used.
EFI_STATUS Firmware::Serve(const ChildFrame &F, size_t) {
  // Words the driver's process did not send are zero (the frame is cleared
  // before each receive), so a short frame reads as null arguments.
  const uint64_t *W = F.Words;
  const Region &R = *Region_;
  // Null passes: each service answers a null argument as UEFI says.
  auto Reads = [&](uint64_t P, size_t N) { return P == 0 || R.Readable(Ptr<void>(P), N); };
  // For addresses the service stores a result through; Reads is for its inputs.
  auto Writes = [&](uint64_t P, size_t N) { return P == 0 || R.Writable(Ptr<void>(P), N); };
  // Names the service, the argument and the address, as in "Buffer at 0x1000 is not memory the
  // driver may write". Write has to agree with the test that failed, or the text gives the wrong
  // reason.
  auto Outside = [&](TraceService S, const char *Argument, uint64_t P, bool Write) {
    return Refuse(S, std::string(TraceServiceName(S)) + ": " + Argument + " at " + Hex(P) +
                         " is not memory the driver may " + (Write ? "write" : "read"));
  };
  switch (F.Service) {
    case ChildService::AllocatePool:
      // Only the 8-byte slot for the result is tested; the requested size goes on to the service
      // as it came.
      if (!Writes(W[2], sizeof(VOID *))) return Outside(TraceService::AllocatePool, "Buffer", W[2], true);
      return AllocatePool(static_cast<EFI_MEMORY_TYPE>(static_cast<uint32_t>(W[0])), W[1], Ptr<VOID *>(W[2]));
    case ChildService::FreePool:
      return FreePool(Ptr<VOID>(W[0]));
    case ChildService::HandleProtocol:
      if (!Reads(W[1], sizeof(EFI_GUID))) return Outside(TraceService::HandleProtocol, "Protocol", W[1], false);
      if (!Writes(W[2], sizeof(VOID *))) return Outside(TraceService::HandleProtocol, "Interface", W[2], true);
      // The handle is not tested as memory, because a UEFI handle is an opaque value.
      return HandleProtocol(Ptr<void>(W[0]), Ptr<EFI_GUID>(W[1]), Ptr<VOID *>(W[2]));
    case ChildService::LocateProtocol:
      if (!Reads(W[0], sizeof(EFI_GUID))) return Outside(TraceService::LocateProtocol, "Protocol", W[0], false);
      if (!Writes(W[2], sizeof(VOID *))) return Outside(TraceService::LocateProtocol, "Interface", W[2], true);
      return LocateProtocol(Ptr<EFI_GUID>(W[0]), Ptr<VOID>(W[1]), Ptr<VOID *>(W[2]));
    case ChildService::LocateHandleBuffer:
      if (!Reads(W[1], sizeof(EFI_GUID))) return Outside(TraceService::LocateHandleBuffer, "Protocol", W[1], false);
      if (!Writes(W[3], sizeof(UINTN))) return Outside(TraceService::LocateHandleBuffer, "NoHandles", W[3], true);
      if (!Writes(W[4], sizeof(VOID *))) return Outside(TraceService::LocateHandleBuffer, "Buffer", W[4], true);
      return LocateHandleBuffer(static_cast<EFI_LOCATE_SEARCH_TYPE>(static_cast<uint32_t>(W[0])), Ptr<EFI_GUID>(W[1]),
                                Ptr<VOID>(W[2]), Ptr<UINTN>(W[3]), Ptr<EFI_HANDLE *>(W[4]));
    case ChildService::InstallMultiple:
      return ServeInstall(F, 0);
    case ChildService::ReportStatusCode: {
      if (!Reads(W[3], sizeof(EFI_GUID))) return Outside(TraceService::ReportStatusCode, "CallerId", W[3], false);
      // This covers only the fixed part of the data, which must be readable before the sizes in it
      // can be looked at. The wider test below depends on that order.
      if (!Reads(W[4], sizeof(EFI_STATUS_CODE_DATA))) return Outside(TraceService::ReportStatusCode, "Data", W[4], false);
      auto *Data = Ptr<EFI_STATUS_CODE_DATA>(W[4]);
      // A record whose sizes promise a string record is read whole.
      if (Data != nullptr && TraceRecordHeaderFaults(Data) == 0 && !R.Readable(Data, TRACE_RECORD_SIZE))
        return Outside(TraceService::ReportStatusCode, "the string record", W[4], false);
      return ReportStatusCode(static_cast<EFI_STATUS_CODE_TYPE>(W[0]), static_cast<EFI_STATUS_CODE_VALUE>(W[1]),
                              static_cast<UINT32>(W[2]), Ptr<EFI_GUID>(W[3]), Data);
    }
    case ChildService::ReadSection: {
      // This is looked up and not range-checked: an address that belongs to no volume's protocol
      // gives no index and the call is refused. The service gets the index and never the pointer.
      std::optional<size_t> Volume = VolumeOfProtocol(Ptr<EFI_FIRMWARE_VOLUME2_PROTOCOL>(W[0]));
      if (!Volume) return Refuse(TraceService::ReadSection, "ReadSection: This at " + Hex(W[0]) + " is no volume's protocol");
      if (!Reads(W[1], sizeof(EFI_GUID))) return Outside(TraceService::ReadSection, "NameGuid", W[1], false);
      if (!Writes(W[4], sizeof(VOID *))) return Outside(TraceService::ReadSection, "Buffer", W[4], true);
      if (!Writes(W[5], sizeof(UINTN))) return Outside(TraceService::ReadSection, "BufferSize", W[5], true);
      if (!Writes(W[6], sizeof(UINT32))) return Outside(TraceService::ReadSection, "AuthenticationStatus", W[6], true);
      // A buffer of the driver's own must be writable for all it says it holds.
      if (W[4] != 0 && W[5] != 0 && *Ptr<VOID *>(W[4]) != nullptr &&
          !R.Writable(*Ptr<VOID *>(W[4]), *Ptr<UINTN>(W[5])))
        return Outside(TraceService::ReadSection, "*Buffer", reinterpret_cast<uintptr_t>(*Ptr<VOID *>(W[4])), true);
      return ReadSection(*Volume, Ptr<EFI_GUID>(W[1]), static_cast<EFI_SECTION_TYPE>(W[2]), W[3], Ptr<VOID *>(W[4]),
                         Ptr<UINTN>(W[5]), Ptr<UINT32>(W[6]));
    }
    case ChildService::GetVolumeAttributes: {
      std::optional<size_t> Volume = VolumeOfProtocol(Ptr<EFI_FIRMWARE_VOLUME2_PROTOCOL>(W[0]));
      if (!Volume)
        return Refuse(TraceService::GetVolumeAttributes,
                      "GetVolumeAttributes: This at " + Hex(W[0]) + " is no volume's protocol");
      // A null address passes this test and is left to the service to answer.
      if (!Writes(W[1], sizeof(EFI_FV_ATTRIBUTES))) return Outside(TraceService::GetVolumeAttributes, "FvAttributes", W[1], true);
      return GetVolumeAttributes(*Volume, Ptr<EFI_FV_ATTRIBUTES>(W[1]));
    }
    case ChildService::Unsupported:
      // The index comes from the other process and can be any 64-bit number. Larger ones become
      // 1024, which is beyond the name table, so BootServiceName gives "boot service 1024".
      return Unsupported(static_cast<size_t>(W[0] < 1024 ? W[0] : 1024));
  }
  // Reached when the service number matches no case, which is possible because the enum value was
  // received and not set here.
  return Refuse(TraceService::Unsupported, "a call of unknown service " + std::to_string(static_cast<uint32_t>(F.Service)));
}

// Checks the whole list before anything is installed, so a refused frame leaves no pair installed.
EFI_STATUS Firmware::ServeInstall(const ChildFrame &F, size_t) {
  const uint64_t *W = F.Words;
  constexpr TraceService S = TraceService::InstallMultipleProtocolInterfaces;
  // Null is refused here, unlike in Serve. The slot must be writable because a new handle may be
  // stored in it.
  if (W[0] == 0 || !Region_->Writable(Ptr<void>(W[0]), sizeof(EFI_HANDLE)))
    return Refuse(S, "InstallMultipleProtocolInterfaces: Handle at " + Hex(W[0]) + " is not memory the driver may write");
  // The count is compared while still 64 bits wide and capped at one above the limit. At that cap
  // the last pair uses the final two words of the frame, so the loop cannot run past Words
  // whatever count arrives.
  const size_t Pairs = W[2] <= kMaxInstallPairs + 1 ? static_cast<size_t>(W[2]) : kMaxInstallPairs + 1;
  // A missing terminator has two causes, told apart by the count. At or below the limit, the
  // reader ran out of stack; one above it, the list is too long, which is the case
  // InstallMultipleThunk reports.
  if (W[1] == 0 && Pairs <= kMaxInstallPairs)
    return Refuse(S, "InstallMultipleProtocolInterfaces: no NULL ends the list before the top of the driver's stack");
  if (W[1] == 0)
    return Refuse(S, "InstallMultipleProtocolInterfaces: no NULL ends the list within " +
                         std::to_string(kMaxInstallPairs) + " pairs");
  std::vector<std::pair<EFI_GUID *, void *>> List;
  for (size_t I = 0; I < Pairs; ++I) {
    const uint64_t Guid = W[3 + 2 * I];
    // Region_ is asked directly, without the pass for null that Serve gives.
    if (!Region_->Readable(Ptr<void>(Guid), sizeof(EFI_GUID)))
      return Refuse(S, "InstallMultipleProtocolInterfaces: GUID " + std::to_string(I + 1) + " at " + Hex(Guid) +
                           " is not memory the driver may read");
    List.emplace_back(Ptr<EFI_GUID>(Guid), Ptr<void>(W[4 + 2 * I]));
  }
  return InstallMultiple(Ptr<EFI_HANDLE>(W[0]), List);
}

}  // namespace orv::host
