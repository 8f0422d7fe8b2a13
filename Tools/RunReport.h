// What `boardinfo run` found out about one run, shared by the report's two
// forms (text, JSON), the call trace's printers and the diagnosis.
#ifndef ORV_TOOLS_RUN_REPORT_H_
#define ORV_TOOLS_RUN_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Host/ByteText.h"
#include "Host/Firmware.h"
#include "Host/ImageRun.h"
#include "Host/Trace.h"
#include "Host/VolumeSet.h"
#include "Tools/Text.h"

namespace orv::tools {

// Where one address of the record points.
struct Target {
  bool Set = false;       // the field is not 0
  bool InBuffer = false;  // inside a live pool block the driver was given
  bool Resolved = false;  // ... filled from a volume
  uint64_t Address = 0;
  size_t Volume = 0, Offset = 0;
  EFI_GUID File{};
  std::string Why;  // when set but not resolved
};

struct DsdtFacts {
  bool Read = false;    // at least 4 bytes were there to look at
  bool IsDsdt = false;  // ... and they say "DSDT"
  std::string Signature, OemId;
  uint32_t TableLength = 0;
  std::string Checksum;  // "holds", "fails", or why it cannot be told
};

struct Report {
  // published, stepped-aside, halted, failed, invalid-record, faulted,
  // timed-out
  std::string Outcome;
  bool Returned = false;
  EFI_STATUS Status = 0;
  std::string AssertText;
  std::string FaultText;  // how the driver faulted, when it did
  std::optional<host::DriverFault> Fault;
  bool Confined = false;  // the driver ran in its confined child
  uint64_t ImageBase = 0, ImageSize = 0;  // where the image was mapped
  std::vector<host::Message> Messages;
  unsigned Lost = 0;
  bool Published = false;
  Target Pci, Sio, Apic, Dsdt;
  uint64_t DsdtLength = 0;
  DsdtFacts DsdtInfo;
  std::vector<host::PoolBlock> Live;
  size_t PoolLimit = 0, PoolCharged = 0, PoolRefusals = 0;
  std::vector<std::string> Faults;
  // Past the firmware's bounds: counted, not kept.
  size_t MessagesOmitted = 0, FaultsOmitted = 0;
  // Why the published record is invalid; empty when it holds up.
  std::vector<std::string> RecordProblems;
  std::vector<host::TraceCall> Trace;
  size_t TraceOmitted = 0;
  std::vector<std::string> Diagnosis;
};

// The assertion as one line, without the newlines the driver ends it with.
inline std::string AssertLine(const Report &R) {
  return R.AssertText.substr(0, R.AssertText.find_last_not_of('\n') + 1);
}

using host::Hex;
using host::SizeText;
std::string StatusName(EFI_STATUS Status);
// "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4 (board-data file)".
std::string GuidText(const host::TraceGuid &G);

// The call trace, one line per call ("  3  ReadSection(volume 0, ...) =
// EFI_SUCCESS, ..."), and as JSON objects with the fields the call has.
std::vector<std::string> TraceLines(const std::vector<host::TraceCall> &Trace);
// One call as its line has it, without the index.
std::string TraceCallText(const host::TraceCall &C);
Json TraceJson(const std::vector<host::TraceCall> &Trace);

// Sentences that say why the run ended as it did, from the trace, the
// volumes and what was published.
std::vector<std::string> Diagnose(const Report &R, const host::VolumeSet &Volumes);

}  // namespace orv::tools

#endif
