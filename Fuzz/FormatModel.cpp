/*
 * Builds the text a format string and its argument slots should give, so that a fuzz run can
 * compare it with another formatter. ModelFormat walks the format by index, takes a slot from the
 * ArgumentSource only when a directive needs one, turns the value into a whole string and lets its
 * Append step cut that to the room. Widths go through ModelParseWidth and status values through
 * ModelStatusName, both also callable on their own. No state survives a call, but the slots must
 * be taken in exactly the format's order.
 */
#include "Fuzz/FormatModel.h"

#include <cstdio>
#include <cstring>

namespace orv::fuzz {

namespace {

// Indexed by the error code without its top three bits, so the order is fixed: entry 14 is
// EFI_NOT_FOUND. Entry 0 is null because an error bit with no code has no name.
const char *const kErrorNames[] = {
    nullptr,
    "EFI_LOAD_ERROR",
    "EFI_INVALID_PARAMETER",
    "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED",
    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL",
    "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",
    "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING",
    "EFI_TIMEOUT",
    "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED",
    "EFI_ABORTED",
    "EFI_ICMP_ERROR",
    "EFI_TFTP_ERROR",
    "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION",
    "EFI_SECURITY_VIOLATION",
    "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",
    "EFI_UNDEFINED_29",
    "EFI_UNDEFINED_30",
};

std::string Upper(std::string Text) {
  for (char &C : Text) {
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  }
  return Text;
}

// Most significant digit first; decimal is signed, hexadecimal unsigned in
// the conversion's width.
std::string NumberString(int64_t Value, unsigned Radix, bool Is64) {
  const bool Negative = Value < 0;
  uint64_t Magnitude;
  if (!Negative) {
    Magnitude = static_cast<uint64_t>(Value);
  } else if (Radix == 10) {
    // Negating as unsigned keeps INT64_MIN defined; its magnitude 2^63 does not fit an int64_t.
    Magnitude = 0 - static_cast<uint64_t>(Value);
  } else if (Is64) {
    Magnitude = static_cast<uint64_t>(Value);
  } else {
    // Drops the sign extension: -1 prints as ffffffff, not as sixteen digits.
    Magnitude = static_cast<uint32_t>(Value);
  }
  std::string Reversed;
  // Runs at least once, so 0 gives "0" and not an empty string.
  do {
    Reversed.push_back("0123456789abcdef"[Magnitude % Radix]);
    Magnitude /= Radix;
  } while (Magnitude != 0);
  if (Negative && Radix == 10) Reversed.push_back('-');
  return std::string(Reversed.rbegin(), Reversed.rend());
}

// The first three fields are stored little-endian and the last eight bytes print in memory order:
// leading bytes 01 02 03 04 give "04030201".
std::string GuidString(const uint8_t *G) {
  auto Le = [G](int At, int Bytes) {
    uint32_t V = 0;
    for (int I = Bytes - 1; I >= 0; --I) V = V << 8 | G[At + I];
    return V;
  };
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Le(0, 4), Le(4, 2),
                Le(6, 2), G[8], G[9], G[10], G[11], G[12], G[13], G[14], G[15]);
  return Text;
}

// An unnamed status shows only its low 32 bits, unpadded: 0x800000000000001F gives "Status
// Code(1F)".
std::string StatusString(uint64_t Status) {
  if (const char *Name = ModelStatusName(Status)) return Name;
  return "Status Code(" + Upper(NumberString(static_cast<uint32_t>(Status), 16, false)) + ")";
}

// These are also the only conversions that may follow 'l' and the only ones that use the width.
bool IsIntegerConversion(char C) {
  return C == 'd' || C == 'i' || C == 'x' || C == 'X' || C == 'p';
}

}  // namespace

// Without digits the value is 0, and End still moves past blanks and signs. A '+' may follow a
// '-', so "-+5" reads as -5.
ModelWidth ModelParseWidth(const char *Format, size_t Start) {
  size_t I = Start;
  while (Format[I] == ' ' || Format[I] == '\t') ++I;
  if (Format[I] == '\0') return {0, I};
  bool Negative = false;
  if (Format[I] == '-') {
    Negative = true;
    ++I;
  }
  if (Format[I] == '+') ++I;
  uint32_t Value = 0;
  bool Overflow = false;
  while (Format[I] >= '0' && Format[I] <= '9') {
    Value = Value * 10u + static_cast<uint32_t>(Format[I] - '0');
    // The negative range reaches one further: "-2147483648" is kept as it is, while "2147483648"
    // sets the flag and becomes INT32_MAX.
    if (Negative ? Value > 0x80000000u : Value >= 0x80000000u) Overflow = true;
    ++I;
  }
  int64_t Result;
  if (Overflow) {
    Result = Negative ? INT32_MIN : INT32_MAX;
  } else {
    Result = Negative ? -static_cast<int64_t>(Value) : static_cast<int64_t>(Value);
  }
  return {static_cast<int32_t>(Result), I};
}

const char *ModelStatusName(uint64_t Status) {
  const bool Bit63 = (Status >> 63) & 1, Bit62 = (Status >> 62) & 1, Bit61 = (Status >> 61) & 1;
  // Clears bits 61 to 63, the class bits tested below, and leaves the code.
  const uint64_t Index = Status & ~(7ull << 61);
  if (Status == 0) return "EFI_SUCCESS";
  if (!Bit63 && Bit61) {
    if (Index == 0) return "EFI_WARN_INTERRUPT_SOURCE_PENDING";
    if (Index == 1) return "EFI_WARN_INTERRUPT_SOURCE_QUIESCED";
    return nullptr;
  }
  if (!Bit63) {
    // Plain warnings are indexed by the whole value, bit 62 included.
    switch (Status) {
      case 1: return "EFI_WARN_UNKNOWN_GLYPH";
      case 2: return "EFI_WARN_DELETE_FAILURE";
      case 3: return "EFI_WARN_WRITE_FAILURE";
      case 4: return "EFI_WARN_BUFFER_TOO_SMALL";
      default: return nullptr;
    }
  }
  // Tested before bit 62, so a status with both bits set is looked up here.
  if (Bit61) {
    if (Index == 0) return "EFI_INTERRUPT_PENDING";
    if (Index == 1) return "EFI_REQUEST_UNLOAD_IMAGE";
    if (Index == 2) return "EFI_NOT_AVAILABLE_YET";
    return nullptr;
  }
  if (Bit62) {
    if (Index == 1) return "EFI_DBE_EOF";
    if (Index == 2) return "EFI_DBE_BOF";
    return nullptr;
  }
  return Index < sizeof kErrorNames / sizeof kErrorNames[0] ? kErrorNames[Index] : nullptr;
}

// Room counts the NUL, so a Room of 0 would wrap Limit to a huge value.
size_t ModelFormat(size_t Room, const char *Format, ArgumentSource &Args, std::string &Out) {
  Out.clear();
  const size_t Limit = Room - 1;  // characters that fit before the NUL
  // Appends what fits of Piece; false when it did not all fit, which ends the
  // whole pass.
  auto Append = [&](const std::string &Piece) {
    const size_t Fits = Limit - Out.size();
    if (Piece.size() > Fits) {
      Out.append(Piece, 0, Fits);
      return false;
    }
    Out += Piece;
    return true;
  };

  size_t I = 0;
  // A full output ends the pass, and the slots of later directives are never taken.
  while (Out.size() < Limit && Format[I] != '\0') {
    if (Format[I] != '%') {
      Out.push_back(Format[I++]);
      continue;
    }
    ++I;
    if (Format[I] == '%') {
      Out.push_back('%');
      ++I;
      continue;
    }

    char Pad = ' ';
    if (Format[I] == '0') {
      Pad = '0';
      ++I;
    }
    uint32_t Width;
    if (Format[I] == '*') {
      // The width's slot comes before the value's, and stays consumed even if the conversion turns
      // out to be unknown.
      Width = static_cast<uint32_t>(Args.Take(ArgKind::Integer));
      ++I;
    } else {
      const ModelWidth W = ModelParseWidth(Format, I);
      // A negative width becomes a huge unsigned one: -5 is 4294967291, so the padding fills the
      // room and pushes the digits out.
      Width = static_cast<uint32_t>(W.Value);
      I = W.End;
    }
    bool Long = false;
    if (Format[I] == 'l') {
      Long = true;
      ++I;
    }

    const char C = Format[I];
    std::string Piece;
    if (Long && !IsIntegerConversion(C)) {
      continue;  // unknown: C is read again as format text
    } else if (C == 's' || C == 'a') {
      auto *Text = reinterpret_cast<const char *>(Args.Take(ArgKind::Text8));
      Piece = Text;
    } else if (C == 'S') {
      auto *Text = reinterpret_cast<const uint16_t *>(Args.Take(ArgKind::Text16));
      // Keeps the low byte of each 16-bit unit: 0x0141 becomes 'A'.
      for (; *Text != 0; ++Text) Piece.push_back(static_cast<char>(*Text & 0xFF));
    } else if (C == 'c') {
      Piece.push_back(static_cast<char>(Args.Take(ArgKind::Integer) & 0xFF));
    } else if (C == 'g' || C == 'G') {
      Piece = GuidString(reinterpret_cast<const uint8_t *>(Args.Take(ArgKind::Guid)));
      if (C == 'G') Piece = Upper(Piece);
    } else if (C == 'r') {
      Piece = StatusString(Args.Take(ArgKind::Integer));
    } else if (IsIntegerConversion(C)) {
      const uint64_t Slot = Args.Take(ArgKind::Integer);
      // Without 'l' only the low 32 bits count, sign-extended: a slot of 0xFFFFFFFF prints as -1
      // with 'd'.
      const int64_t Value = Long ? static_cast<int64_t>(Slot) : static_cast<int32_t>(static_cast<uint32_t>(Slot));
      std::string Digits = NumberString(Value, (C == 'd' || C == 'i') ? 10 : 16, Long);
      if (C == 'X') Digits = Upper(Digits);
      // The sign is already part of Digits, so zeros go in front of it: "%05d" with -42 gives
      // "00-42".
      if (Width > Digits.size()) {
        // Pads past the room are cut anyway; no need to build them.
        const uint64_t Pads = Width - Digits.size();
        Piece.assign(Pads < Room ? static_cast<size_t>(Pads) : Room, Pad);
      }
      Piece += Digits;
    } else {
      continue;  // unknown (or NUL): C is read again as format text
    }
    ++I;
    if (!Append(Piece)) break;
  }
  return Out.size();
}

}  // namespace orv::fuzz
