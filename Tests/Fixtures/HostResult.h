// A Result as the tests read it (the helpers are found by argument
// lookup): true on success, and on failure false with the message in Error,
// so one assertion checks the outcome and prints or inspects the reason.
#ifndef ORV_TESTS_FIXTURES_HOST_RESULT_H_
#define ORV_TESTS_FIXTURES_HOST_RESULT_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "Base/Result.h"

namespace orv::base {

inline bool Succeeded(const base::Result<void> &R, std::string &Error) {
  if (!R) Error = R.Error();
  return R.Ok();
}

// The value, or on failure T's empty value with the message in Error.
template <typename T>
T Taken(base::Result<T> R, std::string &Error) {
  if (!R) {
    Error = R.Error();
    return T{};
  }
  return std::move(*R);
}

// The value a fixture cannot go on without (a volume it writes, say): a
// failure is a fault of the fixture itself and ends the program with its
// message. Fuzz targets and benchmarks that build inputs use it too.
template <typename T>
T Must(base::Result<T> R) {
  if (!R) {
    std::fprintf(stderr, "fixture: %s\n", R.Error().c_str());
    std::abort();
  }
  return std::move(*R);
}

}  // namespace orv::base

#endif
