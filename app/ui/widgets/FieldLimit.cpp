/*
 * Measures text by its UTF-8 length and cuts it between characters. CutToFieldBytes does the
 * cutting for both ways text reaches an edit: the validator applies it to what the user types or
 * pastes, SetFieldText to what the program sets. The validator installed on the edit also carries
 * the limit, so SetFieldText looks it up there.
 */
#include "app/ui/widgets/FieldLimit.h"

#include <QLineEdit>

namespace cartavelo {

QString CutToFieldBytes(const QString& text, int bytes) {
  int used = 0;
  qsizetype end = 0;
  while (end < text.size()) {
    const QChar c = text[end];
    const bool pair = c.isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(c, text[end + 1]) : c.unicode();
    // With bytes at 5, "ab€d" counts 1, 1 and 3 and stops before the "d". A surrogate without its
    // partner counts 3.
    const int length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (used + length > bytes) break;
    used += length;
    end += pair ? 2 : 1;
  }
  return text.left(end);
}

TFieldSizeValidator::TFieldSizeValidator(int bytes, QObject* parent) : QValidator(parent), Limit(bytes) {}

QValidator::State TFieldSizeValidator::validate(QString& input, int& position) const {
  if (input.toUtf8().size() <= Limit) return Acceptable;
  // Too long after a paste or a keystroke: keep what fits of the text
  // before the cursor and after it, so that the user's edit is cut, not
  // the text that was there.
  const QString before = input.left(position);
  const QString after = input.mid(position);
  const int afterBytes = static_cast<int>(after.toUtf8().size());
  if (afterBytes > Limit) return Invalid;
  // With a limit of 5, "€" typed into "abcd" after "b" gives 7 bytes: "cd" keeps its 2, 3 remain
  // for "ab€", and the cut returns "ab", so the keystroke drops out.
  const QString kept = CutToFieldBytes(before, Limit - afterBytes);
  input = kept + after;
  position = static_cast<int>(kept.size());
  return input.toUtf8().size() <= Limit ? Acceptable : Invalid;
}

void TFieldSizeValidator::fixup(QString& input) const { input = CutToFieldBytes(input, Limit); }

void LimitToFieldSize(QLineEdit& edit, int bytes) {
  edit.setMaxLength(bytes);
  edit.setValidator(new TFieldSizeValidator(bytes, &edit));
  // Sets the present text again, because installing a validator does not shorten what the edit
  // already holds.
  SetFieldText(edit, edit.text());
}

void LimitToFieldSize(QLineEdit& edit, int bytes, int characters) {
  LimitToFieldSize(edit, bytes);
  if (characters < edit.maxLength()) edit.setMaxLength(characters);
}

void SetFieldText(QLineEdit& edit, const QString& text) {
  const auto* limit = dynamic_cast<const TFieldSizeValidator*>(edit.validator());
  edit.setText(limit != nullptr ? CutToFieldBytes(text, limit->Bytes()) : text);
}

}  // namespace cartavelo
