// Small helpers the parsers share: little-endian fields read from raw bytes
// (unaligned), and offsets and sizes as hexadecimal text for messages.
#ifndef ORV_HOST_BYTE_TEXT_H_
#define ORV_HOST_BYTE_TEXT_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace orv::host {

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

}  // namespace orv::host

#endif
