// Why a run ended as it did, in sentences an engineer acts on: which file or
// section or signature was missing and where the driver looked. The trace
// says what the driver asked for and got; what a volume holds is said only
// from the tool's own look at it (Tools/BoardLook.h).
#include <algorithm>
#include <cstring>
#include <set>

#include "Host/Guid.h"
#include "Host/KnownGuids.h"
#include "Tools/BoardLook.h"
#include "Tools/RunReport.h"
#include "Tools/VolumeText.h"
#include "VolumeLib/SectionSearch.h"

namespace orv::tools {
namespace {

using host::TraceCall;
using host::TraceService;
using host::VolumeSet;

// "volume 2", "volumes 0-3", "volumes 0, 2 and 5".
std::string VolumeList(const std::vector<size_t> &Volumes) {
  if (Volumes.empty()) return "no volume";
  if (Volumes.size() == 1) return "volume " + std::to_string(Volumes[0]);
  bool Contiguous = true;
  // The range form needs each number to be one more than the last, in the order given: 0, 1, 2
  // becomes "volumes 0-2", while 2, 1 is written out as "volumes 2 and 1".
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
    // These point into the trace passed to SearchFor, which must outlive the Search. A volume that
    // was asked but returned nothing stays in the list with Found empty, and callers rely on that
    // to tell "searched in vain" from "never searched".
    std::vector<const TraceCall *> Found;  // instances returned
  };
  std::vector<PerVolume> Volumes;  // in the order visited

  std::vector<size_t> Searched() const {
    std::vector<size_t> Out;
    for (const PerVolume &V : Volumes) Out.push_back(V.Volume);
    return Out;
  }
};

// Groups the trace by volume with a linear lookup, keeping the order of first visit, which the
// diagnosis needs because the driver stops at the first volume that satisfies it. Several calls on
// one volume, one per instance, share one entry.
Search SearchFor(const std::vector<TraceCall> &Trace, const EFI_GUID &File, EFI_SECTION_TYPE Type) {
  Search S;
  for (const TraceCall &C : Trace) {
    // These fields are optional in a trace entry; a call lacking one cannot be matched and is
    // passed over before anything is dereferenced.
    if (C.Service != TraceService::ReadSection || !C.File || !C.Volume || !C.SectionType) continue;
    if (!host::SameGuid(C.File->Value, File) || *C.SectionType != Type) continue;
    auto It = std::find_if(S.Volumes.begin(), S.Volumes.end(),
                           [&](const Search::PerVolume &V) { return V.Volume == *C.Volume; });
    if (It == S.Volumes.end()) It = S.Volumes.insert(It, {*C.Volume, {}});
    // A failed call still leaves its volume listed above, but adds no instance. Each entry in
    // Found therefore has a Buffer, and DiagnoseBoardData dereferences it without asking again.
    if (!EFI_ERROR(C.Status) && C.Buffer) It->Found.push_back(&C);
  }
  return S;
}

bool VolumeHoldsFile(const VolumeSet &Set, size_t Volume, const EFI_GUID &File) {
  // Volume numbers come from the trace, so one outside the set is answered as holding nothing
  // instead of being indexed.
  if (Volume >= Set.Volumes().size()) return false;
  for (const host::FileNode &F : Set.Volumes()[Volume].Files)
    if (host::SameGuid(F.Name, File)) return true;
  return false;
}

// The bytes a ReadSection call returned, read back from the volume.
const uint8_t *ReturnedBytes(const VolumeSet &Set, const TraceCall &C, size_t Need) {
  // Null when the buffer has no known origin in a volume or is shorter than Need. Callers must
  // test the result before reading; when it is not null, the whole buffer's size was asked of the
  // volume, not merely Need bytes.
  if (!C.Buffer || !C.Buffer->From || C.Buffer->Size < Need) return nullptr;
  const host::Provenance &P = *C.Buffer->From;
  if (P.Volume >= Set.Volumes().size()) return nullptr;
  // Decoded streams included: the volume finds the piece that holds them.
  return Set.Volumes()[P.Volume].At(P.Offset, C.Buffer->Size);
}

std::string Named(const EFI_GUID &G) { return GuidText(host::MakeTraceGuid(G)); }

// Gives one sentence for the first recorded duplicate of the file, or an empty string when the
// volume has none, so callers test for empty before adding it.
std::string DuplicateNote(const VolumeSet &Set, size_t Volume, const EFI_GUID &File, const char *What) {
  if (Volume >= Set.Volumes().size()) return "";
  for (const host::DuplicateFile &D : Set.Volumes()[Volume].Duplicates)
    if (host::SameGuid(D.Name, File))
      return "volume " + std::to_string(Volume) + " holds the " + What + " file more than once: the firmware takes " +
             "the first, at " + Hex(D.FirstOffset) + "; the one at " + Hex(D.Offset) + " is never read";
  return "";
}

// What the inputs offered when no volume reached the driver.
void NoVolumeOffered(const VolumeSet &Set, std::vector<std::string> &Out) {
  Out.push_back("no volume was offered to the driver: LocateHandleBuffer found no firmware-volume handle");
  for (const host::InputFacts &In : Set.Inputs()) {
    // An input that did yield a volume is not part of the explanation and is skipped.
    if (!In.Volumes.empty()) continue;
    std::string S = Printable(In.Name) + " offers no volume";
    for (const host::VolumeCandidate &O : In.OtherFileSystems)
      S += "; at " + Hex(O.Offset) + " it holds a volume whose " + O.Reason + " (a variable store, say), which " +
           "holds no files";
    for (const host::VolumeCandidate &R : In.Refused) S += "; the volume signature at " + Hex(R.Offset) + " was refused: " + Printable(R.Reason);
    // RefusedCount can exceed the stored list. With 10 refused and 8 stored, eight are described
    // and the sentence ends with "2 more signature(s) refused".
    if (In.RefusedCount > In.Refused.size())
      S += "; " + std::to_string(In.RefusedCount - In.Refused.size()) + " more signature(s) refused";
    Out.push_back(S);
  }
}

// Candidates refused anywhere: the volume the driver needed may be one.
void RefusedCandidates(const VolumeSet &Set, std::vector<std::string> &Out) {
  for (const host::InputFacts &In : Set.Inputs()) {
    for (const host::LeftOutVolume &L : In.LeftOut)
      Out.push_back((L.Parent >= 0 ? "the volume in " : "volume ") + Printable(L.Source) + " was left out, so not searched: " +
                    Printable(host::DamageText(L.Why)) + "; " + fv::CoreVerdictText(L.Why.Rule));
    if (In.RefusedCount == 0) continue;
    std::string S = Printable(In.Name) + ": " + std::to_string(In.RefusedCount) +
                    " volume signature(s) refused, so not searched: ";
    for (size_t I = 0; I < In.Refused.size(); ++I)
      S += (I ? "; " : "") + std::string("at ") + Hex(In.Refused[I].Offset) + ", " + Printable(In.Refused[I].Reason);
    Out.push_back(S);
  }
}

// A ReadSection whose answer came from a section that cannot be read (one
// past the decode budget answers EFI_OUT_OF_RESOURCES too), not the pool.
bool ForBrokenSection(const VolumeSet &Set, const TraceCall &C) {
  // Repeats the lookup on the parsed volume and compares its status with the one the driver got.
  // The repeat allocates nothing from the driver's pool, so an equal status means the section
  // itself is the cause, and RefusedForPool then passes over the call.
  if (!C.Volume || *C.Volume >= Set.Volumes().size() || !C.File || !C.SectionType || !C.Instance) return false;
  const host::FileNode *F = FileNamed(Set.Volumes()[*C.Volume], C.File->Value);
  const host::SectionNode *Found = nullptr;
  return F && fv::FindSection(*F, *C.SectionType, *C.Instance, Found) == C.Status;
}

// The first call of the driver's search for File and Type that the pool
// limit refused, in any volume (or in Volume, when given).
const TraceCall *RefusedForPool(const std::vector<TraceCall> &Trace, const VolumeSet &Set, const EFI_GUID &File,
                                EFI_SECTION_TYPE Type, std::optional<size_t> Volume = std::nullopt) {
  // An out-of-resources status alone does not prove a pool refusal, hence the ForBrokenSection
  // test last in the condition. Without Volume a refusal in any volume matches; a call with no
  // volume recorded never matches a given one.
  for (const TraceCall &C : Trace)
    if (C.Service == TraceService::ReadSection && C.Status == EFI_OUT_OF_RESOURCES && C.File && C.SectionType &&
        host::SameGuid(C.File->Value, File) && *C.SectionType == Type && (!Volume || (C.Volume && *C.Volume == *Volume)) &&
        !ForBrokenSection(Set, C))
      return &C;
  return nullptr;
}

std::string PoolLimitText(const Report &R) { return "the pool limit of " + SizeText(R.PoolLimit) + " (--max-pool)"; }

// "call 4, ReadSection(...) answered EFI_OUT_OF_RESOURCES: the pool limit of
// 300 bytes (--max-pool) left no room for its 56-byte section".
std::string PoolRefusalText(const Report &R, const VolumeSet &Set, const TraceCall &C) {
  // The size of the section is looked up in the volume, because a refused call returned no buffer
  // to measure. When the file or section cannot be found, the sentence simply ends without a size.
  std::string S = "call " + std::to_string(C.Index) + ", " + TraceCallText(C) + ": " + PoolLimitText(R) +
                  " left no room";
  if (C.Service == TraceService::ReadSection && C.Volume && *C.Volume < Set.Volumes().size() && C.File &&
      C.SectionType && C.Instance) {
    const host::Volume &V = Set.Volumes()[*C.Volume];
    if (const host::FileNode *F = FileNamed(V, C.File->Value))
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
bool MayBeInside(const VolumeSet &Set, int Volume, std::vector<std::string> &Out) {
  // Caps the sentences, not the count: Count keeps rising past kMost so the last line can tell how
  // many were held back. Six matching sections give four sentences and "2 more".
  constexpr size_t kMost = 4;
  size_t Count = 0;
  for (const host::UnopenedSection &U : Set.Unopened()) {
    // The sign is tested before the cast, so a negative Volume never turns into a huge index. It
    // also switches off the file test, letting any file in any volume count.
    if (Volume >= 0 && (U.Volume != static_cast<size_t>(Volume) || !host::SameGuid(U.File, host::kBoardDataFileGuid)))
      continue;
    if (Count++ >= kMost) continue;
    Out.push_back("the board data may be inside the section at " + Hex(U.Offset) + " (" + FlashText(U.At) + ") of file " +
                  host::FormatGuid(U.File) + " in volume " + std::to_string(U.Volume) + ", in an encoding not opened: " +
                  EncodingText(U.Type, U.CompressionType, U.Guid));
  }
  if (Count > kMost) Out.push_back(std::to_string(Count - kMost) + " more section(s) in encodings not opened");
  // True means that sentences were added to Out. DiagnoseBoardData takes it as the explanation for
  // the volume and then skips the plainer "has no freeform section".
  return Count > 0;
}

// Sections of File in Volume that ReadSection cannot read: what the driver
// looked for (What) may lie in or past one. Each as a sentence after Lead
// ("volume 0 holds the board-data file"); false when there is none.
bool MayBeBroken(const VolumeSet &Set, size_t Volume, const EFI_GUID &File, const std::string &Lead, const char *What,
                 std::vector<std::string> &Out) {
  bool Any = false;
  for (const host::BrokenSection &B : Set.Broken()) {
    if (B.Volume != Volume || !host::SameGuid(B.File, File)) continue;
    Any = true;
    const std::string Section = "its " + std::string(host::SectionTypeName(B.Type)) + " section at " + Hex(B.Offset) +
                                " (" + FlashText(B.At) + ")";
    const std::string Why = Printable(host::SectionFaultText(B.Why)) + "; " + BrokenReachText(B.Why);
    // The fault's reach picks the wording. One that spoils the whole file puts every section of it
    // in doubt; otherwise the doubt covers the inside of the broken section and what follows it.
    if (B.Why.Spoils == host::SectionFault::Reach::File)
      Out.push_back(Lead + ", but " + What + " may be in any of its sections: " + Section + " cannot be read: " + Why);
    else
      Out.push_back(Lead + ", but " + What + " may be inside or after " + Section + ", which cannot be read: " + Why);
  }
  return Any;
}

// A file no volume holds may lie in a volume inside a section that cannot be
// read: each such section as a sentence about What ("the board data").
void MayBeInsideBroken(const VolumeSet &Set, const char *What, std::vector<std::string> &Out) {
  constexpr size_t kMost = 4;
  // Unlike MayBeBroken this does not filter by volume or file: the wanted file was found nowhere,
  // so any unreadable section might enclose it.
  for (size_t I = 0; I < Set.Broken().size() && I < kMost; ++I) {
    const host::BrokenSection &B = Set.Broken()[I];
    Out.push_back(std::string(What) + " may be inside the " + host::SectionTypeName(B.Type) + " section at " +
                  Hex(B.Offset) + " (" + FlashText(B.At) + ") of file " + host::FormatGuid(B.File) + " in volume " +
                  std::to_string(B.Volume) + ", which cannot be read: " + Printable(host::SectionFaultText(B.Why)));
  }
  if (Set.Broken().size() > kMost)
    Out.push_back(std::to_string(Set.Broken().size() - kMost) + " more section(s) that cannot be read");
}

// The board data the driver took: the section (subtype GUID first) it kept.
struct BoardData {
  bool Found = false;
  // Instance counts from 0 among the sections returned for that volume, and Size leaves out the
  // subtype GUID.
  size_t Volume = 0, Instance = 0, Size = 0;
  const uint8_t *Bytes = nullptr;  // after the subtype GUID, when readable
};

std::string BoardDataText(const SectionBytes &B) {
  return "the board data (" + std::to_string(B.Size) + " bytes, volume " + std::to_string(B.Volume) + ")";
}

// "did you mean 7B9A...F5 in volume 0, which holds $PCIDATA?"
std::string DidYouMean(const std::vector<std::string> &Alike) {
  // Alike must not be empty, which both callers check, or the question would name nothing. Three
  // entries read "A, B or C", two read "A or B".
  std::string S = "did you mean ";
  for (size_t I = 0; I < Alike.size(); ++I) S += (I == 0 ? "" : I + 1 == Alike.size() ? " or " : ", ") + Alike[I];
  return S + "?";
}

// Follows the driver's own walk through the volumes and gives each one holding the file the first
// explanation that applies: found, refused by the pool, inside an unopened encoding, in or past a
// broken section, then no section or the wrong subtype. Earlier causes would make later ones
// misleading. When no visited volume holds the file, it falls back on the tool's own look.
BoardData DiagnoseBoardData(const Report &R, const VolumeSet &Set, const BoardLook &Look,
                            std::vector<std::string> &Out) {
  BoardData B;
  Search S = SearchFor(R.Trace, host::kBoardDataFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  std::vector<size_t> Holding;
  for (const Search::PerVolume &V : S.Volumes) {
    // A visited volume without the file needs no sentence of its own. If the file is there but
    // nothing came back, the volume is kept, since that is a case to explain.
    if (V.Found.empty() && !VolumeHoldsFile(Set, V.Volume, host::kBoardDataFileGuid)) continue;
    Holding.push_back(V.Volume);
    // A set, so a subtype that occurs several times is named once in the list of what was found
    // instead.
    std::set<std::string> Others;
    for (size_t I = 0; I < V.Found.size() && !B.Found; ++I) {
      // Asking for at least a GUID makes the memcpy below and the size subtraction for B valid: a
      // 56-byte buffer leaves 40 bytes of board data.
      const uint8_t *P = ReturnedBytes(Set, *V.Found[I], sizeof(EFI_GUID));
      EFI_GUID Subtype{};
      if (P) std::memcpy(&Subtype, P, sizeof Subtype);
      if (P && host::SameGuid(Subtype, host::kBoardDataSectionGuid)) {
        B = {true, V.Volume, I, static_cast<size_t>(V.Found[I]->Buffer->Size - sizeof(EFI_GUID)), P + sizeof(EFI_GUID)};
      } else {
        Others.insert(P ? host::FormatGuid(Subtype) : "(shorter than a GUID)");
      }
    }
    // Noted even when the board data is found here, since an engineer may have edited the copy
    // that is never read.
    std::string Duplicate = DuplicateNote(Set, V.Volume, host::kBoardDataFileGuid, "board-data");
    if (!Duplicate.empty()) Out.push_back(Duplicate);
    if (B.Found) {
      // Instance 2 means that sections 0 and 1 were returned first and had other subtypes, so the
      // number also serves as the count before it.
      if (B.Instance > 0)
        Out.push_back("the board data is freeform section " + std::to_string(B.Instance) + " of the board-data file " +
                      "in volume " + std::to_string(B.Volume) + "; the " + std::to_string(B.Instance) +
                      " before it have other subtypes");
      // Later volumes are not examined once the board data is found.
      break;
    }
    // A section the pool could not hold is not a section that is missing.
    if (const TraceCall *Refused =
            RefusedForPool(R.Trace, Set, host::kBoardDataFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, V.Volume)) {
      Out.push_back("volume " + std::to_string(V.Volume) + " holds the board-data file, but the driver did not get " +
                    "its section: " + PoolRefusalText(R, Set, *Refused));
      continue;
    }
    // Unopened encodings are considered only when no section came back at all. The order of the
    // two tests matters, because MayBeInside adds sentences to Out as it answers.
    if (V.Found.empty() && MayBeInside(Set, static_cast<int>(V.Volume), Out)) continue;
    const std::string Holds = "volume " + std::to_string(V.Volume) + " holds the board-data file";
    if (MayBeBroken(Set, V.Volume, host::kBoardDataFileGuid, Holds, "the board data", Out)) continue;
    if (V.Found.empty()) {
      Out.push_back("volume " + std::to_string(V.Volume) + " holds the board-data file, but it has no freeform " +
                    "section (the board data must be a freeform section of subtype " +
                    Named(host::kBoardDataSectionGuid) + ")");
    } else {
      std::string List;
      for (const std::string &G : Others) List += (List.empty() ? "" : ", ") + G;
      Out.push_back("volume " + std::to_string(V.Volume) + " holds the board-data file, but none of its " +
                    std::to_string(V.Found.size()) + " freeform section(s) has subtype " +
                    Named(host::kBoardDataSectionGuid) + "; found " + List);
    }
  }
  // A volume that holds the file already has its sentence from the loop, so the search-wide
  // explanations below are left for when none did.
  if (B.Found || !Holding.empty()) return B;
  // No ReadSection call for this file and section type is in the trace. That is different from
  // searching and finding nothing, and is reported only when the tool can see board data to miss.
  if (S.Volumes.empty()) {
    if (Look.BoardData)
      Out.push_back("the driver never asked for the board-data file; volume " + std::to_string(Look.BoardData->Volume) +
                    " holds it, with " + BoardDataText(*Look.BoardData));
    return B;
  }
  if (Look.BoardFileVolumes.empty()) {
    std::string S2 = "no volume holds file " + Named(host::kBoardDataFileGuid) + "; searched " +
                     VolumeList(S.Searched());
    std::vector<std::string> Alike = LookAlikeFiles(Set, host::kBoardDataFileGuid, "$PCIDATA", false);
    if (!Alike.empty()) S2 += "; " + DidYouMean(Alike);
    Out.push_back(S2);
    RefusedCandidates(Set, Out);
    // -1 widens the question to any file in any volume, because the file itself was not found.
    MayBeInside(Set, -1, Out);
    MayBeInsideBroken(Set, "the board data", Out);
  } else {
    // Reached when the tool sees the file but none of the volumes the driver visited holds it, so
    // the gap lies in which volumes were searched.
    Out.push_back("volume " + std::to_string(Look.BoardFileVolumes.front()) + " holds the board-data file, but the " +
                  "driver searched only " + VolumeList(S.Searched()));
  }
  return B;
}

// Where the host finds the DSDT the driver should have taken, when the first
// raw section is not one.
void NameTheRealDsdt(const BoardLook &Look, std::vector<std::string> &Out) {
  // Starts at 1 because section 0 is the one the driver takes. With no raw sections, or one, the
  // loop does not run, so reading AcpiRaw[0] inside it is always valid.
  for (size_t I = 1; I < Look.AcpiRaw.size(); ++I) {
    const SectionBytes &S = Look.AcpiRaw[I];
    // The length test must come first, or a section under 4 bytes would be read past its end.
    if (S.Size < 4 || std::memcmp(S.Bytes, "DSDT", 4) != 0) continue;
    std::string First = Look.AcpiRaw[0].Size >= 4
                            ? "\"" + Printable(std::string(reinterpret_cast<const char *>(Look.AcpiRaw[0].Bytes), 4)) + "\""
                            : std::to_string(Look.AcpiRaw[0].Size) + " bytes";
    Out.push_back("the DSDT is raw section " + std::to_string(I) + " of the ACPI table storage file in volume " +
                  std::to_string(S.Volume) + ", at " + Hex(S.Offset) + "; the first raw section, which the driver " +
                  "takes, holds " + First + ": put the DSDT first");
    return;
  }
}

// Splits on whether the record has a DSDT. If it does, the bytes it points at are judged; if not,
// the reasons for its absence are tried from the most specific to the least, and each that applies
// ends the method.
void DiagnoseDsdt(const Report &R, const VolumeSet &Set, const BoardLook &Look, std::vector<std::string> &Out) {
  Search S = SearchFor(R.Trace, host::kAcpiTableStorageFileGuid, EFI_SECTION_RAW);
  for (const Search::PerVolume &V : S.Volumes) {
    std::string Duplicate = DuplicateNote(Set, V.Volume, host::kAcpiTableStorageFileGuid, "ACPI table storage");
    if (!Duplicate.empty()) Out.push_back(Duplicate);
  }
  if (R.Dsdt.Set) {
    const DsdtFacts &D = R.DsdtInfo;
    std::string Where = "the DSDT the record points at (" + std::to_string(R.DsdtLength) + " bytes" +
                        (R.Dsdt.Resolved ? ", volume " + std::to_string(R.Dsdt.Volume) + " offset " + Hex(R.Dsdt.Offset) : "") + ")";
    // Tested ahead of the signature, since source text would otherwise be reported merely as a
    // wrong signature, hiding the useful advice to compile it.
    if (!D.IsDsdt && LooksLikeAslSource(R.DsdtBytes.data(), R.DsdtBytes.size())) {
      Out.push_back(Where + " is ASL source text, not a compiled table: compile it with `iasl Dsdt.asl`, which " +
                    "writes Dsdt.aml, and pack that file as the DSDT");
      return;
    }
    // The tests go from nothing, to too short, to wrong signature, to checksum, so each sentence
    // may assume the earlier ones passed. ChecksumHolds is optional, and comparing it with true
    // sends both a failed checksum and one never worked out to the last branch.
    if (R.DsdtLength == 0)
      Out.push_back(Where + " is empty: the first raw section of the ACPI table storage file holds no bytes");
    else if (!D.Read)
      Out.push_back(Where + " is too short to hold a table signature");
    else if (!D.IsDsdt)
      Out.push_back(Where + " begins with \"" + Printable(D.Signature) + "\", not the signature DSDT: the first raw " +
                    "section of the ACPI table storage file is not a DSDT");
    else if (D.ChecksumHolds != true)
      Out.push_back(Where + ": its checksum " + ChecksumText(D));
    // An empty or short first section also counts as not a DSDT, so the search for a real one
    // further on runs for those too.
    if (!D.IsDsdt) NameTheRealDsdt(Look, Out);
    return;
  }
  // No volume is passed, so a pool refusal in any of them explains the missing table before the
  // volumes' contents are considered.
  if (const TraceCall *Refused = RefusedForPool(R.Trace, Set, host::kAcpiTableStorageFileGuid, EFI_SECTION_RAW)) {
    Out.push_back("no DSDT: the driver did not get the ACPI table storage file's raw section: " +
                  PoolRefusalText(R, Set, *Refused));
    return;
  }
  if (Look.AcpiVolume && !Look.AcpiRaw.empty()) {
    const SectionBytes &First = Look.AcpiRaw.front();
    // Separates a driver that read the file and dropped the result from one that never asked this
    // volume for it.
    const bool Searched = std::any_of(S.Volumes.begin(), S.Volumes.end(),
                                      [&](const Search::PerVolume &V) { return V.Volume == First.Volume; });
    Out.push_back("no DSDT in the record: volume " + std::to_string(First.Volume) + " holds the ACPI table storage " +
                  "file, its first raw section " + std::to_string(First.Size) + " bytes at " + Hex(First.Offset) +
                  ", and the driver left it out" + (Searched ? "" : " (it never read that file)"));
    return;
  }
  // Comes after the test for raw sections and before the claim that there are none: with a broken
  // section in the file, a raw one may exist but be out of reach.
  if (Look.AcpiVolume && MayBeBroken(Set, *Look.AcpiVolume, host::kAcpiTableStorageFileGuid,
                                     "no DSDT: volume " + std::to_string(*Look.AcpiVolume) +
                                         " holds the ACPI table storage file",
                                     "the DSDT", Out))
    return;
  if (Look.AcpiVolume) {
    Out.push_back("no DSDT: volume " + std::to_string(*Look.AcpiVolume) + " holds the ACPI table storage file " +
                  Named(host::kAcpiTableStorageFileGuid) + ", but it has no raw section");
    return;
  }
  // Lists the whole set, not the driver's visits, because the file's absence was settled by the
  // tool's own look at every volume.
  std::vector<size_t> All;
  for (const host::Volume &V : Set.Volumes()) All.push_back(V.Index);
  std::string Absent = "no DSDT: the ACPI table storage file " + Named(host::kAcpiTableStorageFileGuid) +
                       " is absent; searched " + VolumeList(All);
  // The signature must stand at the start of a section here, as it does in a table, while the
  // board-data search accepts its signature anywhere.
  std::vector<std::string> Alike = LookAlikeFiles(Set, host::kAcpiTableStorageFileGuid, "DSDT", true);
  if (!Alike.empty()) Absent += "; " + DidYouMean(Alike);
  Out.push_back(Absent);
  MayBeInsideBroken(Set, "the DSDT", Out);
}

// An optional table the record lacks: the board data holds none, or the
// driver left out the one it holds.
void DiagnoseOptionalTable(const Target &Field, const char *Table, const char *Signature, const SectionBytes &Board,
                           std::vector<std::string> &Out) {
  if (Field.Set) return;
  // The offsets are relative to the board data, so Board.Offset is added for display: a match at
  // 0x40 in board data starting at 0x1000 is shown as 0x1040.
  std::vector<size_t> At = SignatureOffsets(Board, Signature);
  if (At.empty())
    Out.push_back(std::string("no ") + Table + " table: " + BoardDataText(Board) + " holds no " + Signature);
  else
    Out.push_back(std::string("no ") + Table + " table in the record: " + BoardDataText(Board) + " holds " +
                  Signature + " at volume offset " + Hex(Board.Offset + At.front()) + ", and the driver left it out");
}

// DiagnoseOutcome and CheckBoard both count these to find repeated tables.
const char *const kBoardSignatures[] = {"$PCIDATA", "$SIODATA", "$APIDATA"};

std::string OffsetList(const SectionBytes &Board, const std::vector<size_t> &At) {
  std::string S;
  for (size_t I = 0; I < At.size(); ++I)
    S += (I == 0 ? "" : I + 1 == At.size() ? " and " : ", ") + Hex(Board.Offset + At[I]);
  return S;
}

// Names the block by the call that handed it out, so the sentence holds from
// run to run while addresses do not.
std::string FieldTarget(const Report &R, const char *Name, const Target &T) {
  // T.Block must not be null; the caller tests it. The field lies in memory that could not be
  // traced to a volume, so the sentence describes the block instead.
  std::string Block = "the " + std::to_string(T.Block->Size) + "-byte block";
  for (const TraceCall &C : R.Trace)
    if (C.Service != TraceService::FreePool && C.Buffer && C.Buffer->Address == T.Block->Address) {
      // FreePool is excluded above because it takes a buffer rather than handing one out. The
      // first other call with this address is named, and when there is none the sentence gives
      // just the block's size.
      Block += " that call " + std::to_string(C.Index) + ", " + C.Member + ", returned";
      break;
    }
  return std::string("the ") + Name + " field points into " + Block + ", " + std::to_string(T.BlockOffset) +
         " bytes in: " + (T.Block->Owner == "AllocatePool" ? "the driver's own allocation" : T.Block->Owner + "'s") +
         ", not a table read from a volume";
}

const TraceCall *LastCall(const Report &R) { return R.Trace.empty() ? nullptr : &R.Trace.back(); }

std::string CallText(const TraceCall &C) { return "call " + std::to_string(C.Index) + ", " + TraceCallText(C); }

// Scans the trace for facts that cut across outcomes, then lets the outcome decide how far to go.
// Some outcomes are complete in themselves and return from the switch; the rest go on to what the
// volumes hold. The order of the sentences is the order an engineer reads them, outcome first.
std::vector<std::string> DiagnoseOutcome(const Report &R, const VolumeSet &Set) {
  std::vector<std::string> Out;
  bool LookedUp = false, NoHandles = false;
  const TraceCall *HandlesRefused = nullptr;
  for (const TraceCall &C : R.Trace) {
    if (C.Service == TraceService::LocateProtocol && C.Protocol &&
        host::SameGuid(C.Protocol->Value, host::kBoardInfo2ProtocolGuid) && !EFI_ERROR(C.Status))
      LookedUp = true;
    // A successful answer with a count of zero is treated like an error: either way the driver has
    // no volume to search.
    if (C.Service == TraceService::LocateHandleBuffer && (EFI_ERROR(C.Status) || (C.Count && *C.Count == 0))) {
      NoHandles = true;
      // Keeps the first refusal, as that is the call the sentence will quote.
      if (C.Status == EFI_OUT_OF_RESOURCES && !HandlesRefused) HandlesRefused = &C;
    }
  }

  switch (R.Result) {
    case Outcome::SteppedAside:
      Out.push_back(std::string("a record was already published under the board-information protocol GUID") +
                    (LookedUp ? " (LocateProtocol found it)" : "") + ", so the driver stepped aside");
      return Out;
    case Outcome::NotInstalled:
      Out.push_back("the entry call returned " + StatusName(R.Status) + " without installing a record under the " +
                    "board-information protocol GUID, and none was installed before the driver started: a consumer " +
                    "would find no board information");
      break;
    case Outcome::Halted:
      Out.push_back("the driver halted at its assertion \"" + Printable(AssertLine(R)) + "\"");
      break;
    case Outcome::Failed:
      Out.push_back("the entry call returned " + StatusName(R.Status));
      break;
    // A run cut short returns here, since how far the driver got says more than the volumes'
    // contents. A driver that made no call has an empty trace, which LastCall answers with null.
    case Outcome::TimedOut: {
      const TraceCall *Last = LastCall(R);
      Out.push_back("the entry call neither returned nor sent an ASSERT in time; " +
                    (Last ? "its last " + CallText(*Last) : std::string("it made no firmware call")));
      return Out;
    }
    case Outcome::Faulted: {
      const TraceCall *Last = LastCall(R);
      Out.push_back(Printable(R.FaultText));
      Out.push_back(Last ? "its last firmware call before the fault: " + CallText(*Last)
                         : "it made no firmware call before the fault");
      return Out;
    }
    case Outcome::InvalidRecord:
      for (const std::string &P : R.RecordProblems) Out.push_back("invalid record: " + P);
      break;
    default:
      break;
  }
  for (const RecordChange &C : R.Changes)
    Out.push_back("the driver changed its record after installing it: the " + C.Field + " field was " +
                  Hex(C.Installed) + " at installation and " + Hex(C.Now) + " at the end of the run (this report " +
                  "shows the record as installed)");

  // Taken after the switch, so outcomes that already returned do not pay for reading the volumes.
  const BoardLook Look = LookAtVolumes(Set);
  // An absent machine type means no DXE core was found and is not treated as a mismatch.
  if (Look.DxeCoreMachine && *Look.DxeCoreMachine != kMachineX64)
    Out.push_back("the DXE core in volume " + std::to_string(Look.DxeCoreVolume) + " is built for " +
                  MachineName(*Look.DxeCoreMachine) + ": this firmware would never dispatch an x64 driver such as " +
                  "this one; the run shows what it would do if it were dispatched");

  // Must come before the NoHandles test: a refused LocateHandleBuffer sets both, and the next
  // branch would wrongly say that no volume was offered.
  if (HandlesRefused) {
    Out.push_back("the driver searched no volume: " + PoolRefusalText(R, Set, *HandlesRefused));
    return Out;
  }
  if (NoHandles || Set.Volumes().empty()) {
    NoVolumeOffered(Set, Out);
    return Out;
  }
  // The result is dropped, since the steps below work from the tool's own look at the board data.
  // If the tool finds none either, there is nothing to compare tables with.
  DiagnoseBoardData(R, Set, Look, Out);
  if (!Look.BoardData) return Out;
  const SectionBytes &Board = *Look.BoardData;

  // Without an installed record there are no fields whose absence could be explained.
  if (R.Result == Outcome::NotInstalled) return Out;
  // A driver that halted, or failed with no PCI table, most likely lacked $PCIDATA, so that alone
  // is checked. A failed run that did set the PCI field goes on to the table checks.
  if (R.Result == Outcome::Halted || (R.Result == Outcome::Failed && !R.Pci.Set)) {
    if (SignatureOffsets(Board, "$PCIDATA").empty()) Out.push_back(BoardDataText(Board) + " holds no $PCIDATA");
    return Out;
  }
  // Marks where the table findings begin. The closing "every table was found" depends on nothing
  // being added after this point, so sentences about record changes or the DXE core do not
  // suppress it.
  size_t Before = Out.size();
  DiagnoseDsdt(R, Set, Look, Out);
  DiagnoseOptionalTable(R.Sio, "SIO", "$SIODATA", Board, Out);
  DiagnoseOptionalTable(R.Apic, "IOAPIC", "$APIDATA", Board, Out);
  for (const char *Signature : kBoardSignatures) {
    std::vector<size_t> At = SignatureOffsets(Board, Signature);
    if (At.size() > 1)
      Out.push_back(BoardDataText(Board) + " holds " + Signature + " " + std::to_string(At.size()) + " times, at " +
                    "volume offsets " + OffsetList(Board, At) + ": the driver takes the first");
  }
  const std::pair<const char *, const Target *> Fields[] = {
      {"PCI", &R.Pci}, {"SIO", &R.Sio}, {"IOAPIC", &R.Apic}, {"DSDT", &R.Dsdt}};
  // A field with a block but no place in a volume is a pointer into memory from a firmware call.
  // Unset fields have been dealt with above.
  for (const auto &[Name, T] : Fields)
    if (T->Block && !T->Resolved) Out.push_back(FieldTarget(R, Name, *T));
  if (Out.size() == Before && R.Result == Outcome::Published)
    Out.push_back("every table was found: PCI, SIO and IOAPIC in " + BoardDataText(Board) + ", the DSDT in volume " +
                  std::to_string(R.Dsdt.Volume));
  return Out;
}

std::string Place(const Target &T) {
  // An address is the fallback when the field could not be traced to a volume.
  if (T.Resolved) return "volume " + std::to_string(T.Volume) + " offset " + Hex(T.Offset);
  return Hex(T.Address);
}

}  // namespace

std::vector<std::string> Diagnose(const Report &R, const VolumeSet &Set) {
  std::vector<std::string> Out = DiagnoseOutcome(R, Set);
  // Added after DiagnoseOutcome has returned, so the note appears whatever the outcome, including
  // those that end early. A run may meet refusals and still publish.
  if (R.PoolRefusals)
    Out.push_back("the pool limit of " + SizeText(R.PoolLimit) + " was reached: " +
                  std::to_string(R.PoolRefusals) + " allocation(s) answered EFI_OUT_OF_RESOURCES (raise it with " +
                  "--max-pool)");
  return Out;
}

// Turns a record into findings with a fixed shape: a short kind, the place, what was expected,
// what was there, and a full sentence. Unlike Diagnose it judges the contents, not the driver's
// path to them. An empty result means that none of these checks found anything.
std::vector<Finding> CheckBoard(const Report &R, const VolumeSet &Set) {
  std::vector<Finding> Out;
  const std::pair<const char *, const Target *> Optional[] = {{"SIO", &R.Sio}, {"IOAPIC", &R.Apic}};
  const char *const Signatures[] = {"$SIODATA", "$APIDATA"};
  // Optional and Signatures are parallel arrays; a table added to one needs its signature at the
  // same index in the other, and the bound raised.
  for (size_t I = 0; I < 2; ++I)
    if (!Optional[I].second->Set)
      Out.push_back({"missing-table", std::string("record ") + Optional[I].first + " field", Signatures[I], "null",
                     std::string("the ") + Optional[I].first + " table is missing: the record's field is null"});
  const DsdtFacts &D = R.DsdtInfo;
  const std::string Where = Place(R.Dsdt);
  // At most one DSDT finding comes out of this chain, and its order matters: each test relies on
  // the ones before it having passed. A table whose stated length is past its section, say 500
  // bytes in a section of 420, is reported for that and not for its checksum.
  if (!R.Dsdt.Set) {
    Out.push_back({"missing-table", "record DSDT field", "DSDT", "null", "the DSDT is missing: the record's field is null"});
  } else if (!D.Read) {
    Out.push_back({"not-a-dsdt", Where, "DSDT", std::to_string(R.DsdtLength) + " bytes",
                   "the DSDT at " + Where + " is " + std::to_string(R.DsdtLength) + " bytes, too short for a signature"});
  } else if (!D.IsDsdt) {
    Out.push_back({"not-a-dsdt", Where, "DSDT", D.Signature,
                   "the DSDT at " + Where + " begins with \"" + Printable(D.Signature) + "\", not DSDT"});
  } else if (D.TableLength > R.DsdtLength) {
    Out.push_back({"length-past-section", Where, "at most " + std::to_string(R.DsdtLength) + " bytes",
                   std::to_string(D.TableLength) + " bytes",
                   "the DSDT at " + Where + " says it is " + std::to_string(D.TableLength) + " bytes, its section holds " +
                       std::to_string(R.DsdtLength)});
  } else if (!D.ChecksumHolds) {
    Out.push_back({"cut-table", Where, "a 36-byte table header", std::to_string(R.DsdtLength) + " bytes",
                   "the DSDT at " + Where + " is cut within its header: " + std::to_string(R.DsdtLength) + " bytes"});
  } else if (!*D.ChecksumHolds) {
    // An ACPI table's bytes must add up to 0 modulo 256, so the sum itself shows the failure. The
    // text is two hex digits after "0x", as in "0x1f", and fits with its terminator.
    char Sum[8];
    std::snprintf(Sum, sizeof Sum, "0x%02x", D.Sum);
    Out.push_back({"checksum", Where, "0x00", Sum,
                   "the DSDT at " + Where + " fails its checksum: its bytes sum to " + Sum + ", not 0x00"});
  }
  const BoardLook Look = LookAtVolumes(Set);
  // Without board data there is nothing to count, and this method does not report that; Diagnose
  // does.
  if (Look.BoardData)
    for (const char *Signature : kBoardSignatures) {
      std::vector<size_t> At = SignatureOffsets(*Look.BoardData, Signature);
      // One occurrence is normal and none is covered by the missing-table findings for SIO and
      // IOAPIC, so only repeats are reported here.
      if (At.size() < 2) continue;
      Out.push_back({"duplicate-signature",
                     "board data, volume " + std::to_string(Look.BoardData->Volume) + " offsets " +
                         OffsetList(*Look.BoardData, At),
                     std::string("one ") + Signature, std::to_string(At.size()),
                     BoardDataText(*Look.BoardData) + " holds " + Signature + " " + std::to_string(At.size()) +
                         " times; the driver takes the first"});
    }
  // Independent of the checks above, which may have passed: one finding for each changed field,
  // with the installed value as expected and the later one as found.
  for (const RecordChange &C : R.Changes)
    Out.push_back({"record-changed", "record " + C.Field + " field", Hex(C.Installed), Hex(C.Now),
                   "the driver changed the " + C.Field + " field after installing the record"});
  return Out;
}

}  // namespace orv::tools
