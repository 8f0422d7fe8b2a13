// The firmware volumes the emulation offers, parsed from volume files and
// flash images. Every byte a section returns is kept as (volume, offset) from
// parsing to output, so a pointer the driver publishes is traced back to where
// it came from without guessing.
#ifndef ORV_VOLUMELIB_VOLUME_SET_H_
#define ORV_VOLUMELIB_VOLUME_SET_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "Base/Result.h"
#include "Uefi.h"
#include "Pi/PiFirmwareFile.h"
#include "VolumeLib/CoreRules.h"
#include "VolumeLib/Format.h"
#include "VolumeLib/SectionDecoders.h"

namespace orv::fv {

using base::Result;

// How an encapsulation section (compression, GUID-defined) was opened.
enum class Opening {
  None,       // not an encapsulation
  InPlace,    // not compressed, or GUID-defined without processing required
  Decoded,    // decoded into a stream of the volume (DecodedAt, DecodedSize)
  NotOpened,  // an encoding this parser does not open: Encoding says which
};

// A section the DXE core's ReadSection cannot read past, as a fact of its
// file: the volume and its other files stay usable.
struct SectionFault {
  // How far it spoils ReadSection's search of the file.
  enum class Reach {
    Stream,    // the section cannot be opened: a search that reaches it answers Status from its stream
    Contents,  // its contents lie too deep: a search reaching them ends, not found
    File,      // the file's section lengths do not add up: every ReadSection of the file answers Status
  };
  Reach Spoils = Reach::Stream;
  EFI_STATUS Status = EFI_NOT_FOUND;
  std::string Fault;  // "length 0x2 is shorter than its header", "LZMA stream corrupt"
  bool HasValues = false;
  uint64_t Expected = 0, Found = 0;
  // Set when the section was refused for the run's decode limits alone,
  // which its caller may raise: which limit, its figures, and where in Fault
  // the clause giving them closes (its ')'), where a note on raising it goes.
  struct DecodeLimit {
    enum class Spent { DecodedBytes, DecodingWork };
    Spent What = Spent::DecodedBytes;
    uint64_t Budget = 0;  // the run's decode budget in bytes
    uint64_t Used = 0;    // bytes decoded before this section, or the decoding work spent
    size_t FiguresEnd = 0;
  };
  std::optional<DecodeLimit> OverLimit;
};

struct SectionNode {
  EFI_SECTION_TYPE Type = 0;
  size_t Offset = 0;      // of the section header, in the volume's bytes
  size_t HeaderSize = 0;  // the common header: 4, or 8 for the large form
  size_t Size = 0;        // header included
  EFI_GUID Guid{};        // freeform subtype, or GUID-defined definition
  std::string Text;       // user-interface name, version text
  Opening Open = Opening::None;
  UINT8 CompressionType = 0;  // of a compression section
  bool ProcessingRequired = false;  // of a GUID-defined section
  size_t DecodedAt = 0, DecodedSize = 0;
  const char *Decoder = nullptr;  // the decoder's name, for a decoded one ("LZMA")
  // Encapsulations that were opened: their section stream.
  std::vector<SectionNode> Children;
  int NestedVolume = -1;  // for a dispatched volume image: its index
  // Of a GUID-defined section: its handler's authentication status for what
  // it holds (EFI_AUTH_STATUS_*), used as the GUID's attributes say.
  bool AuthStatusValid = false;
  UINT32 Authentication = 0;
  // Set when ReadSection cannot read this section; then nothing follows it
  // in its stream, and a bad length leaves Size as the rest of the stream.
  std::optional<SectionFault> Broken;

  size_t DataOffset() const { return Offset + HeaderSize; }
  size_t DataSize() const { return Size - HeaderSize; }
};

struct FileNode {
  EFI_GUID Name{};
  EFI_FV_FILETYPE Type = 0;
  UINT8 Attributes = 0;
  size_t Offset = 0;
  size_t Size = 0;
  size_t HeaderSize = 0;
  bool Sectioned = false;
  // Its volume is FFS3: GetSection returns a large-form section only there.
  bool InFfs3 = false;
  std::vector<SectionNode> Sections;
};

// The text of the first user-interface section in Sections, encapsulations
// opened included (a file's name as the firmware build gave it), or "".
std::string UserInterfaceName(const std::vector<SectionNode> &Sections);

// A file the DXE core steps over: under construction or with its header
// marked invalid (the walk goes on after its header), deleted, or a large
// file in a volume that is not FFS3 (after the whole file).
struct SkippedFile {
  EFI_GUID Name{};
  size_t Offset = 0;
  fv::FileState State = fv::FileState::Deleted;
  CoreRule Rule = CoreRule::FileSkippedState;  // FileLargeInFfs2 for the large file
};

// A pad file: no name the firmware finds, room for alignment.
struct PadFile {
  size_t Offset = 0;
  size_t Size = 0;
};

// A file name met a second time in one volume. The firmware's ReadSection
// (and so the emulation's) finds the first; the later one is never read.
struct DuplicateFile {
  EFI_GUID Name{};
  size_t FirstOffset = 0;  // of the file the firmware takes
  size_t Offset = 0;       // of the one it shadows
};

// Bytes kept alive by the VolumeSet that hands the view out.
struct ByteView {
  const uint8_t *Data = nullptr;
  size_t Size = 0;
  const uint8_t *data() const { return Data; }
  size_t size() const { return Size; }
  const uint8_t *begin() const { return Data; }
  const uint8_t *end() const { return Data + Size; }
  uint8_t operator[](size_t I) const { return Data[I]; }
};

// A stream decoded from a compressed section, seen by its volume at At.
struct DecodedStream {
  size_t At = 0;
  size_t Section = 0;  // the offset of the section it was decoded from
  ByteView Bytes;
};

// Where a byte lies in its input file: at Flash itself, or, for a byte of a
// decoded stream (Decoded), inside the encoded section whose header is at
// Flash.
struct FlashLocation {
  uint64_t Flash = 0;
  bool Decoded = false;
};

// Why the parser refused a volume, as the DXE core would: what is wrong,
// where (the file or section at fault, as an offset in the volume), and for
// a sum the value it should have and the value it has.
struct Damage {
  std::string Fault;      // "data checksum is wrong", "section at 0x60: length 0"
  size_t Offset = 0;      // in the volume's bytes
  bool InFile = false;    // File names the file at Offset
  EFI_GUID File{};
  bool HasValues = false;
  uint64_t Expected = 0, Found = 0;
  CoreRule Rule = CoreRule::None;  // the row of the DXE core's rules it breaks
};

// Where a section lies, for the facts about one.
struct SectionPlace {
  size_t Volume = 0;
  EFI_GUID File{};
  size_t Offset = 0;  // of the section, in the volume
  FlashLocation At;   // of the section, in its input
  EFI_SECTION_TYPE Type = 0;
};

// An encapsulation the parser could not open: the bytes inside may hold what
// a reader looks for.
struct UnopenedSection : SectionPlace {
  UINT8 CompressionType = 0;  // of a compression section
  EFI_GUID Guid{};            // of a GUID-defined section
};

// A section of an offered volume that ReadSection cannot read (its file is
// kept, and the rest of the volume).
struct BrokenSection : SectionPlace {
  SectionFault Why;
};

// A section decoded by a handler most platforms do not register.
struct HandlerSection {
  EFI_GUID File{};
  size_t Offset = 0;  // of the section, in the volume
  const char *Decoder = nullptr;  // "LZMA with the x86 converter"
  const char *Handler = nullptr;  // the handler a platform must register
};

// A CRC32 section whose data does not sum to the CRC32 it carries: its
// handler still returns the data, marked EFI_AUTH_STATUS_TEST_FAILED.
struct FailedCrc32 {
  EFI_GUID File{};
  size_t Offset = 0;  // of the section, in the volume
  uint32_t Expected = 0, Found = 0;  // the CRC32 of the data, and the one carried
};

struct Volume {
  size_t Index = 0;
  std::string Source;   // where it came from, for listings and errors
  int Parent = -1;      // the volume whose file held it
  size_t Depth = 0;
  // For a nested one, the authentication status of the section it was read
  // from (and of its parent): every ReadSection of its files carries it.
  UINT32 Authentication = 0;
  // The volume's own bytes (Length of them): a view into the input, or into
  // the bytes of the volume (or decoded stream) that holds it, never a copy.
  ByteView Bytes;
  size_t Length = 0;
  // Every stream decoded from a compressed section in it, in the order met,
  // at offsets from Length up. Offsets into a decoded stream are offsets into
  // this extended image: own bytes, then the streams.
  std::vector<DecodedStream> Decoded;
  // Size bytes at Offset of the extended image, or nullptr when they do not
  // lie within one piece of it.
  const uint8_t *At(size_t Offset, size_t Size) const;
  size_t ImageSize() const { return Decoded.empty() ? Length : Decoded.back().At + Decoded.back().Bytes.Size; }
  EFI_GUID FileSystem{};
  UINT32 Attributes = 0;
  // The name its extended header gives, when it has one.
  bool Named = false;
  EFI_GUID Name{};
  std::vector<FileNode> Files;  // the live ones, pad files apart
  std::vector<PadFile> Pads;
  // The first kMaxNotedEntries files skipped, and how many there were.
  std::vector<SkippedFile> Skipped;
  size_t SkippedCount = 0;
  // The input file it came from (and its index in VolumeSet::Inputs()), and
  // where its first byte lies there.
  std::string Input;
  size_t InputIndex = 0;
  FlashLocation Origin;
  // Where the byte at Offset of the extended image lies in the input.
  FlashLocation Locate(size_t Offset) const;
  // The first kMaxNotedEntries duplicates, and how many there were.
  std::vector<DuplicateFile> Duplicates;
  size_t DuplicateCount = 0;
  // Sections opened through a section-extraction handler that a platform
  // registers for itself: a platform without that handler halts at them.
  std::vector<HandlerSection> ThroughPlatformHandlers;
  std::vector<FailedCrc32> FailedChecks;
};

// Something in an input that began like a volume (its signature, or the
// whole of a volume file) and was not offered, and why.
struct VolumeCandidate {
  size_t Offset = 0;    // in the input
  std::string Reason;   // "volume header checksum is wrong", "file system ... is not FFS2 or FFS3"
  // For a checksum: the value the field should have, and the one it has.
  bool HasValues = false;
  uint64_t Expected = 0, Found = 0;
  CoreRule Rule = CoreRule::None;  // the row of the DXE core's rules it breaks
  // A volume file's bytes past its volume's end: it may be a flash image.
  uint64_t BytesAfterEnd = 0;
};

// A volume the DXE core installs no file system on (a nested one whose
// header fails, a file's checksum, a corrupted file list), or one the core
// itself would misread: left out of the run, every other volume used.
struct LeftOutVolume {
  std::string Source;    // "board.rom at 0x1000", "volume 0 file ... section at 0x60"
  FlashLocation At;      // of its first byte
  int Parent = -1;       // the volume whose file held it
  Damage Why;
};

// What one input (volume file or flash image) gave, for a diagnosis: the
// volumes it offered, the candidates refused for their header, and volumes of
// other file systems (variable stores), which are sound but hold no files.
// An input whose Volumes is empty offered the driver nothing.
struct InputFacts {
  std::string Name;
  bool FlashImage = false;
  std::vector<size_t> Volumes;  // indexes into VolumeSet::Volumes(), nested ones not included
  std::vector<VolumeCandidate> Refused;  // the first kMaxNotedEntries
  size_t RefusedCount = 0;               // all of them
  std::vector<VolumeCandidate> OtherFileSystems;  // the first kMaxNotedEntries
  size_t OtherFileSystemCount = 0;                // all of them
  std::vector<LeftOutVolume> LeftOut;             // its volumes and nested ones, every one
};

// Lists of facts a parse may find without bound (refused candidates, volumes
// of other file systems, skipped and duplicate files) keep this many entries
// and count the rest.
inline constexpr size_t kMaxNotedEntries = 8;

// A volume header at the start of Data that holds up: signature, revision,
// lengths and block map, then the checksum; the failure says why not. The
// cheap fields come first, and the block map must fill the header, so that a
// flash image with a candidate every few bytes costs about one pass over it.
base::Result<void> CheckVolumeHeader(const uint8_t *Data, size_t Size);

// The budget for decoded bytes of one run: every LZMA stream of every volume
// counts against it, checked from the size a stream declares before anything
// is allocated. Debian's OVMF and AAVMF images decode to well under 100 MiB.
inline constexpr size_t kDefaultDecodeBudget = 256u << 20;
// The decoders' work a run may spend, per byte of the decode budget: a
// bound in time as the budget is in memory. A valid stream spends a little
// over one unit per byte it decodes; a stream of one-symbol blocks of
// standard compression some five thousand.
inline constexpr uint64_t kDecodeWorkPerByte = 4;

class VolumeParser;

class VolumeSet {
 public:
  explicit VolumeSet(size_t DecodeBudget = kDefaultDecodeBudget) : Budget_(DecodeBudget) {
    Work_.Left = kDecodeWorkPerByte * DecodeBudget;
  }
  size_t DecodeBudget() const { return Budget_; }
  size_t DecodedBytes() const { return Decoded_; }
  // The decoders' work spent so far, and what the run may spend.
  uint64_t DecodeWorkSpent() const { return kDecodeWorkPerByte * Budget_ - Work_.Left; }
  uint64_t DecodeWorkBudget() const { return kDecodeWorkPerByte * Budget_; }

  // The set keeps Data alive; its volumes are views into it. The overloads
  // taking a vector copy it once.
  // A refusal starts with the input's name ("board.rom: no firmware volume
  // found").
  base::Result<void> AddVolumeFile(const std::string &Name, std::shared_ptr<const std::vector<uint8_t>> Data);
  base::Result<void> AddFlashImage(const std::string &Name, std::shared_ptr<const std::vector<uint8_t>> Data);
  // The same for bytes Keep holds alive (a mapped file, say).
  base::Result<void> AddVolumeFile(const std::string &Name, ByteView Data, std::shared_ptr<const void> Keep);
  base::Result<void> AddFlashImage(const std::string &Name, ByteView Data, std::shared_ptr<const void> Keep);
  // One volume file: a single volume filling the file.
  base::Result<void> AddVolumeFile(const std::string &Name, const std::vector<uint8_t> &Data);
  // A flash image (.fd, .rom): every volume found in it, in address order.
  // Volumes of other file systems (variable stores) are noted, not offered.
  base::Result<void> AddFlashImage(const std::string &Name, const std::vector<uint8_t> &Data);

  // Opens the volume images held in dispatchable files, as the DXE core does
  // once the volumes it was given are installed: breadth first, so every
  // given volume comes first, then the volumes nested in them in the order of
  // their parents and files, then the next level.
  base::Result<void> OpenNestedVolumes();

  const std::vector<Volume> &Volumes() const { return Volumes_; }
  // One entry per AddVolumeFile / AddFlashImage call, refused ones included:
  // what was seen and not offered, and why.
  const std::vector<InputFacts> &Inputs() const { return Inputs_; }
  // Encapsulations of offered volumes that were not opened, in the order met.
  const std::vector<UnopenedSection> &Unopened() const { return Unopened_; }
  // Sections of offered volumes that ReadSection cannot read, in the order met.
  const std::vector<BrokenSection> &Broken() const { return Broken_; }
  // The GUIDed section-extraction handlers the platform registers. Given
  // ones stand; otherwise every handler this parser has, until OpenNestedVolumes finds
  // a DXE core among the volumes: then the handlers its image names (the
  // extraction libraries it links in), the inputs read again with them.
  void GiveHandlers(HandlerSet Set) {
    Handlers_ = Set;
    HandlersGiven_ = true;
  }
  HandlerSet Handlers() const { return Handlers_; }
  bool HandlersGiven() const { return HandlersGiven_; }
  // The volume whose DXE core named them, when one did.
  std::optional<size_t> HandlersFromVolume() const { return HandlersFrom_; }

  // The flash scan's work: one for each 8-byte step, plus each block-map
  // entry and header word a candidate's check read; a bound a test can
  // check without a clock.
  uint64_t ScanWork() const { return ScanWork_; }

 private:
  friend class VolumeParser;
  // A refusal says why, without Source: the caller puts that in front.
  // Damaged set when the volume is refused for its contents (then nothing is
  // added); a failure is a limit reached, which ends the whole run.
  base::Result<void> AddVolume(const std::string &Source, const std::string &Input, FlashLocation At, const uint8_t *Data,
                         size_t Size, int Parent, std::optional<Damage> &Damaged);
  // A refusal for the decode budget: What, then the budget's figures.
  std::string OverBudget(const std::string &What) const;
  std::vector<Volume> Volumes_;
  std::vector<InputFacts> Inputs_;
  std::vector<UnopenedSection> Unopened_;
  std::vector<BrokenSection> Broken_;
  uint64_t ScanWork_ = 0;
  std::vector<std::shared_ptr<const void>> Storage_;  // inputs and decoded streams
  base::Result<void> OpenNested();
  std::optional<std::pair<HandlerSet, size_t>> DxeCoreHandlers() const;
  size_t Budget_;
  size_t Decoded_ = 0;
  DecodeWork Work_;
  HandlerSet Handlers_ = kEveryHandler;
  bool HandlersGiven_ = false;
  std::optional<size_t> HandlersFrom_;
  // The inputs as given, to be read again with the DXE core's handlers.
  struct GivenInput {
    std::string Name;
    ByteView Data;
    std::shared_ptr<const void> Keep;
    bool Flash;
  };
  std::vector<GivenInput> Given_;
  // The volumes (by source) that hold the DXE core's, nested or further up.
  std::set<std::string> BeforeDxe_;
  // Each GUIDed handler used, where: whether the DXE core's set changes
  // anything.
  struct HandlerUse {
    std::string Source;
    bool VolumeImageFile;
    Decoder D;
  };
  std::vector<HandlerUse> HandlerUses_;
  size_t Nodes_ = 0;
};

// A refusal's one line: "file X at 0x48: data checksum is wrong (0x12
// expected, 0x34 found)".
std::string DamageText(const Damage &D);
// "LZMA stream corrupt", with the values where it has them.
std::string SectionFaultText(const SectionFault &F);

}  // namespace orv::fv

#endif
