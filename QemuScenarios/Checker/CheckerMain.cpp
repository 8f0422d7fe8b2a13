// The firmware checker: an EFI application booted by real firmware from the
// removable-media path of a drive that also holds one scenario (a volume made
// by `boardinfo mkfv` and a scenario file). It listens to status codes, hands
// the volume to the firmware's own dispatcher, and then judges the driver's
// record against what the firmware's volume protocol returns for the same
// files, and the driver's messages byte for byte. One line per check on the
// serial port, a summary, then power-off.
#include "QemuScenarios/Checker/Capture.h"
#include "QemuScenarios/Checker/CheckNames.h"
#include "QemuScenarios/Checker/Checker.h"
#include "QemuScenarios/Checker/Oracle.h"
#include "QemuScenarios/Checker/Protection.h"
#include "QemuScenarios/Checker/Report.h"
#include "QemuScenarios/Checker/Scenario.h"
#include "QemuScenarios/Checker/ScenarioFile.h"
#include "QemuScenarios/Checker/SerialLines.h"
#include "Tests/Fixtures/DriverMessages.h"

namespace orv::check {

EFI_SYSTEM_TABLE *gSystemTable;
EFI_BOOT_SERVICES *gBootServices;
EFI_HANDLE gCheckerImage;

namespace {

// The texts the driver must send, from the fixture the host tests use too.
using test::kApicWarning;
using test::kDsdtWarning;
using test::kRuleClose;
using test::kRuleOpen;
using test::kSioWarning;
using test::kStepAside;

const CHAR16 kScenarioPath[] = u"\\ORVTEST\\SCENARIO.TXT";
const CHAR16 kVolumePath[] = u"\\ORVTEST\\VOLUME.FV";

EFI_GUID mDxeServicesGuid = DXE_SERVICES_TABLE_GUID;

// The record a multi-platform driver would have published. Filled with a
// pattern so that any write by the driver shows.
BOARD_INFO2_PROTOCOL mPreinstalled;
BOARD_INFO2_PROTOCOL mPreinstalledCopy;

Scenario mScenario;
// The driver's first code byte, once its protection is reported.
UINT64 mDriverCode;

const CHAR8 *OutcomeName(Outcome O) {
  switch (O) {
    case Outcome::Published: return kOutcomePublished;
    case Outcome::SteppedAside: return kOutcomeSteppedAside;
    case Outcome::Halted: return kOutcomeHalted;
    default: return "unknown";
  }
}

bool CheckStatus(const CHAR8 *Name, EFI_STATUS Got, EFI_STATUS Expected) {
  if (Got == Expected) return Result(true, Name, "status ", StatusName{Got});
  return Result(false, Name, "status ", StatusName{Got}, ", expected ", StatusName{Expected});
}

EFI_DXE_SERVICES *FindDxeServices() {
  for (UINTN I = 0; I < gSystemTable->NumberOfTableEntries; ++I) {
    EFI_CONFIGURATION_TABLE &Entry = gSystemTable->ConfigurationTable[I];
    if (SameGuid(&Entry.VendorGuid, &mDxeServicesGuid)) return static_cast<EFI_DXE_SERVICES *>(Entry.VendorTable);
  }
  return NULL;
}

// Copies the volume file into pages of its own: the firmware reads the
// volume in place for the rest of the boot, and pages give it page alignment.
EFI_STATUS LoadVolume(VOID **Volume, UINTN *Size) {
  VOID *File;
  UINTN FileSize;
  EFI_STATUS Status = ReadDriveFile(kVolumePath, &File, &FileSize);
  if (EFI_ERROR(Status)) return Status;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  Status = gBootServices->AllocatePages(AllocateAnyPages, EfiBootServicesData, (FileSize + 0xFFF) / 0x1000, &Pages);
  if (!EFI_ERROR(Status)) {
    const UINT8 *From = static_cast<const UINT8 *>(File);
    UINT8 *To = reinterpret_cast<UINT8 *>(Pages);
    for (UINTN I = 0; I < FileSize; ++I) To[I] = From[I];
    *Volume = To;
    *Size = FileSize;
  }
  gBootServices->FreePool(File);
  return Status;
}

// The driver's loaded image, if the firmware still holds it: the image whose
// file path names the driver's firmware file in the scenario volume.
EFI_LOADED_IMAGE_PROTOCOL *FindDriverImage(EFI_HANDLE Volume, EFI_HANDLE *ImageHandle) {
  *ImageHandle = NULL;
  UINTN Count;
  EFI_HANDLE *Handles;
  if (EFI_ERROR(LocateHandles<EFI_LOADED_IMAGE_PROTOCOL>(&Count, &Handles))) return NULL;
  EFI_LOADED_IMAGE_PROTOCOL *Found = NULL;
  for (UINTN I = 0; I < Count && Found == NULL; ++I) {
    EFI_LOADED_IMAGE_PROTOCOL *Image;
    if (EFI_ERROR(HandleProtocol(Handles[I], &Image)) || Image->DeviceHandle != Volume || Image->FilePath == NULL)
      continue;
    const EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath;
    for (UINTN Depth = 0; Depth < 16 && Node->Type != END_DEVICE_PATH_TYPE; ++Depth) {
      UINT16 Length = static_cast<UINT16>(Node->Length[0] | Node->Length[1] << 8);
      if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
      if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_PIWG_FW_FILE_DP &&
          Length == sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) &&
          SameGuid(&reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Node)->FvFileName,
                   &mScenario.DriverFile)) {
        Found = Image;
        *ImageHandle = Handles[I];
        break;
      }
      Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) + Length);
    }
  }
  FreeHandles(Handles);
  return Found;
}

// The scenario volume as built must be what the scenario says; otherwise the
// checks of the driver below would judge the wrong thing.
VOID CheckVolumeAsBuilt(const Oracle &O) {
  const Dec Volumes{O.VolumeCount};
  if (O.ScenarioVolume >= 0)
    Result(true, kCheckScenarioVolumeListed, "volume ", Dec{static_cast<UINT64>(O.ScenarioVolume)}, " of ", Volumes,
           " firmware volumes");
  else
    Result(false, kCheckScenarioVolumeListed, Volumes, " firmware volumes");
  if (mScenario.Expected == Outcome::SteppedAside) return;

  bool WantBoard = mScenario.Expected == Outcome::Published;
  bool Ok = WantBoard ? O.Board.Found && static_cast<INTN>(O.Board.Volume) == O.ScenarioVolume : !O.Board.Found;
  const CHAR8 *Where = Ok ? (WantBoard ? "found in the scenario volume" : "no volume holds it")
                          : (O.Board.Found ? "found in another volume than expected" : "not found");
  if (O.Board.Found)
    Result(Ok, kCheckOracleBoardData, Where, ", instance ", Dec{O.Board.Instance}, ", ", Dec{O.Board.Size}, " bytes");
  else
    Result(Ok, kCheckOracleBoardData, Where);

  if (mScenario.BoardInstance >= 0) {
    Ok = O.Board.Found && O.Board.Instance == static_cast<UINTN>(mScenario.BoardInstance);
    Result(Ok, kCheckOracleBoardInstance, "expected section instance ",
           Dec{static_cast<UINT64>(mScenario.BoardInstance)});
  }

  if (WantBoard) {
    const Presence Expected[kBoardTableCount] = {mScenario.Pci, mScenario.Sio, mScenario.Ioapic};
    for (UINTN T = 0; T < kBoardTableCount; ++T) {
      const bool Present = O.TableOffset[T] >= 0;
      const bool AsBuilt = Present == (Expected[T] == Presence::Present);
      const CHAR8 *Name = BoardTableName(static_cast<BoardTable>(T));
      if (Present)
        Result(AsBuilt, kCheckOracleTable, Name, " at offset ", Dec{static_cast<UINT64>(O.TableOffset[T])});
      else
        Result(AsBuilt, kCheckOracleTable, Name, " absent");
    }
    Result(O.ScenarioHasAcpiFile == (mScenario.AcpiFile == Presence::Present), kCheckOracleAcpiFile,
           O.ScenarioHasAcpiFile ? "scenario volume holds an ACPI table storage file"
                                 : "scenario volume holds no ACPI table storage file");
  }
  if (O.Dsdt.Found)
    Info("first ACPI table storage file in handle order: volume ", Dec{O.Dsdt.Volume},
         static_cast<INTN>(O.Dsdt.Volume) == O.ScenarioVolume ? " (scenario)" : " (firmware's own)", ", ",
         Dec{O.Dsdt.Size}, " bytes");
  else
    Info("no volume holds an ACPI table storage file");
}

// One address field: null when the oracle has no table, else the address of
// the signature inside a copy of the board data identical to the firmware's.
VOID CheckTableField(const CHAR8 *Name, const VOID *Field, INTN Offset, const UINT8 *Base) {
  Info(Name, " field=", HexNumber{reinterpret_cast<UINTN>(Field)});
  if (Offset < 0) {
    const bool Ok = Field == NULL;
    Result(Ok, Name, Ok ? "0, the table is not in the board data" : "set, but the table is not in the board data");
  } else if (Field != NULL && static_cast<const UINT8 *>(Field) == Base + Offset) {
    Result(true, Name, "board data + ", Dec{static_cast<UINT64>(Offset)},
           ", the signature's offset in the firmware's section");
  } else {
    Result(false, Name, "expected board data + ", Dec{static_cast<UINT64>(Offset)});
  }
}

VOID CheckPublishedRecord(const BOARD_INFO2_PROTOCOL *Record, const Oracle &O) {
  bool Ok = Record->Revision == BOARD_INFO2_PROTOCOL_REVISION && Record->Reserved0 == 0;
  for (UINT64 Word : Record->Reserved) Ok = Ok && Word == 0;
  Result(Ok, kCheckRecordConstantFields, "revision ", Dec{Record->Revision},
         Ok ? ", offset 8 and 56..119 zero" : ", reserved bytes not all zero or revision not 5");

  // The driver's board-data buffer starts where its PCI address lies minus
  // the PCI signature's offset; it must hold the firmware's section byte for
  // byte, and the other two addresses must point into that same buffer.
  const INTN PciOffset = O.TableOffset[kPciTable];
  const UINT8 *Base = NULL;
  if (Record->PciDataTable != NULL && PciOffset >= 0) Base = static_cast<const UINT8 *>(Record->PciDataTable) - PciOffset;
  if (Base != NULL && O.Board.Found && SameBytes(Base, O.Board.Data, O.Board.Size))
    Result(true, kCheckRecordBoardData, "the ", Dec{O.Board.Size},
           " bytes at the driver's board data equal the firmware's section");
  else
    Result(false, kCheckRecordBoardData, "the driver's board data differs from the firmware's section");
  CheckTableField(kCheckRecordPci, Record->PciDataTable, PciOffset, Base);
  CheckTableField(kCheckRecordSio, Record->SioDataTable, O.TableOffset[kSioTable], Base);
  CheckTableField(kCheckRecordIoapic, Record->ApicDataTable, O.TableOffset[kIoapicTable], Base);

  Info(kCheckRecordDsdt, " field=", HexNumber{reinterpret_cast<UINTN>(Record->DsdtTable)}, " length=",
       Dec{Record->DsdtLength});
  if (!O.Dsdt.Found) {
    Ok = Record->DsdtTable == NULL && Record->DsdtLength == 0;
    Result(Ok, kCheckRecordDsdt,
           Ok ? "address and length 0, no volume holds the file" : "set, but no volume holds the file");
  } else if (Record->DsdtTable != NULL && Record->DsdtLength == O.Dsdt.Size &&
             SameBytes(Record->DsdtTable, O.Dsdt.Data, O.Dsdt.Size)) {
    Result(true, kCheckRecordDsdt,
           "length and bytes equal the first raw section of the ACPI table storage file in volume ",
           Dec{O.Dsdt.Volume});
  } else {
    Result(false, kCheckRecordDsdt, "expected the ", Dec{O.Dsdt.Size},
           " bytes of the first raw section of the ACPI table storage file in volume ", Dec{O.Dsdt.Volume});
  }
}

// The dispatch started exactly one image, the driver: the firmware reported
// the start's begin and end for one handle. While the image is resident that
// is its loaded-image handle; once unloaded, the handle has no loaded image.
VOID CheckStartReports(EFI_HANDLE Resident) {
  UINTN Count = ImageReportCount();
  bool Ok = Count == 2 && ImageReportAt(0).Value == (EFI_SOFTWARE_DXE_CORE | EFI_SW_PC_INIT_BEGIN) &&
            ImageReportAt(1).Value == (EFI_SOFTWARE_DXE_CORE | EFI_SW_PC_INIT_END) &&
            ImageReportAt(0).Image == ImageReportAt(1).Image && ImageReportAt(0).Image != NULL;
  EFI_HANDLE Started = Count > 0 ? ImageReportAt(0).Image : NULL;
  EFI_LOADED_IMAGE_PROTOCOL *Image;
  bool StillLoaded = Started != NULL && !EFI_ERROR(HandleProtocol(Started, &Image));
  Ok = Ok && (Resident != NULL ? Started == Resident : !StillLoaded);
  if (Ok)
    Result(true, kCheckFirmwareStartReports, "begin and end of one image start reported for handle ",
           HexNumber{reinterpret_cast<UINTN>(Started)},
           Resident != NULL ? ", the driver's loaded image" : ", which no longer carries a loaded image");
  else
    Result(false, kCheckFirmwareStartReports, Dec{Count},
           " image-start reports; expected begin and end for the driver's image",
           StillLoaded && Resident == NULL ? " (the started image is still loaded)" : "");
}

// As many handles carry the record's GUID as the outcome allows: one, or none
// after a halt.
VOID CheckRecordHandles() {
  UINTN Count;
  EFI_HANDLE *Handles;
  EFI_STATUS Status = LocateHandles<BOARD_INFO2_PROTOCOL>(&Count, &Handles);
  FreeHandles(Handles);
  if (EFI_ERROR(Status)) Count = 0;
  const UINTN Expected = mScenario.Expected == Outcome::Halted ? 0 : 1;
  Result(Count == Expected, kCheckRecordHandles, Dec{Count}, Count == 1 ? " handle carries " : " handles carry ",
         "the record's GUID, expected ", Dec{Expected});
}

// The driver's image stays loaded unless it halted (its entry then returns
// an error once released). Returns the image, or null.
EFI_LOADED_IMAGE_PROTOCOL *CheckDriverImage(EFI_HANDLE Volume, EFI_HANDLE *DriverHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Driver = FindDriverImage(Volume, DriverHandle);
  const bool Resident = Driver != NULL;
  const bool Ok = Resident == (mScenario.Expected != Outcome::Halted);
  const CHAR8 *What = Ok ? (Resident ? "the driver's image stays loaded (its entry returned success)"
                                     : "the firmware unloaded the driver's image (its entry returned an error)")
                         : (Resident ? "the driver's image is still loaded" : "no loaded image of the driver's file");
  if (Resident)
    Result(Ok, kCheckDriverImage, What, ", base ", HexNumber{reinterpret_cast<UINTN>(Driver->ImageBase)}, " size ",
           Dec{Driver->ImageSize});
  else
    Result(Ok, kCheckDriverImage, What);
  return Driver;
}

// A published record lies inside the driver's image (its own data), and
// holds what the firmware's volumes hold.
VOID CheckRecordLocated(const BOARD_INFO2_PROTOCOL *Record, EFI_STATUS Status, const EFI_LOADED_IMAGE_PROTOCOL *Driver,
                        const Oracle &O) {
  if (EFI_ERROR(Status) || Record == NULL) {
    CheckStatus(kCheckRecordLocated, Status, EFI_SUCCESS);
    return;
  }
  const UINT8 *At = reinterpret_cast<const UINT8 *>(Record);
  const UINT8 *Image = Driver != NULL ? static_cast<const UINT8 *>(Driver->ImageBase) : NULL;
  const bool InImage = Driver != NULL && At >= Image && At + sizeof(BOARD_INFO2_PROTOCOL) <= Image + Driver->ImageSize;
  Result(InImage, kCheckRecordLocated,
         InImage ? "inside the driver's image, at image offset " : "not inside the driver's image; image offset ",
         HexNumber{Driver != NULL ? static_cast<UINT64>(At - Image) : 0});
  CheckPublishedRecord(Record, O);
}

// Returns the driver's loaded image, or null once the firmware unloaded it.
const EFI_LOADED_IMAGE_PROTOCOL *CheckRecord(const Oracle &O, EFI_HANDLE Volume) {
  CheckRecordHandles();
  BOARD_INFO2_PROTOCOL *Record = NULL;
  const EFI_STATUS Status = LocateProtocol(&Record);
  EFI_HANDLE DriverHandle;
  const EFI_LOADED_IMAGE_PROTOCOL *Driver = CheckDriverImage(Volume, &DriverHandle);
  CheckStartReports(Driver != NULL ? DriverHandle : NULL);

  switch (mScenario.Expected) {
    case Outcome::Halted:
      CheckStatus(kCheckRecordAbsent, Status, EFI_NOT_FOUND);
      break;
    case Outcome::SteppedAside: {
      const bool Ok = !EFI_ERROR(Status) && Record == &mPreinstalled &&
                      SameBytes(&mPreinstalled, &mPreinstalledCopy, sizeof mPreinstalled);
      Result(Ok, kCheckRecordPreinstalled,
             Ok ? "the located record is the checker's own, unchanged"
                : "the located record is not the checker's, or changed");
      break;
    }
    default:
      CheckRecordLocated(Record, Status, Driver, O);
      break;
  }
  return Driver;
}

VOID CheckMessages(const Oracle &O) {
  const CHAR8 *Expected[10];
  UINTN Count = 0;
  switch (mScenario.Expected) {
    case Outcome::SteppedAside:
      Expected[Count++] = kStepAside;
      break;
    case Outcome::Published: {
      const bool Missing[3] = {!O.Dsdt.Found, O.TableOffset[kSioTable] < 0, O.TableOffset[kIoapicTable] < 0};
      const CHAR8 *const Warnings[3] = {kDsdtWarning, kSioWarning, kApicWarning};
      for (UINTN W = 0; W < 3; ++W) {
        if (!Missing[W]) continue;
        Expected[Count++] = kRuleOpen;
        Expected[Count++] = Warnings[W];
        Expected[Count++] = kRuleClose;
      }
      break;
    }
    default:
      break;
  }

  UINTN Got = MessageCount();
  if (mScenario.Expected == Outcome::Halted) {
    Result(Got == 1 && IsAssertionText(Message(0).Text), kCheckMessages, Dec{Got},
           " message(s); expected the assertion text alone");
  } else {
    Result(Got == Count, kCheckMessageCount, Dec{Got}, " received, ", Dec{Count}, " expected");
    for (UINTN I = 0; I < Count; ++I) {
      const bool Have = I < Got && I < kMaxMessages;
      const bool Ok = Have && Message(I).HeaderOk && SameText(Message(I).Text, Expected[I]);
      const CHAR8 *Fault = Ok                    ? ""
                           : !Have               ? ", not received"
                           : Message(I).HeaderOk ? ", text differs"
                                                 : ", record header bad";
      Result(Ok, kCheckMessage, Dec{I}, Ok ? " byte for byte \"" : " expected \"",
             EscapedText{Expected[I], TextLength(Expected[I])}, "\"", Fault);
    }
  }
  Result(BadHeaderCount() == 0, kCheckRecordHeaders, Dec{Got - BadHeaderCount()}, " of ", Dec{Got},
         " records with sizes 20/20, string GUID, ascii, text at record+40");
}

EFI_STATUS Run() {
  Info("checker started");
  EFI_STATUS Status = StartCapture();
  if (!CheckStatus(kCheckListenerRegistered, Status, EFI_SUCCESS)) return Status;

  VOID *Text;
  UINTN TextSize;
  Status = ReadDriveFile(kScenarioPath, &Text, &TextSize);
  if (!CheckStatus(kCheckScenarioRead, Status, EFI_SUCCESS)) return Status;
  if (!ParseScenario(static_cast<const CHAR8 *>(Text), TextSize, &mScenario)) return EFI_LOAD_ERROR;
  BeginLine(kLineScenario);
  PutText(" ");
  PutText(mScenario.Name);
  PutField(kKeyOutcome);
  PutText(OutcomeName(mScenario.Expected));
  EndLine();

  EFI_DXE_SERVICES *Dxe = FindDxeServices();
  bool Ok = Dxe != NULL && Dxe->Hdr.Signature == DXE_SERVICES_SIGNATURE;
  Result(Ok, kCheckDxeServices, Ok ? "found in the configuration table" : "not in the configuration table");
  if (!Ok) return EFI_NOT_FOUND;

  VOID *Volume;
  UINTN VolumeSize;
  Status = LoadVolume(&Volume, &VolumeSize);
  if (!CheckStatus(kCheckVolumeRead, Status, EFI_SUCCESS)) return Status;
  EFI_HANDLE VolumeHandle = NULL;
  Status = Dxe->ProcessFirmwareVolume(Volume, VolumeSize, &VolumeHandle);
  if (!CheckStatus(kCheckVolumeProcessed, Status, EFI_SUCCESS)) return Status;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv2;
  Status = HandleProtocol(VolumeHandle, &Fv2);
  if (!CheckStatus(kCheckVolumeHasFv2, Status, EFI_SUCCESS)) return Status;

  if (mScenario.Preinstall) {
    UINT8 *Bytes = reinterpret_cast<UINT8 *>(&mPreinstalled);
    for (UINTN I = 0; I < sizeof mPreinstalled; ++I) Bytes[I] = static_cast<UINT8>(0xA5 ^ I);
    mPreinstalled.Revision = BOARD_INFO2_PROTOCOL_REVISION;
    mPreinstalledCopy = mPreinstalled;
    EFI_HANDLE Handle = NULL;
    Status = gBootServices->InstallProtocolInterface(&Handle, &kProtocolGuid<BOARD_INFO2_PROTOCOL>,
                                                     EFI_NATIVE_INTERFACE, &mPreinstalled);
    if (!CheckStatus(kCheckRecordPreinstall, Status, EFI_SUCCESS)) return Status;
  }

  ExpectAssertion(mScenario.Expected == Outcome::Halted);
  BeginLine(kLineDispatchBegin);
  EndLine();
  OpenWindow();
  Status = Dxe->Dispatch();
  CloseWindow();
  BeginLine(kLineDispatchReturned);
  PutText(" ");
  PutStatus(Status);
  EndLine();
  CheckStatus(kCheckDispatch, Status, EFI_SUCCESS);

  Oracle O;
  Status = BuildOracle(VolumeHandle, &O);
  if (!CheckStatus(kCheckVolumesListed, Status, EFI_SUCCESS)) return Status;
  CheckVolumeAsBuilt(O);
  const EFI_LOADED_IMAGE_PROTOCOL *Driver = CheckRecord(O, VolumeHandle);
  CheckMessages(O);

  // The driver came from a volume, so the firmware's image protection
  // concerns it; the checker came from a disk, for contrast.
  if (Driver != NULL)
    mDriverCode =
        ReportImageProtection(Dxe, Driver, "driver", mScenario.PackedDriver ? Expect::Unprotected : Expect::Protected);
  EFI_LOADED_IMAGE_PROTOCOL *Self;
  if (!EFI_ERROR(HandleProtocol(gCheckerImage, &Self))) ReportImageProtection(Dxe, Self, "checker", Expect::Nothing);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI CheckerMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gSystemTable = SystemTable;
  gBootServices = SystemTable->BootServices;
  gCheckerImage = ImageHandle;
  // The firmware's watchdog would reset the machine after five minutes.
  gBootServices->SetWatchdogTimer(0, 0, 0, NULL);

  EFI_STATUS Status = Run();
  StopCapture();
  BeginLine(kLineSummary);
  PutField(kKeyScenario);
  PutText(mScenario.Name[0] != '\0' ? mScenario.Name : "unknown");
  PutField(kFieldPassed);
  PutDecimal(PassedChecks());
  PutField(kFieldFailed);
  PutDecimal(FailedChecks());
  PutField(kFieldRun);
  PutStatus(Status);
  EndLine();
  BeginLine(kLineEnd);
  EndLine();
  // The proof that the protection holds: a write of the byte's own value to
  // the driver's code. Protected, it never completes; the firmware's exception
  // handler reports the page fault and stops, and the runner reads that.
  if (mScenario.WriteCode && mDriverCode != 0) {
    BeginLine(kLineWriteCode);
    PutText(" ");
    PutHex(mDriverCode);
    EndLine();
    volatile UINT8 *Code = reinterpret_cast<volatile UINT8 *>(mDriverCode);
    *Code = *Code;
    BeginLine(kLineWriteCodeCompleted);
    EndLine();
  }
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return Status;
}

}  // namespace orv::check
