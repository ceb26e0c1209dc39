// What all the queries of one SQL statement share: the one parser that reads
// the statement's text (its sub-selects and set-operation operands included),
// the verifier that checks it, the "?" parameter markers in the order they
// appear, and the plan text its execution writes. The prepared statement owns
// one, and the statement's top query and every nested query refer to it.
//
//   TStatementContext statement;
//   TDataQuery query(statement);
//   query.ParseStatement("SELECT * FROM Box WHERE ID = ?", 1, 1);
//   statement.Params.size();            // 1
//
// Not safe for concurrent use: one thread prepares and runs a statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/EngineFunctionCatalog.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/sql/plan/PlanText.h"

namespace brisel {

class TDataDirectory;
class TQueryStatement;

class TStatementContext final : public TExpressionOwner, private TErrorDatabase {
 public:
  // The context every message carries until the statement's keywords are
  // known.
  static constexpr std::string_view GenericContext = "SQL statement";

  TStatementContext();
  TStatementContext(const TStatementContext&) = delete;
  TStatementContext& operator=(const TStatementContext&) = delete;

  // The engine's custom functions as the statement was made; the parser
  // and verifier look calls up here.
  TEngineFunctionCatalog Functions;
  TExpressionParser Parser;
  TExpressionVerifier Verifier;
  // Nodes of the "?" markers, owned by the trees that hold them.
  std::vector<TExpToken*> Params;
  TPlanText PlanText;
  bool GeneratePlan = false;
  // The longest statement text, in bytes, that Begin takes; a longer one is
  // refused with an SQL parse error ("Maximum SQL statement length (262144
  // bytes) exceeded") before the parser copies or reads any of it. The
  // memory a statement takes grows with its text: a value list of literals
  // takes about 25 bytes per byte of text, but a dense expression (a long
  // argument list, one node per two bytes of text) about 200 bytes per byte
  // once prepared and about 400 while it runs in a WHERE clause, because
  // every node keeps a value buffer of TExpToken::MinBufferSize bytes and
  // running copies the conditions. The limit keeps one statement within
  // about a hundred megabytes at the worst.
  // A database server applies it to the text length that a prepare request
  // announces, before it takes the text from the network.
  static constexpr std::size_t MaxStatementLength = 256 * 1024;
  // How many nested queries (sub-selects, operands) are being parsed now.
  // Each costs a stretch of recursion, so their depth is bounded like the
  // expression parser's own nesting.
  static constexpr int MaxQueryNesting = 64;
  int QueryNesting = 0;

  // Makes text (placed at line and column of the caller's whole script) the
  // statement's text: parse errors become SQL parse errors naming
  // databaseName, the parameter list is emptied and the first token read.
  // A text longer than MaxStatementLength raises that error at line and
  // column instead.
  void Begin(std::string_view text, std::int32_t line, std::int32_t column, std::string_view databaseName);
  // The same for a statement of Directory: its errors name that database,
  // whose name is made only when an error is raised.
  void Begin(std::string_view text, std::int32_t line, std::int32_t column);
  // Every later message of parser and verifier ends in " in " + context.
  // The nodes in Params belong to the trees of the statement's queries:
  // after a failed parse they are gone, and the statement is not used.
  void SetContextText(std::string_view context);

  void AddParameter(TExpToken& node) override { Params.push_back(&node); }

  // The database the statement runs in: its tables are opened there unless
  // a statement names another. Not owned; set before prepare.
  TDataDirectory* Directory = nullptr;
  TDataDirectory& GetDirectory() const;
  // Raises engine error 11950 with message, naming the statement's database.
  [[noreturn]] void RaiseExecutionError(std::string_view message) const;

  // The prepared statement that owns this context, whose handlers hear of
  // an execution's progress; nullptr for a context used on its own.
  TQueryStatement* Owner = nullptr;

 private:
  // Parser and verifier raise SQL parse errors in the generic context,
  // naming databaseName, or database's name where database is given.
  void ResetErrors(std::string_view databaseName, const TErrorDatabase* database);
  void StartText(std::string_view text, std::int32_t line, std::int32_t column);
  // TErrorDatabase: Directory's display name, "" without one.
  std::string ErrorDatabaseName() const override;
};

}  // namespace brisel
