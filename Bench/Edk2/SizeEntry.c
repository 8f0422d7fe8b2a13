/* Entry of the image that measures the code AsciiSPrint brings in: it only
   takes the function's address, so the linker keeps what AsciiSPrint reaches
   and nothing else. */
#include <Uefi.h>
#include <Library/PrintLib.h>

EFI_STATUS EFIAPI SizeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  return (EFI_STATUS)(UINTN)&AsciiSPrint;
}
