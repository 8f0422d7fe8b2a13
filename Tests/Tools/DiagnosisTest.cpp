// `boardinfo run` says why: for each way a board can fail, the volumes that
// show it and the sentence the diagnosis must give; the call trace against
// the calls the driver is known to make; one JSON object on every outcome;
// records that do not hold up; input text escaped.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Tests/Fixtures/AcpiTable.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Tools/JsonOutput.h"
#include "Tests/Tools/ProcessRunner.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {
namespace {

using fv::Bytes;
using fv::File;

const std::string kBoardFile = "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4 (board-data file)";
const std::string kBoardSubtype = "9BEC7109-6D7A-413A-8E4B-019CED0503E1 (board-data subtype)";
const std::string kAcpiGuid = "7E374E25-8E01-4FEE-87F2-390C23C606CD";
const std::string kAcpiFile = kAcpiGuid + " (ACPI table storage file)";
const EFI_GUID kForeign = {0xD1A5C0DE, 0, 0x4F7E, {0x90, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};
const EFI_GUID kOtherFile = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// A bare 36-byte DSDT header; the OEM ID is 6 bytes.
Bytes Dsdt(const std::string &OemId = "ORVOEM") {
  // The body is empty, so the header is the whole table and its length field says 36. The cases
  // below rely on that number, and on the ACPI header layout: byte 4 is the low byte of the length
  // and byte 9 is the checksum.
  return AcpiTable({"DSDT", 2, OemId.c_str(), "TABLEID1", 1, "TEST", 1}, {});
}

// The table with one byte changed, e.g. to break its checksum or its length.
Bytes WithByte(Bytes Table, size_t At, uint8_t Value) {
  // Table is a copy, so the caller's bytes stay as they were. at() throws when the offset lies
  // past the end, which fails the test instead of writing outside the table.
  Table.at(At) = Value;
  return Table;
}

// A raw file has no sections, so its content goes in the last member and the section list stays
// empty. A volume with only this file is well formed yet offers neither the board data nor a DSDT.
File OtherFile() { return {kOtherFile, EFI_FV_FILETYPE_RAW, {}, Text("nothing here")}; }

// The board-data file's name with its last digit changed.
const EFI_GUID kTypoBoardFile = {0x7B9A0A12, 0x42F8, 0x4D4C, {0x82, 0xB6, 0x32, 0xF0, 0xCA, 0x19, 0x53, 0xF5}};

// A DXE core file whose PE32 image says it was built for Machine.
File DxeCoreFile(uint16_t Machine) {
  PeBuilder Core;
  Core.Machine = Machine;
  const EFI_GUID Name = {0xD6A2CB7F, 0x6A18, 0x4E2F, {0xB4, 0x3B, 0x99, 0x20, 0xA7, 0x33, 0x70, 0x0A}};
  return {Name, EFI_FV_FILETYPE_DXE_CORE, {fv::Pe32Section(Core.Build())}, {}};
}

// The raw process result is kept beside the parsed object because tests also compare the exit
// status, standard error and the unparsed bytes of standard output.
struct RunOutput {
  ProcessResult Process;
  Json Out;
};

// Runs the tool with JSON output inside the scratch directory. The caller's arguments go last,
// after the image and the flag, so Args must hold options only and not the program name or the
// command. With no volume option the tool falls back to its built-in sample.
RunOutput RunJson(const ScratchDir &Dir, const std::vector<std::string> &Args, const std::string &Image = kImage) {
  std::vector<std::string> Argv = {kTool, "run", "--image", Image, "--json"};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  RunOutput R;
  R.Process = RunProcess(Argv, Dir.Path());
  // The output is parsed whatever the exit status was, since a refused or faulted run must print
  // its object too. Callers therefore check Process.Exit themselves.
  R.Out = ParseJsonOutput(R.Process.Out);
  return R;
}

// Each expected piece must be part of one sentence of the diagnosis and,
// when Kinds names one for it, that sentence's finding must be of that kind:
// the cause is read as data, not from the words. The sentences are the
// findings' texts, one for one.
void ExpectDiagnosis(const Json &Out, const std::vector<std::string> &Expected,
                     const std::vector<std::string> &Kinds = {}) {
  ASSERT_TRUE(Kinds.empty() || Kinds.size() == Expected.size()) << "a kind for each piece, or none";
  std::vector<std::string> Sentences;
  for (const Json &S : Out.at("diagnosis")) Sentences.push_back(InputBytes(S));
  const Json &Findings = Out.at("diagnosis_findings");
  ASSERT_EQ(Findings.size(), Sentences.size()) << Findings.dump();
  for (size_t I = 0; I < Sentences.size(); ++I) EXPECT_EQ(InputBytes(Findings[I].at("text")), Sentences[I]);
  std::string All;
  for (size_t I = 0; I < Sentences.size(); ++I)
    All += "  [" + Findings[I].at("kind").get<std::string>() + "] " + Sentences[I] + "\n";
  for (size_t E = 0; E < Expected.size(); ++E) {
    bool Found = false;
    for (size_t I = 0; I < Sentences.size() && !Found; ++I)
      Found = Sentences[I].find(Expected[E]) != std::string::npos &&
              (Kinds.empty() || Findings[I].at("kind") == Kinds[E]);
    EXPECT_TRUE(Found) << "no sentence" << (Kinds.empty() ? "" : " of kind " + Kinds[E]) << " says: " << Expected[E]
                       << "\ndiagnosis:\n" << All;
  }
}

// The exit statuses the tables below meet.
const std::map<std::string, int> kExitOf = {{"published", 0}, {"halted", 1}, {"not-installed", 6}};

TEST(Diagnosis, EachWayABoardFailsGetsItsSentence) {
  const Bytes Full = BoardData();
  struct Case {
    const char *Name;
    std::vector<std::vector<File>> Volumes;  // one volume file each, given in order; none: the built-in sample
    std::string Outcome;
    std::vector<std::string> Kinds;  // of the sentence that says each piece of Says
    std::vector<std::string> Says;
    std::vector<std::string> Args = {};
    Bytes Image = {};   // none: the driver
    std::string Never;  // a hint that would mislead here: no sentence may say it
  } Cases[] = {
      {"no board-data file anywhere",
       {{AcpiTableFile(Dsdt())}, {OtherFile()}, {OtherFile()}},
       "halted", {"assertion", "no-board-file"},
       {"the driver halted at its assertion \"ASSERT in BoardInfo/OrvBoardInfo2.cpp on ",
        "no volume holds file " + kBoardFile + "; searched volumes 0-2"}},
      {"only foreign subtypes",
       {{OtherFile()},
        {BoardDataFile({fv::FreeformSection(kForeign, Full), fv::FreeformSection(kForeign, Full),
                    fv::FreeformSection(kForeign, Full)})}},
       "halted", {"no-board-section"},
       {"volume 1 holds the board-data file, but none of its 3 freeform section(s) has subtype " + kBoardSubtype +
        "; found D1A5C0DE-0000-4F7E-9000-0123456789AB"}},
      {"a raw section where the board data should be",
       {{BoardDataFile({fv::RawSection(Full)})}},
       "halted", {"no-board-section"},
       {"volume 0 holds the board-data file, but it has no freeform section; it holds a raw section at 0x"}},
      {"a board-data file of type RAW",
       {{{host::kBoardDataFileGuid, EFI_FV_FILETYPE_RAW, {}, Full}, AcpiTableFile(Dsdt())}},
       "halted", {"raw-board-file"},
       {"volume 0 holds the board-data file, but it is a file of type RAW, whose bytes the firmware reads as no "
        "sections at all: make it a FREEFORM file"},
       {},
       {},
       "it has no freeform section"},
      {"the board data and the DSDT swapped",
       {{BoardDataFile(Dsdt()), AcpiTableFile(Full)}},
       "halted", {"swapped-files"},
       {"the board data and the DSDT are swapped: the board-data section begins with the signature DSDT and the ACPI "
        "table storage file in volume 0 holds $PCIDATA"}},
      {"the board data packed as the ACPI file",
       {{AcpiTableFile(Full)}},
       "halted", {"board-data-in-acpi-file"},
       {"the ACPI table storage file in volume 0 holds $PCIDATA: the board data was packed as the ACPI file; pack it "
        "as a freeform section of subtype " + kBoardSubtype + " in the board-data file " + kBoardFile},
       {},
       {},
       "did you mean " + kAcpiGuid},
      {"two board-data files, the first without the tables",
       {{BoardDataFile(BoardData(false, false, false)), AcpiTableFile(Dsdt()), BoardDataFile(Full)}},
       "halted", {"duplicate-file", "duplicate-file"},
       {"volume 0 holds the board-data file more than once: the firmware takes the first, at 0x48; the one at 0x",
        " is never read, though it holds $PCIDATA and the first does not: remove the first"}},
      {"no PCI table", {{BoardDataFile(BoardData(false, true, true)), AcpiTableFile(Dsdt())}}, "halted", {"no-pci-data"},
       {"the board data (40 bytes, volume 0) holds no $PCIDATA"}},
      {"no SIO table", {{BoardDataFile(BoardData(true, false, true)), AcpiTableFile(Dsdt())}}, "published", {"table-absent"},
       {"no SIO table: the board data (40 bytes, volume 0) holds no $SIODATA"}},
      {"no IOAPIC table", {{BoardDataFile(BoardData(true, true, false)), AcpiTableFile(Dsdt())}}, "published", {"table-absent"},
       {"no IOAPIC table: the board data (40 bytes, volume 0) holds no $APIDATA"}},
      {"no ACPI table storage file", {{BoardDataFile(Full)}, {OtherFile()}}, "published", {"table-absent"},
       {"no DSDT: the ACPI table storage file " + kAcpiGuid + " is absent; searched volumes 0-1"}},
      {"ACPI table storage file without a raw section",
       {{BoardDataFile(Full), {host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM,
                           {fv::FreeformSection(kForeign, Dsdt())}, {}}}},
       "published", {"table-absent"},
       {"no DSDT: volume 0 holds the ACPI table storage file " + kAcpiGuid + ", but it has no raw section"}},
      {"a zero-filled DSDT", {{BoardDataFile(Full), AcpiTableFile(Bytes(36, 0))}}, "published", {"not-a-dsdt"},
       {"begins with \"\\x00\\x00\\x00\\x00\", not the signature DSDT"}},
      // The driver passes on whatever the first raw section holds; what it
      // holds is the board's fault, not the record's, so each is published.
      {"an empty raw section where the DSDT should be", {{BoardDataFile(Full), AcpiTableFile({})}}, "published", {"not-a-dsdt", "not-a-dsdt"},
       {"the DSDT the record points at (0 bytes, volume 0 offset 0x",
        ") is empty: the first raw section of the ACPI table storage file holds no bytes"}},
      {"a DSDT cut within its signature", {{BoardDataFile(Full), AcpiTableFile(Text("DS"))}}, "published", {"not-a-dsdt", "not-a-dsdt"},
       {"(2 bytes, volume 0 offset 0x", ") is too short to hold a table signature"}},
      {"a DSDT cut within its header", {{BoardDataFile(Full), AcpiTableFile(Text("DSDT0123456789"))}}, "published", {"cut-table", "cut-table"},
       {"(14 bytes, volume 0 offset 0x", "): its checksum cannot be told: 14 bytes hold no table header"}},
      {"a DSDT that claims more than the section holds",
       {{BoardDataFile(Full), AcpiTableFile(WithByte(Dsdt(), 4, 100))}},
       "published", {"length-past-section"}, {"): its checksum cannot be told: the table says 100 bytes, the section has 36"}},
      {"a DSDT whose checksum fails",
       {{BoardDataFile(Full), AcpiTableFile(WithByte(Dsdt(), 9, static_cast<uint8_t>(Dsdt()[9] + 1)))}}, "published", {"checksum", "checksum"},
       {"(36 bytes, volume 0 offset 0x", "): its checksum fails"}},
      {"the board data after two foreign sections",
       {{BoardDataFile({fv::FreeformSection(kForeign, Text("decoy")), fv::FreeformSection(kForeign, Full),
                    fv::FreeformSection(host::kBoardDataSectionGuid, Full)}),
         AcpiTableFile(Dsdt())}},
       "published", {"board-section-later", "tables-found"},
       {"the board data is freeform section 2 of the board-data file in volume 0; the 2 before it have other subtypes",
        "every table was found"}},
      {"two ACPI table storage files in one volume: the first is taken",
       {{BoardDataFile(Full), AcpiTableFile(Bytes(36, 0)), AcpiTableFile(Dsdt())}},
       "published", {"duplicate-file", "not-a-dsdt"},
       {"volume 0 holds the ACPI table storage file more than once: the firmware takes the first, at ",
        "begins with \"\\x00\\x00\\x00\\x00\", not the signature DSDT"}},
      {"two board-data files in one volume",
       {{BoardDataFile(Full), AcpiTableFile(Dsdt()), BoardDataFile(BoardData(false, false, false))}},
       "published", {"duplicate-file", "tables-found"},
       {"volume 0 holds the board-data file more than once: the firmware takes the first, at 0x48; the one at 0x",
        "every table was found: PCI, SIO and IOAPIC in the board data (56 bytes, volume 0), the DSDT in volume 0"}},
      // A section ReadSection cannot read is named with its place, never
      // taken for a section that is not there.
      {"the board data after a compression section that fails to decode",
       {{BoardDataFile({hostile::UndecodableCompressionSection(), fv::FreeformSection(host::kBoardDataSectionGuid, Full)}),
         AcpiTableFile(Dsdt())}},
       "halted", {"section-unreadable", "section-unreadable"},
       {"volume 0 holds the board-data file, but the board data may be inside or after its compression section at "
        "0x60 (flash 0x60), which cannot be read: standard-compression ",
        "; a ReadSection that reaches it answers EFI_INVALID_PARAMETER, and nothing after it in its stream is read"}},
      {"the board data past the decode budget",
       {{BoardDataFile({Must(fv::LzmaSection({fv::FreeformSection(host::kBoardDataSectionGuid, Full)}))}),
         AcpiTableFile(Dsdt())}},
       "halted", {"section-unreadable", "section-unreadable"},
       {"volume 0 holds the board-data file, but the board data may be inside or after its GUID-defined section at "
        "0x60 (flash 0x60), which cannot be read: ",
        "; raise it with --max-decoded); a ReadSection that reaches it answers EFI_PROTOCOL_ERROR"},
       {"--max-decoded", "16"}},
      {"the DSDT after a compression section that fails to decode",
       {{BoardDataFile(Full), {host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM,
                              {hostile::UndecodableCompressionSection(), fv::RawSection(Dsdt())}, {}}}},
       "published", {"section-unreadable", "section-unreadable"},
       {"no DSDT: volume 0 holds the ACPI table storage file, but the DSDT may be inside or after its compression "
        "section at 0x", "which cannot be read: standard-compression "}},
      // A file the parser never saw may lie in a volume inside a section that
      // cannot be read: named, not only called absent.
      {"no ACPI table storage file, and a volume image that cannot be read",
       {{BoardDataFile(Full), {kOtherFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                               {hostile::UndecodableCompressionSection()}, {}}}},
       "published", {"table-absent", "section-unreadable", "section-unreadable"},
       {"no DSDT: the ACPI table storage file " + kAcpiGuid + " is absent; searched volume 0",
        "the DSDT may be inside the compression section at 0x", " of file 11111111-2222-3333-4444-555555555555 in "
        "volume 0, which cannot be read: standard-compression "}},
      // Hints that point at the mistake.
      {"a one-digit typo in the board-data file's name",
       {{{kTypoBoardFile, EFI_FV_FILETYPE_FREEFORM, {fv::FreeformSection(host::kBoardDataSectionGuid, Full)}, {}},
         AcpiTableFile(Dsdt())}},
       "halted", {"no-board-file"},
       {"no volume holds file " + kBoardFile + "; searched volume 0; did you mean "
        "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F5 in volume 0, which holds $PCIDATA?"}},
      {"the ACPI table storage file under another name",
       {{BoardDataFile(Full), {kOtherFile, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Dsdt())}, {}}}},
       "published", {"table-absent"},
       {"no DSDT: the ACPI table storage file " + kAcpiGuid + " is absent; searched volume 0; did you mean "
        "11111111-2222-3333-4444-555555555555 in volume 0, which holds DSDT?"}},
      {"ASL source packed as the DSDT",
       {{BoardDataFile(Full), AcpiTableFile(Text("DefinitionBlock (\"\", \"DSDT\", 2, \"ORV\", \"SAMPLE\", 1)\n{\n}\n"))}},
       "published", {"not-a-dsdt"},
       {"is ASL source text, not a compiled table: compile the source with iasl, which writes a .aml file named "
        "after it, and pack that file as the DSDT"}},
      {"ASL source naming its output",
       {{BoardDataFile(Full), AcpiTableFile(Text("DefinitionBlock (\"Board.aml\", \"DSDT\", 2, \"ORV\", \"B\", 1) {}\n"))}},
       "published", {"not-a-dsdt"},
       {"compile the source with iasl, which writes Board.aml, as its DefinitionBlock names, and pack that file"}},
      {"an SSDT before the DSDT",
       {{BoardDataFile(Full),
         {host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM,
          {fv::RawSection(AcpiTable({"SSDT", 2, "ORVOEM", "TABLEID2", 1, "TEST", 1}, {})), fv::RawSection(Dsdt())},
          {}}}},
       "published", {"not-a-dsdt", "dsdt-not-first", "dsdt-not-first"},
       {"begins with \"SSDT\", not the signature DSDT",
        "the DSDT is raw section 1 of the ACPI table storage file in volume 0, at 0x",
        "; the first raw section, which the driver takes, holds \"SSDT\": put the DSDT first"}},
      {"a DXE core built for IA32",
       {{BoardDataFile(Full), AcpiTableFile(Dsdt()), DxeCoreFile(0x014C)}},
       "published", {"foreign-dxe-core"},
       {"the DXE core in volume 0 is built for IA32: this firmware would never dispatch an x64 driver such as this one"}},
      {"a driver that returns success and installs nothing", {}, "not-installed", {"not-installed"},
       {"the entry call returned EFI_SUCCESS without installing a record under the board-information protocol GUID, "
        "and none was installed before the driver started"},
       {}, hostile::ReturnsWithoutInstallingImage()},
      // The sample holds every table: what the record lacks, the driver left
      // out, and the volume is not blamed for it.
      {"a driver that publishes only a PCI table of its own", {}, "published", {"file-not-read", "table-left-out", "table-left-out", "table-left-out", "field-not-from-volume"},
       {"the driver never asked for the board-data file; volume 0 holds it, with the board data (88 bytes, volume 0)",
        "no DSDT in the record: volume 0 holds the ACPI table storage file, its first raw section 76 bytes at 0xec, "
        "and the driver left it out (it never read that file)",
        "no SIO table in the record: the board data (88 bytes, volume 0) holds $SIODATA at volume offset 0x9f, and "
        "the driver left it out",
        "no IOAPIC table in the record: the board data (88 bytes, volume 0) holds $APIDATA at volume offset 0xb7",
        "the PCI field points into the 16-byte block that call 0, AllocatePool, returned, 0 bytes in: the driver's own "
        "allocation, not a table read from a volume"},
       {}, hostile::PciFromOwnPoolImage()},
      // Each firmware call the driver makes that allocates, refused in turn.
      {"pool too small for the handle buffer", {}, "halted", {"pool-limit", "pool-limit"},
       {"the driver searched no volume: call 1, LocateHandleBuffer(ByProtocol, ", ") = EFI_OUT_OF_RESOURCES: the pool "
        "limit of 100 bytes (--max-pool) left no room for the handle buffer"},
       {"--max-pool", "100"}},
      {"pool too small for the board data", {}, "halted", {"pool-limit"},
       {"volume 0 holds the board-data file, but the driver did not get its section: call 3, ReadSection(volume 0, "
        "file " + kBoardFile + ", freeform subtype section, instance 0) = EFI_OUT_OF_RESOURCES: the pool limit of 300 "
        "bytes (--max-pool) left no room for its 104-byte section"},
       {"--max-pool", "300"}},
      {"pool too small for the DSDT", {}, "published", {"pool-limit"},
       {"no DSDT: the driver did not get the ACPI table storage file's raw section: call 7, ReadSection(volume 0, "
        "file " + kAcpiFile + ", raw section, instance 0) = EFI_OUT_OF_RESOURCES: the pool limit of 1000 bytes "
        "(--max-pool) left no room for its 76-byte section"},
       {"--max-pool", "1000"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    // The driver halts for good at its ASSERT: a short grace sees it halted
    // without waiting out the default in every case.
    std::vector<std::string> Args = C.Args;
    Args.insert(Args.end(), {"--halt-grace", "0.05"});
    for (size_t I = 0; I < C.Volumes.size(); ++I) {
      std::string Path = (Dir / ("v" + std::to_string(I) + ".fv")).string();
      WriteBytes(Path, Must(fv::BuildVolume(C.Volumes[I])));
      Args.insert(Args.end(), {"--fv", Path});
    }
    std::string Image = kImage;
    if (!C.Image.empty()) {
      Image = (Dir / "image.efi").string();
      WriteBytes(Image, C.Image);
    }
    RunOutput R = RunJson(Dir, Args, Image);
    EXPECT_EQ(R.Out.value("outcome", ""), C.Outcome);
    EXPECT_EQ(R.Process.Exit, kExitOf.at(C.Outcome));
    ExpectDiagnosis(R.Out, C.Says, C.Kinds);
    if (!C.Never.empty())
      for (const Json &S : R.Out.at("diagnosis"))
        EXPECT_EQ(S.get<std::string>().find(C.Never), std::string::npos) << S;
    // The text report gives the same sentences.
    Args.insert(Args.begin(), {kTool, "run", "--image", Image});
    ProcessResult Text = RunProcess(Args, Dir.Path());
    for (const Json &S : R.Out.at("diagnosis"))
      EXPECT_NE(Text.Out.find("  " + S.get<std::string>() + "\n"), std::string::npos) << S << "\n" << Text.Out;
  }
}

TEST(Diagnosis, RefusedVolumesAndImagesThatOfferNoneAreNamed) {
  ScratchDir Dir;
  // A flash image: a sound volume without the board data, then one holding
  // it whose header checksum is wrong.
  Bytes Good = Must(fv::BuildVolume({OtherFile()}));
  Bytes Bad = Must(fv::BuildVolume({BoardDataFile(BoardData())}));
  Bad[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum)] ^= 0x5A;
  Bytes Flash = Good;
  Flash.insert(Flash.end(), Bad.begin(), Bad.end());
  WriteBytes(Dir / "flash.rom", Flash);
  RunOutput R = RunJson(Dir, {"--firmware", (Dir / "flash.rom").string()});
  EXPECT_EQ(R.Out.value("outcome", ""), "halted");
  ExpectDiagnosis(R.Out, {"no volume holds file " + kBoardFile + "; searched volume 0",
                          "flash.rom: 1 volume signature(s) refused, so not searched: at 0x1000, volume header "
                          "checksum is wrong"},
                  {"no-board-file", "signature-refused"});
  const Json &Input = R.Out.at("volumes").at("inputs").at(0);
  EXPECT_EQ(Input.at("refused").at(0).at("offset"), 0x1000);
  EXPECT_EQ(Input.at("refused").at(0).at("reason"), "volume header checksum is wrong");

  ProcessResult List = RunProcess({kTool, "volumes", (Dir / "flash.rom").string()}, Dir.Path());
  EXPECT_EQ(List.Exit, 0) << List.Err;
  EXPECT_NE(List.Out.find("signature at 0x1000 ignored: volume header checksum is wrong"), std::string::npos) << List.Out;
  // A volume file with that fault is refused with the reason.
  WriteBytes(Dir / "bad.fv", Bad);
  for (const char *Command : {"volumes", "run"}) {
    std::vector<std::string> Argv = {kTool, Command};
    if (std::string(Command) == "run") Argv.push_back("--fv");
    Argv.push_back((Dir / "bad.fv").string());
    ProcessResult P = RunProcess(Argv, Dir.Path());
    EXPECT_EQ(P.Exit, 2) << Command;
    EXPECT_NE(P.Err.find("bad.fv"), std::string::npos) << P.Err;
  }
}

TEST(Diagnosis, DebianOvmfSaysWhichFileIsMissingAndThatVarsOffersNoVolume) {
  // The images are read from their installed paths and nothing skips a missing one, so the test
  // needs the packages on the machine that runs it.
  ScratchDir Dir;
  struct Case {
    const char *Image;
    // The number of volumes depends on the installed build, so the first case stops its text after
    // "volumes 0-" and leaves the last number open.
    std::vector<std::string> Says;
  } Cases[] = {
      {"/usr/share/OVMF/OVMF_CODE_4M.fd", {"no volume holds file " + kBoardFile + "; searched volumes 0-"}},
      // Debian's ovmf-ia32 and qemu-efi-aarch64.
      {"/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd",
       {"is built for IA32: this firmware would never dispatch an x64 driver such as this one"}},
      {"/usr/share/AAVMF/AAVMF_CODE.fd",
       {"is built for AArch64: this firmware would never dispatch an x64 driver such as this one"}},
      {"/usr/share/OVMF/OVMF_VARS.fd",
       {"no volume was offered to the driver", "OVMF_VARS.fd offers no volume; at 0x0 it holds a volume whose file "
                                               "system FFF12B8D-7696-4C8B-A985-2747075B4F50 is not FFS2 or FFS3"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Image);
    RunOutput R = RunJson(Dir, {"--firmware", C.Image});
    // None of these images carries the board data, so each run halts with status 1. A core for
    // another architecture adds a sentence to the diagnosis but does not change the outcome.
    EXPECT_EQ(R.Process.Exit, 1);
    EXPECT_EQ(R.Out.value("outcome", ""), "halted");
    ExpectDiagnosis(R.Out, C.Says);
    // An x64 DXE core (or none, in a variable store) gets no such word.
    if (std::string(C.Image).find("32") == std::string::npos && std::string(C.Image).find("AAVMF") == std::string::npos)
      EXPECT_EQ(R.Out.at("diagnosis").dump().find("never dispatch"), std::string::npos) << R.Out.at("diagnosis");
    ProcessResult Text = RunProcess({kTool, "run", "--firmware", C.Image}, Dir.Path());
    // Here a piece may match anywhere in the report. That it stands within one sentence was
    // already checked on the JSON diagnosis above.
    for (const std::string &S : C.Says) EXPECT_NE(Text.Out.find(S), std::string::npos) << Text.Out;
  }
  // An image without a usable volume is a valid answer for the listing command, so it exits with 0
  // and says so in words.
  ProcessResult Vars = RunProcess({kTool, "volumes", "/usr/share/OVMF/OVMF_VARS.fd"}, Dir.Path());
  EXPECT_EQ(Vars.Exit, 0);
  EXPECT_NE(Vars.Out.find("/usr/share/OVMF/OVMF_VARS.fd offers no volume to the firmware\n"), std::string::npos)
      << Vars.Out;
}

// The calls the driver makes on the sample (one volume with the board data
// and the DSDT): the record lookup, then one volume search per file, each
// handle buffer freed, then the installation.
TEST(Diagnosis, TraceOfTheSampleIsTheCallsTheDriverMakes) {
  ScratchDir Dir;
  RunOutput R = RunJson(Dir, {"--addresses"});
  ASSERT_EQ(R.Process.Exit, 0) << R.Process.Err;
  struct Call {
    std::string Service, Status, Detail;  // Detail: protocol or file name
  } Expected[] = {
      {"LocateProtocol", "EFI_NOT_FOUND", "board-information protocol"},
      {"LocateHandleBuffer", "EFI_SUCCESS", "firmware-volume protocol"},
      {"HandleProtocol", "EFI_SUCCESS", "firmware-volume protocol"},
      {"ReadSection", "EFI_SUCCESS", "board-data file"},
      {"FreePool", "EFI_SUCCESS", ""},
      {"LocateHandleBuffer", "EFI_SUCCESS", "firmware-volume protocol"},
      {"HandleProtocol", "EFI_SUCCESS", "firmware-volume protocol"},
      {"ReadSection", "EFI_SUCCESS", "ACPI table storage file"},
      {"FreePool", "EFI_SUCCESS", ""},
      {"InstallMultipleProtocolInterfaces", "EFI_SUCCESS", "board-information protocol"},
  };
  const Json &Trace = R.Out.at("trace");
  ASSERT_EQ(Trace.size(), std::size(Expected)) << Trace.dump(1);
  for (size_t I = 0; I < Trace.size(); ++I) {
    const Json &C = Trace.at(I);
    SCOPED_TRACE(I);
    EXPECT_EQ(C.at("index"), I);
    EXPECT_EQ(C.at("service"), Expected[I].Service);
    EXPECT_EQ(C.at("status"), Expected[I].Status);
    if (Expected[I].Service == "ReadSection") {
      EXPECT_EQ(C.at("file").at("name"), Expected[I].Detail);
      EXPECT_EQ(C.at("volume"), 0);
      EXPECT_EQ(C.at("instance"), 0);
      EXPECT_EQ(C.at("section_type_name"), I == 3 ? "freeform subtype" : "raw");
      // The buffer is the one the record points into.
      const Json &From = C.at("buffer").at("from");
      EXPECT_EQ(From.at("volume"), 0);
      const Json &Field = R.Out.at("record").at(I == 3 ? "pci" : "dsdt");
      EXPECT_LE(From.at("offset").get<uint64_t>(), Field.at("offset").get<uint64_t>());
    } else if (Expected[I].Service == "InstallMultipleProtocolInterfaces") {
      EXPECT_EQ(C.at("installed").at(0).at("name"), Expected[I].Detail);
    } else if (Expected[I].Service == "FreePool") {
      // Each frees the handle buffer LocateHandleBuffer returned just before.
      EXPECT_EQ(C.at("buffer").at("address"), Trace.at(I - 3).at("buffer").at("address"));
    } else {
      EXPECT_EQ(C.at("protocol").at("name"), Expected[I].Detail);
    }
  }
  EXPECT_EQ(Trace.at(1).at("count"), 1);

  ProcessResult Text = RunProcess({kTool, "run", "--trace"}, Dir.Path());
  EXPECT_NE(Text.Out.find("trace: 10 call(s)\n"), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find("   3  ReadSection(volume 0, file " + kBoardFile + ", freeform subtype section, instance 0) = "
                          "EFI_SUCCESS, buffer 0x"),
            std::string::npos)
      << Text.Out;
  EXPECT_NE(Text.Out.find("   0  LocateProtocol(4FC0733F-6FD2-491B-A890-5374521BF48F (board-information protocol)) = "
                          "EFI_NOT_FOUND\n"),
            std::string::npos)
      << Text.Out;
}

// Each warning line goes out as one status-code call that carries it: the
// trace names the message it delivered, in order.
TEST(Diagnosis, TraceTiesEachStatusCodeCallToItsMessage) {
  ScratchDir Dir;
  WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(BoardData(true, false, false))})));
  RunOutput R = RunJson(Dir, {"--fv", (Dir / "board.fv").string()});
  ASSERT_EQ(R.Process.Exit, 0) << R.Process.Err;
  size_t Delivered = 0;
  for (const Json &C : R.Out.at("trace")) {
    if (C.at("service") != "ReportStatusCode") continue;
    EXPECT_EQ(C.at("status_code").at("message"), Delivered);
    EXPECT_EQ(C.at("status_code").at("data_type").at("name"), "status-code string data");
    ++Delivered;
  }
  EXPECT_EQ(Delivered, R.Out.at("messages").size());
  EXPECT_EQ(Delivered, 9u);  // three warnings of three lines each
  ProcessResult Text = RunProcess({kTool, "run", "--trace", "--fv", (Dir / "board.fv").string()}, Dir.Path());
  EXPECT_NE(Text.Out.find("ReportStatusCode(type 0x3 (debug code), "), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find(") = EFI_SUCCESS, message 9\n"), std::string::npos) << Text.Out;
}

// A driver that faults after a firmware call: the diagnosis names that call
// as the trace prints it.
TEST(Diagnosis, AFaultNamesTheLastFirmwareCall) {
  ScratchDir Dir;
  PeBuilder B;
  // sub rsp, 0x28; mov rax, [rdx+0x60]; call [rax+Stall], not offered; ud2
  B.Code = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x8B, 0x42, 0x60, 0xFF, 0x90, 0xF8, 0x00, 0x00, 0x00, 0x0F, 0x0B};
  WriteBytes(Dir / "stalls.efi", B.Build());
  RunOutput R = RunJson(Dir, {}, (Dir / "stalls.efi").string());
  EXPECT_EQ(R.Process.Exit, 4) << R.Process.Err;
  EXPECT_EQ(R.Out.value("outcome", ""), "faulted");
  ExpectDiagnosis(R.Out, {"its last firmware call before the fault: call 0, Stall (not offered)() = EFI_UNSUPPORTED"},
                  {"last-call"});
}

// An image that makes Count zero-byte AllocatePool calls, then reads the
// board-data file's first freeform section from the first volume
// LocateProtocol finds, and returns without installing anything.
Bytes AllocateThenReadBoardData(uint32_t Count) {
  using Code = code::AllocateThenReadBoardData;
  PeBuilder B;
  B.Code = hostile::Assembled<Code>();
  hostile::PutAt(B.Code, Code::kSlotCount, Count);
  B.DataVirtualSize = 0x200;
  B.Data.assign(0x40, 0);
  hostile::PutAt(B.Data, Code::kDataVolumeGuid, host::kFirmwareVolume2ProtocolGuid);
  hostile::PutAt(B.Data, Code::kDataBoardGuid, host::kBoardDataFileGuid);
  return B.Build();
}

// The diagnosis reads the whole run, not the trace's first calls: a read of
// the board data after more calls than the trace keeps gives the sentences
// it gives after a few.
TEST(Diagnosis, ACallPastTheKeptTraceStillCounts) {
  ScratchDir Dir;
  WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(Dsdt())})));
  std::vector<Json> Said;
  for (uint32_t Count : {10u, 5000u}) {
    SCOPED_TRACE(Count);
    WriteBytes(Dir / "late.efi", AllocateThenReadBoardData(Count));
    RunOutput R = RunJson(Dir, {"--fv", (Dir / "board.fv").string()}, (Dir / "late.efi").string());
    EXPECT_EQ(R.Out.value("outcome", ""), "not-installed") << R.Process.Out << R.Process.Err;
    // The calls past the trace's 4096: the allocations, LocateProtocol and ReadSection.
    EXPECT_EQ(R.Out.value("trace_omitted", size_t{0}), Count + 2 > 4096 ? Count + 2 - 4096 : 0);
    ExpectDiagnosis(R.Out, {"the entry call returned EFI_SUCCESS without installing a record"});
    Said.push_back(R.Out.at("diagnosis"));
  }
  EXPECT_EQ(Said[1], Said[0]);
  for (const Json &S : Said[1]) EXPECT_EQ(InputBytes(S).find("never asked"), std::string::npos) << InputBytes(S);
}

// An image whose entry installs the record it carries (at data offset 0x58,
// the handle at 0x40 and the GUID at 0x48), so a test can publish any record.
// mov rax, [rdx+0x60]; lea rcx, [rip+handle]; lea rdx, [rcx+8];
// lea r8, [rcx+0x18]; xor r9d, r9d; jmp [rax+InstallMultipleProtocolInterfaces]
Bytes RecordImage(uint64_t Pci, uint64_t Dsdt, uint64_t DsdtLength) {
  // The lea of the handle ends 0x0B bytes into the code and adds 0x1035, which reaches code +
  // 0x1040. That is data offset 0x40 only while the data section starts 0x1000 after the code, so
  // a change in the builder's layout or in the length of the first two instructions needs a new
  // displacement. The closing jmp hands the service's status straight back as the entry's own.
  PeBuilder B;
  B.Code = {0x48, 0x8B, 0x42, 0x60, 0x48, 0x8D, 0x0D, 0x35, 0x10, 0x00, 0x00, 0x48, 0x8D, 0x51,
            0x08, 0x4C, 0x8D, 0x41, 0x18, 0x45, 0x31, 0xC9, 0xFF, 0xA0, 0x48, 0x01, 0x00, 0x00};
  // The initialised data ends at 0x58 + 120 = 208 bytes, so 0x200 leaves room for all of it.
  B.DataVirtualSize = 0x200;
  // Zero filling matters for more than the unused fields: the handle at 0x40 must be null for the
  // service to create a new one. In the code above, the zeroed r9 ends the list of GUID and
  // interface pairs in the same way.
  B.Data.assign(0x58 + 120, 0);
  std::memcpy(&B.Data[0x48], &host::kBoardInfo2ProtocolGuid, 16);
  // Seven 8-byte values fill the first 56 of the record's 120 bytes; the rest stay zero. The PCI
  // pointer is at record offset 0x10, the DSDT pointer at 0x28 and its length at 0x30. The values
  // are stored as given, without any check, which lets a test publish addresses that lead nowhere.
  uint64_t Fields[] = {BOARD_INFO2_PROTOCOL_REVISION, 0, Pci, 0, 0, Dsdt, DsdtLength};
  std::memcpy(&B.Data[0x58], Fields, sizeof Fields);
  return B.Build();
}

TEST(Diagnosis, ARecordThatDoesNotHoldUpIsInvalid) {
  struct Case {
    const char *Name;
    uint64_t Pci, Dsdt, DsdtLength;
    std::string Says, Kind;
  } Cases[] = {
      {"null PCI field", 0, 0, 0, "the PCI field is null", "null-field"},
      {"PCI field outside every buffer", 0x10002058, 0, 0,
       "the PCI field points at 0x10002058, outside every buffer the driver was given", "field-outside"},
      {"DSDT length without a DSDT", 0x10002058, 0, 76, "the DSDT length is 76 but its field is null",
       "length-without-table"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    WriteBytes(Dir / "record.efi", RecordImage(C.Pci, C.Dsdt, C.DsdtLength));
    WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(BoardData())})));
    RunOutput R = RunJson(Dir, {"--fv", (Dir / "board.fv").string()}, (Dir / "record.efi").string());
    EXPECT_EQ(R.Process.Exit, 3) << R.Process.Err;
    EXPECT_EQ(R.Out.value("outcome", ""), "invalid-record");
    EXPECT_EQ(R.Out.at("status"), "EFI_SUCCESS");
    ExpectDiagnosis(R.Out, {"invalid record: " + C.Says}, {C.Kind});
    const Json &Findings = R.Out.at("findings");
    EXPECT_NE(std::find_if(Findings.begin(), Findings.end(),
                           [&](const Json &F) { return F.at("group") == "record" && F.at("text") == C.Says; }),
              Findings.end())
        << Findings.dump();
    ProcessResult Text = RunProcess({kTool, "run", "--image", (Dir / "record.efi").string(), "--fv",
                                     (Dir / "board.fv").string()},
                                    Dir.Path());
    EXPECT_EQ(Text.Exit, 3);
    EXPECT_NE(Text.Out.find("outcome: invalid-record"), std::string::npos) << Text.Out;
  }
}

TEST(Diagnosis, JsonIsOneObjectOnEveryOutcome) {
  ScratchDir Dir;
  WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(Dsdt())})));
  WriteBytes(Dir / "empty.fv", Must(fv::BuildVolume({OtherFile()})));
  Bytes Volume = Must(fv::BuildVolume({OtherFile()}));
  WriteBytes(Dir / "truncated.fv", Bytes(Volume.begin(), Volume.begin() + 100));
  PeBuilder Returns;  // returns the 64-bit value behind the pointer in its data
  uint64_t Data[] = {PeBuilder::kImageBase + Returns.DataRva + 8, 0x800000000000000EULL};
  Returns.Data.assign(reinterpret_cast<uint8_t *>(Data), reinterpret_cast<uint8_t *>(Data) + sizeof Data);
  WriteBytes(Dir / "fails.efi", Returns.Build());
  WriteBytes(Dir / "record.efi", RecordImage(0, 0, 0));
  PeBuilder Spins;
  Spins.Code = {0xEB, 0xFE};  // jmp $
  WriteBytes(Dir / "spins.efi", Spins.Build());
  const std::string Board = (Dir / "board.fv").string();
  struct Case {
    std::string Outcome;
    std::vector<std::string> Args;
    std::string Image;
    int Exit;
  } Cases[] = {
      {"published", {"--fv", Board}, kImage, 0},
      {"stepped-aside", {"--fv", Board, "--preinstalled"}, kImage, 0},
      {"halted", {"--fv", (Dir / "empty.fv").string()}, kImage, 1},
      {"failed", {"--fv", Board}, (Dir / "fails.efi").string(), 1},
      {"invalid-record", {"--fv", Board}, (Dir / "record.efi").string(), 3},
      {"refused", {"--fv", (Dir / "truncated.fv").string()}, kImage, 2},
      {"refused", {"--late-listener", "many"}, kImage, 2},
      {"refused", {"--timeout", "0"}, kImage, 2},
      {"refused", {"--bogus"}, kImage, 2},
      {"timed-out", {"--fv", Board, "--timeout", "0.3"}, (Dir / "spins.efi").string(), 5},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Outcome);
    RunOutput R = RunJson(Dir, C.Args, C.Image);
    EXPECT_EQ(R.Process.Exit, C.Exit) << R.Process.Err;
    EXPECT_EQ(R.Out.value("outcome", ""), C.Outcome);
    if (C.Outcome == "refused") {
      // The same words as the line on standard error.
      EXPECT_EQ("boardinfo: " + R.Out.at("error").get<std::string>() + "\n", R.Process.Err);
      continue;
    }
    EXPECT_TRUE(R.Out.at("trace").is_array());
    EXPECT_FALSE(R.Out.at("diagnosis").empty());
    EXPECT_TRUE(R.Out.at("record").is_object());
    EXPECT_TRUE(R.Out.at("pool").is_object());
    EXPECT_TRUE(R.Out.at("volumes").at("volumes").is_array());
  }
}

// A refusal is one JSON object in every spelling of the flag, for run and
// check alike; --json=false is text.
TEST(Diagnosis, RefusalsAreOneJsonObjectInEverySpelling) {
  ScratchDir Dir;
  // The path is never created, so opening it is what gets refused. It lies in the scratch
  // directory, where no other file can happen to have the name.
  const std::string Missing = (Dir / "missing.fv").string();
  for (const char *Command : {"run", "check"})
    for (const char *Flag : {"--json", "--json=true", "--json=1"}) {
      SCOPED_TRACE(std::string(Command) + " " + Flag);
      // The flag comes before the bad input here. RunJson is not used because it passes only the
      // plain spelling and only the run command.
      ProcessResult R = RunProcess({kTool, Command, Flag, "--fv", Missing}, Dir.Path());
      EXPECT_EQ(R.Exit, 2);
      Json Out = ParseJsonOutput(R.Out);
      ASSERT_TRUE(Out.is_object()) << R.Out;
      EXPECT_EQ(Out.at("outcome"), "refused");
      // The object repeats the line on standard error without its "boardinfo: " prefix and line
      // end, so a reader of either stream gets the same reason.
      EXPECT_EQ("boardinfo: " + Out.at("error").get<std::string>() + "\n", R.Err);
    }
  ProcessResult Text = RunProcess({kTool, "run", "--json=false", "--fv", Missing}, Dir.Path());
  EXPECT_EQ(Text.Exit, 2);
  // With the flag turned off the reason goes to standard error alone. Standard output stays empty,
  // so a script that reads it does not take an error line for a report.
  EXPECT_EQ(Text.Out, "");
}

// `check` fails each board that would boot with something wrong, with a
// status of its own and each finding as data; a sound board passes. A table
// the board declares absent is no finding, one it declares absent but has is.
TEST(Diagnosis, CheckFailsABrokenBoardWithFindingsAsData) {
  const Bytes Full = BoardData();
  const Bytes Twice = Text(std::string("HDR-0001$PCIDATApci-body$SIODATAsio-body$APIDATAapic-bdy$SIODATAsio-two!"));
  const Json Null;
  struct Case {
    const char *Name;
    std::vector<File> Volume;
    std::vector<std::string> Shape;  // --absent lists
    std::string Kind;                // empty: nothing found
    Json Expected, Found;
  } Cases[] = {
      {"a sound board", {BoardDataFile(Full), AcpiTableFile(Dsdt())}, {}, "", Null, Null},
      {"no SIO table", {BoardDataFile(BoardData(true, false, true)), AcpiTableFile(Dsdt())}, {}, "missing-table",
       "$SIODATA", Null},
      {"no SIO table, declared absent", {BoardDataFile(BoardData(true, false, true)), AcpiTableFile(Dsdt())}, {"SIO"},
       "", Null, Null},
      {"no DSDT", {BoardDataFile(Full)}, {}, "missing-table", "DSDT", Null},
      {"no DSDT nor IOAPIC, both declared absent", {BoardDataFile(BoardData(true, true, false))}, {"DSDT,IOAPIC"}, "",
       Null, Null},
      {"a DSDT the board declares absent", {BoardDataFile(Full), AcpiTableFile(Dsdt())}, {"DSDT"}, "declared-absent",
       Null, "volume 0 offset 0xcc"},
      {"raw ASL as the DSDT", {BoardDataFile(Full), AcpiTableFile(Text("DefinitionBlock (\"\", \"DSDT\", 2) {}"))},
       {}, "not-a-dsdt", "DSDT", "Defi"},
      {"a failing checksum",
       {BoardDataFile(Full), AcpiTableFile(WithByte(Dsdt(), 9, static_cast<uint8_t>(Dsdt()[9] + 1)))}, {}, "checksum",
       "0x00", "0x01"},
      {"a DSDT longer than its section", {BoardDataFile(Full), AcpiTableFile(WithByte(Dsdt(), 4, 100))}, {},
       "length-past-section", "at most 36 bytes", "100 bytes"},
      {"a DSDT cut within its header", {BoardDataFile(Full), AcpiTableFile(Text("DSDT0123456789"))}, {}, "cut-table",
       "a 36-byte table header", "14 bytes"},
      {"two $SIODATA in the board data", {BoardDataFile(Twice), AcpiTableFile(Dsdt())}, {}, "duplicate-signature",
       "one $SIODATA", "2"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    WriteBytes(Dir / "board.fv", Must(fv::BuildVolume(C.Volume)));
    std::vector<std::string> Args = {kTool, "check", "--image", kImage, "--fv", (Dir / "board.fv").string()};
    for (const std::string &S : C.Shape) Args.insert(Args.end(), {"--absent", S});
    std::vector<std::string> JsonArgs = Args;
    JsonArgs.push_back("--json");
    ProcessResult R = RunProcess(JsonArgs, Dir.Path());
    Json Out = ParseJsonOutput(R.Out);
    ASSERT_TRUE(Out.is_object()) << R.Out << R.Err;
    ASSERT_EQ(Out.at("boards").size(), 1u);
    const Json &Board = Out.at("boards").at(0);
    std::vector<Json> Findings;
    for (const Json &F : Board.at("findings"))
      if (F.at("group") == "board") Findings.push_back(F);
    if (C.Kind.empty()) {
      EXPECT_EQ(R.Exit, 0);
      EXPECT_EQ(Out.at("outcome"), "published");
      EXPECT_TRUE(Findings.empty()) << Board.at("findings");
      continue;
    }
    EXPECT_EQ(R.Exit, 7) << R.Err;
    EXPECT_EQ(Out.at("outcome"), "board-faults");
    EXPECT_EQ(Board.at("outcome"), "board-faults");
    auto It = std::find_if(Findings.begin(), Findings.end(), [&](const Json &F) { return F.at("kind") == C.Kind; });
    ASSERT_NE(It, Findings.end()) << Board.at("findings");
    EXPECT_EQ(It->at("expected"), C.Expected);
    EXPECT_EQ(It->at("found"), C.Found);
    EXPECT_FALSE(It->at("where").get<std::string>().empty());
    // A finding about a table the record points at places it in the flash.
    if (C.Kind != "missing-table") EXPECT_TRUE(It->at("flash").is_number()) << *It;
    if (C.Kind == "checksum") EXPECT_EQ(Board.at("record").at("dsdt_table").at("checksum"), false);
    if (C.Kind == "length-past-section") EXPECT_TRUE(Board.at("record").at("dsdt_table").at("checksum").is_null());
    // `run` publishes the same board: the check alone fails it.
    EXPECT_EQ(RunProcess({kTool, "run", "--image", kImage, "--fv", (Dir / "board.fv").string()}, Dir.Path()).Exit, 0);
    ProcessResult Text = RunProcess(Args, Dir.Path());
    EXPECT_EQ(Text.Exit, 7);
    EXPECT_EQ(Text.Out.rfind("outcome: board-faults", 0), 0u) << Text.Out;
    EXPECT_NE(Text.Out.find("findings:\n  " + C.Kind + ": "), std::string::npos) << Text.Out;
  }
}

TEST(Diagnosis, InputTextIsEscapedAndJsonKeepsTheBytes) {
  ScratchDir Dir;
  const std::string Oem = "\x1b[2J\x07\xe9";  // clear screen, bell, a Latin-1 byte
  WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(Dsdt(Oem))})));
  RunOutput R = RunJson(Dir, {"--fv", (Dir / "board.fv").string()});
  EXPECT_EQ(InputBytes(R.Out.at("record").at("dsdt_table").at("oem_id")), Oem);
  EXPECT_EQ(R.Process.Out.find('\x1b'), std::string::npos);
  EXPECT_NE(R.Process.Out.find("\\u001b[2J\\u0007\\u00e9"), std::string::npos) << R.Process.Out;

  ProcessResult Text = RunProcess({kTool, "run", "--fv", (Dir / "board.fv").string()}, Dir.Path());
  EXPECT_NE(Text.Out.find("OEM ID \"\\x1b[2J\\x07\\xe9\", checksum holds"), std::string::npos) << Text.Out;

  File Named{kOtherFile, EFI_FV_FILETYPE_FREEFORM, {fv::UserInterfaceSection("Orv\x1b]0;title\x07")}, {}};
  WriteBytes(Dir / "named.fv", Must(fv::BuildVolume({Named})));
  ProcessResult List = RunProcess({kTool, "volumes", (Dir / "named.fv").string()}, Dir.Path());
  EXPECT_NE(List.Out.find("\"Orv\\x1b]0;title\\x07\""), std::string::npos) << List.Out;
  for (const ProcessResult *P : {&Text, &List})
    for (char C : P->Out) EXPECT_TRUE(C == '\n' || (C >= 0x20 && C < 0x7F)) << static_cast<int>(C);
}

}  // namespace
}  // namespace orv::test
