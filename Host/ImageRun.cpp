#include "Host/ImageRun.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Host/ByteText.h"
#include "Host/Channel.h"
#include "Host/ChildServices.h"
#include "Host/FrameClaims.h"

// The channel's one system-call instruction. The child's filter allows
// read, write and exit_group only from the instruction after it, so the
// image's own code can make none of them (it gets SIGSYS), wherever it is.
extern "C" long orv_channel_syscall(long Number, long A, long B, long C) __attribute__((visibility("hidden")));
extern "C" const char orv_channel_syscall_end[] __attribute__((visibility("hidden")));
// Calls Entry(Handle, Table) in the UEFI convention on the stack that ends at
// Top (16-byte aligned), and returns what it returned.
extern "C" uint64_t orv_call_on_stack(void *Entry, void *Handle, void *Table, void *Top)
    __attribute__((visibility("hidden")));
asm(R"(
  .text
  .globl orv_channel_syscall
  .hidden orv_channel_syscall
  .type orv_channel_syscall, @function
orv_channel_syscall:
  movq %rdi, %rax
  movq %rsi, %rdi
  movq %rdx, %rsi
  movq %rcx, %rdx
  syscall
  .globl orv_channel_syscall_end
  .hidden orv_channel_syscall_end
orv_channel_syscall_end:
  ret
  .size orv_channel_syscall, .-orv_channel_syscall

  .globl orv_call_on_stack
  .hidden orv_call_on_stack
  .type orv_call_on_stack, @function
orv_call_on_stack:
  pushq %rbp
  movq %rsp, %rbp
  movq %rcx, %rsp
  subq $32, %rsp
  movq %rdi, %rax
  movq %rsi, %rcx
  callq *%rax
  movq %rbp, %rsp
  popq %rbp
  ret
  .size orv_call_on_stack, .-orv_call_on_stack
)");

namespace orv::host {

// ---- The driver's process -----------------------------------------------------
namespace {

int gChannel = -1;
volatile sig_atomic_t gInChannel = 0;  // a frame is on its way: no sample now
alignas(16) uint8_t gAltStack[64 * 1024];

constexpr int kFaultSignals[] = {SIGSYS, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
// The parent asks where the child runs with this signal.
constexpr int kSampleSignal = SIGUSR1;

void Send(const ChildFrame &F, size_t Words) {
  orv_channel_syscall(SYS_write, gChannel, reinterpret_cast<long>(&F), static_cast<long>(kFrameHeader + Words * 8));
}

[[noreturn]] void Leave(int Code) {
  for (;;) orv_channel_syscall(SYS_exit_group, Code, 0, 0);
}

// Reports the fault, then returns so that the instruction runs again: the
// handler was reset on entry (SA_RESETHAND), so the second time the signal
// ends the process, and the parent sees both the report and the death.
void OnFault(int Signal, siginfo_t *Info, void *Context) {
  auto *Uc = static_cast<ucontext_t *>(Context);
  gInChannel = 1;
  ChildFrame F{};
  F.Kind = FrameKind::Fault;
  F.Words[0] = static_cast<uint64_t>(Signal);
  F.Words[1] = static_cast<uint64_t>(Uc->uc_mcontext.gregs[REG_RIP]);
  F.Words[2] = reinterpret_cast<uint64_t>(Info->si_addr);
  F.Words[3] = Signal == SIGSYS ? static_cast<uint64_t>(Info->si_syscall) : ~uint64_t{0};
  F.Words[4] = Signal == SIGSYS ? Info->si_arch : 0;
  Send(F, 5);
  if (Signal == SIGSYS) {
    // The stopped call again (syscall, int 0x80 and sysenter are 2 bytes).
    Uc->uc_mcontext.gregs[REG_RIP] -= 2;
    Uc->uc_mcontext.gregs[REG_RAX] = Info->si_syscall;
  } else if (Signal == SIGTRAP) {
    const auto *At = reinterpret_cast<const uint8_t *>(Uc->uc_mcontext.gregs[REG_RIP]);
    if (At[-1] == 0xCC)
      Uc->uc_mcontext.gregs[REG_RIP] -= 1;
    else
      Leave(128 + SIGTRAP);  // a trap that would not come again
  }
}

void OnSample(int, siginfo_t *, void *Context) {
  if (gInChannel) return;
  ChildFrame F{};
  F.Kind = FrameKind::Sample;
  F.Words[0] = static_cast<uint64_t>(static_cast<ucontext_t *>(Context)->uc_mcontext.gregs[REG_RIP]);
  Send(F, 1);
}

// Allows read and write on the channel and exit_group from the channel's
// system-call instruction alone, rt_sigreturn from anywhere (it only ends a
// handler), and nothing else: every other call, and any call from anywhere
// else, raises SIGSYS.
int LoadFilter(int Channel) {
  const uint64_t At = reinterpret_cast<uintptr_t>(orv_channel_syscall_end);
  constexpr uint32_t kArch = offsetof(struct seccomp_data, arch), kNr = offsetof(struct seccomp_data, nr),
                     kIp = offsetof(struct seccomp_data, instruction_pointer),
                     kArg0 = offsetof(struct seccomp_data, args);
  enum : uint8_t { kTrap = 16, kAllow = 17 };
  struct sock_filter P[18];
  auto Load = [&](uint8_t I, uint32_t Offset) { P[I] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, Offset); };
  // Jumps are relative to the next instruction; 0xFF: fall through.
  auto Is = [&](uint8_t I, uint32_t K, uint8_t True, uint8_t False) {
    const uint8_t Next = static_cast<uint8_t>(I + 1);
    P[I] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, K, static_cast<uint8_t>(True == 0xFF ? 0 : True - Next),
                    static_cast<uint8_t>(False == 0xFF ? 0 : False - Next));
  };
  Load(0, kArch);
  Is(1, AUDIT_ARCH_X86_64, 0xFF, kTrap);
  Load(2, kNr);
  Is(3, __NR_rt_sigreturn, kAllow, 0xFF);
  Load(4, kIp + 4);
  Is(5, static_cast<uint32_t>(At >> 32), 0xFF, kTrap);
  Load(6, kIp);
  Is(7, static_cast<uint32_t>(At), 0xFF, kTrap);
  Load(8, kNr);
  Is(9, __NR_exit_group, kAllow, 0xFF);
  Is(10, __NR_read, 12, 0xFF);
  Is(11, __NR_write, 12, kTrap);
  Load(12, kArg0 + 4);
  Is(13, 0, 0xFF, kTrap);
  Load(14, kArg0);
  Is(15, static_cast<uint32_t>(Channel), kAllow, kTrap);
  P[kTrap] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP);
  P[kAllow] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  struct sock_fprog Program = {static_cast<unsigned short>(sizeof P / sizeof P[0]), P};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &Program));
}

struct ChildPlan {
  void *Entry, *Handle, *Table, *StackTop;
  rlim_t AddressSpace;
  int Cpu;  // the parent's, for the run: -1 to leave it to the scheduler
};

enum SetupStep : uint64_t { kDescriptors = 1, kSignals, kLimits, kFilter };

// The report waits for an answer that never comes, as the return does: the
// parent checks where it was sent from while the child waits (FrameClaims).
[[noreturn]] void SetupFailed(SetupStep Step) {
  ChildFrame F{};
  F.Kind = FrameKind::SetupFailed;
  F.Words[0] = Step;
  F.Words[1] = static_cast<uint64_t>(errno);
  ChildCall(F, 2);
  Leave(127);
}

// After fork, in the child: only system calls and this file's code, no
// allocation (the parent may have had other threads holding locks).
[[noreturn]] void ChildMain(int Channel, const ChildPlan &Plan) {
  gChannel = Channel;
  // On the parent's processor a call's round trip is a switch between the
  // two, not a wake-up of an idle processor. Only a speed-up: no failure.
  if (Plan.Cpu >= 0) {
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(Plan.Cpu, &One);
    sched_setaffinity(0, sizeof One, &One);
  }
  if ((Channel > 0 && syscall(SYS_close_range, 0, Channel - 1, 0) != 0) ||
      syscall(SYS_close_range, Channel + 1, ~0u, 0) != 0)
    SetupFailed(kDescriptors);

  stack_t Alt = {};
  Alt.ss_sp = gAltStack;
  Alt.ss_size = sizeof gAltStack;
  struct sigaction Fault = {};
  Fault.sa_sigaction = OnFault;
  Fault.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&Fault.sa_mask);
  sigaddset(&Fault.sa_mask, kSampleSignal);
  struct sigaction Sample = {};
  Sample.sa_sigaction = OnSample;
  Sample.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigfillset(&Sample.sa_mask);
  sigset_t None;
  sigemptyset(&None);
  bool Ok = sigaltstack(&Alt, nullptr) == 0 && sigaction(kSampleSignal, &Sample, nullptr) == 0;
  for (int S : kFaultSignals) Ok = Ok && sigaction(S, &Fault, nullptr) == 0;
  // Whatever the parent blocked (a fuzzer's signals), the child blocks nothing.
  if (!Ok || sigprocmask(SIG_SETMASK, &None, nullptr) != 0) SetupFailed(kSignals);

  const struct {
    int Resource;
    rlim_t Value;
  } Limits[] = {{RLIMIT_AS, Plan.AddressSpace},
                {RLIMIT_NPROC, 0},
                {RLIMIT_FSIZE, 0},
                {RLIMIT_NOFILE, static_cast<rlim_t>(Channel) + 1},
                {RLIMIT_CORE, 0}};
  for (const auto &L : Limits) {
    struct rlimit R = {L.Value, L.Value};
    if (setrlimit(L.Resource, &R) != 0) SetupFailed(kLimits);
  }
  if (LoadFilter(Channel) != 0) SetupFailed(kFilter);

  // The tables' trampolines enter the channel from here on.
  UseChildServices(Plan.StackTop);
  ChildFrame F{};
  F.Kind = FrameKind::Returned;
  F.Words[0] = orv_call_on_stack(Plan.Entry, Plan.Handle, Plan.Table, Plan.StackTop);
  ChildCall(F, 1);
  Leave(0);
}

}  // namespace

uint64_t ChildCall(ChildFrame &F, size_t Words) {
  gInChannel = 1;
  long Sent;
  do Sent = orv_channel_syscall(SYS_write, gChannel, reinterpret_cast<long>(&F), static_cast<long>(kFrameHeader + Words * 8));
  while (Sent == -EINTR);
  uint64_t Status = 0;
  long Got = -1;
  if (Sent > 0) {
    do Got = orv_channel_syscall(SYS_read, gChannel, reinterpret_cast<long>(&Status), sizeof Status);
    while (Got == -EINTR);
  }
  // The parent is gone, or answered out of turn: nothing can go on.
  if (Got != sizeof Status) Leave(126);
  gInChannel = 0;
  return Status;
}

// ---- The firmware's process -------------------------------------------------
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
  D.Signal = static_cast<int>(F.Words[0]);
  D.SignalName = SignalName(D.Signal);
  D.Ip = F.Words[1];
  D.Address = F.Words[2];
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
    const int Number = static_cast<int>(F.Words[3]);
    D.SystemCall = Number;
    const bool Native = F.Words[4] == AUDIT_ARCH_X86_64;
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
    default: return "an unknown step";
  }
}

// The address space the child may keep: what the process maps now, and a
// little for the stack it starts on.
rlim_t AddressSpaceNow() {
  unsigned long Pages = 0;
  if (FILE *F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%lu", &Pages) != 1) Pages = 0;
    std::fclose(F);
  }
  if (Pages == 0) return RLIM_INFINITY;
  return static_cast<rlim_t>(Pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
}

// How two samples in a row show the halt loop: both in the image, this close.
constexpr uint64_t kHaltLoopSpan = 64;
constexpr auto kFaultToDeath = std::chrono::milliseconds(1000);
constexpr int kStopCheckMs = 20;
// After an ASSERT, how long a quiet child runs before it is sampled.
constexpr auto kSampleAfter = std::chrono::microseconds(250);
// How long a child that reported its return or failed setup may take to
// wait in its read, where the claim is checked.
constexpr auto kClaimWait = std::chrono::microseconds(1000 * 1000);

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
  int Pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair) != 0)
    return NotStarted(std::string("no channel for the driver's process: ") + std::strerror(errno));
  // Both processes on one processor while the driver runs (see ChildMain);
  // the parent's own affinity comes back when the run ends.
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
  const ChildPlan Plan = {reinterpret_cast<void *>(Image->Entry()), Fw->ImageHandle(), Fw->SystemTable(),
                          R.StackTop(), AddressSpaceNow(), Cpu};
  Fw->BeginRun(reinterpret_cast<uintptr_t>(Image->Base()), Image->Size());
  const pid_t Child = fork();
  if (Child < 0) {
    close(Pair[0]);
    close(Pair[1]);
    return NotStarted(std::string("cannot fork the driver's process: ") + std::strerror(errno));
  }
  if (Child == 0) {
    close(Pair[0]);
    ChildMain(Pair[1], Plan);
  }
  close(Pair[1]);
  const int Channel = Pair[0];

  using Clock = std::chrono::steady_clock;
  const Clock::time_point Start = Clock::now();
  std::optional<Clock::time_point> AssertAt, FaultAt;
  std::optional<ChildFrame> Report;
  enum class Why { Returned, Halted, Hung, Gone, Stopped, Broken, SetupFailed } End = Why::Hung;
  std::string Broken;
  uint64_t SetupStep = 0, SetupErrno = 0;
  size_t Seen = 0;
  unsigned Streak = 0;
  uint64_t Low = 0, High = 0;
  int Status = 0, StopSignal = 0;
  bool Reaped = false;
  const uintptr_t Base = reinterpret_cast<uintptr_t>(Image->Base());
  ChildFrame F;
  FrameClaims Claims(R);

  for (;;) {
    const Clock::time_point Now = Clock::now();
    const Clock::time_point Deadline = FaultAt    ? *FaultAt + kFaultToDeath
                                       : AssertAt ? *AssertAt + Limits.HaltGrace
                                                  : Start + Limits.Timeout;
    if (Now >= Deadline) {
      End = FaultAt ? Why::Gone : AssertAt ? Why::Halted : Why::Hung;
      break;
    }
    const std::chrono::microseconds Slice =
        AssertAt && !FaultAt ? kSampleAfter : std::chrono::microseconds(kStopCheckMs * 1000);
    const auto Left = std::chrono::duration_cast<std::chrono::microseconds>(Deadline - Now) + std::chrono::microseconds(1);
    const long Wait = static_cast<long>((Left < Slice ? Left : Slice).count());
    const struct timespec Timeout = {Wait / 1000000, (Wait % 1000000) * 1000};
    struct pollfd P = {Channel, POLLIN, 0};
    const int Ready = ppoll(&P, 1, &Timeout, nullptr);
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready <= 0) {
      // Quiet since its ASSERT: where is it?
      if (AssertAt && !FaultAt) kill(Child, kSampleSignal);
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
    const ssize_t Got = recv(Channel, &F, sizeof F, MSG_TRUNC);
    if (Got < 0 && errno == EINTR) continue;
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
      if (send(Channel, &Answer, sizeof Answer, MSG_NOSIGNAL) != sizeof Answer) {
        End = Why::Gone;
        break;
      }
      Streak = 0;
      if (F.Service == ChildService::ReportStatusCode) {
        std::vector<Message> New = Fw->MessagesSince(Seen);
        Seen += New.size();
        for (const Message &M : New)
          if (!AssertAt && IsAssert(M)) {
            AssertAt = Clock::now();
            Result.AssertText = M.Text;
          }
      }
    } else if (F.Kind == FrameKind::Returned) {
      Result.Status = F.Words[0];
      End = Why::Returned;
      break;
    } else if (F.Kind == FrameKind::Sample) {
      ++Result.Samples;
      const uint64_t Ip = F.Words[0];
      if (!AssertAt || Ip - Base >= Image->Size()) {
        Streak = 0;
      } else if (Streak == 0) {
        Low = High = Ip;
        Streak = 1;
      } else {
        Low = Ip < Low ? Ip : Low;
        High = Ip > High ? Ip : High;
        Streak = High - Low < kHaltLoopSpan ? Streak + 1 : 1;
        if (Streak == 1) Low = High = Ip;
        if (Streak >= 2) {
          End = Why::Halted;
          break;
        }
      }
    } else if (F.Kind == FrameKind::Fault) {
      Report = F;
      FaultAt = Clock::now();
    } else if (F.Kind == FrameKind::SetupFailed) {
      SetupStep = F.Words[0];
      SetupErrno = F.Words[1];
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
      if (WIFSIGNALED(Status) && Report && static_cast<int>(Report->Words[0]) == WTERMSIG(Status)) {
        Result.Fault = DescribeReport(*Report, *Image, R);
      } else if (WIFSIGNALED(Status)) {
        std::string Text = "the driver's process was ended by " + SignalName(WTERMSIG(Status));
        Text += Report ? " after reporting " + SignalName(static_cast<int>(Report->Words[0])) + ", which it did not die of"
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
