#pragma once
// A table's texts by ID, read once for a grid's fill: every row of a small
// reference table (TTextsByID), or the rows of chosen IDs of a large one
// (TTextsOfIDs).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/DataContext.h"

namespace brisel {
class TBriselTable;
}  // namespace brisel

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

// Rows between two chosen IDs cost less to step over than a key search, up
// to this many.
constexpr std::int32_t StretchGap = 16;

// Reads the rows of the table (open on its primary index, whose first field
// is idField) whose ID is one of ids (sorted, each once), in ID order:
// rows close together as one stretch of the index, each far from the last
// by a key search. each is called on every such row, with the table on it,
// and the ID's place in ids. oneRowAnID: the index holds an ID once, so the
// row after an ID's row is read only on the way to the next one.
void ReadRowsOfIDs(brisel::TBriselTable& rows, std::string_view idField, std::span<const std::int32_t> ids,
                   bool oneRowAnID, const std::function<void(std::size_t place)>& each);

// The texts of the rows of chosen IDs, read through the table's primary
// index (on idField) in ID order: IDs that lie close together as one
// stretch of rows, each ID far from the last by a key search of its own.
// The table may hold many more rows than are chosen (a label table grown by
// imports): only the stretches around the chosen ones are read. An ID
// without a row, or with a null text, is absent, as an outer join gives it.
//
//   const TTextsOfIDs names(context, "LabelName", "LabelID", "LabelName", labelIDs);
//   if (const auto name = names.Find(labelID)) ...
class TTextsOfIDs {
 public:
  // ids in any order, repeats allowed.
  TTextsOfIDs(const TDataContext& context, std::string_view table, std::string_view idField, std::string_view textField,
              std::vector<std::int32_t> ids);

  // The text of an ID that was chosen; nullopt for one without a row or
  // text, and for one not chosen.
  std::optional<std::string_view> Find(std::int32_t id) const;

 private:
  // The place of id among the chosen IDs, or -1.
  std::ptrdiff_t PlaceOf(std::int32_t id) const;

  // The chosen IDs, sorted and distinct, when they are sparse; else a bit
  // for each ID from First on, with the number of chosen IDs before each
  // word of 64.
  std::vector<std::int32_t> Ids;
  std::int32_t First = 0;
  std::vector<std::uint64_t> Chosen;
  std::vector<std::uint32_t> ChosenBefore;
  // The texts in ID order, one after another: the text of the chosen ID at
  // place i runs from Starts[i] to Starts[i + 1]; Found[i] false when it
  // has none.
  std::string Texts;
  std::vector<std::size_t> Starts;
  std::vector<bool> Found;
};

}  // namespace cartavelo
