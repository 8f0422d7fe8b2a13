// What the emulation and the unit tests' fake firmware share about protocol
// arguments: GUID equality, and the (GUID, interface) pairs that
// InstallMultipleProtocolInterfaces takes as variadic arguments.
#ifndef ORV_HOST_PROTOCOL_ARGUMENTS_H_
#define ORV_HOST_PROTOCOL_ARGUMENTS_H_

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "Uefi.h"

namespace orv::host {

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// Nothing real installs this many interfaces in one call; a missing
// terminator is read as a fault rather than walked forever.
constexpr size_t kMaxInstallPairs = 64;

using InstallPairs = std::vector<std::pair<EFI_GUID *, void *>>;

// Reads the pairs from Args, started after the handle, up to the null GUID
// that ends them. False when no null GUID comes within kMaxInstallPairs
// pairs; Pairs then holds what was read.
bool ReadInstallPairs(__builtin_ms_va_list &Args, InstallPairs &Pairs);

}  // namespace orv::host

#endif
