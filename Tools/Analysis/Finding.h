// Every problem a run or a check reports is one Finding: a kind from one
// table, the place it concerns, the value expected and the value found, and
// a sentence. The text report, the JSON and the JUnit report all render the
// same findings; the outcome is decided from their groups, and a test holds
// the kind table in docs/boardinfo.md to this one.
#ifndef ORV_TOOLS_FINDING_H_
#define ORV_TOOLS_FINDING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Uefi/UefiBaseType.h"

namespace orv::tools {

// What a finding bears on, and so what it does to the outcome (in the order
// of GroupName's names).
enum class FindingGroup {
  Run,      // why the entry call ended as it did; the outcome says it already
  Record,   // the published record does not hold up: invalid-record
  Board,    // `check`: the board would boot with something wrong: board-faults
  Pool,     // the driver's use of pool and services; reported, the outcome stands
  Volumes,  // what the tool saw in the volumes that explains the run
};

enum class FindingKind {
  Assertion,
  ErrorStatus,
  DriverFault,
  TimeLimit,
  NotInstalled,
  RecordUnreadable,
  NullField,
  FieldOutside,
  NoSignature,
  LengthWithoutTable,
  RecordChanged,
  MissingTable,
  DeclaredAbsent,
  NotADsdt,
  LengthPastSection,
  CutTable,
  Checksum,
  DuplicateSignature,
  Leak,
  ServiceMisuse,
  PoolLimit,
  NoVolume,
  VolumeLeftOut,
  NoBoardFile,
  NoBoardSection,
  NoPciData,
  ForeignDxeCore,
  DuplicateFile,
  SectionUnreadable,
  EncodingNotOpened,
  MisnamedFile,
  BoardDataInAcpiFile,
  RawBoardFile,
  SwappedFiles,
  DsdtNotFirst,
  SteppedAside,
  LastCall,
  NoVolumeInInput,
  SignatureRefused,
  FileNotRead,
  BoardSectionLater,
  TableAbsent,
  TableLeftOut,
  DsdtAsBoardData,
  FieldNotFromVolume,
  TablesFound,
};

struct FindingKindRow {
  FindingKind Kind;
  const char *Name;  // as the JSON and the text name it
  FindingGroup Group;
  const char *Meaning;
};

inline constexpr FindingKindRow kFindingKinds[] = {
    {FindingKind::Assertion, "assertion", FindingGroup::Run,
     "the driver halted at an assertion; found: the assertion's text"},
    {FindingKind::ErrorStatus, "error-status", FindingGroup::Run,
     "the entry call returned an error; found: the status"},
    {FindingKind::DriverFault, "driver-fault", FindingGroup::Run, "the driver faulted; found: how"},
    {FindingKind::TimeLimit, "time-limit", FindingGroup::Run,
     "the entry call neither returned nor halted within the time limit"},
    {FindingKind::NotInstalled, "not-installed", FindingGroup::Run,
     "the entry call returned EFI_SUCCESS without installing a record, and none was there before"},
    {FindingKind::RecordUnreadable, "record-unreadable", FindingGroup::Record,
     "the record lies outside the image and the pool, so it was not read"},
    {FindingKind::NullField, "null-field", FindingGroup::Record, "a required field of the record (PCI) is null"},
    {FindingKind::FieldOutside, "field-outside", FindingGroup::Record,
     "a field of the record points outside every buffer the driver was given"},
    {FindingKind::NoSignature, "no-signature", FindingGroup::Record,
     "a table field points into a buffer, but not at its table's signature"},
    {FindingKind::LengthWithoutTable, "length-without-table", FindingGroup::Record,
     "the DSDT length is set but the DSDT field is null"},
    {FindingKind::RecordChanged, "record-changed", FindingGroup::Board,
     "the driver changed a field of its record after installing it"},
    {FindingKind::MissingTable, "missing-table", FindingGroup::Board,
     "an optional table the board does not declare absent is missing from the record"},
    {FindingKind::DeclaredAbsent, "declared-absent", FindingGroup::Board,
     "the board declares a table absent, yet the record holds one"},
    {FindingKind::NotADsdt, "not-a-dsdt", FindingGroup::Board,
     "what the DSDT field points at does not begin with the signature DSDT"},
    {FindingKind::LengthPastSection, "length-past-section", FindingGroup::Board,
     "the DSDT's header gives a length past the section that holds it"},
    {FindingKind::CutTable, "cut-table", FindingGroup::Board, "the DSDT's section ends within the table header"},
    {FindingKind::Checksum, "checksum", FindingGroup::Board, "the DSDT's bytes do not sum to 0"},
    {FindingKind::DuplicateSignature, "duplicate-signature", FindingGroup::Board,
     "the board data holds a table signature more than once; the driver takes the first"},
    {FindingKind::Leak, "leak", FindingGroup::Pool,
     "a pool block is still allocated after the entry call and the record does not point into it"},
    {FindingKind::ServiceMisuse, "service-misuse", FindingGroup::Pool,
     "the driver misused a firmware service: a bad FreePool, a malformed status-code message"},
    {FindingKind::PoolLimit, "pool-limit", FindingGroup::Pool,
     "allocations were refused past the pool limit (--max-pool)"},
    {FindingKind::NoVolume, "no-volume", FindingGroup::Volumes, "no volume was offered to the driver"},
    {FindingKind::VolumeLeftOut, "volume-left-out", FindingGroup::Volumes,
     "a volume the DXE core refuses was left out of the run"},
    {FindingKind::NoBoardFile, "no-board-file", FindingGroup::Volumes, "no volume holds the board-data file"},
    {FindingKind::NoBoardSection, "no-board-section", FindingGroup::Volumes,
     "the board-data file holds no freeform section of the board-data subtype"},
    {FindingKind::NoPciData, "no-pci-data", FindingGroup::Volumes, "the board data holds no $PCIDATA"},
    {FindingKind::ForeignDxeCore, "foreign-dxe-core", FindingGroup::Volumes,
     "the DXE core is built for another machine: it would never dispatch this x64 driver"},
    {FindingKind::DuplicateFile, "duplicate-file", FindingGroup::Volumes,
     "a volume holds a file the driver reads more than once; the firmware takes the first, the other is never read"},
    {FindingKind::SectionUnreadable, "section-unreadable", FindingGroup::Volumes,
     "a section of a file the driver reads cannot be read (ReadSection answers an error at or past it)"},
    {FindingKind::EncodingNotOpened, "encoding-not-opened", FindingGroup::Volumes,
     "a section of a file the driver reads is in an encoding the tool does not open; what it holds is not known"},
    {FindingKind::MisnamedFile, "misnamed-file", FindingGroup::Volumes,
     "no board-data file, but a file whose name is a few digits off or that holds $PCIDATA; found: that file"},
    {FindingKind::BoardDataInAcpiFile, "board-data-in-acpi-file", FindingGroup::Volumes,
     "no board-data file, and the ACPI table storage file holds $PCIDATA: the board data was packed as the ACPI file"},
    {FindingKind::RawBoardFile, "raw-board-file", FindingGroup::Volumes,
     "the board-data file is of type RAW, whose bytes the firmware reads as no sections"},
    {FindingKind::SwappedFiles, "swapped-files", FindingGroup::Volumes,
     "the board-data section holds the DSDT and the ACPI table storage file holds $PCIDATA: the two are swapped"},
    {FindingKind::DsdtNotFirst, "dsdt-not-first", FindingGroup::Volumes,
     "the first raw section of the ACPI table storage file, the one the driver takes, is not the DSDT; a later one is"},
    {FindingKind::SteppedAside, "stepped-aside", FindingGroup::Run,
     "a record was published before the driver started, so the driver stepped aside"},
    {FindingKind::LastCall, "last-call", FindingGroup::Run,
     "the driver's last firmware call before it faulted; found: the call"},
    {FindingKind::NoVolumeInInput, "no-volume-in-input", FindingGroup::Volumes,
     "an input offers the driver no volume; found: the input's name"},
    {FindingKind::SignatureRefused, "signature-refused", FindingGroup::Volumes,
     "a volume signature in an input was refused for its header, so that volume was not searched; found: why"},
    {FindingKind::FileNotRead, "file-not-read", FindingGroup::Volumes,
     "a volume holds a file the driver reads, but the driver did not read it there"},
    {FindingKind::BoardSectionLater, "board-section-later", FindingGroup::Volumes,
     "the board data is not the first freeform section of its file; found: which one it is"},
    {FindingKind::TableAbsent, "table-absent", FindingGroup::Volumes,
     "the volumes hold no table for a record field left null; expected: what was looked for"},
    {FindingKind::TableLeftOut, "table-left-out", FindingGroup::Volumes,
     "the volumes hold a table for a record field left null: the driver left it out"},
    {FindingKind::DsdtAsBoardData, "dsdt-as-board-data", FindingGroup::Volumes,
     "the board-data section begins with the signature DSDT: the DSDT was packed as the board data"},
    {FindingKind::FieldNotFromVolume, "field-not-from-volume", FindingGroup::Pool,
     "a record field points into a pool block no volume filled; found: where the block came from"},
    {FindingKind::TablesFound, "tables-found", FindingGroup::Volumes,
     "every table was found in the volumes, where the driver took it from"},
};

constexpr const FindingKindRow &RowOf(FindingKind K) {
  for (const FindingKindRow &R : kFindingKinds)
    if (R.Kind == K) return R;
  return kFindingKinds[0];
}
constexpr const char *NameOf(FindingKind K) { return RowOf(K).Name; }
constexpr FindingGroup GroupOf(FindingKind K) { return RowOf(K).Group; }
constexpr const char *GroupName(FindingGroup G) {
  constexpr const char *kNames[] = {"run", "record", "board", "pool", "volumes"};
  return kNames[static_cast<int>(G)];
}

// Where a finding lies: the record field, the volume, file and section, the
// offset in the volume and in the input it came from. Each part is set only
// when known.
struct FindingPlace {
  std::string Field;  // "PCI", "DSDT length"
  std::optional<size_t> Volume;
  std::optional<EFI_GUID> File;
  std::string Section;  // "raw section 0"
  std::optional<uint64_t> Offset;  // in the volume's (decoded) bytes
  std::optional<uint64_t> Flash;   // in the input file
  bool FlashDecoded = false;       // ... of the encoded section that holds it
};

struct Finding {
  FindingKind Kind;
  FindingPlace At;
  std::optional<std::string> Expected, Found;  // empty: nothing to compare, or nothing there
  std::string Text;                            // a sentence, input bytes already escaped
};

inline bool AnyOf(const std::vector<Finding> &Findings, FindingGroup G) {
  for (const Finding &F : Findings)
    if (GroupOf(F.Kind) == G) return true;
  return false;
}

// The kinds as `check --help` lists them: "  missing-table: [board] meaning".
inline std::string FindingKindsHelp() {
  std::string S = "Finding kinds (as --json and --junit name them): [group] meaning\n";
  for (const FindingKindRow &R : kFindingKinds)
    S += std::string("  ") + R.Name + ": [" + GroupName(R.Group) + "] " + R.Meaning + "\n";
  return S + "  A record finding makes the outcome invalid-record, a board finding board-faults (check only); run, "
             "pool and volumes findings explain the outcome and leave it as it is.";
}

}  // namespace orv::tools

#endif
