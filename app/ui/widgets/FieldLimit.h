// Edits bound to a table column hold at most the column's size in bytes of
// UTF-8, as the column stores them. A line edit's own maximum counts UTF-16
// units, which lets "é" or "€" run past the column; LimitToFieldSize keeps
// the bytes instead: typing or pasting past the size is refused (a paste is
// cut at the last whole character that fits), and a text set by the program
// is cut the same way.
//
//   LimitToFieldSize(*txtBoxNumber, 20);                 // Box.BoxNumber is 20 bytes
//   SetFieldText(*txtBoxNumber, QString::fromStdString(box.BoxNumber));
//
// Main thread only.
#pragma once

#include <QString>
#include <QValidator>

class QLineEdit;

namespace cartavelo {

// The longest start of text whose UTF-8 form has at most bytes bytes,
// never ending inside a character (a surrogate pair stays whole).
QString CutToFieldBytes(const QString& text, int bytes);

class TFieldSizeValidator : public QValidator {
 public:
  TFieldSizeValidator(int bytes, QObject* parent);
  State validate(QString& input, int& position) const override;
  void fixup(QString& input) const override;
  int Bytes() const { return Limit; }

 private:
  int Limit;
};

// Installs the limit on edit (its maximum length as a bound of UTF-16
// units too, which is never tighter than the bytes).
void LimitToFieldSize(QLineEdit& edit, int bytes);
// The same, for a form that also allows at most characters characters
// (a shorter limit than its column's bytes).
void LimitToFieldSize(QLineEdit& edit, int bytes, int characters);
// Sets the text, cut to the edit's limit when it has one.
void SetFieldText(QLineEdit& edit, const QString& text);

}  // namespace cartavelo
