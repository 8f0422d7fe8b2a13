// The trace channel as a status-code listener sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tests/Unit/DriverState.h"
#include "Tests/Unit/FakeFirmware.h"

namespace orv::test {
namespace {

const std::string kMarker = TRACE_OVERFLOW_MARKER;

class TraceChannel : public testing::Test {
 protected:
  void SetUp() override { InitSupportLibrary(nullptr, Firmware.SystemTable()); }

  DriverStateGuard State;
  FakeFirmware Firmware;
};

TEST_F(TraceChannel, RecordHeaderAsTheListenerSeesIt) {
  Firmware.InstallListener();
  TraceMessage(TRACE_LEVEL_ALL, "value %d", (UINTN)7);

  auto Messages = Firmware.Messages();
  ASSERT_EQ(Messages.size(), 1u);
  const ReceivedMessage &Message = Messages[0];
  EXPECT_EQ(Message.Type, EFI_DEBUG_CODE);
  EXPECT_EQ(Message.Value, EFI_SOFTWARE_UNSPECIFIED);
  EXPECT_EQ(Message.Instance, 0u);
  EXPECT_EQ(Message.CallerId, nullptr);

  // The record's layout: two UINT16 sizes at 0 and 2, a GUID at 4, the string type at 20, the
  // string's address at 24, a reserved UINT64 at 32 and the text from 40.
  const UINT8 *Header = Message.Header.data();
  UINT16 HeaderSize, DataSize;
  UINT32 StringType;
  UINT64 Reserved;
  std::memcpy(&HeaderSize, Header, 2);
  std::memcpy(&DataSize, Header + 2, 2);
  std::memcpy(&StringType, Header + 20, 4);
  std::memcpy(&Reserved, Header + 32, 8);
  // The header's 20 bytes are 2 + 2 + 16 for the sizes and the GUID; the data's 20 are 4 + 8 + 8
  // for the type, the address and the reserved word. The text itself is not counted.
  EXPECT_EQ(HeaderSize, 20);
  EXPECT_EQ(DataSize, 20);
  const EFI_GUID StringDataType = EFI_STATUS_CODE_DATA_TYPE_STRING_GUID;
  EXPECT_EQ(std::memcmp(Header + 4, &StringDataType, sizeof StringDataType), 0);
  EXPECT_EQ(StringType, 0u);  // ASCII
  EXPECT_EQ(Reserved, 0u);
  EXPECT_TRUE(Message.StringInsideRecord) << "string address is not record + 40";
  EXPECT_EQ(Message.Text, "value 7");
}

TEST_F(TraceChannel, TextOfFullRoomEndsWithTheOverflowMarker) {
  Firmware.InstallListener();
  // A record of 2048 bytes less the 40 before the text leaves 2008, or 2007 characters and a NUL.
  // 2006 is therefore the longest text that stays unmarked.
  const std::string Fits(2006, 'a');
  const std::string Full(2007, 'b');
  const std::string Longer(3000, 'c');
  TraceMessage(TRACE_LEVEL_ALL, "%s", Fits.c_str());
  TraceMessage(TRACE_LEVEL_ALL, "%s", Full.c_str());
  TraceMessage(TRACE_LEVEL_ALL, "%s", Longer.c_str());

  auto Messages = Firmware.Messages();
  ASSERT_EQ(Messages.size(), 3u);
  EXPECT_EQ(Messages[0].Text, Fits);
  EXPECT_EQ(Messages[0].NulOffset, 40u + 2006);
  // 2007 characters used the whole room: the last 29 become the marker and
  // the NUL sits in the record's last byte, whether or not text was cut.
  EXPECT_EQ(Messages[1].Text, std::string(2007 - kMarker.size(), 'b') + kMarker);
  EXPECT_EQ(Messages[1].NulOffset, 2047u);
  EXPECT_EQ(Messages[2].Text, std::string(2007 - kMarker.size(), 'c') + kMarker);
  EXPECT_EQ(Messages[2].NulOffset, 2047u);
}

TEST_F(TraceChannel, MaskedLevelSendsNothing) {
  Firmware.InstallListener();
  TraceMessage(0, "never %d", (UINTN)1);
  TraceMessage(0xFFFFFFFF00000000ull, "never %d", (UINTN)2);  // only the low 32 bits count
  // This level does get through, so the silence above comes from the levels and not from a missing
  // listener.
  TraceMessage(1, "sent");
  EXPECT_EQ(Firmware.Texts(), std::vector<std::string>{"sent"});
}

TEST_F(TraceChannel, MessagesBeforeTheListenerAreLostThenItIsFoundOnce) {
  TraceMessage(TRACE_LEVEL_ALL, "lost");
  TraceMessage(TRACE_LEVEL_ALL, "lost too");
  EXPECT_TRUE(Firmware.Messages().empty());
  EXPECT_EQ(Firmware.StatusCodeLookups, 2);  // looked up again for each message
  // A failed lookup leaves the pointer null, and the next message looks again.
  EXPECT_EQ(gStatusCodeChannel, nullptr);

  Firmware.InstallListener();
  TraceMessage(TRACE_LEVEL_ALL, "first");
  TraceMessage(TRACE_LEVEL_ALL, "second");
  EXPECT_EQ(Firmware.Texts(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(Firmware.StatusCodeLookups, 3);  // found once, then kept
}

// SetUp has already registered Firmware, so this second call must leave both globals as they were.
TEST_F(TraceChannel, InitTakesOnlyTheFirstSystemTable) {
  FakeFirmware Other;
  Firmware.MakeLive();
  InitSupportLibrary(nullptr, Other.SystemTable());
  EXPECT_EQ(gLibSystemTable, Firmware.SystemTable());
  EXPECT_EQ(gLibBootServices, Firmware.BootServices());
}

// BuildTraceRecord with an argument list of our own (EFIAPI, as every
// function that opens a VA_LIST).
void EFIAPI Build(VOID *Record, UINTN Size, const CHAR8 *Format, ...) {
  // Marker is the argument list here, not the overflow marker.
  VA_LIST Marker;
  VA_START(Marker, Format);
  BuildTraceRecord(Record, Size, Format, Marker);
  VA_END(Marker);
}

TEST(BuildTraceRecord, NullFormatGivesAnEmptyText) {
  // With the 0xCC fill, a zero at byte 40 can only have been written by the call.
  std::vector<UINT8> Record(TRACE_RECORD_SIZE, 0xCC);
  Build(Record.data(), Record.size(), nullptr);
  EXPECT_EQ(Record[40], 0);
  CHAR8 *String;
  std::memcpy(&String, Record.data() + 24, sizeof String);
  EXPECT_EQ(String, reinterpret_cast<CHAR8 *>(Record.data() + 40));
}

TEST(BuildTraceRecord, SmallRecordsAreCutWithoutMarkerAndTinyOnesUntouched) {
  const std::string Long(100, 'x');
  // 60 - 40 = 20 bytes hold 19 characters and a NUL, too few for the 29-character marker, so the
  // text is only cut.
  std::vector<UINT8> Small(60, 0xCC);
  Build(Small.data(), Small.size(), "%s", Long.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Small.data() + 40)), std::string(19, 'x'));

  // 70 - 40 = 30 bytes hold exactly the marker and its NUL, so no x survives.
  std::vector<UINT8> Marked(70, 0xCC);
  Build(Marked.data(), Marked.size(), "%s", Long.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Marked.data() + 40)), kMarker);

  // Not one byte is left for a NUL, so even the header stays unwritten.
  std::vector<UINT8> Tiny(40, 0xCC);
  Build(Tiny.data(), Tiny.size(), "%s", Long.c_str());
  EXPECT_EQ(Tiny, std::vector<UINT8>(40, 0xCC));
}

TEST(CopyBytes, BehavesAsIfThroughATemporary) {
  // The ranges overlap in both directions, touch, coincide or are empty. In {3, 0, 29} a plain
  // forward copy would overwrite source bytes before reading them. No range passes byte 32 of the
  // 40, so the last 8 show a write beyond the end.
  struct {
    size_t To, From, Length;
  } Cases[] = {{0, 0, 16}, {0, 16, 16}, {16, 0, 16}, {3, 0, 29}, {0, 3, 29}, {1, 0, 31},
               {0, 1, 31}, {8, 0, 24}, {0, 8, 24}, {5, 5, 10}, {4, 2, 0}};
  for (const auto &Case : Cases) {
    UINT8 Actual[40], Expected[40];
    // The forty values all differ, so a byte taken from the wrong place is noticed.
    for (size_t Index = 0; Index < sizeof Actual; ++Index) Actual[Index] = Expected[Index] = (UINT8)(Index * 7 + 1);
    EXPECT_EQ(CopyBytes(Actual + Case.To, Actual + Case.From, Case.Length), Actual + Case.To);
    std::memmove(Expected + Case.To, Expected + Case.From, Case.Length);
    EXPECT_EQ(std::memcmp(Actual, Expected, sizeof Actual), 0)
        << "to " << Case.To << " from " << Case.From << " length " << Case.Length;
  }
}

// Every single-byte difference inside the length is found, none outside it;
// memcmp is the judge.
TEST(SameBytes, AnswersAsMemcmpForEachDifferingByte) {
  constexpr size_t kSize = 17;
  for (size_t Length : {size_t{0}, size_t{1}, size_t{16}, kSize}) {
    for (size_t Differs = 0; Differs < kSize; ++Differs) {
      UINT8 First[kSize], Second[kSize];
      for (size_t Index = 0; Index < kSize; ++Index) First[Index] = Second[Index] = (UINT8)(Index * 5 + 3);
      Second[Differs] ^= 0x80;
      EXPECT_EQ(SameBytes(First, Second, Length) != FALSE, std::memcmp(First, Second, Length) == 0)
          << "length " << Length << ", differing byte " << Differs;
    }
  }
  const EFI_GUID Guid = {0x4FC0733F, 0x6FD2, 0x491B, {0xA8, 0x90, 0x53, 0x74, 0x52, 0x1B, 0xF4, 0x8F}};
  EFI_GUID Other = Guid;
  EXPECT_TRUE(SameGuid(&Guid, &Other));
  Other.Data4[7] ^= 1;
  EXPECT_FALSE(SameGuid(&Guid, &Other));
}

// Texts that differ at the start, in the middle, only in length (a prefix
// either way) or not at all; strcmp is the judge.
TEST(SameText, AnswersAsStrcmp) {
  const char *Texts[] = {"", "a", "ab", "abc", "abd", "b", "AB"};
  for (const char *First : Texts) {
    for (const char *Second : Texts) {
      EXPECT_EQ(SameText(First, Second) != FALSE, std::strcmp(First, Second) == 0) << First << " | " << Second;
    }
  }
}

// The copy stops at the NUL or the room, whichever comes first, and writes
// nothing past the characters it reports (no NUL either).
TEST(CopyText, CopiesUpToTheRoomAndWritesNoNul) {
  const struct {
    const char *Text;
    UINTN Room;
    std::string Expected;
  } Cases[] = {{"  FAILED", 16, "  FAILED"}, {"  FAILED", 8, "  FAILED"}, {"  FAILED", 3, "  F"}, {"ok", 0, ""}, {"", 4, ""}};
  for (const auto &Case : Cases) {
    CHAR8 Buffer[16];
    std::memset(Buffer, '#', sizeof Buffer);
    const UINTN Copied = CopyText(Buffer, Case.Room, Case.Text);
    EXPECT_EQ(std::string(Buffer, Copied), Case.Expected) << Case.Text << " in " << Case.Room;
    EXPECT_EQ(std::string(Buffer + Copied, sizeof Buffer - Copied), std::string(sizeof Buffer - Copied, '#'))
        << Case.Text << " in " << Case.Room;
  }
}

}  // namespace
}  // namespace orv::test
