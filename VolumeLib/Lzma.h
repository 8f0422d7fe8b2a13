// LZMA as firmware volumes carry it in GUID-defined sections (the
// LZMA_CUSTOM_DECOMPRESS_GUID definition): a 5-byte property header, the
// uncompressed size as 8 little-endian bytes, then the raw LZMA stream. A size
// of all ones means "unknown": the stream then ends with an end marker (as
// `xz --format=lzma` writes it).
#ifndef ORV_HOST_LZMA_H_
#define ORV_HOST_LZMA_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Result.h"

namespace orv::fv {

inline constexpr uint64_t kLzmaSizeUnknown = ~0ull;
inline constexpr size_t kLzmaHeaderSize = 13;

// The size the header declares (kLzmaSizeUnknown for none), or false when
// the header is truncated.
bool LzmaDeclaredSize(const uint8_t *Data, size_t Size, uint64_t &Declared);

struct LzmaOutput {
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
};

// The x86 branch converter (BCJ) some sections apply before compressing:
// call and jump targets made absolute, so repeated calls compress better.
enum class LzmaFilter { None, X86 };

// Decodes at most Limit bytes, the decoder's dictionary included: the
// dictionary is what the header says, cut to the output's size and then to
// what Limit leaves beside the output, so output and dictionary together stay
// within Limit (plus 4 KiB, the smallest dictionary). A declared size above
// Limit is refused before anything is allocated; a stream of unknown size
// gets Limit less its dictionary and is refused when it runs past that; a
// stream reaching back further than a dictionary so cut is refused too.
// Each time OverLimit is set, so the caller can say which limit. The output
// buffer is not filled in advance. For a stream of known size (whose output
// and dictionary a valid stream writes whole) a thread faults their pages in
// ahead of the decoder; of unknown size, only the pages the stream writes
// become resident. Refuses truncated and corrupt streams and streams that end
// before or after their size. With LzmaFilter::X86 the decoded bytes go
// through the converter's inverse, as LZMA_CUSTOM_DECOMPRESS_F86 sections need.
base::Result<LzmaOutput> LzmaDecode(const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit,
                              LzmaFilter Filter = LzmaFilter::None);
// The decoder for a stream of known size whose properties liblzma does not
// take: a literal context of lc + lp = 5 bits, which EDK II's LZMA handler
// decodes (its 64 KiB scratch holds the probabilities for up to 5). The
// output, Expected bytes, is the dictionary; refused like LzmaDecode's, and
// when its range coder does not end clean at the size nor an end marker
// follow.
base::Result<LzmaOutput> LzmaDecodeWide(const uint8_t *Data, size_t Size, uint64_t Expected);

// Writes the same format, with the size known, so no end marker is emitted;
// with SizeKnown false, the size field says unknown and an end marker ends
// the stream. Preset is xz's 0 (fast, small dictionary) to 9.
base::Result<std::vector<uint8_t>> LzmaEncode(const std::vector<uint8_t> &Input, bool SizeKnown = true, uint32_t Preset = 6);

// The smallest dictionary the decoder works with, whatever the header says.
inline constexpr size_t kLzmaMinDictionary = 4096;

}  // namespace orv::fv

#endif
