/*
 * Writes the man pages and the bash completion of the tool from its CLI11 option definitions, so
 * that both follow the command line itself. WriteShellFiles makes the folders, then takes a page
 * from ManPage for the root and for each visible command but help, and last the script from
 * BashCompletion; the first failure ends it, and files already written stay. ManPage joins the
 * page section by section as roff, adding the summaries and examples of PageTexts and the outcome
 * table to what CLI11 knows. A command with no entry in PageTexts, or a listed option whose value
 * name is not in kValueNames, is an error, so both tables must grow with the command line.
 */
#include "Tools/Render/ManPages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "Tools/Outcome.h"

namespace orv::tools {
namespace {

// What a page says that the option definitions do not: the one-line summary
// `whatis` shows, and examples (each a recipe of docs/boardinfo.md; the
// install test holds them to it).
struct Example {
  // Passes through Prose, so words between backticks come out bold; the commands in Lines pass
  // through Roff alone and are printed one to a line.
  const char *What;
  std::vector<const char *> Lines;
};
struct PageText {
  const char *Command;  // "" for boardinfo(1)
  const char *Summary;
  std::vector<Example> Examples;
};

// Built on the first call and kept until the program ends, so the pointers TextOf hands out stay
// valid. A key must equal the command's CLI11 name exactly.
const std::vector<PageText> &PageTexts() {
  static const std::vector<PageText> kPages = {
      {"",
       "run the board-information driver against firmware volumes",
       {{"Check a flash image as the board would boot it, then see what it holds:",
         {"boardinfo check firmware.fd", "boardinfo volumes firmware.fd"}},
        {"Build a test volume from board data and a DSDT, and check it:",
         {"iasl Dsdt.asl", "boardinfo mkfv -o test.fv --board-data BoardData.bin --dsdt Dsdt.aml",
          "boardinfo check test.fv"}},
        {"Draw the flash to scale:", {"boardinfo map firmware.fd -o map.svg"}}}},
      {"run",
       "run the driver on firmware volumes, report what it did",
       {{"Run the driver on the built-in sample volume:", {"boardinfo run"}},
        {"Run it on Debian's OVMF, the report as one JSON object:",
         {"boardinfo run --firmware /usr/share/OVMF/OVMF_CODE_4M.fd --json"}}}},
      {"check",
       "fail a board that would boot with something wrong",
       {{"Check a flash image, or a single volume; the exit status says how it went:",
         {"boardinfo check firmware.fd", "echo $?"}},
        {"Check a volume written by mkfv:", {"boardinfo check test.fv"}}}},
      {"volumes",
       "list what firmware volumes hold, each at its offset",
       {{"List what a flash image holds, each at its offset:", {"boardinfo volumes firmware.fd"}}}},
      {"mkfv",
       "write a firmware volume with board data and a DSDT",
       {{"Pack the sample's board data and DSDT (from the data folder under FILES) into a volume:",
         {"iasl Dsdt.asl", "boardinfo mkfv -o test.fv --board-data BoardData.bin --dsdt Dsdt.aml",
          "boardinfo check test.fv"}}}},
      {"map",
       "draw firmware volumes to scale as an SVG picture",
       {{"Draw a flash image:", {"boardinfo map firmware.fd -o map.svg"}},
        {"Draw a volume with the fields of the record the driver publishes on it marked:",
         {"boardinfo map --run test.fv -o sample.svg"}}}},
  };
  return kPages;
}

// Null when the command has no entry, which ManPage turns into an error.
const PageText *TextOf(const std::string &Command) {
  for (const PageText &P : PageTexts())
    if (Command == P.Command) return &P;
  return nullptr;
}

// The files the tool reads from its data folder, as FILES lists them; names
// as cmake/Install.cmake installs them.
struct DataFile {
  std::string Name;
  const char *What;
};
std::vector<DataFile> DataFiles() {
  return {{ORV_IMAGE_FILE, "The driver image run, check and map --run start unless --image names another."},
          {ORV_SAMPLE_FILE, "The built-in sample volume run and check read when given no input."},
          {"BoardData.bin", "The sample's board data, as mkfv packs it with --board-data."},
          {"Dsdt.asl", "The sample's DSDT source; iasl compiles it into Dsdt.aml for mkfv --dsdt."},
          {"OrvInfo.efi", "The UEFI shell application that prints and checks the record on a board."}};
}

// Text for roff: a backslash and a hyphen escaped, a line that would read
// as a request (a leading dot or quote) guarded.
std::string Roff(const std::string &Text) {
  std::string Out;
  // True at the start because the function cannot know where the caller puts the result. A guard
  // that lands in the middle of a line does no harm: \& prints nothing and has no width.
  bool LineStart = true;
  for (char C : Text) {
    if (LineStart && (C == '.' || C == '\'')) Out += "\\&";
    if (C == '\\')
      Out += "\\e";
    else if (C == '-')
      Out += "\\-";
    else
      Out += C;
    // A newline in the text arms the guard again, so "a\n.b" becomes "a\n\&.b" and the second line
    // is printed, not run as a request.
    LineStart = C == '\n';
  }
  return Out;
}

// Help text for roff: what the help quotes between backticks (a command, an
// option) set in bold.
std::string Prose(const std::string &Text) {
  // Each backtick switches the font: "use `-o` here" becomes "use \fB\-o\fR here". The pieces are
  // escaped one at a time and the font changes added after, since Roff would turn their
  // backslashes into printed text.
  std::string Out;
  bool Bold = false;
  size_t At = 0;
  for (size_t Tick = Text.find('`'); Tick != std::string::npos; Tick = Text.find('`', At)) {
    Out += Roff(Text.substr(At, Tick - At)) + (Bold ? "\\fR" : "\\fB");
    Bold = !Bold;
    At = Tick + 1;
  }
  // With an odd number of backticks the text ends in bold; the closing \fR keeps that from running
  // on into what follows on the page.
  return Out + Roff(Text.substr(At)) + (Bold ? "\\fR" : "");
}

// ASCII letters only, whatever the locale.
std::string Upper(std::string S) {
  for (char &C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

// The commands a user can name (the hidden ones have no group).
std::vector<const CLI::App *> Commands(const CLI::App &Root) {
  return Root.get_subcommands([](const CLI::App *A) { return !A->get_group().empty(); });
}

// The options spelled with a dash, without those hidden by an empty group. One that can also be
// given by position is listed here and left out of Positionals, so no option appears twice.
std::vector<const CLI::Option *> Named(const CLI::App &App) {
  return App.get_options([](const CLI::Option *O) { return O->nonpositional() && !O->get_group().empty(); });
}

std::vector<const CLI::Option *> Positionals(const CLI::App &App) {
  return App.get_options([](const CLI::Option *O) { return O->get_positional() && !O->nonpositional(); });
}

// False for a flag, which expects no items: no value name is printed after it, and the completion
// does not look for a value there.
bool TakesValue(const CLI::Option *O) { return O->get_items_expected_max() > 0; }

// After the .B request everything is one line of text. A required option -o with the value name
// OUT and an optional FILE that may repeat give "[OPTIONS] -o OUT [FILE...]", with the fonts left
// out here.
std::string Synopsis(const CLI::App &Page, bool IsRoot) {
  std::string S = IsRoot ? ".B boardinfo\n" : ".B boardinfo " + Page.get_name() + "\n";
  S += IsRoot ? "[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n" : "[\\fIOPTIONS\\fR]";
  if (IsRoot) return S;
  // Required options by their first name: "-o OUT".
  for (const CLI::Option *O : Named(Page))
    if (O->get_required()) {
      // The short name is preferred. Taking the front of the long names is sound when there is no
      // short one, because Named lets through only options that have at least one of the two.
      std::string First = O->get_snames().empty() ? "\\-\\-" + Roff(O->get_lnames().front())
                                                  : "\\-" + Roff(O->get_snames().front());
      S += " \\fB" + First + "\\fR" + (TakesValue(O) ? " \\fI" + Roff(O->get_type_name()) + "\\fR" : "");
    }
  for (const CLI::Option *P : Positionals(Page)) {
    std::string Name = "\\fI" + Roff(P->get_name(true)) + "\\fR" + (P->get_expected_max() > 1 ? "..." : "");
    S += P->get_required() ? " " + Name : " [" + Name + "]";
  }
  return S + "\n";
}

// The footer's prose for DESCRIPTION: the exit-status table and sentences
// that state exit statuses left out, as EXIT STATUS gives them.
std::string FooterProse(std::string Footer) {
  // The table is found only if the footer holds the very text ExitStatusHelp returns. It goes
  // first, while it is whole, since the loop below edits the footer and could break the match.
  const std::string Table = ExitStatusHelp();
  if (size_t At = Footer.find(Table); At != std::string::npos) Footer.erase(At, Table.size());
  for (size_t At = Footer.find("Exit status"); At != std::string::npos; At = Footer.find("Exit status", At)) {
    // A sentence ends at a full stop and a space; with none left, the rest of the footer goes.
    // "Reads FILE. Exit status 2 when refused. More." has At 12 and End 38, so 28 characters go
    // and "Reads FILE. More." stays. At does not move, as the text after the cut has slid up to
    // it.
    size_t End = Footer.find(". ", At);
    Footer.erase(At, End == std::string::npos ? std::string::npos : End + 2 - At);
  }
  while (!Footer.empty() && (Footer.back() == '\n' || Footer.back() == ' ')) Footer.pop_back();
  return Footer;
}

// Filled paragraphs, one per block of lines between empty lines.
std::string Paragraphs(const std::string &Text) {
  std::string Out;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find("\n\n", At);
    if (End == std::string::npos) End = Text.size();
    // An empty block is skipped, so a text that begins with an empty line, as ManPage passes for a
    // command without a description, gives no bare .PP.
    if (End > At) Out += ".PP\n" + Prose(Text.substr(At, End - At)) + "\n";
    // After the last block this lies past the end of the text, which ends the loop.
    At = End + 2;
  }
  return Out;
}

// .TP takes the next single line as the tag, so all the names and the value name are joined on one
// line and the description starts on another.
std::string OptionEntry(const CLI::Option *O) {
  std::string Names;
  for (const std::string &S : O->get_snames())
    Names += std::string(Names.empty() ? "" : ", ") + "\\fB\\-" + Roff(S) + "\\fR";
  for (const std::string &L : O->get_lnames())
    Names += std::string(Names.empty() ? "" : ", ") + "\\fB\\-\\-" + Roff(L) + "\\fR";
  if (TakesValue(O)) Names += " \\fI" + Roff(O->get_type_name()) + "\\fR";
  return ".TP\n" + Names + "\n" + Prose(O->get_description()) + "\n";
}

// A table row of tbl(1): the last column a text block, so it wraps.
std::string Row(const std::string &Status, const std::string &Name, const std::string &Meaning) {
  // tbl wants T{ at the end of its line and T} at the start of one, hence the newlines around the
  // meaning.
  return Status + "\t" + Name + "\tT{\n" + Prose(Meaning) + "\nT}\n";
}

// Run and check (and boardinfo(1), which lists theirs) end in one of the
// outcomes; the other commands are done, refused or fail internally.
std::string ExitStatus(bool RunOutcomes) {
  std::string S = ".SH \"EXIT STATUS\"\n.TS\nl l lx .\n\\fBStatus\\fR\t\\fBOutcome\\fR\t\\fBMeaning\\fR\n";
  if (RunOutcomes) {
    // No outcome's number yet. A status is printed only on the first of neighbouring rows that
    // share it: exits 0, 0, 1 print as "0", "", "1". This relies on kOutcomes keeping equal
    // statuses together.
    int Last = -1;
    for (const OutcomeRow &R : kOutcomes) {
      S += Row(R.Exit == Last ? "" : std::to_string(R.Exit), R.Name, R.Meaning);
      Last = R.Exit;
    }
  } else {
    S += Row(std::to_string(ExitStatusOf(Outcome::Published)), "done", "the command did all it was asked");
    for (Outcome O : {Outcome::Refused, Outcome::InternalError})
      S += Row(std::to_string(RowOf(O).Exit), RowOf(O).Name, RowOf(O).Meaning);
  }
  S += ".TE\n";
  if (RunOutcomes) S += ".PP\n\\fB\\-\\-json\\fR names the outcome in \"outcome\".\n";
  return S;
}

std::string Files(const PageFacts &Facts) {
  // The two /usr paths are fixed text that illustrates DataFromBin, so they read right only while
  // it leads from the one folder to the other.
  std::string S = ".SH FILES\nThe tool finds its files in the folder \\fI" + Roff(Facts.DataFromBin) +
                  "\\fR relative to its own (\\fI/usr/share/orv\\-boardinfo\\fR for " +
                  "\\fI/usr/bin/boardinfo\\fR), or, run from a build tree, where the build wrote them:\n";
  for (const DataFile &F : DataFiles()) S += ".TP\n.I " + Roff(F.Name) + "\n" + Prose(F.What) + "\n";
  return S;
}

std::string Examples(const PageText &Text) {
  // No examples, no heading.
  if (Text.Examples.empty()) return "";
  std::string S = ".SH EXAMPLES\n";
  for (const Example &E : Text.Examples) {
    // .nf turns filling off, so that each command keeps its own line; .fi and .RE below undo it
    // and the indent before the next example.
    S += ".PP\n" + Prose(E.What) + "\n.PP\n.RS 2\n.nf\n";
    for (const char *Line : E.Lines) S += Roff(Line) + "\n";
    S += ".fi\n.RE\n";
  }
  return S;
}

// A value kind per value name an option shows (`--max-pool SIZE`): what the
// completion offers after the option.
enum class ValueKind { Nothing, AnyFile, EfiFile };
// Name is compared whole with the option's type name, so a prefixed form such as "[GUID:]FILE"
// needs a row of its own.
struct ValueName {
  const char *Name;
  ValueKind Kind;
};
constexpr ValueName kValueNames[] = {
    {"SIZE", ValueKind::Nothing},        {"N", ValueKind::Nothing},
    {"SECONDS", ValueKind::Nothing},     {"TABLE,...", ValueKind::Nothing},
    {"LIST", ValueKind::Nothing},
    {"FILE", ValueKind::AnyFile},        {"OUT", ValueKind::AnyFile},
    {"[GUID:]FILE", ValueKind::AnyFile}, {"GUID:TYPE:FILE", ValueKind::AnyFile},
    {"FILE.efi", ValueKind::EfiFile},
};

// An unknown value name is an error, not a guess, so that a new option cannot slip into the script
// with no completion chosen for it.
base::Result<ValueKind> KindOf(const CLI::App &Command, const CLI::Option *O) {
  for (const ValueName &V : kValueNames)
    if (O->get_type_name() == V.Name) return V.Kind;
  return base::Err(Command.get_name() + " " + O->get_name() + ": no completion is known for a value named '" +
                   O->get_type_name() + "' (Tools/Render/ManPages.cpp, kValueNames)");
}

// "--x --y" and each long and short name of O with a leading space.
std::string Spelled(const CLI::Option *O) {
  // The leading space matters: the script looks for " $prev " with a space on both sides, so that
  // "--max" does not match inside "--max-pool".
  std::string S;
  for (const std::string &Short : O->get_snames()) S += " -" + Short;
  for (const std::string &Long : O->get_lnames()) S += " --" + Long;
  return S;
}

}  // namespace

base::Result<std::string> ManPage(const CLI::App &Root, const CLI::App &Page, const PageFacts &Facts) {
  // Compared by address: the root page is asked for by passing the same object as both Root and
  // Page.
  const bool IsRoot = &Page == &Root;
  const std::string Name = IsRoot ? "boardinfo" : "boardinfo-" + Page.get_name();
  const PageText *Text = TextOf(IsRoot ? "" : Page.get_name());
  if (!Text) return base::Err(Name + ": no summary for its man page (Tools/Render/ManPages.cpp, PageTexts)");
  std::string Description = Page.get_description();
  // 11 is the length of "boardinfo: ", which the NAME section already says. What is left is made a
  // sentence: "boardinfo: run the driver" becomes "Run the driver."
  if (IsRoot && Description.rfind("boardinfo: ", 0) == 0) Description = Description.substr(11);
  if (!Description.empty() && Description.back() != '.') Description += '.';
  if (!Description.empty() && Description[0] >= 'a' && Description[0] <= 'z')
    Description[0] = static_cast<char>(Description[0] - 'a' + 'A');

  // The first line asks man to run tbl(1) for the exit-status table.
  std::string S = "'\\\" t\n.TH " + Upper(Roff(Name)) + " 1 \"" + Facts.Date + "\" \"boardinfo " +
                  Roff(Facts.Version) + "\" \"User Commands\"\n.nh\n";
  // The form "name \- summary" on one line is what whatis and apropos read their entry from.
  S += ".SH NAME\n" + Roff(Name) + " \\- " + Roff(Text->Summary) + "\n";
  S += ".SH SYNOPSIS\n" + Synopsis(Page, IsRoot);
  S += ".SH DESCRIPTION\n" + Paragraphs(Description + "\n\n" + FooterProse(Page.get_footer()));
  if (IsRoot) {
    S += ".SH COMMANDS\n";
    for (const CLI::App *C : Commands(Root))
      S += ".TP\n\\fB" + Roff(C->get_name()) + "\\fR\n" + Prose(C->get_description()) + "\n";
  } else if (std::vector<const CLI::Option *> Args = Positionals(Page); !Args.empty()) {
    S += ".SH ARGUMENTS\n";
    for (const CLI::Option *P : Args)
      S += ".TP\n\\fI" + Roff(P->get_name(true)) + "\\fR\n" + Prose(P->get_description()) + "\n";
  }
  S += ".SH OPTIONS\n";
  for (const CLI::Option *O : Named(Page)) S += OptionEntry(O);
  // The footer decides which table the page gets: a command whose footer holds the ExitStatusHelp
  // text gets all the outcomes, any other the short table. The footer is read again here because
  // FooterProse has cut that text from its copy.
  const bool RunOutcomes = Page.get_footer().find(ExitStatusHelp()) != std::string::npos;
  S += ExitStatus(RunOutcomes);
  if (IsRoot && RunOutcomes)
    S += ".PP\nThe other commands end in 0 when done, 2 when refused and 70 on an internal error.\n";
  S += Examples(*Text);
  S += Files(Facts);
  S += ".SH \"SEE ALSO\"\n";
  std::string See;
  if (!IsRoot) See = "\\fBboardinfo\\fR(1)";
  for (const CLI::App *C : Commands(Root))
    if (C != &Page && C->get_name() != "help")
      See += std::string(See.empty() ? "" : ",\n") + "\\fBboardinfo\\-" + Roff(C->get_name()) + "\\fR(1)";
  // The comma before iasl needs something in front of it: a command's page always has boardinfo(1)
  // there, the root page the visible commands.
  return S + See + ",\n\\fBiasl\\fR(1)\n";
}

base::Result<std::string> BashCompletion(const CLI::App &Root) {
  std::string Words, Cases;
  for (const CLI::App *C : Commands(Root)) {
    // The script names help itself, as a first word that takes a command name after it.
    if (C->get_name() == "help") continue;
    Words += (Words.empty() ? "" : " ") + C->get_name();
    std::string All, Nothing, AnyFile, EfiFile;
    for (const CLI::Option *O : Named(*C)) {
      All += Spelled(O);
      if (!TakesValue(O)) continue;
      base::Result<ValueKind> Kind = KindOf(*C, O);
      if (!Kind) return Kind.AsFailure();
      // Set is a reference to the list of the option's kind, so the next line adds to that list
      // and the other two stay as they are.
      std::string &Set = *Kind == ValueKind::Nothing ? Nothing : *Kind == ValueKind::AnyFile ? AnyFile : EfiFile;
      Set += Spelled(O);
    }
    // substr(1) drops the leading space and throws on an empty string, so a visible command needs
    // at least one listed option. The other three lists end in a space so that their last name
    // matches too.
    Cases += "    " + C->get_name() + ") opts=\"" + All.substr(1) + "\"; nothing=\"" + Nothing + " \"; efi=\"" +
             EfiFile + " \"; files=\"" + AnyFile + " \";;\n";
  }
  std::string RootOpts;
  for (const CLI::Option *O : Named(Root))
    for (const std::string &L : O->get_lnames()) RootOpts += " --" + L;
  // The script completes the first word from the commands and the root's long options. Later it
  // picks the lists of the command in word 1 and goes by the word before the cursor. Bash splits
  // "--dsdt=Ds" into three words, so when the word before is "=", the option is taken from two
  // back. A value of no known form gets nothing, an .efi value gets folders and .efi files, and
  // any other word without a leading dash gets file names; what remains is completed from the
  // options.
  return "# bash completion for boardinfo, written from its option definitions.\n"
         "_boardinfo() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  COMPREPLY=()\n"
         "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "    COMPREPLY=($(compgen -W \"" + Words + " help" + RootOpts + "\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  # --opt=value: bash splits the word at the equals sign.\n"
         "  if [ \"$cur\" = = ]; then\n"
         "    cur=\n"
         "  elif [ \"$prev\" = = ] && [ \"$COMP_CWORD\" -ge 3 ]; then\n"
         "    prev=${COMP_WORDS[COMP_CWORD-2]}\n"
         "  fi\n"
         "  local opts nothing efi files\n"
         "  case ${COMP_WORDS[1]} in\n"
         "    help)\n"
         "      [ \"$COMP_CWORD\" -eq 2 ] && COMPREPLY=($(compgen -W \"" + Words + "\" -- \"$cur\"))\n"
         "      return;;\n" + Cases +
         "    *) return;;\n"
         "  esac\n"
         "  # The value of an option: by its kind; a size or a count has no completion.\n"
         "  if [[ $nothing == *\" $prev \"* ]]; then\n"
         "    return\n"
         "  elif [[ $efi == *\" $prev \"* ]]; then\n"
         "    COMPREPLY=($(compgen -d -- \"$cur\") $(compgen -f -X '!*.efi' -- \"$cur\"))\n"
         "    return\n"
         "  elif [[ $files == *\" $prev \"* || $cur != -* ]]; then\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "}\n"
         "complete -o filenames -F _boardinfo boardinfo\n";
}

base::Result<void> WriteShellFiles(const CLI::App &Root, const PageFacts &Facts, const std::string &Dir) {
  // Takes the text as a result, so a page that could not be made is reported before its file is
  // opened, and an earlier file of that name is not emptied.
  auto Write = [](const std::string &Path, const base::Result<std::string> &Text) -> base::Result<void> {
    if (!Text) return Text.AsFailure();
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << *Text;
    // Closed before the check, because buffered bytes may reach the disk only now, and a full disk
    // would otherwise go unseen.
    Out.close();
    if (!Out) return base::Err(Path + ": cannot write");
    return base::Success();
  };
  // mkdir makes one level at a time, so Dir comes before its subfolders and its own parent must
  // exist. A folder already there is fine, which lets the command run again over its output.
  for (const std::string &Sub : {Dir, Dir + "/man1", Dir + "/completions"})
    if (mkdir(Sub.c_str(), 0777) != 0 && errno != EEXIST) return base::Err(Sub + ": " + std::strerror(errno));
  if (base::Result<void> W = Write(Dir + "/man1/boardinfo.1", ManPage(Root, Root, Facts)); !W) return W;
  for (const CLI::App *C : Commands(Root))
    if (C->get_name() != "help")
      if (base::Result<void> W = Write(Dir + "/man1/boardinfo-" + C->get_name() + ".1", ManPage(Root, *C, Facts)); !W)
        return W;
  return Write(Dir + "/completions/boardinfo", BashCompletion(Root));
}

}  // namespace orv::tools
