// A symbol's place in an image, read from the lld-link map written beside it:
// "Preferred load address is <hex>", then "<sec:off> <name> <Rva+Base> <object>".
#ifndef ORV_TESTS_FIXTURES_IMAGE_MAP_H_
#define ORV_TESTS_FIXTURES_IMAGE_MAP_H_

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace orv::test {

// The RVA of the first symbol whose (decorated) name starts with Prefix
// ("?FindTableSignature@@"), or 0 when the map cannot be read or lacks it.
inline uint64_t MapSymbolRva(const std::string &MapPath, const std::string &Prefix) {
  std::ifstream Map(MapPath);
  uint64_t Preferred = 0;
  for (std::string Line; std::getline(Map, Line);) {
    std::istringstream Words(Line);
    const std::vector<std::string> W{std::istream_iterator<std::string>(Words), std::istream_iterator<std::string>()};
    if (W.size() >= 5 && W[0] == "Preferred" && W[1] == "load") Preferred = std::stoull(W[4], nullptr, 16);
    if (Preferred != 0 && W.size() >= 3 && W[1].rfind(Prefix, 0) == 0) {
      const uint64_t Address = std::stoull(W[2], nullptr, 16);
      return Address > Preferred ? Address - Preferred : 0;
    }
  }
  return 0;
}

}  // namespace orv::test

#endif
