// The driver's process confines itself with a seccomp filter compiled from a
// declared policy: the calls it may make, each with where it may be made
// from and the argument it must carry, and one action for everything else.
// The policy is data; CompilePolicy turns it into classic BPF over
// struct seccomp_data, and Tests/Host/SeccompPolicyTest.cpp runs the
// compiled program over allowed and refused calls.
//
// Header-only and allocation-free: the runner is a static program that
// compiles its filter just before it loads it.
#ifndef ORV_HOST_RUNNER_SECCOMP_POLICY_H_
#define ORV_HOST_RUNNER_SECCOMP_POLICY_H_

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/syscall.h>

#include <cstdint>

namespace orv::host {

// One allowed system call. Site: the only instruction pointer (the address
// after the system-call instruction) it may come from, 0 for anywhere.
// Argument: the index of an argument that must equal Equals, -1 for none.
struct AllowedCall {
  uint32_t Number;
  uint64_t Site;
  int Argument;
  uint64_t Equals;
};

struct SeccompPolicy {
  uint32_t Arch;  // AUDIT_ARCH_*: a call under another gets Default
  const AllowedCall *Calls;
  size_t CallCount;
  uint32_t Default;  // SECCOMP_RET_*: for every call not allowed
};

// The runner's policy: read and write on the channel and exit_group, each
// only from the channel's system-call instruction (Site); rt_sigreturn from
// anywhere (it only ends a signal handler); every other call, or an allowed
// one made from elsewhere or on another descriptor, traps (SIGSYS).
struct RunnerPolicy {
  AllowedCall Calls[4];
  SeccompPolicy Policy;
  RunnerPolicy(uint64_t Site, int Channel)
      : Calls{{__NR_rt_sigreturn, 0, -1, 0},
              {__NR_exit_group, Site, -1, 0},
              {__NR_read, Site, 0, static_cast<uint64_t>(Channel)},
              {__NR_write, Site, 0, static_cast<uint64_t>(Channel)}},
        Policy{AUDIT_ARCH_X86_64, Calls, sizeof Calls / sizeof Calls[0], SECCOMP_RET_TRAP} {}
  RunnerPolicy(const RunnerPolicy &) = delete;
  RunnerPolicy &operator=(const RunnerPolicy &) = delete;
};

// Room for the largest policy's program: the arch check (2 instructions),
// at most 11 per call (number, site, argument, allow), the default's return.
inline constexpr size_t kMaxPolicyCalls = 16;
inline constexpr size_t kMaxFilterLength = 2 + 11 * kMaxPolicyCalls + 1;

// The program that decides as Policy says: the arch first, then the first
// call whose number matches decides alone (allow, or Default when its site
// or argument differs). 64-bit values are compared as two 32-bit words.
// Writes at most Room instructions to Out and returns how many, or 0 when
// the policy does not fit (too many calls, more than Room, an argument
// past the sixth, or a jump past 255).
inline size_t CompilePolicy(const SeccompPolicy &Policy, sock_filter *Out, size_t Room) {
  constexpr uint32_t kArch = offsetof(struct seccomp_data, arch), kNr = offsetof(struct seccomp_data, nr),
                     kIp = offsetof(struct seccomp_data, instruction_pointer),
                     kArgs = offsetof(struct seccomp_data, args);
  if (Policy.CallCount > kMaxPolicyCalls) return 0;
  size_t Need = 2 + 1;
  for (size_t C = 0; C < Policy.CallCount; ++C) {
    const AllowedCall &Call = Policy.Calls[C];
    if (Call.Argument > 5) return 0;  // seccomp_data holds six
    Need += 3 + (Call.Site != 0 ? 4 : 0) + (Call.Argument >= 0 ? 4 : 0);
  }
  if (Room < Need) return 0;
  // Jumps to the default return are placed once its index is known: each
  // such jump's false branch is listed here.
  size_t ToDefault[kMaxFilterLength];
  size_t DefaultJumps = 0;
  size_t N = 0;
  auto Load = [&](uint32_t Offset) { Out[N++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, Offset); };
  // Falls through when the loaded word equals K, else goes to the default.
  auto EqualsOrDefault = [&](uint32_t K) {
    ToDefault[DefaultJumps++] = N;
    Out[N++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, K, 0, 0);
  };
  // Low word at the field's offset, high word 4 bytes past it (little endian).
  auto Equals64 = [&](uint32_t Offset, uint64_t Value) {
    Load(Offset + 4);
    EqualsOrDefault(static_cast<uint32_t>(Value >> 32));
    Load(Offset);
    EqualsOrDefault(static_cast<uint32_t>(Value));
  };
  Load(kArch);
  EqualsOrDefault(Policy.Arch);
  for (size_t C = 0; C < Policy.CallCount; ++C) {
    const AllowedCall &Call = Policy.Calls[C];
    Load(kNr);
    const size_t Test = N;
    Out[N++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Call.Number, 0, 0);
    if (Call.Site != 0) Equals64(kIp, Call.Site);
    if (Call.Argument >= 0) Equals64(kArgs + 8 * static_cast<uint32_t>(Call.Argument), Call.Equals);
    Out[N++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    // Another number: on to the next call's load.
    Out[Test].jf = static_cast<uint8_t>(N - Test - 1);
  }
  const size_t Default = N;
  Out[N++] = BPF_STMT(BPF_RET | BPF_K, Policy.Default);
  for (size_t J = 0; J < DefaultJumps; ++J) {
    const size_t Skip = Default - ToDefault[J] - 1;
    if (Skip > 255) return 0;
    Out[ToDefault[J]].jf = static_cast<uint8_t>(Skip);
  }
  return N;
}

}  // namespace orv::host

#endif
