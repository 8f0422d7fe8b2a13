#include "Base/InputFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "Base/ByteText.h"

namespace orv::base {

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
  int N = -1;
  ~Fd() {
    if (N >= 0) close(N);
  }
};

struct Opened {
  std::shared_ptr<Fd> F;
  struct stat St;
};

// The file opened and checked before any byte is read: a regular file within
// the limit. What was wrong, without the path: the caller puts that in front.
Result<Opened> OpenChecked(const std::string &Path, uint64_t Limit, bool *OverLimit) {
  // Non-blocking, so opening a FIFO that has no writer returns at once.
  auto F = std::make_shared<Fd>();
  F->N = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (F->N < 0) return Err(std::strerror(errno));
  Opened O{F, {}};
  if (fstat(F->N, &O.St) != 0) return Err(std::strerror(errno));
  if (!S_ISREG(O.St.st_mode)) return Err(std::string(FileKind(O.St.st_mode)) + ", not a file to read");
  const uint64_t Size = static_cast<uint64_t>(O.St.st_size);
  if (Size > Limit) {
    if (OverLimit) *OverLimit = true;
    return Err(std::to_string(Size) + " bytes, more than the input limit of " + SizeText(Limit));
  }
  return O;
}

Result<std::shared_ptr<const std::vector<uint8_t>>> ReadBytes(const std::string &Path, uint64_t Limit,
                                                              bool *OverLimit) {
  Result<Opened> O = OpenChecked(Path, Limit, OverLimit);
  if (!O) return O.AsFailure();
  const Fd &F = *O->F;
  const uint64_t Size = static_cast<uint64_t>(O->St.st_size);
  auto Data = std::make_shared<std::vector<uint8_t>>();
  try {
    Data->reserve(static_cast<size_t>(Size));
    // A flash image of 64 MiB is 16,384 small pages to fault in, zero and
    // fill, a good part of reading it; as huge pages it is 32 where the
    // kernel has them.
    constexpr uintptr_t kHuge = 2u << 20;
    const uintptr_t Begin = (reinterpret_cast<uintptr_t>(Data->data()) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t End = (reinterpret_cast<uintptr_t>(Data->data()) + Size) & ~(kHuge - 1);
    if (End > Begin) madvise(reinterpret_cast<void *>(Begin), End - Begin, MADV_HUGEPAGE);
    Data->resize(static_cast<size_t>(Size));
  } catch (const std::bad_alloc &) {
    return Err("no memory for its " + std::to_string(Size) + " bytes");
  }
  size_t Done = 0;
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

// Files mapped by MapInputFile, for the SIGBUS handler and the change check.
// The handler reads the table without a lock: a slot's range is set before
// it is marked in use and cleared after it is marked free.
struct MapSlot {
  std::atomic<bool> InUse{false};
  std::atomic<uintptr_t> Begin{0}, End{0};
  std::atomic<bool> Vanished{false};  // a page of it was past the file's end when read
};
constexpr size_t kMaxMaps = 64;
MapSlot gMaps[kMaxMaps];
struct sigaction gPreviousBus;
std::atomic<bool> gBusInstalled{false};
uintptr_t gPage = 4096;  // set before the handler is installed; sysconf is no call for a handler

// A page of a mapped file that no longer has bytes (it shrank under the map)
// is read as zeros instead of killing the tool, and its map is marked; the
// change check then refuses the input. A SIGBUS of anything else meets the
// action there was before, once this handler steps aside.
void OnBus(int Signal, siginfo_t *Info, void *Context) {
  const uintptr_t At = reinterpret_cast<uintptr_t>(Info->si_addr);
  if (Info->si_code > 0) {
    for (MapSlot &M : gMaps) {
      if (!M.InUse.load() || At < M.Begin.load() || At >= M.End.load()) continue;
      void *Zero = mmap(reinterpret_cast<void *>(At & ~(gPage - 1)), gPage, PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (Zero == MAP_FAILED) break;
      M.Vanished.store(true);
      return;
    }
  }
  sigaction(SIGBUS, &gPreviousBus, nullptr);
  gBusInstalled.store(false);
  if (Info->si_code <= 0) raise(Signal);  // sent, not a fault: it is not repeated by returning
  (void)Context;
}

bool InstallBusHandler() {
  if (gBusInstalled.load()) return true;
  gPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction Bus = {};
  Bus.sa_sigaction = OnBus;
  Bus.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&Bus.sa_mask);
  if (sigaction(SIGBUS, &Bus, &gPreviousBus) != 0) return false;
  gBusInstalled.store(true);
  return true;
}

// A file's identity and the times that move when it is written.
bool SameFile(const struct stat &A, const struct stat &B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
         A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec &&
         A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

// One mapped input: unmapped, and its slot freed, when the last view goes.
class MappedFile {
 public:
  MappedFile(std::string Path, std::shared_ptr<Fd> F, const struct stat &St, void *Base, size_t Size, MapSlot &Slot)
      : Path_(std::move(Path)), F_(std::move(F)), St_(St), Base_(Base), Size_(Size), Slot_(Slot) {}
  ~MappedFile() {
    Slot_.InUse.store(false);
    munmap(Base_, Size_);
    Slot_.Begin.store(0);
    Slot_.End.store(0);
    Slot_.Vanished.store(false);
  }
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  const uint8_t *Data() const { return static_cast<const uint8_t *>(Base_); }
  Result<void> Unchanged() const {
    struct stat Now;
    if (Slot_.Vanished.load() || fstat(F_->N, &Now) != 0 || !SameFile(St_, Now))
      return Err("changed while it was read (written, truncated or unreadable); read a copy that stays as it is")
          .Context(Path_);
    return Success();
  }

 private:
  std::string Path_;
  std::shared_ptr<Fd> F_;
  struct stat St_;
  void *Base_;
  size_t Size_;
  MapSlot &Slot_;
};

std::vector<std::weak_ptr<const MappedFile>> gMapped;

}  // namespace

Result<InputBytes> MapInputFile(const std::string &Path, uint64_t Limit, bool *OverLimit) {
  Result<Opened> O = OpenChecked(Path, Limit, OverLimit);
  if (!O) return std::move(O).Context(Path).AsFailure();
  const size_t Size = static_cast<size_t>(O->St.st_size);
  MapSlot *Slot = nullptr;
  for (MapSlot &M : gMaps)
    if (!M.InUse.load()) {
      Slot = &M;
      break;
    }
  // An empty file has nothing to map, and a file the kernel cannot map
  // (or a table already full) is read into memory whole instead.
  void *Base = Size && Slot && InstallBusHandler()
                   ? mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, O->F->N, 0)
                   : MAP_FAILED;
  if (Base == MAP_FAILED) {
    Result<std::shared_ptr<const std::vector<uint8_t>>> Read = ReadInputFile(Path, Limit, OverLimit);
    if (!Read) return Read.AsFailure();
    const std::vector<uint8_t> &Bytes = **Read;
    return InputBytes{*Read, Bytes.data(), Bytes.size()};
  }
  Slot->Begin.store(reinterpret_cast<uintptr_t>(Base));
  Slot->End.store(reinterpret_cast<uintptr_t>(Base) + Size);
  Slot->Vanished.store(false);
  Slot->InUse.store(true);
  auto Map = std::make_shared<const MappedFile>(Path, O->F, O->St, Base, Size, *Slot);
  gMapped.push_back(Map);
  return InputBytes{Map, Map->Data(), Size};
}

Result<void> MappedInputsUnchanged() {
  for (const std::weak_ptr<const MappedFile> &W : gMapped)
    if (std::shared_ptr<const MappedFile> M = W.lock())
      if (Result<void> Same = M->Unchanged(); !Same) return Same;
  return Success();
}

Result<void> ChangedInputOr(Result<void> Refusal) {
  if (Result<void> Same = MappedInputsUnchanged(); !Same) return Same;
  return Refusal;
}

Result<std::shared_ptr<const std::vector<uint8_t>>> ReadStandardInput(uint64_t Limit, bool *OverLimit) {
  const char *Name = "standard input";
  if (isatty(STDIN_FILENO)) return Err("is a terminal; pipe or redirect a file into it").Context(Name);
  auto Data = std::make_shared<std::vector<uint8_t>>();
  std::vector<uint8_t> Chunk(64 << 10);
  for (;;) {
    ssize_t N = read(STDIN_FILENO, Chunk.data(), Chunk.size());
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return Err(std::string("read error: ") + std::strerror(errno)).Context(Name);
    if (N == 0) break;
    if (static_cast<uint64_t>(N) > Limit - Data->size()) {
      if (OverLimit) *OverLimit = true;
      return Err("more than the input limit of " + SizeText(Limit)).Context(Name);
    }
    try {
      Data->insert(Data->end(), Chunk.begin(), Chunk.begin() + N);
    } catch (const std::bad_alloc &) {
      return Err("no memory for its " + std::to_string(Data->size()) + " bytes and more").Context(Name);
    }
  }
  return std::shared_ptr<const std::vector<uint8_t>>(std::move(Data));
}

Result<std::shared_ptr<const std::vector<uint8_t>>> ReadInputFile(const std::string &Path, uint64_t Limit,
                                                                  bool *OverLimit) {
  return ReadBytes(Path, Limit, OverLimit).Context(Path);
}

}  // namespace orv::base
