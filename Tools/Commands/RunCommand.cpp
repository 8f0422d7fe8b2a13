// boardinfo run: the driver image, loaded and started against emulated
// firmware over the given volumes; what it said, what it published, whether
// that record holds up, and what it left in pool.

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Host/Guid.h"
#include "Host/ImageRun.h"
#include "Host/Region.h"
#include "Host/KnownGuids.h"
#include "IndustryStandard/Acpi.h"
#include "Protocol/BoardInfo2.h"
#include "SupportLib/RecordCheck.h"
#include "SupportLib/SupportLib.h"
#include "Tools/Commands/CommandSupport.h"
#include "Tools/Analysis/InstalledFiles.h"
#include "Tools/Render/JsonContract.h"
#include "Tools/Analysis/RunReport.h"
#include "Tools/Text.h"
#include "Tools/Render/VolumeText.h"

namespace orv::tools {
namespace {

using host::Firmware;
using host::PoolBlock;

struct Options {
  std::string Image;  // --image; without it ChooseDriverImage picks the flash's own or the installed one
  // (how it is read, path), in command-line order: --fv, --firmware, or a
  // positional input told apart by its contents.
  enum class Kind { Volume, Flash, Either };
  std::vector<std::pair<Kind, std::string>> Inputs;
  std::vector<std::string> Positional;  // read through Inputs
  bool Preinstalled = false;
  bool Check = false;  // `check`: the board's findings too
  std::string LateListenerText;
  unsigned LateListener = 0;
  std::string TimeoutText;
  host::RunLimits RunLimits;
  bool Json = false;
  bool Trace = false;
  bool Addresses = false;  // host addresses in the JSON
  bool Quiet = false, Verbose = false;
  bool OneBoot = false;  // `check`: the inputs make one boot together
  std::vector<std::string> AbsentLists, PresentLists;
  std::string ShapeFile;
  BoardShape Shape;  // from the three above
  std::string JUnit;  // `check`: where the JUnit report goes
  InputLimits Limits;
  std::string PoolText;
};

Target Resolve(const Firmware &Fw, const host::VolumeSet &Set, uint64_t Address, size_t Need) {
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

bool Holds(const PoolBlock &B, const Target &T) {
  return T.Set && T.Address >= B.Address && T.Address - B.Address < (B.Size ? B.Size : 1);
}

// A buffer the driver was given is a live pool block.
bool InPool(void *Context, RECORD_FIELD, const void *Address, UINTN Length) {
  return static_cast<const Firmware *>(Context)->BlockHolding(Address, Length).has_value();
}

// A table field must point at its own signature inside a buffer the driver
// was given; the PCI field must be set.
void TableProblem(const BoardTable &Table, const Target &T, RECORD_TABLE_VERDICT Verdict, std::vector<Finding> &Out) {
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
    case host::EntryEnd::Faulted: Add(FindingKind::DriverFault, Rep.FaultText, Printable(Rep.FaultText)); return;
    default: break;
  }
  if (EFI_ERROR(Rep.Status))
    Add(FindingKind::ErrorStatus, StatusName(Rep.Status), "the entry call returned " + StatusName(Rep.Status));
  else if (!Rep.Published && !Rep.Preinstalled)
    Add(FindingKind::NotInstalled, std::nullopt,
        "the entry call returned " + StatusName(Rep.Status) + " without installing a record, and none was installed "
        "before the driver started");
}

// The report reads the record only as the firmware copied it at the
// installation, and the tables through that copy's addresses, each checked
// to lie in a pool block first: a driver still running cannot change what is
// read between two looks.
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

// A PCD value's bytes as hex, in memory order ("78563412").
std::string HexBytes(const std::vector<uint8_t> &Bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  for (uint8_t B : Bytes) {
    Out += kDigits[B >> 4];
    Out += kDigits[B & 15];
  }
  return Out;
}

// A number-valued PCD's value (its bytes little-endian, as the driver reads them).
uint64_t PcdNumber(const Firmware::PcdUse &U) {
  uint64_t V = 0;
  std::memcpy(&V, U.Value.data(), std::min(U.Value.size(), sizeof V));
  return V;
}

// One use of a PCD, for the text report: "Get32 gSpace.PcdWord = 0x12345678
// (4 bytes)", "SetPtr gSpace.PcdText = 6 bytes 426f61726400: EFI_SUCCESS".
std::string PcdUseText(const Firmware::PcdUse &U) {
  std::string Line = std::string(host::TableName(U.Table)) + " " + U.Member + " " + U.Token;
  if (U.Member == "SetSku") return Line;
  if (U.SizeOnly)
    Line += ": " + std::to_string(U.Size) + " bytes";
  else if (U.Pointer)
    Line += " = " + std::to_string(U.Size) + " bytes " + HexBytes(U.Value);
  else
    Line += " = " + Hex(PcdNumber(U)) + " (" + std::to_string(U.Size) + " bytes)";
  if (U.Set) Line += ": " + std::string(StatusName(U.Status));
  return Line;
}

Report Collect(Firmware &Fw, const host::EntryResult &R, bool Preinstalled, const host::VolumeSet &Set) {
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
  Rep.FaultsOmitted = Fw.FaultsOmitted();
  Rep.Returned = R.End == host::EntryEnd::Returned;
  Rep.Status = R.Status;
  Rep.AssertText = R.AssertText;
  Rep.Fault = R.Fault;
  Rep.Confined = R.Confined;
  if (R.Fault) Rep.FaultText = R.Fault->Text;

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
      ++Rep.FaultsOmitted;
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

Json BlockJson(const PoolBlock &B) {
  Json From = nullptr;
  if (B.From)
    From = Json{{"volume", B.From->Volume}, {"offset", B.From->Offset}, {"file", host::FormatGuid(B.From->File)}};
  return Json{{"address", B.Address}, {"size", B.Size},          {"service", B.Owner},
              {"origin", OriginName(B.Origin)}, {"source", BlockSource(B)}, {"from", From}};
}

// null only for a field that is 0.
Json TargetJson(const Target &T) {
  if (!T.Set) return nullptr;
  Json J{{"volume", T.Resolved ? Json(T.Volume) : Json(nullptr)},
         {"offset", T.Resolved ? Json(T.Offset) : Json(nullptr)},
         {"flash", T.Flash ? Json(T.Flash->Flash) : Json(nullptr)},
         {"flash_decoded", T.Flash ? Json(T.Flash->Decoded) : Json(nullptr)},
         {"address", T.Address}};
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

Json OptionalJson(const std::optional<std::string> &S) { return S ? JsonBytes(*S) : Json(nullptr); }

template <typename T>
Json OptionalJson(const std::optional<T> &V) {
  return V ? Json(*V) : Json(nullptr);
}

Json FindingsJson(const std::vector<Finding> &Findings) {
  Json Out = Json::array();
  for (const Finding &F : Findings) {
    const FindingPlace &P = F.At;
    Out.push_back({{"kind", NameOf(F.Kind)},
                   {"group", GroupName(GroupOf(F.Kind))},
                   {"text", JsonBytes(F.Text)},
                   {"where", JsonBytes(PlaceText(P))},
                   {"field", P.Field.empty() ? Json(nullptr) : Json(P.Field)},
                   {"volume", OptionalJson(P.Volume)},
                   {"file", P.File ? Json(host::FormatGuid(*P.File)) : Json(nullptr)},
                   {"section", P.Section.empty() ? Json(nullptr) : Json(P.Section)},
                   {"offset", OptionalJson(P.Offset)},
                   {"flash", OptionalJson(P.Flash)},
                   {"flash_decoded", P.Flash ? Json(P.FlashDecoded) : Json(nullptr)},
                   {"expected", OptionalJson(F.Expected)},
                   {"found", OptionalJson(F.Found)}});
  }
  return Out;
}

// One board's report; `run` writes it as its whole object, `check` one per
// board. Host addresses are dropped by the caller unless asked for.
Json PcdJson(const Report &R) {
  Json Uses = Json::array();
  for (const Firmware::PcdUse &U : R.Pcds) {
    Json Use{{"protocol", host::TableName(U.Table)}, {"member", U.Member}, {"token", JsonBytes(U.Token)},
             {"set", U.Set}, {"size", U.Size}};
    Use["value"] = U.SizeOnly ? Json(nullptr) : Json(HexBytes(U.Value));
    Use["number"] = U.SizeOnly || U.Pointer ? Json(nullptr) : Json(PcdNumber(U));
    Use["status"] = U.Set && U.Member != "SetSku" ? Json(StatusName(U.Status)) : Json(nullptr);
    Uses.push_back(std::move(Use));
  }
  return Json{{"offered", R.PcdOffered},
              {"unread", R.PcdUnread.empty() ? Json(nullptr) : JsonBytes(R.PcdUnread)},
              {"uses", Uses},
              {"uses_omitted", R.PcdsOmitted}};
}

Json ReportJson(const Report &R, const host::VolumeSet &Set) {
  Json Out;
  Out["outcome"] = NameOf(R.Result);
  Out["findings"] = FindingsJson(R.Findings);
  Out["checked"] = R.Checked;
  // The sentences for a reader, each rendered from its finding.
  Json Diagnosis = Json::array();
  for (const Finding &D : R.Diagnosis) Diagnosis.push_back(JsonBytes(D.Text));
  Out["diagnosis"] = Diagnosis;
  Out["diagnosis_findings"] = FindingsJson(R.Diagnosis);
  Out["status"] = R.Returned ? Json(StatusName(R.Status)) : Json(nullptr);
  Out["assert"] = R.AssertText.empty() ? Json(nullptr) : JsonBytes(R.AssertText);
  Json Messages = Json::array();
  Json Kinds = Json::array();
  for (const host::Message &M : R.Messages) {
    Messages.push_back(M.HasText ? JsonBytes(M.Text) : Json(nullptr));
    Kinds.push_back(Json{{"debug_record", M.DebugRecord},
                         {"error_level", M.DebugRecord ? Json(M.ErrorLevel) : Json(nullptr)},
                         {"unterminated", M.Unterminated}});
  }
  Out["messages"] = Messages;
  Out["message_kinds"] = Kinds;
  Out["lost_messages"] = R.Lost;
  Out["messages_omitted"] = R.MessagesOmitted;
  Json Record;
  for (const BoardTable &T : kBoardTables) Record[T.JsonKey] = TargetJson(R.*T.Field);
  Record["dsdt_length"] = R.DsdtLength;
  if (R.DsdtInfo.Read) {
    Json Table{{"signature", JsonBytes(R.DsdtInfo.Signature)}, {"is_dsdt", R.DsdtInfo.IsDsdt}};
    if (R.DsdtInfo.IsDsdt) {
      Table["length"] = R.DsdtInfo.TableLength;
      Table["oem_id"] = JsonBytes(R.DsdtInfo.OemId);
      Table["checksum"] = R.DsdtInfo.ChecksumHolds ? Json(*R.DsdtInfo.ChecksumHolds) : Json(nullptr);
      Table["checksum_unknown"] = R.DsdtInfo.CannotTell.empty() ? Json(nullptr) : Json(R.DsdtInfo.CannotTell);
    }
    Record["dsdt_table"] = Table;
  } else {
    Record["dsdt_table"] = nullptr;
  }
  Record["published"] = R.Published;
  Record["address"] = R.Published ? Json(R.RecordAddress) : Json(nullptr);
  Json Changes = Json::array();
  for (const RecordChange &C : R.Changes)
    Changes.push_back({{"field", C.Field}, {"installed", C.Installed}, {"now", C.Now}});
  Record["changed_after_install"] = Changes;
  Out["record"] = Record;
  Out["pool"] = Json{{"count", R.LiveCount},   {"bytes", R.LiveBytes},          {"faults_omitted", R.FaultsOmitted},
                     {"limit", R.PoolLimit},     {"charged", R.PoolCharged},      {"refused", R.PoolRefusals}};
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
  Out["pcd"] = PcdJson(R);
  Out["image"] = DriverImageJson(R.Image);
  Out["volumes"] = VolumeSetJson(Set);
  Out["trace"] = TraceJson(R.Trace);
  Out["trace_omitted"] = R.TraceOmitted;
  return Out;
}

std::string Where(const Target &T) {
  if (!T.Set) return "not found (0)";
  if (T.Resolved)
    return "volume " + std::to_string(T.Volume) + ", offset " + Hex(T.Offset) +
           (T.Flash ? " (" + FlashText(*T.Flash) + ")" : std::string()) + ", file " + host::FormatGuid(T.File) +
           "; " + std::to_string(T.BlockOffset) + " bytes into the " + std::to_string(T.Block->Size) + "-byte block " +
           T.Block->Owner + " filled";
  if (!T.Block) return Hex(T.Address) + ", " + T.Why;
  return Hex(T.Address) + ", " + std::to_string(T.BlockOffset) + " bytes into the " + std::to_string(T.Block->Size) +
         "-byte " + T.Block->Owner + " block (" + BlockSource(*T.Block) + ", not filled from a volume)";
}

// How much of the report the text shows.
enum class Detail { Quiet, Normal, Verbose };

// The verdict: the outcome and what decided it, on one line.
std::string VerdictLine(const Report &R) {
  std::string S = std::string("outcome: ") + NameOf(R.Result);
  // What the tool saw in the volumes leads: the assertion only says where
  // the driver stopped. The first of these kinds found is the cause.
  static constexpr FindingKind kCauses[] = {FindingKind::NoVolume,      FindingKind::NoBoardFile,
                                            FindingKind::RawBoardFile,  FindingKind::NoBoardSection,
                                            FindingKind::SwappedFiles,  FindingKind::NoPciData};
  std::string Cause;
  for (FindingKind Kind : kCauses)
    for (const Finding &F : R.Findings)
      if (F.Kind == Kind && Cause.empty()) Cause = ": " + F.Text + ";";
  switch (R.Result) {
    case Outcome::Halted:
      return S + Cause + " at an assertion: " + Printable(AssertLine(R)) + " (the driver spins until a debugger releases it)";
    case Outcome::Faulted: return S + ": " + Printable(R.FaultText);
    case Outcome::TimedOut: return S + ": the entry call neither returned nor halted in time";
    default: break;
  }
  S += ", status " + StatusName(R.Status);
  size_t Board = 0;
  for (const Finding &F : R.Findings) Board += GroupOf(F.Kind) == FindingGroup::Board;
  if (R.Checked) S += Board ? ", " + std::to_string(Board) + " board finding(s)" : ", nothing wrong with the board";
  return S;
}

// EDK II's names for a DEBUG() error level's bits (DebugLib.h), "|"-joined;
// a bit it does not name in hex.
std::string ErrorLevelText(uint32_t Level) {
  static const struct {
    uint32_t Bit;
    const char *Name;
  } kLevels[] = {{0x00000001, "DEBUG_INIT"},     {0x00000002, "DEBUG_WARN"},       {0x00000004, "DEBUG_LOAD"},
                 {0x00000008, "DEBUG_FS"},       {0x00000010, "DEBUG_POOL"},       {0x00000020, "DEBUG_PAGE"},
                 {0x00000040, "DEBUG_INFO"},     {0x00000080, "DEBUG_DISPATCH"},   {0x00000100, "DEBUG_VARIABLE"},
                 {0x00000400, "DEBUG_BM"},       {0x00001000, "DEBUG_BLKIO"},      {0x00004000, "DEBUG_NET"},
                 {0x00010000, "DEBUG_UNDI"},     {0x00020000, "DEBUG_LOADFILE"},   {0x00080000, "DEBUG_EVENT"},
                 {0x00100000, "DEBUG_GCD"},      {0x00200000, "DEBUG_CACHE"},      {0x00400000, "DEBUG_VERBOSE"},
                 {0x00800000, "DEBUG_MANAGEABILITY"}, {0x80000000, "DEBUG_ERROR"}};
  std::string Text;
  uint32_t Unnamed = Level;
  for (const auto &L : kLevels)
    if (Level & L.Bit) {
      Text += (Text.empty() ? "" : "|") + std::string(L.Name);
      Unnamed &= ~L.Bit;
    }
  if (Unnamed != 0 || Text.empty()) Text += (Text.empty() ? "" : "|") + Hex(Unnamed);
  return Text;
}

// A message line by line; a line ends at "\n", with the "\r" EDK II's
// formatting puts before it. A debug record's first line names its error
// level; a debug-port line the run ended in the middle of says so.
void PrintMessage(size_t Index, const host::Message &M) {
  if (!M.HasText) {
    std::printf("[%zu] (status code %#x, value %#x, no text)\n", Index, M.Type, M.Value);
    return;
  }
  std::string Lead = M.DebugRecord ? "(" + ErrorLevelText(M.ErrorLevel) + ") " : "";
  size_t Start = 0;
  do {
    size_t End = M.Text.find('\n', Start);
    std::string Line = M.Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (End != std::string::npos && !Line.empty() && Line.back() == '\r') Line.pop_back();
    Start = End == std::string::npos ? M.Text.size() : End + 1;
    const char *Tail = M.Unterminated && Start >= M.Text.size() ? " (no newline before the run ended)" : "";
    std::printf("[%zu] %s%s%s\n", Index, Lead.c_str(), Printable(Line).c_str(), Tail);
    Lead.clear();
  } while (Start < M.Text.size());
  std::fflush(stdout);
}

// The notes on the inputs and the volumes offered, one line each.
void PrintVolumes(const host::VolumeSet &Set) {
  for (const std::string &Note : VolumeNotes(Set)) std::printf("note: %s\n", Printable(Note).c_str());
  for (const host::Volume &V : Set.Volumes())
    std::printf("volume %zu: %s (%zu bytes, %zu file(s))\n", V.Index, Printable(V.Source).c_str(), V.Length,
                V.Files.size());
}

// Which image ran and where it came from, with the notes on the module's
// other files.
void PrintImage(const DriverImage &Image) {
  std::printf("image: %s\n", DriverImageText(Image).c_str());
  for (const std::string &Note : DriverImageNotes(Image)) std::printf("  note: %s\n", Note.c_str());
}

// The verdict first, then which image gave it, then why (the findings, the
// diagnosis), then what the driver said and published and left in pool.
// The image and the messages were shown as they came when Streamed.
void PrintText(const Report &R, const host::VolumeSet &Set, Detail Level, bool Trace, bool Streamed) {
  std::printf("%s\n", VerdictLine(R).c_str());
  if (Level == Detail::Quiet) return;
  if (!Streamed) PrintImage(R.Image);
  if (R.Result != Outcome::Halted && !R.AssertText.empty())
    std::printf("assertion: %s (the driver went on past it)\n", Printable(AssertLine(R)).c_str());
  if (Set.Inputs().size() > 1)
    std::printf("%zu inputs, one boot: their volumes are offered together, as one flash\n", Set.Inputs().size());
  // The verdict line says the run's own cause already.
  bool Header = false;
  for (const Finding &F : R.Findings) {
    if (GroupOf(F.Kind) == FindingGroup::Run) continue;
    if (!Header) std::printf("findings:\n");
    Header = true;
    const std::string Place = PlaceText(F.At);
    std::printf("  %s: %s%s\n", NameOf(F.Kind), F.Text.c_str(), Place.empty() ? "" : (" [" + Place + "]").c_str());
  }
  std::printf("diagnosis:\n");
  // Sentences quote input bytes already escaped.
  for (const Finding &D : R.Diagnosis) std::printf("  %s\n", D.Text.c_str());
  // What the run was given; streamed, it was shown before the run.
  if (!Streamed && !R.ImageNote.empty()) std::printf("note: image: %s\n", Printable(R.ImageNote).c_str());
  if (!Streamed) PrintVolumes(Set);
  if (R.Lost) std::printf("%u message(s) lost: sent before the status-code listener was installed\n", R.Lost);
  if (!Streamed && !R.Messages.empty()) {
    std::printf("messages:\n");
    for (size_t I = 0; I < R.Messages.size(); ++I) PrintMessage(I + 1, R.Messages[I]);
  }
  if (R.MessagesOmitted)
    std::printf("%zu message(s) not kept or shown: past the first %zu\n", R.MessagesOmitted, Firmware::kMaxMessages);
  if (R.Published) {
    std::printf("record:\n");
    for (const BoardTable &T : kBoardTables) {
      const std::string Label = T.InBoardData ? std::string(T.Name) + " table" : T.Name;
      std::printf("  %-12s  %s", Label.c_str(), Where(R.*T.Field).c_str());
      if (!T.InBoardData) std::printf(", %llu bytes", static_cast<unsigned long long>(R.DsdtLength));
      std::printf("\n");
    }
    const DsdtFacts &D = R.DsdtInfo;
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
  std::printf("pool: %zu block(s), %llu bytes still allocated; %s charged of the %s limit (--max-pool)", R.LiveCount,
              static_cast<unsigned long long>(R.LiveBytes), SizeText(R.PoolCharged).c_str(),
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
  if (R.LiveCount > R.Live.size())
    std::printf("  %zu more block(s) not listed: past the first %zu\n", R.LiveCount - R.Live.size(), R.Live.size());
  if (R.FaultsOmitted)
    std::printf("%zu more fault(s) not kept: past the first %zu\n", R.FaultsOmitted, Firmware::kMaxFaults);
  if (!R.PcdUnread.empty())
    std::printf("PCD protocols not offered: the flash's PCD database was refused: %s\n", Printable(R.PcdUnread).c_str());
  if (!R.Pcds.empty()) {
    std::printf("PCDs used (%zu call(s)); a value read is the flash's as built, or what the driver set in this run "
                "(what PEI may set at boot is not known to the tool):\n",
                R.Pcds.size() + R.PcdsOmitted);
    for (const Firmware::PcdUse &U : R.Pcds) std::printf("  %s\n", Printable(PcdUseText(U)).c_str());
    if (R.PcdsOmitted)
      std::printf("  %zu more not kept: past the first %zu\n", R.PcdsOmitted, Firmware::kMaxPcdUses);
  }
  if (Level == Detail::Verbose && R.Confined)
    std::printf("confined: the driver ran in a child process that could only call the firmware over its channel "
                "(seccomp)\n");
  if (Trace) {
    std::printf("trace: %zu call(s)%s\n", R.Trace.size() + R.TraceOmitted,
                R.TraceOmitted ? (", the last " + std::to_string(R.TraceOmitted) + " not kept").c_str() : "");
    for (const std::string &Line : TraceLines(R.Trace)) std::printf("%s\n", Printable(Line).c_str());
  }
}

const BOARD_INFO2_PROTOCOL kPreinstalledRecord = {BOARD_INFO2_PROTOCOL_REVISION, 0, nullptr, nullptr, nullptr,
                                                  nullptr, 0, {}};

host::Result<unsigned> ParseCount(const std::string &Text) {
  char *End = nullptr;
  unsigned long V = std::strtoul(Text.c_str(), &End, 10);
  if (Text.empty() || *End != '\0' || Text[0] == '-' || V > 1000000)
    return host::Err("run: --late-listener needs a message count, not '" + Text + "'");
  return static_cast<unsigned>(V);
}

// --timeout: seconds, a fraction allowed, more than 0 and at most an hour.
host::Result<std::chrono::milliseconds> ParseTimeout(const std::string &Text) {
  char *End = nullptr;
  const double Seconds = std::strtod(Text.c_str(), &End);
  if (Text.empty() || *End != '\0' || !(Seconds >= 0.001 && Seconds <= 3600))
    return host::Err("run: --timeout needs seconds from 0.001 to 3600, not '" + Text + "'");
  return std::chrono::milliseconds(static_cast<int64_t>(Seconds * 1000 + 0.5));
}

// The sizes the options give, all checked before any input is read.
struct ParsedLimits {
  uint64_t Input = 0, Pool = 0, Decoded = 0;
};

host::Result<ParsedLimits> ParseLimits(const Options &O) {
  ParsedLimits L;
  host::Result<uint64_t> Input = O.Limits.Input();
  if (!Input) return Input.Failed();
  L.Input = *Input;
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

using InputList = std::vector<std::pair<Options::Kind, std::string>>;

// Every input of one board read and parsed into Volumes.
host::Result<void> ReadVolumes(const InputList &Inputs, uint64_t InputLimit, host::VolumeSet &Volumes) {
  for (const auto &[How, Path] : Inputs) {
    host::Result<host::InputBytes> Data = MapInputFile(Path, InputLimit);
    if (!Data) return Data.Failed();
    const host::ByteView Bytes{Data->Data, Data->Size};
    bool Flash = How == Options::Kind::Flash || (How == Options::Kind::Either && !IsVolumeFile(Bytes.Data, Bytes.Size));
    host::Result<void> Added = Flash ? Volumes.AddFlashImage(InputName(Path), Bytes, Data->Keep)
                                     : Volumes.AddVolumeFile(InputName(Path), Bytes, Data->Keep);
    if (!Added) return host::ChangedInputOr(Added);
  }
  if (host::Result<void> Finished = Volumes.Finish(); !Finished) return host::ChangedInputOr(Finished);
  return host::MappedInputsUnchanged();
}

// The image, loaded into the region the driver's process will share.
host::Result<std::shared_ptr<host::LoadedImage>> LoadImage(Firmware &Fw, const DriverImage &Image, uint64_t InputLimit) {
  std::shared_ptr<const std::vector<uint8_t>> Bytes = Image.Bytes;
  if (!Bytes) {
    host::Result<std::shared_ptr<const std::vector<uint8_t>>> File = ReadInputFile(Image.Path, InputLimit);
    if (!File) return File.Failed();
    Bytes = *File;
  }
  host::Result<std::shared_ptr<host::LoadedImage>> Loaded = Fw.LoadImage(*Bytes);
  if (!Loaded) return std::move(Loaded).Context(DriverImageText(Image) + ": image refused").Failed();
  return Loaded;
}

// What one board came to, for the summary, the JSON and the JUnit report.
struct BoardVerdict {
  std::vector<std::string> Names;  // its inputs
  Outcome Result = Outcome::Refused;
  std::string Error;                // when refused
  std::vector<Finding> Findings;
  std::vector<Finding> Diagnosis;
};

std::string NameList(const std::vector<std::string> &Names) {
  std::string S;
  for (size_t I = 0; I < Names.size(); ++I) S += (I ? " + " : "") + Printable(Names[I]);
  return S;
}

// Text already printable (escaped input, a finding's sentence), made safe
// for an XML attribute or element.
std::string XmlText(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      default: Out += C;
    }
  }
  return Out;
}

// The diagnosis of one board as test-case properties, each part of each
// finding a property of its own ("diagnosis.0.kind", "diagnosis.0.volume"),
// so a CI job reads the causes without parsing sentences.
std::string DiagnosisProperties(const std::vector<Finding> &Diagnosis) {
  if (Diagnosis.empty()) return "";
  std::string X = "      <properties>\n";
  for (size_t I = 0; I < Diagnosis.size(); ++I) {
    const Finding &F = Diagnosis[I];
    const FindingPlace &P = F.At;
    auto Property = [&](const char *Name, const std::string &Value) {
      X += "        <property name=\"diagnosis." + std::to_string(I) + "." + Name + "\" value=\"" + XmlText(Value) +
           "\"/>\n";
    };
    Property("kind", NameOf(F.Kind));
    Property("text", F.Text);
    if (!P.Field.empty()) Property("field", P.Field);
    if (P.Volume) Property("volume", std::to_string(*P.Volume));
    if (P.File) Property("file", host::FormatGuid(*P.File));
    if (!P.Section.empty()) Property("section", P.Section);
    if (P.Offset) Property("offset", std::to_string(*P.Offset));
    if (P.Flash) Property("flash", std::to_string(*P.Flash));
    // The values may be input bytes: escaped as every input string is.
    if (F.Expected) Property("expected", Printable(*F.Expected));
    if (F.Found) Property("found", Printable(*F.Found));
  }
  return X + "      </properties>\n";
}

// The JUnit XML that GitLab, Jenkins and GitHub's test reporters read: one
// test case per board, each finding of a failed board one failure, a
// refused board an error.
std::string JUnitXml(const std::vector<BoardVerdict> &Boards) {
  size_t Failures = 0, Errors = 0;
  for (const BoardVerdict &B : Boards) {
    if (B.Result == Outcome::Refused || B.Result == Outcome::InternalError)
      ++Errors;
    else if (ExitStatusOf(B.Result) != 0)
      ++Failures;
  }
  const std::string Counts = " tests=\"" + std::to_string(Boards.size()) + "\" failures=\"" +
                             std::to_string(Failures) + "\" errors=\"" + std::to_string(Errors) + "\"";
  std::string X = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"boardinfo check\"" + Counts +
                  ">\n  <testsuite name=\"boardinfo check\"" + Counts + ">\n";
  for (const BoardVerdict &B : Boards) {
    X += "    <testcase classname=\"boardinfo.check\" name=\"" + XmlText(NameList(B.Names)) + "\">\n";
    // Properties first, as the reporters that read them expect.
    X += DiagnosisProperties(B.Diagnosis);
    const std::string Verdict = std::string("outcome ") + NameOf(B.Result) + ", exit status " +
                                std::to_string(ExitStatusOf(B.Result));
    if (B.Result == Outcome::Refused) {
      X += "      <error type=\"refused\" message=\"" + XmlText(Printable(B.Error)) + "\"/>\n";
    } else if (ExitStatusOf(B.Result) != 0) {
      bool Any = false;
      // The causes first; the run's own end (an assertion, a status) after them.
      for (bool RunEnd : {false, true})
        for (const Finding &F : B.Findings) {
          if (GroupOf(F.Kind) == FindingGroup::Pool || (GroupOf(F.Kind) == FindingGroup::Run) != RunEnd) continue;
          Any = true;
          std::string Body;
          const std::string Place = PlaceText(F.At);
          if (!Place.empty()) Body += "where: " + Place + "\n";
          // The values may be input bytes: escaped as every input string is.
          if (F.Expected) Body += "expected: " + Printable(*F.Expected) + "\n";
          if (F.Found) Body += "found: " + Printable(*F.Found) + "\n";
          X += "      <failure type=\"" + std::string(NameOf(F.Kind)) + "\" message=\"" + XmlText(F.Text) + "\">" +
               XmlText(Body) + "</failure>\n";
        }
      if (!Any) X += "      <failure type=\"" + std::string(NameOf(B.Result)) + "\" message=\"" + Verdict + "\"/>\n";
    }
    std::string Out = Verdict + "\n";
    for (const Finding &F : B.Findings) Out += std::string(NameOf(F.Kind)) + ": " + F.Text + "\n";
    X += "      <system-out>" + XmlText(Out) + "</system-out>\n    </testcase>\n";
  }
  return X + "  </testsuite>\n</testsuites>\n";
}

host::Result<void> WriteJUnit(const std::string &Path, const std::vector<BoardVerdict> &Boards) {
  const std::string Xml = JUnitXml(Boards);
  return WriteOutput("check --junit", Path, {Xml.begin(), Xml.end()}, OutputKind::Text);
}

// The worst of the boards: the highest exit status, the first board with it.
Outcome Worst(const std::vector<BoardVerdict> &Boards) {
  Outcome W = Outcome::Published;
  for (const BoardVerdict &B : Boards)
    if (ExitStatusOf(B.Result) > ExitStatusOf(W)) W = B.Result;
  return W;
}

host::Result<int> Run(const Options &O) {
  host::Result<ParsedLimits> Given = ParseLimits(O);
  if (!Given) return Given.Failed();
  // `check` takes each input as a board of its own, unless they make one
  // boot together; `run` always runs one boot over all of them.
  std::vector<InputList> Boards;
  if (O.Check && !O.OneBoot)
    for (const auto &In : O.Inputs) Boards.push_back({In});
  else
    Boards.push_back(O.Inputs);
  const bool Several = Boards.size() > 1;
  const Detail Level = O.Quiet ? Detail::Quiet : O.Verbose ? Detail::Verbose : Detail::Normal;
  // The JUnit report on standard output is the whole output.
  const bool Text = !O.Json && O.JUnit != "-";
  std::vector<BoardVerdict> Verdicts;
  Json BoardsJson = Json::array();
  Json One;
  for (size_t Index = 0; Index < Boards.size(); ++Index) {
    BoardVerdict Verdict;
    for (const auto &In : Boards[Index]) Verdict.Names.push_back(InputName(In.second));
    host::VolumeSet Volumes(Given->Decoded);
    if (host::Result<void> Handlers = O.Limits.ApplyHandlers(Volumes); !Handlers) return Handlers.Failed();
    host::Result<void> Read = ReadVolumes(Boards[Index], Given->Input, Volumes);
    // The driver that boots from this board's flash, unless --image names one.
    host::Result<DriverImage> Chosen =
        Read ? ChooseDriverImage(Volumes, O.Image) : host::Result<DriverImage>(Read.Failed());
    if (!Chosen) {
      // One board refused is that board's verdict; the others are still checked.
      Verdict.Error = Chosen.Error();
      if (!Several) {
        // The refusal is the whole answer (one refusal object under --json),
        // but a CI job still finds its report: one test case, one error.
        if (!O.JUnit.empty())
          if (host::Result<void> Written = WriteJUnit(O.JUnit, {Verdict}); !Written) return Written.Failed();
        return Chosen.Failed();
      }
      std::fprintf(stderr, "boardinfo: %s\n", Printable(Verdict.Error).c_str());
      if (O.Json)
        BoardsJson.push_back({{"input_names", Verdict.Names}, {"outcome", NameOf(Outcome::Refused)},
                              {"error", JsonBytes(Verdict.Error)}});
      else if (Text)
        std::printf("board %zu of %zu: %s\noutcome: refused: %s\n", Index + 1, Boards.size(),
                    NameList(Verdict.Names).c_str(), Printable(Verdict.Error).c_str());
      Verdicts.push_back(Verdict);
      continue;
    }
    DriverRun How{*Chosen,     Given->Input, Given->Pool, O.LateListener, O.Preinstalled,
                  O.RunLimits, O.Check ? &O.Shape : nullptr, O.Addresses};
    const bool Stream = Text && Level == Detail::Verbose;
    auto Introduce = [&O, &Volumes, &How](Firmware &Fw, const host::LoadedImage &Image) {
      PrintImage(How.Image);
      std::printf("image: %zu bytes mapped at %p\n", Image.Size(), static_cast<const void *>(Image.Base()));
      // Section names come from the image: escaped like every input string.
      for (const std::string &Line : Image.Summary()) std::printf("  %s\n", Printable(Line).c_str());
      if (!Image.Note().empty()) std::printf("  note: %s\n", Printable(Image.Note()).c_str());
      PrintVolumes(Volumes);
      if (O.Preinstalled) std::printf("a record is already installed under the board-information GUID\n");
      if (O.LateListener) std::printf("the status-code listener arrives after %u message(s)\n", O.LateListener);
      std::fflush(stdout);
      auto Count = std::make_shared<size_t>(0);
      Fw.SetMessageCallback([Count](const host::Message &M) { PrintMessage(++*Count, M); });
    };
    if (Several && Text) std::printf("board %zu of %zu: %s\n", Index + 1, Boards.size(), NameList(Verdict.Names).c_str());
    if (Stream) std::fflush(stdout);
    host::Result<Report> Ran = Stream ? RunDriver(Volumes, How, Introduce) : RunDriver(Volumes, How);
    if (!Ran) return Ran.Failed();
    Report &Rep = *Ran;
    Verdict.Result = Rep.Result;
    Verdict.Findings = Rep.Findings;
    Verdict.Diagnosis = Rep.Diagnosis;
    if (O.Json) {
      Json J = Json{{"input_names", Verdict.Names}};
      J.update(ReportJson(Rep, Volumes));
      if (!O.Addresses) DropHostAddresses(J);
      if (O.Check) BoardsJson.push_back(std::move(J));
      else One = std::move(J);
    }
    // The board check and the JSON read the inputs again.
    if (host::Result<void> Same = host::MappedInputsUnchanged(); !Same) return Same.Failed();
    if (Text) PrintText(Rep, Volumes, Level, O.Trace, Stream);
    std::fflush(stdout);
    Verdicts.push_back(std::move(Verdict));
  }
  const Outcome Result = Worst(Verdicts);
  size_t Passed = 0;
  for (const BoardVerdict &B : Verdicts) Passed += ExitStatusOf(B.Result) == 0;
  if (!O.JUnit.empty())
    if (host::Result<void> Written = WriteJUnit(O.JUnit, Verdicts); !Written) return Written.Failed();
  if (O.Json) {
    Json Out = JsonHead(O.Check ? "check" : "run");
    if (O.Check) {
      Out["outcome"] = NameOf(Result);
      Out["exit_status"] = ExitStatusOf(Result);
      Out["summary"] = {{"boards", Verdicts.size()}, {"passed", Passed}, {"failed", Verdicts.size() - Passed}};
      Out["boards"] = std::move(BoardsJson);
    } else {
      Out.update(One);
    }
    std::fputs(DumpJson(Out).c_str(), stdout);
  } else if (Several && Text) {
    std::printf("check: %zu boards, %zu passed, %zu failed; exit status %d (%s)\n", Verdicts.size(), Passed,
                Verdicts.size() - Passed, ExitStatusOf(Result), NameOf(Result));
  }
  std::fflush(stdout);
  return ExitStatusOf(Result);
}

}  // namespace

host::Result<Report> RunDriver(const host::VolumeSet &Volumes, const DriverRun &How,
                               const std::function<void(Firmware &, const host::LoadedImage &)> &BeforeRun) {
  host::Result<std::shared_ptr<Firmware>> Created = Firmware::Create(Volumes);
  if (!Created) return Created.Failed();
  std::shared_ptr<Firmware> Fw = std::move(*Created);
  host::Result<std::shared_ptr<host::LoadedImage>> Loaded = LoadImage(*Fw, How.Image, How.InputLimit);
  if (!Loaded) return Loaded.Failed();
  std::shared_ptr<host::LoadedImage> Image = std::move(*Loaded);
  Fw->SetPoolLimit(How.PoolLimit);
  Fw->SetLateListener(How.LateListener);
  if (How.Preinstalled) Fw->Preinstall(kPreinstalledRecord);
  if (BeforeRun) BeforeRun(*Fw, *Image);

  // The driver runs in its confined child; this process stays the firmware.
  host::EntryResult R = host::RunEntry(Fw, Image, How.Limits);
  if (R.End == host::EntryEnd::NotStarted) return host::Err("the driver was not run: " + R.Error);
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
  const BoardLook Look = LookAtVolumes(Volumes);
  if (Rep.Checked)
    for (Finding &F : CheckBoard(Rep, Volumes, Look, *How.Check)) Rep.Findings.push_back(std::move(F));
  Rep.Result = DecideOutcome(Rep);
  Rep.Diagnosis = Diagnose(Rep, Volumes, Look);
  for (Finding &F : VolumeCauses(Rep, Volumes, Look)) Rep.Findings.push_back(std::move(F));
  // The run and the diagnosis read sections from the inputs: they must still
  // be what was parsed.
  if (host::Result<void> Same = host::MappedInputsUnchanged(); !Same) return Same.Failed();
  return Rep;
}

namespace {

// `run` and `check` take the same options: check is a run that also fails a
// board the driver would publish with something wrong.
Command AddRunLike(CLI::App &Root, const std::string &Name, const std::string &Description, bool Check) {
  CLI::App *App = Root.add_subcommand(Name, Description);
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
  CLI::Option *Fv = App->add_option("--fv", "A volume file: one volume filling the file; repeatable; - is standard "
                                            "input")
                        ->type_name("FILE")
                        ->take_all()
                        ->allow_extra_args(false);
  CLI::Option *Firmware =
      App->add_option("--firmware")
          ->description(std::string("A flash image (.fd, .rom) scanned for volumes; repeatable; - is standard input. "
                                    "Volumes are offered in the order given, inputs and options alike, nested ones "
                                    "after them") +
                        (Check ? "" : " (default: the built-in sample)"))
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
                "Print one JSON object, whatever the outcome, instead of text; it always carries the call trace "
                "(docs/boardinfo.schema.json describes it)");
  App->add_flag("--addresses", O->Addresses,
                "Put this process's addresses (pool blocks, handles, where the record and the image were mapped) in "
                "the JSON, and in a fault's sentence; left out otherwise (a fault names image and region offsets), "
                "so one input gives the same JSON on every run");
  App->add_flag("-q,--quiet", O->Quiet, "Print the verdict line alone (and, for several boards, the summary)");
  App->add_flag("-v,--verbose", O->Verbose,
                "Also print how the image was mapped, the volumes offered, and each message as the driver sends it");
  App->add_flag("--trace", O->Trace,
                "Print every firmware call the driver made, in order: arguments decoded (GUIDs by name, section "
                "types, instances, sizes), the status returned and where a returned buffer lives");
  AddInputLimits(*App, O->Limits, true);
  AddSingle(*App, "--max-pool", O->PoolText,
            "The driver's pool in all (each block counted with its bookkeeping); past it AllocatePool answers "
            "EFI_OUT_OF_RESOURCES and the report says so (default " +
                std::to_string(Firmware::kDefaultPoolLimit >> 20) + "M)")
      ->type_name("SIZE");
  if (Check) {
    App->add_flag("--one-boot", O->OneBoot,
                  "The inputs make one boot together (a split flash: code and data in files of their own); without "
                  "it each input is a board of its own, checked alone");
    App->add_option("--absent", O->AbsentLists,
                    "Tables the board does not have (SIO, IOAPIC, DSDT; comma-separated, repeatable): their absence "
                    "is no finding, a record holding one is")
        ->type_name("TABLE,...")
        ->allow_extra_args(false);
    App->add_option("--present", O->PresentLists,
                    "Tables the board has, as the driver expects by default; a shape file's 'absent' is overridden")
        ->type_name("TABLE,...")
        ->allow_extra_args(false);
    AddSingle(*App, "--shape", O->ShapeFile,
              "A board-shape file kept beside the platform's FDF: lines 'absent SIO IOAPIC' or 'present DSDT', # "
              "comments; --absent and --present add to it")
        ->type_name("FILE");
    AddSingle(*App, "--junit", O->JUnit,
              "Also write a JUnit XML report to FILE (- for standard output): one test case per board, each finding "
              "a failure")
        ->type_name("FILE");
  }
  App->allow_extras();
  App->footer(Check ? ExitStatusHelp() + "\n\n" + FindingKindsHelp() : ExitStatusHelp());
  return {App, [App, O, Fv, Firmware, Given, Check]() -> host::Result<int> {
            if (host::Result<void> Extras = RefuseExtras(*App); !Extras) return Extras.Failed();
            constexpr Options::Kind kKinds[] = {Options::Kind::Volume, Options::Kind::Flash, Options::Kind::Either};
            for (const auto &[Which, Path] : ValuesInOrder(*App, {Fv, Firmware, Given}))
              O->Inputs.emplace_back(kKinds[Which], Path);
            if (O->Quiet && O->Verbose) return host::Err(App->get_name() + ": --quiet and --verbose exclude each other");
            if (O->Json && O->JUnit == "-")
              return host::Err("check: --junit - and --json both write to standard output; name a file for one");
            // A gate must never pass on a missing input: `check` has no default board.
            if (O->Inputs.empty() && Check)
              return host::Err("check: no input; name the flash image or volume of each board to check (the "
                               "built-in sample is `boardinfo run`'s default)");
            if (!O->ShapeFile.empty())
              if (host::Result<void> Read = ReadShapeFile(O->ShapeFile, O->Shape); !Read) return Read.Failed();
            // The command line overrides the file.
            for (const std::string &List : O->AbsentLists)
              if (host::Result<void> Added = AddShapeNames("check: --absent", List, true, true, O->Shape); !Added)
                return Added.Failed();
            for (const std::string &List : O->PresentLists)
              if (host::Result<void> Added = AddShapeNames("check: --present", List, false, true, O->Shape); !Added)
                return Added.Failed();
            if (O->Inputs.empty()) {
              host::Result<std::string> Sample = SampleVolume();
              if (!Sample) return Sample.Failed();
              O->Inputs.emplace_back(Options::Kind::Volume, *Sample);
            }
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
            return Run(*O);
          }};
}

}  // namespace

Command AddRunCommand(CLI::App &Root) {
  return AddRunLike(Root, "run",
                    "Load the driver image, start it against emulated firmware over the given volumes, and report "
                    "what it said, published and left in pool, and why",
                    false);
}

Command AddCheckCommand(CLI::App &Root) {
  return AddRunLike(Root, "check",
                    "Run the driver as `run` does, then fail the board if it would boot with something wrong: an "
                    "optional table missing, a DSDT that is not one, fails its checksum or runs past its section, "
                    "a board-data signature present twice",
                    true);
}

}  // namespace orv::tools
