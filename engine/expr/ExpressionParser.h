// TExpressionParser reads the text of a table filter or of a whole SQL
// statement: a tokenizer that splits the text into tokens with their line
// and column, the token tests the statement parsers use for their own
// keywords, the three error forms every parse failure is reported in, and
// the recursive-descent grammar of expressions that builds TExpToken trees.
//
// A filter is parsed as
//   Parser.SetText(Text, 1, 1); Parser.NextToken();
//   auto Tree = Parser.ParseExpression(ParseFlags::Predicates);
// after which the caller checks that the text ended. Every error raises the
// engine error ErrorCode (BRISEL_INVALIDFILTER for filters, BRISEL_SQLPARSE
// for SQL) with the message, line and column in its context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/ExpToken.h"

namespace brisel {

class TExpressionOwner;
class TExpressionQuery;
class TCustomFunctionCatalog;
struct TBuiltinFunction;

// TExpressionParser::TokenKind: kinds of token; any other value is the
// single character itself ('(' 40, ',' 44, '=' 61, '?' 63 ...).
namespace TokenKinds {
inline constexpr std::uint8_t End = 0;
inline constexpr std::uint8_t Identifier = 1;
inline constexpr std::uint8_t BracketedName = 2;  // [name]
inline constexpr std::uint8_t StringLiteral = 3;  // 'text'
inline constexpr std::uint8_t QuotedName = 4;     // "name"
inline constexpr std::uint8_t CharConstant = 5;   // #65
inline constexpr std::uint8_t Integer = 6;
inline constexpr std::uint8_t Number = 7;  // with a fraction or an exponent
}  // namespace TokenKinds

// What a level of the grammar accepts; passed down the levels.
namespace ParseFlags {
inline constexpr std::uint8_t Aggregates = 1;
inline constexpr std::uint8_t StarColumn = 2;  // "*" and "table.*"
inline constexpr std::uint8_t Predicates = 4;  // LIKE, BETWEEN, IN, IS NULL and their NOT forms
inline constexpr std::uint8_t Parameters = 8;  // "?"
inline constexpr std::uint8_t SubSelects = 16;
inline constexpr std::uint8_t QualifiedColumns = 32;
}  // namespace ParseFlags

class TExpressionParser {
 public:
  // How deeply parentheses, function calls and CASE may nest.
  static constexpr int MaxNesting = 200;

  explicit TExpressionParser(TExpressionOwner* Owner = nullptr);

  // Settings of the owner.
  TExpressionOwner* Owner;
  std::uint16_t ErrorCode;
  std::string DatabaseName;    // at most 255 bytes
  std::string ErrorTableName;  // at most 255 bytes
  std::string ContextText;     // ends every message: "filter expression"
  TExpressionQuery* CurrentQuery = nullptr;
  const TCustomFunctionCatalog* CustomFunctions = nullptr;
  std::string DataFileExtension = ".dat";  // removed from table qualifiers

  // --- Tokenizer -----------------------------------------------------------

  // Takes a private copy of Text; Line and Column are the place of its first
  // character in the whole statement. Reads no token.
  void SetText(std::string_view Text, std::int32_t Line, std::int32_t Column);
  const std::string& GetText() const { return SourceText; }
  std::uint8_t NextToken();
  std::uint8_t GetTokenKind() const { return TokenKind; }
  std::string GetTokenText() const;
  std::string GetMarkedText() const;
  std::string GetTokenValue() const;
  bool IsNameToken() const;
  bool IsStringToken() const { return TokenKind == TokenKinds::StringLiteral; }
  bool IsKeyword(std::string_view Word) const;
  bool IsTokenType(std::uint8_t Kind) const { return TokenKind == Kind; }
  void ExpectTokenType(std::uint8_t Kind);
  void ExpectKeyword(std::string_view Word);
  bool SkipTokenType(std::uint8_t Kind);
  std::uint8_t ConsumeToken(std::uint8_t Kind);
  void MarkPosition();
  std::int32_t GetLine() const { return ScanLine; }
  std::int32_t GetColumn() const;
  std::int32_t GetMarkLine() const { return MarkLine; }
  std::int32_t GetMarkColumn() const;
  void MarkTextStart() { TextMarkPos = TokenStart; }
  std::string GetTextSinceMark() const;
  void MarkExpressionStart() { ExpressionMarkPos = TokenStart; }
  std::string GetExpressionText() const;
  // A node whose Text is the marked text, at the mark's place, in the
  // current query.
  std::unique_ptr<TExpToken> NewToken() const;

  // --- Errors (never return) -------------------------------------------------

  [[noreturn]] void ExpectedError(std::string_view What, bool AtMark);
  [[noreturn]] void ExpectedCharError(char Ch);
  [[noreturn]] void InvalidExpressionError(bool AtMark);
  // Raises Message + " in " + ContextText at Line, Column.
  [[noreturn]] void RaiseAt(const std::string& Message, std::int32_t Line, std::int32_t Column);

  // --- Grammar -----------------------------------------------------------------

  std::unique_ptr<TExpToken> ParseExpression(std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseAnd(std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseNot(std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseComparison(std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseAdditive(std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseMultiplicative(std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseUnary(std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParsePrimary(std::uint8_t Flags);
  // Reads an SQL type name into Node's DataType and SubType, with the size
  // and scale expressions as arguments 1 and 2. An unknown name gives False
  // (nothing read) when Optional, else the expected-error.
  bool ParseDataType(TExpToken& Node, std::uint8_t Flags, bool Optional);
  // The column "*" may stand only alone.
  void RejectStarColumn(const TExpToken* Node);

 private:
  class TNestingGuard;
  class THeightGuard;

  [[noreturn]] void RaiseMessage(const std::string& Message, bool AtMark);
  bool CurrentTokenAtEnd() const { return TokenKind == TokenKinds::End; }
  void SkipBlanksAndComments();
  void ReadQuoted(char Close, std::uint8_t Kind, bool Doubling);
  void ReadNumber(bool AfterDot);
  void NewLine(std::size_t NextLineStart);

  using TLevel = std::unique_ptr<TExpToken> (TExpressionParser::*)(std::uint8_t);
  using TOperatorAt = TExpCode (TExpressionParser::*)() const;
  std::unique_ptr<TExpToken> ParseChain(std::uint8_t Flags, TLevel Next, TOperatorAt OperatorAt);
  TExpCode OrOperatorAt() const;
  TExpCode AndOperatorAt() const;
  TExpCode AdditiveOperatorAt() const;
  TExpCode MultiplicativeOperatorAt() const;
  std::unique_ptr<TExpToken> ParsePredicate(std::unique_ptr<TExpToken> Left, std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseInList(std::unique_ptr<TExpToken> Node, std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseSubSelect();
  std::unique_ptr<TExpToken> ParseConstant();
  std::unique_ptr<TExpToken> ParseColumn(std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseAggregate(TExpCode Code, std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseFunction(const TBuiltinFunction& Function, std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseCase(std::unique_ptr<TExpToken> Node, std::uint8_t Flags);
  std::unique_ptr<TExpToken> ParseCustomFunction(std::uint8_t Flags);
  void ExpectSeparator(std::string_view Keyword, std::string_view Choice);
  void ExpectComma();
  std::unique_ptr<TExpToken> NewOperator(TExpKind Kind, TExpCode Code) const;
  void Link(TExpToken& Node, std::unique_ptr<TExpToken> Left, std::unique_ptr<TExpToken> Right);

  std::string SourceText;
  std::size_t ScanPos = 0;
  std::size_t TokenStart = 0;
  std::size_t MarkStart = 0;
  std::uint8_t TokenKind = TokenKinds::End;
  std::size_t TokenEnd = 0;
  std::size_t TextMarkPos = 0;
  std::size_t ExpressionMarkPos = 0;
  std::size_t PrevTokenEnd = 0;
  std::int32_t ScanLine = 1;
  std::size_t LineStart = 0;
  std::int32_t MarkLine = 1;
  std::size_t MarkLineStart = 0;
  std::int32_t MarkColumnBase = 1;
  std::int32_t ColumnBase = 1;
  int Nesting = 0;
  int Height = 0;
};

}  // namespace brisel
