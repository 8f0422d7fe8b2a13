// boardinfo map as a user runs it: the picture to a file or to standard
// output, the record's fields marked where the run says they point, and
// refusals that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "Base/ByteText.h"
#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Tools/JsonOutput.h"
#include "Tests/Tools/ProcessRunner.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {
namespace {

// A board volume the driver publishes from, behind 0x2000 erased bytes.
std::string WriteFlash(const ScratchDir &Dir) {
  fv::Bytes Volume = Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(Text("DSDT"))}));
  fv::Bytes Flash(0x2000 + Volume.size(), 0xFF);
  std::copy(Volume.begin(), Volume.end(), Flash.begin() + 0x2000);
  WriteBytes(Dir / "flash.fd", Flash);
  return (Dir / "flash.fd").string();
}

TEST(MapCommand, WritesTheSameSvgToAFileOrToStandardOutput) {
  ScratchDir Dir;
  std::string Flash = WriteFlash(Dir);
  ProcessResult ToFile = RunProcess({kTool, "map", Flash, "-o", (Dir / "map.svg").string()}, Dir.Path());
  ASSERT_EQ(ToFile.Exit, 0) << ToFile.Err;
  EXPECT_EQ(ToFile.Out, "");
  ProcessResult ToOut = RunProcess({kTool, "map", Flash, "-o", "-"}, Dir.Path());
  ASSERT_EQ(ToOut.Exit, 0) << ToOut.Err;
  EXPECT_EQ(ToOut.Err, "");
  std::string Svg = ReadText(Dir / "map.svg");
  EXPECT_EQ(ToOut.Out, Svg);
  EXPECT_EQ(Svg.rfind("<svg ", 0), 0u);
  EXPECT_EQ(Svg.substr(Svg.size() - 7), "</svg>\n");
  // The volume's place, the marked files, and the hint that --run adds more.
  for (const char *Expected : {"volume 0 at 0x2000", "board data, volume 0 + 0x", "ACPI tables, volume 0 + 0x",
                               "add --run"})
    EXPECT_NE(Svg.find(Expected), std::string::npos) << Expected;
}

TEST(MapCommand, RunMarksEachFieldWhereTheRunSaysItPoints) {
  ScratchDir Dir;
  std::string Flash = WriteFlash(Dir);
  ProcessResult Ran = RunProcess({kTool, "run", "--image", kImage, "--firmware", Flash, "--json"}, Dir.Path());
  ASSERT_EQ(Ran.Exit, 0) << Ran.Err;
  Json Record = ParseJsonOutput(Ran.Out)["record"];
  ProcessResult Map = RunProcess({kTool, "map", "--run", "--image", kImage, Flash, "-o", "-"}, Dir.Path());
  ASSERT_EQ(Map.Exit, 0) << Map.Err;
  EXPECT_NE(Map.Out.find("driver run: published, 4 record field(s)"), std::string::npos);
  for (const auto &[Key, Name] : {std::pair{"pci", "PCI"}, {"sio", "SIO"}, {"ioapic", "IOAPIC"}, {"dsdt", "DSDT"}}) {
    ASSERT_TRUE(Record[Key].is_object()) << Key;
    std::string Label = std::string(Name) + ": volume 0 + " + base::Hex(Record[Key]["offset"].get<uint64_t>());
    EXPECT_NE(Map.Out.find(">" + Label + "</text>"), std::string::npos) << Label;
  }
}

// A volume the DXE core refuses for a file checksum, given alone: drawn
// across its strip, labelled with the file, the fault and the values.
TEST(MapCommand, AVolumeRefusedForAFileChecksumIsDrawnAndSaysWhy) {
  ScratchDir Dir;
  fv::Bytes Volume = Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(Text("DSDT"))}));
  constexpr size_t kFirstFile = 0x48;
  Volume[kFirstFile + sizeof(EFI_FFS_FILE_HEADER) + 4] ^= 0x01;
  WriteBytes(Dir / "bad.fv", Volume);
  ProcessResult Map = RunProcess({kTool, "map", (Dir / "bad.fv").string(), "-o", "-"}, Dir.Path());
  ASSERT_EQ(Map.Exit, 0) << Map.Err;
  for (const std::string Expected :
       {std::string("0 volume(s) offered, 1 left out"), std::string("data-named=\"volume left out\""),
        ">left out: file " + base::FormatGuid(host::kBoardDataFileGuid) + " at 0x48: data checksum is wrong ("})
    EXPECT_NE(Map.Out.find(Expected), std::string::npos) << Expected;
}

TEST(MapCommand, RefusalsAreOneLineAndWriteNothing) {
  ScratchDir Dir;
  std::string Flash = WriteFlash(Dir);
  WriteBytes(Dir / "zeros.bin", fv::Bytes(0x1000, 0));
  std::filesystem::create_directory(Dir / "folder");
  const std::string Out = (Dir / "out.svg").string();
  struct Case {
    std::vector<std::string> Args;
    std::string Says;
  } Cases[] = {
      {{"map", Flash}, "map: -o OUT is required"},
      {{"map", "-o", Out}, "map: FILE is required"},
      {{"map", (Dir / "zeros.bin").string(), "-o", Out}, "zeros.bin: no firmware volume found"},
      {{"map", "--image", kImage, Flash, "-o", Out}, "map: --image needs --run"},
      {{"map", "--run", "--image", (Dir / "missing.efi").string(), Flash, "-o", Out}, "map --run: "},
      {{"map", Flash, "-o", (Dir / "folder").string()}, "only a regular file is written"},
  };
  for (const Case &C : Cases) {
    ProcessResult R = RunProcess([&] {
      std::vector<std::string> A = {kTool};
      A.insert(A.end(), C.Args.begin(), C.Args.end());
      return A;
    }(), Dir.Path());
    EXPECT_EQ(R.Exit, 2) << C.Says;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_FALSE(std::filesystem::exists(Out)) << C.Says;
  }
}

}  // namespace
}  // namespace orv::test
