/*
 * Hands out blocks by advancing one offset through the arena and records each in a map ordered by
 * address. Free only marks the record, so neither arena space nor the charge comes back. The
 * lookups by address step back from upper_bound to the nearest block starting at or below it.
 */
#include "Host/Pool.h"

#include <cstring>

namespace orv::host {

void *Pool::Allocate(size_t Size, const std::string &Owner, std::optional<Provenance> From) {
  const size_t Cost = Size + kBlockCost;
  // Size is held against Room_ first, so a huge Size whose Cost wrapped round is refused before
  // Cost is looked at.
  if (Size > Room_ || Size > Limit_ || Cost > Limit_ - Charged_) {
    ++Refusals_;
    return nullptr;
  }
  // Blocks are kept (never handed back) until the firmware goes, so a
  // second free of the same address is always recognised.
  const size_t Span = ((Size ? Size : 1) + 15) / 16 * 16;
  // A 20-byte block takes 32 bytes of arena but is charged 276.
  if (Span > Room_ - Used_) {
    ++Refusals_;
    return nullptr;
  }
  uint8_t *P = Arena_ + Used_;
  Used_ += Span;
  Charged_ += Cost;
  Blocks_[reinterpret_cast<uintptr_t>(P)] = {reinterpret_cast<uintptr_t>(P), Size, Owner, From, false};
  return P;
}

Pool::FreeOutcome Pool::Free(void *P) {
  auto It = Blocks_.find(reinterpret_cast<uintptr_t>(P));
  if (It == Blocks_.end()) return {FreeOutcome::NotAllocated, {}};
  FreeOutcome Out{It->second.Freed ? FreeOutcome::AlreadyFreed : FreeOutcome::Freed, It->second};
  if (Out.What == FreeOutcome::Freed) {
    It->second.Freed = true;
    std::memset(P, 0xAF, It->second.Size);
  }
  return Out;
}

std::optional<PoolBlock> Pool::BlockHolding(const void *P, size_t Size) const {
  uintptr_t A = reinterpret_cast<uintptr_t>(P);
  auto It = Blocks_.upper_bound(A);
  if (It == Blocks_.begin()) return std::nullopt;
  --It;
  const PoolBlock &B = It->second;
  // Compares offsets, as P + Size could overflow: 16 bytes into a 32-byte block, Size 16 fits and
  // 17 does not.
  if (B.Freed || A - B.Address > B.Size || Size > B.Size - (A - B.Address)) return std::nullopt;
  return B;
}

TraceBuffer Pool::Describe(const void *P, size_t Size) const {
  TraceBuffer B;
  B.Address = reinterpret_cast<uintptr_t>(P);
  B.Size = Size;
  auto It = Blocks_.upper_bound(B.Address);
  if (It != Blocks_.begin()) {
    --It;
    const PoolBlock &Block = It->second;
    // An empty block counts as one byte, so its start is still found.
    if (!Block.Freed && B.Address - Block.Address < (Block.Size ? Block.Size : 1)) {
      B.InPool = true;
      if (Block.From && B.Address == Block.Address) B.From = Block.From;
    }
  }
  return B;
}

std::vector<PoolBlock> Pool::LiveBlocks() const {
  std::vector<PoolBlock> Out;
  for (const auto &[Address, Block] : Blocks_)
    if (!Block.Freed) Out.push_back(Block);
  return Out;
}

}  // namespace orv::host
