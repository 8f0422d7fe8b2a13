// The board-information driver. Runs once at DXE dispatch: unless another
// driver has already published a BOARD_INFO2_PROTOCOL, it reads the
// board-data section and the DSDT from the firmware volumes, finds the PCI,
// SIO and IOAPIC tables in the board data by their signatures, and installs
// its record pointing at all of them.
#include "BoardInfo/OrvBoardInfo2.h"

#include "Pi/PiFirmwareFile.h"
#include "Protocol/FirmwareVolume2.h"
#include "SupportLib/SupportLib.h"

EFI_GUID gBoardInfo2ProtocolGuid = BOARD_INFO2_PROTOCOL_GUID;
EFI_GUID gBoardDataFileGuid = BOARD_DATA_FILE_GUID;
EFI_GUID gBoardDataSectionGuid = BOARD_DATA_SECTION_GUID;
EFI_GUID gAcpiTableStorageFileGuid = ACPI_TABLE_STORAGE_FILE_GUID;

namespace {

EFI_GUID mFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

// The published record. Consumers read it in place for the rest of the boot,
// so its layout is fixed and it never moves; fields of tables not found keep 0.
#define BOARD_INFO2_AS_BUILT {BOARD_INFO2_PROTOCOL_REVISION, 0, NULL, NULL, NULL, NULL, 0, {0}}
BOARD_INFO2_PROTOCOL mBoardInfo2 = BOARD_INFO2_AS_BUILT;

static_assert(__builtin_offsetof(BOARD_INFO2_PROTOCOL, Revision) == 0, "published layout");
static_assert(__builtin_offsetof(BOARD_INFO2_PROTOCOL, Reserved0) == 8, "published layout");
static_assert(__builtin_offsetof(BOARD_INFO2_PROTOCOL, PciDataTable) == 16, "published layout");
static_assert(__builtin_offsetof(BOARD_INFO2_PROTOCOL, SioDataTable) == 24, "published layout");
static_assert(__builtin_offsetof(BOARD_INFO2_PROTOCOL, ApicDataTable) == 32, "published layout");
static_assert(__builtin_offsetof(BOARD_INFO2_PROTOCOL, DsdtTable) == 40, "published layout");
static_assert(__builtin_offsetof(BOARD_INFO2_PROTOCOL, DsdtLength) == 48, "published layout");
static_assert(__builtin_offsetof(BOARD_INFO2_PROTOCOL, Reserved) == 56, "published layout");
static_assert(sizeof(BOARD_INFO2_PROTOCOL) == 120, "the image reserves 120 bytes for the record");

// The board-data buffer the table fields point into, and (in the record
// itself) the DSDT buffer. The volume service allocated both for us; they are
// never freed.
VOID *mBoardData;
UINTN mBoardDataSize;
// Null until installation, so the firmware creates a new handle.
EFI_HANDLE mBoardInfo2Handle;

CONST CHAR8 mRule[] = "======================================================================================";
static_assert(sizeof(mRule) == 86 + 1, "a rule is 86 equals signs");

UINT64 LoadWord(CONST UINT8 *Address) {
  UINT64 Word;
  __builtin_memcpy(&Word, Address, sizeof Word);
  return Word;
}

}  // namespace

#ifdef ORV_HOST_TEST
volatile UINT8 *volatile gAssertHaltFlag;
#endif

namespace {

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

// An optional table is missing: framed by two rules, so it stands out in a
// boot log. The three warnings differ only in the table and settings named.
VOID WarnMissingTable(CONST CHAR8 *Table, CONST CHAR8 *Settings, EFI_STATUS Status) {
  TraceMessage(TRACE_LEVEL_ALL, "\n%s\n", mRule);
  TraceMessage(TRACE_LEVEL_ALL,
               "OrvBrdInfo: !!!WARNING!!! Can't find %s in BIOS FV - %r.\n"
               "            !!!WARNING!!! Check your project %s settings...\n",
               Table, Status, Settings);
  TraceMessage(TRACE_LEVEL_ALL, "%s\n\n", mRule);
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

namespace {

// Flags (in bit 7 of each byte) the zero bytes of X. It can also flag bytes
// above a real zero byte, through the borrow, but never a word without one:
// the lowest flag is always real, and the full compare weeds out the rest.
inline UINT64 ZeroBytes(UINT64 X) { return (X - 0x0101010101010101ULL) & ~X & 0x8080808080808080ULL; }

// The flagged starts of Words words from Offset, lowest first, each with the
// full compare. Starts past Size - 8 cannot hold a signature.
CONST UINT8 *CompareFlagged(CONST UINT8 *Base, UINTN Size, UINTN Offset, UINTN Words, UINT64 Pattern,
                            UINT64 Signature) {
  for (UINTN Word = Offset; Word < Offset + Words * sizeof(UINT64); Word += sizeof(UINT64)) {
    for (UINT64 Mask = ZeroBytes(LoadWord(Base + Word) ^ Pattern); Mask != 0; Mask &= Mask - 1) {
      UINTN Start = Word + (UINTN)__builtin_ctzll(Mask) / 8;
      if (Start + sizeof(UINT64) <= Size && LoadWord(Base + Start) == Signature) return Base + Start;
    }
  }
  return NULL;
}

}  // namespace

// Word at a time: each 8-byte word is tested for the signature's first byte
// (a zero byte of Word ^ Pattern), eight words per step with one branch; only
// a step with a flagged byte goes on to the full compares. Past the last
// whole step, single words. Every word loaded lies inside the buffer, and
// together they cover the bytes 0 to Size - 8: every start a signature fits
// at, in ascending order.
EFI_STATUS FindTableSignature(IN CONST VOID *Buffer, IN UINTN Size, IN UINT64 Signature, OUT VOID **Found) {
  if (Buffer == NULL || Found == NULL || Size == 0) return EFI_INVALID_PARAMETER;

  CONST UINT8 *Base = (CONST UINT8 *)Buffer;
  CONST UINT64 Pattern = (UINT8)Signature * 0x0101010101010101ULL;
  CONST UINT8 *Match = NULL;
  UINTN Offset = 0;
  for (; Match == NULL && Offset + 8 * sizeof(UINT64) <= Size; Offset += 8 * sizeof(UINT64)) {
    UINT64 Hits = 0;
    for (UINTN Word = 0; Word < 8 * sizeof(UINT64); Word += sizeof(UINT64)) {
      Hits |= ZeroBytes(LoadWord(Base + Offset + Word) ^ Pattern);
    }
    if (Hits != 0) Match = CompareFlagged(Base, Size, Offset, 8, Pattern, Signature);
  }
  for (; Match == NULL && Offset + sizeof(UINT64) <= Size; Offset += sizeof(UINT64)) {
    Match = CompareFlagged(Base, Size, Offset, 1, Pattern, Signature);
  }
  if (Match == NULL) return EFI_NOT_FOUND;
  *Found = (VOID *)Match;
  return EFI_SUCCESS;
}

EFI_STATUS ReadFvSection(OUT VOID **SectionAddress, OUT UINTN *SectionSize, IN CONST EFI_GUID *FileGuid,
                         IN CONST EFI_GUID *SubtypeGuid OPTIONAL) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gLibBootServices->LocateHandleBuffer(ByProtocol, &mFirmwareVolume2ProtocolGuid, NULL, &HandleCount, &Handles);
  // Whatever the service said, to the caller no volume means no section.
  if (EFI_ERROR(Status)) return EFI_NOT_FOUND;
  if (Handles == NULL) HandleCount = 0;

  CONST EFI_SECTION_TYPE SectionType = SubtypeGuid != NULL ? EFI_SECTION_FREEFORM_SUBTYPE_GUID : EFI_SECTION_RAW;
  for (UINTN Index = 0; Index < HandleCount; ++Index) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = NULL;
    Status = gLibBootServices->HandleProtocol(Handles[Index], &mFirmwareVolume2ProtocolGuid, (VOID **)&Volume);
    if (EFI_ERROR(Status)) continue;

    // The service stops the instances with an error (normally
    // EFI_NOT_FOUND); the volume is then done with.
    for (UINTN Instance = 0;; ++Instance) {
      VOID *Buffer = NULL;  // null: the service allocates the buffer
      UINTN Size = 0;
      UINT32 AuthenticationStatus;
      Status = Volume->ReadSection(Volume, FileGuid, SectionType, Instance, &Buffer, &Size, &AuthenticationStatus);
      if (EFI_ERROR(Status)) break;

      // Freeform-subtype contents start with the section's subtype GUID,
      // which must match; too short to hold one means no match. A raw
      // section is taken whole.
      UINTN Skip = 0;
      if (SubtypeGuid != NULL) {
        Skip = sizeof(EFI_GUID);
        if (Buffer == NULL || Size < Skip || CompareBytes(Buffer, SubtypeGuid, Skip) != 0) {
          if (Buffer != NULL) gLibBootServices->FreePool(Buffer);
          continue;
        }
      }
      *SectionAddress = (UINT8 *)Buffer + Skip;
      *SectionSize = Size - Skip;
      gLibBootServices->FreePool(Handles);
      return Status;
    }
  }

  if (Handles != NULL) gLibBootServices->FreePool(Handles);
  return EFI_NOT_FOUND;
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

  // The rest is optional: warn and publish without it.
  // The outputs are written only on success: a missing DSDT leaves both 0.
  Status = ReadFvSection(&Record->DsdtTable, &Record->DsdtLength, &gAcpiTableStorageFileGuid, NULL);
  if (EFI_ERROR(Status)) WarnMissingTable("DSDT Table", "ACPI", Status);

  Status = FindTableSignature(mBoardData, mBoardDataSize, BOARD_SIO_DATA_SIGNATURE, &Record->SioDataTable);
  if (EFI_ERROR(Status)) WarnMissingTable("SIO Data Table", "SIO", Status);

  Status = FindTableSignature(mBoardData, mBoardDataSize, BOARD_APIC_DATA_SIGNATURE, &Record->ApicDataTable);
  if (EFI_ERROR(Status)) WarnMissingTable("IOAPIC Data Table", "APIC and ROUTER", Status);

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
