#include "VolumeLib/SectionDecoders.h"

#include <algorithm>

#include <brotli/decode.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "VolumeLib/Lzma.h"
#include "VolumeLib/EfiDecompress.h"
#include "VolumeLib/Format.h"

namespace orv::fv {

using base::Result;
using base::Err;
using base::ReadField;
namespace {


// Guid means something only where HasGuid is true, so DecoderForGuid and GuidOf both test the flag
// before they use it.
struct Entry {
  Decoder D;
  DecoderInfo Info;
  EFI_GUID Guid;
  bool HasGuid;
};

// The CRC32 section is written without PROCESSING_REQUIRED, so a DXE core
// without the handler still reads its data (untested); the LZMA handler is in
// every OVMF build. The other three come only with a platform that adds them.
constexpr Entry kEntries[] = {
    {Decoder::EfiStandard, {"standard compression (EFI 1.1)", "EFI_DECOMPRESS_PROTOCOL", false}, {}, false},
    {Decoder::Tiano,
     {"Tiano compression", "TianoCustomDecompress", true},
     {0xA31280AD, 0x481E, 0x41B6, {0x95, 0xE8, 0x12, 0x7F, 0x4C, 0x98, 0x47, 0x79}},
     true},
    {Decoder::Lzma,
     {"LZMA", "LzmaCustomDecompress", false},
     {0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}},
     true},
    {Decoder::LzmaX86,
     {"LZMA with the x86 converter", "LzmaCustomDecompressF86", true},
     {0xD42AE6BD, 0x1352, 0x4BFB, {0x90, 0x9A, 0xCA, 0x72, 0xA6, 0xEA, 0xE8, 0x89}},
     true},
    {Decoder::Brotli,
     {"Brotli", "BrotliCustomDecompress", true},
     {0x3D532050, 0x5CDA, 0x4FD0, {0x87, 0x9E, 0x0F, 0x7F, 0x63, 0x0D, 0x5A, 0xFB}},
     true},
    {Decoder::Crc32,
     {"CRC32 check", "Crc32GuidedSectionExtraction", false},
     {0xFC1BCDB0, 0x7D31, 0x49AA, {0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83}},
     true},
};

// The reference points into the constant table, so callers may keep it for the life of the
// program.
const Entry &EntryOf(Decoder D) {
  for (const Entry &E : kEntries)
    if (E.D == D) return E;
  // A value with no row of its own gets the first row, so the result is a valid reference even
  // then.
  return kEntries[0];
}

// Failure comes back as an error rather than an exception, and a Size of 0 still allocates one
// byte. The bytes are indeterminate until a decoder writes them.
Result<std::unique_ptr<uint8_t[]>> Allocate(size_t Size, const char *What) {
  // Not value-initialised: only the pages the decoder writes become resident.
  std::unique_ptr<uint8_t[]> P(new (std::nothrow) uint8_t[Size ? Size : 1]);
  if (!P) return Err(std::string("no memory for ") + std::to_string(Size) + " bytes of " + What);
  return P;
}

std::string OverLimitText(const char *What, uint64_t Declared, size_t Limit) {
  return std::string(What) + " header declares " + std::to_string(Declared) + " bytes decoded, more than the " +
         std::to_string(Limit) + " allowed";
}

Result<Decoded> DecodeStandard(EfiCompressVariant Variant, const uint8_t *Data, size_t Size, size_t Limit,
                               bool &OverLimit, DecodeWork &Work) {
  const char *What = Variant == EfiCompressVariant::Efi11 ? "standard compression" : "Tiano compression";
  Result<EfiCompressSizes> Sizes = EfiCompressHeader(Variant, Data, Size);
  if (!Sizes) return Sizes.AsFailure();
  if (Sizes->Original > Limit) {
    OverLimit = true;
    return Err(OverLimitText(What, Sizes->Original, Limit));
  }
  Result<std::unique_ptr<uint8_t[]>> Out = Allocate(Sizes->Original, What);
  if (!Out) return Out.AsFailure();
  if (Result<void> R = EfiDecompress(Variant, Data, Size, Out->get(), Sizes->Original, Work.Left, Work.Exhausted); !R) {
    OverLimit = Work.Exhausted;
    return R.AsFailure();
  }
  return Decoded{std::move(*Out), Sizes->Original};
}

Result<Decoded> DecodeLzma(fv::LzmaFilter Filter, const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit) {
  Result<fv::LzmaOutput> Out = fv::LzmaDecode(Data, Size, Limit, OverLimit, Filter);
  if (!Out) return Out.AsFailure();
  return Decoded{std::move(Out->Data), Out->Size};
}

// EDK II's Brotli sections: the decoded size and the scratch size the
// firmware's decoder should set aside (each a little-endian UINT64), then the
// Brotli stream. The firmware's handler (BrotliUefiDecompressGetInfo) takes
// the low 32 bits of each; its decoder allocates from the scratch alone,
// never freeing, two 64 KiB buffers and then all the decoder asks for
// (CoreRule::BrotliHeader).
constexpr size_t kBrotliHeaderSize = 16;
constexpr uint64_t kBrotliFirmwareBuffers = 2 * 65536;
// What the Brotli decoder may allocate beyond the budget's share: its state
// and Huffman tables, which a hostile stream can push to about a megabyte.
constexpr size_t kBrotliTableAllowance = 2u << 20;

struct BrotliMemory {
  size_t Cap = 0;
  size_t InUse = 0;
  size_t Refused = 0;  // the total a refused allocation would have made
  uint64_t Asked = 0;  // every allocation made, as a scratch that is never freed holds them
};

void *BrotliAlloc(void *Opaque, size_t Size) {
  auto *M = static_cast<BrotliMemory *>(Opaque);
  if (Size > M->Cap - M->InUse) {
    M->Refused = M->InUse + Size;
    return nullptr;
  }
  // A size word in front, so the free knows what it gives back.
  auto *P = static_cast<size_t *>(std::malloc(Size + sizeof(std::max_align_t)));
  if (!P) return nullptr;
  *P = Size;
  M->InUse += Size;
  M->Asked += Size;
  return reinterpret_cast<uint8_t *>(P) + sizeof(std::max_align_t);
}

void BrotliFree(void *Opaque, void *Address) {
  // A null address has no size word in front of it to read.
  if (!Address) return;
  auto *M = static_cast<BrotliMemory *>(Opaque);
  auto *P = reinterpret_cast<size_t *>(static_cast<uint8_t *>(Address) - sizeof(std::max_align_t));
  M->InUse -= *P;
  std::free(P);
}

Result<Decoded> DecodeBrotli(const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit) {
  if (Size < kBrotliHeaderSize)
    return Err("Brotli header truncated: " + std::to_string(Size) + " of " + std::to_string(kBrotliHeaderSize) +
               " bytes");
  const uint32_t Declared = ReadField<uint32_t>(Data);
  const uint32_t Scratch = ReadField<uint32_t>(Data + 8);
  if (Declared > Limit) {
    OverLimit = true;
    return Err(OverLimitText("Brotli", Declared, Limit));
  }
  Result<std::unique_ptr<uint8_t[]>> Out = Allocate(static_cast<size_t>(Declared), "Brotli output");
  if (!Out) return Out.AsFailure();

  // The window and tables count against what the output leaves of Limit.
  BrotliMemory Memory;
  Memory.Cap = Limit - static_cast<size_t>(Declared) + kBrotliTableAllowance;
  BrotliDecoderState *State = BrotliDecoderCreateInstance(BrotliAlloc, BrotliFree, &Memory);
  if (!State) return Err("Brotli decoder out of memory");
  const uint8_t *NextIn = Data + kBrotliHeaderSize;
  size_t AvailIn = Size - kBrotliHeaderSize;
  uint8_t *NextOut = Out->get();
  size_t AvailOut = static_cast<size_t>(Declared);
  BrotliDecoderResult Ret = BrotliDecoderDecompressStream(State, &AvailIn, &NextIn, &AvailOut, &NextOut, nullptr);
  // A stream that ends exactly at the declared size may still need one more
  // call to see its last (empty) meta-block.
  if (Ret == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && AvailOut == 0) {
    uint8_t Spare;
    uint8_t *SpareOut = &Spare;
    size_t SpareRoom = 1;
    Ret = BrotliDecoderDecompressStream(State, &AvailIn, &NextIn, &SpareRoom, &SpareOut, nullptr);
    if (SpareRoom == 0) {
      BrotliDecoderDestroyInstance(State);
      return Err("Brotli stream decodes to more than the " + std::to_string(Declared) + " bytes its header declares");
    }
  }
  const BrotliDecoderErrorCode Code = BrotliDecoderGetErrorCode(State);
  BrotliDecoderDestroyInstance(State);
  if (Memory.Refused) {
    OverLimit = true;
    return Err("Brotli stream's window and tables need " + std::to_string(Memory.Refused) + " bytes beside its " +
               std::to_string(Declared) + " decoded bytes, more than the " + std::to_string(Limit) +
               " allowed leave (with " + std::to_string(kBrotliTableAllowance) + " for tables)");
  }
  if (Ret == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Err("Brotli stream truncated");
  if (Ret == BROTLI_DECODER_RESULT_ERROR)
    return Err(std::string("Brotli stream corrupt (") + BrotliDecoderErrorString(Code) + ")");
  if (Ret != BROTLI_DECODER_RESULT_SUCCESS) return Err("Brotli stream corrupt");
  if (AvailOut != 0)
    return Err("Brotli stream decodes to " + std::to_string(Declared - AvailOut) + " bytes, its header declares " +
               std::to_string(Declared));
  if (Memory.Asked + kBrotliFirmwareBuffers > Scratch)
    return Err("Brotli decoder needs " + std::to_string(Memory.Asked + kBrotliFirmwareBuffers) +
               " bytes of scratch (its two 64 KiB buffers included), more than the " + std::to_string(Scratch) +
               " its header declares");
  return Decoded{std::move(*Out), static_cast<size_t>(Declared)};
}


Result<Decoded> DecodeCrc32(const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit) {
  if (Size < 4) return Err("CRC32 section truncated: " + std::to_string(Size) + " of 4 bytes of its CRC32");
  const uint32_t Stored =
      uint32_t{Data[0]} | uint32_t{Data[1]} << 8 | uint32_t{Data[2]} << 16 | uint32_t{Data[3]} << 24;
  const size_t Length = Size - 4;
  if (Length > Limit) {
    OverLimit = true;
    return Err("CRC32 section holds " + std::to_string(Length) + " bytes, more than the " + std::to_string(Limit) +
               " allowed");
  }
  const uint32_t Found = Crc32(Data + 4, Length);
  if (Found != Stored) {
    char Text[80];
    std::snprintf(Text, sizeof Text, "CRC32 section's data sums to 0x%08X, its header says 0x%08X", Found, Stored);
    return Err(Text);
  }
  Result<std::unique_ptr<uint8_t[]>> Out = Allocate(Length, "CRC32 section data");
  if (!Out) return Out.AsFailure();
  if (Length) std::memcpy(Out->get(), Data + 4, Length);
  return Decoded{std::move(*Out), Length};
}

}  // namespace

uint32_t Crc32(const uint8_t *Data, size_t Size) {
  // Built once, on the first call; the language makes that initialisation safe across threads.
  static const auto Table = [] {
    struct T {
      uint32_t V[256];
    } Out{};
    for (uint32_t I = 0; I < 256; ++I) {
      uint32_t C = I;
      // Bits leave at the low end, so the polynomial is in its reflected form. Entry 128 shifts
      // down to 1 in seven steps, and the eighth makes it 0xEDB88320.
      for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      Out.V[I] = C;
    }
    return Out;
  }();
  // Starting from all ones makes leading zero bytes affect the result; the inversion on return is
  // part of the same convention.
  uint32_t C = ~0u;
  for (size_t I = 0; I < Size; ++I) C = Table.V[(C ^ Data[I]) & 0xFF] ^ (C >> 8);
  return ~C;
}

const DecoderInfo &Describe(Decoder D) { return EntryOf(D).Info; }

namespace {
struct HandlerName {
  const char *Name;
  Decoder D;
};
constexpr HandlerName kHandlerNames[] = {{"lzma", Decoder::Lzma},
                                         {"lzma-x86", Decoder::LzmaX86},
                                         {"tiano", Decoder::Tiano},
                                         {"brotli", Decoder::Brotli},
                                         {"crc32", Decoder::Crc32}};
}  // namespace

Result<HandlerSet> ParseHandlers(const std::string &List) {
  HandlerSet Set = 0;
  if (List == "none") return Set;
  for (size_t From = 0; From <= List.size();) {
    const size_t To = std::min(List.find(',', From), List.size());
    const std::string Name = List.substr(From, To - From);
    const HandlerName *Known = nullptr;
    for (const HandlerName &H : kHandlerNames)
      if (Name == H.Name) Known = &H;
    if (!Known)
      return Err("names '" + Name + "', which is none of lzma, lzma-x86, tiano, brotli, crc32 (or none)");
    Set |= HandlerBit(Known->D);
    From = To + 1;
  }
  return Set;
}

std::string HandlersText(HandlerSet Set) {
  std::string Text;
  for (const HandlerName &H : kHandlerNames)
    if (Set & HandlerBit(H.D)) Text += (Text.empty() ? "" : ",") + std::string(H.Name);
  return Text.empty() ? "none" : Text;
}

HandlerSet HandlersNamedIn(const uint8_t *Data, size_t Size) {
  HandlerSet Set = 0;
  for (const Entry &E : kEntries) {
    if (!E.HasGuid || Size < sizeof(EFI_GUID)) continue;
    for (size_t I = 0; I + sizeof(EFI_GUID) <= Size; ++I)
      if (std::memcmp(Data + I, &E.Guid, sizeof(EFI_GUID)) == 0) {
        Set |= HandlerBit(E.D);
        break;
      }
  }
  return Set;
}

std::optional<Decoder> DecoderForGuid(const EFI_GUID &SectionDefinitionGuid) {
  for (const Entry &E : kEntries)
    if (E.HasGuid && base::SameGuid(E.Guid, SectionDefinitionGuid)) return E.D;
  return std::nullopt;
}

// The pointer refers to the constant table and must not be freed; it is null for a decoder without
// a GUID.
const EFI_GUID *GuidOf(Decoder D) {
  const Entry &E = EntryOf(D);
  return E.HasGuid ? &E.Guid : nullptr;
}

Result<Decoded> Decode(Decoder D, const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit) {
  DecodeWork Unbounded;
  return Decode(D, Data, Size, Limit, OverLimit, Unbounded);
}

Result<Decoded> Decode(Decoder D, const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit, DecodeWork &Work) {
  OverLimit = false;
  Work.Exhausted = false;
  if (D == Decoder::EfiStandard || D == Decoder::Tiano)
    return DecodeStandard(D == Decoder::EfiStandard ? EfiCompressVariant::Efi11 : EfiCompressVariant::Tiano, Data,
                          Size, Limit, OverLimit, Work);
  if (Work.Left == 0) {
    Work.Exhausted = OverLimit = true;
    return Err(std::string(Describe(D).Name) + " stream needs more decoding work than is left");
  }
  Result<Decoded> Out = [&]() -> Result<Decoded> {
    switch (D) {
      case Decoder::Lzma: return DecodeLzma(fv::LzmaFilter::None, Data, Size, Limit, OverLimit);
      case Decoder::LzmaX86: return DecodeLzma(fv::LzmaFilter::X86, Data, Size, Limit, OverLimit);
      case Decoder::Brotli: return DecodeBrotli(Data, Size, Limit, OverLimit);
      case Decoder::Crc32: return DecodeCrc32(Data, Size, Limit, OverLimit);
      default: return Err("unknown section decoder");
    }
  }();
  if (Out) Work.Left -= std::min<uint64_t>(Work.Left, uint64_t{Size} + Out->Size);
  return Out;
}

}  // namespace orv::fv
