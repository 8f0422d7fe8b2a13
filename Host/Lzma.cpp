#include "Host/Lzma.h"

#include <lzma.h>

#include <new>

namespace orv::host {

bool LzmaDeclaredSize(const uint8_t *Data, size_t Size, uint64_t &Declared) {
  if (Size < kLzmaHeaderSize) return false;
  Declared = 0;
  for (int I = 7; I >= 0; --I) Declared = Declared << 8 | Data[5 + I];
  return true;
}

Result<LzmaOutput> LzmaDecode(const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit, LzmaFilter Filter) {
  OverLimit = false;
  uint64_t Expected = 0;
  if (!LzmaDeclaredSize(Data, Size, Expected)) {
    return Err("LZMA header truncated");
  }
  const bool Known = Expected != kLzmaSizeUnknown;
  if (Known && Expected > Limit) {
    OverLimit = true;
    return Err("LZMA header declares " + std::to_string(Expected) + " bytes decoded, more than the " +
               std::to_string(Limit) + " allowed");
  }
  lzma_options_lzma Options{};
  lzma_filter Filters[3];
  lzma_filter *Lzma = &Filters[Filter == LzmaFilter::X86 ? 1 : 0];
  Filters[0].id = LZMA_FILTER_X86;  // replaced by LZMA1 when there is no converter
  Filters[0].options = nullptr;
  Lzma->id = LZMA_FILTER_LZMA1EXT;
  Lzma->options = &Options;
  Lzma[1].id = LZMA_VLI_UNKNOWN;
  Lzma[1].options = nullptr;
  // Property byte and dictionary size, as the LZMA1 header gives them.
  if (lzma_properties_decode(Lzma, nullptr, Data, 5) != LZMA_OK) {
    return Err("LZMA properties invalid");
  }
  lzma_options_lzma *Decoded = static_cast<lzma_options_lzma *>(Lzma->options);
  // The header's dictionary size is whatever the file says (up to 4 GiB,
  // allocated up front, and written as far as the output goes). No match
  // reaches further back than the output is long, so a dictionary of the
  // output's size decodes every valid stream; beyond that the dictionary
  // takes what the limit leaves beside the output.
  const uint64_t Declared = Decoded->dict_size;
  uint64_t Dictionary = Declared;
  if (Known && Dictionary > Expected) Dictionary = Expected;
  const uint64_t Share = Known ? Limit - Expected : Limit / 2;
  const bool Cut = Dictionary > Share;
  if (Cut) Dictionary = Share;
  if (Dictionary < kLzmaMinDictionary) Dictionary = kLzmaMinDictionary;
  Decoded->dict_size = static_cast<uint32_t>(Dictionary);
  const uint64_t Room = Known ? Expected : Limit - (Dictionary < Limit ? Dictionary : Limit);
  Decoded->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  Decoded->ext_size_low = static_cast<uint32_t>(Expected);
  Decoded->ext_size_high = static_cast<uint32_t>(Expected >> 32);

  lzma_stream Stream = LZMA_STREAM_INIT;
  lzma_ret Ret = lzma_raw_decoder(&Stream, Filters);
  free(Lzma->options);
  if (Ret != LZMA_OK) {
    return Err(Ret == LZMA_MEM_ERROR ? "LZMA decoder out of memory" : "LZMA decoder refused the stream");
  }
  // Not value-initialised: pages the stream never reaches stay unallocated.
  // One byte past the room tells a stream of unknown size that runs over it.
  const size_t Capacity = static_cast<size_t>(Room) + (Known ? 0 : 1);
  std::unique_ptr<uint8_t[]> Buffer(new (std::nothrow) uint8_t[Capacity ? Capacity : 1]);
  if (!Buffer) {
    lzma_end(&Stream);
    return Err("no memory for " + std::to_string(Capacity) + " decoded bytes");
  }
  Stream.next_in = Data + kLzmaHeaderSize;
  Stream.avail_in = Size - kLzmaHeaderSize;
  Stream.next_out = Buffer.get();
  Stream.avail_out = Capacity;
  Ret = lzma_code(&Stream, LZMA_FINISH);
  size_t Produced = Capacity - Stream.avail_out;
  lzma_end(&Stream);
  if (!Known && Produced > Room) {
    OverLimit = true;
    return Err("LZMA stream of unknown size decodes to more than the " + std::to_string(Room) + " bytes its " +
               std::to_string(Dictionary) + "-byte dictionary leaves of the " + std::to_string(Limit) + " allowed");
  }
  if (Ret == LZMA_DATA_ERROR && Cut) {
    // Corrupt, or reaching back past the dictionary the limit left.
    OverLimit = true;
    const std::string Beside = Known ? std::to_string(Expected) + " decoded bytes" : std::string("the output");
    return Err("LZMA stream corrupt or reaching back further than the " + std::to_string(Dictionary) +
               "-byte dictionary the " + std::to_string(Limit) + " bytes allowed leave beside " + Beside +
               " (its header asks " + std::to_string(Declared) + ")");
  }
  if (Ret != LZMA_STREAM_END) {
    return Err(Ret == LZMA_BUF_ERROR || Ret == LZMA_OK ? "LZMA stream truncated" : "LZMA stream corrupt");
  }
  if (Known && Produced != Expected) {
    return Err("LZMA stream shorter than its header says");
  }
  LzmaOutput Out;
  Out.Data = std::move(Buffer);
  Out.Size = Produced;
  return Out;
}

Result<std::vector<uint8_t>> LzmaEncode(const std::vector<uint8_t> &Input, bool SizeKnown, uint32_t Preset) {
  const uint64_t Declared = SizeKnown ? Input.size() : kLzmaSizeUnknown;
  lzma_options_lzma Options;
  if (lzma_lzma_preset(&Options, Preset)) return Err("LZMA preset");
  // A known size ends the stream; without one, the end marker does.
  Options.ext_flags = SizeKnown ? 0 : LZMA_LZMA1EXT_ALLOW_EOPM;
  Options.ext_size_low = static_cast<uint32_t>(SizeKnown ? Declared : 0);
  Options.ext_size_high = static_cast<uint32_t>(SizeKnown ? Declared >> 32 : 0);
  lzma_filter Filters[2] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};

  std::vector<uint8_t> Out(kLzmaHeaderSize);
  uint32_t PropsSize = 0;
  if (lzma_properties_size(&PropsSize, &Filters[0]) != LZMA_OK || PropsSize != 5 ||
      lzma_properties_encode(&Filters[0], Out.data()) != LZMA_OK)
    return Err("LZMA properties");
  for (int I = 0; I < 8; ++I) Out[5 + I] = static_cast<uint8_t>(Declared >> (8 * I));

  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&Stream, Filters) != LZMA_OK) return Err("LZMA encoder");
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
  if (Ret != LZMA_STREAM_END) return Err("LZMA encoding failed");
  return Out;
}

}  // namespace orv::host
