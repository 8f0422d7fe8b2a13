// The hand-off block list of UEFI PI (volume 3), as far as a
// DXE driver reads it: the HOB list's configuration-table GUID, the generic
// header every HOB starts with, the phase hand-off table that comes first,
// and the end of the list.
#ifndef ORV_PI_HOB_H_
#define ORV_PI_HOB_H_

#include "Uefi/UefiBaseType.h"

#define EFI_HOB_LIST_GUID \
  {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}

#define EFI_HOB_TYPE_HANDOFF          0x0001
#define EFI_HOB_TYPE_END_OF_HOB_LIST  0xFFFF
#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

typedef UINT32 EFI_BOOT_MODE;
#define BOOT_WITH_FULL_CONFIGURATION 0x00

typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32                 Version;
  EFI_BOOT_MODE          BootMode;
  EFI_PHYSICAL_ADDRESS   EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS   EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS   EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS   EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS   EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "phase hand-off table");

#endif
