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
#pragma once

#include <string>

#include "engine/components/BriselTypes.h"
#include "util/Dates.h"

namespace cartavelo {

struct TApplicationState;

std::string ShownDate(const TApplicationState& state, brisel::TDateTime date);

// The format ShownDate uses, made once from the state as it is now.
class TShownDates {
 public:
  explicit TShownDates(const TApplicationState& state);
  std::string operator()(brisel::TDateTime date) const { return Format.Format(date); }

 private:
  qsutil::TDisplayDateFormat Format;
};

}  // namespace cartavelo
