// The instruction-count half of the benchmarks, run under callgrind by
// Bench/report.py:
//
//   valgrind --tool=callgrind --collect-atstart=no --dump-instr=yes \
//            --compress-pos=no --compress-strings=no bench_counts DRIVER.efi
//
// Each case runs once untimed (lazy binding, ifunc resolution and first-use
// work stay out), then once with collection on, and is dumped under its name
// ("search|<case>|<implementation>", "format|<case>|<formatter>"). Whole
// driver runs are timed by bench_run (RunBench.cpp): the driver runs in its
// confined child there, which callgrind cannot follow past its seccomp
// filter.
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

namespace {

using namespace orv::bench;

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

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_counts DRIVER.efi (under valgrind --tool=callgrind; see Bench/report.py)\n");
    return 2;
  }
  std::string Error;
  if (!LoadImageSearch(argv[1], Error)) std::printf("image-search unavailable: %s\n", Error.c_str());
  if (!CheckImageAssertText(argv[1], Error)) Die(Error);
  SearchRuns();
  FormatRuns();
  return 0;
}
