#include "Tools/Inputs.h"

namespace orv::tools {

host::Result<std::shared_ptr<const std::vector<uint8_t>>> ReadInputFile(const std::string &Path, uint64_t Limit) {
  if (Path.empty()) return host::Err("an input is named by an empty file name");
  if (Path != "-") return host::ReadInputFile(Path, Limit);
  static bool Read = false;
  if (Read) return host::Err("standard input (-) is named twice; it can be read once");
  Read = true;
  return host::ReadStandardInput(Limit);
}

host::Result<host::InputBytes> MapInputFile(const std::string &Path, uint64_t Limit) {
  if (Path.empty() || Path == "-") {
    host::Result<std::shared_ptr<const std::vector<uint8_t>>> Read = ReadInputFile(Path, Limit);
    if (!Read) return Read.Failed();
    const std::vector<uint8_t> &Bytes = **Read;
    return host::InputBytes{*Read, Bytes.data(), Bytes.size()};
  }
  return host::MapInputFile(Path, Limit);
}

std::string InputName(const std::string &Path) { return Path == "-" ? "standard input" : Path; }

}  // namespace orv::tools
