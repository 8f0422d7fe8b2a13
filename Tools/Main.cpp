// boardinfo: run the driver image on the host against firmware-volume files,
// list what a volume holds, or write a volume.
#include <cstdio>
#include <exception>

#include "Tools/CommandSupport.h"

namespace {

// Hands the arguments after the command's name to that command and returns its result as the exit
// status. A CommandError becomes one line on standard error and status 2, and another standard
// exception ends in status 3.
const char *kUsage =
    "usage: boardinfo run [--image FILE] [--fv FILE]... [--firmware FILE]... [--preinstalled] "
    "[--late-listener N] [--json]\n"
    "       boardinfo volumes FILE...\n"
    "       boardinfo mkfv -o OUT [--board-data FILE]... [--dsdt FILE] [--driver FILE.efi] "
    "[--file GUID:TYPE:FILE]...\n";

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  // Help that was asked for goes to standard output with status 0; an empty command line is a
  // mistake, so the same text goes to standard error with 2.
  if (Args.empty() || Args[0] == "-h" || Args[0] == "--help" || Args[0] == "help") {
    std::fputs(kUsage, Args.empty() ? stderr : stdout);
    return Args.empty() ? 2 : 0;
  }
  std::string Command = Args[0];
  Args.erase(Args.begin());
  try {
    if (Command == "run") return orv::tools::RunCommand(Args);
    if (Command == "volumes") return orv::tools::VolumesCommand(Args);
    if (Command == "mkfv") return orv::tools::MkfvCommand(Args);
    throw orv::tools::CommandError("unknown command '" + Command + "' (run, volumes or mkfv)");
  } catch (const orv::tools::CommandError &E) {
    std::fprintf(stderr, "boardinfo: %s\n", E.what());
    return 2;
  } catch (const std::exception &E) {
    std::fprintf(stderr, "boardinfo: internal error: %s\n", E.what());
    return 3;
  }
}
