// One run of a loaded image against the emulated firmware, on a worker
// thread, so that the driver's assertion halt (a loop on a stack flag that
// only a debugger clears) is recognised instead of waited on forever.
//
// The image is native code running in this process. With RunLimits::Confine,
// the process confines itself with seccomp-bpf once the worker exists and
// before the entry point is called: from then on every thread may make only
// the system calls the tool needs to finish (memory, writing its output,
// futex, the clock, signal return, exit), and any system call made from the
// image's own code is stopped, whatever its number. A stopped call raises
// SIGSYS. With RunLimits::CatchFaults, SIGSYS and the faults an image can
// cause (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP; a stack overflow is caught
// on an alternate signal stack) end the run as EntryEnd::Faulted with a
// DriverFault; the worker is parked for good, the caller reports and exits.
// Confinement lasts for the rest of the process: a caller must have read
// every input first and may not open files afterwards.
//
// In builds with AddressSanitizer, the calls its runtime makes to print a
// report (files under /proc, a symbolizer process) are allowed too; system
// calls from the image's code are stopped there as well.
#ifndef ORV_HOST_IMAGE_RUN_H_
#define ORV_HOST_IMAGE_RUN_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Host/Result.h"
#include "Host/Firmware.h"
#include "Host/PeLoader.h"

namespace orv::host {

struct RunLimits {
  // After an ASSERT text arrives, how long the entry call may take to return
  // before the driver counts as halted.
  std::chrono::milliseconds HaltGrace{300};
  // With no ASSERT text, how long before the run is given up as hung.
  std::chrono::milliseconds Timeout{10000};
  // Confine the process before the entry call (see above). Irreversible.
  bool Confine = false;
  // Catch the faults the image can cause and report them as data.
  bool CatchFaults = false;
};

enum class EntryEnd {
  Returned,    // Status holds what the entry point returned
  Halted,      // AssertText holds the ASSERT that preceded the halt
  Hung,        // neither returned nor sent an ASSERT within Timeout
  Faulted,     // Fault says what and where
  NotStarted,  // confinement could not be set up: Error says why; the image never ran
};

struct DriverFault {
  int Signal = 0;
  std::string SignalName;             // "SIGSYS", "SIGSEGV", ...
  std::optional<int> SystemCall;      // SIGSYS: the call's number
  std::string SystemCallName;         // and its name, when known ("exit_group")
  uint64_t Address = 0;               // SIGSEGV/SIGBUS: the address accessed
  uint64_t Ip = 0;                    // as the signal reports it (for SIGSYS and SIGTRAP, after the instruction)
  bool InImage = false;               // the faulting instruction lies in the image
  uint64_t ImageOffset = 0;           // of the faulting instruction itself (the syscall, the int3), when InImage
  bool StackOverflow = false;         // SIGSEGV on the guard below the worker's stack
  // One sentence for a report: "the driver made system call 60 (exit) at
  // image offset 0x1005; it was stopped, not run".
  std::string Text;
};

struct EntryResult {
  EntryEnd End = EntryEnd::Returned;
  EFI_STATUS Status = 0;   // when Returned
  std::string AssertText;  // when Halted
  std::optional<DriverFault> Fault;  // when Faulted
  std::string Error;       // when NotStarted
  bool Confined = false;   // the process was confined before the entry call
};

// Calls the image's entry point with the firmware's image handle and system
// table. When the driver halts, hangs or faults, its thread is left behind
// (spinning, or parked) and keeps the image and the firmware alive; the
// caller reports and exits the process (it must not wait for that thread, nor
// unload what it runs in). After a fault the firmware's snapshots no longer
// wait for its lock (the parked thread may hold it).
EntryResult RunEntry(std::shared_ptr<Firmware> Fw, std::shared_ptr<LoadedImage> Image, const RunLimits &Limits);

// The confinement alone, for tests: image code is [ImageBase, ImageBase +
// ImageSize). The failure says why it cannot be set up.
Result<void> ConfineProcess(uintptr_t ImageBase, size_t ImageSize);
// True in sanitizer builds, whose confinement lets the tool open files (for
// the runtime's reports); the image's own calls are stopped either way.
bool ConfinementRelaxedForSanitizers();

}  // namespace orv::host

#endif
