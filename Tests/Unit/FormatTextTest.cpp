// The formatter, case by case: every conversion, pads and widths, the
// directives it does not know, and output cut at every kind of boundary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Protocol/BoardInfo2.h"
#include "SupportLib/SupportLibInternal.h"

namespace {

// The %g and %G cases spell this GUID out as text, so they have to change along with the macro.
const EFI_GUID kGuid = BOARD_INFO2_PROTOCOL_GUID;
const CHAR16 kWide[] = u"wide";
const CHAR16 kWideHighBytes[] = {0x141, 0x4242, 0};  // low bytes 'A', 'B'

// Gives a pointer the same 64-bit form as a number, so one argument list can mix both.
UINT64 P(const void *Pointer) { return (UINT64)(UINTN)Pointer; }
// Makes the sign extension explicit: N(-42) is 0xFFFFFFFFFFFFFFD6. A bare negative constant in the
// braces of a UINT64 vector would be a narrowing error.
UINT64 N(INT64 Value) { return (UINT64)Value; }

// One formatter call and its result. Each entry of Args fills one 64-bit argument slot, and Room
// counts the NUL, so at most Room - 1 characters can be expected.
struct FormatCase {
  const char *Format;
  std::vector<UINT64> Args;
  UINTN Room;
  std::string Expected;
};

// GoogleTest prints the parameter through this when a case fails, which identifies the row by its
// format and room instead of raw bytes.
std::ostream &operator<<(std::ostream &Out, const FormatCase &Case) {
  return Out << "\"" << Case.Format << "\" room " << Case.Room;
}

constexpr UINTN kGuard = 16;
// Occurs in no expected text and differs from NUL, so a stray character or terminator in the guard
// shows up.
constexpr CHAR8 kUnwritten = 0x7F;

// Formats into a buffer with guard bytes after the room, and checks the
// contract every call must keep: count = characters before the NUL, NUL in
// place, nothing written past the room.
std::string Format(const FormatCase &Case) {
  std::vector<CHAR8> Buffer(Case.Room + kGuard, kUnwritten);
  std::vector<UINT64> A = Case.Args;
  // Padding to twelve slots lets one call serve every case. A directive that takes more arguments
  // than its case supplies reads zero rather than an index past the vector.
  A.resize(12, 0);
  UINTN Count = FormatText(Buffer.data(), Case.Room, Case.Format, A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7],
                           A[8], A[9], A[10], A[11]);
  // Strictly less, because the NUL needs a place inside the room. This makes a room of at least 1
  // a precondition; zero is tested on its own below.
  EXPECT_LT(Count, Case.Room);
  EXPECT_EQ(Buffer[Count], '\0');
  for (UINTN Index = Case.Room; Index < Buffer.size(); ++Index) {
    EXPECT_EQ(Buffer[Index], kUnwritten) << "wrote past the room at " << Index;
  }
  // Built from the count rather than up to the first NUL, so a NUL written too early makes the
  // comparison fail.
  return std::string(Buffer.data(), Count);
}

// Shared by the Conversions, PadAndWidth, UnknownDirectives and Rooms tables, so a new case needs
// only a new row.
class FormatTextCases : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextCases, WritesExpectedText) {
  const FormatCase &Case = GetParam();
  EXPECT_EQ(Format(Case), Case.Expected);
}

// A sink that takes Limit characters and refuses the next; it counts the
// calls that come after its refusal, which should be none.
struct LimitedSink {
  std::string Text;
  UINTN Limit;
  UINTN CallsAfterRefusal = 0;
  bool Refused = false;

  static BOOLEAN Take(VOID *Context, CHAR8 Character) {
    LimitedSink &Sink = *static_cast<LimitedSink *>(Context);
    if (Sink.Refused) ++Sink.CallsAfterRefusal;
    if (Sink.Text.size() == Sink.Limit) {
      Sink.Refused = true;
      return FALSE;
    }
    Sink.Text.push_back(Character);
    return TRUE;
  }
};

// The sink gets what the buffer gets: a sink that refuses the character a
// buffer of the case's room has no place for sees the same text, cut at the
// same character.
TEST_P(FormatTextCases, ASinkOfTheSameRoomGetsTheSameText) {
  const FormatCase &Case = GetParam();
  ASSERT_GT(Case.Room, 0u);
  LimitedSink Sink{"", Case.Room - 1};
  std::vector<UINT64> A = Case.Args;
  A.resize(12, 0);
  UINTN Count = FormatToSink(LimitedSink::Take, &Sink, Case.Format, A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7],
                             A[8], A[9], A[10], A[11]);
  EXPECT_EQ(Sink.Text, Case.Expected);
  EXPECT_EQ(Count, Sink.Text.size());
  EXPECT_EQ(Sink.CallsAfterRefusal, 0u);
}

// The room of 64 is ample here, so these rows test values and not cutting. Without 'l' a number is
// taken from the low 32 bits: 0xFFFFFFFF prints as -1 with %d, and %p turns 0x1234567890 into
// 34567890. A character keeps its low byte, so 0x16B is 0x6B, 'k'.
INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatTextCases,
    testing::Values(
        FormatCase{"plain text", {}, 64, "plain text"},
        FormatCase{"100%%", {}, 64, "100%"},
        FormatCase{"%s|%a", {P("one"), P("two")}, 64, "one|two"},
        FormatCase{"%S|%S", {P(kWide), P(kWideHighBytes)}, 64, "wide|AB"},
        FormatCase{"%c%c", {'o', 0x16B}, 64, "ok"},
        FormatCase{"%g", {P(&kGuid)}, 64, "4fc0733f-6fd2-491b-a890-5374521bf48f"},
        FormatCase{"%G", {P(&kGuid)}, 64, "4FC0733F-6FD2-491B-A890-5374521BF48F"},
        FormatCase{"%r", {EFI_NOT_FOUND}, 64, "EFI_NOT_FOUND"},
        FormatCase{"%d %i %d", {42, N(-42), 0}, 64, "42 -42 0"},
        FormatCase{"%d", {0xFFFFFFFF}, 64, "-1"},
        // A 32-bit conversion shows the low half of its slot; the next
        // argument is not disturbed.
        FormatCase{"%d|%d", {0x100000005, 6}, 64, "5|6"},
        FormatCase{"%x %X %x", {0xBEEF12, 0xBEEF12, 0}, 64, "beef12 BEEF12 0"},
        FormatCase{"%x", {N(-1)}, 64, "ffffffff"},
        FormatCase{"%p", {0x1234567890}, 64, "34567890"},
        FormatCase{"%ld", {0x8000000000000000}, 64, "-9223372036854775808"},
        FormatCase{"%ld|%li", {N(-1), 1234567890123}, 64, "-1|1234567890123"},
        FormatCase{"%lx", {N(-1)}, 64, "ffffffffffffffff"},
        FormatCase{"%lX|%lp", {0xABCDEF0123, 0xABCDEF0123}, 64, "ABCDEF0123|abcdef0123"}));

// Padding goes in front of the finished number, sign included: %05d of -5 has two characters and
// gets three zeros, giving 000-5. A '*' takes one whole slot but uses its low 32 bits, so
// 0x100000003 is width 3 and the following arguments stay aligned. A width shorter than the number
// cuts nothing. Where padding runs to the end, a room of 6 shows five blanks and the NUL.
INSTANTIATE_TEST_SUITE_P(
    PadAndWidth, FormatTextCases,
    testing::Values(
        FormatCase{"%08x", {0x12}, 64, "00000012"},
        FormatCase{"%8x", {0x12}, 64, "      12"},
        FormatCase{"%1x", {0x12}, 64, "12"},
        FormatCase{"%05d", {N(-5)}, 64, "000-5"},
        FormatCase{"%*d", {6, N(-42)}, 64, "   -42"},
        FormatCase{"%0*d", {4, 7}, 64, "0007"},
        FormatCase{"%*d|%d", {0x100000003, 7, 8}, 64, "  7|8"},
        FormatCase{"% 5d|%+5d", {3, 4}, 64, "    3|    4"},
        FormatCase{"%20ld", {N(-1)}, 64, "                  -1"},
        // Width and pad do not apply to texts, characters and GUIDs.
        FormatCase{"%5s|%05c|%40g|%30r", {P("ab"), 'x', P(&kGuid), 0}, 64,
                   "ab|x|4fc0733f-6fd2-491b-a890-5374521bf48f|EFI_SUCCESS"},
        // Widths wrap in 32 bits.
        FormatCase{"%4294967299d", {7}, 64, "  7"},
        FormatCase{"%4294967296d", {7}, 64, "7"},
        // A negative, saturated or silently wrapped huge width pads until the
        // room is used; the digits never appear.
        FormatCase{"%-4d", {7}, 10, "         "},
        FormatCase{"%2147483648d", {7}, 6, "     "},
        FormatCase{"%-2147483648d", {7}, 6, "     "},
        FormatCase{"%99999999999d", {7}, 6, "     "},
        FormatCase{"%*d", {N(-3), 7}, 6, "     "}));

// An unknown directive is dropped up to the character that did not fit, and reading resumes at
// that character. So %lld loses "%l" and prints "ld", while in %5%d the second '%' starts a fresh
// %d that prints 7. No value argument is consumed, which keeps later directives in step. Blanks
// after '%' are skipped, but a newline is not one of them.
INSTANTIATE_TEST_SUITE_P(
    UnknownDirectives, FormatTextCases,
    testing::Values(
        FormatCase{"%u", {5}, 64, "u"},
        FormatCase{"%u%d", {5}, 64, "u5"},  // '%u' took no argument
        FormatCase{"%ls", {P("x")}, 64, "s"},
        FormatCase{"%.2d", {5}, 64, ".2d"},
        FormatCase{"%lld", {5}, 64, "ld"},
        FormatCase{"%lc", {'x'}, 64, "c"},
        FormatCase{"%5%d", {7}, 64, "7"},
        FormatCase{"%*u%d", {5, 7}, 64, "u7"},  // the '*' argument stays taken
        FormatCase{"%%%d", {1}, 64, "%1"},
        FormatCase{"ab%", {}, 64, "ab"},
        FormatCase{"a% \nb", {}, 64, "a\nb"},
        FormatCase{"%0", {}, 64, ""}));

// Each conversion is cut at the room without losing the NUL. The GUID text has 36 characters, so a
// room of 37 holds it exactly and the '!' is lost. "Status Code(1F)" has 15 characters: room 15
// drops the ')', and room 16 keeps it but drops the '|' after it.
INSTANTIATE_TEST_SUITE_P(
    Rooms, FormatTextCases,
    testing::Values(
        FormatCase{"abc", {}, 1, ""},
        FormatCase{"abc", {}, 2, "a"},
        FormatCase{"abc", {}, 3, "ab"},
        FormatCase{"abc", {}, 4, "abc"},
        FormatCase{"ab%c", {'x'}, 3, "ab"},
        FormatCase{"%c", {'x'}, 1, ""},
        FormatCase{"%s", {P("a long text")}, 5, "a lo"},
        FormatCase{"%S", {P(kWide)}, 3, "wi"},
        FormatCase{"%d", {12345}, 3, "12"},
        FormatCase{"%ld", {0x8000000000000000}, 4, "-92"},
        FormatCase{"%08x", {0x12}, 4, "000"},
        FormatCase{"%g", {P(&kGuid)}, 10, "4fc0733f-"},
        FormatCase{"%G", {P(&kGuid)}, 5, "4FC0"},
        FormatCase{"%g!", {P(&kGuid)}, 37, "4fc0733f-6fd2-491b-a890-5374521bf48f"},
        FormatCase{"%r", {EFI_NOT_FOUND}, 6, "EFI_N"},
        FormatCase{"%r", {ENCODE_ERROR(31)}, 10, "Status Co"},
        FormatCase{"%r", {ENCODE_ERROR(31)}, 15, "Status Code(1F"},
        FormatCase{"%r|", {ENCODE_ERROR(31)}, 16, "Status Code(1F)"}));

TEST(FormatText, NullBufferOrFormatWritesNothingAndAnswersAllOnes) {
  CHAR8 Buffer[8];
  std::memset(Buffer, kUnwritten, sizeof Buffer);
  // All ones cannot be mistaken for a count, since a real count is below the room.
  EXPECT_EQ(FormatText(nullptr, 8, "abc"), (UINTN)-1);
  EXPECT_EQ(FormatText(Buffer, sizeof Buffer, nullptr), (UINTN)-1);
  // A room of zero is no error: the answer is 0, but not even a NUL is written, so the buffer must
  // not be read as a string afterwards.
  EXPECT_EQ(FormatText(Buffer, 0, "abc"), 0u);
  for (CHAR8 Byte : Buffer) EXPECT_EQ(Byte, kUnwritten);
}

TEST(FormatToSink, NullSinkOrFormatSendsNothingAndAnswersAllOnes) {
  LimitedSink Sink{"", 8};
  EXPECT_EQ(FormatToSink(nullptr, &Sink, "abc"), (UINTN)-1);
  EXPECT_EQ(FormatToSink(LimitedSink::Take, &Sink, nullptr), (UINTN)-1);
  EXPECT_EQ(Sink.Text, "");
}

// ---- Status names ------------------------------------------------------------

struct StatusCase {
  // The full 64-bit value, because the top bits choose the set of names and the rest is the index.
  EFI_STATUS Status;
  const char *Name;  // null: no name
  const char *Text;  // what '%r' prints
};

// Hex keeps the class bits readable in the top digit when a case fails.
std::ostream &operator<<(std::ostream &Out, const StatusCase &Case) {
  return Out << std::hex << "0x" << Case.Status;
}

// The top three bits pick a name table. Once bit 61 is set, bit 62 makes no difference:
// 0x6000000000000001 is named like 0x2000000000000001, and 0xE000000000000001 like
// 0xA000000000000001. With bit 61 clear it does: 0xC000000000000001 is EFI_DBE_EOF, while
// 0x4000000000000001 has no name. The index is compared beyond 32 bits, so 0x800000010000000E is
// not EFI_NOT_FOUND, although its fallback text shows only the low half, E.
class StatusNames : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusNames, NameAndText) {
  const StatusCase &Case = GetParam();
  const CHAR8 *Name = GetStatusName(Case.Status);
  if (Case.Name == nullptr) {
    // The name is streamed only if the check fails, and then it is not null.
    EXPECT_EQ(Name, nullptr) << Name;
  } else {
    // Has to stop the test here, because building a std::string from null is undefined.
    ASSERT_NE(Name, nullptr);
    // The stored name leaves out the common "EFI_" prefix.
    EXPECT_EQ("EFI_" + std::string(Name), Case.Name);
  }
  // Format ignores the Expected field, so it stays empty; the comparison is with Case.Text.
  EXPECT_EQ(Format({"%r", {Case.Status}, 64, ""}), Case.Text);
}

// Every class, with named and unnamed indexes.
INSTANTIATE_TEST_SUITE_P(
    Classes, StatusNames,
    testing::Values(
        StatusCase{0, "EFI_SUCCESS", "EFI_SUCCESS"},
        StatusCase{1, "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_UNKNOWN_GLYPH"},
        StatusCase{4, "EFI_WARN_BUFFER_TOO_SMALL", "EFI_WARN_BUFFER_TOO_SMALL"},
        StatusCase{5, nullptr, "Status Code(5)"},
        StatusCase{0x4000000000000001, nullptr, "Status Code(1)"},
        StatusCase{0x2000000000000000, "EFI_WARN_INTERRUPT_SOURCE_PENDING", "EFI_WARN_INTERRUPT_SOURCE_PENDING"},
        StatusCase{0x2000000000000001, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED", "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
        StatusCase{0x6000000000000001, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED", "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
        StatusCase{0x2000000000000002, nullptr, "Status Code(2)"},
        StatusCase{0x8000000000000000, nullptr, "Status Code(0)"},
        StatusCase{0x800000000000001D, "EFI_UNDEFINED_29", "EFI_UNDEFINED_29"},
        StatusCase{0x800000000000001E, "EFI_UNDEFINED_30", "EFI_UNDEFINED_30"},
        StatusCase{0x800000000000001F, nullptr, "Status Code(1F)"},
        StatusCase{0x800000010000000E, nullptr, "Status Code(E)"},
        StatusCase{0xA000000000000000, "EFI_INTERRUPT_PENDING", "EFI_INTERRUPT_PENDING"},
        StatusCase{0xA000000000000001, "EFI_REQUEST_UNLOAD_IMAGE", "EFI_REQUEST_UNLOAD_IMAGE"},
        StatusCase{0xE000000000000001, "EFI_REQUEST_UNLOAD_IMAGE", "EFI_REQUEST_UNLOAD_IMAGE"},
        StatusCase{0xA000000000000002, "EFI_NOT_AVAILABLE_YET", "EFI_NOT_AVAILABLE_YET"},
        StatusCase{0xA000000000000003, nullptr, "Status Code(3)"},
        StatusCase{0xC000000000000000, nullptr, "Status Code(0)"},
        StatusCase{0xC000000000000001, "EFI_DBE_EOF", "EFI_DBE_EOF"},
        StatusCase{0xC000000000000002, "EFI_DBE_BOF", "EFI_DBE_BOF"},
        StatusCase{0xC000000000000003, nullptr, "Status Code(3)"}));

// The names match the status macros of our headers.
#define NAMED(Status) StatusCase{Status, #Status, #Status}
// In NAMED, #Status keeps the macro's spelling while the plain Status expands to its value. Each
// row therefore ties a header's number to its own name, and a shifted or misspelled table entry
// fails.
INSTANTIATE_TEST_SUITE_P(
    PublishedNames, StatusNames,
    testing::Values(NAMED(EFI_LOAD_ERROR), NAMED(EFI_INVALID_PARAMETER), NAMED(EFI_UNSUPPORTED),
                    NAMED(EFI_BAD_BUFFER_SIZE), NAMED(EFI_BUFFER_TOO_SMALL), NAMED(EFI_NOT_READY),
                    NAMED(EFI_DEVICE_ERROR), NAMED(EFI_WRITE_PROTECTED), NAMED(EFI_OUT_OF_RESOURCES),
                    NAMED(EFI_VOLUME_CORRUPTED), NAMED(EFI_VOLUME_FULL), NAMED(EFI_NO_MEDIA),
                    NAMED(EFI_MEDIA_CHANGED), NAMED(EFI_NOT_FOUND), NAMED(EFI_ACCESS_DENIED),
                    NAMED(EFI_NO_RESPONSE), NAMED(EFI_NO_MAPPING), NAMED(EFI_TIMEOUT), NAMED(EFI_NOT_STARTED),
                    NAMED(EFI_ALREADY_STARTED), NAMED(EFI_ABORTED), NAMED(EFI_ICMP_ERROR), NAMED(EFI_TFTP_ERROR),
                    NAMED(EFI_PROTOCOL_ERROR), NAMED(EFI_INCOMPATIBLE_VERSION), NAMED(EFI_SECURITY_VIOLATION),
                    NAMED(EFI_CRC_ERROR), NAMED(EFI_END_OF_MEDIA), NAMED(EFI_WARN_DELETE_FAILURE),
                    NAMED(EFI_WARN_WRITE_FAILURE)));
#undef NAMED

// ---- Helpers ---------------------------------------------------------------------

TEST(NumberToText, SignedDecimalAndUnsignedHexInTheValuesWidth) {
  // INT64_MIN is included because its magnitude, 2^63, has no positive INT64 counterpart. Its text
  // is also the longest decimal: 20 characters, so NUMBER_TEXT_SIZE must be at least 21.
  struct {
    INT64 Value;
    UINT32 Radix;
    // Narrows hex only: -1 gives eight f digits when FALSE and sixteen when TRUE, whereas
    // INT64_MIN in decimal keeps all its digits either way.
    BOOLEAN Is64Bit;
    const char *Expected;
  } Cases[] = {
      {INT64_MIN, 10, TRUE, "-9223372036854775808"},
      {INT64_MIN, 10, FALSE, "-9223372036854775808"},
      {INT64_MAX, 10, TRUE, "9223372036854775807"},
      {-1, 16, FALSE, "ffffffff"},
      {-1, 16, TRUE, "ffffffffffffffff"},
      {0, 10, FALSE, "0"},
      {0, 16, TRUE, "0"},
      {0x7FFFFFFF, 16, FALSE, "7fffffff"},
  };
  for (const auto &Case : Cases) {
    CHAR8 Digits[NUMBER_TEXT_SIZE];
    // Compares addresses, not contents: the text has to begin at the start of the caller's buffer.
    EXPECT_EQ(NumberToText(Case.Value, Digits, Case.Radix, Case.Is64Bit), Digits);
    EXPECT_STREQ(Digits, Case.Expected) << Case.Value << " radix " << Case.Radix;
  }
}

// The value grows digit by digit in 32 bits, and overflow is noted only when a step lands at or
// above 2^31. For 99999999999, 999999999 becomes 1410065407 after wrapping, then 1215752191;
// neither reaches 2^31, so the wrapped value is returned. For 42949672950, the step to 4294967295
// is noted, so the result saturates.
TEST(ParseWidth, SignsBlanksWrapAndSaturation) {
  struct {
    const char *Text;
    INT32 Expected;
    // Characters consumed, blanks and signs included. A '+' may follow '-', but not the reverse:
    // "+-7" stops at the '-' with one character used and the value 0.
    size_t Used;
  } Cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"12a3", 12, 2},
      {" \t42d", 42, 4},
      {"  -12x", -12, 5},
      {"+7", 7, 2},
      {"-+7", -7, 3},
      {"+-7", 0, 1},
      {"2147483647", 2147483647, 10},
      {"2147483648", 2147483647, 10},
      {"3000000000", 2147483647, 10},
      {"-2147483648", INT32_MIN, 11},
      {"-2147483649", INT32_MIN, 11},
      {"-4294967295", INT32_MIN, 11},
      // Wrapped past 2^32 without a test ever landing at or above 2^31.
      {"4294967296", 0, 10},
      {"4294967299", 3, 10},
      {"99999999999", 1215752191, 11},
      // Once noted, an overflow stays noted.
      {"42949672950", 2147483647, 11},
  };
  for (const auto &Case : Cases) {
    // Starts null so that an end pointer left unset cannot pass for zero characters used.
    const CHAR8 *End = nullptr;
    EXPECT_EQ(ParseWidth(Case.Text, &End), Case.Expected) << '"' << Case.Text << '"';
    EXPECT_EQ((size_t)(End - Case.Text), Case.Used) << '"' << Case.Text << '"';
  }
  // The end pointer is optional.
  EXPECT_EQ(ParseWidth("15", nullptr), 15);
}

TEST(DivideU64, QuotientAndOptionalRemainder) {
  UINT64 Remainder = 0;
  // 18446744073709551615 is 10 times 1844674407370955161 plus 5, which exercises the full 64-bit
  // range.
  EXPECT_EQ(DivideU64(UINT64_MAX, 10, &Remainder), 1844674407370955161u);
  EXPECT_EQ(Remainder, 5u);
  // A dividend below the divisor gives 0, and a null remainder pointer is accepted.
  EXPECT_EQ(DivideU64(7, 16, nullptr), 0u);
}

}  // namespace
