// The vectors a thread keeps from one statement to the next: what one run
// leaves in them never reaches the next, and a run that starts while
// another has the slot's vector out (a nested query) works in one of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/lib/KeptVector.h"

namespace brisel {
namespace {

TEST(KeptVectorTest, ComesOutEmptyInTheMemoryTheLastRunLeft) {
  std::vector<int> slot;
  const int* memory = nullptr;
  {
    TKeptVector<int> first(slot);
    first.Items.assign({1, 2, 3});
    memory = first.Items.data();
  }
  TKeptVector<int> second(slot);
  EXPECT_TRUE(second.Items.empty());
  EXPECT_GE(second.Items.capacity(), 3u);
  EXPECT_EQ(second.Items.data(), memory);
}

TEST(KeptVectorTest, ARunInsideAnotherWorksInItsOwnAndTheLargerIsKept) {
  std::vector<std::uint8_t> slot(64, 7);
  {
    TKeptVector<std::uint8_t> outer(slot);
    outer.Items.assign(64, 1);
    {
      TKeptVector<std::uint8_t> inner(slot);
      EXPECT_TRUE(inner.Items.empty());
      EXPECT_NE(inner.Items.data(), outer.Items.data());
      inner.Items.assign(16, 2);
    }
    EXPECT_EQ(outer.Items, std::vector<std::uint8_t>(64, 1));
  }
  EXPECT_TRUE(slot.empty());
  TKeptVector<std::uint8_t> next(slot);
  EXPECT_GE(next.Items.capacity(), 64u);
  EXPECT_TRUE(next.Items.empty());
}

TEST(KeptVectorTest, AVectorLargerThanTheLimitGoesBackToTheAllocator) {
  std::vector<std::uint8_t> slot;
  {
    TKeptVector<std::uint8_t> large(slot);
    large.Items.assign(TKeptVector<std::uint8_t>::MaxKeptBytes + 1, 0);
  }
  EXPECT_EQ(slot.capacity(), 0u);
}

}  // namespace
}  // namespace brisel
