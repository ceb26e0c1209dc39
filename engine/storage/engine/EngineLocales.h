// The engine's locale services: the locale list, a locale's character
// order and its format settings.
//
// TEngineLocales is the part of the engine object that owns the list
// (locales/DataLocales.h); the SQL engine and the cursor reach it through
// TDataEngine:
//
//   TLocaleId id = e.GetLocaleIDByName("german (germany)");   // 0x407
//   const TCollationTable& order = e.GetLocaleCollation(id);
//   TFormatSettings fs = e.GetLocaleFormatSettings(id);
//
// Safe for concurrent use: the list is filled once, on first use or by
// BuildLocaleList, under its own section and then read without locks. Only
// ClearLocales needs the list idle.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/lib/DateTime.h"
#include "engine/storage/locales/DataLocales.h"

namespace brisel {

class TEngineLocales {
 public:
  // The list's entries name the owner engine.
  explicit TEngineLocales(TDataEngine* owner) : List(owner) {}
  TEngineLocales(const TEngineLocales&) = delete;
  TEngineLocales& operator=(const TEngineLocales&) = delete;

  // Fills the list. The queries below fill it on first use too, so calling
  // it only moves that work to a time of the caller's choosing.
  void BuildLocaleList() const { List.Build(); }
  // Empties the list; only while no other thread uses it.
  void ClearLocales() { List.Clear(); }
  // The filled list.
  const TDataLocales& Locales() const;
  // True for 0 and for every locale the collation library serves.
  bool IsValidLocaleID(std::uint32_t id) const;
  // Names compare without letter case.
  bool IsLocaleName(std::string_view name) const;
  // 0 when no entry has that name.
  std::uint32_t GetLocaleIDByName(std::string_view name) const;
  // The table of locale 0 (the identity) for an ID not in the list.
  const TCollationTable& GetLocaleCollation(std::uint32_t id) const;
  TFormatSettings GetLocaleFormatSettings(std::uint32_t id) const;

 private:
  // Filled by the first query, which may come through a const engine.
  mutable TDataLocales List;
};

}  // namespace brisel
