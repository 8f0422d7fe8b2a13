// Volumes written by `boardinfo mkfv`, checked by an independent parser
// (UEFIExtract from uefitool-cli) and the command's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Host/Guid.h"
#include "Host/KnownGuids.h"
#include "Host/VolumeSet.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Tools/ProcessRunner.h"

namespace orv::test {
namespace {

const char *kTool = ORV_BOARDINFO_TOOL;

struct ReportRow {
  std::string Type, Subtype, Base, Size, Name;
};

std::string Trim(const std::string &S) {
  size_t B = S.find_first_not_of(' '), E = S.find_last_not_of(' ');
  return B == std::string::npos ? "" : S.substr(B, E - B + 1);
}

// UEFIExtract's report: a table of "Type | Subtype | Base | Size | CRC32 |
// Name", the name prefixed by one dash per level.
std::vector<ReportRow> ParseReport(const std::string &Text) {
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
std::vector<std::string> ParserComplaints(const std::string &Out) {
  std::vector<std::string> Lines;
  std::istringstream In(Out);
  for (std::string Line; std::getline(In, Line);)
    if (!Line.empty() && Line.find("Volume Top File") == std::string::npos) Lines.push_back(Line);
  return Lines;
}

std::vector<ReportRow> ExtractReport(const ScratchDir &Dir, const std::filesystem::path &Volume) {
  ProcessResult R = RunProcess({"UEFIExtract", Volume.string(), "report"}, Dir.Path());
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  EXPECT_EQ(ParserComplaints(R.Out), std::vector<std::string>{});
  return ParseReport(ReadText(Volume.string() + ".report.txt"));
}

TEST(Mkfv, BoardDataDsdtAndDriverParseInUefiExtract) {
  ScratchDir Dir;
  WriteBytes(Dir / "pci.bin", {'$', 'P', 'C', 'I', 'D', 'A', 'T', 'A', 1, 2, 3});
  WriteBytes(Dir / "other.bin", std::vector<uint8_t>(37, 0x5A));
  WriteBytes(Dir / "dsdt.aml", std::vector<uint8_t>(36, 0x44));
  WriteBytes(Dir / "driver.efi", PeBuilder{}.Build());
  WriteBytes(Dir / "blob.bin", {9, 8, 7});
  ProcessResult R = RunProcess({kTool, "mkfv", "-o", (Dir / "out.fv").string(), "--board-data",
                                (Dir / "pci.bin").string(), "--board-data", (Dir / "other.bin").string(), "--dsdt",
                                (Dir / "dsdt.aml").string(), "--driver", (Dir / "driver.efi").string(), "--file",
                                "11111111-2222-3333-4444-555555555555:raw:" + (Dir / "blob.bin").string()},
                               Dir.Path());
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Err, "");

  std::vector<ReportRow> Rows = ExtractReport(Dir, Dir / "out.fv");
  std::vector<std::vector<std::string>> Expected = {
      {"Image", "UEFI", "UEFI image"},
      {"Volume", "FFSv2", "- 8C8CE578-8A3D-4F1C-9935-896185C32DD3"},
      {"File", "Freeform", "-- 7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4"},
      {"Section", "Freeform subtype GUID", "--- 9BEC7109-6D7A-413A-8E4B-019CED0503E1"},
      {"Section", "Freeform subtype GUID", "--- 9BEC7109-6D7A-413A-8E4B-019CED0503E1"},
      {"File", "Freeform", "-- 7E374E25-8E01-4FEE-87F2-390C23C606CD"},
      {"Section", "Raw", "--- Raw section"},
      {"File", "DXE driver", std::string("-- ") + ORV_TOOL_MODULE_GUID + " | OrvBoardInfo2"},
      {"Section", "PE32 image", "--- PE32 image section"},
      {"Section", "DXE dependency", "--- DXE dependency section"},
      {"Section", "UI", "--- UI section"},
      {"File", "Raw", "-- 11111111-2222-3333-4444-555555555555"},
      {"Free space", "", "-- Volume free space"},
  };
  ASSERT_EQ(Rows.size(), Expected.size());
  for (size_t I = 0; I < Rows.size(); ++I) {
    EXPECT_EQ(Rows[I].Type, Expected[I][0]) << "row " << I;
    EXPECT_EQ(Rows[I].Subtype, Expected[I][1]) << "row " << I;
    EXPECT_EQ(Rows[I].Name, Expected[I][2]) << "row " << I;
  }
  // Sizes as written: section header and subtype GUID before the contents,
  // files at 8-byte boundaries.
  EXPECT_EQ(Rows[3].Size, "0000001F");  // 4 + 16 + 11
  EXPECT_EQ(Rows[6].Size, "00000028");  // 4 + 36
  for (const ReportRow &Row : Rows)
    if (Row.Type == "File") EXPECT_EQ(std::stoul(Row.Base, nullptr, 16) % 8, 0u) << Row.Name;

  // The emulation's own parser sees the same, and the driver's bytes intact.
  host::VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Set.AddVolumeFile("out.fv", ReadBytes(Dir / "out.fv"), Error)) << Error;
  const host::Volume &V = Set.Volumes()[0];
  ASSERT_EQ(V.Files.size(), 4u);
  EXPECT_EQ(host::FormatGuid(V.Files[2].Name), ORV_TOOL_MODULE_GUID);
  ASSERT_EQ(V.Files[2].Sections.size(), 3u);
  const host::SectionNode &Pe = V.Files[2].Sections[0];
  EXPECT_EQ(Pe.Type, EFI_SECTION_PE32);
  EXPECT_EQ(std::vector<uint8_t>(V.Bytes.begin() + Pe.DataOffset(), V.Bytes.begin() + Pe.DataOffset() + Pe.DataSize()),
            PeBuilder{}.Build());
  EXPECT_EQ(V.Files[2].Sections[1].Type, EFI_SECTION_DXE_DEPEX);
  EXPECT_EQ(V.Files[2].Sections[2].Text, "OrvBoardInfo2");
  EXPECT_TRUE(host::SameGuid(V.Files[0].Sections[1].Guid, host::kBoardDataSectionGuid));
}

TEST(Mkfv, RefusesBadArgumentsWithOneLineAndNoOutput) {
  ScratchDir Dir;
  WriteBytes(Dir / "dsdt.aml", std::vector<uint8_t>(36, 0x44));
  WriteBytes(Dir / "notpe.efi", std::vector<uint8_t>(100, 0));
  WriteBytes(Dir / "keep.fv", {1, 2, 3});
  const std::string Out = (Dir / "keep.fv").string(), Dsdt = (Dir / "dsdt.aml").string();
  struct Case {
    std::vector<std::string> Args;
    std::string Names;  // what the error line must mention
  } Cases[] = {
      {{"--dsdt", Dsdt}, "-o OUT"},
      {{"-o", Out, "--dsdt", (Dir / "missing.aml").string()}, "missing.aml: No such file or directory"},
      {{"-o", Out, "--board-data", Dir.Path().string()}, "is a directory"},
      {{"-o", Out, "--driver", (Dir / "notpe.efi").string()}, "notpe.efi: not a PE image"},
      {{"-o", Out, "--file", "1234:raw:" + Dsdt}, "'1234' is not a GUID"},
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:bogus:" + Dsdt}, "unknown file type 'bogus'"},
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:raw"}, "expected GUID:TYPE:FILE"},
      {{"-o", Out, "--frobnicate"}, "unknown argument '--frobnicate'"},
      {{"-o", Out, "--dsdt"}, "--dsdt needs a value"},
      {{"-o", Out, "--file", "7E374E25-8E01-4FEE-87F2-390C23C606CD:raw:" + Dsdt, "--dsdt", Dsdt}, "two files named"},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Argv = {kTool, "mkfv"};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    ProcessResult R = RunProcess(Argv, Dir.Path());
    EXPECT_EQ(R.Exit, 2) << C.Names;
    EXPECT_EQ(R.Err.rfind("boardinfo: ", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find(C.Names), std::string::npos) << R.Err;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
    EXPECT_EQ(ReadBytes(Dir / "keep.fv"), (std::vector<uint8_t>{1, 2, 3})) << C.Names;
  }
  for (const auto &Entry : std::filesystem::directory_iterator(Dir.Path()))
    EXPECT_EQ(Entry.path().filename().string().find(".tmp."), std::string::npos) << Entry.path();
}

}  // namespace
}  // namespace orv::test
