// The frames of a run read as claims. The driver can send any frame through
// the channel's code, so what a frame says is believed only where it could
// have come at that point of the run, and a frame that ends the run on the
// child's word (its entry returned; its setup failed) only once the kernel's
// view of the child confirms it came from the child's own code:
//
//   - a setup report only as the run's first frame;
//   - nothing after the entry's return or the setup report;
//   - a return or a setup report only while the child is blocked in the
//     channel's read waiting for the answer, its stack pointer on the
//     child's own stack (within the main stack /proc/<pid>/stat names), not
//     in the driver's region, where every frame the driver's code sends
//     from lies (its stack, pool, image and tables).
//
// Where the kernel does not show a process's system call to its parent (a
// ptrace policy that denies it), a claim rests on the frame order alone.
//
// What remains: a driver that finds the child's own stack (by reading the
// host's data, where pointers to it lie) and moves its stack pointer there
// before sending can still pass a forged return.
#ifndef ORV_HOST_FRAME_CLAIMS_H_
#define ORV_HOST_FRAME_CLAIMS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Host/Channel.h"
#include "Host/Region.h"

namespace orv::host {

// The child's state as the kernel shows it (/proc/<pid>/syscall and stat).
struct ChildView {
  bool Blocked = false;         // in a system call, not running
  long SystemCall = -1;         // which, when blocked
  uint64_t StackPointer = 0;    // at that call
  uint64_t InstructionPointer = 0;
  uint64_t StackStart = 0;      // the top of its main stack
  // The process is there but the kernel does not show its system call
  // (no access to /proc/<pid>/syscall here): nothing to judge by.
  bool Hidden = false;
};
// Empty when the child is gone or its view cannot be read.
std::optional<ChildView> ReadChildView(pid_t Child);

class FrameClaims {
 public:
  explicit FrameClaims(const Region &R) : Region_(R) {}

  // Before a frame is acted on: why it cannot come now, or nothing.
  std::optional<std::string> Admit(FrameKind Kind);
  // A return or a setup report just received: why it did not come from the
  // child's own code, or nothing. Waits up to Wait for the child to block
  // in its channel read.
  std::optional<std::string> Confirm(FrameKind Kind, pid_t Child, std::chrono::microseconds Wait) const;
  // The same judgement on a view already read.
  std::optional<std::string> Judge(FrameKind Kind, const std::optional<ChildView> &View) const;

  // How far below the top of its main stack the child's own code sends
  // from; farther is not the child's code.
  static constexpr uint64_t kStackDepth = uint64_t{8} << 20;

 private:
  const Region &Region_;
  bool First_ = true;
  bool Ended_ = false;
};

}  // namespace orv::host

#endif
