// SELECT statements run through prepared engine statements against SQLite,
// in the same run, on the same data with the same indexes, both on disk
// files in a folder of the benchmark's own.
//
// The tables (each side builds all of them once per process, untimed, with
// a transaction per 10,000 rows; the set-up times go to stderr):
//   Parent  10,000 rows: ID integer (primary, unique), K integer (1..10,000,
//           each once, not indexed), V integer.
//   Child   10,000 rows: ID integer (primary, unique), K integer (scattered
//           over 1..20,000, so about two in five parents find a child;
//           index ByK, plain), W integer (0..9,999 scattered).
//   Amounts 100,000 rows: ID integer (primary, unique), Grp integer (100
//           values), Code integer (1,000 values), Amount floating point;
//           no index but the primary, so neither side has an index to
//           group by.
//   Box, Location, BoxControl: the application's storage boxes (10,000),
//           their locations (100; about one box in fifty has none) and
//           check-outs (0 to 3 a box, the last one still out for about
//           one box in four), with the application's columns that the
//           box list reads and its indexes: Box and Location primary on
//           their ID, BoxControl primary on ControlID and CheckInOut on
//           BoxID;CheckOutDate (plain). Dates are day numbers on both sides.
//
// The statements (the same text on both sides, SQLite's in lower case):
//   InnerJoin   SELECT P.ID, P.V, C.W FROM Parent P INNER JOIN Child C
//               ON P.K = C.K
//   LeftJoin    the same with LEFT OUTER JOIN: every parent at least once
//   GroupBy     SELECT Grp, COUNT(*), SUM(Amount) FROM Amounts GROUP BY Grp:
//               100 groups over 100,000 rows
//   Distinct    SELECT DISTINCT Code FROM Amounts: 1,000 rows of 100,000
//   GroupByCode SELECT Code, COUNT(*), AVG(Amount), MIN(Amount), MAX(Amount)
//               FROM Amounts GROUP BY Code: 1,000 groups over 100,000 rows,
//               with the average's hidden count
//   InSelect    SELECT ID, V FROM Parent WHERE K IN (SELECT K FROM Child
//               WHERE W < 5000): the sub-select tested for each of the
//               10,000 outer rows
//   BoxList     the application's storage-box grid: its query of the boxes
//               left-joined to their locations and, for every box row, its
//               check-out lookup "select CheckInDate, CheckOutDate from
//               BoxControl where BoxID = ? and CheckInDate is null" with the
//               box's ID bound (a correlated lookup run by the caller, as the
//               grid does). warm: both statements prepared once and run per
//               iteration on open tables; cold: per iteration every table is
//               closed (the engine: no cursor is left on it, so the
//               directory closes it; SQLite: the connection closed and
//               opened again, which drops its page cache) and both
//               statements are prepared anew; scoped: warm, with the
//               engine's lookups in one read scope of their statement
//               (TStatementReadScope), beside SQLite's warm line, whose
//               lookups run under the read lock of its box statement,
//               still stepping; locked (SQLite's only): the boxes read to
//               their end first, so that each lookup takes and releases a
//               read lock of its own, beside the engine's warm line, which
//               does the same.
//   BoxListJoined  the same grid in one statement: the boxes left-joined to
//               their locations and to their open check-out (BoxControl
//               rows of the box with no CheckInDate), warm.
//   CheckOutBoxes  SELECT C.ControlID, B.BoxNum FROM BoxControl C INNER
//               JOIN Box B ON B.BoxID = C.BoxID: every check-out with its
//               box, the check-outs driving in their record order, which
//               keeps a box's check-outs together (a box looked up again
//               for the row after its first). The engine's text ends with
//               NOJOINOPTIMIZE, which keeps that order: SQLite's plan
//               drives by the check-outs too.
// An iteration runs the statement and reads every result row (the engine:
// Execute, then the result cursor from its start to its end; SQLite:
// sqlite3_step to SQLITE_DONE). The engine's statements build canned
// results (no live result asked for).
//
// Before any timing, every statement runs once on each side and the row
// counts (for BoxList: boxes and checked-out boxes) are compared; the run
// stops when one differs. The engine's plan text and SQLite's query plan of
// every statement go to stderr then.
//
// Caches, equal on both sides: 256 MB each (the engine's record buffers and
// its index pages each, SQLite's pages), which hold everything, so a warm
// run measures each side's own code, not the disk. Durability plays no
// part: only the set-up writes (SQLite with journal_mode=MEMORY and
// synchronous=OFF). Every line's label says so.
//
// Every line runs three times with a fixed number of iterations (fewer for
// the engine's slower lines, so that each line takes a few seconds) and
// shows the mean, median and spread of the three; the median is the figure
// to compare. After the table, one line per statement gives both medians
// and their ratio, engine / SQLite.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"

using namespace brisel;
using namespace brisel::bench_support;

namespace {

constexpr std::int32_t JoinRows = 10'000;
constexpr std::int32_t AmountRows = 100'000;
constexpr std::int32_t GroupCount = 100;
constexpr std::int32_t CodeCount = 1'000;
constexpr std::int32_t BoxCount = 10'000;
constexpr std::int32_t LocationCount = 100;
constexpr std::int32_t BatchSize = 10'000;
constexpr std::int32_t FirstDay = 730'000;
constexpr std::uint16_t BoxNumSize = 10;
constexpr std::uint16_t BoxDescSize = 50;
constexpr std::uint16_t LocationDescSize = 30;
constexpr std::uint16_t PersonSize = 30;
constexpr std::int32_t CacheBytes = 256 * 1024 * 1024;
constexpr const char* Label = "256 MB each; read only";

// The statements, once in the engine's spelling and once in SQLite's.
struct TQueryText {
  const char* Name;
  const char* Engine;
  const char* Sqlite;
};

constexpr TQueryText InnerJoin{"InnerJoin", "SELECT P.ID, P.V, C.W FROM Parent P INNER JOIN Child C ON P.K = C.K",
                               "select p.id, p.v, c.w from parent p inner join child c on p.k = c.k"};
constexpr TQueryText LeftJoin{"LeftJoin", "SELECT P.ID, P.V, C.W FROM Parent P LEFT OUTER JOIN Child C ON P.K = C.K",
                              "select p.id, p.v, c.w from parent p left outer join child c on p.k = c.k"};
constexpr TQueryText GroupBy{"GroupBy", "SELECT Grp, COUNT(*), SUM(Amount) FROM Amounts GROUP BY Grp",
                             "select grp, count(*), sum(amount) from amounts group by grp"};
constexpr TQueryText Distinct{"Distinct", "SELECT DISTINCT Code FROM Amounts", "select distinct code from amounts"};
constexpr TQueryText GroupByCode{
    "GroupByCode", "SELECT Code, COUNT(*), AVG(Amount), MIN(Amount), MAX(Amount) FROM Amounts GROUP BY Code",
    "select code, count(*), avg(amount), min(amount), max(amount) from amounts group by code"};
constexpr TQueryText InSelect{"InSelect", "SELECT ID, V FROM Parent WHERE K IN (SELECT K FROM Child WHERE W < 5000)",
                              "select id, v from parent where k in (select k from child where w < 5000)"};
// The storage-box grid's two statements, as the application spells them.
constexpr TQueryText BoxList{"BoxList",
                             "select B.BoxID, BoxNum, BoxDesc, L.LocationDesc, CreateDate,        ShreadDate, "
                             "DateShreaded   from Box B LEFT OUTER JOIN Location L        on B.LocationID = "
                             "L.LocationID",
                             "select b.boxid, boxnum, boxdesc, l.locationdesc, createdate, shreaddate, dateshreaded "
                             "from box b left outer join location l on b.locationid = l.locationid"};
constexpr TQueryText CheckOut{
    "CheckOut",
    "select CheckInDate, CheckOutDate from BoxControl  where BoxID = ?    and CheckInDate "
    "is null",
    "select checkindate, checkoutdate from boxcontrol where boxid = ? and checkindate is null"};

// The same grid in one statement, the check-out status joined in.
constexpr TQueryText BoxListJoined{
    "BoxListJoined",
    "select B.BoxID, BoxNum, BoxDesc, L.LocationDesc, CreateDate, ShreadDate, DateShreaded, C.CheckOutDate "
    "from Box B LEFT OUTER JOIN Location L on B.LocationID = L.LocationID "
    "LEFT OUTER JOIN BoxControl C on C.BoxID = B.BoxID and C.CheckInDate is null",
    "select b.boxid, boxnum, boxdesc, l.locationdesc, createdate, shreaddate, dateshreaded, c.checkoutdate "
    "from box b left outer join location l on b.locationid = l.locationid "
    "left outer join boxcontrol c on c.boxid = b.boxid and c.checkindate is null"};

// Every check-out with its box; a box's check-outs follow one another.
constexpr TQueryText CheckOutBoxes{
    "CheckOutBoxes",
    "SELECT C.ControlID, B.BoxNum FROM BoxControl C INNER JOIN Box B ON B.BoxID = C.BoxID NOJOINOPTIMIZE",
    "select c.controlid, b.boxnum from boxcontrol c inner join box b on b.boxid = c.boxid"};

std::string Folder;

// --- the rows

std::int32_t Scatter(std::int32_t id, std::uint32_t salt, std::int32_t range) {
  return static_cast<std::int32_t>(Mix(static_cast<std::uint32_t>(id) ^ salt) % static_cast<std::uint32_t>(range));
}

struct TParentRow {
  std::int32_t Id, K, V;
};
TParentRow ParentOf(std::int32_t id) { return {id, JoinRows + 1 - id, Scatter(id, 0x1111u, 1'000'000)}; }

struct TChildRow {
  std::int32_t Id, K, W;
};
TChildRow ChildOf(std::int32_t id) {
  return {id, 1 + Scatter(id, 0x2222u, 2 * JoinRows), Scatter(id, 0x3333u, 10'000)};
}

struct TAmountRow {
  std::int32_t Id, Grp, Code;
  double Amount;
};
TAmountRow AmountOf(std::int32_t id) {
  return {id, Scatter(id, 0x4444u, GroupCount), Scatter(id, 0x5555u, CodeCount), Scatter(id, 0x6666u, 100'000) * 0.25};
}

struct TBoxRow {
  std::int32_t Id;
  std::string Num, Desc;
  std::int32_t LocationId;                            // 0: none
  std::int32_t CreateDate, ShreadDate, DateShreaded;  // 0: none
};
TBoxRow BoxOf(std::int32_t id) {
  char num[16];
  std::snprintf(num, sizeof num, "B%06d", id);
  char desc[64];
  std::snprintf(desc, sizeof desc, "Records of department %u, series %u", Mix(id) % 97, Mix(id ^ 0x77u) % 1000);
  const std::int32_t created = FirstDay + Scatter(id, 0x7777u, 3000);
  return {id,
          num,
          desc,
          Scatter(id, 0x8888u, 50) == 0 ? 0 : 1 + Scatter(id, 0x9999u, LocationCount),
          created,
          created + 2000,
          Scatter(id, 0xAAAAu, 10) == 0 ? created + 2100 : 0};
}

struct TCheckOutRow {
  std::int32_t ControlId, BoxId, CheckOutDate;
  std::string To;
  std::int32_t CheckInDate;  // 0: still out
};
// The check-outs of every box, in box order.
std::vector<TCheckOutRow> CheckOutRows() {
  std::vector<TCheckOutRow> rows;
  for (std::int32_t box = 1; box <= BoxCount; ++box) {
    const std::int32_t count = Scatter(box, 0xBBBBu, 4);
    const bool stillOut = Scatter(box, 0xCCCCu, 4) == 0;
    for (std::int32_t n = 0; n < count; ++n) {
      const std::int32_t out = FirstDay + 100 * n + Scatter(box, 0xDDDDu, 50);
      const bool last = n == count - 1;
      rows.push_back({static_cast<std::int32_t>(rows.size()) + 1, box, out, "Person " + std::to_string(Mix(box) % 300),
                      last && stillOut ? 0 : out + 20});
    }
  }
  return rows;
}

// --- the engine

TIndexDefinition IndexOnTwo(const TFieldDefinition& first, const TFieldDefinition& second, std::string_view name) {
  TIndexDefinition index;
  index.IndexName = std::string(name);
  index.KeyFieldCount = 2;
  index.KeyFields[0] = first.FieldNo;
  index.KeyFields[1] = second.FieldNo;
  index.KeySize = static_cast<std::uint16_t>(FieldKeySize(first) + 1 + FieldKeySize(second) + 1 + KeySuffixSize);
  return index;
}

// A new engine table filled by fill(cursor, record) once per row, count
// rows in transactions of BatchSize; the cursor is closed at the end so
// that the statements are the table's only users.
template <typename TFill>
void BuildEngineTable(TDataDirectory& directory, const std::string& name, const TTableCreateParams& params,
                      std::int32_t count, TFill fill) {
  std::unique_ptr<TDataCursor> cursor = CreateSharedCursor(directory, name, params);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
  for (std::int32_t first = 1; first <= count; first += BatchSize) {
    directory.StartTransaction(false, {});
    for (std::int32_t n = first; n < first + BatchSize && n <= count; ++n) {
      cursor->InitRecordDefaults(record);
      fill(*cursor, std::span<std::uint8_t>(record), n);
      cursor->AppendRecord(record, {.ComputeHash = true});
    }
    directory.Commit({});
  }
}

void BuildEngineTables(TDataDirectory& directory) {
  {
    TTableCreateParams params;
    std::int32_t offset = RecordOffsets::FirstField;
    params.Fields = {Field("ID", TDataType::Integer, 0, 1, offset), Field("K", TDataType::Integer, 0, 2, offset),
                     Field("V", TDataType::Integer, 0, 3, offset)};
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    BuildEngineTable(directory, "Parent", params, JoinRows,
                     [](TDataCursor& cursor, std::span<std::uint8_t> record, std::int32_t id) {
                       const TParentRow row = ParentOf(id);
                       PutInteger(cursor, 1, record, row.Id);
                       PutInteger(cursor, 2, record, row.K);
                       PutInteger(cursor, 3, record, row.V);
                     });
  }
  {
    TTableCreateParams params;
    std::int32_t offset = RecordOffsets::FirstField;
    params.Fields = {Field("ID", TDataType::Integer, 0, 1, offset), Field("K", TDataType::Integer, 0, 2, offset),
                     Field("W", TDataType::Integer, 0, 3, offset)};
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    params.SecondaryIndexes = {IndexOn(params.Fields[1], "ByK", false)};
    BuildEngineTable(directory, "Child", params, JoinRows,
                     [](TDataCursor& cursor, std::span<std::uint8_t> record, std::int32_t id) {
                       const TChildRow row = ChildOf(id);
                       PutInteger(cursor, 1, record, row.Id);
                       PutInteger(cursor, 2, record, row.K);
                       PutInteger(cursor, 3, record, row.W);
                     });
  }
  {
    TTableCreateParams params;
    std::int32_t offset = RecordOffsets::FirstField;
    params.Fields = {Field("ID", TDataType::Integer, 0, 1, offset), Field("Grp", TDataType::Integer, 0, 2, offset),
                     Field("Code", TDataType::Integer, 0, 3, offset), Field("Amount", TDataType::Float, 0, 4, offset)};
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    BuildEngineTable(directory, "Amounts", params, AmountRows,
                     [](TDataCursor& cursor, std::span<std::uint8_t> record, std::int32_t id) {
                       const TAmountRow row = AmountOf(id);
                       PutInteger(cursor, 1, record, row.Id);
                       PutInteger(cursor, 2, record, row.Grp);
                       PutInteger(cursor, 3, record, row.Code);
                       PutFloat(cursor, 4, record, row.Amount);
                     });
  }
  {
    TTableCreateParams params;
    std::int32_t offset = RecordOffsets::FirstField;
    params.Fields = {Field("LocationID", TDataType::Integer, 0, 1, offset),
                     Field("LocationDesc", TDataType::String, LocationDescSize, 2, offset)};
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    BuildEngineTable(directory, "Location", params, LocationCount,
                     [](TDataCursor& cursor, std::span<std::uint8_t> record, std::int32_t id) {
                       PutInteger(cursor, 1, record, id);
                       PutText(cursor, 2, record, "Shelf " + std::to_string(id), LocationDescSize);
                     });
  }
  {
    TTableCreateParams params;
    std::int32_t offset = RecordOffsets::FirstField;
    params.Fields = {Field("BoxID", TDataType::Integer, 0, 1, offset),
                     Field("BoxNum", TDataType::String, BoxNumSize, 2, offset),
                     Field("BoxDesc", TDataType::String, BoxDescSize, 3, offset),
                     Field("LocationID", TDataType::Integer, 0, 4, offset),
                     Field("CreateDate", TDataType::Date, 0, 5, offset),
                     Field("ShreadDate", TDataType::Date, 0, 6, offset),
                     Field("DateShreaded", TDataType::Date, 0, 7, offset)};
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    BuildEngineTable(directory, "Box", params, BoxCount,
                     [](TDataCursor& cursor, std::span<std::uint8_t> record, std::int32_t id) {
                       const TBoxRow row = BoxOf(id);
                       PutInteger(cursor, 1, record, row.Id);
                       PutText(cursor, 2, record, row.Num, BoxNumSize);
                       PutText(cursor, 3, record, row.Desc, BoxDescSize);
                       if (row.LocationId != 0) PutInteger(cursor, 4, record, row.LocationId);
                       PutInteger(cursor, 5, record, row.CreateDate);
                       PutInteger(cursor, 6, record, row.ShreadDate);
                       if (row.DateShreaded != 0) PutInteger(cursor, 7, record, row.DateShreaded);
                     });
  }
  {
    TTableCreateParams params;
    std::int32_t offset = RecordOffsets::FirstField;
    params.Fields = {Field("ControlID", TDataType::Integer, 0, 1, offset),
                     Field("BoxID", TDataType::Integer, 0, 2, offset),
                     Field("CheckOutDate", TDataType::Date, 0, 3, offset),
                     Field("CheckedOutTo", TDataType::String, PersonSize, 4, offset),
                     Field("CheckInDate", TDataType::Date, 0, 5, offset)};
    params.PrimaryIndex = IndexOn(params.Fields[0], "", true);
    params.SecondaryIndexes = {IndexOnTwo(params.Fields[1], params.Fields[2], "CheckInOut")};
    const std::vector<TCheckOutRow> rows = CheckOutRows();
    BuildEngineTable(directory, "BoxControl", params, static_cast<std::int32_t>(rows.size()),
                     [&rows](TDataCursor& cursor, std::span<std::uint8_t> record, std::int32_t n) {
                       const TCheckOutRow& row = rows[static_cast<std::size_t>(n - 1)];
                       PutInteger(cursor, 1, record, row.ControlId);
                       PutInteger(cursor, 2, record, row.BoxId);
                       PutInteger(cursor, 3, record, row.CheckOutDate);
                       PutText(cursor, 4, record, row.To, PersonSize);
                       if (row.CheckInDate != 0) PutInteger(cursor, 5, record, row.CheckInDate);
                     });
  }
}

std::unique_ptr<TEngineDatabase> Database;

// One Integer "?" parameter, its value set before each run.
class TIntegerParam {
 public:
  TIntegerParam() {
    Desc.DataType = TDataType::Integer;
    Desc.PhysicalSize = 4;
    Desc.Offset = 0;
  }
  TStatementParams Params(std::int32_t value) {
    Data[0] = 1;
    StoreInt32(Data.data() + 1, value);
    return {std::span<const TFieldDefinition>(&Desc, 1), Data};
  }

 private:
  TFieldDefinition Desc;
  std::array<std::uint8_t, 5> Data{};
};

// The rows of a result cursor from its start, each read into record.
std::int32_t ReadRows(TDataCursor& cursor, std::vector<std::uint8_t>& record) {
  record.resize(static_cast<std::size_t>(cursor.GetRecordSize()));
  cursor.SetToBegin();
  std::int32_t rows = 0;
  while (cursor.GetNextRecord(record) == 0) ++rows;
  return rows;
}

class TEngineQuery {
 public:
  explicit TEngineQuery(const char* text) : Statement(*Database->Directory) { Statement.Prepare(text, 1, 1); }

  std::int32_t Run(std::string* plan = nullptr) {
    std::string text;
    TDataCursor* cursor = Statement.Execute({}, plan != nullptr, text);
    if (plan != nullptr) *plan = text;
    if (cursor == nullptr) Stop("the engine's SELECT gave no result cursor");
    return ReadRows(*cursor, Record);
  }

 private:
  TQueryStatement Statement;
  std::vector<std::uint8_t> Record;
};

// The storage-box grid's two statements on the engine.
struct TBoxCount {
  std::int32_t Boxes = 0;
  std::int32_t CheckedOut = 0;
};

class TEngineBoxList {
 public:
  TEngineBoxList() : Boxes(*Database->Directory), CheckOuts(*Database->Directory) {
    Boxes.Prepare(BoxList.Engine, 1, 1);
    CheckOuts.Prepare(CheckOut.Engine, 1, 1);
  }

  // scoped: the lookups run in a read scope of their statement, as a
  // caller does that reads one state of the table for a whole grid.
  TBoxCount Run(std::string* plan = nullptr, std::string* lookupPlan = nullptr, bool scoped = false) {
    std::string text;
    TDataCursor* boxes = Boxes.Execute({}, plan != nullptr, text);
    std::optional<TStatementReadScope> scope;
    if (scoped) scope.emplace(CheckOuts);
    if (plan != nullptr) *plan = text;
    if (boxes == nullptr) Stop("the engine's box list gave no result cursor");
    BoxRecord.resize(static_cast<std::size_t>(boxes->GetRecordSize()));
    TBoxCount count;
    boxes->SetToBegin();
    while (boxes->GetNextRecord(BoxRecord) == 0) {
      ++count.Boxes;
      bool isNull = true;
      std::array<std::uint8_t, 4> id{};
      boxes->GetField(1, BoxRecord, isNull, id);
      const bool wantPlan = lookupPlan != nullptr && count.Boxes == 1;
      if (Lookup(LoadInt32(id.data()), wantPlan ? lookupPlan : nullptr)) ++count.CheckedOut;
    }
    return count;
  }

 private:
  // One box's check-out lookup: run and read. Not inlined, so that a
  // profile can collect the lookups alone (callgrind --toggle-collect).
  [[gnu::noinline]] bool Lookup(std::int32_t boxId, std::string* plan) {
    TDataCursor* lookup = CheckOuts.Execute(Param.Params(boxId), plan != nullptr, LookupPlan);
    if (plan != nullptr) *plan = LookupPlan;
    if (lookup == nullptr) Stop("the engine's check-out lookup gave no result cursor");
    return ReadRows(*lookup, LookupRecord) > 0;
  }

  TQueryStatement Boxes;
  TQueryStatement CheckOuts;
  TIntegerParam Param;
  std::vector<std::uint8_t> BoxRecord;
  std::vector<std::uint8_t> LookupRecord;
  std::string LookupPlan;
};

}  // namespace

// --- SQLite

#if CARTAVELO_BENCH_SQLITE
namespace {

std::unique_ptr<TSqliteFile> Sqlite;

void BuildSqliteTables(TSqliteFile& file) {
  // Every table is a rowid table whose ID is a unique column of its own
  // (not the rowid alias), so that its rows live apart from its indexes, as
  // the engine's records do.
  file.Exec(
      "CREATE TABLE parent(id INTEGER NOT NULL UNIQUE, k INTEGER, v INTEGER);"
      "CREATE TABLE child(id INTEGER NOT NULL UNIQUE, k INTEGER, w INTEGER);"
      "CREATE INDEX child_k ON child(k);"
      "CREATE TABLE amounts(id INTEGER NOT NULL UNIQUE, grp INTEGER, code INTEGER, amount REAL);"
      "CREATE TABLE location(locationid INTEGER NOT NULL UNIQUE, locationdesc TEXT);"
      "CREATE TABLE box(boxid INTEGER NOT NULL UNIQUE, boxnum TEXT, boxdesc TEXT, locationid INTEGER,"
      " createdate INTEGER, shreaddate INTEGER, dateshreaded INTEGER);"
      "CREATE TABLE boxcontrol(controlid INTEGER NOT NULL UNIQUE, boxid INTEGER, checkoutdate INTEGER,"
      " checkedoutto TEXT, checkindate INTEGER);"
      "CREATE INDEX boxcontrol_checkinout ON boxcontrol(boxid, checkoutdate);");
  const auto fill = [&file](const char* sql, std::int32_t count, auto bind) {
    TStatement insert(file.Db, sql);
    for (std::int32_t first = 1; first <= count; first += BatchSize) {
      file.Exec("BEGIN");
      for (std::int32_t n = first; n < first + BatchSize && n <= count; ++n) {
        bind(*insert, n);
        insert.Run();
      }
      file.Exec("COMMIT");
    }
  };
  const auto bindOrNull = [](sqlite3_stmt* statement, int column, std::int32_t value) {
    if (value != 0) {
      sqlite3_bind_int(statement, column, value);
    } else {
      sqlite3_bind_null(statement, column);
    }
  };
  fill("INSERT INTO parent VALUES(?, ?, ?)", JoinRows, [](sqlite3_stmt* insert, std::int32_t id) {
    const TParentRow row = ParentOf(id);
    sqlite3_bind_int(insert, 1, row.Id);
    sqlite3_bind_int(insert, 2, row.K);
    sqlite3_bind_int(insert, 3, row.V);
  });
  fill("INSERT INTO child VALUES(?, ?, ?)", JoinRows, [](sqlite3_stmt* insert, std::int32_t id) {
    const TChildRow row = ChildOf(id);
    sqlite3_bind_int(insert, 1, row.Id);
    sqlite3_bind_int(insert, 2, row.K);
    sqlite3_bind_int(insert, 3, row.W);
  });
  fill("INSERT INTO amounts VALUES(?, ?, ?, ?)", AmountRows, [](sqlite3_stmt* insert, std::int32_t id) {
    const TAmountRow row = AmountOf(id);
    sqlite3_bind_int(insert, 1, row.Id);
    sqlite3_bind_int(insert, 2, row.Grp);
    sqlite3_bind_int(insert, 3, row.Code);
    sqlite3_bind_double(insert, 4, row.Amount);
  });
  fill("INSERT INTO location VALUES(?, ?)", LocationCount, [](sqlite3_stmt* insert, std::int32_t id) {
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, ("Shelf " + std::to_string(id)).c_str(), -1, SQLITE_TRANSIENT);
  });
  fill("INSERT INTO box VALUES(?, ?, ?, ?, ?, ?, ?)", BoxCount, [&](sqlite3_stmt* insert, std::int32_t id) {
    const TBoxRow row = BoxOf(id);
    sqlite3_bind_int(insert, 1, row.Id);
    sqlite3_bind_text(insert, 2, row.Num.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, row.Desc.c_str(), -1, SQLITE_TRANSIENT);
    bindOrNull(insert, 4, row.LocationId);
    sqlite3_bind_int(insert, 5, row.CreateDate);
    sqlite3_bind_int(insert, 6, row.ShreadDate);
    bindOrNull(insert, 7, row.DateShreaded);
  });
  const std::vector<TCheckOutRow> rows = CheckOutRows();
  fill("INSERT INTO boxcontrol VALUES(?, ?, ?, ?, ?)", static_cast<std::int32_t>(rows.size()),
       [&](sqlite3_stmt* insert, std::int32_t n) {
         const TCheckOutRow& row = rows[static_cast<std::size_t>(n - 1)];
         sqlite3_bind_int(insert, 1, row.ControlId);
         sqlite3_bind_int(insert, 2, row.BoxId);
         sqlite3_bind_int(insert, 3, row.CheckOutDate);
         sqlite3_bind_text(insert, 4, row.To.c_str(), -1, SQLITE_TRANSIENT);
         bindOrNull(insert, 5, row.CheckInDate);
       });
}

// A connection of its own on the benchmark's SQLite file, for the cold
// lines: closing it drops its page cache, the file stays.
class TSqliteConnection {
 public:
  TSqliteConnection() {
    Check(sqlite3_open_v2(Sqlite->File.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr), Db);
    Check(sqlite3_exec(Db, ("PRAGMA cache_size=-" + std::to_string(CacheBytes / 1024) + ";").c_str(), nullptr, nullptr,
                       nullptr),
          Db);
  }
  ~TSqliteConnection() { sqlite3_close(Db); }
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  sqlite3* Db = nullptr;
};

std::int32_t StepAll(TStatement& statement) {
  std::int32_t rows = 0;
  while (statement.Step()) ++rows;
  return rows;
}

class TSqliteBoxList {
 public:
  explicit TSqliteBoxList(sqlite3* db) : Boxes(db, BoxList.Sqlite), CheckOuts(db, CheckOut.Sqlite) {}

  TBoxCount Run() {
    TBoxCount count;
    while (Boxes.Step()) {
      ++count.Boxes;
      sqlite3_bind_int(*CheckOuts, 1, sqlite3_column_int(*Boxes, 0));
      if (StepAll(CheckOuts) > 0) ++count.CheckedOut;
    }
    return count;
  }

  // The boxes read to their end first, which releases the box statement's
  // read lock; each lookup then takes and releases a lock of its own, as
  // the engine's unscoped lookups do.
  TBoxCount RunLockPerLookup() {
    BoxIds.clear();
    while (Boxes.Step()) BoxIds.push_back(sqlite3_column_int(*Boxes, 0));
    TBoxCount count;
    for (const int id : BoxIds) {
      ++count.Boxes;
      sqlite3_bind_int(*CheckOuts, 1, id);
      if (StepAll(CheckOuts) > 0) ++count.CheckedOut;
    }
    return count;
  }

 private:
  TStatement Boxes;
  TStatement CheckOuts;
  std::vector<int> BoxIds;
};

// What EXPLAIN QUERY PLAN says of sql, one step a line.
std::string SqlitePlan(const char* sql) {
  TStatement explain(Sqlite->Db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
  std::string plan;
  while (explain.Step())
    plan += std::string("  ") + reinterpret_cast<const char*>(sqlite3_column_text(*explain, 3)) + "\n";
  return plan;
}

}  // namespace
#endif

// --- the set-up: both sides' tables, the row counts compared once

namespace {

constexpr const TQueryText* PlainQueries[] = {&InnerJoin,   &LeftJoin, &GroupBy,       &Distinct,
                                              &GroupByCode, &InSelect, &BoxListJoined, &CheckOutBoxes};

void CheckRows(const char* what, std::int32_t engine, std::int32_t sqlite) {
  if (engine != sqlite) {
    Stop(std::string(what) + ": the engine gives " + std::to_string(engine) + " rows, SQLite " +
         std::to_string(sqlite));
  }
  std::fprintf(stderr, "%s: %d rows on both sides\n", what, engine);
}

void SetUp() {
  static bool done = false;
  if (done) return;
  done = true;
  auto start = std::chrono::steady_clock::now();
  Database = std::make_unique<TEngineDatabase>(Folder, TCacheLimits{.DataBytes = CacheBytes, .IndexBytes = CacheBytes});
  BuildEngineTables(*Database->Directory);
  std::fprintf(stderr, "engine: tables built in %.1f s\n", SecondsSince(start));
#if CARTAVELO_BENCH_SQLITE
  start = std::chrono::steady_clock::now();
  Sqlite = std::make_unique<TSqliteFile>(Folder + "select.db", false, CacheBytes);
  BuildSqliteTables(*Sqlite);
  std::fprintf(stderr, "SQLite: tables built in %.1f s\n", SecondsSince(start));
#endif
  try {
    for (const TQueryText* query : PlainQueries) {
      std::string plan;
      const std::int32_t engineRows = TEngineQuery(query->Engine).Run(&plan);
      std::fprintf(stderr, "%s, the engine's plan:\n%s\n", query->Name, plan.c_str());
#if CARTAVELO_BENCH_SQLITE
      TStatement select(Sqlite->Db, query->Sqlite);
      std::fprintf(stderr, "%s, SQLite's plan:\n%s", query->Name, SqlitePlan(query->Sqlite).c_str());
      CheckRows(query->Name, engineRows, StepAll(select));
#endif
    }
    std::string plan;
    std::string lookupPlan;
    const TBoxCount engine = TEngineBoxList().Run(&plan, &lookupPlan);
    std::fprintf(stderr, "BoxList, the engine's plans:\n%s\n%s\n", plan.c_str(), lookupPlan.c_str());
#if CARTAVELO_BENCH_SQLITE
    std::fprintf(stderr, "BoxList, SQLite's plans:\n%s%s", SqlitePlan(BoxList.Sqlite).c_str(),
                 SqlitePlan(CheckOut.Sqlite).c_str());
    const TBoxCount sqlite = TSqliteBoxList(Sqlite->Db).Run();
    CheckRows("BoxList boxes", engine.Boxes, sqlite.Boxes);
    CheckRows("BoxList checked out", engine.CheckedOut, sqlite.CheckedOut);
    CheckRows("BoxList checked out, scoped", TEngineBoxList().Run(nullptr, nullptr, true).CheckedOut,
              sqlite.CheckedOut);
    CheckRows("BoxList checked out, a lock per lookup", TSqliteBoxList(Sqlite->Db).RunLockPerLookup().CheckedOut,
              sqlite.CheckedOut);
#endif
  } catch (const EBriselEngineError& error) {
    Stop("the engine raised " + std::to_string(error.ErrorCode) + " " + error.Detail);
  }
}

// --- the engine's lines

void EngineSelect(benchmark::State& state, const TQueryText& query) {
  SetUp();
  TEngineQuery select(query.Engine);
  std::int32_t rows = 0;
  for (auto _ : state) rows = select.Run();
  state.counters["rows"] = rows;
  state.SetLabel(Label);
}

void BM_EngineInnerJoin(benchmark::State& state) { EngineSelect(state, InnerJoin); }
void BM_EngineLeftJoin(benchmark::State& state) { EngineSelect(state, LeftJoin); }
void BM_EngineGroupBy(benchmark::State& state) { EngineSelect(state, GroupBy); }
void BM_EngineDistinct(benchmark::State& state) { EngineSelect(state, Distinct); }
void BM_EngineGroupByCode(benchmark::State& state) { EngineSelect(state, GroupByCode); }
void BM_EngineInSelect(benchmark::State& state) { EngineSelect(state, InSelect); }
void BM_EngineBoxListJoined(benchmark::State& state) { EngineSelect(state, BoxListJoined); }
void BM_EngineCheckOutBoxes(benchmark::State& state) { EngineSelect(state, CheckOutBoxes); }

void BM_EngineBoxListWarm(benchmark::State& state) {
  SetUp();
  TEngineBoxList list;
  TBoxCount count;
  for (auto _ : state) count = list.Run();
  state.counters["boxes"] = count.Boxes;
  state.counters["out"] = count.CheckedOut;
  state.SetLabel(Label);
}

// The same with the lookups in one read scope: SQLite's lookups run while
// its box statement is still stepping, under the read lock it holds.
void BM_EngineBoxListScoped(benchmark::State& state) {
  SetUp();
  TEngineBoxList list;
  TBoxCount count;
  for (auto _ : state) count = list.Run(nullptr, nullptr, true);
  state.counters["boxes"] = count.Boxes;
  state.counters["out"] = count.CheckedOut;
  state.SetLabel(Label);
}

void BM_EngineBoxListCold(benchmark::State& state) {
  SetUp();
  TBoxCount count;
  // The statements go with each iteration and with them the last cursors
  // on the tables, so the next one opens every table again.
  for (auto _ : state) count = TEngineBoxList().Run();
  state.counters["boxes"] = count.Boxes;
  state.counters["out"] = count.CheckedOut;
  state.SetLabel(Label);
}

// --- SQLite's lines

#if CARTAVELO_BENCH_SQLITE
void SqliteSelect(benchmark::State& state, const TQueryText& query) {
  SetUp();
  TStatement select(Sqlite->Db, query.Sqlite);
  std::int32_t rows = 0;
  for (auto _ : state) rows = StepAll(select);
  state.counters["rows"] = rows;
  state.SetLabel(Label);
}

void BM_SqliteInnerJoin(benchmark::State& state) { SqliteSelect(state, InnerJoin); }
void BM_SqliteLeftJoin(benchmark::State& state) { SqliteSelect(state, LeftJoin); }
void BM_SqliteGroupBy(benchmark::State& state) { SqliteSelect(state, GroupBy); }
void BM_SqliteDistinct(benchmark::State& state) { SqliteSelect(state, Distinct); }
void BM_SqliteGroupByCode(benchmark::State& state) { SqliteSelect(state, GroupByCode); }
void BM_SqliteInSelect(benchmark::State& state) { SqliteSelect(state, InSelect); }
void BM_SqliteBoxListJoined(benchmark::State& state) { SqliteSelect(state, BoxListJoined); }
void BM_SqliteCheckOutBoxes(benchmark::State& state) { SqliteSelect(state, CheckOutBoxes); }

// The warm line steps through the boxes and runs each lookup inside the read
// its outer statement holds; the locked one is the like-for-like twin of the
// engine's unscoped line: a read lock per lookup on both sides.
void SqliteBoxListLine(benchmark::State& state, bool lockPerLookup) {
  SetUp();
  TSqliteBoxList list(Sqlite->Db);
  TBoxCount count;
  for (auto _ : state) count = lockPerLookup ? list.RunLockPerLookup() : list.Run();
  state.counters["boxes"] = count.Boxes;
  state.counters["out"] = count.CheckedOut;
  state.SetLabel(Label);
}

void BM_SqliteBoxListWarm(benchmark::State& state) { SqliteBoxListLine(state, false); }
void BM_SqliteBoxListLocked(benchmark::State& state) { SqliteBoxListLine(state, true); }

void BM_SqliteBoxListCold(benchmark::State& state) {
  SetUp();
  TBoxCount count;
  for (auto _ : state) {
    TSqliteConnection connection;
    count = TSqliteBoxList(connection.Db).Run();
  }
  state.counters["boxes"] = count.Boxes;
  state.counters["out"] = count.CheckedOut;
  state.SetLabel(Label);
}
#endif

#if CARTAVELO_BENCH_SQLITE
// The console table, then one line per statement with the ratio of the
// engine's median time to SQLite's.
class TRatioReporter : public TMedianReporter {
 protected:
  void Summarize(std::ostream& out) override {
    for (const char* name : {"InnerJoin", "LeftJoin", "GroupBy", "Distinct", "GroupByCode", "InSelect", "BoxListWarm",
                             "BoxListScoped", "BoxListCold", "BoxListJoined", "CheckOutBoxes"}) {
      const double engine = Median(std::string("BM_Engine") + name);
      // SQLite's warm lookups already read under one read lock.
      const double sqlite =
          Median(std::string("BM_Sqlite") + (std::string_view(name) == "BoxListScoped" ? "BoxListWarm" : name));
      if (engine <= 0 || sqlite <= 0) continue;
      Line(out, name, engine, sqlite);
    }
    // The unscoped lookups beside SQLite's with a read lock per lookup too.
    const double engine = Median("BM_EngineBoxListWarm");
    const double sqlite = Median("BM_SqliteBoxListLocked");
    if (engine > 0 && sqlite > 0) Line(out, "BoxListLocked", engine, sqlite);
  }

 private:
  static void Line(std::ostream& out, const char* name, double engine, double sqlite) {
    char line[160];
    std::snprintf(line, sizeof line, "%-13s engine %9.3f ms  SQLite %9.3f ms  engine / SQLite %6.2f\n", name, engine,
                  sqlite, engine / sqlite);
    out << line;
  }
};
#endif

}  // namespace

// Each engine line beside SQLite's; the iteration counts keep every line
// to a few seconds.
#if CARTAVELO_BENCH_SQLITE
#define SELECT_LINES(name, engineIterations, sqliteIterations) \
  BENCHMARK(BM_Engine##name)->Apply(Runs<engineIterations>);   \
  BENCHMARK(BM_Sqlite##name)->Apply(Runs<sqliteIterations>)
#else
#define SELECT_LINES(name, engineIterations, sqliteIterations) BENCHMARK(BM_Engine##name)->Apply(Runs<engineIterations>)
#endif

SELECT_LINES(InnerJoin, 20, 200);
SELECT_LINES(LeftJoin, 20, 200);
SELECT_LINES(GroupBy, 5, 30);
SELECT_LINES(Distinct, 10, 50);
SELECT_LINES(GroupByCode, 5, 30);
SELECT_LINES(InSelect, 20, 200);
SELECT_LINES(BoxListWarm, 1, 100);
BENCHMARK(BM_EngineBoxListScoped)->Apply(Runs<1>);
#if CARTAVELO_BENCH_SQLITE
BENCHMARK(BM_SqliteBoxListLocked)->Apply(Runs<100>);
#endif
SELECT_LINES(BoxListCold, 1, 100);
SELECT_LINES(BoxListJoined, 20, 200);
SELECT_LINES(CheckOutBoxes, 20, 200);

int main(int argc, char** argv) {
#if CARTAVELO_BENCH_SQLITE
  TRatioReporter reporter;
  benchmark::BenchmarkReporter* shown = &reporter;
#else
  benchmark::BenchmarkReporter* shown = nullptr;
#endif
  return RunInFolder(argc, argv, "selectbench", Folder, shown, [] {
#if CARTAVELO_BENCH_SQLITE
    Sqlite.reset();
#endif
    Database.reset();
  });
}
