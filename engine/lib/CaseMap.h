// UTF-8 character steps and the engine's one case mapping.
//
// Text in the engine is UTF-8. Every case-insensitive comparison and every
// key of a case-insensitive index goes through the mapping here, so that
// "equal ignoring case" means the same thing for a filter, a name lookup and
// an index search. The mapping is a frozen table of our own (CaseMapTable.inc)
// rather than a call into the platform's Unicode library: upper-cased keys
// live in index files and must not change when that library does.
//
// The mapping works on whole characters and never changes a text's byte
// length: a character whose other case has a UTF-8 form of another length
// (German sharp s, dotless i, Kelvin sign ...) stays as it is. Bytes that do
// not form a well-formed UTF-8 sequence are left untouched, one by one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisel {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at text, looking
// at no more than available bytes; 1 for a byte that starts none (a stray
// continuation byte, an overlong form, a surrogate, a cut-off sequence), so
// that a walk over any bytes always advances and never leaves the buffer.
// available must be at least 1.
std::size_t Utf8CharLength(const char* text, std::size_t available) noexcept;

inline std::size_t Utf8CharLength(std::string_view text, std::size_t pos) noexcept {
  return Utf8CharLength(text.data() + pos, text.size() - pos);
}

// The largest length not above maxBytes at which text can be cut without
// splitting a UTF-8 sequence.
std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes) noexcept;

// The offset not below pos at which a character of text begins (pos itself
// unless pos lies inside a sequence); text.size() at most.
std::size_t Utf8NextBoundary(std::string_view text, std::size_t pos) noexcept;

// The code point that c maps to (c itself when the table holds no pair).
char32_t UpperCaseOf(char32_t c) noexcept;
char32_t LowerCaseOf(char32_t c) noexcept;

// Maps length bytes at text in place.
void Utf8UpperCase(char* text, std::size_t length) noexcept;
void Utf8LowerCase(char* text, std::size_t length) noexcept;

std::string Utf8UpperCase(std::string_view text);
std::string Utf8LowerCase(std::string_view text);

// Compares the upper-cased forms of a and b byte by byte (unsigned), without
// copying them, over at most maxBytes bytes: -1, 0 or 1. A text that ends
// first is the smaller.
int CompareTextNoCase(std::string_view a, std::string_view b,
                      std::size_t maxBytes = static_cast<std::size_t>(-1)) noexcept;

// Upper-cases the one character of length bytes at p into out (length bytes
// written, length at most 4).
void UpperCaseCharTo(const char* p, std::size_t length, char* out) noexcept;

}  // namespace brisel
