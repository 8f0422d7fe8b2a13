// Damaged flash images read as the DXE core reads them (a volume it would
// refuse is left out, a file it would skip is skipped, the rest is used),
// and `volumes --json` checked against an independent parser on Debian's
// OVMF image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "Base/ByteText.h"
#include "Tests/Fixtures/AcpiTable.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/VolumeChecksums.h"
#include "Tests/Tools/JsonOutput.h"
#include "Tests/Tools/ProcessRunner.h"
#include "Tests/Tools/UefiExtract.h"
#include "VolumeLib/Format.h"
#include "VolumeLib/SectionDecoders.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {
namespace {

using fv::Bytes;
using fv::File;

constexpr EFI_GUID kVictim = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const std::string kVictimName = "11111111-2222-3333-4444-555555555555";
// BuildVolume's first file starts after its 0x48-byte header.
constexpr size_t kFirstFile = 0x48, kFileHeader = sizeof(EFI_FFS_FILE_HEADER);

Bytes Dsdt() { return AcpiTable({"DSDT", 2, "ORVOEM", "TABLEID1", 1, "TEST", 1}, {}); }
Bytes GoodVolume(std::vector<File> Extra = {}, bool ExtraFirst = false) {
  std::vector<File> Files = {BoardDataFile(BoardData()), AcpiTableFile(Dsdt())};
  Files.insert(ExtraFirst ? Files.begin() : Files.end(), Extra.begin(), Extra.end());
  return Must(fv::BuildVolume(Files));
}
File Victim(uint8_t Fill = 0x5A) { return {kVictim, EFI_FV_FILETYPE_RAW, {}, Bytes(64, Fill)}; }

Json VolumesJson(const ScratchDir &Dir, const std::filesystem::path &Image) {
  ProcessResult R = RunProcess({kTool, "volumes", "--json", Image.string()}, Dir.Path());
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return ParseJsonOutput(R.Out);
}

// A flash image of the good volume and a damaged one after it, in Dir.
std::filesystem::path GoodThenDamaged(const ScratchDir &Dir, const Bytes &Good, const Bytes &Bad) {
  Bytes Flash = Good;
  Flash.insert(Flash.end(), Bad.begin(), Bad.end());
  const std::filesystem::path Image = Dir / "flash.rom";
  WriteBytes(Image, Flash);
  return Image;
}

// The notes of a run that publishes from the good volume, one a line.
std::string PublishedRunNotes(const ScratchDir &Dir, const std::filesystem::path &Image) {
  ProcessResult Run = RunProcess({kTool, "run", "--image", kImage, "--json", "--firmware", Image.string()}, Dir.Path());
  EXPECT_EQ(Run.Exit, 0) << Run.Err;
  Json R = ParseJsonOutput(Run.Out);
  EXPECT_EQ(R.value("outcome", ""), "published");
  std::string Notes;
  for (const Json &N : R.at("volumes").at("notes")) Notes += N.get<std::string>() + "\n";
  return Notes;
}

// A GUID-defined section's body: its own header fields, then the stream.
void GuidedBody(Bytes &Body, const uint8_t *Fields, const Bytes &Stream) {
  Body.assign(Fields, Fields + fv::kGuidDefinedFieldsSize);
  Body.insert(Body.end(), Stream.begin(), Stream.end());
}

// A sum written out here, apart from the library's, so the values the
// report gives are checked against arithmetic of the test's own.
uint8_t DataChecksum(const Bytes &V, size_t File, size_t Size) {
  unsigned Sum = 0;
  for (size_t I = File + kFileHeader; I < File + Size; ++I) Sum += V[I];
  return static_cast<uint8_t>(0x100 - (Sum & 0xFF));
}

// A good volume with the board data, then a volume the DXE core refuses: the
// run publishes from the first, and run and volumes name the second, its
// file, where, and the values.
TEST(DamagedImages, AVolumeTheDxeCoreRefusesIsLeftOutAndTheOthersAreUsed) {
  ScratchDir Dir;
  const Bytes Good = GoodVolume();
  const size_t Second = Good.size();
  struct Case {
    const char *Fault;
    std::function<void(Bytes &)> Break;
    bool Values;
    const char *Verdict;  // what the note says the firmware does
  } Cases[] = {
      {"data checksum is wrong", [](Bytes &V) { V[kFirstFile + kFileHeader + 3] ^= 0x10; }, true,
       "the DXE core finds the volume corrupted and installs no file system on it (IsValidFfsFile in FwVol/Ffs.c)"},
      {"header checksum is wrong", [](Bytes &V) { V[kFirstFile + offsetof(EFI_FFS_FILE_HEADER, Type)] = 0x02; }, true,
       "the DXE core finds the volume corrupted and installs no file system on it (IsValidFfsHeader in FwVol/Ffs.c)"},
      {"size 0x4058 overruns the volume",
       [](Bytes &V) {
         V[kFirstFile + offsetof(EFI_FFS_FILE_HEADER, Size) + 1] = 0x40;  // a corrupted file list
         FixFileChecksums(V, kFirstFile);
       },
       false, "the DXE core would sum the file's data outside the volume"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Fault);
    Bytes Bad = Must(fv::BuildVolume({Victim()}));
    C.Break(Bad);
    const std::filesystem::path Image = GoodThenDamaged(Dir, Good, Bad);
    const std::string Notes = PublishedRunNotes(Dir, Image);
    const std::string Where = "file " + kVictimName + " at " + base::Hex(kFirstFile) + " (flash " +
                              base::Hex(Second + kFirstFile) + "): " + C.Fault;
    EXPECT_NE(Notes.find("volume " + Image.string() + " at " + base::Hex(Second) + " (flash " + base::Hex(Second) +
                         ") is left out: " + Where),
              std::string::npos)
        << Notes;

    Json V = VolumesJson(Dir, Image);
    ASSERT_EQ(V.at("volumes").size(), 1u);
    const Json &Left = V.at("inputs").at(0).at("left_out");
    ASSERT_EQ(Left.size(), 1u);
    EXPECT_EQ(Left[0].at("flash"), Second);
    EXPECT_EQ(Left[0].at("file"), kVictimName);
    EXPECT_EQ(Left[0].at("offset"), kFirstFile);
    EXPECT_EQ(Left[0].contains("expected"), C.Values);
    if (std::string(C.Fault) == "data checksum is wrong") {
      EXPECT_EQ(Left[0].at("expected"), DataChecksum(Bad, kFirstFile, kFileHeader + 64));
      EXPECT_EQ(Left[0].at("found"), Bad[kFirstFile + offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1]);
    }
    EXPECT_NE(Notes.find(C.Verdict), std::string::npos) << Notes;
    ProcessResult Text = RunProcess({kTool, "volumes", Image.string()}, Dir.Path());
    EXPECT_NE(Text.Out.find("is left out: " + Where), std::string::npos) << Text.Out;
  }
}

// A file whose section lengths do not add up is kept, as its checksums hold:
// the DXE core fails every ReadSection of it (EFI_INVALID_PARAMETER), not
// its volume. The run publishes from the other volume; run and volumes name
// the section with its place in flash.
TEST(DamagedImages, AFileWithABrokenSectionIsKeptAndOnlyItsReadsFail) {
  ScratchDir Dir;
  const Bytes Good = GoodVolume();
  const size_t Second = Good.size();
  Bytes Bad = Must(fv::BuildVolume(
      {{kVictim, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Text("a")), fv::RawSection(Text("b"))}, {}}}));
  constexpr size_t kSecond = kFirstFile + kFileHeader + 8;  // after the 5-byte raw section, 4-byte aligned
  fv::SetSize24(reinterpret_cast<EFI_COMMON_SECTION_HEADER *>(&Bad[kSecond])->Size, 0x400);
  FixFileChecksums(Bad, kFirstFile);
  const std::filesystem::path Image = GoodThenDamaged(Dir, Good, Bad);
  const std::string Notes = PublishedRunNotes(Dir, Image);
  const std::string Said = "volume 1: file " + kVictimName + ", the raw section at " + base::Hex(kSecond) + " (flash " +
                           base::Hex(Second + kSecond) + ") cannot be read: length 0x400 overruns its file (0x";
  EXPECT_NE(Notes.find(Said), std::string::npos) << Notes;
  EXPECT_NE(Notes.find("every ReadSection of the file answers EFI_INVALID_PARAMETER"), std::string::npos) << Notes;

  Json V = VolumesJson(Dir, Image);
  ASSERT_EQ(V.at("volumes").size(), 2u);
  EXPECT_TRUE(V.at("inputs").at(0).at("left_out").empty());
  const Json &Sections = V.at("volumes").at(1).at("files").at(0).at("sections");
  ASSERT_EQ(Sections.size(), 2u);
  EXPECT_FALSE(Sections[0].contains("broken"));
  EXPECT_EQ(Sections[1].at("flash"), Second + kSecond);
  EXPECT_EQ(Sections[1].at("broken").at("status"), "EFI_INVALID_PARAMETER");
  EXPECT_EQ(Sections[1].at("broken").at("spoils"), "file");
  ProcessResult Text = RunProcess({kTool, "volumes", Image.string()}, Dir.Path());
  EXPECT_NE(Text.Out.find("cannot be read: length 0x400 overruns its file"), std::string::npos) << Text.Out;
}

// A section refused for a decode limit names the option that raises it, in
// the text and in JSON's "fault" alike, for either limit: the decoded bytes
// and the decoding work.
TEST(DamagedImages, ASectionPastADecodeLimitNamesTheOptionThatRaisesIt) {
  struct Case {
    const char *Name;
    fv::Section Section;
    const char *Budget;
    const char *Says;
  } Cases[] = {
      {"decoded bytes", Must(fv::LzmaSection({fv::RawSection(Bytes(64 * 1024, 0))}, 0)), "4K",
       "than the budget for decoded data leaves ("},
      {"decoding work", hostile::OneSymbolBlocks(20000), "1M", "needs more decoding work than the run has left ("},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    WriteBytes(Dir / "v.fv", Must(fv::BuildVolume({{kVictim, EFI_FV_FILETYPE_FREEFORM, {C.Section}, {}}})));
    ProcessResult R =
        RunProcess({kTool, "volumes", "--json", "--max-decoded", C.Budget, (Dir / "v.fv").string()}, Dir.Path());
    ASSERT_EQ(R.Exit, 0) << R.Err;
    const std::string Fault =
        ParseJsonOutput(R.Out).at("volumes").at(0).at("files").at(0).at("sections").at(0).at("broken").at("fault");
    EXPECT_NE(Fault.find(C.Says), std::string::npos) << Fault;
    const std::string Advice = "; raise it with --max-decoded)";
    ASSERT_GE(Fault.size(), Advice.size());
    EXPECT_EQ(Fault.substr(Fault.size() - Advice.size()), Advice) << Fault;
    ProcessResult Text = RunProcess({kTool, "volumes", "--max-decoded", C.Budget, (Dir / "v.fv").string()}, Dir.Path());
    EXPECT_NE(Text.Out.find("cannot be read: " + Fault), std::string::npos) << Text.Out;
  }
}

// When the board data is only in a volume left out, the diagnosis says so
// beside "no volume holds" it.
TEST(DamagedImages, BoardDataOnlyInAVolumeLeftOutIsNamedAsNotSearched) {
  ScratchDir Dir;
  Bytes Bad = GoodVolume();
  Bad[kFirstFile + kFileHeader + 8] ^= 0x01;  // inside the board data: its file's data checksum fails
  Bytes Flash = Must(fv::BuildVolume({Victim()}));
  const size_t BadAt = Flash.size();
  Flash.insert(Flash.end(), Bad.begin(), Bad.end());
  WriteBytes(Dir / "flash.rom", Flash);
  ProcessResult Run =
      RunProcess({kTool, "run", "--image", kImage, "--json", "--firmware", (Dir / "flash.rom").string()}, Dir.Path());
  Json R = ParseJsonOutput(Run.Out);
  EXPECT_EQ(R.value("outcome", ""), "halted");
  std::string Said;
  for (const Json &D : R.at("diagnosis")) Said += D.get<std::string>() + "\n";
  EXPECT_NE(Said.find("no volume holds file 7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4 (board-data file); searched volume 0"),
            std::string::npos)
      << Said;
  EXPECT_NE(Said.find(" at " + base::Hex(BadAt) + " was left out, so not searched: file "
                      "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4 at 0x48: data checksum is wrong"),
            std::string::npos)
      << Said;
}

// Files the DXE core steps over: the walk goes on, the board data is found,
// and the file skipped is noted and offered nowhere. Under construction and
// header-invalid files are stepped over by their header alone, so they sit
// last (their erased data is then free space); a deleted one by its size.
TEST(DamagedImages, FilesTheDxeCoreSkipsAreSkippedWithANote) {
  ScratchDir Dir;
  // Erase polarity 1: a state bit is set by clearing it.
  constexpr uint8_t kConstruction = EFI_FILE_HEADER_CONSTRUCTION;
  constexpr uint8_t kInvalid = kConstruction | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID | EFI_FILE_HEADER_INVALID;
  constexpr uint8_t kDeleted = kConstruction | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID | EFI_FILE_DELETED;
  struct Case {
    const char *Says;
    uint8_t State;
    bool First;
  } Cases[] = {
      {"under construction", kConstruction, false},
      {"its header is marked invalid", kInvalid, false},
      {"deleted", kDeleted, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Says);
    Bytes V = GoodVolume({Victim(C.First ? 0x5A : 0xFF)}, C.First);
    WriteBytes(Dir / "v.fv", V);
    Json Before = VolumesJson(Dir, Dir / "v.fv");
    size_t At = 0;
    for (const Json &F : Before.at("volumes").at(0).at("files"))
      if (F.at("name") == kVictimName) At = F.at("offset");
    ASSERT_NE(At, 0u);
    V[At + offsetof(EFI_FFS_FILE_HEADER, State)] = static_cast<uint8_t>(~C.State);
    WriteBytes(Dir / "v.fv", V);

    Json After = VolumesJson(Dir, Dir / "v.fv");
    const Json &Volume = After.at("volumes").at(0);
    ASSERT_EQ(Volume.at("skipped").size(), 1u);
    EXPECT_EQ(Volume.at("skipped")[0].at("offset"), At);
    for (const Json &F : Volume.at("files")) EXPECT_NE(F.at("name"), kVictimName);
    std::string Notes;
    for (const Json &N : After.at("notes")) Notes += N.get<std::string>() + "\n";
    EXPECT_NE(Notes.find("file " + kVictimName + " at " + base::Hex(At) + " (flash " + base::Hex(At) +
                         ") is skipped, as the DXE core skips it: " + C.Says),
              std::string::npos)
        << Notes;

    ProcessResult Run = RunProcess({kTool, "run", "--image", kImage, "--fv", (Dir / "v.fv").string()}, Dir.Path());
    EXPECT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
  }
}

// Board data inside an encapsulation the parser does not open is named as
// possibly there, never as absent.
TEST(Encodings, BoardDataInAnEncodingNotOpenedIsNamedInTheDiagnosis) {
  ScratchDir Dir;
  const std::vector<fv::Section> Inner = {fv::FreeformSection(host::kBoardDataSectionGuid, BoardData())};
  fv::Section UnknownCompression = Must(fv::NotCompressedSection(Inner));
  UnknownCompression.Body[fv::kCompressionTypeAt] = 0x7E;  // no compression type the format defines
  const EFI_GUID kVendor = {0x5EC7E7ED, 0x1234, 0x4321, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
  fv::Section VendorGuided{EFI_SECTION_GUID_DEFINED, {}};
  {
    EFI_GUID_DEFINED_SECTION H{};
    H.SectionDefinitionGuid = kVendor;
    H.DataOffset = sizeof H;
    H.Attributes = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
    const uint8_t *Fields = reinterpret_cast<const uint8_t *>(&H) + sizeof(EFI_COMMON_SECTION_HEADER);
    GuidedBody(VendorGuided.Body, Fields, Must(fv::EncodeSections(Inner)));
  }
  struct Case {
    const char *Encoding;
    fv::Section Wrapper;
  } Cases[] = {
      {"unknown compression type 0x7e", UnknownCompression},
      {"GUID-defined encoding 5EC7E7ED-1234-4321-ABCD-EF0123456789", VendorGuided},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Encoding);
    WriteBytes(Dir / "v.fv", Must(fv::BuildVolume({BoardDataFile({C.Wrapper}), AcpiTableFile(Dsdt())})));
    ProcessResult Run = RunProcess({kTool, "run", "--image", kImage, "--json", "--fv", (Dir / "v.fv").string()}, Dir.Path());
    Json R = ParseJsonOutput(Run.Out);
    EXPECT_EQ(R.value("outcome", ""), "halted");
    std::string Said;
    for (const Json &D : R.at("diagnosis")) Said += D.get<std::string>() + "\n";
    EXPECT_NE(Said.find("the board data may be inside the section at 0x60 (flash 0x60) of file "
                        "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4 in volume 0, in an encoding not opened: " +
                        std::string(C.Encoding)),
              std::string::npos)
        << Said;
    EXPECT_EQ(Said.find("has no freeform section"), std::string::npos) << Said;
    // ... and as a finding, placed.
    const std::vector<Json> Found = FindingsOf(R, "volumes");
    auto It = std::find_if(Found.begin(), Found.end(), [](const Json &F) { return F.at("kind") == "encoding-not-opened"; });
    ASSERT_NE(It, Found.end()) << R.at("findings");
    EXPECT_EQ(It->at("offset"), 0x60);
    EXPECT_EQ(It->at("flash"), 0x60);
    EXPECT_EQ(It->at("found"), C.Encoding);
    Json V = VolumesJson(Dir, Dir / "v.fv");
    ASSERT_EQ(V.at("unopened").size(), 1u);
    EXPECT_EQ(V.at("unopened")[0].at("encoding"), C.Encoding);
  }
}

// Flash coordinates through nested volumes: a plain one lies at its section's
// data in flash, its files at that plus their offset; one inside an LZMA
// section is given as decoded, at the flash offset of the section.
TEST(VolumesJson, NestedVolumesAreGivenInFlashCoordinates) {
  ScratchDir Dir;
  const Bytes Inner = GoodVolume();
  Bytes Flash(0x1000, 0xFF);
  for (bool Compressed : {false, true}) {
    const Bytes Outer = Must(fv::BuildVolume({hostile::Holding(Inner, Compressed)}));
    Flash.insert(Flash.end(), Outer.begin(), Outer.end());
  }
  WriteBytes(Dir / "nested.rom", Flash);
  Json J = VolumesJson(Dir, Dir / "nested.rom");
  const Json &Volumes = J.at("volumes");
  ASSERT_EQ(Volumes.size(), 4u);  // the two outer ones, then the two nested
  for (int Compressed = 0; Compressed < 2; ++Compressed) {
    SCOPED_TRACE(Compressed ? "inside LZMA" : "plain");
    const Json &Outer = Volumes.at(Compressed), &Nested = Volumes.at(2 + Compressed);
    EXPECT_EQ(Nested.at("parent"), Compressed);
    const uint64_t OuterAt = Outer.at("flash");
    // The holding file's last section: the volume image (or the LZMA one around it).
    const Json &Section = Outer.at("files").at(0).at("sections").back();
    EXPECT_EQ(Section.at("flash"), OuterAt + Section.at("offset").get<uint64_t>());
    EXPECT_EQ(Nested.at("decoded"), Compressed == 1);
    const uint64_t HeaderSize = Compressed ? 0 : sizeof(EFI_COMMON_SECTION_HEADER);
    EXPECT_EQ(Nested.at("flash"), Section.at("flash").get<uint64_t>() + HeaderSize);
    const Json &File = Nested.at("files").at(0);
    EXPECT_EQ(File.at("name"), "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4");
    if (!Compressed)
      EXPECT_EQ(File.at("flash"), Nested.at("flash").get<uint64_t>() + File.at("offset").get<uint64_t>());
    else
      EXPECT_EQ(File.at("flash"), Section.at("flash"));
    // The nested volume's bytes in flash are the inner volume's.
    if (!Compressed) EXPECT_TRUE(std::equal(Inner.begin(), Inner.end(), Flash.begin() + Nested.at("flash").get<size_t>()));
  }
}

// The volumes, files (pad files included) and sections UEFIExtract finds in
// Debian's OVMF image are the ones `volumes --json` gives, at the same flash
// offsets where UEFIExtract gives one (it gives none inside decoded bytes).
TEST(VolumesJson, DebianOvmfMatchesUefiExtract) {
  ScratchDir Dir;
  const std::filesystem::path Image = Dir / "OVMF_CODE_4M.fd";
  std::filesystem::copy_file("/usr/share/OVMF/OVMF_CODE_4M.fd", Image);
  ProcessResult X = RunProcess({"UEFIExtract", Image.string(), "report"}, Dir.Path());
  ASSERT_EQ(X.Exit, 0) << X.Out << X.Err;
  std::vector<ReportRow> Rows = ParseReport(ReadText(Image.string() + ".report.txt"));
  Json J = VolumesJson(Dir, Image);

  // Name GUIDs with the level dashes taken off: "--- 7B9A..." -> "7B9A...".
  auto Bare = [](const std::string &Name) {
    std::string S = Name.substr(Name.find_first_not_of("- "));
    return S.substr(0, S.find(' '));
  };
  struct Counts {
    size_t Volumes = 0, Files = 0, Pads = 0, Sections = 0;
  } Theirs, Ours;
  std::map<std::string, std::pair<std::string, std::string>> TheirVolumes;  // name -> base, size
  std::map<std::string, std::string> TheirFiles;                           // name -> base
  for (const ReportRow &R : Rows) {
    if (R.Type == "Volume") ++Theirs.Volumes, TheirVolumes[Bare(R.Name)] = {R.Base, R.Size};
    if (R.Type == "File" && R.Subtype == "Pad") ++Theirs.Pads;
    else if (R.Type == "File") ++Theirs.Files, TheirFiles[Bare(R.Name)] = R.Base;
    if (R.Type == "Section") ++Theirs.Sections;
  }
  std::function<size_t(const Json &)> CountSections = [&](const Json &Sections) {
    size_t N = 0;
    for (const Json &S : Sections) N += 1 + (S.contains("sections") ? CountSections(S.at("sections")) : 0);
    return N;
  };
  auto Hex8 = [](uint64_t V) {
    char B[16];
    std::snprintf(B, sizeof B, "%08llX", static_cast<unsigned long long>(V));
    return std::string(B);
  };
  for (const Json &V : J.at("volumes")) {
    ++Ours.Volumes;
    ASSERT_FALSE(V.at("name").is_null());
    const std::string Name = V.at("name");
    ASSERT_TRUE(TheirVolumes.count(Name)) << Name;
    EXPECT_EQ(TheirVolumes[Name].first, V.at("decoded").get<bool>() ? "N/A" : Hex8(V.at("flash"))) << Name;
    EXPECT_EQ(TheirVolumes[Name].second, Hex8(V.at("length"))) << Name;
    Ours.Pads += V.at("pad_files").size();
    for (const Json &F : V.at("files")) {
      ++Ours.Files;
      Ours.Sections += CountSections(F.at("sections"));
      const std::string FileName = F.at("name");
      ASSERT_TRUE(TheirFiles.count(FileName)) << FileName;
      EXPECT_EQ(TheirFiles[FileName], F.at("decoded").get<bool>() ? "N/A" : Hex8(F.at("flash"))) << FileName;
    }
  }
  EXPECT_EQ(Ours.Volumes, Theirs.Volumes);
  EXPECT_EQ(Ours.Files, Theirs.Files);
  EXPECT_EQ(Ours.Pads, Theirs.Pads);
  EXPECT_EQ(Ours.Sections, Theirs.Sections);
  EXPECT_GT(Ours.Sections, 400u);  // the DXE volume's, decoded from LZMA, are among them
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// `check` on Debian's OVMF with a board volume appended whose nested volume
// is damaged: the DXE core installs the nested volume or leaves it out by
// its header's rules, and the board data beside it is found either way.
TEST(DamagedImages, CheckOnOvmfWithADamagedNestedVolumeGivesTheDxeCoresVerdict) {
  const Bytes Ovmf = ReadBytes("/usr/share/OVMF/OVMF_CODE_4M.fd");
  ASSERT_FALSE(Ovmf.empty());
  const Bytes Inner = Must(fv::BuildVolume({Victim()}));
  struct Case {
    const char *Name;
    std::function<void(Bytes &)> Break;
    const char *Note;  // of the nested volume left out, or nullptr: installed
  } Cases[] = {
      {"revision 1", [](Bytes &V) { V[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision)] = 1; fv::SealVolumeHeader(V.data()); },
       nullptr},
      {"a header checksum", [](Bytes &V) { V[0] ^= 1; },
       "is left out: volume header checksum is wrong, 0xd6ce expected, 0xd6cf found; the DXE core installs no file "
       "system on it (VerifyFvHeaderChecksum in FwVol/Ffs.c)"},
      {"no signature", [](Bytes &V) { V[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)] = 'X'; },
       "is left out: no volume signature (_FVH); the DXE core installs no file system on it"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes Nested = Inner;
    C.Break(Nested);
    ScratchDir Dir;
    Bytes Flash = Ovmf;
    const EFI_GUID Holder = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x66}};
    const Bytes Board = GoodVolume({Must(fv::VolumeImageFile(Holder, Nested))});
    Flash.insert(Flash.end(), Board.begin(), Board.end());
    WriteBytes(Dir / "board.fd", Flash);
    ProcessResult R = RunProcess({kTool, "check", "--image", kImage, "--json", "--firmware", (Dir / "board.fd").string()},
                                 Dir.Path());
    EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
    const Json J = ParseJsonOutput(R.Out);
    EXPECT_EQ(J.value("outcome", ""), "published") << R.Out;
    // check reports each board on its own: this one is the only board.
    ASSERT_TRUE(J.contains("boards") && J["boards"].size() == 1) << R.Out;
    std::string Notes;
    for (const Json &N : J["boards"][0].value("volumes", Json::object()).value("notes", Json::array()))
      Notes += N.get<std::string>() + "\n";
    if (C.Note) EXPECT_NE(Notes.find("the volume in volume 2 file 11111111-2222-3333-4444-555555555566 section at "), std::string::npos) << Notes;
    if (C.Note) EXPECT_NE(Notes.find(C.Note), std::string::npos) << Notes;
    else EXPECT_EQ(Notes.find("is left out"), std::string::npos) << Notes;
  }
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// The board data in a CRC32 section that requires processing, appended to
// Debian's OVMF: its DXE core has no CRC32 handler, so the run halts unless
// --handlers gives one.
TEST(DamagedImages, HandlersAreOvmfsUnlessGiven) {
  const Bytes Ovmf = ReadBytes("/usr/share/OVMF/OVMF_CODE_4M.fd");
  ASSERT_FALSE(Ovmf.empty());
  const Bytes Inner = Must(fv::EncodeSections(BoardDataFile(BoardData()).Sections));
  const Bytes Board = Must(fv::BuildVolume({BoardDataFile(std::vector<fv::Section>{Crc32Section(Inner)}), AcpiTableFile(Dsdt())}));
  ScratchDir Dir;
  Bytes Flash = Ovmf;
  Flash.insert(Flash.end(), Board.begin(), Board.end());
  WriteBytes(Dir / "board.fd", Flash);
  struct Case {
    std::vector<std::string> Extra;
    const char *Outcome, *Note;
  } Cases[] = {
      {{}, "halted", "GUIDed section handlers: lzma (those the DXE core in volume "},
      {{"--handlers", "lzma,crc32"}, "published", "GUIDed section handlers: lzma,crc32 (as --handlers gives them)"},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Argv = {kTool, "run", "--image", kImage, "--json", "--firmware", (Dir / "board.fd").string()};
    Argv.insert(Argv.end(), C.Extra.begin(), C.Extra.end());
    ProcessResult R = RunProcess(Argv, Dir.Path());
    const Json J = ParseJsonOutput(R.Out);
    EXPECT_EQ(J.value("outcome", ""), C.Outcome) << R.Out;
    EXPECT_NE(R.Out.find(C.Note), std::string::npos) << R.Out;
  }
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// A volume file the DXE core would find corrupted, or holding a nested
// volume it would leave out, is noted as a flash image's volume is: the
// input is not refused, and with nothing else offered the run halts saying so.
TEST(DamagedImages, AVolumeFileLeftOutIsNotedNotRefused) {
  ScratchDir Dir;
  Bytes Bad = Must(fv::BuildVolume({Victim()}));
  Bad[kFirstFile + kFileHeader + 3] ^= 0x10;
  Bytes NestedBad = Bad;
  Bytes Holder = GoodVolume({Must(fv::VolumeImageFile(
      {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x77}}, NestedBad))});
  WriteBytes(Dir / "bad.fv", Bad);
  WriteBytes(Dir / "holder.fv", Holder);
  struct Case {
    const char *File, *Outcome, *Note;
  } Cases[] = {
      {"bad.fv", "halted", ") is left out: file " },
      {"holder.fv", "published", "the volume in volume 0 file 11111111-2222-3333-4444-555555555577 section at "},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.File);
    ProcessResult R = RunProcess({kTool, "run", "--image", kImage, "--json", "--fv", (Dir / C.File).string()}, Dir.Path());
    EXPECT_NE(R.Exit, 2) << R.Err;
    const Json J = ParseJsonOutput(R.Out);
    EXPECT_EQ(J.value("outcome", ""), C.Outcome) << R.Out;
    std::string Notes;
    for (const Json &N : J.value("volumes", Json::object()).value("notes", Json::array())) Notes += N.get<std::string>() + "\n";
    EXPECT_NE(Notes.find(C.Note), std::string::npos) << Notes;
    EXPECT_NE(Notes.find("data checksum is wrong"), std::string::npos) << Notes;
  }
}

}  // namespace
}  // namespace orv::test
