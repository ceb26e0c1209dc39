/*
 * Checks how the transfer field descriptions turn number texts into numbers, and how their lists
 * look entries up by field number or by index. Each test builds its own entries in memory, so no
 * file or plug-in is involved.
 */
#include <gtest/gtest.h>

#include <memory>

#include "plugins/transfer/common/RecDesc.h"

namespace cartavelo::transfer {
namespace {

TEST(RecDescTest, NumberTextsThatAreNoNumbersGiveZero) {
  struct TCase {
    const char* Id;
    const char* MaxLength;
    const char* Precision;
    std::int32_t WantId;
    std::int16_t WantMaxLength;
    float WantPrecision;
  };
  // The whole text must be a number that fits its type: a blank on either side gives 0, as do
  // 99999999999 for the 32-bit ID and 40000 for the 16-bit length, whose largest value is 32767.
  const TCase cases[] = {
      {"3", "40", "2", 3, 40, 2.0f},
      {"x", "abc", "", 0, 0, 0.0f},
      {"", "", "1.5", 0, 0, 1.5f},
      {" 3", "40 ", "two", 0, 0, 0.0f},
      {"-7", "+15", "0", -7, 15, 0.0f},
      {"99999999999", "40000", "", 0, 0, 0.0f},
      {"2147483647", "32767", "", 2147483647, 32767, 0.0f},
  };
  for (const TCase& c : cases) {
    const TDataDescRecClass entry(c.Id, "Name", "S", c.MaxLength, c.Precision);
    EXPECT_EQ(entry.ID, c.WantId) << c.Id;
    EXPECT_EQ(entry.MaxLength, c.WantMaxLength) << c.MaxLength;
    // Exact comparison works because 2.0 and 1.5 have exact float forms.
    EXPECT_EQ(entry.Precision, c.WantPrecision) << c.Precision;
    EXPECT_FALSE(entry.HasValue);
    EXPECT_TRUE(entry.Value.empty());
    EXPECT_FALSE(entry.InDetail);
  }
}

TEST(RecDescTest, ListsFindTheLastMatchAndNothingPastTheEnd) {
  TFieldDescListClass requests;
  for (const char* fieldNum : {"1", "2", "2", "3"}) {
    auto entry = std::make_unique<TFieldDescRecClass>();
    entry->FieldNum = fieldNum;
    // The ID is the position before adding, so the two entries numbered "2" get IDs "1" and "2"
    // and can be told apart.
    entry->ID = std::to_string(requests.Count());
    requests.Add(std::move(entry));
  }
  ASSERT_NE(requests.FindByFieldNum("2"), nullptr);
  EXPECT_EQ(requests.FindByFieldNum("2")->ID, "2");
  EXPECT_EQ(requests.FindByFieldNum("4"), nullptr);
  // Field numbers match as text, so "02" does not find "2".
  EXPECT_EQ(requests.FindByFieldNum("02"), nullptr);

  TDataDescListClass fields;
  fields.Add(std::make_unique<TDataDescRecClass>("1", "A", "S", "10", ""));
  fields.Add(std::make_unique<TDataDescRecClass>("2", "B", "F", "15", "2"));
  EXPECT_EQ(fields.Get(1)->Name, "B");
  EXPECT_EQ(fields.Get(static_cast<std::int64_t>(fields.Count())), nullptr);
  EXPECT_EQ(fields.Get(-1), nullptr);

  TFieldDescRecClass scratch;
  scratch.ID = "1";
  scratch.Precision = "2";
  scratch.Clear();
  EXPECT_TRUE(scratch.ID.empty() && scratch.Precision.empty());
}

}  // namespace
}  // namespace cartavelo::transfer
