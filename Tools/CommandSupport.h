// What every command shares: the one-line error, reading inputs, and writing
// outputs so that a failure never leaves a partial file behind.
#ifndef ORV_TOOLS_COMMAND_SUPPORT_H_
#define ORV_TOOLS_COMMAND_SUPPORT_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::tools {

// Bad arguments or input files: main prints "boardinfo: <what>" and exits 2.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> ReadInputFile(const std::string &Path);
// Writes a temporary beside Path and renames it over Path.
void WriteFileAtomically(const std::string &Path, const std::vector<uint8_t> &Data);

int MkfvCommand(const std::vector<std::string> &Args);
int VolumesCommand(const std::vector<std::string> &Args);
int RunCommand(const std::vector<std::string> &Args);

}  // namespace orv::tools

#endif
