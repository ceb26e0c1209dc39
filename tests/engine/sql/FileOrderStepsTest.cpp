// Steps in record order copy each record out of the data file's run of
// records read ahead (TBufferedFile::GetRunImage) instead of a cached
// buffer per record. What they answer must be what the cache answers: the
// records as another cursor or another process changed, deleted and
// appended them between the steps (inside what the run holds, too), the
// records of an encrypted table deciphered, of a cache smaller than one
// record, and at the ends of runs read backward, deleted records passed;
// inside a transaction, its own changes (cached or spilled) amid runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/ByteOrder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/BufferedFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/sql/SavingWritersSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

// One record as a step answers it: its ID and its text.
struct TRow {
  std::int32_t Id;
  std::string Tag;
  bool operator==(const TRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TRow& row) { return out << row.Id << " '" << row.Tag << "'"; }

// The next (prior) record of cursor as a row (ID and Tag its first two
// fields), read into record; false past the end.
bool StepRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, bool forward, TRow& row) {
  record.resize(static_cast<std::size_t>(cursor.GetRecordSize()));
  if ((forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record)) != 0) return false;
  bool isNull = true;
  std::array<std::uint8_t, 4> id{};
  cursor.GetField(1, record, isNull, id);
  std::vector<std::uint8_t> tag(static_cast<std::size_t>(cursor.GetFieldDef(2).PhysicalSize) + 1);
  cursor.GetField(2, record, isNull, tag);
  row = {LoadInt32(id.data()), isNull ? std::string() : std::string(reinterpret_cast<const char*>(tag.data()))};
  return true;
}

// Every record of cursor from its position on, in one direction, at most
// limit.
std::vector<TRow> RestOf(TDataCursor& cursor, std::vector<std::uint8_t>& record, bool forward,
                         std::size_t limit = 100'000) {
  std::vector<TRow> rows;
  TRow row;
  while (rows.size() < limit && StepRow(cursor, record, forward, row)) rows.push_back(row);
  return rows;
}

// A reader of the table in record order, or in the order of the index
// named.
class TFileOrderReader {
 public:
  TFileOrderReader(TDataDirectory& db, const std::string& table, const std::string& index = {}) : Cursor(db, false) {
    Cursor.SetTableName(table);
    Cursor.OpenCursor(false, false);
    if (index.empty()) {
      Cursor.Keys().SelectIndex(TDataCursor::RecordOrder);
      Cursor.Navigation().RecalcRangeAndFilters();
    } else {
      Cursor.SetIndexName(index);
    }
    Cursor.SetToBegin();
    Record.resize(static_cast<std::size_t>(Cursor.GetRecordSize()));
  }
  ~TFileOrderReader() { Cursor.CloseCursor(0); }

  // The next (prior) record, or nothing past the end.
  bool Step(bool forward, TRow& row) { return StepRow(Cursor, Record, forward, row); }
  // Every record from the position on, in one direction, at most limit.
  std::vector<TRow> Rest(bool forward, std::size_t limit = 100'000) { return RestOf(Cursor, Record, forward, limit); }
  std::int32_t RunBlocks() const { return Cursor.Table()->DataFile().RunBlockCount(); }

  TDataCursor Cursor;
  std::vector<std::uint8_t> Record;
};

std::string TagOf(std::int32_t id, std::size_t length) {
  std::string tag = "t" + std::to_string(id);
  while (tag.size() < length) tag += static_cast<char>('a' + (tag.size() + static_cast<std::size_t>(id)) % 26);
  return tag;
}

// The database on a folder of its own, its data caches of dataBytes a
// table.
class FileOrderSteps : public ::testing::Test {
 protected:
  // resultBytes: the memory a private result may keep cached (0: the
  // engine's default).
  void Open(std::int32_t dataBytes, std::int32_t resultBytes = 0) {
    if (resultBytes > 0) Engine.SetMaxResultBufferSize(resultBytes);
    Engine.SetMaxTableDataBufferSize(dataBytes);
    Engine.SetMaxTableDataBufferCount(16);
    ActivateWithShortWaits(Engine, SharedLockRetries);
    Db = &Engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
  }
  // Rows 1 .. count with tags of tagLength characters, in one transaction.
  std::vector<TRow> Fill(const std::string& definition, std::int32_t count, std::size_t tagLength) {
    RunStatement(*Db, definition);
    std::vector<TRow> rows;
    Db->StartTransaction(false, {"Shelf"});
    for (std::int32_t id = 1; id <= count; ++id) {
      rows.push_back({id, TagOf(id, tagLength)});
      RunStatement(*Db, "INSERT INTO Shelf (ID, Tag) VALUES (" + std::to_string(id) + ", '" + rows.back().Tag + "')");
    }
    Db->Commit({.ForceFlush = true});
    return rows;
  }

  // The writer between two steps: another process, or this one.
  void RunAsWriter(const std::vector<std::string>& statements, bool otherProcess) {
    if (otherProcess) {
      ASSERT_EQ(InChildProcess([&] {
                  TDataDirectory& theirs = SharedDatabaseOfNewProcess(Folder.Path);
                  for (const std::string& text : statements) RunStatement(theirs, text);
                  return 0;
                }),
                0);
    } else {
      for (const std::string& text : statements) RunStatement(*Db, text);
    }
  }

  TTempFolder Folder;
  TDataEngine Engine;
  TDataDirectory* Db = nullptr;
};

// Between two steps inside what the reader read ahead, a writer changes a
// record ahead of it, deletes another and appends one: the steps that
// follow answer each as it is now, forward to the end and back to the
// start. The writer is another cursor of the process (which changes the
// blocks the run was read from in the shared cache) or another process
// (whose change the reader's next read lock finds).
TEST_F(FileOrderSteps, SeeAnotherWritersChangesInsideWhatWasReadAhead) {
  Open(8192);
  for (const bool otherProcess : {false, true}) {
    SCOPED_TRACE(otherProcess ? "another process" : "another cursor");
    std::vector<TRow> rows = Fill("CREATE TABLE Shelf (ID INTEGER, Tag VARCHAR(20), PRIMARY KEY (ID))", 400, 8);
    Db->Session().SetStrictChangeDetection(otherProcess);
    std::optional<TFileOrderReader> open(std::in_place, *Db, "Shelf");
    TFileOrderReader& reader = *open;
    const std::vector<TRow> first = reader.Rest(true, 10);
    ASSERT_EQ(first, std::vector<TRow>(rows.begin(), rows.begin() + 10));
    ASSERT_GT(reader.RunBlocks(), 2) << "the steps read from a run";
    const TRow changed{12, otherProcess ? "other" : "cursor"};
    const TRow appended{1000 + static_cast<std::int32_t>(rows.size()), "appended"};
    const std::vector<std::string> statements = {
        "UPDATE Shelf SET Tag = '" + changed.Tag + "' WHERE ID = 12",
        "INSERT INTO Shelf VALUES (" + std::to_string(appended.Id) + ", '" + appended.Tag + "')",
        "DELETE FROM Shelf WHERE ID = 14"};
    ASSERT_NO_FATAL_FAILURE(RunAsWriter(statements, otherProcess));
    rows[11] = changed;
    rows.erase(rows.begin() + 13);
    rows.push_back(appended);
    EXPECT_EQ(reader.Rest(true), std::vector<TRow>(rows.begin() + 10, rows.end()));
    EXPECT_EQ(reader.Rest(false), std::vector<TRow>(rows.rbegin(), rows.rend()));
    open.reset();
    RunStatement(*Db, "DROP TABLE Shelf");
  }
}

// Records copied from runs read forward and backward, with deleted ones
// among them, answer what was stored: of an encrypted table whose record
// size is no multiple of the cipher's block, and of a table whose record
// is larger than its whole data cache (a run of one record).
TEST_F(FileOrderSteps, CopyEveryRecordAsStoredFromRunsReadEitherWay) {
  struct TCase {
    const char* Name;
    std::string Definition;
    std::size_t TagLength;
    std::int32_t Count;
    std::int32_t MinRun;  // the longest run the steps read, at least
  };
  // Seventeen texts of 500 bytes: a record of more than the 8 KB cache.
  std::string wide = "CREATE TABLE Shelf (ID INTEGER, Tag VARCHAR(500)";
  for (int n = 1; n <= 16; ++n) wide += ", Fill" + std::to_string(n) + " VARCHAR(500)";
  wide += ", PRIMARY KEY (ID))";
  const TCase cases[] = {
      {"encrypted", "CREATE TABLE Shelf (ID INTEGER, Tag VARCHAR(21), PRIMARY KEY (ID) ENCRYPTED WITH 'secret')", 17,
       300, 2},
      {"larger than the cache", wide, 490, 12, 1},
  };
  Open(8192);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TRow> rows = Fill(c.Definition, c.Count, c.TagLength);
    // Deleted records inside runs and at the file's ends.
    for (const std::int32_t id : {1, 5, 6, c.Count / 2, c.Count}) {
      RunStatement(*Db, "DELETE FROM Shelf WHERE ID = " + std::to_string(id));
      std::erase_if(rows, [id](const TRow& row) { return row.Id == id; });
    }
    {
      TFileOrderReader reader(*Db, "Shelf");
      EXPECT_EQ(reader.Rest(true), rows);
      EXPECT_GE(reader.RunBlocks(), c.MinRun);
      EXPECT_EQ(reader.Rest(false), std::vector<TRow>(rows.rbegin(), rows.rend()));
      // Back and forth across the run's ends.
      reader.Cursor.SetToBegin();
      TRow row;
      for (std::size_t at = 0; at < rows.size(); at += 3) {
        for (int step = 0; step < 3 && at + static_cast<std::size_t>(step) < rows.size(); ++step) {
          ASSERT_TRUE(reader.Step(true, row));
          ASSERT_EQ(row, rows[at + static_cast<std::size_t>(step)]);
        }
        if (at + 2 < rows.size()) {
          ASSERT_TRUE(reader.Step(false, row));
          ASSERT_EQ(row, rows[at + 1]);
          ASSERT_TRUE(reader.Step(true, row));
        }
      }
    }
    RunStatement(*Db, "DROP TABLE Shelf");
  }
}

// A scan that goes straight on reads the table in a few transfers, each
// run twice the last, in either direction, and still answers every record;
// the first scan reads no more than the read-ahead at first. The cache of
// 16 records reads ahead 8: runs that size took 250 transfers for 2,000
// records.
TEST_F(FileOrderSteps, AScanGoingStraightOnReadsInGrowingRunsAndAFreshStartReadsLittle) {
  Open(8192);
  const std::vector<TRow> rows = Fill("CREATE TABLE Shelf (ID INTEGER, Tag VARCHAR(20), PRIMARY KEY (ID))", 2000, 8);
  TFileOrderReader reader(*Db, "Shelf");
  const TDataFile& file = reader.Cursor.Table()->DataFile();
  const std::int32_t readAhead = file.MaxReadAhead();
  ASSERT_LE(readAhead, 8);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    if (forward) {
      reader.Cursor.SetToBegin();
    } else {
      reader.Cursor.SetToEnd();
    }
    TRow row;
    ASSERT_TRUE(reader.Step(forward, row));
    EXPECT_EQ(row, forward ? rows.front() : rows.back());
    // Backward, the last forward run still holds the first records.
    if (forward) {
      EXPECT_LE(reader.RunBlocks(), readAhead) << "a fresh start";
    }
    const std::int64_t before = file.Stats().DiskReads;
    const std::vector<TRow> rest = reader.Rest(forward);
    const std::vector<TRow> expected =
        forward ? std::vector<TRow>(rows.begin() + 1, rows.end()) : std::vector<TRow>(rows.rbegin() + 1, rows.rend());
    EXPECT_EQ(rest, expected);
    EXPECT_LE(file.Stats().DiskReads - before, 12);
    EXPECT_GT(reader.RunBlocks(), readAhead);
  }
}

// Through an index whose order runs against the records' (R falls as the
// ID rises, the records stored by ID), each step to the record before the
// last one copies it from a run read backward that ends at it, a few
// transfers for the whole table instead of one a record. Between two steps
// inside what was read, a writer changes a record ahead, deletes another
// and adds one there (stored at the end of the file): the steps that
// follow answer each as it is now, to the end and back to the start. The
// writer is another cursor of the process or another process.
TEST_F(FileOrderSteps, StepsAgainstTheRecordsReadRunsBackwardAndSeeAnotherWritersChanges) {
  constexpr std::int32_t Count = 2000;
  Open(8192);
  for (const bool otherProcess : {false, true}) {
    SCOPED_TRACE(otherProcess ? "another process" : "another cursor");
    RunStatement(*Db, "CREATE TABLE Shelf (ID INTEGER, Tag VARCHAR(20), R INTEGER, PRIMARY KEY (ID))");
    RunStatement(*Db, "CREATE INDEX ByR ON Shelf (R)");
    // R's order: the IDs from Count down, R even.
    const auto rOf = [](std::int32_t id) { return 2 * (Count - id); };
    Db->StartTransaction(false, {"Shelf"});
    std::vector<TRow> rows;
    for (std::int32_t id = 1; id <= Count; ++id) {
      RunStatement(*Db, "INSERT INTO Shelf VALUES (" + std::to_string(id) + ", '" + TagOf(id, 8) + "', " +
                            std::to_string(rOf(id)) + ")");
      rows.insert(rows.begin(), TRow{id, TagOf(id, 8)});
    }
    Db->Commit({.ForceFlush = true});
    Db->Session().SetStrictChangeDetection(otherProcess);
    {
      TFileOrderReader reader(*Db, "Shelf", "ByR");
      const TDataFile& file = reader.Cursor.Table()->DataFile();
      const std::int64_t before = file.Stats().DiskReads;
      ASSERT_EQ(reader.Rest(true), rows);
      EXPECT_LE(file.Stats().DiskReads - before, Count / 20) << "runs, not a transfer a record";
      reader.Cursor.SetToBegin();
      const std::vector<TRow> first = reader.Rest(true, 10);
      ASSERT_EQ(first, std::vector<TRow>(rows.begin(), rows.begin() + 10));
      ASSERT_GT(reader.RunBlocks(), 2) << "the steps read from a run";
      // Ahead inside the run: the 12th and 14th rows; the one added comes
      // after the 20th in R's order.
      const TRow changed{rows[11].Id, otherProcess ? "other" : "cursor"};
      const std::int32_t deleted = rows[13].Id;
      const TRow added{Count + 1, "added"};
      const std::vector<std::string> statements = {
          "UPDATE Shelf SET Tag = '" + changed.Tag + "' WHERE ID = " + std::to_string(changed.Id),
          "DELETE FROM Shelf WHERE ID = " + std::to_string(deleted),
          "INSERT INTO Shelf VALUES (" + std::to_string(added.Id) + ", '" + added.Tag + "', " +
              std::to_string(rOf(rows[19].Id) + 1) + ")"};
      ASSERT_NO_FATAL_FAILURE(RunAsWriter(statements, otherProcess));
      rows.insert(rows.begin() + 20, added);
      rows.erase(rows.begin() + 13);
      rows[11] = changed;
      EXPECT_EQ(reader.Rest(true), std::vector<TRow>(rows.begin() + 10, rows.end()));
      EXPECT_EQ(reader.Rest(false), std::vector<TRow>(rows.rbegin(), rows.rend()));
    }
    RunStatement(*Db, "DROP TABLE Shelf");
  }
}

// A statement's private result past the memory it may keep cached goes out
// to its file at every fill and is read back. Read through its index where
// each entry links the record next to the last one's (filled in the order
// of its index, or against it: ordered by ID descending), its steps copy
// the records from runs read ahead the records' way, as steps in record
// order do; where they do not (ordered by another column), from cached
// buffers. Its fill, each time its cache holds nothing but the records it
// appended last, writes them and sets every buffer aside for the next
// ones at once. Each result answers every row
// forward, backward and back and forth across the runs' ends, and, run
// again after another process changed, deleted and added rows, the rows as
// they are now.
TEST_F(FileOrderSteps, AResultPastItsCacheAnswersEveryRowEitherWayAndAfterAnotherProcessChangedThem) {
  constexpr std::int32_t Count = 3000;
  Open(8192, 64 << 10);
  RunStatement(*Db, "CREATE TABLE Shelf (ID INTEGER, Tag VARCHAR(20), K INTEGER, PRIMARY KEY (ID))");
  // K scatters the rows: no two neighbours in its order are neighbours in
  // the table's.
  const auto kOf = [](std::int32_t id) { return static_cast<std::int32_t>((id * 7919) % 100'003); };
  Db->StartTransaction(false, {"Shelf"});
  for (std::int32_t id = 1; id <= Count; ++id) {
    RunStatement(*Db, "INSERT INTO Shelf VALUES (" + std::to_string(id) + ", '" + TagOf(id, 12) + "', " +
                          std::to_string(kOf(id)) + ")");
  }
  Db->Commit({.ForceFlush = true});
  struct TCase {
    const char* Text;
    // The result's order: by ID ascending, by ID descending, or by K.
    int Order;
    // Its steps read from runs.
    bool Runs;
  };
  const TCase cases[] = {{"SELECT ID, Tag FROM Shelf ORDER BY ID", 1, true},
                         {"SELECT ID, Tag FROM Shelf ORDER BY ID DESC", -1, true},
                         {"SELECT ID, Tag, K FROM Shelf ORDER BY K", 0, false}};
  std::map<std::int32_t, std::string> table;
  for (std::int32_t id = 1; id <= Count; ++id) table[id] = TagOf(id, 12);
  const auto expected = [&](int order) {
    std::vector<TRow> rows;
    for (const auto& [id, tag] : table) rows.push_back({id, tag});
    if (order < 0) std::reverse(rows.begin(), rows.end());
    if (order == 0)
      std::stable_sort(rows.begin(), rows.end(), [&](const TRow& a, const TRow& b) { return kOf(a.Id) < kOf(b.Id); });
    return rows;
  };
  std::int32_t changes = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement statement(*Db);
    statement.Prepare(c.Text, 1, 1);
    std::vector<std::uint8_t> record;
    // The first run fills the result with the table's own cache, the
    // second with the memory a result keeps, the third after the change.
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(run);
      if (run == 3) {
        ++changes;
        const std::int32_t changed = 40 * changes;
        const std::int32_t deleted = Count / 2 + changes;
        const std::int32_t added = Count + changes;
        const std::string tag = "other" + std::to_string(changes);
        ASSERT_EQ(InChildProcess([&] {
                    TDataDirectory& theirs = SharedDatabaseOfNewProcess(Folder.Path);
                    RunStatement(theirs, "UPDATE Shelf SET Tag = '" + tag + "' WHERE ID = " + std::to_string(changed));
                    RunStatement(theirs, "DELETE FROM Shelf WHERE ID = " + std::to_string(deleted));
                    RunStatement(theirs, "INSERT INTO Shelf VALUES (" + std::to_string(added) + ", 'added', " +
                                             std::to_string(kOf(added)) + ")");
                    return 0;
                  }),
                  0);
        table[changed] = tag;
        table.erase(deleted);
        table[added] = "added";
      }
      const TDataFile& file = statement.Query()->Run.ResultCursor->Table()->DataFile();
      const std::int64_t before = file.Stats().BlocksWritten;
      std::string plan;
      TDataCursor* cursor = statement.Execute({}, false, plan);
      ASSERT_NE(cursor, nullptr);
      ASSERT_EQ(&cursor->Table()->DataFile(), &file);
      const std::int64_t written = file.Stats().BlocksWritten - before;
      const std::vector<TRow> rows = expected(c.Order);
      const std::int64_t reads = file.Stats().DiskReads;
      cursor->SetToBegin();
      ASSERT_EQ(RestOf(*cursor, record, true), rows);
      if (run >= 2) {
        EXPECT_LT(file.BufferLimit(), static_cast<std::int32_t>(rows.size())) << "the result is past its cache";
        EXPECT_GT(written, 0) << "its fill went out to its file";
        EXPECT_GT(file.Stats().SetAside, 0) << "the cache, full of the records appended last, went aside at once";
        EXPECT_EQ(file.RunBlockCount() > 0, c.Runs);
        // Runs read the records' way, each twice the last.
        if (c.Runs) {
          EXPECT_LE(file.Stats().DiskReads - reads, 12);
        }
      }
      ASSERT_EQ(RestOf(*cursor, record, false), std::vector<TRow>(rows.rbegin(), rows.rend()));
      // Three steps on and one back, across the runs' ends.
      cursor->SetToBegin();
      TRow row;
      for (std::size_t at = 0; at + 3 < rows.size(); at += 2) {
        for (std::size_t step = 0; step < 3; ++step) {
          ASSERT_TRUE(StepRow(*cursor, record, true, row));
          ASSERT_EQ(row, rows[at + step]);
        }
        ASSERT_TRUE(StepRow(*cursor, record, false, row));
        ASSERT_EQ(row, rows[at + 1]);
      }
    }
  }
}

// Inside a transaction that changed some records, steps in record order
// answer those as the transaction left them, cached or spilled, and the
// others from runs read ahead, in as few transfers as without changes; an
// UPDATE of every record reads the table in runs as well. Rolled back, the
// steps answer the records as stored. The runs must pass over the changed
// blocks inside them: a step that took one from the run would answer the
// record as the disk holds it.
TEST_F(FileOrderSteps, InATransactionStepsAnswerItsChangesAndReadTheRestInRuns) {
  struct TSpillFactor {
    explicit TSpillFactor(std::int32_t factor) { TBufferedFile::SetSpillFactor(factor); }
    ~TSpillFactor() { TBufferedFile::SetSpillFactor(TBufferedFile::DefaultSpillFactor); }
  };
  struct TCase {
    const char* Name;
    std::int32_t SpillFactor;
  };
  Open(8192);
  for (const TCase& c : {TCase{"changes cached", TBufferedFile::DefaultSpillFactor}, TCase{"changes spilled", 1}}) {
    SCOPED_TRACE(c.Name);
    const TSpillFactor spill(c.SpillFactor);
    const std::vector<TRow> stored =
        Fill("CREATE TABLE Shelf (ID INTEGER, Tag VARCHAR(20), PRIMARY KEY (ID))", 2000, 8);
    Db->StartTransaction(false, {"Shelf"});
    RunStatement(*Db, "UPDATE Shelf SET Tag = 'early' WHERE ID <= 300");
    RunStatement(*Db, "UPDATE Shelf SET Tag = 'late' WHERE ID > 1000 AND ID <= 1010");
    std::vector<TRow> changed = stored;
    for (TRow& row : changed)
      if (row.Id <= 300 || (row.Id > 1000 && row.Id <= 1010)) row.Tag = row.Id <= 300 ? "early" : "late";
    {
      TFileOrderReader reader(*Db, "Shelf");
      const TDataFile& file = reader.Cursor.Table()->DataFile();
      EXPECT_EQ(file.SpilledBlockCount() > 0, c.SpillFactor == 1);
      const std::int64_t before = file.Stats().DiskReads;
      EXPECT_EQ(reader.Rest(true), changed);
      EXPECT_LE(file.Stats().DiskReads - before, 12) << "the unchanged records come in runs";
      EXPECT_EQ(reader.Rest(false), std::vector<TRow>(changed.rbegin(), changed.rend()));

      const std::int64_t updating = file.Stats().DiskReads;
      RunStatement(*Db, "UPDATE Shelf SET Tag = 'every'");
      EXPECT_LE(file.Stats().DiskReads - updating, 12) << "the UPDATE's scan reads in runs";
      for (TRow& row : changed) row.Tag = "every";
      reader.Cursor.SetToBegin();
      EXPECT_EQ(reader.Rest(true), changed);
    }
    Db->Rollback(false);
    {
      TFileOrderReader reader(*Db, "Shelf");
      EXPECT_EQ(reader.Rest(true), stored);
    }
    RunStatement(*Db, "DROP TABLE Shelf");
  }
}

}  // namespace
}  // namespace brisel
