// FFS file and section layouts of UEFI PI (volume 3).
#ifndef ORV_PI_FIRMWARE_FILE_H_
#define ORV_PI_FIRMWARE_FILE_H_

#include "Uefi/UefiBaseType.h"

#pragma pack(push, 1)

// Describes how files and the sections inside them are stored in a firmware volume. A reader takes
// a file header, learns from its attributes and size where the contents end, then steps through
// sections, each with a size and a type of its own. Compression and GUID-defined sections wrap
// further sections, so the same walk repeats on their unpacked contents. Files and sections both
// have a small and a large form, and the right structure must be chosen before the fields after
// the size are read. Packing to one byte makes the structures match the stored bytes.
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8 EFI_FFS_FILE_STATE;
typedef UINT8 EFI_SECTION_TYPE;

// A wildcard for searches, not a type that a stored file carries.
#define EFI_FV_FILETYPE_ALL                   0x00
#define EFI_FV_FILETYPE_RAW                   0x01
#define EFI_FV_FILETYPE_FREEFORM              0x02
#define EFI_FV_FILETYPE_SECURITY_CORE         0x03
#define EFI_FV_FILETYPE_PEI_CORE              0x04
#define EFI_FV_FILETYPE_DXE_CORE              0x05
#define EFI_FV_FILETYPE_PEIM                  0x06
#define EFI_FV_FILETYPE_DRIVER                0x07
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER  0x08
#define EFI_FV_FILETYPE_APPLICATION           0x09
#define EFI_FV_FILETYPE_MM                    0x0A
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE 0x0B
#define EFI_FV_FILETYPE_COMBINED_MM_DXE       0x0C
#define EFI_FV_FILETYPE_MM_CORE               0x0D
#define EFI_FV_FILETYPE_MM_STANDALONE         0x0E
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE    0x0F
// Filler that occupies space between files, for instance to align the next one; a walk skips it by
// its size.
#define EFI_FV_FILETYPE_FFS_PAD               0xF0

// Selects the header form: when set, the file starts with EFI_FFS_FILE_HEADER2 and its length is
// in ExtendedSize.
#define FFS_ATTRIB_LARGE_FILE      0x01
#define FFS_ATTRIB_DATA_ALIGNMENT2 0x02
#define FFS_ATTRIB_FIXED           0x04
// A three-bit code in bits 3 to 5, taken as (Attributes & 0x38) >> 3. It indexes a table of
// alignments and is not an exponent; FFS_ATTRIB_DATA_ALIGNMENT2 switches to a table of larger
// ones.
#define FFS_ATTRIB_DATA_ALIGNMENT  0x38
#define FFS_ATTRIB_CHECKSUM        0x40

// State bits are added as a file is written, updated and deleted, and the highest one set gives
// its state. Where the volume erases to ones they are stored inverted: a State byte of 0xF8
// becomes 0x07, whose highest bit is EFI_FILE_DATA_VALID.
#define EFI_FILE_HEADER_CONSTRUCTION 0x01
#define EFI_FILE_HEADER_VALID        0x02
#define EFI_FILE_DATA_VALID          0x04
#define EFI_FILE_MARKED_FOR_UPDATE   0x08
#define EFI_FILE_DELETED             0x10
#define EFI_FILE_HEADER_INVALID      0x20

// File checksum value used when FFS_ATTRIB_CHECKSUM is clear.
#define FFS_FIXED_CHECKSUM 0xAA

// Header makes the header's bytes sum to zero, counting File and State as zero, because those
// change separately. File covers the contents after the header, or holds the fixed value when
// checksums are off.
typedef union {
  struct {
    UINT8 Header;
    UINT8 File;
  } Checksum;
  UINT16 Checksum16;
} EFI_FFS_INTEGRITY_CHECK;

typedef struct {
  EFI_GUID                Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE         Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  // A 24-bit length, low byte first, that includes the header: bytes 34 12 00 give 0x1234, which
  // leaves 0x121C bytes of contents after the 24-byte header.
  UINT8                   Size[3];
  EFI_FFS_FILE_STATE      State;
} EFI_FFS_FILE_HEADER;

// The first 24 bytes match EFI_FFS_FILE_HEADER, so a reader can take the small header, test
// FFS_ATTRIB_LARGE_FILE and only then read the remaining 8 bytes.
typedef struct {
  EFI_GUID                Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE         Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8                   Size[3];  // 0 for a large file
  EFI_FFS_FILE_STATE      State;
  // The length of the whole file, including this 32-byte header.
  UINT64                  ExtendedSize;
} EFI_FFS_FILE_HEADER2;

static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "FFS file header");
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32, "FFS large-file header");

#define EFI_SECTION_ALL                   0x00
// Types 0x01 to 0x03 enclose other sections; those from 0x10 on are leaves that hold the data
// itself.
#define EFI_SECTION_COMPRESSION           0x01
#define EFI_SECTION_GUID_DEFINED          0x02
#define EFI_SECTION_DISPOSABLE            0x03
#define EFI_SECTION_PE32                  0x10
#define EFI_SECTION_PIC                   0x11
#define EFI_SECTION_TE                    0x12
#define EFI_SECTION_DXE_DEPEX             0x13
#define EFI_SECTION_VERSION               0x14
#define EFI_SECTION_USER_INTERFACE        0x15
#define EFI_SECTION_COMPATIBILITY16       0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE 0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID 0x18
#define EFI_SECTION_RAW                   0x19
#define EFI_SECTION_PEI_DEPEX             0x1B
#define EFI_SECTION_MM_DEPEX              0x1C

// Size counts this header but not the padding after the section. The next section starts at the
// following 4-byte boundary, counted from the start of the section stream: one of 29 bytes at
// offset 0 is followed by one at 32.
typedef struct {
  UINT8            Size[3];
  EFI_SECTION_TYPE Type;
} EFI_COMMON_SECTION_HEADER;

// Used when Size is 0xFFFFFF.
typedef struct {
  UINT8            Size[3];
  EFI_SECTION_TYPE Type;
  UINT32           ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;

#define EFI_NOT_COMPRESSED       0x00
#define EFI_STANDARD_COMPRESSION 0x01

// The payload starts at byte 9, right after CompressionType, so it is not aligned.
// UncompressedLength gives the size of the output buffer.
typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT32                    UncompressedLength;
  UINT8                     CompressionType;
} EFI_COMPRESSION_SECTION;

// When set, the contents make sense only after a handler for the section's GUID has processed
// them; when clear, they can be read directly from DataOffset.
#define EFI_GUIDED_SECTION_PROCESSING_REQUIRED 0x01
#define EFI_GUIDED_SECTION_AUTH_STATUS_VALID   0x02

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID                  SectionDefinitionGuid;
  // Counted from the start of the section, not from the end of this structure, since data specific
  // to the GUID may lie between. With a DataOffset of 28, 4 such bytes follow the 24-byte header.
  UINT16                    DataOffset;
  UINT16                    Attributes;
} EFI_GUID_DEFINED_SECTION;

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID                  SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION;

// The large forms: the common header's Size is 0xFFFFFF and ExtendedSize
// holds the length.
typedef struct {
  // Eight bytes instead of four, so the fields below sit 4 bytes later than in the small form.
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT32                     UncompressedLength;
  UINT8                      CompressionType;
} EFI_COMPRESSION_SECTION2;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  EFI_GUID                   SectionDefinitionGuid;
  UINT16                     DataOffset;
  UINT16                     Attributes;
} EFI_GUID_DEFINED_SECTION2;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  EFI_GUID                   SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION2;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  // The first character of a null-terminated string that runs on past the structure; its extent
  // comes from the section's size, not from sizeof.
  CHAR16                     FileNameString[1];
} EFI_USER_INTERFACE_SECTION2;

typedef struct {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT16                     BuildNumber;
  CHAR16                     VersionString[1];
} EFI_VERSION_SECTION2;

// The section size field's value that says "see ExtendedSize".
#define EFI_SECTION_SIZE_EXTENDED 0xFFFFFF

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  CHAR16                    FileNameString[1];
} EFI_USER_INTERFACE_SECTION;

typedef struct {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT16                    BuildNumber;
  // Starts at offset 6, after the 4-byte header and the build number, and runs to its terminator.
  CHAR16                    VersionString[1];
} EFI_VERSION_SECTION;

static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "section header");
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8, "large section header");
// Holds because of the packing; with natural alignment the structure would grow to 12 bytes and
// the payload would be looked for in the wrong place.
static_assert(sizeof(EFI_COMPRESSION_SECTION) == 9, "compression section header");
static_assert(sizeof(EFI_GUID_DEFINED_SECTION) == 24, "GUID-defined section header");
static_assert(sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION) == 20, "freeform-subtype section header");
static_assert(sizeof(EFI_COMPRESSION_SECTION2) == 13, "large compression section header");
static_assert(sizeof(EFI_GUID_DEFINED_SECTION2) == 28, "large GUID-defined section header");
static_assert(sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION2) == 24, "large freeform-subtype section header");

// Dependency-expression opcodes (DXE).
#define EFI_DEP_BEFORE 0x00
#define EFI_DEP_AFTER  0x01
// Followed by a 16-byte protocol GUID, as are BEFORE and AFTER with a file name; the other opcodes
// are a single byte. PUSH a, PUSH b, AND, END therefore takes 17 + 17 + 1 + 1 = 36 bytes.
#define EFI_DEP_PUSH   0x02
#define EFI_DEP_AND    0x03
#define EFI_DEP_OR     0x04
#define EFI_DEP_NOT    0x05
#define EFI_DEP_TRUE   0x06
#define EFI_DEP_FALSE  0x07
#define EFI_DEP_END    0x08
// Valid just as the first opcode; it holds the driver back until it is requested through the DXE
// Schedule service.
#define EFI_DEP_SOR    0x09

// The GUID-defined section definition that names LZMA-compressed contents,
// as produced by the usual firmware build tools.
#define LZMA_CUSTOM_DECOMPRESS_GUID \
  {0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}}

#pragma pack(pop)

#endif
