// The PCD database EDK II's build writes into a RAW section of PcdPeim's and
// PcdDxe's own files: a header, then the tables its offsets point at, all
// little-endian. The services number tokens PEI first, then DXE, from 1; a
// local token word says where a token's value lives and of which type it is.
#ifndef ORV_GUID_PCD_DATABASE_SIGNATURE_GUID_H_
#define ORV_GUID_PCD_DATABASE_SIGNATURE_GUID_H_

#include "Uefi.h"

#define PCD_DATA_BASE_SIGNATURE_GUID \
  {0x3c7d193c, 0x682c, 0x4c14, {0xa6, 0x8f, 0x55, 0x2d, 0xea, 0x4f, 0x43, 0x7e}}

// The layout version both services accept (their BuildVersion check).
#define PCD_DATABASE_BUILD_VERSION 7

typedef UINT64 SKU_ID;

// A local token word: storage type in bits 28-31, datum type in 24-27, the
// boolean mark in bit 20, the value's offset in the rest.
#define PCD_TYPE_SHIFT 28
#define PCD_TYPE_DATA (0x0U << PCD_TYPE_SHIFT)
#define PCD_TYPE_HII (0x8U << PCD_TYPE_SHIFT)
#define PCD_TYPE_VPD (0x4U << PCD_TYPE_SHIFT)
#define PCD_TYPE_STRING (0x1U << PCD_TYPE_SHIFT)
#define PCD_TYPE_ALL_SET (PCD_TYPE_DATA | PCD_TYPE_HII | PCD_TYPE_VPD | PCD_TYPE_STRING)

#define PCD_DATUM_TYPE_SHIFT 24
#define PCD_DATUM_TYPE_POINTER (0x0U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT8 (0x1U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT16 (0x2U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT32 (0x4U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_UINT64 (0x8U << PCD_DATUM_TYPE_SHIFT)
#define PCD_DATUM_TYPE_ALL_SET \
  (PCD_DATUM_TYPE_POINTER | PCD_DATUM_TYPE_UINT8 | PCD_DATUM_TYPE_UINT16 | PCD_DATUM_TYPE_UINT32 | PCD_DATUM_TYPE_UINT64)

#define PCD_DATUM_TYPE_SHIFT2 20
#define PCD_DATUM_TYPE_UINT8_BOOLEAN (0x1U << PCD_DATUM_TYPE_SHIFT2)

#define PCD_DATABASE_OFFSET_MASK (~(PCD_TYPE_ALL_SET | PCD_DATUM_TYPE_ALL_SET | PCD_DATUM_TYPE_UINT8_BOOLEAN))

// One DynamicEx token: (token-space GUID, its number) to the token number.
typedef struct {
  UINT32 ExTokenNumber;
  UINT16 TokenNumber;  // the services' number (PEI tokens counted first)
  UINT16 ExGuidIndex;  // into the GUID table
} DYNAMICEX_MAPPING;
static_assert(sizeof(DYNAMICEX_MAPPING) == 8, "Ex map entry");

// An HII token: the variable holding its value, and its default.
typedef struct {
  UINT32 StringIndex;         // the variable's UTF-16 name, in the string table
  UINT32 DefaultValueOffset;  // in the database (a STRING_HEAD there for a string token)
  UINT16 GuidTableIndex;      // the variable's GUID
  UINT16 Offset;              // of the value in the variable
  UINT32 Attributes;          // the variable's
  UINT16 Property;
  UINT16 Reserved;
} VARIABLE_HEAD;
static_assert(sizeof(VARIABLE_HEAD) == 20, "variable head");

// A VPD token: its value's offset in the platform's VPD region.
typedef struct {
  UINT32 Offset;
} VPD_HEAD;

// A string token: its value's offset in the string table.
typedef UINT32 STRING_HEAD;

// The size table: two entries (maximum, current) per pointer token, in
// local token order.
typedef UINT16 SIZE_INFO;

// The name table (when the build generates PCD information), one per local
// token: offsets of the token space's and the PCD's C names in the string
// table.
typedef struct {
  UINT32 TokenSpaceCNameIndex;
  UINT32 PcdCNameIndex;
} PCD_NAME_INDEX;

typedef UINT32 TABLE_OFFSET;

typedef struct {
  EFI_GUID Signature;  // PCD_DATA_BASE_SIGNATURE_GUID
  UINT32 BuildVersion;
  UINT32 Length;  // of the default SKU's database, from the header on
  SKU_ID SystemSkuId;
  UINT32 LengthForAllSkus;    // Length and the SKU deltas after it
  UINT32 UninitDataBaseSize;  // zeroed bytes after Length, for values built as 0
  TABLE_OFFSET LocalTokenNumberTableOffset;
  TABLE_OFFSET ExMapTableOffset;
  TABLE_OFFSET GuidTableOffset;
  TABLE_OFFSET StringTableOffset;
  TABLE_OFFSET SizeTableOffset;
  TABLE_OFFSET SkuIdTableOffset;
  TABLE_OFFSET PcdNameTableOffset;  // 0 when the database carries no names
  UINT16 LocalTokenCount;
  UINT16 ExTokenCount;
  UINT16 GuidTableCount;
  UINT8 Pad[6];
} PCD_DATABASE_INIT;
static_assert(sizeof(PCD_DATABASE_INIT) == 0x50, "database header");
static_assert(__builtin_offsetof(PCD_DATABASE_INIT, LocalTokenNumberTableOffset) == 0x28, "first table offset");
static_assert(__builtin_offsetof(PCD_DATABASE_INIT, LocalTokenCount) == 0x44, "token counts");

// After Length (rounded up to 8), one delta per SKU, each 8-byte aligned:
// this header, then PCD_DATA_DELTA words to its Length, each setting one
// byte of the database (Offset in bits 0-23, the byte in 24-31).
#pragma pack(push, 1)
typedef struct {
  SKU_ID SkuId;
  SKU_ID SkuIdCompared;  // 0 for a delta from the default SKU
  UINT32 Length;         // header included
} PCD_DATABASE_SKU_DELTA;
#pragma pack(pop)
static_assert(sizeof(PCD_DATABASE_SKU_DELTA) == 20, "SKU delta header");

typedef PCD_DATABASE_INIT PEI_PCD_DATABASE;
typedef PCD_DATABASE_INIT DXE_PCD_DATABASE;

#endif
