#include "Host/RegionAccess.h"

#include <cstring>

namespace orv::host {

bool RegionAccess::CopyIn(uint64_t Address, void *Out, size_t Size) const {
  if (!Readable(Address, Size)) return false;
  // volatile: the driver may be writing these bytes now; each is read once.
  const volatile uint8_t *From = static_cast<const volatile uint8_t *>(At(Address));
  uint8_t *To = static_cast<uint8_t *>(Out);
  for (size_t I = 0; I < Size; ++I) To[I] = From[I];
  if (Hook_) Hook_(HookContext_, Address, Size);
  return true;
}

bool RegionAccess::CopyOut(uint64_t Address, const void *In, size_t Size) const {
  if (!Writable(Address, Size)) return false;
  if (Size) std::memcpy(const_cast<void *>(At(Address)), In, Size);
  return true;
}

bool RegionAccess::Fill(uint64_t Address, uint8_t Byte, size_t Size) const {
  if (!Writable(Address, Size)) return false;
  if (Size) std::memset(const_cast<void *>(At(Address)), Byte, Size);
  return true;
}

}  // namespace orv::host
