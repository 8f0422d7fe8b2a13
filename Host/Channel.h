// The channel between the driver's process and the firmware's: one
// sequenced packet per message, so a message arrives whole or not at all.
// The child sends a frame (a firmware call, its entry's return, a sample of
// where it runs, or the fault that ends it); for a call the parent answers
// with one 8-byte status. Nothing in a frame is trusted: the parent checks
// the kind, the length and every pointer.
#ifndef ORV_HOST_CHANNEL_H_
#define ORV_HOST_CHANNEL_H_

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
  Unsupported,          // the boot-services member's index
};

constexpr size_t kFrameWords = 3 + 2 * (kMaxInstallPairs + 1);

struct ChildFrame {
  FrameKind Kind;
  ChildService Service;
  uint64_t Words[kFrameWords];
};
constexpr size_t kFrameHeader = offsetof(ChildFrame, Words);

// In the driver's process, from the trampolines: sends Words words of F and
// waits for the parent's answer. The process ends when the parent is gone.
uint64_t ChildCall(ChildFrame &F, size_t Words);

}  // namespace orv::host

#endif
