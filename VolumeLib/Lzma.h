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

#include "Host/Result.h"

namespace orv::host {

inline constexpr uint64_t kLzmaSizeUnknown = ~0ull;
inline constexpr size_t kLzmaHeaderSize = 13;

// The size the header declares (kLzmaSizeUnknown for none), or false when
// the header is truncated.
bool LzmaDeclaredSize(const uint8_t *Data, size_t Size, uint64_t &Declared);

struct LzmaOutput {
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
};

// Decodes at most Limit bytes. A declared size above Limit is refused before
// anything is allocated; a stream of unknown size that runs past Limit is
// refused when it does. Either way OverLimit is set, so the caller can say
// which limit. The output buffer is not filled in advance: only the pages
// the stream writes become resident. Refuses truncated and corrupt streams
// and streams that end before or after their size.
Result<LzmaOutput> LzmaDecode(const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit);
// Writes the same format, with the size known, so no end marker is emitted;
// with SizeKnown false, the size field says unknown and an end marker ends
// the stream. Preset is xz's 0 (fast, small dictionary) to 9.
Result<std::vector<uint8_t>> LzmaEncode(const std::vector<uint8_t> &Input, bool SizeKnown = true, uint32_t Preset = 6);

}  // namespace orv::host

#endif
