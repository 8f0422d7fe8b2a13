// Which image `boardinfo run` starts: the flash's own build of the module
// (the file named with the INF's FILE_GUID), the installed image when the
// flash has none, --image over both; and what the report says about it.
#include <gtest/gtest.h>

#include "Base/Guid.h"
#include "Tests/Fixtures/AcpiTable.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Tools/JsonOutput.h"
#include "Tests/Tools/ProcessRunner.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {
namespace {

using fv::Bytes;
using fv::File;
using fv::Section;

EFI_GUID ModuleGuid() {
  EFI_GUID G;
  EXPECT_TRUE(base::ParseGuid(ORV_TOOL_MODULE_GUID, G));
  return G;
}

File DriverFile(std::vector<Section> Sections, EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_DRIVER) {
  return {ModuleGuid(), Type, std::move(Sections), {}};
}

size_t Find(const Bytes &Hay, const Bytes &Needle) {
  auto It = std::search(Hay.begin(), Hay.end(), Needle.begin(), Needle.end());
  EXPECT_NE(It, Hay.end());
  return static_cast<size_t>(It - Hay.begin());
}

TEST(DriverImage, TheFlashsOwnDriverRunsAndTheReportSaysWhichAndWhere) {
  const Bytes Real = ReadBytes(kImage);
  const Bytes Other = PeBuilder().Build();  // returns 0x1234 and publishes nothing
  const File Board = BoardDataFile(BoardData(true, true, true));
  const File Acpi = AcpiTableFile(AcpiTable({"DSDT", 2, "TESTOE", "TESTTABL", 1, "TEST", 1}, {1, 2}));
  auto Plain = [](const Bytes &Image) { return DriverFile({fv::Pe32Section(Image), fv::UserInterfaceSection("OrvBoardInfo2")}); };
  const File Compressed = DriverFile({Must(fv::LzmaSection({fv::Pe32Section(Real), fv::DxeDepexTrueSection()}))});

  struct Case {
    const char *Name;
    std::vector<File> First, Second;  // two volumes, one flash image
    bool ImageOption;
    const char *From;
    int Ran;               // index into module_files, -1 for none
    const Bytes *RanImage;  // the image expected to have run from the flash
    bool Published;
    bool Decoded;
    std::vector<std::string> Notes;  // a piece of each note, in order
  } Cases[] = {
      {"in the flash", {Board, Acpi}, {Plain(Real)}, false, "flash", 0, &Real, true, false, {}},
      {"compressed in the flash", {Board, Acpi, Compressed}, {}, false, "flash", 0, &Real, true, true, {}},
      {"none in the flash", {Board, Acpi}, {}, false, "installed", -1, nullptr, true, false, {}},
      {"two builds: the first volume's runs",
       {Board, Acpi, Plain(Other)},
       {Plain(Real)},
       false,
       "flash",
       0,
       &Other,
       false,
       false,
       {"carry 2 builds of the driver", "another build of the driver, volume 1"}},
      // The dispatcher adds a volume's DRIVER files before its COMBINED ones,
      // whatever their places in the volume.
      {"a COMBINED copy before a DRIVER copy: the DRIVER's runs",
       {Board, Acpi, DriverFile({fv::Pe32Section(Other)}, EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER), Plain(Real)},
       {},
       false,
       "flash",
       0,
       &Real,
       true,
       false,
       {"carry 2 builds of the driver", "another build of the driver, volume 0"}},
      {"--image over the flash's own",
       {Board, Acpi, Plain(Other)},
       {},
       true,
       "option",
       -1,
       nullptr,
       true,
       false,
       {"not run: --image was given"}},
      {"a file with the GUID the dispatcher does not start",
       {Board, Acpi, DriverFile({fv::Pe32Section(Other)}, EFI_FV_FILETYPE_APPLICATION)},
       {},
       false,
       "installed",
       -1,
       nullptr,
       true,
       false,
       {"is not one the DXE dispatcher starts"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    Bytes Flash = Must(fv::BuildVolume(C.First));
    if (!C.Second.empty()) {
      const Bytes Second = Must(fv::BuildVolume(C.Second));
      Flash.insert(Flash.end(), Second.begin(), Second.end());
    }
    WriteBytes(Dir / "flash.fd", Flash);
    std::vector<std::string> Argv = {kTool, "run", "--json", (Dir / "flash.fd").string()};
    if (C.ImageOption) Argv.push_back("--image=" + std::string(kImage));
    ProcessResult R = RunProcess(Argv, Dir.Path());
    EXPECT_EQ(R.Err, "");
    Json Out = ParseJsonOutput(R.Out);
    const Json &Image = Out.at("image");
    EXPECT_EQ(Image.at("from"), C.From);
    EXPECT_EQ(Out.at("record").at("published"), C.Published);
    if (C.Ran < 0) {
      EXPECT_TRUE(Image.at("ran").is_null());
      EXPECT_FALSE(Image.at("path").is_null());
    } else {
      ASSERT_EQ(Image.at("ran"), C.Ran);
      const Json &F = Image.at("module_files").at(C.Ran);
      EXPECT_EQ(F.at("file"), ORV_TOOL_MODULE_GUID);
      EXPECT_EQ(F.at("type"), EFI_FV_FILETYPE_DRIVER);
      EXPECT_EQ(F.at("decoded"), C.Decoded);
      EXPECT_EQ(F.at("image_size"), C.RanImage->size());
      // An undecoded section lies in the flash right before its image.
      if (!C.Decoded) EXPECT_EQ(F.at("flash"), Find(Flash, *C.RanImage) - 4);
      EXPECT_NE(Image.at("text").get<std::string>().find("the flash's own driver: volume " +
                                                         std::to_string(F.at("volume").get<size_t>())),
                std::string::npos)
          << Image.at("text");
    }
    ASSERT_EQ(Image.at("notes").size(), C.Notes.size()) << Image.at("notes").dump();
    for (size_t I = 0; I < C.Notes.size(); ++I)
      EXPECT_NE(Image.at("notes").at(I).get<std::string>().find(C.Notes[I]), std::string::npos)
          << Image.at("notes").at(I);
  }
}

// A driver file the dispatcher would start but cannot load: the run is
// refused, naming the file, rather than made with an image that does not
// boot there; --image still runs one.
TEST(DriverImage, AFlashDriverWithoutAReadablePe32SectionIsRefused) {
  ScratchDir Dir;
  WriteBytes(Dir / "flash.fd", Must(fv::BuildVolume({BoardDataFile(BoardData(true, true, true)),
                                                       DriverFile({fv::RawSection({1, 2, 3})})})));
  ProcessResult R = RunProcess({kTool, "check", (Dir / "flash.fd").string()}, Dir.Path());
  EXPECT_EQ(R.Exit, 2);
  EXPECT_EQ(R.Out, "");
  EXPECT_NE(R.Err.find(std::string("file ") + ORV_TOOL_MODULE_GUID), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("PE32 section cannot be read (EFI_NOT_FOUND)"), std::string::npos) << R.Err;
  ProcessResult Given =
      RunProcess({kTool, "check", "--image", kImage, (Dir / "flash.fd").string()}, Dir.Path());
  EXPECT_EQ(Given.Err, "");
  EXPECT_NE(Given.Out.find("PE32 section cannot be read (EFI_NOT_FOUND); not run"), std::string::npos) << Given.Out;
}

// The text report names the image before the driver speaks.
TEST(DriverImage, TheTextReportSaysWhichImageRan) {
  ScratchDir Dir;
  const Bytes Real = ReadBytes(kImage);
  WriteBytes(Dir / "flash.fd", Must(fv::BuildVolume({BoardDataFile(BoardData(true, true, true)),
                                                       DriverFile({fv::Pe32Section(Real)})})));
  const std::string Path = (Dir / "flash.fd").string();
  ProcessResult R = RunProcess({kTool, "run", Path}, Dir.Path());
  EXPECT_EQ(R.Err, "");
  const std::string Line = "image: the flash's own driver: volume 0 (" + Path + "), file " +
                           std::string(ORV_TOOL_MODULE_GUID);
  // The verdict first, then the image that gave it.
  EXPECT_EQ(R.Out.rfind("outcome: ", 0), 0u) << R.Out;
  EXPECT_EQ(R.Out.find('\n' + Line), R.Out.find('\n')) << R.Out;
}

}  // namespace
}  // namespace orv::test
