// One-line edits hold one line; edits bound to a column hold at most its
// size in UTF-8 bytes, and a paste cut to fit is told.
#include "app/data/forms/FieldLimit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "tests/app/data/DataTestSupport.h"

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
  testing_support::TScriptedUiServices ui;
  QLineEdit edit;
  LimitToFieldSize(edit, 5, ui);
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

// Pastes text with the user's Ctrl+V into edit at its cursor, then lets
// the edit's queued notices run.
void Paste(QLineEdit& edit, const QString& text) {
  QApplication::clipboard()->setText(text);
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  QApplication::processEvents();
}

// A paste of several lines lands on one line; a paste longer than the field
// is cut at a whole character and the user is told how much was kept, in
// the terms of the limit it met; a keystroke at the limit is refused
// without a word, as before.
TEST(FieldLimitTest, APasteOfLinesJoinsThemAndAPasteCutToFitIsTold) {
  struct TCase {
    const char* Name;
    int Bytes, Characters;
    QString Held, Pasted;
    QString Kept;
    std::string Told;  // empty: nothing
  };
  const QString longText = QString(300, 'x');
  const TCase cases[] = {
      {"two lines", 50, 0, "", "Line one\nLine two", "Line one Line two", ""},
      {"CR LF and blank lines", 50, 0, "", "a\r\n\r\nb\rc\u2028d", "a b c d", ""},
      {"lines in an unbounded field", 0, 0, "x", "1\n2", "x1 2", ""},
      {"300 into 10 bytes", 10, 0, "", longText, QString(10, 'x'),
       "Name holds at most 10 bytes: the first 10 of the 300 characters pasted were kept."},
      {"300 into 30 characters of 60 bytes", 60, 30, "", longText, QString(30, 'x'),
       "Name holds at most 30 characters: the first 30 of the 300 characters pasted were kept."},
      {"after text already there", 50, 0, "abc", longText, "abc" + QString(47, 'x'),
       "Name holds at most 50 bytes: the first 47 of the 300 characters pasted were kept."},
      {"a whole character", 5, 0, "", QString::fromUtf8("\u00e9\u00e9\u00e9"), QString::fromUtf8("\u00e9\u00e9"),
       "Name holds at most 5 bytes: the first 2 of the 3 characters pasted were kept."},
      {"lines joined, then cut", 8, 0, "", "Line one\nLine two", "Line one",
       "Name holds at most 8 bytes: the first 8 of the 17 characters pasted were kept."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing_support::TScriptedUiServices ui;
    QDialog form;
    auto* layout = new QVBoxLayout(&form);
    auto* label = new QLabel("&Name:", &form);
    auto* edit = new QLineEdit(&form);
    label->setBuddy(edit);
    layout->addWidget(label);
    layout->addWidget(edit);
    if (c.Bytes == 0) {
      KeepOneLine(*edit, ui);
    } else {
      LimitToFieldSize(*edit, c.Bytes, c.Characters, ui);
    }
    form.show();
    edit->setText(c.Held);
    edit->end(false);
    Paste(*edit, c.Pasted);
    EXPECT_EQ(edit->text(), c.Kept);
    if (c.Told.empty()) {
      EXPECT_TRUE(ui.Messages.empty());
    } else {
      ASSERT_EQ(ui.Messages.size(), 1u);
      EXPECT_EQ(ui.Messages[0].Heading, "Pasted text cut");
      EXPECT_EQ(ui.Messages[0].Text, c.Told);
    }
    // At the limit a keystroke is refused silently.
    if (c.Kept.toUtf8().size() == c.Bytes || c.Kept.size() == c.Characters) {
      const std::size_t told = ui.Messages.size();
      QTest::keyClick(edit, Qt::Key_Z);
      QApplication::processEvents();
      EXPECT_EQ(edit->text(), c.Kept);
      EXPECT_EQ(ui.Messages.size(), told);
    }
  }
}

// A text the program sets is put on one line and cut without a message.
TEST(FieldLimitTest, ATextSetByTheProgramIsJoinedAndCutSilently) {
  testing_support::TScriptedUiServices ui;
  QLineEdit edit;
  LimitToFieldSize(edit, 6, ui);
  SetFieldText(edit, "ab\ncd\nef");
  EXPECT_EQ(edit.text(), "ab cd ");
  edit.setText("123456789");
  QApplication::processEvents();
  EXPECT_EQ(edit.text(), "123456");
  EXPECT_TRUE(ui.Messages.empty());
}

}  // namespace
}  // namespace cartavelo
