// The command line of every subcommand: help that describes each option and
// exits 0, the version, GNU forms (--opt=value, --), and errors that name the
// option on one line with exit status 2.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "Tests/Tools/ProcessRunner.h"

namespace orv::test {
namespace {

ProcessResult Tool(const ScratchDir &Dir, std::vector<std::string> Args) {
  Args.insert(Args.begin(), kTool);
  return RunProcess(Args, Dir.Path());
}

TEST(CommandLine, HelpDescribesEveryOptionAndExitsZero) {
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Mentions;
  } Cases[] = {
      {{"help"}, {"Usage: boardinfo", "run ", "check ", "volumes ", "mkfv ", "Exit status:", "  0 ", "  1 ", "  2 ",
                  "  3 ", "  4 ", "  5 ", "  6 ", "  7 ", "invalid-record", "faulted"}},
      {{"--help"}, {"Usage: boardinfo", "Exit status:"}},
      {{"run", "--help"},
       {"Usage: boardinfo run", "--image FILE.efi", "--fv FILE", "--firmware FILE", "--preinstalled",
        "--late-listener N", "--json", "Exit status"}},
      {{"help", "run"}, {"Usage: boardinfo run", "--image FILE.efi", "--late-listener N"}},
      {{"mkfv", "--help"},
       {"Usage: boardinfo mkfv", "-o,--output OUT", "--board-data [GUID:]FILE", "--dsdt FILE", "--driver FILE.efi",
        "--file GUID:TYPE:FILE", "pad file is refused"}},
      {{"volumes", "-h"}, {"Usage: boardinfo volumes", "FILE"}},
  };
  ScratchDir Dir;
  for (const Case &C : Cases) {
    ProcessResult R = Tool(Dir, C.Args);
    SCOPED_TRACE(C.Args.back());
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    for (const std::string &M : C.Mentions) EXPECT_NE(R.Out.find(M), std::string::npos) << M << "\n" << R.Out;
  }
  // Every option listed carries a description after its name.
  ProcessResult Run = Tool(Dir, {"run", "--help"});
  for (const char *Option : {"--image FILE.efi", "--fv FILE", "--preinstalled", "--json"}) {
    size_t At = Run.Out.find(Option);
    ASSERT_NE(At, std::string::npos);
    std::string Line = Run.Out.substr(At, Run.Out.find('\n', At) - At);
    EXPECT_GT(Line.size(), std::string(Option).size() + 20) << Line;
  }
  EXPECT_EQ(Tool(Dir, {"help", "mkfv"}).Out, Tool(Dir, {"mkfv", "--help"}).Out);
}

TEST(CommandLine, VersionNamesTheToolAndTheDriver) {
  ScratchDir Dir;
  ProcessResult R = Tool(Dir, {"--version"});
  EXPECT_EQ(R.Exit, 0);
  EXPECT_EQ(R.Out.rfind("boardinfo ", 0), 0u) << R.Out;
  EXPECT_NE(R.Out.find(ORV_TOOL_MODULE_GUID), std::string::npos) << R.Out;
}

TEST(CommandLine, OptionEqualsValueAndDoubleDash) {
  ScratchDir Dir;
  ProcessResult Made = Tool(Dir, {"mkfv", "--output=" + (Dir / "-dash.fv").string()});
  ASSERT_EQ(Made.Exit, 0) << Made.Err;
  // After "--" a name that starts with a dash is a file. The folder is left
  // again before it is removed: later tests' shells need a working folder.
  const std::filesystem::path Before = std::filesystem::current_path();
  std::filesystem::current_path(Dir.Path());
  ProcessResult Listed = Tool(Dir, {"volumes", "--", "-dash.fv"});
  std::filesystem::current_path(Before);
  EXPECT_EQ(Listed.Exit, 0) << Listed.Err;
  EXPECT_NE(Listed.Out.find("volume 0: -dash.fv"), std::string::npos) << Listed.Out;
  ProcessResult Ran = Tool(Dir, {"run", "--image=" + std::string(kImage), "--fv=" + (Dir / "-dash.fv").string(),
                                 "--late-listener=0", "--json"});
  EXPECT_EQ(Ran.Exit, 1) << Ran.Err;  // an empty volume: the driver halts
  EXPECT_NE(Ran.Out.find("\"outcome\":\"halted\""), std::string::npos) << Ran.Out;
}

TEST(CommandLine, ErrorsNameTheOptionOnOneLine) {
  ScratchDir Dir;
  const std::string Out = (Dir / "out.fv").string();
  struct Case {
    std::vector<std::string> Args;
    std::string Names;
  } Cases[] = {
      {{}, "Usage: boardinfo"},
      {{"frob"}, "unknown command 'frob'"},
      {{"help", "frob"}, "no command 'frob'"},
      {{"--frob"}, "--frob"},
      {{"mkfv", "-o", Out, "-o", Out}, "--output given more than once"},
      {{"mkfv", "-o", Out, "--dsdt", "a", "--dsdt", "b"}, "--dsdt given more than once"},
      {{"mkfv", "-o", Out, "--driver", "a", "--driver=b"}, "--driver given more than once"},
      {{"mkfv"}, "-o OUT is required"},
      {{"mkfv", "-o"}, "--output needs a value"},
      {{"mkfv", "-o", Out, "extra"}, "unknown argument 'extra'"},
      {{"run", "--image", "a", "--image", "b"}, "--image given more than once"},
      {{"run", "--late-listener", "1", "--late-listener", "2"}, "--late-listener given more than once"},
      {{"run", "--late-listener=-1"}, "--late-listener needs a message count, not '-1'"},
      {{"run", "--fv"}, "--fv needs a value"},
      {{"run", "--frob"}, "unknown argument '--frob'"},
      {{"volumes"}, "FILE is required"},
      {{"volumes", "--frob", Out}, "unknown argument '--frob'"},
      {{"mkfv", "-o", ""}, "the output is named by an empty file name"},
      {{"volumes", ""}, "an input is named by an empty file name"},
      {{"run", "--max-pool=lots"}, "--max-pool needs a size in bytes"},
      {{"run", "--max-input", "99999999999999G"}, "--max-input needs a size in bytes"},
  };
  for (const Case &C : Cases) {
    ProcessResult R = Tool(Dir, C.Args);
    SCOPED_TRACE(C.Names);
    EXPECT_EQ(R.Exit, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_NE(R.Err.find(C.Names), std::string::npos) << R.Err;
    if (!C.Args.empty()) {
      EXPECT_EQ(R.Err.rfind("boardinfo: ", 0), 0u) << R.Err;
      EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Out));
}

// The README's table of exit statuses is the one `boardinfo help` prints from
// the tool's outcome table: row for row, in the same order.
TEST(CommandLine, ReadmeExitStatusTableIsTheTools) {
  ScratchDir Dir;
  ProcessResult Help = Tool(Dir, {"help"});
  std::vector<std::string> Rows;
  std::string Code;
  std::istringstream Lines(Help.Out.substr(Help.Out.find("Exit status:")));
  std::string Line;
  std::getline(Lines, Line);
  const std::regex Row("  (\\d*) +([a-z-]+): (.*)");
  std::smatch M;
  while (std::getline(Lines, Line) && std::regex_match(Line, M, Row)) {
    if (!M[1].str().empty()) Code = M[1].str();
    Rows.push_back("| " + Code + " | `" + M[2].str() + "` | " + M[3].str() + " |");
  }
  ASSERT_GE(Rows.size(), 11u) << Help.Out;

  std::vector<std::string> Readme;
  std::istringstream File(ReadText(ORV_SOURCE_DIR "/README.md"));
  bool InTable = false;
  while (std::getline(File, Line)) {
    if (Line == "| Status | Outcome | Meaning |") {
      InTable = true;
      std::getline(File, Line);  // the rule under the heading
      continue;
    }
    if (InTable && Line.rfind("| ", 0) != 0) break;
    if (InTable) Readme.push_back(Line);
  }
  EXPECT_EQ(Readme, Rows);
}

}  // namespace
}  // namespace orv::test
