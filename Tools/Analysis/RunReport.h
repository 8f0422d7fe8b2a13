// What `boardinfo run` and `check` found out about one run, as typed values
// made once: the outcome, the record and where each field points, the pool,
// every problem as a Finding. The text, the JSON and the JUnit report are
// renderings of it; the call trace's printers and the diagnosis read it.
#ifndef ORV_TOOLS_RUN_REPORT_H_
#define ORV_TOOLS_RUN_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/ByteText.h"
#include "Host/Firmware.h"
#include "Host/ImageRun.h"
#include "Host/Trace.h"
#include "Protocol/BoardInfo2.h"
#include "Tools/Analysis/VolumeSurvey.h"
#include "Tools/Analysis/Finding.h"
#include "Tools/Analysis/DriverImage.h"
#include "Tools/Outcome.h"
#include "Tools/Text.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::tools {

// Where one address of the record points.
struct FieldTarget {
  bool Set = false;       // the field is not 0
  bool InBuffer = false;  // inside a live pool block the driver was given
  bool Resolved = false;  // ... filled from a volume
  uint64_t Address = 0;
  size_t Volume = 0, Offset = 0;
  EFI_GUID File{};
  // The pool block it points into, and how far into it.
  std::optional<host::PoolBlock> Block;
  uint64_t BlockOffset = 0;
  std::optional<fv::FlashLocation> Flash;  // of Offset in its input, when resolved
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

struct Report {
  Outcome Verdict = Outcome::Published;  // DecideOutcome's, set once
  host::EntryEnd End = host::EntryEnd::Returned;
  bool Returned = false;
  EFI_STATUS Status = 0;
  std::string AssertText;
  // The fault that ended the run (the Faulted outcome), when there was one,
  // and its sentence; the driver's misuses of the services are Findings.
  std::string CrashText;
  std::optional<host::DriverFault> Crash;
  bool Confined = false;  // the driver ran in its confined child
  bool Preinstalled = false;  // a record was installed before the driver started
  DriverImage Image;  // which image ran, and the module's files in the volumes
  uint64_t ImageBase = 0, ImageSize = 0;  // where the image was mapped
  std::string ImageNote;  // how the image was mapped when that is unsafe or unusual
  std::vector<host::Message> Messages;
  unsigned Lost = 0;
  bool Published = false;  // the driver installed a record
  uint64_t RecordAddress = 0;
  FieldTarget Pci, Sio, Apic, Dsdt;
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
  // Past the firmware's bounds: counted, not kept.
  size_t MessagesOmitted = 0, MisusesOmitted = 0;  // misuses: ServiceMisuse findings
  std::vector<host::TraceCall> Trace;
  size_t TraceOmitted = 0;
  // The PCD protocols: whether the flash's database offered them (or why it
  // was not read), and each token the driver read or set, in order.
  bool PcdOffered = false;
  std::string PcdUnread;
  std::vector<host::Firmware::PcdUse> Pcds;
  size_t PcdsOmitted = 0;
  // What the diagnosis reads: the trace and, past it, the calls of interest
  // of the whole run (Firmware::DiagnosisCalls).
  std::vector<host::TraceCall> Calls;
  // Why the run ended as it did, one finding per sentence (Diagnose); it
  // explains the outcome and never decides it.
  std::vector<Finding> Diagnosis;
  bool CheckCommand = false;  // `check`, not `run`
  bool Checked = false;       // ... and the board was looked at: the driver published
  // Every problem of the run, the record, the pool, the volumes and (for
  // `check`) the board; Verdict is decided from them once (DecideOutcome).
  std::vector<Finding> Findings;
};

// The board tables as the driver fills its record: the record field, the
// signature the field points at, and whether a board may lack the table.
struct BoardTable {
  const char *Name;       // as reports and --absent name it
  const char *Signature;  // the DSDT's is the table's own, 4 bytes
  FieldTarget Report::*Field;
  size_t RecordOffset;  // of the field in BOARD_INFO2_PROTOCOL
  const char *JsonKey;
  bool Required;
  bool InBoardData;  // found in the board data by its signature; the DSDT is a file of its own
};
inline constexpr BoardTable kBoardTables[] = {
    {"PCI", "$PCIDATA", &Report::Pci, offsetof(BOARD_INFO2_PROTOCOL, PciDataTable), "pci", true, true},
    {"SIO", "$SIODATA", &Report::Sio, offsetof(BOARD_INFO2_PROTOCOL, SioDataTable), "sio", false, true},
    {"IOAPIC", "$APIDATA", &Report::Apic, offsetof(BOARD_INFO2_PROTOCOL, ApicDataTable), "ioapic", false, true},
    {"DSDT", "DSDT", &Report::Dsdt, offsetof(BOARD_INFO2_PROTOCOL, DsdtTable), "dsdt", false, false},
};
// The table of that name ("SIO"), or null.
const BoardTable *TableNamed(const std::string &Name);

// Which optional tables a board declares it has and lacks; a table not
// declared is expected, as the driver expects it.
struct BoardShape {
  std::vector<std::string> Absent, Present;  // table names
  bool DeclaresAbsent(const BoardTable &T) const;
};
// "SIO,IOAPIC" added to Shape.Absent (or Present); the error names the
// unknown or required table. A name declared the other way is an error, or,
// with Overrides (the command line over a shape file), taken back.
base::Result<void> AddShapeNames(const std::string &Source, const std::string &List, bool Absent, bool Overrides,
                                 BoardShape &Shape);
// A board-shape file: lines "absent SIO IOAPIC" or "present DSDT", '#'
// starts a comment.
base::Result<void> ReadShapeFile(const std::string &Path, BoardShape &Shape);

// The outcome from how the entry call ended and the findings: the one place
// it is decided.
Outcome DecideOutcome(const Report &R);

// A finding's place for a record field: where the field points, when that
// is a volume's bytes.
FindingPlace FieldPlace(const std::string &Field, const FieldTarget &T);
// A place in volume Volume: the file, and an offset in the volume with where
// it lies in the input.
FindingPlace VolumePlace(const fv::VolumeSet &Set, size_t Volume, std::optional<EFI_GUID> File = std::nullopt,
                         std::optional<size_t> Offset = std::nullopt);
// The board data where it holds a signature, at Offset bytes in.
FindingPlace BoardDataPlace(const fv::VolumeSet &Set, const SectionBytes &Board, size_t Offset);
// "the board data (120 bytes, volume 0)".
std::string BoardDataText(const SectionBytes &B);
// Offsets At of the board data as volume offsets: "0x48, 0x90 and 0x120".
std::string OffsetList(const SectionBytes &Board, const std::vector<size_t> &At);
// Where a field points, in words that hold from run to run: a pool block by
// the call that returned it, not by its address in this process.
std::string Place(const Report &R, const FieldTarget &T);
// A block's origin as the JSON names it: "driver-allocation", "section-read",
// "other-service".
const char *OriginName(host::BlockOrigin Origin);
// Where a pool block's bytes came from: "a section read", "the driver's own
// allocation", "LocateHandleBuffer's allocation".
std::string BlockSource(const host::PoolBlock &B);
// The block by the call that handed it out ("the 56-byte block that call 4,
// ReadSection, returned"), so the words hold from run to run while
// addresses do not.
std::string BlockText(const Report &R, const host::PoolBlock &B);

// The finding's place in words: "record DSDT field, volume 0 offset 0x48
// (flash 0x1048)".
std::string PlaceText(const FindingPlace &P);

// The assertion as one line, without the newlines the driver ends it with.
inline std::string AssertLine(const Report &R) {
  return R.AssertText.substr(0, R.AssertText.find_last_not_of('\n') + 1);
}

// "holds", "fails", or "cannot be told: <why>".
inline std::string ChecksumText(const DsdtFacts &D) {
  if (D.ChecksumHolds) return *D.ChecksumHolds ? "holds" : "fails";
  return "cannot be told: " + D.CannotTell;
}

using base::Hex;
using base::SizeText;
std::string StatusName(EFI_STATUS Status);
// "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4 (board-data file)".
std::string GuidText(const host::TraceGuid &G);

// LocateHandleBuffer's search type by EDK II's name ("ByProtocol").
const char *SearchName(uint32_t Search);

// The call trace, one line per call ("  3  ReadSection(volume 0, ...) =
// EFI_SUCCESS, ...").
std::vector<std::string> TraceLines(const std::vector<host::TraceCall> &Trace);
// One call as its line has it, without the index.
std::string TraceCallText(const host::TraceCall &C);

// Why the run ended as it did, from the trace, the volumes (looked at by the
// tool itself) and what was published: one finding per sentence.
std::vector<Finding> Diagnose(const Report &R, const fv::VolumeSet &Volumes, const VolumeSurvey &Survey);
// The DSDT the record points at, judged: its first fault, or none.
std::optional<Finding> JudgeDsdt(const Report &R);
// What `check` finds wrong with a board whose driver published a record.
std::vector<Finding> CheckBoard(const Report &R, const fv::VolumeSet &Volumes, const VolumeSurvey &Survey,
                                const BoardShape &Shape);
// Causes the tool sees in the volumes for a run that did not publish: no
// volume, the board data missing or without $PCIDATA, a volume left out.
std::vector<Finding> VolumeCauses(const Report &R, const fv::VolumeSet &Volumes, const VolumeSurvey &Survey);

}  // namespace orv::tools

#endif
