// The firmware's side of a run: the driver's process started
// (Host/DriverProcess.h), given its plan, and every frame it sends answered
// or judged until the entry call ends, faults, halts or runs out of time.
#include "Host/ImageRun.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/ByteText.h"
#include "Host/Channel.h"
#include "Host/DriverProcess.h"
#include "Host/FrameClaims.h"

namespace orv::host {

using base::Hex;

namespace {

bool IsAssert(const Message &M) { return M.HasText && M.Text.rfind("ASSERT", 0) == 0; }

std::string SignalName(int Signal) {
  if (const char *Abbrev = sigabbrev_np(Signal)) return std::string("SIG") + Abbrev;
  return "signal " + std::to_string(Signal);
}

// The child's own report of its fault, read as the parent reads anything
// from it: as claims, placed against what the parent knows of the region.
DriverFault DescribeReport(const ChildFrame &F, const LoadedImage &Image, const Region &R) {
  DriverFault D;
  using W = frame::Fault;
  D.Signal = static_cast<int>(F.Words[W::Signal]);
  D.SignalName = SignalName(D.Signal);
  D.Ip = F.Words[W::Ip];
  D.Address = F.Words[W::Address];
  const uintptr_t Base = reinterpret_cast<uintptr_t>(Image.Base());
  // int3 and a system call report the instruction after them: int3 is one
  // byte back, syscall (and int 0x80, sysenter) two.
  const uint64_t At = D.Signal == SIGTRAP ? D.Ip - 1 : D.Signal == SIGSYS ? D.Ip - 2 : D.Ip;
  D.InImage = At - Base < Image.Size();
  if (D.InImage) D.ImageOffset = At - Base;
  auto Say = [&](const std::string &Did) {
    return D.InImage ? "the driver " + Did + " at image offset " + Hex(D.ImageOffset)
                     : "host code at " + Hex(At) + ", outside the driver image, " + Did;
  };
  if (D.Signal == SIGSYS) {
    const int Number = static_cast<int>(F.Words[W::SystemCall]);
    D.SystemCall = Number;
    const bool Native = F.Words[W::Arch] == AUDIT_ARCH_X86_64;
    if (char *Name = Native ? seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, Number) : nullptr) {
      D.SystemCallName = Name;
      std::free(Name);
    }
    std::string Call = std::string(Native ? "" : "32-bit ") + "system call " + std::to_string(Number) +
                       (D.SystemCallName.empty() ? "" : " (" + D.SystemCallName + ")");
    D.Text = Say("made " + Call) + "; it was stopped, not run";
  } else if (D.Signal == SIGSEGV) {
    const uintptr_t Low = reinterpret_cast<uintptr_t>(R.StackLow());
    D.StackOverflow = D.Address < Low && Low - D.Address <= Region::kStackSize;
    D.Text = D.StackOverflow ? Say("overflowed its stack (access at " + Hex(D.Address) + ")")
                             : Say("made a bad memory access at " + Hex(D.Address));
  } else if (D.Signal == SIGBUS) {
    D.Text = Say("made a bus error at " + Hex(D.Address));
  } else if (D.Signal == SIGILL) {
    D.Text = Say("executed an illegal instruction");
  } else if (D.Signal == SIGFPE) {
    D.Text = Say("divided by zero (or overflowed a division)");
  } else {
    D.Text = Say("executed a breakpoint (int3)");
  }
  D.Reported = true;
  return D;
}

DriverFault ProcessEnd(int Signal, const std::string &Text) {
  DriverFault D;
  D.Signal = Signal;
  if (Signal) D.SignalName = SignalName(Signal);
  D.Text = Text;
  return D;
}

const char *StepName(uint64_t Step) {
  switch (Step) {
    case kDescriptors: return "closing its descriptors";
    case kSignals: return "its signal handlers";
    case kLimits: return "its resource limits";
    case kFilter: return "its seccomp filter";
    case kPlan: return "its plan (the firmware's first message)";
    case kRegion: return "the driver's region at the firmware's address";
    case kStart: return "the runner (it could not be executed)";
    default: return "an unknown step";
  }
}

constexpr auto kFaultToDeath = std::chrono::milliseconds(1000);
constexpr int kStopCheckMs = 20;
// How long a child that reported its return or failed setup may take to
// wait in its read, where the claim is checked.
constexpr auto kClaimWait = std::chrono::microseconds(1000 * 1000);
// After an ASSERT, how many samples inside the image's code a halt needs at
// the least; a quiet child is sampled about twenty times over the halt
// grace (every 5 ms of the default 300, never more often than every 250 us).
constexpr unsigned kHaltSamples = 3;
std::chrono::microseconds SampleEvery(std::chrono::milliseconds HaltGrace) {
  const std::chrono::microseconds Every = std::chrono::duration_cast<std::chrono::microseconds>(HaltGrace) / 20;
  return std::clamp(Every, std::chrono::microseconds(250), std::chrono::microseconds(5000));
}

// The plan for the runner: the region page by page, the tables to bind, the
// entry's arguments (Host/Channel.h).
std::vector<uint8_t> RunnerPlanMessage(Firmware &Fw, const LoadedImage &Image, const RunLimits &Limits, int Cpu) {
  const Region &R = Fw.DriverRegion();
  const std::vector<uint8_t> Pages = R.PagesBeforePool();
  const Firmware::ChildTables Tables = Fw.TablesToBind();
  RunnerPlan Plan{};
  Plan.Magic = RunnerPlan::kMagic;
  Plan.RegionBase = reinterpret_cast<uintptr_t>(R.Base());
  Plan.RegionSize = R.Size();
  Plan.Entry = reinterpret_cast<uintptr_t>(Image.Entry());
  Plan.ImageHandle = reinterpret_cast<uintptr_t>(Fw.ImageHandle());
  Plan.SystemTable = reinterpret_cast<uintptr_t>(Fw.SystemTable());
  Plan.StackTop = reinterpret_cast<uintptr_t>(R.StackTop());
  Plan.BootServices = reinterpret_cast<uintptr_t>(Tables.Boot);
  Plan.RuntimeServices = reinterpret_cast<uintptr_t>(Tables.Runtime);
  Plan.StatusCode = reinterpret_cast<uintptr_t>(Tables.StatusCode);
  Plan.Volumes = reinterpret_cast<uintptr_t>(Tables.Volumes);
  Plan.VolumeCount = Tables.VolumeCount;
  Plan.DxeServices = reinterpret_cast<uintptr_t>(Tables.Dxe);
  Plan.DevicePathUtilities = reinterpret_cast<uintptr_t>(Tables.DevicePath);
  Plan.Pcd = reinterpret_cast<uintptr_t>(Tables.Pcd);
  Plan.PiPcd = reinterpret_cast<uintptr_t>(Tables.PiPcd);
  // The processor time the run may take: its wall-clock bound, and a second.
  Plan.CpuSeconds = static_cast<uint64_t>(std::chrono::ceil<std::chrono::seconds>(Limits.Timeout).count()) + 1;
  Plan.Cpu = Cpu;
  Plan.PageCount = Pages.size();
  Plan.PoolOpen = R.PoolOpen();
  std::vector<uint8_t> Message(sizeof Plan + Pages.size());
  std::memcpy(Message.data(), &Plan, sizeof Plan);
  std::memcpy(Message.data() + sizeof Plan, Pages.data(), Pages.size());
  return Message;
}

}  // namespace

EntryResult RunEntry(std::shared_ptr<Firmware> Fw, std::shared_ptr<LoadedImage> Image, const RunLimits &Limits) {
  EntryResult Result;
  auto NotStarted = [&](const std::string &Why) {
    Result.End = EntryEnd::NotStarted;
    Result.Error = Why;
    return Result;
  };
  if (!Image || Fw->Image() != Image.get()) return NotStarted("the image was not loaded into this firmware's region");
  const Region &R = Fw->DriverRegion();
  const int Runner = RunnerFile();
  if (Runner < 0) return NotStarted(std::string("cannot make the driver's runner: ") + std::strerror(-Runner));
  int Pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair) != 0)
    return NotStarted(std::string("no channel for the driver's process: ") + std::strerror(errno));
  // The parent's end never blocks (an answer the child does not read is its
  // fault, not a wait), and its room for unread answers is set here, not
  // left to the system's default.
  const int Room = 64 << 10;
  fcntl(Pair[0], F_SETFL, fcntl(Pair[0], F_GETFL) | O_NONBLOCK);
  setsockopt(Pair[0], SOL_SOCKET, SO_SNDBUF, &Room, sizeof Room);
  // Both processes on one processor while the driver runs (a call's round
  // trip is then a switch between the two); the parent's own affinity comes
  // back when the run ends.
  cpu_set_t Before;
  const bool Pinned = sched_getaffinity(0, sizeof Before, &Before) == 0 && sched_getcpu() >= 0;
  const int Cpu = Pinned ? sched_getcpu() : -1;
  if (Pinned) {
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(Cpu, &One);
    sched_setaffinity(0, sizeof One, &One);
  }
  struct Unpin {
    bool On;
    cpu_set_t Set;
    ~Unpin() {
      if (On) sched_setaffinity(0, sizeof Set, &Set);
    }
  } Restore{Pinned, Before};
  const std::vector<uint8_t> Plan = RunnerPlanMessage(*Fw, *Image, Limits, Cpu);
  Fw->BeginRun(reinterpret_cast<uintptr_t>(Image->Base()), Image->Size());
  StartPlan Starting{getpid(), Runner, Pair[1], R.Memory()};
  const pid_t Child = StartDriversProcess(Starting);
  close(Pair[1]);
  if (Child < 0) {
    close(Pair[0]);
    return NotStarted(std::string("cannot start the driver's process: ") + std::strerror(errno));
  }
  const int Channel = Pair[0];
  // A child already gone (ended from outside the moment it started) breaks
  // the channel: the run below says how it ended, from waitpid.
  if (send(Channel, Plan.data(), Plan.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Plan.size()) &&
      errno != EPIPE && errno != ECONNRESET) {
    const int Error = errno;
    kill(Child, SIGKILL);
    while (waitpid(Child, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(Channel);
    return NotStarted(std::string("cannot send the driver's process its plan: ") + std::strerror(Error));
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point Start = Clock::now();
  std::optional<Clock::time_point> AssertAt, FaultAt;
  // Since the ASSERT: when the driver was last seen doing anything but spin
  // in its own code (a call, a sample elsewhere), and the samples since,
  // every one inside the image's code.
  Clock::time_point QuietSince, SampledAt;
  unsigned QuietSamples = 0;
  std::optional<ChildFrame> Report;
  enum class Why { Returned, Halted, Hung, Gone, Stopped, Broken, SetupFailed } End = Why::Hung;
  std::string Broken;
  uint64_t SetupStep = 0, SetupErrno = 0;
  size_t Seen = 0;
  int Status = 0, StopSignal = 0;
  bool Reaped = false;
  const uintptr_t Base = reinterpret_cast<uintptr_t>(Image->Base());
  const std::chrono::microseconds Every = SampleEvery(Limits.HaltGrace);
  ChildFrame F;
  FrameClaims Claims(R);

  for (;;) {
    const Clock::time_point Now = Clock::now();
    // Halted: quiet for the halt grace since its ASSERT or its last call,
    // and sampled spinning in its own code all that time.
    if (AssertAt && !FaultAt && Now - QuietSince >= Limits.HaltGrace && QuietSamples >= kHaltSamples) {
      End = Why::Halted;
      break;
    }
    const Clock::time_point Deadline = FaultAt ? *FaultAt + kFaultToDeath : Start + Limits.Timeout;
    if (Now >= Deadline) {
      End = FaultAt ? Why::Gone : Why::Hung;
      break;
    }
    const bool Sampling = AssertAt && !FaultAt;
    Clock::time_point Wake = Sampling ? SampledAt + Every : Now + std::chrono::milliseconds(kStopCheckMs);
    if (Sampling && QuietSince + Limits.HaltGrace < Wake) Wake = QuietSince + Limits.HaltGrace;
    if (Deadline < Wake) Wake = Deadline;
    const long Wait = Wake > Now ? static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Wake - Now).count()) + 1 : 0;
    const struct timespec Timeout = {Wait / 1000000, (Wait % 1000000) * 1000};
    struct pollfd P = {Channel, POLLIN, 0};
    const int Ready = ppoll(&P, 1, &Timeout, nullptr);
    if (Ready < 0 && errno == EINTR) continue;
    if (Sampling && Clock::now() >= SampledAt + Every) {
      // Quiet since its ASSERT: where is it?
      kill(Child, kSampleSignal);
      SampledAt = Clock::now();
    }
    if (Ready <= 0) {
      // Nothing said: the child may have stopped itself, or died.
      const pid_t W = waitpid(Child, &Status, WNOHANG | WUNTRACED);
      if (W == Child && WIFSTOPPED(Status)) {
        StopSignal = WSTOPSIG(Status);
        End = Why::Stopped;
        break;
      }
      if (W == Child) {
        Reaped = true;
        End = Why::Gone;
        break;
      }
      continue;
    }
    std::memset(&F, 0, sizeof F);
    const ssize_t Got = recv(Channel, &F, sizeof F, MSG_TRUNC | MSG_DONTWAIT);
    if (Got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (Got <= 0) {  // the child's end closed: it is gone
      End = Why::Gone;
      break;
    }
    const size_t Size = static_cast<size_t>(Got);
    if (Size < kFrameHeader || Size > sizeof F || (Size - kFrameHeader) % 8 != 0) {
      Broken = "a message of " + std::to_string(Size) + " bytes, which no frame has";
      End = Why::Broken;
      break;
    }
    const size_t Words = (Size - kFrameHeader) / 8;
    if (Report && F.Kind != FrameKind::Sample) {
      Broken = "a message after its fault report";
      End = Why::Broken;
      break;
    }
    std::optional<std::string> Forged = Claims.Admit(F.Kind);
    if (!Forged && (F.Kind == FrameKind::Returned || F.Kind == FrameKind::SetupFailed)) {
      const auto Left = std::chrono::duration_cast<std::chrono::microseconds>(Deadline - Clock::now());
      Forged = Claims.Confirm(F.Kind, Child, std::min(kClaimWait, Left + std::chrono::microseconds(1000)));
    }
    if (Forged) {
      Broken = *Forged;
      End = Why::Broken;
      break;
    }
    if (F.Kind == FrameKind::Call) {
      const uint64_t Answer = Fw->Serve(F, Words);
      // The answer goes into the socket's room at once, or not at all: a
      // child that calls on without reading its answers fills the room.
      if (send(Channel, &Answer, sizeof Answer, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof Answer) {
        if (errno == EAGAIN) {
          Broken = "calls without reading the answers";
          End = Why::Broken;
        } else {
          End = Why::Gone;
        }
        break;
      }
      QuietSince = Clock::now();
      QuietSamples = 0;
      // A PCD call PcdDxe would ASSERT on: the run halts there, as it would
      // on the firmware, its reason the halt's text.
      if (F.Service == ChildService::Pcd) {
        if (std::optional<std::string> Reason = Fw->Halt()) {
          if (!AssertAt) Result.AssertText = "ASSERT in the PCD services: " + *Reason;
          End = Why::Halted;
          break;
        }
      }
      if (F.Service == ChildService::ReportStatusCode || F.Service == ChildService::DebugPort) {
        std::vector<Message> New = Fw->MessagesSince(Seen);
        Seen += New.size();
        for (const Message &M : New)
          if (!AssertAt && IsAssert(M)) {
            AssertAt = SampledAt = Clock::now();
            Result.AssertText = M.Text;
          }
      }
    } else if (F.Kind == FrameKind::Returned) {
      Result.Status = F.Words[frame::Returned::Status];
      End = Why::Returned;
      break;
    } else if (F.Kind == FrameKind::Sample) {
      ++Result.Samples;
      if (!AssertAt) continue;
      if (F.Words[frame::Sample::Ip] - Base < Image->Size()) {
        ++QuietSamples;
      } else {
        QuietSince = Clock::now();
        QuietSamples = 0;
      }
    } else if (F.Kind == FrameKind::Fault) {
      Report = F;
      FaultAt = Clock::now();
    } else if (F.Kind == FrameKind::SetupFailed) {
      SetupStep = F.Words[frame::SetupFailed::Step];
      SetupErrno = F.Words[frame::SetupFailed::Errno];
      End = Why::SetupFailed;
      break;
    } else {
      Broken = "a message of unknown kind " + std::to_string(static_cast<uint32_t>(F.Kind));
      End = Why::Broken;
      break;
    }
  }

  if (!Reaped) {
    kill(Child, SIGKILL);
    while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    // A child that died on its own before the kill keeps its own status.
  }
  close(Channel);
  Result.Confined = End != Why::SetupFailed;
  // Whatever the end, no more bytes come: the debug port's unfinished line
  // is the run's last message.
  Fw->EndRun();

  switch (End) {
    case Why::Returned:
      Result.End = EntryEnd::Returned;
      return Result;
    case Why::Halted:
      Result.End = EntryEnd::Halted;
      return Result;
    case Why::Hung:
      Result.End = EntryEnd::Hung;
      return Result;
    case Why::SetupFailed:
      return NotStarted(std::string("the driver's process could not set up ") + StepName(SetupStep) + ": " +
                        std::strerror(static_cast<int>(SetupErrno)));
    case Why::Stopped:
      Result.Fault = ProcessEnd(StopSignal, "the driver's process stopped (" + SignalName(StopSignal) +
                                                ") instead of returning; it was ended");
      break;
    case Why::Broken:
      Result.Fault = ProcessEnd(0, "the driver's process sent the firmware " + Broken + "; it was ended");
      break;
    case Why::Gone:
      if (WIFSIGNALED(Status) && Report && static_cast<int>(Report->Words[frame::Fault::Signal]) == WTERMSIG(Status)) {
        Result.Fault = DescribeReport(*Report, *Image, R);
      } else if (WIFSIGNALED(Status)) {
        std::string Text = "the driver's process was ended by " + SignalName(WTERMSIG(Status));
        Text += Report ? " after reporting " + SignalName(static_cast<int>(Report->Words[frame::Fault::Signal])) +
                             ", which it did not die of"
                       : " without a report of its own";
        Result.Fault = ProcessEnd(WTERMSIG(Status), Text);
      } else {
        Result.Fault = ProcessEnd(0, "the driver's process exited (status " + std::to_string(WEXITSTATUS(Status)) +
                                         ") without returning from the entry point");
      }
      break;
  }
  Result.End = EntryEnd::Faulted;
  return Result;
}

}  // namespace orv::host
