#include "VolumeLib/VolumeSet.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <map>

#include "Base/ByteText.h"
#include "Base/Guid.h"
#include "Base/Result.h"
#include "Pi/PiMultiPhase.h"
#include "VolumeLib/EfiDecompress.h"
#include "VolumeLib/Format.h"
#include "VolumeLib/Lzma.h"
#include "VolumeLib/SectionSearch.h"
#include "VolumeLib/SectionDecoders.h"
#include "VolumeLib/SignatureScan.h"

namespace orv::fv {

using base::Result;
using base::Err;
using base::Success;
using base::Failure;
using base::SameGuid;
using base::ReadField;
using base::Hex;
using base::SizeText;
using base::FormatGuid;

namespace {

// Bounds that keep hostile input from exhausting the host.
constexpr size_t kMaxNodes = 500000;
constexpr size_t kMaxVolumes = 256;
constexpr size_t kMaxVolumeDepth = 8;
// The deepest stream the DXE core's ReadSection searches: its encapsulation
// depth limit (PcdFwVolDxeMaxEncapsulationDepth) is 16 by default, the file's
// own stream counting as depth 0.
constexpr size_t kMaxStreamDepth = 15;

size_t AlignUp(size_t V, size_t A) { return (V + A - 1) / A * A; }

std::string NotFfsReason(const EFI_GUID &FileSystem) {
  return "file system " + FormatGuid(FileSystem) + " is not FFS2 or FFS3";
}

}  // namespace

class VolumeParser {
 public:
  VolumeParser(Volume &V, VolumeSet &Set) : V_(V), Set_(Set) {}

  // Success, or the fault: either damage the DXE core would refuse the
  // volume for (IsDamaged), or a limit of this host, which ends the run.
  Result<void> Parse() {
    // A nested volume is a view at a 4-byte boundary: the header is copied
    // out, not read in place.
    EFI_FIRMWARE_VOLUME_HEADER H;
    std::memcpy(&H, BytesAt(0), sizeof H);
    V_.FileSystem = H.FileSystemGuid;
    V_.Attributes = H.Attributes;
    Ffs3_ = SameGuid(V_.FileSystem, kFileSystem3Guid);
    Polarity_ = (H.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
    Erase_ = Polarity_ ? 0xFF : 0x00;

    size_t Pos = H.HeaderLength;
    if (H.ExtHeaderOffset != 0) {
      size_t Ext = H.ExtHeaderOffset;
      if (Ext < H.HeaderLength || Ext + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > V_.Length)
        return Damaged(Ext, "extended header at " + Hex(Ext) + " lies outside the volume", CoreRule::VolumeExtHeader);
      uint32_t ExtSize = ReadField<uint32_t>(BytesAt(Ext + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize)));
      if (ExtSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || ExtSize > V_.Length - Ext)
        return Damaged(Ext, "extended header size " + Hex(ExtSize) + " overruns the volume", CoreRule::VolumeExtHeader);
      std::memcpy(&V_.Name, BytesAt(Ext + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, FvName)), sizeof V_.Name);
      V_.Named = true;
      Pos = Ext + ExtSize;
    }
    for (Pos = AlignUp(Pos, 8); Pos + sizeof(EFI_FFS_FILE_HEADER) <= V_.Length; Pos = AlignUp(Pos, 8)) {
      const uint8_t *F = BytesAt(Pos);
      bool Free = true;
      for (size_t I = 0; I < sizeof(EFI_FFS_FILE_HEADER) && Free; ++I) Free = F[I] == Erase_;
      if (Free) break;  // free space up to the end
      if (Result<void> Counted = Count(); !Counted) return Counted;
      Result<size_t> Next = WalkFile(Pos);
      if (!Next) return Next.AsFailure();
      Pos = *Next;
    }
    return Success();
  }

  bool IsDamaged() const { return Damage_.has_value(); }
  const Damage &DamageFound() const { return *Damage_; }

 private:
  // Refuses the volume for the damage found.
  Failure Refuse(Damage D) {
    Damage_ = D;
    return Err(DamageText(D));
  }
  Failure Damaged(size_t Offset, const std::string &Fault, CoreRule Rule) {
    Damage D{Fault, Offset};
    D.Rule = Rule;
    return Refuse(D);
  }
  Failure FileDamaged(size_t Offset, const EFI_GUID &Name, CoreRule Rule, const std::string &Fault, bool Values = false,
                      uint64_t Expected = 0, uint64_t Found = 0) {
    return Refuse({Fault, Offset, true, Name, Values, Expected, Found, Rule});
  }

  // The file at Pos, as the DXE core's FvCheck meets it; the offset where
  // the walk goes on. Every file's sums are checked, skipped ones included.
  Result<size_t> WalkFile(size_t Pos) {
    const uint8_t *F = BytesAt(Pos);
    EFI_FFS_FILE_HEADER H;
    std::memcpy(&H, F, sizeof H);
    const size_t HeaderSize = FileHeaderSize(H.Attributes);
    if (HeaderSize > V_.Length - Pos)
      return FileDamaged(Pos, H.Name, CoreRule::FileSizeImpossible, "header overruns the volume");
    const FileState State = StateOf(H.State, Polarity_);
    // Under construction or marked invalid: its header alone is stepped over.
    if (State == FileState::UnderConstruction || State == FileState::HeaderInvalid) {
      Skip(H.Name, Pos, State, CoreRule::FileSkippedState);
      return Pos + HeaderSize;
    }
    if (State == FileState::Unknown)
      return FileDamaged(Pos, H.Name, CoreRule::FileNoState, "state " + Hex(H.State) + " is none the format defines");
    const uint8_t HeaderSum = FileHeaderSum(F, HeaderSize);
    if (HeaderSum != 0) {
      const uint8_t Found = H.IntegrityCheck.Checksum.Header;
      return FileDamaged(Pos, H.Name, CoreRule::FileHeaderSum, "header checksum is wrong", true,
                         static_cast<uint8_t>(Found - HeaderSum), Found);
    }
    if (State == FileState::HeaderOnly)
      return FileDamaged(Pos, H.Name, CoreRule::FileHeaderOnly, "state is header valid: its data was never completed");
    const uint64_t Size = FileSize(F);
    if (Size < HeaderSize)
      return FileDamaged(Pos, H.Name, CoreRule::FileSizeImpossible, "size " + Hex(Size) + " is smaller than its header");
    if (Size > V_.Length - Pos)
      return FileDamaged(Pos, H.Name, CoreRule::FileSizeImpossible,
                         "size " + Hex(Size) + " overruns the volume (" + Hex(V_.Length - Pos) + " bytes left)");
    const uint8_t Expected = ExpectedFileChecksum(F, HeaderSize, Size);
    const uint8_t Found = H.IntegrityCheck.Checksum.File;
    if (Expected != Found) {
      if (H.Attributes & FFS_ATTRIB_CHECKSUM)
        return FileDamaged(Pos, H.Name, CoreRule::FileDataSum, "data checksum is wrong", true, Expected, Found);
      return FileDamaged(Pos, H.Name, CoreRule::FileFixedSum,
                         "file checksum is " + Hex(Found) + " where a file without checksum has 0xaa", true, Expected,
                         Found);
    }
    if (IsLargeFile(H.Attributes) && !Ffs3_) {
      Skip(H.Name, Pos, State, CoreRule::FileLargeInFfs2);
      return Pos + Size;
    }
    if (State == FileState::Deleted) {
      Skip(H.Name, Pos, State, CoreRule::FileSkippedState);
      return Pos + Size;
    }
    if (H.Type == EFI_FV_FILETYPE_FFS_PAD) {
      V_.Pads.push_back({Pos, static_cast<size_t>(Size)});
      return Pos + Size;
    }
    FileNode Node;
    Node.Name = H.Name;
    Node.Type = H.Type;
    Node.Attributes = H.Attributes;
    Node.Offset = Pos;
    Node.HeaderSize = HeaderSize;
    Node.Size = static_cast<size_t>(Size);
    Node.Sectioned = FileHasSections(Node.Type);
    Node.InFfs3 = Ffs3_;
    // The volume images of a volume holding the DXE core's were opened
    // before DXE ran, with the earlier phase's handlers: every one.
    VolumeImageFile_ = Node.Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
    PeiHandlers_ = VolumeImageFile_ && Set_.BeforeDxe_.count(V_.Source);
    if (Node.Sectioned) {
      Result<void> Stream = ParseStream(Pos + HeaderSize, Pos + Node.Size, 0, Node.Name, Node.Sections);
      // Only a limit of this host fails a stream; a broken section is the file's.
      if (!Stream) return std::move(Stream).Context("file " + FormatGuid(H.Name) + " at " + Hex(Pos)).AsFailure();
    }
    NoteName(Node);
    V_.Files.push_back(std::move(Node));
    return Pos + Size;
  }

  void Skip(const EFI_GUID &Name, size_t Pos, FileState State, CoreRule Rule) {
    if (V_.SkippedCount++ < kMaxNotedEntries) V_.Skipped.push_back({Name, Pos, State, Rule});
  }

  // Duplicate names: the first file found keeps the name.
  void NoteName(const FileNode &Node) {
    std::array<uint8_t, sizeof(EFI_GUID)> Key;
    std::memcpy(Key.data(), &Node.Name, Key.size());
    auto [It, Inserted] = FirstByName_.emplace(Key, Node.Offset);
    if (Inserted) return;
    if (V_.DuplicateCount++ < kMaxNotedEntries) V_.Duplicates.push_back({Node.Name, It->second, Node.Offset});
  }

  // A section stream in [Begin, End) of the volume's bytes: sections 4-byte aligned
  // relative to the stream's start. A section ReadSection cannot read ends
  // its stream, as a fact of the file: the DXE core fails that file's reads,
  // not the volume. Only a limit of this host fails here.
  Result<void> ParseStream(size_t Begin, size_t End, size_t Depth, const EFI_GUID &File, std::vector<SectionNode> &Out) {
    size_t Pos = Begin;
    while (Begin + AlignUp(Pos - Begin, 4) + sizeof(EFI_COMMON_SECTION_HEADER) <= End) {
      Pos = Begin + AlignUp(Pos - Begin, 4);
      if (Result<void> Counted = Count(); !Counted) return Counted;
      SectionNode S;
      Fault_ = SectionFault{};
      if (Result<void> Section = ParseSection(Pos, End, Depth, File, S); !Section) {
        if (Fatal_) return std::move(Section).Context("section at " + Hex(Pos));
        // A length that cannot be trusted spoils the rest of the stream.
        if (S.Size == 0) S.Size = End - Pos;
        S.HeaderSize = std::min(S.HeaderSize, S.Size);
        Fault_.Fault = Section.Error();
        // The file's lengths are all checked before any search: past a
        // section that cannot be read for another reason they must still
        // end where the file does, or every read of the file fails.
        if (Depth == 0 && Fault_.Spoils != SectionFault::Reach::File && !LengthsEnd(Pos + S.Size, Begin, End)) {
          SectionFault Spoiled{SectionFault::Reach::File, RuleRow(CoreRule::StreamLengths).Status,
                               Fault_.Fault + "; the section lengths after it do not end where its file does"};
          Spoiled.OverLimit = Fault_.OverLimit;
          Fault_ = Spoiled;
        }
        MarkBroken(S, File, Fault_);
        Out.push_back(std::move(S));
        return Success();
      }
      Pos += S.Size;
      Out.push_back(std::move(S));
    }
    // The file's own lengths must end where the file does: the DXE core's
    // check fails a file with bytes left after its last section
    // (CoreRule::StreamLengths), and one with no section at all
    // (CoreRule::StreamEmpty), which stands here as one empty section.
    if (Depth == 0 && !Out.empty() && Pos != End) {
      MarkBroken(Out.back(), File, {SectionFault::Reach::File, EFI_INVALID_PARAMETER,
                                    "ends " + Hex(End - Pos) + " bytes before its file does"});
    }
    if (Depth == 0 && Out.empty()) {
      SectionNode S;
      S.Offset = Begin;
      S.Size = End - Begin;
      MarkBroken(S, File, {SectionFault::Reach::File, RuleRow(CoreRule::StreamEmpty).Status,
                           Begin == End ? "the file holds no section"
                                        : Hex(End - Begin) + " bytes, too few for a section header"});
      Out.push_back(std::move(S));
    }
    return Success();
  }

  // IsValidSectionStream from the section at Pos on: each length read where
  // the last ends (4-byte aligned in the stream), the last ending at End.
  bool LengthsEnd(size_t Pos, size_t Begin, size_t End) const {
    if (Pos == End) return true;
    for (Pos = Begin + AlignUp(Pos - Begin, 4); Pos + sizeof(EFI_COMMON_SECTION_HEADER) <= End;
         Pos = Begin + AlignUp(Pos - Begin, 4)) {
      if (IsLargeSection(BytesAt(Pos)) && sizeof(EFI_COMMON_SECTION_HEADER2) > End - Pos) return false;
      const uint64_t Size = SectionSize(BytesAt(Pos));
      if (Size < SectionHeaderSize(BytesAt(Pos)) || Size > End - Pos) return false;
      Pos += static_cast<size_t>(Size);
      if (Pos == End) return true;
    }
    return false;
  }

  // Why the section at hand cannot be read: Status is what ReadSection
  // answers once its search reaches it.
  Failure Unreadable(EFI_STATUS Status, const std::string &Fault, SectionFault::Reach Spoils = SectionFault::Reach::Stream) {
    Fault_.Status = Status;
    Fault_.Spoils = Spoils;
    Fault_.OverLimit.reset();
    return Err(Fault);
  }
  Failure Unreadable(EFI_STATUS Status, const std::string &Fault, uint64_t Expected, uint64_t Found) {
    Fault_.HasValues = true;
    Fault_.Expected = Expected;
    Fault_.Found = Found;
    return Unreadable(Status, Fault);
  }

  // Unreadable for a decode limit of the run: Fault ends with the clause
  // giving its figures.
  Failure PastLimit(EFI_STATUS Status, const std::string &Fault, SectionFault::DecodeLimit::Spent What) {
    Failure Refused = Unreadable(Status, Fault);
    Fault_.OverLimit = SectionFault::DecodeLimit{
        What, Set_.Budget_,
        What == SectionFault::DecodeLimit::Spent::DecodedBytes ? Set_.Decoded_ : Set_.DecodeWorkSpent(),
        Fault.size() - 1};
    return Refused;
  }

  void MarkBroken(SectionNode &S, const EFI_GUID &File, const SectionFault &Why) {
    S.Broken = Why;
    Broken_.push_back({PlaceOf(S, File), Why});
  }
  SectionPlace PlaceOf(const SectionNode &S, const EFI_GUID &File) const {
    return {V_.Index, File, S.Offset, V_.Locate(S.Offset), S.Type};
  }

  // The stream an encapsulation holds, unless it lies deeper than the DXE
  // core searches: there its search ends, not found.
  Result<void> OpenStream(SectionNode &S, size_t Begin, size_t End, size_t Depth, const EFI_GUID &File) {
    if (TooDeep(S, Depth, File)) return Success();
    return ParseStream(Begin, End, Depth + 1, File, S.Children);
  }
  bool TooDeep(SectionNode &S, size_t Depth, const EFI_GUID &File) {
    if (Depth + 1 <= kMaxStreamDepth) return false;
    MarkBroken(S, File, {SectionFault::Reach::Contents, EFI_NOT_FOUND,
                         "encapsulations nested deeper than " + std::to_string(kMaxStreamDepth)});
    return true;
  }

  // The section's header, then what its type holds.
  Result<void> ParseSection(size_t Pos, size_t End, size_t Depth, const EFI_GUID &File, SectionNode &S) {
    if (Result<void> Header = ReadSectionHeader(Pos, End, Depth, S); !Header) return Header;
    switch (S.Type) {
      case EFI_SECTION_FREEFORM_SUBTYPE_GUID: return ReadFreeformGuid(S);
      case EFI_SECTION_USER_INTERFACE:
      case EFI_SECTION_VERSION: ReadText(S); return Success();
      case EFI_SECTION_COMPRESSION: return OpenCompression(S, Depth, File);
      case EFI_SECTION_GUID_DEFINED: return OpenGuidDefined(S, Depth, File);
      default: return Success();
    }
  }

  // The DXE core checks the lengths of a file's own stream before any
  // search (they must add up to the file's end; a length 0 never ends that
  // check): a fault there fails every ReadSection of the file with
  // EFI_INVALID_PARAMETER. Inside an encapsulation lengths go unchecked and
  // the walk ends at a bad one: not found, there.
  Result<void> ReadSectionHeader(size_t Pos, size_t End, size_t Depth, SectionNode &S) {
    S.Offset = Pos;
    S.Type = BytesAt(Pos)[offsetof(EFI_COMMON_SECTION_HEADER, Type)];
    S.HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    auto BadLength = [&](const std::string &Fault) {
      return Depth == 0 ? Unreadable(EFI_INVALID_PARAMETER, Fault, SectionFault::Reach::File)
                        : Unreadable(EFI_NOT_FOUND, Fault);
    };
    const char *Holder = Depth == 0 ? "its file" : "its encapsulation";
    if (IsLargeSection(BytesAt(Pos))) {
      if (sizeof(EFI_COMMON_SECTION_HEADER2) > End - Pos)
        return BadLength(std::string("large-section header overruns ") + Holder);
      S.HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    const uint64_t Size = SectionSize(BytesAt(Pos));
    if (Size == 0) return BadLength("length 0");
    if (Size < S.HeaderSize) return BadLength("length " + Hex(Size) + " is shorter than its header");
    if (Size > End - Pos)
      return BadLength("length " + Hex(Size) + " overruns " + Holder + " (" + Hex(End - Pos) + " bytes left)");
    S.Size = static_cast<size_t>(Size);
    return Success();
  }

  // A freeform section too short for its subtype is still read (its GUID
  // stays zero): the DXE core does not look inside a leaf.
  Result<void> ReadFreeformGuid(SectionNode &S) {
    if (S.DataSize() >= sizeof(EFI_GUID)) std::memcpy(&S.Guid, BytesAt(S.DataOffset()), sizeof(EFI_GUID));
    return Success();
  }

  // UCS-2 up to its terminator, non-ASCII shown as '?'; a version section's
  // text follows its build number.
  void ReadText(SectionNode &S) {
    const size_t DataEnd = S.Offset + S.Size;
    const size_t Skip = S.Type == EFI_SECTION_VERSION ? sizeof(UINT16) : 0;
    for (size_t I = S.DataOffset() + Skip; I + 1 < DataEnd; I += 2) {
      uint16_t C = ReadField<uint16_t>(BytesAt(I));
      if (C == 0) break;
      S.Text += C < 0x80 ? static_cast<char>(C) : '?';
    }
  }

  void NotOpened(SectionNode &S, const EFI_GUID &File) {
    S.Open = Opening::NotOpened;
    Unopened_.push_back({PlaceOf(S, File), S.CompressionType, S.Guid});
  }

  Result<void> OpenCompression(SectionNode &S, size_t Depth, const EFI_GUID &File) {
    const size_t Data = S.DataOffset();
    if (S.DataSize() < kCompressionFieldsSize) return Unreadable(EFI_NOT_FOUND, "compression header truncated");
    const uint32_t Length = ReadField<uint32_t>(BytesAt(Data + kUncompressedLengthAt));
    S.CompressionType = BytesAt(Data)[kCompressionTypeAt];
    // The DXE core opens a declared length 0 as an empty stream and decodes
    // nothing, whatever the body holds.
    if (S.CompressionType == EFI_STANDARD_COMPRESSION && Length == 0) {
      if (TooDeep(S, Depth, File)) return Success();
      S.Open = Opening::Decoded;
      S.Decoder = Describe(Decoder::EfiStandard).Name;
      S.DecodedAt = V_.ImageSize();
      return Success();
    }
    if (S.CompressionType == EFI_STANDARD_COMPRESSION) {
      // CreateChildNode allocates the declared length, then asks the
      // decompress protocol's GetInfo for the stream's own size and compares
      // the two, all before decoding.
      const size_t Stream = Data + kCompressionFieldsSize, StreamEnd = S.Offset + S.Size;
      if (Length > Set_.Budget_ - Set_.Decoded_)
        return PastLimit(EFI_OUT_OF_RESOURCES,
                         Set_.OverBudget("compression section declares " + std::to_string(Length) + " bytes decoded, more"),
                         SectionFault::DecodeLimit::Spent::DecodedBytes);
      Result<EfiCompressSizes> Sizes = EfiCompressHeader(EfiCompressVariant::Efi11, BytesAt(Stream), StreamEnd - Stream);
      if (!Sizes) return Unreadable(EFI_INVALID_PARAMETER, Sizes.Error());
      if (Sizes->Original != Length)
        return Unreadable(EFI_BAD_BUFFER_SIZE, "its stream's header declares a length other than the section does",
                          Length, Sizes->Original);
      return Decode(S, Decoder::EfiStandard, Stream, StreamEnd, Depth, File);
    }
    if (S.CompressionType != EFI_NOT_COMPRESSED) {
      NotOpened(S, File);
      return Success();
    }
    const size_t Inner = Data + kCompressionFieldsSize;
    // The DXE core would copy past the section; nothing it finds there is
    // this file's.
    if (Length > S.DataSize() - kCompressionFieldsSize)
      return Unreadable(EFI_NOT_FOUND, "uncompressed length " + Hex(Length) + " overruns the section");
    S.Open = Opening::InPlace;
    return OpenStream(S, Inner, Inner + Length, Depth, File);
  }

  Result<void> OpenGuidDefined(SectionNode &S, size_t Depth, const EFI_GUID &File) {
    const size_t Data = S.DataOffset(), DataEnd = S.Offset + S.Size;
    // A handler given a malformed header fails it: EFI_PROTOCOL_ERROR.
    if (S.DataSize() < kGuidDefinedFieldsSize) return Unreadable(EFI_PROTOCOL_ERROR, "GUID-defined header truncated");
    std::memcpy(&S.Guid, BytesAt(Data), sizeof(EFI_GUID));
    const uint16_t DataOffset = ReadField<uint16_t>(BytesAt(Data + kGuidDataOffsetAt));
    const uint16_t Attributes = ReadField<uint16_t>(BytesAt(Data + kGuidAttributesAt));
    S.ProcessingRequired = Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
    if (DataOffset < S.HeaderSize + kGuidDefinedFieldsSize || DataOffset > S.Size)
      return Unreadable(EFI_PROTOCOL_ERROR, "data offset " + Hex(DataOffset) + " lies outside the section");
    const size_t Inner = S.Offset + DataOffset;
    S.AuthStatusValid = Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID;
    // A CRC32 section is read in place, as the DXE core reads it: a failing
    // check only marks the data's authentication status.
    // A GUID whose handler the platform does not register is as unknown.
    std::optional<Decoder> D = DecoderForGuid(S.Guid);
    if (D && !PeiHandlers_ && !(Set_.Handlers_ & HandlerBit(*D))) D.reset();
    if (D) Set_.HandlerUses_.push_back({V_.Source, VolumeImageFile_, *D});
    if (D && *D != Decoder::Crc32) return Decode(S, *D, Inner, DataEnd, Depth, File);
    if (D == Decoder::Crc32) {
      CheckCrc32(S, Data + kGuidDefinedFieldsSize, Inner, DataEnd, File);
    } else if (S.ProcessingRequired) {
      NotOpened(S, File);
      return Success();
    } else {
      // No handler opens it: the DXE core reads it in place, untested.
      S.Authentication = EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED;
    }
    S.Open = Opening::InPlace;
    return OpenStream(S, Inner, DataEnd, Depth, File);
  }

  // The CRC32 handler's verdict on the data [Inner, End) against the CRC32
  // at Field: signed, and failed where the sums differ.
  void CheckCrc32(SectionNode &S, size_t Field, size_t Inner, size_t End, const EFI_GUID &File) {
    S.Authentication = EFI_AUTH_STATUS_IMAGE_SIGNED;
    if (Field + sizeof(UINT32) > Inner) return;  // no room for the CRC32: nothing to test
    const uint32_t Carried = ReadField<uint32_t>(BytesAt(Field));
    const uint32_t Sum = Crc32(BytesAt(Inner), End - Inner);
    if (Sum == Carried) return;
    S.Authentication |= EFI_AUTH_STATUS_TEST_FAILED;
    // Without a valid status the DXE core passes the verdict on to no one.
    if (S.AuthStatusValid) V_.FailedChecks.push_back({File, S.Offset, Sum, Carried});
  }

  // The one place an encapsulation's payload [Inner, End) is decoded: within
  // the set's budget, kept by the set and seen by the volume past its own
  // bytes. A stream that fails to decode fails its file's reads as the DXE
  // core's do: the decompress protocol's EFI_INVALID_PARAMETER for standard
  // compression, EFI_PROTOCOL_ERROR for a GUID-defined handler.
  // Past the budget or the run's decoding work the section is refused as
  // memory the firmware lacks.
  Result<void> Decode(SectionNode &S, Decoder D, size_t Inner, size_t End, size_t Depth, const EFI_GUID &File) {
    const DecoderInfo &Info = Describe(D);
    if (TooDeep(S, Depth, File)) return Success();
    const EFI_STATUS Guided = RuleRow(CoreRule::GuidedHandlerFails).Status;
    const EFI_STATUS Failed = D == Decoder::EfiStandard ? EFI_INVALID_PARAMETER : Guided;
    // Past a limit: the core's own allocation fails for a compression
    // section; every failure of a GUIDed handler is EFI_PROTOCOL_ERROR.
    const EFI_STATUS Over = D == Decoder::EfiStandard ? EFI_OUT_OF_RESOURCES : Guided;
    // The firmware's LZMA handler takes the declared size as a UINT32: its
    // GetInfo fails for "unknown" (all ones) and any size past 4 GiB - 1.
    if (uint64_t Size = 0; (D == Decoder::Lzma || D == Decoder::LzmaX86) &&
                           LzmaDeclaredSize(BytesAt(Inner), End - Inner, Size) && Size > 0xFFFFFFFFu) {
      return Unreadable(RuleRow(CoreRule::LzmaSizeUnsupported).Status,
                        Size == kLzmaSizeUnknown
                            ? std::string("LZMA header declares its size unknown, which the firmware's LZMA handler refuses")
                            : "LZMA header declares " + std::to_string(Size) +
                                  " bytes decoded, past the 4 GiB - 1 the firmware's LZMA handler takes");
    }
    bool OverLimit = false;
    Result<Decoded> Out = fv::Decode(D, BytesAt(Inner), End - Inner, Set_.Budget_ - Set_.Decoded_, OverLimit, Set_.Work_);
    if (!Out) {
      if (!OverLimit) return Unreadable(Failed, Out.Error());
      using Spent = SectionFault::DecodeLimit::Spent;
      if (Set_.Work_.Exhausted)
        return PastLimit(Over,
                         std::string(Info.Name) + " section needs more decoding work than the run has left (" +
                             std::to_string(kDecodeWorkPerByte) + " units per byte of the " + SizeText(Set_.Budget_) +
                             " decode budget)",
                         Spent::DecodingWork);
      if (D != Decoder::Lzma && D != Decoder::LzmaX86)
        return PastLimit(Over, Set_.OverBudget(std::string(Info.Name) + " section decodes to more"), Spent::DecodedBytes);
      uint64_t Size = 0;
      LzmaDeclaredSize(BytesAt(Inner), End - Inner, Size);
      const std::string Bytes = std::to_string(Size);
      if (Size <= Set_.Budget_ - Set_.Decoded_)
        return PastLimit(Over, Set_.OverBudget("LZMA stream's " + Bytes + " decoded bytes and its dictionary need more"),
                         Spent::DecodedBytes);
      return PastLimit(Over, Set_.OverBudget("LZMA stream declares " + Bytes + " bytes decoded, more"),
                       Spent::DecodedBytes);
    }
    Set_.Decoded_ += Out->Size;
    size_t At = V_.ImageSize();
    std::shared_ptr<const uint8_t[]> Kept(Out->Data.release());
    V_.Decoded.push_back({At, S.Offset, ByteView{Kept.get(), Out->Size}});
    Set_.Storage_.push_back(std::move(Kept));
    S.Open = Opening::Decoded;
    S.Decoder = Info.Name;
    S.DecodedAt = At;
    S.DecodedSize = Out->Size;
    if (Info.PlatformRegistered) V_.ThroughPlatformHandlers.push_back({File, S.Offset, Info.Name, Info.Handler});
    return ParseStream(At, At + S.DecodedSize, Depth + 1, File, S.Children);
  }

  // The volume's bytes from Offset on (decoded streams included).
  const uint8_t *BytesAt(size_t Offset) const { return V_.At(Offset, 0); }
  // Every node costs host memory: bounded for the whole set.
  Result<void> Count() {
    if (++Set_.Nodes_ <= kMaxNodes) return Success();
    Fatal_ = true;
    return Err("more than " + std::to_string(kMaxNodes) + " files and sections in all");
  }

 public:
  // Unopened encapsulations and unreadable sections, handed to the set once
  // the volume is offered.
  std::vector<UnopenedSection> Unopened_;
  std::vector<BrokenSection> Broken_;

 private:
  Volume &V_;
  VolumeSet &Set_;
  std::map<std::array<uint8_t, sizeof(EFI_GUID)>, size_t> FirstByName_;
  std::optional<Damage> Damage_;
  SectionFault Fault_;  // of the section being read
  bool Fatal_ = false;
  bool PeiHandlers_ = false;  // the file at hand was read before DXE
  bool VolumeImageFile_ = false;
  bool Ffs3_ = false, Polarity_ = true;
  uint8_t Erase_ = 0xFF;
};

namespace {

// The DXE core reads a volume-image file's images as instance 0, 1, ... of
// ReadSection and stops at the first read that fails: a section it cannot
// read ends the list there, or spoils the whole file.
void CollectVolumeImages(FileNode &File, std::vector<SectionNode *> &Out, std::vector<UINT32> &Authentication) {
  for (const FoundSection &F : FindSections(File, EFI_SECTION_FIRMWARE_VOLUME_IMAGE)) {
    Out.push_back(const_cast<SectionNode *>(F.Section));  // one of File's own, found through a const view
    Authentication.push_back(F.Authentication);
  }
}

}  // namespace

std::string SectionFaultText(const SectionFault &F) {
  std::string S = F.Fault;
  if (F.HasValues) S += " (" + Hex(F.Expected) + " expected, " + Hex(F.Found) + " found)";
  return S;
}

std::string DamageText(const Damage &D) {
  std::string S = D.InFile ? "file " + FormatGuid(D.File) + " at " + Hex(D.Offset) + ": " + D.Fault : D.Fault;
  if (D.HasValues) S += " (" + Hex(D.Expected) + " expected, " + Hex(D.Found) + " found)";
  return S;
}

namespace {

// A header check's verdict as plain values, so that refusing one of millions
// of candidates costs no text; the text is written for the few kept.
struct HeaderCheck {
  CoreRule Rule = CoreRule::None;  // None: the DXE core installs the volume
  uint64_t A = 0, B = 0;           // the values the text names
  bool Holds() const { return Rule == CoreRule::None; }
};

// The 16-bit sums of the candidate headers of one input. Summed directly
// while that costs less than a pass over the input, then from prefix sums of
// every 8 bytes: candidates packed as densely as their fields allow, each
// declaring a header of nearly 64 KiB, still cost about one pass.
class HeaderSums {
 public:
  HeaderSums(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}

  // The sum of Length bytes at Header, a multiple of 8 bytes into the input
  // (Length even).
  uint16_t Sum(const uint8_t *Header, size_t Length, uint64_t &Work) {
    const size_t At = static_cast<size_t>(Header - Data_);
    if (Prefix_.empty() && Direct_ + Length <= Size_) {
      Direct_ += Length;
      Work += Length / 2;
      return Sum16(Header, Length);
    }
    if (Prefix_.empty()) Build(Work);
    const size_t Whole = Length / 8 * 8;
    ++Work;
    return static_cast<uint16_t>(Prefix_[(At + Whole) / 8] - Prefix_[At / 8] +
                                 Sum16(Data_ + At + Whole, Length - Whole));
  }

 private:
  void Build(uint64_t &Work) {
    Prefix_.resize(Size_ / 8 + 1);
    for (size_t I = 0; I < Size_ / 8; ++I) Prefix_[I + 1] = static_cast<uint16_t>(Prefix_[I] + Sum16(Data_ + 8 * I, 8));
    Work += Size_ / 8;
  }
  const uint8_t *Data_;
  size_t Size_;
  size_t Direct_ = 0;
  std::vector<uint16_t> Prefix_;
};

// Whether the DXE core installs the volume whose header is at Data, in the
// order its functions read the header (the rows of CoreRules.h), with the
// checks that keep this host within the bytes present among them. The
// revision and whether the block map covers the whole volume decide nothing:
// the core reads neither.
HeaderCheck CheckHeader(const uint8_t *Data, size_t Size, uint64_t &Work, HeaderSums *Sums = nullptr) {
  if (Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER))
    return {CoreRule::VolumeTruncated, Size, sizeof(EFI_FIRMWARE_VOLUME_HEADER)};
  EFI_FIRMWARE_VOLUME_HEADER H;
  std::memcpy(&H, Data, sizeof H);
  if (H.Signature != EFI_FVH_SIGNATURE) return {CoreRule::VolumeSignature};
  if (!(H.Attributes & EFI_FVB2_READ_STATUS)) return {CoreRule::VolumeReadDisabled, H.Attributes};
  if (H.HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return {CoreRule::VolumeHeaderShort, H.HeaderLength};
  if (H.HeaderLength % 2) return {CoreRule::VolumeHeaderOdd, H.HeaderLength};
  if (H.HeaderLength > Size) return {CoreRule::VolumeHeaderPastInput, H.HeaderLength, Size};
  if (H.FvLength < H.HeaderLength) return {CoreRule::VolumeShorterThanHeader, H.FvLength};
  if (H.FvLength > Size) return {CoreRule::VolumeLengthPastInput, H.FvLength, Size};
  // The header is read through the block map: its entries up to the first
  // with no blocks must cover the header. What they say of the rest of the
  // volume does not matter, as the core reads the volume where it lies.
  uint64_t Covered = 0;
  size_t Entry = kBlockMapAt;
  for (; Entry + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= H.HeaderLength && Covered < H.HeaderLength;
       Entry += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    ++Work;
    const EFI_FV_BLOCK_MAP_ENTRY E = ReadField<EFI_FV_BLOCK_MAP_ENTRY>(Data + Entry);
    if (E.NumBlocks == 0) return {CoreRule::VolumeBlockMapShort, Covered, H.HeaderLength};
    Covered += static_cast<uint64_t>(E.NumBlocks) * E.Length;
  }
  if (Covered < H.HeaderLength) return {CoreRule::VolumeBlockMapUnended, H.HeaderLength};
  const uint16_t Sum = Sums ? Sums->Sum(Data, H.HeaderLength, Work) : Sum16(Data, H.HeaderLength);
  if (!Sums) Work += H.HeaderLength / 2;
  if (Sum != 0) return {CoreRule::VolumeHeaderSum, static_cast<uint16_t>(H.Checksum - Sum), H.Checksum};
  return {};
}

std::string HeaderCheckText(const HeaderCheck &C) {
  switch (C.Rule) {
    case CoreRule::VolumeTruncated:
      return "truncated: " + std::to_string(C.A) + " bytes, a volume header needs " + std::to_string(C.B);
    case CoreRule::VolumeSignature: return "no volume signature (_FVH)";
    case CoreRule::VolumeReadDisabled: return "attributes " + Hex(C.A) + " do not make it readable (EFI_FVB2_READ_STATUS)";
    case CoreRule::VolumeHeaderShort: return "volume header length " + Hex(C.A) + " is shorter than a volume header";
    case CoreRule::VolumeHeaderOdd: return "volume header length " + Hex(C.A) + " is odd";
    case CoreRule::VolumeHeaderPastInput:
      return "truncated: volume header length " + Hex(C.A) + " but only " + Hex(C.B) + " bytes present";
    case CoreRule::VolumeShorterThanHeader: return "volume length " + Hex(C.A) + " is shorter than its header";
    case CoreRule::VolumeLengthPastInput:
      return "truncated: volume length " + Hex(C.A) + " but only " + Hex(C.B) + " bytes present";
    case CoreRule::VolumeBlockMapShort:
      return "block map covers " + Hex(C.A) + " bytes, fewer than its " + Hex(C.B) + "-byte header";
    case CoreRule::VolumeBlockMapUnended:
      return "block map covers less than its " + Hex(C.A) + "-byte header and has no end within it";
    case CoreRule::VolumeHeaderSum: return "volume header checksum is wrong";
    default: return "";
  }
}

void Describe(const HeaderCheck &C, VolumeCandidate &Candidate) {
  Candidate.Reason = HeaderCheckText(C);
  Candidate.Rule = C.Rule;
  if (C.Rule == CoreRule::VolumeHeaderSum) {
    Candidate.HasValues = true;
    Candidate.Expected = C.A;
    Candidate.Found = C.B;
  }
}

// The damage a header check found, for a volume left out.
Damage HeaderDamage(const HeaderCheck &C) {
  VolumeCandidate Why;
  Describe(C, Why);
  Damage D{Why.Reason, 0};
  D.HasValues = Why.HasValues;
  D.Expected = Why.Expected;
  D.Found = Why.Found;
  D.Rule = C.Rule;
  return D;
}

}  // namespace

Result<void> CheckVolumeHeader(const uint8_t *Data, size_t Size) {
  uint64_t Work = 0;
  HeaderCheck C = CheckHeader(Data, Size, Work);
  if (C.Holds()) return Success();
  return Err(HeaderCheckText(C));
}

Result<void> VolumeSet::AddVolume(const std::string &Source, const std::string &Input, FlashLocation At,
                                  const uint8_t *Data, size_t Size, int Parent, std::optional<Damage> &Damaged) {
  Damaged.reset();
  if (Volumes_.size() >= kMaxVolumes) return Err("more than " + std::to_string(kMaxVolumes) + " volumes");
  uint64_t Work = 0;
  if (HeaderCheck Check = CheckHeader(Data, Size, Work); !Check.Holds()) {
    Damaged = HeaderDamage(Check);
    return Err(Damaged->Fault);
  }
  EFI_FIRMWARE_VOLUME_HEADER H;
  std::memcpy(&H, Data, sizeof H);
  if (!HoldsFiles(H.FileSystemGuid)) {
    Damaged = Damage{NotFfsReason(H.FileSystemGuid), 0};
    Damaged->Rule = CoreRule::VolumeFileSystem;
    return Err(Damaged->Fault);
  }
  Volume V;
  V.Index = Volumes_.size();
  V.Source = Source;
  V.Input = Input;
  // A given volume's facts join Inputs_ once its input is read; a nested one's
  // input is its parent's.
  V.InputIndex = Parent < 0 ? Inputs_.size() : Volumes_[Parent].InputIndex;
  V.Origin = At;
  V.Parent = Parent;
  V.Depth = Parent < 0 ? 0 : Volumes_[Parent].Depth + 1;
  V.Length = static_cast<size_t>(H.FvLength);
  V.Bytes = {Data, V.Length};
  VolumeParser Parser(V, *this);
  if (Result<void> Parsed = Parser.Parse(); !Parsed) {
    if (Parser.IsDamaged()) Damaged = Parser.DamageFound();
    return Parsed;
  }
  Unopened_.insert(Unopened_.end(), Parser.Unopened_.begin(), Parser.Unopened_.end());
  Broken_.insert(Broken_.end(), Parser.Broken_.begin(), Parser.Broken_.end());
  Volumes_.push_back(std::move(V));
  return Success();
}

Result<void> VolumeSet::AddVolumeFile(const std::string &Name, const std::vector<uint8_t> &Data) {
  return AddVolumeFile(Name, std::make_shared<const std::vector<uint8_t>>(Data));
}

Result<void> VolumeSet::AddFlashImage(const std::string &Name, const std::vector<uint8_t> &Data) {
  return AddFlashImage(Name, std::make_shared<const std::vector<uint8_t>>(Data));
}

Result<void> VolumeSet::AddVolumeFile(const std::string &Name, std::shared_ptr<const std::vector<uint8_t>> Kept) {
  return AddVolumeFile(Name, ByteView{Kept->data(), Kept->size()}, Kept);
}

Result<void> VolumeSet::AddFlashImage(const std::string &Name, std::shared_ptr<const std::vector<uint8_t>> Kept) {
  return AddFlashImage(Name, ByteView{Kept->data(), Kept->size()}, Kept);
}

Result<void> VolumeSet::AddVolumeFile(const std::string &Name, ByteView Data, std::shared_ptr<const void> Kept) {
  Given_.push_back({Name, Data, Kept, false});
  Storage_.push_back(std::move(Kept));
  InputFacts Facts;
  Facts.Name = Name;
  // The facts keep the why; the refusal names the input too. A file that is
  // not one volume filling it offers nothing to run over.
  auto Refuse = [&](VolumeCandidate Why) -> Result<void> {
    Facts.Refused.push_back(Why);
    Facts.RefusedCount = 1;
    Inputs_.push_back(std::move(Facts));
    return Err(Why.Reason).Context(Name);
  };
  uint64_t Work = 0;
  if (HeaderCheck Check = CheckHeader(Data.data(), Data.size(), Work); !Check.Holds()) {
    VolumeCandidate Why;
    Describe(Check, Why);
    return Refuse(Why);
  }
  const uint64_t Length = ReadField<UINT64>(Data.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  if (Length != Data.size()) {
    VolumeCandidate Why{0, std::to_string(Data.size() - Length) + " bytes after the volume's end"};
    Why.BytesAfterEnd = Data.size() - Length;
    return Refuse(Why);
  }
  std::optional<Damage> Damaged;
  Result<void> Added = AddVolume(Name, Name, {}, Data.data(), Data.size(), -1, Damaged);
  if (!Added && !Damaged) return Refuse({0, Added.Error()});
  // Left out as the DXE core leaves it; the run goes on if another input
  // offers a volume.
  if (Damaged) Facts.LeftOut.push_back({Name, {}, -1, *Damaged});
  else Facts.Volumes.push_back(Volumes_.size() - 1);
  Inputs_.push_back(std::move(Facts));
  return Success();
}

Result<void> VolumeSet::AddFlashImage(const std::string &Name, ByteView Data, std::shared_ptr<const void> Kept) {
  Given_.push_back({Name, Data, Kept, true});
  Storage_.push_back(std::move(Kept));
  InputFacts Facts;
  Facts.Name = Name;
  Facts.FlashImage = true;
  size_t Found = 0;
  SignatureScan Scan(Data.data(), Data.size());
  HeaderSums Sums(Data.data(), Data.size());
  for (size_t From = 0, Pos; (Pos = Scan.Next(From)) < Data.size(); From = Pos + 8) {
    ScanWork_ += (Pos - From) / 8 + 1;
    HeaderCheck Check = CheckHeader(Data.data() + Pos, Data.size() - Pos, ScanWork_, &Sums);
    if (!Check.Holds()) {
      if (Facts.RefusedCount++ < kMaxNotedEntries) {
        VolumeCandidate Candidate{Pos, ""};
        Describe(Check, Candidate);
        Facts.Refused.push_back(Candidate);
      }
      continue;
    }
    EFI_FIRMWARE_VOLUME_HEADER H;
    std::memcpy(&H, Data.data() + Pos, sizeof H);
    ++Found;
    if (!HoldsFiles(H.FileSystemGuid)) {
      if (Facts.OtherFileSystems.size() < kMaxNotedEntries)
        Facts.OtherFileSystems.push_back({Pos, NotFfsReason(H.FileSystemGuid)});
      ++Facts.OtherFileSystemCount;
    } else {
      const std::string Source = Name + " at " + Hex(Pos);
      std::optional<Damage> Damaged;
      Result<void> Added = AddVolume(Source, Name, {Pos, false}, Data.data() + Pos, Data.size() - Pos, -1, Damaged);
      if (!Added && !Damaged) {
        Facts.Refused.push_back({Pos, Added.Error()});
        ++Facts.RefusedCount;
        Inputs_.push_back(std::move(Facts));
        return std::move(Added).Context(Source);
      }
      if (Damaged) Facts.LeftOut.push_back({Source, {Pos, false}, -1, *Damaged});
      else Facts.Volumes.push_back(Volumes_.size() - 1);
    }
    Pos += static_cast<size_t>(H.FvLength) - 8;
  }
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

Result<void> VolumeSet::OpenNestedVolumes() {
  if (Result<void> Opened = OpenNested(); !Opened) return Opened;
  if (HandlersGiven_) return Success();
  // The platform's handlers are the DXE core's: read again with them when
  // they differ from every handler, which the first reading assumed.
  const std::optional<std::pair<HandlerSet, size_t>> Core = DxeCoreHandlers();
  if (!Core) return Success();
  HandlersFrom_ = Core->second;
  Handlers_ = Core->first;
  for (int A = Volumes_[Core->second].Parent; A >= 0; A = Volumes_[A].Parent) BeforeDxe_.insert(Volumes_[A].Source);
  // Read again only when a handler the platform lacks was used where DXE
  // reads: otherwise the first reading is the platform's.
  const bool Differs = std::any_of(HandlerUses_.begin(), HandlerUses_.end(), [&](const HandlerUse &U) {
    return !(Handlers_ & HandlerBit(U.D)) && !(U.VolumeImageFile && BeforeDxe_.count(U.Source));
  });
  if (!Differs) return Success();
  const std::vector<GivenInput> Inputs = std::move(Given_);
  Given_.clear();
  Volumes_.clear();
  Inputs_.clear();
  Unopened_.clear();
  Broken_.clear();
  HandlerUses_.clear();
  Storage_.clear();
  ScanWork_ = 0;
  Decoded_ = Nodes_ = 0;
  Work_ = DecodeWork{kDecodeWorkPerByte * Budget_};
  for (const GivenInput &In : Inputs) {
    Result<void> Added = In.Flash ? AddFlashImage(In.Name, In.Data, In.Keep) : AddVolumeFile(In.Name, In.Data, In.Keep);
    if (!Added) return Added;
  }
  return OpenNested();
}

std::optional<std::pair<HandlerSet, size_t>> VolumeSet::DxeCoreHandlers() const {
  for (const Volume &V : Volumes_)
    for (const FileNode &F : V.Files) {
      if (F.Type != EFI_FV_FILETYPE_DXE_CORE) continue;
      const SectionNode *Image = nullptr;
      if (FindSection(F, EFI_SECTION_PE32, 0, Image) != EFI_SUCCESS &&
          FindSection(F, EFI_SECTION_TE, 0, Image) != EFI_SUCCESS)
        continue;
      const uint8_t *Bytes = V.At(Image->DataOffset(), Image->DataSize());
      if (Bytes) return std::make_pair(HandlersNamedIn(Bytes, Image->DataSize()), V.Index);
    }
  return std::nullopt;
}

Result<void> VolumeSet::OpenNested() {
  for (size_t I = 0; I < Volumes_.size(); ++I) {
    // Pointers into the files' own storage stay valid while Volumes_ grows.
    std::vector<SectionNode *> Images;
    std::vector<UINT32> Authentication;
    std::vector<std::string> Owners;
    for (FileNode &F : Volumes_[I].Files) {
      if (F.Type != EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) continue;
      CollectVolumeImages(F, Images, Authentication);
      Owners.resize(Images.size(), FormatGuid(F.Name));
    }
    const std::string Input = Volumes_[I].Input;
    const std::string Where = Volumes_[I].Source;
    for (size_t K = 0; K < Images.size(); ++K) {
      SectionNode *S = Images[K];
      const std::string Owner = "volume " + std::to_string(I) + " file " + Owners[K];
      const std::string Source = Owner + " section at " + Hex(S->Offset);
      const FlashLocation At = Volumes_[I].Locate(S->DataOffset());
      auto LeaveOut = [&](Damage Why) {
        Inputs_[Volumes_[I].InputIndex].LeftOut.push_back({Source, At, static_cast<int>(I), std::move(Why)});
      };
      if (Volumes_[I].Depth + 1 > kMaxVolumeDepth) {
        Damage Why{"volumes nested deeper than " + std::to_string(kMaxVolumeDepth), 0};
        Why.Rule = CoreRule::VolumeNestedTooDeep;
        LeaveOut(Why);
        continue;
      }
      // A view: the nested volume's bytes stay where its parent has them.
      ByteView Inner{Volumes_[I].At(S->DataOffset(), S->DataSize()), S->DataSize()};
      if (Inner.Data == nullptr)  // never: a section lies within one piece of its volume
        return Err("section at " + Hex(S->Offset) + " lies outside the volume's bytes").Context(Where);
      // A volume that holds itself (directly or further down) would never end.
      int Again = -1;
      for (int A = static_cast<int>(I); A >= 0 && Again < 0; A = Volumes_[A].Parent) {
        const Volume &Anc = Volumes_[A];
        if (Inner.size() >= Anc.Length && std::memcmp(Inner.data(), Anc.Bytes.data(), Anc.Length) == 0) Again = A;
      }
      if (Again >= 0) {
        Damage Why{"holds volume " + std::to_string(Again) + " again (a loop of nested volumes)", 0};
        Why.Rule = CoreRule::VolumeLoop;
        LeaveOut(Why);
        continue;
      }
      std::optional<Damage> Damaged;
      Result<void> Added = AddVolume(Source, Input, At, Inner.data(), Inner.size(), static_cast<int>(I), Damaged);
      if (!Added && !Damaged) return std::move(Added).Context(Source);
      if (Damaged) {
        LeaveOut(*Damaged);
        continue;
      }
      S->NestedVolume = static_cast<int>(Volumes_.size() - 1);
      Volumes_.back().Authentication = Authentication[K] | Volumes_[I].Authentication;
    }
  }
  return Success();
}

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
  if (Into > It->Bytes.Size || Size > It->Bytes.Size - Into) return nullptr;
  return It->Bytes.Data + Into;
}

FlashLocation Volume::Locate(size_t Offset) const {
  if (Offset < Length || Decoded.empty()) return Origin.Decoded ? Origin : FlashLocation{Origin.Flash + Offset, false};
  auto It = std::upper_bound(Decoded.begin(), Decoded.end(), Offset,
                             [](size_t O, const DecodedStream &D) { return O < D.At; });
  if (It == Decoded.begin()) return Origin;
  // The section a stream came from lies before the stream: this ends.
  FlashLocation Section = Locate(std::prev(It)->Section);
  return {Section.Flash, true};
}

std::string VolumeSet::OverBudget(const std::string &What) const {
  return What + " than the budget for decoded data leaves (" + SizeText(Budget_) + ", " + SizeText(Decoded_) +
         " used)";
}

std::string UserInterfaceName(const std::vector<SectionNode> &Sections) {
  for (const SectionNode &S : Sections) {
    if (S.Type == EFI_SECTION_USER_INTERFACE) return S.Text;
    std::string Inner = UserInterfaceName(S.Children);
    if (!Inner.empty()) return Inner;
  }
  return "";
}

}  // namespace orv::fv
