// The one shared memory region a run's driver may touch: the firmware's
// tables, the mapped image, the driver's stack and its pool, each behind a
// guard page. Its memory is a memory file the driver's process maps at the
// same address, so the parent sees what the driver wrote and the driver what
// the firmware wrote, and the tables' pointers hold in both. The parent
// checks every pointer the driver hands it against Readable/Writable before
// it touches the bytes.
#ifndef ORV_HOST_REGION_H_
#define ORV_HOST_REGION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Result.h"

namespace orv::host {

class Region {
 public:
  // Room for the image as mapped; a larger SizeOfImage is refused.
  static constexpr size_t kImageRoom = 64u << 20;
  static constexpr size_t kStackSize = 1u << 20;
  // Address space only (no memory is reserved). Of it the driver may touch
  // only the open part (SetPoolOpen), so what it can make resident is
  // bounded by the pool limit, not by this room.
  static constexpr size_t kPoolRoom = size_t(4) << 30;

  // TableBytes: what the firmware's tables need, rounded up to pages.
  // PoolOpen: as SetPoolOpen.
  static base::Result<std::unique_ptr<Region>> Create(size_t TableBytes, size_t PoolOpen);
  ~Region();
  Region(const Region &) = delete;
  Region &operator=(const Region &) = delete;

  uint8_t *Tables() const { return Tables_; }
  size_t TableSize() const { return TableSize_; }
  uint8_t *ImageSlot() const { return Image_; }
  uint8_t *StackLow() const { return Stack_; }
  uint8_t *StackTop() const { return Stack_ + kStackSize; }
  uint8_t *PoolBase() const { return Pool_; }
  uint8_t *Base() const { return Base_; }
  size_t Size() const { return Size_; }
  // The region's memory file, for the driver's process to map.
  int Memory() const { return Memory_; }

  // The first Bytes of the pool room (rounded up to pages, at most the
  // room) are the driver's; past them it has no access, and Readable and
  // Writable refuse. The pool's blocks never reach past its limit, so the
  // firmware opens the pool limit's worth.
  void SetPoolOpen(size_t Bytes);
  size_t PoolOpen() const { return PoolOpen_; }
  // The protection (PROT_*) of each page from the base up to the pool, as
  // the driver's process must map them.
  std::vector<uint8_t> PagesBeforePool() const;

  // The image's pages, as mapped at ImageSlot() with their protections
  // (PROT_* bits, one entry per page).
  void SetImagePages(std::vector<int> Protections) { ImagePages_ = std::move(Protections); }

  // [P, P + Size) lies in the region on pages the driver can read (or
  // write). Size 0 asks about P alone.
  bool Readable(const void *P, size_t Size) const { return Allowed(P, Size, false); }
  bool Writable(const void *P, size_t Size) const { return Allowed(P, Size, true); }
  bool Contains(const void *P) const;

 private:
  Region() = default;
  bool Allowed(const void *P, size_t Size, bool Write) const;

  uint8_t *Base_ = nullptr;
  size_t Size_ = 0;
  int Memory_ = -1;
  size_t PoolOpen_ = 0;
  uint8_t *Tables_ = nullptr, *Image_ = nullptr, *Stack_ = nullptr, *Pool_ = nullptr;
  size_t TableSize_ = 0;
  size_t Page_ = 4096;
  std::vector<int> ImagePages_;
};

}  // namespace orv::host

#endif
