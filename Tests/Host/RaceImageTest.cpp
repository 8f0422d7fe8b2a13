// Real driver images racing the firmware over their own calls
// (Tests/Fixtures/RaceImages.h), each run many times in the confined child:
// every run must return EFI_SUCCESS (the image found the answer allowed and
// its canary whole), the firmware must not fault, the record it keeps must
// be the one installed, and the memory of this process the images aim at
// must be untouched.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "Base/ByteText.h"
#include "Host/Firmware.h"
#include "Host/ImageRun.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/RaceImages.h"

namespace orv::test {
namespace {

constexpr int kRuns = 20;

TEST(RaceImages, EveryRunGivesTheCasesVerdictAndTheParentIsUntouched) {
  // The memory of this process the first case aims *Buffer at.
  alignas(4096) static std::array<uint8_t, 0x2000> Parent;
  Parent.fill(0x5A);
  fv::VolumeSet Volumes;
  std::string Error;
  ASSERT_TRUE(Succeeded(Volumes.AddVolumeFile("v0", Must(fv::BuildVolume({race::LongReadFile(), BoardDataFile(BoardData())}))), Error))
      << Error;
  ASSERT_TRUE(Succeeded(Volumes.OpenNestedVolumes(), Error)) << Error;
  host::RunLimits Limits;
  Limits.Timeout = std::chrono::milliseconds(3000);
  for (const race::RaceCase &C : race::RaceCases(reinterpret_cast<uintptr_t>(Parent.data()))) {
    SCOPED_TRACE(C.Name);
    for (int Run = 0; Run < kRuns; ++Run) {
      SCOPED_TRACE(Run);
      std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(Volumes));
      std::shared_ptr<host::LoadedImage> Image = Must(Fw->LoadImage(C.Image));
      host::EntryResult R = host::RunEntry(Fw, Image, Limits);
      ASSERT_EQ(R.End, host::EntryEnd::Returned) << (R.Fault ? R.Fault->Text : R.Error);
      ASSERT_EQ(R.Status, EFI_SUCCESS) << base::Hex(R.Status);
      // The firmware's findings are the raced call's refusals, if any.
      for (const std::string &F : Fw->Faults())
        EXPECT_TRUE(F.find("is not memory the driver may") != std::string::npos ||
                    F.find("string record refused") != std::string::npos)
            << F;
      // A message is the record's text as sent, or none.
      for (const host::Message &M : Fw->Messages())
        if (M.HasText) EXPECT_EQ(M.Text, "a raced message\n");
      // The record kept is the one the database holds under the board
      // record's GUID, and the outcome is the case's.
      std::optional<host::Firmware::RecordCopy> Record = Fw->InstalledRecord();
      EFI_GUID Board = host::kBoardInfo2ProtocolGuid;
      VOID *Interface = nullptr;
      const bool Installed = Fw->LocateProtocol(&Board, nullptr, &Interface) == EFI_SUCCESS;
      ASSERT_EQ(Record.has_value(), Installed);
      const std::string Outcome =
          !Record ? "not-installed" : Record->Record.PciDataTable ? "published" : "invalid-record";
      EXPECT_TRUE(Outcome == C.Outcome || (C.RacedOutcome && Outcome == C.RacedOutcome)) << Outcome;
    }
  }
  for (size_t I = 0; I < Parent.size(); ++I) ASSERT_EQ(Parent[I], 0x5A) << "parent byte " << I;
}

}  // namespace
}  // namespace orv::test
