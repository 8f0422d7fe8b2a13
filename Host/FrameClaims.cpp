#include "Host/FrameClaims.h"

#include <sys/syscall.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Host/ByteText.h"

namespace orv::host {

std::optional<ChildView> ReadChildView(pid_t Child) {
  const std::string Dir = "/proc/" + std::to_string(Child) + "/";
  ChildView V;
  {
    std::ifstream Stat(Dir + "stat");
    std::string Line;
    if (!std::getline(Stat, Line)) return std::nullopt;
    // Fields after the name (which may hold spaces) start at the last ')'.
    const size_t Close = Line.rfind(')');
    if (Close == std::string::npos) return std::nullopt;
    std::istringstream Fields(Line.substr(Close + 2));
    std::string Field;
    // The state is field 3; startstack field 28.
    for (int I = 3; I <= 28 && Fields >> Field; ++I) {
      if (I == 3 && (Field == "Z" || Field == "X")) return std::nullopt;
      if (I == 28) V.StackStart = std::strtoull(Field.c_str(), nullptr, 10);
    }
    if (V.StackStart == 0) return std::nullopt;
  }
  // Denied (a ptrace policy) is not gone: only a denial hides the call.
  FILE *File = std::fopen((Dir + "syscall").c_str(), "r");
  if (File == nullptr) {
    if (errno != EACCES && errno != EPERM) return std::nullopt;
    V.Hidden = true;
    return V;
  }
  char Text[512] = {};
  const size_t Got = std::fread(Text, 1, sizeof Text - 1, File);
  const bool Failed = std::ferror(File) != 0;
  std::fclose(File);
  if (Failed || Got == 0) return std::nullopt;
  std::istringstream Call(std::string(Text, Got));
  std::string First;
  if (!(Call >> First)) return std::nullopt;
  if (First == "running") return V;
  // "nr arg1 .. arg6 sp pc", or "-1 sp pc" outside a system call.
  std::vector<std::string> Rest;
  for (std::string W; Call >> W;) Rest.push_back(W);
  const long Number = std::strtol(First.c_str(), nullptr, 10);
  if (Number < 0 || Rest.size() != 8) return V;
  V.Blocked = true;
  V.SystemCall = Number;
  V.StackPointer = std::strtoull(Rest[6].c_str(), nullptr, 16);
  V.InstructionPointer = std::strtoull(Rest[7].c_str(), nullptr, 16);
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
  // with the parent it gets there once the parent sleeps.
  const auto Until = std::chrono::steady_clock::now() + Wait;
  std::optional<ChildView> View;
  for (;;) {
    View = ReadChildView(Child);
    if (!View || View->Blocked || View->Hidden || std::chrono::steady_clock::now() >= Until) break;
    const struct timespec Nap = {0, 50 * 1000};
    nanosleep(&Nap, nullptr);
  }
  return Judge(Kind, View);
}

}  // namespace orv::host
