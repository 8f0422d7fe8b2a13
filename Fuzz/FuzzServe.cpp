// The firmware's half of each call (Firmware::Serve) over arbitrary frames
// and arbitrary driver memory, with the driver racing every read: the bytes
// each copy in took are rewritten from the input right after, as a driver
// running beside the firmware could.
//
// Input: 512 bytes for the driver's stack (where the arguments point), then
// calls of one service byte and seven words, each word a mode byte and 8
// bytes: mode 0 the 8 bytes as they are, 1 the stack plus their low 12 bits,
// 2 their low byte, 3 an address the firmware knows (a volume's protocol, the
// stack's top 8 bytes, the guard below the stack, the first pool block,
// null). After every call: no argument copied in twice within it (two
// arguments may name the same memory: an address is copied in at most as
// often as the frame's words name it), the pool within its limit, the
// firmware still answering.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Host/Firmware.h"
#include "Host/KnownGuids.h"
#include "VolumeLib/VolumeSet.h"
#include "VolumeLib/VolumeWriter.h"

namespace {

using namespace orv::host;
using orv::fv::VolumeSet;

[[noreturn]] void Finding(const std::string &What) {
  std::fprintf(stderr, "serve: %s\n", What.c_str());
  std::abort();
}

constexpr size_t kStackBytes = 512;
constexpr size_t kWordBytes = 9;
constexpr size_t kCallBytes = 1 + 7 * kWordBytes;

// The board-data volume every run serves, built once.
const VolumeSet &Volumes() {
  static VolumeSet *Set = [] {
    auto *S = new VolumeSet;
    orv::fv::File Board{kBoardDataFileGuid,
                           EFI_FV_FILETYPE_FREEFORM,
                           {orv::fv::FreeformSection(kBoardDataSectionGuid, std::vector<uint8_t>(64, 'B')),
                            orv::fv::RawSection(std::vector<uint8_t>(24, 'R'))},
                           {}};
    orv::base::Result<std::vector<uint8_t>> Volume = orv::fv::BuildVolume({Board});
    if (!Volume || !S->AddVolumeFile("v0", *Volume) || !S->OpenNestedVolumes()) Finding("the fixed volume was refused");
    return S;
  }();
  return *Set;
}

struct Racer {
  const uint8_t *Bytes;
  size_t Size, Used = 0;
  const ChildFrame *Frame = nullptr;
  std::map<uint64_t, size_t> Copied;  // this call's copies, by address

  static void Hook(void *Context, uint64_t Address, size_t Size) { static_cast<Racer *>(Context)->After(Address, Size); }
  void After(uint64_t Address, size_t N) {
    size_t Named = 0;
    for (uint64_t W : Frame->Words) Named += W == Address;
    if (++Copied[Address] > Named) Finding("an argument copied in twice in one call");
    // The driver's rewrite of what was just read: the next input bytes.
    auto *P = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Address));
    for (size_t I = 0; I < N && Size > 0; ++I) P[I] = Bytes[Used++ % Size];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kStackBytes) return 0;
  orv::base::Result<std::shared_ptr<Firmware>> Made = Firmware::Create(Volumes());
  if (!Made) Finding("no firmware: " + Made.Error());
  Firmware &Fw = **Made;
  Fw.SetPoolLimit(64 << 10);
  Fw.BeginRun();
  const Region &R = Fw.DriverRegion();
  std::memcpy(R.StackLow(), Data, kStackBytes);
  VOID *Block = nullptr;
  if (Fw.AllocatePool(EfiBootServicesData, 64, &Block) != EFI_SUCCESS) Finding("the first block was refused");
  EFI_GUID Fv = kFirmwareVolume2ProtocolGuid;
  VOID *Protocol = nullptr;
  if (Fw.LocateProtocol(&Fv, nullptr, &Protocol) != EFI_SUCCESS) Finding("no volume protocol");
  const uint64_t Stack = reinterpret_cast<uintptr_t>(R.StackLow());
  const uint64_t Known[] = {reinterpret_cast<uintptr_t>(Protocol), reinterpret_cast<uintptr_t>(R.StackTop()) - 8,
                            Stack - 8, reinterpret_cast<uintptr_t>(Block), 0};

  Racer Race{Data, Size, 0, nullptr, {}};
  Fw.Access().SetCopyInHook(&Racer::Hook, &Race);
  for (size_t At = kStackBytes; At + kCallBytes <= Size; At += kCallBytes) {
    ChildFrame F{};
    F.Kind = FrameKind::Call;
    F.Service = static_cast<ChildService>(Data[At] % (kChildServices + 2));  // None and one past too
    for (size_t I = 0; I < 7; ++I) {
      const uint8_t *W = Data + At + 1 + I * kWordBytes;
      uint64_t Value;
      std::memcpy(&Value, W + 1, 8);
      switch (W[0] % 4) {
        case 0: F.Words[I] = Value; break;
        case 1: F.Words[I] = Stack + (Value & 0xFFF); break;
        case 2: F.Words[I] = Value & 0xFF; break;
        default: F.Words[I] = Known[Value % (sizeof Known / sizeof Known[0])]; break;
      }
    }
    Race.Copied.clear();
    Race.Frame = &F;
    Fw.Serve(F, 7);
    if (Fw.PoolCharged() > Fw.PoolLimit()) Finding("the pool past its limit");
  }
  Fw.Access().SetCopyInHook(nullptr, nullptr);
  if (Fw.Trace().empty()) Finding("no call recorded");
  return 0;
}
