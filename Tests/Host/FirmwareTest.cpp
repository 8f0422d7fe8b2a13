// The emulated boot services and status-code listener, called through the
// tables as the driver calls them.
#include <gtest/gtest.h>

#include <cstring>

#include "Host/Firmware.h"
#include "Host/Guid.h"
#include "Host/KnownGuids.h"
#include "Tests/Fixtures/HostResult.h"

namespace orv::test {
namespace {

using host::Firmware;

class FirmwareServices : public ::testing::Test {
 protected:
  host::VolumeSet NoVolumes;
  std::shared_ptr<Firmware> Live = Must(Firmware::Create(NoVolumes));
  Firmware &Fw = *Live;
  EFI_BOOT_SERVICES *Bs = Fw.SystemTable()->BootServices;
  EFI_GUID A = {0xA, 0, 0, {0}}, B = {0xB, 0, 0, {0}}, C = {0xC, 0, 0, {0}};
  int IfA = 0, IfB = 0, IfC = 0;
};

// The trampolines reach one firmware: a second is refused, and its going
// leaves the first reachable.
TEST_F(FirmwareServices, ASecondFirmwareIsRefusedAndTheFirstStaysLive) {
  host::Result<std::shared_ptr<Firmware>> Second = Firmware::Create(NoVolumes);
  ASSERT_FALSE(Second.Ok());
  EXPECT_EQ(Second.Error(), "one emulated firmware at a time");
  VOID *Buffer = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Fw.LiveBlocks().size(), 1u);
  EXPECT_EQ(Fw.LiveBlocks()[0].Address, reinterpret_cast<uintptr_t>(Buffer));
}

TEST_F(FirmwareServices, InstallCreatesHandlesAndRefusesAGuidAlreadyThere) {
  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&H1, &A, &IfA, &B, &IfB, nullptr), EFI_SUCCESS);
  ASSERT_NE(H1, nullptr);
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&H2, &A, &IfC, nullptr), EFI_SUCCESS);
  EXPECT_NE(H2, H1);

  // B is on H1 already: the whole call is refused, C included.
  EFI_HANDLE Again = H1;
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Again, &C, &IfC, &B, &IfB, nullptr), EFI_INVALID_PARAMETER);
  VOID *Found = &IfA;
  EXPECT_EQ(Bs->HandleProtocol(H1, &C, &Found), EFI_UNSUPPORTED);
  EXPECT_EQ(Found, nullptr);
  // The same GUID twice in one call, onto a new handle: refused, no handle made.
  EFI_HANDLE Fresh = nullptr;
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Fresh, &C, &IfC, &C, &IfC, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fresh, nullptr);

  EXPECT_EQ(Bs->HandleProtocol(H1, &B, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &IfB);
  EXPECT_EQ(Bs->LocateProtocol(&A, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &IfA);  // the first installed
  EXPECT_EQ(Bs->LocateProtocol(&C, nullptr, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);

  // Handles by protocol, in installation order, in a buffer from pool.
  UINTN Count = 0;
  EFI_HANDLE *List = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &A, nullptr, &Count, &List), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(List[0], H1);
  EXPECT_EQ(List[1], H2);
  EXPECT_EQ(Fw.LiveBlocks().size(), 1u);
  EXPECT_EQ(Bs->FreePool(List), EFI_SUCCESS);
  EXPECT_EQ(Fw.LiveBlocks().size(), 0u);
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &C, nullptr, &Count, &List), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(List, nullptr);
}

TEST_F(FirmwareServices, PoolCountsBlocksAndReportsBadFreesAsDriverFaults) {
  VOID *P = nullptr, *Q = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 100, &P), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 28, &Q), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiMaxMemoryType, 8, &P), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // OEM memory types (from 0x80000000) are valid pool types.
  VOID *Oem = nullptr;
  ASSERT_EQ(Bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x80000001u), 4, &Oem), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Oem), EFI_SUCCESS);
  std::vector<host::PoolBlock> Live = Fw.LiveBlocks();
  ASSERT_EQ(Live.size(), 2u);
  EXPECT_EQ(Live[0].Size + Live[1].Size, 128u);

  EXPECT_EQ(Bs->FreePool(P), EFI_SUCCESS);
  EXPECT_TRUE(Fw.Faults().empty());
  EXPECT_EQ(Bs->FreePool(P), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(static_cast<uint8_t *>(Q) + 4), EFI_INVALID_PARAMETER);
  std::vector<std::string> Faults = Fw.Faults();
  ASSERT_EQ(Faults.size(), 2u);
  EXPECT_NE(Faults[0].find("already freed"), std::string::npos) << Faults[0];
  EXPECT_NE(Faults[1].find("not an address AllocatePool returned"), std::string::npos) << Faults[1];
  EXPECT_EQ(Fw.LiveBlocks().size(), 1u);
}

TEST_F(FirmwareServices, EveryOtherServiceAnswersUnsupported) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EFI_EVENT Event = nullptr;
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Memory), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Event), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs->InstallProtocolInterface(nullptr, &A, EFI_NATIVE_INTERFACE, &IfA), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
}

// A string record as the driver builds it, with one field spoiled by Spoil.
struct StringRecord {
  alignas(8) uint8_t Bytes[2048] = {};
  explicit StringRecord(const char *Text) {
    EFI_STATUS_CODE_STRING_DATA H = {};
    H.DataHeader.HeaderSize = 20;
    H.DataHeader.Size = 20;
    H.DataHeader.Type = host::kStatusCodeStringGuid;
    H.StringType = EfiStringAscii;
    H.String.Ascii = reinterpret_cast<CHAR8 *>(Bytes + 40);
    std::memcpy(Bytes, &H, sizeof H);
    std::strcpy(reinterpret_cast<char *>(Bytes + 40), Text);
  }
  EFI_STATUS_CODE_DATA *Data() { return reinterpret_cast<EFI_STATUS_CODE_DATA *>(Bytes); }
};

TEST_F(FirmwareServices, ListenerKeepsCheckedTextsAndRefusesBadRecords) {
  Fw.BeginRun();
  // The listener is the firmware's own, not something the driver installed.
  for (const host::Installation &I : Fw.Installations()) {
    if (host::SameGuid(I.Protocol, host::kStatusCodeRuntimeProtocolGuid)) EXPECT_FALSE(I.ByImage);
  }
  EFI_STATUS_CODE_PROTOCOL *Listener = nullptr;
  EFI_GUID Guid = host::kStatusCodeRuntimeProtocolGuid;
  ASSERT_EQ(Bs->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Listener)), EFI_SUCCESS);

  StringRecord Good("hello\n");
  EXPECT_EQ(Listener->ReportStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_UNSPECIFIED, 0, nullptr, Good.Data()), EFI_SUCCESS);
  std::memset(Good.Bytes + 40, 'x', 100);  // the sender's stack moves on; the copy stays

  struct Case {
    const char *Fault;
    std::function<void(StringRecord &)> Spoil;
  } Cases[] = {
      {"HeaderSize 24", [](StringRecord &R) { R.Bytes[0] = 24; }},
      {"Size 12", [](StringRecord &R) { R.Bytes[2] = 12; }},
      {"StringType 1", [](StringRecord &R) { R.Bytes[20] = 1; }},
      {"not 40 bytes into the record", [](StringRecord &R) { R.Bytes[24] += 8; }},
      {"not terminated within 2048 bytes", [](StringRecord &R) { std::memset(R.Bytes + 40, 'y', 2008); }},
  };
  for (const Case &C : Cases) {
    StringRecord Bad("spoiled");
    C.Spoil(Bad);
    Listener->ReportStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_UNSPECIFIED, 0, nullptr, Bad.Data());
  }
  std::vector<host::Message> Messages = Fw.Messages();
  ASSERT_EQ(Messages.size(), 1u + std::size(Cases));
  EXPECT_TRUE(Messages[0].HasText);
  EXPECT_EQ(Messages[0].Text, "hello\n");
  std::vector<std::string> Faults = Fw.Faults();
  ASSERT_EQ(Faults.size(), std::size(Cases));
  for (size_t I = 0; I < std::size(Cases); ++I) {
    EXPECT_FALSE(Messages[1 + I].HasText);
    EXPECT_NE(Faults[I].find(Cases[I].Fault), std::string::npos) << Faults[I];
  }
}

TEST_F(FirmwareServices, LateListenerAppearsAfterTheChosenNumberOfLookups) {
  Fw.SetLateListener(2);
  Fw.BeginRun();
  EFI_GUID Guid = host::kStatusCodeRuntimeProtocolGuid;
  VOID *Listener = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&Guid, nullptr, &Listener), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->LocateProtocol(&Guid, nullptr, &Listener), EFI_NOT_FOUND);
  EXPECT_EQ(Fw.LostMessages(), 2u);
  EXPECT_EQ(Bs->LocateProtocol(&Guid, nullptr, &Listener), EFI_SUCCESS);
  EXPECT_NE(Listener, nullptr);
  EXPECT_EQ(Fw.LostMessages(), 2u);
}


// The record is copied at the call that installs it, from the image or a
// pool block only; what the driver writes later shows only in the re-read.
TEST_F(FirmwareServices, TheInstalledRecordIsCopiedAtInstallation) {
  alignas(8) static BOARD_INFO2_PROTOCOL InImage;  // stands for the image's own data
  alignas(8) BOARD_INFO2_PROTOCOL Elsewhere{};
  enum Where { Image, Pool, Outside };
  for (Where W : {Image, Pool, Outside}) {
    SCOPED_TRACE(W);
    host::VolumeSet None;
    Live.reset();  // one firmware at a time
    Live = Must(Firmware::Create(None));
    Firmware &F = *Live;
    EFI_BOOT_SERVICES *Services = F.SystemTable()->BootServices;
    BOARD_INFO2_PROTOCOL *Record = W == Image ? &InImage : &Elsewhere;
    if (W == Pool)
      ASSERT_EQ(Services->AllocatePool(EfiBootServicesData, sizeof *Record, reinterpret_cast<VOID **>(&Record)),
                EFI_SUCCESS);
    *Record = {};
    Record->DsdtLength = 76;
    EFI_GUID Guid = host::kBoardInfo2ProtocolGuid;
    F.Preinstall(&Elsewhere);  // a record from before the run is not the driver's
    F.BeginRun(reinterpret_cast<uintptr_t>(&InImage), sizeof InImage);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Services->InstallMultipleProtocolInterfaces(&Handle, &Guid, Record, nullptr), EFI_SUCCESS);
    Record->DsdtLength = 99;
    std::optional<Firmware::RecordCopy> Copy = F.InstalledRecord();
    ASSERT_TRUE(Copy.has_value());
    EXPECT_EQ(Copy->Address, reinterpret_cast<uintptr_t>(Record));
    EXPECT_EQ(Copy->Copied, W != Outside);
    std::optional<BOARD_INFO2_PROTOCOL> Now = F.RereadRecord();
    EXPECT_EQ(Now.has_value(), W != Outside);
    if (W == Outside) continue;
    EXPECT_EQ(Copy->Record.DsdtLength, 76u);
    EXPECT_EQ(Now->DsdtLength, 99u);
    // A second installation under the GUID leaves the first copy as it was.
    EFI_HANDLE Other = nullptr;
    ASSERT_EQ(Services->InstallMultipleProtocolInterfaces(&Other, &Guid, &InImage, nullptr), EFI_SUCCESS);
    EXPECT_EQ(F.InstalledRecord()->Address, reinterpret_cast<uintptr_t>(Record));
  }
}

}  // namespace
}  // namespace orv::test
