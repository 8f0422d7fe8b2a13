// What the firmware itself holds: the board data and the DSDT as the
// firmware's own EFI_FIRMWARE_VOLUME2_PROTOCOL instances return them, found by
// the same search the driver is meant to make (every volume in handle order,
// section instances in order). The driver's record is judged against this.
#ifndef ORV_QEMU_SCENARIOS_ORACLE_H_
#define ORV_QEMU_SCENARIOS_ORACLE_H_

#include "Uefi.h"

namespace orv::check {

struct FoundSection {
  bool Found;
  UINTN Volume;     // index in the firmware's volume-handle order
  UINTN Instance;   // section instance within the file
  UINT8 *Data;      // the checker's own copy, from pool
  UINTN Size;
};

enum BoardTable { kPciTable, kSioTable, kIoapicTable, kBoardTableCount };

struct Oracle {
  UINTN VolumeCount;
  INTN ScenarioVolume;                 // index of the scenario's volume, -1 if not listed
  FoundSection Board;                  // after the 16-byte subtype GUID
  FoundSection Dsdt;                   // first raw section of the ACPI table storage file
  bool ScenarioHasAcpiFile;
  INTN TableOffset[kBoardTableCount];  // signature offset in Board.Data, -1 when absent
};

// Prints one INFO line per volume as it goes.
EFI_STATUS BuildOracle(EFI_HANDLE ScenarioVolume, Oracle *Out);

const CHAR8 *BoardTableName(BoardTable Table);

}  // namespace orv::check

#endif
