// A SELECT read forward only (ForwardOnly) whose rows come in the order the
// result keeps them holds one window of them at a time: read window by
// window (FetchRows at each window's end) it gives exactly the rows, in
// the order, of the whole result, and never holds more than a window. A
// result that must be ordered, grouped or made distinct stays whole, as
// does a remote one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/execution/QueryRunner.h"
#include "tests/engine/server/rerun/RemoteRerun.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/ServedDatabaseTest.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace brisel {
namespace {

using testing_support::RemoteRerun;

constexpr std::int32_t Window = TQueryRunner::StreamWindowRows;

void RunSql(TDataDirectory& db, const std::string& text) {
  TQueryStatement statement(db);
  statement.Prepare(text, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
}

// Folder: ID 1 .. 10,000 (primary key), Cat 0 .. 99 (NULL for ID <= 40),
// Name. Cat: CatID 1 .. 60 (0 and 61 .. 99 find none). Label: one label
// for every folder of Cat below 50, a second one for Cat 20 .. 29; index
// on FolderID. Loose: Folder's rows without a primary key.
class StreamedResultTest : public testing_support::TServedDatabaseTest {
 protected:
  void SetUp() override {
    TDataDirectory& db = SetupDb;
    RunSql(db, "CREATE TABLE Digit (N INTEGER)");
    for (int n = 0; n < 100; ++n) RunSql(db, "INSERT INTO Digit (N) VALUES (" + std::to_string(n) + ")");
    RunSql(db, "CREATE TABLE Folder (ID INTEGER, Cat INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    RunSql(db,
           "INSERT INTO Folder (ID, Cat, Name) SELECT A.N * 100 + B.N + 1, B.N, "
           "'folder ' || CAST(A.N * 100 + B.N + 1 AS VARCHAR(10)) FROM Digit A, Digit B");
    RunSql(db, "UPDATE Folder SET Cat = NULL WHERE ID <= 40");
    RunSql(db, "CREATE TABLE Cat (CatID INTEGER, Title VARCHAR(10), PRIMARY KEY (CatID))");
    RunSql(db,
           "INSERT INTO Cat (CatID, Title) SELECT N, 'cat ' || CAST(N AS VARCHAR(4)) FROM Digit WHERE N >= 1 AND "
           "N <= 60");
    RunSql(db, "CREATE TABLE Label (FolderID INTEGER, Words VARCHAR(20))");
    RunSql(db, "CREATE INDEX ByFolder ON Label (FolderID)");
    RunSql(db, "INSERT INTO Label (FolderID, Words) SELECT ID, 'first of ' || Name FROM Folder WHERE Cat < 50");
    RunSql(db,
           "INSERT INTO Label (FolderID, Words) SELECT ID, 'second of ' || Name FROM Folder WHERE Cat >= 20 AND "
           "Cat < 30");
    RunSql(db, "CREATE TABLE Loose (ID INTEGER, Cat INTEGER, Name VARCHAR(20))");
    RunSql(db, "INSERT INTO Loose (ID, Cat, Name) SELECT ID, Cat, Name FROM Folder");
  }

  struct TRead {
    std::vector<std::string> Rows;
    std::int32_t Fetches = 0;  // windows after the first
    std::int32_t MostHeld = 0;
  };

  // The rows of text, prepared forward-only or not, read as the dataset
  // reads them: the window to its end, then the next one.
  TRead Read(const std::string& text, bool forwardOnly, std::int32_t maxRows = -1) {
    TQueryStatement statement(Db);
    statement.ForwardOnly = forwardOnly;
    statement.SetMaxRowCount(maxRows);
    statement.Prepare(text, 1, 1);
    std::string plan;
    TRead read;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    if (cursor == nullptr) {
      ADD_FAILURE() << text;
      return read;
    }
    do {
      read.MostHeld = std::max(read.MostHeld, cursor->GetRecordCount());
      const std::vector<std::string> rows = testing::ResultRows(*cursor);
      read.Rows.insert(read.Rows.end(), rows.begin(), rows.end());
    } while (statement.FetchRows() && ++read.Fetches < 1000);
    return read;
  }
};

TEST_F(StreamedResultTest, AStreamedResultGivesTheRowsAndOrderOfTheWholeOne) {
  struct TCase {
    const char* Text;
    std::int32_t MaxRows;
    bool Streams;  // locally
  };
  const TCase cases[] = {
      // Joins, each kind, with NULL keys and keys that find nothing.
      {"SELECT F.Name, C.Title FROM Folder F INNER JOIN Cat C ON F.Cat = C.CatID", -1, true},
      {"SELECT F.Name, C.Title FROM Folder F LEFT OUTER JOIN Cat C ON F.Cat = C.CatID", -1, true},
      {"SELECT F.Name, L.Words FROM Folder F LEFT OUTER JOIN Label L ON F.ID = L.FolderID", -1, true},
      {"SELECT F.Name, C.Title, L.Words FROM Folder F LEFT OUTER JOIN Cat C ON F.Cat = C.CatID "
       "LEFT OUTER JOIN Label L ON F.ID = L.FolderID",
       -1, true},
      {"SELECT C.Title, F.Name FROM Cat C RIGHT OUTER JOIN Folder F ON F.Cat = C.CatID", -1, true},
      // Conditions on each side, and on both.
      {"SELECT F.Name, C.Title FROM Folder F LEFT OUTER JOIN Cat C ON F.Cat = C.CatID WHERE F.ID > 3000", -1, true},
      {"SELECT F.Name, L.Words FROM Folder F LEFT OUTER JOIN Label L ON F.ID = L.FolderID WHERE L.Words LIKE 'first%'",
       -1, true},
      {"SELECT F.Name, C.Title FROM Folder F INNER JOIN Cat C ON F.Cat = C.CatID WHERE C.Title <> 'cat 3' AND "
       "F.Name NOT LIKE '%7'",
       -1, true},
      // Nothing found.
      {"SELECT F.Name, C.Title FROM Folder F LEFT OUTER JOIN Cat C ON F.Cat = C.CatID WHERE F.ID < 0", -1, false},
      {"SELECT F.Name, C.Title FROM Folder F INNER JOIN Cat C ON F.Cat = C.CatID WHERE C.CatID > 60", -1, false},
      // The first table's key columns order the result, which its rows
      // read in their stored order would not give.
      {"SELECT F.ID, L.Words FROM Folder F LEFT OUTER JOIN Label L ON F.ID = L.FolderID", -1, false},
      {"SELECT L.Words, F.Cat, F.ID FROM Folder F INNER JOIN Label L ON F.ID = L.FolderID", -1, false},
      // One table, a computed column, no key, a row limit.
      {"SELECT Name, ID * 2 FROM Folder", -1, true},
      {"SELECT L.Name, C.Title FROM Loose L LEFT OUTER JOIN Cat C ON L.Cat = C.CatID", -1, true},
      {"SELECT F.Name, L.Words FROM Folder F LEFT OUTER JOIN Label L ON F.ID = L.FolderID", 5000, true},
      // What stays whole.
      {"SELECT F.Name, C.Title FROM Folder F LEFT OUTER JOIN Cat C ON F.Cat = C.CatID ORDER BY F.Name DESC", -1, false},
      {"SELECT DISTINCT F.Cat, C.Title FROM Folder F LEFT OUTER JOIN Cat C ON F.Cat = C.CatID", -1, false},
      {"SELECT F.Cat, COUNT(*) FROM Folder F GROUP BY F.Cat", -1, false},
      {"SELECT F.Name FROM Folder F TOP 3000", -1, false},
      {"SELECT F.Name FROM Folder F UNION ALL SELECT L.Words FROM Label L", -1, false},
      {"SELECT F.Name FROM Folder F WHERE F.Cat IN (SELECT C.CatID FROM Cat C WHERE C.Title <> 'cat 3')", -1, false},
  };
  for (const TCase& c : cases) {
    const TRead whole = Read(c.Text, false, c.MaxRows);
    const TRead streamed = Read(c.Text, true, c.MaxRows);
    EXPECT_EQ(whole.Fetches, 0) << c.Text;
    EXPECT_EQ(streamed.Rows, whole.Rows) << c.Text;
    if (c.Streams && !RemoteRerun()) {
      EXPECT_GT(streamed.Fetches, 0) << c.Text;
      EXPECT_LE(streamed.MostHeld, Window) << c.Text;
    } else if (whole.Rows.size() > static_cast<std::size_t>(Window)) {
      // Left whole: counted and held at once, as without the request.
      EXPECT_EQ(streamed.Fetches, 0) << c.Text;
      EXPECT_EQ(streamed.MostHeld, static_cast<std::int32_t>(whole.Rows.size())) << c.Text;
    }
  }
}

// A statement run again while its stream is half read starts over; the
// rows of both runs are the whole result's.
// A memo the statement computes comes through a streamed result as through
// a whole one, alone or beside a text column, over more rows than a window.
TEST_F(StreamedResultTest, AComputedMemoComesThroughAStreamedResultUnchanged) {
  const std::string last = std::to_string(Window + 550);
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT ID * 1 AS Number, CAST(Name AS MEMO) AS Copy FROM Folder WHERE ID <= " + last, "1 | 'folder 1'"},
      {"SELECT ID * 1 AS Number, CAST(Name AS MEMO) AS Copy, Name FROM Folder WHERE ID > 30 AND ID <= " + last,
       "31 | 'folder 31' | 'folder 31'"}};
  for (const auto& [text, first] : cases) {
    SCOPED_TRACE(text);
    const TRead whole = Read(text, false);
    const TRead streamed = Read(text, true);
    ASSERT_FALSE(whole.Rows.empty());
    EXPECT_EQ(whole.Rows.front(), first);
    EXPECT_EQ(streamed.Rows, whole.Rows);
    if (!RemoteRerun()) {
      EXPECT_GT(streamed.Fetches, 0);
      EXPECT_LE(streamed.MostHeld, Window);
    }
  }
}

TEST_F(StreamedResultTest, RunAgainHalfWayTheStreamStartsOver) {
  const std::string text = "SELECT F.Name, L.Words FROM Folder F LEFT OUTER JOIN Label L ON F.ID = L.FolderID";
  const std::vector<std::string> whole = Read(text, false).Rows;
  TQueryStatement statement(Db);
  statement.ForwardOnly = true;
  statement.Prepare(text, 1, 1);
  std::string plan;
  for (int run = 0; run < 2; ++run) {
    TDataCursor* cursor = statement.Execute({}, false, plan);
    ASSERT_NE(cursor, nullptr);
    std::vector<std::string> rows = testing::ResultRows(*cursor);
    if (run == 0) {
      ASSERT_TRUE(statement.FetchRows() || RemoteRerun());
      continue;
    }
    while (statement.FetchRows()) {
      const std::vector<std::string> more = testing::ResultRows(*cursor);
      rows.insert(rows.end(), more.begin(), more.end());
    }
    EXPECT_EQ(rows, whole);
  }
}

// Another process adds folders and changes labels while the stream stands
// between two windows: the stream reads on without an error, and every
// folder row that was there comes once, in the order of the whole result.
TEST_F(StreamedResultTest, AnotherProcessWritingBetweenWindowsLeavesTheStreamWhole) {
  const std::string text =
      "SELECT F.ID * 1 AS Number, L.Words FROM Folder F LEFT OUTER JOIN Label L ON F.ID = L.FolderID";
  const auto numbers = [](const std::vector<std::string>& rows) {
    std::vector<std::string> kept;
    for (const std::string& row : rows) {
      const std::string number = row.substr(0, row.find(' '));
      if (std::stoi(number) <= 10'000) kept.push_back(number);
    }
    return kept;
  };
  const std::vector<std::string> before = numbers(Read(text, false).Rows);
  TQueryStatement statement(Db);
  statement.ForwardOnly = true;
  statement.Prepare(text, 1, 1);
  std::string plan;
  TDataCursor* cursor = statement.Execute({}, false, plan);
  ASSERT_NE(cursor, nullptr);
  std::vector<std::string> rows = testing::ResultRows(*cursor);
  const std::string folder = Folder.Path;
  EXPECT_EQ(testing_support::InChildProcess([&] {
              TDataDirectory& theirs = testing_support::DirectoryOfNewProcess(folder);
              RunSql(theirs,
                     "INSERT INTO Folder (ID, Cat, Name) SELECT ID + 20000, Cat, Name FROM Folder WHERE ID <= 300");
              RunSql(theirs, "UPDATE Label SET Words = 'changed' WHERE FolderID > 5000");
              RunSql(theirs, "DELETE FROM Label WHERE FolderID > 9000");
              return 0;
            }),
            0);
  while (statement.FetchRows()) {
    const std::vector<std::string> more = testing::ResultRows(*cursor);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  // A folder whose labels went comes once, with none.
  std::vector<std::string> seen = numbers(rows);
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  std::vector<std::string> expected = before;
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(seen, expected);
}

// Another process deletes, adds and changes rows at each window's edge,
// the row handed over last and the first rows after it among them, while
// the stream stands between two windows. Each window then holds the rows
// that a whole read in its state holds after the row handed over last, as
// they are in that state: a deleted row never comes, the live one after it
// does, a change is seen, memos included; with the row handed over last
// gone, the next window starts at the row that came after it. Read by the
// primary key and in record order.
TEST_F(StreamedResultTest, EachWindowShowsTheTablesAsTheyAreWhenItIsRead) {
  constexpr std::int32_t Rows = 2 * Window + 100;
  const std::string count = std::to_string(Rows);
  RunSql(SetupDb, "CREATE TABLE Shelf (ID INTEGER, Name VARCHAR(20), Note MEMO, PRIMARY KEY (ID))");
  RunSql(SetupDb, "CREATE TABLE LooseShelf (ID INTEGER, Name VARCHAR(20), Note MEMO)");
  for (const char* table : {"Shelf", "LooseShelf"}) {
    RunSql(SetupDb,
           std::string("INSERT INTO ") + table + " (ID, Name) SELECT ID * 10, Name FROM Folder WHERE ID <= " + count);
    // Memos from the first edge on.
    RunSql(SetupDb,
           std::string("UPDATE ") + table + " SET Note = Name WHERE ID > " + std::to_string(10 * Window - 100));
  }
  // The statements at the edge after the row of key last, one list an edge.
  const auto edgeChanges = [](const std::string& table, std::int32_t last) {
    const auto key = [last](std::int32_t step) { return std::to_string(last + step); };
    return std::vector<std::vector<std::string>>{
        {"DELETE FROM " + table + " WHERE ID = " + key(10),
         "INSERT INTO " + table + " (ID, Name, Note) VALUES (" + key(5) + ", 'added', 'added note')",
         "UPDATE " + table + " SET Name = 'changed', Note = 'changed note' WHERE ID = " + key(20),
         "UPDATE " + table + " SET Note = NULL WHERE ID = " + key(30),
         "INSERT INTO " + table + " (ID, Name, Note) VALUES (99999, 'last', 'last note')"},
        {"DELETE FROM " + table + " WHERE ID >= " + key(0) + " AND ID <= " + key(30),
         "UPDATE " + table + " SET Note = 'moved on' WHERE ID = " + key(40),
         "DELETE FROM " + table + " WHERE ID = " + key(-10)},
    };
  };
  const std::string folder = Folder.Path;
  for (const bool keyed : {true, false}) {
    const std::string table = keyed ? "Shelf" : "LooseShelf";
    // The condition reads Shelf by its primary key; the computed column
    // and the join leave the result in the order its rows come in.
    const std::string text = "SELECT S.ID * 1 AS ID, S.Name, S.Note, C.Title FROM " + table +
                             " S LEFT OUTER JOIN Cat C ON S.ID = C.CatID" + (keyed ? " WHERE S.ID > 0" : "");
    const auto keyOf = [](const std::string& row) { return std::stoi(row.substr(0, row.find(' '))); };
    TQueryStatement statement(Db);
    statement.ForwardOnly = true;
    statement.Prepare(text, 1, 1);
    std::string plan;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    ASSERT_NE(cursor, nullptr);
    std::vector<std::string> window = testing::ResultRows(*cursor);
    if (RemoteRerun()) continue;  // left whole: no edge to change at
    // A whole read in the state before the edge's changes.
    std::vector<std::string> before = Read(text, false).Rows;
    ASSERT_GT(before.size(), static_cast<std::size_t>(Window));
    ASSERT_EQ(window, std::vector<std::string>(before.begin(), before.begin() + Window)) << text;
    for (std::size_t edge = 0; !window.empty(); ++edge) {
      const std::int32_t last = keyOf(window.back());
      const std::vector<std::vector<std::string>> changes = edgeChanges(table, last);
      if (edge < changes.size()) {
        EXPECT_EQ(testing_support::InChildProcess([&] {
                    TDataDirectory& theirs = testing_support::DirectoryOfNewProcess(folder);
                    for (const std::string& change : changes[edge]) RunSql(theirs, change);
                  }),
                  0);
      }
      // What the window may hold: the rows after the one handed over last
      // in a whole read now, at most a window of them.
      const std::vector<std::string> now = Read(text, false).Rows;
      std::vector<std::string> after;
      const auto at = std::find_if(now.begin(), now.end(), [&](const std::string& row) { return keyOf(row) == last; });
      if (at != now.end()) {
        after.assign(at + 1, now.end());
      } else {
        // Gone, with nothing added at this edge: the rows that came after
        // it before the changes, as they are now.
        const auto was =
            std::find_if(before.begin(), before.end(), [&](const std::string& row) { return keyOf(row) == last; });
        ASSERT_NE(was, before.end()) << "edge " << edge;
        std::set<std::int32_t> later;
        for (auto row = was + 1; row != before.end(); ++row) later.insert(keyOf(*row));
        std::copy_if(now.begin(), now.end(), std::back_inserter(after),
                     [&](const std::string& row) { return later.count(keyOf(row)) != 0; });
      }
      const std::vector<std::string> expected(after.begin(),
                                              after.begin() + std::min<std::ptrdiff_t>(after.size(), Window));
      window = statement.FetchRows() ? testing::ResultRows(*cursor) : std::vector<std::string>{};
      ASSERT_EQ(window, expected) << table << ", edge " << edge;
      before = now;
    }
  }
}

// The window edges of streams over small tables, written by another
// process (a folder) or another session (the in-memory database, which one
// process holds) while each stream stands between its first two windows.
class StreamedEdgeTest : public testing_support::TServedDatabaseTest {
 protected:
  TDataDirectory& Database(bool inMemory) { return inMemory ? Session.OpenDirectory("Memory", "", false) : Db; }

  // Table name (ID, K, V), with an index on ID or none, and one row for
  // each ID from 0 below count: K is ID / perKey, V is ID.
  void MakeTable(TDataDirectory& db, const std::string& name, std::int32_t count, std::int32_t perKey, bool indexed) {
    if (Numbered.count(&db) == 0) {
      RunSql(db, "CREATE TABLE Digit (N INTEGER)");
      for (int n = 0; n < 10; ++n) RunSql(db, "INSERT INTO Digit (N) VALUES (" + std::to_string(n) + ")");
      RunSql(db, "CREATE TABLE Seq (N INTEGER)");
      RunSql(db,
             "INSERT INTO Seq (N) SELECT A.N * 1000 + B.N * 100 + C.N * 10 + D.N FROM Digit A, Digit B, Digit C, "
             "Digit D WHERE A.N < 3");
      Numbered.insert(&db);
    }
    RunSql(db, "CREATE TABLE " + name + " (ID INTEGER, K INTEGER, V INTEGER)");
    if (indexed) RunSql(db, "CREATE INDEX " + name + "ByID ON " + name + " (ID)");
    RunSql(db, "INSERT INTO " + name + " (ID, K, V) SELECT N, N / " + std::to_string(perKey) +
                   ", N FROM Seq WHERE N < " + std::to_string(count));
  }

  // A statement read forward only, its first window read.
  struct TStream {
    std::unique_ptr<TQueryStatement> Statement;
    TDataCursor* Cursor = nullptr;
    std::vector<std::string> First;
  };

  TStream Start(TDataDirectory& db, const std::string& text) {
    TStream stream;
    stream.Statement = std::make_unique<TQueryStatement>(db);
    stream.Statement->ForwardOnly = true;
    stream.Statement->Prepare(text, 1, 1);
    std::string plan;
    stream.Cursor = stream.Statement->Execute({}, false, plan);
    if (stream.Cursor == nullptr) {
      ADD_FAILURE() << text;
    } else {
      stream.First = testing::ResultRows(*stream.Cursor);
    }
    return stream;
  }

  // A stream of one edge of a table of them.
  template <class TEdge>
  struct TCase {
    const TEdge* Edge;
    bool Indexed;
    TStream Stream;
  };

  // Every row still to come.
  static std::vector<std::string> ReadOn(TStream& stream) {
    std::vector<std::string> rest;
    for (int windows = 0; stream.Cursor != nullptr && stream.Statement->FetchRows() && windows < 10; ++windows) {
      const std::vector<std::string> more = testing::ResultRows(*stream.Cursor);
      rest.insert(rest.end(), more.begin(), more.end());
    }
    return rest;
  }

  // statements run by another process on the folder, or by another session
  // on the in-memory database.
  void WriteElsewhere(bool inMemory, const std::vector<std::string>& statements) {
    if (inMemory) {
      TDataDirectory& theirs = Engine.CreateSession().OpenDirectory("Memory", "", false);
      for (const std::string& statement : statements) RunSql(theirs, statement);
      return;
    }
    const std::string folder = Folder.Path;
    EXPECT_EQ(testing_support::InChildProcess([&] {
                TDataDirectory& theirs = testing_support::DirectoryOfNewProcess(folder);
                for (const std::string& statement : statements) RunSql(theirs, statement);
              }),
              0);
  }

  // text with %A and %B given the names a and b.
  static std::string Named(std::string text, const std::string& a, const std::string& b) {
    for (const auto& [mark, name] : {std::pair{"%A", a}, std::pair{"%B", b}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, name);
    }
    return text;
  }

  // The streams of edges, each over a driving table a and a joined one b
  // of its own (named prefix and a number), with and without an index on
  // b's K, in a folder and in memory: make(db, a, b) makes the tables,
  // text(edge) is the statement, whose first window must end on lastFirst,
  // changes(edge) are the statements another writer then runs (%A and %B
  // named), and check(c, where) reads on.
  template <class TEdge, class TMake, class TText, class TChanges, class TCheck>
  void RunEdges(std::span<const TEdge> edges, const std::string& prefix, const std::string& lastFirst, TMake make,
                TText text, TChanges changes, TCheck check) {
    int table = 0;
    for (const bool inMemory : {false, true}) {
      TDataDirectory& db = Database(inMemory);
      std::vector<TCase<TEdge>> cases;
      std::vector<std::string> statements;
      for (const bool indexed : {true, false}) {
        for (const TEdge& edge : edges) {
          const std::string a = prefix + "Driver" + std::to_string(++table);
          const std::string b = prefix + "Joined" + std::to_string(table);
          make(db, a, b);
          if (indexed) RunSql(db, "CREATE INDEX " + b + "ByK ON " + b + " (K)");
          cases.push_back({&edge, indexed, Start(db, Named(text(edge), a, b))});
          ASSERT_EQ(cases.back().Stream.First.size(), static_cast<std::size_t>(Window));
          ASSERT_EQ(cases.back().Stream.First.back(), lastFirst);
          for (const std::string& change : changes(edge)) statements.push_back(Named(change, a, b));
        }
      }
      WriteElsewhere(inMemory, statements);
      for (TCase<TEdge>& c : cases)
        check(c, std::string(inMemory ? "in memory" : "in a folder") + (c.Indexed ? ", indexed" : ", not indexed"));
    }
  }

  std::set<const TDataDirectory*> Numbered;
};

// The first window hands over the rows of ID 0 .. 2047 of 2050; then the
// end of the table goes, from before, at or after the row handed over last,
// with a row surviving after the deleted ones or none: the stream goes on
// with the rows after the last one handed over that are still there, and
// never hands one over again. Read by an index and in record order, in a
// folder and in the in-memory database.
TEST_F(StreamedEdgeTest, ADeletedEndOfTheTableHandsNoRowOverAgain) {
  if (RemoteRerun()) GTEST_SKIP() << "a remote result is left whole";
  struct TEdge {
    const char* Deleted;  // the condition of the DELETE
    std::vector<std::string> Rest;
  };
  const TEdge edges[] = {
      {"ID >= 2046", {}},
      {"ID >= 2047", {}},
      {"ID >= 2048", {}},
      {"ID >= 2047 AND ID <= 2048", {"2049 | 2049"}},
      {"ID >= 1423 AND ID <= 2048", {"2049 | 2049"}},
      {"ID = 2049", {"2048 | 2048"}},
  };
  int table = 0;
  for (const bool inMemory : {false, true}) {
    TDataDirectory& db = Database(inMemory);
    std::vector<TCase<TEdge>> cases;
    std::vector<std::string> deletes;
    for (const bool indexed : {true, false}) {
      for (const TEdge& edge : edges) {
        const std::string name = "Tail" + std::to_string(++table);
        MakeTable(db, name, Window + 2, 1, indexed);
        cases.push_back({&edge, indexed, Start(db, "SELECT ID, V FROM " + name + " WHERE ID >= 0")});
        ASSERT_EQ(cases.back().Stream.First.size(), static_cast<std::size_t>(Window));
        ASSERT_EQ(cases.back().Stream.First.back(), "2047 | 2047");
        deletes.push_back("DELETE FROM " + name + " WHERE " + edge.Deleted);
      }
    }
    WriteElsewhere(inMemory, deletes);
    for (TCase<TEdge>& c : cases) {
      EXPECT_EQ(ReadOn(c.Stream), c.Edge->Rest) << c.Edge->Deleted << (inMemory ? ", in memory" : ", in a folder")
                                                << (c.Indexed ? ", by an index" : ", in record order");
    }
  }
}

// A join whose first window ends on the driving row 20 with the 48th of
// its 100 joined rows: a change at that edge (the driving row's join
// column, the joined row handed over last or the next one, a joined row
// added, the driving row deleted, a joined row's value that the joined
// table's own WHERE condition tests) leaves every row still to come one
// that the statement gives over the tables as they are then. With and
// without an index on the joined column, in a folder and in memory.
TEST_F(StreamedEdgeTest, AJoinedRowThatNoLongerJoinsIsNotHandedOver) {
  if (RemoteRerun()) GTEST_SKIP() << "a remote result is left whole";
  struct TEdge {
    const char* Join;
    std::vector<std::string> Changes;  // %A and %B: the tables' names
    std::vector<std::string> Next;     // the first rows still to come
    const char* Where = "";            // the joined table's condition
  };
  const TEdge edges[] = {
      {"INNER", {"UPDATE %A SET K = 9999 WHERE ID = 20"}, {"21 | 21 | 2100 | 21", "21 | 21 | 2101 | 21"}},
      {"LEFT OUTER", {"UPDATE %A SET K = 9999 WHERE ID = 20"}, {"21 | 21 | 2100 | 21", "21 | 21 | 2101 | 21"}},
      {"INNER", {"UPDATE %B SET K = 9999 WHERE ID = 2048"}, {"20 | 20 | 2049 | 20", "20 | 20 | 2050 | 20"}},
      {"LEFT OUTER", {"UPDATE %B SET K = 9999 WHERE ID = 2047"}, {"20 | 20 | 2048 | 20", "20 | 20 | 2049 | 20"}},
      {"INNER", {"DELETE FROM %A WHERE ID = 20"}, {"21 | 21 | 2100 | 21", "21 | 21 | 2101 | 21"}},
      {"INNER",
       {"INSERT INTO %B (ID, K, V) VALUES (5000, 20, 5000)", "DELETE FROM %B WHERE ID > 2048 AND ID < 2100"},
       {"20 | 20 | 2048 | 20", "20 | 20 | 5000 | 20", "21 | 21 | 2100 | 21"}},
      {"INNER",
       {"UPDATE %B SET V = -1 WHERE ID = 2048"},
       {"20 | 20 | 2049 | 20", "20 | 20 | 2050 | 20"},
       " WHERE %B.V >= 0"},
      {"INNER",
       {"UPDATE %B SET V = -1 WHERE ID = 2047 OR ID = 2049"},
       {"20 | 20 | 2048 | 20", "20 | 20 | 2050 | 20"},
       " WHERE %B.V >= 0"},
      {"LEFT OUTER",
       {"UPDATE %B SET V = -1 WHERE ID >= 2048 AND ID < 2100"},
       {"21 | 21 | 2100 | 21", "21 | 21 | 2101 | 21"},
       " WHERE %B.V >= 0"},
      {"INNER",
       {"UPDATE %B SET V = 7 WHERE ID = 2049"},
       {"20 | 20 | 2048 | 20", "20 | 20 | 2049 | 20"},
       " WHERE %B.V <> 2049"},
  };
  RunEdges<TEdge>(
      edges, "", "20 | 20 | 2047 | 20",
      [this](TDataDirectory& db, const std::string& a, const std::string& b) {
        MakeTable(db, a, 23, 1, false);
        MakeTable(db, b, 2300, 100, false);
      },
      [](const TEdge& edge) {
        return std::string("SELECT %A.ID, %A.K, %B.ID, %B.K FROM %A ") + edge.Join + " JOIN %B ON %A.K = %B.K" +
               edge.Where;
      },
      [](const TEdge& edge) { return edge.Changes; },
      [](TCase<TEdge>& c, const std::string& where) {
        std::vector<std::string> rest = ReadOn(c.Stream);
        rest.resize(std::min(rest.size(), c.Edge->Next.size()));
        EXPECT_EQ(rest, c.Edge->Next) << c.Edge->Changes.front() << ", " << c.Edge->Join << ", " << where;
      });
}

// Driving rows that repeat their join key (ID / 1000: 2 from the row 2000
// on) whose first window ends inside a run of them: the joined row of that
// key changed or deleted at the edge is read as it is now by every row of
// the run still to come, by an index lookup or a filter, in a folder and in
// memory.
TEST_F(StreamedEdgeTest, DrivingRowsThatRepeatTheirKeyReadTheJoinedRowAsItIsNow) {
  if (RemoteRerun()) GTEST_SKIP() << "a remote result is left whole";
  struct TEdge {
    const char* Change;  // %B: the joined table's name
    const char* Value;   // what the rest of the run reads
  };
  const TEdge edges[] = {{"UPDATE %B SET V = 77 WHERE K = 2", "77"}, {"DELETE FROM %B WHERE K = 2", "NULL"}};
  RunEdges<TEdge>(
      edges, "Runs", "2047 | 2",
      [this](TDataDirectory& db, const std::string& a, const std::string& b) {
        MakeTable(db, a, 2100, 1000, false);
        MakeTable(db, b, 5, 1, false);
      },
      [](const TEdge&) {
        return std::string("SELECT %A.ID, %B.V FROM %A LEFT OUTER JOIN %B ON %A.K = %B.K NOJOINOPTIMIZE");
      },
      [](const TEdge& edge) { return std::vector<std::string>{edge.Change}; },
      [](TCase<TEdge>& c, const std::string& where) {
        std::vector<std::string> expected;
        for (int id = 2048; id < 2100; ++id) expected.push_back(std::to_string(id) + " | " + c.Edge->Value);
        EXPECT_EQ(ReadOn(c.Stream), expected) << c.Edge->Change << ", " << where;
      });
}

// A join whose joined table's own WHERE condition holds few of its
// records (those of keys 0 .. 209 among fillers of keys no driving row
// has), so that its lookups pass over the keys of the others, stands
// between two windows (the first ends on driving row 204 with joined row
// 2047) while a writer makes a record of key 250 pass the condition and
// one of key 206 fail it: the rows still to come are those of the tables
// as they are then, the newly passing one among them. In a folder and in
// memory.
TEST_F(StreamedEdgeTest, AKeyThatComesToPassTheJoinedTablesConditionIsLookedUp) {
  if (RemoteRerun()) GTEST_SKIP() << "a remote result is left whole";
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "in a folder");
    TDataDirectory& db = Database(inMemory);
    const std::string a = std::string("Narrowed") + (inMemory ? "M" : "F");
    const std::string b = a + "Labels";
    MakeTable(db, a, 300, 1, false);
    RunSql(db, "CREATE TABLE " + b + " (ID INTEGER, K INTEGER, V INTEGER)");
    RunSql(db, "CREATE INDEX " + b + "ByK ON " + b + " (K)");
    RunSql(db, "INSERT INTO " + b + " (ID, K, V) SELECT N, N / 10, N FROM Seq");
    for (const int offset : {3000, 6000, 9000}) {
      RunSql(db, "INSERT INTO " + b + " (ID, K, V) SELECT N + " + std::to_string(offset) + ", N + " +
                     std::to_string(offset + 10000) + ", 99999 FROM Seq");
    }
    TStream stream =
        Start(db, Named("SELECT %A.ID, %B.ID FROM %A INNER JOIN %B ON %A.K = %B.K WHERE %B.V < 2100", a, b));
    ASSERT_EQ(stream.First.size(), static_cast<std::size_t>(Window));
    ASSERT_EQ(stream.First.back(), "204 | 2047");
    WriteElsewhere(inMemory, {Named("UPDATE %B SET V = 5 WHERE ID = 2500", a, b),
                              Named("UPDATE %B SET V = 99999 WHERE ID = 2060", a, b)});
    std::vector<std::string> expected;
    for (int id = 2048; id < 2100; ++id) {
      if (id != 2060) expected.push_back(std::to_string(id / 10) + " | " + std::to_string(id));
    }
    expected.push_back("250 | 2500");
    EXPECT_EQ(ReadOn(stream), expected);
  }
}

// The memo a folder's note holds, by its ID: none, empty, short, over
// several blocks, with every byte but zero, and four of 300,000 bytes in
// the first window, more than a window keeps in memory.
std::optional<std::string> NoteBody(std::int32_t id) {
  const std::string number = std::to_string(id);
  switch (id % 6) {
    case 0: return std::nullopt;
    case 1: return std::string();
    case 2: return "note " + number;
    case 3: return std::string(3000 + id % 50, static_cast<char>('a' + id % 26)) + number;
    case 4: {
      std::string bytes;
      for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
      return bytes + number;
    }
    default: return id % 600 == 5 ? std::string(300'000, 'L') + number : "five " + number;
  }
}

void WriteMemo(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record, const std::string& text) {
  cursor.OpenBlob(fieldNo, record, {.Physical = true}, TCursorBlobs::ReadWriteMode);
  cursor.TruncateBlob(fieldNo, record, true, 0);
  cursor.PutBlob(fieldNo, record, true, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0);
}

std::int32_t FieldNumber(TDataCursor& cursor, const std::string& name) {
  for (const TFieldDefinition& field : cursor.Fields().Defs())
    if (field.FieldName == name) return field.FieldNo;
  ADD_FAILURE() << "no field " << name;
  return 0;
}

// A memo column comes through a streamed result as through a whole one,
// each window read twice; a memo edited in a row of a window shows its new
// text there, and every other row keeps its own.
TEST_F(StreamedResultTest, MemosComeThroughAStreamedResultUnchanged) {
  constexpr std::int32_t Notes = Window + 600;
  RunSql(SetupDb, "CREATE TABLE Note (ID INTEGER, Body MEMO, PRIMARY KEY (ID))");
  RunSql(SetupDb, "INSERT INTO Note (ID) SELECT ID FROM Folder WHERE ID <= " + std::to_string(Notes));
  {
    TDataCursor notes(SetupDb, false);
    notes.SetTableName("Note");
    notes.OpenCursor(false, false);
    const std::int32_t body = FieldNumber(notes, "Body");
    std::vector<std::uint8_t> record(static_cast<std::size_t>(notes.GetRecordSize()), 0);
    // One commit for all of them.
    SetupDb.StartTransaction(false, {"Note"});
    notes.SetToBegin();
    while (notes.GetNextRecord(record) == 0) {
      ASSERT_EQ(notes.GetCurrentRecord(record, true), 0);
      const std::string id = testing::ResultValueText(notes, notes.GetPhysicalFieldDef(1), record);
      const std::optional<std::string> text = NoteBody(std::stoi(id));
      if (text) WriteMemo(notes, body, record, *text);
      notes.ModifyRecord(record, {.Unlock = true});
      if (text) notes.FreeBlob(body, record, false, true);
    }
    SetupDb.Commit({.ForceFlush = true});
  }
  const std::string text =
      "SELECT N.ID * 1 AS Number, N.Body, F.Name FROM Note N LEFT OUTER JOIN Folder F ON N.ID = F.ID";
  std::vector<std::string> expected;
  for (std::int32_t id = 1; id <= Notes; ++id) {
    const std::optional<std::string> body = NoteBody(id);
    expected.push_back(std::to_string(id) + " | " + (body && !body->empty() ? "'" + *body + "'" : "NULL") +
                       " | 'folder " + std::to_string(id) + "'");
  }
  EXPECT_EQ(Read(text, false).Rows, expected);

  TQueryStatement statement(Db);
  statement.ForwardOnly = true;
  statement.Prepare(text, 1, 1);
  std::string plan;
  TDataCursor* cursor = statement.Execute({}, false, plan);
  ASSERT_NE(cursor, nullptr);
  std::vector<std::string> rows;
  std::int32_t windows = 0;
  do {
    const std::vector<std::string> window = testing::ResultRows(*cursor);
    EXPECT_EQ(testing::ResultRows(*cursor), window) << "window " << windows;
    rows.insert(rows.end(), window.begin(), window.end());
  } while (statement.FetchRows() && ++windows < 100);
  EXPECT_EQ(rows, expected);
  if (!RemoteRerun()) {
    EXPECT_GT(windows, 0);
  }

  // Edited: two memos of the last window take new text, one short and one
  // over several blocks (a remote result is left whole and not streamed).
  if (RemoteRerun()) return;
  const std::int32_t body = FieldNumber(*cursor, "Body");
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
  std::vector<std::string> edited = testing::ResultRows(*cursor);
  ASSERT_GE(edited.size(), 2u);
  cursor->SetToBegin();
  for (std::size_t n = 0; n < 2 && cursor->GetNextRecord(record) == 0; ++n) {
    ASSERT_EQ(cursor->GetCurrentRecord(record, true), 0);
    const std::string id = edited[n].substr(0, edited[n].find(' '));
    const std::string changed = n == 0 ? "changed " + id : std::string(5000, 'c') + id;
    WriteMemo(*cursor, body, record, changed);
    cursor->ModifyRecord(record, {.Unlock = true, .Reposition = true});
    cursor->FreeBlob(body, record, false, true);
    edited[n] = id + " | '" + changed + "' | 'folder " + id + "'";
  }
  EXPECT_EQ(testing::ResultRows(*cursor), edited);
}

}  // namespace
}  // namespace brisel
