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

constexpr bool IsBitSet(std::uint32_t Flags, unsigned Bit) noexcept { return Bit < 32 && ((Flags >> Bit) & 1u); }
constexpr void SetBitState(std::uint32_t& Flags, unsigned Bit, bool Value) noexcept {
  if (Bit >= 32) return;
  Flags = Value ? (Flags | (1u << Bit)) : (Flags & ~(1u << Bit));
}

// The characters 1 to 255 of the set, ascending; character 0 never appears.
std::string CharSetToString(const TCharSet& Chars);
TCharSet StringToCharSet(std::string_view Text);

// Text pieces ------------------------------------------------------------

// Moves the text before the first Delimiter into Piece and leaves the text
// after it in Text; without a Delimiter (or with an empty one) all of Text
// becomes the Piece.
void CutFirstPiece(std::string& Text, std::string_view Delimiter, std::string& Piece);

// Clears List and adds the pieces of Text: "a,b" gives "a", "b"; "a," only
// "a"; ",a" gives "" and "a"; an empty Text nothing.
void SplitTextToList(std::string_view Text, std::string_view Delimiter, std::vector<std::string>& List);

// Count copies of Text joined (empty for Count <= 0), no more copies than
// fit into MaxLength bytes.
std::string RepeatText(std::string_view Text, std::int32_t Count, std::size_t MaxLength);

// Text with Fill put in front until the length is Width.
std::string PadLeft(std::string_view Text, std::size_t Width, char Fill);

// The longest a short string (a name, a path, a message) may be, in bytes.
inline constexpr std::int32_t MaxShortTextLength = 255;

// The first, the last Count bytes (fewer when a UTF-8 sequence would be cut);
// a plain byte substring from the 1-based Start.
std::string CopyLeftChars(std::string_view Text, std::int32_t Count);
std::string CopyLastChars(std::string_view Text, std::int32_t Count);
std::string CopyMidChars(std::string_view Text, std::int32_t Start, std::int32_t Count);

// 1-based position of the last occurrence of SubText, 0 when none (or when
// SubText is empty).
std::size_t LastPos(std::string_view SubText, std::string_view Text) noexcept;

std::string RemoveLineBreaks(std::string_view Text);

// Every pair of adjacent Quote characters becomes one, scanning from the end;
// when Quote is neither ' nor " (a blank, say) pairs of either kind are.
std::string ReduceDoubledQuotes(char Quote, std::string_view Text);

// Zero-terminated strings -------------------------------------------------

// Text without the blanks and control bytes (codes up to 32) at both ends.
std::string_view TrimBlanks(std::string_view Text) noexcept;

// Remove every leading and/or trailing copy of the character Ch (a whole
// UTF-8 sequence, or any bytes) from S in place. An empty Ch does nothing.
void StrTrimChar(char* S, std::string_view Ch) noexcept;
void StrTrimLeftChar(char* S, std::string_view Ch) noexcept;
void StrTrimRightChar(char* S, std::string_view Ch) noexcept;
inline void StrTrimChar(char* S, char Ch) noexcept { StrTrimChar(S, std::string_view(&Ch, Ch ? 1 : 0)); }
inline void StrTrimLeftChar(char* S, char Ch) noexcept { StrTrimLeftChar(S, std::string_view(&Ch, Ch ? 1 : 0)); }
inline void StrTrimRightChar(char* S, char Ch) noexcept { StrTrimRightChar(S, std::string_view(&Ch, Ch ? 1 : 0)); }

// The writers below put their result with a terminator into Dest, whose
// capacity is DestSize bytes, and return the result's length. Source and
// Dest may be the same buffer for the two copies, not for the others.

// Dest := at most the first, the last Count bytes of Source.
std::size_t StrLeftCopy(const char* Source, std::int32_t Count, char* Dest, std::size_t DestSize) noexcept;
std::size_t StrRightCopy(const char* Source, std::int32_t Count, char* Dest, std::size_t DestSize) noexcept;

// Dest := Source repeated Count times, at least once; only whole copies
// beyond the first are written, as many as fit.
std::size_t StrRepeat(const char* Source, std::int32_t Count, char* Dest, std::size_t DestSize) noexcept;

// 1-based position of the first occurrence of SubText in Text, 0 when none.
std::size_t StrPosition(const char* SubText, const char* Text) noexcept;

// Non-overlapping occurrences of SubText, left to right; 0 for an empty
// SubText.
std::size_t StrCountOccurrences(const char* SubText, const char* Text) noexcept;

// The length of Text after every occurrence of Old is replaced by New.
std::size_t StrReplacedLength(const char* Old, const char* New, const char* Text) noexcept;

// Dest := Source with every non-overlapping occurrence of Old replaced by
// New, left to right; a plain copy when Old is empty or equals New.
std::size_t StrReplaceAll(const char* Old, const char* New, const char* Source, char* Dest,
                          std::size_t DestSize) noexcept;

// Plan-text words ----------------------------------------------------------

std::string_view OptimizationLevelText(int Level) noexcept;  // 0..2
std::string_view JoinKindText(int Kind) noexcept;            // 0..2
std::string_view SetOperationText(int Operation) noexcept;   // 1..6

// The SQL type text of an engine data type ("VARCHAR(20)", "MEMO" ...);
// empty for an unknown type.
std::string SqlTypeText(TDataType DataType, TSubType SubType, std::int32_t Size, std::int32_t Scale);

// Paths and names ------------------------------------------------------------

// The one-character delimiter texts live with the operating-system layer
// (OsFiles.h), which also defines NormalizePathDelimiters.
constexpr bool IsPathDelimiter(char C) noexcept { return C == '/' || C == '\\'; }

// Path with every "\" turned into "/".
std::string NormalizePathDelimiters(std::string_view Path);

// FileName without its extension (from the last "." after the last
// delimiter); with a non-empty Ext (".dat") only when the extension equals
// it, case ignored.
std::string StripFileExt(std::string_view FileName, std::string_view Ext);

// FileName trimmed, with its extension replaced by NewExt when it equals
// OldExt (case ignored), else with NewExt appended.
std::string ForceFileExt(std::string_view FileName, std::string_view OldExt, std::string_view NewExt);

// Each first trims blanks and control bytes from both ends of Path. The
// forms that strip only the end keep a path that is just "/" (the root).
std::string AddTrailingPathDelimiter(std::string_view Path);
std::string RemoveTrailingPathDelimiter(std::string_view Path);
std::string RemoveLeadingPathDelimiter(std::string_view Path);
std::string RemoveTrailingPathDelimiters(std::string_view Path);
std::string RemoveLeadingPathDelimiters(std::string_view Path);
std::string RemoveOuterPathDelimiters(std::string_view Path);

// True when Name holds ":" or a delimiter: a directory rather than a
// database or table name.
bool IsPathName(std::string_view Name) noexcept;

// True for the in-memory database's name "Memory" (any case, delimiters
// around it allowed).
bool IsMemoryDirectory(std::string_view Directory);

// The file-name part of Path (after the last delimiter or ":"), then
// StripFileExt with Ext.
std::string ExtractFileNameNoExt(std::string_view Path, std::string_view Ext);

// False for a table name the engine refuses: empty, or holding a path
// delimiter, "..", a NUL or another control character. Such a name would
// reach outside the database directory or make a file name no one can type.
bool IsValidTableName(std::string_view Name) noexcept;

// Pattern matching -----------------------------------------------------------

// The LIKE operator: "%" matches any run of characters, "_" one whole
// character, Escape (0 for none) makes the character after it literal.
// Characters compare by Locale (CompareLocaleChars). A trailing run of "%"
// matches the empty rest; an escape with nothing after it matches nothing.
bool LikeMatch(std::uint32_t Locale, std::string_view Text, std::string_view Pattern, char Escape);
inline bool LikeMatch(std::uint32_t Locale, const char* Text, const char* Pattern, char Escape) {
  return LikeMatch(Locale, std::string_view(Text), std::string_view(Pattern), Escape);
}

// Name patterns: "*" matches any run of characters; in SQL mode "%" does
// instead, and "_" matches one character. A non-empty Escape text makes the
// character after it literal. Without CaseSensitive, characters compare
// through the engine's case mapping.
bool WildcardMatch(std::string_view Text, std::string_view Pattern, bool SqlWildcards, std::string_view Escape,
                   bool CaseSensitive);

}  // namespace brisel
