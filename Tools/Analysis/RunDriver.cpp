// The driver run and its report: the record copied at installation, where
// each field points, the pool, the messages and the trace collected from the
// firmware, then checked, decided and diagnosed.
#include "Tools/Analysis/RunDriver.h"

#include <cstring>
#include <memory>

#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Host/Region.h"
#include "IndustryStandard/Acpi.h"
#include "Protocol/BoardInfo2.h"
#include "ConsumerCheck/RecordCheck.h"
#include "SupportLib/SupportLib.h"
#include "Tools/Inputs.h"
#include "Tools/Analysis/VolumeText.h"

namespace orv::tools {
namespace {

using host::Firmware;
using host::PoolBlock;

FieldTarget Resolve(const Firmware &Fw, const fv::VolumeSet &Set, uint64_t Address, size_t Need) {
  FieldTarget T;
  T.Address = Address;
  T.Set = Address != 0;
  if (!T.Set) return T;
  std::optional<PoolBlock> B = Fw.BlockHolding(reinterpret_cast<const void *>(Address), Need);
  if (!B) {
    T.Why = "outside every buffer the driver was given";
    return T;
  }
  T.InBuffer = true;
  T.Block = B;
  T.BlockOffset = T.Address - B->Address;
  if (!B->From) {
    T.Why = "inside a " + B->Owner + " block not filled from a volume";
  } else {
    T.Resolved = true;
    T.Volume = B->From->Volume;
    T.Offset = B->From->Offset + T.BlockOffset;
    T.File = B->From->File;
    if (T.Volume < Set.Volumes().size()) T.Flash = Set.Volumes()[T.Volume].Locate(T.Offset);
  }
  return T;
}

// The DSDT is decoded only when it says it is one; otherwise what was found
// is shown as it is (escaped), so a zero-filled section is not mistaken for
// an empty table.
DsdtFacts ReadDsdt(const uint8_t *P, uint64_t Length) {
  DsdtFacts F;
  if (Length < 4) {
    F.CannotTell = std::to_string(Length) + " bytes hold no signature";
    return F;
  }
  F.Read = true;
  F.Signature.assign(reinterpret_cast<const char *>(P), 4);
  F.IsDsdt = F.Signature == "DSDT";
  if (!F.IsDsdt) return F;
  EFI_ACPI_DESCRIPTION_HEADER H;
  if (Length < sizeof H) {
    F.CannotTell = std::to_string(Length) + " bytes hold no table header";
    return F;
  }
  std::memcpy(&H, P, sizeof H);
  F.TableLength = H.Length;
  F.OemId.assign(reinterpret_cast<const char *>(H.OemId), sizeof H.OemId);
  if (F.TableLength > Length) {
    F.CannotTell = "the table says " + std::to_string(F.TableLength) + " bytes, the section has " +
                   std::to_string(Length);
    return F;
  }
  uint8_t Sum = 0;
  for (uint32_t I = 0; I < F.TableLength; ++I) Sum = static_cast<uint8_t>(Sum + P[I]);
  F.Sum = Sum;
  F.ChecksumHolds = Sum == 0;
  return F;
}

bool Holds(const PoolBlock &B, const FieldTarget &T) {
  return T.Set && T.Address >= B.Address && T.Address - B.Address < (B.Size ? B.Size : 1);
}

// A buffer the driver was given is a live pool block.
bool InPool(void *Context, RECORD_FIELD, const void *Address, UINTN Length) {
  return static_cast<const Firmware *>(Context)->BlockHolding(Address, Length).has_value();
}

// A table field must point at its own signature inside a buffer the driver
// was given; the PCI field must be set.
void TableProblem(const BoardTable &Table, const FieldTarget &T, RECORD_TABLE_VERDICT Verdict, std::vector<Finding> &Out) {
  const std::string Field = std::string("the ") + Table.Name + " field";
  const FindingPlace At = FieldPlace(Table.Name, T);
  switch (Verdict) {
    case RecordTableAbsent:
    case RecordTableAtSignature: return;
    case RecordTableMissing:
      Out.push_back({FindingKind::NullField, At, Table.Signature, std::nullopt, Field + " is null"});
      return;
    case RecordTableOutside:
      Out.push_back({FindingKind::FieldOutside, At, "a buffer the driver was given", Hex(T.Address),
                     Field + " points at " + Hex(T.Address) + ", outside every buffer the driver was given"});
      return;
    case RecordTableNoSignature:
      Out.push_back({FindingKind::NoSignature, At, Table.Signature, std::nullopt,
                     Field + " points at " + Hex(T.Address) + ", which does not hold " + Table.Signature});
      return;
  }
}

uint64_t WordAt(const BOARD_INFO2_PROTOCOL &R, size_t Offset) {
  uint64_t W;
  std::memcpy(&W, reinterpret_cast<const uint8_t *>(&R) + Offset, sizeof W);
  return W;
}

// Every 8-byte field of the record by its name in the report: the table
// fields as the board tables name them, the others by their own names.
std::vector<std::pair<std::string, size_t>> RecordWords() {
  std::vector<std::pair<std::string, size_t>> Words = {{"Revision", offsetof(BOARD_INFO2_PROTOCOL, Revision)},
                                                       {"Reserved0", offsetof(BOARD_INFO2_PROTOCOL, Reserved0)}};
  for (const BoardTable &T : kBoardTables) Words.emplace_back(T.Name, T.RecordOffset);
  Words.emplace_back("DSDT length", offsetof(BOARD_INFO2_PROTOCOL, DsdtLength));
  for (size_t I = 0; I < 8; ++I)
    Words.emplace_back("Reserved[" + std::to_string(I) + "]", offsetof(BOARD_INFO2_PROTOCOL, Reserved) + 8 * I);
  return Words;
}

std::vector<RecordChange> ChangesOf(const BOARD_INFO2_PROTOCOL &Installed, const BOARD_INFO2_PROTOCOL &Now) {
  std::vector<RecordChange> Out;
  for (const auto &[Name, Offset] : RecordWords())
    if (WordAt(Installed, Offset) != WordAt(Now, Offset))
      Out.push_back({Name, WordAt(Installed, Offset), WordAt(Now, Offset)});
  return Out;
}

// Why the entry call ended as it did, when that is a problem.
void RunCause(Report &Rep) {
  auto Add = [&Rep](FindingKind Kind, std::optional<std::string> Found, std::string Text) {
    Rep.Findings.push_back({Kind, {}, std::nullopt, std::move(Found), std::move(Text)});
  };
  switch (Rep.End) {
    case host::EntryEnd::Halted:
      Add(FindingKind::Assertion, AssertLine(Rep), "the driver halted at its assertion \"" + Printable(AssertLine(Rep)) + "\"");
      return;
    case host::EntryEnd::Hung:
      Add(FindingKind::TimeLimit, std::nullopt, "the entry call neither returned nor halted in time");
      return;
    case host::EntryEnd::Faulted: Add(FindingKind::DriverFault, Rep.CrashText, Printable(Rep.CrashText)); return;
    default: break;
  }
  if (EFI_ERROR(Rep.Status))
    Add(FindingKind::ErrorStatus, StatusName(Rep.Status), "the entry call returned " + StatusName(Rep.Status));
  else if (!Rep.Published && !Rep.Preinstalled)
    Add(FindingKind::NotInstalled, std::nullopt,
        "the entry call returned " + StatusName(Rep.Status) + " without installing a record, and none was installed "
        "before the driver started");
}

// A host address as words that hold from run to run: its offset in the
// image or in the driver's region, a low address as it is (a null pointer's
// neighbourhood is the same in every run), anything else withheld.
std::string PortableAddress(uint64_t Address, const host::Region &Space, const host::LoadedImage &Image) {
  constexpr uint64_t kLowAddresses = 0x10000;
  const uint64_t ImageBase = reinterpret_cast<uintptr_t>(Image.Base());
  const uint64_t RegionBase = reinterpret_cast<uintptr_t>(Space.Base());
  if (Address - ImageBase < Image.Size()) return "image offset " + Hex(Address - ImageBase);
  if (Address - RegionBase < Space.Size()) return "region offset " + Hex(Address - RegionBase);
  if (Address < kLowAddresses) return Hex(Address);
  return "an address outside the driver's region (--addresses shows it)";
}

// The fault's sentence with each host address it names (the address
// accessed, the host code that faulted) made portable.
std::string PortableFaultText(const host::DriverFault &F, const host::Region &Space, const host::LoadedImage &Image) {
  std::string Text = F.Text;
  // The instruction the signal reports, as the sentence names it.
  const uint64_t At = F.Signal == SIGTRAP ? F.Ip - 1 : F.Signal == SIGSYS ? F.Ip - 2 : F.Ip;
  for (const uint64_t Address : {F.Address, At}) {
    const std::string Written = Hex(Address);
    for (size_t I = Text.find(Written); I != std::string::npos; I = Text.find(Written, I)) {
      const size_t End = I + Written.size();
      if (End < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[End]))) {
        I = End;  // a longer number that begins with these digits
        continue;
      }
      const std::string Words = PortableAddress(Address, Space, Image);
      Text.replace(I, Written.size(), Words);
      I += Words.size();
    }
  }
  return Text;
}

// The report reads the record only as the firmware copied it at the
// installation, and the tables through that copy's addresses, each checked
// to lie in a pool block first: a driver still running cannot change what is
// read between two looks.
Report Collect(Firmware &Fw, const host::EntryResult &R, bool Preinstalled, const fv::VolumeSet &Set) {
  Report Rep;
  Rep.End = R.End;
  Rep.Preinstalled = Preinstalled;
  Rep.PoolLimit = Fw.PoolLimit();
  Rep.PoolCharged = Fw.PoolCharged();
  Rep.PoolRefusals = Fw.PoolRefusals();
  Rep.Trace = Fw.Trace();
  Rep.TraceOmitted = Fw.TraceOmitted();
  Rep.PcdOffered = Fw.Pcd() != nullptr;
  Rep.PcdUnread = Fw.PcdUnread();
  Rep.Pcds = Fw.PcdUses();
  Rep.PcdsOmitted = Fw.PcdUsesOmitted();
  Rep.Calls = Fw.DiagnosisCalls();
  Rep.Messages = Fw.Messages();
  Rep.Lost = Fw.LostMessages();
  Rep.MessagesOmitted = Fw.MessagesOmitted();
  for (const std::string &F : Fw.Faults())
    Rep.Findings.push_back({FindingKind::ServiceMisuse, {}, std::nullopt, std::nullopt, Printable(F)});
  Rep.MisusesOmitted = Fw.FaultsOmitted();
  Rep.Returned = R.End == host::EntryEnd::Returned;
  Rep.Status = R.Status;
  Rep.AssertText = R.AssertText;
  Rep.Crash = R.Fault;
  Rep.Confined = R.Confined;
  if (R.Fault) Rep.CrashText = R.Fault->Text;

  const std::optional<Firmware::RecordCopy> Copy = Fw.InstalledRecord();
  if (Copy) {
    Rep.Published = true;
    Rep.RecordAddress = Copy->Address;
  }
  if (Copy && !Copy->Copied)
    Rep.Findings.push_back({FindingKind::RecordUnreadable, {}, "the image or the pool", Hex(Copy->Address),
                            "the record at " + Hex(Copy->Address) + " lies outside the image and the pool; not read"});
  if (Copy && Copy->Copied) {
    const BOARD_INFO2_PROTOCOL &Record = Copy->Record;
    Rep.DsdtLength = Record.DsdtLength;
    // A table field points at its 8-byte signature, the DSDT field at the
    // length the record gives. An empty raw section is still the first one:
    // the driver passes on whatever it holds, so a set DSDT field of length
    // 0 is a valid record.
    for (const BoardTable &T : kBoardTables)
      Rep.*T.Field = Resolve(Fw, Set, WordAt(Record, T.RecordOffset), T.InBoardData ? 8 : Record.DsdtLength);
    // What the DSDT holds is judged by the diagnosis and `check`, not here.
    const RECORD_VERDICT Verdict = RecordCheck(&Record, InPool, &Fw);
    const RECORD_TABLE_VERDICT Verdicts[] = {Verdict.Pci, Verdict.Sio, Verdict.Apic};
    for (size_t I = 0; I < 3; ++I) TableProblem(kBoardTables[I], Rep.*kBoardTables[I].Field, Verdicts[I], Rep.Findings);
    const FindingPlace DsdtAt = FieldPlace("DSDT", Rep.Dsdt);
    if (Verdict.Dsdt.Place == RecordDsdtOutside)
      Rep.Findings.push_back({FindingKind::FieldOutside, DsdtAt, "a buffer the driver was given", Hex(Rep.Dsdt.Address),
                              "the DSDT field points at " + Hex(Rep.Dsdt.Address) + " (" +
                                  std::to_string(Rep.DsdtLength) + " bytes), outside every buffer the driver was given"});
    else if (Verdict.Dsdt.Place == RecordDsdtLengthWithoutTable)
      Rep.Findings.push_back({FindingKind::LengthWithoutTable, DsdtAt, "0", std::to_string(Rep.DsdtLength),
                              "the DSDT length is " + std::to_string(Rep.DsdtLength) + " but its field is null"});
    if (Rep.Dsdt.InBuffer) {
      const uint8_t *Table = reinterpret_cast<const uint8_t *>(Rep.Dsdt.Address);
      Rep.DsdtBytes.assign(Table, Table + Rep.DsdtLength);
      Rep.DsdtInfo = ReadDsdt(Rep.DsdtBytes.data(), Rep.DsdtBytes.size());
    }
    if (std::optional<BOARD_INFO2_PROTOCOL> Now = Fw.RereadRecord()) Rep.Changes = ChangesOf(Record, *Now);
  }
  // What the record points into is kept by design; anything else still
  // allocated once the entry call returned is a leak of the driver. A halted
  // driver may still hold what it read, so nothing is called leaked then.
  // Leaks are faults like the firmware's own, listed up to the same bound;
  // every block is counted, the first kMaxListedBlocks kept.
  size_t Faults = Fw.Faults().size();
  Fw.ForEachLiveBlock([&](const PoolBlock &B) {
    ++Rep.LiveCount;
    Rep.LiveBytes += B.Size;
    if (Rep.Live.size() < Report::kMaxListedBlocks) Rep.Live.push_back(B);
    bool Kept = false;
    for (const BoardTable &T : kBoardTables) Kept = Kept || Holds(B, Rep.*T.Field);
    if (!Rep.Returned || Kept) return;
    if (Faults++ >= Firmware::kMaxFaults) {
      ++Rep.MisusesOmitted;
      return;
    }
    Rep.Findings.push_back({FindingKind::Leak, {}, std::nullopt, std::to_string(B.Size) + " bytes",
                            BlockText(Rep, B) + " is still allocated and the record does not point into it"});
  });
  if (Rep.PoolRefusals)
    Rep.Findings.push_back({FindingKind::PoolLimit, {}, SizeText(Rep.PoolLimit), std::to_string(Rep.PoolRefusals) + " refused",
                            "the pool limit of " + SizeText(Rep.PoolLimit) + " was reached: " +
                                std::to_string(Rep.PoolRefusals) + " allocation(s) answered EFI_OUT_OF_RESOURCES " +
                                "(raise it with --max-pool)"});
  RunCause(Rep);
  return Rep;
}

const BOARD_INFO2_PROTOCOL kPreinstalledRecord = {BOARD_INFO2_PROTOCOL_REVISION, 0, nullptr, nullptr, nullptr,
                                                  nullptr, 0, {}};

// The image, loaded into the region the driver's process will share.
base::Result<std::shared_ptr<host::LoadedImage>> LoadImage(Firmware &Fw, const DriverImage &Image, uint64_t InputLimit) {
  std::shared_ptr<const std::vector<uint8_t>> Bytes = Image.Bytes;
  if (!Bytes) {
    base::Result<std::shared_ptr<const std::vector<uint8_t>>> File = ReadInputFile(Image.Path, InputLimit);
    if (!File) return File.AsFailure();
    Bytes = *File;
  }
  base::Result<std::shared_ptr<host::LoadedImage>> Loaded = Fw.LoadImage(*Bytes);
  if (!Loaded) return std::move(Loaded).Context(DriverImageText(Image) + ": image refused").AsFailure();
  return Loaded;
}

}  // namespace

base::Result<Report> RunDriver(const fv::VolumeSet &Volumes, const DriverRun &How,
                               const std::function<void(Firmware &, const host::LoadedImage &)> &BeforeRun) {
  base::Result<std::shared_ptr<Firmware>> Created = Firmware::Create(Volumes);
  if (!Created) return Created.AsFailure();
  std::shared_ptr<Firmware> Fw = std::move(*Created);
  base::Result<std::shared_ptr<host::LoadedImage>> Loaded = LoadImage(*Fw, How.Image, How.InputLimit);
  if (!Loaded) return Loaded.AsFailure();
  std::shared_ptr<host::LoadedImage> Image = std::move(*Loaded);
  Fw->SetPoolLimit(How.PoolLimit);
  Fw->SetLateListener(How.LateListener);
  if (How.Preinstalled) Fw->Preinstall(kPreinstalledRecord);
  if (BeforeRun) BeforeRun(*Fw, *Image);

  // The driver runs in its confined child; this process stays the firmware.
  host::EntryResult R = host::RunEntry(Fw, Image, How.Limits);
  if (R.End == host::EntryEnd::NotStarted) return base::Err("the driver was not run: " + R.Error);
  if (R.Fault && !How.Addresses) R.Fault->Text = PortableFaultText(*R.Fault, Fw->DriverRegion(), *Image);
  Fw->SetMessageCallback(nullptr);
  Report Rep = Collect(*Fw, R, How.Preinstalled, Volumes);
  Rep.Image = How.Image;
  Rep.ImageBase = reinterpret_cast<uintptr_t>(Image->Base());
  Rep.ImageSize = Image->Size();
  Rep.ImageNote = Image->Note();
  Rep.CheckCommand = How.Check != nullptr;
  // The board is looked at only when the driver published a record that holds up.
  Rep.Checked = Rep.CheckCommand && Rep.Returned && !EFI_ERROR(Rep.Status) && Rep.Published &&
                !AnyOf(Rep.Findings, FindingGroup::Record);
  // What the volumes hold, looked at once for the check, the diagnosis and the causes.
  const VolumeSurvey Survey = SurveyVolumes(Volumes);
  if (Rep.Checked)
    for (Finding &F : CheckBoard(Rep, Volumes, Survey, *How.Check)) Rep.Findings.push_back(std::move(F));
  Rep.Verdict = DecideOutcome(Rep);
  Rep.Diagnosis = Diagnose(Rep, Volumes, Survey);
  for (Finding &F : VolumeCauses(Rep, Volumes, Survey)) Rep.Findings.push_back(std::move(F));
  // The run and the diagnosis read sections from the inputs: they must still
  // be what was parsed.
  if (base::Result<void> Same = base::MappedInputsUnchanged(); !Same) return Same.AsFailure();
  return Rep;
}

}  // namespace orv::tools
