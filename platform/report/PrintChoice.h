// What a print job prints and where: the pages of a page range or a page
// selection text, and the printer a saved name chooses. Plain values, so
// that the setup dialog, the preview and the generator decide alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cartavelo::report {

// The pages the setup dialog asks for: From..To, or a selection text such
// as "1-3,7" when one is set (it then wins).
struct TPageRange {
  std::int32_t First = 1;
  std::int32_t Last = 9999;
  std::string Selection;
};

// What the setup dialog settles for one print job.
struct TPrintSettings {
  std::string PrinterName;  // empty: the default printer
  TPageRange Range;
  std::int32_t Copies = 1;
  bool Collate = false;
  bool Duplex = false;
  // Print into this PDF file instead of on the printer (tests, and a
  // machine without printers).
  std::string OutputFile;
};

// How a print job ended. The user cancelled it either in the setup dialog or
// while its pages were being made, or the printer failed it: then Reason
// says why, in words for the user ("The printer \"Front\" would not
// start.").
enum class TPrintOutcome : std::uint8_t { Printed, SetupCancelled, RunCancelled, Failed };
struct TPrintResult {
  TPrintOutcome Outcome = TPrintOutcome::Printed;
  std::string Reason;
  static TPrintResult Failure(std::string reason) { return {TPrintOutcome::Failed, std::move(reason)}; }
};

// The numbers and ranges of a selection text ("1-3,7", blanks allowed);
// nothing when the text is empty or not of that form, or a range runs
// backwards or starts at 0.
std::optional<std::vector<std::pair<std::int32_t, std::int32_t>>> ParsePageSelection(std::string_view text);

// The 1-based pages of a document of pageCount pages that the range
// selects, in order, each once; pages past the end are left out.
std::vector<std::int32_t> SelectedPages(const TPageRange& range, std::int32_t pageCount);

// The printer a saved name chooses among the installed ones: the one of
// exactly that name, else the default printer, else none (empty). A saved
// name that is empty or names no printer never picks another printer that
// merely contains it.
std::string ChoosePrinter(const std::vector<std::string>& installed, const std::string& defaultPrinter,
                          const std::string& savedName);

}  // namespace cartavelo::report
