/*
 * Turns a page range or selection text into page numbers, and a saved name into an installed
 * printer. ParsePageSelection walks the text through ReadNumber, which consumes what it reads, and
 * SelectedPages clips the resulting ranges to the document.
 */
#include "platform/report/PrintChoice.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace cartavelo::report {

namespace {

bool ReadNumber(std::string_view& text, std::int32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  std::int64_t number = 0;
  while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
    number = number * 10 + (text.front() - '0');
    // Tested after each digit, so a long run of digits cannot overflow; 1000000 itself still
    // passes.
    if (number > 1000000) return false;
    text.remove_prefix(1);
  }
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  value = static_cast<std::int32_t>(number);
  return true;
}

}  // namespace

std::optional<std::vector<std::pair<std::int32_t, std::int32_t>>> ParsePageSelection(std::string_view text) {
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
  while (true) {
    std::int32_t first = 0;
    if (!ReadNumber(text, first) || first < 1) return std::nullopt;
    // A lone number is a range of one page: "7" becomes 7..7.
    std::int32_t last = first;
    if (!text.empty() && text.front() == '-') {
      text.remove_prefix(1);
      if (!ReadNumber(text, last) || last < first) return std::nullopt;
    }
    ranges.emplace_back(first, last);
    // Success is only possible right after a number, so a trailing comma as in "1-3," is refused.
    if (text.empty()) return ranges;
    if (text.front() != ',') return std::nullopt;
    text.remove_prefix(1);
  }
}

std::vector<std::int32_t> SelectedPages(const TPageRange& range, std::int32_t pageCount) {
  std::vector<std::int32_t> pages;
  if (!range.Selection.empty()) {
    auto ranges = ParsePageSelection(range.Selection);
    // A malformed selection prints nothing rather than falling back to First..Last.
    if (!ranges) return pages;
    // The set sorts and drops repeats: "3,1-3" gives 1, 2, 3.
    std::set<std::int32_t> chosen;
    for (auto [first, last] : *ranges)
      for (std::int32_t page = first; page <= std::min(last, pageCount); ++page) chosen.insert(page);
    return {chosen.begin(), chosen.end()};
  }
  for (std::int32_t page = std::max(range.First, 1); page <= std::min(range.Last, pageCount); ++page)
    pages.push_back(page);
  return pages;
}

std::string ChoosePrinter(const std::vector<std::string>& installed, const std::string& defaultPrinter,
                          const std::string& savedName) {
  // Whole names are compared, case included.
  if (!savedName.empty() && std::find(installed.begin(), installed.end(), savedName) != installed.end())
    return savedName;
  if (!defaultPrinter.empty() && std::find(installed.begin(), installed.end(), defaultPrinter) != installed.end())
    return defaultPrinter;
  return std::string();
}

}  // namespace cartavelo::report
