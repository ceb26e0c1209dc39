#include "app/data/ShownDates.h"

#include "app/data/AppState.h"
#include "util/Dates.h"

namespace cartavelo {

std::string ShownDate(const TApplicationState& state, brisel::TDateTime date) {
  std::string format = state.ProgramDateFormat;
  if (format.empty()) format = qsutil::DateFormat();
  brisel::TFormatSettings settings = brisel::DefaultFormatSettings();
  settings.DateSeparator.assign(1, '/');
  return brisel::FormatDateTime(format, date, settings);
}

}  // namespace cartavelo
