#include "engine/sql/query/QuerySources.h"

#include <cstring>

#include "engine/lib/LocaleText.h"

namespace brisel {

TSourceTable* TQuerySources::FindSourceTableByName(std::string_view name) const {
  if (name.empty()) return FirstSourceTable();
  for (const auto& table : SourceTables) {
    // Case mapping keeps byte lengths: names of other lengths differ. A
    // column's table is mostly written as the table was, byte for byte,
    // which spares the case mapping of every character.
    const std::string& own = table->CorrelationName;
    if (own.size() != name.size()) continue;
    if (std::memcmp(own.data(), name.data(), name.size()) == 0 || CompareShortText(own, name) == 0) return table.get();
  }
  return nullptr;
}

TSourceTable* TQuerySources::FindDuplicateName(const TSourceTable& table) const {
  for (const auto& other : SourceTables) {
    if (other.get() != &table && CompareShortText(other->CorrelationName, table.CorrelationName) == 0) {
      return other.get();
    }
  }
  return nullptr;
}

}  // namespace brisel
