// The race images of Tests/Fixtures/RaceImages.h run as a user runs them,
// by `boardinfo run` and `boardinfo check`, in text and in JSON: every run
// of a case ends in the case's outcome and its exit status, and the tool
// never faults (a tool that followed a raced pointer would die of SIGSEGV
// or end in internal-error).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/RaceImages.h"
#include "Tests/Tools/JsonOutput.h"
#include "Tests/Tools/ProcessRunner.h"
#include "Tools/Outcome.h"

namespace orv::test {
namespace {

constexpr int kRunsPerForm = 2;

int ExitOf(const std::string &Outcome) {
  for (const tools::OutcomeRow &R : tools::kOutcomes)
    if (Outcome == R.Name) return R.Exit;
  return -1;
}

TEST(RaceCommands, EveryRunEndsInTheCasesOutcome) {
  ScratchDir Dir;
  const std::string Volume = (Dir / "race.fv").string();
  WriteBytes(Volume, Must(fv::BuildVolume({race::LongReadFile(), BoardDataFile(BoardData())})));
  // An address the tool's process is unlikely to have anything at; the
  // driver's process has nothing there.
  for (const race::RaceCase &C : race::RaceCases(0x00007F0000000000ull)) {
    SCOPED_TRACE(C.Name);
    const std::string Image = (Dir / "race.efi").string();
    WriteBytes(Image, C.Image);
    const std::vector<std::vector<std::string>> Forms = {
        {kTool, "run", "--image", Image, "--fv", Volume, "--json"},
        {kTool, "check", "--image", Image, Volume, "--json"},
        {kTool, "run", "--image", Image, "--fv", Volume},
        {kTool, "check", "--image", Image, Volume},
    };
    for (int Run = 0; Run < kRunsPerForm; ++Run)
      for (const std::vector<std::string> &Argv : Forms) {
        SCOPED_TRACE(Argv[1] + (Argv.back() == "--json" ? " --json" : ""));
        std::string Outcome = Argv[1] == "check" && C.CheckOutcome ? C.CheckOutcome : C.Outcome;
        ProcessResult R = RunProcess(Argv, Dir.Path());
        if (C.RacedOutcome && R.Exit == ExitOf(C.RacedOutcome)) Outcome = C.RacedOutcome;
        ASSERT_EQ(R.Exit, ExitOf(Outcome)) << R.Err << R.Out;
        if (Argv.back() == "--json") {
          Json Out = ParseJsonOutput(R.Out);
          ASSERT_TRUE(Out.is_object()) << R.Out;
          EXPECT_EQ(Out.value("outcome", ""), Outcome);
          // A record is reported exactly when the trace shows an install
          // under the board record's GUID.
          const Json &Run = Argv[1] == "check" ? Out.at("boards").at(0) : Out;
          bool UnderBoardGuid = false;
          for (const Json &Call : Run.at("trace"))
            if (Call.value("status", "") == "EFI_SUCCESS" && Call.contains("installed"))
              for (const Json &G : Call.at("installed")) UnderBoardGuid |= G.at("name") == "board-information protocol";
          EXPECT_EQ(UnderBoardGuid, Outcome != "not-installed") << Run.at("trace");
        } else {
          EXPECT_EQ(R.Out.rfind("outcome: " + Outcome, 0), 0u) << R.Out;
        }
      }
  }
}

}  // namespace
}  // namespace orv::test
