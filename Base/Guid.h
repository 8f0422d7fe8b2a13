// GUID equality, and GUID text in the registry form (8-4-4-4-12 hex digits).
#ifndef ORV_BASE_GUID_H_
#define ORV_BASE_GUID_H_

#include <cstring>
#include <string>

#include "Uefi.h"

namespace orv::base {

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// Accepts the bare form or one wrapped in braces; digits of either case.
bool ParseGuid(const std::string &Text, EFI_GUID &Guid);
// Upper-case, no braces: 9F3A0016-AE55-4288-829D-D55FD3AAC347.
std::string FormatGuid(const EFI_GUID &Guid);

}  // namespace orv::base

#endif
