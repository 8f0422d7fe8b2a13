// Preloaded into the tool by a test, to empty an input at a moment another
// program truncating it would otherwise only hit by chance:
//   ORV_SHRINK_AFTER_MAP=PATH      right after the tool maps PATH;
//   ORV_SHRINK_AFTER_STATS=N:PATH  right after the tool's Nth fstat of PATH
//                                  (the first opens it, each later one is a
//                                  check that it is unchanged).
// Every byte the tool then reads from its map is a page that is gone.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Whether Fd is the file at Path. Raw system calls: fstat is this file's own.
bool IsFile(int Fd, const char *Path) {
  struct stat Open, Named;
  return syscall(SYS_fstat, Fd, &Open) == 0 && syscall(SYS_stat, Path, &Named) == 0 && Open.st_dev == Named.st_dev &&
         Open.st_ino == Named.st_ino;
}

// Empties the input; a shim that cannot must not let the test pass as if it
// had.
void Empty(const char *Path) {
  if (truncate(Path, 0) != 0) std::abort();
}

int Stat(int Fd, struct stat *St) {
  const int R = static_cast<int>(syscall(SYS_fstat, Fd, St));
  static long Seen = 0;
  const char *Spec = std::getenv("ORV_SHRINK_AFTER_STATS");
  const char *Path = Spec ? std::strchr(Spec, ':') : nullptr;
  if (R == 0 && Path && IsFile(Fd, Path + 1) && ++Seen == std::atol(Spec)) Empty(Path + 1);
  return R;
}

}  // namespace

extern "C" void *mmap(void *Address, size_t Length, int Protection, int Flags, int Fd, off_t Offset) {
  void *P = reinterpret_cast<void *>(syscall(SYS_mmap, Address, Length, Protection, Flags, Fd, Offset));
  // Anonymous maps (the tool's SIGBUS handler makes them) need nothing more.
  if (P == MAP_FAILED || Fd < 0) return P;
  const char *Path = std::getenv("ORV_SHRINK_AFTER_MAP");
  if (Path && IsFile(Fd, Path)) Empty(Path);
  return P;
}

extern "C" int fstat(int Fd, struct stat *St) { return Stat(Fd, St); }
extern "C" int fstat64(int Fd, struct stat64 *St) { return Stat(Fd, reinterpret_cast<struct stat *>(St)); }
