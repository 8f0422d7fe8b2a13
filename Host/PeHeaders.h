// The headers of a PE file, read over IndustryStandard/PeImage.h: the one
// place that follows the DOS header's e_lfanew, honours the optional
// header's own length and finds the section table. It checks only what
// reading needs (each header inside the file, its signature, a PE32+
// optional header); what an image must be to be loaded is the loader's
// judgement (InspectPeImage, Host/PeLoader.h).
#ifndef ORV_HOST_PE_HEADERS_H_
#define ORV_HOST_PE_HEADERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Result.h"
#include "IndustryStandard/PeImage.h"

namespace orv::host {

// The DOS header's pointer and the COFF file header behind the signature:
// all a look at any PE file (PE32 or PE32+) needs, e.g. its machine.
struct PeFileHeader {
  uint32_t NtOffset = 0;  // e_lfanew: where "PE\0\0" lies
  EFI_IMAGE_FILE_HEADER File = {};
};
base::Result<PeFileHeader> ReadPeFileHeader(const uint8_t *P, size_t Size);

// A PE32+ file's headers. The optional header may be shorter than the struct
// (fewer directories): what it leaves out reads as zero, and Directory reads
// only the directories it holds.
struct PeHeaders {
  uint32_t NtOffset = 0;
  EFI_IMAGE_FILE_HEADER File = {};
  EFI_IMAGE_OPTIONAL_HEADER64 Optional = {};
  size_t SectionTable = 0;  // file offset of the first section header
  std::vector<EFI_IMAGE_SECTION_HEADER> Sections;

  // An absent directory reads as empty.
  EFI_IMAGE_DATA_DIRECTORY Directory(uint32_t Index) const {
    return Index < Optional.NumberOfRvaAndSizes ? Optional.DataDirectory[Index] : EFI_IMAGE_DATA_DIRECTORY{};
  }
};
// A refusal names what was wrong ("optional header truncated").
base::Result<PeHeaders> ReadPeHeaders(const uint8_t *P, size_t Size);

// A section header's name as text: up to its first NUL, at most 8 bytes.
std::string PeSectionName(const EFI_IMAGE_SECTION_HEADER &Section);

}  // namespace orv::host

#endif
