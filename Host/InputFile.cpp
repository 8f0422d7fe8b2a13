/*
 * Reads a whole input, from a path or from standard input, into a shared read-only byte vector,
 * refusing more than Limit bytes. A file's size is known beforehand, so it is checked and
 * allocated once; standard input is gathered in chunks and checked as it grows. Failures come back
 * as error results with the path or "standard input" as context.
 */
#include "Host/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "Host/ByteText.h"

namespace orv::host {

const char *FileKind(mode_t Mode) {
  if (S_ISDIR(Mode)) return "a directory";
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISSOCK(Mode)) return "a socket";
  return "not a regular file";
}

namespace {

struct Fd {
  int N;
  // Closes the descriptor on every return path of ReadBytes; a failed open leaves N negative and
  // nothing to close. A copy of an Fd would close the same descriptor twice.
  ~Fd() {
    if (N >= 0) close(N);
  }
};

// What was wrong, without the path: the caller puts that in front.
Result<std::shared_ptr<const std::vector<uint8_t>>> ReadBytes(const std::string &Path, uint64_t Limit) {
  // Non-blocking, so opening a FIFO that has no writer returns at once.
  Fd F{open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (F.N < 0) return Err(std::strerror(errno));
  struct stat St;
  if (fstat(F.N, &St) != 0) return Err(std::strerror(errno));
  // The type is tested on the open descriptor, not the path, so it describes the very file that is
  // read below.
  if (!S_ISREG(St.st_mode)) return Err(std::string(FileKind(St.st_mode)) + ", not a file to read");
  const uint64_t Size = static_cast<uint64_t>(St.st_size);
  // Checked before the resize, so an oversized file costs no memory.
  if (Size > Limit)
    return Err(std::to_string(Size) + " bytes, more than the input limit of " + SizeText(Limit) + " (raise it with " +
               kInputLimitOption + ")");
  auto Data = std::make_shared<std::vector<uint8_t>>();
  try {
    Data->resize(static_cast<size_t>(Size));
  } catch (const std::bad_alloc &) {
    return Err("no memory for its " + std::to_string(Size) + " bytes");
  }
  size_t Done = 0;
  // A read may return fewer bytes than asked, so it repeats until the size from fstat is filled;
  // bytes appended later are not read.
  while (Done < Data->size()) {
    ssize_t N = read(F.N, Data->data() + Done, Data->size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return Err(std::string("read error: ") + std::strerror(errno));
    if (N == 0) break;  // the file shrank while read: what it holds now
    Done += static_cast<size_t>(N);
  }
  Data->resize(Done);
  return std::shared_ptr<const std::vector<uint8_t>>(std::move(Data));
}

}  // namespace

Result<std::shared_ptr<const std::vector<uint8_t>>> ReadStandardInput(uint64_t Limit) {
  const char *Name = "standard input";
  if (isatty(STDIN_FILENO)) return Err("is a terminal; pipe or redirect a file into it").Context(Name);
  auto Data = std::make_shared<std::vector<uint8_t>>();
  std::vector<uint8_t> Chunk(64 << 10);
  for (;;) {
    ssize_t N = read(STDIN_FILENO, Chunk.data(), Chunk.size());
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return Err(std::string("read error: ") + std::strerror(errno)).Context(Name);
    if (N == 0) break;
    // Data never exceeds Limit, so the subtraction cannot wrap. With a limit of 100 and 90 held,
    // 10 more bytes pass and 11 are refused.
    if (static_cast<uint64_t>(N) > Limit - Data->size())
      return Err("more than the input limit of " + SizeText(Limit) + " (raise it with " + kInputLimitOption + ")")
          .Context(Name);
    try {
      Data->insert(Data->end(), Chunk.begin(), Chunk.begin() + N);
    } catch (const std::bad_alloc &) {
      return Err("no memory for its " + std::to_string(Data->size()) + " bytes and more").Context(Name);
    }
  }
  return std::shared_ptr<const std::vector<uint8_t>>(std::move(Data));
}

Result<std::shared_ptr<const std::vector<uint8_t>>> ReadInputFile(const std::string &Path, uint64_t Limit) {
  return ReadBytes(Path, Limit).Context(Path);
}

}  // namespace orv::host
