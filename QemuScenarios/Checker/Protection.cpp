/*
 * Finds out which pages of a loaded image can be written or executed, and judges that against what
 * the caller expects. ReadHeaders splits the image into its headers and sections, Inspect visits
 * each page of a part and asks both the firmware's memory-space descriptors and, through
 * Translate, the live page tables, and ReportImageProtection folds the answers into totals. It
 * reads control registers and a model-specific register, so it has to run at the processor's most
 * privileged level. It changes neither the image nor the tables.
 */
#include "QemuScenarios/Checker/Protection.h"

#include "QemuScenarios/Checker/CheckNames.h"
#include "QemuScenarios/Checker/Report.h"
#include "IndustryStandard/PeImage.h"

namespace orv::check {
namespace {

constexpr UINT64 kPage = 0x1000;
// Bits 12 to 51 of CR3 or of a table entry hold the physical address of the next table. The mask
// drops the flags below them and the no-execute bit 63.
constexpr UINT64 kTableAddress = 0x000FFFFFFFFFF000ULL;
constexpr UINT64 kCr0WriteProtect = 1ULL << 16;
constexpr UINT64 kCr4FiveLevels = 1ULL << 12;
constexpr UINT32 kEferMsr = 0xC0000080;
constexpr UINT64 kEferNoExecute = 1ULL << 11;

UINT64 ReadCr0() {
  UINT64 V;
  __asm__ volatile("mov %%cr0, %0" : "=r"(V));
  return V;
}
UINT64 ReadCr3() {
  UINT64 V;
  __asm__ volatile("mov %%cr3, %0" : "=r"(V));
  return V;
}
UINT64 ReadCr4() {
  UINT64 V;
  __asm__ volatile("mov %%cr4, %0" : "=r"(V));
  return V;
}
// RDMSR returns the value in two halves, the high one in EDX and the low one in EAX.
UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low, High;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return static_cast<UINT64>(High) << 32 | Low;
}

struct PageState {
  bool Present, Writable, Executable;
};

// The translation of one address as the processor walks it (DXE runs on
// identity-mapped tables): writable only if every level allows writes,
// executable only if no level forbids execution.
PageState Translate(UINT64 Address) {
  UINT64 Table = ReadCr3() & kTableAddress;
  bool Writable = true, Executable = true;
  for (UINTN Level = (ReadCr4() & kCr4FiveLevels) ? 5 : 4; Level > 0; --Level) {
    // Each level uses nine address bits, from bit 39 at level 4 down to bit 12 at level 1. Address
    // 0x201000 gives index 1 at level 2 (shift 21) and index 1 at level 1 (0x201 masked to nine
    // bits).
    UINT64 Entry = reinterpret_cast<const volatile UINT64 *>(Table)[(Address >> (3 + 9 * Level)) & 0x1FF];
    // The other bits of an entry that is not present mean nothing, so the walk stops here and
    // reports no access at all.
    if ((Entry & 1) == 0) return {false, false, false};
    Writable = Writable && (Entry & 2) != 0;
    Executable = Executable && (Entry >> 63) == 0;
    // At levels 3 and 2, bit 7 marks a large page of 1 GiB or 2 MiB, which ends the walk early. At
    // level 1 the same bit has another meaning, so that level ends the walk without looking at it.
    if (Level == 1 || (Level <= 3 && (Entry & 0x80) != 0)) return {true, Writable, Executable};
    Table = Entry & kTableAddress;
  }
  return {false, false, false};
}

// A stretch of the image with one intended protection: the headers, or one
// section.
struct Part {
  // Eight characters from the section header and a terminator, since a full-length name has none
  // of its own.
  CHAR8 Name[9];
  UINT64 Rva, Size;
  bool Code, Writable;
};
// One place goes to the headers, which leaves room for 15 sections.
constexpr UINTN kMaxParts = 16;

struct Image {
  UINT32 SectionAlignment = 0;
  UINT16 DllCharacteristics = 0;
  UINTN PartCount = 0;
  Part Parts[kMaxParts];
};

// The headers as the firmware loaded them; false if they do not describe an
// image within ImageSize.
bool ReadHeaders(const UINT8 *Base, UINT64 Size, Image *Out) {
  EFI_IMAGE_DOS_HEADER Dos;
  if (Size < sizeof Dos) return false;
  __builtin_memcpy(&Dos, Base, sizeof Dos);
  if (Dos.e_magic != EFI_IMAGE_DOS_SIGNATURE) return false;
  const UINT64 Pe = Dos.e_lfanew;
  const UINT64 Optional = Pe + OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader);
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER File;
  // The signature and the file header both end at or before Optional, so this one test covers the
  // two copies below. The sums are 64-bit, so a large e_lfanew can't wrap around.
  if (Optional > Size) return false;
  __builtin_memcpy(&Signature, Base + Pe, sizeof Signature);
  __builtin_memcpy(&File, Base + Pe + OFFSET_OF(EFI_IMAGE_NT_HEADERS64, FileHeader), sizeof File);
  if (Signature != EFI_IMAGE_NT_SIGNATURE) return false;
  const UINT16 Count = File.NumberOfSections, OptionalSize = File.SizeOfOptionalHeader;
  const UINT64 Table = Optional + OptionalSize;
  // Up to the DLL characteristics, the last field read here.
  constexpr UINT16 kNeeded = OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DllCharacteristics) + sizeof(UINT16);
  // The whole section table must lie inside the image before the loop below copies from it.
  if (OptionalSize < kNeeded || Table + sizeof(EFI_IMAGE_SECTION_HEADER) * Count > Size || Count + 1 > kMaxParts)
    return false;
  EFI_IMAGE_OPTIONAL_HEADER64 Header = {};
  // The optional header may be shorter or longer than the structure. Fields it doesn't reach stay
  // zero, and excess bytes are not copied.
  __builtin_memcpy(&Header, Base + Optional, OptionalSize < sizeof Header ? OptionalSize : sizeof Header);
  Out->SectionAlignment = Header.SectionAlignment;
  Out->DllCharacteristics = Header.DllCharacteristics;
  Part &Headers = Out->Parts[Out->PartCount++];
  Headers = {"headers", 0, Header.SizeOfHeaders, false, false};
  for (UINT16 I = 0; I < Count; ++I) {
    EFI_IMAGE_SECTION_HEADER Section;
    __builtin_memcpy(&Section, Base + Table + sizeof Section * I, sizeof Section);
    Part &S = Out->Parts[Out->PartCount++];
    for (UINTN C = 0; C < EFI_IMAGE_SIZEOF_SHORT_NAME; ++C) S.Name[C] = static_cast<CHAR8>(Section.Name[C]);
    S.Name[EFI_IMAGE_SIZEOF_SHORT_NAME] = '\0';
    S.Size = Section.Misc.VirtualSize;
    S.Rva = Section.VirtualAddress;
    S.Code = (Section.Characteristics & (EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE)) != 0;
    S.Writable = (Section.Characteristics & EFI_IMAGE_SCN_MEM_WRITE) != 0;
    // Both values come from 32-bit fields, so the 64-bit sum can't overflow. A false return may
    // leave some parts filled in, and the caller then uses none of them.
    if (S.Rva + S.Size > Size) return false;
  }
  return true;
}

VOID PutAttributes(UINT64 Attributes) {
  PutHex(Attributes);
  const struct {
    UINT64 Bit;
    const CHAR8 *Name;
  } kNames[] = {{EFI_MEMORY_RO, " RO"}, {EFI_MEMORY_XP, " XP"}, {EFI_MEMORY_WP, " WP"}, {EFI_MEMORY_RP, " RP"}};
  for (const auto &N : kNames)
    if (Attributes & N.Bit) PutText(N.Name);
}

// What one part's pages got, gathered page by page.
struct PartResult {
  // The "All" flags start true and one page clears them, while the "Any" flags start false and one
  // page sets them.
  UINTN Pages = 0;
  // From the memory-space descriptors:
  bool AllReadOnly = true, AllNoExecute = true, AnyProtection = false;
  // From the page tables:
  bool AllMapped = true, AnyWritable = false, AllWritable = true, AnyExecutable = false, AllExecutable = true;
  UINT64 FirstAttributes = 0;
  bool SameAttributes = true;
};

PartResult Inspect(EFI_DXE_SERVICES *Dxe, UINT64 Base, const Part &P) {
  PartResult R;
  // Starts at the page that holds the first byte and visits each page the part touches. RVA 0x1240
  // with size 0x1000 ends at 0x2240, so pages 0x1000 and 0x2000 are inspected. Where sections are
  // packed, one page can be counted for two parts.
  for (UINT64 Page = P.Rva & ~(kPage - 1); Page < P.Rva + P.Size; Page += kPage, ++R.Pages) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR D;
    // An address without a readable descriptor counts as having no attributes, hence as
    // unprotected.
    UINT64 Attributes = EFI_ERROR(Dxe->GetMemorySpaceDescriptor(Base + Page, &D)) ? 0 : D.Attributes;
    if (R.Pages == 0) R.FirstAttributes = Attributes;
    R.SameAttributes = R.SameAttributes && Attributes == R.FirstAttributes;
    R.AllReadOnly = R.AllReadOnly && (Attributes & (EFI_MEMORY_RO | EFI_MEMORY_WP)) != 0;
    R.AllNoExecute = R.AllNoExecute && (Attributes & EFI_MEMORY_XP) != 0;
    R.AnyProtection = R.AnyProtection || (Attributes & (EFI_MEMORY_RO | EFI_MEMORY_WP | EFI_MEMORY_XP)) != 0;
    PageState S = Translate(Base + Page);
    R.AllMapped = R.AllMapped && S.Present;
    R.AnyWritable = R.AnyWritable || S.Writable;
    R.AllWritable = R.AllWritable && S.Writable;
    R.AnyExecutable = R.AnyExecutable || S.Executable;
    R.AllExecutable = R.AllExecutable && S.Executable;
  }
  return R;
}

}  // namespace

// Returns the address of the first code part, or 0 if the headers can't be read or no part is
// code. CheckerMain takes 0 to mean there is nothing to write to. With Expect::Nothing the
// findings are logged but no check is recorded.
UINT64 ReportImageProtection(EFI_DXE_SERVICES *Dxe, const EFI_LOADED_IMAGE_PROTOCOL *Loaded, const CHAR8 *Who,
                             Expect Judge) {
  const UINT64 Base = reinterpret_cast<UINT64>(Loaded->ImageBase);
  Image I;
  bool Read = ReadHeaders(static_cast<const UINT8 *>(Loaded->ImageBase), Loaded->ImageSize, &I);
  // Page-table bits alone don't settle the matter: with CR0.WP clear, privileged code can write to
  // read-only pages, and with EFER.NXE clear, the no-execute bit is not in force.
  const bool WriteProtect = (ReadCr0() & kCr0WriteProtect) != 0;
  const bool NoExecute = (ReadMsr(kEferMsr) & kEferNoExecute) != 0;
  BeginInfo();
  PutText(Who);
  PutText(" image at ");
  PutHex(Base);
  if (!Read) {
    PutText(": headers do not describe an image");
    EndLine();
    if (Judge != Expect::Nothing)
      Result(false, kCheckImageSectionAlignment, "the loaded image's headers cannot be read");
    return 0;
  }
  PutText(", section alignment ");
  PutHex(I.SectionAlignment);
  PutText(I.DllCharacteristics & EFI_IMAGE_DLLCHARACTERISTICS_NX_COMPAT ? ", NX_COMPAT" : ", no NX_COMPAT");
  PutText("; processor: CR0.WP ");
  PutDecimal(WriteProtect);
  PutText(", EFER.NXE ");
  PutDecimal(NoExecute);
  EndLine();

  bool GcdCodeRo = true, GcdDataXp = true, GcdAny = false, PagesCodeRo = true, PagesDataNx = true, Protected = false;
  bool AllOpen = true;  // every page writable and executable
  UINT64 Code = 0;
  for (UINTN Index = 0; Index < I.PartCount; ++Index) {
    const Part &P = I.Parts[Index];
    PartResult R = Inspect(Dxe, Base, P);
    GcdAny = GcdAny || R.AnyProtection;
    if (P.Code && Code == 0) Code = Base + P.Rva;
    if (P.Code) {
      GcdCodeRo = GcdCodeRo && R.AllReadOnly;
      // Translate reports an unmapped page as not writable, so without AllMapped a missing code
      // page would pass as a read-only one.
      PagesCodeRo = PagesCodeRo && R.AllMapped && !R.AnyWritable;
    } else {
      GcdDataXp = GcdDataXp && R.AllNoExecute;
      // Writable data must have stayed writable as well, so blanket read-only protection would
      // fail here.
      PagesDataNx = PagesDataNx && R.AllMapped && !R.AnyExecutable && (!P.Writable || R.AllWritable);
    }
    // One part with its intended restriction is enough for this flag, which only feeds the log
    // line for an image that isn't judged.
    Protected = Protected || (P.Code ? !R.AnyWritable : !R.AnyExecutable);
    AllOpen = AllOpen && R.AllMapped && R.AllWritable && R.AllExecutable;
    BeginInfo();
    PutText(Who);
    PutText(" ");
    PutText(P.Name);
    PutText(" RVA ");
    PutHex(P.Rva);
    PutText(", ");
    PutDecimal(R.Pages);
    PutText(P.Code ? " page(s) of code" : P.Writable ? " page(s) of writable data" : " page(s) of read-only data");
    PutText(": memory space attributes ");
    PutAttributes(R.FirstAttributes);
    if (!R.SameAttributes) PutText(" (not on every page)");
    PutText("; page tables ");
    if (!R.AllMapped) PutText("not mapped, ");
    PutText(R.AnyWritable ? (R.AllWritable ? "writable" : "partly writable") : "read-only");
    PutText(R.AnyExecutable ? ", executable" : ", no-execute");
    EndLine();
  }
  // Debian's OVMF (EDK II 2022.11) sets image protection through the CPU
  // architectural protocol alone, so the descriptors are reported, and the
  // page tables, which the processor enforces, are judged.
  BeginInfo();
  PutText(Who);
  PutText(" memory-space descriptors: ");
  // Full protection is tested first. GcdAny then separates a partial record from none.
  PutText(GcdCodeRo && GcdDataXp ? "record protection (code RO or WP, the rest XP)"
          : GcdAny               ? "record protection only in part"
                                 : "record no protection (no RO, WP or XP on any page)");
  EndLine();
  if (Judge == Expect::Nothing) {
    BeginInfo();
    PutText(Who);
    PutText(Protected ? " image: the firmware protected some of its pages" : " image: left writable and executable");
    EndLine();
    return Code;
  }

  // Page tables set access per page, so sections can get different rights only if each starts on
  // its own page. 0x1000 and 0x2000 pass, 0x20 does not.
  const bool Aligned = I.SectionAlignment % kPage == 0;
  // Here the expectation is reversed: alignment below a page is a pass, and so is every page being
  // open.
  if (Judge == Expect::Unprotected) {
    Result(!Aligned, kCheckImageSectionAlignment,
           Aligned ? "sections page-aligned, but this image is to be packed: "
                   : "sections packed below the page size: ",
           HexNumber{I.SectionAlignment});
    Result(AllOpen, kCheckImageLeftUnprotected,
           AllOpen ? "every page of the image is writable and executable: the firmware did not protect it"
                   : "some page of the image is read-only or no-execute");
    return Code;
  }
  if (Aligned)
    Result(true, kCheckImageSectionAlignment, "sections page-aligned, as the firmware needs to protect them");
  else
    Result(false, kCheckImageSectionAlignment, "sections below page alignment: ", HexNumber{I.SectionAlignment});

  // The page tables are named first as the cause of a failure, and the register only if the tables
  // are as wanted.
  Result(PagesCodeRo && WriteProtect, kCheckImagePagesCodeRo,
         !PagesCodeRo    ? "a code page is writable in the page tables"
         : !WriteProtect ? "every code page is read-only in the page tables, but CR0.WP is clear, so writes pass"
                         : "every code page is read-only in the page tables, and CR0.WP enforces it");
  Result(PagesDataNx && NoExecute, kCheckImagePagesDataNx,
         !PagesDataNx ? "a page outside the code is executable in the page tables, or writable data is not writable"
         : !NoExecute ? "every page outside the code is no-execute in the page tables, but EFER.NXE is clear"
                      : "every page outside the code is no-execute in the page tables (writable data still writable), "
                        "and EFER.NXE enforces it");
  return Code;
}

}  // namespace orv::check
