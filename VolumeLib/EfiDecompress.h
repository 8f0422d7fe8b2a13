// The standard compression of UEFI: LZ77 matches and literals, Huffman-coded
// in blocks. A stream is its compressed size and its original size (two
// little-endian UINT32) and then the bits, read from the most significant bit
// of each byte on. Each block starts with its symbol count and three code
// tables: the code-length code, the literal-and-length code, the position
// code. The EFI 1.1 form and the Tiano form differ only in the width of the
// position code's count: 4 bits against 5 (the Tiano form's window is larger).
#ifndef ORV_VOLUMELIB_EFI_DECOMPRESS_H_
#define ORV_VOLUMELIB_EFI_DECOMPRESS_H_

#include <cstddef>
#include <cstdint>

#include "Base/Result.h"

namespace orv::fv {

enum class EfiCompressVariant { Efi11, Tiano };

inline constexpr size_t kEfiCompressHeaderSize = 8;

struct EfiCompressSizes {
  uint32_t Compressed = 0;  // the bits' bytes, after the header
  uint32_t Original = 0;
};

// The two sizes of the header; refused when the header is cut short or
// declares more compressed bytes than Size holds after it.
base::Result<EfiCompressSizes> EfiCompressHeader(EfiCompressVariant Variant, const uint8_t *Data, size_t Size);

// Decodes the whole stream into Out, which holds exactly the original size
// the header declares (OutSize must equal it). Refuses corrupt code tables,
// a match reaching before the start, and a stream whose bits run out before
// the output is complete. The working tables are a fixed few kilobytes.
//
// Time is linear in OutSize plus the number of blocks, each of which fills
// its code tables (kEfiBlockWork table entries) whatever it holds: a stream
// of one-symbol blocks does thousands of units of work per byte it makes.
// WorkLeft is what may be spent, in units of one table entry or output byte:
// OutSize is taken from it first, then each block's tables; a stream that
// would spend more is refused with OutOfWork set.
inline constexpr uint64_t kEfiBlockWork = (1u << 12) + 2 * (1u << 8) + 510 + 19 + 31;
base::Result<void> EfiDecompress(EfiCompressVariant Variant, const uint8_t *Data, size_t Size, uint8_t *Out,
                                 size_t OutSize, uint64_t &WorkLeft, bool &OutOfWork);

}  // namespace orv::fv

#endif
