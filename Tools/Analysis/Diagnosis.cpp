// Why a run ended as it did, in sentences an engineer acts on: which file or
// section or signature was missing and where the driver looked. The trace
// says what the driver asked for and got; what a volume holds is said only
// from the tool's own look at it (Tools/Analysis/VolumeSurvey.h).
#include <algorithm>
#include <cstring>
#include <set>

#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Tools/Analysis/VolumeSurvey.h"
#include "Tools/Analysis/RunReport.h"
#include "Tools/Inputs.h"
#include "Tools/Analysis/VolumeText.h"
#include "VolumeLib/SectionSearch.h"

namespace orv::tools {

using base::Hex;
using base::SizeText;
namespace {

using host::TraceCall;
using host::TraceService;
using fv::VolumeSet;

// "volume 2", "volumes 0-3", "volumes 0, 2 and 5".
std::string VolumeList(const std::vector<size_t> &Volumes) {
  if (Volumes.empty()) return "no volume";
  if (Volumes.size() == 1) return "volume " + std::to_string(Volumes[0]);
  // A run must rise by exactly one in the order given. Volumes 0, 1, 2 give "volumes 0-2", while
  // 1, 0 is no run and gives "volumes 1 and 0".
  bool Contiguous = true;
  for (size_t I = 1; I < Volumes.size(); ++I) Contiguous = Contiguous && Volumes[I] == Volumes[I - 1] + 1;
  if (Contiguous) return "volumes " + std::to_string(Volumes.front()) + "-" + std::to_string(Volumes.back());
  std::string S = "volumes ";
  for (size_t I = 0; I < Volumes.size(); ++I)
    S += (I == 0 ? "" : I + 1 == Volumes.size() ? " and " : ", ") + std::to_string(Volumes[I]);
  return S;
}

// The driver's ReadSection calls for one file and section type, by volume.
struct Search {
  struct PerVolume {
    size_t Volume = 0;
    // These point into the trace passed to SearchFor, so a Search must not outlive that vector,
    // nor may the vector change meanwhile.
    std::vector<const TraceCall *> Found;  // instances returned
  };
  // A volume has one entry however many calls named it. An entry with an empty Found means the
  // driver asked there and got nothing, which is different from a volume with no entry at all.
  std::vector<PerVolume> Volumes;  // in the order visited

  std::vector<size_t> Searched() const {
    std::vector<size_t> Out;
    for (const PerVolume &V : Volumes) Out.push_back(V.Volume);
    return Out;
  }
};

// Condenses the trace into one entry per volume for a single file and section type. The callers
// depend on the entry being made before the status is looked at, so that failed searches still
// count as searched volumes.
Search SearchFor(const std::vector<TraceCall> &Trace, const EFI_GUID &File, EFI_SECTION_TYPE Type) {
  Search S;
  for (const TraceCall &C : Trace) {
    // File, Volume and SectionType are optional in a traced call; one that lacks any of them
    // cannot be assigned to a search and is skipped before they are dereferenced.
    if (C.Service != TraceService::ReadSection || !C.File || !C.Volume || !C.SectionType) continue;
    if (!base::SameGuid(C.File->Value, File) || *C.SectionType != Type) continue;
    auto It = std::find_if(S.Volumes.begin(), S.Volumes.end(),
                           [&](const Search::PerVolume &V) { return V.Volume == *C.Volume; });
    // The insertion may move the vector's storage, so It is replaced by the iterator insert
    // returns before it is used below.
    if (It == S.Volumes.end()) It = S.Volumes.insert(It, {*C.Volume, {}});
    if (!EFI_ERROR(C.Status) && C.Buffer) It->Found.push_back(&C);
  }
  return S;
}

// This is the tool's own look at the volume, independent of what the driver was told. An index
// past the set, which a traced call could carry, counts as not holding the file.
bool VolumeHoldsFile(const VolumeSet &Set, size_t Volume, const EFI_GUID &File) {
  if (Volume >= Set.Volumes().size()) return false;
  for (const fv::FileNode &F : Set.Volumes()[Volume].Files)
    if (base::SameGuid(F.Name, File)) return true;
  return false;
}

// The bytes a ReadSection call returned, read back from the volume.
const uint8_t *ReturnedBytes(const VolumeSet &Set, const TraceCall &C, size_t Need) {
  // Need is the least size the caller will read; a buffer of 10 bytes cannot give a 16-byte GUID
  // and yields null. Null also comes back when the buffer has no known origin in a volume, so
  // callers must test the result.
  if (!C.Buffer || !C.Buffer->From || C.Buffer->Size < Need) return nullptr;
  const host::Provenance &P = *C.Buffer->From;
  if (P.Volume >= Set.Volumes().size()) return nullptr;
  // Decoded streams included: the volume finds the piece that holds them.
  return Set.Volumes()[P.Volume].At(P.Offset, C.Buffer->Size);
}

std::string Named(const EFI_GUID &G) { return GuidText(host::MakeTraceGuid(G)); }

// Serves unopened and unreadable sections alike, since it needs only what they share: where the
// section lies, its file and its type.
FindingPlace SectionPlaceOf(const fv::SectionPlace &S) {
  FindingPlace P;
  P.Volume = S.Volume;
  P.File = S.File;
  P.Section = std::string(fv::SectionTypeName(S.Type)) + " section";
  P.Offset = S.Offset;
  P.Flash = S.At.Flash;
  P.FlashDecoded = S.At.Decoded;
  return P;
}

// Leaves volume and file unset. It is used for volumes that were left out, which have a flash
// location but no index among the volumes searched.
FindingPlace FlashPlace(const fv::FlashLocation &At) {
  FindingPlace P;
  P.Flash = At.Flash;
  P.FlashDecoded = At.Decoded;
  return P;
}

// The diagnosis: one finding per sentence.
using Sentences = std::vector<Finding>;

// Appends one finding, and the order of the calls is the order in which the sentences are read.
// The defaults leave place, expected and found empty for sentences that have none.
void Say(Sentences &Out, FindingKind Kind, std::string Text, FindingPlace At = {},
         std::optional<std::string> Expected = std::nullopt, std::optional<std::string> Found = std::nullopt) {
  Out.push_back({Kind, std::move(At), std::move(Expected), std::move(Found), std::move(Text)});
}

// A file present twice: the firmware takes the first. When the one never
// read holds Signature and the first does not, that is said: the board most
// likely meant the second.
void DuplicateNote(const VolumeSet &Set, size_t Volume, const EFI_GUID &File, const char *What,
                   const char *Signature, Sentences &Out) {
  if (Volume >= Set.Volumes().size()) return;
  const fv::Volume &V = Set.Volumes()[Volume];
  // Copies of a file share one name, so a lookup by GUID could not tell them apart. The offset
  // does, and null means no file node starts there.
  auto At = [&V](size_t Offset) -> const fv::FileNode * {
    for (const fv::FileNode &F : V.Files)
      if (F.Offset == Offset) return &F;
    return nullptr;
  };
  for (const fv::DuplicateFile &D : V.Duplicates)
    if (base::SameGuid(D.Name, File)) {
      std::string S = "volume " + std::to_string(Volume) + " holds the " + What + " file more than once: the " +
                      "firmware takes the first, at " + Hex(D.FirstOffset) + "; the one at " + Hex(D.Offset) +
                      " is never read";
      const fv::FileNode *First = At(D.FirstOffset), *Second = At(D.Offset);
      // Both nodes must have been found before their contents are compared. Removing the first
      // copy is advised only when the signature is in the second copy alone; if both or neither
      // hold it, the sentence ends at the offsets.
      if (First && Second && !FileHolds(V, *First, Signature, false) && FileHolds(V, *Second, Signature, false))
        S += std::string(", though it holds ") + Signature + " and the first does not: remove the first";
      Say(Out, FindingKind::DuplicateFile, S, VolumePlace(Set, Volume, File, D.Offset), Hex(D.FirstOffset),
          Hex(D.Offset));
      // Stops at the first matching record, so a volume contributes at most one such sentence for
      // a file, however many copies it holds.
      return;
    }
}

// What the inputs offered when no volume reached the driver.
void NoVolumeOffered(const VolumeSet &Set, Sentences &Out) {
  Say(Out, FindingKind::NoVolume, "no volume was offered to the driver: LocateHandleBuffer found no firmware-volume handle");
  for (const fv::InputFacts &In : Set.Inputs()) {
    // Only inputs that gave no volume at all are explained here; one that gave some is passed
    // over.
    if (!In.Volumes.empty()) continue;
    std::string S = Printable(In.Name) + " offers no volume";
    for (const fv::VolumeCandidate &O : In.OtherFileSystems)
      S += "; at " + Hex(O.Offset) + " it holds a volume whose " + O.Reason + " (a variable store, say), which " +
           "holds no files";
    for (const fv::VolumeCandidate &R : In.Refused) S += "; the volume signature at " + Hex(R.Offset) + " was refused: " + Printable(R.Reason);
    // RefusedCount covers all refusals while Refused may list only part of them. With 10 counted
    // and 4 listed, the sentence ends with "6 more signature(s) refused".
    if (In.RefusedCount > In.Refused.size())
      S += "; " + std::to_string(In.RefusedCount - In.Refused.size()) + " more signature(s) refused";
    Say(Out, FindingKind::NoVolumeInInput, S, {}, std::nullopt, In.Name);
  }
}

// Candidates refused anywhere: the volume the driver needed may be one.
void RefusedCandidates(const VolumeSet &Set, Sentences &Out) {
  for (const fv::InputFacts &In : Set.Inputs()) {
    // A parent index of zero or more switches the wording to "the volume in", for a volume found
    // inside another. Expected and found are filled only when the reason carries a pair of values
    // to compare.
    for (const fv::LeftOutVolume &L : In.LeftOut)
      Say(Out, FindingKind::VolumeLeftOut,
          (L.Parent >= 0 ? "the volume in " : "volume ") + Printable(L.Source) + " was left out, so not searched: " +
              Printable(fv::DamageText(L.Why)) + "; " + fv::CoreVerdictText(L.Why.Rule),
          FlashPlace(L.At), L.Why.HasValues ? std::optional(Hex(L.Why.Expected)) : std::nullopt,
          L.Why.HasValues ? std::optional(Hex(L.Why.Found)) : std::nullopt);
    // An input can have volumes left out and no refused signature, so this test comes after the
    // loop above and skips only the refusal sentence.
    if (In.RefusedCount == 0) continue;
    std::string S = Printable(In.Name) + ": " + std::to_string(In.RefusedCount) +
                    " volume signature(s) refused, so not searched: ";
    for (size_t I = 0; I < In.Refused.size(); ++I)
      S += (I ? "; " : "") + std::string("at ") + Hex(In.Refused[I].Offset) + ", " + Printable(In.Refused[I].Reason);
    FindingPlace First;
    // The finding has room for one place, so it takes the first listed refusal. The list can be
    // empty although the count is not, hence the test here and again for the found value.
    if (!In.Refused.empty()) First.Flash = In.Refused.front().Offset;
    Say(Out, FindingKind::SignatureRefused, S, First, std::nullopt,
        In.Refused.empty() ? std::nullopt : std::optional(In.Refused.front().Reason));
  }
}

// A ReadSection whose answer came from a section that cannot be read (one
// past the decode budget answers EFI_OUT_OF_RESOURCES too), not the pool.
bool ForBrokenSection(const VolumeSet &Set, const TraceCall &C) {
  // Every part needed to repeat the lookup must be present. If one is missing the answer is false,
  // and the callers then treat the refusal as the pool's.
  if (!C.Volume || *C.Volume >= Set.Volumes().size() || !C.File || !C.SectionType || !C.Instance) return false;
  const fv::FileNode *F = FileNamed(Set.Volumes()[*C.Volume], C.File->Value);
  const fv::SectionNode *Found = nullptr;
  // Repeats the lookup on the parsed file and compares its status with the one the driver got. If
  // the parsed section alone already yields EFI_OUT_OF_RESOURCES, the pool limit is not to blame.
  return F && fv::FindSection(*F, *C.SectionType, *C.Instance, Found) == C.Status;
}

// The first call of the driver's search for File and Type that the pool
// limit refused, in any volume (or in Volume, when given).
const TraceCall *RefusedForPool(const std::vector<TraceCall> &Trace, const VolumeSet &Set, const EFI_GUID &File,
                                EFI_SECTION_TYPE Type, std::optional<size_t> Volume = std::nullopt) {
  for (const TraceCall &C : Trace)
    if (C.Service == TraceService::ReadSection && C.Status == EFI_OUT_OF_RESOURCES && C.File && C.SectionType &&
        base::SameGuid(C.File->Value, File) && *C.SectionType == Type && (!Volume || (C.Volume && *C.Volume == *Volume)) &&
        !ForBrokenSection(Set, C))
      return &C;
  // Null tells the callers that no refusal was the pool's, and they go on to look for another
  // cause.
  return nullptr;
}

// Points into R.Calls, or is null when the driver made no firmware call; each caller words that
// case separately.
const TraceCall *LastCall(const Report &R) { return R.Calls.empty() ? nullptr : &R.Calls.back(); }

std::string CallText(const TraceCall &C) { return "call " + std::to_string(C.Index) + ", " + TraceCallText(C); }

std::string PoolLimitText(const Report &R) { return "the pool limit of " + SizeText(R.PoolLimit) + " (--max-pool)"; }

// "call 4, ReadSection(...) answered EFI_OUT_OF_RESOURCES: the pool limit of
// 300 bytes (--max-pool) left no room for its 56-byte section".
std::string PoolRefusalText(const Report &R, const VolumeSet &Set, const TraceCall &C) {
  std::string S = "call " + std::to_string(C.Index) + ", " + TraceCallText(C) + ": " + PoolLimitText(R) +
                  " left no room";
  // The section size is the tool's own reading of the volume, because a refused call returned no
  // buffer to measure. When the file or section cannot be found again, the sentence simply ends
  // without a size.
  if (C.Service == TraceService::ReadSection && C.Volume && *C.Volume < Set.Volumes().size() && C.File &&
      C.SectionType && C.Instance) {
    const fv::Volume &V = Set.Volumes()[*C.Volume];
    if (const fv::FileNode *F = FileNamed(V, C.File->Value))
      if (std::optional<SectionBytes> Section = SectionOf(V, *F, *C.SectionType, *C.Instance))
        S += " for its " + std::to_string(Section->Size) + "-byte section";
  } else if (C.Service == TraceService::LocateHandleBuffer) {
    S += " for the handle buffer";
  }
  return S;
}

// Encapsulations not opened, in the board-data file of Volume (or, with
// Volume negative, anywhere): the board data may be inside one of them, in
// a file or a volume the parser never saw.
bool MayBeInside(const VolumeSet &Set, int Volume, Sentences &Out) {
  // At most four sections get a sentence of their own and the rest share one. Six matches give
  // four sentences and then "2 more section(s) in encodings not opened".
  constexpr size_t kMost = 4;
  size_t Count = 0;
  for (const fv::UnopenedSection &U : Set.Unopened()) {
    // The sign is tested before the cast, since a negative Volume means every volume and every
    // file. With a volume given, only its board-data file counts.
    if (Volume >= 0 && (U.Volume != static_cast<size_t>(Volume) || !base::SameGuid(U.File, host::kBoardDataFileGuid)))
      continue;
    // Compares the count from before the increment, so matches 0 to 3 are told. It continues
    // rather than breaks because the total is needed for the summary.
    if (Count++ >= kMost) continue;
    Say(Out, FindingKind::EncodingNotOpened,
        "the board data may be inside the section at " + Hex(U.Offset) + " (" + FlashText(U.At) + ") of file " +
            base::FormatGuid(U.File) + " in volume " + std::to_string(U.Volume) + ", in an encoding not opened: " +
            EncodingText(U.Type, U.CompressionType, U.Guid),
        SectionPlaceOf(U), std::nullopt, EncodingText(U.Type, U.CompressionType, U.Guid));
  }
  if (Count > kMost)
    Say(Out, FindingKind::EncodingNotOpened, std::to_string(Count - kMost) + " more section(s) in encodings not opened",
        {}, std::nullopt, std::to_string(Count - kMost) + " more");
  // The result tells the caller that an explanation was given, so it need not claim that the
  // section is missing.
  return Count > 0;
}

// Sections of File in Volume that ReadSection cannot read: what the driver
// looked for (What) may lie in or past one. Each as a sentence after Lead
// ("volume 0 holds the board-data file"); false when there is none.
bool MayBeBroken(const VolumeSet &Set, size_t Volume, const EFI_GUID &File, const std::string &Lead, const char *What,
                 Sentences &Out) {
  bool Any = false;
  for (const fv::BrokenSection &B : Set.Broken()) {
    if (B.Volume != Volume || !base::SameGuid(B.File, File)) continue;
    Any = true;
    const std::string Section = "its " + std::string(fv::SectionTypeName(B.Type)) + " section at " + Hex(B.Offset) +
                                " (" + FlashText(B.At) + ")";
    const std::string Why = Printable(AdvisedFaultText(B.Why)) + "; " + BrokenReachText(B.Why);
    // The reach of the fault decides the wording. One that spoils the whole file leaves all its
    // sections in doubt; any other leaves only what lies inside or after the broken section in
    // doubt.
    Say(Out, FindingKind::SectionUnreadable,
        B.Why.Spoils == fv::SectionFault::Reach::File
            ? Lead + ", but " + What + " may be in any of its sections: " + Section + " cannot be read: " + Why
            : Lead + ", but " + What + " may be inside or after " + Section + ", which cannot be read: " + Why,
        SectionPlaceOf(B), std::nullopt, StatusName(B.Why.Status));
  }
  return Any;
}

// A file no volume holds may lie in a volume inside a section that cannot be
// read: each such section as a sentence about What ("the board data").
void MayBeInsideBroken(const VolumeSet &Set, const char *What, Sentences &Out) {
  // Same limit as in MayBeInside, but nothing is filtered here, so the vector's size already is
  // the total and the loop can stop at four.
  constexpr size_t kMost = 4;
  for (size_t I = 0; I < Set.Broken().size() && I < kMost; ++I) {
    const fv::BrokenSection &B = Set.Broken()[I];
    Say(Out, FindingKind::SectionUnreadable,
        std::string(What) + " may be inside the " + fv::SectionTypeName(B.Type) + " section at " + Hex(B.Offset) +
            " (" + FlashText(B.At) + ") of file " + base::FormatGuid(B.File) + " in volume " +
            std::to_string(B.Volume) + ", which cannot be read: " + Printable(AdvisedFaultText(B.Why)),
        SectionPlaceOf(B), std::nullopt, StatusName(B.Why.Status));
  }
  if (Set.Broken().size() > kMost)
    Say(Out, FindingKind::SectionUnreadable,
        std::to_string(Set.Broken().size() - kMost) + " more section(s) that cannot be read", {}, std::nullopt,
        std::to_string(Set.Broken().size() - kMost) + " more");
}

// The board data the driver took: the section (subtype GUID first) it kept.
struct BoardData {
  // Instance counts from zero among the sections the driver was given in that volume. Size leaves
  // out the subtype GUID, as Bytes does; Bytes points into the volume's own data and must not
  // outlive the set.
  bool Found = false;
  size_t Volume = 0, Instance = 0, Size = 0;
  const uint8_t *Bytes = nullptr;  // after the subtype GUID, when readable
};

// "did you mean 7B9A...F5 in volume 0, which holds $PCIDATA?"
std::string DidYouMean(const std::vector<std::string> &Alike) {
  std::string S = "did you mean ";
  // The first item has no separator, the last gets " or ", and those between get a comma: three
  // names read "A, B or C".
  for (size_t I = 0; I < Alike.size(); ++I) S += (I == 0 ? "" : I + 1 == Alike.size() ? " or " : ", ") + Alike[I];
  return S + "?";
}

// "a raw section at 0x60 and a user-interface section at 0x90": a file's
// top-level sections, a few at most.
std::string SectionList(const fv::FileNode &F) {
  constexpr size_t kMost = 4;
  std::string S;
  // The " and " goes before the last section shown, not the last in the file, hence the smaller of
  // the size and the limit. Six sections give three separated by commas, "and" before the fourth,
  // then "(2 more)".
  for (size_t I = 0; I < F.Sections.size() && I < kMost; ++I)
    S += (I == 0 ? "" : I + 1 == std::min(F.Sections.size(), kMost) ? " and " : ", ") + std::string("a ") +
         fv::SectionTypeName(F.Sections[I].Type) + " section at " + Hex(F.Sections[I].Offset);
  if (F.Sections.size() > kMost) S += " (" + std::to_string(F.Sections.size() - kMost) + " more)";
  return S;
}

// The first volume whose ACPI table storage file holds Signature: board data
// packed where the DSDT belongs.
std::optional<size_t> AcpiFileHolding(const VolumeSet &Set, const char *Signature) {
  for (const fv::Volume &V : Set.Volumes())
    if (const fv::FileNode *F = FileNamed(V, host::kAcpiTableStorageFileGuid))
      if (FileHolds(V, *F, Signature, false)) return V.Index;
  return std::nullopt;
}

// Follows the volumes in the order the driver searched them and stops where it got the board data.
// A volume that has the file but gave no such section is explained by the first cause that fits:
// pool limit, unopened encoding, unreadable section, then missing or wrong subtype. Causes outside
// those volumes are considered only if none of them had the file.
BoardData DiagnoseBoardData(const Report &R, const VolumeSet &Set, const VolumeSurvey &Survey,
                            Sentences &Out) {
  BoardData B;
  Search S = SearchFor(R.Calls, host::kBoardDataFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  std::vector<size_t> Holding;
  for (const Search::PerVolume &V : S.Volumes) {
    // A returned section proves the file is there; without one the volume itself is asked. Volumes
    // that pass neither test say nothing about the board data and are skipped.
    if (V.Found.empty() && !VolumeHoldsFile(Set, V.Volume, host::kBoardDataFileGuid)) continue;
    Holding.push_back(V.Volume);
    // A set, so a subtype that occurs in several sections is named once in the sentence below.
    std::set<std::string> Others;
    for (size_t I = 0; I < V.Found.size() && !B.Found; ++I) {
      const uint8_t *P = ReturnedBytes(Set, *V.Found[I], sizeof(EFI_GUID));
      EFI_GUID Subtype{};
      // The bytes may start at any address in the volume, so the GUID is copied out rather than
      // read through a cast pointer.
      if (P) std::memcpy(&Subtype, P, sizeof Subtype);
      if (P && base::SameGuid(Subtype, host::kBoardDataSectionGuid)) {
        // A freeform section's data begins with its 16-byte subtype GUID. A returned buffer of 116
        // bytes therefore leaves 100 bytes of board data, starting 16 bytes in.
        B = {true, V.Volume, I, static_cast<size_t>(V.Found[I]->Buffer->Size - sizeof(EFI_GUID)), P + sizeof(EFI_GUID)};
      } else {
        Others.insert(P ? base::FormatGuid(Subtype) : "(shorter than a GUID)");
      }
    }
    DuplicateNote(Set, V.Volume, host::kBoardDataFileGuid, "board-data", "$PCIDATA", Out);
    if (B.Found) {
      // Being found in a later section is worth a sentence but is no failure. Instance 2 means
      // that two sections with other subtypes were returned before it.
      if (B.Instance > 0)
        Say(Out, FindingKind::BoardSectionLater,
            "the board data is freeform section " + std::to_string(B.Instance) + " of the board-data file in volume " +
                std::to_string(B.Volume) + "; the " + std::to_string(B.Instance) + " before it have other subtypes",
            VolumePlace(Set, B.Volume, host::kBoardDataFileGuid), "freeform section 0",
            "freeform section " + std::to_string(B.Instance));
      break;
    }
    // A section the pool could not hold is not a section that is missing.
    if (const TraceCall *Refused =
            RefusedForPool(R.Calls, Set, host::kBoardDataFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, V.Volume)) {
      Say(Out, FindingKind::PoolLimit,
          "volume " + std::to_string(V.Volume) + " holds the board-data file, but the driver did not get its " +
              "section: " + PoolRefusalText(R, Set, *Refused),
          VolumePlace(Set, V.Volume, host::kBoardDataFileGuid), SizeText(R.PoolLimit), CallText(*Refused));
      // The refusal explains this volume, so no other cause is sought in it; the search goes on
      // with the next one.
      continue;
    }
    // An unopened encoding matters only when no freeform section came back at all. The call adds
    // its sentences as it runs, so its place after the emptiness test decides whether they appear.
    if (V.Found.empty() && MayBeInside(Set, static_cast<int>(V.Volume), Out)) continue;
    const std::string Holds = "volume " + std::to_string(V.Volume) + " holds the board-data file";
    // Unlike the line above, this applies also when sections of other subtypes were returned,
    // since the right one may lie beyond the broken one.
    if (MayBeBroken(Set, V.Volume, host::kBoardDataFileGuid, Holds, "the board data", Out)) continue;
    if (V.Found.empty()) {
      // The volume number comes from the trace and is checked against the set first. F may stay
      // null, and the wording below then leaves out the details of the file.
      const fv::FileNode *F = V.Volume < Set.Volumes().size()
                                    ? FileNamed(Set.Volumes()[V.Volume], host::kBoardDataFileGuid)
                                    : nullptr;
      // The default wording stands when the file cannot be looked up or has no sections. A RAW
      // file gets advice on its type instead, and any other file gets a list of what it does hold.
      std::string What = "it has no freeform section";
      if (F && F->Type == EFI_FV_FILETYPE_RAW)
        What = "it is a file of type RAW, whose bytes the firmware reads as no sections at all: make it a FREEFORM "
               "file holding the board data as a freeform section";
      else if (F && !F->Sections.empty())
        What += "; it holds " + SectionList(*F);
      const std::string Text = "volume " + std::to_string(V.Volume) + " holds the board-data file, but " + What +
                               " (the board data must be a freeform section of subtype " +
                               Named(host::kBoardDataSectionGuid) + ")";
      const FindingPlace At = VolumePlace(Set, V.Volume, host::kBoardDataFileGuid, F ? std::optional(F->Offset) : std::nullopt);
      if (F && F->Type == EFI_FV_FILETYPE_RAW)
        Say(Out, FindingKind::RawBoardFile, Text, At, "FREEFORM", "RAW");
      else
        Say(Out, FindingKind::NoBoardSection, Text, At, base::FormatGuid(host::kBoardDataSectionGuid),
            F && !F->Sections.empty() ? std::optional(SectionList(*F)) : std::nullopt);
    } else {
      // All returned sections were examined and none matched, so Others has at least one entry and
      // the list is not empty.
      std::string List;
      for (const std::string &G : Others) List += (List.empty() ? "" : ", ") + G;
      Say(Out, FindingKind::NoBoardSection,
          "volume " + std::to_string(V.Volume) + " holds the board-data file, but none of its " +
              std::to_string(V.Found.size()) + " freeform section(s) has subtype " + Named(host::kBoardDataSectionGuid) +
              "; found " + List,
          VolumePlace(Set, V.Volume, host::kBoardDataFileGuid), base::FormatGuid(host::kBoardDataSectionGuid), List);
    }
  }
  // Each volume in Holding has already had its cause told above. The wider search below would
  // contradict that by looking for a file that is present.
  if (B.Found || !Holding.empty()) return B;
  // No entry means no ReadSection call asked for this file and type. That is reported only when
  // the survey itself found board data; otherwise this function adds nothing.
  if (S.Volumes.empty()) {
    if (Survey.BoardData)
      Say(Out, FindingKind::FileNotRead,
          "the driver never asked for the board-data file; volume " + std::to_string(Survey.BoardData->Volume) +
              " holds it, with " + BoardDataText(*Survey.BoardData),
          VolumePlace(Set, Survey.BoardData->Volume, host::kBoardDataFileGuid));
    return B;
  }
  if (Survey.BoardFileVolumes.empty()) {
    std::string S2 = "no volume holds file " + Named(host::kBoardDataFileGuid) + "; searched " +
                     VolumeList(S.Searched());
    std::vector<std::string> Alike = LookAlikeFiles(Set, host::kBoardDataFileGuid, "$PCIDATA", false);
    // The ACPI file is read for the DSDT: holding $PCIDATA, it is the board
    // data packed in the wrong file, not a file to rename.
    const std::optional<size_t> AcpiHolds = AcpiFileHolding(Set, "$PCIDATA");
    const std::string AcpiName = base::FormatGuid(host::kAcpiTableStorageFileGuid);
    // A search backwards from position 0 can match only at the start, so this drops the
    // suggestions whose text begins with the ACPI file's GUID.
    Alike.erase(std::remove_if(Alike.begin(), Alike.end(),
                               [&](const std::string &A) { return A.rfind(AcpiName, 0) == 0; }),
                Alike.end());
    if (!Alike.empty()) S2 += "; " + DidYouMean(Alike);
    Say(Out, FindingKind::NoBoardFile, S2, {}, base::FormatGuid(host::kBoardDataFileGuid));
    if (AcpiHolds)
      Say(Out, FindingKind::BoardDataInAcpiFile,
          "the ACPI table storage file in volume " + std::to_string(*AcpiHolds) + " holds $PCIDATA: the board data " +
              "was packed as the ACPI file; pack it as a freeform section of subtype " +
              Named(host::kBoardDataSectionGuid) + " in the board-data file " + Named(host::kBoardDataFileGuid) +
              ", and the DSDT alone as the ACPI file",
          VolumePlace(Set, *AcpiHolds, host::kAcpiTableStorageFileGuid), std::nullopt, "$PCIDATA");
    // With the file nowhere to be seen, each place that could still hide it is named: volumes left
    // out or refused, encodings not opened, and sections that cannot be read. The -1 widens the
    // search to all volumes.
    RefusedCandidates(Set, Out);
    MayBeInside(Set, -1, Out);
    MayBeInsideBroken(Set, "the board data", Out);
  } else {
    // Had a searched volume held the file, Holding would not be empty. What remains is a volume
    // that has the file but was not among those the driver asked.
    Say(Out, FindingKind::FileNotRead,
        "volume " + std::to_string(Survey.BoardFileVolumes.front()) + " holds the board-data file, but the driver " +
            "searched only " + VolumeList(S.Searched()),
        VolumePlace(Set, Survey.BoardFileVolumes.front(), host::kBoardDataFileGuid));
  }
  return B;
}

// Raw section Index of the ACPI table storage file, as a place.
FindingPlace AcpiRawPlace(const VolumeSet &Set, const SectionBytes &Raw, size_t Index) {
  // Index counts raw sections from zero, the same count as the position in Survey.AcpiRaw.
  FindingPlace P = VolumePlace(Set, Raw.Volume, host::kAcpiTableStorageFileGuid, Raw.Offset);
  P.Section = "raw section " + std::to_string(Index);
  return P;
}

// Where the host finds the DSDT the driver should have taken, when the first
// raw section is not one.
void NameTheRealDsdt(const VolumeSet &Set, const VolumeSurvey &Survey, Sentences &Out) {
  // Starts at 1 because the caller has already judged the first section not to be a DSDT. With
  // fewer than two raw sections the body does not run, so AcpiRaw[0] exists wherever it is used
  // below.
  for (size_t I = 1; I < Survey.AcpiRaw.size(); ++I) {
    const SectionBytes &S = Survey.AcpiRaw[I];
    if (S.Size < 4 || std::memcmp(S.Bytes, "DSDT", 4) != 0) continue;
    // Quotes the first four bytes of the section the driver took, or gives its size when it has
    // fewer than four.
    std::string First = Survey.AcpiRaw[0].Size >= 4
                            ? "\"" + Printable(std::string(reinterpret_cast<const char *>(Survey.AcpiRaw[0].Bytes), 4)) + "\""
                            : std::to_string(Survey.AcpiRaw[0].Size) + " bytes";
    Say(Out, FindingKind::DsdtNotFirst,
        "the DSDT is raw section " + std::to_string(I) + " of the ACPI table storage file in volume " +
            std::to_string(S.Volume) + ", at " + Hex(S.Offset) + "; the first raw section, which the driver takes, " +
            "holds " + First + ": put the DSDT first",
        AcpiRawPlace(Set, S, I), "raw section 0", "raw section " + std::to_string(I));
    // One sentence is enough: the first real DSDT after section 0 is the one to move.
    return;
  }
}

// The explanations exclude one another and are tried in order, each ending the function: a DSDT
// that is there but faulty, a pool refusal, a section the driver left out, an unreadable section,
// a file without raw sections, and last no file at all. Notes on duplicate files come before them
// in every case.
void DiagnoseDsdt(const Report &R, const VolumeSet &Set, const VolumeSurvey &Survey, Sentences &Out) {
  Search S = SearchFor(R.Calls, host::kAcpiTableStorageFileGuid, EFI_SECTION_RAW);
  for (const Search::PerVolume &V : S.Volumes) {
    DuplicateNote(Set, V.Volume, host::kAcpiTableStorageFileGuid, "ACPI table storage", "DSDT", Out);
  }
  if (R.Dsdt.Set) {
    if (std::optional<Finding> Fault = JudgeDsdt(R)) Out.push_back(*Fault);
    // For ASL source JudgeDsdt has already said to compile it, so no other raw section is
    // suggested in its place.
    if (!R.DsdtInfo.IsDsdt && !LooksLikeAslSource(R.DsdtBytes.data(), R.DsdtBytes.size()))
      NameTheRealDsdt(Set, Survey, Out);
    return;
  }
  // No volume is given, so a refusal in any of them counts. It must come before the survey's
  // findings, or a section that found no room would be described as one the driver left out.
  if (const TraceCall *Refused = RefusedForPool(R.Calls, Set, host::kAcpiTableStorageFileGuid, EFI_SECTION_RAW)) {
    FindingPlace At;
    At.Field = "DSDT";
    Say(Out, FindingKind::PoolLimit,
        "no DSDT: the driver did not get the ACPI table storage file's raw section: " + PoolRefusalText(R, Set, *Refused),
        At, SizeText(R.PoolLimit), CallText(*Refused));
    return;
  }
  if (Survey.AcpiVolume && !Survey.AcpiRaw.empty()) {
    const SectionBytes &First = Survey.AcpiRaw.front();
    // Tells a driver that asked this volume for the file's raw section and ignored the answer from
    // one that never asked there. Only the latter gets the remark in brackets.
    const bool Searched = std::any_of(S.Volumes.begin(), S.Volumes.end(),
                                      [&](const Search::PerVolume &V) { return V.Volume == First.Volume; });
    FindingPlace At = AcpiRawPlace(Set, First, 0);
    At.Field = "DSDT";
    Say(Out, FindingKind::TableLeftOut,
        "no DSDT in the record: volume " + std::to_string(First.Volume) + " holds the ACPI table storage file, its " +
            "first raw section " + std::to_string(First.Size) + " bytes at " + Hex(First.Offset) +
            ", and the driver left it out" + (Searched ? "" : " (it never read that file)"),
        At, std::nullopt, std::to_string(First.Size) + " bytes");
    return;
  }
  // Reached only when the survey has no raw section to show. An unreadable section in the file may
  // be hiding one, so that is said before claiming that there is none.
  if (Survey.AcpiVolume && MayBeBroken(Set, *Survey.AcpiVolume, host::kAcpiTableStorageFileGuid,
                                     "no DSDT: volume " + std::to_string(*Survey.AcpiVolume) +
                                         " holds the ACPI table storage file",
                                     "the DSDT", Out))
    return;
  if (Survey.AcpiVolume) {
    FindingPlace At = VolumePlace(Set, *Survey.AcpiVolume, host::kAcpiTableStorageFileGuid);
    At.Field = "DSDT";
    Say(Out, FindingKind::TableAbsent,
        "no DSDT: volume " + std::to_string(*Survey.AcpiVolume) + " holds the ACPI table storage file " +
            base::FormatGuid(host::kAcpiTableStorageFileGuid) + ", but it has no raw section",
        At, "a raw section");
    return;
  }
  // Lists all volumes of the set, not just those the driver visited, because the absence is the
  // survey's own finding.
  std::vector<size_t> All;
  for (const fv::Volume &V : Set.Volumes()) All.push_back(V.Index);
  std::string Absent = "no DSDT: the ACPI table storage file " + base::FormatGuid(host::kAcpiTableStorageFileGuid) +
                       " is absent; searched " + VolumeList(All);
  std::vector<std::string> Alike = LookAlikeFiles(Set, host::kAcpiTableStorageFileGuid, "DSDT", true);
  if (!Alike.empty()) Absent += "; " + DidYouMean(Alike);
  FindingPlace At;
  At.Field = "DSDT";
  Say(Out, FindingKind::TableAbsent, Absent, At, base::FormatGuid(host::kAcpiTableStorageFileGuid));
  MayBeInsideBroken(Set, "the DSDT", Out);
}

// An optional table the record lacks: the board data holds none, or the
// driver left out the one it holds.
void DiagnoseOptionalTable(const VolumeSet &Set, const FieldTarget &Field, const char *Table, const char *Signature,
                           const SectionBytes &Board, Sentences &Out) {
  // A table the record has needs no explanation, so callers can pass each optional table without
  // testing it first.
  if (Field.Set) return;
  std::vector<size_t> At = SignatureOffsets(Board, Signature);
  // Signature offsets count from the start of the board data, so the board's own offset is added
  // to get a volume offset: 0x20 within board data at 0x100 gives 0x120. With no match the place
  // is where the board data begins.
  FindingPlace Place = VolumePlace(Set, Board.Volume, host::kBoardDataFileGuid,
                                   Board.Offset + (At.empty() ? 0 : At.front()));
  Place.Field = Table;
  if (At.empty())
    Say(Out, FindingKind::TableAbsent, std::string("no ") + Table + " table: " + BoardDataText(Board) + " holds no " +
        Signature, Place, Signature);
  else
    Say(Out, FindingKind::TableLeftOut,
        std::string("no ") + Table + " table in the record: " + BoardDataText(Board) + " holds " + Signature +
            " at volume offset " + Hex(Board.Offset + At.front()) + ", and the driver left it out",
        Place, std::nullopt, Signature);
}

// A field that points into a pool block no volume filled.
void SayNotFromVolume(const Report &R, const char *Name, const FieldTarget &T, Sentences &Out) {
  // Block is dereferenced below without a test, so the caller must have checked that it is set.
  FindingPlace At;
  At.Field = Name;
  Say(Out, FindingKind::FieldNotFromVolume,
      std::string("the ") + Name + " field points into " + BlockText(R, *T.Block) + ", " +
          std::to_string(T.BlockOffset) + " bytes in: " + BlockSource(*T.Block) + ", not a table read from a volume",
      At, "a table read from a volume", BlockSource(*T.Block));
}

// Opens with what the verdict itself says, then adds causes from the general to the particular:
// changed fields, a foreign DXE core, no volumes, no board data, single tables. A cause that makes
// the later ones meaningless returns at once, so the order of the blocks matters.
Sentences DiagnoseOutcome(const Report &R, const VolumeSet &Set, const VolumeSurvey &Survey) {
  Sentences Out;
  bool LookedUp = false, NoHandles = false;
  const TraceCall *HandlesRefused = nullptr;
  for (const TraceCall &C : R.Calls) {
    if (C.Service == TraceService::LocateProtocol && C.Protocol &&
        base::SameGuid(C.Protocol->Value, host::kBoardInfo2ProtocolGuid) && !EFI_ERROR(C.Status))
      LookedUp = true;
    // A successful call that reports zero handles leaves the driver with as little as a failed
    // one, so both set NoHandles. HandlesRefused keeps the first call that ran out of resources.
    if (C.Service == TraceService::LocateHandleBuffer && (EFI_ERROR(C.Status) || (C.Count && *C.Count == 0))) {
      NoHandles = true;
      if (C.Status == EFI_OUT_OF_RESOURCES && !HandlesRefused) HandlesRefused = &C;
    }
  }

  // Stepping aside, running out of time and faulting return from here, with no look at the
  // volumes. The other verdicts break and go on to the causes below.
  switch (R.Verdict) {
    case Outcome::SteppedAside:
      Say(Out, FindingKind::SteppedAside,
          std::string("a record was already published under the board-information protocol GUID") +
              (LookedUp ? " (LocateProtocol found it)" : "") + ", so the driver stepped aside");
      return Out;
    case Outcome::NotInstalled:
      Say(Out, FindingKind::NotInstalled,
          "the entry call returned " + StatusName(R.Status) + " without installing a record under the " +
              "board-information protocol GUID, and none was installed before the driver started: a consumer " +
              "would find no board information",
          {}, std::nullopt, StatusName(R.Status));
      break;
    case Outcome::Halted:
      Say(Out, FindingKind::Assertion, "the driver halted at its assertion \"" + Printable(AssertLine(R)) + "\"", {},
          std::nullopt, AssertLine(R));
      break;
    case Outcome::Failed:
      Say(Out, FindingKind::ErrorStatus, "the entry call returned " + StatusName(R.Status), {}, "EFI_SUCCESS",
          StatusName(R.Status));
      break;
    case Outcome::TimedOut: {
      const TraceCall *Last = LastCall(R);
      Say(Out, FindingKind::TimeLimit,
          "the entry call neither returned nor sent an ASSERT in time; " +
              (Last ? "its last " + CallText(*Last) : std::string("it made no firmware call")),
          {}, std::nullopt, Last ? std::optional(CallText(*Last)) : std::nullopt);
      return Out;
    }
    case Outcome::Faulted:
      Say(Out, FindingKind::DriverFault, Printable(R.CrashText), {}, std::nullopt, R.CrashText);
      if (const TraceCall *Last = LastCall(R))
        Say(Out, FindingKind::LastCall, "its last firmware call before the fault: " + CallText(*Last), {}, std::nullopt,
            CallText(*Last));
      else
        Say(Out, FindingKind::LastCall, "it made no firmware call before the fault");
      return Out;
    case Outcome::InvalidRecord:
      // R.Findings may hold findings of other groups, so only those of the Record group are taken.
      // Each is copied before its text gets the prefix, which leaves the report unchanged.
      for (const Finding &F : R.Findings)
        if (GroupOf(F.Kind) == FindingGroup::Record) {
          Out.push_back(F);
          Out.back().Text = "invalid record: " + F.Text;
        }
      break;
    default:
      break;
  }
  // Both values are given in the sentence because the rest of the report shows the record as it
  // was installed.
  for (const RecordChange &C : R.Changes) {
    FindingPlace At;
    At.Field = C.Field;
    Say(Out, FindingKind::RecordChanged,
        "the driver changed its record after installing it: the " + C.Field + " field was " + Hex(C.Installed) +
            " at installation and " + Hex(C.Now) + " at the end of the run (this report shows the record as installed)",
        At, Hex(C.Installed), Hex(C.Now));
  }

  // The machine type is optional, and nothing is said when it is unknown. This does not return,
  // since the run went ahead regardless and its result still needs explaining.
  if (Survey.DxeCoreMachine && *Survey.DxeCoreMachine != kMachineX64) {
    FindingPlace At;
    At.Volume = Survey.DxeCoreVolume;
    Say(Out, FindingKind::ForeignDxeCore,
        "the DXE core in volume " + std::to_string(Survey.DxeCoreVolume) + " is built for " +
            MachineName(*Survey.DxeCoreMachine) + ": this firmware would never dispatch an x64 driver such as " +
            "this one; the run shows what it would do if it were dispatched",
        At, MachineName(kMachineX64), MachineName(*Survey.DxeCoreMachine));
  }

  // Must come before the NoHandles test: a refused call sets both, and the driver would otherwise
  // be said to have been offered no volumes.
  if (HandlesRefused) {
    Say(Out, FindingKind::PoolLimit, "the driver searched no volume: " + PoolRefusalText(R, Set, *HandlesRefused), {},
        SizeText(R.PoolLimit), CallText(*HandlesRefused));
    return Out;
  }
  if (NoHandles || Set.Volumes().empty()) {
    NoVolumeOffered(Set, Out);
    return Out;
  }
  // The returned BoardData is not used; the call is made for its sentences. What follows works on
  // the survey's board data, and without that there are no tables to look for.
  DiagnoseBoardData(R, Set, Survey, Out);
  if (!Survey.BoardData) return Out;
  const SectionBytes &Board = *Survey.BoardData;

  // With no record installed there are no fields to compare with the board data, so the table
  // checks below are skipped.
  if (R.Verdict == Outcome::NotInstalled) return Out;
  // A halted driver, or a failed one whose PCI field is null, is checked only for a missing
  // $PCIDATA. This branch returns either way, so the DSDT and the optional tables are not
  // discussed for such runs.
  if (R.Verdict == Outcome::Halted || (R.Verdict == Outcome::Failed && !R.Pci.Set)) {
    if (SignatureOffsets(Board, "$PCIDATA").empty()) {
      Say(Out, FindingKind::NoPciData, BoardDataText(Board) + " holds no $PCIDATA", BoardDataPlace(Set, Board, 0),
          "$PCIDATA");
      // Two facts together choose the cause. A DSDT in the board data and $PCIDATA in the ACPI
      // file mean the two were swapped; either one alone means one was packed in the wrong place;
      // neither adds nothing more.
      const bool DsdtThere = Board.Size >= 4 && std::memcmp(Board.Bytes, "DSDT", 4) == 0;
      const std::optional<size_t> AcpiHolds = AcpiFileHolding(Set, "$PCIDATA");
      const FindingPlace AcpiFile =
          AcpiHolds ? VolumePlace(Set, *AcpiHolds, host::kAcpiTableStorageFileGuid) : FindingPlace{};
      if (AcpiHolds && DsdtThere)
        Say(Out, FindingKind::SwappedFiles,
            "the board data and the DSDT are swapped: the board-data section begins with the signature DSDT and "
            "the ACPI table storage file in volume " + std::to_string(*AcpiHolds) + " holds $PCIDATA; pack the " +
                "board data in the board-data file and the DSDT in the ACPI file",
            AcpiFile, "$PCIDATA", "DSDT");
      else if (DsdtThere)
        Say(Out, FindingKind::DsdtAsBoardData,
            BoardDataText(Board) + " begins with the signature DSDT: the DSDT was packed as the board data; it " +
                "belongs in the ACPI table storage file " + base::FormatGuid(host::kAcpiTableStorageFileGuid),
            BoardDataPlace(Set, Board, 0), "$PCIDATA", "DSDT");
      else if (AcpiHolds)
        Say(Out, FindingKind::BoardDataInAcpiFile,
            "$PCIDATA is in the ACPI table storage file in volume " + std::to_string(*AcpiHolds) +
                ", not in the board data",
            AcpiFile, std::nullopt, "$PCIDATA");
    }
    return Out;
  }
  // Remembers how many sentences exist before the table checks. The closing sentence depends on
  // those checks adding nothing, while an earlier remark, say on a duplicate board-data file, does
  // not suppress it.
  size_t Before = Out.size();
  DiagnoseDsdt(R, Set, Survey, Out);
  for (const BoardTable &T : kBoardTables)
    if (T.InBoardData && !T.Required) DiagnoseOptionalTable(Set, R.*T.Field, T.Name, T.Signature, Board, Out);
  // Required tables are included here, unlike in the loop above, since a second copy is worth
  // telling for any table kept in the board data.
  for (const BoardTable &T : kBoardTables) {
    if (!T.InBoardData) continue;
    std::vector<size_t> At = SignatureOffsets(Board, T.Signature);
    if (At.size() > 1)
      Say(Out, FindingKind::DuplicateSignature,
          BoardDataText(Board) + " holds " + T.Signature + " " + std::to_string(At.size()) + " times, at volume " +
              "offsets " + OffsetList(Board, At) + ": the driver takes the first",
          BoardDataPlace(Set, Board, At[1]), std::string("one ") + T.Signature, std::to_string(At.size()));
  }
  // A field with a block but no resolved volume position points into pool memory whose contents
  // were not traced to a volume. The test also meets SayNotFromVolume's need for a block.
  for (const BoardTable &T : kBoardTables)
    if ((R.*T.Field).Block && !(R.*T.Field).Resolved) SayNotFromVolume(R, T.Name, R.*T.Field, Out);
  // An installed record with some other verdict does not get this sentence, even when the checks
  // above had nothing to add.
  if (Out.size() == Before && R.Verdict == Outcome::Published)
    Say(Out, FindingKind::TablesFound,
        "every table was found: PCI, SIO and IOAPIC in " + BoardDataText(Board) + ", the DSDT in volume " +
            std::to_string(R.Dsdt.Volume),
        VolumePlace(Set, Board.Volume, host::kBoardDataFileGuid));
  return Out;
}

}  // namespace

std::vector<Finding> Diagnose(const Report &R, const VolumeSet &Set, const VolumeSurvey &Survey) {
  return DiagnoseOutcome(R, Set, Survey);
}

// Gives causes visible in the volumes themselves and, unlike Diagnose, does not go through the
// traced calls. Facts on volumes and on the driver's two files are always listed; the search for
// missing board data follows only when the record lacks its PCI table, and ends at the first stage
// that fails.
std::vector<Finding> VolumeCauses(const Report &R, const VolumeSet &Set, const VolumeSurvey &Survey) {
  std::vector<Finding> Out;
  // Shortens the findings that have no expected or found value; the others are pushed directly.
  auto Add = [&Out](FindingKind Kind, FindingPlace P, std::string Text) {
    Out.push_back({Kind, std::move(P), std::nullopt, std::nullopt, std::move(Text)});
  };
  for (const fv::InputFacts &In : Set.Inputs())
    for (const fv::LeftOutVolume &L : In.LeftOut) {
      std::optional<std::string> Expected, Found;
      // The comma joins both assignments under the one condition, so expected and found are either
      // both set or both empty.
      if (L.Why.HasValues) Expected = Hex(L.Why.Expected), Found = Hex(L.Why.Found);
      Out.push_back({FindingKind::VolumeLeftOut, FlashPlace(L.At), Expected, Found,
                     "volume " + Printable(L.Source) + " of " + Printable(In.Name) +
                         " was left out, as the DXE core refuses it: " + Printable(fv::DamageText(L.Why))});
    }
  if (Survey.DxeCoreMachine && *Survey.DxeCoreMachine != kMachineX64) {
    FindingPlace P;
    P.Volume = Survey.DxeCoreVolume;
    Out.push_back({FindingKind::ForeignDxeCore, P, MachineName(kMachineX64), MachineName(*Survey.DxeCoreMachine),
                   "the DXE core in volume " + std::to_string(Survey.DxeCoreVolume) + " is built for " +
                       MachineName(*Survey.DxeCoreMachine) + ": this firmware would never dispatch this x64 driver"});
  }
  // Facts about the two files the driver reads, each placed in its volume and flash.
  auto ReadByDriver = [](const EFI_GUID &File) {
    return base::SameGuid(File, host::kBoardDataFileGuid) || base::SameGuid(File, host::kAcpiTableStorageFileGuid);
  };
  for (const fv::Volume &V : Set.Volumes())
    for (const fv::DuplicateFile &D : V.Duplicates) {
      // A duplicate of some other file has no bearing on what the driver reads, so it is passed
      // over. The same test limits the unreadable and unopened sections below.
      if (!ReadByDriver(D.Name)) continue;
      Out.push_back({FindingKind::DuplicateFile, VolumePlace(Set, V.Index, D.Name, D.Offset), Hex(D.FirstOffset), Hex(D.Offset),
                     "volume " + std::to_string(V.Index) + " holds file " + base::FormatGuid(D.Name) + " more than " +
                         "once: the firmware takes the one at " + Hex(D.FirstOffset) + ", never the one at " +
                         Hex(D.Offset)});
    }
  for (const fv::BrokenSection &B : Set.Broken())
    if (ReadByDriver(B.File))
      Out.push_back({FindingKind::SectionUnreadable, SectionPlaceOf(B), std::nullopt, StatusName(B.Why.Status),
                     "the " + std::string(fv::SectionTypeName(B.Type)) + " section at " + Hex(B.Offset) + " of file " +
                         base::FormatGuid(B.File) + " in volume " + std::to_string(B.Volume) + " cannot be read: " +
                         Printable(AdvisedFaultText(B.Why))});
  for (const fv::UnopenedSection &U : Set.Unopened())
    if (ReadByDriver(U.File))
      Out.push_back({FindingKind::EncodingNotOpened, SectionPlaceOf(U), std::nullopt,
                     EncodingText(U.Type, U.CompressionType, U.Guid),
                     "the section at " + Hex(U.Offset) + " of file " + base::FormatGuid(U.File) + " in volume " +
                         std::to_string(U.Volume) + " is in an encoding not opened: " +
                         EncodingText(U.Type, U.CompressionType, U.Guid)});
  // Asked only when the record has a DSDT pointer and the bytes there are not a DSDT. As in
  // NameTheRealDsdt, the scan starts at section 1 and stops at the first match.
  if (R.Dsdt.Set && !R.DsdtInfo.IsDsdt)
    for (size_t I = 1; I < Survey.AcpiRaw.size(); ++I) {
      const SectionBytes &Raw = Survey.AcpiRaw[I];
      if (Raw.Size < 4 || std::memcmp(Raw.Bytes, "DSDT", 4) != 0) continue;
      Out.push_back({FindingKind::DsdtNotFirst, AcpiRawPlace(Set, Raw, I), "raw section 0", "raw section " + std::to_string(I),
                     "the DSDT is raw section " + std::to_string(I) + " of the ACPI table storage file, not the "
                     "first, which the driver takes: put the DSDT first"});
      break;
    }
  // The board data is looked for only when the driver did not find its table.
  if (R.Published && R.Pci.Set) return Out;
  // A record that was already published explains this outcome, so the board data is not searched
  // for a cause.
  if (R.Verdict == Outcome::SteppedAside) return Out;
  if (Set.Volumes().empty()) {
    Add(FindingKind::NoVolume, {}, "no volume was offered to the driver");
    return Out;
  }
  auto AcpiFileAt = [&Set](size_t Volume) { return VolumePlace(Set, Volume, host::kAcpiTableStorageFileGuid); };
  if (Survey.BoardFileVolumes.empty()) {
    Add(FindingKind::NoBoardFile, {}, "no volume holds the board-data file " + base::FormatGuid(host::kBoardDataFileGuid));
    const std::string AcpiName = base::FormatGuid(host::kAcpiTableStorageFileGuid);
    // Suggestions that start with the ACPI file's GUID are left out, because that file is not
    // misnamed; if it holds $PCIDATA, the finding after this loop says so.
    for (const std::string &Alike : LookAlikeFiles(Set, host::kBoardDataFileGuid, "$PCIDATA", false))
      if (Alike.rfind(AcpiName, 0) != 0)
        Out.push_back({FindingKind::MisnamedFile, {}, base::FormatGuid(host::kBoardDataFileGuid), Alike,
                       "no board-data file, but " + Alike + ": a mistyped name?"});
    if (const std::optional<size_t> AcpiHolds = AcpiFileHolding(Set, "$PCIDATA"))
      Add(FindingKind::BoardDataInAcpiFile, AcpiFileAt(*AcpiHolds),
          "the ACPI table storage file in volume " + std::to_string(*AcpiHolds) + " holds $PCIDATA: the board data " +
              "was packed as the ACPI file");
    return Out;
  }
  if (!Survey.BoardData) {
    // The list is not empty here, as the branch above returned in that case. Only the first volume
    // with the file is described, even if several have it.
    const size_t Volume = Survey.BoardFileVolumes.front();
    const fv::FileNode *F = FileNamed(Set.Volumes()[Volume], host::kBoardDataFileGuid);
    // The texts below dereference P.Volume, so they rely on VolumePlace filling in the volume it
    // is given.
    const FindingPlace P =
        VolumePlace(Set, Volume, host::kBoardDataFileGuid, F ? std::optional(F->Offset) : std::nullopt);
    if (F && F->Type == EFI_FV_FILETYPE_RAW)
      Out.push_back({FindingKind::RawBoardFile, P, "FREEFORM", "RAW",
                     "the board-data file in volume " + std::to_string(*P.Volume) + " is of type RAW, whose bytes the " +
                         "firmware reads as no sections"});
    else
      Add(FindingKind::NoBoardSection, P,
          "the board-data file in volume " + std::to_string(*P.Volume) + " holds no freeform section of subtype " +
              base::FormatGuid(host::kBoardDataSectionGuid));
    return Out;
  }
  const SectionBytes &Board = *Survey.BoardData;
  if (SignatureOffsets(Board, "$PCIDATA").empty()) {
    Out.push_back({FindingKind::NoPciData, BoardDataPlace(Set, Board, 0), "$PCIDATA", std::nullopt, BoardDataText(Board) + " holds no $PCIDATA"});
    const std::optional<size_t> AcpiHolds = AcpiFileHolding(Set, "$PCIDATA");
    // Both halves are required before a swap is claimed. With only one of them the finding that
    // $PCIDATA is missing stands alone, and the size test keeps the comparison within the board
    // data.
    if (AcpiHolds && Board.Size >= 4 && std::memcmp(Board.Bytes, "DSDT", 4) == 0)
      Add(FindingKind::SwappedFiles, AcpiFileAt(*AcpiHolds),
          "the board data and the DSDT are swapped: the board-data section begins with DSDT and the ACPI table "
          "storage file in volume " + std::to_string(*AcpiHolds) + " holds $PCIDATA");
  }
  return Out;
}

}  // namespace orv::tools
