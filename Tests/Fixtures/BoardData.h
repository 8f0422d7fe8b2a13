// Board data as the host and command tests write it: an 8-byte header, then
// each table present as its 8-byte signature and an 8-byte body, so every
// table starts 16 bytes after the one before it. Which tables stand there,
// and in what order, is the test's to say.
#ifndef ORV_TESTS_FIXTURES_BOARD_DATA_H_
#define ORV_TESTS_FIXTURES_BOARD_DATA_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

// A string's bytes, without a terminator.
inline std::vector<uint8_t> Text(const std::string &S) { return std::vector<uint8_t>(S.begin(), S.end()); }

enum class BoardTable { Pci, Sio, Apic };

inline constexpr BoardTable kPciFirst[] = {BoardTable::Pci, BoardTable::Sio, BoardTable::Apic};
// SIO first: the tables need not stand in the order the record lists them.
inline constexpr BoardTable kSioFirst[] = {BoardTable::Sio, BoardTable::Pci, BoardTable::Apic};

inline constexpr char kBoardHeader[] = "HDR-0001";

// The table's signature and body.
inline const char *BoardTableText(BoardTable T) {
  switch (T) {
    case BoardTable::Pci:
      return "$PCIDATApci-body";
    case BoardTable::Sio:
      return "$SIODATAsio-body";
    case BoardTable::Apic:
      return "$APIDATAapic-bdy";
  }
  return "";
}

// The header, then the tables the flags keep, in the order Order gives.
inline std::vector<uint8_t> BoardData(bool Pci = true, bool Sio = true, bool Apic = true,
                                      const BoardTable (&Order)[3] = kPciFirst) {
  std::string S = kBoardHeader;
  for (BoardTable T : Order)
    if ((T == BoardTable::Pci && Pci) || (T == BoardTable::Sio && Sio) || (T == BoardTable::Apic && Apic))
      S += BoardTableText(T);
  return Text(S);
}

}  // namespace orv::test

#endif
