/*
 * Answers the driver's firmware calls from one Region that holds the firmware's tables, the pool
 * and the loaded image. Create sizes the region, the constructor fills in the tables and installs
 * the first handles, LoadImage places the driver, and BeginRun and EndRun bracket its run. A
 * service call takes Mutex_, works on the pool, the handles, the volumes or the listener, and ends
 * in Record, which traces it; debug-port text goes to the listener alone. The readers for the
 * report take the same lock and return copies. Message callbacks run after the lock is released.
 */
#include "Host/Firmware.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Base/ByteText.h"
#include "Host/FirmwareTables.h"
#include "Base/Guid.h"
#include "Host/ProtocolArguments.h"
#include "Host/ServiceStubs.h"
#include "Host/KnownGuids.h"
#include "Guid/StatusCodeDataTypeId.h"

namespace orv::host {

using fv::VolumeSet;
using base::Result;
using base::Err;
using base::SameGuid;
using base::Hex;
namespace {

// Marks the handle of the loaded image (the emulation's own protocol).
constexpr EFI_GUID kHostImageGuid = {0x6f0e7e49, 0x1c9b, 0x4b7e, {0x9a, 0x57, 0x3d, 0x1e, 0x52, 0x0c, 0x84, 0x11}};

// Where the firmware's tables lie in the region's first pages.
constexpr size_t Align(size_t N) { return (N + 15) / 16 * 16; }
// Offsets from Region_->Tables(), where each part begins at the first multiple of 16 at or after
// the end of the one before: Align(17) is 32 and Align(32) stays 32. The constructor casts these
// offsets to typed pointers, so a new table has to join the chain, or it would overlap its
// neighbour. The volumes' protocols follow the fixed parts because their number is known only at
// run time.
struct TableLayout {
  static constexpr size_t System = 0;
  static constexpr size_t Boot = Align(System + sizeof(EFI_SYSTEM_TABLE));
  static constexpr size_t Runtime = Align(Boot + sizeof(EFI_BOOT_SERVICES));
  static constexpr size_t StatusCode = Align(Runtime + sizeof(EFI_RUNTIME_SERVICES));
  static constexpr size_t Preinstalled = Align(StatusCode + sizeof(EFI_STATUS_CODE_PROTOCOL));
  static constexpr size_t Dxe = Align(Preinstalled + sizeof(BOARD_INFO2_PROTOCOL));
  static constexpr size_t DevicePath = Align(Dxe + sizeof(EFI_DXE_SERVICES));
  static constexpr size_t Hobs = Align(DevicePath + sizeof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL));
  static constexpr size_t Configuration = Align(Hobs + sizeof(HobList));
  static constexpr size_t ConfigurationEntries = 2;
  static constexpr size_t Volumes = Align(Configuration + ConfigurationEntries * sizeof(EFI_CONFIGURATION_TABLE));
  static size_t Size(size_t VolumeCount) { return Volumes + VolumeCount * sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL); }
  // After the volumes' protocols, when the flash has a PCD database: the two
  // PCD protocols, then room for the values GetPtr hands out.
  static size_t Pcd(size_t VolumeCount) { return Align(Size(VolumeCount)); }
  // The PCD offsets are usable only when Create sized the region with PcdValues. Without a
  // database the table area ends at Size, before them.
  static size_t PiPcd(size_t VolumeCount) { return Align(Pcd(VolumeCount) + sizeof(PCD_PROTOCOL)); }
  static size_t PcdValues(size_t VolumeCount) { return Align(PiPcd(VolumeCount) + sizeof(EFI_PCD_PROTOCOL)); }
  static constexpr size_t kPcdValueRoom = 1u << 20;
};

// The room GetPtr's values may take: every pointer token's once, at most
// kPcdValueRoom.
size_t PcdValueRoom(const fv::PcdDatabase &Db) {
  // Pointer tokens of 5, 16 and 17 bytes need 16 + 16 + 32 = 64 bytes. The minimum is applied at
  // each step, so the sum stays at 1 MiB once it gets there.
  size_t Room = 0;
  for (const fv::PcdToken &T : Db.Tokens)
    if (T.Datum == fv::PcdDatum::Pointer) Room = std::min(Room + Align(T.MaxSize), TableLayout::kPcdValueRoom);
  return Room;
}

}  // namespace

// The constructor calls PcdValueRoom again on the same database. Both results must agree, or
// PcdAreaSize_ would differ from the room reserved here.
Result<std::shared_ptr<Firmware>> Firmware::Create(const VolumeSet &Volumes) {
  const size_t Count = Volumes.Volumes().size();
  // A database that cannot be read does not stop the creation. The error travels on to the
  // constructor, which keeps it in PcdUnread_, and the tables are sized as if the flash had none.
  Result<std::optional<fv::PcdDatabase>> Pcd = fv::ReadPcdDatabase(Volumes);
  const size_t Tables = Pcd && *Pcd ? TableLayout::PcdValues(Count) + PcdValueRoom(**Pcd) : TableLayout::Size(Count);
  Result<std::unique_ptr<Region>> R = Region::Create(Tables, Pool::kDefaultLimit);
  if (!R) return R.AsFailure();
  return std::make_shared<Firmware>(Passkey{}, Volumes, std::move(*R), std::move(Pcd));
}

// C++ initialises members in the order the class declares them, not in the order listed here. Most
// of these take their address from Region_, so it must stay declared ahead of them.
Firmware::Firmware(Passkey, const VolumeSet &Volumes, std::unique_ptr<Region> R,
                   Result<std::optional<fv::PcdDatabase>> Pcd)
    : Volumes_(Volumes),
      Region_(std::move(R)),
      Access_(*Region_),
      System_(reinterpret_cast<EFI_SYSTEM_TABLE *>(Region_->Tables() + TableLayout::System)),
      Boot_(reinterpret_cast<EFI_BOOT_SERVICES *>(Region_->Tables() + TableLayout::Boot)),
      Runtime_(reinterpret_cast<EFI_RUNTIME_SERVICES *>(Region_->Tables() + TableLayout::Runtime)),
      VolumeProtocols_(reinterpret_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Region_->Tables() + TableLayout::Volumes)),
      Dxe_(reinterpret_cast<EFI_DXE_SERVICES *>(Region_->Tables() + TableLayout::Dxe)),
      DevicePath_(reinterpret_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(Region_->Tables() + TableLayout::DevicePath)),
      PreinstalledRecord_(reinterpret_cast<BOARD_INFO2_PROTOCOL *>(Region_->Tables() + TableLayout::Preinstalled)),
      Pool_(Region_->PoolBase(), Region::kPoolRoom),
      Listener_(reinterpret_cast<EFI_STATUS_CODE_PROTOCOL *>(Region_->Tables() + TableLayout::StatusCode)) {
  // Each table is filled first and sealed afterwards, because the CRC32 in a UEFI table header
  // covers the whole table. A field changed after the seal would no longer match it.
  InitBootServices(*Boot_);
  SealTableHeader(Boot_->Hdr);
  InitRuntimeServices(*Runtime_);
  SealTableHeader(Runtime_->Hdr);
  InitSystemTable(*System_, Boot_, Runtime_);
  // What EDK II's DXE library instances look for in their constructors: the
  // HOB list and the DXE services as configuration tables, the device-path
  // utilities as a protocol of the firmware's own.
  uint8_t *Tables = Region_->Tables();
  InitDxeServices(*Dxe_);
  SealTableHeader(Dxe_->Hdr);
  auto *Hobs = reinterpret_cast<HobList *>(Tables + TableLayout::Hobs);
  InitHobList(*Hobs);
  auto *Configuration = reinterpret_cast<EFI_CONFIGURATION_TABLE *>(Tables + TableLayout::Configuration);
  Configuration[0] = {kHobListGuid, Hobs};
  Configuration[1] = {kDxeServicesTableGuid, Dxe_};
  System_->NumberOfTableEntries = TableLayout::ConfigurationEntries;
  System_->ConfigurationTable = Configuration;
  // The system table's seal waits until the configuration table's count and address are in.
  SealTableHeader(System_->Hdr);
  InitProtocol(*DevicePath_);

  // The first handles are the volumes', in index order.
  for (size_t I = 0; I < Volumes.Volumes().size(); ++I) {
    // No handle may be made before these, since VolumeOfHandle takes a handle's index for the
    // volume's. With three volumes they have the indices 0 to 2, and the image's handle has 3,
    // which VolumeOfHandle turns down.
    InitProtocol(VolumeProtocols_[I]);
    // The last argument is false for what the firmware installs itself. InstallMultiple passes
    // Running_ in its place, which sets the driver's installations apart.
    Handles_.Install(Handles_.NewHandle(), kFirmwareVolume2ProtocolGuid, &VolumeProtocols_[I], false);
  }
  ImageHandle_ = Handles_.NewHandle();
  Handles_.Install(ImageHandle_, kHostImageGuid, System_, false);
  Handles_.Install(Handles_.NewHandle(), kDevicePathUtilitiesProtocolGuid, DevicePath_, false);

  // PcdDxe installs both PCD protocols on one handle of its own.
  if (!Pcd) {
    PcdUnread_ = Pcd.Error();
  } else if (*Pcd) {
    const size_t Count = Volumes.Volumes().size();
    PcdArea_ = Tables + TableLayout::PcdValues(Count);
    // The area's size and the token count are read before the database is moved into Pcd_, because
    // the token list may be empty after the move. PcdPlaced_ starts with a zero for each token.
    PcdAreaSize_ = PcdValueRoom(**Pcd);
    PcdPlaced_.assign((*Pcd)->Tokens.size(), 0);
    Pcd_.emplace(std::move(**Pcd));
    PcdProtocol_ = reinterpret_cast<PCD_PROTOCOL *>(Tables + TableLayout::Pcd(Count));
    PiPcdProtocol_ = reinterpret_cast<EFI_PCD_PROTOCOL *>(Tables + TableLayout::PiPcd(Count));
    InitProtocol(*PcdProtocol_);
    InitProtocol(*PiPcdProtocol_);
    const EFI_HANDLE PcdHandle = Handles_.NewHandle();
    Handles_.Install(PcdHandle, kPcdProtocolGuid, PcdProtocol_, false);
    Handles_.Install(PcdHandle, kEfiPcdProtocolGuid, PiPcdProtocol_, false);
  }
}

Firmware::~Firmware() = default;

Result<std::shared_ptr<LoadedImage>> Firmware::LoadImage(const std::vector<uint8_t> &File) {
  // The region has a single image slot, so a second image would overwrite the first. A failed load
  // leaves Image_ unset, and another file can then be tried.
  if (Image_) return Err("an image is loaded already");
  Result<std::unique_ptr<LoadedImage>> Loaded = LoadedImage::Load(File, Region_->ImageSlot(), Region::kImageRoom);
  if (!Loaded) return Loaded.AsFailure();
  Image_ = std::move(*Loaded);
  Region_->SetImagePages(Image_->PageProtections());
  return Image_;
}

// Compares addresses only and never reads through This, which the caller supplies. A pointer into
// the middle of a protocol matches no volume.
std::optional<size_t> Firmware::VolumeOfProtocol(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) const {
  for (size_t I = 0; I < Volumes_.Volumes().size(); ++I)
    if (This == &VolumeProtocols_[I]) return I;
  return std::nullopt;
}


void Firmware::SetLateListener(unsigned Messages) {
  std::lock_guard<std::mutex> G(Mutex_);
  Listener_.SetLate(Messages);
}

// The record is copied into the firmware's tables, so the caller's need not outlive the call.
// Record_ is left alone, and InstalledRecord therefore does not present this one as the driver's.
void Firmware::Preinstall(const BOARD_INFO2_PROTOCOL &Record) {
  std::lock_guard<std::mutex> G(Mutex_);
  Access_.Write(reinterpret_cast<uintptr_t>(PreinstalledRecord_), Record);
  Handles_.Install(Handles_.NewHandle(), kBoardInfo2ProtocolGuid, PreinstalledRecord_, false);
}

void Firmware::SetMessageCallback(std::function<void(const Message &)> Callback) {
  std::lock_guard<std::mutex> G(Mutex_);
  OnMessage_ = std::move(Callback);
}

// The image's bounds have to be known before the driver installs its record, as RecordReadable
// checks against them. The listener goes in while Running_ is still false; from then on
// InstallMultiple counts installations as made during the run.
void Firmware::BeginRun(uintptr_t ImageBase, size_t ImageSize) {
  std::lock_guard<std::mutex> G(Mutex_);
  ImageBase_ = ImageBase;
  ImageSize_ = ImageSize;
  Listener_.InstallAtStart(Handles_);
  Running_ = true;
}

// Turns debug-port text that never got its newline into a last message. After "ab\ncd" was
// written, "cd" is still in DebugLine_ and is kept here, marked Unterminated. With nothing left
// over there is no message.
void Firmware::EndRun() {
  Message M;
  std::function<void(const Message &)> Callback;
  {
    std::lock_guard<std::mutex> G(Mutex_);
    if (DebugLine_.empty()) return;
    M.Type = EFI_DEBUG_CODE;
    M.HasText = true;
    M.Unterminated = true;
    M.Text = std::move(DebugLine_);
    // A moved-from string holds an unspecified value, so it is cleared before anything is appended
    // to it again.
    DebugLine_.clear();
    if (Listener_.Keep(M) >= 0) Callback = OnMessage_;
  }
  // Called without the lock, because a callback that reads Messages() would otherwise wait for a
  // mutex its own thread holds.
  if (Callback) Callback(M);
}

// Held by the const readers to the end of their bodies, so the value they return is copied before
// the lock goes. Mutex_ is not recursive: a method that holds it must not call one of these
// readers.
class Firmware::SnapshotLock {
 public:
  explicit SnapshotLock(const Firmware &F) : Guard_(F.Mutex_) {}

 private:
  std::lock_guard<std::mutex> Guard_;
};


std::vector<Message> Firmware::Messages() const {
  SnapshotLock G(*this);
  return Listener_.Messages();
}

std::vector<Message> Firmware::MessagesSince(size_t First) const {
  SnapshotLock G(*this);
  const std::vector<Message> &All = Listener_.Messages();
  // With five messages kept, First = 3 returns the fourth and fifth. First = 5 or more returns an
  // empty list, where the range below would begin past the end.
  if (First >= All.size()) return {};
  return std::vector<Message>(All.begin() + static_cast<std::ptrdiff_t>(First), All.end());
}

size_t Firmware::MessagesOmitted() const {
  SnapshotLock G(*this);
  return Listener_.MessagesOmitted();
}

size_t Firmware::FaultsOmitted() const {
  SnapshotLock G(*this);
  return FaultsOmitted_;
}

unsigned Firmware::LostMessages() const {
  SnapshotLock G(*this);
  return Listener_.Lost();
}

std::vector<std::string> Firmware::Faults() const {
  SnapshotLock G(*this);
  return Faults_;
}

std::vector<PoolBlock> Firmware::LiveBlocks() const {
  SnapshotLock G(*this);
  return Pool_.LiveBlocks();
}

// Each runs with the lock held, which spares copying the list of blocks. It must not call a
// Firmware method that takes Mutex_, or it would deadlock.
void Firmware::ForEachLiveBlock(const std::function<void(const PoolBlock &)> &Each) const {
  SnapshotLock G(*this);
  Pool_.ForEachLive(Each);
}

std::vector<Installation> Firmware::Installations() const {
  SnapshotLock G(*this);
  return Handles_.Installations();
}

std::optional<PoolBlock> Firmware::BlockHolding(const void *P, size_t Size) const {
  SnapshotLock G(*this);
  return Pool_.BlockHolding(P, Size);
}

std::vector<TraceCall> Firmware::Trace() const {
  SnapshotLock G(*this);
  return Trace_;
}

std::vector<TraceCall> Firmware::DiagnosisCalls() const {
  SnapshotLock G(*this);
  return Interest_.With(Trace_);
}

size_t Firmware::TraceOmitted() const {
  SnapshotLock G(*this);
  // TraceCalls_ counts the recorded calls, kept or not. If 130 were recorded and the trace stopped
  // at 100, this gives 30.
  return TraceCalls_ - Trace_.size();
}

// The caller must hold Mutex_. The index counts up from 0 even when the call is no longer kept, so
// it tells the call's place among all those recorded. A caller may set Member itself, as
// Unsupported does; otherwise the service's name is used. The status is returned so that a service
// can end with this call.
EFI_STATUS Firmware::Record(TraceCall Call) {
  Call.Index = TraceCalls_++;
  if (Call.Member.empty()) Call.Member = TraceServiceName(Call.Service);
  const EFI_STATUS Status = Call.Status;
  const bool InTrace = Trace_.size() < kMaxTraceCalls;
  // Interest_ is shown the call before it is moved into the trace, and also those the full trace
  // drops, which DiagnosisCalls can draw on.
  Interest_.Note(Call, InTrace);
  if (InTrace) Trace_.push_back(std::move(Call));
  return Status;
}

std::optional<size_t> Firmware::VolumeOfHandle(EFI_HANDLE H) const {
  // The first handles are the volumes', in index order.
  std::optional<size_t> I = Handles_.IndexOf(H);
  if (I && *I < Volumes_.Volumes().size()) return I;
  return std::nullopt;
}

EFI_STATUS Firmware::Unsupported(ServiceTable Table, size_t Member) {
  std::lock_guard<std::mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::Unsupported;
  C.Member = MemberName(Table, Member);
  C.Table = Table;
  C.Status = EFI_UNSUPPORTED;
  return Record(std::move(C));
}

// The caller must hold Mutex_. The first kMaxFaults texts are kept and later ones only counted, so
// a driver that repeats a mistake cannot grow the list without end.
void Firmware::Fault(const std::string &What) {
  if (Faults_.size() < kMaxFaults)
    Faults_.push_back(What);
  else
    ++FaultsOmitted_;
}

// Lowering the limit below what is already charged does not close pages in use. With 3 MiB charged
// and a new limit of 1 MiB, 3 MiB stay open.
void Firmware::SetPoolLimit(size_t Bytes) {
  std::lock_guard<std::mutex> G(Mutex_);
  Pool_.SetLimit(Bytes);
  // Blocks never reach past what was charged (each is charged more than it
  // takes of the room), nor the charge past the limit.
  Region_->SetPoolOpen(std::max(Bytes, Pool_.Charged()));
}

Firmware::ChildTables Firmware::TablesToBind() const {
  return {Boot_,           Runtime_, const_cast<EFI_STATUS_CODE_PROTOCOL *>(Listener_.Protocol()), VolumeProtocols_,
          Volumes_.Volumes().size(), Dxe_, DevicePath_, PcdProtocol_, PiPcdProtocol_};
}

size_t Firmware::PoolLimit() const {
  SnapshotLock G(*this);
  return Pool_.Limit();
}

size_t Firmware::PoolCharged() const {
  SnapshotLock G(*this);
  return Pool_.Charged();
}

size_t Firmware::PoolRefusals() const {
  SnapshotLock G(*this);
  return Pool_.Refusals();
}

EFI_STATUS Firmware::AllocatePool(uint32_t Type, UINTN Size, VOID **Buffer) {
  std::lock_guard<std::mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::AllocatePool;
  C.MemoryType = Type;
  C.Size = Size;
  // Every exit goes through Done, so refused requests are traced too. *Buffer is read only on
  // success, when it is known to be non-null and to hold the new block.
  auto Done = [&](EFI_STATUS Status) {
    C.Status = Status;
    if (Status == EFI_SUCCESS) C.Buffer = Pool_.Describe(*Buffer, Size);
    return Record(std::move(C));
  };
  if (Buffer == nullptr) return Done(EFI_INVALID_PARAMETER);
  // Compared as a number: the enum names only the standard types, and values
  // from 0x70000000 up (OEM and OS types) are valid too.
  if (Type >= EfiMaxMemoryType && Type < 0x70000000u) return Done(EFI_INVALID_PARAMETER);
  // Both are standard types below EfiMaxMemoryType, so the range test above lets them through and
  // they need a refusal of their own.
  if (Type == EfiPersistentMemory || Type == EfiUnacceptedMemoryType) return Done(EFI_INVALID_PARAMETER);
  *Buffer = Pool_.Allocate(Size, "AllocatePool", BlockOrigin::DriverAllocation, std::nullopt);
  return Done(*Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES);
}

EFI_STATUS Firmware::FreePool(VOID *Buffer) {
  std::lock_guard<std::mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::FreePool;
  // Described before the block is looked up, with size 0, so that even an address the pool never
  // gave out appears in the trace. The real size is filled in once Free has found the block.
  C.Buffer = Pool_.Describe(Buffer, 0);
  auto Done = [&](EFI_STATUS Status) {
    C.Status = Status;
    return Record(std::move(C));
  };
  const Pool::FreeOutcome Freed = Pool_.Free(Buffer);
  const PoolBlock &Block = Freed.Block;
  if (Freed.What == Pool::FreeOutcome::NotAllocated) {
    Fault("FreePool(" + Hex(reinterpret_cast<uintptr_t>(Buffer)) + "): not an address AllocatePool returned");
    return Done(EFI_INVALID_PARAMETER);
  }
  C.Buffer->Size = Block.Size;
  // Only the first free fills the block, so a driver that still reads it finds 0xAF bytes in place
  // of its old data. A second free leaves the contents as they are.
  if (Freed.What == Pool::FreeOutcome::Freed) Access_.Fill(Block.Address, 0xAF, Block.Size);
  if (Freed.What == Pool::FreeOutcome::AlreadyFreed) {
    Fault("FreePool(" + Hex(Block.Address) + "): already freed (" + Block.Owner + " block of " +
          std::to_string(Block.Size) + " bytes)");
    return Done(EFI_INVALID_PARAMETER);
  }
  return Done(EFI_SUCCESS);
}

EFI_STATUS Firmware::InstallMultiple(EFI_HANDLE *Handle, const std::vector<std::pair<EFI_GUID, void *>> &Pairs) {
  std::lock_guard<std::mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::InstallMultipleProtocolInterfaces;
  for (const auto &Pair : Pairs) C.Installed.push_back(MakeTraceGuid(Pair.first));
  // Handles_ gets all the pairs in one call and answers with one status for the set.
  C.Status = Handles_.InstallMultiple(Handle, Pairs, Running_);
  // Read after the installation, so a handle created by this call is the one traced.
  if (Handle != nullptr) C.Handle = reinterpret_cast<uintptr_t>(*Handle);
  // The record is copied once, at this call, into the firmware's memory: what the
  // driver writes during or after this call cannot change what the report
  // reads.
  if (C.Status == EFI_SUCCESS && Running_ && !Record_)
    for (const auto &[Guid, Interface] : Pairs)
      if (SameGuid(Guid, kBoardInfo2ProtocolGuid)) {
        RecordCopy Copy;
        Copy.Address = reinterpret_cast<uintptr_t>(Interface);
        Copy.Copied = RecordReadable(Interface) && Access_.CopyIn(Copy.Address, &Copy.Record, sizeof Copy.Record);
        // Set even when the copy failed, with Copied false. InstalledRecord can then tell a record
        // that was installed but unreadable from none at all, and a later installation does not
        // take its place.
        Record_ = Copy;
        break;
      }
  return Record(std::move(C));
}

// The caller must hold Mutex_. Readable pages alone are not enough: the record must also lie
// wholly inside the image or inside one pool block, so one that straddles two blocks is refused.
bool Firmware::RecordReadable(const void *P) const {
  const uintptr_t A = reinterpret_cast<uintptr_t>(P);
  const size_t Size = sizeof(BOARD_INFO2_PROTOCOL);
  if (!Region_->Readable(P, Size)) return false;
  // Written with subtractions so that no sum can wrap. For an image of 0x1000 bytes the last
  // offset accepted is 0x1000 - Size; an image smaller than the record is ruled out first, as that
  // difference would wrap round.
  if (ImageSize_ >= Size && A >= ImageBase_ && A - ImageBase_ <= ImageSize_ - Size) return true;
  return Pool_.BlockHolding(P, Size).has_value();
}

std::optional<Firmware::RecordCopy> Firmware::InstalledRecord() const {
  SnapshotLock G(*this);
  return Record_;
}

// Reads the driver's own bytes as they are now, while InstalledRecord gives the copy taken at
// installation; comparing the two shows a later change. Empty when no record was installed or its
// copy failed.
std::optional<BOARD_INFO2_PROTOCOL> Firmware::RereadRecord() const {
  SnapshotLock G(*this);
  if (!Record_ || !Record_->Copied) return std::nullopt;
  // Pool blocks are never handed back and the image stays mapped, so the
  // bytes are still there to read, whatever the driver did since.
  return Access_.Read<BOARD_INFO2_PROTOCOL>(Record_->Address);
}

EFI_STATUS Firmware::HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  std::lock_guard<std::mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::HandleProtocol;
  C.Handle = reinterpret_cast<uintptr_t>(Handle);
  C.Volume = VolumeOfHandle(Handle);
  if (Protocol != nullptr) C.Protocol = MakeTraceGuid(*Protocol);
  C.Status = Handles_.HandleProtocol(Handle, Protocol, Interface);
  // The output is read back only on success, as nothing says what it holds after a failure.
  if (C.Status == EFI_SUCCESS) C.Interface = reinterpret_cast<uintptr_t>(*Interface);
  return Record(std::move(C));
}

EFI_STATUS Firmware::LocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  std::lock_guard<std::mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::LocateProtocol;
  if (Protocol != nullptr) C.Protocol = MakeTraceGuid(*Protocol);
  C.Status = LocateProtocolLocked(Protocol, Interface);
  if (C.Status == EFI_SUCCESS) C.Interface = reinterpret_cast<uintptr_t>(*Interface);
  return Record(std::move(C));
}

// The caller must hold Mutex_. The output is nulled before the search, so a protocol that is not
// found leaves null and no stale pointer. Only a request for the status code protocol consults the
// listener, and it does so before the handles are searched.
EFI_STATUS Firmware::LocateProtocolLocked(EFI_GUID *Protocol, VOID **Interface) {
  if (Interface == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  // Each look-up without a listener is one message lost.
  if (SameGuid(*Protocol, kStatusCodeRuntimeProtocolGuid) && !Listener_.LookUp(Handles_)) return EFI_NOT_FOUND;
  const Installation *Found = Handles_.Locate(*Protocol);
  if (Found == nullptr) return EFI_NOT_FOUND;
  *Interface = Found->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::LocateHandleBuffer(uint32_t Search, EFI_GUID *Protocol, VOID *, UINTN *Count,
                                        EFI_HANDLE **Buffer) {
  std::lock_guard<std::mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::LocateHandleBuffer;
  C.SearchType = Search;
  if (Protocol != nullptr) C.Protocol = MakeTraceGuid(*Protocol);
  C.Status = LocateHandleBufferLocked(Search, Protocol, Count, Buffer);
  if (C.Status == EFI_SUCCESS) {
    C.Count = *Count;
    // The size traced is that of the array: three handles of 8 bytes make 24.
    C.Buffer = Pool_.Describe(*Buffer, *Count * sizeof(EFI_HANDLE));
  }
  return Record(std::move(C));
}

// The caller must hold Mutex_. Once both output pointers are known to be non-null they are set to
// zero and null, and every later failure leaves them so. They get their real values only after the
// array has been allocated and filled.
EFI_STATUS Firmware::LocateHandleBufferLocked(uint32_t Search, EFI_GUID *Protocol, UINTN *Count,
                                              EFI_HANDLE **Buffer) {
  if (Count == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Count = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found;
  if (Search == ByProtocol) {
    if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
    Found = Handles_.HandlesWith(*Protocol);
  } else if (Search == AllHandles) {
    Found = Handles_.AllHandles();
  } else {
    return EFI_INVALID_PARAMETER;  // no notify registrations exist
  }
  if (Found.empty()) return EFI_NOT_FOUND;
  // The array comes from the driver's pool and counts against its limit, so a small limit can make
  // this service fail too. Its origin keeps it apart from blocks the driver asked for with
  // AllocatePool.
  void *Out = Pool_.Allocate(Found.size() * sizeof(EFI_HANDLE), "LocateHandleBuffer", BlockOrigin::OtherService,
                               std::nullopt);
  if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
  Access_.CopyOut(reinterpret_cast<uintptr_t>(Out), Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Count = Found.size();
  *Buffer = static_cast<EFI_HANDLE *>(Out);
  return EFI_SUCCESS;
}

// Decodes the text of a debug string, a debug record or an assertion; other codes are kept with
// their type and value alone. A record that cannot be decoded adds a fault but still becomes a
// message, without text. The driver gets EFI_SUCCESS in each case.
EFI_STATUS Firmware::ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                      const EFI_GUID *Caller, const StatusCodeData *Data) {
  std::function<void(const Message &)> Callback;
  Message M;
  {
    std::lock_guard<std::mutex> G(Mutex_);
    M.Type = Type;
    M.Value = Value;
    // The mask drops the severity bits, so 0x40000003 still counts as EFI_DEBUG_CODE, which is 3.
    if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE && Data != nullptr &&
        SameGuid(Data->Header().Type, kStatusCodeStringGuid)) {
      Result<std::string> Text = ReadStringRecord(*Data);
      if (Text) {
        M.HasText = true;
        M.Text = std::move(*Text);
      } else {
        // The message has not been kept yet, hence the + 1: with four kept, the fault speaks of
        // message 5.
        Fault("message " + std::to_string(Listener_.Messages().size() + 1) +
              ": string record refused: " + Text.Error());
      }
    } else if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE && Data != nullptr &&
               SameGuid(Data->Header().Type, kStatusCodeDebugGuid)) {
      // The arguments' pointers are read here, once, during the call.
      Result<DebugMessage> Text = ReadDebugRecord(
          *Data, [this](uint64_t At, void *Out, size_t Size) { return Access_.CopyIn(At, Out, Size); });
      if (Text) {
        M.HasText = M.DebugRecord = true;
        M.ErrorLevel = Text->ErrorLevel;
        M.Text = std::move(Text->Text);
        // A platform's handler would read through these pointers.
        for (const std::string &What : Text->Unreadable)
          Fault("message " + std::to_string(Listener_.Messages().size() + 1) + ": debug record's " + What +
                " is not memory the driver may read");
      } else {
        Fault("message " + std::to_string(Listener_.Messages().size() + 1) +
              ": debug record refused: " + Text.Error());
      }
    } else if (IsAssertCode(Type, Value) && Data != nullptr) {
      // EDK II's DebugLib instances send the assertion as its own record:
      // it is the driver's ASSERT all the same.
      Result<std::string> Text = ReadAssertRecord(*Data);
      if (Text) {
        M.HasText = true;
        M.Text = std::move(*Text);
      } else {
        Fault("message " + std::to_string(Listener_.Messages().size() + 1) +
              ": assertion record refused: " + Text.Error());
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
    if (Data != nullptr) Code.DataType = MakeTraceGuid(Data->Header().Type);
    // A negative answer means that the message was not kept. The call is traced all the same, but
    // without a message number, and the callback stays unset.
    const long Kept = Listener_.Keep(M);
    if (Kept >= 0) {
      Code.Message = static_cast<size_t>(Kept);
      Callback = OnMessage_;
    }
    C.StatusCode = Code;
    Record(std::move(C));
  }
  if (Callback) Callback(M);
  return EFI_SUCCESS;
}

// Gathers bytes into lines across calls, as a write may end in the middle of one. Writing "ab\ncd"
// makes the message "ab\n" and leaves "cd" in DebugLine_ for the next write or for EndRun. These
// writes are not entered in the trace.
EFI_STATUS Firmware::DebugPortWrite(const std::string &Bytes) {
  std::vector<Message> Lines;
  std::function<void(const Message &)> Callback;
  {
    std::lock_guard<std::mutex> G(Mutex_);
    for (char C : Bytes) {
      DebugLine_ += C;
      // A line, or as much text as a string record holds.
      if (C != '\n' && DebugLine_.size() < TRACE_RECORD_SIZE - 1) continue;
      Message M;
      M.Type = EFI_DEBUG_CODE;
      M.HasText = true;
      M.Text = std::move(DebugLine_);
      DebugLine_.clear();
      // Lines collects what was kept, in order, so that the callback can be given each message
      // once the lock is gone.
      if (Listener_.Keep(M) >= 0) Lines.push_back(std::move(M));
    }
    Callback = OnMessage_;
  }
  if (Callback)
    for (const Message &M : Lines) Callback(M);
  return EFI_SUCCESS;
}

// Index is the volume's position in the set and must be in range, as VolumeOfProtocol returns it.
EFI_STATUS Firmware::ReadSection(size_t Index, const EFI_GUID *Name, EFI_SECTION_TYPE Type, UINTN Instance,
                                 VOID **Buffer, UINTN *Size, UINT32 *AuthenticationStatus) {
  std::lock_guard<std::mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::ReadSection;
  C.Volume = Index;
  if (Name != nullptr) C.File = MakeTraceGuid(*Name);
  C.SectionType = Type;
  C.Instance = Instance;
  // *Size is an input only when the caller brings its own buffer, and then gives its room. It is
  // noted before the read, which may replace it with the section's size.
  if (Buffer != nullptr && *Buffer != nullptr && Size != nullptr) C.Size = *Size;
  C.Status = ReadVolumeSection(Volumes_.Volumes()[Index], Pool_, Access_, Name, Type, Instance, Buffer, Size,
                               AuthenticationStatus, C);
  return Record(std::move(C));
}

EFI_STATUS Firmware::GetVolumeAttributes(size_t Index, EFI_FV_ATTRIBUTES *Attributes) {
  std::lock_guard<std::mutex> G(Mutex_);
  TraceCall C;
  C.Service = TraceService::GetVolumeAttributes;
  C.Volume = Index;
  // Stands unless Attributes is non-null. The answer is the same constant for every volume, so
  // Index only labels the trace.
  C.Status = EFI_INVALID_PARAMETER;
  if (Attributes != nullptr) {
    *Attributes = kVolumeAttributes;
    C.Status = EFI_SUCCESS;
  }
  return Record(std::move(C));
}

}  // namespace orv::host
