#include "VolumeLib/VolumeWriter.h"

#include <cstddef>
#include <algorithm>
#include <cstring>

#include "Base/Guid.h"
#include "Pi/PiFirmwareVolume.h"
#include "VolumeLib/Format.h"
#include "VolumeLib/Lzma.h"

namespace orv::fv {
namespace {

constexpr uint32_t kMaxSmallSize = EFI_SECTION_SIZE_EXTENDED;

// Copies the value's bytes as they lie in memory, so T must be trivially copyable with the exact
// layout wanted in the volume, and integers come out in the host's byte order.
template <typename T>
void Append(Bytes &Out, const T &Value) {
  const uint8_t *P = reinterpret_cast<const uint8_t *>(&Value);
  Out.insert(Out.end(), P, P + sizeof Value);
}

void AppendGuid(Bytes &Out, const EFI_GUID &Guid) { Append(Out, Guid); }

// Alignment counts from the start of Out, not from where Out ends up later, and must not be zero.
void PadTo(Bytes &Out, size_t Alignment, uint8_t Fill) {
  while (Out.size() % Alignment) Out.push_back(Fill);
}

base::Result<Bytes> EncodeSection(const Section &S) {
  Bytes Out;
  uint64_t Total = S.Body.size() + sizeof(EFI_COMMON_SECTION_HEADER);
  if (Total < kMaxSmallSize) {
    EFI_COMMON_SECTION_HEADER H;
    SetSize24(H.Size, static_cast<uint32_t>(Total));
    H.Type = S.Type;
    Append(Out, H);
  } else {
    Total = S.Body.size() + sizeof(EFI_COMMON_SECTION_HEADER2);
    if (Total > UINT32_MAX) return base::Err("section larger than 4 GiB");
    EFI_COMMON_SECTION_HEADER2 H;
    SetSize24(H.Size, EFI_SECTION_SIZE_EXTENDED);
    H.Type = S.Type;
    H.ExtendedSize = static_cast<UINT32>(Total);
    Append(Out, H);
  }
  Out.insert(Out.end(), S.Body.begin(), S.Body.end());
  return Out;
}

// The FFS data-alignment attribute: bits 3-5 give 1, 16, 128, 512, 1K, 4K,
// 32K or 64K. An alignment between two of them takes the larger.
constexpr uint32_t kFileAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

base::Result<uint8_t> AlignmentAttribute(uint32_t Alignment) {
  for (uint8_t I = 0; I < 8; ++I)
    if (kFileAlignments[I] >= Alignment) return static_cast<uint8_t>(I << 3);
  return base::Err("file data alignment past 64 KiB");
}

// The boundary the file's data starts at, and the attribute bits saying so
// (0 for the 8 bytes every file has).
struct Placement {
  uint32_t Alignment = 8;
  uint8_t Attribute = 0;
};

base::Result<Placement> PlacementOf(const File &F) {
  if (F.DataAlignment <= 8) return Placement{};
  base::Result<uint8_t> Attribute = AlignmentAttribute(F.DataAlignment);
  if (!Attribute) return Attribute.AsFailure();
  return Placement{kFileAlignments[*Attribute >> 3], *Attribute};
}

// What follows the file's header.
base::Result<Bytes> FileBody(const File &F) {
  if (F.Type == EFI_FV_FILETYPE_RAW || F.Type == EFI_FV_FILETYPE_FFS_PAD) return F.Data;
  return EncodeSections(F.Sections);
}

Bytes EncodeFile(const File &F, const Bytes &Body, uint8_t AlignmentBits, bool LargeHeader) {
  size_t HeaderSize = LargeHeader ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  uint64_t Total = HeaderSize + Body.size();

  // The small header is a prefix of the large one, so one zeroed structure serves both and only
  // HeaderSize bytes of it are copied out. With a large header the 24-bit Size stays zero.
  EFI_FFS_FILE_HEADER2 H;
  std::memset(&H, 0, sizeof H);
  H.Name = F.Name;
  H.Type = F.Type;
  H.Attributes = FFS_ATTRIB_CHECKSUM | (LargeHeader ? FFS_ATTRIB_LARGE_FILE : 0) | AlignmentBits;
  if (LargeHeader) H.ExtendedSize = Total;
  else SetSize24(H.Size, static_cast<uint32_t>(Total));
  // Erase polarity 1: state bits are written by clearing them.
  H.State = static_cast<uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));

  Bytes Out(reinterpret_cast<uint8_t *>(&H), reinterpret_cast<uint8_t *>(&H) + HeaderSize);
  Out.insert(Out.end(), Body.begin(), Body.end());
  // Sealing comes after the body is appended, since it works on the whole file, header and
  // contents.
  SealFile(Out.data(), Out.size());
  return Out;
}

}  // namespace

Section RawSection(const Bytes &Data) { return {EFI_SECTION_RAW, Data}; }

Section FreeformSection(const EFI_GUID &SubType, const Bytes &Data) {
  Bytes Body;
  AppendGuid(Body, SubType);
  Body.insert(Body.end(), Data.begin(), Data.end());
  return {EFI_SECTION_FREEFORM_SUBTYPE_GUID, Body};
}

Section Pe32Section(const Bytes &Image) { return {EFI_SECTION_PE32, Image}; }

Section DxeDepexTrueSection() { return {EFI_SECTION_DXE_DEPEX, {EFI_DEP_TRUE, EFI_DEP_END}}; }

Section PeiDepexTrueSection() { return {EFI_SECTION_PEI_DEPEX, {EFI_DEP_TRUE, EFI_DEP_END}}; }

// Each byte of Name becomes a 16-bit character with a zero high byte, followed by a 16-bit
// terminator: "Ab" gives 41 00 62 00 00 00, and an empty name gives just the terminator.
Section UserInterfaceSection(const std::string &Name) {
  Bytes Body;
  for (char C : Name) {
    Body.push_back(static_cast<uint8_t>(C));
    Body.push_back(0);
  }
  Body.push_back(0);
  Body.push_back(0);
  return {EFI_SECTION_USER_INTERFACE, Body};
}

Section VolumeImageSection(const Bytes &Volume) { return {EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Volume}; }

base::Result<Section> NotCompressedSection(const std::vector<Section> &Inner) {
  base::Result<Bytes> Stream = EncodeSections(Inner);
  if (!Stream) return Stream.AsFailure();
  Bytes Body;
  Append(Body, static_cast<uint32_t>(Stream->size()));
  Body.push_back(EFI_NOT_COMPRESSED);
  Body.insert(Body.end(), Stream->begin(), Stream->end());
  return Section{EFI_SECTION_COMPRESSION, Body};
}

base::Result<Section> LzmaSection(const std::vector<Section> &Inner, uint32_t Preset) {
  base::Result<Bytes> Stream = EncodeSections(Inner);
  if (!Stream) return Stream.AsFailure();
  base::Result<Bytes> Packed = fv::LzmaEncode(*Stream, true, Preset);
  if (!Packed) return Packed.AsFailure();
  const EFI_GUID Lzma = LZMA_CUSTOM_DECOMPRESS_GUID;
  Bytes Body;
  AppendGuid(Body, Lzma);
  Append(Body, static_cast<uint16_t>(sizeof(EFI_GUID_DEFINED_SECTION)));
  Append(Body, static_cast<uint16_t>(EFI_GUIDED_SECTION_PROCESSING_REQUIRED));
  Body.insert(Body.end(), Packed->begin(), Packed->end());
  return Section{EFI_SECTION_GUID_DEFINED, Body};
}

base::Result<File> VolumeImageFile(const EFI_GUID &Name, const Bytes &Volume) {
  uint32_t Alignment = 8;
  if (Volume.size() >= sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    UINT32 Attributes;
    std::memcpy(&Attributes, Volume.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes), sizeof Attributes);
    unsigned Log2 = (Attributes & EFI_FVB2_ALIGNMENT) >> kVolumeAlignmentShift;
    if (Log2 > 16) return base::Err("nested volume alignment past 64 KiB");
    Alignment = std::max<uint32_t>(Alignment, 1u << Log2);
  }
  // The pad section's header and contents, then the volume-image section's
  // 4-byte header, end at the boundary.
  File F{Name, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
         {RawSection(Bytes(Alignment - 8, 0)), VolumeImageSection(Volume)}, {}};
  F.DataAlignment = Alignment;
  return F;
}

base::Result<Bytes> EncodeSections(const std::vector<Section> &Sections) {
  Bytes Out;
  for (const Section &S : Sections) {
    PadTo(Out, 4, 0);
    base::Result<Bytes> One = EncodeSection(S);
    if (!One) return One.AsFailure();
    Out.insert(Out.end(), One->begin(), One->end());
  }
  return Out;
}

base::Result<Bytes> BuildVolume(const std::vector<File> &Files, const VolumeLayout &Layout) {
  if (Layout.BlockSize == 0 || Layout.BlockSize % 8) return base::Err("block size must be a multiple of 8");
  std::vector<Bytes> Encoded;
  std::vector<Placement> Placements;
  bool Large = Layout.LargeFileHeaders;
  for (const File &F : Files) {
    const std::string Where = "file " + base::FormatGuid(F.Name);
    base::Result<Placement> Place = PlacementOf(F);
    if (!Place) return std::move(Place).Context(Where).AsFailure();
    base::Result<Bytes> Body = FileBody(F);
    if (!Body) return std::move(Body).Context(Where).AsFailure();
    // Past 16 MiB only the large-file header can hold the size, and only
    // the version-3 file system allows it.
    bool LargeHeader = Layout.LargeFileHeaders || sizeof(EFI_FFS_FILE_HEADER) + Body->size() > kMaxSmallSize;
    Large = Large || LargeHeader;
    Encoded.push_back(EncodeFile(F, *Body, Place->Attribute, LargeHeader));
    Placements.push_back(*Place);
  }

  constexpr size_t kHeaderLength = kMinVolumeHeaderLength;
  Bytes Out(kHeaderLength, 0);
  uint32_t VolumeAlignment = 8;
  for (size_t I = 0; I < Encoded.size(); ++I) {
    PadTo(Out, 8, 0xFF);
    uint32_t Alignment = Placements[I].Alignment;
    if (Alignment > 8) {
      // A pad file moves the data to the boundary; it needs room for its
      // own header.
      size_t HeaderSize = FileHeaderSize(Encoded[I][kFileAttributesAt]);
      size_t Gap = (Alignment - (Out.size() + HeaderSize) % Alignment) % Alignment;
      if (Gap != 0 && Gap < sizeof(EFI_FFS_FILE_HEADER)) Gap += Alignment;
      if (Gap != 0) {
        File Pad{{}, EFI_FV_FILETYPE_FFS_PAD, {}, Bytes(Gap - sizeof(EFI_FFS_FILE_HEADER), 0xFF)};
        std::memset(&Pad.Name, 0xEE, sizeof Pad.Name);
        Bytes PadBytes = EncodeFile(Pad, Pad.Data, 0, false);
        Out.insert(Out.end(), PadBytes.begin(), PadBytes.end());
      }
      VolumeAlignment = std::max(VolumeAlignment, Alignment);
    }
    Out.insert(Out.end(), Encoded[I].begin(), Encoded[I].end());
  }
  PadTo(Out, Layout.BlockSize, 0xFF);
  if (Out.size() / Layout.BlockSize > UINT32_MAX) return base::Err("volume too large");

  EFI_FIRMWARE_VOLUME_HEADER H;
  std::memset(&H, 0, sizeof H);
  H.FileSystemGuid = Large ? kFileSystem3Guid : kFileSystem2Guid;
  H.FvLength = Out.size();
  H.Signature = EFI_FVH_SIGNATURE;
  // Every capability and status bit set (readable, memory-mapped, erase
  // polarity 1); the volume aligned as its most aligned file.
  unsigned Log2 = 0;
  while ((1u << Log2) < VolumeAlignment) ++Log2;
  H.Attributes = kAllCapabilities | (Log2 << kVolumeAlignmentShift);
  H.HeaderLength = static_cast<uint16_t>(kHeaderLength);
  H.Revision = EFI_FVH_REVISION;
  H.BlockMap[0].NumBlocks = static_cast<uint32_t>(Out.size() / Layout.BlockSize);
  H.BlockMap[0].Length = Layout.BlockSize;
  std::memcpy(Out.data(), &H, sizeof H);  // the {0, 0} terminator is already zero
  SealVolumeHeader(Out.data());
  return Out;
}

}  // namespace orv::fv
