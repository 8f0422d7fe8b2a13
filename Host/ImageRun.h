// One run of a loaded image against the emulated firmware, the driver in a
// child process and the firmware in this one.
//
// Everything the driver may touch lies in the firmware's shared region
// (Host/Region.h): its image, the tables, its stack, its pool. The child
// closes every descriptor but its channel to the parent (a sequenced-packet
// socket), takes resource limits (address space, no processes, no file
// writes, no core), and confines itself with seccomp: only read and write on
// the channel and exit_group, each only from the one system-call instruction
// of the channel code, and rt_sigreturn; every other call, from anywhere, is
// stopped with SIGSYS. Then it calls the entry point on the region's stack.
// Each firmware call crosses the channel (Host/ChildServices.h); the parent
// checks and carries it out (Firmware::Serve) and answers. For the run both
// keep to the parent's processor, so a call is a switch between the two.
//
// The parent keeps the clock. A fault the child can catch (SIGSYS, SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGTRAP) is reported by the child's handler over
// the channel (signal, instruction, address, system call) before it dies of
// it; the report counts only when the child then dies of that same signal.
// A child that returns is ended once its status is in and the return is
// confirmed to come from the entry's own return (Host/FrameClaims.h: a
// forged one ends the run as a fault); one that dies,
// exits, stops or breaks the channel is ended (SIGKILL) and said to have
// faulted, from waitpid; one that spins is ended at the timeout. A halt is
// recognised, not waited for: after an ASSERT text, while the child makes no
// further call, the parent signals it every 250 microseconds and its handler sends
// where it runs; two samples in a row within one small stretch of image code
// are its halt loop. Nothing the child writes reaches a terminal: it holds no descriptor
// but the channel.
#ifndef ORV_HOST_IMAGE_RUN_H_
#define ORV_HOST_IMAGE_RUN_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Host/Result.h"
#include "Host/EmulatedFirmware.h"
#include "Host/PeLoader.h"

namespace orv::host {

struct RunLimits {
  // After an ASSERT text, how long the child may go on without a call before
  // it counts as halted even when no sample shows the halt loop.
  std::chrono::milliseconds HaltGrace{300};
  // With no ASSERT text, how long before the run is given up as hung.
  std::chrono::milliseconds Timeout{10000};
};

enum class EntryEnd {
  Returned,    // Status holds what the entry point returned
  Halted,      // AssertText holds the ASSERT that preceded the halt
  Hung,        // neither returned nor sent an ASSERT within Timeout
  Faulted,     // Fault says what and where (a signal, or the child's own end)
  NotStarted,  // the child could not be set up: Error says why; the image never ran
};

struct DriverFault {
  int Signal = 0;                     // 0 when the child ended without a signal
  std::string SignalName;             // "SIGSYS", "SIGSEGV", ...
  std::optional<int> SystemCall;      // SIGSYS: the call's number
  std::string SystemCallName;         // and its name, when known ("exit_group")
  uint64_t Address = 0;               // SIGSEGV/SIGBUS: the address accessed
  uint64_t Ip = 0;                    // as the signal reports it (for SIGSYS and SIGTRAP, after the instruction)
  bool InImage = false;               // the faulting instruction lies in the image
  uint64_t ImageOffset = 0;           // of the faulting instruction itself (the syscall, the int3), when InImage
  bool StackOverflow = false;         // SIGSEGV on the guard below the driver's stack
  bool Reported = false;              // the child's own report came, and its death matched it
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
  bool Confined = false;   // the driver ran in the confined child
  unsigned Samples = 0;    // where-it-runs samples the child sent
};

// Runs Image (loaded by Fw->LoadImage) in a child with the firmware's image
// handle and system table. The child is gone when this returns; the region
// holds what it left.
EntryResult RunEntry(std::shared_ptr<Firmware> Fw, std::shared_ptr<LoadedImage> Image, const RunLimits &Limits);

}  // namespace orv::host

#endif
