// What the emulation and the unit tests' fake firmware share about protocol
// arguments: the (GUID, interface) pairs that
// InstallMultipleProtocolInterfaces takes as variadic arguments.
#ifndef ORV_HOST_PROTOCOL_ARGUMENTS_H_
#define ORV_HOST_PROTOCOL_ARGUMENTS_H_

#include <cstddef>
#include <cstring>
#include <utility>

#include "Uefi.h"

namespace orv::host {

// Nothing real installs this many interfaces in one call; a missing
// terminator is read as a fault rather than walked forever.
constexpr size_t kMaxInstallPairs = 64;

// The pairs of one call, read without allocating (the driver's process may
// not): room for one more than kMaxInstallPairs, the pair that shows no
// terminator came in time.
class InstallPairs {
 public:
  using Pair = std::pair<EFI_GUID *, void *>;
  void emplace_back(EFI_GUID *Guid, void *Interface) {
    if (Count_ < kMaxInstallPairs + 1) Items_[Count_++] = Pair(Guid, Interface);
  }
  size_t size() const { return Count_; }
  bool empty() const { return Count_ == 0; }
  void clear() { Count_ = 0; }
  const Pair &operator[](size_t I) const { return Items_[I]; }
  const Pair *begin() const { return Items_; }
  const Pair *end() const { return Items_ + Count_; }

 private:
  Pair Items_[kMaxInstallPairs + 1];
  size_t Count_ = 0;
};

// Reads the pairs from Args, started after the handle, up to the null GUID
// that ends them. False when no null GUID comes within kMaxInstallPairs
// pairs, or before End when one is given (the top of the stack the caller's
// arguments lie on: a slot there would be past it); Pairs then holds what
// was read.
bool ReadInstallPairs(__builtin_ms_va_list &Args, InstallPairs &Pairs, const void *End = nullptr);

}  // namespace orv::host

#endif
