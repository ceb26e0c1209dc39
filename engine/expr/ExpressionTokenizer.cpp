#include "engine/expr/ExpressionTokenizer.h"

#include <algorithm>
#include <array>

#include "engine/expr/BuiltinFunctions.h"
#include "engine/lib/CharClasses.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {

namespace {
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; }
bool IsDigit(char c) { return IsDigitChar(static_cast<unsigned char>(c)); }

// The characters that go on an identifier, looked up by byte: the scan of
// every name and keyword of a statement tests each of its characters.
constexpr std::array<bool, 256> NameCharacters = [] {
  std::array<bool, 256> set{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    set[c] = IsIdentChar(u) || IsNameSpecialChar(u);
  }
  return set;
}();
// The scan of a name stops at the NUL that ends every std::string's text
// without testing the length at each character: SetText keeps no NUL
// inside the text.
static_assert(!NameCharacters[0]);
}  // namespace

void TExpressionTokenizer::SetText(std::string_view text, std::int32_t line, std::int32_t column) {
  // The text ends at its first NUL byte, as it does for every caller that
  // hands the engine a C string.
  SourceText.assign(text.substr(0, std::min(text.find('\0'), text.size())));
  ScanPos = TokenStart = MarkStart = TokenEnd = TextMarkPos = ExpressionMarkPos = PrevTokenEnd = 0;
  LineStart = MarkLineStart = 0;
  TokenKind = TokenKinds::End;
  ScanLine = MarkLine = line;
  ColumnBase = MarkColumnBase = column;
}

void TExpressionTokenizer::NewLine(std::size_t nextLineStart) {
  ++ScanLine;
  ColumnBase = 1;
  LineStart = nextLineStart;
  ScanPos = nextLineStart;
}

void TExpressionTokenizer::SkipBlanksAndComments() {
  const std::size_t n = SourceText.size();
  for (;;) {
    if (ScanPos >= n) return;
    const char c = SourceText[ScanPos];
    if (c == '\r') {
      NewLine(ScanPos + 1 < n && SourceText[ScanPos + 1] == '\n' ? ScanPos + 2 : ScanPos + 1);
    } else if (c == '\n') {
      NewLine(ScanPos + 1);
    } else if (IsBlank(c)) {
      ++ScanPos;
    } else if (c == '-' && ScanPos + 1 < n && SourceText[ScanPos + 1] == '-') {
      while (ScanPos < n && !IsLineBreak(SourceText[ScanPos])) ++ScanPos;
    } else if (c == '/' && ScanPos + 1 < n && SourceText[ScanPos + 1] == '*') {
      ScanPos += 2;
      for (;;) {
        if (ScanPos >= n) {
          // Reported where the scan stopped: at the end of the text.
          TokenStart = ScanPos;
          TokenKind = TokenKinds::End;
          ExpectedCharError('/');
        }
        const char d = SourceText[ScanPos];
        if (d == '*' && ScanPos + 1 < n && SourceText[ScanPos + 1] == '/') {
          ScanPos += 2;
          break;
        }
        if (d == '\r') {
          NewLine(ScanPos + 1 < n && SourceText[ScanPos + 1] == '\n' ? ScanPos + 2 : ScanPos + 1);
        } else if (d == '\n') {
          NewLine(ScanPos + 1);
        } else {
          ++ScanPos;
        }
      }
    } else {
      return;
    }
  }
}

void TExpressionTokenizer::ReadQuoted(char close, std::uint8_t kind, bool doubling) {
  const std::size_t n = SourceText.size();
  TokenKind = kind;
  ++ScanPos;
  for (;;) {
    if (ScanPos >= n || IsLineBreak(SourceText[ScanPos])) {
      // The found text of the error is the token without its last
      // character for quoted tokens, but never less than the opening quote:
      // a quote alone at the end is named as written.
      if (doubling && ScanPos > TokenStart + 1) --ScanPos;
      ExpectedCharError(close);
    }
    if (SourceText[ScanPos] == close) {
      if (doubling && ScanPos + 1 < n && SourceText[ScanPos + 1] == close) {
        ScanPos += 2;
        continue;
      }
      ++ScanPos;
      return;
    }
    ++ScanPos;
  }
}

void TExpressionTokenizer::ReadNumber(bool afterDot) {
  const std::size_t n = SourceText.size();
  bool onlyDigits = !afterDot;
  if (afterDot) ++ScanPos;  // the "."
  while (ScanPos < n && IsDigit(SourceText[ScanPos])) ++ScanPos;
  while (ScanPos < n) {
    const char c = SourceText[ScanPos];
    if (IsDigit(c) || c == 'E' || c == 'e' || (c == '.' && !afterDot)) {
      if (!IsDigit(c)) onlyDigits = false;
      ++ScanPos;
    } else if ((c == '+' || c == '-') && (SourceText[ScanPos - 1] == 'E' || SourceText[ScanPos - 1] == 'e')) {
      onlyDigits = false;
      ++ScanPos;
    } else {
      break;
    }
  }
  TokenKind = onlyDigits ? TokenKinds::Integer : TokenKinds::Number;
}

std::uint8_t TExpressionTokenizer::NextToken() {
  PrevTokenEnd = ScanPos;
  const std::size_t n = SourceText.size();
  // Tokens stand next to each other or one blank apart nearly always: the
  // general skip, which follows line breaks and comments, is called only
  // where a control character, another blank or a comment may come next.
  if (ScanPos < n && SourceText[ScanPos] == ' ') ++ScanPos;
  if (ScanPos < n) {
    const auto next = static_cast<unsigned char>(SourceText[ScanPos]);
    if (next <= ' ' || next == '-' || next == '/') SkipBlanksAndComments();
  }
  TokenStart = ScanPos;
  if (ScanPos >= n) {
    TokenKind = TokenKinds::End;
    TokenEnd = ScanPos;
    return TokenKind;
  }
  const char c = SourceText[ScanPos];
  const auto u = static_cast<unsigned char>(c);
  if (IsIdentStartChar(u)) {
    const char* text = SourceText.c_str();
    std::size_t end = ScanPos + 1;
    while (NameCharacters[static_cast<unsigned char>(text[end])]) ++end;
    ScanPos = end;
    TokenKind = TokenKinds::Identifier;
  } else if (c == '#') {
    ++ScanPos;
    while (ScanPos < n && IsDigit(SourceText[ScanPos])) ++ScanPos;
    TokenKind = TokenKinds::CharConstant;
  } else if (c == '\'') {
    ReadQuoted('\'', TokenKinds::StringLiteral, true);
  } else if (c == '"') {
    ReadQuoted('"', TokenKinds::QuotedName, true);
  } else if (c == '[') {
    ReadQuoted(']', TokenKinds::BracketedName, false);
  } else if (IsDigit(c)) {
    ReadNumber(false);
  } else if (c == '.' && ScanPos + 1 < n && IsDigit(SourceText[ScanPos + 1])) {
    ReadNumber(true);
  } else {
    TokenKind = u;
    ++ScanPos;
  }
  TokenEnd = ScanPos;
  return TokenKind;
}

std::string TExpressionTokenizer::GetTokenText() const {
  return SourceText.substr(TokenStart, ScanPos - std::min(TokenStart, ScanPos));
}

std::string TExpressionTokenizer::GetMarkedText() const {
  if (MarkStart >= ScanPos) return {};
  return SourceText.substr(MarkStart, ScanPos - MarkStart);
}

std::string TExpressionTokenizer::GetTokenValue() const {
  const std::string_view source(SourceText);
  std::string_view text;
  char quote = 0;
  switch (TokenKind) {
    case TokenKinds::StringLiteral:
      quote = '\'';
      text = source.substr(TokenStart + 1, TokenEnd - TokenStart - 2);
      break;
    case TokenKinds::BracketedName:
    case TokenKinds::QuotedName: text = source.substr(TokenStart + 1, TokenEnd - TokenStart - 2); break;
    default: text = GetTokenView(); break;
  }
  // Most values hold no quote at all, and so no doubled one to reduce.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == '\'' || c == '"'; })) return std::string(text);
  return ReduceDoubledQuotes(quote, text);
}

bool TExpressionTokenizer::IsNameToken() const {
  return TokenKind == TokenKinds::Identifier || TokenKind == TokenKinds::BracketedName ||
         TokenKind == TokenKinds::QuotedName;
}

void TExpressionTokenizer::ExpectTokenType(std::uint8_t kind) {
  if (!IsTokenType(kind)) ExpectedCharError(static_cast<char>(kind));
}

void TExpressionTokenizer::ExpectKeyword(std::string_view word) {
  if (!IsKeyword(word)) ExpectedError(word, false);
}

bool TExpressionTokenizer::SkipTokenType(std::uint8_t kind) {
  if (!IsTokenType(kind)) return false;
  NextToken();
  return true;
}

std::uint8_t TExpressionTokenizer::ConsumeToken(std::uint8_t kind) {
  ExpectTokenType(kind);
  return NextToken();
}

std::string TExpressionTokenizer::GetTextSinceMark() const { return GetTextFrom(TextMarkPos); }

std::string TExpressionTokenizer::GetTextFrom(std::size_t start) const {
  if (PrevTokenEnd <= start) return {};
  return SourceText.substr(start, PrevTokenEnd - start);
}

std::string TExpressionTokenizer::GetExpressionText() const {
  const std::string_view text = GetExpressionView();
  // Most expressions lie on one line.
  if (std::none_of(text.begin(), text.end(), IsLineBreak)) return std::string(text);
  return RemoveLineBreaks(text);
}

// ---------------------------------------------------------------------------
// Errors

void TExpressionTokenizer::RaiseAt(const std::string& message, std::int32_t line, std::int32_t column) {
  Errors.Raise(message, line, column);
}

void TExpressionTokenizer::RaiseMessage(const std::string& message, bool atMark) {
  if (atMark) RaiseAt(message, MarkLine, GetMarkColumn());
  RaiseAt(message, ScanLine, GetColumn());
}

void TExpressionTokenizer::ExpectedError(std::string_view what, bool atMark) {
  if (CurrentTokenAtEnd()) RaiseMessage("Missing " + std::string(what), atMark);
  RaiseMessage("Expected " + std::string(what) + " but instead found " + (atMark ? GetMarkedText() : GetTokenText()),
               atMark);
}

void TExpressionTokenizer::ExpectedCharError(char ch) {
  const bool missing = TokenStart >= SourceText.size() || IsLineBreak(SourceText[TokenStart]);
  const std::string what(1, ch);
  if (missing) RaiseMessage("Missing " + what, false);
  RaiseMessage("Expected " + what + " but instead found " + GetTokenText(), false);
}

void TExpressionTokenizer::InvalidExpressionError(bool atMark) {
  RaiseMessage("Invalid expression " + (atMark ? GetMarkedText() : GetTokenText()) + " found ", atMark);
}

}  // namespace brisel
