// PE32+ image layouts as UEFI loaders read them: the MS-DOS stub header that
// points at the PE headers, the COFF file header, the 64-bit optional header
// with its data directories, the section table and the base-relocation
// blocks. Offsets are pinned below, so a reader can take a header by copying
// it out of the file and never needs a numeric offset of its own.
#ifndef ORV_INDUSTRY_STANDARD_PE_IMAGE_H_
#define ORV_INDUSTRY_STANDARD_PE_IMAGE_H_

#include "Uefi/UefiBaseType.h"

// Gives the headers a loader walks through to map a 64-bit image. The walk goes from the DOS
// header through e_lfanew to the PE signature, then the file header, the optional header and the
// section table behind it. Sections tell which file bytes go to which memory range, and the data
// directories point into the mapped image, for example at the relocation blocks. Fields named
// VirtualAddress are mostly offsets from the image's load address, while PointerTo fields are
// offsets in the file, so the two must not be mixed.
#define EFI_IMAGE_DOS_SIGNATURE 0x5A4D      // "MZ"
// Stored low byte first, so the file holds the bytes 50 45 00 00 at e_lfanew.
#define EFI_IMAGE_NT_SIGNATURE  0x00004550  // "PE\0\0"

#define IMAGE_FILE_MACHINE_I386 0x014C
#define IMAGE_FILE_MACHINE_X64  0x8664

// Check the magic before using EFI_IMAGE_OPTIONAL_HEADER64. A PE32 header has a 4-byte image base
// and 4-byte stack and heap sizes, so its directories begin at 96 instead of 112.
#define EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x010B
#define EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x020B

// File-header characteristics.
#define EFI_IMAGE_FILE_RELOCS_STRIPPED     0x0001
#define EFI_IMAGE_FILE_EXECUTABLE_IMAGE    0x0002
#define EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE 0x0020
#define EFI_IMAGE_FILE_DLL                 0x2000

// The subsystem decides how long the image's memory lives: an application is unloaded when it
// returns, a boot-service driver lasts until ExitBootServices, and a runtime driver stays mapped
// for the operating system.
#define EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION         10
#define EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11
#define EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER      12

#define EFI_IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE 0x0040
#define EFI_IMAGE_DLLCHARACTERISTICS_NX_COMPAT    0x0100

// Indexes of the optional header's data directories.
#define EFI_IMAGE_DIRECTORY_ENTRY_EXPORT       0
#define EFI_IMAGE_DIRECTORY_ENTRY_IMPORT       1
#define EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE     2
#define EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION    3
// The exception among the directories: its VirtualAddress is a file offset, because the
// certificates it points at are not mapped with the image.
#define EFI_IMAGE_DIRECTORY_ENTRY_SECURITY     4
#define EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC    5
#define EFI_IMAGE_DIRECTORY_ENTRY_DEBUG        6
// Indexes 7 to 11 have no name here, so the value jumps from 6 to 12; these numbers are positions
// in DataDirectory and cannot be renumbered.
#define EFI_IMAGE_DIRECTORY_ENTRY_IAT          12
#define EFI_IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT 13
#define EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES  16

// Section characteristics.
#define EFI_IMAGE_SCN_CNT_CODE               0x00000020
#define EFI_IMAGE_SCN_CNT_INITIALIZED_DATA   0x00000040
// Such a section takes memory but needs no bytes in the file; the loader supplies zeros.
#define EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA 0x00000080
#define EFI_IMAGE_SCN_MEM_DISCARDABLE        0x02000000
#define EFI_IMAGE_SCN_MEM_EXECUTE            0x20000000
#define EFI_IMAGE_SCN_MEM_READ               0x40000000
#define EFI_IMAGE_SCN_MEM_WRITE              0x80000000

#define EFI_IMAGE_SIZEOF_SHORT_NAME 8

// Base-relocation entries: type in the top four bits, page offset below.
#define EFI_IMAGE_REL_BASED_ABSOLUTE 0
// Adds the load delta to a 32-bit value. The type above it, 0, changes nothing and pads a block to
// a 4-byte boundary.
#define EFI_IMAGE_REL_BASED_HIGHLOW  3
// Adds the load delta to a 64-bit value. For example, the entry 0xA018 has type 0xA, that is 10,
// and page offset 0x018.
#define EFI_IMAGE_REL_BASED_DIR64    10

// Finding the PE headers takes just e_magic and e_lfanew. The fields between them keep the offset
// in place: 30 16-bit units before e_lfanew make 60 bytes, or 0x3C.
typedef struct {
  UINT16 e_magic;  // EFI_IMAGE_DOS_SIGNATURE
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;  // file offset of the PE signature
} EFI_IMAGE_DOS_HEADER;

typedef struct {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  // Locates the section table, which starts this many bytes after the start of the optional
  // header. Use it instead of sizeof, since a file with fewer directories has a shorter header.
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
} EFI_IMAGE_FILE_HEADER;

typedef struct {
  UINT32 VirtualAddress;
  UINT32 Size;
} EFI_IMAGE_DATA_DIRECTORY;

typedef struct {
  UINT16                   Magic;  // EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC
  UINT8                    MajorLinkerVersion;
  UINT8                    MinorLinkerVersion;
  UINT32                   SizeOfCode;
  UINT32                   SizeOfInitializedData;
  UINT32                   SizeOfUninitializedData;
  // Relative to the load address, not a file offset; zero means there is no entry point.
  UINT32                   AddressOfEntryPoint;
  UINT32                   BaseOfCode;
  // The preferred load address. The relocation delta is the actual address minus this one: an
  // image linked for 0x10000 and loaded at 0x50000 has 0x40000 added at each fixup.
  UINT64                   ImageBase;
  UINT32                   SectionAlignment;
  UINT32                   FileAlignment;
  UINT16                   MajorOperatingSystemVersion;
  UINT16                   MinorOperatingSystemVersion;
  UINT16                   MajorImageVersion;
  UINT16                   MinorImageVersion;
  UINT16                   MajorSubsystemVersion;
  UINT16                   MinorSubsystemVersion;
  UINT32                   Win32VersionValue;
  // Bytes to reserve in memory for headers and sections together, a multiple of SectionAlignment;
  // it can differ from the file's size.
  UINT32                   SizeOfImage;
  UINT32                   SizeOfHeaders;
  UINT32                   CheckSum;
  UINT16                   Subsystem;
  UINT16                   DllCharacteristics;
  UINT64                   SizeOfStackReserve;
  UINT64                   SizeOfStackCommit;
  UINT64                   SizeOfHeapReserve;
  UINT64                   SizeOfHeapCommit;
  UINT32                   LoaderFlags;
  UINT32                   NumberOfRvaAndSizes;  // directories actually present
  // The array has room for 16 entries, but a file may hold fewer, so compare an index with
  // NumberOfRvaAndSizes first. With 6 directories the header ends at 112 + 6 * 8 = 160, and
  // reading entry 6 would pick up bytes of the section table.
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
} EFI_IMAGE_OPTIONAL_HEADER64;

typedef struct {
  UINT32                      Signature;  // EFI_IMAGE_NT_SIGNATURE
  EFI_IMAGE_FILE_HEADER       FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
} EFI_IMAGE_NT_HEADERS64;

typedef struct {
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];  // not terminated when all 8 are used
  // One 4-byte slot with two names; in an image it is read as VirtualSize, the section's length in
  // memory.
  union {
    UINT32 PhysicalAddress;
    UINT32 VirtualSize;
  } Misc;
  UINT32 VirtualAddress;
  // Rounded up to FileAlignment, so it may exceed VirtualSize: 0x1234 bytes of content with 0x200
  // alignment take 0x1400 in the file. When it is smaller than VirtualSize, the rest of the
  // section is zero-filled.
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
} EFI_IMAGE_SECTION_HEADER;

// A block of fixups for one 4 KiB page; SizeOfBlock counts this header and
// the 16-bit entries after it.
typedef struct {
  UINT32 VirtualAddress;
  // Also the step to the next block. The entry count is (SizeOfBlock - 8) / 2, so a block of 12
  // bytes has 2 entries; a value below 8 would make the subtraction wrap, and 0 would keep a walk
  // from advancing.
  UINT32 SizeOfBlock;
} EFI_IMAGE_BASE_RELOCATION;

// No packing is requested for these structures: the fields fall on their natural alignment, and
// the checks stop the build if a compiler or an edit introduces a gap.
STATIC_ASSERT(sizeof(EFI_IMAGE_DOS_HEADER) == 64, "MS-DOS header");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew) == 0x3C, "PE header offset at 0x3C");
STATIC_ASSERT(sizeof(EFI_IMAGE_FILE_HEADER) == 20, "COFF file header");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_FILE_HEADER, NumberOfSections) == 2, "section count at 2");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16, "optional-header size at 16");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_FILE_HEADER, Characteristics) == 18, "file characteristics at 18");
STATIC_ASSERT(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8, "data directory");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint) == 16, "entry point at 16");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24, "image base at 24");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment) == 32, "section alignment at 32");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, FileAlignment) == 36, "file alignment at 36");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56, "image size at 56");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) == 60, "header size at 60");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68, "subsystem at 68");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DllCharacteristics) == 70, "DLL characteristics at 70");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108, "directory count at 108");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112, "data directories at 112");
// 112 bytes of fixed fields plus 16 directories of 8 bytes each.
STATIC_ASSERT(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240, "PE32+ optional header with 16 directories");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader) == 24, "optional header at 24");
// 4 bytes of signature, 20 of file header and 240 of optional header.
STATIC_ASSERT(sizeof(EFI_IMAGE_NT_HEADERS64) == 264, "PE32+ headers");
STATIC_ASSERT(sizeof(EFI_IMAGE_SECTION_HEADER) == 40, "section header");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_SECTION_HEADER, Misc) == 8, "virtual size at 8");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_SECTION_HEADER, VirtualAddress) == 12, "section RVA at 12");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_SECTION_HEADER, SizeOfRawData) == 16, "raw size at 16");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20, "raw offset at 20");
STATIC_ASSERT(OFFSET_OF(EFI_IMAGE_SECTION_HEADER, Characteristics) == 36, "section characteristics at 36");
STATIC_ASSERT(sizeof(EFI_IMAGE_BASE_RELOCATION) == 8, "relocation block header");

#endif
