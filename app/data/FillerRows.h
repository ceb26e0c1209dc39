// What the list and grid fillers of the record classes hand to the user
// interface: rows, not filled controls. The interface turns them into its
// models. Texts are raw (an "&" is an "&"): views draw them without
// accelerator marks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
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

// The values of a row's date columns by column number, in column order, as
// a map of them reads: find, iteration and operator[] (which adds a missing
// column). A row has a few: up to InlineCount stand in the row itself, so
// that a grid of many rows makes no allocation per row for them; more move
// to the heap. A value's reference holds until the next column is added.
//
//   row.SortValues[3] = created;
//   const auto at = row.SortValues.find(3);   // end() when the cell has none
class TSortValues {
 public:
  static constexpr std::size_t InlineCount = 4;
  using value_type = std::pair<int, double>;
  using const_iterator = const value_type*;

  double& operator[](int column) {
    value_type* first = Data();
    value_type* last = first + Count;
    value_type* at = std::lower_bound(first, last, column, [](const value_type& v, int c) { return v.first < c; });
    if (at != last && at->first == column) return at->second;
    const auto index = static_cast<std::size_t>(at - first);
    if (Heap.empty() && Count == InlineCount) Heap.assign(Inline.begin(), Inline.end());
    if (!Heap.empty()) {
      Heap.insert(Heap.begin() + static_cast<std::ptrdiff_t>(index), value_type{column, 0.0});
      ++Count;
      return Heap[index].second;
    }
    std::move_backward(Inline.begin() + index, Inline.begin() + Count, Inline.begin() + Count + 1);
    Inline[index] = {column, 0.0};
    ++Count;
    return Inline[index].second;
  }
  const_iterator find(int column) const {
    const_iterator at =
        std::lower_bound(begin(), end(), column, [](const value_type& v, int c) { return v.first < c; });
    return at != end() && at->first == column ? at : end();
  }
  const_iterator begin() const { return Heap.empty() ? Inline.data() : Heap.data(); }
  const_iterator end() const { return begin() + Count; }
  std::size_t size() const { return Count; }
  bool empty() const { return Count == 0; }
  friend bool operator==(const TSortValues& a, const TSortValues& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  value_type* Data() { return Heap.empty() ? Inline.data() : Heap.data(); }

  std::array<value_type, InlineCount> Inline{};
  std::vector<value_type> Heap;
  std::size_t Count = 0;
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
  TSortValues SortValues;
};

// Takes a grid's rows one at a time, as a filler reads them, so that a long
// list is never held as rows (TGridModel keeps them more compactly). The
// row may be moved from.
using TGridRowSink = std::function<void(TGridRow& row)>;

// A grid's rows, and whether the deleted-records table behind it holds rows
// that can be restored.
struct TGridFill {
  std::vector<TGridRow> Rows;
  bool HasDeleted = false;
};

}  // namespace cartavelo
