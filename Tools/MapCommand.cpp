// boardinfo map: the inputs drawn to scale as an SVG page: volumes at their
// offsets, what each holds, nested volumes below the section that holds them,
// and (with --run) where each field of the published record points.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstring>

#include "VolumeLib/VolumeSet.h"
#include "Tools/CommandSupport.h"
#include "Tools/FlashMap.h"
#include "Tools/MapFacts.h"
#include "Tools/Text.h"

// Draws the inputs as an SVG page in one pass: each file is read and added to a volume set, the
// set is finished, its facts are turned into strips, and the rendered page is written out. With
// --run, a child process of this same program runs the driver first, and its JSON report supplies
// the places to mark. Failures travel up as host::Result, so nothing is written unless each
// earlier step succeeded. The parser fills one shared Options object, which the command's callback
// reads later.
extern char **environ;

namespace orv::tools {
namespace {

struct Options {
  std::vector<std::string> Files;
  std::string Out;
  bool Run = false;
  std::string Image;
  InputLimits Limits;
};

// The run's JSON report is bounded by the firmware's own limits (messages,
// faults, trace calls); this only guards against a runaway child.
constexpr size_t kMaxReport = 64u << 20;

// `boardinfo run --json` on the same inputs, as its own process, so the
// fields marked are those of the very report `run` prints. Volume indexes agree because the inputs are given in the same
// order and read the same way (scanned as flash images).
host::Result<std::pair<std::vector<RecordField>, std::string>> RunDriver(const Options &O) {
  char Self[PATH_MAX + 1];
  ssize_t N = readlink("/proc/self/exe", Self, PATH_MAX);
  if (N <= 0) return host::Err(std::string("map --run: cannot find boardinfo itself: ") + std::strerror(errno));
  // readlink does not terminate what it writes. It was given PATH_MAX bytes at most, so the extra
  // byte of Self leaves room for the terminator.
  Self[N] = '\0';
  std::vector<std::string> Args = {Self, "run", "--json"};
  // Option and value are joined by "=" so that a value starting with a dash cannot be taken for
  // another option.
  if (!O.Image.empty()) Args.push_back("--image=" + O.Image);
  if (!O.Limits.InputText.empty()) Args.push_back("--max-input=" + O.Limits.InputText);
  if (!O.Limits.DecodedText.empty()) Args.push_back("--max-decoded=" + O.Limits.DecodedText);
  for (const std::string &F : O.Files) Args.push_back("--firmware=" + F);
  std::vector<char *> Argv;
  // Argv points into the strings of Args, so Args must not grow or change from here until the
  // child is spawned.
  for (std::string &A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);

  int Pipe[2];
  // Close-on-exec keeps both pipe ends out of the child; only the copy that dup2 puts on its
  // standard output survives.
  if (pipe2(Pipe, O_CLOEXEC) != 0) return host::Err(std::string("map --run: pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  // The refusal comes back in the report; its line on standard error would
  // only repeat it.
  posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t Child = -1;
  int Spawned = posix_spawn(&Child, Self, &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // The parent has to drop its write end before reading: while it stays open, read would never
  // report end of file and the loop below would hang.
  close(Pipe[1]);
  // posix_spawn returns the error number itself, so the message uses Spawned, not errno.
  if (Spawned != 0) {
    close(Pipe[0]);
    return host::Err(std::string("map --run: cannot start the run: ") + std::strerror(Spawned));
  }
  std::string Text;
  char Buffer[65536];
  bool TooLong = false;
  // The report is drained before the child is waited for. In the other order, a child whose report
  // overfills the pipe would block on writing while the parent blocks on waiting.
  for (;;) {
    ssize_t Got = read(Pipe[0], Buffer, sizeof Buffer);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) break;
    // Tested before appending, so Text never exceeds the limit; a report of exactly 64 MiB is
    // still accepted.
    if (Text.size() + static_cast<size_t>(Got) > kMaxReport) {
      TooLong = true;
      break;
    }
    Text.append(Buffer, static_cast<size_t>(Got));
  }
  close(Pipe[0]);
  if (TooLong) kill(Child, SIGKILL);
  int Status = 0;
  // The child is reaped even after a kill, so no zombie stays behind; a wait interrupted by a
  // signal is started again.
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  if (TooLong) return host::Err("map --run: the run's report is larger than " + std::to_string(kMaxReport >> 20) + "M");

  // With exceptions turned off, malformed or empty text gives a discarded value, which the next
  // test turns into an ordinary refusal.
  Json Report = Json::parse(Text, nullptr, false);
  // The exit status serves only the message. A child ended by a signal is shown as 128 plus its
  // number, so SIGKILL (9) reads as 137.
  if (Report.is_discarded() || !Report.is_object() || !Report.contains("outcome") || !Report["outcome"].is_string())
    return host::Err("map --run: the run gave no report (exit status " +
                     std::to_string(WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status)) + ")");
  std::string Outcome = Report["outcome"].get<std::string>();
  // Just these two outcomes stop the map. After any other, such as a halt or a fault, the page is
  // still drawn, with the outcome in its caption.
  if (Outcome == "refused" || Outcome == "internal-error")
    return host::Err("map --run: " + Report.value("error", Outcome));
  std::vector<RecordField> Fields;
  // Indexing a missing key of a mutable object inserts null, so the reference is valid even
  // without a record; the loop then skips every field.
  const Json &Record = Report["record"];
  const std::pair<const char *, const char *> kFields[] = {
      {"pci", "PCI"}, {"sio", "SIO"}, {"ioapic", "IOAPIC"}, {"dsdt", "DSDT"}};
  for (const auto &[Key, Name] : kFields) {
    if (!Record.is_object() || !Record.contains(Key) || !Record[Key].is_object()) continue;
    const Json &At = Record[Key];
    // A field without an unsigned volume and offset has no place on the map. It is left out of the
    // marks and of the count in the caption.
    if (!At.contains("volume") || !At["volume"].is_number_unsigned() || !At.contains("offset") ||
        !At["offset"].is_number_unsigned())
      continue;
    RecordField F;
    F.Name = Name;
    F.Volume = At["volume"].get<size_t>();
    F.Offset = At["offset"].get<size_t>();
    F.Size = 8;  // a table field points at the table's signature
    // The DSDT mark covers the whole table when the report gives its length; otherwise its size is
    // 0 and only its start is known.
    if (std::string(Key) == "dsdt")
      F.Size = Record.contains("dsdt_length") && Record["dsdt_length"].is_number_unsigned()
                   ? Record["dsdt_length"].get<uint64_t>()
                   : 0;
    Fields.push_back(F);
  }
  return std::make_pair(Fields, "driver run: " + Outcome + ", " + std::to_string(Fields.size()) +
                                    " record field(s) resolved to volume bytes");
}

host::Result<int> Run(const Options &O) {
  // Both limits are parsed before any file is opened, so a bad limit is reported ahead of a bad
  // input.
  host::Result<uint64_t> Decoded = O.Limits.Decoded();
  if (!Decoded) return Decoded.Failed();
  host::Result<uint64_t> InputLimit = O.Limits.Input();
  if (!InputLimit) return InputLimit.Failed();
  host::VolumeSet Set(*Decoded);
  std::vector<MapInput> Inputs;
  for (const std::string &Path : O.Files) {
    host::Result<std::shared_ptr<const std::vector<uint8_t>>> Data = ReadInputFile(Path, *InputLimit);
    if (!Data) return Data.Failed();
    // Inputs and the set share the same bytes through the pointer, and both keep command-line
    // order, which the volume indexes rely on.
    Inputs.push_back({Path, *Data});
    if (host::Result<void> Added = Set.AddFlashImage(Path, *Data); !Added) return Added.Failed();
  }
  if (host::Result<void> Finished = Set.Finish(); !Finished) return Finished.Failed();

  std::vector<RecordField> Fields;
  std::string Caption = "not run: add --run to mark where the record's fields point";
  // The child starts only once the inputs have been accepted here, so a refused file is reported
  // directly without a driver run.
  if (O.Run) {
    host::Result<std::pair<std::vector<RecordField>, std::string>> Ran = RunDriver(O);
    if (!Ran) return Ran.Failed();
    Fields = Ran->first;
    Caption = Ran->second;
  }
  map::Facts Facts = MapFactsOf(Set, Inputs, Fields);
  map::Geometry Page;
  char MinWidth[16];
  // %g drops trailing zeros, so a width of 2.0 would read "2" in the caption.
  std::snprintf(MinWidth, sizeof MinWidth, "%g", Page.MinWidth);
  Facts.Caption = Caption + ". Hover a region for its true offset and size; every region is drawn at least " +
                  MinWidth + " px wide.";
  const std::string Svg = map::RenderSvg(Facts, Page);
  const std::vector<uint8_t> Bytes(Svg.begin(), Svg.end());
  host::Result<void> Written = WriteOutput("map", O.Out, Bytes, OutputKind::Text);
  if (!Written) return Written.Failed();
  return kExitDone;
}

}  // namespace

Command AddMapCommand(CLI::App &Root) {
  CLI::App *App = Root.add_subcommand("map", "Draw the inputs to scale as an SVG picture: volumes, files, pad files, "
                                             "free space, nested volumes, the board-data and ACPI files marked");
  // The parser writes into these fields after this function has returned; the callback's copy of
  // the pointer keeps them alive until then.
  auto O = std::make_shared<Options>();
  App->add_option("FILE", O->Files, "A flash image (.fd, .rom) or a volume file; volumes are found by their signature")
      ->required();
  AddSingle(*App, "-o,--output", O->Out,
            "The SVG file to write (a temporary beside it, renamed over it once complete), or - for standard output")
      ->type_name("OUT")
      ->required();
  App->add_flag("--run", O->Run,
                "Also run the driver on the inputs (as `boardinfo run --firmware FILE...` does) and mark where each "
                "field of the record it published points");
  AddSingle(*App, "--image", O->Image, "With --run: the driver image to run (default: the one this build made)")
      ->type_name("FILE.efi");
  AddInputLimits(*App, O->Limits, true);
  // Unknown arguments are let through the parser so that RefuseExtras can reject them in the
  // callback, before any input is read.
  App->allow_extras();
  App->footer("Each region is drawn at its offset to scale, however small at least a few pixels wide; its tooltip "
              "gives the true offset and size. Exit status 0, or 2 when an input is refused or the run gives no "
              "report.");
  return {App, [App, O]() -> host::Result<int> {
            if (host::Result<void> Extras = RefuseExtras(*App); !Extras) return Extras.Failed();
            // Without a run the image would have no effect, so the combination is refused, not
            // silently ignored.
            if (!O->Image.empty() && !O->Run) return host::Err("map: --image needs --run; see boardinfo map --help");
            return Run(*O);
          }};
}

}  // namespace orv::tools
