// The encodings a section's contents may come in, as the DXE core opens
// them: the standard compression of EFI_SECTION_COMPRESSION, and the
// GUID-defined sections that a section-extraction handler opens (LZMA, LZMA
// behind the x86 converter, Brotli, the Tiano form of the standard
// compression, a CRC32 check).
//
// What Decode is given, by decoder:
//   EfiStandard   the bytes after the compression section's header (the
//                 stream's own 8-byte size header first)
//   Tiano, Lzma, LzmaX86, Brotli
//                 the GUID-defined section's data, from its DataOffset on
//   Crc32         the bytes after the GUID-defined section's header: the
//                 4-byte CRC32 and then the data it covers (a section whose
//                 DataOffset leaves a gap after the CRC32 is passed with the
//                 gap removed)
#ifndef ORV_VOLUMELIB_SECTION_DECODERS_H_
#define ORV_VOLUMELIB_SECTION_DECODERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Base/Result.h"
#include "Uefi.h"

namespace orv::fv {

enum class Decoder { EfiStandard, Tiano, Lzma, LzmaX86, Brotli, Crc32 };

struct DecoderInfo {
  const char *Name;     // "LZMA with the x86 converter"
  const char *Handler;  // the section-extraction handler a platform registers, or the core's own
  // True where stock platforms (Debian's OVMF among them) do not register the
  // handler: a platform without it halts at such a section.
  bool PlatformRegistered;
};

const DecoderInfo &Describe(Decoder D);

// The decoder of a GUID-defined section's SectionDefinitionGuid; none for a
// GUID no decoder here opens.
std::optional<Decoder> DecoderForGuid(const EFI_GUID &SectionDefinitionGuid);

// The GUID a GUID-defined section names the decoder by; none for
// EfiStandard, which is a compression section's, not a GUID's.
const EFI_GUID *GuidOf(Decoder D);

// The GUIDed section-extraction handlers a platform registers, one bit per
// Decoder (the standard compression is the DXE core's own, always there).
using HandlerSet = uint32_t;
inline constexpr HandlerSet HandlerBit(Decoder D) { return 1u << static_cast<unsigned>(D); }
inline constexpr HandlerSet kEveryHandler = HandlerBit(Decoder::Tiano) | HandlerBit(Decoder::Lzma) |
                                            HandlerBit(Decoder::LzmaX86) | HandlerBit(Decoder::Brotli) |
                                            HandlerBit(Decoder::Crc32);
// A list of handler names, comma-separated: lzma, lzma-x86, tiano, brotli,
// crc32 (or none). A refusal names the one not known ("names 'x', which is
// none of ..."), for the caller to put the list's source in front.
base::Result<HandlerSet> ParseHandlers(const std::string &List);
std::string HandlersText(HandlerSet Set);
// The handlers whose GUIDs an image's bytes hold: a DXE core links its
// extraction libraries in, each registering its GUID.
HandlerSet HandlersNamedIn(const uint8_t *Data, size_t Size);

// The CRC32 a CRC32 section carries of its data (the IEEE 802.3 one).
uint32_t Crc32(const uint8_t *Data, size_t Size);

struct Decoded {
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
};

// Decodes at most Limit bytes. OverLimit set when a limit stopped it: a
// declared size above Limit (refused before anything is allocated), a stream
// that runs past it, or memory the decoder itself needs beyond what Limit
// leaves beside the output (LZMA's dictionary, Brotli's window). Truncated
// and corrupt streams, and streams whose length differs from what their
// header declares, are refused with the fault named. The output is not
// filled in advance: only pages the stream writes become resident.
base::Result<Decoded> Decode(Decoder D, const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit);

// The decoders' work over a run, in units of one input byte, output byte or
// code-table entry, so that a stream making little output for much work is
// stopped as one making too much output is. The standard and Tiano decoders
// count theirs as they go (their blocks' tables cost the most); the others
// do work linear in their input and output, taken once they are done (a
// run's last stream may pass the limit by that much), and do not start once
// it is spent.
struct DecodeWork {
  uint64_t Left = ~uint64_t{0};
  bool Exhausted = false;  // the last Decode stopped for it (OverLimit set too)
};
base::Result<Decoded> Decode(Decoder D, const uint8_t *Data, size_t Size, size_t Limit, bool &OverLimit,
                             DecodeWork &Work);

}  // namespace orv::fv

#endif
