#include "Host/ImageRun.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Host/ByteText.h"

#if defined(__SANITIZE_ADDRESS__) || defined(ORV_SANITIZED)
#define ORV_RUNTIME_REPORTS 1
#endif

namespace orv::host {
namespace {

struct Shared {
  std::mutex Mutex;
  std::condition_variable Done;
  bool Ready = false;    // the worker has its signal stack and knows its stack bounds
  bool Go = false;       // the entry point may be called
  bool Cancel = false;   // or not: the run could not be confined
  bool Returned = false;
  EFI_STATUS Status = 0;
};

bool IsAssert(const Message &M) { return M.HasText && M.Text.rfind("ASSERT", 0) == 0; }

// What the fault handler records: plain words, written once, read by the
// waiting thread after Recorded is set.
struct FaultWords {
  std::atomic<int> Claimed{0};
  std::atomic<int> Recorded{0};
  int Signal = 0;
  int SystemCall = -1;
  unsigned Arch = 0;
  uint64_t Address = 0, Ip = 0;
};
FaultWords gFault;
std::atomic<bool> gCatching{false};
std::atomic<pthread_t> gWorker{};
uintptr_t gImageBase = 0, gImageSize = 0;
uintptr_t gStackLow = 0;  // lowest address of the worker's usable stack
int gParkWord = 0;

constexpr int kFaultSignals[] = {SIGSYS, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr size_t kAltStackSize = 64 * 1024;

// Only async-signal-safe work here. On the worker, the fault is recorded and
// the thread parks for good: what it was running cannot go on. On any other
// thread the fault is the tool's own, and ends the process as it would have.
void OnFault(int Signal, siginfo_t *Info, void *Context) {
  if (!gCatching.load() || !pthread_equal(pthread_self(), gWorker.load())) {
    struct sigaction Default = {};
    Default.sa_handler = SIG_DFL;
    sigaction(Signal, &Default, nullptr);
    raise(Signal);  // delivered once this handler returns, or at once
    return;
  }
  if (gFault.Claimed.exchange(1) == 0) {
    const auto *Uc = static_cast<const ucontext_t *>(Context);
    gFault.Signal = Signal;
    gFault.Ip = static_cast<uint64_t>(Uc->uc_mcontext.gregs[REG_RIP]);
    gFault.Address = reinterpret_cast<uintptr_t>(Info->si_addr);
    if (Signal == SIGSYS) {
      gFault.SystemCall = Info->si_syscall;
      gFault.Arch = Info->si_arch;
    }
    gFault.Recorded.store(1);
  }
  for (;;) syscall(SYS_futex, &gParkWord, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

const char *SignalName(int Signal) {
  switch (Signal) {
    case SIGSYS: return "SIGSYS";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

DriverFault DescribeFault() {
  DriverFault F;
  F.Signal = gFault.Signal;
  F.SignalName = SignalName(F.Signal);
  F.Ip = gFault.Ip;
  F.Address = gFault.Address;
  // int3 and a system call report the instruction after them: int3 is one
  // byte back, syscall (and int 0x80, sysenter) two.
  uint64_t At = F.Signal == SIGTRAP ? F.Ip - 1 : F.Signal == SIGSYS ? F.Ip - 2 : F.Ip;
  F.InImage = At - gImageBase < gImageSize;
  if (F.InImage) F.ImageOffset = At - gImageBase;
  // "the driver <did> at image offset X", or "host code at X, outside the
  // driver image, <did>" while it served the driver.
  auto Say = [&](const std::string &Did) {
    return F.InImage ? "the driver " + Did + " at image offset " + Hex(F.ImageOffset)
                     : "host code at " + Hex(At) + ", outside the driver image, " + Did;
  };
  if (F.Signal == SIGSYS) {
    F.SystemCall = gFault.SystemCall;
    const bool Native = gFault.Arch == AUDIT_ARCH_X86_64;
    if (char *Name = Native ? seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, gFault.SystemCall) : nullptr) {
      F.SystemCallName = Name;
      std::free(Name);
    }
    std::string Call = std::string(Native ? "" : "32-bit ") + "system call " + std::to_string(gFault.SystemCall) +
                       (F.SystemCallName.empty() ? "" : " (" + F.SystemCallName + ")");
    F.Text = Say("made " + Call) + "; it was stopped, not run";
  } else if (F.Signal == SIGSEGV) {
    // The guard page below the worker's stack, or a little further down.
    F.StackOverflow = F.Address < gStackLow && gStackLow - F.Address <= 1024 * 1024;
    F.Text = F.StackOverflow ? Say("overflowed its stack (access at " + Hex(F.Address) + ")")
                             : Say("made a bad memory access at " + Hex(F.Address));
  } else if (F.Signal == SIGBUS) {
    F.Text = Say("made a bus error at " + Hex(F.Address));
  } else if (F.Signal == SIGILL) {
    F.Text = Say("executed an illegal instruction");
  } else if (F.Signal == SIGFPE) {
    F.Text = Say("divided by zero (or overflowed a division)");
  } else {
    F.Text = Say("executed a breakpoint (int3)");
  }
  return F;
}

void CatchFaults() {
  struct sigaction Action = {};
  Action.sa_sigaction = OnFault;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  for (int Signal : kFaultSignals) sigaction(Signal, &Action, nullptr);
}

// The worker's own preparation, before confinement: an alternate stack for
// the fault handler (a stack overflow leaves none) and its stack bounds.
void PrepareWorker() {
  // A sanitizer runtime gives each thread one already (and unmaps it when
  // the thread ends): that one is kept.
  stack_t Current = {};
  if (sigaltstack(nullptr, &Current) != 0 || (Current.ss_flags & SS_DISABLE) || Current.ss_size < kAltStackSize / 4) {
    static thread_local std::vector<uint8_t> AltStack(kAltStackSize);
    stack_t Alt = {};
    Alt.ss_sp = AltStack.data();
    Alt.ss_size = AltStack.size();
    sigaltstack(&Alt, nullptr);
  }
  pthread_attr_t Attr;
  if (pthread_getattr_np(pthread_self(), &Attr) == 0) {
    void *Low = nullptr;
    size_t Size = 0;
    if (pthread_attr_getstack(&Attr, &Low, &Size) == 0) gStackLow = reinterpret_cast<uintptr_t>(Low);
    pthread_attr_destroy(&Attr);
  }
  gWorker.store(pthread_self());
}

// Every call from the image's code is stopped, whatever its number. Image
// code is one range of addresses within one 4 GiB window.
Result<void> StopCallsFromImage(uintptr_t Base, size_t Size) {
  const uintptr_t End = Base + Size;
  if ((Base >> 32) != (End >> 32)) return Err("the image crosses a 4 GiB boundary");
  const uint32_t High = static_cast<uint32_t>(Base >> 32), Low = static_cast<uint32_t>(Base),
                 LowEnd = static_cast<uint32_t>(End);  // the call's address is the instruction after it
  constexpr uint32_t kArch = offsetof(struct seccomp_data, arch);
  constexpr uint32_t kIp = offsetof(struct seccomp_data, instruction_pointer);
  struct sock_filter Program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),  // another ABI (int 0x80): stopped too
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIp + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, High, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIp),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, Low, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, LowEnd, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog Filter = {static_cast<unsigned short>(sizeof Program / sizeof Program[0]), Program};
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &Filter) != 0)
    return Err(std::string("seccomp filter for the image's code refused: ") + std::strerror(errno));
  return Success();
}

// What the rest of the run needs, on any thread: memory, locks, the clock,
// writing output, signal return, and leaving.
Result<void> AllowOnlyWhatTheToolNeeds() {
  scmp_filter_ctx Ctx = seccomp_init(SCMP_ACT_TRAP);
  if (Ctx == nullptr) return Err("seccomp_init failed");
  bool Ok = seccomp_attr_set(Ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRAP) == 0 &&
            seccomp_attr_set(Ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
  const int Allowed[] = {
      SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(fstat), SCMP_SYS(lseek), SCMP_SYS(close),
      SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
      SCMP_SYS(futex), SCMP_SYS(sched_yield), SCMP_SYS(getrandom),
      SCMP_SYS(clock_gettime), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(gettimeofday),
      SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack),
      SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getrusage), SCMP_SYS(exit), SCMP_SYS(exit_group),
#ifdef ORV_RUNTIME_REPORTS
      // A sanitizer report reads /proc/self/maps and runs a symbolizer.
      SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readlink),
      SCMP_SYS(readlinkat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(stat), SCMP_SYS(getdents64),
      SCMP_SYS(fcntl), SCMP_SYS(ioctl), SCMP_SYS(pipe), SCMP_SYS(pipe2), SCMP_SYS(dup2), SCMP_SYS(dup3),
      SCMP_SYS(clone), SCMP_SYS(clone3), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(execve), SCMP_SYS(wait4),
      SCMP_SYS(kill), SCMP_SYS(prctl), SCMP_SYS(sched_getaffinity), SCMP_SYS(getrlimit), SCMP_SYS(prlimit64),
      SCMP_SYS(setrlimit), SCMP_SYS(uname), SCMP_SYS(getppid), SCMP_SYS(poll), SCMP_SYS(ppoll),
#endif
  };
  for (int Call : Allowed) Ok = Ok && seccomp_rule_add(Ctx, SCMP_ACT_ALLOW, Call, 0) == 0;
  // Signals only to this process (raise, abort).
  Ok = Ok && seccomp_rule_add(Ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()))) == 0;
#ifndef ORV_RUNTIME_REPORTS
  // stdio asks whether its stream is a terminal on the first write.
  Ok = Ok && seccomp_rule_add(Ctx, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, TCGETS)) == 0;
  // fstat as glibc makes it: an open descriptor and an empty path.
  Ok = Ok && seccomp_rule_add(Ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                              SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0;
#endif
  int Loaded = Ok ? seccomp_load(Ctx) : -1;
  seccomp_release(Ctx);
  if (!Ok || Loaded != 0)
    return Err(std::string("seccomp allowlist refused") +
               (Loaded < 0 && Ok ? ": " + std::string(std::strerror(-Loaded)) : ""));
  return Success();
}

}  // namespace

bool ConfinementRelaxedForSanitizers() {
#ifdef ORV_RUNTIME_REPORTS
  return true;
#else
  return false;
#endif
}

Result<void> ConfineProcess(uintptr_t ImageBase, size_t ImageSize) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return Err(std::string("no_new_privs refused: ") + std::strerror(errno));
  // The image's range first: loading the second filter is a call from the
  // tool, which the first allows.
  if (Result<void> Image = StopCallsFromImage(ImageBase, ImageSize); !Image) return Image;
  return AllowOnlyWhatTheToolNeeds();
}

EntryResult RunEntry(std::shared_ptr<Firmware> Fw, std::shared_ptr<LoadedImage> Image, const RunLimits &Limits) {
  auto State = std::make_shared<Shared>();
  gImageBase = reinterpret_cast<uintptr_t>(Image->Base());
  gImageSize = Image->Size();
  // A worker parked by an earlier run's fault never writes again.
  gFault.Claimed.store(0);
  gFault.Recorded.store(0);
  if (Limits.CatchFaults) CatchFaults();
  Fw->BeginRun(gImageBase, gImageSize);
  std::thread Worker([Fw, Image, State, Catch = Limits.CatchFaults]() {
    if (Catch) PrepareWorker();
    {
      std::unique_lock<std::mutex> G(State->Mutex);
      State->Ready = true;
      State->Done.notify_all();
      State->Done.wait(G, [&] { return State->Go; });
      if (State->Cancel) return;
    }
    EFI_STATUS Status = Image->Entry()(Fw->ImageHandle(), Fw->SystemTable());
    std::lock_guard<std::mutex> G(State->Mutex);
    State->Returned = true;
    State->Status = Status;
    State->Done.notify_all();
  });

  EntryResult Result;
  {
    std::unique_lock<std::mutex> G(State->Mutex);
    State->Done.wait(G, [&] { return State->Ready; });
  }
  // The worker exists and is prepared: nothing else needs a new thread, a
  // file or a new mapping's source from here on.
  const host::Result<void> Confined = Limits.Confine ? ConfineProcess(gImageBase, gImageSize) : Success();
  if (!Confined) {
    Result.Error = Confined.Error();
    {
      std::lock_guard<std::mutex> G(State->Mutex);
      State->Go = State->Cancel = true;  // the worker ends without calling the image
    }
    State->Done.notify_all();
    Worker.join();
    Result.End = EntryEnd::NotStarted;
    return Result;
  }
  Result.Confined = Limits.Confine;
  gCatching.store(Limits.CatchFaults);
  {
    std::lock_guard<std::mutex> G(State->Mutex);
    State->Go = true;
  }
  State->Done.notify_all();

  size_t Seen = 0;
  auto Start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> AssertAt;
  // The ASSERT text is what tells a halt from a slow return: watch messages.
  for (;;) {
    {
      std::unique_lock<std::mutex> G(State->Mutex);
      State->Done.wait_for(G, std::chrono::milliseconds(10), [&] { return State->Returned; });
      if (State->Returned) {
        G.unlock();
        // Once joined, the worker holds nothing: the caller may unload.
        Worker.join();
        gCatching.store(false);
        Result.End = EntryEnd::Returned;
        Result.Status = State->Status;
        return Result;
      }
    }
    if (gFault.Recorded.load()) {
      // The worker is parked, perhaps inside the firmware with its lock held.
      Fw->Freeze();
      Worker.detach();
      Result.End = EntryEnd::Faulted;
      Result.Fault = DescribeFault();
      return Result;
    }
    std::vector<Message> Messages = Fw->MessagesSince(Seen);
    for (const Message &M : Messages)
      if (!AssertAt && IsAssert(M)) {
        AssertAt = std::chrono::steady_clock::now();
        Result.AssertText = M.Text;
      }
    Seen += Messages.size();
    auto Now = std::chrono::steady_clock::now();
    if ((AssertAt && Now - *AssertAt >= Limits.HaltGrace) || (!AssertAt && Now - Start >= Limits.Timeout)) {
      Worker.detach();
      Result.End = AssertAt ? EntryEnd::Halted : EntryEnd::Hung;
      return Result;
    }
  }
}

}  // namespace orv::host
