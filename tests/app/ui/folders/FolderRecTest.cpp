// The folder form: the label rules of one and of several names, contents
// written only by OK, a duplicate content that writes nothing, the category
// a chosen type brings, a folder of a destroyed box opened read-only, and a
// folder another workstation holds opened view-only.
#include "app/ui/folders/FolderRec.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/data/TDocType.h"
#include "app/data/TFolder.h"
#include "app/data/TLabelName.h"
#include "app/ui/widgets/QSCombo.h"
#include "tests/app/ui/folders/FolderFormsTestSupport.h"

namespace cartavelo {
namespace {

using testing_support::TContentRow;

// Works the folder form the way its opener does: a folder record is loaded and locked, handed over
// with SetFolder, and FormActivate is called by hand because the form is never shown. Clicks then
// run the form's own handlers, while questions and the name selection are answered from scripts
// that must be set before the click that needs them. Results are checked in three places: the
// form's result, the record the opener still holds, and the rows read back from the database.
class FolderRecTest : public testing_support::FolderFormsTest {
 protected:
  FolderRecTest() {
    AddLabel(5, "Ann");
    AddLabel(6, "Bob");
    AddLabel(7, "Cid");
    AddPeriod(1, "2023");
    AddPeriod(2, "2024");
    AddCategory(1, "Finance");
    AddCategory(2, "Staff");
    AddDocType(1, "Taxes", 7, "Y", 1);
    AddDocType(2, "Payroll", 3, "Y", 2);
  }
  // The folder loaded and locked for the current user, as an opener hands it.
  std::unique_ptr<TFolderRecClass> Opened(std::int32_t id) {
    auto folder = std::make_unique<TFolderRecClass>(Context());
    // ID 0 stands for a folder not stored yet; the form then calls itself "New File Folder".
    folder->FolderID = id;
    folder->Load();
    // The result is not looked at here, so the same helper serves the test in which another
    // process holds the folder and this lock fails.
    folder->Lock(State.CurrentUser);
    return folder;
  }
  void ChooseNames(std::vector<TNameSelectEntry> chosen) {
    // The list is captured by value, so the answer outlives this call and is given again at every
    // further click on the add button until another is set. It replaces the names handed in and
    // does not add to them.
    Forms.NameSelectAnswer = [chosen](int, std::vector<TNameSelectEntry>& names) {
      names = chosen;
      return mrOk;
    };
  }
  static std::vector<std::string> Lines(const TfrmFolderRec& form) {
    std::vector<std::string> lines;
    for (int i = 0; i < form.lstLabelNames->count(); ++i)
      lines.push_back(form.lstLabelNames->item(i)->text().toStdString());
    return lines;
  }
  std::string StoredDesc(std::int32_t id) {
    // Read through a fresh record, so the answer is what was stored and not what the form's own
    // record holds in memory.
    TFolderRecClass folder(Context());
    folder.FolderID = id;
    folder.Load();
    return folder.FolderDesc;
  }
};

TEST_F(FolderRecTest, OneNameNeedsNoFolderLabelAndTwoNamesRequireOne) {
  auto folder = Opened(0);
  TfrmFolderRec form(Forms);
  form.SetFolder(*folder);
  form.FormActivate();
  EXPECT_EQ(form.windowTitle().toStdString(), "New File Folder");
  EXPECT_EQ(form.HelpContext(), 278000);
  EXPECT_TRUE(form.cmdOK->isEnabled());
  EXPECT_EQ(form.cboPeriod->currentText().toStdString(), "<Unknown Period>");

  // No name at all: OK refuses.
  form.cmdOK->click();
  EXPECT_EQ(Headings(), std::vector<std::string>{"A Label Name is required"});
  EXPECT_TRUE(FolderIDs().empty());

  ChooseNames({{"Bob", 6}});
  form.spdAdd->click();
  EXPECT_EQ(Forms.Calls.back(), "NameSelect 0");
  EXPECT_EQ(Lines(form), std::vector<std::string>{"Bob"});
  EXPECT_FALSE(form.txtFolderDesc->isEnabled());
  // With a single name the field only displays that name and cannot be edited. The name is not
  // stored as the folder's label, as the end of this test shows.
  EXPECT_EQ(form.txtFolderDesc->text().toStdString(), "Bob");

  // A second name: the label is required and the names already shown are
  // handed to the selection to be left out.
  ChooseNames({{"Ann", 5}});
  form.spdAdd->click();
  EXPECT_EQ(Forms.Calls.back(), "NameSelect 0 Bob");
  // The list is kept by name, not by order of adding: Ann came second but stands first. Later
  // picks by position rely on this.
  EXPECT_EQ(Lines(form), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_TRUE(form.txtFolderDesc->isEnabled());
  EXPECT_TRUE(form.txtFolderDesc->text().isEmpty());
  Ui.Messages.clear();
  form.cmdOK->click();
  EXPECT_EQ(Headings(), std::vector<std::string>{"A Folder Label is required"});
  EXPECT_TRUE(FolderIDs().empty());
  // The result stays 0 while OK is refused, so the form can be corrected and confirmed again.
  EXPECT_EQ(form.result(), 0);

  form.txtFolderDesc->setText("Household");
  form.cmdOK->click();
  EXPECT_EQ(form.result(), mrOk);
  ASSERT_EQ(FolderIDs().size(), 1u);
  // The record started with ID 0; saving has put the new ID into it, which is how the opener
  // learns of the folder.
  EXPECT_EQ(StoredDesc(folder->FolderID), "Household");
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{folder->FolderID, 5, 0, ""}, {folder->FolderID, 6, 0, ""}}));

  // Back to one name: the stored label is cleared and the name shows.
  auto again = Opened(folder->FolderID);
  TfrmFolderRec edit(Forms);
  edit.SetFolder(*again);
  edit.FormActivate();
  EXPECT_EQ(edit.windowTitle().toStdString(), "Edit File Folder");
  EXPECT_EQ(edit.HelpContext(), 385000);
  edit.lstLabelNames->item(0)->setSelected(true);  // Ann
  edit.spdRemove->click();
  EXPECT_EQ(Lines(edit), std::vector<std::string>{"Bob"});
  EXPECT_EQ(edit.txtFolderDesc->text().toStdString(), "Bob");
  edit.cmdOK->click();
  EXPECT_EQ(edit.result(), mrOk);
  // Edit showed "Bob" in the label field, yet the stored label is empty.
  EXPECT_EQ(StoredDesc(folder->FolderID), "");
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{folder->FolderID, 6, 0, ""}}));
}

TEST_F(FolderRecTest, ContentsAreWrittenOnlyByOk) {
  const std::int32_t id = SaveFolder("Pair", 1, 1, 1, {5, 6});
  const std::vector<TContentRow> before{{id, 5, 1, ""}, {id, 6, 1, ""}};
  // Cancelling has to come first: it leaves the rows as they were, so both passes start from Ann
  // and Bob. After a saved pass the folder would hold Bob and Cid.
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "cancelled");
    auto folder = Opened(id);
    TfrmFolderRec form(Forms);
    form.SetFolder(*folder);
    form.FormActivate();
    EXPECT_EQ(Lines(form), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(form.txtFolderDesc->text().toStdString(), "Pair");
    // Cid added and dropped again before any save, Ann removed (stored),
    // Cid added once more.
    ChooseNames({{"Cid", 7}});
    form.spdAdd->click();
    // Cleared before each pick so that the remove button takes only the row selected next.
    form.lstLabelNames->clearSelection();
    form.lstLabelNames->item(2)->setSelected(true);  // Cid
    form.spdRemove->click();
    form.lstLabelNames->clearSelection();
    form.lstLabelNames->item(0)->setSelected(true);  // Ann
    form.spdRemove->click();
    // The scripted answer from above is still set, so this click brings Cid once more.
    form.spdAdd->click();
    EXPECT_EQ(Lines(form), (std::vector<std::string>{"Bob", "Cid"}));
    // Two names were added and two removed in the form by now, but the database must not show any
    // of it.
    EXPECT_EQ(ContentRows(), before);
    Ui.Messages.clear();
    // Leaving with changes asks whether to save them, and the answer must be waiting before the
    // click.
    Ui.Answers = {save ? mrYes : mrNo};
    form.cmdCancel->click();
    EXPECT_EQ(Headings(), std::vector<std::string>{"Save File Folder changes ?"});
    EXPECT_EQ(form.result(), save ? mrOk : mrCancel);
    // Ann and Bob less Ann plus Cid gives labels 6 and 7. Cid appears once although it was added
    // twice.
    EXPECT_EQ(ContentRows(), save ? (std::vector<TContentRow>{{id, 6, 1, ""}, {id, 7, 1, ""}}) : before);
    // The lock belongs to this pass and is given back so that the next one can open the folder
    // again.
    folder->Unlock(State.CurrentUser);
  }
  EXPECT_FALSE(AnyTransaction());
}

TEST_F(FolderRecTest, OkWithNothingChangedWritesNothingAndAnswersCancel) {
  // The comment holds a carriage return and line feed, while QPlainTextEdit hands text back with
  // plain line feeds. The difference must not count as a change, or OK would save.
  const std::int32_t id = SaveFolder("", 1, 1, 1, {5}, 0, "line one\r\nline two");
  auto folder = Opened(id);
  TfrmFolderRec form(Forms);
  form.SetFolder(*folder);
  form.FormActivate();
  form.cmdOK->click();
  // An unchanged folder answers like a cancelled one, so the opener sees mrOk only when something
  // was saved.
  EXPECT_EQ(form.result(), mrCancel);
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(FolderRecTest, ADuplicateContentSavesNothingAndKeepsTheFormOpen) {
  const std::int32_t first = SaveFolder("", 1, 1, 1, {5});
  auto folder = Opened(0);
  TfrmFolderRec form(Forms);
  form.SetFolder(*folder);
  form.FormActivate();
  // Ann alone collides, since the first folder holds her for 2023 and Taxes. Bob is free, yet he
  // must not be stored without her.
  ChooseNames({{"Ann", 5}, {"Bob", 6}});
  form.spdAdd->click();
  form.txtFolderDesc->setText("Two");
  form.cboPeriod->setCurrentIndex(IndexOf(*form.cboPeriod, "2023"));
  // Setting the index from code does not stand for a user's pick, so the form's handler is called
  // directly; the same goes for the document type below.
  form.cboPeriodClick();
  form.cboDocType->setCurrentIndex(IndexOf(*form.cboDocType, "Taxes"));
  form.cboDocTypeClick();
  form.cmdOK->click();
  EXPECT_EQ(Headings(), std::vector<std::string>{"Duplicate File Folder"});
  EXPECT_EQ(form.result(), 0);
  EXPECT_EQ(FolderIDs(), std::vector<std::int32_t>{first});
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{first, 5, 1, ""}}));
  // The ID must still be 0 after the refusal. The second OK below then saves a new folder instead
  // of updating one that does not exist.
  EXPECT_EQ(folder->FolderID, 0);
  EXPECT_FALSE(AnyTransaction());

  // Taking Ann out lets the same form save.
  form.lstLabelNames->clearSelection();
  form.lstLabelNames->item(0)->setSelected(true);
  form.spdRemove->click();
  form.cmdOK->click();
  EXPECT_EQ(form.result(), mrOk);
  EXPECT_EQ(FolderIDs().size(), 2u);
}

TEST_F(FolderRecTest, AChosenTypeBringsItsCategoryAndAnotherCategoryIsAskedAbout) {
  const std::int32_t id = SaveFolder("", 1, 0, 0, {5});
  auto folder = Opened(id);
  TfrmFolderRec form(Forms);
  form.SetFolder(*folder);
  form.FormActivate();
  EXPECT_EQ(form.cboDocType->currentText().toStdString(), "<Unassigned Document Type>");
  form.cboDocType->setCurrentIndex(IndexOf(*form.cboDocType, "Payroll"));
  form.cboDocTypeClick();
  // Payroll was set up with category 2, which is Staff. Choosing the type alone brings it in.
  EXPECT_EQ(form.cboDocCategory->currentText().toStdString(), "Staff");
  form.cboDocCategory->setCurrentIndex(IndexOf(*form.cboDocCategory, "Finance"));
  form.cboDocCategoryClick();
  // The answer No keeps the form open with nothing decided, so the next OK asks again and needs an
  // answer of its own.
  Ui.Answers = {mrNo};
  form.cmdOK->click();
  EXPECT_EQ(Headings(), std::vector<std::string>{"Combine Document Type and Category ?"});
  EXPECT_EQ(form.result(), 0);
  Ui.Answers = {mrYes};
  form.cmdOK->click();
  EXPECT_EQ(form.result(), mrOk);
  TFolderRecClass stored(Context());
  stored.FolderID = id;
  stored.Load();
  EXPECT_EQ(stored.DocTypeID, 2);
  // The confirmed pair is stored as chosen: type 2 with category 1, although the type's own
  // category is 2.
  EXPECT_EQ(stored.DocCategoryID, 1);
}

TEST_F(FolderRecTest, ANewTypeWithANewCategoryIsSelectedWithIt) {
  const std::int32_t id = SaveFolder("", 1, 0, 0, {5});
  // Plays the user who creates a type together with a new category: it inserts both rows, puts the
  // new ID and description into the record, and reports the category through the flags.
  Forms.ReferenceAnswer = [this](TSQLRecClass& record, TReferenceFormFlags& flags) {
    AddCategory(3, "Legal");
    AddDocType(3, "Contracts", 10, "Y", 3);
    // A cast to a reference throws if the form hands over some other kind of record, so a mix-up
    // ends the test at once.
    auto& type = dynamic_cast<TDocTypeRecClass&>(record);
    type.ID = 3;
    type.Description = "Contracts";
    flags.CategoryAdded = true;
    return mrOk;
  };
  auto folder = Opened(id);
  TfrmFolderRec form(Forms);
  form.SetFolder(*folder);
  form.FormActivate();
  form.spdAddDocType->click();
  EXPECT_EQ(form.cboDocType->currentText().toStdString(), "Contracts");
  EXPECT_EQ(form.cboDocCategory->currentText().toStdString(), "Legal");
  // Adding a category must not cost the list its first entry, the one for no category.
  EXPECT_EQ(form.cboDocCategory->itemText(0).toStdString(), "<No Document Category>");
  // The record already carries the new type and category here, before any click on OK.
  EXPECT_EQ(folder->DocTypeID, 3);
  EXPECT_EQ(folder->DocCategoryID, 3);
}

TEST_F(FolderRecTest, AFolderOfADestroyedBoxOpensReadOnly) {
  const std::int32_t box = SavedBox("A-1", "Old taxes", 1, "", brisel::EncodeDate(2024, 3, 5), "Carla");
  struct TCase {
    bool BoxGone;
    const char *By, *On;
  };
  // The first case finds its box and shows who destroyed it and when, with the month first. The
  // second points to box 999, which is no row, so a fixed text and an empty date take their place.
  for (const TCase c : {TCase{false, "Carla", "03/05/2024"}, TCase{true, "Information no longer available", ""}}) {
    SCOPED_TRACE(c.By);
    TFolderRecClass made(Context());
    made.SetBoxID(c.BoxGone ? 999 : box);
    made.SetShreadedFlag(true);
    made.SetPeriodID(1);
    // Each case files another label, so the second folder does not repeat the content of the
    // first, which has the same period.
    AddContent(made, c.BoxGone ? 6 : 5);
    ASSERT_TRUE(made.Save("tester"));
    auto folder = Opened(made.FolderID);
    TfrmFolderRec form(Forms);
    form.SetFolder(*folder);
    form.FormActivate();
    EXPECT_EQ(form.windowTitle().toStdString(), "Destroyed File Folder");
    EXPECT_EQ(form.HelpContext(), 297000);
    EXPECT_FALSE(form.cmdOK->isEnabled());
    // The form itself is never shown, so isVisible would be false for every widget. isHidden tells
    // which ones were hidden explicitly.
    for (QWidget* hidden : std::initializer_list<QWidget*>{form.spdNew, form.spdAdd, form.spdRemove, form.spdAddPeriod,
                                                           form.spdAddDocType, form.spdAddDocCategory})
      EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_FALSE(form.cboPeriod->isEnabled());
    EXPECT_FALSE(form.cboDocType->isEnabled());
    EXPECT_FALSE(form.cboDocCategory->isEnabled());
    EXPECT_TRUE(form.txtComments->isReadOnly());
    EXPECT_FALSE(form.txtDestroyedBy->isHidden());
    EXPECT_EQ(form.txtDestroyedBy->text().toStdString(), c.By);
    EXPECT_EQ(form.txtDestroyedOn->text().toStdString(), c.On);
    // Qt ignores click() on a disabled button, so the result stays 0.
    form.cmdOK->click();
    EXPECT_EQ(form.result(), 0);
    folder->Unlock(State.CurrentUser);
  }
}

TEST_F(FolderRecTest, AFolderAnotherWorkstationHoldsOpensViewOnly) {
  const std::int32_t id = SaveFolder("", 1, 1, 1, {5});
  // A second process is needed to hold the folder as another workstation would. It has to keep its
  // lock until Release below, after the form has been opened and closed.
  auto other = StartOtherProcess([this, id] {
    TAppDBDataMod& module = OpenAsAnotherCopy();
    TFolderRecClass folder(module.Context());
    folder.FolderID = id;
    folder.Load();
    return folder.Lock("other");
  });
  ASSERT_TRUE(other->Succeeded());
  Forms.BindContext(Context());
  // The lock fails inside this call and shows the message checked next; the record is loaded all
  // the same.
  auto folder = Opened(id);
  EXPECT_EQ(Headings(), std::vector<std::string>{"Cartavelo data record locked"});
  TfrmFolderRec form(Forms);
  form.SetFolder(*folder);
  form.FormActivate();
  EXPECT_FALSE(form.cmdOK->isEnabled());
  // Closing asks nothing and writes nothing, even after an edit.
  form.cboPeriod->setCurrentIndex(IndexOf(*form.cboPeriod, "2024"));
  form.cboPeriodClick();
  form.cmdCancel->click();
  EXPECT_EQ(form.result(), mrCancel);
  // Still just the message from opening: closing added no question about the changed period.
  EXPECT_EQ(Headings().size(), 1u);
  other->Release();
  TFolderRecClass stored(Context());
  stored.FolderID = id;
  stored.Load();
  // Period 1 is 2023, so the 2024 picked in the form never reached the row.
  EXPECT_EQ(stored.PeriodID, 1);
}

TEST_F(FolderRecTest, AReadOnlyUserGetsNoOkAndNoButtonsThatChangeData) {
  // Replaces the update rights given by the base fixture, and has to come before the form is built
  // and given its folder.
  State.AccessRights = ReadOnlyAccessRights;
  const std::int32_t id = SaveFolder("", 1, 1, 1, {5});
  auto folder = Opened(id);
  TfrmFolderRec form(Forms);
  form.SetFolder(*folder);
  // FormActivate is not called here, so the buttons must be disabled by the time SetFolder
  // returns.
  for (QPushButton* b : {form.cmdOK, form.spdNew, form.spdAdd, form.spdRemove, form.spdAddPeriod, form.spdAddDocType,
                         form.spdAddDocCategory})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
}

}  // namespace
}  // namespace cartavelo
