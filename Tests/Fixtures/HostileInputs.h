// Inputs built to hurt the machine that parses them, sized by the caller:
// tests build them small against small limits, the hostile-input report at
// the sizes met in the wild.
#ifndef ORV_TESTS_FIXTURES_HOSTILE_INPUTS_H_
#define ORV_TESTS_FIXTURES_HOSTILE_INPUTS_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Host/Lzma.h"
#include "Tools/VolumeWriter.h"

namespace orv::test::hostile {

using tools::Bytes;

constexpr EFI_GUID kChainFile = {0x0c4a1e55, 0x7e57, 0x4bad, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr EFI_GUID kFillFile = {0x0c4a1e56, 0x7e57, 0x4bad, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

// A volume-image file holding Volume, as a section of its own or inside an
// LZMA section.
inline tools::File Holding(const Bytes &Volume, bool Compressed) {
  std::vector<tools::Section> Inner = {tools::VolumeImageSection(Volume)};
  return {kChainFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {Compressed ? tools::LzmaSection(Inner) : Inner[0]}, {}};
}

// Levels volumes, each holding the next; the innermost holds a raw file of
// Fill zero bytes. Every level is about Fill bytes long, so parsing that
// copies a nested volume's bytes needs Levels times Fill.
inline Bytes NestedChain(size_t Fill, int Levels) {
  Bytes V = tools::BuildVolume({{kFillFile, EFI_FV_FILETYPE_RAW, {}, Bytes(Fill, 0)}});
  for (int I = 1; I < Levels; ++I) V = tools::BuildVolume({Holding(V, false)});
  return V;
}

// A small volume whose one LZMA section decodes to a chain of Levels nested
// volumes of about Fill bytes each: a decompression bomb.
inline Bytes LzmaBomb(size_t Fill, int Levels) {
  return tools::BuildVolume({Holding(NestedChain(Fill, Levels), true)});
}

// A volume whose LZMA section declares Declared bytes decoded and holds a
// stream of a few bytes.
inline Bytes LzmaLiar(uint64_t Declared) {
  tools::Section S = tools::LzmaSection({tools::RawSection(Bytes(8, 'x'))});
  // GUID-defined header: GUID, data offset, attributes; then the LZMA header.
  for (int I = 0; I < 8; ++I) S.Body[20 + 5 + I] = static_cast<uint8_t>(Declared >> (8 * I));
  return tools::BuildVolume({{kChainFile, EFI_FV_FILETYPE_FREEFORM, {S}, {}}});
}

// A volume whose LZMA section says "size unknown" and ends with an end
// marker, as `xz --format=lzma` writes it, holding Inner.
inline Bytes LzmaSizeUnknown(const std::vector<tools::Section> &Inner, const EFI_GUID &File = kChainFile) {
  tools::Section S = tools::LzmaSection(Inner);
  Bytes Stream = host::LzmaEncode(tools::EncodeSections(Inner), false);
  S.Body.resize(20);
  S.Body.insert(S.Body.end(), Stream.begin(), Stream.end());
  return tools::BuildVolume({{File, EFI_FV_FILETYPE_FREEFORM, {S}, {}}});
}

// Size bytes of "_FVH" repeated: a volume signature at every 4 bytes, and
// no volume behind any of them.
inline Bytes RepeatedSignature(size_t Size) {
  Bytes B(Size);
  for (size_t I = 0; I + 4 <= Size; I += 4) std::memcpy(&B[I], "_FVH", 4);
  return B;
}

}  // namespace orv::test::hostile

#endif
