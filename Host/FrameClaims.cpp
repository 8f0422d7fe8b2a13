#include "Host/FrameClaims.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Base/ByteText.h"

namespace orv::host {

using base::Hex;
namespace {

// A /proc file's text (they are read whole by one read), or nothing with
// errno saying why.
std::optional<std::string> ReadProcFile(const std::string &Path) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return std::nullopt;
  char Text[1024];
  const ssize_t Got = read(Fd, Text, sizeof Text);
  const int Error = errno;
  close(Fd);
  errno = Got == 0 ? ENODATA : Error;
  if (Got <= 0) return std::nullopt;
  return std::string(Text, static_cast<size_t>(Got));
}

std::vector<std::string> Words(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string W; In >> W;) Out.push_back(W);
  return Out;
}

}  // namespace

std::optional<ChildView> ReadChildView(pid_t Child) {
  const std::string Dir = "/proc/" + std::to_string(Child) + "/";
  ChildView V;
  const std::optional<std::string> Stat = ReadProcFile(Dir + "stat");
  // Fields after the name (which may hold spaces) start at the last ')':
  // the state (field 3) first, startstack is field 28.
  const size_t Close = Stat ? Stat->rfind(')') : std::string::npos;
  if (Close == std::string::npos) return std::nullopt;
  const std::vector<std::string> Fields = Words(Stat->substr(Close + 1));
  if (Fields.size() < 26 || Fields[0] == "Z" || Fields[0] == "X") return std::nullopt;
  V.StackStart = std::strtoull(Fields[25].c_str(), nullptr, 10);
  if (V.StackStart == 0) return std::nullopt;
  // Denied (a ptrace policy) is not gone: only a denial hides the call.
  const std::optional<std::string> Call = ReadProcFile(Dir + "syscall");
  if (!Call) {
    if (errno != EACCES && errno != EPERM) return std::nullopt;
    V.Hidden = true;
    return V;
  }
  // "running"; "nr arg1 .. arg6 sp pc"; or "-1 sp pc" outside a system call.
  const std::vector<std::string> Said = Words(*Call);
  if (Said.size() != 9 || Said[0] == "running") return V;
  const long Number = std::strtol(Said[0].c_str(), nullptr, 10);
  if (Number < 0) return V;
  V.Blocked = true;
  V.SystemCall = Number;
  V.StackPointer = std::strtoull(Said[7].c_str(), nullptr, 16);
  V.InstructionPointer = std::strtoull(Said[8].c_str(), nullptr, 16);
  return V;
}

std::optional<std::string> FrameClaims::Admit(FrameKind Kind) {
  const bool First = First_;
  First_ = false;
  if (Ended_) return std::string("a frame after its return or setup report");
  if (Kind == FrameKind::SetupFailed && !First) return std::string("a setup report after its setup");
  if (Kind == FrameKind::Returned || Kind == FrameKind::SetupFailed) Ended_ = true;
  return std::nullopt;
}

std::optional<std::string> FrameClaims::Judge(FrameKind Kind, const std::optional<ChildView> &View) const {
  if (View && View->Hidden) return std::nullopt;
  const std::string What = Kind == FrameKind::Returned ? "a return frame" : "a setup report";
  const std::string Real = Kind == FrameKind::Returned ? "the entry's return" : "the process's setup";
  if (!View || !View->Blocked) return What + " it did not then wait behind in the channel's read";
  if (View->SystemCall != SYS_read)
    return What + " followed by system call " + std::to_string(View->SystemCall) + ", not the channel's read";
  const void *Sp = reinterpret_cast<const void *>(static_cast<uintptr_t>(View->StackPointer));
  if (Region_.Contains(Sp))
    return What + " from the driver's own memory (stack pointer " + Hex(View->StackPointer) + "), not from " + Real;
  if (View->StackPointer > View->StackStart || View->StackStart - View->StackPointer > kStackDepth)
    return What + " with its stack pointer at " + Hex(View->StackPointer) + ", off the process's own stack (top " +
           Hex(View->StackStart) + "), not from " + Real;
  return std::nullopt;
}

std::optional<std::string> FrameClaims::Confirm(FrameKind Kind, pid_t Child, std::chrono::microseconds Wait) const {
  // The child sent the frame and goes on to its read: on one processor
  // with the parent it gets there once the parent yields, or sleeps.
  const auto Until = std::chrono::steady_clock::now() + Wait;
  std::optional<ChildView> View;
  for (unsigned Try = 0;; ++Try) {
    if (Try < 4) {
      sched_yield();
    } else {
      const struct timespec Nap = {0, 20 * 1000};
      nanosleep(&Nap, nullptr);
    }
    View = ReadChildView(Child);
    if (!View || View->Blocked || View->Hidden || std::chrono::steady_clock::now() >= Until) break;
  }
  return Judge(Kind, View);
}

}  // namespace orv::host
