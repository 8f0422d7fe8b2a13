#include "Tests/VolumeLib/DxeCoreModel.h"

#include <cstring>

#include "Pi/PiFirmwareFile.h"
#include "Pi/PiFirmwareVolume.h"
#include "VolumeLib/SectionDecoders.h"

namespace orv::test {
namespace {

uint16_t U16(const uint8_t *P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
uint32_t U24(const uint8_t *P) { return P[0] | P[1] << 8 | static_cast<uint32_t>(P[2]) << 16; }
uint32_t U32(const uint8_t *P) { return U24(P) | static_cast<uint32_t>(P[3]) << 24; }
uint64_t U64(const uint8_t *P) { return U32(P) | static_cast<uint64_t>(U32(P + 4)) << 32; }

constexpr EFI_GUID kFfs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID, kFfs3 = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
constexpr unsigned kMaxDepth = 16;  // PcdFwVolDxeMaxEncapsulationDepth
constexpr EFI_STATUS kAborted = EFI_ABORTED;

bool Same(const uint8_t *P, const EFI_GUID &G) { return std::memcmp(P, &G, sizeof G) == 0; }

}  // namespace

DxeCoreModel::DxeCoreModel(const uint8_t *Data, size_t Size, size_t DecodeBudget, fv::HandlerSet Handlers)
    : Data_(Data), Budget_(DecodeBudget), Handlers_(Handlers) {
  // GetFwVolHeader, ProduceFVBProtocolOnBuffer, FwVolBlockReadBlock, VerifyFvHeaderChecksum.
  if (Size < 0x40 || U32(Data + 0x28) != EFI_FVH_SIGNATURE || !(U32(Data + 0x2C) & EFI_FVB2_READ_STATUS)) return;
  const size_t HeaderLength = U16(Data + 0x30);
  const uint64_t Length = U64(Data + 0x20);
  // A volume file holds one volume filling it (the tool's rule for such an input).
  if (HeaderLength < 0x40 || HeaderLength % 2 || HeaderLength > Size || Length < HeaderLength || Length != Size) return;
  uint64_t Covered = 0;
  for (size_t E = 0x38; E + 8 <= HeaderLength && Covered < HeaderLength; E += 8) {
    if (U32(Data + E) == 0) break;
    Covered += static_cast<uint64_t>(U32(Data + E)) * U32(Data + E + 4);
  }
  if (Covered < HeaderLength) return;
  uint16_t Sum = 0;
  for (size_t I = 0; I < HeaderLength; I += 2) Sum = static_cast<uint16_t>(Sum + U16(Data + I));
  if (Sum != 0 || !(Same(Data + 0x10, kFfs2) || Same(Data + 0x10, kFfs3))) return;
  Ffs3_ = Same(Data + 0x10, kFfs3);
  const bool Polarity = U32(Data + 0x2C) & EFI_FVB2_ERASE_POLARITY;
  // FvCheck.
  size_t Pos = HeaderLength;
  if (const size_t Ext = U16(Data + 0x34); Ext != 0) {
    if (Ext < HeaderLength || Ext + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > Length) return;
    const uint32_t ExtSize = U32(Data + Ext + 16);
    if (ExtSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || ExtSize > Length - Ext) return;
    Pos = Ext + ExtSize;
  }
  Pos = (Pos + 7) & ~size_t{7};
  while (Pos + sizeof(EFI_FFS_FILE_HEADER) <= Length) {
    const uint8_t *F = Data + Pos;
    bool Erased = true;
    for (size_t I = 0; I < sizeof(EFI_FFS_FILE_HEADER) && Erased; ++I) Erased = F[I] == (Polarity ? 0xFF : 0x00);
    if (Erased) break;
    const bool Large = F[19] & FFS_ATTRIB_LARGE_FILE;
    const size_t Header = Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
    if (Header > Length - Pos) return;
    uint8_t State = Polarity ? static_cast<uint8_t>(~F[23]) : F[23];
    uint8_t Highest = 0x80;
    while (Highest && !(Highest & State)) Highest >>= 1;
    if (Highest == EFI_FILE_HEADER_CONSTRUCTION || Highest == EFI_FILE_HEADER_INVALID) {
      Pos += Header;
      continue;
    }
    if (Highest != EFI_FILE_HEADER_VALID && Highest != EFI_FILE_DATA_VALID && Highest != EFI_FILE_MARKED_FOR_UPDATE &&
        Highest != EFI_FILE_DELETED)
      return;
    uint8_t HeaderSum = 0;
    for (size_t I = 0; I < Header; ++I) HeaderSum = static_cast<uint8_t>(HeaderSum + F[I]);
    HeaderSum = static_cast<uint8_t>(HeaderSum - F[23] - F[17]);
    if (HeaderSum != 0 || Highest == EFI_FILE_HEADER_VALID) return;
    const uint64_t FileSize = Large ? U64(F + 24) : U24(F + 20);
    if (FileSize < Header || FileSize > Length - Pos) return;
    uint8_t Check = FFS_FIXED_CHECKSUM;
    if (F[19] & FFS_ATTRIB_CHECKSUM) {
      uint8_t DataSum = 0;
      for (size_t I = Header; I < FileSize; ++I) DataSum = static_cast<uint8_t>(DataSum + F[I]);
      Check = static_cast<uint8_t>(0x100 - DataSum);
    }
    if (F[17] != Check) return;
    if (!(Large && !Ffs3_) && Highest != EFI_FILE_DELETED) {
      Entry E;
      std::memcpy(&E.Name, F, sizeof E.Name);
      E.Type = F[18];
      E.Data = Pos + Header;
      E.Size = static_cast<size_t>(FileSize) - Header;
      Entries_.push_back(E);
      if (E.Type != EFI_FV_FILETYPE_FFS_PAD) Names_.push_back(E.Name);
    }
    Pos = (Pos + static_cast<size_t>(FileSize) + 7) & ~size_t{7};
  }
  Installed_ = true;
}

ModelRead DxeCoreModel::ReadSection(const EFI_GUID &File, EFI_SECTION_TYPE Type, size_t Instance) const {
  ModelRead Out;
  const Entry *Found = nullptr;
  for (const Entry &E : Entries_)
    if (E.Type != EFI_FV_FILETYPE_FFS_PAD && std::memcmp(&E.Name, &File, sizeof File) == 0) {
      Found = &E;
      break;
    }
  if (!Installed_ || !Found || Found->Type == EFI_FV_FILETYPE_RAW) return Out;
  // IsValidSectionStream: the lengths must end where the file does.
  const uint8_t *S = Data_ + Found->Data;
  const size_t Length = Found->Size;
  Out.Status = EFI_INVALID_PARAMETER;
  size_t Total = 0;
  bool Valid = false;
  while (Total < Length) {
    if (Length - Total < 4) return Out;
    const uint8_t *H = S + Total;
    size_t Size = U24(H), Header = 4;
    if (Size == EFI_SECTION_SIZE_EXTENDED) {
      if (Length - Total < 8) return Out;
      Size = U32(H + 4), Header = 8;
    }
    if (Size < Header || Size > Length - Total) return Out;
    Total += Size;
    if (Total == Length) {
      Valid = true;
      break;
    }
    Total = (Total + 3) & ~size_t{3};
  }
  if (!Valid) return Out;
  size_t Left = Instance;
  Out.Status = Search(S, Length, 0, Type, Left, Out);
  if (Out.Status == kAborted) Out.Status = EFI_NOT_FOUND;
  if (Out.Status != EFI_SUCCESS) Out.Data.clear();
  return Out;
}

// FindChildNode over one stream, each child made as CreateChildNode makes it.
EFI_STATUS DxeCoreModel::Search(const uint8_t *Stream, size_t Length, unsigned Depth, EFI_SECTION_TYPE Type,
                                size_t &Left, ModelRead &Out) const {
  if (Depth >= kMaxDepth) return kAborted;
  EFI_STATUS Error = EFI_NOT_FOUND;
  for (size_t Offset = 0; Offset + 4 <= Length; Offset = (Offset + 3) & ~size_t{3}) {
    const uint8_t *H = Stream + Offset;
    size_t Size = U24(H), Header = 4;
    if (Size == EFI_SECTION_SIZE_EXTENDED) {
      if (Length - Offset < 8) return EFI_NOT_FOUND;
      Size = U32(H + 4), Header = 8;
    }
    if (Size < Header || Size > Length - Offset) return EFI_NOT_FOUND;
    const uint8_t *Body = H + Header;
    const size_t BodySize = Size - Header;
    // The stream an encapsulation holds, made before the child is matched.
    std::vector<uint8_t> Inner;
    const uint8_t *InnerAt = nullptr;
    size_t InnerSize = 0;
    bool HasStream = false, Unhandled = false;
    if (H[3] == EFI_SECTION_COMPRESSION) {
      if (BodySize < 5) return EFI_NOT_FOUND;
      const uint32_t Declared = U32(Body);
      const uint8_t Kind = Body[4];
      HasStream = true;
      if (Declared > 0 && Kind == EFI_NOT_COMPRESSED) {
        if (Declared > BodySize - 5) return EFI_NOT_FOUND;
        InnerAt = Body + 5, InnerSize = Declared;
      } else if (Declared > 0 && Kind == EFI_STANDARD_COMPRESSION) {
        // The declared length allocated, GetInfo, the lengths compared, then
        // the decoding.
        const uint8_t *Source = Body + 5;
        const size_t SourceSize = BodySize - 5;
        if (Declared > Budget_) return EFI_OUT_OF_RESOURCES;
        if (SourceSize < 8 || U32(Source) > SourceSize - 8) return EFI_INVALID_PARAMETER;
        if (U32(Source + 4) != Declared) return EFI_BAD_BUFFER_SIZE;
        bool OverLimit = false;
        base::Result<fv::Decoded> D = fv::Decode(fv::Decoder::EfiStandard, Source, SourceSize, Budget_, OverLimit);
        if (!D) return OverLimit ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
        Inner.assign(D->Data.get(), D->Data.get() + D->Size);
        InnerAt = Inner.data(), InnerSize = Inner.size();
      }
    } else if (H[3] == EFI_SECTION_GUID_DEFINED) {
      if (BodySize < 20) return EFI_PROTOCOL_ERROR;
      EFI_GUID Guid;
      std::memcpy(&Guid, Body, sizeof Guid);
      const size_t DataOffset = U16(Body + 16);
      const uint16_t Attributes = U16(Body + 18);
      if (DataOffset < Header + 20 || DataOffset > Size) return EFI_PROTOCOL_ERROR;
      std::optional<fv::Decoder> D = fv::DecoderForGuid(Guid);
      if (D && !(Handlers_ & fv::HandlerBit(*D))) D.reset();
      if (D && *D != fv::Decoder::Crc32) {
        const uint8_t *Source = H + DataOffset;
        const size_t SourceSize = Size - DataOffset;
        uint64_t LzmaSize = 0;
        if ((*D == fv::Decoder::Lzma || *D == fv::Decoder::LzmaX86) && SourceSize >= 13) {
          for (int I = 12; I >= 5; --I) LzmaSize = LzmaSize << 8 | Source[I];
          if (LzmaSize > 0xFFFFFFFFu) return EFI_PROTOCOL_ERROR;  // LzmaUefiDecompressGetInfo
        }
        bool OverLimit = false;
        base::Result<fv::Decoded> Decoded = fv::Decode(*D, Source, SourceSize, Budget_, OverLimit);
        if (!Decoded) return EFI_PROTOCOL_ERROR;
        Inner.assign(Decoded->Data.get(), Decoded->Data.get() + Decoded->Size);
        InnerAt = Inner.data(), InnerSize = Inner.size();
        HasStream = true;
      } else if (D || !(Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED)) {
        InnerAt = H + DataOffset, InnerSize = Size - DataOffset;
        HasStream = true;
      } else {
        Unhandled = true;
      }
    }
    if (H[3] == Type && Left-- == 0) {
      if (Header == 8 && !Ffs3_) return EFI_NOT_FOUND;  // GetSection
      Out.Data.assign(Body, Body + BodySize);
      return EFI_SUCCESS;
    }
    if (HasStream) {
      const EFI_STATUS Status = InnerSize ? Search(InnerAt, InnerSize, Depth + 1, Type, Left, Out) : EFI_NOT_FOUND;
      if (Status == EFI_SUCCESS || Status == kAborted) return Status;
      Error = Status;
    } else if (Unhandled && Type != EFI_SECTION_GUID_DEFINED) {
      Error = EFI_PROTOCOL_ERROR;
    }
    Offset += Size;
  }
  return Error;
}

}  // namespace orv::test
