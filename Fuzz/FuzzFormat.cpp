// FormatTextV with arbitrary format bytes, arguments and room, held against
// the plain model in FormatModel.cpp.
//
// Input: two bytes of room (little-endian, taken modulo kMaxRoom), one mode
// byte, then the format up to its first NUL, then the argument material. Each
// argument the format takes is cut from that material as the model asks for
// it: an integer is 8 bytes; 8-bit text is a length byte and that many bytes;
// 16-bit text a length byte and that many 16-bit units; a GUID 16 bytes.
// Missing material reads as zeros. Text and GUIDs go into buffers of their
// exact size, so a read past a NUL or a GUID is caught by ASan.
//
// Checked on every input: no byte written outside the room (guard bytes on
// both sides), the count at most room - 1, the NUL after it, and text and
// count equal to the model's. Then the same format goes through
// BuildTraceRecord with a record of room + 40 bytes: the 40-byte header, the
// text, and the overflow marker over the last 30 bytes exactly when the text
// filled its room (records of 70 bytes and more); nothing written past the
// record, and a record of 40 bytes or less left alone. The driver never
// passes null text or dangling pointers, so neither is generated.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Fuzz/FormatModel.h"
#include "SupportLib/SupportLibInternal.h"

namespace {

using orv::fuzz::ArgKind;

constexpr size_t kMaxRoom = 2304;  // a little past a trace record's 2008
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint8_t kFreshByte = 0x5A;
constexpr int kSlots = 16;

// Mode byte values that pass a null buffer or a null format instead.
constexpr uint8_t kModeNullBuffer = 0xF0;
constexpr uint8_t kModeNullFormat = 0xF1;

void EFIAPI CallBuildTraceRecord(VOID *Record, UINTN Size, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  BuildTraceRecord(Record, Size, Format, Marker);
  VA_END(Marker);
}

UINTN EFIAPI CallFormatTextV(CHAR8 *Buffer, UINTN Room, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Count = FormatTextV(Buffer, Room, Format, Marker);
  VA_END(Marker);
  return Count;
}

// Safe under any reading: empty 8- and 16-bit text, an all-zero GUID. Slots
// the model did not ask for point here, so a formatter that takes more
// arguments than it should reads harmless bytes and shows as a difference.
alignas(8) const uint8_t kSpareSlot[32] = {};

class FuzzArguments : public orv::fuzz::ArgumentSource {
 public:
  FuzzArguments(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}

  uint64_t Take(ArgKind Kind) override {
    uint64_t Slot = 0;
    switch (Kind) {
      case ArgKind::Integer:
        for (int I = 0; I < 8; ++I) Slot |= static_cast<uint64_t>(Byte()) << (8 * I);
        break;
      case ArgKind::Text8: {
        const size_t Length = Byte();
        auto Text = std::make_unique<char[]>(Length + 1);
        for (size_t I = 0; I < Length; ++I) Text[I] = static_cast<char>(Byte());
        Text[Length] = '\0';
        Slot = reinterpret_cast<uintptr_t>(Text.get());
        Text8.push_back(std::move(Text));
        break;
      }
      case ArgKind::Text16: {
        const size_t Length = Byte();
        auto Text = std::make_unique<uint16_t[]>(Length + 1);
        for (size_t I = 0; I < Length; ++I) Text[I] = static_cast<uint16_t>(Byte() | Byte() << 8);
        Text[Length] = 0;
        Slot = reinterpret_cast<uintptr_t>(Text.get());
        Text16.push_back(std::move(Text));
        break;
      }
      case ArgKind::Guid: {
        auto Guid = std::make_unique<EFI_GUID>();
        uint8_t Bytes[16];
        for (uint8_t &B : Bytes) B = Byte();
        std::memcpy(Guid.get(), Bytes, sizeof Bytes);
        Slot = reinterpret_cast<uintptr_t>(Guid.get());
        Guids.push_back(std::move(Guid));
        break;
      }
    }
    Slots.push_back(Slot);
    return Slot;
  }

  std::vector<uint64_t> Slots;

 private:
  uint8_t Byte() { return Used < Size ? Data[Used++] : 0; }

  const uint8_t *Data;
  size_t Size;
  size_t Used = 0;
  std::vector<std::unique_ptr<char[]>> Text8;
  std::vector<std::unique_ptr<uint16_t[]>> Text16;
  std::vector<std::unique_ptr<EFI_GUID>> Guids;
};

std::string Escaped(const void *Bytes, size_t Size) {
  std::string Out;
  const auto *P = static_cast<const uint8_t *>(Bytes);
  for (size_t I = 0; I < Size; ++I) {
    char Hex[8];
    if (P[I] >= 0x20 && P[I] < 0x7F && P[I] != '\\' && P[I] != '"') {
      Out.push_back(static_cast<char>(P[I]));
    } else {
      std::snprintf(Hex, sizeof Hex, "\\x%02x", P[I]);
      Out += Hex;
    }
  }
  return Out;
}

[[noreturn]] void Fail(const char *What, const std::string &Format, size_t Room, const std::string &Detail) {
  std::fprintf(stderr, "FormatTextV: %s\n  format \"%s\"\n  room %zu\n%s\n", What,
               Escaped(Format.data(), Format.size()).c_str(), Room, Detail.c_str());
  std::abort();
}

void CheckGuards(const std::vector<uint8_t> &Area, size_t Room, const std::string &Format) {
  for (size_t I = 0; I < kGuard; ++I) {
    if (Area[I] != kGuardByte) Fail("wrote before the buffer", Format, Room, "  at -" + std::to_string(kGuard - I));
    if (Area[kGuard + Room + I] != kGuardByte) {
      Fail("wrote past the room", Format, Room, "  at room + " + std::to_string(I));
    }
  }
}

// The model against the rules' own worked examples: a wrong model would
// make every difference it reports suspect.
struct KnownCase {
  const char *Format;
  size_t Room;
  std::vector<uint64_t> Integers;
  const char *Expected;
};

class IntegerArguments : public orv::fuzz::ArgumentSource {
 public:
  explicit IntegerArguments(const std::vector<uint64_t> &Values) : Values(Values) {}
  uint64_t Take(ArgKind Kind) override {
    if (Kind == ArgKind::Text8) return reinterpret_cast<uintptr_t>("text");
    if (Kind == ArgKind::Guid) return reinterpret_cast<uintptr_t>(kBoardInfoGuid);
    if (Kind == ArgKind::Text16) return reinterpret_cast<uintptr_t>(kWide);
    return Next < Values.size() ? Values[Next++] : 0;
  }
  static constexpr uint8_t kBoardInfoGuid[16] = {0x3F, 0x73, 0xC0, 0x4F, 0xD2, 0x6F, 0x1B, 0x49,
                                                 0xA8, 0x90, 0x53, 0x74, 0x52, 0x1B, 0xF4, 0x8F};
  static constexpr uint16_t kWide[] = {'w', 0x4169, 'd', 0};

 private:
  const std::vector<uint64_t> &Values;
  size_t Next = 0;
};

void CheckModel() {
  const uint64_t NotFound = 0x800000000000000Eull;
  const KnownCase Cases[] = {
      {"abc", 1, {}, ""},
      {"abc", 2, {}, "a"},
      {"%08x", 64, {0x12}, "00000012"},
      {"%8x", 64, {0x12}, "      12"},
      {"%1x", 64, {0x12}, "12"},
      {"%*d", 64, {6, static_cast<uint64_t>(-42)}, "   -42"},
      {"%05d", 64, {static_cast<uint64_t>(-5)}, "000-5"},
      {"%d", 64, {0xFFFFFFFFu}, "-1"},
      {"%x", 64, {static_cast<uint64_t>(-1)}, "ffffffff"},
      {"%lx", 64, {static_cast<uint64_t>(-1)}, "ffffffffffffffff"},
      {"%ld", 64, {0x8000000000000000ull}, "-9223372036854775808"},
      {"%r", 64, {0}, "EFI_SUCCESS"},
      {"%r", 64, {NotFound}, "EFI_NOT_FOUND"},
      {"%r", 64, {0x800000000000001Full}, "Status Code(1F)"},
      {"%r", 64, {0xA000000000000001ull}, "EFI_REQUEST_UNLOAD_IMAGE"},
      {"%r", 64, {0x2000000000000001ull}, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
      {"%r", 64, {0x8000000000000000ull}, "Status Code(0)"},
      {"%g", 64, {}, "4fc0733f-6fd2-491b-a890-5374521bf48f"},
      {"%G", 64, {}, "4FC0733F-6FD2-491B-A890-5374521BF48F"},
      {"%G", 10, {}, "4FC0733F-"},
      {"%s|%a", 7, {}, "text|t"},
      {"%S", 64, {}, "wid"},
      {"%u", 64, {}, "u"},
      {"%ls", 64, {}, "s"},
      {"%.2d", 64, {}, ".2d"},
      {"%lld", 64, {}, "ld"},
      {"%5%d", 64, {7}, "7"},
      {"%*u%d", 64, {5, 7}, "u7"},
      {"% 5d", 64, {3}, "    3"},
      {"%+5d", 64, {3}, "    3"},
      {"% \n", 64, {}, "\n"},
      {"%-4d", 6, {1}, "     "},
      {"%4294967296d", 64, {9}, "9"},
      {"%2147483648d", 6, {9}, "     "},
      {"ab%", 64, {}, "ab"},
      {"%%%c", 64, {'z'}, "%z"},
      {"%d", 4, {123456}, "123"},
  };
  for (const KnownCase &Case : Cases) {
    IntegerArguments Args(Case.Integers);
    std::string Out;
    ModelFormat(Case.Room, Case.Format, Args, Out);
    if (Out != Case.Expected) {
      std::fprintf(stderr, "format model: \"%s\" room %zu gives \"%s\", expected \"%s\"\n",
                   Escaped(Case.Format, std::strlen(Case.Format)).c_str(), Case.Room, Out.c_str(), Case.Expected);
      std::abort();
    }
  }
}

// The width reader against the model's: its value and where it stops. (The
// status names are held to the model through '%r' in the format itself.)
void CheckParseWidth(const char *Format) {
  const CHAR8 *End = nullptr;
  const INT32 Width = ParseWidth(Format, &End);
  const orv::fuzz::ModelWidth Expected = orv::fuzz::ModelParseWidth(Format, 0);
  if (Width != Expected.Value || End != Format + Expected.End) {
    Fail("ParseWidth differs", Format, 0,
         "  got " + std::to_string(Width) + " ending at " + std::to_string(End - Format) + ", expected " +
             std::to_string(Expected.Value) + " ending at " + std::to_string(Expected.End));
  }
}

// The record as a listener must see it: HeaderSize 20, Size 20, the string
// data-type GUID, ASCII, the text's address (40 bytes in), a zero field,
// then the text; its last 30 bytes the overflow marker when the text used
// all its room.
void CheckTraceRecord(size_t Room, const std::string &Format, const char *FormatArg, const uint64_t *S,
                      const std::string &Expected) {
  constexpr size_t kHeader = 40;
  static const uint8_t kStringGuid[16] = {0x80, 0x10, 0xD1, 0x92, 0x6F, 0x49, 0x95, 0x4D,
                                          0xBE, 0x7E, 0x03, 0x74, 0x88, 0x38, 0x2B, 0x0A};
  static const char kMarker[] = "... DEBUG BUFFER OVERFLOW!!!\n";
  const size_t Size = Room + kHeader;
  std::vector<uint64_t> Area((kGuard + Size + kGuard + 7) / 8 + 1);
  uint8_t *Bytes = reinterpret_cast<uint8_t *>(Area.data());
  std::memset(Bytes, kGuardByte, Area.size() * 8);
  uint8_t *Record = Bytes + kGuard;
  std::memset(Record, kFreshByte, Size);
  CallBuildTraceRecord(Record, Size, FormatArg, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7], S[8], S[9], S[10],
                       S[11], S[12], S[13], S[14], S[15]);
  for (size_t I = 0; I < kGuard; ++I) {
    if (Bytes[I] != kGuardByte || Record[Size + I] != kGuardByte) Fail("trace record: wrote outside it", Format, Room, "");
  }
  if (Size <= kHeader) {
    for (size_t I = 0; I < Size; ++I) {
      if (Record[I] != kFreshByte) Fail("trace record: a record without room for text was written", Format, Room, "");
    }
    return;
  }
  std::vector<uint8_t> Want(kHeader, 0);
  Want[0] = Want[2] = 20;
  std::memcpy(&Want[4], kStringGuid, 16);
  const uint64_t TextAddress = reinterpret_cast<uintptr_t>(Record + kHeader);
  std::memcpy(&Want[24], &TextAddress, 8);
  Want.insert(Want.end(), Expected.begin(), Expected.end());
  Want.push_back(0);
  std::vector<bool> Known(Want.size(), true);
  Want.resize(Size, 0);
  Known.resize(Size, false);
  if (Expected.size() >= Room - 1 && Size >= 70) {
    std::memcpy(&Want[Size - sizeof kMarker], kMarker, sizeof kMarker);
    for (size_t I = Size - sizeof kMarker; I < Size; ++I) Known[I] = true;
  }
  for (size_t I = 0; I < Size; ++I) {
    if (Known[I] && Record[I] != Want[I]) {
      Fail("trace record differs", Format, Room,
           "  first at byte " + std::to_string(I) + ": got \"" + Escaped(Record, Size) + "\"");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  CheckModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 3) return 0;
  const size_t Room = (Data[0] | Data[1] << 8) % kMaxRoom;
  const uint8_t Mode = Data[2];
  Data += 3;
  Size -= 3;
  const size_t FormatLength = strnlen(reinterpret_cast<const char *>(Data), Size);
  // The format in a buffer of its exact size: a read past its NUL is caught.
  const std::string Format(reinterpret_cast<const char *>(Data), FormatLength);
  std::unique_ptr<char[]> FormatCopy(new char[FormatLength + 1]);
  std::memcpy(FormatCopy.get(), Format.c_str(), FormatLength + 1);
  const uint8_t *Material = Data + FormatLength + (FormatLength < Size ? 1 : 0);
  const size_t MaterialSize = Size - (Material - Data);

  CheckParseWidth(FormatCopy.get());

  std::vector<uint8_t> Area(kGuard + Room + kGuard, kGuardByte);
  std::memset(Area.data() + kGuard, kFreshByte, Room);
  CHAR8 *Buffer = reinterpret_cast<CHAR8 *>(Area.data() + kGuard);

  if (Mode == kModeNullBuffer || Mode == kModeNullFormat) {
    const UINTN Count = Mode == kModeNullBuffer ? CallFormatTextV(nullptr, Room, FormatCopy.get(), 0ull)
                                                : CallFormatTextV(Buffer, Room, nullptr, 0ull);
    if (Count != static_cast<UINTN>(-1)) Fail("null buffer or format not refused", Format, Room, "");
    for (size_t I = 0; I < Room; ++I) {
      if (Area[kGuard + I] != kFreshByte) Fail("null format wrote to the buffer", Format, Room, "");
    }
    CheckGuards(Area, Room, Format);
    if (Mode == kModeNullFormat) {
      const uint64_t None[kSlots] = {};
      CheckTraceRecord(Room, Format, nullptr, None, "");
    }
    return 0;
  }

  FuzzArguments Args(Material, MaterialSize);
  std::string Expected;
  // A room of 0 is never passed by the driver; all it must do is write nothing.
  const size_t ExpectedCount = Room == 0 ? 0 : orv::fuzz::ModelFormat(Room, FormatCopy.get(), Args, Expected);
  if (Args.Slots.size() > kSlots) return 0;
  uint64_t S[kSlots];
  for (int I = 0; I < kSlots; ++I) {
    S[I] = I < static_cast<int>(Args.Slots.size()) ? Args.Slots[I] : reinterpret_cast<uintptr_t>(kSpareSlot);
  }

  const UINTN Count = CallFormatTextV(Buffer, Room, FormatCopy.get(), S[0], S[1], S[2], S[3], S[4], S[5], S[6],
                                      S[7], S[8], S[9], S[10], S[11], S[12], S[13], S[14], S[15]);
  CheckGuards(Area, Room, Format);
  if (Room == 0) {
    CheckTraceRecord(Room, Format, FormatCopy.get(), S, Expected);
    return 0;
  }

  if (Count > Room - 1) Fail("count above room - 1", Format, Room, "  count " + std::to_string(Count));
  if (Buffer[Count] != '\0') Fail("no NUL after the text", Format, Room, "  count " + std::to_string(Count));
  if (Count != ExpectedCount || std::memcmp(Buffer, Expected.data(), Count) != 0) {
    Fail("differs from the model", Format, Room,
         "  got      " + std::to_string(Count) + " \"" + Escaped(Buffer, Count) + "\"\n  expected " +
             std::to_string(ExpectedCount) + " \"" + Escaped(Expected.data(), Expected.size()) + "\"");
  }
  CheckTraceRecord(Room, Format, FormatCopy.get(), S, Expected);
  return 0;
}
