// The C consumer (CConsumer.c, compiled as C with every warning) on the
// record the shipped image publishes: the image run in this process against
// the fake firmware serving the sample volume, every table found and three
// warning groups. The consumer's checks must pass and its count must be the
// tables the case is built to find.
//
//   OrvCConsumerRun DRIVER.efi SAMPLE.fv
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Tests/Edk2/CConsumer.h"
#include "Tests/Fixtures/DriverInProcess.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: OrvCConsumerRun DRIVER.efi SAMPLE.fv\n");
    return 2;
  }
  std::ifstream In(argv[1], std::ios::binary);
  if (!In) return std::fprintf(stderr, "cannot read %s\n", argv[1]), 2;
  const std::vector<uint8_t> Image((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::vector<orv::test::DriverRunCase> Cases;
  std::string Error;
  if (!orv::test::DriverRunCases(argv[2], Cases, Error)) return std::fprintf(stderr, "%s\n", Error.c_str()), 2;
  int Failures = 0;
  for (const orv::test::DriverRunCase &Case : Cases) {
    const auto Consume = [&](const BOARD_INFO2_PROTOCOL &Record, std::string &Why) {
      if (const UINT32 Faults = CheckBoardRecord(&Record); Faults != 0)
        return Why = "the consumer's checks fail (fault bits " + std::to_string(Faults) + ", CConsumer.h)", false;
      if (const UINTN Count = CountBoardTables(&Record); Count != Case.TablesFound)
        return Why = "the consumer counts " + std::to_string(Count) + " table(s)", false;
      return true;
    };
    orv::test::DriverRunResult Result;
    const bool Ran = orv::test::RunDriverInProcess(Image, Case, [] {}, [] {}, Result, Error, Consume);
    std::printf("%s: %s\n", Ran ? "ok  " : "FAIL", Ran ? Case.Name.c_str() : Error.c_str());
    Failures += !Ran;
  }
  return Failures == 0 ? 0 : 1;
}
