// Small helpers the parsers share: little-endian fields read from raw bytes
// (unaligned), offsets as hexadecimal text and sizes as text for messages.
#ifndef ORV_BASE_BYTE_TEXT_H_
#define ORV_BASE_BYTE_TEXT_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace orv::base {

template <typename T>
T ReadField(const uint8_t *P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

inline std::string Hex(uint64_t V) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%llx", static_cast<unsigned long long>(V));
  return B;
}

// "256 MiB" when a whole number of MiB, else "1220 bytes".
inline std::string SizeText(uint64_t Bytes) {
  if (Bytes != 0 && Bytes % (1u << 20) == 0) return std::to_string(Bytes >> 20) + " MiB";
  return std::to_string(Bytes) + " bytes";
}

}  // namespace orv::base

#endif
