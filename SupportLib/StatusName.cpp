// Names of the UEFI and PI status values, by class and index.
#include "SupportLib/SupportLibInternal.h"

namespace {

// All names back to back, NUL-separated, class after class. One blob keeps
// the image free of a pointer (and a relocation) per name.
CONST CHAR8 mStatusNames[] =
    // success and plain warnings, from index 0
    "EFI_SUCCESS\0"
    "EFI_WARN_UNKNOWN_GLYPH\0"
    "EFI_WARN_DELETE_FAILURE\0"
    "EFI_WARN_WRITE_FAILURE\0"
    "EFI_WARN_BUFFER_TOO_SMALL\0"
    // PI warnings, from 0
    "EFI_WARN_INTERRUPT_SOURCE_PENDING\0"
    "EFI_WARN_INTERRUPT_SOURCE_QUIESCED\0"
    // errors, from 1
    "EFI_LOAD_ERROR\0"
    "EFI_INVALID_PARAMETER\0"
    "EFI_UNSUPPORTED\0"
    "EFI_BAD_BUFFER_SIZE\0"
    "EFI_BUFFER_TOO_SMALL\0"
    "EFI_NOT_READY\0"
    "EFI_DEVICE_ERROR\0"
    "EFI_WRITE_PROTECTED\0"
    "EFI_OUT_OF_RESOURCES\0"
    "EFI_VOLUME_CORRUPTED\0"
    "EFI_VOLUME_FULL\0"
    "EFI_NO_MEDIA\0"
    "EFI_MEDIA_CHANGED\0"
    "EFI_NOT_FOUND\0"
    "EFI_ACCESS_DENIED\0"
    "EFI_NO_RESPONSE\0"
    "EFI_NO_MAPPING\0"
    "EFI_TIMEOUT\0"
    "EFI_NOT_STARTED\0"
    "EFI_ALREADY_STARTED\0"
    "EFI_ABORTED\0"
    "EFI_ICMP_ERROR\0"
    "EFI_TFTP_ERROR\0"
    "EFI_PROTOCOL_ERROR\0"
    "EFI_INCOMPATIBLE_VERSION\0"
    "EFI_SECURITY_VIOLATION\0"
    "EFI_CRC_ERROR\0"
    "EFI_END_OF_MEDIA\0"
    "EFI_UNDEFINED_29\0"
    "EFI_UNDEFINED_30\0"
    // PI errors, from 0
    "EFI_INTERRUPT_PENDING\0"
    "EFI_REQUEST_UNLOAD_IMAGE\0"
    "EFI_NOT_AVAILABLE_YET\0"
    // OEM errors, from 1
    "EFI_DBE_EOF\0"
    "EFI_DBE_BOF";

struct STATUS_CLASS {
  UINT8 FirstName;   // position of the class's first name in mStatusNames
  UINT8 FirstIndex;  // the index that name stands for
  UINT8 Count;
};

// Indexed by bits 63..61 of the status. The index within a class is the
// status with those bits cleared. With bit 62 set and bits 63 and 61 clear the
// value counts as a plain warning whose index is the whole value, which is
// never small enough for a name: that class is left empty.
CONST STATUS_CLASS mStatusClasses[8] = {
    {0, 0, 5},   // 000: success and warnings
    {5, 0, 2},   // 001: PI warnings
    {0, 0, 0},   // 010: warnings with bit 62 set
    {5, 0, 2},   // 011: PI warnings
    {7, 1, 30},  // 100: errors
    {37, 0, 3},  // 101: PI errors
    {40, 1, 2},  // 110: OEM errors
    {37, 0, 3},  // 111: PI errors
};

}  // namespace

CONST CHAR8 *GetStatusName(IN EFI_STATUS Status) {
  CONST STATUS_CLASS &Class = mStatusClasses[Status >> 61];
  UINT64 Index = Status & ~(7ULL << 61);
  if (Index < Class.FirstIndex || Index - Class.FirstIndex >= Class.Count) return NULL;
  CONST CHAR8 *Name = mStatusNames;
  for (UINT64 Skip = Class.FirstName + (Index - Class.FirstIndex); Skip != 0; --Skip) Name += TextLength(Name) + 1;
  return Name;
}
