// The firmware model under the fake and the emulation: every member of the
// real tables enters the live instance through its trampoline, a member not
// overridden reaches the one Unsupported answer told which member it is, and
// an override gets the caller's arguments (the variadic pairs read for it).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Host/FirmwareTables.h"
#include "Host/ServiceStubs.h"

namespace orv::test {
namespace {

using host::ServiceTable;

struct Tables {
  EFI_BOOT_SERVICES Boot;
  EFI_RUNTIME_SERVICES Runtime;
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume;
  EFI_STATUS_CODE_PROTOCOL StatusCode;
  Tables() {
    host::InitBootServices(Boot);
    host::InitRuntimeServices(Runtime);
    host::InitProtocol(Volume);
    host::InitProtocol(StatusCode);
  }
};

// Answers every member it does not override with a status of its own, so a
// test sees the answer come back through the return register.
class Recorder final : public host::ServiceStubs {
 public:
  static constexpr EFI_STATUS kAnswer = EFI_ACCESS_DENIED;
  struct Call {
    ServiceTable Table;
    std::string Member;
  };
  std::vector<Call> Calls;
  EFI_STATUS Unsupported(ServiceTable Table, size_t Member) override {
    Calls.push_back({Table, host::MemberName(Table, Member)});
    return kAnswer;
  }

  EFI_HANDLE *InstallHandle = nullptr;
  host::InstallPairs Installed;
  bool InstallTerminated = false;
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, const host::InstallPairs &Pairs,
                                               bool Terminated) override {
    InstallHandle = Handle;
    Installed = Pairs;
    InstallTerminated = Terminated;
    return EFI_SUCCESS;
  }
  UINTN Stalled = 0;
  EFI_STATUS Stall(UINTN Microseconds) override {
    Stalled = Microseconds;
    return EFI_SUCCESS;
  }
};

EFI_GUID gGuidA = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
EFI_GUID gGuidB = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 12}};
int gFirst, gSecond;

TEST(ServiceStubs, MembersNotOverriddenReachTheOneAnswerNamed) {
  Tables T;
  Recorder R;
  R.MakeLive();
  UINT8 Destination[4] = {1, 2, 3, 4};
  const UINT8 Source[4] = {9, 9, 9, 9};
  EFI_EVENT Event = nullptr;
  EFI_TIME Time{};
  UINTN Size = 0;
  EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(0x10);
  const struct {
    const char *Member;
    ServiceTable Table;
    std::function<EFI_STATUS()> Call;
  } Cases[] = {
      {"RaiseTPL", ServiceTable::BootServices, [&] { return EFI_STATUS(T.Boot.RaiseTPL(TPL_NOTIFY)); }},
      {"CopyMem", ServiceTable::BootServices,
       [&] {
         T.Boot.CopyMem(Destination, const_cast<UINT8 *>(Source), sizeof Destination);
         return Recorder::kAnswer;
       }},
      {"CreateEventEx", ServiceTable::BootServices,
       [&] { return T.Boot.CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, nullptr, &Event); }},
      {"UninstallMultipleProtocolInterfaces", ServiceTable::BootServices,
       [&] { return T.Boot.UninstallMultipleProtocolInterfaces(Handle, &gGuidA, &gFirst, nullptr); }},
      {"GetTime", ServiceTable::RuntimeServices, [&] { return T.Runtime.GetTime(&Time, nullptr); }},
      {"QueryVariableInfo", ServiceTable::RuntimeServices,
       [&] { return T.Runtime.QueryVariableInfo(0, nullptr, nullptr, nullptr); }},
      {"GetInfo", ServiceTable::FirmwareVolume2, [&] { return T.Volume.GetInfo(&T.Volume, &gGuidA, &Size, nullptr); }},
      {"ReportStatusCode", ServiceTable::StatusCode,
       [&] { return T.StatusCode.ReportStatusCode(EFI_DEBUG_CODE, 0, 0, nullptr, nullptr); }},
  };
  for (const auto &Case : Cases) {
    R.Calls.clear();
    EXPECT_EQ(Case.Call(), Recorder::kAnswer) << Case.Member;
    ASSERT_EQ(R.Calls.size(), 1u) << Case.Member;
    EXPECT_EQ(R.Calls[0].Table, Case.Table) << Case.Member;
    EXPECT_EQ(R.Calls[0].Member, Case.Member);
  }
  // CopyMem's default copied nothing: it only answered.
  EXPECT_EQ(Destination[0], 1);
  EXPECT_EQ(T.Boot.Reserved, nullptr);
}

TEST(ServiceStubs, OverridesGetTheCallersArgumentsAndPairs) {
  Tables T;
  Recorder R;
  R.MakeLive();
  EXPECT_EQ(T.Boot.Stall(250), EFI_SUCCESS);
  EXPECT_EQ(R.Stalled, 250u);

  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(T.Boot.InstallMultipleProtocolInterfaces(&Handle, &gGuidA, &gFirst, &gGuidB, &gSecond, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(R.InstallHandle, &Handle);
  EXPECT_TRUE(R.InstallTerminated);
  ASSERT_EQ(R.Installed.size(), 2u);
  EXPECT_EQ(R.Installed[0], std::make_pair(&gGuidA, static_cast<void *>(&gFirst)));
  EXPECT_EQ(R.Installed[1], std::make_pair(&gGuidB, static_cast<void *>(&gSecond)));
  EXPECT_TRUE(R.Calls.empty());
}

TEST(ServiceStubs, TheInstanceMadeLiveLastAnswersAndNoneLeftAnswersUnsupported) {
  Tables T;
  Recorder First;
  {
    Recorder Second;
    Second.MakeLive();
    EXPECT_EQ(T.Boot.FreePool(nullptr), Recorder::kAnswer);
    EXPECT_EQ(Second.Calls.size(), 1u);
    EXPECT_TRUE(First.Calls.empty());
    First.MakeLive();
    EXPECT_EQ(T.Boot.FreePool(nullptr), Recorder::kAnswer);
    EXPECT_EQ(First.Calls.size(), 1u);
    Second.MakeLive();
  }
  // The live one is gone: the tables still answer, as the base does.
  EXPECT_FALSE(First.IsLive());
  EXPECT_EQ(T.Boot.FreePool(nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(First.Calls.size(), 1u);
}

}  // namespace
}  // namespace orv::test
