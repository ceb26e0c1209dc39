// A sorted string list ordered by a locale, case ignored.
//
// The cursor keeps the stop words of full-text indexes and other sorted name
// lists of a table in it; the full-text word splitter counts words with it,
// keeping each word's count in the entry's Object. Every comparison is
// LocaleCompareStr with the list's Locale and case ignored (locale 0: bytes
// of the upper-cased texts). Each string is kept once by default.
//
// Besides the exact Find there are FindPrefix, in which an entry ending in
// "*" matches every string that begins with the rest of the entry, and
// FindFrom, which searches from a given index over a number of leading
// characters only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/LocaleText.h"

namespace brisel {

class TLocaleStringList {
 public:
  enum class TDuplicates { Ignore, Accept, Error };

  struct TEntry {
    std::string Text;
    std::int64_t Object = 0;
  };

  TLocaleStringList() = default;

  // The list is not re-sorted by a new locale; call Sort.
  void SetLocale(TLocaleId locale) noexcept { LocaleId = locale; }
  TLocaleId GetLocale() const noexcept { return LocaleId; }

  void SetDuplicates(TDuplicates value) noexcept { Dups = value; }
  TDuplicates Duplicates() const noexcept { return Dups; }

  std::size_t Count() const noexcept { return Items.size(); }
  bool Empty() const noexcept { return Items.empty(); }
  void Clear() noexcept { Items.clear(); }
  void SetCapacity(std::size_t capacity) { Items.reserve(capacity); }

  const std::string& Strings(std::size_t index) const { return Items.at(index).Text; }
  const std::string& operator[](std::size_t index) const { return Strings(index); }
  std::int64_t GetObject(std::size_t index) const { return Items.at(index).Object; }
  void PutObject(std::size_t index, std::int64_t object) { Items.at(index).Object = object; }

  // Inserts s at its sorted place and returns its index. When an equal entry
  // exists: Ignore adds nothing and returns that entry's index, Accept
  // inserts s before the equal entries, Error throws std::invalid_argument.
  std::size_t Add(std::string_view s) { return AddObject(s, 0); }
  std::size_t AddObject(std::string_view s, std::int64_t object);
  void Delete(std::size_t index);

  // The index of s, or -1.
  std::ptrdiff_t IndexOf(std::string_view s) const;

  // Sorts the entries by the comparison of whole strings.
  void Sort();

  // Halving searches. Each sets index to the first equal entry when it finds
  // one (and returns true), else to where key would be inserted.
  bool Find(std::string_view key, std::size_t& index) const;
  // An entry whose last character is "*" compares over its length minus one
  // only ("wor*" finds "world"; a lone "*" finds everything).
  bool FindPrefix(std::string_view key, std::size_t& index) const;
  // Searches the entries from the incoming index on, comparing at most
  // maxLength leading characters (0: whole strings).
  bool FindFrom(std::string_view key, std::size_t& index, std::uint32_t maxLength) const;

  std::vector<TEntry>::const_iterator begin() const noexcept { return Items.begin(); }
  std::vector<TEntry>::const_iterator end() const noexcept { return Items.end(); }

 private:
  int CompareEntry(std::string_view entry, std::string_view s, std::uint32_t maxLength) const;
  template <typename Compare>
  bool Search(std::string_view s, std::size_t from, std::size_t& index, Compare cmp) const;

  TLocaleId LocaleId = 0;
  TDuplicates Dups = TDuplicates::Ignore;
  std::vector<TEntry> Items;
};

// True when both lists are absent, or both present with the same count and
// every pair of entries at one index equal by LocaleCompareStr (case
// ignored); false when only one is absent.
bool CompareLocaleStringLists(TLocaleId locale, const TLocaleStringList* list1, const TLocaleStringList* list2);

}  // namespace brisel
