/*
 * Turns CLI11 option definitions into roff man pages and a bash completion script, and writes them
 * under one folder. ManPage joins the sections into one string; descriptions go through Roff
 * first, and the request and font codes are put around them afterwards, so those are not escaped.
 * WriteShellFiles makes the folders, then the root page, the command pages and last the
 * completion, and stops at the first failure.
 */
#include "Tools/ManPages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace orv::tools {
namespace {

// Text for roff: a backslash and a hyphen escaped, a line that would read
// as a request (a leading dot or quote) guarded.
std::string Roff(const std::string &Text) {
  std::string Out;
  bool LineStart = true;
  for (char C : Text) {
    // Roff takes a dot or an apostrophe at the start of a line for a request, and the text could
    // vanish from the page. \& prints nothing but moves the character off the first place.
    if (LineStart && (C == '.' || C == '\'')) Out += "\\&";
    if (C == '\\')
      Out += "\\e";
    else if (C == '-')
      Out += "\\-";
    else
      Out += C;
    LineStart = C == '\n';
  }
  return Out;
}

// ManPage calls this on text Roff has already escaped. The letters a to z alone change, so
// boardinfo\-map becomes BOARDINFO\-MAP with its escape whole.
std::string Upper(std::string S) {
  for (char &C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

// The commands a user can name (the hidden ones have no group).
std::vector<const CLI::App *> Commands(const CLI::App &Root) {
  return Root.get_subcommands([](const CLI::App *A) { return !A->get_group().empty(); });
}

std::vector<const CLI::Option *> Named(const CLI::App &App) {
  return App.get_options([](const CLI::Option *O) { return O->nonpositional() && !O->get_group().empty(); });
}

std::vector<const CLI::Option *> Positionals(const CLI::App &App) {
  return App.get_options([](const CLI::Option *O) { return O->get_positional() && !O->nonpositional(); });
}

bool TakesValue(const CLI::Option *O) { return O->get_items_expected_max() > 0; }

std::string Synopsis(const CLI::App &Page, bool IsRoot) {
  std::string S = IsRoot ? ".B boardinfo\n" : ".B boardinfo " + Page.get_name() + "\n";
  S += IsRoot ? "[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n" : "[\\fIOPTIONS\\fR]";
  if (IsRoot) return S;
  // For map, with its required list of files, the line reads [OPTIONS] FILE...; an argument that
  // is not required stands in brackets.
  for (const CLI::Option *P : Positionals(Page)) {
    std::string Name = "\\fI" + Roff(P->get_name(true)) + "\\fR" + (P->get_expected_max() > 1 ? "..." : "");
    S += P->get_required() ? " " + Name : " [" + Name + "]";
  }
  return S + "\n";
}

// The footer: preformatted where its lines are indented (a table of exit
// statuses), filled text otherwise.
std::string Paragraphs(const std::string &Text) {
  std::string Out, Block;
  auto Flush = [&]() {
    if (Block.empty()) return;
    // One indented line is enough to keep the whole block as typed, its first line included, so a
    // heading directly above a table stays with it.
    bool Indented = Block.find("\n ") != std::string::npos || Block[0] == ' ';
    Out += Indented ? ".PP\n.nf\n" + Roff(Block) + "\n.fi\n" : ".PP\n" + Roff(Block) + "\n";
    Block.clear();
  };
  size_t At = 0;
  while (At <= Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(At, End - At);
    if (Line.empty())
      Flush();
    else
      Block += (Block.empty() ? "" : "\n") + Line;
    At = End + 1;
  }
  Flush();
  return Out;
}

std::string OptionEntry(const CLI::Option *O) {
  std::string Names;
  // CLI11 keeps names without their dashes, so they are put back here. The .TP request takes the
  // single line after it as the tag, so all of it must stay on one line: -o, --output OUT.
  for (const std::string &S : O->get_snames())
    Names += std::string(Names.empty() ? "" : ", ") + "\\fB\\-" + Roff(S) + "\\fR";
  for (const std::string &L : O->get_lnames())
    Names += std::string(Names.empty() ? "" : ", ") + "\\fB\\-\\-" + Roff(L) + "\\fR";
  if (TakesValue(O)) Names += " \\fI" + Roff(O->get_type_name()) + "\\fR";
  return ".TP\n" + Names + "\n" + Roff(O->get_description()) + "\n";
}

}  // namespace

std::string ManPage(const CLI::App &Root, const CLI::App &Page, const std::string &Version) {
  const bool IsRoot = &Page == &Root;
  const std::string Name = IsRoot ? "boardinfo" : "boardinfo-" + Page.get_name();
  std::string Description = Page.get_description();
  if (IsRoot && Description.rfind("boardinfo: ", 0) == 0) Description = Description.substr(11);
  std::string S = ".TH " + Upper(Roff(Name)) + " 1 \"\" \"boardinfo " + Roff(Version) + "\" \"User Commands\"\n";
  S += ".SH NAME\n" + Roff(Name) + " \\- " + Roff(Description) + "\n";
  S += ".SH SYNOPSIS\n" + Synopsis(Page, IsRoot);
  if (IsRoot) {
    S += ".SH COMMANDS\n";
    for (const CLI::App *C : Commands(Root))
      S += ".TP\n\\fB" + Roff(C->get_name()) + "\\fR\n" + Roff(C->get_description()) + "\n";
  } else {
    std::vector<const CLI::Option *> Args = Positionals(Page);
    if (!Args.empty()) {
      S += ".SH ARGUMENTS\n";
      for (const CLI::Option *P : Args)
        S += ".TP\n\\fI" + Roff(P->get_name(true)) + "\\fR\n" + Roff(P->get_description()) + "\n";
    }
  }
  S += ".SH OPTIONS\n";
  for (const CLI::Option *O : Named(Page)) S += OptionEntry(O);
  if (!Page.get_footer().empty()) S += ".SH NOTES\n" + Paragraphs(Page.get_footer());
  S += ".SH SEE ALSO\n";
  // The separator goes before each entry but the first, so no comma is left at the end. No page is
  // written for help, so none is named.
  std::string See;
  if (!IsRoot) See = "\\fBboardinfo\\fR(1)";
  for (const CLI::App *C : Commands(Root))
    if (C != &Page && C->get_name() != "help")
      See += std::string(See.empty() ? "" : ",\n") + "\\fBboardinfo\\-" + Roff(C->get_name()) + "\\fR(1)";
  return S + See + "\n";
}

std::string BashCompletion(const CLI::App &Root) {
  std::string Words, Cases;
  for (const CLI::App *C : Commands(Root)) {
    Words += (Words.empty() ? "" : " ") + C->get_name();
    std::string All, Valued;
    for (const CLI::Option *O : Named(*C)) {
      for (const std::string &S : O->get_snames()) {
        All += " -" + S;
        if (TakesValue(O)) Valued += " -" + S;
      }
      for (const std::string &L : O->get_lnames()) {
        All += " --" + L;
        if (TakesValue(O)) Valued += " --" + L;
      }
    }
    // All starts with a space, which substr(1) drops; it must not be empty, or substr throws, and
    // the help flag CLI11 gives a command fills it. Valued keeps its first space and gets one at
    // the end, so the script can look for the previous word with a space on both sides: --out does
    // not match --output.
    Cases += "    " + C->get_name() + ") opts=\"" + All.substr(1) + "\"; valued=\"" + Valued + " \";;\n";
  }
  std::string RootOpts;
  for (const CLI::Option *O : Named(Root))
    for (const std::string &L : O->get_lnames()) RootOpts += " --" + L;
  // The script tries the first word, then help, then file names, then options. help needs a line
  // of its own among Cases, or the *) branch would return before the test for it.
  return "# bash completion for boardinfo, written from its option definitions.\n"
         "_boardinfo() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "    COMPREPLY=($(compgen -W \"" + Words + RootOpts + "\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  local opts valued\n"
         "  case ${COMP_WORDS[1]} in\n" + Cases +
         "    *) return;;\n"
         "  esac\n"
         "  if [ \"${COMP_WORDS[1]}\" = help ]; then\n"
         "    COMPREPLY=($(compgen -W \"" + Words + "\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  # A value of an option, or an input: a file name.\n"
         "  if [[ $valued == *\" $prev \"* || $cur != -* ]]; then\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "}\n"
         "complete -o filenames -o bashdefault -F _boardinfo boardinfo\n";
}

host::Result<void> WriteShellFiles(const CLI::App &Root, const std::string &Version, const std::string &Dir) {
  auto Write = [](const std::string &Path, const std::string &Text) -> host::Result<void> {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Text;
    // Closing flushes what is still buffered, so the one test after it catches a failed open,
    // write or flush.
    Out.close();
    if (!Out) return host::Err(Path + ": cannot write");
    return host::Success();
  };
  // Outer folder first, as mkdir makes one level at a time. A folder that is already there is no
  // failure, so this can run again over its own output.
  for (const std::string &Sub : {Dir, Dir + "/man1", Dir + "/completions"})
    if (mkdir(Sub.c_str(), 0777) != 0 && errno != EEXIST) return host::Err(Sub + ": " + std::strerror(errno));
  if (host::Result<void> W = Write(Dir + "/man1/boardinfo.1", ManPage(Root, Root, Version)); !W) return W;
  for (const CLI::App *C : Commands(Root))
    if (C->get_name() != "help")
      if (host::Result<void> W = Write(Dir + "/man1/boardinfo-" + C->get_name() + ".1", ManPage(Root, *C, Version)); !W)
        return W;
  return Write(Dir + "/completions/boardinfo", BashCompletion(Root));
}

}  // namespace orv::tools
