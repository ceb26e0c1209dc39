// The storage box record class: a box saved with its folders as one change
// or not at all, destroy and un-destroy, destroy dates from the folders'
// retention, delete with and without folders and the restore of exactly what
// the delete took along, locks, and the fillers' rows.
#include "app/data/TStorageBox.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data/AppState.h"
#include "app/data/DataErrors.h"
#include "engine/lib/DateTime.h"
#include "engine/sql/QueryStatement.h"
#include "tests/app/data/FolderTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "util/Dates.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;
using brisel::TDateTime;
using brisel::Variant;
using testing_support::TContentRow;

// A folder row as the box changes it.
struct TFolderPlace {
  std::int32_t BoxID = 0;
  bool Shreaded = false;
  // Equality and the stream output let a whole map of places be compared in one expectation and
  // printed readably when it fails.
  friend bool operator==(const TFolderPlace&, const TFolderPlace&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TFolderPlace& place) {
    return out << "{box " << place.BoxID << (place.Shreaded ? ", destroyed}" : "}");
  }
};

// Two locations, three document types (7 years, 18 months, 2 years), label
// names, and folders to file: each folder holds one label.
class StorageBoxTest : public testing_support::FolderTablesTest {
 protected:
  StorageBoxTest() {
    AddLocation(1, "Basement & Annex");
    AddLocation(2, "Attic");
    AddPeriod(1, "2024");
    AddDocType(1, "Invoices", 7, "Y", 0);
    AddDocType(2, "Letters", 18, "M", 0);
    AddDocType(3, "Payroll", 2, "Y", 0);
    // One label for each folder a test makes; the largest tests use 21 of the 40.
    for (std::int32_t label = 1; label <= 40; ++label) AddLabel(label, "Client " + std::to_string(label));
  }

  // A folder of the type for the label, in no box.
  std::int32_t NewFolder(std::int32_t docTypeID, std::int32_t labelID) {
    return SaveFolder("Folder of " + std::to_string(labelID), 1, docTypeID, 0, {labelID});
  }

  // The folder ID has to be set before Load, which finds the folder by it. The caller owns the
  // result and normally moves it straight into a box with AddContent.
  std::unique_ptr<TStorageBoxContentRecClass> ContentOf(std::int32_t folderID) {
    auto content = std::make_unique<TStorageBoxContentRecClass>(Context());
    content->FolderID = folderID;
    content->Load();
    return content;
  }

  // A new box with the folders, saved as "tester"; its ID.
  std::int32_t SaveBox(std::string_view number, std::int32_t locationID, const std::vector<std::int32_t>& folders,
                       TDateTime created = EncodeDate(2024, 1, 31)) {
    TStorageBoxRecClass box(Context());
    // The box has no row yet, so this lock only notes the holder in the object.
    EXPECT_TRUE(box.Lock("tester"));
    box.SetBoxNum(number);
    box.SetBoxDesc("Box " + std::string(number));
    box.SetLocationID(locationID);
    box.SetCreateDate(created);
    box.SetCreatedBy("tester");
    for (const std::int32_t folderID : folders) box.AddContent(ContentOf(folderID));
    // Has to follow the AddContent calls, because the retention is taken from the folders in the
    // box. An invoices folder gives 84 months, so 2024-01-31 becomes 2031-01-31; without folders
    // it is 0 months and the creation date itself.
    box.SetShreadDate(qsutil::AddMonths(created, box.GetMaxRetentionMonths()));
    EXPECT_TRUE(box.Save("tester"));
    EXPECT_TRUE(box.Unlock("tester"));
    return box.BoxID;
  }

  // A check-out of the box, still out when checkIn is none.
  void AddCheckOut(std::int32_t controlID, std::int32_t boxID, std::optional<TDateTime> checkIn) {
    brisel::TBriselTable& table = *Module->tblBoxControl;
    table.Append();
    table.FieldByName("ControlID")->SetAsInteger(controlID);
    table.FieldByName("BoxID")->SetAsInteger(boxID);
    table.FieldByName("CheckOutDate")->SetAsDateTime(EncodeDate(2024, 5, 1));
    table.FieldByName("CheckedOutTo")->SetAsString("Ann");
    if (checkIn) table.FieldByName("CheckInDate")->SetAsDateTime(*checkIn);
    table.Post();
  }

  // Reads all folders, not just those of one box, so comparing the map also catches a folder that
  // should have been left alone. The walk moves the cursor of the shared table.
  std::map<std::int32_t, TFolderPlace> FolderPlaces() {
    std::map<std::int32_t, TFolderPlace> places;
    brisel::TBriselTable& table = *Module->tblFolder;
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next()) {
      places[table.FieldByName("FolderID")->AsInteger()] = {table.FieldByName("BoxID")->AsInteger(),
                                                            table.FieldByName("ShreadedFlag")->AsBoolean()};
    }
    return places;
  }
  // The BoxID of each check-out row.
  std::vector<std::int32_t> CheckOutBoxes() {
    std::vector<std::int32_t> ids;
    brisel::TBriselTable& table = *Module->tblBoxControl;
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("BoxID")->AsInteger());
    return ids;
  }
  std::vector<std::int32_t> BoxIDs() {
    std::vector<std::int32_t> ids;
    brisel::TBriselTable& table = *Module->tblBox;
    // The table object is shared with the code under test, so the index is set here and not taken
    // as it was left.
    table.SetIndexName("");
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("BoxID")->AsInteger());
    return ids;
  }
  std::vector<std::pair<std::int32_t, std::string>> DeletedBoxes() {
    std::vector<std::pair<std::int32_t, std::string>> rows;
    brisel::TBriselTable& table = *Deleted->tblBoxDelete;
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next())
      rows.emplace_back(table.FieldByName("BoxID")->AsInteger(), table.FieldByName("DeletedBy")->AsString());
    return rows;
  }
  // A column of the stored box row.
  brisel::TField* BoxColumn(std::int32_t boxID, std::string_view column) {
    // The field belongs to the shared table and shows its current row, so read the value before
    // another call moves the cursor. The key search needs the index on BoxID, hence the index is
    // set first. A missing box is reported but does not stop the test.
    brisel::TBriselTable& table = *Module->tblBox;
    table.SetIndexName("");
    table.Refresh();
    EXPECT_TRUE(table.FindKeyValues({Variant(boxID)})) << "no box " << boxID;
    return table.FieldByName(column);
  }

  // Runs one statement as another workstation: a process of its own with
  // its own engine. Answers the rows it changed.
  int ElsewhereExecute(const std::string& sql) {
    const std::string folder = DataFolder;
    return brisel::testing_support::InChildProcess([&folder, &sql] {
      // The statement is built inside the child so that it works through that process's own engine
      // on the same data folder. The tests check the row count it answers, to be sure that the
      // change really happened.
      brisel::TQueryStatement theirs(brisel::testing_support::DirectoryOfNewProcess(folder));
      theirs.Prepare(sql, 1, 1);
      std::string plan;
      theirs.Execute({}, false, plan);
      return theirs.RowsAffected;
    });
  }

  // Also used to load an object a second time, which replaces its folders and check-outs with the
  // stored ones. Returns the same object, not a copy.
  TStorageBoxRecClass& Loaded(TStorageBoxRecClass& box, std::int32_t boxID) {
    box.BoxID = boxID;
    box.Load();
    return box;
  }
};

// --- saving

TEST_F(StorageBoxTest, ANewBoxIsStoredWithItsFoldersAndLoadsBackAsSaved) {
  const std::int32_t first = NewFolder(1, 1);
  const std::int32_t second = NewFolder(2, 2);
  // Cleared after the folders are made, so the flag checked below can only come from saving the
  // box.
  State.DataChanged = false;
  const std::int32_t id = SaveBox("A-1", 1, {first, second});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(State.DataChanged);
  EXPECT_EQ(FolderPlaces(), (std::map<std::int32_t, TFolderPlace>{{first, {id, false}}, {second, {id, false}}}));
  EXPECT_FALSE(AnyTransaction());
  EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Text;

  TStorageBoxRecClass box(Context());
  Loaded(box, id);
  EXPECT_EQ(box.BoxNum, "A-1");
  EXPECT_EQ(box.GetDisplayName(), "A-1 (Box A-1)");
  EXPECT_EQ(box.GetLocationDesc(), "Basement & Annex");
  EXPECT_EQ(box.CreateDate, EncodeDate(2024, 1, 31));
  // The longer of the two retentions decides: 84 months for invoices against 18 for letters.
  EXPECT_EQ(box.ShreadDate, EncodeDate(2031, 1, 31));
  EXPECT_EQ(box.CreatedBy, "tester");
  EXPECT_EQ(box.DateShreaded, 0);
  EXPECT_TRUE(box.LockHolder.empty());
  ASSERT_EQ(box.GetContentCount(), 2);
  // The folders load in the order they were filed, so the second one is at index 1.
  EXPECT_EQ(box.FindContent(second), box.GetContent(1));
  EXPECT_EQ(box.FindContent(id + 99), nullptr);
  EXPECT_EQ(box.GetContent(0)->GetDescription(), "Client 1 - 2024 Invoices");
  EXPECT_EQ(box.GetContent(0)->DisplayName, "StorageBox Content");
  EXPECT_FALSE(box.GetModified());

  box.BoxID = id + 99;
  // Caught by hand and not with EXPECT_THROW, because the message and the ID in it are checked
  // too.
  try {
    box.Load();
    ADD_FAILURE() << "no error";
  } catch (const ERecNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not locate the StorageBox record for StorageBoxID " + std::to_string(id + 99) + ".");
  }
}

TEST_F(StorageBoxTest, ADuplicateBoxNumberStoresNothingAndRaisesItsText) {
  SaveBox("A-1", 1, {NewFolder(1, 1)});
  // The folder is made before the snapshots are taken, so any difference after the failed save
  // comes from the box.
  const std::int32_t loose = NewFolder(2, 2);
  const auto placesBefore = FolderPlaces();
  const std::vector<std::int32_t> boxesBefore = BoxIDs();
  State.DataChanged = false;

  // A new box with a folder and a check-out, as the main window makes it.
  TStorageBoxRecClass box(Context());
  ASSERT_TRUE(box.Lock("tester"));
  box.SetBoxNum("a-1");  // the number index ignores case
  box.AddContent(ContentOf(loose));
  // The new check-out has no control ID; saving the box assigns it. The box owns the object once
  // it is moved into Audits.
  auto checkOut = std::make_unique<TStorageBoxAuditRecClass>(Context());
  checkOut->SetCheckOutDate(EncodeDate(2024, 5, 2));
  checkOut->SetCheckedOutTo("Ann");
  box.Audits.push_back(std::move(checkOut));
  try {
    box.Save("tester");
    ADD_FAILURE() << "no error";
  } catch (const EDupStorageBoxError& error) {
    EXPECT_STREQ(error.what(), "A Storage Box already exists with this number.  Please try another one.");
  }
  // The rollback must reach the object as well as the tables. A box that kept an ID without a row
  // would be taken for one deleted elsewhere on the next save, and the user asked whether to
  // re-create it.
  EXPECT_EQ(box.BoxID, 0);
  EXPECT_EQ(BoxIDs(), boxesBefore);
  EXPECT_EQ(FolderPlaces(), placesBefore);
  EXPECT_TRUE(CheckOutBoxes().empty());
  // The check-out's ID has to return to 0 for the same reason: the second save below must add it
  // as new.
  EXPECT_EQ(box.GetAudit(0)->ControlID, 0);
  EXPECT_FALSE(State.DataChanged);
  EXPECT_FALSE(AnyTransaction());
  EXPECT_TRUE(box.GetModified()) << "the folder is still to be filed";

  // Another number: the same object saves in full.
  box.SetBoxNum("A-2");
  ASSERT_TRUE(box.Save("tester"));
  EXPECT_EQ(FolderPlaces().at(loose), (TFolderPlace{box.BoxID, false}));
  EXPECT_EQ(CheckOutBoxes(), std::vector<std::int32_t>{box.BoxID});

  TStorageBoxRecClass loaded(Context());
  Loaded(loaded, box.BoxID);
  ASSERT_EQ(loaded.GetAuditCount(), 1);
  // The open check-out is the one without a check-in date, and the box answers its own object, not
  // a copy.
  EXPECT_EQ(loaded.GetOpenCheckOut(), loaded.GetAudit(0));
  EXPECT_EQ(loaded.GetAudit(0)->CheckedOutTo, "Ann");
  EXPECT_FALSE(loaded.GetModified());
  // Checked in: the box is in again, and the change alone is a change of
  // the box.
  ASSERT_TRUE(loaded.Lock("tester"));
  // A check-out has a lock of its own, taken here in addition to the box's before it is changed.
  ASSERT_TRUE(loaded.GetAudit(0)->Lock("tester"));
  loaded.GetAudit(0)->SetCheckInDate(EncodeDate(2024, 6, 2));
  EXPECT_TRUE(loaded.GetModified());
  ASSERT_TRUE(loaded.Save("tester")) << (Ui.Messages.empty() ? "" : Ui.Messages.back().Text);
  Loaded(loaded, box.BoxID);
  EXPECT_EQ(loaded.GetOpenCheckOut(), nullptr);
  EXPECT_EQ(loaded.GetAudit(0)->CheckInDate, EncodeDate(2024, 6, 2));
}

TEST_F(StorageBoxTest, AFolderLockedByAnotherUserFailsTheWholeSave) {
  // The order matters: the free folder is added first, so it is filed before the save meets the
  // locked one. Only then does the check on its BoxID show a rollback.
  const std::int32_t free = NewFolder(1, 1);
  const std::int32_t held = NewFolder(2, 2);
  TFolderRecClass other(Context());
  other.FolderID = held;
  other.Load();
  // The lock is taken through another record object under another user name and stays in the
  // folder's row during the save.
  ASSERT_TRUE(other.Lock("someone"));
  const std::vector<std::int32_t> boxesBefore = BoxIDs();

  TStorageBoxRecClass box(Context());
  box.SetBoxNum("A-1");
  box.AddContent(ContentOf(free));
  box.AddContent(ContentOf(held));
  EXPECT_FALSE(box.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");
  EXPECT_EQ(BoxIDs(), boxesBefore);
  EXPECT_EQ(FolderPlaces().at(free).BoxID, 0) << "filing the first folder was rolled back";
  // With the ID back at 0 and the folders still marked as changes, the object is ready for another
  // try.
  EXPECT_EQ(box.BoxID, 0);
  EXPECT_FALSE(AnyTransaction());
  EXPECT_TRUE(box.GetModified());
}

TEST_F(StorageBoxTest, SavingAnUnchangedBoxWritesNothing) {
  const std::int32_t id = SaveBox("A-1", 1, {NewFolder(1, 1)});
  TStorageBoxRecClass box(Context());
  Loaded(box, id);
  // Another workstation changes the row meanwhile, and takes the lock: a
  // save that wrote anything would overwrite it or fail on the lock.
  ASSERT_EQ(ElsewhereExecute("UPDATE Box SET BoxDesc = 'changed elsewhere', LockedBy = 'someone' WHERE BoxID = " +
                             std::to_string(id)),
            1);
  // Saving the box above has set the flag, so it is cleared before the save that must leave it
  // alone.
  State.DataChanged = false;
  EXPECT_TRUE(box.Save("tester"));
  EXPECT_EQ(BoxColumn(id, "BoxDesc")->AsString(), "changed elsewhere");
  EXPECT_FALSE(State.DataChanged);
  EXPECT_TRUE(Ui.Messages.empty());

  // One changed field is a change: the lock re-check refuses it.
  box.SetComments("new");
  // The box was not locked by this object, and the stored row now names "someone". The save looks
  // at the row again instead of relying on what was loaded, and answers false with a message,
  // without raising an error.
  EXPECT_FALSE(box.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");
}

TEST_F(StorageBoxTest, ABoxDeletedElsewhereIsStoredAgainUnderItsIDOnYes) {
  const std::int32_t id = SaveBox("A-1", 1, {});
  TStorageBoxRecClass box(Context());
  Loaded(box, id);
  // Locked while the row still exists; the deletion that follows takes the row and its lock
  // together.
  ASSERT_TRUE(box.Lock("tester"));
  ASSERT_EQ(ElsewhereExecute("DELETE FROM Box WHERE BoxID = " + std::to_string(id)), 1);
  box.SetComments("again");
  // No comes first on purpose: refusing must leave the object with its ID and its changed comment,
  // so that the same object can then be saved with Yes.
  for (const TModalResult answer : {mrNo, mrYes}) {
    SCOPED_TRACE(answer == mrYes ? "yes" : "no");
    Ui.Messages.clear();
    // The answer is queued before the save, which asks the question while it runs.
    Ui.Answers.push_back(answer);
    EXPECT_EQ(box.Save("tester"), answer == mrYes);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Storage Box record is missing");
    EXPECT_EQ(Ui.Messages[0].Text,
              "The StorageBox record no longer exists in the database.  Do you want to re-create the record?");
    EXPECT_EQ(Ui.Messages[0].Kind, mkConfirmation);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo);
    // No leaves the table empty, and Yes stores the row under the old ID and not under a new one,
    // so whatever refers to the box by ID still fits.
    EXPECT_EQ(BoxIDs(), answer == mrYes ? std::vector<std::int32_t>{id} : std::vector<std::int32_t>{});
    EXPECT_EQ(box.BoxID, id);
  }
  EXPECT_EQ(BoxColumn(id, "Comments")->AsString(), "again");
}

TEST_F(StorageBoxTest, AFolderTakenOutAndAnotherFiledInOneSave) {
  const std::int32_t staying = NewFolder(1, 1);
  const std::int32_t leaving = NewFolder(2, 2);
  const std::int32_t coming = NewFolder(3, 3);
  const std::int32_t id = SaveBox("A-1", 1, {staying, leaving});
  TStorageBoxRecClass box(Context());
  Loaded(box, id);
  ASSERT_TRUE(box.Lock("tester"));
  // Only a mark: the folder stays in the object's list until the save takes it out of the box.
  box.FindContent(leaving)->Removed = true;
  EXPECT_TRUE(box.GetModified()) << "a folder to take out is a change";
  // The invoices folder that stays gives 7 years, 84 months.
  EXPECT_EQ(box.GetMaxRetentionMonths(), 84);
  box.AddContent(ContentOf(coming));
  ASSERT_TRUE(box.Save("tester"));
  // The folder taken out goes back to box 0 without being marked destroyed, and the one that stays
  // is unchanged.
  EXPECT_EQ(FolderPlaces(), (std::map<std::int32_t, TFolderPlace>{
                                {staying, {id, false}}, {leaving, {0, false}}, {coming, {id, false}}}));
  ASSERT_TRUE(box.Unlock("tester"));
  // Each folder was locked, saved and unlocked again.
  for (const std::int32_t folderID : {staying, leaving, coming}) {
    TFolderRecClass folder(Context());
    folder.FolderID = folderID;
    folder.Load();
    EXPECT_TRUE(folder.LockHolder.empty()) << folderID;
  }
  // Loading again rebuilds the list from the stored rows: three folders were in the object, one of
  // them marked as removed, and two are left.
  Loaded(box, id);
  EXPECT_EQ(box.GetContentCount(), 2);
  EXPECT_EQ(box.FindContent(leaving), nullptr);
  EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Text;
}

// --- destroying

TEST_F(StorageBoxTest, DestroyAndUndestroyFlipTheFoldersAndStampTheBox) {
  std::vector<std::int32_t> folders;
  // Enough folders for a progress window to show, with one step counted for each. Every folder
  // needs its own label.
  for (std::int32_t label = 1; label <= 21; ++label) folders.push_back(NewFolder(1, label));
  const std::int32_t id = SaveBox("A-1", 1, folders);
  ASSERT_EQ(Ui.Progress.size(), 1u);
  EXPECT_EQ(Ui.Progress[0]->Message, "Saving File Folders in Storage Box...");
  EXPECT_EQ(Ui.Progress[0]->Steps, 21);

  // The clock stands still for both steps, so the time the save stamps on the box can be compared
  // with the time read here.
  brisel::TTestClock clock(EncodeDate(2030, 6, 7) + brisel::EncodeTime(8, 9, 10, 0));
  const TDateTime now = brisel::LocalNow();
  struct TStep {
    TDateTime DateShreaded;
    std::string Progress;
  };
  // The second step starts from what the first one stored, so their order matters. A date of 0
  // means not destroyed and brings the folders back.
  for (const TStep& step : {TStep{EncodeDate(2030, 6, 1), "Destroying File Folders in Storage Box..."},
                            TStep{0, "Restoring File Folders assigned to Storage Box..."}}) {
    const bool destroy = step.DateShreaded != 0;
    SCOPED_TRACE(destroy ? "destroy" : "un-destroy");
    TStorageBoxRecClass box(Context());
    Loaded(box, id);
    ASSERT_TRUE(box.Lock("tester"));
    box.SetDateShreaded(step.DateShreaded);
    box.SetShreadedBy(destroy ? "tester" : "");
    ASSERT_TRUE(box.Save("tester"));
    ASSERT_TRUE(box.Unlock("tester"));
    EXPECT_EQ(Ui.Progress.back()->Message, step.Progress);
    // The folders stay filed in the box both ways; only their flag changes.
    for (const auto& [folderID, place] : FolderPlaces()) EXPECT_EQ(place, (TFolderPlace{id, destroy})) << folderID;
    if (destroy) {
      EXPECT_EQ(BoxColumn(id, "DateShreaded")->AsDateTime(), step.DateShreaded);
      EXPECT_EQ(BoxColumn(id, "UpdatedBy")->AsString(), "tester");
      // Both times go through the engine's timestamp before they are compared, so a fraction of a
      // day that the stored form cannot hold does not fail the test.
      EXPECT_EQ(brisel::DateTimeToEngineTimestamp(BoxColumn(id, "UpdatedWhen")->AsDateTime()),
                brisel::DateTimeToEngineTimestamp(now));
      EXPECT_EQ(box.UpdatedBy, "tester");
    } else {
      // The 0 in the object is stored as an empty column, not as a date, and the update stamps are
      // cleared with it.
      EXPECT_TRUE(BoxColumn(id, "DateShreaded")->IsNull());
      EXPECT_TRUE(BoxColumn(id, "UpdatedBy")->IsNull() || BoxColumn(id, "UpdatedBy")->AsString().empty());
      EXPECT_TRUE(BoxColumn(id, "UpdatedWhen")->IsNull());
    }
  }
  EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Text;
}

// --- destroy dates

TEST_F(StorageBoxTest, TheLargestRetentionOfTheFoldersStayingInTheBoxGivesTheDestroyDate) {
  struct TCase {
    std::string Name;
    std::vector<std::int32_t> DocTypes;  // 0: a folder without a type
    std::vector<bool> Removed;
    std::int32_t Months;
  };
  // Retentions in years are turned into months before they are compared: 7 years are 84 and beat
  // 18 months, although 18 is the larger number. In the last case the 84 months leave with the
  // removed folder and payroll's 2 years give 24.
  const std::vector<TCase> cases = {
      {"no folders", {}, {}, 0},
      {"years beat months", {2, 1}, {false, false}, 84},
      {"months only", {2}, {false}, 18},
      {"no type counts a year", {0, 0}, {false, false}, 12},
      {"a type that is gone counts a year", {99}, {false}, 12},
      {"a folder being taken out does not count", {1, 3}, {true, false}, 24},
  };
  // Runs on through all cases, so no two folders share a label.
  std::int32_t label = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStorageBoxRecClass box(Context());
    for (std::size_t i = 0; i < c.DocTypes.size(); ++i) {
      // The box is not saved, so the result rests on the folder objects in it. They keep the order
      // in which they were added, which lets index i find the folder just added.
      box.AddContent(ContentOf(NewFolder(c.DocTypes[i], ++label)));
      box.GetContent(static_cast<std::int32_t>(i))->Removed = c.Removed[i];
    }
    EXPECT_EQ(box.GetMaxRetentionMonths(), c.Months);
  }
}

TEST_F(StorageBoxTest, ARetentionChangeMovesTheDestroyDatesOfTheBoxesHoldingTheType) {
  const std::int32_t invoicesAndLetters = SaveBox("A-1", 1, {NewFolder(1, 1), NewFolder(2, 2)});
  // Created on a leap day to test the end of February: ten years later is 2034-02-28, since 2034
  // has no 29th.
  const std::int32_t lettersOnly = SaveBox("A-2", 1, {NewFolder(2, 3)}, EncodeDate(2024, 2, 29));
  const std::int32_t destroyed = SaveBox("A-3", 1, {NewFolder(2, 4)});
  const std::int32_t payroll = SaveBox("A-4", 1, {NewFolder(3, 5)});
  NewFolder(2, 6);  // letters in no box
  {
    TStorageBoxRecClass box(Context());
    Loaded(box, destroyed);
    ASSERT_TRUE(box.Lock("tester"));
    box.SetDateShreaded(EncodeDate(2024, 6, 1));
    ASSERT_TRUE(box.Save("tester"));
    ASSERT_TRUE(box.Unlock("tester"));
  }
  std::vector<std::int32_t> holding = ListBoxesWithDocType(Context(), 2);
  // Sorted because the order of the list is not part of the test. The destroyed box is missing
  // although it holds letters, and so is the payroll box, which holds none.
  std::sort(holding.begin(), holding.end());
  EXPECT_EQ(holding, (std::vector<std::int32_t>{invoicesAndLetters, lettersOnly}));

  // Letters go from 18 months to 120 and now pass the 84 of the invoices, so the box holding both
  // moves from 2031-01-31 to 2034-01-31.
  Execute("UPDATE DocType SET Retention = 10, RetentionPeriod = 'Y' WHERE DocTypeID = 2");
  // The batch gets no user name as an argument, so the current user is set here.
  State.CurrentUser = "batch";
  UpdateBoxDestroyDates(Context(), holding);
  EXPECT_EQ(BoxColumn(invoicesAndLetters, "ShreadDate")->AsDateTime(), EncodeDate(2034, 1, 31));
  EXPECT_EQ(BoxColumn(lettersOnly, "ShreadDate")->AsDateTime(), EncodeDate(2034, 2, 28));
  EXPECT_EQ(BoxColumn(payroll, "ShreadDate")->AsDateTime(), EncodeDate(2026, 1, 31)) << "not in the list";
  EXPECT_EQ(BoxColumn(destroyed, "ShreadDate")->AsDateTime(), EncodeDate(2025, 7, 31)) << "not in the list";
  // The batch must release each box after updating it, or the boxes would stay locked for everyone
  // else.
  for (const std::int32_t id : holding) EXPECT_TRUE(BoxColumn(id, "LockedBy")->AsString().empty()) << id;
  EXPECT_TRUE(Ui.Progress.empty());
  EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Text;
  EXPECT_FALSE(AnyTransaction());

  // The boxes due in a range, loaded with their folders, by description.
  const auto due = ListBoxesByDestroyDate(Context(), EncodeDate(2026, 1, 31), EncodeDate(2034, 2, 28));
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0]->BoxNum, "A-1");
  EXPECT_EQ(due[0]->GetContentCount(), 2);
  EXPECT_EQ(due[1]->BoxNum, "A-2");
  EXPECT_EQ(due[2]->BoxNum, "A-4");
  // One day less at the start loses A-4, and the end now falls a day before A-1's 2034-01-31, so
  // nothing is left.
  EXPECT_TRUE(ListBoxesByDestroyDate(Context(), EncodeDate(2026, 2, 1), EncodeDate(2034, 1, 30)).empty());
}

TEST_F(StorageBoxTest, ARetentionLongerThanTheCalendarKeepsTheBoxToTheCalendarsLastDay) {
  // Retentions stored before the program kept them within the calendar:
  // counted in months they pass 32 bits, or run past the year 9999.
  struct TCase {
    std::int64_t Retention;
    const char* Period;
  };
  // The second case is the treacherous one: 357913942 * 12 is 4294967304, which wraps to 8 in 32
  // bits and would look like a valid retention of eight months. The largest number of months fits
  // in 32 bits but runs far past the year 9999, as do 9998 years counted from 2024.
  const std::vector<TCase> cases = {
      {200000000, "Y"},   // 2.4 billion months: a 32-bit count wraps to a negative one
      {357913942, "Y"},   // wraps to a small positive count
      {2147483647, "Y"},  //
      {2147483647, "M"},  //
      {9998, "Y"},        // within the limit, past the calendar from 2024
  };
  const std::int32_t boxID = SaveBox("L-1", 1, {NewFolder(2, 1)});
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Retention) + " " + c.Period);
    Execute("UPDATE DocType SET Retention = " + std::to_string(c.Retention) + ", RetentionPeriod = '" + c.Period +
            "' WHERE DocTypeID = 2");
    UpdateBoxDestroyDates(Context(), {boxID});
    EXPECT_EQ(BoxColumn(boxID, "ShreadDate")->AsDateTime(), EncodeDate(9999, 12, 31));
    TStorageBoxRecClass box(Context());
    Loaded(box, boxID);
    // The count must stay positive too: the first case would wrap to -1894967296 and put the
    // destroy date before the creation date.
    EXPECT_GT(box.GetMaxRetentionMonths(), 0);
    // The range stops one day before the calendar's last, so a box found here would have an
    // earlier date than it should.
    EXPECT_TRUE(ListBoxesByDestroyDate(Context(), EncodeDate(1900, 1, 1), EncodeDate(9999, 12, 30)).empty())
        << "not due before the calendar ends";
    EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Text;
  }
}

TEST_F(StorageBoxTest, ABatchOfManyBoxesShowsOneProgressWindow) {
  std::vector<std::int32_t> boxIDs;
  for (std::int32_t label = 1; label <= 21; ++label)
    boxIDs.push_back(SaveBox("N-" + std::to_string(label), 1, {NewFolder(2, label)}));
  Execute("UPDATE DocType SET Retention = 3, RetentionPeriod = 'Y' WHERE DocTypeID = 2");
  // Drops any windows from the saves above, so the count below belongs to the batch alone.
  Ui.Progress.clear();
  UpdateBoxDestroyDates(Context(), boxIDs);
  // One window for the whole batch, not one for each box, and its 21 steps match its maximum.
  ASSERT_EQ(Ui.Progress.size(), 1u);
  EXPECT_EQ(Ui.Progress[0]->Message, "Updating Storage Box destroy dates...");
  EXPECT_EQ(Ui.Progress[0]->Max, 21);
  EXPECT_EQ(Ui.Progress[0]->Steps, 21);
  // The new 3 years replace the 18 months: 2024-01-31 becomes 2027-01-31 in each box.
  for (const std::int32_t id : boxIDs) EXPECT_EQ(BoxColumn(id, "ShreadDate")->AsDateTime(), EncodeDate(2027, 1, 31));
}

// --- locks

TEST_F(StorageBoxTest, LockAndUnlockRunInTheirOwnTransaction) {
  const std::int32_t id = SaveBox("A-1", 1, {});
  TStorageBoxRecClass box(Context());
  Loaded(box, id);
  ASSERT_TRUE(box.Lock("tester"));
  // Read from the stored row, not from the object: the lock has to be in the table already, with
  // no transaction left open, for others to see it.
  EXPECT_EQ(BoxColumn(id, "LockedBy")->AsString(), "tester");
  EXPECT_FALSE(AnyTransaction());

  TStorageBoxRecClass other(Context());
  Loaded(other, id);
  EXPECT_FALSE(other.Lock("someone"));
  // A refused lock does not raise an error; the object turns read-only, so the box can still be
  // viewed.
  EXPECT_TRUE(other.ReadOnly);
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Text,
            "The StorageBox record is already locked by tester. You may view the information but may not save any "
            "changes. Please try your update again later.");
  // Unlocking a box held by someone else answers true but leaves the holder's lock in place, so a
  // viewer who closes the box cannot release it for the one editing it.
  EXPECT_TRUE(other.Unlock("someone"));
  EXPECT_EQ(BoxColumn(id, "LockedBy")->AsString(), "tester");
  EXPECT_FALSE(AnyTransaction());

  ASSERT_TRUE(box.Unlock("tester"));
  EXPECT_TRUE(BoxColumn(id, "LockedBy")->AsString().empty());

  // A box not stored yet only notes its holder.
  TStorageBoxRecClass fresh(Context());
  ASSERT_TRUE(fresh.Lock("tester"));
  EXPECT_EQ(fresh.LockHolder, "tester");
  ASSERT_TRUE(fresh.Unlock("tester"));
  EXPECT_TRUE(fresh.LockHolder.empty());
  EXPECT_FALSE(AnyTransaction());
}

}  // namespace
}  // namespace cartavelo
