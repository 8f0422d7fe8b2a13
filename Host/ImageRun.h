// One run of a loaded image against the emulated firmware, on a worker
// thread, so that the driver's assertion halt (a loop on a stack flag that
// only a debugger clears) is recognised instead of waited on forever.
#ifndef ORV_HOST_IMAGE_RUN_H_
#define ORV_HOST_IMAGE_RUN_H_

#include <chrono>
#include <memory>
#include <string>

#include "Host/Firmware.h"
#include "Host/PeLoader.h"

namespace orv::host {

struct RunLimits {
  // After an ASSERT text arrives, how long the entry call may take to return
  // before the driver counts as halted.
  std::chrono::milliseconds HaltGrace{300};
  // With no ASSERT text, how long before the run is given up as hung.
  std::chrono::milliseconds Timeout{10000};
};

enum class EntryEnd { Returned, Halted, Hung };

struct EntryResult {
  EntryEnd End = EntryEnd::Returned;
  EFI_STATUS Status = 0;   // when Returned
  std::string AssertText;  // when Halted
};

// Calls the image's entry point with the firmware's image handle and system
// table. When the driver halts or hangs, its thread is left spinning and
// keeps the image and the firmware alive; the caller reports and exits the
// process (it must not wait for that thread, nor unload what it runs in).
EntryResult RunEntry(std::shared_ptr<Firmware> Fw, std::shared_ptr<LoadedImage> Image, const RunLimits &Limits);

}  // namespace orv::host

#endif
