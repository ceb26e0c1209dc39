// How a text becomes the words of a full-text index.
//
// The cursor splits every indexed text field, and every text search, with
// SplitTextIndexWords under the table's space and include characters; a new
// table starts with the defaults of TDataEngine::GetDefaultTextIndexParams.
// The engine's own SplitTextIndexWords adds the application's token filter
// (TDataEngine::SetTextIndexTokenFilterHandler) to the split below:
//
//   TLocaleStringList words;                 // sorted, equal words merged
//   words.SetLocale(tableLocale);
//   e.SplitTextIndexWords("Box", "Notes", text, words, e.GetDefaultSpaceChars(),
//                         e.GetDefaultIncludeChars(), /*CountWords=*/true, false);
//   // words[i] carries its number of occurrences in words.GetObject(i)
//
// Text is UTF-8. The default include characters take every byte from 128 to
// 254, so a UTF-8 sequence always stays whole inside its word, and the cut
// of a long word never splits one either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/lib/CharClasses.h"

namespace brisel {

class TLocaleStringList;

// The longest word kept, in bytes: the size of a word's area in the index.
inline constexpr std::size_t MaxTextIndexWordLength = 61;

// A word's count stops here in count mode.
inline constexpr std::int64_t MaxTextIndexWordCount = 65535;

// The stop words a new full-text index starts with, in this order.
inline constexpr std::array<std::string_view, 22> DefaultTextIndexStopWords{
    "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// Answers whether a word goes into the list; an empty one lets every word in.
using TTextIndexWordFilter = std::function<bool(std::string_view word)>;

// Clears list and fills it with the words of text. A byte in spaceChars ends
// the current word ("*" only when wildcards are not allowed); a byte in
// includeChars (or "*" with wildcards allowed) belongs to it; any other byte
// is skipped without ending it. A word keeps at most MaxTextIndexWordLength
// bytes, cut where a UTF-8 character begins. countWords: each word is added
// with 0 and its entry's number then raised by one, up to
// MaxTextIndexWordCount; otherwise each word is added with the offset in
// text of its first byte.
void SplitTextIndexWords(std::string_view text, const TCharSet& spaceChars, const TCharSet& includeChars,
                         bool countWords, bool allowWildcards, TLocaleStringList& list,
                         const TTextIndexWordFilter& accept = {});

}  // namespace brisel
