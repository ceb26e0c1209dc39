// Helpers shared by the expression tests: parsing a text in one call, a
// compact dump of a tree's shape, and capturing the engine error a call
// raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/lib/EngineError.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing {

inline constexpr std::uint8_t FilterFlags = ParseFlags::Predicates;
inline constexpr std::uint8_t SqlFlags = ParseFlags::Aggregates | ParseFlags::StarColumn | ParseFlags::Predicates |
                                         ParseFlags::Parameters | ParseFlags::QualifiedColumns;

// Parses Text as a whole expression; the text must end after it.
inline std::unique_ptr<TExpToken> ParseText(TExpressionParser& Parser, const std::string& Text, std::uint8_t Flags) {
  Parser.SetText(Text, 1, 1);
  Parser.NextToken();
  auto Tree = Parser.ParseExpression(Flags);
  EXPECT_EQ(Parser.GetTokenKind(), TokenKinds::End) << "text left after the expression: " << Text;
  return Tree;
}

inline std::unique_ptr<TExpToken> ParseText(const std::string& Text, std::uint8_t Flags = FilterFlags) {
  TExpressionParser Parser;
  return ParseText(Parser, Text, Flags);
}

// Shape of a tree: operators as <kind letter><code>(operands), columns as
// "col:" name, constants by type.
inline std::string Dump(const TExpToken* T) {
  if (T == nullptr) return "nil";
  switch (T->Kind) {
    case TExpKind::Column:
      return "col:" + (T->TableName.empty() ? "" : T->TableName + ".") + T->ColumnName;
    case TExpKind::Constant:
      if (T->IsNull) return "null";
      switch (T->DataType) {
        case TDataType::String: return "str:" + T->GetString();
        case TDataType::Boolean: return T->GetWord() ? "true" : "false";
        case TDataType::Integer: return "int:" + std::to_string(T->GetInt32());
        case TDataType::LargeInt: return "big:" + std::to_string(T->GetInt64());
        case TDataType::Float: {
          char b[64];
          std::snprintf(b, sizeof b, "flt:%g", T->GetFloat());
          return b;
        }
        default: return "const?";
      }
    default: break;
  }
  static const char Letters[] = "?ubpxccrf";
  const std::uint8_t Kind = ExpKindByte(T->Kind);
  std::string S(1, Kind < 9 ? Letters[Kind] : '?');
  S += std::to_string(ExpCodeByte(T->Code)) + "(";
  bool First = true;
  auto Add = [&](const TExpToken* C) {
    if (!First) S += ",";
    First = false;
    S += Dump(C);
  };
  if (T->Left) Add(T->Left.get());
  if (T->Right) Add(T->Right.get());
  for (const auto& A : T->Arguments) Add(A.get());
  return S + ")";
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
