// The codes that describe a parsed SQL statement: its kind, the role a query
// plays inside a statement, set operations, join types and aggregate kinds.
// Statement kinds and set operations travel to remote clients as bytes, so
// none of the values may change.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brisel {

enum class TStatementKind : std::uint8_t {
  None = 0,  // not parsed yet
  Select = 1,
  Insert = 2,
  Update = 3,
  Delete = 4,
  CreateTable = 5,
  AlterTable = 6,
  EmptyTable = 7,
  OptimizeTable = 8,
  ExportTable = 9,
  ImportTable = 10,
  VerifyTable = 11,
  RepairTable = 12,
  UpgradeTable = 13,
  DropTable = 14,
  RenameTable = 15,
  CreateIndex = 16,
  DropIndex = 17,
  StartTransaction = 18,
  Rollback = 19,
  Commit = 20,
};

// What a query is to the statement that holds it.
enum class TQueryRole : std::uint8_t {
  Statement = 0,     // the statement itself, or an operand of a set operation
  InsertSource = 1,  // the SELECT that feeds an INSERT
  SubSelect = 2,     // a sub-select inside an expression
};

enum class TSetOperation : std::uint8_t {
  None = 0,
  Union = 1,
  UnionAll = 2,
  Intersect = 3,
  IntersectAll = 4,
  Except = 5,
  ExceptAll = 6,
};

enum class TJoinType : std::uint8_t {
  None = 0,
  Inner = 1,
  LeftOuter = 2,
  RightOuter = 3,
};

enum class TAggregateKind : std::uint8_t {
  None = 0,
  Sum = 1,
  RunSum = 2,
  Min = 3,
  Max = 4,
  Avg = 5,
  StdDev = 6,
  Count = 8,
  List = 9,
};

// The right a restricted (server) session must hold to run a statement of
// kind: 0 read, 1 insert, 2 update, 3 delete, 4 create, 5 alter, 6 drop,
// 7 rename, 8 maintain; none for the transaction statements, which need no
// right.
std::optional<std::uint8_t> StatementRightKind(TStatementKind kind);

// The statements on one named table that prepare only finds the target of
// and execution hands to the table layer: EMPTY, OPTIMIZE, EXPORT, IMPORT,
// VERIFY, REPAIR, UPGRADE, DROP and RENAME TABLE, and DROP INDEX.
bool IsTableMaintenance(TStatementKind kind);

// The statement's leading keywords ("CREATE TABLE", "START TRANSACTION").
std::string_view StatementKindName(TStatementKind kind);
// "UNION", "UNION ALL", ... as the plan text names an operand; "" for None.
std::string_view SetOperationName(TSetOperation operation);

}  // namespace brisel
