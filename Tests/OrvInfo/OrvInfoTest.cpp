// OrvInfo against records a board could publish: a sound record passes every
// check, and each fault of what the record points at is reported on its own
// line as FAILED and makes the application return EFI_COMPROMISED_DATA. The
// application sees only a system table whose ConOut collects its text and whose
// LocateProtocol answers with the record (or with nothing). Beside the display
// lines, the facts for machines ("ORVINFO key=value") state the same findings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Protocol/BoardInfo2.h"
#include "Tests/Fixtures/AcpiTable.h"
#include "Uefi.h"

extern "C" EFI_STATUS EFIAPI OrvInfoMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

std::string gOutput;
BOARD_INFO2_PROTOCOL *gPublished;

EFI_STATUS EFIAPI CollectText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *String) {
  for (; *String != 0; ++String) gOutput += static_cast<char>(*String < 0x80 ? *String : '?');
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AnswerRecord(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  const EFI_GUID Wanted = BOARD_INFO2_PROTOCOL_GUID;
  if (std::memcmp(Protocol, &Wanted, sizeof Wanted) != 0 || gPublished == nullptr) return EFI_NOT_FOUND;
  *Interface = gPublished;
  return EFI_SUCCESS;
}

// A board's tables: board data holding the three signatures, and a DSDT with
// a sound ACPI header.
struct Board {
  std::vector<UINT8> Data;
  std::vector<UINT8> Dsdt;
  BOARD_INFO2_PROTOCOL Record{};

  // The board's ACPI table under a signature, its checksum holding.
  static std::vector<UINT8> Table(const char *Signature) {
    return orv::test::AcpiTable({Signature, 2, "ORVSMP", "ORVBOARD", 1, "ORVT", 1}, std::vector<UINT8>(12, 0x11));
  }

  Board() : Data(96, 0x5A), Dsdt(Table("DSDT")) {
    std::memcpy(&Data[8], "$PCIDATA", 8);
    std::memcpy(&Data[40], "$SIODATA", 8);
    std::memcpy(&Data[72], "$APIDATA", 8);
    Record.Revision = BOARD_INFO2_PROTOCOL_REVISION;
    Record.PciDataTable = &Data[8];
    Record.SioDataTable = &Data[40];
    Record.ApicDataTable = &Data[72];
    Record.DsdtTable = Dsdt.data();
    Record.DsdtLength = Dsdt.size();
  }
};

using Facts = std::vector<std::pair<std::string, std::string>>;

struct Output {
  EFI_STATUS Status;
  std::vector<std::string> Lines;  // the display lines
  Facts Said;                      // the fact lines, as key and value

  std::optional<std::string> Fact(const std::string &Key) const {
    for (const auto &[K, V] : Said)
      if (K == Key) return V;
    return std::nullopt;
  }

  bool Has(const std::string &Text) const {
    for (const std::string &Line : Lines)
      if (Line == Text) return true;
    return false;
  }
  int FailedLines() const {
    int N = 0;
    for (const std::string &Line : Lines) N += Line.size() >= 8 && Line.compare(Line.size() - 8, 8, "  FAILED") == 0;
    return N;
  }
};

Output RunOrvInfo(BOARD_INFO2_PROTOCOL *Published) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  ConOut.OutputString = CollectText;
  EFI_BOOT_SERVICES BootServices{};
  BootServices.LocateProtocol = AnswerRecord;
  EFI_SYSTEM_TABLE System{};
  System.ConOut = &ConOut;
  System.BootServices = &BootServices;
  gOutput.clear();
  gPublished = Published;
  Output R{OrvInfoMain(nullptr, &System), {}, {}};
  // Every line ends with CR LF and fits 80 columns; a fact line names each
  // key once.
  const std::string FactPrefix = "ORVINFO ";
  std::string::size_type At = 0;
  for (std::string::size_type End; (End = gOutput.find("\r\n", At)) != std::string::npos; At = End + 2) {
    const std::string Line = gOutput.substr(At, End - At);
    EXPECT_LE(Line.size(), 80u) << Line;
    if (Line.rfind(FactPrefix, 0) == 0) {
      const std::string::size_type Equals = Line.find('=');
      EXPECT_NE(Equals, std::string::npos) << Line;
      const std::string Key = Line.substr(FactPrefix.size(), Equals - FactPrefix.size());
      EXPECT_FALSE(R.Fact(Key)) << "said twice: " << Key;
      R.Said.emplace_back(Key, Line.substr(Equals + 1));
      continue;
    }
    EXPECT_EQ(Line.rfind("OrvInfo: ", 0), 0u) << Line;
    R.Lines.push_back(Line);
  }
  EXPECT_EQ(At, gOutput.size()) << "text after the last line: " << gOutput.substr(At);
  return R;
}

std::string Hex(const void *Address) {
  std::ostringstream Out;
  Out << "0x" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(Address);
  return Out.str();
}

TEST(OrvInfo, SoundRecordPassesEveryCheck) {
  Board B;
  const Output R = RunOrvInfo(&B.Record);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  const std::vector<std::string> Expected = {
      "OrvInfo: record at " + Hex(&B.Record) + ", revision 5  ok",
      "OrvInfo: PCI table    " + Hex(&B.Data[8]) + " signature $PCIDATA  ok",
      "OrvInfo: SIO table    " + Hex(&B.Data[40]) + " signature $SIODATA  ok",
      "OrvInfo: IOAPIC table " + Hex(&B.Data[72]) + " signature $APIDATA  ok",
      "OrvInfo: DSDT         " + Hex(B.Dsdt.data()) + ", 48 bytes",
      "OrvInfo:   signature DSDT, revision 2  ok",
      "OrvInfo:   OEM ID \"ORVSMP\", table ID \"ORVBOARD\"",
      "OrvInfo:   header length 48, as in the record  ok",
      "OrvInfo:   checksum holds  ok",
      "OrvInfo: reserved fields zero  ok",
      "OrvInfo: result: all checks hold",
  };
  EXPECT_EQ(R.Lines, Expected);
  const Facts ExpectedFacts = {
      {"record", "published"},
      {"revision", "5"},
      {"pci-table", Hex(&B.Data[8])},
      {"pci-signature", "$PCIDATA"},
      {"sio-table", Hex(&B.Data[40])},
      {"sio-signature", "$SIODATA"},
      {"apic-table", Hex(&B.Data[72])},
      {"apic-signature", "$APIDATA"},
      {"dsdt-table", Hex(B.Dsdt.data())},
      {"dsdt-length", "48"},
      {"dsdt-signature", "DSDT"},
      {"dsdt-revision", "2"},
      {"dsdt-oem-id", "ORVSMP"},
      {"dsdt-table-id", "ORVBOARD"},
      {"dsdt-header-length", "48"},
      {"dsdt-checksum", "holds"},
      {"reserved", "zero"},
      {"failed-checks", "0"},
      {"result", "all-hold"},
  };
  EXPECT_EQ(R.Said, ExpectedFacts);
}

TEST(OrvInfo, NoRecordIsNotFound) {
  const Output R = RunOrvInfo(nullptr);
  EXPECT_EQ(R.Status, EFI_NOT_FOUND);
  ASSERT_EQ(R.Lines.size(), 2u);
  EXPECT_EQ(R.Lines[0].rfind("OrvInfo: no BOARD_INFO2_PROTOCOL is published", 0), 0u);
  EXPECT_EQ(R.Lines[1], "OrvInfo: result: no record");
  EXPECT_EQ(R.Said, (Facts{{"record", "absent"}, {"result", "no-record"}}));
}

// Tables a board may lack: absent is reported, and is no fault.
TEST(OrvInfo, MissingOptionalTablesAreNoFault) {
  Board B;
  B.Record.SioDataTable = nullptr;
  B.Record.ApicDataTable = nullptr;
  B.Record.DsdtTable = nullptr;
  B.Record.DsdtLength = 0;
  const Output R = RunOrvInfo(&B.Record);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_TRUE(R.Has("OrvInfo: SIO table    absent"));
  EXPECT_TRUE(R.Has("OrvInfo: IOAPIC table absent"));
  EXPECT_TRUE(R.Has("OrvInfo: DSDT         absent, length 0  ok"));
  EXPECT_EQ(R.FailedLines(), 0);
  for (const char *Key : {"sio-table", "apic-table", "dsdt-table"}) EXPECT_EQ(R.Fact(Key), "absent") << Key;
  EXPECT_EQ(R.Fact("dsdt-length"), "0");
  // What OrvInfo could not read it does not state.
  for (const char *Key : {"sio-signature", "apic-signature", "dsdt-signature", "dsdt-checksum"})
    EXPECT_FALSE(R.Fact(Key)) << Key;
  EXPECT_EQ(R.Fact("result"), "all-hold");
}

struct Fault {
  const char *Name;
  std::function<void(Board &)> Break;
  // The one line that must end in FAILED, for the broken board.
  std::function<std::string(const Board &)> FailedLine;
  // The fact that shows the fault, and its value (none: the fact is not
  // stated, what it would describe was not read).
  const char *Key;
  std::optional<std::string> Value;
};

// By name: gtest would otherwise print the case's bytes, pointers included,
// into every test's name.
void PrintTo(const Fault &F, std::ostream *Out) { *Out << F.Name; }

class OrvInfoFault : public ::testing::TestWithParam<Fault> {};

TEST_P(OrvInfoFault, IsReportedOnItsLineAndFailsTheRun) {
  Board B;
  GetParam().Break(B);
  const Output R = RunOrvInfo(&B.Record);
  const std::string Line = GetParam().FailedLine(B);
  EXPECT_EQ(R.Status, EFI_COMPROMISED_DATA);
  EXPECT_TRUE(R.Has(Line)) << "missing: " << Line;
  EXPECT_EQ(R.FailedLines(), 1);
  EXPECT_EQ(R.Lines.back(), "OrvInfo: 1 check(s) FAILED");
  EXPECT_EQ(R.Fact(GetParam().Key), GetParam().Value) << GetParam().Key;
  EXPECT_EQ(R.Fact("failed-checks"), "1");
  EXPECT_EQ(R.Fact("result"), "failed");
}

std::function<std::string(const Board &)> Is(std::string Line) {
  return [Line](const Board &) { return Line; };
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OrvInfoFault,
    ::testing::Values(
        Fault{"Revision", [](Board &B) { B.Record.Revision = 4; },
              [](const Board &B) { return "OrvInfo: record at " + Hex(&B.Record) + ", revision 4  FAILED"; }, "revision", "4"},
        Fault{"PciAbsent", [](Board &B) { B.Record.PciDataTable = nullptr; }, Is("OrvInfo: PCI table    absent  FAILED"), "pci-table", "absent"},
        Fault{"SioSignature", [](Board &B) { B.Data[47] = 'X'; },
              [](const Board &B) { return "OrvInfo: SIO table    " + Hex(&B.Data[40]) + " signature $SIODATX  FAILED"; }, "sio-signature", "$SIODATX"},
        // Bytes a terminal cannot show are printed as '.'.
        Fault{"IoapicSignatureUnprintable", [](Board &B) { B.Data[72] = 0x01; },
              [](const Board &B) {
                return "OrvInfo: IOAPIC table " + Hex(&B.Data[72]) + " signature .APIDATA  FAILED";
              }, "apic-signature", ".APIDATA"},
        Fault{"DsdtLengthWithoutTable", [](Board &B) { B.Record.DsdtTable = nullptr; },
              Is("OrvInfo: DSDT         absent, length 48  FAILED"), "dsdt-length", "48"},
        // The header is not read past a length too short to hold it.
        Fault{"DsdtShorterThanHeader", [](Board &B) { B.Record.DsdtLength = 20; },
              Is("OrvInfo:   shorter than an ACPI header  FAILED"), "dsdt-signature", std::nullopt},
        Fault{"DsdtSignature",
              [](Board &B) {
                B.Dsdt = Board::Table("SSDT");
                B.Record.DsdtTable = B.Dsdt.data();
              },
              Is("OrvInfo:   signature SSDT, revision 2  FAILED"), "dsdt-signature", "SSDT"},
        // The checksum is not computed over a length the header contradicts.
        Fault{"DsdtHeaderLength", [](Board &B) { B.Record.DsdtLength = 40; },
              Is("OrvInfo:   header length 48, the record says otherwise  FAILED"), "dsdt-checksum", std::nullopt},
        Fault{"DsdtChecksum", [](Board &B) { ++B.Dsdt[40]; },
              Is("OrvInfo:   checksum does not hold, bytes sum to 0x1  FAILED"), "dsdt-checksum", "0x1"},
        Fault{"Reserved", [](Board &B) { B.Record.Reserved[7] = 1; }, Is("OrvInfo: reserved fields not zero  FAILED"), "reserved", "not-zero"}),
    [](const ::testing::TestParamInfo<Fault> &Info) { return std::string(Info.param.Name); });

}  // namespace
