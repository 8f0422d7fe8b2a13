#include "Tools/CommandSupport.h"

namespace orv::tools {
int RunCommand(const std::vector<std::string> &) { throw CommandError("run: not built yet"); }
}  // namespace orv::tools
