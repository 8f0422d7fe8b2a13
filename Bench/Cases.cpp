#include "Bench/Cases.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "BoardInfo/OrvBoardInfo2.h"
#include "Host/PeLoader.h"
#include "SupportLib/SupportLib.h"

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
    const char *Name;
    size_t Size;
  } Sizes[] = {{"4 KiB", 4 << 10}, {"64 KiB", 64 << 10}, {"1 MiB", 1 << 20}};
  for (const auto &S : Sizes) {
    std::vector<uint8_t> Data = PseudoRandom(S.Size, 0x9E3779B97F4A7C15ull ^ S.Size);
    Cases.push_back({std::string(S.Name) + ", no match", Data});
    std::memcpy(&Data[S.Size - 8], kSignatureText, 8);
    Cases.push_back({std::string(S.Name) + ", match at end", Data});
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
  std::ifstream Map(ImagePath + ".map");
  if (!Map) return Error = "no linker map " + ImagePath + ".map", false;
  // "Preferred load address is <hex>", then "<sec:off> <name> <Rva+Base> <object>".
  uint64_t Preferred = 0, Address = 0;
  for (std::string Line; std::getline(Map, Line);) {
    std::istringstream Words(Line);
    std::vector<std::string> W{std::istream_iterator<std::string>(Words), std::istream_iterator<std::string>()};
    if (W.size() >= 5 && W[0] == "Preferred" && W[1] == "load") Preferred = std::stoull(W[4], nullptr, 16);
    if (W.size() >= 3 && W[1].rfind("?FindTableSignature@@", 0) == 0) Address = std::stoull(W[2], nullptr, 16);
  }
  if (Preferred == 0 || Address <= Preferred) return Error = "FindTableSignature not in " + ImagePath + ".map", false;
  gImage = host::LoadedImage::Load(File, Error);
  if (!gImage) return false;
  if (Address - Preferred >= gImage->Size()) return Error = "FindTableSignature outside the image", false;
  gImageSearch = reinterpret_cast<ImageFindTableSignature>(gImage->Base() + (Address - Preferred));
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

long SearchByteLoop(const uint8_t *Buffer, size_t Size) {
  for (size_t At = 0; At + 8 <= Size; ++At) {
    uint64_t Word;
    std::memcpy(&Word, Buffer + At, 8);
    if (Word == kSignature) return static_cast<long>(At);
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
  All.push_back({"byte loop", SearchByteLoop});
  All.push_back({"memmem", SearchMemmem});
  return All;
}

// ---- The driver's messages --------------------------------------------------

namespace {

const EFI_STATUS kNotFound = 0x800000000000000Eull;

#define RULE "======================================================================================"
const char kRuleOpen[] = "\n" RULE "\n";
const char kRuleClose[] = RULE "\n\n";
#undef RULE

// Each warning as the driver writes it ('%r') and as snprintf gets it ('%s'
// with the status's name).
const char *const kWarnings[3][2] = {
    {"OrvBrdInfo: !!!WARNING!!! Can't find DSDT Table in BIOS FV - %r.\n"
     "            !!!WARNING!!! Check your project ACPI settings...\n",
     "OrvBrdInfo: !!!WARNING!!! Can't find DSDT Table in BIOS FV - %s.\n"
     "            !!!WARNING!!! Check your project ACPI settings...\n"},
    {"OrvBrdInfo: !!!WARNING!!! Can't find SIO Data Table in BIOS FV - %r.\n"
     "            !!!WARNING!!! Check your project SIO settings...\n",
     "OrvBrdInfo: !!!WARNING!!! Can't find SIO Data Table in BIOS FV - %s.\n"
     "            !!!WARNING!!! Check your project SIO settings...\n"},
    {"OrvBrdInfo: !!!WARNING!!! Can't find IOAPIC Data Table in BIOS FV - %r.\n"
     "            !!!WARNING!!! Check your project APIC and ROUTER settings...\n",
     "OrvBrdInfo: !!!WARNING!!! Can't find IOAPIC Data Table in BIOS FV - %s.\n"
     "            !!!WARNING!!! Check your project APIC and ROUTER settings...\n"},
};

const char kAssertFormat[] = "ASSERT in %s on %i: %s\n";
const char kLongPath[] =
    "Platform/OrvCorp/Boards/OrvServer2SocketP/Universal/Dxe/BoardInformation/OrvBoardInfo2Dxe/BoardInfo/"
    "OrvBoardInfo2.cpp";
const int kAssertLine = 217;
const char kAssertExpression[] = "!EFI_ERROR(Status)";

// A group is three messages, each formatted with the whole room, written one
// after the other so the texts can be compared.
template <int Which>
size_t OursGroup(char *Buffer) {
  size_t N = FormatText(Buffer, kTextRoom, kRuleOpen);
  N += FormatText(Buffer + N, kTextRoom, kWarnings[Which][0], static_cast<UINT64>(kNotFound));
  N += FormatText(Buffer + N, kTextRoom, kRuleClose);
  return N;
}

template <int Which>
size_t ReferenceGroup(char *Buffer) {
  size_t N = std::snprintf(Buffer, kTextRoom, kRuleOpen);
  N += std::snprintf(Buffer + N, kTextRoom, kWarnings[Which][1], "EFI_NOT_FOUND");
  N += std::snprintf(Buffer + N, kTextRoom, kRuleClose);
  return N;
}

size_t OursAssert(char *Buffer) {
  return FormatText(Buffer, kTextRoom, kAssertFormat, kLongPath, static_cast<UINT64>(kAssertLine), kAssertExpression);
}

size_t ReferenceAssert(char *Buffer) {
  return std::snprintf(Buffer, kTextRoom, kAssertFormat, kLongPath, kAssertLine, kAssertExpression);
}

}  // namespace

const MessageCase kMessageCases[4] = {
    {"DSDT warning group", OursGroup<0>, ReferenceGroup<0>},
    {"SIO warning group", OursGroup<1>, ReferenceGroup<1>},
    {"IOAPIC warning group", OursGroup<2>, ReferenceGroup<2>},
    {"ASSERT, long path", OursAssert, ReferenceAssert},
};

bool CheckMessageCases(std::string &Error) {
  std::vector<char> Ours(3 * kTextRoom), Reference(3 * kTextRoom);
  for (const MessageCase &C : kMessageCases) {
    const size_t A = C.Ours(Ours.data()), B = C.Reference(Reference.data());
    if (A != B || std::memcmp(Ours.data(), Reference.data(), A) != 0) {
      Error = std::string(C.Name) + ": FormatText gives \"" + std::string(Ours.data(), A) + "\", snprintf \"" +
              std::string(Reference.data(), B) + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace orv::bench
