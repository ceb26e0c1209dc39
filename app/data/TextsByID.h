#pragma once
// A small reference table's texts by ID, read once for a grid's fill.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/DataContext.h"

namespace cartavelo {

// An ID without a row, or with a null text, is absent, as an outer join
// would give it. A fill looks one up for every row: IDs within a span of a
// few times the rows (as IDs handed out in turn are) are found by their
// place in it, others by a search of the sorted IDs.
class TTextsByID {
 public:
  TTextsByID(const TDataContext& context, std::string_view table, std::string_view idField, std::string_view textField);

  const std::string* Find(std::int32_t id) const;

 private:
  std::vector<std::pair<std::int32_t, std::string>> Rows;  // by ID; one row an ID, as the key keeps them
  std::int32_t First = 0;
  std::vector<std::uint32_t> Places;  // by ID - First: the row's index + 1, 0 for none; empty when sparse
};

}  // namespace cartavelo
