#include "engine/lib/LocaleText.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "engine/lib/CaseMap.h"

namespace brisel {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Plain unsigned byte order; a text that ends first is the smaller.
int CompareByteText(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return Sign(c);
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The byte length of the first count characters of text.
std::size_t CharPrefixLength(std::string_view text, std::size_t count) noexcept {
  std::size_t i = 0;
  while (count-- > 0 && i < text.size()) i += Utf8CharLength(text, i);
  return i;
}

// One collator per locale and case rule, opened on first use and kept for
// the life of the process. Comparing through a collator does not change it,
// so threads share them; the lock guards only the map.
class TCollatorCache {
 public:
  static TCollatorCache& Instance() {
    // Never destroyed: engine threads may still compare during exit.
    static TCollatorCache* cache = new TCollatorCache;
    return *cache;
  }

  // The collator of locale, or nullptr when none can be opened.
  const UCollator* Get(TLocaleId locale, bool ignoreCase) {
    const std::uint64_t key = (static_cast<std::uint64_t>(locale) << 1) | (ignoreCase ? 1 : 0);
    {
      std::shared_lock<std::shared_mutex> read(Lock);
      auto it = Collators.find(key);
      if (it != Collators.end()) return it->second;
    }
    std::unique_lock<std::shared_mutex> write(Lock);
    auto it = Collators.find(key);
    if (it != Collators.end()) return it->second;
    UCollator* collator = Open(locale, ignoreCase);
    Collators.emplace(key, collator);
    return collator;
  }

 private:
  static UCollator* Open(TLocaleId locale, bool ignoreCase) {
    const std::string name = LocaleName(locale);
    UErrorCode status = U_ZERO_ERROR;
    // An identifier the library does not know compares by the root order,
    // which still ignores accents as the locale rule asks.
    UCollator* collator = ucol_open(name.c_str(), &status);
    if (U_FAILURE(status) || !collator) return nullptr;
    // Primary strength ignores accents (the non-spacing marks) and case; the
    // case level puts case back in unless case is ignored. Punctuation is
    // significant, as in a string sort.
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, &status);
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) {
      ucol_close(collator);
      return nullptr;
    }
    return collator;
  }

  std::shared_mutex Lock;
  std::unordered_map<std::uint64_t, UCollator*> Collators;
};

int CollateText(TLocaleId locale, std::string_view a, std::string_view b, bool ignoreCase) {
  if (a == b) return 0;
  const UCollator* collator = TCollatorCache::Instance().Get(locale, ignoreCase);
  if (!collator) return ignoreCase ? CompareTextNoCase(a, b) : CompareByteText(a, b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(collator, a.data(), static_cast<std::int32_t>(std::min<std::size_t>(a.size(), INT32_MAX)),
                       b.data(), static_cast<std::int32_t>(std::min<std::size_t>(b.size(), INT32_MAX)), &status);
  if (U_FAILURE(status)) return ignoreCase ? CompareTextNoCase(a, b) : CompareByteText(a, b);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// The first character of the zero-terminated p: empty at the terminator.
std::string_view FirstChar(const char* p) noexcept {
  if (*p == 0) return {};
  return {p, Utf8CharLength(p, strnlen(p, 4))};
}

}  // namespace

std::string LocaleName(TLocaleId locale) {
  if (locale == 0) return {};
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n = uloc_getLocaleForLCID(locale, name, sizeof name, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || n <= 0) return {};
  return std::string(name, static_cast<std::size_t>(n));
}

bool IsLocaleInstalled(TLocaleId locale) {
  if (locale == 0) return true;
  return !LocaleName(locale).empty() && TCollatorCache::Instance().Get(locale, false) != nullptr;
}

int CompareShortText(std::string_view s1, std::string_view s2) noexcept {
  // Names are mostly looked up as they were defined, letter case and all:
  // the same bytes have the same upper-cased form, and a plain compare
  // says so without mapping each character. Names that differ mostly do so
  // in length or at their first byte, where this costs next to nothing.
  if (s1.size() == s2.size() && (s1.empty() || s1.front() == s2.front()) && s1 == s2) return 0;
  return CompareTextNoCase(s1, s2);
}

int LocaleCompareStr(TLocaleId locale, std::string_view s1, std::string_view s2, bool ignoreCase,
                     std::uint32_t maxLength) {
  if (locale == 0) {
    if (ignoreCase) return CompareTextNoCase(s1, s2, maxLength ? maxLength : SIZE_MAX);
    if (maxLength) {
      s1 = s1.substr(0, std::min<std::size_t>(s1.size(), maxLength));
      s2 = s2.substr(0, std::min<std::size_t>(s2.size(), maxLength));
    }
    return CompareByteText(s1, s2);
  }
  if (maxLength) {
    s1 = s1.substr(0, CharPrefixLength(s1, maxLength));
    s2 = s2.substr(0, CharPrefixLength(s2, maxLength));
  }
  return CollateText(locale, s1, s2, ignoreCase);
}

void LocaleUpperCase(TLocaleId, char* s) noexcept { Utf8UpperCase(s, std::strlen(s)); }
void LocaleLowerCase(TLocaleId, char* s) noexcept { Utf8LowerCase(s, std::strlen(s)); }
void LocaleUpperCase(TLocaleId, std::string& text) noexcept { Utf8UpperCase(text.data(), text.size()); }
void LocaleLowerCase(TLocaleId, std::string& text) noexcept { Utf8LowerCase(text.data(), text.size()); }

int CompareBytes(const void* left, const void* right, std::uint16_t count, bool descending) noexcept {
  if (!left) return 1;
  if (!right) return -1;
  const auto* l = static_cast<const unsigned char*>(left);
  const auto* r = static_cast<const unsigned char*>(right);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (l[i] != r[i]) {
      const int c = l[i] > r[i] ? 1 : -1;
      return descending ? -c : c;
    }
  }
  return 0;
}

int CompareLocaleChars(TLocaleId locale, std::string_view c1, std::string_view c2) {
  if (locale == 0) return CompareByteText(c1, c2);
  return CollateText(locale, c1, c2, false);
}

int CompareCharsAt(TLocaleId locale, const char* p1, const char* p2) {
  return CompareLocaleChars(locale, FirstChar(p1), FirstChar(p2));
}

void NextChar(TLocaleId, const char*& p) noexcept {
  if (*p != 0) p += Utf8CharLength(p, strnlen(p, 4));
}

void NextChar(TLocaleId locale, char*& p) noexcept {
  const char* next = p;
  NextChar(locale, next);
  p += next - p;
}

}  // namespace brisel
