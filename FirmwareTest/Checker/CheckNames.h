// Every check the checker reports: its constant, its name on the serial port
// ("ORVCHK PASS name: ..."), and the reports that must hold it. The runner,
// FirmwareTest/run_scenarios.py, reads the ORV_CHECK lines of this table (one
// check a line, the three arguments as written here) for what it requires, so
// a check is named in this one place.
//
// A report is named by the scenario's outcome (published, stepped-aside,
// halted, and halted-released for a halt the runner released), or, for a
// driver that stays resident, by the protection the scenario expects of its
// pages (protection-applied, protection-none). A check required nowhere is
// reported only when it applies (a scenario naming a board-data instance, a
// scenario file that cannot be read).
#ifndef ORV_FIRMWARE_TEST_CHECK_NAMES_H_
#define ORV_FIRMWARE_TEST_CHECK_NAMES_H_

#include "Uefi.h"

namespace orv::check {

#define ORV_CHECK(Constant, Name, RequiredIn) inline constexpr CHAR8 Constant[] = Name

// Setting up: the listener, the scenario, the volume handed to the dispatcher.
ORV_CHECK(kCheckListenerRegistered, "listener-registered", "published stepped-aside halted halted-released");
ORV_CHECK(kCheckScenarioFile, "scenario-file", "");
ORV_CHECK(kCheckScenarioRead, "scenario-read", "published stepped-aside halted halted-released");
ORV_CHECK(kCheckDxeServices, "dxe-services", "published stepped-aside halted-released");
ORV_CHECK(kCheckVolumeRead, "volume-read", "published stepped-aside halted-released");
ORV_CHECK(kCheckVolumeProcessed, "volume-processed", "published stepped-aside halted halted-released");
ORV_CHECK(kCheckVolumeHasFv2, "volume-has-fv2", "published stepped-aside halted-released");
ORV_CHECK(kCheckRecordPreinstall, "record-preinstall", "stepped-aside");
ORV_CHECK(kCheckDispatch, "dispatch", "published stepped-aside halted-released");
ORV_CHECK(kCheckVolumesListed, "volumes-listed", "published stepped-aside halted-released");

// What the firmware's own volume protocol says the scenario volume holds.
ORV_CHECK(kCheckScenarioVolumeListed, "scenario-volume-listed", "published stepped-aside halted-released");
ORV_CHECK(kCheckOracleBoardData, "oracle-board-data", "published halted-released");
ORV_CHECK(kCheckOracleBoardInstance, "oracle-board-instance", "");
ORV_CHECK(kCheckOracleTable, "oracle-table", "published");
ORV_CHECK(kCheckOracleAcpiFile, "oracle-acpi-file", "published");

// The driver's image and its record.
ORV_CHECK(kCheckRecordHandles, "record-handles", "published stepped-aside halted-released");
ORV_CHECK(kCheckDriverImage, "driver-image", "published stepped-aside halted-released");
ORV_CHECK(kCheckFirmwareStartReports, "firmware-start-reports", "published stepped-aside halted-released");
ORV_CHECK(kCheckRecordAbsent, "record-absent", "halted-released");
ORV_CHECK(kCheckRecordPreinstalled, "record-preinstalled", "stepped-aside");
ORV_CHECK(kCheckRecordLocated, "record-located", "published");
ORV_CHECK(kCheckRecordConstantFields, "record-constant-fields", "published");
ORV_CHECK(kCheckRecordBoardData, "record-board-data", "published");
ORV_CHECK(kCheckRecordPci, "record-pci", "published");
ORV_CHECK(kCheckRecordSio, "record-sio", "published");
ORV_CHECK(kCheckRecordIoapic, "record-ioapic", "published");
ORV_CHECK(kCheckRecordDsdt, "record-dsdt", "published");

// The driver's messages.
ORV_CHECK(kCheckMessages, "messages", "halted-released");
ORV_CHECK(kCheckMessageCount, "message-count", "published stepped-aside");
ORV_CHECK(kCheckMessage, "message", "stepped-aside");
ORV_CHECK(kCheckRecordHeaders, "record-headers", "published stepped-aside halted-released");
ORV_CHECK(kCheckAssertRecordHeader, "assert-record-header", "halted");
ORV_CHECK(kCheckAssertText, "assert-text", "halted");

// The protection of a resident driver's pages.
ORV_CHECK(kCheckImageSectionAlignment, "image-section-alignment", "protection-applied protection-none");
ORV_CHECK(kCheckImageLeftUnprotected, "image-left-unprotected", "protection-none");
ORV_CHECK(kCheckImagePagesCodeRo, "image-pages-code-ro", "protection-applied");
ORV_CHECK(kCheckImagePagesDataNx, "image-pages-data-nx", "protection-applied");

#undef ORV_CHECK

}  // namespace orv::check

#endif
