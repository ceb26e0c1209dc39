// A grid row's sort values against a map of the same values: what each
// sequence of writes leaves, read by find, iteration and comparison, with
// fewer values than the row holds in itself and more.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/data/FillerRows.h"

namespace cartavelo {
namespace {

TEST(SortValuesTest, ReadAsAMapOfTheSameWritesDoes) {
  struct TWrite {
    int Column;
    double Value;
  };
  struct TCase {
    const char* Name;
    std::vector<TWrite> Writes;
  };
  const std::vector<TCase> cases = {
      {"none", {}},
      {"in column order", {{3, 1.5}, {4, 2.5}}},
      {"against column order", {{9, 1}, {4, 2}, {2, 3}, {0, 4}}},
      {"a column written again", {{3, 1}, {1, 2}, {3, 5}}},
      {"more than the row holds, in order", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
      {"more than the row holds, mixed", {{7, 1}, {2, 2}, {5, 3}, {-1, 4}, {3, 5}, {2, 6}, {6, 7}, {0, 8}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSortValues values;
    std::map<int, double> expected;
    for (const TWrite& write : c.Writes) {
      values[write.Column] = write.Value;
      expected[write.Column] = write.Value;
    }
    const std::map<int, double> read(values.begin(), values.end());
    EXPECT_EQ(read, expected);
    EXPECT_EQ(values.size(), expected.size());
    EXPECT_EQ(values.empty(), expected.empty());
    for (int column = -2; column <= 10; ++column) {
      const auto at = values.find(column);
      const auto wanted = expected.find(column);
      ASSERT_EQ(at != values.end(), wanted != expected.end()) << "column " << column;
      if (at != values.end()) {
        EXPECT_EQ(at->second, wanted->second) << "column " << column;
      }
    }
    // A copy reads the same and stays apart from the original.
    TSortValues copy = values;
    EXPECT_TRUE(copy == values);
    copy[100] = 1;
    EXPECT_FALSE(copy == values);
    EXPECT_EQ(values.find(100), values.end());
    TGridRow row;
    row.SortValues = values;
    const TGridRow moved = std::move(row);
    EXPECT_TRUE(moved.SortValues == values);
  }
}

}  // namespace
}  // namespace cartavelo
