// Dates as the data layer shows them in grids and messages: in the program's
// own date format once the start-up has set it (the state's
// ProgramDateFormat), else in the user's short date format, the format's
// separators standing as written.
//
//   row.Cells.push_back(ShownDate(context.State, box.CreateDate));
#pragma once

#include <string>

#include "engine/components/BriselTypes.h"

namespace cartavelo {

struct TApplicationState;

std::string ShownDate(const TApplicationState& state, brisel::TDateTime date);

}  // namespace cartavelo
