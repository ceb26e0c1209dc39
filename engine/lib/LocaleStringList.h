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
  void SetLocale(TLocaleId Locale) noexcept { LocaleId = Locale; }
  TLocaleId GetLocale() const noexcept { return LocaleId; }

  void SetDuplicates(TDuplicates Value) noexcept { Dups = Value; }
  TDuplicates Duplicates() const noexcept { return Dups; }

  std::size_t Count() const noexcept { return Items.size(); }
  bool Empty() const noexcept { return Items.empty(); }
  void Clear() noexcept { Items.clear(); }
  void SetCapacity(std::size_t Capacity) { Items.reserve(Capacity); }

  const std::string& Strings(std::size_t Index) const { return Items.at(Index).Text; }
  const std::string& operator[](std::size_t Index) const { return Strings(Index); }
  std::int64_t GetObject(std::size_t Index) const { return Items.at(Index).Object; }
  void PutObject(std::size_t Index, std::int64_t Object) { Items.at(Index).Object = Object; }

  // Inserts S at its sorted place and returns its index. When an equal entry
  // exists: Ignore adds nothing and returns that entry's index, Accept
  // inserts S before the equal entries, Error throws std::invalid_argument.
  std::size_t Add(std::string_view S) { return AddObject(S, 0); }
  std::size_t AddObject(std::string_view S, std::int64_t Object);
  void Delete(std::size_t Index);

  // The index of S, or -1.
  std::ptrdiff_t IndexOf(std::string_view S) const;

  // Sorts the entries by the comparison of whole strings.
  void Sort();

  // Halving searches. Each sets Index to the first equal entry when it finds
  // one (and returns true), else to where S would be inserted.
  bool Find(std::string_view S, std::size_t& Index) const;
  // An entry whose last character is "*" compares over its length minus one
  // only ("wor*" finds "world"; a lone "*" finds everything).
  bool FindPrefix(std::string_view S, std::size_t& Index) const;
  // Searches the entries from the incoming Index on, comparing at most
  // MaxLength leading characters (0: whole strings).
  bool FindFrom(std::string_view S, std::size_t& Index, std::uint32_t MaxLength) const;

  std::vector<TEntry>::const_iterator begin() const noexcept { return Items.begin(); }
  std::vector<TEntry>::const_iterator end() const noexcept { return Items.end(); }

 private:
  int CompareEntry(std::string_view Entry, std::string_view S, std::uint32_t MaxLength) const;
  template <typename Compare>
  bool Search(std::string_view S, std::size_t Low, std::size_t& Index, Compare Cmp) const;

  TLocaleId LocaleId = 0;
  TDuplicates Dups = TDuplicates::Ignore;
  std::vector<TEntry> Items;
};

// True when both lists are absent, or both present with the same count and
// every pair of entries at one index equal by LocaleCompareStr (case
// ignored); false when only one is absent.
bool CompareLocaleStringLists(TLocaleId Locale, const TLocaleStringList* List1, const TLocaleStringList* List2);

}  // namespace brisel
