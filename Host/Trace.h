// The call trace of a run: every firmware call the driver's process carried
// over the channel (Host/Channel.h), in the order the firmware answered
// them, as plain data. The firmware records each call as it serves the
// frame, in its own process: nothing the driver writes reaches the trace
// but through the frame's checked arguments. Addresses in it (handles,
// buffers, interfaces) are the driver's own, the region being mapped at one
// address in both processes. It is the host's counterpart of a firmware
// debug log, read by whoever prints a run (text or JSON) and by the
// diagnosis, which works out from it what the driver looked for and where.
//
// Firmware::Trace() returns a copy taken under the firmware's lock, so it
// may be read while the driver still runs; Firmware::TraceOmitted() counts
// the calls past the kept length. One TraceCall per call, filled when the
// firmware has answered it, so the result and what it handed back are
// known. Fields that a service does not have stay empty:
//
//   Service               Protocol  Handle  Volume  File/Section/Instance  Size         Buffer
//   LocateProtocol        yes       -       -       -                      -            -      Interface
//   LocateHandleBuffer    yes       -       -       -                      -            yes    Handles
//   HandleProtocol        yes       yes     (*)     -                      -            -      Interface
//   InstallMultiple...    -         yes     -       -                      -            -      Installed
//   AllocatePool          -         -       -       -                      yes          yes    MemoryType
//   FreePool              -         -       -       -                      (block's)    yes    (the block freed)
//   ReadSection           -         -       yes     yes                    in: caller's yes
//   GetVolumeAttributes   -         -       yes     -                      -            -
//   ReportStatusCode      -         -       -       -                      -            -      StatusCode
//   Unsupported           -         -       -       -                      -            -      (Member names it)
//   Pcd                   -         -       -       -                      -            -      (Member, Table)
//   (*) the volume the handle serves, when it is a volume's handle.
//
// Volumes are indexes into VolumeSet::Volumes() (handle order); offsets are
// offsets in that volume's bytes (decoded streams included, as Provenance).
#ifndef ORV_HOST_TRACE_H_
#define ORV_HOST_TRACE_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Host/KnownGuids.h"
#include "Host/ServiceStubs.h"
#include "Uefi.h"

namespace orv::host {

// Where the bytes of a pool block came from, when a firmware service filled
// it from a volume.
struct Provenance {
  size_t Volume = 0;
  size_t Offset = 0;  // of the block's first byte, in the volume's bytes
  EFI_GUID File{};
  EFI_SECTION_TYPE SectionType = 0;
};

enum class TraceService {
  LocateProtocol,
  LocateHandleBuffer,
  HandleProtocol,
  InstallMultipleProtocolInterfaces,
  AllocatePool,
  FreePool,
  ReadSection,          // EFI_FIRMWARE_VOLUME2_PROTOCOL member
  GetVolumeAttributes,  // EFI_FIRMWARE_VOLUME2_PROTOCOL member
  ReportStatusCode,     // EFI_STATUS_CODE_RUNTIME_PROTOCOL member
  Unsupported,          // a member not offered, of any table: answered EFI_UNSUPPORTED
  Pcd,                  // a PCD protocol's member: TraceCall::Member and Table name it
};

// The service's own name, as the tables name the member ("ReadSection");
// "unsupported" for Unsupported, whose TraceCall::Member names the member.
const char *TraceServiceName(TraceService Service);

// A GUID argument: its value, and the host's name for it when it has one
// (KnownGuidName; empty otherwise).
struct TraceGuid {
  EFI_GUID Value{};
  std::string Name;
};
TraceGuid MakeTraceGuid(const EFI_GUID &Value);

// A buffer a service handed to the driver, or one the driver handed back.
struct TraceBuffer {
  uint64_t Address = 0;
  uint64_t Size = 0;
  bool InPool = false;              // a pool block of this run (AllocatePool, ReadSection, ...)
  std::optional<Provenance> From;   // filled from a volume: which, and from where
};

struct TraceStatusCode {
  EFI_STATUS_CODE_TYPE Type = 0;
  EFI_STATUS_CODE_VALUE Value = 0;
  uint32_t Instance = 0;
  std::optional<TraceGuid> CallerId;
  std::optional<TraceGuid> DataType;  // of the data record, when one came
  // Index into Firmware::Messages() of the message this call delivered, or
  // empty when no listener was there to take it.
  std::optional<size_t> Message;
};

struct TraceCall {
  size_t Index = 0;  // 0 for the first call of the run
  TraceService Service = TraceService::Unsupported;
  std::string Member;  // the member called, as its table names it ("ReadSection", "Stall")
  ServiceTable Table = ServiceTable::BootServices;  // of a member not offered
  EFI_STATUS Status = 0;  // what the call returned (Tools name it with "%r")

  std::optional<TraceGuid> Protocol;   // the protocol GUID asked for
  std::optional<uint64_t> Handle;      // the handle passed (HandleProtocol) or installed on
  std::optional<size_t> Volume;        // the volume a handle or a volume protocol serves
  std::optional<TraceGuid> File;       // ReadSection: file name
  std::optional<EFI_SECTION_TYPE> SectionType;  // ReadSection: type asked for
  std::optional<uint64_t> Instance;    // ReadSection: instance asked for
  std::optional<uint64_t> Size;        // AllocatePool: size asked; ReadSection: size of the caller's buffer
  std::optional<uint32_t> MemoryType;  // AllocatePool
  std::optional<uint32_t> SearchType;  // LocateHandleBuffer: EFI_LOCATE_SEARCH_TYPE
  std::optional<uint64_t> Count;       // LocateHandleBuffer: handles returned
  std::optional<uint64_t> Interface;   // LocateProtocol, HandleProtocol: the interface returned
  std::optional<TraceBuffer> Buffer;   // returned (or, for FreePool, given back)
  std::vector<TraceGuid> Installed;    // InstallMultipleProtocolInterfaces: the GUIDs, in order
  std::optional<TraceStatusCode> StatusCode;
};

// The table the call's member belongs to: "boot services", "firmware
// volume", "status code", or a table of a member not offered.
const char *TraceServiceTable(const TraceCall &C);


// The calls a diagnosis of the run reads, kept from the whole run however
// long it is, while the detailed trace keeps only its first calls. Of each
// call past the trace it keeps (up to kMaxCalls in all):
//   - ReadSection of the board-data or the ACPI table storage file: the
//     first call for each volume, file and section type (the volumes the
//     driver searched), each instance it was handed, and the first the pool
//     refused;
//   - the first LocateProtocol that found the board-information protocol,
//     the first LocateHandleBuffer that found nothing, and the first that
//     the pool refused;
// and the run's last call.
class CallsOfInterest {
 public:
  static constexpr size_t kMaxCalls = 4096;

  // Every call of the run, in order; InTrace when the trace keeps it.
  void Note(const TraceCall &Call, bool InTrace);
  // The kept trace with these calls merged in, in call order.
  std::vector<TraceCall> With(const std::vector<TraceCall> &Trace) const;

 private:
  bool Wanted(const TraceCall &Call);

  using Key = std::tuple<int, size_t, std::string, uint32_t, uint64_t>;
  std::set<Key> Seen_;
  std::vector<TraceCall> Kept_;  // past the trace
  std::optional<TraceCall> Last_;
};

}  // namespace orv::host

#endif
