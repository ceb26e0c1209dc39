/*
 * Raises one engine error from the owner's settings and the caller's message and position, asking
 * Database for its name only at that moment.
 */
#include "engine/expr/ExpressionErrors.h"

namespace brisel {

void TExpressionErrorSettings::Raise(std::string_view message, std::int32_t line, std::int32_t column) const {
  RaiseError(ErrorCode, {.DatabaseName = Database != nullptr ? Database->ErrorDatabaseName() : DatabaseName,
                         .TableName = TableName,
                         .ErrorMessage = std::string(message) + " in " + ContextText,
                         .ErrorLine = line,
                         .ErrorColumn = column});
}

}  // namespace brisel
