#include "Tools/Analysis/InstalledFiles.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orv::tools {
namespace {

// The folder of the running executable (symbolic links resolved by the
// kernel), never a path compiled into the tool.
base::Result<std::string> ExecutableFolder() {
  std::vector<char> Path(PATH_MAX + 1);
  ssize_t N = readlink("/proc/self/exe", Path.data(), PATH_MAX);
  if (N <= 0)
    return base::Err(std::string("cannot tell where boardinfo lies (/proc/self/exe): ") + std::strerror(errno));
  std::string Exe(Path.data(), static_cast<size_t>(N));
  return Exe.substr(0, Exe.rfind('/'));
}

// Folder (absolute, free of links: the kernel resolved it) and a relative
// path joined, ".." taken off lexically, so messages show "P/share/...",
// not "P/bin/../share/...".
std::string Join(const std::string &Folder, const std::string &Relative) {
  std::vector<std::string> Parts;
  auto Add = [&](const std::string &Path) {
    size_t At = 0;
    while (At <= Path.size()) {
      size_t End = Path.find('/', At);
      if (End == std::string::npos) End = Path.size();
      std::string Part = Path.substr(At, End - At);
      if (Part == "..") {
        if (!Parts.empty()) Parts.pop_back();
      } else if (!Part.empty() && Part != ".") {
        Parts.push_back(Part);
      }
      At = End + 1;
    }
  };
  Add(Folder);
  Add(Relative);
  std::string Out;
  for (const std::string &P : Parts) Out += "/" + P;
  return Out.empty() ? "/" : Out;
}

// The first of the candidates (relative to the executable's folder) that is
// a regular file.
base::Result<std::string> FindBesideTool(const std::vector<std::string> &Candidates, const std::string &What,
                                         const std::string &Option) {
  base::Result<std::string> Folder = ExecutableFolder();
  if (!Folder) return Folder.AsFailure();
  std::string Tried;
  for (const std::string &C : Candidates) {
    std::string Path = Join(*Folder, C);
    struct stat St;
    if (stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode)) return Path;
    Tried += (Tried.empty() ? "" : ", ") + Path;
  }
  return base::Err(What + " is not where boardinfo expects it (" + Tried + "); name one with " + Option);
}

}  // namespace

// ORV_DATA_FROM_BIN: the installed data folder relative to the installed
// executable; ORV_BUILD_*: the files relative to the build tree's executable.
base::Result<std::string> DefaultImage() {
  return FindBesideTool({ORV_DATA_FROM_BIN "/" ORV_IMAGE_FILE, ORV_BUILD_IMAGE}, "the driver image " ORV_IMAGE_FILE,
                        "--image");
}

base::Result<std::string> SampleVolume() {
  return FindBesideTool({ORV_DATA_FROM_BIN "/" ORV_SAMPLE_FILE, ORV_BUILD_SAMPLE},
                        "the built-in sample volume " ORV_SAMPLE_FILE, "--fv or --firmware");
}

}  // namespace orv::tools
