/*
 * Maps one stretch of address space and cuts it into tables, image, stack and pool with
 * inaccessible pages between them. Create works out the addresses that Allowed later tests
 * against. Tables, stack and pool stay readable and writable, while the image is judged page by
 * page from ImagePages_, so no address in it passes until SetImagePages has filled that list.
 */
#include "Host/Region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orv::host {

Result<std::unique_ptr<Region>> Region::Create(size_t TableBytes) {
  std::unique_ptr<Region> R(new Region);
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  R->Page_ = Page;
  // With 4096-byte pages, 5000 bytes become 8192.
  R->TableSize_ = (TableBytes + Page - 1) / Page * Page;
  // tables | guard | image | guard | stack | guard | pool
  R->Size_ = R->TableSize_ + Page + kImageRoom + Page + kStackSize + Page + kPoolRoom;
  void *Map = mmap(nullptr, R->Size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Map == MAP_FAILED)
    return Err("cannot map the driver's region (" + std::to_string(R->Size_ >> 20) + " MiB of address space): " +
               std::strerror(errno));
  // Set before the mprotect calls, so a failure there unmaps the region through the destructor.
  R->Base_ = static_cast<uint8_t *>(Map);
  R->Tables_ = R->Base_;
  R->Image_ = R->Tables_ + R->TableSize_ + Page;
  R->Stack_ = R->Image_ + kImageRoom + Page;
  R->Pool_ = R->Stack_ + kStackSize + Page;
  // The guards, and the image's room until an image is placed there.
  if (mprotect(R->Tables_ + R->TableSize_, Page + kImageRoom + Page, PROT_NONE) != 0 ||
      mprotect(R->Stack_ + kStackSize, Page, PROT_NONE) != 0)
    return Err(std::string("cannot protect the driver's region: ") + std::strerror(errno));
  return R;
}

Region::~Region() {
  if (Base_) munmap(Base_, Size_);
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
  if (Within(Tables_, TableSize_) || Within(Stack_, kStackSize) || Within(Pool_, kPoolRoom)) return true;
  if (!Within(Image_, ImagePages_.size() * Page_)) return false;
  const size_t First = (A - reinterpret_cast<uintptr_t>(Image_)) / Page_;
  // The page of the final byte: with 4096-byte pages, offset 4090 and Size 10 end at 4099, so
  // pages 0 and 1 must both permit the access.
  const size_t Last = (A - reinterpret_cast<uintptr_t>(Image_) + (Size ? Size - 1 : 0)) / Page_;
  for (size_t I = First; I <= Last; ++I)
    if (!(ImagePages_[I] & (Write ? PROT_WRITE : PROT_READ))) return false;
  return true;
}

}  // namespace orv::host
