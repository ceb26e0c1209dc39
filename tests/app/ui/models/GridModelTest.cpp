// The grid model's sort: text columns in the locale with their tie-break
// column, date columns by the rows' date values whatever their texts say,
// empty dates first, and descending as the exact reverse.
#include "app/ui/models/GridModel.h"

#include <gtest/gtest.h>

#include <optional>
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

}  // namespace
}  // namespace cartavelo
