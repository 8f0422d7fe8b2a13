// The rendering of EDK II's DEBUG() records: FormatBaseList held to EDK II's
// own AsciiBSPrint (BasePrintLib compiled for the host) over a table of
// formats and a seeded fuzz of them; what it does where EDK II's would
// fault (an argument the driver may not read); and the record around it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Host/BasePrint.h"
#include "Base/ByteText.h"
#include "Host/KnownGuids.h"
#include "Host/StatusCodeListener.h"

#ifdef ORV_EDK2_PRINT_ORACLE
extern "C" uint64_t __attribute__((ms_abi)) AsciiBSPrint(char *StartOfBuffer, uint64_t BufferSize,
                                                         const char *FormatString, uint8_t *Marker);
#endif

namespace orv::test {
namespace {

uint64_t Ptr(const void *P) { return reinterpret_cast<uintptr_t>(P); }

// The arguments live in one arena of the test's memory, the bytes past each
// zero: the oracle reads them where they are, and FormatBaseList reads them
// through a reader that answers for the arena alone.
alignas(16) char gArena[8192];
const char *Place(size_t Offset, const void *Bytes, size_t Size) {
  std::memcpy(gArena + Offset, Bytes, Size);
  return gArena + Offset;
}
const host::ReadMemory kHostMemory = [](uint64_t At, void *Out, size_t Size) {
  const uint64_t Base = Ptr(gArena);
  if (At < Base || At - Base > sizeof gArena || Size > sizeof gArena - (At - Base)) return false;
  std::memcpy(Out, reinterpret_cast<const void *>(At), Size);
  return true;
};

#ifdef ORV_EDK2_PRINT_ORACLE
std::string Ours(const std::string &Format, std::vector<uint64_t> Slots, size_t Room) {
  Slots.resize(16, 0);
  return host::FormatBaseList(Format.c_str(), Format.size() + 1, reinterpret_cast<const uint8_t *>(Slots.data()),
                              Slots.size() * 8, kHostMemory, Room);
}

std::string Theirs(const std::string &Format, std::vector<uint64_t> Slots, size_t Room) {
  Slots.resize(16, 0);
  std::vector<char> Buffer(Room + 1, '\x7f');
  const uint64_t N = AsciiBSPrint(Buffer.data(), Room, Format.c_str(), reinterpret_cast<uint8_t *>(Slots.data()));
  return std::string(Buffer.data(), N);
}
#endif  // ORV_EDK2_PRINT_ORACLE

const char16_t kWideText[] = u"wide\u263A";
const uint8_t kGuidBytes[16] = {0x46, 0x92, 0x4E, 0x9A, 0x53, 0xD5, 0xD5, 0x11,
                                0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9};
const uint8_t kTimeBytes[16] = {0xE9, 0x07, 2, 28, 23, 59, 30, 0};  // 2025-02-28 23:59:30
const std::string kLongText(400, 'L');
const char *const kHello = Place(0, "hello", 6);
const char *const kWide = Place(64, kWideText, sizeof kWideText);
const char *const kGuid = Place(128, kGuidBytes, sizeof kGuidBytes);
const char *const kTime = Place(192, kTimeBytes, sizeof kTimeBytes);
const char *const kLong = Place(256, kLongText.c_str(), kLongText.size() + 1);

#ifdef ORV_EDK2_PRINT_ORACLE
struct Case {
  std::string Format;
  std::vector<uint64_t> Slots;
  size_t Room = host::kDebugMessageRoom;
};

const std::vector<Case> &Table() {
  static const std::vector<Case> T = {
      {"plain text", {}},
      {"%a|%5a|%-7a|%.2a|%*a|%-*a|%.*a|", {Ptr(kHello), Ptr(kHello), Ptr(kHello), Ptr(kHello), 8, Ptr(kHello), 8,
                                           Ptr(kHello), 3, Ptr(kHello)}},
      {"%s|%S|%8s|%.3s|%a", {Ptr(kWide), Ptr(kWide), Ptr(kWide), Ptr(kWide), 0}},
      {"%d %d %d %d %i", {0, uint64_t(-1), 0x80000000, 0xFFFFFFFF00000005ull, 7}},
      {"%u %u %x %X %lx %lX %Lx %LX", {uint64_t(-1), 42, 0xABCDEF, 0xabcdef, 0x123456789ABCDEFull, uint64_t(-1),
                                       0xFFFFFFFF, 0}},
      {"%08x|%-8x|%+d|% d|%+u|% x|%+x", {0x1F, 0x1F, 5, 5, 5, 5, 5}},
      {"%,d|%,d|%,ld|%,u|%,x|%,10d|%0,10d|%-,10d|", {1234567, uint64_t(-1234567), 1234567890123ull, 999, 0x1234,
                                                    1234567, 1234567, 1234567}},
      {"%-+5d|%05d|%5.3d|%.0d|%.0x|%.5x|%-05d|%0-5d|", {42, uint64_t(-42), 7, 0, 0, 0xAB, 3, 3}},
      {"%ld %ld %lu %lld", {0x8000000000000000ull, uint64_t(-2), uint64_t(-2), 9}},
      {"%p|%20p|%-20p|%020p|%lp", {Ptr(kHello), 0x1234, 0x1234, 0x1234, 0xFF}},
      {"%c%c%c|%3c|%-3c|", {'A', 0x263A, 0, 'x', 'y'}},
      {"%g|%g|%40g|", {Ptr(kGuid), 0, Ptr(kGuid)}},
      {"%t|%t", {Ptr(kTime), 0}},
      {"%r|%r|%r|%r|%r|%r|%r|%20r|", {0, 0x8000000000000002ull, 0x8000000000000023ull, 0x8000000000000064ull, 5, 8,
                                      0x800000000000000Eull, 0x800000000000000Eull}},
      {"%%|%y|%5%|%-3z|%l|%.|%", {}},
      {"%5", {}},
      {"line\n|a\n\rb|c\r\nd|e\rf|%\n|%5\r\n|\n", {}},
      {"%a", {0}},
      {"%a", {Ptr(kLong)}},
      {"%*d|", {1000, 1}},
      {"%-*d|%*.*a", {uint64_t(-1), 1, 4, 2, Ptr(kHello)}},
      {"%a %d", {Ptr(kHello), 12345}, 8},
      {"%,d", {1234567}, 4},
      {"%08x", {0x12}, 5},
      {"abc", {}, 1},
      {"\n\n", {}, 3},
  };
  return T;
}

TEST(BasePrint, RendersAsEdk2sAsciiBSPrint) {
  for (const Case &C : Table())
    EXPECT_EQ(Ours(C.Format, C.Slots, C.Room), Theirs(C.Format, C.Slots, C.Room))
        << "format \"" << C.Format << "\", room " << C.Room;
}

// Formats of random flags, widths and conversions over slots that each
// point at one of the test's strings (or are null), so that every
// conversion EDK II's reads safely, and numbers print those addresses.
TEST(BasePrint, AgreesWithAsciiBSPrintOnRandomFormats) {
  static const char *const kPieces[] = {"%", "%", "%", "-", "+", " ", ",", "0", "5", "12", ".", "*", "l", "L",
                                        "a", "s", "S", "c", "d", "u", "x", "X", "p", "g", "t", "r", "\n", "\r",
                                        "z", "ab"};
  const uint64_t Targets[] = {0, Ptr(kHello), Ptr(kWide), Ptr(kGuid), Ptr(kLong)};
  std::mt19937 Random(27);
  for (int Round = 0; Round < 3000; ++Round) {
    std::string Format;
    const int Pieces = 1 + static_cast<int>(Random() % 12);
    for (int I = 0; I < Pieces; ++I) Format += kPieces[Random() % std::size(kPieces)];
    std::vector<uint64_t> Slots(16);
    for (uint64_t &S : Slots) S = Targets[Random() % std::size(Targets)];
    const size_t Room = Round % 10 == 0 ? 1 + Random() % 16 : host::kDebugMessageRoom;
    ASSERT_EQ(Ours(Format, Slots, Room), Theirs(Format, Slots, Room)) << "round " << Round << ", format \"" << Format
                                                                      << "\", room " << Room;
  }
}
#endif

// Where EDK II's handler would fault on the driver's pointer, the text names
// it; what the driver may read is read once, and no further than needed.
TEST(BasePrint, AnArgumentTheDriverMayNotReadIsNamedAndReadsAreBounded) {
  static char Memory[8192];
  std::memset(Memory, 'x', sizeof Memory);
  std::memcpy(Memory, "abc", 3);  // readable: [Memory, Memory + Readable)
  size_t Readable = 3, BytesRead = 0;
  const host::ReadMemory Read = [&](uint64_t At, void *Out, size_t Size) {
    const uint64_t Base = Ptr(Memory);
    if (At < Base || At - Base > Readable || Size > Readable - (At - Base)) return false;
    BytesRead += Size;
    std::memcpy(Out, reinterpret_cast<const void *>(At), Size);
    return true;
  };
  auto Render = [&](const std::string &Format, std::vector<uint64_t> Slots) {
    Slots.resize(12, 0);
    return host::FormatBaseList(Format.c_str(), Format.size(), reinterpret_cast<const uint8_t *>(Slots.data()),
                                Slots.size() * 8, Read, host::kDebugMessageRoom);
  };
  struct {
    std::string Format;
    std::vector<uint64_t> Slots;
    std::string Text;
  } Cases[] = {
      {"[%a]", {0x10}, "[<unreadable %a argument at 0x10>]"},
      {"[%s]", {0x10}, "[<unreadable %s argument at 0x10>]"},
      {"[%t]", {0x10}, "[<unreadable %t argument at 0x10>]"},
      // Runs off what may be read: as far as it goes, then where it stopped.
      {"[%a]", {Ptr(Memory)}, "[abc<unreadable %a argument at " + base::Hex(Ptr(Memory) + 3) + ">]"},
      {"[%.2a]", {Ptr(Memory)}, "[ab]"},
      {"[%g] %d", {Ptr(Memory), 7}, "[<unreadable %g argument at " + base::Hex(Ptr(Memory)) + ">] 7"},
  };
  for (const auto &C : Cases) EXPECT_EQ(Render(C.Format, C.Slots), C.Text) << C.Format;
  // Each unreadable argument is also listed, as its marker names it.
  std::vector<std::string> Unreadable;
  std::vector<uint64_t> Slots = {0x10, Ptr(Memory), 0x20, 0x30};
  Slots.resize(12, 0);
  const std::string Two = "%g %a %.1a %t";
  host::FormatBaseList(Two.c_str(), Two.size(), reinterpret_cast<const uint8_t *>(Slots.data()), Slots.size() * 8,
                       Read, host::kDebugMessageRoom, &Unreadable);
  EXPECT_EQ(Unreadable, (std::vector<std::string>{"%g argument at 0x10", "%a argument at " + base::Hex(Ptr(Memory) + 3),
                                                  "%a argument at 0x20", "%t argument at 0x30"}));
  // A string with no NUL in all the driver may read: read for at most the
  // bound, the text at most the handler's buffer.
  Readable = sizeof Memory;
  BytesRead = 0;
  const std::string Text = Render("%a", {Ptr(Memory)});
  EXPECT_EQ(Text.size(), host::kDebugMessageRoom - 1);
  EXPECT_LE(BytesRead, host::kMaxArgumentRead);
  EXPECT_GE(BytesRead, host::kDebugMessageRoom - 1);
}

// The record around the format: header, error level, the twelve slots, the
// format; refused, with the reason, when it does not hold together.
TEST(BasePrint, ADebugRecordIsReadFromItsCopyOrRefused) {
  struct Record {
    uint16_t HeaderSize = 20, Size = 0;
    EFI_GUID Type = host::kStatusCodeDebugGuid;
    uint32_t ErrorLevel = 0x80000040;
    uint64_t Slots[12] = {};
    char Format[64] = {};
  };
  static_assert(offsetof(Record, Slots) == 24 && offsetof(Record, Format) == 120, "the record's layout");
  auto Make = [](const char *Format) {
    Record R;
    std::strcpy(R.Format, Format);
    R.Size = static_cast<uint16_t>(4 + 96 + std::strlen(Format) + 1);
    return R;
  };
  Record Good = Make("%a has %d\n");
  Good.Slots[0] = Ptr(kHello);
  Good.Slots[1] = 3;
  base::Result<host::DebugMessage> M = host::ReadDebugRecord(host::StatusCodeData::Of(&Good, sizeof Good), kHostMemory);
  ASSERT_TRUE(M) << M.Error();
  EXPECT_EQ(M->Text, "hello has 3\r\n");
  EXPECT_EQ(M->ErrorLevel, 0x80000040u);

  Record WrongHeader = Good, Short = Good, Unterminated = Good, Beyond = Good;
  WrongHeader.HeaderSize = 24;
  Short.Size = 100;  // the slots, but not a byte of format
  std::memset(Unterminated.Format, 'x', sizeof Unterminated.Format);
  Unterminated.Size = sizeof(Record) - 20;
  Beyond.Size = sizeof(Record);  // 20 bytes past what was copied
  struct {
    const Record *R;
    const char *Says;
  } Refused[] = {{&WrongHeader, "HeaderSize 24 (20 expected)"},
                 {&Short, "Size 100 holds no error level, argument slots and format"},
                 {&Unterminated, "format not terminated within the record"},
                 {&Beyond, "the record is not 204 bytes the driver may read"}};
  for (const auto &C : Refused) {
    base::Result<host::DebugMessage> R = host::ReadDebugRecord(host::StatusCodeData::Of(C.R, sizeof(Record)), kHostMemory);
    ASSERT_FALSE(R) << C.Says;
    EXPECT_EQ(R.Error(), C.Says);
  }
}

}  // namespace
}  // namespace orv::test
