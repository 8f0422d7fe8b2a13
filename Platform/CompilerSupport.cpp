// The routines a compiler may call on its own (for structure copies and
// clears) even in freestanding code. The image links no C runtime, so it
// carries its own; the host build takes the C library's. Plain loops: the
// image is built freestanding, so the compiler does not turn them back into
// calls to themselves.
#include "Uefi.h"

typedef decltype(sizeof(0)) SIZE_T;

extern "C" {

void *memcpy(void *Destination, const void *Source, SIZE_T Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Length-- != 0) *To++ = *From++;
  return Destination;
}

void *memmove(void *Destination, const void *Source, SIZE_T Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if ((UINTN)To > (UINTN)From && (UINTN)To - (UINTN)From < Length) {
    while (Length-- != 0) To[Length] = From[Length];
  } else {
    while (Length-- != 0) *To++ = *From++;
  }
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
