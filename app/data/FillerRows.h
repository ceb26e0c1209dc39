// What the list and grid fillers of the record classes hand to the user
// interface: rows, not filled controls. The interface turns them into its
// models. Texts are raw (an "&" is an "&"): views draw them without
// accelerator marks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cartavelo {

// One entry of a combo box, list box or string list: its text and the record
// ID it carries (0 for a "<New ...>" entry). Active is the row's active mark
// where a filler reports it.
struct TListRow {
  std::string Text;
  std::int32_t ID = 0;
  bool Active = true;
};

// One row of a list grid: the cell texts in column order (the record ID in
// decimal in the column the grid keeps it), the record ID, hints of single
// cells by column, and the values that a column of dates sorts by (the
// date's day count), so that no grid has to read its own cell texts back as
// dates. A date column's cell without a value holds no date.
struct TGridRow {
  std::int32_t ID = 0;
  std::vector<std::string> Cells;
  std::map<int, std::string> Hints;
  std::map<int, double> SortValues;
};

// A grid's rows, and whether the deleted-records table behind it holds rows
// that can be restored.
struct TGridFill {
  std::vector<TGridRow> Rows;
  bool HasDeleted = false;
};

}  // namespace cartavelo
