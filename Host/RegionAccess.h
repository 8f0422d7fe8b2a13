// The firmware's one way into the driver's region (Host/Region.h) while the
// driver may run: bytes are copied in to the firmware's own memory, or out
// from it, each copy checked against the pages the driver may read (or
// write) at the time it is made. The driver keeps running while a call is
// served and may rewrite any byte of its region at any moment, so the
// firmware reads each argument once, here, validates the copy and acts on
// the copy alone; a write goes only to an address the firmware validated.
// Nothing hands out a pointer into the region.
#ifndef ORV_HOST_REGION_ACCESS_H_
#define ORV_HOST_REGION_ACCESS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "Host/Region.h"

namespace orv::host {

class RegionAccess {
 public:
  explicit RegionAccess(const Region &R) : Region_(R) {}
  RegionAccess(const RegionAccess &) = delete;
  RegionAccess &operator=(const RegionAccess &) = delete;

  // False, nothing copied, unless [Address, Address + Size) lies on pages
  // the driver may read (CopyIn) or write (CopyOut, Fill).
  bool CopyIn(uint64_t Address, void *Out, size_t Size) const;
  bool CopyOut(uint64_t Address, const void *In, size_t Size) const;
  bool Fill(uint64_t Address, uint8_t Byte, size_t Size) const;

  template <typename T>
  std::optional<T> Read(uint64_t Address) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T Value;
    if (!CopyIn(Address, &Value, sizeof Value)) return std::nullopt;
    return Value;
  }
  template <typename T>
  bool Write(uint64_t Address, const T &Value) const {
    static_assert(std::is_trivially_copyable_v<T>);
    return CopyOut(Address, &Value, sizeof Value);
  }

  bool Readable(uint64_t Address, size_t Size) const { return Region_.Readable(At(Address), Size); }
  bool Writable(uint64_t Address, size_t Size) const { return Region_.Writable(At(Address), Size); }

  // For the tests' race mode: called after every copy in, with its range,
  // on the serving thread (a test rewrites the bytes just read, as a driver
  // racing the firmware would). Unset in a real run.
  using CopyInHook = void (*)(void *Context, uint64_t Address, size_t Size);
  void SetCopyInHook(CopyInHook Hook, void *Context) {
    Hook_ = Hook;
    HookContext_ = Context;
  }

 private:
  static const void *At(uint64_t Address) { return reinterpret_cast<const void *>(static_cast<uintptr_t>(Address)); }

  const Region &Region_;
  CopyInHook Hook_ = nullptr;
  void *HookContext_ = nullptr;
};

}  // namespace orv::host

#endif
