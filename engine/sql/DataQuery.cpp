#include "engine/sql/DataQuery.h"

#include "engine/cursor/DataCursor.h"
#include "engine/sql/grammar/DataChangeGrammar.h"
#include "engine/sql/grammar/DefinitionGrammar.h"
#include "engine/sql/grammar/MaintenanceGrammar.h"
#include "engine/sql/grammar/SelectGrammar.h"
#include "engine/sql/grammar/SqlGrammar.h"
#include "engine/sql/grammar/StatementHead.h"

namespace brisel {

namespace {

using TStatementGrammar = void (*)(TDataQuery& query);

// The grammar of each statement family, entered at the token after the
// statement's leading keywords. A family without a grammar here is refused.
TStatementGrammar GrammarOf(TStatementKind kind) {
  switch (kind) {
    case TStatementKind::Select: return [](TDataQuery& query) { query.ParseSelect(); };
    case TStatementKind::Insert: return [](TDataQuery& query) { TDataChangeGrammar(query).ParseInsert(); };
    case TStatementKind::Update: return [](TDataQuery& query) { TDataChangeGrammar(query).ParseUpdate(); };
    case TStatementKind::Delete: return [](TDataQuery& query) { TDataChangeGrammar(query).ParseDelete(); };
    case TStatementKind::CreateTable: return [](TDataQuery& query) { TDefinitionGrammar(query).ParseCreateTable(); };
    case TStatementKind::AlterTable: return [](TDataQuery& query) { TDefinitionGrammar(query).ParseAlterTable(); };
    case TStatementKind::CreateIndex: return [](TDataQuery& query) { TDefinitionGrammar(query).ParseCreateIndex(); };
    case TStatementKind::EmptyTable:
    case TStatementKind::OptimizeTable:
    case TStatementKind::ExportTable:
    case TStatementKind::ImportTable:
    case TStatementKind::VerifyTable:
    case TStatementKind::RepairTable:
    case TStatementKind::UpgradeTable:
    case TStatementKind::DropTable:
    case TStatementKind::RenameTable:
    case TStatementKind::DropIndex: return [](TDataQuery& query) { TMaintenanceGrammar(query).ParseTableStatement(); };
    case TStatementKind::StartTransaction:
      return [](TDataQuery& query) { TMaintenanceGrammar(query).ParseStartTransaction(); };
    case TStatementKind::Rollback: return [](TDataQuery& query) { TMaintenanceGrammar(query).ParseRollback(); };
    case TStatementKind::Commit: return [](TDataQuery& query) { TMaintenanceGrammar(query).ParseCommit(); };
    default: return nullptr;
  }
}

// Counts a nested query's parse while it runs.
class TNestingScope {
 public:
  explicit TNestingScope(TStatementContext& statement) : Statement(statement) {
    if (statement.QueryNesting >= TStatementContext::MaxQueryNesting) {
      TExpressionParser& parser = statement.Parser;
      parser.RaiseAt("Sub-queries nested too deeply", parser.GetLine(), parser.GetColumn());
    }
    ++statement.QueryNesting;
  }
  ~TNestingScope() { --Statement.QueryNesting; }
  TNestingScope(const TNestingScope&) = delete;
  TNestingScope& operator=(const TNestingScope&) = delete;

 private:
  TStatementContext& Statement;
};

// Restores the parser's current query when a nested parse ends, also by an
// error.
class TCurrentQueryScope {
 public:
  TCurrentQueryScope(TExpressionParser& parser, TExpressionQuery* query) : Parser(parser), Saved(parser.CurrentQuery) {
    parser.CurrentQuery = query;
  }
  ~TCurrentQueryScope() { Parser.CurrentQuery = Saved; }
  TCurrentQueryScope(const TCurrentQueryScope&) = delete;
  TCurrentQueryScope& operator=(const TCurrentQueryScope&) = delete;

 private:
  TExpressionParser& Parser;
  TExpressionQuery* Saved;
};

}  // namespace

TDataQuery::TDataQuery(TStatementContext& statement) : Statement(statement) {}

TDataQuery::~TDataQuery() {
  // Source tables go first: a join's filter lies on another table's cursor.
  Sources.SourceTables.clear();
  Sources.FunctionTables.clear();
  ReleaseResult();
}

void TDataQuery::ParseStatement(std::string_view text, std::int32_t line, std::int32_t column) {
  Statement.Begin(text, line, column, {});
  TCurrentQueryScope scope(Statement.Parser, this);
  Parse(nullptr);
}

void TDataQuery::Parse(TDataQuery* outer) {
  if (Run.Executed) return;
  TNestingScope nesting(Statement);
  OuterQuery = outer;
  TExpressionParser& parser = Statement.Parser;
  const TStatementHead head = ParseStatementHead(parser);
  StatementKind = head.Kind;
  Parenthesised = head.Parenthesised;
  IndexUnique = head.IndexUnique;
  IndexNoCase = head.IndexNoCase;
  Statement.SetContextText(head.ContextText);
  const TStatementGrammar grammar = GrammarOf(StatementKind);
  if (grammar == nullptr) parser.RaiseAt("Statement not supported", parser.GetLine(), parser.GetColumn());
  grammar(*this);
  StatementText = parser.GetTextFrom(head.StatementStart);
  // The statement's text reaches plan texts and logs; a password must not.
  const TTableOptions& options = TableOptions;
  if (options.PasswordTextLength > 0 && options.PasswordTextStart >= head.StatementStart) {
    const std::size_t offset = options.PasswordTextStart - head.StatementStart;
    if (offset < StatementText.size()) StatementText.replace(offset, options.PasswordTextLength, MaskedPassword);
  }
}

TDataQuery& TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
  SubQueries.push_back(std::move(query));
  return *SubQueries.back();
}

TDataQuery& TDataQuery::AddSetQuery(std::unique_ptr<TDataQuery> query) {
  SetQueries.push_back(std::move(query));
  return *SetQueries.back();
}

void TDataQuery::ParseSelect() { TSelectGrammar(*this).ParseSelect(); }

void TDataQuery::ParseWhere() { TSelectGrammar(*this).ParseWhere(); }

TDataQuery& TDataQuery::ParseInsertSource() {
  auto source = std::make_unique<TDataQuery>(Statement);
  source->QueryRole = TQueryRole::InsertSource;
  source->RequestLive = true;
  TDataQuery& added = AddSubQuery(std::move(source));
  TCurrentQueryScope scope(Statement.Parser, &added);
  // What follows the source SELECT belongs to the INSERT again.
  const std::string context = Statement.Parser.Errors.ContextText;
  added.Parse(this);
  Statement.SetContextText(context);
  return added;
}

TExpressionQuery* TDataQuery::CreateSubSelect() {
  auto query = std::make_unique<TDataQuery>(Statement);
  query->QueryRole = TQueryRole::SubSelect;
  return &AddSubQuery(std::move(query));
}

void TDataQuery::ParseSubSelect(TExpressionParser& parser, TExpressionQuery* outer) {
  TCurrentQueryScope scope(parser, this);
  Parse(dynamic_cast<TDataQuery*>(outer));
}

}  // namespace brisel
