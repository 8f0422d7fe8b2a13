#include "SupportLib/SupportLibInternal.h"

// A destination above an overlapping source is copied from the end down, so
// no source byte is overwritten before it is read. Byte by byte: small, and
// the copies it serves are short.
VOID *CopyBytes(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  CONST UINT8 *From = (CONST UINT8 *)Source;
  if ((UINTN)To > (UINTN)From && (UINTN)To - (UINTN)From < Length) {
    while (Length-- != 0) To[Length] = From[Length];
  } else {
    for (UINTN Index = 0; Index < Length; ++Index) To[Index] = From[Index];
  }
  return Destination;
}
