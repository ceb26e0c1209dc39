// Locale identifiers, locale-aware text comparison and case mapping, and the
// byte and character comparisons built on them.
//
// A locale is a 32-bit Windows locale identifier (sort id in the high word,
// language id in the low word), as stored in table headers. Locale 0 is plain
// byte order: texts compare as unsigned bytes, and "ignoring case" compares
// the texts upper-cased by the engine's frozen case mapping (CaseMap.h).
// Any other locale compares through a collator of the Unicode library,
// opened once per locale and shared by all threads; its settings follow the
// engine's rule "non-spacing marks ignored, string sort, case kept unless
// case is ignored".
//
// Case mapping never goes through the collation library, for any locale:
// upper-cased texts become index keys, and the frozen mapping keeps them
// stable. Texts are UTF-8; a "character" is one whole UTF-8 sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisel {

using TLocaleId = std::uint32_t;

// Locale 0: byte order.
inline constexpr TLocaleId DefaultLocale = 0;

constexpr TLocaleId MakeLocaleId(std::uint16_t languageId, std::uint16_t sortId) noexcept {
  return (static_cast<TLocaleId>(sortId) << 16) | languageId;
}

// A language id holds the sub-language in bits 10 to 15 and the primary
// language in bits 0 to 9; a locale id holds it in its low 16 bits, so the
// two below take either.
constexpr std::uint16_t MakeLanguageId(std::uint8_t primary, std::uint8_t sub) noexcept {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(sub) << 10) | primary);
}
constexpr std::uint16_t PrimaryLanguageId(std::uint32_t locale) noexcept {
  return static_cast<std::uint16_t>(locale & 0x3FF);
}
constexpr std::uint16_t SubLanguageId(std::uint32_t locale) noexcept {
  return static_cast<std::uint16_t>((locale >> 10) & 0x3F);
}

// True for locale 0 and for every locale the collation library can serve.
bool IsLocaleInstalled(TLocaleId locale);

// The collation library's name of a locale ("de_DE@collation=phonebook" for
// 0x10407); empty for locale 0 and for identifiers it does not know.
std::string LocaleName(TLocaleId locale);

// Case-insensitive comparison of table, index and file names: -1, 0 or 1.
int CompareShortText(std::string_view s1, std::string_view s2) noexcept;

// Compares s1 with s2: -1, 0 or 1.
// locale 0: unsigned bytes, over at most maxLength bytes of each (0: whole
// texts); a text that ends first is the smaller. With ignoreCase the
// upper-cased forms are compared.
// Other locales: the locale's collation over whole texts, or over the first
// maxLength characters of each when maxLength is not 0.
int LocaleCompareStr(TLocaleId locale, std::string_view s1, std::string_view s2, bool ignoreCase,
                     std::uint32_t maxLength);
inline int LocaleCompareStr(TLocaleId locale, const char* s1, const char* s2, bool ignoreCase,
                            std::uint32_t maxLength) {
  return LocaleCompareStr(locale, std::string_view(s1), std::string_view(s2), ignoreCase, maxLength);
}
// The length comes before the case flag in some callers' habits; a call that
// passes an integer where the flag belongs is refused at compile time rather
// than silently compared with the wrong length.
int LocaleCompareStr(TLocaleId, std::string_view, std::string_view, std::uint32_t, bool) = delete;
int LocaleCompareStr(TLocaleId, const char*, const char*, std::uint32_t, bool) = delete;

// Upper- or lower-cases the zero-terminated s (or text) in place with the
// frozen case mapping; the byte length never changes. Every locale maps the
// same way: the linguistic differences of particular languages (dotted and
// dotless i) change the byte length and are therefore outside the mapping.
void LocaleUpperCase(TLocaleId locale, char* s) noexcept;
void LocaleLowerCase(TLocaleId locale, char* s) noexcept;
void LocaleUpperCase(TLocaleId locale, std::string& text) noexcept;
void LocaleLowerCase(TLocaleId locale, std::string& text) noexcept;

// Compares the first count bytes of left and right as unsigned bytes: 0 when
// equal, else 1 or -1 by the first differing byte, the sign turned round when
// descending. A null left gives 1 and (with a left) a null right gives -1.
int CompareBytes(const void* left, const void* right, std::uint16_t count, bool descending) noexcept;

// Compares two characters, each given as its UTF-8 sequence (or any bytes):
// with a locale by its collation (non-spacing marks ignored, case kept),
// with locale 0 by their bytes.
int CompareLocaleChars(TLocaleId locale, std::string_view c1, std::string_view c2);
inline int CompareLocaleChars(TLocaleId locale, char c1, char c2) {
  return CompareLocaleChars(locale, std::string_view(&c1, 1), std::string_view(&c2, 1));
}

// Compares the first characters of the zero-terminated p1 and p2 by
// CompareLocaleChars; the terminator counts as a character below all others.
int CompareCharsAt(TLocaleId locale, const char* p1, const char* p2);

// Steps p over one whole UTF-8 character (one byte where the bytes form no
// sequence); never past the terminating 0. The locale does not change the
// step: every locale's text is UTF-8.
void NextChar(TLocaleId locale, const char*& p) noexcept;
void NextChar(TLocaleId locale, char*& p) noexcept;

}  // namespace brisel
