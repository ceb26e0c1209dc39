#include "app/ui/models/GridModel.h"

#include <sys/mman.h>
#include <QCollator>
#include <QStyle>
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>
#include <type_traits>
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

// The text as the sort compares it, case-folded (keys do not ignore case on
// every platform's collator), written over folded. ASCII, which folds to its
// lower case, is folded here without a conversion or a new string.
void FoldInto(std::string_view text, QString& folded) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    folded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded();
    return;
  }
  folded.resize(static_cast<qsizetype>(text.size()));
  QChar* out = folded.data();
  for (const char c : text) *out++ = QChar(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
}

QCollatorSortKey SortKey(std::string_view text) {
  QString folded;
  FoldInto(text, folded);
  return LocaleCollator().sortKey(folded);
}

// A growing array of plain values (trivially copyable) in row room: a large
// one is moved by the system's remapping of its pages, not copied, and the
// pages it already touched stay touched, so that a column of a million
// texts grows in about the time of writing them once.
template <class T>
class TPlainArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  TPlainArray() = default;
  ~TPlainArray() { FreeRowRoom(Items, Capacity * sizeof(T)); }
  TPlainArray(const TPlainArray&) = delete;
  TPlainArray& operator=(const TPlainArray&) = delete;

  void Append(const T* items, std::size_t count) {
    if (Count + count > Capacity) Reserve(std::max(Count + count, Capacity < 64 ? 64 : Capacity * 2));
    if (count > 0) std::memcpy(Items + Count, items, count * sizeof(T));
    Count += count;
  }
  void PushBack(const T& item) { Append(&item, 1); }
  // Gives back the room beyond the items; a mapped block that would fall
  // back to the heap stays as it is, rather than be copied there.
  void ShrinkToFit() {
    if (Count < Capacity && (Capacity * sizeof(T) < RowRoomMappedBytes || Count * sizeof(T) >= RowRoomMappedBytes))
      Reserve(Count);
  }
  const T* Data() const { return Items; }
  std::size_t Size() const { return Count; }
  const T& operator[](std::size_t at) const { return Items[at]; }

 private:
  void Reserve(std::size_t capacity) {
    Items = static_cast<T*>(ResizeRowRoom(Items, Capacity * sizeof(T), Count * sizeof(T), capacity * sizeof(T)));
    Capacity = capacity;
  }

  T* Items = nullptr;
  std::size_t Count = 0;
  std::size_t Capacity = 0;
};

// A mapped block's length: whole huge pages, so that all of it can be
// given in them.
std::size_t MappedLength(std::size_t bytes) { return (bytes + RowRoomMappedBytes - 1) & ~(RowRoomMappedBytes - 1); }

void* MapRoom(std::size_t bytes) {
  void* room = ::mmap(nullptr, MappedLength(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) throw std::bad_alloc();
  // Only a request: without huge pages the block is as any other.
  ::madvise(room, MappedLength(bytes), MADV_HUGEPAGE);
  return room;
}

}  // namespace

void* AllocateRowRoom(std::size_t bytes) {
  if (bytes >= RowRoomMappedBytes) return MapRoom(bytes);
  void* room = std::malloc(std::max<std::size_t>(bytes, 1));
  if (room == nullptr) throw std::bad_alloc();
  return room;
}

void FreeRowRoom(void* room, std::size_t bytes) noexcept {
  if (room == nullptr) return;
  if (bytes >= RowRoomMappedBytes) {
    ::munmap(room, MappedLength(bytes));
  } else {
    std::free(room);
  }
}

void* ResizeRowRoom(void* room, std::size_t bytes, std::size_t used, std::size_t newBytes) {
  if (room == nullptr || newBytes == 0) {
    FreeRowRoom(room, bytes);
    return newBytes == 0 ? nullptr : AllocateRowRoom(newBytes);
  }
  const bool mapped = bytes >= RowRoomMappedBytes;
  if (mapped && newBytes >= RowRoomMappedBytes) {
    void* moved = ::mremap(room, MappedLength(bytes), MappedLength(newBytes), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return moved;
  }
  if (!mapped && newBytes < RowRoomMappedBytes) {
    void* moved = std::realloc(room, newBytes);
    if (moved == nullptr) throw std::bad_alloc();
    return moved;
  }
  // From the heap to a mapping or back: the used bytes are copied.
  void* moved = AllocateRowRoom(newBytes);
  std::memcpy(moved, room, std::min(used, newBytes));
  FreeRowRoom(room, bytes);
  return moved;
}

// One column's texts: each stored once in one buffer, and each row refers to
// its text by number. While the column has few distinct texts, a text seen
// before is shared; past that the column's texts are mostly different (names,
// IDs) and each row's is appended without looking, which keeps the fill
// linear and its memory the texts themselves. A shared row's number takes
// two bytes; a later row's is its own text's, counted from the first
// appended unshared, and takes none.
class TGridModel::TTextColumn {
 public:
  static constexpr std::size_t SharedLimit = 1024;

  TTextColumn() : Slots(2 * SharedLimit, NoValue) { Starts.PushBack(0); }

  void Add(std::string_view text) {
    if (Sharing) {
      // The texts shared so far are found by their hash in Slots (open
      // addressing, the values' numbers), the last one found first: runs of
      // one period or type are common.
      if (Last != NoValue && Value(Last) == text) {
        SharedRefs.PushBack(static_cast<std::uint16_t>(Last));
        return;
      }
      std::size_t at = std::hash<std::string_view>()(text) & (Slots.size() - 1);
      for (; Slots[at] != NoValue; at = (at + 1) & (Slots.size() - 1)) {
        if (Value(Slots[at]) == text) {
          Last = Slots[at];
          SharedRefs.PushBack(static_cast<std::uint16_t>(Last));
          return;
        }
      }
      if (ValueCount() < SharedLimit) {
        Last = Slots[at] = Append(text);
        SharedRefs.PushBack(static_cast<std::uint16_t>(Last));
        return;
      }
      Sharing = false;
      Slots = {};
      FirstUnshared = static_cast<std::uint32_t>(ValueCount());
    }
    Append(text);
  }
  // Done adding: what only the fill needs is let go.
  void Seal() {
    Slots = {};
    Buffer.ShrinkToFit();
    Starts.ShrinkToFit();
    SharedRefs.ShrinkToFit();
  }
  std::uint32_t ValueOf(std::uint32_t stored) const {
    return stored < SharedRefs.Size() ? SharedRefs[stored]
                                      : FirstUnshared + (stored - static_cast<std::uint32_t>(SharedRefs.Size()));
  }
  std::string_view Value(std::uint32_t value) const {
    const std::uint32_t begin = Starts[value];
    const std::uint32_t length = Starts[value + 1] - begin;
    return length == 0 ? std::string_view() : std::string_view(Buffer.Data() + begin, length);
  }
  std::string_view Text(std::uint32_t stored) const { return Value(ValueOf(stored)); }
  // The values' numbers run from 0 to ValueCount() - 1.
  std::size_t ValueCount() const { return Starts.Size() - 1; }

 private:
  static_assert(SharedLimit <= 0x10000, "a shared value's number fits in two bytes");

  std::uint32_t Append(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max() - Buffer.Size())
      throw std::length_error("a grid column's texts take more than 4 GB");
    Buffer.Append(text.data(), text.size());
    Starts.PushBack(static_cast<std::uint32_t>(Buffer.Size()));
    return static_cast<std::uint32_t>(Starts.Size() - 2);
  }

  TPlainArray<char> Buffer;
  TPlainArray<std::uint32_t> Starts;      // value i is Buffer[Starts[i], Starts[i + 1])
  TPlainArray<std::uint16_t> SharedRefs;  // per stored row added while sharing
  std::uint32_t FirstUnshared = 0;        // the value of the first row after them
  // While sharing: the shared values by their texts' hashes (NoValue for a
  // free slot), and the value found or added last.
  static constexpr std::uint32_t NoValue = 0xFFFFFFFFu;
  TRowVector<std::uint32_t> Slots;
  std::uint32_t Last = NoValue;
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
  Pending = nullptr;
  Texts.clear();
  IDs.clear();
  CellCounts.Clear();
  ExtrasOf.Clear();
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
    CellCounts.PushBack(static_cast<std::uint32_t>(row.Cells.size()));
    for (std::size_t i = 0; i < Texts.size(); ++i)
      Texts[i]->Add(i < row.Cells.size() ? row.Cells[i] : std::string_view());
    if (row.Hints.empty() && row.SortValues.empty()) {
      ExtrasOf.PushBack(NoExtras);
    } else {
      ExtrasOf.PushBack(static_cast<std::uint32_t>(Extras.size()));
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
    CellCounts.Clear();
    ExtrasOf.Clear();
    Extras.clear();
    Order.clear();
    Marks.clear();
    Fetched = 0;
    endResetModel();
    throw;
  }
  for (const auto& column : Texts) column->Seal();
  IDs.shrink_to_fit();
  CellCounts.ShrinkToFit();
  ExtrasOf.ShrinkToFit();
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
  // The ordered rows first: a row on the first screen is found without
  // finishing a pending sort.
  for (std::size_t i = 0; i < Order.size(); ++i)
    if (IDs[Order[i]] == id) return static_cast<int>(i);
  if (Pending == nullptr) return -1;
  const std::size_t searched = Order.size();
  FinishSort();
  for (std::size_t i = searched; i < Order.size(); ++i)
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

TGridModel::TDistinct TGridModel::Distinct(int column, const TRowVector<std::uint32_t>& rows) const {
  TDistinct made;
  const TTextColumn& texts = *Texts[static_cast<std::size_t>(column)];
  // A row without the cell reads as an empty text, which is a value of its
  // own here: past the values' numbers.
  made.Values.reserve(rows.size());
  for (const std::uint32_t stored : rows)
    made.Values.push_back(static_cast<std::uint32_t>(column) < CellCounts[stored] ? texts.ValueOf(stored) : NoExtras);
  std::sort(made.Values.begin(), made.Values.end());
  made.Values.erase(std::unique(made.Values.begin(), made.Values.end()), made.Values.end());
  // Each distinct text is keyed once: a column of a few periods or types
  // makes a few keys however many rows share them, and a column past
  // sharing (names) one per different name, not one per row.
  // The texts are found again through a table of open addressing, which
  // holds a number a slot where a map would allocate a node a text: for a
  // million names most of the time of finding them.
  made.TextOf.resize(made.Values.size());
  const std::size_t mask = std::bit_ceil(made.Values.size() * 2 + 1) - 1;
  TRowVector<std::uint32_t> table(mask + 1, NoExtras);
  const std::hash<std::string_view> hash;
  for (std::size_t i = 0; i < made.Values.size(); ++i) {
    const std::string_view text = made.Values[i] == NoExtras ? std::string_view() : texts.Value(made.Values[i]);
    std::size_t at = hash(text) & mask;
    while (table[at] != NoExtras && made.Texts[table[at]] != text) at = (at + 1) & mask;
    if (table[at] == NoExtras) {
      table[at] = static_cast<std::uint32_t>(made.Texts.size());
      made.Texts.push_back(text);
    }
    made.TextOf[i] = table[at];
  }
  return made;
}

TRowVector<std::uint32_t> TGridModel::RanksOfRows(int column, const TRowVector<std::uint32_t>& rows,
                                                  const TDistinct& distinct,
                                                  const TRowVector<std::uint32_t>& rankOfText) const {
  const TTextColumn& texts = *Texts[static_cast<std::size_t>(column)];
  const auto valueOf = [&](std::uint32_t stored) {
    return static_cast<std::uint32_t>(column) < CellCounts[stored] ? texts.ValueOf(stored) : NoExtras;
  };
  TRowVector<std::uint32_t> ranks(rows.size(), 0);
  // The rows find their value's rank by its number: directly while the
  // rows are many beside the column's values (a whole column), else by a
  // search of the values (a run of a few rows).
  const std::size_t valueCount = texts.ValueCount();
  if (rows.size() * 4 >= valueCount) {
    TRowVector<std::uint32_t> rankOfValue(valueCount + 1, 0);
    for (std::size_t i = 0; i < distinct.Values.size(); ++i)
      rankOfValue[distinct.Values[i] == NoExtras ? valueCount : distinct.Values[i]] = rankOfText[distinct.TextOf[i]];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::uint32_t value = valueOf(rows[i]);
      ranks[i] = rankOfValue[value == NoExtras ? valueCount : value];
    }
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto at = std::lower_bound(distinct.Values.begin(), distinct.Values.end(), valueOf(rows[i]));
      ranks[i] = rankOfText[distinct.TextOf[static_cast<std::size_t>(at - distinct.Values.begin())]];
    }
  }
  return ranks;
}

TRowVector<std::uint32_t> TGridModel::Ranks(int column, const TRowVector<std::uint32_t>& rows) const {
  if (column < 0 || static_cast<std::size_t>(column) >= Texts.size()) return TRowVector<std::uint32_t>(rows.size(), 0);
  const TDistinct distinct = Distinct(column, rows);
  std::vector<QCollatorSortKey> keys;
  keys.reserve(distinct.Texts.size());
  for (const std::string_view text : distinct.Texts) keys.push_back(SortKey(text));
  TRowVector<std::uint32_t> byKey(keys.size());
  std::iota(byKey.begin(), byKey.end(), std::uint32_t{0});
  std::sort(byKey.begin(), byKey.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a].compare(keys[b]) < 0; });
  TRowVector<std::uint32_t> rankOfText(keys.size(), 0);
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < byKey.size(); ++i) {
    if (i > 0 && keys[byKey[i - 1]].compare(keys[byKey[i]]) != 0) ++rank;
    rankOfText[byKey[i]] = rank;
  }
  keys = {};
  return RanksOfRows(column, rows, distinct, rankOfText);
}

void TGridModel::SortRuns(TRowVector<std::uint32_t>& order, const std::function<bool(std::size_t, std::size_t)>& same,
                          int tie, bool ascending) const {
  for (std::size_t from = 0; from < order.size();) {
    std::size_t to = from + 1;
    while (to < order.size() && same(from, to)) ++to;
    if (to - from > 1) {
      const auto begin = order.begin() + static_cast<std::ptrdiff_t>(from);
      const auto end = order.begin() + static_cast<std::ptrdiff_t>(to);
      const TRowVector<std::uint32_t> run(begin, end);
      const TRowVector<std::uint32_t> ranks = Ranks(tie, run);
      // The run's rows beside their ranks: a run of a few rows needs no
      // table over every row.
      TRowVector<std::uint64_t> ranked(run.size());
      for (std::size_t i = 0; i < run.size(); ++i) ranked[i] = std::uint64_t{ranks[i]} << 32 | run[i];
      std::stable_sort(ranked.begin(), ranked.end(), [ascending](std::uint64_t a, std::uint64_t b) {
        return ascending ? a >> 32 < b >> 32 : a >> 32 > b >> 32;
      });
      for (std::size_t i = 0; i < ranked.size(); ++i)
        begin[static_cast<std::ptrdiff_t>(i)] = static_cast<std::uint32_t>(ranked[i]);
    }
    from = to;
  }
}

TRowVector<std::uint32_t> TGridModel::Sorted(TRowVector<std::uint32_t> order, int column, bool ascending) const {
  // The order is by the column's rank, then by the tie column's within each
  // run of equal ranks; both ranks come from collation keys made once per
  // distinct text, not once per comparison, and the tie column's only for
  // the runs that need one, so that a long list sorts in a fraction of the
  // time and memory.
  const bool dates = column >= 0 && static_cast<std::size_t>(column) < ColumnList.size() &&
                     ColumnList[static_cast<std::size_t>(column)].Sort == TSortKind::Date;
  const int tie = dates || column != 0 ? 0 : 1;
  if (dates) {
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int result = CompareDates(a, b, column);
      return ascending ? result < 0 : result > 0;
    });
    SortRuns(
        order, [&](std::size_t a, std::size_t b) { return CompareDates(order[a], order[b], column) == 0; }, tie,
        ascending);
    return order;
  }
  TRowVector<std::uint32_t> rank(IDs.size(), 0);  // by stored row
  const TRowVector<std::uint32_t> ranks = Ranks(column, order);
  for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = ranks[i];
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return ascending ? rank[a] < rank[b] : rank[a] > rank[b]; });
  SortRuns(
      order, [&](std::size_t a, std::size_t b) { return rank[order[a]] == rank[order[b]]; }, tie, ascending);
  return order;
}

TRowVector<std::uint32_t> TGridModel::SortedPrefix(const TRowVector<std::uint32_t>& base, int column, bool ascending,
                                                   std::size_t count) const {
  if (column < 0 || static_cast<std::size_t>(column) >= Texts.size()) return Sorted(base, column, ascending);
  if (count == 0) return base;
  // The first count rows have at most count different values: the first
  // count values in the sort's direction, with every value whose text equals
  // the last of them, hold all of those rows and every row that ties with
  // them. Only those values are put in order. The rows' texts are compared
  // with the last of the values kept so far, one at a time, and only the
  // first ones kept: a column of a million names never holds a key, or even
  // a converted text, for each, and a value is looked at once however many
  // rows share it.
  const TTextColumn& texts = *Texts[static_cast<std::size_t>(column)];
  // A row without the cell reads as an empty text, which is a value of its
  // own here: past the values' numbers.
  const std::size_t valueCount = texts.ValueCount();
  const auto valueOf = [&](std::uint32_t stored) {
    return static_cast<std::uint32_t>(column) < CellCounts[stored] ? texts.ValueOf(stored)
                                                                   : static_cast<std::uint32_t>(valueCount);
  };
  struct TKept {
    QString Folded;
    std::uint32_t Value;
  };
  const QCollator& collator = LocaleCollator();
  const auto before = [&](const TKept& a, const TKept& b) {
    const int result = collator.compare(a.Folded, b.Folded);
    return ascending ? result < 0 : result > 0;
  };
  // Each value is unseen, kept (among the first or tied with their last),
  // or out (after the last, for good: the last only moves forward).
  enum : std::uint8_t { Unseen, Kept, Out };
  TRowVector<std::uint8_t> state(valueCount + 1, Unseen);
  std::vector<TKept> kept;  // a heap by before: the last of the first values on top
  std::vector<TKept> tied;  // left out, equal to the top
  kept.reserve(count + 1);
  QString folded;
  for (const std::uint32_t stored : base) {
    const std::uint32_t value = valueOf(stored);
    if (state[value] != Unseen) continue;
    FoldInto(value == valueCount ? std::string_view() : texts.Value(value), folded);
    if (kept.size() < count) {
      state[value] = Kept;
      kept.push_back({folded, value});
      std::push_heap(kept.begin(), kept.end(), before);
      continue;
    }
    const int order = collator.compare(folded, kept.front().Folded);
    if (order == 0) {
      state[value] = Kept;
      tied.push_back({folded, value});
      continue;
    }
    if (ascending ? order > 0 : order < 0) {
      state[value] = Out;
      continue;
    }
    // A value before the last: the last leaves the heap, and with it the
    // values tied with it unless the new last equals it.
    state[value] = Kept;
    std::pop_heap(kept.begin(), kept.end(), before);
    TKept left = std::move(kept.back());
    kept.back() = {folded, value};
    std::push_heap(kept.begin(), kept.end(), before);
    if (collator.compare(left.Folded, kept.front().Folded) == 0) {
      tied.push_back(std::move(left));
    } else {
      state[left.Value] = Out;
      for (const TKept& gone : tied) state[gone.Value] = Out;
      tied.clear();
    }
  }
  for (TKept& keyed : tied) kept.push_back(std::move(keyed));
  tied = {};
  std::sort(kept.begin(), kept.end(), before);
  // Ranks run in the sort's direction here, so that the prefix sorts by
  // them ascending whichever way the column sorts; the kept values' ranks
  // are found by value, the few of them sorted.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rankOfValue;  // value, rank
  rankOfValue.reserve(kept.size());
  std::uint32_t rank = 0;
  for (std::size_t at = 0; at < kept.size(); ++at) {
    if (at > 0 && collator.compare(kept[at - 1].Folded, kept[at].Folded) != 0) ++rank;
    rankOfValue.emplace_back(kept[at].Value, rank);
  }
  kept = {};
  std::sort(rankOfValue.begin(), rankOfValue.end());
  // The prefix's rows beside their ranks, in the base's order.
  TRowVector<std::uint64_t> ranked;
  for (const std::uint32_t stored : base) {
    const std::uint32_t value = valueOf(stored);
    if (state[value] != Kept) continue;
    const auto found =
        std::lower_bound(rankOfValue.begin(), rankOfValue.end(), std::make_pair(value, std::uint32_t{0}));
    ranked.push_back(std::uint64_t{found->second} << 32 | stored);
  }
  state = {};
  std::stable_sort(ranked.begin(), ranked.end(), [](std::uint64_t a, std::uint64_t b) { return a >> 32 < b >> 32; });
  TRowVector<std::uint32_t> prefix(ranked.size());
  for (std::size_t i = 0; i < ranked.size(); ++i) prefix[i] = static_cast<std::uint32_t>(ranked[i]);
  SortRuns(
      prefix, [&ranked](std::size_t a, std::size_t b) { return ranked[a] >> 32 == ranked[b] >> 32; },
      column != 0 ? 0 : 1, ascending);
  return prefix;
}

void TGridModel::Sort(int column, bool ascending) {
  // A sort still pending is the order this one starts from: rows that tie
  // here keep the order it gives them.
  FinishSort();
  const bool dates = column >= 0 && static_cast<std::size_t>(column) < ColumnList.size() &&
                     ColumnList[static_cast<std::size_t>(column)].Sort == TSortKind::Date;
  const std::size_t count = static_cast<std::size_t>(FetchBlock);
  TRowVector<std::uint32_t> order;
  // A list of a few blocks is sorted whole, and so is one whose first
  // texts hold most of its rows (one period, one type): deferring the rest
  // would save little and cost a second sort.
  if (!dates && FetchBlock > 0 && IDs.size() > 2 * count) {
    order = SortedPrefix(Order, column, ascending, count);
    if (order.size() * 2 > IDs.size())
      order = Sorted(Order, column, ascending);
    else
      Pending = std::make_unique<TPendingSort>(TPendingSort{std::move(Order), column, ascending});
  } else {
    order = Sorted(Order, column, ascending);
  }
  beginResetModel();
  Order = std::move(order);
  endResetModel();
}

void TGridModel::FinishSort() const {
  if (Pending == nullptr) return;
  // The base is copied, not moved, so that a sort that fails leaves the
  // pending one as it was.
  TRowVector<std::uint32_t> order = Sorted(Pending->Base, Pending->Column, Pending->Ascending);
  Order = std::move(order);
  Pending = nullptr;
}

bool TGridModel::Marked(int row) const { return row >= 0 && row < Count() && Marks[Stored(row)]; }

void TGridModel::SetMarked(int row, bool marked) {
  if (row < 0 || row >= Count() || Marks[Stored(row)] == marked) return;
  Marks[Stored(row)] = marked;
  if (row < Fetched) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TGridModel::ClearMarks() {
  if (std::find(Marks.begin(), Marks.end(), true) == Marks.end()) return;
  for (int row = 0; row < Count(); ++row)
    if (Marks[Stored(row)]) SetMarked(row, false);
}

std::vector<int> TGridModel::MarkedRows() const {
  std::vector<int> rows;
  if (std::find(Marks.begin(), Marks.end(), true) == Marks.end()) return rows;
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
