/*
 * Checks how a TSQLRecClass object saves, deletes, restores, locks and unlocks rows, first on a
 * small test table and then on the tables of the program's schema. The operations take a user name
 * but no key, so each test puts a row in the live table and moves that table's cursor to it before
 * the call; a restore needs the twin's cursor on the copy instead. After the call the tests
 * compare the result, the messages collected in Ui, the row's LockedBy and which of the two tables
 * now holds the row. Other users are played by a second cursor on the same table or by a child
 * process with its own data module.
 */
#include "app/data/TSQLRec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/DelDataMod.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "tests/app/data/RecTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::TDataSetState;
using brisel::Variant;
using testing_support::FullThing;
using testing_support::NullThing;
using testing_support::TRecordTablesTest;
using testing_support::TThingValues;

// A record class over the test table "Thing".
class TThingRecClass : public TSQLRecClass {
 public:
  // The two names outlive later calls to Clear, which ClearEmptiesTheStateOfTheObject checks, so a
  // test can call Clear between cases without setting them again.
  explicit TThingRecClass(const TDataContext& context) : TSQLRecClass(context) {
    Clear();
    DisplayName = "Thing";
    TableComponentName = "tblThing";
  }
};

// Thing and its twin made before the fixture's record is, so that its
// context holds the twins.
class ThingTablesTest : public TRecordTablesTest {
 protected:
  ThingTablesTest() { AddThingTables(); }
};

class SQLRecTest : public ThingTablesTest {
 protected:
  // C++ builds base classes before members, so Context() is called here when AddThingTables has
  // already run. Each test gets a fixture of its own, so a read-only mark or lock holder left in
  // Rec doesn't reach the next test.
  TThingRecClass Rec{Context()};
};

// --- the lock holder against each operation

enum class TOp { Save, Delete, Lock, Unlock };

// One row of the case table: the LockedBy value before the call, the operation, and what it must
// leave behind. Kind and HelpContext are compared only when Heading is not empty, and HolderAfter
// only when the row still exists.
struct THolderCase {
  std::optional<std::string> Holder;  // none: a null LockedBy
  TOp Op;
  bool Result;
  std::string Heading;  // empty: no message
  std::string Text;
  TMessageKind Kind = mkInformation;
  std::int32_t HelpContext = 8100;
  std::optional<std::string> HolderAfter;  // the row's LockedBy afterwards
  // True just for the three refused locks; a refused save or delete does not turn the object into
  // a viewer.
  bool ReadOnlyAfter = false;
};

// Gives the operation's name for the failure trace. The switch has no default, so a compiler that
// warns about unhandled enumerators can point here when TOp grows.
std::string OpName(TOp op) {
  switch (op) {
    case TOp::Save: return "Save";
    case TOp::Delete: return "Delete";
    case TOp::Lock: return "Lock";
    case TOp::Unlock: return "Unlock";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function.
  return "?";
}

// Runs each operation as the user "tester" against seven kinds of holder, so a change to the lock
// rules shows up as one named case.
TEST_F(SQLRecTest, EachOperationAnswersTheRowsLockHolderAsTheRulesSay) {
  // Both save refusals begin with this sentence. Of the delete refusals only the unlocked one has
  // such an opening, and the locked one does not name the table at all.
  const std::string savePrefix = "An error occurred saving the Thing record.";
  const std::string unlockedSave = savePrefix +
                                   " The record has been unlocked by another user. Please select the record again to "
                                   "enter your changes.";
  const std::string unlockedDelete =
      "An error occurred deleting the Thing record. The record has been unlocked by another user. Please select the "
      "record again to enter your changes.";
  // Takes the holder as the user sees it, not as it is stored: a row held by "*x" is reported with
  // "another user".
  const auto lockedSave = [&](const std::string& shown) {
    return savePrefix + " The record is locked by " + shown + ". Please try your changes again later.";
  };
  const auto lockedDelete = [](const std::string& shown) {
    return "The record is locked by " + shown + ". Please try your delete again later.";
  };
  const auto lockedLock = [](const std::string& shown) {
    return "The Thing record is already locked by " + shown +
           ". You may view the information but may not save any changes. Please try your update again later.";
  };
  const std::nullopt_t none = std::nullopt;
  // The values follow the field order of THolderCase. The holder "an Unknown User" is the one that
  // splits the operations: save and delete go through as if the lock were the user's own, while
  // lock is refused and unlock leaves it in place. A null and the text "(null)" also differ: both
  // are free for Lock, but Save calls the first unlocked and the second locked by "(null)".
  const std::vector<THolderCase> cases = {
      // Save: only the user's own lock (in any letter case) or an unknown user's lets the change be written.
      {none, TOp::Save, false, "Cartavelo data lock error", unlockedSave, mkInformation, 8100, none},
      {"(null)", TOp::Save, false, "Cartavelo data record locked", lockedSave("(null)"), mkInformation, 8100, "(null)"},
      {"tester", TOp::Save, true, "", "", mkInformation, 0, "tester"},
      {"TeSTer", TOp::Save, true, "", "", mkInformation, 0, "TeSTer"},
      {"other", TOp::Save, false, "Cartavelo data record locked", lockedSave("other"), mkInformation, 8100, "other"},
      {"*x", TOp::Save, false, "Cartavelo data record locked", lockedSave("another user"), mkInformation, 8100, "*x"},
      {"an Unknown User", TOp::Save, true, "", "", mkInformation, 0, "an Unknown User"},
      // Delete: as save, with its own texts; a deleted row has no holder left.
      {none, TOp::Delete, false, "Cartavelo data lock error", unlockedDelete, mkInformation, 8100, none},
      {"(null)", TOp::Delete, false, "Cartavelo record locked", lockedDelete("(null)"), mkInformation, 8100, "(null)"},
      {"tester", TOp::Delete, true, "", "", mkInformation, 0, none},
      {"TESTER", TOp::Delete, true, "", "", mkInformation, 0, none},
      {"other", TOp::Delete, false, "Cartavelo record locked", lockedDelete("other"), mkInformation, 8100, "other"},
      {"*x", TOp::Delete, false, "Cartavelo record locked", lockedDelete("another user"), mkInformation, 8100, "*x"},
      {"an Unknown User", TOp::Delete, true, "", "", mkInformation, 0, none},
      // Lock: a free row (null or "(null)") is taken; the user's own lock is kept as written.
      {none, TOp::Lock, true, "", "", mkInformation, 0, "tester"},
      {"(null)", TOp::Lock, true, "", "", mkInformation, 0, "tester"},
      {"tester", TOp::Lock, true, "", "", mkInformation, 0, "tester"},
      {"Tester", TOp::Lock, true, "", "", mkInformation, 0, "Tester"},
      {"other", TOp::Lock, false, "Cartavelo data record locked", lockedLock("other"), mkInformation, 8100, "other",
       true},
      {"*x", TOp::Lock, false, "Cartavelo data record locked", lockedLock("another user"), mkInformation, 8100, "*x",
       true},
      {"an Unknown User", TOp::Lock, false, "Cartavelo data record locked", lockedLock("an Unknown User"),
       mkInformation, 8100, "an Unknown User", true},
      // Unlock: only the user's own lock goes; any other stays, and no message is shown.
      {none, TOp::Unlock, true, "", "", mkInformation, 0, none},
      {"(null)", TOp::Unlock, true, "", "", mkInformation, 0, "(null)"},
      {"tester", TOp::Unlock, true, "", "", mkInformation, 0, none},
      {"TESTER", TOp::Unlock, true, "", "", mkInformation, 0, none},
      {"other", TOp::Unlock, true, "", "", mkInformation, 0, "other"},
      {"*x", TOp::Unlock, true, "", "", mkInformation, 0, "*x"},
      {"an Unknown User", TOp::Unlock, true, "", "", mkInformation, 0, "an Unknown User"},
  };
  // The 28 cases get the ids 1 to 28, so a row left by an earlier case can't be taken for the
  // current one.
  std::int32_t id = 0;
  for (const THolderCase& c : cases) {
    // The trace writes a null holder as "<null>" to keep it apart from the cases whose holder is
    // the text "(null)".
    SCOPED_TRACE(OpName(c.Op) + " with the holder " + c.Holder.value_or("<null>"));
    ++id;
    AddThing(id, c.Holder);
    Ui.Messages.clear();
    // Set beforehand so that the check after a message proves the operation itself reset it.
    Ui.Busy = true;
    // A refused lock leaves the object read-only, and the next Lock would then fail without a
    // message. Clear makes the cases independent of their order.
    Rec.Clear();
    ASSERT_TRUE(Things->FindKeyValues({Variant(id)}));
    bool result = false;
    switch (c.Op) {
      case TOp::Save: result = Rec.Save("tester"); break;
      case TOp::Delete: result = Rec.Delete("tester", false); break;
      case TOp::Lock: result = Rec.Lock("tester"); break;
      case TOp::Unlock: result = Rec.Unlock("tester"); break;
    }
    EXPECT_EQ(result, c.Result);
    if (c.Heading.empty()) {
      EXPECT_TRUE(Ui.Messages.empty());
    } else {
      // Fatal on purpose: the checks below index the first message, which must exist.
      ASSERT_EQ(Ui.Messages.size(), 1u);
      EXPECT_EQ(Ui.Messages[0].Heading, c.Heading);
      EXPECT_EQ(Ui.Messages[0].Text, c.Text);
      EXPECT_EQ(Ui.Messages[0].Kind, c.Kind);
      EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
      EXPECT_EQ(Ui.Messages[0].HelpContext, c.HelpContext);
      EXPECT_FALSE(Ui.Busy) << "the default cursor comes back before a message";
    }
    EXPECT_EQ(Rec.ReadOnly, c.ReadOnlyAfter);
    // Holds for success and refusal alike: no operation may leave the live table in the middle of
    // an edit.
    EXPECT_EQ(Things->State(), TDataSetState::dsBrowse);
    // The Delete cases ask for a copy, so a row that went must be in the twin, and a row that
    // stayed must not be there.
    const bool deleted = c.Op == TOp::Delete && c.Result;
    EXPECT_EQ(Things->FindKeyValues({Variant(id)}), !deleted);
    EXPECT_EQ(TwinHolds(id), deleted);
    if (!deleted) {
      EXPECT_EQ(HolderOf(id), c.HolderAfter);
    }
    // Covers the locks newly written, from a null or "(null)" holder. For "Tester" the row is
    // unchanged, so the case is skipped here; ALockTheRowHoldsForTheSameUserIsTheRecordsLockToo
    // checks the object's side of it.
    if (c.Op == TOp::Lock && c.Result && c.Holder != c.HolderAfter) {
      EXPECT_EQ(Rec.LockHolder, "tester");
    }
    if (c.Op == TOp::Unlock && c.Holder != c.HolderAfter) {
      EXPECT_EQ(Rec.LockHolder, "");
    }
  }
}

TEST_F(SQLRecTest, LockAndUnlockCountALockWrittenInAnotherLetterCaseAsTheUsersOwn) {
  // The lock was taken as "Tester" (a workstation that ended before it
  // unlocked); the same user, typed "tester" now, saves and unlocks it.
  AddThing(1, "Tester");
  // Puts the object in the same state as the row, with the holder in the older spelling, before
  // the user signs on as "tester".
  Rec.LockHolder = "Tester";
  ASSERT_TRUE(Things->FindKeyValues({Variant(1)}));
  EXPECT_TRUE(Rec.Lock("tester"));
  EXPECT_TRUE(Rec.Save("tester"));
  EXPECT_TRUE(Rec.Unlock("tester"));
  // Unlock sets the column back to null instead of storing an empty text, and a null is what the
  // other operations read as unlocked.
  EXPECT_EQ(HolderOf(1), std::nullopt);
  EXPECT_EQ(Rec.LockHolder, "");
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(SQLRecTest, ALockTheRowHoldsForTheSameUserIsTheRecordsLockToo) {
  // Another record object (or a run that ended before it unlocked) took the
  // row's lock for this user: this record object holds it as well, so that
  // a form that enables OK for the lock holder opens for editing.
  AddThing(1, "Tester");
  ASSERT_TRUE(Things->FindKeyValues({Variant(1)}));
  EXPECT_TRUE(Rec.Lock("tester"));
  // The object takes the name passed to Lock, although the row itself keeps the spelling "Tester",
  // as the case table above requires.
  EXPECT_EQ(Rec.LockHolder, "tester");
  EXPECT_FALSE(Rec.ReadOnly);
  EXPECT_TRUE(Ui.Messages.empty());
}

// One row in each table, under different keys, lets the id lists show a move in either direction:
// a stray delete would empty the live list, a stray restore the twin's.
TEST_F(SQLRecTest, ARecordClassWithoutItsTableGetsTheInternalErrorFromEveryOperationAndNothingIsWritten) {
  AddThing(1, std::nullopt);
  AddTwin(2);
  struct TCase {
    std::string Name;
    // The lambdas hold Rec by reference and run only when called, so they see the table name set
    // in the loop below.
    std::function<bool()> Run;
    std::string Text;
  };
  const std::string plain = "The DataSet name for this record was not initialized.";
  const std::vector<TCase> cases = {
      {"Save", [&] { return Rec.Save("tester"); }, plain},
      {"Delete", [&] { return Rec.Delete("tester", false); }, plain},
      {"Delete without copy", [&] { return Rec.Delete("tester", true); }, plain},
      {"Restore", [&] { return Rec.Restore("tester"); }, plain},
      {"Lock", [&] { return Rec.Lock("tester"); }, plain + " The record has not been locked."},
      {"Unlock", [&] { return Rec.Unlock("tester"); }, plain + " The record has not been unlocked."},
  };
  // No name, and a name the data module has no table of.
  for (const std::string name : {"", "tblNoSuchThing"}) {
    Rec.TableComponentName = name;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name + " with the name \"" + name + "\"");
      Ui.Messages.clear();
      // Both cursors are placed again for each case, so that the missing table name is the only
      // reason for an operation to fail.
      ASSERT_TRUE(Things->FindKeyValues({Variant(1)}));
      ASSERT_TRUE(Twins->FindKeyValues({Variant(2)}));
      EXPECT_FALSE(c.Run());
      ASSERT_EQ(Ui.Messages.size(), 1u);
      EXPECT_EQ(Ui.Messages[0].Heading, "Internal data error");
      EXPECT_EQ(Ui.Messages[0].Text, c.Text);
      EXPECT_EQ(Ui.Messages[0].Kind, mkError);
      EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
      EXPECT_EQ(Ui.Messages[0].HelpContext, 0);
      EXPECT_EQ(ThingIds(), std::vector<std::int32_t>{1});
      EXPECT_EQ(TwinIds(), std::vector<std::int32_t>{2});
      EXPECT_EQ(HolderOf(1), std::nullopt);
      // The lock fails before the object records a holder, so object and row still agree that
      // nothing is locked.
      EXPECT_EQ(Rec.LockHolder, "");
    }
  }
}

// Shows that a refusal is remembered in the object and not looked up again from the row.
TEST_F(SQLRecTest, ARefusedLockMakesTheObjectAViewerUntilClear) {
  AddThing(1, "other");
  ASSERT_TRUE(Things->FindKeyValues({Variant(1)}));
  EXPECT_FALSE(Rec.Lock("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_TRUE(Rec.ReadOnly);

  // The other user lets the row go; the viewer still may not lock it, and
  // is not told again.
  SetHolder(1, std::nullopt);
  Ui.Messages.clear();
  // The row is free by now, so this refusal comes from the read-only state kept since the first
  // one. A form that was opened for viewing therefore can't slip into editing when the other user
  // leaves.
  EXPECT_FALSE(Rec.Lock("tester"));
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(HolderOf(1), std::nullopt);

  Rec.Clear();
  EXPECT_FALSE(Rec.ReadOnly);
  EXPECT_TRUE(Rec.Lock("tester"));
  EXPECT_EQ(HolderOf(1), "tester");
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(SQLRecTest, ClearEmptiesTheStateOfTheObject) {
  Rec.Modified = true;
  Rec.LockHolder = "tester";
  Rec.ReadOnly = true;
  Rec.DeletedByMarker = "B4";
  Rec.Clear();
  EXPECT_FALSE(Rec.Modified);
  EXPECT_EQ(Rec.LockHolder, "");
  EXPECT_FALSE(Rec.ReadOnly);
  // The names describe the table and not the current record, so clearing the record must leave
  // them for the next operation.
  EXPECT_EQ(Rec.DisplayName, "Thing");
  EXPECT_EQ(Rec.TableComponentName, "tblThing");
}

// Only a star in the first place hides the name: "ann*" is shown whole. The function is static, so
// the test needs no fixture and no tables.
TEST(SQLRecHolderText, AHolderBeginningWithAStarIsAnotherUser) {
  EXPECT_EQ(TSQLRecClass::LockHolderText("*station7"), "another user");
  EXPECT_EQ(TSQLRecClass::LockHolderText("*"), "another user");
  EXPECT_EQ(TSQLRecClass::LockHolderText("ann*"), "ann*");
  EXPECT_EQ(TSQLRecClass::LockHolderText(""), "");
}

// --- delete and restore

TEST_F(SQLRecTest, DeleteAndRestoreMoveTheRowFieldByFieldWithTypesAndNullsKept) {
  const TThingValues full = FullThing(7);
  const TThingValues nulls = NullThing(8);
  // Each row makes the whole trip, live to twin and back, before the next starts.
  for (const TThingValues& values : {full, nulls}) {
    SCOPED_TRACE("row " + std::to_string(values.Id));
    // The row must be locked by the deleting user, or Delete would refuse it before any copying.
    AddThing(values, "tester");
    ASSERT_TRUE(Things->FindKeyValues({Variant(values.Id)}));
    Rec.DeletedByMarker = "F12";
    ASSERT_TRUE(Rec.Delete("tester", false));
    EXPECT_FALSE(Things->FindKeyValues({Variant(values.Id)}));
    // Finding the copy also places the twin's cursor on it, and that is the row Restore moves back
    // below.
    ASSERT_TRUE(Twins->FindKeyValues({Variant(values.Id)}));
    ExpectRow(*Twins, values);
    EXPECT_EQ(Twins->FieldByName("DeletedBy")->AsString(), "F12");
    // The twin has no LockedBy column, so the lock can't travel with the copy; this is why the
    // restored row comes back free.
    EXPECT_EQ(Twins->FindField("LockedBy"), nullptr);

    ASSERT_TRUE(Rec.Restore("tester"));
    EXPECT_FALSE(Twins->FindKeyValues({Variant(values.Id)}));
    ASSERT_TRUE(Things->FindKeyValues({Variant(values.Id)}));
    ExpectRow(*Things, values);
    EXPECT_TRUE(Things->FieldByName("LockedBy")->IsNull()) << "a restored row is free";
  }
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(SQLRecTest, DeleteWithoutCopyKeepsNothingInTheTwin) {
  AddThing(1, "tester");
  ASSERT_TRUE(Things->FindKeyValues({Variant(1)}));
  // The second argument true skips the copy, so afterwards the row is in neither table and there
  // is nothing left to restore.
  EXPECT_TRUE(Rec.Delete("tester", true));
  EXPECT_TRUE(ThingIds().empty());
  EXPECT_TRUE(TwinIds().empty());
}

TEST_F(SQLRecTest, ASecondDeleteOfARowWhoseCopyIsStillKeptRaisesAndLeavesBothTablesAsTheyWere) {
  // The two rows share key 3 but differ in their values and markers, so the final checks can tell
  // the first copy from the second.
  AddThing(FullThing(3), "tester");
  ASSERT_TRUE(Things->FindKeyValues({Variant(3)}));
  Rec.DeletedByMarker = "B1";
  ASSERT_TRUE(Rec.Delete("tester", false));
  AddThing(NullThing(3), "tester");  // the key made again
  ASSERT_TRUE(Things->FindKeyValues({Variant(3)}));
  Rec.DeletedByMarker = "B2";
  // A duplicate key reaches the caller as an exception of its own type and not as a message with a
  // false result, so callers have to handle it separately.
  EXPECT_THROW(Rec.Delete("tester", false), ERecDeleteDuplicateError);
  EXPECT_TRUE(Ui.Messages.empty());
  // The failed insert must have been cancelled before the exception left Delete, or the twin would
  // still hold a half-made record.
  EXPECT_EQ(Twins->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Things->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ThingIds(), std::vector<std::int32_t>{3});
  EXPECT_EQ(HolderOf(3), "tester");
  ASSERT_EQ(TwinIds(), std::vector<std::int32_t>{3});
  ASSERT_TRUE(Twins->FindKeyValues({Variant(3)}));
  ExpectRow(*Twins, FullThing(3));
  // "B1" instead of "B2" proves that the older copy was neither replaced nor re-marked.
  EXPECT_EQ(Twins->FieldByName("DeletedBy")->AsString(), "B1");
}

TEST_F(SQLRecTest, ARestoreOfAKeyMadeAgainRaisesAndLeavesBothTablesAsTheyWere) {
  AddThing(FullThing(4), "tester");
  ASSERT_TRUE(Things->FindKeyValues({Variant(4)}));
  ASSERT_TRUE(Rec.Delete("tester", false));
  // The new row has other values and another holder, so a restore that wrote over it would show in
  // both checks below.
  AddThing(NullThing(4), "other");
  // Restore works from the twin's current row, so the cursor goes to the copy first.
  ASSERT_TRUE(Twins->FindKeyValues({Variant(4)}));
  EXPECT_THROW(Rec.Restore("tester"), ERecRestoreDuplicateError);
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(Things->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ThingIds(), std::vector<std::int32_t>{4});
  ASSERT_TRUE(Things->FindKeyValues({Variant(4)}));
  ExpectRow(*Things, NullThing(4));
  EXPECT_EQ(HolderOf(4), "other");
  EXPECT_EQ(TwinIds(), std::vector<std::int32_t>{4});
}

TEST_F(SQLRecTest, ALiveDeleteThatFailsAfterTheCopyTakesTheCopyBackOut) {
  AddThing(FullThing(5), "tester");
  // Another cursor holds the row's record lock, so the engine refuses the
  // live delete once the copy is in the twin.
  TBriselTable& other = AnotherThingsCursor();
  ASSERT_TRUE(other.FindKeyValues({Variant(5)}));
  // Edit takes the engine's record lock and keeps it until Cancel. It is separate from LockedBy,
  // which still says "tester", so Delete passes the holder check and fails only at the live
  // delete.
  other.Edit();
  ASSERT_TRUE(Things->FindKeyValues({Variant(5)}));
  EXPECT_FALSE(Rec.Delete("tester", false));
  other.Cancel();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data delete error");
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // test. Together with the ending checked below it leaves the engine's own wording in the middle
  // open.
  EXPECT_EQ(Ui.Messages[0].Text.rfind("The following error occurred deleting the Thing record: 10258 - ", 0), 0u)
      << Ui.Messages[0].Text;
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with(" The record has NOT been deleted.")) << Ui.Messages[0].Text;
  // Engine errors come as a warning with help context 0, whereas a refusal because of the holder
  // is information with help context 8100.
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(Ui.Messages[0].HelpContext, 0);
  EXPECT_EQ(ThingIds(), std::vector<std::int32_t>{5});
  // The copy was posted before the live delete failed. Had it stayed, the next delete of this row
  // would run into a duplicate key.
  EXPECT_TRUE(TwinIds().empty()) << "the row is in one of the two tables only";
  EXPECT_EQ(Twins->State(), TDataSetState::dsBrowse);
}

TEST_F(SQLRecTest, ADeleteWhoseErrorComesAfterTheRowWentKeepsTheCopy) {
  AddThing(FullThing(5), "tester");
  // The row goes, then writing the table's buffers out fails.
  Things->AfterDelete = [](brisel::TDataSet*) { brisel::RaiseError(brisel::BRISEL_WRITEERR, {.TableName = "Thing"}); };
  ASSERT_TRUE(Things->FindKeyValues({Variant(5)}));
  // The result is false although the row is gone, so a caller can't take false to mean that the
  // row is still there.
  EXPECT_FALSE(Rec.Delete("tester", false));
  // Taken off again so that no later delete on this table raises the error.
  Things->AfterDelete = nullptr;
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data delete error");
  EXPECT_TRUE(ThingIds().empty());
  // Counterpart of the test above: taking the copy back is right only while the live row still
  // exists. Here the copy is the last one left, so Delete has to see whether the row went before
  // it cleans up.
  ASSERT_EQ(TwinIds(), std::vector<std::int32_t>{5}) << "the row is not lost from both tables";
  ASSERT_TRUE(Twins->FindKeyValues({Variant(5)}));
  ExpectRow(*Twins, FullThing(5));
}

TEST_F(SQLRecTest, ARestoreWhoseTwinDeleteFailsTakesTheRestoredRowBackOut) {
  AddThing(FullThing(6), "tester");
  ASSERT_TRUE(Things->FindKeyValues({Variant(6)}));
  ASSERT_TRUE(Rec.Delete("tester", false));
  // The twin stands on the copy; another cursor changes it since, so that
  // the engine refuses the twin's delete once the row is back in the live
  // table.
  ASSERT_TRUE(Twins->FindKeyValues({Variant(6)}));
  // A second cursor on the same twin table, in the same session and database as the
  // deleted-records module uses.
  auto* otherTwin = new TBriselTable(Deleted.get());
  otherTwin->SetSessionName(Deleted->DeletedSession->SessionName());
  otherTwin->SetDatabaseName("Memory");
  otherTwin->SetTableName("ThingDelete");
  otherTwin->Open();
  ASSERT_TRUE(otherTwin->FindKeyValues({Variant(6)}));
  // The order matters: Twins read the copy first and this change is posted afterwards, so the row
  // Twins holds is out of date when Restore tries to delete it.
  otherTwin->Edit();
  otherTwin->FieldByName("DeletedBy")->SetAsString("B9");
  otherTwin->Post();
  EXPECT_FALSE(Rec.Restore("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data restore error");
  EXPECT_EQ(Ui.Messages[0].Text.rfind("The following error occurred restoring the Thing record: 8708 - ", 0), 0u)
      << Ui.Messages[0].Text;
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with(" The record has NOT been restored.")) << Ui.Messages[0].Text;
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(Ui.Messages[0].HelpContext, 0);
  // The row had already been written to the live table when the twin's delete failed, so Restore
  // must remove it again; otherwise the same key would be in both tables.
  EXPECT_TRUE(ThingIds().empty()) << "the row is in one of the two tables only";
  EXPECT_EQ(TwinIds(), std::vector<std::int32_t>{6});
  EXPECT_EQ(Things->State(), TDataSetState::dsBrowse);
}

TEST_F(SQLRecTest, ALockTheEngineRefusesIsReportedAndNotTaken) {
  AddThing(1, std::nullopt);
  TBriselTable& other = AnotherThingsCursor();
  ASSERT_TRUE(other.FindKeyValues({Variant(1)}));
  // Keeps the record lock until Cancel, so the attempt to write LockedBy is refused although the
  // row has no holder.
  other.Edit();
  ASSERT_TRUE(Things->FindKeyValues({Variant(1)}));
  EXPECT_FALSE(Rec.Lock("tester"));
  other.Cancel();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data lock error");
  EXPECT_EQ(Ui.Messages[0].Text.rfind("The following error occurred locking the Thing record: 10258 - ", 0), 0u)
      << Ui.Messages[0].Text;
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with("The record was NOT locked.")) << Ui.Messages[0].Text;
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(Ui.Messages[0].HelpContext, 0);
  EXPECT_EQ(Rec.LockHolder, "");
  // Unlike a refusal because of another holder, an engine error does not make the object a viewer,
  // so the user may try again without a Clear.
  EXPECT_FALSE(Rec.ReadOnly);
  EXPECT_EQ(Things->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(HolderOf(1), std::nullopt);
}

TEST_F(SQLRecTest, AnUnlockTheEngineRefusesIsReportedAndTheLockStays) {
  AddThing(1, "tester");
  Rec.LockHolder = "tester";
  TBriselTable& other = AnotherThingsCursor();
  ASSERT_TRUE(other.FindKeyValues({Variant(1)}));
  other.Edit();
  ASSERT_TRUE(Things->FindKeyValues({Variant(1)}));
  EXPECT_FALSE(Rec.Unlock("tester"));
  other.Cancel();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data unlock error");
  EXPECT_EQ(Ui.Messages[0].Text.rfind("The following error occurred unlocking the Thing record: 10258 - ", 0), 0u)
      << Ui.Messages[0].Text;
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with(" The record was NOT unlocked.")) << Ui.Messages[0].Text;
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  // The object keeps its holder because the row keeps its own; dropping it here would make the two
  // disagree about who may save.
  EXPECT_EQ(Rec.LockHolder, "tester");
  EXPECT_EQ(Things->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(HolderOf(1), "tester");
}

// Things reads the row first and another cursor changes LockedBy afterwards. An operation that
// trusted the row as first read would answer each of these cases wrongly.
TEST_F(SQLRecTest, TheChecksReadTheLockAsItIsNowNotAsTheRowWasRead) {
  struct TCase {
    std::string Name;
    std::optional<std::string> Before;  // as the table read the row
    std::optional<std::string> Now;     // as another cursor left it since
    std::function<bool()> Run;
    bool Result;
    std::string Heading;
  };
  const std::vector<TCase> cases = {
      {"lock of a row taken meanwhile", std::nullopt, "ann", [&] { return Rec.Lock("tester"); }, false,
       "Cartavelo data record locked"},
      {"save of a row unlocked meanwhile", "tester", std::nullopt, [&] { return Rec.Save("tester"); }, false,
       "Cartavelo data lock error"},
      {"delete of a row unlocked meanwhile", "tester", std::nullopt, [&] { return Rec.Delete("tester", false); }, false,
       "Cartavelo data lock error"},
      {"unlock of a row taken over meanwhile", "tester", "ann", [&] { return Rec.Unlock("tester"); }, true, ""},
  };
  TBriselTable& other = AnotherThingsCursor();
  std::int32_t id = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ++id;
    AddThing(id, c.Before);
    // The first case ends in a refused lock, which would leave the object read-only for the cases
    // after it.
    Rec.Clear();
    Ui.Messages.clear();
    ASSERT_TRUE(Things->FindKeyValues({Variant(id)}));
    ASSERT_TRUE(other.FindKeyValues({Variant(id)}));
    other.Edit();
    if (c.Now) {
      other.FieldByName("LockedBy")->SetAsString(*c.Now);
    } else {
      // Writes a null, not an empty text, so that it matches the nullopt expected from HolderOf.
      other.FieldByName("LockedBy")->Clear();
    }
    other.Post();
    EXPECT_EQ(c.Run(), c.Result);
    if (c.Heading.empty()) {
      EXPECT_TRUE(Ui.Messages.empty());
    } else {
      ASSERT_EQ(Ui.Messages.size(), 1u);
      EXPECT_EQ(Ui.Messages[0].Heading, c.Heading);
    }
    // In each case the other cursor's value survives. In the last one Unlock returns true with no
    // message, yet "ann" stays: going by the stale "tester" would have wiped out her lock.
    EXPECT_EQ(HolderOf(id), c.Now);
    EXPECT_TRUE(TwinIds().empty());
  }
}

TEST_F(SQLRecTest, ALockTakenOnAnotherWorkstationHoldsHereAndOutlivesIt) {
  AddThing(1, std::nullopt);
  // The other workstation is a process of its own with its own data module;
  // this one lets go of the folder while it starts.
  CloseModules();
  const std::string folder = DataFolder;
  // The lambda builds all it needs from the folder name: module, open table and record object. It
  // reports success only if the row was found and the lock taken.
  brisel::testing_support::THeldChild other([this, &folder] {
    TAppDBDataMod module{State, Ui};
    module.CartaveloDB->SetDirectory(folder);
    module.CartaveloDB->Open();
    // The component name has to be the one TThingRecClass looks up, or Lock would end with the
    // internal error.
    TBriselTable* things = NewTable(module, "tblThing", "Thing");
    things->Open();
    TThingRecClass rec(module.Context());
    return things->FindKeyValues({Variant(1)}) && rec.Lock("ann");
  });
  // Checked before this process opens the folder again, so the row is known to be locked by then.
  ASSERT_TRUE(other.Succeeded());
  OpenModule();
  // The row added before the modules were closed, and the lock since written to it, must still be
  // there after this call.
  AddThingTables(false);
  // This workstation's record, on its modules as they are now.
  TThingRecClass rec(Context());

  ASSERT_TRUE(Things->FindKeyValues({Variant(1)}));
  EXPECT_FALSE(rec.Lock("tester"));
  EXPECT_TRUE(rec.ReadOnly);
  EXPECT_FALSE(rec.Save("tester"));
  EXPECT_FALSE(rec.Delete("tester", false));
  // One message each from Lock, Save and Delete, in that order. Being read-only silences a
  // repeated Lock, but not Save or Delete.
  ASSERT_EQ(Ui.Messages.size(), 3u);
  EXPECT_EQ(Ui.Messages[0].Text,
            "The Thing record is already locked by ann. You may view the information but may not save any changes. "
            "Please try your update again later.");
  EXPECT_EQ(Ui.Messages[1].Heading, "Cartavelo data record locked");
  EXPECT_EQ(Ui.Messages[2].Text, "The record is locked by ann. Please try your delete again later.");
  EXPECT_TRUE(rec.Unlock("tester")) << "another user's lock is left alone";
  EXPECT_EQ(HolderOf(1), "ann");

  // The workstation ends without unlocking: the lock stays in the row, and
  // the same user, signed on here, may unlock it.
  ASSERT_TRUE(other.Release());
  EXPECT_EQ(HolderOf(1), "ann");
  // The name matches "ann" without regard to case. The object is still read-only from the refused
  // lock, which shows that this state does not stop an unlock.
  EXPECT_TRUE(rec.Unlock("Ann"));
  EXPECT_EQ(HolderOf(1), std::nullopt);
  EXPECT_TRUE(TwinIds().empty());
  EXPECT_EQ(ThingIds(), std::vector<std::int32_t>{1});
}

// --- the program's own tables

// The program's schema on the data folder, every table open, and the
// deleted-records module with its twins.
class SchemaRecTest : public TRecordTablesTest {
 protected:
  // The order matters: the tables are created before they are opened, and the twins' module is
  // made last. A table of the schema for which the module has no component is passed over.
  SchemaRecTest() {
    CreateTables(DataFolder, false, nullptr);
    for (const TTableSchema& schema : AppTables()) {
      if (TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
  }

  // A value of the column's type, different per column and row; none for a
  // column left null.
  static void WriteValue(brisel::TField& field, const TColumnSchema& column, int seed) {
    switch (column.Type) {
      // With seed 2 a column at index 3 gets 2003, so two mixed-up integer columns would show.
      case brisel::TFieldType::ftInteger: field.SetAsInteger(1000 * seed + field.Index()); break;
      case brisel::TFieldType::ftString:
        // Cut to the column's size so that it fits: in a column of size 2, seed 1 leaves just
        // "s1", which still tells the rows apart.
        field.SetAsString(("s" + std::to_string(seed) + "-" + std::string(column.Name)).substr(0, column.Size));
        break;
      // Seed 1 gives 28 February 2021 and seed 2 gives 27 February 2022. The day is 29 - seed, so
      // seeds have to stay below 29.
      case brisel::TFieldType::ftDate: field.SetAsDateTime(brisel::EncodeDate(2020 + seed, 2, 29 - seed)); break;
      case brisel::TFieldType::ftDateTime:
        // Seed 1 gives 5 March 2021, 05:06:07.125. The milliseconds show whether a copy keeps the
        // fraction of a second; a seed of 8 would make 1000 of them, which is out of range.
        field.SetAsDateTime(brisel::EncodeDate(2021, 3, 4 + seed) + brisel::EncodeTime(5, 6, 7, 125 * seed));
        break;
      // Thirds have no exact binary form, so a copy that went through a shortened text would come
      // back different.
      case brisel::TFieldType::ftFloat: field.SetAsFloat(seed / 3.0); break;
      case brisel::TFieldType::ftBoolean: field.SetAsBoolean(seed % 2 == 0); break;
      case brisel::TFieldType::ftMemo: field.SetAsString("line one\r\nline two of " + std::to_string(seed)); break;
      // A column type without a case fails the test by name and does not pass unnoticed as a null
      // column.
      default: ADD_FAILURE() << "no value for " << column.Name;
    }
  }

  // Every column's type and value, by name, but the one named skip.
  static std::map<std::string, std::pair<brisel::TFieldType, Variant>> Snapshot(TBriselTable& table,
                                                                                std::string_view skip) {
    // Keyed by column name, so the live table and its twin may order their columns differently.
    // The type is stored with the value, so a column whose type differs in the twin fails as well.
    std::map<std::string, std::pair<brisel::TFieldType, Variant>> values;
    for (int i = 0; i < table.FieldCount(); ++i) {
      const brisel::TField* field = table.Fields()[i];
      if (field->FieldName() != skip) values[field->FieldName()] = {field->DataType(), field->Value()};
    }
    return values;
  }
};

// Walks the schema itself, so a table that gains a twin, or a column added to one that has it, is
// covered without a change to the loop.
TEST_F(SchemaRecTest, EveryTableWithATwinMovesItsRowsThereAndBackWithEveryColumnKept) {
  int tables = 0;
  for (const TTableSchema& schema : AppTables()) {
    if (!schema.HasDeletedTwin) continue;
    ++tables;
    SCOPED_TRACE(std::string(schema.Name));
    TBriselTable* live = Module->Table("tbl" + std::string(schema.Name));
    TBriselTable* twin = Deleted->Table("tbl" + std::string(schema.Name) + "Delete");
    // Fatal because both pointers are used below; a null means a module lacks the component for
    // this schema entry.
    ASSERT_NE(live, nullptr);
    ASSERT_NE(twin, nullptr);
    // The base class is enough here: the display name and the component name are all the record
    // has to be told about a table.
    TSQLRecClass rec(Context());
    rec.DisplayName = std::string(schema.Name);
    rec.TableComponentName = live->Name();
    // A row with every column, and one with the required columns only.
    for (const bool everyColumn : {true, false}) {
      SCOPED_TRACE(everyColumn ? "every column" : "required columns only");
      const int seed = everyColumn ? 1 : 2;
      live->Append();
      for (const TColumnSchema& column : schema.Columns) {
        // Left out of the generated values because Delete needs the user's own name there; it is
        // set to "tester" after the loop.
        if (column.Name == "LockedBy") continue;
        if (everyColumn || column.Required) WriteValue(*live->FieldByName(column.Name), column, seed);
      }
      // A table without LockedBy (the folder contents) keeps no locks.
      if (brisel::TField* lockedBy = live->FindField("LockedBy")) lockedBy->SetAsString("tester");
      live->Post();
      // Taken after Post, so the comparison starts from what the table stored and not from what
      // was assigned. LockedBy is left out since the twin lacks it and a restore empties it.
      const auto before = Snapshot(*live, "LockedBy");
      rec.DeletedByMarker = everyColumn ? "B7" : "";
      ASSERT_TRUE(rec.Delete("tester", false));
      EXPECT_TRUE(live->IsEmpty());
      ASSERT_EQ(twin->RecordCount(), 1);
      // Moves the cursor to the one copy, both for reading it and for the Restore that follows.
      twin->First();
      EXPECT_EQ(Snapshot(*twin, "DeletedBy"), before);
      EXPECT_EQ(twin->FieldByName("DeletedBy")->AsString(), rec.DeletedByMarker);

      ASSERT_TRUE(rec.Restore("tester"));
      EXPECT_TRUE(twin->IsEmpty());
      ASSERT_EQ(live->RecordCount(), 1);
      live->First();
      EXPECT_EQ(Snapshot(*live, "LockedBy"), before);
      if (const brisel::TField* lockedBy = live->FindField("LockedBy")) {
        EXPECT_TRUE(lockedBy->IsNull());
      }
      // Removes the restored row, since the second round again expects an empty live table after
      // Delete and one row after Restore.
      live->Delete();
    }
  }
  // Without a count the test would pass if no table were marked as having a twin. The number has
  // to follow the schema whenever a twin is added or dropped.
  EXPECT_EQ(tables, 11);
  EXPECT_TRUE(Ui.Messages.empty());
}

}  // namespace
}  // namespace cartavelo
