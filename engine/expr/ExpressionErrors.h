// How the tokenizer, the parser and the verifier report what they refuse.
// The owner of a parse (a cursor's filter, an SQL statement) fills one
// TExpressionErrorSettings and hands the same settings to its parser and its
// verifier, so that both raise alike:
//
//   TExpressionErrorSettings Errors{.ErrorCode = BRISEL_SQLPARSE, .ContextText = "SELECT SQL statement"};
//   Parser.Errors = Errors;
//   Verifier.Errors = Errors;
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lib/EngineError.h"

namespace brisel {

// Names the database of an error as the error is raised, for an owner
// whose database's name takes work to make and is seldom wanted.
class TErrorDatabase {
 public:
  virtual std::string ErrorDatabaseName() const = 0;

 protected:
  ~TErrorDatabase() = default;
};

// "filter expression", in room for the longer contexts an SQL statement
// sets in its place ("SELECT SQL statement", "START TRANSACTION SQL
// statement"), so that setting one does not allocate a second time.
inline std::string DefaultErrorContext() {
  std::string text;
  text.reserve(47);
  text.assign("filter expression");
  return text;
}

struct TExpressionErrorSettings {
  // BRISEL_INVALIDFILTER for filters, BRISEL_SQLPARSE for SQL.
  std::uint16_t ErrorCode = BRISEL_INVALIDFILTER;
  // The context names every error carries; at most 255 bytes each.
  std::string DatabaseName;
  // When set, names the database in DatabaseName's place.
  const TErrorDatabase* Database = nullptr;
  std::string TableName;
  // Ends every message: "... in filter expression".
  std::string ContextText = DefaultErrorContext();

  // Raises ErrorCode with message + " in " + ContextText at line, column.
  [[noreturn]] void Raise(std::string_view message, std::int32_t line, std::int32_t column) const;
};

}  // namespace brisel
