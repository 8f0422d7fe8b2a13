// Volumes written by `boardinfo mkfv`, checked by an independent parser
// (UEFIExtract from uefitool-cli), and the refusals of the command and of the
// volume writer under it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "VolumeLib/VolumeSet.h"
#include "Pi/PiFirmwareVolume.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Fixtures/VolumeChecksums.h"
#include "Tests/Tools/ProcessRunner.h"
#include "Tests/Tools/UefiExtract.h"
#include "VolumeLib/VolumeWriter.h"
#include "Tests/Fixtures/HostResult.h"

namespace orv::test {
namespace {

// Type, subtype and name of each row, in UEFIExtract's order.
void ExpectRows(const std::vector<ReportRow> &Rows, const std::vector<std::vector<std::string>> &Expected) {
  ASSERT_EQ(Rows.size(), Expected.size());
  for (size_t I = 0; I < Rows.size(); ++I) {
    EXPECT_EQ(Rows[I].Type, Expected[I][0]) << "row " << I;
    EXPECT_EQ(Rows[I].Subtype, Expected[I][1]) << "row " << I;
    EXPECT_EQ(Rows[I].Name, Expected[I][2]) << "row " << I;
  }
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
  ASSERT_NO_FATAL_FAILURE(ExpectRows(Rows, Expected));
  // Sizes as written: section header and subtype GUID before the contents,
  // files at 8-byte boundaries.
  EXPECT_EQ(Rows[3].Size, "0000001F");  // 4 + 16 + 11
  EXPECT_EQ(Rows[6].Size, "00000028");  // 4 + 36
  for (const ReportRow &Row : Rows)
    if (Row.Type == "File") EXPECT_EQ(std::stoul(Row.Base, nullptr, 16) % 8, 0u) << Row.Name;

  // The emulation's own parser sees the same, and the driver's bytes intact.
  fv::VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("out.fv", ReadBytes(Dir / "out.fv")), Error)) << Error;
  const fv::Volume &V = Set.Volumes()[0];
  ASSERT_EQ(V.Files.size(), 4u);
  EXPECT_EQ(base::FormatGuid(V.Files[2].Name), ORV_TOOL_MODULE_GUID);
  ASSERT_EQ(V.Files[2].Sections.size(), 3u);
  const fv::SectionNode &Pe = V.Files[2].Sections[0];
  EXPECT_EQ(Pe.Type, EFI_SECTION_PE32);
  EXPECT_EQ(std::vector<uint8_t>(V.Bytes.begin() + Pe.DataOffset(), V.Bytes.begin() + Pe.DataOffset() + Pe.DataSize()),
            PeBuilder{}.Build());
  EXPECT_EQ(V.Files[2].Sections[1].Type, EFI_SECTION_DXE_DEPEX);
  EXPECT_EQ(V.Files[2].Sections[2].Text, "OrvBoardInfo2");
  EXPECT_TRUE(base::SameGuid(V.Files[0].Sections[1].Guid, host::kBoardDataSectionGuid));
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
      {{"-o", Out, "--board-data", Dir.Path().string()}, "a directory, not a file to read"},
      {{"-o", Out, "--driver", (Dir / "notpe.efi").string()}, "notpe.efi: not a PE image"},
      {{"-o", Out, "--file", "1234:raw:" + Dsdt}, "'1234' is not a GUID"},
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:bogus:" + Dsdt}, "unknown file type 'bogus'"},
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:raw"}, "expected GUID:TYPE:FILE"},
      {{"-o", Out, "--frobnicate"}, "unknown argument '--frobnicate'"},
      {{"-o", Out, "--dsdt"}, "--dsdt needs a value"},
      {{"-o", Out, "--file", "7E374E25-8E01-4FEE-87F2-390C23C606CD:raw:" + Dsdt, "--dsdt", Dsdt}, "two files named"},
      // Types that make no sense for a file with a name and contents.
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:pad:" + Dsdt}, "a pad file cannot be written"},
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:f0:" + Dsdt}, "a pad file cannot be written"},
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:10:" + Dsdt}, "file type 10 is undefined or reserved"},
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:ff:" + Dsdt}, "file type ff is undefined or reserved"},
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:fv:" + Dsdt}, "dsdt.aml is not a volume: "},
      {{"-o", Out, "--file", "11111111-2222-3333-4444-555555555555:driver:" + Dsdt}, "dsdt.aml: not a PE image"},
      {{"-o", Out, "--board-data", "11111111-2222-3333-4444-555555555555:"}, "no file named"},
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
    EXPECT_EQ(Entry.path().filename().string().find(".boardinfo-"), std::string::npos) << Entry.path();  // temporaries
}

TEST(Mkfv, SubtypesNestedVolumesAndDriverFilesAsEngineersBuildThem) {
  ScratchDir Dir;
  WriteBytes(Dir / "board.bin", {'$', 'P', 'C', 'I', 'D', 'A', 'T', 'A', 1, 2, 3, 4});
  WriteBytes(Dir / "driver.efi", PeBuilder{}.Build());
  // A path whose first part is not a GUID is a path, colon and all.
  WriteBytes(Dir / "not-a-guid:board.bin", {7});
  const std::string Inner = (Dir / "inner.fv").string(), Outer = (Dir / "outer.fv").string();
  const std::string Foreign = "D1A5C0DE-0000-4F7E-9000-0123456789AB";
  ASSERT_EQ(RunProcess({kTool, "mkfv", "-o", Inner, "--board-data", (Dir / "board.bin").string()}, Dir.Path()).Exit, 0);
  ProcessResult R = RunProcess(
      {kTool, "mkfv", "-o", Outer, "--board-data", Foreign + ":" + (Dir / "board.bin").string(), "--board-data",
       (Dir / "not-a-guid:board.bin").string(), "--file", "11111111-2222-3333-4444-555555555555:fv:" + Inner, "--file",
       "11111111-2222-3333-4444-555555555556:driver:" + (Dir / "driver.efi").string()},
      Dir.Path());
  ASSERT_EQ(R.Exit, 0) << R.Err;

  std::vector<ReportRow> Rows = ExtractReport(Dir, Dir / "outer.fv");
  std::vector<std::vector<std::string>> Expected = {
      {"Image", "UEFI", "UEFI image"},
      {"Volume", "FFSv2", "- 8C8CE578-8A3D-4F1C-9935-896185C32DD3"},
      {"File", "Freeform", "-- 7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4"},
      {"Section", "Freeform subtype GUID", "--- " + Foreign},
      {"Section", "Freeform subtype GUID", "--- 9BEC7109-6D7A-413A-8E4B-019CED0503E1"},
      {"File", "Volume image", "-- 11111111-2222-3333-4444-555555555555"},
      {"Section", "Raw", "--- Raw section"},  // puts the volume at its declared alignment
      {"Section", "Volume image", "--- Volume image section"},
      {"Volume", "FFSv2", "---- 8C8CE578-8A3D-4F1C-9935-896185C32DD3"},
      {"File", "Freeform", "----- 7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4"},
      {"Section", "Freeform subtype GUID", "------ 9BEC7109-6D7A-413A-8E4B-019CED0503E1"},
      {"Free space", "", "----- Volume free space"},
      {"File", "DXE driver", "-- 11111111-2222-3333-4444-555555555556"},
      {"Section", "PE32 image", "--- PE32 image section"},
      {"Section", "DXE dependency", "--- DXE dependency section"},
      {"Free space", "", "-- Volume free space"},
  };
  ASSERT_NO_FATAL_FAILURE(ExpectRows(Rows, Expected));

  // The emulation opens the volume image as a nested volume, byte for byte
  // the volume mkfv wrote first.
  fv::VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("outer.fv", ReadBytes(Outer)), Error)) << Error;
  ASSERT_TRUE(Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
  ASSERT_EQ(Set.Volumes().size(), 2u);
  const fv::Volume &Nested = Set.Volumes()[1];
  EXPECT_EQ(Nested.Parent, 0);
  std::vector<uint8_t> InnerBytes = ReadBytes(Inner);
  ASSERT_GE(Nested.Bytes.size(), InnerBytes.size());
  EXPECT_TRUE(std::equal(InnerBytes.begin(), InnerBytes.end(), Nested.Bytes.begin()));
  const fv::FileNode &Board = Set.Volumes()[0].Files[0];
  ASSERT_EQ(Board.Sections.size(), 2u);
  EXPECT_EQ(base::FormatGuid(Board.Sections[0].Guid), Foreign);
  EXPECT_EQ(Board.Sections[1].DataSize(), 16u + 1u);  // the subtype, then the one byte of not-a-guid:board.bin
}

// The output is replaced only when it is a regular file: a rename would turn
// a device, FIFO or socket into a file, and opening a FIFO would block.
TEST(Mkfv, OutputReplacesOnlyRegularFilesAndFollowsLinks) {
  ScratchDir Dir;
  WriteBytes(Dir / "dsdt.aml", std::vector<uint8_t>(36, 0x44));
  const std::string Dsdt = (Dir / "dsdt.aml").string();
  auto Mkfv = [&](const std::string &Out) { return RunProcess({kTool, "mkfv", "-o", Out, "--dsdt", Dsdt}, Dir.Path()); };

  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Dir / "folder");
  int Socket = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::string SocketPath = (Dir / "sock").string();
  ASSERT_LT(SocketPath.size(), sizeof Address.sun_path);
  std::memcpy(Address.sun_path, SocketPath.c_str(), SocketPath.size() + 1);
  ASSERT_EQ(bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof Address), 0);
  std::filesystem::create_symlink(Dir / "fifo", Dir / "link-to-fifo");
  struct Case {
    std::string Out, Says;
  } Refused[] = {
      {(Dir / "fifo").string(), "is a FIFO"},
      {(Dir / "folder").string(), "is a directory"},
      {SocketPath, "is a socket"},
      {"/dev/null", "is a character device"},
      {"/dev/full", "is a character device"},
      {(Dir / "link-to-fifo").string(), "is a FIFO"},
  };
  for (const Case &C : Refused) {
    ProcessResult R = Mkfv(C.Out);
    EXPECT_EQ(R.Exit, 2) << C.Out;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("only a regular file is written"), std::string::npos) << R.Err;
  }
  close(Socket);
  struct stat St;
  ASSERT_EQ(lstat((Dir / "fifo").c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode));
  ASSERT_EQ(stat("/dev/null", &St), 0);
  EXPECT_TRUE(S_ISCHR(St.st_mode));

  // A link is followed: the target gets the volume, the link stays a link;
  // a dangling link creates its target.
  ASSERT_EQ(Mkfv((Dir / "expected.fv").string()).Exit, 0);
  const std::vector<uint8_t> Volume = ReadBytes(Dir / "expected.fv");
  WriteBytes(Dir / "target.fv", {1, 2, 3});
  std::filesystem::create_directory(Dir / "links");
  std::filesystem::create_symlink("../target.fv", Dir / "links" / "out.fv");
  std::filesystem::create_symlink(Dir / "new.fv", Dir / "dangling.fv");
  for (const char *Link : {"links/out.fv", "dangling.fv"}) {
    ProcessResult R = Mkfv((Dir / Link).string());
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(std::filesystem::is_symlink(Dir / Link)) << Link;
  }
  EXPECT_EQ(ReadBytes(Dir / "target.fv"), Volume);
  EXPECT_EQ(ReadBytes(Dir / "new.fv"), Volume);

  // The longest legal name: the temporary's own name stays short.
  std::string Long(NAME_MAX, 'v');
  ProcessResult R = Mkfv((Dir / Long).string());
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(ReadBytes(Dir / Long), Volume);
  for (const auto &Entry : std::filesystem::recursive_directory_iterator(Dir.Path()))
    EXPECT_EQ(Entry.path().filename().string().find(".boardinfo-"), std::string::npos) << Entry.path();
}

// A nested volume starts at the alignment its header declares, as firmware
// requires of a volume it maps in place: 8 bytes, or 4 KiB here.
TEST(Mkfv, NestedVolumesKeepTheAlignmentTheirHeaderDeclares) {
  for (uint32_t Alignment : {8u, 4096u}) {
    SCOPED_TRACE(Alignment);
    ScratchDir Dir;
    fv::File Aligned{{0x22222222, 0, 0, {0}}, EFI_FV_FILETYPE_RAW, {}, {1, 2, 3}};
    Aligned.DataAlignment = Alignment;
    WriteBytes(Dir / "inner.fv", Must(fv::BuildVolume({Aligned})));
    WriteBytes(Dir / "first.bin", std::vector<uint8_t>(13, 0x11));  // so the volume file does not start aligned
    ProcessResult R = RunProcess({kTool, "mkfv", "-o", (Dir / "outer.fv").string(), "--file",
                                  "11111111-2222-3333-4444-555555555554:raw:" + (Dir / "first.bin").string(), "--file",
                                  "11111111-2222-3333-4444-555555555555:fv:" + (Dir / "inner.fv").string()},
                                 Dir.Path());
    ASSERT_EQ(R.Exit, 0) << R.Err;
    ExtractReport(Dir, Dir / "outer.fv");  // no complaint from UEFIExtract
    fv::VolumeSet Set;
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("outer.fv", ReadBytes(Dir / "outer.fv")), Error)) << Error;
    ASSERT_TRUE(Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
    ASSERT_EQ(Set.Volumes().size(), 2u);
    const fv::FileNode &Holder = Set.Volumes()[0].Files.back();
    ASSERT_EQ(Holder.Sections.size(), 2u);
    EXPECT_EQ(Holder.Sections[1].DataOffset() % Alignment, 0u) << Holder.Sections[1].DataOffset();
  }
}

// What the headers cannot hold is refused with a message saying what, and
// the file it concerns; the largest alignment there is still goes in.
TEST(VolumeWriter, RefusesWhatTheHeadersCannotHold) {
  const fv::File Raw{{0x33333333, 0, 0, {0}}, EFI_FV_FILETYPE_RAW, {}, {1, 2, 3}};
  auto AlignedAt = [&](uint32_t Alignment) {
    fv::File F = Raw;
    F.DataAlignment = Alignment;
    return F;
  };
  struct Case {
    std::vector<fv::File> Files;
    uint32_t BlockSize;
    std::string Error;  // empty: written
  } Cases[] = {
      {{}, 0, "block size must be a multiple of 8"},
      {{}, 12, "block size must be a multiple of 8"},
      {{}, 8, ""},
      {{AlignedAt(65537)}, 0x1000, "file 33333333-0000-0000-0000-000000000000: file data alignment past 64 KiB"},
      {{AlignedAt(65536)}, 0x1000, ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Error);
    base::Result<fv::Bytes> Volume = fv::BuildVolume(C.Files, fv::VolumeLayout{false, C.BlockSize});
    ASSERT_EQ(Volume.Ok(), C.Error.empty());
    if (!Volume) EXPECT_EQ(Volume.Error(), C.Error);
  }

  // A volume whose header declares 128 KiB: no file attribute can place it,
  // whether the writer is asked directly or through mkfv.
  fv::Bytes Inner = Must(fv::BuildVolume({Raw}));
  EFI_FIRMWARE_VOLUME_HEADER H;
  std::memcpy(&H, Inner.data(), sizeof H);
  H.Attributes = (H.Attributes & ~EFI_FVB2_ALIGNMENT) | (17u << 16);
  std::memcpy(Inner.data(), &H, sizeof H);
  FixVolumeChecksum(Inner);
  base::Result<fv::File> Holder = fv::VolumeImageFile(Raw.Name, Inner);
  ASSERT_FALSE(Holder.Ok());
  EXPECT_EQ(Holder.Error(), "nested volume alignment past 64 KiB");

  ScratchDir Dir;
  WriteBytes(Dir / "inner.fv", Inner);
  const std::string Arg = "11111111-2222-3333-4444-555555555555:fv:" + (Dir / "inner.fv").string();
  ProcessResult R = RunProcess({kTool, "mkfv", "-o", (Dir / "outer.fv").string(), "--file", Arg}, Dir.Path());
  EXPECT_EQ(R.Exit, 2);
  EXPECT_EQ(R.Err, "boardinfo: --file " + Arg + ": nested volume alignment past 64 KiB\n");
  EXPECT_FALSE(std::filesystem::exists(Dir / "outer.fv"));
}

// Past 16 MiB only the large header holds a file's size, and only FFS3 has
// it: every such file gets it, the later ones too, and a small file stays
// small.
TEST(VolumeWriter, EveryFilePast16MiBGetsTheLargeHeader) {
  const size_t Big = 17u << 20;
  std::vector<fv::File> Files;
  for (uint32_t I = 0; I < 3; ++I)
    Files.push_back({{0x44444440 + I, 0, 0, {0}}, EFI_FV_FILETYPE_RAW, {}, fv::Bytes(I < 2 ? Big : 3, 0x5A)});
  fv::VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("big.fv", Must(fv::BuildVolume(Files))), Error)) << Error;
  const fv::Volume &V = Set.Volumes()[0];
  EXPECT_TRUE(base::SameGuid(V.FileSystem, fv::kFileSystem3Guid));
  ASSERT_EQ(V.Files.size(), 3u);
  for (size_t I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(V.Files[I].HeaderSize, I < 2 ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER));
    EXPECT_EQ(V.Files[I].Size - V.Files[I].HeaderSize, I < 2 ? Big : 3);
  }
}

}  // namespace
}  // namespace orv::test
