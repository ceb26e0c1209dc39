// One table model for every list grid: the rows a data-layer filler hands
// over (FillerRows.h) under a description of the grid's columns. The model
// sorts itself, the way the list grids of the program sort: text columns
// compare case-insensitively in the user's locale, date columns compare the
// rows' date values (never the cell texts read back), and equal cells are
// decided by a second column. Views show Cells as they stand. Each row may
// carry a mark (the list windows' marking of several rows), which travels
// with its row through a sort.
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
#include <cstdint>
#include <vector>

#include "app/data/FillerRows.h"

namespace cartavelo {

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
  const std::vector<TGridRow>& Rows() const { return RowList; }
  // The cell's text; empty outside the rows or the row's cells.
  std::string Cell(int row, int column) const;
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

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  // <0, 0 or >0 as row a's date value of column sorts before, with or
  // after row b's; a row without one first.
  int CompareDates(const TGridRow& a, const TGridRow& b, int column) const;

  std::vector<TGridColumn> ColumnList;
  std::vector<TGridRow> RowList;
  std::vector<bool> Marks;  // one per row
};

}  // namespace cartavelo
