// The engine's small text, bit, character-set and path routines, and the
// LIKE and wildcard matchers. Free functions without state.
//
// Three string forms occur:
// - text: std::string / std::string_view of any length;
// - short strings (names, paths, messages): std::string of at most 255 bytes;
// - zero-terminated buffers owned by the caller. Every routine that writes
//   one takes the buffer's capacity in bytes (terminator included), never
//   writes past it, and cuts its result at a character boundary when it
//   does not fit.
// Text is UTF-8. Sizes, counts and positions are bytes; positions are
// 1-based. Routines that cut text (left and right copies, repeats cut to a
// capacity) never split a UTF-8 sequence, and the pattern matchers step over
// whole characters.
//
// Paths use "/". Every path routine accepts "\" as a delimiter too and
// returns "/" in its place, so that names written the Windows way still work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/CharClasses.h"
#include "engine/lib/DataTypes.h"

namespace brisel {

// Bits and character sets -----------------------------------------------

constexpr bool IsBitSet(std::uint32_t flags, unsigned bit) noexcept { return bit < 32 && ((flags >> bit) & 1u); }
constexpr void SetBitState(std::uint32_t& flags, unsigned bit, bool value) noexcept {
  if (bit >= 32) return;
  flags = value ? (flags | (1u << bit)) : (flags & ~(1u << bit));
}

// The characters 1 to 255 of the set, ascending; character 0 never appears.
std::string CharSetToString(const TCharSet& chars);
TCharSet StringToCharSet(std::string_view text);

// Text pieces ------------------------------------------------------------

// Moves the text before the first delimiter into piece and leaves the text
// after it in text; without a delimiter (or with an empty one) all of text
// becomes the piece.
void CutFirstPiece(std::string& text, std::string_view delimiter, std::string& piece);

// Clears list and adds the pieces of text: "a,b" gives "a", "b"; "a," only
// "a"; ",a" gives "" and "a"; an empty text nothing.
void SplitTextToList(std::string_view text, std::string_view delimiter, std::vector<std::string>& list);

// count copies of text joined (empty for count <= 0), no more copies than
// fit into maxLength bytes.
std::string RepeatText(std::string_view text, std::int32_t count, std::size_t maxLength);

// text with fill put in front until the length is width.
std::string PadLeft(std::string_view text, std::size_t width, char fill);

// The longest a short string (a name, a path, a message) may be, in bytes.
inline constexpr std::int32_t MaxShortTextLength = 255;

// The first, the last count bytes (fewer when a UTF-8 sequence would be cut);
// a plain byte substring from the 1-based start.
std::string CopyLeftChars(std::string_view text, std::int32_t count);
std::string CopyLastChars(std::string_view text, std::int32_t count);
std::string CopyMidChars(std::string_view text, std::int32_t start, std::int32_t count);

// 1-based position of the last occurrence of subText, 0 when none (or when
// subText is empty).
std::size_t LastPos(std::string_view subText, std::string_view text) noexcept;

std::string RemoveLineBreaks(std::string_view text);

// Every pair of adjacent quote characters becomes one, scanning from the end;
// when quote is neither ' nor " (a blank, say) pairs of either kind are.
std::string ReduceDoubledQuotes(char quote, std::string_view text);

// Zero-terminated strings -------------------------------------------------

// text without the blanks and control bytes (codes up to 32) at both ends.
std::string_view TrimBlanks(std::string_view text) noexcept;

// Remove every leading and/or trailing copy of the character ch (a whole
// UTF-8 sequence, or any bytes) from s in place. An empty ch does nothing.
void StrTrimChar(char* s, std::string_view ch) noexcept;
void StrTrimLeftChar(char* s, std::string_view ch) noexcept;
void StrTrimRightChar(char* s, std::string_view ch) noexcept;
inline void StrTrimChar(char* s, char ch) noexcept { StrTrimChar(s, std::string_view(&ch, ch ? 1 : 0)); }
inline void StrTrimLeftChar(char* s, char ch) noexcept { StrTrimLeftChar(s, std::string_view(&ch, ch ? 1 : 0)); }
inline void StrTrimRightChar(char* s, char ch) noexcept { StrTrimRightChar(s, std::string_view(&ch, ch ? 1 : 0)); }

// The writers below put their result with a terminator into dest, whose
// capacity is destSize bytes, and return the result's length. source and
// dest may be the same buffer for the two copies, not for the others.

// dest := at most the first, the last count bytes of source.
std::size_t StrLeftCopy(const char* source, std::int32_t count, char* dest, std::size_t destSize) noexcept;
std::size_t StrRightCopy(const char* source, std::int32_t count, char* dest, std::size_t destSize) noexcept;

// dest := source repeated count times, at least once; only whole copies
// beyond the first are written, as many as fit.
std::size_t StrRepeat(const char* source, std::int32_t count, char* dest, std::size_t destSize) noexcept;

// 1-based position of the first occurrence of subText in text, 0 when none.
std::size_t StrPosition(const char* subText, const char* text) noexcept;

// Non-overlapping occurrences of subText, left to right; 0 for an empty
// subText.
std::size_t StrCountOccurrences(const char* subText, const char* text) noexcept;

// The length of text after every occurrence of old is replaced by replacement.
std::size_t StrReplacedLength(const char* old, const char* replacement, const char* text) noexcept;

// dest := source with every non-overlapping occurrence of old replaced by
// replacement, left to right; a plain copy when old is empty or equals replacement.
std::size_t StrReplaceAll(const char* old, const char* replacement, const char* source, char* dest,
                          std::size_t destSize) noexcept;

// Plan-text words ----------------------------------------------------------

std::string_view OptimizationLevelText(int level) noexcept;  // 0..2
std::string_view JoinKindText(int kind) noexcept;            // 0..2
std::string_view SetOperationText(int operation) noexcept;   // 1..6

// The SQL type text of an engine data type ("VARCHAR(20)", "MEMO" ...);
// empty for an unknown type.
std::string SqlTypeText(TDataType dataType, TSubType subType, std::int32_t size, std::int32_t scale);

// Paths and names ------------------------------------------------------------

// The one-character delimiter texts live with the operating-system layer
// (OsFiles.h), which also defines NormalizePathDelimiters.
constexpr bool IsPathDelimiter(char c) noexcept { return c == '/' || c == '\\'; }

// path with every "\" turned into "/".
std::string NormalizePathDelimiters(std::string_view path);

// fileName without its extension (from the last "." after the last
// delimiter); with a non-empty ext (".dat") only when the extension equals
// it, case ignored.
std::string StripFileExt(std::string_view fileName, std::string_view ext);

// fileName trimmed, with its extension replaced by newExt when it equals
// oldExt (case ignored), else with newExt appended.
std::string ForceFileExt(std::string_view fileName, std::string_view oldExt, std::string_view newExt);

// Each first trims blanks and control bytes from both ends of path. The
// forms that strip only the end keep a path that is just "/" (the root).
std::string AddTrailingPathDelimiter(std::string_view path);
std::string RemoveTrailingPathDelimiter(std::string_view path);
std::string RemoveLeadingPathDelimiter(std::string_view path);
std::string RemoveTrailingPathDelimiters(std::string_view path);
std::string RemoveLeadingPathDelimiters(std::string_view path);
std::string RemoveOuterPathDelimiters(std::string_view path);

// True when name holds ":" or a delimiter: a directory rather than a
// database or table name.
bool IsPathName(std::string_view name) noexcept;

// True for the in-memory database's name "Memory" (any case, delimiters
// around it allowed).
bool IsMemoryDirectory(std::string_view directory);

// The file-name part of path (after the last delimiter or ":"), then
// StripFileExt with ext.
std::string ExtractFileNameNoExt(std::string_view path, std::string_view ext);
// The same, as a view of path.
std::string_view FileNamePartNoExt(std::string_view path, std::string_view ext);

// False for a table name the engine refuses: empty, or holding a path
// delimiter, "..", a NUL or another control character. Such a name would
// reach outside the database directory or make a file name no one can type.
bool IsValidTableName(std::string_view name) noexcept;

// Pattern matching -----------------------------------------------------------

// The LIKE operator: "%" matches any run of characters, "_" one whole
// character, escape (0 for none) makes the character after it literal.
// Characters compare by locale (CompareLocaleChars). A trailing run of "%"
// matches the empty rest; an escape with nothing after it matches nothing.
bool LikeMatch(std::uint32_t locale, std::string_view text, std::string_view pattern, char escape);
inline bool LikeMatch(std::uint32_t locale, const char* text, const char* pattern, char escape) {
  return LikeMatch(locale, std::string_view(text), std::string_view(pattern), escape);
}

// Name patterns: "*" matches any run of characters; in SQL mode "%" does
// instead, and "_" matches one character. A non-empty escape text makes the
// character after it literal. Without caseSensitive, characters compare
// through the engine's case mapping.
bool WildcardMatch(std::string_view text, std::string_view pattern, bool sqlWildcards, std::string_view escape,
                   bool caseSensitive);

}  // namespace brisel
