// GUID text in the registry form (8-4-4-4-12 hex digits), and comparison.
#ifndef ORV_HOST_GUID_H_
#define ORV_HOST_GUID_H_

#include <string>

#include "Host/ProtocolArguments.h"  // SameGuid
#include "Uefi.h"

namespace orv::host {

// Accepts the bare form or one wrapped in braces; digits of either case.
bool ParseGuid(const std::string &Text, EFI_GUID &Guid);
// Upper-case, no braces: 9F3A0016-AE55-4288-829D-D55FD3AAC347.
std::string FormatGuid(const EFI_GUID &Guid);

}  // namespace orv::host

#endif
