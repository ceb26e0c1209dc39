#include "app/data/ShownDates.h"

#include "app/data/AppState.h"
#include "util/Dates.h"

namespace cartavelo {

std::string ShownDate(const TApplicationState& state, brisel::TDateTime date) {
  return qsutil::FormatDisplayDate(date,
                                   state.ProgramDateFormat.empty() ? qsutil::DateFormat() : state.ProgramDateFormat);
}

}  // namespace cartavelo
