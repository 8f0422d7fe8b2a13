#include "Tools/Render/MapFacts.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "Base/ByteText.h"
#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Pi/PiFirmwareVolume.h"
#include "Tools/Text.h"

namespace orv::tools {

using base::Hex;
namespace {

using fv::FileNode;
using fv::SectionNode;
using fv::Volume;
using map::Kind;
using map::Region;

bool Covers(const SectionNode &S, size_t Offset) { return Offset >= S.Offset && Offset - S.Offset < S.Size; }

bool AnyCovers(const std::vector<SectionNode> &Sections, size_t Offset) {
  for (const SectionNode &S : Sections)
    if (Covers(S, Offset) || AnyCovers(S.Children, Offset)) return true;
  return false;
}

const SectionNode *HolderOf(const std::vector<SectionNode> &Sections, int Nested) {
  for (const SectionNode &S : Sections) {
    if (S.NestedVolume == Nested) return &S;
    if (const SectionNode *Inner = HolderOf(S.Children, Nested)) return Inner;
  }
  return nullptr;
}

void NestedSections(const std::vector<SectionNode> &Sections, std::vector<const SectionNode *> &Out) {
  for (const SectionNode &S : Sections) {
    if (S.NestedVolume >= 0) Out.push_back(&S);
    NestedSections(S.Children, Out);
  }
}

// Sections of a volume-image file holding a volume the set did not open, in
// the order the set tries them.
void UnopenedImages(const std::vector<SectionNode> &Sections, std::vector<const SectionNode *> &Out) {
  for (const SectionNode &S : Sections) {
    if (S.Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE && S.NestedVolume < 0) Out.push_back(&S);
    UnopenedImages(S.Children, Out);
  }
}

// The compressed section whose stream lies at At in its volume.
const SectionNode *DecodedAt(const std::vector<SectionNode> &Sections, size_t At) {
  for (const SectionNode &S : Sections) {
    if (S.Open == fv::Opening::Decoded && S.DecodedAt == At) return &S;
    if (const SectionNode *Inner = DecodedAt(S.Children, At)) return Inner;
  }
  return nullptr;
}

// The index of the decoded stream of V that holds extended-image offset
// Offset, or V.Decoded.size() for an offset in its own bytes.
size_t StreamOf(const Volume &V, size_t Offset) {
  if (Offset < V.Length) return V.Decoded.size();
  auto It = std::upper_bound(V.Decoded.begin(), V.Decoded.end(), Offset,
                             [](size_t O, const fv::DecodedStream &D) { return O < D.At; });
  return It == V.Decoded.begin() ? V.Decoded.size() : static_cast<size_t>(It - V.Decoded.begin() - 1);
}

// The length a volume header at Data gives, cut to the Size bytes there.
uint64_t VolumeLength(const uint8_t *Data, uint64_t Size) {
  uint64_t Length = 0;
  if (Data && Size >= sizeof(EFI_FIRMWARE_VOLUME_HEADER))
    std::memcpy(&Length, Data + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), sizeof Length);
  return std::min(Length, Size);
}

std::string FileSystemName(const EFI_GUID &Guid) {
  if (base::SameGuid(Guid, fv::kFileSystem2Guid)) return "FFS2";
  if (base::SameGuid(Guid, fv::kFileSystem3Guid)) return "FFS3";
  return "file system " + base::FormatGuid(Guid);
}

// A place on a strip.
struct Place {
  int Strip = -1;
  uint64_t Offset = 0, Size = 0;
  bool Decoded = false;  // in a stream decoded from the section at Offset
};

class Builder {
 public:
  Builder(const fv::VolumeSet &Set, const std::vector<MapInput> &Inputs) : Set_(Set), Inputs_(Inputs) {}

  map::Facts Build(const std::vector<RecordField> &Fields) {
    const std::vector<fv::InputFacts> &Facts = Set_.Inputs();
    for (size_t I = 0; I < Facts.size() && I < Inputs_.size(); ++I) {
      LeftOut_ = LeftOutVolumes(Set_, I, *Inputs_[I].Bytes);
      AddInput(Facts[I], *Inputs_[I].Bytes);
    }
    for (const RecordField &R : Fields) AddPointer(R);
    return std::move(Out_);
  }

 private:
  const fv::VolumeSet &Set_;
  const std::vector<MapInput> &Inputs_;
  map::Facts Out_;
  std::vector<LeftOutPlace> LeftOut_;  // of the input being drawn
  std::map<size_t, std::pair<int, uint64_t>> Base_;
  std::map<std::pair<size_t, size_t>, int> Streams_;  // (volume, decoded stream) -> its strip  // volume -> (strip, offset of its byte 0 there)

  int NewStrip(map::Strip S) {
    Out_.Strips.push_back(std::move(S));
    return static_cast<int>(Out_.Strips.size() - 1);
  }

  // Bytes [Offset, Offset + Size) of a volume's extended image on its strip.
  // Bytes of a decoded stream are drawn on the stream's strip when it has
  // one, else at the section they were decoded from: the outermost section
  // of a file that holds them.
  std::optional<Place> Locate(size_t VolumeIndex, size_t Offset, uint64_t Size) const {
    auto It = Base_.find(VolumeIndex);
    if (It == Base_.end()) return std::nullopt;
    const Volume &V = Set_.Volumes()[VolumeIndex];
    if (Offset < V.Length)
      return Place{It->second.first, It->second.second + Offset, std::min<uint64_t>(Size, V.Length - Offset), false};
    const size_t K = StreamOf(V, Offset);
    if (auto Drawn = Streams_.find({VolumeIndex, K}); Drawn != Streams_.end()) {
      const fv::DecodedStream &D = V.Decoded[K];
      const uint64_t Into = Offset - D.At;
      return Place{Drawn->second, Into, std::min<uint64_t>(Size, D.Bytes.Size - std::min<uint64_t>(Into, D.Bytes.Size)),
                   false};
    }
    for (const FileNode &F : V.Files)
      for (const SectionNode &S : F.Sections)
        if (S.Offset < V.Length && AnyCovers(S.Children, Offset))
          return Place{It->second.first, It->second.second + S.Offset, S.Size, true};
    return std::nullopt;
  }

  void AddInput(const fv::InputFacts &In, const std::vector<uint8_t> &Bytes) {
    map::Strip S;
    S.Size = Bytes.size();
    size_t LeftOut = 0;
    for (const LeftOutPlace &P : LeftOut_) LeftOut += P.Parent < 0;
    S.Heading = Printable(In.Name) + ": " + map::SizeLabel(Bytes.size()) + ", " + std::to_string(In.Volumes.size()) +
                " volume(s) offered" + (LeftOut ? ", " + std::to_string(LeftOut) + " left out" : "");
    int Index = NewStrip(std::move(S));
    for (size_t VI : In.Volumes) {
      const Volume &V = Set_.Volumes()[VI];
      uint64_t At = static_cast<uint64_t>(V.Bytes.Data - Bytes.data());
      Base_[VI] = {Index, At};
      Out_.Strips[Index].Regions.push_back(
          {Kind::Volume, At, V.Length, "volume " + std::to_string(VI),
           "volume " + std::to_string(VI) + " at " + Hex(At) + ", " + map::SizeLabel(V.Length) + ", " +
               FileSystemName(V.FileSystem) + ", " + std::to_string(V.Files.size()) + " file(s)"});
    }
    // After the volumes: drawn at least a few pixels wide, a small one is
    // not hidden by its neighbour.
    for (const LeftOutPlace &P : LeftOut_)
      if (P.Parent < 0) AddLeftOut(Index, P.Offset, P, "volume at " + Hex(P.Offset));
    for (const fv::VolumeCandidate &C : In.OtherFileSystems) {
      uint64_t Length = 0;
      if (C.Offset + sizeof(EFI_FIRMWARE_VOLUME_HEADER) <= Bytes.size())
        std::memcpy(&Length, &Bytes[C.Offset + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength)], sizeof Length);
      Length = std::min<uint64_t>(Length, Bytes.size() - C.Offset);
      Out_.Strips[Index].Regions.push_back({Kind::OtherVolume, C.Offset, Length, "not FFS",
                                            "volume at " + Hex(C.Offset) + ", " + map::SizeLabel(Length) +
                                                ", not offered: " + Printable(C.Reason)});
    }
    for (const fv::VolumeCandidate &C : In.Refused)
      Out_.Strips[Index].Regions.push_back({Kind::Refused, C.Offset, sizeof(EFI_FIRMWARE_VOLUME_HEADER),
                                            "refused " + Hex(C.Offset),
                                            "volume signature at " + Hex(C.Offset) + " refused: " + Printable(C.Reason)});
    for (size_t VI : In.Volumes) AddContents(VI);
  }

  // Where an offset of a volume's extended image lies, in words: "volume 0 +
  // 0x90", or "+ 0x10 of the stream decoded from volume 0 + 0x90".
  std::string WhereIn(size_t VI, size_t Offset) const {
    const Volume &V = Set_.Volumes()[VI];
    const size_t K = StreamOf(V, Offset);
    if (K == V.Decoded.size()) return "volume " + std::to_string(VI) + " + " + Hex(Offset);
    return "+ " + Hex(Offset - V.Decoded[K].At) + " of the stream decoded from " + WhereIn(VI, V.Decoded[K].Section);
  }

  // A strip for each stream of volume VI that holds one of the sections in
  // Holders (or holds a stream that does), below the compressed section it
  // was decoded from: the stream's sections, to its own scale.
  void AddStreams(size_t VI, const std::vector<const SectionNode *> &Holders) {
    const Volume &V = Set_.Volumes()[VI];
    std::set<size_t> Wanted;
    for (const SectionNode *S : Holders)
      for (size_t K = StreamOf(V, S->Offset); K < V.Decoded.size(); K = StreamOf(V, V.Decoded[K].Section))
        if (!Wanted.insert(K).second) break;
    // In index order: a stream is decoded before the streams decoded from it.
    for (size_t K : Wanted) {
      const fv::DecodedStream &D = V.Decoded[K];
      const SectionNode *Compressed = nullptr;
      for (const FileNode &F : V.Files)
        if (!Compressed) Compressed = DecodedAt(F.Sections, D.At);
      if (!Compressed) continue;
      std::optional<Place> From = Locate(VI, Compressed->Offset, Compressed->Size);
      const std::string Where = WhereIn(VI, Compressed->Offset);
      const std::string Type = fv::SectionTypeName(Compressed->Type);
      map::Strip S;
      S.Size = D.Bytes.Size;
      S.Heading = "stream decoded from the " + Type + " section at " + Where + ": " + map::SizeLabel(D.Bytes.Size) +
                  (Compressed->Decoder ? std::string(", ") + Compressed->Decoder : "");
      if (From) {
        S.Parent = From->Strip;
        S.FromOffset = From->Offset;
        S.FromSize = From->Size;
        Out_.Strips[From->Strip].Regions.push_back(
            {Kind::NestedSection, From->Offset, From->Size, "",
             Type + " section at " + Where + ", " + map::SizeLabel(Compressed->Size) + ", decoded into " +
                 map::SizeLabel(D.Bytes.Size) + " drawn below"});
      }
      const int Index = NewStrip(std::move(S));
      Streams_[{VI, K}] = Index;
      std::vector<Region> &Regions = Out_.Strips[Index].Regions;
      Regions.push_back({Kind::Stream, 0, D.Bytes.Size, "decoded stream",
                         "the stream decoded from the " + Type + " section at " + Where + ", " +
                             map::SizeLabel(D.Bytes.Size)});
      for (const SectionNode &C : Compressed->Children)
        if (C.Offset >= D.At)
          Regions.push_back({Kind::Section, C.Offset - D.At, C.Size, fv::SectionTypeName(C.Type),
                             std::string(fv::SectionTypeName(C.Type)) + " section at " + WhereIn(VI, C.Offset) +
                                 ", " + map::SizeLabel(C.Size)});
    }
  }

  // A left-out volume at At of a strip, labelled with why, and the place
  // it was refused for.
  void AddLeftOut(int StripIndex, uint64_t At, const LeftOutPlace &P, const std::string &Where) {
    std::vector<Region> &Regions = Out_.Strips[StripIndex].Regions;
    Regions.push_back({Kind::LeftOut, At, P.Length, "left out: " + P.Why,
                       Where + ", " + map::SizeLabel(P.Length) + ", left out, as the DXE core refuses it: " + P.Why});
    Regions.push_back({Kind::Fault, At + P.FaultOffset, P.FaultInFile ? sizeof(EFI_FFS_FILE_HEADER) : 1, "",
                       "what the volume is left out for, at its " + Hex(P.FaultOffset) + ": " + P.Why});
  }

  // A volume's header, files and free space on its strip, then each volume
  // nested in it on a strip of its own, depth first.
  void AddContents(size_t VI) {
    const Volume &V = Set_.Volumes()[VI];
    // Named copies, not a structured binding: a lambda below captures them.
    const auto Base = Base_[VI];
    const auto StripIndex = Base.first;
    const auto At = Base.second;
    std::vector<Region> Rows;
    uint16_t HeaderLength = 0;
    if (V.Bytes.Size >= sizeof(EFI_FIRMWARE_VOLUME_HEADER))
      std::memcpy(&HeaderLength, V.Bytes.Data + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), sizeof HeaderLength);
    if (HeaderLength)
      Rows.push_back({Kind::Header, At, HeaderLength, "header",
                      "volume " + std::to_string(VI) + " header and block map, " + map::SizeLabel(HeaderLength)});
    uint64_t End = HeaderLength;
    std::vector<const SectionNode *> Nested;
    // The set lists live files only: a gap before a file is pad files or
    // files that are not live (deleted, unfinished). Only the first header
    // of a gap is looked at, to tell a pad file.
    auto Gap = [&](uint64_t From, uint64_t To) {
      From = (From + 7) & ~uint64_t{7};
      if (From + sizeof(EFI_FFS_FILE_HEADER) > To || To > V.Bytes.Size) return;
      EFI_FFS_FILE_HEADER H;
      std::memcpy(&H, V.Bytes.Data + From, sizeof H);
      bool Pad = H.Type == EFI_FV_FILETYPE_FFS_PAD;
      Rows.push_back({Pad ? Kind::PadFile : Kind::Skipped, At + From, To - From, Pad ? "pad" : "",
                      std::string(Pad ? "pad file" : "space no live file holds (a deleted or unfinished file)") +
                          " at volume " + std::to_string(VI) + " + " + Hex(From) + ", up to the next file: " +
                          map::SizeLabel(To - From)});
    };
    std::vector<const LeftOutPlace *> Held;  // left-out volumes this one's files hold
    for (const LeftOutPlace &P : LeftOut_)
      if (P.Parent == static_cast<int>(VI)) Held.push_back(&P);
    for (const FileNode &F : V.Files) {
      Gap(End, F.Offset);
      Kind What = Kind::File;
      std::string Name = Printable(fv::UserInterfaceName(F.Sections));
      std::string Guid = base::FormatGuid(F.Name);
      std::vector<const SectionNode *> Here;
      NestedSections(F.Sections, Here);
      for (const LeftOutPlace *P : Held)
        if (P->File == &F) Here.push_back(P->Section);
      if (base::SameGuid(F.Name, host::kBoardDataFileGuid))
        What = Kind::BoardData;
      else if (base::SameGuid(F.Name, host::kAcpiTableStorageFileGuid))
        What = Kind::AcpiStorage;
      else if (!Here.empty())
        What = Kind::VolumeImage;
      std::string Where = "volume " + std::to_string(VI) + " + " + Hex(F.Offset);
      std::string Title = std::string(map::KindName(What)) + " " + Guid + " (" + fv::FileTypeName(F.Type) + ")" +
                          (Name.empty() ? "" : ", \"" + Name + "\"") + ", at " + Where + ", " + map::SizeLabel(F.Size);
      std::string Label = What == Kind::BoardData     ? "board data, " + Where
                          : What == Kind::AcpiStorage ? "ACPI tables, " + Where
                          : !Name.empty()             ? Name
                                                      : Guid.substr(0, 8);
      Rows.push_back({What, At + F.Offset, F.Size, Label, Title});
      End = std::max<uint64_t>(End, F.Offset + F.Size);
      Nested.insert(Nested.end(), Here.begin(), Here.end());
    }
    End = (End + 7) & ~uint64_t{7};
    if (End < V.Length) {
      // Free space starts with an erased header; anything else after the
      // last live file is a file that is not live, and free space after it.
      const uint8_t Erased = (V.Attributes & EFI_FVB2_ERASE_POLARITY) ? 0xFF : 0x00;
      bool Free = true;
      for (uint64_t I = End; I < End + sizeof(EFI_FFS_FILE_HEADER) && I < V.Bytes.Size && Free; ++I)
        Free = V.Bytes.Data[I] == Erased;
      std::string Where = " in volume " + std::to_string(VI) + " from " + Hex(End) + ", " + map::SizeLabel(V.Length - End);
      Rows.push_back({Free ? Kind::Free : Kind::Skipped, At + End, V.Length - End, Free ? "free space" : "",
                      (Free ? "free space" : "a file that is not live (deleted or unfinished), then free space") +
                          Where});
    }
    std::vector<Region> &Regions = Out_.Strips[StripIndex].Regions;
    Regions.insert(Regions.end(), Rows.begin(), Rows.end());
    AddStreams(VI, Nested);
    for (const SectionNode *S : Nested) {
      std::optional<Place> P = Locate(VI, S->Offset, S->Size);
      if (P)
        Out_.Strips[P->Strip].Regions.push_back(
            {Kind::NestedSection, P->Offset, P->Size, "",
             std::string(fv::SectionTypeName(S->Type)) + " section at " + WhereIn(VI, S->Offset) +
                 (P->Decoded ? " (drawn at the section it is decoded from)" : "") +
                 (S->NestedVolume >= 0 ? ", holds volume " + std::to_string(S->NestedVolume)
                                       : std::string(", holds a volume left out"))});
    }

    for (const Volume &Child : Set_.Volumes()) {
      if (Child.Parent != static_cast<int>(VI)) continue;
      const SectionNode *Holder = nullptr;
      const FileNode *Owner = nullptr;
      for (const FileNode &F : V.Files)
        if (!Holder && (Holder = HolderOf(F.Sections, static_cast<int>(Child.Index)))) Owner = &F;
      map::Strip S;
      S.Size = Child.Length;
      std::optional<Place> From = Holder ? Locate(VI, Holder->Offset, Holder->Size) : std::nullopt;
      S.Heading = "volume " + std::to_string(Child.Index) + ": " + map::SizeLabel(Child.Length) + ", " +
                  FileSystemName(Child.FileSystem) + ", " + std::to_string(Child.Files.size()) + " file(s)";
      if (Holder && Owner)
        S.Heading += "; section at " + WhereIn(VI, Holder->Offset) + ", file " + base::FormatGuid(Owner->Name);
      if (From) {
        S.Parent = From->Strip;
        S.FromOffset = From->Offset;
        S.FromSize = From->Size;
      }
      int Index = NewStrip(std::move(S));
      Base_[Child.Index] = {Index, 0};
      Out_.Strips[Index].Regions.push_back({Kind::Volume, 0, Child.Length, "volume " + std::to_string(Child.Index),
                                            "volume " + std::to_string(Child.Index) + ", " +
                                                map::SizeLabel(Child.Length)});
      AddContents(Child.Index);
    }
    for (const LeftOutPlace *P : Held) {
      std::optional<Place> From = Locate(VI, P->Section->Offset, P->Section->Size);
      map::Strip S;
      S.Size = P->Length;
      const std::string Where = "in volume " + std::to_string(VI) + ", file " + base::FormatGuid(P->File->Name) +
                                ", section at " + WhereIn(VI, P->Section->Offset);
      S.Heading = "volume left out: " + map::SizeLabel(P->Length) + "; " + Where;
      if (From) {
        S.Parent = From->Strip;
        S.FromOffset = From->Offset;
        S.FromSize = From->Size;
      }
      AddLeftOut(NewStrip(std::move(S)), 0, *P, "volume " + Where);
    }
  }

  void AddPointer(const RecordField &R) {
    std::optional<Place> P = Locate(R.Volume, R.Offset, R.Size);
    if (!P) return;
    std::string Where = "volume " + std::to_string(R.Volume) + " + " + Hex(R.Offset);
    Out_.Pointers.push_back({R.Name + ": " + Where, P->Strip, P->Offset, P->Size,
                             "the record's " + R.Name + " field points at " + Where +
                                 (P->Decoded ? ", in the stream decoded from the section at " + Hex(P->Offset) : "") +
                                 (R.Size ? ", " + map::SizeLabel(R.Size) : "")});
  }
};

}  // namespace

std::vector<LeftOutPlace> LeftOutVolumes(const fv::VolumeSet &Set, size_t Input, const std::vector<uint8_t> &Bytes) {
  std::vector<LeftOutPlace> Out;
  if (Input >= Set.Inputs().size()) return Out;
  // The set tries a volume's images in file order and notes each one it
  // leaves out in that order: a nested one is the next image of its parent,
  // from where the last match was, that lies where it does.
  struct Image {
    const FileNode *File;
    const SectionNode *Section;
  };
  std::map<int, std::pair<std::vector<Image>, size_t>> Images;  // per parent: its images, the next to try
  for (const fv::LeftOutVolume &L : Set.Inputs()[Input].LeftOut) {
    LeftOutPlace P;
    P.Parent = L.Parent;
    P.Why = Printable(fv::DamageText(L.Why));
    P.FaultOffset = L.Why.Offset;
    P.FaultInFile = L.Why.InFile;
    if (L.Parent < 0) {
      if (L.At.Decoded || L.At.Flash >= Bytes.size()) continue;
      P.Offset = L.At.Flash;
      P.Length = VolumeLength(Bytes.data() + L.At.Flash, Bytes.size() - L.At.Flash);
    } else {
      if (static_cast<size_t>(L.Parent) >= Set.Volumes().size()) continue;
      const Volume &V = Set.Volumes()[L.Parent];
      auto [It, New] = Images.try_emplace(L.Parent);
      auto &[List, Next] = It->second;
      if (New)
        for (const FileNode &F : V.Files) {
          if (F.Type != EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) continue;
          std::vector<const SectionNode *> Held;
          UnopenedImages(F.Sections, Held);
          for (const SectionNode *S : Held) List.push_back({&F, S});
        }
      for (; Next < List.size() && !P.Section; ++Next) {
        const fv::FlashLocation At = V.Locate(List[Next].Section->DataOffset());
        if (At.Flash != L.At.Flash || At.Decoded != L.At.Decoded) continue;
        P.File = List[Next].File;
        P.Section = List[Next].Section;
        P.Length = VolumeLength(V.At(P.Section->DataOffset(), P.Section->DataSize()), P.Section->DataSize());
      }
      if (!P.Section) continue;
    }
    Out.push_back(std::move(P));
  }
  return Out;
}

map::Facts MapFactsOf(const fv::VolumeSet &Set, const std::vector<MapInput> &Inputs,
                      const std::vector<RecordField> &Fields) {
  return Builder(Set, Inputs).Build(Fields);
}

}  // namespace orv::tools
