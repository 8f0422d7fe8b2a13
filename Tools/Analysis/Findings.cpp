// The report's typed parts shared by every rendering: the board tables and
// a board's declared shape, the places of findings, and the outcome decided
// from the findings.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Tools/Analysis/RunReport.h"
#include "Tools/Analysis/VolumeText.h"

namespace orv::tools {

using base::Hex;

// Matches the whole name exactly, case included. The pointer is to the entry in kBoardTables
// itself, and an unknown name gives nullptr, which AddShapeNames turns into its error.
const BoardTable *TableNamed(const std::string &Name) {
  for (const BoardTable &T : kBoardTables)
    if (Name == T.Name) return &T;
  return nullptr;
}

// Looks only at the Absent list, so a table the shape does not mention counts as not declared
// absent.
bool BoardShape::DeclaresAbsent(const BoardTable &T) const {
  for (const std::string &A : Absent)
    if (A == T.Name) return true;
  return false;
}

namespace {

std::string OptionalNames() {
  std::string S;
  for (const BoardTable &T : kBoardTables)
    if (!T.Required) S += (S.empty() ? "" : ", ") + std::string(T.Name);
  return S;
}

}  // namespace

// Adds each name of a comma-separated List to Shape's Absent or Present list. Source only prefixes
// the error texts. On an error the names before the bad one have already been added, so a caller
// must not go on with Shape after a failure.
base::Result<void> AddShapeNames(const std::string &Source, const std::string &List, bool Absent, bool Overrides,
                                 BoardShape &Shape) {
  std::string Name;
  std::istringstream In(List);
  // An empty piece between two commas comes out as an empty name and fails the lookup below.
  while (std::getline(In, Name, ',')) {
    const BoardTable *T = TableNamed(Name);
    if (!T)
      return base::Err(Source + ": no table '" + Printable(Name) + "'; a board may lack " + OptionalNames());
    if (T->Required && Absent) return base::Err(Source + ": the " + Name + " table is required; a board cannot lack it");
    std::vector<std::string> &Into = Absent ? Shape.Absent : Shape.Present;
    std::vector<std::string> &Other = Absent ? Shape.Present : Shape.Absent;
    const auto Declared = std::find(Other.begin(), Other.end(), Name);
    // Without Overrides a table found in the opposite list is a contradiction and is refused; with
    // it, the later declaration wins and the earlier entry is removed from that list.
    if (Declared != Other.end() && !Overrides)
      return base::Err(Source + ": the " + Name + " table is declared both present and absent");
    if (Declared != Other.end()) Other.erase(Declared);
    Into.push_back(Name);
  }
  // getline yields no last empty piece, so "X," ends the loop after X and an empty List never
  // enters it; both are caught here.
  if (List.empty() || List.back() == ',') return base::Err(Source + ": a table name is missing in '" + Printable(List) + "'");
  return base::Success();
}

// Reads lines of a verb and table names, with '#' starting a comment. Overrides is false for each
// name, so a table declared both ways, within the file or against what Shape already holds, is an
// error.
base::Result<void> ReadShapeFile(const std::string &Path, BoardShape &Shape) {
  std::ifstream In(Path);
  if (!In) return base::Err(Path + ": cannot read the board-shape file");
  std::string Line;
  for (size_t Number = 1; std::getline(In, Line); ++Number) {
    if (Number > 1000) return base::Err(Path + ": more than 1000 lines; not a board-shape file");
    // Without a '#', find gives npos and substr keeps the whole line.
    Line = Line.substr(0, Line.find('#'));
    std::istringstream Words(Line);
    std::string Verb, Name;
    if (!(Words >> Verb)) continue;
    const std::string Where = Path + ":" + std::to_string(Number);
    if (Verb != "absent" && Verb != "present")
      return base::Err(Where + ": a line is 'absent TABLE...' or 'present TABLE...', not '" + Printable(Verb) + "'");
    bool Any = false;
    // Words split at white space and each goes through the comma parser, so "absent X,Y" works
    // while "absent X, Y" is refused for the trailing comma of "X,".
    while (Words >> Name) {
      if (base::Result<void> Added = AddShapeNames(Where, Name, Verb == "absent", false, Shape); !Added) return Added;
      Any = true;
    }
    if (!Any) return base::Err(Where + ": '" + Verb + "' names no table");
  }
  return base::Success();
}

FindingPlace FieldPlace(const std::string &Field, const FieldTarget &T) {
  FindingPlace P;
  P.Field = Field;
  // A target that is null, outside the pool or in a block no volume filled has no place in a
  // volume, so only the field is named.
  if (!T.Resolved) return P;
  P.Volume = T.Volume;
  P.File = T.File;
  P.Offset = T.Offset;
  if (T.Flash) {
    P.Flash = T.Flash->Flash;
    P.FlashDecoded = T.Flash->Decoded;
  }
  return P;
}

// A place in volume Volume: the file, and an offset in the volume with where
// it lies in the input.
FindingPlace VolumePlace(const fv::VolumeSet &Set, size_t Volume, std::optional<EFI_GUID> File,
                         std::optional<size_t> Offset) {
  FindingPlace P;
  P.Volume = Volume;
  P.File = File;
  // For a volume index outside the set the offset is dropped too, since there is no volume to
  // locate it in.
  if (Offset && Volume < Set.Volumes().size()) {
    P.Offset = *Offset;
    const fv::FlashLocation Flash = Set.Volumes()[Volume].Locate(*Offset);
    P.Flash = Flash.Flash;
    P.FlashDecoded = Flash.Decoded;
  }
  return P;
}

std::string BoardDataText(const SectionBytes &B) {
  return "the board data (" + std::to_string(B.Size) + " bytes, volume " + std::to_string(B.Volume) + ")";
}

// At counts from the start of the board data, while the text gives offsets in the volume: with
// Board.Offset 0x100, entries 0, 0x20 and 0x40 read as 0x100, 0x120 and 0x140, the last joined by
// "and".
std::string OffsetList(const SectionBytes &Board, const std::vector<size_t> &At) {
  std::string S;
  for (size_t I = 0; I < At.size(); ++I)
    S += (I == 0 ? "" : I + 1 == At.size() ? " and " : ", ") + Hex(Board.Offset + At[I]);
  return S;
}

// The board data where it holds a signature, at Offset bytes in.
FindingPlace BoardDataPlace(const fv::VolumeSet &Set, const SectionBytes &Board, size_t Offset) {
  return VolumePlace(Set, Board.Volume, host::kBoardDataFileGuid, Board.Offset + Offset);
}

// Where a field points, in words that hold from run to run: a pool block by
// the call that returned it, not by its address in this process.
std::string Place(const Report &R, const FieldTarget &T) {
  // A resolved target has its Block set as well, so this test must come before the block's.
  if (T.Resolved) return "volume " + std::to_string(T.Volume) + " offset " + Hex(T.Offset);
  if (T.Block) return std::to_string(T.BlockOffset) + " bytes into " + BlockText(R, *T.Block);
  return Hex(T.Address);
}

// Joins the parts that are set with commas; the input location follows in parentheses, as it
// restates the offset before it.
std::string PlaceText(const FindingPlace &P) {
  std::string S;
  auto Part = [&S](const std::string &Text) { S += (S.empty() ? "" : ", ") + Text; };
  if (!P.Field.empty()) Part("record " + P.Field + " field");
  if (P.Volume) Part("volume " + std::to_string(*P.Volume));
  if (P.File) Part("file " + base::FormatGuid(*P.File));
  if (!P.Section.empty()) Part(P.Section);
  if (P.Offset) Part("offset " + Hex(*P.Offset));
  if (P.Flash) S += " (" + FlashText({*P.Flash, P.FlashDecoded}) + ")";
  return S;
}

// The names are indexed by the enumerator's value, so they must stay in the order of
// host::BlockOrigin.
const char *OriginName(host::BlockOrigin Origin) {
  constexpr const char *kNames[] = {"driver-allocation", "section-read", "other-service"};
  return kNames[static_cast<int>(Origin)];
}

std::string BlockSource(const host::PoolBlock &B) {
  switch (B.Origin) {
    case host::BlockOrigin::SectionRead: return "a section read";
    case host::BlockOrigin::DriverAllocation: return "the driver's own allocation";
    case host::BlockOrigin::OtherService: break;
  }
  return B.Owner + "'s allocation";
}

// Names a block by the first recorded call whose buffer has its address. FreePool calls are passed
// over because they take a buffer rather than return one. R.Calls and R.Trace must be filled
// before this is called, as Collect does before it lists leaks; with no match the owner is named
// instead.
std::string BlockText(const Report &R, const host::PoolBlock &B) {
  std::string Text = "the " + std::to_string(B.Size) + "-byte block";
  // The calls of the whole run that the diagnosis keeps, then the trace's
  // first calls (the allocations among them).
  for (const std::vector<host::TraceCall> *Calls : {&R.Calls, &R.Trace})
    for (const host::TraceCall &C : *Calls)
      if (C.Service != host::TraceService::FreePool && C.Buffer && C.Buffer->Address == B.Address)
        return Text + " that call " + std::to_string(C.Index) + ", " + C.Member + ", returned";
  return Text + " from " + B.Owner;
}

// The first test that applies decides: how the entry call ended, then its status, then the record.
// RunDriver calls this after CheckBoard's findings are in; those VolumeCauses adds later are not
// needed here.
Outcome DecideOutcome(const Report &R) {
  switch (R.End) {
    case host::EntryEnd::Halted: return Outcome::Halted;
    case host::EntryEnd::Hung: return Outcome::TimedOut;
    case host::EntryEnd::Faulted: return Outcome::Faulted;
    default: break;
  }
  // An error status outranks a published record, so such a run is Failed whatever the record
  // holds.
  if (EFI_ERROR(R.Status)) return Outcome::Failed;
  if (R.Published) {
    if (AnyOf(R.Findings, FindingGroup::Record)) return Outcome::InvalidRecord;
    return R.Checked && AnyOf(R.Findings, FindingGroup::Board) ? Outcome::BoardFaults : Outcome::Published;
  }
  // Stepping aside is right only when a record was there before the driver.
  return R.Preinstalled ? Outcome::SteppedAside : Outcome::NotInstalled;
}

}  // namespace orv::tools
