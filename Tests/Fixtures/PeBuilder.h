// A small PE32+ image built byte by byte, so a test can break one field.
// As built it is a valid x64 boot-service driver of three sections: code that
// returns the 64-bit value behind an absolute pointer in its data (so it
// returns 0x1234 only when the loader applied the base relocation), the data,
// and the relocation block. Code and Data replace those sections' bytes, for
// images that misbehave on purpose.
#ifndef ORV_TESTS_FIXTURES_PE_BUILDER_H_
#define ORV_TESTS_FIXTURES_PE_BUILDER_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "IndustryStandard/PeImage.h"

namespace orv::test {

struct PeBuilder {
  static constexpr uint32_t kPeOffset = 0x40;
  static constexpr uint32_t kOptionalOffset = kPeOffset + OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader);
  static constexpr uint32_t kSectionTable = kPeOffset + sizeof(EFI_IMAGE_NT_HEADERS64);
  static constexpr uint64_t kImageBase = 0x10000000;
  static constexpr uint64_t kEntryResult = 0x1234;

  uint16_t Machine = IMAGE_FILE_MACHINE_X64;
  uint16_t Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  uint16_t Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  uint32_t SectionAlignment = 0x1000;
  uint32_t SizeOfImage = 0x4000;
  uint32_t EntryRva = 0x1000;
  uint32_t ImportRva = 0, ImportSize = 0;
  // Relocation block: page and the one DIR64 entry (type 10, offset 0).
  uint32_t RelocPage = 0x2000;
  uint16_t RelocEntry = EFI_IMAGE_REL_BASED_DIR64 << 12;
  // Offsets into RelocPage of further 64-bit words the loader relocates.
  std::vector<uint16_t> MoreRelocations;
  uint32_t DataVirtualSize = 0x10;
  uint32_t DataRva = 0x2000;
  uint32_t DataCharacteristics = EFI_IMAGE_SCN_CNT_INITIALIZED_DATA | EFI_IMAGE_SCN_MEM_READ | EFI_IMAGE_SCN_MEM_WRITE;
  uint32_t TextCharacteristics = EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE | EFI_IMAGE_SCN_MEM_READ;
  // At RVA 0x1000 (entered with the image handle in RCX and the system table
  // in RDX) and DataRva, at most 0x200 bytes each.
  std::vector<uint8_t> Code, Data;

  std::vector<uint8_t> Build() const {
    // File layout: headers in the first 0x200 bytes, then .text, .data and
    // .reloc at 0x200, 0x400 and 0x600, each 0x200 bytes in the file.
    std::vector<uint8_t> I(0x800, 0);
    auto Put = [&](uint32_t At, const auto &V) { std::memcpy(&I[At], &V, sizeof V); };

    EFI_IMAGE_DOS_HEADER Dos = {};
    Dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
    Dos.e_lfanew = kPeOffset;
    Put(0, Dos);

    EFI_IMAGE_NT_HEADERS64 Nt = {};
    Nt.Signature = EFI_IMAGE_NT_SIGNATURE;
    Nt.FileHeader.Machine = Machine;
    Nt.FileHeader.NumberOfSections = 3;
    Nt.FileHeader.SizeOfOptionalHeader = sizeof(EFI_IMAGE_OPTIONAL_HEADER64);
    Nt.FileHeader.Characteristics =
        EFI_IMAGE_FILE_DLL | EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE | EFI_IMAGE_FILE_EXECUTABLE_IMAGE;
    EFI_IMAGE_OPTIONAL_HEADER64 &O = Nt.OptionalHeader;
    O.Magic = Magic;
    O.SizeOfCode = 0x200;
    O.SizeOfInitializedData = 0x400;
    O.AddressOfEntryPoint = EntryRva;
    O.BaseOfCode = 0x1000;
    O.ImageBase = kImageBase;
    O.SectionAlignment = SectionAlignment;
    O.FileAlignment = 0x200;
    O.SizeOfImage = SizeOfImage;
    O.SizeOfHeaders = 0x200;
    O.Subsystem = Subsystem;
    O.NumberOfRvaAndSizes = EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES;
    O.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_IMPORT] = {ImportRva, ImportSize};
    // The block: its header, the entries, padded to 4 bytes with a no-op entry.
    const uint32_t RelocSize = static_cast<uint32_t>(8 + 2 * (1 + MoreRelocations.size()) + 3) & ~3u;
    O.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0x3000, RelocSize};
    Put(kPeOffset, Nt);

    auto SectionHeader = [&](int Index, const char *Name, uint32_t VirtualSize, uint32_t Rva, uint32_t RawSize,
                             uint32_t RawOffset, uint32_t Characteristics) {
      EFI_IMAGE_SECTION_HEADER H = {};
      std::memcpy(H.Name, Name, std::strlen(Name));
      H.Misc.VirtualSize = VirtualSize;
      H.VirtualAddress = Rva;
      H.SizeOfRawData = RawSize;
      H.PointerToRawData = RawOffset;
      H.Characteristics = Characteristics;
      Put(kSectionTable + sizeof H * Index, H);
    };
    const uint32_t TextSize = Code.size() > 0x20 ? static_cast<uint32_t>(Code.size()) : 0x20;
    SectionHeader(0, ".text", TextSize, 0x1000, 0x200, 0x200, TextCharacteristics);
    SectionHeader(1, ".data", DataVirtualSize, DataRva, 0x200, 0x400, DataCharacteristics);
    SectionHeader(2, ".reloc", RelocSize, 0x3000, 0x200, 0x600,
                  EFI_IMAGE_SCN_MEM_DISCARDABLE | EFI_IMAGE_SCN_MEM_READ | EFI_IMAGE_SCN_CNT_INITIALIZED_DATA);

    // mov rax, [rip + (DataRva - 0x1007)]; mov rax, [rax]; ret
    const uint8_t Load[] = {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0x48, 0x8B, 0x00, 0xC3};
    std::memcpy(&I[0x200], Load, sizeof Load);
    Put(0x203, static_cast<uint32_t>(DataRva - 0x1007));
    Put(0x400, static_cast<uint64_t>(kImageBase + DataRva + 8));
    Put(0x408, kEntryResult);
    if (!Code.empty()) std::memcpy(&I[0x200], Code.data(), Code.size() < 0x200 ? Code.size() : 0x200);
    if (!Data.empty()) std::memcpy(&I[0x400], Data.data(), Data.size() < 0x200 ? Data.size() : 0x200);
    Put(0x600, EFI_IMAGE_BASE_RELOCATION{RelocPage, RelocSize});
    Put(0x608, RelocEntry);
    for (size_t E = 0; E < MoreRelocations.size(); ++E)
      Put(static_cast<uint32_t>(0x60A + 2 * E), static_cast<uint16_t>(EFI_IMAGE_REL_BASED_DIR64 << 12 | MoreRelocations[E]));
    return I;
  }
};

}  // namespace orv::test

#endif
