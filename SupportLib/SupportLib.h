// The support library's public face: start-up, the trace call the driver
// reports through, and the text formatter behind it, which writes into a
// bounded buffer or through a caller's sink (the images' one printer).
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

// Takes the formatter's output one character at a time. Answering FALSE
// refuses that character and ends the output.
typedef BOOLEAN (*TEXT_SINK)(IN VOID *Context, IN CHAR8 Character);

// The same formatting as FormatText, handed to Sink (with Context) instead of
// a buffer: no room, no NUL. Returns the characters the sink took, or all
// ones when Sink or Format is null.
UINTN EFIAPI FormatToSink(IN TEXT_SINK Sink, IN VOID *Context, IN CONST CHAR8 *Format, ...);
UINTN FormatToSinkV(IN TEXT_SINK Sink, IN VOID *Context, IN CONST CHAR8 *Format, IN VA_LIST Marker);

// Whether Length bytes at First equal those at Second; and two GUIDs, byte
// for byte.
BOOLEAN SameBytes(IN CONST VOID *First, IN CONST VOID *Second, IN UINTN Length);
BOOLEAN SameGuid(IN CONST EFI_GUID *First, IN CONST EFI_GUID *Second);

// The status's name without its "EFI_" prefix ("NOT_FOUND" for
// EFI_NOT_FOUND), or null when its class does not name that index. '%r'
// prints it; an image that words unnamed codes its own way asks here.
CONST CHAR8 *GetStatusName(IN EFI_STATUS Status);

#ifdef __cplusplus
}
#endif

#endif
