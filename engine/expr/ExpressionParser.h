// TExpressionParser is the recursive-descent grammar of expressions that
// builds TExpToken trees, over the tokens of its TExpressionTokenizer base:
// the SQL statement parsers read their own keywords through the same object,
// so that a statement and the expressions in it are read by one tokenizer.
//
// A filter is parsed as
//   Parser.SetText(Text, 1, 1); Parser.NextToken();
//   auto Tree = Parser.ParseExpression(ParseFlags::Predicates);
// after which the caller checks that the text ended. Every error raises the
// engine error Errors.ErrorCode (BRISEL_INVALIDFILTER for filters,
// BRISEL_SQLPARSE for SQL) with the message, line and column in its context.
// A parser is not safe for concurrent use: one thread parses one text at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionTokenizer.h"

namespace brisel {

class TExpressionOwner;
class TExpressionQuery;
class TCustomFunctionCatalog;
struct TBuiltinFunction;

// What a level of the grammar accepts; passed down the levels.
namespace ParseFlags {
inline constexpr std::uint8_t Aggregates = 1;
inline constexpr std::uint8_t StarColumn = 2;  // "*" and "table.*"
inline constexpr std::uint8_t Predicates = 4;  // LIKE, BETWEEN, IN, IS NULL and their NOT forms
inline constexpr std::uint8_t Parameters = 8;  // "?"
inline constexpr std::uint8_t SubSelects = 16;
inline constexpr std::uint8_t QualifiedColumns = 32;
}  // namespace ParseFlags

class TExpressionParser : public TExpressionTokenizer {
 public:
  // How deeply parentheses, function calls and CASE may nest.
  static constexpr int MaxNesting = 200;

  explicit TExpressionParser(TExpressionOwner* owner = nullptr);

  // Settings of the owner; Errors (from the tokenizer) says how errors are
  // reported.
  TExpressionOwner* Owner;
  TExpressionQuery* CurrentQuery = nullptr;
  const TCustomFunctionCatalog* CustomFunctions = nullptr;
  std::string DataFileExtension = ".dat";  // removed from table qualifiers

  // A node whose Text is the marked text, at the mark's place, in the
  // current query.
  std::unique_ptr<TExpToken> NewToken() const;

  // --- Grammar -----------------------------------------------------------------

  std::unique_ptr<TExpToken> ParseExpression(std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseAnd(std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseNot(std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseComparison(std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseAdditive(std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseMultiplicative(std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseUnary(std::uint8_t flags);
  std::unique_ptr<TExpToken> ParsePrimary(std::uint8_t flags);
  // Reads an SQL type name into node's DataType and SubType, with the size
  // and scale expressions as arguments 1 and 2. An unknown name gives False
  // (nothing read) when optional, else the expected-error.
  bool ParseDataType(TExpToken& node, std::uint8_t flags, bool optional);
  // The column "*" may stand only alone.
  void RejectStarColumn(const TExpToken* node);

 private:
  class TNestingGuard;
  class THeightGuard;

  std::unique_ptr<TExpToken> ParseLogical(bool andOnly, std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseArithmetic(bool multiplicativeOnly, std::uint8_t flags);
  std::unique_ptr<TExpToken> BeginBinary(TExpCode code, const TExpToken& left);
  TExpCode AdditiveOperatorAt() const;
  TExpCode MultiplicativeOperatorAt() const;
  std::unique_ptr<TExpToken> ParsePredicate(std::unique_ptr<TExpToken> left, std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseInList(std::unique_ptr<TExpToken> node, std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseSubSelect();
  std::unique_ptr<TExpToken> ParseConstant();
  std::unique_ptr<TExpToken> ParseColumn(std::uint8_t flags);
  // name = the current name token's value (an identifier's text, a quoted
  // name without its quotes), blanks trimmed, cut to the longest name.
  void AssignNameValue(std::string& name) const;
  std::unique_ptr<TExpToken> ParseAggregate(TExpCode code, std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseFunction(const TBuiltinFunction& function, std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseCase(std::unique_ptr<TExpToken> node, std::uint8_t flags);
  std::unique_ptr<TExpToken> ParseCustomFunction(std::uint8_t flags);
  void ExpectSeparator(std::string_view keyword, std::string_view choice);
  void ExpectComma();
  std::unique_ptr<TExpToken> NewOperator(TExpKind kind, TExpCode code) const;
  void Link(TExpToken& node, std::unique_ptr<TExpToken> left, std::unique_ptr<TExpToken> right);

  int Nesting = 0;
  int Height = 0;
  // "?" markers read so far: a value list that holds one keeps its nodes.
  int ParametersRead = 0;
};

}  // namespace brisel
