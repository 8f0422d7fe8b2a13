// The real driver image run by `boardinfo run` in its main scenarios, the
// JSON checked field by field, and the refusals of bad input.
#include <gtest/gtest.h>

#include <regex>

#include "Host/KnownGuids.h"
#include "Tests/Fixtures/AcpiTable.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/DriverMessages.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Tools/JsonOutput.h"
#include "Tests/Tools/ProcessRunner.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {
namespace {

using fv::Bytes;
using fv::File;


// Board data here puts the SIO table first.
const Bytes kBoard = BoardData(true, true, true, kSioFirst);

// A DSDT header with a checksum that holds, and a few body bytes.
Bytes Dsdt() { return AcpiTable({"DSDT", 2, "TESTOE", "TESTTABL", 1, "TEST", 1}, {0x10, 0x20, 0x30, 0x40}); }


size_t Find(const Bytes &Hay, const Bytes &Needle) {
  auto It = std::search(Hay.begin(), Hay.end(), Needle.begin(), Needle.end());
  EXPECT_NE(It, Hay.end());
  return static_cast<size_t>(It - Hay.begin());
}

struct RunOutput {
  ProcessResult Process;
  Json Out;
};

RunOutput RunJson(const ScratchDir &Dir, std::vector<std::string> Args) {
  std::vector<std::string> Argv = {kTool, "run", "--image", kImage, "--json"};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  RunOutput R;
  R.Process = RunProcess(Argv, Dir.Path());
  EXPECT_EQ(R.Process.Err, "");
  R.Out = ParseJsonOutput(R.Process.Out);
  return R;
}

std::vector<std::string> Texts(const Json &Messages) {
  std::vector<std::string> Out;
  for (const Json &M : Messages) Out.push_back(M.get<std::string>());
  return Out;
}

void ExpectAt(const Json &Field, size_t Volume, size_t Offset, const std::string &What) {
  ASSERT_TRUE(Field.is_object()) << What << " is " << Field.dump();
  EXPECT_EQ(Field.at("volume").get<uint64_t>(), Volume) << What;
  EXPECT_EQ(Field.at("offset").get<uint64_t>(), Offset) << What;
}

TEST(Run, PublishesWhatItFindsAndWarnsForEachMissingTable) {
  struct Case {
    const char *Name;
    bool Pci, Sio, Apic, HasDsdt;
    std::vector<std::string> Messages;
  } Cases[] = {
      {"all found", true, true, true, true, {}},
      {"no DSDT", true, true, true, false, {kRuleOpen, kDsdtWarning, kRuleClose}},
      {"no SIO", true, false, true, true, {kRuleOpen, kSioWarning, kRuleClose}},
      {"no IOAPIC", true, true, false, true, {kRuleOpen, kApicWarning, kRuleClose}},
      {"none optional",
       true,
       false,
       false,
       false,
       {kRuleOpen, kDsdtWarning, kRuleClose, kRuleOpen, kSioWarning, kRuleClose, kRuleOpen, kApicWarning, kRuleClose}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    std::vector<File> Files = {BoardDataFile(BoardData(C.Pci, C.Sio, C.Apic, kSioFirst))};
    if (C.HasDsdt) Files.push_back(AcpiTableFile(Dsdt()));
    Bytes Volume = Must(fv::BuildVolume(Files));
    WriteBytes(Dir / "board.fv", Volume);

    RunOutput R = RunJson(Dir, {"--fv", (Dir / "board.fv").string()});
    EXPECT_EQ(R.Process.Exit, 0);
    EXPECT_EQ(R.Out.at("status").get<std::string>(), "EFI_SUCCESS");
    EXPECT_EQ(R.Out.at("outcome").get<std::string>(), "published");
    EXPECT_EQ(Texts(R.Out.at("messages")), C.Messages);
    const Json &Rec = R.Out.at("record");
    ExpectAt(Rec.at("pci"), 0, Find(Volume, Text("$PCIDATA")), "pci");
    if (C.Sio) ExpectAt(Rec.at("sio"), 0, Find(Volume, Text("$SIODATA")), "sio");
    else EXPECT_TRUE(Rec.at("sio").is_null());
    if (C.Apic) ExpectAt(Rec.at("ioapic"), 0, Find(Volume, Text("$APIDATA")), "ioapic");
    else EXPECT_TRUE(Rec.at("ioapic").is_null());
    if (C.HasDsdt) {
      ExpectAt(Rec.at("dsdt"), 0, Find(Volume, Dsdt()), "dsdt");
      EXPECT_EQ(Rec.at("dsdt_length").get<uint64_t>(), Dsdt().size());
    } else {
      EXPECT_TRUE(Rec.at("dsdt").is_null());
      EXPECT_EQ(Rec.at("dsdt_length").get<uint64_t>(), 0);
    }
    // Only what the record points into stays: the board data section
    // (subtype GUID included) and the DSDT.
    const Json &Pool = R.Out.at("pool");
    size_t Board = 16 + BoardData(C.Pci, C.Sio, C.Apic, kSioFirst).size();
    EXPECT_EQ(Pool.at("count").get<uint64_t>(), C.HasDsdt ? 2 : 1);
    EXPECT_EQ(Pool.at("bytes").get<uint64_t>(), Board + (C.HasDsdt ? Dsdt().size() : 0));
    EXPECT_TRUE(FindingsOf(R.Out, "pool").empty());
  }
}

TEST(Run, RecordOffsetsFollowNestedCompressedVolumesInHandleOrder) {
  ScratchDir Dir;
  // Volume 0 holds, inside an LZMA section of a volume-image file, the volume
  // with the board data; volume 1 is given second. The nested one comes after
  // both, as index 2, and offsets count within its decompressed bytes.
  Bytes Inner = Must(fv::BuildVolume({BoardDataFile(kBoard), AcpiTableFile(Dsdt())}));
  const EFI_GUID ImageFile = {0x1111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  Bytes Outer = Must(fv::BuildVolume(
      {{ImageFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {Must(fv::LzmaSection({fv::VolumeImageSection(Inner)}))}, {}}}));
  Bytes Other = Must(fv::BuildVolume({{ImageFile, EFI_FV_FILETYPE_RAW, {}, Text("nothing here")}}));
  WriteBytes(Dir / "outer.fv", Outer);
  WriteBytes(Dir / "other.fv", Other);

  RunOutput R = RunJson(Dir, {"--fv", (Dir / "outer.fv").string(), "--fv", (Dir / "other.fv").string()});
  EXPECT_EQ(R.Out.at("outcome").get<std::string>(), "published");
  const Json &Rec = R.Out.at("record");
  ExpectAt(Rec.at("pci"), 2, Find(Inner, Text("$PCIDATA")), "pci");
  ExpectAt(Rec.at("sio"), 2, Find(Inner, Text("$SIODATA")), "sio");
  ExpectAt(Rec.at("ioapic"), 2, Find(Inner, Text("$APIDATA")), "ioapic");
  ExpectAt(Rec.at("dsdt"), 2, Find(Inner, Dsdt()), "dsdt");
}

TEST(Run, StepsAsideWhenARecordIsAlreadyInstalled) {
  ScratchDir Dir;
  WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(kBoard), AcpiTableFile(Dsdt())})));
  RunOutput R = RunJson(Dir, {"--fv", (Dir / "board.fv").string(), "--preinstalled"});
  EXPECT_EQ(R.Process.Exit, 0);
  EXPECT_EQ(R.Out.at("status").get<std::string>(), "EFI_SUCCESS");
  EXPECT_EQ(R.Out.at("outcome").get<std::string>(), "stepped-aside");
  EXPECT_EQ(Texts(R.Out.at("messages")),
            std::vector<std::string>{kStepAside});
  for (const char *Field : {"pci", "sio", "ioapic", "dsdt"}) EXPECT_TRUE(R.Out.at("record").at(Field).is_null()) << Field;
  EXPECT_EQ(R.Out.at("pool").at("count").get<uint64_t>(), 0);  // nothing was read
}

TEST(Run, HaltsAtTheAssertionWhenBoardDataOrPciTableIsMissing) {
  struct Case {
    const char *Name;
    std::vector<File> Files;
    size_t StillAllocated;  // the board data read before the PCI search failed
  } Cases[] = {
      {"no board-data file", {AcpiTableFile(Dsdt())}, 0},
      {"no $PCIDATA", {BoardDataFile(BoardData(false, true, true, kSioFirst)), AcpiTableFile(Dsdt())}, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    WriteBytes(Dir / "board.fv", Must(fv::BuildVolume(C.Files)));
    // The time limit given, so a halt not recognised ends timed-out.
    RunOutput R = RunJson(Dir, {"--fv", (Dir / "board.fv").string(), "--timeout", "30"});
    EXPECT_EQ(R.Process.Exit, 1);
    EXPECT_EQ(R.Out.at("outcome").get<std::string>(), "halted");
    EXPECT_TRUE(R.Out.at("status").is_null());  // the entry call never returned
    ASSERT_EQ(R.Out.at("messages").size(), 1u);
    EXPECT_TRUE(std::regex_match(R.Out.at("messages").at(0).get<std::string>(),
                                 std::regex("ASSERT in BoardInfo/OrvBoardInfo2\\.cpp on [0-9]+: !EFI_ERROR\\(Status\\)\n")))
        << R.Out.at("messages").at(0).get<std::string>();
    EXPECT_EQ(R.Out.at("pool").at("count").get<uint64_t>(), C.StillAllocated);
    EXPECT_TRUE(FindingsOf(R.Out, "pool").empty());
  }
}

TEST(Run, LateListenerLosesTheMessagesSentBeforeIt) {
  ScratchDir Dir;
  WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(BoardData(true, false, false, kSioFirst)),
                                                        AcpiTableFile(Dsdt())})));
  RunOutput R = RunJson(Dir, {"--fv", (Dir / "board.fv").string(), "--late-listener", "2"});
  EXPECT_EQ(R.Out.at("outcome").get<std::string>(), "published");
  EXPECT_EQ(Texts(R.Out.at("messages")),
            (std::vector<std::string>{kRuleClose, kRuleOpen, kApicWarning, kRuleClose}));

  ProcessResult Plain = RunProcess({kTool, "run", "--image", kImage, "--fv", (Dir / "board.fv").string(),
                                    "--late-listener", "2"},
                                   Dir.Path());
  EXPECT_NE(Plain.Out.find("2 message(s) lost"), std::string::npos) << Plain.Out;
}

TEST(Run, BuiltInSamplePublishesEveryTable) {
  ScratchDir Dir;
  ProcessResult R = RunProcess({kTool, "run", "--verbose"}, Dir.Path());
  ASSERT_EQ(R.Exit, 0) << R.Err;
  for (const char *Expected : {"outcome: published, status EFI_SUCCESS", "PCI table     volume 0, offset",
                               "SIO table     volume 0, offset", "IOAPIC table  volume 0, offset",
                               "signature DSDT", "OEM ID \"ORVSMP\", checksum holds",
                               "read+execute (.text)", "read+write (.data)",
                               "; 0 bytes into the 76-byte block ReadSection filled"})
    EXPECT_NE(R.Out.find(Expected), std::string::npos) << Expected << "\n" << R.Out;
  EXPECT_EQ(R.Out.find("findings:"), std::string::npos) << R.Out;
  // Its sections are page-aligned: nothing is mapped writable and executable.
  EXPECT_EQ(R.Out.find("write+execute"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("note:"), std::string::npos) << R.Out;
}

TEST(Run, OvmfIsScannedAndTheRunHaltsWithNothingLeaked) {
  ScratchDir Dir;
  ProcessResult List = RunProcess({kTool, "volumes", "/usr/share/ovmf/OVMF.fd"}, Dir.Path());
  ASSERT_EQ(List.Exit, 0) << List.Err;
  // The main volume's LZMA section opens into the PEI and DXE volumes.
  EXPECT_NE(List.Out.find("EE4E5898-3914-4259-9D6E-DC7BD79403CF (LZMA"), std::string::npos);
  EXPECT_NE(List.Out.find("section volume image at"), std::string::npos);
  EXPECT_NE(List.Out.find("  volume 2: volume 0 file"), std::string::npos);
  EXPECT_NE(List.Out.find("  volume 3: volume 0 file"), std::string::npos);
  EXPECT_NE(List.Out.find("\"DxeCore\""), std::string::npos);
  EXPECT_NE(List.Out.find("holds no FFS files; not offered"), std::string::npos);  // the variable store

  RunOutput R = RunJson(Dir, {"--firmware", "/usr/share/ovmf/OVMF.fd"});
  EXPECT_EQ(R.Out.at("outcome").get<std::string>(), "halted");
  EXPECT_EQ(R.Out.at("pool").at("count").get<uint64_t>(), 0);
  EXPECT_EQ(R.Out.at("pool").at("bytes").get<uint64_t>(), 0);
  EXPECT_TRUE(FindingsOf(R.Out, "pool").empty());
}

TEST(Run, RefusesBadInputWithOneLine) {
  ScratchDir Dir;
  Bytes Good = Must(fv::BuildVolume({BoardDataFile(kBoard)}));
  WriteBytes(Dir / "good.fv", Good);
  WriteBytes(Dir / "truncated.fv", Bytes(Good.begin(), Good.begin() + 100));
  PeBuilder App;
  App.Subsystem = 10;
  WriteBytes(Dir / "app.efi", App.Build());
  struct Case {
    std::vector<std::string> Args;
    std::string Names;
  } Cases[] = {
      {{"--fv", (Dir / "truncated.fv").string()}, "truncated.fv: truncated: volume length 0x1000 but only 0x64 bytes"},
      {{"--fv", (Dir / "missing.fv").string()}, "missing.fv: No such file or directory"},
      {{"--image", (Dir / "app.efi").string(), "--fv", (Dir / "good.fv").string()},
       "app.efi: image refused: subsystem 10 is not 11"},
      {{"--firmware", (Dir / "app.efi").string()}, "app.efi: no firmware volume found"},
      {{"--late-listener", "many"}, "--late-listener needs a message count"},
      {{"--bogus"}, "unknown argument '--bogus'"},
  };
  for (const Case &C : Cases) {
    // --image may be given once: a case naming its own image replaces ours.
    std::vector<std::string> Argv = {kTool, "run"};
    if (std::find(C.Args.begin(), C.Args.end(), "--image") == C.Args.end()) Argv.insert(Argv.end(), {"--image", kImage});
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    ProcessResult R = RunProcess(Argv, Dir.Path());
    EXPECT_EQ(R.Exit, 2) << C.Names;
    EXPECT_EQ(R.Out, "") << C.Names;
    EXPECT_EQ(R.Err.rfind("boardinfo: ", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find(C.Names), std::string::npos) << R.Err;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  }
}

TEST(Run, ADriverThatFaultsEndsTheRunWithAReportSayingWhere) {
  ScratchDir Dir;
  // Without its relocation the entry reads through the unrelocated pointer.
  PeBuilder Broken;
  Broken.RelocEntry = 0x0000;
  WriteBytes(Dir / "wild.efi", Broken.Build());
  WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(kBoard)})));
  ProcessResult R = RunProcess({kTool, "run", "--image", (Dir / "wild.efi").string(), "--json", "--addresses", "--fv",
                                (Dir / "board.fv").string()},
                               Dir.Path());
  // The fault is part of the report, with an exit status of its own.
  EXPECT_EQ(R.Exit, 4);
  EXPECT_EQ(R.Err, "");
  Json Out = ParseJsonOutput(R.Out);
  EXPECT_EQ(Out.at("outcome"), "faulted");
  const Json &Fault = Out.at("fault");
  EXPECT_EQ(Fault.at("signal_name"), "SIGSEGV");
  EXPECT_EQ(Fault.at("address"), 0x10002008u);
  EXPECT_EQ(Fault.at("image_offset"), 0x1007u);
}

// Each section is mapped with its own protection, so a driver that writes to
// its code, or jumps into its data or its relocations, faults at once; the
// line names the address and the image offset of the faulting instruction.
TEST(Run, ADriverThatWritesItsCodeOrExecutesItsDataIsCaught) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Code;
    uint32_t Address;  // image offset of the faulting access
  } Cases[] = {
      // mov byte [rip - 7], 0xc3 (its own first byte); ret
      {"writes its code", {0xC6, 0x05, 0xF9, 0xFF, 0xFF, 0xFF, 0xC3, 0xC3}, 0x1000},
      // jmp 0x2000 (.data, which begins with a ret here)
      {"executes its data", {0xE9, 0xFB, 0x0F, 0x00, 0x00}, 0x2000},
      // jmp 0x3000 (.reloc)
      {"executes its relocations", {0xE9, 0xFB, 0x1F, 0x00, 0x00}, 0x3000},
  };
  ScratchDir Dir;
  WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(kBoard)})));
  for (const Case &C : Cases) {
    PeBuilder Hostile;
    Hostile.Code = C.Code;
    Hostile.Data = {0xC3};
    WriteBytes(Dir / "hostile.efi", Hostile.Build());
    // A fault is reported in the run's report (here its JSON), with the
    // exit status of its own.
    ProcessResult R = RunProcess(
        {kTool, "run", "--image", (Dir / "hostile.efi").string(), "--json", "--addresses", "--fv",
         (Dir / "board.fv").string()},
        Dir.Path());
    EXPECT_EQ(R.Exit, 4) << C.What;
    Json Out = ParseJsonOutput(R.Out);
    ASSERT_TRUE(Out.is_object()) << C.What;
    const Json &Fault = Out.at("fault");
    EXPECT_EQ(Fault.at("signal_name"), "SIGSEGV") << C.What;
    EXPECT_EQ(Fault.at("address").get<uint64_t>() - Fault.at("image_base").get<uint64_t>(), C.Address) << C.What;
    // The store at the start of the code writes that very byte; a jump
    // faults on the first instruction fetched from its target.
    EXPECT_EQ(Fault.at("image_offset"), C.Address) << C.What;
  }
}

// Packed below the page size, the image still runs; the run says once why a
// page is writable and executable.
TEST(Run, AnImageAlignedBelowThePageSizeRunsWithOneNote) {
  ScratchDir Dir;
  PeBuilder Packed;
  Packed.SectionAlignment = 0x200;
  Packed.DataRva = 0x1800;
  Packed.RelocPage = 0x1000;
  Packed.RelocEntry = 0xA800;
  WriteBytes(Dir / "packed.efi", Packed.Build());
  WriteBytes(Dir / "board.fv", Must(fv::BuildVolume({BoardDataFile(kBoard)})));
  ProcessResult R = RunProcess(
      {kTool, "run", "--verbose", "--image", (Dir / "packed.efi").string(), "--fv", (Dir / "board.fv").string()},
      Dir.Path());
  EXPECT_EQ(R.Err, "");
  EXPECT_NE(R.Out.find("status Status Code(1234)"), std::string::npos) << R.Out;  // the entry ran and returned
  std::regex Note("\n  note: section alignment 0x200 is below the page size 0x1000, so firmware leaves this image "
                  "unprotected; code and writable data share 1 page\\(s\\) \\(0x1000\\), mapped "
                  "read\\+write\\+execute so the image runs\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(R.Out.begin(), R.Out.end(), Note), std::sregex_iterator()), 1) << R.Out;
  size_t Notes = 0;
  for (size_t At = R.Out.find("note:"); At != std::string::npos; At = R.Out.find("note:", At + 1)) ++Notes;
  EXPECT_EQ(Notes, 1u) << R.Out;
}

}  // namespace
}  // namespace orv::test
