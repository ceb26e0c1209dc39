#include "app/data/ShownDates.h"

#include "app/data/AppState.h"

namespace cartavelo {

namespace {

std::string ShownPattern(const TApplicationState& state) {
  return state.ProgramDateFormat.empty() ? qsutil::DateFormat() : state.ProgramDateFormat;
}

}  // namespace

std::string ShownDate(const TApplicationState& state, brisel::TDateTime date) {
  return qsutil::FormatDisplayDate(date, ShownPattern(state));
}

TShownDates::TShownDates(const TApplicationState& state) : Format(ShownPattern(state)) {}

}  // namespace cartavelo
