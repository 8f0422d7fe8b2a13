// One run of a loaded image against the emulated firmware, the driver in a
// child process and the firmware in this one.
//
// Everything the driver may touch lies in the firmware's shared region
// (Host/Region.h): its image, the tables, its stack, its pool. The child is
// no copy of this process: after fork it leaves this process group, takes
// SIGKILL as its parent-death signal (and ends if the parent is already
// gone), keeps only its channel to the parent (a sequenced-packet socket)
// and the region's memory file, and executes the runner (Host/Runner/,
// built into this library) with an empty environment. The runner reads its
// plan from the channel, maps the region at this process's address of it,
// points the tables at its own trampolines, takes resource limits (address
// space as mapped, processor time of the run's bound, no processes, no file
// writes, no core), and confines itself with seccomp: only read and write on
// the channel and exit_group, each only from the one system-call
// instruction of the channel code, and rt_sigreturn; every other call, from
// anywhere, is stopped with SIGSYS. Then it calls the entry point on the
// region's stack, every other register cleared. Each firmware call crosses
// the channel (Host/ChildServices.h); the parent checks and carries it out
// (Firmware::Serve) and answers. For the run both keep to the parent's
// processor, so a call is a switch between the two.
//
// The parent keeps the clock and never waits on the child: its end of the
// channel does not block, and an answer that finds the socket full (the
// child calls without reading) ends the run as the child's fault. A fault
// the child can catch (SIGSYS, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP) is
// reported by the child's handler over the channel (signal, instruction,
// address, system call) before it dies of it; the report counts only when
// the child then dies of that same signal. A child that returns is ended
// once its status is in and the return is confirmed to come from the
// entry's own return (Host/FrameClaims.h: a forged one ends the run as a
// fault); one that dies, exits, stops or breaks the channel is ended
// (SIGKILL) and said to have faulted, from waitpid; one that neither
// returns nor halts is ended at the timeout. After an ASSERT text, while
// the child makes no call, the parent signals it every few milliseconds and
// its handler sends where it runs: it has halted once it made no call for
// the halt grace and every sample in that time lay in the image. Nothing
// the child writes reaches a terminal: it holds no descriptor but the
// channel.
#ifndef ORV_HOST_IMAGE_RUN_H_
#define ORV_HOST_IMAGE_RUN_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Base/Result.h"
#include "Host/Firmware.h"
#include "Host/PeLoader.h"

namespace orv::host {

struct RunLimits {
  // After an ASSERT text, how long the child must go without a call, sampled
  // inside the image all the while, to count as halted.
  std::chrono::milliseconds HaltGrace{300};
  // How long the run may take before it is given up as hung.
  std::chrono::milliseconds Timeout{10000};
};

enum class EntryEnd {
  Returned,    // Status holds what the entry point returned
  Halted,      // AssertText holds the ASSERT that preceded the halt
  Hung,        // neither returned nor halted within Timeout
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
  std::string AssertText;  // the first ASSERT text the driver sent, whatever its end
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
