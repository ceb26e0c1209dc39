/*
 * Takes one SQL statement from text to result. The public operations go to the half chosen in the
 * constructor; the local half calls back into the private methods here, which share one context
 * and one top query. Preparing parses into that query and copies what it learnt into the
 * statement's fields; executing writes the caller's values into the parsed parameter nodes and
 * runs the same query again, so a prepare must come first. Preparing, running, saving and opening
 * a read scope clear TopQueryFresh, which makes the next prepare start from a new query.
 */
#include "engine/sql/QueryStatement.h"

#include <cstring>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/StatementHalf.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {

namespace {

// Gives the parser the query being parsed for as long as the parse runs.
class TParsingQueryScope {
 public:
  TParsingQueryScope(TExpressionParser& parser, TExpressionQuery* query) : Parser(parser) {
    parser.CurrentQuery = query;
  }
  // Runs when Parse throws too, so a failed parse does not leave the parser pointing at a query
  // that the next prepare destroys.
  ~TParsingQueryScope() { Parser.CurrentQuery = nullptr; }
  TParsingQueryScope(const TParsingQueryScope&) = delete;
  TParsingQueryScope& operator=(const TParsingQueryScope&) = delete;

 private:
  TExpressionParser& Parser;
};

}  // namespace

// The local half: the statement's own parser, verifier and query.
class TLocalStatement final : public TStatementHalf {
 public:
  explicit TLocalStatement(TQueryStatement& statement) : Statement(statement) {}

  void Prepare(std::string_view text, std::int32_t line, std::int32_t column) override {
    Statement.PrepareLocal(text, line, column);
  }
  TDataCursor* Execute(const TStatementParams& params, bool generatePlan, std::string& plan) override {
    return Statement.ExecuteLocal(params, generatePlan, plan);
  }
  TDataCursor* GetResultCursor() const override {
    const TDataQuery* query = Statement.Query();
    return query != nullptr ? query->Run.ResultCursor : nullptr;
  }
  void SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes) override {
    Statement.SaveResultLocal(tableName, databaseName, copyIndexes);
  }

 private:
  TQueryStatement& Statement;
};

std::unique_ptr<TStatementHalf> MakeLocalStatementHalf(TQueryStatement& statement) {
  return std::make_unique<TLocalStatement>(statement);
}

TQueryStatement::TQueryStatement(TDataDirectory& directory) : Directory(directory) {
  Directory.AddStatement(this);
  // A remote statement stops here with no context and no TopQuery, which is why methods that both
  // kinds reach test for them.
  if (IsRemote()) {
    Half = MakeRemoteStatementHalf(*this);
    return;
  }
  Half = MakeLocalStatementHalf(*this);
  // The query is built on a reference to the context, so the context is made and filled in first.
  StatementContext.emplace();
  StatementContext->Directory = &Directory;
  StatementContext->Owner = this;
  TopQuery = std::make_unique<TDataQuery>(*StatementContext);
  TopQueryFresh = true;
}

TQueryStatement::~TQueryStatement() {
  // Half goes only after this body, with the members. A remote half still reads Directory then to
  // free the server's statement, so Directory must stay declared before Half.
  Directory.RemoveStatement(this);
  TopQuery.reset();
  StatementContext.reset();
}

void TQueryStatement::SetMaxRowCount(std::int32_t value) {
  if (value == MaxRowCount) return;
  MaxRowCount = value;
  // A prepared SELECT is not parsed again, so its query is given the new limit directly. Other
  // kinds keep the -1 that PrepareLocal set.
  if (TopQuery != nullptr && TopQuery->StatementKind == TStatementKind::Select) TopQuery->MaxRowCount = value;
}

TDataCursor* TQueryStatement::GetResultCursor() const { return Half->GetResultCursor(); }

bool TQueryStatement::FetchRows() {
  if (IsRemote() || TopQuery == nullptr || StatementKind != TStatementKind::Select) return false;
  return TopQuery->Runner.FetchStreamedRows();
}

void TQueryStatement::Prepare(std::string_view text, std::int32_t line, std::int32_t column) {
  Half->Prepare(text, line, column);
}

void TQueryStatement::PrepareLocal(std::string_view text, std::int32_t line, std::int32_t column) {
  TStatementContext& context = *StatementContext;
  // The scope's locks are of the tables that the new text replaces.
  while (TopQuery->Runner.HasReadScope()) TopQuery->Runner.EndReadScope();
  // A query that has run keeps its plan, sources and parameter nodes for its
  // next execution and is not parsed again: a new text starts from a new
  // query, or the old plan would run with the old parameter values. Only
  // the query the constructor made, untouched, serves as it is.
  if (!TopQueryFresh) {
    TopQuery.reset();
    // The list holds plain pointers to parameter nodes of the query just destroyed; they must be
    // gone before the new text's markers are counted and bound.
    context.Params.clear();
    TopQuery = std::make_unique<TDataQuery>(context);
  }
  TopQueryFresh = false;
  // Parse errors name the database and, until the statement's keywords are
  // known, the statement in general.
  context.Begin(text, line, column);
  {
    TParsingQueryScope scope(context.Parser, TopQuery.get());
    TopQuery->Parse(nullptr);
  }
  TDataQuery& query = *TopQuery;
  StatementKind = query.StatementKind;
  if (StatementKind == TStatementKind::Select) {
    query.RequestLive = RequestLive;
    query.ForwardOnly = ForwardOnly;
    query.MaxRowCount = MaxRowCount;
  } else {
    // The caller's wishes concern a SELECT only: a limit of 10 set earlier is not passed on to an
    // UPDATE, which runs with -1, no limit.
    query.RequestLive = true;
    query.MaxRowCount = -1;
  }
  // Comes after the options above, because the plan made here settles whether the result is live.
  query.Prepare();
  LiveResult = query.Plan.LiveResult;
  ResultIsSourceCursor = query.Plan.ResultIsSourceCursor;
  SelectStar = query.Select.SelectStar;
  ParamCount = static_cast<std::int32_t>(context.Params.size());
  TableName.clear();
  switch (StatementKind) {
    case TStatementKind::Insert:
    case TStatementKind::Update:
    case TStatementKind::Delete:
      if (TSourceTable* first = query.FirstSourceTable()) TableName = first->WrittenName;
      break;
    case TStatementKind::StartTransaction:
    case TStatementKind::Rollback:
    case TStatementKind::Commit:
    case TStatementKind::Select:
    case TStatementKind::None: break;
    default:
      // The remaining kinds are known by the cursor their prepare left in the query; without one
      // the name stays empty.
      if (query.Run.ResultCursor != nullptr) TableName = query.Run.ResultCursor->TableName();
      break;
  }
}

// Pairs descriptor i with marker i up to the shorter list. For a value of PhysicalSize 4 at Offset
// 0, byte 0 tells presence and bytes 1 to 4 are copied, so Data needs at least 5 bytes.
void TQueryStatement::BindParams(const TStatementParams& params) {
  const std::vector<TExpToken*>& nodes = StatementContext->Params;
  const std::span<const std::uint8_t> data = params.Data;
  // Throws, so the code after each check can rely on it. Parameters are counted from 1 in the
  // message: index 0 is reported as parameter 1.
  const auto refuse = [&](std::size_t i) {
    RaiseExecutionError("Invalid value of parameter " + std::to_string(i + 1));
  };
  for (std::size_t i = 0; i < params.Descs.size() && i < nodes.size(); ++i) {
    const TFieldDefinition& desc = params.Descs[i];
    TExpToken& node = *nodes[i];
    const std::size_t at = desc.Offset;
    // Guards the presence byte and also keeps at + 1 within the range subspan accepts; the rest
    // may then be empty.
    if (at >= data.size()) refuse(i);
    node.DataType = desc.DataType;
    node.SubType = desc.SubType;
    // NULL does not skip what follows: its value bytes, or a BLOB's length, must still be there
    // and are checked and copied alike.
    node.IsNull = data[at] == 0;
    const std::span<const std::uint8_t> rest = data.subspan(at + 1);
    if (desc.DataType != TDataType::Blob) {
      if (rest.size() < desc.PhysicalSize) refuse(i);
      node.SetDataSize(desc.PhysicalSize);
      node.Scale = desc.Scale;
      if (desc.PhysicalSize > 0) std::memcpy(node.GetValue(), rest.data(), desc.PhysicalSize);
      continue;
    }
    if (rest.size() < 4) refuse(i);
    const std::int32_t length = LoadInt32(rest.data());
    // The check above keeps the subtraction from wrapping below zero, and a negative length is
    // refused before the cast would turn it into a huge one.
    if (length < 0 || rest.size() - 4 < static_cast<std::size_t>(length)) refuse(i);
    // A memo keeps its terminating zero byte.
    const bool memo = desc.SubType == TSubType::Memo;
    // A memo of length 3 gets 4 bytes: three copied, and index 3 set to zero below.
    node.SetDataSize(length + (memo ? 1 : 0));
    if (length > 0) std::memcpy(node.GetValue(), rest.data() + 4, static_cast<std::size_t>(length));
    if (memo) node.GetValue()[length] = 0;
  }
}

TDataCursor* TQueryStatement::Execute(const TStatementParams& params, bool generatePlan, std::string& plan) {
  return Half->Execute(params, generatePlan, plan);
}

TDataCursor* TQueryStatement::ExecuteLocal(const TStatementParams& params, bool generatePlan, std::string& plan) {
  TStatementContext& context = *StatementContext;
  TopQueryFresh = false;
  context.GeneratePlan = generatePlan;
  if (ParamCount != 0) BindParams(params);
  // A plan describes one execution: a statement prepared once and run
  // many times must not collect the lines of all its runs.
  context.PlanText.Clear();
  // Emptied before the run, so an execution that throws leaves no earlier plan in the caller's
  // string.
  plan.clear();
  TDataCursor* cursor = nullptr;
  TopQuery->Execute(cursor);
  // Reached only when the run succeeded; after a throw both fields still show the previous
  // execution.
  ExecutionTime = TopQuery->Run.ExecutionTime;
  RowsAffected = TopQuery->Run.RowsAffected;
  if (generatePlan) plan = context.PlanText.Text();
  return cursor;
}

void TQueryStatement::BeginReadScope() {
  if (IsRemote() || TopQuery == nullptr) return;
  TopQueryFresh = false;
  TopQuery->Runner.BeginReadScope();
}

void TQueryStatement::EndReadScope() noexcept {
  // Needs no IsRemote test, as a remote statement has no TopQuery.
  if (TopQuery != nullptr) TopQuery->Runner.EndReadScope();
}

TStatementReadScope::TStatementReadScope(TQueryStatement& statement) : Statement(statement) {
  Statement.BeginReadScope();
}

TStatementReadScope::~TStatementReadScope() { Statement.EndReadScope(); }

void TQueryStatement::SaveResult(std::string_view tableName, std::string_view databaseName, bool copyIndexes) {
  Half->SaveResult(tableName, databaseName, copyIndexes);
}

void TQueryStatement::SaveResultLocal(std::string_view tableName, std::string_view databaseName, bool copyIndexes) {
  std::function<void(std::int32_t)> progress;
  // Stays empty without a handler, so the query can tell that nobody listens. The lambda holds
  // this and must not be kept beyond the statement's life.
  if (OnProgress) progress = [this](std::int32_t percent) { DoProgress(percent); };
  TopQueryFresh = false;
  TopQuery->SaveResult(tableName, databaseName, copyIndexes, progress);
}

void TQueryStatement::DoQueryProgress(std::int32_t percent, bool& abort) {
  if (OnQueryProgress) OnQueryProgress(percent, abort);
}

void TQueryStatement::DoProgress(std::int32_t percent) {
  if (OnProgress) OnProgress(percent);
}

void TQueryStatement::DoSteppedProgress(std::string_view step, std::uint16_t percent) {
  if (OnSteppedProgress) OnSteppedProgress(step, percent);
}

// Without a handler both flags keep the values they came with, so the caller must set them to its
// default answer first; the same goes for abort in DoQueryProgress.
void TQueryStatement::DoDataLost(std::uint8_t cause, std::string_view context, bool& continueThis, bool& stopAsking) {
  if (OnDataLost) OnDataLost(cause, context, continueThis, stopAsking);
}

void TQueryStatement::DoLog(std::string_view text) {
  if (OnLog) OnLog(text);
}

void TQueryStatement::RaiseExecutionError(std::string_view message) const {
  RaiseError(BRISEL_SQLEXEC, {.DatabaseName = Directory.GetDisplayName(), .ErrorMessage = std::string(message)});
}

TDataSession& TQueryStatement::Session() const { return Directory.Session(); }

std::uint16_t TQueryStatement::ProgressStepPercent() const { return Session().GetProgressStepPercent(); }

// Asked of the directory on each call, while Half was chosen from it once: the answer must not
// change during the statement's life.
bool TQueryStatement::IsRemote() const { return Directory.IsRemote(); }

}  // namespace brisel
