// Every section decoder over arbitrary streams.
//
// Input: the decoder (first byte, modulo the number of decoders), the limit
// in 4 KiB steps (second byte: 4 KiB to 1 MiB), then the stream as Decode
// takes it. A decoder must refuse or decode within the limit, never read
// past the stream (it sits at the end of its own heap block) and say
// OverLimit only on a refusal. Seeds: Fuzz/make_decoder_seeds.sh, from EDK II
// BaseTools' encoders and Debian's brotli.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VolumeLib/SectionDecoders.h"

namespace {

using orv::fv::Decoder;

constexpr Decoder kDecoders[] = {Decoder::EfiStandard, Decoder::Tiano,  Decoder::Lzma,
                                 Decoder::LzmaX86,     Decoder::Brotli, Decoder::Crc32};

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz_decoders: %s\n", What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) return 0;
  const Decoder D = kDecoders[Data[0] % (sizeof kDecoders / sizeof kDecoders[0])];
  const size_t Limit = (size_t{Data[1]} + 1) * 4096;
  const size_t Length = Size - 2;
  std::unique_ptr<uint8_t[]> Stream(new uint8_t[Length ? Length : 1]);
  if (Length) std::memcpy(Stream.get(), Data + 2, Length);

  bool OverLimit = true;
  orv::base::Result<orv::fv::Decoded> Out = orv::fv::Decode(D, Stream.get(), Length, Limit, OverLimit);
  if (!Out) {
    if (Out.Error().empty()) Fail("a refusal without a reason");
    return 0;
  }
  if (OverLimit) Fail("OverLimit set on a decoded stream");
  if (Out->Size > Limit) Fail("decoded past the limit");
  if (Out->Size && !Out->Data) Fail("decoded bytes without a buffer");
  if (D == Decoder::Crc32 && (Out->Size != Length - 4 || std::memcmp(Out->Data.get(), Stream.get() + 4, Out->Size)))
    Fail("CRC32 data not passed through");
  return 0;
}
