// Loads a PE32+ boot-service driver into host memory as firmware would: the
// headers and every section at its virtual address, zero-filled tails, base
// relocations applied, each section given the protection it asks for.
#ifndef ORV_HOST_PE_LOADER_H_
#define ORV_HOST_PE_LOADER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/Result.h"
#include "Uefi.h"

namespace orv::host {

struct PeSection {
  std::string Name;
  uint32_t Rva = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawSize = 0;
  uint32_t RawOffset = 0;
  uint32_t Characteristics = 0;
  bool Code() const;
  bool Writable() const;
};

// What the headers say, checked: an x64 PE32+ image of subsystem 11 whose
// sections, entry point and relocations all lie inside it, and no imports.
struct PeImageInfo {
  uint64_t PreferredBase = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t SectionAlignment = 0;
  uint32_t EntryRva = 0;
  uint32_t RelocRva = 0, RelocSize = 0;
  std::vector<PeSection> Sections;
};

// A refusal names the fault, e.g. "subsystem 10 is not 11 (boot-service driver)".
base::Result<PeImageInfo> InspectPeImage(const std::vector<uint8_t> &File);

class LoadedImage {
 public:
  ~LoadedImage();
  LoadedImage(const LoadedImage &) = delete;
  LoadedImage &operator=(const LoadedImage &) = delete;

  uint8_t *Base() const { return Base_; }
  size_t Size() const { return Size_; }
  EFI_IMAGE_ENTRY_POINT Entry() const;
  const PeImageInfo &Info() const { return Info_; }
  // One line per page with its protection and the sections on it.
  const std::vector<std::string> &Summary() const { return Summary_; }
  // Only an image whose sections are aligned below the page size (or off
  // their alignment) can have a page both writable and executable. For such
  // an image the note says that firmware would not protect it and which
  // pages, if any, are writable and executable; it is empty otherwise.
  bool HasWritableCodePage() const { return WritableCodePage_; }
  const std::string &Note() const { return Note_; }
  bool Contains(const void *P, size_t Size) const;
  // Each page's protection (PROT_* bits), in order.
  const std::vector<int> &PageProtections() const { return PageProtections_; }

  // A refusal names the fault in the headers, the relocations or the mapping.
  static base::Result<std::unique_ptr<LoadedImage>> Load(const std::vector<uint8_t> &File);
  // The same, into Room bytes of page-aligned memory at At that the caller
  // owns (and keeps mapped while the image lives).
  static base::Result<std::unique_ptr<LoadedImage>> Load(const std::vector<uint8_t> &File, uint8_t *At, size_t Room);

 private:
  LoadedImage() = default;
  // The loading steps, in order: headers and sections into fresh pages; base
  // relocations for where they landed; each page's protection.
  base::Result<void> Map(const std::vector<uint8_t> &File, size_t Page, uint8_t *At, size_t Room);
  base::Result<void> Relocate();
  base::Result<void> Protect(size_t Page);

  uint8_t *Base_ = nullptr;
  size_t Size_ = 0;
  size_t Mapped_ = 0;
  PeImageInfo Info_;
  std::vector<std::string> Summary_;
  std::string Note_;
  bool WritableCodePage_ = false;
  bool Placed_ = false;  // in the caller's memory, not unmapped here
  std::vector<int> PageProtections_;
};

}  // namespace orv::host

#endif
