/*
 * Reads whole input files into memory and writes output files by way of a temporary that is
 * renamed into place. Failures to open, read, write or rename are thrown as CommandError with the
 * path in front, so callers get either a finished result or an exception.
 */
#include "Tools/CommandSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace orv::tools {

std::vector<uint8_t> ReadInputFile(const std::string &Path) {
  struct stat St;
  if (stat(Path.c_str(), &St) != 0) throw CommandError(Path + ": " + std::strerror(errno));
  // Opening a directory for reading can succeed on Linux, so it is refused by name before the
  // stream is tried.
  if (S_ISDIR(St.st_mode)) throw CommandError(Path + ": is a directory");
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw CommandError(Path + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) throw CommandError(Path + ": read error");
  return Data;
}

void WriteFileAtomically(const std::string &Path, const std::vector<uint8_t> &Data) {
  std::string Temp = Path + ".tmp.XXXXXX";
  std::vector<char> Name(Temp.begin(), Temp.end());
  Name.push_back('\0');
  int Fd = mkstemp(Name.data());
  if (Fd < 0) throw CommandError(Path + ": cannot create: " + std::strerror(errno));
  size_t Done = 0;
  while (Done < Data.size()) {
    ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      // close and unlink may change errno, so it is saved first.
      int Err = errno;
      close(Fd);
      unlink(Name.data());
      throw CommandError(Path + ": write failed: " + std::strerror(Err));
    }
    Done += static_cast<size_t>(N);
  }
  // mkstemp creates 0600; give the file the mode an ordinary create would.
  mode_t Mask = umask(0);
  umask(Mask);
  fchmod(Fd, 0666 & ~Mask);
  // The data is flushed before the rename, so the final name does not come to stand for unwritten
  // contents.
  if (fsync(Fd) != 0 || close(Fd) != 0) {
    int Err = errno;
    unlink(Name.data());
    throw CommandError(Path + ": write failed: " + std::strerror(Err));
  }
  if (rename(Name.data(), Path.c_str()) != 0) {
    int Err = errno;
    unlink(Name.data());
    throw CommandError(Path + ": cannot write: " + std::strerror(Err));
  }
}

}  // namespace orv::tools
