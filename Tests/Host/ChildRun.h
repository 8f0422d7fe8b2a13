// Runs a piece of a test in a child process: its peak memory is its own, it
// may be confined or killed without taking the test with it, and what it says
// comes back as text.
#ifndef ORV_TESTS_HOST_CHILD_RUN_H_
#define ORV_TESTS_HOST_CHILD_RUN_H_

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace orv::test {

struct ChildResult {
  std::string Said;         // what Body returned, or what the child wrote before it died
  long GrowthKb = 0;        // peak resident memory above the child's start
  int ExitCode = -1;        // when it exited
  int Signal = 0;           // when a signal ended it
};

// AddressSanitizer's shadow memory and its quarantine of freed blocks make
// resident memory say little about the code under test: peaks are checked in
// plain builds only.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPeakMemoryMeaningful = false;
#else
inline constexpr bool kPeakMemoryMeaningful = true;
#endif
#else
inline constexpr bool kPeakMemoryMeaningful = true;
#endif

// Whether this build runs under AddressSanitizer, whose handlers meet a
// fatal signal first and exit with a report.
inline constexpr bool kAddressSanitizer = !kPeakMemoryMeaningful;

inline long PeakKb() {
  struct rusage U {};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_maxrss;
}

// Body runs in the child; what it returns is written to the parent. The
// child's memory is measured from its start, which counts what it shares with
// the parent, so growth is what Body itself made resident.
inline ChildResult RunInChild(const std::function<std::string()> &Body) {
  ChildResult R;
  int Pipe[2];
  if (pipe(Pipe) != 0) return R;
  std::fflush(nullptr);
  pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    long Start = PeakKb();
    std::string Said = Body();
    long Growth = PeakKb() - Start;
    std::string Out = std::to_string(Growth) + "\n" + Said;
    for (size_t Done = 0; Done < Out.size();) {
      ssize_t N = write(Pipe[1], Out.data() + Done, Out.size() - Done);
      if (N <= 0) break;
      Done += static_cast<size_t>(N);
    }
    _exit(0);
  }
  close(Pipe[1]);
  std::string All;
  char Buf[4096];
  for (ssize_t N; (N = read(Pipe[0], Buf, sizeof Buf)) > 0;) All.append(Buf, static_cast<size_t>(N));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (WIFEXITED(Status)) R.ExitCode = WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) R.Signal = WTERMSIG(Status);
  size_t Line = All.find('\n');
  if (Line != std::string::npos && R.ExitCode == 0) {
    R.GrowthKb = std::stol(All.substr(0, Line));
    R.Said = All.substr(Line + 1);
  } else {
    R.Said = All;
  }
  return R;
}

}  // namespace orv::test

#endif
