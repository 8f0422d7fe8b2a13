// The cost of the child model, in wall time (figures to read, never
// pass/fail): a firmware call's round trip over the channel against the same
// service called in this process, a whole run of the driver on the sample,
// and a run on a flash image with LZMA sections beside the time to decode
// those sections alone. Bench/report.py prints the lines as a table.
//
//   bench_run DRIVER.efi SAMPLE.fv [FLASH.fd]
//
// Each line: "run|<name>|<figure>|<note>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Host/Firmware.h"
#include "Host/ImageRun.h"
#include "Host/KnownGuids.h"
#include "VolumeLib/Lzma.h"
#include "Host/ProtocolArguments.h"
#include "VolumeLib/VolumeSet.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/PeBuilder.h"

namespace {

using namespace orv;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string &What) {
  std::fprintf(stderr, "bench_run: %s\n", What.c_str());
  std::exit(2);
}

Bytes ReadFile(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) Die(std::string("cannot read ") + Path);
  return Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// The median of Runs timings of Once, in microseconds.
double MedianUs(int Runs, const std::function<void()> &Once) {
  std::vector<double> T;
  for (int I = 0; I < Runs; ++I) {
    const Clock::time_point Start = Clock::now();
    Once();
    T.push_back(std::chrono::duration<double, std::micro>(Clock::now() - Start).count());
  }
  std::sort(T.begin(), T.end());
  return T[T.size() / 2];
}

void Line(const std::string &Name, const std::string &Figure, const std::string &Note = "") {
  std::printf("run|%s|%s|%s\n", Name.c_str(), Figure.c_str(), Note.c_str());
}

std::string Us(double V) {
  char B[32];
  std::snprintf(B, sizeof B, V < 100 ? "%.2f us" : "%.0f us", V);
  return B;
}

// An image that calls Stall(1) Count times and returns: each an unsupported
// service, answered and traced by the firmware.
Bytes StallLoop(uint32_t Count) {
  test::PeBuilder B;
  B.Code = {0x53, 0x56, 0x48, 0x83, 0xEC, 0x28, 0x48, 0x8B, 0x72, 0x60,  // push rbx, rsi; sub rsp, 0x28; mov rsi, [rdx+0x60]
            0xBB, 0, 0, 0, 0,                                            // mov ebx, Count
            0x85, 0xDB, 0x74, 0x0F,                                      // test ebx, ebx; jz done
            0xB9, 0x01, 0x00, 0x00, 0x00,                                // loop: mov ecx, 1
            0xFF, 0x96, 0xF8, 0x00, 0x00, 0x00,                          // call [rsi + 0xF8] (Stall)
            0xFF, 0xCB, 0x75, 0xF1,                                      // dec ebx; jnz loop
            0x31, 0xC0, 0x48, 0x83, 0xC4, 0x28, 0x5E, 0x5B, 0xC3};      // done: xor eax, eax; ...; ret
  std::memcpy(&B.Code[11], &Count, sizeof Count);
  return B.Build();
}

// One whole run: firmware, image, child, as boardinfo run makes it.
host::EntryResult RunOnce(const fv::VolumeSet &Set, const Bytes &Image) {
  std::shared_ptr<host::Firmware> Fw = base::Must(host::Firmware::Create(Set));
  std::shared_ptr<host::LoadedImage> Loaded = base::Must(Fw->LoadImage(Image));
  return host::RunEntry(Fw, Loaded, host::RunLimits{});
}

void CallCost() {
  fv::VolumeSet None;
  constexpr uint32_t kCalls = 20000;
  const Bytes Zero = StallLoop(0), Many = StallLoop(kCalls);
  for (const Bytes *I : {&Zero, &Many})
    if (RunOnce(None, *I).End != host::EntryEnd::Returned) Die("the call-loop image did not return");
  const double Empty = MedianUs(21, [&] { RunOnce(None, Zero); });
  const double Full = MedianUs(21, [&] { RunOnce(None, Many); });
  // The same service carried out in this process, no channel between: the
  // round trip's figure is what the channel adds to it.
  std::shared_ptr<host::Firmware> Fw = base::Must(host::Firmware::Create(None));
  const double Direct = MedianUs(21, [&] {
    for (uint32_t I = 0; I < kCalls; ++I) Fw->Unsupported(host::ServiceTable::BootServices, 28);
  });
  Line("firmware call, round trip over the channel", Us((Full - Empty) / kCalls),
       "Stall(1), " + std::to_string(kCalls) + " calls in one run, less a run of none");
  Line("firmware call, the same service in this process", Us(Direct / kCalls), "what the call cost in-process");
  Line("run of an image making no call", Us(Empty), "firmware, region, image load, runner started, return, reap");
}

void SampleRun(const Bytes &Image, const char *Sample) {
  fv::VolumeSet Set;
  if (!Set.AddVolumeFile(Sample, ReadFile(Sample)) || !Set.OpenNestedVolumes()) Die("the sample volume was refused");
  host::EntryResult First = RunOnce(Set, Image);
  if (First.End != host::EntryEnd::Returned || First.Status != EFI_SUCCESS) Die("the sample run did not publish");
  size_t Calls = 0;
  {
    std::shared_ptr<host::Firmware> Fw = base::Must(host::Firmware::Create(Set));
    host::RunEntry(Fw, base::Must(Fw->LoadImage(Image)), host::RunLimits{});
    Calls = Fw->Trace().size();
  }
  Line("whole run of the driver on the sample", Us(MedianUs(101, [&] { RunOnce(Set, Image); })),
       std::to_string(Calls) + " firmware calls; volumes parsed once, outside the figure");
}

// The LZMA sections of every volume, each stream as the parser found it.
void LzmaStreams(const fv::Volume &V, const std::vector<fv::SectionNode> &Sections,
                 std::vector<std::pair<const uint8_t *, size_t>> &Out) {
  for (const fv::SectionNode &S : Sections) {
    if (S.Type == EFI_SECTION_GUID_DEFINED && base::SameGuid(S.Guid, fv::kLzmaSectionGuid)) {
      const uint8_t *Field = V.At(S.DataOffset() + 16, 2);
      uint16_t DataOffset = 0;
      if (Field) std::memcpy(&DataOffset, Field, 2);
      if (const uint8_t *Stream = V.At(S.Offset + DataOffset, S.Size - DataOffset))
        Out.emplace_back(Stream, S.Size - DataOffset);
    }
    LzmaStreams(V, S.Children, Out);
  }
}

void FlashRun(const Bytes &Image, const char *Flash) {
  auto Data = std::make_shared<const Bytes>(ReadFile(Flash));
  auto Parse = [&](fv::VolumeSet &Set) {
    if (!Set.AddFlashImage(Flash, Data) || !Set.OpenNestedVolumes()) Die(std::string(Flash) + " was refused");
  };
  fv::VolumeSet Set;
  Parse(Set);
  std::vector<std::pair<const uint8_t *, size_t>> Streams;
  for (const fv::Volume &V : Set.Volumes())
    for (const fv::FileNode &F : V.Files) LzmaStreams(V, F.Sections, Streams);
  size_t Decoded = 0;
  const double Decode = MedianUs(7, [&] {
    Decoded = 0;
    for (const auto &[P, N] : Streams) {
      bool Over = false;
      base::Result<fv::LzmaOutput> Out = fv::LzmaDecode(P, N, size_t(1) << 30, Over);
      if (!Out) Die("an LZMA section did not decode: " + Out.Error());
      Decoded += Out->Size;
    }
  });
  const double ParseOnly = MedianUs(7, [&] {
    fv::VolumeSet Fresh;
    Parse(Fresh);
  });
  host::EntryEnd End{};
  const double RunOnly = MedianUs(7, [&] { End = RunOnce(Set, Image).End; });
  const double Whole = MedianUs(7, [&] {
    fv::VolumeSet Fresh;
    Parse(Fresh);
    End = RunOnce(Fresh, Image).End;
  });
  const char *Ends[] = {"returned", "halted", "hung", "faulted", "not started"};
  const std::string Name = std::strrchr(Flash, '/') ? std::strrchr(Flash, '/') + 1 : Flash;
  Line("decoding the LZMA sections alone, " + Name, Us(Decode),
       std::to_string(Streams.size()) + " section(s), " + std::to_string(Decoded >> 10) + " KiB decoded");
  Line("parsing " + Name + " (the decode included)", Us(ParseOnly), std::to_string(Set.Volumes().size()) + " volume(s)");
  Line("the run alone on " + Name, Us(RunOnly), "firmware, region, runner started, calls, the halt after its grace, reap");
  char Ratio[64];
  std::snprintf(Ratio, sizeof Ratio, "%.2fx the decode (target 1.3x)", Whole / Decode);
  Line("whole run on " + Name + ": parse, decode, run, " + Ends[static_cast<int>(End)], Us(Whole), Ratio);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_run DRIVER.efi SAMPLE.fv [FLASH.fd]\n");
    return 2;
  }
  const Bytes Image = ReadFile(argv[1]);
  CallCost();
  SampleRun(Image, argv[2]);
  if (argc > 3) FlashRun(Image, argv[3]);
  return 0;
}
