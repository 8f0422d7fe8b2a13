// A small firmware for the unit tests: boot services, firmware volumes and a
// status-code listener as real UEFI tables, one use of the host's firmware
// model (Host/ServiceStubs.h): the services the driver uses are overrides,
// every other member answers EFI_UNSUPPORTED, and the tables' trampolines
// enter the live fake (the one constructed last, or made live again). Tests
// describe volumes and outcomes up front, run driver code against
// SystemTable(), then read what happened.
#ifndef ORV_TESTS_UNIT_FAKE_FIRMWARE_H_
#define ORV_TESTS_UNIT_FAKE_FIRMWARE_H_

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "Base/Guid.h"
#include "Host/ProtocolArguments.h"
#include "Host/ServiceStubs.h"
#include "Uefi.h"
#include "Protocol/FirmwareVolume2.h"
#include "Protocol/StatusCode.h"

namespace orv::test {

using base::SameGuid;

struct FakeSection {
  EFI_SECTION_TYPE Type;
  std::vector<UINT8> Contents;  // as ReadSection returns them: without the common header
};

struct FakeFile {
  EFI_GUID Name;
  std::vector<FakeSection> Sections;
};

struct FakeVolume {
  std::vector<FakeFile> Files;
  EFI_STATUS ReadSectionFailure = EFI_SUCCESS;  // an error here fails every read
  bool WithoutProtocol = false;                 // listed, but HandleProtocol fails
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{};
};

// One call of ReadSection, as the driver made it.
struct SectionRead {
  size_t Volume;
  EFI_GUID File;
  EFI_SECTION_TYPE Type;
  UINTN Instance;
  bool BufferWasNull;
};

// One message, as a listener sees it during the ReportStatusCode call.
struct ReceivedMessage {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  const EFI_GUID *CallerId;
  std::array<UINT8, 40> Header;
  bool StringInsideRecord;  // the string address is the record's offset 40
  size_t NulOffset;         // record offset of the text's NUL (2048 if none)
  std::string Text;
};

class FakeFirmware final : public host::ServiceStubs {
 public:
  FakeFirmware();
  ~FakeFirmware() override;
  FakeFirmware(const FakeFirmware &) = delete;
  FakeFirmware &operator=(const FakeFirmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &System; }
  EFI_BOOT_SERVICES *BootServices() { return &Boot; }

  // ---- Set-up -------------------------------------------------------------
  FakeVolume &AddVolume();
  // LocateProtocol for the board-information GUID answers this status (and an
  // interface) when set; EFI_NOT_FOUND otherwise.
  void PublishRecord(EFI_STATUS Status) { RecordLookupStatus = Status; }
  // Installs the status-code listener; before that, messages have nobody to go to.
  void InstallListener() { ListenerInstalled = true; }
  EFI_STATUS LocateHandleBufferStatus = EFI_SUCCESS;
  EFI_STATUS InstallStatus = EFI_SUCCESS;
  // Clear the assertion halt as soon as its text arrives (see OrvBoardInfo2.h).
  bool ReleaseHaltOnAssert = true;

  // ---- What happened ------------------------------------------------------
  std::vector<ReceivedMessage> Messages() const;
  std::vector<std::string> Texts() const;
  std::atomic<bool> AssertReceived{false};
  std::vector<SectionRead> Reads;
  int HandleBufferCalls = 0;
  int StatusCodeLookups = 0;
  struct Installation {
    EFI_HANDLE HandleOnEntry;
    std::vector<std::pair<EFI_GUID, VOID *>> Interfaces;
  };
  std::vector<Installation> Installations;
  // Pool accounting: buffers handed out and not yet freed, and frees of
  // anything else (which a correct driver never does).
  std::map<const UINT8 *, size_t> LivePool;  // start -> size
  int PoolAllocations = 0;
  int PoolFrees = 0;
  int BadFrees = 0;
  // The start of a live buffer holding Address, or null.
  const UINT8 *PoolBufferHolding(const VOID *Address) const;

  // Pool memory from the firmware, counted.
  VOID *Allocate(UINTN Size);

  // ---- Services (reached through the tables) --------------------------------
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey, UINTN *Count,
                                EFI_HANDLE **Buffer) override;
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) override;
  EFI_STATUS LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) override;
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) override;
  EFI_STATUS FreePool(VOID *Buffer) override;
  // Bounded as the emulation bounds the pairs.
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, const host::InstallPairs &Pairs,
                                               bool Terminated) override;
  EFI_STATUS ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *File, EFI_SECTION_TYPE Type,
                         UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *AuthenticationStatus) override;
  EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                              EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) override;

 private:
  EFI_SYSTEM_TABLE System{};
  EFI_BOOT_SERVICES Boot{};
  EFI_RUNTIME_SERVICES Runtime{};
  EFI_STATUS_CODE_PROTOCOL StatusCode{};
  std::deque<FakeVolume> Volumes;  // stable addresses: handles point at them
  EFI_STATUS RecordLookupStatus = EFI_NOT_FOUND;
  UINT64 PublishedRecord = 0;
  bool ListenerInstalled = false;
  mutable std::mutex MessageLock;
  std::vector<ReceivedMessage> Received;
  UINTN NextHandle = 0x1000;
};

}  // namespace orv::test

#endif
