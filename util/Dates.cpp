#include "util/Dates.h"

#include <QLocale>
#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/Numeric.h"

namespace qsutil {

namespace {

using brisel::EConvertError;

struct TDateParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
};

std::int32_t DayNumberOf(TDateTime value) {
  const std::int32_t dayNumber = brisel::DateTimeToEngineDate(value);
  // Beyond the calendar a year soon outgrows the 16-bit results; raising
  // there beats answering a wrapped year.
  if (dayNumber > brisel::MaxDayNumber) throw EConvertError("Invalid date-time value");
  return dayNumber;
}

TDateParts Decode(TDateTime value) {
  TDateParts parts;
  brisel::DecodeDayNumber(DayNumberOf(value), parts.Year, parts.Month, parts.Day);
  return parts;
}

// The month of the day after value's day.
int MonthOfNextDay(TDateTime value) {
  int year = 0, month = 0, day = 0;
  brisel::DecodeDayNumber(std::int64_t{DayNumberOf(value)} + 1, year, month, day);
  return month;
}

// Moves whole years out of a month number that has left 1 to 12: month 0 is
// December of the year before, month 13 January of the next.
void CarryMonths(std::int64_t& year, std::int64_t& month) {
  std::int64_t years = (month - 1) / 12;
  std::int64_t monthIndex = (month - 1) % 12;
  if (monthIndex < 0) {
    monthIndex += 12;
    --years;
  }
  year += years;
  month = monthIndex + 1;
}

// Only the short months cut the day: a 31-day month keeps even a day above
// 31, which the encoder then refuses.
int ClampDay(std::int64_t year, int month, int day) {
  const int length = brisel::DaysInAMonth(static_cast<int>(year), month);
  return length == 31 ? day : std::min(day, length);
}

// The date of a computed year; a year outside the calendar is pinned just
// beyond it, so that the encoder refuses it rather than a narrowing cast
// folding it back inside.
TDateTime EncodeResult(std::int64_t year, int month, int day) {
  return brisel::EncodeDate(static_cast<int>(std::clamp<std::int64_t>(year, 0, 10000)), month, day);
}

}  // namespace

std::int32_t MonthDiff(TDateTime date1, TDateTime date2) {
  const TDateParts first = Decode(date1);
  const TDateParts second = Decode(date2);
  std::int32_t count = 12 * (second.Year - first.Year) + (second.Month - first.Month);
  if (date1 > date2) {
    if (second.Day > first.Day) ++count;
  } else if (first.Day > second.Day && MonthOfNextDay(date2) <= second.Month) {
    --count;
  }
  return count;
}

std::int32_t YearDiff(TDateTime date1, TDateTime date2) {
  const TDateParts first = Decode(date1);
  const TDateParts second = Decode(date2);
  std::int32_t count = second.Year - first.Year;
  if (date1 > date2) {
    if (second.Month > first.Month || (second.Month == first.Month && second.Day > first.Day)) ++count;
  } else if (first.Month > second.Month) {
    --count;
  } else if (first.Month == second.Month && first.Day > second.Day && MonthOfNextDay(date2) <= second.Month) {
    --count;
  }
  return count;
}

std::uint16_t Year(TDateTime date) { return static_cast<std::uint16_t>(Decode(date).Year); }

std::uint16_t Month(TDateTime date) { return static_cast<std::uint16_t>(Decode(date).Month); }

std::uint16_t Day(TDateTime date) { return static_cast<std::uint16_t>(Decode(date).Day); }

TDateTime AddMonths(TDateTime date, std::int32_t months) {
  TDateParts parts = Decode(date);
  if (parts.Day == 0) {
    parts.Month = 1;
    parts.Day = 1;
  }
  std::int64_t year = parts.Year;
  std::int64_t month = std::int64_t{parts.Month} + months;
  CarryMonths(year, month);
  return EncodeResult(year, static_cast<int>(month), ClampDay(year, static_cast<int>(month), parts.Day));
}

TDateTime AddYears(TDateTime date, std::int16_t years) {
  const TDateParts parts = Decode(date);
  const std::int64_t year = std::int64_t{parts.Year} + years;
  int day = parts.Day;
  if (parts.Month == 2 && day == 29 && !brisel::IsLeapYear(static_cast<int>(year))) day = 28;
  return EncodeResult(year, parts.Month, day);
}

std::uint8_t DaysInMonth(TDateTime date) {
  const TDateParts parts = Decode(date);
  return static_cast<std::uint8_t>(brisel::DaysInAMonth(parts.Year, parts.Month == 0 ? 2 : parts.Month));
}

TDateTime NearestValidDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  std::int64_t wideYear = year;
  std::int64_t wideMonth = month;
  int wideDay = day;
  if (wideDay == 0) {
    --wideMonth;
    wideDay = 31;
  }
  CarryMonths(wideYear, wideMonth);
  return EncodeResult(wideYear, static_cast<int>(wideMonth), ClampDay(wideYear, static_cast<int>(wideMonth), wideDay));
}

namespace {

bool IsPatternLetter(char c) { return c == 'd' || c == 'm' || c == 'y' || c == 'D' || c == 'M' || c == 'Y'; }

// A pattern's letter runs and the texts between them, in order: runs at the
// even places, separators at the odd ones.
std::vector<std::string_view> PatternPieces(std::string_view pattern) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const bool letters = pieces.size() % 2 == 0;
    const std::size_t start = at;
    while (at < pattern.size() && IsPatternLetter(pattern[at]) == letters) ++at;
    pieces.push_back(pattern.substr(start, at - start));
  }
  return pieces;
}

bool HasTheThreeRuns(const std::vector<std::string_view>& pieces) {
  if (pieces.size() < 5) return false;
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < 5; i += 2) runs.emplace_back(pieces[i]);
  std::sort(runs.begin(), runs.end());
  return runs == std::vector<std::string>{"dd", "mm", "yyyy"} &&
         (pieces.size() == 5 || (pieces.size() == 6 && !pieces[5].empty()));
}

bool IsBlankText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

}  // namespace

std::string DateFormat() {
  const std::string shortFormat = QLocale().dateFormat(QLocale::ShortFormat).toStdString();
  std::string mask = brisel::DateEditMask(shortFormat);
  mask.resize(brisel::Utf8CutLength(mask, brisel::MaxShortTextLength));
  const std::vector<std::string_view> pieces = PatternPieces(mask);
  if (!HasTheThreeRuns(pieces)) return "mm/dd/yyyy";
  if (IsBlankText(pieces[1]) || IsBlankText(pieces[3])) {
    // Blanks alone are no separator a user would type or see as one.
    return std::string(pieces[0]) + "/" + std::string(pieces[2]) + "/" + std::string(pieces[4]);
  }
  return mask;
}

namespace {

// Which of the three parts of a typed date holds a letter run of pattern.
enum class TPart : std::uint8_t { First, Middle, Last };

// The part of run ("yyyy", "mm", "dd") in pattern: first when the pattern
// opens with it, last when it is the third run (also of a pattern that ends
// in a separator, "yyyy. mm. dd."), middle otherwise.
TPart PartOf(std::string_view pattern, std::string_view run) {
  std::string lowered(pattern);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string_view> pieces = PatternPieces(lowered);
  if (!pieces.empty() && pieces[0] == run) return TPart::First;
  if (pieces.size() >= 5 && pieces[4] == run) return TPart::Last;
  return TPart::Middle;
}

// A whole number of decimal digits only (no sign, no blanks); false for an
// empty text or one too long to be a date's part.
bool ReadDigits(std::string_view text, int& value) {
  if (text.empty() || text.size() > 4) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

TPatternSeparators PatternSeparators(std::string_view pattern) {
  TPatternSeparators separators;
  std::size_t at = 0;
  const auto skip = [&](bool letters) {
    const std::size_t start = at;
    while (at < pattern.size() && IsPatternLetter(pattern[at]) == letters) ++at;
    return pattern.substr(start, at - start);
  };
  skip(true);
  separators.First = skip(false);
  skip(true);
  separators.Second = skip(false);
  return separators;
}

int ExpandShortYear(int year) { return brisel::ExpandTwoDigitYear(year, brisel::DefaultFormatSettings()); }

namespace {

// The date of the three parts of a text, each standing for the run of
// pattern in its place; a part read from the end takes at most its first
// four (year) or two characters.
TTypedDate DateOfParts(const std::string_view (&parts)[3], std::string_view pattern) {
  const auto pick = [&](std::string_view run, std::size_t lastLength) {
    const TPart part = PartOf(pattern, run);
    const std::string_view found = parts[static_cast<int>(part)];
    return part == TPart::Last ? found.substr(0, lastLength) : found;
  };
  TTypedDate typed;
  const std::string_view yearText = pick("yyyy", 4);
  if (!ReadDigits(yearText, typed.Year) || !ReadDigits(pick("mm", 2), typed.Month) ||
      !ReadDigits(pick("dd", 2), typed.Day))
    return typed;
  if (yearText.size() <= 2) typed.Year = ExpandShortYear(typed.Year);
  typed.Kind = brisel::TryEncodeDate(typed.Year, typed.Month, typed.Day, typed.Value) ? TTypedDateKind::Date
                                                                                      : TTypedDateKind::NoSuchDate;
  return typed;
}

bool IsUsualSeparator(char c) { return c == '/' || c == '.' || c == '-' || c == ' '; }

}  // namespace

bool TryParseDisplayDate(std::string_view text, std::string_view pattern, TDateTime& value) {
  const TPatternSeparators separators = PatternSeparators(pattern);
  if (separators.First.empty() || separators.Second.empty()) return false;
  const std::size_t first = text.find(separators.First);
  if (first == std::string_view::npos) return false;
  const std::size_t middleStart = first + separators.First.size();
  const std::string_view window = text.substr(middleStart, 10);
  const std::size_t second = window.find(separators.Second);
  if (second == std::string_view::npos) return false;
  const std::string_view parts[3] = {text.substr(0, first), text.substr(middleStart, second),
                                     text.substr(middleStart + second + separators.Second.size())};
  const TTypedDate typed = DateOfParts(parts, pattern);
  if (typed.Kind != TTypedDateKind::Date) return false;
  value = typed.Value;
  return true;
}

TTypedDate ReadTypedDate(std::string_view text, std::string_view pattern) {
  const TPatternSeparators separators = PatternSeparators(pattern);
  if (separators.First.empty() || separators.Second.empty()) return {};
  const auto isSeparator = [&](char c) {
    return IsUsualSeparator(c) || separators.First.find(c) != std::string::npos ||
           separators.Second.find(c) != std::string::npos;
  };
  if (std::all_of(text.begin(), text.end(), isSeparator)) return {.Kind = TTypedDateKind::Empty};
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return text.substr(start, at - start);
  };
  // The pattern's own separator, else any one usual one.
  const auto separator = [&](std::string_view own) {
    if (text.substr(at).starts_with(own)) {
      at += own.size();
      return true;
    }
    if (at < text.size() && IsUsualSeparator(text[at])) {
      ++at;
      return true;
    }
    return false;
  };
  std::string_view parts[3];
  parts[0] = digits();
  if (!separator(separators.First)) return {};
  parts[1] = digits();
  if (!separator(separators.Second)) return {};
  parts[2] = digits();
  // A pattern may end in a separator ("yyyy. mm. dd."); nothing else may follow.
  const std::string_view rest = text.substr(at);
  if (!std::all_of(rest.begin(), rest.end(), isSeparator)) return {};
  return DateOfParts(parts, pattern);
}

std::string NoSuchDateMessage(std::string_view text, const TTypedDate& typed) {
  static constexpr const char* MonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
  std::string why;
  if (typed.Month < 1 || typed.Month > 12) {
    why = "There is no month " + std::to_string(typed.Month) + "; the months are numbered 1 to 12.";
  } else if (typed.Year < 1) {
    why = "There is no year 0.";
  } else {
    why = std::string(MonthNames[typed.Month - 1]) + " " + std::to_string(typed.Year) + " has " +
          std::to_string(brisel::DaysInAMonth(typed.Year, typed.Month)) + " days.";
  }
  return "The date you entered - " + std::string(text) + " - is not a date.\n\n " + why;
}

namespace {

brisel::TFormatSettings DisplayDateSettings() {
  brisel::TFormatSettings settings = brisel::DefaultFormatSettings();
  // The pattern's own "/" stands as written.
  settings.DateSeparator = "/";
  return settings;
}

}  // namespace

std::string FormatDisplayDate(TDateTime value, std::string_view pattern) {
  return brisel::FormatDateTime(pattern, value, DisplayDateSettings());
}

TDisplayDateFormat::TDisplayDateFormat(std::string pattern)
    : PatternText(std::move(pattern)), Settings(DisplayDateSettings()) {}

std::string TDisplayDateFormat::Format(TDateTime value) const {
  return brisel::FormatDateTime(PatternText, value, Settings);
}

std::string InvalidDateMessage(std::string_view text, std::string_view pattern) {
  return "The date you entered - " + std::string(text) +
         " - is not valid.\n\n Please make sure your date is in the \"" + std::string(pattern) + "\" format.";
}

TDateTime TextToDate(std::string_view text, std::string_view pattern) {
  TDateTime value = 0;
  if (!TryParseDisplayDate(text, pattern, value)) throw EConvertError(InvalidDateMessage(text, pattern));
  return value;
}

}  // namespace qsutil
