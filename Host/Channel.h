// The channel between the driver's process and the firmware's: one
// sequenced packet per message, so a message arrives whole or not at all.
// The parent's end never blocks: it reads what is there, and an answer the
// child leaves unread past the socket's room ends the run as the child's
// fault. First the parent sends the runner its plan (RunnerPlan); then the
// child sends a frame (a firmware call, its entry's return, a sample of
// where it runs, or the fault that ends it); for a call the parent answers
// with one 8-byte status. Nothing in a frame is trusted: the parent checks
// the kind, the length and every pointer.
#ifndef ORV_HOST_CHANNEL_H_
#define ORV_HOST_CHANNEL_H_

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "Host/ProtocolArguments.h"

namespace orv::host {

enum class FrameKind : uint32_t {
  Call = 1,   // Service, Words: the call's arguments
  Returned,   // Words[0]: what the entry point returned
  Sample,     // Words[0]: the instruction pointer when the profiling timer fired
  Fault,      // Words: signal, instruction pointer, address, system call, arch
  SetupFailed,  // Words[0]: which step of the child's confinement, Words[1]: errno
};

enum class ChildService : uint32_t {
  AllocatePool = 1,     // Type, Size, Buffer
  FreePool,             // Buffer
  HandleProtocol,       // Handle, Protocol, Interface
  LocateProtocol,       // Protocol, Registration, Interface
  LocateHandleBuffer,   // Search, Protocol, Key, Count, Buffer
  InstallMultiple,      // Handle, terminated (0/1), pair count, then GUID and interface of each pair
  ReportStatusCode,     // Type, Value, Instance, CallerId, Data
  ReadSection,          // This, Name, Type, Instance, Buffer, Size, AuthenticationStatus
  GetVolumeAttributes,  // This, Attributes
  Unsupported,          // the member's index, its table (ServiceTable)
  DebugPort,            // Port, Address (0: one byte), Count, the byte: the driver's writes to the debug port
  Pcd,                  // the protocol (ServiceTable), the member's index, then the member's arguments
};

constexpr size_t kFrameWords = 3 + 2 * (kMaxInstallPairs + 1);

struct ChildFrame {
  FrameKind Kind;
  ChildService Service;
  uint64_t Words[kFrameWords];
};
constexpr size_t kFrameHeader = offsetof(ChildFrame, Words);

// The descriptors the runner (Host/Runner/) starts with, and nothing else:
// the channel, and the region's memory, which it maps and closes.
constexpr int kRunnerChannel = 3;
constexpr int kRunnerRegion = 4;

// The parent asks where a quiet child runs with this signal; the child
// answers with a Sample frame.
constexpr int kSampleSignal = SIGUSR1;

// The steps of the runner's setup a SetupFailed frame names.
enum SetupStep : uint64_t { kDescriptors = 1, kSignals, kLimits, kFilter, kPlan, kRegion, kStart };

// What the runner needs to call the entry, sent as the channel's first
// message: where the region goes (the same address as in the parent, so the
// tables' pointers hold) and each of its pages' protections, the tables whose
// members it points at its own trampolines, and the entry's arguments.
struct RunnerPlan {
  static constexpr uint64_t kMagic = 0x4E414C5052565230ull;  // "0RVRPLAN"
  uint64_t Magic;
  uint64_t RegionBase, RegionSize;
  uint64_t Entry, ImageHandle, SystemTable, StackTop;
  uint64_t BootServices, RuntimeServices, StatusCode, Volumes, VolumeCount;
  uint64_t DxeServices, DevicePathUtilities;
  uint64_t Pcd, PiPcd;  // 0 when the flash carries no PCD database
  uint64_t CpuSeconds;  // RLIMIT_CPU
  int64_t Cpu;          // the parent's processor, -1 for any
  // The region's protections: one PROT_* byte per page from its base up to
  // the pool (they follow this header in the message), then the pool's
  // first PoolOpen bytes readable and writable, the rest of it no access.
  uint64_t PageCount, PoolOpen;
};

// In the driver's process, from the trampolines: sends Words words of F and
// waits for the parent's answer. The process ends when the parent is gone.
uint64_t ChildCall(ChildFrame &F, size_t Words);

}  // namespace orv::host

#endif
