// boardinfo: run the driver image on the host against firmware-volume files,
// list what a volume holds, or write a volume.
#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <regex>
#include <sstream>

#include "Tools/Commands/CommandSupport.h"
#include "Tools/Render/JsonContract.h"
#include "Tools/Render/ManPages.h"
#include "Tools/Text.h"

namespace {

using namespace orv::tools;

const char *kDescription =
    "boardinfo: runs the board-information driver (" ORV_MODULE_NAME
    ".efi) on the host against emulated boot services and real firmware volumes, shows what it would publish "
    "at boot and why, lists what volumes hold, and writes volumes.";

std::string Footer() {
  return "Run `boardinfo help COMMAND` or `boardinfo COMMAND --help` for a command's options.\n\n" + ExitStatusHelp();
}

// CLI11's wording, turned into one line that names the option.
std::string Describe(const CLI::App &Sub, const CLI::ParseError &E) {
  std::string What = E.what();
  std::smatch M;
  if (std::regex_match(What, M, std::regex("(\\S+): \\d+ required \\S+ missing")))
    What = M[1].str() + " needs a value";
  else if (std::regex_match(What, M, std::regex("(\\S+): At Most \\d+ required but received \\d+")))
    What = M[1].str() + " given more than once; it takes one value";
  else if (std::regex_match(What, M, std::regex("(\\S+) is required"))) {
    // Named as the usage names it: "-o OUT", not CLI11's "--output".
    const CLI::Option *Option = Sub.get_option_no_throw(M[1].str());
    if (Option) {
      std::string Names = Option->get_name(false, true);
      What = Names.substr(0, Names.find(','));
      if (!Option->get_positional()) What += " " + Option->get_type_name();
      What += " is required";
    }
  }
  std::string Name = Sub.get_parent() ? Sub.get_name() + ": " : "";
  std::string See = Sub.get_parent() ? "boardinfo " + Sub.get_name() + " --help" : "boardinfo help";
  return Name + What + "; see " + See;
}

// "run, volumes, mkfv or help": the names a command line may start with.
std::string CommandList(const std::vector<std::string> &Names) {
  std::string Out;
  for (size_t I = 0; I < Names.size(); ++I)
    Out += (I == 0 ? "" : I + 1 == Names.size() ? " or " : ", ") + Names[I];
  return Out;
}

// A command asked for with --json prints one object whatever happens, a
// refusal too; empty when JSON was not asked for.
std::string gJsonCommand;

// The refusal (or internal error) as the JSON contract writes it.
void PrintJsonError(Outcome What, const std::string &Error) {
  if (gJsonCommand.empty()) return;
  Json J = JsonHead(gJsonCommand);
  J["outcome"] = NameOf(What);
  J["exit_status"] = ExitStatusOf(What);
  J["error"] = JsonBytes(Error);
  std::fputs(DumpJson(J).c_str(), stdout);
}

// Errors quote inputs (a section name, a path): escaped like all input text.
int Fail(const std::string &What) {
  std::fprintf(stderr, "boardinfo: %s\n", orv::tools::Printable(What).c_str());
  PrintJsonError(Outcome::Refused, What);
  return kExitBadInput;
}

// Everything written to standard output must have reached it: a full disk or
// a closed descriptor is reported, not passed as success.
int Finish(int Status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout))
    return StandardOutputFailed() ? ExitStatusOf(Outcome::OutputFailed) : Status;
  const int Err = errno;
  std::fprintf(stderr, "boardinfo: standard output: write failed%s%s\n", Err ? ": " : "", Err ? std::strerror(Err) : "");
  return ExitStatusOf(Outcome::OutputFailed);
}

// The command line asks for `run`, `check` or `volumes` with --json, in any
// spelling CLI11 takes for a flag (`--json`, `--json=true`), before any "--".
bool AsksForJson(int argc, char **argv) {
  if (argc < 2) return false;
  const std::string Command = argv[1];
  if (Command != "run" && Command != "check" && Command != "volumes") return false;
  bool Json = false;
  for (int I = 2; I < argc && std::string(argv[I]) != "--"; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--json") Json = true;
    if (Arg.rfind("--json=", 0) != 0) continue;
    std::string Value = Arg.substr(7);
    for (char &C : Value) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    Json = !(Value == "false" || Value == "0" || Value == "off" || Value == "no" || Value == "-1");
  }
  return Json;
}

// The width help wraps to: COLUMNS when set, else the terminal's, else 80.
size_t HelpWidth() {
  if (const char *Columns = std::getenv("COLUMNS")) {
    const long N = std::strtol(Columns, nullptr, 10);
    if (N >= 40 && N <= 1000) return static_cast<size_t>(N);
  }
  struct winsize Size {};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col >= 40) return Size.ws_col;
  return 80;
}

// Help text wrapped to Width: an option's description continues under its
// own column, a listed row ("  7   board-faults: ...") under its name, prose
// at the margin. No continuation starts with '-', so it never reads as an
// option of its own.
std::string Wrapped(const std::string &Help, size_t Width) {
  std::string Out;
  std::istringstream Lines(Help);
  std::string Line;
  while (std::getline(Lines, Line)) {
    size_t Indent = 0;
    const size_t Text = Line.find_first_not_of(' ');
    const size_t Gap = Line.find("  ", Text == std::string::npos ? 0 : Text);
    const size_t Column = Gap == std::string::npos ? std::string::npos : Line.find_first_not_of(' ', Gap);
    if (Text == 2 && Column != std::string::npos && Column < Width / 2)
      Indent = Column;  // "  --fv FILE   description", "  7   board-faults: meaning"
    else if (Text != std::string::npos && Text >= 6)
      Indent = Text;  // a description on a line of its own, a row without a code
    else if (Text != std::string::npos && Text > 0)
      Indent = Text + 4;
    while (Line.size() > Width) {
      size_t Break = Line.rfind(' ', Width);
      while (Break != std::string::npos && Break > Indent && Line.compare(Break + 1, 1, "-") == 0)
        Break = Line.rfind(' ', Break - 1);
      const size_t Start = Line.find_first_not_of(' ');
      // A word longer than the room left stands on a line of its own.
      if (Break == std::string::npos || Break <= Indent || Break <= Start) Break = Line.find(' ', std::max(Indent, Start));
      if (Break == std::string::npos || Line.find_first_not_of(' ', Break) == std::string::npos) break;
      Out += Line.substr(0, Break) + "\n";
      Line = std::string(Indent, ' ') + Line.substr(Line.find_first_not_of(' ', Break));
    }
    Out += Line + "\n";
  }
  if (!Help.empty() && Help.back() != '\n') Out.pop_back();
  return Out;
}

void PrintHelp(const std::string &Help, std::FILE *To = stdout) { std::fputs(Wrapped(Help, HelpWidth()).c_str(), To); }

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{kDescription, "boardinfo"};
  App.footer(Footer());
  App.set_version_flag("--version", "boardinfo " ORV_TOOL_VERSION " (driver " ORV_MODULE_NAME " " ORV_MODULE_GUID ")",
                       "Print the version and exit");
  App.require_subcommand(0, 1);
  App.get_formatter()->column_width(30);

  std::vector<Command> Commands = {AddRunCommand(App), AddCheckCommand(App), AddVolumesCommand(App), AddMkfvCommand(App),
                                   AddMapCommand(App)};
  CLI::App *Help = App.add_subcommand("help", "Describe boardinfo, or one command and its options");
  std::string Topic;
  Help->add_option("COMMAND", Topic, "The command to describe");

  // The build writes the man pages and the completion from the definitions
  // above (`--write-shell-files DIR DATE`); not an option a user needs, so
  // not in the help.
  if (argc == 4 && std::string(argv[1]) == "--write-shell-files") {
    orv::base::Result<void> Written = WriteShellFiles(App, {ORV_TOOL_VERSION, argv[3], ORV_DATA_FROM_BIN}, argv[2]);
    return Written ? 0 : Fail(Written.Error());
  }

  if (AsksForJson(argc, argv)) gJsonCommand = argv[1];
  if (argc >= 2 && argv[1][0] != '-') {
    std::string First = argv[1];
    std::vector<std::string> Names;
    for (const Command &C : Commands) Names.push_back(C.App->get_name());
    Names.push_back("help");
    if (std::find(Names.begin(), Names.end(), First) == Names.end()) {
      std::string Near = Nearest(First, Names);
      return Fail("unknown command '" + First + "' (" +
                  (Near.empty() ? CommandList(Names) : "did you mean " + Near + "?") +
                  "); see boardinfo help");
    }
  } else if (argc >= 2 && std::string(argv[1]).rfind("--", 0) == 0 && std::string(argv[1]) != "--") {
    std::string Option = std::string(argv[1]).substr(0, std::string(argv[1]).find('='));
    std::vector<std::string> Names = OptionNames(App);
    std::string Near = Nearest(Option, Names);
    if (std::find(Names.begin(), Names.end(), Option) == Names.end() && !Near.empty())
      return Fail("unknown option '" + Option + "' (did you mean " + Near + "?); see boardinfo help");
  }
  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    PrintHelp(App.help());
    return Finish(0);
  } catch (const CLI::CallForVersion &E) {
    std::printf("%s\n", E.what());
    return Finish(0);
  } catch (const CLI::ParseError &E) {
    const CLI::App *Sub = &App;
    for (const Command &C : Commands)
      if (C.App->parsed()) Sub = C.App;
    return Fail(Describe(*Sub, E));
  }

  try {
    if (Help->parsed()) {
      if (Topic.empty()) {
        PrintHelp(App.get_formatter()->make_help(&App, "boardinfo", CLI::AppFormatMode::Normal));
        return Finish(0);
      }
      for (const Command &C : Commands)
        if (C.App->get_name() == Topic) {
          PrintHelp(C.App->help("boardinfo"));
          return Finish(0);
        }
      std::vector<std::string> Names;
      for (const Command &C : Commands) Names.push_back(C.App->get_name());
      return Fail("help: no command '" + Topic + "' (" + CommandList(Names) + ")");
    }
    for (const Command &C : Commands)
      if (C.App->parsed()) {
        orv::base::Result<int> Status = C.Run();
        return Finish(Status ? *Status : Fail(Status.Error()));
      }
    PrintHelp(App.help(), stderr);
    return kExitBadInput;
  } catch (const std::bad_alloc &) {
    // Inputs are bounded before they are allocated for; this is a limit of
    // the machine, not a fault of boardinfo.
    return Fail("out of memory");
  } catch (const std::exception &E) {
    std::fprintf(stderr, "boardinfo: internal error: %s\n", E.what());
    PrintJsonError(Outcome::InternalError, E.what());
    return Finish(kExitInternal);
  }
}
