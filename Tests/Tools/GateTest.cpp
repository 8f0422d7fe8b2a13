// `boardinfo check` as a gate a CI job trusts: no default board, one verdict
// per board and the worst status, a board's declared shape, output that
// fails loudly, the verdict first, JSON that repeats byte for byte; and the
// tool's board tables held to what the driver does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "Tests/Fixtures/AcpiTable.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Tools/JsonOutput.h"
#include "Tests/Tools/ProcessRunner.h"
#include "Tools/Analysis/RunReport.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {
namespace {

using fv::Bytes;

const char *const kOvmfCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
const char *const kOvmfCodeOld = "/usr/share/OVMF/OVMF_CODE.fd";

Bytes Dsdt() { return AcpiTable({"DSDT", 2, "ORVOEM", "TABLEID1", 1, "TEST", 1}, {}); }

// Board data holding the tables of the tool's table that Keep allows, each
// its signature and 8 bytes; the DSDT as the ACPI file when kept.
std::vector<fv::File> Board(const std::function<bool(const tools::BoardTable &)> &Keep) {
  std::string Data = "HDR-0001";
  bool WithDsdt = false;
  for (const tools::BoardTable &T : tools::kBoardTables) {
    if (!Keep(T)) continue;
    if (T.InBoardData)
      Data += std::string(T.Signature) + "tbl-body";
    else
      WithDsdt = true;
  }
  std::vector<fv::File> Files = {BoardDataFile(Bytes(Data.begin(), Data.end()))};
  if (WithDsdt) Files.push_back(AcpiTableFile(Dsdt()));
  return Files;
}

std::string WriteBoard(const ScratchDir &Dir, const std::string &Name, const std::vector<fv::File> &Files) {
  const std::string Path = (Dir / Name).string();
  WriteBytes(Path, Must(fv::BuildVolume(Files)));
  return Path;
}

// Each table of the tool's list is where the driver puts it: the record
// field named for it points at its signature in the volume, and a board
// without it halts (required) or publishes with that field null.
TEST(Gate, TheToolsBoardTablesAreTheDriversTables) {
  ScratchDir Dir;
  const std::string Full = WriteBoard(Dir, "full.fv", Board([](const tools::BoardTable &) { return true; }));
  const Bytes Volume = ReadBytes(Full);
  ProcessResult R = RunProcess({kTool, "run", "--image", kImage, "--json", Full}, Dir.Path());
  const Json Out = ParseJsonOutput(R.Out);
  ASSERT_EQ(Out.value("outcome", ""), "published") << R.Out;
  for (const tools::BoardTable &T : tools::kBoardTables) {
    SCOPED_TRACE(T.Name);
    const Json &Field = Out.at("record").at(T.JsonKey);
    ASSERT_TRUE(Field.is_object());
    const size_t At = Field.at("offset").get<size_t>();
    ASSERT_LE(At + std::strlen(T.Signature), Volume.size());
    EXPECT_EQ(std::string(Volume.begin() + At, Volume.begin() + At + std::strlen(T.Signature)), T.Signature);
    EXPECT_EQ(Field.at("flash"), At);  // a volume file: flash offset and volume offset agree

    const std::string Without =
        WriteBoard(Dir, std::string(T.Name) + ".fv", Board([&](const tools::BoardTable &O) { return &O != &T; }));
    ProcessResult Less = RunProcess({kTool, "run", "--image", kImage, "--json", Without}, Dir.Path());
    const Json Lacking = ParseJsonOutput(Less.Out);
    EXPECT_EQ(Lacking.value("outcome", ""), T.Required ? "halted" : "published");
    if (!T.Required) EXPECT_TRUE(Lacking.at("record").at(T.JsonKey).is_null());
  }
}

// The rows of the gate: each the verdict and status a CI job must get.
TEST(Gate, EachBoardGetsItsOwnVerdictAndTheWorstStatusWins) {
  ScratchDir Dir;
  const std::string Good = WriteBoard(Dir, "good.fv", Board([](const tools::BoardTable &) { return true; }));
  const std::string Bare = WriteBoard(Dir, "bare.fv", Board([](const tools::BoardTable &T) { return T.Required; }));
  const std::string Shape = (Dir / "board.shape").string();
  std::ofstream(Shape) << "# this board has no Super I/O and no ACPI tables of its own\nabsent SIO DSDT\nabsent IOAPIC\n";
  struct Case {
    const char *Name;
    std::vector<std::string> Args;
    int Exit;
    std::string Outcome;
    size_t Boards, Passed;
  } Cases[] = {
      {"no input at all", {}, 2, "refused", 0, 0},
      {"one sound board", {Good}, 0, "published", 1, 1},
      {"three images, two without board data", {kOvmfCode, Good, kOvmfCodeOld}, 1, "halted", 3, 1},
      {"the same, as one split flash", {"--one-boot", kOvmfCode, Good, kOvmfCodeOld}, 0, "published", 1, 1},
      {"a board lacking optional tables", {Bare}, 7, "board-faults", 1, 0},
      {"... declared absent on the command line", {"--absent", "SIO,IOAPIC", "--absent=DSDT", Bare}, 0, "published", 1,
       1},
      {"... declared absent in a shape file", {"--shape", Shape, Bare}, 0, "published", 1, 1},
      {"... the file overridden: DSDT declared present", {"--shape", Shape, "--present", "DSDT", Bare}, 7,
       "board-faults", 1, 0},
      {"a sound board and a bare one", {Good, Bare}, 7, "board-faults", 2, 1},
      {"a missing input among boards", {Good, (Dir / "missing.fv").string()}, 2, "refused", 2, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Argv = {kTool, "check", "--image", kImage, "--json"};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    ProcessResult R = RunProcess(Argv, Dir.Path());
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    const Json Out = ParseJsonOutput(R.Out);
    EXPECT_EQ(Out.value("outcome", ""), C.Outcome);
    if (C.Boards == 0) {
      EXPECT_NE(R.Err.find("check: no input"), std::string::npos) << R.Err;
      continue;
    }
    EXPECT_EQ(Out.at("exit_status"), C.Exit);
    ASSERT_EQ(Out.at("boards").size(), C.Boards);
    EXPECT_EQ(Out.at("summary").at("passed"), C.Passed);
    // Text says the same verdict per board and ends in the summary.
    Argv.erase(Argv.begin() + 4);
    ProcessResult Text = RunProcess(Argv, Dir.Path());
    EXPECT_EQ(Text.Exit, C.Exit);
    if (C.Boards > 1)
      EXPECT_NE(Text.Out.find("check: " + std::to_string(C.Boards) + " boards, " + std::to_string(C.Passed) + " passed"),
                std::string::npos)
          << Text.Out;
    else
      EXPECT_EQ(Text.Out.rfind("outcome: " + C.Outcome, 0), 0u) << Text.Out;
  }
}

TEST(Gate, ABadShapeIsRefusedNamingWhatIsWrong) {
  ScratchDir Dir;
  const std::string Good = WriteBoard(Dir, "good.fv", Board([](const tools::BoardTable &) { return true; }));
  const std::string Shape = (Dir / "bad.shape").string();
  std::ofstream(Shape) << "absent SIO\nmissing DSDT\n";
  struct Case {
    std::vector<std::string> Args;
    std::string Says;
  } Cases[] = {
      {{"--absent", "PCI"}, "check: --absent: the PCI table is required; a board cannot lack it"},
      {{"--absent", "SUPERIO"}, "check: --absent: no table 'SUPERIO'; a board may lack SIO, IOAPIC, DSDT"},
      {{"--absent", "SIO,"}, "check: --absent: a table name is missing in 'SIO,'"},
      {{"--shape", Shape}, "bad.shape:2: a line is 'absent TABLE...' or 'present TABLE...', not 'missing'"},
      {{"--shape", (Dir / "none.shape").string()}, "none.shape: cannot read the board-shape file"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Says);
    std::vector<std::string> Argv = {kTool, "check", "--image", kImage, Good};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    ProcessResult R = RunProcess(Argv, Dir.Path());
    EXPECT_EQ(R.Exit, 2);
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
}

// Standard output on a full device: every command says so on standard error
// and ends in output-failed, never in success.
TEST(Gate, AWriteErrorOnStandardOutputIsReportedByEveryCommand) {
  ScratchDir Dir;
  const std::string Good = WriteBoard(Dir, "good.fv", Board([](const tools::BoardTable &) { return true; }));
  const std::vector<std::vector<std::string>> Commands = {
      {"run", "--image", kImage, Good},
      {"run", "--image", kImage, "--json", Good},
      {"check", "--image", kImage, Good},
      {"check", "--image", kImage, "--json", Good},
      {"check", "--image", kImage, "--junit", "-", Good},
      {"volumes", kOvmfCode},
      {"volumes", "--json", kOvmfCode},
      {"mkfv", "-o", "-", "--board-data", Good},
      {"map", "-o", "-", Good},
      {"help"},
      {"run", "--help"},
  };
  for (const std::vector<std::string> &Args : Commands) {
    std::string Line = Quote(kTool);
    for (const std::string &A : Args) Line += " " + Quote(A);
    SCOPED_TRACE(Line);
    const std::string Err = (Dir / "err.txt").string();
    const int Status = std::system((Line + " >/dev/full 2>" + Quote(Err)).c_str());
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 74);
    EXPECT_NE(ReadText(Err).find("standard output: write failed"), std::string::npos) << ReadText(Err);
  }
}

// The verdict leads: --quiet prints it alone, the default puts it first with
// the cause of a halt before the assertion, --verbose adds the image mapping.
TEST(Gate, TheVerdictComesFirst) {
  ScratchDir Dir;
  ProcessResult Quiet = RunProcess({kTool, "check", "--image", kImage, "--quiet", kOvmfCode}, Dir.Path());
  EXPECT_EQ(Quiet.Exit, 1);
  EXPECT_EQ(std::count(Quiet.Out.begin(), Quiet.Out.end(), '\n'), 1) << Quiet.Out;
  EXPECT_EQ(Quiet.Out.rfind("outcome: halted: no volume holds the board-data file", 0), 0u) << Quiet.Out;
  ProcessResult Plain = RunProcess({kTool, "run", "--image", kImage, kOvmfCode}, Dir.Path());
  EXPECT_EQ(Plain.Out.rfind("outcome: halted: ", 0), 0u) << Plain.Out;
  EXPECT_EQ(Plain.Out.find("mapped at"), std::string::npos) << Plain.Out;
  EXPECT_NE(Plain.Out.find("\n  no-board-file: "), std::string::npos) << Plain.Out;
  ProcessResult Verbose = RunProcess({kTool, "run", "--image", kImage, "--verbose", kOvmfCode}, Dir.Path());
  EXPECT_EQ(Verbose.Out.rfind("image: the image --image names, ", 0), 0u) << Verbose.Out;
  EXPECT_NE(Verbose.Out.find("read+execute"), std::string::npos) << Verbose.Out;
}

// One input gives the same JSON bytes run after run; host addresses only
// when asked for.
TEST(Gate, JsonRepeatsByteForByte) {
  ScratchDir Dir;
  const std::string Good = WriteBoard(Dir, "good.fv", Board([](const tools::BoardTable &) { return true; }));
  for (const std::vector<std::string> &Args :
       {std::vector<std::string>{"run", "--json", Good}, {"check", "--json", Good, kOvmfCode}, {"volumes", "--json", kOvmfCode}}) {
    std::vector<std::string> Argv = {kTool};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    if (Args[0] != "volumes") Argv.insert(Argv.begin() + 2, {"--image", kImage});
    const ProcessResult First = RunProcess(Argv, Dir.Path()), Second = RunProcess(Argv, Dir.Path());
    SCOPED_TRACE(Args[0]);
    EXPECT_EQ(ParseJsonOutput(First.Out).value("schema_version", 0), 1);
    EXPECT_EQ(First.Out, Second.Out);
  }
  ProcessResult WithAddresses = RunProcess({kTool, "run", "--image", kImage, "--json", "--addresses", Good}, Dir.Path());
  EXPECT_TRUE(ParseJsonOutput(WithAddresses.Out).at("record").at("pci").at("address").is_number());
}

// What the tool sees in the two files the driver reads is data too: a file
// present twice, a section that cannot be read, each with its place.
TEST(Gate, FactsAboutTheDriversFilesAreFindingsWithTheirPlace) {
  ScratchDir Dir;
  const Bytes Full = Bytes{'H', 'D', 'R', '-', '0', '0', '0', '1', '$', 'P', 'C', 'I', 'D', 'A', 'T', 'A',
                           'p', 'c', 'i', '-', 'b', 'o', 'd', 'y'};
  struct Case {
    const char *Name;
    std::vector<fv::File> Files;
    std::string Kind, Found;
  } Cases[] = {
      {"two board-data files", {BoardDataFile(Full), AcpiTableFile(Dsdt()), BoardDataFile(Full)}, "duplicate-file", ""},
      {"a board-data section that fails to decode",
       {BoardDataFile({hostile::UndecodableCompressionSection(), fv::FreeformSection(host::kBoardDataSectionGuid, Full)}),
        AcpiTableFile(Dsdt())},
       "section-unreadable", "EFI_INVALID_PARAMETER"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = WriteBoard(Dir, "v.fv", C.Files);
    ProcessResult R = RunProcess({kTool, "run", "--image", kImage, "--json", Path}, Dir.Path());
    const Json Out = ParseJsonOutput(R.Out);
    const std::vector<Json> Found = FindingsOf(Out, "volumes");
    auto It = std::find_if(Found.begin(), Found.end(), [&](const Json &F) { return F.at("kind") == C.Kind; });
    ASSERT_NE(It, Found.end()) << Out.at("findings");
    EXPECT_EQ(It->at("volume"), 0);
    EXPECT_TRUE(It->at("offset").is_number() && It->at("flash").is_number()) << *It;
    if (!C.Found.empty()) EXPECT_EQ(It->at("found"), C.Found);
  }
}

// The hints a failed board gets are findings a CI job reads, beside the
// sentences.
TEST(Gate, TheHintsAreFindingsToo) {
  ScratchDir Dir;
  const std::string Pci = "HDR-0001$PCIDATApci-body";
  const Bytes Full(Pci.begin(), Pci.end());
  const EFI_GUID kTypo = {0x7B9A0A12, 0x42F8, 0x4D4C, {0x82, 0xB6, 0x32, 0xF0, 0xCA, 0x19, 0x53, 0xF5}};
  struct Case {
    const char *Name;
    std::vector<fv::File> Files;
    std::string Kind, Found;
  } Cases[] = {
      {"a one-digit typo in the board-data file's name",
       {{kTypo, EFI_FV_FILETYPE_FREEFORM, {fv::FreeformSection(host::kBoardDataSectionGuid, Full)}, {}}},
       "misnamed-file", "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F5 in volume 0, which holds $PCIDATA"},
      {"the board data packed as the ACPI file", {AcpiTableFile(Full)}, "board-data-in-acpi-file", ""},
      {"a board-data file of type RAW", {{host::kBoardDataFileGuid, EFI_FV_FILETYPE_RAW, {}, Full}}, "raw-board-file",
       "RAW"},
      {"the board data and the DSDT swapped", {BoardDataFile(Dsdt()), AcpiTableFile(Full)}, "swapped-files", ""},
      {"an SSDT before the DSDT",
       {BoardDataFile(Full),
        {host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM,
         {fv::RawSection(AcpiTable({"SSDT", 2, "ORVOEM", "TABLEID2", 1, "TEST", 1}, {})), fv::RawSection(Dsdt())},
         {}}},
       "dsdt-not-first", "raw section 1"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = WriteBoard(Dir, "v.fv", C.Files);
    ProcessResult R = RunProcess({kTool, "check", "--image", kImage, "--json", Path}, Dir.Path());
    EXPECT_NE(R.Exit, 0);
    const Json Board = ParseJsonOutput(R.Out).at("boards").at(0);
    const Json &Findings = Board.at("findings");
    auto It = std::find_if(Findings.begin(), Findings.end(), [&](const Json &F) { return F.at("kind") == C.Kind; });
    ASSERT_NE(It, Findings.end()) << Findings;
    EXPECT_EQ(It->at("group"), "volumes");
    if (!C.Found.empty()) EXPECT_EQ(It->at("found"), C.Found);
  }
}

// A refusal is one object under --json for every command that has it.
TEST(Gate, ARefusalIsOneJsonObjectForEveryCommand) {
  ScratchDir Dir;
  const std::string Missing = (Dir / "missing.fd").string();
  for (const char *Command : {"run", "check", "volumes"}) {
    SCOPED_TRACE(Command);
    ProcessResult R = RunProcess({kTool, Command, "--json", Missing}, Dir.Path());
    EXPECT_EQ(R.Exit, 2);
    const Json Out = ParseJsonOutput(R.Out);
    EXPECT_EQ(Out.value("command", ""), Command);
    EXPECT_EQ(Out.value("outcome", ""), "refused");
    EXPECT_EQ("boardinfo: " + Out.value("error", "") + "\n", R.Err);
  }
}

}  // namespace
}  // namespace orv::test
