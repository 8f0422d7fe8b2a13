/*
 * Looks through parsed firmware volumes for the board data, the raw ACPI sections and the DXE
 * core's machine type, and offers wider searches for when a file is not where it was expected.
 * SurveyVolumes makes one pass in volume order, going from file name to section to bytes, and
 * fills a VolumeSurvey. FileHolds and LookAlikeFiles search by content as well as by name. The
 * SectionBytes handed out hold pointers got from Volume::At, not copies, so they are good only as
 * long as the volumes' bytes are.
 */
#include "Tools/Analysis/VolumeSurvey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Host/PeHeaders.h"
#include "VolumeLib/SectionSearch.h"

namespace orv::tools {
namespace {

using fv::FileNode;
using fv::SectionNode;
using fv::Volume;

// The bytes of every section that holds no other, in stream order.
void LeafBytes(const Volume &V, const std::vector<SectionNode> &Sections,
               std::vector<std::pair<const uint8_t *, size_t>> &Out) {
  for (const SectionNode &S : Sections) {
    if (S.Broken) continue;  // its bounds are not to be trusted
    // A section with children is represented by them alone, so its bytes are not searched a second
    // time in their enclosing form.
    if (!S.Children.empty()) {
      LeafBytes(V, S.Children, Out);
    } else if (const uint8_t *P = V.At(S.DataOffset(), S.DataSize())) {
      Out.emplace_back(P, S.DataSize());
    }
  }
}

// Every file of a flash image is searched when the board data is missing
// (tens of MiB decoded): memmem, not a compare at each byte.
bool Holds(const uint8_t *P, size_t Size, const std::string &Signature, bool AtStart) {
  const size_t N = Signature.size();
  // Must come before both searches: memcmp reads N bytes whatever Size is.
  if (N > Size) return false;
  if (AtStart) return std::memcmp(P, Signature.data(), N) == 0;
  return memmem(P, Size, Signature.data(), N) != nullptr;
}

}  // namespace

// Each leaf section is searched as a piece of its own, so a signature split across two sections is
// not found, and AtStart means the start of any piece, not of the file. A file without sections is
// one piece, its body after the header.
bool FileHolds(const Volume &V, const FileNode &F, const std::string &Signature, bool AtStart) {
  std::vector<std::pair<const uint8_t *, size_t>> Pieces;
  if (F.Sectioned) {
    LeafBytes(V, F.Sections, Pieces);
  } else if (const uint8_t *P = V.At(F.Offset + F.HeaderSize, F.Size - F.HeaderSize)) {
    Pieces.emplace_back(P, F.Size - F.HeaderSize);
  }
  for (const auto &[P, Size] : Pieces)
    if (Holds(P, Size, Signature, AtStart)) return true;
  return false;
}

namespace {

// Hex digits in which two names differ.
size_t DigitsApart(const EFI_GUID &A, const EFI_GUID &B) {
  const std::string X = base::FormatGuid(A), Y = base::FormatGuid(B);
  size_t Apart = 0;
  // Both names come from the same formatter, so digits and dashes line up and only digits can
  // differ.
  for (size_t I = 0; I < X.size() && I < Y.size(); ++I) Apart += X[I] != Y[I];
  return Apart;
}

// What a PE32 section's image says it was built for.
std::optional<uint16_t> PeMachine(const uint8_t *P, size_t Size) {
  const base::Result<host::PeFileHeader> Header = host::ReadPeFileHeader(P, Size);
  if (!Header) return std::nullopt;
  return Header->File.Machine;
}

}  // namespace

// The first match in file order wins. The pointer refers into V.Files and does not outlive it.
const FileNode *FileNamed(const Volume &V, const EFI_GUID &Name) {
  for (const FileNode &F : V.Files)
    if (base::SameGuid(F.Name, Name)) return &F;
  return nullptr;
}

namespace {

std::optional<SectionBytes> BytesOf(const Volume &V, const SectionNode &S, size_t Instance) {
  const uint8_t *P = V.At(S.DataOffset(), S.DataSize());
  if (!P) return std::nullopt;
  return SectionBytes{V.Index, S.DataOffset(), S.DataSize(), Instance, P};
}

// Every section of Type ReadSection finds in F, in instance order: one walk,
// however many sections the file holds.
std::vector<SectionBytes> SectionsOf(const Volume &V, const FileNode &F, EFI_SECTION_TYPE Type) {
  std::vector<SectionBytes> Out;
  for (const fv::FoundSection &S : fv::FindSections(F, Type)) {
    // Out.size() serves as the instance number, which holds only while no section is skipped;
    // hence the loop stops at the first unreadable one instead of passing over it.
    std::optional<SectionBytes> B = BytesOf(V, *S.Section, Out.size());
    if (!B) break;
    Out.push_back(*B);
  }
  return Out;
}

}  // namespace

std::optional<SectionBytes> SectionOf(const Volume &V, const FileNode &F, EFI_SECTION_TYPE Type, size_t Instance) {
  const SectionNode *S = nullptr;
  if (fv::FindSection(F, Type, Instance, S) != EFI_SUCCESS) return std::nullopt;
  return BytesOf(V, *S, Instance);
}

VolumeSurvey SurveyVolumes(const fv::VolumeSet &Set) {
  VolumeSurvey L;
  for (const Volume &V : Set.Volumes()) {
    if (const FileNode *F = FileNamed(V, host::kBoardDataFileGuid)) {
      L.BoardFileVolumes.push_back(V.Index);
      // S is a copy, so trimming it below leaves the list alone. The first matching section of the
      // whole set becomes the board data, while BoardFileVolumes still gathers each volume that
      // has the file.
      for (SectionBytes S : SectionsOf(V, *F, EFI_SECTION_FREEFORM_SUBTYPE_GUID)) {
        if (L.BoardData) break;
        // The size test comes first so that memcmp stays inside the section.
        if (S.Size < sizeof(EFI_GUID) || std::memcmp(S.Bytes, &host::kBoardDataSectionGuid, sizeof(EFI_GUID)) != 0)
          continue;
        // The three move together so that Offset still names the byte Bytes points at. A 136-byte
        // section at 0x38 becomes 120 bytes of board data at 0x48.
        S.Offset += sizeof(EFI_GUID);
        S.Size -= sizeof(EFI_GUID);
        S.Bytes += sizeof(EFI_GUID);
        L.BoardData = S;
      }
    }
    if (!L.AcpiVolume || L.AcpiRaw.empty())
      if (const FileNode *F = FileNamed(V, host::kAcpiTableStorageFileGuid)) {
        // The driver takes the first volume whose file has a raw section.
        std::vector<SectionBytes> Raw = SectionsOf(V, *F, EFI_SECTION_RAW);
        // The first volume with the file is kept as a fallback and gives way only to one with raw
        // sections. If volume 0 has the file without any and volume 2 has it with one, volume 2 is
        // reported.
        if (!L.AcpiVolume || !Raw.empty()) {
          L.AcpiVolume = V.Index;
          L.AcpiRaw = std::move(Raw);
        }
      }
    for (const FileNode &F : V.Files) {
      // An image whose header does not parse leaves the machine empty, so a later DXE core is
      // still tried.
      if (L.DxeCoreMachine || F.Type != EFI_FV_FILETYPE_DXE_CORE) continue;
      if (std::optional<SectionBytes> Pe = SectionOf(V, F, EFI_SECTION_PE32, 0)) {
        L.DxeCoreMachine = PeMachine(Pe->Bytes, Pe->Size);
        L.DxeCoreVolume = V.Index;
      }
    }
  }
  return L;
}

std::vector<size_t> SignatureOffsets(const SectionBytes &S, const char *Signature) {
  std::vector<size_t> Out;
  // Signature must have at least 8 readable bytes, as "$PCIDATA" does; the 4-byte "DSDT" would not
  // do. Offsets count from S.Bytes, and a null Bytes gives an empty list.
  for (size_t I = 0; S.Bytes && I + 8 <= S.Size;) {
    const void *Found = memmem(S.Bytes + I, S.Size - I, Signature, 8);
    if (!Found) break;
    Out.push_back(static_cast<size_t>(static_cast<const uint8_t *>(Found) - S.Bytes));
    I = Out.back() + 1;  // overlapping matches count too
  }
  return Out;
}

std::vector<std::string> LookAlikeFiles(const fv::VolumeSet &Set, const EFI_GUID &Name, const std::string &Signature,
                                        bool AtStart) {
  // A typo changes a digit or two; four still reads as the same name.
  constexpr size_t kFewDigits = 4;
  std::vector<std::string> Out;
  for (const Volume &V : Set.Volumes())
    for (const FileNode &F : V.Files) {
      if (base::SameGuid(F.Name, Name)) continue;
      // Either sign is enough: a nearly equal name, or the signature under an unrelated name.
      const bool Close = DigitsApart(F.Name, Name) <= kFewDigits;
      const bool Holding = FileHolds(V, F, Signature, AtStart);
      if (!Close && !Holding) continue;
      std::string S = base::FormatGuid(F.Name) + " in volume " + std::to_string(V.Index);
      if (Holding) S += ", which holds " + Signature;
      // Files that read the same, such as two of one name in one volume, are listed once, so the
      // limit below counts distinct sentences.
      if (std::find(Out.begin(), Out.end(), S) == Out.end()) Out.push_back(S);
      if (Out.size() == 4) return Out;
    }
  return Out;
}

std::string MachineName(uint16_t Machine) {
  switch (Machine) {
    case 0x8664: return "x64";
    case 0x014C: return "IA32";
    case 0xAA64: return "AArch64";
    case 0x01C2: return "ARM (Thumb)";
    case 0x5064: return "RISC-V 64";
    case 0x6264: return "LoongArch64";
    default: {
      char Text[16];
      std::snprintf(Text, sizeof Text, "0x%04x", Machine);
      return std::string("machine ") + Text;
    }
  }
}

// Takes the first quoted string after the keyword and its parenthesis: DefinitionBlock
// ("board.aml", "DSDT", ...) gives board.aml. Only the first 4096 bytes and the first occurrence
// of the keyword are looked at. An empty result covers no match, an empty name and a name over 255
// characters.
std::string AslOutputName(const uint8_t *Bytes, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Bytes), std::min<size_t>(Size, 4096));
  size_t At = Text.find("DefinitionBlock");
  if (At == std::string::npos) return "";
  // 15 is the length of "DefinitionBlock", so the search resumes just past it.
  At = Text.find_first_not_of(" \t\r\n", At + 15);
  if (At == std::string::npos || Text[At] != '(') return "";
  At = Text.find_first_not_of(" \t\r\n", At + 1);
  if (At == std::string::npos || Text[At] != '"') return "";
  const size_t End = Text.find('"', At + 1);
  return End == std::string::npos || End - At - 1 > 255 ? "" : Text.substr(At + 1, End - At - 1);
}

bool LooksLikeAslSource(const uint8_t *Bytes, size_t Size) {
  static const char kKeyword[] = "DefinitionBlock";
  const size_t N = sizeof kKeyword - 1;
  // Text, not AML: no AML table starts with a printable run this long.
  size_t Scan = std::min<size_t>(Size, 4096);
  // A compiled table fails here early: its 32-bit length at byte 4 has a zero top byte unless the
  // table reaches 16 MiB.
  for (size_t I = 0; I < Scan; ++I)
    if (Bytes[I] == 0) return false;
  // The keyword must lie wholly within the scanned bytes; input shorter than it never enters the
  // loop.
  for (size_t I = 0; I + N <= Scan; ++I)
    if (std::memcmp(Bytes + I, kKeyword, N) == 0) return true;
  return false;
}

}  // namespace orv::tools
