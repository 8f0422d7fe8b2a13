// boardinfo run: the driver image, loaded and started against emulated
// firmware over the given volumes; what it said, what it published, whether
// that record holds up, and what it left in pool.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Host/Guid.h"
#include "Host/ImageRun.h"
#include "Host/KnownGuids.h"
#include "IndustryStandard/Acpi.h"
#include "Protocol/BoardInfo2.h"
#include "SupportLib/RecordCheck.h"
#include "SupportLib/SupportLib.h"
#include "Tools/CommandSupport.h"
#include "Tools/InstalledFiles.h"
#include "Tools/RunReport.h"
#include "Tools/Text.h"
#include "Tools/VolumeText.h"

namespace orv::tools {
namespace {

using host::Firmware;
using host::PoolBlock;

// What the command line gave, filled by the option parser through the bindings made in AddRunLike
// and completed by that command's callback before Run reads it. The members ending in Text hold an
// option as typed, and are turned into numbers only after parsing, so a bad value fails with the
// command's own message.
struct Options {
  std::string Image;  // --image; without it ChooseDriverImage picks the flash's own or the installed one
  // (how it is read, path), in command-line order: --fv, --firmware, or a
  // positional input told apart by its contents.
  enum class Kind { Volume, Flash, Either };
  // The order matters: volumes are added to the set in this order, whichever option named them.
  std::vector<std::pair<Kind, std::string>> Inputs;
  std::vector<std::string> Positional;  // read through Inputs
  bool Preinstalled = false;
  bool Check = false;  // `check`: the board's findings too
  std::string LateListenerText;
  // Set from LateListenerText by ParseCount; 0 leaves the listener's arrival undelayed and prints
  // no note about it.
  unsigned LateListener = 0;
  std::string TimeoutText;
  // Keeps its built-in timeout unless TimeoutText is given; the help text takes its default from
  // the same type.
  host::RunLimits RunLimits;
  bool Json = false;
  bool Trace = false;
  InputLimits Limits;
  // Empty means the firmware's default pool limit; see ParseLimits.
  std::string PoolText;
};

// Traces a pointer from the record back to the volume byte it came from, by way of the pool block
// around it. Need is the number of bytes the caller expects there and goes into the block lookup
// with the address. The result has four stages: null, outside every block, in a block not filled
// from a volume, and fully resolved.
Target Resolve(const Firmware &Fw, uint64_t Address, size_t Need) {
  Target T;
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
  // Example: a block at 0x1000 filled from volume offset 0x200 and a pointer to 0x1010 give
  // BlockOffset 0x10, and below Offset 0x210.
  T.BlockOffset = T.Address - B->Address;
  if (!B->From) {
    T.Why = "inside a " + B->Owner + " block not filled from a volume";
  } else {
    // Resolved is set only after Block, so code that sees Resolved may dereference Block, as Where
    // does.
    T.Resolved = true;
    T.Volume = B->From->Volume;
    T.Offset = B->From->Offset + T.BlockOffset;
    T.File = B->From->File;
  }
  return T;
}

// The DSDT is decoded only when it says it is one; otherwise what was found
// is shown as it is (escaped), so a zero-filled section is not mistaken for
// an empty table.
DsdtFacts ReadDsdt(const uint8_t *P, uint64_t Length) {
  DsdtFacts F;
  // Read stays false here, so the JSON gives no table object and the text shows only this reason.
  if (Length < 4) {
    F.CannotTell = std::to_string(Length) + " bytes hold no signature";
    return F;
  }
  F.Read = true;
  F.Signature.assign(reinterpret_cast<const char *>(P), 4);
  F.IsDsdt = F.Signature == "DSDT";
  // Not being a DSDT is a finding of its own, not a doubt about the checksum, so CannotTell stays
  // empty and the signature found is left for the report to show.
  if (!F.IsDsdt) return F;
  EFI_ACPI_DESCRIPTION_HEADER H;
  // The signature already matched, so IsDsdt remains true with TableLength and OemId unfilled;
  // PrintText looks at OemId to choose its shorter line for this case.
  if (Length < sizeof H) {
    F.CannotTell = std::to_string(Length) + " bytes hold no table header";
    return F;
  }
  // Copied out because P is a plain byte pointer with no promise of the header's alignment.
  std::memcpy(&H, P, sizeof H);
  F.TableLength = H.Length;
  F.OemId.assign(reinterpret_cast<const char *>(H.OemId), sizeof H.OemId);
  // The length comes from the table itself and bounds the loop below, so it must be compared with
  // the bytes at hand first. A table claiming 5000 bytes in a 4096-byte section stops here with
  // its checksum unknown.
  if (F.TableLength > Length) {
    F.CannotTell = "the table says " + std::to_string(F.TableLength) + " bytes, the section has " +
                   std::to_string(Length);
    return F;
  }
  uint8_t Sum = 0;
  // An ACPI table's bytes, its checksum byte included, add up to 0 modulo 256. A total of 0x200
  // leaves 0 and holds; 0x1F3 leaves 0xF3 and does not.
  for (uint32_t I = 0; I < F.TableLength; ++I) Sum = static_cast<uint8_t>(Sum + P[I]);
  F.Sum = Sum;
  // The only place this is set, so an unset value means the sum was never taken, which the reports
  // show differently from a wrong one.
  F.ChecksumHolds = Sum == 0;
  return F;
}

// Tells whether a record field points into block B. A block at 0x1000 of size 0x100 holds 0x10FF
// but not 0x1100. A block of size 0 counts as one byte, so a field that points at an empty
// section's block still keeps it from being called a leak. Comparing the difference avoids adding
// address and size, which could overflow.
bool Holds(const PoolBlock &B, const Target &T) {
  return T.Set && T.Address >= B.Address && T.Address - B.Address < (B.Size ? B.Size : 1);
}

// A buffer the driver was given is a live pool block.
bool InPool(void *Context, RECORD_FIELD, const void *Address, UINTN Length) {
  // The callback Collect hands to RecordCheck; Context must be the Firmware whose pool is asked.
  // The field argument is unnamed because the same test serves each of them.
  return static_cast<const Firmware *>(Context)->BlockHolding(Address, Length).has_value();
}

// A table field must point at its own signature inside a buffer the driver
// was given; the PCI field must be set.
void TableProblem(const char *Name, const char *Signature, const Target &T, RECORD_TABLE_VERDICT Verdict,
                  std::vector<std::string> &Problems) {
  // Turns a verdict on one table into at most one sentence in Problems. Each sentence added here
  // counts, since OutcomeOf calls a published record invalid as soon as the list is not empty.
  switch (Verdict) {
    // An absent table is no problem, unlike a missing one just below: the check has already
    // decided which null fields are acceptable.
    case RecordTableAbsent:
    case RecordTableAtSignature: return;
    case RecordTableMissing: Problems.push_back(std::string("the ") + Name + " field is null"); return;
    case RecordTableOutside:
      Problems.push_back(std::string("the ") + Name + " field points at " + Hex(T.Address) +
                         ", outside every buffer the driver was given");
      return;
    case RecordTableNoSignature:
      Problems.push_back(std::string("the ") + Name + " field points at " + Hex(T.Address) +
                         ", which does not hold " + Signature);
      return;
  }
}

// Fields of the record as named in the report, with their offsets.
struct RecordField {
  // The name doubles as the "field" text of a reported change.
  const char *Name;
  size_t Offset;
};
// ChangesOf reports changes in this order. WordAt reads 8 bytes at each offset, so an entry added
// here must name a field of that width; a narrower one would mix in its neighbour.
constexpr RecordField kRecordFields[] = {
    {"Revision", offsetof(BOARD_INFO2_PROTOCOL, Revision)},
    {"Reserved0", offsetof(BOARD_INFO2_PROTOCOL, Reserved0)},
    {"PCI", offsetof(BOARD_INFO2_PROTOCOL, PciDataTable)},
    {"SIO", offsetof(BOARD_INFO2_PROTOCOL, SioDataTable)},
    {"IOAPIC", offsetof(BOARD_INFO2_PROTOCOL, ApicDataTable)},
    {"DSDT", offsetof(BOARD_INFO2_PROTOCOL, DsdtTable)},
    {"DSDT length", offsetof(BOARD_INFO2_PROTOCOL, DsdtLength)},
};

// Reads a field as a plain number, so that pointers and integers compare alike. Offset plus 8 must
// not pass the end of the record.
uint64_t WordAt(const BOARD_INFO2_PROTOCOL &R, size_t Offset) {
  uint64_t W;
  std::memcpy(&W, reinterpret_cast<const uint8_t *>(&R) + Offset, sizeof W);
  return W;
}

// Compares the copy taken at installation with the record as it reads after the run, word by word,
// and lists only the words that differ. Identical records give an empty list.
std::vector<RecordChange> ChangesOf(const BOARD_INFO2_PROTOCOL &Installed, const BOARD_INFO2_PROTOCOL &Now) {
  std::vector<RecordChange> Out;
  for (const RecordField &F : kRecordFields)
    if (WordAt(Installed, F.Offset) != WordAt(Now, F.Offset))
      Out.push_back({F.Name, WordAt(Installed, F.Offset), WordAt(Now, F.Offset)});
  // The reserved words are walked by index and not listed in kRecordFields; word 3 lies 24 bytes
  // into the array and is reported as "Reserved[3]".
  for (size_t I = 0; I < 8; ++I) {
    const size_t Offset = offsetof(BOARD_INFO2_PROTOCOL, Reserved) + 8 * I;
    if (WordAt(Installed, Offset) != WordAt(Now, Offset))
      Out.push_back({"Reserved[" + std::to_string(I) + "]", WordAt(Installed, Offset), WordAt(Now, Offset)});
  }
  return Out;
}

// The order of the tests is the order of precedence. How the entry call ended comes first, because
// a status means something only once the call returned.
Outcome OutcomeOf(const host::EntryResult &R, const Report &Rep) {
  if (R.End == host::EntryEnd::Halted) return Outcome::Halted;
  if (R.End == host::EntryEnd::Hung) return Outcome::TimedOut;
  if (R.End == host::EntryEnd::Faulted) return Outcome::Faulted;
  // Ahead of the record test, so a driver that published a record and then returned an error has
  // failed.
  if (EFI_ERROR(R.Status)) return Outcome::Failed;
  // Rep must already hold Published and the complete RecordProblems, so Collect calls this only
  // after judging the record.
  if (Rep.Published) return Rep.RecordProblems.empty() ? Outcome::Published : Outcome::InvalidRecord;
  // Stepping aside is right only when a record was there before the driver.
  return Rep.Preinstalled ? Outcome::SteppedAside : Outcome::NotInstalled;
}

// The report reads the record only as the firmware copied it at the
// installation, and the tables through that copy's addresses, each checked
// to lie in a pool block first: a driver still running cannot change what is
// read between two looks.
Report Collect(Firmware &Fw, const host::EntryResult &R, bool Preinstalled) {
  // Gathers the firmware's counters and logs, then judges the record, then the outcome, then the
  // leaks. Later parts use what earlier ones stored in Rep, so the order is not free.
  Report Rep;
  Rep.Preinstalled = Preinstalled;
  Rep.PoolLimit = Fw.PoolLimit();
  Rep.PoolCharged = Fw.PoolCharged();
  Rep.PoolRefusals = Fw.PoolRefusals();
  Rep.Trace = Fw.Trace();
  Rep.TraceOmitted = Fw.TraceOmitted();
  Rep.Calls = Fw.DiagnosisCalls();
  Rep.Messages = Fw.Messages();
  Rep.Lost = Fw.LostMessages();
  Rep.MessagesOmitted = Fw.MessagesOmitted();
  // Starts with the faults the firmware noted itself; the leaks found at the end are appended to
  // the same list and share its bound.
  Rep.Faults = Fw.Faults();
  Rep.FaultsOmitted = Fw.FaultsOmitted();
  // Decides whether the status is shown in the JSON, and whether leftover blocks may be called
  // leaks.
  Rep.Returned = R.End == host::EntryEnd::Returned;
  Rep.Status = R.Status;
  Rep.AssertText = R.AssertText;
  Rep.Fault = R.Fault;
  Rep.Confined = R.Confined;
  if (R.Fault) Rep.FaultText = R.Fault->Text;

  const std::optional<Firmware::RecordCopy> Copy = Fw.InstalledRecord();
  if (Copy) {
    // Set even when the record could not be copied. The problem added below then makes the outcome
    // an invalid record and not a missing one.
    Rep.Published = true;
    Rep.RecordAddress = Copy->Address;
  }
  if (Copy && !Copy->Copied)
    Rep.RecordProblems.push_back("the record at " + Hex(Copy->Address) +
                                 " lies outside the image and the pool; not read");
  if (Copy && Copy->Copied) {
    const BOARD_INFO2_PROTOCOL &Record = Copy->Record;
    // 8 bytes are asked for because that is the length of a table's signature, such as "$PCIDATA".
    Rep.Pci = Resolve(Fw, reinterpret_cast<uintptr_t>(Record.PciDataTable), 8);
    Rep.Sio = Resolve(Fw, reinterpret_cast<uintptr_t>(Record.SioDataTable), 8);
    Rep.Apic = Resolve(Fw, reinterpret_cast<uintptr_t>(Record.ApicDataTable), 8);
    Rep.DsdtLength = Record.DsdtLength;
    // An empty raw section is still the first one: the driver passes on
    // whatever it holds, so a set field of length 0 is a valid record.
    Rep.Dsdt = Resolve(Fw, reinterpret_cast<uintptr_t>(Record.DsdtTable), Record.DsdtLength);
    // What the DSDT holds is judged by the diagnosis and `check`, not here.
    const RECORD_VERDICT Verdict = RecordCheck(&Record, InPool, &Fw);
    // Resolve supplies the address for the sentence, and RecordCheck the judgement, so the verdict
    // and the report's location are worked out separately.
    TableProblem("PCI", "$PCIDATA", Rep.Pci, Verdict.Pci, Rep.RecordProblems);
    TableProblem("SIO", "$SIODATA", Rep.Sio, Verdict.Sio, Rep.RecordProblems);
    TableProblem("IOAPIC", "$APIDATA", Rep.Apic, Verdict.Apic, Rep.RecordProblems);
    // Only these two placements make the record invalid; other verdicts on the DSDT add nothing
    // here.
    if (Verdict.Dsdt.Place == RecordDsdtOutside)
      Rep.RecordProblems.push_back("the DSDT field points at " + Hex(Rep.Dsdt.Address) + " (" +
                                   std::to_string(Rep.DsdtLength) + " bytes), outside every buffer the driver was given");
    else if (Verdict.Dsdt.Place == RecordDsdtLengthWithoutTable)
      Rep.RecordProblems.push_back("the DSDT length is " + std::to_string(Rep.DsdtLength) + " but its field is null");
    // InBuffer means the lookup for DsdtLength bytes succeeded, which is what permits reading that
    // range. The signature, length and checksum are then all taken from this one copy, so they
    // agree with each other.
    if (Rep.Dsdt.InBuffer) {
      const uint8_t *Table = reinterpret_cast<const uint8_t *>(Rep.Dsdt.Address);
      Rep.DsdtBytes.assign(Table, Table + Rep.DsdtLength);
      Rep.DsdtInfo = ReadDsdt(Rep.DsdtBytes.data(), Rep.DsdtBytes.size());
    }
    // Compares only when the record could be read again; otherwise Changes stays empty.
    if (std::optional<BOARD_INFO2_PROTOCOL> Now = Fw.RereadRecord()) Rep.Changes = ChangesOf(Record, *Now);
  }
  // Runs before the leaks are added, and looks only at the record's problems, so a leak is
  // reported as a fault without changing the outcome.
  Rep.Result = OutcomeOf(R, Rep);

  // What the record points into is kept by design; anything else still
  // allocated once the entry call returned is a leak of the driver. A halted
  // driver may still hold what it read, so nothing is called leaked then.
  // Leaks are faults like the firmware's own, listed up to the same bound.
  Fw.ForEachLiveBlock([&](const PoolBlock &B) {
    // The count and byte total cover every live block, while Live stops at its bound, so PrintText
    // can say how many blocks it did not list.
    ++Rep.LiveCount;
    Rep.LiveBytes += B.Size;
    if (Rep.Live.size() < Report::kMaxListedBlocks) Rep.Live.push_back(B);
    // Tested after the counting above, so a block the record points into still shows up in the
    // pool figures.
    if (!Rep.Returned || Holds(B, Rep.Pci) || Holds(B, Rep.Sio) || Holds(B, Rep.Apic) || Holds(B, Rep.Dsdt)) return;
    // Once the list is full, leaks are only counted. With one slot left and three leaks, one is
    // listed and FaultsOmitted grows by 2.
    if (Rep.Faults.size() >= Firmware::kMaxFaults) {
      ++Rep.FaultsOmitted;
      return;
    }
    Rep.Faults.push_back("leak: " + B.Owner + " block of " + std::to_string(B.Size) + " bytes at " + Hex(B.Address) +
                         " is still allocated and the record does not point into it");
  });
  return Rep;
}

uint64_t LiveBytes(const Report &R) { return R.LiveBytes; }

// Where a pool block's bytes came from: a section read, or the driver's own
// allocation (or another service's).
std::string BlockSource(const PoolBlock &B) {
  // Tested first, because a block filled from a volume is described by its contents whichever
  // service allocated it.
  if (B.From) return "a section read";
  if (B.Owner == "AllocatePool") return "the driver's own allocation";
  return B.Owner + "'s allocation";
}

// "from" is null for a block whose bytes did not come from a volume; "source" says in words what
// it is then.
Json BlockJson(const PoolBlock &B) {
  Json From = nullptr;
  if (B.From)
    From = Json{{"volume", B.From->Volume}, {"offset", B.From->Offset}, {"file", host::FormatGuid(B.From->File)}};
  return Json{{"address", B.Address}, {"size", B.Size}, {"service", B.Owner}, {"source", BlockSource(B)},
              {"from", From}};
}

// null only for a field that is 0.
Json TargetJson(const Target &T) {
  // Keeps a null field apart from a bad pointer: the first is null, the second an object with null
  // "volume" and "offset" and a reason under "why".
  if (!T.Set) return nullptr;
  Json J{{"volume", T.Resolved ? Json(T.Volume) : Json(nullptr)},
         {"offset", T.Resolved ? Json(T.Offset) : Json(nullptr)},
         {"address", T.Address}};
  // A block can be known without the target being resolved, when the driver filled it itself, so
  // this is tested separately from Resolved.
  if (T.Block) {
    Json B = BlockJson(*T.Block);
    B["offset_in_block"] = T.BlockOffset;
    J["block"] = B;
  } else {
    J["block"] = nullptr;
  }
  J["why"] = T.Resolved ? Json(nullptr) : Json(T.Why);
  return J;
}

// Findings quote bytes from the inputs, so the texts go through JsonBytes.
Json FindingsJson(const std::vector<Finding> &Findings) {
  Json Out = Json::array();
  for (const Finding &F : Findings)
    Out.push_back({{"kind", F.Kind},
                   {"where", JsonBytes(F.Where)},
                   {"expected", JsonBytes(F.Expected)},
                   {"found", JsonBytes(F.Found)},
                   {"text", JsonBytes(F.Text)}});
  return Out;
}

// One object per input, in the set's order. It tells what became of the candidates found there:
// refused, holding another file system, or left out, each with its offset and a reason.
Json InputsJson(const host::VolumeSet &Set) {
  Json Inputs = Json::array();
  for (const host::InputFacts &In : Set.Inputs()) {
    Json Refused = Json::array(), Other = Json::array();
    for (const host::VolumeCandidate &C : In.Refused) Refused.push_back({{"offset", C.Offset}, {"reason", JsonBytes(C.Reason)}});
    for (const host::VolumeCandidate &C : In.OtherFileSystems)
      Other.push_back({{"offset", C.Offset}, {"reason", JsonBytes(C.Reason)}});
    Json LeftOut = Json::array();
    for (const host::LeftOutVolume &L : In.LeftOut)
      LeftOut.push_back({{"source", JsonBytes(L.Source)}, {"flash", L.At.Flash}, {"reason", JsonBytes(host::DamageText(L.Why))}});
    Inputs.push_back({{"name", JsonBytes(In.Name)},
                      {"flash_image", In.FlashImage},
                      {"volumes", In.Volumes},
                      {"refused", Refused},
                      {"refused_count", In.RefusedCount},
                      {"other_file_systems", Other},
                      {"left_out", LeftOut}});
  }
  return Inputs;
}

// Describes the volumes that were accepted. A top-level volume has a null "parent", as the set
// marks it with a negative number; a nested one gives the index of its parent.
Json VolumesJson(const host::VolumeSet &Set) {
  Json Volumes = Json::array();
  for (const host::Volume &V : Set.Volumes()) {
    Json Duplicates = Json::array();
    for (const host::DuplicateFile &D : V.Duplicates)
      Duplicates.push_back({{"file", host::FormatGuid(D.Name)}, {"first_offset", D.FirstOffset}, {"offset", D.Offset}});
    Volumes.push_back({{"index", V.Index},
                       {"source", JsonBytes(V.Source)},
                       {"parent", V.Parent < 0 ? Json(nullptr) : Json(V.Parent)},
                       {"flash", V.Origin.Flash},
                       {"decoded", V.Origin.Decoded},
                       {"length", V.Length},
                       {"files", V.Files.size()},
                       {"duplicates", Duplicates}});
  }
  return Volumes;
}

// Builds the whole object for one run and prints nothing, so Run can still drop the text if the
// inputs turn out to have changed.
Json ReportJson(const Report &R, const host::VolumeSet &Set) {
  Json Out;
  Out["outcome"] = NameOf(R.Result);
  Json Diagnosis = Json::array();
  for (const std::string &D : R.Diagnosis) Diagnosis.push_back(JsonBytes(D));
  Out["diagnosis"] = Diagnosis;
  // A driver that halted, hung or faulted gave no status, so this is null and "outcome" tells the
  // story.
  Out["status"] = R.Returned ? Json(StatusName(R.Status)) : Json(nullptr);
  Out["assert"] = R.AssertText.empty() ? Json(nullptr) : JsonBytes(R.AssertText);
  Json Messages = Json::array();
  // A message without text keeps its place as null, so positions in the array match the order of
  // arrival.
  for (const host::Message &M : R.Messages) Messages.push_back(M.HasText ? JsonBytes(M.Text) : Json(nullptr));
  Out["messages"] = Messages;
  Out["lost_messages"] = R.Lost;
  Out["messages_omitted"] = R.MessagesOmitted;
  Json Record;
  Record["pci"] = TargetJson(R.Pci);
  Record["sio"] = TargetJson(R.Sio);
  Record["ioapic"] = TargetJson(R.Apic);
  Record["dsdt"] = TargetJson(R.Dsdt);
  Record["dsdt_length"] = R.DsdtLength;
  // Read means at least a signature was available. The table's length, OEM ID and checksum are
  // added only for a real DSDT, so for other contents those keys are missing and not null.
  if (R.DsdtInfo.Read) {
    Json Table{{"signature", JsonBytes(R.DsdtInfo.Signature)}, {"is_dsdt", R.DsdtInfo.IsDsdt}};
    if (R.DsdtInfo.IsDsdt) {
      Table["length"] = R.DsdtInfo.TableLength;
      Table["oem_id"] = JsonBytes(R.DsdtInfo.OemId);
      // Null means the sum could not be taken, and "checksum_unknown" then carries the reason from
      // ReadDsdt.
      Table["checksum"] = R.DsdtInfo.ChecksumHolds ? Json(*R.DsdtInfo.ChecksumHolds) : Json(nullptr);
      Table["checksum_unknown"] = R.DsdtInfo.CannotTell.empty() ? Json(nullptr) : Json(R.DsdtInfo.CannotTell);
    }
    Record["dsdt_table"] = Table;
  } else {
    Record["dsdt_table"] = nullptr;
  }
  Json Problems = Json::array();
  for (const std::string &P : R.RecordProblems) Problems.push_back(P);
  Record["problems"] = Problems;
  Record["published"] = R.Published;
  Record["address"] = R.Published ? Json(R.RecordAddress) : Json(nullptr);
  Json Changes = Json::array();
  for (const RecordChange &C : R.Changes)
    Changes.push_back({{"field", C.Field}, {"installed", C.Installed}, {"now", C.Now}});
  Record["changed_after_install"] = Changes;
  Out["record"] = Record;
  Json Faults = Json::array();
  for (const std::string &F : R.Faults) Faults.push_back(JsonBytes(F));
  Out["pool"] = Json{{"count", R.LiveCount}, {"bytes", LiveBytes(R)},       {"faults", Faults},
                     {"faults_omitted", R.FaultsOmitted}, {"limit", R.PoolLimit}, {"charged", R.PoolCharged},
                     {"refused", R.PoolRefusals}};
  // Present only when the driver crashed. The parts that may not apply, such as the system call or
  // the offset in the image, are null within it.
  if (R.Fault) {
    const host::DriverFault &F = *R.Fault;
    Out["fault"] = Json{{"signal", F.Signal},
                        {"signal_name", F.SignalName},
                        {"system_call", F.SystemCall ? Json(*F.SystemCall) : Json(nullptr)},
                        {"system_call_name", F.SystemCallName.empty() ? Json(nullptr) : Json(F.SystemCallName)},
                        {"address", F.Address},
                        {"in_image", F.InImage},
                        {"image_offset", F.InImage ? Json(F.ImageOffset) : Json(nullptr)},
                        {"stack_overflow", F.StackOverflow},
                        // Where the image was mapped in this run, to place Address.
                        {"image_base", R.ImageBase},
                        {"image_size", R.ImageSize},
                        {"text", JsonBytes(F.Text)}};
  } else {
    Out["fault"] = nullptr;
  }
  Out["confined"] = R.Confined;
  Out["image"] = DriverImageJson(R.Image);
  Out["inputs"] = InputsJson(Set);
  Out["volumes"] = VolumesJson(Set);
  Json Notes = Json::array();
  for (const std::string &N : VolumeNotes(Set)) Notes.push_back(JsonBytes(N));
  Out["notes"] = Notes;
  Out["trace"] = TraceJson(R.Trace);
  Out["trace_omitted"] = R.TraceOmitted;
  // Three cases: `run` has no such key, `check` gives null when the board was not judged, and an
  // array, perhaps empty, when it was.
  if (R.CheckCommand) Out["findings"] = R.Checked ? FindingsJson(R.Findings) : Json(nullptr);
  return Out;
}

// Puts a Target into words, one form for each stage Resolve can stop at. The order matters: a
// resolved target also has a block, so the test for a missing block comes only after it.
std::string Where(const Target &T) {
  if (!T.Set) return "not found (0)";
  if (T.Resolved)
    return "volume " + std::to_string(T.Volume) + ", offset " + Hex(T.Offset) + " (file " + host::FormatGuid(T.File) +
           "; " + std::to_string(T.BlockOffset) + " bytes into the " + std::to_string(T.Block->Size) +
           "-byte block " + T.Block->Owner + " filled at " + Hex(T.Block->Address) + ")";
  if (!T.Block) return Hex(T.Address) + ", " + T.Why;
  return Hex(T.Address) + ", " + std::to_string(T.BlockOffset) + " bytes into the " + std::to_string(T.Block->Size) +
         "-byte " + T.Block->Owner + " block at " + Hex(T.Block->Address) + " (" + BlockSource(*T.Block) +
         ", not filled from a volume)";
}

// Prints the report once the run is over. The driver's messages are not repeated, since
// PrintMessage showed them as they came.
void PrintText(const Report &R, bool Trace) {
  if (Trace) {
    // The total includes the calls that were not kept: 100 kept and 20 omitted are announced as
    // 120 calls, the last 20 not kept.
    std::printf("trace: %zu call(s)%s\n", R.Trace.size() + R.TraceOmitted,
                R.TraceOmitted ? (", the last " + std::to_string(R.TraceOmitted) + " not kept").c_str() : "");
    for (const std::string &Line : TraceLines(R.Trace)) std::printf("%s\n", Printable(Line).c_str());
  }
  if (R.Lost) std::printf("%u message(s) lost: sent before the status-code listener was installed\n", R.Lost);
  if (R.MessagesOmitted)
    std::printf("%zu message(s) not kept or shown: past the first %zu\n", R.MessagesOmitted, Firmware::kMaxMessages);
  std::printf("outcome: %s", NameOf(R.Result));
  if (R.Result == Outcome::Halted) {
    std::printf(" at an assertion: %s (the driver spins until a debugger releases it)\n",
                Printable(AssertLine(R)).c_str());
  } else if (R.Result == Outcome::Faulted) {
    std::printf(": %s\n", Printable(R.FaultText).c_str());
  } else if (R.Result == Outcome::TimedOut) {
    std::printf(": the entry call neither returned nor halted in time\n");
  } else {
    std::printf(", status %s\n", StatusName(R.Status).c_str());
  }
  // For a halted driver the outcome line has already quoted the assertion; this line is for one
  // that continued afterwards.
  if (R.Result != Outcome::Halted && !R.AssertText.empty())
    std::printf("assertion: %s (the driver went on past it)\n", Printable(AssertLine(R)).c_str());
  std::printf("diagnosis:\n");
  // Sentences quote input bytes already escaped.
  for (const std::string &D : R.Diagnosis) std::printf("  %s\n", D.c_str());
  if (R.Published) {
    std::printf("record:\n");
    std::printf("  PCI table     %s\n", Where(R.Pci).c_str());
    std::printf("  SIO table     %s\n", Where(R.Sio).c_str());
    std::printf("  IOAPIC table  %s\n", Where(R.Apic).c_str());
    std::printf("  DSDT          %s, %llu bytes\n", Where(R.Dsdt).c_str(), static_cast<unsigned long long>(R.DsdtLength));
    const DsdtFacts &D = R.DsdtInfo;
    // The OEM ID is filled only if a whole header could be read, so an empty one selects the
    // shorter line, which leaves out the length as well.
    if (D.IsDsdt && !D.OemId.empty())
      std::printf("                signature DSDT, length %u, OEM ID \"%s\", checksum %s\n", D.TableLength,
                  Printable(D.OemId).c_str(), ChecksumText(D).c_str());
    else if (D.IsDsdt)
      std::printf("                signature DSDT, checksum %s\n", ChecksumText(D).c_str());
    else if (D.Read)
      std::printf("                not a DSDT: its first 4 bytes are \"%s\"; not decoded\n",
                  Printable(D.Signature).c_str());
    else if (!D.CannotTell.empty())
      std::printf("                checksum %s\n", ChecksumText(D).c_str());
    for (const RecordChange &C : R.Changes)
      std::printf("  changed after installation: %s was %s, is now %s\n", C.Field.c_str(), Hex(C.Installed).c_str(),
                  Hex(C.Now).c_str());
  }
  // Printed only when the board was judged. A `check` whose driver did not publish a valid record
  // says nothing here, so silence is not a pass.
  if (R.Checked) {
    std::printf("check: %s\n", R.Findings.empty() ? "nothing wrong with the board" : "the board would boot with:");
    for (const Finding &F : R.Findings) std::printf("  %s: %s\n", F.Kind.c_str(), F.Text.c_str());
  }
  std::printf("pool: %zu block(s), %llu bytes still allocated; %s charged of the %s limit (--max-pool)", R.LiveCount,
              static_cast<unsigned long long>(LiveBytes(R)), SizeText(R.PoolCharged).c_str(),
              SizeText(R.PoolLimit).c_str());
  if (R.PoolRefusals) std::printf(", %zu allocation(s) refused past it", R.PoolRefusals);
  std::printf("\n");
  for (const PoolBlock &B : R.Live) {
    std::printf("  %llu bytes from %s", static_cast<unsigned long long>(B.Size), B.Owner.c_str());
    if (B.From)
      std::printf(" (volume %zu, file %s, offset %s)", B.From->Volume, host::FormatGuid(B.From->File).c_str(),
                  Hex(B.From->Offset).c_str());
    std::printf("\n");
  }
  // With 12 live blocks and 10 of them listed, this prints "2 more block(s)".
  if (R.LiveCount > R.Live.size())
    std::printf("  %zu more block(s) not listed: past the first %zu\n", R.LiveCount - R.Live.size(), R.Live.size());
  if (R.Confined)
    std::printf("confined: the driver ran in a child process that could only call the firmware over its channel "
                "(seccomp)\n");
  if (R.Faults.empty()) std::printf("faults: none\n");
  for (const std::string &F : R.Faults) std::printf("fault: %s\n", Printable(F).c_str());
  if (R.FaultsOmitted)
    std::printf("%zu more fault(s) not kept: past the first %zu\n", R.FaultsOmitted, Firmware::kMaxFaults);
}

// Prints one message under its number, repeating the number on each of its lines.
void PrintMessage(size_t Index, const host::Message &M) {
  if (!M.HasText) {
    std::printf("[%zu] (status code %#x, value %#x, no text)\n", Index, M.Type, M.Value);
    return;
  }
  size_t Start = 0;
  // The test comes last so that an empty message still prints one line. A final newline adds no
  // blank line: "a\nb\n" ends with Start at the text's size after "b", giving two lines.
  do {
    size_t End = M.Text.find('\n', Start);
    std::string Line = M.Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    std::printf("[%zu] %s\n", Index, Printable(Line).c_str());
    Start = End == std::string::npos ? M.Text.size() : End + 1;
  } while (Start < M.Text.size());
  // Messages are printed while the driver is still running, so they are pushed out at once even
  // when standard output is a pipe.
  std::fflush(stdout);
}

// The record installed beforehand for --preinstalled: a valid revision with null tables and a zero
// length.
const BOARD_INFO2_PROTOCOL kPreinstalledRecord = {BOARD_INFO2_PROTOCOL_REVISION, 0, nullptr, nullptr, nullptr,
                                                  nullptr, 0, {}};

// Accepts a whole decimal number from 0 to 1000000.
host::Result<unsigned> ParseCount(const std::string &Text) {
  char *End = nullptr;
  unsigned long V = std::strtoul(Text.c_str(), &End, 10);
  // The minus sign needs its own test because strtoul accepts it and wraps the value round. A
  // number too large for the type comes back as the largest one and fails the upper bound, and
  // "12x" fails because End stops at the "x".
  if (Text.empty() || *End != '\0' || Text[0] == '-' || V > 1000000)
    return host::Err("run: --late-listener needs a message count, not '" + Text + "'");
  return static_cast<unsigned>(V);
}

// --timeout: seconds, a fraction allowed, more than 0 and at most an hour.
host::Result<std::chrono::milliseconds> ParseTimeout(const std::string &Text) {
  char *End = nullptr;
  const double Seconds = std::strtod(Text.c_str(), &End);
  // Written as a negated range so that "nan", which strtod accepts, is refused: every comparison
  // with it is false.
  if (Text.empty() || *End != '\0' || !(Seconds >= 0.001 && Seconds <= 3600))
    return host::Err("run: --timeout needs seconds from 0.001 to 3600, not '" + Text + "'");
  // Adding 0.5 rounds to the nearest millisecond: 1.2346 seconds become 1235.1 and are cut to
  // 1235.
  return std::chrono::milliseconds(static_cast<int64_t>(Seconds * 1000 + 0.5));
}

// The sizes the options give, all checked before any input is read.
struct ParsedLimits {
  uint64_t Input = 0, Pool = 0, Decoded = 0;
};

// Settles the three sizes or returns the first error, so a mistyped size is reported without
// waiting for large inputs to be read.
host::Result<ParsedLimits> ParseLimits(const Options &O) {
  ParsedLimits L;
  host::Result<uint64_t> Input = O.Limits.Input();
  if (!Input) return Input.Failed();
  L.Input = *Input;
  // The default holds unless --max-pool was given, and only a given text is parsed.
  L.Pool = Firmware::kDefaultPoolLimit;
  if (!O.PoolText.empty()) {
    host::Result<uint64_t> Pool = ParseSize("--max-pool", O.PoolText);
    if (!Pool) return Pool.Failed();
    L.Pool = *Pool;
  }
  host::Result<uint64_t> Decoded = O.Limits.Decoded();
  if (!Decoded) return Decoded.Failed();
  L.Decoded = *Decoded;
  return L;
}

// Every input read and parsed into Volumes.
host::Result<void> ReadVolumes(const Options &O, uint64_t InputLimit, host::VolumeSet &Volumes) {
  // Adds the inputs one after another and stops at the first that cannot be read or parsed.
  for (const auto &[How, Path] : O.Inputs) {
    host::Result<host::InputBytes> Data = MapInputFile(Path, InputLimit);
    if (!Data) return Data.Failed();
    const host::ByteView Bytes{Data->Data, Data->Size};
    // An explicit option decides how the file is read. Only a positional input is examined: a
    // volume file if its contents say so, otherwise a flash image to be scanned.
    bool Flash = How == Options::Kind::Flash || (How == Options::Kind::Either && !IsVolumeFile(Bytes.Data, Bytes.Size));
    host::Result<void> Added = Flash ? Volumes.AddFlashImage(InputName(Path), Bytes, Data->Keep)
                                     : Volumes.AddVolumeFile(InputName(Path), Bytes, Data->Keep);
    if (!Added) return host::ChangedInputOr(Added);
  }
  // Called once, after the last input was added and before anyone uses the set.
  if (host::Result<void> Finished = Volumes.Finish(); !Finished) return host::ChangedInputOr(Finished);
  // Asked last, so that it covers the parsing done by Finish as well.
  return host::MappedInputsUnchanged();
}

// The image, loaded into the region the driver's process will share.
host::Result<std::shared_ptr<host::LoadedImage>> LoadImage(Firmware &Fw, const DriverImage &Image, uint64_t InputLimit) {
  // An image that already has its bytes is used as it is; only one known by path alone is read
  // from disk, under the same size limit as the inputs.
  std::shared_ptr<const std::vector<uint8_t>> Bytes = Image.Bytes;
  if (!Bytes) {
    host::Result<std::shared_ptr<const std::vector<uint8_t>>> File = ReadInputFile(Image.Path, InputLimit);
    if (!File) return File.Failed();
    Bytes = *File;
  }
  host::Result<std::shared_ptr<host::LoadedImage>> Loaded = Fw.LoadImage(*Bytes);
  // Adds which image was meant to the loader's reason, since the user may not have named one.
  if (!Loaded) return std::move(Loaded).Context(DriverImageText(Image) + ": image refused").Failed();
  return Loaded;
}

// Carries out both `run` and `check`: limits, volumes, choice of image, the run itself, the board
// check, then output. The value returned is the exit status; an error means no report could be
// made.
host::Result<int> Run(const Options &O) {
  host::Result<ParsedLimits> Given = ParseLimits(O);
  if (!Given) return Given.Failed();
  host::VolumeSet Volumes(Given->Decoded);
  if (host::Result<void> Read = ReadVolumes(O, Given->Input, Volumes); !Read) return Read.Failed();
  // Needs the finished volume set, because without --image the driver may come from the volumes
  // themselves.
  host::Result<DriverImage> Chosen = ChooseDriverImage(Volumes, O.Image);
  if (!Chosen) return Chosen.Failed();
  DriverRun How{*Chosen, Given->Input, Given->Pool, O.LateListener, O.Preinstalled, O.RunLimits};
  // Captures Run's locals by reference, which is sound because RunDriver calls it before returning
  // and does not need it later.
  auto Introduce = [&O, &Volumes, &How](Firmware &Fw, const host::LoadedImage &Image) {
    std::printf("image: %s\n", DriverImageText(How.Image).c_str());
    for (const std::string &Note : DriverImageNotes(How.Image)) std::printf("  note: %s\n", Note.c_str());
    std::printf("image: %zu bytes mapped at %p\n", Image.Size(), static_cast<const void *>(Image.Base()));
    // Section names come from the image: escaped like every input string.
    for (const std::string &Line : Image.Summary()) std::printf("  %s\n", Printable(Line).c_str());
    if (!Image.Note().empty()) std::printf("  note: %s\n", Printable(Image.Note()).c_str());
    for (const std::string &Note : VolumeNotes(Volumes)) std::printf("note: %s\n", Printable(Note).c_str());
    for (const host::Volume &V : Volumes.Volumes())
      std::printf("volume %zu: %s (%zu bytes, %zu file(s))\n", V.Index, Printable(V.Source).c_str(), V.Length,
                  V.Files.size());
    if (O.Preinstalled) std::printf("a record is already installed under the board-information GUID\n");
    if (O.LateListener) std::printf("the status-code listener arrives after %u message(s)\n", O.LateListener);
    std::fflush(stdout);
    // The counter is shared with the message callback, which goes on being called after this
    // function has returned; a local variable would be gone by then.
    auto Count = std::make_shared<size_t>(0);
    Fw.SetMessageCallback([Count](const host::Message &M) { PrintMessage(++*Count, M); });
  };
  // With --json the introduction is not passed, so neither it nor the live messages reach standard
  // output and the JSON object stands alone there.
  host::Result<Report> Ran = O.Json ? RunDriver(Volumes, How) : RunDriver(Volumes, How, Introduce);
  if (!Ran) return Ran.Failed();
  Report &Rep = *Ran;
  Rep.CheckCommand = O.Check;
  // Only a validly published record is worth a board check. Any other outcome keeps its own name
  // and exit status.
  Rep.Checked = O.Check && Rep.Result == Outcome::Published;
  if (Rep.Checked) {
    Rep.Findings = CheckBoard(Rep, Volumes);
    // The changed result is what makes `check` fail where `run` would succeed, as ExitStatusOf
    // below works from it.
    if (!Rep.Findings.empty()) Rep.Result = Outcome::BoardFaults;
  }
  // Built before the inputs are checked once more but printed after, so a report made from changed
  // inputs is never written out.
  const std::string JsonText = O.Json ? DumpJson(ReportJson(Rep, Volumes)) : std::string();
  // The board check and the JSON read the inputs again.
  if (host::Result<void> Same = host::MappedInputsUnchanged(); !Same) return Same.Failed();
  if (O.Json)
    std::fputs(JsonText.c_str(), stdout);
  else
    PrintText(Rep, O.Trace);
  std::fflush(stdout);
  return ExitStatusOf(Rep.Result);
}

}  // namespace

// Creates the firmware, loads the image, runs the driver and returns the finished report with its
// diagnosis. BeforeRun may be empty; if given, it is called once, with the image loaded and the
// driver not yet started.
host::Result<Report> RunDriver(const host::VolumeSet &Volumes, const DriverRun &How,
                               const std::function<void(Firmware &, const host::LoadedImage &)> &BeforeRun) {
  host::Result<std::shared_ptr<Firmware>> Created = Firmware::Create(Volumes);
  if (!Created) return Created.Failed();
  std::shared_ptr<Firmware> Fw = std::move(*Created);
  host::Result<std::shared_ptr<host::LoadedImage>> Loaded = LoadImage(*Fw, How.Image, How.InputLimit);
  if (!Loaded) return Loaded.Failed();
  std::shared_ptr<host::LoadedImage> Image = std::move(*Loaded);
  // The limits, the late listener and the earlier record must all be in place before the entry
  // call, as they shape what the driver meets.
  Fw->SetPoolLimit(How.PoolLimit);
  Fw->SetLateListener(How.LateListener);
  if (How.Preinstalled) Fw->Preinstall(kPreinstalledRecord);
  if (BeforeRun) BeforeRun(*Fw, *Image);

  // The driver runs in its confined child; this process stays the firmware.
  host::EntryResult R = host::RunEntry(Fw, Image, How.Limits);
  // A run that never started has nothing to report, so it is an error and not an outcome.
  if (R.End == host::EntryEnd::NotStarted) return host::Err("the driver was not run: " + R.Error);
  // Detached before the results are collected: from here on, messages are taken from the
  // firmware's log and no longer printed live.
  Fw->SetMessageCallback(nullptr);
  Report Rep = Collect(*Fw, R, How.Preinstalled);
  Rep.Image = How.Image;
  Rep.ImageBase = reinterpret_cast<uintptr_t>(Image->Base());
  Rep.ImageSize = Image->Size();
  // Comes last because it works from the report as filled in above, together with the volumes.
  Rep.Diagnosis = Diagnose(Rep, Volumes);
  // The run and the diagnosis read sections from the inputs: they must still
  // be what was parsed.
  if (host::Result<void> Same = host::MappedInputsUnchanged(); !Same) return Same.Failed();
  return Rep;
}

namespace {

// `run` and `check` take the same options: check is a run that also fails a
// board the driver would publish with something wrong.
Command AddRunLike(CLI::App &Root, const std::string &Name, const std::string &Description, bool Check) {
  // Declares the options and returns the subcommand with the function that performs it. Check is
  // the only difference in behaviour between the two commands.
  CLI::App *App = Root.add_subcommand(Name, Description);
  // Shared because the option bindings and the returned callback use it after this function has
  // ended.
  auto O = std::make_shared<Options>();
  O->Check = Check;
  AddSingle(*App, "--image", O->Image, "The driver image to run (default: the driver in the volumes, the file named " ORV_MODULE_GUID ", else "
                ORV_IMAGE_FILE " installed with boardinfo)")
      ->type_name("FILE.efi");
  CLI::Option *Given = App->add_option("FILE", O->Positional,
                                       "A volume file or a flash image, told apart by its contents: an FFS volume "
                                       "whose header at offset 0 spans the file is a volume file (as --fv), anything "
                                       "else is scanned (as --firmware); - is standard input")
                           ->type_name("");
  // take_all keeps every --fv given, and allow_extra_args(false) limits each to one value, so in
  // "--fv a b" the "b" is left as a positional FILE.
  CLI::Option *Fv = App->add_option("--fv", "A volume file: one volume filling the file; repeatable; - is standard "
                                            "input")
                        ->type_name("FILE")
                        ->take_all()
                        ->allow_extra_args(false);
  // This local hides the class of the same name, yet Firmware::kDefaultPoolLimit below still
  // works, because a name before "::" is looked up only among types and namespaces.
  CLI::Option *Firmware =
      App->add_option("--firmware", "A flash image (.fd, .rom) scanned for volumes; repeatable; - is standard input. "
                                    "Volumes are offered in the order given, inputs and options alike, nested ones "
                                    "after them (default: the built-in sample)")
          ->type_name("FILE")
          ->take_all()
          ->allow_extra_args(false);
  App->add_flag("--preinstalled", O->Preinstalled,
                "Publish a record under the board-information GUID first, as a driver serving several platforms "
                "would; the driver steps aside");
  AddSingle(*App, "--timeout", O->TimeoutText,
            "How long the driver may run before it is given up as timed-out (default " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(host::RunLimits{}.Timeout).count()) +
                ")")
      ->type_name("SECONDS");
  AddSingle(*App, "--late-listener", O->LateListenerText,
            "Install the status-code listener only after N messages (those are lost, as on real firmware)")
      ->type_name("N");
  App->add_flag("--json", O->Json,
                "Print one JSON object, whatever the outcome, instead of text; it always carries the call trace");
  App->add_flag("--trace", O->Trace,
                "Print every firmware call the driver made, in order: arguments decoded (GUIDs by name, section "
                "types, instances, sizes), the status returned and where a returned buffer lives");
  AddInputLimits(*App, O->Limits, true);
  // The shift turns bytes into mebibytes for the help text: 67108864 would show as 64M.
  AddSingle(*App, "--max-pool", O->PoolText,
            "The driver's pool in all (each block counted with its bookkeeping); past it AllocatePool answers "
            "EFI_OUT_OF_RESOURCES and the report says so (default " +
                std::to_string(Firmware::kDefaultPoolLimit >> 20) + "M)")
      ->type_name("SIZE");
  // Lets unknown arguments through the parser so that RefuseExtras can report them at the start of
  // the callback.
  App->allow_extras();
  App->footer(ExitStatusHelp());
  return {App, [App, O, Fv, Firmware, Given]() -> host::Result<int> {
            if (host::Result<void> Extras = RefuseExtras(*App); !Extras) return Extras.Failed();
            // Indexed by the position of an option in the list passed to ValuesInOrder, so the two
            // orders must match: --fv, --firmware, positional.
            constexpr Options::Kind kKinds[] = {Options::Kind::Volume, Options::Kind::Flash, Options::Kind::Either};
            for (const auto &[Which, Path] : ValuesInOrder(*App, {Fv, Firmware, Given}))
              O->Inputs.emplace_back(kKinds[Which], Path);
            // With no input at all the built-in sample is used, read as a volume file. A sample
            // that cannot be found ends the command.
            if (O->Inputs.empty()) {
              host::Result<std::string> Sample = SampleVolume();
              if (!Sample) return Sample.Failed();
              O->Inputs.emplace_back(Options::Kind::Volume, *Sample);
            }
            // An empty text means the option was not given, so the default in Options stands.
            if (!O->LateListenerText.empty()) {
              host::Result<unsigned> Count = ParseCount(O->LateListenerText);
              if (!Count) return Count.Failed();
              O->LateListener = *Count;
            }
            if (!O->TimeoutText.empty()) {
              host::Result<std::chrono::milliseconds> Timeout = ParseTimeout(O->TimeoutText);
              if (!Timeout) return Timeout.Failed();
              O->RunLimits.Timeout = *Timeout;
            }
            // Reached only when each option has been converted, so Run finds the numbers ready and
            // parses only the sizes itself.
            return Run(*O);
          }};
}

}  // namespace

// Reports what the driver did without judging the board's contents.
Command AddRunCommand(CLI::App &Root) {
  return AddRunLike(Root, "run",
                    "Load the driver image, start it against emulated firmware over the given volumes, and report "
                    "what it said, published and left in pool, and why",
                    false);
}

// Passing true turns on the board check in Run, and with it the "findings" key of the JSON.
Command AddCheckCommand(CLI::App &Root) {
  return AddRunLike(Root, "check",
                    "Run the driver as `run` does, then fail the board if it would boot with something wrong: an "
                    "optional table missing, a DSDT that is not one, fails its checksum or runs past its section, "
                    "a board-data signature present twice",
                    true);
}

}  // namespace orv::tools
