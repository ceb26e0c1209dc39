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

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at P, looking
// at no more than Available bytes; 1 for a byte that starts none (a stray
// continuation byte, an overlong form, a surrogate, a cut-off sequence), so
// that a walk over any bytes always advances and never leaves the buffer.
// Available must be at least 1.
std::size_t Utf8CharLength(const char* P, std::size_t Available) noexcept;

inline std::size_t Utf8CharLength(std::string_view Text, std::size_t Pos) noexcept {
  return Utf8CharLength(Text.data() + Pos, Text.size() - Pos);
}

// The largest length not above MaxBytes at which Text can be cut without
// splitting a UTF-8 sequence.
std::size_t Utf8CutLength(std::string_view Text, std::size_t MaxBytes) noexcept;

// The offset not below Pos at which a character of Text begins (Pos itself
// unless Pos lies inside a sequence); Text.size() at most.
std::size_t Utf8NextBoundary(std::string_view Text, std::size_t Pos) noexcept;

// The code point that C maps to (C itself when the table holds no pair).
char32_t UpperCaseOf(char32_t C) noexcept;
char32_t LowerCaseOf(char32_t C) noexcept;

// Maps Length bytes at Text in place.
void Utf8UpperCase(char* Text, std::size_t Length) noexcept;
void Utf8LowerCase(char* Text, std::size_t Length) noexcept;

std::string Utf8UpperCase(std::string_view Text);
std::string Utf8LowerCase(std::string_view Text);

// Compares the upper-cased forms of A and B byte by byte (unsigned), without
// copying them, over at most MaxBytes bytes: -1, 0 or 1. A text that ends
// first is the smaller.
int CompareTextNoCase(std::string_view A, std::string_view B,
                      std::size_t MaxBytes = static_cast<std::size_t>(-1)) noexcept;

// Upper-cases the one character of Length bytes at P into Out (Length bytes
// written, Length at most 4).
void UpperCaseCharTo(const char* P, std::size_t Length, char* Out) noexcept;

}  // namespace brisel
