// Names of the UEFI and PI status values, by class and index.
#include "SupportLib/SupportLibInternal.h"

namespace {

// All names back to back, NUL-separated, class after class, each class from
// index 0: an empty name stands for an index the class does not name. One
// blob keeps the image free of a pointer (and a relocation) per name.
// Byte-aligned: no padding around it in the image.
alignas(1) CONST CHAR8 mStatusNames[] =
    // success and plain warnings
    "EFI_SUCCESS\0"
    "EFI_WARN_UNKNOWN_GLYPH\0"
    "EFI_WARN_DELETE_FAILURE\0"
    "EFI_WARN_WRITE_FAILURE\0"
    "EFI_WARN_BUFFER_TOO_SMALL\0"
    // PI warnings
    "EFI_WARN_INTERRUPT_SOURCE_PENDING\0"
    "EFI_WARN_INTERRUPT_SOURCE_QUIESCED\0"
    // errors
    "\0"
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
    // PI errors
    "EFI_INTERRUPT_PENDING\0"
    "EFI_REQUEST_UNLOAD_IMAGE\0"
    "EFI_NOT_AVAILABLE_YET\0"
    // OEM errors
    "\0"
    "EFI_DBE_EOF\0"
    "EFI_DBE_BOF";

struct STATUS_CLASS {
  UINT8 FirstName;  // position of the name of index 0 in mStatusNames
  UINT8 Count;      // indexes 0 to Count - 1 are in the blob
};

// Indexed by bits 63..61 of the status. The index within a class is the
// status with those bits cleared. With bit 62 set and bits 63 and 61 clear the
// value counts as a plain warning whose index is the whole value, which is
// never small enough for a name: that class is left empty.
// Byte-aligned: no padding around it in the image.
alignas(1) CONST STATUS_CLASS mStatusClasses[8] = {
    {0, 5},   // 000: success and warnings
    {5, 2},   // 001: PI warnings
    {0, 0},   // 010: warnings with bit 62 set
    {5, 2},   // 011: PI warnings
    {7, 31},  // 100: errors
    {38, 3},  // 101: PI errors
    {41, 3},  // 110: OEM errors
    {38, 3},  // 111: PI errors
};

}  // namespace

CONST CHAR8 *GetStatusName(IN EFI_STATUS Status) {
  CONST STATUS_CLASS &Class = mStatusClasses[Status >> 61];
  UINT64 Index = Status & ~(7ULL << 61);
  if (Index >= Class.Count) return NULL;
  CONST CHAR8 *Name = mStatusNames;
  for (UINT64 Skip = Class.FirstName + Index; Skip != 0; --Skip) Name += TextLength(Name) + 1;
  return *Name != '\0' ? Name : NULL;
}
