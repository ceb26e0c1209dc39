// The destruction forms on real records: a box destroyed with a date picked
// in the calendar and restored again round-trips the box and every folder's
// destroyed mark; the destroy form's messages keep it open and store
// nothing; Enter acts on its press; the destroyed box shows its dates (the
// recording with its time) and cannot be restored by a read-only user or
// while another user holds it; the destroyed-folders question answers its
// button and whether to ask again, and tells where to switch it on again.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/data/TStorageBox.h"
#include "app/ui/boxes/DlgDestroyFolders.h"
#include "app/ui/boxes/StorageBoxDestroy.h"
#include "app/ui/boxes/StorageBoxRecDestroyed.h"
#include "app/ui/widgets/DateEdit.h"
#include "tests/app/ui/boxes/BoxFormsTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// Gives each test one stored box with two folders, none of them destroyed. The tests mostly check
// by loading the records again, so they see what was stored and not just what a form changed in
// memory.
class BoxDestructionTest : public testing_support::BoxFormsTest {
 protected:
  // The order matters: the folders refer to period 1 and document type 1, and they need the BoxID
  // that SaveBox returns.
  BoxDestructionTest() {
    AddPeriod(1, "2023");
    AddDocType(1, "Ledgers", 1, "Y", 0);
    BoxID = SaveBox("A-1", "Taxes", 1, EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
    Folders = {SaveFolder("One", 1, 1, 0, {}, BoxID), SaveFolder("Two", 1, 1, 0, {}, BoxID)};
  }

  // Loads a new object from the database and locks it as "tester"; callers that are done with the
  // box unlock it under the same name. A refused lock is recorded as a failure, but the box is
  // still returned.
  std::unique_ptr<TStorageBoxRecClass> LoadedBox() {
    auto box = std::make_unique<TStorageBoxRecClass>(Context());
    box->BoxID = BoxID;
    box->Load();
    EXPECT_TRUE(box->Lock("tester"));
    return box;
  }
  // Reads the marks afresh from the database in the order of Folders, so {true, false} would mean
  // "One" destroyed and "Two" not.
  std::vector<bool> FolderMarks() {
    std::vector<bool> marks;
    for (const std::int32_t id : Folders) {
      TFolderRecClass folder(Context());
      folder.FolderID = id;
      folder.Load();
      marks.push_back(folder.ShreadedFlag);
    }
    return marks;
  }

  std::int32_t BoxID = 0;
  std::vector<std::int32_t> Folders;
};

TEST_F(BoxDestructionTest, DestroyWithAPickedDateThenRestoreRoundTripsTheBoxAndItsFolders) {
  {
    auto box = LoadedBox();
    TfrmBoxDestroy form(Script.Context(), *box);
    Show(form);
    EXPECT_EQ(form.windowTitle(), "Destroy Storage Box");
    EXPECT_EQ(form.HelpContext, 400000);
    EXPECT_EQ(form.txtDestroyDate->text(), "01/31/2024");
    // Replaces the calendar. The text goes in as the field's current date and comes out as the
    // picked one; true says that a date was picked.
    form.DatePicker = [](std::string& text) {
      EXPECT_EQ(text, "01/31/2024");
      text = "01/15/2024";
      return true;
    };
    Click(form.spdDate);
    EXPECT_EQ(form.txtDestroyDate->text(), "01/15/2024");
    form.txtDestroyedBy->setText("Shredder Co");
    Click(form.cmdOK);
    EXPECT_EQ(form.ModalResult, mrOk);
    EXPECT_TRUE(Ui.Messages.empty());
    // The lock was taken by LoadedBox, outside the form, so it is given back here before the box
    // is loaded and locked again.
    box->Unlock("tester");
  }
  // The test saved no folder itself: destroying the box through the form marked both.
  EXPECT_EQ(FolderMarks(), (std::vector<bool>{true, true}));
  {
    auto box = LoadedBox();
    EXPECT_EQ(box->DateShreaded, EncodeDate(2024, 1, 15));
    EXPECT_EQ(box->ShreadedBy, "Shredder Co");
    TfrmDestroyedBox form(Script.Context(), *box);
    Show(form);
    EXPECT_EQ(form.windowTitle(), "Destroyed Storage Box");
    EXPECT_EQ(form.HelpContext, 433000);
    EXPECT_EQ(form.txtBoxNum->text(), "A-1");
    EXPECT_EQ(form.txtStoredOn->text(), "01/01/2020");
    EXPECT_EQ(form.txtStoreUntil->text(), "01/01/2021");
    EXPECT_EQ(form.txtDestroyedOn->text(), "01/15/2024");
    EXPECT_EQ(form.txtLocation->text(), "Basement");
    EXPECT_EQ(form.txtDestroyedBy->text(), "Shredder Co");
    EXPECT_EQ(form.txtUpdatedBy->text(), "tester");
    // The recording shows its time after the date.
    EXPECT_TRUE(form.txtUpdatedOn->text().startsWith("01/31/2024 ")) << form.txtUpdatedOn->text().toStdString();
    // The date and its space are 11 characters, so a longer text proves that something follows
    // them.
    EXPECT_GT(form.txtUpdatedOn->text().size(), QString("01/31/2024 ").size());
    // Each line joins the folder's name with its period and document type, "One" with "2023" and
    // "Ledgers".
    EXPECT_EQ(Texts(*form.lstFolders), (std::vector<std::string>{"One - 2023 Ledgers", "Two - 2023 Ledgers"}));
    Click(form.cmdRestore);
    EXPECT_EQ(form.ModalResult, mrOk);
    box->Unlock("tester");
  }
  EXPECT_EQ(FolderMarks(), (std::vector<bool>{false, false}));
  auto box = LoadedBox();
  // Zero is the value for no date. The restore clears the destroyer and UpdatedBy too, so the box
  // looks as it did before.
  EXPECT_EQ(box->DateShreaded, 0);
  EXPECT_EQ(box->ShreadedBy, "");
  EXPECT_EQ(box->UpdatedBy, "");
}

// Runs the same round trip through the main window's commands. The script's handlers put up the
// real forms, press their buttons and hand the results back to the window.
TEST_F(BoxDestructionTest, TheMainWindowDestroysAndRestoresThroughTheForms) {
  TfrmMain& window = OpenBoxWindow();
  ASSERT_TRUE(window.Grid->SelectBox(BoxID));
  // Answers the destroyed-folders question with Yes and to ask again. The folders still load with
  // their marks set afterwards, and the restore clears those marks.
  Script.FolderAnswers = {{mrYes, true}};
  // The handler has to be in place before the command runs, since RunCommand returns only when the
  // form has been answered.
  Script.OnBoxDestroy = [this](TStorageBoxRecClass& box) {
    TfrmBoxDestroy form(Script.Context(), box);
    Show(form);
    form.txtDestroyedBy->setText("Ann");
    Click(form.cmdOK);
    return form.ModalResult;
  };
  ASSERT_TRUE(window.RunCommand("spdDestroy"));
  EXPECT_EQ(window.Grid->CurrentBoxID(), BoxID);
  EXPECT_EQ(window.Grid->CurrentStatus(), "Destroyed");
  EXPECT_EQ(FolderMarks(), (std::vector<bool>{true, true}));
  Script.OnDestroyedBox = [this](TStorageBoxRecClass& box) {
    TfrmDestroyedBox form(Script.Context(), box);
    Show(form);
    Click(form.cmdRestore);
    return form.ModalResult;
  };
  // On a destroyed box the edit command leads to the destroyed-box form, from which the box is
  // restored.
  ASSERT_TRUE(window.RunCommand("spdEditBox"));
  EXPECT_EQ(window.Grid->CurrentStatus(), "");
  EXPECT_EQ(FolderMarks(), (std::vector<bool>{false, false}));
  // Both commands left the box free.
  TStorageBoxRecClass box(Context());
  box.BoxID = BoxID;
  box.Load();
  EXPECT_TRUE(box.Lock("someone else"));
}

TEST_F(BoxDestructionTest, TheDestroyMessagesKeepTheFormOpenAndStoreNothing) {
  struct TCase {
    const char* Date;
    const char* By;
    const char* Heading;
    const char* Text;
  };
  // The rows that test the date name a destroyer, so one message is due in each. "0230/2024" lacks
  // a slash and fails as a format; "02/30/2024" is well formed but names a day that the leap
  // year's February, with 29 days, does not have. A null text means that only the heading is
  // checked.
  const TCase cases[] = {
      {"", "Ann", "Storage Box destroy date required", "Please select the date the Storage Box was destroyed."},
      {"0230/2024", "Ann", "Invalid date format", nullptr},
      {"02/30/2024", "Ann", "Invalid date",
       "The date you entered - 02/30/2024 - is not a date.\n\n February 2024 has 29 days."},
      {"01/20/2024", "", "Storage Box destroyer required", "Please enter who destroyed the Storage Box."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Heading);
    auto box = LoadedBox();
    TfrmBoxDestroy form(Script.Context(), *box);
    Show(form);
    // The focus is elsewhere: OK's own checks speak.
    form.txtDestroyedBy->setFocus();
    // Set while the focus is in the other field, so leaving the date field cannot raise a message
    // before OK is clicked.
    form.txtDestroyDate->setText(c.Date);
    form.txtDestroyedBy->setText(c.By);
    // The messages are shared by all rows; clearing them here makes the count below that of this
    // one click.
    Ui.Messages.clear();
    Click(form.cmdOK);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, c.Heading);
    if (c.Text != nullptr) {
      EXPECT_EQ(Ui.Messages[0].Text, c.Text);
    }
    EXPECT_EQ(form.ModalResult, mrNone);
    EXPECT_TRUE(form.isVisible());
    box->Unlock("tester");
    // Checked on a newly loaded box, because the form's own object would not show whether
    // something had been stored.
    EXPECT_EQ(LoadedBox()->DateShreaded, 0);
    EXPECT_EQ(FolderMarks(), (std::vector<bool>{false, false}));
  }
}

// Here the bad date is still in the focused field when OK is clicked, so both leaving the field
// and OK could report it; only one message may appear.
TEST_F(BoxDestructionTest, ADateLeftForOKIsReportedOnceAndACorrectedOneSaves) {
  auto box = LoadedBox();
  TfrmBoxDestroy form(Script.Context(), *box);
  Show(form);
  form.activateWindow();
  // The focus checks need an active window: without one, QApplication::focusWidget has no widget
  // to return.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.txtDestroyedBy->setText("Ann");
  form.txtDestroyDate->setFocus();
  form.txtDestroyDate->setText("02/30/2024");
  Click(form.cmdOK);
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Invalid date"}));
  EXPECT_EQ(form.ModalResult, mrNone);
  // The focus is in the date field after the message, ready for the correction.
  EXPECT_EQ(QApplication::focusWidget(), form.txtDestroyDate);
  form.txtDestroyDate->setText("02/20/2024");
  Click(form.cmdOK);
  // Still the one message from the first click; the corrected date raised none.
  EXPECT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(form.ModalResult, mrOk);
  EXPECT_EQ(box->DateShreaded, EncodeDate(2024, 2, 20));
}

TEST_F(BoxDestructionTest, EnterActsOnItsPressSoTheReleaseAfterAMessageAnswersNothing) {
  auto box = LoadedBox();
  TfrmBoxDestroy form(Script.Context(), *box);
  Show(form);
  form.txtDestroyedBy->setFocus();
  // Press and release are sent apart, to show that the press alone raises the message.
  QTest::keyPress(form.txtDestroyedBy, Qt::Key_Return);
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Storage Box destroyer required"}));
  // When a message opens on the press, the key is still down and its release comes later; that
  // release must not trigger OK again.
  QTest::keyRelease(form.txtDestroyedBy, Qt::Key_Return);
  EXPECT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(form.ModalResult, mrNone);
  QTest::keyClicks(form.txtDestroyedBy, "Ann");
  QTest::keyPress(form.txtDestroyedBy, Qt::Key_Return);
  EXPECT_EQ(form.ModalResult, mrOk);
  EXPECT_EQ(box->ShreadedBy, "Ann");
  EXPECT_EQ(FolderMarks(), (std::vector<bool>{true, true}));
}

TEST_F(BoxDestructionTest, RestoreNeedsTheLockAndUpdateRights) {
  {
    // Destroys the box through the record itself, so this test does not depend on the destroy
    // form.
    auto box = LoadedBox();
    box->SetDateShreaded(EncodeDate(2024, 1, 2));
    box->SetShreadedBy("Ann");
    ASSERT_TRUE(box->Save("tester"));
    box->Unlock("tester");
  }
  {
    TStorageBoxRecClass holder(Context());
    holder.BoxID = BoxID;
    holder.Load();
    ASSERT_TRUE(holder.Lock("someone"));
    TStorageBoxRecClass box(Context());
    box.BoxID = BoxID;
    box.Load();
    // The result is left unchecked on purpose: "someone" holds the box, and the form has to cope
    // with a record that did not get its lock.
    box.Lock("tester");
    TfrmDestroyedBox form(Script.Context(), box);
    EXPECT_FALSE(form.cmdRestore->isEnabled());
    // Released so that the lock LoadedBox expects to get can succeed.
    holder.Unlock("someone");
  }
  auto box = LoadedBox();
  {
    TfrmDestroyedBox form(Script.Context(), *box);
    EXPECT_TRUE(form.cmdRestore->isEnabled());
  }
  // The box keeps its lock, so the rights are all that differs from the form above. They change
  // before the next form is built, as the button is read straight after construction.
  State.AccessRights = ReadOnlyAccessRights;
  TfrmDestroyedBox form(Script.Context(), *box);
  EXPECT_FALSE(form.cmdRestore->isEnabled());
}

TEST_F(BoxDestructionTest, TheFolderQuestionAnswersItsButtonAndWhetherToAskAgain) {
  struct TCase {
    const char* Name;
    // Whether chkAskAgain is clicked before answering. One click turns AskAgain to false; left
    // alone, it stays true.
    bool Check;
    std::function<void(TfrmDestroyFolders&)> Answer;
    TModalResult Result;
  };
  // The last row presses Enter in the check box: it answers Yes and leaves the box as it was.
  const TCase cases[] = {
      {"Yes", false, [](TfrmDestroyFolders& ask) { QTest::mouseClick(ask.cmdYes, Qt::LeftButton); }, mrYes},
      {"No, not again", true, [](TfrmDestroyFolders& ask) { QTest::mouseClick(ask.cmdNo, Qt::LeftButton); }, mrNo},
      {"Cancel, not again", true, [](TfrmDestroyFolders& ask) { QTest::mouseClick(ask.cmdCancel, Qt::LeftButton); },
       mrCancel},
      {"Enter", false, [](TfrmDestroyFolders& ask) { QTest::keyPress(ask.chkAskAgain, Qt::Key_Return); }, mrYes},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TfrmDestroyFolders ask(Script.Context());
    ask.SetBoxName("Taxes");
    Show(ask);
    EXPECT_EQ(ask.windowTitle(), "Cartavelo");
    EXPECT_EQ(ask.lblMessage->text(), "The Storage Box Taxes has been destroyed.");
    EXPECT_EQ(ask.lblQuestion->text(),
              "Do you want to delete the records for the File Folders that were destroyed with the box?");
    if (c.Check) Click(ask.chkAskAgain);
    // Cleared before the answer, so only messages raised by closing the question are counted.
    Ui.Messages.clear();
    c.Answer(ask);
    EXPECT_EQ(ask.ModalResult, c.Result);
    EXPECT_EQ(ask.AskAgain, !c.Check);
    // The hint about switching the question on again comes with No and with Cancel alike, but only
    // when the box was clicked.
    EXPECT_EQ(Headings(), c.Check ? std::vector<std::string>{"Cartavelo messages"} : std::vector<std::string>{});
  }
  TfrmDestroyFolders ask(Script.Context());
  ask.ShowCancel(false);
  Show(ask);
  EXPECT_FALSE(ask.cmdCancel->isVisible());
}

}  // namespace
}  // namespace cartavelo
