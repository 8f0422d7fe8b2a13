// The routines a compiler may call on its own (for structure copies, clears
// and comparisons) even in freestanding code. The images (the driver, the
// shell application and the checker) link no C runtime, so each compiles this
// one file; the host build takes the C library's. Plain loops: the images are
// built freestanding, so the compiler does not turn them back into calls to
// themselves. There is no memmove: no image needs one (a missing routine
// fails the link), and the copy between ranges that may overlap is the
// support library's CopyBytes.
#include "Uefi.h"

typedef decltype(sizeof(0)) SIZE_T;

extern "C" {

void *memcpy(void *Destination, const void *Source, SIZE_T Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Length-- != 0) *To++ = *From++;
  return Destination;
}

void *memset(void *Buffer, int Value, SIZE_T Length) {
  UINT8 *To = (UINT8 *)Buffer;
  while (Length-- != 0) *To++ = (UINT8)Value;
  return Buffer;
}

int memcmp(const void *First, const void *Second, SIZE_T Length) {
  const UINT8 *Left = (const UINT8 *)First;
  const UINT8 *Right = (const UINT8 *)Second;
  for (; Length != 0; --Length, ++Left, ++Right) {
    if (*Left != *Right) return (int)*Left - (int)*Right;
  }
  return 0;
}

}  // extern "C"
