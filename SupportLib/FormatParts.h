// The formatter's three moving parts, kept small so each can be reasoned about
// alone: the argument cursor (the only code that touches the argument list),
// the directive record a '%' is parsed into, and the writers (the only code
// that knows where the text goes and when it must stop): a bounded buffer or
// a caller's sink.
#ifndef ORV_SUPPORT_LIB_FORMAT_PARTS_H_
#define ORV_SUPPORT_LIB_FORMAT_PARTS_H_

#include "SupportLib/SupportLib.h"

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

// What every writer does on top of its own Full() and Put(): padding and
// whole texts, stopping at the first character the writer does not take.
// Always inlined into the pass, as a writer's own members would be: kept out
// of line they make the driver image larger.
template <typename Writer>
class WriterSteps {
 public:
  // Pad characters until Length reaches Width.
  __attribute__((always_inline)) VOID Pad(CHAR8 Pad, UINTN Length, UINT32 Width) {
    for (; Length < Width; ++Length) {
      if (!Self().Put(Pad)) return;
    }
  }

  // Text up to its terminating zero unit. Stride 1 is 8-bit text; stride 2
  // writes the low byte of each 16-bit unit.
  __attribute__((always_inline)) VOID Text(CONST VOID *Text, UINTN Stride) {
    for (CONST UINT8 *Unit = (CONST UINT8 *)Text; (Stride == 1 ? *Unit : *(CONST UINT16 *)Unit) != 0; Unit += Stride) {
      if (!Self().Put((CHAR8)*Unit)) return;
    }
  }

 private:
  Writer &Self() { return *static_cast<Writer *>(this); }
};

// Output into a caller's buffer of fixed room (the NUL included). Once only
// the NUL's byte is left the writer takes no more characters, and the pass
// that feeds it stops: output is cut at room - 1 characters wherever that
// falls, inside a number, a GUID or a name.
class TextWriter : public WriterSteps<TextWriter> {
 public:
  // Room must be at least 1.
  TextWriter(CHAR8 *Buffer, UINTN Room) : Start(Buffer), Position(Buffer), End(Buffer + Room - 1) {}

  BOOLEAN Full() const { return Position == End; }

  BOOLEAN Put(CHAR8 Character) {
    if (Full()) return FALSE;
    *Position++ = Character;
    return TRUE;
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

// Output handed to a caller's sink one character at a time: a console, a
// serial port, a log. Once the sink refuses a character the writer takes no
// more and the pass stops.
class SinkWriter : public WriterSteps<SinkWriter> {
 public:
  SinkWriter(TEXT_SINK Sink, VOID *Context) : Sink(Sink), Context(Context), Count(0), Stopped(FALSE) {}

  BOOLEAN Full() const { return Stopped; }

  BOOLEAN Put(CHAR8 Character) {
    if (Stopped) return FALSE;
    if (!Sink(Context, Character)) {
      Stopped = TRUE;
      return FALSE;
    }
    ++Count;
    return TRUE;
  }

  // The characters the sink took.
  UINTN Taken() const { return Count; }

 private:
  TEXT_SINK Sink;
  VOID *Context;
  UINTN Count;
  BOOLEAN Stopped;
};

}  // namespace orv

#endif
