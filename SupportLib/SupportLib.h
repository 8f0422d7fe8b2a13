// The support library's public face: start-up, the trace call the driver
// reports through, and the bounded text formatter behind it.
//
// The library keeps its own copy of the boot-services table; every boot
// service the driver calls goes through gLibBootServices, so one pointer is
// what the image uses and what a host fake replaces.
#ifndef ORV_SUPPORT_LIB_H_
#define ORV_SUPPORT_LIB_H_

#include "Uefi.h"

// Every message of the driver is sent at this level.
#define TRACE_LEVEL_ALL ((UINTN)-1)

// C linkage: EDK II modules written in C can use the library class too.
#ifdef __cplusplus
extern "C" {
#endif

extern EFI_BOOT_SERVICES *gLibBootServices;

// Caches the system table and its boot-services table. Only the first call
// counts; later calls change nothing.
VOID InitSupportLibrary(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Variadic functions are EFIAPI and take a VA_LIST in their V forms: the one
// argument-list convention that holds on every toolchain (see VA_LIST).

// Formats a message and sends it as a debug status code, unless the level is
// masked off. Messages sent while no status-code listener exists are lost.
VOID EFIAPI TraceMessage(IN UINTN Level, IN CONST CHAR8 *Format, ...);

// Writes NUL-terminated text into Buffer, never more than Room bytes with the
// NUL. Returns the characters written before the NUL (at most Room - 1), or
// all ones when Buffer or Format is null. A Room of 0 writes nothing.
//
// Directives: %s %a (8-bit text), %S (16-bit text), %c, %g %G (EFI_GUID *),
// %r (EFI_STATUS by name), %d %i %x %X %p (32-bit) and %ld %li %lx %lX %lp
// (64-bit), with an optional '0' pad and a width (digits or '*'). Every
// argument takes one 8-byte slot; pass integers as UINTN or UINT64. A directive
// not in this list prints nothing and its text is read again as format text.
UINTN EFIAPI FormatText(OUT CHAR8 *Buffer, IN UINTN Room, IN CONST CHAR8 *Format, ...);
UINTN FormatTextV(OUT CHAR8 *Buffer, IN UINTN Room, IN CONST CHAR8 *Format, IN VA_LIST Marker);

#ifdef __cplusplus
}
#endif

#endif
