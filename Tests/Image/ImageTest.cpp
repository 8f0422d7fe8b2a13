// The built driver image, read back from its file: the properties a firmware
// loader relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr uint16_t kBootServiceDriver = 11;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDynamicBase = 0x0040;
constexpr uint16_t kNxCompat = 0x0100;
constexpr uint32_t kScnCode = 0x00000020;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnRead = 0x40000000;
constexpr uint32_t kScnWrite = 0x80000000;
constexpr uint32_t kPageSize = 0x1000;
enum { kImportDir = 1, kRelocDir = 5, kDebugDir = 6, kIatDir = 12 };

struct Section {
  std::string Name;
  uint32_t VirtualSize, Rva, RawSize, RawOffset, Characteristics;
};

struct PeImage {
  std::vector<uint8_t> File;
  uint16_t Machine = 0, Characteristics = 0, Magic = 0, Subsystem = 0, DllCharacteristics = 0;
  uint32_t EntryRva = 0, SectionAlignment = 0, FileAlignment = 0, SizeOfImage = 0;
  uint64_t ImageBase = 0;
  struct {
    uint32_t Rva, Size;
  } Directories[16] = {};
  std::vector<Section> Sections;

  template <typename T>
  T At(size_t Offset) const {
    if (Offset + sizeof(T) > File.size()) throw std::out_of_range("read past the end of the image file");
    T Value;
    std::memcpy(&Value, File.data() + Offset, sizeof Value);
    return Value;
  }

  // File offset of an RVA inside a section's raw data.
  size_t OffsetOf(uint32_t Rva) const {
    for (const Section &S : Sections) {
      if (Rva >= S.Rva && Rva < S.Rva + S.RawSize) return S.RawOffset + (Rva - S.Rva);
    }
    throw std::out_of_range("RVA outside every section's data");
  }
};

PeImage Load(const char *Path) {
  PeImage Image;
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error(std::string("cannot open ") + Path);
  Image.File.assign(std::istreambuf_iterator<char>(In), {});
  if (Image.At<uint16_t>(0) != 0x5A4D) throw std::runtime_error("no MZ header");
  uint32_t Pe = Image.At<uint32_t>(0x3C);
  if (Image.At<uint32_t>(Pe) != 0x00004550) throw std::runtime_error("no PE signature");
  Image.Machine = Image.At<uint16_t>(Pe + 4);
  uint16_t SectionCount = Image.At<uint16_t>(Pe + 6);
  uint16_t OptionalSize = Image.At<uint16_t>(Pe + 20);
  Image.Characteristics = Image.At<uint16_t>(Pe + 22);
  size_t Optional = Pe + 24;
  Image.Magic = Image.At<uint16_t>(Optional);
  Image.EntryRva = Image.At<uint32_t>(Optional + 16);
  Image.ImageBase = Image.At<uint64_t>(Optional + 24);
  Image.SectionAlignment = Image.At<uint32_t>(Optional + 32);
  Image.FileAlignment = Image.At<uint32_t>(Optional + 36);
  Image.SizeOfImage = Image.At<uint32_t>(Optional + 56);
  Image.Subsystem = Image.At<uint16_t>(Optional + 68);
  Image.DllCharacteristics = Image.At<uint16_t>(Optional + 70);
  uint32_t DirectoryCount = Image.At<uint32_t>(Optional + 108);
  for (uint32_t Index = 0; Index < DirectoryCount && Index < 16; ++Index) {
    Image.Directories[Index] = {Image.At<uint32_t>(Optional + 112 + Index * 8),
                                Image.At<uint32_t>(Optional + 116 + Index * 8)};
  }
  for (size_t Header = Optional + OptionalSize, Index = 0; Index < SectionCount; ++Index, Header += 40) {
    Section S;
    char Name[9] = {};
    for (int C = 0; C < 8; ++C) Name[C] = (char)Image.At<uint8_t>(Header + C);
    S.Name = Name;
    S.VirtualSize = Image.At<uint32_t>(Header + 8);
    S.Rva = Image.At<uint32_t>(Header + 12);
    S.RawSize = Image.At<uint32_t>(Header + 16);
    S.RawOffset = Image.At<uint32_t>(Header + 20);
    S.Characteristics = Image.At<uint32_t>(Header + 36);
    if ((uint64_t)S.RawOffset + S.RawSize > Image.File.size()) throw std::runtime_error(S.Name + " past file end");
    Image.Sections.push_back(S);
  }
  return Image;
}

// RVAs patched by the base relocations (each an 8-byte DIR64 fixup).
std::vector<uint32_t> Fixups(const PeImage &Image) {
  std::vector<uint32_t> Targets;
  auto [Rva, Size] = Image.Directories[kRelocDir];
  for (uint32_t At = 0; At < Size;) {
    size_t Block = Image.OffsetOf(Rva + At);
    uint32_t Page = Image.At<uint32_t>(Block), BlockSize = Image.At<uint32_t>(Block + 4);
    if (BlockSize < 8 || At + BlockSize > Size) throw std::runtime_error("malformed relocation block");
    for (uint32_t Entry = 8; Entry + 2 <= BlockSize; Entry += 2) {
      uint16_t Value = Image.At<uint16_t>(Block + Entry);
      if ((Value >> 12) == 0) continue;  // padding
      if ((Value >> 12) != 10) throw std::runtime_error("relocation type other than DIR64");
      Targets.push_back(Page + (Value & 0xFFF));
    }
    At += BlockSize;
  }
  return Targets;
}

class DriverImage : public testing::Test {
 protected:
  static void SetUpTestSuite() { Image = new PeImage(Load(ORV_IMAGE)); }
  static void TearDownTestSuite() { delete Image; }
  static PeImage *Image;
};
PeImage *DriverImage::Image = nullptr;

TEST_F(DriverImage, IsAPe32PlusX64BootServiceDriver) {
  EXPECT_EQ(Image->Machine, kMachineX64);
  EXPECT_EQ(Image->Magic, kPe32Plus);
  EXPECT_EQ(Image->Subsystem, kBootServiceDriver);
  EXPECT_TRUE(Image->Characteristics & kExecutableImage);
  EXPECT_EQ(Image->SectionAlignment, kPageSize);
  EXPECT_EQ(Image->FileAlignment, 32u);
}

// What a protecting firmware needs to map the image page by page: every
// section on its own pages, each either code (read+execute) or data (read,
// and write only where it must), and the image saying it runs with data
// no-execute.
TEST_F(DriverImage, EverySectionCanBeProtectedOnItsOwnPages) {
  EXPECT_TRUE(Image->DllCharacteristics & kNxCompat);
  uint32_t PriorEnd = 0;
  for (const Section &S : Image->Sections) {
    EXPECT_EQ(S.Rva % kPageSize, 0u) << S.Name << " at RVA " << S.Rva;
    EXPECT_GE(S.Rva, (PriorEnd + kPageSize - 1) / kPageSize * kPageSize) << S.Name << " shares a page";
    PriorEnd = S.Rva + S.VirtualSize;
    uint32_t Access = S.Characteristics & (kScnExecute | kScnRead | kScnWrite);
    bool Code = S.Characteristics & kScnCode;
    if (Code)
      EXPECT_EQ(Access, kScnExecute | kScnRead) << S.Name << " is code, so read+execute only";
    else
      EXPECT_TRUE(Access == kScnRead || Access == (kScnRead | kScnWrite)) << S.Name << " is data: read or read+write";
  }
  EXPECT_LE(PriorEnd, Image->SizeOfImage);
}

// Read-only data has a section of its own, neither writable nor executable:
// the relocations, and constant text such as the assertion's file name.
TEST_F(DriverImage, ReadOnlyDataAndRelocationsAreNotExecutable) {
  auto SectionAt = [&](size_t FileOffset) -> const Section * {
    for (const Section &S : Image->Sections)
      if (FileOffset >= S.RawOffset && FileOffset < S.RawOffset + S.RawSize) return &S;
    return nullptr;
  };
  const std::string Text = "BoardInfo/OrvBoardInfo2.cpp";
  auto Found = std::search(Image->File.begin(), Image->File.end(), Text.begin(), Text.end());
  ASSERT_NE(Found, Image->File.end()) << "no assertion file name in the image";
  const Section *Holder = SectionAt(Found - Image->File.begin());
  ASSERT_NE(Holder, nullptr);
  EXPECT_EQ(Holder->Characteristics & (kScnExecute | kScnWrite | kScnCode), 0u) << "constant text in " << Holder->Name;

  ASSERT_NE(Image->Directories[kRelocDir].Size, 0u);
  const Section *Relocs = SectionAt(Image->OffsetOf(Image->Directories[kRelocDir].Rva));
  ASSERT_NE(Relocs, nullptr);
  EXPECT_EQ(Relocs->Name, ".reloc");
  EXPECT_EQ(Relocs->Characteristics & (kScnExecute | kScnWrite | kScnCode), 0u);
}

// Firmware images are built small. The budget is what the complete driver
// takes with this toolchain (lld-link alone writes 544 bytes of headers for
// four sections; page-aligned sections cost memory, not file, as the file
// alignment stays 32), so any growth shows here; the size is printed for the
// build log.
constexpr size_t kImageSizeBudget = 4608;

TEST_F(DriverImage, StaysWithinItsSizeBudget) {
  std::ostringstream Facts;
  Facts << "OrvBoardInfo2.efi: " << Image->File.size() << " bytes;";
  for (const Section &S : Image->Sections) Facts << " " << S.Name << " " << S.VirtualSize;
  std::cout << Facts.str() << "\n";
  RecordProperty("ImageBytes", (int)Image->File.size());
  EXPECT_LE(Image->File.size(), kImageSizeBudget);
}

TEST_F(DriverImage, EntryIsModuleEntryPointInCode) {
  // The linker's map gives the symbol's address; the header must point there.
  std::ifstream Map(ORV_IMAGE_MAP);
  ASSERT_TRUE(Map) << ORV_IMAGE_MAP;
  std::string Line;
  uint64_t Address = 0;
  bool StackProbe = false;
  while (std::getline(Map, Line)) {
    std::istringstream Fields(Line);
    std::string Where, Name, Value;
    Fields >> Where >> Name >> Value;
    if (Name == "_ModuleEntryPoint") Address = std::stoull(Value, nullptr, 16);
    if (Line.find("chkstk") != std::string::npos) StackProbe = true;
  }
  ASSERT_NE(Address, 0u) << "no _ModuleEntryPoint in the map";
  EXPECT_EQ(Image->EntryRva, Address - Image->ImageBase);
  EXPECT_FALSE(StackProbe) << "the image contains a stack probe";

  bool InCode = false;
  for (const Section &S : Image->Sections) {
    if (Image->EntryRva >= S.Rva && Image->EntryRva < S.Rva + S.VirtualSize) InCode = S.Characteristics & kScnExecute;
  }
  EXPECT_TRUE(InCode);
}

TEST_F(DriverImage, NoImportsNoDebugDataNoWritableCode) {
  EXPECT_EQ(Image->Directories[kImportDir].Size, 0u);
  EXPECT_EQ(Image->Directories[kIatDir].Size, 0u);
  EXPECT_EQ(Image->Directories[kDebugDir].Size, 0u);  // nor a PDB path
  for (const Section &S : Image->Sections) {
    EXPECT_FALSE((S.Characteristics & kScnExecute) && (S.Characteristics & kScnWrite)) << S.Name;
  }
}

// Relocatable: not marked as fixed, relocations present, and they cover every
// absolute address. The same objects linked at another base differ exactly at
// the fixups, by exactly the difference of the bases.
TEST_F(DriverImage, RelocationsCoverEveryAbsoluteAddress) {
  EXPECT_FALSE(Image->Characteristics & kRelocsStripped);
  EXPECT_TRUE(Image->DllCharacteristics & kDynamicBase);
  PeImage Rebased = Load(ORV_REBASED_IMAGE);
  ASSERT_NE(Rebased.ImageBase, Image->ImageBase);
  ASSERT_EQ(Rebased.Sections.size(), Image->Sections.size());

  std::vector<uint32_t> Targets = Fixups(*Image);
  std::cout << Targets.size() << " base relocations\n";
  EXPECT_FALSE(Targets.empty()) << "no base relocations";
  std::set<uint32_t> Covered;
  for (uint32_t Target : Targets) {
    size_t Offset = Image->OffsetOf(Target);
    EXPECT_EQ(Image->At<uint64_t>(Offset) - Rebased.At<uint64_t>(Rebased.OffsetOf(Target)),
              Image->ImageBase - Rebased.ImageBase)
        << "fixup at RVA " << Target;
    for (uint32_t Byte = 0; Byte < 8; ++Byte) Covered.insert(Target + Byte);
  }
  for (size_t Index = 0; Index < Image->Sections.size(); ++Index) {
    const Section &A = Image->Sections[Index], &B = Rebased.Sections[Index];
    ASSERT_EQ(A.Rva, B.Rva);
    ASSERT_EQ(A.RawSize, B.RawSize);
    for (uint32_t Byte = 0; Byte < A.RawSize; ++Byte) {
      if (Image->File[A.RawOffset + Byte] != Rebased.File[B.RawOffset + Byte]) {
        EXPECT_TRUE(Covered.count(A.Rva + Byte)) << A.Name << " RVA " << A.Rva + Byte << " moves without a fixup";
      }
    }
  }
}

}  // namespace
