#include "engine/sql/query/QuerySources.h"

#include "engine/lib/LocaleText.h"

namespace brisel {

TSourceTable* TQuerySources::FindSourceTableByName(std::string_view name) const {
  if (name.empty()) return FirstSourceTable();
  for (const auto& table : SourceTables) {
    // Case mapping keeps byte lengths: names of other lengths differ.
    if (table->CorrelationName.size() == name.size() && CompareShortText(table->CorrelationName, name) == 0)
      return table.get();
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
