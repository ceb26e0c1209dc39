// Helpers shared by the expression tests: parsing a text in one call, a
// compact dump of a tree's shape, and capturing the engine error a call
// raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/lib/EngineError.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing {

inline constexpr std::uint8_t FilterFlags = ParseFlags::Predicates;
inline constexpr std::uint8_t SqlFlags = ParseFlags::Aggregates | ParseFlags::StarColumn | ParseFlags::Predicates |
                                         ParseFlags::Parameters | ParseFlags::QualifiedColumns;

// Parses text as a whole expression; the text must end after it.
inline std::unique_ptr<TExpToken> ParseText(TExpressionParser& parser, const std::string& text, std::uint8_t flags) {
  parser.SetText(text, 1, 1);
  parser.NextToken();
  auto tree = parser.ParseExpression(flags);
  EXPECT_EQ(parser.GetTokenKind(), TokenKinds::End) << "text left after the expression: " << text;
  return tree;
}

inline std::unique_ptr<TExpToken> ParseText(const std::string& text, std::uint8_t flags = FilterFlags) {
  TExpressionParser parser;
  return ParseText(parser, text, flags);
}

// Shape of a tree: operators as <kind letter><code>(operands), columns as
// "col:" name, constants by type.
inline std::string Dump(const TExpToken* t) {
  if (t == nullptr) return "nil";
  switch (t->Kind) {
    case TExpKind::Column: return "col:" + (t->TableName.empty() ? "" : t->TableName + ".") + t->ColumnName;
    case TExpKind::Constant:
      if (t->IsNull) return "null";
      switch (t->DataType) {
        case TDataType::String: return "str:" + t->GetString();
        case TDataType::Boolean: return t->GetWord() ? "true" : "false";
        case TDataType::Integer: return "int:" + std::to_string(t->GetInt32());
        case TDataType::LargeInt: return "big:" + std::to_string(t->GetInt64());
        case TDataType::Float: {
          char b[64];
          std::snprintf(b, sizeof b, "flt:%g", t->GetFloat());
          return b;
        }
        default: return "const?";
      }
    default: break;
  }
  static const char letters[] = "?ubpxccrf";
  const std::uint8_t kind = ExpKindByte(t->Kind);
  std::string result(1, kind < 9 ? letters[kind] : '?');
  result += std::to_string(ExpCodeByte(t->Code)) + "(";
  bool first = true;
  auto add = [&](const TExpToken* c) {
    if (!first) result += ",";
    first = false;
    result += Dump(c);
  };
  if (t->Left) add(t->Left.get());
  if (t->Right) add(t->Right.get());
  for (const auto& a : t->Arguments) add(a.get());
  // List constants read as the argument nodes they stand for.
  if (t->ListConstants) {
    TExpToken constant;
    for (std::size_t i = 0; i < t->ListConstants->Size(); ++i) {
      t->ListConstants->Load(i, constant);
      add(&constant);
    }
  }
  return result + ")";
}

struct TRaised {
  int Code = 0;
  std::string Detail;
  int Line = 0;
  int Column = 0;
  std::string Message;
};

// The engine error that call raises; a failure when it raises none.
inline TRaised Raised(const std::function<void()>& call) {
  const EBriselEngineError error = testing_support::RaisedEngineError(call);
  return {error.ErrorCode, error.Detail, error.Line, error.Column, error.what()};
}

}  // namespace brisel::testing
