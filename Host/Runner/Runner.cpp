// boardinfo-runner: the driver's process. The firmware's process (Host/ImageRun.cpp)
// starts it with an empty environment and two descriptors, the channel
// (kRunnerChannel) and the region's memory (kRunnerRegion); nothing of the
// tool is in its address space. It reads its plan from the channel, maps
// the region where the parent has it, points the tables' service members at
// its own trampolines, confines itself and calls the entry on the region's
// stack. Built static, so it maps no library either.
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Host/Channel.h"
#include "Host/ChildServices.h"
#include "Host/FirmwareTables.h"
#include "Host/Runner/SeccompPolicy.h"
#include "Host/ServiceStubs.h"

// The channel's one system-call instruction. The filter allows read, write
// and exit_group only from the instruction after it, so the image's own
// code can make none of them (it gets SIGSYS), wherever it is.
extern "C" long orv_channel_syscall(long Number, long A, long B, long C);
extern "C" const char orv_channel_syscall_end[];
// Calls Entry(Handle, Table) in the UEFI convention on the stack that ends at
// Top (16-byte aligned), every other register cleared, so the driver starts
// with no pointer into the runner's own stack; returns what Entry returned.
extern "C" uint64_t orv_call_on_stack(void *Entry, void *Handle, void *Table, void *Top);
extern "C" uint64_t orv_runner_stack;  // the runner's stack pointer during the entry
asm(R"(
  .bss
  .balign 8
  .globl orv_runner_stack
orv_runner_stack:
  .quad 0

  .text
  .globl orv_channel_syscall
  .type orv_channel_syscall, @function
orv_channel_syscall:
  movq %rdi, %rax
  movq %rsi, %rdi
  movq %rdx, %rsi
  movq %rcx, %rdx
  syscall
  .globl orv_channel_syscall_end
orv_channel_syscall_end:
  ret
  .size orv_channel_syscall, .-orv_channel_syscall

  .globl orv_call_on_stack
  .type orv_call_on_stack, @function
orv_call_on_stack:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, orv_runner_stack(%rip)
  movq %rcx, %rsp
  subq $32, %rsp
  movq %rdi, %rax
  movq %rsi, %rcx
  xorl %ebx, %ebx
  xorl %ebp, %ebp
  xorl %esi, %esi
  xorl %edi, %edi
  xorl %r8d, %r8d
  xorl %r9d, %r9d
  xorl %r10d, %r10d
  xorl %r11d, %r11d
  xorl %r12d, %r12d
  xorl %r13d, %r13d
  xorl %r14d, %r14d
  xorl %r15d, %r15d
  callq *%rax
  movq orv_runner_stack(%rip), %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size orv_call_on_stack, .-orv_call_on_stack
)");

namespace orv::host {
namespace {

constexpr int kChannel = kRunnerChannel;
volatile sig_atomic_t gInChannel = 0;  // a frame is on its way: no sample now
alignas(16) uint8_t gAltStack[64 * 1024];
const uint8_t *gPlan;  // the plan message: RunnerPlan, then its page bytes

constexpr int kFaultSignals[] = {SIGSYS, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

void Send(const ChildFrame &F, size_t Words) {
  orv_channel_syscall(SYS_write, kChannel, reinterpret_cast<long>(&F), static_cast<long>(kFrameHeader + Words * 8));
}

[[noreturn]] void Leave(int Code) {
  for (;;) orv_channel_syscall(SYS_exit_group, Code, 0, 0);
}

// The debug console port of QEMU and Bochs, which a platform's DebugLib
// (OVMF's PlatformDebugLibIoPort) writes to: its `in al, dx` reads the
// console's signature, its `out dx, al` and `rep outsb` go to the firmware
// as frames, and the instruction is stepped over. Any other port, form or
// direction stays the fault it is.
constexpr uint16_t kDebugPort = 0x402;
constexpr uint8_t kDebugPortSignature = 0xE9;

bool ServeDebugPort(const siginfo_t *Info, ucontext_t *Uc) {
  greg_t *R = Uc->uc_mcontext.gregs;
  // A general-protection fault reports no address; the instruction that
  // raised it was fetched, so its bytes can be read.
  if (Info->si_code != SI_KERNEL || (R[REG_RDX] & 0xFFFF) != kDebugPort) return false;
  const auto *At = reinterpret_cast<const uint8_t *>(R[REG_RIP]);
  ChildFrame F{};
  F.Kind = FrameKind::Call;
  F.Service = ChildService::DebugPort;
  using Port = frame::DebugPort;
  F.Words[Port::Port] = kDebugPort;
  if (At[0] == 0xEC) {  // in al, dx
    R[REG_RAX] = (R[REG_RAX] & ~greg_t{0xFF}) | kDebugPortSignature;
    R[REG_RIP] += 1;
  } else if (At[0] == 0xEE) {  // out dx, al
    F.Words[Port::Count] = 1;
    F.Words[Port::Byte] = static_cast<uint8_t>(R[REG_RAX]);
    ChildCall(F, Port::kWords);
    R[REG_RIP] += 1;
  } else if (At[0] == 0xF3 && At[1] == 0x6E && (R[REG_EFL] & 0x400) == 0) {  // rep outsb, upwards
    F.Words[Port::Address] = static_cast<uint64_t>(R[REG_RSI]);
    F.Words[Port::Count] = static_cast<uint64_t>(R[REG_RCX]);
    ChildCall(F, Port::kWords);
    R[REG_RSI] += R[REG_RCX];
    R[REG_RCX] = 0;
    R[REG_RIP] += 2;
  } else {
    return false;
  }
  return true;
}

// Reports the fault, then returns so that the instruction runs again with
// the signal blocked (or its handler reset on entry, SA_RESETHAND): the
// second time the kernel ends the process with it, and the parent sees both
// the report and the death.
void OnFault(int Signal, siginfo_t *Info, void *Context) {
  auto *Uc = static_cast<ucontext_t *>(Context);
  if (Signal == SIGSEGV && ServeDebugPort(Info, Uc)) return;
  sigaddset(&Uc->uc_sigmask, Signal);
  gInChannel = 1;
  ChildFrame F{};
  F.Kind = FrameKind::Fault;
  using W = frame::Fault;
  F.Words[W::Signal] = static_cast<uint64_t>(Signal);
  F.Words[W::Ip] = static_cast<uint64_t>(Uc->uc_mcontext.gregs[REG_RIP]);
  F.Words[W::Address] = reinterpret_cast<uint64_t>(Info->si_addr);
  F.Words[W::SystemCall] = Signal == SIGSYS ? static_cast<uint64_t>(Info->si_syscall) : ~uint64_t{0};
  F.Words[W::Arch] = Signal == SIGSYS ? Info->si_arch : 0;
  Send(F, W::kWords);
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
  F.Words[frame::Sample::Ip] = static_cast<uint64_t>(static_cast<ucontext_t *>(Context)->uc_mcontext.gregs[REG_RIP]);
  Send(F, frame::Sample::kWords);
}

// The filter of RunnerPolicy (Host/Runner/SeccompPolicy.h), with the
// channel's system-call instruction as the one site.
int LoadFilter() {
  const RunnerPolicy Policy(reinterpret_cast<uintptr_t>(orv_channel_syscall_end), kChannel);
  struct sock_filter P[kMaxFilterLength];
  const size_t Length = CompilePolicy(Policy.Policy, P, kMaxFilterLength);
  if (Length == 0) {
    errno = E2BIG;
    return -1;
  }
  struct sock_fprog Program = {static_cast<unsigned short>(Length), P};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &Program));
}

// The report waits for an answer that never comes, as the return does: the
// parent checks where it was sent from while the runner waits
// (Host/FrameClaims.h).
[[noreturn]] void SetupFailed(SetupStep Step, int Error = errno) {
  ChildFrame F{};
  F.Kind = FrameKind::SetupFailed;
  F.Words[frame::SetupFailed::Step] = Step;
  F.Words[frame::SetupFailed::Errno] = static_cast<uint64_t>(Error);
  ChildCall(F, frame::SetupFailed::kWords);
  Leave(127);
}

// The first message, whatever its size (asked of the socket first).
const RunnerPlan &ReadPlan() {
  ssize_t Size;
  do Size = recv(kChannel, nullptr, 0, MSG_PEEK | MSG_TRUNC);
  while (Size < 0 && errno == EINTR);
  if (Size < static_cast<ssize_t>(sizeof(RunnerPlan))) SetupFailed(kPlan, Size < 0 ? errno : EPROTO);
  auto *Buffer = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(Size)));
  if (!Buffer) SetupFailed(kPlan, ENOMEM);
  ssize_t Got;
  do Got = recv(kChannel, Buffer, static_cast<size_t>(Size), MSG_TRUNC);
  while (Got < 0 && errno == EINTR);
  const auto &Plan = *reinterpret_cast<const RunnerPlan *>(Buffer);
  if (Got != Size || Plan.Magic != RunnerPlan::kMagic || Plan.PageCount != static_cast<size_t>(Got) - sizeof Plan)
    SetupFailed(kPlan, EPROTO);
  gPlan = Buffer;
  return Plan;
}

// The region at the parent's address (never over a mapping of the
// runner's own), each page as the parent describes it.
void MapRegion(const RunnerPlan &Plan) {
  auto *Base = reinterpret_cast<uint8_t *>(Plan.RegionBase);
  void *Map = mmap(Base, Plan.RegionSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE | MAP_NORESERVE,
                   kRunnerRegion, 0);
  if (Map == MAP_FAILED) SetupFailed(kRegion);
  if (Map != Base) SetupFailed(kRegion, EEXIST);  // a kernel without MAP_FIXED_NOREPLACE placed it elsewhere
  close(kRunnerRegion);
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uint8_t *Pages = gPlan + sizeof Plan;
  const size_t PoolAt = Plan.PageCount * Page;
  if (PoolAt + Plan.PoolOpen > Plan.RegionSize) SetupFailed(kRegion, EINVAL);
  for (size_t First = 0, I = 1; I <= Plan.PageCount; ++I) {
    if (I < Plan.PageCount && Pages[I] == Pages[First]) continue;
    if (Pages[First] != (PROT_READ | PROT_WRITE) && mprotect(Base + First * Page, (I - First) * Page, Pages[First]) != 0)
      SetupFailed(kRegion);
    First = I;
  }
  const size_t Closed = PoolAt + Plan.PoolOpen;
  if (Closed < Plan.RegionSize && mprotect(Base + Closed, Plan.RegionSize - Closed, PROT_NONE) != 0)
    SetupFailed(kRegion);
}

// The tables were built by the parent over its own trampolines; here they
// enter this process's.
void BindTables(const RunnerPlan &Plan) {
  auto *Boot = reinterpret_cast<EFI_BOOT_SERVICES *>(Plan.BootServices);
  auto *Runtime = reinterpret_cast<EFI_RUNTIME_SERVICES *>(Plan.RuntimeServices);
  SetTrampolines(*Boot);
  SealTableHeader(Boot->Hdr);
  SetTrampolines(*Runtime);
  SealTableHeader(Runtime->Hdr);
  SetTrampolines(*reinterpret_cast<EFI_STATUS_CODE_PROTOCOL *>(Plan.StatusCode));
  auto *Volumes = reinterpret_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Plan.Volumes);
  for (uint64_t I = 0; I < Plan.VolumeCount; ++I) SetTrampolines(Volumes[I]);
  auto *Dxe = reinterpret_cast<EFI_DXE_SERVICES *>(Plan.DxeServices);
  SetTrampolines(*Dxe);
  SealTableHeader(Dxe->Hdr);
  SetTrampolines(*reinterpret_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL *>(Plan.DevicePathUtilities));
  if (Plan.Pcd != 0) SetTrampolines(*reinterpret_cast<PCD_PROTOCOL *>(Plan.Pcd));
  if (Plan.PiPcd != 0) SetTrampolines(*reinterpret_cast<EFI_PCD_PROTOCOL *>(Plan.PiPcd));
}

void SetSignals() {
  stack_t Alt = {};
  Alt.ss_sp = gAltStack;
  Alt.ss_size = sizeof gAltStack;
  struct sigaction Default = {};
  Default.sa_handler = SIG_DFL;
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
  // What the tool ignored stays ignored across exec: every signal back to
  // its default first (SIGXCPU must end the process).
  for (int S = 1; S < NSIG; ++S)
    if (S != SIGKILL && S != SIGSTOP) sigaction(S, &Default, nullptr);
  bool Ok = sigaltstack(&Alt, nullptr) == 0 && sigaction(kSampleSignal, &Sample, nullptr) == 0;
  for (int S : kFaultSignals) Ok = Ok && sigaction(S, &Fault, nullptr) == 0;
  // SIGSEGV stays handled after a debug-port instruction served.
  Fault.sa_flags &= ~SA_RESETHAND;
  Ok = Ok && sigaction(SIGSEGV, &Fault, nullptr) == 0;
  if (!Ok || sigprocmask(SIG_SETMASK, &None, nullptr) != 0) SetupFailed(kSignals);
}

// The address space the child may keep: what it maps now (the region
// included), and a little more.
rlim_t AddressSpaceNow() {
  unsigned long Pages = 0;
  if (FILE *F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%lu", &Pages) != 1) Pages = 0;
    std::fclose(F);
  }
  if (Pages == 0) SetupFailed(kLimits, EIO);
  return static_cast<rlim_t>(Pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
}

void SetLimits(const RunnerPlan &Plan) {
  const struct {
    int Resource;
    rlim_t Value;
  } Limits[] = {{RLIMIT_AS, AddressSpaceNow()},
                {RLIMIT_CPU, Plan.CpuSeconds},
                {RLIMIT_NPROC, 0},
                {RLIMIT_FSIZE, 0},
                {RLIMIT_NOFILE, static_cast<rlim_t>(kChannel) + 1},
                {RLIMIT_CORE, 0}};
  for (const auto &L : Limits) {
    struct rlimit R = {L.Value, L.Value};
    if (setrlimit(L.Resource, &R) != 0) SetupFailed(kLimits);
  }
}

}  // namespace

uint64_t ChildCall(ChildFrame &F, size_t Words) {
  gInChannel = 1;
  long Sent;
  do Sent = orv_channel_syscall(SYS_write, kChannel, reinterpret_cast<long>(&F), static_cast<long>(kFrameHeader + Words * 8));
  while (Sent == -EINTR);
  uint64_t Status = 0;
  long Got = -1;
  if (Sent > 0) {
    do Got = orv_channel_syscall(SYS_read, kChannel, reinterpret_cast<long>(&Status), sizeof Status);
    while (Got == -EINTR);
  }
  // The parent is gone, or answered out of turn: nothing can go on.
  if (Got != sizeof Status) Leave(126);
  gInChannel = 0;
  return Status;
}

}  // namespace orv::host

int main() {
  using namespace orv::host;
  // Only the channel and the region's memory came across the exec.
  if (syscall(SYS_close_range, kRunnerRegion + 1, ~0u, 0) != 0) SetupFailed(kDescriptors);
  const RunnerPlan &Plan = ReadPlan();
  MapRegion(Plan);
  BindTables(Plan);
  // On the parent's processor a call's round trip is a switch between the
  // two, not a wake-up of an idle processor. Only a speed-up: no failure.
  if (Plan.Cpu >= 0) {
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(static_cast<int>(Plan.Cpu), &One);
    sched_setaffinity(0, sizeof One, &One);
  }
  SetSignals();
  SetLimits(Plan);
  if (LoadFilter() != 0) SetupFailed(kFilter);

  // The tables' trampolines enter the channel from here on.
  UseChildServices(reinterpret_cast<void *>(Plan.StackTop));
  ChildFrame F{};
  F.Kind = FrameKind::Returned;
  F.Words[frame::Returned::Status] =
      orv_call_on_stack(reinterpret_cast<void *>(Plan.Entry), reinterpret_cast<void *>(Plan.ImageHandle),
                        reinterpret_cast<void *>(Plan.SystemTable), reinterpret_cast<void *>(Plan.StackTop));
  ChildCall(F, frame::Returned::kWords);
  Leave(0);
}
