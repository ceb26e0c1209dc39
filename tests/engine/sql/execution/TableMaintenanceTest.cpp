// The table statements run as prepared statements: a script that creates,
// changes, moves and drops a table, checked against SQLite where the two
// languages overlap and against the definition records the table files
// must hold; IF [NOT] EXISTS, the table layer's errors passed on, the rows
// affected, and the statement's handlers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/ServedDatabaseTest.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing {
namespace {

using testing_support::TBytes;

class TSqlite {
 public:
  TSqlite() { sqlite3_open(":memory:", &Handle); }
  ~TSqlite() { sqlite3_close(Handle); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Run(const std::string& text) {
    char* error = nullptr;
    if (sqlite3_exec(Handle, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << text << ": " << (error != nullptr ? error : "");
      sqlite3_free(error);
    }
  }

  // The rows of text as ResultRows writes them, sorted.
  std::vector<std::string> Rows(const std::string& text) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(Handle, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << text << ": " << sqlite3_errmsg(Handle);
      return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) row += " | ";
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL: row += "NULL"; break;
          case SQLITE_INTEGER: row += NumberText(static_cast<double>(sqlite3_column_int64(statement, i))); break;
          default: row += "'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))) + "'";
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  bool HasTable(const std::string& name) {
    return !Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'").empty();
  }

 private:
  sqlite3* Handle = nullptr;
};

// --- The definition records as the table files hold them, built from the
//     record layout: field definitions from byte 512 of the data file,
//     index definitions from byte 512 of the index file, 768 bytes each.

constexpr std::size_t RecordSize = 768;
constexpr std::size_t DefinitionsStart = 512;

void PutShortText(TBytes& record, std::size_t at, std::size_t capacity, std::string_view text) {
  record[at] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(at + 1));
  ASSERT_LE(text.size(), capacity);
}

void PutUInt16(TBytes& record, std::size_t at, std::int32_t value) {
  record[at] = static_cast<std::uint8_t>(value & 0xFF);
  record[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

struct TFieldSpec {
  std::string Name;
  std::uint8_t Type;  // 1 string, 5 small integer, 6 integer
  std::uint16_t Size = 0;
  bool Required = false;
  std::string Description{};
  std::string Default{};
};

// Bytes a value of the field takes in a record (its presence byte apart).
std::uint16_t ValueSize(const TFieldSpec& field) {
  switch (field.Type) {
    case 1: return static_cast<std::uint16_t>(field.Size + 1);
    case 5: return 2;
    default: return 4;
  }
}

// The records of fields numbered from 1, their values laid out from byte 25
// of a record on, each behind its presence byte.
std::vector<TBytes> FieldRecords(const std::vector<TFieldSpec>& fields) {
  std::vector<TBytes> records;
  std::int32_t offset = 25;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TFieldSpec& f = fields[i];
    TBytes r(RecordSize, 0);
    PutUInt16(r, 0, static_cast<std::int32_t>(i + 1));
    PutShortText(r, 2, 60, f.Name);
    PutShortText(r, 63, 100, f.Description);
    r[164] = f.Type;
    PutUInt16(r, 166, f.Type == 1 ? f.Size : 0);
    PutUInt16(r, 169, ValueSize(f));
    PutUInt16(r, 172, offset);
    r[174] = f.Required ? 1 : 0;
    PutShortText(r, 378, 100, f.Default);
    records.push_back(r);
    offset += 1 + ValueSize(f);
  }
  return records;
}

struct TKeySpec {
  std::int16_t Field;  // a field's number, -1 RecordID
  bool Descending = false;
};

struct TIndexSpec {
  std::string Name;
  bool Unique;
  std::vector<TKeySpec> Keys;
};

// An index's record over fields: its key takes each key field's value with
// its presence byte (5 bytes for RecordID), and a non-unique index the
// 4-byte RecordID that keeps equal keys apart.
TBytes IndexRecord(const TIndexSpec& index, const std::vector<TFieldSpec>& fields) {
  TBytes r(RecordSize, 0);
  PutShortText(r, 0, 60, index.Name);
  std::int32_t keySize = index.Unique ? 0 : 4;
  for (std::size_t k = 0; k < index.Keys.size(); ++k) {
    const TKeySpec& key = index.Keys[k];
    keySize += key.Field == -1 ? 5 : 1 + ValueSize(fields[static_cast<std::size_t>(key.Field - 1)]);
    if (key.Descending) {
      r[126] = 1;
      r[131 + k] = 1;
    }
    PutUInt16(r, 259 + 2 * k, key.Field);
  }
  PutUInt16(r, 61, keySize);
  r[128] = index.Unique ? 1 : 0;
  r[130] = static_cast<std::uint8_t>(index.Keys.size());
  return r;
}

// The empty full-text index every table has.
TBytes TextIndexRecord() {
  TBytes r(RecordSize, 0);
  PutShortText(r, 0, 60, "Sys Text");
  PutUInt16(r, 61, 68);
  r[129] = 3;
  r[515] = 1;
  return r;
}

// Bytes as rows of 16 in hex, the differing ones easy to find.
std::string Hex(const TBytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) text += "\n" + std::to_string(i) + ":";
    text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

class TTableMaintenanceTest : public testing_support::TServedDatabaseTest {
 protected:
  // Prepares and runs text: its rows affected.
  std::int32_t Run(const std::string& text) {
    TQueryStatement statement(Db);
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
    return statement.RowsAffected;
  }

  // The engine error code that preparing or running text raises, 0 for none.
  int ErrorOf(const std::string& text) {
    return testing_support::EngineErrorCode([&] { Run(text); });
  }

  // Appends rows through a cursor: each value a field's, by name; NULL for
  // nullopt. Integers for the integer fields, texts for the strings.
  struct TValue {
    const char* Field;
    std::optional<std::string> Text;
    std::optional<std::int32_t> Number;
  };
  void Insert(const std::string& table, const std::vector<std::vector<TValue>>& rows) {
    TDataCursor cursor(Db, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false, false);
    for (const auto& row : rows) {
      std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
      cursor.InitRecordDefaults(record);
      for (const TValue& value : row) {
        const TFieldDefinition& field = cursor.GetFieldDefByName(value.Field);
        if (value.Number) {
          std::array<std::uint8_t, 4> bytes{};
          StoreInt32(bytes.data(), *value.Number);
          cursor.PutField(field.FieldNo, record, false, false,
                          std::span<const std::uint8_t>(bytes).first(field.PhysicalSize));
        } else if (value.Text) {
          std::vector<std::uint8_t> bytes(value.Text->begin(), value.Text->end());
          bytes.push_back(0);
          cursor.PutField(field.FieldNo, record, false, false, std::span<const std::uint8_t>(bytes));
        } else {
          cursor.PutField(field.FieldNo, record, false, false, std::nullopt);
        }
      }
      cursor.AppendRecord(record, {.ComputeHash = true});
    }
  }

  std::vector<std::string> OurRows(const std::string& select) {
    std::vector<std::string> rows = SelectRows(Db, select);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  TBytes DefinitionRecord(const std::string& file, std::size_t n) {
    return testing_support::BytesAt(testing_support::ReadWholeFile(Folder.Path + file),
                                    DefinitionsStart + n * RecordSize, RecordSize);
  }

  // The table's field and index definitions on disk are exactly these.
  void ExpectDefinitions(const std::string& table, const std::vector<TFieldSpec>& fields,
                         const std::vector<TIndexSpec>& indexes, const std::string& step) {
    const TBytes data = testing_support::ReadWholeFile(Folder.Path + table + ".dat");
    ASSERT_GT(data.size(), 49u) << step;
    EXPECT_EQ(LoadUInt16(data.data() + 47), fields.size()) << step;
    const std::vector<TBytes> expectedFields = FieldRecords(fields);
    for (std::size_t i = 0; i < fields.size(); ++i)
      EXPECT_EQ(Hex(DefinitionRecord(table + ".dat", i)), Hex(expectedFields[i])) << step << ": field " << i + 1;
    for (std::size_t n = 0; n < 31; ++n) {
      const TBytes expected = n < indexes.size() ? IndexRecord(indexes[n], fields) : TBytes(RecordSize, 0);
      EXPECT_EQ(Hex(DefinitionRecord(table + ".idx", n)), Hex(expected)) << step << ": index " << n;
    }
    EXPECT_EQ(Hex(DefinitionRecord(table + ".idx", 31)), Hex(TextIndexRecord())) << step << ": text index";
  }
};

// One table through its life, each step here and, where the languages
// overlap, in SQLite; after each the rows agree, and after each change of
// definition the files hold exactly the records the layout gives.
TEST_F(TTableMaintenanceTest, AScriptCreatesChangesMovesAndDropsATable) {
  TSqlite sqlite;
  const std::string exportFile = Folder.Path + "doc.txt";
  struct TRowData {
    int ID;
    const char* Title;
    const char* Code;
    std::optional<int> Pages;
  };
  const std::vector<TRowData> data = {{1, "Tax", "T1", 10},
                                      {2, "Bank", "B2", std::nullopt},
                                      {3, "Home", "H3", 7},
                                      {4, "Car", "C4", 3},
                                      {5, "Misc", "M5", 12}};
  const auto fillSqlite = [&](const std::string& pagesColumn) {
    for (const TRowData& row : data) {
      sqlite.Run("INSERT INTO Doc (ID, Title, Code, " + pagesColumn + ") VALUES (" + std::to_string(row.ID) + ", '" +
                 row.Title + "', '" + row.Code + "', " + (row.Pages ? std::to_string(*row.Pages) : "NULL") + ")");
    }
  };
  const auto expectSameRows = [&](const std::string& select, const std::string& step) {
    const std::vector<std::string> ours = OurRows(select);
    EXPECT_EQ(ours, sqlite.Rows(select)) << step;
    EXPECT_EQ(ours.size(), data.size()) << step;
  };

  // Created with a primary key and a UNIQUE column's index.
  Run("CREATE TABLE Doc (ID INTEGER NOT NULL, Title VARCHAR(20) DESCRIPTION 'Title of the paper' DEFAULT 'none', "
      "Code VARCHAR(8) UNIQUE, Pages INTEGER, PRIMARY KEY (ID))");
  sqlite.Run(
      "CREATE TABLE Doc (ID INTEGER NOT NULL, Title VARCHAR(20) DEFAULT 'none', Code VARCHAR(8) UNIQUE, "
      "Pages INTEGER, PRIMARY KEY (ID))");
  std::vector<TFieldSpec> fields = {
      {"ID", 6, 0, true}, {"Title", 1, 20, false, "Title of the paper", "none"}, {"Code", 1, 8}, {"Pages", 6}};
  TIndexSpec primary{"", true, {{1}}};
  TIndexSpec byCode{"Code", true, {{3}}};
  ExpectDefinitions("Doc", fields, {primary, byCode}, "CREATE TABLE");
  for (const TRowData& row : data) {
    Insert("Doc", {{{"ID", {}, row.ID}, {"Title", row.Title, {}}, {"Code", row.Code, {}}, {"Pages", {}, row.Pages}}});
  }
  fillSqlite("Pages");
  expectSameRows("SELECT ID, Title, Code, Pages FROM Doc", "filled");

  Run("CREATE INDEX ByTitle ON Doc (Title DESC, Pages)");
  sqlite.Run("CREATE INDEX ByTitle ON Doc (Title DESC, Pages)");
  TIndexSpec byTitle{"ByTitle", false, {{2, true}, {4}}};
  ExpectDefinitions("Doc", fields, {primary, byCode, byTitle}, "CREATE INDEX");
  expectSameRows("SELECT ID, Title, Code, Pages FROM Doc", "CREATE INDEX");

  // A new first column: every field and key field moves up by one.
  Run("ALTER TABLE Doc ADD Shelf SMALLINT AT 1");
  sqlite.Run("ALTER TABLE Doc ADD COLUMN Shelf SMALLINT");
  fields.insert(fields.begin(), TFieldSpec{"Shelf", 5});
  primary.Keys = {{2}};
  byCode.Keys = {{4}};
  byTitle.Keys = {{3, true}, {5}};
  ExpectDefinitions("Doc", fields, {primary, byCode, byTitle}, "ADD AT 1");
  expectSameRows("SELECT ID, Title, Code, Pages, Shelf FROM Doc", "ADD AT 1");

  Run("ALTER TABLE Doc REDEFINE Pages PageCount INTEGER");
  sqlite.Run("ALTER TABLE Doc RENAME COLUMN Pages TO PageCount");
  fields[4].Name = "PageCount";
  ExpectDefinitions("Doc", fields, {primary, byCode, byTitle}, "REDEFINE with a new name");
  expectSameRows("SELECT ID, Title, Code, PageCount, Shelf FROM Doc", "REDEFINE with a new name");

  // Only here: a longer string.
  Run("ALTER TABLE Doc REDEFINE Title VARCHAR(30)");
  fields[2].Size = 30;
  ExpectDefinitions("Doc", fields, {primary, byCode, byTitle}, "REDEFINE the type");
  expectSameRows("SELECT ID, Title, Code, PageCount, Shelf FROM Doc", "REDEFINE the type");

  Run("ALTER TABLE Doc DROP Shelf");
  sqlite.Run("ALTER TABLE Doc DROP COLUMN Shelf");
  fields.erase(fields.begin());
  primary.Keys = {{1}};
  byCode.Keys = {{3}};
  byTitle.Keys = {{2, true}, {4}};
  ExpectDefinitions("Doc", fields, {primary, byCode, byTitle}, "DROP");
  expectSameRows("SELECT ID, Title, Code, PageCount FROM Doc", "DROP");

  // Only here: the primary key moves to Code.
  Run("ALTER TABLE Doc DROP PRIMARY KEY, ADD PRIMARY KEY (Code)");
  primary.Keys = {{3}};
  ExpectDefinitions("Doc", fields, {primary, byCode, byTitle}, "primary key swap");
  expectSameRows("SELECT ID, Title, Code, PageCount FROM Doc", "primary key swap");

  Run("DROP INDEX Doc.ByTitle");
  sqlite.Run("DROP INDEX ByTitle");
  ExpectDefinitions("Doc", fields, {primary, byCode}, "DROP INDEX");
  expectSameRows("SELECT ID, Title, Code, PageCount FROM Doc", "DROP INDEX");

  // Out to a text file, emptied, and back in.
  EXPECT_EQ(Run("EXPORT TABLE Doc TO \"" + exportFile + "\" WITH HEADERS"), 5);
  EXPECT_EQ(Run("EMPTY TABLE Doc"), 5);
  sqlite.Run("DELETE FROM Doc");
  EXPECT_EQ(OurRows("SELECT ID FROM Doc"), sqlite.Rows("SELECT ID FROM Doc"));
  EXPECT_TRUE(OurRows("SELECT ID FROM Doc").empty());
  EXPECT_EQ(Run("IMPORT TABLE Doc FROM \"" + exportFile + "\" WITH HEADERS"), 5);
  fillSqlite("PageCount");
  expectSameRows("SELECT ID, Title, Code, PageCount FROM Doc", "EXPORT, EMPTY, IMPORT");

  Run("VERIFY TABLE Doc");
  EXPECT_EQ(Run("OPTIMIZE TABLE Doc"), 5);
  ExpectDefinitions("Doc", fields, {primary, byCode}, "OPTIMIZE");
  expectSameRows("SELECT ID, Title, Code, PageCount FROM Doc", "VERIFY, OPTIMIZE");

  Run("RENAME TABLE Doc TO Paper");
  sqlite.Run("ALTER TABLE Doc RENAME TO Paper");
  EXPECT_FALSE(Db.TableExists("Doc", false, false));
  ExpectDefinitions("Paper", fields, {primary, byCode}, "RENAME");
  expectSameRows("SELECT ID, Title, Code, PageCount FROM Paper", "RENAME");

  Run("DROP TABLE Paper");
  sqlite.Run("DROP TABLE Paper");
  EXPECT_FALSE(Db.TableExists("Paper", false, false));
  EXPECT_FALSE(sqlite.HasTable("Paper"));
}

// Box: ID integer, Name string(10), Shelf integer; the primary key on ID,
// ByName on Name; rows 1..count.
class TBoxTableTest : public TTableMaintenanceTest {
 protected:
  void CreateBox(int count = 3) {
    Run("CREATE TABLE Box (ID INTEGER, Name VARCHAR(10), Shelf INTEGER, PRIMARY KEY (ID))");
    Run("CREATE INDEX ByName ON Box (Name)");
    std::vector<std::vector<TValue>> rows;
    for (int i = 1; i <= count; ++i)
      rows.push_back({{"ID", {}, i}, {"Name", "Box" + std::to_string(i), {}}, {"Shelf", {}, i % 4}});
    Insert("Box", rows);
  }

  std::vector<std::string> FieldNames(const std::string& table) {
    TDataCursor cursor(Db, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false, false);
    std::vector<std::string> names;
    for (std::int32_t i = 1; i <= cursor.GetFieldCount(); ++i) names.push_back(cursor.GetFieldDef(i).FieldName);
    return names;
  }
};

// Each statement on a table that is there or missing: with IF [NOT] EXISTS
// the situation tested is no error and nothing happens; without, the table
// layer's error comes through unchanged.
TEST_F(TBoxTableTest, ExistenceClausesAndTheTableLayersErrors) {
  CreateBox();
  // A date far past the last day a text can show.
  Run("CREATE TABLE Odd (Made DATE)");
  Insert("Odd", {{{"Made", {}, 0x04030201}}});
  const std::string file = Folder.Path + "box.txt";
  const std::string missingFolderFile = Folder.Path + "no/such/folder/box.txt";
  struct TCase {
    std::string Text;
    int Code;
  };
  const TCase cases[] = {
      {"CREATE TABLE IF NOT EXISTS Box (Other INTEGER)", 0},
      {"CREATE TABLE Box (Other INTEGER)", BRISEL_TABLEEXISTS},
      {"ALTER TABLE IF EXISTS Nope ADD X INTEGER DESCRIPTION 'x'", 0},
      {"ALTER TABLE Nope ADD X INTEGER", BRISEL_OSENOENT},
      {"EMPTY TABLE IF EXISTS Nope", 0},
      {"EMPTY TABLE Nope", BRISEL_OSENOENT},
      {"OPTIMIZE TABLE IF EXISTS Nope", 0},
      {"OPTIMIZE TABLE Nope", BRISEL_OSENOENT},
      {"OPTIMIZE TABLE Box ON Nope", BRISEL_INVALIDINDEXNAME},
      {"EXPORT TABLE IF EXISTS Nope TO \"" + file + "\"", 0},
      {"EXPORT TABLE Nope TO \"" + file + "\"", BRISEL_OSENOENT},
      {"EXPORT TABLE Box TO \"" + file + "\" COLUMNS (ID, Nope)", BRISEL_OUTOFRANGE},
      {"EXPORT TABLE Box TO \"" + missingFolderFile + "\"", BRISEL_OSENOENT},
      {"EXPORT TABLE Odd TO \"" + file + "\"", BRISEL_EXPORTERROR},
      {"IMPORT TABLE IF EXISTS Nope FROM \"" + file + "\"", 0},
      {"IMPORT TABLE Nope FROM \"" + file + "\"", BRISEL_OSENOENT},
      {"IMPORT TABLE Box FROM \"" + file + "\" COLUMNS (Nope)", BRISEL_OUTOFRANGE},
      {"VERIFY TABLE IF EXISTS Nope", 0},
      {"VERIFY TABLE Nope", BRISEL_OSENOENT},
      {"REPAIR TABLE IF EXISTS Nope", 0},
      {"REPAIR TABLE Nope", BRISEL_OSENOENT},
      {"UPGRADE TABLE IF EXISTS Nope", 0},
      {"DROP TABLE IF EXISTS Nope", 0},
      {"DROP TABLE Nope", BRISEL_OSENOENT},
      {"RENAME TABLE IF EXISTS Nope TO Other", 0},
      {"RENAME TABLE Nope TO Other", BRISEL_OSENOENT},
      {"CREATE INDEX IF NOT EXISTS byname ON Box (Shelf)", 0},
      {"CREATE INDEX ByName ON Box (Shelf)", BRISEL_INDEXEXISTS},
      {"CREATE INDEX ByShelf ON Nope (Shelf)", BRISEL_OSENOENT},
      {"DROP INDEX IF EXISTS Box.Nope", 0},
      {"DROP INDEX Box.Nope", BRISEL_INVALIDINDEXNAME},
  };
  for (const TCase& c : cases) {
    // A served database's EXPORT and IMPORT name files of the server's
    // transfer folder only, never a path of the client's.
    if (testing_support::RemoteRerun() && (c.Text.starts_with("EXPORT") || c.Text.starts_with("IMPORT"))) continue;
    EXPECT_EQ(ErrorOf(c.Text), c.Code) << c.Text;
  }
  // Nothing of the refused or skipped statements reached Box.
  EXPECT_EQ(FieldNames("Box"), (std::vector<std::string>{"ID", "Name", "Shelf"}));
  EXPECT_EQ(OurRows("SELECT ID FROM Box"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(OurRows("SELECT ID FROM Box WHERE Name = 'Box2'"), (std::vector<std::string>{"2"}));
  EXPECT_FALSE(Db.TableExists("Nope", false, false));
  EXPECT_FALSE(Db.TableExists("Other", false, false));
}

// A table another cursor holds open is refused by every statement that
// needs it to itself.
TEST_F(TBoxTableTest, ATableInUseIsRefusedWithTheTableLayersError) {
  CreateBox();
  TDataCursor holder(Db, false);
  holder.SetTableName("Box");
  holder.OpenCursor(false, false);
  for (const char* text : {"EMPTY TABLE Box", "OPTIMIZE TABLE Box", "DROP TABLE Box", "RENAME TABLE Box TO Crate",
                           "ALTER TABLE Box ADD X INTEGER", "CREATE INDEX ByShelf ON Box (Shelf)",
                           "DROP INDEX Box.ByName", "REPAIR TABLE Box"}) {
    EXPECT_EQ(ErrorOf(text), BRISEL_OSEACCES) << text;
  }
  holder.CloseCursor(0);
  EXPECT_EQ(FieldNames("Box"), (std::vector<std::string>{"ID", "Name", "Shelf"}));
  EXPECT_EQ(OurRows("SELECT ID FROM Box").size(), 3u);
}

// A disk that fails under a statement on its table and stays failing: the
// statement raises the table layer's error, and the close of its target on
// the way out, which meets the same disk, neither adds an error nor ends
// the process. EMPTY leaves the table as it was.
TEST_F(TBoxTableTest, AFailingDiskFailsTheStatementAndNotTheProcess) {
  if (testing_support::RemoteRerun()) GTEST_SKIP() << "the faults are armed in the process that runs the statement";
  CreateBox(50);
  const std::string file = Folder.Path + "box.txt";
  Run("EXPORT TABLE Box TO \"" + file + "\"");
  struct TCase {
    std::string Text;
    bool KeepsRows;
  };
  const TCase cases[] = {
      {"EMPTY TABLE Box", true},
      {"IMPORT TABLE Box FROM \"" + file + "\"", false},
      {"CREATE INDEX ByShelf ON Box (Shelf)", false},
      {"DROP INDEX Box.ByName", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::vector<std::string> rows = OurRows("SELECT ID FROM Box");
    const auto before = testing_support::FolderBytes(Folder.Path);
    int failures = 0;
    for (int skip = 0; skip < 30; ++skip) {
      const int code = testing_support::InChildProcess([&] {
        TDataDirectory& db = testing_support::DirectoryOfNewProcess(Folder.Path);
        testing_support::TOsFaultGuard disk(TOsCall::Write, EIO, 1000, skip);
        return testing_support::EngineErrorCode([&] {
          TQueryStatement statement(db);
          statement.Prepare(c.Text, 1, 1);
          std::string plan;
          statement.Execute({}, false, plan);
        });
      });
      ASSERT_GE(code, 0) << "after " << skip << " calls";
      if (code == 0) break;
      ++failures;
      if (c.KeepsRows) {
        EXPECT_EQ(OurRows("SELECT ID FROM Box"), rows) << "after " << skip << " calls";
      }
      // Each try starts from the same table.
      testing_support::RestoreFolder(Folder.Path, before);
    }
    EXPECT_GT(failures, 0);
  }
}

TEST_F(TBoxTableTest, RowsAffectedComeFromEmptyOptimizeExportAndImport) {
  CreateBox(500);
  const std::string file = Folder.Path + "box.txt";
  TQueryStatement statement(Db);
  statement.Prepare("EXPORT TABLE Box TO \"" + file + "\"", 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  EXPECT_EQ(statement.RowsAffected, 500);
  EXPECT_EQ(Run("EMPTY TABLE Box"), 500);
  EXPECT_EQ(Run("IMPORT TABLE Box FROM \"" + file + "\""), 500);
  EXPECT_EQ(Run("OPTIMIZE TABLE Box ON ByName NOBACKUP"), 500);
  EXPECT_EQ(Run("EMPTY TABLE Box"), 500);
  EXPECT_EQ(Run("EMPTY TABLE Box"), 0);
  // The other statements leave the count of the statement's last run.
  for (const char* text : {"VERIFY TABLE Box", "ALTER TABLE Box DESCRIPTION 'x'", "EMPTY TABLE IF EXISTS Nope"}) {
    TQueryStatement other(Db);
    other.Prepare(text, 1, 1);
    other.Execute({}, false, plan);
    EXPECT_EQ(other.RowsAffected, 0) << text;
  }
}

TEST_F(TBoxTableTest, ExportWithoutColumnsTakesEveryColumnEachTime) {
  CreateBox(2);
  const std::string file = Folder.Path + "box.txt";
  const std::string all = "1,\"Box1\",1\n2,\"Box2\",2\n";
  TQueryStatement statement(Db);
  statement.Prepare("EXPORT TABLE Box TO \"" + file + "\"", 1, 1);
  std::string plan;
  for (int run = 0; run < 2; ++run) {
    statement.Execute({}, false, plan);
    std::string text = testing_support::ReadFileText(file);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, all) << "run " << run;
  }
  Run("EXPORT TABLE Box TO \"" + file + "\" DELIMITER ';' WITH HEADERS COLUMNS (Shelf, ID)");
  std::string text = testing_support::ReadFileText(file);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  EXPECT_EQ(text, "Shelf;ID\n1;1\n2;2\n");
}

TEST_F(TBoxTableTest, LastAutoIncAloneAltersTheTable) {
  CreateBox();
  TDataCursor cursor(Db, false);
  cursor.SetTableName("Box");
  const std::int32_t before = cursor.GetLastAutoIncValue();
  EXPECT_NE(before, 5);
  Run("ALTER TABLE Box LAST AUTOINC 5");
  EXPECT_EQ(cursor.GetLastAutoIncValue(), 5);
  EXPECT_EQ(OurRows("SELECT ID FROM Box").size(), 3u);
}

TEST_F(TBoxTableTest, DropIndexOfThePrimaryKey) {
  CreateBox();
  const auto isDefault = [&] {
    TDataCursor cursor(Db, false);
    cursor.SetTableName("Box");
    cursor.OpenCursor(false, false);
    return cursor.IsDefaultPrimaryIndex();
  };
  ASSERT_FALSE(isDefault());
  EXPECT_EQ(ErrorOf("DROP INDEX IF EXISTS Box.primary"), 0);
  EXPECT_TRUE(isDefault());
  // Nothing left to drop: with IF EXISTS that is no error.
  EXPECT_EQ(ErrorOf("DROP INDEX IF EXISTS Box.PRIMARY"), 0);
  EXPECT_TRUE(isDefault());
  Run("ALTER TABLE Box ADD PRIMARY KEY (ID)");
  ASSERT_FALSE(isDefault());
  EXPECT_EQ(ErrorOf("DROP INDEX Box.PRIMARY"), 0);
  EXPECT_TRUE(isDefault());
  EXPECT_EQ(OurRows("SELECT ID FROM Box").size(), 3u);
}

// The statement's handlers hear the table layer: a data-lost question is
// answered by the statement's handler, whose answer decides.
TEST_F(TBoxTableTest, TheStatementsHandlersHearTheTableLayer) {
  CreateBox(20);
  for (const bool goOn : {false, true}) {
    TQueryStatement statement(Db);
    int questions = 0;
    statement.SetDataLostHandler([&](std::uint8_t, std::string_view, bool& continueThis, bool& stopAsking) {
      ++questions;
      continueThis = goOn;
      stopAsking = true;
    });
    statement.Prepare("ALTER TABLE Box DROP Shelf", 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
    EXPECT_EQ(questions, 1) << goOn;
    const std::vector<std::string> expected =
        goOn ? std::vector<std::string>{"ID", "Name"} : std::vector<std::string>{"ID", "Name", "Shelf"};
    EXPECT_EQ(FieldNames("Box"), expected);
  }

  TQueryStatement optimize(Db);
  std::vector<std::int32_t> percents;
  optimize.SetProgressHandler([&](std::int32_t percent) { percents.push_back(percent); });
  optimize.Prepare("OPTIMIZE TABLE Box", 1, 1);
  std::string plan;
  optimize.Execute({}, false, plan);
  EXPECT_FALSE(percents.empty());

  TQueryStatement verify(Db);
  int steps = 0;
  verify.SetSteppedProgressHandler([&](std::string_view, std::uint16_t) { ++steps; });
  std::vector<std::string> log;
  verify.SetLogHandler([&](std::string_view line) { log.emplace_back(line); });
  verify.Prepare("VERIFY TABLE Box", 1, 1);
  verify.Execute({}, false, plan);
  EXPECT_GT(steps, 0);
  EXPECT_FALSE(log.empty());
}

// Another process holds the table open: CREATE INDEX IF NOT EXISTS of an
// index that is there tests it without exclusive use, and an ALTER TABLE
// that changes nothing does nothing; what needs the table to itself fails.
TEST_F(TBoxTableTest, WhatNeedsNoExclusiveUseRunsWhileAnotherProcessHasTheTable) {
  CreateBox();
  const auto prepared = [&](const std::string& text) {
    auto statement = std::make_unique<TQueryStatement>(Db);
    statement->Prepare(text, 1, 1);
    return statement;
  };
  const auto existing = prepared("CREATE INDEX IF NOT EXISTS ByName ON Box (Name)");
  const auto unchanged = prepared("ALTER TABLE Box NOBACKUP");
  const auto added = prepared("CREATE INDEX ByShelf ON Box (Shelf)");
  const auto fresh = prepared("CREATE INDEX IF NOT EXISTS ByShelf ON Box (Shelf)");

  testing_support::THeldChild other([&] {
    auto* cursor = new TDataCursor(testing_support::DirectoryOfNewProcess(Folder.Path), false);
    cursor->SetTableName("Box");
    cursor->OpenCursor(false, false);
    return cursor->IsOpen();
  });
  ASSERT_TRUE(other.Succeeded());
  std::string plan;
  EXPECT_EQ(testing_support::EngineErrorCode([&] { existing->Execute({}, false, plan); }), 0);
  EXPECT_EQ(testing_support::EngineErrorCode([&] { unchanged->Execute({}, false, plan); }), 0);
  EXPECT_NE(testing_support::EngineErrorCode([&] { added->Execute({}, false, plan); }), 0);
  EXPECT_NE(testing_support::EngineErrorCode([&] { fresh->Execute({}, false, plan); }), 0);
  ASSERT_TRUE(other.Release());
  EXPECT_EQ(testing_support::EngineErrorCode([&] { fresh->Execute({}, false, plan); }), 0);
  EXPECT_EQ(OurRows("SELECT ID FROM Box WHERE Shelf = 2"), (std::vector<std::string>{"2"}));
}

// One damaged byte that describes the index file: every statement on the
// table fails with an engine error, VERIFY TABLE reports the damage and
// REPAIR TABLE builds the index file again from the data file, keeping its
// indexes.
TEST_F(TBoxTableTest, RepairTableBuildsADamagedIndexFileAgain) {
  struct TCase {
    const char* Name;
    const char* Extension;
    std::size_t Offset;
    TBytes Bytes;
    // Of a search by the index ByName, and of a filter that reads the
    // records in their order.
    int SearchError;
    int FilterError;
    const char* Finding;
  };
  const TCase cases[] = {
      {"index file version",
       ".idx",
       TableHeaderOffsets::Version,
       {5},
       BRISEL_OLDVERSION,
       BRISEL_OLDVERSION,
       "Invalid version of 5 in index header"},
      {"index page size",
       ".dat",
       DataHeaderOffsets::IndexPageSize,
       {0, 0, 0, 0},
       BRISEL_INDEXCORRUPT,
       0,
       "Invalid index page size of 0 in table header"},
  };
  CreateBox(20);
  const auto sound = testing_support::FolderBytes(Folder.Path);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing_support::RestoreFolder(Folder.Path, sound);
    testing_support::PatchFile(Folder.Path + "Box" + c.Extension, c.Offset, c.Bytes);
    EXPECT_EQ(ErrorOf("SELECT ID FROM Box WHERE Name = 'Box2'"), c.SearchError);
    EXPECT_EQ(ErrorOf("SELECT ID FROM Box WHERE Shelf = 2"), c.FilterError);

    std::vector<std::string> log;
    TQueryStatement verify(Db);
    verify.SetLogHandler([&](std::string_view line) { log.emplace_back(line); });
    verify.Prepare("VERIFY TABLE Box", 1, 1);
    std::string plan;
    EXPECT_EQ(testing_support::EngineErrorCode([&] { verify.Execute({}, false, plan); }), 0);
    EXPECT_NE(std::find(log.begin(), log.end(), c.Finding), log.end());

    EXPECT_EQ(ErrorOf("REPAIR TABLE Box"), 0);
    EXPECT_EQ(OurRows("SELECT ID FROM Box WHERE Name = 'Box2'"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(OurRows("SELECT ID FROM Box WHERE Shelf = 2").size(), 5u);
    EXPECT_EQ(OurRows("SELECT ID FROM Box").size(), 20u);
    log.clear();
    verify.Execute({}, false, plan);
    EXPECT_EQ(log.size(), 2u) << "only the start and the end of a sound table";
  }
}

}  // namespace
}  // namespace brisel::testing
