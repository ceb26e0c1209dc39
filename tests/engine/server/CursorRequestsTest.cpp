// The data port's cursor requests spoken to through the message format
// while the server runs in a process of its own: cursors and their handles,
// the table description, positions, record reading and writing, BLOBs,
// filters and record blocks, each under the caller's rights.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/RecordMessages.h"
#include "tests/engine/server/ServerTestSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Sends cursor requests built by hand and checks reply codes and decoded contents. CursorRequests
// fills a table Box with this many rows, IDs 1 to 12, before a test logs in; ReadDescription and
// ReadState take apart an open reply in wire order, so a read left out shifts all that follows.
// CursorWork adds Open, which leaves a client, its handle, the table's layout and the last known
// state in a TBoxCursor, and that builds positions, fetches and field blocks from them. Refused
// requests are followed by checks that the server still answers and the data is unchanged.
constexpr int BoxRows = 12;

// The cursor state block of a reply.
struct TState {
  std::int32_t RecNo = 0;
  std::int32_t PhysicalRecNo = 0;
  std::int32_t RecordCount = 0;
  std::int32_t PhysicalRecordCount = 0;
  std::int32_t LastAutoInc = 0;
  double LastUpdated = 0;
  std::int32_t TotalRecordCount = 0;
  // The key bytes of the current record, which the client sends back to say where it stands.
  std::vector<std::uint8_t> Bookmark;
  bool BeforeFirst = false;
  bool AfterLast = false;
};

// Reads the ten items of the state and leaves the reader just behind them, so a caller can go on
// with what its reply has next, such as the record in a fetch. The bookmark is copied, because the
// state outlives the reply it came from.
TState ReadState(TFieldReader& r) {
  TState s;
  s.RecNo = r.Int();
  s.PhysicalRecNo = r.Int();
  s.RecordCount = r.Int();
  s.PhysicalRecordCount = r.Int();
  s.LastAutoInc = r.Int();
  s.LastUpdated = r.Double();
  s.TotalRecordCount = r.Int();
  const auto bookmark = r.Field(MaxKeyLength + 16);
  s.Bookmark.assign(bookmark.begin(), bookmark.end());
  s.BeforeFirst = r.Boolean();
  s.AfterLast = r.Boolean();
  return s;
}

// What an open reply told about the table.
struct TDescription {
  bool ReadOnly = false;
  std::vector<TFieldDefinition> Fields;
  std::int32_t RecordSize = 0;
  std::int32_t IndexCount = 0;
};

// Must be told whether the reply has a password text, since the reply itself does not say: clients
// from version 41600 on get one. A wrong flag would make the field definitions start at the wrong
// byte.
TDescription ReadDescription(TFieldReader& r, bool withPassword) {
  TDescription d;
  d.ReadOnly = r.Boolean();
  r.Boolean();
  TTableHeader header{};
  r.Fixed(header.data(), header.size());
  if (withPassword) r.Text();
  // Record size and field count are taken now, because the same array receives the index header
  // further down.
  d.RecordSize = LoadUInt16(header.data() + DataHeaderOffsets::RecordSize);
  const std::uint16_t fieldCount = LoadUInt16(header.data() + DataHeaderOffsets::FieldCount);
  for (std::uint16_t i = 0; i < fieldCount; ++i) {
    std::array<std::uint8_t, FieldDefinitionSize> definition{};
    r.Fixed(definition.data(), definition.size());
    d.Fields.push_back(DecodeFieldDefinition(definition));
  }
  r.Fixed(header.data(), header.size());
  d.IndexCount = header[IndexHeaderOffsets::IndexCount];
  // The reply has two index definitions more than the header counts. For Box, which has one
  // secondary index, the loop reads three, with i going from 0 to 2. Their content is not needed,
  // but they must be consumed.
  for (std::int32_t i = 0; i <= d.IndexCount + 1; ++i) {
    std::array<std::uint8_t, IndexDefinitionSize> definition{};
    r.Fixed(definition.data(), definition.size());
  }
  // A third header of the same size ends the description. It is read to bring the reader to the
  // state block.
  r.Fixed(header.data(), header.size());
  return d;
}

class CursorRequests : public TServedSales {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TServedSales::SetUp());
    // Note is left out of the inserts, so it is null in all rows until a test writes one.
    std::vector<std::string> inserts = {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), Note BLOB, PRIMARY KEY (ID))",
                                        "CREATE INDEX ByName ON Box (Name)"};
    // Names run from 'box101' to 'box112'. Adding 100 keeps the number at three digits, so the
    // order by name equals the order by ID.
    for (int id = 1; id <= BoxRows; ++id)
      inserts.push_back("INSERT INTO Box (ID, Name) VALUES (" + std::to_string(id) + ", 'box" +
                        std::to_string(100 + id) + "')");
    RunLocalSql(Root() / "sales", inserts);
  }

  // The wrappers fix the database and the default table. Their names hide the helpers of the same
  // name inside the class, so the calls have to be qualified.
  static std::uint32_t OpenDatabase(TTestClient& client) { return testing_support::OpenDatabase(client, "Sales"); }
  static TReply OpenCursor(TTestClient& client, std::uint32_t cursor, const std::string& table = "Box") {
    return testing_support::OpenCursor(client, cursor, table);
  }
};

// The description is sent with the first open of a table in a session, and a second cursor on the
// same table gets its state and active index alone. AtEnd on both replies proves that nothing else
// was sent.
TEST_F(CursorRequests, OpeningDescribesTheTableOncePerSessionWithTheUsersRights) {
  struct TCase {
    const char* User;
    std::int64_t Version;
    bool ReadOnly;
  };
  // Bob sees the table as read-only and carol does not; the last case is a client too old for the
  // password text.
  for (const TCase& c : {TCase{"carol", 42900, false}, TCase{"bob", 42900, true}, TCase{"carol", 41500, false}}) {
    SCOPED_TRACE(std::string(c.User) + " " + std::to_string(c.Version));
    TTestClient client;
    LogIn(client, c.User, {.Version = c.Version});
    const std::uint32_t database = OpenDatabase(client);
    const std::uint32_t first = NewCursor(client, database);
    const std::uint32_t second = NewCursor(client, database);
    ASSERT_NE(first, second);

    TReply opened = OpenCursor(client, first);
    ASSERT_EQ(opened.Code, 0);
    TFieldReader r = opened.Fields();
    const TDescription description = ReadDescription(r, c.Version >= 41600);
    EXPECT_EQ(description.ReadOnly, c.ReadOnly);
    ASSERT_EQ(description.Fields.size(), 3u);
    EXPECT_EQ(description.Fields[1].FieldName, "Name");
    EXPECT_EQ(description.IndexCount, 1);
    const TState state = ReadState(r);
    EXPECT_EQ(state.RecordCount, BoxRows);
    EXPECT_TRUE(state.BeforeFirst);
    EXPECT_EQ(state.Bookmark.size(), 5u);  // the primary key: an integer with its null flag
    EXPECT_EQ(r.Byte(), 0);                // the primary index is active
    EXPECT_TRUE(r.AtEnd());

    // The same table again in this session: state and index only.
    TReply again = OpenCursor(client, second);
    ASSERT_EQ(again.Code, 0);
    TFieldReader a = again.Fields();
    EXPECT_EQ(ReadState(a).RecordCount, BoxRows);
    a.Byte();
    EXPECT_TRUE(a.AtEnd());
  }
}

TEST_F(CursorRequests, CursorHandlesAreTheSessionsOwnAndDieWithTheirDatabase) {
  TTestClient bob, carol;
  LogIn(bob, "bob");
  LogIn(carol, "carol");
  const std::uint32_t bobs = OpenDatabase(bob);
  const std::uint32_t carols = OpenDatabase(carol);
  const std::uint32_t carolsCursor = NewCursor(carol, carols);
  ASSERT_EQ(OpenCursor(carol, carolsCursor).Code, 0);
  const std::uint32_t bobsCursor = NewCursor(bob, bobs);
  // A handle is a slot mixed with an 11-bit salt drawn per session and kind:
  // once in some 700 runs two of these meet, and a handle then names the
  // requester's own object (never another session's), which this test
  // cannot tell from a refusal.
  if (std::set<std::uint32_t>{bobs, carols, carolsCursor, bobsCursor}.size() < 4)
    GTEST_SKIP() << "the sessions' handles met by chance";

  using TCase = TRequestCase;
  TFieldWriter escape = Handle(bobsCursor);
  // Neither a path that leaves the database folder nor one with a drive letter may pass as a table
  // name, even when, as here, it would lead back to an existing table.
  escape.Text("../sales/Box");
  escape.Boolean(false);
  escape.Boolean(false);
  TFieldWriter drive = Handle(bobsCursor);
  drive.Text("c:Box");
  drive.Boolean(false);
  drive.Boolean(false);
  // All handles used here are live in some session or belong to another kind of object, so a
  // refusal must come from checking owner and kind, not from an unused number.
  const TCase cases[] = {
      {"a cursor on another session's database", bob, REQUEST_CREATECURSOR, Handle(carols), 11308},
      {"closing another session's cursor", bob, REQUEST_CLOSECURSOR, Handle(carolsCursor), 11308},
      {"freeing another session's cursor", bob, REQUEST_FREECURSOR, Handle(carolsCursor), 11308},
      {"a database handle as a cursor", bob, REQUEST_CLOSECURSOR, Handle(bobs), 11308},
      {"a table name leaving the folder", bob, REQUEST_OPENCURSOR, std::move(escape), 11308},
      {"a table name with a drive", bob, REQUEST_OPENCURSOR, std::move(drive), 11308},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Client.Call(c.Code, c.Fields).Code, c.Reply) << c.What;

  // Carol's cursor is untouched and still answers.
  EXPECT_EQ(carol.Call(REQUEST_CLOSECURSOR, Handle(carolsCursor)).Code, 0);
  // Closing keeps the handle, so the same cursor opens again; freeing, tested next, ends it.
  EXPECT_EQ(OpenCursor(carol, carolsCursor).Code, 0);

  // A freed cursor's handle is dead; so are the cursors of a closed
  // database.
  ASSERT_EQ(bob.Call(REQUEST_FREECURSOR, Handle(bobsCursor)).Code, 0);
  EXPECT_EQ(bob.Call(REQUEST_CLOSECURSOR, Handle(bobsCursor)).Code, 11308);
  ASSERT_EQ(carol.Call(REQUEST_CLOSEDATADIR, Handle(carols)).Code, 0);
  EXPECT_EQ(carol.Call(REQUEST_CLOSECURSOR, Handle(carolsCursor)).Code, 11308);
  // The session ends with cursors still open on its databases.
  const std::uint32_t left = NewCursor(bob, bobs);
  // Left open deliberately: the logout below has to release a cursor that the client did not
  // close.
  ASSERT_EQ(OpenCursor(bob, left).Code, 0);
  bob.Logout();
}

TEST_F(CursorRequests, EveryCursorRequestOnACursorWithoutItsTableIsRefused) {
  TTestClient carol, other;
  LogIn(carol, "carol");
  LogIn(other, "carol");
  const std::uint32_t sales = OpenDatabase(carol);
  const std::uint32_t closed = NewCursor(carol, sales);
  ASSERT_EQ(OpenCursor(carol, closed).Code, 0);
  ASSERT_EQ(carol.Call(REQUEST_CLOSECURSOR, Handle(closed)).Code, 0);
  const std::uint32_t neverOpened = NewCursor(carol, sales);
  // An open cursor with a working table, but in the second session, although both sessions belong
  // to the same user. Handles follow the session, not the user.
  const std::uint32_t othersOpen = NewCursor(other, OpenDatabase(other));
  ASSERT_EQ(OpenCursor(other, othersOpen).Code, 0);
  if (std::set<std::uint32_t>{sales, closed, neverOpened, othersOpen}.size() < 4)
    GTEST_SKIP() << "the sessions' handles met by chance";

  // Every request that names a cursor, with nothing after the handle (the
  // requests that read no more work on the cursor at once); freeing comes
  // last.
  const std::uint16_t codes[] = {
      REQUEST_OPENCURSOR,
      REQUEST_GETDATAHEADER,
      REQUEST_TABLESIZE,
      REQUEST_SETINDEXNAME,
      REQUEST_SETTOBEGIN,
      REQUEST_SETTOEND,
      REQUEST_SETTORECNO,
      REQUEST_SETTOCURSOR,
      REQUEST_REFRESH,
      REQUEST_SETTOBOOKMARK,
      REQUEST_FIND,
      REQUEST_LOCATE,
      REQUEST_SETRANGE,
      REQUEST_RESETRANGE,
      REQUEST_GETCURRECORD,
      REQUEST_CLONECURRECORD,
      REQUEST_GETNEXTRECORD,
      REQUEST_GETPRIORRECORD,
      REQUEST_APPENDRECORD,
      REQUEST_MODIFYRECORD,
      REQUEST_DELETERECORD,
      REQUEST_CANCELRECORD,
      REQUEST_FLUSHBUFFERS,
      REQUEST_FLUSHOSBUFFERS,
      REQUEST_LOCKTABLE,
      REQUEST_UNLOCKTABLE,
      REQUEST_UNLOCKRECORD,
      REQUEST_LOCKSEMAPHORE,
      REQUEST_UNLOCKSEMAPHORE,
      REQUEST_OPENBLOB,
      REQUEST_FREEBLOB,
      REQUEST_FREEALLBLOBS,
      REQUEST_GETBLOB,
      REQUEST_PUTBLOB,
      REQUEST_TRUNCATEBLOB,
      REQUEST_GETBLOBSIZE,
      REQUEST_ADDEXPRFILTER,
      REQUEST_ADDCALLBACKFILTER,
      REQUEST_DROPFILTER,
      REQUEST_ACTIVATEFILTER,
      REQUEST_DEACTIVATEFILTER,
      REQUEST_READFIRSTRECORDBLOCK,
      REQUEST_READNEXTRECORDBLOCK,
      REQUEST_READPRIORRECORDBLOCK,
      REQUEST_READLASTRECORDBLOCK,
      REQUEST_READABSOLUTERECORDBLOCK,
      REQUEST_READBOOKMARKRECORDBLOCK,
      REQUEST_REFRESHRECORDBLOCK,
      REQUEST_ADDRECORDBLOCK,
      REQUEST_UPDATERECORDBLOCK,
      REQUEST_DELETERECORDBLOCK,
      REQUEST_CREATETABLE,
      REQUEST_ALTERTABLE,
      REQUEST_REPAIRTABLE,
      REQUEST_UPGRADETABLE,
      REQUEST_EMPTYTABLE,
      REQUEST_DELETETABLE,
      REQUEST_RENAMETABLE,
      REQUEST_OPTIMIZETABLE,
      REQUEST_COPYTABLE,
      REQUEST_IMPORTTABLE,
      REQUEST_EXPORTTABLE,
      REQUEST_LOADFROMSTREAM,
      REQUEST_SAVETOSTREAM,
      REQUEST_ADDPRIMARYINDEX,
      REQUEST_ADDSECONDARYINDEX,
      REQUEST_DELETEINDEX,
      REQUEST_DELETEALLINDEXES,
      REQUEST_TEXTINDEXPARAMS,
      REQUEST_CLOSECURSOR,
      REQUEST_FREECURSOR,
  };
  // Own selects what is expected: the session's own cursor without a table fails with some error,
  // while a foreign one must give exactly 11308, as an unknown handle would.
  struct TCursorCase {
    const char* What;
    std::uint32_t Cursor;
    bool Own;
  };
  for (const TCursorCase& c :
       {TCursorCase{"a closed cursor", closed, true}, TCursorCase{"a cursor never opened", neverOpened, true},
        TCursorCase{"another session's cursor", othersOpen, false}}) {
    for (const std::uint16_t code : codes) {
      // The request has the handle and nothing more. The received reply matters as much as its
      // code, since a server that touched the missing table would be gone.
      const TReply reply = carol.Call(code, Handle(c.Cursor));
      ASSERT_TRUE(reply.Received) << c.What << ", request " << code;
      // Closing and freeing a cursor of one's own need no table; anything
      // else is refused, another session's cursor as no handle at all.
      if (c.Own && (code == REQUEST_CLOSECURSOR || code == REQUEST_FREECURSOR))
        EXPECT_EQ(reply.Code, 0) << c.What << ", request " << code;
      else if (c.Own)
        EXPECT_NE(reply.Code, 0) << c.What << ", request " << code;
      else
        EXPECT_EQ(reply.Code, 11308) << c.What << ", request " << code;
    }
  }
  // The other session's cursor is untouched.
  TFieldWriter toEnd = Handle(othersOpen);
  // Succeeds only if the other session's cursor still has its handle and its open table, after the
  // whole list, including close and free, was tried on it.
  EXPECT_EQ(other.Call(REQUEST_SETTOEND, toEnd).Code, 0);
}

// Cursors and statements of a closed database are released together, and the order in which they
// were made must not cause one to be released twice or used afterwards. The three rounds vary that
// order.
TEST_F(CursorRequests, ClosingADatabaseFreesItsCursorsOnceWhateverItsStatementsHold) {
  TTestClient carol;
  LogIn(carol, "carol");
  // Opened once, outside the loop, so it stays open while Sales is closed. A statement made here
  // outlives the database it reads from.
  const std::uint32_t memory = testing_support::OpenDatabase(carol, "Memory");
  // The cursor before the statement and after it; and a statement of
  // another database that reads this one's table and goes after it.
  for (const char* order : {"cursor first", "statement first", "a statement elsewhere"}) {
    SCOPED_TRACE(order);
    const std::uint32_t sales = OpenDatabase(carol);
    // The first round makes the cursor before the statement, the other two after it. In the third
    // the statement belongs to Memory and reaches Box through the name "Sales\Box".
    const bool cursorFirst = std::string(order) == "cursor first";
    const bool elsewhere = std::string(order) == "a statement elsewhere";
    std::uint32_t cursor = 0;
    if (cursorFirst) {
      cursor = NewCursor(carol, sales);
      ASSERT_EQ(OpenCursor(carol, cursor).Code, 0);
    }
    const std::uint32_t statement = NewStatement(carol, elsewhere ? memory : sales);
    ASSERT_EQ(carol
                  .Call(REQUEST_PREPARESTMT,
                        PrepareFields(statement, elsewhere ? "SELECT ID FROM \"Sales\\Box\"" : "SELECT ID FROM Box"))
                  .Code,
              0);
    if (!cursorFirst) {
      cursor = NewCursor(carol, sales);
      ASSERT_EQ(OpenCursor(carol, cursor).Code, 0);
    }
    ASSERT_EQ(carol.Call(REQUEST_CLOSEDATADIR, Handle(sales)).Code, 0);
    EXPECT_EQ(carol.Call(REQUEST_CLOSECURSOR, Handle(cursor)).Code, 11308);
    if (elsewhere) {
      // The statement's own database is still open, so its handle stays valid and has to be freed
      // by request, even though the table it read belonged to the closed one.
      EXPECT_EQ(carol.Call(REQUEST_FREESTMT, Handle(statement)).Code, 0);
    }
    // Any reply will do: it shows that the server process survived the close.
    const TReply alive = carol.Call(REQUEST_GETSERVERNAME);
    ASSERT_TRUE(alive.Received);
  }
  // The session's end frees what is left, each once.
  carol.Logout();
  // A new session after the logout shows that the cleanup at the session's end did not bring the
  // server down either.
  TTestClient after;
  LogIn(after, "carol");
  EXPECT_TRUE(after.Call(REQUEST_GETSERVERNAME).Received);
}

// One record of a fetch reply.
struct TFetched {
  // 0 for a record that was read, 8706 for the entry that reports the end of the table.
  std::uint16_t Result = 0;
  TState State;
  std::vector<std::uint8_t> Record;
};

// A client with one open cursor on Box, and what it knows of it.
struct TBoxCursor {
  // A reference, so the client must outlive this object; tests declare it first.
  TTestClient& Client;
  std::uint32_t Handle = 0;
  TDescription Table;
  TState State;

  // Begins a request with the cursor's handle. The function is qualified because the member Handle
  // hides it here.
  TFieldWriter Request() const { return brisel::Handle(Handle); }
  // The client position: the bookmark it holds and both end flags.
  static void Position(TFieldWriter& w, const TState& at) {
    w.Field(at.Bookmark);
    w.Boolean(at.BeforeFirst);
    w.Boolean(at.AfterLast);
  }
  std::int32_t IdOf(const std::vector<std::uint8_t>& record) const {
    // A value in a record is preceded by one byte that tells whether it is null, so the integer
    // starts one past the field's offset.
    return LoadInt32(record.data() + Table.Fields[0].Offset + 1);
  }
  // Sends handle, position and count, then reads entries until the reply ends, since the reply
  // does not say how many there are. The result may be shorter than count and may end with an
  // entry whose Result is not 0. A refused request gives an empty list and leaves State as it was.
  std::vector<TFetched> Fetch(std::int32_t count, const TState& at, std::uint16_t code = REQUEST_GETNEXTRECORD,
                              int* replyCode = nullptr) {
    TFieldWriter w = Request();
    Position(w, at);
    w.Int(count);
    TReply reply = Client.Call(code, w);
    if (replyCode) *replyCode = reply.Code;
    std::vector<TFetched> fetched;
    if (reply.Code != 0) return fetched;
    TFieldReader r = reply.Fields();
    while (!r.AtEnd()) {
      TFetched f;
      f.Result = r.Word();
      f.State = ReadState(r);
      const auto record = r.Field(65536);
      f.Record.assign(record.begin(), record.end());
      fetched.push_back(std::move(f));
    }
    // Follows the server to the last entry, including the one past the end, so State is where the
    // server's cursor now stands.
    if (!fetched.empty()) State = fetched.back().State;
    return fetched;
  }
  // A field block: ID, Name and the Note BLOB's bytes.
  void WriteFields(TFieldWriter& w, std::int32_t id, const std::string& name, const std::string& note) const {
    // Each value is its null flag and then the field's full physical size, padded with zeros. The
    // name is copied without a length check, so it must fit the field.
    std::vector<std::uint8_t> value(Table.Fields[0].PhysicalSize + 1u);
    value[0] = 1;
    StoreInt32(value.data() + 1, id);
    w.Field(value);
    value.assign(Table.Fields[1].PhysicalSize + 1u, 0);
    value[0] = 1;
    std::copy(name.begin(), name.end(), value.begin() + 1);
    w.Field(value);
    // The BLOB's value has nine bytes: the flag, the length in four, and four left at zero. The
    // content follows as a field of its own. An empty note is written as null with length 0, and
    // still has its empty content field.
    value.assign(9, 0);
    value[0] = note.empty() ? 0 : 1;
    StoreInt32(value.data() + 1, static_cast<std::int32_t>(note.size()));
    w.Field(value);
    w.Field(note.data(), note.size());
  }
};

class CursorWork : public CursorRequests {
 protected:
  // Has to be the session's first open of the table, as a later one has no description to read. It
  // also reads the password text, so the login's default version must be one that gets it.
  TBoxCursor Open(TTestClient& client, const std::string& user) {
    LogIn(client, user);
    TBoxCursor cursor{client, 0, {}, {}};
    cursor.Handle = NewCursor(client, OpenDatabase(client));
    TReply opened = OpenCursor(client, cursor.Handle);
    EXPECT_EQ(opened.Code, 0);
    TFieldReader r = opened.Fields();
    cursor.Table = ReadDescription(r, true);
    cursor.State = ReadState(r);
    return cursor;
  }
};

TEST_F(CursorWork, FetchingAheadReturnsUpToCountRecordsAndHonoursTheNextPositionOnce) {
  TTestClient client;
  TBoxCursor box = Open(client, "bob");
  TFieldWriter move = box.Request();
  // Puts the cursor on record 10, which leaves exactly two records ahead of it.
  move.Int(BoxRows - 2);
  TReply moved = client.Call(REQUEST_SETTORECNO, move);
  ASSERT_EQ(moved.Code, 0);
  TFieldReader m = moved.Fields();
  box.State = ReadState(m);
  EXPECT_EQ(box.State.RecNo, BoxRows - 2);

  // From the third-last record: two records and the end.
  std::vector<TFetched> ahead = box.Fetch(10, box.State);
  // Ten were asked for and three entries come: 11, 12 and the one that reports the end. Running
  // out of records does not fail the request.
  ASSERT_EQ(ahead.size(), 3u);
  EXPECT_EQ(ahead[0].Result, 0);
  EXPECT_EQ(box.IdOf(ahead[0].Record), BoxRows - 1);
  EXPECT_EQ(box.IdOf(ahead[1].Record), BoxRows);
  EXPECT_EQ(ahead[2].Result, 8706);
  EXPECT_TRUE(ahead[2].State.AfterLast);

  // The client stood on record 2 when it read ahead: that position is
  // applied once, then the server's own position counts again.
  std::vector<TFetched> first = box.Fetch(2, TState{.Bookmark = ahead[0].State.Bookmark});
  ASSERT_EQ(first.size(), 2u);
  // The bookmark sent in these calls is that of record 11. The fetch of 2 before this one read
  // ahead, so the position is applied and the next record is 12. This fetch of 1 did not read
  // ahead, so the following call ignores the same bookmark, goes on from 12 and meets the end.
  std::vector<TFetched> reread = box.Fetch(1, TState{.Bookmark = ahead[0].State.Bookmark});
  ASSERT_EQ(reread.size(), 1u);
  EXPECT_EQ(box.IdOf(reread[0].Record), BoxRows) << "the position of a fetch of 2 was applied";
  std::vector<TFetched> once = box.Fetch(1, TState{.Bookmark = ahead[0].State.Bookmark});
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0].Result, 8706) << "the position was applied twice";
}

// A fetch's rows come in the compact form only to a client that knows it
// and asks: the same results, positions, counts, bookmarks and records as
// the full form's, each row without the state's items and their lengths,
// and the row that could not be read without a record. Any other client
// gets the full form byte for byte, an older one whatever it sends after
// its count.
TEST_F(CursorWork, FetchedRowsAreCompactOnlyForAClientThatKnowsThemAndAsks) {
  struct TCase {
    const char* What;
    std::int64_t Version;
    // Without a value no flag is sent at all, which the server must treat like false.
    std::optional<bool> Ask;
    bool Compact;
  };
  const TCase cases[] = {
      {"an older client", FirstWithRunRows, std::nullopt, false},
      {"an older client that sends a flag anyway", FirstWithRunRows, true, false},
      {"a client that does not say", ClientVersion, std::nullopt, false},
      {"a client that does not ask", ClientVersion, false, false},
      {"a client that asks", ClientVersion, true, true},
  };
  // Holds the first case's reply, that of an older client, as the reference for all the others.
  // The compact case needs it filled, so it must not come first.
  std::vector<std::uint8_t> full;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTestClient client;
    LogIn(client, "bob", {.Version = c.Version});
    // Built by hand, because Open does not let the client version be chosen.
    TBoxCursor box{client, NewCursor(client, OpenDatabase(client)), {}, {}};
    TReply opened = OpenCursor(client, box.Handle);
    ASSERT_EQ(opened.Code, 0);
    TFieldReader o = opened.Fields();
    box.Table = ReadDescription(o, true);
    box.State = ReadState(o);
    TFieldWriter w = box.Request();
    TBoxCursor::Position(w, box.State);
    // 17 is more than the table has, so the reply has all 12 records and the entry for the end, 13
    // in total.
    w.Int(BoxRows + 5);
    if (c.Ask) w.Boolean(*c.Ask);
    const TReply reply = client.Call(REQUEST_GETNEXTRECORD, w);
    ASSERT_EQ(reply.Code, 0);
    if (full.empty()) full = reply.Payload;
    if (!c.Compact) {
      EXPECT_EQ(reply.Payload, full);
      continue;
    }
    // The full form's entries, and the compact rows beside them.
    TFieldReader f(full);
    TFieldReader r(reply.Payload);
    // Lives outside the loop because a row brings the counts only when they have changed.
    // ReadCompactRow fills them in on the first row, and the later rows rely on what is kept here.
    TRowCounts counts;
    int rows = 0;
    while (!f.AtEnd()) {
      SCOPED_TRACE(rows);
      const std::uint16_t result = f.Word();
      const TState state = ReadState(f);
      const auto record = f.Field(65536);
      ASSERT_FALSE(r.AtEnd());
      // Both readers move one entry per round, so each compact row is compared with the full entry
      // at the same place.
      const TCompactRow row = ReadCompactRow(r.Field(65536), MaxStateBookmark, record.size(), counts);
      EXPECT_EQ(row.HasCounts, rows == 0) << "the counts once, as they do not change";
      EXPECT_EQ(row.Head.Result, result);
      EXPECT_EQ(row.Head.RecNo, state.RecNo);
      EXPECT_EQ(row.Head.PhysicalRecNo, state.PhysicalRecNo);
      EXPECT_EQ(row.Head.BeforeFirst, state.BeforeFirst);
      EXPECT_EQ(row.Head.AfterLast, state.AfterLast);
      EXPECT_EQ(counts, (TRowCounts{.RecordCount = state.RecordCount,
                                    .PhysicalRecordCount = state.PhysicalRecordCount,
                                    .LastAutoIncValue = state.LastAutoInc,
                                    .TotalRecordCount = state.TotalRecordCount,
                                    .LastUpdated = state.LastUpdated}));
      EXPECT_TRUE(std::ranges::equal(row.Bookmark, state.Bookmark));
      if (result == 0) {
        EXPECT_TRUE(std::ranges::equal(row.Record, record));
      } else {
        // The full form sends a record field with the end entry as well; the compact form leaves
        // it out.
        EXPECT_TRUE(row.Record.empty());
      }
      ++rows;
    }
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(rows, BoxRows + 1) << "every row and the end";
    // Each row saves the state's nine length words and more.
    EXPECT_LE(reply.Payload.size() + static_cast<std::size_t>(rows) * 60, full.size());
  }
}

TEST_F(CursorWork, APositionOnANewCursorIsIgnored) {
  TTestClient client;
  TBoxCursor box = Open(client, "bob");
  std::vector<TFetched> all = box.Fetch(BoxRows, box.State);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(BoxRows));
  TTestClient other;
  TBoxCursor fresh = Open(other, "bob");
  // A made-up position (record 6) on a cursor that never read ahead.
  std::vector<TFetched> next = fresh.Fetch(1, all[5].State);
  // Applying the bookmark of record 6 would give 7. The answer 1 shows that the cursor started
  // from its own place before the first record.
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(fresh.IdOf(next[0].Record), 1);
}

// The requests are well formed except for the one thing each case names, so the reply code can be
// tied to it. 11288 stands for a missing right and 11308 for a request that is refused as invalid.
TEST_F(CursorWork, ChangesNeedTheirRightsAndEveryCountAndBufferIsChecked) {
  TTestClient bobsClient, carolsClient;
  TBoxCursor bob = Open(bobsClient, "bob");
  TBoxCursor carol = Open(carolsClient, "carol");
  // As above: once in 2,048 runs Carol's handle is one of Bob's own.
  if (bob.Handle == carol.Handle) GTEST_SKIP() << "the sessions' handles met by chance";
  // A real record and its key give the cases buffers of the right size to start from.
  const std::vector<TFetched> rows = carol.Fetch(1, carol.State);
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::uint8_t> record = rows[0].Record;
  const std::vector<std::uint8_t> key = rows[0].State.Bookmark;

  // Field order of a record-block insert: a record buffer and a key buffer, both zeroed but of the
  // exact size, then the field values with the BLOB.
  auto blockInsert = [&](TBoxCursor& c, std::int32_t id) {
    TFieldWriter w = c.Request();
    w.Field(std::vector<std::uint8_t>(c.Table.RecordSize));
    w.Field(std::vector<std::uint8_t>(key.size()));
    c.WriteFields(w, id, "added" + std::to_string(id), "a note for " + std::to_string(id));
    return w;
  };
  // Puts handle and position in front and lets the caller write the rest, so the cases show just
  // the part that differs.
  auto withPosition = [&](TBoxCursor& c, auto&& rest) {
    TFieldWriter w = c.Request();
    TBoxCursor::Position(w, rows[0].State);
    rest(w);
    return w;
  };
  using TCase = TRequestCase;
  const TCase cases[] = {
      {"a read-only user's record-block insert", bobsClient, REQUEST_ADDRECORDBLOCK, blockInsert(bob, 100), 11288},
      {"a read-only user's append", bobsClient, REQUEST_APPENDRECORD,
       withPosition(bob,
                    [&](TFieldWriter& w) {
                      w.Field(record);
                      w.Boolean(true);
                      w.Int(0);
                    }),
       11288},
      {"a read-only user's record-block delete", bobsClient, REQUEST_DELETERECORDBLOCK,
       [&] {
         TFieldWriter w = bob.Request();
         w.Int(1);
         w.Field(record);
         w.Field(key);
         return w;
       }(),
       11288},
      {"another session's cursor", bobsClient, REQUEST_GETNEXTRECORD,
       withPosition(carol, [](TFieldWriter& w) { w.Int(1); }), 11308},
      {"a fetch count beyond any block", carolsClient, REQUEST_GETNEXTRECORD,
       withPosition(carol, [](TFieldWriter& w) { w.Int(1 << 30); }), 11308},
      {"a negative fetch count", carolsClient, REQUEST_GETPRIORRECORD,
       withPosition(carol, [](TFieldWriter& w) { w.Int(-5); }), 11308},
      {"a record block beyond any block", carolsClient, REQUEST_READFIRSTRECORDBLOCK,
       [&] {
         TFieldWriter w = carol.Request();
         // Multiplied by the record size this count does not fit in 32 bits, so it has to be
         // refused before any buffer size is worked out from it.
         w.Int(0x7FFFFFFF);
         return w;
       }(),
       11308},
      {"a record buffer one byte short", carolsClient, REQUEST_GETCURRECORD,
       withPosition(carol,
                    [&](TFieldWriter& w) {
                      w.Field(record.data(), record.size() - 1);
                      w.Boolean(false);
                    }),
       11308},
      {"a key one byte long", carolsClient, REQUEST_SETTOBOOKMARK,
       [&] {
         TFieldWriter w = carol.Request();
         std::vector<std::uint8_t> longer = key;
         // One byte more than the index's key, 6 instead of 5. The length must match exactly, not
         // merely be large enough.
         longer.push_back(0);
         w.Field(longer);
         w.Boolean(true);
         w.Boolean(false);
         return w;
       }(),
       11308},
      {"a negative BLOB update count", carolsClient, REQUEST_APPENDRECORD,
       withPosition(carol,
                    [&](TFieldWriter& w) {
                      w.Field(record);
                      w.Boolean(true);
                      // A count below zero must be refused, not taken for a list without entries.
                      w.Int(-1);
                    }),
       11308},
      {"a BLOB update of a BLOB that is not open", carolsClient, REQUEST_APPENDRECORD,
       withPosition(carol,
                    [&](TFieldWriter& w) {
                      w.Field(record);
                      w.Boolean(true);
                      w.Int(1);
                      // Names a BLOB that this cursor has not opened; the record and the count of
                      // 1 before it are valid.
                      w.Int(-77);
                      w.Int(0);
                      w.Int(0);
                    }),
       11308},
      {"a BLOB read past any size", carolsClient, REQUEST_GETBLOB,
       [&] {
         TFieldWriter w = carol.Request();
         // Fields are numbered from 1 in requests, so 3 is Note.
         w.Word(3);
         w.Field(record);
         w.Int(0);
         w.Int(0x7FFFFFFF);
         w.Boolean(false);
         return w;
       }(),
       11308},
      {"another cursor's filter", carolsClient, REQUEST_DROPFILTER,
       withPosition(carol, [](TFieldWriter& w) { w.UInt(0x100001); }), 10050},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Client.Call(c.Code, c.Fields).Code, c.Reply) << c.What;

  // Nothing of it was written; the records are as they were.
  TFieldWriter toEnd = carol.Request();
  TReply end = carolsClient.Call(REQUEST_SETTOEND, toEnd);
  ASSERT_EQ(end.Code, 0);
  TFieldReader e = end.Fields();
  // Twelve records as at the start: no insert went through and no delete did either, even where a
  // request failed late in its fields.
  EXPECT_EQ(ReadState(e).RecordCount, BoxRows);
}

TEST_F(CursorWork, NumbersAtTheEndsOfTheirRangesAreRefusedOrServedWithoutHarm) {
  TTestClient client;
  TBoxCursor carol = Open(client, "carol");
  const std::vector<TFetched> rows = carol.Fetch(1, carol.State);
  ASSERT_EQ(rows.size(), 1u);
  // The least value is a case of its own because it has no positive counterpart in 32 bits:
  // negating it or subtracting 1 overflows.
  constexpr std::int32_t Least = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t Most = std::numeric_limits<std::int32_t>::max();
  auto ints = [&](std::initializer_list<std::int32_t> values) {
    TFieldWriter w = carol.Request();
    for (const std::int32_t value : values) w.Int(value);
    return w;
  };
  auto positioned = [&](std::int32_t value) {
    TFieldWriter w = carol.Request();
    TBoxCursor::Position(w, rows[0].State);
    w.Int(value);
    return w;
  };
  // Skip and count are added up somewhere on the way to a range of records; with both at the
  // greatest value the sum no longer fits in 32 bits.
  auto bookmarkBlock = [&](std::int32_t skip, std::int32_t count) {
    TFieldWriter w = carol.Request();
    w.Int(skip);
    w.Field(rows[0].State.Bookmark);
    w.Boolean(true);
    w.Int(count);
    return w;
  };
  auto blobRead = [&](std::int32_t offset, std::int32_t length) {
    TFieldWriter w = carol.Request();
    w.Word(3);
    w.Field(rows[0].Record);
    w.Int(offset);
    w.Int(length);
    w.Boolean(false);
    return w;
  };
  // Compared with reply codes, which are not negative, so it cannot be mistaken for a real one.
  // Such a case still has to get a reply.
  constexpr int Either = -1;  // served or refused, the server going on
  using TCase = TRequestCase;
  // The requests differ in what they make of an extreme number. Reading a block refuses negative
  // record numbers but accepts 0 and the greatest one, while going to a record number accepts both
  // ends. The table fixes this behaviour, so a change in either direction shows.
  const TCase cases[] = {
      {"the least record number of a block", client, REQUEST_READABSOLUTERECORDBLOCK, ints({Least, 1}), 11308},
      {"a negative record number of a block", client, REQUEST_READABSOLUTERECORDBLOCK, ints({-1, 1}), 11308},
      {"the greatest record number of a block", client, REQUEST_READABSOLUTERECORDBLOCK, ints({Most, 1}), 0},
      {"record 0 of a block, before the first", client, REQUEST_READABSOLUTERECORDBLOCK, ints({0, 1}), 0},
      {"the least skip of a bookmark block", client, REQUEST_READBOOKMARKRECORDBLOCK, bookmarkBlock(Least, 1), 11308},
      {"the greatest skip of a bookmark block", client, REQUEST_READBOOKMARKRECORDBLOCK, bookmarkBlock(Most, Most),
       11308},
      {"the least record number to go to", client, REQUEST_SETTORECNO, ints({Least}), 0},
      {"the greatest record number to go to", client, REQUEST_SETTORECNO, ints({Most}), 0},
      {"the least record number to unlock", client, REQUEST_UNLOCKRECORD, positioned(Least), Either},
      {"the least semaphore", client, REQUEST_LOCKSEMAPHORE, ints({Least}), 0},
      {"the greatest semaphore", client, REQUEST_UNLOCKSEMAPHORE, ints({Most}), 0},
      {"a BLOB read at the least offset", client, REQUEST_GETBLOB, blobRead(Least, 16), 11308},
  };
  for (const TCase& c : cases) {
    const TReply reply = c.Client.Call(c.Code, c.Fields);
    ASSERT_TRUE(reply.Received) << c.What;
    if (c.Reply != Either) {
      EXPECT_EQ(reply.Code, c.Reply) << c.What;
    }
  }
  TFieldWriter toEnd = carol.Request();
  const TReply end = client.Call(REQUEST_SETTOEND, toEnd);
  ASSERT_EQ(end.Code, 0);
  TFieldReader e = end.Fields();
  // None of the numbers may have changed the table, the semaphore and unlock requests included.
  EXPECT_EQ(ReadState(e).RecordCount, BoxRows);
}

TEST_F(CursorWork, RecordBlocksCarryFieldValuesAndBlobsBothWays) {
  TTestClient client;
  TBoxCursor box = Open(client, "carol");
  const auto keySize = box.State.Bookmark.size();
  TFieldWriter w = box.Request();
  w.Field(std::vector<std::uint8_t>(box.Table.RecordSize));
  w.Field(std::vector<std::uint8_t>(keySize));
  // Longer than 65535 bytes, so a length kept in 16 bits anywhere on the way would cut it to 4464.
  const std::string note(70000, 'n');
  // ID 500 lies above the existing 1 to 12. With the primary index active the new record is
  // therefore the last, after 12.
  box.WriteFields(w, 500, "added", note);
  TReply added = client.Call(REQUEST_ADDRECORDBLOCK, w);
  ASSERT_EQ(added.Code, 0);
  TFieldReader a = added.Fields();
  EXPECT_EQ(ReadState(a).RecordCount, BoxRows + 1);
  EXPECT_EQ(a.Int(), 1);

  // The new record, read back in a block from the end with its key.
  TFieldWriter last = box.Request();
  // The reply has a result, the state and a count, then all records in one field and all keys in
  // another. Both fields are checked against twice the single size.
  last.Int(2);
  TReply block = client.Call(REQUEST_READLASTRECORDBLOCK, last);
  ASSERT_EQ(block.Code, 0);
  TFieldReader b = block.Fields();
  b.Word();
  ReadState(b);
  ASSERT_EQ(b.Int(), 2);
  const auto records = b.Field(1 << 20);
  ASSERT_EQ(records.size(), 2u * box.Table.RecordSize);
  const auto keys = b.Field(1 << 20);
  ASSERT_EQ(keys.size(), 2u * keySize);
  std::vector<std::uint8_t> record;
  for (std::size_t i = 0; i < 2; ++i) {
    // Cuts out record i, which starts at i times the record size. Both are looked at by ID, so the
    // test does not depend on the direction in which a block from the end is filled.
    std::vector<std::uint8_t> r(records.begin() + i * box.Table.RecordSize,
                                records.begin() + (i + 1) * box.Table.RecordSize);
    if (box.IdOf(r) == 500) record = r;
  }
  ASSERT_FALSE(record.empty()) << "the added record is not among the last two";

  // Its BLOB: opened and read in one round trip.
  TFieldWriter open = box.Request();
  open.Word(3);
  open.Field(record);
  open.Byte(1);
  open.Boolean(false);
  TReply opened = client.Call(REQUEST_OPENBLOB, open);
  ASSERT_EQ(opened.Code, 0);
  TFieldReader o = opened.Fields();
  // The first field of the reply is not needed and is read past. The BLOB's size and then its
  // bytes follow it.
  o.Field(1 << 20);
  EXPECT_EQ(o.Int(), static_cast<std::int32_t>(note.size()));
  const auto bytes = o.Field(1 << 20);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), note);
}

// While a handler waits for the answer to its question, the requests the
// client sends meanwhile are served, but none may free what the waiting
// handler works on (the server would go on with a freed cursor).
TEST_F(CursorWork, NothingAWaitingFilterQuestionWorksOnCanBeFreedBeforeItsAnswer) {
  TTestClient client;
  TBoxCursor box = Open(client, "bob");
  TFieldWriter add = box.Request();
  add.Boolean(false);
  add.Boolean(false);
  TReply added = client.Call(REQUEST_ADDCALLBACKFILTER, add);
  ASSERT_EQ(added.Code, 0);
  const std::uint32_t filter = added.Fields().UInt();

  TFieldWriter activate = box.Request();
  TBoxCursor::Position(activate, box.State);
  activate.UInt(filter);
  // Sent without waiting for the reply, because the next message is not the reply but the first
  // question about a record. Call would take that question for the answer.
  client.Send(REQUEST_ACTIVATEFILTER, activate);
  TReply reply = client.Receive();
  ASSERT_TRUE(reply.Received);
  ASSERT_EQ(reply.Code, ReplyCallback);

  // Same handle, position and filter as the pending activation, so nothing but the wait stands in
  // the way of the drop.
  TFieldWriter drop = box.Request();
  TBoxCursor::Position(drop, box.State);
  drop.UInt(filter);
  TFieldWriter reopen = box.Request();
  reopen.Text("Box");
  reopen.Boolean(false);
  reopen.Boolean(false);
  const struct {
    const char* What;
    std::uint16_t Code;
    TFieldWriter Fields;
  } refused[] = {
      {"freeing the cursor", REQUEST_FREECURSOR, box.Request()},
      {"closing the cursor", REQUEST_CLOSECURSOR, box.Request()},
      {"dropping the filter", REQUEST_DROPFILTER, drop},
      {"opening the cursor again", REQUEST_OPENCURSOR, reopen},
      {"emptying its table", REQUEST_EMPTYTABLE, box.Request()},
      {"logging out", REQUEST_LOGOUT, {}},
  };
  // These go out while the question is still open. Each gets its own reply, as the handler asks
  // nothing further until it has its answer.
  for (const auto& r : refused) EXPECT_EQ(client.Call(r.Code, r.Fields).Code, 11308) << r.What;
  // Reading is served meanwhile.
  EXPECT_EQ(client.Call(REQUEST_TABLESIZE, box.Request()).Code, 0);

  // Every question answered: the activation ends, and then the cursor goes.
  int questions = 0;
  // The first question is still held in reply from above, so the loop answers before it receives.
  // It stops at the first message that is no question, which is the activation's own reply.
  while (reply.Received && reply.Code == ReplyCallback) {
    ++questions;
    TFieldWriter pass;
    pass.Boolean(true);
    client.Send(REQUEST_CALLBACKRESPONSE, pass);
    reply = client.Receive();
  }
  EXPECT_EQ(reply.Code, 0);
  // At least one question for each record, 12 in all; more are allowed, since a record may be
  // tested again.
  EXPECT_GE(questions, BoxRows);
  // The same request that was refused during the wait now succeeds, so the refusal ended with it.
  EXPECT_EQ(client.Call(REQUEST_FREECURSOR, box.Request()).Code, 0);
}

}  // namespace
}  // namespace brisel
