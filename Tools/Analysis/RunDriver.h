// RunDriver, the one run of the driver image that `run`, `check` and
// `map --run` share.
#ifndef ORV_TOOLS_RUN_DRIVER_H_
#define ORV_TOOLS_RUN_DRIVER_H_

#include <cstdint>
#include <functional>

#include "Host/Firmware.h"
#include "Host/ImageRun.h"
#include "Tools/Analysis/RunReport.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::tools {

// One run of the driver over parsed volumes, as `run` makes it and `map
// --run` takes it: the emulated firmware made from Volumes, the image loaded
// into the region its process shares, the driver run in its confined child,
// and what this process recorded collected, checked, decided and diagnosed.
// BeforeRun, when given, sees the firmware and the image just before the
// driver starts.
struct DriverRun {
  DriverImage Image;  // ChooseDriverImage's choice
  uint64_t InputLimit = 0;
  uint64_t PoolLimit = host::Firmware::kDefaultPoolLimit;
  unsigned LateListener = 0;
  bool Preinstalled = false;
  host::RunLimits Limits;  // the run's time bound (--timeout)
  // `check`: the board looked at too, against its declared shape.
  const BoardShape *Check = nullptr;
  // Host addresses in the fault's sentence as they are (--addresses); else
  // each as its image or region offset, so the report repeats run to run.
  bool Addresses = false;
};
base::Result<Report> RunDriver(const fv::VolumeSet &Volumes, const DriverRun &Run,
                               const std::function<void(host::Firmware &, const host::LoadedImage &)> &BeforeRun = {});

}  // namespace orv::tools

#endif
