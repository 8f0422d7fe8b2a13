/*
 * Gives traced calls their readable names and picks, from a run of any length, the calls worth
 * keeping beyond the detailed trace. Note takes the calls one at a time in run order, and Wanted
 * turns each into keys for the facts it shows, remembered in Seen_. A call past the trace that
 * shows a new fact goes to Kept_, and With joins the trace, Kept_ and the last call.
 */
#include "Host/Trace.h"

#include "Base/Guid.h"
#include "VolumeLib/Format.h"

namespace orv::host {

using base::SameGuid;

// Returns null for a GUID not in the table, so callers must test the result.
const char *KnownGuidName(const EFI_GUID &Guid) {
  static const struct {
    const EFI_GUID *Guid;
    const char *Name;
  } kNames[] = {
      {&kBoardInfo2ProtocolGuid, "board-information protocol"},
      {&kBoardDataFileGuid, "board-data file"},
      {&kBoardDataSectionGuid, "board-data subtype"},
      {&kAcpiTableStorageFileGuid, "ACPI table storage file"},
      {&kFirmwareVolume2ProtocolGuid, "firmware-volume protocol"},
      {&kStatusCodeRuntimeProtocolGuid, "status-code protocol"},
      {&kStatusCodeStringGuid, "status-code string data"},
      {&kStatusCodeDebugGuid, "status-code debug data"},
      {&kStatusCodeSpecificDataGuid, "status-code specific data"},
      {&fv::kFileSystem2Guid, "FFS2 file system"},
      {&fv::kFileSystem3Guid, "FFS3 file system"},
      {&fv::kLzmaSectionGuid, "LZMA compression"},
      {&kHobListGuid, "HOB list"},
      {&kDxeServicesTableGuid, "DXE services table"},
      {&kDevicePathUtilitiesProtocolGuid, "device-path utilities protocol"},
      {&kPcdProtocolGuid, "PCD protocol"},
      {&kEfiPcdProtocolGuid, "PI PCD protocol"},
  };
  for (const auto &N : kNames)
    if (SameGuid(*N.Guid, Guid)) return N.Name;
  return nullptr;
}

TraceGuid MakeTraceGuid(const EFI_GUID &Value) {
  const char *Name = KnownGuidName(Value);
  // A std::string must not be built from a null pointer, so an unknown GUID gets an empty name.
  return {Value, Name ? Name : ""};
}

const char *TraceServiceName(TraceService Service) {
  switch (Service) {
    case TraceService::LocateProtocol: return "LocateProtocol";
    case TraceService::LocateHandleBuffer: return "LocateHandleBuffer";
    case TraceService::HandleProtocol: return "HandleProtocol";
    case TraceService::InstallMultipleProtocolInterfaces: return "InstallMultipleProtocolInterfaces";
    case TraceService::AllocatePool: return "AllocatePool";
    case TraceService::FreePool: return "FreePool";
    case TraceService::ReadSection: return "ReadSection";
    case TraceService::GetVolumeAttributes: return "GetVolumeAttributes";
    case TraceService::ReportStatusCode: return "ReportStatusCode";
    case TraceService::Unsupported: return "unsupported";
    case TraceService::Pcd: return "PCD";
  }
  return "unknown";
}

const char *TraceServiceTable(const TraceCall &C) {
  switch (C.Service) {
    case TraceService::ReadSection:
    case TraceService::GetVolumeAttributes: return TableName(ServiceTable::FirmwareVolume2);
    case TraceService::ReportStatusCode: return TableName(ServiceTable::StatusCode);
    case TraceService::Unsupported:
    case TraceService::Pcd: return TableName(C.Table);
    default: return TableName(ServiceTable::BootServices);
  }
}

// A key's first number, 0 to 5, is the kind of fact. Once Seen_ holds 8192 keys, First refuses
// every call.
bool CallsOfInterest::Wanted(const TraceCall &C) {
  // Each fact once: the key names it, the first call that shows it is kept.
  auto First = [&](Key K) { return Seen_.size() < 2 * kMaxCalls && Seen_.insert(std::move(K)).second; };
  switch (C.Service) {
    case TraceService::ReadSection: {
      if (!C.File || !C.Volume || !C.SectionType) return false;
      if (!SameGuid(C.File->Value, kBoardDataFileGuid) && !SameGuid(C.File->Value, kAcpiTableStorageFileGuid))
        return false;
      // The GUID's raw bytes give the key an ordering; the explicit length keeps zero bytes.
      const std::string File(reinterpret_cast<const char *>(&C.File->Value), sizeof(EFI_GUID));
      bool Keep = First({0, *C.Volume, File, *C.SectionType, 0});
      // First stands left of || so that its key is recorded even when Keep is already true. A
      // first successful read of instance 0 records kinds 0 and 1; instance 1 then adds only a
      // kind 1 key and is kept, and a repeat of either adds nothing.
      if (!EFI_ERROR(C.Status) && C.Buffer && C.Instance) Keep = First({1, *C.Volume, File, *C.SectionType, *C.Instance}) || Keep;
      if (C.Status == EFI_OUT_OF_RESOURCES) Keep = First({2, *C.Volume, File, *C.SectionType, 0}) || Keep;
      return Keep;
    }
    case TraceService::LocateProtocol:
      // First comes last, so a failed look-up does not use up the key.
      return C.Protocol && SameGuid(C.Protocol->Value, kBoardInfo2ProtocolGuid) && !EFI_ERROR(C.Status) &&
             First({3, 0, "", 0, 0});
    case TraceService::LocateHandleBuffer: {
      if (!EFI_ERROR(C.Status) && !(C.Count && *C.Count == 0)) return false;
      bool Keep = First({4, 0, "", 0, 0});
      if (C.Status == EFI_OUT_OF_RESOURCES) Keep = First({5, 0, "", 0, 0}) || Keep;
      return Keep;
    }
    default:
      return false;
  }
}

// Wanted must be evaluated first, because it records the keys even for a call that is not stored.
void CallsOfInterest::Note(const TraceCall &Call, bool InTrace) {
  // Calls in the trace count as seen, so nothing past it repeats them.
  if (Wanted(Call) && !InTrace && Kept_.size() < kMaxCalls) Kept_.push_back(Call);
  // Stays empty when the whole run fits in the trace.
  if (!InTrace) Last_ = Call;
}

std::vector<TraceCall> CallsOfInterest::With(const std::vector<TraceCall> &Trace) const {
  std::vector<TraceCall> All = Trace;
  All.insert(All.end(), Kept_.begin(), Kept_.end());
  // The last call may itself have been kept: with both at index 7000 it is not added twice.
  if (Last_ && (Kept_.empty() || Kept_.back().Index != Last_->Index)) All.push_back(*Last_);
  return All;
}

}  // namespace orv::host
