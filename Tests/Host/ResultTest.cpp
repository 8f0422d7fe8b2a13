// The host's result type: the innermost failure keeps its words, and each
// level of context goes in front, outermost first.
#include "Base/Result.h"

#include <gtest/gtest.h>

namespace orv::host {

using base::Result;
using base::Err;
using base::Success;
namespace {

Result<int> Parse(int V) {
  if (V < 0) return Err("negative " + std::to_string(V));
  return V * 2;
}

Result<int> InFile(int V) { return Parse(V).Context("file A"); }
Result<void> InVolume(int V) {
  Result<int> R = InFile(V);
  if (!R) return std::move(R).Context("volume 2").AsFailure();
  return Success();
}

TEST(ResultTest, ContextPrefixesFailuresAndLeavesValues) {
  Result<int> Good = InFile(21);
  ASSERT_TRUE(Good.Ok());
  EXPECT_EQ(*Good, 42);
  EXPECT_TRUE(InVolume(1).Ok());

  Result<void> Bad = InVolume(-3);
  ASSERT_FALSE(Bad.Ok());
  EXPECT_EQ(Bad.Error(), "volume 2: file A: negative -3");
}

}  // namespace
}  // namespace orv::host
