// The driver's messages as a listener receives them, written out in full so
// that tests compare them byte for byte.
#ifndef ORV_TESTS_FIXTURES_DRIVER_MESSAGES_H_
#define ORV_TESTS_FIXTURES_DRIVER_MESSAGES_H_

#include <string>

namespace orv::test {

// The two rules that frame every warning: 86 equals signs.
inline const std::string kRuleOpen = "\n" + std::string(86, '=') + "\n";
inline const std::string kRuleClose = std::string(86, '=') + "\n\n";

// The warnings for a lookup that failed with EFI_NOT_FOUND.
inline const std::string kDsdtWarning =
    "OrvBrdInfo: !!!WARNING!!! Can't find DSDT Table in BIOS FV - EFI_NOT_FOUND.\n"
    "            !!!WARNING!!! Check your project ACPI settings...\n";
inline const std::string kSioWarning =
    "OrvBrdInfo: !!!WARNING!!! Can't find SIO Data Table in BIOS FV - EFI_NOT_FOUND.\n"
    "            !!!WARNING!!! Check your project SIO settings...\n";
inline const std::string kApicWarning =
    "OrvBrdInfo: !!!WARNING!!! Can't find IOAPIC Data Table in BIOS FV - EFI_NOT_FOUND.\n"
    "            !!!WARNING!!! Check your project APIC and ROUTER settings...\n";

}  // namespace orv::test

#endif
