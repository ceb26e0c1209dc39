// The program's database schema: the thirteen tables of a data folder, each
// with its columns, indexes, description and full-text index columns, kept in
// one table of definitions that the creation of a data folder, the in-memory
// twins of the deleted-records module and the tests all read; and the steps
// that bring a data folder written by an older version of the program up to
// date.
//
//   CreateTables(folder, true, progress.get());     // a new data folder
//   for each table component before it opens:
//     UpgradeTableIndexes(module, folder, table->TableName());
//     UpgradeTableDescriptions(module, folder, table->TableName());
//
// Each step works through a table component of its own on the folder, made
// and freed within the call, and runs its SQL through the module's qryBlank.
// Engine and dataset errors pass to the caller. Used on the main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/components/BriselDefs.h"

namespace brisel {
class TBriselTable;
}

namespace cartavelo {

class TAppDBDataMod;
class TProgressWindow;

struct TColumnSchema {
  std::string_view Name;
  brisel::TFieldType Type = brisel::TFieldType::ftUnknown;
  std::int32_t Size = 0;
  bool Required = false;
  // Empty: the column has none.
  std::string_view Description{};
};

struct TIndexSchema {
  // Empty for the primary index.
  std::string_view Name;
  std::string_view Fields;
  brisel::TIndexOptions Options{};
  brisel::TIndexCompression Compression = brisel::TIndexCompression::icNone;
};

struct TTableSchema {
  std::string_view Name;
  std::string_view Description;
  std::span<const TColumnSchema> Columns;
  // The primary index first.
  std::span<const TIndexSchema> Indexes;
  // The ";" list of the full-text index's columns; empty: none.
  std::string_view TextIndexFields;
  // Whether deleted rows of the table are kept in a twin in "Memory", and
  // the twin's one secondary index (an empty Fields: none).
  bool HasDeletedTwin = false;
  TIndexSchema DeletedIndex{};
};

// The thirteen tables, in the order in which they are created.
std::span<const TTableSchema> AppTables();
// The table of that name (ignoring case), or none.
const TTableSchema* FindAppTable(std::string_view tableName);
// The size in bytes of a text column as the schema creates it, for the edits
// bound to it; std::out_of_range for a column the schema does not have.
std::int32_t ColumnSize(std::string_view tableName, std::string_view column);

// Replaces the table component's field and index definitions with those of
// the table, or of its deleted-records twin: the columns without LockedBy,
// then DeletedBy, no descriptions, the primary index and the twin's index.
void DescribeTable(brisel::TBriselTable& table, const TTableSchema& schema);
void DescribeDeletedTable(brisel::TBriselTable& table, const TTableSchema& schema);
// "Deleted" followed by the table's name.
std::string DeletedTableName(const TTableSchema& schema);

// Creates in the data folder every table that does not exist yet (an
// existing one is left as it is, whatever its structure); steps the progress
// window once per table when showProgress is set and a window is given.
void CreateTables(std::string_view directory, bool showProgress, TProgressWindow* progress);
// The two upgrade steps of one table, named as its table component names
// it; tables that need no step are left alone. Their statements run on the
// module's scratch query (qryBlank).
void UpgradeTableIndexes(TAppDBDataMod& module, std::string_view directory, std::string_view tableName);
void UpgradeTableDescriptions(TAppDBDataMod& module, std::string_view directory, std::string_view tableName);
// The text as an SQL string literal: in single quotes, inner ones doubled.
std::string SqlStringLiteral(std::string_view text);
// Creates BoxControl when the folder lacks it.
void CreateBoxControlTable(std::string_view directory);

}  // namespace cartavelo
