// The undelete dialog on real deleted records: every table letter with its
// caption, help context and restore; one failed restore among three is
// reported and the other two come back; the progress window shows from 21
// selected entries and not for 20; folders deleted with their box are not
// listed on their own and come back with it; a restored document type
// recomputes the store-until dates of the boxes holding its folders.
#include "app/ui/lists/UnDelete.h"

#include <QPushButton>

#include "app/data/TBoxLocation.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TQ3VUser.h"
#include "tests/app/ui/boxes/BoxFormsTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// Deletes records through their own classes, so the dialog has real deleted records to list. A
// deleted record leaves its live table, and the tests tell the two states apart by counting its ID
// there.
class UnDeleteTest : public testing_support::BoxFormsTest {
 protected:
  // Gives 1 for a live record and 0 for a deleted one. The table and column are joined in as text
  // because a query parameter can stand for a value but not for a name.
  std::int32_t Count(const std::string& table, const std::string& column, std::int32_t id) {
    auto query =
        Module->NewQuery("select count(*) as N from " + table + " where " + column + " = " + std::to_string(id));
    query->Open();
    const std::int32_t count = query->FieldByName("N")->AsInteger();
    query->Close();
    return count;
  }
  static void Delete(TSQLRecClass& record, bool withFolders = false) {
    // The lock comes before the delete, and both must succeed. A failed assertion here leaves only
    // this helper and not the test that called it.
    ASSERT_TRUE(record.Lock("tester"));
    ASSERT_TRUE(record.Delete("tester", withFolders));
  }
  // Serves the record classes whose key is set through ID. Boxes, folders, label names and users
  // have key fields of their own and are deleted separately.
  template <class TRecord>
  void DeleteReference(std::int32_t id) {
    TRecord record(Context());
    record.ID = id;
    record.Load();
    Delete(record);
  }
  void DeleteBox(std::int32_t id, bool withFolders) {
    TStorageBoxRecClass box(Context());
    box.BoxID = id;
    box.Load();
    Delete(box, withFolders);
  }
  // Reads the record ID that each entry carries as its data, in the order shown. The texts alone
  // would not tell which record an entry restores.
  std::vector<std::int32_t> ListedIDs(const TfrmUnDelete& form) {
    std::vector<std::int32_t> ids;
    for (int row = 0; row < form.lstDeleted->count(); ++row) ids.push_back(form.lstDeleted->GetItemData(row));
    return ids;
  }
};

TEST_F(UnDeleteTest, EachTableLetterHasItsCaptionHelpAndRestore) {
  struct TCase {
    char Letter;
    const char* Caption;
    std::int32_t Help;
    const char* Table;
    const char* Column;
    std::string Listed;
    // Makes a record, deletes it and returns its ID. The ID is returned because boxes, folders and
    // users get theirs only when they are saved. A bar in Listed separates the columns of the
    // entry.
    std::function<std::int32_t()> MakeAndDelete;
  };
  const TCase cases[] = {
      {'B', "Restore Storage Boxes", 285000, "Box", "BoxID", "Z-1|Old",
       [&] {
         const std::int32_t id = SaveBox("Z-1", "Old", 1, EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
         DeleteBox(id, false);
         return id;
       }},
      {'C', "Restore Label Name Categories", 319000, "LabelCategory", "LabelCategoryID", "Vendors",
       [&] {
         AddLabelCategory(7, "Vendors");
         DeleteReference<TLabelCategoryRecClass>(7);
         return 7;
       }},
      {'D', "Restore Document Categories", 322000, "DocCategory", "DocCategoryID", "Staff",
       [&] {
         AddCategory(7, "Staff");
         DeleteReference<TDocCategoryRecClass>(7);
         return 7;
       }},
      {'F', "Restore Folders", 299000, "Folder", "FolderID", "Loose|2024 - <Unassigned Document Type>",
       [&] {
         AddPeriod(7, "2024");
         AddLabel(70, "Filed");
         // The document type is 0, so the entry shows <Unassigned Document Type> after the period.
         const std::int32_t id = SaveFolder("Loose", 7, 0, 0, {70});
         TFolderRecClass folder(Context());
         folder.FolderID = id;
         folder.Load();
         Delete(folder);
         return id;
       }},
      {'L', "Restore Box Locations", 312000, "Location", "LocationID", "Garage",
       [&] {
         AddLocation(7, "Garage");
         DeleteReference<TBoxLocationRecClass>(7);
         return 7;
       }},
      {'N', "Restore Label Names", 304000, "LabelName", "LabelID", "Zed",
       [&] {
         AddLabel(7, "Zed");
         TLabelNameRecClass label(Context());
         label.LabelID = 7;
         label.Load();
         Delete(label);
         return 7;
       }},
      {'P', "Restore Folder Periods", 308000, "Period", "PeriodID", "1999",
       [&] {
         // Uses ID 8 because period 7 was added for the folder case and is still in the table.
         AddPeriod(8, "1999");
         DeleteReference<TPeriodRecClass>(8);
         return 8;
       }},
      {'T', "Restore Document Types", 315000, "DocType", "DocTypeID", "Memos",
       [&] {
         AddDocType(7, "Memos", 1, "Y", 0);
         DeleteReference<TDocTypeRecClass>(7);
         return 7;
       }},
      {'U', "Restore Cartavelo Users", 326000, "Users", "UserID", "zoe",
       [&] {
         AddUser("zoe", "A");
         TUserRecClass user(Context());
         user.UserID = LastUserID;
         EXPECT_TRUE(user.Load());
         Delete(user);
         return LastUserID;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.Letter));
    const std::int32_t id = c.MakeAndDelete();
    // Makes sure that the record has left its live table, as the count of 1 after the restore
    // would otherwise prove nothing.
    ASSERT_EQ(Count(c.Table, c.Column, id), 0);
    TfrmUnDelete form(Script.Context());
    form.SetTable(c.Letter);
    Show(form);
    EXPECT_EQ(form.windowTitle().toStdString(), c.Caption);
    EXPECT_EQ(form.HelpContext, c.Help);
    // Exactly one entry is expected, as each earlier case worked on another table.
    ASSERT_EQ(Texts(*form.lstDeleted), (std::vector<std::string>{c.Listed}));
    EXPECT_EQ(ListedIDs(form), (std::vector<std::int32_t>{id}));
    form.lstDeleted->item(0)->setSelected(true);
    Ui.Messages.clear();
    Click(form.cmdOK);
    EXPECT_TRUE(Ui.Messages.empty());
    EXPECT_EQ(form.ModalResult, mrOk);
    // The record comes back under its old ID, so links by that ID fit again.
    EXPECT_EQ(Count(c.Table, c.Column, id), 1);
    // A second dialog is filled by SetTable alone, without being shown. It must be empty, since a
    // restored record may not stay among the deleted ones.
    TfrmUnDelete again(Script.Context());
    again.SetTable(c.Letter);
    EXPECT_EQ(again.lstDeleted->count(), 0);
  }
  // Any other letter leaves the dialog as it was.
  TfrmUnDelete form(Script.Context());
  form.SetTable('X');
  EXPECT_EQ(form.windowTitle(), "Restore Records");
  EXPECT_EQ(form.Table(), 0);
}

TEST_F(UnDeleteTest, AReadOnlyRunRestoresNothing) {
  AddPeriod(3, "1990");
  DeleteReference<TPeriodRecClass>(3);
  // The rights change only after the delete, so the setup still runs with full access and only the
  // dialog meets the read-only user.
  State.AccessRights = ReadOnlyAccessRights;
  TfrmUnDelete form(Script.Context());
  form.SetTable('P');
  Show(form);
  form.lstDeleted->selectAll();
  Click(form.cmdOK);
  EXPECT_EQ(Count("Period", "PeriodID", 3), 0);
  // The refused restore must leave the period among the deleted ones, so that it can still be
  // restored later.
  EXPECT_EQ(FillDeletedPeriodList(Context()).size(), 1u);
}

TEST_F(UnDeleteTest, OneFailedRestoreAmongThreeIsReportedAndTheOthersComeBack) {
  std::vector<std::int32_t> boxes;
  for (const char* number : {"A-1", "A-2", "A-3"}) {
    boxes.push_back(SaveBox(number, "Box", 1, EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1)));
    DeleteBox(boxes.back(), false);
  }
  TfrmUnDelete form(Script.Context());
  form.SetTable('B');
  Show(form);
  form.lstDeleted->selectAll();
  // The middle one comes back elsewhere meanwhile: it is no longer among the
  // deleted records when the dialog restores it.
  {
    // Restores the middle box directly, after the dialog has read its list. The dialog still holds
    // and has selected the entry, so its own restore of that box fails.
    TStorageBoxRecClass box(Context());
    box.BoxID = boxes[1];
    ASSERT_TRUE(box.Restore("tester"));
  }
  Ui.Messages.clear();
  Click(form.cmdOK);
  // One failure neither stops the loop nor changes the answer: the dialog still closes with OK, so
  // its caller shows what did come back.
  EXPECT_EQ(form.ModalResult, mrOk);
  ASSERT_EQ(Headings(), (std::vector<std::string>{"Storage Box restore error"}));
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  // All three boxes are live at the end, the middle one through the direct restore and the other
  // two through the dialog.
  for (const std::int32_t id : boxes) EXPECT_EQ(Count("Box", "BoxID", id), 1) << id;
}

TEST_F(UnDeleteTest, ProgressShowsFromTwentyOneSelectedEntries) {
  for (std::int32_t id = 1; id <= 21; ++id) {
    // Adding 100 gives names of equal length, so text order matches ID order and the first 20 rows
    // are IDs 1 to 20. Without it "Period 9" would sort last, and the deletes further down would
    // not fit the restored rows.
    AddPeriod(id, "Period " + std::to_string(100 + id));
    DeleteReference<TPeriodRecClass>(id);
  }
  {
    TfrmUnDelete form(Script.Context());
    form.SetTable('P');
    Show(form);
    ASSERT_EQ(form.lstDeleted->count(), 21);
    for (int row = 0; row < 20; ++row) form.lstDeleted->item(row)->setSelected(true);
    Click(form.cmdOK);
    EXPECT_TRUE(Ui.Progress.empty());
  }
  // Deletes again the 20 periods just restored. Period 21 was left unselected and is still
  // deleted, so the next dialog has 21 entries once more.
  for (std::int32_t id = 1; id <= 20; ++id) DeleteReference<TPeriodRecClass>(id);
  TfrmUnDelete form(Script.Context());
  form.SetTable('P');
  Show(form);
  ASSERT_EQ(form.lstDeleted->count(), 21);
  form.lstDeleted->selectAll();
  // A double-click restores and closes as OK does.
  emit form.lstDeleted->itemDoubleClicked(form.lstDeleted->item(0));
  EXPECT_EQ(form.ModalResult, mrOk);
  ASSERT_EQ(Ui.Progress.size(), 1u);
  EXPECT_EQ(Ui.Progress[0]->Message, "Restoring selected records...");
  EXPECT_EQ(Ui.Progress[0]->Max, 21);
  // One step for each selected entry, so the bar ends exactly at its maximum.
  EXPECT_EQ(Ui.Progress[0]->Steps, 21);
  EXPECT_TRUE(FillDeletedPeriodList(Context()).empty());
}

TEST_F(UnDeleteTest, FoldersDeletedWithTheirBoxComeBackWithIt) {
  AddPeriod(1, "2024");
  const std::int32_t box = SaveBox("A-1", "Taxes", 1, EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
  const std::int32_t one = SaveFolder("One", 1, 0, 0, {}, box);
  const std::int32_t two = SaveFolder("Two", 1, 0, 0, {}, box);
  // True deletes the folders together with the box, which ties their restore to it.
  DeleteBox(box, true);
  ASSERT_EQ(Count("Folder", "FolderID", one) + Count("Folder", "FolderID", two), 0);
  {
    TfrmUnDelete folders(Script.Context());
    folders.SetTable('F');
    EXPECT_EQ(folders.lstDeleted->count(), 0);
  }
  TfrmUnDelete form(Script.Context());
  form.SetTable('B');
  Show(form);
  ASSERT_EQ(ListedIDs(form), (std::vector<std::int32_t>{box}));
  form.lstDeleted->item(0)->setSelected(true);
  // Return in the list restores and closes, as the OK button does.
  QTest::keyPress(form.lstDeleted, Qt::Key_Return);
  EXPECT_EQ(form.ModalResult, mrOk);
  for (const std::int32_t folder : {one, two}) {
    TFolderRecClass restored(Context());
    restored.FolderID = folder;
    restored.Load();
    // The folders must be back in the same box, not merely live again without one.
    EXPECT_EQ(restored.BoxID, box);
  }
}

TEST_F(UnDeleteTest, ARestoredDocumentTypeRecomputesTheStoreUntilOfItsBoxes) {
  AddDocType(5, "Contracts", 7, "Y", 0);
  const std::int32_t box = SaveBox("A-1", "Taxes", 1, EncodeDate(2020, 1, 1), EncodeDate(2027, 1, 1));
  SaveFolder("Deal", 0, 5, 0, {}, box);
  DeleteReference<TDocTypeRecClass>(5);
  // What the type list does after a delete: the box counts twelve months.
  UpdateBoxDestroyDates(Context(), {box});
  // Reads the stored date afresh on each call, so it can be compared before and after the restore.
  auto until = [&] {
    TStorageBoxRecClass stored(Context());
    stored.BoxID = box;
    stored.LoadRow();
    return stored.ShreadDate;
  };
  // Checks that the date really moved away from 2027 first; otherwise the last check would pass
  // even if the restore recomputed nothing.
  ASSERT_EQ(until(), EncodeDate(2021, 1, 1));
  TfrmUnDelete form(Script.Context());
  form.SetTable('T');
  Show(form);
  form.lstDeleted->selectAll();
  Click(form.cmdOK);
  // The folder has its type back, so its 7 years count again from 2020.
  EXPECT_EQ(until(), EncodeDate(2027, 1, 1));
}

TEST_F(UnDeleteTest, TheUndoCommandOpensTheBoxesAndSelectsTheRestoredRow) {
  const std::int32_t kept = SaveBox("A-1", "Kept", 1, EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
  const std::int32_t gone = SaveBox("A-2", "Gone", 1, EncodeDate(2020, 1, 1), EncodeDate(2021, 1, 1));
  DeleteBox(gone, false);
  TfrmMain& window = OpenBoxWindow();
  ASSERT_TRUE(window.Grid->SelectBox(kept));
  // Runs the real dialog where the script would otherwise just give an answer. Its ModalResult
  // goes back to the main window, which then shows the restored box.
  Script.OnUnDelete = [this](char kind) {
    EXPECT_EQ(kind, 'B');
    TfrmUnDelete form(Script.Context());
    form.SetTable(kind);
    Show(form);
    form.lstDeleted->selectAll();
    Click(form.cmdOK);
    return form.ModalResult;
  };
  ASSERT_TRUE(window.RunCommand("spdUndo"));
  // Both boxes are in the grid, so it was filled again after the restore; before that it had only
  // the kept one.
  EXPECT_EQ(window.Grid->Model->rowCount(), 2);
  EXPECT_GE(window.Grid->Model->RowOf(gone), 0);
}

}  // namespace
}  // namespace cartavelo
