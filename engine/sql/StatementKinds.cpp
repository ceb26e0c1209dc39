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
    case K::None:
    case K::StartTransaction:
    case K::Rollback:
    case K::Commit: break;
  }
  return std::nullopt;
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
  return {};
}

}  // namespace brisel
