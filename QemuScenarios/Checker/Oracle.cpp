/*
 * Reads the board data and the ACPI table storage section out of every firmware volume, keeps the
 * first find of each kind and frees later ones, then searches the kept board data for the table
 * signatures. BuildOracle opens one log line per volume and the two finders append to it, so they
 * may only run between BeginInfo and EndLine. The kept sections stay allocated after the return,
 * because the later checks compare the driver's bytes with them.
 */
#include "QemuScenarios/Checker/Oracle.h"

#include "QemuScenarios/Checker/Checker.h"
#include "QemuScenarios/Checker/Report.h"

namespace orv::check {
namespace {

EFI_GUID mBoardDataFile = BOARD_DATA_FILE_GUID;
const EFI_GUID kBoardDataSection = BOARD_DATA_SECTION_GUID;
EFI_GUID mAcpiTableStorageFile = ACPI_TABLE_STORAGE_FILE_GUID;

// Indexed by BoardTable, so the order must match that enum, as must the names in BoardTableName.
const UINT64 kSignatures[kBoardTableCount] = {BOARD_PCI_DATA_SIGNATURE, BOARD_SIO_DATA_SIGNATURE,
                                              BOARD_APIC_DATA_SIGNATURE};

EFI_STATUS ReadOne(EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume, EFI_GUID *File, EFI_SECTION_TYPE Type, UINTN Instance,
                   UINT8 **Data, UINTN *Size) {
  // A null buffer makes ReadSection allocate one from pool, which the caller then owns and has to
  // pass to Release.
  VOID *Buffer = NULL;
  UINTN BufferSize = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = Volume->ReadSection(Volume, File, Type, Instance, &Buffer, &BufferSize, &Authentication);
  *Data = static_cast<UINT8 *>(Buffer);
  *Size = BufferSize;
  return Status;
}

VOID Release(UINT8 *Data) {
  if (Data != NULL) gBootServices->FreePool(Data);
}

// The first freeform-subtype section of the board-data file that carries the
// board-data subtype, if this volume has one. Reports what it sees.
bool FindBoardData(EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume, FoundSection *Out) {
  // The loop ends at a match or at the first failing read, and at that point Instance equals the
  // number of sections read. With three sections of other subtypes, the read of instance 3 fails
  // and 3 is logged.
  for (UINTN Instance = 0;; ++Instance) {
    UINT8 *Data;
    UINTN Size;
    if (EFI_ERROR(ReadOne(Volume, &mBoardDataFile, EFI_SECTION_FREEFORM_SUBTYPE_GUID, Instance, &Data, &Size))) {
      if (Instance > 0) {
        PutText(" board-data-sections=");
        PutDecimal(Instance);
      }
      return false;
    }
    if (Size >= sizeof(EFI_GUID) && SameBytes(Data, &kBoardDataSection, sizeof(EFI_GUID))) {
      PutText(" board-data=instance ");
      PutDecimal(Instance);
      PutText(" size ");
      PutDecimal(Size - sizeof(EFI_GUID));
      Out->Instance = Instance;
      // From here on Data points 16 bytes into the pool buffer, so it can't be given to FreePool
      // as it stands.
      Out->Data = Data + sizeof(EFI_GUID);
      Out->Size = Size - sizeof(EFI_GUID);
      return true;
    }
    Release(Data);
  }
}

bool FindDsdt(EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume, FoundSection *Out) {
  UINT8 *Data;
  UINTN Size;
  if (EFI_ERROR(ReadOne(Volume, &mAcpiTableStorageFile, EFI_SECTION_RAW, 0, &Data, &Size))) return false;
  PutText(" acpi-storage-file=first raw section ");
  PutDecimal(Size);
  PutText(" bytes");
  if (Size >= 4) {
    PutText(" signature \"");
    PutEscaped(reinterpret_cast<const CHAR8 *>(Data), 4);
    PutText("\"");
  }
  Out->Data = Data;
  Out->Size = Size;
  return true;
}

// Tries every byte offset, as a signature need not be aligned, and returns the lowest match. With
// 20 bytes of data the offsets 0 to 12 are tried.
INTN FindSignature(const UINT8 *Data, UINTN Size, UINT64 Signature) {
  if (Size < sizeof(UINT64)) return -1;
  for (UINTN Offset = 0; Offset + sizeof(UINT64) <= Size; ++Offset) {
    UINT64 Word;
    __builtin_memcpy(&Word, Data + Offset, sizeof Word);
    if (Word == Signature) return static_cast<INTN>(Offset);
  }
  return -1;
}

}  // namespace

const CHAR8 *BoardTableName(BoardTable Table) {
  static const CHAR8 *const kNames[kBoardTableCount] = {"pci", "sio", "ioapic"};
  return kNames[Table];
}

EFI_STATUS BuildOracle(EFI_HANDLE ScenarioVolume, Oracle *Out) {
  *Out = Oracle{};
  // Index 0 and offset 0 are valid results, so "not found" needs -1 rather than the zero left by
  // the reset above.
  Out->ScenarioVolume = -1;
  for (INTN &Offset : Out->TableOffset) Offset = -1;

  UINTN Count;
  EFI_HANDLE *Handles;
  EFI_STATUS Status = LocateHandles<EFI_FIRMWARE_VOLUME2_PROTOCOL>(&Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  Out->VolumeCount = Count;
  for (UINTN I = 0; I < Count; ++I) {
    BeginInfo();
    PutText("volume ");
    PutDecimal(I);
    PutText(" handle=");
    PutHex(reinterpret_cast<UINTN>(Handles[I]));
    bool IsScenario = Handles[I] == ScenarioVolume;
    if (IsScenario) {
      Out->ScenarioVolume = static_cast<INTN>(I);
      PutText(" (scenario volume)");
    }
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume;
    if (EFI_ERROR(HandleProtocol(Handles[I], &Volume))) {
      PutText(" no FV2 interface");
      EndLine();
      continue;
    }
    // Every volume is looked at, so the log shows all the firmware holds;
    // only the first find of each kind counts.
    FoundSection Board{}, Dsdt{};
    if (FindBoardData(Volume, &Board) && !Out->Board.Found) {
      Out->Board = Board;
      Out->Board.Found = true;
      Out->Board.Volume = I;
    } else if (Board.Data != NULL) {
      // A later find is dropped. Stepping back over the GUID restores the address that pool
      // returned.
      Release(Board.Data - sizeof(EFI_GUID));
    }
    bool HasDsdt = FindDsdt(Volume, &Dsdt);
    // Recorded even when an earlier volume already supplied the section that counts.
    if (IsScenario) Out->ScenarioHasAcpiFile = HasDsdt;
    if (HasDsdt && !Out->Dsdt.Found) {
      Out->Dsdt = Dsdt;
      Out->Dsdt.Found = true;
      Out->Dsdt.Volume = I;
    } else if (HasDsdt) {
      Release(Dsdt.Data);
    }
    EndLine();
  }
  FreeHandles(Handles);

  if (Out->Board.Found)
    for (UINTN T = 0; T < kBoardTableCount; ++T)
      Out->TableOffset[T] = FindSignature(Out->Board.Data, Out->Board.Size, kSignatures[T]);
  return EFI_SUCCESS;
}

}  // namespace orv::check
