// What the dataset components answer a provider: the table and key fields
// updates go to, the order and index definitions of their records, their
// parameters and command text, statements and transactions on their
// database, and updates of a delta applied through OnUpdateRecord or the SQL
// texts of an update object.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/EngineError.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/Params.h"
#include "platform/dataset/Provider.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing_support::TTempFolder;

using testing_support::RaisedMessage;

// The names keep the order of the collection, which matters to a caller that looks at the last
// name to find a particular index.
std::vector<std::string> Names(const TIndexDefs& defs) {
  std::vector<std::string> names;
  for (int i = 0; i < defs.Count(); ++i) names.push_back(defs.Items(i)->Name());
  return names;
}

// A provider's delta: the fields ID, Code and Name of one changed record,
// with the old and new values a test gives them. A value not given is
// Unassigned, as a delta leaves a field that an update did not change.
class TDelta : public TBriselTable {
 public:
  // The fields are made by hand and the delta is never opened: no table stands behind it, and its
  // values come from GetStateFieldValue.
  TDelta() {
    AddField(new TIntegerField(this), "ID", TFieldType::ftInteger, 0);
    AddField(new TStringField(this), "Code", TFieldType::ftString, 10);
    AddField(new TStringField(this), "Name", TFieldType::ftString, 20);
  }
  // Both maps are keyed by the field name exactly as the constructor spells it. A key "Id" would
  // not be found for the field "ID", and that value would count as not given.
  std::map<std::string, Variant> Old;
  std::map<std::string, Variant> New;

  // Only dsOldValue reads Old; any other state reads New. A missing entry gives an unassigned
  // Variant, which is not the same as an entry holding Variant::Null(): the first means the field
  // was left alone, the second that it was set to null.
  Variant GetStateFieldValue(TDataSetState state, TField* field) override {
    const std::map<std::string, Variant>& values = state == TDataSetState::dsOldValue ? Old : New;
    const auto found = values.find(field->FieldName());
    return found == values.end() ? Variant() : found->second;
  }

 private:
  // A size of 0 stands for a type without one and is not passed on. The field joins the dataset
  // last, when its name, type and size are set.
  void AddField(TField* field, std::string_view name, TFieldType type, std::int32_t size) {
    field->SetFieldName(name);
    field->SetDataType(type);
    if (size > 0) field->SetSize(size);
    field->SetDataSet(this);
  }
};

// An update object with one SQL text per update kind.
class TUpdateTexts : public TBriselSQLUpdateObject {
 public:
  using TBriselSQLUpdateObject::TBriselSQLUpdateObject;
  // A kind without an entry has no SQL: GetSQL then answers an empty string, and PSUpdateRecord
  // returns false for it instead of failing.
  std::map<TUpdateKind, std::string> Texts;
  TBriselDataSet* GetDataSet() override { return Owner; }
  void SetDataSet(TBriselDataSet* dataSet) override { Owner = dataSet; }
  // Does nothing on purpose of the tests: rows that change in the database can then only have been
  // changed by a text fetched through GetSQL.
  void Apply(TUpdateKind) override {}
  std::string GetSQL(TUpdateKind updateKind) const override {
    const auto found = Texts.find(updateKind);
    return found == Texts.end() ? std::string() : found->second;
  }

 private:
  // A plain back pointer to the dataset being updated; the update object does not free it.
  TBriselDataSet* Owner = nullptr;
};

// Box (ID primary key, Code, Name, LocationID; ByLocation) with boxes 1-4
// at locations 10 and 20; Loose (Code, Name; the default primary index,
// ByCode unique, ByName) with two rows.
class ProviderSupportTest : public ::testing::Test {
 protected:
  // The order counts: the engine instance comes before the default session, and the database has
  // its name and is open before Run, which finds it by the name "ProvDb".
  void SetUp() override {
    TBriselEngine::NewInstance();
    Session = &GetDefaultSession();
    Database = new TBriselDatabase(Session);
    Database->SetDatabaseName("ProvDb");
    Database->SetDirectory(Folder.Path);
    Database->Open();
    // One script creates and fills both tables. The locations alternate, so ByLocation gives the
    // boxes as 1, 3, 2, 4 while the primary key gives 1, 2, 3, 4, and a test can tell from the
    // order which index was used. Loose declares no primary key, which leaves it with the default
    // primary index.
    Run("CREATE TABLE Box (ID INTEGER, Code VARCHAR(10), Name VARCHAR(20), LocationID INTEGER, PRIMARY KEY (ID));"
        "CREATE INDEX ByLocation ON Box (LocationID);"
        "CREATE TABLE Loose (Code VARCHAR(10), Name VARCHAR(20));"
        "CREATE UNIQUE INDEX ByCode ON Loose (Code);"
        "CREATE INDEX ByName ON Loose (Name);"
        "INSERT INTO Box VALUES (1, 'B1', 'First', 10);"
        "INSERT INTO Box VALUES (2, 'B2', 'Second', 20);"
        "INSERT INTO Box VALUES (3, 'B3', 'Third', 10);"
        "INSERT INTO Box VALUES (4, 'B4', 'Fourth', 20);"
        "INSERT INTO Loose VALUES ('L1', 'Alpha');"
        "INSERT INTO Loose VALUES ('L2', 'Beta')");
  }
  // The datasets go first, while the engine, session and database they work through still exist.
  // The folder is a member and outlives this method, so the files are closed before it goes.
  void TearDown() override {
    DataSets.clear();
    TBriselEngine::FreeInstance();
  }

  // Makes a closed dataset of type T, which must derive from TBriselDBDataSet, and keeps it until
  // TearDown. The reference stays valid when the list grows, since only the pointers move. A
  // folder path can be passed in place of a database name.
  template <class T>
  T& New(std::string_view databaseName = "ProvDb") {
    auto dataSet = std::make_unique<T>();
    T& made = *dataSet;
    made.SetDatabaseName(databaseName);
    DataSets.push_back(std::move(dataSet));
    return made;
  }
  // The table is returned closed, so a test can still set index fields, parameters or persistent
  // fields before it opens it, or ask its questions of a closed table.
  TBriselTable& NewTable(std::string_view tableName, std::string_view indexName = "") {
    TBriselTable& table = New<TBriselTable>();
    table.SetTableName(tableName);
    table.SetIndexName(indexName);
    return table;
  }
  // The SQL is only stored here. A statement with a mistake in it fails when the query is opened,
  // not in this helper.
  TBriselQuery& NewQuery(std::string_view sql) {
    TBriselQuery& query = New<TBriselQuery>();
    query.SetSQL(sql);
    return query;
  }

  // Uses a query of its own that is gone on return, so the change is made beside the dataset under
  // test and not through it. The text may hold several statements separated by semicolons.
  void Run(std::string_view sql) {
    TBriselQuery query;
    query.SetDatabaseName("ProvDb");
    query.SetSQL(sql);
    query.ExecuteStatement();
  }
  // A SELECT's rows, each as its columns' texts joined by ":".
  std::vector<std::string> Select(std::string_view sql) {
    TBriselQuery query;
    query.SetDatabaseName("ProvDb");
    query.SetSQL(sql);
    query.Open();
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      // The separator goes before each column but the first. A null reads as an empty text, so box
      // 3 without a name becomes "3:B3:", just as a box with an empty name would.
      for (int i = 0; i < query.FieldCount(); ++i) row += (i == 0 ? "" : ":") + query.Fields()[i]->AsString();
      rows.push_back(row);
    }
    return rows;
  }
  // Walks an open dataset from its first record and leaves it at the end. Values are compared as
  // text, so the integer 1 is expected as "1".
  static std::vector<std::string> Column(TDataSet& dataSet, std::string_view column) {
    std::vector<std::string> values;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) values.push_back(dataSet.FieldByName(column)->AsString());
    return values;
  }

  // Declared first and so destroyed last, after the members that may still refer to files in it.
  TTempFolder Folder;
  TBriselSession* Session = nullptr;
  TBriselDatabase* Database = nullptr;
  // Held by their common base class, so tables and queries share one list and are freed together.
  std::vector<std::unique_ptr<TBriselDBDataSet>> DataSets;
};

// ---------------------------------------------------------------------------
// The dataset over a cursor

TEST_F(ProviderSupportTest, AnEngineErrorBecomesAnUpdateErrorWithTheEnginesCode) {
  TBriselQuery& query = NewQuery("SELEC * FROM Box");
  // Keeps the exception alive after the catch block, so that it can be handed over and compared
  // later.
  std::exception_ptr failure;
  std::int32_t code = 0;
  try {
    query.Open();
  } catch (const EBriselEngineError& error) {
    failure = std::current_exception();
    code = error.ErrorCode;
  }
  // Must stop the test when nothing was caught, as rethrowing an empty exception pointer further
  // down is undefined.
  ASSERT_TRUE(failure);
  const EUpdateError previous("Before", "", 8708, 0, nullptr);
  // Runs once without an earlier error, where PreviousError must be 0, and once with one, whose
  // code must be carried over. The cast gives both list elements the same type, without which the
  // list's type could not be deduced.
  for (const EUpdateError* before : {static_cast<const EUpdateError*>(nullptr), &previous}) {
    const EUpdateError error = query.PSGetUpdateException(failure, before);
    EXPECT_EQ(error.ErrorCode, code);
    EXPECT_EQ(error.PreviousError, before == nullptr ? 0 : 8708);
    EXPECT_EQ(error.OriginalException, failure);
    try {
      // An exception pointer does not show its message; rethrowing it is the way to read the text
      // that the update error must repeat.
      std::rethrow_exception(failure);
    } catch (const std::exception& original) {
      EXPECT_STREQ(error.what(), original.what());
    }
  }
  // Other failures get the platform's answer: no code.
  const EUpdateError other =
      query.PSGetUpdateException(std::make_exception_ptr(EDatabaseError("Field 'X' not found")), &previous);
  // Having no code of its own does not cut the chain: ErrorCode is 0, but the code of the earlier
  // error still arrives in PreviousError.
  EXPECT_STREQ(other.what(), "Field 'X' not found");
  EXPECT_EQ(other.ErrorCode, 0);
  EXPECT_EQ(other.PreviousError, 8708);

  EXPECT_TRUE(query.PSIsSQLSupported());
  EXPECT_FALSE(query.PSIsSQLBased());
  EXPECT_EQ(query.PSGetQuoteChar(), "\"");
}

TEST_F(ProviderSupportTest, OnUpdateRecordAppliesAnUpdateOnlyWhenItSaysApplied) {
  TBriselTable& boxes = NewTable("Box");
  TDelta delta;
  EXPECT_FALSE(boxes.PSUpdateRecord(TUpdateKind::ukModify, delta)) << "no handler, no update object";

  // One call as the handler received it. Action holds the value on entry, before the handler puts
  // its answer there.
  struct TCall {
    TDataSet* DataSet;
    TUpdateKind Kind;
    TUpdateAction Action;
  };
  std::vector<TCall> calls;
  // Captured by reference, so the loop changes what the handler answers without assigning a new
  // handler.
  TUpdateAction answer = TUpdateAction::uaFail;
  boxes.OnUpdateRecord = [&](TDataSet* dataSet, TUpdateKind kind, TUpdateAction& action) {
    // Has to come before the assignment below, or the record would show the answer and not the
    // value the handler was given.
    calls.push_back({dataSet, kind, action});
    action = answer;
  };
  for (const TUpdateAction action : {TUpdateAction::uaFail, TUpdateAction::uaAbort, TUpdateAction::uaSkip,
                                     TUpdateAction::uaRetry, TUpdateAction::uaApplied}) {
    SCOPED_TRACE(static_cast<int>(action));
    answer = action;
    calls.clear();
    // Each answer but uaApplied comes back as a plain false. That holds for uaAbort, which raises
    // nothing, and for uaRetry, which does not make the handler run a second time, as the count of
    // one call shows.
    EXPECT_EQ(boxes.PSUpdateRecord(TUpdateKind::ukDelete, delta), action == TUpdateAction::uaApplied);
    ASSERT_EQ(calls.size(), 1u);
    // The handler is given the delta with the changed values, not the table that the updates go
    // to.
    EXPECT_EQ(calls[0].DataSet, &delta);
    EXPECT_EQ(calls[0].Kind, TUpdateKind::ukDelete);
    EXPECT_EQ(calls[0].Action, TUpdateAction::uaFail);
  }
}

TEST_F(ProviderSupportTest, ResetReadsTheTableAgainWhenOpen) {
  TBriselTable& boxes = NewTable("Box");
  boxes.PSReset();  // closed: nothing to read
  boxes.Open();
  // Another query inserts the row behind the open table's back; the table has to show it after the
  // reset. Its ID is the highest, so it comes last in key order.
  Run("INSERT INTO Box VALUES (5, 'B5', 'Fifth', 30)");
  boxes.PSReset();
  EXPECT_EQ(Column(boxes, "ID"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// ---------------------------------------------------------------------------
// The dataset bound to a database: statements and transactions

TEST_F(ProviderSupportTest, StatementsRunWithTheirParametersAndHoldTheDatabaseOnlyMeanwhile) {
  TBriselTable& boxes = NewTable("Box");
  TParams params;
  // The quote and the statement text inside the value must arrive in the column unchanged, which
  // they do only if the parameter is passed as a value and not pasted into the SQL.
  params.CreateParam(TFieldType::ftString, "Name", TParamType::ptInput)->SetAsString("O'Brien'; DROP Box");
  params.CreateParam(TFieldType::ftInteger, "Location", TParamType::ptInput)->SetAsInteger(10);
  // The result is the number of rows changed: boxes 1 and 3 are at location 10, hence 2.
  EXPECT_EQ(boxes.PSExecuteStatement("UPDATE Box SET Name = :Name WHERE LocationID = :Location", params), 2);
  EXPECT_EQ(Select("SELECT Name FROM Box WHERE LocationID = 10"),
            (std::vector<std::string>{"O'Brien'; DROP Box", "O'Brien'; DROP Box"}));
  EXPECT_FALSE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));
  // The table was never opened, so once the statement is done it is bound to no database at all.
  EXPECT_EQ(boxes.Database(), nullptr);

  // A result set is a query open on the SELECT's result, the caller's.
  std::unique_ptr<TDataSet> result;
  boxes.PSExecuteStatement("SELECT ID FROM Box WHERE LocationID = 20 ORDER BY ID", TParams(), &result);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->Active());
  EXPECT_EQ(Column(*result, "ID"), (std::vector<std::string>{"2", "4"}));
  result.reset();
  EXPECT_FALSE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));

  // A failing statement gives the flag back as it was.
  EXPECT_THROW(boxes.PSExecuteStatement("UPDATE Nowhere SET X = 1", TParams()), EBriselEngineError);
  EXPECT_FALSE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));
  // Now the flag is already set when the statement starts, so a failure must leave it set.
  // Clearing it regardless would take the database away from a transaction that is still running.
  boxes.PSStartTransaction();
  EXPECT_THROW(boxes.PSExecuteStatement("UPDATE Nowhere SET X = 1", TParams()), EBriselEngineError);
  EXPECT_TRUE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag)) << "the transaction still holds it";
  boxes.PSEndTransaction(false);
  EXPECT_FALSE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));
}

TEST_F(ProviderSupportTest, AProviderTransactionCommitsOrRollsBackTheWholeDatabase) {
  TBriselTable& boxes = NewTable("Box");
  // The rollback pass has to run first. It leaves 4 boxes and 2 loose rows, the state that the
  // commit pass starts from and brings down to 3 and 1; the other way round, the rollback pass
  // would no longer find the rows it counts.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    EXPECT_FALSE(boxes.PSInTransaction());
    boxes.PSStartTransaction();
    EXPECT_TRUE(boxes.PSInTransaction());
    EXPECT_TRUE(Database->InTransaction());
    EXPECT_TRUE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));
    boxes.PSExecuteStatement("DELETE FROM Box WHERE ID = 4", TParams());
    // Changes a table other than the one the dataset stands for, to show that the transaction
    // spans the database and not just Box.
    boxes.PSExecuteStatement("DELETE FROM Loose WHERE Code = 'L2'", TParams());
    boxes.PSEndTransaction(commit);
    EXPECT_FALSE(boxes.PSInTransaction());
    EXPECT_FALSE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));
    EXPECT_EQ(Select("SELECT ID FROM Box").size(), commit ? 3u : 4u);
    EXPECT_EQ(Select("SELECT Code FROM Loose").size(), commit ? 1u : 2u);
  }
  // Ending without a provider transaction: no database is in use, so
  // nothing is ended.
  Database->StartTransaction();
  boxes.PSEndTransaction(true);
  EXPECT_TRUE(Database->InTransaction());
  EXPECT_FALSE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));
  Database->Rollback();
  // A provider transaction that the database no longer has: the error
  // passes on and the hold ends all the same.
  boxes.PSStartTransaction();
  // Ends the transaction behind the provider's back: the table still holds the database, but there
  // is nothing left to commit.
  Database->Rollback();
  EXPECT_EQ(RaisedMessage([&] { boxes.PSEndTransaction(true); }), "Database 'ProvDb' has no active transaction");
  EXPECT_FALSE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));

  // The transaction is found through the names, whoever started it.
  Database->StartTransaction();
  EXPECT_TRUE(boxes.PSInTransaction());
  // The start fails on a transaction begun elsewhere. The table had no hold before, so it must not
  // be left with one afterwards.
  EXPECT_EQ(RaisedMessage([&] { boxes.PSStartTransaction(); }), "Database 'ProvDb' already has an active transaction");
  EXPECT_FALSE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));
  Database->Rollback();
  // The two lookups differ: an unknown database name simply means no transaction and gives false,
  // while an unknown session name is an error.
  boxes.SetDatabaseName("NoSuchDb");
  EXPECT_FALSE(boxes.PSInTransaction());
  boxes.SetSessionName("NoSuchSession");
  EXPECT_EQ(RaisedMessage([&] { boxes.PSInTransaction(); }), "Session name 'NoSuchSession' is not valid");
}

TEST_F(ProviderSupportTest, ASecondStartLeavesTheRunningTransactionItsDatabase) {
  // A folder path makes the session open a temporary database that goes
  // with its last user.
  Session->KeepConnections = false;
  TBriselTable& boxes = New<TBriselTable>(Folder.Path);
  boxes.SetTableName("Box");
  boxes.PSStartTransaction();
  boxes.PSExecuteStatement("DELETE FROM Box WHERE ID = 1", TParams());
  // Here the table already had its hold when the second start failed. If the failure ended that
  // hold, the temporary database would lose its last user and close, and the running transaction
  // would go with it.
  EXPECT_THROW(boxes.PSStartTransaction(), EDatabaseError);
  EXPECT_TRUE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));
  ASSERT_TRUE(boxes.PSInTransaction());
  boxes.PSEndTransaction(true);
  // Select reads through ProvDb, a different database component on the same folder, so the missing
  // box 1 shows that the delete was really committed.
  EXPECT_EQ(Select("SELECT ID FROM Box ORDER BY ID"), (std::vector<std::string>{"2", "3", "4"}));
}

// ---------------------------------------------------------------------------
// Updates through the SQL texts of an update object

TEST_F(ProviderSupportTest, AnUpdateObjectAppliesEachKindWithTheDeltasValues) {
  TBriselTable& boxes = NewTable("Box");
  // Owned by the table, which lets it go before it is freed.
  TUpdateTexts& texts = *new TUpdateTexts(&boxes);
  // A plain name takes the field's new value, or its old value when no new one was given; the
  // prefix OLD_ asks for the old value. Upper or lower case makes no difference, as :old_id shows.
  // The insert writes 30 for LocationID because the delta has no such field.
  texts.Texts = {{TUpdateKind::ukModify, "UPDATE Box SET Code = :Code, Name = :Name WHERE ID = :OLD_ID"},
                 {TUpdateKind::ukInsert, "INSERT INTO Box (ID, Code, Name, LocationID) VALUES (:ID, :Code, :Name, 30)"},
                 {TUpdateKind::ukDelete, "DELETE FROM Box WHERE ID = :old_id AND Code = :OLD_Code"}};
  boxes.SetUpdateObject(&texts);

  // One update, run against the table as the cases before it left it. Old and New fill the delta,
  // and Message is the error expected from PSUpdateRecord.
  struct TCase {
    TUpdateKind Kind;
    std::map<std::string, Variant> Old;
    std::map<std::string, Variant> New;
    std::string Message;  // empty: applied
  };
  const std::vector<TCase> cases = {
      // The new name, and the code the update left alone: its old value.
      {TUpdateKind::ukModify,
       {{"ID", Variant::FromInteger(2)}, {"Code", Variant("B2")}, {"Name", Variant("Second")}},
       {{"Name", Variant("It's new")}},
       ""},
      // A null new value is a value: the field becomes null.
      {TUpdateKind::ukModify,
       {{"ID", Variant::FromInteger(3)}, {"Code", Variant("B3")}, {"Name", Variant("Third")}},
       {{"Name", Variant::Null()}},
       ""},
      {TUpdateKind::ukModify,
       {{"ID", Variant::FromInteger(9)}, {"Code", Variant("B9")}},
       {{"Name", Variant("Nobody")}},
       "Record not found or changed by another user"},
      {TUpdateKind::ukInsert,
       {},
       {{"ID", Variant::FromInteger(7)}, {"Code", Variant("B7")}, {"Name", Variant("New")}},
       ""},
      {TUpdateKind::ukDelete, {{"ID", Variant::FromInteger(1)}, {"Code", Variant("B1")}}, {}, ""},
      {TUpdateKind::ukDelete,
       {{"ID", Variant::FromInteger(4)}, {"Code", Variant("changed")}},
       {},
       "Record not found or changed by another user"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(texts.GetSQL(c.Kind) + " " + c.Message);
    // A new delta for each case, so no value of an earlier update can pass for one of this update.
    TDelta delta;
    delta.Old = c.Old;
    delta.New = c.New;
    if (c.Message.empty()) {
      EXPECT_TRUE(boxes.PSUpdateRecord(c.Kind, delta));
    } else {
      // A statement that changes no row is an error and not a false result. Box 9 does not exist,
      // and box 4 has the code "B4", so a delete that looks for "changed" does not match it.
      EXPECT_EQ(RaisedMessage([&] { boxes.PSUpdateRecord(c.Kind, delta); }), c.Message);
    }
    // Checked after failed updates too: the hold on the database must end either way.
    EXPECT_FALSE(boxes.DatabaseFlag(TBriselDBDataSet::ProviderFlag));
  }
  // Traced through the cases: box 1 is deleted, 2 gets a new name and keeps its code, 3 loses its
  // name, 4 survives the delete that did not match, and 7 is new.
  EXPECT_EQ(Select("SELECT ID, Code, Name FROM Box ORDER BY ID"),
            (std::vector<std::string>{"2:B2:It's new", "3:B3:", "4:B4:Fourth", "7:B7:New"}));
  // The rows above show a null and an empty name alike, so this asks the database which of the two
  // box 3 has.
  EXPECT_EQ(Select("SELECT ID FROM Box WHERE Name IS NULL"), std::vector<std::string>{"3"});
}

TEST_F(ProviderSupportTest, AnUpdateObjectIsAskedOnlyWhenOnUpdateRecordDidNotApply) {
  TBriselTable& boxes = NewTable("Box");
  TDelta delta;
  // The old ID is enough here, as the delete text uses no other value.
  delta.Old = {{"ID", Variant::FromInteger(1)}};
  TUpdateTexts& texts = *new TUpdateTexts(&boxes);
  texts.Texts = {{TUpdateKind::ukDelete, "DELETE FROM Box WHERE ID = :OLD_ID"}};
  boxes.SetUpdateObject(&texts);
  // An update kind without SQL is answered with false, which leaves the update to the caller; it
  // does not raise an error.
  EXPECT_FALSE(boxes.PSUpdateRecord(TUpdateKind::ukModify, delta)) << "no text for the kind";

  TUpdateAction answer = TUpdateAction::uaApplied;
  boxes.OnUpdateRecord = [&](TDataSet*, TUpdateKind, TUpdateAction& action) { action = answer; };
  // The handler only claims to have applied the delete. Since the four boxes are still there, the
  // update object cannot have been asked as well.
  EXPECT_TRUE(boxes.PSUpdateRecord(TUpdateKind::ukDelete, delta));
  EXPECT_EQ(Select("SELECT ID FROM Box").size(), 4u) << "the handler applied it";
  // With any answer other than applied the update object gets its turn; here it deletes box 1 and
  // the result is true.
  answer = TUpdateAction::uaSkip;
  EXPECT_TRUE(boxes.PSUpdateRecord(TUpdateKind::ukDelete, delta));
  EXPECT_EQ(Select("SELECT ID FROM Box").size(), 3u) << "the update object applied it";

  // An update object of another kind carries no SQL.
  struct TOtherUpdater : TBriselDataSetUpdateObject {
    using TBriselDataSetUpdateObject::TBriselDataSetUpdateObject;
    TBriselDataSet* DataSet = nullptr;
    TBriselDataSet* GetDataSet() override { return DataSet; }
    void SetDataSet(TBriselDataSet* dataSet) override { DataSet = dataSet; }
    void Apply(TUpdateKind) override {}
  };
  // The handler still answers uaSkip, so the new object is reached. If the old texts were still in
  // use, the delete would find box 1 already gone and raise an error instead of returning false.
  boxes.SetUpdateObject(new TOtherUpdater(&boxes));
  EXPECT_FALSE(boxes.PSUpdateRecord(TUpdateKind::ukDelete, delta));
}

// ---------------------------------------------------------------------------
// The table

TEST_F(ProviderSupportTest, TheTableNamesItselfAndTakesACommandTextAsItsTable) {
  TBriselTable& table = NewTable("Box");
  EXPECT_EQ(table.PSGetTableName(), "Box");
  // An empty command text is ignored and does not clear the table name.
  table.PSSetCommandText("");
  EXPECT_EQ(table.PSGetTableName(), "Box");
  table.PSSetCommandText("Loose");
  EXPECT_EQ(table.TableName(), "Loose");
  table.Open();
  EXPECT_EQ(Column(table, "Code"), (std::vector<std::string>{"L1", "L2"}));
}

TEST_F(ProviderSupportTest, KeyFieldsComeFromTheFieldsElseTheFirstUniqueIndexTheDataSetHasAllFieldsOf) {
  // An empty InKey marks no field. A row with a field to mark must also have Open set, because
  // these tables get their fields only by opening.
  struct TCase {
    std::string Table;
    bool Open;
    std::string InKey;  // a field marked pfInKey
    std::string Expected;
  };
  // A marked field wins over the indexes: with Code marked, Box answers "Code" although its
  // primary key is ID. A closed Box still finds its key through the index definitions, and a table
  // that does not exist gives an empty text and no error.
  const std::vector<TCase> cases = {
      {"Box", true, "", "ID"},
      {"Box", false, "", "ID"},
      {"Box", true, "Code", "Code"},
      // The default primary index is on RecordID, which is no field of the
      // dataset: the next unique index serves.
      {"Loose", true, "", "Code"},
      {"Nowhere", false, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table + (c.Open ? " open" : " closed"));
    TBriselTable& table = NewTable(c.Table);
    if (c.Open) table.Open();
    // Has to follow the opening, which creates the field that is marked here.
    if (!c.InKey.empty()) table.FieldByName(c.InKey)->ProviderFlags.Include(TProviderFlag::pfInKey);
    EXPECT_EQ(table.PSGetKeyFields(), c.Expected);
  }
  // Persistent fields without the key's: no unique index serves.
  TBriselTable& partial = NewTable("Loose");
  // With a persistent field the dataset has Name and nothing else. The default primary index needs
  // RecordID and ByCode needs Code, so neither can identify a record through this dataset's
  // fields.
  auto* name = new TStringField(&partial);
  name->SetFieldName("Name");
  name->SetSize(20);
  name->SetDataSet(&partial);
  EXPECT_EQ(partial.PSGetKeyFields(), "");
}

TEST_F(ProviderSupportTest, TheDefaultOrderIsTheIndexInUseElseTheTablesKey) {
  struct TCase {
    std::string Table;
    std::string IndexName;
    std::string IndexFieldNames;
    bool Open;
    std::string Fields;  // "-": none
  };
  const std::vector<TCase> cases = {
      {"Box", "", "", true, "ID"},
      {"Box", "ByLocation", "", true, "LocationID"},
      {"Box", "", "LocationID", true, "LocationID"},
      {"Loose", "ByName", "", true, "Name"},
      {"Loose", "", "", true, "Code"},    // RecordID is no field: the unique index
      {"Loose", "Nope", "", false, "-"},  // no index of that name, and no fields yet
      {"Box", "", "Name", false, "-"},    // no index for the fields
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table + "/" + c.IndexName + "/" + c.IndexFieldNames);
    TBriselTable& table = NewTable(c.Table, c.IndexName);
    // Skipped when empty, so that a row which names an index keeps that choice untouched.
    if (!c.IndexFieldNames.empty()) table.SetIndexFieldNames(c.IndexFieldNames);
    if (c.Open) table.Open();
    std::unique_ptr<TIndexDef> order = table.PSGetDefaultOrder();
    if (c.Fields == "-") {
      // No usable order is a null result and not an error, even when the index name or the index
      // fields match nothing.
      EXPECT_EQ(order, nullptr);
      continue;
    }
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Fields(), c.Fields);
    EXPECT_EQ(order->Collection(), nullptr) << "a copy the caller owns";
  }
}

TEST_F(ProviderSupportTest, IndexDefinitionsAreCopiedByType) {
  TBriselTable& loose = NewTable("Loose");
  std::unique_ptr<TIndexDefs> unique = loose.PSGetIndexDefs(TIndexOption::ixUnique);
  ASSERT_NE(unique, nullptr);
  std::vector<std::string> names = Names(*unique);
  // Guards the call of back() below, which is undefined on an empty list.
  ASSERT_FALSE(names.empty());
  // Only the last definition is pinned down. Others may stand before it, and the loop below checks
  // just that they are unique too.
  EXPECT_EQ(names.back(), "ByCode");
  EXPECT_EQ(unique->Items(static_cast<int>(names.size()) - 1)->Fields(), "Code");
  for (int i = 0; i < unique->Count(); ++i) EXPECT_TRUE(unique->Items(i)->Options().Contains(TIndexOption::ixUnique));

  TBriselTable& boxes = NewTable("Box");
  std::unique_ptr<TIndexDefs> primary = boxes.PSGetIndexDefs(TIndexOption::ixPrimary);
  ASSERT_EQ(primary->Count(), 1);
  EXPECT_EQ(primary->Items(0)->Fields(), "ID");
  // Without an argument the definitions that have some type are copied: the primary key of Box
  // qualifies and ByLocation does not, although the table's own list holds both.
  std::unique_ptr<TIndexDefs> all = boxes.PSGetIndexDefs();
  EXPECT_EQ(all->Count(), 1) << "ByLocation has no type";
  EXPECT_EQ(boxes.IndexDefs().Count(), 2);
}

TEST_F(ProviderSupportTest, ParametersLimitTheTableToTheirKey) {
  struct TCase {
    std::string ParamName;  // empty: by position
    std::int32_t Value;
    std::vector<std::string> Ids;
  };
  // A parameter finds its index field by name, whatever the case, or by position when it has no
  // name: the single unnamed value 20 goes to LocationID, the first field of ByLocation. No box is
  // at 30, which gives an empty range and no error.
  const std::vector<TCase> cases = {
      {"LocationID", 10, {"1", "3"}},
      {"", 20, {"2", "4"}},
      {"locationid", 30, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    TBriselTable& boxes = NewTable("Box", "ByLocation");
    TParams params;
    params.CreateParam(TFieldType::ftInteger, c.ParamName, TParamType::ptInput)->SetAsInteger(c.Value);
    // The table is still closed at this point; being given parameters opens it and limits it to
    // their key.
    boxes.PSSetParams(params);
    ASSERT_TRUE(boxes.Active());
    EXPECT_EQ(Column(boxes, "ID"), c.Ids);
    // An empty list lifts the limit but leaves the table open on the same index, so the boxes come
    // by location: 1 and 3 at 10, then 2 and 4 at 20.
    boxes.PSSetParams(TParams());
    EXPECT_EQ(Column(boxes, "ID"), (std::vector<std::string>{"1", "3", "2", "4"})) << "the range is gone";
  }
  // Without parameters a closed table stays closed.
  TBriselTable& closed = NewTable("Box");
  closed.PSSetParams(TParams());
  EXPECT_FALSE(closed.Active());
  // A field outside the index cannot take a key value.
  TBriselTable& boxes = NewTable("Box", "ByLocation");
  TParams params;
  params.CreateParam(TFieldType::ftString, "Name", TParamType::ptInput)->SetAsString("First");
  EXPECT_EQ(RaisedMessage([&] { boxes.PSSetParams(params); }), "Field 'Name' is not in the current index");
}

// ---------------------------------------------------------------------------
// The query

TEST_F(ProviderSupportTest, TheQueryNamesTheTableOfItsSelectAndTakesACommandTextAsItsSql) {
  TBriselQuery& query = NewQuery("SELECT ID, Name FROM Box b WHERE b.LocationID = :Location");
  // Taken from the text of the SELECT while the query is closed. The answer is the table's name,
  // not its alias b.
  EXPECT_EQ(query.PSGetTableName(), "Box");
  query.PSSetCommandText("");
  EXPECT_EQ(query.PSGetTableName(), "Box");
  query.PSSetCommandText("SELECT * FROM Box JOIN Loose ON Box.Code = Loose.Code");
  // A join reads from two tables, so there is no single one that updates could go to, and the name
  // is empty.
  EXPECT_EQ(query.PSGetTableName(), "");
  query.PSSetCommandText("DELETE FROM Box WHERE ID = :ID");
  // The new command text brings its own parameter list: :Location is gone and :ID has taken its
  // place. The value is set after the text for that reason.
  ASSERT_EQ(query.Params().Count(), 1);
  query.Params().Items(0)->SetAsInteger(3);
  query.PSExecute();
  // PSExecute suits itself to the statement: a DELETE runs and leaves the query closed with its
  // row count, while the SELECT below leaves it open on its result.
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RowsAffected(), 1);
  EXPECT_EQ(Select("SELECT ID FROM Box ORDER BY ID"), (std::vector<std::string>{"1", "2", "4"}));
  query.PSSetCommandText("SELECT ID FROM Box ORDER BY ID");
  query.PSExecute();
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(Column(query, "ID"), (std::vector<std::string>{"1", "2", "4"}));
}

TEST_F(ProviderSupportTest, TheQuerysOrderIsItsOrderBy) {
  // The second sort item is a column number and stands for Code, the first column of the result.
  // Until that is known no order is given at all, not even the part for Name.
  TBriselQuery& query = NewQuery("SELECT Code, Name FROM Box ORDER BY Name DESC, 1");
  EXPECT_EQ(query.PSGetDefaultOrder(), nullptr) << "column 1 is not known before the query opens";
  query.Open();
  std::unique_ptr<TIndexDef> order = query.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "Name;Code");
  // Fields lists both sort fields in order, while DescFields repeats only those that sort
  // downwards.
  EXPECT_EQ(order->DescFields(), "Name");
  query.Close();
  query.SetSQL("SELECT * FROM Box");
  EXPECT_EQ(query.PSGetDefaultOrder(), nullptr);
}

TEST_F(ProviderSupportTest, TheQuerysParametersGoToAndComeFromTheProvider) {
  TBriselQuery& query = NewQuery("SELECT ID FROM Box WHERE LocationID = :Location AND Name <> :Name ORDER BY ID");
  query.ParamByName("Location")->SetAsInteger(10);
  // The list belongs to the query, which fills the same object again at the next call. A caller
  // must not free it, and values read through an older pointer change with that call.
  TParams* copy = query.PSGetParams();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->Count(), 2);
  EXPECT_EQ(copy->Items(0)->Name(), "Location");
  EXPECT_EQ(copy->Items(0)->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(copy->Items(0)->AsInteger(), 10);
  EXPECT_EQ(copy->Items(1)->Name(), "Name");
  EXPECT_TRUE(copy->Items(1)->IsNull());

  // Values by name; the query closes and runs with them at its next opening.
  query.ParamByName("Name")->SetAsString("");
  query.Open();
  EXPECT_EQ(Column(query, "ID"), (std::vector<std::string>{"1", "3"}));
  // Given in another order than in the SQL, with one name in lower case and one the query does not
  // have. Matching by name puts both values in place and passes over "Other", so the count stays
  // at 2.
  TParams params;
  params.CreateParam(TFieldType::ftString, "name", TParamType::ptInput)->SetAsString("Second");
  params.CreateParam(TFieldType::ftInteger, "Location", TParamType::ptInput)->SetAsInteger(20);
  params.CreateParam(TFieldType::ftInteger, "Other", TParamType::ptInput)->SetAsInteger(1);
  query.PSSetParams(params);
  EXPECT_FALSE(query.Active());
  ASSERT_EQ(query.Params().Count(), 2);
  EXPECT_EQ(query.PSGetParams(), copy) << "the same list, made again";
  EXPECT_EQ(copy->Items(0)->AsInteger(), 20);
  EXPECT_EQ(copy->Items(1)->AsString(), "Second");
  query.Open();
  // Boxes 2 and 4 are at location 20, and box 2 is the one named "Second", which leaves 4.
  EXPECT_EQ(Column(query, "ID"), (std::vector<std::string>{"4"}));

  // Even an empty list closes the open query, unlike a table, which stays open; the values set
  // before remain for the next opening.
  query.PSSetParams(TParams());
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.ParamByName("Location")->AsInteger(), 20) << "no list keeps the values";
}

}  // namespace
}  // namespace brisel
