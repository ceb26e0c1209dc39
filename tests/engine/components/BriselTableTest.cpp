// The table component and the database-bound dataset under it: opening by
// database and table name, when the database is held and given back, index
// selection by name and by fields, key searches, ranges, master and
// detail, the definitions read from the table, exclusive opens against
// another process, and the misuse messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/formats/IndexFile.h"
#include "tests/engine/components/ServedDatabaseSupport.h"
#include "tests/engine/cursor/KeyTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TableFixtures.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

using testing_support::RaisedMessage;

// People: ID integer (the primary index), Grp integer, Name string(20);
// ByGroupName on Grp;Name (not unique), ByName on Name.
TTableCreateParams PeopleParams() {
  // Fields must be filled before the indexes, because IndexOn is handed params.Fields. Its number
  // lists count fields from one: {2, 3} is Grp and Name, so ByGroupName sorts by group first and
  // by name within a group.
  TTableCreateParams params;
  params.Fields = Numbered({MakeField("ID", TDataType::Integer), MakeField("Grp", TDataType::Integer),
                            MakeField("Name", TDataType::String, TSubType::None, 20)});
  // The primary index has an empty name, which is why an empty index name selects ID order
  // throughout the tests. It is unique, so a second record with an ID in use is refused with
  // BRISEL_KEYVIOL.
  params.PrimaryIndex = IndexOn(params.Fields, {1}, true, KeyCompression::None, {}, false, "");
  params.SecondaryIndexes = {IndexOn(params.Fields, {2, 3}, false, KeyCompression::None, {}, false, "ByGroupName"),
                             IndexOn(params.Fields, {3}, false, KeyCompression::None, {}, false, "ByName")};
  params.IndexPageSize = 1024;
  return params;
}

// Pets: OwnerID integer, PetNo integer, Kind string(10) described as
// "What the pet is", on the default primary index; ByOwner on
// OwnerID;PetNo (unique), ByOwnerKind on OwnerID;Kind.
TTableCreateParams PetsParams() {
  TTableCreateParams params;
  params.Fields = Numbered({MakeField("OwnerID", TDataType::Integer), MakeField("PetNo", TDataType::Integer),
                            MakeField("Kind", TDataType::String, TSubType::None, 10)});
  // Set by position after the list is built, so Kind has to stay the third field.
  // IndexDefinitionsAreReadFromTheTable expects this exact text back.
  params.Fields[2].Description = "What the pet is";
  // This index is read back as one on RecordID, which is not among the dataset's fields. The test
  // of a refused key search depends on that.
  params.PrimaryIndex = DefaultPrimaryIndexDefinition();
  // Both indexes begin with OwnerID, so a master link on the owner works with either of them. They
  // differ only in the order of one owner's pets: by PetNo or by Kind.
  params.SecondaryIndexes = {IndexOn(params.Fields, {1, 2}, true, KeyCompression::None, {}, false, "ByOwner"),
                             IndexOn(params.Fields, {1, 3}, false, KeyCompression::None, {}, false, "ByOwnerKind")};
  params.IndexPageSize = 1024;
  return params;
}

// Fixture that gives each test an engine instance, a temporary folder with empty People and Pets
// tables, and a database component named TableDb that serves that folder. Tests get their tables
// from NewTable, which keeps them alive until TearDown.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = TBriselEngine::NewInstance();
    Session = &GetDefaultSession();
    // Few retries and a short wait let an open that meets another process's lock fail soon instead
    // of stalling the test.
    Session->SetLockRetryCount(2);
    Session->SetLockWaitTime(1);
    Database = new TBriselDatabase(Session);
    Database->SetDatabaseName("TableDb");
    MakeTablesIn(Folder.Path, {{"People", PeopleParams()}, {"Pets", PetsParams()}});
    ServeDatabase(*Session, *Database, "TableDb", Folder.Path);
    Database->Open();
    // The database is opened once to check that the session is remote exactly when this run is
    // meant to be. A failed ASSERT here ends SetUp and the test body is not run. The Close that
    // follows lets tests start with a disconnected database and count its users from zero.
    ASSERT_EQ(Session->DataSession()->IsRemote(), RemoteRerun());
    Database->Close();
  }
  void TearDown() override {
    // Tests may leave tables open, so the tables are destroyed while the engine instance they work
    // through still exists.
    Tables.clear();
    TBriselEngine::FreeInstance();
  }

  TBriselTable& NewTable(std::string_view tableName, std::string_view indexName = "") {
    // Each table sits behind a unique_ptr, so a reference handed out earlier stays valid when the
    // vector grows. The table is returned closed, because several settings, such as the table
    // name, are refused on an open one.
    Tables.push_back(std::make_unique<TBriselTable>());
    TBriselTable& table = *Tables.back();
    table.SetDatabaseName("TableDb");
    table.SetTableName(tableName);
    table.SetIndexName(indexName);
    return table;
  }

  // People 1 .. 6: groups 20, 10, 20, 30, 10, 20; names F, E, D, C, B, A.
  TBriselTable& SixPeople(std::string_view indexName = "") {
    // Call this once per test at most: the IDs are fixed and the primary index is unique, so a
    // second run would fail on ID 1. The table is returned open, on the first record of the chosen
    // index.
    TBriselTable& people = NewTable("People", indexName);
    people.Open();
    // Names run against the IDs, so ByName gives 6, 5, 4, 3, 2, 1. ByGroupName gives group 10 as
    // B, E (5, 2), group 20 as A, D, F (6, 3, 1) and group 30 as C (4), which is 5, 2, 6, 3, 1, 4.
    // Most expected orders below come from these two lists.
    const char* names[] = {"F", "E", "D", "C", "B", "A"};
    const std::int32_t groups[] = {20, 10, 20, 30, 10, 20};
    for (std::int32_t id = 1; id <= 6; ++id) {
      people.Append();
      people.FieldByName("ID")->SetAsInteger(id);
      people.FieldByName("Grp")->SetAsInteger(groups[id - 1]);
      people.FieldByName("Name")->SetAsString(names[id - 1]);
      people.Post();
    }
    people.First();
    return people;
  }

  // The table must be open already. Only the three visible fields are set; nothing is given for
  // the primary index's RecordID.
  static void AddPet(TBriselTable& pets, std::int32_t owner, std::int32_t petNo, std::string_view kind) {
    pets.Append();
    pets.FieldByName("OwnerID")->SetAsInteger(owner);
    pets.FieldByName("PetNo")->SetAsInteger(petNo);
    pets.FieldByName("Kind")->SetAsString(kind);
    pets.Post();
  }

  // The values of one integer field from the first record on.
  static std::vector<std::int32_t> Column(TBriselTable& table, std::string_view field) {
    // Reads in the order of the current index and within any range in force, so the result shows
    // both. The table is left at its end: a test that cares about the position has to move back
    // afterwards.
    std::vector<std::int32_t> values;
    for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(field)->AsInteger());
    return values;
  }

  // Path ends in a separator: tests append a table name to it directly and cut off the last
  // character to get the bare folder.
  TTempFolder Folder;
  TBriselEngine* Engine = nullptr;
  TBriselSession* Session = nullptr;
  TBriselDatabase* Database = nullptr;
  std::vector<std::unique_ptr<TBriselTable>> Tables;
};

// ---------------------------------------------------------------------------
// Opening and the database

TEST_F(TableTest, ATableOpensByDatabaseAndTableNameAndKeepsItsRecords) {
  TBriselTable& people = SixPeople();
  EXPECT_EQ(people.Database(), Database);
  EXPECT_TRUE(Database->Connected());
  EXPECT_TRUE(people.CanModify());
  EXPECT_EQ(people.FieldCount(), 3);
  people.Close();
  // The database is held only while the table uses it, so a closed table reports none and opening
  // looks it up again by name.
  EXPECT_EQ(people.Database(), nullptr);
  people.Open();
  EXPECT_EQ(Column(people, "ID"), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(people.RecordCount(), 6);
}

// Records appended in a run, in a transaction, leave the table's position
// alone and show after a refresh; a key in use refuses its record alone,
// and a rollback takes the run back.
TEST_F(TableTest, AppendedRecordsShowAfterARefreshAndGoWithARollback) {
  TBriselTable& people = SixPeople();
  // Puts record 2 current, which each pass then expects to find unchanged after the appends.
  people.Next();
  // The rollback pass has to come first. It frees IDs 7 and 8 again; were the commit first, the
  // second pass would meet them as keys in use.
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "committed" : "rolled back");
    Database->StartTransaction();
    {
      // The inner block destroys the appender before the transaction is committed or rolled back.
      TBriselTable::TRecordAppender rows(people);
      // The refused ID 3 stands between two good ones, so the run must carry on after an error: 7
      // is posted after the refusal and still has to be stored.
      for (const std::int32_t id : {8, 3, 7}) {
        rows.SetInteger("ID", id);
        rows.SetInteger("Grp", 40);
        rows.SetString("Name", "G" + std::to_string(id));
        if (id == 3) {
          try {
            rows.Post();
            ADD_FAILURE() << "a key in use was stored";
          } catch (const EBriselEngineError& error) {
            EXPECT_EQ(error.ErrorCode, BRISEL_KEYVIOL);
          }
        } else {
          rows.Post();
        }
      }
    }
    // The appender works beside the table's own position, so record 2 is still current although
    // other records were just stored.
    EXPECT_EQ(people.FieldByName("ID")->AsInteger(), 2);
    if (kept)
      Database->Commit();
    else
      Database->Rollback();
    people.Refresh();
    EXPECT_EQ(Column(people, "ID"), kept ? std::vector<std::int32_t>({1, 2, 3, 4, 5, 6, 7, 8})
                                         : std::vector<std::int32_t>({1, 2, 3, 4, 5, 6}));
    // Column left the table at its end, so record 2 is made current again for the next pass.
    people.First();
    people.Next();
  }
  // Confirms that the values set for a row went into that row, and not just its key.
  EXPECT_EQ(people.Lookup("ID", Variant(7), "Name").AsString(), "G7");
}

TEST_F(TableTest, DatasetsShareOneOpeningOfTheirDatabase) {
  // Without a kept connection the database disconnects as soon as its last user lets go, which
  // makes holding and releasing visible in the two counters.
  Database->SetKeepConnection(false);
  int connects = 0;
  int disconnects = 0;
  Database->AfterConnect = [&](TObject*) { ++connects; };
  Database->AfterDisconnect = [&](TObject*) { ++disconnects; };
  TBriselTable& people = NewTable("People");
  TBriselTable& pets = NewTable("Pets");

  people.Open();
  pets.Open();
  EXPECT_EQ(connects, 1);
  // UserCount counts the datasets holding the database, not connections: two tables share the one
  // connect counted above.
  EXPECT_EQ(Database->UserCount, 2);
  // Reading definitions of an open table takes no further use.
  people.IndexDefs().Update();
  people.FieldDefs().Update();
  EXPECT_EQ(Database->UserCount, 2);
  // A table records why it holds the database as separate flags. The open table holds it through
  // DatasetOpenFlag, and the definition reads leave no flag of their own behind.
  EXPECT_TRUE(people.DatabaseFlag(TBriselDBDataSet::DatasetOpenFlag));
  EXPECT_FALSE(people.DatabaseFlag(TBriselDBDataSet::IndexDefsFlag));

  people.Close();
  // One table is still open, so the count falls from 2 to 1 and the connection stays. Only the
  // second Close takes it to 0 and disconnects.
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(Database->UserCount, 1);
  pets.Close();
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(Database->Connected());
  EXPECT_EQ(Database->UserCount, 0);
  EXPECT_EQ(people.Database(), nullptr);
  EXPECT_EQ(pets.Database(), nullptr);

  // A closed table reads its definitions through a cursor of its own and
  // gives the database back afterwards.
  TBriselTable& fresh = NewTable("Pets");
  fresh.IndexDefs().Update();
  // Three indexes: the primary one and the two named ones. The field definitions come from the
  // same read, since the connect count goes up by just one for both.
  EXPECT_EQ(fresh.IndexDefs().Count(), 3);
  EXPECT_EQ(fresh.FieldDefs().Count(), 3);
  EXPECT_FALSE(fresh.Active());
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(disconnects, 2);
  EXPECT_EQ(fresh.Database(), nullptr);
  EXPECT_EQ(Database->UserCount, 0);
}

// Works through the flags of one table step by step. SetDatabaseFlag returns the flag's earlier
// value, and the table counts as a single user however many flags it has set.
TEST_F(TableTest, UsageFlagsOpenTheDatabaseForTheFirstAndReleaseItAfterTheLast) {
  Database->SetKeepConnection(false);
  TBriselTable& people = NewTable("People");
  struct TStep {
    int Flag;
    bool Value;
    bool Previous;
    bool Connected;
  };
  // The database stays connected while at least one flag is set: after MaintenanceFlag is cleared,
  // ProviderFlag still holds it. Setting or clearing a flag twice changes nothing. The value 16 is
  // not recorded, so clearing ProviderFlag in the last step disconnects even though 16 was set
  // just before.
  const TStep steps[] = {
      {TBriselDBDataSet::MaintenanceFlag, true, false, true},  {TBriselDBDataSet::ProviderFlag, true, false, true},
      {TBriselDBDataSet::ProviderFlag, true, true, true},      {TBriselDBDataSet::MaintenanceFlag, false, true, true},
      {TBriselDBDataSet::MaintenanceFlag, false, false, true}, {16, true, false, true},
      {TBriselDBDataSet::ProviderFlag, false, true, false},
  };
  for (const TStep& step : steps) {
    EXPECT_EQ(people.SetDatabaseFlag(step.Flag, step.Value), step.Previous) << step.Flag << " " << step.Value;
    EXPECT_EQ(Database->Connected(), step.Connected) << step.Flag << " " << step.Value;
    EXPECT_EQ(Database->UserCount, step.Connected ? 1 : 0) << step.Flag << " " << step.Value;
  }
  EXPECT_FALSE(people.DatabaseFlag(16));
}

TEST_F(TableTest, AFolderPathNeedsNoDatabaseComponent) {
  // The session must not keep connections here, or the temporary database would not be expected to
  // vanish once its only table closes.
  Session->KeepConnections = false;
  TBriselTable& people = NewTable("People");
  people.SetDatabaseName(Folder.Path);
  people.Open();
  // The temporary database is registered in the session under the folder path itself, which is how
  // it is found here and found missing after the Close.
  TBriselDatabase* temporary = Session->FindDatabase(Folder.Path);
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(temporary->Temporary);
  EXPECT_EQ(people.Database(), temporary);
  people.Append();
  people.FieldByName("ID")->SetAsInteger(7);
  people.Post();
  people.Close();
  EXPECT_EQ(Session->FindDatabase(Folder.Path), nullptr);

  // The record went to the same table as through the named component.
  TBriselTable& named = NewTable("People");
  named.Open();
  EXPECT_EQ(Column(named, "ID"), std::vector<std::int32_t>{7});
}

TEST_F(TableTest, TheSessionNameChoosesWhereTheDatabaseOpens) {
  auto* app = new TBriselSession();
  app->SetSessionName("AppSession");
  TBriselTable& people = NewTable("People");
  // The session name is set while the table is closed, as an open one refuses it. The folder path
  // then makes the temporary database appear in that session and not in the default one.
  people.SetSessionName("AppSession");
  people.SetDatabaseName(Folder.Path);
  people.Open();
  ASSERT_NE(people.Database(), nullptr);
  EXPECT_EQ(people.Database()->Session(), app);
  EXPECT_NE(app->FindDatabase(Folder.Path), nullptr);
  EXPECT_EQ(Session->FindDatabase(Folder.Path), nullptr);
  // Nothing in the test activates the session; opening the table does it.
  EXPECT_TRUE(app->GetActive());
}

TEST_F(TableTest, ADatabaseComponentStillInTheDefaultSessionMovesToItsNamedOne) {
  auto* app = new TBriselSession();
  app->SetSessionName("AppSession");
  // Read from a form, its session not bound yet.
  auto* stray = new TBriselDatabase(Session);
  // Loading begins before the session name is set, so the name is stored without moving the
  // component. The ASSERT below confirms that it is still found in the default session.
  stray->BeginLoading();
  stray->SetSessionName("AppSession");
  stray->SetDatabaseName("AppDb");
  stray->SetDirectory(Folder.Path);
  ASSERT_EQ(Session->FindDatabase("AppDb"), stray);
  TBriselTable& people = NewTable("People");
  people.SetSessionName("AppSession");
  people.SetDatabaseName("AppDb");
  // Opening finds no AppDb in AppSession, takes the component waiting in the default session whose
  // session name matches, and moves it over.
  people.Open();
  EXPECT_EQ(people.Database(), stray);
  EXPECT_EQ(stray->Session(), app);
  EXPECT_EQ(app->FindDatabase("AppDb"), stray);
  EXPECT_EQ(Session->FindDatabase("AppDb"), nullptr);
  people.Close();
  // Ending the load would normally bind the session name; the component has already moved, so it
  // must simply stay where it is.
  stray->EndLoading();
  EXPECT_EQ(stray->Session(), app);
}

TEST_F(TableTest, ATableNameWithAFolderPathNamesTheDatabaseToo) {
  std::string backslashed = Folder.Path + "People";
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // SetTableName gives the folder part back without its closing separator, so the expected
  // database name drops the last character of Path.
  const std::string folder = Folder.Path.substr(0, Folder.Path.size() - 1);
  struct TCase {
    std::string Value;
    std::string DatabaseName;
    std::string TableName;
  };
  // A plain name leaves the database name as NewTable set it. A path is split at its last
  // separator, slash or backslash, and the folder comes back with forward slashes in both cases.
  const TCase cases[] = {
      {"People", "TableDb", "People"},
      {Folder.Path + "People", folder, "People"},
      {backslashed, folder, "People"},
  };
  for (const TCase& c : cases) {
    TBriselTable& table = NewTable("");
    table.SetTableName(c.Value);
    EXPECT_EQ(table.DatabaseName(), c.DatabaseName) << c.Value;
    EXPECT_EQ(table.TableName(), c.TableName) << c.Value;
    table.Open();
    EXPECT_TRUE(table.Active()) << c.Value;
    table.Close();
  }
}

TEST_F(TableTest, TheCurrentDatabaseNameChangesNothingEvenWhenOpen) {
  TBriselTable& people = NewTable("People");
  people.SetDatabaseName(Folder.Path);
  people.Open();
  std::string backslashed = Folder.Path;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // RaisedMessage gives an empty string when nothing was thrown. An open table refuses a different
  // database name, but the current one written with backslashes counts as the same, and the stored
  // spelling is kept.
  EXPECT_EQ(RaisedMessage([&] { people.SetDatabaseName(backslashed); }), "");
  EXPECT_TRUE(people.Active());
  EXPECT_EQ(people.DatabaseName(), Folder.Path);
}

TEST_F(TableTest, DisconnectingTheDatabaseClosesItsTables) {
  struct TCase {
    std::string What;
    bool KeepConnection;
    // A folder path: the session's temporary database.
    bool Temporary;
  };
  const TCase cases[] = {
      {"kept connection", true, false},
      {"connection for its users", false, false},
      {"temporary database", false, true},
  };
  // Stores the six records once, so each pass below can reopen People and count them.
  SixPeople().Close();
  for (const TCase& c : cases) {
    Database->SetKeepConnection(c.KeepConnection);
    // The database's own setting governs the named component, while the session's governs the
    // temporary one, so both are set for each case.
    Session->KeepConnections = c.KeepConnection;
    TBriselTable& people = NewTable("People");
    TBriselTable& pets = NewTable("Pets");
    if (c.Temporary) {
      people.SetDatabaseName(Folder.Path);
      pets.SetDatabaseName(Folder.Path);
    }
    people.Open();
    pets.Open();
    TBriselDatabase* database = people.Database();
    ASSERT_EQ(pets.Database(), database) << c.What;
    int closes = 0;
    int disconnects = 0;
    people.AfterClose = [&](TDataSet*) { ++closes; };
    pets.AfterClose = [&](TDataSet*) { ++closes; };
    database->AfterDisconnect = [&](TObject*) { ++disconnects; };
    // Closing the database closes both tables first, so each fires AfterClose once and gives up
    // its hold. The checks below still read the object, in the temporary case too, so a direct
    // Close must not destroy it.
    database->Close();
    EXPECT_EQ(closes, 2) << c.What;
    EXPECT_EQ(disconnects, 1) << c.What;
    EXPECT_FALSE(database->Connected()) << c.What;
    EXPECT_EQ(database->UserCount, 0) << c.What;
    EXPECT_TRUE(database->Clients().empty()) << c.What;
    EXPECT_FALSE(people.Active()) << c.What;
    EXPECT_FALSE(pets.Active()) << c.What;
    EXPECT_EQ(people.Database(), nullptr) << c.What;
    EXPECT_EQ(pets.Database(), nullptr) << c.What;
    // The handlers count into variables that end with this pass, while the tables live until
    // TearDown, so they are removed before anything can call them again.
    database->AfterDisconnect = nullptr;
    people.AfterClose = nullptr;
    pets.AfterClose = nullptr;
    // A table closed by its database is not spoiled: it can open again and connect the database
    // anew.
    people.Open();
    EXPECT_EQ(Column(people, "ID").size(), 6U) << c.What;
    people.Close();
  }
}

TEST_F(TableTest, MisuseIsReportedAndLeavesTheTableClosedWithoutItsDatabase) {
  TDataSource ownSource;
  struct TCase {
    std::string What;
    std::function<void(TBriselTable&)> Prepare;
    std::function<void(TBriselTable&)> Act;
    std::string Message;
  };
  // Each case prepares a closed table, does one thing wrong and names the exact message.
  // 'Name;Grp' is refused although ByGroupName has both fields, because the order of the fields
  // counts.
  const TCase cases[] = {
      {"open without a table name", [](TBriselTable& t) { t.SetTableName(""); }, [](TBriselTable& t) { t.Open(); },
       "Missing table name"},
      {"definitions without a table name", [](TBriselTable& t) { t.SetTableName(""); },
       [](TBriselTable& t) { t.FieldDefs().Update(); }, "Missing table name"},
      {"open on fields no index has", [](TBriselTable& t) { t.SetIndexFieldNames("Name;Grp"); },
       [](TBriselTable& t) { t.Open(); }, "No index for fields 'Name;Grp'"},
      {"open in a session nobody made", [](TBriselTable& t) { t.SetSessionName("Nobody"); },
       [](TBriselTable& t) { t.Open(); }, "Session name 'Nobody' is not valid"},
      {"a master that follows the table", [&](TBriselTable& t) { ownSource.SetDataSet(&t); },
       [&](TBriselTable& t) { t.SetMasterSource(&ownSource); }, "Circular data links are not allowed"},
      {"another database while one is held",
       [](TBriselTable& t) { t.SetDatabaseFlag(TBriselDBDataSet::MaintenanceFlag, true); },
       [](TBriselTable& t) { t.SetDatabaseName("Other"); }, "Cannot perform this operation on an open database"},
  };
  for (const TCase& c : cases) {
    TBriselTable& people = NewTable("People");
    c.Prepare(people);
    EXPECT_EQ(RaisedMessage([&] { c.Act(people); }), c.Message) << c.What;
    EXPECT_FALSE(people.Active()) << c.What;
    // Only the last case sets this flag, but clearing it is harmless for the others. Afterwards no
    // case may leave the table holding the database.
    people.SetDatabaseFlag(TBriselDBDataSet::MaintenanceFlag, false);
    EXPECT_EQ(people.Database(), nullptr) << c.What;
    EXPECT_EQ(people.MasterSource(), nullptr) << c.What;
    // The source is shared by the cases and local to the test, so it is detached from this table
    // before the next pass.
    ownSource.SetDataSet(nullptr);
  }
  EXPECT_EQ(Database->UserCount, 0);
}

TEST_F(TableTest, OpenSettingsNeedAClosedTable) {
  TBriselTable& people = SixPeople();
  // Every one of these settings decides how or where the table opens, so all five are refused
  // while it is open.
  const std::function<void()> changes[] = {
      [&] { people.SetExclusive(true); },      [&] { people.SetReadOnly(true); },
      [&] { people.SetTableName("Pets"); },    [&] { people.SetDatabaseName("Other"); },
      [&] { people.SetSessionName("Other"); },
  };
  for (const auto& change : changes) {
    EXPECT_EQ(RaisedMessage(change), "Cannot perform this operation on an open dataset");
  }
  people.Close();
  // The same setting is accepted once the table is closed and takes effect at the next open, where
  // Edit is then refused.
  people.SetReadOnly(true);
  people.Open();
  EXPECT_FALSE(people.CanModify());
  EXPECT_EQ(RaisedMessage([&] { people.Edit(); }), "Cannot modify a read-only dataset");
}

// ---------------------------------------------------------------------------
// Definitions

TEST_F(TableTest, IndexDefinitionsAreReadFromTheTable) {
  TBriselTable& pets = NewTable("Pets");
  struct TExpected {
    std::string Name;
    std::string Fields;
    TIndexOptions Options;
  };
  // The order matters: the primary index comes first with an empty name, then the secondary ones
  // in the order PetsParams lists them.
  const TExpected expected[] = {
      {"", "RecordID", {TIndexOption::ixPrimary, TIndexOption::ixUnique}},
      {"ByOwner", "OwnerID;PetNo", {TIndexOption::ixUnique}},
      {"ByOwnerKind", "OwnerID;Kind", {}},
  };
  pets.Open();
  // StoreDefs tells definitions changed by hand from those read from the table. It must stay false
  // through opening and updating, and turns true only with the Add at the end.
  EXPECT_FALSE(pets.StoreDefs());
  pets.Close();
  pets.IndexDefs().Update();
  ASSERT_EQ(pets.IndexDefs().Count(), 3);
  for (int i = 0; i < 3; ++i) {
    const TIndexDef* def = pets.IndexDefs().Items(i);
    EXPECT_EQ(def->Name(), expected[i].Name) << i;
    EXPECT_EQ(def->Fields(), expected[i].Fields) << i;
    EXPECT_EQ(def->Options(), expected[i].Options) << i;
  }
  EXPECT_EQ(pets.FieldDefs().Count(), 3);
  ASSERT_NE(pets.EngineFieldInfo("Kind"), nullptr);
  EXPECT_EQ(pets.EngineFieldInfo("Kind")->Size, 10);
  // The engine's extras come with it, where a query's fields go without.
  EXPECT_EQ(pets.EngineFieldInfo("Kind")->Description, "What the pet is");
  // Reading the definitions is no change by hand.
  EXPECT_FALSE(pets.StoreDefs());
  pets.FieldDefs().Add("Extra", TFieldType::ftInteger);
  EXPECT_TRUE(pets.StoreDefs());
}

TEST_F(TableTest, AnotherTableNameIsReadAfresh) {
  TBriselTable& table = NewTable("People");
  table.IndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Items(1)->Name(), "ByGroupName");
  // Changing the name makes the definitions already read out of date. If Update trusted the
  // earlier read, index 1 would still be ByGroupName.
  table.SetTableName("Pets");
  table.IndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Items(1)->Name(), "ByOwner");
  EXPECT_NE(table.FieldDefs().Find("OwnerID"), nullptr);
}

// ---------------------------------------------------------------------------
// Index selection

TEST_F(TableTest, TheIndexIsChosenByNameOrByFieldsOpenOrClosed) {
  struct TCase {
    std::string IndexName;
    std::string IndexFieldNames;
    std::vector<std::int32_t> Order;
  };
  // Both ways of choosing are covered: an empty pair means the primary index, and field lists
  // match whatever their case, as 'grp;name' shows.
  const TCase cases[] = {
      {"", "", {1, 2, 3, 4, 5, 6}},
      {"ByName", "", {6, 5, 4, 3, 2, 1}},
      {"ByGroupName", "", {5, 2, 6, 3, 1, 4}},
      {"", "Name", {6, 5, 4, 3, 2, 1}},
      // A list that starts an index's fields chooses that index.
      {"", "Grp", {5, 2, 6, 3, 1, 4}},
      {"", "grp;name", {5, 2, 6, 3, 1, 4}},
      {"", "ID", {1, 2, 3, 4, 5, 6}},
  };
  SixPeople().Close();
  for (const TCase& c : cases) {
    const std::string what = c.IndexName + "|" + c.IndexFieldNames;
    // Closed: applied when the table opens.
    TBriselTable& closed = NewTable("People");
    // Only the member of the pair that is given is set, because name and field list replace each
    // other: after a field list, IndexName reads back empty.
    if (!c.IndexName.empty()) closed.SetIndexName(c.IndexName);
    if (!c.IndexFieldNames.empty()) closed.SetIndexFieldNames(c.IndexFieldNames);
    closed.Open();
    EXPECT_EQ(Column(closed, "ID"), c.Order) << what;
    EXPECT_EQ(closed.IndexName(), c.IndexName) << what;
    EXPECT_EQ(closed.IndexFieldNames(), c.IndexFieldNames) << what;
    closed.Close();
    // Open: switched at once, from an index that is not the wanted one.
    TBriselTable& open = NewTable("People", "ByName");
    open.Open();
    // Two different indexes are selected before the wanted one, so each case includes a real
    // switch on the open table. For ByName this step moves away and the next one back; for
    // ByGroupName this step is itself the switch.
    open.SetIndexName("ByGroupName");
    if (!c.IndexFieldNames.empty()) {
      open.SetIndexFieldNames(c.IndexFieldNames);
    } else {
      open.SetIndexName(c.IndexName);
    }
    EXPECT_EQ(Column(open, "ID"), c.Order) << what;
    EXPECT_EQ(open.IndexName(), c.IndexName) << what;
    EXPECT_EQ(open.IndexFieldNames(), c.IndexFieldNames) << what;
    open.Close();
  }
}

TEST_F(TableTest, AnEmptyFieldListSelectsThePrimaryIndexByName) {
  TBriselTable& people = SixPeople();
  people.SetIndexFieldNames("Name");
  EXPECT_EQ(Column(people, "ID"), (std::vector<std::int32_t>{6, 5, 4, 3, 2, 1}));
  // Both settings then read back empty, which stands for the nameless primary index and so for ID
  // order.
  people.SetIndexFieldNames("");
  EXPECT_EQ(people.IndexFieldNames(), "");
  EXPECT_EQ(people.IndexName(), "");
  EXPECT_EQ(Column(people, "ID"), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  // Back in name mode: a field list of the same text is a change again.
  people.SetIndexFieldNames("Name");
  EXPECT_EQ(Column(people, "ID"), (std::vector<std::int32_t>{6, 5, 4, 3, 2, 1}));
}

TEST_F(TableTest, TheCurrentIndexNameAgainDoesNothing) {
  TBriselTable& people = SixPeople("ByName");
  // In ByName order the IDs run 6, 5, 4, so two steps make record 4 current.
  people.Next();
  people.Next();
  int scrolls = 0;
  int changes = 0;
  people.AfterScroll = [&](TDataSet*) { ++scrolls; };
  TDataSource source;
  source.OnDataChange = [&](TDataSource*, TField*) { ++changes; };
  source.SetDataSet(&people);
  // Repeating the current name must not reposition or notify: a needless switch would show up as a
  // scroll or a data change.
  people.SetIndexName("ByName");
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(people.FieldByName("ID")->AsInteger(), 4);
  people.SetIndexName("ByGroupName");
  EXPECT_GT(changes, 0);
  // The record stays current in the new order.
  EXPECT_EQ(people.FieldByName("ID")->AsInteger(), 4);
  // The source is local and the table outlives the test body, so the link is cut before the source
  // goes.
  source.SetDataSet(nullptr);
}

TEST_F(TableTest, AFailedSwitchKeepsTheIndexInUse) {
  TBriselTable& people = SixPeople("ByName");
  // ByName begins with Name but has no second field, so the longer list 'Name;ID' matches no
  // index. The order in use and the IndexName setting must both survive the failure.
  EXPECT_EQ(RaisedMessage([&] { people.SetIndexFieldNames("Name;ID"); }), "No index for fields 'Name;ID'");
  EXPECT_EQ(people.IndexName(), "ByName");
  EXPECT_EQ(Column(people, "ID"), (std::vector<std::int32_t>{6, 5, 4, 3, 2, 1}));
  try {
    // An unknown name fails with an engine error code, unlike an unmatched field list, which is
    // checked by its message above.
    people.SetIndexName("NoSuchIndex");
    ADD_FAILURE() << "an unknown index name was taken";
  } catch (const EBriselEngineError& error) {
    EXPECT_EQ(error.ErrorCode, BRISEL_INVALIDINDEXNAME);
  }
  EXPECT_EQ(people.IndexName(), "ByName");
}

// ---------------------------------------------------------------------------
// Key search

TEST_F(TableTest, FindKeyValuesFindsFullAndPartialKeys) {
  struct TCase {
    std::string Index;
    std::vector<Variant> Key;
    bool Found;
    // The record current afterwards: the found one, or the one before.
    std::int32_t Id;
  };
  // Each search starts on record 2. A miss does not move to the nearest key: group 15 lies between
  // 10 and 20, yet record 2 stays current. For {20} alone the answer is 6, since A is the first
  // name in that group.
  const TCase cases[] = {
      {"", {Variant(std::int32_t{4})}, true, 4},
      {"", {Variant(std::int32_t{9})}, false, 2},
      {"ByGroupName", {Variant(std::int32_t{20}), Variant(std::string("D"))}, true, 3},
      {"ByGroupName", {Variant(std::int32_t{20}), Variant(std::string("B"))}, false, 2},
      // Fewer values than fields: the first record of those leading fields.
      {"ByGroupName", {Variant(std::int32_t{20})}, true, 6},
      {"ByGroupName", {Variant(std::int32_t{30})}, true, 4},
      {"ByGroupName", {Variant(std::int32_t{15})}, false, 2},
      {"ByName", {Variant(std::string("A"))}, true, 6},
      {"ByName", {Variant(std::string("Z"))}, false, 2},
  };
  SixPeople().Close();
  for (const TCase& c : cases) {
    TBriselTable& people = NewTable("People", c.Index);
    people.Open();
    people.First();
    while (people.FieldByName("ID")->AsInteger() != 2) people.Next();
    int scrolls = 0;
    // Hooked up only after the table stands on record 2, so it counts the search alone: one scroll
    // for a hit, none for a miss.
    people.AfterScroll = [&](TDataSet*) { ++scrolls; };
    bool found = false;
    EXPECT_EQ(RaisedMessage([&] { found = people.FindKeyValues(c.Key); }), "") << c.Index << " " << c.Id;
    EXPECT_EQ(found, c.Found) << c.Index << " " << c.Id;
    EXPECT_EQ(people.FieldByName("ID")->AsInteger(), c.Id) << c.Index;
    EXPECT_EQ(scrolls, c.Found ? 1 : 0) << c.Index << " " << c.Id;
    people.AfterScroll = nullptr;
    // Moving on starts from the record shown, found or not.
    std::vector<std::int32_t> order = Column(people, "ID");
    auto at = std::find(order.begin(), order.end(), c.Id);
    ASSERT_NE(at, order.end());
    // The search is repeated from the expected record itself and followed by Next, which must
    // reach that record's neighbour in index order. After {20} finds 6, the next is 3; after {30}
    // finds 4, the last in ByGroupName, it is the end.
    people.First();
    while (people.FieldByName("ID")->AsInteger() != c.Id) people.Next();
    if (c.Found) {
      ASSERT_TRUE(people.FindKeyValues(c.Key));
    } else {
      ASSERT_FALSE(people.FindKeyValues(c.Key));
    }
    people.Next();
    if (at + 1 == order.end()) {
      EXPECT_TRUE(people.Eof()) << c.Index << " " << c.Id;
    } else {
      EXPECT_EQ(people.FieldByName("ID")->AsInteger(), *(at + 1)) << c.Index << " " << c.Id;
    }
    people.Close();
  }
}

TEST_F(TableTest, FindKeyValuesWithoutIndexFieldsIsRefused) {
  TBriselTable& pets = NewTable("Pets");
  pets.Open();
  // With a record present, the refusal below cannot be put down to an empty table.
  AddPet(pets, 1, 1, "cat");
  // The default primary index has no field a dataset can fill.
  EXPECT_EQ(RaisedMessage([&] { pets.FindKeyValues({Variant(std::int32_t{1})}); }),
            "Cannot access index field 'RecordID'");
  EXPECT_TRUE(pets.Active());
}

// ---------------------------------------------------------------------------
// Ranges

TEST_F(TableTest, ARangeLimitsTheRecordsUntilCancelled) {
  struct TCase {
    std::string Index;
    std::vector<Variant> Start;
    std::vector<Variant> End;
    std::vector<std::int32_t> Ids;
  };
  const auto text = [](const char* value) { return Variant(std::string(value)); };
  const auto number = [](std::int32_t value) { return Variant(value); };
  // Both ends are inclusive and keys compare field by field. From 10;A to 20;E takes 10;B, 10;E,
  // 20;A and 20;D, which is 5, 2, 6, 3, and leaves out 20;F.
  const TCase cases[] = {
      {"ByName", {text("A")}, {text("C")}, {6, 5, 4}},
      {"ByName", {text("B")}, {text("B")}, {5}},
      // An end without a key is open.
      {"ByName", {}, {text("B")}, {6, 5}},
      {"ByName", {text("E")}, {}, {2, 1}},
      {"ByName", {text("G")}, {text("H")}, {}},
      {"ByGroupName", {number(20), text("B")}, {number(20), text("E")}, {3}},
      {"ByGroupName", {number(10), text("A")}, {number(20), text("E")}, {5, 2, 6, 3}},
      // Keys given only their leading fields take every record with them.
      {"ByGroupName", {number(20)}, {number(20)}, {6, 3, 1}},
      {"ByGroupName", {number(10)}, {number(20), text("D")}, {5, 2, 6, 3}},
      {"ByGroupName", {number(20), text("B")}, {number(30)}, {3, 1, 4}},
      {"ByGroupName", {}, {number(10)}, {5, 2}},
  };
  // Runs while a range key is being edited. GetIndexField counts the index's fields from zero, and
  // Post here ends the key edit and keeps the key rather than storing a record. An empty key posts
  // with no value at all, which leaves that end open.
  const auto fill = [](TBriselTable& t, const std::vector<Variant>& key) {
    for (std::size_t i = 0; i < key.size(); ++i) t.GetIndexField(static_cast<std::int32_t>(i))->AssignValue(key[i]);
    t.Post();
  };
  SixPeople().Close();
  for (const TCase& c : cases) {
    const std::string what = c.Index + " " + std::to_string(c.Ids.size());
    TBriselTable& people = NewTable("People", c.Index);
    people.Open();
    const std::vector<std::int32_t> all = Column(people, "ID");
    // Starting from the last record shows that ApplyRange itself moves to the first one in the
    // range.
    people.Last();
    people.SetRangeStart();
    fill(people, c.Start);
    people.SetRangeEnd();
    fill(people, c.End);
    EXPECT_EQ(people.State(), TDataSetState::dsBrowse) << what;
    // The keys have no effect until this call. CancelRange below must bring back the full list
    // read at the start of the pass.
    people.ApplyRange();
    // The first record of the range is current.
    if (!c.Ids.empty()) {
      EXPECT_EQ(people.FieldByName("ID")->AsInteger(), c.Ids.front()) << what;
    }
    EXPECT_EQ(Column(people, "ID"), c.Ids) << what;
    EXPECT_EQ(people.RecordCount(), static_cast<std::int32_t>(c.Ids.size())) << what;
    people.CancelRange();
    EXPECT_EQ(Column(people, "ID"), all) << what;
    people.Close();
  }
}

TEST_F(TableTest, ACancelledKeyEditLeavesTheRangeAsItWas) {
  TBriselTable& people = SixPeople("ByName");
  people.SetRangeStart();
  people.FieldByName("Name")->SetAsString("B");
  people.Post();
  people.SetRangeEnd();
  people.FieldByName("Name")->SetAsString("C");
  people.Post();
  people.ApplyRange();
  // Edits the end key again while a range from B to C is in force. Cancel must bring C back: were
  // F kept, the second ApplyRange would give 5, 4, 3, 2, 1 instead of 5, 4.
  people.SetRangeEnd();
  people.FieldByName("Name")->SetAsString("F");
  people.Cancel();
  people.ApplyRange();
  EXPECT_EQ(Column(people, "ID"), (std::vector<std::int32_t>{5, 4}));
}

TEST_F(TableTest, ChangingTheIndexCancelsTheRange) {
  TBriselTable& people = SixPeople("ByName");
  people.SetRangeStart();
  people.FieldByName("Name")->SetAsString("D");
  people.Post();
  people.SetRangeEnd();
  people.FieldByName("Name")->SetAsString("F");
  people.Post();
  people.ApplyRange();
  ASSERT_EQ(Column(people, "ID"), (std::vector<std::int32_t>{3, 2, 1}));
  // A range belongs to the index its keys were made for, so the switch shows all six records.
  // Going back to ByName does not revive it.
  people.SetIndexName("ByGroupName");
  EXPECT_EQ(Column(people, "ID"), (std::vector<std::int32_t>{5, 2, 6, 3, 1, 4}));
  people.SetIndexName("ByName");
  EXPECT_EQ(Column(people, "ID"), (std::vector<std::int32_t>{6, 5, 4, 3, 2, 1}));
}

// ---------------------------------------------------------------------------
// Master and detail

class MasterDetailTest : public TableTest {
 protected:
  // Pets is filled while it has no master, so pets of several owners can be added without the link
  // interfering. It is linked while closed and then reopened, so every test starts with the detail
  // already following People.
  void SetUp() override {
    TableTest::SetUp();
    People = &SixPeople();
    Pets = &NewTable("Pets", "ByOwner");
    Pets->Open();
    AddPet(*Pets, 1, 1, "dog");
    // Owner 3's pets are entered as 2, 1, 3, so the expected 1, 2, 3 can only come from the index
    // and not from the order of entry.
    AddPet(*Pets, 3, 2, "cat");
    AddPet(*Pets, 3, 1, "owl");
    AddPet(*Pets, 4, 1, "ant");
    AddPet(*Pets, 3, 3, "bee");
    Pets->Close();
    MasterSource.SetDataSet(People);
    Pets->SetMasterSource(&MasterSource);
    // The master's ID is matched with the leading field of the detail's index, OwnerID. Pets must
    // therefore be on an index that starts with the owner.
    Pets->SetMasterFields("ID");
    Pets->Open();
  }
  void TearDown() override {
    // The link is taken off both sides before the base TearDown destroys the tables, so neither
    // the source nor Pets refers to a table that is gone.
    Pets->Close();
    Pets->SetMasterSource(nullptr);
    MasterSource.SetDataSet(nullptr);
    TableTest::TearDown();
  }

  void MoveMasterTo(std::int32_t id) {
    // Walks from the first record and stops on the match. FAIL returns from this helper only, so a
    // missing ID is reported but the calling test carries on.
    for (People->First(); !People->Eof(); People->Next()) {
      if (People->FieldByName("ID")->AsInteger() == id) return;
    }
    FAIL() << "no person " << id;
  }

  TDataSource MasterSource;
  TBriselTable* People = nullptr;
  TBriselTable* Pets = nullptr;
};

TEST_F(MasterDetailTest, TheDetailFollowsItsMaster) {
  struct TCase {
    std::int32_t Owner;
    std::vector<std::int32_t> PetNos;
  };
  // The order takes the detail from filled to empty at owner 2 and back to filled, and visits
  // owner 3 twice to show that nothing is left over from the range in between.
  const TCase cases[] = {{1, {1}}, {3, {1, 2, 3}}, {2, {}}, {4, {1}}, {3, {1, 2, 3}}};
  for (const TCase& c : cases) {
    MoveMasterTo(c.Owner);
    EXPECT_EQ(Column(*Pets, "PetNo"), c.PetNos) << c.Owner;
    for (std::int32_t owner : Column(*Pets, "OwnerID")) EXPECT_EQ(owner, c.Owner);
  }
  // The master closing lets the detail see every record.
  MoveMasterTo(3);
  People->Close();
  EXPECT_EQ(Column(*Pets, "PetNo").size(), 5U);
}

TEST_F(MasterDetailTest, ANewDetailRecordCarriesTheMasterKeyBeforeOnNewRecord) {
  MoveMasterTo(2);
  std::int32_t seenOwner = -1;
  Pets->OnNewRecord = [&](TDataSet* dataSet) {
    // The handler reads OwnerID during Append. Seeing 2 there proves that the master's key was
    // filled in before OnNewRecord ran and not at Post.
    seenOwner = dataSet->FieldByName("OwnerID")->AsInteger();
    dataSet->FieldByName("PetNo")->SetAsInteger(7);
  };
  Pets->Append();
  EXPECT_EQ(seenOwner, 2);
  Pets->FieldByName("Kind")->SetAsString("yak");
  Pets->Post();
  // Owner 2 had no pets, so the one record listed is the new one, and it falls within the master's
  // range.
  EXPECT_EQ(Column(*Pets, "PetNo"), std::vector<std::int32_t>{7});
  MoveMasterTo(3);
  // Insert fills in the key as Append does, now with the new master. Cancel drops the record, so
  // nothing is stored for owner 3.
  Pets->Insert();
  EXPECT_EQ(Pets->FieldByName("OwnerID")->AsInteger(), 3);
  Pets->Cancel();
}

TEST_F(MasterDetailTest, AnotherIndexKeepsTheMasterRange) {
  MoveMasterTo(3);
  Pets->SetIndexName("ByOwnerKind");
  // By kind, owner 3's pets are bee, cat, owl, which are numbers 3, 2, 1. Unlike a range set by
  // hand, the master's range is carried over to the new index.
  EXPECT_EQ(Column(*Pets, "PetNo"), (std::vector<std::int32_t>{3, 2, 1}));
  Pets->SetIndexFieldNames("OwnerID;PetNo");
  EXPECT_EQ(Pets->IndexName(), "");
  EXPECT_EQ(Column(*Pets, "PetNo"), (std::vector<std::int32_t>{1, 2, 3}));
  MoveMasterTo(1);
  EXPECT_EQ(Column(*Pets, "PetNo"), std::vector<std::int32_t>{1});
}

TEST_F(MasterDetailTest, DetailLinkFieldsNameTheMasterKeyAndTheIndexFields) {
  struct TCase {
    std::string IndexName;
    std::string IndexFieldNames;
    std::vector<std::string> Detail;
  };
  const TCase cases[] = {
      {"ByOwner", "", {"OwnerID", "PetNo"}},
      {"ByOwnerKind", "", {"OwnerID", "Kind"}},
      {"", "OwnerID;Kind", {"OwnerID", "Kind"}},
  };
  for (const TCase& c : cases) {
    if (c.IndexFieldNames.empty()) {
      Pets->SetIndexName(c.IndexName);
    } else {
      Pets->SetIndexFieldNames(c.IndexFieldNames);
    }
    std::vector<TField*> master;
    std::vector<TField*> detail;
    // The master side has just the linked field, while the detail side lists all fields of the
    // current index, including the one that takes no part in the link.
    Pets->GetDetailLinkFields(master, detail);
    ASSERT_EQ(master.size(), 1U);
    // Compares pointers: the result is the master's own field object and not a copy.
    EXPECT_EQ(master[0], People->FieldByName("ID"));
    std::vector<std::string> names;
    for (TField* field : detail) names.push_back(field->FieldName());
    EXPECT_EQ(names, c.Detail) << c.IndexName << c.IndexFieldNames;
  }
}

TEST_F(MasterDetailTest, SavedFiltersTakeTheMasterLinkAlong) {
  MoveMasterTo(3);
  // Clearing takes away the master source and the master fields as well as filters, so all five
  // pets show. RestoreFilter puts both back and the detail narrows to owner 3 again.
  Pets->SaveAndClearFilter();
  EXPECT_EQ(Pets->MasterSource(), nullptr);
  EXPECT_EQ(Pets->MasterFields(), "");
  EXPECT_EQ(Column(*Pets, "PetNo").size(), 5U);
  Pets->RestoreFilter();
  EXPECT_EQ(Pets->MasterSource(), &MasterSource);
  EXPECT_EQ(Pets->MasterFields(), "ID");
  EXPECT_EQ(Column(*Pets, "PetNo"), (std::vector<std::int32_t>{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Another process

TEST_F(TableTest, AnExclusiveTableShutsOutOtherProcesses) {
  const std::string folder = Folder.Path;
  // Tries a shared open of People in a separate process, using a cursor directly instead of a
  // component. The child's result is 1 if the table opened and 0 if the engine refused it.
  const auto opensInOtherProcess = [&folder] {
    return InChildProcess([&folder] {
      TDataDirectory& directory = DirectoryOfNewProcess(folder);
      auto* cursor = new TDataCursor(directory, false);
      cursor->SetTableName("People");
      try {
        cursor->OpenCursor(false, false);
      } catch (const EBriselEngineError&) {
        return 0;
      }
      return 1;
    });
  };
  TBriselTable& people = NewTable("People");
  people.SetExclusive(true);
  people.Open();
  EXPECT_EQ(opensInOtherProcess(), 0);
  people.Close();
  // The same attempt succeeds after the Close, so the earlier refusal came from the exclusive open
  // and not from the way the child sets itself up.
  EXPECT_EQ(opensInOtherProcess(), 1);
}

TEST_F(TableTest, ATableAnotherProcessHoldsExclusivelyDoesNotOpen) {
  // Lets the test see that a failed open also gives the database back: with no user left it has to
  // be disconnected.
  Database->SetKeepConnection(false);
  const std::string folder = Folder.Path;
  // The child opens People exclusively and holds it until Release, so the parent meets a table
  // that is really in use elsewhere.
  THeldChild holder([&folder] {
    TDataDirectory& directory = DirectoryOfNewProcess(folder);
    auto* cursor = new TDataCursor(directory, false);
    cursor->SetTableName("People");
    cursor->SetExclusive(true);
    cursor->OpenCursor(false, false);
    return true;
  });
  // The child must have the table before the parent tries, otherwise the open below could succeed
  // and the test would prove nothing.
  ASSERT_TRUE(holder.Succeeded());
  TBriselTable& people = NewTable("People");
  EXPECT_THROW(people.Open(), EBriselEngineError);
  EXPECT_FALSE(people.Active());
  EXPECT_EQ(people.Database(), nullptr);
  EXPECT_FALSE(Database->Connected());
  ASSERT_TRUE(holder.Release());
  // The same component opens once the holder is gone, so the failed attempt left nothing in it
  // that stands in the way.
  people.Open();
  EXPECT_TRUE(people.Active());
}

}  // namespace
}  // namespace brisel
