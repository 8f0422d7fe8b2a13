// FindTableSignature against a plain search on arbitrary buffers.
//
// Input: a mode byte, eight signature bytes, then the buffer. Mode bits:
//   0-2  the buffer starts this many bytes past an 8-byte boundary;
//   3    search for the 8 bytes found in the buffer at offset (signature
//        byte 0 modulo the size) instead, so hits are common;
//   4    a null buffer address;  5  a null output address.
// The buffer sits at the end of a heap block of its exact size, so a read past
// its end is caught by ASan. The bytes before it, inside the same word, hold
// the signature's first bytes: a word-at-a-time scan that strays there can
// report a start below the buffer, which the reference never does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BoardInfo/OrvBoardInfo2.h"

namespace {

// The lowest start in 0 .. Size - 8 whose 8 bytes, as a little-endian word,
// equal Signature.
EFI_STATUS ReferenceSearch(const uint8_t *Buffer, size_t Size, uint64_t Signature, const uint8_t **Found) {
  if (Buffer == nullptr || Found == nullptr || Size == 0) return EFI_INVALID_PARAMETER;
  for (size_t At = 0; At + 8 <= Size; ++At) {
    uint64_t Word = 0;
    for (int I = 7; I >= 0; --I) Word = Word << 8 | Buffer[At + I];
    if (Word == Signature) {
      *Found = Buffer + At;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 9) return 0;
  const uint8_t Mode = Data[0];
  const size_t Misalign = Mode & 7;
  uint8_t SignatureBytes[8];
  std::memcpy(SignatureBytes, Data + 1, 8);
  const uint8_t *Contents = Data + 9;
  const size_t Length = Size - 9;

  std::unique_ptr<uint8_t[]> Block(new uint8_t[Misalign + Length]);
  uint8_t *Buffer = Block.get() + Misalign;
  std::memcpy(Buffer, Contents, Length);
  if ((Mode & 8) && Length >= 8) std::memcpy(SignatureBytes, Buffer + SignatureBytes[0] % (Length - 7), 8);
  for (size_t I = 0; I < Misalign; ++I) Block[I] = SignatureBytes[I];
  uint64_t Signature = 0;
  for (int I = 7; I >= 0; --I) Signature = Signature << 8 | SignatureBytes[I];

  const uint8_t *SearchBuffer = (Mode & 16) ? nullptr : Buffer;
  const uint8_t *Expected = nullptr;
  const EFI_STATUS ExpectedStatus =
      ReferenceSearch(SearchBuffer, Length, Signature, (Mode & 32) ? nullptr : &Expected);

  static int Untouched;
  VOID *Found = &Untouched;
  const EFI_STATUS Status = FindTableSignature(SearchBuffer, Length, Signature, (Mode & 32) ? nullptr : &Found);
  const bool OutputRight = ExpectedStatus == EFI_SUCCESS ? Found == Expected : Found == &Untouched;
  if (Status != ExpectedStatus || !OutputRight) {
    std::fprintf(stderr,
                 "FindTableSignature: size %zu, misalignment %zu, signature %016llx, mode %02x\n"
                 "  got status %llx, offset %lld%s\n  expected status %llx, offset %lld\n",
                 Length, Misalign, static_cast<unsigned long long>(Signature), Mode,
                 static_cast<unsigned long long>(Status),
                 Found == &Untouched ? -1ll : static_cast<long long>(static_cast<uint8_t *>(Found) - Buffer),
                 Found == &Untouched ? " (output untouched)" : "", static_cast<unsigned long long>(ExpectedStatus),
                 Expected ? static_cast<long long>(Expected - Buffer) : -1ll);
    std::abort();
  }
  return 0;
}
