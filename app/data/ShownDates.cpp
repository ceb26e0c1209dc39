/*
 * Formats dates in the program's own format or else the user's, with an object that remembers the
 * texts it already made for a run of cells.
 */
#include "app/data/ShownDates.h"

#include <bit>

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

std::string TShownDates::operator()(brisel::TDateTime date) const {
  const auto bits = std::bit_cast<std::uint64_t>(date);
  if (const auto known = Shown.find(bits); known != Shown.end()) return known->second;
  std::string text = Format.Format(date);
  // Once 4096 texts are held nothing is evicted: known dates still come from the map, and new ones
  // are formatted each time.
  if (Shown.size() < MemoLimit) Shown.emplace(bits, text);
  return text;
}

}  // namespace cartavelo
