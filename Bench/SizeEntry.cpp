// Entry of the image that measures the code FormatText brings in: it only
// takes the function's address, so the linker keeps what FormatText reaches
// and nothing else.
#include "Uefi.h"
#include "SupportLib/SupportLib.h"

extern "C" EFI_STATUS EFIAPI SizeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return static_cast<EFI_STATUS>(reinterpret_cast<UINTN>(&FormatText));
}
