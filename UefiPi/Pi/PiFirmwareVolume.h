// Firmware volume header layout of UEFI PI (volume 3).
#ifndef ORV_PI_FIRMWARE_VOLUME_H_
#define ORV_PI_FIRMWARE_VOLUME_H_

#include "Uefi/UefiBaseType.h"

// Describes the start of a firmware volume: a fixed header, a block map that ends with a zero
// entry, and an optional extended header found through an offset. HeaderLength tells where the
// block map ends.
typedef UINT32 EFI_FVB_ATTRIBUTES_2;

#define EFI_FVH_SIGNATURE 0x4856465fu  // "_FVH"
#define EFI_FVH_REVISION  0x02

#define EFI_FVB2_READ_DISABLED_CAP  0x00000001u
#define EFI_FVB2_READ_ENABLED_CAP   0x00000002u
#define EFI_FVB2_READ_STATUS        0x00000004u
#define EFI_FVB2_WRITE_DISABLED_CAP 0x00000008u
#define EFI_FVB2_WRITE_ENABLED_CAP  0x00000010u
#define EFI_FVB2_WRITE_STATUS       0x00000020u
#define EFI_FVB2_LOCK_CAP           0x00000040u
#define EFI_FVB2_LOCK_STATUS        0x00000080u
#define EFI_FVB2_STICKY_WRITE       0x00000200u
#define EFI_FVB2_MEMORY_MAPPED      0x00000400u
// The value of an erased bit; it also decides whether file State bits are stored inverted.
#define EFI_FVB2_ERASE_POLARITY     0x00000800u
#define EFI_FVB2_READ_LOCK_CAP      0x00001000u
#define EFI_FVB2_READ_LOCK_STATUS   0x00002000u
#define EFI_FVB2_WRITE_LOCK_CAP     0x00004000u
#define EFI_FVB2_WRITE_LOCK_STATUS  0x00008000u
// An exponent in bits 16 to 20: 0x000C0000 gives 12, a 4096-byte alignment.
#define EFI_FVB2_ALIGNMENT          0x001F0000u
#define EFI_FVB2_WEAK_ALIGNMENT     0x80000000u

// A run of NumBlocks blocks of Length bytes each; the runs together cover FvLength.
typedef struct {
  UINT32 NumBlocks;
  UINT32 Length;
} EFI_FV_BLOCK_MAP_ENTRY;

typedef struct {
  UINT8                  ZeroVector[16];
  EFI_GUID               FileSystemGuid;
  UINT64                 FvLength;
  UINT32                 Signature;
  EFI_FVB_ATTRIBUTES_2   Attributes;
  // Includes the whole block map: 56 fixed bytes plus 8 per entry, so one run and the terminator
  // give 72.
  UINT16                 HeaderLength;
  // Chosen so that the header's 16-bit words sum to zero over HeaderLength bytes.
  UINT16                 Checksum;
  // Counted from the start of the volume; zero means there is no extended header.
  UINT16                 ExtHeaderOffset;
  UINT8                  Reserved[1];
  UINT8                  Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];  // ends with a {0, 0} entry
} EFI_FIRMWARE_VOLUME_HEADER;
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "volume header with one block-map entry");

typedef struct {
  EFI_GUID FvName;
  UINT32   ExtHeaderSize;
} EFI_FIRMWARE_VOLUME_EXT_HEADER;

static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "volume extended header");

typedef struct {
  UINT16 ExtEntrySize;
  UINT16 ExtEntryType;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY;

// File systems of the volume: FFS version 2 and version 3 (large files).
#define EFI_FIRMWARE_FILE_SYSTEM2_GUID \
  {0x8c8ce578, 0x8a3d, 0x4f1c, {0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3}}
#define EFI_FIRMWARE_FILE_SYSTEM3_GUID \
  {0x5473c07a, 0x3dcb, 0x4dca, {0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a}}

#endif
