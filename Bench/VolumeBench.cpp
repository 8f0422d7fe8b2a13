// The volume parser against the bytes it must touch, in wall-clock time
// (best of several runs, so the figures vary with the machine; an image's
// figures are taken in turns, one of each per round, so that a change in the
// machine's load falls on all of them alike, and beside the ratio of the
// bests stands the median of the rounds' own ratios, which one lucky round
// cannot move):
//  - per firmware image: decoding its LZMA sections alone, beside the
//    in-process parse (scan, sums, sections, nested volumes, decoding), and
//    beside the whole `boardinfo volumes` and `boardinfo run --firmware`
//    processes; the target is 1.2 times the decode alone; the same decode
//    as a process of its own shows what any whole process pays on top;
//  - a 16 MiB board-data volume: the host's own work on it (parse, sums,
//    and the copy ReadSection makes) beside the driver's search of the same
//    bytes (FindTableSignature of the host build, one pass);
//  - a 256 MiB flash image with a candidate volume header every 16 bytes:
//    the scan that refuses them all;
//  - a file of 100 000 to 400 000 sections: the whole `boardinfo run` over
//    it, per thousand sections.
//
//   bench_volumes IMAGE.fd...     (scripts/bench.sh passes OVMF and AAVMF)
//   bench_volumes --decode-only PAYLOADS   (run by the above)
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Base/InputFile.h"
#include "Host/KnownGuids.h"
#include "Bench/Cases.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "VolumeLib/Format.h"
#include "VolumeLib/Lzma.h"
#include "VolumeLib/VolumeSet.h"
#include "VolumeLib/VolumeWriter.h"

namespace {

using namespace orv;
using Bytes = std::vector<uint8_t>;

std::string SelfPath;

[[noreturn]] void Die(const std::string &Why) {
  std::fprintf(stderr, "bench_volumes: %s\n", Why.c_str());
  std::exit(1);
}

// The best of Runs wall-clock times of Work, in milliseconds.
double BestMs(const std::function<void()> &Work, int Runs = 7) {
  double Best = 1e30;
  for (int I = 0; I < Runs; ++I) {
    auto Start = std::chrono::steady_clock::now();
    Work();
    double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    if (Ms < Best) Best = Ms;
  }
  return Best;
}

// Wall-clock times of each of Works, in milliseconds, over Runs rounds that
// run each once, in turn: the best of each, and for each the median over the
// rounds of its time divided by the first work's time in the same round.
struct Rounds {
  std::vector<double> Best, MedianRatio;
};
Rounds TakeInTurns(const std::vector<std::function<void()>> &Works, int Runs = 11) {
  Rounds R{std::vector<double>(Works.size(), 1e30), std::vector<double>(Works.size())};
  std::vector<std::vector<double>> Ratios(Works.size());
  for (int I = 0; I < Runs; ++I) {
    std::vector<double> Ms(Works.size());
    for (size_t W = 0; W < Works.size(); ++W) {
      auto Start = std::chrono::steady_clock::now();
      Works[W]();
      Ms[W] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
      if (Ms[W] < R.Best[W]) R.Best[W] = Ms[W];
    }
    for (size_t W = 0; W < Works.size(); ++W) Ratios[W].push_back(Ms[W] / Ms[0]);
  }
  for (size_t W = 0; W < Works.size(); ++W) {
    std::sort(Ratios[W].begin(), Ratios[W].end());
    R.MedianRatio[W] = Ratios[W][Ratios[W].size() / 2];
  }
  return R;
}

// One process, its output thrown away: its exit status, or -1 when it could
// not be run or was killed.
int RunStatus(const std::vector<std::string> &Args) {
  pid_t Pid = fork();
  if (Pid < 0) return -1;
  if (Pid == 0) {
    int Null = open("/dev/null", O_WRONLY);
    dup2(Null, 1);
    dup2(Null, 2);
    std::vector<char *> Argv;
    for (const std::string &A : Args) Argv.push_back(const_cast<char *>(A.c_str()));
    Argv.push_back(nullptr);
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) != 127 ? WEXITSTATUS(Status) : -1;
}

// One boardinfo process; false when it failed to run.
bool RunTool(const std::vector<std::string> &Args) { return RunStatus(Args) >= 0; }

fv::VolumeSet Parse(std::shared_ptr<const Bytes> Data, bool Flash) {
  fv::VolumeSet Set;
  base::Result<void> Added = Flash ? Set.AddFlashImage("bench", Data) : Set.AddVolumeFile("bench", Data);
  if (Added) Added = Set.OpenNestedVolumes();
  if (!Added) Die(Added.Error());
  return Set;
}

// The LZMA payloads the parser decoded, copied out.
void CollectLzma(const fv::Volume &V, const std::vector<fv::SectionNode> &Sections, std::vector<Bytes> &Out) {
  for (const fv::SectionNode &S : Sections) {
    if (S.Open == fv::Opening::Decoded) {
      const uint16_t DataOffset = base::ReadField<uint16_t>(V.At(S.DataOffset() + fv::kGuidDataOffsetAt, 2));
      const uint8_t *P = V.At(S.Offset + DataOffset, S.Size - DataOffset);
      Out.emplace_back(P, P + (S.Size - DataOffset));
    }
    CollectLzma(V, S.Children, Out);
  }
}

void FirmwareImage(const std::string &Path) {
  base::Result<std::shared_ptr<const Bytes>> Data = base::ReadInputFile(Path, base::kDefaultInputLimit);
  if (!Data) Die(Data.Error());
  std::vector<Bytes> Payloads;
  size_t DecodedBytes = 0;
  {
    fv::VolumeSet Set = Parse(*Data, true);
    for (const fv::Volume &V : Set.Volumes())
      for (const fv::FileNode &F : V.Files) CollectLzma(V, F.Sections, Payloads);
    DecodedBytes = Set.DecodedBytes();
  }
  // The same decode as a process of its own (this program, started to decode
  // and exit): what a whole process pays before it parses at all, and for
  // buffers no earlier run left behind.
  char PayloadFile[] = "/tmp/bench-lzma-XXXXXX";
  const int Fd = mkstemp(PayloadFile);
  if (Fd < 0) Die("no scratch file for the payloads");
  for (const Bytes &P : Payloads) {
    const uint64_t Size = P.size();
    if (write(Fd, &Size, 8) != 8 || write(Fd, P.data(), P.size()) != static_cast<ssize_t>(P.size()))
      Die("cannot write the payloads");
  }
  close(Fd);
  if (RunStatus({SelfPath, "--decode-only", PayloadFile}) != 0) Die("the fresh-process decode failed");
  // Taken in turns, one of each per round, so that a change in the machine's
  // load falls on every figure alike.
  const Rounds Taken = TakeInTurns({
      [&] {
        for (const Bytes &P : Payloads) {
          bool Over = false;
          base::Result<fv::LzmaOutput> Out = fv::LzmaDecode(P.data(), P.size(), fv::kDefaultDecodeBudget, Over);
          if (!Out) Die("LZMA: " + Out.Error());
        }
      },
      [&] { RunStatus({SelfPath, "--decode-only", PayloadFile}); },
      [&] { Parse(*Data, true); },
      [&] { RunTool({ORV_BOARDINFO_TOOL, "volumes", Path}); },
      [&] { RunTool({ORV_BOARDINFO_TOOL, "run", "--firmware", Path}); },
  });
  unlink(PayloadFile);
  const std::vector<double> &Best = Taken.Best;
  const double Lzma = Best[0];
  std::printf("\n%s: %zu bytes, %zu LZMA section(s) decoding to %zu bytes\n", Path.c_str(), (*Data)->size(),
              Payloads.size(), DecodedBytes);
  std::printf("  %-44s %9s  %5s  %s\n", "", "best", "ratio", "(median of the rounds' ratios)");
  std::printf("  %-44s %9.2f ms\n", "LZMA sections decoded alone", Lzma);
  auto Row = [&](const char *What, size_t W, bool Target) {
    std::printf("  %-44s %9.2f ms  %.2fx  (%.2fx)", What, Best[W], Best[W] / Lzma, Taken.MedianRatio[W]);
    if (Target) std::printf("  (target <= 1.20x: %s)", Best[W] / Lzma <= 1.2 ? "met" : "missed");
    std::printf("\n");
  };
  Row("LZMA sections decoded alone, a fresh process", 1, false);
  Row("parse in process (VolumeSet)", 2, true);
  Row("boardinfo volumes (whole process)", 3, true);
  // On these images the driver halts at its ASSERT: the run includes the
  // halt grace (RunLimits::HaltGrace) the parent waits out before it takes
  // the halt.
  Row("boardinfo run --firmware (whole process)", 4, true);
}

void LargeBoardData() {
  constexpr size_t kSize = 16u << 20;
  Bytes Board(kSize);
  uint64_t X = 0x2545F4914F6CDD1Dull;
  for (uint8_t &B : Board) {
    X ^= X << 13, X ^= X >> 7, X ^= X << 17;
    B = static_cast<uint8_t>(X >> 24);
  }
  base::Result<Bytes> Volume =
      fv::BuildVolume({{host::kBoardDataFileGuid, EFI_FV_FILETYPE_FREEFORM,
                           {fv::FreeformSection(host::kBoardDataSectionGuid, Board)}, {}}});
  if (!Volume) Die(Volume.Error());
  auto Data = std::make_shared<const Bytes>(std::move(*Volume));
  Bytes Copy(kSize);
  const double Parse16 = BestMs([&] { Parse(Data, false); });
  const double Host = BestMs([&] {
    fv::VolumeSet Set = Parse(Data, false);
    const fv::SectionNode &S = Set.Volumes()[0].Files[0].Sections[0];
    std::memcpy(Copy.data(), Set.Volumes()[0].At(S.DataOffset(), kSize), kSize);  // what ReadSection hands over
  });
  volatile long Sink = 0;
  const double Search = BestMs([&] { Sink = bench::SearchHost(Board.data(), Board.size()); });
  std::printf("\n16 MiB board-data volume (%zu bytes)\n", Data->size());
  std::printf("  %-44s %9.2f ms\n", "driver's search of the bytes, one pass", Search);
  std::printf("  %-44s %9.2f ms  %.2fx\n", "host's parse and sums alone", Parse16, Parse16 / Search);
  std::printf("  %-44s %9.2f ms  %.2fx  (target < 1x: %s)\n", "host's own work: parse, sums, section copy", Host,
              Host / Search, Host < Search ? "met" : "missed");
}

void DenseCandidates() {
  auto Data = std::make_shared<const Bytes>(test::hostile::DenseCandidates(256u << 20));
  const double Scan = BestMs(
      [&] {
        fv::VolumeSet Set;
        if (Set.AddFlashImage("dense", Data)) Die("dense candidates accepted");
      },
      3);
  std::printf("\n256 MiB, a candidate volume header every 16 bytes\n");
  std::printf("  %-44s %9.2f ms\n", "scan refusing them all", Scan);
}

// The ACPI table storage file as N empty raw sections: the whole
// `boardinfo run` over it, whose report looks every one up. The time should
// grow with N, not with its square.
void ManySections() {
  std::printf("\nACPI table storage file of N empty raw sections, `boardinfo run --fv`\n");
  for (size_t N : {100000u, 200000u, 400000u}) {
    std::vector<fv::Section> Sections(N, fv::RawSection({}));
    base::Result<Bytes> Volume =
        fv::BuildVolume({{host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM, Sections, {}}});
    if (!Volume) Die(Volume.Error());
    char File[] = "/tmp/bench-sections-XXXXXX";
    const int Fd = mkstemp(File);
    if (Fd < 0 || write(Fd, Volume->data(), Volume->size()) != static_cast<ssize_t>(Volume->size()))
      Die("cannot write the volume");
    close(Fd);
    const double Run = BestMs([&] { RunTool({ORV_BOARDINFO_TOOL, "run", "--fv", File}); }, 3);
    unlink(File);
    std::printf("  N = %-40zu %9.2f ms  %.2f ms per 1000\n", N, Run, Run / (N / 1000.0));
  }
}

}  // namespace

// Reads a file of LZMA payloads (each after its size, 8 bytes), decodes each
// once, and exits.
int DecodeOnly(const std::string &Path) {
  base::Result<std::shared_ptr<const Bytes>> Data = base::ReadInputFile(Path, base::kDefaultInputLimit);
  if (!Data) Die(Data.Error());
  const Bytes &B = **Data;
  for (size_t At = 0; At + 8 <= B.size();) {
    uint64_t Size;
    std::memcpy(&Size, B.data() + At, 8);
    At += 8;
    if (Size > B.size() - At) Die("payload file truncated");
    bool Over = false;
    base::Result<fv::LzmaOutput> Out = fv::LzmaDecode(B.data() + At, Size, fv::kDefaultDecodeBudget, Over);
    if (!Out) Die("LZMA: " + Out.Error());
    At += Size;
  }
  return 0;
}

int main(int argc, char **argv) {
  SelfPath = "/proc/self/exe";
  if (argc == 3 && std::string(argv[1]) == "--decode-only") return DecodeOnly(argv[2]);
  for (int I = 1; I < argc; ++I) FirmwareImage(argv[I]);
  LargeBoardData();
  DenseCandidates();
  ManySections();
  return 0;
}
