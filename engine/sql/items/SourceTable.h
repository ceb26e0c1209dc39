// The tables a statement names (FROM lists, joins, INSERT INTO, UPDATE and
// DELETE targets) and the joins its parser records.
//
// Here is what parsing learns of a table: its names as resolved from the SQL
// text, its correlation name, its place in the text and in FROM order. The
// opened cursor, the record buffer, the joins built by the WHERE analysis and
// the scanning state belong to prepare and execution and join this class
// there. Not safe for concurrent use; a source table belongs to its
// statement's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/ExpToken.h"
#include "engine/sql/StatementKinds.h"

namespace brisel {

class TDataQuery;

// A table name as written in SQL ("Box", "Data\Box", "Data/Box",
// "Memory\Box", "[/srv/archive]\Box.dat") split into the database it lies in
// and the table. "\" is taken as the path delimiter and shown as "/".
struct TSqlTableName {
  // The name as written with its delimiters made "/".
  std::string Written;
  // "" for the statement's own database, "Memory" for the in-memory
  // database, else the directory part without trailing delimiters (a
  // database name or a folder path).
  std::string DatabaseName;
  // The file-name part without the table file extension.
  std::string TableName;
};

// Splits name as above. A name that holds "..", a NUL or another control
// character, or whose table part is empty, is refused with the engine's
// invalid-name error (BRISEL_OSEACCES naming the table) before anything can
// reach a file: such a name could lead outside the database folder.
TSqlTableName ResolveSqlTableName(std::string_view name, std::string_view dataFileExtension);

class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery* query) : Query(query) {}
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  TDataQuery* Query;
  std::uint16_t JoinPosition = 0;  // 1-based join order; given at prepare
  std::uint16_t TableNumber = 0;   // 1-based FROM order
  std::string WrittenName;         // as written, delimiters made "/"
  std::string DatabaseName;
  std::string TableName;
  std::string CorrelationName;
  bool Exclusive = false;
  std::int32_t Line = 0;
  std::int32_t Column = 0;

  // Resolves name (ResolveSqlTableName); the correlation name follows the
  // table name until one is set.
  void SetTableName(std::string_view name, std::string_view dataFileExtension);
  void SetCorrelationName(std::string_view name) { CorrelationName = name; }
};

// -1, 0 or 1: by FROM order, and by join position.
int CompareSourceTablesByNumber(const TSourceTable& a, const TSourceTable& b);
int CompareSourceTablesByJoinPosition(const TSourceTable& a, const TSourceTable& b);

// One JOIN ... ON as the parser finds it; the WHERE and join analysis turns
// these into the joins it scans by.
struct TJoinExpression {
  TJoinExpression(TDataQuery* query, TSourceTable* joined, std::unique_ptr<TExpToken> condition, TJoinType joinType)
      : Query(query), JoinType(joinType), Joined(joined), Condition(std::move(condition)) {}
  TDataQuery* Query;
  TJoinType JoinType;
  TSourceTable* Joined;
  std::unique_ptr<TExpToken> Condition;
};

}  // namespace brisel
