// A run's report as text: the verdict first, then the image, the findings
// and the diagnosis, then what the driver said, published and left in pool.
#include "Tools/Render/RunReportRender.h"

#include <cstdio>

#include "Base/Guid.h"
#include "Tools/Analysis/VolumeText.h"

namespace orv::tools {
namespace {

using host::Firmware;
using host::PoolBlock;

// One use of a PCD, for the text report: "Get32 gSpace.PcdWord = 0x12345678
// (4 bytes)", "SetPtr gSpace.PcdText = 6 bytes 426f61726400: EFI_SUCCESS".
std::string PcdUseText(const Firmware::PcdUse &U) {
  std::string Line = std::string(host::TableName(U.Table)) + " " + U.Member + " " + U.Token;
  if (U.Member == "SetSku") return Line;
  if (U.SizeOnly)
    Line += ": " + std::to_string(U.Size) + " bytes";
  else if (U.Pointer)
    Line += " = " + std::to_string(U.Size) + " bytes " + HexBytes(U.Value);
  else
    Line += " = " + Hex(PcdNumber(U)) + " (" + std::to_string(U.Size) + " bytes)";
  if (U.Set) Line += ": " + std::string(StatusName(U.Status));
  return Line;
}

std::string Where(const FieldTarget &T) {
  if (!T.Set) return "not found (0)";
  if (T.Resolved)
    return "volume " + std::to_string(T.Volume) + ", offset " + Hex(T.Offset) +
           (T.Flash ? " (" + FlashText(*T.Flash) + ")" : std::string()) + ", file " + base::FormatGuid(T.File) +
           "; " + std::to_string(T.BlockOffset) + " bytes into the " + std::to_string(T.Block->Size) + "-byte block " +
           T.Block->Owner + " filled";
  if (!T.Block) return Hex(T.Address) + ", " + T.Why;
  return Hex(T.Address) + ", " + std::to_string(T.BlockOffset) + " bytes into the " + std::to_string(T.Block->Size) +
         "-byte " + T.Block->Owner + " block (" + BlockSource(*T.Block) + ", not filled from a volume)";
}

// The verdict: the outcome and what decided it, on one line.
std::string VerdictLine(const Report &R) {
  std::string S = std::string("outcome: ") + NameOf(R.Verdict);
  // What the tool saw in the volumes leads: the assertion only says where
  // the driver stopped. The first of these kinds found is the cause.
  static constexpr FindingKind kCauses[] = {FindingKind::NoVolume,      FindingKind::NoBoardFile,
                                            FindingKind::RawBoardFile,  FindingKind::NoBoardSection,
                                            FindingKind::SwappedFiles,  FindingKind::NoPciData};
  std::string Cause;
  for (FindingKind Kind : kCauses)
    for (const Finding &F : R.Findings)
      if (F.Kind == Kind && Cause.empty()) Cause = ": " + F.Text + ";";
  switch (R.Verdict) {
    case Outcome::Halted:
      return S + Cause + " at an assertion: " + Printable(AssertLine(R)) + " (the driver spins until a debugger releases it)";
    case Outcome::Faulted: return S + ": " + Printable(R.CrashText);
    case Outcome::TimedOut: return S + ": the entry call neither returned nor halted in time";
    default: break;
  }
  S += ", status " + StatusName(R.Status);
  size_t Board = 0;
  for (const Finding &F : R.Findings) Board += GroupOf(F.Kind) == FindingGroup::Board;
  if (R.Checked) S += Board ? ", " + std::to_string(Board) + " board finding(s)" : ", nothing wrong with the board";
  return S;
}

// EDK II's names for a DEBUG() error level's bits (DebugLib.h), "|"-joined;
// a bit it does not name in hex.
std::string ErrorLevelText(uint32_t Level) {
  static const struct {
    uint32_t Bit;
    const char *Name;
  } kLevels[] = {{0x00000001, "DEBUG_INIT"},     {0x00000002, "DEBUG_WARN"},       {0x00000004, "DEBUG_LOAD"},
                 {0x00000008, "DEBUG_FS"},       {0x00000010, "DEBUG_POOL"},       {0x00000020, "DEBUG_PAGE"},
                 {0x00000040, "DEBUG_INFO"},     {0x00000080, "DEBUG_DISPATCH"},   {0x00000100, "DEBUG_VARIABLE"},
                 {0x00000400, "DEBUG_BM"},       {0x00001000, "DEBUG_BLKIO"},      {0x00004000, "DEBUG_NET"},
                 {0x00010000, "DEBUG_UNDI"},     {0x00020000, "DEBUG_LOADFILE"},   {0x00080000, "DEBUG_EVENT"},
                 {0x00100000, "DEBUG_GCD"},      {0x00200000, "DEBUG_CACHE"},      {0x00400000, "DEBUG_VERBOSE"},
                 {0x00800000, "DEBUG_MANAGEABILITY"}, {0x80000000, "DEBUG_ERROR"}};
  std::string Text;
  uint32_t Unnamed = Level;
  for (const auto &L : kLevels)
    if (Level & L.Bit) {
      Text += (Text.empty() ? "" : "|") + std::string(L.Name);
      Unnamed &= ~L.Bit;
    }
  if (Unnamed != 0 || Text.empty()) Text += (Text.empty() ? "" : "|") + Hex(Unnamed);
  return Text;
}

}  // namespace

// A message line by line; a line ends at "\n", with the "\r" EDK II's
// formatting puts before it. A debug record's first line names its error
// level; a debug-port line the run ended in the middle of says so.
void PrintMessage(size_t Index, const host::Message &M) {
  if (!M.HasText) {
    std::printf("[%zu] (status code %#x, value %#x, no text)\n", Index, M.Type, M.Value);
    return;
  }
  std::string Lead = M.DebugRecord ? "(" + ErrorLevelText(M.ErrorLevel) + ") " : "";
  size_t Start = 0;
  do {
    size_t End = M.Text.find('\n', Start);
    std::string Line = M.Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (End != std::string::npos && !Line.empty() && Line.back() == '\r') Line.pop_back();
    Start = End == std::string::npos ? M.Text.size() : End + 1;
    const char *Tail = M.Unterminated && Start >= M.Text.size() ? " (no newline before the run ended)" : "";
    std::printf("[%zu] %s%s%s\n", Index, Lead.c_str(), Printable(Line).c_str(), Tail);
    Lead.clear();
  } while (Start < M.Text.size());
  std::fflush(stdout);
}

// The notes on the inputs and the volumes offered, one line each.
void PrintVolumes(const fv::VolumeSet &Set) {
  for (const std::string &Note : VolumeNotes(Set)) std::printf("note: %s\n", Printable(Note).c_str());
  for (const fv::Volume &V : Set.Volumes())
    std::printf("volume %zu: %s (%zu bytes, %zu file(s))\n", V.Index, Printable(V.Source).c_str(), V.Length,
                V.Files.size());
}

// Which image ran and where it came from, with the notes on the module's
// other files.
void PrintImage(const DriverImage &Image) {
  std::printf("image: %s\n", DriverImageText(Image).c_str());
  for (const std::string &Note : DriverImageNotes(Image)) std::printf("  note: %s\n", Note.c_str());
}

// The verdict first, then which image gave it, then why (the findings, the
// diagnosis), then what the driver said and published and left in pool.
// The image and the messages were shown as they came when Streamed.
void PrintText(const Report &R, const fv::VolumeSet &Set, Detail Level, bool Trace, bool Streamed) {
  std::printf("%s\n", VerdictLine(R).c_str());
  if (Level == Detail::Quiet) return;
  if (!Streamed) PrintImage(R.Image);
  if (R.Verdict != Outcome::Halted && !R.AssertText.empty())
    std::printf("assertion: %s (the driver went on past it)\n", Printable(AssertLine(R)).c_str());
  if (Set.Inputs().size() > 1)
    std::printf("%zu inputs, one boot: their volumes are offered together, as one flash\n", Set.Inputs().size());
  // The verdict line says the run's own cause already.
  bool Header = false;
  for (const Finding &F : R.Findings) {
    if (GroupOf(F.Kind) == FindingGroup::Run) continue;
    if (!Header) std::printf("findings:\n");
    Header = true;
    const std::string Place = PlaceText(F.At);
    std::printf("  %s: %s%s\n", NameOf(F.Kind), F.Text.c_str(), Place.empty() ? "" : (" [" + Place + "]").c_str());
  }
  std::printf("diagnosis:\n");
  // Sentences quote input bytes already escaped.
  for (const Finding &D : R.Diagnosis) std::printf("  %s\n", D.Text.c_str());
  // What the run was given; streamed, it was shown before the run.
  if (!Streamed && !R.ImageNote.empty()) std::printf("note: image: %s\n", Printable(R.ImageNote).c_str());
  if (!Streamed) PrintVolumes(Set);
  if (R.Lost) std::printf("%u message(s) lost: sent before the status-code listener was installed\n", R.Lost);
  if (!Streamed && !R.Messages.empty()) {
    std::printf("messages:\n");
    for (size_t I = 0; I < R.Messages.size(); ++I) PrintMessage(I + 1, R.Messages[I]);
  }
  if (R.MessagesOmitted)
    std::printf("%zu message(s) not kept or shown: past the first %zu\n", R.MessagesOmitted, Firmware::kMaxMessages);
  if (R.Published) {
    std::printf("record:\n");
    for (const BoardTable &T : kBoardTables) {
      const std::string Label = T.InBoardData ? std::string(T.Name) + " table" : T.Name;
      std::printf("  %-12s  %s", Label.c_str(), Where(R.*T.Field).c_str());
      if (!T.InBoardData) std::printf(", %llu bytes", static_cast<unsigned long long>(R.DsdtLength));
      std::printf("\n");
    }
    const DsdtFacts &D = R.DsdtInfo;
    if (D.IsDsdt && !D.OemId.empty())
      std::printf("                signature DSDT, length %u, OEM ID \"%s\", checksum %s\n", D.TableLength,
                  Printable(D.OemId).c_str(), ChecksumText(D).c_str());
    else if (D.IsDsdt)
      std::printf("                signature DSDT, checksum %s\n", ChecksumText(D).c_str());
    else if (D.Read)
      std::printf("                not a DSDT: its first 4 bytes are \"%s\"; not decoded\n",
                  Printable(D.Signature).c_str());
    else if (!D.CannotTell.empty())
      std::printf("                checksum %s\n", ChecksumText(D).c_str());
    for (const RecordChange &C : R.Changes)
      std::printf("  changed after installation: %s was %s, is now %s\n", C.Field.c_str(), Hex(C.Installed).c_str(),
                  Hex(C.Now).c_str());
  }
  std::printf("pool: %zu block(s), %llu bytes still allocated; %s charged of the %s limit (--max-pool)", R.LiveCount,
              static_cast<unsigned long long>(R.LiveBytes), SizeText(R.PoolCharged).c_str(),
              SizeText(R.PoolLimit).c_str());
  if (R.PoolRefusals) std::printf(", %zu allocation(s) refused past it", R.PoolRefusals);
  std::printf("\n");
  for (const PoolBlock &B : R.Live) {
    std::printf("  %llu bytes from %s", static_cast<unsigned long long>(B.Size), B.Owner.c_str());
    if (B.From)
      std::printf(" (volume %zu, file %s, offset %s)", B.From->Volume, base::FormatGuid(B.From->File).c_str(),
                  Hex(B.From->Offset).c_str());
    std::printf("\n");
  }
  if (R.LiveCount > R.Live.size())
    std::printf("  %zu more block(s) not listed: past the first %zu\n", R.LiveCount - R.Live.size(), R.Live.size());
  if (R.MisusesOmitted)
    std::printf("%zu more fault(s) not kept: past the first %zu\n", R.MisusesOmitted, Firmware::kMaxFaults);
  if (!R.PcdUnread.empty())
    std::printf("PCD protocols not offered: the flash's PCD database was refused: %s\n", Printable(R.PcdUnread).c_str());
  if (!R.Pcds.empty()) {
    std::printf("PCDs used (%zu call(s)); a value read is the flash's as built, or what the driver set in this run "
                "(what PEI may set at boot is not known to the tool):\n",
                R.Pcds.size() + R.PcdsOmitted);
    for (const Firmware::PcdUse &U : R.Pcds) std::printf("  %s\n", Printable(PcdUseText(U)).c_str());
    if (R.PcdsOmitted)
      std::printf("  %zu more not kept: past the first %zu\n", R.PcdsOmitted, Firmware::kMaxPcdUses);
  }
  if (Level == Detail::Verbose && R.Confined)
    std::printf("confined: the driver ran in a child process that could only call the firmware over its channel "
                "(seccomp)\n");
  if (Trace) {
    std::printf("trace: %zu call(s)%s\n", R.Trace.size() + R.TraceOmitted,
                R.TraceOmitted ? (", the last " + std::to_string(R.TraceOmitted) + " not kept").c_str() : "");
    for (const std::string &Line : TraceLines(R.Trace)) std::printf("%s\n", Printable(Line).c_str());
  }
}

}  // namespace orv::tools
