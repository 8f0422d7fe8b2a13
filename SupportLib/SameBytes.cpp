#include "SupportLib/SupportLib.h"

BOOLEAN SameBytes(IN CONST VOID *First, IN CONST VOID *Second, IN UINTN Length) {
  CONST UINT8 *Left = (CONST UINT8 *)First;
  CONST UINT8 *Right = (CONST UINT8 *)Second;
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Left[Index] != Right[Index]) return FALSE;
  }
  return TRUE;
}

BOOLEAN SameGuid(IN CONST EFI_GUID *First, IN CONST EFI_GUID *Second) {
  return SameBytes(First, Second, sizeof(EFI_GUID));
}
