#include "VolumeLib/Lzma.h"

#include <lzma.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

namespace orv::fv {

using base::Result;
using base::Err;

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

// A fresh page costs the kernel a fault and a zero-fill, and a decoded stream
// of several MiB needs two buffers of them (the decoder's dictionary and the
// output): about a tenth of the decoding time. For a stream of known size a
// thread faults both in ahead of the decoder, a piece at a time, and stops
// as soon as the decoding does; it never writes a byte, so what it meets
// already decoded stays as it is.
class PagesAhead {
 public:
  // Blocks this large get the thread; smaller ones fault in faster than a
  // thread starts.
  static constexpr size_t kFrom = 4u << 20;

  void Add(void *P, size_t Size) {
    const uintptr_t Page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t Begin = (reinterpret_cast<uintptr_t>(P) + Page - 1) & ~(Page - 1);
    const uintptr_t End = (reinterpret_cast<uintptr_t>(P) + Size) & ~(Page - 1);
    // Once the thread runs, the blocks are its own.
    if (!Started_ && Size >= kFrom && Count_ < 2 && End > Begin) Blocks_[Count_++] = {Begin, End - Begin};
  }
  void Start() {
    Started_ = true;
    if (Count_ == 0) return;
    try {
      Thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error &) {
      // No thread: the decoder faults its pages in itself.
    }
  }
  // Before either block is freed.
  void Stop() {
    Stop_.store(true);
    if (Thread_.joinable()) Thread_.join();
  }
  ~PagesAhead() { Stop(); }

  // The allocator liblzma takes its dictionary from: malloc, the large
  // block noted.
  lzma_allocator Allocator{&Alloc, &Free, this};

 private:
  static void *Alloc(void *Self, size_t Count, size_t Size) {
    if (Size != 0 && Count > SIZE_MAX / Size) return nullptr;
    void *P = malloc(Count * Size);
    if (P) static_cast<PagesAhead *>(Self)->Add(P, Count * Size);
    return P;
  }
  static void Free(void *, void *P) { free(P); }

  void Run() {
    constexpr size_t kPiece = 1u << 20;
    for (size_t At = 0; !Stop_.load(); At += kPiece) {
      bool Left = false;
      for (size_t I = 0; I < Count_; ++I) {
        if (At >= Blocks_[I].Size) continue;
        Left = true;
        const size_t N = Blocks_[I].Size - At < kPiece ? Blocks_[I].Size - At : kPiece;
        if (madvise(reinterpret_cast<void *>(Blocks_[I].Begin + At), N, MADV_POPULATE_WRITE) != 0 && errno != EINTR)
          return;  // a kernel without it, or no memory: the decoder faults the rest in
      }
      if (!Left) return;
    }
  }

  struct Block {
    uintptr_t Begin = 0;
    size_t Size = 0;
  };
  Block Blocks_[2];
  size_t Count_ = 0;
  bool Started_ = false;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};

}  // namespace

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
  // Property byte and dictionary size, as the LZMA1 header gives them. A
  // literal context of 5 bits is past liblzma and within EDK II's handler;
  // past 5 the handler fails too (CoreRule::LzmaLiteralContext).
  if (lzma_properties_decode(Lzma, nullptr, Data, 5) != LZMA_OK) {
    const unsigned D = Data[0];
    if (D < 9 * 5 * 5 && D % 9 + D / 9 % 5 == 5 && Known && Filter == LzmaFilter::None)
      return LzmaDecodeWide(Data, Size, Expected);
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

  PagesAhead Ahead;
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (Known) Stream.allocator = &Ahead.Allocator;
  lzma_ret Ret = lzma_raw_decoder(&Stream, Filters);
  free(Lzma->options);
  if (Ret != LZMA_OK) {
    return Err(Ret == LZMA_MEM_ERROR ? "LZMA decoder out of memory" : "LZMA decoder refused the stream");
  }
  // Not value-initialised: of a stream of unknown size, pages it never
  // reaches stay unallocated. One byte past the room tells a stream of unknown size that runs over it.
  const size_t Capacity = static_cast<size_t>(Room) + (Known ? 0 : 1);
  std::unique_ptr<uint8_t[]> Buffer(new (std::nothrow) uint8_t[Capacity ? Capacity : 1]);
  if (!Buffer) {
    lzma_end(&Stream);
    return Err("no memory for " + std::to_string(Capacity) + " decoded bytes");
  }
  if (Known) {
    Ahead.Add(Buffer.get(), Capacity);
    Ahead.Start();
  }
  Stream.next_in = Data + kLzmaHeaderSize;
  Stream.avail_in = Size - kLzmaHeaderSize;
  Stream.next_out = Buffer.get();
  Stream.avail_out = Capacity;
  Ret = lzma_code(&Stream, LZMA_FINISH);
  Ahead.Stop();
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

}  // namespace orv::fv
