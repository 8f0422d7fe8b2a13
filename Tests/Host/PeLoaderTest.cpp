// The PE32+ loader: what it maps and how, and every image it must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "Host/PeLoader.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Host/DriverImage.h"

namespace orv::test {
namespace {

using host::LoadedImage;

// The protection /proc/self/maps shows for the page holding Address.
std::string PageMode(const void *Address) {
  // Each line starts with a range such as 1000-2000 in hex, then a mode such as r-xp. The file is
  // read anew on each call, so the answer is the protection at that moment.
  std::ifstream Maps("/proc/self/maps");
  uintptr_t A = reinterpret_cast<uintptr_t>(Address);
  for (std::string Line; std::getline(Maps, Line);) {
    std::istringstream L(Line);
    std::string Range, Mode;
    L >> Range >> Mode;
    uintptr_t Begin = std::stoull(Range.substr(0, Range.find('-')), nullptr, 16);
    uintptr_t End = std::stoull(Range.substr(Range.find('-') + 1), nullptr, 16);
    // The end of a range is exclusive, so an address equal to it belongs to a later line. Three
    // characters are kept: the fourth only tells private from shared mappings.
    if (A >= Begin && A < End) return Mode.substr(0, 3);
  }
  return "unmapped";
}

TEST(PeLoader, MapsRelocatesAndProtectsEachPageByItsSections) {
  std::string Error;
  // Taken hands over the image, or gives null and leaves the reason in Error, which is why the
  // assertion below prints it.
  std::unique_ptr<LoadedImage> Image = Taken(LoadedImage::Load(PeBuilder{}.Build()), Error);
  ASSERT_TRUE(Image) << Error;
  ASSERT_NE(reinterpret_cast<uint64_t>(Image->Base()), PeBuilder::kImageBase);  // so the relocation matters
  // The entry returns the value behind a pointer that only the relocation
  // makes point into the loaded image.
  EXPECT_EQ(Image->Entry()(nullptr, nullptr), PeBuilder::kEntryResult);
  EXPECT_EQ(PageMode(Image->Base()), "r--");            // headers
  EXPECT_EQ(PageMode(Image->Base() + 0x1000), "r-x");   // .text
  EXPECT_EQ(PageMode(Image->Base() + 0x2000), "rw-");   // .data
  EXPECT_EQ(PageMode(Image->Base() + 0x3000), "r--");   // .reloc
  EXPECT_FALSE(Image->HasWritableCodePage());
  EXPECT_EQ(Image->Note(), "");
  // The data tail past its file bytes is zero-filled.
  EXPECT_EQ(Image->Base()[0x2010], 0);
}

// The driver is built with page-aligned sections: each is mapped with its own
// protection, none is writable and executable, and there is nothing to note.
TEST(PeLoader, TheDriverImageGetsEachSectionItsOwnProtection) {
  std::vector<uint8_t> File = ReadDriverImage();
  // An unreadable file must stop the test here, before the loader reports it as a malformed image.
  ASSERT_FALSE(File.empty()) << "cannot read the driver image '" << ORV_TEST_IMAGE << "'";
  std::string Error;
  std::unique_ptr<LoadedImage> Image = Taken(LoadedImage::Load(File), Error);
  ASSERT_TRUE(Image) << Error;
  EXPECT_EQ(Image->Info().SectionAlignment, 0x1000u);
  EXPECT_FALSE(Image->HasWritableCodePage());
  EXPECT_EQ(Image->Note(), "");
  std::set<std::string> Modes;
  for (const host::PeSection &S : Image->Info().Sections) {
    // Code is asked first, so a section that is both code and writable would be expected as r-x.
    // The loader refuses a section that is writable and executable, as RefusesImagesItMustNotRun
    // checks.
    std::string Wanted = S.Code() ? "r-x" : S.Writable() ? "rw-" : "r--";
    // One probe per page is enough because protection is set by the page. A section at 0x1000 of
    // size 0x1800 is probed at 0x1000 and 0x2000. The steps meet each page only if S.Rva is on a
    // page boundary, which the alignment expected above implies.
    for (uint32_t At = S.Rva; At < S.Rva + S.VirtualSize; At += 0x1000)
      EXPECT_EQ(PageMode(Image->Base() + At), Wanted) << S.Name << " at RVA " << At;
    Modes.insert(Wanted);
  }
  // The loop alone would pass for an image lacking one kind of section. Requiring all three modes
  // shows that each branch was really tried.
  EXPECT_EQ(Modes, (std::set<std::string>{"r-x", "rw-", "r--"}));  // code, data, read-only data and relocations
  for (const std::string &Line : Image->Summary())
    EXPECT_EQ(Line.find("write+execute"), std::string::npos) << Line;
}

// Sections below the page size, or off page boundaries: firmware would not
// protect the image. It still runs; a page holding code and writable data is
// read+write+execute, and one note says why and which.
TEST(PeLoader, AnImageNotAlignedToPagesRunsWithOneNote) {
  struct Case {
    const char *What;
    // DataRva decides whether data shares the page at 0x1000 with the code: 0x1800 does, 0x2000
    // does not. Alignment is only what the header claims, which is why the third case can claim
    // 0x1000 and still be off it.
    uint32_t Alignment, DataRva;
    const char *SharedMode;  // of the page at 0x1000
    std::string Note;
  } Cases[] = {
      {"data on the code's page", 0x200, 0x1800, "rwx",
       "section alignment 0x200 is below the page size 0x1000, so firmware leaves this image unprotected; code and "
       "writable data share 1 page(s) (0x1000), mapped read+write+execute so the image runs"},
      {"packed, but code and data on pages of their own", 0x200, 0x2000, "r-x",
       "section alignment 0x200 is below the page size 0x1000, so firmware leaves this image unprotected; here no "
       "page holds both code and writable data"},
      {"page alignment claimed, data off it", 0x1000, 0x1800, "rwx",
       "sections are not on page boundaries, so firmware leaves this image unprotected; code and writable data "
       "share 1 page(s) (0x1000), mapped read+write+execute so the image runs"},
  };
  for (const Case &C : Cases) {
    PeBuilder B;
    B.SectionAlignment = C.Alignment;
    B.DataRva = C.DataRva;
    // The relocation must follow .data, or the loader would patch the wrong place. A block names
    // its page and each entry the offset within it: DataRva 0x1800 gives page 0x1000 and entry
    // 0xA800, where the top four bits, 10, are the 64-bit relocation type and 0x800 is the offset.
    B.RelocPage = C.DataRva & ~0xFFFu;
    B.RelocEntry = static_cast<uint16_t>(0xA000 | (C.DataRva & 0xFFF));
    std::string Error;
    std::unique_ptr<LoadedImage> Image = Taken(LoadedImage::Load(B.Build()), Error);
    ASSERT_TRUE(Image) << C.What << ": " << Error;
    // The entry reads through the relocated pointer, so this also shows that the relocation found
    // .data at its moved address.
    EXPECT_EQ(Image->Entry()(nullptr, nullptr), PeBuilder::kEntryResult) << C.What;
    EXPECT_EQ(PageMode(Image->Base()), "r--") << C.What;
    EXPECT_EQ(PageMode(Image->Base() + 0x1000), C.SharedMode) << C.What;
    EXPECT_EQ(PageMode(Image->Base() + 0x3000), "r--") << C.What;
    // The loader's own answer must agree with what the kernel shows for the shared page.
    EXPECT_EQ(Image->HasWritableCodePage(), std::string(C.SharedMode) == "rwx") << C.What;
    EXPECT_EQ(Image->Note(), C.Note) << C.What;
  }
}

// Writes Value at Offset in a built image, as a fault of its headers.
template <typename T>
void Poke(std::vector<uint8_t> &Image, size_t Offset, T Value) {
  // Copying bytes works at an Offset that is not aligned for T. Nothing checks the range, so
  // Offset plus the size of T must lie within Image.
  std::memcpy(Image.data() + Offset, &Value, sizeof Value);
}
constexpr size_t kFileHeader = PeBuilder::kPeOffset + OFFSET_OF(EFI_IMAGE_NT_HEADERS64, FileHeader);

TEST(PeLoader, RefusesImagesItMustNotRun) {
  struct Case {
    // This names the case and is also the text the loader's error must contain.
    const char *Fault;
    // Break changes the builder before Build, so the image is laid out around the bad value. For
    // example, .data moved to 0x3FF8 with size 0x10 ends at 0x4008, past the image's end.
    std::function<void(PeBuilder &)> Break;
    // Corrupt edits or cuts the finished bytes, for faults in the file itself. Each case sets one
    // of the two and leaves the other null.
    std::function<void(std::vector<uint8_t> &)> Corrupt;
  } Cases[] = {
      {"machine 0x14c is not x64", [](PeBuilder &B) { B.Machine = IMAGE_FILE_MACHINE_I386; }, nullptr},
      {"optional-header magic 0x10b is not PE32+", [](PeBuilder &B) { B.Magic = EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC; },
       nullptr},
      {"subsystem 10 is not 11", [](PeBuilder &B) { B.Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION; }, nullptr},
      {"section .data at RVA 0x3ff8 size 0x10 lies outside the image", [](PeBuilder &B) { B.DataRva = 0x3FF8; },
       nullptr},
      {"relocation at RVA 0x4000 lies outside the image", [](PeBuilder &B) { B.RelocPage = 0x4000; }, nullptr},
      {"relocation of type 3 at RVA 0x2000 is not supported",
       [](PeBuilder &B) { B.RelocEntry = EFI_IMAGE_REL_BASED_HIGHLOW << 12; }, nullptr},
      {"image has imports", [](PeBuilder &B) { B.ImportRva = 0x2008, B.ImportSize = 20; }, nullptr},
      {"section .data is both writable and executable",
       [](PeBuilder &B) { B.DataCharacteristics |= EFI_IMAGE_SCN_MEM_EXECUTE; }, nullptr},
      {"entry point 0x2000 is not inside a code section", [](PeBuilder &B) { B.EntryRva = 0x2000; }, nullptr},
      {"not a PE image (no MZ header)", nullptr, [](std::vector<uint8_t> &I) { I[0] = 'X'; }},
      {"PE header offset 0xfffff000 lies outside the file", nullptr,
       [](std::vector<uint8_t> &I) { Poke<uint32_t>(I, OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew), 0xFFFFF000); }},
      {"not a PE image (no PE signature)", nullptr, [](std::vector<uint8_t> &I) { I[PeBuilder::kPeOffset + 1] = 'X'; }},
      {"optional header truncated", nullptr,
       [](std::vector<uint8_t> &I) {
         // The fixed part of a PE32+ optional header alone takes 112 bytes, more than the 0x40
         // claimed here.
         Poke<uint16_t>(I, kFileHeader + OFFSET_OF(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader), 0x40);
       }},
      {"data directories overrun the optional header", nullptr,
       [](std::vector<uint8_t> &I) {
         // The header structure has room for 16 directories, so a count of 17 reaches one entry
         // past it.
         Poke<uint32_t>(I, PeBuilder::kOptionalOffset + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes),
                        17);
       }},
      {"section alignment 0x3000 is not a power of two", nullptr,
       [](std::vector<uint8_t> &I) {
         // 0x3000 is a multiple of the page size but has two bits set, so a test for page
         // multiples alone would let it through.
         Poke<uint32_t>(I, PeBuilder::kOptionalOffset + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment),
                        0x3000);
       }},
      {"section table truncated", nullptr, [](std::vector<uint8_t> &I) { I.resize(PeBuilder::kSectionTable + 50); }},
      {"header size 0x200 lies outside the image or the file", nullptr,
       [](std::vector<uint8_t> &I) { I.resize(PeBuilder::kSectionTable + 3 * sizeof(EFI_IMAGE_SECTION_HEADER) + 8); }},
      {"section .text file data at 0x200 size 0x200 lies outside the file", nullptr,
       [](std::vector<uint8_t> &I) { I.resize(0x300); }},
  };
  for (const Case &C : Cases) {
    PeBuilder B;
    // An empty std::function throws when called, so both steps are tested first. Break must run
    // before Build and Corrupt after it.
    if (C.Break) C.Break(B);
    std::vector<uint8_t> File = B.Build();
    if (C.Corrupt) C.Corrupt(File);
    std::string Error;
    EXPECT_EQ(Taken(LoadedImage::Load(File), Error), nullptr) << C.Fault;
    // Being refused is not enough: an image turned down for some other reason would hide that the
    // check under test is gone. The text is searched for rather than compared whole, so the error
    // may say more around it.
    EXPECT_NE(Error.find(C.Fault), std::string::npos) << "wanted: " << C.Fault << "\ngot: " << Error;
  }
}

}  // namespace
}  // namespace orv::test
