// The report setup dialog: the page range OK takes or refuses, what the
// boxes let through, the printer shown and the options it enables.
#include "app/ui/report/QSFormSetup.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include "tests/app/ui/report/ReportWindowsTestSupport.h"

namespace cartavelo {
namespace {

using testing_support::TRecordingUiServices;

// A child has to match both the type and the object name, so a control that keeps its name but
// changes its class also fails here.
template <typename T>
T* Child(QWidget& form, const char* name) {
  T* child = form.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// The second field is empty, so the dialog shows the name alone. A printer with a name is needed
// for OK to be enabled, which most tests here rely on.
const TSetupPrinter Printer{"HP LaserJet", ""};

// Only the box belonging to the chosen button counts. All pages gives 1 to 9999 with an empty
// selection; a selection keeps that same wide range and adds its text. A range may have equal
// ends, as 3 to 3, but 5 to 2 is refused.
TEST(QSFormSetup, OkTakesAReadableRangeAndStaysOpenWithAMessageOtherwise) {
  struct TCase {
    const char* Radio;
    QString From, To, Selection;
    bool Accepted;
    report::TPageRange Range;
    std::string Message;
  } cases[] = {
      {"AllRB", "7", "2", "", true, {1, 9999, ""}, ""},  // whatever the boxes hold
      {"PagesRB", "2", "3", "", true, {2, 3, ""}, ""},
      {"PagesRB", "3", "3", "", true, {3, 3, ""}, ""},
      {"PagesRB", "", "3", "", false, {}, "Report Setup: '' is not a valid integer value."},
      {"PagesRB", "2", "x", "", false, {}, "Report Setup: 'x' is not a valid integer value."},
      {"PagesRB", "5", "2", "", false, {}, "Report Setup: '5-2' is not a valid page range."},
      {"SelectionRB", "", "", "1-3,5", true, {1, 9999, "1-3,5"}, ""},
      {"SelectionRB", "", "", "", false, {}, "Report Setup: '' is not a valid page range."},
      {"SelectionRB", "", "", "3-1", false, {}, "Report Setup: '3-1' is not a valid page range."},
      {"SelectionRB", "", "", "1-", false, {}, "Report Setup: '1-' is not a valid page range."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Radio) + " " + c.From.toStdString() + " " + c.To.toStdString() + " " +
                 c.Selection.toStdString());
    TRecordingUiServices ui;
    report::TPrintSettings settings;
    // No case expects these values, so a range that was written and one that was left alone can be
    // told apart afterwards.
    settings.Range = {4, 4, "unchanged"};
    // The form works on the caller's settings, so what OK accepts is read back from this same
    // object.
    TQSSetupForm form(ui, settings, 5, {}, Printer);
    form.show();
    Child<QRadioButton>(form, c.Radio)->click();
    Child<QLineEdit>(form, "FromED")->setText(c.From);  // as pasted: no validator in the way
    Child<QLineEdit>(form, "ToED")->setText(c.To);
    Child<QLineEdit>(form, "SelectionED")->setText(c.Selection);
    Child<QPushButton>(form, "bbtnOK")->click();
    EXPECT_EQ(form.result() == QDialog::Accepted, c.Accepted);
    // A refused OK leaves the dialog open, so the user can correct the range after the message.
    EXPECT_EQ(form.isVisible(), !c.Accepted);
    if (c.Accepted) {
      EXPECT_EQ(settings.Range.First, c.Range.First);
      EXPECT_EQ(settings.Range.Last, c.Range.Last);
      EXPECT_EQ(settings.Range.Selection, c.Range.Selection);
      EXPECT_TRUE(ui.Messages.empty());
    } else {
      // Nothing of a refused range may reach the caller's settings.
      EXPECT_EQ(settings.Range.Selection, "unchanged");
      EXPECT_EQ(ui.Messages, std::vector<std::string>{c.Message});
    }
  }
}

// Characters arrive one at a time and a refused one is dropped without losing the rest: "a1b2-,"
// leaves "12". Number boxes take digits only, the selection box also takes minus and comma.
TEST(QSFormSetup, BoxesLetThroughOnlyTheirCharacters) {
  TRecordingUiServices ui;
  report::TPrintSettings settings;
  TQSSetupForm form(ui, settings, 5, {}, Printer);
  form.show();
  // The From and To boxes are hidden until this button is chosen, so it has to be clicked before
  // typing. The selection box needs its own button in the same way.
  Child<QRadioButton>(form, "PagesRB")->click();
  struct TCase {
    const char* Box;
    const char* Typed;
    const char* Kept;
  } cases[] = {
      {"CopiesED", "a1b2-,", "12"},
      {"FromED", "x3.,", "3"},
      {"ToED", "-4y", "4"},
  };
  for (const TCase& c : cases) {
    QLineEdit* box = Child<QLineEdit>(form, c.Box);
    box->clear();
    QTest::keyClicks(box, c.Typed);
    EXPECT_EQ(box->text().toStdString(), c.Kept) << c.Box;
  }
  Child<QRadioButton>(form, "SelectionRB")->click();
  QLineEdit* selection = Child<QLineEdit>(form, "SelectionED");
  selection->clear();
  QTest::keyClicks(selection, "1-2,x4 ");
  EXPECT_EQ(selection->text(), "1-2,4");
}

// The page count fills both the To box and the selection, although all pages is the choice at the
// start. A report with no pages is not treated specially and gives "1-0".
TEST(QSFormSetup, OpensOnThePageRangeWithTheRenderersPageCount) {
  struct TCase {
    std::int32_t Pages;
    const char* To;
    const char* Selection;
  } cases[] = {{0, "0", "1-0"}, {7, "7", "1-7"}};
  for (const TCase& c : cases) {
    TRecordingUiServices ui;
    report::TPrintSettings settings;
    TQSSetupForm form(ui, settings, c.Pages, {}, Printer);
    EXPECT_EQ(Child<QStackedWidget>(form, "PageControl1")->currentWidget()->objectName(), "TabSheet2");
    EXPECT_EQ(Child<QLineEdit>(form, "FromED")->text(), "1");
    EXPECT_EQ(Child<QLineEdit>(form, "ToED")->text(), c.To);
    EXPECT_EQ(Child<QLineEdit>(form, "SelectionED")->text(), c.Selection);
    EXPECT_TRUE(Child<QRadioButton>(form, "AllRB")->isChecked());
  }
}

// The buttons decide which boxes are shown and which can be used. Each click is checked on both
// kinds of box, so showing one without hiding the other would be noticed.
TEST(QSFormSetup, RangeButtonsShowTheirOwnBoxes) {
  TRecordingUiServices ui;
  report::TPrintSettings settings;
  TQSSetupForm form(ui, settings, 3, {}, Printer);
  form.show();
  QLineEdit* from = Child<QLineEdit>(form, "FromED");
  QLineEdit* selection = Child<QLineEdit>(form, "SelectionED");
  EXPECT_FALSE(from->isVisible());
  // With all pages chosen the selection box is disabled, and the last click checks that returning
  // to that choice disables it again.
  EXPECT_FALSE(selection->isEnabled());
  Child<QRadioButton>(form, "PagesRB")->click();
  EXPECT_TRUE(from->isVisible() && from->isEnabled());
  EXPECT_FALSE(selection->isVisible());
  Child<QRadioButton>(form, "SelectionRB")->click();
  EXPECT_TRUE(selection->isVisible() && selection->isEnabled());
  EXPECT_FALSE(from->isVisible());
  Child<QRadioButton>(form, "AllRB")->click();
  EXPECT_FALSE(selection->isEnabled());
}

TEST(QSFormSetup, PrinterLabelOptionsAndOkFollowThePrinter) {
  // An empty name means that there is no printer: the label says so, and the options and OK are
  // disabled. Otherwise the second field is added after "on", unless it is empty.
  struct TCase {
    TSetupPrinter Printer;
    const char* Label;
    bool OptionsEnabled;
  } cases[] = {
      {{"", ""}, "No printers installed!", false},
      {{"HP LaserJet", "/dev/usb/lp0"}, "HP LaserJet on /dev/usb/lp0", true},
      {{"HP LaserJet", ""}, "HP LaserJet", true},
  };
  for (const TCase& c : cases) {
    TRecordingUiServices ui;
    report::TPrintSettings settings;
    // The number of copies must be shown in every case, even where its box is disabled.
    settings.Copies = 2;
    TQSSetupForm form(ui, settings, 1, {}, c.Printer);
    EXPECT_EQ(Child<QLabel>(form, "PrinterLabel")->text().toStdString(), c.Label);
    for (const char* name : {"CollateCK", "CopiesED", "CopiesLabel", "DuplexCK", "SetupBB", "bbtnOK"})
      EXPECT_EQ(Child<QWidget>(form, name)->isEnabled(), c.OptionsEnabled) << name << " " << c.Label;
    EXPECT_EQ(Child<QLineEdit>(form, "CopiesED")->text(), "2");
  }
}

TEST(QSFormSetup, CopiesCollateAndDuplexAreTakenWhereAllowed) {
  // A copy count that cannot be used leaves the 1 the settings start with and does not stop the
  // dialog from taking the two check boxes. In the last case the options allow none of the three,
  // so 3 copies and both ticks are ignored.
  struct TCase {
    TSetupOptions Options;
    QString Copies;
    std::int32_t ExpectedCopies;
    bool ExpectedCollate, ExpectedDuplex;
  } cases[] = {
      {{}, "3", 3, true, true},
      {{}, "", 1, true, true},   // not a whole number: unchanged
      {{}, "0", 1, true, true},  // no copy at all is not a print job
      {{false, false, false, true}, "3", 1, false, false},
  };
  for (const TCase& c : cases) {
    TRecordingUiServices ui;
    report::TPrintSettings settings;
    TQSSetupForm form(ui, settings, 1, c.Options, Printer);
    form.show();
    // Setting text and ticks from code also works on disabled controls, so the last case shows
    // that OK itself respects the options and does not rely on the user being unable to click.
    Child<QLineEdit>(form, "CopiesED")->setText(c.Copies);
    Child<QCheckBox>(form, "CollateCK")->setChecked(true);
    Child<QCheckBox>(form, "DuplexCK")->setChecked(true);
    Child<QPushButton>(form, "bbtnOK")->click();
    EXPECT_EQ(settings.Copies, c.ExpectedCopies) << c.Copies.toStdString();
    EXPECT_EQ(settings.Collate, c.ExpectedCollate);
    EXPECT_EQ(settings.Duplex, c.ExpectedDuplex);
  }
}

}  // namespace
}  // namespace cartavelo
