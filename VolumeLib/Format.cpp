#include "VolumeLib/Format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv::fv {

using base::ReadField;
namespace {

// Sums of the even-placed and the odd-placed bytes: Sum16 is Even + 256 *
// Odd, at several bytes per instruction instead of one.
struct ByteSums {
  uint64_t Even = 0, Odd = 0;
};

ByteSums SumBytes(const uint8_t *Data, size_t Size) {
  ByteSums S;
  size_t I = 0;
#if defined(__SSE2__)
  const __m128i Zero = _mm_setzero_si128(), Low = _mm_set1_epi16(0x00FF);
  __m128i Even = Zero, Odd = Zero;
  for (; I + 16 <= Size; I += 16) {
    // Each 16-bit lane holds an even-placed byte low and an odd-placed one high, so the mask keeps
    // the even bytes and the shift by 8 brings down the odd ones.
    __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Data + I));
    // psadbw against zero: the 8 bytes of each half summed into 64 bits.
    Even = _mm_add_epi64(Even, _mm_sad_epu8(_mm_and_si128(V, Low), Zero));
    Odd = _mm_add_epi64(Odd, _mm_sad_epu8(_mm_srli_epi16(V, 8), Zero));
  }
  alignas(16) uint64_t E[2], O[2];
  _mm_store_si128(reinterpret_cast<__m128i *>(E), Even);
  _mm_store_si128(reinterpret_cast<__m128i *>(O), Odd);
  S.Even = E[0] + E[1];
  S.Odd = O[0] + O[1];
#endif
  for (; I < Size; ++I) (I % 2 ? S.Odd : S.Even) += Data[I];
  return S;
}

}  // namespace

uint8_t Sum8(const uint8_t *Data, size_t Size) {
  uint64_t Sum = 0;
  size_t I = 0;
#if defined(__SSE2__)
  // One psadbw per 16 bytes, four sums apart so the additions overlap.
  const __m128i Zero = _mm_setzero_si128();
  __m128i A = Zero, B = Zero, C = Zero, D = Zero;
  auto At = [Data](size_t K) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(Data + K)); };
  for (; I + 64 <= Size; I += 64) {
    A = _mm_add_epi64(A, _mm_sad_epu8(At(I), Zero));
    B = _mm_add_epi64(B, _mm_sad_epu8(At(I + 16), Zero));
    C = _mm_add_epi64(C, _mm_sad_epu8(At(I + 32), Zero));
    D = _mm_add_epi64(D, _mm_sad_epu8(At(I + 48), Zero));
  }
  alignas(16) uint64_t Lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i *>(Lanes), _mm_add_epi64(_mm_add_epi64(A, B), _mm_add_epi64(C, D)));
  Sum = Lanes[0] + Lanes[1];
#endif
  for (; I < Size; ++I) Sum += Data[I];
  // Narrowing only at the end is exact, because 256 divides the range of the 64-bit sum.
  return static_cast<uint8_t>(Sum);
}

uint16_t Sum16(const uint8_t *Data, size_t Size) {
  // An odd last byte is dropped. Bytes 01 02 03 04 give Even 4 and Odd 6, so 0x0604, which is
  // 0x0201 + 0x0403.
  ByteSums S = SumBytes(Data, Size & ~size_t{1});
  return static_cast<uint16_t>(S.Even + (S.Odd << 8));
}

uint8_t FileHeaderSum(const uint8_t *F, size_t HeaderSize) {
  // Subtracting the two bytes counts them as 0 without writing to the header; the cast wraps a
  // negative difference modulo 256.
  return static_cast<uint8_t>(Sum8(F, HeaderSize) - F[kFileStateAt] - F[kFileChecksumAt]);
}

uint8_t ExpectedFileChecksum(const uint8_t *F, size_t HeaderSize, size_t Size) {
  if (!(F[kFileAttributesAt] & FFS_ATTRIB_CHECKSUM)) return FFS_FIXED_CHECKSUM;
  // Size must be at least HeaderSize, or the length wraps. A data sum of 0x30 gives 0xD0; a sum of
  // 0 gives 0x100, which narrows to 0.
  return static_cast<uint8_t>(0x100 - Sum8(F + HeaderSize, Size - HeaderSize));
}

void SealFile(uint8_t *F, size_t Available) {
  const size_t HeaderSize = FileHeaderSize(F[kFileAttributesAt]);
  uint64_t Size = FileSize(F);
  if (Size > Available) Size = Available;
  // Raising a too small size leaves an empty data range and keeps the subtraction in
  // ExpectedFileChecksum from wrapping.
  if (Size < HeaderSize) Size = HeaderSize;
  F[kFileChecksumAt] = ExpectedFileChecksum(F, HeaderSize, static_cast<size_t>(Size));
  // FileHeaderSum counts this byte, so the old value must be cleared before the new one is
  // derived.
  F[kHeaderChecksumAt] = 0;
  F[kHeaderChecksumAt] = static_cast<uint8_t>(0x100 - FileHeaderSum(F, HeaderSize));
}

FileState StateOf(UINT8 RawState, bool ErasePolarity) {
  const UINT8 State = ErasePolarity ? static_cast<UINT8>(~RawState) : RawState;
  int Highest = -1;
  for (int B = 7; B >= 0 && Highest < 0; --B)
    if (State & (1u << B)) Highest = B;
  switch (Highest < 0 ? 0 : 1u << Highest) {
    case EFI_FILE_DATA_VALID:
    case EFI_FILE_MARKED_FOR_UPDATE: return FileState::Live;
    case EFI_FILE_HEADER_CONSTRUCTION: return FileState::UnderConstruction;
    case EFI_FILE_HEADER_VALID: return FileState::HeaderOnly;
    case EFI_FILE_DELETED: return FileState::Deleted;
    case EFI_FILE_HEADER_INVALID: return FileState::HeaderInvalid;
    default: return FileState::Unknown;
  }
}

size_t NextVolumeSignature(const uint8_t *Data, size_t Size, size_t From) {
  static_assert(kVolumeSignatureAt % 8 == 0, "signatures of 8-aligned volumes are 8-aligned");
  // Keeps the subtraction below from wrapping on a short buffer.
  if (Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return Size;
  const size_t Last = Size - sizeof(EFI_FIRMWARE_VOLUME_HEADER);  // the last start a header fits at
  size_t Pos = From;
#if defined(__SSE2__)
  // Two starts per 16 bytes: the signature dwords at 0 and 8 of each load.
  const __m128i Signature = _mm_set1_epi32(static_cast<int>(EFI_FVH_SIGNATURE));
  // The bound makes a header fit at both Pos and Pos + 8, which also keeps the 16-byte load inside
  // the buffer.
  for (; Pos + 8 <= Last; Pos += 16) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Data + Pos + kVolumeSignatureAt));
    const int Hits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(V, Signature)));
    // Bits 0 and 2 are the dwords at 0 and 8; bits 1 and 3 lie off the 8-byte steps and are
    // ignored. The lower start is tested first so the first match wins.
    if (Hits & 1) return Pos;
    if (Hits & 4) return Pos + 8;
  }
#endif
  // After the vector loop at most one start is left. A From past Last skips both loops and returns
  // Size.
  for (; Pos <= Last; Pos += 8)
    if (ReadField<UINT32>(Data + Pos + kVolumeSignatureAt) == EFI_FVH_SIGNATURE) return Pos;
  return Size;
}

void SealVolumeHeader(uint8_t *V) {
  // The sum covers the checksum field itself, so it must be 0 first. Other words summing to 0x1234
  // then give 0xEDCC.
  V[kVolumeChecksumAt] = V[kVolumeChecksumAt + 1] = 0;
  const UINT16 Checksum = static_cast<UINT16>(0x10000 - Sum16(V, VolumeHeaderLength(V)));
  std::memcpy(V + kVolumeChecksumAt, &Checksum, sizeof Checksum);
}

bool FileHasSections(EFI_FV_FILETYPE Type) { return Type != EFI_FV_FILETYPE_RAW; }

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

}  // namespace orv::fv
