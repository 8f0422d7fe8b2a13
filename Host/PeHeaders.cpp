/*
 * Parses PE headers out of a byte buffer, checking each bound before the read that needs it.
 * ReadPeHeaders builds on ReadPeFileHeader, then takes the optional header and the section
 * headers, each located from the one before. Results are copies, so they do not depend on the
 * buffer afterwards.
 */
#include "Host/PeHeaders.h"

#include <cstring>

#include "Base/ByteText.h"

namespace orv::host {

using base::Err;
using base::Hex;
using base::ReadField;
using base::Result;

Result<PeFileHeader> ReadPeFileHeader(const uint8_t *P, size_t Size) {
  if (Size < sizeof(EFI_IMAGE_DOS_HEADER)) return Err("not a PE image (no MZ header)");
  const auto Dos = ReadField<EFI_IMAGE_DOS_HEADER>(P);
  if (Dos.e_magic != EFI_IMAGE_DOS_SIGNATURE) return Err("not a PE image (no MZ header)");
  PeFileHeader H;
  H.NtOffset = Dos.e_lfanew;
  // The signature and the file header; the optional header is read on its own.
  constexpr size_t kFixedHeaders = OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader);
  // The offset is compared first so that the subtraction cannot wrap: e_lfanew 0x200 in a file of
  // 0x100 bytes stops at the first test.
  if (H.NtOffset > Size || Size - H.NtOffset < kFixedHeaders)
    return Err("PE header offset " + Hex(H.NtOffset) + " lies outside the file");
  if (ReadField<uint32_t>(P + H.NtOffset) != EFI_IMAGE_NT_SIGNATURE) return Err("not a PE image (no PE signature)");
  H.File = ReadField<EFI_IMAGE_FILE_HEADER>(P + H.NtOffset + OFFSET_OF(EFI_IMAGE_NT_HEADERS64, FileHeader));
  return H;
}

Result<PeHeaders> ReadPeHeaders(const uint8_t *P, size_t Size) {
  Result<PeFileHeader> Fixed = ReadPeFileHeader(P, Size);
  if (!Fixed) return Fixed.AsFailure();
  PeHeaders H;
  H.NtOffset = Fixed->NtOffset;
  H.File = Fixed->File;
  const uint16_t OptionalSize = H.File.SizeOfOptionalHeader;
  const size_t O = H.NtOffset + OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader);
  // ReadPeFileHeader has shown that O lies within Size, so Size - O cannot wrap. Two bytes are the
  // least that holds Magic.
  if (OptionalSize < sizeof(UINT16) || Size - O < OptionalSize) return Err("optional header truncated");
  std::memcpy(&H.Optional, P + O, OptionalSize < sizeof H.Optional ? OptionalSize : sizeof H.Optional);
  if (H.Optional.Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return Err("optional-header magic " + Hex(H.Optional.Magic) + " is not PE32+ (0x20b)");
  constexpr uint32_t kFixedOptional = OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
  if (OptionalSize < kFixedOptional) return Err("optional header truncated");
  // Dividing the space avoids a product that could overflow: 240 bytes less the fixed 112 leave
  // room for 16 directories of 8 bytes each, doubled by no padding.
  if (H.Optional.NumberOfRvaAndSizes > (OptionalSize - kFixedOptional) / sizeof(EFI_IMAGE_DATA_DIRECTORY))
    return Err("data directories overrun the optional header");
  // Sections follow the declared optional header length, which may differ from the struct's size.
  H.SectionTable = O + OptionalSize;
  const uint16_t Count = H.File.NumberOfSections;
  if (H.SectionTable > Size || (Size - H.SectionTable) / sizeof(EFI_IMAGE_SECTION_HEADER) < Count)
    return Err("section table truncated");
  H.Sections.reserve(Count);
  for (uint16_t I = 0; I < Count; ++I)
    H.Sections.push_back(
        ReadField<EFI_IMAGE_SECTION_HEADER>(P + H.SectionTable + sizeof(EFI_IMAGE_SECTION_HEADER) * I));
  return H;
}

std::string PeSectionName(const EFI_IMAGE_SECTION_HEADER &Section) {
  const char *Name = reinterpret_cast<const char *>(Section.Name);
  // A name that fills all 8 bytes has no NUL, hence the bounded length.
  return std::string(Name, strnlen(Name, EFI_IMAGE_SIZEOF_SHORT_NAME));
}

}  // namespace orv::host
