// The image's entry frame: globals set, the module's status handed back.
#include <gtest/gtest.h>

#include "StandaloneImage/UefiDriverEntryPoint.h"
#include "Tests/Unit/DriverState.h"
#include "Tests/Unit/FakeFirmware.h"

namespace orv::test {
namespace {

TEST(EntryFrame, StoresTheGlobalsAndReturnsTheModulesStatus) {
  DriverStateGuard State;
  FakeFirmware Firmware;
  Firmware.InstallListener();
  Firmware.PublishRecord(EFI_WARN_WRITE_FAILURE);  // steps aside with this status
  EFI_HANDLE Image = reinterpret_cast<EFI_HANDLE>(0x4242);

  EXPECT_EQ(_ModuleEntryPoint(Image, Firmware.SystemTable()), EFI_WARN_WRITE_FAILURE);
  EXPECT_EQ(gImageHandle, Image);
  EXPECT_EQ(gST, Firmware.SystemTable());
  EXPECT_EQ(gBS, Firmware.BootServices());
  EXPECT_EQ(gLibBootServices, Firmware.BootServices());
  EXPECT_EQ(Firmware.Texts().size(), 1u);
}

}  // namespace
}  // namespace orv::test
