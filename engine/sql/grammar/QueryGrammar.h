// The grammar stage of a query: a statement's leading keywords read, then
// the grammar of its family (grammar/*Grammar.h) by kind; the SELECT that
// feeds an INSERT and the sub-selects of expressions parsed as nested
// queries, their depth bounded (TStatementContext::MaxQueryNesting). All of
// it reads through the statement's one parser and writes only the query's
// parse-time parts; a query already executed is not parsed again.
//
//   TQueryGrammar(query).ParseStatement("SELECT * FROM Box", 1, 1);
//
// A grammar object lives for one call; it holds no state of its own. Not
// safe for concurrent use (the parser's).
#pragma once

#include <cstdint>
#include <string_view>

namespace brisel {

class TDataQuery;
class TExpressionParser;
class TExpressionQuery;
class TStatementContext;

class TQueryGrammar {
 public:
  explicit TQueryGrammar(TDataQuery& query);

  // Makes text the statement's text (Statement.Begin, naming no database)
  // and parses it as the top statement.
  void ParseStatement(std::string_view text, std::int32_t line, std::int32_t column);
  // Parses the statement at the parser's current token, nested in outer
  // (nullptr for the top statement): its kind, then its family's grammar.
  void Parse(TDataQuery* outer);
  // The SELECT that feeds an INSERT, at the parser's current token: a new
  // sub-query of this one that returns at the first token after it (COMMIT
  // included, which no correlation name may take).
  TDataQuery& ParseInsertSource();
  // A new sub-select of this query, and its parse nested in outer.
  TExpressionQuery* CreateSubSelect();
  void ParseSubSelect(TExpressionParser& parser, TExpressionQuery* outer);
  // The SELECT grammar's entry points (SelectGrammar.h), entered at the
  // token after the keyword SELECT, and at WHERE, for the other families.
  void ParseSelect();
  void ParseWhere();

 private:
  TDataQuery& Query;
  TStatementContext& Statement;
};

}  // namespace brisel
