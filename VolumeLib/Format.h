// The firmware-volume format's rules, written once: the sizes and header
// sizes of files and sections, the 8- and 16-bit sums and the seals that make
// them hold, the names of file and section types. The parser, the writer, the
// test fixtures and the fuzz targets all read and write volumes through these.
#ifndef ORV_VOLUMELIB_FORMAT_H_
#define ORV_VOLUMELIB_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Base/ByteText.h"
#include "Base/Guid.h"
#include "Uefi.h"
#include "Pi/PiFirmwareFile.h"
#include "Pi/PiFirmwareVolume.h"

namespace orv::fv {

// A little-endian field at P, unaligned.
using base::ReadField;

inline uint32_t Size24(const UINT8 S[3]) { return S[0] | S[1] << 8 | static_cast<uint32_t>(S[2]) << 16; }
inline void SetSize24(UINT8 S[3], uint32_t V) {
  S[0] = static_cast<UINT8>(V);
  S[1] = static_cast<UINT8>(V >> 8);
  S[2] = static_cast<UINT8>(V >> 16);
}

// ---- Sums (vector arithmetic where the host has it) ----
// The bytes' sum modulo 256.
uint8_t Sum8(const uint8_t *Data, size_t Size);
// The sum of Size / 2 little-endian 16-bit words modulo 65536 (Size even).
uint16_t Sum16(const uint8_t *Data, size_t Size);

// ---- Files ----
inline constexpr size_t kFileStateAt = offsetof(EFI_FFS_FILE_HEADER, State);
inline constexpr size_t kHeaderChecksumAt = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck);
inline constexpr size_t kFileChecksumAt = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1;
inline constexpr size_t kFileAttributesAt = offsetof(EFI_FFS_FILE_HEADER, Attributes);
// The largest size the 24-bit field holds; past it only the large-file
// header does, and only in an FFS3 volume.
inline constexpr uint32_t kMaxSmallFileSize = 0xFFFFFF;

inline bool IsLargeFile(UINT8 Attributes) { return Attributes & FFS_ATTRIB_LARGE_FILE; }
inline size_t FileHeaderSize(UINT8 Attributes) {
  return IsLargeFile(Attributes) ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
}
// The size a file header at F declares (F holds FileHeaderSize bytes).
inline uint64_t FileSize(const uint8_t *F) {
  if (IsLargeFile(F[kFileAttributesAt])) return base::ReadField<UINT64>(F + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize));
  return Size24(F + offsetof(EFI_FFS_FILE_HEADER, Size));
}

// What the header checksum covers: the header's bytes with State and the
// file checksum taken as 0. A sealed header sums to 0.
uint8_t FileHeaderSum(const uint8_t *F, size_t HeaderSize);
// The file checksum a file must carry: the value that brings its data to a
// sum of 0 when FFS_ATTRIB_CHECKSUM is set, else FFS_FIXED_CHECKSUM.
uint8_t ExpectedFileChecksum(const uint8_t *F, size_t HeaderSize, size_t Size);

// Sets the file checksum, then the header checksum, of the file at F from
// its own header; Available bytes are present at F (data past them is not
// summed).
void SealFile(uint8_t *F, size_t Available);

// State bits are set by clearing them when the volume's erase value is 1;
// the highest bit set tells the state. HeaderOnly is EFI_FILE_HEADER_VALID:
// a file whose data was never completed.
enum class FileState { Live, UnderConstruction, HeaderOnly, HeaderInvalid, Deleted, Unknown };
FileState StateOf(UINT8 RawState, bool ErasePolarity);

// ---- Sections ----
inline bool IsLargeSection(const uint8_t *S) {
  return Size24(S + offsetof(EFI_COMMON_SECTION_HEADER, Size)) == EFI_SECTION_SIZE_EXTENDED;
}
inline size_t SectionHeaderSize(const uint8_t *S) {
  return IsLargeSection(S) ? sizeof(EFI_COMMON_SECTION_HEADER2) : sizeof(EFI_COMMON_SECTION_HEADER);
}
// S holds SectionHeaderSize(S) bytes.
inline uint64_t SectionSize(const uint8_t *S) {
  if (IsLargeSection(S)) return base::ReadField<UINT32>(S + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
  return Size24(S + offsetof(EFI_COMMON_SECTION_HEADER, Size));
}
// Where a type's own header fields start: right after the common header,
// whichever form it has (the large layouts differ from the small ones only
// in the common header).
inline constexpr size_t kCompressionFieldsSize = sizeof(EFI_COMPRESSION_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER);
inline constexpr size_t kGuidDefinedFieldsSize = sizeof(EFI_GUID_DEFINED_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER);
static_assert(sizeof(EFI_COMPRESSION_SECTION2) - sizeof(EFI_COMMON_SECTION_HEADER2) == kCompressionFieldsSize, "");
static_assert(sizeof(EFI_GUID_DEFINED_SECTION2) - sizeof(EFI_COMMON_SECTION_HEADER2) == kGuidDefinedFieldsSize, "");
inline constexpr size_t kGuidDataOffsetAt = offsetof(EFI_GUID_DEFINED_SECTION, DataOffset) - sizeof(EFI_COMMON_SECTION_HEADER);
inline constexpr size_t kGuidAttributesAt = offsetof(EFI_GUID_DEFINED_SECTION, Attributes) - sizeof(EFI_COMMON_SECTION_HEADER);
inline constexpr size_t kUncompressedLengthAt =
    offsetof(EFI_COMPRESSION_SECTION, UncompressedLength) - sizeof(EFI_COMMON_SECTION_HEADER);
inline constexpr size_t kCompressionTypeAt =
    offsetof(EFI_COMPRESSION_SECTION, CompressionType) - sizeof(EFI_COMMON_SECTION_HEADER);

// ---- Volumes ----
inline constexpr size_t kVolumeSignatureAt = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);
inline constexpr size_t kVolumeChecksumAt = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum);
inline constexpr size_t kBlockMapAt = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
// The smallest header: one block-map entry and the {0, 0} terminator.
inline constexpr size_t kMinVolumeHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
// Every capability and status bit (readable, writable, lockable, memory
// mapped, erase polarity 1), as the writer declares its volumes.
inline constexpr UINT32 kAllCapabilities =
    EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_WRITE_DISABLED_CAP |
    EFI_FVB2_WRITE_ENABLED_CAP | EFI_FVB2_WRITE_STATUS | EFI_FVB2_LOCK_CAP | EFI_FVB2_LOCK_STATUS |
    EFI_FVB2_STICKY_WRITE | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY | EFI_FVB2_READ_LOCK_CAP |
    EFI_FVB2_READ_LOCK_STATUS | EFI_FVB2_WRITE_LOCK_CAP | EFI_FVB2_WRITE_LOCK_STATUS;
inline constexpr unsigned kVolumeAlignmentShift = 16;  // EFI_FVB2_ALIGNMENT holds log2 of the alignment

// The first offset from From on, in steps of 8 (the alignment volumes
// start at), at which a volume header fits in Size bytes and its signature
// field holds _FVH; Size when there is none.
size_t NextVolumeSignature(const uint8_t *Data, size_t Size, size_t From);

// The header length of the volume at V (V holds a whole header).
inline size_t VolumeHeaderLength(const uint8_t *V) {
  return base::ReadField<UINT16>(V + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
}
// Sets the header checksum of the volume at V so its header's words sum to
// 0 (V holds HeaderLength bytes).
void SealVolumeHeader(uint8_t *V);

inline constexpr EFI_GUID kFileSystem2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
inline constexpr EFI_GUID kFileSystem3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
inline constexpr EFI_GUID kLzmaSectionGuid = LZMA_CUSTOM_DECOMPRESS_GUID;
// Only FFS2 and FFS3 volumes hold files; others (variable stores) do not.
inline bool HoldsFiles(const EFI_GUID &FileSystem) {
  return base::SameGuid(FileSystem, kFileSystem2Guid) || base::SameGuid(FileSystem, kFileSystem3Guid);
}

// ---- Names ----
// Files of the types ReadSection reads sections of: every type but raw (a
// pad file is never found by name at all).
bool FileHasSections(EFI_FV_FILETYPE Type);
const char *FileTypeName(EFI_FV_FILETYPE Type);
const char *SectionTypeName(EFI_SECTION_TYPE Type);

}  // namespace orv::fv

#endif
