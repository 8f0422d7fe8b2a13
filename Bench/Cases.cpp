#include "Bench/Cases.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "BoardInfo/OrvBoardInfo2.h"
#include "Host/PeLoader.h"
#include "SupportLib/SupportLib.h"
#include "Tests/Fixtures/DriverMessages.h"
#include "Tests/Fixtures/ImageMap.h"

namespace orv::bench {

namespace host = orv::host;

namespace {

constexpr char kSignatureText[] = "$PCIDATA";

std::vector<uint8_t> PseudoRandom(size_t Size, uint64_t Seed) {
  std::vector<uint8_t> Out(Size);
  uint64_t X = Seed;
  for (size_t I = 0; I < Size; ++I) {
    X ^= X << 13;
    X ^= X >> 7;
    X ^= X << 17;
    Out[I] = static_cast<uint8_t>(X >> 24);
  }
  // No accidental signature.
  for (size_t I = 0; I + 8 <= Size; ++I) {
    if (std::memcmp(&Out[I], kSignatureText, 8) == 0) Out[I] = 0;
  }
  return Out;
}

}  // namespace

std::vector<SearchCase> SearchCases() {
  std::vector<SearchCase> Cases;
  const struct {
    const char *Size;
    const char *Data;
    std::vector<uint8_t> Buffer;
  } Inputs[] = {
      {"4 KiB", "pseudo-random", PseudoRandom(4 << 10, 0x9E3779B97F4A7C15ull ^ (4 << 10))},
      {"64 KiB", "pseudo-random", PseudoRandom(64 << 10, 0x9E3779B97F4A7C15ull ^ (64 << 10))},
      {"1 MiB", "pseudo-random", PseudoRandom(1 << 20, 0x9E3779B97F4A7C15ull ^ (1 << 20))},
      {"64 KiB", "every byte '$'", std::vector<uint8_t>(64 << 10, '$')},
  };
  for (const auto &In : Inputs) {
    const std::string Name = std::string(In.Size) + ", " + In.Data;
    std::vector<uint8_t> Data = In.Buffer;
    Cases.push_back({Name + ", no match", Data});
    std::memcpy(&Data[Data.size() - 8], kSignatureText, 8);
    Cases.push_back({Name + ", match at end", Data});
  }
  return Cases;
}

namespace {

using ImageFindTableSignature = EFI_STATUS(EFIAPI *)(const VOID *Buffer, UINTN Size, UINT64 Signature, VOID **Found);
ImageFindTableSignature gImageSearch;
std::unique_ptr<host::LoadedImage> gImage;

}  // namespace

bool LoadImageSearch(const std::string &ImagePath, std::string &Error) {
  std::ifstream In(ImagePath, std::ios::binary);
  if (!In) return Error = "cannot read " + ImagePath, false;
  const std::vector<uint8_t> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const uint64_t Rva = test::MapSymbolRva(ImagePath + ".map", "?FindTableSignature@@");
  if (Rva == 0) return Error = "FindTableSignature not in " + ImagePath + ".map", false;
  base::Result<std::unique_ptr<host::LoadedImage>> Loaded = host::LoadedImage::Load(File);
  if (!Loaded) return Error = Loaded.Error(), false;
  gImage = std::move(*Loaded);
  if (Rva >= gImage->Size()) return Error = "FindTableSignature outside the image", false;
  gImageSearch = reinterpret_cast<ImageFindTableSignature>(gImage->Base() + Rva);
  return true;
}

long SearchImage(const uint8_t *Buffer, size_t Size) {
  VOID *Found = nullptr;
  if (gImageSearch(Buffer, Size, kSignature, &Found) != EFI_SUCCESS) return -1;
  return static_cast<const uint8_t *>(Found) - Buffer;
}

long SearchHost(const uint8_t *Buffer, size_t Size) {
  VOID *Found = nullptr;
  if (FindTableSignature(Buffer, Size, kSignature, &Found) != EFI_SUCCESS) return -1;
  return static_cast<const uint8_t *>(Found) - Buffer;
}

long SearchWordLoop(const uint8_t *Buffer, size_t Size) {
  for (size_t At = 0; At + 8 <= Size; ++At) {
    uint64_t Word;
    std::memcpy(&Word, Buffer + At, 8);
    if (Word == kSignature) return static_cast<long>(At);
  }
  return -1;
}

long SearchByteLoop(const uint8_t *Buffer, size_t Size) {
  for (size_t At = 0; At + 8 <= Size; ++At) {
    size_t Same = 0;
    while (Same < 8 && Buffer[At + Same] == static_cast<uint8_t>(kSignatureText[Same])) ++Same;
    if (Same == 8) return static_cast<long>(At);
  }
  return -1;
}

long SearchMemmem(const uint8_t *Buffer, size_t Size) {
  const void *Found = memmem(Buffer, Size, kSignatureText, 8);
  return Found ? static_cast<const uint8_t *>(Found) - Buffer : -1;
}

std::vector<SearchImplementation> SearchImplementations() {
  std::vector<SearchImplementation> All;
  if (gImageSearch != nullptr) All.push_back({"image", SearchImage});
  All.push_back({"host build", SearchHost});
  All.push_back({"8-byte loop", SearchWordLoop});
  All.push_back({"byte loop", SearchByteLoop});
  All.push_back({"memmem", SearchMemmem});
  return All;
}

// ---- The driver's messages --------------------------------------------------

namespace {

const EFI_STATUS kNotFound = 0x800000000000000Eull;

// The driver's three warning messages (WarnMissingTable in
// BoardInfo/OrvBoardInfo2.cpp): the rule, built at run time, framed by
// newlines; the warning naming the table and the settings; the rule again.
constexpr size_t kRuleLength = 86;
struct Rule {
  char Text[kRuleLength + 1];
  Rule() {
    std::memset(Text, '=', kRuleLength);
    Text[kRuleLength] = '\0';
  }
};
const Rule &TheRule() {
  static const Rule R;
  return R;
}

const char kRuleOpenFormat[] = "\n%s\n";
const char kWarningFormat[] =
    "OrvBrdInfo: !!!WARNING!!! Can't find %s Table in BIOS FV - %r.\n"
    "            !!!WARNING!!! Check your project %s settings...\n";
const char kRuleCloseFormat[] = "%s\n\n";
// snprintf has no '%r': it gets the status's name as a string.
const char kWarningFormatSnprintf[] =
    "OrvBrdInfo: !!!WARNING!!! Can't find %s Table in BIOS FV - %s.\n"
    "            !!!WARNING!!! Check your project %s settings...\n";

const char *const kTableNames[3][2] = {
    {"DSDT", "ACPI"}, {"SIO Data", "SIO"}, {"IOAPIC Data", "APIC and ROUTER"}};

// The ASSERT line as the image sends it: every build maps the repository
// root out of __FILE__ (-fmacro-prefix-map), so the path is relative. The
// line is a three-digit number, as the driver's are; only its digits count.
// CheckImageAssertText holds the image to the path and the format.
const char kAssertFormat[] = "ASSERT in %s on %i: %s\n";
const char kImagePath[] = "BoardInfo/OrvBoardInfo2.cpp";
const int kAssertLine = 269;
const char kAssertExpression[] = "!EFI_ERROR(Status)";
// A path as deep as a vendor's EDK II tree would give without the mapping:
// no build of ours prints it; it shows how the cost grows with the text.
const char kLongPath[] =
    "Platform/OrvCorp/Boards/OrvServer2SocketP/Universal/Dxe/BoardInformation/OrvBoardInfo2Dxe/BoardInfo/"
    "OrvBoardInfo2.cpp";

// A group is three messages, each formatted with the whole room, written one
// after the other so the texts can be compared.
template <int Which>
size_t OursGroup(char *Buffer) {
  const char *R = TheRule().Text;
  size_t N = FormatText(Buffer, kTextRoom, kRuleOpenFormat, R);
  N += FormatText(Buffer + N, kTextRoom, kWarningFormat, kTableNames[Which][0], static_cast<UINT64>(kNotFound),
                  kTableNames[Which][1]);
  N += FormatText(Buffer + N, kTextRoom, kRuleCloseFormat, R);
  return N;
}

template <int Which>
size_t ReferenceGroup(char *Buffer) {
  const char *R = TheRule().Text;
  size_t N = std::snprintf(Buffer, kTextRoom, kRuleOpenFormat, R);
  N += std::snprintf(Buffer + N, kTextRoom, kWarningFormatSnprintf, kTableNames[Which][0], "EFI_NOT_FOUND",
                     kTableNames[Which][1]);
  N += std::snprintf(Buffer + N, kTextRoom, kRuleCloseFormat, R);
  return N;
}

template <const char *Path>
size_t OursAssert(char *Buffer) {
  return FormatText(Buffer, kTextRoom, kAssertFormat, Path, static_cast<UINT64>(kAssertLine), kAssertExpression);
}

template <const char *Path>
size_t ReferenceAssert(char *Buffer) {
  return std::snprintf(Buffer, kTextRoom, kAssertFormat, Path, kAssertLine, kAssertExpression);
}

#ifdef ORV_BENCH_ASCIISPRINT
// BasePrintLib, compiled for the host from EDK II's tree (Bench/CMakeLists.txt),
// declared here in our own types: the same widths and calling convention.
extern "C" UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);

// '%a' is BasePrintLib's 8-bit string, '%r' its status name, '%d' its decimal.
const char kRuleOpenFormatEdk2[] = "\n%a\n";
const char kWarningFormatEdk2[] =
    "OrvBrdInfo: !!!WARNING!!! Can't find %a Table in BIOS FV - %r.\n"
    "            !!!WARNING!!! Check your project %a settings...\n";
const char kRuleCloseFormatEdk2[] = "%a\n\n";
const char kAssertFormatEdk2[] = "ASSERT in %a on %d: %a\n";

template <int Which>
size_t Edk2Group(char *Buffer) {
  const char *R = TheRule().Text;
  size_t N = AsciiSPrint(Buffer, kTextRoom, kRuleOpenFormatEdk2, R);
  N += AsciiSPrint(Buffer + N, kTextRoom, kWarningFormatEdk2, kTableNames[Which][0], static_cast<UINT64>(kNotFound),
                   kTableNames[Which][1]);
  N += AsciiSPrint(Buffer + N, kTextRoom, kRuleCloseFormatEdk2, R);
  return N;
}

template <const char *Path>
size_t Edk2Assert(char *Buffer) {
  return AsciiSPrint(Buffer, kTextRoom, kAssertFormatEdk2, Path, kAssertLine, kAssertExpression);
}
#define ORV_EDK2(F) F
#else
#define ORV_EDK2(F) nullptr
#endif

// AsciiSPrint writes "\r\n" for each '\n' of its format and names
// EFI_NOT_FOUND "Not Found"; otherwise its text must be the driver's.
std::string Normalized(std::string Text) {
  for (size_t At; (At = Text.find("\r\n")) != std::string::npos;) Text.erase(At, 1);
  for (size_t At; (At = Text.find("- Not Found.")) != std::string::npos;) Text.replace(At + 2, 9, "EFI_NOT_FOUND");
  return Text;
}

}  // namespace

const MessageCase kMessageCases[5] = {
    {"DSDT warning group", OursGroup<0>, ReferenceGroup<0>, ORV_EDK2(Edk2Group<0>)},
    {"SIO warning group", OursGroup<1>, ReferenceGroup<1>, ORV_EDK2(Edk2Group<1>)},
    {"IOAPIC warning group", OursGroup<2>, ReferenceGroup<2>, ORV_EDK2(Edk2Group<2>)},
    {"ASSERT line", OursAssert<kImagePath>, ReferenceAssert<kImagePath>, ORV_EDK2(Edk2Assert<kImagePath>)},
    {"ASSERT, 117-character path (no build prints one)", OursAssert<kLongPath>, ReferenceAssert<kLongPath>,
     ORV_EDK2(Edk2Assert<kLongPath>)},
};

bool CheckImageAssertText(const std::string &ImagePath, std::string &Error) {
  std::ifstream In(ImagePath, std::ios::binary);
  if (!In) return Error = "cannot read " + ImagePath, false;
  const std::string File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Both as the image's read-only data holds them: with their terminators.
  for (const char *Text : {kAssertFormat, kImagePath}) {
    std::string Shown(Text);
    for (size_t At; (At = Shown.find('\n')) != std::string::npos;) Shown.replace(At, 1, "\\n");
    if (File.find(std::string(Text, std::strlen(Text) + 1)) == std::string::npos) {
      return Error = ImagePath + " does not hold the ASSERT case's \"" + Shown + "\"", false;
    }
  }
  return true;
}

std::vector<Formatter> Formatters(const MessageCase &Case) {
  std::vector<Formatter> All = {{"ours", Case.Ours}, {"snprintf", Case.Reference}};
  if (Case.AsciiSPrint != nullptr) All.push_back({"AsciiSPrint", Case.AsciiSPrint});
  return All;
}

bool CheckMessageCases(std::string &Error) {
  // The groups are the driver's messages as the test fixture states them.
  const std::string Fixture[3] = {std::string(test::kRuleOpen) + test::kDsdtWarning + test::kRuleClose,
                                  std::string(test::kRuleOpen) + test::kSioWarning + test::kRuleClose,
                                  std::string(test::kRuleOpen) + test::kApicWarning + test::kRuleClose};
  std::vector<char> Buffer(3 * kTextRoom);
  for (size_t Index = 0; Index < std::size(kMessageCases); ++Index) {
    const MessageCase &C = kMessageCases[Index];
    const std::string Ours(Buffer.data(), C.Ours(Buffer.data()));
    if (Index < std::size(Fixture) && Ours != Fixture[Index]) {
      Error = std::string(C.Name) + ": FormatText gives \"" + Ours + "\", the driver sends \"" + Fixture[Index] + "\"";
      return false;
    }
    for (const Formatter &F : Formatters(C)) {
      const std::string Text = Normalized(std::string(Buffer.data(), F.Run(Buffer.data())));
      if (Text != Ours) {
        Error = std::string(C.Name) + ": FormatText gives \"" + Ours + "\", " + F.Name + " \"" + Text + "\"";
        return false;
      }
    }
  }
  return true;
}

}  // namespace orv::bench
