/*
 * Renders a printf-like format into a bounded string, taking each argument's value from a byte
 * array and following pointers only through a caller-supplied read callback. FormatBaseList makes
 * one pass of its loop per literal character, newline pair or conversion. A pass parses flags,
 * width and precision, then turns the value into 16-bit units, then pads and emits them. Slots
 * hands out argument values strictly in order, so the parsing must consume a `*` slot before the
 * slot of the value it applies to. Output enforces the size limit, and ReadString, GuidText and
 * TimeText put a marker in the text for memory that cannot be read.
 */
#include "Host/BasePrint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/ByteText.h"

namespace orv::host {

using base::Hex;
namespace {

// What %r prints for a status: warnings by number, errors by number with
// the error bit cleared (from 1); any other status as 8 hex digits.
constexpr const char *kWarningText[] = {
    "Success",           "Warning Unknown Glyph", "Warning Delete Failure", "Warning Write Failure",
    "Warning Buffer Too Small", "Warning Stale Data", "Warning File System", "Warning Reset Required"};
// StatusText finds an entry by position, code 1 being the first, so the two reserved entries must
// stay to keep "End of File" at 31.
constexpr const char *kErrorText[] = {
    "Load Error",       "Invalid Parameter", "Unsupported",       "Bad Buffer Size",      "Buffer Too Small",
    "Not Ready",        "Device Error",      "Write Protected",   "Out of Resources",     "Volume Corrupt",
    "Volume Full",      "No Media",          "Media changed",     "Not Found",            "Access Denied",
    "No Response",      "No mapping",        "Time out",          "Not started",          "Already started",
    "Aborted",          "ICMP Error",        "TFTP Error",        "Protocol Error",       "Incompatible Version",
    "Security Violation", "CRC Error",       "End of Media",      "Reserved (29)",        "Reserved (30)",
    "End of File",      "Invalid Language",  "Compromised Data",  "IP Address Conflict",  "HTTP Error"};

// Mostly set by characters between `%` and the conversion letter. kRadixHex and kUnsignedType come
// from the letter itself, and kPadToWidth records that a width was given, even 0.
enum : unsigned {
  kPrecision = 1u << 0,
  kLeftJustify = 1u << 1,
  kPrefixSign = 1u << 2,
  kPrefixBlank = 1u << 3,
  kCommaType = 1u << 4,
  kLongType = 1u << 5,
  kPrefixZero = 1u << 6,
  kPadToWidth = 1u << 7,
  kRadixHex = 1u << 8,
  kUnsignedType = 1u << 9,
};

// The BASE_LIST: one 8-byte slot per argument, whatever its type.
class Slots {
 public:
  Slots(const uint8_t *Bytes, size_t Size) : Bytes_(Bytes), Size_(Size) {}
  // A slot cut short by the end of the array supplies the bytes it has and the rest stay zero. The
  // offset advances even past the end, so later calls keep returning 0.
  uint64_t Next() {
    uint64_t Value = 0;
    if (Offset_ < Size_) std::memcpy(&Value, Bytes_ + Offset_, std::min<size_t>(8, Size_ - Offset_));
    Offset_ += 8;
    return Value;
  }

 private:
  const uint8_t *Bytes_;
  size_t Size_;
  size_t Offset_ = 0;
};

class Output {
 public:
  explicit Output(size_t Limit) : Limit_(Limit) {}
  bool Full() const { return Text_.size() >= Limit_; }
  void Put(char C) {
    if (!Full()) Text_ += C;
  }
  // A signed count, as the library's fill takes it: none when negative.
  void Fill(uint64_t Count, char C) {
    // Callers pass unsigned differences such as Width - Precision. With width 3 and precision 5
    // the result wraps, reads as -2 here and adds nothing. Stopping when full keeps a huge width
    // from looping beyond the limit.
    for (int64_t N = static_cast<int64_t>(Count); N > 0 && !Full(); --N) Text_ += C;
  }
  std::string Take() { return std::move(Text_); }

 private:
  size_t Limit_;
  std::string Text_;
};

using Units = std::vector<uint16_t>;

Units Ascii(const std::string &S) { return Units(S.begin(), S.end()); }

// The driver's memory as the arguments reach it; each argument it cannot
// read is listed and stands as a marker in the text.
struct Reader {
  const ReadMemory &Read;
  std::vector<std::string> *Unreadable;
  std::string Marker(char Conversion, uint64_t Address) const {
    std::string What = std::string("%") + Conversion + " argument at " + Hex(Address);
    // The list may be null. The text gets its marker either way.
    if (Unreadable) Unreadable->push_back(What);
    return "<unreadable " + What + ">";
  }
};

// Up to Limit characters of UnitSize bytes at Address, to the first NUL;
// a marker naming Conversion and the address where reading stopped.
Units ReadString(const Reader &Memory, uint64_t Address, size_t UnitSize, uint64_t Limit, char Conversion) {
  const ReadMemory &Read = Memory.Read;
  Units Out;
  uint8_t Chunk[64];
  while (Out.size() < Limit) {
    // A chunk is 64 one-byte or 32 two-byte characters, less when the limit is nearer.
    const uint64_t Want = std::min<uint64_t>(sizeof Chunk / UnitSize, Limit - Out.size());
    const uint64_t At = Address + Out.size() * UnitSize;
    size_t Got = Want * UnitSize;
    if (At < Address || !Read(At, Chunk, Got)) {
      // Near the end of what may be read: as far as it goes, byte by byte.
      Got = 0;
      while (Got < Want * UnitSize && At + Got >= At && Read(At + Got, Chunk + Got, 1)) ++Got;
      // Half of a two-byte character is dropped. With 5 readable bytes at 0x1000 and no NUL, two
      // characters are kept and the marker names 0x1004.
      Got -= Got % UnitSize;
    }
    for (size_t I = 0; I < Got; I += UnitSize) {
      const uint16_t U = UnitSize == 1 ? Chunk[I] : static_cast<uint16_t>(Chunk[I] | (Chunk[I + 1] << 8));
      if (U == 0) return Out;
      Out.push_back(U);
    }
    // A short read without a NUL ends the string: what was read is kept and the marker follows it.
    if (Got < Want * UnitSize) {
      const Units Marker = Ascii(Memory.Marker(Conversion, At + Got));
      Out.insert(Out.end(), Marker.begin(), Marker.end());
      return Out;
    }
  }
  return Out;
}


std::string GuidText(const Reader &Memory, uint64_t Address) {
  if (Address == 0) return "<null guid>";
  uint8_t G[16];
  if (!Memory.Read(Address, G, sizeof G)) return Memory.Marker('g', Address);
  // The first three fields are integers in memory order, so on a little-endian host the bytes 78
  // 56 34 12 print as 12345678. The last eight bytes print in the order they are stored.
  uint32_t Data1;
  uint16_t Data2, Data3;
  std::memcpy(&Data1, G, 4);
  std::memcpy(&Data2, G + 4, 2);
  std::memcpy(&Data3, G + 6, 2);
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Data1, Data2, Data3, G[8], G[9],
                G[10], G[11], G[12], G[13], G[14], G[15]);
  return Text;
}

// EFI_TIME: Year (2 bytes), Month, Day, Hour, Minute, ... in 16 bytes.
std::string TimeText(const Reader &Memory, uint64_t Address) {
  if (Address == 0) return "<null time>";
  uint8_t T[16];
  if (!Memory.Read(Address, T, sizeof T)) return Memory.Marker('t', Address);
  char Text[40];
  // Month, day, year, then hour and minute. Year bytes E8 07 give 0x07E8, printed as 2024.
  std::snprintf(Text, sizeof Text, "%02u/%02u/%04u  %02u:%02u", T[2], T[3], static_cast<unsigned>(T[0] | (T[1] << 8)),
                T[4], T[5]);
  return Text;
}

std::string StatusText(uint64_t Status) {
  // Bit 63 marks an error. 0x8000000000000002 has index 2 and gives "Invalid Parameter". An error
  // with index 0, or one past the table, falls through to the hex form, which shows only the low
  // 32 bits.
  const uint64_t Index = Status & ~(uint64_t{1} << 63);
  if (Status >> 63) {
    if (Index > 0 && Index <= std::size(kErrorText)) return kErrorText[Index - 1];
  } else if (Index < std::size(kWarningText)) {
    return kWarningText[Index];
  }
  char Text[16];
  std::snprintf(Text, sizeof Text, "%08X", static_cast<uint32_t>(Status));
  return Text;
}

}  // namespace

std::string FormatBaseList(const char *Format, size_t Length, const uint8_t *Args, size_t ArgsSize,
                           const ReadMemory &Read, size_t Room, std::vector<std::string> *Unreadable) {
  if (Room == 0) return "";
  const Reader Memory{Read, Unreadable};
  // Reading past Length gives NUL, so the lookahead for digits and newline pairs needs no bounds
  // check of its own.
  auto At = [&](size_t I) -> char { return I < Length ? Format[I] : '\0'; };
  Slots Marker(Args, ArgsSize);
  // One character of Room is kept back for the terminating NUL of the buffer being modelled.
  Output Out(Room - 1);
  for (size_t I = 0; At(I) != '\0' && !Out.Full(); ++I) {
    unsigned Flags = 0;
    // Precision is the minimum number of characters printed before width padding. Its default of 1
    // makes an empty argument print one blank unless a case below sets it to 0.
    uint64_t Width = 0, Precision = 1, Count = 0;
    char Prefix = 0;
    bool Comma = false, ZeroPad = false;
    unsigned Digits = 0;
    Units Argument;
    // Numbers are counted as they are converted; other arguments to their
    // NUL, or to the precision when one is given.
    bool Counted = false;
    char Character = At(I);
    if (Character == '%') {
      for (bool Done = false; !Done;) {
        Character = At(++I);
        switch (Character) {
          case '.': Flags |= kPrecision; break;
          case '-': Flags |= kLeftJustify; break;
          case '+': Flags |= kPrefixSign; break;
          case ' ': Flags |= kPrefixBlank; break;
          case ',': Flags |= kCommaType; break;
          case 'L':
          case 'l': Flags |= kLongType; break;
          case '*':
            if ((Flags & kPrecision) == 0) {
              Flags |= kPadToWidth;
              Width = Marker.Next();
            } else {
              Precision = Marker.Next();
            }
            break;
          case '0':
            if ((Flags & kPrecision) == 0) Flags |= kPrefixZero;
            [[fallthrough]];
          case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            // A leading 0 is also parsed as part of the number, so "%08x" sets the zero flag and
            // width 8. After a '.', it is only a digit of the precision.
            uint64_t N = 0;
            while (At(I) >= '0' && At(I) <= '9') N = N * 10 + static_cast<uint64_t>(At(I++) - '0');
            --I;
            if ((Flags & kPrecision) == 0) {
              Flags |= kPadToWidth;
              Width = N;
            } else {
              Precision = N;
            }
            break;
          }
          case '\0':
            // A format that ends inside a conversion prints nothing of it.
            --I;
            // The default of 1 would print a blank for the empty argument.
            Precision = 0;
            Done = true;
            break;
          default: Done = true; break;
        }
      }
      switch (Character) {
        case 'p':
          // The zero flag comes straight back in the 'X' case below, so for a pointer only the
          // sign and blank flags are really lost.
          Flags &= ~(kPrefixBlank | kPrefixSign | kPrefixZero);
          Flags |= kLongType;
          [[fallthrough]];
        case 'X': Flags |= kPrefixZero; [[fallthrough]];
        case 'x': Flags |= kRadixHex; [[fallthrough]];
        case 'u':
          // Hex conversions also fall through here and must keep their sign flag. Only decimal
          // `%u` drops it.
          if ((Flags & kRadixHex) == 0) {
            Flags &= ~kPrefixSign;
            Flags |= kUnsignedType;
          }
          [[fallthrough]];
        case 'd': {
          const uint64_t Slot = Marker.Next();
          // Without L or l the argument is an int.
          const int64_t Value = (Flags & kLongType) ? static_cast<int64_t>(Slot)
                                                    : static_cast<int64_t>(static_cast<int32_t>(Slot));
          if (Flags & kPrefixBlank) Prefix = ' ';
          if (Flags & kPrefixSign) Prefix = '+';
          Comma = (Flags & kCommaType) != 0;
          uint64_t Magnitude = static_cast<uint64_t>(Value);
          unsigned Radix = 16;
          if ((Flags & kRadixHex) == 0) {
            Radix = 10;
            // Grouping excludes zero padding and overrides any precision that was given.
            if (Comma) {
              Flags &= ~kPrefixZero;
              Precision = 1;
            }
            if (Value < 0 && (Flags & kUnsignedType) == 0) {
              Flags |= kPrefixSign;
              Prefix = '-';
              // Unsigned negation also holds for the lowest 64-bit value, whose magnitude does not
              // fit in int64_t.
              Magnitude = 0 - Magnitude;
            } else if ((Flags & kUnsignedType) && (Flags & kLongType) == 0) {
              Magnitude = static_cast<uint32_t>(Value);
            }
          } else {
            Comma = false;
            // Undoes the sign extension: an int of -1 prints as FFFFFFFF, not as sixteen Fs.
            if ((Flags & kLongType) == 0 && Value < 0) Magnitude = static_cast<uint32_t>(Value);
          }
          const bool Zero = Magnitude == 0;
          do {
            Argument.insert(Argument.begin(), static_cast<uint16_t>("0123456789ABCDEF"[Magnitude % Radix]));
            Magnitude /= Radix;
          } while (Magnitude != 0);
          // An explicit precision of 0 prints the value 0 as no digits at all.
          if (Zero && Precision == 0) Argument.clear();
          Count = Argument.size();
          // Digits starts as if the first group were already partly filled. For 1234567, 7 % 3 is
          // 1, so it starts at 2 and the first comma follows the 1. Count grows from 7 to 9 for
          // the two commas.
          Digits = static_cast<unsigned>(Count % 3);
          if (Digits != 0) Digits = 3 - Digits;
          if (Comma && Count != 0) Count += (Count - 1) / 3;
          // The sign counts in both totals so that their difference, the number of zeros, is
          // unchanged: "%+.3d" of 5 gives "+005".
          if (Prefix != 0) {
            ++Count;
            ++Precision;
          }
          Counted = true;
          ZeroPad = true;
          // Zero padding is done by raising the precision to the width. This follows the sign
          // adjustment, so the sign takes up part of the width: "%05d" of -42 gives "-0042".
          if ((Flags & kPrefixZero) && (Flags & kLeftJustify) == 0 && (Flags & kPadToWidth) &&
              (Flags & kPrecision) == 0)
            Precision = Width;
          break;
        }
        case 's':
        case 'S':
        case 'a': {
          const uint64_t Address = Marker.Next();
          const uint64_t Limit =
              (Flags & kPrecision) ? std::min<uint64_t>(Precision, kMaxArgumentRead) : kMaxArgumentRead;
          Argument = Address == 0 ? Ascii("<null string>")
                                  : ReadString(Memory, Address, Character == 'a' ? 1 : 2, Limit, Character);
          // Without this an empty string would print one blank.
          if ((Flags & kPrecision) == 0) Precision = 0;
          break;
        }
        case 'c': {
          const uint16_t C = static_cast<uint16_t>(Marker.Next() & 0xffff);
          if (C != 0) Argument.push_back(C);
          break;
        }
        case 'g': Argument = Ascii(GuidText(Memory, Marker.Next())); break;
        case 't': Argument = Ascii(TimeText(Memory, Marker.Next())); break;
        case 'r': Argument = Ascii(StatusText(Marker.Next())); break;
        case '\r':
        case '\n': break;  // as outside a conversion, below
        default:
          // An unknown letter prints itself and takes no slot, which is also how "%%" gives "%".
          if (Character != '\0') Argument.push_back(static_cast<uint8_t>(Character));
          break;
      }
    } else if (Character != '\r' && Character != '\n') {
      Argument.push_back(static_cast<uint8_t>(Character));
    }
    if (Character == '\r') {
      // "\r\n" stays, a lone "\r" stays.
      Argument = Ascii(At(I + 1) == '\n' ? "\r\n" : "\r");
      if (At(I + 1) == '\n') ++I;
    } else if (Character == '\n') {
      // "\n" and "\n\r" give "\r\n".
      Argument = Ascii("\r\n");
      if (At(I + 1) == '\r') ++I;
    }
    if (!Counted) {
      Count = Argument.size();
      // The precision cuts a marker like any other text, so "%.3a" shows only its first three
      // characters, while the Unreadable entry stays whole.
      if (Flags & kPrecision) Count = std::min<uint64_t>(Count, Precision);
    }
    // From here Precision is at least Count, so neither fill below can wrap. "%6.3d" of 42 gives
    // three blanks, one zero, then 42.
    if (Precision < Count) Precision = Count;
    if ((Flags & (kPadToWidth | kLeftJustify)) == kPadToWidth) Out.Fill(Width - Precision, ' ');
    if (ZeroPad) {
      if (Prefix != 0) Out.Put(Prefix);
      Out.Fill(Precision - Count, '0');
    } else {
      Out.Fill(Precision - Count, ' ');
      if (Prefix != 0) Out.Put(Prefix);
    }
    // Count includes the sign, which is already written.
    uint64_t Index = Prefix != 0 ? 1 : 0;
    for (size_t P = 0; Index < Count && P < Argument.size() && Argument[P] != 0; ++P) {
      // Only the low byte of a two-byte character is kept: 0x20AC comes out as the byte 0xAC.
      // Newlines inside an argument pass through untranslated.
      Out.Put(static_cast<char>(Argument[P] & 0xff));
      ++Index;
      if (Comma && ++Digits == 3) {
        Digits = 0;
        // The comma uses up one place of Count. After the last group Index has reached Count, so
        // no comma trails.
        if (++Index < Count) Out.Put(',');
      }
    }
    if ((Flags & (kPadToWidth | kLeftJustify)) == (kPadToWidth | kLeftJustify)) Out.Fill(Width - Precision, ' ');
  }
  return Out.Take();
}

}  // namespace orv::host
