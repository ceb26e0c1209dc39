// A remote cursor's whole-table operations against the database server in
// a process of its own: tables made, renamed, emptied, copied, altered,
// optimized, verified and deleted, indexes added and deleted, text files and
// table streams, each seen afterwards by opening the table in the served
// folder; the server's progress, log and data-loss questions reaching the
// cursor's events; and what a read-only user or a bad name is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/cursor/transfer/TableStream.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Drives whole-table calls from two client sessions, Carol's, which may change tables, and Bob's,
// which may not. The fixture fills Box by local SQL and then logs both users in; the tests build
// short-lived cursors through On and run their operations on them. Seen reads the same files
// through a separate local session, so a result counts when it is on disk, not when the remote
// cursor reports it. Cursors from On ask for exclusive use, so a test lets an open one go before
// Seen looks. The last test replays one change stream against a served and a local table and
// compares the two runs.
constexpr int BoxRows = 40;

// What a session of this process finds when it opens a table of the
// served folder.
struct TSeen {
  // Tells a missing table from an empty one, since both report 0 Records.
  bool Exists = false;
  std::vector<std::string> Fields;
  std::vector<std::string> Indexes;  // the secondary ones
  std::int32_t Records = 0;
};

// The fields match Box in type and size, which lets Item take Box's text file and stream later on.
// Unlike Box, it starts with a secondary index.
TTableDefinition ItemDefinition() {
  TTableDefinition definition;
  definition.Fields = {Field(1, "ID", TDataType::Integer), Field(2, "Name", TDataType::String, TSubType::None, 20)};
  // Slot 0 holds the primary index and the secondary ones start at slot 1. SecondaryIndexCount
  // leaves the primary out, so two filled slots give a count of 1. An index names its fields by
  // the number passed to Field: {2} is Name.
  definition.Indexes[0] = Index("", {1});
  definition.Indexes[1] = Index("ByName", {2}, false);
  definition.SecondaryIndexCount = 1;
  return definition;
}

class RemoteTableOps : public TServedSales {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns here, before anything below relies on a server
    // that may not be running.
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    std::vector<std::string> sql = {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))"};
    for (int id = 1; id <= BoxRows; ++id)
      sql.push_back("INSERT INTO Box (ID, Name) VALUES (" + std::to_string(id) + ", 'box " + std::to_string(id) + "')");
    // The rows go straight into the served folder before either remote session exists, so neither
    // client has Box open meanwhile.
    RunLocalSql(Root() / "sales", sql);
    // The engine is shared by the whole process and may still be active from an earlier test.
    if (!GetDataEngine().Active()) GetDataEngine().Activate("cartavelo.lck");
    Carol = Start("carol");
    Bob = Start("bob");
  }
  void TearDown() override {
    // Covers Carol's and Bob's sessions and the local ones a test adds to the list. They go before
    // the base class's own tear-down; the two directory pointers must not be used after this.
    for (TDataSession* session : Sessions) GetDataEngine().FreeSession(session);
    TServedSales::TearDown();
  }

  TDataDirectory* Start(const std::string& user) {
    TDataSession& session = GetDataEngine().CreateSession();
    // Recorded before the login, so that TearDown frees the session even when StartRemoteSession
    // raises.
    Sessions.push_back(&session);
    StartRemoteSession(session, {.Port = Server.MainPort, .User = user, .Password = "pw", .TimeoutMs = 20000});
    return &session.OpenDirectory("Sales", "", false);
  }

  // A cursor of the database naming table; opened when asked.
  static std::unique_ptr<TDataCursor> On(TDataDirectory& db, const std::string& table, bool open = false) {
    // The caller owns the cursor. Written as On(...)->Call(), it dies at the end of the statement,
    // and its hold on the table ends before the next line looks at the files.
    auto cursor = std::make_unique<TDataCursor>(db, false);
    cursor->SetTableName(table);
    // Asked for before the open. Calls such as CreateTable, RenameTable and DeleteTable are run
    // here on a cursor that was left closed.
    cursor->SetExclusive(true);
    if (open) cursor->OpenCursor(false, false);
    return cursor;
  }

  TSeen Seen(const std::string& table) {
    TSeen seen;
    // Looks for the data file first, so a missing table comes back as a default TSeen instead of
    // being opened.
    if (!fs::exists(Root() / "sales" / (table + GetDataEngine().Settings().TableDataExtension))) return seen;
    TDataSession& session = GetDataEngine().CreateSession();
    {
      // Opened by folder path in a session that was given no remote link, so what is read is the
      // files themselves and not the server's answer about them.
      TDataDirectory& db = session.OpenDirectory("Look", (Root() / "sales").string(), false);
      TDataCursor cursor(db, false);
      cursor.SetTableName(table);
      cursor.OpenCursor(false, false);
      seen.Exists = true;
      for (std::int32_t n = 1; n <= cursor.GetFieldCount(); ++n)
        seen.Fields.push_back(cursor.GetFieldDefByPosition(n).FieldName);
      // Starts at 1 to pass over the primary index, so a table with a primary key alone gives an
      // empty list.
      for (std::int32_t n = 1; n <= cursor.Table()->GetIndexCount(); ++n)
        seen.Indexes.push_back(cursor.GetIndexDef(n).IndexName);
      seen.Records = cursor.GetRecordCount();
      cursor.CloseCursor(0);
    }
    // The inner block has ended by now: the cursor has to be gone before the session it works in
    // is freed.
    GetDataEngine().FreeSession(&session);
    return seen;
  }

  // Every session to be freed at the end of the test; a test that creates one of its own adds it
  // here.
  std::vector<TDataSession*> Sessions;
  TDataDirectory* Carol = nullptr;
  TDataDirectory* Bob = nullptr;
};

TEST_F(RemoteTableOps, TablesAreMadeRenamedEmptiedCopiedAndDeletedOnTheServer) {
  TTableDefinition definition = ItemDefinition();
  On(*Carol, "Item")->CreateTable({}, definition);
  TSeen item = Seen("Item");
  ASSERT_TRUE(item.Exists);
  EXPECT_EQ(item.Fields, (std::vector<std::string>{"ID", "Name"}));
  EXPECT_EQ(item.Indexes, std::vector<std::string>{"ByName"});

  On(*Carol, "Item")->RenameTable("Thing");
  EXPECT_FALSE(Seen("Item").Exists);
  EXPECT_EQ(Seen("Thing").Fields, item.Fields);

  {
    // The block bounds the exclusive open: box is destroyed at its end, before Seen opens the same
    // table.
    auto box = On(*Carol, "Box", true);
    // The copy has to come before the emptying. Copy then keeps the 40 rows while Box drops to 0,
    // which shows that the two tables share no data.
    box->CopyTable("", "Copy", true, false);
    box->EmptyTable();
    EXPECT_EQ(box->GetRecordCount(), 0);
  }
  EXPECT_EQ(Seen("Box").Records, 0);
  EXPECT_EQ(Seen("Copy").Records, BoxRows);

  On(*Carol, "Thing")->DeleteTable();
  EXPECT_FALSE(Seen("Thing").Exists);
}

TEST_F(RemoteTableOps, IndexesChangeOnTheOpenCursorWithTheServersProgress) {
  // Declared outside the block so that it outlives the cursor whose handler writes to it.
  std::vector<std::int32_t> percents;
  {
    auto box = On(*Carol, "Box", true);
    box->SetProgressEvent([&](std::int32_t percent) { percents.push_back(percent); });
    TIndexDefinition byName = Index("ByName", {2}, false);
    box->AddSecondaryIndex(byName, false, 1, 0);
    // Name first, then ID: the order in the list is the order of the key's fields.
    TIndexDefinition byBoth = Index("ByBoth", {2, 1});
    box->AddSecondaryIndex(byBoth, false, 0, 0);
    // The same cursor has lived through both index builds and must still see all 40 rows.
    EXPECT_EQ(box->GetRecordCount(), BoxRows);
  }
  EXPECT_FALSE(percents.empty());
  EXPECT_EQ(Seen("Box").Indexes, (std::vector<std::string>{"ByName", "ByBoth"}));

  // A fresh cursor for each deletion, gone at the end of the statement, so the checks between them
  // read a table that nobody holds.
  On(*Carol, "Box", true)->DeleteIndex("ByName");
  EXPECT_EQ(Seen("Box").Indexes, std::vector<std::string>{"ByBoth"});
  // Removes ByBoth, the one secondary index left. The records must survive it, hence the count
  // below.
  On(*Carol, "Box", true)->DeleteAllIndexes();
  TSeen bare = Seen("Box");
  EXPECT_TRUE(bare.Indexes.empty());
  EXPECT_EQ(bare.Records, BoxRows);

  // Passed as not unique on purpose. AddPrimaryIndex corrects the caller's own definition, which
  // is why Unique is read back from this variable at the end.
  TIndexDefinition primary = Index("", {1}, false);
  On(*Carol, "Box", true)->AddPrimaryIndex(primary, false, 0, 0);
  EXPECT_EQ(Seen("Box").Records, BoxRows);
  // The primary index is unique whatever the caller said: a second row of
  // the same ID is refused by the server's table.
  EXPECT_TRUE(primary.Unique);
}

TEST_F(RemoteTableOps, MaintenanceRunsOnTheServerAndReportsToTheCursor) {
  std::vector<std::string> steps, lines;
  std::vector<std::int32_t> percents;
  // Left closed: repair, upgrade, optimize and alter all run through this one cursor without
  // opening it, so Seen can look at Box between the calls. The lists above are declared first and
  // so outlive the handlers that fill them.
  auto box = On(*Carol, "Box");
  box->SetStepProgressEvent([&](std::string_view step, std::int32_t) {
    steps.emplace_back(step);
    return true;
  });
  box->SetLogEvent([&](std::string_view line) { lines.emplace_back(line); });
  box->SetProgressEvent([&](std::int32_t percent) { percents.push_back(percent); });

  // Steps and log lines are asked for in the options as well as having handlers installed; the
  // plain repair further down asks for neither.
  EXPECT_TRUE(box->RepairTable({.VerifyOnly = true, .StepProgressWanted = true, .LogWanted = true}));
  EXPECT_FALSE(steps.empty());
  EXPECT_FALSE(lines.empty());
  EXPECT_TRUE(box->RepairTable({.ForceIndexRebuild = true}));
  box->UpgradeTable(false, false);
  // Returns the number of rows kept, so all 40 must come through the optimizing.
  EXPECT_EQ(box->OptimizeTable("", true, true), BoxRows);
  EXPECT_FALSE(percents.empty());

  // Alter asks before it drops a field's values: an answer to stop leaves
  // the table as it was and the alter says so; one to go on drops them.
  TTableDefinition narrower;
  // Neither the number 2 nor the name Name appears here, so the alter sees Name as dropped and
  // Note, number 3, as new. ID stays as it was and loses nothing.
  narrower.Fields = {Field(1, "ID", TDataType::Integer), Field(3, "Note", TDataType::String, TSubType::None, 10)};
  narrower.Indexes[0] = Index("", {1});
  // Stop has to come first. It leaves Name in place, so the second round still has values to ask
  // about; after going on there would be none left to lose.
  for (const bool goOn : {false, true}) {
    SCOPED_TRACE(goOn ? "go on" : "stop");
    std::vector<std::string> lost;
    box->SetDataLostEvent([&](std::int32_t, std::string_view context, bool& continueForAll, bool& continueThis) {
      lost.emplace_back(context);
      // Both answers are set alike. With false AlterTable returns false and the fields stay ID and
      // Name; with true it returns true and they become ID and Note.
      continueThis = goOn;
      continueForAll = goOn;
    });
    EXPECT_EQ(box->AlterTable({}, narrower, {.NoBackup = true, .DataLostWanted = true}), goOn);
    // One question per run, about Name alone, although 40 rows hold values in that field.
    EXPECT_EQ(lost, std::vector<std::string>{"Name"});
    EXPECT_EQ(Seen("Box").Fields,
              goOn ? (std::vector<std::string>{"ID", "Note"}) : (std::vector<std::string>{"ID", "Name"}));
  }
  EXPECT_EQ(Seen("Box").Records, BoxRows);
  // The session's next open learns the new description.
  auto again = On(*Carol, "Box", true);
  // Fatal on a mismatch, because the next check reads field 2 by its position.
  ASSERT_EQ(again->GetFieldCount(), 2);
  EXPECT_EQ(again->GetFieldDefByPosition(2).FieldName, "Note");
  EXPECT_EQ(again->GetRecordCount(), BoxRows);
}

TEST_F(RemoteTableOps, TextFilesStayInTheTransferFolderAndStreamsCarryWholeTables) {
  std::vector<std::uint8_t> stream;
  {
    auto box = On(*Carol, "Box", true);
    TTransferOptions options;
    options.FileName = "box.txt";
    // The field list is taken from the open cursor, so the file holds every column in table order.
    for (std::int32_t n = 1; n <= box->GetFieldCount(); ++n) options.Fields.push_back(box->GetFieldDefByPosition(n));
    EXPECT_EQ(box->ExportTable(options), BoxRows);
    EXPECT_TRUE(fs::exists(Root() / "transfer" / "box.txt"));
    // One relative and one absolute path. Seen from the transfer folder both lead to the same
    // place, box.txt directly under Root, so the single check after the loop covers the two.
    for (const std::string& outside : {std::string("../box.txt"), (Root() / "box.txt").string()}) {
      options.FileName = outside;
      EXPECT_EQ(EngineErrorCode([&] { box->ExportTable(options); }), BRISEL_REMOTEINVREQUEST) << outside;
    }
    EXPECT_FALSE(fs::exists(Root() / "box.txt"));
    // Kept beyond the block, since Item is loaded from these bytes once Box has been closed.
    stream = box->SaveToStream(false, TStreamMode::Plain);
    EXPECT_FALSE(stream.empty());
  }

  TTableDefinition definition = ItemDefinition();
  On(*Carol, "Item")->CreateTable({}, definition);
  {
    auto item = On(*Carol, "Item", true);
    TTransferOptions options;
    options.FileName = "box.txt";
    for (std::int32_t n = 1; n <= item->GetFieldCount(); ++n) options.Fields.push_back(item->GetFieldDefByPosition(n));
    EXPECT_EQ(item->ImportTable(options), BoxRows);
    // Emptied between the two loads because both bring the same 40 IDs, which the primary key
    // would refuse a second time. It also means that the final count comes from the stream alone.
    item->EmptyTable();
    item->LoadFromStream(stream, false, false, TStreamMode::Plain);
    EXPECT_EQ(item->GetRecordCount(), BoxRows);
  }
  EXPECT_EQ(Seen("Item").Records, BoxRows);
}

TEST_F(RemoteTableOps, AReadOnlyUserAndBadNamesAreRefused) {
  TTableDefinition definition = ItemDefinition();
  struct TCase {
    const char* What;
    TDataDirectory* Db;
    std::function<void(TDataDirectory&)> Run;
    // The engine error the call must raise.
    int Code;
  };
  // Wraps a call on a closed cursor naming the table. The cursor lives just for that call, so one
  // case leaves nothing open for the next.
  auto named = [](const char* table, std::function<void(TDataCursor&)> run) {
    return [table, run](TDataDirectory& db) { run(*On(db, table)); };
  };
  // The same for calls that need Box open. The open itself has to succeed for Bob too, otherwise
  // the case would end with the open's error instead of the call's.
  auto opened = [](std::function<void(TDataCursor&)> run) {
    return [run](TDataDirectory& db) { run(*On(db, "Box", true)); };
  };
  TIndexDefinition byName = Index("ByName", {2}, false);
  const std::vector<TCase> cases = {
      {"create", Bob, named("Item", [&](TDataCursor& c) { c.CreateTable({}, definition); }), BRISEL_REMOTENOTAUTH},
      {"delete", Bob, named("Box", [](TDataCursor& c) { c.DeleteTable(); }), BRISEL_REMOTENOTAUTH},
      {"rename", Bob, named("Box", [](TDataCursor& c) { c.RenameTable("Gone"); }), BRISEL_REMOTENOTAUTH},
      {"optimize", Bob, named("Box", [](TDataCursor& c) { c.OptimizeTable("", true, false); }), BRISEL_REMOTENOTAUTH},
      {"repair", Bob, named("Box", [](TDataCursor& c) { c.RepairTable({}); }), BRISEL_REMOTENOTAUTH},
      {"empty", Bob, opened([](TDataCursor& c) { c.EmptyTable(); }), BRISEL_REMOTENOTAUTH},
      // The server opens the table read-only for him: the client refuses
      // an index before it asks, as for a read-only local table.
      {"add an index", Bob, opened([&](TDataCursor& c) { c.AddSecondaryIndex(byName, false, 0, 0); }), BRISEL_OSEACCES},
      {"import", Bob, opened([](TDataCursor& c) {
         // This test exports no box.txt, yet the expected error is about rights: Bob is refused
         // for who he is and not for a missing file.
         TTransferOptions options;
         options.FileName = "box.txt";
         c.ImportTable(options);
       }),
       BRISEL_REMOTENOTAUTH},
      // A cursor keeps only the file-name part of its table's name: the
      // names that reach the server unchanged are the new and target ones.
      {"a new name with a path", Carol, named("Box", [](TDataCursor& c) { c.RenameTable("../Box"); }),
       BRISEL_REMOTEINVREQUEST},
      {"a new name with a drive", Carol, named("Box", [](TDataCursor& c) { c.RenameTable("c:Box"); }),
       BRISEL_REMOTEINVREQUEST},
      {"a copy named with a path", Carol, opened([&](TDataCursor& c) { c.CopyTable("", "../Copy", true, false); }),
       BRISEL_REMOTEINVREQUEST},
      {"a copy into a folder", Carol,
       opened([&](TDataCursor& c) { c.CopyTable(Root().string(), "Copy", true, false); }), BRISEL_REMOTENODB},
  };
  for (const TCase& c : cases) EXPECT_EQ(EngineErrorCode([&] { c.Run(*c.Db); }), c.Code) << c.What;

  // The refusals must also have left no trace: Box keeps its rows and gains no index, and Item was
  // not made.
  const TSeen box = Seen("Box");
  EXPECT_EQ(box.Records, BoxRows);
  EXPECT_TRUE(box.Indexes.empty());
  EXPECT_FALSE(Seen("Item").Exists);
  // The folder above the served one is checked as well. A copy named ../Copy and a copy into Root
  // would both have ended there as Copy.dat.
  EXPECT_FALSE(fs::exists(Root() / "Item.dat"));
  EXPECT_FALSE(fs::exists(Root() / "Copy.dat"));
}

// One record of a client's changes: inserted when RecordNo is 0, else a
// change of that record.
struct TLoadChange {
  std::int32_t RecordNo;
  std::int32_t Id;
  std::string Name;
};

// A stream of changes in the table's own layout, each with a prefix that
// claims no hash (the changes that name a record fail on it).
std::vector<std::uint8_t> ChangesBlock(TDataCursor& cursor, const std::vector<TLoadChange>& changes) {
  std::vector<TStreamField> fields;
  // The record layout below is written for two fields, an integer and a string, so the cursor must
  // be on a table of that shape.
  for (std::int32_t n = 1; n <= 2; ++n) {
    const TFieldDefinition& def = cursor.GetFieldDefByPosition(n);
    fields.push_back({static_cast<std::uint8_t>(def.DataType), def.PhysicalSize, def.PhysicalScale, def.FieldName});
  }
  std::vector<std::uint8_t> block;
  // The header carries the engine's signature digest and the field list, and comes once, before
  // the records.
  WriteStreamHeader(block, GetDataEngine().SignatureDigest(), fields);
  const auto int32 = [&](std::int32_t value) {
    std::uint8_t bytes[4];
    StoreInt32(bytes, value);
    block.insert(block.end(), bytes, bytes + 4);
  };
  for (const TLoadChange& change : changes) {
    // Each record takes 31 bytes plus the size of the name field: 4 for the record number, 4 and
    // 16 of zeros, 1 for the kind of change, then a byte of 1 before each value, with 4 bytes for
    // the ID.
    int32(change.RecordNo);
    int32(0);
    block.insert(block.end(), 16, 0);
    // 0 marks an insert and 2 a change of the record named above; the entry for record 99 is the
    // one that takes the 2.
    block.push_back(change.RecordNo == 0 ? 0 : 2);
    block.push_back(1);
    int32(change.Id);
    std::vector<std::uint8_t> name(fields[1].Size, 0);
    // Copies at most one byte less than the field holds, so a long name is cut and a zero still
    // ends it.
    std::memcpy(name.data(), change.Name.data(), std::min(name.size() - 1, change.Name.size()));
    block.push_back(1);
    block.insert(block.end(), name.begin(), name.end());
  }
  return block;
}

// Gives 0 both for an empty record and for a null ID, so 0 must not be used as a real ID in these
// tests.
std::int32_t IdIn(TDataCursor& cursor, std::span<const std::uint8_t> record) {
  if (record.empty()) return 0;
  std::vector<std::uint8_t> value(4, 0);
  bool isNull = true;
  cursor.GetField(1, record, isNull, value);
  return isNull ? 0 : LoadInt32(value.data());
}

// The table's rows as "ID name", in primary key order.
std::vector<std::string> RowsOf(TDataCursor& cursor) {
  std::vector<std::string> rows;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    // One byte longer than the field and filled with zeros, so the text is terminated even when
    // the name fills the whole field.
    std::vector<std::uint8_t> name(static_cast<std::size_t>(cursor.GetFieldDefByPosition(2).PhysicalSize) + 1, 0);
    bool isNull = true;
    cursor.GetField(2, record, isNull, name);
    rows.push_back(std::to_string(IdIn(cursor, record)) + " " + reinterpret_cast<const char*>(name.data()));
  }
  return rows;
}

// What a load's handler was asked, one line per call.
struct TLoadRun {
  std::vector<std::string> Calls;
  std::vector<std::string> Rows;
  int Code = 0;  // the load's error, 0 when it ended well
};

TEST_F(RemoteTableOps, AServedLoadAsksTheClientAboutEachFailedRecordAsALocalLoadAsksItsHandler) {
  // Two inserts of taken IDs, a change of a record past the file, and
  // good inserts between them.
  const std::vector<TLoadChange> changes = {{0, 10, "ten"},   {0, 1, "dup one"}, {0, 11, "eleven"},
                                            {99, 12, "gone"}, {0, 2, "dup two"}, {0, 13, "thirteen"}};
  // What the handler answers in one round, and whether there is a handler.
  struct TCase {
    const char* What;
    bool Installed;
    std::vector<int> Answers;  // by call; the last one repeats
  };
  const std::vector<TCase> cases = {
      {"skip each", true, {7}},
      {"stop at the second", true, {7, ServerAnswer::Abort}},
      {"raise at the first", true, {ServerAnswer::Raise}},
      {"retry each with another ID, once", true, {ServerAnswer::Retry, 7}},
      {"no handler", false, {}},
  };
  fs::create_directories(Root() / "here");
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A new table for each case, Tag1, Tag2 and so on, so rows loaded in one round can't turn into
    // duplicates in the next.
    const std::string table = "Tag" + std::to_string(++round);
    const std::vector<std::string> sql = {"CREATE TABLE " + table + " (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))",
                                          "INSERT INTO " + table + " (ID, Name) VALUES (1, 'a')",
                                          "INSERT INTO " + table + " (ID, Name) VALUES (2, 'b')"};
    RunLocalSql(Root() / "sales", sql);
    // The local twin starts from the same two rows, so any difference afterwards comes from the
    // load.
    RunLocalSql(Root() / "here", sql);
    // Used unchanged for both sides; the cursor passed in alone decides whether the load is served
    // or local.
    const auto load = [&](TDataCursor& cursor) {
      TLoadRun run;
      if (c.Installed)
        cursor.Transfer().SetServerCallback([&](std::int32_t recordNo, std::vector<std::uint8_t>& record,
                                                TServerRecordKind kind, const EBriselEngineError& error,
                                                std::span<const std::uint8_t> current) {
          // The index is the number of earlier calls, held at the last answer. With {7, Abort} the
          // first call gets 7 and the second Abort; with {Retry, 7} the first failure is retried
          // and the later ones get 7.
          const int answer = c.Answers[std::min(run.Calls.size(), c.Answers.size() - 1)];
          // Noted before the retry below changes the record, so the line shows the ID that failed.
          // The size of the current record is included, which makes the comparison cover what was
          // passed along with the error.
          run.Calls.push_back(std::to_string(recordNo) + " " + std::to_string(static_cast<int>(kind)) + " " +
                              std::to_string(IdIn(cursor, record)) + " " + std::to_string(error.ErrorCode) + " " +
                              std::to_string(current.size()));
          if (answer == ServerAnswer::Retry) {
            std::vector<std::uint8_t> id(4, 0);
            StoreInt32(id.data(), IdIn(cursor, record) + 100);
            // Written into the record that was passed by reference, so the retry uses the new ID:
            // the duplicate 1 becomes 101, which no other row has.
            cursor.PutField(1, record, false, false, std::span<const std::uint8_t>(id));
          }
          return answer;
        });
      // The error is turned into a code, so the rows loaded before a failure can still be read on
      // the next line.
      run.Code = EngineErrorCode(
          [&] { cursor.LoadFromStream(ChangesBlock(cursor, changes), false, false, TStreamMode::Server); });
      run.Rows = RowsOf(cursor);
      return run;
    };
    TLoadRun served;
    served = load(*On(*Carol, table, true));
    TLoadRun local;
    {
      TDataSession& session = GetDataEngine().CreateSession();
      // Left to TearDown to free. The cursor made in the next statement is gone well before that.
      Sessions.push_back(&session);
      local = load(*On(session.OpenDirectory("Here", (Root() / "here").string(), false), table, true));
    }
    EXPECT_EQ(served.Calls, local.Calls);
    EXPECT_EQ(served.Rows, local.Rows);
    EXPECT_EQ(served.Code, local.Code);
    // Each case ends as its answers say.
    EXPECT_EQ(served.Calls.empty(), !c.Installed);
    // An error is expected without a handler or when the first answer is Raise; Abort stops the
    // load with code 0. The test for Installed must come first, because Answers is empty when
    // there is no handler.
    EXPECT_EQ(served.Code != 0, !c.Installed || c.Answers[0] == ServerAnswer::Raise);
  }
}

}  // namespace
}  // namespace brisel
