/*
 * Turns trace values into words for whoever prints a run: a GUID into the host's description of
 * it, a service into its own name and the table it belongs to. MakeTraceGuid builds on
 * KnownGuidName and stores an empty string where that finds no name.
 */
#include "Host/Trace.h"

#include "Host/Guid.h"

namespace orv::host {

// Compares by value down a short table. The result is a string literal, so it can be kept without
// a copy. A GUID outside the table gives null, which must be tested before a std::string is made
// of it.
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
      {&kFileSystem2Guid, "FFS2 file system"},
      {&kFileSystem3Guid, "FFS3 file system"},
      {&kLzmaSectionGuid, "LZMA compression"},
  };
  for (const auto &N : kNames)
    if (SameGuid(*N.Guid, Guid)) return N.Name;
  return nullptr;
}

TraceGuid MakeTraceGuid(const EFI_GUID &Value) {
  const char *Name = KnownGuidName(Value);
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
  }
  return "unknown";
}

const char *TraceServiceTable(TraceService Service) {
  switch (Service) {
    case TraceService::ReadSection:
    case TraceService::GetVolumeAttributes: return "firmware volume";
    case TraceService::ReportStatusCode: return "status code";
    // Unsupported lands here along with the boot services proper; a new member of another table
    // needs its own case above.
    default: return "boot services";
  }
}

}  // namespace orv::host
