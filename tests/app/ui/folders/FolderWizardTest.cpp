// The new-folder wizard: a run through every page with typed entries makes
// the label category, label name, document category, type (with its
// retention), period and folder; listed entries are used as they are; a
// duplicate sends the user back to its page and a second Create succeeds
// without storing again what the first stored; the introduction page is
// skipped by preference.
#include "app/ui/folders/FolderWizard.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/data/TDocType.h"
#include "app/data/TFolder.h"
#include "app/data/TLabelName.h"
#include "app/ui/widgets/QSCombo.h"
#include "tests/app/ui/folders/FolderFormsTestSupport.h"

namespace cartavelo {
namespace {

using testing_support::TContentRow;

// Drives the wizard through its buttons and lists, then checks with direct queries what it stored.
// The pages run in a fixed order: 0 introduction, 1 label name, 2 label category, 3 document type,
// 4 document category, 5 period, 6 summary, where the Next button becomes Create. Nothing is
// stored before Create, so tests compare table counts around that click. Typed and picked entries
// are entered by different helpers, because the wizard treats typed text as a new entry and a
// picked one as an existing record.
class FolderWizardTest : public testing_support::FolderFormsTest {
 protected:
  // One complete set of listed entries: a label with its category, and a document type with its
  // category and a retention of 7 years. Tests rely on there being exactly one row of each when
  // they count what was added.
  FolderWizardTest() {
    AddPeriod(1, "2023");
    AddCategory(1, "Finance");
    AddDocType(1, "Taxes", 7, "Y", 1);
    Execute("INSERT INTO LabelCategory (LabelCategoryID, CategoryDesc, ActiveFlag) VALUES (1, 'Clients', 'Y')");
    Execute("INSERT INTO LabelName (LabelID, LabelName, LabelCategoryID, ActiveFlag) VALUES (5, 'Ann', 1, 'Y')");
  }
  // Typing: the edit's text changes as the user's keys change it.
  static void Type(TQSComboBox& combo, const char* text) {
    const QString typed = QString::fromUtf8(text);
    combo.lineEdit()->setText(typed);
    // QLineEdit sends textEdited only for input by the user, not for setText, so the signal is
    // sent by hand. Without it the wizard would not learn that the entry was typed.
    emit combo.lineEdit()->textEdited(typed);
  }
  // Goes through the wizard's own function for choosing a list entry, so that the entry counts as
  // picked and not as typed.
  static void Pick(TQSComboBox& combo, const char* text) { TfrmFolderWizard::PickListed(combo, IndexOf(combo, text)); }
  std::int32_t Count(const std::string& table) {
    auto query = Module->NewQuery("select count(*) as N from " + table);
    query->Open();
    const std::int32_t n = query->FieldByName("N")->AsInteger();
    query->Close();
    return n;
  }
  std::string Value(const std::string& sql) {
    auto query = Module->NewQuery(sql);
    query->Open();
    const std::string value = query->Eof() ? "<none>" : query->FieldByName("V")->AsString();
    query->Close();
    return value;
  }
};

TEST_F(FolderWizardTest, ARunThroughEveryPageWithNewEntriesMakesThemAllAndTheFolder) {
  TfrmFolderWizard wizard(Forms.Context());
  EXPECT_EQ(wizard.windowTitle().toStdString(), "Create New Folder Wizard");
  EXPECT_EQ(wizard.Page(), 0);
  EXPECT_FALSE(wizard.cmdBack->isEnabled());
  wizard.cmdNext->click();
  EXPECT_EQ(wizard.Page(), 1);
  // The page checks its own entry before it lets go: the message appears and the wizard stays on
  // page 1.
  wizard.cmdNext->click();  // no name yet
  EXPECT_EQ(Headings(), std::vector<std::string>{"Label Name required"});
  EXPECT_EQ(wizard.Page(), 1);
  Type(*wizard.cboLabelName, "Zo\xC3\xAB");
  wizard.cmdNext->click();
  Type(*wizard.cboNameCategory, "Family");
  wizard.cmdNext->click();
  EXPECT_EQ(wizard.Page(), 3);
  Type(*wizard.cboDocType, "Receipts");
  // A type that does not exist yet has no retention, so the fields open for input and start at 1.
  EXPECT_TRUE(wizard.txtPeriod->isEnabled());
  EXPECT_EQ(wizard.txtPeriod->text().toStdString(), "1");
  wizard.txtPeriod->setText("18");
  wizard.btnMonths->setChecked(true);
  wizard.cmdNext->click();
  Type(*wizard.cboDocCategory, "Household");
  wizard.cmdNext->click();
  Type(*wizard.cboPeriod, "2025");
  wizard.cmdNext->click();
  EXPECT_EQ(wizard.Page(), 6);
  // The same button serves for Next and Create; on the summary page its caption changes, and the
  // next click stores everything.
  EXPECT_EQ(wizard.cmdNext->text().toStdString(), "C&reate");
  EXPECT_EQ(wizard.lblNameCategory->text().toStdString(), "Zo\xC3\xAB will be grouped as Family");
  EXPECT_EQ(wizard.lblPeriod->text().toStdString(), "2025 - Receipts");
  EXPECT_EQ(wizard.lblDocCategory->text().toStdString(),
            "The documents will be grouped as Household\nand need to be retained for 18 months.");
  wizard.cmdNext->click();
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
  // The one message is still the missing name from the start, so Create itself reported nothing.
  EXPECT_EQ(Headings().size(), 1u);

  // The join tests more than the new name: it finds the label only if it was linked to the new
  // category.
  EXPECT_EQ(
      Value(
          "select LabelName as V from LabelName L inner join LabelCategory C on L.LabelCategoryID = C.LabelCategoryID "
          "where C.CategoryDesc = 'Family'"),
      "Zo\xC3\xAB");
  // The typed 18 and the choice of months are stored in separate fields, the unit as 'M'. The type
  // must also be linked to the category typed one page later.
  EXPECT_EQ(Value("select Retention as V from DocType T inner join DocCategory C on T.DocCategoryID = C.DocCategoryID "
                  "where T.TypeDesc = 'Receipts' and C.CategoryDesc = 'Household' and T.RetentionPeriod = 'M'"),
            "18");
  // A count of exactly 1 shows that the folder exists once and is tied to the new period, type and
  // label.
  EXPECT_EQ(
      Value("select count(*) as V from Folder F inner join Period P on F.PeriodID = P.PeriodID inner join DocType T on "
            "F.DocTypeID = T.DocTypeID inner join FolderContent C on C.FolderID = F.FolderID inner join LabelName L on "
            "L.LabelID = C.LabelID where P.PeriodDesc = '2025' and T.TypeDesc = 'Receipts' and L.LabelName = "
            "'Zo\xC3\xAB'"),
      "1");
  // Nothing the wizard used stays locked.
  for (const char* table : {"LabelName", "LabelCategory", "DocType", "DocCategory", "Period", "Folder"})
    EXPECT_EQ(Value(std::string("select count(*) as V from ") + table + " where LockedBy <> ''"), "0") << table;
}

TEST_F(FolderWizardTest, ListedEntriesAreUsedAsTheyAreAndADuplicateReturnsToPageOne) {
  // A folder with the same period, type and label as those picked below, which makes the first
  // Create fail.
  SaveFolder("", 1, 1, 1, {5});
  TfrmFolderWizard wizard(Forms.Context());
  wizard.cmdNext->click();
  Pick(*wizard.cboLabelName, "Ann");
  wizard.cmdNext->click();
  // The label's category is chosen for it.
  EXPECT_EQ(wizard.cboNameCategory->currentText().toStdString(), "Clients");
  wizard.cmdNext->click();
  Pick(*wizard.cboDocType, "Taxes");
  // For a listed type the stored 7 years are shown but cannot be changed here.
  EXPECT_FALSE(wizard.txtPeriod->isEnabled());
  EXPECT_EQ(wizard.txtPeriod->text().toStdString(), "7");
  EXPECT_TRUE(wizard.btnYears->isChecked());
  wizard.cmdNext->click();
  // The type brings its own category, so page 4 can be passed without an entry.
  EXPECT_EQ(wizard.cboDocCategory->currentText().toStdString(), "Finance");
  wizard.cmdNext->click();
  Pick(*wizard.cboPeriod, "2023");
  wizard.cmdNext->click();
  const auto folders = FolderIDs().size();
  // Create is refused: one message, no new folder, and the dialog stays open, which the result 0
  // shows. The button must read Next again, since the wizard has gone back to page 1.
  wizard.cmdNext->click();
  EXPECT_EQ(Headings(), std::vector<std::string>{"File Folder already exists"});
  EXPECT_EQ(wizard.Page(), 1);
  EXPECT_EQ(wizard.cmdNext->text().toStdString(), "&Next");
  EXPECT_EQ(wizard.result(), 0);
  EXPECT_EQ(FolderIDs().size(), folders);

  // Another period, typed: the second Create succeeds.
  for (int page = 1; page < 5; ++page) wizard.cmdNext->click();
  // Four clicks have led from page 1 to page 5 with the earlier choices intact. A new period alone
  // makes the folder differ from the existing one.
  Type(*wizard.cboPeriod, "2026");
  wizard.cmdNext->click();
  wizard.cmdNext->click();
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
  EXPECT_EQ(FolderIDs().size(), folders + 1);
  // Label and type were picked, so their counts stay at 1; only the typed period adds a record,
  // from 1 to 2.
  EXPECT_EQ(Count("LabelName"), 1);
  EXPECT_EQ(Count("DocType"), 1);
  EXPECT_EQ(Count("Period"), 2);
}

TEST_F(FolderWizardTest, ATypedDuplicateNameReturnsToItsPageAndWhatWasStoredIsNotStoredTwice) {
  TfrmFolderWizard wizard(Forms.Context());
  wizard.cmdNext->click();
  Type(*wizard.cboLabelName, "Ann");  // typed, not picked: a new name that exists
  wizard.cmdNext->click();
  Type(*wizard.cboNameCategory, "Friends");
  wizard.cmdNext->click();
  // Pages 3 and 4 are passed with the entries they already hold, so this click and the next lead
  // to the period page.
  wizard.cmdNext->click();
  wizard.cmdNext->click();
  Type(*wizard.cboPeriod, "2030");
  wizard.cmdNext->click();
  wizard.cmdNext->click();
  EXPECT_EQ(Headings(), std::vector<std::string>{"Label Name already exists"});
  EXPECT_EQ(wizard.Page(), 1);
  EXPECT_EQ(wizard.cmdNext->text().toStdString(), "&Next");
  EXPECT_EQ(Count("LabelCategory"), 2);  // Friends was stored before the name failed
  // Only 2023 is there: the period 2030 had not been stored when the name was refused, unlike the
  // category, which is stored before the name.
  EXPECT_EQ(Count("Period"), 1);
  // Through every page again with another name: Friends, stored by the
  // first Create, is kept and not stored again.
  Type(*wizard.cboLabelName, "Bea");
  // Five clicks lead from page 1 to page 6 without a new entry, so every other page must have kept
  // what was entered the first time.
  for (int page = 1; page < 6; ++page) wizard.cmdNext->click();
  ASSERT_EQ(wizard.Page(), 6);
  wizard.cmdNext->click();
  EXPECT_EQ(Headings().size(), 1u);
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
  // The counts add up to one new record each: Clients and Friends, Ann and Bea, 2023 and 2030. A
  // second Friends would make the first count 3.
  EXPECT_EQ(Count("LabelCategory"), 2);
  EXPECT_EQ(Count("LabelName"), 2);
  EXPECT_EQ(Count("Period"), 2);
  EXPECT_EQ(FolderIDs().size(), 1u);
  EXPECT_EQ(Value("select C.CategoryDesc as V from LabelName L inner join LabelCategory C on L.LabelCategoryID = "
                  "C.LabelCategoryID where L.LabelName = 'Bea'"),
            "Friends");
}

// Each block ends the life of its wizard before the next is made, so the setting can pass between
// them only through what was saved.
TEST_F(FolderWizardTest, SkippingTheIntroductionIsRemembered) {
  {
    TfrmFolderWizard wizard(Forms.Context());
    EXPECT_EQ(wizard.Page(), 0);
    wizard.chkSkip->setChecked(true);
  }
  {
    TfrmFolderWizard wizard(Forms.Context());
    EXPECT_EQ(wizard.Page(), 1);
    EXPECT_TRUE(wizard.chkSkip->isChecked());
    // Skipping changes where the wizard starts but does not remove the page: Back still leads to
    // it, and there the setting can be taken back.
    wizard.cmdBack->click();
    EXPECT_EQ(wizard.Page(), 0);
    wizard.chkSkip->setChecked(false);
  }
  TfrmFolderWizard wizard(Forms.Context());
  EXPECT_EQ(wizard.Page(), 0);
}

}  // namespace
}  // namespace cartavelo
