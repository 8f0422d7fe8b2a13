// The GUIDs the host side names, as constants (the driver's g-named globals
// live in the driver, which the host does not link).
#ifndef ORV_HOST_KNOWN_GUIDS_H_
#define ORV_HOST_KNOWN_GUIDS_H_

#include "Uefi.h"
#include "Pi/PiFirmwareFile.h"
#include "Pi/PiFirmwareVolume.h"
#include "Guid/StatusCodeDataTypeId.h"
#include "Pi/PiDxeServices.h"
#include "Pi/PiHob.h"
#include "Pi/PiStatusCode.h"
#include "Protocol/DevicePathUtilities.h"
#include "Protocol/Pcd.h"
#include "Protocol/PiPcd.h"
#include "Protocol/BoardInfo2.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/StatusCode.h"

namespace orv::host {

inline constexpr EFI_GUID kBoardInfo2ProtocolGuid = BOARD_INFO2_PROTOCOL_GUID;
inline constexpr EFI_GUID kBoardDataFileGuid = BOARD_DATA_FILE_GUID;
inline constexpr EFI_GUID kBoardDataSectionGuid = BOARD_DATA_SECTION_GUID;
inline constexpr EFI_GUID kAcpiTableStorageFileGuid = ACPI_TABLE_STORAGE_FILE_GUID;
inline constexpr EFI_GUID kFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
inline constexpr EFI_GUID kStatusCodeRuntimeProtocolGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
inline constexpr EFI_GUID kStatusCodeStringGuid = EFI_STATUS_CODE_DATA_TYPE_STRING_GUID;
inline constexpr EFI_GUID kStatusCodeDebugGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
inline constexpr EFI_GUID kStatusCodeSpecificDataGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
inline constexpr EFI_GUID kHobListGuid = EFI_HOB_LIST_GUID;
inline constexpr EFI_GUID kDxeServicesTableGuid = DXE_SERVICES_TABLE_GUID;
inline constexpr EFI_GUID kDevicePathUtilitiesProtocolGuid = EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID;
inline constexpr EFI_GUID kPcdProtocolGuid = PCD_PROTOCOL_GUID;
inline constexpr EFI_GUID kEfiPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;

// A short name for the GUIDs above ("board-data file"), or nullptr.
const char *KnownGuidName(const EFI_GUID &Guid);

}  // namespace orv::host

#endif
