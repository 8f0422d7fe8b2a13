// The emulated boot services and status-code listener, called as the parent
// carries out the driver's calls once their pointers are checked (the runs
// in TraceTest.cpp and ConfinementTest.cpp call them through the tables).
#include <gtest/gtest.h>

#include <cstring>

#include "Host/Firmware.h"
#include "Host/FirmwareTables.h"
#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Tests/Fixtures/HostResult.h"

namespace orv::test {
namespace {

using host::Firmware;

class FirmwareServices : public ::testing::Test {
 protected:
  fv::VolumeSet NoVolumes;
  std::shared_ptr<Firmware> Live = Must(Firmware::Create(NoVolumes));
  Firmware &Fw = *Live;
  EFI_GUID A = {0xA, 0, 0, {0}}, B = {0xB, 0, 0, {0}}, C = {0xC, 0, 0, {0}};
  int IfA = 0, IfB = 0, IfC = 0;
};

TEST_F(FirmwareServices, InstallCreatesHandlesAndRefusesAGuidAlreadyThere) {
  EFI_HANDLE H1 = nullptr, H2 = nullptr;
  ASSERT_EQ(Fw.InstallMultiple(&H1, {{A, &IfA}, {B, &IfB}}), EFI_SUCCESS);
  ASSERT_NE(H1, nullptr);
  ASSERT_EQ(Fw.InstallMultiple(&H2, {{A, &IfC}}), EFI_SUCCESS);
  EXPECT_NE(H2, H1);

  // B is on H1 already: the whole call is refused, C included.
  EFI_HANDLE Again = H1;
  EXPECT_EQ(Fw.InstallMultiple(&Again, {{C, &IfC}, {B, &IfB}}), EFI_INVALID_PARAMETER);
  VOID *Found = &IfA;
  EXPECT_EQ(Fw.HandleProtocol(H1, &C, &Found), EFI_UNSUPPORTED);
  EXPECT_EQ(Found, nullptr);
  // The same GUID twice in one call, onto a new handle: refused, no handle made.
  EFI_HANDLE Fresh = nullptr;
  EXPECT_EQ(Fw.InstallMultiple(&Fresh, {{C, &IfC}, {C, &IfC}}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fresh, nullptr);

  EXPECT_EQ(Fw.HandleProtocol(H1, &B, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &IfB);
  EXPECT_EQ(Fw.LocateProtocol(&A, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &IfA);  // the first installed
  EXPECT_EQ(Fw.LocateProtocol(&C, nullptr, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);

  // Handles by protocol, in installation order, in a buffer from pool.
  UINTN Count = 0;
  EFI_HANDLE *List = nullptr;
  ASSERT_EQ(Fw.LocateHandleBuffer(ByProtocol, &A, nullptr, &Count, &List), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(List[0], H1);
  EXPECT_EQ(List[1], H2);
  EXPECT_EQ(Fw.LiveBlocks().size(), 1u);
  EXPECT_EQ(Fw.FreePool(List), EFI_SUCCESS);
  EXPECT_EQ(Fw.LiveBlocks().size(), 0u);
  EXPECT_EQ(Fw.LocateHandleBuffer(ByProtocol, &C, nullptr, &Count, &List), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(List, nullptr);
}

TEST_F(FirmwareServices, PoolCountsBlocksAndReportsBadFreesAsDriverFaults) {
  VOID *P = nullptr, *Q = nullptr;
  ASSERT_EQ(Fw.AllocatePool(EfiBootServicesData, 100, &P), EFI_SUCCESS);
  ASSERT_EQ(Fw.AllocatePool(EfiBootServicesData, 28, &Q), EFI_SUCCESS);
  EXPECT_EQ(Fw.AllocatePool(EfiMaxMemoryType, 8, &P), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // OEM memory types (from 0x80000000) are valid pool types.
  VOID *Oem = nullptr;
  ASSERT_EQ(Fw.AllocatePool(0x80000001u, 4, &Oem), EFI_SUCCESS);
  EXPECT_EQ(Fw.FreePool(Oem), EFI_SUCCESS);
  std::vector<host::PoolBlock> Live = Fw.LiveBlocks();
  ASSERT_EQ(Live.size(), 2u);
  EXPECT_EQ(Live[0].Size + Live[1].Size, 128u);

  EXPECT_EQ(Fw.FreePool(P), EFI_SUCCESS);
  EXPECT_TRUE(Fw.Faults().empty());
  EXPECT_EQ(Fw.FreePool(P), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw.FreePool(static_cast<uint8_t *>(Q) + 4), EFI_INVALID_PARAMETER);
  std::vector<std::string> Faults = Fw.Faults();
  ASSERT_EQ(Faults.size(), 2u);
  EXPECT_NE(Faults[0].find("already freed"), std::string::npos) << Faults[0];
  EXPECT_NE(Faults[1].find("not an address AllocatePool returned"), std::string::npos) << Faults[1];
  EXPECT_EQ(Fw.LiveBlocks().size(), 1u);
}

// The tables the driver is given live in its region, every member set.
TEST_F(FirmwareServices, TheTablesLieInTheDriversRegionWithEveryMemberSet) {
  const EFI_SYSTEM_TABLE *St = Fw.SystemTable();
  const EFI_BOOT_SERVICES *Table = St->BootServices;
  EXPECT_TRUE(Fw.DriverRegion().Readable(St, sizeof *St));
  EXPECT_TRUE(Fw.DriverRegion().Readable(Table, sizeof *Table));
  EXPECT_EQ(Table->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(St->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  const auto *Slots = reinterpret_cast<const void *const *>(reinterpret_cast<const uint8_t *>(Table) + sizeof Table->Hdr);
  for (size_t I = 0; I < (sizeof *Table - sizeof Table->Hdr) / sizeof(void *); ++I)
    if (I != 17) EXPECT_NE(Slots[I], nullptr) << "member " << I;  // 17: Reserved
  // The region's edges: the tables are writable, nothing past the pool's room is.
  EXPECT_TRUE(Fw.DriverRegion().Writable(Table, sizeof *Table));
  EXPECT_FALSE(Fw.DriverRegion().Readable(&IfA, sizeof IfA));
  EXPECT_FALSE(Fw.DriverRegion().Readable(Fw.DriverRegion().PoolBase() + host::Region::kPoolRoom - 4, 8));
  EXPECT_FALSE(Fw.DriverRegion().Readable(Fw.DriverRegion().StackLow() - 8, 8));  // the guard
}

// What EDK II's DXE library instances look for before the driver's code
// runs: the HOB list and the DXE services among the configuration tables,
// the device-path utilities as a protocol; all in the driver's region.
TEST_F(FirmwareServices, TheDxeEnvironmentIsThereAsEdk2LibrariesLookForIt) {
  const EFI_SYSTEM_TABLE *St = Fw.SystemTable();
  ASSERT_EQ(St->NumberOfTableEntries, 2u);
  ASSERT_TRUE(Fw.DriverRegion().Readable(St->ConfigurationTable, 2 * sizeof(EFI_CONFIGURATION_TABLE)));
  const EFI_CONFIGURATION_TABLE &Hobs = St->ConfigurationTable[0], &Dxe = St->ConfigurationTable[1];
  EXPECT_TRUE(base::SameGuid(Hobs.VendorGuid, host::kHobListGuid));
  EXPECT_TRUE(base::SameGuid(Dxe.VendorGuid, host::kDxeServicesTableGuid));
  // The system table's CRC covers the entries.
  EFI_SYSTEM_TABLE Copy = *St;
  host::SealTableHeader(Copy.Hdr);
  EXPECT_EQ(Copy.Hdr.CRC32, St->Hdr.CRC32);

  // The HOB list: the phase hand-off table first, pointing at the end HOB
  // that follows it.
  const auto *HandOff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Hobs.VendorTable);
  ASSERT_TRUE(Fw.DriverRegion().Readable(HandOff, sizeof *HandOff + sizeof(EFI_HOB_GENERIC_HEADER)));
  EXPECT_EQ(HandOff->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(HandOff->Header.HobLength, sizeof *HandOff);
  const auto *End = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(HandOff + 1);
  EXPECT_EQ(HandOff->EfiEndOfHobList, reinterpret_cast<uintptr_t>(End));
  EXPECT_EQ(End->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);

  const auto *Services = static_cast<const EFI_DXE_SERVICES *>(Dxe.VendorTable);
  ASSERT_TRUE(Fw.DriverRegion().Readable(Services, sizeof *Services));
  EXPECT_EQ(Services->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EXPECT_EQ(Services->Hdr.HeaderSize, sizeof *Services);
  EFI_DXE_SERVICES Sealed = *Services;
  host::SealTableHeader(Sealed.Hdr);
  EXPECT_EQ(Sealed.Hdr.CRC32, Services->Hdr.CRC32);

  EFI_GUID Guid = host::kDevicePathUtilitiesProtocolGuid;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Utilities = nullptr;
  ASSERT_EQ(Fw.LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Utilities)), EFI_SUCCESS);
  EXPECT_TRUE(Fw.DriverRegion().Readable(Utilities, sizeof *Utilities));

  struct Table {
    const char *Name;
    const void *At;
    size_t Skip, Members;
  } Tables[] = {{"DXE services", Services, sizeof(EFI_TABLE_HEADER), 18},
                {"device-path utilities", Utilities, 0, 8}};
  for (const Table &T : Tables) {
    const auto *Slots = reinterpret_cast<const void *const *>(static_cast<const uint8_t *>(T.At) + T.Skip);
    for (size_t I = 0; I < T.Members; ++I) EXPECT_NE(Slots[I], nullptr) << T.Name << " member " << I;
  }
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
  // The record as the firmware copies it from where it lies.
  host::StatusCodeData Data() const { return host::StatusCodeData::Of(Bytes, sizeof Bytes); }
};

TEST_F(FirmwareServices, ListenerKeepsCheckedTextsAndRefusesBadRecords) {
  Fw.BeginRun();
  // The listener is the firmware's own, not something the driver installed.
  for (const host::Installation &I : Fw.Installations()) {
    if (base::SameGuid(I.Protocol, host::kStatusCodeRuntimeProtocolGuid)) EXPECT_FALSE(I.ByImage);
  }
  EFI_STATUS_CODE_PROTOCOL *Listener = nullptr;
  EFI_GUID Guid = host::kStatusCodeRuntimeProtocolGuid;
  ASSERT_EQ(Fw.LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Listener)), EFI_SUCCESS);

  StringRecord Good("hello\n");
  const host::StatusCodeData Copy = Good.Data();
  EXPECT_EQ(Fw.ReportStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_UNSPECIFIED, 0, nullptr, &Copy), EFI_SUCCESS);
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
    const host::StatusCodeData BadCopy = Bad.Data();
    Fw.ReportStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_UNSPECIFIED, 0, nullptr, &BadCopy);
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

// An assertion as EDK II's ReportStatusCode DebugLib sends it: the record's
// header, EFI_DEBUG_ASSERT_DATA (only its line number set), the file name
// (with the module's name in front) and the description.
struct AssertRecord {
  alignas(8) uint8_t Bytes[2048] = {};
  static constexpr EFI_STATUS_CODE_TYPE kType = EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED;
  static constexpr EFI_STATUS_CODE_VALUE kValue = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE;
  AssertRecord(const char *File, UINT32 Line, const char *Description) {
    EFI_STATUS_CODE_DATA H = {};
    H.HeaderSize = 20;
    H.Size = static_cast<UINT16>(sizeof(EFI_DEBUG_ASSERT_DATA) + std::strlen(File) + std::strlen(Description) + 2);
    H.Type = host::kStatusCodeSpecificDataGuid;
    std::memcpy(Bytes, &H, sizeof H);
    std::memcpy(Bytes + 20 + 20, &Line, sizeof Line);
    std::strcpy(reinterpret_cast<char *>(Bytes + 60), File);
    std::strcpy(reinterpret_cast<char *>(Bytes + 61 + std::strlen(File)), Description);
  }
  uint16_t Size() const { return static_cast<uint16_t>(Bytes[2] | Bytes[3] << 8); }
};

TEST_F(FirmwareServices, Edk2AssertionRecordsAreTheDriversAssertion) {
  Fw.BeginRun();
  const AssertRecord Good("[OrvBoardInfo2] MdePkg/Library/UefiDevicePathLib.c", 66, "!EFI_ERROR (Status)");
  // Copied as it lies: its header and the bytes the header counts, no more.
  const host::StatusCodeData Copy = host::StatusCodeData::Of(Good.Bytes, 20 + Good.Size());
  EXPECT_EQ(Fw.ReportStatusCode(AssertRecord::kType, AssertRecord::kValue, 0, nullptr, &Copy), EFI_SUCCESS);
  // The same code with another severity is some other error, not read.
  EXPECT_EQ(Fw.ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, AssertRecord::kValue, 0, nullptr, &Copy), EFI_SUCCESS);

  const size_t Full = sizeof AssertRecord::Bytes;
  struct Case {
    const char *Fault;
    size_t Copied;
    std::function<void(AssertRecord &)> Spoil;
  } Cases[] = {
      {"HeaderSize 24", Full, [](AssertRecord &R) { R.Bytes[0] = 24; }},
      {"Size 41 holds no assertion data", Full, [](AssertRecord &R) { R.Bytes[2] = 41, R.Bytes[3] = 0; }},
      {"the record is not 80 bytes the driver may read", 79, [](AssertRecord &R) { R.Bytes[2] = 60, R.Bytes[3] = 0; }},
      {"file name not terminated", Full, [](AssertRecord &R) { std::memset(R.Bytes + 60, 'f', 2048 - 60); }},
      {"description not terminated", Full, [](AssertRecord &R) { std::memset(R.Bytes + 64, 'd', 2048 - 64); }},
  };
  for (const Case &C : Cases) {
    AssertRecord Bad("a.c", 1, "x");
    C.Spoil(Bad);
    const host::StatusCodeData BadCopy = host::StatusCodeData::Of(Bad.Bytes, C.Copied);
    Fw.ReportStatusCode(AssertRecord::kType, AssertRecord::kValue, 0, nullptr, &BadCopy);
  }
  std::vector<host::Message> Messages = Fw.Messages();
  ASSERT_EQ(Messages.size(), 2u + std::size(Cases));
  EXPECT_TRUE(Messages[0].HasText);
  EXPECT_EQ(Messages[0].Text, "ASSERT in [OrvBoardInfo2] MdePkg/Library/UefiDevicePathLib.c on 66: !EFI_ERROR (Status)\n");
  EXPECT_FALSE(Messages[1].HasText);
  std::vector<std::string> Faults = Fw.Faults();
  ASSERT_EQ(Faults.size(), std::size(Cases));
  for (size_t I = 0; I < std::size(Cases); ++I) {
    EXPECT_FALSE(Messages[2 + I].HasText);
    EXPECT_NE(Faults[I].find(std::string("assertion record refused: ") + Cases[I].Fault), std::string::npos)
        << Faults[I];
  }
}

TEST_F(FirmwareServices, LateListenerAppearsAfterTheChosenNumberOfLookups) {
  Fw.SetLateListener(2);
  Fw.BeginRun();
  EFI_GUID Guid = host::kStatusCodeRuntimeProtocolGuid;
  VOID *Listener = nullptr;
  EXPECT_EQ(Fw.LocateProtocol(&Guid, nullptr, &Listener), EFI_NOT_FOUND);
  EXPECT_EQ(Fw.LocateProtocol(&Guid, nullptr, &Listener), EFI_NOT_FOUND);
  EXPECT_EQ(Fw.LostMessages(), 2u);
  EXPECT_EQ(Fw.LocateProtocol(&Guid, nullptr, &Listener), EFI_SUCCESS);
  EXPECT_NE(Listener, nullptr);
  EXPECT_EQ(Fw.LostMessages(), 2u);
}


// The record is copied at the call that installs it, from the image or a
// pool block only; what the driver writes later shows only in the re-read.
TEST_F(FirmwareServices, TheInstalledRecordIsCopiedAtInstallation) {
  alignas(8) BOARD_INFO2_PROTOCOL Elsewhere{};  // this test's memory, outside the region
  enum Where { Image, Pool, Outside };
  for (Where W : {Image, Pool, Outside}) {
    SCOPED_TRACE(W);
    fv::VolumeSet None;
    Live = Must(Firmware::Create(None));
    Firmware &F = *Live;
    // Stands for the image's own data: region memory given as the image's range.
    auto *InImage = reinterpret_cast<BOARD_INFO2_PROTOCOL *>(F.DriverRegion().StackLow());
    BOARD_INFO2_PROTOCOL *Record = W == Image ? InImage : &Elsewhere;
    if (W == Pool)
      ASSERT_EQ(F.AllocatePool(EfiBootServicesData, sizeof *Record, reinterpret_cast<VOID **>(&Record)), EFI_SUCCESS);
    *Record = {};
    Record->DsdtLength = 76;
    EFI_GUID Guid = host::kBoardInfo2ProtocolGuid;
    F.Preinstall(Elsewhere);  // a record from before the run is not the driver's
    F.BeginRun(reinterpret_cast<uintptr_t>(InImage), sizeof *InImage);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(F.InstallMultiple(&Handle, {{Guid, Record}}), EFI_SUCCESS);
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
    ASSERT_EQ(F.InstallMultiple(&Other, {{Guid, InImage}}), EFI_SUCCESS);
    EXPECT_EQ(F.InstalledRecord()->Address, reinterpret_cast<uintptr_t>(Record));
  }
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// Every pointer a call hands the firmware is checked against the driver's
// region before it is followed: one outside it (here a local of this test,
// or the null page) is the driver's fault, answered EFI_INVALID_PARAMETER
// and never touched.
TEST(FirmwareChecks, EachPointerOutsideTheRegionIsRefused) {
  fv::VolumeSet NoVolumes;
  std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(NoVolumes));
  uint8_t *Inside = Fw->DriverRegion().StackLow();  // writable, in the region
  std::memcpy(Inside, &host::kStatusCodeRuntimeProtocolGuid, sizeof(EFI_GUID));
  const uint64_t In = reinterpret_cast<uintptr_t>(Inside), Out = reinterpret_cast<uintptr_t>(&NoVolumes);
  const uint64_t Code = reinterpret_cast<uintptr_t>(Fw->SystemTable()->BootServices->AllocatePool);
  using S = host::ChildService;
  struct Case {
    S Service;
    std::vector<uint64_t> Words;
    std::string Fault;
  } Cases[] = {
      {S::AllocatePool, {4, 16, Out}, "AllocatePool: Buffer at "},
      {S::AllocatePool, {4, 16, Code}, "AllocatePool: Buffer at "},  // host code: not even readable
      {S::HandleProtocol, {0, Out, In + 64}, "HandleProtocol: Protocol at "},
      {S::HandleProtocol, {0, In, Out}, "HandleProtocol: Interface at "},
      {S::LocateProtocol, {0x10, 0, In + 64}, "LocateProtocol: Protocol at 0x10 is not memory the driver may read"},
      {S::LocateHandleBuffer, {2, In, 0, Out, In + 64}, "LocateHandleBuffer: NoHandles at "},
      {S::LocateHandleBuffer, {2, In, 0, In + 64, Out}, "LocateHandleBuffer: Buffer at "},
      {S::InstallMultiple, {Out, 1, 0}, "InstallMultipleProtocolInterfaces: Handle at "},
      {S::InstallMultiple, {In + 64, 1, 1, Out, 0}, "InstallMultipleProtocolInterfaces: GUID 1 at "},
      {S::InstallMultiple, {In + 64, 0, 65}, "InstallMultipleProtocolInterfaces: no NULL ends the list within 64 pairs"},
      {S::InstallMultiple, {In + 64, 0, 4},
       "InstallMultipleProtocolInterfaces: no NULL ends the list before the top of the driver's stack"},
      {S::ReportStatusCode, {3, 0, 0, Out, 0}, "ReportStatusCode: CallerId at "},
      {S::ReportStatusCode, {3, 0, 0, 0, Out}, "ReportStatusCode: Data at "},
      {S::ReadSection, {In, In, 0x19, 0, In + 64, In + 72, In + 80}, "ReadSection: This at "},
      {S::GetVolumeAttributes, {Out, In}, "GetVolumeAttributes: This at "},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Fault);
    host::ChildFrame F{};
    F.Kind = host::FrameKind::Call;
    F.Service = C.Service;
    std::copy(C.Words.begin(), C.Words.end(), F.Words);
    const size_t Before = Fw->Faults().size();
    EXPECT_EQ(Fw->Serve(F, C.Words.size()), EFI_INVALID_PARAMETER);
    ASSERT_EQ(Fw->Faults().size(), Before + 1);
    EXPECT_EQ(Fw->Faults().back().rfind(C.Fault, 0), 0u) << Fw->Faults().back();
  }
  // A string record whose sizes promise 2,048 bytes must have them: one
  // that starts 20 bytes before the end of the stack is refused.
  host::ChildFrame F{};
  F.Kind = host::FrameKind::Call;
  F.Service = S::ReportStatusCode;
  uint8_t *Record = Fw->DriverRegion().StackTop() - 20;
  const uint16_t Twenty = 20;
  std::memcpy(Record, &Twenty, 2);
  std::memcpy(Record + 2, &Twenty, 2);
  using Status = host::frame::ReportStatusCode;
  F.Words[Status::Type] = EFI_DEBUG_CODE;
  F.Words[Status::Data] = reinterpret_cast<uintptr_t>(Record);
  EXPECT_EQ(Fw->Serve(F, Status::kWords), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fw->Faults().back().rfind("ReportStatusCode: the string record at ", 0), 0u) << Fw->Faults().back();
  // Any other record is read as far as its header counts, however near the
  // end of the stack it lies: an assertion ending at the top is decoded.
  const AssertRecord Assert("a.c", 7, "x != 0");
  uint8_t *AtTop = Fw->DriverRegion().StackTop() - (20 + Assert.Size());
  std::memcpy(AtTop, Assert.Bytes, 20 + Assert.Size());
  F.Words[Status::Type] = AssertRecord::kType;
  F.Words[Status::Value] = AssertRecord::kValue;
  F.Words[Status::Data] = reinterpret_cast<uintptr_t>(AtTop);
  EXPECT_EQ(Fw->Serve(F, Status::kWords), EFI_SUCCESS);
  ASSERT_FALSE(Fw->Messages().empty());
  EXPECT_EQ(Fw->Messages().back().Text, "ASSERT in a.c on 7: x != 0\n");
  // Inside the region the same call is carried out.
  F.Service = S::LocateProtocol;
  using Locate = host::frame::LocateProtocol;
  F = host::ChildFrame{};
  F.Kind = host::FrameKind::Call;
  F.Service = Locate::kService;
  F.Words[Locate::Protocol] = In;
  F.Words[Locate::Interface] = In + 64;
  Fw->BeginRun();
  EXPECT_EQ(Fw->Serve(F, Locate::kWords), EFI_SUCCESS);
}

}  // namespace
}  // namespace orv::test
