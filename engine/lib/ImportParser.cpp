/*
 * Cuts a block of text into tokens and raises errors that carry the current token's place. SetText
 * resets the positions; NextToken then moves Scan over the next token and leaves its bounds in
 * TokenStart and TokenEndPos, from which the text, value, column and error functions work. Reading
 * a line end does not advance Line: the caller must call NextLine, or later errors name the wrong
 * line and column.
 */
#include "engine/lib/ImportParser.h"

#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {
namespace {

constexpr std::size_t MaxShortString = 255;

}  // namespace

void TImportParser::SetText(std::string_view block, std::int32_t firstLine) noexcept {
  // A 0 byte ends the block, as it ends a zero-terminated one.
  const std::size_t nul = block.find('\0');
  Text = nul == std::string_view::npos ? block : block.substr(0, nul);
  Scan = TokenStart = TokenEndPos = LineStart = 0;
  Line = firstLine;
  Kind_ = TokenEnd;
}

void TImportParser::NextLine() noexcept {
  // Scan must already be past the whole line end: called between CR and LF, the LF would count as
  // column 1 of the new line.
  ++Line;
  LineStart = Scan;
}

void TImportParser::ScanQuoted(char quote) {
  std::size_t p = Scan + 1;
  while (true) {
    if (AtEnd(p) || Text[p] == '\r' || Text[p] == '\n') {
      // The error names the token's start, where the quote opened.
      Scan = TokenEndPos = p;
      RaiseError(std::string("Missing ") + quote);
    }
    if (Text[p] == quote) {
      // In 'it''s' the quote at 3 is followed by another, so p jumps to 5; the quote at 6 stands
      // alone and Scan becomes 7.
      if (!AtEnd(p + 1) && Text[p + 1] == quote) {
        p += 2;
        continue;
      }
      Scan = TokenEndPos = p + 1;
      return;
    }
    ++p;
  }
}

std::uint8_t TImportParser::NextToken() {
  while (!AtEnd(Scan) && Text[Scan] == ' ') ++Scan;
  TokenStart = Scan;
  if (AtEnd(Scan)) {
    TokenEndPos = Scan;
    return Kind_ = TokenEnd;
  }
  const char c = Text[Scan];
  if (c == '\'' || c == '"') {
    // Set before scanning, which may throw and leave this kind with an unclosed token.
    Kind_ = c == '\'' ? TokenSingleQuoted : TokenDoubleQuoted;
    ScanQuoted(c);
    return Kind_;
  }
  if (c == '\r' || c == '\n' || c == Delimiter) {
    TokenEndPos = ++Scan;
    return Kind_ = static_cast<std::uint8_t>(c);
  }
  while (!AtEnd(Scan) && Text[Scan] != '\r' && Text[Scan] != '\n' && Text[Scan] != Delimiter) ++Scan;
  // Trailing spaces stay in the value, and a quote after its first character is ordinary text.
  TokenEndPos = Scan;
  return Kind_ = TokenValue;
}

std::string_view TImportParser::GetTokenText() const noexcept {
  return Text.substr(TokenStart, TokenEndPos - TokenStart);
}

std::string TImportParser::GetTokenValue() const {
  const std::string_view token = GetTokenText();
  // An unclosed quote can leave a token of one character, for which size() - 2 would wrap around.
  if ((Kind_ == TokenSingleQuoted || Kind_ == TokenDoubleQuoted) && token.size() >= 2) {
    return ReduceDoubledQuotes(token.front(), token.substr(1, token.size() - 2));
  }
  return ReduceDoubledQuotes(' ', token);
}

std::int32_t TImportParser::GetColumn() const noexcept { return static_cast<std::int32_t>(TokenStart - LineStart + 1); }

void TImportParser::ExpectedCharError(char ch) const {
  const bool atLineEnd = AtEnd(TokenStart) || Text[TokenStart] == '\r' || Text[TokenStart] == '\n';
  if (atLineEnd) RaiseError(std::string("Missing ") + ch);
  RaiseError(std::string("Expected ") + ch + " but instead found " + std::string(GetTokenText()));
}

void TImportParser::InvalidValueError() const {
  RaiseError("Invalid expression " + std::string(GetTokenText()) + " found ");
}

void TImportParser::RaiseError(std::string_view message) const {
  std::string text(message);
  text += " in ";
  text += ContextText;
  // The message is a short string; it is cut without splitting a character.
  text.resize(Utf8CutLength(text, MaxShortString));
  // Qualified, since the plain name would find this member function instead.
  brisel::RaiseError(ErrorCode, {.DatabaseName = DatabaseName,
                                 .TableName = ErrorTableName,
                                 .ErrorMessage = text,
                                 .ErrorLine = Line,
                                 .ErrorColumn = GetColumn()});
}

}  // namespace brisel
