// The folder record class: a folder and its contents saved, deleted and
// restored together or not at all, a second save of the same objects, the
// deletion markers of the contents, and the texts a folder is shown by.
#include "app/data/TFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data/AppState.h"
#include "app/data/DataErrors.h"
#include "app/data/DataScopes.h"
#include "tests/app/data/FolderTestSupport.h"

namespace cartavelo {
namespace {

using testing_support::TContentRow;

// Fixture shared by the tests below. The base class supplies the tables, the helpers that read
// them back and the recorded state (Ui, State), so that a test can act through a folder object and
// then check the stored rows rather than the object's own word.
class FolderTest : public testing_support::FolderTablesTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so these rows exist before any test body
  // starts. The tests name them by literal ID, so changing one here changes what they expect: type
  // 1 keeps 7 "Y", which is 84 months (7 x 12), and type 2 keeps 7 "M", which is 7 months.
  FolderTest() {
    AddPeriod(1, "2024");
    AddPeriod(2, "2025");
    AddCategory(3, "Finance");
    AddDocType(1, "Invoices", 7, "Y", 3);
    AddDocType(2, "Letters", 7, "M", 0);
    AddLabel(5, "Ann");
    AddLabel(6, "Bob");
    AddLabel(7, "Cy");
  }
};

TEST_F(FolderTest, ASecondSaveOfTheSameObjectsUpdatesTheStoredRows) {
  TFolderRecClass folder(Context());
  folder.SetFolderDesc("Taxes");
  folder.SetPeriodID(1);
  folder.SetDocTypeID(1);
  AddContent(folder, 5);
  AddContent(folder, 6);
  ASSERT_TRUE(folder.Save("tester"));
  // The object was given no ID, so Save has to assign one and write it back. Later checks compare
  // against this copy to show that the ID doesn't change.
  const std::int32_t id = folder.FolderID;
  EXPECT_GT(id, 0);
  EXPECT_TRUE(State.DataChanged);
  EXPECT_FALSE(folder.GetModified());
  // A content row reads as folder, label, period and deletion marker; an empty marker means the
  // row is live. The period was set on the folder only, so the 1 in each row shows that it was
  // passed down to the contents.
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{id, 5, 1, ""}, {id, 6, 1, ""}}));
  ASSERT_TRUE(folder.Lock("tester"));

  // The same objects again: a new period reaches every content, and each
  // stored row is rewritten rather than appended once more.
  folder.SetPeriodID(2);
  folder.SetFolderDesc("Taxes 2025");
  ASSERT_TRUE(folder.Save("tester"));
  EXPECT_EQ(folder.FolderID, id);
  EXPECT_EQ(FolderIDs(), std::vector<std::int32_t>{id});
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{id, 5, 2, ""}, {id, 6, 2, ""}}));
  // One content changed on its own and saved again.
  folder.Contents.GetItem(0)->SetDocCategoryID(3);
  // The content is saved through its own Save, without the folder's. Two rows afterwards mean it
  // found its stored row again instead of adding a third.
  ASSERT_TRUE(folder.Contents.GetItem(0)->Save("tester"));
  EXPECT_EQ(ContentRows().size(), 2u);
  // The streamed text is evaluated only if the expectation fails, so Messages[0] is not read while
  // the list is empty.
  EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Text;

  // A second object reads the tables from scratch, so these values can't be left over from the one
  // that was saved.
  TFolderRecClass loaded(Context());
  loaded.FolderID = id;
  loaded.Load();
  EXPECT_EQ(loaded.FolderDesc, "Taxes 2025");
  EXPECT_EQ(loaded.PeriodID, 2);
  ASSERT_EQ(loaded.Contents.GetCount(), 2);
  EXPECT_EQ(loaded.Contents.GetItem(0)->DocCategoryID, 3);
  EXPECT_FALSE(loaded.Contents.GetItem(0)->IsNew());
}

// A label may be filed once per document type and period. The first folder holds label 5 for type
// 1 and period 1, so another folder with the same three values must fail as a whole, and the
// object must stay usable for another try.
TEST_F(FolderTest, ADuplicateContentRaisesItsTextAndRollsTheWholeSaveBack) {
  const std::int32_t first = SaveFolder("First", 1, 1, 0, {5});
  const std::vector<TContentRow> before = ContentRows();

  // A new folder (ID 0) and a stored one: each goes back to its own ID.
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored folder" : "new folder");
    TFolderRecClass folder(Context());
    if (stored) {
      // The stored folder starts in period 2 without contents. Moving it to period 1 below happens
      // in the object only, until Save is called.
      folder.FolderID = SaveFolder("Second", 2, 1, 0, {});
      folder.Load();
      ASSERT_TRUE(folder.Lock("tester"));
    }
    const std::int32_t idBefore = folder.FolderID;
    const std::vector<TContentRow> rowsBefore = ContentRows();
    const std::vector<std::int32_t> foldersBefore = FolderIDs();
    folder.SetPeriodID(1);
    folder.SetDocTypeID(1);
    // The order matters: label 6 has to be written before label 5 fails, otherwise there would be
    // no finished row for the rollback to remove.
    AddContent(folder, 6);
    AddContent(folder, 5);  // filed in the first folder for type 1 and period 1
    // A try block is used instead of EXPECT_THROW because the message is checked too. ADD_FAILURE
    // reports the case where Save returns without throwing.
    try {
      folder.Save("tester");
      ADD_FAILURE() << "no error";
    } catch (const EDupFolderContentError& error) {
      EXPECT_STREQ(error.what(),
                   "The Label Name - Ann - has already been used with this Document Type and Folder Period.  "
                   "Please try another one.");
    }
    EXPECT_EQ(folder.FolderID, idBefore);
    EXPECT_EQ(FolderIDs(), foldersBefore);
    EXPECT_EQ(ContentRows(), rowsBefore) << "label 6 was saved before the duplicate and went again";
    EXPECT_FALSE(AnyTransaction());
    // Item 0 is label 6, whose row was written and then rolled back. It must count as new again,
    // or the next save would look for a row that is no longer there.
    EXPECT_TRUE(folder.Contents.GetItem(0)->IsNew());
    EXPECT_TRUE(folder.GetModified());

    // Another period: the same object saves in full.
    folder.SetPeriodID(2);
    // Label 5 with type 1 and period 2 doesn't clash with the first folder, so both contents go
    // in, which gives the two extra rows checked below.
    ASSERT_TRUE(folder.Save("tester"));
    if (stored) {
      EXPECT_EQ(folder.FolderID, idBefore);
    }
    EXPECT_EQ(ContentRows().size(), rowsBefore.size() + 2);
    EXPECT_TRUE(Ui.Messages.empty());
    // Free the labels for the next case.
    ASSERT_TRUE(folder.Lock("tester"));
    // Without this delete, the second pass would meet labels 5 and 6 still filed for type 1 and
    // period 2, and its last save would fail as a duplicate.
    ASSERT_TRUE(folder.Delete("tester", false));
  }
  EXPECT_EQ(FolderIDs(), std::vector<std::int32_t>{first});
  EXPECT_EQ(ContentRows(), before);
}

TEST_F(FolderTest, AFailedSaveInTheCallersTransactionIsTakenBackWhole) {
  const std::int32_t first = SaveFolder("First", 1, 1, 0, {5});
  const std::vector<TContentRow> before = ContentRows();
  // The transaction is opened before the save, so it belongs to the test. Save must not end it on
  // failure, because the caller may have other work in it.
  TTransactionScope transaction(*Module->CartaveloDB);
  TFolderRecClass folder(Context());
  folder.SetPeriodID(1);
  folder.SetDocTypeID(1);
  AddContent(folder, 6);
  AddContent(folder, 5);  // filed in the first folder for type 1 and period 1
  EXPECT_THROW(folder.Save("tester"), EDupFolderContentError);
  // The caller's transaction is not rolled back: the new row and Bob's
  // content stay in it until taken back.
  EXPECT_TRUE(Module->CartaveloDB->InTransaction());
  EXPECT_EQ(FolderIDs().size(), 2u);
  // This has to come before the commit, which would otherwise make the half-saved folder and its
  // content permanent. Checking after the commit shows that the rows were really removed and not
  // just hidden by a rollback.
  folder.DropUnsaved();
  folder.DropUnsaved();  // nothing left to take: no failure
  transaction.Commit();
  EXPECT_EQ(FolderIDs(), std::vector<std::int32_t>{first});
  EXPECT_EQ(ContentRows(), before);
  EXPECT_FALSE(AnyTransaction());
}

TEST_F(FolderTest, ARemovedContentGoesWithoutADeletedCopyAndLeavesTheList) {
  TFolderRecClass folder(Context());
  folder.FolderID = SaveFolder("Mixed", 1, 1, 0, {5, 6, 7});
  folder.Load();
  ASSERT_TRUE(folder.Lock("tester"));
  ASSERT_EQ(folder.Contents.GetCount(), 3);
  // Setting the flag deletes nothing yet. It makes the folder count as modified, and the next Save
  // removes the row and drops the item from the list, so the count goes from 3 to 2.
  folder.Contents.FindByLabelID(6)->Removed = true;
  EXPECT_TRUE(folder.GetModified());
  ASSERT_TRUE(folder.Save("tester"));
  const std::int32_t id = folder.FolderID;
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{id, 5, 1, ""}, {id, 7, 1, ""}}));
  EXPECT_TRUE(DeletedContentRows().empty());
  EXPECT_EQ(folder.Contents.GetCount(), 2);
  // Saved again, nothing is looked for that is gone.
  folder.SetPeriodID(2);
  ASSERT_TRUE(folder.Save("tester"));
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{id, 5, 2, ""}, {id, 7, 2, ""}}));
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(FolderTest, DeleteAndRestoreMoveTheFolderAndItsContentsTogether) {
  const std::int32_t id = SaveFolder("Taxes", 1, 1, 3, {5, 6});
  // Saving sets this flag as well, so it is cleared here to tie the later check to the delete.
  State.DataChanged = false;
  TFolderRecClass folder(Context());
  folder.FolderID = id;
  folder.Load();
  ASSERT_TRUE(folder.Lock("tester"));
  ASSERT_TRUE(folder.Delete("tester", false));
  // A successful delete sets the object's ID to 0, and so does a successful restore. The ID must
  // therefore be assigned again before the object is used for the next step.
  EXPECT_EQ(folder.FolderID, 0);
  EXPECT_TRUE(State.DataChanged);
  EXPECT_TRUE(FolderIDs().empty());
  EXPECT_TRUE(ContentRows().empty());
  // The marker is "F" followed by the folder ID. The folder and its contents get the same one,
  // which is how a restore knows which rows belong together.
  const std::string marker = "F" + std::to_string(id);
  EXPECT_EQ(DeletedFolders(), (std::vector<std::pair<std::int32_t, std::string>>{{id, marker}}));
  EXPECT_EQ(DeletedContentRows(), (std::vector<TContentRow>{{id, 5, 1, marker}, {id, 6, 1, marker}}));
  EXPECT_FALSE(AnyTransaction());

  folder.FolderID = id;
  ASSERT_TRUE(folder.Restore("tester"));
  EXPECT_EQ(folder.FolderID, 0);
  EXPECT_EQ(FolderIDs(), std::vector<std::int32_t>{id});
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{id, 5, 1, ""}, {id, 6, 1, ""}}));
  EXPECT_TRUE(DeletedFolders().empty());
  EXPECT_TRUE(DeletedContentRows().empty());
  EXPECT_FALSE(AnyTransaction());
  EXPECT_TRUE(Ui.Messages.empty());

  // No folder has this ID, live or deleted. Delete, Restore and Load each throw their own error
  // type for it, whereas a refusal such as a duplicate returns false with a message.
  folder.FolderID = id + 100;
  EXPECT_THROW(folder.Delete("tester", false), ERecDeleteFailedError);
  EXPECT_THROW(folder.Restore("tester"), ERecRestoreFailedError);
  try {
    folder.Load();
    ADD_FAILURE() << "no error";
  } catch (const ERecNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not locate the Folder record for FolderID " + std::to_string(id + 100) + ".");
  }
}

// Folder 12 and folder 123 deleted, and content rows that earlier deletes
// left in the twin; then folder 12 restored. Markers are whole tokens: the
// rows of folder 123 are never touched, and a row that another delete also
// carries stays deleted with that delete's marker only.
TEST_F(FolderTest, RestoringAFolderTouchesOnlyRowsThatCarryItsOwnMarker) {
  struct TCase {
    std::string Name;
    std::int32_t FolderID;
    std::int32_t LabelID;
    std::string DeletedBy;                    // as an earlier delete left it
    std::string AfterDelete;                  // once folder 12 is deleted
    std::optional<std::string> AfterRestore;  // once it is restored; none: live again
  };
  // Deleting appends a marker and restoring takes one off: "L8" becomes "L8F12", then "L8" again.
  // "B11F123" contains the characters F12 but not the token, so it must stay whole. "F1F12" checks
  // the reverse, where one marker is the beginning of the other.
  const std::vector<TCase> cases = {
      {"label delete of folder 12's content", 12, 8, "L8", "L8F12", "L8"},
      {"box delete of folder 12's content", 12, 9, "B3", "B3F12", "B3"},
      {"label delete of folder 123's content", 123, 10, "L10", "L10F123", "L10F123"},
      {"box delete of folder 123's content", 123, 11, "B11", "B11F123", "B11F123"},
      {"a marker of folder 1", 12, 13, "F1", "F1F12", "F1"},
  };
  AddLabel(12, "Dee");
  for (const std::int32_t id : {12, 123}) {
    TFolderRecClass folder(Context());
    folder.FolderID = id;
    folder.SetFolderDesc("Folder " + std::to_string(id));
    folder.SetPeriodID(1);
    // Both folders hold labels 5 and 12 in period 1, so they need different document types; with
    // the same type the second save would be a duplicate.
    folder.SetDocTypeID(id == 12 ? 1 : 2);
    AddContent(folder, 5);
    AddContent(folder, 12);
    // The answer must be queued before Save, which asks its question when the folder has an ID but
    // no stored row.
    Ui.Answers.push_back(mrYes);  // "re-create" the folder under its ID
    ASSERT_TRUE(folder.Save("tester"));
  }
  // These rows go in before the folders are deleted, so that each delete finds a marker already
  // present and has to add its own after it.
  for (const TCase& c : cases) AddDeletedContent(c.FolderID, c.LabelID, 1, c.DeletedBy);

  for (const std::int32_t id : {123, 12}) {
    TFolderRecClass folder(Context());
    folder.FolderID = id;
    folder.Load();
    ASSERT_TRUE(folder.Lock("tester"));
    ASSERT_TRUE(folder.Delete("tester", false));
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TContentRow> rows = DeletedContentRows();
    // The deleted rows also include labels 5 and 12 of both folders, so a row is picked by folder
    // and label, not by position.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const TContentRow& r) {
      return r.FolderID == c.FolderID && r.LabelID == c.LabelID;
    });
    // An ASSERT stops the test here, so the iterator is not dereferenced when no row was found.
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->DeletedBy, c.AfterDelete);
  }

  TFolderRecClass folder(Context());
  folder.FolderID = 12;
  // Only the ID is set; Restore needs neither a Load nor a Lock first.
  ASSERT_TRUE(folder.Restore("tester"));
  EXPECT_EQ(FolderIDs(), std::vector<std::int32_t>{12});
  EXPECT_EQ(DeletedFolders(), (std::vector<std::pair<std::int32_t, std::string>>{{123, "F123"}}));
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{12, 5, 1, ""}, {12, 12, 1, ""}}))
      << "only the contents whose marker was F12 alone came back";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TContentRow> rows = DeletedContentRows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const TContentRow& r) {
      return r.FolderID == c.FolderID && r.LabelID == c.LabelID;
    });
    ASSERT_NE(row, rows.end());
    // The dereference relies on AfterRestore having a value, which holds for each case in the
    // table. A case that leaves it empty would need its own check against the live rows.
    EXPECT_EQ(row->DeletedBy, *c.AfterRestore);
  }
  EXPECT_FALSE(AnyTransaction());
}

TEST_F(FolderTest, ADeleteWhoseMarkerWouldOverflowDeletedByChangesNothing) {
  const std::int32_t id = SaveFolder("Full", 1, 1, 0, {5});
  const std::string full = "L1234567890L1234567890L123456";  // 29 bytes: "F" + ID no longer fits
  // The long marker sits on an already deleted row of label 6, while the live content is label 5.
  // An ID has at least one digit, so the joined marker would take at least 31 bytes. One such row
  // is enough to stop the delete of the whole folder.
  AddDeletedContent(id, 6, 1, full);
  TFolderRecClass folder(Context());
  folder.FolderID = id;
  folder.Load();
  ASSERT_TRUE(folder.Lock("tester"));
  EXPECT_THROW(folder.Delete("tester", false), EDataLayerError);
  EXPECT_EQ(FolderIDs(), std::vector<std::int32_t>{id});
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{id, 5, 1, ""}}));
  EXPECT_EQ(DeletedContentRows(), (std::vector<TContentRow>{{id, 6, 1, full}}));
  EXPECT_TRUE(DeletedFolders().empty());
  EXPECT_FALSE(AnyTransaction());
  EXPECT_EQ(folder.FolderID, id);
}

// The folder's own row fails last, after its contents moved: everything
// goes back, and the same object succeeds once the cause is gone.
TEST_F(FolderTest, ADuplicateDeleteOrRestoreLeavesFolderAndContentsWhereTheyWere) {
  const std::int32_t id = SaveFolder("Taxes", 1, 1, 0, {5, 6});
  brisel::TBriselTable& twin = *Deleted->tblFolderDelete;
  // A row with the same folder ID is written straight into the deletion table, so the folder's own
  // copy collides there when it is deleted.
  twin.Append();
  twin.FieldByName("FolderID")->SetAsInteger(id);
  twin.FieldByName("DeletedBy")->SetAsString("B1");
  twin.Post();
  TFolderRecClass folder(Context());
  folder.FolderID = id;
  folder.Load();
  ASSERT_TRUE(folder.Lock("tester"));
  State.DataChanged = false;
  EXPECT_FALSE(folder.Delete("tester", false));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Folder duplicate delete");
  EXPECT_EQ(Ui.Messages[0].Text, "You have already deleted a Folder record for Taxes.  This record cannot be deleted.");
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{id, 5, 1, ""}, {id, 6, 1, ""}}));
  EXPECT_TRUE(DeletedContentRows().empty());
  EXPECT_EQ(FolderIDs(), std::vector<std::int32_t>{id});
  EXPECT_FALSE(AnyTransaction());
  EXPECT_FALSE(State.DataChanged);
  EXPECT_EQ(folder.FolderID, id);
  // The marker must be cleared and both contents kept in the object, because the same object is
  // deleted again below without another Load.
  EXPECT_EQ(folder.DeletedByMarker, "");
  ASSERT_EQ(folder.Contents.GetCount(), 2);

  // The search makes the planted row the current one, which is the row that Delete then removes.
  ASSERT_TRUE(twin.FindKeyValues({brisel::Variant(id)}));
  twin.Delete();
  ASSERT_TRUE(folder.Delete("tester", false));
  const std::string marker = "F" + std::to_string(id);
  EXPECT_EQ(DeletedContentRows(), (std::vector<TContentRow>{{id, 5, 1, marker}, {id, 6, 1, marker}}));

  // The folder is made again under its ID meanwhile.
  Execute("INSERT INTO Folder (FolderID, FolderDesc) VALUES (" + std::to_string(id) + ", 'Again')");
  // Cleared so that the count and index below refer only to the restore's message. That message
  // names "Taxes", from the deleted record, and not "Again", from the live one.
  Ui.Messages.clear();
  folder.FolderID = id;
  EXPECT_FALSE(folder.Restore("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Folder already exists");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The Taxes Folder record has already been re-created.  This record can not be restored.");
  EXPECT_TRUE(ContentRows().empty()) << "the contents restored before the folder went back";
  EXPECT_EQ(DeletedContentRows(), (std::vector<TContentRow>{{id, 5, 1, marker}, {id, 6, 1, marker}}));
  EXPECT_EQ(DeletedFolders(), (std::vector<std::pair<std::int32_t, std::string>>{{id, marker}}));
  EXPECT_FALSE(AnyTransaction());
}

// The label's name is used only when there is exactly one content and its label is known. Two
// contents, none, or the unknown label 99 all fall back to the folder's description.
TEST_F(FolderTest, AFolderIsShownByItsOnlyLabelElseByItsName) {
  struct TCase {
    std::vector<std::int32_t> Labels;
    std::string Expected;
  };
  for (const TCase& c : std::vector<TCase>{{{}, "Named"}, {{5}, "Ann"}, {{5, 6}, "Named"}, {{99}, "Named"}}) {
    // Three of the cases expect "Named", so the number of labels is added to the trace to help
    // tell them apart.
    SCOPED_TRACE(c.Expected + " " + std::to_string(c.Labels.size()));
    TFolderRecClass folder(Context());
    folder.SetFolderDesc("Named");
    for (const std::int32_t label : c.Labels) AddContent(folder, label);
    EXPECT_EQ(folder.GetDisplayName(), c.Expected);
  }
}

// Unknown IDs give placeholder texts, and an unknown document type gives 12 months. In the last
// case type 1 belongs to category 3 but the folder is set to the missing category 8, so the text
// must follow the folder's own category.
TEST_F(FolderTest, TypeCategoryPeriodTextsAndRetention) {
  struct TCase {
    std::int32_t DocTypeID;
    std::int32_t DocCategoryID;
    std::int32_t PeriodID;
    std::string TypeDesc;
    std::string CategoryDesc;
    std::string PeriodDesc;
    std::int32_t Months;
  };
  const std::vector<TCase> cases = {
      {1, 3, 1, "Invoices", "Finance", "2024", 84},
      {2, 3, 2, "Letters", "Finance", "2025", 7},
      {9, 0, 0, "<Unassigned Document Type>", "<No Document Category>", "<Unknown Period>", 12},
      {1, 8, 7, "Invoices", "<No Document Category>", "<Unknown Period>", 84},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.TypeDesc + " " + std::to_string(c.DocCategoryID));
    TFolderRecClass folder(Context());
    folder.SetDocTypeID(c.DocTypeID);
    folder.SetDocCategoryID(c.DocCategoryID);
    folder.SetPeriodID(c.PeriodID);
    EXPECT_EQ(folder.GetRetentionMonths(), c.Months);
    EXPECT_EQ(folder.GetDocTypeDesc(), c.TypeDesc);
    EXPECT_EQ(folder.GetDocCategoryDesc(), c.CategoryDesc);
    EXPECT_EQ(folder.GetPeriodDesc(), c.PeriodDesc);
  }
}

TEST_F(FolderTest, AnotherUsersLockRefusesTheSaveAndTheObjectIsPutBack) {
  const std::int32_t id = SaveFolder("Locked", 1, 1, 0, {5});
  TFolderRecClass other(Context());
  other.FolderID = id;
  other.Load();
  // Two objects stand for two users of the same stored folder. The second one can still load it,
  // but can neither lock nor save it.
  ASSERT_TRUE(other.Lock("ann"));
  TFolderRecClass folder(Context());
  folder.FolderID = id;
  folder.Load();
  EXPECT_FALSE(folder.Lock("tester"));
  folder.SetFolderDesc("Changed");
  EXPECT_FALSE(folder.Save("tester"));
  EXPECT_EQ(folder.FolderID, id);
  // The refused Lock and the refused Save each leave one message, so index 1 is the one from Save.
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[1].Heading, "Cartavelo data record locked");
  EXPECT_FALSE(AnyTransaction());
  ASSERT_TRUE(other.Unlock("ann"));
  // A new folder is locked in the object only.
  TFolderRecClass fresh(Context());
  // With ID 0 there is no stored row to lock, so the holder's name is kept in LockHolder and
  // Unlock empties it again.
  EXPECT_TRUE(fresh.Lock("tester"));
  EXPECT_EQ(fresh.LockHolder, "tester");
  EXPECT_TRUE(fresh.Unlock("tester"));
  EXPECT_EQ(fresh.LockHolder, "");
}

}  // namespace
}  // namespace cartavelo
