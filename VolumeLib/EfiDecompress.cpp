#include "VolumeLib/EfiDecompress.h"

#include <cstring>
#include <memory>
#include <string>

namespace orv::fv {

using base::Result;
using base::Err;
namespace {


constexpr unsigned kMaxMatch = 256;
constexpr unsigned kThreshold = 3;  // the shortest match
// Literal-and-length symbols: 256 literals, then one per match length.
constexpr unsigned kNc = 256 + kMaxMatch + 1 - kThreshold;
constexpr unsigned kCBits = 9;           // width of the literal-and-length count
constexpr unsigned kNt = 3 + 16;         // code-length code: three runs of zero lengths, then lengths 1..16
constexpr unsigned kTBits = 5;           // width of the code-length code's count
constexpr unsigned kMaxNp = (1u << 5) - 1;  // position symbols the wider (Tiano) count can name
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kCTableBits = 12;     // direct lookup width of the literal-and-length table
constexpr unsigned kPtTableBits = 8;     // and of the two small codes
constexpr unsigned kTreeNodes = 2 * kNc - 1;

base::Failure Fail(EfiCompressVariant Variant, const std::string &Text) {
  return Err(std::string(Variant == EfiCompressVariant::Efi11 ? "standard-compression " : "Tiano-compression ") + Text);
}

// The stream's bits, most significant first, in a 64-bit window that holds
// at least 57 unread bits after every step (zeros once the bytes are used up;
// Consumed tells whether any of those were taken).
class BitReader {
 public:
  BitReader(const uint8_t *Data, size_t Size) : Next_(Data), Left_(Size) { Refill(); }

  uint32_t Peek32() const { return static_cast<uint32_t>(Window_ >> 32); }
  void Skip(unsigned N) {
    Window_ <<= N;
    Held_ -= N;
    Consumed_ += N;
    Refill();
  }
  uint32_t Get(unsigned N) {
    if (N == 0) return 0;
    const uint32_t V = Peek32() >> (32 - N);
    Skip(N);
    return V;
  }
  uint64_t Consumed() const { return Consumed_; }

 private:
  void Refill() {
    while (Held_ <= 56) {
      uint64_t Byte = 0;
      if (Left_) {
        Byte = *Next_++;
        --Left_;
      }
      Window_ |= Byte << (56 - Held_);
      Held_ += 8;
    }
  }

  const uint8_t *Next_;
  size_t Left_;
  uint64_t Window_ = 0;
  unsigned Held_ = 0;
  uint64_t Consumed_ = 0;
};

class Decoder {
 public:
  Decoder(EfiCompressVariant Variant, const uint8_t *Bits, size_t Size, uint64_t &WorkLeft, bool &OutOfWork)
      : Variant_(Variant), PBits_(Variant == EfiCompressVariant::Efi11 ? 4 : 5), In_(Bits, Size),
        TotalBits_(uint64_t{Size} * 8), WorkLeft_(WorkLeft), OutOfWork_(OutOfWork) {}

  Result<void> Run(uint8_t *Out, size_t OutSize) {
    size_t Pos = 0;
    bool LastLiteral = false;
    while (Pos < OutSize) {
      unsigned C = 0;
      if (Result<void> R = DecodeC(C); !R) return R;
      LastLiteral = C < 256;
      if (C < 256) {
        Out[Pos++] = static_cast<uint8_t>(C);
      } else {
        const size_t Length = C - (256 - kThreshold);
        unsigned Back = 0;
        if (Result<void> R = DecodeP(Back); !R) return R;
        const size_t Distance = size_t{Back} + 1;
        if (Distance > Pos)
          return Fail("match at byte " + std::to_string(Pos) + " reaches " +
                     std::to_string(Distance) + " bytes back, before the start");
        // A match may run past the declared end; the output stops there.
        const size_t End = Pos + (Length < OutSize - Pos ? Length : OutSize - Pos);
        const uint8_t *From = Out + Pos - Distance;
        while (Pos < End) Out[Pos++] = *From++;
      }
      if (In_.Consumed() > TotalBits_) return Truncated();
    }
    // EDK II's decoder (Decode in BaseUefiDecompressLib) reads one more
    // symbol after a literal that fills the output: when that literal ended
    // its block, the next block's header, past the data or not
    // (CoreRule::StandardFinalLiteral).
    if (LastLiteral && BlockLeft_ == 0) return TrailingBlock();
    return base::Success();
  }

 private:
  // The block header read after the output is full: a bad code-length or
  // position code fails the stream there. The firmware takes no verdict
  // from the literal-and-length code between them; once that one is bad,
  // the bits after it are not read alike, and nothing more is checked.
  Result<void> TrailingBlock() {
    In_.Get(16);
    if (Result<void> R = ReadPtLen(kNt, kTBits, 3); !R)
      return Fail("after its last byte, the next block's code-length code is bad: " + R.Error());
    if (!ReadCLen()) return base::Success();
    if (Result<void> R = ReadPtLen(kMaxNp, PBits_, ~0u); !R)
      return Fail("after its last byte, the next block's position code is bad: " + R.Error());
    return base::Success();
  }

  Result<void> Truncated() const { return Fail("stream truncated: its bits end before its data"); }

  // A canonical Huffman code from its lengths: codes of up to TableBits
  // bits are looked up directly, longer ones continue in a binary tree
  // whose nodes are numbered from NumChar on in Left_ and Right_.
  Result<void> MakeTable(unsigned NumChar, const uint8_t *Length, unsigned TableBits, uint16_t *Table,
                         const char *Which) {
    uint32_t Count[kMaxCodeLength + 1] = {};
    for (unsigned I = 0; I < NumChar; ++I) ++Count[Length[I]];
    uint32_t Start[kMaxCodeLength + 2] = {};
    for (unsigned L = 1; L <= kMaxCodeLength; ++L) Start[L + 1] = Start[L] + (Count[L] << (kMaxCodeLength - L));
    // Complete, or empty (every symbol decodes as symbol 0 taking no bits).
    if (Start[kMaxCodeLength + 1] != (1u << kMaxCodeLength) && Start[kMaxCodeLength + 1] != 0)
      return Fail(std::string() + Which + " code lengths do not form a prefix code");
    const unsigned Shift = kMaxCodeLength - TableBits;
    uint32_t Weight[kMaxCodeLength + 1] = {};
    for (unsigned L = 1; L <= TableBits; ++L) {
      Start[L] >>= Shift;
      Weight[L] = 1u << (TableBits - L);
    }
    for (unsigned L = TableBits + 1; L <= kMaxCodeLength; ++L) Weight[L] = 1u << (kMaxCodeLength - L);
    // Entries that long codes start from are tree roots, filled below.
    for (uint32_t I = Start[TableBits + 1] >> Shift; I < (1u << TableBits); ++I) Table[I] = 0;

    unsigned Avail = NumChar;
    const uint32_t Mask = 1u << (kMaxCodeLength - 1 - TableBits);
    for (unsigned Char = 0; Char < NumChar; ++Char) {
      const unsigned L = Length[Char];
      if (L == 0) continue;
      const uint32_t NextCode = Start[L] + Weight[L];
      if (L <= TableBits) {
        for (uint32_t I = Start[L]; I < NextCode; ++I) Table[I] = static_cast<uint16_t>(Char);
      } else {
        uint32_t K = Start[L];
        uint16_t *P = &Table[K >> Shift];
        for (unsigned I = L - TableBits; I != 0; --I) {
          if (*P == 0) {
            if (Avail >= kTreeNodes) return Fail(std::string() + Which + " code too large");
            Left_[Avail] = Right_[Avail] = 0;
            *P = static_cast<uint16_t>(Avail++);
          }
          P = (K & Mask) ? &Right_[*P] : &Left_[*P];
          K <<= 1;
        }
        *P = static_cast<uint16_t>(Char);
      }
      Start[L] = NextCode;
    }
    return base::Success();
  }

  // Follows the tree below a table entry that is a node (>= Symbols).
  Result<unsigned> Walk(unsigned Entry, unsigned Symbols, unsigned TableBits) {
    uint32_t Mask = 1u << (31 - TableBits);
    const uint32_t Bits = In_.Peek32();
    while (Entry >= Symbols) {
      if (Mask == 0 || Entry >= kTreeNodes) return Fail("code walks off its tree");
      Entry = (Bits & Mask) ? Right_[Entry] : Left_[Entry];
      Mask >>= 1;
    }
    return Entry;
  }

  // The code-length code (Special 3: after the third length, a 2-bit run of
  // zero lengths) or the position code (no run).
  Result<void> ReadPtLen(unsigned NumChar, unsigned CountBits, unsigned Special) {
    const char *Which = Special == 3 ? "code-length" : "position";
    const unsigned Number = In_.Get(CountBits);
    if (Number == 0) {
      const unsigned Only = In_.Get(CountBits);
      if (Only >= NumChar)
        return Fail(std::string() + Which + " code names symbol " + std::to_string(Only) +
                   " of " + std::to_string(NumChar));
      for (uint16_t &E : PtTable_) E = static_cast<uint16_t>(Only);
      std::memset(PtLen_, 0, sizeof PtLen_);
      return base::Success();
    }
    if (Number > NumChar)
      return Fail(std::string() + Which + " code has " + std::to_string(Number) +
                 " lengths, more than its " + std::to_string(NumChar) + " symbols");
    unsigned I = 0;
    while (I < Number) {
      unsigned C = In_.Peek32() >> 29;
      if (C == 7) {
        // Lengths from 7 on: 111 and then one 1 bit for each length more, ended by a 0.
        for (uint32_t Mask = 1u << 28; (Mask & In_.Peek32()) && C <= kMaxCodeLength; Mask >>= 1) ++C;
        if (C > kMaxCodeLength)
          return Fail(std::string() + Which + " code length above 16");
      }
      In_.Skip(C < 7 ? 3 : C - 3);
      PtLen_[I++] = static_cast<uint8_t>(C);
      if (I == Special) {
        const unsigned Zeros = In_.Get(2);
        if (I + Zeros > NumChar) return Fail("code-length run past its symbols");
        for (unsigned Z = 0; Z < Zeros; ++Z) PtLen_[I++] = 0;
      }
    }
    while (I < NumChar) PtLen_[I++] = 0;
    return MakeTable(NumChar, PtLen_, kPtTableBits, PtTable_, Which);
  }

  Result<void> ReadCLen() {
    const unsigned Number = In_.Get(kCBits);
    if (Number == 0) {
      const unsigned Only = In_.Get(kCBits);
      if (Only >= kNc) return Fail("literal-and-length code names symbol " + std::to_string(Only));
      for (uint16_t &E : CTable_) E = static_cast<uint16_t>(Only);
      std::memset(CLen_, 0, sizeof CLen_);
      return base::Success();
    }
    if (Number > kNc)
      return Fail("literal-and-length code has " + std::to_string(Number) + " lengths, more than " +
                 std::to_string(kNc));
    unsigned I = 0;
    while (I < Number) {
      Result<unsigned> C = Walk(PtTable_[In_.Peek32() >> (32 - kPtTableBits)], kNt, kPtTableBits);
      if (!C) return C.AsFailure();
      In_.Skip(PtLen_[*C]);
      if (*C <= 2) {
        // Runs of zero lengths: 1, 3 to 18, or 20 to 531.
        const unsigned Zeros = *C == 0 ? 1 : *C == 1 ? In_.Get(4) + 3 : In_.Get(kCBits) + 20;
        if (I + Zeros > kNc) return Fail("literal-and-length run past its symbols");
        for (unsigned Z = 0; Z < Zeros; ++Z) CLen_[I++] = 0;
      } else {
        CLen_[I++] = static_cast<uint8_t>(*C - 2);
      }
    }
    while (I < kNc) CLen_[I++] = 0;
    return MakeTable(kNc, CLen_, kCTableBits, CTable_, "literal-and-length");
  }

  Result<void> DecodeC(unsigned &Symbol) {
    if (BlockLeft_ == 0) {
      if (WorkLeft_ < kEfiBlockWork) {
        OutOfWork_ = true;
        return Fail("stream needs more decoding work than is left (its blocks hold too few symbols for their tables)");
      }
      WorkLeft_ -= kEfiBlockWork;
      // A count of 0 stands for 65536 symbols.
      BlockLeft_ = In_.Get(16);
      if (BlockLeft_ == 0) BlockLeft_ = 1u << 16;
      if (Result<void> R = ReadPtLen(kNt, kTBits, 3); !R) return R;
      if (Result<void> R = ReadCLen(); !R) return R;
      if (Result<void> R = ReadPtLen(kMaxNp, PBits_, ~0u); !R) return R;
      if (In_.Consumed() > TotalBits_) return Truncated();
    }
    --BlockLeft_;
    Result<unsigned> C = Walk(CTable_[In_.Peek32() >> (32 - kCTableBits)], kNc, kCTableBits);
    if (!C) return C.AsFailure();
    In_.Skip(CLen_[*C]);
    Symbol = *C;
    return base::Success();
  }

  // Position symbol P stands for distances 2^(P-1) .. 2^P - 1 (0 and 1 for
  // themselves), the low P-1 bits following the symbol.
  Result<void> DecodeP(unsigned &Back) {
    Result<unsigned> P = Walk(PtTable_[In_.Peek32() >> (32 - kPtTableBits)], kMaxNp, kPtTableBits);
    if (!P) return P.AsFailure();
    In_.Skip(PtLen_[*P]);
    Back = *P;
    if (*P > 1) Back = (1u << (*P - 1)) + In_.Get(*P - 1);
    return base::Success();
  }

  base::Failure Fail(const std::string &Text) const { return fv::Fail(Variant_, Text); }

  const EfiCompressVariant Variant_;
  const unsigned PBits_;
  BitReader In_;
  const uint64_t TotalBits_;
  uint64_t &WorkLeft_;
  bool &OutOfWork_;
  uint32_t BlockLeft_ = 0;
  uint8_t CLen_[kNc];
  uint8_t PtLen_[kMaxNp + 1];
  uint16_t CTable_[1u << kCTableBits];
  uint16_t PtTable_[1u << kPtTableBits];
  uint16_t Left_[kTreeNodes];
  uint16_t Right_[kTreeNodes];
};

static_assert(kNt <= kMaxNp, "the code-length code shares the position code's length array");
static_assert(kEfiBlockWork == (1u << kCTableBits) + 2 * (1u << kPtTableBits) + kNc + kNt + kMaxNp,
              "a block's work: its three tables and their lengths");

}  // namespace

Result<EfiCompressSizes> EfiCompressHeader(EfiCompressVariant Variant, const uint8_t *Data, size_t Size) {
  if (Size < kEfiCompressHeaderSize)
    return Fail(Variant, "header truncated: " + std::to_string(Size) + " of 8 bytes");
  EfiCompressSizes S;
  for (int I = 3; I >= 0; --I) {
    S.Compressed = S.Compressed << 8 | Data[I];
    S.Original = S.Original << 8 | Data[4 + I];
  }
  if (S.Compressed > Size - kEfiCompressHeaderSize)
    return Fail(Variant, "stream truncated: its header declares " + std::to_string(S.Compressed) +
               " compressed bytes, " + std::to_string(Size - kEfiCompressHeaderSize) + " follow it");
  return S;
}

Result<void> EfiDecompress(EfiCompressVariant Variant, const uint8_t *Data, size_t Size, uint8_t *Out,
                           size_t OutSize, uint64_t &WorkLeft, bool &OutOfWork) {
  OutOfWork = false;
  Result<EfiCompressSizes> Sizes = EfiCompressHeader(Variant, Data, Size);
  if (!Sizes) return Sizes.AsFailure();
  if (OutSize != Sizes->Original) return Fail(Variant, "output room differs from the declared size");
  if (OutSize == 0) return base::Success();
  if (WorkLeft < OutSize) {
    OutOfWork = true;
    return Fail(Variant, "stream needs more decoding work than is left");
  }
  WorkLeft -= OutSize;
  // A few kilobytes of tables: on the heap, so callers' stacks stay small.
  auto D = std::make_unique<Decoder>(Variant, Data + kEfiCompressHeaderSize, Sizes->Compressed, WorkLeft, OutOfWork);
  return D->Run(Out, OutSize);
}

}  // namespace orv::fv
