// One table model for every list grid: the rows a data-layer filler hands
// over (FillerRows.h) under a description of the grid's columns. The model
// sorts itself, the way the list grids of the program sort: text columns
// compare case-insensitively in the user's locale, date columns compare the
// rows' date values (never the cell texts read back), and equal cells are
// decided by a second column. Views show Cells as they stand. Each row may
// carry a mark (the list windows' marking of several rows), which travels
// with its row through a sort.
//
// The rows are kept compactly, so that a list of a million rows stays small:
// a column's texts are stored once each in one buffer, and while a column
// holds few distinct texts (periods, types, flags) each is stored once and
// its rows share it. With a fetch block set, the model hands its rows to
// views a block at a time as they scroll to the end (canFetchMore,
// fetchMore), each block as large as what was fetched before, so that the
// view's own per-row state grows with what the user has looked at, and the
// end of a long list is a few scrolls away. Count is every row; rowCount
// what views have been given; Fetch hands over the rows up to one that a
// command selects.
//
// With a fetch block set, a sort of a long list orders only the rows of the
// first block (and any that tie with its last) and leaves the rest for the
// first call that reaches past them: the first screen waits for a partial
// order, and every row any call answers is where the whole sort puts it.
//
//   TGridModel model(StorageBoxColumns());
//   model.SetRows(FillStorageBoxGrid(context).Rows);
//   model.Sort(4, true);                 // by "Store Until", oldest first
//   const std::int32_t id = model.RowID(view.currentIndex().row());
//
// Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/FillerRows.h"

namespace cartavelo {

// The room of the model's per-row arrays. A block of RowRoomMappedBytes or
// more is mapped from the system on its own and asked for huge pages, where
// the system gives them on request: a million rows then fill with a page
// fault every 2 MB, not every 4 KB, and on a machine where faults are dear
// those are most of a fill's time. Smaller blocks come from the heap.
// ResizeRowRoom keeps the first used bytes, moving a large block by
// remapping its pages, not copying them; each throws std::bad_alloc.
constexpr std::size_t RowRoomMappedBytes = std::size_t{2} << 20;
void* AllocateRowRoom(std::size_t bytes);
void FreeRowRoom(void* room, std::size_t bytes) noexcept;
void* ResizeRowRoom(void* room, std::size_t bytes, std::size_t used, std::size_t newBytes);

template <class T>
struct TRowAllocator {
  using value_type = T;
  TRowAllocator() = default;
  template <class U>
  TRowAllocator(const TRowAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(AllocateRowRoom(count * sizeof(T))); }
  void deallocate(T* items, std::size_t count) noexcept { FreeRowRoom(items, count * sizeof(T)); }
  friend bool operator==(const TRowAllocator&, const TRowAllocator&) { return true; }
};
template <class T>
using TRowVector = std::vector<T, TRowAllocator<T>>;

enum class TSortKind : std::uint8_t {
  Text,  // the cell texts, in the user's locale, case ignored
  Date,  // the row's date value of the column; a cell without one comes first
};

struct TGridColumn {
  QString Title;
  int DesignWidth = 50;
  TSortKind Sort = TSortKind::Text;
  bool Hidden = false;  // kept for the program (a mark, the ID), never shown
};

// The width a column starts at: its designed width, or wider when its
// heading, with the header's margins and sort arrow, needs more at the font
// of the header that shows it.
int ColumnStartWidth(const TGridColumn& column, const QWidget& header);

class TGridModel : public QAbstractTableModel {
 public:
  explicit TGridModel(std::vector<TGridColumn> columns, QObject* parent = nullptr);
  ~TGridModel() override;

  const std::vector<TGridColumn>& Columns() const { return ColumnList; }
  // Replaces every row, in the order given (Sort again to order them); no
  // row is marked.
  void SetRows(std::vector<TGridRow> rows);
  // As SetRows, with the rows that fill hands its sink one at a time (a
  // filler's query read straight into the model).
  void ReadRows(const std::function<void(const TGridRowSink& sink)>& fill);
  // Every row, fetched or not.
  int Count() const { return static_cast<int>(IDs.size()); }
  // The row as it was given; an empty row outside the rows.
  TGridRow Row(int row) const;
  // The cell's text; empty outside the rows or the row's cells.
  std::string Cell(int row, int column) const;
  // The row's hint of the column; empty for none.
  std::string Hint(int row, int column) const;
  // The row's record ID; 0 outside the rows.
  std::int32_t RowID(int row) const;
  // The row that carries the ID, -1 for none.
  int RowOf(std::int32_t id) const;

  // Orders the rows by column: equal cells are decided by column 1 when
  // sorting column 0, by column 0 otherwise; descending reverses the whole
  // order. The sort is stable, so rows that tie on both keep their order.
  void Sort(int column, bool ascending);

  // Row marks; rows outside the model are never marked.
  bool Marked(int row) const;
  void SetMarked(int row, bool marked);
  void ClearMarks();
  // The marked rows from the top.
  std::vector<int> MarkedRows() const;

  // Rows handed to views per fetch, at least; 0 (the default) hands every
  // row over at once.
  void SetFetchBlock(int rows);
  // Hands the rows over to views up to and including row (clamped to the
  // rows).
  void Fetch(int row);

  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  class TTextColumn;
  // What few rows carry beyond their cells: hints and date values.
  struct TExtras {
    std::map<int, std::string> Hints;
    TSortValues SortValues;
  };
  static constexpr std::uint32_t NoExtras = 0xFFFFFFFFu;
  // A number per stored row that most lists give every row alike (the
  // cells' count, no extras): one value until a row differs, then one a row.
  class TRowNumbers {
   public:
    void Clear() { *this = TRowNumbers(); }
    void PushBack(std::uint32_t value) {
      if (Each.empty()) {
        if (Rows == 0) Same = value;
        if (value == Same) {
          ++Rows;
          return;
        }
        Each.assign(Rows, Same);
      }
      Each.push_back(value);
      ++Rows;
    }
    void ShrinkToFit() { Each.shrink_to_fit(); }
    std::uint32_t operator[](std::size_t row) const { return Each.empty() ? Same : Each[row]; }

   private:
    std::uint32_t Same = 0;
    std::size_t Rows = 0;
    TRowVector<std::uint32_t> Each;
  };

  // What a sort left to order: the order it started from and what it sorts
  // by. Order then holds only the first rows of the sorted order.
  struct TPendingSort {
    TRowVector<std::uint32_t> Base;
    int Column = 0;
    bool Ascending = true;
  };
  // The distinct texts of a column among some rows: Values the rows' value
  // numbers sorted and unique (NoExtras for a row without the cell), TextOf
  // each value's index in Texts, Texts each different text once.
  struct TDistinct {
    TRowVector<std::uint32_t> Values;
    TRowVector<std::uint32_t> TextOf;
    TRowVector<std::string_view> Texts;
  };

  // The stored row shown at row; rows are stored in the order given.
  std::uint32_t Stored(int row) const {
    if (static_cast<std::size_t>(row) >= Order.size()) FinishSort();
    return Order[static_cast<std::size_t>(row)];
  }
  // Orders the rows a sort left pending. The model's rows do not move for
  // views: the rows they were shown keep their places.
  void FinishSort() const;
  std::string_view CellText(std::uint32_t stored, int column) const;
  const TSortValues* SortValuesOf(std::uint32_t stored) const;
  // <0, 0 or >0 as stored row a's date value of column sorts before, with
  // or after row b's; a row without one first.
  int CompareDates(std::uint32_t a, std::uint32_t b, int column) const;
  // Ranks the rows' texts of column in the locale's order (equal texts
  // equal ranks), for the stored rows given.
  TRowVector<std::uint32_t> Ranks(int column, const TRowVector<std::uint32_t>& rows) const;
  TDistinct Distinct(int column, const TRowVector<std::uint32_t>& rows) const;
  // Each row's rank: its value's text's in rankOfText.
  TRowVector<std::uint32_t> RanksOfRows(int column, const TRowVector<std::uint32_t>& rows, const TDistinct& distinct,
                                        const TRowVector<std::uint32_t>& rankOfText) const;
  // The whole order of base sorted by column (Sort's order).
  TRowVector<std::uint32_t> Sorted(TRowVector<std::uint32_t> base, int column, bool ascending) const;
  // The first rows of Sorted(base, column, ascending), at least count of
  // them, for a text column; found from the first texts alone.
  TRowVector<std::uint32_t> SortedPrefix(const TRowVector<std::uint32_t>& base, int column, bool ascending,
                                         std::size_t count) const;
  // Orders each run of order's rows that same says tie (given two places in
  // order, as it stands before the call) by the tie column.
  void SortRuns(TRowVector<std::uint32_t>& order, const std::function<bool(std::size_t, std::size_t)>& same, int tie,
                bool ascending) const;

  std::vector<TGridColumn> ColumnList;
  std::vector<std::unique_ptr<TTextColumn>> Texts;  // one per column
  TRowVector<std::int32_t> IDs;                     // per stored row
  TRowNumbers CellCounts;                           // per stored row: the cells it was given
  TRowNumbers ExtrasOf;                             // per stored row: index into Extras or NoExtras
  std::vector<TExtras> Extras;
  std::vector<bool> Marks;  // per stored row
  // The stored row at each row; mutable because a pending sort finishes
  // when a const call first reaches past its ordered rows.
  mutable TRowVector<std::uint32_t> Order;
  mutable std::unique_ptr<TPendingSort> Pending;
  int FetchBlock = 0;
  int Fetched = 0;  // rows handed to views
};

}  // namespace cartavelo
