/*
 * Maps statement kinds and set operations to rights, a maintenance flag and keywords. The
 * functions are independent, keep no state and depend on their argument alone. The switches have
 * no default: a value outside the enumerators, such as a byte 21 cast to TStatementKind, drops out
 * of the switch to the return after it. A new enumerator therefore needs its own case in each
 * switch that should know it.
 */
#include "engine/sql/StatementKinds.h"

namespace brisel {

std::optional<std::uint8_t> StatementRightKind(TStatementKind kind) {
  using K = TStatementKind;
  switch (kind) {
    case K::Select:
    case K::ExportTable: return 0;
    case K::Insert:
    case K::ImportTable: return 1;
    case K::Update: return 2;
    case K::Delete:
    case K::EmptyTable: return 3;
    case K::CreateTable:
    case K::CreateIndex: return 4;
    case K::AlterTable: return 5;
    case K::DropTable:
    case K::DropIndex: return 6;
    case K::RenameTable: return 7;
    case K::OptimizeTable:
    case K::VerifyTable:
    case K::RepairTable:
    case K::UpgradeTable: return 8;
    // None yields the same empty result as the transaction statements, so an empty result does not
    // show that a statement was parsed.
    case K::None:
    case K::StartTransaction:
    case K::Rollback:
    case K::Commit: break;
  }
  return std::nullopt;
}

// Kinds missing from this chain give false, among them CreateTable, AlterTable and CreateIndex,
// although DropIndex gives true.
bool IsTableMaintenance(TStatementKind kind) {
  using K = TStatementKind;
  return kind == K::EmptyTable || kind == K::OptimizeTable || kind == K::ExportTable || kind == K::ImportTable ||
         kind == K::VerifyTable || kind == K::RepairTable || kind == K::UpgradeTable || kind == K::DropTable ||
         kind == K::RenameTable || kind == K::DropIndex;
}

std::string_view StatementKindName(TStatementKind kind) {
  using K = TStatementKind;
  switch (kind) {
    case K::None: break;
    case K::Select: return "SELECT";
    case K::Insert: return "INSERT";
    case K::Update: return "UPDATE";
    case K::Delete: return "DELETE";
    case K::CreateTable: return "CREATE TABLE";
    case K::AlterTable: return "ALTER TABLE";
    case K::EmptyTable: return "EMPTY TABLE";
    case K::OptimizeTable: return "OPTIMIZE TABLE";
    case K::ExportTable: return "EXPORT TABLE";
    case K::ImportTable: return "IMPORT TABLE";
    case K::VerifyTable: return "VERIFY TABLE";
    case K::RepairTable: return "REPAIR TABLE";
    case K::UpgradeTable: return "UPGRADE TABLE";
    case K::DropTable: return "DROP TABLE";
    case K::RenameTable: return "RENAME TABLE";
    case K::CreateIndex: return "CREATE INDEX";
    case K::DropIndex: return "DROP INDEX";
    case K::StartTransaction: return "START TRANSACTION";
    case K::Rollback: return "ROLLBACK";
    case K::Commit: return "COMMIT";
  }
  // Reached for None and unknown values, so the result is never empty.
  return "This";
}

std::string_view SetOperationName(TSetOperation operation) {
  switch (operation) {
    case TSetOperation::None: break;
    case TSetOperation::Union: return "UNION";
    case TSetOperation::UnionAll: return "UNION ALL";
    case TSetOperation::Intersect: return "INTERSECT";
    case TSetOperation::IntersectAll: return "INTERSECT ALL";
    case TSetOperation::Except: return "EXCEPT";
    case TSetOperation::ExceptAll: return "EXCEPT ALL";
  }
  // This view has a null data pointer, unlike the literals above, so callers should test empty()
  // before using data() as a C string.
  return {};
}

}  // namespace brisel
