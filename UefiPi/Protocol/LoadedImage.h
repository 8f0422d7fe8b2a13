// EFI_LOADED_IMAGE_PROTOCOL of UEFI, installed by the
// firmware on the handle of every loaded image.
#ifndef ORV_PROTOCOL_LOADED_IMAGE_H_
#define ORV_PROTOCOL_LOADED_IMAGE_H_

#include "Uefi/UefiSpec.h"

#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
  {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

typedef struct {
  UINT32                    Revision;
  EFI_HANDLE                ParentHandle;
  EFI_SYSTEM_TABLE         *SystemTable;
  // Source location of the image
  EFI_HANDLE                DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID                     *Reserved;
  // Load options
  UINT32                    LoadOptionsSize;
  VOID                     *LoadOptions;
  // Location where the image was loaded
  VOID                     *ImageBase;
  UINT64                    ImageSize;
  EFI_MEMORY_TYPE           ImageCodeType;
  EFI_MEMORY_TYPE           ImageDataType;
  EFI_IMAGE_UNLOAD          Unload;
} EFI_LOADED_IMAGE_PROTOCOL;

// Device-path node naming a firmware file: MEDIA_DEVICE_PATH, subtype
// MEDIA_PIWG_FW_FILE_DP, followed by the file's GUID. An image loaded from a
// firmware volume carries it as its FilePath.
#define MEDIA_DEVICE_PATH     0x04
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define END_DEVICE_PATH_TYPE  0x7F

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID                 FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;
#pragma pack(pop)
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "firmware-file device-path node");

#endif
