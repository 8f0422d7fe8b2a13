// UEFIExtract (uefitool-cli) as an independent parser of the volumes the
// tests write and read: its report, one row per image, volume, file and
// section.
#ifndef ORV_TESTS_TOOLS_UEFI_EXTRACT_H_
#define ORV_TESTS_TOOLS_UEFI_EXTRACT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Tests/Tools/ProcessRunner.h"

namespace orv::test {

struct ReportRow {
  std::string Type, Subtype, Base, Size, Name;
};

inline std::string Trim(const std::string &S) {
  size_t B = S.find_first_not_of(' '), E = S.find_last_not_of(' ');
  return B == std::string::npos ? "" : S.substr(B, E - B + 1);
}

// UEFIExtract's report: a table of "Type | Subtype | Base | Size | CRC32 |
// Name", the name prefixed by one dash per level.
inline std::vector<ReportRow> ParseReport(const std::string &Text) {
  std::vector<ReportRow> Rows;
  std::istringstream In(Text);
  std::string Line;
  std::getline(In, Line);  // column titles
  while (std::getline(In, Line)) {
    std::vector<std::string> Cells;
    std::istringstream L(Line);
    for (std::string Cell; std::getline(L, Cell, '|');) Cells.push_back(Trim(Cell));
    if (Cells.size() < 6) continue;
    std::string Name = Cells[5];
    for (size_t I = 6; I < Cells.size(); ++I) Name += " | " + Cells[I];
    Rows.push_back({Cells[0], Cells[1], Cells[2], Cells[3], Name});
  }
  return Rows;
}

// UEFIExtract prints the faults it finds on standard output; a volume file
// has no reset vector, so the only note expected is about that.
inline std::vector<std::string> ParserComplaints(const std::string &Out) {
  std::vector<std::string> Lines;
  std::istringstream In(Out);
  for (std::string Line; std::getline(In, Line);)
    if (!Line.empty() && Line.find("Volume Top File") == std::string::npos) Lines.push_back(Line);
  return Lines;
}

inline std::vector<ReportRow> ExtractReport(const ScratchDir &Dir, const std::filesystem::path &Volume) {
  ProcessResult R = RunProcess({"UEFIExtract", Volume.string(), "report"}, Dir.Path());
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  EXPECT_EQ(ParserComplaints(R.Out), std::vector<std::string>{});
  return ParseReport(ReadText(Volume.string() + ".report.txt"));
}

}  // namespace orv::test

#endif
