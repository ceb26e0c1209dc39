// The engine's side of full-text indexing: the application's two filters
// (one may rewrite a field's text, the other keep single words out) and the
// default word parameters of a new index.
//
// TTextIndexFilters is the part of the engine object that holds the
// filters; the cursor splits every indexed text through TDataEngine, which
// adds the token filter to the plain split of locales/TextIndexWords.h:
//
//   if (auto text = e.DoTextIndexFilter("Box", "Notes", original)) ...   // the rewrite
//   e.SplitTextIndexWords("Box", "Notes", text, words, space, include, true, false);
//
// Filters change only while the engine is inactive and are read by every
// thread without locks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/lib/CharClasses.h"
#include "engine/storage/engine/EngineState.h"

namespace brisel {

class TLocaleStringList;

// May rewrite the text of a field before its words are indexed.
using TTextIndexFilterHandler =
    std::function<void(std::string_view tableName, std::string_view fieldName, std::string& text)>;
// May keep one word out of the index by setting include to false.
using TTextIndexTokenFilterHandler =
    std::function<void(std::string_view tableName, std::string_view fieldName, std::string_view token, bool& include)>;

class TTextIndexFilters : private TEnginePart {
 public:
  explicit TTextIndexFilters(const TEngineState& state) : TEnginePart(state) {}

  void SetTextIndexFilterHandler(TTextIndexFilterHandler handler);
  void SetTextIndexTokenFilterHandler(TTextIndexTokenFilterHandler handler);

  // Clears the list and fills it with the words of the text: runs of
  // include characters between space characters, other bytes skipped, each
  // word cut to 61 bytes on a UTF-8 character boundary and offered to the
  // token filter. countWords: each word carries its number of occurrences
  // (at most 65535) in a list that merges equal words; otherwise the byte
  // offset of its first character. allowWildcards: "*" belongs to words
  // instead of ending them.
  void SplitTextIndexWords(std::string_view tableName, std::string_view fieldName, std::string_view text,
                           TLocaleStringList& list, const TCharSet& spaceChars, const TCharSet& includeChars,
                           bool countWords, bool allowWildcards) const;
  // The handler's rewrite of the text; nothing (index the text as it is)
  // without a handler or when the handler raises.
  std::optional<std::string> DoTextIndexFilter(std::string_view tableName, std::string_view fieldName,
                                               std::string_view text) const;
  // False only when the handler says so; a handler that raises lets the
  // word in.
  bool DoTextIndexTokenFilter(std::string_view tableName, std::string_view fieldName, std::string_view token) const;

  // Adds the 22 default stop words to the list and answers the default sets.
  static void GetDefaultTextIndexParams(TLocaleStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars);
  static TCharSet GetDefaultSpaceChars();
  static TCharSet GetDefaultIncludeChars();

 private:
  TTextIndexFilterHandler OnTextIndexFilter;
  TTextIndexTokenFilterHandler OnTextIndexTokenFilter;
};

}  // namespace brisel
