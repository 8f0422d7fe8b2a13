#include "Host/StatusCodeListener.h"

#include <cstring>

#include "Base/ByteText.h"
#include "Host/KnownGuids.h"
#include "Guid/StatusCodeDataTypeId.h"

namespace orv::host {

using base::Result;
using base::Err;
using base::Hex;

StatusCodeData StatusCodeData::Of(const void *P, size_t Size) {
  StatusCodeData D;
  D.Address = reinterpret_cast<uintptr_t>(P);
  D.Size = Size < sizeof D.Bytes ? Size : sizeof D.Bytes;
  std::memcpy(D.Bytes, P, D.Size);
  return D;
}

Result<std::string> ReadStringRecord(const StatusCodeData &Data) {
  // A debug string record must describe itself exactly: a 20-byte header
  // counting 20 bytes of data, the string GUID, ASCII, and a string that
  // starts right after the record header and ends within the record.
  // The header first: only a Size of 20 promises the rest of the record.
  const EFI_STATUS_CODE_DATA &Header = Data.Header();
  const UINT32 Head = TraceRecordHeaderFaults(&Header);
  if (Head & TRACE_RECORD_BAD_HEADER_SIZE)
    return Err("HeaderSize " + std::to_string(Header.HeaderSize) + " (20 expected)");
  if (Head & TRACE_RECORD_BAD_DATA_SIZE) return Err("Size " + std::to_string(Header.Size) + " (20 expected)");
  if (Data.Size < TRACE_RECORD_SIZE) return Err("the record is not " + std::to_string(TRACE_RECORD_SIZE) + " bytes the driver may read");
  UINTN Length = 0;
  // The body's checks run on the copy, whose address is not the record's:
  // the string's address is checked here, against the record's own.
  const UINT32 Body = TraceRecordBodyFaults(&Header, &Length) & ~TRACE_RECORD_BAD_STRING_ADDRESS;
  EFI_STATUS_CODE_STRING_DATA S;
  std::memcpy(&S, Data.Bytes, sizeof S);
  if (Body & TRACE_RECORD_BAD_STRING_TYPE)
    return Err("StringType " + std::to_string(S.StringType) + " (ASCII expected)");
  if (reinterpret_cast<uintptr_t>(S.String.Ascii) != Data.Address + offsetof(TRACE_STRING_RECORD, Text))
    return Err("string at " + Hex(reinterpret_cast<uintptr_t>(S.String.Ascii)) + ", not 40 bytes into the record");
  if (Body & TRACE_RECORD_NO_NUL) return Err("text not terminated within 2048 bytes");
  return std::string(reinterpret_cast<const char *>(Data.Bytes) + offsetof(TRACE_STRING_RECORD, Text), Length);
}

Result<DebugMessage> ReadDebugRecord(const StatusCodeData &Data, const ReadMemory &Read) {
  const EFI_STATUS_CODE_DATA &Header = Data.Header();
  constexpr size_t kHead = sizeof(EFI_STATUS_CODE_DATA);
  constexpr size_t kSlots = EFI_DEBUG_INFO_ARGUMENT_SLOTS * sizeof(uint64_t);
  constexpr size_t kFormat = kHead + sizeof(EFI_DEBUG_INFO) + kSlots;
  if (Header.HeaderSize != kHead) return Err("HeaderSize " + std::to_string(Header.HeaderSize) + " (20 expected)");
  if (Header.Size < kFormat - kHead + 1)
    return Err("Size " + std::to_string(Header.Size) + " holds no error level, argument slots and format");
  const size_t End = kHead + Header.Size;
  if (End > Data.Size) return Err("the record is not " + std::to_string(End) + " bytes the driver may read");
  const char *Format = reinterpret_cast<const char *>(Data.Bytes) + kFormat;
  if (std::memchr(Format, 0, End - kFormat) == nullptr) return Err("format not terminated within the record");
  DebugMessage M;
  std::memcpy(&M.ErrorLevel, Data.Bytes + kHead, sizeof M.ErrorLevel);
  // The handler takes the slots where the record puts them and reads on
  // past them as the format asks, as EDK II's does: into the format's bytes.
  const uint8_t *Slots = Data.Bytes + kHead + sizeof(EFI_DEBUG_INFO);
  M.Text = FormatBaseList(Format, End - kFormat, Slots, End - (kHead + sizeof(EFI_DEBUG_INFO)), Read,
                          kDebugMessageRoom, &M.Unreadable);
  return M;
}

bool IsAssertCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return (Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_ERROR_CODE &&
         (Type & EFI_STATUS_CODE_SEVERITY_MASK) == EFI_ERROR_UNRECOVERED &&
         (Value & EFI_STATUS_CODE_OPERATION_MASK) == EFI_SW_EC_ILLEGAL_SOFTWARE_STATE;
}

Result<std::string> ReadAssertRecord(const StatusCodeData &Data) {
  const EFI_STATUS_CODE_DATA &Header = Data.Header();
  constexpr size_t kHead = sizeof(EFI_STATUS_CODE_DATA);
  if (Header.HeaderSize != kHead) return Err("HeaderSize " + std::to_string(Header.HeaderSize) + " (20 expected)");
  // The assertion data, then two strings of at least their NUL each.
  if (Header.Size < sizeof(EFI_DEBUG_ASSERT_DATA) + 2)
    return Err("Size " + std::to_string(Header.Size) + " holds no assertion data and its two strings");
  const size_t End = kHead + Header.Size;
  if (End > Data.Size) return Err("the record is not " + std::to_string(End) + " bytes the driver may read");
  EFI_DEBUG_ASSERT_DATA Assert;
  std::memcpy(&Assert, Data.Bytes + kHead, sizeof Assert);
  const char *Strings = reinterpret_cast<const char *>(Data.Bytes) + kHead + sizeof Assert;
  const size_t Room = End - kHead - sizeof Assert;
  const void *FileEnd = std::memchr(Strings, 0, Room);
  if (!FileEnd) return Err("file name not terminated within the record");
  const std::string File(Strings, static_cast<const char *>(FileEnd));
  const char *Description = Strings + File.size() + 1;
  const size_t DescriptionRoom = Room - File.size() - 1;
  const void *DescriptionEnd = std::memchr(Description, 0, DescriptionRoom);
  if (!DescriptionEnd) return Err("description not terminated within the record");
  return "ASSERT in " + File + " on " + std::to_string(Assert.LineNumber) + ": " +
         std::string(Description, static_cast<const char *>(DescriptionEnd)) + "\n";
}

void StatusCodeListener::Install(HandleDatabase &Db) {
  // The listener is the firmware's, never the driver's.
  Installed_ = true;
  Db.Install(Db.NewHandle(), kStatusCodeRuntimeProtocolGuid, Protocol_, false);
}

void StatusCodeListener::InstallAtStart(HandleDatabase &Db) {
  if (After_ == 0 && !Installed_) Install(Db);
}

bool StatusCodeListener::LookUp(HandleDatabase &Db) {
  if (Installed_) return true;
  if (Lost_ < After_) {
    ++Lost_;
    return false;
  }
  Install(Db);
  return true;
}

long StatusCodeListener::Keep(const Message &M) {
  if (Messages_.size() >= kMaxMessages) {
    ++Omitted_;
    return -1;
  }
  Messages_.push_back(M);
  return static_cast<long>(Messages_.size() - 1);
}

}  // namespace orv::host
