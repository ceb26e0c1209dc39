// The grid model's sort: text columns in the locale with their tie-break
// column, date columns by the rows' date values whatever their texts say,
// empty dates first, and descending as the exact reverse.
#include "app/ui/models/GridModel.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cartavelo {
namespace {

TGridRow Row(std::int32_t id, std::string number, std::string desc, std::string date, std::optional<double> value) {
  TGridRow row;
  row.ID = id;
  row.Cells = {std::move(number), std::move(desc), std::move(date)};
  if (value) row.SortValues[2] = *value;
  return row;
}

std::vector<std::int32_t> IDs(const TGridModel& model) {
  std::vector<std::int32_t> ids;
  for (int row = 0; row < model.rowCount(); ++row) ids.push_back(model.RowID(row));
  return ids;
}

// A row's cell as the sort compares it: case-folded, empty where missing.
QString CaseFoldedCell(const TGridRow& row, int cell) {
  return static_cast<std::size_t>(cell) < row.Cells.size()
             ? QString::fromStdString(row.Cells[static_cast<std::size_t>(cell)]).toCaseFolded()
             : QString();
}

// Sets the rows, sorts by column and expects the order of a stable sort of
// the rows by QCollator's own compare of the column's case-folded texts,
// ties by the tie column's.
void ExpectCollatorOrder(TGridModel& model, const std::vector<TGridRow>& rows, int column, bool ascending) {
  SCOPED_TRACE(std::to_string(column) + (ascending ? " ascending" : " descending"));
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto text = CaseFoldedCell;
  const int tie = column == 0 ? 1 : 0;
  model.SetRows(rows);
  model.Sort(column, ascending);
  std::vector<TGridRow> expected = rows;
  std::stable_sort(expected.begin(), expected.end(), [&](const TGridRow& a, const TGridRow& b) {
    int order = collator.compare(text(a, column), text(b, column));
    if (order == 0) order = collator.compare(text(a, tie), text(b, tie));
    return ascending ? order < 0 : order > 0;
  });
  ASSERT_EQ(model.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < model.Count(); ++i) ASSERT_EQ(model.RowID(i), expected[static_cast<std::size_t>(i)].ID) << i;
}

TEST(GridModelTest, SortsTextInTheLocaleAndDatesByValueWithTheirTieBreaks) {
  // The date texts are in an order that no text compare gets right
  // ("dd.mm.yyyy"), and one cell holds no date at all.
  const std::vector<TGridRow> rows = {
      Row(1, "b-2", "Zebra", "01.02.2024", 45323),  Row(2, "B-2", "apple", "31.01.2023", 44957),
      Row(3, "a-10", "Mango", "15.06.2024", 45458), Row(4, "C-1", "mango", "", std::nullopt),
      Row(5, "c-1", "Apple", "01.02.2024", 45323),
  };
  struct TCase {
    const char* Name;
    int Column;
    bool Ascending;
    std::vector<std::int32_t> Order;
  };
  const TCase cases[] = {
      {"number, case ignored, ties by description", 0, true, {3, 2, 1, 5, 4}},
      {"number descending is the exact reverse", 0, false, {4, 5, 1, 2, 3}},
      {"description, ties by number", 1, true, {2, 5, 3, 4, 1}},
      {"date by value, empty first, ties by number", 2, true, {4, 2, 1, 5, 3}},
      {"date descending", 2, false, {3, 5, 1, 2, 4}},
  };
  std::vector<TGridColumn> columns = {{"Box #"}, {"Box Desc"}, {"Stored", 50, TSortKind::Date}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGridModel model(columns);
    model.SetRows(rows);
    model.Sort(c.Column, c.Ascending);
    EXPECT_EQ(IDs(model), c.Order);
  }
}

TEST(GridModelTest, CellsIDsAndRowsOutsideTheGridAnswerNothing) {
  TGridModel model({{"Box #"}, {"Box Desc"}});
  model.SetRows({Row(7, "A & B", "x", "", std::nullopt)});
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "A & B");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Box Desc");
  EXPECT_EQ(model.RowOf(7), 0);
  EXPECT_EQ(model.RowOf(8), -1);
  EXPECT_EQ(model.RowID(1), 0);
  EXPECT_EQ(model.Cell(0, 9), "");
  EXPECT_EQ(model.Cell(-1, 0), "");
  model.SetRows({});
  model.Sort(2, true);
  EXPECT_EQ(model.rowCount(), 0);
}

// Many rows, most texts different: every row comes back as it was given
// (its cells however many, its hints and date values), and the sorts order
// them as a compare of the texts in the locale does, equal texts in other
// letter cases tying on the first column and decided by the second.
TEST(GridModelTest, ManyRowsKeepTheirCellsAndSortAsTheirTexts) {
  constexpr int Count = 3000;
  std::vector<TGridRow> rows;
  for (int i = 0; i < Count; ++i) {
    TGridRow row = Row(i + 1, (i % 2 == 0 ? "name " : "NAME ") + std::to_string((i * 7) % 1500),
                       "type " + std::to_string(i % 3), "", std::nullopt);
    if (i % 11 == 0) row.Cells.pop_back();
    if (i % 13 == 0) row.Cells.push_back("extra " + std::to_string(i));
    if (i % 17 == 0) row.Hints[1] = "hint " + std::to_string(i);
    if (i % 19 == 0) row.SortValues[2] = i;
    rows.push_back(std::move(row));
  }
  TGridModel model({{"Name"}, {"Type"}, {"Date", 50, TSortKind::Date}});
  model.SetRows(rows);
  ASSERT_EQ(model.Count(), Count);
  for (int i = 0; i < Count; ++i) {
    const TGridRow row = model.Row(i);
    const auto& given = rows[static_cast<std::size_t>(i)];
    ASSERT_EQ(row.ID, given.ID);
    ASSERT_EQ(row.Cells, given.Cells) << i;
    ASSERT_EQ(row.Hints, given.Hints) << i;
    ASSERT_EQ(row.SortValues, given.SortValues) << i;
    ASSERT_EQ(model.Hint(i, 1), given.Hints.count(1) ? given.Hints.at(1) : "");
  }
  for (const int column : {0, 1})
    for (const bool ascending : {true, false}) ExpectCollatorOrder(model, rows, column, ascending);
}

// Rows whose cells repeat only now and then (names past the sharing of
// texts) sort as ones of few texts do: a run of equal names ordered by its
// types, and a run of equal types by its names, each a small part of its
// column.
TEST(GridModelTest, ShortRunsOfEqualTextsAmongManyDifferentOnesSortAsTheirTexts) {
  std::vector<TGridRow> rows;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = i % 50 == 0 ? (i % 100 == 0 ? "Same Name" : "same name") : "name " + std::to_string(i);
    const std::string type = i % 7 == 0 ? "type x" : "type " + std::to_string((i * 13) % 3000);
    rows.push_back(Row(i + 1, name, type, "", std::nullopt));
  }
  TGridModel model({{"Name"}, {"Type"}, {"Date", 50, TSortKind::Date}});
  for (const int column : {0, 1})
    for (const bool ascending : {true, false}) ExpectCollatorOrder(model, rows, column, ascending);
}

// With a fetch block, views get the rows a block at a time, each fetch
// doubling what they hold, while every row answers the model's own calls;
// a marked row keeps its mark through a sort, fetched or not.
TEST(GridModelTest, ViewsFetchTheRowsInGrowingBlocksAndEveryRowAnswersMeanwhile) {
  std::vector<TGridRow> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(Row(i + 1, std::to_string(100000 - i), "", "", std::nullopt));
  TGridModel model({{"Number"}, {"Desc"}});
  model.SetFetchBlock(100);
  model.SetRows(rows);
  EXPECT_EQ(model.rowCount(), 100);
  EXPECT_EQ(model.Count(), 1000);
  EXPECT_EQ(model.RowID(999), 1000);
  EXPECT_EQ(model.RowOf(1000), 999);
  std::vector<int> held;
  while (model.canFetchMore({})) {
    model.fetchMore({});
    held.push_back(model.rowCount());
  }
  EXPECT_EQ(held, (std::vector<int>{200, 400, 800, 1000}));
  model.SetRows(rows);
  model.SetMarked(900, true);
  model.Fetch(450);
  EXPECT_EQ(model.rowCount(), 451);
  model.Sort(0, true);
  EXPECT_EQ(model.rowCount(), 451);
  EXPECT_EQ(model.MarkedRows(), (std::vector<int>{100}));
  EXPECT_EQ(model.RowID(100), 901);
}

// A list of many fetch blocks sorted by each column both ways: the rows a
// view reads first, before any call reaches past them, are the first rows
// of the whole sort; then every row is where the whole sort puts it, a row
// beyond the view is found by its ID and keeps its mark, and scrolling
// fetches to the end. The texts repeat in other letter cases and accents,
// are empty or missing, and one text fills more than a block, so that the
// first block ends inside runs of equal texts.
TEST(GridModelTest, AListOfManyBlocksShowsTheWholeSortsOrderFromItsFirstScreenToItsEnd) {
  // Every text but the empty one comes in two spellings of one key.
  const std::vector<std::string> names = {"Émile", "émile", "emile", "EMILE", "Zoë", "ZOË", "zoe", "ZOE", "",
                                          "ábc",   "ÁBC",   "abc",   "ABC",   "Abd", "abd", "b",   "B"};
  std::vector<TGridRow> rows;
  for (int i = 0; i < 1200; ++i) {
    std::string name = i % 5 == 0 ? names[static_cast<std::size_t>(i / 5) % names.size()]
                                  : (i % 2 == 0 ? "n " : "N ") + std::to_string((i * 37) % 301);
    std::string type = i % 3 == 0 ? "Type " + std::to_string(i % 4) : i % 3 == 1 ? "type " + std::to_string(i % 4) : "";
    TGridRow row = Row(i + 1, std::move(name), std::move(type), "", std::nullopt);
    if (i % 23 == 0) row.Cells.resize(1);
    rows.push_back(std::move(row));
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto text = CaseFoldedCell;
  TGridModel model({{"Name"}, {"Type"}, {"Date", 50, TSortKind::Date}});
  // The empty text stands alone at one end, so that blocks of both
  // parities end between two spellings of one key in one direction or the
  // other.
  for (const int block : {2, 3, 16, 17}) {
    model.SetFetchBlock(block);
    for (const int column : {0, 1}) {
      for (const bool ascending : {true, false}) {
        SCOPED_TRACE(std::to_string(block) + " a block, column " + std::to_string(column) +
                     (ascending ? " ascending" : " descending"));
        const int tie = column == 0 ? 1 : 0;
        std::vector<TGridRow> expected = rows;
        std::stable_sort(expected.begin(), expected.end(), [&](const TGridRow& a, const TGridRow& b) {
          int order = collator.compare(text(a, column), text(b, column));
          if (order == 0) order = collator.compare(text(a, tie), text(b, tie));
          return ascending ? order < 0 : order > 0;
        });
        model.SetRows(rows);
        model.SetMarked(1000, true);
        model.Sort(column, ascending);
        ASSERT_EQ(model.rowCount(), block);
        for (int i = 0; i < block; ++i) {
          const TGridRow& want = expected[static_cast<std::size_t>(i)];
          ASSERT_EQ(model.data(model.index(i, 0)).toString().toStdString(), want.Cells[0]) << i;
          ASSERT_EQ(model.RowID(i), want.ID) << i;
        }
        // Scrolling reads each fetched block as a view does; the last row,
        // found by its ID, is the whole sort's last, found before the
        // scroll in one order of the two and after it in the other.
        const auto findLast = [&] { EXPECT_EQ(model.RowOf(expected.back().ID), model.Count() - 1); };
        if (ascending) findLast();
        for (int from = block; model.canFetchMore({});) {
          model.fetchMore({});
          for (; from < model.rowCount(); ++from) {
            const TGridRow& want = expected[static_cast<std::size_t>(from)];
            ASSERT_EQ(model.data(model.index(from, 0)).toString().toStdString(), want.Cells[0]) << from;
            ASSERT_EQ(model.RowID(from), want.ID) << from;
          }
        }
        ASSERT_EQ(model.rowCount(), model.Count());
        if (!ascending) findLast();
        const auto marked =
            std::find_if(expected.begin(), expected.end(), [](const TGridRow& row) { return row.ID == 1001; });
        EXPECT_EQ(model.MarkedRows(), std::vector<int>{static_cast<int>(marked - expected.begin())});
      }
    }
  }
  // A sort given while the one before is still pending orders every row as
  // it does after a finished one.
  model.SetRows(rows);
  model.Sort(0, false);
  model.Sort(1, true);
  std::vector<TGridRow> expected = rows;
  const auto by = [&](int column, int tie, bool ascending) {
    std::stable_sort(expected.begin(), expected.end(), [&](const TGridRow& a, const TGridRow& b) {
      int order = collator.compare(text(a, column), text(b, column));
      if (order == 0) order = collator.compare(text(a, tie), text(b, tie));
      return ascending ? order < 0 : order > 0;
    });
  };
  by(0, 1, false);
  by(1, 0, true);
  for (int i = 0; i < model.Count(); ++i) ASSERT_EQ(model.RowID(i), expected[static_cast<std::size_t>(i)].ID) << i;
}

// A fill that fails far into its rows leaves the model empty, never half a
// list, and the model fills again after it.
TEST(GridModelTest, AFillThatFailsLeavesNoRowsAndTheNextFillsWhole) {
  TGridModel model({{"Name"}, {"Type"}});
  model.SetRows({Row(1, "kept", "before", "", std::nullopt)});
  const auto fill = [](int rows, bool fail) {
    return [rows, fail](const TGridRowSink& sink) {
      for (int i = 0; i < rows; ++i) {
        TGridRow row = Row(i + 1, "name " + std::to_string(i), "type " + std::to_string(i % 3), "", std::nullopt);
        sink(row);
      }
      if (fail) throw std::runtime_error("the database went away");
    };
  };
  EXPECT_THROW(model.ReadRows(fill(5000, true)), std::runtime_error);
  EXPECT_EQ(model.Count(), 0);
  EXPECT_EQ(model.rowCount(), 0);
  model.ReadRows(fill(5000, false));
  ASSERT_EQ(model.Count(), 5000);
  for (const int i : {0, 2500, 4999}) {
    EXPECT_EQ(model.Cell(i, 0), "name " + std::to_string(i));
    EXPECT_EQ(model.Cell(i, 1), "type " + std::to_string(i % 3));
  }
}

// Past the sharing of texts, one text comes back as a value of its own a
// row: the first block of either direction ends inside such a run of equal
// names in several spellings, and holds what the whole sort puts first.
TEST(GridModelTest, TheFirstBlockOfAColumnPastSharingEndsInsideARunOfOneTextInManyRows) {
  const std::vector<std::string> ends = {"aaa", "AAA", "Aaa", "zzz", "ZZZ", "Zzz"};
  std::vector<TGridRow> rows;
  for (int i = 0; i < 4000; ++i) {
    std::string name = i % 20 == 0 ? ends[static_cast<std::size_t>(i / 20) % ends.size()] : "name " + std::to_string(i);
    rows.push_back(Row(i + 1, std::move(name), "type " + std::to_string(i % 7), "", std::nullopt));
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  TGridModel model({{"Name"}, {"Type"}});
  for (const int block : {5, 150}) {
    for (const bool ascending : {true, false}) {
      SCOPED_TRACE(std::to_string(block) + (ascending ? " ascending" : " descending"));
      std::vector<TGridRow> expected = rows;
      std::stable_sort(expected.begin(), expected.end(), [&](const TGridRow& a, const TGridRow& b) {
        int order = collator.compare(CaseFoldedCell(a, 0), CaseFoldedCell(b, 0));
        if (order == 0) order = collator.compare(CaseFoldedCell(a, 1), CaseFoldedCell(b, 1));
        return ascending ? order < 0 : order > 0;
      });
      model.SetFetchBlock(block);
      model.SetRows(rows);
      model.Sort(0, ascending);
      for (int i = 0; i < block; ++i) ASSERT_EQ(model.RowID(i), expected[static_cast<std::size_t>(i)].ID) << i;
    }
  }
}

// The model's arrays move between the heap and mappings of their own as
// they grow and shrink past RowRoomMappedBytes: what was used comes along,
// and a cell longer than a mapped block reads back whole among short ones.
TEST(GridModelTest, RowRoomKeepsItsBytesAcrossTheHeapAndMappingsAndACellLongerThanABlockReadsBack) {
  constexpr std::size_t Mapped = RowRoomMappedBytes;
  struct TCase {
    std::size_t From;
    std::size_t To;
  };
  const TCase cases[] = {{100, 5000},        {5000, Mapped + 1}, {Mapped - 1, 3 * Mapped}, {3 * Mapped, Mapped + 7},
                         {Mapped + 7, 4096}, {3 * Mapped, 10}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + " to " + std::to_string(c.To));
    auto* room = static_cast<unsigned char*>(AllocateRowRoom(c.From));
    for (std::size_t i = 0; i < c.From; ++i) room[i] = static_cast<unsigned char>(i * 31 + 7);
    room = static_cast<unsigned char*>(ResizeRowRoom(room, c.From, c.From, c.To));
    const std::size_t kept = std::min(c.From, c.To);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kept; ++i) wrong += room[i] != static_cast<unsigned char>(i * 31 + 7);
    EXPECT_EQ(wrong, 0u);
    room[c.To - 1] = 1;  // all of the new size is there to write
    FreeRowRoom(room, c.To);
  }

  std::string longText(Mapped + Mapped / 2, 'x');
  for (std::size_t i = 0; i < longText.size(); i += 4093) longText[i] = static_cast<char>('a' + i % 26);
  std::vector<TGridRow> rows;
  for (int i = 0; i < 3000; ++i)
    rows.push_back(Row(i + 1, i == 1500 ? longText : "name " + std::to_string(i), "type", "", std::nullopt));
  TGridModel model({{"Name"}, {"Type"}});
  model.SetRows(rows);
  for (int i = 0; i < model.Count(); ++i) ASSERT_EQ(model.Cell(i, 0), rows[static_cast<std::size_t>(i)].Cells[0]) << i;
}

}  // namespace
}  // namespace cartavelo
