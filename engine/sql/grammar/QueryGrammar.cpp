// The grammar stage's entry: a statement's head read, then its family's
// grammar by kind, with the nesting of sub-selects and INSERT sources
// counted and the parser's current query kept.
#include "engine/sql/grammar/QueryGrammar.h"

#include "engine/sql/DataQuery.h"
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
  // The maintenance kinds share one entry point and are tested first, so the switch needs no case
  // for them. The lambdas capture nothing, which lets them convert to a plain function pointer,
  // and each builds a grammar object that lives only for its call.
  if (IsTableMaintenance(kind)) return [](TDataQuery& query) { TMaintenanceGrammar(query).ParseTableStatement(); };
  switch (kind) {
    case TStatementKind::Select: return [](TDataQuery& query) { TSelectGrammar(query).ParseSelect(); };
    case TStatementKind::Insert: return [](TDataQuery& query) { TDataChangeGrammar(query).ParseInsert(); };
    case TStatementKind::Update: return [](TDataQuery& query) { TDataChangeGrammar(query).ParseUpdate(); };
    case TStatementKind::Delete: return [](TDataQuery& query) { TDataChangeGrammar(query).ParseDelete(); };
    case TStatementKind::CreateTable: return [](TDataQuery& query) { TDefinitionGrammar(query).ParseCreateTable(); };
    case TStatementKind::AlterTable: return [](TDataQuery& query) { TDefinitionGrammar(query).ParseAlterTable(); };
    case TStatementKind::CreateIndex: return [](TDataQuery& query) { TDefinitionGrammar(query).ParseCreateIndex(); };
    case TStatementKind::StartTransaction:
      return [](TDataQuery& query) { TMaintenanceGrammar(query).ParseStartTransaction(); };
    case TStatementKind::Rollback: return [](TDataQuery& query) { TMaintenanceGrammar(query).ParseRollback(); };
    case TStatementKind::Commit: return [](TDataQuery& query) { TMaintenanceGrammar(query).ParseCommit(); };
    // Parse turns this nullptr into "Statement not supported" at the current token.
    default: return nullptr;
  }
}

// Counts a nested query's parse while it runs.
class TNestingScope {
 public:
  explicit TNestingScope(TStatementContext& statement) : Statement(statement) {
    // The limit is tested before the count is raised. When the constructor raises the error its
    // destructor never runs, so the count must not have changed yet. With a limit of 3, three
    // parses may be open at once and the fourth is refused.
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
  // Saved takes the old query in the initialiser list, before the body overwrites it. Scopes nest,
  // each putting back what it found.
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

// Only references are kept, so the query and its statement context must outlive this object.
TQueryGrammar::TQueryGrammar(TDataQuery& query) : Query(query), Statement(query.Statement) {}

void TQueryGrammar::ParseStatement(std::string_view text, std::int32_t line, std::int32_t column) {
  // Begin comes first, because Parse reads the head from the parser's current token.
  Statement.Begin(text, line, column, {});
  TCurrentQueryScope scope(Statement.Parser, &Query);
  Parse(nullptr);
}

void TQueryGrammar::Parse(TDataQuery* outer) {
  // An executed query returns before any token is read, so the parser stays where it was.
  if (Query.Run.Executed) return;
  TNestingScope nesting(Statement);
  Query.OuterQuery = outer;
  TExpressionParser& parser = Statement.Parser;
  const TStatementHead head = ParseStatementHead(parser);
  // The head's findings are stored before the grammar runs, because the grammars read them:
  // ParseTableStatement switches on StatementKind, and ParseSelect expects a closing parenthesis
  // when Parenthesised is set.
  Query.StatementKind = head.Kind;
  Query.Parenthesised = head.Parenthesised;
  Query.IndexUnique = head.IndexUnique;
  Query.IndexNoCase = head.IndexNoCase;
  Statement.SetContextText(head.Context());
  const TStatementGrammar grammar = GrammarOf(Query.StatementKind);
  if (grammar == nullptr) parser.RaiseAt("Statement not supported", parser.GetLine(), parser.GetColumn());
  grammar(Query);
  std::string& text = Query.StatementText;
  // The text runs from the statement's start to where the parser now stands, so it can only be
  // taken after the grammar has finished.
  text = parser.GetTextFrom(head.StatementStart);
  // The statement's text reaches plan texts and logs; a password must not.
  const TTableOptions& options = Query.TableOptions;
  // The password's position counts from the start of the whole text, the stored text from
  // StatementStart: 40 against 10 gives offset 30. The comparison keeps the subtraction from
  // wrapping below zero, and the size test keeps replace from throwing; a length past the end is
  // clipped by replace.
  if (options.PasswordTextLength > 0 && options.PasswordTextStart >= head.StatementStart) {
    const std::size_t offset = options.PasswordTextStart - head.StatementStart;
    if (offset < text.size()) text.replace(offset, options.PasswordTextLength, MaskedPassword);
  }
}

void TQueryGrammar::ParseSelect() { TSelectGrammar(Query).ParseSelect(); }

void TQueryGrammar::ParseWhere() { TSelectGrammar(Query).ParseWhere(); }

TDataQuery& TQueryGrammar::ParseInsertSource() {
  auto source = std::make_unique<TDataQuery>(Statement);
  // The role is set before the parse, because ParseFromList picks its stop words by it and
  // ParseSelect skips the end-of-statement check for it.
  source->QueryRole = TQueryRole::InsertSource;
  source->RequestLive = true;
  TDataQuery& added = Query.AddSubQuery(std::move(source));
  TCurrentQueryScope scope(Statement.Parser, &added);
  // What follows the source SELECT belongs to the INSERT again.
  const std::string context = Statement.Parser.Errors.ContextText;
  added.Parse(&Query);
  // The nested parse has set the context text to its own statement, so the INSERT's text, saved
  // before it, is put back.
  Statement.SetContextText(context);
  return added;
}

// Only creates the query, which this one then owns; its tokens are read later by ParseSubSelect.
// The role is what makes ParseOrderBy give it an implicit order.
TExpressionQuery* TQueryGrammar::CreateSubSelect() {
  auto query = std::make_unique<TDataQuery>(Statement);
  query->QueryRole = TQueryRole::SubSelect;
  return &Query.AddSubQuery(std::move(query));
}

void TQueryGrammar::ParseSubSelect(TExpressionParser& parser, TExpressionQuery* outer) {
  TCurrentQueryScope scope(parser, &Query);
  // An outer query that is not a TDataQuery casts to nullptr, and Parse then records no outer
  // query.
  Parse(dynamic_cast<TDataQuery*>(outer));
}

}  // namespace brisel
