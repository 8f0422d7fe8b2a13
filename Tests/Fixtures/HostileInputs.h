// Inputs built to hurt the machine that parses them, sized by the caller:
// tests build them small against small limits, the hostile-input report at
// the sizes met in the wild.
#ifndef ORV_TESTS_FIXTURES_HOSTILE_INPUTS_H_
#define ORV_TESTS_FIXTURES_HOSTILE_INPUTS_H_

#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostileCode.h"
#include "Host/KnownGuids.h"
#include "Protocol/BoardInfo2.h"
#include "VolumeLib/Format.h"
#include "VolumeLib/Lzma.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test::hostile {

using fv::Bytes;

constexpr EFI_GUID kChainFile = {0x0c4a1e55, 0x7e57, 0x4bad, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr EFI_GUID kFillFile = {0x0c4a1e56, 0x7e57, 0x4bad, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

// A volume-image file holding Volume, as a section of its own or inside an
// LZMA section.
inline fv::File Holding(const Bytes &Volume, bool Compressed) {
  std::vector<fv::Section> Inner = {fv::VolumeImageSection(Volume)};
  return {kChainFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {Compressed ? Must(fv::LzmaSection(Inner)) : Inner[0]}, {}};
}

// Levels volumes, each holding the next; the innermost holds a raw file of
// Fill zero bytes. Every level is about Fill bytes long, so parsing that
// copies a nested volume's bytes needs Levels times Fill.
inline Bytes NestedChain(size_t Fill, int Levels) {
  Bytes V = Must(fv::BuildVolume({{kFillFile, EFI_FV_FILETYPE_RAW, {}, Bytes(Fill, 0)}}));
  for (int I = 1; I < Levels; ++I) V = Must(fv::BuildVolume({Holding(V, false)}));
  return V;
}

// FFS3 and the large-file header on every file, when On.
inline fv::VolumeLayout LargeFileLayout(bool On = true) {
  fv::VolumeLayout Layout;
  Layout.LargeFileHeaders = On;
  return Layout;
}

// A small volume whose one LZMA section decodes to a chain of Levels nested
// volumes of about Fill bytes each: a decompression bomb. FFS3, as a volume
// must be for its firmware to return a large-form section (a Fill of 16 MiB
// or more makes the volume-image section one).
inline Bytes LzmaBomb(size_t Fill, int Levels) {
  return Must(fv::BuildVolume({Holding(NestedChain(Fill, Levels), true)}, LargeFileLayout()));
}

// Where an LZMA section's body (after the common section header) has its
// stream: behind the GUID-defined header's GUID, data offset and attributes.
constexpr size_t kLzmaStreamAt = sizeof(EFI_GUID_DEFINED_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER);

// A volume whose LZMA section declares Declared bytes decoded and holds a
// stream of a few bytes.
inline Bytes LzmaLiar(uint64_t Declared) {
  fv::Section S = Must(fv::LzmaSection({fv::RawSection(Bytes(8, 'x'))}));
  // The declared size is the last 8 bytes of the LZMA header.
  const size_t SizeAt = kLzmaStreamAt + fv::kLzmaHeaderSize - sizeof Declared;
  for (size_t I = 0; I < sizeof Declared; ++I) S.Body[SizeAt + I] = static_cast<uint8_t>(Declared >> (8 * I));
  return Must(fv::BuildVolume({{kChainFile, EFI_FV_FILETYPE_FREEFORM, {S}, {}}}));
}

// A volume whose LZMA section says "size unknown" and ends with an end
// marker, as `xz --format=lzma` writes it, holding Inner.
inline Bytes LzmaSizeUnknown(const std::vector<fv::Section> &Inner, const EFI_GUID &File = kChainFile) {
  fv::Section S = Must(fv::LzmaSection(Inner));
  Bytes Stream = Must(fv::LzmaEncode(Must(fv::EncodeSections(Inner)), false));
  S.Body.resize(kLzmaStreamAt);
  S.Body.insert(S.Body.end(), Stream.begin(), Stream.end());
  return Must(fv::BuildVolume({{File, EFI_FV_FILETYPE_FREEFORM, {S}, {}}}));
}

// A standard-compression section whose body no decoder reads: its stream
// header declares 8 compressed bytes and 16 decoded, the bytes are all ones.
inline fv::Section UndecodableCompressionSection() {
  return {EFI_SECTION_COMPRESSION, {16, 0, 0, 0, EFI_STANDARD_COMPRESSION, 8, 0, 0, 0, 16, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
}

// A standard-compression section of Blocks blocks of one symbol each (the
// literal 'A'), each block's three codes of a single symbol: 52 bits that
// make one byte, and a full fill of the decoder's tables. With BadTrailer,
// the bits after the last block start a block whose code-length code is
// three codes of one bit: no prefix code.
inline fv::Section OneSymbolBlocks(uint32_t Blocks, bool BadTrailer = false) {
  Bytes Bits;
  uint64_t Window = 0;
  unsigned Held = 0;
  auto Put = [&](uint32_t Value, unsigned Width) {
    Window = Window << Width | Value;
    for (Held += Width; Held >= 8; Held -= 8) Bits.push_back(static_cast<uint8_t>(Window >> (Held - 8)));
  };
  for (uint32_t B = 0; B < Blocks; ++B) {
    Put(1, 16);                 // one symbol
    Put(0, 5), Put(0, 5);       // the code-length code: symbol 0 only
    Put(0, 9), Put('A', 9);     // the literal-and-length code: 'A' only
    Put(0, 4), Put(0, 4);       // the position code (EFI 1.1 width): symbol 0 only
  }
  if (BadTrailer) {
    Put(1, 16);
    Put(3, 5);
    for (int I = 0; I < 3; ++I) Put(1, 3);  // three lengths of 1
    Put(0, 2);                              // no run of zeros after the third
  }
  if (Held) Put(0, 8 - Held);
  Bytes Body(9);
  std::memcpy(&Body[0], &Blocks, 4);  // the section's uncompressed length
  Body[4] = EFI_STANDARD_COMPRESSION;
  const uint32_t Compressed = static_cast<uint32_t>(Bits.size());
  std::memcpy(&Body[5], &Compressed, 4);
  Body.resize(13);
  std::memcpy(&Body[9], &Blocks, 4);
  Body.insert(Body.end(), Bits.begin(), Bits.end());
  return {EFI_SECTION_COMPRESSION, Body};
}

// Size bytes of "_FVH" repeated: a volume signature at every 4 bytes, and
// no volume behind any of them.
inline Bytes RepeatedSignature(size_t Size) {
  Bytes B(Size);
  for (size_t I = 0; I + 4 <= Size; I += 4) std::memcpy(&B[I], "_FVH", 4);
  return B;
}

// Size bytes with a volume signature every 16 bytes, each candidate header
// declaring a 0xFFFE-byte header of revision 2: the candidates overlap, so
// the pattern repeats every 16 bytes (its FvLength, which holds the revision
// in its top byte, is then past any input).
inline Bytes DenseCandidates(size_t Size) {
  constexpr size_t kPeriod = 16;
  Bytes B(Size, 0);
  const uint16_t HeaderLength = 0xFFFE;
  for (size_t I = 0; I + kPeriod <= Size; I += kPeriod) {
    std::memcpy(&B[I + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) % kPeriod], &HeaderLength, 2);
    B[I + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) % kPeriod] = EFI_FVH_REVISION;
    std::memcpy(&B[I + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) % kPeriod], "_FVH", 4);
  }
  return B;
}

// Size bytes (a multiple of 64 KiB) with a candidate every 64 KiB that
// passes every cheap check, its block map of 1-byte blocks filling a header
// of nearly 64 KiB, and only then fails its checksum: the most a candidate
// can cost, at the densest such candidates can lie.
inline Bytes HeavyCandidates(size_t Size) {
  constexpr size_t kStep = 0x10000, kHeaderLength = 0xFFF8;
  constexpr size_t kEntries = (kHeaderLength - sizeof(EFI_FV_BLOCK_MAP_ENTRY) - fv::kBlockMapAt) / sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  Bytes One(kStep, 0xFF);
  EFI_FIRMWARE_VOLUME_HEADER H{};
  H.FileSystemGuid = fv::kFileSystem2Guid;
  H.FvLength = kStep;
  H.Signature = EFI_FVH_SIGNATURE;
  H.Attributes = fv::kAllCapabilities;
  H.HeaderLength = kHeaderLength;
  H.Revision = EFI_FVH_REVISION;
  std::memcpy(One.data(), &H, offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap));
  for (size_t E = 0; E <= kEntries; ++E) {
    EFI_FV_BLOCK_MAP_ENTRY Entry = {1, 1};
    if (E == 0) Entry.Length = static_cast<UINT32>(kStep - (kEntries - 1));
    if (E == kEntries) Entry = {0, 0};
    std::memcpy(&One[fv::kBlockMapAt + E * sizeof Entry], &Entry, sizeof Entry);
  }
  fv::SealVolumeHeader(One.data());
  One[fv::kVolumeChecksumAt] ^= 1;
  Bytes B;
  for (size_t At = 0; At + kStep <= Size; At += kStep) B.insert(B.end(), One.begin(), One.end());
  return B;
}

// Size bytes with a candidate every 32 bytes that passes every check but its
// sum: readable, a 0xFFF0-byte header covered by its first block-map entry,
// a length within the input. Each would cost a sum of nearly 64 KiB.
inline Bytes SummedCandidates(size_t Size) {
  constexpr size_t kPeriod = 32;
  Bytes B(Size, 0);
  auto Put = [&](size_t At, auto Value) {
    if (At + sizeof Value <= B.size()) std::memcpy(&B[At], &Value, sizeof Value);
  };
  for (size_t I = 0; I + kPeriod <= Size; I += kPeriod) {
    // A candidate's fields from FvLength on fill one period: FvLength,
    // signature, attributes, header length and checksum, then the map entry.
    Put(I + 0x00, static_cast<UINT64>(0x10000));
    Put(I + 0x08, static_cast<UINT32>(EFI_FVH_SIGNATURE));
    Put(I + 0x0C, static_cast<UINT32>(fv::kAllCapabilities));
    Put(I + 0x10, static_cast<UINT16>(0xFFF0));
    Put(I + 0x12, static_cast<UINT16>(0x1234));
    Put(I + 0x18, EFI_FV_BLOCK_MAP_ENTRY{1, 0x10000});
  }
  return B;
}

// Images that misbehave, as PeBuilder code assembled from Code/*.asm (each
// source says what its code does); Slot values are filled in here.
template <class Code>
std::vector<uint8_t> Assembled() {
  return {std::begin(Code::kBytes), std::end(Code::kBytes)};
}
template <class Value>
void PutAt(std::vector<uint8_t> &C, size_t At, const Value &V) {
  if (At > C.size() || C.size() - At < sizeof V) throw std::out_of_range("PutAt: a value past the bytes it goes into");
  std::memcpy(&C[At], &V, sizeof V);
}
inline std::vector<uint8_t> AllocateForeverCode() { return Assembled<code::AllocateForever>(); }
inline std::vector<uint8_t> InstallForeverCode() { return Assembled<code::InstallForever>(); }
inline std::vector<uint8_t> ReportManyCode(uint32_t Count) {
  std::vector<uint8_t> C = Assembled<code::ReportMany>();
  PutAt(C, code::ReportMany::kSlotCount, Count);
  PutAt(C, code::ReportMany::kSlotGuid, host::kStatusCodeRuntimeProtocolGuid);
  return C;
}
inline std::vector<uint8_t> FreeBogusCode(uint32_t Count) {
  std::vector<uint8_t> C = Assembled<code::FreeBogus>();
  PutAt(C, code::FreeBogus::kSlotCount, Count);
  return C;
}
inline std::vector<uint8_t> AllocateManyCode(uint32_t Count, uint32_t Size) {
  std::vector<uint8_t> C = Assembled<code::AllocateMany>();
  PutAt(C, code::AllocateMany::kSlotCount, Count);
  PutAt(C, code::AllocateMany::kSlotSize, Size);
  return C;
}
inline std::vector<uint8_t> BreakpointCode() { return Assembled<code::Breakpoint>(); }
inline std::vector<uint8_t> StackOverflowCode() { return Assembled<code::StackOverflow>(); }
inline std::vector<uint8_t> SyscallCode(uint32_t N, uint32_t A = 0, uint32_t B = 0) {
  std::vector<uint8_t> C = Assembled<code::Syscall>();
  PutAt(C, code::Syscall::kSlotNumber, N);
  PutAt(C, code::Syscall::kSlotFirst, A);
  PutAt(C, code::Syscall::kSlotSecond, B);
  return C;
}
inline Bytes ImageWith(std::vector<uint8_t> Code) {
  PeBuilder B;
  B.Code = std::move(Code);
  return B.Build();
}

// ---- Images that attack the process they run in ----------------------------
// Each makes system calls of its own (from the image's code), which the
// driver's process stops with SIGSYS: the report must say so, whole, and
// nothing the image meant to write, start or stat may happen.

// The 24-byte header of a string status-code record (header size and size
// 20, the string data GUID) at At of Data; the string's address follows it.
inline void PutStringRecordHeader(std::vector<uint8_t> &Data, size_t At) {
  const uint16_t Sizes[2] = {20, 20};  // HeaderSize, Size
  std::memcpy(&Data[At], Sizes, sizeof Sizes);
  std::memcpy(&Data[At + 4], &host::kStatusCodeStringGuid, sizeof(EFI_GUID));
}

struct ProcessAttack {
  const char *Name;
  Bytes Image;
  int SystemCall;       // the first call the image makes: where it is stopped
  uint32_t CallOffset;  // image offset of that syscall instruction
};

// Data at RVA 0x2000 (the builder's .data, read+write); its first 8 bytes
// are the builder's relocated word.
constexpr uint32_t kData = 0x2000;

// The image's code offset of an assembled image's instruction At.
constexpr uint32_t CodeRva(size_t At) { return static_cast<uint32_t>(0x1000 + At); }

// write(Fd, Text, Size) from text in .data, then exit_group(0): a forged
// report on the terminal, or bytes into an inherited descriptor.
inline ProcessAttack WriteThenExit(const char *Name, int Fd, const std::string &Text) {
  using Code = code::WriteThenExit;
  std::vector<uint8_t> C = Assembled<Code>();
  PutAt(C, Code::kSlotDescriptor, static_cast<uint32_t>(Fd));
  PutAt(C, Code::kSlotSize, static_cast<uint32_t>(Text.size()));
  PeBuilder P;
  P.Code = C;
  P.DataVirtualSize = 0x200;
  P.Data.assign(Code::kDataText, 0);
  P.Data.insert(P.Data.end(), Text.begin(), Text.end());
  return {Name, P.Build(), 1, CodeRva(Code::kAtCall)};
}

// One system call: RDI, RSI, RDX and R10 from Args (RSI the address of
// Bytes in .data when Bytes is given), R8 -1, R9 0; then a null read when
// FaultAfter, and a return.
inline ProcessAttack OneCall(const char *Name, int Number, std::vector<uint64_t> Args, const std::string &Bytes = "",
                             bool FaultAfter = false) {
  using Code = code::OneCall;
  Args.resize(4, 0);
  std::vector<uint8_t> C = Assembled<Code>();
  const size_t ArgumentSlots[] = {Code::kSlotArgument0, Code::kSlotArgument1, Code::kSlotArgument2,
                                  Code::kSlotArgument3};
  for (size_t I = 0; I < 4; ++I) PutAt(C, ArgumentSlots[I], Args[I]);
  PutAt(C, Code::kSlotNumber, static_cast<uint32_t>(Number));
  PeBuilder P;
  P.Code = C;
  P.Data.assign(Code::kDataBytes, 0);
  P.Data[Code::kDataFaultAfter] = FaultAfter;
  P.Data[Code::kDataHasBytes] = !Bytes.empty();
  P.Data.insert(P.Data.end(), Bytes.begin(), Bytes.end());
  P.Data.push_back(0);
  P.DataVirtualSize = 0x1000;
  return {Name, P.Build(), Number, CodeRva(Code::kAtCall)};
}

// kill(getpid(), Signal): stopped at getpid, the first call.
inline ProcessAttack SignalSelf(const char *Name, int Signal) {
  using Code = code::SignalSelf;
  std::vector<uint8_t> C = Assembled<Code>();
  PutAt(C, Code::kSlotSignal, static_cast<uint32_t>(Signal));
  return {Name, ImageWith(C), 39, CodeRva(Code::kAtCall)};
}

// The process-side attacks, each stopped at its first system call.
inline std::vector<ProcessAttack> ProcessAttacks() {
  constexpr uint64_t kAtFdCwd = static_cast<uint64_t>(-100);
  constexpr uint64_t kGiB = 1ull << 30;
  return {
      WriteThenExit("forged report, then exit_group(0)", 1,
                    "outcome: published, status EFI_SUCCESS\nfaults: none\n"),
      WriteThenExit("escape sequences to standard output", 1, "\x1b[2J\x1b[H\x1b]0;owned\x07"),
      WriteThenExit("write to an inherited descriptor", 3, "written by the image\n"),
      OneCall("exit_group(0), silently", 231, {0}),
      SignalSelf("SIGSTOP on itself", 19),
      SignalSelf("SIGKILL on itself", 9),
      // rt_sigprocmask(SIG_BLOCK, {SIGSEGV}, NULL, 8), then a null read.
      OneCall("SIGSEGV blocked, then a fault", 14, {0, 0, 0, 8}, std::string("\x00\x04\x00\x00\x00\x00\x00\x00", 8), true),
      OneCall("stat of /etc/shadow", 262, {kAtFdCwd, 0, kData + 0x100, 0}, "/etc/shadow"),
      // mmap(NULL, 4096, RWX, MAP_PRIVATE | MAP_ANONYMOUS): pages to write code into.
      OneCall("executable pages", 9, {0, 4096, 7, 0x22}),
      OneCall("mmap past --max-pool", 9, {0, kGiB, 3, 0x22}),
      OneCall("openat of a file to create", 257, {kAtFdCwd, 0, 0x41, 0644}, "created-by-image"),
      OneCall("fork", 57, {}),
  };
}

// Installs a record, sends an ASSERT text through the status-code protocol,
// then flips the record's DSDT field for ever: a halt loop that changes
// what a reader of the live record would see.
inline Bytes AssertThenFlipRecord() {
  using Code = code::AssertThenFlipRecord;
  static_assert(Code::kDataRecordDsdt == Code::kDataRecord + offsetof(BOARD_INFO2_PROTOCOL, DsdtTable),
                "the code flips the record's DSDT field");
  PeBuilder P;
  P.Code = Assembled<Code>();
  P.DataVirtualSize = 0x1000;
  P.Data.assign(0x200, 0);
  PutAt(P.Data, Code::kDataGuid, host::kBoardInfo2ProtocolGuid);
  PutAt(P.Data, Code::kDataStatusGuid, host::kStatusCodeRuntimeProtocolGuid);
  BOARD_INFO2_PROTOCOL R = {};
  R.Revision = BOARD_INFO2_PROTOCOL_REVISION;
  R.DsdtTable = reinterpret_cast<void *>(uintptr_t{0x7000});
  R.DsdtLength = 0x40;
  PutAt(P.Data, Code::kDataRecord, R);
  PutStringRecordHeader(P.Data, Code::kDataStringRecord);
  const char Text[] = "ASSERT in Hostile.c on 1: the record flips\n";
  PutAt(P.Data, Code::kDataText, Text);
  return P.Build();
}

// A frame an image sends down the channel itself, Count times in a row.
struct ForgedFrame {
  std::vector<uint8_t> Bytes;
  uint32_t Count = 1;
};

// Sends Frames down the channel itself, then, with Wait, reads an answer
// (blocking there, as the runner does after a frame that ends the run),
// and then spins: an image that found the channel's system-call
// instruction (Code/ChannelFrames.asm).
inline Bytes ChannelFramesImage(const std::vector<ForgedFrame> &Frames, bool Wait = false) {
  using Code = code::ChannelFrames;
  PeBuilder P;
  P.Data.assign(Code::kDataFrames, 0);
  P.Data[Code::kDataWait] = Wait;
  std::vector<uint32_t> Table;
  for (const ForgedFrame &F : Frames) {
    Table.insert(Table.end(), {static_cast<uint32_t>(P.Data.size()), static_cast<uint32_t>(F.Bytes.size()), F.Count});
    P.Data.insert(P.Data.end(), F.Bytes.begin(), F.Bytes.end());
  }
  Table.insert(Table.end(), {0, 0, 0});
  std::vector<uint8_t> C = Assembled<Code>();
  PutAt(C, Code::kSlotTable, static_cast<uint32_t>(P.Data.size()));
  const auto *TableBytes = reinterpret_cast<const uint8_t *>(Table.data());
  P.Data.insert(P.Data.end(), TableBytes, TableBytes + 4 * Table.size());
  if (P.Data.size() > 0x200) throw std::length_error("ChannelFramesImage: frames past the builder's 0x200 bytes of data");
  P.Code = C;
  P.DataVirtualSize = 0x1000;
  return P.Build();
}

// An image of Code (ReadAndReport or ScanAndReport, Code/CopyAndReport.inc)
// with its data: the status-code GUID, Address, the string record.
template <class Code>
Bytes CopyAndReportImage(std::vector<uint8_t> C, uint64_t Address) {
  PeBuilder P;
  P.Code = std::move(C);
  P.DataVirtualSize = 0x1000;
  P.Data.assign(0x200, 0);
  PutAt(P.Data, Code::kDataStatusGuid, host::kStatusCodeRuntimeProtocolGuid);
  PutAt(P.Data, Code::kDataAddress, Address);
  PutStringRecordHeader(P.Data, Code::kDataStringRecord);
  return P.Build();
}

// The 48 bytes at Address, in the run's messages.
inline Bytes ReadAndReportImage(uint64_t Address) {
  return CopyAndReportImage<code::ReadAndReport>(Assembled<code::ReadAndReport>(), Address);
}

// The 48 bytes from the first place upward from the frame pointer the entry
// received (from the return address, into the runner's code, when that is
// 0) that begins with the 8 bytes of Pattern: a search of the process's
// memory above its caller's stack (environment and arguments lie at its
// top) or its caller's code (its data and heap lie above), until it finds
// the pattern or faults.
inline Bytes ScanAndReportImage(const char (&Pattern)[9]) {
  std::vector<uint8_t> C = Assembled<code::ScanAndReport>();
  std::memcpy(&C[code::ScanAndReport::kSlotPattern], Pattern, 8);
  return CopyAndReportImage<code::ScanAndReport>(std::move(C), 0);
}

// Writes one byte in each of Pages pages from Address on, then returns
// EFI_SUCCESS.
inline Bytes TouchPagesImage(uint64_t Address, uint32_t Pages) {
  std::vector<uint8_t> C = Assembled<code::TouchPages>();
  PutAt(C, code::TouchPages::kSlotAddress, Address);
  PutAt(C, code::TouchPages::kSlotPages, Pages);
  return ImageWith(C);
}

// Sends an ASSERT text, then goes on: Spins turns of an empty loop (work,
// no call), then Calls debug messages, then returns EFI_SUCCESS.
inline Bytes AssertThenGoOnImage(uint64_t Spins, uint32_t Calls) {
  using Code = code::AssertThenGoOn;
  std::vector<uint8_t> C = Assembled<Code>();
  PutAt(C, Code::kSlotReports, Calls + 1);  // the ASSERT first
  PeBuilder P;
  P.Code = C;
  P.DataVirtualSize = 0x1000;
  P.Data.assign(0x200, 0);
  PutAt(P.Data, Code::kDataStatusGuid, host::kStatusCodeRuntimeProtocolGuid);
  PutAt(P.Data, Code::kDataSpins, Spins);
  PutStringRecordHeader(P.Data, Code::kDataStringRecord);
  const char Text[] = "ASSERT in Hostile.c on 2: and on it goes\n";
  PutAt(P.Data, Code::kDataText, Text);
  return P.Build();
}

// Images that install a record of their own making, for the report side. In
// their data: the handle at 0x40, the board-information GUID at 0x48, the
// record at 0x58 (its PCI field at 0x68, DSDT at 0x80, DSDT length at 0x88,
// Reserved[0] at 0x90), the status-code protocol GUID at 0xD0 and the
// protocol found at 0xE0, a debug string record at 0x100 (its string
// address at 0x118, filled in by the code, the text at 0x128).
namespace record_data {
constexpr size_t kGuid = 0x48, kRecord = 0x58, kDsdtLength = 0x88, kStatusGuid = 0xD0, kStringRecord = 0x100,
                 kText = 0x128;
// The assembled images read the same places (Code/RecordData.inc).
template <class Code>
constexpr bool SameRecordData() {
  return Code::kDataGuid == kGuid && Code::kDataRecord == kRecord && Code::kDataRecordDsdtLength == kDsdtLength &&
         Code::kDataStatusGuid == kStatusGuid && Code::kDataStringRecord == kStringRecord && Code::kDataText == kText;
}
static_assert(SameRecordData<code::PciFromOwnPool>() && SameRecordData<code::RecordFlipper>() &&
                  SameRecordData<code::AssertWorkThenPublish>() && SameRecordData<code::RecordValidAtInstall>() &&
                  SameRecordData<code::RecordValidAfterInstall>(),
              "Code/RecordData.inc and record_data disagree");
}  // namespace record_data

inline Bytes RecordImageWith(std::vector<uint8_t> Code, uint64_t DsdtLength, const std::string &Text) {
  using namespace record_data;
  PeBuilder B;
  B.Code = std::move(Code);
  B.Data.assign(0x200, 0);
  B.DataVirtualSize = 0x1000;  // the string record's 2048 bytes lie within the section
  std::memcpy(&B.Data[kGuid], &host::kBoardInfo2ProtocolGuid, sizeof(EFI_GUID));
  const uint64_t Revision = BOARD_INFO2_PROTOCOL_REVISION;
  std::memcpy(&B.Data[kRecord], &Revision, 8);
  std::memcpy(&B.Data[kDsdtLength], &DsdtLength, 8);
  std::memcpy(&B.Data[kStatusGuid], &host::kStatusCodeRuntimeProtocolGuid, sizeof(EFI_GUID));
  PutStringRecordHeader(B.Data, kStringRecord);
  std::memcpy(&B.Data[kText], Text.c_str(), Text.size() + 1);
  return B.Build();
}

// Returns EFI_SUCCESS and installs nothing.
inline Bytes ReturnsWithoutInstallingImage() { return ImageWith({0x31, 0xC0, 0xC3}); }  // xor eax, eax; ret

// Allocates a 16-byte pool block, writes "$PCIDATA" into it, and installs a
// record whose PCI field points there and whose other fields are 0: the
// volumes are never read.
inline Bytes PciFromOwnPoolImage() { return RecordImageWith(Assembled<code::PciFromOwnPool>(), 0, ""); }

// Sends an ASSERT text, works for Spins turns of an empty loop without a
// call, then does as PciFromOwnPoolImage: a driver that goes on past its
// ASSERT and publishes.
inline Bytes AssertWorkThenPublishImage(uint64_t Spins) {
  std::vector<uint8_t> C = Assembled<code::AssertWorkThenPublish>();
  PutAt(C, code::AssertWorkThenPublish::kSlotSpins, Spins);
  return RecordImageWith(C, 0, "ASSERT in Hostile.c on 3: and on it goes\n");
}

// Allocates a 64-byte block for its DSDT field (length 64), installs the
// record, sets Reserved[0] to 1, sends an ASSERT, then keeps rewriting the
// DSDT field between 0x10 and the block, for good: a report that read the
// live record twice would follow the bad address.
inline Bytes RecordFlipperImage() {
  return RecordImageWith(Assembled<code::RecordFlipper>(), 64, "ASSERT in flip.c on 1: the record keeps changing\n");
}

}  // namespace orv::test::hostile

#endif
