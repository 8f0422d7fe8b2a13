// The driver against the fake firmware: the volume search, the signature
// search, and the entry routine's outcomes with their exact messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Guid.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/DriverMessages.h"
#include "Tests/Unit/DriverState.h"
#include "Tests/Unit/FakeFirmware.h"

namespace orv::test {

using base::SameGuid;
namespace {

using Bytes = std::vector<UINT8>;

// The result gets its full size up front, so neither copy reallocates, and an empty B simply
// yields a copy of A.
Bytes Concat(const Bytes &A, const Bytes &B) {
  Bytes Result(A.size() + B.size());
  std::copy(A.begin(), A.end(), Result.begin());
  std::copy(B.begin(), B.end(), Result.begin() + A.size());
  return Result;
}

// Copies the GUID as it lies in memory, not in its printed order: on a little-endian host
// kOtherGuid begins with the bytes 67 45 23 01.
Bytes GuidBytes(const EFI_GUID &Guid) {
  const auto *Start = reinterpret_cast<const UINT8 *>(&Guid);
  return Bytes(Start, Start + sizeof Guid);
}

// Freeform-subtype contents as the volume service returns them.
FakeSection Freeform(const Bytes &Payload, const EFI_GUID &Subtype = gBoardDataSectionGuid) {
  // The subtype GUID takes the first 16 bytes, so payload offset 40 sits at offset 56 of the
  // section buffer.
  return {EFI_SECTION_FREEFORM_SUBTYPE_GUID, Concat(GuidBytes(Subtype), Payload)};
}
// A raw section carries no subtype prefix, so Contents is the whole buffer.
FakeSection Raw(const Bytes &Contents) { return {EFI_SECTION_RAW, Contents}; }

// Stands in for a file name or a section subtype that the search under test must not accept.
const EFI_GUID kOtherGuid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

// Board data of Size patterned bytes with the given signatures at the given
// offsets.
Bytes PatternWithSignatures(size_t Size, std::vector<std::pair<size_t, const char *>> Signatures) {
  Bytes Data(Size, 0);
  // Neighbouring bytes differ by 13 modulo 256, while '$' and 'P' differ by 44, '$' and 'S' by 47,
  // and '$' and 'A' by 29. The filler therefore cannot form the start of a signature by accident.
  for (size_t Index = 0; Index < Size; ++Index) Data[Index] = (UINT8)(Index * 13 + 5);
  // Copies eight characters without the terminator. The caller must keep Offset + 8 within Size,
  // as nothing here checks it; 192 in 200 bytes is the last offset that fits.
  for (auto &[Offset, Signature] : Signatures) std::memcpy(Data.data() + Offset, Signature, 8);
  return Data;
}

// Base of the fixtures that run driver code against a fake firmware. Each test gets a fresh
// FakeFirmware, sets up volumes and failures on it, calls the driver, then inspects what the fake
// recorded.
class Driver : public testing::Test {
 protected:
  void SetUp() override {
    Firmware.InstallListener();
    // Tests that call ReadFvSection directly do not pass through the entry routine, so the support
    // library gets its system table here.
    InitSupportLibrary(nullptr, Firmware.SystemTable());
  }

  // The image handle is just a recognisable non-null number; no object stands behind it.
  EFI_STATUS RunEntry() { return BoardInfo2Entry(reinterpret_cast<EFI_HANDLE>(0x1234), Firmware.SystemTable()); }

  // The one installed record, or null.
  const BOARD_INFO2_PROTOCOL *Installed() const {
    // Two installations give null just as none does, so a non-null result also proves that the
    // driver installed exactly once.
    if (Firmware.Installations.size() != 1) return nullptr;
    const auto &Interfaces = Firmware.Installations[0].Interfaces;
    if (Interfaces.size() != 1 || !SameGuid(Interfaces[0].first, gBoardInfo2ProtocolGuid)) return nullptr;
    return static_cast<const BOARD_INFO2_PROTOCOL *>(Interfaces[0].second);
  }

  // Declared before Firmware, so it is constructed first and destroyed last; keep this order,
  // which the tests with a local guard and firmware follow too.
  DriverStateGuard State;
  FakeFirmware Firmware;
};

// ---- ReadFvSection ------------------------------------------------------------

class ReadFvSectionTest : public Driver {
 protected:
  // A null Subtype asks for a raw section; otherwise a freeform section with that subtype is
  // wanted. The answer lands in Address and Size.
  EFI_STATUS Read(const EFI_GUID &File, const EFI_GUID *Subtype) {
    return ReadFvSection(&Address, &Size, &File, Subtype);
  }
  // A marker other than null, so a test can tell an output left alone from one that was
  // overwritten with null.
  VOID *const kUntouched = reinterpret_cast<VOID *>(0x5A5A);
  VOID *Address = kUntouched;
  UINTN Size = 0x5A5A;
};

TEST_F(ReadFvSectionTest, FirstMatchingInstanceOfTheFirstVolumeThatHasOne) {
  const Bytes Wanted = Text("wanted payload");
  // Instances are counted per section type. The wanted section is third in the file but freeform
  // instance 1, because the raw section between does not count. The later instance and the second
  // volume hold matches too, so stopping late would show.
  Firmware.AddVolume().Files = {{gBoardDataFileGuid,
                                 {Freeform(Text("other subtype"), kOtherGuid), Raw(Text("raw")), Freeform(Wanted),
                                  Freeform(Text("later instance"))}}};
  Firmware.AddVolume().Files = {{gBoardDataFileGuid, {Freeform(Text("later volume"))}}};

  ASSERT_EQ(Read(gBoardDataFileGuid, &gBoardDataSectionGuid), EFI_SUCCESS);
  // Fatal on mismatch, because the next check builds a byte range from Address and Size.
  ASSERT_EQ(Size, Wanted.size());
  EXPECT_EQ(Bytes((UINT8 *)Address, (UINT8 *)Address + Size), Wanted);
  // The answer starts behind the subtype GUID of a buffer the caller now owns.
  EXPECT_EQ(Firmware.PoolBufferHolding(Address), (UINT8 *)Address - sizeof(EFI_GUID));

  ASSERT_EQ(Firmware.Reads.size(), 2u);  // freeform instances 0 and 1 of volume 0 only
  for (UINTN Instance = 0; Instance < 2; ++Instance) {
    EXPECT_EQ(Firmware.Reads[Instance].Volume, 0u);
    EXPECT_EQ(Firmware.Reads[Instance].Instance, Instance);
    EXPECT_EQ(Firmware.Reads[Instance].Type, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
    // A null buffer pointer makes the volume service allocate the buffer. A pointer left over from
    // the rejected instance would instead be taken as a buffer supplied by the caller.
    EXPECT_TRUE(Firmware.Reads[Instance].BufferWasNull);
  }
  // The rejected section and the handle list were freed; only the answer lives.
  EXPECT_EQ(Firmware.LivePool.size(), 1u);
  EXPECT_EQ(Firmware.PoolFrees, 2);
  EXPECT_EQ(Firmware.BadFrees, 0);
}

TEST_F(ReadFvSectionTest, ShortSectionsNeverMatch) {
  // Ten bytes that begin like the subtype GUID: too short to compare, skipped.
  const Bytes Prefix = GuidBytes(gBoardDataSectionGuid);
  // The three instances hold 10, 0 and 16 bytes. Just the last has room for a whole GUID, and its
  // reported size is 16 - 16 = 0.
  Firmware.AddVolume().Files = {{gBoardDataFileGuid,
                                 {{EFI_SECTION_FREEFORM_SUBTYPE_GUID, Bytes(Prefix.begin(), Prefix.begin() + 10)},
                                  {EFI_SECTION_FREEFORM_SUBTYPE_GUID, {}},
                                  Freeform({})}}};

  ASSERT_EQ(Read(gBoardDataFileGuid, &gBoardDataSectionGuid), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);  // a section holding just the GUID matches, with no contents
  // Three reads prove that a short section is passed over and does not end the search.
  EXPECT_EQ(Firmware.Reads.size(), 3u);
  EXPECT_EQ(Firmware.LivePool.size(), 1u);
  EXPECT_EQ(Firmware.BadFrees, 0);
}

TEST_F(ReadFvSectionTest, RawSectionIsTheFirstInstanceWhole) {
  Firmware.AddVolume().Files = {{gAcpiTableStorageFileGuid, {Freeform(Text("not raw")), Raw(Text("DSDT one")),
                                                             Raw(Text("DSDT two"))}}};

  ASSERT_EQ(Read(gAcpiTableStorageFileGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bytes((UINT8 *)Address, (UINT8 *)Address + Size), Text("DSDT one"));
  // With no GUID to step over, the answer is the start of the pool buffer itself.
  EXPECT_EQ(Firmware.PoolBufferHolding(Address), Address);
  ASSERT_EQ(Firmware.Reads.size(), 1u);
  EXPECT_EQ(Firmware.Reads[0].Type, EFI_SECTION_RAW);
  EXPECT_EQ(Firmware.LivePool.size(), 1u);
}

TEST_F(ReadFvSectionTest, VolumesThatCannotAnswerAreSkipped) {
  // Four volumes in search order: one without the protocol, one whose reads fail, one with an
  // unrelated file, and one that answers. The first cannot be read at all, which is why three
  // reads are expected, starting at volume 1.
  Firmware.AddVolume().WithoutProtocol = true;
  Firmware.AddVolume().ReadSectionFailure = EFI_DEVICE_ERROR;
  Firmware.AddVolume().Files = {{kOtherGuid, {Raw(Text("unrelated"))}}};
  Firmware.AddVolume().Files = {{gAcpiTableStorageFileGuid, {Raw(Text("found"))}}};

  ASSERT_EQ(Read(gAcpiTableStorageFileGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bytes((UINT8 *)Address, (UINT8 *)Address + Size), Text("found"));
  ASSERT_EQ(Firmware.Reads.size(), 3u);
  EXPECT_EQ(Firmware.Reads[0].Volume, 1u);
  EXPECT_EQ(Firmware.Reads[1].Volume, 2u);
  EXPECT_EQ(Firmware.Reads[2].Volume, 3u);
  EXPECT_EQ(Firmware.LivePool.size(), 1u);
}

TEST_F(ReadFvSectionTest, NotFoundAnywhereLeavesOutputsAndNoMemory) {
  // Both near misses share the right file: a freeform section with another subtype, and a raw
  // section when freeform is wanted. The second volume is empty.
  Firmware.AddVolume().Files = {{gBoardDataFileGuid, {Freeform(Text("x"), kOtherGuid), Raw(Text("raw"))}}};
  Firmware.AddVolume();

  EXPECT_EQ(Read(gBoardDataFileGuid, &gBoardDataSectionGuid), EFI_NOT_FOUND);
  EXPECT_EQ(Address, kUntouched);
  EXPECT_EQ(Size, 0x5A5Au);
  EXPECT_TRUE(Firmware.LivePool.empty());
  // Equal counts cover the handle list and the rejected section alike, so a failed search leaks
  // nothing.
  EXPECT_EQ(Firmware.PoolFrees, Firmware.PoolAllocations);
  EXPECT_EQ(Firmware.BadFrees, 0);
}

TEST_F(ReadFvSectionTest, HandleListFailureIsNotFound) {
  Firmware.AddVolume().Files = {{gAcpiTableStorageFileGuid, {Raw(Text("unreachable"))}}};
  // The file is present, so the empty read list shows that the search stopped at the handle
  // lookup. The lookup's own status is not passed on: the caller sees EFI_NOT_FOUND in place of
  // EFI_OUT_OF_RESOURCES.
  Firmware.LocateHandleBufferStatus = EFI_OUT_OF_RESOURCES;

  EXPECT_EQ(Read(gAcpiTableStorageFileGuid, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Address, kUntouched);
  EXPECT_TRUE(Firmware.Reads.empty());
}

// ---- FindTableSignature and CompareBytes ------------------------------------------

constexpr UINT64 kPci = BOARD_PCI_DATA_SIGNATURE;

// Searches a heap copy of exactly Data.size() bytes, so the sanitizer build
// catches any read outside the buffer. Returns the offset found or -1.
long Find(const Bytes &Data, UINT64 Signature = kPci, EFI_STATUS *Status = nullptr) {
  // An empty Data still gets one byte of storage, while the length passed to the search stays 0.
  std::unique_ptr<UINT8[]> Copy(new UINT8[Data.size() + (Data.empty() ? 1 : 0)]);
  std::memcpy(Copy.get(), Data.data(), Data.size());
  // Starts as null so that the failure branch can detect a write to the output.
  VOID *Found = nullptr;
  EFI_STATUS Result = FindTableSignature(Copy.get(), Data.size(), Signature, &Found);
  if (Status != nullptr) *Status = Result;
  if (EFI_ERROR(Result)) {
    EXPECT_EQ(Found, nullptr) << "output written on failure";
    return -1;
  }
  return (long)((UINT8 *)Found - Copy.get());
}

TEST(FindTableSignature, EdgesOfTheBuffer) {
  EFI_STATUS Status;
  EXPECT_EQ(Find(Text("$PCIDATA"), kPci, &Status), 0);  // fills the buffer exactly
  EXPECT_EQ(Find(Text("$PCIDAT"), kPci, &Status), -1);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  // The buffer has 18 bytes, so offset 10 is the last possible start: 10 + 8 = 18. A loop bound
  // one too small would miss it.
  EXPECT_EQ(Find(Text("0123456789$PCIDATA")), 10);   // ends at the last byte
  EXPECT_EQ(Find(Text("0123456789$PCIDATA!")), 10);  // one byte to spare
  // The '$' at offset 7 both breaks the near miss and begins the real match. A search that skipped
  // past the mismatching byte would wrongly report 15.
  EXPECT_EQ(Find(Text("$PCIDAT$PCIDATA$PCIDATA")), 7);  // near miss, then the lower of two
  EXPECT_EQ(Find(Text("$SIODATA$PCIDATA"), BOARD_SIO_DATA_SIGNATURE), 0);
  EXPECT_EQ(Find(Text("$PCIDATA"), BOARD_APIC_DATA_SIGNATURE, &Status), -1);
}

TEST(FindTableSignature, RejectsNullAndEmpty) {
  // Spelled out as characters so that the array is exactly eight bytes, with no terminator behind
  // the signature.
  UINT8 Data[8] = {'$', 'P', 'C', 'I', 'D', 'A', 'T', 'A'};
  VOID *Found = nullptr;
  EXPECT_EQ(FindTableSignature(nullptr, 8, kPci, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindTableSignature(Data, 0, kPci, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindTableSignature(Data, 8, kPci, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Found, nullptr);
}

// Every size up to a few blocks, every start: the result matches a plain
// byte-by-byte search, with the first byte and near misses all around.
TEST(FindTableSignature, AgreesWithAPlainSearchAtEverySizeAndOffset) {
  const char *Signature = "$PCIDATA";
  UINT32 Seed = 12345;
  // The comma expression first advances the generator, then returns bits 16 to 23, since the low
  // bits of such a generator repeat quickly. The fixed seed gives the same data on each run, so a
  // failure can be reproduced.
  auto Next = [&Seed] { return Seed = Seed * 1103515245u + 12345u, (Seed >> 16) & 0xFF; };
  for (size_t Size = 1; Size <= 160; ++Size) {
    // Start -1 plants nothing. Sizes 1 to 7 run just that case, size 8 adds start 0, and size 160
    // goes up to start 152.
    for (long Start = -1; Start + 8 <= (long)Size; ++Start) {
      Bytes Data(Size);
      for (UINT8 &Byte : Data) {
        UINT32 Roll = Next();
        // Rolls 0 to 63 give '$', a quarter of the bytes; 64 to 95 give some signature character,
        // an eighth; the rest stand for themselves. This makes false starts far more frequent than
        // uniform noise would.
        Byte = Roll < 64 ? '$' : Roll < 96 ? Signature[Roll % 8] : (UINT8)Roll;
      }
      if (Start >= 0) std::memcpy(Data.data() + Start, Signature, 8);
      // Computed from the data instead of taken from Start, because the random bytes may happen to
      // form a signature of their own ahead of the planted one.
      long Expected = -1;
      for (size_t At = 0; At + 8 <= Size; ++At) {
        if (std::memcmp(Data.data() + At, Signature, 8) == 0) {
          Expected = (long)At;
          break;
        }
      }
      ASSERT_EQ(Find(Data), Expected) << "size " << Size << " start " << Start;
    }
  }
}

TEST(CompareBytes, FirstDifferenceAsSignedBytes) {
  struct {
    // Both sides must have the same length, as only Left.size() is passed. In the last case the
    // first difference is at index 9, 127 - (-128) = 255; going on to 5 against 6 would give -1.
    // Results such as 255 and -129 do not fit in a signed byte, so the subtraction must be done in
    // a wider type.
    std::vector<UINT8> Left, Right;
    INTN Expected;
  } Cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 0},
      {{}, {}, 0},
      {{1, 2, 9}, {1, 2, 3}, 6},
      {{0x80}, {0x01}, -129},  // -128 - 1
      {{0x01}, {0xFF}, 2},     // 1 - (-1)
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 5}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 6}, 255},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(CompareBytes(Case.Left.data(), Case.Right.data(), Case.Left.size()), Case.Expected);
  }
}

// ---- BoardInfo2Entry ------------------------------------------------------------

const Bytes kDsdt = Text("DSDT image bytes");

// Adds board setup and the check of assertion texts for tests that run the whole entry routine.
class Entry : public Driver {
 protected:
  // A volume with board data of 200 bytes (the signatures wanted at 40, 100
  // and 192) and, when asked, the ACPI table storage file.
  void AddBoard(bool Dsdt, bool Sio, bool Apic) {
    // The PCI signature is planted in each board, since the routine asserts without it; the other
    // tables are optional and produce warnings.
    std::vector<std::pair<size_t, const char *>> Signatures = {{40, "$PCIDATA"}};
    if (Sio) Signatures.push_back({100, "$SIODATA"});
    if (Apic) Signatures.push_back({192, "$APIDATA"});  // ends at the last byte
    FakeVolume &Volume = Firmware.AddVolume();
    Volume.Files.push_back({gBoardDataFileGuid, {Freeform(PatternWithSignatures(200, Signatures))}});
    if (Dsdt) Volume.Files.push_back({gAcpiTableStorageFileGuid, {Raw(kDsdt)}});
  }

  // The halt's release has run; the text must name this source line.
  void ExpectAssertText(const std::string &Text) {
    std::smatch Match;
    // The whole message must match, newline included, and the capture group yields the line
    // number. A fatal failure here leaves this helper, not the calling test.
    ASSERT_TRUE(std::regex_match(Text, Match, std::regex(R"(ASSERT in BoardInfo/OrvBoardInfo2\.cpp on (\d+): !EFI_ERROR\(Status\)\n)")))
        << Text;
    std::ifstream Source(ORV_SOURCE_DIR "/BoardInfo/OrvBoardInfo2.cpp");
    std::string Line;
    // Counts down while reading, so Line ends up holding the line with the reported number. If the
    // source file cannot be opened, Line stays empty and the check below fails.
    for (int Number = std::stoi(Match[1]); Number > 0 && std::getline(Source, Line); --Number) {
    }
    EXPECT_NE(Line.find("ASSERT_EFI_ERROR(Status)"), std::string::npos) << "line " << Match[1] << ": " << Line;
  }
};

TEST_F(Entry, AllFoundPublishesTheRecordSilently) {
  AddBoard(true, true, true);
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  EXPECT_TRUE(Firmware.Messages().empty());

  const BOARD_INFO2_PROTOCOL *Record = Installed();
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Firmware.Installations[0].HandleOnEntry, nullptr);  // a new handle
  EXPECT_EQ(Record->Revision, 5u);
  EXPECT_EQ(Record->Reserved0, 0u);
  // The record points into the board data instead of holding copies, so this buffer has to outlive
  // the entry routine. The lookup goes from the PCI table's address back to the start of the
  // allocation, where the subtype GUID lies.
  const UINT8 *Board = Firmware.PoolBufferHolding(Record->PciDataTable);
  ASSERT_NE(Board, nullptr);
  const UINT8 *Data = Board + sizeof(EFI_GUID);
  EXPECT_EQ(Record->PciDataTable, Data + 40);
  EXPECT_EQ(Record->SioDataTable, Data + 100);
  EXPECT_EQ(Record->ApicDataTable, Data + 192);
  // The DSDT comes from a raw section, so its pointer is the start of its own pool buffer.
  EXPECT_EQ(Firmware.PoolBufferHolding(Record->DsdtTable), Record->DsdtTable);
  EXPECT_EQ(Bytes((UINT8 *)Record->DsdtTable, (UINT8 *)Record->DsdtTable + Record->DsdtLength), kDsdt);
  for (UINT64 Word : Record->Reserved) EXPECT_EQ(Word, 0u);

  // Everything else given back: only the board data and the DSDT remain.
  EXPECT_EQ(Firmware.LivePool.size(), 2u);
  EXPECT_EQ(Firmware.PoolFrees, Firmware.PoolAllocations - 2);
  EXPECT_EQ(Firmware.BadFrees, 0);
}

// The flags say which tables are present, so false marks a missing one; Name becomes the suffix of
// the test's name.
struct MissingCase {
  const char *Name;
  bool Dsdt, Sio, Apic;
};

// Takes the parameter interface alone, because Entry already derives from testing::Test and
// TestWithParam would bring in a second copy of that base.
class MissingTables : public Entry, public testing::WithParamInterface<MissingCase> {};

TEST_P(MissingTables, WarnInOrderAndPublishAnyway) {
  const MissingCase &Case = GetParam();
  AddBoard(Case.Dsdt, Case.Sio, Case.Apic);
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  std::vector<std::string> Expected;
  // The pairs stand in the order the warnings must appear: DSDT, SIO, APIC. Each missing table
  // adds three texts, so the "Sio" case expects 3 and the "All" case 9.
  for (auto [Present, Warning] : {std::pair{Case.Dsdt, kDsdtWarning}, std::pair{Case.Sio, kSioWarning},
                                  std::pair{Case.Apic, kApicWarning}}) {
    if (!Present) Expected.insert(Expected.end(), {kRuleOpen, Warning, kRuleClose});
  }
  EXPECT_EQ(Firmware.Texts(), Expected);

  const BOARD_INFO2_PROTOCOL *Record = Installed();
  ASSERT_NE(Record, nullptr);
  EXPECT_NE(Record->PciDataTable, nullptr);
  EXPECT_EQ(Record->DsdtTable != nullptr, Case.Dsdt);
  EXPECT_EQ(Record->DsdtLength != 0, Case.Dsdt);
  EXPECT_EQ(Record->SioDataTable != nullptr, Case.Sio);
  EXPECT_EQ(Record->ApicDataTable != nullptr, Case.Apic);
  // The SIO and APIC tables lie inside the board data buffer, so their absence does not change the
  // count. Only the DSDT has a buffer of its own.
  EXPECT_EQ(Firmware.LivePool.size(), Case.Dsdt ? 2u : 1u);
  EXPECT_EQ(Firmware.BadFrees, 0);
}

INSTANTIATE_TEST_SUITE_P(Groups, MissingTables,
                         testing::Values(MissingCase{"Dsdt", false, true, true}, MissingCase{"Sio", true, false, true},
                                         MissingCase{"Apic", true, true, false},
                                         MissingCase{"All", false, false, false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

class StepAside : public Entry, public testing::WithParamInterface<std::pair<EFI_STATUS, const char *>> {};

TEST_P(StepAside, OneMessageItsStatusAndNothingElse) {
  auto [Status, Name] = GetParam();
  // The board is complete, so the absence of reads and allocations below shows that the routine
  // left early and not that it found nothing.
  AddBoard(true, true, true);
  // Both parameters are non-errors: a UEFI warning has the high bit clear, so EFI_ERROR is false
  // for it. The routine must hand back this very status, not turn a warning into EFI_SUCCESS.
  Firmware.PublishRecord(Status);

  EXPECT_EQ(RunEntry(), Status);
  char Message[128];
  std::snprintf(Message, sizeof Message, ORV_STEP_ASIDE("%s"), Name);
  EXPECT_EQ(Firmware.Texts(), std::vector<std::string>{Message});
  EXPECT_EQ(Firmware.HandleBufferCalls, 0);
  EXPECT_TRUE(Firmware.Reads.empty());
  EXPECT_TRUE(Firmware.Installations.empty());
  EXPECT_EQ(Firmware.PoolAllocations, 0);
}

INSTANTIATE_TEST_SUITE_P(AnyNonError, StepAside,
                         testing::Values(std::pair{EFI_SUCCESS, "EFI_SUCCESS"},
                                         std::pair{EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"}));

TEST_F(Entry, MissingBoardDataAssertsThenReturnsNotFound) {
  FakeVolume &Volume = Firmware.AddVolume();
  // The file name and the PCI signature are right and just the section subtype is wrong, so the
  // failure comes from reading the section, before any signature search.
  Volume.Files.push_back({gBoardDataFileGuid, {Freeform(PatternWithSignatures(64, {{0, "$PCIDATA"}}), kOtherGuid)}});
  Volume.Files.push_back({gAcpiTableStorageFileGuid, {Raw(kDsdt)}});

  EXPECT_EQ(RunEntry(), EFI_NOT_FOUND);
  auto Texts = Firmware.Texts();
  ASSERT_EQ(Texts.size(), 1u);
  ExpectAssertText(Texts[0]);
  EXPECT_TRUE(Firmware.Installations.empty());
  EXPECT_TRUE(Firmware.LivePool.empty());
  EXPECT_EQ(Firmware.BadFrees, 0);
}

TEST_F(Entry, MissingPciTableAssertsThenReturnsTheSearchStatus) {
  struct {
    Bytes Board;
    EFI_STATUS Expected;
  } Cases[] = {{PatternWithSignatures(64, {{0, "$SIODATA"}, {8, "$APIDATA"}}), EFI_NOT_FOUND},
               {{}, EFI_INVALID_PARAMETER}};
  std::vector<std::string> AssertTexts;
  for (auto &Case : Cases) {
    DriverStateGuard Fresh;
    FakeFirmware Local;
    Local.InstallListener();
    Local.AddVolume().Files = {{gBoardDataFileGuid, {Freeform(Case.Board)}}};

    EXPECT_EQ(BoardInfo2Entry(nullptr, Local.SystemTable()), Case.Expected);
    auto Texts = Local.Texts();
    ASSERT_EQ(Texts.size(), 1u);
    ExpectAssertText(Texts[0]);
    AssertTexts.push_back(Texts[0]);
    EXPECT_TRUE(Local.Installations.empty());
    EXPECT_EQ(Local.LivePool.size(), 1u);  // the board data is kept, as always
  }
  // Both are the PCI table's assertion: an empty section is board data found
  // and searched, not board data missing.
  ASSERT_EQ(AssertTexts.size(), 2u);
  EXPECT_EQ(AssertTexts[0], AssertTexts[1]);
  Firmware.MakeLive();
}

TEST_F(Entry, AssertionsOnBoardDataAndPciTableNameDifferentLines) {
  // A volume without files fails at the board data. The local firmware below supplies board data
  // without signatures and so fails one step later, at the PCI table; the texts differ by their
  // line numbers.
  Firmware.AddVolume();
  RunEntry();
  std::string BoardText = Firmware.Texts().at(0);
  {
    DriverStateGuard Fresh;
    FakeFirmware Local;
    Local.InstallListener();
    Local.AddVolume().Files = {{gBoardDataFileGuid, {Freeform(Text("no tables here"))}}};
    BoardInfo2Entry(nullptr, Local.SystemTable());
    EXPECT_NE(Local.Texts().at(0), BoardText);
  }
  Firmware.MakeLive();
}

// The halt really halts: the routine does not return until the flag is
// cleared from outside, then returns the failing status.
TEST_F(Entry, HaltHoldsUntilReleased) {
  Firmware.AddVolume();
  // With the automatic release off, this test has to clear the flag itself. That is why the
  // routine runs on a second thread: on this one it would block for good.
  Firmware.ReleaseHaltOnAssert = false;
  std::atomic<bool> Returned{false};
  EFI_STATUS Status = EFI_SUCCESS;
  std::thread Boot([&] {
    // Status can be a plain variable because it is read only after the join.
    Status = RunEntry();
    Returned = true;
  });
  while (!Firmware.AssertReceived) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Gives a routine that wrongly carries on time to return. A slow machine could at worst hide
  // such a fault here, not make a correct halt fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Returned) << "returned without being released";
  ASSERT_NE(gAssertHaltFlag, nullptr);
  EXPECT_EQ(*gAssertHaltFlag, 1);
  *gAssertHaltFlag = 0;
  Boot.join();
  EXPECT_TRUE(Returned);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  // The flag pointer is valid only during the halt; once the routine has returned it is null
  // again.
  EXPECT_EQ(gAssertHaltFlag, nullptr);
}

TEST_F(Entry, FailedInstallationIsReturnedSilently) {
  AddBoard(true, true, true);
  Firmware.InstallStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(RunEntry(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Firmware.Messages().empty());
  // The fake records the attempt even though it fails, so this counts calls, not successes. A
  // failed installation neither asserts nor warns; its status is the sole sign.
  EXPECT_EQ(Firmware.Installations.size(), 1u);
}

}  // namespace
}  // namespace orv::test
