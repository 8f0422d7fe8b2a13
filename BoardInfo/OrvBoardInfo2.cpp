// The board-information driver. Runs once at DXE dispatch: unless another
// driver has already published a BOARD_INFO2_PROTOCOL, it reads the
// board-data section and the DSDT from the firmware volumes, finds the PCI,
// SIO and IOAPIC tables in the board data by their signatures, and installs
// its record pointing at all of them.
#include "BoardInfo/OrvBoardInfo2.h"

#include "Pi/PiFirmwareFile.h"
#include "Protocol/FirmwareVolume2.h"
#include "SupportLib/SupportLib.h"

// The four GUIDs of Protocol/BoardInfo2.h are defined by the build: EDK II's
// AutoGen from the package declaration, StandaloneImage/ModuleGuids.cpp in the
// standalone build.

// GCC and clang (GCC5, CLANGPDB, the standalone build) use their builtins and
// the SSE2 search; other compilers, MSVC among them, the portable code. Clang
// is named apart: targeting MSVC's ABI, as the standalone image does, it does
// not define __GNUC__. A host test build defines ORV_PORTABLE_CODE to run the
// portable code too.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(ORV_PORTABLE_CODE)
#define ORV_GNU_BUILTINS 1
#else
#define ORV_GNU_BUILTINS 0
#endif

#if ORV_GNU_BUILTINS && (defined(__x86_64__) || defined(_M_X64))
#define ORV_VECTOR_SEARCH 1
#else
#define ORV_VECTOR_SEARCH 0
#endif

// Two boot-services pointers exist. gBS comes with the entry frame
// (StandaloneImage/UefiDriverEntryPoint.cpp standalone, UefiBootServicesTableLib
// under EDK II); the driver never uses it. It calls every service through
// gLibBootServices, which InitSupportLibrary sets from the same system table,
// so both builds and the host fakes have one pointer to follow. Messages go
// out at TRACE_LEVEL_ALL, a level of all ones: whatever levels a platform's
// listener filters on, the driver's warnings and assertions pass.

#ifdef ORV_HOST_TEST
volatile UINT8 *volatile gAssertHaltFlag;
#endif

namespace {

// ---- Module state ----------------------------------------------------------

EFI_GUID mFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

// The published record. Consumers read it in place for the rest of the boot,
// so its layout is fixed (Protocol/BoardInfo2.h pins every offset) and it
// never moves; fields of tables not found keep 0. The revision is part of the
// image and never written.
#define BOARD_INFO2_AS_BUILT {BOARD_INFO2_PROTOCOL_REVISION, 0, NULL, NULL, NULL, NULL, 0, {0}}
BOARD_INFO2_PROTOCOL mBoardInfo2 = BOARD_INFO2_AS_BUILT;

// The board-data buffer the table fields point into, and (in the record
// itself) the DSDT buffer. The volume service allocated both for us; they are
// never freed.
VOID *mBoardData;
UINTN mBoardDataSize;
// Null until installation, so the firmware creates a new handle.
EFI_HANDLE mBoardInfo2Handle;

// ---- Byte routines ---------------------------------------------------------

// Eight bytes at any alignment, as one little-endian word.
UINT64 LoadWord(CONST UINT8 *Address) {
#if ORV_GNU_BUILTINS
  UINT64 Word;
  __builtin_memcpy(&Word, Address, sizeof Word);
  return Word;
#else
  UINT64 Word = 0;
  for (UINTN Index = sizeof Word; Index-- != 0;) Word = (Word << 8) | Address[Index];
  return Word;
#endif
}

#if ORV_VECTOR_SEARCH
// Sixteen bytes as one SSE2 register. SSE2 is the x64 baseline, UEFI runs x64
// code with SSE enabled and its calling convention preserves XMM6-15; the
// image is otherwise built for general registers only, so the search asks for
// SSE2 itself.
typedef CHAR8 BYTES16 __attribute__((vector_size(16)));
#define SSE2_CODE __attribute__((target("sse2")))

// Bit i set when byte i of Block equals Byte.
SSE2_CODE UINT32 MatchingBytes(CONST UINT8 *Block, BYTES16 Byte) {
  BYTES16 Bytes;
  __builtin_memcpy(&Bytes, Block, sizeof Bytes);
  return (UINT32)__builtin_ia32_pmovmskb128(Bytes == Byte);
}

// Sixteen starts per step: the starts whose byte equals the signature's first
// byte are flagged at once, and only those get the full 8-byte compare, lowest
// first. A step is taken only while all its 16 starts have 8 bytes in the
// buffer, so every load lies inside it. Returns the first matching start, or
// the first start not yet looked at.
SSE2_CODE CONST UINT8 *SearchBlocks(CONST UINT8 *At, CONST UINT8 *End, UINT64 Signature) {
  CONST BYTES16 First = BYTES16{} + (CHAR8)Signature;
  for (; (UINTN)(End - At) >= sizeof(BYTES16) + sizeof(UINT64); At += sizeof(BYTES16)) {
    for (UINT32 Flagged = MatchingBytes(At, First); Flagged != 0; Flagged &= Flagged - 1) {
      CONST UINT8 *Start = At + __builtin_ctz(Flagged);
      if (LoadWord(Start) == Signature) return Start;
    }
  }
  return At;
}
#else
#define SSE2_CODE
#endif

// ---- Assertions ------------------------------------------------------------

// Reports a failed assertion, then stops here until an attached debugger sets
// the flag to 0; the caller then goes on with its failure path.
VOID HaltOnAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  volatile UINT8 Halted = 1;
#ifdef ORV_HOST_TEST
  // Published before the text goes out, so whoever receives the text can
  // release the halt (see OrvBoardInfo2.h).
  gAssertHaltFlag = &Halted;
#endif
  TraceMessage(TRACE_LEVEL_ALL, "ASSERT in %s on %i: %s\n", FileName, LineNumber, Description);
  while (Halted != 0) {
  }
#ifdef ORV_HOST_TEST
  gAssertHaltFlag = NULL;
#endif
}

#define ASSERT_EFI_ERROR(StatusValue)                                                        \
  do {                                                                                       \
    if (EFI_ERROR(StatusValue)) {                                                            \
      HaltOnAssert(__FILE__, (UINTN)__LINE__, "!EFI_ERROR(" #StatusValue ")");               \
    }                                                                                        \
  } while (FALSE)

// ---- Optional tables -------------------------------------------------------

// The optional tables, looked for (and warned about) in this order: the DSDT
// from the volumes, then the SIO and IOAPIC tables of the board data.
struct OPTIONAL_TABLE {
  UINT64 Signature;                    // in the board data; 0 for the DSDT
  VOID *BOARD_INFO2_PROTOCOL::*Field;  // where the table's address goes
  CONST CHAR8 *Table;                  // the names the warning gives
  CONST CHAR8 *Settings;
};

CONST OPTIONAL_TABLE mOptionalTables[] = {
    // No signature: the DSDT is a file of its own (the first raw section of
    // the ACPI table storage file), not a table inside the board data.
    {0, &BOARD_INFO2_PROTOCOL::DsdtTable, "DSDT", "ACPI"},
    {BOARD_SIO_DATA_SIGNATURE, &BOARD_INFO2_PROTOCOL::SioDataTable, "SIO Data", "SIO"},
    {BOARD_APIC_DATA_SIGNATURE, &BOARD_INFO2_PROTOCOL::ApicDataTable, "IOAPIC Data", "APIC and ROUTER"},
};

// A warning's frame: a line of 86 equals signs.
CONST UINTN RULE_LENGTH = 86;

// An optional table is missing: framed by two rules, so it stands out in a
// boot log. The three warnings differ only in the table and settings named.
VOID WarnMissingTable(CONST OPTIONAL_TABLE &Missing, EFI_STATUS Status) {
  // Built here: a loop is smaller than the 87 bytes of the text.
  CHAR8 Rule[RULE_LENGTH + 1];
  for (UINTN Index = 0; Index < RULE_LENGTH; ++Index) Rule[Index] = '=';
  Rule[RULE_LENGTH] = '\0';
  TraceMessage(TRACE_LEVEL_ALL, "\n%s\n", Rule);
  TraceMessage(TRACE_LEVEL_ALL,
               "OrvBrdInfo: !!!WARNING!!! Can't find %s Table in BIOS FV - %r.\n"
               "            !!!WARNING!!! Check your project %s settings...\n",
               Missing.Table, Status, Missing.Settings);
  TraceMessage(TRACE_LEVEL_ALL, "%s\n\n", Rule);
}

}  // namespace

INTN CompareBytes(IN CONST VOID *First, IN CONST VOID *Second, IN UINTN Length) {
  CONST INT8 *Left = (CONST INT8 *)First;
  CONST INT8 *Right = (CONST INT8 *)Second;
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Left[Index] != Right[Index]) return (INTN)Left[Index] - (INTN)Right[Index];
  }
  return 0;
}

// The starts 0 to Size - 8 in ascending order: sixteen at a time while the
// vector search can take them, then (in the portable code, all of them) one by
// one.
SSE2_CODE EFI_STATUS FindTableSignature(IN CONST VOID *Buffer, IN UINTN Size, IN UINT64 Signature, OUT VOID **Found) {
  if (Buffer == NULL || Found == NULL || Size == 0) return EFI_INVALID_PARAMETER;

  CONST UINT8 *At = (CONST UINT8 *)Buffer;
  CONST UINT8 *End = At + Size;
#if ORV_VECTOR_SEARCH
  At = SearchBlocks(At, End, Signature);
#endif
  for (; (UINTN)(End - At) >= sizeof(UINT64); ++At) {
    if (LoadWord(At) == Signature) {
      *Found = (VOID *)At;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ReadFvSection(OUT VOID **SectionAddress, OUT UINTN *SectionSize, IN CONST EFI_GUID *FileGuid,
                         IN CONST EFI_GUID *SubtypeGuid OPTIONAL) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  // Whatever the service said, to the caller no volume means no section.
  if (EFI_ERROR(gLibBootServices->LocateHandleBuffer(ByProtocol, &mFirmwareVolume2ProtocolGuid, NULL, &HandleCount,
                                                     &Handles))) {
    return EFI_NOT_FOUND;
  }

  // Freeform-subtype contents start with the section's subtype GUID, which
  // must match and is left out of the answer. A raw section is taken whole.
  CONST UINTN Skip = SubtypeGuid != NULL ? sizeof(EFI_GUID) : 0;
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (UINTN Index = 0; Handles != NULL && Index < HandleCount && EFI_ERROR(Result); ++Index) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = NULL;
    if (EFI_ERROR(gLibBootServices->HandleProtocol(Handles[Index], &mFirmwareVolume2ProtocolGuid, (VOID **)&Volume))) {
      continue;
    }

    // The service stops the instances with an error (normally
    // EFI_NOT_FOUND); the volume is then done with.
    for (UINTN Instance = 0; EFI_ERROR(Result); ++Instance) {
      VOID *Buffer = NULL;  // null: the service allocates the buffer
      UINTN Size = 0;
      UINT32 AuthenticationStatus;
      EFI_STATUS Status = Volume->ReadSection(Volume, FileGuid,
                                              Skip != 0 ? EFI_SECTION_FREEFORM_SUBTYPE_GUID : EFI_SECTION_RAW,
                                              Instance, &Buffer, &Size, &AuthenticationStatus);
      if (EFI_ERROR(Status)) break;
      // Too short to hold a subtype GUID means no match.
      if (Skip == 0 || (Buffer != NULL && Size >= Skip && CompareBytes(Buffer, SubtypeGuid, Skip) == 0)) {
        *SectionAddress = (UINT8 *)Buffer + Skip;
        *SectionSize = Size - Skip;
        Result = Status;
      } else if (Buffer != NULL) {
        gLibBootServices->FreePool(Buffer);
      }
    }
  }

  if (Handles != NULL) gLibBootServices->FreePool(Handles);
  return Result;
}

EFI_STATUS EFIAPI BoardInfo2Entry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  InitSupportLibrary(ImageHandle, SystemTable);

  // A driver serving several platforms may have published the record first.
  VOID *Published = NULL;
  EFI_STATUS Status = gLibBootServices->LocateProtocol(&gBoardInfo2ProtocolGuid, NULL, &Published);
  if (!EFI_ERROR(Status)) {
    TraceMessage(TRACE_LEVEL_ALL, "OrvBrdInfo: Multi-Platform BrdInfo present Status=%r Exiting", Status);
    return Status;
  }

  BOARD_INFO2_PROTOCOL *Record = &mBoardInfo2;

  // Without the board data and its PCI table the board cannot be described.
  Status = ReadFvSection(&mBoardData, &mBoardDataSize, &gBoardDataFileGuid, &gBoardDataSectionGuid);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return Status;

  Status = FindTableSignature(mBoardData, mBoardDataSize, BOARD_PCI_DATA_SIGNATURE, &Record->PciDataTable);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return Status;

  // The rest is optional: warn and publish without it. The outputs are
  // written only on success: a missing table leaves its fields 0.
  for (CONST OPTIONAL_TABLE &Optional : mOptionalTables) {
    VOID **Field = &(Record->*Optional.Field);
    Status = Optional.Signature == 0
                 ? ReadFvSection(Field, &Record->DsdtLength, &gAcpiTableStorageFileGuid, NULL)
                 : FindTableSignature(mBoardData, mBoardDataSize, Optional.Signature, Field);
    if (EFI_ERROR(Status)) WarnMissingTable(Optional, Status);
  }

  return gLibBootServices->InstallMultipleProtocolInterfaces(&mBoardInfo2Handle, &gBoardInfo2ProtocolGuid,
                                                             Record, (VOID *)NULL);
}

#ifdef ORV_HOST_TEST
VOID ResetBoardInfoStateForTest() {
  mBoardInfo2 = BOARD_INFO2_PROTOCOL BOARD_INFO2_AS_BUILT;
  mBoardData = NULL;
  mBoardDataSize = 0;
  mBoardInfo2Handle = NULL;
  gAssertHaltFlag = NULL;
}
#endif
