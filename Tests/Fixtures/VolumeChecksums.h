// Checksums recomputed after a test edits a built volume's bytes, so that the
// edit, not a stale checksum, is what the parser meets. They assume the
// headers BuildVolume writes: its 0x48-byte volume header and, without
// large-file headers, 24-byte file headers.
#ifndef ORV_TESTS_FIXTURES_VOLUME_CHECKSUMS_H_
#define ORV_TESTS_FIXTURES_VOLUME_CHECKSUMS_H_

#include <cstddef>
#include <cstdint>

#include "VolumeLib/VolumeWriter.h"

namespace orv::test {

inline void FixVolumeChecksum(tools::Bytes &V) {
  V[0x32] = V[0x33] = 0;
  uint16_t Sum = 0;
  for (size_t I = 0; I < 0x48; I += 2) Sum = static_cast<uint16_t>(Sum + (V[I] | V[I + 1] << 8));
  uint16_t C = static_cast<uint16_t>(0x10000 - Sum);
  V[0x32] = static_cast<uint8_t>(C);
  V[0x33] = static_cast<uint8_t>(C >> 8);
}

// Recomputes both checksums of the (small-header) file at Offset.
inline void FixFileChecksums(tools::Bytes &V, size_t Offset) {
  size_t Size = V[Offset + 20] | V[Offset + 21] << 8 | V[Offset + 22] << 16;
  uint8_t State = V[Offset + 23];
  V[Offset + 16] = V[Offset + 17] = V[Offset + 23] = 0;
  uint8_t Sum = 0;
  for (size_t I = 0; I < 24; ++I) Sum = static_cast<uint8_t>(Sum + V[Offset + I]);
  V[Offset + 16] = static_cast<uint8_t>(0x100 - Sum);
  Sum = 0;
  for (size_t I = 24; I < Size && Offset + I < V.size(); ++I) Sum = static_cast<uint8_t>(Sum + V[Offset + I]);
  V[Offset + 17] = static_cast<uint8_t>(0x100 - Sum);
  V[Offset + 23] = State;
}

}  // namespace orv::test

#endif
