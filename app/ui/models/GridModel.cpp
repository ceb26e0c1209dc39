#include "app/ui/models/GridModel.h"

#include <QCollator>
#include <QStyle>
#include <algorithm>
#include <numeric>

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
  Marks.assign(RowList.size(), false);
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

int TGridModel::CompareDates(const TGridRow& a, const TGridRow& b, int column) const {
  const auto left = a.SortValues.find(column);
  const auto right = b.SortValues.find(column);
  const bool hasLeft = left != a.SortValues.end();
  const bool hasRight = right != b.SortValues.end();
  if (hasLeft != hasRight) return hasLeft ? 1 : -1;
  if (hasLeft && left->second != right->second) return left->second < right->second ? -1 : 1;
  return 0;
}

void TGridModel::Sort(int column, bool ascending) {
  // The collation keys of the two columns a compare reads are made once per
  // row, not once per comparison: a list of tens of thousands of rows sorts
  // in a fraction of the time. Keys do not ignore case on every platform's
  // collator, so the texts are case-folded first.
  const bool dates = column >= 0 && static_cast<std::size_t>(column) < ColumnList.size() &&
                     ColumnList[static_cast<std::size_t>(column)].Sort == TSortKind::Date;
  const int tie = dates || column != 0 ? 0 : 1;
  const std::size_t count = RowList.size();
  std::vector<QCollatorSortKey> keys;
  std::vector<QCollatorSortKey> tieKeys;
  keys.reserve(dates ? 0 : count);
  tieKeys.reserve(count);
  for (const TGridRow& row : RowList) {
    if (!dates) keys.push_back(LocaleCollator().sortKey(QString::fromStdString(CellOf(row, column)).toCaseFolded()));
    tieKeys.push_back(LocaleCollator().sortKey(QString::fromStdString(CellOf(row, tie)).toCaseFolded()));
  }
  const auto compare = [&](std::size_t a, std::size_t b) {
    int order = 0;
    if (dates) {
      order = CompareDates(RowList[a], RowList[b], column);
    } else {
      order = keys[a].compare(keys[b]);
    }
    if (order != 0) return order;
    return tieKeys[a].compare(tieKeys[b]);
  };
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int result = compare(a, b);
    return ascending ? result < 0 : result > 0;
  });
  beginResetModel();
  std::vector<TGridRow> rows;
  std::vector<bool> marks;
  rows.reserve(count);
  marks.reserve(count);
  for (const std::size_t i : order) {
    rows.push_back(std::move(RowList[i]));
    marks.push_back(Marks[i]);
  }
  RowList = std::move(rows);
  Marks = std::move(marks);
  endResetModel();
}

bool TGridModel::Marked(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < Marks.size() && Marks[static_cast<std::size_t>(row)];
}

void TGridModel::SetMarked(int row, bool marked) {
  if (row < 0 || static_cast<std::size_t>(row) >= Marks.size() || Marks[static_cast<std::size_t>(row)] == marked)
    return;
  Marks[static_cast<std::size_t>(row)] = marked;
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TGridModel::ClearMarks() {
  for (std::size_t row = 0; row < Marks.size(); ++row)
    if (Marks[row]) SetMarked(static_cast<int>(row), false);
}

std::vector<int> TGridModel::MarkedRows() const {
  std::vector<int> rows;
  for (std::size_t row = 0; row < Marks.size(); ++row)
    if (Marks[row]) rows.push_back(static_cast<int>(row));
  return rows;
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

int ColumnStartWidth(const TGridColumn& column, const QWidget& header) {
  const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
  const int arrow = header.style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &header);
  return std::max(column.DesignWidth, header.fontMetrics().horizontalAdvance(column.Title) + 3 * margin + arrow);
}

}  // namespace cartavelo
