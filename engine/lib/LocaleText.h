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

constexpr TLocaleId MakeLocaleId(std::uint16_t LanguageId, std::uint16_t SortId) noexcept {
  return (static_cast<TLocaleId>(SortId) << 16) | LanguageId;
}

// A language id holds the sub-language in bits 10 to 15 and the primary
// language in bits 0 to 9; a locale id holds it in its low 16 bits, so the
// two below take either.
constexpr std::uint16_t MakeLanguageId(std::uint8_t Primary, std::uint8_t Sub) noexcept {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(Sub) << 10) | Primary);
}
constexpr std::uint16_t PrimaryLanguageId(std::uint32_t Locale) noexcept {
  return static_cast<std::uint16_t>(Locale & 0x3FF);
}
constexpr std::uint16_t SubLanguageId(std::uint32_t Locale) noexcept {
  return static_cast<std::uint16_t>((Locale >> 10) & 0x3F);
}

// True for locale 0 and for every locale the collation library can serve.
bool IsLocaleInstalled(TLocaleId Locale);

// The collation library's name of a locale ("de_DE@collation=phonebook" for
// 0x10407); empty for locale 0 and for identifiers it does not know.
std::string LocaleName(TLocaleId Locale);

// Case-insensitive comparison of table, index and file names: -1, 0 or 1.
int CompareShortText(std::string_view S1, std::string_view S2) noexcept;

// Compares S1 with S2: -1, 0 or 1.
// Locale 0: unsigned bytes, over at most MaxLength bytes of each (0: whole
// texts); a text that ends first is the smaller. With IgnoreCase the
// upper-cased forms are compared.
// Other locales: the locale's collation over whole texts, or over the first
// MaxLength characters of each when MaxLength is not 0.
int LocaleCompareStr(TLocaleId Locale, std::string_view S1, std::string_view S2, bool IgnoreCase,
                     std::uint32_t MaxLength);
inline int LocaleCompareStr(TLocaleId Locale, const char* S1, const char* S2, bool IgnoreCase,
                            std::uint32_t MaxLength) {
  return LocaleCompareStr(Locale, std::string_view(S1), std::string_view(S2), IgnoreCase, MaxLength);
}
// The length comes before the case flag in some callers' habits; a call that
// passes an integer where the flag belongs is refused at compile time rather
// than silently compared with the wrong length.
int LocaleCompareStr(TLocaleId, std::string_view, std::string_view, std::uint32_t, bool) = delete;
int LocaleCompareStr(TLocaleId, const char*, const char*, std::uint32_t, bool) = delete;

// Upper- or lower-cases the zero-terminated S (or Text) in place with the
// frozen case mapping; the byte length never changes. Every locale maps the
// same way: the linguistic differences of particular languages (dotted and
// dotless i) change the byte length and are therefore outside the mapping.
void LocaleUpperCase(TLocaleId Locale, char* S) noexcept;
void LocaleLowerCase(TLocaleId Locale, char* S) noexcept;
void LocaleUpperCase(TLocaleId Locale, std::string& Text) noexcept;
void LocaleLowerCase(TLocaleId Locale, std::string& Text) noexcept;

// Compares the first Count bytes of Left and Right as unsigned bytes: 0 when
// equal, else 1 or -1 by the first differing byte, the sign turned round when
// Descending. A null Left gives 1 and (with a Left) a null Right gives -1.
int CompareBytes(const void* Left, const void* Right, std::uint16_t Count, bool Descending) noexcept;

// Compares two characters, each given as its UTF-8 sequence (or any bytes):
// with a locale by its collation (non-spacing marks ignored, case kept),
// with locale 0 by their bytes.
int CompareLocaleChars(TLocaleId Locale, std::string_view C1, std::string_view C2);
inline int CompareLocaleChars(TLocaleId Locale, char C1, char C2) {
  return CompareLocaleChars(Locale, std::string_view(&C1, 1), std::string_view(&C2, 1));
}

// Compares the first characters of the zero-terminated P1 and P2 by
// CompareLocaleChars; the terminator counts as a character below all others.
int CompareCharsAt(TLocaleId Locale, const char* P1, const char* P2);

// Steps P over one whole UTF-8 character (one byte where the bytes form no
// sequence); never past the terminating 0. The locale does not change the
// step: every locale's text is UTF-8.
void NextChar(TLocaleId Locale, const char*& P) noexcept;
void NextChar(TLocaleId Locale, char*& P) noexcept;

}  // namespace brisel
