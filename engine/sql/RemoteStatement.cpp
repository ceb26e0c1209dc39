// The remote half of an SQL statement (StatementHalf.h): the one place
// where a statement of a remote database goes to the server that prepares
// and runs it, one request per operation through the session's link.
//
//   made      REQUEST_CREATESTMT on the directory's handle
//   Prepare   REQUEST_PREPARESTMT: kind, flags, parameter count, the
//             target table (a SELECT: its result cursor)
//   Execute   REQUEST_EXECUTESTMT with the parameter block; the server's
//             progress, data-loss and log callbacks reach the statement's
//             handlers
//   freed     REQUEST_FREESTMT (errors swallowed: the session may be gone)
//
// A transaction statement also starts or ends the directory's transaction
// on this side, as the server reports it, so the directory's own checks
// answer as they do locally. A SELECT's rows come through its result
// cursor, which the remote cursor reads; until a result cursor can be
// attached, executing a SELECT raises 11280 rather than answer without
// rows.
#include <algorithm>
#include <cstring>

#include "engine/lib/EngineError.h"
#include "engine/lib/RemoteRequests.h"
#include "engine/sql/StatementHalf.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/session/RemoteSessionLink.h"
#include "engine/wire/DefinitionBlocks.h"

namespace brisel {
namespace {

constexpr std::int64_t FirstWithParamCount = 40301;
constexpr std::int64_t FirstWithTextPosition = 40900;
constexpr std::int64_t FirstWithPlan = 41100;
constexpr std::int64_t FirstWithTableName = 40100;
constexpr std::int64_t FirstWithTransactionTables = 40600;

constexpr std::uint16_t CallbackProgress = 2;
constexpr std::uint16_t CallbackQueryProgress = 3;
constexpr std::uint16_t CallbackSteppedProgress = 4;
constexpr std::uint16_t CallbackLogLine = 5;
constexpr std::uint16_t CallbackDataLost = 6;

class TRemoteStatement final : public TStatementHalf {
 public:
  explicit TRemoteStatement(TQueryStatement& statement) : Statement(statement) {}

  ~TRemoteStatement() override {
    if (Handle == 0) return;
    try {
      TFieldWriter w;
      w.UInt(Handle);
      Call(REQUEST_FREESTMT, w);
    } catch (...) {
      // The server frees it with the session in any case.
    }
  }

  TRemoteStatement(const TRemoteStatement&) = delete;
  TRemoteStatement& operator=(const TRemoteStatement&) = delete;

  void Prepare(std::string_view text, std::int32_t line, std::int32_t column) override {
    TFieldWriter w;
    w.UInt(ServerHandle());
    w.Int(static_cast<std::int32_t>(text.size()));
    w.Field(text.data(), text.size());
    w.Boolean(Statement.RequestLive);
    w.Int(Statement.GetMaxRowCount());
    if (Version() >= FirstWithTextPosition) {
      w.Int(line);
      w.Int(column);
    }
    const std::vector<std::uint8_t> reply = Call(REQUEST_PREPARESTMT, w);
    TFieldReader r(reply);
    Statement.StatementKind = static_cast<TStatementKind>(r.Byte());
    Statement.LiveResult = r.Boolean();
    Statement.ResultIsSourceCursor = r.Boolean();
    Statement.SelectStar = r.Boolean();
    Statement.ParamCount = Version() >= FirstWithParamCount ? r.Int() : 0;
    Statement.TableName.clear();
    if (Statement.StatementKind == TStatementKind::Select) return;
    if (Version() >= FirstWithTableName) Statement.TableName = r.Text();
  }

  TDataCursor* Execute(const TStatementParams& params, bool generatePlan, std::string& plan) override {
    if (Statement.StatementKind == TStatementKind::Select || Handle == 0) Unavailable();
    TFieldWriter w;
    w.UInt(ServerHandle());
    plan.clear();
    // Only the parameters the statement has travel.
    const std::size_t count = std::min(params.Descs.size(), static_cast<std::size_t>(Statement.ParamCount));
    WriteParamBlock(w, params.Descs.first(count), params.Data);
    const bool withPlan = Version() >= FirstWithPlan;
    if (withPlan) w.Boolean(generatePlan);
    // The statement's relays do nothing without a handler; the query
    // progress waits for an answer, so it is asked for only when heard.
    w.Boolean(Statement.StatementKind <= TStatementKind::Delete ? Statement.HasQueryProgressHandler() : true);
    w.Boolean(true);
    w.Boolean(true);
    const std::vector<std::uint8_t> reply = Call(REQUEST_EXECUTESTMT, w);
    TFieldReader r(reply);
    Statement.ExecutionTime = r.Double();
    Statement.RowsAffected = r.Int();
    if (withPlan && generatePlan) {
      const std::int32_t length = r.Int();
      const auto text = r.Field(static_cast<std::size_t>(std::max(length, 0)));
      plan.assign(reinterpret_cast<const char*>(text.data()), text.size());
    }
    TDataDirectory& directory = Statement.Directory;
    switch (Statement.StatementKind) {
      case TStatementKind::StartTransaction: {
        std::vector<std::string> tables;
        if (Version() >= FirstWithTransactionTables) tables = r.List();
        if (!directory.InTransaction()) directory.StartTransaction(true, tables);
        break;
      }
      case TStatementKind::Rollback:
        if (directory.InTransaction()) directory.Rollback(true);
        break;
      case TStatementKind::Commit:
        if (directory.InTransaction()) directory.Commit(false, true, true);
        break;
      default: break;
    }
    return nullptr;
  }

  TDataCursor* GetResultCursor() const override {
    if (Handle == 0) DirectoryHandle();
    return nullptr;
  }

  void SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes) override {
    TFieldWriter w;
    w.UInt(ServerHandle());
    w.Text(databaseName);
    w.Text(tableName);
    w.Boolean(true);
    w.Boolean(copyIndexes);
    Call(REQUEST_SAVERESULT, w);
  }

 private:
  [[noreturn]] void Unavailable() const {
    RaiseError(BRISEL_REMOTECONNECT, {.DatabaseName = Statement.Directory.GetDisplayName()});
  }

  TRemoteSessionLink& Link() const {
    TRemoteSessionLink* link = Statement.Directory.Session().RemoteLink();
    if (link == nullptr) Unavailable();
    return *link;
  }
  std::uint32_t DirectoryHandle() const {
    if (Statement.Directory.RemoteHandle() == 0) Unavailable();
    return Statement.Directory.RemoteHandle();
  }
  std::int64_t Version() const { return Link().ServerVersion(); }
  // The server's statement, made on first use: a statement that is never
  // prepared costs no request.
  std::uint32_t ServerHandle() {
    if (Handle != 0) return Handle;
    TFieldWriter w;
    w.UInt(DirectoryHandle());
    const std::vector<std::uint8_t> reply = Call(REQUEST_CREATESTMT, w);
    TFieldReader r(reply);
    Handle = r.UInt();
    return Handle;
  }

  // Every statement request may change the server's state: none is sent
  // twice.
  std::vector<std::uint8_t> Call(std::uint16_t code, const TFieldWriter& fields) {
    return Link().Request(
        code, fields.Payload(), true,
        [this](std::uint16_t kind, std::span<const std::uint8_t> payload) { return Callback(kind, payload); });
  }

  TRemoteSessionLink::TCallbackAnswer Callback(std::uint16_t kind, std::span<const std::uint8_t> payload) {
    TFieldReader r(payload);
    TRemoteSessionLink::TCallbackAnswer answer;
    TFieldWriter w;
    switch (kind) {
      case CallbackProgress: Statement.DoProgress(r.Word()); return answer;
      case CallbackQueryProgress: {
        const std::uint16_t percent = r.Word();
        bool abort = r.Boolean();
        Statement.DoQueryProgress(percent, abort);
        w.Boolean(abort);
        break;
      }
      case CallbackSteppedProgress: {
        const std::string step = r.Text();
        Statement.DoSteppedProgress(step, r.Word());
        return answer;
      }
      case CallbackLogLine: Statement.DoLog(r.Text()); return answer;
      case CallbackDataLost: {
        const std::uint8_t cause = r.Byte();
        const std::string context = r.Text();
        bool continueThis = r.Boolean();
        bool stopAsking = r.Boolean();
        Statement.DoDataLost(cause, context, continueThis, stopAsking);
        w.Boolean(continueThis);
        w.Boolean(stopAsking);
        break;
      }
      default: answer.Known = false; return answer;
    }
    answer.Answered = true;
    answer.Fields = w.Payload();
    return answer;
  }

  TQueryStatement& Statement;
  std::uint32_t Handle = 0;
};

}  // namespace

std::unique_ptr<TStatementHalf> MakeRemoteStatementHalf(TQueryStatement& statement) {
  return std::make_unique<TRemoteStatement>(statement);
}

}  // namespace brisel
