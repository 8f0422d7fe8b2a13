// The scenario a boot runs, read from a text file on the checker's own drive:
// one "key value" pair per line, '#' starts a comment, its keys and values
// those of ScenarioFile.facts. The runner writes it next to the volume it
// describes.
#ifndef ORV_QEMU_SCENARIOS_SCENARIO_H_
#define ORV_QEMU_SCENARIOS_SCENARIO_H_

#include "Uefi.h"

namespace orv::check {

enum class Outcome { Unknown, Published, SteppedAside, Halted };
enum class Presence { Unknown, Present, Absent };

struct Scenario {
  CHAR8 Name[64];
  EFI_GUID DriverFile;         // FFS name of the driver in the scenario volume
  bool HasDriverFile;
  Outcome Expected;
  bool Preinstall;             // the checker publishes a record before dispatch
  Presence Pci, Sio, Ioapic;   // tables in the board data, as the volume was built
  Presence AcpiFile;           // the scenario volume's own ACPI table storage file
  INTN BoardInstance;          // section instance expected to match, -1 when unsaid
  bool PackedDriver;           // the driver is linked packed below the page size, so unprotected
  bool WriteCode;              // after the report, the checker writes to the driver's code
};

// Parses the file's contents; on a fault prints a FAIL line naming the line
// and returns false.
bool ParseScenario(const CHAR8 *Text, UINTN Size, Scenario *Out);

// Reads a whole file of the drive the checker was loaded from into pool
// memory (NUL-terminated, for text).
EFI_STATUS ReadDriveFile(const CHAR16 *Path, VOID **Data, UINTN *Size);

}  // namespace orv::check

#endif
