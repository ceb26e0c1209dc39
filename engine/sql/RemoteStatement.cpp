// The remote half of an SQL statement (StatementHalf.h): the one place
// where a statement of a remote database goes to the server that prepares
// and runs it. Until the remote session exists there is no server to ask:
// each operation raises 11280 naming the database.
#include "engine/lib/EngineError.h"
#include "engine/sql/StatementHalf.h"

namespace brisel {
namespace {

class TRemoteStatement final : public TStatementHalf {
 public:
  explicit TRemoteStatement(TQueryStatement& statement) : Statement(statement) {}

  void Prepare(std::string_view /*text*/, std::int32_t /*line*/, std::int32_t /*column*/) override { Unavailable(); }
  TDataCursor* Execute(const TStatementParams& /*params*/, bool /*generatePlan*/, std::string& /*plan*/) override {
    Unavailable();
  }
  TDataCursor* GetResultCursor() const override { Unavailable(); }
  void SaveResult(std::string_view /*tableName*/, std::string_view /*databaseName*/, bool /*copyIndexes*/) override {
    Unavailable();
  }

 private:
  [[noreturn]] void Unavailable() const {
    RaiseError(BRISEL_REMOTECONNECT, {.DatabaseName = Statement.Directory.GetDisplayName()});
  }

  TQueryStatement& Statement;
};

}  // namespace

std::unique_ptr<TStatementHalf> MakeRemoteStatementHalf(TQueryStatement& statement) {
  return std::make_unique<TRemoteStatement>(statement);
}

}  // namespace brisel
