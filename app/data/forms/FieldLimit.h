// One-line edits hold one line, and edits bound to a table column hold at
// most the column's size in bytes of UTF-8, as the column stores them.
//
// A line edit keeps the line breaks of a pasted or dropped text (it only
// draws them as spaces), so a field would store a text of several lines:
// here each run of line breaks becomes one space as it arrives.
//
// A line edit's own maximum counts UTF-16 units, which lets "é" or "€" run
// past the column, and it cuts a paste silently before anything else sees
// it. LimitToFieldSize keeps the bytes instead (and, where the form asks for
// fewer, the characters): a keystroke past the size is refused, a paste is
// cut at the last whole character that fits and the user is told so, and a
// text set by the program is cut the same way.
//
//   LimitToFieldSize(*txtBoxNumber, 20, Ui);             // Box.BoxNumber is 20 bytes
//   SetFieldText(*txtBoxNumber, QString::fromStdString(box.BoxNumber));
//   KeepOneLine(*txtName, Ui);                           // a search text
//
// Main thread only.
#pragma once

#include <QString>
#include <QValidator>

class QLineEdit;

namespace cartavelo {

class TUiServices;

// The longest start of text whose UTF-8 form has at most bytes bytes,
// never ending inside a character (a surrogate pair stays whole).
QString CutToFieldBytes(const QString& text, int bytes);
// Text with each run of line breaks (CR, LF, the Unicode line and paragraph
// separators) as one space.
QString JoinLines(const QString& text);

// What a one-line edit may hold: at most Bytes bytes of UTF-8 and at most
// Characters characters (0: no limit of that kind). A user's insertion of
// more than one character that had to be cut is reported through ui, once
// the edit has taken it.
class TFieldSizeValidator : public QValidator {
 public:
  TFieldSizeValidator(int bytes, int characters, TUiServices& ui, QLineEdit& edit);
  State validate(QString& input, int& position) const override;
  void fixup(QString& input) const override;
  int Bytes() const { return LimitBytes; }
  int Characters() const { return LimitCharacters; }
  // The longest start of text within both limits.
  QString Cut(const QString& text) const;

 private:
  // Tells that the edit, now holding held, kept kept of the inserted
  // characters.
  void TellCut(const QString& held, int kept, int inserted) const;

  int LimitBytes;
  int LimitCharacters;
  TUiServices& Ui;
  QLineEdit& Edit;
  // The text as the edit last held it, to find what an edit inserts.
  mutable QString Previous;
};

// Installs the limit of a column of bytes bytes on edit.
void LimitToFieldSize(QLineEdit& edit, int bytes, TUiServices& ui);
// The same, for a form that also allows at most characters characters
// (a shorter limit than its column's bytes).
void LimitToFieldSize(QLineEdit& edit, int bytes, int characters, TUiServices& ui);
// One line, of at most characters characters when that is not 0, for an
// edit that no column bounds.
void KeepOneLine(QLineEdit& edit, TUiServices& ui, int characters = 0);
// Sets the text, on one line and cut to the edit's limit when it has one.
void SetFieldText(QLineEdit& edit, const QString& text);

}  // namespace cartavelo
