// Dates as the data layer shows them in grids and messages: in the program's
// own date format once the start-up has set it (the state's
// ProgramDateFormat), else in the user's short date format, the format's
// separators standing as written.
//
//   row.Cells.push_back(ShownDate(context.State, box.CreateDate));
//
// A grid fill makes the format once and writes every cell with it:
//
//   const TShownDates dates(context.State);
//   row.Cells.push_back(dates(box.CreateDate));
//
// Grids show the same few dates again and again (boxes made on one day, one
// destroy date for a batch): TShownDates keeps the text of each date value
// it formatted, up to MemoLimit of them, and hands it out again for the same
// value. An object serves one fill on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/components/BriselTypes.h"
#include "util/Dates.h"

namespace cartavelo {

struct TApplicationState;

std::string ShownDate(const TApplicationState& state, brisel::TDateTime date);

// The format ShownDate uses, made once from the state as it is now.
class TShownDates {
 public:
  static constexpr std::size_t MemoLimit = 4096;

  explicit TShownDates(const TApplicationState& state);
  std::string operator()(brisel::TDateTime date) const;

 private:
  qsutil::TDisplayDateFormat Format;
  // The texts made so far, by the date's exact bits: two values that differ
  // in any bit are formatted each on its own.
  mutable std::unordered_map<std::uint64_t, std::string> Shown;
};

}  // namespace cartavelo
