// The status-code listener the emulation offers the driver: its protocol, the
// messages it received, and its late arrival (after a chosen number of
// look-ups that each lose a message, as with a late status-code driver). Not
// locked: the firmware calls it with its own lock held.
#ifndef ORV_HOST_STATUS_CODE_LISTENER_H_
#define ORV_HOST_STATUS_CODE_LISTENER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Host/BasePrint.h"
#include "Host/FirmwareTables.h"
#include "Host/HandleDatabase.h"
#include "Base/Result.h"
#include "Pi/PiStatusCode.h"
#include "Protocol/StatusCode.h"
#include "SupportLib/TraceRecord.h"
#include "Uefi.h"

namespace orv::host {

struct Message {
  EFI_STATUS_CODE_TYPE Type = 0;
  EFI_STATUS_CODE_VALUE Value = 0;
  // The checked ASCII string record, the assertion, the rendered debug
  // record or the debug-port line; empty without one.
  std::string Text;
  bool HasText = false;
  // Text rendered from an EDK II debug record (EFI_DEBUG_INFO), and the
  // DEBUG() error level it carried.
  bool DebugRecord = false;
  uint32_t ErrorLevel = 0;
  // Debug-port bytes still waiting for their newline when the run ended.
  bool Unterminated = false;
};

// A status-code data record as the firmware copied it from the driver's
// memory, once: a whole string record's room when the driver may read that
// much at Address, else the common header alone.
struct StatusCodeData {
  uint64_t Address = 0;  // where the driver's record lies
  size_t Size = 0;       // bytes copied: sizeof(EFI_STATUS_CODE_DATA) or TRACE_RECORD_SIZE
  alignas(8) uint8_t Bytes[TRACE_RECORD_SIZE];

  // Copied from [P, P + Size) of the firmware's own memory (for tests), the
  // record taken to lie at P.
  static StatusCodeData Of(const void *P, size_t Size);
  const EFI_STATUS_CODE_DATA &Header() const { return *reinterpret_cast<const EFI_STATUS_CODE_DATA *>(Bytes); }
};

// The text of a debug string record (a record under the string GUID), or why
// the record is refused. Read from the copy alone; the string's address is
// checked against where the driver's record lay.
base::Result<std::string> ReadStringRecord(const StatusCodeData &Data);

// The message an EDK II debug record (a record under the debug GUID, as
// MdeModulePkg's status-code DebugLib sends each DEBUG()) carries, rendered
// as the platform's status-code handler prints it: its format over its
// argument slots (Host/BasePrint.h), into the handler's buffer of
// kDebugMessageRoom bytes; the pointers among the arguments read through
// Read. Or why the record is refused. The record itself is read from the
// copy alone.
struct DebugMessage {
  uint32_t ErrorLevel = 0;
  std::string Text;
  std::vector<std::string> Unreadable;  // the arguments the driver may not read
};
inline constexpr size_t kDebugMessageRoom = 0x100;
base::Result<DebugMessage> ReadDebugRecord(const StatusCodeData &Data, const ReadMemory &Read);

// Whether a status code is an assertion as EDK II's DebugLib instances send
// it (and its own status-code handlers recognise it): an unrecovered error
// code of an illegal software state, whatever data type its record names.
bool IsAssertCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);

// The assertion an assertion code's record carries (EFI_DEBUG_ASSERT_DATA,
// then the file name and the description), as the driver's own ASSERT says
// it: "ASSERT in FILE on LINE: DESCRIPTION\n"; or why the record is refused.
// Read from the copy alone, within the bytes copied.
base::Result<std::string> ReadAssertRecord(const StatusCodeData &Data);

class StatusCodeListener {
 public:
  // The first kMaxMessages messages are kept; later ones are only counted.
  static constexpr size_t kMaxMessages = 10000;

  // Protocol: the instance the driver is given (in its region), filled here.
  explicit StatusCodeListener(EFI_STATUS_CODE_PROTOCOL *Protocol) : Protocol_(Protocol) { InitProtocol(*Protocol_); }
  const EFI_STATUS_CODE_PROTOCOL *Protocol() const { return Protocol_; }
  StatusCodeListener(const StatusCodeListener &) = delete;
  StatusCodeListener &operator=(const StatusCodeListener &) = delete;

  // The listener appears only after this many look-ups found none.
  void SetLate(unsigned LookUps) { After_ = LookUps; }
  // Before the driver runs: installs the listener unless it is to come late.
  void InstallAtStart(HandleDatabase &Db);
  // A look-up of the listener's protocol: false while it has not arrived
  // (that look-up's message is lost); the look-up that is due installs it.
  bool LookUp(HandleDatabase &Db);

  // Keeps M while there is room; the index it is kept under, or -1.
  long Keep(const Message &M);

  const std::vector<Message> &Messages() const { return Messages_; }
  size_t MessagesOmitted() const { return Omitted_; }
  unsigned Lost() const { return Lost_; }

 private:
  void Install(HandleDatabase &Db);

  EFI_STATUS_CODE_PROTOCOL *Protocol_;
  bool Installed_ = false;
  unsigned After_ = 0;
  unsigned Lost_ = 0;
  std::vector<Message> Messages_;
  size_t Omitted_ = 0;
};

}  // namespace orv::host

#endif
