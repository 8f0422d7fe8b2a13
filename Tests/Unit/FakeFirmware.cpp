#include "Tests/Unit/FakeFirmware.h"

#include <cstdlib>

#include "BoardInfo/OrvBoardInfo2.h"
#include "Host/FirmwareTables.h"
#include "Guid/StatusCodeDataTypeId.h"
#include "Pi/PiStatusCode.h"

namespace orv::test {

using base::SameGuid;

namespace {

EFI_GUID gFirmwareVolume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
EFI_GUID gStatusCodeGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
EFI_GUID gBoardInfoGuid = BOARD_INFO2_PROTOCOL_GUID;

}  // namespace

FakeFirmware::FakeFirmware() {
  host::InitBootServices(Boot);
  host::InitRuntimeServices(Runtime);
  host::InitSystemTable(System, &Boot, &Runtime);
  host::SealTableHeader(Boot.Hdr);
  host::SealTableHeader(System.Hdr);
  host::InitProtocol(StatusCode);
  MakeLive();
}

FakeFirmware::~FakeFirmware() {
  // Releases what the driver never freed, so a leak check has to look at LivePool before the fake
  // goes away.
  for (auto &Entry : LivePool) std::free(const_cast<UINT8 *>(Entry.first));
}

FakeVolume &FakeFirmware::AddVolume() {
  FakeVolume &Volume = Volumes.emplace_back();
  host::InitProtocol(Volume.Protocol);
  return Volume;
}

VOID *FakeFirmware::Allocate(UINTN Size) {
  // Exactly the size asked (an empty buffer still gets an address), so the
  // sanitizer build catches a read past the end.
  auto *Buffer = static_cast<UINT8 *>(std::malloc(Size != 0 ? Size : 1));
  // Records the size asked, so an empty buffer contains no address for PoolBufferHolding, yet
  // FreePool still accepts it.
  LivePool[Buffer] = Size;
  ++PoolAllocations;
  return Buffer;
}

const UINT8 *FakeFirmware::PoolBufferHolding(const VOID *Address) const {
  auto *Byte = static_cast<const UINT8 *>(Address);
  for (auto &[Start, Size] : LivePool) {
    // The end is exclusive: 16 bytes at 0x1000 hold 0x100F but not 0x1010.
    if (Byte >= Start && Byte < Start + Size) return Start;
  }
  return nullptr;
}

EFI_STATUS FakeFirmware::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                            UINTN *Count, EFI_HANDLE **Buffer) {
  if (SearchKey != nullptr) return EFI_INVALID_PARAMETER;
  ++HandleBufferCalls;
  // Comes after the count, so a scripted failure still shows up in HandleBufferCalls; Count and
  // Buffer stay untouched.
  if (EFI_ERROR(LocateHandleBufferStatus)) return LocateHandleBufferStatus;
  if (SearchType != ByProtocol || Protocol == nullptr || !SameGuid(*Protocol, gFirmwareVolume2Guid)) {
    return EFI_NOT_FOUND;
  }
  if (Volumes.empty()) return EFI_NOT_FOUND;
  // The array is counted as a pool allocation, and the caller has to give it back through
  // FreePool.
  auto *Handles = static_cast<EFI_HANDLE *>(Allocate(Volumes.size() * sizeof(EFI_HANDLE)));
  for (size_t Index = 0; Index < Volumes.size(); ++Index) Handles[Index] = &Volumes[Index];
  *Count = Volumes.size();
  *Buffer = Handles;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  for (FakeVolume &Volume : Volumes) {
    if (Handle != &Volume) continue;
    // A listed volume lacking the protocol answers differently from a handle that matches no
    // volume, which gets EFI_INVALID_PARAMETER.
    if (Volume.WithoutProtocol || !SameGuid(*Protocol, gFirmwareVolume2Guid)) return EFI_UNSUPPORTED;
    *Interface = &Volume.Protocol;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS FakeFirmware::LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Registration != nullptr) return EFI_INVALID_PARAMETER;
  if (SameGuid(*Protocol, gStatusCodeGuid)) {
    // Counts failed lookups too, so a test can tell whether the driver searched again.
    ++StatusCodeLookups;
    if (!ListenerInstalled) return EFI_NOT_FOUND;
    *Interface = &StatusCode;
    return EFI_SUCCESS;
  }
  // A warning is not an EFI_ERROR, so EFI_WARN_WRITE_FAILURE comes back together with an
  // interface. An error status falls through to EFI_NOT_FOUND, as when nothing is published.
  if (SameGuid(*Protocol, gBoardInfoGuid) && !EFI_ERROR(RecordLookupStatus)) {
    *Interface = &PublishedRecord;
    return RecordLookupStatus;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FakeFirmware::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = Allocate(Size);
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::FreePool(VOID *Buffer) {
  auto Found = LivePool.find(static_cast<const UINT8 *>(Buffer));
  // Only the exact start of a live buffer matches; a second free or an inner pointer is counted,
  // and never reaches std::free.
  if (Found == LivePool.end()) {
    ++BadFrees;
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  LivePool.erase(Found);
  ++PoolFrees;
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, const host::InstallPairs &Pairs,
                                                           bool Terminated) {
  if (!Terminated) return EFI_INVALID_PARAMETER;
  std::vector<std::pair<EFI_GUID, VOID *>> Interfaces;
  for (const auto &[Guid, Interface] : Pairs) Interfaces.emplace_back(*Guid, Interface);
  // Logged before InstallStatus is consulted, so failed attempts are visible, and before a null
  // handle is replaced, so HandleOnEntry is what the driver passed.
  Installations.push_back({*Handle, std::move(Interfaces)});
  if (EFI_ERROR(InstallStatus)) return InstallStatus;
  if (*Handle == nullptr) *Handle = reinterpret_cast<EFI_HANDLE>(NextHandle++);
  return EFI_SUCCESS;
}

EFI_STATUS FakeFirmware::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *File,
                                     EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                     UINT32 *AuthenticationStatus) {
  *AuthenticationStatus = 0;
  for (size_t Index = 0; Index < Volumes.size(); ++Index) {
    FakeVolume &Volume = Volumes[Index];
    if (This != &Volume.Protocol) continue;
    // Logged ahead of any failure, and before *Buffer is overwritten, since the entry records
    // whether it came in null.
    Reads.push_back({Index, *File, Type, Instance, *Buffer == nullptr});
    if (EFI_ERROR(Volume.ReadSectionFailure)) return Volume.ReadSectionFailure;
    for (const FakeFile &Candidate : Volume.Files) {
      if (!SameGuid(Candidate.Name, *File)) continue;
      UINTN Seen = 0;
      for (const FakeSection &Section : Candidate.Sections) {
        // Seen advances only on sections of the wanted type. For types A, B, A and instance 1 of
        // A, the first A is skipped, B is not counted and the last A matches.
        if (Section.Type != Type || Seen++ != Instance) continue;
        VOID *Copy = Allocate(Section.Contents.size());
        if (!Section.Contents.empty()) std::memcpy(Copy, Section.Contents.data(), Section.Contents.size());
        *Buffer = Copy;
        *Size = Section.Contents.size();
        return EFI_SUCCESS;
      }
      // The first file with the name decides; a later duplicate is not searched.
      return EFI_NOT_FOUND;
    }
    return EFI_NOT_FOUND;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS FakeFirmware::ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  const auto *Record = reinterpret_cast<const UINT8 *>(Data);
  ReceivedMessage Message{Type, Value, Instance, CallerId, {}, false, 2048, {}};
  std::memcpy(Message.Header.data(), Record, Message.Header.size());
  const auto *StringData = reinterpret_cast<const EFI_STATUS_CODE_STRING_DATA *>(Data);
  Message.StringInsideRecord = reinterpret_cast<const UINT8 *>(StringData->String.Ascii) == Record + 40;
  // Read no further than the 2048-byte record the sender promises.
  for (size_t Offset = 40; Offset < 2048; ++Offset) {
    if (Record[Offset] == 0) {
      Message.NulOffset = Offset;
      break;
    }
  }
  // Text starts at offset 40, so a NUL at 43 gives three characters, and no NUL gives all 2008.
  Message.Text.assign(reinterpret_cast<const char *>(Record + 40), Message.NulOffset - 40);
  bool IsAssert = Message.Text.rfind("ASSERT in ", 0) == 0;
  {
    std::lock_guard<std::mutex> Lock(MessageLock);
    Received.push_back(std::move(Message));
  }
  if (IsAssert) {
    if (ReleaseHaltOnAssert && gAssertHaltFlag != nullptr) *gAssertHaltFlag = 0;
    // Set after the message is stored, so a thread that sees it true finds the text in Messages().
    AssertReceived = true;
  }
  return EFI_SUCCESS;
}

std::vector<ReceivedMessage> FakeFirmware::Messages() const {
  // The copy is made under the lock, so callers can walk the result without holding it.
  std::lock_guard<std::mutex> Lock(MessageLock);
  return Received;
}

std::vector<std::string> FakeFirmware::Texts() const {
  std::vector<std::string> Result;
  for (const ReceivedMessage &Message : Messages()) Result.push_back(Message.Text);
  return Result;
}

}  // namespace orv::test
