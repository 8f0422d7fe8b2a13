#include "Host/Region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orv::host {

using base::Result;
using base::Err;

namespace {

// Where the region goes: far from where the kernel places a process's own
// mappings (executables low, libraries and stacks near the top), so the
// driver's process, a fresh program, finds the same addresses free. The
// first free slot of these, for each firmware alive at once.
constexpr uintptr_t kWantedBase = uintptr_t{0x2A00} << 32;
constexpr size_t kSlots = 256;

}  // namespace

Result<std::unique_ptr<Region>> Region::Create(size_t TableBytes, size_t PoolOpen) {
  std::unique_ptr<Region> R(new Region);
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  R->Page_ = Page;
  R->TableSize_ = (TableBytes + Page - 1) / Page * Page;
  // tables | guard | image | guard | stack | guard | pool
  R->Size_ = R->TableSize_ + Page + kImageRoom + Page + kStackSize + Page + kPoolRoom;
  R->Memory_ = memfd_create("boardinfo-region", MFD_CLOEXEC);
  if (R->Memory_ < 0 || ftruncate(R->Memory_, static_cast<off_t>(R->Size_)) != 0)
    return Err(std::string("cannot make the driver's region: ") + std::strerror(errno));
  const size_t Slot = (R->Size_ + (size_t(1) << 30) - 1) & ~((size_t(1) << 30) - 1);
  void *Map = MAP_FAILED;
  for (size_t I = 0; I < kSlots && Map == MAP_FAILED; ++I) {
    Map = mmap(reinterpret_cast<void *>(kWantedBase + I * Slot), R->Size_, PROT_READ | PROT_WRITE,
               MAP_SHARED | MAP_NORESERVE | MAP_FIXED_NOREPLACE, R->Memory_, 0);
    if (Map == MAP_FAILED && errno != EEXIST) break;
  }
  if (Map == MAP_FAILED)
    return Err("cannot map the driver's region (" + std::to_string(R->Size_ >> 20) + " MiB of address space): " +
               std::strerror(errno));
  R->Base_ = static_cast<uint8_t *>(Map);
  R->Tables_ = R->Base_;
  R->Image_ = R->Tables_ + R->TableSize_ + Page;
  R->Stack_ = R->Image_ + kImageRoom + Page;
  R->Pool_ = R->Stack_ + kStackSize + Page;
  // The guards, and the image's room until an image is placed there.
  if (mprotect(R->Tables_ + R->TableSize_, Page + kImageRoom + Page, PROT_NONE) != 0 ||
      mprotect(R->Stack_ + kStackSize, Page, PROT_NONE) != 0)
    return Err(std::string("cannot protect the driver's region: ") + std::strerror(errno));
  R->SetPoolOpen(PoolOpen);
  return R;
}

Region::~Region() {
  if (Base_) munmap(Base_, Size_);
  if (Memory_ >= 0) close(Memory_);
}

void Region::SetPoolOpen(size_t Bytes) {
  PoolOpen_ = Bytes >= kPoolRoom ? kPoolRoom : (Bytes + Page_ - 1) / Page_ * Page_;
}

std::vector<uint8_t> Region::PagesBeforePool() const {
  std::vector<uint8_t> Pages((Pool_ - Base_) / Page_, PROT_NONE);
  auto Set = [&](const uint8_t *From, size_t Bytes, uint8_t Protection) {
    std::fill_n(Pages.begin() + (From - Base_) / Page_, Bytes / Page_, Protection);
  };
  Set(Tables_, TableSize_, PROT_READ | PROT_WRITE);
  for (size_t I = 0; I < ImagePages_.size(); ++I) Set(Image_ + I * Page_, Page_, static_cast<uint8_t>(ImagePages_[I]));
  Set(Stack_, kStackSize, PROT_READ | PROT_WRITE);
  return Pages;
}

bool Region::Contains(const void *P) const {
  const uintptr_t A = reinterpret_cast<uintptr_t>(P), B = reinterpret_cast<uintptr_t>(Base_);
  // An address below the base wraps to a huge offset, so one comparison covers both ends.
  return A - B < Size_;
}

bool Region::Allowed(const void *P, size_t Size, bool Write) const {
  const uintptr_t A = reinterpret_cast<uintptr_t>(P);
  auto Within = [&](const uint8_t *Low, size_t Room) {
    const uintptr_t L = reinterpret_cast<uintptr_t>(Low);
    return A >= L && A - L <= Room && Size <= Room - (A - L) && (Size > 0 || A - L < Room);
  };
  if (Within(Tables_, TableSize_) || Within(Stack_, kStackSize) || Within(Pool_, PoolOpen_)) return true;
  if (!Within(Image_, ImagePages_.size() * Page_)) return false;
  const size_t First = (A - reinterpret_cast<uintptr_t>(Image_)) / Page_;
  const size_t Last = (A - reinterpret_cast<uintptr_t>(Image_) + (Size ? Size - 1 : 0)) / Page_;
  for (size_t I = First; I <= Last; ++I)
    if (!(ImagePages_[I] & (Write ? PROT_WRITE : PROT_READ))) return false;
  return true;
}

}  // namespace orv::host
