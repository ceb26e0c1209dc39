// The program's users: the registration of the running user and the rights
// it gives the run, the uniqueness of user names without regard to case,
// the record's load, save, lock, delete and restore with their messages, and
// the grid and deleted-list fillers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/AppSchema.h"
#include "app/data/TNextID.h"
#include "app/data/TQ3VUser.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselParams.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "tests/app/data/RecTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using testing_support::TRecordTablesTest;

// One row of Users or of its twin: name, access and LockedBy (DeletedBy in
// the twin), none for a null.
struct TUserRow {
  // The ID is not part of the row: each lookup is made by UserID, so a comparison covers the name,
  // the access level and the marker.
  std::string Name;
  std::string Access;
  std::optional<std::string> Marker;

  // All three members are compared, and an absent Marker is not equal to an empty string. An
  // expected std::nullopt therefore demands a true null in the column, not just an empty holder.
  bool operator==(const TUserRow&) const = default;
  // GoogleTest prints rows through this operator when a comparison fails. A null marker is written
  // as the word null.
  friend std::ostream& operator<<(std::ostream& out, const TUserRow& row) {
    return out << "{" << row.Name << ", " << row.Access << ", " << row.Marker.value_or("null") << "}";
  }
};

// The program's schema on the data folder, every table open, and the
// deleted-records module.
class UserTest : public TRecordTablesTest {
 protected:
  // A schema whose name has no matching "tbl" table in Module yields a null pointer and is passed
  // over, so the loop does not insist that each one can be opened there.
  UserTest() {
    CreateTables(DataFolder, false, nullptr);
    for (const TTableSchema& schema : AppTables()) {
      if (TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
  }
  // Some tests install a hook that captures the fixture by reference. Clearing it here covers a
  // test that ends before its own reset; otherwise the hook would outlive the fixture and fire in
  // a later test.
  ~UserTest() override { OnNextIDAttempt = nullptr; }

  // Runs SQL straight on the main database. Tests use it to set up states, such as a lock held by
  // bob, without going through the record class.
  void Execute(const std::string& sql) { Module->CartaveloDB->Execute(sql); }
  // Stores a row under an ID chosen by the test, bypassing the record class with its locking and
  // messages. LockedBy is not given a value, so the user starts out unlocked.
  void AddUser(std::int32_t id, std::string_view name, std::string_view access) {
    auto query = Module->NewQuery("insert into Users (UserID, UserName, UserAccess) values (:ID, :N, :A)");
    query->ParamByName("ID")->SetAsInteger(id);
    query->ParamByName("N")->SetAsString(name);
    query->ParamByName("A")->SetAsString(access);
    query->ExecuteStatement();
  }

  // The row of the user in Users (or the twin), none when there is none.
  std::optional<TUserRow> RowOf(bool twin, std::int32_t userID) {
    // The two tables name their marker column differently, so one query text serves both once this
    // name is chosen.
    const std::string marker = twin ? "DeletedBy" : "LockedBy";
    const std::string sql =
        "select UserName, UserAccess, " + marker + " from " + (twin ? "DeletedUsers" : "Users") + " where UserID = :ID";
    // The twin is reached through the deleted-records module and Users through the main one, each
    // with its own database.
    auto query = twin ? Deleted->NewQuery(sql) : Module->NewQuery(sql);
    query->ParamByName("ID")->SetAsInteger(userID);
    query->Open();
    std::optional<TUserRow> row;
    if (!query->Eof()) {
      // Null is tested before the text is read, so that an unlocked row and one with an empty
      // holder stay distinct in the result.
      const brisel::TField* held = query->FieldByName(marker);
      row = TUserRow{query->FieldByName("UserName")->AsString(), query->FieldByName("UserAccess")->AsString(),
                     held->IsNull() ? std::nullopt : std::optional<std::string>(held->AsString())};
    }
    query->Close();
    return row;
  }
  std::optional<TUserRow> UserRow(std::int32_t userID) { return RowOf(false, userID); }
  std::optional<TUserRow> TwinRow(std::int32_t userID) { return RowOf(true, userID); }

  // The names come back in UserID order, not alphabetically, so expected lists have to be written
  // in the order the IDs were given.
  std::vector<std::string> UserNames() {
    auto query = Module->NewQuery("select UserID, UserName from Users order by UserID");
    std::vector<std::string> names;
    for (query->Open(); !query->Eof(); query->Next()) names.push_back(query->FieldByName("UserName")->AsString());
    query->Close();
    return names;
  }

  // A new user saved by tester; its UserID.
  std::int32_t SaveNewUser(std::string_view name, std::string_view access) {
    // The record starts without an ID, and Save fills in UserID. The object is discarded on
    // return, so a test that goes on to edit the user loads a record of its own.
    TUserRecClass user(Context());
    user.SetUserName(name);
    user.SetUserAccess(access);
    EXPECT_TRUE(user.Save("tester"));
    EXPECT_GT(user.UserID, 0);
    return user.UserID;
  }

  // Delete and restore work on Users and on the twin, so both databases are checked: a transaction
  // left open on either would show here.
  void ExpectNoTransaction() {
    EXPECT_FALSE(Module->CartaveloDB->InTransaction());
    EXPECT_FALSE(Deleted->tblUsersDelete->Database()->InTransaction());
  }
};

// --- registering the running user

TEST_F(UserTest, RegistrationGivesTheRunTheRightsOfTheUsersLevel) {
  struct TCase {
    std::string Name;
    std::optional<std::string> Stored;  // the level stored for "tester" beforehand; none: not in the table
    std::string Registered;             // the name registered
    std::int32_t Rights;
    std::string LevelAfter;
  };
  const std::vector<TCase> cases = {
      {"unknown user is added with update access", std::nullopt, "tester", 8191, "A"},
      {"update access", "A", "tester", 8191, "A"},
      {"read-only access", "R", "tester", 1, "R"},
      {"the name in another letter case is the same user", "R", "TESTER", 1, "R"},
      {"a level in lower case is no level", "a", "tester", 0, "a"},
      {"any other level", "X", "tester", 0, "X"},
      {"an empty level", "", "tester", 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs an empty table: the stored user is always added under ID 5, and a row left
    // by the case before would also spoil the count of one.
    Execute("delete from Users");
    // This asks whether a level is given, not whether it has text. The last case has an empty
    // string, so its user is stored, while the first case has none and stores nobody.
    if (c.Stored) AddUser(5, "tester", *c.Stored);
    // No case expects -1, so a registration that left the rights untouched would fail, even where
    // the expected value is 0.
    State.AccessRights = -1;
    EXPECT_TRUE(RegisterNetworkUser(Context(), c.Registered));
    EXPECT_EQ(State.AccessRights, c.Rights);
    const std::vector<std::string> names = UserNames();
    // The query below reads its first row without testing for the end, so the test must stop here
    // if the table is empty. For "TESTER" the count also shows that no second row was added beside
    // "tester".
    ASSERT_EQ(names.size(), 1u) << "the user is in the table once";
    auto query = Module->NewQuery("select UserAccess, LockedBy from Users");
    query->Open();
    EXPECT_EQ(query->FieldByName("UserAccess")->AsString(), c.LevelAfter);
    EXPECT_TRUE(query->FieldByName("LockedBy")->IsNull()) << "the registration leaves no lock";
    query->Close();
  }
  // Checked after the loop, this covers all the cases: even a level that gives no rights is
  // accepted without a message.
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(UserTest, AUserWhoCouldNotBeAddedGetsNoRights) {
  AddUser(1, "ann", "A");
  // The user table's ID counter cannot be written: the save fails.
  OnNextIDAttempt = [](std::string_view) { brisel::RaiseError(brisel::BRISEL_LOCKED, {.TableName = "NextID"}); };
  // As above, a value that is not a valid outcome shows that the failed registration itself sets
  // the rights to 0.
  State.AccessRights = -1;
  EXPECT_FALSE(RegisterNetworkUser(Context(), "tester"));
  // The registration at the end of the test needs a new ID as well, so the hook must be gone by
  // then.
  OnNextIDAttempt = nullptr;
  EXPECT_EQ(State.AccessRights, 0);
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo User save error");
  // Only the start and the end of the message are compared. The engine's own wording between them
  // is left open.
  const std::string prefix =
      "The following error occurred saving the record: Brisel Engine Error # " + std::to_string(brisel::BRISEL_LOCKED);
  EXPECT_EQ(Ui.Messages[0].Text.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with("\n\nThe record was NOT saved.")) << Ui.Messages[0].Text;
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(UserNames(), std::vector<std::string>{"ann"});
  // The failed save must not leave the shared table in an edit or insert state, since the next
  // registration uses it again.
  EXPECT_EQ(Module->tblUsers->State(), brisel::TDataSetState::dsBrowse);

  // Once the table can be written the next start adds the user.
  EXPECT_TRUE(RegisterNetworkUser(Context(), "tester"));
  EXPECT_EQ(State.AccessRights, 8191);
  EXPECT_EQ(UserNames(), (std::vector<std::string>{"ann", "tester"}));
}

// --- user names are unique without case

TEST_F(UserTest, ANameInUseInAnyLetterCaseRaisesTheDuplicateError) {
  const std::int32_t ann = SaveNewUser("Ann", "A");
  const std::int32_t bob = SaveNewUser("Bob", "R");
  struct TCase {
    std::string Name;
    std::int32_t UserID;  // 0: a new user
    std::string NewName;
  };
  for (const TCase& c : std::vector<TCase>{
           {"a new user", 0, "ANN"}, {"a new user, same case", 0, "Ann"}, {"a renamed user", bob, "aNN"}}) {
    SCOPED_TRACE(c.Name);
    TUserRecClass user(Context());
    user.UserID = c.UserID;
    // A new user has no row to load. For the rename, loading bob first makes the save an update of
    // his row.
    if (c.UserID != 0) {
      ASSERT_TRUE(user.Load());
    }
    user.SetUserName(c.NewName);
    // A name clash leaves Save as an exception, not as a false result, so the failure line is
    // reached only if nothing was thrown.
    try {
      user.Save("tester");
      ADD_FAILURE() << "no duplicate raised";
    } catch (const EDupUserNameError& error) {
      EXPECT_STREQ(error.what(), "This User ID has already been used.  Please try another one.");
    }
    // The record comes out of the failed save as it went in: a new user still has ID 0, the
    // renamed one keeps bob's, and the change still counts as unsaved.
    EXPECT_EQ(user.UserID, c.UserID);
    EXPECT_TRUE(user.Modified);
    EXPECT_EQ(Module->tblUsers->State(), brisel::TDataSetState::dsBrowse);
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"Ann", "Bob"}));
    // Changing a loaded user marks its row as locked. Releasing it here lets the check after the
    // loop expect a null LockedBy for bob.
    user.Unlock("tester");
  }
  EXPECT_EQ(UserRow(ann), (TUserRow{"Ann", "A", std::nullopt}));
  EXPECT_EQ(UserRow(bob), (TUserRow{"Bob", "R", std::nullopt}));
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(UserTest, ADuplicateOfTheUserIDIsNoNameDuplicate) {
  // Another workstation stores a user under the ID this save is handed:
  // the key that clashes is the ID, and the save reports an error.
  OnNextIDAttempt = [&](std::string_view) { AddUser(GetIDFloor(*Module, "Users"), "someone", "R"); };
  TUserRecClass user(Context());
  user.SetUserName("tester");
  user.SetUserAccess("A");
  // The result is false with a message, and no EDupUserNameError is raised, because "someone" and
  // "tester" do not clash as names.
  EXPECT_FALSE(user.Save("tester"));
  OnNextIDAttempt = nullptr;
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo User save error");
  EXPECT_NE(Ui.Messages[0].Text.find("Brisel Engine Error # 9729"), std::string::npos) << Ui.Messages[0].Text;
  EXPECT_EQ(UserNames(), std::vector<std::string>{"someone"});
  // The ID that was handed out is not kept, so the record still counts as a new user.
  EXPECT_EQ(user.UserID, 0);
}

// --- load, lock and save

TEST_F(UserTest, LoadReadsTheUserAndAnswersFalseForOneThatIsGone) {
  AddUser(4, "Ann", "R");
  Execute("update Users set LockedBy = 'bob' where UserID = 4");
  TUserRecClass user(Context());
  user.UserID = 4;
  ASSERT_TRUE(user.Load());
  EXPECT_EQ(user.UserName, "Ann");
  EXPECT_EQ(user.UserAccess, "R");
  // The row is locked by bob, yet loading neither fails nor fills in the holder.
  EXPECT_EQ(user.LockHolder, "");
  EXPECT_FALSE(user.Modified);

  // The same object is used again on purpose: a failed load must clear the name and access of user
  // 4, while the ID that was asked for stays.
  user.UserID = 9;
  EXPECT_FALSE(user.Load());
  EXPECT_EQ(user.UserName, "");
  EXPECT_EQ(user.UserAccess, "");
  EXPECT_EQ(user.UserID, 9);

  TUserRecClass byName(Context());
  // The name is assigned to the field directly because it serves as the search key here, not as an
  // edit.
  byName.UserName = "aNN";
  ASSERT_TRUE(byName.LoadByName());
  EXPECT_EQ(byName.UserID, 4);
  EXPECT_EQ(byName.UserAccess, "R");
  // The lookup by name leaves the shared table on the UserName index.
  EXPECT_EQ(Module->tblUsers->IndexName(), "UserName");
  byName.UserName = "nobody";
  EXPECT_FALSE(byName.LoadByName());
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(UserTest, TheFirstChangeLocksTheRowAndTheSaveReleasesIt) {
  const std::int32_t id = SaveNewUser("Ann", "R");
  TUserRecClass user(Context());
  user.UserID = id;
  ASSERT_TRUE(user.Load());
  // Cleared after the set-up save, so that the flag seen at the end comes from the edit and save
  // under test.
  State.DataChanged = false;
  user.SetUserAccess("A");
  // The lock reaches the table at the first change, but the new level does not: the row still
  // holds "R" until Save writes "A".
  EXPECT_EQ(UserRow(id), (TUserRow{"Ann", "R", "tester"}));
  ASSERT_TRUE(user.Save("tester"));
  EXPECT_EQ(UserRow(id), (TUserRow{"Ann", "A", std::nullopt}));
  EXPECT_TRUE(State.DataChanged);
  EXPECT_FALSE(user.Modified);
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(UserTest, AUserLockedByAnotherUserCanBeViewedButNotSaved) {
  const std::int32_t id = SaveNewUser("Ann", "R");
  Execute("update Users set LockedBy = 'bob' where UserID = " + std::to_string(id));
  TUserRecClass user(Context());
  user.UserID = id;
  ASSERT_TRUE(user.Load());
  // The load succeeded in spite of the lock. It is the first change that runs into it, shows the
  // message and turns the record read-only.
  user.SetUserAccess("A");
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");
  EXPECT_TRUE(user.ReadOnly);
  EXPECT_FALSE(user.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[1].Text,
            "An error occurred saving the Cartavelo User record. The record is locked by bob. Please try your changes "
            "again later.");
  EXPECT_EQ(UserRow(id), (TUserRow{"Ann", "R", "bob"}));
}

TEST_F(UserTest, AUserDeletedByAnotherWorkstationIsReCreatedUnderItsIDWhenTheUserSaysSo) {
  const std::int32_t id = SaveNewUser("Ann", "R");
  TUserRecClass user(Context());
  user.UserID = id;
  ASSERT_TRUE(user.Load());
  user.SetUserAccess("A");
  // The row carries tester's lock before it disappears, so the record's edit was under way in the
  // normal manner.
  ASSERT_EQ(UserRow(id)->Marker, "tester");

  // The other workstation is a process of its own with its own engine.
  const std::string folder = DataFolder;
  // The child returns the number of rows its statement removed. Exactly 1 proves that the user was
  // there and is now gone.
  ASSERT_EQ(brisel::testing_support::InChildProcess([&folder, id] {
              brisel::TQueryStatement theirs(brisel::testing_support::DirectoryOfNewProcess(folder));
              theirs.Prepare("DELETE FROM Users WHERE UserID = " + std::to_string(id), 1, 1);
              std::string plan;
              theirs.Execute({}, false, plan);
              return theirs.RowsAffected;
            }),
            1);

  const std::string question =
      "This Cartavelo User record no longer exists in the database.  Do you want to re-create the record?";
  // Answers are queued before the call that asks for them, one for each question expected.
  Ui.Answers.push_back(mrNo);
  EXPECT_FALSE(user.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo User record is missing");
  EXPECT_EQ(Ui.Messages[0].Text, question);
  EXPECT_EQ(Ui.Messages[0].Kind, mkConfirmation);
  EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo);
  EXPECT_EQ(UserRow(id), std::nullopt);

  // Declining lost nothing: the record still holds its ID and the changed level, so a second save
  // asks the same question and can now write the row.
  Ui.Answers.push_back(mrYes);
  EXPECT_TRUE(user.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[1].Text, question);
  EXPECT_EQ(user.UserID, id);
  EXPECT_EQ(UserRow(id), (TUserRow{"Ann", "A", std::nullopt}));
}

// --- delete and restore

TEST_F(UserTest, DeleteAndRestoreMoveTheUserThroughTheTwin) {
  const std::int32_t id = SaveNewUser("Ann", "R");
  TUserRecClass user(Context());
  user.UserID = id;
  ASSERT_TRUE(user.Load());
  ASSERT_TRUE(user.Lock("tester"));
  State.DataChanged = false;
  // noCopy is not consulted: the copy is always kept.
  ASSERT_TRUE(user.Delete("tester", true));
  EXPECT_TRUE(State.DataChanged);
  // Deleting empties the object, which is why the ID has to be set again before the restore below.
  EXPECT_EQ(user.UserID, 0);
  EXPECT_EQ(user.UserName, "");
  EXPECT_EQ(UserRow(id), std::nullopt);
  // DeletedBy is null, although the row was locked and deleted by tester.
  EXPECT_EQ(TwinRow(id), (TUserRow{"Ann", "R", std::nullopt}));
  ExpectNoTransaction();
  EXPECT_TRUE(FillUserGrid(Context()).HasDeleted);
  const std::vector<TListRow> deleted = ListDeletedUsers(Context());
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].Text, "Ann");
  EXPECT_EQ(deleted[0].ID, id);

  user.UserID = id;
  ASSERT_TRUE(user.Restore("tester"));
  EXPECT_EQ(user.UserID, 0);
  EXPECT_EQ(UserRow(id), (TUserRow{"Ann", "R", std::nullopt}));
  EXPECT_EQ(TwinRow(id), std::nullopt);
  // HasDeleted follows the twin: true while Ann's row was there, false once the restore has taken
  // it out.
  EXPECT_FALSE(FillUserGrid(Context()).HasDeleted);
  EXPECT_TRUE(Ui.Messages.empty());
  ExpectNoTransaction();
}

TEST_F(UserTest, ARestoreOfANameInUseAgainIsRefusedAndChangesNothing) {
  const std::int32_t id = SaveNewUser("Ann", "R");
  TUserRecClass user(Context());
  user.UserID = id;
  ASSERT_TRUE(user.Load());
  ASSERT_TRUE(user.Lock("tester"));
  ASSERT_TRUE(user.Delete("tester", false));
  // The same person starts the program again under the name in capitals.
  ASSERT_TRUE(RegisterNetworkUser(Context(), "ANN"));

  user.UserID = id;
  EXPECT_FALSE(user.Restore("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo User already exists");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The Ann Cartavelo User record has already been re-created.  This record can not be restored.");
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(UserNames(), std::vector<std::string>{"ANN"});
  // The refused restore leaves the deleted row in the twin, and Users keeps just the newly
  // registered "ANN".
  EXPECT_EQ(TwinRow(id), (TUserRow{"Ann", "R", std::nullopt}));
  // Both tables must be back in browse state, so that the refusal leaves no half-made row pending.
  EXPECT_EQ(Deleted->tblUsersDelete->State(), brisel::TDataSetState::dsBrowse);
  EXPECT_EQ(Module->tblUsers->State(), brisel::TDataSetState::dsBrowse);
  ExpectNoTransaction();
}

TEST_F(UserTest, DeleteAndRestoreOfAMissingUserNameTheUser) {
  TUserRecClass user(Context());
  // No user 12 exists in either table. The name is set only so that it can appear in the error
  // text.
  user.UserID = 12;
  user.UserName = "Ann";
  try {
    user.Delete("tester", false);
    ADD_FAILURE() << "delete raised nothing";
  } catch (const ERecDeleteFailedError& error) {
    EXPECT_STREQ(error.what(), "Could not locate Cartavelo User record for Cartavelo User Ann.");
  }
  try {
    user.Restore("tester");
    ADD_FAILURE() << "restore raised nothing";
  } catch (const ERecRestoreFailedError& error) {
    EXPECT_STREQ(error.what(), "Could not locate Cartavelo User record for Cartavelo User Ann.");
  }
  // A missing row is reported by the exceptions alone, without a message to the user.
  EXPECT_TRUE(Ui.Messages.empty());
  ExpectNoTransaction();
}

// --- fillers

TEST_F(UserTest, TheGridListsUsersByNameWithTheirLevels) {
  // The IDs run against the alphabet, so rows in ID order would fail. "Bob" also has a capital: a
  // plain byte comparison would put it before "anna", while the grid must list anna, Bob, zoe.
  AddUser(1, "zoe", "A");
  AddUser(2, "Bob", "R");
  AddUser(3, "anna", "Q");
  const TGridFill fill = FillUserGrid(Context());
  ASSERT_EQ(fill.Rows.size(), 3u);
  // A level other than "A" or "R", here "Q", is shown as "Other". The third cell is the user's ID
  // as text.
  EXPECT_EQ(fill.Rows[0].Cells, (std::vector<std::string>{"anna", "Other", "3"}));
  EXPECT_EQ(fill.Rows[1].Cells, (std::vector<std::string>{"Bob", "Read-Only Access", "2"}));
  EXPECT_EQ(fill.Rows[2].Cells, (std::vector<std::string>{"zoe", "Update Access", "1"}));
  EXPECT_EQ(fill.Rows[2].ID, 1);
  EXPECT_FALSE(fill.HasDeleted);
  // Filling the grid leaves the shared table on the name index, which gives the rows their order.
  EXPECT_EQ(Module->tblUsers->IndexName(), "UserName");
}

}  // namespace
}  // namespace cartavelo
