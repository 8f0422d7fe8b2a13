#include "Host/Pool.h"

#include <algorithm>

namespace orv::host {

void *Pool::Allocate(size_t Size, const std::string &Owner, BlockOrigin Origin, std::optional<Provenance> From) {
  const size_t Cost = Size + kBlockCost;
  if (Size > Room_ || Size > Limit_ || Cost > Limit_ - Charged_) {
    ++Refusals_;
    return nullptr;
  }
  // Blocks are kept (never handed back) until the firmware goes, so a
  // second free of the same address is always recognised.
  const size_t Span = ((Size ? Size : 1) + 15) / 16 * 16;
  if (Span > Room_ - Used_) {
    ++Refusals_;
    return nullptr;
  }
  uint8_t *P = Arena_ + Used_;
  Used_ += Span;
  Charged_ += Cost;
  auto Known = std::find(Owners_.begin(), Owners_.end(), Owner);
  if (Known == Owners_.end()) Known = Owners_.insert(Owners_.end(), Owner);
  Blocks_.push_back({reinterpret_cast<uintptr_t>(P), Size, std::move(From),
                     static_cast<uint16_t>(Known - Owners_.begin()), false, Origin});
  return P;
}

PoolBlock Pool::Block(const Entry &E) const {
  return {E.Address, E.Size, Owners_[E.Owner], E.From, E.Freed, E.Origin};
}

const Pool::Entry *Pool::AtOrBefore(uintptr_t A) const {
  auto It = std::upper_bound(Blocks_.begin(), Blocks_.end(), A,
                             [](uintptr_t Address, const Entry &E) { return Address < E.Address; });
  if (It == Blocks_.begin()) return nullptr;
  return &*(It - 1);
}

Pool::FreeOutcome Pool::Free(void *P) {
  const uintptr_t A = reinterpret_cast<uintptr_t>(P);
  const Entry *Found = AtOrBefore(A);
  if (Found == nullptr || Found->Address != A) return {FreeOutcome::NotAllocated, {}};
  FreeOutcome Out{Found->Freed ? FreeOutcome::AlreadyFreed : FreeOutcome::Freed, Block(*Found)};
  if (Out.What == FreeOutcome::Freed) {
    Blocks_[static_cast<size_t>(Found - Blocks_.data())].Freed = true;
    ++FreedCount_;
  }
  return Out;
}

std::optional<PoolBlock> Pool::BlockHolding(const void *P, size_t Size) const {
  const uintptr_t A = reinterpret_cast<uintptr_t>(P);
  const Entry *B = AtOrBefore(A);
  if (B == nullptr || B->Freed || A - B->Address > B->Size || Size > B->Size - (A - B->Address)) return std::nullopt;
  return Block(*B);
}

TraceBuffer Pool::Describe(const void *P, size_t Size) const {
  TraceBuffer B;
  B.Address = reinterpret_cast<uintptr_t>(P);
  B.Size = Size;
  if (const Entry *Block = AtOrBefore(B.Address))
    if (!Block->Freed && B.Address - Block->Address < (Block->Size ? Block->Size : 1)) {
      B.InPool = true;
      if (Block->From && B.Address == Block->Address) B.From = Block->From;
    }
  return B;
}

std::vector<PoolBlock> Pool::LiveBlocks() const {
  std::vector<PoolBlock> Out;
  for (const Entry &E : Blocks_)
    if (!E.Freed) Out.push_back(Block(E));
  return Out;
}

}  // namespace orv::host
