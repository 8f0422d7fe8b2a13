// CompareBytes and CopyBytes, which may work in 8-byte words after aligning,
// against byte-by-byte references.
//
// Input: a mode byte (bit 0: which routine), four parameter bytes, then the
// contents.
//   CompareBytes: the misalignment of each range (bits 0-2 and 3-5 of the
//   first), then the position (16 bits) and XOR value of the one byte in
//   which the second range differs from the first (0: no difference). Each range ends
//   its heap block, so a read past either end is caught by ASan.
//   CopyBytes: parameters are the source offset, the destination offset, the
//   length and the misalignment, all within one block holding the contents;
//   the ranges may overlap either way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BoardInfo/OrvBoardInfo2.h"
#include "SupportLib/SupportLibInternal.h"

namespace {

INTN ReferenceCompare(const uint8_t *First, const uint8_t *Second, size_t Length) {
  for (size_t I = 0; I < Length; ++I) {
    if (First[I] != Second[I]) return static_cast<int8_t>(First[I]) - static_cast<int8_t>(Second[I]);
  }
  return 0;
}

void FuzzCompare(const uint8_t *Params, const uint8_t *Contents, size_t Length) {
  const size_t MisalignFirst = Params[0] & 7, MisalignSecond = (Params[0] >> 3) & 7;
  std::unique_ptr<uint8_t[]> A(new uint8_t[MisalignFirst + Length]), B(new uint8_t[MisalignSecond + Length]);
  uint8_t *First = A.get() + MisalignFirst, *Second = B.get() + MisalignSecond;
  std::memset(A.get(), 0xEE, MisalignFirst);
  std::memset(B.get(), 0x11, MisalignSecond);
  std::memcpy(First, Contents, Length);
  std::memcpy(Second, Contents, Length);
  if (Length > 0) Second[(Params[1] | Params[2] << 8) % Length] ^= Params[3];
  const INTN Expected = ReferenceCompare(First, Second, Length);
  const INTN Got = CompareBytes(First, Second, Length);
  if (Got != Expected) {
    std::fprintf(stderr, "CompareBytes: length %zu, misalignments %zu/%zu: got %lld, expected %lld\n", Length,
                 MisalignFirst, MisalignSecond, static_cast<long long>(Got), static_cast<long long>(Expected));
    std::abort();
  }
}

void FuzzCopy(const uint8_t *Params, const uint8_t *Contents, size_t Length) {
  if (Length == 0) return;
  const size_t Source = Params[0] % Length, Destination = Params[1] % Length;
  const size_t Room = Length - (Source > Destination ? Source : Destination);
  const size_t Count = Params[2] % (Room + 1);
  const size_t Misalign = Params[3] & 7;
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Misalign + Length]);
  uint8_t *Area = Block.get() + Misalign;
  std::memcpy(Area, Contents, Length);
  std::vector<uint8_t> Expected(Contents, Contents + Length);
  std::memmove(Expected.data() + Destination, Expected.data() + Source, Count);
  VOID *Result = CopyBytes(Area + Destination, Area + Source, Count);
  if (Result != Area + Destination || std::memcmp(Area, Expected.data(), Length) != 0) {
    size_t At = 0;
    while (At < Length && Area[At] == Expected[At]) ++At;
    std::fprintf(stderr,
                 "CopyBytes: %zu bytes from %zu to %zu in %zu (misalignment %zu): %s, first wrong byte at %zu\n",
                 Count, Source, Destination, Length, Misalign,
                 Result == Area + Destination ? "returned the destination" : "returned another address", At);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 5) return 0;
  if (Data[0] & 1) {
    FuzzCopy(Data + 1, Data + 5, Size - 5);
  } else {
    FuzzCompare(Data + 1, Data + 5, Size - 5);
  }
  return 0;
}
