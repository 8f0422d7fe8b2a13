// Puts the support library's and the driver's static state back to load
// time, on construction and again on destruction, so no test sees a table, a
// listener or a record left behind by another.
#ifndef ORV_TESTS_UNIT_DRIVER_STATE_H_
#define ORV_TESTS_UNIT_DRIVER_STATE_H_

#include "BoardInfo/OrvBoardInfo2.h"
#include "SupportLib/SupportLibInternal.h"

namespace orv::test {

class DriverStateGuard {
 public:
  DriverStateGuard() { Reset(); }
  ~DriverStateGuard() { Reset(); }
  DriverStateGuard(const DriverStateGuard &) = delete;
  DriverStateGuard &operator=(const DriverStateGuard &) = delete;

 private:
  static void Reset() {
    gLibSystemTable = nullptr;
    gLibBootServices = nullptr;
    gStatusCodeChannel = nullptr;
    ResetBoardInfoStateForTest();
  }
};

}  // namespace orv::test

#endif
