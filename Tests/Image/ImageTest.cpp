// The built driver image, read back from its file: the properties a firmware
// loader relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Host/PeHeaders.h"
#include <signal.h>
#include <ucontext.h>

#include "Host/PeLoader.h"
#include "IndustryStandard/PeImage.h"
#include "Protocol/BoardInfo2.h"
#include "Tests/Fixtures/ImageMap.h"

namespace {

constexpr uint32_t kPageSize = 0x1000;

// A section header with its name as text.
struct Section {
  std::string Name;
  EFI_IMAGE_SECTION_HEADER H;
};

struct PeImage {
  std::vector<uint8_t> File;
  orv::host::PeHeaders Headers;
  std::vector<Section> Sections;  // with their names

  EFI_IMAGE_DATA_DIRECTORY Directory(uint32_t Index) const { return Headers.Directory(Index); }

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
      if (Rva >= S.H.VirtualAddress && Rva < S.H.VirtualAddress + S.H.SizeOfRawData)
        return S.H.PointerToRawData + (Rva - S.H.VirtualAddress);
    }
    throw std::out_of_range("RVA outside every section's data");
  }
};

PeImage Load(const char *Path) {
  PeImage Image;
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error(std::string("cannot open ") + Path);
  Image.File.assign(std::istreambuf_iterator<char>(In), {});
  orv::base::Result<orv::host::PeHeaders> Headers = orv::host::ReadPeHeaders(Image.File.data(), Image.File.size());
  if (!Headers) throw std::runtime_error(Headers.Error());
  Image.Headers = *Headers;
  for (const EFI_IMAGE_SECTION_HEADER &H : Image.Headers.Sections) {
    Section S{orv::host::PeSectionName(H), H};
    if ((uint64_t)S.H.PointerToRawData + S.H.SizeOfRawData > Image.File.size())
      throw std::runtime_error(S.Name + " past file end");
    Image.Sections.push_back(S);
  }
  return Image;
}

// RVAs patched by the base relocations (each an 8-byte DIR64 fixup).
std::vector<uint32_t> Fixups(const PeImage &Image) {
  std::vector<uint32_t> Targets;
  auto [Rva, Size] = Image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  for (uint32_t At = 0; At < Size;) {
    size_t Block = Image.OffsetOf(Rva + At);
    const auto Header = Image.At<EFI_IMAGE_BASE_RELOCATION>(Block);
    const uint32_t BlockSize = Header.SizeOfBlock;
    if (BlockSize < sizeof Header || At + BlockSize > Size) throw std::runtime_error("malformed relocation block");
    for (uint32_t Entry = sizeof Header; Entry + 2 <= BlockSize; Entry += 2) {
      uint16_t Value = Image.At<uint16_t>(Block + Entry);
      if ((Value >> 12) == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;  // padding
      if ((Value >> 12) != EFI_IMAGE_REL_BASED_DIR64) throw std::runtime_error("relocation type other than DIR64");
      Targets.push_back(Header.VirtualAddress + (Value & 0xFFF));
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
  EXPECT_EQ(Image->Headers.File.Machine, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(Image->Headers.Optional.Magic, EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(Image->Headers.Optional.Subsystem, EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_TRUE(Image->Headers.File.Characteristics & EFI_IMAGE_FILE_EXECUTABLE_IMAGE);
  EXPECT_EQ(Image->Headers.Optional.SectionAlignment, kPageSize);
  EXPECT_EQ(Image->Headers.Optional.FileAlignment, 32u);
}

// What a protecting firmware needs to map the image page by page: every
// section on its own pages, each either code (read+execute) or data (read,
// and write only where it must), and the image saying it runs with data
// no-execute.
TEST_F(DriverImage, EverySectionCanBeProtectedOnItsOwnPages) {
  EXPECT_TRUE(Image->Headers.Optional.DllCharacteristics & EFI_IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  uint32_t PriorEnd = 0;
  for (const Section &S : Image->Sections) {
    EXPECT_EQ(S.H.VirtualAddress % kPageSize, 0u) << S.Name << " at RVA " << S.H.VirtualAddress;
    EXPECT_GE(S.H.VirtualAddress, (PriorEnd + kPageSize - 1) / kPageSize * kPageSize) << S.Name << " shares a page";
    PriorEnd = S.H.VirtualAddress + S.H.Misc.VirtualSize;
    uint32_t Access =
        S.H.Characteristics & (EFI_IMAGE_SCN_MEM_EXECUTE | EFI_IMAGE_SCN_MEM_READ | EFI_IMAGE_SCN_MEM_WRITE);
    bool Code = S.H.Characteristics & EFI_IMAGE_SCN_CNT_CODE;
    if (Code)
      EXPECT_EQ(Access, EFI_IMAGE_SCN_MEM_EXECUTE | EFI_IMAGE_SCN_MEM_READ)
          << S.Name << " is code, so read+execute only";
    else
      EXPECT_TRUE(Access == EFI_IMAGE_SCN_MEM_READ || Access == (EFI_IMAGE_SCN_MEM_READ | EFI_IMAGE_SCN_MEM_WRITE))
          << S.Name << " is data: read or read+write";
  }
  EXPECT_LE(PriorEnd, Image->Headers.Optional.SizeOfImage);
}

// Read-only data has a section of its own, neither writable nor executable:
// the relocations, and constant text such as the assertion's file name.
TEST_F(DriverImage, ReadOnlyDataAndRelocationsAreNotExecutable) {
  const uint32_t NotData = EFI_IMAGE_SCN_MEM_EXECUTE | EFI_IMAGE_SCN_MEM_WRITE | EFI_IMAGE_SCN_CNT_CODE;
  auto SectionAt = [&](size_t FileOffset) -> const Section * {
    for (const Section &S : Image->Sections)
      if (FileOffset >= S.H.PointerToRawData && FileOffset < S.H.PointerToRawData + S.H.SizeOfRawData) return &S;
    return nullptr;
  };
  const std::string Text = "BoardInfo/OrvBoardInfo2.cpp";
  auto Found = std::search(Image->File.begin(), Image->File.end(), Text.begin(), Text.end());
  ASSERT_NE(Found, Image->File.end()) << "no assertion file name in the image";
  const Section *Holder = SectionAt(Found - Image->File.begin());
  ASSERT_NE(Holder, nullptr);
  EXPECT_EQ(Holder->H.Characteristics & NotData, 0u) << "constant text in " << Holder->Name;

  ASSERT_NE(Image->Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u);
  const Section *Relocs =
      SectionAt(Image->OffsetOf(Image->Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress));
  ASSERT_NE(Relocs, nullptr);
  EXPECT_EQ(Relocs->Name, ".reloc");
  EXPECT_EQ(Relocs->H.Characteristics & NotData, 0u);
}

// Firmware images are built small. The budget is what the complete driver
// takes with this toolchain (lld-link alone writes 544 bytes of headers for
// four sections; page-aligned sections cost memory, not file, as the file
// alignment stays 32), so any growth shows here; the size is printed for the
// build log.
constexpr size_t kImageSizeBudget = 4640;

TEST_F(DriverImage, StaysWithinItsSizeBudget) {
  std::ostringstream Facts;
  Facts << "OrvBoardInfo2.efi: " << Image->File.size() << " bytes;";
  for (const Section &S : Image->Sections) Facts << " " << S.Name << " " << S.H.Misc.VirtualSize;
  std::cout << Facts.str() << "\n";
  RecordProperty("ImageBytes", (int)Image->File.size());
  EXPECT_LE(Image->File.size(), kImageSizeBudget);
}

// The signature search takes 16 starts a step: run inside the loaded image
// under the trap flag, it executes fewer instructions than the bytes it
// scans, on data holding few '$' (the signature's first byte). A search that
// looks at each start on its own takes at least one instruction per byte; it
// still passes every behaviour test, at some hundred times the instructions.
using ImageSearch = EFI_STATUS(EFIAPI *)(const VOID *Buffer, UINTN Size, UINT64 Signature, VOID **Found);

volatile uint64_t gStepsInside;
uintptr_t gStepFrom, gStepTo;

void CountStep(int, siginfo_t *, void *Context) {
  const uintptr_t At = static_cast<ucontext_t *>(Context)->uc_mcontext.gregs[REG_RIP];
  if (At >= gStepFrom && At < gStepTo) gStepsInside = gStepsInside + 1;
}

// The instructions Search executes inside [From, To), one trap each.
uint64_t StepsInside(ImageSearch Search, const uint8_t *Buffer, size_t Size, uint64_t Signature, VOID **Found,
                     EFI_STATUS &Status, const uint8_t *From, const uint8_t *To) {
  struct sigaction Step = {}, Before = {};
  Step.sa_sigaction = CountStep;
  Step.sa_flags = SA_SIGINFO;
  sigaction(SIGTRAP, &Step, &Before);
  gStepsInside = 0;
  gStepFrom = reinterpret_cast<uintptr_t>(From);
  gStepTo = reinterpret_cast<uintptr_t>(To);
  asm volatile("pushfq; orq $0x100, (%%rsp); popfq" ::: "memory", "cc");
  Status = Search(Buffer, Size, Signature, Found);
  asm volatile("pushfq; andq $~0x100, (%%rsp); popfq" ::: "memory", "cc");
  sigaction(SIGTRAP, &Before, nullptr);
  return gStepsInside;
}

TEST_F(DriverImage, SearchesSixteenStartsAStep) {
  const uint64_t Rva = orv::test::MapSymbolRva(ORV_IMAGE_MAP, "?FindTableSignature@@");
  ASSERT_NE(Rva, 0u) << "no FindTableSignature in " << ORV_IMAGE_MAP;
  orv::base::Result<std::unique_ptr<orv::host::LoadedImage>> Loaded = orv::host::LoadedImage::Load(Image->File);
  ASSERT_TRUE(Loaded.Ok()) << Loaded.Error();
  const orv::host::LoadedImage &Driver = **Loaded;
  ASSERT_LT(Rva, Driver.Size());
  const auto Search = reinterpret_cast<ImageSearch>(Driver.Base() + Rva);

  // Pseudo-random bytes: a '$' once in 256 on average, the signature nowhere
  // but where a case puts it.
  constexpr size_t kSize = 16 << 10;
  constexpr char kPci[] = "$PCIDATA";
  std::vector<uint8_t> Data(kSize);
  for (uint64_t I = 0, X = 0x9E3779B97F4A7C15ull; I < kSize; ++I) {
    X ^= X << 13, X ^= X >> 7, X ^= X << 17;
    Data[I] = static_cast<uint8_t>(X >> 24);
  }
  const struct {
    const char *Name;
    size_t At;  // where the signature goes; kSize: nowhere
  } Cases[] = {{"no match", kSize}, {"match at the last start", kSize - 8}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Buffer = Data;
    if (C.At < kSize) std::memcpy(&Buffer[C.At], kPci, 8);
    VOID *Found = nullptr;
    EFI_STATUS Status = EFI_SUCCESS;
    const uint64_t Steps = StepsInside(Search, Buffer.data(), Buffer.size(), BOARD_PCI_DATA_SIGNATURE, &Found,
                                       Status, Driver.Base(), Driver.Base() + Driver.Size());
    if (C.At < kSize) {
      ASSERT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(static_cast<const uint8_t *>(Found), Buffer.data() + C.At);
    } else {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
    }
    RecordProperty(std::string("StepsPerKiB ") + C.Name, static_cast<int>(Steps * 1024 / kSize));
    EXPECT_GT(Steps, 0u) << "no instruction of the image was counted";
    EXPECT_LT(Steps, kSize) << Steps << " instructions for " << kSize << " bytes";
  }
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
  EXPECT_EQ(Image->Headers.Optional.AddressOfEntryPoint, Address - Image->Headers.Optional.ImageBase);
  EXPECT_FALSE(StackProbe) << "the image contains a stack probe";

  bool InCode = false;
  const uint32_t Entry = Image->Headers.Optional.AddressOfEntryPoint;
  for (const Section &S : Image->Sections) {
    if (Entry >= S.H.VirtualAddress && Entry < S.H.VirtualAddress + S.H.Misc.VirtualSize)
      InCode = S.H.Characteristics & EFI_IMAGE_SCN_MEM_EXECUTE;
  }
  EXPECT_TRUE(InCode);
}

TEST_F(DriverImage, NoImportsNoDebugDataNoWritableCode) {
  EXPECT_EQ(Image->Directory(EFI_IMAGE_DIRECTORY_ENTRY_IMPORT).Size, 0u);
  EXPECT_EQ(Image->Directory(EFI_IMAGE_DIRECTORY_ENTRY_IAT).Size, 0u);
  EXPECT_EQ(Image->Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG).Size, 0u);  // nor a PDB path
  for (const Section &S : Image->Sections) {
    EXPECT_FALSE((S.H.Characteristics & EFI_IMAGE_SCN_MEM_EXECUTE) && (S.H.Characteristics & EFI_IMAGE_SCN_MEM_WRITE))
        << S.Name;
  }
}

// Relocatable: not marked as fixed, relocations present, and they cover every
// absolute address. The same objects linked at another base differ exactly at
// the fixups, by exactly the difference of the bases.
TEST_F(DriverImage, RelocationsCoverEveryAbsoluteAddress) {
  EXPECT_FALSE(Image->Headers.File.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED);
  EXPECT_TRUE(Image->Headers.Optional.DllCharacteristics & EFI_IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  PeImage Rebased = Load(ORV_REBASED_IMAGE);
  ASSERT_NE(Rebased.Headers.Optional.ImageBase, Image->Headers.Optional.ImageBase);
  ASSERT_EQ(Rebased.Sections.size(), Image->Sections.size());

  std::vector<uint32_t> Targets = Fixups(*Image);
  std::cout << Targets.size() << " base relocations\n";
  EXPECT_FALSE(Targets.empty()) << "no base relocations";
  std::set<uint32_t> Covered;
  for (uint32_t Target : Targets) {
    size_t Offset = Image->OffsetOf(Target);
    EXPECT_EQ(Image->At<uint64_t>(Offset) - Rebased.At<uint64_t>(Rebased.OffsetOf(Target)),
              Image->Headers.Optional.ImageBase - Rebased.Headers.Optional.ImageBase)
        << "fixup at RVA " << Target;
    for (uint32_t Byte = 0; Byte < 8; ++Byte) Covered.insert(Target + Byte);
  }
  for (size_t Index = 0; Index < Image->Sections.size(); ++Index) {
    const Section &A = Image->Sections[Index], &B = Rebased.Sections[Index];
    ASSERT_EQ(A.H.VirtualAddress, B.H.VirtualAddress);
    ASSERT_EQ(A.H.SizeOfRawData, B.H.SizeOfRawData);
    for (uint32_t Byte = 0; Byte < A.H.SizeOfRawData; ++Byte) {
      if (Image->File[A.H.PointerToRawData + Byte] != Rebased.File[B.H.PointerToRawData + Byte]) {
        EXPECT_TRUE(Covered.count(A.H.VirtualAddress + Byte))
            << A.Name << " RVA " << A.H.VirtualAddress + Byte << " moves without a fixup";
      }
    }
  }
}

}  // namespace
