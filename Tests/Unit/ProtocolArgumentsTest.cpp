// The walk over InstallMultipleProtocolInterfaces's variadic pairs that the
// emulation and the fake share: it stops at the null GUID, and gives up past
// 64 pairs instead of reading on into whatever follows.
#include <gtest/gtest.h>

#include "Base/Guid.h"
#include "Host/ProtocolArguments.h"

namespace orv::test {
namespace {

EFI_GUID gGuidA = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
EFI_GUID gGuidB = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 12}};
int gFirst, gSecond;

// Called as the driver calls InstallMultipleProtocolInterfaces.
bool EFIAPI Walk(host::InstallPairs *Pairs, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Pairs);
  const bool Terminated = host::ReadInstallPairs(Args, *Pairs);
  __builtin_ms_va_end(Args);
  return Terminated;
}

// As Walk, with the list's stack taken to end Slots 8-byte slots after the
// first pair's GUID.
bool EFIAPI WalkTo(size_t Slots, host::InstallPairs *Pairs, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Pairs);
  const bool Terminated = host::ReadInstallPairs(Args, *Pairs, static_cast<const char *>(Args) + 8 * Slots);
  __builtin_ms_va_end(Args);
  return Terminated;
}

#define ORV_PAIR &gGuidA, &gFirst
#define ORV_PAIRS_8 ORV_PAIR, ORV_PAIR, ORV_PAIR, ORV_PAIR, ORV_PAIR, ORV_PAIR, ORV_PAIR, ORV_PAIR
#define ORV_PAIRS_64 ORV_PAIRS_8, ORV_PAIRS_8, ORV_PAIRS_8, ORV_PAIRS_8, ORV_PAIRS_8, ORV_PAIRS_8, ORV_PAIRS_8, ORV_PAIRS_8

TEST(ProtocolArguments, PairsEndAtTheNullGuid) {
  host::InstallPairs Pairs;
  EXPECT_TRUE(Walk(&Pairs, &gGuidA, &gFirst, &gGuidB, &gSecond, nullptr, &gSecond));
  ASSERT_EQ(Pairs.size(), 2u);
  EXPECT_EQ(Pairs[0], std::make_pair(&gGuidA, static_cast<void *>(&gFirst)));
  EXPECT_EQ(Pairs[1], std::make_pair(&gGuidB, static_cast<void *>(&gSecond)));

  Pairs.clear();
  EXPECT_TRUE(Walk(&Pairs, nullptr));
  EXPECT_TRUE(Pairs.empty());
}

TEST(ProtocolArguments, SixtyFourPairsAreTheMost) {
  host::InstallPairs Pairs;
  EXPECT_TRUE(Walk(&Pairs, ORV_PAIRS_64, nullptr));
  EXPECT_EQ(Pairs.size(), host::kMaxInstallPairs);

  // A 65th pair means no terminator came in time: the walk stops there.
  Pairs.clear();
  EXPECT_FALSE(Walk(&Pairs, ORV_PAIRS_64, &gGuidB, &gSecond));
  EXPECT_EQ(Pairs.size(), host::kMaxInstallPairs + 1);
}

// The walk reads no slot at or past the end of the caller's stack: a list
// that has not ended by then is unterminated, with the pairs read whole.
TEST(ProtocolArguments, PairsStopAtTheEndOfTheStack) {
  const struct {
    size_t Slots;
    bool Terminated;
    size_t Pairs;
  } Cases[] = {{0, false, 0}, {1, false, 0}, {2, false, 1}, {3, false, 1}, {4, false, 2}, {5, true, 2}};
  for (const auto &Case : Cases) {
    host::InstallPairs Pairs;
    EXPECT_EQ(WalkTo(Case.Slots, &Pairs, &gGuidA, &gFirst, &gGuidB, &gSecond, nullptr), Case.Terminated)
        << Case.Slots << " slots";
    EXPECT_EQ(Pairs.size(), Case.Pairs) << Case.Slots << " slots";
  }
}

TEST(ProtocolArguments, SameGuidComparesEveryByte) {
  EXPECT_TRUE(base::SameGuid(gGuidA, gGuidA));
  EXPECT_FALSE(base::SameGuid(gGuidA, gGuidB));
}

}  // namespace
}  // namespace orv::test
