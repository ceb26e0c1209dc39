// Helpers shared by the SQL engine tests: one statement parsed in one call,
// the parse error a text raises, and tables of refused texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/StatementContext.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing {

// A statement and its top query; the query is parsed on construction and
// must parse. Its tables lie in directory, when one is given.
struct TParsedStatement {
  explicit TParsedStatement(const std::string& text, TDataDirectory* directory = nullptr) : Query(Statement) {
    Statement.Directory = directory;
    try {
      Query.ParseStatement(text);
    } catch (const EBriselEngineError& e) {
      ADD_FAILURE() << "\"" << text << "\" raised " << e.Detail;
    }
  }
  TStatementContext Statement;
  TDataQuery Query;
};

struct TSqlError {
  int Code = 0;
  std::string Message;  // the text before " at line"
  int Line = 0;
  int Column = 0;
};

// The engine error that parsing text raises; a failure when none.
inline TSqlError ParseError(const std::string& text) {
  TStatementContext statement;
  TDataQuery query(statement);
  const EBriselEngineError error = testing_support::RaisedEngineError([&] { query.ParseStatement(text); });
  return {error.ErrorCode, error.Detail, error.Line, error.Column};
}

// A text the grammar refuses, with the message and place it must name.
struct TRefusal {
  const char* Text;
  const char* Message;
  int Line;
  int Column;
};

inline void ExpectRefusals(std::span<const TRefusal> cases) {
  for (const TRefusal& c : cases) {
    const TSqlError error = ParseError(c.Text);
    EXPECT_EQ(error.Code, BRISEL_SQLPARSE) << c.Text;
    EXPECT_EQ(error.Message, c.Message) << c.Text;
    EXPECT_EQ(error.Line, c.Line) << c.Text;
    EXPECT_EQ(error.Column, c.Column) << c.Text;
  }
}

}  // namespace brisel::testing
