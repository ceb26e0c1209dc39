#include "app/ui/widgets/DateEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <algorithm>

#include "app/data/UiServices.h"
#include "util/Dates.h"

namespace cartavelo {

TDateEdit::TDateEdit(QWidget* parent) : QLineEdit(parent) {
  resize(67, sizeHint().height());
  SetDateFormat(Format);
}

void TDateEdit::SetDateFormat(std::string format) {
  Format = std::move(format);
  std::string lowered = Format;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const qsutil::TPatternSeparators separators = qsutil::PatternSeparators(lowered);
  Separator1 = separators.First;
  Separator2 = separators.Second;
}

void TDateEdit::SetDate(brisel::TDateTime date) {
  Value = date;
  setText(QString::fromStdString(qsutil::FormatDisplayDate(date, Format)));
}

std::string DateErrorHeading(const std::exception& error, const char* formatHeading) {
  return dynamic_cast<const ENoSuchDateError*>(&error) != nullptr ? "Invalid date" : formatHeading;
}

bool TDateEdit::ParseText() {
  const qsutil::TTypedDate typed = qsutil::ReadTypedDate(text().toStdString(), Format);
  Value = typed.Kind == qsutil::TTypedDateKind::Date ? typed.Value : 0;
  return typed.Kind == qsutil::TTypedDateKind::Date;
}

bool TDateEdit::ValidateDate() {
  const std::string text = this->text().toStdString();
  const qsutil::TTypedDate typed = qsutil::ReadTypedDate(text, Format);
  const bool empty = typed.Kind == qsutil::TTypedDateKind::Empty;
  if (!ValidateInput || (empty && !RequiredField)) {
    if (ValidateInput && !text.empty()) clear();
    return true;
  }
  Value = typed.Kind == qsutil::TTypedDateKind::Date ? typed.Value : 0;
  switch (typed.Kind) {
    case qsutil::TTypedDateKind::Empty: throw ERequiredDateError("A date is required here.");
    case qsutil::TTypedDateKind::WrongFormat: throw EInvalidDateError(qsutil::InvalidDateMessage(text, Format));
    case qsutil::TTypedDateKind::NoSuchDate: throw ENoSuchDateError(qsutil::NoSuchDateMessage(text, typed));
    case qsutil::TTypedDateKind::Date: break;
  }
  setText(QString::fromStdString(qsutil::FormatDisplayDate(Value, Format)));
  return true;
}

void TDateEdit::CheckAndReport() {
  try {
    ValidateDate();
  } catch (const std::exception& error) {
    if (OnDateError) {
      OnDateError(error);
    } else {
      ShowOkMessage(UiServices(), "", error.what(), mkWarning);
    }
  }
}

bool TDateEdit::Accepts(const QString& typed) const {
  if (typed.size() != 1) return false;
  const QChar c = typed[0];
  if (c >= '0' && c <= '9') return true;
  // "-" steps the date unless the format separates by it; the other usual
  // separators are taken whatever the format, as people type them.
  if (c == '/' || c == '.' || c == ' ') return true;
  const std::string character = typed.toStdString();
  return Separator1.find(character) != std::string::npos || Separator2.find(character) != std::string::npos;
}

bool TDateEdit::SeparatorTypedAfterDigit() const {
  const QString before = text().left(hasSelectedText() ? selectionStart() : cursorPosition());
  if (before.isEmpty() || !before.back().isDigit()) return false;
  const auto separators = std::count_if(before.begin(), before.end(), [](QChar c) { return !c.isDigit(); });
  return separators < 2;
}

void TDateEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    CheckAndReport();
    if (SelectAllOnEntry) selectAll();
    // Enter also reaches the dialog, where it presses the default button.
    event->ignore();
    return;
  }
  const QString typed = event->text();
  const bool stepping =
      Format.find('-') == std::string::npos && (typed == "+" || (typed == "-" && !SeparatorTypedAfterDigit()));
  if (stepping) {
    try {
      const brisel::TDateTime stepped = Value + (typed == "+" ? 1 : -1);
      setText(QString::fromStdString(qsutil::FormatDisplayDate(stepped, Format)));
      Value = stepped;
      if (SelectAllOnEntry) selectAll();
    } catch (const std::exception&) {
      // A step beyond the calendar leaves the text as it was.
    }
    event->accept();
    return;
  }
  // Keys that type nothing (arrows, Home, Delete, clipboard shortcuts) keep
  // their editing meaning; of the characters only digits, the separators
  // and Backspace reach the text.
  // Escape too, which the edit leaves to its window, where it closes a
  // form with Cancel or Close.
  if (typed.isEmpty() || !typed[0].isPrint() || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
      (event->modifiers() & Qt::ControlModifier) || Accepts(typed) || (typed == "-" && SeparatorTypedAfterDigit())) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  event->accept();
}

void TDateEdit::focusOutEvent(QFocusEvent* event) {
  // Another window becoming active, or a menu opening, leaves the focus
  // with the edit in its window: it has not left the control.
  const bool left = event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
  if (left && OnExit) OnExit();
  QLineEdit::focusOutEvent(event);
  if (left && !hasFocus()) CheckAndReport();
}

}  // namespace cartavelo
