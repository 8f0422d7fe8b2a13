// The driver's process: the runner (Host/Runner/) started in a child of its
// own, holding only the channel and the region's memory, with nothing of the
// tool's process but the runner's executable. Host/ImageRun.cpp supervises it.
#ifndef ORV_HOST_DRIVER_PROCESS_H_
#define ORV_HOST_DRIVER_PROCESS_H_

#include <sys/types.h>

namespace orv::host {

// What the driver's process needs before the runner replaces it.
struct StartPlan {
  pid_t Parent;
  int Runner, Channel, Memory;
  // Written by the child when it cannot become the runner (the two share
  // memory until the exec): the errno of the step that failed.
  int Error = 0;
};

// The runner's executable as a sealed memory file, made once per process;
// a negative errno when it cannot be made.
int RunnerFile();

// Starts the driver's process as StartRunner says; the child's pid, or -1
// with errno set (a child that could not become the runner reaped).
pid_t StartDriversProcess(StartPlan &Plan);

}  // namespace orv::host

#endif
