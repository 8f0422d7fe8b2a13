// Driver images that race the firmware over their own call. Each finds the
// channel's system-call instruction, sends a call frame through it without
// waiting for the answer, and then rewrites what the call points to, over
// and over, while the firmware serves it: the two processes share one
// processor, so the firmware runs whenever the image is descheduled, at any
// point of its rewriting, and the image may run again in the middle of the
// firmware's work. Then it reads the answer and judges it itself: the entry
// returns EFI_SUCCESS only when the answer is one the call may give and the
// bytes it had to leave alone are whole, so every run of a case ends in the
// same verdict or shows the fault.
#ifndef ORV_TESTS_FIXTURES_RACE_IMAGES_H_
#define ORV_TESTS_FIXTURES_RACE_IMAGES_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Host/Channel.h"
#include "Host/KnownGuids.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test::race {

using hostile::kData;

// A 64-bit value of the image's: a number, or the address an RVA of the
// image is loaded at (relocated by the loader in data, computed in code).
struct Value {
  uint64_t Number = 0;
  bool Rva = false;
};
inline Value Abs(uint64_t N) { return {N, false}; }
inline Value At(uint32_t Rva) { return {Rva, true}; }

// The 8 bytes at Rva hold Sent when the frame goes, and then, until the
// answer is read, Raced and Sent by turns; Sent again at the end.
struct Flip {
  uint32_t Rva;
  Value Sent, Raced;
};

struct RaceCall {
  host::ChildService Service;
  std::vector<Value> Words;  // the frame's words
  bool ThisIsVolume = false;  // Words[0] is the first volume's protocol, from LocateProtocol
  std::vector<std::pair<uint32_t, Value>> Sets;  // 8-byte values the data holds when the image starts
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Data;  // bytes of the data section, below 0x2200
  std::vector<Flip> Flips;                                     // at most three
  std::vector<uint64_t> Answers;  // what the firmware may answer
  uint32_t CanaryRva = 0, CanarySize = 0;  // filled with kCanary before the frame goes; must stay
  uint32_t Turns = 200000;  // of the rewriting loop once the cover is served
};

constexpr uint8_t kCanary = 0xA5;
constexpr uint32_t kMaxTurns = 400000000;
// What the entry returns when the answer is none the call may give, and when
// the firmware wrote where it had to leave alone.
constexpr uint64_t kWrongAnswer = 0x8000000000000015ull;  // EFI_ABORTED
constexpr uint64_t kCanaryHit = 0x8000000000000021ull;    // EFI_COMPROMISED_DATA

// The data section's fixed places; a case's own data lies from 0x2100.
constexpr uint32_t kVolumeGuid = kData + 0x10, kAnswer = kData + 0x20, kCoverAnswer = kData + 0x28,
                   kFrame = kData + 0x40, kCover = kData + 0x80, kCoverBuffer = kData + 0xC0,
                   kCoverSize = kData + 0xC8, kCoverName = kData + 0xD0, kCoverAuthentication = kData + 0xE0;
constexpr uint32_t kCaseData = kData + 0x100;

// The cover's file: one raw section of 8 MiB.
constexpr EFI_GUID kLongReadFileGuid = {0x0c4a1e57, 0x7e57, 0x4bad, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr size_t kLongReadSize = 8u << 20;
inline fv::File LongReadFile() {
  return {kLongReadFileGuid, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(fv::Bytes(kLongReadSize, 0x3C))}, {}};
}

namespace detail {

// Each case's code is a program of its own (its frame's words, flips and
// answers decide the instructions), so it is emitted here rather than
// assembled from a source: Rip() appends an instruction whose 32-bit
// displacement reaches TargetRva.
struct CodeWriter {
  std::vector<uint8_t> B;
  void Put(std::initializer_list<uint8_t> Bytes) { B.insert(B.end(), Bytes); }
  void Imm32(uint32_t V) { Put({uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)}); }
  void Rip(std::initializer_list<uint8_t> Op, uint32_t TargetRva, std::initializer_list<uint8_t> Trailing = {}) {
    Put(Op);
    const size_t At = B.size();
    B.resize(At + 4);
    Put(Trailing);
    const int32_t D = static_cast<int32_t>(TargetRva - (0x1000 + static_cast<uint32_t>(B.size())));
    std::memcpy(&B[At], &D, 4);
  }
};

// Leaves in R12 the address of the channel's system-call code in the runner,
// as FindChannelCall in Code/ChannelFrames.asm does, with the return address
// at [rsp + ReturnAt]. Uses RAX, RCX and RDX.
inline void FindChannelCall(CodeWriter &C, uint8_t ReturnAt) {
  C.Put({0x48, 0x8B, 0x44, 0x24, ReturnAt});                            // mov rax, [rsp + ReturnAt]
  C.Put({0x48, 0xBA, 0x48, 0x89, 0xF8, 0x48, 0x89, 0xF7, 0x48, 0x89});  // mov rdx, first 8 bytes
  C.Put({0x48, 0xB9, 0x48, 0x89, 0xD6, 0x48, 0x89, 0xCA, 0x0F, 0x05});  // mov rcx, the 8 bytes from 6
  C.Put({0x48, 0xFF, 0xC8, 0x48, 0x39, 0x10, 0x75, 0xF8, 0x48, 0x39, 0x48, 0x06, 0x75, 0xF2});  // back to both
  C.Put({0x49, 0x89, 0xC4});                                            // mov r12, rax
}

// Registers by number (rax 0, rcx 1, rdx 2, r8 8 ...): the REX prefix and
// ModRM byte of a 64-bit register operand with a RIP-relative memory one.
inline uint8_t Rex(int Reg) { return static_cast<uint8_t>(0x48 | (Reg >= 8 ? 4 : 0)); }
inline uint8_t RipModRm(int Reg) { return static_cast<uint8_t>(0x05 | ((Reg & 7) << 3)); }

inline void Load(CodeWriter &C, int Reg, const Value &V) {
  if (V.Rva) {
    C.Rip({Rex(Reg), 0x8D, RipModRm(Reg)}, static_cast<uint32_t>(V.Number));  // lea reg, [rip + RVA]
    return;
  }
  C.Put({static_cast<uint8_t>(0x48 | (Reg >= 8 ? 1 : 0)), static_cast<uint8_t>(0xB8 + (Reg & 7))});  // mov reg, imm64
  C.Imm32(static_cast<uint32_t>(V.Number));
  C.Imm32(static_cast<uint32_t>(V.Number >> 32));
}
inline void Store(CodeWriter &C, uint32_t Rva, int Reg) { C.Rip({Rex(Reg), 0x89, RipModRm(Reg)}, Rva); }

// A 32-bit relative jump (Op: E9, or 0F 8x) whose target is set later.
inline size_t JumpFrom(CodeWriter &C, std::initializer_list<uint8_t> Op) {
  C.Put(Op);
  C.Imm32(0);
  return C.B.size();
}
inline void Land(CodeWriter &C, size_t From) {
  const int32_t D = static_cast<int32_t>(C.B.size() - From);
  std::memcpy(&C.B[From - 4], &D, 4);
}

}  // namespace detail

inline std::vector<uint8_t> RaceImage(const RaceCall &R) {
  using namespace detail;
  constexpr int kFlipRegisters[][2] = {{1, 2}, {8, 9}, {10, 11}};  // Sent, Raced: rcx/rdx, r8/r9, r10/r11
  if (R.Flips.size() > std::size(kFlipRegisters)) throw std::length_error("RaceImage: more than three flips");
  CodeWriter C;
  C.Put({0x48, 0x83, 0xEC, 0x48});  // sub rsp, 0x48 (the return address at [rsp + 0x48])
  C.Put({0x48, 0x89, 0xD3});        // mov rbx, rdx (the system table)
  FindChannelCall(C, 0x48);
  const uint32_t Words = kFrame + host::kFrameHeader, CoverWords = kCover + host::kFrameHeader;
  C.Put({0x48, 0x8B, 0x43, 0x60});              // mov rax, [rbx + 0x60]
  C.Rip({0x48, 0x8D, 0x0D}, kVolumeGuid);       // lea rcx, volume GUID
  C.Put({0x31, 0xD2});                          // xor edx, edx
  C.Rip({0x4C, 0x8D, 0x05}, CoverWords);        // lea r8, the cover's This
  C.Put({0xFF, 0x90, 0x40, 0x01, 0x00, 0x00});  // call [rax + 0x140] (LocateProtocol)
  if (R.ThisIsVolume) {
    C.Rip({0x48, 0x8B, 0x05}, CoverWords);      // mov rax, the cover's This
    Store(C, Words, 0);
  }
  const Value Cover[] = {Abs(0), At(kCoverName), Abs(EFI_SECTION_RAW), Abs(0), At(kCoverBuffer), At(kCoverSize),
                         At(kCoverAuthentication)};
  if (R.CanarySize) {
    C.Rip({0x48, 0x8D, 0x3D}, R.CanaryRva);  // lea rdi, canary
    C.Put({0xB0, kCanary, 0xB9});            // mov al, kCanary; mov ecx, size
    C.Imm32(R.CanarySize);
    C.Put({0xF3, 0xAA});                     // rep stosb
  }
  // write(3, frame, its length), through the channel's instruction: the
  // cover, then the raced frame
  auto Send = [&](uint32_t Frame, size_t WordCount) {
    C.Put({0xBF, 0x01, 0, 0, 0, 0xBE, 0x03, 0, 0, 0});
    C.Rip({0x48, 0x8D, 0x15}, Frame);
    C.Put({0xB9});
    C.Imm32(static_cast<uint32_t>(host::kFrameHeader + 8 * WordCount));
    C.Put({0x41, 0xFF, 0xD4});  // call r12
  };
  Send(kCover, std::size(Cover));
  Send(kFrame, R.Words.size());
  for (size_t I = 0; I < R.Flips.size(); ++I)
    Load(C, kFlipRegisters[I][0], R.Flips[I].Sent), Load(C, kFlipRegisters[I][1], R.Flips[I].Raced);
  // Until the cover's block is written back (the firmware is past the
  // cover), then Turns more; at most kMaxTurns in all.
  C.Put({0x41, 0xBD});
  C.Imm32(kMaxTurns);  // mov r13d, kMaxTurns
  const size_t Loop = C.B.size();
  for (size_t I = 0; I < R.Flips.size(); ++I) Store(C, R.Flips[I].Rva, kFlipRegisters[I][1]);
  for (size_t I = 0; I < R.Flips.size(); ++I) Store(C, R.Flips[I].Rva, kFlipRegisters[I][0]);
  C.Rip({0x48, 0x83, 0x3D}, kCoverBuffer, {0x00});  // cmp qword [cover's block], 0
  C.Put({0x74, 0x0F, 0x41, 0x81, 0xFD});            // je next; cmp r13d, Turns
  C.Imm32(R.Turns);
  C.Put({0x76, 0x06, 0x41, 0xBD});                  // jbe next; mov r13d, Turns
  C.Imm32(R.Turns);
  C.Put({0x41, 0xFF, 0xCD, 0x0F, 0x85});  // next: dec r13d; jnz loop
  C.Imm32(static_cast<uint32_t>(static_cast<int32_t>(Loop - (C.B.size() + 4))));
  // read(3, answer, 8), the cover's answer first
  for (uint32_t Answer : {kCoverAnswer, kAnswer}) {
    C.Put({0x31, 0xFF, 0xBE, 0x03, 0, 0, 0});
    C.Rip({0x48, 0x8D, 0x15}, Answer);
    C.Put({0xB9, 0x08, 0, 0, 0, 0x41, 0xFF, 0xD4});  // mov ecx, 8; call r12
  }
  // The verdict: EFI_SUCCESS for the cover served, an answer allowed and a
  // canary whole.
  C.Rip({0x48, 0x8B, 0x05}, kCoverAnswer);  // mov rax, the cover's answer
  C.Put({0x48, 0x85, 0xC0});                // test rax, rax
  const size_t CoverFailed = JumpFrom(C, {0x0F, 0x85});
  C.Rip({0x48, 0x8B, 0x05}, kAnswer);  // mov rax, answer
  std::vector<size_t> Allowed;
  for (uint64_t A : R.Answers) {
    Load(C, 1, Abs(A));
    C.Put({0x48, 0x39, 0xC8});  // cmp rax, rcx
    Allowed.push_back(JumpFrom(C, {0x0F, 0x84}));
  }
  Land(C, CoverFailed);
  Load(C, 0, Abs(kWrongAnswer));
  const size_t WrongOut = JumpFrom(C, {0xE9});
  for (size_t From : Allowed) Land(C, From);
  size_t Hit = 0;
  if (R.CanarySize) {
    C.Rip({0x48, 0x8D, 0x35}, R.CanaryRva);  // lea rsi, canary
    C.Put({0xB9});
    C.Imm32(R.CanarySize);  // mov ecx, size
    const size_t Check = C.B.size();
    C.Put({0x80, 0x3E, kCanary});  // cmp byte [rsi], kCanary
    Hit = JumpFrom(C, {0x0F, 0x85});
    C.Put({0x48, 0xFF, 0xC6, 0xFF, 0xC9, 0x75});  // inc rsi; dec ecx; jnz check
    C.Put({static_cast<uint8_t>(static_cast<int8_t>(Check - (C.B.size() + 1)))});
  }
  C.Put({0x31, 0xC0});  // xor eax, eax
  const size_t Done = JumpFrom(C, {0xE9});
  if (R.CanarySize) {
    Land(C, Hit);
    Load(C, 0, Abs(kCanaryHit));
  }
  Land(C, WrongOut);
  Land(C, Done);
  C.Put({0x48, 0x83, 0xC4, 0x48, 0xC3});  // add rsp, 0x48; ret
  if (C.B.size() > 0x200) throw std::length_error("RaceImage: more code than the builder's 0x200 bytes");

  PeBuilder P;
  P.Code = C.B;
  P.DataVirtualSize = 0x1000;
  P.Data.assign(0x200, 0);
  // The frames' words, the Sets and the flips' first values, in the data as
  // the loader leaves them: an image address relocated.
  auto Place = [&](uint32_t Rva, const Value &V) {
    const uint64_t Word = V.Rva ? PeBuilder::kImageBase + V.Number : V.Number;
    std::memcpy(&P.Data[Rva - kData], &Word, sizeof Word);
    if (V.Rva) P.MoreRelocations.push_back(static_cast<uint16_t>(Rva - P.RelocPage));
  };
  std::memcpy(&P.Data[kVolumeGuid - kData], &host::kFirmwareVolume2ProtocolGuid, sizeof(EFI_GUID));
  if (kFrame - kData + host::kFrameHeader + 8 * R.Words.size() > kCover - kData)
    throw std::length_error("RaceImage: the frame runs into the cover");
  const host::FrameKind Call = host::FrameKind::Call;
  std::memcpy(&P.Data[kFrame - kData], &Call, 4);
  std::memcpy(&P.Data[kFrame - kData + 4], &R.Service, 4);
  for (size_t I = 0; I < R.Words.size(); ++I) Place(Words + static_cast<uint32_t>(8 * I), R.Words[I]);
  const host::ChildService CoverService = host::ChildService::ReadSection;
  std::memcpy(&P.Data[kCover - kData], &Call, 4);
  std::memcpy(&P.Data[kCover - kData + 4], &CoverService, 4);
  for (size_t I = 0; I < std::size(Cover); ++I) Place(CoverWords + static_cast<uint32_t>(8 * I), Cover[I]);
  std::memcpy(&P.Data[kCoverName - kData], &kLongReadFileGuid, sizeof(EFI_GUID));
  for (const auto &[Rva, Bytes] : R.Data) {
    if (Rva < kCaseData || Rva + Bytes.size() > kData + P.Data.size())
      throw std::length_error("RaceImage: case data outside 0x2100-0x2200");
    std::memcpy(&P.Data[Rva - kData], Bytes.data(), Bytes.size());
  }
  for (const auto &[Rva, V] : R.Sets) Place(Rva, V);
  for (const Flip &F : R.Flips) Place(F.Rva, F.Sent);
  return P.Build();
}

// The bytes of a trivially copyable value, for RaceCall::Data.
template <typename T>
std::vector<uint8_t> BytesOf(const T &V) {
  const auto *B = reinterpret_cast<const uint8_t *>(&V);
  return {B, B + sizeof V};
}

// Installs a record through the boot services (waiting, as a driver does)
// and then rewrites it in its own memory before it returns: with
// ValidAtInstall its PCI field points at a "$PCIDATA" block of its own pool
// at the install and is cleared after it, else the other way round. The
// verdict is the one of the record as installed.
inline std::vector<uint8_t> RecordRewrittenAfterInstallImage(bool ValidAtInstall) {
  return hostile::RecordImageWith(ValidAtInstall ? hostile::Assembled<code::RecordValidAtInstall>()
                                                 : hostile::Assembled<code::RecordValidAfterInstall>(),
                                  0, "");
}

// The cases, each an image and the verdict every run of it must give.
struct RaceCase {
  const char *Name;
  std::vector<uint8_t> Image;
  bool Races;           // a RaceImage: the run needs a volume with LongReadFile and the board-data file
  const char *Outcome;  // of `boardinfo run`
  // Of `boardinfo check` on a volume of LongReadFile and the board data,
  // when it differs: a record published that leaves out the board's other
  // tables fails the board.
  const char *CheckOutcome = nullptr;
  // Where both values a race may serve are calls a driver may make: the
  // outcome when the raced one was served.
  const char *RacedOutcome = nullptr;
};

// Outside memory stands for the parent's: an address the child has nothing
// at (a test passes one of its own memory, which it checks afterwards).
inline std::vector<RaceCase> RaceCases(uint64_t Outside) {
  constexpr uint64_t kKernel = 0xFFFF800000000000ull;
  constexpr uint64_t kDebugCode = 3;  // EFI_DEBUG_CODE
  constexpr uint32_t kCode = 0x1000, kReadOnly = 0x3000;  // the image's code and relocation pages
  // ReadSection of the board data into a caller's buffer of Room bytes at
  // BufferAt, a canary of CanarySize bytes behind it.
  constexpr uint32_t kName = kCaseData, kBuffer = kCaseData + 0x10, kSize = kCaseData + 0x18,
                     kAuthentication = kCaseData + 0x20;
  auto ReadSection = [&](Flip F, uint32_t BufferAt, uint32_t Room, std::vector<uint64_t> Answers,
                         uint32_t CanarySize) {
    RaceCall R;
    R.Service = host::ChildService::ReadSection;
    R.Words = {Abs(0), At(kName), Abs(EFI_SECTION_FREEFORM_SUBTYPE_GUID), Abs(0), At(kBuffer), At(kSize),
               At(kAuthentication)};
    R.ThisIsVolume = true;
    R.Data = {{kName, BytesOf(host::kBoardDataFileGuid)}};
    R.Sets = {{kSize, Abs(Room)}};
    if (F.Rva != kBuffer) R.Sets.push_back({kBuffer, At(BufferAt)});
    R.Flips = {F};
    R.Answers = std::move(Answers);
    R.CanaryRva = BufferAt + Room;
    R.CanarySize = CanarySize;
    return RaceImage(R);
  };
  const std::vector<uint64_t> ServedOrRefused = {EFI_SUCCESS, EFI_INVALID_PARAMETER};
  const std::vector<uint64_t> ShortOrRefused = {EFI_WARN_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER};
  auto BufferRaced = [&](Value Sent, Value Raced) {
    return ReadSection({kBuffer, Sent, Raced}, 0x2400, 0x400, ServedOrRefused, 0x100);
  };
  // *BufferSize raised past what the driver may write, the buffer 16 bytes
  // below the canary or below the read-only page.
  auto SizeRaced = [&](uint32_t Buffer, uint32_t CanarySize) {
    return ReadSection({kSize, Abs(16), Abs(0x100000)}, Buffer, 16, ShortOrRefused, CanarySize);
  };

  // A string record at 0x2140 with its text behind it: its header's sizes
  // raced to 0xFFFF, its string's address to the kernel's.
  constexpr uint32_t kRecordAt = kCaseData + 0x40, kTextAt = kRecordAt + 40;
  RaceCall Status;
  Status.Service = host::ChildService::ReportStatusCode;
  Status.Words = {Abs(kDebugCode), Abs(0), Abs(0), Abs(0), At(kRecordAt)};
  uint64_t Header = 20 | uint64_t{20} << 16 | uint64_t{host::kStatusCodeStringGuid.Data1} << 32;
  std::vector<uint8_t> Record(24, 0);
  std::memcpy(&Record[4], &host::kStatusCodeStringGuid, sizeof(EFI_GUID));
  const char Text[] = "a raced message\n";
  Status.Data = {{kRecordAt, Record}, {kTextAt, std::vector<uint8_t>(Text, Text + sizeof Text)}};
  Status.Flips = {{kRecordAt, Abs(Header), Abs(Header | 0xFFFFFFFFull)}, {kRecordAt + 24, At(kTextAt), Abs(kKernel)}};
  Status.Answers = ServedOrRefused;

  // InstallMultipleProtocolInterfaces(&Handle, GUID, interface, NULL): the
  // handle raced between NULL and no handle, the GUID between two that are
  // not the board record's.
  constexpr uint32_t kHandleAt = kCaseData + 0xC0, kGuidAt = kCaseData + 0xD0, kInterfaceAt = kCaseData + 0xE0;
  constexpr EFI_GUID kOne = {0x0bad0001, 0x7e57, 0x4bad, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
  constexpr EFI_GUID kTwo = {0x0bad0002, 0x7e58, 0x4bae, {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
  uint64_t One[2], Two[2];
  std::memcpy(One, &kOne, sizeof One);
  std::memcpy(Two, &kTwo, sizeof Two);
  RaceCall Install;
  Install.Service = host::ChildService::InstallMultiple;
  Install.Words = {At(kHandleAt), Abs(1), Abs(1), At(kGuidAt), At(kInterfaceAt)};
  Install.Flips = {{kHandleAt, Abs(0), Abs(kKernel)}, {kGuidAt, Abs(One[0]), Abs(Two[0])},
                   {kGuidAt + 8, Abs(One[1]), Abs(Two[1])}};
  Install.Answers = ServedOrRefused;

  // The same call, the handle left alone, the GUID raced between another
  // and the board record's, the interface a record with a null PCI field:
  // an install under either is a driver's call, but only one under the
  // board record's GUID is a record, and the verdict must be that of the
  // GUID installed.
  uint64_t Board[2];
  std::memcpy(Board, &host::kBoardInfo2ProtocolGuid, sizeof Board);
  RaceCall Publish = Install;
  const uint64_t Revision = BOARD_INFO2_PROTOCOL_REVISION;
  Publish.Data = {{kInterfaceAt, BytesOf(Revision)}};
  // The other GUID differs from the board record's in its first 8 bytes
  // alone: one 8-byte store turns one into the other.
  Publish.Data.push_back({kGuidAt + 8, BytesOf(Board[1])});
  Publish.Flips = {{kGuidAt, Abs(One[0]), Abs(Board[0])}};
  Publish.Answers = {EFI_SUCCESS};

  return {
      {"ReadSection, *Buffer raced to memory outside the region", BufferRaced(At(0x2400), Abs(Outside)), true,
       "not-installed"},
      {"ReadSection, *Buffer raced to the image's code", BufferRaced(At(0x2400), At(kCode)), true, "not-installed"},
      {"ReadSection, *Buffer raced to a kernel address", BufferRaced(At(0x2400), Abs(kKernel)), true,
       "not-installed"},
      {"ReadSection, *Buffer raced between NULL and the image's code", BufferRaced(Abs(0), At(kCode)), true,
       "not-installed"},
      {"ReadSection, *BufferSize raised, a canary behind the room", SizeRaced(0x2F00, 0xF0), true, "not-installed"},
      {"ReadSection, *BufferSize raised, read-only memory behind the room", SizeRaced(kReadOnly - 16, 0), true,
       "not-installed"},
      {"ReportStatusCode, the string record's header and string raced", RaceImage(Status), true, "not-installed"},
      {"InstallMultipleProtocolInterfaces, *Handle and the GUID raced", RaceImage(Install), true,
       "not-installed"},
      {"InstallMultipleProtocolInterfaces, the GUID raced to the board record's", RaceImage(Publish), true,
       "not-installed", nullptr, "invalid-record"},
      {"a record invalid at its install, made valid after it", RecordRewrittenAfterInstallImage(false), false,
       "invalid-record"},
      {"a record valid at its install, made invalid after it", RecordRewrittenAfterInstallImage(true), false,
       "published", "board-faults"},
  };
}

}  // namespace orv::test::race

#endif
