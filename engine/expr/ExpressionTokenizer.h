// TExpressionTokenizer splits the text of a table filter or of a whole SQL
// statement into tokens with their line and column, offers the token tests
// that the statement parsers use for their own keywords, and raises the
// three error forms that every parse failure is reported in. The
// expression grammar (TExpressionParser) reads its tokens through it.
//
//   Tokens.SetText(Text, 1, 1);     // the place of Text in the statement
//   Tokens.NextToken();             // the first token
//   Tokens.ExpectKeyword("SELECT");
//
// Every error raises Errors.ErrorCode with the message, line and column in
// its context. A tokenizer is not safe for concurrent use: one thread reads
// one text at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpressionErrors.h"

namespace brisel {

// Kinds of token; any other value is the single character itself ('(' 40,
// ',' 44, '=' 61, '?' 63 ...).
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

class TExpressionTokenizer {
 public:
  TExpressionErrorSettings Errors;

  // Takes a private copy of text; line and column are the place of its first
  // character in the whole statement. Reads no token.
  void SetText(std::string_view text, std::int32_t line, std::int32_t column);
  const std::string& GetText() const { return SourceText; }
  std::uint8_t NextToken();
  std::uint8_t GetTokenKind() const { return TokenKind; }
  std::string GetTokenText() const;
  // The same text as a view into the tokenizer's copy of the text, valid
  // until the next SetText.
  std::string_view GetTokenView() const {
    return std::string_view(SourceText).substr(TokenStart, ScanPos > TokenStart ? ScanPos - TokenStart : 0);
  }
  std::string GetMarkedText() const;
  std::string_view GetMarkedView() const {
    return MarkStart >= ScanPos ? std::string_view()
                                : std::string_view(SourceText).substr(MarkStart, ScanPos - MarkStart);
  }
  std::string GetTokenValue() const;
  bool IsNameToken() const;
  bool IsStringToken() const { return TokenKind == TokenKinds::StringLiteral; }
  // Inline: the parsers ask for one keyword after another at most tokens,
  // and the length alone answers nearly every time.
  bool IsKeyword(std::string_view word) const {
    return TokenKind == TokenKinds::Identifier && ScanPos - TokenStart == word.size() &&
           SameKeyword(std::string_view(SourceText).substr(TokenStart, word.size()), word);
  }
  bool IsTokenType(std::uint8_t kind) const { return TokenKind == kind; }
  void ExpectTokenType(std::uint8_t kind);
  void ExpectKeyword(std::string_view word);
  bool SkipTokenType(std::uint8_t kind);
  std::uint8_t ConsumeToken(std::uint8_t kind);
  void MarkPosition() {
    MarkStart = TokenStart;
    MarkLine = ScanLine;
    MarkLineStart = LineStart;
    MarkColumnBase = ColumnBase;
  }
  std::int32_t GetLine() const { return ScanLine; }
  std::int32_t GetColumn() const { return static_cast<std::int32_t>(TokenStart - LineStart) + ColumnBase; }
  std::int32_t GetMarkLine() const { return MarkLine; }
  // Inline: every node the parser makes takes its place.
  std::int32_t GetMarkColumn() const { return static_cast<std::int32_t>(MarkStart - MarkLineStart) + MarkColumnBase; }
  void MarkTextStart() { TextMarkPos = TokenStart; }
  std::string GetTextSinceMark() const;
  void MarkExpressionStart() { ExpressionMarkPos = TokenStart; }
  std::string GetExpressionText() const;
  // The same text as a view into the tokenizer's copy, line breaks left in;
  // valid until the next SetText.
  std::string_view GetExpressionView() const {
    return PrevTokenEnd <= ExpressionMarkPos
               ? std::string_view()
               : std::string_view(SourceText).substr(ExpressionMarkPos, PrevTokenEnd - ExpressionMarkPos);
  }
  // Where the current token starts in the text, and the text from such a
  // start up to the end of the last token consumed.
  std::size_t GetTokenStart() const { return TokenStart; }
  std::string GetTextFrom(std::size_t start) const;

  // --- Errors (never return) -------------------------------------------------

  [[noreturn]] void ExpectedError(std::string_view what, bool atMark);
  [[noreturn]] void ExpectedCharError(char ch);
  [[noreturn]] void InvalidExpressionError(bool atMark);
  // Raises message + " in " + ContextText at line, column.
  [[noreturn]] void RaiseAt(const std::string& message, std::int32_t line, std::int32_t column);

 protected:
  // message at the mark or at the current token.
  [[noreturn]] void RaiseMessage(const std::string& message, bool atMark);

 private:
  bool CurrentTokenAtEnd() const { return TokenKind == TokenKinds::End; }
  void SkipBlanksAndComments();
  void ReadQuoted(char close, std::uint8_t kind, bool doubling);
  void ReadNumber(bool afterDot);
  void NewLine(std::size_t nextLineStart);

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
};

}  // namespace brisel
