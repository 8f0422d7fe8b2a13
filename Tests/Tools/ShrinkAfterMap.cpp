// Preloaded into the tool by a test: right after the tool maps the file that
// ORV_SHRINK_AFTER_MAP names, the file is emptied, so every byte the tool then
// reads from its map is a page that is gone. This is the moment another
// program truncating the file would otherwise only hit by chance.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

extern "C" void *mmap(void *Address, size_t Length, int Protection, int Flags, int Fd, off_t Offset) {
  void *P = reinterpret_cast<void *>(syscall(SYS_mmap, Address, Length, Protection, Flags, Fd, Offset));
  // Anonymous maps (the tool's SIGBUS handler makes them) need nothing more.
  if (P == MAP_FAILED || Fd < 0) return P;
  struct stat Mapped, Named;
  const char *Path = std::getenv("ORV_SHRINK_AFTER_MAP");
  if (Path && fstat(Fd, &Mapped) == 0 && stat(Path, &Named) == 0 && Mapped.st_dev == Named.st_dev &&
      Mapped.st_ino == Named.st_ino)
    truncate(Path, 0);
  return P;
}
