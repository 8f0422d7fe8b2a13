// Whole runs of the shipped driver image in the caller's own process: the
// image loaded by the emulation's PE loader, its entry called against the
// unit tests' fake firmware (one use of the firmware model,
// Host/ServiceStubs.h) serving the sample's volume. The emulation proper runs
// the driver in a confined child, which callgrind cannot follow past its
// seccomp filter; here nothing stands between the image and the firmware
// model but the tables' trampolines, so the benchmark counts the instructions
// the image executes and a test reads the record it publishes in place.
#ifndef ORV_TESTS_FIXTURES_DRIVER_IN_PROCESS_H_
#define ORV_TESTS_FIXTURES_DRIVER_IN_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/BoardInfo2.h"
#include "Tests/Unit/FakeFirmware.h"

namespace orv::test {

struct DriverRunCase {
  std::string Name;
  std::vector<FakeFile> Files;  // one volume's
  size_t TablesFound;           // of the record's four, as the case is built
  size_t Messages;              // warnings the driver sends (three per missing table)
};

// From the sample volume: every table found; and its board data with only
// the PCI table, without the ACPI table storage file (three warning groups).
bool DriverRunCases(const std::string &SampleVolume, std::vector<DriverRunCase> &Cases, std::string &Error);

// One run: the image loaded afresh (its globals as the file has them), the
// fake built from the case. Start() is called just before the entry call,
// Stop() just after; Base and Size say where the image lay.
struct DriverRunResult {
  EFI_STATUS Status = EFI_SUCCESS;
  const uint8_t *Base = nullptr;
  size_t Size = 0;
};
// Consumer, when given, reads the published record while the image and the
// fake still live; its false (with Error set) fails the run.
using RecordConsumer = std::function<bool(const BOARD_INFO2_PROTOCOL &Record, std::string &Error)>;
bool RunDriverInProcess(const std::vector<uint8_t> &Image, const DriverRunCase &Case, void (*Start)(),
                        void (*Stop)(), DriverRunResult &Result, std::string &Error,
                        const RecordConsumer &Consumer = {});

}  // namespace orv::test

#endif
