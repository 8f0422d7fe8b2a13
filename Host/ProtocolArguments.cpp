#include "Host/ProtocolArguments.h"

namespace orv::host {

bool ReadInstallPairs(__builtin_ms_va_list &Args, InstallPairs &Pairs) {
  while (Pairs.size() <= kMaxInstallPairs) {
    EFI_GUID *Guid = __builtin_va_arg(Args, EFI_GUID *);
    if (Guid == nullptr) return true;
    Pairs.emplace_back(Guid, __builtin_va_arg(Args, void *));
  }
  return false;
}

}  // namespace orv::host
