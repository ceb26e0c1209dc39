#include "app/data/forms/FieldLimit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <climits>
#include <string>

#include "app/data/UiServices.h"

namespace cartavelo {

namespace {

// The UTF-8 length of the character starting at text[at], and how many
// UTF-16 units it takes there.
struct TCharacterAt {
  int Bytes;
  int Units;
};

TCharacterAt CharacterAt(const QString& text, qsizetype at) {
  const QChar c = text[at];
  const bool pair = c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
  const char32_t code = pair ? QChar::surrogateToUcs4(c, text[at + 1]) : c.unicode();
  return {code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4, pair ? 2 : 1};
}

// The longest start of text of at most bytes bytes and characters
// characters, never ending inside a character.
QString CutTo(const QString& text, int bytes, int characters) {
  int usedBytes = 0;
  int usedCharacters = 0;
  qsizetype end = 0;
  while (end < text.size()) {
    const TCharacterAt next = CharacterAt(text, end);
    if (usedBytes + next.Bytes > bytes || usedCharacters + 1 > characters) break;
    usedBytes += next.Bytes;
    ++usedCharacters;
    end += next.Units;
  }
  return text.left(end);
}

int CharacterCount(const QString& text) {
  int count = 0;
  for (qsizetype at = 0; at < text.size(); at += CharacterAt(text, at).Units) ++count;
  return count;
}

bool IsLineBreak(QChar c) { return c == '\r' || c == '\n' || c == QChar(0x2028) || c == QChar(0x2029); }

// What the user reads beside the edit: its label's caption without the
// mnemonic marks and a closing colon.
QString FieldCaption(const QLineEdit& edit) {
  const QWidget* field = qobject_cast<const QComboBox*>(edit.parentWidget()) ? edit.parentWidget() : &edit;
  for (const QLabel* label : edit.window()->findChildren<QLabel*>()) {
    if (label->buddy() != field) continue;
    QString caption;
    const QString text = label->text();
    for (qsizetype at = 0; at < text.size(); ++at) {
      if (text[at] == '&' && at + 1 < text.size()) ++at;
      caption += text[at];
    }
    caption = caption.trimmed();
    while (caption.endsWith(':')) caption.chop(1);
    if (!caption.isEmpty()) return caption;
  }
  return "This field";
}

}  // namespace

QString CutToFieldBytes(const QString& text, int bytes) { return CutTo(text, bytes, INT_MAX); }

QString JoinLines(const QString& text) {
  QString joined;
  joined.reserve(text.size());
  bool inBreak = false;
  for (const QChar c : text) {
    if (IsLineBreak(c)) {
      if (!inBreak) joined += ' ';
      inBreak = true;
    } else {
      joined += c;
      inBreak = false;
    }
  }
  return joined;
}

TFieldSizeValidator::TFieldSizeValidator(int bytes, int characters, TUiServices& ui, QLineEdit& edit)
    : QValidator(&edit), LimitBytes(bytes), LimitCharacters(characters), Ui(ui), Edit(edit), Previous(edit.text()) {}

QString TFieldSizeValidator::Cut(const QString& text) const {
  return CutTo(text, LimitBytes > 0 ? LimitBytes : INT_MAX, LimitCharacters > 0 ? LimitCharacters : INT_MAX);
}

QValidator::State TFieldSizeValidator::validate(QString& input, int& position) const {
  // Each side of the cursor on one line, so that the cursor stays after
  // what was inserted.
  const QString before = JoinLines(input.left(position));
  const QString after = JoinLines(input.mid(position));
  const QString whole = before + after;
  if (Cut(whole) == whole) {
    input = whole;
    position = static_cast<int>(before.size());
    Previous = input;
    return Acceptable;
  }
  // Too long after a paste or a keystroke: keep what fits of the text
  // before the cursor and after it, so that the user's edit is cut, not
  // the text that was there.
  const int afterBytes = static_cast<int>(after.toUtf8().size());
  const int afterCharacters = CharacterCount(after);
  if ((LimitBytes > 0 && afterBytes > LimitBytes) || (LimitCharacters > 0 && afterCharacters > LimitCharacters))
    return Invalid;
  const QString kept = CutTo(before, LimitBytes > 0 ? LimitBytes - afterBytes : INT_MAX,
                             LimitCharacters > 0 ? LimitCharacters - afterCharacters : INT_MAX);
  // The user's insertion: what stands before the cursor past the start it
  // shares with the text the edit held. A text the program sets (which
  // leaves the edit unmodified) and a single keystroke are cut without a
  // word, as a keystroke at the limit is refused.
  qsizetype shared = 0;
  while (shared < kept.size() && shared < Previous.size() && kept[shared] == Previous[shared]) ++shared;
  const int inserted = CharacterCount(before.mid(shared));
  input = kept + after;
  if (inserted > 1 && Edit.isModified()) TellCut(input, CharacterCount(kept.mid(shared)), inserted);
  position = static_cast<int>(kept.size());
  Previous = input;
  return Acceptable;
}

void TFieldSizeValidator::fixup(QString& input) const { input = Cut(JoinLines(input)); }

void TFieldSizeValidator::TellCut(const QString& held, int kept, int inserted) const {
  // The limit the kept text reached names what it counts.
  const bool byCharacters = LimitCharacters > 0 && CharacterCount(held) >= LimitCharacters;
  const std::string limit =
      byCharacters ? std::to_string(LimitCharacters) + " characters" : std::to_string(LimitBytes) + " bytes";
  const std::string text = FieldCaption(Edit).toStdString() + " holds at most " + limit + ": the first " +
                           std::to_string(kept) + " of the " + std::to_string(inserted) +
                           " characters pasted were kept.";
  // Told once the edit has taken the text: a message box opened inside the
  // edit's own change would take its focus half way.
  TUiServices* ui = &Ui;
  QTimer::singleShot(0, &Edit, [ui, text] { ShowOkMessage(*ui, "Pasted text cut", text, mkInformation); });
}

void LimitToFieldSize(QLineEdit& edit, int bytes, TUiServices& ui) { LimitToFieldSize(edit, bytes, 0, ui); }

void LimitToFieldSize(QLineEdit& edit, int bytes, int characters, TUiServices& ui) {
  // The edit's own maximum would cut a paste before the validator sees it.
  edit.setMaxLength(32767);
  edit.setValidator(new TFieldSizeValidator(bytes, characters, ui, edit));
  SetFieldText(edit, edit.text());
}

void KeepOneLine(QLineEdit& edit, TUiServices& ui, int characters) { LimitToFieldSize(edit, 0, characters, ui); }

void SetFieldText(QLineEdit& edit, const QString& text) {
  const auto* limit = dynamic_cast<const TFieldSizeValidator*>(edit.validator());
  edit.setText(limit != nullptr ? limit->Cut(JoinLines(text)) : text);
}

}  // namespace cartavelo
