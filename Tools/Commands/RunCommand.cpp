// boardinfo run and check: their options, the inputs read board by board,
// each board's run (Tools/Analysis/RunDriver.h) rendered as text, JSON or
// JUnit, and the exit status of the worst board.

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "Base/Guid.h"
#include "Host/ImageRun.h"
#include "SupportLib/SupportLib.h"
#include "Tools/Commands/CommandSupport.h"
#include "Tools/Analysis/InstalledFiles.h"
#include "Tools/Render/JsonContract.h"
#include "Tools/Analysis/RunDriver.h"
#include "Tools/Analysis/RunReport.h"
#include "Tools/Text.h"
#include "Tools/Render/RunReportRender.h"
#include "Tools/Analysis/VolumeText.h"

namespace orv::tools {
namespace {

using host::Firmware;

struct Options {
  std::string Image;  // --image; without it ChooseDriverImage picks the flash's own or the installed one
  // (how it is read, path), in command-line order: --fv, --firmware, or a
  // positional input told apart by its contents.
  enum class Kind { Volume, Flash, Either };
  std::vector<std::pair<Kind, std::string>> Inputs;
  std::vector<std::string> Positional;  // read through Inputs
  bool Preinstalled = false;
  bool Check = false;  // `check`: the board's findings too
  std::string LateListenerText;
  unsigned LateListener = 0;
  std::string TimeoutText, HaltGraceText;
  host::RunLimits RunLimits;
  bool Json = false;
  bool Trace = false;
  bool Addresses = false;  // host addresses in the JSON
  bool Quiet = false, Verbose = false;
  bool OneBoot = false;  // `check`: the inputs make one boot together
  std::vector<std::string> AbsentLists, PresentLists;
  std::string ShapeFile;
  BoardShape Shape;  // from the three above
  std::string JUnit;  // `check`: where the JUnit report goes
  InputLimits Limits;
  std::string PoolText;
};

// --late-listener: a message count; Command names `run` or `check` in the error.
base::Result<unsigned> ParseCount(const std::string &Command, const std::string &Text) {
  char *End = nullptr;
  unsigned long V = std::strtoul(Text.c_str(), &End, 10);
  if (Text.empty() || *End != '\0' || Text[0] == '-' || V > 1000000)
    return base::Err(Command + ": --late-listener needs a message count, not '" + Text + "'");
  return static_cast<unsigned>(V);
}

// --timeout and --halt-grace: seconds, a fraction allowed, within the
// option's bounds.
struct SecondsOption {
  const char *Name;
  const char *Lowest, *Highest;  // as the refusal shows them
  double Min, Max;
};
constexpr SecondsOption kTimeoutOption{"--timeout", "0.001", "3600", 0.001, 3600};
// The grace from 2 ms: the child is sampled at most every 250 us
// (Host/ImageRun.cpp), and a halt needs a few samples inside the image.
constexpr SecondsOption kHaltGraceOption{"--halt-grace", "0.002", "60", 0.002, 60};

base::Result<std::chrono::milliseconds> ParseSeconds(const std::string &Command, const SecondsOption &Option,
                                                     const std::string &Text) {
  char *End = nullptr;
  const double Seconds = std::strtod(Text.c_str(), &End);
  if (Text.empty() || *End != '\0' || !(Seconds >= Option.Min && Seconds <= Option.Max))
    return base::Err(Command + ": " + Option.Name + " needs seconds from " + Option.Lowest + " to " + Option.Highest +
                     ", not '" + Text + "'");
  return std::chrono::milliseconds(static_cast<int64_t>(Seconds * 1000 + 0.5));
}

// The sizes the options give, all checked before any input is read.
struct ParsedLimits {
  uint64_t Input = 0, Pool = 0, Decoded = 0;
};

base::Result<ParsedLimits> ParseLimits(const Options &O) {
  ParsedLimits L;
  base::Result<uint64_t> Input = O.Limits.Input();
  if (!Input) return Input.AsFailure();
  L.Input = *Input;
  L.Pool = Firmware::kDefaultPoolLimit;
  if (!O.PoolText.empty()) {
    base::Result<uint64_t> Pool = ParseSize(O.Limits.Command + ": --max-pool", O.PoolText);
    if (!Pool) return Pool.AsFailure();
    L.Pool = *Pool;
  }
  base::Result<uint64_t> Decoded = O.Limits.Decoded();
  if (!Decoded) return Decoded.AsFailure();
  L.Decoded = *Decoded;
  return L;
}

using InputList = std::vector<std::pair<Options::Kind, std::string>>;

// Every input of one board read and parsed into Volumes.
base::Result<void> ReadVolumes(const InputList &Inputs, uint64_t InputLimit, fv::VolumeSet &Volumes) {
  for (const auto &[How, Path] : Inputs) {
    base::Result<base::InputBytes> Data = MapInputFile(Path, InputLimit);
    if (!Data) return Data.AsFailure();
    const fv::ByteView Bytes{Data->Data, Data->Size};
    bool Flash = How == Options::Kind::Flash || (How == Options::Kind::Either && !IsVolumeFile(Bytes.Data, Bytes.Size));
    base::Result<void> Added = Flash ? Volumes.AddFlashImage(InputName(Path), Bytes, Data->Keep)
                                     : Volumes.AddVolumeFile(InputName(Path), Bytes, Data->Keep);
    if (!Added) {
      // A volume file longer than its volume is most likely a flash image.
      if (!Flash && !Volumes.Inputs().empty() && !Volumes.Inputs().back().Refused.empty() &&
          Volumes.Inputs().back().Refused.front().BytesAfterEnd)
        Added = base::Err(Added.Error() + " (a flash image? use --firmware)");
      return base::ChangedInputOr(std::move(Added));
    }
  }
  if (base::Result<void> Finished = Volumes.OpenNestedVolumes(); !Finished) return base::ChangedInputOr(Finished);
  return base::MappedInputsUnchanged();
}

base::Result<void> WriteJUnit(const std::string &Path, const std::vector<BoardVerdict> &Boards) {
  const std::string Xml = JUnitXml(Boards);
  return WriteOutput("check --junit", Path, {Xml.begin(), Xml.end()}, OutputKind::Text);
}

// The worst of the boards: the highest exit status, the first board with it.
Outcome Worst(const std::vector<BoardVerdict> &Boards) {
  Outcome W = Outcome::Published;
  for (const BoardVerdict &B : Boards)
    if (ExitStatusOf(B.Result) > ExitStatusOf(W)) W = B.Result;
  return W;
}

base::Result<int> Run(const Options &O) {
  base::Result<ParsedLimits> Given = ParseLimits(O);
  if (!Given) return Given.AsFailure();
  // `check` takes each input as a board of its own, unless they make one
  // boot together; `run` always runs one boot over all of them.
  std::vector<InputList> Boards;
  if (O.Check && !O.OneBoot)
    for (const auto &In : O.Inputs) Boards.push_back({In});
  else
    Boards.push_back(O.Inputs);
  const bool Several = Boards.size() > 1;
  const Detail Level = O.Quiet ? Detail::Quiet : O.Verbose ? Detail::Verbose : Detail::Normal;
  // The JUnit report on standard output is the whole output.
  const bool Text = !O.Json && O.JUnit != "-";
  std::vector<BoardVerdict> Verdicts;
  Json BoardsJson = Json::array();
  Json One;
  for (size_t Index = 0; Index < Boards.size(); ++Index) {
    BoardVerdict Verdict;
    for (const auto &In : Boards[Index]) Verdict.Names.push_back(InputName(In.second));
    fv::VolumeSet Volumes(Given->Decoded);
    if (base::Result<void> Handlers = O.Limits.ApplyHandlers(Volumes); !Handlers) return Handlers.AsFailure();
    base::Result<void> Read = ReadVolumes(Boards[Index], Given->Input, Volumes);
    // The driver that boots from this board's flash, unless --image names one.
    base::Result<DriverImage> Chosen =
        Read ? ChooseDriverImage(Volumes, O.Image) : base::Result<DriverImage>(Read.AsFailure());
    if (!Chosen) {
      // One board refused is that board's verdict; the others are still checked.
      Verdict.Error = Chosen.Error();
      if (!Several) {
        // The refusal is the whole answer (one refusal object under --json),
        // but a CI job still finds its report: one test case, one error.
        if (!O.JUnit.empty())
          if (base::Result<void> Written = WriteJUnit(O.JUnit, {Verdict}); !Written) return Written.AsFailure();
        return Chosen.AsFailure();
      }
      std::fprintf(stderr, "boardinfo: %s\n", Printable(Verdict.Error).c_str());
      if (O.Json)
        BoardsJson.push_back({{"input_names", Verdict.Names}, {"outcome", NameOf(Outcome::Refused)},
                              {"error", JsonBytes(Verdict.Error)}});
      else if (Text)
        std::printf("board %zu of %zu: %s\noutcome: refused: %s\n", Index + 1, Boards.size(),
                    NameList(Verdict.Names).c_str(), Printable(Verdict.Error).c_str());
      Verdicts.push_back(Verdict);
      continue;
    }
    DriverRun How{*Chosen,     Given->Input, Given->Pool, O.LateListener, O.Preinstalled,
                  O.RunLimits, O.Check ? &O.Shape : nullptr, O.Addresses};
    const bool Stream = Text && Level == Detail::Verbose;
    auto Introduce = [&O, &Volumes, &How](Firmware &Fw, const host::LoadedImage &Image) {
      PrintImage(How.Image);
      std::printf("image: %zu bytes mapped at %p\n", Image.Size(), static_cast<const void *>(Image.Base()));
      // Section names come from the image: escaped like every input string.
      for (const std::string &Line : Image.Summary()) std::printf("  %s\n", Printable(Line).c_str());
      if (!Image.Note().empty()) std::printf("  note: %s\n", Printable(Image.Note()).c_str());
      PrintVolumes(Volumes);
      if (O.Preinstalled) std::printf("a record is already installed under the board-information GUID\n");
      if (O.LateListener) std::printf("the status-code listener arrives after %u message(s)\n", O.LateListener);
      std::fflush(stdout);
      auto Count = std::make_shared<size_t>(0);
      Fw.SetMessageCallback([Count](const host::Message &M) { PrintMessage(++*Count, M); });
    };
    if (Several && Text) std::printf("board %zu of %zu: %s\n", Index + 1, Boards.size(), NameList(Verdict.Names).c_str());
    if (Stream) std::fflush(stdout);
    base::Result<Report> Ran = Stream ? RunDriver(Volumes, How, Introduce) : RunDriver(Volumes, How);
    if (!Ran) return Ran.AsFailure();
    Report &Rep = *Ran;
    Verdict.Result = Rep.Verdict;
    Verdict.Findings = Rep.Findings;
    Verdict.Diagnosis = Rep.Diagnosis;
    if (O.Json) {
      Json J = Json{{"input_names", Verdict.Names}};
      J.update(ReportJson(Rep, Volumes));
      if (!O.Addresses) DropHostAddresses(J);
      if (O.Check) BoardsJson.push_back(std::move(J));
      else One = std::move(J);
    }
    // The board check and the JSON read the inputs again.
    if (base::Result<void> Same = base::MappedInputsUnchanged(); !Same) return Same.AsFailure();
    if (Text) PrintText(Rep, Volumes, Level, O.Trace, Stream);
    std::fflush(stdout);
    Verdicts.push_back(std::move(Verdict));
  }
  const Outcome Result = Worst(Verdicts);
  size_t Passed = 0;
  for (const BoardVerdict &B : Verdicts) Passed += ExitStatusOf(B.Result) == 0;
  if (!O.JUnit.empty())
    if (base::Result<void> Written = WriteJUnit(O.JUnit, Verdicts); !Written) return Written.AsFailure();
  if (O.Json) {
    Json Out = JsonHead(O.Check ? "check" : "run");
    if (O.Check) {
      Out["outcome"] = NameOf(Result);
      Out["exit_status"] = ExitStatusOf(Result);
      Out["summary"] = {{"boards", Verdicts.size()}, {"passed", Passed}, {"failed", Verdicts.size() - Passed}};
      Out["boards"] = std::move(BoardsJson);
    } else {
      Out.update(One);
    }
    std::fputs(DumpJson(Out).c_str(), stdout);
  } else if (Several && Text) {
    std::printf("check: %zu boards, %zu passed, %zu failed; exit status %d (%s)\n", Verdicts.size(), Passed,
                Verdicts.size() - Passed, ExitStatusOf(Result), NameOf(Result));
  }
  std::fflush(stdout);
  return ExitStatusOf(Result);
}


// `run` and `check` take the same options: check is a run that also fails a
// board the driver would publish with something wrong.
Command AddRunLike(CLI::App &Root, const std::string &Name, const std::string &Description, bool Check) {
  CLI::App *App = Root.add_subcommand(Name, Description);
  auto O = std::make_shared<Options>();
  O->Check = Check;
  AddSingle(*App, "--image", O->Image, "The driver image to run (default: the driver in the volumes, the file named " ORV_MODULE_GUID ", else "
                ORV_IMAGE_FILE " installed with boardinfo)")
      ->type_name("FILE.efi");
  CLI::Option *Given = App->add_option("FILE", O->Positional,
                                       "A volume file or a flash image, told apart by its contents: an FFS volume "
                                       "whose header at offset 0 spans the file is a volume file (as --fv), anything "
                                       "else is scanned (as --firmware); - is standard input")
                           ->type_name("");
  CLI::Option *Fv = App->add_option("--fv", "A volume file: one volume filling the file; repeatable; - is standard "
                                            "input")
                        ->type_name("FILE")
                        ->take_all()
                        ->allow_extra_args(false);
  CLI::Option *Firmware =
      App->add_option("--firmware")
          ->description(std::string("A flash image (.fd, .rom) scanned for volumes; repeatable; - is standard input. "
                                    "Volumes are offered in the order given, inputs and options alike, nested ones "
                                    "after them") +
                        (Check ? "" : " (default: the built-in sample)"))
          ->type_name("FILE")
          ->take_all()
          ->allow_extra_args(false);
  App->add_flag("--preinstalled", O->Preinstalled,
                "Publish a record under the board-information GUID first, as a driver serving several platforms "
                "would; the driver steps aside");
  AddSingle(*App, "--timeout", O->TimeoutText,
            "How long the driver may run before it is given up as timed-out (default " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(host::RunLimits{}.Timeout).count()) +
                ")")
      ->type_name("SECONDS");
  AddSingle(*App, "--halt-grace", O->HaltGraceText,
            "After an ASSERT, how long the driver must make no call, running in its own code, to count as halted "
            "(default " + std::to_string(host::RunLimits{}.HaltGrace.count()) + " ms)")
      ->type_name("SECONDS");
  AddSingle(*App, "--late-listener", O->LateListenerText,
            "Install the status-code listener only after N messages (those are lost, as on real firmware)")
      ->type_name("N");
  App->add_flag("--json", O->Json,
                "Print one JSON object, whatever the outcome, instead of text; it always carries the call trace "
                "(docs/boardinfo.schema.json describes it)");
  App->add_flag("--addresses", O->Addresses,
                "Put this process's addresses (pool blocks, handles, where the record and the image were mapped) in "
                "the JSON, and in a fault's sentence; left out otherwise (a fault names image and region offsets), "
                "so one input gives the same JSON on every run");
  App->add_flag("-q,--quiet", O->Quiet, "Print the verdict line alone (and, for several boards, the summary)");
  App->add_flag("-v,--verbose", O->Verbose,
                "Also print how the image was mapped, the volumes offered, and each message as the driver sends it");
  App->add_flag("--trace", O->Trace,
                "Print every firmware call the driver made, in order: arguments decoded (GUIDs by name, section "
                "types, instances, sizes), the status returned and where a returned buffer lives");
  AddInputLimits(*App, O->Limits, true);
  AddSingle(*App, "--max-pool", O->PoolText,
            "The driver's pool in all (each block counted with its bookkeeping); past it AllocatePool answers "
            "EFI_OUT_OF_RESOURCES and the report says so (default " +
                std::to_string(Firmware::kDefaultPoolLimit >> 20) + "M)")
      ->type_name("SIZE");
  if (Check) {
    App->add_flag("--one-boot", O->OneBoot,
                  "The inputs make one boot together (a split flash: code and data in files of their own); without "
                  "it each input is a board of its own, checked alone");
    App->add_option("--absent", O->AbsentLists,
                    "Tables the board does not have (SIO, IOAPIC, DSDT; comma-separated, repeatable): their absence "
                    "is no finding, a record holding one is")
        ->type_name("TABLE,...")
        ->allow_extra_args(false);
    App->add_option("--present", O->PresentLists,
                    "Tables the board has, as the driver expects by default; a shape file's 'absent' is overridden")
        ->type_name("TABLE,...")
        ->allow_extra_args(false);
    AddSingle(*App, "--shape", O->ShapeFile,
              "A board-shape file kept beside the platform's FDF: lines 'absent SIO IOAPIC' or 'present DSDT', # "
              "comments; --absent and --present add to it")
        ->type_name("FILE");
    AddSingle(*App, "--junit", O->JUnit,
              "Also write a JUnit XML report to FILE (- for standard output): one test case per board, each finding "
              "a failure")
        ->type_name("FILE");
  }
  App->allow_extras();
  App->footer(Check ? ExitStatusHelp() + "\n\n" + FindingKindsHelp() : ExitStatusHelp());
  return {App, [App, O, Fv, Firmware, Given, Check]() -> base::Result<int> {
            if (base::Result<void> Extras = RefuseExtras(*App); !Extras) return Extras.AsFailure();
            constexpr Options::Kind kKinds[] = {Options::Kind::Volume, Options::Kind::Flash, Options::Kind::Either};
            for (const auto &[Which, Path] : ValuesInOrder(*App, {Fv, Firmware, Given}))
              O->Inputs.emplace_back(kKinds[Which], Path);
            if (O->Quiet && O->Verbose) return base::Err(App->get_name() + ": --quiet and --verbose exclude each other");
            if (O->Json && O->JUnit == "-")
              return base::Err("check: --junit - and --json both write to standard output; name a file for one");
            // A gate must never pass on a missing input: `check` has no default board.
            if (O->Inputs.empty() && Check)
              return base::Err("check: no input; name the flash image or volume of each board to check (the "
                               "built-in sample is `boardinfo run`'s default)");
            if (!O->ShapeFile.empty())
              if (base::Result<void> Read = ReadShapeFile(O->ShapeFile, O->Shape); !Read) return Read.AsFailure();
            // The command line overrides the file.
            for (const std::string &List : O->AbsentLists)
              if (base::Result<void> Added = AddShapeNames("check: --absent", List, true, true, O->Shape); !Added)
                return Added.AsFailure();
            for (const std::string &List : O->PresentLists)
              if (base::Result<void> Added = AddShapeNames("check: --present", List, false, true, O->Shape); !Added)
                return Added.AsFailure();
            if (O->Inputs.empty()) {
              base::Result<std::string> Sample = SampleVolume();
              if (!Sample) return Sample.AsFailure();
              O->Inputs.emplace_back(Options::Kind::Volume, *Sample);
            }
            if (!O->LateListenerText.empty()) {
              base::Result<unsigned> Count = ParseCount(App->get_name(), O->LateListenerText);
              if (!Count) return Count.AsFailure();
              O->LateListener = *Count;
            }
            for (auto [Option, Text, Limit] :
                 {std::tuple{&kTimeoutOption, &O->TimeoutText, &O->RunLimits.Timeout},
                  std::tuple{&kHaltGraceOption, &O->HaltGraceText, &O->RunLimits.HaltGrace}}) {
              if (Text->empty()) continue;
              base::Result<std::chrono::milliseconds> Seconds = ParseSeconds(App->get_name(), *Option, *Text);
              if (!Seconds) return Seconds.AsFailure();
              *Limit = *Seconds;
            }
            return Run(*O);
          }};
}

}  // namespace

Command AddRunCommand(CLI::App &Root) {
  return AddRunLike(Root, "run",
                    "Load the driver image, start it against emulated firmware over the given volumes, and report "
                    "what it said, published and left in pool, and why",
                    false);
}

Command AddCheckCommand(CLI::App &Root) {
  return AddRunLike(Root, "check",
                    "Run the driver as `run` does, then fail the board if it would boot with something wrong: an "
                    "optional table missing, a DSDT that is not one, fails its checksum or runs past its section, "
                    "a board-data signature present twice",
                    true);
}

}  // namespace orv::tools
