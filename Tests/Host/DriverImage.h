// The driver image the host tests load: the one this build makes, or the one
// -DORV_TEST_IMAGE names (Tests/Host/CMakeLists.txt).
#ifndef ORV_TESTS_HOST_DRIVER_IMAGE_H_
#define ORV_TESTS_HOST_DRIVER_IMAGE_H_

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace orv::test {

// Its bytes; empty when it cannot be read, which the loader refuses.
inline std::vector<uint8_t> ReadDriverImage() {
  std::ifstream In(ORV_TEST_IMAGE, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

}  // namespace orv::test

#endif
