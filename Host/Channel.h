// The channel between the driver's process and the firmware's: one
// sequenced packet per message, so a message arrives whole or not at all.
// The parent's end never blocks: it reads what is there, and an answer the
// child leaves unread past the socket's room ends the run as the child's
// fault. First the parent sends the runner its plan (RunnerPlan); then the
// child sends a frame (a firmware call, its entry's return, a sample of
// where it runs, the fault that ends it, or the step of its setup that
// failed); for a call the parent answers
// with one 8-byte status. Nothing in a frame is trusted: the parent checks
// the kind, the length and every pointer.
#ifndef ORV_HOST_CHANNEL_H_
#define ORV_HOST_CHANNEL_H_

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "Host/ProtocolArguments.h"

namespace orv::host {

// Every frame the driver's process sends, declared once: each frame kind
// and each service of a Call frame with the names of its words, in order.
// Both sides name a frame's words through the indexes generated from these
// lists (frame::Fault::Ip, frame::ReadSection::Buffer), never by number. A
// frame whose length varies names its tail's first word last
// (InstallMultiple's Pairs, Pcd's Arguments).
#define ORV_CHANNEL_FRAME_KINDS(Kind)                                                     \
  Kind(Returned, Status)      /* what the entry point returned */                       \
  Kind(Sample, Ip)            /* where it ran when the parent asked (kSampleSignal) */  \
  Kind(Fault, Signal, Ip, Address, SystemCall, Arch) /* the signal that ends the run */ \
  Kind(SetupFailed, Step, Errno) /* which step of the confinement (SetupStep) */
#define ORV_CHANNEL_SERVICES(Service)                                                            \
  Service(AllocatePool, Type, Size, Buffer)                                                      \
  Service(FreePool, Buffer)                                                                      \
  Service(HandleProtocol, Handle, Protocol, Interface)                                           \
  Service(LocateProtocol, Protocol, Registration, Interface)                                     \
  Service(LocateHandleBuffer, Search, Protocol, Key, NoHandles, Buffer)                          \
  /* Terminated: a null GUID ended the list; then GUID and interface of each pair */            \
  Service(InstallMultiple, Handle, Terminated, PairCount, Pairs)                                 \
  Service(ReportStatusCode, Type, Value, Instance, CallerId, Data)                               \
  Service(ReadSection, This, Name, Type, Instance, Buffer, Size, AuthenticationStatus)           \
  Service(GetVolumeAttributes, This, Attributes)                                                 \
  /* a member not offered: its index and its table (ServiceTable) */                            \
  Service(Unsupported, Member, Table)                                                            \
  /* the driver's writes to the debug port: Address 0 for one byte (Byte), else Count bytes */  \
  Service(DebugPort, Port, Address, Count, Byte)                                                 \
  /* a PCD protocol's member (ServiceTable, its index), then the member's own arguments */      \
  Service(Pcd, Table, Member, Arguments)

#define ORV_FRAME_NAME(Name, ...) Name,
enum class FrameKind : uint32_t { Call = 1, ORV_CHANNEL_FRAME_KINDS(ORV_FRAME_NAME) };
// Zero names no service, so a cleared frame is no call.
enum class ChildService : uint32_t { None, ORV_CHANNEL_SERVICES(ORV_FRAME_NAME) };
#undef ORV_FRAME_NAME
#define ORV_FRAME_COUNT(Name, ...) +1
inline constexpr uint32_t kChildServices = 0 ORV_CHANNEL_SERVICES(ORV_FRAME_COUNT);
#undef ORV_FRAME_COUNT

// Each frame's word indexes, and kWords, how many it names; a service's
// frame also names its service (kService).
namespace frame {
#define ORV_FRAME_WORDS(Name, ...)           \
  struct Name {                              \
    enum : size_t { __VA_ARGS__, kWords };   \
  };
#define ORV_SERVICE_WORDS(Name, ...)                                \
  struct Name {                                                     \
    enum : size_t { __VA_ARGS__, kWords };                          \
    static constexpr ChildService kService = ChildService::Name;    \
  };
ORV_CHANNEL_FRAME_KINDS(ORV_FRAME_WORDS)
ORV_CHANNEL_SERVICES(ORV_SERVICE_WORDS)
#undef ORV_FRAME_WORDS
#undef ORV_SERVICE_WORDS
}  // namespace frame

// Room for the longest frame: InstallMultiple with every pair the walk reads.
constexpr size_t kFrameWords = frame::InstallMultiple::Pairs + 2 * (kMaxInstallPairs + 1);

#define ORV_FRAME_FITS(Name, ...) static_assert(frame::Name::kWords <= kFrameWords, #Name "'s words fit a frame");
ORV_CHANNEL_FRAME_KINDS(ORV_FRAME_FITS)
ORV_CHANNEL_SERVICES(ORV_FRAME_FITS)
#undef ORV_FRAME_FITS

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
