#include "engine/storage/locales/DataLocales.h"

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/lib/CaseMap.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineStrings.h"

namespace brisel {
namespace {

constexpr TLocaleId EnglishUnitedStates = 0x409;
constexpr TLocaleId GermanStandard = 0x407;

// ---------------------------------------------------------------------------
// Reading texts from the Unicode library

std::string Utf16ToUtf8(const UChar* text, std::int32_t length) {
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length) * 3, '\0');
  std::int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &written, text, length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Runs read(buffer, capacity, status) -> length, with a larger buffer when
// the first is too small; the UTF-8 text, or nothing on failure.
template <typename TReader>
std::optional<std::string> ReadText(TReader read) {
  std::vector<UChar> buffer(128);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = read(buffer.data(), static_cast<std::int32_t>(buffer.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      buffer.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    return Utf16ToUtf8(buffer.data(), length);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The locale list

struct TLocaleSource {
  TLocaleId ID = 0;
  std::string IcuName;
  std::string Name;
  std::string ShortName;
};

bool HasCountry(const std::string& icuName) {
  char country[ULOC_COUNTRY_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  return uloc_getCountry(icuName.c_str(), country, sizeof country, &status) > 0 && U_SUCCESS(status);
}

std::string EnglishDisplayName(const std::string& icuName) {
  auto name = ReadText(
      [&](UChar* b, std::int32_t n, UErrorCode* s) { return uloc_getDisplayName(icuName.c_str(), "en", b, n, s); });
  return CopyLeftChars(name.value_or(std::string()), MaxShortTextLength);
}

std::string AbbreviatedName(const std::string& icuName) {
  std::string name = uloc_getISO3Language(icuName.c_str());
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

// One entry per Windows locale identifier that the collation library maps
// to a locale of a country. Several of its locales share an identifier
// (the en_* islands share 0x409); the one the identifier maps back to names
// the entry, else the first found. Neutral identifiers (sub-language 0) are
// left out, as the operating system's own list leaves them out.
std::vector<TLocaleSource> SupportedLocales() {
  std::vector<TLocaleSource> found;
  std::unordered_map<TLocaleId, std::size_t> byId;
  const std::int32_t count = uloc_countAvailable();
  for (std::int32_t i = 0; i < count; ++i) {
    const char* icuName = uloc_getAvailable(i);
    if (!icuName) continue;
    const TLocaleId id = uloc_getLCID(icuName);
    if (id == 0 || SubLanguageId(id) == 0) continue;
    const std::string canonical = LocaleName(id);
    if (canonical.empty() || !HasCountry(canonical)) continue;
    auto [it, added] = byId.emplace(id, found.size());
    if (added)
      found.push_back({id, icuName, {}, {}});
    else if (canonical == icuName)
      found[it->second].IcuName = icuName;
  }
  std::vector<TLocaleSource> result;
  result.reserve(found.size() + 1);
  for (TLocaleSource& source : found) {
    source.ShortName = AbbreviatedName(source.IcuName);
    source.Name = EnglishDisplayName(source.IcuName);
    if (source.ShortName.empty() || source.Name.empty()) continue;
    const bool german = source.ID == GermanStandard;
    result.push_back(std::move(source));
    if (german && !byId.contains(GermanPhoneBookLocale))
      result.push_back({GermanPhoneBookLocale, {}, "German (German Phone Book)", "DEP"});
  }
  // Names the user's order finds equal keep a fixed order by their bytes.
  std::sort(result.begin(), result.end(), [](const TLocaleSource& a, const TLocaleSource& b) {
    const int c = LocaleCompareStr(EnglishUnitedStates, a.Name, b.Name, false, 0);
    return c != 0 ? c < 0 : a.Name < b.Name;
  });
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Collation tables

TCollationTable BuildCollationTable(TLocaleId locale) {
  TCollationTable table;
  std::iota(table.begin(), table.end(), std::uint8_t{0});
  if (locale == DefaultLocale) return table;
  // Ties go by code, which makes the order a total one and the table the
  // same on every build.
  std::sort(table.begin() + 31, table.end(), [locale](std::uint8_t a, std::uint8_t b) {
    const int c = CompareLocaleChars(locale, static_cast<char>(a), static_cast<char>(b));
    return c != 0 ? c < 0 : a < b;
  });
  return table;
}

TDataLocale::TDataLocale(TDataEngine* engine, TLocaleId localeId, std::string localeName, std::string localeShortName)
    : Engine(engine),
      LocaleID(localeId),
      LocaleName(std::move(localeName)),
      LocaleShortName(std::move(localeShortName)) {}

const TCollationTable& TDataLocale::Collation() const {
  std::call_once(BuildOnce, [this] {
    Table = BuildCollationTable(LocaleID);
    Built.store(true, std::memory_order_release);
  });
  return Table;
}

// ---------------------------------------------------------------------------
// The list

void TDataLocales::Build() {
  if (IsBuilt()) return;
  std::lock_guard guard(BuildLock);
  if (IsBuilt()) return;
  std::vector<TLocaleSource> sources = SupportedLocales();
  Items.clear();
  Items.reserve(sources.size() + 1);
  Items.push_back(std::make_unique<TDataLocale>(Engine, DefaultLocale, "ANSI Standard", "ANSI"));
  for (TLocaleSource& s : sources)
    Items.push_back(std::make_unique<TDataLocale>(Engine, s.ID, std::move(s.Name), std::move(s.ShortName)));
  Filled.store(true, std::memory_order_release);
}

void TDataLocales::Clear() {
  std::lock_guard guard(BuildLock);
  Filled.store(false, std::memory_order_release);
  Items.clear();
}

const TDataLocale* TDataLocales::Find(TLocaleId id) const {
  for (const auto& item : Items)
    if (item->LocaleID == id) return item.get();
  return nullptr;
}

const TDataLocale* TDataLocales::FindByName(std::string_view name) const {
  for (const auto& item : Items)
    if (CompareShortText(item->LocaleName, name) == 0) return item.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Format settings

namespace {

// One element of a date or time pattern of the collation library: a run of
// one pattern letter, or literal text (quotes already resolved).
struct TPatternPart {
  char Letter = 0;  // 0 for literal text
  std::size_t Run = 0;
  std::string Text;
};

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<TPatternPart> SplitPattern(std::string_view pattern) {
  std::vector<TPatternPart> parts;
  auto literal = [&]() -> std::string& {
    if (parts.empty() || parts.back().Letter != 0) parts.push_back({});
    return parts.back().Text;
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'') {
      // '' is one quote, inside quotes or out.
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        literal() += '\'';
        i += 2;
        continue;
      }
      std::string& text = literal();
      for (++i; i < pattern.size(); ++i) {
        if (pattern[i] != '\'')
          text += pattern[i];
        else if (i + 1 < pattern.size() && pattern[i + 1] == '\'')
          text += pattern[++i];
        else
          break;
      }
      ++i;
    } else if (IsAsciiLetter(c)) {
      std::size_t run = 1;
      while (i + run < pattern.size() && pattern[i + run] == c) ++run;
      parts.push_back({c, run, {}});
      i += run;
    } else {
      literal() += c;
      ++i;
    }
  }
  return parts;
}

// Marks that only steer the direction of right-to-left text.
std::string WithoutDirectionMarks(std::string_view text) {
  static constexpr std::string_view marks[] = {"\u200E", "\u200F", "\u061C"};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto mark = std::find_if(std::begin(marks), std::end(marks),
                                   [&](std::string_view m) { return text.substr(i).starts_with(m); });
    if (mark != std::end(marks)) {
      i += mark->size();
      continue;
    }
    out += text[i++];
  }
  return out;
}

// The length of the blank (space, no-break space, narrow or thin space) at
// text's start, 0 when there is none.
std::size_t BlankLength(std::string_view text) {
  static constexpr std::string_view blanks[] = {" ", "\u00A0", "\u202F", "\u2009"};
  for (std::string_view b : blanks)
    if (text.starts_with(b)) return b.size();
  return 0;
}

// The first character of a separator literal, blanks and direction marks
// aside; a literal of blanks only gives " "; nothing for an empty one.
std::optional<std::string> SeparatorOf(std::string_view literal) {
  const std::string text = WithoutDirectionMarks(literal);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t blank = BlankLength(std::string_view(text).substr(i));
    if (blank == 0) return text.substr(i, Utf8CharLength(text, i));
    i += blank;
  }
  if (!text.empty()) return std::string(" ");
  return std::nullopt;
}

// The literal that follows the first part with one of letters.
std::optional<std::string> SeparatorAfter(const std::vector<TPatternPart>& parts, std::string_view letters) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].Letter == 0 || letters.find(parts[i].Letter) == std::string_view::npos) continue;
    if (i + 1 < parts.size() && parts[i + 1].Letter == 0) return SeparatorOf(parts[i + 1].Text);
    return std::nullopt;
  }
  return std::nullopt;
}

// Literal text in the engine's format syntax: quoted when it holds letters
// that would read as pattern letters, or a quote.
void AppendLiteral(std::string_view text, std::string& out) {
  const bool plain =
      std::none_of(text.begin(), text.end(), [](char c) { return IsAsciiLetter(c) || c == '\'' || c == '"'; });
  if (plain) {
    out += text;
    return;
  }
  const char quote = text.find('\'') == std::string_view::npos ? '\'' : '"';
  out += quote;
  for (char c : text)
    if (c != quote) out += c;
  out += quote;
}

// A date pattern of the collation library in the engine's format syntax:
// years always with four digits, months and days as they are, weekdays as
// ddd or dddd; letters the engine's formats have no use for (eras and the
// like) are dropped together with one blank that follows them.
std::string EngineDateFormat(std::string_view pattern) {
  std::string out;
  bool dropped = false;
  for (const TPatternPart& part : SplitPattern(pattern)) {
    if (part.Letter == 0) {
      std::string text = WithoutDirectionMarks(part.Text);
      if (dropped) text.erase(0, BlankLength(text));
      AppendLiteral(text, out);
      dropped = false;
      continue;
    }
    dropped = false;
    switch (part.Letter) {
      case 'y':
      case 'u': out += "yyyy"; break;
      case 'M':
      case 'L': out.append(std::min<std::size_t>(part.Run, 4), 'M'); break;
      case 'd': out.append(std::min<std::size_t>(part.Run, 2), 'd'); break;
      case 'E':
      case 'c':
      case 'e': out += part.Run >= 4 ? "dddd" : "ddd"; break;
      default: dropped = true; break;
    }
  }
  return out;
}

// The items of a currency pattern as a short form: "$" the currency sign,
// "N" the number, "-" the sign, "(" and ")", and " " for a blank.
std::string CurrencyShape(std::string_view pattern) {
  std::string shape;
  auto add = [&](char c) {
    if (shape.empty() || shape.back() != c) shape += c;
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::string_view rest = pattern.substr(i);
    const char c = pattern[i];
    if (c == '\'') {
      const std::size_t close = pattern.find('\'', i + 1);
      i = close == std::string_view::npos ? pattern.size() : close + 1;
    } else if (rest.starts_with("\u00A4")) {
      add('$');
      i += 2;
    } else if (std::string_view("#0123456789,.@").find(c) != std::string_view::npos) {
      add('N');
      ++i;
    } else if (c == '-' || c == '(' || c == ')') {
      shape += c;
      ++i;
    } else if (const std::size_t blank = BlankLength(rest)) {
      add(' ');
      i += blank;
    } else {
      i += Utf8CharLength(pattern, i);
    }
  }
  while (!shape.empty() && shape.front() == ' ') shape.erase(0, 1);
  while (!shape.empty() && shape.back() == ' ') shape.pop_back();
  return shape;
}

template <std::size_t N>
std::optional<std::uint8_t> ModeOf(std::string_view shape, const std::string_view (&shapes)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (shapes[i] == shape) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// The operating system's positive and negative currency modes, numbered as
// it numbers them.
constexpr std::string_view PositiveCurrencyShapes[] = {"$N", "N$", "$ N", "N $"};
constexpr std::string_view NegativeCurrencyShapes[] = {"($N)", "-$N",  "$-N",   "$N-",  "(N$)", "-N$",
                                                       "N-$",  "N$-",  "-N $",  "-$ N", "N $-", "$ N-",
                                                       "$ -N", "N- $", "($ N)", "(N $)"};

void ReadCurrencyModes(std::string_view pattern, TFormatSettings& settings) {
  std::string_view positive = pattern, negative;
  bool quoted = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\'') quoted = !quoted;
    if (pattern[i] == ';' && !quoted) {
      positive = pattern.substr(0, i);
      negative = pattern.substr(i + 1);
      break;
    }
  }
  // Without a pattern of its own the negative form is the positive one after
  // a minus sign.
  const std::string negativeShape = negative.empty() ? "-" + CurrencyShape(positive) : CurrencyShape(negative);
  settings.CurrencyFormat = ModeOf(CurrencyShape(positive), PositiveCurrencyShapes).value_or(0);
  settings.NegCurrFormat = ModeOf(negativeShape, NegativeCurrencyShapes).value_or(0);
}

struct TNumberFormatCloser {
  void operator()(UNumberFormat* f) const { unum_close(f); }
};
struct TDateFormatCloser {
  void operator()(UDateFormat* f) const { udat_close(f); }
};
using TNumberFormat = std::unique_ptr<UNumberFormat, TNumberFormatCloser>;
using TDateFormat = std::unique_ptr<UDateFormat, TDateFormatCloser>;

TNumberFormat OpenNumberFormat(UNumberFormatStyle style, const std::string& icuName) {
  UErrorCode status = U_ZERO_ERROR;
  TNumberFormat f(unum_open(style, nullptr, 0, icuName.c_str(), nullptr, &status));
  if (U_FAILURE(status)) f.reset();
  return f;
}

TDateFormat OpenDateFormat(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const std::string& icuName) {
  UErrorCode status = U_ZERO_ERROR;
  TDateFormat f(udat_open(timeStyle, dateStyle, icuName.c_str(), nullptr, 0, nullptr, 0, &status));
  if (U_FAILURE(status)) f.reset();
  return f;
}

// Keeps field when the library gave nothing; texts are short strings.
void Take(std::string& field, const std::optional<std::string>& value) {
  if (value && !value->empty()) field = CopyLeftChars(*value, MaxShortTextLength);
}

std::optional<std::string> NumberSymbol(const UNumberFormat* format, UNumberFormatSymbol symbol) {
  if (!format) return std::nullopt;
  return ReadText([&](UChar* b, std::int32_t n, UErrorCode* s) { return unum_getSymbol(format, symbol, b, n, s); });
}

std::optional<std::string> NumberPattern(const UNumberFormat* format) {
  if (!format) return std::nullopt;
  return ReadText([&](UChar* b, std::int32_t n, UErrorCode* s) { return unum_toPattern(format, false, b, n, s); });
}

std::optional<std::string> DatePattern(const UDateFormat* format) {
  if (!format) return std::nullopt;
  return ReadText([&](UChar* b, std::int32_t n, UErrorCode* s) { return udat_toPattern(format, false, b, n, s); });
}

std::optional<std::string> DateSymbol(const UDateFormat* format, UDateFormatSymbolType type, std::int32_t index) {
  if (!format) return std::nullopt;
  return ReadText(
      [&](UChar* b, std::int32_t n, UErrorCode* s) { return udat_getSymbols(format, type, index, b, n, s); });
}

void ReadNumberItems(const std::string& icuName, TFormatSettings& settings) {
  const TNumberFormat number = OpenNumberFormat(UNUM_DECIMAL, icuName);
  Take(settings.ThousandSeparator, NumberSymbol(number.get(), UNUM_GROUPING_SEPARATOR_SYMBOL));
  Take(settings.DecimalSeparator, NumberSymbol(number.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL));

  const TNumberFormat currency = OpenNumberFormat(UNUM_CURRENCY, icuName);
  if (!currency) return;
  Take(settings.CurrencyString, NumberSymbol(currency.get(), UNUM_CURRENCY_SYMBOL));
  const std::int32_t digits = unum_getAttribute(currency.get(), UNUM_MAX_FRACTION_DIGITS);
  if (digits >= 0 && digits <= 255) settings.CurrencyDecimals = static_cast<std::uint8_t>(digits);
  if (auto pattern = NumberPattern(currency.get())) ReadCurrencyModes(*pattern, settings);
}

void ReadDateItems(const std::string& icuName, TFormatSettings& settings) {
  const TDateFormat shortDate = OpenDateFormat(UDAT_NONE, UDAT_SHORT, icuName);
  if (auto pattern = DatePattern(shortDate.get())) {
    Take(settings.ShortDateFormat, EngineDateFormat(*pattern));
    Take(settings.DateSeparator, SeparatorAfter(SplitPattern(*pattern), "yuMLd"));
  }
  const TDateFormat fullDate = OpenDateFormat(UDAT_NONE, UDAT_FULL, icuName);
  if (auto pattern = DatePattern(fullDate.get())) Take(settings.LongDateFormat, EngineDateFormat(*pattern));
  if (!fullDate) return;
  for (std::int32_t m = 0; m < 12; ++m) {
    Take(settings.ShortMonthNames[static_cast<std::size_t>(m)], DateSymbol(fullDate.get(), UDAT_SHORT_MONTHS, m));
    Take(settings.LongMonthNames[static_cast<std::size_t>(m)], DateSymbol(fullDate.get(), UDAT_MONTHS, m));
  }
  // The library counts weekdays from 1, Sunday first.
  for (std::int32_t d = 0; d < 7; ++d) {
    Take(settings.ShortDayNames[static_cast<std::size_t>(d)], DateSymbol(fullDate.get(), UDAT_SHORT_WEEKDAYS, d + 1));
    Take(settings.LongDayNames[static_cast<std::size_t>(d)], DateSymbol(fullDate.get(), UDAT_WEEKDAYS, d + 1));
  }
}

// The time formats are composed from the hour letter of the locale's time
// pattern: its leading zero and its 12- or 24-hour clock.
void ReadTimeItems(const std::string& icuName, TFormatSettings& settings) {
  bool leadingZero = false, twentyFourHours = false;
  // An empty name would open the process's default locale.
  const TDateFormat time = icuName.empty() ? TDateFormat() : OpenDateFormat(UDAT_MEDIUM, UDAT_NONE, icuName);
  if (auto pattern = DatePattern(time.get())) {
    const std::vector<TPatternPart> parts = SplitPattern(*pattern);
    const auto hour = std::find_if(parts.begin(), parts.end(), [](const TPatternPart& p) {
      return p.Letter == 'h' || p.Letter == 'H' || p.Letter == 'k' || p.Letter == 'K';
    });
    if (hour != parts.end()) {
      leadingZero = hour->Run >= 2;
      twentyFourHours = hour->Letter == 'H' || hour->Letter == 'k';
    }
    Take(settings.TimeSeparator, SeparatorAfter(parts, "hHkK"));
    Take(settings.TimeAMString, DateSymbol(time.get(), UDAT_AM_PMS, 0));
    Take(settings.TimePMString, DateSymbol(time.get(), UDAT_AM_PMS, 1));
  }
  const std::string hourPart = leadingZero ? "hh" : "h";
  const std::string suffix = twentyFourHours ? "" : " AMPM";
  settings.ShortTimeFormat = hourPart + ":mm" + suffix;
  settings.LongTimeFormat = hourPart + ":mm:ss" + suffix;
}

// What a locale gets for each item its data does not give.
TFormatSettings FallbackFormatSettings() {
  TFormatSettings s;
  s.CurrencyString = "$";
  s.DateSeparator = "/";
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  return s;
}

// The library's name of a locale, with the Gregorian calendar that the
// engine's dates count in.
std::string GregorianLocaleName(TLocaleId locale) {
  std::string name = LocaleName(locale);
  if (name.empty()) return name;
  char buffer[ULOC_FULLNAME_CAPACITY + ULOC_KEYWORD_AND_VALUES_CAPACITY];
  const std::size_t copied = name.copy(buffer, sizeof buffer - 1);
  buffer[copied] = '\0';
  UErrorCode status = U_ZERO_ERROR;
  uloc_setKeywordValue("calendar", "gregorian", buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return name;
  return buffer;
}

}  // namespace

TFormatSettings LocaleFormatSettings(TLocaleId locale) {
  if (locale == DefaultLocale) return DefaultFormatSettings();
  TFormatSettings settings = FallbackFormatSettings();
  const std::string icuName = GregorianLocaleName(locale);
  if (!icuName.empty()) {
    ReadNumberItems(icuName, settings);
    ReadDateItems(icuName, settings);
  }
  ReadTimeItems(icuName, settings);
  return settings;
}

}  // namespace brisel
