#include "app/ui/models/GridModel.h"

#include <QCollator>
#include <QStyle>
#include <algorithm>
#include <numeric>
#include <unordered_map>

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

// Keys do not ignore case on every platform's collator, so the texts are
// case-folded first.
QCollatorSortKey SortKey(std::string_view text) {
  return LocaleCollator().sortKey(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded());
}

}  // namespace

// One column's texts: each stored once in one buffer, and each row refers to
// its text by number. While the column has few distinct texts, a text seen
// before is shared; past that the column's texts are mostly different (names,
// IDs) and each row's is appended without looking, which keeps the fill
// linear and its memory the texts themselves.
class TGridModel::TTextColumn {
 public:
  static constexpr std::size_t SharedLimit = 1024;

  void Add(std::string_view text) {
    if (Sharing) {
      const auto found = Shared.find(std::string(text));
      if (found != Shared.end()) {
        Refs.push_back(found->second);
        return;
      }
      if (Shared.size() < SharedLimit) {
        Shared.emplace(std::string(text), Append(text));
        Refs.push_back(static_cast<std::uint32_t>(Starts.size() - 2));
        return;
      }
      Sharing = false;
      Shared.clear();
    }
    Refs.push_back(Append(text));
  }
  // Done adding: what only the fill needs is let go.
  void Seal() {
    Shared = {};
    Buffer.shrink_to_fit();
    Starts.shrink_to_fit();
    Refs.shrink_to_fit();
  }
  std::uint32_t ValueOf(std::uint32_t stored) const { return Refs[stored]; }
  std::string_view Value(std::uint32_t value) const {
    return std::string_view(Buffer).substr(Starts[value], Starts[value + 1] - Starts[value]);
  }
  std::string_view Text(std::uint32_t stored) const { return Value(Refs[stored]); }
  // The values' numbers run from 0 to ValueCount() - 1.
  std::size_t ValueCount() const { return Starts.size() - 1; }

 private:
  std::uint32_t Append(std::string_view text) {
    Buffer.append(text);
    Starts.push_back(Buffer.size());
    return static_cast<std::uint32_t>(Starts.size() - 2);
  }

  std::string Buffer;
  std::vector<std::size_t> Starts{0};  // value i is Buffer[Starts[i], Starts[i + 1])
  std::vector<std::uint32_t> Refs;     // per stored row
  std::unordered_map<std::string, std::uint32_t> Shared;
  bool Sharing = true;
};

TGridModel::TGridModel(std::vector<TGridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), ColumnList(std::move(columns)) {}

TGridModel::~TGridModel() = default;

void TGridModel::SetRows(std::vector<TGridRow> rows) {
  // Each row is let go as soon as it is stored, so that the fill never holds
  // the rows twice.
  ReadRows([&rows](const TGridRowSink& sink) {
    for (TGridRow& row : rows) {
      sink(row);
      row = TGridRow();
    }
  });
}

void TGridModel::ReadRows(const std::function<void(const TGridRowSink& sink)>& fill) {
  beginResetModel();
  Texts.clear();
  IDs.clear();
  CellCounts.clear();
  ExtrasOf.clear();
  Extras.clear();
  for (std::size_t i = 0; i < ColumnList.size(); ++i) Texts.push_back(std::make_unique<TTextColumn>());
  const auto add = [this](TGridRow& row) {
    // A row with more cells than any before gives the earlier rows an empty
    // cell there (they never show it: CellCounts says they have none).
    while (Texts.size() < row.Cells.size()) {
      Texts.push_back(std::make_unique<TTextColumn>());
      for (std::size_t i = 0; i < IDs.size(); ++i) Texts.back()->Add({});
    }
    IDs.push_back(row.ID);
    CellCounts.push_back(static_cast<std::uint32_t>(row.Cells.size()));
    for (std::size_t i = 0; i < Texts.size(); ++i)
      Texts[i]->Add(i < row.Cells.size() ? row.Cells[i] : std::string_view());
    if (row.Hints.empty() && row.SortValues.empty()) {
      ExtrasOf.push_back(NoExtras);
    } else {
      ExtrasOf.push_back(static_cast<std::uint32_t>(Extras.size()));
      Extras.push_back({std::move(row.Hints), std::move(row.SortValues)});
    }
  };
  try {
    fill(add);
  } catch (...) {
    // A fill that fails leaves the model empty, never half a list.
    Texts.clear();
    for (std::size_t i = 0; i < ColumnList.size(); ++i) Texts.push_back(std::make_unique<TTextColumn>());
    IDs.clear();
    CellCounts.clear();
    ExtrasOf.clear();
    Extras.clear();
    Order.clear();
    Marks.clear();
    Fetched = 0;
    endResetModel();
    throw;
  }
  for (const auto& column : Texts) column->Seal();
  IDs.shrink_to_fit();
  CellCounts.shrink_to_fit();
  ExtrasOf.shrink_to_fit();
  Order.resize(IDs.size());
  std::iota(Order.begin(), Order.end(), std::uint32_t{0});
  Marks.assign(IDs.size(), false);
  Fetched = FetchBlock > 0 ? std::min(FetchBlock, Count()) : Count();
  endResetModel();
}

TGridRow TGridModel::Row(int row) const {
  TGridRow made;
  if (row < 0 || row >= Count()) return made;
  const std::uint32_t stored = Stored(row);
  made.ID = IDs[stored];
  for (std::uint32_t i = 0; i < CellCounts[stored]; ++i) made.Cells.emplace_back(Texts[i]->Text(stored));
  if (ExtrasOf[stored] != NoExtras) {
    made.Hints = Extras[ExtrasOf[stored]].Hints;
    made.SortValues = Extras[ExtrasOf[stored]].SortValues;
  }
  return made;
}

std::string_view TGridModel::CellText(std::uint32_t stored, int column) const {
  if (column < 0 || static_cast<std::uint32_t>(column) >= CellCounts[stored]) return {};
  return Texts[static_cast<std::size_t>(column)]->Text(stored);
}

std::string TGridModel::Cell(int row, int column) const {
  if (row < 0 || row >= Count()) return {};
  return std::string(CellText(Stored(row), column));
}

std::string TGridModel::Hint(int row, int column) const {
  if (row < 0 || row >= Count()) return {};
  const std::uint32_t extras = ExtrasOf[Stored(row)];
  if (extras == NoExtras) return {};
  const auto& hints = Extras[extras].Hints;
  const auto hint = hints.find(column);
  return hint == hints.end() ? std::string() : hint->second;
}

std::int32_t TGridModel::RowID(int row) const {
  if (row < 0 || row >= Count()) return 0;
  return IDs[Stored(row)];
}

int TGridModel::RowOf(std::int32_t id) const {
  for (std::size_t i = 0; i < Order.size(); ++i)
    if (IDs[Order[i]] == id) return static_cast<int>(i);
  return -1;
}

const TSortValues* TGridModel::SortValuesOf(std::uint32_t stored) const {
  const std::uint32_t extras = ExtrasOf[stored];
  return extras == NoExtras ? nullptr : &Extras[extras].SortValues;
}

int TGridModel::CompareDates(std::uint32_t a, std::uint32_t b, int column) const {
  const TSortValues* leftValues = SortValuesOf(a);
  const TSortValues* rightValues = SortValuesOf(b);
  const TSortValues::const_iterator left =
      leftValues != nullptr ? leftValues->find(column) : TSortValues::const_iterator();
  const TSortValues::const_iterator right =
      rightValues != nullptr ? rightValues->find(column) : TSortValues::const_iterator();
  const bool hasLeft = leftValues != nullptr && left != leftValues->end();
  const bool hasRight = rightValues != nullptr && right != rightValues->end();
  if (hasLeft != hasRight) return hasLeft ? 1 : -1;
  if (hasLeft && left->second != right->second) return left->second < right->second ? -1 : 1;
  return 0;
}

std::vector<std::uint32_t> TGridModel::Ranks(int column, const std::vector<std::uint32_t>& rows) const {
  std::vector<std::uint32_t> ranks(rows.size(), 0);
  if (column < 0 || static_cast<std::size_t>(column) >= Texts.size()) return ranks;
  const TTextColumn& texts = *Texts[static_cast<std::size_t>(column)];
  // A row without the cell reads as an empty text, which is a value of its
  // own here: past the values' numbers.
  const auto valueOf = [&](std::uint32_t stored) {
    return static_cast<std::uint32_t>(column) < CellCounts[stored] ? texts.ValueOf(stored) : NoExtras;
  };
  std::vector<std::uint32_t> values;
  values.reserve(rows.size());
  for (const std::uint32_t stored : rows) values.push_back(valueOf(stored));
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  // Each distinct text is keyed once: a column of a few periods or types
  // makes a few keys however many rows share them, and a column past
  // sharing (names) one per different name, not one per row.
  std::vector<std::string_view> distinct;
  std::vector<std::uint32_t> textOf(values.size());
  {
    std::unordered_map<std::string_view, std::uint32_t> seen;
    seen.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string_view text = values[i] == NoExtras ? std::string_view() : texts.Value(values[i]);
      const auto [at, added] = seen.try_emplace(text, static_cast<std::uint32_t>(distinct.size()));
      if (added) distinct.push_back(text);
      textOf[i] = at->second;
    }
  }
  std::vector<QCollatorSortKey> keys;
  keys.reserve(distinct.size());
  for (const std::string_view text : distinct) keys.push_back(SortKey(text));
  std::vector<std::uint32_t> byKey(distinct.size());
  std::iota(byKey.begin(), byKey.end(), std::uint32_t{0});
  std::sort(byKey.begin(), byKey.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a].compare(keys[b]) < 0; });
  std::vector<std::uint32_t> rankOfText(distinct.size(), 0);
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < byKey.size(); ++i) {
    if (i > 0 && keys[byKey[i - 1]].compare(keys[byKey[i]]) != 0) ++rank;
    rankOfText[byKey[i]] = rank;
  }
  keys = {};
  // The rows find their value's rank by its number: directly while the
  // rows are many beside the column's values (a whole column), else by a
  // search of the values (a run of a few rows).
  const std::size_t valueCount = texts.ValueCount();
  if (rows.size() * 4 >= valueCount) {
    std::vector<std::uint32_t> rankOfValue(valueCount + 1, 0);
    for (std::size_t i = 0; i < values.size(); ++i)
      rankOfValue[values[i] == NoExtras ? valueCount : values[i]] = rankOfText[textOf[i]];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::uint32_t value = valueOf(rows[i]);
      ranks[i] = rankOfValue[value == NoExtras ? valueCount : value];
    }
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto at = std::lower_bound(values.begin(), values.end(), valueOf(rows[i]));
      ranks[i] = rankOfText[textOf[static_cast<std::size_t>(at - values.begin())]];
    }
  }
  return ranks;
}

void TGridModel::Sort(int column, bool ascending) {
  // The order is by the column's rank, then by the tie column's within each
  // run of equal ranks; both ranks come from collation keys made once per
  // distinct text, not once per comparison, and the tie column's only for
  // the runs that need one, so that a long list sorts in a fraction of the
  // time and memory.
  const bool dates = column >= 0 && static_cast<std::size_t>(column) < ColumnList.size() &&
                     ColumnList[static_cast<std::size_t>(column)].Sort == TSortKind::Date;
  const int tie = dates || column != 0 ? 0 : 1;
  std::vector<std::uint32_t> order = Order;
  // Ranks indexed by stored row, for the stable sorts below.
  std::vector<std::uint32_t> rank(IDs.size(), 0);
  const auto sortBy = [&](auto begin, auto end, auto compare) {
    std::stable_sort(begin, end, [&](std::uint32_t a, std::uint32_t b) {
      const int result = compare(a, b);
      return ascending ? result < 0 : result > 0;
    });
  };
  const auto byRank = [&](std::uint32_t a, std::uint32_t b) { return rank[a] < rank[b] ? -1 : rank[a] > rank[b]; };
  if (dates) {
    sortBy(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return CompareDates(a, b, column); });
  } else {
    const std::vector<std::uint32_t> ranks = Ranks(column, order);
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = ranks[i];
    sortBy(order.begin(), order.end(), byRank);
  }
  // The runs are found by the column's ranks, which the tie's overwrite.
  std::vector<std::uint32_t> primary;
  if (!dates) primary = rank;
  for (std::size_t from = 0; from < order.size();) {
    std::size_t to = from + 1;
    while (to < order.size() &&
           (dates ? CompareDates(order[from], order[to], column) == 0 : primary[order[from]] == primary[order[to]]))
      ++to;
    if (to - from > 1) {
      const std::vector<std::uint32_t> run(order.begin() + static_cast<std::ptrdiff_t>(from),
                                           order.begin() + static_cast<std::ptrdiff_t>(to));
      const std::vector<std::uint32_t> ranks = Ranks(tie, run);
      for (std::size_t i = 0; i < run.size(); ++i) rank[run[i]] = ranks[i];
      sortBy(order.begin() + static_cast<std::ptrdiff_t>(from), order.begin() + static_cast<std::ptrdiff_t>(to),
             byRank);
    }
    from = to;
  }
  beginResetModel();
  Order = std::move(order);
  endResetModel();
}

bool TGridModel::Marked(int row) const { return row >= 0 && row < Count() && Marks[Stored(row)]; }

void TGridModel::SetMarked(int row, bool marked) {
  if (row < 0 || row >= Count() || Marks[Stored(row)] == marked) return;
  Marks[Stored(row)] = marked;
  if (row < Fetched) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TGridModel::ClearMarks() {
  for (int row = 0; row < Count(); ++row)
    if (Marks[Stored(row)]) SetMarked(row, false);
}

std::vector<int> TGridModel::MarkedRows() const {
  std::vector<int> rows;
  for (int row = 0; row < Count(); ++row)
    if (Marks[Stored(row)]) rows.push_back(row);
  return rows;
}

void TGridModel::SetFetchBlock(int rows) { FetchBlock = std::max(rows, 0); }

void TGridModel::Fetch(int row) {
  const int last = std::min(row, Count() - 1);
  if (last < Fetched) return;
  beginInsertRows(QModelIndex(), Fetched, last);
  Fetched = last + 1;
  endInsertRows();
}

bool TGridModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && Fetched < Count(); }

void TGridModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) return;
  // Each fetch doubles what the view holds: the end of a long list is a
  // few fetches away, and what the view keeps per row grows with what the
  // user scrolled through.
  Fetch(Fetched + std::max(FetchBlock, Fetched) - 1);
}

int TGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Fetched; }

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
