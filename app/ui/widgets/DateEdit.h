// The one-line edit in which every date of the program is typed. It lets
// through only digits, the separators of its DateFormat and the usual ones
// ("/", ".", blank, and "-" where it is one of the format's separators or is
// typed just after a digit of a date still short of its two separators, as
// in "15-03-2025"), steps the date by a day with "+" and "-" (elsewhere,
// when "-" is no separator of the format), checks the text on
// Enter and when the focus leaves it, and shows a valid date again in its
// own format (1/2/05 becomes 01/02/2005 under "mm/dd/yyyy"). Dates are read
// and written by the utility library's display patterns (util/Dates.h), the
// same rule for two-digit years as everywhere in the system.
//
//   txtStoreDate->SetDateFormat(AppState().ProgramDateFormat);
//   txtStoreDate->OnExit = [this] { if (cancelling) txtStoreDate->ValidateInput = false; };
//   txtStoreDate->OnDateError = [this](const std::exception& e) { ShowOkMessage(Ui, "Date error", e.what()); };
//
// Errors of the checks that the edit runs itself (Enter, leaving) go to
// OnDateError, never into the event loop; ValidateDate called by a form
// raises them to the form. Main thread only.
#pragma once

#include <QLineEdit>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/lib/DateTime.h"

namespace cartavelo {

class ERequiredDateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EInvalidDateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text in the format whose numbers name no day (31/02/2026).
class ENoSuchDateError : public EInvalidDateError {
 public:
  using EInvalidDateError::EInvalidDateError;
};

// The heading a form shows over a date error of the edit: formatHeading for
// a text that is not in the format, "Invalid date" for a date the calendar
// does not have.
std::string DateErrorHeading(const std::exception& error, const char* formatHeading);

class TDateEdit : public QLineEdit {
 public:
  explicit TDateEdit(QWidget* parent = nullptr);

  const std::string& DateFormat() const { return Format; }
  void SetDateFormat(std::string format);
  bool ValidateInput = true;
  bool RequiredField = false;
  // Select the whole text when stepped or checked by Enter.
  bool SelectAllOnEntry = true;

  brisel::TDateTime Date() const { return Value; }
  // Stores date and shows it in DateFormat; no check.
  void SetDate(brisel::TDateTime date);
  // Reads the text into Date; false (Date 0) when it does not read.
  bool ParseText();
  // True for a text that may stay; raises ERequiredDateError for an empty
  // required one (blanks and separators are empty), EInvalidDateError for
  // one that is not in the format (its message names DateFormat) and
  // ENoSuchDateError for one that names no day. A text that reads is shown
  // in DateFormat, an empty optional one is cleared.
  bool ValidateDate();

  // Runs first when the focus leaves; may switch ValidateInput off.
  std::function<void()> OnExit;
  // The errors of the checks on Enter and on leaving. None: the message
  // shows through the installed user-interface services.
  std::function<void(const std::exception&)> OnDateError;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void CheckAndReport();
  bool Accepts(const QString& typed) const;
  // Whether a "-" typed now follows a digit of a date that still lacks one
  // of its two separators.
  bool SeparatorTypedAfterDigit() const;

  std::string Format = "mm/dd/yyyy";
  std::string Separator1;
  std::string Separator2;
  brisel::TDateTime Value = 0;
};

}  // namespace cartavelo
