// The dates a grid fill shows: one TShownDates for the whole fill writes the
// same text as ShownDate for every value, also for values it met before and
// past the number of texts it keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/AppState.h"
#include "app/data/ShownDates.h"
#include "engine/lib/DateTime.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;
using brisel::TDateTime;

TEST(ShownDatesTest, AFillShowsEachValueAsShownDateDoesWhetherMetBeforeOrNot) {
  const TDateTime day = EncodeDate(2024, 2, 29);
  // The same day at other times of day, and days next to each other: a text
  // kept for one of them must never stand for another.
  const std::vector<TDateTime> values = {day,        day + 0.25, day + 0.5,  day + 1, day - 1,
                                         day + 0.75, day,        day + 0.25, day + 1, EncodeDate(1999, 12, 31)};
  // The empty format stands for the user's own short date format.
  const std::vector<std::string> formats = {"mm/dd/yyyy", "dd.mm.yyyy", "yyyy-mm-dd hh:nn", "d/m/yy", ""};
  for (const std::string& format : formats) {
    SCOPED_TRACE("format \"" + format + "\"");
    TApplicationState state;
    state.ProgramDateFormat = format;
    const TShownDates dates(state);
    for (int pass = 0; pass < 2; ++pass) {
      for (const TDateTime value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(dates(value), ShownDate(state, value));
      }
    }
  }
}

TEST(ShownDatesTest, AFillOfMoreDatesThanItKeepsShowsEveryOneRight) {
  TApplicationState state;
  state.ProgramDateFormat = "dd.mm.yyyy hh:nn";
  const TShownDates dates(state);
  const TDateTime first = EncodeDate(2000, 1, 1);
  const auto count = static_cast<int>(TShownDates::MemoLimit) + 500;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < count; ++i) {
      const TDateTime value = first + i + (i % 4) * 0.25;
      ASSERT_EQ(dates(value), ShownDate(state, value)) << "day " << i << ", pass " << pass;
    }
  }
}

}  // namespace
}  // namespace cartavelo
