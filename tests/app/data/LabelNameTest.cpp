/*
 * Tests the label-name record and its list fillers against real tables on disk, with a child
 * process standing for a second workstation where sharing matters. The first fixture covers one
 * label: loading, locking on the first change, saving, name checks, lists and deleting under
 * exclusive access. The second adds folders and follows a label's delete through their contents
 * into the twin tables and back by a restore. The tests share the module's table components and
 * their cursors, so helpers choose the index and refresh before they read. Messages to the user
 * are collected in Ui, and State.DataChanged tells whether a change was reported.
 */
#include "app/data/TLabelName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/TFolder.h"
#include "app/data/TextLength.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "tests/app/data/FolderTestSupport.h"
#include "tests/app/data/RecTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::Variant;
using testing_support::TRecordTablesTest;

// Another workstation, asked one question in a process of its own with its
// own engine: whether it can open the label-name table (shared), and whether
// a semaphore slot of that table is free (it takes it and gives it back).
class TOtherWorkstation {
 public:
  explicit TOtherWorkstation(std::string folder) : Folder(std::move(folder)) {}

  // Slot 0 stands for "just open the table", so real semaphore slots must be asked for by numbers
  // from 1 up.
  bool CanOpenLabelNames() { return Ask(0) == 1; }
  bool SlotIsFree(std::int32_t slot) { return Ask(slot) == 1; }

 private:
  // Gives 1 for yes and 0 for no. A negative answer means that the child gave none, and it is
  // reported as a test failure instead of passing for a no.
  int Ask(std::int32_t slot) {
    const std::string& folder = Folder;
    const int answer = brisel::testing_support::InChildProcess([&folder, slot] {
      auto* cursor = new brisel::TDataCursor(brisel::testing_support::DirectoryOfNewProcess(folder), false);
      cursor->SetTableName("LabelName");
      try {
        // An engine error while opening is an expected answer, namely that the table cannot be
        // shared now, so it becomes 0 and does not fail the test.
        cursor->OpenCursor(false, false);
      } catch (const brisel::EBriselEngineError&) {
        return 0;
      }
      // With slot 0 the test stops at the first half and no semaphore is touched. With another
      // slot the answer is whether the semaphore could be taken.
      return slot == 0 || cursor->LockSemaphore(slot) ? 1 : 0;
    });
    EXPECT_GE(answer, 0);
    return answer;
  }

  std::string Folder;
};

// The program's schema on the data folder, every table open, and the
// deleted-records module with its twins.
class LabelNameTest : public TRecordTablesTest {
 protected:
  LabelNameTest() = default;
  // Gives back the slot that some tests take. The base class is destroyed after this body has run,
  // so Module can still be used here.
  ~LabelNameTest() override { ReleaseWorkstationSlot(*Module); }

  void OpenTablesAndTwins() {
    for (const TTableSchema& schema : AppTables()) {
      if (TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
    // One retry and a short wait let a lock conflict on the twins show up soon instead of holding
    // up the test.
    Deleted->DeletedSession->SetLockRetryCount(1);
    Deleted->DeletedSession->SetLockWaitTime(1);
  }
  TBriselTable& Labels() { return *Module->tblLabelName; }
  TBriselTable& LabelTwins() { return *Deleted->tblLabelNameDelete; }

  // Writes through the table component and not through the record class, so a test can start from
  // a state of its choice, for example a label that is already locked by "ann". A holder of none
  // leaves LockedBy null.
  void AddLabel(std::int32_t id, std::string_view name, std::int32_t category = 0, bool active = true,
                std::optional<std::string> holder = std::nullopt) {
    TBriselTable& labels = Labels();
    labels.Append();
    labels.FieldByName("LabelID")->SetAsInteger(id);
    labels.FieldByName("LabelName")->SetAsString(name);
    labels.FieldByName("LabelCategoryID")->SetAsInteger(category);
    labels.FieldByName("ActiveFlag")->SetAsString(active ? "Y" : "N");
    Write(labels.FieldByName("LockedBy"), holder);
    labels.Post();
  }
  void AddCategory(std::int32_t id, std::string_view desc) {
    TBriselTable& categories = *Module->tblLabelCategory;
    categories.Append();
    categories.FieldByName("LabelCategoryID")->SetAsInteger(id);
    categories.FieldByName("CategoryDesc")->SetAsString(desc);
    categories.FieldByName("ActiveFlag")->SetAsString("Y");
    categories.Post();
  }

  // The row of the label: its name and LockedBy (none for null); none when
  // the row is gone.
  struct TLabelRow {
    std::string Name;
    std::optional<std::string> Holder;
    bool operator==(const TLabelRow&) const = default;
  };
  std::optional<TLabelRow> LabelRow(std::int32_t id) {
    TBriselTable& labels = Labels();
    // An empty index name selects the primary index, so the key searched for below is the LabelID.
    // With a name index left in place, the ID would be compared with names.
    labels.SetIndexName("");
    labels.Refresh();
    // A successful search leaves the shared cursor on the row that was found, and a test may go on
    // to edit or delete it there.
    if (!labels.FindKeyValues({Variant(id)})) return std::nullopt;
    // Null and an empty string are kept apart: a released lock must read as none, not as a holder
    // with an empty name.
    const brisel::TField* holder = labels.FieldByName("LockedBy");
    return TLabelRow{labels.FieldByName("LabelName")->AsString(),
                     holder->IsNull() ? std::nullopt : std::optional<std::string>(holder->AsString())};
  }
  std::vector<std::int32_t> IdsIn(TBriselTable& table, std::string_view idField) {
    std::vector<std::int32_t> ids;
    // The primary index gives the IDs in ascending order, whatever order the rows were added in.
    table.SetIndexName("");
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName(idField)->AsInteger());
    return ids;
  }
  std::vector<std::int32_t> LabelIds() { return IdsIn(Labels(), "LabelID"); }
  std::vector<std::int32_t> TwinLabelIds() { return IdsIn(LabelTwins(), "LabelID"); }

  // The schema made, every table open and the twins made: the fixture's
  // record keeps the context it is made with.
  TDataContext TablesAndTwins() {
    // The order matters: the tables are made, then opened, then the twins are set up, and only
    // then is the context taken that the record works with.
    CreateTables(DataFolder, false, nullptr);
    OpenTablesAndTwins();
    return Context();
  }

  // The initializer runs while the fixture is built, so the tables are ready before the first line
  // of each test. The object starts as a new label with ID 0.
  TLabelNameRecClass Label{TablesAndTwins()};
};

// --- load, save, lock

TEST_F(LabelNameTest, LoadCopiesTheRowAndAMissingRowRaisesWithItsID) {
  AddCategory(3, "Vendors");
  // Category, active flag and holder all differ from those of a new label, so a column that Load
  // failed to copy would show.
  AddLabel(7, "Acme & Sons", 3, false, "ann");
  Label.LabelID = 7;
  Label.Load();
  EXPECT_EQ(Label.LabelName, "Acme & Sons");
  EXPECT_EQ(Label.LabelCategoryID, 3);
  EXPECT_FALSE(Label.ActiveFlag);
  EXPECT_EQ(Label.LockHolder, "ann");
  EXPECT_FALSE(Label.Modified);
  EXPECT_EQ(Label.GetCategoryDesc(), "Vendors");

  // The object still holds row 7 here. Load clears the fields before it raises, so nothing of
  // "Acme & Sons" can pass for the data of label 8.
  Label.LabelID = 8;
  try {
    Label.Load();
    FAIL() << "no error";
  } catch (const ERecNotFoundError& error) {
    EXPECT_STREQ(error.what(), "Could not locate the Label Name record for LabelID 8.");
  }
  EXPECT_EQ(Label.LabelName, "") << "cleared first";
  EXPECT_TRUE(Label.ActiveFlag);
}

TEST_F(LabelNameTest, CategoryDescriptionFallsBackForNoneAndForAMissingCategory) {
  AddCategory(3, "Vendors");
  struct TCase {
    std::int32_t Category;
    std::string Expected;
  };
  // Category 0 means none was chosen, 3 exists, and 4 is an ID without a row. The first and the
  // last give the same text and no error.
  for (const TCase& c :
       std::vector<TCase>{{0, "<No Label Name Category>"}, {3, "Vendors"}, {4, "<No Label Name Category>"}}) {
    // The field is set directly and not through its setter, which would count as a change to the
    // label and lock it.
    Label.LabelCategoryID = c.Category;
    EXPECT_EQ(Label.GetCategoryDesc(), c.Expected) << c.Category;
  }
}

TEST_F(LabelNameTest, TheFirstChangeLocksTheRowAndSaveWritesItAndEmptiesLockedBy) {
  AddLabel(7, "Acme");
  Label.LabelID = 7;
  Label.Load();
  Label.SetLabelName("Acme");  // no change: no lock
  EXPECT_EQ(LabelRow(7), (TLabelRow{"Acme", std::nullopt}));
  // The first real change writes the user into LockedBy at once, while the new name stays in the
  // object until Save. That is why the row still reads "Acme" below.
  Label.SetLabelName("Acme Ltd");
  EXPECT_TRUE(Label.GetModified());
  EXPECT_EQ(LabelRow(7), (TLabelRow{"Acme", "tester"})) << "locked for the current user";
  Label.SetActiveFlag(false);
  Label.SetLabelCategoryID(2);
  ASSERT_TRUE(Label.Save("tester"));
  EXPECT_FALSE(Label.Modified);
  EXPECT_TRUE(State.DataChanged);
  EXPECT_EQ(LabelRow(7), (TLabelRow{"Acme Ltd", std::nullopt}));
  // A second object reads the row afresh, so the flag and the category checked here come from the
  // table and not from the memory of the object that saved them.
  TLabelNameRecClass again(Context());
  again.LabelID = 7;
  again.Load();
  EXPECT_FALSE(again.ActiveFlag);
  EXPECT_EQ(again.LabelCategoryID, 2);
  EXPECT_TRUE(Ui.Messages.empty());

  State.DataChanged = false;
  // Saving an unchanged record succeeds without writing, and DataChanged stays false, so the
  // program is not told of a change that did not happen.
  EXPECT_TRUE(again.Save("tester")) << "nothing to save";
  EXPECT_FALSE(State.DataChanged);
}

TEST_F(LabelNameTest, ANewLabelTakesTheNextIDAndItsLockOnlyRecordsTheHolder) {
  AddLabel(4, "Older");
  // There is no row to lock yet, so the call succeeds by noting the holder in the object.
  EXPECT_TRUE(Label.Lock("tester"));
  EXPECT_EQ(Label.LockHolder, "tester");
  Label.SetLabelName("Newer");
  ASSERT_TRUE(Label.Save("tester"));
  // The highest ID in the table is 4, so the new row gets 5. The ID is given out by the save, not
  // by the lock before it.
  EXPECT_EQ(Label.LabelID, 5);
  EXPECT_EQ(LabelRow(5), (TLabelRow{"Newer", std::nullopt}));
  EXPECT_TRUE(Label.Unlock("tester"));
  EXPECT_EQ(LabelRow(4), (TLabelRow{"Older", std::nullopt}));
}

// A label not stored yet has no row: its lock and unlock only note the
// holder, and leave a row stored under the ID 0 alone.
TEST_F(LabelNameTest, ANewLabelsLockAndUnlockLeaveARowOfIDZeroAlone) {
  AddLabel(0, "Zero");
  // The change locks the new label for the current user, while its LabelID is still 0. If the lock
  // looked for a row by that ID, it would mark "Zero".
  Label.SetLabelName("Newer");
  EXPECT_EQ(Label.LockHolder, "tester");
  EXPECT_EQ(LabelRow(0), (TLabelRow{"Zero", std::nullopt}));
  Labels().SetIndexName("");
  ASSERT_TRUE(Labels().FindKeyValues({Variant(0)}));
  // Row 0 is given another holder by hand. An unlock that wrongly went to the table would change
  // "ann", and the last check would show it.
  Labels().Edit();
  Labels().FieldByName("LockedBy")->SetAsString("ann");
  Labels().Post();
  EXPECT_TRUE(Label.Unlock("tester"));
  EXPECT_EQ(Label.LockHolder, "");
  EXPECT_EQ(LabelRow(0), (TLabelRow{"Zero", "ann"}));
}

// The column holds 50 bytes of UTF-8: a name that fits them is stored
// whole, new or changed; one that does not is refused with how much fits,
// and nothing is cut or written.
TEST_F(LabelNameTest, ANameLongerThanItsColumnIsRefusedNeverCut) {
  AddLabel(7, "Acme");
  const auto times = [](int count, const std::string& text) {
    std::string all;
    for (int i = 0; i < count; ++i) all += text;
    return all;
  };
  // The limit counts bytes, and a cut must fall between characters. 25 two-byte characters make
  // exactly 50 bytes and fit. "x" and 17 three-byte characters make 52; leaving out the last one
  // gives 49, so 17 of the 18 characters fit. For plain ASCII the bytes and characters are equal,
  // and the message leaves the character count out.
  const struct {
    std::string Name;
    std::string Why;  // empty: stored whole
  } cases[] = {
      {std::string(50, 'a'), ""},
      {std::string(60, 'b'), "Label Name holds at most 50 bytes"},
      {times(25, "\xC3\xA9"), ""},
      {times(50, "\xC3\xA9"), "Label Name holds at most 50 bytes: 25 of the 50 characters of this value"},
      {"x" + times(17, "\xE6\x97\xA5"), "Label Name holds at most 50 bytes: 17 of the 18 characters of this value"},
  };
  std::string kept = "Acme";  // row 7's name
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Row 7 changed, and a new label.
    for (const std::int32_t id : {7, 0}) {
      TLabelNameRecClass label(Context());
      label.LabelID = id;
      if (id != 0) label.Load();
      label.SetLabelName(c.Name);
      if (c.Why.empty()) {
        // Row 7 comes first in the inner loop and has just taken this name, so saving the new
        // label under it would fail as a duplicate and not test the length.
        if (id == 0) continue;  // row 7 holds the name now
        ASSERT_TRUE(label.Save("tester"));
        EXPECT_EQ(LabelRow(7)->Name, c.Name);
        // Remembers the last name that was accepted. The refused cases after it must find row 7
        // still holding exactly this name.
        kept = c.Name;
        continue;
      }
      try {
        label.Save("tester");
        ADD_FAILURE() << "saved";
      } catch (const ETextTooLongError& error) {
        EXPECT_EQ(std::string(error.what()), "The Label Name record was not saved: " + c.Why + ".");
      }
      // A refused save gives out no ID: a new label still has 0 and can be corrected and saved
      // again.
      EXPECT_EQ(label.LabelID, id);
      EXPECT_EQ(LabelRow(7)->Name, kept);
    }
  }
}

// The size a save checks is the one the open table has. Another copy of
// the program may give the column another size only while this one has the
// table closed (while it is open the change is refused); the same record
// object, which found the column before, then follows the new size: a name
// that fitted before is refused, or one refused before is stored whole.
TEST_F(LabelNameTest, AColumnResizedByAnotherProgramWhileClosedRulesTheNextSave) {
  // The first size is below the 50 bytes of the schema and the second above it. A 41-byte name
  // would have fitted before and must be refused, while a 60-byte name is longer than the old
  // column and must be stored whole.
  const struct {
    int Size;
    std::string Fits;
    std::string TooLong;
  } cases[] = {
      {40, std::string(40, 'a'), std::string(41, 'b')},
      {60, std::string(60, 'c'), std::string(61, 'd')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::string resize = "alter table LabelName redefine column LabelName varchar(" + std::to_string(c.Size) +
                               ") description 'Label Name'";
    Label.Clear();
    // The same object is used throughout, and after a save it carries the ID of that row. Setting
    // 0 makes the next save add a new row instead of changing the last one.
    Label.LabelID = 0;
    Label.SetLabelName("Before " + std::to_string(c.Size));
    // This save makes the object use the column at its old size. Without it, the test would not
    // show that a size found earlier is given up. The size in the name keeps the two rounds from
    // meeting as duplicates.
    ASSERT_TRUE(Label.Save("tester"));
    EXPECT_NE(testing_support::RunInOtherProgram(DataFolder, resize), 0) << "refused while the table is open here";
    // The other program needs the table closed here before it can change the column. The tables
    // are opened again as shared afterwards, and the record must then work with the new size.
    OpenTables(*Module, amClosed);
    ASSERT_EQ(testing_support::RunInOtherProgram(DataFolder, resize), 0);
    OpenTables(*Module, amShared);
    // The long name goes first, so the save that fits also shows that the object can still be used
    // after a refusal.
    for (const std::string& name : {c.TooLong, c.Fits}) {
      Label.Clear();
      Label.LabelID = 0;
      Label.SetLabelName(name);
      if (name == c.Fits) {
        ASSERT_TRUE(Label.Save("tester"));
        EXPECT_EQ(LabelRow(Label.LabelID)->Name, name);
        continue;
      }
      try {
        Label.Save("tester");
        ADD_FAILURE() << "saved";
      } catch (const ETextTooLongError& error) {
        EXPECT_EQ(std::string(error.what()), "The Label Name record was not saved: Label Name holds at most " +
                                                 std::to_string(c.Size) + " bytes.");
      }
      EXPECT_EQ(Label.LabelID, 0);
    }
  }
}

TEST_F(LabelNameTest, ANameInUseInAnyCaseRaisesAndTheObjectCanBeSavedUnderAnotherName) {
  AddLabel(1, "Acme");
  AddLabel(2, "Bolt");
  struct TCase {
    std::int32_t Id;  // 0: a new label
    std::string Name;
  };
  // Two new labels and the existing label 2 all try a spelling of "Acme", which label 1 holds. The
  // case of the letters differs each time and must not matter.
  for (const TCase& c : std::vector<TCase>{{0, "ACME"}, {0, "acme"}, {2, "aCmE"}}) {
    SCOPED_TRACE(c.Name + " for " + std::to_string(c.Id));
    TLabelNameRecClass label(Context());
    label.LabelID = c.Id;
    // Load is called for ID 0 too. There is no such row, yet it must not raise, because 0 stands
    // for a new label.
    label.Load();
    label.SetLabelName(c.Name);
    try {
      label.Save("tester");
      FAIL() << "no error";
    } catch (const EDupLabelNameError& error) {
      EXPECT_STREQ(error.what(), "This Label Name has already been used.  Please try another one.");
    }
    EXPECT_EQ(label.LabelID, c.Id) << "a failed save keeps the ID it had";
    EXPECT_TRUE(label.Modified);
    // The failed save must leave the shared table in browse state. A half-finished insert or edit
    // would get in the way of the next use of that component.
    EXPECT_EQ(Labels().State(), brisel::TDataSetState::dsBrowse);
    // The user corrects the name and saves again: the same row, or one new row.
    label.SetLabelName(c.Name + " 2");
    ASSERT_TRUE(label.Save("tester"));
    EXPECT_EQ(LabelRow(label.LabelID), (TLabelRow{c.Name + " 2", std::nullopt}));
    EXPECT_TRUE(Ui.Messages.empty());
    // LabelRow above left the cursor on the row just added, so this removes that row and the next
    // case starts from labels 1 and 2 again.
    if (c.Id == 0) Labels().Delete();
  }
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(LabelNameTest, SavingARowThatWentMeanwhileAsksBeforeItIsMadeAgain) {
  // The "no" round has to come first. It leaves no row 9 behind, so the second round can add it
  // again; after a "yes" that ID would be in use.
  for (const TModalResult answer : {mrNo, mrYes}) {
    SCOPED_TRACE(answer == mrYes ? "yes" : "no");
    AddLabel(9, "Gone soon");
    Label.LabelID = 9;
    Label.Load();
    Label.SetLabelName("Back again");
    // The row is removed under the record, which has already loaded and locked it. The search puts
    // the cursor on row 9 so that Delete takes the right one.
    ASSERT_TRUE(Labels().FindKeyValues({Variant(9)}));
    Labels().Delete();
    Ui.Messages.clear();
    // Sets the answer that the question will get. The message list is cleared just before, so the
    // count below covers this round's question alone.
    Ui.Answers = {answer};
    EXPECT_EQ(Label.Save("tester"), answer == mrYes);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Label Name record is missing");
    EXPECT_EQ(Ui.Messages[0].Text,
              "The Label Name record no longer exists in the database. Do you want to re-create the record?");
    EXPECT_EQ(Ui.Messages[0].Kind, mkConfirmation);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo);
    if (answer == mrYes) {
      EXPECT_EQ(LabelRow(9), (TLabelRow{"Back again", std::nullopt}));
    } else {
      EXPECT_EQ(LabelRow(9), std::nullopt);
    }
  }
}

TEST_F(LabelNameTest, SaveRefusesWhenTheLockWasTakenOver) {
  AddLabel(7, "Acme");
  Label.LabelID = 7;
  Label.Load();
  Label.SetLabelName("Acme Ltd");
  // A second component on the same table overwrites the lock, as another user could. Save must
  // notice that the holder in the row is no longer the one it locked for, and must leave the old
  // name and the new holder in place.
  TBriselTable& other = *NewTable(*Module, "tblLabelNameOther", "LabelName");
  other.Open();
  ASSERT_TRUE(other.FindKeyValues({Variant(7)}));
  other.Edit();
  other.FieldByName("LockedBy")->SetAsString("*ann");
  other.Post();
  EXPECT_FALSE(Label.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");
  EXPECT_EQ(LabelRow(7), (TLabelRow{"Acme", "*ann"}));
}

// --- fillers

TEST_F(LabelNameTest, TheListFillerKeepsNameOrderAndFiltersByActiveMarkAndCategory) {
  // The names mix upper and lower case on purpose. Ignoring case the order is Alpha, beta, Gamma,
  // zeta, which gives the IDs 2, 3, 4, 1; by byte value Gamma would come before beta.
  AddLabel(1, "zeta", 2, true);
  AddLabel(2, "Alpha & Co", 1, false);
  AddLabel(3, "beta", 2, false);
  AddLabel(4, "Gamma", 1, true);
  struct TCase {
    bool WithNewItem;
    bool ActiveOnly;
    std::int32_t Category;
    std::vector<std::int32_t> Ids;
  };
  // The two filters work together: active labels of category 2 leave label 1 alone, since label 3
  // is inactive. The item for a new label has ID 0 and stays at the front whatever the filters
  // are. An unknown category such as 9 gives an empty list.
  const std::vector<TCase> cases = {
      {false, false, 0, {2, 3, 4, 1}}, {true, false, 0, {0, 2, 3, 4, 1}}, {false, true, 0, {4, 1}},
      {true, true, 2, {0, 1}},         {false, false, 1, {2, 4}},         {false, false, 9, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.WithNewItem << c.ActiveOnly << " category " << c.Category);
    const std::vector<TListRow> rows = FillLabelNameList(Context(), c.WithNewItem, c.ActiveOnly, c.Category);
    std::vector<std::int32_t> ids;
    for (const TListRow& row : rows) ids.push_back(row.ID);
    EXPECT_EQ(ids, c.Ids);
    // The filler works on the shared table component, so it has to put back the index and the
    // filter. Otherwise later searches by ID would use the wrong key or miss rows.
    EXPECT_EQ(Labels().IndexName(), "") << "the primary index again";
    EXPECT_FALSE(Labels().Filtered());
  }
  const std::vector<TListRow> rows = FillLabelNameList(Context(), true, false, 0);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Text, "<New Label Name>");
  EXPECT_EQ(rows[1].Text, "Alpha & Co") << "raw text";
  std::vector<bool> marks;
  for (const TListRow& row : rows) marks.push_back(row.Active);
  // The marks follow the rows: the item for a new label counts as inactive, then come Alpha and
  // beta as inactive and Gamma and zeta as active.
  EXPECT_EQ(marks, (std::vector<bool>{false, false, false, true, true})) << "the active marks";
}

TEST_F(LabelNameTest, TheGridShowsEveryLabelWithItsCategoryAndTellsOfDeletedOnes) {
  AddCategory(1, "Vendors & Suppliers");
  AddLabel(1, "Acme & Sons", 1, true);
  AddLabel(2, "Bolt", 0, false);
  // Category 0 here and the absent category 5 on the next label must both show the fallback text,
  // and neither label may drop out of the grid.
  AddLabel(3, "Cog", 5, true);
  TGridFill fill = FillLabelNameGrid(Context());
  EXPECT_FALSE(fill.HasDeleted);
  ASSERT_EQ(fill.Rows.size(), 3u);
  // Sorted by ID so that the checks below do not depend on the order in which the grid delivers
  // its rows.
  std::sort(fill.Rows.begin(), fill.Rows.end(), [](const TGridRow& a, const TGridRow& b) { return a.ID < b.ID; });
  EXPECT_EQ(fill.Rows[0].Cells, (std::vector<std::string>{"Acme & Sons", "Vendors & Suppliers", "Yes", "1"}));
  EXPECT_EQ(fill.Rows[1].Cells, (std::vector<std::string>{"Bolt", "<No Label Name Category>", "No", "2"}));
  EXPECT_EQ(fill.Rows[2].Cells, (std::vector<std::string>{"Cog", "<No Label Name Category>", "Yes", "3"}));
  EXPECT_EQ(fill.Rows[2].ID, 3);
  // The query component belongs to the module and is shared, so the filler must have closed it
  // again.
  EXPECT_FALSE(Module->qryBlank->Active());

  LabelTwins().Append();
  LabelTwins().FieldByName("LabelID")->SetAsInteger(8);
  LabelTwins().FieldByName("LabelName")->SetAsString("old");
  LabelTwins().Post();
  EXPECT_TRUE(FillLabelNameGrid(Context()).HasDeleted);
}

TEST_F(LabelNameTest, TheDeletedListIsInNameOrder) {
  // Added in the order zeta, Alpha, beta, so neither the order of entry nor that of the IDs would
  // give the expected 2, 3, 1.
  for (const auto& [id, name] :
       std::vector<std::pair<std::int32_t, std::string>>{{1, "zeta"}, {2, "Alpha"}, {3, "beta"}}) {
    LabelTwins().Append();
    LabelTwins().FieldByName("LabelID")->SetAsInteger(id);
    LabelTwins().FieldByName("LabelName")->SetAsString(name);
    LabelTwins().Post();
  }
  const std::vector<TListRow> rows = ListDeletedLabelNames(Context());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Text, "Alpha");
  EXPECT_EQ(rows[0].ID, 2);
  EXPECT_EQ(rows[1].Text, "beta");
  EXPECT_EQ(rows[2].ID, 1);
}

// --- delete and the other workstations

TEST_F(LabelNameTest, DeleteIsRefusedWhileAnotherWorkstationHasTheTableOpenAndChangesNothing) {
  // The label is already locked for "tester", the user who deletes it. The refusal below can then
  // come only from the other workstation and not from a missing lock.
  AddLabel(5, "Acme", 0, true, "tester");
  const std::string folder = DataFolder;
  // The child keeps the table open until Release is called, so it is still there during the first
  // delete. A child that only answered a question and ended would not block anything.
  auto other = std::make_unique<brisel::testing_support::THeldChild>([&folder] {
    auto* cursor = new brisel::TDataCursor(brisel::testing_support::DirectoryOfNewProcess(folder), false);
    cursor->SetTableName("LabelName");
    cursor->OpenCursor(false, false);
    return true;
  });
  ASSERT_TRUE(other->Succeeded());
  const std::int32_t slot = TakeWorkstationSlot(*Module);
  ASSERT_GT(slot, 0);

  Label.LabelID = 5;
  Label.Load();
  State.DataChanged = false;
  // The delete needs the table exclusively and cannot have it. The checks that follow cover what a
  // refusal must leave alone: the row and its lock, the twin, the ID in the object, the shared
  // open table and the workstation's slot.
  EXPECT_FALSE(Label.Delete("tester", false));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Record delete needs exclusive access");
  EXPECT_EQ(Ui.Messages[0].Text,
            "Other users are currently working in Cartavelo.  You must have exclusive access to Cartavelo to delete a "
            "Label Name entry.\n\nPlease check with the other users and try again later.");
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(LabelRow(5), (TLabelRow{"Acme", "tester"}));
  EXPECT_TRUE(TwinLabelIds().empty());
  EXPECT_FALSE(State.DataChanged);
  EXPECT_EQ(Label.LabelID, 5);
  EXPECT_TRUE(Labels().Active());
  EXPECT_FALSE(Labels().Exclusive());
  EXPECT_EQ(WorkstationSlot(*Module), slot);
  // Asking for the same slot once more has to fail. This tests the semaphore itself, while the
  // check before it tests the number that the module remembers.
  EXPECT_FALSE(Labels().LockSemaphore(slot)) << "the workstation's slot is still held";

  // The other workstation ends: the delete goes through.
  ASSERT_TRUE(other->Release());
  Ui.Messages.clear();
  EXPECT_TRUE(Label.Delete("tester", false));
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(LabelRow(5), std::nullopt);
  EXPECT_EQ(TwinLabelIds(), std::vector<std::int32_t>{5});
  EXPECT_TRUE(State.DataChanged);
  // After a successful delete the object no longer stands for a row, so its ID is back to 0. Code
  // that wants to restore the label must set the ID again.
  EXPECT_EQ(Label.LabelID, 0);
}

TEST_F(LabelNameTest, TheWorkstationsSlotOutlivesEveryWayADeleteEnds) {
  auto other = std::make_unique<TOtherWorkstation>(DataFolder);
  AddLabel(5, "Acme", 0, true, "tester");
  AddLabel(6, "Bolt", 0, true, "ann");
  const std::int32_t slot = TakeWorkstationSlot(*Module);
  // Nobody else holds a slot, so the first one is given out. The second call returns the same
  // number and does not take another slot.
  ASSERT_EQ(slot, 1);
  EXPECT_EQ(TakeWorkstationSlot(*Module), 1) << "held already";
  EXPECT_FALSE(other->SlotIsFree(1));
  EXPECT_TRUE(other->SlotIsFree(2));
  struct TCase {
    std::string Name;
    std::int32_t Id;
    bool Result;
  };
  // The refused delete runs before the successful one. The latter removes label 5, which the last
  // part of the test needs to be gone.
  for (const TCase& c : std::vector<TCase>{{"locked by another user", 6, false}, {"done", 5, true}}) {
    SCOPED_TRACE(c.Name);
    TLabelNameRecClass label(Context());
    label.LabelID = c.Id;
    EXPECT_EQ(label.Delete("tester", false), c.Result);
    EXPECT_EQ(WorkstationSlot(*Module), slot);
    // Asked from another process, because the number remembered by this one could stay right even
    // if the semaphore had been lost when the table was reopened.
    EXPECT_FALSE(other->SlotIsFree(slot)) << "another workstation sees the slot held";
  }
  // A row that is gone raises, and the slot stays all the same.
  TLabelNameRecClass gone(Context());
  gone.LabelID = 5;
  try {
    gone.Delete("tester", false);
    FAIL() << "no error";
  } catch (const ERecDeleteFailedError& error) {
    EXPECT_STREQ(error.what(), "Could not locate Label Name record for LabelID 5.");
  }
  EXPECT_FALSE(other->SlotIsFree(slot));
  EXPECT_TRUE(Labels().Active());
  EXPECT_FALSE(Labels().Exclusive());
}

// The twin's post event is used to stop in the middle of a delete, when the label has been copied.
// At that moment a child process tries to open the table, and it must fail. The same question
// before and after the delete gets a yes, which shows that the refusal comes from the delete.
TEST_F(LabelNameTest, NoOtherWorkstationCanOpenTheTableWhileADeleteRuns) {
  auto other = std::make_unique<TOtherWorkstation>(DataFolder);
  AddLabel(5, "Acme", 0, true, "tester");
  EXPECT_TRUE(other->CanOpenLabelNames());
  // Empty until the event has fired. A delete that never posted to the twin is thus told apart
  // from one during which the table could not be opened.
  std::optional<bool> openedDuringDelete;
  LabelTwins().AfterPost = [&](brisel::TDataSet*) { openedDuringDelete = other->CanOpenLabelNames(); };
  Label.LabelID = 5;
  EXPECT_TRUE(Label.Delete("tester", false));
  // The handler refers to local variables of this test, so it is taken off before they go out of
  // scope.
  LabelTwins().AfterPost = nullptr;
  ASSERT_TRUE(openedDuringDelete.has_value());
  EXPECT_FALSE(*openedDuringDelete) << "the table is held exclusive from the check to the end";
  EXPECT_TRUE(other->CanOpenLabelNames());
}

TEST_F(LabelNameTest, ADeleteOrRestoreThatMeetsItsKeyAgainSaysSoAndChangesNothing) {
  AddLabel(5, "Acme", 0, true, "tester");
  Label.LabelID = 5;
  ASSERT_TRUE(Label.Delete("tester", false));
  // Made again under the same ID: a second delete finds the first copy, and
  // the restore of that copy finds the row again.
  AddLabel(5, "Acme", 0, true, "tester");
  State.DataChanged = false;
  // The ID is set again because the successful delete above emptied it. DataChanged is reset for a
  // similar reason: it must stay false through both refusals.
  Label.LabelID = 5;
  EXPECT_FALSE(Label.Delete("tester", false));
  Label.LabelID = 5;
  EXPECT_FALSE(Label.Restore("tester"));
  // Both refusals are told to the user in a message and return false; they do not raise. The first
  // belongs to the delete, which found label 5 in the twin already, the second to the restore,
  // which found it in the live table.
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Label Name duplicate delete");
  EXPECT_EQ(Ui.Messages[0].Text,
            "You have already deleted a Label Name record for Acme.  This record cannot be deleted.");
  EXPECT_EQ(Ui.Messages[1].Heading, "Label Name already exists");
  EXPECT_EQ(Ui.Messages[1].Text,
            "The Acme Label Name record has already been re-created.  This record can not be restored.");
  EXPECT_EQ(LabelRow(5), (TLabelRow{"Acme", "tester"}));
  EXPECT_EQ(TwinLabelIds(), std::vector<std::int32_t>{5});
  EXPECT_FALSE(State.DataChanged);
  // The live tables and the twins are in separate databases, so each is checked for a transaction
  // left open by a refusal.
  EXPECT_FALSE(Module->CartaveloDB->InTransaction());
  EXPECT_FALSE(LabelTwins().Database()->InTransaction());

  // A label that is not in the twin at all is a different case: the restore raises an error with
  // the ID instead of showing a message.
  Label.LabelID = 6;
  try {
    Label.Restore("tester");
    FAIL() << "no error";
  } catch (const ERecRestoreFailedError& error) {
    EXPECT_STREQ(error.what(), "Could not locate Label Name record for LabelID 6.");
  }
}

// --- the delete's cascade over the folders, and the restore's way back

class LabelCascadeTest : public testing_support::FolderTablesTest {
 protected:
  using TContentRow = testing_support::TContentRow;

  // Gives none when LockedBy is null. A folder that is missing fails the test here with its ID, so
  // it is not mistaken for an unlocked one.
  std::optional<std::string> FolderHolder(std::int32_t folderID) {
    TBriselTable& folders = *Module->tblFolder;
    folders.Refresh();
    EXPECT_TRUE(folders.FindKeyValues({Variant(folderID)})) << "no folder " << folderID;
    const brisel::TField* holder = folders.FieldByName("LockedBy");
    if (holder->IsNull()) return std::nullopt;
    return holder->AsString();
  }
  // Takes the lock through the record class, as the program does, so the delete under test meets a
  // real lock and not a value written by hand.
  void LockFolder(std::int32_t folderID, std::string_view userName) {
    TFolderRecClass folder(Context());
    folder.FolderID = folderID;
    folder.Load();
    ASSERT_TRUE(folder.Lock(userName));
  }
  std::vector<std::int32_t> LabelIDs(TBriselTable& table) {
    std::vector<std::int32_t> ids;
    table.SetIndexName("");
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("LabelID")->AsInteger());
    return ids;
  }
  // As the list form does: the label locked for the user, then deleted.
  bool DeleteLabel(std::int32_t labelID) {
    TLabelNameRecClass label(Context());
    label.LabelID = labelID;
    label.Load();
    EXPECT_TRUE(label.Lock("tester"));
    return label.Delete("tester", false);
  }
  bool RestoreLabel(std::int32_t labelID) {
    TLabelNameRecClass label(Context());
    // Setting the ID is enough: the live row is gone, so there is nothing to load, and the restore
    // looks the label up in the twin.
    label.LabelID = labelID;
    return label.Restore("tester");
  }
};

TEST_F(LabelCascadeTest, AFolderWhoseOnlyLabelGoesIsDeletedAndEverythingComesBackWithTheLabel) {
  for (const std::int32_t id : {5, 7, 8, 51}) AddLabel(id, "label " + std::to_string(id));
  // The four folders cover the ways a label can be used: as the only label, together with another,
  // in a folder the user has locked, and a folder that uses only label 51 and must not be touched
  // by the delete of label 5.
  const std::int32_t alone = SaveFolder("", 1, 1, 1, {5});
  const std::int32_t shared = SaveFolder("Shared", 1, 2, 1, {5, 7});
  const std::int32_t held = SaveFolder("Held", 1, 3, 1, {5, 8});
  const std::int32_t other = SaveFolder("", 1, 1, 1, {51});
  LockFolder(held, "tester");
  State.DataChanged = false;

  ASSERT_TRUE(DeleteLabel(5)) << (Ui.Messages.empty() ? "" : Ui.Messages[0].Text);
  EXPECT_TRUE(State.DataChanged);
  EXPECT_EQ(LabelIDs(*Module->tblLabelName), (std::vector<std::int32_t>{7, 8, 51}));
  EXPECT_EQ(FolderIDs(), (std::vector<std::int32_t>{shared, held, other}));
  // The folder left without a label goes too and is marked "L5", L and the ID of the label whose
  // delete removed it. A restore uses this mark to find what belongs to the label.
  EXPECT_EQ(DeletedFolders(), (std::vector<std::pair<std::int32_t, std::string>>{{alone, "L5"}}));
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{shared, 7, 1, ""}, {held, 8, 1, ""}, {other, 51, 1, ""}}));
  EXPECT_EQ(DeletedContentRows(),
            (std::vector<TContentRow>{{alone, 5, 1, "L5"}, {shared, 5, 1, "L5"}, {held, 5, 1, "L5"}}));
  EXPECT_EQ(FolderHolder(shared), std::nullopt) << "the lock the delete took is released";
  EXPECT_EQ(FolderHolder(held), "tester") << "the user's own lock stays";
  TBriselTable& labelTwin = *Deleted->tblLabelNameDelete;
  ASSERT_TRUE(labelTwin.FindKeyValues({Variant(5)}));
  // The mark is for rows that went because of something else. The label itself was deleted
  // directly, so its own mark is empty.
  EXPECT_EQ(labelTwin.FieldByName("DeletedBy")->AsString(), "");

  // Label 51's marks contain label 5's as text: its rows are never touched.
  ASSERT_TRUE(DeleteLabel(51));
  ASSERT_TRUE(RestoreLabel(5));
  EXPECT_EQ(LabelIDs(*Module->tblLabelName), (std::vector<std::int32_t>{5, 7, 8}));
  EXPECT_EQ(LabelIDs(labelTwin), std::vector<std::int32_t>{51});
  EXPECT_EQ(FolderIDs(), (std::vector<std::int32_t>{alone, shared, held}));
  EXPECT_EQ(DeletedFolders(), (std::vector<std::pair<std::int32_t, std::string>>{{other, "L51"}}));
  EXPECT_EQ(ContentRows(),
            (std::vector<TContentRow>{
                {alone, 5, 1, ""}, {shared, 5, 1, ""}, {shared, 7, 1, ""}, {held, 5, 1, ""}, {held, 8, 1, ""}}));
  EXPECT_EQ(DeletedContentRows(), (std::vector<TContentRow>{{other, 51, 1, "L51"}}));
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_FALSE(AnyTransaction());
  EXPECT_FALSE(Module->tblLabelName->Exclusive());
}

TEST_F(LabelCascadeTest, ContentsDeletedEarlierWithTheirFolderKeepThatDeleteAfterTheLabelsRestore) {
  for (const std::int32_t id : {5, 7}) AddLabel(id, "label " + std::to_string(id));
  const std::int32_t folderID = SaveFolder("Both", 1, 1, 1, {5, 7});
  TFolderRecClass folder(Context());
  folder.FolderID = folderID;
  folder.Load();
  ASSERT_TRUE(folder.Lock("tester"));
  // The folder is deleted first, so its contents are already in the twin when the label goes. The
  // delete of the label must then add its mark to the one they have.
  ASSERT_TRUE(folder.Delete("tester", false));
  const std::string folderMark = "F" + std::to_string(folderID);

  ASSERT_TRUE(DeleteLabel(5));
  EXPECT_EQ(DeletedContentRows(),
            (std::vector<TContentRow>{{folderID, 5, 1, folderMark + "L5"}, {folderID, 7, 1, folderMark}}));
  ASSERT_TRUE(RestoreLabel(5));
  EXPECT_EQ(DeletedContentRows(),
            (std::vector<TContentRow>{{folderID, 5, 1, folderMark}, {folderID, 7, 1, folderMark}}));
  // Restoring the label takes off its own part of the mark and no more. The contents stay in the
  // twin because their folder is still deleted, and they come back with the folder's restore
  // below.
  EXPECT_TRUE(ContentRows().empty());
  EXPECT_EQ(DeletedFolders(), (std::vector<std::pair<std::int32_t, std::string>>{{folderID, folderMark}}));

  folder.FolderID = folderID;
  ASSERT_TRUE(folder.Restore("tester"));
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{folderID, 5, 1, ""}, {folderID, 7, 1, ""}}));
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(LabelCascadeTest, AFolderLockedByAnotherUserStopsTheDeleteAndEverythingIsRolledBack) {
  for (const std::int32_t id : {5, 7}) AddLabel(id, "label " + std::to_string(id));
  // This folder could be deleted without trouble, while the next one is locked by another user. It
  // must be back after the refusal, which shows that the delete is undone as a whole and not just
  // stopped at the locked folder.
  const std::int32_t alone = SaveFolder("", 1, 1, 1, {5});
  const std::int32_t shared = SaveFolder("Shared", 1, 2, 1, {5, 7});
  LockFolder(shared, "ann");
  State.DataChanged = false;

  // The refusal is told in one message. After it the labels, folders and contents are as before,
  // both twins' lists are empty, and no change is reported to the program.
  EXPECT_FALSE(DeleteLabel(5));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");
  EXPECT_EQ(LabelIDs(*Module->tblLabelName), (std::vector<std::int32_t>{5, 7}));
  EXPECT_TRUE(LabelIDs(*Deleted->tblLabelNameDelete).empty());
  EXPECT_EQ(FolderIDs(), (std::vector<std::int32_t>{alone, shared}));
  EXPECT_TRUE(DeletedFolders().empty());
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{alone, 5, 1, ""}, {shared, 5, 1, ""}, {shared, 7, 1, ""}}));
  EXPECT_TRUE(DeletedContentRows().empty());
  // Undoing the delete must not release a lock that the delete did not take itself.
  EXPECT_EQ(FolderHolder(shared), "ann");
  EXPECT_FALSE(State.DataChanged);
  EXPECT_FALSE(AnyTransaction());
  // Exclusive access has to be given up after a refusal too, or the other workstations would stay
  // shut out of the label table.
  EXPECT_FALSE(Module->tblLabelName->Exclusive());
}

}  // namespace
}  // namespace cartavelo
