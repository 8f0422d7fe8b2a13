// Prints, for each hostile input at the size met in the wild, how the host
// layer ends with it (the refusal, what it parsed, how a confined image run
// ended), its peak resident memory and its wall time. Each input runs in a child of its own, so one
// peak does not hide the next.
//
//   hostile_report                  the table
//   hostile_report --write DIR      only write the inputs to DIR (to try them on a tool)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Host/Firmware.h"
#include "Host/ImageRun.h"
#include "Base/InputFile.h"
#include "VolumeLib/VolumeSet.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/HostResult.h"

namespace {

using namespace orv;
using fv::Bytes;

// Picks the path taken in Try: Read stops once the bytes are loaded, Volume and Flash differ only
// in which VolumeSet call adds them, and Image never parses volumes.
enum class Kind { Volume, Flash, Read, Image };

// File does double duty: with Make set it is only the suffix of a scratch file's name, otherwise
// it is the whole path.
struct Input {
  const char *Name;
  const char *File;
  Kind As;
  std::function<Bytes()> Make;  // empty: File names an existing path
};

// Each Make runs only when main reaches its row, so the large inputs are never all in memory
// together. Two rows may share a File, as the zeros.rom ones do, because a row writes its file
// afresh before using it.
const Input kInputs[] = {
    {"LZMA section decoding to 7 nested volumes of ~480 MiB", "bomb.fv", Kind::Volume,
     [] { return test::hostile::LzmaBomb(480u << 20, 7); }},
    {"100 MiB chain of nested volumes, not compressed", "chain.fv", Kind::Volume,
     [] { return test::hostile::NestedChain(100u << 20, 7); }},
    {"LZMA stream declaring 511 MiB with a tiny body", "liar.fv", Kind::Volume,
     [] { return test::hostile::LzmaLiar(511ull << 20); }},
    {"64 MiB of zeros, read only", "zeros.rom", Kind::Read, [] { return Bytes(64u << 20, 0); }},
    {"64 MiB of zeros, scanned for volumes", "zeros.rom", Kind::Flash, [] { return Bytes(64u << 20, 0); }},
    {"64 MiB of repeated _FVH", "fvh.rom", Kind::Flash, [] { return test::hostile::RepeatedSignature(64u << 20); }},
    {"256 MiB, a candidate volume header every 16 bytes", "dense.rom", Kind::Flash,
     [] { return test::hostile::DenseCandidates(256u << 20); }},
    {"256 MiB, a full-length candidate header every 64 KiB", "heavy.rom", Kind::Flash,
     [] { return test::hostile::HeavyCandidates(256u << 20); }},
    {"/dev/zero", "/dev/zero", Kind::Flash, nullptr},
    {"image calling AllocatePool(1 MiB) in a loop", "allocate.efi", Kind::Image,
     [] { return test::hostile::ImageWith(test::hostile::AllocateForeverCode()); }},
    {"image executing int3", "int3.efi", Kind::Image,
     [] { return test::hostile::ImageWith(test::hostile::BreakpointCode()); }},
    {"image overflowing its stack", "overflow.efi", Kind::Image,
     [] { return test::hostile::ImageWith(test::hostile::StackOverflowCode()); }},
    {"image making the exit system call", "exit.efi", Kind::Image,
     [] { return test::hostile::ImageWith(test::hostile::SyscallCode(60, 7)); }},
    {"image making the kill system call", "kill.efi", Kind::Image,
     [] { return test::hostile::ImageWith(test::hostile::SyscallCode(62, 0x7FFFFFFF, 0)); }},
};

bool WriteFile(const std::string &Path, const Bytes &B) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(B.data()), static_cast<std::streamsize>(B.size()));
  // A failed open leaves the stream in a failed state and turns the write into a no-op, so this
  // result covers that case too.
  return static_cast<bool>(Out);
}

// The child: read, then parse and open nested volumes, or run the image
// confined; one line saying how it ended.
int Try(const std::string &Path, Kind As) {
  std::string Error;
  auto Data = Taken(base::ReadInputFile(Path, base::kDefaultInputLimit), Error);
  if (!Data) {
    std::printf("refused: %s", Error.c_str());
    return 1;
  }
  if (As == Kind::Read) {
    std::printf("read %zu bytes", Data->size());
    return 0;
  }
  // Stays empty for an image, whose firmware therefore offers no volumes.
  fv::VolumeSet Set;
  if (As == Kind::Image) {
    std::shared_ptr<host::Firmware> Fw = Taken(host::Firmware::Create(Set), Error);
    if (!Fw) {
      std::printf("no firmware: %s", Error.c_str());
      return 1;
    }
    std::shared_ptr<host::LoadedImage> Image = Taken(Fw->LoadImage(*Data), Error);
    if (!Image) {
      std::printf("image refused: %s", Error.c_str());
      return 1;
    }
    host::EntryResult R = host::RunEntry(Fw, Image, host::RunLimits{});
    // R.Fault is dereferenced only under Faulted; an end other than Faulted or Returned is printed
    // as its bare number.
    if (R.End == host::EntryEnd::Faulted)
      std::printf("faulted: %s", R.Fault->Text.c_str());
    else if (R.End == host::EntryEnd::Returned)
      std::printf("returned %#llx, %zu AllocatePool call(s) refused past the %zu MiB pool limit",
                  static_cast<unsigned long long>(R.Status), Fw->PoolRefusals(), Fw->PoolLimit() >> 20);
    else
      std::printf("ended %d", static_cast<int>(R.End));
    std::fflush(stdout);
    // However the image ended, the attempt counts as a success; only a failure to read, set up or
    // load gives 1.
    return 0;
  }
  // The && skips the nested volumes when adding the input fails, so Error still holds that first
  // refusal.
  bool Ok = Succeeded(As == Kind::Flash ? Set.AddFlashImage(Path, Data) : Set.AddVolumeFile(Path, Data), Error) &&
            Succeeded(Set.OpenNestedVolumes(), Error);
  size_t Refused = 0;
  for (const fv::InputFacts &In : Set.Inputs()) Refused += In.RefusedCount + In.OtherFileSystemCount + In.LeftOut.size();
  if (Ok)
    std::printf("accepted: %zu volume(s), %zu bytes decoded, %zu refused candidate(s)", Set.Volumes().size(),
                Set.DecodedBytes(), Refused);
  else
    std::printf("refused: %s", Error.c_str());
  return Ok ? 0 : 1;
}

}  // namespace

// Returns 2 when an input cannot be written or a pipe made; a refused input is a normal row and
// leaves the result 0.
int main(int argc, char **argv) {
  std::string Dir = "/tmp";
  bool WriteOnly = false;
  for (int I = 1; I < argc; ++I) {
    // A trailing --write with no directory after it matches nothing here, so the table is run as
    // usual.
    if (std::strcmp(argv[I], "--write") == 0 && I + 1 < argc) {
      Dir = argv[++I];
      WriteOnly = true;
    }
  }
  for (const Input &In : kInputs) {
    // For example, bomb.fv becomes /tmp/orv-hostile-bomb.fv, while /dev/zero is used as it stands.
    std::string Path = In.Make ? Dir + "/orv-hostile-" + In.File : In.File;
    // The generated bytes are a temporary that dies with this condition, before the fork, so they
    // do not count towards the child's memory.
    if (In.Make && !WriteFile(Path, In.Make())) {
      std::fprintf(stderr, "cannot write %s\n", Path.c_str());
      return 2;
    }
    if (WriteOnly) {
      std::printf("%s\n", Path.c_str());
      continue;
    }
    // Rows still buffered at the fork would be copied into the child and come back through the
    // pipe as part of its answer.
    std::fflush(stdout);
    auto Start = std::chrono::steady_clock::now();
    int Pipe[2];
    if (pipe(Pipe) != 0) return 2;
    pid_t Child = fork();
    if (Child == 0) {
      dup2(Pipe[1], 1);
      close(Pipe[0]);
      int Code = Try(Path, In.As);
      std::fflush(stdout);
      // _exit skips the exit handlers inherited from the parent, and stdio's flush with them,
      // hence the explicit one before it.
      _exit(Code);
    }
    // While the parent held this write end open, the read loop below would never see end of file.
    close(Pipe[1]);
    std::string Said;
    char Buf[512];
    // Drained before the wait: a child blocked on a full pipe could not exit, and both processes
    // would hang.
    for (ssize_t N; (N = read(Pipe[0], Buf, sizeof Buf)) > 0;) Said.append(Buf, static_cast<size_t>(N));
    close(Pipe[0]);
    int Status = 0;
    struct rusage Usage {};
    // Gives this child's usage alone, where getrusage with RUSAGE_CHILDREN would report the
    // largest peak of the children reaped so far.
    wait4(Child, &Status, 0, &Usage);
    double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // Linux counts ru_maxrss in KiB, so 20480 prints as 20.0.
    std::printf("%-52s %8.1f MB peak %7.2f s  %s\n", In.Name, Usage.ru_maxrss / 1024.0, Seconds, Said.c_str());
    // Only files written above are removed; an existing path such as /dev/zero must be left in
    // place.
    if (In.Make) unlink(Path.c_str());
  }
  return 0;
}
