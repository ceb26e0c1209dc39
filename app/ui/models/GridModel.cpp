#include "app/ui/models/GridModel.h"

#include <QCollator>
#include <algorithm>

namespace cartavelo {

namespace {

const QCollator& LocaleCollator() {
  static const QCollator collator = [] {
    QCollator made{QLocale()};
    made.setCaseSensitivity(Qt::CaseInsensitive);
    return made;
  }();
  return collator;
}

const std::string& CellOf(const TGridRow& row, int column) {
  static const std::string empty;
  return column >= 0 && static_cast<std::size_t>(column) < row.Cells.size()
             ? row.Cells[static_cast<std::size_t>(column)]
             : empty;
}

}  // namespace

TGridModel::TGridModel(std::vector<TGridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), ColumnList(std::move(columns)) {}

TGridModel::~TGridModel() = default;

void TGridModel::SetRows(std::vector<TGridRow> rows) {
  beginResetModel();
  RowList = std::move(rows);
  endResetModel();
}

std::string TGridModel::Cell(int row, int column) const {
  if (row < 0 || row >= rowCount()) return {};
  return CellOf(RowList[static_cast<std::size_t>(row)], column);
}

std::int32_t TGridModel::RowID(int row) const {
  if (row < 0 || row >= rowCount()) return 0;
  return RowList[static_cast<std::size_t>(row)].ID;
}

int TGridModel::RowOf(std::int32_t id) const {
  for (std::size_t i = 0; i < RowList.size(); ++i)
    if (RowList[i].ID == id) return static_cast<int>(i);
  return -1;
}

int TGridModel::CompareText(const TGridRow& a, const TGridRow& b, int column) const {
  return LocaleCollator().compare(QString::fromStdString(CellOf(a, column)), QString::fromStdString(CellOf(b, column)));
}

int TGridModel::Compare(const TGridRow& a, const TGridRow& b, int column) const {
  const bool dates = column >= 0 && static_cast<std::size_t>(column) < ColumnList.size() &&
                     ColumnList[static_cast<std::size_t>(column)].Sort == TSortKind::Date;
  int order = 0;
  if (dates) {
    const auto left = a.SortValues.find(column);
    const auto right = b.SortValues.find(column);
    const bool hasLeft = left != a.SortValues.end();
    const bool hasRight = right != b.SortValues.end();
    if (hasLeft != hasRight) {
      order = hasLeft ? 1 : -1;
    } else if (hasLeft && left->second != right->second) {
      order = left->second < right->second ? -1 : 1;
    }
    if (order != 0) return order;
    return CompareText(a, b, 0);
  }
  order = CompareText(a, b, column);
  if (order != 0) return order;
  return CompareText(a, b, column == 0 ? 1 : 0);
}

void TGridModel::Sort(int column, bool ascending) {
  beginResetModel();
  std::stable_sort(RowList.begin(), RowList.end(), [&](const TGridRow& a, const TGridRow& b) {
    const int order = Compare(a, b, column);
    return ascending ? order < 0 : order > 0;
  });
  endResetModel();
}

int TGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(RowList.size());
}

int TGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ColumnList.size());
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  return QString::fromStdString(Cell(index.row(), index.column()));
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      static_cast<std::size_t>(section) >= ColumnList.size())
    return {};
  return ColumnList[static_cast<std::size_t>(section)].Title;
}

}  // namespace cartavelo
