/*
 * Answers locale queries from a list that fills itself on first use. Name and collation lookups
 * reach it through Locales(), which builds it first.
 */
#include "engine/storage/engine/EngineLocales.h"

#include "engine/lib/LocaleText.h"

namespace brisel {

const TDataLocales& TEngineLocales::Locales() const {
  List.Build();
  return List;
}

bool TEngineLocales::IsValidLocaleID(std::uint32_t id) const { return id == DefaultLocale || IsLocaleInstalled(id); }

bool TEngineLocales::IsLocaleName(std::string_view name) const { return Locales().FindByName(name) != nullptr; }

std::uint32_t TEngineLocales::GetLocaleIDByName(std::string_view name) const {
  const TDataLocale* locale = Locales().FindByName(name);
  // An unknown name gives the same ID as the default locale; IsLocaleName tells the two apart.
  return locale ? locale->LocaleID : DefaultLocale;
}

const TCollationTable& TEngineLocales::GetLocaleCollation(std::uint32_t id) const {
  const TDataLocales& list = Locales();
  // Taken unchecked as the fallback for unknown IDs, so a built list must never be empty.
  const TDataLocale& standard = list[0];
  standard.Collation();
  const TDataLocale* locale = list.Find(id);
  return (locale ? *locale : standard).Collation();
}

TFormatSettings TEngineLocales::GetLocaleFormatSettings(std::uint32_t id) const { return LocaleFormatSettings(id); }

}  // namespace brisel
