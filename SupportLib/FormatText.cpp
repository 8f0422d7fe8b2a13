// The text formatter: one pass over the format. Each '%' is parsed into a
// directive record; the function for its conversion kind turns the argument
// into text (in a scratch buffer, or the argument's own text); the one
// bounded writer copies that text into the caller's buffer.
#include "SupportLib/FormatParts.h"
#include "SupportLib/SupportLibInternal.h"

namespace orv {
namespace {

// Enough for the longest conversion text: a GUID (36 characters and the NUL).
CONST UINTN SCRATCH_SIZE = 40;
static_assert(SCRATCH_SIZE >= NUMBER_TEXT_SIZE, "scratch holds any number");

CONST CHAR8 mNullText[] = "(null)";

// ---- Parse -----------------------------------------------------------------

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
// read again as format text. A '*' width takes its argument either way.
CONST CHAR8 *ParseDirective(CONST CHAR8 *Format, ArgumentCursor &Args, FORMAT_DIRECTIVE &Directive) {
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
  if (!IsKnownConversion(*Format, Directive.Long)) {
    Directive.Conversion = '\0';
    return Format;
  }
  Directive.Conversion = *Format;
  return Format + 1;
}

// ---- Convert: argument to text -------------------------------------------

// Byte positions of an EFI_GUID in the order its text shows them (Data1,
// Data2 and Data3 are little-endian, most significant digit first); 0xFF
// marks a dash. Every field is zero-padded to its full width, as
// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" prints it.
CONST UINT8 mGuidTextOrder[] = {3, 2, 1, 0, 0xFF, 5, 4, 0xFF, 7, 6, 0xFF, 8, 9, 0xFF, 10, 11, 12, 13, 14, 15};

CONST CHAR8 *ConvertGuid(CHAR8 *Scratch, CONST EFI_GUID *Guid, BOOLEAN UpperCase) {
  if (Guid == NULL) return mNullText;
  CONST UINT8 *Bytes = (CONST UINT8 *)Guid;
  CHAR8 *Out = Scratch;
  for (UINTN Index = 0; Index < sizeof(mGuidTextOrder); ++Index) {
    UINT8 Position = mGuidTextOrder[Index];
    if (Position == 0xFF) {
      *Out++ = '-';
    } else {
      // Two digits: the byte plus 0x100 gives "1xy".
      NumberToText(0x100 + Bytes[Position], Out, 16, FALSE);
      Out[0] = Out[1];
      Out[1] = Out[2];
      Out += 2;
    }
  }
  *Out = '\0';
  return UpperCase ? UpperCaseText(Scratch) : Scratch;
}

CONST CHAR8 *ConvertInteger(CHAR8 *Scratch, CONST FORMAT_DIRECTIVE &Directive, UINT64 Slot) {
  INT64 Value = Directive.Long ? (INT64)Slot : (INT64)(INT32)(UINT32)Slot;
  UINT32 Radix = (Directive.Conversion == 'd' || Directive.Conversion == 'i') ? 10 : 16;
  NumberToText(Value, Scratch, Radix, Directive.Long);
  return Directive.Conversion == 'X' ? UpperCaseText(Scratch) : Scratch;
}

// A status without a name shows its low 32 bits in upper-case hexadecimal,
// as "%s(%X)" with "Status Code" would: "Status Code(1F)".
CONST CHAR8 *ConvertStatus(CHAR8 *Scratch, EFI_STATUS Status) {
  CONST CHAR8 *Name = GetStatusName(Status);
  if (Name != NULL) return Name;
  CONST CHAR8 Prefix[] = "Status Code(";
  CopyBytes(Scratch, Prefix, sizeof(Prefix) - 1);
  CHAR8 *Digits = Scratch + sizeof(Prefix) - 1;
  UpperCaseText(NumberToText((INT64)(INT32)(UINT32)Status, Digits, 16, FALSE));
  Digits += TextLength(Digits);
  Digits[0] = ')';
  Digits[1] = '\0';
  return Scratch;
}

// ---- The pass ----------------------------------------------------------------

VOID FormatPass(TextWriter &Writer, CONST CHAR8 *Format, ArgumentCursor &Args) {
  CHAR8 Scratch[SCRATCH_SIZE];
  while (!Writer.Full() && *Format != '\0') {
    if (*Format != '%') {
      Writer.Put(*Format++);
      continue;
    }
    if (Format[1] == '%') {
      Writer.Put('%');
      Format += 2;
      continue;
    }
    FORMAT_DIRECTIVE Directive;
    Format = ParseDirective(Format + 1, Args, Directive);
    // Unknown: nothing printed, no argument taken; the pass re-reads the
    // character. Every known conversion takes exactly one argument.
    if (Directive.Conversion == '\0') continue;
    UINT64 Slot = Args.Next();
    switch (Directive.Conversion) {
      case 's':
      case 'a':
        Writer.Text(Slot != 0 ? (CONST CHAR8 *)(UINTN)Slot : mNullText, 1);
        break;
      case 'S':
        if (Slot != 0) {
          Writer.Text((CONST CHAR16 *)(UINTN)Slot, 2);
        } else {
          Writer.Text(mNullText, 1);
        }
        break;
      case 'c':
        Writer.Put((CHAR8)Slot);
        break;
      case 'g':
      case 'G':
        Writer.Text(ConvertGuid(Scratch, (CONST EFI_GUID *)(UINTN)Slot, Directive.Conversion == 'G'), 1);
        break;
      case 'r':
        Writer.Text(ConvertStatus(Scratch, (EFI_STATUS)Slot), 1);
        break;
      default: {
        // Pads go before the whole digit text, sign included: '%05d' of -5
        // gives "000-5".
        CONST CHAR8 *Digits = ConvertInteger(Scratch, Directive, Slot);
        Writer.Pad(Directive.Pad, TextLength(Digits), Directive.Width);
        Writer.Text(Digits, 1);
        break;
      }
    }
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

UINTN FormatText(OUT CHAR8 *Buffer, IN UINTN Room, IN CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = FormatTextV(Buffer, Room, Format, Marker);
  VA_END(Marker);
  return Count;
}
