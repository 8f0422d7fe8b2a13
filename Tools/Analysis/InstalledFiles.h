// The files boardinfo ships with (the driver image, the sample volume), found
// relative to the running executable, so an installed or copied tree works
// wherever it lies: PREFIX/bin/boardinfo finds PREFIX/share/<package>/, and
// the build tree's boardinfo finds them where the build wrote them.
#ifndef ORV_TOOLS_INSTALLED_FILES_H_
#define ORV_TOOLS_INSTALLED_FILES_H_

#include <string>

#include "Base/Result.h"

namespace orv::tools {

// The default driver image and the built-in sample volume, or a refusal that
// names where they were looked for and the option that names another.
base::Result<std::string> DefaultImage();
base::Result<std::string> SampleVolume();

}  // namespace orv::tools

#endif
