// The EDK II side of the decoder oracle: compiled against EDK II's own
// headers (MdePkg, MdeModulePkg) with its decompressors, freestanding. It
// gives them the few BaseLib, BaseMemoryLib and DebugLib routines they call,
// and hands plain entry points to the host side (Edk2Main.c). An ASSERT
// ends the process as a debug build of the firmware halts.
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiDecompressLib.h>

#include "BaseUefiDecompressLibInternals.h"
#include "LzmaDecompressLibInternal.h"

// The host's, outside the hidden visibility EDK II's X64 headers set.
__attribute__((visibility("default"))) void *malloc(UINTN Size);
__attribute__((visibility("default"))) void free(void *P);
__attribute__((visibility("default"))) void OrvAssertFailed(const char *File, UINTN Line, const char *Description);

VOID *EFIAPI CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *D = Destination;
  CONST UINT8 *S = Source;
  if (D < S) {
    for (UINTN I = 0; I < Length; ++I) D[I] = S[I];
  } else {
    for (UINTN I = Length; I > 0; --I) D[I - 1] = S[I - 1];
  }
  return Destination;
}

VOID *EFIAPI SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  for (UINTN I = 0; I < Length; ++I) ((UINT8 *)Buffer)[I] = Value;
  return Buffer;
}

VOID *EFIAPI SetMem16(VOID *Buffer, UINTN Length, UINT16 Value) {
  for (UINTN I = 0; I < Length / 2; ++I) ((UINT16 *)Buffer)[I] = Value;
  return Buffer;
}

UINT64 EFIAPI LShiftU64(UINT64 Operand, UINTN Count) { return Operand << Count; }

UINT32 EFIAPI ReadUnaligned32(CONST UINT32 *Buffer) {
  CONST UINT8 *B = (CONST UINT8 *)Buffer;
  return B[0] | (UINT32)B[1] << 8 | (UINT32)B[2] << 16 | (UINT32)B[3] << 24;
}

BOOLEAN EFIAPI DebugAssertEnabled(VOID) { return TRUE; }

VOID EFIAPI DebugAssert(IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description) {
  OrvAssertFailed(FileName, LineNumber, Description);
}

// Kind 0: the standard compression (UefiDecompress), 1: the Tiano form
// (version 2, as the Tiano GUIDed handler calls it), 2: LZMA. GetInfo first,
// as the DXE core and the GUIDed handlers call it; its status is returned
// when it fails. Out gets the output the decoder wrote, OutSize its size.
UINT64 OrvEdk2Decode(int Kind, const void *Source, UINT32 SourceSize, void **Out, UINT32 *OutSize) {
  UINT32 ScratchSize = 0;
  RETURN_STATUS Status = Kind == 2 ? LzmaUefiDecompressGetInfo(Source, SourceSize, OutSize, &ScratchSize)
                                   : UefiDecompressGetInfo(Source, SourceSize, OutSize, &ScratchSize);
  if (RETURN_ERROR(Status)) return Status;
  *Out = malloc(*OutSize ? *OutSize : 1);
  void *Scratch = malloc(ScratchSize ? ScratchSize : 1);
  if (!*Out || !Scratch) return RETURN_OUT_OF_RESOURCES;
  if (Kind == 2) Status = LzmaUefiDecompress(Source, SourceSize, *Out, Scratch);
  else if (Kind == 1) Status = UefiTianoDecompress(Source, *Out, Scratch, 2);
  else Status = UefiDecompress(Source, *Out, Scratch);
  free(Scratch);
  return Status;
}
