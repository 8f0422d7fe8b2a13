// Text comparison and copy for OrvInfo and the checker. A translation unit of
// its own: the driver calls neither, so its image links none of this.
#include "SupportLib/TextHelpers.h"

BOOLEAN SameText(IN CONST CHAR8 *First, IN CONST CHAR8 *Second) {
  UINTN Index = 0;
  while (First[Index] != '\0' && First[Index] == Second[Index]) ++Index;
  return First[Index] == Second[Index];
}

UINTN CopyText(OUT CHAR8 *Destination, IN UINTN Room, IN CONST CHAR8 *Text) {
  UINTN Count = 0;
  for (; Count < Room && Text[Count] != '\0'; ++Count) Destination[Count] = Text[Count];
  return Count;
}
