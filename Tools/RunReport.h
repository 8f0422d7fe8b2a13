// What `boardinfo run` found out about one run, shared by the report's two
// forms (text, JSON), the call trace's printers and the diagnosis.
#ifndef ORV_TOOLS_RUN_REPORT_H_
#define ORV_TOOLS_RUN_REPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Host/ByteText.h"
#include "Host/EmulatedFirmware.h"
#include "Host/ImageRun.h"
#include "Host/Trace.h"
#include "Tools/DriverImage.h"
#include "Tools/Outcome.h"
#include "VolumeLib/VolumeSet.h"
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
  // The pool block it points into, and how far into it.
  std::optional<host::PoolBlock> Block;
  uint64_t BlockOffset = 0;
  std::string Why;  // when set but not resolved
};

struct DsdtFacts {
  bool Read = false;    // at least 4 bytes were there to look at
  bool IsDsdt = false;  // ... and they say "DSDT"
  std::string Signature, OemId;
  uint32_t TableLength = 0;
  // Whether the bytes of the table sum to 0; empty when that cannot be told
  // (CannotTell says why).
  std::optional<bool> ChecksumHolds;
  uint8_t Sum = 0;
  std::string CannotTell;
};

// A field of the record that differs between the copy taken at installation
// and the bytes read again at the end of the run.
struct RecordChange {
  std::string Field;
  uint64_t Installed = 0, Now = 0;
};

// Something the board would boot with that is wrong (`boardinfo check`):
// Kind names the fault, Where the place, Expected and Found the values, Text
// says it in a sentence.
struct Finding {
  std::string Kind, Where, Expected, Found, Text;
};

struct Report {
  Outcome Result = Outcome::Published;
  bool Returned = false;
  EFI_STATUS Status = 0;
  std::string AssertText;
  std::string FaultText;  // how the driver faulted, when it did
  std::optional<host::DriverFault> Fault;
  bool Confined = false;  // the driver ran in its confined child
  bool Preinstalled = false;  // a record was installed before the driver started
  DriverImage Image;  // which image ran, and the module's files in the volumes
  uint64_t ImageBase = 0, ImageSize = 0;  // where the image was mapped
  std::vector<host::Message> Messages;
  unsigned Lost = 0;
  bool Published = false;  // the driver installed a record
  uint64_t RecordAddress = 0;
  Target Pci, Sio, Apic, Dsdt;
  uint64_t DsdtLength = 0;
  // What the DSDT field points at, copied once from its pool block: the
  // facts and sentences about the table read this copy.
  std::vector<uint8_t> DsdtBytes;
  DsdtFacts DsdtInfo;
  std::vector<RecordChange> Changes;
  // The blocks still allocated at the end: all counted, the first
  // kMaxListedBlocks kept.
  std::vector<host::PoolBlock> Live;
  size_t LiveCount = 0;
  uint64_t LiveBytes = 0;
  static constexpr size_t kMaxListedBlocks = 1000;
  size_t PoolLimit = 0, PoolCharged = 0, PoolRefusals = 0;
  std::vector<std::string> Faults;
  // Past the firmware's bounds: counted, not kept.
  size_t MessagesOmitted = 0, FaultsOmitted = 0;
  // Why the published record is invalid; empty when it holds up.
  std::vector<std::string> RecordProblems;
  std::vector<host::TraceCall> Trace;
  size_t TraceOmitted = 0;
  // What the diagnosis reads: the trace and, past it, the calls of interest
  // of the whole run (Firmware::DiagnosisCalls).
  std::vector<host::TraceCall> Calls;
  std::vector<std::string> Diagnosis;
  bool CheckCommand = false;  // `check`, not `run`
  bool Checked = false;       // ... and Findings were looked for: the driver published
  std::vector<Finding> Findings;
};

// The assertion as one line, without the newlines the driver ends it with.
inline std::string AssertLine(const Report &R) {
  return R.AssertText.substr(0, R.AssertText.find_last_not_of('\n') + 1);
}

// "holds", "fails", or "cannot be told: <why>".
inline std::string ChecksumText(const DsdtFacts &D) {
  if (D.ChecksumHolds) return *D.ChecksumHolds ? "holds" : "fails";
  return "cannot be told: " + D.CannotTell;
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
// volumes (looked at by the tool itself) and what was published.
std::vector<std::string> Diagnose(const Report &R, const host::VolumeSet &Volumes);
// What `check` finds wrong with a board whose driver published a record.
std::vector<Finding> CheckBoard(const Report &R, const host::VolumeSet &Volumes);

// One run of the driver over parsed volumes, as `run` makes it and `map
// --run` takes it: the emulated firmware made from Volumes, the image loaded
// into the region its process shares, the driver run in its confined child,
// and what this process recorded collected and diagnosed. BeforeRun, when
// given, sees the firmware and the image just before the driver starts.
struct DriverRun {
  DriverImage Image;  // ChooseDriverImage's choice
  uint64_t InputLimit = 0;
  uint64_t PoolLimit = host::Firmware::kDefaultPoolLimit;
  unsigned LateListener = 0;
  bool Preinstalled = false;
  host::RunLimits Limits;  // the run's time bound (--timeout)
};
host::Result<Report> RunDriver(const host::VolumeSet &Volumes, const DriverRun &Run,
                               const std::function<void(host::Firmware &, const host::LoadedImage &)> &BeforeRun = {});

}  // namespace orv::tools

#endif
