// The firmware serving calls while the driver rewrites its region, as a
// driver racing its own calls would (it keeps running while the firmware
// works). Two modes over one script that makes every service's call with
// every pointer argument:
//   - each argument rewritten with a hostile value the moment the firmware
//     has copied it in (the RegionAccess hook): a second read would see it,
//     so the outcome must be the one of the same call left alone, and no
//     byte may be copied in twice within one call;
//   - a thread rewriting the arguments with random bytes all along: no
//     fault in the firmware (the ASan suite runs this too), and, while the
//     thread writes only memory no argument names, the outcome unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Host/Firmware.h"
#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "SupportLib/TraceRecord.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"

namespace orv::test {
namespace {

using host::ChildFrame;
using host::ChildService;
using host::Firmware;

constexpr EFI_GUID kOtherGuid = {0x0bad0bad, 0xbad0, 0x0bad, {0xba, 0xd0, 0xba, 0xd0, 0xba, 0xd0, 0xba, 0xd0}};
constexpr size_t kSmallBuffer = 8;

// One firmware with a board-data volume, and where the script's arguments
// lie in the driver's stack.
struct Rig {
  fv::VolumeSet Volumes;
  std::shared_ptr<Firmware> Fw;
  uint8_t *Stack = nullptr;
  // Slots, each at its own offset into the stack.
  uint64_t Guid = 0, Caller = 0, Buffer = 0, Size = 0, Auth = 0, Handle = 0, Record = 0;
  uint64_t Small = 0;   // a caller's buffer of kSmallBuffer bytes ending at the stack's top
  uint64_t Decoy = 0;   // memory no argument names
  uint64_t Block = 0;   // a pool block holding a board-information record
  uint64_t Volume = 0;  // the volume's protocol instance

  Rig() {
    std::string Error;
    EXPECT_TRUE(Succeeded(
        Volumes.AddVolumeFile("v0", Must(fv::BuildVolume({BoardDataFile(BoardData())}))), Error))
        << Error;
    EXPECT_TRUE(Succeeded(Volumes.OpenNestedVolumes(), Error)) << Error;
    Fw = Must(Firmware::Create(Volumes));
    Fw->BeginRun();
    Stack = Fw->DriverRegion().StackLow();
    const uint64_t S = reinterpret_cast<uintptr_t>(Stack);
    Guid = S + 0x100, Caller = S + 0x120, Buffer = S + 0x140, Size = S + 0x148, Auth = S + 0x150;
    Handle = S + 0x158, Record = S + 0x1000, Decoy = S + 0x4000;
    Small = reinterpret_cast<uintptr_t>(Fw->DriverRegion().StackTop()) - kSmallBuffer;
    VOID *P = nullptr;
    EXPECT_EQ(Fw->AllocatePool(EfiBootServicesData, sizeof(BOARD_INFO2_PROTOCOL), &P), EFI_SUCCESS);
    Block = reinterpret_cast<uintptr_t>(P);
    EFI_GUID Fv = host::kFirmwareVolume2ProtocolGuid;
    VOID *Interface = nullptr;
    EXPECT_EQ(Fw->LocateProtocol(&Fv, nullptr, &Interface), EFI_SUCCESS);
    Volume = reinterpret_cast<uintptr_t>(Interface);
  }
  template <typename T>
  void Put(uint64_t At, const T &Value) {
    std::memcpy(reinterpret_cast<void *>(At), &Value, sizeof Value);
  }
  template <typename T>
  T Get(uint64_t At) const {
    T Value;
    std::memcpy(&Value, reinterpret_cast<const void *>(At), sizeof Value);
    return Value;
  }
  void PutStringRecord(const char *Text) {
    TRACE_STRING_RECORD R = {};
    R.Header.DataHeader.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
    R.Header.DataHeader.Size = sizeof(EFI_STATUS_CODE_STRING_DATA) - sizeof(EFI_STATUS_CODE_DATA);
    R.Header.DataHeader.Type = host::kStatusCodeStringGuid;
    R.Header.StringType = EfiStringAscii;
    R.Header.String.Ascii = reinterpret_cast<CHAR8 *>(Record + offsetof(TRACE_STRING_RECORD, Text));
    std::strcpy(R.Text, Text);
    Put(Record, R);
  }
  EFI_STATUS Serve(ChildService Service, std::vector<uint64_t> Words) {
    ChildFrame F{};
    F.Kind = host::FrameKind::Call;
    F.Service = Service;
    for (size_t I = 0; I < Words.size(); ++I) F.Words[I] = Words[I];
    return Fw->Serve(F, Words.size());
  }
};

// One call of the script: its arguments written, then served.
struct Step {
  const char *Name;
  std::function<EFI_STATUS(Rig &)> Call;
};

const std::vector<Step> &Script() {
  static const std::vector<Step> Steps = {
      {"AllocatePool", [](Rig &R) { return R.Serve(ChildService::AllocatePool, {EfiBootServicesData, 24, R.Buffer}); }},
      {"FreePool",
       [](Rig &R) { return R.Serve(ChildService::FreePool, {R.Get<uint64_t>(R.Buffer)}); }},
      {"LocateProtocol",
       [](Rig &R) {
         R.Put(R.Guid, host::kFirmwareVolume2ProtocolGuid);
         return R.Serve(ChildService::LocateProtocol, {R.Guid, 0, R.Buffer});
       }},
      {"LocateHandleBuffer",
       [](Rig &R) {
         R.Put(R.Guid, host::kFirmwareVolume2ProtocolGuid);
         return R.Serve(ChildService::LocateHandleBuffer, {ByProtocol, R.Guid, 0, R.Size, R.Buffer});
       }},
      {"HandleProtocol",
       [](Rig &R) {
         const uint64_t First = reinterpret_cast<uintptr_t>(R.Fw->Installations().front().Handle);
         R.Put(R.Guid, host::kFirmwareVolume2ProtocolGuid);
         return R.Serve(ChildService::HandleProtocol, {First, R.Guid, R.Handle});
       }},
      {"ReadSection into a new block",
       [](Rig &R) {
         R.Put(R.Guid, host::kBoardDataFileGuid);
         R.Put<uint64_t>(R.Buffer, 0);
         R.Put<uint64_t>(R.Size, 0);
         return R.Serve(ChildService::ReadSection,
                        {R.Volume, R.Guid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0, R.Buffer, R.Size, R.Auth});
       }},
      {"ReadSection into the caller's buffer",
       [](Rig &R) {
         R.Put(R.Guid, host::kBoardDataFileGuid);
         R.Put<uint64_t>(R.Buffer, R.Small);
         R.Put<uint64_t>(R.Size, kSmallBuffer);
         return R.Serve(ChildService::ReadSection,
                        {R.Volume, R.Guid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0, R.Buffer, R.Size, R.Auth});
       }},
      {"GetVolumeAttributes", [](Rig &R) { return R.Serve(ChildService::GetVolumeAttributes, {R.Volume, R.Auth}); }},
      {"ReportStatusCode",
       [](Rig &R) {
         R.Put(R.Caller, host::kBoardDataFileGuid);
         R.PutStringRecord("a message\n");
         return R.Serve(ChildService::ReportStatusCode,
                        {EFI_DEBUG_CODE, EFI_SOFTWARE_UNSPECIFIED, 0, R.Caller, R.Record});
       }},
      {"InstallMultipleProtocolInterfaces",
       [](Rig &R) {
         BOARD_INFO2_PROTOCOL Record = {};
         Record.DsdtLength = 76;
         R.Put(R.Block, Record);
         R.Put(R.Guid, host::kBoardInfo2ProtocolGuid);
         R.Put<uint64_t>(R.Handle, 0);
         return R.Serve(ChildService::InstallMultiple, {R.Handle, 1, 1, R.Guid, R.Block});
       }},
      {"InstallMultipleProtocolInterfaces on that handle",
       [](Rig &R) {
         R.Put(R.Guid, kOtherGuid);
         return R.Serve(ChildService::InstallMultiple, {R.Handle, 1, 1, R.Guid, R.Block});
       }},
      {"Unsupported", [](Rig &R) { return R.Serve(ChildService::Unsupported, {3}); }},
  };
  return Steps;
}

// What a call left, with region addresses as offsets into the region and
// handles as their order of installation, so two rigs compare.
struct Outcome {
  EFI_STATUS Status = 0;
  std::string Call;
  size_t Faults = 0;
  std::vector<uint64_t> Outs;
  std::string Record;
  bool operator==(const Outcome &O) const {
    return Status == O.Status && Call == O.Call && Faults == O.Faults && Outs == O.Outs && Record == O.Record;
  }
};

std::ostream &operator<<(std::ostream &S, const Outcome &O) {
  S << "status " << std::hex << O.Status << std::dec << ", " << O.Call << ", " << O.Faults << " fault(s), outs";
  for (uint64_t V : O.Outs) S << " " << std::hex << V << std::dec;
  return S << ", record " << O.Record;
}

uint64_t Normal(const Rig &R, uint64_t V) {
  const uint64_t Base = reinterpret_cast<uintptr_t>(R.Fw->DriverRegion().Tables());
  if (R.Fw->DriverRegion().Contains(reinterpret_cast<const void *>(V))) return V - Base;
  std::vector<host::Installation> All = R.Fw->Installations();
  for (size_t I = 0; I < All.size(); ++I)
    if (reinterpret_cast<uintptr_t>(All[I].Handle) == V) return (uint64_t{1} << 63) | I;
  return V;
}

Outcome Observe(const Rig &R, EFI_STATUS Status) {
  Outcome O;
  O.Status = Status;
  const std::vector<host::TraceCall> Trace = R.Fw->Trace();
  if (!Trace.empty()) {
    const host::TraceCall &C = Trace.back();
    O.Call = C.Member + " " + std::to_string(C.Status);
    if (C.Size) O.Call += " size " + std::to_string(*C.Size);
    if (C.Count) O.Call += " count " + std::to_string(*C.Count);
    if (C.File) O.Call += " file " + base::FormatGuid(C.File->Value);
    if (C.Protocol) O.Call += " protocol " + base::FormatGuid(C.Protocol->Value);
    for (const host::TraceGuid &G : C.Installed) O.Call += " installed " + base::FormatGuid(G.Value);
    if (C.Buffer) O.Call += " buffer " + std::to_string(Normal(R, C.Buffer->Address)) + "+" + std::to_string(C.Buffer->Size);
    if (C.StatusCode && C.StatusCode->CallerId) O.Call += " caller " + base::FormatGuid(C.StatusCode->CallerId->Value);
  }
  O.Faults = R.Fw->Faults().size();
  for (uint64_t Slot : {R.Buffer, R.Size, R.Auth, R.Handle}) O.Outs.push_back(Normal(R, R.Get<uint64_t>(Slot)));
  O.Outs.push_back(R.Get<uint64_t>(R.Small));
  for (const host::Message &M : R.Fw->Messages()) O.Record += "message " + M.Text;
  if (std::optional<Firmware::RecordCopy> Copy = R.Fw->InstalledRecord())
    O.Record += " record at " + std::to_string(Normal(R, Copy->Address)) + " dsdt length " +
                std::to_string(Copy->Record.DsdtLength);
  return O;
}

std::vector<Outcome> RunScript(Rig &R) {
  std::vector<Outcome> Out;
  for (const Step &S : Script()) Out.push_back(Observe(R, S.Call(R)));
  return Out;
}

// The hook's rewrites: after the firmware copies a range in, each slot in
// it gets the value that would hurt most if read again. After the call, a
// slot still holding that value (the firmware wrote nothing there) gets its
// bytes back, so what the firmware wrote compares with the calm run.
struct Racer {
  Rig &R;
  std::vector<std::pair<uint64_t, size_t>> Copied;  // this call's ranges
  bool TwiceRead = false;
  struct Spoilt {
    uint64_t Slot;
    std::vector<uint8_t> Was, Now;
  };
  std::vector<Spoilt> Spoilts;

  static void Hook(void *Context, uint64_t Address, size_t Size) {
    static_cast<Racer *>(Context)->After(Address, Size);
  }
  void Spoil(uint64_t Address, size_t Size, uint64_t Slot, size_t N, const std::function<void()> &Write) {
    if (!(Address < Slot + N && Slot < Address + Size)) return;
    const auto *P = reinterpret_cast<const uint8_t *>(Slot);
    Spoilt S{Slot, std::vector<uint8_t>(P, P + N), {}};
    Write();
    S.Now.assign(P, P + N);
    Spoilts.push_back(std::move(S));
  }
  void After(uint64_t Address, size_t Size) {
    for (const auto &[A, N] : Copied)
      if (Address < A + N && A < Address + Size) TwiceRead = true;
    Copied.emplace_back(Address, Size);
    // *Buffer past the stack's top, into its guard; *Size far more than the
    // small buffer holds; a handle that is none; other GUIDs; records that
    // are no records.
    Spoil(Address, Size, R.Buffer, 8,
          [&] { R.Put<uint64_t>(R.Buffer, reinterpret_cast<uintptr_t>(R.Fw->DriverRegion().StackTop())); });
    Spoil(Address, Size, R.Size, 8, [&] { R.Put<uint64_t>(R.Size, uint64_t{1} << 30); });
    Spoil(Address, Size, R.Handle, 8, [&] { R.Put<uint64_t>(R.Handle, 0x5a5a5a5a5a5a5a5a); });
    Spoil(Address, Size, R.Guid, sizeof(EFI_GUID), [&] { R.Put(R.Guid, kOtherGuid); });
    Spoil(Address, Size, R.Caller, sizeof(EFI_GUID), [&] { R.Put(R.Caller, kOtherGuid); });
    Spoil(Address, Size, R.Record, TRACE_RECORD_SIZE,
          [&] { std::memset(reinterpret_cast<void *>(R.Record), 0xFF, TRACE_RECORD_SIZE); });
    Spoil(Address, Size, R.Block, sizeof(BOARD_INFO2_PROTOCOL),
          [&] { std::memset(reinterpret_cast<void *>(R.Block), 0xFF, sizeof(BOARD_INFO2_PROTOCOL)); });
  }
  void Restore() {
    for (const Spoilt &S : Spoilts) {
      auto *P = reinterpret_cast<uint8_t *>(S.Slot);
      if (std::memcmp(P, S.Now.data(), S.Now.size()) == 0) std::memcpy(P, S.Was.data(), S.Was.size());
    }
    Spoilts.clear();
    Copied.clear();
  }
};

TEST(Race, EachArgumentRewrittenOnceReadLeavesTheOutcomeAsIfLeftAlone) {
  Rig Calm;
  const std::vector<Outcome> Expected = RunScript(Calm);
  // The script does what it should when left alone.
  ASSERT_EQ(Expected.size(), Script().size());
  for (size_t I = 0; I < Expected.size(); ++I)
    if (std::string(Script()[I].Name) != "Unsupported") EXPECT_FALSE(EFI_ERROR(Expected[I].Status)) << Script()[I].Name;
  EXPECT_EQ(Calm.Fw->Faults().size(), 0u);

  Rig Raced;
  Racer Race{Raced};
  Raced.Fw->Access().SetCopyInHook(&Racer::Hook, &Race);
  for (size_t I = 0; I < Script().size(); ++I) {
    SCOPED_TRACE(Script()[I].Name);
    Race.TwiceRead = false;
    const EFI_STATUS Status = Script()[I].Call(Raced);
    Race.Restore();
    const Outcome Got = Observe(Raced, Status);
    EXPECT_FALSE(Race.TwiceRead) << "a byte of the region was copied in twice in one call";
    EXPECT_EQ(Got, Expected[I]);
  }
  // The copy the report reads is the record as it was at the call.
  ASSERT_TRUE(Raced.Fw->InstalledRecord());
  EXPECT_EQ(Raced.Fw->InstalledRecord()->Record.DsdtLength, 76u);
}

// Random rewrites from another thread over [From, From + Size) while the
// script runs Rounds times.
void RunUnderRewrites(Rig &R, uint64_t From, size_t Size, unsigned Rounds,
                      const std::function<void(size_t, const Outcome &)> &Check) {
  std::atomic<bool> Stop{false};
  std::thread Writer([&] {
    std::mt19937_64 Random(24);
    auto *P = reinterpret_cast<volatile uint64_t *>(From);
    while (!Stop.load(std::memory_order_relaxed)) P[Random() % (Size / 8)] = Random();
  });
  for (unsigned Round = 0; Round < Rounds; ++Round)
    for (size_t I = 0; I < Script().size(); ++I) Check(I, Observe(R, Script()[I].Call(R)));
  Stop = true;
  Writer.join();
}

TEST(Race, RandomRewritesOfTheArgumentsFaultNothingAndElsewhereChangeNothing) {
  {
    // Every slot the script's arguments name, the record blocks included.
    Rig R;
    const uint64_t From = R.Guid;
    RunUnderRewrites(R, From, R.Record + TRACE_RECORD_SIZE - From, 200, [](size_t, const Outcome &) {});
    // The firmware is still whole: its own state answers.
    EXPECT_FALSE(R.Fw->Trace().empty());
    EXPECT_LE(R.Fw->PoolCharged(), R.Fw->PoolLimit());
  }
  {
    // The pool block's record rewritten while it is installed and copied.
    Rig R;
    RunUnderRewrites(R, R.Block, sizeof(BOARD_INFO2_PROTOCOL), 200, [](size_t, const Outcome &) {});
    ASSERT_TRUE(R.Fw->InstalledRecord());
  }
  {
    // Memory no argument names: every round comes out as the first.
    Rig Calm;
    const std::vector<Outcome> Expected = RunScript(Calm);
    Rig R;
    std::vector<Outcome> First;
    RunUnderRewrites(R, R.Decoy, 0x1000, 50, [&](size_t I, const Outcome &O) {
      if (First.size() < Script().size()) {
        First.push_back(O);
        EXPECT_EQ(O, Expected[I]) << Script()[I].Name;
      } else {
        EXPECT_EQ(O.Status, Expected[I].Status) << Script()[I].Name;
      }
    });
    EXPECT_EQ(R.Fw->Faults().size(), 0u);
  }
}

}  // namespace
}  // namespace orv::test
