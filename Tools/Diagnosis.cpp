// Why a run ended as it did, in sentences an engineer acts on: which file or
// section or signature was missing and where the driver looked. The trace
// says what the driver asked for and got; the volumes say what was there.
#include <algorithm>
#include <cstring>
#include <set>

#include "Host/Guid.h"
#include "Host/KnownGuids.h"
#include "Tools/RunReport.h"
#include "Tools/VolumeText.h"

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
    std::vector<const TraceCall *> Found;  // instances returned
  };
  std::vector<PerVolume> Volumes;  // in the order visited

  std::vector<size_t> Searched() const {
    std::vector<size_t> Out;
    for (const PerVolume &V : Volumes) Out.push_back(V.Volume);
    return Out;
  }
};

Search SearchFor(const std::vector<TraceCall> &Trace, const EFI_GUID &File, EFI_SECTION_TYPE Type) {
  Search S;
  for (const TraceCall &C : Trace) {
    if (C.Service != TraceService::ReadSection || !C.File || !C.Volume || !C.SectionType) continue;
    if (!host::SameGuid(C.File->Value, File) || *C.SectionType != Type) continue;
    auto It = std::find_if(S.Volumes.begin(), S.Volumes.end(),
                           [&](const Search::PerVolume &V) { return V.Volume == *C.Volume; });
    if (It == S.Volumes.end()) It = S.Volumes.insert(It, {*C.Volume, {}});
    if (!EFI_ERROR(C.Status) && C.Buffer) It->Found.push_back(&C);
  }
  return S;
}

bool VolumeHoldsFile(const VolumeSet &Set, size_t Volume, const EFI_GUID &File) {
  if (Volume >= Set.Volumes().size()) return false;
  for (const host::FileNode &F : Set.Volumes()[Volume].Files)
    if (host::SameGuid(F.Name, File)) return true;
  return false;
}

// The bytes a ReadSection call returned, read back from the volume.
const uint8_t *ReturnedBytes(const VolumeSet &Set, const TraceCall &C, size_t Need) {
  if (!C.Buffer || !C.Buffer->From || C.Buffer->Size < Need) return nullptr;
  const host::Provenance &P = *C.Buffer->From;
  if (P.Volume >= Set.Volumes().size()) return nullptr;
  // Decoded streams included: the volume finds the piece that holds them.
  return Set.Volumes()[P.Volume].At(P.Offset, C.Buffer->Size);
}

std::string Named(const EFI_GUID &G) { return GuidText(host::MakeTraceGuid(G)); }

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
    if (!In.Volumes.empty()) continue;
    std::string S = Printable(In.Name) + " offers no volume";
    for (const host::VolumeCandidate &O : In.OtherFileSystems)
      S += "; at " + Hex(O.Offset) + " it holds a volume whose " + O.Reason + " (a variable store, say), which " +
           "holds no files";
    for (const host::VolumeCandidate &R : In.Refused) S += "; the volume signature at " + Hex(R.Offset) + " was refused: " + Printable(R.Reason);
    if (In.RefusedCount > In.Refused.size())
      S += "; " + std::to_string(In.RefusedCount - In.Refused.size()) + " more signature(s) refused";
    Out.push_back(S);
  }
}

// Candidates refused anywhere: the volume the driver needed may be one.
void RefusedCandidates(const VolumeSet &Set, std::vector<std::string> &Out) {
  for (const host::InputFacts &In : Set.Inputs()) {
    for (const host::LeftOutVolume &L : In.LeftOut)
      Out.push_back("volume " + Printable(L.Source) + " was left out, as the DXE core refuses it, so not searched: " +
                    Printable(host::DamageText(L.Why)));
    if (In.RefusedCount == 0) continue;
    std::string S = Printable(In.Name) + ": " + std::to_string(In.RefusedCount) +
                    " volume signature(s) refused, so not searched: ";
    for (size_t I = 0; I < In.Refused.size(); ++I)
      S += (I ? "; " : "") + std::string("at ") + Hex(In.Refused[I].Offset) + ", " + Printable(In.Refused[I].Reason);
    Out.push_back(S);
  }
}

// Encapsulations not opened, in the board-data file of Volume (or, with
// Volume negative, anywhere): the board data may be inside one of them, in
// a file or a volume the parser never saw.
bool MayBeInside(const VolumeSet &Set, int Volume, std::vector<std::string> &Out) {
  constexpr size_t kMost = 4;
  size_t Count = 0;
  for (const host::UnopenedSection &U : Set.Unopened()) {
    if (Volume >= 0 && (U.Volume != static_cast<size_t>(Volume) || !host::SameGuid(U.File, host::kBoardDataFileGuid)))
      continue;
    if (Count++ >= kMost) continue;
    Out.push_back("the board data may be inside the section at " + Hex(U.Offset) + " (" + FlashText(U.At) + ") of file " +
                  host::FormatGuid(U.File) + " in volume " + std::to_string(U.Volume) + ", in an encoding not opened: " +
                  EncodingText(U.Type, U.CompressionType, U.Guid));
  }
  if (Count > kMost) Out.push_back(std::to_string(Count - kMost) + " more section(s) in encodings not opened");
  return Count > 0;
}

// The board data the driver took: the section (subtype GUID first) it kept.
struct BoardData {
  bool Found = false;
  size_t Volume = 0, Instance = 0, Size = 0;
  const uint8_t *Bytes = nullptr;  // after the subtype GUID, when readable
};

std::string BoardDataText(const BoardData &B) {
  return "the board data (" + std::to_string(B.Size) + " bytes, volume " + std::to_string(B.Volume) + ")";
}

bool HoldsSignature(const BoardData &B, const char *Signature) {
  if (!B.Bytes || B.Size < 8) return false;
  for (size_t I = 0; I + 8 <= B.Size; ++I)
    if (std::memcmp(B.Bytes + I, Signature, 8) == 0) return true;
  return false;
}

BoardData DiagnoseBoardData(const Report &R, const VolumeSet &Set, std::vector<std::string> &Out) {
  BoardData B;
  Search S = SearchFor(R.Trace, host::kBoardDataFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  std::vector<size_t> Holding;
  for (const Search::PerVolume &V : S.Volumes) {
    if (V.Found.empty() && !VolumeHoldsFile(Set, V.Volume, host::kBoardDataFileGuid)) continue;
    Holding.push_back(V.Volume);
    std::set<std::string> Others;
    for (size_t I = 0; I < V.Found.size() && !B.Found; ++I) {
      const uint8_t *P = ReturnedBytes(Set, *V.Found[I], sizeof(EFI_GUID));
      EFI_GUID Subtype{};
      if (P) std::memcpy(&Subtype, P, sizeof Subtype);
      if (P && host::SameGuid(Subtype, host::kBoardDataSectionGuid)) {
        B = {true, V.Volume, I, static_cast<size_t>(V.Found[I]->Buffer->Size - sizeof(EFI_GUID)), P + sizeof(EFI_GUID)};
      } else {
        Others.insert(P ? host::FormatGuid(Subtype) : "(shorter than a GUID)");
      }
    }
    std::string Duplicate = DuplicateNote(Set, V.Volume, host::kBoardDataFileGuid, "board-data");
    if (!Duplicate.empty()) Out.push_back(Duplicate);
    if (B.Found) {
      if (B.Instance > 0)
        Out.push_back("the board data is freeform section " + std::to_string(B.Instance) + " of the board-data file " +
                      "in volume " + std::to_string(B.Volume) + "; the " + std::to_string(B.Instance) +
                      " before it have other subtypes");
      break;
    }
    if (V.Found.empty() && MayBeInside(Set, static_cast<int>(V.Volume), Out)) continue;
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
  if (!B.Found && Holding.empty() && !S.Volumes.empty()) {
    Out.push_back("no volume holds file " + Named(host::kBoardDataFileGuid) + "; searched " + VolumeList(S.Searched()));
    RefusedCandidates(Set, Out);
    MayBeInside(Set, -1, Out);
  }
  return B;
}

void DiagnoseDsdt(const Report &R, const VolumeSet &Set, std::vector<std::string> &Out) {
  Search S = SearchFor(R.Trace, host::kAcpiTableStorageFileGuid, EFI_SECTION_RAW);
  for (const Search::PerVolume &V : S.Volumes) {
    std::string Duplicate = DuplicateNote(Set, V.Volume, host::kAcpiTableStorageFileGuid, "ACPI table storage");
    if (!Duplicate.empty()) Out.push_back(Duplicate);
  }
  if (R.Dsdt.Set) {
    const DsdtFacts &D = R.DsdtInfo;
    std::string Where = "the DSDT the record points at (" + std::to_string(R.DsdtLength) + " bytes" +
                        (R.Dsdt.Resolved ? ", volume " + std::to_string(R.Dsdt.Volume) + " offset " + Hex(R.Dsdt.Offset) : "") + ")";
    if (R.DsdtLength == 0)
      Out.push_back(Where + " is empty: the first raw section of the ACPI table storage file holds no bytes");
    else if (!D.Read)
      Out.push_back(Where + " is too short to hold a table signature");
    else if (!D.IsDsdt)
      Out.push_back(Where + " begins with \"" + Printable(D.Signature) + "\", not the signature DSDT: the first raw " +
                    "section of the ACPI table storage file is not a DSDT");
    else if (D.Checksum != "holds")
      Out.push_back(Where + ": its checksum " + D.Checksum);
    return;
  }
  for (const Search::PerVolume &V : S.Volumes)
    if (VolumeHoldsFile(Set, V.Volume, host::kAcpiTableStorageFileGuid)) {
      Out.push_back("no DSDT: volume " + std::to_string(V.Volume) + " holds the ACPI table storage file " +
                    Named(host::kAcpiTableStorageFileGuid) + ", but it has no raw section");
      return;
    }
  Out.push_back("no DSDT: the ACPI table storage file " + Named(host::kAcpiTableStorageFileGuid) +
                " is absent; searched " + VolumeList(S.Searched()));
}

const TraceCall *LastCall(const Report &R) { return R.Trace.empty() ? nullptr : &R.Trace.back(); }

std::string CallText(const TraceCall &C) { return "call " + std::to_string(C.Index) + ", " + TraceCallText(C); }

std::vector<std::string> DiagnoseOutcome(const Report &R, const VolumeSet &Set) {
  std::vector<std::string> Out;
  bool LookedUp = false, NoHandles = false;
  for (const TraceCall &C : R.Trace) {
    if (C.Service == TraceService::LocateProtocol && C.Protocol &&
        host::SameGuid(C.Protocol->Value, host::kBoardInfo2ProtocolGuid) && !EFI_ERROR(C.Status))
      LookedUp = true;
    if (C.Service == TraceService::LocateHandleBuffer && (EFI_ERROR(C.Status) || (C.Count && *C.Count == 0)))
      NoHandles = true;
  }

  if (R.Outcome == "stepped-aside") {
    Out.push_back(std::string("a record was already published under the board-information protocol GUID") +
                  (LookedUp ? " (LocateProtocol found it)" : "") + ", so the driver stepped aside");
    return Out;
  }
  if (R.Outcome == "halted") {
    Out.push_back("the driver halted at its assertion \"" + Printable(AssertLine(R)) + "\"");
  } else if (R.Outcome == "failed") {
    Out.push_back("the entry call returned " + StatusName(R.Status));
  } else if (R.Outcome == "timed-out") {
    const TraceCall *Last = LastCall(R);
    Out.push_back("the entry call neither returned nor sent an ASSERT in time; " +
                  (Last ? "its last " + CallText(*Last) : std::string("it made no firmware call")));
    return Out;
  } else if (R.Outcome == "faulted") {
    const TraceCall *Last = LastCall(R);
    Out.push_back(Printable(R.FaultText));
    Out.push_back(Last ? "its last firmware call before the fault: " + CallText(*Last)
                       : "it made no firmware call before the fault");
    return Out;
  } else if (R.Outcome == "invalid-record") {
    for (const std::string &P : R.RecordProblems) Out.push_back("invalid record: " + P);
  }

  if (NoHandles || Set.Volumes().empty()) {
    NoVolumeOffered(Set, Out);
    return Out;
  }
  BoardData B = DiagnoseBoardData(R, Set, Out);
  if (!B.Found) return Out;

  if (R.Outcome == "halted" || (R.Outcome == "failed" && !R.Pci.Set)) {
    if (!HoldsSignature(B, "$PCIDATA"))
      Out.push_back(BoardDataText(B) + " holds no $PCIDATA");
    return Out;
  }
  size_t Before = Out.size();
  DiagnoseDsdt(R, Set, Out);
  if (!R.Sio.Set) Out.push_back("no SIO table: " + BoardDataText(B) + " holds no $SIODATA");
  if (!R.Apic.Set) Out.push_back("no IOAPIC table: " + BoardDataText(B) + " holds no $APIDATA");
  if (Out.size() == Before && R.Outcome == "published")
    Out.push_back("every table was found: PCI, SIO and IOAPIC in " + BoardDataText(B) + ", the DSDT in volume " +
                  std::to_string(R.Dsdt.Volume));
  return Out;
}

}  // namespace

std::vector<std::string> Diagnose(const Report &R, const VolumeSet &Set) {
  std::vector<std::string> Out = DiagnoseOutcome(R, Set);
  if (R.PoolRefusals)
    Out.push_back("the pool limit of " + SizeText(R.PoolLimit) + " was reached: " +
                  std::to_string(R.PoolRefusals) + " allocation(s) answered EFI_OUT_OF_RESOURCES (raise it with " +
                  "--max-pool)");
  return Out;
}

}  // namespace orv::tools
