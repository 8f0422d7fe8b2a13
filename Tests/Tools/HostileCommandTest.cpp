// The hostile inputs of untrusted images, run as a user runs them: each
// command ends in one clear line naming the fault and a non-zero status, or
// in a correct run, each under a data-size limit (setrlimit RLIMIT_DATA, set
// by the shell): past it the command would fail with an out-of-memory message
// instead of the result expected.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "Host/Firmware.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/DriversProcess.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Tools/JsonOutput.h"
#include "Tests/Tools/ProcessRunner.h"

namespace orv::test {
namespace {

using fv::Bytes;

constexpr size_t kMiB = 1u << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryLimited = false;  // the sanitizer's shadow would not fit any useful limit
#else
constexpr bool kMemoryLimited = true;
#endif

// mov rbx, [rdx + 0x60]; AllocatePool(EfiBootServicesData, 1 MiB, &local)
// until it fails; return its status.
Bytes AllocateForever() {
  return {0x53, 0x56, 0x48, 0x83, 0xEC, 0x38, 0x48, 0x8B, 0x5A, 0x60, 0xB9, 0x04, 0x00, 0x00,
          0x00, 0xBA, 0x00, 0x00, 0x10, 0x00, 0x4C, 0x8D, 0x44, 0x24, 0x30, 0xFF, 0x53, 0x40,
          0x48, 0x85, 0xC0, 0x74, 0xE9, 0x48, 0x83, 0xC4, 0x38, 0x5E, 0x5B, 0xC3};
}

TEST(HostileCommands, EachEndsInAClearMessageOrACorrectRunWithinBoundedMemory) {
  ScratchDir Dir;
  auto Write = [&](const std::string &Name, const Bytes &B) {
    WriteBytes(Dir / Name, B);
    return (Dir / Name).string();
  };
  const std::string Bomb = Write("bomb.fv", hostile::LzmaBomb(16 * kMiB, 7));
  const std::string Chain = Write("chain.fv", hostile::NestedChain(8 * kMiB, 7));
  const std::string Liar = Write("liar.fv", hostile::LzmaLiar(511ull << 20));
  const std::string Zeros = Write("zeros.rom", Bytes(64 * kMiB, 0));
  const std::string Signatures = Write("fvh.rom", hostile::RepeatedSignature(64 * kMiB));
  const std::string Sparse = (Dir / "sparse.rom").string();
  ASSERT_EQ(truncate(Write("sparse.rom", {}).c_str(), 3ll << 30), 0);
  ASSERT_EQ(mkfifo((Dir / "fifo.fv").c_str(), 0600), 0);
  PeBuilder Allocates;
  Allocates.Code = AllocateForever();
  const std::string Allocator = Write("allocates.efi", Allocates.Build());
  const std::string Leaker = Write("leaks.efi", hostile::ImageWith(hostile::AllocateManyCode(650000, 0)));

  struct Case {
    const char *Name;
    std::vector<std::string> Args;
    int Exit;
    std::vector<std::string> Says;  // in standard error for status 2, else in standard output
    long DataLimitMiB;
  } Cases[] = {
      // Past the budget a section cannot be read; the run goes on without it.
      {"LZMA bomb under a small budget",
       {"run", "--image", kImage, "--max-decoded", "8M", "--fv", Bomb},
       1,
       {"cannot be read: LZMA stream declares", "raise it with --max-decoded",
        "the board data may be inside the GUID-defined section at 0x"},
       64},
      {"LZMA bomb within the default budget: views, decoded once",
       {"run", "--image", kImage, "--fv", Bomb},
       1,
       {"volume 7: ", "no volume holds file 7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4 (board-data file); searched volumes 0-7"},
       200},
      {"uncompressed chain of nested volumes", {"volumes", Chain}, 0, {"volume 6: volume 5 file"}, 120},
      {"LZMA header declaring 511 MiB", {"volumes", Liar}, 0,
       {"cannot be read: LZMA stream declares 535822336 bytes", "--max-decoded"}, 64},
      {"/dev/zero as a flash image", {"run", "--image", kImage, "--firmware", "/dev/zero"}, 2,
       {"/dev/zero: a character device"}, 64},
      {"a FIFO as a volume file", {"volumes", (Dir / "fifo.fv").string()}, 2, {"fifo.fv: a FIFO"}, 64},
      {"a 3 GiB sparse file", {"volumes", Sparse}, 2,
       {"sparse.rom: 3221225472 bytes, more than the input limit of 256 MiB (raise it with --max-input)"}, 64},
      {"64 MiB of zeros, exactly the input limit given",
       {"volumes", "--max-input", "64M", Zeros}, 2, {"zeros.rom: no firmware volume found"}, 120},
      {"64 MiB of repeated _FVH", {"volumes", Signatures}, 2,
       {"fvh.rom: no firmware volume found", "signature(s) refused"}, 150},
      {"an image allocating pool forever", {"run", "--image", Allocator, "--max-pool", "16M"}, 1,
       {"outcome: failed, status EFI_OUT_OF_RESOURCES",
        "the pool limit of 16 MiB was reached: 1 allocation(s) answered EFI_OUT_OF_RESOURCES (raise it with "
        "--max-pool)",
        "1 allocation(s) refused past it"},
       64},
      // Each leak is a fault: listed up to the bound, the rest counted; the
      // pool's bookkeeping stays within what the blocks are charged.
      {"an image leaking 650,000 zero-byte blocks", {"run", "--image", Leaker}, 6,
       {"pool: 650000 block(s), 0 bytes still allocated; 166400000 bytes charged",
        "649000 more block(s) not listed: past the first 1000", "649000 more fault(s) not kept: past the first 1000"},
       160},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Argv = C.Args;
    Argv.insert(Argv.begin(), kTool);
    if (kMemoryLimited)
      Argv.insert(Argv.begin(), {"sh", "-c", "ulimit -d " + std::to_string(C.DataLimitMiB * 1024) + " && exec \"$@\"", "sh"});
    ProcessResult R = RunProcess(Argv, Dir.Path());
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    const std::string &Said = C.Exit == 2 ? R.Err : R.Out;
    for (const std::string &S : C.Says) EXPECT_NE(Said.find(S), std::string::npos) << S << "\n" << Said;
    if (C.Exit == 2) EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
    EXPECT_EQ(R.Err.find("internal error"), std::string::npos) << R.Err;
  }
}

// Images that fault on purpose: each run ends in the driver's fault, reported
// with the image offset of the instruction, the report printed in full, and
// the exit status "the driver faulted". A system call is stopped, not run.
TEST(HostileCommands, ImagesThatFaultOrMakeSystemCallsAreReportedNotRun) {
  struct Case {
    const char *Name;
    Bytes Code;
    std::string Signal;
    uint64_t ImageOffset;
    int SystemCall;  // -1: none
  } Cases[] = {
      {"breakpoint", {0xCC}, "SIGTRAP", 0x1000, -1},
      {"illegal instruction", {0x0F, 0x0B}, "SIGILL", 0x1000, -1},
      {"division by zero", {0x31, 0xC9, 0xF7, 0xF1}, "SIGFPE", 0x1002, -1},
      {"stack overflow", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, "SIGSEGV", 0x1000, -1},  // call itself
      // mov rax, [rsp]; mov byte [rax], 0: a write over the code that called
      // it, wherever this run mapped that code.
      {"write over the caller", {0x48, 0x8B, 0x04, 0x24, 0xC6, 0x00, 0x00}, "SIGSEGV", 0x1004, -1},
      {"exit(0)", {0xB8, 0x3C, 0, 0, 0, 0x31, 0xFF, 0x0F, 0x05}, "SIGSYS", 0x1007, 60},
      {"kill(0, 0)", {0xB8, 0x3E, 0, 0, 0, 0x31, 0xFF, 0x31, 0xF6, 0x0F, 0x05}, "SIGSYS", 0x1009, 62},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    PeBuilder B;
    B.Code = C.Code;
    WriteBytes(Dir / "hostile.efi", B.Build());
    ProcessResult R = RunProcess({kTool, "run", "--image", (Dir / "hostile.efi").string(), "--json"}, Dir.Path());
    EXPECT_EQ(R.Exit, 4) << R.Err;
    Json Out = ParseJsonOutput(R.Out);
    if (!Out.is_object()) continue;
    EXPECT_EQ(Out.at("outcome"), "faulted");
    EXPECT_TRUE(Out.at("confined").get<bool>());
    const Json &F = Out.at("fault");
    EXPECT_EQ(F.at("signal_name"), C.Signal);
    EXPECT_TRUE(F.at("in_image").get<bool>());
    EXPECT_EQ(F.at("image_offset"), C.ImageOffset);
    if (C.SystemCall >= 0) EXPECT_EQ(F.at("system_call"), C.SystemCall);
    if (std::string(C.Name) == "stack overflow") EXPECT_TRUE(F.at("stack_overflow").get<bool>());
    EXPECT_FALSE(Out.at("diagnosis").empty());
    // The fault's sentence names image and region offsets, never where this
    // process mapped them: the JSON repeats byte for byte.
    ProcessResult Again = RunProcess({kTool, "run", "--image", (Dir / "hostile.efi").string(), "--json"}, Dir.Path());
    EXPECT_EQ(Again.Out, R.Out);
    // ... whether or not this machine maps them at the same place each run:
    // every number the sentence gives is an offset or a low address.
    const std::string Said = F.at("text").get<std::string>();
    const std::regex Number("(offset )?0x([0-9a-f]+)");
    for (auto It = std::sregex_iterator(Said.begin(), Said.end(), Number); It != std::sregex_iterator(); ++It)
      EXPECT_TRUE((*It)[1].matched || std::stoull((*It)[2].str(), nullptr, 16) < 0x10000) << Said;

    ProcessResult Text = RunProcess({kTool, "run", "--image", (Dir / "hostile.efi").string()}, Dir.Path());
    EXPECT_EQ(Text.Exit, 4);
    EXPECT_NE(Text.Out.find("outcome: faulted: "), std::string::npos) << Text.Out;
    // Addresses differ from run to run; the image offset does not.
    char Offset[32];
    std::snprintf(Offset, sizeof Offset, " at image offset 0x%llx", static_cast<unsigned long long>(C.ImageOffset));
    size_t Diagnosis = Text.Out.find("diagnosis:\n  the driver ");
    ASSERT_NE(Diagnosis, std::string::npos) << Text.Out;
    EXPECT_NE(Text.Out.substr(Diagnosis, Text.Out.find('\n', Diagnosis + 12) - Diagnosis).find(Offset), std::string::npos)
        << Offset << "\n" << Text.Out;
  }
}

// Past the bounds the emulation keeps, messages and the firmware's faults are
// counted, and the report says how many it left out.
TEST(HostileCommands, MessagesAndFaultsPastTheirBoundsAreCounted) {
  constexpr uint32_t kExtra = 3;
  struct Case {
    const char *Name;
    Bytes Code;
    const char *JsonField;  // top level, or in "pool"
    bool InPool;
    std::string Line;
  } Cases[] = {
      {"messages", hostile::ReportManyCode(host::Firmware::kMaxMessages + kExtra), "messages_omitted", false,
       "3 message(s) not kept or shown: past the first 10000\n"},
      {"faults", hostile::FreeBogusCode(host::Firmware::kMaxFaults + kExtra), "faults_omitted", true,
       "3 more fault(s) not kept: past the first 1000\n"},
      {"leaks", hostile::AllocateManyCode(host::Firmware::kMaxFaults + kExtra, 0), "faults_omitted", true,
       "3 more fault(s) not kept: past the first 1000\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    WriteBytes(Dir / "many.efi", hostile::ImageWith(C.Code));
    ProcessResult R = RunProcess({kTool, "run", "--image", (Dir / "many.efi").string(), "--json"}, Dir.Path());
    Json Out = ParseJsonOutput(R.Out);
    ASSERT_TRUE(Out.is_object()) << R.Out << R.Err;
    EXPECT_EQ(Out.at("status"), "EFI_SUCCESS") << R.Err;
    EXPECT_EQ((C.InPool ? Out.at("pool") : Out).at(C.JsonField), kExtra);
    if (C.InPool)
      EXPECT_EQ(FindingsOf(Out, "pool").size(), host::Firmware::kMaxFaults);
    else
      EXPECT_EQ(Out.at("messages").size(), host::Firmware::kMaxMessages);

    ProcessResult Text = RunProcess({kTool, "run", "--image", (Dir / "many.efi").string()}, Dir.Path());
    EXPECT_NE(Text.Out.find(C.Line), std::string::npos) << Text.Out.substr(Text.Out.size() > 2000 ? Text.Out.size() - 2000 : 0);
  }
}

// A run as a user makes it: standard input closed, descriptor 3 open on a
// file in the scratch folder (an inherited descriptor the image might write
// to), the scratch folder the working directory. The run is bounded by the
// time limit given here, not by the default: a run that would not end is
// reported timed-out (exit status 5), which every caller's expected outcome
// refuses.
struct DescriptorRun {
  ProcessResult R;
  std::string Fd3;
};
DescriptorRun RunWithDescriptor(const ScratchDir &Dir, std::vector<std::string> Args) {
  Args.insert(Args.end(), {"--timeout", "30"});
  Args.insert(Args.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\" 3>>fd3.txt", Dir.Path().string(), kTool});
  DescriptorRun T;
  T.R = RunProcess(Args, Dir.Path());
  T.Fd3 = ReadText(Dir / "fd3.txt");
  return T;
}

// Nothing but the report: the verdict first, the pool line last, nothing on
// standard error.
void ExpectOnlyTheReport(const DescriptorRun &T) {
  EXPECT_TRUE(T.R.Err.empty()) << T.R.Err;
  EXPECT_EQ(T.R.Out.find('\x1b'), std::string::npos) << T.R.Out;
  EXPECT_EQ(T.R.Out.find("outcome: published"), std::string::npos) << T.R.Out;
  EXPECT_EQ(T.R.Out.rfind("outcome: faulted", 0), 0u) << T.R.Out;
  const size_t Last = T.R.Out.rfind("\npool: ");
  EXPECT_TRUE(Last != std::string::npos && T.R.Out.find('\n', Last + 1) + 1 == T.R.Out.size()) << T.R.Out;
}

// Images that attack the process they run in: each run ends "faulted" at
// the image's first system call, the tool's own report printed whole and
// alone, no file written or created, no process left, and not timed-out.
TEST(HostileCommands, ImagesAttackingTheirProcessEndInTheirTrueOutcome) {
  for (const hostile::ProcessAttack &A : hostile::ProcessAttacks()) {
    SCOPED_TRACE(A.Name);
    ScratchDir Dir;
    WriteBytes(Dir / "attack.efi", A.Image);
    DescriptorRun T = RunWithDescriptor(Dir, {"run", "--image", (Dir / "attack.efi").string()});
    EXPECT_EQ(T.R.Exit, 4) << T.R.Out << T.R.Err;
    char Said[96];
    std::snprintf(Said, sizeof Said, "outcome: faulted: the driver made system call %d (", A.SystemCall);
    EXPECT_NE(T.R.Out.find(Said), std::string::npos) << T.R.Out;
    ExpectOnlyTheReport(T);
    EXPECT_EQ(T.Fd3, "");
    size_t Files = 0;
    for (const auto &E : std::filesystem::directory_iterator(Dir.Path())) Files += E.path().filename().string()[0] != '.';
    EXPECT_EQ(Files, 2u) << "attack.efi and fd3.txt, nothing the image made";

    ProcessResult Listed = RunProcess({kTool, "run", "--json", "--image", (Dir / "attack.efi").string()}, Dir.Path());
    Json Out = ParseJsonOutput(Listed.Out);
    if (!Out.is_object()) continue;
    EXPECT_EQ(Out.at("outcome"), "faulted");
    EXPECT_EQ(Out.at("fault").at("system_call"), A.SystemCall);
    EXPECT_EQ(Out.at("fault").at("image_offset"), A.CallOffset);
  }
}

// Many volumes, the board data in the last (and in none): the search goes
// through all of them, and ends in its outcome, not timed-out.
TEST(HostileCommands, SixtyFourVolumesWithTheBoardDataLastOrNowhere) {
  ScratchDir Dir;
  const Bytes Filler = Must(fv::BuildVolume({AcpiTableFile(Bytes(40, 'D'))}));
  const Bytes Board = Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(Bytes(40, 'D'))}));
  std::vector<std::string> Last = {"run", "--image", kImage}, None = Last;
  for (int I = 0; I < 63; ++I) {
    const std::string Name = (Dir / ("filler" + std::to_string(I) + ".fv")).string();
    WriteBytes(Name, Filler);
    Last.insert(Last.end(), {"--fv", Name});
    None.insert(None.end(), {"--fv", Name});
  }
  WriteBytes(Dir / "board.fv", Board);
  Last.insert(Last.end(), {"--fv", (Dir / "board.fv").string()});
  struct Case {
    const char *Name;
    std::vector<std::string> Args;
    int Exit;
    std::string Says;
  } Cases[] = {
      {"board data in the 64th", Last, 0, "outcome: published, status EFI_SUCCESS"},
      {"board data in none of 63", None, 1, "outcome: halted: no volume holds the board-data file"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DescriptorRun T = RunWithDescriptor(Dir, C.Args);
    EXPECT_EQ(T.R.Exit, C.Exit) << T.R.Err;
    EXPECT_NE(T.R.Out.find(C.Says), std::string::npos) << T.R.Out;
  }
}

// An input emptied while the tool holds it mapped: just after its map, once
// the parse's check has passed (the second fstat of it, after the open), so
// the driver is served zeros, or once the check that follows the run has
// passed (the third). Whatever the parse, the driver, the diagnosis, the
// board check or the JSON make of the zeros they then read, the refusal says
// the file changed; nothing is taken from the zeros.
TEST(HostileCommands, AnInputEmptiedWhileMappedIsRefusedAsChanged) {
  ScratchDir Dir;
  const Bytes Board = Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(Bytes(40, 'D'))}));
  const std::string Path = (Dir / "board.fv").string();
  const std::string AfterMap = "ORV_SHRINK_AFTER_MAP=" + Path, BeforeRun = "ORV_SHRINK_AFTER_STATS=2:" + Path,
                    AfterRun = "ORV_SHRINK_AFTER_STATS=3:" + Path;
  struct Case {
    const char *Name;
    std::string When;
    std::vector<std::string> Args;
  } Cases[] = {
      {"volumes", AfterMap, {"volumes", Path}},
      {"run, a volume file", AfterMap, {"run", "--image", kImage, "--fv", Path}},
      {"run, a flash image", AfterMap, {"run", "--image", kImage, "--firmware", Path}},
      {"run, the driver reading zeros", BeforeRun, {"run", "--image", kImage, "--fv", Path}},
      {"run, after the run", AfterRun, {"run", "--image", kImage, "--fv", Path}},
      {"run --json, after the run", AfterRun, {"run", "--json", "--image", kImage, "--fv", Path}},
      {"check, after the run", AfterRun, {"check", "--image", kImage, "--fv", Path}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBytes(Path, Board);
    // A sanitized tool's runtime would refuse to come after the shim.
    const char *Sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> Argv = {"env", std::string("LD_PRELOAD=") + ORV_SHRINK_AFTER_MAP, C.When,
                                     std::string("ASAN_OPTIONS=") + (Sanitizer ? Sanitizer : "") +
                                         ":verify_asan_link_order=0",
                                     kTool};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    ProcessResult R = RunProcess(Argv, Dir.Path());
    ASSERT_EQ(std::filesystem::file_size(Path), 0u) << "the input was not emptied";
    EXPECT_EQ(R.Exit, 2) << R.Out << R.Err;
    EXPECT_EQ(R.Err, "boardinfo: " + Path +
                         ": changed while it was read (written, truncated or unreadable); read a copy that stays as it "
                         "is\n");
  }
}

// Images that publish what they like: the outcome and the report come from
// what the firmware saw and copied, never from the driver's word.
TEST(HostileCommands, ReportSideImagesEndInTheTrueOutcome) {
  ScratchDir Dir;
  struct Case {
    const char *Name;
    Bytes Image;
    std::vector<std::string> Args;
    std::string Outcome;
    int Exit;
  } Cases[] = {
      {"returns success without installing", hostile::ReturnsWithoutInstallingImage(), {}, "not-installed", 6},
      {"returns success without installing, a record there before", hostile::ReturnsWithoutInstallingImage(),
       {"--preinstalled"}, "stepped-aside", 0},
      {"publishes a PCI table it filled itself", hostile::PciFromOwnPoolImage(), {}, "published", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBytes(Dir / "image.efi", C.Image);
    std::vector<std::string> Argv = {kTool, "run", "--image", (Dir / "image.efi").string(), "--json"};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    ProcessResult R = RunProcess(Argv, Dir.Path());
    EXPECT_EQ(R.Exit, C.Exit) << R.Err;
    Json Out = ParseJsonOutput(R.Out);
    ASSERT_TRUE(Out.is_object()) << R.Out;
    EXPECT_EQ(Out.at("outcome"), C.Outcome);
    EXPECT_EQ(Out.at("record").at("published"), C.Outcome == "published");
  }
  // The PCI field is set: JSON names the block it points into and where the
  // block's bytes came from, and text says the same.
  WriteBytes(Dir / "pci.efi", hostile::PciFromOwnPoolImage());
  Json Out = ParseJsonOutput(
      RunProcess({kTool, "run", "--image", (Dir / "pci.efi").string(), "--json", "--addresses"}, Dir.Path()).Out);
  ASSERT_TRUE(Out.is_object());
  const Json &Pci = Out.at("record").at("pci");
  ASSERT_TRUE(Pci.is_object()) << Pci;
  EXPECT_TRUE(Pci.at("volume").is_null());
  EXPECT_EQ(Pci.at("address"), Pci.at("block").at("address"));
  EXPECT_EQ(Pci.at("block").at("size"), 16);
  EXPECT_EQ(Pci.at("block").at("service"), "AllocatePool");
  EXPECT_EQ(Pci.at("block").at("origin"), "driver-allocation");
  EXPECT_EQ(Pci.at("block").at("source"), "the driver's own allocation");
  EXPECT_TRUE(Pci.at("block").at("from").is_null());
  EXPECT_TRUE(Out.at("record").at("sio").is_null());
  // The driver's own record, on the sample: the block is the section read.
  const Json Sample = ParseJsonOutput(RunProcess({kTool, "run", "--json"}, Dir.Path()).Out);
  ASSERT_TRUE(Sample.is_object());
  EXPECT_EQ(Sample.at("record").at("pci").at("block").at("origin"), "section-read");
  EXPECT_EQ(Sample.at("record").at("pci").at("block").at("service"), "ReadSection");
  ProcessResult Text = RunProcess({kTool, "run", "--image", (Dir / "pci.efi").string()}, Dir.Path());
  EXPECT_NE(Text.Out.find(", 0 bytes into the 16-byte AllocatePool block (the driver's own allocation, not filled "
                          "from a volume)"),
            std::string::npos)
      << Text.Out;
}

// A driver that installs its record, asserts, and then keeps rewriting the
// record's DSDT field between its pool block and 0x10 while the tool
// reports. The report reads the copy taken at installation, so every run
// ends halted with the block as the DSDT, and the change made after
// installation (Reserved[0] set to 1) is reported. A tool reading the live
// record twice would follow 0x10 and crash in some runs only, hence 30 runs,
// each with a 20 ms halt grace so that the runs do not wait out the default.
TEST(HostileCommands, ARecordRewrittenWhileTheToolReportsIsReadAsInstalled) {
  ScratchDir Dir;
  WriteBytes(Dir / "flip.efi", hostile::RecordFlipperImage());
  constexpr int kRuns = 30;
  for (int Run = 0; Run < kRuns; ++Run) {
    SCOPED_TRACE(Run);
    ProcessResult R = RunProcess({kTool, "run", "--image", (Dir / "flip.efi").string(), "--json", "--halt-grace", "0.02"}, Dir.Path());
    ASSERT_EQ(R.Exit, 1) << R.Err;
    Json Out = ParseJsonOutput(R.Out);
    ASSERT_TRUE(Out.is_object()) << R.Out;
    EXPECT_EQ(Out.at("outcome"), "halted");
    const Json &Record = Out.at("record");
    const Json &Dsdt = Record.at("dsdt");
    ASSERT_TRUE(Dsdt.is_object()) << Dsdt;
    EXPECT_EQ(Dsdt.at("block").at("size"), 64);
    EXPECT_EQ(Dsdt.at("block").at("offset_in_block"), 0);
    EXPECT_EQ(Record.at("dsdt_length"), 64);
    bool Reserved = false;
    for (const Json &C : Record.at("changed_after_install"))
      if (C.at("field") == "Reserved[0]") Reserved = C.at("installed") == 0 && C.at("now") == 1;
    EXPECT_TRUE(Reserved) << Record.at("changed_after_install");
  }
}

// A driver that sends an ASSERT, works on for some 30 ms without
// a call, then publishes, is reported as what it did: published, its ASSERT
// kept in the JSON and said in the text.
TEST(HostileCommands, ADriverThatGoesOnPastItsAssertPublishes) {
  ScratchDir Dir;
  WriteBytes(Dir / "goes-on.efi", hostile::AssertWorkThenPublishImage(120000000));
  const std::string Image = (Dir / "goes-on.efi").string();
  ProcessResult R = RunProcess({kTool, "run", "--image", Image, "--json"}, Dir.Path());
  EXPECT_EQ(R.Exit, 0) << R.Err;
  Json Out = ParseJsonOutput(R.Out);
  ASSERT_TRUE(Out.is_object()) << R.Out;
  EXPECT_EQ(Out.at("outcome"), "published");
  EXPECT_EQ(Out.at("assert"), "ASSERT in Hostile.c on 3: and on it goes\n");
  ProcessResult Text = RunProcess({kTool, "run", "--image", Image}, Dir.Path());
  EXPECT_EQ(Text.Exit, 0) << Text.Err;
  EXPECT_NE(Text.Out.find("outcome: published"), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find("assertion: ASSERT in Hostile.c on 3: and on it goes (the driver went on past it)"),
            std::string::npos)
      << Text.Out;
}

// boardinfo killed mid-run (SIGTERM, SIGKILL) with a spinning image leaves
// no process behind: its driver's process is gone (or an ended zombie)
// soon after.
TEST(HostileCommands, KillingTheToolMidRunLeavesNoProcess) {
  ScratchDir Dir;
  WriteBytes(Dir / "spins.efi", hostile::ImageWith({0xEB, 0xFE}));  // jmp $
  const std::string Image = (Dir / "spins.efi").string();
  for (int Signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(Signal);
    const pid_t Tool = fork();
    ASSERT_GE(Tool, 0);
    if (Tool == 0) {
      const int Null = open("/dev/null", O_RDWR);
      dup2(Null, 0);
      dup2(Null, 1);
      dup2(Null, 2);
      execl(kTool, kTool, "run", "--image", Image.c_str(), "--timeout", "30", static_cast<char *>(nullptr));
      _exit(127);
    }
    // The tool's one child, once it runs the runner (after the volumes are read).
    const pid_t Driver = DriversProcess(Tool, Tool);
    ASSERT_GT(Driver, 0);
    kill(Tool, Signal);
    int Status = 0;
    ASSERT_EQ(waitpid(Tool, &Status, 0), Tool);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << Status;
    char Left;
    EXPECT_TRUE(EndsSoon(Driver, Left)) << "the driver's process " << Driver << " is still in state " << Left;
  }
}

// The tool's environment is out of the driver's reach: an image that
// searches upward from the frame pointer it was given (or from its caller's
// code) for a secret the tool holds in its environment, and sends what it
// finds as a message, finds nothing; the report and the JSON never carry
// the secret, and the search ends as the driver's fault.
TEST(HostileCommands, TheToolsEnvironmentIsNotInTheDriversReach) {
  ScratchDir Dir;
  WriteBytes(Dir / "scan.efi", hostile::ScanAndReportImage("SECRET_T"));
  const std::string Secret = "e8c4f1a97b2d";
  for (const char *Json : {"--json=false", "--json"}) {
    SCOPED_TRACE(Json);
    ProcessResult R =
        RunProcess({"env", "SECRET_TOKEN=" + Secret, kTool, "run", "--image", (Dir / "scan.efi").string(), Json},
                   Dir.Path());
    EXPECT_EQ(R.Exit, 4) << R.Out << R.Err;
    EXPECT_EQ(R.Out.find(Secret), std::string::npos) << R.Out;
    EXPECT_EQ(R.Err.find(Secret), std::string::npos) << R.Err;
  }
}

}  // namespace
}  // namespace orv::test
