// Pool accounting for the emulation, kept in the firmware's process: every
// block the run allocates, freed ones too, charged against one limit. The
// blocks' bytes are cut from the pool's arena in the driver's region
// (Host/Region.h), which the driver's process maps at the same address, so
// the addresses handed out are the driver's own; the bookkeeping stays here,
// out of the driver's reach, so nothing it writes changes what a block is
// or whether it was freed. A block's bookkeeping costs less than the
// kBlockCost it is charged, so the firmware's own memory for the pool stays
// within the limit however many blocks a driver makes. Not locked: the
// firmware calls it with its own lock held.
#ifndef ORV_HOST_POOL_H_
#define ORV_HOST_POOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Host/Trace.h"

namespace orv::host {

// What a block is for: what the driver asked for itself, the copy of a
// section a read returned, or what another service handed out.
enum class BlockOrigin : uint8_t { DriverAllocation, SectionRead, OtherService };

struct PoolBlock {
  uintptr_t Address = 0;
  size_t Size = 0;
  std::string Owner;  // the service that allocated it for the driver ("AllocatePool", "ReadSection")
  std::optional<Provenance> From;
  bool Freed = false;
  BlockOrigin Origin = BlockOrigin::OtherService;
};

class Pool {
 public:
  // Each block costs its size plus kBlockCost for its bookkeeping, freed
  // blocks too: they stay allocated, so a second free is recognised.
  static constexpr size_t kDefaultLimit = 256u << 20;
  static constexpr size_t kBlockCost = 256;

  // Blocks come from [Arena, Arena + Room), 16-byte aligned, never reused.
  Pool(uint8_t *Arena, size_t Room) : Arena_(Arena), Room_(Room) {}

  // nullptr past the limit (or past the arena), counted as a refusal.
  void *Allocate(size_t Size, const std::string &Owner, BlockOrigin Origin, std::optional<Provenance> From);

  // What a free of P found: no block there, a live block (freed now; the
  // firmware fills it with 0xAF, so a read after the free is plainly stale),
  // or a block freed before. Block is the block found, as it was before this
  // free.
  struct FreeOutcome {
    enum Kind { NotAllocated, Freed, AlreadyFreed } What;
    PoolBlock Block;
  };
  FreeOutcome Free(void *P);

  // The live block holding [P, P + Size), if any.
  std::optional<PoolBlock> BlockHolding(const void *P, size_t Size) const;
  // P and Size as the trace shows them: whether P lies in a live block, and
  // where the block's bytes came from when P is its start.
  TraceBuffer Describe(const void *P, size_t Size) const;
  std::vector<PoolBlock> LiveBlocks() const;
  // Each live block in turn, in address order, none copied whole at once.
  template <typename Visit>
  void ForEachLive(Visit &&Each) const {
    for (const Entry &E : Blocks_)
      if (!E.Freed) Each(Block(E));
  }
  size_t LiveCount() const { return Blocks_.size() - FreedCount_; }

  void SetLimit(size_t Bytes) { Limit_ = Bytes; }
  size_t Limit() const { return Limit_; }
  size_t Charged() const { return Charged_; }
  size_t Refusals() const { return Refusals_; }

 private:
  // Every block ever allocated, in address order (the arena is cut upwards
  // and never reused): compact, the owner an index into Owners_.
  struct Entry {
    uintptr_t Address;
    size_t Size;
    std::optional<Provenance> From;
    uint16_t Owner;
    bool Freed;
    BlockOrigin Origin;
  };
  static_assert(2 * sizeof(Entry) <= kBlockCost, "a block's bookkeeping, with the vector's growth, within its cost");
  PoolBlock Block(const Entry &E) const;
  // The block starting at or last before A, or nullptr.
  const Entry *AtOrBefore(uintptr_t A) const;
  std::vector<Entry> Blocks_;
  std::vector<std::string> Owners_;  // the few services that allocate
  size_t FreedCount_ = 0;
  size_t Limit_ = kDefaultLimit;
  size_t Charged_ = 0;
  size_t Refusals_ = 0;
  uint8_t *Arena_;
  size_t Room_;
  size_t Used_ = 0;
};

}  // namespace orv::host

#endif
