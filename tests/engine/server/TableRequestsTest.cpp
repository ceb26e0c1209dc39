// The table maintenance requests, spoken as raw messages to a server in a
// process of its own: definition blocks and what is refused in them, the
// right each request needs, table names and file paths a client may not
// reach, copies to databases out of reach, streams and the full-text
// parameters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/definitions/TableDefinitionBlock.h"
#include "engine/lib/ByteOrder.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/FileContents.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// ID and Name are used twice: as the fields of the tables that CreateFields asks for and as the
// column list in TransferFields. A change here must also suit the INSERT statements, and the SQL
// that creates Copy in the stream test with the same two columns.
TTableDefinition TwoFields() {
  TTableDefinition d;
  TFieldDefinition id;
  id.FieldNo = 1;
  id.FieldName = "ID";
  id.DataType = TDataType::Integer;
  TFieldDefinition name;
  name.FieldNo = 2;
  name.FieldName = "Name";
  name.DataType = TDataType::String;
  name.Size = 20;
  d.Fields = {id, name};
  return d;
}

// The fields of REQUEST_CREATETABLE after the cursor handle.
TFieldWriter CreateFields(std::uint32_t cursor, const std::string& name, const TTableDefinition& definition,
                          const TTableAttributes& attributes = {}) {
  TFieldWriter w = Handle(cursor);
  w.Text(name);
  w.Boolean(false);
  // withFieldCount writes the start of this same block by hand, so a change in the layout of the
  // block has to be made there too.
  WriteTableDefinitionBlock(w, attributes, definition, {}, false);
  return w;
}

// Fixture for the requests: SetUp leaves Carol logged in, Sales open as CarolSales and an empty
// table Box in it. The helpers build the fields of requests, and the tests send them and compare
// the reply codes. OpenTable has to run before anything that calls Position, because it learns the
// bookmark size that Position writes.
class TableRequests : public TServedSales {
 protected:
  void SetUp() override {
    // A fatal assertion inside a called function only ends that function. The wrapper ends this
    // SetUp as well, so nothing below runs against a server that did not come up.
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    ASSERT_NO_FATAL_FAILURE(AddDatabase("Archive", "archive"));
    // Carol may read Archive but not create there, which is what the copy test needs: a database
    // she can name and still may not copy into.
    Grant("Archive", "carol", ReadRight);
    LogIn(Carol, "carol");
    CarolSales = OpenDatabase(Carol, "Sales");
    ASSERT_EQ(Carol.Call(REQUEST_CREATETABLE, CreateFields(NewCursor(Carol, CarolSales), "Box", TwoFields())).Code, 0);
  }

  // A cursor opened on table; the size of its bookmarks (the open reply
  // ends with the bookmark, the two end flags and the index number).
  std::uint32_t OpenTable(TTestClient& client, std::uint32_t database, const std::string& table) {
    // Non-fatal checks are used here because the function returns a value, and gtest's fatal
    // assertions compile only in functions that return void.
    const std::uint32_t cursor = NewCursor(client, database);
    TReply r = OpenCursor(client, cursor, table);
    EXPECT_EQ(r.Code, 0) << table;
    const std::vector<std::uint8_t>& p = r.Payload;
    // Looks for the smallest n where the four bytes before an n-byte bookmark hold n itself, with
    // 15 more bytes behind the bookmark. In a payload of 60 bytes and n = 4, the length is read at
    // offset 37, the bookmark takes 41 to 44 and the rest begins at 45. The bound n + 19 <= size
    // keeps the read from starting before the payload.
    for (std::size_t n = 1; n + 19 <= p.size(); ++n)
      if (LoadInt32(p.data() + p.size() - 15 - n - 4) == static_cast<std::int32_t>(n)) {
        // When no n fits, the former value stays, which is 4 at the start.
        BookmarkSize = n;
        break;
      }
    return cursor;
  }
  // Runs sql in the database through the statement requests.
  static void Sql(TTestClient& client, std::uint32_t database, const std::string& sql) {
    // A failed assertion returns from Sql only. The calling test goes on, with the failure
    // recorded.
    const std::uint32_t statement = NewStatement(client, database);
    ASSERT_EQ(client.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql)).Code, 0) << sql;
    ASSERT_EQ(client.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, 0) << sql;
    ASSERT_EQ(client.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0);
  }
  // The client position of a cursor that has not moved: the server
  // ignores it on a cursor's first requests.
  void Position(TFieldWriter& w) const {
    // The bookmark is all zeros, but it must have the length the server expects, or the fields
    // behind it would be read from the wrong place.
    w.Field(std::vector<std::uint8_t>(BookmarkSize, 0));
    w.Boolean(true);
    w.Boolean(false);
  }
  // Export and import take the same fields, so both are built here: the cursor and its position,
  // the file name, the separator, the columns and the formats. The file name goes out unchanged,
  // which lets the tests send names that must be refused.
  TFieldWriter TransferFields(std::uint32_t cursor, const std::string& file) {
    TFieldWriter w = Handle(cursor);
    Position(w);
    w.Text(file);
    w.Byte(',');
    // The columns are fixed, so the cursor passed in has to stand on a table with the fields ID
    // and Name.
    const TTableDefinition columns = TwoFields();
    w.Word(static_cast<std::uint16_t>(columns.Fields.size()));
    for (const TFieldDefinition& field : columns.Fields) WriteFieldDefinition(w, field);
    w.Text("yyyy-mm-dd");
    w.Text("hh:nn:ss");
    w.Byte('.');
    w.Boolean(false);
    w.Boolean(false);
    return w;
  }
  std::vector<std::string> TableNames(std::uint32_t database) {
    // The request goes through Carol's connection, so the handle has to be of a database that she
    // opened.
    TReply r = Carol.Call(REQUEST_GETTABLENAMES, Handle(database));
    EXPECT_EQ(r.Code, 0);
    return r.Fields().List();
  }

  TTestClient Carol;
  std::uint32_t CarolSales = 0;
  // One value serves all cursors and clients, and the last OpenTable sets it. That works as long
  // as the tables in a test have bookmarks of the same size.
  std::size_t BookmarkSize = 4;
};

// All cases share one cursor that is never opened, which works because none of them is meant to
// create a table. The closing checks look for what a wrongly accepted request would leave behind:
// a file outside the database or a second table name.
TEST_F(TableRequests, DefinitionBlocksAndNamesOutOfBoundsAreRefusedBeforeTheEngineSeesThem) {
  const std::uint32_t cursor = NewCursor(Carol, CarolSales);
  // Writes the block by hand up to and including the field count. The count can then disagree with
  // what follows it, which a block written from a TTableDefinition does not allow. The callers
  // append the bytes that are to be refused.
  auto withFieldCount = [&](std::uint16_t count) {
    TFieldWriter w = Handle(cursor);
    w.Text("Wide");
    w.Boolean(false);
    TTableAttributes a;
    w.UInt(a.Locale);
    w.Word(1);
    w.Word(0);
    w.Boolean(false);
    w.Text("");
    w.Text("");
    w.Int(4096);
    w.Int(512);
    w.Int(-1);
    WriteTextIndexParams(w, std::nullopt, {}, {});
    w.Boolean(false);
    w.Word(count);
    return w;
  };
  TTableDefinition outside = TwoFields();
  // The field starts at 65530 and takes 21 bytes, so it ends at 65551. That is more than 16 bits
  // hold: a sum cut to 16 bits would come out as 15 and look harmless.
  outside.Fields[1].Offset = 65530;
  outside.Fields[1].PhysicalSize = 21;
  TTableDefinition badKey = TwoFields();
  badKey.SecondaryIndexCount = 1;
  badKey.Indexes[1].IndexName = "ByNothing";
  badKey.Indexes[1].KeyFieldCount = 1;
  // The definition has the fields 1 and 2 only, so a key on field 9 points at nothing.
  badKey.Indexes[1].KeyFields[0] = 9;
  TFieldWriter indexCount = withFieldCount(0);
  // With a field count of 0 no definitions come in between, so this byte stands where the number
  // of secondary indexes is read.
  indexCount.Byte(31);
  // The same start as in withFieldCount, but it breaks off where WriteTextIndexParams would begin.
  // The stop-word count is the first value there and is written directly, since a list of words
  // cannot have a negative length.
  TFieldWriter stopWords = Handle(cursor);
  {
    stopWords.Text("Words");
    stopWords.Boolean(false);
    stopWords.UInt(0);
    stopWords.Word(1);
    stopWords.Word(0);
    stopWords.Boolean(false);
    stopWords.Text("");
    stopWords.Text("");
    stopWords.Int(4096);
    stopWords.Int(512);
    stopWords.Int(-1);
    stopWords.Int(-2);  // no count below -1
  }
  TFieldWriter noType = withFieldCount(1);
  {
    // This definition has the full length, unlike the one of 700 bytes below, so its length gives
    // no ground for refusal.
    std::vector<std::uint8_t> definition(FieldDefinitionSize, 0);
    definition[164] = 77;
    noType.Field(definition);
  }
  TFieldWriter shortDefinition = withFieldCount(1);
  shortDefinition.Field(std::vector<std::uint8_t>(700, 0));

  struct TCase {
    const char* What;
    TFieldWriter Fields;
    int Reply;
  };
  // The last case is the counterpart to the others: its block and its name are well formed, so it
  // gets as far as the existing table and is answered with a different code.
  const TCase cases[] = {
      {"1024 fields", withFieldCount(1024), 11308},
      {"31 secondary indexes", std::move(indexCount), 11308},
      {"a field definition of 700 bytes", std::move(shortDefinition), 11308},
      {"a field of no data type", std::move(noType), 11308},
      {"a field placed past the largest record", CreateFields(cursor, "Outside", outside), 11308},
      {"a key field that names no field", CreateFields(cursor, "BadKey", badKey), 11308},
      {"a stop-word count below -1", std::move(stopWords), 11308},
      {"a name leading out of the database", CreateFields(cursor, "../x", TwoFields()), 11308},
      {"a name with a folder", CreateFields(cursor, "sub/x", TwoFields()), 11308},
      {"a name with a drive", CreateFields(cursor, "c:x", TwoFields()), 11308},
      {"a name of two dots", CreateFields(cursor, "..", TwoFields()), 11308},
      {"an existing table not replaced", CreateFields(cursor, "Box", TwoFields()), 13060},
  };
  for (const TCase& c : cases) EXPECT_EQ(Carol.Call(REQUEST_CREATETABLE, c.Fields).Code, c.Reply) << c.What;
  // A table "../x" taken as a path from the folder of Sales would have its data file here.
  EXPECT_FALSE(fs::exists(Root() / "x.dat"));
  EXPECT_EQ(TableNames(CarolSales), std::vector<std::string>{"Box"});
}

// Bob can open Box in Sales but lacks the rights to change anything. The same requests are sent
// twice, first on his own cursors and then on one of Carol's, and the two reply codes tell a
// missing right from a handle that is not his.
TEST_F(TableRequests, EachRequestNeedsItsRightAndACursorOfTheCallersSession) {
  TTestClient bob;
  LogIn(bob, "bob");
  const std::uint32_t bobSales = OpenDatabase(bob, "Sales");
  const std::uint32_t closed = NewCursor(bob, bobSales);
  const std::uint32_t open = OpenTable(bob, bobSales, "Box");
  const std::uint32_t carols = NewCursor(Carol, CarolSales);

  struct TCase {
    std::uint16_t Code;
    std::uint32_t Cursor;
  };
  // Create, repair, rename and delete name their table in their fields and get the cursor that was
  // never opened. Copy, import and load work on the table under the cursor and get the open one.
  // The cursor therefore suits the request, and the right is what is left to refuse.
  const TCase refused[] = {
      {REQUEST_CREATETABLE, closed},     {REQUEST_ALTERTABLE, closed},    {REQUEST_REPAIRTABLE, closed},
      {REQUEST_UPGRADETABLE, closed},    {REQUEST_EMPTYTABLE, open},      {REQUEST_DELETETABLE, closed},
      {REQUEST_RENAMETABLE, closed},     {REQUEST_OPTIMIZETABLE, closed}, {REQUEST_COPYTABLE, open},
      {REQUEST_IMPORTTABLE, open},       {REQUEST_LOADFROMSTREAM, open},  {REQUEST_ADDPRIMARYINDEX, open},
      {REQUEST_ADDSECONDARYINDEX, open}, {REQUEST_DELETEINDEX, open},     {REQUEST_DELETEALLINDEXES, open},
  };
  // The right is checked before anything past the handle is read.
  for (const TCase& c : refused) EXPECT_EQ(bob.Call(c.Code, Handle(c.Cursor)).Code, 11288) << c.Code;
  // Bob lacks the right here too, yet the code is 11308 and not 11288: the handle is looked up in
  // the caller's own session before any right is checked.
  for (const TCase& c : refused) EXPECT_EQ(bob.Call(c.Code, Handle(carols)).Code, 11308) << c.Code;
  EXPECT_EQ(bob.Call(REQUEST_TEXTINDEXPARAMS, Handle(carols)).Code, 11308);
  // A user who may read may read the table out, to a file of the transfer
  // folder.
  EXPECT_EQ(bob.Call(REQUEST_EXPORTTABLE, TransferFields(open, "bob.txt")).Code, 0);
  EXPECT_TRUE(fs::exists(Root() / "transfer" / "bob.txt"));
  // Read through Carol's session: none of the refused create, copy, rename or delete requests has
  // changed the tables of Sales.
  EXPECT_EQ(TableNames(CarolSales), std::vector<std::string>{"Box"});
}

TEST_F(TableRequests, FilesStayInTheTransferFolderAndCopiesWhereTheUserMayCreate) {
  Sql(Carol, CarolSales, "INSERT INTO Box VALUES (1, 'one')");
  Sql(Carol, CarolSales, "INSERT INTO Box VALUES (2, 'two')");
  const std::uint32_t box = OpenTable(Carol, CarolSales, "Box");

  for (const std::string& outside :
       std::vector<std::string>{"../out.txt", (Root() / "out.txt").string(), "sub/../../out.txt", ""}) {
    // Both directions are tried, because an export could write a file outside the folder and an
    // import could read one.
    EXPECT_EQ(Carol.Call(REQUEST_EXPORTTABLE, TransferFields(box, outside)).Code, 11308) << outside;
    EXPECT_EQ(Carol.Call(REQUEST_IMPORTTABLE, TransferFields(box, outside)).Code, 11308) << outside;
  }
  EXPECT_FALSE(fs::exists(Root() / "out.txt"));
  TReply exported = Carol.Call(REQUEST_EXPORTTABLE, TransferFields(box, "out.txt"));
  ASSERT_EQ(exported.Code, 0);
  // The reply carries the number of rows, one for each of the two INSERT statements above.
  EXPECT_EQ(exported.Fields().Int(), 2);
  ASSERT_TRUE(fs::exists(Root() / "transfer" / "out.txt"));
  // The rows go back into the table they came from. TwoFields declares no index, so no key stands
  // against the second copies, and the count is 2 again.
  TReply imported = Carol.Call(REQUEST_IMPORTTABLE, TransferFields(box, "out.txt"));
  ASSERT_EQ(imported.Code, 0);
  EXPECT_EQ(imported.Fields().Int(), 2);

  // Copies the table under the box cursor and returns only the reply code, so that each
  // destination below is a single line.
  auto copyTo = [&](const std::string& database, const std::string& table) {
    TFieldWriter w = Handle(box);
    w.Text(database);
    w.Text(table);
    w.Boolean(true);
    w.Boolean(false);
    return Carol.Call(REQUEST_COPYTABLE, w).Code;
  };
  EXPECT_EQ(copyTo("Archive", "Copy"), 11288);  // read right only there
  // The folder of Archive exists, but a database is reached by its name and not by its path. The
  // reply is the same as for the unknown name in the next line, so it does not give away that the
  // folder is there.
  EXPECT_EQ(copyTo((Root() / "archive").string(), "Copy"), 11294);
  EXPECT_EQ(copyTo("Nowhere", "Copy"), 11294);
  EXPECT_EQ(copyTo("", "../Copy"), 11308);
  // Checked after the refused copies: a copy that had begun before its refusal would have left
  // files here.
  EXPECT_TRUE(fs::is_empty(Root() / "archive"));
  // This copy lands in Sales, where the rename and the delete below find it.
  EXPECT_EQ(copyTo("", "Copy"), 0);
  EXPECT_EQ(copyTo("Memory", "Copy"), 0);
  const std::uint32_t memory = OpenDatabase(Carol, "Memory");
  EXPECT_EQ(TableNames(memory), std::vector<std::string>{"Copy"});

  // Rename and delete work on a closed cursor of the table's name.
  const std::uint32_t closed = NewCursor(Carol, CarolSales);
  // One cursor serves all three requests, since the table names travel in the fields. The refused
  // rename must leave Copy in place, or the second rename would have nothing to work on.
  TFieldWriter rename = Handle(closed);
  rename.Text("Copy");
  rename.Text("../Escaped");
  EXPECT_EQ(Carol.Call(REQUEST_RENAMETABLE, rename).Code, 11308);
  TFieldWriter rename2 = Handle(closed);
  rename2.Text("Copy");
  rename2.Text("Crate");
  EXPECT_EQ(Carol.Call(REQUEST_RENAMETABLE, rename2).Code, 0);
  TFieldWriter remove = Handle(closed);
  remove.Text("Crate");
  EXPECT_EQ(Carol.Call(REQUEST_DELETETABLE, remove).Code, 0);
  EXPECT_EQ(TableNames(CarolSales), std::vector<std::string>{"Box"});
}

// The transfer folder is one set of names for every user: a file written
// there is read and replaced only by its writer, by users with the matching
// right on the database it came from, and by the server's administrators,
// across a restart of the server. (Before, a user with no entry to Sales
// read its exported rows through her in-memory database, and replaced its
// backup with her own.)
TEST_F(TableRequests, TransferFilesAreForTheirWriterAndThoseWithRightsOnTheirDatabase) {
  // Carol writes one export and one backup from Sales, and the test then tries both files as a
  // stranger, a reader, the writer and the administrator. The requests for the others run on their
  // in-memory databases, so any refusal comes from the file and not from a missing right on the
  // database they work in.
  Sql(Carol, CarolSales, "INSERT INTO Box VALUES (1, 'secret')");
  const std::uint32_t box = OpenTable(Carol, CarolSales, "Box");
  ASSERT_EQ(Carol.Call(REQUEST_EXPORTTABLE, TransferFields(box, "box.csv")).Code, 0);
  ASSERT_EQ(Carol.Call(REQUEST_BACKUP, BackupFields(CarolSales, "sales.bak", false, {"Box"})).Code, 0);
  const fs::path transfer = Root() / "transfer";
  // Written by the test itself and not through the server, so the server has no writer on record
  // for it.
  WriteFileText((transfer / "placed.csv").string(), "2,\"placed\"\r\n");
  // The bytes are kept to show later that no refused request has changed either file.
  const auto exported = ReadWholeFile((transfer / "box.csv").string());
  const auto backup = ReadWholeFile((transfer / "sales.bak").string());
  ASSERT_EQ(Admin.Call(REQUEST_ADDUSER, NewUser("dave")).Code, 0);  // no entry to Sales

  // Each client's in-memory database with a table Box, and a cursor on it.
  struct TMemory {
    std::uint32_t Database = 0;
    std::uint32_t Box = 0;
  };
  // Each client can create a table Box here although the others have one too, because the
  // in-memory databases are separate.
  auto memoryBox = [&](TTestClient& client) {
    TMemory memory{OpenDatabase(client, "Memory")};
    EXPECT_EQ(
        client.Call(REQUEST_CREATETABLE, CreateFields(NewCursor(client, memory.Database), "Box", TwoFields())).Code, 0);
    memory.Box = OpenTable(client, memory.Database, "Box");
    return memory;
  };
  TTestClient bob, dave, tovel;
  LogIn(bob, "bob");  // reads Sales
  LogIn(dave, "dave");
  ASSERT_EQ(tovel.Connect(Server.MainPort), 0);
  ASSERT_EQ(tovel.Login("Tovel", "PVOrbek"), 0);  // the administrator
  // Each of these calls opens a table and sets BookmarkSize again. The tables have the same fields
  // as Carol's Box, so TransferFields still fits her cursor afterwards.
  const TMemory bobs = memoryBox(bob), daves = memoryBox(dave), tovels = memoryBox(tovel);
  auto info = [](std::uint32_t database, const std::string& file) {
    TFieldWriter w = Handle(database);
    w.Text(file);
    return w;
  };
  {
    // The order matters: dave.csv has to be written before Dave reads it and before Carol is
    // refused it. Bob shows that the right counts on the database the file came from: he works in
    // his own database, but reads Sales, so he may import the rows and still not replace the file.
    const TRequestCase cases[] = {
        {"a stranger imports another database's rows", dave, REQUEST_IMPORTTABLE, TransferFields(daves.Box, "box.csv"),
         11013},
        {"under another case", dave, REQUEST_IMPORTTABLE, TransferFields(daves.Box, "BOX.CSV"), 11013},
        {"a stranger reads a backup", dave, REQUEST_BACKUPINFO, info(daves.Database, "sales.bak"), 11013},
        {"a stranger restores it", dave, REQUEST_RESTORE, RestoreFields(daves.Database, "sales.bak", {"Box"}), 11013},
        {"a stranger replaces a backup", dave, REQUEST_BACKUP, BackupFields(daves.Database, "sales.bak", false), 11013},
        {"a stranger replaces an export", dave, REQUEST_EXPORTTABLE, TransferFields(daves.Box, "box.csv"), 11013},
        {"a reader replaces a backup", bob, REQUEST_BACKUP, BackupFields(bobs.Database, "sales.bak", false), 11013},
        {"a reader replaces an export", bob, REQUEST_EXPORTTABLE, TransferFields(bobs.Box, "box.csv"), 11013},
        {"a reader imports the rows", bob, REQUEST_IMPORTTABLE, TransferFields(bobs.Box, "box.csv"), 0},
        {"a reader reads the backup", bob, REQUEST_BACKUPINFO, info(bobs.Database, "sales.bak"), 0},
        {"a stranger writes a file of his own", dave, REQUEST_EXPORTTABLE, TransferFields(daves.Box, "dave.csv"), 0},
        {"and reads it", dave, REQUEST_IMPORTTABLE, TransferFields(daves.Box, "dave.csv"), 0},
        {"an in-memory database's file is its writer's", Carol, REQUEST_IMPORTTABLE, TransferFields(box, "dave.csv"),
         11013},
        {"a file put there otherwise is the administrators'", Carol, REQUEST_IMPORTTABLE,
         TransferFields(box, "placed.csv"), 11013},
        {"who read it", tovel, REQUEST_IMPORTTABLE, TransferFields(tovels.Box, "placed.csv"), 0},
        {"and every file", tovel, REQUEST_BACKUPINFO, info(tovels.Database, "sales.bak"), 0},
        {"the folder's record of writers is no transfer file", Carol, REQUEST_EXPORTTABLE,
         TransferFields(box, "brisel.own"), 11308},
        {"under no case", dave, REQUEST_IMPORTTABLE, TransferFields(daves.Box, "Brisel.Own"), 11308},
    };
    for (const TRequestCase& c : cases) EXPECT_EQ(c.Client.Call(c.Code, c.Fields).Code, c.Reply) << c.What;
  }
  // The statements are checked as the requests are.
  auto runs = [&](TTestClient& client, std::uint32_t database, const std::string& sql) {
    const std::uint32_t statement = NewStatement(client, database);
    // The preparation is expected to succeed even for a forbidden file. The right to the file is
    // decided when the statement runs, so the code of the execution is the one returned.
    EXPECT_EQ(client.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql)).Code, 0) << sql;
    return client.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code;
  };
  EXPECT_EQ(runs(dave, daves.Database, "IMPORT TABLE Box FROM \"box.csv\""), 11013);
  EXPECT_EQ(runs(dave, daves.Database, "EXPORT TABLE Box TO \"box.csv\""), 11013);
  EXPECT_EQ(runs(bob, bobs.Database, "IMPORT TABLE Box FROM \"box.csv\""), 0);
  EXPECT_EQ(runs(Carol, CarolSales, "IMPORT TABLE Box FROM \"dave.csv\""), 11013);
  EXPECT_EQ(ReadWholeFile((transfer / "box.csv").string()), exported);
  EXPECT_EQ(ReadFileText((transfer / "placed.csv").string()), "2,\"placed\"\r\n");
  EXPECT_EQ(ReadWholeFile((transfer / "sales.bak").string()), backup);
  // The writer replaces her own.
  EXPECT_EQ(Carol.Call(REQUEST_BACKUP, BackupFields(CarolSales, "sales.bak", false, {"Box"})).Code, 0);
  // Different bytes show that the file was really written anew and that the reply was not merely a
  // success code.
  EXPECT_NE(ReadWholeFile((transfer / "sales.bak").string()), backup);

  // The records outlive the server.
  bob.Drop();
  dave.Drop();
  tovel.Drop();
  Carol.Drop();
  Admin.Drop();
  ASSERT_EQ(Server.Stop(), 0) << Server.Errors();
  // The second server gets the same data folder and the same transfer folder, so it can know the
  // writers only from what the first one left on disk.
  TServerProcess again(Folder.Path, {"loginstep=10", "transfer=" + transfer.string()});
  ASSERT_TRUE(again.Started()) << again.Errors();
  TTestClient bobAgain, daveAgain;
  ASSERT_EQ(bobAgain.Connect(again.MainPort), 0);
  ASSERT_EQ(bobAgain.Login("bob", "pw"), 0);
  ASSERT_EQ(daveAgain.Connect(again.MainPort), 0);
  ASSERT_EQ(daveAgain.Login("dave", "pw"), 0);
  // The in-memory tables ended with the first process, so they have to be made again before a
  // cursor can be opened.
  const TMemory bobsAgain = memoryBox(bobAgain), davesAgain = memoryBox(daveAgain);
  EXPECT_EQ(daveAgain.Call(REQUEST_IMPORTTABLE, TransferFields(davesAgain.Box, "box.csv")).Code, 11013);
  EXPECT_EQ(bobAgain.Call(REQUEST_IMPORTTABLE, TransferFields(bobsAgain.Box, "box.csv")).Code, 0);
  EXPECT_EQ(daveAgain.Call(REQUEST_IMPORTTABLE, TransferFields(davesAgain.Box, "dave.csv")).Code, 0);
  bobAgain.Drop();
  daveAgain.Drop();
  EXPECT_EQ(again.Stop(), 0) << again.Errors();
}

// Sends hostile file names through every request here that takes a file, then hostile table and
// database names. The reply codes alone would not show a file touched before the refusal, so the
// test also compares the folders with what they held at the start.
TEST_F(TableRequests, NoNameFromTheWireReachesAFileOutsideTheServersFolders) {
  Sql(Carol, CarolSales, "INSERT INTO Box VALUES (1, 'one')");
  const std::uint32_t box = OpenTable(Carol, CarolSales, "Box");
  const std::uint32_t memory = OpenDatabase(Carol, "Memory");
  const fs::path transfer = Root() / "transfer";
  // Stands beside the folders of the databases, where "..\victim" would lead if it were taken as a
  // path from the folder of Sales.
  const std::string victim = (Root() / "victim.dat").string();
  WriteFileText(victim, "another database's table");
  // Links inside the transfer folder have plain names but lead out of it: one to the folder above,
  // one to an existing file and one to a file that does not exist. An export through the last
  // would create planted.txt.
  fs::create_directory_symlink(Root(), transfer / "link");
  fs::create_symlink(victim, transfer / "out.bkp");
  fs::create_symlink(Root() / "planted.txt", transfer / "dangling.txt");
  // Taken after the victim and the links are in place, so that they count as part of the expected
  // state.
  const std::set<std::string> outside = FolderFiles(Root().string());
  const auto sales = FolderBytes((Root() / "sales").string());

  // Names the file layer would open outside the transfer folder, or that
  // name no file a user can type.
  const std::string hostile[] = {
      "..\\victim.dat",
      "..\\sales\\Box.dat",
      "sub\\..\\..\\victim.dat",
      "..",
      "\\victim.dat",
      "/victim.dat",
      victim,
      (transfer / "inside.txt").string(),
      "link/victim.dat",
      "LINK\\victim.dat",
      "out.bkp",
      "out.bkp ",  // the file layer opens it without the blank
      "OUT.BKP  ",
      "dangling.txt",
      std::string("in\0side.txt", 11),
      "in\nside.txt",
      "",
      "sub/",
  };
  const std::vector<std::string> plain = {"Box"};
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    using TCase = TRequestCase;
    TFieldWriter info = Handle(memory);
    info.Text(name);
    const TCase cases[] = {
        {"a backup of the in-memory database", Carol, REQUEST_BACKUP, BackupFields(memory, name, false), 11308},
        {"a backup", Carol, REQUEST_BACKUP, BackupFields(CarolSales, name, false, plain), 11308},
        {"backup information", Carol, REQUEST_BACKUPINFO, std::move(info), 11308},
        {"a restore", Carol, REQUEST_RESTORE, RestoreFields(CarolSales, name, plain), 11308},
        {"an export", Carol, REQUEST_EXPORTTABLE, TransferFields(box, name), 11308},
        {"an import", Carol, REQUEST_IMPORTTABLE, TransferFields(box, name), 11308},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.Client.Call(c.Code, c.Fields).Code, c.Reply) << c.What;
    // The statements name their file in SQL, where a name holds neither a
    // NUL nor a line end, and is never empty.
    if (name.empty() || name.find_first_of(std::string("\0\n", 2)) != std::string::npos) continue;
    for (const std::string& sql : {"EXPORT TABLE Box TO [" + name + "]", "IMPORT TABLE Box FROM [" + name + "]"}) {
      const std::uint32_t statement = NewStatement(Carol, CarolSales);
      // The statement itself is valid SQL, so it must prepare. The file name is refused when the
      // statement is executed.
      ASSERT_EQ(Carol.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql)).Code, 0) << sql;
      EXPECT_EQ(Carol.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement)).Code, 11308) << sql;
      EXPECT_EQ(Carol.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0);
    }
  }
  // Table and database names are plain names of the database's folder.
  // (A backup's list of tables only picks among the tables there are.)
  for (const std::string& name : {std::string("..\\victim"), std::string("\\victim"), std::string("vic\0tim", 7)}) {
    SCOPED_TRACE(name);
    // Rename and copy start from Box, which exists, so the new name is the only thing in them to
    // refuse.
    TFieldWriter rename = Handle(NewCursor(Carol, CarolSales));
    rename.Text("Box");
    rename.Text(name);
    TFieldWriter copy = Handle(box);
    copy.Text("");
    copy.Text(name);
    copy.Boolean(false);
    copy.Boolean(false);
    TFieldWriter open = Handle(NewCursor(Carol, CarolSales));
    open.Text(name);
    open.Boolean(false);
    open.Boolean(false);
    TFieldWriter database = Texts({name});
    database.Boolean(false);
    using TCase = TRequestCase;
    // A bad table name is refused as such, with 11308. A bad database name simply matches no
    // database and gets 11294, as the unknown name does in the copy test.
    const TCase cases[] = {
        {"a new table", Carol, REQUEST_CREATETABLE, CreateFields(NewCursor(Carol, memory), name, TwoFields()), 11308},
        {"a table opened", Carol, REQUEST_OPENCURSOR, std::move(open), 11308},
        {"a table renamed", Carol, REQUEST_RENAMETABLE, std::move(rename), 11308},
        {"a table copied", Carol, REQUEST_COPYTABLE, std::move(copy), 11308},
        {"a database", Carol, REQUEST_OPENDATADIR, std::move(database), 11294},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.Client.Call(c.Code, c.Fields).Code, c.Reply) << c.What;
  }

  // These comparisons have to come before the requests below, which succeed and add files of their
  // own.
  EXPECT_EQ(ReadFileText(victim), "another database's table");
  EXPECT_EQ(FolderFiles(Root().string()), outside);
  EXPECT_EQ(FolderBytes((Root() / "sales").string()), sales);
  // A plain name still works.
  EXPECT_EQ(Carol.Call(REQUEST_BACKUP, BackupFields(memory, "fine.bkp", false)).Code, 0);
  // Resolved as a path, this name would stay inside the transfer folder. It is refused all the
  // same, because a file is given by a plain name without folder parts.
  EXPECT_EQ(Carol.Call(REQUEST_EXPORTTABLE, TransferFields(box, "sub\\..\\fine.txt")).Code, 11308);
  EXPECT_EQ(Carol.Call(REQUEST_EXPORTTABLE, TransferFields(box, "fine.txt")).Code, 0);
  EXPECT_TRUE(fs::exists(transfer / "fine.bkp"));
  EXPECT_TRUE(fs::exists(transfer / "fine.txt"));
}

// Saves Box to a stream and loads that stream into a second table. The faulty loads come first on
// the same cursor, so the good one also shows that a refusal leaves the cursor usable.
TEST_F(TableRequests, StreamsCarryATableAndTheirSizesAreChecked) {
  Sql(Carol, CarolSales, "INSERT INTO Box VALUES (1, 'one')");
  Sql(Carol, CarolSales, "INSERT INTO Box VALUES (2, 'two')");
  // The columns match those of TwoFields, so a stream saved from Box fits this table.
  Sql(Carol, CarolSales, "CREATE TABLE Copy (ID INTEGER, Name VARCHAR(20))");
  const std::uint32_t box = OpenTable(Carol, CarolSales, "Box");
  TFieldWriter save = Handle(box);
  Position(save);
  save.Byte(0);
  save.Boolean(false);
  TReply saved = Carol.Call(REQUEST_SAVETOSTREAM, save);
  ASSERT_EQ(saved.Code, 0);
  TFieldReader f = saved.Fields();
  const std::int32_t size = f.Int();
  const auto bytes = f.Field(static_cast<std::size_t>(size));
  const std::vector<std::uint8_t> stream(bytes.begin(), bytes.end());
  ASSERT_EQ(static_cast<std::int32_t>(stream.size()), size);

  const std::uint32_t copy = OpenTable(Carol, CarolSales, "Copy");
  // The declared size is passed apart from the stream, so that it can contradict the bytes really
  // sent.
  auto load = [&](std::int32_t declared, std::uint8_t option) {
    TFieldWriter w = Handle(copy);
    Position(w);
    w.Int(declared);
    w.Field(stream);
    w.Byte(option);
    w.Boolean(false);
    w.Boolean(false);
    return Carol.Call(REQUEST_LOADFROMSTREAM, w);
  };
  // The first call claims one byte more than the stream has, the second gives a size that cannot
  // be, and the third has the right size but an option of 9 that is not accepted.
  EXPECT_EQ(load(size + 1, 0).Code, 11308);
  EXPECT_EQ(load(-1, 0).Code, 11308);
  EXPECT_EQ(load(size, 9).Code, 11308);
  ASSERT_EQ(load(size, 0).Code, 0);
  // Closed first, so that this cursor no longer stands on Copy when the next request checks the
  // table by name.
  ASSERT_EQ(Carol.Call(REQUEST_CLOSECURSOR, Handle(copy)).Code, 0);

  TFieldWriter verify = Handle(NewCursor(Carol, CarolSales));
  verify.Text("Copy");
  for (const bool flag : {true, false, true, true, false}) verify.Boolean(flag);
  TReply sound = Carol.Call(REQUEST_REPAIRTABLE, verify);
  ASSERT_EQ(sound.Code, 0);
  EXPECT_TRUE(sound.Fields().Boolean());
  bool stepped = false;
  // The list can hold callbacks with other codes as well, so a single one that begins with 4 is
  // enough.
  for (const TReply& callback : Carol.Callbacks) stepped = stepped || callback.Fields().Word() == 4;
  EXPECT_TRUE(stepped);
}

// Compares a table created without stop words of its own with one that brings a list. The first
// must report a list that is not empty, the second exactly the words it was given.
TEST_F(TableRequests, TheFullTextParametersAreTheEnginesDefaultsWithoutAStopWordList) {
  TTableAttributes own;
  own.StopWords = std::vector<std::string>{"alpha", "beta"};
  ASSERT_EQ(Carol.Call(REQUEST_CREATETABLE, CreateFields(NewCursor(Carol, CarolSales), "Own", TwoFields(), own)).Code,
            0);
  auto params = [&](const std::string& table) {
    TReply r = Carol.Call(REQUEST_TEXTINDEXPARAMS, Handle(OpenTable(Carol, CarolSales, table)));
    EXPECT_EQ(r.Code, 0);
    TFieldReader f = r.Fields();
    std::optional<std::vector<std::string>> words;
    TCharSet spaces, include;
    ReadTextIndexParams(f, words, spaces, include);
    // Nothing may be left over in the reply, which shows that the reader and the server agree on
    // the layout.
    EXPECT_TRUE(f.AtEnd());
    // A missing list becomes an empty one, so the check on the defaults fails in both cases: when
    // no list is sent and when an empty one is.
    return words.value_or(std::vector<std::string>{});
  };
  const std::vector<std::string> defaults = params("Box");
  EXPECT_FALSE(defaults.empty());
  EXPECT_EQ(params("Own"), (std::vector<std::string>{"alpha", "beta"}));
}

}  // namespace
}  // namespace brisel
