/*
 * Checks an engine's list of locales and what the engine derives from it: lookup by identifier or
 * name, collation tables over byte codes, and format settings. The list and its tables are filled
 * on demand, so several tests look at the state before and after a first request, after the list
 * has been cleared, and while two threads ask at once. Identifier 0 runs through all of this as
 * the entry with no locale of the library behind it, and its byte-order table also answers for
 * unknown identifiers. Format settings are checked item by item and then by formatting dates with
 * them and reading the texts back.
 */
#include "engine/storage/locales/DataLocales.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/CaseMap.h"
#include "engine/lib/DateTime.h"
#include "engine/storage/engine/DataEngine.h"

using namespace brisel;

namespace {

constexpr TLocaleId German = 0x407;
constexpr TLocaleId EnglishUS = 0x409;
// No locale of the collation library has this identifier.
constexpr TLocaleId UnknownLocale = 0x12345;

// Where character stands in table.
std::size_t PositionOf(const TCollationTable& table, char character) {
  // A table lists byte codes in collation order, so the rank of a character is the index at which
  // its code is found, not the entry at its code. A code that is absent gives table.size(). The
  // cast matters for '\x80': where char is signed it is -128 and would equal no entry.
  return static_cast<std::size_t>(std::find(table.begin(), table.end(), static_cast<std::uint8_t>(character)) -
                                  table.begin());
}

// Where the entry of id stands in list; list.Count() when none has it.
std::size_t IndexOf(const TDataLocales& list, TLocaleId id) {
  for (std::size_t i = 0; i < list.Count(); ++i)
    if (list[i].LocaleID == id) return i;
  // On the left of a neighbour check a missing entry yields Count() + 1, which this function
  // cannot return, so the check fails.
  return list.Count();
}

// The items of a format-settings record other than the names.
struct TFormatItems {
  // Brace lists fill this by position, so the order of the fields must match them; two
  // neighbouring strings swapped here would still compile.
  const char* CurrencyString;
  std::uint8_t CurrencyFormat, NegCurrFormat;
  const char* ThousandSeparator;
  const char* DecimalSeparator;
  std::uint8_t CurrencyDecimals;
  const char* DateSeparator;
  const char* ShortDateFormat;
  const char* LongDateFormat;
  const char* TimeSeparator;
  const char* ShortTimeFormat;
  const char* LongTimeFormat;
};

// Uses EXPECT throughout, so one wrong item does not hide the others. Failures are reported at
// these lines and not at the caller, which is enough as long as a test calls this once.
void ExpectItems(const TFormatSettings& s, const TFormatItems& e) {
  EXPECT_EQ(s.CurrencyString, e.CurrencyString);
  EXPECT_EQ(s.CurrencyFormat, e.CurrencyFormat);
  EXPECT_EQ(s.NegCurrFormat, e.NegCurrFormat);
  EXPECT_EQ(s.ThousandSeparator, e.ThousandSeparator);
  EXPECT_EQ(s.DecimalSeparator, e.DecimalSeparator);
  EXPECT_EQ(s.CurrencyDecimals, e.CurrencyDecimals);
  EXPECT_EQ(s.DateSeparator, e.DateSeparator);
  EXPECT_EQ(s.ShortDateFormat, e.ShortDateFormat);
  EXPECT_EQ(s.LongDateFormat, e.LongDateFormat);
  EXPECT_EQ(s.TimeSeparator, e.TimeSeparator);
  EXPECT_EQ(s.ShortTimeFormat, e.ShortTimeFormat);
  EXPECT_EQ(s.LongTimeFormat, e.LongTimeFormat);
}

// Plain byte order, the table expected when no locale's order applies.
TCollationTable Identity() {
  TCollationTable t;
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}

// GoogleTest builds a new fixture for each test, so the engine starts with nothing requested from
// it. Tests that expect a table not to be built yet rely on this.
class DataLocales : public ::testing::Test {
 protected:
  TDataEngine Engine;
};

}  // namespace

// --- the list

TEST_F(DataLocales, ListStartsWithAnsiStandardAndIsSortedByName) {
  const TDataLocales& list = Engine.Locales();
  // Must stop here on failure: entry 0 is read next, and the loop below would pass without
  // checking anything on an empty list.
  ASSERT_GT(list.Count(), 100u);
  EXPECT_EQ(list[0].LocaleID, 0u);
  EXPECT_EQ(list[0].LocaleName, "ANSI Standard");
  EXPECT_EQ(list[0].LocaleShortName, "ANSI");
  EXPECT_EQ(list[0].Engine, &Engine);

  // Seeded with entry 0, so a later entry that reuses its identifier or its name is reported as a
  // duplicate.
  std::set<TLocaleId> ids{0};
  std::set<std::string> names{"ANSI Standard"};
  for (std::size_t i = 1; i < list.Count(); ++i) {
    const TDataLocale& l = list[i];
    SCOPED_TRACE(l.LocaleName);
    EXPECT_TRUE(ids.insert(l.LocaleID).second) << "identifier listed twice";
    EXPECT_TRUE(names.insert(l.LocaleName).second) << "name listed twice";
    EXPECT_FALSE(l.LocaleShortName.empty());
    // In a Windows language identifier the low ten bits are the language and the bits above them
    // the sublanguage: 0x407 is language 7, sublanguage 1, while 0x007 would be German without a
    // country.
    EXPECT_NE(SubLanguageId(l.LocaleID), 0) << "neutral locale listed";
    EXPECT_TRUE(Engine.IsValidLocaleID(l.LocaleID));
    // Entry 0 stands outside the sort order, so the first pair compared is 1 and 2. The order is
    // that of US English, not of bytes, which could differ for names with accented letters.
    if (i > 1) {
      EXPECT_LE(LocaleCompareStr(EnglishUS, list[i - 1].LocaleName, l.LocaleName, false, 0), 0);
    }
  }
}

TEST_F(DataLocales, ListHoldsGermanAndItsPhoneBookOrder) {
  const TDataLocales& list = Engine.Locales();
  const TDataLocale* german = list.Find(German);
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->LocaleName, "German (Germany)");
  EXPECT_EQ(german->LocaleShortName, "DEU");

  const TDataLocale* phoneBook = list.Find(GermanPhoneBookLocale);
  ASSERT_NE(phoneBook, nullptr);
  EXPECT_EQ(phoneBook->LocaleName, "German (German Phone Book)");
  EXPECT_EQ(phoneBook->LocaleShortName, "DEP");
  // Sorted by name: "German (Austria)" < "German (German Phone Book)" < "German (Germany)".
  EXPECT_EQ(IndexOf(list, GermanPhoneBookLocale) + 1, IndexOf(list, German));
  // 0xC07 is language 7 with sublanguage 3, Austria.
  EXPECT_EQ(IndexOf(list, 0xC07) + 1, IndexOf(list, GermanPhoneBookLocale));

  const TDataLocale* english = list.Find(EnglishUS);
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(english->LocaleName, "English (United States)");
}

TEST_F(DataLocales, NamesResolveWithoutLetterCase) {
  struct TCase {
    const char* Name;
    TLocaleId ID;
  };
  const TCase cases[] = {
      {"German (Germany)", German},
      {"german (germany)", German},
      {"GERMAN (GERMAN PHONE BOOK)", GermanPhoneBookLocale},
      {"english (UNITED STATES)", EnglishUS},
      {"NORWEGIAN BOKMÅL (NORWAY)", 0x414},  // a letter outside ASCII changes case too
      {"ansi standard", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(Engine.IsLocaleName(c.Name));
    EXPECT_EQ(Engine.GetLocaleIDByName(c.Name), c.ID);
  }
  // The whole name has to match: a language without its country, a trailing blank and the empty
  // name all fail.
  for (const char* name : {"Klingon (Qo'noS)", "German", "German (Germany) ", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Engine.IsLocaleName(name));
    // The result 0 is also the identifier of "ANSI Standard", so IsLocaleName is needed to tell a
    // failed lookup from that entry.
    EXPECT_EQ(Engine.GetLocaleIDByName(name), 0u);
  }
}

// Would also reveal two names that differ only in letter case, since one of them would resolve to
// the identifier of the other.
TEST_F(DataLocales, EveryEntryResolvesByItsUpperCasedName) {
  const TDataLocales& list = Engine.Locales();
  for (std::size_t i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(list[i].LocaleName);
    EXPECT_EQ(Engine.GetLocaleIDByName(Utf8UpperCase(list[i].LocaleName)), list[i].LocaleID);
  }
}

TEST_F(DataLocales, ValidIdentifiers) {
  EXPECT_TRUE(Engine.IsValidLocaleID(0));  // names no locale of the library
  EXPECT_TRUE(Engine.IsValidLocaleID(German));
  EXPECT_TRUE(Engine.IsValidLocaleID(GermanPhoneBookLocale));
  EXPECT_FALSE(Engine.IsValidLocaleID(UnknownLocale));
  EXPECT_FALSE(Engine.IsValidLocaleID(0xFFFFFFFF));
}

TEST_F(DataLocales, ClearedListIsFilledAgainOnItsNextUse) {
  // Just the number is kept across the clearing, not a reference to the list or an entry.
  const std::size_t count = Engine.Locales().Count();
  Engine.ClearLocales();
  // Asking for the list is what fills it again; there is no separate step to reload it.
  EXPECT_FALSE(Engine.Locales().Count() == 0);
  EXPECT_EQ(Engine.Locales().Count(), count);
  EXPECT_EQ(Engine.GetLocaleIDByName("German (Germany)"), German);
}

// --- collation tables

TEST_F(DataLocales, AnsiStandardAndUnknownIdentifiersGiveTheIdentity) {
  const TCollationTable& standard = Engine.GetLocaleCollation(0);
  EXPECT_EQ(standard, Identity());
  const TCollationTable& unknown = Engine.GetLocaleCollation(UnknownLocale);
  // Compares addresses: an unknown identifier is answered with the very table of entry 0, not with
  // an equal copy.
  EXPECT_EQ(&unknown, &standard);
  EXPECT_TRUE(Engine.Locales()[0].CollationBuilt());
}

TEST_F(DataLocales, GermanTableOrdersCharactersByTheLocale) {
  const TDataLocale* german = Engine.Locales().Find(German);
  ASSERT_NE(german, nullptr);
  // Finding an entry does not build its table; the first GetLocaleCollation does. A request for
  // German placed above this line would break the check.
  EXPECT_FALSE(german->CollationBuilt());
  const TCollationTable& t = Engine.GetLocaleCollation(German);
  EXPECT_TRUE(german->CollationBuilt());
  // The table belongs to the list entry, and the engine hands out a reference to it.
  EXPECT_EQ(&t, &german->Collation());

  // Codes 0 to 30 stay; 31 to 255 each appear once above them.
  for (std::size_t i = 0; i <= 30; ++i) EXPECT_EQ(t[i], i);
  // Sorting a copy shows that the upper part is a permutation: 225 codes, where index 0 must hold
  // 31 and index 224 must hold 255, so none is missing or doubled.
  std::vector<std::uint8_t> upper(t.begin() + 31, t.end());
  std::sort(upper.begin(), upper.end());
  for (std::size_t k = 0; k < upper.size(); ++k) EXPECT_EQ(upper[k], 31 + k);

  // Byte order puts every capital before every small letter; German puts
  // each small letter just before its capital, and digits before letters.
  EXPECT_NE(t, Identity());
  EXPECT_LT(PositionOf(t, 'a'), PositionOf(t, 'A'));
  EXPECT_LT(PositionOf(t, 'A'), PositionOf(t, 'b'));
  EXPECT_LT(PositionOf(t, 'z'), PositionOf(t, 'Z'));
  EXPECT_LT(PositionOf(t, '9'), PositionOf(t, 'a'));
  // Lone bytes of UTF-8 sequences sort after every ASCII character.
  EXPECT_LT(PositionOf(t, 'Z'), PositionOf(t, '\x80'));
  EXPECT_EQ(t[255], 0xFF);
}

TEST_F(DataLocales, ResolvedGermanLocaleComparesTextThroughItsCollation) {
  const TLocaleId id = Engine.GetLocaleIDByName("German (Germany)");
  // Byte order: "a" < "b" < "ä" (0xC3 0xA4).
  EXPECT_GT(LocaleCompareStr(0, "ä", "b", false, 0), 0);
  EXPECT_LT(LocaleCompareStr(id, "a", "b", false, 0), 0);
  EXPECT_LT(LocaleCompareStr(id, "ä", "b", false, 0), 0);
  // The umlaut counts only when the base letters are equal, so b before c decides here although
  // "ä" alone sorts after "a".
  EXPECT_LT(LocaleCompareStr(id, "äb", "ac", false, 0), 0);
}

TEST(DataLocaleTables, FirstRequestsFromTwoThreadsBuildOneTable) {
  // Built without an engine, so the expected table does not depend on the race.
  const TCollationTable expected = BuildCollationTable(German);
  for (int round = 0; round < 3; ++round) {
    // A fresh engine: the list and the table are both built by the racing
    // threads.
    TDataEngine engine;
    // Holds both threads until the other has arrived; otherwise the first could be done before the
    // second has started.
    std::latch start(2);
    std::array<const TCollationTable*, 2> seen{};
    auto ask = [&](std::size_t slot) {
      start.arrive_and_wait();
      // Each thread writes its own slot, and both are joined before the slots are read, so the
      // array needs no lock.
      seen[slot] = &engine.GetLocaleCollation(German);
    };
    std::thread first(ask, 0), second(ask, 1);
    first.join();
    second.join();
    // Equal addresses show that neither thread was given a table of its own.
    ASSERT_EQ(seen[0], seen[1]);
    EXPECT_EQ(*seen[0], expected);
  }
}

// --- format settings

TEST_F(DataLocales, AnsiStandardFormatsWithTheEngineDefaults) {
  const TFormatSettings s = Engine.GetLocaleFormatSettings(0);
  ExpectItems(s, {"", 0, 0, ",", ".", 2, "-", "yyyy-mm-dd", "dddd, mmmm dd, yyyy", ":", "hh:mm", "hh:mm:ss"});
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortMonthNames.front(), "Jan");
  EXPECT_EQ(s.ShortMonthNames.back(), "Dec");
  // Month names are indexed from 0, so 8 is September; day names begin with Sunday.
  EXPECT_EQ(s.LongMonthNames[8], "September");
  EXPECT_EQ(s.ShortDayNames.front(), "Sun");
  EXPECT_EQ(s.LongDayNames.back(), "Saturday");
}

TEST_F(DataLocales, TwelveHourLocaleEndsItsTimeFormatsInAmPm) {
  const TFormatSettings s = Engine.GetLocaleFormatSettings(EnglishUS);
  EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(s.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.CurrencyString, "$");
  // A date counts whole days and a time is a fraction of a day, so their sum is one moment:
  // 14:07:09 adds 50829/86400, about 0.588.
  const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
  // "ddddd" stands for the short date format and "t" for the short time format, so this runs
  // "M/d/yyyy" and "h:mm AMPM", turning hour 14 into 2 PM.
  EXPECT_EQ(FormatDateTime("ddddd t", when, s), "3/5/2024 2:07 PM");
  EXPECT_EQ(FormatDateTime("dddddd", when, s), "Tuesday, March 5, 2024");
}

TEST_F(DataLocales, GermanFormatsWithItsOwnSeparatorsAndNames) {
  // The phone book order changes sorting only, so both identifiers must give the same settings.
  for (TLocaleId id : {German, GermanPhoneBookLocale}) {
    SCOPED_TRACE(id);
    const TFormatSettings s = Engine.GetLocaleFormatSettings(id);
    EXPECT_EQ(s.DecimalSeparator, ",");
    EXPECT_EQ(s.ThousandSeparator, ".");
    EXPECT_EQ(s.CurrencyString, "€");
    EXPECT_EQ(s.DateSeparator, ".");
    EXPECT_EQ(s.ShortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(s.LongMonthNames[2], "März");
    EXPECT_EQ(s.LongDayNames[0], "Sonntag");
    const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
    // "c" joins the short date and the long time.
    EXPECT_EQ(FormatDateTime("c", when, s), "05.03.2024 14:07:09");
    EXPECT_EQ(FormatDateTime("dddddd", when, s), "Dienstag, 5. März 2024");
    TDateTime read = 0;
    ASSERT_TRUE(TryStrToDate("05.03.2024", s, read));
    // The day comes first in the pattern, so this must be 5 March and not 3 May.
    EXPECT_EQ(read, EncodeDate(2024, 3, 5));
  }
}

TEST_F(DataLocales, OtherLocalesReadTheirOwnItems) {
  struct TCase {
    TLocaleId ID;
    std::uint8_t CurrencyFormat, NegCurrFormat, CurrencyDecimals;
    const char* DateSeparator;
    const char* TimeSeparator;
    const char* ShortTimeFormat;
  };
  const TCase cases[] = {
      {EnglishUS, 0, 1, 2, "/", ":", "h:mm AMPM"},  // $1.1, -$1.1
      {German, 3, 8, 2, ".", ":", "hh:mm"},         // 1.1 €, -1.1 €
      {0x413, 2, 12, 2, "-", ":", "hh:mm"},         // Dutch: € 1.1, € -1.1
      {0x411, 0, 1, 0, "/", ":", "h:mm"},           // Japanese yen: no decimals
      {0x40B, 3, 8, 2, ".", ".", "h:mm"},           // Finnish: hours and minutes with "."
  };
  for (const TCase& c : cases) {
    // The trace shows the identifier in decimal: Finnish, 0x40B, appears as 1035.
    SCOPED_TRACE(c.ID);
    const TFormatSettings s = Engine.GetLocaleFormatSettings(c.ID);
    EXPECT_EQ(s.CurrencyFormat, c.CurrencyFormat);
    EXPECT_EQ(s.NegCurrFormat, c.NegCurrFormat);
    EXPECT_EQ(s.CurrencyDecimals, c.CurrencyDecimals);
    EXPECT_EQ(s.DateSeparator, c.DateSeparator);
    EXPECT_EQ(s.TimeSeparator, c.TimeSeparator);
    // Patterns keep ":" even where the separator is another character: Finnish expects "h:mm"
    // beside a TimeSeparator of ".".
    EXPECT_EQ(s.ShortTimeFormat, c.ShortTimeFormat);
  }
}

TEST_F(DataLocales, DatesOfEveryListedLocaleFormatAndReadBack) {
  // The converted patterns must make sense to the engine's own conversions,
  // whatever the locale's script, calendar or direction.
  const TDateTime when = EncodeDate(2024, 11, 28);
  const TDataLocales& list = Engine.Locales();
  for (std::size_t i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(list[i].LocaleName);
    const TFormatSettings s = Engine.GetLocaleFormatSettings(list[i].LocaleID);
    // A four-digit year leaves no century to guess when the text is read back. Finding 2024 in the
    // text also shows that the Gregorian year is used.
    EXPECT_NE(s.ShortDateFormat.find("yyyy"), std::string::npos) << s.ShortDateFormat;
    EXPECT_FALSE(s.DateSeparator.empty());
    const std::string text = FormatDateTime("ddddd", when, s);
    EXPECT_NE(text.find("2024"), std::string::npos) << text;
    EXPECT_FALSE(FormatDateTime("dddddd", when, s).empty());
    // Texts with a trailing literal or blanks ("2024. 11. 28.") are beyond
    // the reader.
    if (std::isdigit(static_cast<unsigned char>(text.back())) && text.find(' ') == std::string::npos) {
      TDateTime read = 0;
      EXPECT_TRUE(TryStrToDate(text, s, read) && read == when) << text << " " << s.ShortDateFormat;
    }
  }
}

TEST_F(DataLocales, UnknownLocaleGetsTheFallbackOfEveryItem) {
  // An unknown identifier is not refused. Its defaults differ from those of identifier 0, with "$"
  // and "/" for "" and "-", and also from US English, whose NegCurrFormat is 1 and not 0.
  const TFormatSettings s = Engine.GetLocaleFormatSettings(UnknownLocale);
  ExpectItems(s, {"$", 0, 0, ",", ".", 2, "/", "M/d/yyyy", "dddd, MMMM dd, yyyy", ":", "h:mm AMPM", "h:mm:ss AMPM"});
  EXPECT_EQ(s.LongMonthNames[0], "January");
  EXPECT_EQ(s.ShortDayNames[6], "Sat");
}
