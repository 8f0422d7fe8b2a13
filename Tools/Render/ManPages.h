// The man pages and the bash completion of boardinfo, written from the same
// CLI11 definitions `--help` prints, so neither can drift from the parser.
// The build runs `boardinfo --write-shell-files DIR DATE` and installs what it
// wrote.
#ifndef ORV_TOOLS_MAN_PAGES_H_
#define ORV_TOOLS_MAN_PAGES_H_

#include <string>

#include <CLI/CLI.hpp>

#include "Base/Result.h"

namespace orv::tools {

// What a page says beyond the option definitions.
struct PageFacts {
  std::string Version;      // boardinfo's, in the page header
  std::string Date;         // the build's, YYYY-MM-DD, in the page header
  std::string DataFromBin;  // the data folder relative to the tool's ("../share/orv-boardinfo")
};

// The roff source of boardinfo(1) (Page == Root) or of boardinfo-COMMAND(1),
// or an error naming what the page cannot say (a command without a summary).
base::Result<std::string> ManPage(const CLI::App &Root, const CLI::App &Page, const PageFacts &Facts);
// A bash completion script for every command and option of Root: each
// option's value completed by its kind (no file names for a size or a
// count), or an error naming an option whose value kind is unknown.
base::Result<std::string> BashCompletion(const CLI::App &Root);
// DIR/man1/boardinfo.1, DIR/man1/boardinfo-COMMAND.1 for each command, and
// DIR/completions/boardinfo.
base::Result<void> WriteShellFiles(const CLI::App &Root, const PageFacts &Facts, const std::string &Dir);

}  // namespace orv::tools

#endif
