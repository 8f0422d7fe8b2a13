// The text formatter: one pass over the format. Each '%' is parsed into a
// directive record; the function for its conversion kind turns the argument
// into text (in a scratch buffer, or the argument's own text); the writer
// hands that text on, into the caller's buffer or to the caller's sink.
#include "SupportLib/FormatParts.h"
#include "SupportLib/SupportLibInternal.h"

namespace orv {
namespace {

// Enough for the longest conversion text: a GUID (36 characters and the NUL;
// a status name has at most 34).
CONST UINTN SCRATCH_SIZE = 40;
static_assert(SCRATCH_SIZE >= NUMBER_TEXT_SIZE, "scratch holds any number");

CONST CHAR8 mNullText[] = "(null)";

// ---- Parse -----------------------------------------------------------------

BOOLEAN IsIntegerConversion(CHAR8 C) {
  return C == 'd' || C == 'i' || C == 'x' || C == 'X' || C == 'p';
}

BOOLEAN IsKnownConversion(CHAR8 C, BOOLEAN Long) {
  switch (C) {
    case 'd': case 'i': case 'x': case 'X': case 'p':
      return TRUE;
    case 's': case 'a': case 'S': case 'c': case 'g': case 'G': case 'r':
      return !Long;
    default:
      return FALSE;
  }
}

// Format points just past the '%'. Returns where the pass continues: past the
// conversion character when it is known; at it when it is not, so that it is
// read again as format text. A '*' width takes its argument either way. Kept
// out of line: inlined into the pass it makes the image larger.
__attribute__((noinline)) CONST CHAR8 *ParseDirective(CONST CHAR8 *Format, ArgumentCursor &Args,
                                                      FORMAT_DIRECTIVE &Directive) {
  Directive.Pad = ' ';
  if (*Format == '0') {
    Directive.Pad = '0';
    ++Format;
  }
  if (*Format == '*') {
    Directive.Width = (UINT32)Args.Next();
    ++Format;
  } else {
    // ParseWidth skips blanks, tabs and a sign before the digits, so those are
    // swallowed here as well: '% 5d' and '%+5d' have width 5.
    Directive.Width = (UINT32)ParseWidth(Format, &Format);
  }
  Directive.Long = *Format == 'l';
  if (Directive.Long) ++Format;
  Directive.Conversion = '\0';
  if (!IsKnownConversion(*Format, Directive.Long)) return Format;
  Directive.Conversion = *Format;
  return Format + 1;
}

// ---- Convert: argument to text -------------------------------------------

// Byte positions of an EFI_GUID in the order its text shows them (Data1,
// Data2 and Data3 are little-endian, most significant digit first). Every
// field is zero-padded to its full width, as
// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" prints it.
// Byte-aligned: no padding around it in the image.
alignas(1) CONST UINT8 mGuidTextOrder[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

CHAR8 *ConvertGuid(CHAR8 *Scratch, CONST UINT8 *Bytes) {
  CHAR8 *Out = Scratch;
  for (UINTN Index = 0; Index < sizeof(mGuidTextOrder); ++Index) {
    // A dash before the bytes 4, 6, 8 and 10 of the text.
    if ((0x550 >> Index) & 1) *Out++ = '-';
    // Two digits: the byte plus 0x100 gives "1xy".
    NumberToText(0x100 + Bytes[mGuidTextOrder[Index]], Out, 16, FALSE);
    Out[0] = Out[1];
    Out[1] = Out[2];
    Out += 2;
  }
  *Out = '\0';
  return Scratch;
}

// A named status shows its full name, "EFI_" and the stored rest; one without
// a name shows its low 32 bits in upper-case hexadecimal: "Status Code(1F)".
CONST CHAR8 *ConvertStatus(CHAR8 *Scratch, EFI_STATUS Status) {
  CONST CHAR8 *Name = GetStatusName(Status);
  FormatText(Scratch, SCRATCH_SIZE, Name != NULL ? "EFI_%a" : "Status Code(%X)",
             Name != NULL ? (UINT64)(UINTN)Name : Status);
  return Scratch;
}

// The text of a directive other than 'c': 8-bit, or 16-bit for 'S' (Stride
// 2). Only integers are padded, so only they keep the directive's width.
CONST VOID *Convert(CHAR8 *Scratch, FORMAT_DIRECTIVE &Directive, UINT64 Slot, UINTN &Stride) {
  CONST CHAR8 C = Directive.Conversion;
  if (IsIntegerConversion(C)) {
    INT64 Value = Directive.Long ? (INT64)Slot : (INT64)(INT32)(UINT32)Slot;
    NumberToText(Value, Scratch, C == 'd' || C == 'i' ? 10 : 16, Directive.Long);
    return C == 'X' ? UpperCaseText(Scratch) : Scratch;
  }
  Directive.Width = 0;
  if (C == 'r') return ConvertStatus(Scratch, (EFI_STATUS)Slot);
  CONST VOID *Pointer = (CONST VOID *)(UINTN)Slot;
  if (Pointer == NULL) return mNullText;
  if (C == 'S') {
    Stride = 2;
    return Pointer;
  }
  if (C == 'g' || C == 'G') {
    ConvertGuid(Scratch, (CONST UINT8 *)Pointer);
    return C == 'G' ? UpperCaseText(Scratch) : Scratch;
  }
  return Pointer;
}

// ---- The pass ----------------------------------------------------------------

template <typename Output>
VOID FormatPass(Output &Writer, CONST CHAR8 *Format, ArgumentCursor &Args) {
  CHAR8 Scratch[SCRATCH_SIZE];
  while (!Writer.Full() && *Format != '\0') {
    CHAR8 Character = *Format++;
    if (Character == '%' && *Format != '%') {
      FORMAT_DIRECTIVE Directive;
      Format = ParseDirective(Format, Args, Directive);
      // Unknown: nothing printed, no argument taken; the pass re-reads the
      // character. Every known conversion takes exactly one argument.
      if (Directive.Conversion == '\0') continue;
      UINT64 Slot = Args.Next();
      // A character is written as it is, even a NUL.
      if (Directive.Conversion == 'c') {
        Writer.Put((CHAR8)Slot);
        continue;
      }
      UINTN Stride = 1;
      CONST VOID *Text = Convert(Scratch, Directive, Slot, Stride);
      // Pads go before the whole digit text, sign included: '%05d' of -5
      // gives "000-5".
      Writer.Pad(Directive.Pad, Directive.Width != 0 ? TextLength((CONST CHAR8 *)Text) : 0, Directive.Width);
      Writer.Text(Text, Stride);
      continue;
    }
    // A '%%' writes one '%'.
    if (Character == '%') ++Format;
    Writer.Put(Character);
  }
}

}  // namespace
}  // namespace orv

UINTN FormatTextV(OUT CHAR8 *Buffer, IN UINTN Room, IN CONST CHAR8 *Format, IN VA_LIST Marker) {
  if (Buffer == NULL || Format == NULL) return (UINTN)-1;
  if (Room == 0) return 0;
  orv::TextWriter Writer(Buffer, Room);
  orv::ArgumentCursor Args(Marker);
  orv::FormatPass(Writer, Format, Args);
  return Writer.Terminate();
}

UINTN EFIAPI FormatText(OUT CHAR8 *Buffer, IN UINTN Room, IN CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = FormatTextV(Buffer, Room, Format, Marker);
  VA_END(Marker);
  return Count;
}

UINTN FormatToSinkV(IN TEXT_SINK Sink, IN VOID *Context, IN CONST CHAR8 *Format, IN VA_LIST Marker) {
  if (Sink == NULL || Format == NULL) return (UINTN)-1;
  orv::SinkWriter Writer(Sink, Context);
  orv::ArgumentCursor Args(Marker);
  orv::FormatPass(Writer, Format, Args);
  return Writer.Taken();
}

UINTN EFIAPI FormatToSink(IN TEXT_SINK Sink, IN VOID *Context, IN CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = FormatToSinkV(Sink, Context, Format, Marker);
  VA_END(Marker);
  return Count;
}
