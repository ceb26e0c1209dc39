// Recognition of a statement's kind from its leading keywords, the first
// step of parsing every statement, nested ones included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/sql/StatementKinds.h"

namespace brisel {

class TExpressionTokenizer;

struct TStatementHead {
  TStatementKind Kind = TStatementKind::None;
  bool Parenthesised = false;  // "(" SELECT
  bool IndexUnique = false;    // CREATE UNIQUE
  bool IndexNoCase = false;    // CREATE NOCASE
  // Where the statement's own text starts (its first keyword).
  std::size_t StatementStart = 0;
  // The leading keywords as written, upper-cased, followed by
  // " SQL statement": the context of every later message.
  std::string ContextText;
  // The same context when it is a constant; ContextText is then empty.
  std::string_view FixedContext;

  std::string_view Context() const { return FixedContext.empty() ? std::string_view(ContextText) : FixedContext; }
};

// Reads the leading keywords at the current token and leaves the tokenizer
// on the token after them. Keywords compare without case; one that is
// missing raises the tokenizer's expected-error naming what was expected
// ("SELECT, INSERT, ... or COMMIT", "TABLE, INDEX, UNIQUE, or NOCASE", ...).
TStatementHead ParseStatementHead(TExpressionTokenizer& tokens);

}  // namespace brisel
