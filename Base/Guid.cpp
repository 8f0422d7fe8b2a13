#include "Base/Guid.h"

#include <cstdio>
#include <cstring>

namespace orv::base {
namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Reads Count hex digits at Text[Pos]; false when any is not a digit.
bool ReadHex(const std::string &Text, size_t Pos, size_t Count, UINT64 &Value) {
  Value = 0;
  for (size_t I = 0; I < Count; ++I) {
    int D = HexDigit(Text[Pos + I]);
    if (D < 0) return false;
    Value = Value << 4 | static_cast<UINT64>(D);
  }
  return true;
}

}  // namespace

bool ParseGuid(const std::string &Input, EFI_GUID &Guid) {
  std::string Text = Input;
  if (Text.size() == 38 && Text.front() == '{' && Text.back() == '}') Text = Text.substr(1, 36);
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') return false;
  UINT64 A, B, C, D, E;
  if (!ReadHex(Text, 0, 8, A) || !ReadHex(Text, 9, 4, B) || !ReadHex(Text, 14, 4, C) || !ReadHex(Text, 19, 4, D) ||
      !ReadHex(Text, 24, 12, E))
    return false;
  Guid.Data1 = static_cast<UINT32>(A);
  Guid.Data2 = static_cast<UINT16>(B);
  Guid.Data3 = static_cast<UINT16>(C);
  Guid.Data4[0] = static_cast<UINT8>(D >> 8);
  Guid.Data4[1] = static_cast<UINT8>(D);
  for (int I = 0; I < 6; ++I) Guid.Data4[2 + I] = static_cast<UINT8>(E >> (40 - 8 * I));
  return true;
}

std::string FormatGuid(const EFI_GUID &G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

}  // namespace orv::base
