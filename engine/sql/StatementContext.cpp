/*
 * Prepares one parser and one verifier to work on a statement's text and report errors alike. Both
 * Begin overloads first reset the error settings of the two, then load the text and read its first
 * token, so even an error in that token carries the right code and database. Execution errors take
 * a separate path that reads Directory directly.
 */
#include "engine/sql/StatementContext.h"

#include <string>

#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"

namespace brisel {

// Params is constructed after Parser, so the parser's constructor may keep this pointer but must
// not call AddParameter through it.
TStatementContext::TStatementContext() : Parser(this) {
  Parser.CustomFunctions = &Functions;
  Verifier.CustomFunctions = &Functions;
}

void TStatementContext::Begin(std::string_view text, std::int32_t line, std::int32_t column,
                              std::string_view databaseName) {
  ResetErrors(databaseName, nullptr);
  StartText(text, line, column);
}

void TStatementContext::Begin(std::string_view text, std::int32_t line, std::int32_t column) {
  ResetErrors({}, this);
  StartText(text, line, column);
}

void TStatementContext::ResetErrors(std::string_view databaseName, const TErrorDatabase* database) {
  for (TExpressionErrorSettings* errors : {&Parser.Errors, &Verifier.Errors}) {
    errors->ErrorCode = BRISEL_SQLPARSE;
    errors->DatabaseName.assign(databaseName);
    errors->Database = database;
    errors->TableName.clear();
    errors->ContextText.assign(GenericContext);
  }
}

std::string TStatementContext::ErrorDatabaseName() const {
  return Directory != nullptr ? Directory->GetDisplayName() : std::string();
}

void TStatementContext::StartText(std::string_view text, std::int32_t line, std::int32_t column) {
  Params.clear();
  QueryNesting = 0;
  // A text of exactly 262144 bytes passes; 262145 is refused, with the parser already holding an
  // empty text.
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

// GetDirectory calls this when Directory is null, so the pointer is tested here again.
void TStatementContext::RaiseExecutionError(std::string_view message) const {
  RaiseError(BRISEL_SQLEXEC, {.DatabaseName = Directory != nullptr ? Directory->GetDisplayName() : std::string(),
                              .ErrorMessage = std::string(message)});
}

}  // namespace brisel
