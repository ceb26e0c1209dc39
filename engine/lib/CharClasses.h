// Character classes of single bytes, shared by the expression tokenizer,
// the parameter scanner and the full-text word splitter. Bytes 128..254
// count as letters so that UTF-8 sequences are never split inside a name
// or a word; byte 255 is in no class.
#pragma once

namespace brisel {

constexpr bool IsDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr bool IsIdentStartChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

constexpr bool IsIdentChar(unsigned char c) { return IsIdentStartChar(c) || IsDigitChar(c); }

constexpr bool IsNameSpecialChar(unsigned char c) { return c == '!' || c == '$' || c == '@'; }

constexpr bool IsWordSeparatorChar(unsigned char c) {
  switch (c) {
    case '*': case '+': case ',': case '-': case '.': case '/': case ':':
    case ';': case '<': case '=': case '>': case '\\': case '`':
      return true;
    default:
      return false;
  }
}

// The default text-index separators are the word separators.
constexpr bool IsDefaultTextSpaceChar(unsigned char c) { return IsWordSeparatorChar(c); }

}  // namespace brisel
