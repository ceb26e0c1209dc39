// Check-out and check-in on real records, from the main window's commands:
// a new loan opens today with the check-in controls off and records the
// current user; checking in shows the loan read-only and refuses a date
// before the check-out while the same day is accepted; the messages keep
// the form open; Enter acts on its press; and a box that another
// workstation (a process of its own) checked out meanwhile is reported and
// not checked out twice.
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/data/TStorageBoxAudit.h"
#include "app/ui/checkout/CheckOutIn.h"
#include "app/ui/widgets/DateEdit.h"
#include "tests/app/ui/boxes/BoxFormsTestSupport.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// Every test starts with one stored box that has no loans. Results are read back through Loans(),
// so they show what was saved and not what a form or record still holds in memory.
class CheckOutInTest : public testing_support::BoxFormsTest {
 protected:
  // The box's two dates, 2020 and 2030, lie on either side of the fixed clock's day.
  CheckOutInTest() { BoxID = SaveBox("A-1", "Taxes", 1, EncodeDate(2020, 1, 1), EncodeDate(2030, 1, 1)); }

  // Plain copies of an audit's values, since the audits themselves belong to a box record that
  // ends with Loans(). In is 0 while the loan is open.
  struct TLoan {
    std::int32_t ControlID;
    brisel::TDateTime Out, In;
    std::string To, OutBy, InBy;
  };
  std::vector<TLoan> Loans() {
    // A new record is loaded on each call, so a copy taken earlier does not follow later saves and
    // has to be fetched again.
    TStorageBoxRecClass box(Context());
    box.BoxID = BoxID;
    box.Load();
    std::vector<TLoan> loans;
    for (const auto& audit : box.Audits)
      loans.push_back({audit->ControlID, audit->CheckOutDate, audit->CheckInDate, audit->CheckedOutTo,
                       audit->CheckedOutBy, audit->CheckedInBy});
    return loans;
  }

  std::int32_t BoxID = 0;
};

// The loan is moved back to January 20 while the clock stays at January 31. That leaves room to
// try a check-in date before the check-out, and to tell a typed date from the one the form offers.
TEST_F(CheckOutInTest, ANewLoanStartsTodayAndRecordsTheCurrentUserThenCheckingInRefusesAnEarlierDate) {
  TfrmMain& window = OpenBoxWindow();
  ASSERT_TRUE(window.Grid->SelectBox(BoxID));
  // Runs inside RunCommand, in place of the modal form: it works a real form on the window's
  // record and hands back its result. It returns a value, so it can use only EXPECT checks, as the
  // ASSERT ones need a void function.
  Script.OnCheckOutIn = [this](TStorageBoxAuditRecClass& loan, bool checkIn) {
    EXPECT_FALSE(checkIn);
    TfrmCheckOutIn form(Script.Context(), loan);
    Show(form);
    EXPECT_EQ(form.windowTitle(), "Storage Box Check Out/In");
    EXPECT_FALSE(form.CheckInMode());
    EXPECT_EQ(form.HelpContext, 447000);
    EXPECT_EQ(form.txtCheckOutDate->text(), "01/31/2024");
    EXPECT_EQ(form.txtCheckedOutTo->text(), "");
    EXPECT_EQ(form.txtCheckInDate->text(), "");
    for (QWidget* control :
         std::initializer_list<QWidget*>{form.txtCheckInDate, form.spdCheckInDate, form.lblCheckInDate})
      EXPECT_FALSE(control->isEnabled());
    // Stands in for the calendar: the text it writes becomes the date, and true means a date was
    // chosen.
    form.DatePicker = [](std::string& text) {
      text = "01/20/2024";
      return true;
    };
    Click(form.spdCheckOutDate);
    form.txtCheckedOutTo->setText("Ann");
    form.txtComments->setPlainText("for the audit");
    Click(form.cmdOK);
    return form.ModalResult;
  };
  ASSERT_TRUE(window.RunCommand("spdCheckOut"));
  // Asserted, because the next line reads the first loan and an empty list has none.
  ASSERT_EQ(Loans().size(), 1u);
  TLoan loan = Loans()[0];
  EXPECT_EQ(loan.Out, EncodeDate(2024, 1, 20));
  EXPECT_EQ(loan.In, 0);
  EXPECT_EQ(loan.To, "Ann");
  EXPECT_EQ(loan.OutBy, "tester");
  EXPECT_EQ(window.Grid->CurrentStatus(), "Checked Out");

  // Replaces the first hook, which expects a check-out, before the check-in command runs.
  Script.OnCheckOutIn = [this](TStorageBoxAuditRecClass& open, bool checkIn) {
    EXPECT_TRUE(checkIn);
    TfrmCheckOutIn form(Script.Context(), open);
    Show(form);
    EXPECT_TRUE(form.CheckInMode());
    EXPECT_EQ(form.HelpContext, 448000);
    EXPECT_TRUE(form.txtCheckOutDate->isReadOnly());
    EXPECT_TRUE(form.txtCheckedOutTo->isReadOnly());
    EXPECT_FALSE(form.spdCheckOutDate->isVisible());
    EXPECT_EQ(form.txtCheckOutDate->text(), "01/20/2024");
    EXPECT_EQ(form.txtCheckInDate->text(), "01/31/2024");
    EXPECT_EQ(form.txtComments->toPlainText(), "for the audit");
    struct TCase {
      const char* Date;
      const char* Heading;  // none: saved
    };
    // All cases use the same form, so the one that saves has to come last. With a check-out on
    // 01/20, 01/19 is one day too early and 01/20 itself is the earliest date accepted.
    const TCase cases[] = {
        {"", "Check In date required"}, {"01/19/2024", "Check In Invalid"}, {"01/20/2024", nullptr},  // the same day
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Date);
      form.txtCheckInDate->setText(c.Date);
      // Cleared for each case, so that the headings below belong to this click alone.
      Ui.Messages.clear();
      Click(form.cmdOK);
      if (c.Heading != nullptr) {
        EXPECT_EQ(Headings(), (std::vector<std::string>{c.Heading}));
        EXPECT_EQ(form.ModalResult, mrNone);
        // The refused date must not have reached the stored loan, which is still open.
        EXPECT_EQ(Loans()[0].In, 0);
      } else {
        EXPECT_TRUE(Ui.Messages.empty());
        EXPECT_EQ(form.ModalResult, mrOk);
      }
    }
    return form.ModalResult;
  };
  ASSERT_TRUE(window.RunCommand("spdCheckIn"));
  loan = Loans()[0];
  // The date typed in the last case was stored, not the 01/31 that the form offered.
  EXPECT_EQ(loan.In, EncodeDate(2024, 1, 20));
  EXPECT_EQ(loan.InBy, "tester");
  EXPECT_EQ(window.Grid->CurrentStatus(), "");
}

// The form is opened without the main window, so the test itself gives the loan its box and takes
// the lock.
TEST_F(CheckOutInTest, TheCheckOutMessagesKeepTheFormOpenAndEnterActsOnItsPress) {
  TStorageBoxAuditRecClass loan(Context());
  loan.SetBoxID(BoxID);
  ASSERT_TRUE(loan.Lock("tester"));
  TfrmCheckOutIn form(Script.Context(), loan);
  Show(form);
  form.txtCheckedOutTo->setFocus();
  // Date and recipient are both empty now, yet only the date is reported: it is checked first, and
  // one press gives one message.
  form.txtCheckOutDate->setText("");
  QTest::keyPress(form.txtCheckedOutTo, Qt::Key_Return);
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Check Out date required"}));
  QTest::keyRelease(form.txtCheckedOutTo, Qt::Key_Return);
  EXPECT_EQ(Ui.Messages.size(), 1u);
  form.txtCheckOutDate->setText("01/02/2024");
  form.txtCheckedOutTo->setFocus();
  QTest::keyPress(form.txtCheckedOutTo, Qt::Key_Return);
  // The messages were not cleared in between, so the list holds both refusals in order.
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Check Out date required", "Storage Box recipient required"}));
  EXPECT_EQ(Ui.Messages.back().Text, "Please enter who received the Storage Box.");
  EXPECT_EQ(form.ModalResult, mrNone);
  EXPECT_TRUE(Loans().empty());
  // The name is typed and Enter pressed without leaving the edit, so saving has to take the text
  // as it stands there.
  QTest::keyClicks(form.txtCheckedOutTo, "Bob");
  QTest::keyPress(form.txtCheckedOutTo, Qt::Key_Return);
  EXPECT_EQ(form.ModalResult, mrOk);
  ASSERT_EQ(Loans().size(), 1u);
  EXPECT_EQ(Loans()[0].To, "Bob");
  EXPECT_EQ(Loans()[0].Out, EncodeDate(2024, 1, 2));
}

// The order is what matters: the window sees the box as free, the form opens, the other process
// stores its loan, and only then is OK pressed.
TEST_F(CheckOutInTest, ABoxCheckedOutAtAnotherWorkstationMeanwhileIsReportedAndNotCheckedOutTwice) {
  // The two processes share no memory, so the appearance of this file is the signal to go on.
  const std::string go = Scratch.Path + "go";
  const std::int32_t box = BoxID;
  auto other = StartOtherProcess([this, box, go] {
    TAppDBDataMod& module = OpenAsAnotherCopy();
    // Looks for the file every 500 microseconds, up to 60000 times, which is at least 30 seconds.
    // After that it goes on without the signal, so the process cannot hang for good.
    for (int wait = 0; wait < 60000 && !brisel::testing_support::PathExists(go); ++wait) usleep(500);
    TStorageBoxAuditRecClass audit(module.Context());
    audit.SetBoxID(box);
    audit.SetCheckOutDate(EncodeDate(2024, 1, 30));
    audit.SetCheckedOutTo("Carl");
    audit.CheckedOutBy = "other";
    return audit.Save("other");
  });
  Script.BindContext(Context());
  TfrmMain& window = OpenBoxWindow();
  ASSERT_TRUE(window.Grid->SelectBox(BoxID));
  // Checked before the signal is given: the command is still offered, so the refusal has to come
  // from the form's OK.
  ASSERT_TRUE(window.Action("spdCheckOut")->isEnabled());
  Script.OnCheckOutIn = [&](TStorageBoxAuditRecClass& loan, bool) {
    TfrmCheckOutIn form(Script.Context(), loan);
    Show(form);
    form.txtCheckedOutTo->setText("Ann");
    // The other workstation checks the box out while this form is open.
    brisel::testing_support::WriteWholeFile(go, {});
    // Comes before the click, so that Carl's loan is already stored when OK tries to add Ann's.
    EXPECT_TRUE(other->Succeeded());
    Click(form.cmdOK);
    return form.ModalResult;
  };
  ASSERT_TRUE(window.RunCommand("spdCheckOut"));
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Storage Box checked out"}));
  const std::vector<TLoan> loans = Loans();
  // One loan, and it is Carl's: Ann's was neither added beside it nor written over it.
  ASSERT_EQ(loans.size(), 1u);
  EXPECT_EQ(loans[0].To, "Carl");
  EXPECT_TRUE(other->Release());
}

}  // namespace
}  // namespace cartavelo
