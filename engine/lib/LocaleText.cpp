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
int CompareByteText(std::string_view A, std::string_view B) noexcept {
  const std::size_t n = std::min(A.size(), B.size());
  const int c = n ? std::memcmp(A.data(), B.data(), n) : 0;
  if (c != 0) return Sign(c);
  return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}

// The byte length of the first Count characters of Text.
std::size_t CharPrefixLength(std::string_view Text, std::size_t Count) noexcept {
  std::size_t i = 0;
  while (Count-- > 0 && i < Text.size()) i += Utf8CharLength(Text, i);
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

  // The collator of Locale, or nullptr when none can be opened.
  const UCollator* Get(TLocaleId Locale, bool IgnoreCase) {
    const std::uint64_t key = (static_cast<std::uint64_t>(Locale) << 1) | (IgnoreCase ? 1 : 0);
    {
      std::shared_lock<std::shared_mutex> read(Lock);
      auto it = Collators.find(key);
      if (it != Collators.end()) return it->second;
    }
    std::unique_lock<std::shared_mutex> write(Lock);
    auto it = Collators.find(key);
    if (it != Collators.end()) return it->second;
    UCollator* collator = Open(Locale, IgnoreCase);
    Collators.emplace(key, collator);
    return collator;
  }

 private:
  static UCollator* Open(TLocaleId Locale, bool IgnoreCase) {
    const std::string name = LocaleName(Locale);
    UErrorCode status = U_ZERO_ERROR;
    // An identifier the library does not know compares by the root order,
    // which still ignores accents as the locale rule asks.
    UCollator* collator = ucol_open(name.c_str(), &status);
    if (U_FAILURE(status) || !collator) return nullptr;
    // Primary strength ignores accents (the non-spacing marks) and case; the
    // case level puts case back in unless case is ignored. Punctuation is
    // significant, as in a string sort.
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, IgnoreCase ? UCOL_OFF : UCOL_ON, &status);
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

int CollateText(TLocaleId Locale, std::string_view A, std::string_view B, bool IgnoreCase) {
  if (A == B) return 0;
  const UCollator* collator = TCollatorCache::Instance().Get(Locale, IgnoreCase);
  if (!collator) return IgnoreCase ? CompareTextNoCase(A, B) : CompareByteText(A, B);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(collator, A.data(), static_cast<std::int32_t>(std::min<std::size_t>(A.size(), INT32_MAX)),
                       B.data(), static_cast<std::int32_t>(std::min<std::size_t>(B.size(), INT32_MAX)), &status);
  if (U_FAILURE(status)) return IgnoreCase ? CompareTextNoCase(A, B) : CompareByteText(A, B);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// The first character of the zero-terminated P: empty at the terminator.
std::string_view FirstChar(const char* P) noexcept {
  if (*P == 0) return {};
  return {P, Utf8CharLength(P, strnlen(P, 4))};
}

}  // namespace

std::string LocaleName(TLocaleId Locale) {
  if (Locale == 0) return {};
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n = uloc_getLocaleForLCID(Locale, name, sizeof name, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || n <= 0) return {};
  return std::string(name, static_cast<std::size_t>(n));
}

bool IsLocaleInstalled(TLocaleId Locale) {
  if (Locale == 0) return true;
  return !LocaleName(Locale).empty() && TCollatorCache::Instance().Get(Locale, false) != nullptr;
}

int CompareShortText(std::string_view S1, std::string_view S2) noexcept { return CompareTextNoCase(S1, S2); }

int LocaleCompareStr(TLocaleId Locale, std::string_view S1, std::string_view S2, bool IgnoreCase,
                     std::uint32_t MaxLength) {
  if (Locale == 0) {
    if (IgnoreCase) return CompareTextNoCase(S1, S2, MaxLength ? MaxLength : SIZE_MAX);
    if (MaxLength) {
      S1 = S1.substr(0, std::min<std::size_t>(S1.size(), MaxLength));
      S2 = S2.substr(0, std::min<std::size_t>(S2.size(), MaxLength));
    }
    return CompareByteText(S1, S2);
  }
  if (MaxLength) {
    S1 = S1.substr(0, CharPrefixLength(S1, MaxLength));
    S2 = S2.substr(0, CharPrefixLength(S2, MaxLength));
  }
  return CollateText(Locale, S1, S2, IgnoreCase);
}

void LocaleUpperCase(TLocaleId, char* S) noexcept { Utf8UpperCase(S, std::strlen(S)); }
void LocaleLowerCase(TLocaleId, char* S) noexcept { Utf8LowerCase(S, std::strlen(S)); }
void LocaleUpperCase(TLocaleId, std::string& Text) noexcept { Utf8UpperCase(Text.data(), Text.size()); }
void LocaleLowerCase(TLocaleId, std::string& Text) noexcept { Utf8LowerCase(Text.data(), Text.size()); }

int CompareBytes(const void* Left, const void* Right, std::uint16_t Count, bool Descending) noexcept {
  if (!Left) return 1;
  if (!Right) return -1;
  const auto* l = static_cast<const unsigned char*>(Left);
  const auto* r = static_cast<const unsigned char*>(Right);
  for (std::uint16_t i = 0; i < Count; ++i) {
    if (l[i] != r[i]) {
      const int c = l[i] > r[i] ? 1 : -1;
      return Descending ? -c : c;
    }
  }
  return 0;
}

int CompareLocaleChars(TLocaleId Locale, std::string_view C1, std::string_view C2) {
  if (Locale == 0) return CompareByteText(C1, C2);
  return CollateText(Locale, C1, C2, false);
}

int CompareCharsAt(TLocaleId Locale, const char* P1, const char* P2) {
  return CompareLocaleChars(Locale, FirstChar(P1), FirstChar(P2));
}

void NextChar(TLocaleId, const char*& P) noexcept {
  if (*P != 0) P += Utf8CharLength(P, strnlen(P, 4));
}

void NextChar(TLocaleId Locale, char*& P) noexcept {
  const char* p = P;
  NextChar(Locale, p);
  P += p - P;
}

}  // namespace brisel
