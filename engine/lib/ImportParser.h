// The tokenizer of delimited text imports.
//
// The importing cursor reads a file in blocks, hands each block to
// SetText and asks for tokens one by one with NextToken: values without
// quotes, values in single or double quotes (a doubled quote inside stands
// for one), the delimiter, the line-end characters CR and LF, and the end of
// the block. It maps values to fields itself and reports what it does not
// accept through the error operations here, which raise the engine error
// ErrorCode with the line and the column of the current token.
//
//   TImportParser parser;
//   parser.Delimiter = ',';
//   parser.ErrorCode = BRISEL_IMPORTERROR;
//   parser.ErrorTableName = "Orders";
//   parser.ContextText = "import data";
//   parser.SetText(block);
//   while (parser.NextToken() != TImportParser::TokenEnd) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brisel {

class TImportParser {
 public:
  // Token kinds; the delimiter, CR (13) and LF (10) are their own codes.
  static constexpr std::uint8_t TokenEnd = 0;
  static constexpr std::uint8_t TokenValue = 1;
  static constexpr std::uint8_t TokenSingleQuoted = 3;
  static constexpr std::uint8_t TokenDoubleQuoted = 4;

  // owner is the importing cursor, kept for the owner's own use.
  explicit TImportParser(void* owner = nullptr) noexcept : Owner(owner) {}

  void* Owner;
  char Delimiter = ',';
  std::uint16_t ErrorCode = 11309;  // the import error, unless the owner sets another
  std::string DatabaseName;
  std::string ErrorTableName;
  std::string ContextText;

  // Starts on a new block, at line firstLine. The block ends at its end or
  // at a 0 byte, whichever comes first; it must outlive the tokens read.
  void SetText(std::string_view block, std::int32_t firstLine = 1) noexcept;

  // Reads the next token and returns its kind.
  std::uint8_t NextToken();

  // The owner calls this after a line end (CR LF): the next line starts at
  // the current scan position.
  void NextLine() noexcept;

  bool IsTokenType(std::uint8_t kind) const noexcept { return kind == Kind_; }
  std::uint8_t TokenKind() const noexcept { return Kind_; }

  // The current token as written (quotes included).
  std::string_view GetTokenText() const noexcept;
  // The current token's value: a quoted string without its quotes and with
  // its doubled quotes reduced; any other token with doubled quotes of both
  // kinds reduced.
  std::string GetTokenValue() const;

  std::int32_t LineNumber() const noexcept { return Line; }
  // The current token's column in its line, counted from 1 in bytes.
  std::int32_t GetColumn() const noexcept;
  std::size_t ScanPos() const noexcept { return Scan; }

  // "Missing <ch> in <context>" when the current token starts at the end of
  // the text or at a line end, else "Expected <ch> but instead found
  // <token> in <context>".
  [[noreturn]] void ExpectedCharError(char ch) const;
  // "Invalid expression <token> found  in <context>".
  [[noreturn]] void InvalidValueError() const;
  // "<message> in <context>".
  [[noreturn]] void RaiseError(std::string_view message) const;

 private:
  bool AtEnd(std::size_t pos) const noexcept { return pos >= Text.size(); }
  void ScanQuoted(char quote);

  std::string_view Text;
  std::size_t Scan = 0;
  std::size_t TokenStart = 0;
  std::size_t TokenEndPos = 0;
  std::size_t LineStart = 0;
  std::int32_t Line = 1;
  std::uint8_t Kind_ = TokenEnd;
};

}  // namespace brisel
