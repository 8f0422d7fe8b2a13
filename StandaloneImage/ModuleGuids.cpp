// The module's GUIDs for the standalone build. Under EDK II the module's
// AutoGen defines them from the package declaration (OrvBoardInfoPkg.dec),
// so the driver source leaves them to the build.
#include "Protocol/BoardInfo2.h"

EFI_GUID gBoardInfo2ProtocolGuid = BOARD_INFO2_PROTOCOL_GUID;
EFI_GUID gBoardDataFileGuid = BOARD_DATA_FILE_GUID;
EFI_GUID gBoardDataSectionGuid = BOARD_DATA_SECTION_GUID;
EFI_GUID gAcpiTableStorageFileGuid = ACPI_TABLE_STORAGE_FILE_GUID;
