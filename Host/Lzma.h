// LZMA as firmware volumes carry it in GUID-defined sections (the
// LZMA_CUSTOM_DECOMPRESS_GUID definition): a 5-byte property header, the
// uncompressed size as 8 little-endian bytes, then the raw LZMA stream.
#ifndef ORV_HOST_LZMA_H_
#define ORV_HOST_LZMA_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orv::host {

// Refuses (false, with Error set) sizes above Limit, truncated or corrupt
// streams and streams that end before or after the size in their header.
bool LzmaDecode(const uint8_t *Data, size_t Size, size_t Limit, std::vector<uint8_t> &Out, std::string &Error);
// Writes the same format, with the size known, so no end marker is emitted.
std::vector<uint8_t> LzmaEncode(const std::vector<uint8_t> &Input);

}  // namespace orv::host

#endif
