// The instruction-count half of the benchmarks, run under callgrind by
// Bench/report.py:
//
//   valgrind --tool=callgrind --collect-atstart=no --dump-instr=yes \
//            --compress-pos=no --compress-strings=no bench_counts DRIVER.efi SAMPLE.fv
//
// Each case runs once untimed (lazy binding, ifunc resolution and first-use
// work stay out), then once with collection on, and is dumped under its name
// ("search|<case>|<implementation>", "format|<case>|<formatter>",
// "run|<case>"). A whole run is the shipped image loaded in this process and
// its entry called against the fake firmware serving the sample's volume
// (Tests/Fixtures/DriverInProcess.h); a "run-image|<case>|<base>|<size>" line says where the
// measured image lay, so the report counts what ran inside it. Whole runs in
// the driver's confined child are timed by bench_run (RunBench.cpp).
//
// Without valgrind the program still checks its cases; the client requests
// are then no-ops.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Bench/Cases.h"
#include "Tests/Fixtures/DriverInProcess.h"

namespace {

using namespace orv::bench;
using orv::test::DriverRunCase;
using orv::test::DriverRunCases;
using orv::test::DriverRunResult;
using orv::test::RunDriverInProcess;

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

void StartCounting() { CALLGRIND_TOGGLE_COLLECT; }
void StopCounting() { CALLGRIND_TOGGLE_COLLECT; }
void NoCounting() {}

void DriverRuns(const std::string &ImagePath, const std::string &SamplePath) {
  std::ifstream In(ImagePath, std::ios::binary);
  if (!In) Die("cannot read " + ImagePath);
  const std::vector<uint8_t> Image((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::vector<DriverRunCase> Cases;
  std::string Error;
  if (!DriverRunCases(SamplePath, Cases, Error)) Die(Error);
  for (const DriverRunCase &C : Cases) {
    DriverRunResult R;
    if (!RunDriverInProcess(Image, C, NoCounting, NoCounting, R, Error)) Die(Error);
    if (!RunDriverInProcess(Image, C, StartCounting, StopCounting, R, Error)) Die(Error);
    const std::string Dump = "run|" + C.Name;  // the request reads it after the statement that names it
    CALLGRIND_DUMP_STATS_AT(Dump.c_str());
    std::printf("run-image|%s|%#llx|%zu\n", C.Name.c_str(),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(R.Base)), R.Size);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: bench_counts DRIVER.efi SAMPLE.fv (under valgrind --tool=callgrind; see Bench/report.py)\n");
    return 2;
  }
  std::string Error;
  if (!LoadImageSearch(argv[1], Error)) std::printf("image-search unavailable: %s\n", Error.c_str());
  if (!CheckImageAssertText(argv[1], Error)) Die(Error);
  SearchRuns();
  FormatRuns();
  DriverRuns(argv[1], argv[2]);
  return 0;
}
