// The command line of every subcommand: help that describes each option and
// exits 0, the version, GNU forms (--opt=value, --), errors that name the
// option on one line with exit status 2 (and the name meant, for a slip),
// "-" for standard input and output, and positional inputs.
#include <gtest/gtest.h>

#include <pty.h>

#include <regex>
#include <sstream>

#include "Tests/Fixtures/AcpiTable.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Tools/ProcessRunner.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {
namespace {

using fv::Bytes;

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
      // An option's error names the command it was given to.
      {{"run", "--late-listener=-1"}, "run: --late-listener needs a message count, not '-1'"},
      {{"check", "--late-listener", "x", "a.fv"}, "check: --late-listener needs a message count, not 'x'"},
      {{"check", "--timeout", "0", "a.fv"}, "check: --timeout needs seconds"},
      {{"run", "--timeout", "0"}, "run: --timeout needs seconds"},
      {{"run", "--fv"}, "--fv needs a value"},
      {{"run", "--frob"}, "unknown argument '--frob'"},
      {{"volumes"}, "FILE is required"},
      {{"volumes", "--frob", Out}, "unknown argument '--frob'"},
      {{"volumes", "--handlers", "lzma,frob", Out},
       "--handlers names 'frob', which is none of lzma, lzma-x86, tiano, brotli, crc32 (or none)"},
      {{"mkfv", "-o", ""}, "the output is named by an empty file name"},
      {{"volumes", ""}, "an input is named by an empty file name"},
      {{"run", "--max-pool=lots"}, "run: --max-pool needs a size in bytes"},
      {{"check", "--max-pool=lots", "a.fv"}, "check: --max-pool needs a size in bytes"},
      {{"run", "--max-input", "99999999999999G"}, "run: --max-input needs a size in bytes"},
      {{"volumes", "--max-input=x", Out}, "volumes: --max-input needs a size in bytes"},
      {{"mkfv", "-o", Out, "--max-input=x"}, "mkfv: --max-input needs a size in bytes"},
      {{"map", "-o", Out, "--max-decoded=x", Out}, "map: --max-decoded needs a size in bytes"},
      // A slip of the keyboard is answered with the name meant.
      {{"rn"}, "unknown command 'rn' (did you mean run?)"},
      {{"volumse", Out}, "unknown command 'volumse' (did you mean volumes?)"},
      {{"--verison"}, "unknown option '--verison' (did you mean --version?)"},
      {{"run", "--jsn"}, "run: unknown argument '--jsn' (did you mean --json?)"},
      {{"run", "--trace", "--preinstaled"}, "unknown argument '--preinstaled' (did you mean --preinstalled?)"},
      {{"run", "--max-inptu=1M"}, "unknown argument '--max-inptu=1M' (did you mean --max-input?)"},
      {{"mkfv", "-o", Out, "--dstd", "a"}, "unknown argument '--dstd' (did you mean --dsdt?)"},
      {{"volumes", "--max-decode", Out}, "unknown argument '--max-decode' (did you mean --max-decoded?)"},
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
  // Nothing near enough: no guess.
  for (std::vector<std::string> Args : {std::vector<std::string>{"run", "--frob"}, {"frob"}, {"run", "-x"}})
    EXPECT_EQ(Tool(Dir, Args).Err.find("did you mean"), std::string::npos) << Args.back();
}

// Runs the tool with its standard input and output on a pseudo-terminal, as
// a user typing at a shell has them.
ProcessResult OnTerminal(const std::vector<std::string> &Args) {
  std::vector<std::string> Argv = {kTool};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char *> Ptrs;
  for (std::string &A : Argv) Ptrs.push_back(A.data());
  Ptrs.push_back(nullptr);
  int Master = -1;
  pid_t Pid = forkpty(&Master, nullptr, nullptr, nullptr);
  if (Pid == 0) {
    execv(Ptrs[0], Ptrs.data());
    _exit(127);
  }
  ProcessResult R;
  char Buffer[4096];
  for (ssize_t N; (N = read(Master, Buffer, sizeof Buffer)) > 0;) R.Err.append(Buffer, static_cast<size_t>(N));
  close(Master);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  return R;  // the terminal carries standard output and error alike
}

TEST(CommandLine, DashIsStandardInputOrOutputAndAPositionalInputIsToldApartByItsContents) {
  ScratchDir Dir;
  const Bytes Volume = Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(AcpiTable(
                                                    {"DSDT", 2, "TESTOE", "TESTTABL", 1, "TEST", 1}, {0x10}))}));
  const std::string Fv = (Dir / "board.fv").string(), Flash = (Dir / "board.rom").string();
  WriteBytes(Fv, Volume);
  // A flash image: the volume after a region of erased flash.
  Bytes Rom = Volume;
  Rom.insert(Rom.begin(), 0x2000, 0xFF);
  WriteBytes(Flash, Rom);
  // A volume at offset 0 that does not span the file.
  const std::string Trailing = (Dir / "trailing.rom").string();
  Bytes Padded = Volume;
  Padded.resize(Volume.size() + 0x1000, 0xFF);
  WriteBytes(Trailing, Padded);
  const std::string Image = "--image=" + std::string(kImage);

  struct Case {
    std::vector<std::string> Args;
    std::string Stdin;
    int Exit;
    std::string Says;  // in standard output for exit 0, else in the error line
  } Cases[] = {
      {{"run", Image, "-"}, Fv, 0, "volume 0: standard input (4096 bytes, 2 file(s))"},
      {{"run", Image, "--fv", "-"}, Fv, 0, "volume 0: standard input (4096"},
      {{"run", Image, "--firmware=-"}, Flash, 0, "volume 0: standard input at 0x2000 (4096"},
      {{"run", Image, Fv}, "/dev/null", 0, "volume 0: " + Fv + " (4096"},
      {{"run", Image, Flash}, "/dev/null", 0, "volume 0: " + Flash + " at 0x2000 (4096"},
      // Positional inputs and options, in the order given.
      {{"run", Image, Flash, "--fv", "-"}, Fv, 0, "volume 1: standard input (4096"},
      {{"volumes", "-"}, Fv, 0, "volume 0: standard input, flash 0x0, 0x1000 bytes"},
      {{"volumes", Flash}, "/dev/null", 0, "volume 0: " + Flash + " at 0x2000, flash 0x2000, 0x1000 bytes"},
      // Standard input within the limit, like a file; read once.
      {{"volumes", "--max-input=4K", "-"}, Fv, 0, "volume 0: standard input"},
      {{"volumes", "--max-input=4095", "-"}, Fv, 2,
       "boardinfo: standard input: more than the input limit of 4095 bytes (raise it with --max-input)"},
      {{"run", Image, "--max-input", "6K", "-"}, Flash, 2, "standard input: more than the input limit of 6144 bytes"},
      {{"run", Image, "-", "--fv", "-"}, Fv, 2, "standard input (-) is named twice"},
      {{"volumes", "-"}, "/dev/null", 2, "standard input: no firmware volume found"},
      // A volume at 0 followed by more bytes is no volume file: scanned
      // when given as an input, refused by --fv.
      {{"run", Image, Trailing}, "/dev/null", 0, "volume 0: " + Trailing + " at 0x0 (4096"},
      {{"run", Image, "--fv", Trailing}, "/dev/null", 2,
       Trailing + ": 4096 bytes after the volume's end (a flash image? use --firmware)"},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Argv = {kTool};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    ProcessResult R = RunProcess(Argv, Dir.Path(), C.Stdin);
    SCOPED_TRACE(C.Says);
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    EXPECT_NE((C.Exit == 0 ? R.Out : R.Err).find(C.Says), std::string::npos) << R.Out << R.Err;
    if (C.Exit != 0) EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  }

  // mkfv -o - writes the same bytes to standard output as to a file.
  const std::string Board = (Dir / "board.bin").string();
  WriteBytes(Board, BoardData());
  ProcessResult ToFile = Tool(Dir, {"mkfv", "-o", (Dir / "out.fv").string(), "--board-data", Board});
  ASSERT_EQ(ToFile.Exit, 0) << ToFile.Err;
  ProcessResult ToStdout = Tool(Dir, {"mkfv", "-o", "-", "--board-data", Board});
  EXPECT_EQ(ToStdout.Exit, 0) << ToStdout.Err;
  EXPECT_EQ(ToStdout.Err, "");
  EXPECT_EQ(Bytes(ToStdout.Out.begin(), ToStdout.Out.end()), ReadBytes(Dir / "out.fv"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "-"));

  // Binary is not written to a terminal, and a terminal is not read as input.
  ProcessResult Terminal = OnTerminal({"mkfv", "-o", "-", "--board-data", Board});
  EXPECT_EQ(Terminal.Exit, 2);
  EXPECT_NE(Terminal.Err.find("boardinfo: mkfv -o -: standard output is a terminal"), std::string::npos)
      << Terminal.Err;
  Terminal = OnTerminal({"volumes", "-"});
  EXPECT_EQ(Terminal.Exit, 2);
  EXPECT_NE(Terminal.Err.find("boardinfo: standard input: is a terminal"), std::string::npos) << Terminal.Err;
}

// Help wraps: to 80 columns into a pipe, to COLUMNS when set; a wrapped
// line never starts with an option's dash, so it cannot read as an option.
TEST(CommandLine, HelpWrapsToTheWidthGiven) {
  ScratchDir Dir;
  for (const auto &[Columns, Width] : {std::pair<const char *, size_t>{nullptr, 80}, {"120", 120}, {"60", 60}}) {
    SCOPED_TRACE(Width);
    for (const char *Command : {"run", "check", "volumes", "mkfv", "map"}) {
      std::vector<std::string> Args = {"env", "-u", "COLUMNS"};
      if (Columns) Args = {"env", std::string("COLUMNS=") + Columns};
      Args.insert(Args.end(), {kTool, Command, "--help"});
      ProcessResult Help = RunProcess(Args, Dir.Path());
      ASSERT_EQ(Help.Exit, 0);
      std::istringstream Lines(Help.Out);
      std::string Line;
      size_t Longest = 0;
      while (std::getline(Lines, Line)) {
        // A single word longer than the width (a GUID list, say) stands alone.
        if (Line.find(' ', Line.find_first_not_of(' ')) != std::string::npos) Longest = std::max(Longest, Line.size());
        const size_t Text = Line.find_first_not_of(' ');
        if (Text != std::string::npos && Text > 2 && Line[Text] == '-') ADD_FAILURE() << "a line reads as an option: " << Line;
      }
      EXPECT_LE(Longest, Width) << Help.Out;
      EXPECT_GT(Longest, Width - 20) << Help.Out;  // wrapped to the width, not far inside it
    }
  }
}

// The user guide's tables (docs/boardinfo.md) are the ones the help prints
// from the tool's own tables, row for row, in order: the exit statuses
// (`boardinfo help`) and the finding kinds (`boardinfo check --help`).
TEST(CommandLine, GuideTablesAreTheTools) {
  ScratchDir Dir;
  struct Case {
    std::vector<std::string> Help;
    std::string Heading, GuideHeading;
    size_t AtLeast;
    bool Code;  // rows carry an exit status
  } Cases[] = {
      {{"help"}, "Exit status:", "| Status | Outcome | Meaning |", 12, true},
      {{"check", "--help"}, "Finding kinds", "| Kind | Meaning |", 20, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Heading);
    // Wide enough that no row wraps.
    std::vector<std::string> Args = {"env", "COLUMNS=1000", kTool};
    Args.insert(Args.end(), C.Help.begin(), C.Help.end());
    ProcessResult Help = RunProcess(Args, Dir.Path());
    ASSERT_NE(Help.Out.find(C.Heading), std::string::npos) << Help.Out;
    std::vector<std::string> Rows;
    std::string Code, Line;
    std::istringstream Lines(Help.Out.substr(Help.Out.find(C.Heading)));
    std::getline(Lines, Line);
    const std::regex Row("  (\\d*) *([a-z-]+): (.*)");
    std::smatch M;
    while (std::getline(Lines, Line) && std::regex_match(Line, M, Row)) {
      if (!M[1].str().empty()) Code = M[1].str();
      Rows.push_back("| " + (C.Code ? Code : std::string()) + (C.Code ? " | `" : "`") + M[2].str() + "` | " +
                     M[3].str() + " |");
    }
    ASSERT_GE(Rows.size(), C.AtLeast) << Help.Out;

    std::vector<std::string> Guide;
    std::istringstream File(ReadText(ORV_SOURCE_DIR "/docs/boardinfo.md"));
    bool InTable = false;
    while (std::getline(File, Line)) {
      if (Line == C.GuideHeading) {
        InTable = true;
        std::getline(File, Line);  // the rule under the heading
        continue;
      }
      if (InTable && Line.rfind("| ", 0) != 0) break;
      if (InTable) Guide.push_back(Line);
    }
    EXPECT_EQ(Guide, Rows);
  }
}

}  // namespace
}  // namespace orv::test
