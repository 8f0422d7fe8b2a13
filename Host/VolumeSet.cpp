/*
 * Turns volume files and flash images into a set of parsed firmware volumes with their files,
 * sections and nested volumes. Both kinds of input go through AddVolume, which checks the header,
 * lets a VolumeParser walk the files and their section streams, and keeps the volume only when
 * that succeeds. Volumes are views, so Storage_ holds the input bytes and decoded streams they
 * point into. The node count and the decoding budget are shared by the whole set. Once the inputs
 * are in, Finish opens the volumes found inside sections and appends them to the same list.
 */
#include "Host/VolumeSet.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <map>

#include "Host/ByteText.h"
#include "Host/Guid.h"
#include "Host/KnownGuids.h"
#include "Host/Lzma.h"
#include "Host/Result.h"
#include "Pi/PiFirmwareVolume.h"
#include "VolumeLib/SectionDecoders.h"

namespace orv::host {
namespace {

// Bounds that keep hostile input from exhausting the host.
constexpr size_t kMaxNodes = 500000;
constexpr size_t kMaxVolumes = 256;
// A top-level volume has depth 0 and depth 8 is still accepted; Finish refuses the ninth level.
constexpr size_t kMaxVolumeDepth = 8;
// Bounds the recursion of ParseStream: a file's own stream is depth 0, and each encapsulation
// opened adds one.
constexpr size_t kMaxSectionDepth = 8;

// Little-endian 24-bit size of file and section headers: bytes 34 12 00 give 0x1234.
uint32_t Size24(const uint8_t *P) { return P[0] | P[1] << 8 | P[2] << 16; }

// Sum modulo 256. A block that includes its own checksum byte adds up to 0.
uint8_t Sum8(const uint8_t *P, size_t N) {
  uint8_t S = 0;
  for (size_t I = 0; I < N; ++I) S = static_cast<uint8_t>(S + P[I]);
  return S;
}

// Rounds up to a multiple of A, which must not be 0: 0x15 with A = 4 gives 0x18, and 0x18 stays as
// it is.
size_t AlignUp(size_t V, size_t A) { return (V + A - 1) / A * A; }

// Only FFS2 and FFS3 volumes hold files; others (variable stores) are sound
// but not offered, for this reason.
bool HoldsFiles(const EFI_GUID &FileSystem) {
  return SameGuid(FileSystem, kFileSystem2Guid) || SameGuid(FileSystem, kFileSystem3Guid);
}
// Shared by AddVolume's refusal and the flash scan's record of volumes passed over, so both give
// the same reason.
std::string NotFfsReason(const EFI_GUID &FileSystem) {
  return "file system " + FormatGuid(FileSystem) + " is not FFS2 or FFS3";
}

}  // namespace

// Fills one Volume from its bytes. It works on a Volume that is not yet in the set, but charges
// nodes and decoded bytes to the set as it goes.
class VolumeParser {
 public:
  VolumeParser(Volume &V, VolumeSet &Set) : V_(V), Set_(Set) {}

  // Walks the files from the end of the headers to free space or the volume's end. V_.Bytes and
  // V_.Length must be set and the header already accepted by CheckVolumeHeader, since HeaderLength
  // is used here without another check. The first broken live file ends the walk with an error.
  Result<void> Parse() {
    // A nested volume is a view at a 4-byte boundary: the header is copied
    // out, not read in place.
    EFI_FIRMWARE_VOLUME_HEADER H;
    std::memcpy(&H, P(0), sizeof H);
    V_.FileSystem = H.FileSystemGuid;
    V_.Attributes = H.Attributes;
    bool Ffs3 = SameGuid(V_.FileSystem, kFileSystem3Guid);
    // The value of an erased byte. It decides both what counts as free space and how a file's
    // state bits are read, so it must be set before the walk.
    Erase_ = (H.Attributes & EFI_FVB2_ERASE_POLARITY) ? 0xFF : 0x00;

    size_t Pos = H.HeaderLength;
    if (H.ExtHeaderOffset != 0) {
      size_t Ext = H.ExtHeaderOffset;
      if (Ext < H.HeaderLength || Ext + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > V_.Length)
        return Err("extended header at " + Hex(Ext) + " lies outside the volume");
      // The extended header is a 16-byte GUID followed by its 32-bit total size.
      uint32_t ExtSize = ReadField<uint32_t>(P(Ext + 16));
      if (ExtSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || ExtSize > V_.Length - Ext)
        return Err("extended header size " + Hex(ExtSize) + " overruns the volume");
      // With an extended header, files begin after it and not after the main header: an offset of
      // 0x60 and a size of 0x14 give 0x74, which the loop aligns to 0x78.
      Pos = Ext + ExtSize;
    }
    // Files lie at 8-byte boundaries counted from the volume's start, whatever the alignment of
    // the bytes in host memory. A tail too short for a file header ends the walk.
    for (Pos = AlignUp(Pos, 8); Pos + sizeof(EFI_FFS_FILE_HEADER) <= V_.Length; Pos = AlignUp(Pos, 8)) {
      const uint8_t *F = P(Pos);
      bool Free = true;
      for (size_t I = 0; I < sizeof(EFI_FFS_FILE_HEADER) && Free; ++I) Free = F[I] == Erase_;
      if (Free) break;  // free space up to the end
      if (Result<void> Counted = Count(); !Counted) return Counted;
      Result<ParsedFile> File = ParseFile(Pos, Ffs3);
      if (!File) return File.Failed();
      // Pads and files that are not live move the walk on too; ReadFileHeader has made sure the
      // size is at least a header, so each step goes forward.
      Pos += File->Node.Size;
      if (File->Node.Type != EFI_FV_FILETYPE_FFS_PAD && File->Live) {
        Note(File->Node);
        V_.Files.push_back(std::move(File->Node));
      }
    }
    return Success();
  }

  // Duplicate names: the first file found keeps the name.
  void Note(const FileNode &Node) {
    // The GUID's raw bytes serve as the map key, because std::array comes with an ordering.
    std::array<uint8_t, sizeof(EFI_GUID)> Key;
    std::memcpy(Key.data(), &Node.Name, Key.size());
    auto [It, Inserted] = FirstByName_.emplace(Key, Node.Offset);
    if (Inserted) return;
    // The count covers every repeat, while the list stops at kMaxNotedCandidates; AddVolume
    // reports the difference. A third file of the same name is paired with the first one, not with
    // the second.
    if (V_.DuplicateCount++ < kMaxNotedCandidates) V_.Duplicates.push_back({Node.Name, It->second, Node.Offset});
  }

 private:
  // A file as the walk found it; one that is not live (deleted, invalid or
  // unfinished) is stepped over, its size still counts.
  struct ParsedFile {
    FileNode Node;
    bool Live = false;
  };

  // Reads the header first, even for a file that is not live, because the walk needs its size to
  // reach the next file. Checksums and sections are looked at for live files only, so a deleted
  // file with stale contents does not fail the volume.
  Result<ParsedFile> ParseFile(size_t Pos, bool Ffs3) {
    EFI_FFS_FILE_HEADER H;
    std::memcpy(&H, P(Pos), sizeof H);
    const std::string Where = "file " + FormatGuid(H.Name) + " at " + Hex(Pos);
    ParsedFile File;
    if (Result<void> Read = ReadFileHeader(Pos, H, Ffs3, File.Node); !Read)
      return std::move(Read).Context(Where).Failed();
    File.Live = FileIsLive(H.State);
    if (!File.Live) return File;
    if (Result<void> Sums = CheckFileSums(Pos, H, File.Node); !Sums) return std::move(Sums).Context(Where).Failed();
    File.Node.Sectioned = FileHasSections(File.Node.Type);
    if (File.Node.Sectioned) {
      // The stream runs from the end of the file header to the end of the file, in offsets of the
      // volume.
      Result<void> Stream = ParseStream(Pos + File.Node.HeaderSize, Pos + File.Node.Size, 0, File.Node.Sections);
      if (!Stream) return std::move(Stream).Context(Where).Failed();
    }
    return File;
  }

  Result<void> ReadFileHeader(size_t Pos, const EFI_FFS_FILE_HEADER &H, bool Ffs3, FileNode &Node) {
    Node.Name = H.Name;
    Node.Type = H.Type;
    Node.Attributes = H.Attributes;
    Node.Offset = Pos;
    Node.HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
    // Kept in 64 bits so that an extended size is compared whole before it is narrowed to size_t
    // below.
    uint64_t Size = Size24(H.Size);
    // A large file has a longer header whose 64-bit ExtendedSize replaces the 24-bit field. The
    // longer header must fit before that field is read.
    if (H.Attributes & FFS_ATTRIB_LARGE_FILE) {
      if (!Ffs3) return Err("large file in a volume whose file system is not FFS3");
      if (Pos + sizeof(EFI_FFS_FILE_HEADER2) > V_.Length) return Err("header overruns the volume");
      Size = ReadField<uint64_t>(P(Pos) + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize));
      Node.HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
    }
    // Later code subtracts HeaderSize from Size to get the data length, which would wrap around
    // without this check.
    if (Size < Node.HeaderSize) return Err("size " + Hex(Size) + " is smaller than its header");
    // Compared with the bytes left and not as Pos + Size, which a huge 64-bit size could overflow.
    if (Size > V_.Length - Pos)
      return Err("size " + Hex(Size) + " overruns the volume (" + Hex(V_.Length - Pos) + " bytes left)");
    Node.Size = static_cast<size_t>(Size);
    return Success();
  }

  // State bits are set by clearing them when the erase value is 1; the
  // highest bit set tells the state.
  bool FileIsLive(uint8_t RawState) const {
    // With erase value 1, a raw state of 0xF8 becomes 0x07, whose highest bit is 2: live. 0xE0
    // becomes 0x1F with highest bit 4: not live. A state with no bit set leaves Highest at -1 and
    // is not live either.
    uint8_t State = Erase_ ? static_cast<uint8_t>(~RawState) : RawState;
    int Highest = -1;
    for (int B = 7; B >= 0 && Highest < 0; --B)
      if (State & (1u << B)) Highest = B;
    return Highest == 2 || Highest == 3;  // data valid, or marked for update
  }

  Result<void> CheckFileSums(size_t Pos, const EFI_FFS_FILE_HEADER &H, const FileNode &Node) {
    const uint8_t *F = P(Pos);
    // The header is summed in a copy, since the two bytes that its checksum leaves out, the state
    // and the file checksum, have to be zeroed first. For a large file the sum takes in the
    // extended size as well.
    std::vector<uint8_t> Header(F, F + Node.HeaderSize);
    Header[offsetof(EFI_FFS_FILE_HEADER, State)] = 0;
    Header[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1] = 0;
    if (Sum8(Header.data(), Header.size()) != 0) return Err("header checksum is wrong");
    uint8_t FileCheck = F[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1];
    if (H.Attributes & FFS_ATTRIB_CHECKSUM) {
      // Only the bytes after the header count here: data that sums to 0x30 needs a check byte of
      // 0xD0.
      if (static_cast<uint8_t>(Sum8(F + Node.HeaderSize, Node.Size - Node.HeaderSize) + FileCheck) != 0)
        return Err("data checksum is wrong");
    } else if (FileCheck != FFS_FIXED_CHECKSUM) {
      return Err("file checksum is " + Hex(FileCheck) + " where a file without checksum has 0xaa");
    }
    return Success();
  }

  // A section stream in [Begin, End) of the volume's bytes: sections 4-byte aligned
  // relative to the stream's start.
  Result<void> ParseStream(size_t Begin, size_t End, size_t Depth, std::vector<SectionNode> &Out) {
    // Checked on entry, so every way of opening an encapsulation is bounded here: stored, in place
    // or decoded.
    if (Depth > kMaxSectionDepth) return Err("encapsulations nested deeper than " + std::to_string(kMaxSectionDepth));
    size_t Pos = Begin;
    // A section of 0x15 bytes at the stream's start puts the next one at 0x18. The condition makes
    // sure that the 4-byte common header fits; fewer bytes than that at the end are taken as
    // padding.
    while (Begin + AlignUp(Pos - Begin, 4) + 4 <= End) {
      Pos = Begin + AlignUp(Pos - Begin, 4);
      if (Result<void> Counted = Count(); !Counted) return Counted;
      SectionNode S;
      if (Result<void> Section = ParseSection(Pos, End, Depth, S); !Section)
        return std::move(Section).Context("section at " + Hex(Pos));
      // Moves past the section by its size in the enclosing stream. What it decodes to lies
      // elsewhere and does not count.
      Pos += S.Size;
      Out.push_back(std::move(S));
    }
    return Success();
  }

  // The section's header, then what its type holds.
  Result<void> ParseSection(size_t Pos, size_t End, size_t Depth, SectionNode &S) {
    // Has to come first: the cases below rely on the offset, header size and total size it has
    // checked against the stream's end.
    if (Result<void> Header = ReadSectionHeader(Pos, End, S); !Header) return Header;
    switch (S.Type) {
      case EFI_SECTION_FREEFORM_SUBTYPE_GUID: return ReadFreeformGuid(S);
      case EFI_SECTION_USER_INTERFACE:
      case EFI_SECTION_VERSION: ReadText(S); return Success();
      case EFI_SECTION_COMPRESSION: return OpenCompression(S, Depth);
      case EFI_SECTION_GUID_DEFINED: return OpenGuidDefined(S, Depth);
      // Other types stay leaves. A volume image is one of them at this point; Finish opens it
      // later as a volume of its own.
      default: return Success();
    }
  }

  Result<void> ReadSectionHeader(size_t Pos, size_t End, SectionNode &S) {
    S.Offset = Pos;
    S.Type = *P(Pos + 3);
    uint64_t Size = Size24(P(Pos));
    S.HeaderSize = 4;
    // All ones in the 24-bit field means that a 32-bit size follows, which makes the header 8
    // bytes long.
    if (Size == 0xFFFFFF) {
      if (Pos + 8 > End) return Err("large-section header overruns its file");
      Size = ReadField<uint32_t>(P(Pos + 4));
      S.HeaderSize = 8;
    }
    // A zero size would keep ParseStream at the same place. The next check would catch it as well,
    // but this one names the case.
    if (Size == 0) return Err("length 0");
    if (Size < S.HeaderSize) return Err("length " + Hex(Size) + " is shorter than its header");
    if (Size > End - Pos) return Err("length " + Hex(Size) + " overruns its file (" + Hex(End - Pos) + " bytes left)");
    S.Size = static_cast<size_t>(Size);
    return Success();
  }

  Result<void> ReadFreeformGuid(SectionNode &S) {
    // Checked before the copy, which would otherwise take bytes of whatever follows the section.
    if (S.DataSize() < sizeof(EFI_GUID)) return Err("freeform section too short for its subtype GUID");
    std::memcpy(&S.Guid, P(S.DataOffset()), sizeof(EFI_GUID));
    return Success();
  }

  // UCS-2 up to its terminator, non-ASCII shown as '?'; a version section's
  // text follows its build number.
  void ReadText(SectionNode &S) {
    const size_t DataEnd = S.Offset + S.Size;
    // I + 1 < DataEnd leaves out an odd last byte, and text without a terminator ends with the
    // section. A version section shorter than its build number gives no text.
    for (size_t I = S.DataOffset() + (S.Type == EFI_SECTION_VERSION ? 2 : 0); I + 1 < DataEnd; I += 2) {
      uint16_t C = ReadField<uint16_t>(P(I));
      if (C == 0) break;
      S.Text += C < 0x80 ? static_cast<char>(C) : '?';
    }
  }

  Result<void> OpenCompression(SectionNode &S, size_t Depth) {
    const size_t Data = S.DataOffset();
    // The header is a 32-bit uncompressed length and a type byte, so the contents start at Data +
    // 5.
    if (S.DataSize() < 5) return Err("compression header truncated");
    uint32_t Length = ReadField<uint32_t>(P(Data));
    uint8_t Kind = *P(Data + 4);
    if (Kind == EFI_STANDARD_COMPRESSION)
      return OpenDecoded(S, fv::Decoder::EfiStandard, Data + 5, S.Offset + S.Size, Depth);
    // An unknown type is not an error: the section stays in the tree without children, and the
    // note tells why.
    if (Kind != EFI_NOT_COMPRESSED) {
      S.Note = "unknown compression type " + Hex(Kind) + ", not opened";
      return Success();
    }
    // The subtraction cannot wrap, since the data has at least 5 bytes by now.
    if (Length > S.DataSize() - 5) return Err("uncompressed length " + Hex(Length) + " overruns the section");
    S.Note = "not compressed";
    // Stops at the declared length, not at the section's end, so bytes after it are not parsed as
    // sections.
    return ParseStream(Data + 5, Data + 5 + Length, Depth + 1, S.Children);
  }

  Result<void> OpenGuidDefined(SectionNode &S, size_t Depth) {
    const size_t Data = S.DataOffset(), DataEnd = S.Offset + S.Size;
    // A 16-byte GUID, then the 16-bit data offset and the 16-bit attributes.
    if (S.DataSize() < 20) return Err("GUID-defined header truncated");
    std::memcpy(&S.Guid, P(Data), sizeof(EFI_GUID));
    uint16_t DataOffset = ReadField<uint16_t>(P(Data + 16));
    uint16_t Attributes = ReadField<uint16_t>(P(Data + 18));
    // The data offset counts from the section's start, so it has to clear the section header and
    // the 20 bytes here: at least 24, or 28 with a large-section header. An offset equal to the
    // size is allowed and gives an empty stream.
    if (DataOffset < S.HeaderSize + 20 || DataOffset > S.Size)
      return Err("data offset " + Hex(DataOffset) + " lies outside the section");
    const size_t Inner = S.Offset + DataOffset;
    // Tested before the attributes, so an LZMA section is decoded whether or not it is marked as
    // requiring processing.
    if (SameGuid(S.Guid, kLzmaSectionGuid)) return OpenDecoded(S, fv::Decoder::Lzma, Inner, DataEnd, Depth);
    // Contents that need processing are not readable as sections without the matching decoder.
    // Without this flag they can be parsed where they lie.
    if (Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) {
      S.Note = "definition not known, not opened";
      return Success();
    }
    S.Note = "contents in place";
    return ParseStream(Inner, DataEnd, Depth + 1, S.Children);
  }

  // The stream [Inner, End) decoded within the set's budget, kept by the set
  // and seen by the volume past its own bytes.
  Result<void> OpenDecoded(SectionNode &S, fv::Decoder D, size_t Inner, size_t End, size_t Depth) {
    bool OverLimit = false;
    // The decoder may use only what earlier streams have left of the budget. OverLimit tells a
    // stream that is too large from one that is damaged, which keeps its own error.
    Result<fv::Decoded> Decoded = fv::Decode(D, P(Inner), End - Inner, Set_.Budget_ - Set_.Decoded_, OverLimit);
    if (!Decoded) {
      if (!OverLimit) return Decoded.Failed();
      // Said as the set's budget, which the caller can raise.
      if (D != fv::Decoder::Lzma) return Err(Set_.OverBudget(std::string(fv::Describe(D).Name) + " decodes to more"));
      // The LZMA header declares a size, so the message can be exact. With 40 bytes left, a stream
      // declaring 50 is itself too large, while one declaring 30 failed because its dictionary
      // needs room too.
      uint64_t Declared = 0;
      LzmaDeclaredSize(P(Inner), End - Inner, Declared);
      const std::string Bytes = std::to_string(Declared);
      if (Declared == kLzmaSizeUnknown) return Err(Set_.OverBudget("LZMA stream of unknown size decodes to more"));
      if (Declared <= Set_.Budget_ - Set_.Decoded_)
        return Err(Set_.OverBudget("LZMA stream's " + Bytes + " decoded bytes and its dictionary need more"));
      return Err(Set_.OverBudget("LZMA stream declares " + Bytes + " bytes decoded, more"));
    }
    fv::Decoded &Out = *Decoded;
    Set_.Decoded_ += Out.Size;
    // Taken before the stream is added, so that it is the offset at which the stream will start.
    // For a volume of 0x1000 bytes the first stream starts at 0x1000.
    size_t At = V_.ImageSize();
    std::shared_ptr<const uint8_t[]> Kept(Out.Data.release());
    // The view must be made before Kept is moved into Storage_, which leaves it empty. Streams are
    // appended in rising order of At, as the search in Volume::At requires.
    V_.Decoded.push_back({At, ByteView{Kept.get(), Out.Size}});
    Set_.Storage_.push_back(std::move(Kept));
    S.Note = std::string(fv::Describe(D).Name) + ", " + Hex(Out.Size) + " bytes decoded at " + Hex(At);
    // Parsed by offset like any other stream, so sections inside it may be compressed again and
    // add further streams.
    return ParseStream(At, At + Out.Size, Depth + 1, S.Children);
  }

  // Asks for no length, so the bounds have to be checked before reading through the pointer.
  const uint8_t *P(size_t Offset) const { return V_.At(Offset, 0); }
  // Every node costs host memory: bounded for the whole set.
  Result<void> Count() {
    // Pads and files that are not live are counted too, as the walk counts a file before parsing
    // it.
    if (++Set_.Nodes_ <= kMaxNodes) return Success();
    return Err("more than " + std::to_string(kMaxNodes) + " files and sections in all");
  }

  Volume &V_;
  VolumeSet &Set_;
  // The offset of the first live file of each name, pads left out.
  std::map<std::array<uint8_t, sizeof(EFI_GUID)>, size_t> FirstByName_;
  uint8_t Erase_ = 0xFF;
};

namespace {

// Gathers volume images in stream order, a section before its children. The pointers hold only as
// long as these section vectors are not changed.
void CollectVolumeImages(std::vector<SectionNode> &Sections, std::vector<SectionNode *> &Out) {
  for (SectionNode &S : Sections) {
    if (S.Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) Out.push_back(&S);
    CollectVolumeImages(S.Children, Out);
  }
}

}  // namespace

// Decides whether a volume header starts at Data. Size may reach past the volume, as it does when
// a flash image is scanned, so bytes after FvLength are no error here. Each check bounds the reads
// of those that follow.
Result<void> CheckVolumeHeader(const uint8_t *Data, size_t Size) {
  constexpr size_t kMin = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  if (Size < kMin)
    return Err("truncated: " + std::to_string(Size) + " bytes, a volume header needs " + std::to_string(kMin));
  EFI_FIRMWARE_VOLUME_HEADER H;
  std::memcpy(&H, Data, sizeof H);
  if (H.Signature != EFI_FVH_SIGNATURE) return Err("no volume signature (_FVH)");
  if (H.Revision != EFI_FVH_REVISION) return Err("volume header revision " + std::to_string(H.Revision) + " is not 2");
  // The checksum below reads 16-bit words up to HeaderLength, so the length must be even and lie
  // within the data.
  if (H.HeaderLength < kMin || H.HeaderLength % 2 || H.HeaderLength > Size)
    return Err("volume header length " + Hex(H.HeaderLength) + " is impossible");
  uint16_t Sum = 0;
  for (size_t I = 0; I < H.HeaderLength; I += 2) Sum = static_cast<uint16_t>(Sum + ReadField<uint16_t>(Data + I));
  if (Sum != 0) return Err("volume header checksum is wrong");
  if (H.FvLength < H.HeaderLength) return Err("volume length " + Hex(H.FvLength) + " is shorter than its header");
  if (H.FvLength > Size)
    return Err("truncated: volume length " + Hex(H.FvLength) + " but only " + Hex(Size) + " bytes present");
  uint64_t Blocks = 0;
  size_t Entry = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
  for (;; Entry += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    // A map without its all-zero entry would otherwise be read on into the bytes after the header.
    if (Entry + sizeof(EFI_FV_BLOCK_MAP_ENTRY) > H.HeaderLength)
      return Err("block map has no terminating entry within the header");
    EFI_FV_BLOCK_MAP_ENTRY E = ReadField<EFI_FV_BLOCK_MAP_ENTRY>(Data + Entry);
    if (E.NumBlocks == 0 && E.Length == 0) break;
    // Widened before multiplying, as a count times a length can exceed 32 bits. For example, 16
    // blocks of 0x1000 bytes add 0x10000.
    Blocks += static_cast<uint64_t>(E.NumBlocks) * E.Length;
  }
  if (Blocks != H.FvLength)
    return Err("block map covers " + Hex(Blocks) + " bytes, the volume has " + Hex(H.FvLength));
  return Success();
}

// Keeps a view of Data without copying, so the bytes must outlive the set. Parent is the index of
// the enclosing volume, or -1 for a volume straight from an input. On failure nothing is added to
// Volumes_.
Result<void> VolumeSet::AddVolume(const std::string &Source, const uint8_t *Data, size_t Size, int Parent) {
  if (Volumes_.size() >= kMaxVolumes) return Err("more than " + std::to_string(kMaxVolumes) + " volumes");
  if (Result<void> Header = CheckVolumeHeader(Data, Size); !Header) return Header;
  EFI_FIRMWARE_VOLUME_HEADER H;
  std::memcpy(&H, Data, sizeof H);
  if (!HoldsFiles(H.FileSystemGuid)) return Err(NotFfsReason(H.FileSystemGuid));
  Volume V;
  V.Index = Volumes_.size();
  V.Source = Source;
  V.Parent = Parent;
  V.Depth = Parent < 0 ? 0 : Volumes_[Parent].Depth + 1;
  V.Length = static_cast<size_t>(H.FvLength);
  // Cut to the volume's own length, so that bytes after it cannot be taken for files.
  V.Bytes = {Data, V.Length};
  if (Result<void> Parsed = VolumeParser(V, *this).Parse(); !Parsed) return Parsed;
  for (const DuplicateFile &D : V.Duplicates)
    Notes_.push_back("volume " + std::to_string(V.Index) + ": file " + FormatGuid(D.Name) + " at " + Hex(D.Offset) +
                     " has the name of the file at " + Hex(D.FirstOffset) + "; the firmware takes the first");
  if (V.DuplicateCount > V.Duplicates.size())
    Notes_.push_back("volume " + std::to_string(V.Index) + ": " + std::to_string(V.DuplicateCount - V.Duplicates.size()) +
                     " more file(s) with a name met before");
  // Added last, so the index set above is its place in the list and callers find the new volume at
  // the back.
  Volumes_.push_back(std::move(V));
  return Success();
}

Result<void> VolumeSet::AddVolumeFile(const std::string &Name, const std::vector<uint8_t> &Data) {
  return AddVolumeFile(Name, std::make_shared<const std::vector<uint8_t>>(Data));
}

Result<void> VolumeSet::AddFlashImage(const std::string &Name, const std::vector<uint8_t> &Data) {
  return AddFlashImage(Name, std::make_shared<const std::vector<uint8_t>>(Data));
}

// Takes an input that must be exactly one volume. A refused input is still recorded in Inputs_
// with its reason.
Result<void> VolumeSet::AddVolumeFile(const std::string &Name, std::shared_ptr<const std::vector<uint8_t>> Kept) {
  const std::vector<uint8_t> &Data = *Kept;
  Storage_.push_back(Kept);
  InputFacts Facts;
  Facts.Name = Name;
  // The facts keep the why; the refusal names the input too.
  auto Refuse = [&](const std::string &Why) -> Result<void> {
    Facts.Refused.push_back({0, Why});
    Facts.RefusedCount = 1;
    Inputs_.push_back(std::move(Facts));
    return Err(Why).Context(Name);
  };
  if (Result<void> Added = AddVolume(Name, Data.data(), Data.size(), -1); !Added) return Refuse(Added.Error());
  size_t Length = Volumes_.back().Length;
  // AddVolume accepts bytes after the volume, but a volume file may have none, so the volume just
  // added is taken out again.
  if (Length != Data.size()) {
    Volumes_.pop_back();
    return Refuse(std::to_string(Data.size() - Length) +
                  " bytes after the volume's end (a flash image? use --firmware)");
  }
  Facts.Volumes.push_back(Volumes_.size() - 1);
  Inputs_.push_back(std::move(Facts));
  return Success();
}

// Scans an image for volumes and adds those that hold files. A signature with a bad header is
// noted and the scan goes on, but a volume with a sound header and broken contents fails the whole
// image.
Result<void> VolumeSet::AddFlashImage(const std::string &Name, std::shared_ptr<const std::vector<uint8_t>> Kept) {
  const std::vector<uint8_t> &Data = *Kept;
  Storage_.push_back(Kept);
  constexpr size_t kSignatureAt = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);
  InputFacts Facts;
  Facts.Name = Name;
  Facts.FlashImage = true;
  size_t Found = 0;
  // Candidates are tried every 8 bytes from the image's start; the signature lies inside the
  // header, not at its beginning.
  for (size_t Pos = 0; Pos + sizeof(EFI_FIRMWARE_VOLUME_HEADER) <= Data.size(); Pos += 8) {
    if (ReadField<uint32_t>(&Data[Pos + kSignatureAt]) != EFI_FVH_SIGNATURE) continue;
    if (Result<void> Header = CheckVolumeHeader(&Data[Pos], Data.size() - Pos); !Header) {
      // Counts each refusal but notes only the first ones; a single summary line after the scan
      // covers the rest.
      if (Facts.RefusedCount++ < kMaxNotedCandidates) {
        Notes_.push_back(Name + ": signature at " + Hex(Pos) + " ignored: " + Header.Error());
        Facts.Refused.push_back({Pos, Header.Error()});
      }
      continue;
    }
    EFI_FIRMWARE_VOLUME_HEADER H;
    std::memcpy(&H, &Data[Pos], sizeof H);
    // Counts volumes of other file systems too, so an image that holds nothing else is still
    // accepted, with no volume offered.
    ++Found;
    if (!HoldsFiles(H.FileSystemGuid)) {
      if (Facts.OtherFileSystems.size() < kMaxNotedCandidates) {
        Notes_.push_back(Name + ": volume at " + Hex(Pos) + " (" + Hex(H.FvLength) + " bytes, file system " +
                         FormatGuid(H.FileSystemGuid) + ") holds no FFS files; not offered");
        Facts.OtherFileSystems.push_back({Pos, NotFfsReason(H.FileSystemGuid)});
      }
      ++Facts.OtherFileSystemCount;
    } else {
      const std::string Source = Name + " at " + Hex(Pos);
      Result<void> Added = AddVolume(Source, &Data[Pos], Data.size() - Pos, -1).Context(Source);
      if (!Added) {
        // Recorded even when the list is full, because this refusal ends the scan.
        Facts.Refused.push_back({Pos, Added.Error()});
        ++Facts.RefusedCount;
        Inputs_.push_back(std::move(Facts));
        return Added;
      }
      Facts.Volumes.push_back(Volumes_.size() - 1);
    }
    // Steps over the whole volume, so signatures inside it are not taken for top-level ones. The 8
    // is given back by the loop: a volume of 0x1000 bytes at 0 makes Pos 0xFF8, then 0x1000.
    Pos += static_cast<size_t>(H.FvLength) - 8;
  }
  if (Facts.RefusedCount > kMaxNotedCandidates)
    Notes_.push_back(Name + ": " + std::to_string(Facts.RefusedCount - kMaxNotedCandidates) +
                     " more signature(s) ignored");
  if (Facts.OtherFileSystemCount > kMaxNotedCandidates)
    Notes_.push_back(Name + ": " + std::to_string(Facts.OtherFileSystemCount - kMaxNotedCandidates) +
                     " more volume(s) of other file systems; not offered");
  if (Found == 0) {
    std::string Why = "no firmware volume found";
    if (Facts.RefusedCount)
      Why += " (" + std::to_string(Facts.RefusedCount) + " signature(s) refused; the first, at " +
             Hex(Facts.Refused[0].Offset) + ": " + Facts.Refused[0].Reason + ")";
    Inputs_.push_back(std::move(Facts));
    return Err(Why).Context(Name);
  }
  Inputs_.push_back(std::move(Facts));
  return Success();
}

// Opens nested volumes level by level: each is appended to Volumes_, and the loop, which reads the
// size anew each time, reaches it later. Run it once, after the last input, because a second run
// would add the nested volumes again.
Result<void> VolumeSet::Finish() {
  for (size_t I = 0; I < Volumes_.size(); ++I) {
    // Pointers into the files' own storage stay valid while Volumes_ grows.
    std::vector<SectionNode *> Images;
    std::vector<std::string> Owners;
    for (FileNode &F : Volumes_[I].Files) {
      if (F.Type != EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) continue;
      CollectVolumeImages(F.Sections, Images);
      // Keeps Owners in step with Images: if this file raises the images from 2 to 5, entries 2 to
      // 4 get its name.
      Owners.resize(Images.size(), FormatGuid(F.Name));
    }
    const std::string &Where = Volumes_[I].Source;
    for (size_t K = 0; K < Images.size(); ++K) {
      SectionNode *S = Images[K];
      if (Volumes_[I].Depth + 1 > kMaxVolumeDepth)
        return Err("volumes nested deeper than " + std::to_string(kMaxVolumeDepth)).Context(Where);
      // A view: the nested volume's bytes stay where its parent has them.
      ByteView Inner{Volumes_[I].At(S->DataOffset(), S->DataSize()), S->DataSize()};
      if (Inner.Data == nullptr)  // never: a section lies within one piece of its volume
        return Err("section at " + Hex(S->Offset) + " lies outside the volume's bytes").Context(Where);
      // A volume that holds itself (directly or further down) would never end.
      for (int A = static_cast<int>(I); A >= 0; A = Volumes_[A].Parent) {
        const Volume &Anc = Volumes_[A];
        // Compares with the containing volume first and then with each of its parents. The size
        // test keeps memcmp within the inner bytes, and only a volume's own bytes are compared,
        // not its decoded streams.
        if (Inner.size() >= Anc.Length && std::memcmp(Inner.data(), Anc.Bytes.data(), Anc.Length) == 0)
          return Err("file " + Owners[K] + " holds volume " + std::to_string(A) + " again (a loop of nested volumes)")
              .Context(Where);
      }
      std::string Source = "volume " + std::to_string(I) + " file " + Owners[K] + " section at " + Hex(S->Offset);
      if (Result<void> Added = AddVolume(Source, Inner.data(), Inner.size(), static_cast<int>(I)); !Added)
        return std::move(Added).Context(Source);
      // The new volume is the last in the list, which gives the section its link to it.
      S->NestedVolume = static_cast<int>(Volumes_.size() - 1);
    }
  }
  return Success();
}

// Maps an offset to host memory, in the volume's own bytes or in a decoded stream, and gives null
// unless the range lies within one piece. With 0x1000 own bytes and a stream of 0x200 after them,
// offset 0x1100 is byte 0x100 of the stream, while 0x20 bytes at 0xFF0 cross the border and give
// null.
const uint8_t *Volume::At(size_t Offset, size_t Size) const {
  // The first stream starts where the own bytes end: an offset there is the
  // stream's.
  if (Offset < Length ? Size <= Length - Offset : Offset == Length && Size == 0 && Decoded.empty())
    return Bytes.Data + Offset;
  // The last stream that starts at or before Offset.
  auto It = std::upper_bound(Decoded.begin(), Decoded.end(), Offset,
                             [](size_t O, const DecodedStream &D) { return O < D.At; });
  if (It == Decoded.begin()) return nullptr;
  --It;
  size_t Into = Offset - It->At;
  // Written as a subtraction so that a large Size cannot overflow the test.
  if (Into > It->Bytes.Size || Size > It->Bytes.Size - Into) return nullptr;
  return It->Bytes.Data + Into;
}

// What has to end in "more", since the sentence goes on with "than the budget".
std::string VolumeSet::OverBudget(const std::string &What) const {
  return What + " than the budget for decoded data leaves (" + SizeText(Budget_) + ", " + SizeText(Decoded_) +
         " used; raise it with " + kDecodeBudgetOption + ")";
}

// A range test on the numeric type values: raw files lie below it and pads above, so neither is
// parsed for sections.
bool FileHasSections(EFI_FV_FILETYPE Type) {
  return Type >= EFI_FV_FILETYPE_FREEFORM && Type <= EFI_FV_FILETYPE_MM_CORE_STANDALONE;
}

const char *FileTypeName(EFI_FV_FILETYPE Type) {
  switch (Type) {
    case EFI_FV_FILETYPE_RAW: return "raw";
    case EFI_FV_FILETYPE_FREEFORM: return "freeform";
    case EFI_FV_FILETYPE_SECURITY_CORE: return "SEC core";
    case EFI_FV_FILETYPE_PEI_CORE: return "PEI core";
    case EFI_FV_FILETYPE_DXE_CORE: return "DXE core";
    case EFI_FV_FILETYPE_PEIM: return "PEIM";
    case EFI_FV_FILETYPE_DRIVER: return "DXE driver";
    case EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER: return "PEIM+driver";
    case EFI_FV_FILETYPE_APPLICATION: return "application";
    case EFI_FV_FILETYPE_MM: return "MM";
    case EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE: return "volume image";
    case EFI_FV_FILETYPE_COMBINED_MM_DXE: return "MM+DXE";
    case EFI_FV_FILETYPE_MM_CORE: return "MM core";
    case EFI_FV_FILETYPE_MM_STANDALONE: return "MM standalone";
    case EFI_FV_FILETYPE_MM_CORE_STANDALONE: return "MM core standalone";
    case EFI_FV_FILETYPE_FFS_PAD: return "pad";
    // Takes in every value without a case, so a caller gets a printable name for any type byte.
    default: return "other";
  }
}

const char *SectionTypeName(EFI_SECTION_TYPE Type) {
  switch (Type) {
    case EFI_SECTION_COMPRESSION: return "compression";
    case EFI_SECTION_GUID_DEFINED: return "GUID-defined";
    case EFI_SECTION_DISPOSABLE: return "disposable";
    case EFI_SECTION_PE32: return "PE32";
    case EFI_SECTION_PIC: return "PIC";
    case EFI_SECTION_TE: return "TE";
    case EFI_SECTION_DXE_DEPEX: return "DXE depex";
    case EFI_SECTION_VERSION: return "version";
    case EFI_SECTION_USER_INTERFACE: return "user interface";
    case EFI_SECTION_COMPATIBILITY16: return "compatibility16";
    case EFI_SECTION_FIRMWARE_VOLUME_IMAGE: return "volume image";
    case EFI_SECTION_FREEFORM_SUBTYPE_GUID: return "freeform subtype";
    case EFI_SECTION_RAW: return "raw";
    case EFI_SECTION_PEI_DEPEX: return "PEI depex";
    case EFI_SECTION_MM_DEPEX: return "MM depex";
    default: return "unknown";
  }
}

}  // namespace orv::host
