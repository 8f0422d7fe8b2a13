// The driver's process as /proc shows it, for tests that signal or kill the
// process running a driver and look for what is left.
#ifndef ORV_TESTS_FIXTURES_DRIVERS_PROCESS_H_
#define ORV_TESTS_FIXTURES_DRIVERS_PROCESS_H_

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace orv::test {

// The state letter of Pid ('R', 'S', 'Z', ...), or 0 once it is gone.
inline char ProcessState(pid_t Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
  std::string Stat((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const size_t At = Stat.rfind(')');
  return At == std::string::npos || At + 2 >= Stat.size() ? '\0' : Stat[At + 2];
}

// The driver's process, as the kernel lists the children of thread Tid of
// process Pid, once it runs the runner (until its exec it is still the
// starting program); 0 when none does within Wait. The wait ends as soon as
// the child is seen, so its bound is generous: a loaded machine may take
// seconds to start the child, and only a child that never comes waits it out.
inline pid_t DriversProcess(pid_t Pid, pid_t Tid, std::chrono::milliseconds Wait = std::chrono::seconds(30)) {
  const auto Until = std::chrono::steady_clock::now() + Wait;
  do {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/task/" + std::to_string(Tid) + "/children");
    pid_t Child = 0;
    char Exe[256] = {};
    if (In >> Child && Child > 0 &&
        readlink(("/proc/" + std::to_string(Child) + "/exe").c_str(), Exe, sizeof Exe - 1) > 0 &&
        std::strstr(Exe, "boardinfo-runner"))
      return Child;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < Until);
  return 0;
}

// Whether Pid ends (is gone, or an ended zombie waiting for its parent)
// within 10 seconds; Left: its state when the wait ended. The wait ends as
// soon as the process has, and only a process left running waits the bound
// out. The bound stays below the processor-time limit of the runs the
// callers start (their --timeout, 30 s, plus one), so a process left
// spinning is still there when the wait ends, not ended by that limit.
inline bool EndsSoon(pid_t Pid, char &Left) {
  Left = ProcessState(Pid);
  for (int Try = 0; Try < 1000 && Left != '\0' && Left != 'Z'; ++Try) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Left = ProcessState(Pid);
  }
  return Left == '\0' || Left == 'Z';
}

}  // namespace orv::test

#endif
