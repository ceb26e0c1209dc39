// Character classes of single bytes, shared by the expression tokenizer,
// the parameter scanner and the full-text word splitter, and the default
// character sets of full-text indexes built from them. Bytes 128..254
// count as letters so that UTF-8 sequences are never split inside a name
// or a word; byte 255 is in no class.
#pragma once

#include <bitset>

namespace brisel {

// A set of byte values.
using TCharSet = std::bitset<256>;

constexpr bool IsDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr bool IsIdentStartChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

constexpr bool IsIdentChar(unsigned char c) { return IsIdentStartChar(c) || IsDigitChar(c); }

constexpr bool IsNameSpecialChar(unsigned char c) { return c == '!' || c == '$' || c == '@'; }

constexpr bool IsWordSeparatorChar(unsigned char c) {
  switch (c) {
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '\\':
    case '`': return true;
    default: return false;
  }
}

// Default word-separator set of full-text indexes: the characters 1 to 32
// and every word separator.
inline TCharSet DefaultWordSeparatorSet() {
  TCharSet set;
  for (unsigned c = 1; c < 256; ++c) set[c] = c <= 32 || IsWordSeparatorChar(static_cast<unsigned char>(c));
  return set;
}

// Default word-character set of full-text indexes: every identifier
// character from 33 to 255.
inline TCharSet DefaultWordCharSet() {
  TCharSet set;
  for (unsigned c = 33; c < 256; ++c) set[c] = IsIdentChar(static_cast<unsigned char>(c));
  return set;
}

}  // namespace brisel
