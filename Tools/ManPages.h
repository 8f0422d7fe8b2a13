// The man pages and the bash completion of boardinfo, written from the same
// CLI11 definitions `--help` prints, so neither can drift from the parser.
// The build runs `boardinfo --write-shell-files DIR` and installs what it wrote.
#ifndef ORV_TOOLS_MAN_PAGES_H_
#define ORV_TOOLS_MAN_PAGES_H_

#include <string>

#include <CLI/CLI.hpp>

#include "Host/Result.h"

namespace orv::tools {

// The roff source of boardinfo(1) (Page == Root) or of boardinfo-COMMAND(1).
std::string ManPage(const CLI::App &Root, const CLI::App &Page, const std::string &Version);
// A bash completion script for every command and option of Root.
std::string BashCompletion(const CLI::App &Root);
// DIR/man1/boardinfo.1, DIR/man1/boardinfo-COMMAND.1 for each command, and
// DIR/completions/boardinfo.
host::Result<void> WriteShellFiles(const CLI::App &Root, const std::string &Version, const std::string &Dir);

}  // namespace orv::tools

#endif
