#include "engine/sql/StatementContext.h"

#include "engine/lib/EngineError.h"

namespace brisel {

TStatementContext::TStatementContext() : Parser(this) {}

void TStatementContext::Begin(std::string_view text, std::int32_t line, std::int32_t column,
                              std::string_view databaseName) {
  TExpressionErrorSettings errors;
  errors.ErrorCode = BRISEL_SQLPARSE;
  errors.DatabaseName = databaseName;
  errors.ContextText = GenericContext;
  Parser.Errors = errors;
  Verifier.Errors = errors;
  Params.clear();
  QueryNesting = 0;
  Parser.SetText(text, line, column);
  Parser.NextToken();
}

void TStatementContext::SetContextText(std::string_view context) {
  Parser.Errors.ContextText = context;
  Verifier.Errors.ContextText = context;
}

}  // namespace brisel
