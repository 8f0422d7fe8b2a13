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
class ArgumentCursor {
 public:
  explicit ArgumentCursor(VA_LIST Marker) { VA_COPY(List, Marker); }
  ~ArgumentCursor() { VA_END(List); }
  ArgumentCursor(const ArgumentCursor &) = delete;
  ArgumentCursor &operator=(const ArgumentCursor &) = delete;

  UINT64 Next() { return VA_ARG(List, UINT64); }

 private:
  VA_LIST List;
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
    UINTN Count = Length < Width ? Width - Length : 0;
    for (Count = Clamp(Count); Count != 0; --Count) *Position++ = Pad;
  }

  // Length bytes of Text, or as many as the room takes; nothing before or
  // after them is read. Returns FALSE once the writer is full.
  BOOLEAN Copy(CONST CHAR8 *Text, UINTN Length) {
    CHAR8 *To = Position;
    Length = Clamp(Length);
    Position += Length;
    // Eight bytes per step; fixed-size copies compile to one load and store.
    for (; Length >= 8; Length -= 8, Text += 8, To += 8) __builtin_memcpy(To, Text, 8);
    for (; Length != 0; --Length) *To++ = *Text++;
    return !Full();
  }

  // 16-bit text up to its terminating zero unit: the low byte of each unit.
  VOID WideText(CONST UINT16 *Text) {
    for (; *Text != 0; ++Text) {
      if (!Put((CHAR8)*Text)) return;
    }
  }

  // Writes the NUL and returns the number of characters before it.
  UINTN Terminate() {
    *Position = '\0';
    return (UINTN)(Position - Start);
  }

 private:
  // Count, or the room left if that is less.
  UINTN Clamp(UINTN Count) const {
    UINTN Room = (UINTN)(End - Position);
    return Count < Room ? Count : Room;
  }

  CHAR8 *Start;
  CHAR8 *Position;
  CHAR8 *End;
};

}  // namespace orv

#endif
