#include "Tools/CommandSupport.h"

namespace orv::tools {
int VolumesCommand(const std::vector<std::string> &) { throw CommandError("volumes: not built yet"); }
}  // namespace orv::tools
