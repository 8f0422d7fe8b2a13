// The board-information driver: finds the board tables and the DSDT in the
// firmware volumes and publishes their addresses as BOARD_INFO2_PROTOCOL.
#ifndef ORV_BOARD_INFO2_H_
#define ORV_BOARD_INFO2_H_

#include "Uefi.h"
#include "Protocol/BoardInfo2.h"

// The module's entry routine, called once by the entry frame. Steps aside with
// the lookup's status when a record is already published; otherwise returns
// the installation's status, or the failing status after an assertion halt
// when the board data or its PCI table is missing.
// C linkage: EDK II's AutoGen (C) calls it by its INF name.
extern "C" EFI_STATUS EFIAPI BoardInfo2Entry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Reads a section of the firmware file FileGuid from the first volume, in
// handle order, that has one: the first raw section when SubtypeGuid is null,
// else the contents after the 16-byte subtype GUID of the first
// freeform-subtype section (lowest instance) whose GUID matches. The buffer
// comes from the volume service and belongs to the caller. The outputs are
// written only on success; EFI_NOT_FOUND otherwise.
EFI_STATUS ReadFvSection(OUT VOID **SectionAddress, OUT UINTN *SectionSize, IN CONST EFI_GUID *FileGuid,
                         IN CONST EFI_GUID *SubtypeGuid OPTIONAL);

// Finds the lowest offset of Buffer holding the 8-byte Signature (as a
// little-endian word), for every start from 0 to Size - 8. Reads only inside
// [Buffer, Buffer + Size). EFI_INVALID_PARAMETER for a null address or a size
// of 0, EFI_NOT_FOUND when absent; *Found is written only on success.
EFI_STATUS FindTableSignature(IN CONST VOID *Buffer, IN UINTN Size, IN UINT64 Signature, OUT VOID **Found);

// 0 when equal, else the first differing bytes' difference, each byte taken as
// a signed 8-bit value.
INTN CompareBytes(IN CONST VOID *First, IN CONST VOID *Second, IN UINTN Length);

#ifdef ORV_HOST_TEST
// Host test build only. The assertion halt spins on a local flag until a
// debugger clears it. Here the halt publishes that flag's address before it
// sends the ASSERT text and clears the pointer after the loop, so a test (or
// the status-code fake that receives the text) can release it by writing 0.
// The image's loop is the same; only the publishing is left out there.
extern volatile UINT8 *volatile gAssertHaltFlag;

// Puts the record and the module state back to their values at load.
VOID ResetBoardInfoStateForTest();
#endif

#endif
