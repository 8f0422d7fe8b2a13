// The record check against a table of records: each field's verdict, what
// decides between neighbouring verdicts (null, outside, signature; a DSDT's
// length against its header), and that only live bytes are read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConsumerCheck/RecordCheck.h"

namespace {

// A DSDT image of Size bytes with the given signature and header length.
std::vector<UINT8> Table(const char *Signature, UINT32 Size, UINT32 HeaderLength) {
  std::vector<UINT8> T(Size, 0x11);
  std::memcpy(T.data(), Signature, Size < 4 ? Size : 4);
  if (Size >= 8) std::memcpy(T.data() + 4, &HeaderLength, 4);
  return T;
}

// The buffers a run would have handed out: the board data with the three
// signatures, one of them at an odd offset, and a whole DSDT.
struct Board {
  std::vector<UINT8> Data = std::vector<UINT8>(64, 0x5A);
  std::vector<UINT8> Dsdt = Table("DSDT", 48, 48);
  std::vector<std::pair<const UINT8 *, size_t>> LiveBuffers;
  BOARD_INFO2_PROTOCOL Record{};
  std::vector<RECORD_FIELD> Asked;

  Board() {
    std::memcpy(&Data[0], "$PCIDATA", 8);
    std::memcpy(&Data[17], "$SIODATA", 8);
    std::memcpy(&Data[40], "$APIDATA", 8);
    LiveBuffers = {{Data.data(), Data.size()}, {Dsdt.data(), Dsdt.size()}};
    Record.Revision = BOARD_INFO2_PROTOCOL_REVISION;
    Record.PciDataTable = &Data[0];
    Record.SioDataTable = &Data[17];
    Record.ApicDataTable = &Data[40];
    Record.DsdtTable = Dsdt.data();
    Record.DsdtLength = Dsdt.size();
  }

  void SetDsdt(std::vector<UINT8> Bytes) {
    Dsdt = std::move(Bytes);
    LiveBuffers[1] = {Dsdt.data(), Dsdt.size()};
    Record.DsdtTable = Dsdt.data();
    Record.DsdtLength = Dsdt.size();
  }

  static bool Live(VOID *Context, RECORD_FIELD Field, const VOID *Address, UINTN Length) {
    Board &B = *static_cast<Board *>(Context);
    B.Asked.push_back(Field);
    const UINT8 *P = static_cast<const UINT8 *>(Address);
    for (const auto &[Start, Size] : B.LiveBuffers)
      if (P >= Start && P <= Start + Size && Length <= size_t(Start + Size - P)) return true;
    return false;
  }

  RECORD_VERDICT Check() { return RecordCheck(&Record, Live, this); }
};

struct Expected {
  RECORD_TABLE_VERDICT Pci = RecordTableAtSignature, Sio = RecordTableAtSignature, Apic = RecordTableAtSignature;
  RECORD_DSDT_PLACE Dsdt = RecordDsdtHeld;
  bool SignatureRead = true, SignatureHolds = true;
  UINT32 HeaderLength = 48;
  bool LengthsAgree = true;
  bool RevisionHolds = true, ReservedZero = true;
};

struct Case {
  const char *Name;
  std::function<void(Board &)> Change;
  std::function<void(Expected &)> Expect;
};

std::ostream &operator<<(std::ostream &Out, const Case &C) { return Out << C.Name; }

class RecordCheckCase : public testing::TestWithParam<Case> {};

TEST_P(RecordCheckCase, GivesEachFieldItsVerdict) {
  Board B;
  GetParam().Change(B);
  Expected E;
  GetParam().Expect(E);
  const RECORD_VERDICT V = B.Check();
  EXPECT_EQ(V.Pci, E.Pci);
  EXPECT_EQ(V.Sio, E.Sio);
  EXPECT_EQ(V.Apic, E.Apic);
  EXPECT_EQ(V.Dsdt.Place, E.Dsdt);
  EXPECT_EQ(V.Dsdt.SignatureRead, E.SignatureRead);
  EXPECT_EQ(V.Dsdt.SignatureHolds, E.SignatureHolds);
  EXPECT_EQ(V.Dsdt.HeaderLength, E.HeaderLength);
  EXPECT_EQ(V.Dsdt.LengthsAgree, E.LengthsAgree);
  EXPECT_EQ(V.RevisionHolds, E.RevisionHolds);
  EXPECT_EQ(V.ReservedZero, E.ReservedZero);
}

void NoDsdtHeader(Expected &E, RECORD_DSDT_PLACE Place) {
  E.Dsdt = Place;
  E.SignatureRead = E.SignatureHolds = E.LengthsAgree = false;
  E.HeaderLength = 0;
}

UINT8 kElsewhere[64] = "$PCIDATA$SIODATA$APIDATA";

INSTANTIATE_TEST_SUITE_P(
    Records, RecordCheckCase,
    testing::Values(
        Case{"Sound", [](Board &) {}, [](Expected &) {}},
        Case{"OptionalTablesNull",
             [](Board &B) { B.Record.SioDataTable = B.Record.ApicDataTable = nullptr; },
             [](Expected &E) { E.Sio = E.Apic = RecordTableAbsent; }},
        Case{"PciNull", [](Board &B) { B.Record.PciDataTable = nullptr; },
             [](Expected &E) { E.Pci = RecordTableMissing; }},
        // Its signature is there, but not in a buffer the driver was given.
        Case{"PciOutsideAtItsSignature", [](Board &B) { B.Record.PciDataTable = kElsewhere; },
             [](Expected &E) { E.Pci = RecordTableOutside; }},
        // The signature would straddle the buffer's end.
        Case{"ApicRunsPastItsBuffer", [](Board &B) { B.Record.ApicDataTable = &B.Data[60]; },
             [](Expected &E) { E.Apic = RecordTableOutside; }},
        Case{"SioAtAnotherSignature", [](Board &B) { B.Record.SioDataTable = &B.Data[40]; },
             [](Expected &E) { E.Sio = RecordTableNoSignature; }},
        Case{"PciOneByteOff", [](Board &B) { B.Record.PciDataTable = &B.Data[1]; },
             [](Expected &E) { E.Pci = RecordTableNoSignature; }},
        Case{"DsdtNullLengthZero",
             [](Board &B) {
               B.Record.DsdtTable = nullptr;
               B.Record.DsdtLength = 0;
             },
             [](Expected &E) { NoDsdtHeader(E, RecordDsdtAbsent); }},
        Case{"DsdtNullLengthSet", [](Board &B) { B.Record.DsdtTable = nullptr; },
             [](Expected &E) { NoDsdtHeader(E, RecordDsdtLengthWithoutTable); }},
        Case{"DsdtSetLengthZero", [](Board &B) { B.Record.DsdtLength = 0; },
             [](Expected &E) { NoDsdtHeader(E, RecordDsdtEmpty); }},
        Case{"DsdtLengthPastItsBuffer", [](Board &B) { B.Record.DsdtLength = 49; },
             [](Expected &E) { NoDsdtHeader(E, RecordDsdtOutside); }},
        Case{"DsdtOutside", [](Board &B) { B.Record.DsdtTable = kElsewhere; },
             [](Expected &E) { NoDsdtHeader(E, RecordDsdtOutside); }},
        // Empty is no excuse: an empty section still lies in a buffer.
        Case{"DsdtEmptyOutside",
             [](Board &B) {
               B.Record.DsdtTable = kElsewhere;
               B.Record.DsdtLength = 0;
             },
             [](Expected &E) { NoDsdtHeader(E, RecordDsdtOutside); }},
        Case{"DsdtThreeBytes", [](Board &B) { B.SetDsdt(Table("DSD", 3, 0)); },
             [](Expected &E) { NoDsdtHeader(E, RecordDsdtShort); }},
        Case{"DsdtSignatureWithoutHeader", [](Board &B) { B.SetDsdt(Table("DSDT", 35, 35)); },
             [](Expected &E) {
               NoDsdtHeader(E, RecordDsdtShort);
               E.SignatureRead = E.SignatureHolds = true;
             }},
        Case{"ShortNotDsdt", [](Board &B) { B.SetDsdt(Table("SSDT", 4, 0)); },
             [](Expected &E) {
               NoDsdtHeader(E, RecordDsdtShort);
               E.SignatureRead = true;
             }},
        Case{"WholeHeaderOnly", [](Board &B) { B.SetDsdt(Table("DSDT", 36, 36)); },
             [](Expected &E) { E.HeaderLength = 36; }},
        Case{"NotDsdtButLengthsAgree", [](Board &B) { B.SetDsdt(Table("SSDT", 48, 48)); },
             [](Expected &E) { E.SignatureHolds = false; }},
        Case{"HeaderLongerThanRecord", [](Board &B) { B.SetDsdt(Table("DSDT", 48, 4096)); },
             [](Expected &E) {
               E.HeaderLength = 4096;
               E.LengthsAgree = false;
             }},
        Case{"RecordLongerThanHeader", [](Board &B) { B.SetDsdt(Table("DSDT", 48, 40)); },
             [](Expected &E) {
               E.HeaderLength = 40;
               E.LengthsAgree = false;
             }},
        Case{"RevisionAndReserved",
             [](Board &B) {
               B.Record.Revision = 4;
               B.Record.Reserved[7] = 1;
             },
             [](Expected &E) { E.RevisionHolds = E.ReservedZero = false; }},
        Case{"Reserved0", [](Board &B) { B.Record.Reserved0 = 1; },
             [](Expected &E) { E.ReservedZero = false; }}),
    [](const testing::TestParamInfo<Case> &Info) { return std::string(Info.param.Name); });

// Null fields are not asked about; each set one is, under its own name, so a
// caller can hold a field to its own file.
TEST(RecordCheck, AsksAboutEachSetFieldByName) {
  Board B;
  B.Record.SioDataTable = nullptr;
  B.Check();
  EXPECT_EQ(B.Asked, (std::vector<RECORD_FIELD>{RecordFieldPci, RecordFieldApic, RecordFieldDsdt}));
}

// A refused address is never read: the check gets through a record whose
// fields point at unmapped memory when the callback refuses them.
TEST(RecordCheck, ReadsNothingTheCallbackRefused) {
  BOARD_INFO2_PROTOCOL Record{};
  Record.PciDataTable = reinterpret_cast<VOID *>(UINTN(8));
  Record.DsdtTable = reinterpret_cast<VOID *>(UINTN(64));
  Record.DsdtLength = 48;
  const RECORD_VERDICT V = RecordCheck(&Record, [](VOID *, RECORD_FIELD, const VOID *, UINTN) { return false; }, NULL);
  EXPECT_EQ(V.Pci, RecordTableOutside);
  EXPECT_EQ(V.Dsdt.Place, RecordDsdtOutside);
}

}  // namespace
