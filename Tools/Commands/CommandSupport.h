// What every command shares: the exit statuses, the command-line plumbing,
// reading inputs, and writing outputs so that a failure never leaves a partial
// file behind and never replaces anything but a regular file. A step that can
// refuse returns a host Result, its message the command's one-line error.
#ifndef ORV_TOOLS_COMMAND_SUPPORT_H_
#define ORV_TOOLS_COMMAND_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Base/InputFile.h"
#include "Base/Result.h"
#include "Tools/Inputs.h"
#include "Tools/Outcome.h"

namespace orv::fv {
class VolumeSet;
}

namespace orv::tools {

// Exit statuses of every command, from the one outcome table.
inline constexpr int kExitDone = ExitStatusOf(Outcome::Published);
inline constexpr int kExitBadInput = ExitStatusOf(Outcome::Refused);
inline constexpr int kExitInternal = ExitStatusOf(Outcome::InternalError);

// A subcommand: its parser, and what runs once the command line parsed:
// the exit status, or the refusal main prints as "boardinfo: <message>"
// with kExitBadInput.
struct Command {
  CLI::App *App = nullptr;
  std::function<base::Result<int>()> Run;
};

Command AddRunCommand(CLI::App &Root);
Command AddCheckCommand(CLI::App &Root);
Command AddVolumesCommand(CLI::App &Root);
Command AddMkfvCommand(CLI::App &Root);
Command AddMapCommand(CLI::App &Root);

// An option that takes one value and may be given once.
CLI::Option *AddSingle(CLI::App &App, const std::string &Names, std::string &Value, const std::string &Description);
// The values of the given options in command-line order, each with the index
// of the option (in Options) it came from.
std::vector<std::pair<size_t, std::string>> ValuesInOrder(const CLI::App &App,
                                                          const std::vector<const CLI::Option *> &Options);
// Arguments the command does not know: an error naming the first.
base::Result<void> RefuseExtras(const CLI::App &App);
// "12345", "64K", "256M", "2G" (powers of 1024) as bytes.
base::Result<uint64_t> ParseSize(const std::string &Option, const std::string &Text);

// The limits every reading command takes: bytes per input file, and bytes
// decoded from compressed sections in one run (Host/ checks both before it
// allocates).
struct InputLimits {
  std::string Command;  // the command they were given to, named in their errors
  std::string InputText, DecodedText;
  std::string HandlersText;  // --handlers: the platform's GUIDed section handlers
  base::Result<uint64_t> Input() const;
  base::Result<uint64_t> Decoded() const;
  // Gives Set the handlers --handlers names; without it Set takes the DXE
  // core's from the flash.
  base::Result<void> ApplyHandlers(fv::VolumeSet &Set) const;
};
void AddInputLimits(CLI::App &App, InputLimits &Limits, bool Decoding);

// An input given without --fv or --firmware: a volume file when a volume
// header at offset 0 spans the whole file and holds files (FFS2 or FFS3), as
// --fv takes it; otherwise a flash image scanned for volumes, as --firmware
// (a lone variable store is then noted as offering none, not refused).
bool IsVolumeFile(const std::vector<uint8_t> &Data);
bool IsVolumeFile(const uint8_t *Data, size_t Size);
// The command's output to standard output, every byte of it. A binary output
// is refused when standard output is a terminal; text may go there.
enum class OutputKind { Binary, Text };
base::Result<void> WriteStandardOutput(const std::vector<uint8_t> &Data, OutputKind Kind = OutputKind::Binary);
// Whether a write to standard output failed: the command then ends in
// output-failed, whatever it returned.
bool StandardOutputFailed();
// The candidate nearest to Word by edit distance when it is near enough to
// be a slip of the keyboard, else "".
std::string Nearest(const std::string &Word, const std::vector<std::string> &Candidates);
// Every name of App's options (-o, --output), for Nearest.
std::vector<std::string> OptionNames(const CLI::App &App);
// Writes a temporary beside the file Path names and renames it over that
// file. A symbolic link is followed (its target is replaced); anything that
// exists and is not a regular file is refused.
base::Result<void> WriteFileAtomically(const std::string &Path, const std::vector<uint8_t> &Data);
// The -o of a command that writes a file: "-" for standard output (its
// failure said as "COMMAND -o -"), else the file, written atomically.
base::Result<void> WriteOutput(const std::string &Command, const std::string &Out, const std::vector<uint8_t> &Data,
                               OutputKind Kind);

}  // namespace orv::tools

#endif
