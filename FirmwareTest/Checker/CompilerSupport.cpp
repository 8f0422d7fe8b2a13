// The checker links no C runtime; these are the routines the compiler may
// call on its own for structure copies and clears. Plain loops: the image is
// built freestanding, so they are not turned back into calls to themselves.
#include "Uefi.h"

typedef decltype(sizeof(0)) SIZE_T;

extern "C" {

void *memcpy(void *Destination, const void *Source, SIZE_T Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  while (Length-- != 0) *To++ = *From++;
  return Destination;
}

void *memset(void *Buffer, int Value, SIZE_T Length) {
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  while (Length-- != 0) *To++ = static_cast<UINT8>(Value);
  return Buffer;
}

}  // extern "C"
