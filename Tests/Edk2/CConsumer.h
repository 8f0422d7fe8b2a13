// What the C consumer (CConsumer.c) offers the program that runs it on a
// published record; C and C++.
#ifndef ORV_TESTS_EDK2_C_CONSUMER_H_
#define ORV_TESTS_EDK2_C_CONSUMER_H_

#include "Protocol/BoardInfo2.h"

// CheckBoardRecord's fault bits.
#define BOARD_RECORD_REVISION 0x01u  // not the revision the consumer was built for
#define BOARD_RECORD_RESERVED 0x02u  // a reserved field not 0
#define BOARD_RECORD_PCI      0x04u  // no PCI table, or not at "$PCIDATA"
#define BOARD_RECORD_SIO      0x08u  // an SIO table not at "$SIODATA"
#define BOARD_RECORD_APIC     0x10u  // an IOAPIC table not at "$APIDATA"
#define BOARD_RECORD_DSDT     0x20u  // a DSDT without its signature or of another length; a length without one

#ifdef __cplusplus
extern "C" {
#endif
UINTN CountBoardTables(CONST BOARD_INFO2_PROTOCOL *Record);
UINT32 CheckBoardRecord(CONST BOARD_INFO2_PROTOCOL *Record);
#ifdef __cplusplus
}
#endif

#endif
