#include "Host/ProtocolArguments.h"

namespace orv::host {

namespace {

// Whether the next 8-byte slot of the Microsoft x64 list (a pointer to it)
// lies below End.
bool SlotBefore(const __builtin_ms_va_list &Args, const void *End) {
  return End == nullptr || static_cast<const char *>(End) - static_cast<const char *>(Args) >= 8;
}

}  // namespace

bool ReadInstallPairs(__builtin_ms_va_list &Args, InstallPairs &Pairs, const void *End) {
  while (Pairs.size() <= kMaxInstallPairs) {
    if (!SlotBefore(Args, End)) return false;
    EFI_GUID *Guid = __builtin_va_arg(Args, EFI_GUID *);
    if (Guid == nullptr) return true;
    if (!SlotBefore(Args, End)) return false;
    Pairs.emplace_back(Guid, __builtin_va_arg(Args, void *));
  }
  return false;
}

}  // namespace orv::host
