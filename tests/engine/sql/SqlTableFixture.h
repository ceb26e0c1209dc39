// Three small tables in a temporary database for the SQL engine tests that
// open, join and scan tables, and a statement parsed over that database.
//
//   Box     ID integer (unique index ById), Name string(10), Shelf integer
//           5 rows: 1 Red 1, 2 Blue 1, 3 Green 2, 4 Grey 2, 5 Black 3
//   Folder  ID integer, BoxID integer (index ByBox), Title string(10)
//           8 rows: 10 1 Tax, 11 1 Bank, 12 2 Home, 13 2 Car, 14 2 Bills,
//           15 3 Misc, 16 9 Lost, 17 9 Found
//   Label   ID integer, FolderID integer, Text string(10)
//           2 rows: 100 12 Urgent, 101 16 Old
//
// Box 4 and 5 hold no folder; folders 16 and 17 lie in a box that does not
// exist; only folders 12 and 16 have a label.
//
//   TSqlTables tables;
//   TSqlStatement s(tables, "SELECT * FROM Box b, Folder f WHERE b.ID = f.BoxID");
//   s.Query.OpenSourceTables();
//
// Header-only; a test program that includes it links engine_sql.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/lib/ByteOrder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/StatementContext.h"
#include "tests/engine/cursor/KeyTestSupport.h"
#include "tests/engine/sql/SqlTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TableFixtures.h"
#include "tests/support/TempFolder.h"

namespace brisel::testing {

// The database "Archive" with Box, Folder and Label as above. Not safe for
// concurrent use.
class TSqlTables {
 public:
  struct TRow {
    std::int32_t ID;
    std::int32_t Number;  // Shelf, BoxID or FolderID
    const char* Text;     // Name, Title or Text
  };

  TSqlTables() {
    testing_support::ActivateWithShortWaits(Engine);
    Session = &Engine.CreateSession();
    Db = &Session->OpenDirectory("Archive", Folder.Path, false);
    Create("Box", "Shelf", "Name", "ById", 1, true,
           {{1, 1, "Red"}, {2, 1, "Blue"}, {3, 2, "Green"}, {4, 2, "Grey"}, {5, 3, "Black"}});
    Create("Folder", "BoxID", "Title", "ByBox", 2, false,
           {{10, 1, "Tax"},
            {11, 1, "Bank"},
            {12, 2, "Home"},
            {13, 2, "Car"},
            {14, 2, "Bills"},
            {15, 3, "Misc"},
            {16, 9, "Lost"},
            {17, 9, "Found"}});
    Create("Label", "FolderID", "Text", "ByFolder", 0, false, {{100, 12, "Urgent"}, {101, 16, "Old"}});
  }

  // Creates table name with fields ID, numberName and textName (in the
  // order ID, then Box's Name before Shelf, the others number first), an
  // index on field indexedField (none for 0), and rows.
  void Create(std::string_view name, std::string_view numberName, std::string_view textName, std::string_view indexName,
              std::int16_t indexedField, bool uniqueIndex, const std::vector<TRow>& rows) {
    const bool textFirst = name == "Box";
    std::vector<TFieldDefinition> fields = {testing_support::MakeField("ID", TDataType::Integer)};
    const TFieldDefinition number = testing_support::MakeField(numberName, TDataType::Integer);
    const TFieldDefinition text = testing_support::MakeField(textName, TDataType::String, TSubType::None, 10);
    if (textFirst) {
      fields.push_back(text);
      fields.push_back(number);
    } else {
      fields.push_back(number);
      fields.push_back(text);
    }
    TTableCreateParams params;
    params.Fields = testing_support::Numbered(std::move(fields));
    params.PrimaryIndex = DefaultPrimaryIndexDefinition();
    if (indexedField > 0) {
      params.SecondaryIndexes = {testing_support::IndexOn(params.Fields, {indexedField}, uniqueIndex,
                                                          KeyCompression::None, {}, false, std::string(indexName))};
    }
    params.IndexPageSize = 1024;
    TDataTable& table = Db->CreateTable(name, false, params);
    Db->CloseTable(table, {});
    TDataCursor cursor(*Db, false);
    cursor.SetTableName(name);
    cursor.OpenCursor(false, false);
    const std::int32_t numberField = textFirst ? 3 : 2;
    const std::int32_t textField = textFirst ? 2 : 3;
    for (const TRow& row : rows) {
      std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
      PutInteger(cursor, 1, record, row.ID);
      PutInteger(cursor, numberField, record, row.Number);
      const std::string_view value = row.Text;
      std::vector<std::uint8_t> bytes(value.begin(), value.end());
      bytes.push_back(0);
      cursor.PutField(textField, record, false, false, std::span<const std::uint8_t>(bytes));
      cursor.AppendRecord(record, {.ComputeHash = true});
    }
  }

  static void PutInteger(TDataCursor& cursor, std::int32_t fieldNo, std::span<std::uint8_t> record,
                         std::int32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    StoreInt32(bytes.data(), value);
    cursor.PutField(fieldNo, record, false, false, std::span<const std::uint8_t>(bytes));
  }

  testing_support::TTempFolder Folder;
  TDataEngine Engine;
  TDataSession* Session = nullptr;
  TDataDirectory* Db = nullptr;
};

// A statement parsed over the tables' database; it must parse.
struct TSqlStatement : TParsedStatement {
  TSqlStatement(TSqlTables& tables, const std::string& text) : TParsedStatement(text, tables.Db) {}
};

// The ID (field 1) of table's current row as text, "NULL" when it is NULL.
inline std::string CurrentID(const TSourceTable& table) {
  bool isNull = true;
  std::array<std::uint8_t, 4> value{};
  table.Cursor->GetPhysicalField(1, table.RecordBuffer, isNull, value);
  return isNull ? "NULL" : std::to_string(LoadInt32(value.data()));
}

// The prepare-time analysis of a canned SELECT in prepare's order: the
// tables opened, the join tree built and the conditions placed.
inline void PrepareJoins(TDataQuery& query) {
  query.OpenSourceTables();
  query.AllocRecordBuffers();
  query.ChainSourceTables();
  query.AttachJoinExpressions(true);
  query.ResolveRightJoins();
  if (query.Select.HasWhere) {
    query.VerifyWhereConditions(true);
    query.ExtractJoinConditions();
  }
  query.SortSourceTables();
  query.NumberSourceTables();
  query.CheckJoinTargets();
  if (query.Plan.HasScanCondition) query.VerifyScanCondition(true);
  if (query.Select.HasJoins) {
    query.VerifyJoinConditions(true);
    query.FinishJoins();
    if (query.Select.HasWhere) query.ExtractJoinConditions();
  }
}

// The execution of a prepared canned SELECT up to its rows: the filters
// and the join order, then the joined rows, each the IDs of the tables in
// FROM order ("1 10 NULL"), the rows failing the scan or row condition
// left out, in the order read.
inline std::vector<std::string> ScanJoins(TDataQuery& query) {
  query.RefreshSourceTables();
  if (query.Select.HasWhere) {
    query.WriteWherePlanHeader();
    query.ApplyWhereConditions(true);
  }
  if (query.Select.HasJoins) query.OptimizeJoinOrder();
  if (query.Select.HasWhere) query.ApplyWhereConditions(false);

  std::vector<TSourceTable*> fromOrder;
  for (const auto& table : query.Sources.SourceTables) fromOrder.push_back(table.get());
  std::sort(fromOrder.begin(), fromOrder.end(),
            [](const TSourceTable* a, const TSourceTable* b) { return a->TableNumber < b->TableNumber; });
  const auto holds = [&](bool present, const std::unique_ptr<TExpToken>& condition) {
    return !present || EvaluateCondition(*condition, query.SourceValues());
  };
  std::vector<std::string> rows;
  for (bool found = query.FirstRow(); found; found = query.NextRow()) {
    if (!holds(query.Plan.HasScanCondition, query.Plan.ScanCondition)) continue;
    if (!holds(query.Run.HasRowCondition, query.Run.RowCondition)) continue;
    std::string row;
    for (const TSourceTable* table : fromOrder) row += (row.empty() ? "" : " ") + CurrentID(*table);
    rows.push_back(row);
  }
  return rows;
}

inline std::vector<std::string> JoinedRows(TDataQuery& query) {
  PrepareJoins(query);
  return ScanJoins(query);
}

inline std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace brisel::testing
