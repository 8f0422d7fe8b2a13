// The runner's seccomp filter, compiled from its declared policy, run here
// over seccomp_data records by a small classic-BPF evaluator that also
// checks what the kernel's loader would (known instructions only, aligned
// loads inside the record, jumps inside the program, a return at the end).
// The confinement tests (ConfinementTest.cpp) show the loaded filter stops
// an image's calls; these show which calls the program lets through.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>

#include <cstring>
#include <optional>
#include <string>

#include "Host/Runner/SeccompPolicy.h"

namespace orv::test {
namespace {

using host::AllowedCall;
using host::CompilePolicy;
using host::kMaxFilterLength;
using host::RunnerPolicy;
using host::SeccompPolicy;

// The action the program returns for Data, or the reason the kernel would
// not have loaded it (or the run went wrong) in Error.
std::optional<uint32_t> RunFilter(const sock_filter *Program, size_t Length, const seccomp_data &Data,
                            std::string &Error) {
  if (Length == 0 || Length > BPF_MAXINSNS) {
    Error = "length " + std::to_string(Length);
    return std::nullopt;
  }
  if (BPF_CLASS(Program[Length - 1].code) != BPF_RET) {
    Error = "the last instruction is no return";
    return std::nullopt;
  }
  uint32_t A = 0;
  for (size_t Pc = 0; Pc < Length;) {
    const sock_filter &I = Program[Pc];
    const std::string At = "instruction " + std::to_string(Pc);
    switch (I.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (I.k % 4 != 0 || I.k + 4 > sizeof Data) {
          Error = At + ": load at " + std::to_string(I.k);
          return std::nullopt;
        }
        std::memcpy(&A, reinterpret_cast<const uint8_t *>(&Data) + I.k, 4);
        ++Pc;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
      case BPF_JMP | BPF_JGT | BPF_K:
      case BPF_JMP | BPF_JGE | BPF_K:
      case BPF_JMP | BPF_JSET | BPF_K: {
        if (Pc + 1 + I.jt >= Length || Pc + 1 + I.jf >= Length) {
          Error = At + ": a jump past the end";
          return std::nullopt;
        }
        bool Taken = false;
        switch (BPF_OP(I.code)) {
          case BPF_JEQ: Taken = A == I.k; break;
          case BPF_JGT: Taken = A > I.k; break;
          case BPF_JGE: Taken = A >= I.k; break;
          default: Taken = (A & I.k) != 0; break;
        }
        Pc += 1 + (Taken ? I.jt : I.jf);
        break;
      }
      case BPF_JMP | BPF_JA:
        if (Pc + 1 + I.k >= Length) {
          Error = At + ": a jump past the end";
          return std::nullopt;
        }
        Pc += 1 + I.k;
        break;
      case BPF_RET | BPF_K:
        return I.k;
      default:
        Error = At + ": unknown code " + std::to_string(I.code);
        return std::nullopt;
    }
  }
  Error = "ran off the end";
  return std::nullopt;
}

constexpr uint64_t kSite = 0x00007F1234567890ull;  // both halves matter
constexpr int kChannel = 3;

seccomp_data Call(int Number, uint64_t Ip, uint64_t Arg0 = 0, uint32_t Arch = AUDIT_ARCH_X86_64) {
  seccomp_data D{};
  D.nr = Number;
  D.arch = Arch;
  D.instruction_pointer = Ip;
  D.args[0] = Arg0;
  D.args[1] = 0x1000;  // arguments the policy does not name never decide
  D.args[2] = ~uint64_t{0};
  return D;
}

struct Case {
  const char *What;
  seccomp_data Data;
  uint32_t Action;
};

template <size_t N>
void ExpectActions(const sock_filter *Program, size_t Length, const Case (&Cases)[N]) {
  for (const Case &C : Cases) {
    std::string Error;
    const std::optional<uint32_t> Action = RunFilter(Program, Length, C.Data, Error);
    ASSERT_TRUE(Action) << C.What << ": " << Error;
    EXPECT_EQ(*Action, C.Action) << C.What;
  }
}

TEST(SeccompPolicy, RunnerFilterAllowsTheChannelAndNothingElse) {
  const RunnerPolicy Policy(kSite, kChannel);
  sock_filter Program[kMaxFilterLength];
  const size_t Length = CompilePolicy(Policy.Policy, Program, kMaxFilterLength);
  ASSERT_GT(Length, 0u);

  constexpr uint32_t Allow = SECCOMP_RET_ALLOW, Trap = SECCOMP_RET_TRAP;
  const Case Cases[] = {
      {"read on the channel from the site", Call(__NR_read, kSite, kChannel), Allow},
      {"write on the channel from the site", Call(__NR_write, kSite, kChannel), Allow},
      {"exit_group from the site", Call(__NR_exit_group, kSite, 1), Allow},
      {"rt_sigreturn from anywhere", Call(__NR_rt_sigreturn, 0x401000), Allow},
      {"read under another arch", Call(__NR_read, kSite, kChannel, AUDIT_ARCH_I386), Trap},
      {"read on another descriptor", Call(__NR_read, kSite, kChannel + 1), Trap},
      {"write on the channel plus 2^32", Call(__NR_write, kSite, kChannel + (uint64_t{1} << 32)), Trap},
      {"read from 2 bytes past the site", Call(__NR_read, kSite + 2, kChannel), Trap},
      {"read from the site plus 2^32", Call(__NR_read, kSite + (uint64_t{1} << 32), kChannel), Trap},
      {"exit_group from the image", Call(__NR_exit_group, 0x401000), Trap},
      {"write from the image", Call(__NR_write, 0x401000, kChannel), Trap},
      {"openat from the site", Call(__NR_openat, kSite, kChannel), Trap},
      {"mmap from the site", Call(__NR_mmap, kSite, kChannel), Trap},
      {"x32 read from the site", Call(__X32_SYSCALL_BIT | __NR_read, kSite, kChannel), Trap},
  };
  ExpectActions(Program, Length, Cases);
}

// Another policy through the same compiler: a different default, an
// argument other than the first, several calls sharing a site.
TEST(SeccompPolicy, CompilesAnyDeclaredPolicy) {
  const AllowedCall Calls[] = {{__NR_close, 0, -1, 0}, {__NR_ioctl, kSite, 1, 0x5401}, {__NR_write, kSite, 0, 2}};
  const SeccompPolicy Policy{AUDIT_ARCH_X86_64, Calls, 3, SECCOMP_RET_KILL_PROCESS};
  sock_filter Program[kMaxFilterLength];
  const size_t Length = CompilePolicy(Policy, Program, kMaxFilterLength);
  ASSERT_GT(Length, 0u);
  seccomp_data Ioctl = Call(__NR_ioctl, kSite, 7);
  Ioctl.args[1] = 0x5401;
  seccomp_data OtherIoctl = Ioctl;
  OtherIoctl.args[1] = 0x5402;
  const Case Cases[] = {
      {"close from anywhere", Call(__NR_close, 0x1234, 99), SECCOMP_RET_ALLOW},
      {"ioctl with its request", Ioctl, SECCOMP_RET_ALLOW},
      {"ioctl with another request", OtherIoctl, SECCOMP_RET_KILL_PROCESS},
      {"write to stderr", Call(__NR_write, kSite, 2), SECCOMP_RET_ALLOW},
      {"write to stdout", Call(__NR_write, kSite, 1), SECCOMP_RET_KILL_PROCESS},
      {"read", Call(__NR_read, kSite, 2), SECCOMP_RET_KILL_PROCESS},
  };
  ExpectActions(Program, Length, Cases);
}

// A policy the program cannot hold, or that names no argument there is, is
// refused whole rather than compiled in part.
TEST(SeccompPolicy, RefusesWhatItCannotCompile) {
  sock_filter Program[kMaxFilterLength];
  AllowedCall Many[host::kMaxPolicyCalls + 1];
  for (AllowedCall &C : Many) C = {__NR_read, kSite, 0, 3};
  EXPECT_EQ(CompilePolicy({AUDIT_ARCH_X86_64, Many, host::kMaxPolicyCalls + 1, SECCOMP_RET_TRAP}, Program,
                          kMaxFilterLength),
            0u);
  // The most a policy may hold still compiles, and fits the room given.
  EXPECT_GT(CompilePolicy({AUDIT_ARCH_X86_64, Many, host::kMaxPolicyCalls, SECCOMP_RET_TRAP}, Program,
                          kMaxFilterLength),
            0u);
  const AllowedCall Seventh[] = {{__NR_read, 0, 6, 0}};
  EXPECT_EQ(CompilePolicy({AUDIT_ARCH_X86_64, Seventh, 1, SECCOMP_RET_TRAP}, Program, kMaxFilterLength), 0u);
  // One call with no condition: the arch check, the number, the allow, the
  // default; a room one short of that gets nothing.
  const AllowedCall One[] = {{__NR_read, 0, -1, 0}};
  EXPECT_EQ(CompilePolicy({AUDIT_ARCH_X86_64, One, 1, SECCOMP_RET_TRAP}, Program, 6), 6u);
  EXPECT_EQ(CompilePolicy({AUDIT_ARCH_X86_64, One, 1, SECCOMP_RET_TRAP}, Program, 5), 0u);
}

}  // namespace
}  // namespace orv::test
