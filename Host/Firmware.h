// The firmware side of a host run: a system table whose boot services keep a
// handle database (Host/HandleDatabase.h) and pool accounting (Host/Pool.h),
// a status-code listener (Host/StatusCodeListener.h), and one firmware-volume
// protocol per parsed volume (Host/VolumeProtocol.h). Unused services answer
// EFI_UNSUPPORTED. The tables, the protocol instances, the image, the pool's
// blocks and the driver's stack live in one shared region (Host/Region.h);
// the tables' members are trampolines (Host/ChildServices.h) that, in the
// driver's process, carry each call over the channel to Serve() here. This
// class keeps its own state in its own memory, checks every pointer a call
// hands it against the region, records the trace and the driver's faults.
// While the driver runs, the firmware reaches the region only through its
// RegionAccess: each argument and each structure it points to is copied in
// once, checked and used as that copy (Serve); the services below work on
// the firmware's own memory alone.
#ifndef ORV_HOST_FIRMWARE_H_
#define ORV_HOST_FIRMWARE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Host/Channel.h"
#include "Host/HandleDatabase.h"
#include "Host/PcdServices.h"
#include "Host/PeLoader.h"
#include "Host/ServiceStubs.h"
#include "Host/Pool.h"
#include "Host/Region.h"
#include "Host/RegionAccess.h"
#include "Host/StatusCodeListener.h"
#include "Host/Trace.h"
#include "Host/VolumeProtocol.h"
#include "VolumeLib/VolumeSet.h"
#include "Pi/PiStatusCode.h"
#include "Protocol/BoardInfo2.h"
#include "Protocol/FirmwareVolume2.h"
#include "Uefi.h"

namespace orv::host {

class Firmware {
  struct Passkey {};

 public:
  // Volumes get one handle each, in their index order. Refused when the
  // region cannot be mapped.
  static base::Result<std::shared_ptr<Firmware>> Create(const fv::VolumeSet &Volumes);
  // For Create alone (through make_shared).
  Firmware(Passkey, const fv::VolumeSet &Volumes, std::unique_ptr<Region> R,
           base::Result<std::optional<fv::PcdDatabase>> Pcd);
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return System_; }
  EFI_HANDLE ImageHandle() const { return ImageHandle_; }
  const Region &DriverRegion() const { return *Region_; }
  // The tables whose service members the driver's process points at its
  // own trampolines before the entry runs.
  struct ChildTables {
    EFI_BOOT_SERVICES *Boot;
    EFI_RUNTIME_SERVICES *Runtime;
    EFI_STATUS_CODE_PROTOCOL *StatusCode;
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Volumes;  // one per volume
    size_t VolumeCount;
    EFI_DXE_SERVICES *Dxe;
    EFI_DEVICE_PATH_UTILITIES_PROTOCOL *DevicePath;
    PCD_PROTOCOL *Pcd;        // null when the flash carries no PCD database
    EFI_PCD_PROTOCOL *PiPcd;  // null likewise
  };
  ChildTables TablesToBind() const;

  // Loads the driver image into the region (once per firmware): the image a
  // run (Host/ImageRun.h) may start.
  base::Result<std::shared_ptr<LoadedImage>> LoadImage(const std::vector<uint8_t> &File);
  const LoadedImage *Image() const { return Image_.get(); }

  // The status-code listener appears only after this many messages were sent
  // without one (each lost, as they are on real firmware).
  void SetLateListener(unsigned Messages);
  // Publishes a record under the board-information GUID before the run, as a
  // driver serving several platforms would: a copy of Record in the region.
  void Preinstall(const BOARD_INFO2_PROTOCOL &Record);
  void SetMessageCallback(std::function<void(const Message &)> Callback);
  // The driver's run: installations made after this are the driver's. The
  // image's range is where a record it installs may lie besides its pool.
  void BeginRun(uintptr_t ImageBase = 0, size_t ImageSize = 0);
  // The driver's run is over, however it ended: the debug port's bytes after
  // its last newline become the last message, marked unterminated.
  void EndRun();

  // The record the driver installed under the board-information GUID, as the
  // firmware copied it out of the driver's memory at that call: the report
  // reads this copy, never the live record. Bytes are copied only when the
  // record lay in the image or in a live pool block.
  struct RecordCopy {
    uint64_t Address = 0;
    bool Copied = false;
    BOARD_INFO2_PROTOCOL Record{};
  };
  std::optional<RecordCopy> InstalledRecord() const;
  // The installed record read once more, as it is now (for a change made
  // after installation); nothing when no copy was taken.
  std::optional<BOARD_INFO2_PROTOCOL> RereadRecord() const;

  // Snapshots of the firmware's own state (what the driver did is read
  // here, never from the driver's process).
  // The first kMaxMessages messages; later ones are counted, not kept, and
  // not passed to the message callback.
  std::vector<Message> Messages() const;
  std::vector<Message> MessagesSince(size_t First) const;
  size_t MessagesOmitted() const;
  static constexpr size_t kMaxMessages = StatusCodeListener::kMaxMessages;
  unsigned LostMessages() const;
  std::vector<std::string> Faults() const;  // the driver's faults: bad frees, bad records
  size_t FaultsOmitted() const;              // past the first kMaxFaults
  static constexpr size_t kMaxFaults = 1000;
  std::vector<PoolBlock> LiveBlocks() const;
  // Each live block in turn, under the firmware's lock (Each must not call
  // back into the firmware): for a run that left many.
  void ForEachLiveBlock(const std::function<void(const PoolBlock &)> &Each) const;
  std::vector<Installation> Installations() const;
  // Past this many installations in all, InstallMultipleProtocolInterfaces
  // answers EFI_OUT_OF_RESOURCES.
  static constexpr size_t kMaxInstallations = HandleDatabase::kMaxInstallations;
  // Every call the driver made, in order (Host/Trace.h), up to kMaxTraceCalls;
  // the calls past that are only counted.
  std::vector<TraceCall> Trace() const;
  size_t TraceOmitted() const;
  static constexpr size_t kMaxTraceCalls = 4096;
  // The calls a diagnosis reads, from the whole run: the trace above with,
  // past it, the calls of interest (Host/Trace.h) and the last call.
  std::vector<TraceCall> DiagnosisCalls() const;
  // The live block holding [P, P + Size), if any.
  std::optional<PoolBlock> BlockHolding(const void *P, size_t Size) const;

  // Every block the run allocates counts against the pool limit, freed ones
  // too (they stay allocated, so a second free is recognised), each at its
  // size plus kPoolBlockCost for its bookkeeping. Past the limit,
  // AllocatePool (and a service that would allocate) answers
  // EFI_OUT_OF_RESOURCES, and PoolRefusals() counts it.
  static constexpr size_t kDefaultPoolLimit = Pool::kDefaultLimit;
  static constexpr size_t kPoolBlockCost = Pool::kBlockCost;
  void SetPoolLimit(size_t Bytes);
  size_t PoolLimit() const;
  size_t PoolCharged() const;
  size_t PoolRefusals() const;

  const fv::VolumeSet &Volumes() const { return Volumes_; }

  // The PCD protocols, offered when the flash carries PcdDxe's database:
  // each call a use of a token, kept in order (the first kMaxPcdUses; the
  // rest counted). A call PcdDxe would halt on (its ASSERT) is the run's
  // halt, Halt() its reason; the calls after it are not answered.
  struct PcdUse {
    ServiceTable Table = ServiceTable::Pcd;
    std::string Member;  // "Get32", "SetPtrEx"
    std::string Token;   // the database's name for it (PcdDatabase::TokenName)
    bool Set = false;
    bool Pointer = false;        // GetPtr/SetPtr: Value is bytes, not a number
    bool SizeOnly = false;       // GetSize: Size is the answer
    size_t Size = 0;             // the value's size after the call
    std::vector<uint8_t> Value;  // the value after the call (a Get's answer)
    EFI_STATUS Status = EFI_SUCCESS;  // a Set's
  };
  static constexpr size_t kMaxPcdUses = 1024;
  const PcdServices *Pcd() const { return Pcd_ ? &*Pcd_ : nullptr; }
  // Why the flash's PCD database was not read (and the protocols not
  // offered); empty when it was, or when there is none.
  const std::string &PcdUnread() const { return PcdUnread_; }
  std::vector<PcdUse> PcdUses() const;
  size_t PcdUsesOmitted() const;
  std::optional<std::string> Halt() const;

  // One call from the driver's process, Words of its frame received: each
  // argument the words point to copied in once and checked, then carried out
  // as below on the copies, and what the service hands back written out to
  // the addresses checked. A pointer the driver may not use is the driver's
  // fault, answered EFI_INVALID_PARAMETER.
  EFI_STATUS Serve(const ChildFrame &F, size_t Words);
  // The region as Serve reaches it (the tests' race mode sets its hook).
  RegionAccess &Access() { return Access_; }

  // The services, as Serve calls them: every pointer is to the firmware's
  // own memory (the copies Serve made), except that a caller's ReadSection
  // buffer is a region address, written through the RegionAccess.
  // Type and Search are the driver's numbers, any of them: an enum holds
  // only the values it names.
  EFI_STATUS AllocatePool(uint32_t Type, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);
  EFI_STATUS InstallMultiple(EFI_HANDLE *Handle, const std::vector<std::pair<EFI_GUID, void *>> &Pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS LocateHandleBuffer(uint32_t Search, EFI_GUID *Protocol, VOID *Key, UINTN *Count, EFI_HANDLE **Buffer);
  EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              const EFI_GUID *Caller, const StatusCodeData *Data);
  EFI_STATUS ReadSection(size_t Volume, const EFI_GUID *Name, EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer,
                         UINTN *Size, UINT32 *AuthenticationStatus);
  EFI_STATUS GetVolumeAttributes(size_t Volume, EFI_FV_ATTRIBUTES *Attributes);
  // The volume whose protocol instance This is.
  std::optional<size_t> VolumeOfProtocol(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) const;
  // Any boot-services member the emulation does not offer (index into the
  // table's members, in their published order).
  EFI_STATUS Unsupported(ServiceTable Table, size_t Member);
  // Bytes the driver wrote to the debug port: each line is a message, as a
  // status-code string record's text is.
  EFI_STATUS DebugPortWrite(const std::string &Bytes);

 private:
  void Fault(const std::string &What);
  // Keeps Call in the trace; its status, for the service to return.
  EFI_STATUS Record(TraceCall Call);
  std::optional<size_t> VolumeOfHandle(EFI_HANDLE H) const;
  bool RecordReadable(const void *P) const;
  EFI_STATUS LocateProtocolLocked(EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS LocateHandleBufferLocked(uint32_t Search, EFI_GUID *Protocol, UINTN *Count, EFI_HANDLE **Buffer);

  // A call's pointer the driver may not use: recorded as a fault and in the
  // trace under Service.
  EFI_STATUS Refuse(TraceService Service, const std::string &What);
  EFI_STATUS ServeInstall(const ChildFrame &F);
  EFI_STATUS ServeStatusCode(const ChildFrame &F);
  EFI_STATUS ServeDebugPort(const ChildFrame &F);
  EFI_STATUS ServeReadSection(const ChildFrame &F);
  uint64_t ServePcd(const ChildFrame &F);
  uint64_t PcdHalt(const std::string &Why);
  // Where a pointer token's value is placed for GetPtr: its room, taken
  // from the firmware's PCD area on its first read, the same address after.
  std::optional<uint64_t> PcdPlace(const fv::PcdToken &T, const std::vector<uint8_t> &Room);

  const fv::VolumeSet &Volumes_;
  mutable std::mutex Mutex_;
  class SnapshotLock;

  std::unique_ptr<Region> Region_;
  RegionAccess Access_;
  EFI_SYSTEM_TABLE *System_;
  EFI_BOOT_SERVICES *Boot_;
  EFI_RUNTIME_SERVICES *Runtime_;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *VolumeProtocols_;  // one per volume, in the region
  EFI_DXE_SERVICES *Dxe_;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *DevicePath_;
  BOARD_INFO2_PROTOCOL *PreinstalledRecord_;
  std::shared_ptr<LoadedImage> Image_;

  HandleDatabase Handles_;
  EFI_HANDLE ImageHandle_ = nullptr;
  bool Running_ = false;
  uintptr_t ImageBase_ = 0;
  size_t ImageSize_ = 0;
  std::optional<RecordCopy> Record_;
  Pool Pool_;
  StatusCodeListener Listener_;
  std::string DebugLine_;  // the debug port's bytes since its last line

  std::vector<std::string> Faults_;
  size_t FaultsOmitted_ = 0;
  std::vector<TraceCall> Trace_;
  size_t TraceCalls_ = 0;  // made, kept or not
  CallsOfInterest Interest_;
  std::function<void(const Message &)> OnMessage_;

  std::optional<PcdServices> Pcd_;
  std::string PcdUnread_;
  PCD_PROTOCOL *PcdProtocol_ = nullptr;
  EFI_PCD_PROTOCOL *PiPcdProtocol_ = nullptr;
  uint8_t *PcdArea_ = nullptr;  // GetPtr's values, in the region's tables
  size_t PcdAreaSize_ = 0, PcdAreaUsed_ = 0;
  std::vector<size_t> PcdPlaced_;  // per token, its value's offset in the area + 1 (0: not placed)
  std::vector<PcdUse> PcdUses_;
  size_t PcdUsesOmitted_ = 0;
  std::optional<std::string> Halt_;
};

}  // namespace orv::host

#endif
