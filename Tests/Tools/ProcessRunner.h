// Runs a command line through the shell and captures what it printed.
#ifndef ORV_TESTS_TOOLS_PROCESS_RUNNER_H_
#define ORV_TESTS_TOOLS_PROCESS_RUNNER_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orv::test {

// The tool under test and the driver image it runs, both from this build.
inline const char *const kTool = ORV_BOARDINFO_TOOL;
inline const char *const kImage = ORV_TEST_IMAGE;

struct ProcessResult {
  // Either the command's own exit code or 128 plus the number of the signal that ended it.
  int Exit = -1;
  std::string Out;
  std::string Err;
};

// A file that is missing or cannot be opened reads as an empty string, with no error raised.
inline std::string ReadText(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path &Path, const std::vector<uint8_t> &Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), Data.size());
}

// Single quotes stop the shell from expanding anything inside; a quote in the argument closes the
// string, adds an escaped quote and reopens it, so a'b becomes 'a'\''b'. An empty argument still
// yields '' and keeps its place.
inline std::string Quote(const std::string &Arg) {
  std::string Q = "'";
  for (char C : Arg) Q += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Q + "'";
}

// A scratch folder removed when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    std::string Template = (std::filesystem::temp_directory_path() / "orv-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer.
    Path_ = mkdtemp(Template.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(Path_); }
  const std::filesystem::path &Path() const { return Path_; }
  std::filesystem::path operator/(const std::string &Name) const { return Path_ / Name; }

 private:
  std::filesystem::path Path_;
};

// Standard input is the file Stdin names.
inline ProcessResult RunProcess(const std::vector<std::string> &Argv, const std::filesystem::path &Scratch,
                                const std::string &Stdin = "/dev/null") {
  std::string Line;
  for (const std::string &A : Argv) Line += Quote(A) + " ";
  // Each run in the same scratch folder overwrites these two files, so the output is copied into
  // the result before returning.
  std::filesystem::path Out = Scratch / ".stdout", Err = Scratch / ".stderr";
  Line += "<" + Quote(Stdin) + " >" + Quote(Out.string()) + " 2>" + Quote(Err.string());
  int Status = std::system(Line.c_str());
  ProcessResult R;
  // system gives a wait status, not an exit code: exit 2 gives 2, while death by SIGSEGV (11)
  // gives 139.
  R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  R.Out = ReadText(Out);
  R.Err = ReadText(Err);
  return R;
}

}  // namespace orv::test

#endif
