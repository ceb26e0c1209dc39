// Handles the server gives a session's client: slots, never addresses;
// freed, made-up and other sessions' handles are refused.
#include "engine/server/HandleTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace brisel {
namespace {

// Turns a refusal into a value the tests can compare: the engine error's code, or 0 when the call
// returns normally. Other exceptions pass through and fail the test.
std::uint16_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EBriselEngineError& e) {
    return static_cast<std::uint16_t>(e.ErrorCode);
  }
  return 0;
}

TEST(HandleTable, OnlyLiveHandlesOfTheTableFindTheirObjects) {
  THandleTable<std::string> mine;
  const std::uint32_t a = mine.Add(std::make_shared<std::string>("a"));
  const std::uint32_t b = mine.Add(std::make_shared<std::string>("b"));
  EXPECT_EQ(mine.Get(a), "a");
  EXPECT_EQ(mine.Get(b), "b");
  EXPECT_LT(static_cast<std::int32_t>(a), 0x7FFFFFFF);
  EXPECT_GT(static_cast<std::int32_t>(a), 0);
  EXPECT_EQ(*mine.Remove(a), "a");
  const std::uint32_t c = mine.Add(std::make_shared<std::string>("c"));  // reuses a's slot
  // The slot is the same but the handle is not, so a stale a cannot reach c.
  EXPECT_NE(c, a);
  EXPECT_EQ(mine.Get(c), "c");
  EXPECT_EQ(mine.Size(), 2u);

  struct TCase {
    const char* What;
    std::uint32_t Handle;
  };
  // The fourth case keeps the upper 12 bits of the live handle c and puts 50 in the lower 20,
  // though the table holds only two objects.
  const TCase refused[] = {
      {"freed", a},
      {"zero", 0},
      {"made up", 0x00012345},
      {"past the slots", (c & 0xFFF00000u) | 50},
      {"all bits", 0xFFFFFFFF},
  };
  for (const TCase& r : refused) EXPECT_EQ(CodeOf([&] { mine.Get(r.Handle); }), 11308) << r.What;
  EXPECT_EQ(CodeOf([&] { mine.Remove(a); }), 11308);
  mine.Clear();
  EXPECT_EQ(CodeOf([&] { mine.Get(b); }), 11308);
}

TEST(HandleTable, DistinctTablesSaltTheirHandlesDifferently) {
  std::set<std::uint32_t> firstHandles;
  for (int i = 0; i < 64; ++i) {
    THandleTable<int> table;
    firstHandles.insert(table.Add(std::make_shared<int>(i)));
  }
  // Without a salt all 64 first handles would be equal and the set would hold one; asking for more
  // than 32 leaves room for chance repeats.
  EXPECT_GT(firstHandles.size(), 32u);
}

}  // namespace
}  // namespace brisel
