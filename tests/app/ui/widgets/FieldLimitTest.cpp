// Edits bound to a column hold at most its size in UTF-8 bytes.
#include "app/ui/widgets/FieldLimit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

namespace cartavelo {
namespace {

// Types text a character at a time, as keys that carry it (QTest's own key
// clicks know only ASCII).
void Type(QWidget& widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&widget, &release);
  }
}

TEST(FieldLimitTest, TextIsCutAtWholeCharactersByBytes) {
  struct TCase {
    QString Text;
    int Bytes;
    QString Kept;
  };
  const TCase cases[] = {
      {"Acme", 10, "Acme"},
      {"Acme", 3, "Acm"},
      {QString::fromUtf8("Caf\u00e9"), 4, "Caf"},
      {QString::fromUtf8("Caf\u00e9"), 5, QString::fromUtf8("Caf\u00e9")},
      {QString::fromUtf8("\u20ac\u20ac"), 5, QString::fromUtf8("\u20ac")},
      {QString::fromUtf8("a\U0001F4E6b"), 4, "a"},
      {QString::fromUtf8("a\U0001F4E6b"), 5, QString::fromUtf8("a\U0001F4E6")},
      {"", 0, ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CutToFieldBytes(c.Text, c.Bytes), c.Kept) << c.Text.toStdString() << " in " << c.Bytes;
    EXPECT_LE(CutToFieldBytes(c.Text, c.Bytes).toUtf8().size(), c.Bytes);
  }
}

// A line edit's own maximum counts UTF-16 units: five "é" fit a maximum of
// five but take ten bytes. Typed, pasted or set by the program, the text
// stays within the bytes.
TEST(FieldLimitTest, TypingPastingAndSettingStayWithinTheColumn) {
  QLineEdit edit;
  LimitToFieldSize(edit, 5);
  edit.show();
  edit.setFocus();
  Type(edit, QString::fromUtf8("\u00e9\u00e9\u00e9\u00e9\u00e9"));
  EXPECT_EQ(edit.text(), QString::fromUtf8("\u00e9\u00e9"));
  QTest::keyClicks(&edit, "x");
  EXPECT_EQ(edit.text(), QString::fromUtf8("\u00e9\u00e9x"));
  QTest::keyClicks(&edit, "y");
  EXPECT_EQ(edit.text().toUtf8().size(), 5);

  edit.clear();
  edit.insert(QString::fromUtf8("ab\u20accd"));
  EXPECT_EQ(edit.text(), QString::fromUtf8("ab\u20ac"));

  SetFieldText(edit, QString::fromUtf8("\u00fc\u00fc\u00fc"));
  EXPECT_EQ(edit.text(), QString::fromUtf8("\u00fc\u00fc"));
}

}  // namespace
}  // namespace cartavelo
