// The LZMA decoder for streams whose literal context is wider than liblzma
// takes (lc + lp of 5): the range coder, literals, matches and repeats of
// the LZMA format, decoding into the output, which is the whole dictionary.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VolumeLib/Lzma.h"

namespace orv::fv {

using base::Result;
using base::Err;
namespace {

// Probabilities are 11-bit fractions of 2048 that the next bit is 0, starting at one half. Each
// update moves one by 1/32 of its remaining distance, rounded down, so it stays within 31 to 2017
// and neither outcome ever gets an empty share of the range.
constexpr unsigned kProbBits = 11, kMoveBits = 5;
constexpr uint16_t kProbInit = 1u << (kProbBits - 1);
constexpr uint32_t kTop = 1u << 24;

class RangeDecoder {
 public:
  RangeDecoder(const uint8_t *In, size_t Size) : In_(In), Left_(Size) {
    // The coder's first byte must be 0; the next four load Code_, high byte first.
    const uint8_t First = Next();
    for (int I = 0; I < 4; ++I) Code_ = Code_ << 8 | Next();
    Bad_ = Bad_ || First != 0;
  }
  bool Bad() const { return Bad_; }
  uint32_t Code() const { return Code_; }

  unsigned Bit(uint16_t &P) {
    // With a fresh P of 1024 and the full range, Bound is 0x1FFFFF * 1024 = 0x7FFFFC00. A code
    // below it decodes 0 and raises P to 1056; any other decodes 1 and lowers P to 992.
    const uint32_t Bound = (Range_ >> kProbBits) * P;
    unsigned B;
    if (Code_ < Bound) {
      Range_ = Bound;
      P = static_cast<uint16_t>(P + (((1u << kProbBits) - P) >> kMoveBits));
      B = 0;
    } else {
      Range_ -= Bound;
      Code_ -= Bound;
      P = static_cast<uint16_t>(P - (P >> kMoveBits));
      B = 1;
    }
    Normalize();
    return B;
  }
  // Bits without a model: each halves the range, and no probability adapts.
  uint32_t Direct(unsigned Count) {
    uint32_t V = 0;
    while (Count--) {
      Range_ >>= 1;
      const uint32_t B = Code_ >= Range_ ? 1 : 0;
      if (B) Code_ -= Range_;
      V = V << 1 | B;
      Normalize();
    }
    return V;
  }
  // A tree of 2^Bits probabilities, most significant bit first.
  uint32_t Tree(uint16_t *P, unsigned Bits) {
    // The leading 1 in M marks the depth, so P[0] is unused. Bits 1, 0, 1 take M through 3, 6 and
    // 13, and 13 - 8 gives 5.
    uint32_t M = 1;
    for (unsigned I = 0; I < Bits; ++I) M = M << 1 | Bit(P[M]);
    return M - (1u << Bits);
  }
  // The same, least significant bit first.
  uint32_t Reverse(uint16_t *P, unsigned Bits) {
    uint32_t M = 1, V = 0;
    for (unsigned I = 0; I < Bits; ++I) {
      const unsigned B = Bit(P[M]);
      M = M << 1 | B;
      V |= B << I;
    }
    return V;
  }

 private:
  uint8_t Next() {
    if (Left_ == 0) {
      Bad_ = true;  // the stream ends before its data
      return 0;
    }
    --Left_;
    return *In_++;
  }
  void Normalize() {
    // One byte is enough: a single bit leaves at least about 1/67 of the range, so one shift by 8
    // brings it back to kTop or above.
    if (Range_ < kTop) {
      Range_ <<= 8;
      Code_ = Code_ << 8 | Next();
    }
  }
  const uint8_t *In_;
  size_t Left_;
  uint32_t Range_ = 0xFFFFFFFF, Code_ = 0;
  // Sticky. Reads past the end yield zeros, so a symbol can be finished before the main loop
  // notices.
  bool Bad_ = false;
};

struct LengthCoder {
  uint16_t Choice = kProbInit, Choice2 = kProbInit;
  uint16_t Low[16][8], Mid[16][8], High[256];
  LengthCoder() {
    for (auto &Row : Low) std::fill(std::begin(Row), std::end(Row), kProbInit);
    for (auto &Row : Mid) std::fill(std::begin(Row), std::end(Row), kProbInit);
    std::fill(std::begin(High), std::end(High), kProbInit);
  }
  // Returns the length less 2: 0 to 7 from Low, 8 to 15 from Mid, 16 to 271 from High. The caller
  // adds the 2.
  uint32_t Decode(RangeDecoder &R, unsigned PosState) {
    if (!R.Bit(Choice)) return R.Tree(Low[PosState], 3);
    if (!R.Bit(Choice2)) return 8 + R.Tree(Mid[PosState], 3);
    return 16 + R.Tree(High, 8);
  }
};

}  // namespace

// Expected is allocated as given, so the caller applies its limit first, as LzmaDecode does.
Result<LzmaOutput> LzmaDecodeWide(const uint8_t *Data, size_t Size, uint64_t Expected) {
  if (Size < kLzmaHeaderSize) return Err("LZMA header truncated");
  unsigned D = Data[0];
  if (D >= 9 * 5 * 5) return Err("LZMA properties invalid");
  // A property byte of 95 gives Lc 5, Lp 0 and Pb 2. Pb is at most 4, hence the 16 position states
  // in the tables.
  const unsigned Lc = D % 9, Lp = D / 9 % 5, Pb = D / 45;
  std::unique_ptr<uint8_t[]> Out(new (std::nothrow) uint8_t[Expected ? Expected : 1]);
  if (!Out) return Err("no memory for " + std::to_string(Expected) + " decoded bytes");
  std::vector<uint16_t> Literal(size_t{0x300} << (Lc + Lp), kProbInit);
  uint16_t IsMatch[12][16], IsRep[12], IsRepG0[12], IsRepG1[12], IsRepG2[12], IsRep0Long[12][16];
  uint16_t PosSlot[4][64], SpecPos[115], Align[16];
  for (uint16_t *P : {&IsMatch[0][0], &IsRep0Long[0][0]}) std::fill(P, P + 12 * 16, kProbInit);
  for (uint16_t *P : {IsRep, IsRepG0, IsRepG1, IsRepG2}) std::fill(P, P + 12, kProbInit);
  std::fill(&PosSlot[0][0], &PosSlot[0][0] + 4 * 64, kProbInit);
  std::fill(std::begin(SpecPos), std::end(SpecPos), kProbInit);
  std::fill(std::begin(Align), std::end(Align), kProbInit);
  LengthCoder Len, RepLen;
  RangeDecoder R(Data + kLzmaHeaderSize, Size - kLzmaHeaderSize);
  // Distances are held less one: 0 means the byte just written.
  uint32_t Rep0 = 0, Rep1 = 0, Rep2 = 0, Rep3 = 0;
  // Below 7 after a literal, 7 or more after a match or repeat.
  unsigned State = 0;
  uint64_t Pos = 0;
  const uint64_t PosMask = (1u << Pb) - 1, LitMask = (1u << Lp) - 1;
  // Decodes a match's distance, all ones for the end marker.
  auto Distance = [&](uint32_t Length) -> uint32_t {
    const unsigned Slot = R.Tree(PosSlot[Length < 3 ? Length : 3], 6);
    if (Slot < 4) return Slot;
    const unsigned Bits = (Slot >> 1) - 1;
    uint32_t Dist = (2 | (Slot & 1)) << Bits;
    // Slots 4 to 13 share SpecPos. Slot 13 has Dist 96 and 5 bits, so its tree starts at 83 and
    // its last index is 83 + 31 = 114, the array's end.
    if (Slot < 14) return Dist + R.Reverse(SpecPos + Dist - Slot, Bits);
    return Dist + (R.Direct(Bits - 4) << 4) + R.Reverse(Align, 4);
  };
  while (Pos < Expected && !R.Bad()) {
    const unsigned PosState = static_cast<unsigned>(Pos & PosMask);
    if (!R.Bit(IsMatch[State][PosState])) {
      const unsigned Prev = Pos ? Out[Pos - 1] : 0;
      uint16_t *Probs = &Literal[size_t{0x300} * (((Pos & LitMask) << Lc) + (Prev >> (8 - Lc)))];
      unsigned Symbol = 1;
      if (State >= 7) {
        // The byte that would have continued the last match predicts this literal. Its bits choose
        // between two extra tables until the first mismatch; the plain table decodes the rest.
        unsigned Match = Out[Pos - Rep0 - 1];
        while (Symbol < 0x100) {
          const unsigned MatchBit = (Match >> 7) & 1;
          Match <<= 1;
          const unsigned B = R.Bit(Probs[((1 + MatchBit) << 8) + Symbol]);
          Symbol = Symbol << 1 | B;
          if (MatchBit != B) break;
        }
      }
      while (Symbol < 0x100) Symbol = Symbol << 1 | R.Bit(Probs[Symbol]);
      Out[Pos++] = static_cast<uint8_t>(Symbol);
      State = State < 4 ? 0 : State < 10 ? State - 3 : State - 6;
      continue;
    }
    uint32_t Length;
    if (R.Bit(IsRep[State])) {
      // The repeat distances start at 0, which is valid only once a byte exists. Later ones were
      // checked against a smaller Pos, so they need no new check.
      if (Pos == 0) return Err("LZMA stream corrupt (a repeated match before any byte)");
      if (!R.Bit(IsRepG0[State])) {
        if (!R.Bit(IsRep0Long[State][PosState])) {
          State = State < 7 ? 9 : 11;
          Out[Pos] = Out[Pos - Rep0 - 1];
          ++Pos;
          continue;
        }
      } else {
        uint32_t Dist;
        if (!R.Bit(IsRepG1[State])) {
          Dist = Rep1;
        } else {
          if (!R.Bit(IsRepG2[State])) {
            Dist = Rep2;
          } else {
            Dist = Rep3;
            // The chosen distance moves to the front and the newer ones shift down; Rep3 changes
            // only when it was the one chosen.
            Rep3 = Rep2;
          }
          Rep2 = Rep1;
        }
        Rep1 = Rep0;
        Rep0 = Dist;
      }
      Length = RepLen.Decode(R, PosState);
      State = State < 7 ? 8 : 11;
    } else {
      Rep3 = Rep2, Rep2 = Rep1, Rep1 = Rep0;
      // The length comes first in the stream and selects the slot tree for the distance.
      Length = Len.Decode(R, PosState);
      State = State < 7 ? 7 : 10;
      Rep0 = Distance(Length);
      if (Rep0 == 0xFFFFFFFF) return Err("LZMA stream shorter than its header says");
      if (Rep0 >= Pos) return Err("LZMA stream corrupt (a match reaching before the start)");
    }
    Length += 2;
    // A match running past the declared size leaves it unfinished: refused.
    if (Length > Expected - Pos) return Err("LZMA stream longer than its header says");
    // Byte by byte, because source and target may overlap: with Rep0 at 0 the last byte is
    // repeated Length times.
    for (uint32_t I = 0; I < Length; ++I, ++Pos) Out[Pos] = Out[Pos - Rep0 - 1];
  }
  if (R.Bad()) return Err(Pos < Expected ? "LZMA stream truncated" : "LZMA stream corrupt");
  // Done at the size: the range coder ends clean, or an end marker follows.
  if (R.Code() != 0) {
    const unsigned PosState = static_cast<unsigned>(Pos & PosMask);
    // The marker is coded as an ordinary match with distance all ones. The && chain reads its
    // parts in stream order.
    const bool Marker = R.Bit(IsMatch[State][PosState]) && !R.Bit(IsRep[State]) &&
                        Distance(Len.Decode(R, PosState)) == 0xFFFFFFFF && !R.Bad();
    if (!Marker) return Err("LZMA stream longer than its header says");
  }
  LzmaOutput Result;
  Result.Data = std::move(Out);
  Result.Size = static_cast<size_t>(Expected);
  return Result;
}

}  // namespace orv::fv
