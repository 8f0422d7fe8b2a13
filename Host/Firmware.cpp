/*
 * Emulates the boot services and firmware volumes for a driver in the same process: table members
 * point at thunks, which reach the one live Firmware through gLive or, for volume services,
 * through the record that holds the protocol instance. The constructor builds tables and handles,
 * setup calls follow, and BeginRun starts the part counted as the driver's. A service locks
 * Mutex_, works on the shared Pool_, Handles_ and InstallOrder_, often in a helper that expects
 * the lock, and passes a TraceCall to Record. The snapshot getters copy that state out under
 * SnapshotLock.
 */
#include "Host/Firmware.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "Host/ByteText.h"
#include "Host/FirmwareTables.h"
#include "Host/Guid.h"
#include "Host/KnownGuids.h"
#include "Host/ProtocolArguments.h"

namespace orv::host {
namespace {

// Boot services carry no context argument: the trampolines reach the one
// live firmware through this pointer.
std::atomic<Firmware *> gLive{nullptr};

constexpr size_t kStringRecordSize = 2048;
// The text follows the 40-byte string record, header included, so a record of 2048 bytes leaves
// 2008 for the text and its terminator.
constexpr size_t kStringTextOffset = sizeof(EFI_STATUS_CODE_STRING_DATA);
// Marks the handle of the loaded image (the emulation's own protocol).
constexpr EFI_GUID kHostImageGuid = {0x6f0e7e49, 0x1c9b, 0x4b7e, {0x9a, 0x57, 0x3d, 0x1e, 0x52, 0x0c, 0x84, 0x11}};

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
// Walks the arguments with the Microsoft-convention va_list, as EFIAPI functions use that
// convention whatever the host's own is. A list without its terminator is refused before Live() is
// called, so it leaves no trace entry.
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
// Fails the build when a name is missing or extra, which would shift the names in the trace
// against the slots.
static_assert(sizeof(EFI_BOOT_SERVICES) == sizeof(EFI_TABLE_HEADER) + kBootServiceCount * sizeof(void *),
              "one name per boot-services member");
// Slot 17 holds a data pointer and not a function, so it gets no stub.
constexpr size_t kReservedMember = 17;

// One stub per member, so the trace can say which was called. In the UEFI
// convention a callee that ignores its arguments and returns in RAX serves
// every signature.
template <size_t Member>
EFI_STATUS EFIAPI UnsupportedMemberThunk() {
  return Live().Unsupported(Member);
}

// Makes one stub per index and writes it to the slot of the same number: member 5, AllocatePool,
// lies 5 * 8 = 40 bytes past the header. The stubs are copied as bytes because the members have
// differing function types.
template <size_t... Members>
void SetUnsupportedMembers(EFI_BOOT_SERVICES &T, std::index_sequence<Members...>) {
  using Stub = EFI_STATUS(EFIAPI *)();
  const Stub Stubs[] = {&UnsupportedMemberThunk<Members>...};
  auto *Slots = reinterpret_cast<uint8_t *>(&T) + sizeof(EFI_TABLE_HEADER);
  for (size_t I = 0; I < sizeof...(Members); ++I)
    if (I != kReservedMember) std::memcpy(Slots + I * sizeof(void *), &Stubs[I], sizeof(void *));
}

}  // namespace

// Firmware-volume services receive This: the instance sits first in a record
// that names its volume.
struct FvThunks {
  // Valid only where the instance is the first member of T, so that both have the same address.
  template <typename T>
  static const T &Self(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
    return *reinterpret_cast<const T *>(This);
  }
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                                       EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                       UINT32 *Auth);
  static EFI_STATUS EFIAPI GetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes);
};

Firmware::Firmware(const VolumeSet &Volumes) : Volumes_(Volumes) {
  Firmware *Expected = nullptr;
  // The claim on gLive comes before any other work. When this throws, the destructor does not run,
  // so the firmware that is already live keeps its place.
  if (!gLive.compare_exchange_strong(Expected, this)) throw std::logic_error("one emulated firmware at a time");
  InitBootServices(Boot_);
  // Fills the function slots with stubs first; the services offered are then set over theirs. In
  // the other order the stubs would replace them.
  SetUnsupportedMembers(Boot_, std::make_index_sequence<kBootServiceCount>());
  Boot_.AllocatePool = AllocatePoolThunk;
  Boot_.FreePool = FreePoolThunk;
  Boot_.HandleProtocol = HandleProtocolThunk;
  Boot_.LocateProtocol = LocateProtocolThunk;
  Boot_.LocateHandleBuffer = LocateHandleBufferThunk;
  Boot_.InstallMultipleProtocolInterfaces = InstallMultipleThunk;
  // Sealed after the last member is set: a UEFI table header carries a CRC over the whole table,
  // which a later change would make stale.
  SealTableHeader(Boot_.Hdr);
  InitRuntimeServices(Runtime_);
  SealTableHeader(Runtime_.Hdr);
  InitSystemTable(System_, &Boot_, &Runtime_);
  SealTableHeader(System_.Hdr);
  StatusCode_.ReportStatusCode = ReportStatusCodeThunk;

  for (const Volume &V : Volumes.Volumes()) {
    // Allocated singly because the driver is given the instance's address, which must stay the
    // same while VolumeProtocols_ grows.
    auto P = std::make_unique<VolumeProtocol>();
    InitFirmwareVolume2(P->Protocol);
    P->Protocol.ReadSection = FvThunks::ReadSection;
    P->Protocol.GetVolumeAttributes = FvThunks::GetAttributes;
    P->Owner = this;
    P->Index = V.Index;
    // The Handle object's own address serves as the EFI_HANDLE, hence the separate allocation. The
    // volumes' handles must come first, since VolumeOfHandle takes the position as the volume's
    // index.
    Handles_.push_back(std::make_unique<Handle>());
    InstallLocked(Handles_.back().get(), kFirmwareVolume2ProtocolGuid, &P->Protocol);
    VolumeProtocols_.push_back(std::move(P));
  }
  Handles_.push_back(std::make_unique<Handle>());
  ImageHandle_ = Handles_.back().get();
  InstallLocked(Handles_.back().get(), kHostImageGuid, this);
}

// Lets another Firmware be created. The pool's blocks and the protocol instances go with this
// object, so the driver must have stopped using them by now.
Firmware::~Firmware() { gLive.store(nullptr); }

void Firmware::SetLateListener(unsigned Messages) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  ListenerAfter_ = Messages;
}

// Keeps the pointer, not a copy: Record must stay valid as long as the driver may look it up.
// Called before BeginRun, it is listed as the firmware's own.
void Firmware::Preinstall(const void *Record) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  Handles_.push_back(std::make_unique<Handle>());
  InstallLocked(Handles_.back().get(), kBoardInfo2ProtocolGuid, const_cast<void *>(Record));
}

void Firmware::SetMessageCallback(std::function<void(const Message &)> Callback) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  OnMessage_ = std::move(Callback);
}

void Firmware::BeginRun() {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  // The listener is the firmware's, installed before the driver runs.
  if (ListenerAfter_ == 0 && !ListenerInstalled_) {
    ListenerInstalled_ = true;
    Handles_.push_back(std::make_unique<Handle>());
    InstallLocked(Handles_.back().get(), kStatusCodeRuntimeProtocolGuid, &StatusCode_);
  }
  // Set last: InstallLocked stamps an entry with Running_, and the listener must not appear as the
  // driver's.
  Running_ = true;
}

// Guards a getter's copy. Before Freeze it waits for Mutex_ as long as needed; afterwards at most
// 200 ms, so a service that never releases the mutex cannot hold up a report. Owns_ remembers
// whether the lock was obtained, since unlocking a mutex that is not held is undefined.
class Firmware::SnapshotLock {
 public:
  explicit SnapshotLock(const Firmware &F) : Mutex_(F.Mutex_) {
    Owns_ = F.Frozen_.load() ? Mutex_.try_lock_for(std::chrono::milliseconds(200)) : (Mutex_.lock(), true);
  }
  ~SnapshotLock() {
    if (Owns_) Mutex_.unlock();
  }

 private:
  std::timed_mutex &Mutex_;
  bool Owns_;
};

void Firmware::Freeze() { Frozen_.store(true); }

std::vector<Message> Firmware::Messages() const {
  SnapshotLock G(*this);
  return Messages_;
}

std::vector<Message> Firmware::MessagesSince(size_t First) const {
  SnapshotLock G(*this);
  if (First >= Messages_.size()) return {};
  return std::vector<Message>(Messages_.begin() + static_cast<std::ptrdiff_t>(First), Messages_.end());
}

size_t Firmware::MessagesOmitted() const {
  SnapshotLock G(*this);
  return MessagesOmitted_;
}

size_t Firmware::FaultsOmitted() const {
  SnapshotLock G(*this);
  return FaultsOmitted_;
}

unsigned Firmware::LostMessages() const {
  SnapshotLock G(*this);
  return Lost_;
}

std::vector<std::string> Firmware::Faults() const {
  SnapshotLock G(*this);
  return Faults_;
}

std::vector<PoolBlock> Firmware::LiveBlocks() const {
  SnapshotLock G(*this);
  std::vector<PoolBlock> Out;
  for (const auto &[Address, Block] : Pool_)
    if (!Block.Freed) Out.push_back(Block);
  return Out;
}

std::vector<Installation> Firmware::Installations() const {
  SnapshotLock G(*this);
  std::vector<Installation> Out;
  for (const Entry &E : InstallOrder_) Out.push_back({E.H, E.Guid, E.Interface, E.ByImage});
  return Out;
}

std::optional<PoolBlock> Firmware::BlockHolding(const void *P, size_t Size) const {
  SnapshotLock G(*this);
  uintptr_t A = reinterpret_cast<uintptr_t>(P);
  // upper_bound gives the first block that starts past A, so the one before it is the only
  // candidate.
  auto It = Pool_.upper_bound(A);
  if (It == Pool_.begin()) return std::nullopt;
  --It;
  const PoolBlock &B = It->second;
  // Offset and Size are compared by subtraction, so a huge Size cannot wrap a sum. For a block of
  // 0x40 bytes and an offset of 0x30, 0x10 bytes are held and 0x11 are not.
  if (B.Freed || A - B.Address > B.Size || Size > B.Size - (A - B.Address)) return std::nullopt;
  return B;
}

std::vector<TraceCall> Firmware::Trace() const {
  SnapshotLock G(*this);
  return Trace_;
}

size_t Firmware::TraceOmitted() const {
  SnapshotLock G(*this);
  return TraceCalls_ - Trace_.size();
}

// Index is the call's number in the whole run. TraceCalls_ goes on counting past kMaxTraceCalls,
// and TraceOmitted is the difference between it and what was kept.
void Firmware::Record(TraceCall Call) {
  Call.Index = TraceCalls_++;
  if (Call.Member.empty()) Call.Member = TraceServiceName(Call.Service);
  if (Trace_.size() < kMaxTraceCalls) Trace_.push_back(std::move(Call));
}

TraceBuffer Firmware::BufferAt(const void *P, size_t Size) const {
  TraceBuffer B;
  B.Address = reinterpret_cast<uintptr_t>(P);
  B.Size = Size;
  auto It = Pool_.upper_bound(B.Address);
  if (It != Pool_.begin()) {
    --It;
    const PoolBlock &Block = It->second;
    // A block of 0 bytes counts as 1, so that the address handed out for it is still recognised as
    // in the pool.
    if (!Block.Freed && B.Address - Block.Address < (Block.Size ? Block.Size : 1)) {
      B.InPool = true;
      // The origin belongs to the block's start, so a pointer into its middle gets none.
      if (Block.From && B.Address == Block.Address) B.From = Block.From;
    }
  }
  return B;
}

std::optional<size_t> Firmware::VolumeOfHandle(EFI_HANDLE H) const {
  // The first handles are the volumes', in index order.
  for (size_t I = 0; I < VolumeProtocols_.size() && I < Handles_.size(); ++I)
    if (Handles_[I].get() == H) return I;
  return std::nullopt;
}

EFI_STATUS Firmware::Unsupported(size_t Member) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::Unsupported;
  C.Member = Member < kBootServiceCount ? kBootServiceNames[Member] : "boot service " + std::to_string(Member);
  C.Status = EFI_UNSUPPORTED;
  Record(std::move(C));
  return EFI_UNSUPPORTED;
}

// Expects Mutex_ to be held. Past kMaxFaults only the count grows, so a driver that errs in a loop
// cannot fill memory.
void Firmware::Fault(const std::string &What) {
  if (Faults_.size() < kMaxFaults)
    Faults_.push_back(What);
  else
    ++FaultsOmitted_;
  Changed_.notify_all();
}

// Finds a handle by address alone and never reads through H, so a value that is no handle gives
// null instead of a crash.
Firmware::Handle *Firmware::FindHandle(EFI_HANDLE H) {
  for (const auto &P : Handles_)
    if (P.get() == H) return P.get();
  return nullptr;
}

// Writes both views of an installation, which must agree: the handle's own list, read by
// HandleProtocol, and InstallOrder_, read by LocateProtocol and LocateHandleBuffer.
void Firmware::InstallLocked(Handle *H, const EFI_GUID &Guid, void *Interface) {
  H->Protocols.emplace_back(Guid, Interface);
  InstallOrder_.push_back({H, Guid, Interface, Running_});
}

// For callers that do not hold Mutex_. The services hold it already and use AllocateLocked, as
// locking it twice on one thread is not allowed.
void *Firmware::Allocate(size_t Size, const std::string &Owner, std::optional<Provenance> From) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  return AllocateLocked(Size, Owner, From);
}

void *Firmware::AllocateLocked(size_t Size, const std::string &Owner, std::optional<Provenance> From) {
  const size_t Cost = Size + kPoolBlockCost;
  // Size is tested alone first, since Cost wraps for a Size near the top of its range. With a
  // limit of 1000 and 900 charged, a block is granted only if Size plus kPoolBlockCost is at most
  // 100.
  if (Size > PoolLimit_ || Cost > PoolLimit_ - PoolCharged_) {
    ++PoolRefusals_;
    return nullptr;
  }
  // Blocks are kept (never handed back to the host) until the firmware goes,
  // so a second free of the same address is always recognised.
  uint8_t *P = new (std::nothrow) uint8_t[Size ? Size : 1];
  if (P == nullptr) {
    ++PoolRefusals_;
    return nullptr;
  }
  // Charged for good: FreePool does not lower PoolCharged_, because a freed block keeps its
  // memory.
  PoolCharged_ += Cost;
  PoolMemory_.emplace_back(P);
  // Size is recorded as asked, 0 included, though such a block has one real byte to give it an
  // address of its own.
  Pool_[reinterpret_cast<uintptr_t>(P)] = {reinterpret_cast<uintptr_t>(P), Size, Owner, From, false};
  return P;
}

void Firmware::SetPoolLimit(size_t Bytes) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  PoolLimit_ = Bytes;
}

size_t Firmware::PoolLimit() const {
  SnapshotLock G(*this);
  return PoolLimit_;
}

size_t Firmware::PoolCharged() const {
  SnapshotLock G(*this);
  return PoolCharged_;
}

size_t Firmware::PoolRefusals() const {
  SnapshotLock G(*this);
  return PoolRefusals_;
}

EFI_STATUS Firmware::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::AllocatePool;
  C.MemoryType = static_cast<uint32_t>(Type);
  C.Size = Size;
  // Moves C into the trace, so a path through the function may run it once only. *Buffer is read
  // on success alone, after Buffer has passed the null test.
  auto Done = [&](EFI_STATUS Status) {
    C.Status = Status;
    if (Status == EFI_SUCCESS) C.Buffer = BufferAt(*Buffer, Size);
    Record(std::move(C));
    return Status;
  };
  if (Buffer == nullptr) return Done(EFI_INVALID_PARAMETER);
  // Compared as a number: the enum names only the standard types, and values
  // from 0x70000000 up (OEM and OS types) are valid too.
  const uint32_t Kind = static_cast<uint32_t>(Type);
  if (Kind >= EfiMaxMemoryType && Kind < 0x70000000u) return Done(EFI_INVALID_PARAMETER);
  if (Type == EfiPersistentMemory || Type == EfiUnacceptedMemoryType) return Done(EFI_INVALID_PARAMETER);
  *Buffer = AllocateLocked(Size, "AllocatePool", std::nullopt);
  return Done(*Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES);
}

EFI_STATUS Firmware::FreePool(VOID *Buffer) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::FreePool;
  C.Buffer = BufferAt(Buffer, 0);
  auto Done = [&](EFI_STATUS Status) {
    C.Status = Status;
    Record(std::move(C));
    return Status;
  };
  // Only a block's exact start address is found: a pointer 8 bytes into a block, or null, is
  // reported as a fault.
  auto It = Pool_.find(reinterpret_cast<uintptr_t>(Buffer));
  if (It == Pool_.end()) {
    Fault("FreePool(" + Hex(reinterpret_cast<uintptr_t>(Buffer)) + "): not an address AllocatePool returned");
    return Done(EFI_INVALID_PARAMETER);
  }
  C.Buffer->Size = It->second.Size;
  if (It->second.Freed) {
    Fault("FreePool(" + Hex(It->first) + "): already freed (" + It->second.Owner + " block of " +
          std::to_string(It->second.Size) + " bytes)");
    return Done(EFI_INVALID_PARAMETER);
  }
  // The entry stays in Pool_, which is how a second free is told from an address never allocated.
  It->second.Freed = true;
  std::memset(Buffer, 0xAF, It->second.Size);  // what the driver reads after a free is plainly stale
  return Done(EFI_SUCCESS);
}

EFI_STATUS Firmware::InstallMultiple(EFI_HANDLE *Handle, const std::vector<std::pair<EFI_GUID *, void *>> &Pairs) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::InstallMultipleProtocolInterfaces;
  for (const auto &Pair : Pairs) C.Installed.push_back(MakeTraceGuid(*Pair.first));
  C.Status = InstallMultipleLocked(Handle, Pairs);
  if (Handle != nullptr) C.Handle = reinterpret_cast<uintptr_t>(*Handle);
  EFI_STATUS Status = C.Status;
  Record(std::move(C));
  return Status;
}

EFI_STATUS Firmware::InstallMultipleLocked(EFI_HANDLE *Handle,
                                           const std::vector<std::pair<EFI_GUID *, void *>> &Pairs) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  Firmware::Handle *H = nullptr;
  // A null *Handle asks for a new handle and leaves H null; a non-null one must already be known.
  if (*Handle != nullptr && (H = FindHandle(*Handle)) == nullptr) return EFI_INVALID_PARAMETER;
  // All or nothing: a GUID already on the handle, or given twice, refuses the
  // whole call before anything is installed.
  for (size_t I = 0; I < Pairs.size(); ++I) {
    for (size_t J = 0; J < I; ++J)
      if (SameGuid(*Pairs[I].first, *Pairs[J].first)) return EFI_INVALID_PARAMETER;
    if (H)
      for (const auto &[Guid, Interface] : H->Protocols)
        if (SameGuid(Guid, *Pairs[I].first)) return EFI_INVALID_PARAMETER;
  }
  // A call without pairs succeeds without a handle being made, and *Handle stays as it was.
  if (Pairs.empty()) return EFI_SUCCESS;
  // The handle database is host memory: bounded like the pool.
  if (InstallOrder_.size() + Pairs.size() > kMaxInstallations) return EFI_OUT_OF_RESOURCES;
  // Made after the last check, so a refused call adds no empty handle and leaves *Handle alone.
  if (H == nullptr) {
    Handles_.push_back(std::make_unique<Firmware::Handle>());
    H = Handles_.back().get();
    *Handle = H;
  }
  for (const auto &[Guid, Interface] : Pairs) InstallLocked(H, *Guid, Interface);
  Changed_.notify_all();
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::HandleProtocol;
  C.Handle = reinterpret_cast<uintptr_t>(Handle);
  C.Volume = VolumeOfHandle(Handle);
  if (Protocol != nullptr) C.Protocol = MakeTraceGuid(*Protocol);
  C.Status = HandleProtocolLocked(Handle, Protocol, Interface);
  if (C.Status == EFI_SUCCESS) C.Interface = reinterpret_cast<uintptr_t>(*Interface);
  EFI_STATUS Status = C.Status;
  Record(std::move(C));
  return Status;
}

// An unknown handle is an invalid parameter, while a known one without the protocol answers
// EFI_UNSUPPORTED. In both cases *Interface has already been set to null.
EFI_STATUS Firmware::HandleProtocolLocked(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  Firmware::Handle *H = FindHandle(Handle);
  if (H == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto &[Guid, Found] : H->Protocols)
    if (SameGuid(Guid, *Protocol)) {
      *Interface = Found;
      return EFI_SUCCESS;
    }
  return EFI_UNSUPPORTED;
}

EFI_STATUS Firmware::LocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::LocateProtocol;
  if (Protocol != nullptr) C.Protocol = MakeTraceGuid(*Protocol);
  C.Status = LocateProtocolLocked(Protocol, Interface);
  if (C.Status == EFI_SUCCESS) C.Interface = reinterpret_cast<uintptr_t>(*Interface);
  EFI_STATUS Status = C.Status;
  Record(std::move(C));
  return Status;
}

EFI_STATUS Firmware::LocateProtocolLocked(EFI_GUID *Protocol, VOID **Interface) {
  if (Interface == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (SameGuid(*Protocol, kStatusCodeRuntimeProtocolGuid) && !ListenerInstalled_) {
    // Each look-up without a listener is one message lost; after the chosen
    // number the listener arrives, as a late status-code driver would.
    if (Lost_ < ListenerAfter_) {
      // With ListenerAfter_ at 2, the first two look-ups fail and take Lost_ to 2; the third
      // installs the listener and finds it.
      ++Lost_;
      Changed_.notify_all();
      return EFI_NOT_FOUND;
    }
    ListenerInstalled_ = true;
    Handles_.push_back(std::make_unique<Firmware::Handle>());
    // Entered by hand with the last field false: InstallLocked would use Running_, which is true
    // during the run, and list the listener as the driver's.
    Entry E{Handles_.back().get(), kStatusCodeRuntimeProtocolGuid, &StatusCode_, false};
    Handles_.back()->Protocols.emplace_back(E.Guid, E.Interface);
    InstallOrder_.push_back(E);
  }
  // The earliest installation wins, so a record from Preinstall is found ahead of one the driver
  // installs later under the same GUID.
  for (const Entry &E : InstallOrder_)
    if (SameGuid(E.Guid, *Protocol)) {
      *Interface = E.Interface;
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Search, EFI_GUID *Protocol, VOID *, UINTN *Count,
                                        EFI_HANDLE **Buffer) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::LocateHandleBuffer;
  C.SearchType = static_cast<uint32_t>(Search);
  if (Protocol != nullptr) C.Protocol = MakeTraceGuid(*Protocol);
  C.Status = LocateHandleBufferLocked(Search, Protocol, Count, Buffer);
  if (C.Status == EFI_SUCCESS) {
    C.Count = *Count;
    C.Buffer = BufferAt(*Buffer, *Count * sizeof(EFI_HANDLE));
  }
  EFI_STATUS Status = C.Status;
  Record(std::move(C));
  return Status;
}

EFI_STATUS Firmware::LocateHandleBufferLocked(EFI_LOCATE_SEARCH_TYPE Search, EFI_GUID *Protocol, UINTN *Count,
                                              EFI_HANDLE **Buffer) {
  if (Count == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Count = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found;
  if (Search == ByProtocol) {
    if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
    for (const Entry &E : InstallOrder_)
      if (SameGuid(E.Guid, *Protocol) && std::find(Found.begin(), Found.end(), E.H) == Found.end())
        Found.push_back(E.H);
  } else if (Search == AllHandles) {
    for (const auto &H : Handles_) Found.push_back(H.get());
  } else {
    return EFI_INVALID_PARAMETER;  // no notify registrations exist
  }
  if (Found.empty()) return EFI_NOT_FOUND;
  void *Out = AllocateLocked(Found.size() * sizeof(EFI_HANDLE), "LocateHandleBuffer", std::nullopt);
  if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(Out, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Count = Found.size();
  *Buffer = static_cast<EFI_HANDLE *>(Out);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                      const EFI_GUID *Caller, EFI_STATUS_CODE_DATA *Data) {
  std::function<void(const Message &)> Callback;
  Message M;
  {
    std::lock_guard<std::timed_mutex> G(Mutex_);
    M.Type = Type;
    M.Value = Value;
    // Counted from 1 for the fault text, while the trace's Message index counts from 0: the first
    // message is 1 here and 0 there.
    size_t Index = Messages_.size() + 1;
    // A debug string record must describe itself exactly: a 20-byte header
    // counting 20 bytes of data, the string GUID, ASCII, and a string that
    // starts right after the record header and ends within the record. The
    // record lives on the sender's stack, so the text is copied now.
    if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE && Data != nullptr &&
        SameGuid(Data->Type, kStatusCodeStringGuid)) {
      const uint8_t *Record = reinterpret_cast<const uint8_t *>(Data);
      std::string Bad;
      // The header first: only a Size of 20 promises the rest of the record.
      if (Data->HeaderSize != sizeof(EFI_STATUS_CODE_DATA)) {
        Bad = "HeaderSize " + std::to_string(Data->HeaderSize) + " (20 expected)";
      } else if (Data->Size != 20) {
        Bad = "Size " + std::to_string(Data->Size) + " (20 expected)";
      } else {
        // Copied out so that the fields can be read whatever alignment the record has.
        EFI_STATUS_CODE_STRING_DATA S;
        std::memcpy(&S, Record, sizeof S);
        if (S.StringType != EfiStringAscii)
          Bad = "StringType " + std::to_string(S.StringType) + " (ASCII expected)";
        else if (reinterpret_cast<const uint8_t *>(S.String.Ascii) != Record + kStringTextOffset)
          Bad = "string at " + Hex(reinterpret_cast<uintptr_t>(S.String.Ascii)) + ", not 40 bytes into the record";
      }
      const char *Text = reinterpret_cast<const char *>(Record + kStringTextOffset);
      // Looks at no more than 2048 - 40 = 2008 bytes, and only if the header held. A length of
      // 2008 means no terminator was met, so the longest text accepted has 2007 characters.
      size_t Length = Bad.empty() ? strnlen(Text, kStringRecordSize - kStringTextOffset) : 0;
      if (Bad.empty() && Length == kStringRecordSize - kStringTextOffset) Bad = "text not terminated within 2048 bytes";
      if (Bad.empty()) {
        M.HasText = true;
        M.Text.assign(Text, Length);
      } else {
        // Only the text is refused: the message goes on without it, and the service still answers
        // EFI_SUCCESS.
        Fault("message " + std::to_string(Index) + ": string record refused: " + Bad);
      }
    }
    TraceCall C;
    C.Service = TraceService::ReportStatusCode;
    C.Status = EFI_SUCCESS;
    TraceStatusCode Code;
    Code.Type = Type;
    Code.Value = Value;
    Code.Instance = Instance;
    if (Caller != nullptr) Code.CallerId = MakeTraceGuid(*Caller);
    if (Data != nullptr) Code.DataType = MakeTraceGuid(Data->Type);
    const bool Kept = Messages_.size() < kMaxMessages;
    if (Kept) Code.Message = Messages_.size();
    C.StatusCode = Code;
    Record(std::move(C));
    if (Kept) {
      Messages_.push_back(M);
      Callback = OnMessage_;
    } else {
      ++MessagesOmitted_;
    }
    Changed_.notify_all();
  }
  // Called after the lock is released, on the copies made under it, so the callback may use
  // getters that take Mutex_.
  if (Callback) Callback(M);
  return EFI_SUCCESS;
}

namespace {

// Section instances as the DXE core counts them: depth first through the
// file's stream, an encapsulation counted before what it holds.
const SectionNode *FindSection(const std::vector<SectionNode> &Sections, EFI_SECTION_TYPE Type, UINTN &Instance) {
  for (const SectionNode &S : Sections) {
    // Instance is shared by the whole recursion and goes down by one at a section of the wanted
    // type. Asked for instance 1 in a stream of a match, a container with a match inside, and
    // another match, the first lowers it to 0 and the one inside the container is returned. The
    // hit itself wraps Instance, so the caller must not use it afterwards.
    if (S.Type == Type && Instance-- == 0) return &S;
    if (const SectionNode *Inner = FindSection(S.Children, Type, Instance)) return Inner;
  }
  return nullptr;
}

}  // namespace

EFI_STATUS Firmware::ReadSection(size_t Index, const EFI_GUID *Name, EFI_SECTION_TYPE Type, UINTN Instance,
                                 VOID **Buffer, UINTN *Size, UINT32 *AuthenticationStatus) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::ReadSection;
  C.Volume = Index;
  if (Name != nullptr) C.File = MakeTraceGuid(*Name);
  C.SectionType = Type;
  C.Instance = Instance;
  // Size is an input only when the caller brings a buffer, and it is noted before the read
  // replaces it with the section's size.
  if (Buffer != nullptr && *Buffer != nullptr && Size != nullptr) C.Size = *Size;
  C.Status = ReadSectionLocked(Index, Name, Type, Instance, Buffer, Size, AuthenticationStatus, C);
  EFI_STATUS Status = C.Status;
  Record(std::move(C));
  return Status;
}

EFI_STATUS Firmware::ReadSectionLocked(size_t Index, const EFI_GUID *Name, EFI_SECTION_TYPE Type, UINTN Instance,
                                       VOID **Buffer, UINTN *Size, UINT32 *AuthenticationStatus, TraceCall &Call) {
  if (Name == nullptr || Buffer == nullptr || Size == nullptr || AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  const Volume &V = Volumes_.Volumes()[Index];
  const FileNode *File = nullptr;
  for (const FileNode &F : V.Files)
    if (SameGuid(F.Name, *Name)) {
      File = &F;
      break;
    }
  if (File == nullptr || !File->Sectioned) return EFI_NOT_FOUND;
  UINTN Left = Instance;
  const SectionNode *S = FindSection(File->Sections, Type, Left);
  if (S == nullptr) return EFI_NOT_FOUND;
  *AuthenticationStatus = 0;
  const uint8_t *Data = V.At(S->DataOffset(), S->DataSize());
  if (Data == nullptr) return EFI_VOLUME_CORRUPTED;  // never: a section lies within one piece of its volume
  size_t DataSize = S->DataSize();
  Provenance From{Index, S->DataOffset(), File->Name, S->Type};
  // A null *Buffer asks the firmware for a block, which the driver frees with FreePool; *Size is
  // then output only. If the pool refuses, *Size is left unchanged.
  if (*Buffer == nullptr) {
    *Buffer = AllocateLocked(DataSize, "ReadSection", From);
    if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memcpy(*Buffer, Data, DataSize);
    *Size = DataSize;
    Call.Buffer = BufferAt(*Buffer, DataSize);
    return EFI_SUCCESS;
  }
  // A caller's buffer: as much as fits, and the size it would have needed.
  size_t Copy = DataSize < *Size ? DataSize : *Size;
  // A section of 100 bytes read into a buffer of 16 copies 16, sets *Size to 100 and answers
  // EFI_WARN_BUFFER_TOO_SMALL. Copy is worked out before *Size is overwritten, or the caller's
  // capacity would be lost.
  std::memcpy(*Buffer, Data, Copy);
  bool Short = Copy < DataSize;
  *Size = DataSize;
  Call.Buffer = BufferAt(*Buffer, Copy);
  // Set explicitly, because a block from AllocatePool carries no origin and BufferAt finds none
  // for a buffer outside the pool.
  Call.Buffer->From = From;
  return Short ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS Firmware::GetVolumeAttributes(size_t Index, EFI_FV_ATTRIBUTES *Attributes) {
  std::lock_guard<std::timed_mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::GetVolumeAttributes;
  C.Volume = Index;
  C.Status = EFI_INVALID_PARAMETER;
  if (Attributes != nullptr) {
    // Readable, memory-mapped, not writable: the volume is a host file.
    *Attributes = EFI_FV2_READ_ENABLED_CAP | EFI_FV2_READ_STATUS | EFI_FV2_WRITE_DISABLED_CAP;
    C.Status = EFI_SUCCESS;
  }
  EFI_STATUS Status = C.Status;
  Record(std::move(C));
  return Status;
}

// Null is refused before Self reads Owner and Index through This. The record names its firmware,
// so gLive is not needed on this path.
EFI_STATUS EFIAPI FvThunks::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name,
                                        EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                        UINT32 *Auth) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  const auto &P = Self<Firmware::VolumeProtocol>(This);
  return P.Owner->ReadSection(P.Index, Name, Type, Instance, Buffer, Size, Auth);
}

EFI_STATUS EFIAPI FvThunks::GetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes) {
  // Refused ahead of the service, so a null This leaves no trace entry, whereas a null Attributes
  // reaches GetVolumeAttributes and is traced.
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  const auto &P = Self<Firmware::VolumeProtocol>(This);
  return P.Owner->GetVolumeAttributes(P.Index, Attributes);
}

}  // namespace orv::host
