// The driver's messages as a listener receives them, written out in full so
// that tests compare them byte for byte. Written apart from the driver's own
// format strings, so that a change to those shows here as a failure.
//
// Freestanding (no standard library): the host tests, the firmware checker,
// the benchmarks and the fuzz seeds all include it. A message that carries a
// status takes the status's text as a macro argument: "EFI_NOT_FOUND" for the
// message as it arrives, or a directive such as "%r" for a format string that
// must produce it. OvmfPlatform/run_platform.py reads the k... definitions
// after the C preprocessor has expanded them.
#ifndef ORV_TESTS_FIXTURES_DRIVER_MESSAGES_H_
#define ORV_TESTS_FIXTURES_DRIVER_MESSAGES_H_

// The rule that frames every warning: 86 equals signs.
#define ORV_MESSAGE_RULE "======================================================================================"

// The warnings for a table the driver did not find, with the lookup's status.
#define ORV_DSDT_WARNING(Status)                                              \
  "OrvBrdInfo: !!!WARNING!!! Can't find DSDT Table in BIOS FV - " Status ".\n" \
  "            !!!WARNING!!! Check your project ACPI settings...\n"
#define ORV_SIO_WARNING(Status)                                                   \
  "OrvBrdInfo: !!!WARNING!!! Can't find SIO Data Table in BIOS FV - " Status ".\n" \
  "            !!!WARNING!!! Check your project SIO settings...\n"
#define ORV_APIC_WARNING(Status)                                                     \
  "OrvBrdInfo: !!!WARNING!!! Can't find IOAPIC Data Table in BIOS FV - " Status ".\n" \
  "            !!!WARNING!!! Check your project APIC and ROUTER settings...\n"

// The one message of a driver that steps aside, with the status of the lookup
// that found the record already published.
#define ORV_STEP_ASIDE(Status) "OrvBrdInfo: Multi-Platform BrdInfo present Status=" Status " Exiting"

namespace orv::test {

static_assert(sizeof(ORV_MESSAGE_RULE) == 86 + 1, "a rule is 86 equals signs");

inline constexpr char kRuleOpen[] = "\n" ORV_MESSAGE_RULE "\n";
inline constexpr char kRuleClose[] = ORV_MESSAGE_RULE "\n\n";

// The warnings for a lookup that failed with EFI_NOT_FOUND.
inline constexpr char kDsdtWarning[] = ORV_DSDT_WARNING("EFI_NOT_FOUND");
inline constexpr char kSioWarning[] = ORV_SIO_WARNING("EFI_NOT_FOUND");
inline constexpr char kApicWarning[] = ORV_APIC_WARNING("EFI_NOT_FOUND");

// Stepping aside for a record that a lookup returned with EFI_SUCCESS.
inline constexpr char kStepAside[] = ORV_STEP_ASIDE("EFI_SUCCESS");

}  // namespace orv::test

#endif
