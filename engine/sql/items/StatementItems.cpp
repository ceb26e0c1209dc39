/*
 * Keeps a result column's expression pointer matched to the tree it may own, and sorts and
 * searches alias names by one shared ordering, so Sort must run after the last Add and before
 * Find.
 */
#include "engine/sql/items/StatementItems.h"

#include <algorithm>

#include "engine/lib/LocaleText.h"

namespace brisel {

void TResultField::SetExpression(std::unique_ptr<TExpToken> tree) {
  OwnedTree = std::move(tree);
  ExpressionNode = OwnedTree.get();
}

void TResultField::ShareExpression(TExpToken* node) {
  // Frees the tree held until now, so node must not lie inside it.
  OwnedTree.reset();
  ExpressionNode = node;
}

void TResultField::SetColumnName(std::string_view name) {
  if (name == ColumnName) return;
  ColumnName = name;
  // Only an empty result name is filled: after "A" then "B", ColumnName is B but ResultName stays
  // A.
  if (ResultName.empty() && name != "*") ResultName = name;
}

void TCreateIndex::ClearColumns() {
  while (!Columns.empty()) Columns.pop_back();
}

void TSourceAliasStringList::Sort() {
  std::stable_sort(Names.begin(), Names.end(),
                   [](const std::string& a, const std::string& b) { return CompareShortText(a, b) < 0; });
}

bool TSourceAliasStringList::Find(std::string_view name, std::size_t& index) const {
  bool found = false;
  std::size_t low = 0;
  std::size_t high = Names.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = CompareShortText(Names[middle], name);
    if (order < 0) {
      low = middle + 1;
    } else {
      // Keeps an equal entry reachable: in A, B, B, C a search for B probes 2, 1, 0 and ends at
      // index 1.
      high = middle;
      if (order == 0) {
        found = true;
        // With duplicates any equal entry will do; the search narrows on
        // to the first one either way.
      }
    }
  }
  index = low;
  return found;
}

}  // namespace brisel
