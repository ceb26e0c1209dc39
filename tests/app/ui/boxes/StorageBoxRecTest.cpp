// The storage box form on real records: the defaults of a new box, the
// store-until date recomputed from the folders' retention as they move, the
// messages that keep the form open and store nothing, a stored folder
// released only by OK, a stored-on date that does not read never saved
// (also when the focus went to Help), Enter acting on its press, the filter
// and new-folder round trips, pasted lines stored on one line and a paste cut
// to fit told, a box another workstation holds opened view-only from the
// main window, and the "New storage box" command of the main window end to
// end.
#include "app/ui/boxes/StorageBoxRec.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "app/data/TBoxLocation.h"
#include "app/data/TStorageBox.h"
#include "app/ui/widgets/DateEdit.h"
#include "tests/app/ui/boxes/BoxFormsTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

class StorageBoxRecTest : public testing_support::BoxFormsTest {
 protected:
  StorageBoxRecTest() {
    AddPeriod(1, "2023");
    AddPeriod(2, "2024");
    AddCategory(1, "Finance");
    AddDocType(1, "Receipts", 1, "M", 1);
    AddDocType(2, "Ledgers", 13, "M", 1);
    AddDocType(3, "Contracts", 7, "Y", 1);
    Receipts = SaveFolder("Receipts", 1, 1, 1, {});
    Ledgers = SaveFolder("Ledgers", 1, 2, 1, {});
    Contracts = SaveFolder("Contracts", 2, 3, 1, {});
    Untyped = SaveFolder("Loose", 2, 0, 0, {});
  }

  // The box as the main window hands it over: loaded and locked.
  std::unique_ptr<TStorageBoxRecClass> LoadedBox(std::int32_t id) {
    auto box = std::make_unique<TStorageBoxRecClass>(Context());
    box->BoxID = id;
    if (id != 0) box->Load();
    EXPECT_TRUE(box->Lock("tester"));
    return box;
  }
  static std::string Shown(const TDateEdit& edit) { return edit.text().toStdString(); }
  std::int32_t FolderBox(std::int32_t folderID) {
    TFolderRecClass folder(Context());
    folder.FolderID = folderID;
    folder.Load();
    return folder.BoxID;
  }
  std::int32_t BoxCount() { return static_cast<std::int32_t>(FillStorageBoxGrid(Context()).Rows.size()); }
  std::string LockedBy(std::int32_t boxID) {
    auto query = Module->NewQuery("select LockedBy from Box where BoxID = " + std::to_string(boxID));
    query->Open();
    const std::string holder = query->FieldByName("LockedBy")->AsString();
    query->Close();
    return holder;
  }

  std::int32_t Receipts = 0, Ledgers = 0, Contracts = 0, Untyped = 0;
};

TEST_F(StorageBoxRecTest, ANewBoxStartsTodayAndMovesRecomputeStoreUntilFromTheLargestRetention) {
  auto box = LoadedBox(0);
  TfrmStorageBox form(Script, *box);
  Show(form);
  EXPECT_EQ(form.windowTitle(), "New Storage Box");
  EXPECT_EQ(form.HelpContext, 2201);
  EXPECT_EQ(Shown(*form.txtCreateDate), "01/31/2024");
  EXPECT_EQ(Shown(*form.txtDestroyDate), "01/31/2025");
  EXPECT_EQ(form.cboLocations->currentText(), "<Unknown Location>");
  EXPECT_EQ(Texts(*form.lstSource), (std::vector<std::string>{"Contracts - 2024 Contracts", "Ledgers - 2023 Ledgers",
                                                              "Loose - 2024 ", "Receipts - 2023 Receipts"}));
  EXPECT_FALSE(form.ExcludeBtn->isEnabled());
  struct TStep {
    const char* Folder;
    bool In;
    const char* Until;
  };
  const TStep steps[] = {
      {"Receipts - 2023 Receipts", true, "02/29/2024"},    // one month from Jan 31: the month's end
      {"Ledgers - 2023 Ledgers", true, "02/28/2025"},      // thirteen months
      {"Receipts - 2023 Receipts", false, "02/28/2025"},   // the largest stays
      {"Contracts - 2024 Contracts", true, "01/31/2031"},  // seven years
      {"Contracts - 2024 Contracts", false, "02/28/2025"},
      {"Ledgers - 2023 Ledgers", false, "01/31/2024"},  // no folder: the stored-on date itself
      {"Loose - 2024 ", true, "01/31/2025"},            // no document type counts twelve months
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Folder);
    SelectTexts(step.In ? *form.lstSource : *form.lstDestination, {step.Folder});
    Click(step.In ? form.IncludeBtn : form.ExcludeBtn);
    EXPECT_EQ(Shown(*form.txtDestroyDate), step.Until);
  }
  // A new stored-on date moves the store-until date along when it is left.
  form.txtCreateDate->setFocus();
  form.txtCreateDate->setText("03/31/2024");
  form.txtBoxNum->setFocus();
  EXPECT_EQ(Shown(*form.txtDestroyDate), "03/31/2025");
  // Everything in and out again.
  Click(form.IncAllBtn);
  EXPECT_EQ(form.lstSource->count(), 0);
  EXPECT_EQ(Shown(*form.txtDestroyDate), "03/31/2031");
  Click(form.ExAllBtn);
  EXPECT_EQ(form.lstDestination->count(), 0);
  EXPECT_EQ(Shown(*form.txtDestroyDate), "03/31/2024");
}

TEST_F(StorageBoxRecTest, MissingFoldersMissingNumberAndADuplicateKeepTheFormOpenAndStoreNothing) {
  SaveBox("A-1", "Kept", 1, EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
  auto box = LoadedBox(0);
  TfrmStorageBox form(Script, *box);
  Show(form);
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
    const char* Heading;
    const char* Text;
    QWidget* Focus;
  };
  const TCase cases[] = {
      {"no folders", [] {}, "File Folders are required",
       "Please select the File Folders that this Storage Box contains.", form.lstSource},
      {"no number",
       [&] {
         SelectTexts(*form.lstSource, {"Ledgers - 2023 Ledgers"});
         Click(form.IncludeBtn);
       },
       "A Box Number is required", "Please enter a Box Number for this StorageBox.", form.txtBoxNum},
      {"duplicate number (any case)", [&] { form.txtBoxNum->setText("a-1"); }, "Duplicate Storage Box",
       "A Storage Box already exists with this number.  Please try another one.", form.txtBoxNum},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    Ui.Messages.clear();
    Click(form.cmdOK);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, c.Heading);
    EXPECT_EQ(Ui.Messages[0].Text, c.Text);
    EXPECT_EQ(Ui.Messages[0].Kind, mkInformation);
    EXPECT_EQ(form.ModalResult, mrNone);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), c.Focus);
    EXPECT_EQ(BoxCount(), 1);
    EXPECT_EQ(FolderBox(Ledgers), 0);
    EXPECT_EQ(box->BoxID, 0);
  }
  // A number of its own saves the box with its folder.
  form.txtBoxNum->setText("B-2");
  Ui.Messages.clear();
  Click(form.cmdOK);
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(form.ModalResult, mrOk);
  EXPECT_EQ(BoxCount(), 2);
  EXPECT_EQ(FolderBox(Ledgers), box->BoxID);
}

TEST_F(StorageBoxRecTest, AStoredFolderMovedOutIsReleasedOnlyByOK) {
  const std::int32_t id = SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1));
  Execute("UPDATE Folder SET BoxID = " + std::to_string(id) + " WHERE FolderID IN (" + std::to_string(Ledgers) + ", " +
          std::to_string(Receipts) + ")");
  {
    auto box = LoadedBox(id);
    TfrmStorageBox form(Script, *box);
    Show(form);
    EXPECT_EQ(form.windowTitle(), "Edit Storage Box Contents");
    EXPECT_EQ(form.HelpContext, 281000);
    EXPECT_EQ(Texts(*form.lstDestination),
              (std::vector<std::string>{"Ledgers - 2023 Ledgers", "Receipts - 2023 Receipts"}));
    EXPECT_EQ(form.cboLocations->currentText(), "Basement");
    SelectTexts(*form.lstDestination, {"Ledgers - 2023 Ledgers"});
    Click(form.ExcludeBtn);
    // Only the folder list changed: Cancel asks nothing and saves nothing.
    Ui.Messages.clear();
    Click(form.cmdCancel);
    EXPECT_TRUE(Ui.Messages.empty());
    EXPECT_EQ(form.ModalResult, mrCancel);
    EXPECT_EQ(FolderBox(Ledgers), id);
    box->Unlock("tester");
  }
  {
    auto box = LoadedBox(id);
    TfrmStorageBox form(Script, *box);
    Show(form);
    // In and out again before saving changes nothing for that folder.
    SelectTexts(*form.lstSource, {"Contracts - 2024 Contracts"});
    Click(form.IncludeBtn);
    SelectTexts(*form.lstDestination, {"Contracts - 2024 Contracts", "Ledgers - 2023 Ledgers"});
    Click(form.ExcludeBtn);
    Click(form.cmdOK);
    EXPECT_EQ(form.ModalResult, mrOk);
    EXPECT_EQ(FolderBox(Ledgers), 0);
    EXPECT_EQ(FolderBox(Contracts), 0);
    EXPECT_EQ(FolderBox(Receipts), id);
    box->Unlock("tester");
  }
}

TEST_F(StorageBoxRecTest, ClosingAnEditedBoxAsksAndSavesOnlyOnYes) {
  const std::int32_t id = SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1));
  Execute("UPDATE Folder SET BoxID = " + std::to_string(id) + " WHERE FolderID = " + std::to_string(Ledgers));
  struct TCase {
    TModalResult Answer;
    bool Closed;
    const char* Stored;
  };
  const TCase cases[] = {{mrCancel, false, "Taxes"}, {mrNo, true, "Taxes"}, {mrYes, true, "Old taxes"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    auto box = LoadedBox(id);
    TfrmStorageBox form(Script, *box);
    Show(form);
    form.txtDescription->setText("Old taxes");
    Ui.Messages.clear();
    Ui.Answers = {c.Answer};
    form.close();
    ASSERT_EQ(Headings(), (std::vector<std::string>{"Save Storage Box changes ?"}));
    EXPECT_EQ(Ui.Messages[0].Text, "This Storage Box record has been modified. Do you want to save your changes?");
    EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo | mbCancel);
    EXPECT_EQ(form.isVisible(), !c.Closed);
    EXPECT_EQ(form.ModalResult, c.Closed ? (c.Answer == mrYes ? mrOk : mrCancel) : mrNone);
    box->Unlock("tester");
    EXPECT_EQ(LoadedBox(id)->BoxDesc, c.Stored);
    LoadedBox(id)->Unlock("tester");
  }
}

TEST_F(StorageBoxRecTest, AStoredOnDateThatDoesNotReadIsNeverSaved) {
  struct TCase {
    const char* Text;
    const char* Heading;
  };
  // A text out of the format, a date the calendar lacks, and an emptied date
  // (blanks and separators left are empty) each say what they are.
  const TCase cases[] = {{"1345/2024", "Invalid date format"},
                         {"13/45/2024", "Invalid date"},
                         {"", "The Stored On date is required"},
                         {" /  / ", "The Stored On date is required"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto box = LoadedBox(0);
    TfrmStorageBox form(Script, *box);
    Show(form);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    SelectTexts(*form.lstSource, {"Ledgers - 2023 Ledgers"});
    Click(form.IncludeBtn);
    form.txtBoxNum->setText("N-1");
    form.txtCreateDate->setFocus();
    form.txtCreateDate->setText(c.Text);
    // Leaving for Help checks nothing, as leaving for Cancel does.
    Ui.Messages.clear();
    form.cmdHelp->setFocus();
    EXPECT_TRUE(Ui.Messages.empty());
    Click(form.cmdOK);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, c.Heading);
    EXPECT_EQ(form.ModalResult, mrNone);
    EXPECT_EQ(BoxCount(), 0);
    EXPECT_EQ(FolderBox(Ledgers), 0);
  }
}

TEST_F(StorageBoxRecTest, EnterActsOnItsPressAndAReleaseAfterAMessageAnswersNothing) {
  auto box = LoadedBox(0);
  TfrmStorageBox form(Script, *box);
  Show(form);
  form.txtBoxNum->setFocus();
  QTest::keyPress(form.txtBoxNum, Qt::Key_Return);
  ASSERT_EQ(Headings(), (std::vector<std::string>{"File Folders are required"}));
  // The release of the Enter that closed the message.
  QTest::keyRelease(form.txtBoxNum, Qt::Key_Return);
  EXPECT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(form.ModalResult, mrNone);
  // A Return in the comments starts a new line.
  form.txtComments->setFocus();
  QTest::keyClick(form.txtComments, Qt::Key_Return);
  EXPECT_EQ(Ui.Messages.size(), 1u);
  SelectTexts(*form.lstSource, {"Ledgers - 2023 Ledgers"});
  Click(form.IncludeBtn);
  form.txtBoxNum->setFocus();
  // Typed text is stored without leaving the edit.
  QTest::keyClicks(form.txtBoxNum, "e-5");
  EXPECT_EQ(form.txtBoxNum->text(), "E-5");
  QTest::keyPress(form.txtBoxNum, Qt::Key_Enter);
  EXPECT_EQ(form.ModalResult, mrOk);
  EXPECT_EQ(box->BoxNum, "E-5");
  EXPECT_EQ(FolderBox(Ledgers), box->BoxID);
}

TEST_F(StorageBoxRecTest, TheFilterAndANewFolderRefillTheAvailableFoldersWithoutTheStoredOnes) {
  auto box = LoadedBox(0);
  TfrmStorageBox form(Script, *box);
  Show(form);
  SelectTexts(*form.lstSource, {"Ledgers - 2023 Ledgers"});
  Click(form.IncludeBtn);
  Script.OnFolderFilter = [](TFolderFilterIDs& ids) {
    EXPECT_EQ(ids.PeriodID, 0);
    ids.PeriodID = 1;
    return true;
  };
  Click(form.spdFilter);
  EXPECT_EQ(form.Filter.PeriodID, 1);
  EXPECT_EQ(Texts(*form.lstSource), (std::vector<std::string>{"Receipts - 2023 Receipts"}));
  // Cancelled: the filter stays.
  Script.OnFolderFilter = [](TFolderFilterIDs& ids) {
    EXPECT_EQ(ids.PeriodID, 1);
    return false;
  };
  Click(form.spdFilter);
  EXPECT_EQ(form.Filter.PeriodID, 1);
  Script.OnFolderRecord = [](TFolderRecClass& folder) {
    EXPECT_EQ(folder.FolderID, 0);
    EXPECT_EQ(folder.LockHolder, "tester");
    folder.SetFolderDesc("Fresh");
    folder.SetPeriodID(1);
    EXPECT_TRUE(folder.Save("tester"));
    return mrOk;
  };
  Click(form.spdAddFolders);
  EXPECT_EQ(Texts(*form.lstSource), (std::vector<std::string>{"Fresh - 2023 ", "Receipts - 2023 Receipts"}));
  EXPECT_EQ(Texts(*form.lstDestination), (std::vector<std::string>{"Ledgers - 2023 Ledgers"}));
}

TEST_F(StorageBoxRecTest, ANewLocationIsAddedSelectedAndGivenToTheBox) {
  auto box = LoadedBox(0);
  TfrmStorageBox form(Script, *box);
  Show(form);
  Script.OnReferenceRecord = [](TSQLRecClass& record) {
    auto& location = dynamic_cast<TBoxLocationRecClass&>(record);
    location.SetLocationDesc("Garage");
    EXPECT_TRUE(location.Save("tester"));
    return mrOk;
  };
  Click(form.spdNewLocation);
  EXPECT_EQ(form.cboLocations->currentText(), "Garage");
  EXPECT_GT(box->LocationID, 2);
  // The new location is free for anyone once its form has closed.
  TBoxLocationRecClass other(Context());
  other.SetLocationID(box->LocationID);
  other.Load();
  EXPECT_TRUE(other.Lock("someone else"));
}

TEST_F(StorageBoxRecTest, ABoxAnotherUserHoldsAndAReadOnlyUserOpenWithoutOK) {
  const std::int32_t id = SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1));
  {
    TStorageBoxRecClass other(Context());
    other.BoxID = id;
    other.Load();
    ASSERT_TRUE(other.Lock("someone"));
  }
  Ui.Messages.clear();
  TStorageBoxRecClass box(Context());
  box.BoxID = id;
  box.Load();
  box.Lock("tester");
  TfrmStorageBox form(Script, box);
  Show(form);
  EXPECT_FALSE(form.cmdOK->isEnabled());
  EXPECT_TRUE(form.spdAddFolders->isEnabled());
  State.AccessRights = ReadOnlyAccessRights;
  auto fresh = LoadedBox(0);
  TfrmStorageBox readOnly(Script, *fresh);
  Show(readOnly);
  for (QWidget* control :
       std::initializer_list<QWidget*>{readOnly.cmdOK, readOnly.spdNewLocation, readOnly.spdAddFolders})
    EXPECT_FALSE(control->isEnabled());
}

// Another workstation holds the box: Edit and a double click on its row
// each tell who holds it, then open the form for viewing, with nothing that
// could change the box; the holder's lock stays as it was.
TEST_F(StorageBoxRecTest, ABoxAnotherWorkstationHoldsOpensViewOnlyFromEditAndDoubleClick) {
  const std::int32_t id = SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1));
  auto other = StartOtherProcess([this, id] {
    TAppDBDataMod& module = OpenAsAnotherCopy();
    TStorageBoxRecClass box(module.Context());
    box.BoxID = id;
    box.Load();
    return box.Lock("other");
  });
  ASSERT_TRUE(other->Succeeded());
  Script.BindContext(Context());
  TfrmMain& window = OpenBoxWindow();
  window.show();
  QApplication::processEvents();
  std::vector<std::string> shown;
  Script.OnStorageBox = [&](TStorageBoxRecClass& box) {
    TfrmStorageBox form(Script, box);
    Show(form);
    shown.push_back(form.txtDescription->text().toStdString());
    EXPECT_FALSE(form.cmdOK->isEnabled());
    for (QLineEdit* edit :
         {form.txtBoxNum, form.txtDescription, form.txtCreatedBy, static_cast<QLineEdit*>(form.txtCreateDate)})
      EXPECT_TRUE(edit->isReadOnly()) << edit->objectName().toStdString();
    EXPECT_TRUE(form.txtComments->isReadOnly());
    for (QWidget* control :
         std::initializer_list<QWidget*>{form.cboLocations, form.spdNewLocation, form.spdDate, form.IncludeBtn,
                                         form.IncAllBtn, form.ExcludeBtn, form.ExAllBtn})
      EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // A double click on an available folder moves nothing.
    form.lstSource->setCurrentRow(0);
    emit form.lstSource->itemDoubleClicked(form.lstSource->item(0));
    EXPECT_EQ(form.lstDestination->count(), 0);
    Click(form.cmdCancel);
    EXPECT_EQ(form.ModalResult, mrCancel);
    return form.ModalResult;
  };
  ASSERT_TRUE(window.Grid->SelectBox(id));
  Ui.Messages.clear();
  ASSERT_TRUE(window.RunCommand("spdEditBox"));
  QTableView* grid = window.Grid->grdStorageBox;
  const QRect cell = grid->visualRect(window.Grid->Model->index(window.Grid->Model->RowOf(id), 1));
  // A double click as the mouse makes it: a click, then the second press
  // that the platform reports as the double click.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_EQ(shown, (std::vector<std::string>{"Taxes", "Taxes"}));
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Cartavelo data record locked", "Cartavelo data record locked"}));
  EXPECT_EQ(LockedBy(id), "other");
  EXPECT_TRUE(other->Release());
}

// Pasted into the box's one-line fields, two lines are stored as one, and a
// text longer than a field is cut to it with a word to the user.
TEST_F(StorageBoxRecTest, PastedLinesAreStoredOnOneLineAndACutPasteIsTold) {
  auto box = LoadedBox(0);
  TfrmStorageBox form(Script, *box);
  Show(form);
  Ui.Messages.clear();
  const auto paste = [](QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QApplication::clipboard()->setText(text);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents();
  };
  paste(form.txtBoxNum, "Z-9");
  paste(form.txtDescription, "Line one\nLine two");
  paste(form.txtCreatedBy, QString(300, 'c'));
  EXPECT_EQ(form.txtDescription->text(), "Line one Line two");
  EXPECT_EQ(form.txtCreatedBy->text(), QString(30, 'c'));
  ASSERT_EQ(Headings(), std::vector<std::string>{"Pasted text cut"});
  EXPECT_EQ(Ui.Messages[0].Text,
            "Created by holds at most 30 characters: the first 30 of the 300 characters pasted "
            "were kept.");
  SelectTexts(*form.lstSource, {"Contracts - 2024 Contracts"});
  Click(form.IncludeBtn);
  Click(form.cmdOK);
  ASSERT_EQ(form.ModalResult, mrOk);
  TStorageBoxRecClass stored(Context());
  stored.BoxID = box->BoxID;
  stored.Load();
  EXPECT_EQ(stored.BoxDesc, "Line one Line two");
  EXPECT_EQ(stored.CreatedBy, std::string(30, 'c'));
}

TEST_F(StorageBoxRecTest, TheNewStorageBoxCommandEndsWithTheNewRowSelectedAndTheBoxFree) {
  SaveBox("A-1", "Old", 1, EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
  TfrmMain& window = OpenBoxWindow();
  std::int32_t saved = 0;
  Script.OnStorageBox = [&](TStorageBoxRecClass& box) {
    EXPECT_EQ(box.BoxID, 0);
    EXPECT_EQ(box.LockHolder, "tester");
    TfrmStorageBox form(Script, box);
    Show(form);
    form.txtBoxNum->setText("Z-9");
    form.txtDescription->setText("New one");
    form.cboLocations->setCurrentIndex(form.cboLocations->findText("Attic"));
    emit form.cboLocations->activated(form.cboLocations->currentIndex());
    SelectTexts(*form.lstSource, {"Contracts - 2024 Contracts"});
    Click(form.IncludeBtn);
    Click(form.cmdOK);
    saved = box.BoxID;
    return form.ModalResult;
  };
  ASSERT_TRUE(window.RunCommand("spdNewBox"));
  ASSERT_GT(saved, 0);
  EXPECT_EQ(window.Grid->CurrentBoxID(), saved);
  EXPECT_EQ(window.Grid->Model->rowCount(), 2);
  const int row = window.Grid->Model->RowOf(saved);
  EXPECT_EQ(window.Grid->Model->Cell(row, 0), "Z-9");
  EXPECT_EQ(window.Grid->Model->Cell(row, 2), "Attic");
  EXPECT_EQ(window.Grid->Model->Cell(row, 3), "01/31/2024");
  EXPECT_EQ(window.Grid->Model->Cell(row, 4), "01/31/2031");
  EXPECT_EQ(LockedBy(saved), "");
  EXPECT_EQ(FolderBox(Contracts), saved);
}

}  // namespace
}  // namespace cartavelo
