// Names of the UEFI and PI status values, by class and index.
#include "SupportLib/SupportLibInternal.h"

namespace {

// All names back to back, NUL-separated, class after class, each class from
// index 0: an empty name stands for an index the class does not name. One
// blob keeps the image free of a pointer (and a relocation) per name. Every
// name starts with "EFI_", which is left out here (the formatter writes it).
// Byte-aligned: no padding around it in the image.
alignas(1) CONST CHAR8 mStatusNames[] =
    // success and plain warnings
    "SUCCESS\0"
    "WARN_UNKNOWN_GLYPH\0"
    "WARN_DELETE_FAILURE\0"
    "WARN_WRITE_FAILURE\0"
    "WARN_BUFFER_TOO_SMALL\0"
    // PI warnings
    "WARN_INTERRUPT_SOURCE_PENDING\0"
    "WARN_INTERRUPT_SOURCE_QUIESCED\0"
    // errors
    "\0"
    "LOAD_ERROR\0"
    "INVALID_PARAMETER\0"
    "UNSUPPORTED\0"
    "BAD_BUFFER_SIZE\0"
    "BUFFER_TOO_SMALL\0"
    "NOT_READY\0"
    "DEVICE_ERROR\0"
    "WRITE_PROTECTED\0"
    "OUT_OF_RESOURCES\0"
    "VOLUME_CORRUPTED\0"
    "VOLUME_FULL\0"
    "NO_MEDIA\0"
    "MEDIA_CHANGED\0"
    "NOT_FOUND\0"
    "ACCESS_DENIED\0"
    "NO_RESPONSE\0"
    "NO_MAPPING\0"
    "TIMEOUT\0"
    "NOT_STARTED\0"
    "ALREADY_STARTED\0"
    "ABORTED\0"
    "ICMP_ERROR\0"
    "TFTP_ERROR\0"
    "PROTOCOL_ERROR\0"
    "INCOMPATIBLE_VERSION\0"
    "SECURITY_VIOLATION\0"
    "CRC_ERROR\0"
    "END_OF_MEDIA\0"
    "UNDEFINED_29\0"
    "UNDEFINED_30\0"
    // PI errors
    "INTERRUPT_PENDING\0"
    "REQUEST_UNLOAD_IMAGE\0"
    "NOT_AVAILABLE_YET\0"
    // OEM errors
    "\0"
    "DBE_EOF\0"
    "DBE_BOF";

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
