#include "Host/DriverProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Host/Channel.h"

// The runner's executable (Host/Runner/), built into this library.
extern "C" const uint8_t orv_runner_image[], orv_runner_image_end[];

namespace orv::host {

// The runner as a sealed memory file, made once per process: executed from
// there, it cannot be missing, stale or another program's.
int RunnerFile() {
  static const int File = [] {
    const int Fd = memfd_create("boardinfo-runner", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (Fd < 0) return -errno;
    const size_t Size = static_cast<size_t>(orv_runner_image_end - orv_runner_image);
    for (size_t Done = 0; Done < Size;) {
      const ssize_t N = write(Fd, orv_runner_image + Done, Size - Done);
      if (N <= 0) {
        const int Error = N < 0 ? errno : EIO;
        close(Fd);
        return -Error;
      }
      Done += static_cast<size_t>(N);
    }
    if (fcntl(Fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
      const int Error = errno;
      close(Fd);
      return -Error;
    }
    return Fd;
  }();
  return File;
}

namespace {

// In the child, before the runner replaces it. The child shares this
// process's memory until its exec (vfork-like, the parent suspended), so
// it only makes system calls and writes nothing but its own stack: it
// leaves the tool's process group, dies with the thread that started it
// (and ends if that thread is already gone), keeps the channel and the
// region's memory at the runner's numbers and nothing else, and executes
// the runner with no environment. Every signal is blocked from before the
// clone, so no handler of the tool's runs here.
__attribute__((no_sanitize("address", "undefined"))) int StartRunner(void *Argument) {
  StartPlan &P = *static_cast<StartPlan *>(Argument);
  auto Fail = [&P] {
    P.Error = errno != 0 ? errno : EIO;
    _exit(127);
  };
  setpgid(0, 0);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Fail();
  if (getppid() != P.Parent) {
    errno = ESRCH;
    Fail();
  }
  const int R = fcntl(P.Runner, F_DUPFD_CLOEXEC, 10), C = fcntl(P.Channel, F_DUPFD_CLOEXEC, 10),
            M = fcntl(P.Memory, F_DUPFD_CLOEXEC, 10);
  if (R < 0 || C < 0 || M < 0 || dup2(C, kRunnerChannel) != kRunnerChannel || dup2(M, kRunnerRegion) != kRunnerRegion)
    Fail();
  // Every descriptor but the two and the runner's own (close-on-exec).
  syscall(SYS_close_range, 0, kRunnerChannel - 1, 0);
  syscall(SYS_close_range, kRunnerRegion + 1, R - 1, 0);
  syscall(SYS_close_range, R + 1, ~0u, 0);
  char Name[] = "boardinfo-runner";
  char *const Argv[] = {Name, nullptr};
  char *const Environment[] = {nullptr};
  syscall(SYS_execveat, R, "", Argv, Environment, AT_EMPTY_PATH);
  // Not started. No frame says so: a setup report counts only from the
  // runner waiting on its own stack (Host/FrameClaims.h), so the parent
  // reads the failure from the plan once the clone returns.
  Fail();
  return 127;
}

}  // namespace

pid_t StartDriversProcess(StartPlan &Plan) {
  // The child's stack until its exec (the parent waits for that exec),
  // mapped rather than allocated: no allocator keeps it afterwards.
  constexpr size_t kStack = 64 << 10;
  void *Stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (Stack == MAP_FAILED) return -1;
  sigset_t All, Before;
  sigfillset(&All);
  pthread_sigmask(SIG_SETMASK, &All, &Before);
  const pid_t Child = clone(StartRunner, static_cast<uint8_t *>(Stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &Plan);
  int Error = errno;
  // The clone returns once the child has executed the runner or ended.
  if (Child > 0 && Plan.Error != 0) {
    while (waitpid(Child, nullptr, 0) < 0 && errno == EINTR) {
    }
    Error = Plan.Error;
  }
  pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  munmap(Stack, kStack);
  errno = Error;
  return Child > 0 && Plan.Error != 0 ? -1 : Child;
}

}  // namespace orv::host
