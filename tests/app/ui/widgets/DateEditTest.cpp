// The date edit as a user types into it: what reaches the text, the day
// steps, the check on Enter and on leaving, and the errors of the check.
#include "app/ui/widgets/DateEdit.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>
#include <string>

#include "engine/lib/DateTime.h"

namespace cartavelo {
namespace {

// 2026-06-15 12:00 UTC: two-digit years read as 1976 to 2075.
constexpr brisel::TDateTime MidJune2026 = 46188.5;

brisel::TDateTime DateOf(int year, int month, int day) {
  brisel::TDateTime value = 0;
  EXPECT_TRUE(brisel::TryEncodeDate(year, month, day, value));
  return value;
}

// A window with the date edit and a second edit to move the focus to.
struct TDateWindow {
  TDateWindow() {
    auto* layout = new QVBoxLayout(&Window);
    Date = new TDateEdit(&Window);
    Other = new QLineEdit(&Window);
    layout->addWidget(Date);
    layout->addWidget(Other);
    Window.show();
    Window.activateWindow();
    Ready = QTest::qWaitForWindowActive(&Window);
    Date->setFocus();
  }
  QWidget Window;
  TDateEdit* Date;
  QLineEdit* Other;
  bool Ready = false;
};

TEST(DateEditTest, TypedTextIsFilteredCheckedAndShownInTheFormat) {
  const brisel::TTestClock clock(MidJune2026);
  struct TCase {
    const char* Format;
    const char* Typed;
    const char* Shown;  // after Enter
    std::optional<brisel::TDateTime> Date;
  };
  const TCase cases[] = {
      {"mm/dd/yyyy", "1/2/05", "01/02/2005", DateOf(2005, 1, 2)},
      {"mm/dd/yyyy", "12/31/99", "12/31/1999", DateOf(1999, 12, 31)},
      {"mm/dd/yyyy", "1/5/29", "01/05/2029", DateOf(2029, 1, 5)},
      // A store-until date a decade ahead, typed short, stays ahead: the
      // window slides with the clock, no year is fixed as the turn.
      {"mm/dd/yyyy", "1/5/30", "01/05/2030", DateOf(2030, 1, 5)},
      {"mm/dd/yyyy", "12/31/75", "12/31/2075", DateOf(2075, 12, 31)},
      {"mm/dd/yyyy", "1/1/76", "01/01/1976", DateOf(1976, 1, 1)},
      {"mm/dd/yyyy", "12/31/20051", "12/31/2005", DateOf(2005, 12, 31)},
      {"mm/dd/yyyy", "1a2/b31/x2024", "12/31/2024", DateOf(2024, 12, 31)},
      {"dd.mm.yyyy", "5.3.07", "05.03.2007", DateOf(2007, 3, 5)},
      // The usual separators are taken as typed, whatever the format's.
      {"dd.mm.yyyy", "5/3.07", "05.03.2007", DateOf(2007, 3, 5)},
      {"dd/mm/yyyy", "31.12.2026", "31/12/2026", DateOf(2026, 12, 31)},
      {"dd/mm/yyyy", "31 12 2026", "31/12/2026", DateOf(2026, 12, 31)},
      // "-" typed after a digit, with a separator still to come, is one.
      {"dd/mm/yyyy", "15-03-2025", "15/03/2025", DateOf(2025, 3, 15)},
      {"mm/dd/yyyy", "3-15-25", "03/15/2025", DateOf(2025, 3, 15)},
      {"dd/mm/yyyy", "15.03-2025", "15/03/2025", DateOf(2025, 3, 15)},
      {"yyyy. mm. dd.", "2026.1.2", "2026. 01. 02.", DateOf(2026, 1, 2)},
      {"yyyy. mm. dd.", "2026. 1. 2.", "2026. 01. 02.", DateOf(2026, 1, 2)},
      {"dd.mm.yyyy", "5/3.0/7", "5/3.0/7", std::nullopt},
      {"dd/mm/yyyy", "31022026", "31022026", std::nullopt},
      {"yyyy-mm-dd", "5-12-31", "2005-12-31", DateOf(2005, 12, 31)},
      {"yyyy-mm-dd", "2005+-1+2-31", "2005-12-31", DateOf(2005, 12, 31)},
      {"yyyy-mm-dd", "2005-12--31", "2005-12--31", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.Typed);
    std::optional<std::string> error;
    TDateWindow window;
    ASSERT_TRUE(window.Ready);
    window.Date->SetDateFormat(c.Format);
    window.Date->OnDateError = [&](const std::exception& e) { error = e.what(); };
    QTest::keyClicks(window.Date, c.Typed);
    QTest::keyClick(window.Date, Qt::Key_Return);
    EXPECT_EQ(window.Date->text().toStdString(), c.Shown);
    if (c.Date) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(window.Date->Date(), *c.Date);
      EXPECT_EQ(window.Date->selectedText(), window.Date->text()) << "the text is selected after Enter";
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(*error, "The date you entered - " + std::string(c.Shown) +
                            " - is not valid.\n\n Please make sure your date is in the \"" + c.Format + "\" format.");
      EXPECT_EQ(window.Date->Date(), 0);
    }
  }
}

// The three ways a date is refused, each with its own error: a text out of
// the format, numbers that name no day, and a required date left empty
// (blanks and separators alone are empty; an optional one is cleared).
TEST(DateEditTest, AWrongFormatAnImpossibleDateAndAnEmptyRequiredDateAreToldApart) {
  const brisel::TTestClock clock(MidJune2026);
  enum TKind { Accepted, WrongFormat, NoSuchDate, Required };
  struct TCase {
    const char* Format;
    const char* Text;
    bool Required;
    TKind Kind;
    const char* Message;  // the error's, or the text left
  };
  const std::string wrong = " - is not valid.\n\n Please make sure your date is in the \"dd/mm/yyyy\" format.";
  const TCase cases[] = {
      {"dd/mm/yyyy", "31/02/2026", true, NoSuchDate,
       "The date you entered - 31/02/2026 - is not a date.\n\n February 2026 has 28 days."},
      {"dd/mm/yyyy", "31 02 2026", true, NoSuchDate,
       "The date you entered - 31 02 2026 - is not a date.\n\n February 2026 has 28 days."},
      {"dd/mm/yyyy", "29.2.24", true, Accepted, "29/02/2024"},
      {"dd/mm/yyyy", "0/4/2026", true, NoSuchDate,
       "The date you entered - 0/4/2026 - is not a date.\n\n April 2026 has 30 days."},
      {"mm/dd/yyyy", "13/01/2026", true, NoSuchDate,
       "The date you entered - 13/01/2026 - is not a date.\n\n There is no month 13; the months are numbered 1 "
       "to 12."},
      {"dd/mm/yyyy", "1/1/0000", true, NoSuchDate,
       "The date you entered - 1/1/0000 - is not a date.\n\n There is no year 0."},
      {"dd/mm/yyyy", "31022026", true, WrongFormat, nullptr},
      {"dd/mm/yyyy", "31/02", true, WrongFormat, nullptr},
      {"dd/mm/yyyy", "31//02/2026", true, WrongFormat, nullptr},
      {"dd/mm/yyyy", "31/02/2026/7", true, WrongFormat, nullptr},
      {"dd/mm/yyyy", "", true, Required, "A date is required here."},
      {"dd/mm/yyyy", "  /  /    ", true, Required, "A date is required here."},
      {"dd/mm/yyyy", "  /  /    ", false, Accepted, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " [" + c.Text + "]");
    TDateEdit edit;
    edit.SetDateFormat(c.Format);
    edit.RequiredField = c.Required;
    edit.setText(c.Text);
    try {
      EXPECT_TRUE(edit.ValidateDate());
      EXPECT_EQ(c.Kind, Accepted);
      EXPECT_EQ(edit.text().toStdString(), c.Message);
    } catch (const ERequiredDateError& error) {
      EXPECT_EQ(c.Kind, Required);
      EXPECT_STREQ(error.what(), c.Message);
    } catch (const ENoSuchDateError& error) {
      EXPECT_EQ(c.Kind, NoSuchDate);
      EXPECT_STREQ(error.what(), c.Message);
      EXPECT_EQ(DateErrorHeading(error, "Invalid date format"), "Invalid date");
      EXPECT_EQ(edit.text().toStdString(), c.Text);
    } catch (const EInvalidDateError& error) {
      EXPECT_EQ(c.Kind, WrongFormat);
      EXPECT_EQ(error.what(), "The date you entered - " + std::string(c.Text) + wrong);
      EXPECT_EQ(DateErrorHeading(error, "Invalid date format"), "Invalid date format");
      EXPECT_EQ(edit.text().toStdString(), c.Text);
    }
  }
}

TEST(DateEditTest, PlusAndMinusStepTheStoredDateUnlessMinusSeparates) {
  TDateWindow window;
  ASSERT_TRUE(window.Ready);
  window.Date->SetDate(DateOf(2005, 12, 31));
  QTest::keyClick(window.Date, '+');
  EXPECT_EQ(window.Date->text(), "01/01/2006");
  QTest::keyClicks(window.Date, "--");
  EXPECT_EQ(window.Date->text(), "12/30/2005");
  EXPECT_EQ(window.Date->Date(), DateOf(2005, 12, 30));
  // Typed text that was never read: the step starts from the stored date.
  window.Date->setText("07/04");
  QTest::keyClick(window.Date, '+');
  EXPECT_EQ(window.Date->text(), "12/31/2005");

  // After the last digit of a whole date "-" steps again.
  window.Date->SetDate(DateOf(2005, 12, 31));
  window.Date->end(false);
  QTest::keyClick(window.Date, '-');
  EXPECT_EQ(window.Date->text(), "12/30/2005");

  window.Date->SetDateFormat("yyyy-mm-dd");
  window.Date->SetDate(DateOf(2005, 12, 31));
  window.Date->end(false);
  QTest::keyClicks(window.Date, "+-");
  EXPECT_EQ(window.Date->text(), "2005-12-31-") << "+ is discarded, - is a separator here";
  EXPECT_EQ(window.Date->Date(), DateOf(2005, 12, 31));
}

TEST(DateEditTest, TheChecksOfEmptyRequiredAndSwitchedOffEdits) {
  struct TCase {
    const char* Name;
    const char* Text;
    bool Required, Validate;
    const char* Error;  // nullptr: accepted
  };
  const TCase cases[] = {
      {"empty, optional", "", false, true, nullptr},
      {"empty, required", "", true, true, "A date is required here."},
      {"empty, required, not validated", "", true, false, nullptr},
      {"invalid, not validated", "2/29/2001", false, false, nullptr},
      {"invalid", "2/29/2001", false, true, "invalid"},
      {"no second separator within ten characters", "1/12345678901/2", false, true, "invalid"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDateEdit edit;
    edit.setText(c.Text);
    edit.RequiredField = c.Required;
    edit.ValidateInput = c.Validate;
    if (c.Error == nullptr) {
      EXPECT_TRUE(edit.ValidateDate());
      EXPECT_EQ(edit.text(), c.Text) << "an unchecked text stays as typed";
    } else if (std::string(c.Error) == "invalid") {
      EXPECT_THROW(edit.ValidateDate(), EInvalidDateError);
      EXPECT_EQ(edit.text(), c.Text);
    } else {
      try {
        edit.ValidateDate();
        ADD_FAILURE() << "no error";
      } catch (const ERequiredDateError& error) {
        EXPECT_STREQ(error.what(), c.Error);
      }
    }
  }
}

// Leaving: the form's exit handler runs first and may switch the check off
// (a move to Cancel); otherwise a bad text is reported, not thrown into the
// event loop.
TEST(DateEditTest, LeavingChecksAfterTheExitHandler) {
  for (const bool cancelling : {false, true}) {
    SCOPED_TRACE(cancelling);
    int errors = 0;
    int exits = 0;
    TDateWindow window;
    ASSERT_TRUE(window.Ready);
    window.Date->OnExit = [&] {
      ++exits;
      if (cancelling) window.Date->ValidateInput = false;
    };
    window.Date->OnDateError = [&](const std::exception&) { ++errors; };
    QTest::keyClicks(window.Date, "13/45/2020");
    window.Other->setFocus();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(errors, cancelling ? 0 : 1);
    // Another window taking the focus is no leaving: nothing runs.
    window.Date->setFocus();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(errors, cancelling ? 0 : 1);
  }
}

}  // namespace
}  // namespace cartavelo
