/*
 * Keeps entries in the order of a locale comparison and finds them by halving. The find functions
 * share Search and differ only in the comparison and starting index they give it; AddObject uses
 * the index of a failed search as the insertion place. All of this relies on Items being sorted
 * under the current LocaleId, so after a change of locale Sort must run before the next search or
 * insertion.
 */
#include "engine/lib/LocaleStringList.h"

#include <algorithm>
#include <stdexcept>

namespace brisel {

int TLocaleStringList::CompareEntry(std::string_view entry, std::string_view s, std::uint32_t maxLength) const {
  return LocaleCompareStr(LocaleId, entry, s, true, maxLength);
}

template <typename Compare>
bool TLocaleStringList::Search(std::string_view s, std::size_t from, std::size_t& index, Compare cmp) const {
  bool found = false;
  std::ptrdiff_t low = static_cast<std::ptrdiff_t>(from);
  // Signed, so that an empty list gives -1 and the loop is skipped.
  std::ptrdiff_t high = static_cast<std::ptrdiff_t>(Items.size()) - 1;
  while (low <= high) {
    const std::ptrdiff_t mid = low + (high - low) / 2;
    const int c = cmp(Items[static_cast<std::size_t>(mid)].Text, s);
    if (c < 0) {
      low = mid + 1;
    } else {
      // A match also moves high down, so with Accept the search goes on to the left. For b in a,
      // b, b, c: mid 1 matches, high becomes 0, mid 0 is less, and low ends at 1.
      high = mid - 1;
      if (c == 0) {
        found = true;
        // With high now mid - 1, this ends the loop at the match.
        if (Dups != TDuplicates::Accept) low = mid;
      }
    }
  }
  index = static_cast<std::size_t>(low);
  return found;
}

bool TLocaleStringList::Find(std::string_view key, std::size_t& index) const {
  return Search(key, 0, index, [this](std::string_view e, std::string_view s) { return CompareEntry(e, s, 0); });
}

bool TLocaleStringList::FindPrefix(std::string_view key, std::size_t& index) const {
  return Search(key, 0, index, [this](std::string_view e, std::string_view s) {
    if (e.empty() || e.back() != '*') return CompareEntry(e, s, 0);
    e.remove_suffix(1);
    // Must return here: a length of 0 would compare whole strings.
    if (e.empty()) return 0;  // a lone "*" matches everything
    // The prefix length counts characters for a locale, bytes for locale 0.
    const std::size_t length =
        LocaleId == 0 ? e.size() : static_cast<std::size_t>(std::count_if(e.begin(), e.end(), [](char c) {
          // UTF-8 continuation bytes are not counted, so a two-byte letter before the "*" gives
          // length 1.
          return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    return CompareEntry(e, s, static_cast<std::uint32_t>(length));
  });
}

bool TLocaleStringList::FindFrom(std::string_view key, std::size_t& index, std::uint32_t maxLength) const {
  // The start is passed by value, so writing index does not disturb it; a start at or past the end
  // returns false and leaves index unchanged.
  return Search(key, index, index,
                [this, maxLength](std::string_view e, std::string_view s) { return CompareEntry(e, s, maxLength); });
}

std::size_t TLocaleStringList::AddObject(std::string_view s, std::int64_t object) {
  std::size_t index = 0;
  if (Find(s, index)) {
    // The existing entry keeps its Object; the one passed in is dropped.
    if (Dups == TDuplicates::Ignore) return index;
    if (Dups == TDuplicates::Error) throw std::invalid_argument("String list does not allow duplicates");
  }
  Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(index), TEntry{std::string(s), object});
  return index;
}

void TLocaleStringList::Delete(std::size_t index) {
  if (index >= Items.size()) throw std::out_of_range("List index out of bounds");
  Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(index));
}

std::ptrdiff_t TLocaleStringList::IndexOf(std::string_view s) const {
  std::size_t index = 0;
  return Find(s, index) ? static_cast<std::ptrdiff_t>(index) : -1;
}

void TLocaleStringList::Sort() {
  // Stable, so equal entries keep their relative order; none are removed.
  std::stable_sort(Items.begin(), Items.end(),
                   [this](const TEntry& a, const TEntry& b) { return CompareEntry(a.Text, b.Text, 0) < 0; });
}

bool CompareLocaleStringLists(TLocaleId locale, const TLocaleStringList* list1, const TLocaleStringList* list2) {
  if (!list1 || !list2) return !list1 && !list2;
  if (list1->Count() != list2->Count()) return false;
  for (std::size_t i = 0; i < list1->Count(); ++i) {
    // Pairs are compared by position under the locale given, not the lists' own.
    if (LocaleCompareStr(locale, list1->Strings(i), list2->Strings(i), true, 0) != 0) return false;
  }
  return true;
}

}  // namespace brisel
