#include "Tools/Inputs.h"

namespace orv::tools {

base::Result<std::shared_ptr<const std::vector<uint8_t>>> ReadInputFile(const std::string &Path, uint64_t Limit) {
  if (Path.empty()) return base::Err("an input is named by an empty file name");
  if (Path != "-") return base::ReadInputFile(Path, Limit);
  static bool Read = false;
  if (Read) return base::Err("standard input (-) is named twice; it can be read once");
  Read = true;
  return base::ReadStandardInput(Limit);
}

base::Result<base::InputBytes> MapInputFile(const std::string &Path, uint64_t Limit) {
  if (Path.empty() || Path == "-") {
    base::Result<std::shared_ptr<const std::vector<uint8_t>>> Read = ReadInputFile(Path, Limit);
    if (!Read) return Read.AsFailure();
    const std::vector<uint8_t> &Bytes = **Read;
    return base::InputBytes{*Read, Bytes.data(), Bytes.size()};
  }
  return base::MapInputFile(Path, Limit);
}

std::string InputName(const std::string &Path) { return Path == "-" ? "standard input" : Path; }

}  // namespace orv::tools
