// Inputs built to exhaust the host, each run in a child whose peak memory is
// checked: every one ends in a refusal that names the limit (and the option
// that raises it) or in a correct run, within a bounded amount of memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "Host/Firmware.h"
#include "Host/ImageRun.h"
#include "Base/InputFile.h"
#include "Host/PeLoader.h"
#include "VolumeLib/EfiDecompress.h"
#include "VolumeLib/VolumeSet.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Host/ChildRun.h"
#include "Tests/Fixtures/VolumeChecksums.h"
#include "Tests/Fixtures/HostResult.h"

namespace orv::test {
namespace {

using fv::Bytes;
constexpr size_t kMiB = 1u << 20;
constexpr long kMiBKb = 1024;

std::string ParseAll(std::shared_ptr<const Bytes> Data, bool Flash, size_t Budget) {
  fv::VolumeSet Set(Budget);
  std::string Error;
  bool Ok = Succeeded(Flash ? Set.AddFlashImage("in", Data) : Set.AddVolumeFile("in", Data), Error) &&
            Succeeded(Set.OpenNestedVolumes(), Error);
  if (!Ok) return "refused: " + Error;
  size_t Refused = 0;
  for (const fv::InputFacts &In : Set.Inputs()) Refused += In.RefusedCount + In.OtherFileSystemCount + In.LeftOut.size();
  std::string Said = "accepted: " + std::to_string(Set.Volumes().size()) + " volume(s), " + std::to_string(Refused) +
                     " refused candidate(s)";
  // A section past a limit fails its file's reads, not the input.
  for (const fv::BrokenSection &B : Set.Broken())
    Said += "; a section unreadable: " + fv::SectionFaultText(B.Why) + (B.Why.OverLimit ? " [over a decode limit]" : "");
  return Said;
}

TEST(HostileVolumes, EachEndsInARefusalOrACorrectRunWithinBoundedMemory) {
  struct Case {
    const char *Name;
    std::function<Bytes()> Make;
    bool Flash;
    size_t Budget;
    std::vector<std::string> Said;  // each must appear
    long MaxGrowthKb;
  } Cases[] = {
      // Decoding would need 7 x 16 MiB; refused from the stream's header.
      {"LZMA bomb", [] { return hostile::LzmaBomb(16 * kMiB, 7); }, false, 8 * kMiB,
       {"accepted: 1 volume(s)", "a section unreadable: LZMA stream declares",
        "budget for decoded data leaves (8 MiB, 0 bytes used) [over a decode limit]"},
       4 * kMiBKb},
      // With room for it the same bomb opens: the decoded stream once, the
      // seven volumes in it views, not copies.
      {"LZMA bomb, budget raised", [] { return hostile::LzmaBomb(16 * kMiB, 7); }, false, 64 * kMiB,
       {"accepted: 8 volume(s)"}, 32 * kMiBKb},
      {"uncompressed chain of nested volumes", [] { return hostile::NestedChain(16 * kMiB, 7); }, false,
       fv::kDefaultDecodeBudget, {"accepted: 7 volume(s)"}, 8 * kMiBKb},
      {"LZMA header declaring 511 MiB", [] { return hostile::LzmaLiar(511ull << 20); }, false,
       fv::kDefaultDecodeBudget, {"accepted: 1 volume(s)", "a section unreadable: LZMA stream declares 535822336 bytes decoded",
        "[over a decode limit]"}, 4 * kMiBKb},
      // Within the budget, but the body ends early: the output was never
      // filled in advance, so little of it became resident.
      {"LZMA header declaring 200 MiB", [] { return hostile::LzmaLiar(200ull << 20); }, false,
       fv::kDefaultDecodeBudget, {"accepted: 1 volume(s)", "a section unreadable: LZMA stream"}, 4 * kMiBKb},
      {"LZMA stream of unknown size past the budget",
       [] { return hostile::LzmaSizeUnknown({fv::RawSection(Bytes(8 * kMiB, 0))}); }, false, 2 * kMiB,
       {"accepted: 1 volume(s)", "a section unreadable: LZMA header declares its size unknown"}, 8 * kMiBKb},
      {"64 MiB of repeated _FVH", [] { return hostile::RepeatedSignature(64 * kMiB); }, true,
       fv::kDefaultDecodeBudget, {"refused: in: no firmware volume found (8388601 signature(s) refused"},
       8 * kMiBKb},
      {"64 MiB of zeros", [] { return Bytes(64 * kMiB, 0); }, true, fv::kDefaultDecodeBudget,
       {"refused: in: no firmware volume found"}, 4 * kMiBKb},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Data = std::make_shared<const Bytes>(C.Make());
    ChildResult R = RunInChild([&] { return ParseAll(Data, C.Flash, C.Budget); });
    ASSERT_EQ(R.ExitCode, 0) << R.Said;
    for (const std::string &S : C.Said) EXPECT_NE(R.Said.find(S), std::string::npos) << "wanted: " << S << "\ngot: " << R.Said;
    if (kPeakMemoryMeaningful) EXPECT_LT(R.GrowthKb, C.MaxGrowthKb) << R.Said;
  }
}

// The refused candidates kept stay few however many there are.
TEST(HostileVolumes, RefusedCandidatesKeptAreBounded) {
  fv::VolumeSet Set;
  std::string Error;
  EXPECT_FALSE(Succeeded(Set.AddFlashImage("fvh.rom", hostile::RepeatedSignature(1 * kMiB)), Error));
  ASSERT_EQ(Set.Inputs().size(), 1u);
  EXPECT_EQ(Set.Inputs()[0].Refused.size(), fv::kMaxNotedEntries);
  EXPECT_EQ(Set.Inputs()[0].RefusedCount, (1 * kMiB - sizeof(EFI_FIRMWARE_VOLUME_HEADER)) / 8 + 1);
}

// Candidate volume headers cost the flash scan about one pass over the input
// however they are packed: refused on their cheap fields and block map
// before any sum, and summed from prefix sums once direct sums would cost
// more than a pass. The work is counted, not timed (Bench/ times it).
TEST(HostileVolumes, CandidateHeadersCostAboutOnePassOverTheInput) {
  struct Case {
    const char *Name;
    std::function<Bytes()> Make;
    size_t Candidates;
  } Cases[] = {
      {"a candidate every 16 bytes, 256 MiB", [] { return hostile::DenseCandidates(256 * kMiB); },
       (256 * kMiB - 0x30) / 16},
      {"a full header every 64 KiB, 16 MiB", [] { return hostile::HeavyCandidates(16 * kMiB); }, 16 * kMiB / 0x10000},
      {"a 64 KiB header to sum every 32 bytes, 64 MiB", [] { return hostile::SummedCandidates(64 * kMiB); },
       (64 * kMiB - sizeof(EFI_FIRMWARE_VOLUME_HEADER)) / 32 + 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Flash = std::make_shared<const Bytes>(C.Make());
    fv::VolumeSet Set;
    std::string Error;
    EXPECT_FALSE(Succeeded(Set.AddFlashImage("dense.rom", Flash), Error));
    EXPECT_EQ(Error.rfind("dense.rom: no firmware volume found", 0), 0u) << Error;
    EXPECT_EQ(Set.Inputs().at(0).RefusedCount, C.Candidates);
    EXPECT_LE(Set.ScanWork(), Flash->size()) << Set.ScanWork();
  }
}

// The decoders' work is bounded as their output is: a stream that makes
// little per unit of work (blocks of one symbol, each refilling the code
// tables) stops once the run's work is spent, however little it decoded.
// The work is counted, not timed.
TEST(HostileVolumes, DecodingWorkIsBoundedAsDecodedBytesAre) {
  constexpr size_t kBudget = 1 * kMiB;  // 4 Mi units of work: some 770 one-symbol blocks
  struct Case {
    uint32_t Blocks;
    bool Decoded;
  } Cases[] = {{500, true}, {20000, false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Blocks);
    Bytes V = Must(fv::BuildVolume({{hostile::kFillFile, EFI_FV_FILETYPE_FREEFORM, {hostile::OneSymbolBlocks(C.Blocks)}, {}}}));
    fv::VolumeSet Set(kBudget);
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("v.fv", V), Error)) << Error;
    EXPECT_LE(Set.DecodeWorkSpent(), Set.DecodeWorkBudget());
    const fv::SectionNode &S = Set.Volumes().at(0).Files.at(0).Sections.at(0);
    if (C.Decoded) {
      ASSERT_FALSE(S.Broken) << fv::SectionFaultText(*S.Broken);
      EXPECT_EQ(S.DecodedSize, C.Blocks);
      EXPECT_EQ(Set.DecodeWorkSpent(), C.Blocks * (fv::kEfiBlockWork + 1));
      continue;
    }
    ASSERT_TRUE(S.Broken);
    EXPECT_EQ(S.Broken->Status, EFI_OUT_OF_RESOURCES);
    EXPECT_NE(S.Broken->Fault.find("needs more decoding work than the run has left (4 units per byte of the 1 MiB "
                                   "decode budget)"),
              std::string::npos)
        << S.Broken->Fault;
    ASSERT_TRUE(S.Broken->OverLimit);
    EXPECT_EQ(S.Broken->OverLimit->What, fv::SectionFault::DecodeLimit::Spent::DecodingWork);
    EXPECT_EQ(S.Broken->OverLimit->Used, Set.DecodeWorkSpent());
    EXPECT_GT(Set.DecodeWorkSpent(), Set.DecodeWorkBudget() - fv::kEfiBlockWork);
  }
}

class InputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/orv-input-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
  }
  void TearDown() override {
    std::string Command = "rm -rf '" + Dir + "'";
    ASSERT_EQ(std::system(Command.c_str()), 0);
  }
  std::string Dir;
};

TEST_F(InputFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  const std::string Fifo = Dir + "/fifo", Sparse = Dir + "/sparse", Small = Dir + "/small", Big = Dir + "/big";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  int Fd = open(Sparse.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(ftruncate(Fd, 3ll << 30), 0);
  close(Fd);
  std::ofstream(Small) << std::string(1024, 's');
  {
    std::ofstream Out(Big, std::ios::binary);
    Bytes B(64 * kMiB);
    for (size_t I = 0; I < B.size(); ++I) B[I] = static_cast<uint8_t>(I * 7 + (I >> 12));
    Out.write(reinterpret_cast<const char *>(B.data()), static_cast<std::streamsize>(B.size()));
  }
  struct Case {
    std::string Path;
    uint64_t Limit;
    std::string Said;
    long MaxGrowthKb;
  } Cases[] = {
      {"/dev/zero", base::kDefaultInputLimit, "/dev/zero: a character device, not a file to read", 4 * kMiBKb},
      {Fifo, base::kDefaultInputLimit, Fifo + ": a FIFO, not a file to read", 4 * kMiBKb},  // and no hang
      {Dir, base::kDefaultInputLimit, Dir + ": a directory, not a file to read", 4 * kMiBKb},
      {Dir + "/missing", base::kDefaultInputLimit, Dir + "/missing: No such file or directory", 4 * kMiBKb},
      {Sparse, base::kDefaultInputLimit,
       Sparse + ": 3221225472 bytes, more than the input limit of 256 MiB [over the limit]", 4 * kMiBKb},
      {Small, 512, Small + ": 1024 bytes, more than the input limit of 512 bytes [over the limit]", 4 * kMiBKb},
      {Small, base::kDefaultInputLimit, "read 1024 bytes, sum ok", 4 * kMiBKb},
      {Big, base::kDefaultInputLimit, "read 67108864 bytes, sum ok", 72 * kMiBKb},
  };
  // Read into memory, or mapped: the same refusals, the same bytes.
  for (bool Mapped : {false, true})
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Path + (Mapped ? ", mapped" : ", read"));
      ChildResult R = RunInChild([&] {
        std::string Error;
        base::InputBytes Data;
        bool OverLimit = false;
        if (Mapped) {
          Data = Taken(base::MapInputFile(C.Path, C.Limit, &OverLimit), Error);
        } else if (auto Read = Taken(base::ReadInputFile(C.Path, C.Limit, &OverLimit), Error)) {
          Data = {Read, Read->data(), Read->size()};
        }
        if (!Data.Keep) return Error + (OverLimit ? " [over the limit]" : "");
        bool Same = true;
        for (size_t I = 0; I < Data.Size && Same; ++I)
          Same = Data.Data[I] == (C.Path == Small ? 's' : static_cast<uint8_t>(I * 7 + (I >> 12)));
        return "read " + std::to_string(Data.Size) + " bytes, sum " + (Same ? "ok" : "wrong");
      });
      ASSERT_EQ(R.ExitCode, 0) << R.Said;
      EXPECT_EQ(R.Said, C.Said);
      if (kPeakMemoryMeaningful) EXPECT_LT(R.GrowthKb, C.MaxGrowthKb);
    }
}

// A mapped input sees what happens to its file later. Shrunk under the map,
// the bytes gone read as zeros instead of a SIGBUS ending the tool, and the
// change check refuses it; written in place, the check refuses it too.
TEST_F(InputFiles, AMappedFileThatShrinksOrIsWrittenIsRefusedNotFatal) {
  const std::string Path = Dir + "/flash.fd";
  constexpr size_t kSize = 64 * 1024, kKept = 4096;
  const std::string Changed =
      Path + ": changed while it was read (written, truncated or unreadable); read a copy that stays as it is";
  struct Case {
    const char *Name;
    std::function<void()> Change;
    std::string Said;
  } Cases[] = {
      {"left alone", [] {}, "tail as written; unchanged"},
      {"truncated", [&] { ASSERT_EQ(truncate(Path.c_str(), kKept), 0); }, "tail zero; " + Changed},
      {"written in place", [&] {
         int Fd = open(Path.c_str(), O_WRONLY);
         ASSERT_GE(Fd, 0);
         ASSERT_EQ(pwrite(Fd, "x", 1, 0), 1);
         close(Fd);
       },
       "tail as written; " + Changed},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::ofstream(Path, std::ios::trunc) << std::string(kSize, 'f');
    // An old modification time, so that a write now moves it whatever the
    // clock's granularity.
    const struct timespec Old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Old, 0), 0);
    ChildResult R = RunInChild([&] {
      std::string Error;
      base::InputBytes Data = Taken(base::MapInputFile(Path, base::kDefaultInputLimit), Error);
      if (!Data.Keep) return Error;
      if (Data.Data[0] != 'f') return std::string("not the file's bytes");
      C.Change();
      bool Zero = true, Written = true;
      for (size_t I = kKept; I < Data.Size; ++I) {
        Zero = Zero && Data.Data[I] == 0;
        Written = Written && Data.Data[I] == 'f';
      }
      const std::string Tail = Zero ? "tail zero" : Written ? "tail as written" : "tail mixed";
      base::Result<void> Same = base::MappedInputsUnchanged();
      return Tail + "; " + (Same ? std::string("unchanged") : Same.Error());
    });
    ASSERT_EQ(R.Signal, 0) << R.Said;
    EXPECT_EQ(R.Said, C.Said);
  }
}

// The handler steps aside for a SIGBUS that is not a mapped input's: that
// still ends the process as it would have.
TEST_F(InputFiles, ASigbusElsewhereStillEndsTheProcess) {
  const std::string Input = Dir + "/input", Other = Dir + "/other";
  std::ofstream(Input) << std::string(8192, 'i');
  std::ofstream(Other) << std::string(8192, 'o');
  ChildResult R = RunInChild([&] {
    std::string Error;
    base::InputBytes Data = Taken(base::MapInputFile(Input, base::kDefaultInputLimit), Error);
    if (!Data.Keep) return Error;
    int Fd = open(Other.c_str(), O_RDONLY);
    auto *P = static_cast<volatile const char *>(mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, Fd, 0));
    if (P == MAP_FAILED || ftruncate(open(Other.c_str(), O_WRONLY), 0) != 0) return std::string("no map");
    return std::string("read ") + P[4096];
  });
  // Under AddressSanitizer the action there was before is its report, which exits.
  if (kAddressSanitizer) EXPECT_NE(R.ExitCode, 0) << R.Said;
  else EXPECT_EQ(R.Signal, SIGBUS) << R.Said;
  EXPECT_EQ(R.Said.find("read o"), std::string::npos);
}

// Runs a hostile image in a child, against firmware with no volumes and the
// pool capped at PoolLimit (0: the default), and says how its entry call
// ended, followed by what Say reads from the firmware afterwards.
template <typename SayFn>
ChildResult RunImageInChild(const Bytes &File, size_t PoolLimit, SayFn Say) {
  return RunInChild([&] {
    std::string Error;
    fv::VolumeSet None;
    std::shared_ptr<host::Firmware> Fw = Taken(host::Firmware::Create(None), Error);
    if (!Fw) return Error;
    std::shared_ptr<host::LoadedImage> Image = Taken(Fw->LoadImage(File), Error);
    if (!Image) return "image refused: " + Error;
    if (PoolLimit != 0) Fw->SetPoolLimit(PoolLimit);
    host::EntryResult E = host::RunEntry(Fw, Image, host::RunLimits{});
    return "end " + std::to_string(static_cast<int>(E.End)) + " status " +
           std::to_string(E.Status == EFI_OUT_OF_RESOURCES) + Say(*Fw);
  });
}

TEST(HostilePool, AllocatingForeverMeetsThePoolLimit) {
  ChildResult R = RunImageInChild(hostile::ImageWith(hostile::AllocateForeverCode()), 16 * kMiB, [](host::Firmware &Fw) {
    std::vector<host::TraceCall> T = Fw.Trace();
    return " refusals " + std::to_string(Fw.PoolRefusals()) + " calls " + std::to_string(T.size()) + " last " +
           std::to_string(T.back().Status == EFI_OUT_OF_RESOURCES);
  });
  ASSERT_EQ(R.ExitCode, 0) << R.Said;
  // 15 blocks of 1 MiB and their bookkeeping fit in 16 MiB; the 16th does not.
  EXPECT_EQ(R.Said, "end 0 status 1 refusals 1 calls 16 last 1");
  if (kPeakMemoryMeaningful) EXPECT_LT(R.GrowthKb, 20 * kMiBKb);
}

// One byte written in each page of the pool room (1 GiB of it) with a pool
// limit of 64 KiB: the driver's process faults at the limit, its peak
// resident memory (the runner, its region's tables and the open pool) a few
// MiB, not the GiB of pages it tried.
TEST(HostilePool, WritingEveryPoolPageStaysNearThePoolLimit) {
  ChildResult R = RunInChild([&] {
    std::string Error;
    fv::VolumeSet None;
    std::shared_ptr<host::Firmware> Fw = Taken(host::Firmware::Create(None), Error);
    if (!Fw) return Error;
    const uint64_t Pool = reinterpret_cast<uintptr_t>(Fw->DriverRegion().PoolBase());
    Fw->SetPoolLimit(64 << 10);
    std::shared_ptr<host::LoadedImage> Image = Taken(Fw->LoadImage(hostile::TouchPagesImage(Pool, 1u << 18)), Error);
    if (!Image) return "image refused: " + Error;
    host::EntryResult E = host::RunEntry(Fw, Image, host::RunLimits{});
    struct rusage Driver {};
    getrusage(RUSAGE_CHILDREN, &Driver);
    return "end " + std::to_string(static_cast<int>(E.End)) + " at " +
           std::to_string(E.Fault ? E.Fault->Address - Pool : 0) + "\n" + std::to_string(Driver.ru_maxrss);
  });
  ASSERT_EQ(R.ExitCode, 0) << R.Said;
  const size_t Line = R.Said.find('\n');
  ASSERT_NE(Line, std::string::npos) << R.Said;
  EXPECT_EQ(R.Said.substr(0, Line), "end " + std::to_string(static_cast<int>(host::EntryEnd::Faulted)) + " at 65536");
  // The reaped child's peak counts the tool's memory it shared until its
  // exec: meaningful in plain builds only.
  if (kPeakMemoryMeaningful) EXPECT_LT(std::stol(R.Said.substr(Line + 1)), 16 * kMiBKb);
}

TEST(HostileHandles, InstallingForeverMeetsTheHandleLimit) {
  ChildResult R = RunImageInChild(hostile::ImageWith(hostile::InstallForeverCode()), 0, [](host::Firmware &Fw) {
    size_t ByImage = 0;
    for (const host::Installation &I : Fw.Installations()) ByImage += I.ByImage;
    return " installed " + std::to_string(ByImage) + " of " + std::to_string(Fw.Installations().size());
  });
  ASSERT_EQ(R.ExitCode, 0) << R.Said;
  // The firmware's own three: the image's marker, the device-path utilities
  // and the status-code listener.
  EXPECT_EQ(R.Said, "end 0 status 1 installed " + std::to_string(host::Firmware::kMaxInstallations - 3) + " of " +
                        std::to_string(host::Firmware::kMaxInstallations));
  if (kPeakMemoryMeaningful) EXPECT_LT(R.GrowthKb, 8 * kMiBKb);
}

// Sound volumes of another file system (variable stores), as many as fit:
// noted up to a few, then counted.
TEST(HostileVolumes, VolumesOfOtherFileSystemsAreNotedUpToAFew) {
  Bytes Vars = Must(fv::BuildVolume({}, fv::VolumeLayout{false, 0x80}));
  Vars[0x10] ^= 1;  // file system GUID
  FixVolumeChecksum(Vars);
  Bytes Flash;
  for (int I = 0; I < 1000; ++I) Flash.insert(Flash.end(), Vars.begin(), Vars.end());
  fv::VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddFlashImage("vars.fd", Flash), Error)) << Error;
  ASSERT_EQ(Set.Inputs().size(), 1u);
  EXPECT_TRUE(Set.Inputs()[0].Volumes.empty());
  EXPECT_EQ(Set.Inputs()[0].OtherFileSystemCount, 1000u);
  EXPECT_EQ(Set.Inputs()[0].OtherFileSystems.size(), fv::kMaxNotedEntries);
}

}  // namespace
}  // namespace orv::test
