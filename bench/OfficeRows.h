// The small records office that the in-process lines of the folder list
// and folder search benchmarks fill on both sides: three locations, five
// periods, one category and type, boxes, label names (every tenth ends in
// " Abbey") and folders, half of them named, each with one or two label
// names. The rows come as SQL statements with the program's own numbers
// and names spliced in (no user text), so that the engine and SQLite run
// the same ones.
//
//   ForEachOfficeRow({.Folders = 10'000, .Labels = 2'000, .Boxes = 100},
//                    [](const std::string& sql) { database.Execute(sql); });
//
// SqliteFolderList and SqliteFolderSearch are SQLite's twins of the data
// layer's statements; NewSqliteRecordsOffice fills SQLite's side and
// SqliteFolderSearchLine is the search's benchmark line there.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"

namespace brisel::bench_support {

struct TOfficeSize {
  int Folders = 0;
  int Labels = 0;
  int Boxes = 0;
};

inline std::string OfficeLabelName(int label) {
  return "Client " + std::to_string(label) + (label % 10 == 0 ? " Abbey" : "");
}

template <typename TRun>
void ForEachOfficeRow(const TOfficeSize& size, TRun run) {
  for (int location = 1; location <= 3; ++location)
    run("INSERT INTO Location (LocationID, LocationDesc, ActiveFlag) VALUES (" + std::to_string(location) + ", 'Room " +
        std::to_string(location) + "', 'Y')");
  for (int period = 1; period <= 5; ++period)
    run("INSERT INTO Period (PeriodID, PeriodDesc, ActiveFlag) VALUES (" + std::to_string(period) + ", '" +
        std::to_string(2020 + period) + "', 'Y')");
  run("INSERT INTO DocCategory (DocCategoryID, CategoryDesc, ActiveFlag) VALUES (1, 'Finance', 'Y')");
  run("INSERT INTO DocType (DocTypeID, TypeDesc, Retention, RetentionPeriod, DocCategoryID, ActiveFlag) VALUES (1, "
      "'Invoices', 7, 'Y', 1, 'Y')");
  for (int box = 1; box <= size.Boxes; ++box)
    run("INSERT INTO Box (BoxID, BoxNum, BoxDesc, LocationID, Comments) VALUES (" + std::to_string(box) + ", 'B" +
        std::to_string(box) + "', 'Box " + std::to_string(box) + "', " + std::to_string(box % 3 + 1) +
        ", 'comments of box " + std::to_string(box) + "')");
  for (int label = 1; label <= size.Labels; ++label)
    run("INSERT INTO LabelName (LabelID, LabelName, ActiveFlag) VALUES (" + std::to_string(label) + ", '" +
        OfficeLabelName(label) + "', 'Y')");
  for (int i = 0; i < size.Folders; ++i) {
    const std::string id = std::to_string(i + 1);
    const std::string period = std::to_string(i / size.Labels + 1);
    run("INSERT INTO Folder (FolderID, DocCategoryID, DocTypeID, PeriodID, FolderDesc, BoxID, ShreadedFlag) "
        "VALUES (" +
        id + ", 1, 1, " + period + ", '" + (i % 2 == 0 ? "Folder " + id : std::string()) + "', " +
        std::to_string(i % (size.Boxes + 1)) + ", false)");
    run("INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (" + id + ", " +
        std::to_string(i % size.Labels + 1) + ", " + period + ", 1, 1)");
    if (i % 2 == 0)
      run("INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (" + id + ", " +
          std::to_string((i + 1000) % size.Labels + 1) + ", " + period + ", 2, 1)");
  }
}

constexpr const char* SqliteFolderJoins =
    " from Folder F LEFT OUTER JOIN DocType T on F.DocTypeID = T.DocTypeID LEFT OUTER JOIN Period P on F.PeriodID "
    "= P.PeriodID LEFT OUTER JOIN DocCategory D on F.DocCategoryID = D.DocCategoryID LEFT OUTER JOIN FolderContent "
    "C on F.FolderID = C.FolderID LEFT OUTER JOIN LabelName L on C.LabelID = L.LabelID";

// Every folder with its one label name and its box, one row a folder.
inline std::string SqliteFolderList() {
  return std::string(
             "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc, D.CategoryDesc, Count(C.LabelID) as LabelCount, "
             "Max(L.LabelName) as OneLabel, F.BoxID") +
         SqliteFolderJoins + " group by 1";
}

// The folders in no box (BoxID 0 or less), each with its one label name,
// as the Box form lists them.
inline std::string SqliteUnboxedFolderList() {
  return std::string(
             "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc, D.CategoryDesc, Count(C.LabelID) as LabelCount, "
             "Max(L.LabelName) as OneLabel, F.BoxID") +
         SqliteFolderJoins + " where F.BoxID <= 0 group by 1";
}

// The folders with a label name like ?1 (upper case), with their boxes'
// places.
inline std::string SqliteFolderSearch() {
  return std::string(
             "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc, D.CategoryDesc, Count(C.LabelID) as LabelCount, "
             "Max(L.LabelName) as OneLabel, F.BoxID, F.ShreadedFlag, B.BoxNum, B.BoxDesc, Lo.LocationDesc, "
             "B.Comments") +
         SqliteFolderJoins +
         " LEFT OUTER JOIN Box B on F.BoxID = B.BoxID LEFT OUTER JOIN Location Lo on B.LocationID = Lo.LocationID"
         " where F.FolderID in (select C.FolderID from FolderContent C LEFT OUTER JOIN LabelName L on C.LabelID = "
         "L.LabelID where UPPER(L.LabelName) like ?1 ESCAPE '\\') group by 1";
}

#if CARTAVELO_BENCH_SQLITE
// The office of size in an SQLite file, with the index of folders by box.
inline std::unique_ptr<TSqliteFile> NewSqliteRecordsOffice(const std::string& file, const TOfficeSize& size) {
  return NewSqliteOffice(file, false, "CREATE INDEX Contents ON Folder (BoxID);",
                         [&size](auto run) { ForEachOfficeRow(size, run); });
}

// The search for label names containing "abbey" on office, every column of
// every row read, under label.
inline void SqliteFolderSearchLine(benchmark::State& state, TSqliteFile& office, const std::string& label) {
  const std::string sql = SqliteFolderSearch();
  TStatement statement(office.Db, sql.c_str());
  sqlite3_bind_text(*statement, 1, "%ABBEY%", -1, SQLITE_STATIC);
  std::size_t rows = 0;
  for (auto _ : state) rows = StepReadingEveryColumn(statement);
  if (rows == 0) Stop("SQLite found nothing");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["queries"] = 1;
  state.SetLabel(label);
}
#endif

}  // namespace brisel::bench_support
