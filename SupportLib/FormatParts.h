// The formatter's three moving parts, kept small so each can be reasoned about
// alone: the argument cursor (the only code that touches the argument list),
// the directive record a '%' is parsed into, and the bounded writer (the only
// code that knows how much room is left).
#ifndef ORV_SUPPORT_LIB_FORMAT_PARTS_H_
#define ORV_SUPPORT_LIB_FORMAT_PARTS_H_

#include "Uefi.h"

namespace orv {

// Hands out the arguments in order. Every argument occupies one 8-byte slot;
// narrower conversions take the low bits of theirs, so a 64-bit value given to
// a 32-bit directive does not shift the arguments after it.
//
// It walks the list it is given in place, without a copy: a VA_LIST passed to
// a V function is that function's to use up, and VA_COPY, like VA_START, is
// only valid inside an EFIAPI function (GCC copies a System V list otherwise,
// and the arguments come out as garbage).
class ArgumentCursor {
 public:
  explicit ArgumentCursor(VA_LIST &Marker) : List(Marker) {}
  ArgumentCursor(const ArgumentCursor &) = delete;
  ArgumentCursor &operator=(const ArgumentCursor &) = delete;

  UINT64 Next() { return VA_ARG(List, UINT64); }

 private:
  VA_LIST &List;
};

// One directive as read from the format.
struct FORMAT_DIRECTIVE {
  CHAR8   Pad;         // ' ' or '0'
  UINT32  Width;       // unsigned: a negative width pads until the room is used
  BOOLEAN Long;        // 'l' given: a 64-bit integer
  CHAR8   Conversion;  // the conversion character, or 0 for an unknown one
};

// Output into a caller's buffer of fixed room (the NUL included). Once only
// the NUL's byte is left the writer takes no more characters, and the pass
// that feeds it stops: output is cut at room - 1 characters wherever that
// falls, inside a number, a GUID or a name.
class TextWriter {
 public:
  // Room must be at least 1.
  TextWriter(CHAR8 *Buffer, UINTN Room) : Start(Buffer), Position(Buffer), End(Buffer + Room - 1) {}

  BOOLEAN Full() const { return Position == End; }

  BOOLEAN Put(CHAR8 Character) {
    if (Full()) return FALSE;
    *Position++ = Character;
    return TRUE;
  }

  // Pad characters until Length reaches Width.
  VOID Pad(CHAR8 Pad, UINTN Length, UINT32 Width) {
    for (; Length < Width; ++Length) {
      if (!Put(Pad)) return;
    }
  }

  // Text up to its terminating zero unit. Stride 1 is 8-bit text; stride 2
  // writes the low byte of each 16-bit unit.
  VOID Text(CONST VOID *Text, UINTN Stride) {
    for (CONST UINT8 *Unit = (CONST UINT8 *)Text; (Stride == 1 ? *Unit : *(CONST UINT16 *)Unit) != 0; Unit += Stride) {
      if (!Put((CHAR8)*Unit)) return;
    }
  }

  // Writes the NUL and returns the number of characters before it.
  UINTN Terminate() {
    *Position = '\0';
    return (UINTN)(Position - Start);
  }

 private:
  CHAR8 *Start;
  CHAR8 *Position;
  CHAR8 *End;
};

}  // namespace orv

#endif
