/*
 * Turns a PE32+ boot-service driver file into an image in memory that can be executed.
 * InspectPeImage judges the file's bytes alone and records the layout; Load then runs Map,
 * Relocate and Protect in that order over the same LoadedImage. The later steps lean on the bounds
 * checked at inspection and do not repeat them. Memory is either mapped here and released by the
 * destructor, or supplied by the caller and left in place.
 */
#include "Host/PeLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Base/ByteText.h"
#include "IndustryStandard/PeImage.h"
#include "Host/PeHeaders.h"

namespace orv::host {

using base::Result;
using base::Err;
using base::Success;
using base::ReadField;
using base::Hex;
namespace {

// 64 MiB, 0x4000000 bytes. Besides limiting the mapping, it keeps the 32-bit sums of checked
// section bounds from wrapping.
constexpr uint32_t kMaxImageSize = 64u << 20;

// Clearing the lowest set bit leaves zero only for a power of two: 0x1000 & 0xFFF is 0, but 0x1800
// & 0x17FF is 0x1000. Zero itself is refused.
bool PowerOfTwo(uint32_t V) { return V && !(V & (V - 1)); }

}  // namespace

// Either flag is enough, so a section marked only as containing code is also mapped executable.
bool PeSection::Code() const { return Characteristics & (EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE); }
bool PeSection::Writable() const { return Characteristics & EFI_IMAGE_SCN_MEM_WRITE; }

Result<PeImageInfo> InspectPeImage(const std::vector<uint8_t> &F) {
  Result<PeHeaders> Read = ReadPeHeaders(F.data(), F.size());
  if (!Read) return Read.AsFailure();
  const PeHeaders &H = *Read;
  if (H.File.Machine != IMAGE_FILE_MACHINE_X64)
    return Err("machine " + Hex(H.File.Machine) + " is not x64 (0x8664)");
  // Load puts the image wherever mmap or the caller decides, not at its preferred base, so it
  // needs its relocations.
  if (H.File.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED)
    return Err("relocations stripped: the image cannot be moved");
  const EFI_IMAGE_OPTIONAL_HEADER64 &Optional = H.Optional;
  if (Optional.Subsystem != EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER)
    return Err("subsystem " + std::to_string(Optional.Subsystem) + " is not 11 (EFI boot-service driver)");
  PeImageInfo Info;
  Info.EntryRva = Optional.AddressOfEntryPoint;
  Info.PreferredBase = Optional.ImageBase;
  Info.SectionAlignment = Optional.SectionAlignment;
  Info.SizeOfImage = Optional.SizeOfImage;
  Info.SizeOfHeaders = Optional.SizeOfHeaders;
  if (!PowerOfTwo(Info.SectionAlignment))
    return Err("section alignment " + Hex(Info.SectionAlignment) + " is not a power of two");
  if (!PowerOfTwo(Optional.FileAlignment))
    return Err("file alignment " + Hex(Optional.FileAlignment) + " is not a power of two");
  if (Info.SizeOfImage == 0 || Info.SizeOfImage > kMaxImageSize)
    return Err("image size " + Hex(Info.SizeOfImage) + " is out of range");
  // Map copies this many bytes from the file to the start of the image, so both must be at least
  // that long.
  if (Info.SizeOfHeaders > Info.SizeOfImage || Info.SizeOfHeaders > F.size())
    return Err("header size " + Hex(Info.SizeOfHeaders) + " lies outside the image or the file");
  // Nothing here resolves imports, so a directory with either field set is refused rather than
  // leaving unbound calls.
  const EFI_IMAGE_DATA_DIRECTORY Imports = H.Directory(EFI_IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (Imports.VirtualAddress || Imports.Size)
    return Err("image has imports (import directory at RVA " + Hex(Imports.VirtualAddress) + "); a driver links none");
  const EFI_IMAGE_DATA_DIRECTORY DelayImports = H.Directory(EFI_IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
  if (DelayImports.VirtualAddress || DelayImports.Size)
    return Err("image has delay-load imports (directory at RVA " + Hex(DelayImports.VirtualAddress) + ")");
  // An absent directory gives zero for both fields, and Relocate then has no blocks to walk.
  const EFI_IMAGE_DATA_DIRECTORY Relocations = H.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  Info.RelocRva = Relocations.VirtualAddress;
  Info.RelocSize = Relocations.Size;

  if (H.Sections.empty()) return Err("image has no sections");
  for (const EFI_IMAGE_SECTION_HEADER &Header : H.Sections) {
    PeSection S;
    S.Name = PeSectionName(Header);
    S.VirtualSize = Header.Misc.VirtualSize;
    S.Rva = Header.VirtualAddress;
    S.RawSize = Header.SizeOfRawData;
    S.RawOffset = Header.PointerToRawData;
    S.Characteristics = Header.Characteristics;
    // A zero virtual size falls back to the raw size; otherwise the section would cover no bytes
    // in the checks below or in Protect.
    if (S.VirtualSize == 0) S.VirtualSize = S.RawSize;
    std::string Which = "section " + S.Name + " ";
    // The sum is taken in 64 bits: RVA 0xFFFFF000 plus 0x2000 would wrap to 0x1000 in 32 and pass.
    // Sections must also start past the headers, which Map copies first.
    if (static_cast<uint64_t>(S.Rva) + S.VirtualSize > Info.SizeOfImage || S.Rva < Info.SizeOfHeaders)
      return Err(Which + "at RVA " + Hex(S.Rva) + " size " + Hex(S.VirtualSize) + " lies outside the image (" +
                  Hex(Info.SizeOfHeaders) + " to " + Hex(Info.SizeOfImage) + ")");
    if (S.RawSize && static_cast<uint64_t>(S.RawOffset) + S.RawSize > F.size())
      return Err(Which + "file data at " + Hex(S.RawOffset) + " size " + Hex(S.RawSize) + " lies outside the file");
    // With this refused per section, a page needing both rights can come only from sections
    // sharing it, the case Protect reports.
    if (S.Writable() && S.Code()) return Err(Which + "is both writable and executable");
    // Ranges are half-open, so a section ending at 0x2000 may be followed by one starting there.
    for (const PeSection &Prior : Info.Sections)
      if (S.Rva < Prior.Rva + Prior.VirtualSize && Prior.Rva < S.Rva + S.VirtualSize)
        return Err(Which + "overlaps section " + Prior.Name);
    Info.Sections.push_back(S);
  }
  bool EntryInCode = false;
  for (const PeSection &S : Info.Sections)
    EntryInCode |= S.Code() && Info.EntryRva >= S.Rva && Info.EntryRva < S.Rva + S.VirtualSize;
  if (!EntryInCode) return Err("entry point " + Hex(Info.EntryRva) + " is not inside a code section");

  // The blocks themselves are checked as they are applied.
  if (Info.RelocSize) {
    if (static_cast<uint64_t>(Info.RelocRva) + Info.RelocSize > Info.SizeOfImage)
      return Err("relocation directory at RVA " + Hex(Info.RelocRva) + " lies outside the image");
  }
  return Info;
}

// Memory given to Load belongs to the caller and is not unmapped. Base_ is tested because a failed
// Map can leave the object without memory.
LoadedImage::~LoadedImage() {
  if (Base_ && !Placed_) munmap(Base_, Mapped_);
}

EFI_IMAGE_ENTRY_POINT LoadedImage::Entry() const {
  return reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Base_ + Info_.EntryRva);
}

bool LoadedImage::Contains(const void *P, size_t Size) const {
  // Comparing by subtraction avoids an end address that could wrap. With Size_ 0x3000, 8 bytes at
  // offset 0x2FF8 fit and 9 do not. The limit is the image size, not the page-rounded mapping.
  uintptr_t A = reinterpret_cast<uintptr_t>(P), B = reinterpret_cast<uintptr_t>(Base_);
  return A >= B && A - B <= Size_ && Size <= Size_ - (A - B);
}

Result<std::unique_ptr<LoadedImage>> LoadedImage::Load(const std::vector<uint8_t> &File) {
  return Load(File, nullptr, 0);
}

Result<std::unique_ptr<LoadedImage>> LoadedImage::Load(const std::vector<uint8_t> &File, uint8_t *At, size_t Room) {
  Result<PeImageInfo> Info = InspectPeImage(File);
  if (!Info) return Info.AsFailure();
  std::unique_ptr<LoadedImage> Image(new LoadedImage);
  Image->Info_ = std::move(*Info);
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The order matters: Map leaves the pages writable, Relocate patches them, and only then does
  // Protect take write access away from code and read-only data. After a failure the remaining
  // steps are skipped and the unique_ptr destroys the partial image.
  Result<void> Loaded = Image->Map(File, Page, At, Room);
  if (Loaded) Loaded = Image->Relocate();
  if (Loaded) Loaded = Image->Protect(Page);
  if (!Loaded) return Loaded.AsFailure();
  return Image;
}

Result<void> LoadedImage::Map(const std::vector<uint8_t> &File, size_t Page, uint8_t *At, size_t Room) {
  Size_ = Info_.SizeOfImage;
  // Rounded up to whole pages: 0x2345 bytes with 0x1000-byte pages map 0x3000.
  Mapped_ = (Info_.SizeOfImage + Page - 1) / Page * Page;
  if (At != nullptr) {
    // The rounded size is what must fit, since mprotect changes whole pages. At itself has to be
    // page-aligned for that call.
    if (Mapped_ > Room)
      return Err("image size " + Hex(Info_.SizeOfImage) + " exceeds the " + Hex(Room) + " bytes the emulation gives an image");
    if (mprotect(At, Mapped_, PROT_READ | PROT_WRITE) != 0) return Err("cannot map " + Hex(Mapped_) + " bytes for the image");
    Base_ = At;
    Placed_ = true;
  } else {
    // Anonymous memory starts zeroed, which gives section bytes without file data their zeros.
    void *Map = mmap(nullptr, Mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Map == MAP_FAILED) return Err("cannot map " + Hex(Mapped_) + " bytes for the image");
    Base_ = static_cast<uint8_t *>(Map);
  }
  std::memcpy(Base_, File.data(), Info_.SizeOfHeaders);
  // The smaller size is copied because raw data may be padded for file alignment: a virtual size
  // of 0x123 with 0x200 raw bytes copies 0x123 and cannot run into the next section.
  for (const PeSection &S : Info_.Sections)
    std::memcpy(Base_ + S.Rva, File.data() + S.RawOffset, S.RawSize < S.VirtualSize ? S.RawSize : S.VirtualSize);
  return Success();
}

// Base relocations, each one checked before it is applied.
Result<void> LoadedImage::Relocate() {
  uint8_t *Base = Base_;
  // Unsigned wraparound handles a move downwards. With preferred base 0x20000 and load address
  // 0x10000, adding Delta turns a stored 0x21000 into 0x11000.
  const uint64_t Delta = reinterpret_cast<uint64_t>(Base) - Info_.PreferredBase;
  for (uint32_t At = Info_.RelocRva, End = Info_.RelocRva + Info_.RelocSize; At < End;) {
    if (End - At < sizeof(EFI_IMAGE_BASE_RELOCATION)) return Err("relocation block at RVA " + Hex(At) + " truncated");
    const auto Block = ReadField<EFI_IMAGE_BASE_RELOCATION>(Base + At);
    const uint32_t BlockSize = Block.SizeOfBlock;
    // A block must at least hold its own header, or At might never advance; an even size keeps the
    // last 16-bit entry whole.
    if (BlockSize < sizeof Block || BlockSize % 2 || BlockSize > End - At)
      return Err("relocation block at RVA " + Hex(At) + " has size " + Hex(BlockSize));
    for (uint32_t E = At + sizeof Block; E < At + BlockSize; E += sizeof(uint16_t)) {
      // The top 4 bits are the type and the low 12 an offset from the block's address: entry
      // 0xA010 in a block for 0x3000 is type 10 at RVA 0x3010.
      const uint16_t Entry = ReadField<uint16_t>(Base + E);
      uint16_t Type = Entry >> 12;
      uint64_t Target = static_cast<uint64_t>(Block.VirtualAddress) + (Entry & 0xFFF);
      // Absolute entries are padding that brings a block to its alignment and patch nothing.
      if (Type == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;
      if (Type != EFI_IMAGE_REL_BASED_DIR64)
        return Err("relocation of type " + std::to_string(Type) + " at RVA " + Hex(Target) +
                    " is not supported (x64 images use type 10)");
      if (Target + sizeof(uint64_t) > Info_.SizeOfImage)
        return Err("relocation at RVA " + Hex(Target) + " lies outside the image");
      // The target need not be 8-byte aligned, so the value is read and written back as bytes.
      uint64_t Value = ReadField<uint64_t>(Base + Target) + Delta;
      std::memcpy(Base + Target, &Value, sizeof Value);
    }
    At += BlockSize;
  }
  return Success();
}

// Protection as protecting firmware gives it: each section its own, from
// its characteristics (code read+execute, writable data read+write, the
// headers, read-only data and relocations read-only), so with sections on
// pages of their own no page is writable and executable. The host protects
// whole pages: when sections are aligned below the page size, code and
// writable data can share a page, which must then be read+write+execute
// for the image to run at all (firmware leaves such an image unprotected
// altogether). Note() says so once, naming those pages.
Result<void> LoadedImage::Protect(size_t Page) {
  std::string SharedPages;
  size_t SharedCount = 0;
  for (size_t P = 0; P < Mapped_; P += Page) {
    bool Code = false, Write = false;
    std::string Names;
    if (P < Info_.SizeOfHeaders) Names = "headers";
    for (const PeSection &S : Info_.Sections) {
      size_t Begin = S.Rva, End = static_cast<size_t>(S.Rva) + S.VirtualSize;
      // A section counts when any byte of it falls in the page: 0x1800 to 0x2100 touches the page
      // at 0x2000, while one ending at 0x2000 does not.
      if (End <= P || Begin >= P + Page) continue;
      Code |= S.Code();
      Write |= S.Writable();
      Names += (Names.empty() ? "" : ", ") + S.Name;
    }
    // The page gets the union of its sections' rights. Headers add none, and a page with no
    // section stays read-only.
    int Prot = PROT_READ | (Code ? PROT_EXEC : 0) | (Write ? PROT_WRITE : 0);
    if (mprotect(Base_ + P, Page, Prot) != 0) return Err("cannot protect image page " + Hex(P));
    // One entry is added for each page in ascending order, so the entry for offset P is at index P
    // / Page, matching its line in Summary_.
    PageProtections_.push_back(Prot);
    const char *Mode = Code && Write ? "read+write+execute" : Code ? "read+execute" : Write ? "read+write" : "read";
    Summary_.push_back("page " + Hex(P) + ": " + Mode + " (" + (Names.empty() ? "no section" : Names) + ")");
    if (Code && Write) {
      SharedPages += (SharedCount++ ? ", " : "") + Hex(P);
      WritableCodePage_ = true;
    }
  }
  // Firmware protects an image only when its section alignment is a whole
  // number of pages; below that, or with sections off their alignment, say
  // so once, and what the host had to do.
  bool Packed = Info_.SectionAlignment < Page;
  // When the alignment is at least a page, only a shared page brings control here, which is why
  // the other wording speaks of section boundaries.
  if (Packed || SharedCount) {
    Note_ = (Packed ? "section alignment " + Hex(Info_.SectionAlignment) + " is below the page size " + Hex(Page)
                    : std::string("sections are not on page boundaries")) +
            ", so firmware leaves this image unprotected; ";
    // A packed image need not have a shared page: small alignment with code and writable data on
    // different pages takes the second wording.
    Note_ += SharedCount ? "code and writable data share " + std::to_string(SharedCount) + " page(s) (" +
                               SharedPages + "), mapped read+write+execute so the image runs"
                         : std::string("here no page holds both code and writable data");
  }
  return Success();
}

}  // namespace orv::host
