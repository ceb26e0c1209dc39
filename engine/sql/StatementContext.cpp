#include "engine/sql/StatementContext.h"

#include <string>

#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"

namespace brisel {

TStatementContext::TStatementContext() : Parser(this) {
  Parser.CustomFunctions = &Functions;
  Verifier.CustomFunctions = &Functions;
}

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
  if (text.size() > MaxStatementLength) {
    Parser.SetText({}, line, column);
    Parser.RaiseAt("Maximum SQL statement length (" + std::to_string(MaxStatementLength) + " bytes) exceeded", line,
                   column);
  }
  Parser.SetText(text, line, column);
  Parser.NextToken();
}

void TStatementContext::SetContextText(std::string_view context) {
  Parser.Errors.ContextText = context;
  Verifier.Errors.ContextText = context;
}

TDataDirectory& TStatementContext::GetDirectory() const {
  if (Directory == nullptr) RaiseExecutionError("The statement has no database");
  return *Directory;
}

void TStatementContext::RaiseExecutionError(std::string_view message) const {
  RaiseError(BRISEL_SQLEXEC, {.DatabaseName = Directory != nullptr ? Directory->GetDisplayName() : std::string(),
                              .ErrorMessage = std::string(message)});
}

}  // namespace brisel
