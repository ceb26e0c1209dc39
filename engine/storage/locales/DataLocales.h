// The engine's locale list, the per-locale character-order tables and the
// format settings of a locale.
//
// Every table names a locale in its data-file header; 0 is the built-in
// "ANSI Standard" byte order. The list holds "ANSI Standard" at index 0 and
// then every locale the Unicode library can serve under a Windows locale
// identifier, sorted by name. The SQL engine resolves locale names through
// it, and a cursor takes its locale's 256-entry collation table from it to
// know the lowest and highest character when it fills the open ends of
// ranges and partial keys:
//
//   TDataEngine& e = GetDataEngine();
//   TLocaleId id = e.GetLocaleIDByName("german (germany)");   // 0x407
//   const TCollationTable& order = e.GetLocaleCollation(id);
//   unsigned char highest = order[255];
//   TFormatSettings fs = e.GetLocaleFormatSettings(id);      // "dd.MM.yyyy"...
//
// The list is filled once (BuildLocaleList, or the first query) and then
// read without locks; each collation table is built on its first request,
// once, even when several threads ask for it at the same moment.
//
// Format settings are a value handed to the conversions that need them;
// nothing here switches process-wide settings.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/LocaleText.h"

namespace brisel {

class TDataEngine;
struct TFormatSettings;

// A locale's character order; see below.
using TCollationTable = std::array<std::uint8_t, 256>;

// A TCollationTable maps position -> character: entries 0 to 30 are the
// codes themselves; entries 31 to 255 hold the codes 31 to 255 in the
// locale's order of single characters. So [0] is the lowest character of
// the locale and [255] the highest.

// The identifier of the German phone-book order (sort order 1 of German).
inline constexpr TLocaleId GermanPhoneBookLocale = 0x10407;

// One locale of the list.
class TDataLocale {
 public:
  TDataLocale(TDataEngine* engine, TLocaleId localeId, std::string localeName, std::string localeShortName);
  TDataLocale(const TDataLocale&) = delete;
  TDataLocale& operator=(const TDataLocale&) = delete;

  TDataEngine* const Engine;
  const TLocaleId LocaleID;
  // English name ("German (Germany)"); "ANSI Standard" for locale 0.
  const std::string LocaleName;
  // Upper-case abbreviation ("DEU"); "ANSI" for locale 0.
  const std::string LocaleShortName;

  // The table, built on the first call and never rebuilt.
  const TCollationTable& Collation() const;
  bool CollationBuilt() const { return Built.load(std::memory_order_acquire); }

 private:
  mutable std::once_flag BuildOnce;
  mutable std::atomic<bool> Built{false};
  mutable TCollationTable Table{};
};

// The locale list of an engine.
class TDataLocales {
 public:
  explicit TDataLocales(TDataEngine* engine) : Engine(engine) {}
  TDataLocales(const TDataLocales&) = delete;
  TDataLocales& operator=(const TDataLocales&) = delete;

  // Fills the list unless it is filled already; safe to call from several
  // threads at once.
  void Build();
  // Empties the list. Only while no other thread reads it (the engine's
  // destruction); a later Build fills it again.
  void Clear();
  bool IsBuilt() const { return Filled.load(std::memory_order_acquire); }

  // The list as built (empty before Build).
  std::size_t Count() const { return Items.size(); }
  const TDataLocale& operator[](std::size_t index) const { return *Items.at(index); }

  // The first entry with that identifier; nullptr when none.
  const TDataLocale* Find(TLocaleId id) const;
  // The first entry whose name equals name, letter case aside; nullptr when
  // none.
  const TDataLocale* FindByName(std::string_view name) const;

 private:
  TDataEngine* const Engine;
  std::mutex BuildLock;
  std::atomic<bool> Filled{false};
  std::vector<std::unique_ptr<TDataLocale>> Items;
};

// The collation table of a locale: the identity for locale 0, and for any
// other the codes 31 to 255 sorted by CompareLocaleChars (characters the
// locale finds equal keep their code order). Bytes 128 to 255 are no
// characters on their own in UTF-8; the collation library sorts each of
// them as the replacement character, after every ASCII character, so a
// locale's highest character is 255 as in byte order.
TCollationTable BuildCollationTable(TLocaleId locale);

// The date, time and number format settings of a locale: the engine's
// defaults for locale 0, the Unicode library's data for the others (with
// the Gregorian calendar and four-digit years), and the documented fallback
// for every item the library cannot give.
TFormatSettings LocaleFormatSettings(TLocaleId locale);

}  // namespace brisel
