#include "Host/PeLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Host/ByteText.h"

namespace orv::host {
namespace {

constexpr uint32_t kScnCode = 0x00000020;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnWrite = 0x80000000;
constexpr uint32_t kMaxImageSize = 64u << 20;
constexpr uint16_t kRelAbsolute = 0;
constexpr uint16_t kRelDir64 = 10;

template <typename T>
T Read(const std::vector<uint8_t> &F, size_t At) {
  return ReadField<T>(F.data() + At);
}

bool PowerOfTwo(uint32_t V) { return V && !(V & (V - 1)); }

}  // namespace

bool PeSection::Code() const { return Characteristics & (kScnCode | kScnExecute); }
bool PeSection::Writable() const { return Characteristics & kScnWrite; }

bool InspectPeImage(const std::vector<uint8_t> &F, PeImageInfo &Info, std::string &Error) {
  auto Fail = [&](const std::string &What) {
    Error = What;
    return false;
  };
  if (F.size() < 0x40 || F[0] != 'M' || F[1] != 'Z') return Fail("not a PE image (no MZ header)");
  uint32_t Pe = Read<uint32_t>(F, 0x3C);
  if (Pe > F.size() || F.size() - Pe < 24) return Fail("PE header offset " + Hex(Pe) + " lies outside the file");
  if (Read<uint32_t>(F, Pe) != 0x00004550) return Fail("not a PE image (no PE signature)");
  uint16_t Machine = Read<uint16_t>(F, Pe + 4);
  if (Machine != 0x8664) return Fail("machine " + Hex(Machine) + " is not x64 (0x8664)");
  uint16_t SectionCount = Read<uint16_t>(F, Pe + 6);
  if (Read<uint16_t>(F, Pe + 22) & 0x0001) return Fail("relocations stripped: the image cannot be moved");
  uint16_t OptionalSize = Read<uint16_t>(F, Pe + 20);
  size_t O = Pe + 24;
  if (OptionalSize < 2 || F.size() - O < OptionalSize) return Fail("optional header truncated");
  uint16_t Magic = Read<uint16_t>(F, O);
  if (Magic != 0x20B) return Fail("optional-header magic " + Hex(Magic) + " is not PE32+ (0x20b)");
  if (OptionalSize < 112) return Fail("optional header truncated");
  uint16_t Subsystem = Read<uint16_t>(F, O + 68);
  if (Subsystem != 11) return Fail("subsystem " + std::to_string(Subsystem) + " is not 11 (EFI boot-service driver)");
  Info.EntryRva = Read<uint32_t>(F, O + 16);
  Info.PreferredBase = Read<uint64_t>(F, O + 24);
  Info.SectionAlignment = Read<uint32_t>(F, O + 32);
  uint32_t FileAlignment = Read<uint32_t>(F, O + 36);
  Info.SizeOfImage = Read<uint32_t>(F, O + 56);
  Info.SizeOfHeaders = Read<uint32_t>(F, O + 60);
  uint32_t DirCount = Read<uint32_t>(F, O + 108);
  if (!PowerOfTwo(Info.SectionAlignment) || !PowerOfTwo(FileAlignment))
    return Fail("section or file alignment is not a power of two");
  if (Info.SizeOfImage == 0 || Info.SizeOfImage > kMaxImageSize)
    return Fail("image size " + Hex(Info.SizeOfImage) + " is out of range");
  if (Info.SizeOfHeaders > Info.SizeOfImage || Info.SizeOfHeaders > F.size())
    return Fail("header size " + Hex(Info.SizeOfHeaders) + " lies outside the image or the file");
  if (DirCount > (OptionalSize - 112u) / 8u) return Fail("data directories overrun the optional header");
  auto Directory = [&](uint32_t Index, uint32_t &Rva, uint32_t &Size) {
    Rva = Size = 0;
    if (Index < DirCount) {
      Rva = Read<uint32_t>(F, O + 112 + 8 * Index);
      Size = Read<uint32_t>(F, O + 112 + 8 * Index + 4);
    }
  };
  uint32_t Rva, Size;
  Directory(1, Rva, Size);
  if (Rva || Size) return Fail("image has imports (import directory at RVA " + Hex(Rva) + "); a driver links none");
  Directory(13, Rva, Size);
  if (Rva || Size) return Fail("image has delay-load imports (directory at RVA " + Hex(Rva) + ")");
  Directory(5, Info.RelocRva, Info.RelocSize);

  size_t Table = O + OptionalSize;
  if (SectionCount == 0) return Fail("image has no sections");
  if (Table > F.size() || (F.size() - Table) / 40 < SectionCount) return Fail("section table truncated");
  for (uint16_t I = 0; I < SectionCount; ++I) {
    size_t At = Table + 40u * I;
    PeSection S;
    char Name[9] = {};
    std::memcpy(Name, &F[At], 8);
    S.Name = Name;
    S.VirtualSize = Read<uint32_t>(F, At + 8);
    S.Rva = Read<uint32_t>(F, At + 12);
    S.RawSize = Read<uint32_t>(F, At + 16);
    S.RawOffset = Read<uint32_t>(F, At + 20);
    S.Characteristics = Read<uint32_t>(F, At + 36);
    if (S.VirtualSize == 0) S.VirtualSize = S.RawSize;
    std::string Which = "section " + S.Name + " ";
    if (static_cast<uint64_t>(S.Rva) + S.VirtualSize > Info.SizeOfImage || S.Rva < Info.SizeOfHeaders)
      return Fail(Which + "at RVA " + Hex(S.Rva) + " size " + Hex(S.VirtualSize) + " lies outside the image (" +
                  Hex(Info.SizeOfHeaders) + " to " + Hex(Info.SizeOfImage) + ")");
    if (S.RawSize && static_cast<uint64_t>(S.RawOffset) + S.RawSize > F.size())
      return Fail(Which + "file data at " + Hex(S.RawOffset) + " size " + Hex(S.RawSize) + " lies outside the file");
    if ((S.Characteristics & kScnWrite) && (S.Characteristics & (kScnExecute | kScnCode)))
      return Fail(Which + "is both writable and executable");
    for (const PeSection &Prior : Info.Sections)
      if (S.Rva < Prior.Rva + Prior.VirtualSize && Prior.Rva < S.Rva + S.VirtualSize)
        return Fail(Which + "overlaps section " + Prior.Name);
    Info.Sections.push_back(S);
  }
  bool EntryInCode = false;
  for (const PeSection &S : Info.Sections)
    EntryInCode |= S.Code() && Info.EntryRva >= S.Rva && Info.EntryRva < S.Rva + S.VirtualSize;
  if (!EntryInCode) return Fail("entry point " + Hex(Info.EntryRva) + " is not inside a code section");

  // Relocations: blocks of (page, size) followed by 16-bit entries.
  if (Info.RelocSize) {
    if (static_cast<uint64_t>(Info.RelocRva) + Info.RelocSize > Info.SizeOfImage)
      return Fail("relocation directory at RVA " + Hex(Info.RelocRva) + " lies outside the image");
  }
  return true;
}

LoadedImage::~LoadedImage() {
  if (Base_) munmap(Base_, Mapped_);
}

EFI_IMAGE_ENTRY_POINT LoadedImage::Entry() const {
  return reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Base_ + Info_.EntryRva);
}

bool LoadedImage::Contains(const void *P, size_t Size) const {
  uintptr_t A = reinterpret_cast<uintptr_t>(P), B = reinterpret_cast<uintptr_t>(Base_);
  return A >= B && A - B <= Size_ && Size <= Size_ - (A - B);
}

std::unique_ptr<LoadedImage> LoadedImage::Load(const std::vector<uint8_t> &File, std::string &Error) {
  std::unique_ptr<LoadedImage> Image(new LoadedImage);
  PeImageInfo &Info = Image->Info_;
  if (!InspectPeImage(File, Info, Error)) return nullptr;

  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  Image->Size_ = Info.SizeOfImage;
  Image->Mapped_ = (Info.SizeOfImage + Page - 1) / Page * Page;
  void *Map = mmap(nullptr, Image->Mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Map == MAP_FAILED) {
    Error = "cannot map " + Hex(Image->Mapped_) + " bytes for the image";
    return nullptr;
  }
  uint8_t *Base = Image->Base_ = static_cast<uint8_t *>(Map);
  std::memcpy(Base, File.data(), Info.SizeOfHeaders);
  for (const PeSection &S : Info.Sections)
    std::memcpy(Base + S.Rva, File.data() + S.RawOffset, S.RawSize < S.VirtualSize ? S.RawSize : S.VirtualSize);

  // Base relocations, each one checked before it is applied.
  const uint64_t Delta = reinterpret_cast<uint64_t>(Base) - Info.PreferredBase;
  for (uint32_t At = Info.RelocRva, End = Info.RelocRva + Info.RelocSize; At < End;) {
    if (End - At < 8) {
      Error = "relocation block at RVA " + Hex(At) + " truncated";
      return nullptr;
    }
    uint32_t PageRva, BlockSize;
    std::memcpy(&PageRva, Base + At, 4);
    std::memcpy(&BlockSize, Base + At + 4, 4);
    if (BlockSize < 8 || BlockSize % 2 || BlockSize > End - At) {
      Error = "relocation block at RVA " + Hex(At) + " has size " + Hex(BlockSize);
      return nullptr;
    }
    for (uint32_t E = At + 8; E < At + BlockSize; E += 2) {
      uint16_t Entry;
      std::memcpy(&Entry, Base + E, 2);
      uint16_t Type = Entry >> 12;
      uint64_t Target = static_cast<uint64_t>(PageRva) + (Entry & 0xFFF);
      if (Type == kRelAbsolute) continue;
      if (Type != kRelDir64) {
        Error = "relocation of type " + std::to_string(Type) + " at RVA " + Hex(Target) +
                " is not supported (x64 images use type 10)";
        return nullptr;
      }
      if (Target + 8 > Info.SizeOfImage) {
        Error = "relocation at RVA " + Hex(Target) + " lies outside the image";
        return nullptr;
      }
      uint64_t Value;
      std::memcpy(&Value, Base + Target, 8);
      Value += Delta;
      std::memcpy(Base + Target, &Value, 8);
    }
    At += BlockSize;
  }

  // Protection as protecting firmware gives it: each section its own, from
  // its characteristics (code read+execute, writable data read+write, the
  // headers, read-only data and relocations read-only), so with sections on
  // pages of their own no page is writable and executable. The host protects
  // whole pages: when sections are aligned below the page size, code and
  // writable data can share a page, which must then be read+write+execute
  // for the image to run at all (firmware leaves such an image unprotected
  // altogether). Note() says so once, naming those pages.
  std::string SharedPages;
  size_t SharedCount = 0;
  for (size_t P = 0; P < Image->Mapped_; P += Page) {
    bool Code = false, Write = false;
    std::string Names;
    if (P < Info.SizeOfHeaders) Names = "headers";
    for (const PeSection &S : Info.Sections) {
      size_t Begin = S.Rva, End = static_cast<size_t>(S.Rva) + S.VirtualSize;
      if (End <= P || Begin >= P + Page) continue;
      Code |= S.Code();
      Write |= S.Writable();
      Names += (Names.empty() ? "" : ", ") + S.Name;
    }
    int Prot = PROT_READ | (Code ? PROT_EXEC : 0) | (Write ? PROT_WRITE : 0);
    if (mprotect(Base + P, Page, Prot) != 0) {
      Error = "cannot protect image page " + Hex(P);
      return nullptr;
    }
    const char *Mode = Code && Write ? "read+write+execute" : Code ? "read+execute" : Write ? "read+write" : "read";
    Image->Summary_.push_back("page " + Hex(P) + ": " + Mode + " (" + (Names.empty() ? "no section" : Names) + ")");
    if (Code && Write) {
      SharedPages += (SharedCount++ ? ", " : "") + Hex(P);
      Image->WritableCodePage_ = true;
    }
  }
  // Firmware protects an image only when its section alignment is a whole
  // number of pages; below that, or with sections off their alignment, say
  // so once, and what the host had to do.
  bool Packed = Info.SectionAlignment < Page;
  if (Packed || SharedCount) {
    Image->Note_ = (Packed ? "section alignment " + Hex(Info.SectionAlignment) + " is below the page size " + Hex(Page)
                           : std::string("sections are not on page boundaries")) +
                   ", so firmware leaves this image unprotected; ";
    Image->Note_ += SharedCount ? "code and writable data share " + std::to_string(SharedCount) + " page(s) (" +
                                      SharedPages + "), mapped read+write+execute so the image runs"
                                : std::string("here no page holds both code and writable data");
  }
  return Image;
}

}  // namespace orv::host
