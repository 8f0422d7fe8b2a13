// The renderings of a run's report: the text a person reads, the JSON object
// of the contract, the JUnit XML a CI reporter reads.
#ifndef ORV_TOOLS_RUN_REPORT_RENDER_H_
#define ORV_TOOLS_RUN_REPORT_RENDER_H_

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Host/Firmware.h"
#include "Tools/Analysis/RunReport.h"
#include "Tools/Text.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::tools {

// A PCD value's bytes as hex, in memory order ("78563412").
inline std::string HexBytes(const std::vector<uint8_t> &Bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  for (uint8_t B : Bytes) {
    Out += kDigits[B >> 4];
    Out += kDigits[B & 15];
  }
  return Out;
}

// A number-valued PCD's value (its bytes little-endian, as the driver reads them).
inline uint64_t PcdNumber(const host::Firmware::PcdUse &U) {
  uint64_t V = 0;
  std::memcpy(&V, U.Value.data(), std::min(U.Value.size(), sizeof V));
  return V;
}

// ---- Text ----
// How much of the report the text shows.
enum class Detail { Quiet, Normal, Verbose };

// A message line by line; a line ends at "\n", with the "\r" EDK II's
// formatting puts before it. A debug record's first line names its error
// level; a debug-port line the run ended in the middle of says so.
void PrintMessage(size_t Index, const host::Message &M);
// The notes on the inputs and the volumes offered, one line each.
void PrintVolumes(const fv::VolumeSet &Set);
// Which image ran and where it came from, with the notes on the module's
// other files.
void PrintImage(const DriverImage &Image);
// The verdict first, then which image gave it, then why (the findings, the
// diagnosis), then what the driver said and published and left in pool.
// The image and the messages were shown as they came when Streamed.
void PrintText(const Report &R, const fv::VolumeSet &Set, Detail Level, bool Trace, bool Streamed);

// ---- JSON ----
// One board's report; `run` writes it as its whole object, `check` one per
// board. Host addresses are dropped by the caller unless asked for.
Json ReportJson(const Report &R, const fv::VolumeSet &Set);

// The call trace as JSON objects, each with the fields the call has.
Json TraceJson(const std::vector<host::TraceCall> &Trace);

// ---- JUnit ----
// What one board came to, for the summary, the JSON and the JUnit report.
struct BoardVerdict {
  std::vector<std::string> Names;  // its inputs
  Outcome Result = Outcome::Refused;
  std::string Error;                // when refused
  std::vector<Finding> Findings;
  std::vector<Finding> Diagnosis;
};

// The inputs of a board, escaped, "+"-joined.
std::string NameList(const std::vector<std::string> &Names);
// The JUnit XML that GitLab, Jenkins and GitHub's test reporters read: one
// test case per board, each finding of a failed board one failure, a
// refused board an error.
std::string JUnitXml(const std::vector<BoardVerdict> &Boards);

}  // namespace orv::tools

#endif
