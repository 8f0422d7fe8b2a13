// The instruction-count half of the benchmarks, run under callgrind by
// Bench/report.py:
//
//   valgrind --tool=callgrind --collect-atstart=no --dump-instr=yes \
//            --compress-pos=no --compress-strings=no bench_counts DRIVER.efi
//
// Each case runs once untimed (lazy binding, ifunc resolution and first-use
// work stay out), then once with collection on, and is dumped under its name
// ("search|<case>|<implementation>", "format|<case>|<formatter>",
// "driver run"). The driver run loads the real image into the emulation with
// 64 KiB of board data, counts every firmware call through a table placed in
// front of the emulation's, and prints the image's address range so the
// report can keep only the instructions executed inside it.
//
// Without valgrind the program still checks its cases and prints the run's
// facts; the client requests are then no-ops.
#include <valgrind/callgrind.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Bench/Cases.h"
#include "Bench/CountingFirmware.h"
#include "Host/Firmware.h"
#include "Host/KnownGuids.h"
#include "Host/PeLoader.h"
#include "VolumeLib/VolumeSet.h"
#include "Tests/Fixtures/AcpiTable.h"
#include "Tests/Fixtures/HostResult.h"
#include "VolumeLib/VolumeWriter.h"

namespace {

using namespace orv::bench;
namespace host = orv::host;
namespace tools = orv::tools;

[[noreturn]] void Die(const std::string &What) {
  std::fprintf(stderr, "bench_counts: %s\n", What.c_str());
  std::exit(2);
}

volatile long gSink;

template <typename Run>
void Measure(const std::string &Name, Run &&Once) {
  gSink = static_cast<long>(Once());
  CALLGRIND_TOGGLE_COLLECT;
  gSink = static_cast<long>(Once());
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(Name.c_str());
}

void SearchRuns() {
  for (const SearchCase &C : SearchCases()) {
    const long Expected = SearchByteLoop(C.Buffer.data(), C.Buffer.size());
    for (const SearchImplementation &I : SearchImplementations()) {
      if (I.Run(C.Buffer.data(), C.Buffer.size()) != Expected) Die(C.Name + ": " + I.Name + " gives another offset");
      Measure("search|" + C.Name + "|" + I.Name, [&] { return I.Run(C.Buffer.data(), C.Buffer.size()); });
    }
  }
}

void FormatRuns() {
  std::string Error;
  if (!CheckMessageCases(Error)) Die(Error);
  std::vector<char> Buffer(3 * kTextRoom);
  for (const MessageCase &C : kMessageCases)
    for (const Formatter &F : Formatters(C))
      Measure(std::string("format|") + C.Name + "|" + F.Name, [&] { return F.Run(Buffer.data()); });
}

// ---- The driver run ---------------------------------------------------------

constexpr size_t kBoardDataSize = 64 << 10;

struct Scenario {
  const char *Key;
  const char *Description;
  bool Dsdt;
  // Where each table's signature goes (from the end of the board data), or 0.
  size_t PciFromEnd, SioFromEnd, ApicFromEnd;
};

const Scenario kScenarios[] = {
    {"all-found", "all tables found, in the last 80 bytes", true, 80, 48, 24},
    {"warnings", "only the PCI table (last 8 bytes), no DSDT: three warning groups", false, 8, 0, 0},
};

// 64 KiB of board data: a header, pseudo-random filler, and the tables
// placed so that each search crosses nearly all of it.
std::vector<uint8_t> BoardData(const Scenario &S) {
  std::vector<uint8_t> Data(kBoardDataSize);
  uint64_t X = 0x2545F4914F6CDD1Dull;
  for (uint8_t &B : Data) {
    X ^= X << 13;
    X ^= X >> 7;
    X ^= X << 17;
    B = static_cast<uint8_t>(X >> 24);
  }
  std::memcpy(Data.data(), "ORVBOARD\x01\x00\x03\x00\x00\x00\x00\x00", 16);
  const char *const Signatures[] = {"$PCIDATA", "$SIODATA", "$APIDATA"};
  for (size_t I = 16; I + 8 <= Data.size(); ++I) {
    for (const char *Sig : Signatures) {
      if (std::memcmp(&Data[I], Sig, 8) == 0) Data[I] = 0;
    }
  }
  const size_t FromEnd[] = {S.PciFromEnd, S.SioFromEnd, S.ApicFromEnd};
  for (int T = 0; T < 3; ++T) {
    if (FromEnd[T] != 0) std::memcpy(&Data[kBoardDataSize - FromEnd[T]], Signatures[T], 8);
  }
  return Data;
}

// Bytes the driver's three searches read: up to the end of each signature
// found, the whole buffer for each one missing.
size_t BytesSearched(const Scenario &S) {
  size_t Total = 0;
  for (size_t FromEnd : {S.PciFromEnd, S.SioFromEnd, S.ApicFromEnd}) {
    Total += FromEnd != 0 ? kBoardDataSize - FromEnd + 8 : kBoardDataSize;
  }
  return Total;
}

std::vector<uint8_t> Dsdt() { return orv::test::AcpiTable({"DSDT", 2, "ORVBRD", "ORVSAMPL", 0, "", 0}, {}); }

struct RunFacts {
  EFI_STATUS Status = 0;
  uintptr_t ImageBase = 0;
  size_t ImageSize = 0;
  std::map<std::string, unsigned> Calls;
  unsigned TotalCalls = 0;
  size_t Messages = 0;
  std::vector<host::PoolBlock> Live;
  std::vector<std::string> Faults;
  size_t RecordsInstalled = 0;
};

RunFacts RunDriver(const std::vector<uint8_t> &ImageFile, const host::VolumeSet &Volumes, const char *DumpName) {
  host::Result<std::unique_ptr<host::LoadedImage>> Loaded = host::LoadedImage::Load(ImageFile);
  if (!Loaded) Die("driver image refused: " + Loaded.Error());
  std::unique_ptr<host::LoadedImage> Image = std::move(*Loaded);
  host::Result<std::shared_ptr<host::Firmware>> Live = host::Firmware::Create(Volumes);
  if (!Live) Die("emulated firmware: " + Live.Error());
  host::Firmware &Fw = **Live;
  CountingFirmware Counting(Fw.SystemTable());
  Fw.BeginRun();
  const EFI_IMAGE_ENTRY_POINT Entry = Image->Entry();

  // The board data and its PCI table are always there: no assertion halt.
  alarm(60);
  if (DumpName) CALLGRIND_TOGGLE_COLLECT;
  const EFI_STATUS Status = Entry(Fw.ImageHandle(), Counting.SystemTable());
  if (DumpName) CALLGRIND_TOGGLE_COLLECT;
  alarm(0);
  if (DumpName) CALLGRIND_DUMP_STATS_AT(DumpName);

  RunFacts F;
  F.Status = Status;
  F.ImageBase = reinterpret_cast<uintptr_t>(Image->Base());
  F.ImageSize = Image->Size();
  F.Calls = Counting.Calls();
  F.TotalCalls = Counting.TotalCalls();
  F.Messages = Fw.Messages().size();
  F.Live = Fw.LiveBlocks();
  F.Faults = Fw.Faults();
  for (const host::Installation &I : Fw.Installations()) {
    F.RecordsInstalled += I.ByImage && std::memcmp(&I.Protocol, &host::kBoardInfo2ProtocolGuid, sizeof(EFI_GUID)) == 0;
  }
  return F;
}

void DriverRuns(const std::vector<uint8_t> &ImageFile) {
  for (const Scenario &S : kScenarios) {
    const std::vector<uint8_t> Board = BoardData(S);
    std::vector<tools::File> Files = {{host::kBoardDataFileGuid,
                                       EFI_FV_FILETYPE_FREEFORM,
                                       {tools::FreeformSection(host::kBoardDataSectionGuid, Board)},
                                       {}}};
    if (S.Dsdt) Files.push_back({host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM, {tools::RawSection(Dsdt())}, {}});
    host::VolumeSet Volumes;
    host::Result<void> Built = Volumes.AddVolumeFile("bench.fv", Must(tools::BuildVolume(Files)));
    if (Built) Built = Volumes.Finish();
    if (!Built) Die("bench volume: " + Built.Error());

    const std::string DumpName = std::string("driver|") + S.Key;
    RunDriver(ImageFile, Volumes, nullptr);
    const RunFacts F = RunDriver(ImageFile, Volumes, DumpName.c_str());

    const char *K = S.Key;
    std::printf("driver %s description %s\n", K, S.Description);
    std::printf("driver %s status 0x%016" PRIx64 "\n", K, static_cast<uint64_t>(F.Status));
    std::printf("driver %s image 0x%" PRIxPTR " 0x%zx\n", K, F.ImageBase, F.ImageSize);
    std::printf("driver %s board-data %zu\n", K, Board.size());
    std::printf("driver %s searched %zu\n", K, BytesSearched(S));
    std::printf("driver %s messages %zu\n", K, F.Messages);
    std::printf("driver %s records-installed %zu\n", K, F.RecordsInstalled);
    for (const auto &[Name, Count] : F.Calls) std::printf("driver %s call %s %u\n", K, Name.c_str(), Count);
    std::printf("driver %s calls-total %u\n", K, F.TotalCalls);
    size_t Bytes = 0;
    for (const host::PoolBlock &B : F.Live) Bytes += B.Size;
    std::printf("driver %s pool-live %zu %zu\n", K, F.Live.size(), Bytes);
    for (const std::string &Fault : F.Faults) std::printf("driver %s fault %s\n", K, Fault.c_str());
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_counts DRIVER.efi (under valgrind --tool=callgrind; see Bench/report.py)\n");
    return 2;
  }
  std::ifstream In(argv[1], std::ios::binary);
  if (!In) Die(std::string("cannot read ") + argv[1]);
  const std::vector<uint8_t> ImageFile((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::string Error;
  if (!LoadImageSearch(argv[1], Error)) std::printf("image-search unavailable: %s\n", Error.c_str());
  if (!CheckImageAssertText(argv[1], Error)) Die(Error);
  SearchRuns();
  FormatRuns();
  DriverRuns(ImageFile);
  return 0;
}
