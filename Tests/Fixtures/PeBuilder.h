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

namespace orv::test {

struct PeBuilder {
  static constexpr uint32_t kPeOffset = 0x40;
  static constexpr uint32_t kOptionalOffset = kPeOffset + 24;
  static constexpr uint32_t kSectionTable = kOptionalOffset + 240;
  static constexpr uint64_t kImageBase = 0x10000000;
  static constexpr uint64_t kEntryResult = 0x1234;

  uint16_t Machine = 0x8664;
  uint16_t Magic = 0x20B;
  uint16_t Subsystem = 11;
  uint32_t SectionAlignment = 0x1000;
  uint32_t SizeOfImage = 0x4000;
  uint32_t EntryRva = 0x1000;
  uint32_t ImportRva = 0, ImportSize = 0;
  // Relocation block: page and the one DIR64 entry (type 10, offset 0).
  uint32_t RelocPage = 0x2000;
  uint16_t RelocEntry = 0xA000;
  uint32_t DataVirtualSize = 0x10;
  uint32_t DataRva = 0x2000;
  uint32_t DataCharacteristics = 0xC0000040;  // initialised data, read, write
  uint32_t TextCharacteristics = 0x60000020;  // code, execute, read
  // At RVA 0x1000 (entered with the image handle in RCX and the system table
  // in RDX) and DataRva, at most 0x200 bytes each.
  std::vector<uint8_t> Code, Data;

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> I(0x800, 0);
    auto U16 = [&](uint32_t At, uint16_t V) { std::memcpy(&I[At], &V, 2); };
    auto U32 = [&](uint32_t At, uint32_t V) { std::memcpy(&I[At], &V, 4); };
    auto U64 = [&](uint32_t At, uint64_t V) { std::memcpy(&I[At], &V, 8); };
    I[0] = 'M';
    I[1] = 'Z';
    U32(0x3C, kPeOffset);
    U32(kPeOffset, 0x00004550);
    U16(kPeOffset + 4, Machine);
    U16(kPeOffset + 6, 3);
    U16(kPeOffset + 20, 240);
    U16(kPeOffset + 22, 0x2022);
    const uint32_t O = kOptionalOffset;
    U16(O, Magic);
    U32(O + 4, 0x200);        // SizeOfCode
    U32(O + 8, 0x400);        // SizeOfInitializedData
    U32(O + 16, EntryRva);    // AddressOfEntryPoint
    U32(O + 20, 0x1000);      // BaseOfCode
    U64(O + 24, kImageBase);
    U32(O + 32, SectionAlignment);
    U32(O + 36, 0x200);       // FileAlignment
    U32(O + 56, SizeOfImage);
    U32(O + 60, 0x200);       // SizeOfHeaders
    U16(O + 68, Subsystem);
    U32(O + 108, 16);         // NumberOfRvaAndSizes
    U32(O + 112 + 8 * 1, ImportRva);
    U32(O + 112 + 8 * 1 + 4, ImportSize);
    U32(O + 112 + 8 * 5, 0x3000);  // base relocation directory
    U32(O + 112 + 8 * 5 + 4, 12);

    auto SectionHeader = [&](int Index, const char *Name, uint32_t VirtualSize, uint32_t Rva, uint32_t RawSize,
                             uint32_t RawOffset, uint32_t Characteristics) {
      uint32_t At = kSectionTable + 40 * Index;
      std::memcpy(&I[At], Name, std::strlen(Name));
      U32(At + 8, VirtualSize);
      U32(At + 12, Rva);
      U32(At + 16, RawSize);
      U32(At + 20, RawOffset);
      U32(At + 36, Characteristics);
    };
    const uint32_t TextSize = Code.size() > 0x20 ? static_cast<uint32_t>(Code.size()) : 0x20;
    SectionHeader(0, ".text", TextSize, 0x1000, 0x200, 0x200, TextCharacteristics);
    SectionHeader(1, ".data", DataVirtualSize, DataRva, 0x200, 0x400, DataCharacteristics);
    SectionHeader(2, ".reloc", 12, 0x3000, 0x200, 0x600, 0x42000040);  // discardable, read

    // mov rax, [rip + (DataRva - 0x1007)]; mov rax, [rax]; ret
    const uint8_t Load[] = {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0x48, 0x8B, 0x00, 0xC3};
    std::memcpy(&I[0x200], Load, sizeof Load);
    U32(0x203, DataRva - 0x1007);
    U64(0x400, kImageBase + DataRva + 8);
    U64(0x408, kEntryResult);
    if (!Code.empty()) std::memcpy(&I[0x200], Code.data(), Code.size() < 0x200 ? Code.size() : 0x200);
    if (!Data.empty()) std::memcpy(&I[0x400], Data.data(), Data.size() < 0x200 ? Data.size() : 0x200);
    U32(0x600, RelocPage);
    U32(0x604, 12);
    U16(0x608, RelocEntry);
    return I;
  }
};

}  // namespace orv::test

#endif
