// The parent's half of each firmware call: the frame from the driver's
// process read as the service's arguments. Every structure an argument
// points to is copied in through the RegionAccess once, checked as that
// copy, and the service runs on the copies; what it hands back is written
// out only to addresses checked writable. No pointer into the region is
// dereferenced here.
#include <optional>
#include <string>

#include "Base/ByteText.h"
#include "Host/Firmware.h"
#include "Host/KnownGuids.h"
#include "SupportLib/TraceRecord.h"

namespace orv::host {

using base::Hex;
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

EFI_STATUS Firmware::Serve(const ChildFrame &F, size_t) {
  // Words the driver's process did not send are zero (the frame is cleared
  // before each receive), so a short frame reads as null arguments. The
  // frame itself is already the firmware's copy.
  const uint64_t *W = F.Words;
  const RegionAccess &R = Access_;
  // Null passes: each service answers a null argument as UEFI says.
  auto Writes = [&](uint64_t P, size_t N) { return P == 0 || R.Writable(P, N); };
  auto Outside = [&](TraceService S, const char *Argument, uint64_t P, bool Write) {
    return Refuse(S, std::string(TraceServiceName(S)) + ": " + Argument + " at " + Hex(P) +
                         " is not memory the driver may " + (Write ? "write" : "read"));
  };
  // A GUID argument, copied in: Copy holds it, Out points at Copy (or is
  // null for a null argument). False when the driver may not read it.
  auto GuidIn = [&](uint64_t P, EFI_GUID &Copy, EFI_GUID *&Out) {
    Out = nullptr;
    if (P == 0) return true;
    if (!R.CopyIn(P, &Copy, sizeof Copy)) return false;
    Out = &Copy;
    return true;
  };
  // An out argument: written back when the driver gave an address (checked
  // writable before the service ran) and the call was not refused.
  auto Put = [&](EFI_STATUS Status, uint64_t P, const auto &Value) {
    if (P != 0 && Status != EFI_INVALID_PARAMETER) R.Write(P, Value);
    return Status;
  };
  EFI_GUID Guid;
  EFI_GUID *GuidCopy = nullptr;
  switch (F.Service) {
    case ChildService::AllocatePool: {
      using A = frame::AllocatePool;
      if (!Writes(W[A::Buffer], sizeof(VOID *)))
        return Outside(TraceService::AllocatePool, "Buffer", W[A::Buffer], true);
      VOID *Block = nullptr;
      const EFI_STATUS Status =
          AllocatePool(static_cast<uint32_t>(W[A::Type]), W[A::Size], W[A::Buffer] ? &Block : nullptr);
      return Status == EFI_SUCCESS ? Put(Status, W[A::Buffer], Block) : Status;
    }
    case ChildService::FreePool:
      return FreePool(Ptr<VOID>(W[frame::FreePool::Buffer]));
    case ChildService::HandleProtocol: {
      using A = frame::HandleProtocol;
      if (!GuidIn(W[A::Protocol], Guid, GuidCopy))
        return Outside(TraceService::HandleProtocol, "Protocol", W[A::Protocol], false);
      if (!Writes(W[A::Interface], sizeof(VOID *)))
        return Outside(TraceService::HandleProtocol, "Interface", W[A::Interface], true);
      VOID *Interface = nullptr;
      return Put(HandleProtocol(Ptr<void>(W[A::Handle]), GuidCopy, W[A::Interface] ? &Interface : nullptr),
                 W[A::Interface], Interface);
    }
    case ChildService::LocateProtocol: {
      using A = frame::LocateProtocol;
      if (!GuidIn(W[A::Protocol], Guid, GuidCopy))
        return Outside(TraceService::LocateProtocol, "Protocol", W[A::Protocol], false);
      if (!Writes(W[A::Interface], sizeof(VOID *)))
        return Outside(TraceService::LocateProtocol, "Interface", W[A::Interface], true);
      VOID *Interface = nullptr;
      return Put(LocateProtocol(GuidCopy, Ptr<VOID>(W[A::Registration]), W[A::Interface] ? &Interface : nullptr),
                 W[A::Interface], Interface);
    }
    case ChildService::LocateHandleBuffer: {
      using A = frame::LocateHandleBuffer;
      if (!GuidIn(W[A::Protocol], Guid, GuidCopy))
        return Outside(TraceService::LocateHandleBuffer, "Protocol", W[A::Protocol], false);
      if (!Writes(W[A::NoHandles], sizeof(UINTN)))
        return Outside(TraceService::LocateHandleBuffer, "NoHandles", W[A::NoHandles], true);
      if (!Writes(W[A::Buffer], sizeof(VOID *)))
        return Outside(TraceService::LocateHandleBuffer, "Buffer", W[A::Buffer], true);
      UINTN Count = 0;
      EFI_HANDLE *Handles = nullptr;
      const EFI_STATUS Status =
          LocateHandleBuffer(static_cast<uint32_t>(W[A::Search]), GuidCopy, Ptr<VOID>(W[A::Key]),
                             W[A::NoHandles] ? &Count : nullptr, W[A::Buffer] ? &Handles : nullptr);
      if (W[A::NoHandles] == 0 || W[A::Buffer] == 0) return Status;
      Put(Status, W[A::NoHandles], Count);
      return Put(Status, W[A::Buffer], Handles);
    }
    case ChildService::InstallMultiple:
      return ServeInstall(F);
    case ChildService::ReportStatusCode:
      return ServeStatusCode(F);
    case ChildService::ReadSection:
      return ServeReadSection(F);
    case ChildService::GetVolumeAttributes: {
      using A = frame::GetVolumeAttributes;
      std::optional<size_t> Volume = VolumeOfProtocol(Ptr<EFI_FIRMWARE_VOLUME2_PROTOCOL>(W[A::This]));
      if (!Volume)
        return Refuse(TraceService::GetVolumeAttributes,
                      "GetVolumeAttributes: This at " + Hex(W[A::This]) + " is no volume's protocol");
      if (!Writes(W[A::Attributes], sizeof(EFI_FV_ATTRIBUTES)))
        return Outside(TraceService::GetVolumeAttributes, "FvAttributes", W[A::Attributes], true);
      EFI_FV_ATTRIBUTES Attributes = 0;
      return Put(GetVolumeAttributes(*Volume, W[A::Attributes] ? &Attributes : nullptr), W[A::Attributes], Attributes);
    }
    case ChildService::DebugPort:
      return ServeDebugPort(F);
    case ChildService::Pcd:
      return ServePcd(F);
    case ChildService::Unsupported: {
      using A = frame::Unsupported;
      if (W[A::Table] >= kServiceTables)
        return Refuse(TraceService::Unsupported, "a call of a member of unknown table " + std::to_string(W[A::Table]));
      return Unsupported(static_cast<ServiceTable>(W[A::Table]),
                         static_cast<size_t>(W[A::Member] < 1024 ? W[A::Member] : 1024));
    }
  }
  return Refuse(TraceService::Unsupported, "a call of unknown service " + std::to_string(static_cast<uint32_t>(F.Service)));
}

EFI_STATUS Firmware::ServeStatusCode(const ChildFrame &F) {
  const uint64_t *W = F.Words;
  using A = frame::ReportStatusCode;
  constexpr TraceService S = TraceService::ReportStatusCode;
  auto Unreadable = [&](const char *Argument, uint64_t P) {
    return Refuse(S, std::string("ReportStatusCode: ") + Argument + " at " + Hex(P) +
                         " is not memory the driver may read");
  };
  EFI_GUID Caller;
  if (W[A::CallerId] != 0 && !Access_.CopyIn(W[A::CallerId], &Caller, sizeof Caller))
    return Unreadable("CallerId", W[A::CallerId]);
  // The record is copied once: a whole string record's room when the driver
  // may read that much, else its header; everything after reads the copy.
  std::optional<StatusCodeData> Data;
  if (W[A::Data] != 0) {
    Data.emplace();
    Data->Address = W[A::Data];
    Data->Size = Access_.Readable(W[A::Data], TRACE_RECORD_SIZE) ? TRACE_RECORD_SIZE : sizeof(EFI_STATUS_CODE_DATA);
    if (!Access_.CopyIn(W[A::Data], Data->Bytes, Data->Size)) return Unreadable("Data", W[A::Data]);
    // A record whose sizes promise a string record is read whole.
    if (Data->Size < TRACE_RECORD_SIZE && TraceRecordHeaderFaults(&Data->Header()) == 0)
      return Unreadable("the string record", W[A::Data]);
    // Any other record near the end of what the driver may read: the bytes
    // its header counts, when it may read them (past the header, copied once).
    const size_t Whole = size_t{Data->Header().HeaderSize} + Data->Header().Size;
    if (Data->Size < Whole && Whole <= TRACE_RECORD_SIZE && Access_.Readable(W[A::Data], Whole)) {
      if (!Access_.CopyIn(W[A::Data] + Data->Size, Data->Bytes + Data->Size, Whole - Data->Size))
        return Unreadable("Data", W[A::Data]);
      Data->Size = Whole;
    }
  }
  return ReportStatusCode(static_cast<EFI_STATUS_CODE_TYPE>(W[A::Type]),
                          static_cast<EFI_STATUS_CODE_VALUE>(W[A::Value]), static_cast<UINT32>(W[A::Instance]),
                          W[A::CallerId] ? &Caller : nullptr, Data ? &*Data : nullptr);
}

EFI_STATUS Firmware::ServeDebugPort(const ChildFrame &F) {
  const uint64_t *W = F.Words;
  using A = frame::DebugPort;
  if (W[A::Address] == 0) return DebugPortWrite(std::string(1, static_cast<char>(W[A::Byte])));
  // One string instruction's bytes, up to a record's length.
  std::string Bytes(W[A::Count] < TRACE_RECORD_SIZE ? W[A::Count] : TRACE_RECORD_SIZE, '\0');
  if (!Access_.CopyIn(W[A::Address], Bytes.data(), Bytes.size())) {
    std::lock_guard<std::mutex> G(Mutex_);
    Fault("debug port: rep outsb from " + Hex(W[A::Address]) + " reads memory the driver may not read");
    return EFI_SUCCESS;
  }
  return DebugPortWrite(Bytes);
}

EFI_STATUS Firmware::ServeReadSection(const ChildFrame &F) {
  const uint64_t *W = F.Words;
  using A = frame::ReadSection;
  constexpr TraceService S = TraceService::ReadSection;
  auto Outside = [&](const char *Argument, uint64_t P, bool Write) {
    return Refuse(S, std::string("ReadSection: ") + Argument + " at " + Hex(P) + " is not memory the driver may " +
                         (Write ? "write" : "read"));
  };
  std::optional<size_t> Volume = VolumeOfProtocol(Ptr<EFI_FIRMWARE_VOLUME2_PROTOCOL>(W[A::This]));
  if (!Volume) return Refuse(S, "ReadSection: This at " + Hex(W[A::This]) + " is no volume's protocol");
  EFI_GUID Name;
  if (W[A::Name] != 0 && !Access_.CopyIn(W[A::Name], &Name, sizeof Name)) return Outside("NameGuid", W[A::Name], false);
  // *Buffer and *BufferSize are read once each, here; the buffer they name
  // is checked from these copies, and only these copies are used.
  uint64_t Buffer = 0, Size = 0;
  if (W[A::Buffer] != 0 &&
      !(Access_.Writable(W[A::Buffer], sizeof Buffer) && Access_.CopyIn(W[A::Buffer], &Buffer, sizeof Buffer)))
    return Outside("Buffer", W[A::Buffer], true);
  if (W[A::Size] != 0 && !(Access_.Writable(W[A::Size], sizeof Size) && Access_.CopyIn(W[A::Size], &Size, sizeof Size)))
    return Outside("BufferSize", W[A::Size], true);
  if (W[A::AuthenticationStatus] != 0 && !Access_.Writable(W[A::AuthenticationStatus], sizeof(UINT32)))
    return Outside("AuthenticationStatus", W[A::AuthenticationStatus], true);
  // A buffer of the driver's own must be writable for all it says it holds.
  if (W[A::Buffer] != 0 && W[A::Size] != 0 && Buffer != 0 && !Access_.Writable(Buffer, Size))
    return Outside("*Buffer", Buffer, true);
  VOID *Into = Ptr<VOID>(Buffer);
  UINTN Room = Size;
  UINT32 Authentication = 0;
  const EFI_STATUS Status =
      ReadSection(*Volume, W[A::Name] ? &Name : nullptr, static_cast<EFI_SECTION_TYPE>(W[A::Type]), W[A::Instance],
                  W[A::Buffer] ? &Into : nullptr, W[A::Size] ? &Room : nullptr,
                  W[A::AuthenticationStatus] ? &Authentication : nullptr);
  // What the call hands back: the buffer it allocated, the size, the status.
  if (Status != EFI_SUCCESS && Status != EFI_WARN_BUFFER_TOO_SMALL) return Status;
  if (reinterpret_cast<uint64_t>(Into) != Buffer) Access_.Write(W[A::Buffer], reinterpret_cast<uint64_t>(Into));
  Access_.Write(W[A::Size], static_cast<uint64_t>(Room));
  Access_.Write(W[A::AuthenticationStatus], Authentication);
  return Status;
}

EFI_STATUS Firmware::ServeInstall(const ChildFrame &F) {
  const uint64_t *W = F.Words;
  using A = frame::InstallMultiple;
  constexpr TraceService S = TraceService::InstallMultipleProtocolInterfaces;
  // *Handle is read once: the handle installed on, or null for a new one.
  uint64_t Handle = 0;
  if (W[A::Handle] == 0 || !Access_.Writable(W[A::Handle], sizeof Handle) ||
      !Access_.CopyIn(W[A::Handle], &Handle, sizeof Handle))
    return Refuse(
        S, "InstallMultipleProtocolInterfaces: Handle at " + Hex(W[A::Handle]) + " is not memory the driver may write");
  const size_t Pairs =
      W[A::PairCount] <= kMaxInstallPairs + 1 ? static_cast<size_t>(W[A::PairCount]) : kMaxInstallPairs + 1;
  if (W[A::Terminated] == 0 && Pairs <= kMaxInstallPairs)
    return Refuse(S, "InstallMultipleProtocolInterfaces: no NULL ends the list before the top of the driver's stack");
  if (W[A::Terminated] == 0)
    return Refuse(S, "InstallMultipleProtocolInterfaces: no NULL ends the list within " +
                         std::to_string(kMaxInstallPairs) + " pairs");
  // Each GUID copied once; the database compares and keeps the copies.
  std::vector<std::pair<EFI_GUID, void *>> List;
  for (size_t I = 0; I < Pairs; ++I) {
    const uint64_t At = W[A::Pairs + 2 * I];
    EFI_GUID Guid;
    if (!Access_.CopyIn(At, &Guid, sizeof Guid))
      return Refuse(S, "InstallMultipleProtocolInterfaces: GUID " + std::to_string(I + 1) + " at " + Hex(At) +
                           " is not memory the driver may read");
    List.emplace_back(Guid, Ptr<void>(W[A::Pairs + 2 * I + 1]));
  }
  EFI_HANDLE Installed = Ptr<void>(Handle);
  const EFI_STATUS Status = InstallMultiple(&Installed, List);
  if (Status == EFI_SUCCESS && reinterpret_cast<uint64_t>(Installed) != Handle)
    Access_.Write(W[A::Handle], reinterpret_cast<uint64_t>(Installed));
  return Status;
}

}  // namespace orv::host
