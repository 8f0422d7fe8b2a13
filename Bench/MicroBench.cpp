// The timing half of the benchmarks (Google Benchmark): the same cases as
// CountBench.cpp, in nanoseconds. Bench/report.py runs it with JSON output;
// run alone it prints Google Benchmark's own table.
//
//   bench_micro [DRIVER.efi] [Google Benchmark flags] Timings are figures to
// read, never pass/fail.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Bench/Cases.h"

using namespace orv::bench;

int main(int argc, char **argv) {
  std::string Error;
  if (!CheckMessageCases(Error)) {
    std::fprintf(stderr, "bench_micro: %s\n", Error.c_str());
    return 2;
  }
  // An image as the first argument adds its own FindTableSignature.
  if (argc > 1 && argv[1][0] != '-') {
    if (!LoadImageSearch(argv[1], Error)) std::fprintf(stderr, "bench_micro: image search unavailable: %s\n", Error.c_str());
    if (!CheckImageAssertText(argv[1], Error)) {
      std::fprintf(stderr, "bench_micro: %s\n", Error.c_str());
      return 2;
    }
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  const std::vector<SearchImplementation> Implementations = SearchImplementations();
  static const std::vector<SearchCase> Cases = SearchCases();
  for (const SearchCase &C : Cases) {
    for (const SearchImplementation &I : Implementations) {
      benchmark::RegisterBenchmark(("search|" + C.Name + "|" + I.Name).c_str(), [&C, I](benchmark::State &State) {
        for (auto _ : State) benchmark::DoNotOptimize(I.Run(C.Buffer.data(), C.Buffer.size()));
        State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * C.Buffer.size()));
      });
    }
  }
  static std::vector<char> Buffer(3 * kTextRoom);
  for (const MessageCase &C : kMessageCases) {
    for (const Formatter &F : Formatters(C)) {
      const std::string Name = std::string("format|") + C.Name + "|" + F.Name;
      benchmark::RegisterBenchmark(Name.c_str(), [F](benchmark::State &State) {
        for (auto _ : State) benchmark::DoNotOptimize(F.Run(Buffer.data()));
      });
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
