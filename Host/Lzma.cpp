#include "Host/Lzma.h"

#include <lzma.h>

#include <stdexcept>

namespace orv::host {

bool LzmaDecode(const uint8_t *Data, size_t Size, size_t Limit, std::vector<uint8_t> &Out, std::string &Error) {
  if (Size < 13) {
    Error = "LZMA header truncated";
    return false;
  }
  uint64_t Expected = 0;
  for (int I = 7; I >= 0; --I) Expected = Expected << 8 | Data[5 + I];
  if (Expected > Limit) {
    Error = "LZMA uncompressed size " + std::to_string(Expected) + " too large";
    return false;
  }
  lzma_options_lzma Options{};
  lzma_filter Filters[2];
  Filters[0].id = LZMA_FILTER_LZMA1EXT;
  Filters[0].options = &Options;
  Filters[1].id = LZMA_VLI_UNKNOWN;
  Filters[1].options = nullptr;
  // Property byte and dictionary size, as the LZMA1 header gives them.
  if (lzma_properties_decode(&Filters[0], nullptr, Data, 5) != LZMA_OK) {
    Error = "LZMA properties invalid";
    return false;
  }
  lzma_options_lzma *Decoded = static_cast<lzma_options_lzma *>(Filters[0].options);
  // The header's dictionary size is whatever the file says (up to 4 GiB, all
  // allocated up front); no match reaches further back than the output is
  // long, so a dictionary of the output's size decodes every valid stream.
  if (Decoded->dict_size > Expected)
    Decoded->dict_size = static_cast<uint32_t>(Expected < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : Expected);
  Decoded->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  Decoded->ext_size_low = static_cast<uint32_t>(Expected);
  Decoded->ext_size_high = static_cast<uint32_t>(Expected >> 32);

  lzma_stream Stream = LZMA_STREAM_INIT;
  lzma_ret Ret = lzma_raw_decoder(&Stream, Filters);
  free(Filters[0].options);
  if (Ret != LZMA_OK) {
    Error = "LZMA decoder refused the stream";
    return false;
  }
  Out.assign(static_cast<size_t>(Expected), 0);
  Stream.next_in = Data + 13;
  Stream.avail_in = Size - 13;
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  Ret = lzma_code(&Stream, LZMA_FINISH);
  size_t Produced = Out.size() - Stream.avail_out;
  lzma_end(&Stream);
  if (Ret != LZMA_STREAM_END) {
    Error = Ret == LZMA_BUF_ERROR || Ret == LZMA_OK ? "LZMA stream truncated" : "LZMA stream corrupt";
    return false;
  }
  if (Produced != Expected) {
    Error = "LZMA stream shorter than its header says";
    return false;
  }
  return true;
}

std::vector<uint8_t> LzmaEncode(const std::vector<uint8_t> &Input) {
  lzma_options_lzma Options;
  lzma_lzma_preset(&Options, 6);
  Options.ext_flags = 0;
  Options.ext_size_low = static_cast<uint32_t>(Input.size());
  Options.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(Input.size()) >> 32);
  lzma_filter Filters[2] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};

  std::vector<uint8_t> Out(13);
  uint32_t PropsSize = 0;
  if (lzma_properties_size(&PropsSize, &Filters[0]) != LZMA_OK || PropsSize != 5 ||
      lzma_properties_encode(&Filters[0], Out.data()) != LZMA_OK)
    throw std::runtime_error("LZMA properties");
  for (int I = 0; I < 8; ++I) Out[5 + I] = static_cast<uint8_t>(static_cast<uint64_t>(Input.size()) >> (8 * I));

  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&Stream, Filters) != LZMA_OK) throw std::runtime_error("LZMA encoder");
  std::vector<uint8_t> Chunk(1 << 16);
  Stream.next_in = Input.data();
  Stream.avail_in = Input.size();
  lzma_ret Ret;
  do {
    Stream.next_out = Chunk.data();
    Stream.avail_out = Chunk.size();
    Ret = lzma_code(&Stream, LZMA_FINISH);
    Out.insert(Out.end(), Chunk.data(), Chunk.data() + (Chunk.size() - Stream.avail_out));
  } while (Ret == LZMA_OK);
  lzma_end(&Stream);
  if (Ret != LZMA_STREAM_END) throw std::runtime_error("LZMA encoding failed");
  return Out;
}

}  // namespace orv::host
