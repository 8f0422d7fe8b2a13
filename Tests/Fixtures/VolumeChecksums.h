// Checksums recomputed after a test edits a built volume's bytes, so that the
// edit, not a stale checksum, is what the parser meets: the volume library's
// own seals, applied to the header (and file) in place.
#ifndef ORV_TESTS_FIXTURES_VOLUME_CHECKSUMS_H_
#define ORV_TESTS_FIXTURES_VOLUME_CHECKSUMS_H_

#include <cstddef>
#include <cstdint>

#include "VolumeLib/Format.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {

inline void FixVolumeChecksum(fv::Bytes &V) { fv::SealVolumeHeader(V.data()); }

// Recomputes both checksums of the file at Offset, from its own header.
inline void FixFileChecksums(fv::Bytes &V, size_t Offset) { fv::SealFile(&V[Offset], V.size() - Offset); }

}  // namespace orv::test

#endif
