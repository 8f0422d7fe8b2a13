// Number and text helpers of the formatter.
#include "SupportLib/SupportLibInternal.h"

UINT64 DivideU64(IN UINT64 Dividend, IN UINT64 Divisor, OUT UINT64 *Remainder OPTIONAL) {
  if (Remainder != NULL) *Remainder = Dividend % Divisor;
  return Dividend / Divisor;
}

UINTN TextLength(IN CONST CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') ++Length;
  return Length;
}

CHAR8 *UpperCaseText(IN OUT CHAR8 *Text) {
  for (CHAR8 *C = Text; *C != '\0'; ++C) {
    if (*C >= 'a' && *C <= 'z') *C = (CHAR8)(*C - 'a' + 'A');
  }
  return Text;
}

CHAR8 *NumberToText(IN INT64 Value, OUT CHAR8 *Buffer, IN UINT32 Radix, IN BOOLEAN Is64Bit) {
  BOOLEAN Negative = Value < 0;
  UINT64 Magnitude;
  if (!Negative) {
    Magnitude = (UINT64)Value;
  } else if (Radix == 10) {
    // Negated in unsigned arithmetic: the most negative value has no positive
    // INT64 counterpart, but its magnitude fits in a UINT64.
    Magnitude = 0 - (UINT64)Value;
  } else if (Is64Bit) {
    Magnitude = (UINT64)Value;
  } else {
    Magnitude = (UINT32)Value;
  }

  // Least significant digit first, then reversed in place.
  UINTN Length = 0;
  do {
    UINT64 Digit;
    Magnitude = DivideU64(Magnitude, Radix, &Digit);
    Buffer[Length++] = (CHAR8)(Digit < 10 ? '0' + Digit : 'a' + (Digit - 10));
  } while (Magnitude != 0);
  if (Negative && Radix == 10) Buffer[Length++] = '-';
  Buffer[Length] = '\0';
  for (UINTN Low = 0, High = Length - 1; Low < High; ++Low, --High) {
    CHAR8 Swap = Buffer[Low];
    Buffer[Low] = Buffer[High];
    Buffer[High] = Swap;
  }
  return Buffer;
}

INT32 ParseWidth(IN CONST CHAR8 *Text, OUT CONST CHAR8 **End OPTIONAL) {
  while (*Text == ' ' || *Text == '\t') ++Text;
  CONST BOOLEAN Negative = *Text == '-';
  Text += Negative;
  Text += *Text == '+';

  // The largest magnitude each sign can take: 0x7FFFFFFF, or 0x80000000 for a
  // negative number. Letters would be digits 10 to 35, too large for decimal:
  // like any other non-digit they end the number.
  CONST UINT32 Limit = 0x7FFFFFFFu + Negative;
  UINT32 Value = 0;
  BOOLEAN Overflow = FALSE;
  for (; *Text >= '0' && *Text <= '9'; ++Text) {
    Value = Value * 10u + (UINT32)(*Text - '0');  // wraps in 32 bits
    // Tested after every digit; a value that wraps past 2^32 between two tests
    // without landing above the limit goes unnoticed.
    Overflow |= Value > Limit;
  }
  if (End != NULL) *End = Text;
  // Saturated: 0x7FFFFFFF, or 0x80000000, which is -2147483648 as an INT32.
  if (Overflow) return (INT32)Limit;
  return (INT32)(Negative ? 0u - Value : Value);
}
