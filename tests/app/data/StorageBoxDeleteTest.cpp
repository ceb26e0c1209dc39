// Deleting a storage box with or without its folders, and restoring it:
// a restore brings back exactly what the box's delete took along (its
// folders with their contents, or the folders it took out of the box), never
// a folder deleted on its own, and a refused or failed delete or restore
// changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/data/AppState.h"
#include "app/data/DataErrors.h"
#include "app/data/TStorageBox.h"
#include "tests/app/data/FolderTestSupport.h"

namespace cartavelo {
namespace {

using testing_support::TContentRow;
using TDeletedRows = std::vector<std::pair<std::int32_t, std::string>>;

// Box 1 ("A-1") holds folders 1 and 2, with labels 1 and 2, and 3 and 4,
// and has two check-outs, one still out; folder 3 (label 5) is in no box.
// All saved through the record classes.
class StorageBoxDeleteTest : public testing_support::FolderTablesTest {
 protected:
  StorageBoxDeleteTest() {
    // Location, period, document type and labels come first, since the folders and the box saved
    // below refer to them by number.
    AddLocation(1, "Basement");
    AddPeriod(1, "2024");
    AddDocType(1, "Invoices", 7, "Y", 0);
    for (std::int32_t label = 1; label <= 5; ++label) AddLabel(label, "Client " + std::to_string(label));
    First = SaveFolder("First", 1, 1, 0, {1, 2});
    Second = SaveFolder("Second", 1, 1, 0, {3, 4});
    Loose = SaveFolder("Loose", 1, 1, 0, {5});
    TStorageBoxRecClass box(Context());
    box.SetBoxNum("A-1");
    box.SetBoxDesc("Invoices 2024");
    box.SetLocationID(1);
    for (const std::int32_t folderID : {First, Second}) {
      auto content = std::make_unique<TStorageBoxContentRecClass>(Context());
      content->FolderID = folderID;
      // The content is loaded from the stored folder before it joins the box. AddContent then
      // takes over ownership, so the pointer is empty afterwards.
      content->Load();
      box.AddContent(std::move(content));
    }
    for (const bool open : {false, true}) {
      auto checkOut = std::make_unique<TStorageBoxAuditRecClass>(Context());
      // The first pass gives a check-out on 1 April that came back on 20 April, the second one on
      // 1 May that is still out. CheckOuts keeps that order, so index 0 is the closed one.
      checkOut->SetCheckOutDate(brisel::EncodeDate(2024, open ? 5 : 4, 1));
      checkOut->SetCheckedOutTo("Ann");
      if (!open) checkOut->SetCheckInDate(brisel::EncodeDate(2024, 4, 20));
      box.Audits.push_back(std::move(checkOut));
    }
    // One save stores the box, puts its number into the two folders and writes both check-outs. A
    // constructor cannot use ASSERT, so a failure is recorded and the test body still runs.
    EXPECT_TRUE(box.Save("tester"));
    Box = box.BoxID;
    // Taken after the save, these are the state that a restore, or a refused delete, is compared
    // with.
    LiveContents = ContentRows();
    CheckOuts = CheckOutRows();
    EXPECT_EQ(CheckOuts.size(), 2u);
  }

  // The ControlID and BoxID of each check-out row, live or deleted.
  static std::vector<std::pair<std::int32_t, std::int32_t>> RowsOf(brisel::TBriselTable& table) {
    std::vector<std::pair<std::int32_t, std::int32_t>> rows;
    // The record classes work on this same table object, so an index they may have selected is
    // dropped before the walk. The walk itself moves the table's cursor.
    table.SetIndexName("");
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next())
      rows.emplace_back(table.FieldByName("ControlID")->AsInteger(), table.FieldByName("BoxID")->AsInteger());
    return rows;
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> CheckOutRows() { return RowsOf(*Module->tblBoxControl); }
  std::vector<std::pair<std::int32_t, std::int32_t>> DeletedCheckOutRows() {
    return RowsOf(*Deleted->tblBoxControlDelete);
  }
  TDeletedRows DeletedCheckOutMarkers() {
    TDeletedRows rows;
    brisel::TBriselTable& table = *Deleted->tblBoxControlDelete;
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next())
      rows.emplace_back(table.FieldByName("ControlID")->AsInteger(), table.FieldByName("DeletedBy")->AsString());
    return rows;
  }

  std::map<std::int32_t, std::int32_t> FolderBoxes() {
    // Keyed by folder, so an expected value reads as folder to box. 0 means in no box, and a
    // negative number marks a folder taken out by the delete of that box.
    std::map<std::int32_t, std::int32_t> boxes;
    brisel::TBriselTable& table = *Module->tblFolder;
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next())
      boxes[table.FieldByName("FolderID")->AsInteger()] = table.FieldByName("BoxID")->AsInteger();
    return boxes;
  }
  std::vector<std::int32_t> BoxIDs() {
    std::vector<std::int32_t> ids;
    brisel::TBriselTable& table = *Module->tblBox;
    table.SetIndexName("");
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("BoxID")->AsInteger());
    return ids;
  }
  TDeletedRows DeletedBoxes() {
    TDeletedRows rows;
    brisel::TBriselTable& table = *Deleted->tblBoxDelete;
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next())
      rows.emplace_back(table.FieldByName("BoxID")->AsInteger(), table.FieldByName("DeletedBy")->AsString());
    return rows;
  }

  // The box, loaded and locked by "tester", deleted.
  bool DeleteBox(bool withFolders) {
    TStorageBoxRecClass box(Context());
    box.BoxID = Box;
    box.Load();
    // Has to come before the delete, which is refused for a box that is not locked.
    EXPECT_TRUE(box.Lock("tester"));
    const bool deleted = box.Delete("tester", withFolders);
    if (deleted) {
      // A successful delete resets the object, while a refused one keeps its BoxID. The restore
      // follows the same rule.
      EXPECT_EQ(box.BoxID, 0);
    }
    return deleted;
  }
  bool RestoreBox() {
    TStorageBoxRecClass box(Context());
    // The key is enough. The live row is gone, so there is nothing to load or lock before a
    // restore.
    box.BoxID = Box;
    const bool restored = box.Restore("tester");
    if (restored) {
      EXPECT_EQ(box.BoxID, 0);
    }
    return restored;
  }
  void DeleteFolder(std::int32_t folderID) {
    TFolderRecClass folder(Context());
    folder.FolderID = folderID;
    folder.Load();
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(folder.Lock("tester"));
    ASSERT_TRUE(folder.Delete("tester", false));
  }

  std::int32_t First = 0;
  std::int32_t Second = 0;
  std::int32_t Loose = 0;
  std::int32_t Box = 0;
  std::vector<TContentRow> LiveContents;
  std::vector<std::pair<std::int32_t, std::int32_t>> CheckOuts;
};

TEST_F(StorageBoxDeleteTest, WithoutFoldersTheFoldersLeaveTheBoxAndComeBackWithIt) {
  // The saves in the constructor may have set the flag, so it is cleared to see that the delete
  // sets it itself.
  State.DataChanged = false;
  ASSERT_TRUE(DeleteBox(false));
  EXPECT_TRUE(State.DataChanged);
  EXPECT_TRUE(BoxIDs().empty());
  EXPECT_EQ(DeletedBoxes(), (TDeletedRows{{Box, ""}}));
  // The box number is negated rather than cleared: with box 1 the folders hold -1. They count as
  // out of the box, yet the restore can tell them from the loose folder with its 0 and turn -1
  // back into 1.
  EXPECT_EQ(FolderBoxes(), (std::map<std::int32_t, std::int32_t>{{First, -Box}, {Second, -Box}, {Loose, 0}}));
  EXPECT_EQ(ContentRows(), LiveContents);
  EXPECT_TRUE(DeletedFolders().empty());
  EXPECT_TRUE(CheckOutRows().empty());
  const std::string marker = "B" + std::to_string(Box);
  // The check-outs go with the box even when the folders stay. Their marker, B1 for box 1, ties
  // them to this delete and tells the restore which ones to bring back.
  EXPECT_EQ(DeletedCheckOutMarkers(), (TDeletedRows{{CheckOuts[0].first, marker}, {CheckOuts[1].first, marker}}));
  EXPECT_FALSE(AnyTransaction());

  ASSERT_TRUE(RestoreBox());
  EXPECT_EQ(BoxIDs(), std::vector<std::int32_t>{Box});
  EXPECT_TRUE(DeletedBoxes().empty());
  EXPECT_EQ(CheckOutRows(), CheckOuts);
  EXPECT_TRUE(DeletedCheckOutRows().empty());
  EXPECT_EQ(FolderBoxes(), (std::map<std::int32_t, std::int32_t>{{First, Box}, {Second, Box}, {Loose, 0}}));
  EXPECT_FALSE(AnyTransaction());
  // The text after << is evaluated just when the check fails, so element 0 is not read from an
  // empty list.
  EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Text;
}

TEST_F(StorageBoxDeleteTest, WithFoldersTheRestoreBringsBackTheFoldersAndTheirContents) {
  ASSERT_TRUE(DeleteBox(true));
  const std::string marker = "B" + std::to_string(Box);
  EXPECT_TRUE(BoxIDs().empty());
  EXPECT_EQ(DeletedBoxes(), (TDeletedRows{{Box, ""}})) << "the box's own copy carries no marker";
  EXPECT_EQ(FolderBoxes(), (std::map<std::int32_t, std::int32_t>{{Loose, 0}}));
  // Folders and contents alike carry the box's marker. The restore goes by it, so a row deleted
  // for another reason is left alone.
  EXPECT_EQ(DeletedFolders(), (TDeletedRows{{First, marker}, {Second, marker}}));
  EXPECT_EQ(DeletedContentRows(),
            (std::vector<TContentRow>{
                {First, 1, 1, marker}, {First, 2, 1, marker}, {Second, 3, 1, marker}, {Second, 4, 1, marker}}));
  EXPECT_EQ(DeletedCheckOutRows(), CheckOuts);
  EXPECT_FALSE(AnyTransaction());

  ASSERT_TRUE(RestoreBox());
  EXPECT_EQ(CheckOutRows(), CheckOuts);
  EXPECT_EQ(BoxIDs(), std::vector<std::int32_t>{Box});
  EXPECT_EQ(FolderBoxes(), (std::map<std::int32_t, std::int32_t>{{First, Box}, {Second, Box}, {Loose, 0}}));
  // Contents have to come back with their folders, or the restored folders would be empty.
  EXPECT_EQ(ContentRows(), LiveContents) << "the contents the box's delete marked came back";
  EXPECT_TRUE(DeletedContentRows().empty());
  EXPECT_TRUE(DeletedFolders().empty());
  EXPECT_TRUE(DeletedBoxes().empty());
  EXPECT_FALSE(AnyTransaction());
  EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Text;
}

// A content that a later label delete also marked stays deleted for the
// label's sake, without the box's marker.
TEST_F(StorageBoxDeleteTest, AContentAlsoMarkedByALabelDeleteStaysWithTheLabelsMarkerOnly) {
  ASSERT_TRUE(DeleteBox(true));
  const std::string marker = "B" + std::to_string(Box);
  {
    brisel::TBriselTable& twin = *Deleted->tblFolderContentDelete;
    // The key is folder and label, so this is the deleted content of folder First with label 2.
    ASSERT_TRUE(twin.FindKeyValues({brisel::Variant(First), brisel::Variant(2)}));
    twin.Edit();
    // Markers add up in one text: for box 1 the column now reads B1L2, two reasons for the content
    // to stay deleted.
    twin.FieldByName("DeletedBy")->SetAsString(marker + "L2");
    twin.Post();
  }
  ASSERT_TRUE(RestoreBox());
  // The restore took away B1 and left L2, so one reason remains and the content stays in the twin.
  // The other three contents had B1 alone and return.
  EXPECT_EQ(DeletedContentRows(), (std::vector<TContentRow>{{First, 2, 1, "L2"}}));
  EXPECT_EQ(ContentRows(),
            (std::vector<TContentRow>{{First, 1, 1, ""}, {Second, 3, 1, ""}, {Second, 4, 1, ""}, {Loose, 5, 1, ""}}));
}

TEST_F(StorageBoxDeleteTest, AFolderOrCheckOutDeletedOnItsOwnBeforeTheBoxStaysDeleted) {
  // Deleted before the box, so the box's delete finds just folder First in it and does not put its
  // own marker on Second.
  DeleteFolder(Second);
  const std::string own = "F" + std::to_string(Second);
  {
    TStorageBoxAuditRecClass checkOut(Context());
    // Deleted by itself with no marker set, so its copy has an empty DeletedBy. The restore of the
    // box looks for its own marker and passes it over.
    checkOut.ControlID = CheckOuts[0].first;
    checkOut.Load();
    ASSERT_TRUE(checkOut.Lock("tester"));
    ASSERT_TRUE(checkOut.Delete("tester", false));
  }
  ASSERT_TRUE(DeleteBox(true));
  ASSERT_TRUE(RestoreBox());
  EXPECT_EQ(CheckOutRows(), (std::vector<std::pair<std::int32_t, std::int32_t>>{CheckOuts[1]}));
  EXPECT_EQ(DeletedCheckOutMarkers(), (TDeletedRows{{CheckOuts[0].first, ""}}));
  EXPECT_EQ(FolderBoxes(), (std::map<std::int32_t, std::int32_t>{{First, Box}, {Loose, 0}}));
  EXPECT_EQ(DeletedFolders(), (TDeletedRows{{Second, own}}));
  EXPECT_EQ(DeletedContentRows(), (std::vector<TContentRow>{{Second, 3, 1, own}, {Second, 4, 1, own}}));

  // Its own restore brings it back into the box.
  TFolderRecClass folder(Context());
  folder.FolderID = Second;
  // The folder's copy kept its box number, and its contents carry the folder's own marker, so this
  // restore puts all of them back into the box.
  ASSERT_TRUE(folder.Restore("tester"));
  EXPECT_EQ(FolderBoxes(), (std::map<std::int32_t, std::int32_t>{{First, Box}, {Second, Box}, {Loose, 0}}));
  EXPECT_EQ(ContentRows(), LiveContents);
  EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Text;
}

TEST_F(StorageBoxDeleteTest, ARefusedDeleteChangesNothing) {
  struct TCase {
    std::string Name;
    bool LockBox;
    std::string FolderHolder;  // another user holding folder Second; empty: none
    std::string Heading;
  };
  const std::vector<TCase> cases = {
      {"box not locked", false, "", "Cartavelo data lock error"},
      {"a folder held by another user", true, "someone", "Cartavelo data record locked"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Messages of the previous case would otherwise satisfy the check that this one showed
    // something.
    Ui.Messages.clear();
    // Declared outside the inner loop because its lock has to last through both passes and is
    // released by this same object afterwards.
    TFolderRecClass other(Context());
    if (!c.FolderHolder.empty()) {
      other.FolderID = Second;
      other.Load();
      ASSERT_TRUE(other.Lock(c.FolderHolder));
    }
    for (const bool withFolders : {false, true}) {
      TStorageBoxRecClass box(Context());
      box.BoxID = Box;
      box.Load();
      if (c.LockBox) {
        ASSERT_TRUE(box.Lock("tester"));
      }
      State.DataChanged = false;
      // In the case of the held folder the delete is tried with folders alone. In the other pass
      // nothing is deleted, and the checks below just confirm the starting state.
      if (!c.LockBox || withFolders) {
        EXPECT_FALSE(box.Delete("tester", withFolders));
        ASSERT_FALSE(Ui.Messages.empty());
        // Messages pile up over the passes, so the newest one is looked at.
        EXPECT_EQ(Ui.Messages.back().Heading, c.Heading);
        EXPECT_EQ(box.BoxID, Box);
        EXPECT_FALSE(State.DataChanged);
      }
      EXPECT_EQ(BoxIDs(), std::vector<std::int32_t>{Box});
      EXPECT_EQ(FolderBoxes(), (std::map<std::int32_t, std::int32_t>{{First, Box}, {Second, Box}, {Loose, 0}}));
      EXPECT_EQ(ContentRows(), LiveContents);
      EXPECT_TRUE(DeletedBoxes().empty());
      EXPECT_TRUE(DeletedFolders().empty());
      EXPECT_TRUE(DeletedContentRows().empty());
      EXPECT_EQ(CheckOutRows(), CheckOuts);
      EXPECT_TRUE(DeletedCheckOutRows().empty());
      EXPECT_FALSE(AnyTransaction());
      if (c.LockBox) {
        // The next pass locks the box through a new object, so it starts from an unlocked row.
        ASSERT_TRUE(box.Unlock("tester"));
      }
    }
    if (!c.FolderHolder.empty()) {
      ASSERT_TRUE(other.Unlock(c.FolderHolder));
    }
  }
}

TEST_F(StorageBoxDeleteTest, ARestoreOfANumberInUseAgainChangesNothing) {
  ASSERT_TRUE(DeleteBox(true));
  // The other box takes the ID but has a different number, Z-9. The clash is therefore on BoxID,
  // while the message names A-1, the number of the deleted box.
  Execute("INSERT INTO Box (BoxID, BoxNum, BoxDesc) VALUES (" + std::to_string(Box) + ", 'Z-9', 'other')");
  // Taken after the delete and before the refused restore, to show below that the restore dropped
  // no copy and changed no marker.
  const TDeletedRows folders = DeletedFolders();
  const std::vector<TContentRow> contents = DeletedContentRows();
  EXPECT_FALSE(RestoreBox());
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Storage Box already exists");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The StorageBox record for Box Number A-1 has already been re-created.  This record can not be restored.");
  EXPECT_EQ(DeletedBoxes(), (TDeletedRows{{Box, ""}}));
  EXPECT_EQ(DeletedFolders(), folders);
  EXPECT_EQ(DeletedContentRows(), contents);
  EXPECT_EQ(DeletedCheckOutRows(), CheckOuts);
  EXPECT_TRUE(CheckOutRows().empty());
  // The folders stay deleted as well. Had they been restored before the clash was found, they
  // would now sit in the foreign box under the same ID.
  EXPECT_EQ(FolderBoxes(), (std::map<std::int32_t, std::int32_t>{{Loose, 0}}));
  EXPECT_FALSE(AnyTransaction());
}

TEST_F(StorageBoxDeleteTest, AMissingBoxRaisesOnDeleteAndRestore) {
  TStorageBoxRecClass box(Context());
  // An ID past the one box stored, so neither the live table nor the twin has it. Delete and
  // restore use the same text and differ in the exception type.
  box.BoxID = Box + 50;
  const std::string text = "Could not locate StorageBox record for StorageBoxID " + std::to_string(Box + 50) + ".";
  try {
    box.Delete("tester", true);
    ADD_FAILURE() << "no error";
  } catch (const ERecDeleteFailedError& error) {
    EXPECT_EQ(std::string(error.what()), text);
  }
  try {
    box.Restore("tester");
    ADD_FAILURE() << "no error";
  } catch (const ERecRestoreFailedError& error) {
    EXPECT_EQ(std::string(error.what()), text);
  }
  // Both calls left by an exception, and neither may leave a transaction open behind it.
  EXPECT_FALSE(AnyTransaction());
}

}  // namespace
}  // namespace cartavelo
