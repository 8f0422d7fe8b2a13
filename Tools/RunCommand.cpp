// boardinfo run: the driver image, loaded and started against emulated
// firmware over the given volumes; what it said, what it published, and what
// it left in pool.
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Host/Guid.h"
#include "Host/ImageRun.h"
#include "Host/KnownGuids.h"
#include "Protocol/BoardInfo2.h"
#include "SupportLib/SupportLib.h"
#include "Tools/CommandSupport.h"
#include "Tools/Json.h"

namespace orv::tools {
namespace {

using host::Firmware;
using host::PoolBlock;

const char *kUsage =
    "usage: boardinfo run [--image FILE] [--fv FILE]... [--firmware FILE]... [--preinstalled] "
    "[--late-listener N] [--json]";

struct Options {
  std::string Image = ORV_DEFAULT_IMAGE;
  std::vector<std::pair<bool, std::string>> Inputs;  // (is a flash image, path)
  bool Preinstalled = false;
  unsigned LateListener = 0;
  bool Json = false;
};

Options ParseOptions(const std::vector<std::string> &Args) {
  Options O;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string &A = Args[I];
    auto Value = [&]() -> std::string {
      if (I + 1 >= Args.size()) throw CommandError("run: " + A + " needs a value");
      return Args[++I];
    };
    if (A == "--image") {
      O.Image = Value();
    } else if (A == "--fv") {
      O.Inputs.emplace_back(false, Value());
    } else if (A == "--firmware") {
      O.Inputs.emplace_back(true, Value());
    } else if (A == "--preinstalled") {
      O.Preinstalled = true;
    } else if (A == "--json") {
      O.Json = true;
    } else if (A == "--late-listener") {
      std::string N = Value();
      char *End = nullptr;
      unsigned long V = std::strtoul(N.c_str(), &End, 10);
      if (N.empty() || *End != '\0' || N[0] == '-' || V > 1000000)
        throw CommandError("run: --late-listener needs a message count, not '" + N + "'");
      O.LateListener = static_cast<unsigned>(V);
    } else {
      throw CommandError("run: unknown argument '" + A + "'; " + kUsage);
    }
  }
  if (O.Inputs.empty()) O.Inputs.emplace_back(false, ORV_SAMPLE_VOLUME);
  return O;
}

std::string Hex(uint64_t V) {
  char B[24];
  std::snprintf(B, sizeof B, "0x%llx", static_cast<unsigned long long>(V));
  return B;
}

std::string StatusName(EFI_STATUS Status) {
  char Text[64];
  FormatText(Text, sizeof Text, "%r", Status);
  return Text;
}

// Where one address of the record points.
struct Target {
  bool Set = false;       // the field is not 0
  bool Resolved = false;  // inside a block filled from a volume
  uint64_t Address = 0;
  size_t Volume = 0, Offset = 0;
  EFI_GUID File{};
  std::string Why;  // when set but not resolved
};

struct DsdtFacts {
  bool Present = false;
  std::string Signature, OemId;
  uint32_t TableLength = 0;
  std::string Checksum;  // "holds", "fails", or why it cannot be told
};

struct Report {
  std::string Outcome;
  bool Returned = false;
  EFI_STATUS Status = 0;
  std::string AssertText;
  std::vector<host::Message> Messages;
  unsigned Lost = 0;
  bool Published = false;
  Target Pci, Sio, Apic, Dsdt;
  uint64_t DsdtLength = 0;
  DsdtFacts DsdtInfo;
  std::vector<PoolBlock> Live;
  std::vector<std::string> Faults;
  std::vector<std::string> RecordNotes;
};

Target Resolve(const Firmware &Fw, const void *P, size_t Need) {
  Target T;
  T.Address = reinterpret_cast<uint64_t>(P);
  T.Set = P != nullptr;
  if (!T.Set) return T;
  std::optional<PoolBlock> B = Fw.BlockHolding(P, Need);
  if (!B) {
    T.Why = "not inside any pool block the firmware filled";
  } else if (!B->From) {
    T.Why = "inside a " + B->Owner + " block not filled from a volume";
  } else {
    T.Resolved = true;
    T.Volume = B->From->Volume;
    T.Offset = B->From->Offset + (T.Address - B->Address);
    T.File = B->From->File;
  }
  return T;
}

DsdtFacts ReadDsdt(const uint8_t *P, uint64_t Length) {
  DsdtFacts F;
  if (Length < 36) {
    F.Checksum = "cannot be told: " + std::to_string(Length) + " bytes hold no table header";
    return F;
  }
  F.Present = true;
  F.Signature.assign(reinterpret_cast<const char *>(P), 4);
  std::memcpy(&F.TableLength, P + 4, 4);
  F.OemId.assign(reinterpret_cast<const char *>(P + 10), 6);
  if (F.TableLength > Length) {
    F.Checksum = "cannot be told: the table says " + std::to_string(F.TableLength) + " bytes, the section has " +
                 std::to_string(Length);
    return F;
  }
  uint8_t Sum = 0;
  for (uint32_t I = 0; I < F.TableLength; ++I) Sum = static_cast<uint8_t>(Sum + P[I]);
  F.Checksum = Sum == 0 ? "holds" : "fails";
  return F;
}

bool Holds(const PoolBlock &B, const Target &T) {
  return T.Set && T.Address >= B.Address && T.Address - B.Address < (B.Size ? B.Size : 1);
}

Report Collect(Firmware &Fw, const host::LoadedImage &Image, const host::EntryResult &R) {
  Report Rep;
  Rep.Messages = Fw.Messages();
  Rep.Lost = Fw.LostMessages();
  Rep.Faults = Fw.Faults();
  Rep.Returned = R.End == host::EntryEnd::Returned;
  Rep.Status = R.Status;
  Rep.AssertText = R.AssertText;

  const BOARD_INFO2_PROTOCOL *Record = nullptr;
  for (const host::Installation &I : Fw.Installations())
    if (I.ByImage && host::SameGuid(I.Protocol, host::kBoardInfo2ProtocolGuid)) {
      Record = static_cast<const BOARD_INFO2_PROTOCOL *>(I.Interface);
      break;
    }
  if (Record && !Image.Contains(Record, sizeof *Record) && !Fw.BlockHolding(Record, sizeof *Record)) {
    Rep.RecordNotes.push_back("record at " + Hex(reinterpret_cast<uintptr_t>(Record)) +
                              " lies outside the image and the pool; not read");
    Record = nullptr;
  }
  if (Record) {
    Rep.Published = true;
    Rep.Pci = Resolve(Fw, Record->PciDataTable, 8);
    Rep.Sio = Resolve(Fw, Record->SioDataTable, 8);
    Rep.Apic = Resolve(Fw, Record->ApicDataTable, 8);
    Rep.DsdtLength = Record->DsdtLength;
    Rep.Dsdt = Resolve(Fw, Record->DsdtTable, Record->DsdtLength ? Record->DsdtLength : 1);
    if (Rep.Dsdt.Resolved) Rep.DsdtInfo = ReadDsdt(static_cast<const uint8_t *>(Record->DsdtTable), Rep.DsdtLength);
  }

  if (R.End == host::EntryEnd::Halted)
    Rep.Outcome = "halted";
  else if (EFI_ERROR(R.Status))
    Rep.Outcome = "failed";
  else
    Rep.Outcome = Rep.Published ? "published" : "stepped-aside";

  // What the record points into is kept by design; anything else still
  // allocated once the entry call returned is a leak of the driver. A halted
  // driver may still hold what it read, so nothing is called leaked then.
  for (const PoolBlock &B : Fw.LiveBlocks()) {
    Rep.Live.push_back(B);
    if (Rep.Returned && !(Holds(B, Rep.Pci) || Holds(B, Rep.Sio) || Holds(B, Rep.Apic) || Holds(B, Rep.Dsdt)))
      Rep.Faults.push_back("leak: " + B.Owner + " block of " + std::to_string(B.Size) + " bytes at " + Hex(B.Address) +
                           " is still allocated and the record does not point into it");
  }
  return Rep;
}

std::string TargetJson(const Target &T) {
  if (!T.Resolved) return "null";
  return "{\"volume\": " + std::to_string(T.Volume) + ", \"offset\": " + std::to_string(T.Offset) + "}";
}

void PrintJson(const Report &R) {
  std::string Out = "{\"status\": ";
  Out += R.Returned ? JsonString(StatusName(R.Status)) : "null";
  Out += ", \"outcome\": " + JsonString(R.Outcome) + ", \"messages\": [";
  for (size_t I = 0; I < R.Messages.size(); ++I)
    Out += (I ? ", " : "") + (R.Messages[I].HasText ? JsonString(R.Messages[I].Text) : std::string("null"));
  Out += "], \"record\": {\"pci\": " + TargetJson(R.Pci) + ", \"sio\": " + TargetJson(R.Sio) +
         ", \"ioapic\": " + TargetJson(R.Apic) + ", \"dsdt\": " + TargetJson(R.Dsdt) +
         ", \"dsdt_length\": " + std::to_string(R.DsdtLength) + "}";
  uint64_t Bytes = 0;
  for (const PoolBlock &B : R.Live) Bytes += B.Size;
  Out += ", \"pool\": {\"count\": " + std::to_string(R.Live.size()) + ", \"bytes\": " + std::to_string(Bytes) +
         ", \"faults\": [";
  for (size_t I = 0; I < R.Faults.size(); ++I) Out += (I ? ", " : "") + JsonString(R.Faults[I]);
  Out += "]}}\n";
  std::fputs(Out.c_str(), stdout);
}

std::string Where(const Target &T) {
  if (!T.Set) return "not found (0)";
  if (!T.Resolved) return Hex(T.Address) + ", " + T.Why;
  return "volume " + std::to_string(T.Volume) + ", offset " + Hex(T.Offset) + " (file " + host::FormatGuid(T.File) + ")";
}

void PrintText(const Report &R) {
  if (R.Lost) std::printf("%u message(s) lost: sent before the status-code listener was installed\n", R.Lost);
  std::printf("outcome: %s", R.Outcome.c_str());
  if (R.Outcome == "halted") {
    std::string Text = R.AssertText;
    while (!Text.empty() && Text.back() == '\n') Text.pop_back();
    std::printf(" at an assertion: %s (the driver spins until a debugger releases it)\n", Text.c_str());
  } else {
    std::printf(", status %s\n", StatusName(R.Status).c_str());
  }
  for (const std::string &N : R.RecordNotes) std::printf("record: %s\n", N.c_str());
  if (R.Published) {
    std::printf("record:\n");
    std::printf("  PCI table     %s\n", Where(R.Pci).c_str());
    std::printf("  SIO table     %s\n", Where(R.Sio).c_str());
    std::printf("  IOAPIC table  %s\n", Where(R.Apic).c_str());
    std::printf("  DSDT          %s, %llu bytes\n", Where(R.Dsdt).c_str(), static_cast<unsigned long long>(R.DsdtLength));
    if (R.DsdtInfo.Present)
      std::printf("                signature %s, length %u, OEM ID \"%s\", checksum %s\n", R.DsdtInfo.Signature.c_str(),
                  R.DsdtInfo.TableLength, R.DsdtInfo.OemId.c_str(), R.DsdtInfo.Checksum.c_str());
    else if (!R.DsdtInfo.Checksum.empty())
      std::printf("                checksum %s\n", R.DsdtInfo.Checksum.c_str());
  }
  uint64_t Bytes = 0;
  for (const PoolBlock &B : R.Live) Bytes += B.Size;
  std::printf("pool: %zu block(s), %llu bytes still allocated\n", R.Live.size(), static_cast<unsigned long long>(Bytes));
  for (const PoolBlock &B : R.Live) {
    std::printf("  %llu bytes from %s", static_cast<unsigned long long>(B.Size), B.Owner.c_str());
    if (B.From)
      std::printf(" (volume %zu, file %s, offset %s)", B.From->Volume, host::FormatGuid(B.From->File).c_str(),
                  Hex(B.From->Offset).c_str());
    std::printf("\n");
  }
  if (R.Faults.empty()) std::printf("faults: none\n");
  for (const std::string &F : R.Faults) std::printf("fault: %s\n", F.c_str());
}

void PrintMessage(size_t Index, const host::Message &M) {
  if (!M.HasText) {
    std::printf("[%zu] (status code %#x, value %#x, no text)\n", Index, M.Type, M.Value);
    return;
  }
  size_t Start = 0;
  do {
    size_t End = M.Text.find('\n', Start);
    std::string Line = M.Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    std::printf("[%zu] %s\n", Index, Line.c_str());
    Start = End == std::string::npos ? M.Text.size() : End + 1;
  } while (Start < M.Text.size());
  std::fflush(stdout);
}

// A driver that faults (a wild pointer, say) ends the run with one line that
// says where, instead of a core dump. Only async-signal-safe calls here.
uintptr_t gImageBase = 0, gImageSize = 0;

void AppendHex(char *&P, uint64_t V) {
  *P++ = '0';
  *P++ = 'x';
  int Shift = 60;
  while (Shift > 0 && ((V >> Shift) & 0xF) == 0) Shift -= 4;
  for (; Shift >= 0; Shift -= 4) *P++ = "0123456789abcdef"[(V >> Shift) & 0xF];
}

void AppendText(char *&P, const char *S) {
  while (*S) *P++ = *S++;
}

void OnDriverFault(int Signal, siginfo_t *Info, void *Context) {
  char Line[256];
  char *P = Line;
  AppendText(P, "boardinfo: the run ended on ");
  AppendText(P, Signal == SIGSEGV ? "SIGSEGV" : Signal == SIGBUS ? "SIGBUS" : Signal == SIGILL ? "SIGILL" : "SIGFPE");
  AppendText(P, " at address ");
  AppendHex(P, reinterpret_cast<uintptr_t>(Info->si_addr));
  uintptr_t Ip = static_cast<uintptr_t>(static_cast<ucontext_t *>(Context)->uc_mcontext.gregs[REG_RIP]);
  if (Ip - gImageBase < gImageSize) {
    AppendText(P, ", in the driver at image offset ");
    AppendHex(P, Ip - gImageBase);
  } else {
    AppendText(P, ", outside the driver image");
  }
  *P++ = '\n';
  ssize_t Ignored = write(2, Line, static_cast<size_t>(P - Line));
  (void)Ignored;
  _exit(1);
}

void CatchDriverFaults(const host::LoadedImage &Image) {
  gImageBase = reinterpret_cast<uintptr_t>(Image.Base());
  gImageSize = Image.Size();
  struct sigaction Action = {};
  Action.sa_sigaction = OnDriverFault;
  Action.sa_flags = SA_SIGINFO;
  sigemptyset(&Action.sa_mask);
  for (int Signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(Signal, &Action, nullptr);
}

const BOARD_INFO2_PROTOCOL kPreinstalledRecord = {BOARD_INFO2_PROTOCOL_REVISION, 0, nullptr, nullptr, nullptr,
                                                  nullptr, 0, {}};

}  // namespace

int RunCommand(const std::vector<std::string> &Args) {
  Options O = ParseOptions(Args);
  host::VolumeSet Volumes;
  std::string Error;
  for (const auto &[Flash, Path] : O.Inputs) {
    std::vector<uint8_t> Data = ReadInputFile(Path);
    if (!(Flash ? Volumes.AddFlashImage(Path, Data, Error) : Volumes.AddVolumeFile(Path, Data, Error)))
      throw CommandError(Error);
  }
  if (!Volumes.Finish(Error)) throw CommandError(Error);

  std::vector<uint8_t> File = ReadInputFile(O.Image);
  std::shared_ptr<host::LoadedImage> Image = host::LoadedImage::Load(File, Error);
  if (!Image) throw CommandError(O.Image + ": image refused: " + Error);

  auto Fw = std::make_shared<Firmware>(Volumes);
  Fw->SetLateListener(O.LateListener);
  if (O.Preinstalled) Fw->Preinstall(&kPreinstalledRecord);
  if (!O.Json) {
    std::printf("image %s: %zu bytes mapped at %p\n", O.Image.c_str(), Image->Size(), static_cast<void *>(Image->Base()));
    for (const std::string &Line : Image->Summary()) std::printf("  %s\n", Line.c_str());
    if (!Image->Note().empty()) std::printf("  note: %s\n", Image->Note().c_str());
    for (const host::Volume &V : Volumes.Volumes())
      std::printf("volume %zu: %s (%zu bytes, %zu file(s))\n", V.Index, V.Source.c_str(), V.Length, V.Files.size());
    if (O.Preinstalled) std::printf("a record is already installed under the board-information GUID\n");
    if (O.LateListener) std::printf("the status-code listener arrives after %u message(s)\n", O.LateListener);
    std::fflush(stdout);
    auto Count = std::make_shared<size_t>(0);
    Fw->SetMessageCallback([Count](const host::Message &M) { PrintMessage(++*Count, M); });
  }

  CatchDriverFaults(*Image);
  host::EntryResult R = host::RunEntry(Fw, Image, host::RunLimits{});
  if (R.End == host::EntryEnd::Hung) {
    std::fprintf(stderr, "boardinfo: %s: the entry call neither returned nor sent an ASSERT within 10 s\n",
                 O.Image.c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }
  Fw->SetMessageCallback(nullptr);
  Report Rep = Collect(*Fw, *Image, R);
  if (O.Json)
    PrintJson(Rep);
  else
    PrintText(Rep);
  std::fflush(stdout);
  int Code = Rep.Outcome == "published" || Rep.Outcome == "stepped-aside" ? 0 : 1;
  // A halted driver still spins on its thread, inside the image and on the
  // firmware's tables: leave without unloading either.
  if (R.End == host::EntryEnd::Halted) std::_Exit(Code);
  return Code;
}

}  // namespace orv::tools
