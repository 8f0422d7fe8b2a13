// Text helpers for the images that print through the support library (the
// driver, OrvInfo, the checker): the length of a text, whether two texts are
// equal, and a bounded copy. Texts are NUL-terminated 8-bit strings.
//
// C++ linkage, unlike SupportLib.h's C interface: the three images are C++.
// TextLength is the formatter's own (NumberText.cpp); the other two live in
// TextHelpers.cpp, which only OrvInfo and the checker link.
#ifndef ORV_SUPPORT_LIB_TEXT_HELPERS_H_
#define ORV_SUPPORT_LIB_TEXT_HELPERS_H_

#include "Uefi.h"

// The characters of Text before its NUL.
UINTN TextLength(IN CONST CHAR8 *Text);

// Whether First and Second hold the same characters up to the same NUL.
BOOLEAN SameText(IN CONST CHAR8 *First, IN CONST CHAR8 *Second);

// Copies Text's characters, without the NUL, to Destination: never more than
// Room of them, and no NUL is written. Returns the characters copied.
UINTN CopyText(OUT CHAR8 *Destination, IN UINTN Room, IN CONST CHAR8 *Text);

#endif
