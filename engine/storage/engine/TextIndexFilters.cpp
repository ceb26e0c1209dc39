/*
 * Stands between the application's two text handlers and the word splitter, and supplies a new
 * index's starting parameters. A field's text can first go through DoTextIndexFilter;
 * SplitTextIndexWords then passes words to the splitter with a callback that asks
 * DoTextIndexTokenFilter about each word offered. Both Do methods swallow whatever a handler
 * throws and fall back to indexing unfiltered. The default parameters are static and use neither
 * handler.
 */
#include "engine/storage/engine/TextIndexFilters.h"

#include "engine/lib/LocaleStringList.h"
#include "engine/storage/locales/TextIndexWords.h"

namespace brisel {

void TTextIndexFilters::SetTextIndexFilterHandler(TTextIndexFilterHandler handler) {
  State.Change(OnTextIndexFilter, std::move(handler));
}

void TTextIndexFilters::SetTextIndexTokenFilterHandler(TTextIndexTokenFilterHandler handler) {
  State.Change(OnTextIndexTokenFilter, std::move(handler));
}

void TTextIndexFilters::SplitTextIndexWords(std::string_view tableName, std::string_view fieldName,
                                            std::string_view text, TLocaleStringList& list, const TCharSet& spaceChars,
                                            const TCharSet& includeChars, bool countWords, bool allowWildcards) const {
  TTextIndexWordFilter accept;
  // Without a handler accept stays empty. The lambda captures the names by reference, so it must
  // not be kept beyond this call.
  if (OnTextIndexTokenFilter)
    accept = [&](std::string_view word) { return DoTextIndexTokenFilter(tableName, fieldName, word); };
  brisel::SplitTextIndexWords(text, spaceChars, includeChars, countWords, allowWildcards, list, accept);
}

std::optional<std::string> TTextIndexFilters::DoTextIndexFilter(std::string_view tableName, std::string_view fieldName,
                                                                std::string_view text) const {
  if (!OnTextIndexFilter) return std::nullopt;
  // The handler edits a copy, so a rewrite cut short by an exception is dropped whole.
  std::string rewritten(text);
  try {
    OnTextIndexFilter(tableName, fieldName, rewritten);
  } catch (...) {
    // A failing filter must not stop the record from being written.
    return std::nullopt;
  }
  // A value means the handler ran, not that the text differs.
  return rewritten;
}

bool TTextIndexFilters::DoTextIndexTokenFilter(std::string_view tableName, std::string_view fieldName,
                                               std::string_view token) const {
  if (!OnTextIndexTokenFilter) return true;
  bool include = true;
  try {
    OnTextIndexTokenFilter(tableName, fieldName, token, include);
  } catch (...) {
    // Not include: the handler may have set it to false before it threw.
    return true;
  }
  return include;
}

// The defaults depend on nothing that changes: each is built once (every
// new table asks for them).
void TTextIndexFilters::GetDefaultTextIndexParams(TLocaleStringList& stopWords, TCharSet& spaceChars,
                                                  TCharSet& includeChars) {
  static const TLocaleStringList defaults = [] {
    TLocaleStringList list;
    list.SetCapacity(DefaultTextIndexStopWords.size());
    for (std::string_view w : DefaultTextIndexStopWords) list.Add(w);
    return list;
  }();
  // Assignment replaces the whole list, so it serves only an empty one with matching locale and
  // duplicate handling; otherwise words are added singly, after those already there.
  if (stopWords.Empty() && stopWords.GetLocale() == defaults.GetLocale() &&
      stopWords.Duplicates() == defaults.Duplicates()) {
    stopWords = defaults;
  } else {
    stopWords.SetCapacity(stopWords.Count() + DefaultTextIndexStopWords.size());
    for (std::string_view w : DefaultTextIndexStopWords) stopWords.Add(w);
  }
  spaceChars = GetDefaultSpaceChars();
  includeChars = GetDefaultIncludeChars();
}

TCharSet TTextIndexFilters::GetDefaultSpaceChars() {
  static const TCharSet set = DefaultWordSeparatorSet();
  return set;
}

TCharSet TTextIndexFilters::GetDefaultIncludeChars() {
  static const TCharSet set = DefaultWordCharSet();
  return set;
}

}  // namespace brisel
