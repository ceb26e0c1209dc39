// The storage box fillers: the grid's rows against a fixture of boxes with
// locations, check-outs and destroyed boxes, the box lists for each kind of
// control, and the list of deleted boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/data/AppState.h"
#include "app/data/TStorageBox.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/DateTime.h"
#include "tests/app/data/FolderTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;
using brisel::TDateTime;

// The tests fill this by position, as in {"A-1", "Tax & Legal", 1, created, 0}, so a new or moved
// field must be matched in each of those lists.
struct TBoxFixture {
  std::string Number;
  std::string Desc;
  std::int32_t LocationID;
  TDateTime Created;
  TDateTime Destroyed;  // 0: not destroyed
};

class StorageBoxFillerTest : public testing_support::FolderTablesTest {
 protected:
  StorageBoxFillerTest() {
    AddLocation(1, "Basement & Annex");
    AddLocation(2, "Attic");
  }

  std::int32_t SaveBox(const TBoxFixture& fixture) {
    TStorageBoxRecClass box(Context());
    box.SetBoxNum(fixture.Number);
    box.SetBoxDesc(fixture.Desc);
    box.SetLocationID(fixture.LocationID);
    box.SetCreateDate(fixture.Created);
    // A fixed 365 days, not a calendar year: a box made on 2024-01-31 gets 2025-01-30 because 2024
    // has a leap day, while one made on 2024-07-04, after that day, gets 2025-07-04.
    box.SetShreadDate(fixture.Created + 365);
    box.SetDateShreaded(fixture.Destroyed);
    EXPECT_TRUE(box.Save("tester"));
    return box.BoxID;
  }
  // Check-outs of the box: the open ones have no check-in date.
  void AddCheckOuts(std::int32_t boxID, int open, int closed) {
    brisel::TBriselTable& table = *Module->tblBoxControl;
    // The open check-outs come first. With open 2 and closed 1, rows 0 and 1 get no check-in date
    // and row 2 is checked in on 2024-04-03.
    for (int i = 0; i < open + closed; ++i) {
      table.Append();
      // The counter belongs to the fixture, so control IDs stay distinct when one test adds
      // check-outs to several boxes.
      table.FieldByName("ControlID")->SetAsInteger(++LastControlID);
      table.FieldByName("BoxID")->SetAsInteger(boxID);
      table.FieldByName("CheckOutDate")->SetAsDateTime(EncodeDate(2024, 3, 1 + i));
      table.FieldByName("CheckedOutTo")->SetAsString("Ann");
      if (i >= open) table.FieldByName("CheckInDate")->SetAsDateTime(EncodeDate(2024, 4, 1 + i));
      table.Post();
    }
  }
  void DeleteBox(std::int32_t boxID) {
    TStorageBoxRecClass box(Context());
    box.BoxID = boxID;
    box.Load();
    ASSERT_TRUE(box.Lock("tester"));
    ASSERT_TRUE(box.Delete("tester", false));
  }

  std::int32_t LastControlID = 0;
};

// Takes a copy and sorts it, so the tests do not depend on the order the filler answers. The
// expected rows stand in saving order, which relies on later boxes getting higher IDs.
std::vector<TGridRow> ByID(std::vector<TGridRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const TGridRow& a, const TGridRow& b) { return a.ID < b.ID; });
  return rows;
}

TEST_F(StorageBoxFillerTest, TheGridShowsEachBoxOnceWithItsStateLocationAndDates) {
  // Two open check-outs and a closed one must still give a single row, marked "Checked Out".
  const std::int32_t out = SaveBox({"A-1", "Tax & Legal", 1, EncodeDate(2024, 1, 31), 0});
  AddCheckOuts(out, 2, 1);
  // Location 99 has no row and gives "<Unknown Location>". Both check-outs are closed, so the
  // state stays blank.
  const std::int32_t returned = SaveBox({"A-2", "Returned", 99, EncodeDate(2023, 12, 1), 0});
  AddCheckOuts(returned, 0, 2);
  // This box is destroyed and also has an open check-out: "Destroyed" has to win over "Checked
  // Out".
  const std::int32_t destroyed = SaveBox({"A-3", "Shredded", 2, EncodeDate(2020, 2, 29), EncodeDate(2024, 6, 1)});
  AddCheckOuts(destroyed, 1, 0);
  const std::int32_t plain = SaveBox({"A-4", "No location", 0, EncodeDate(2024, 7, 4), 0});

  struct TCase {
    std::string Format;
    std::vector<std::vector<std::string>> Cells;
  };
  const std::vector<TCase> cases = {
      {"mm/dd/yyyy",
       {{"A-1", "Tax & Legal", "Basement & Annex", "01/31/2024", "01/30/2025", "Checked Out", "N", std::to_string(out)},
        {"A-2", "Returned", "<Unknown Location>", "12/01/2023", "11/30/2024", "", "N", std::to_string(returned)},
        {"A-3", "Shredded", "Attic", "02/29/2020", "02/28/2021", "Destroyed", "Y", std::to_string(destroyed)},
        {"A-4", "No location", "<Unknown Location>", "07/04/2024", "07/04/2025", "", "N", std::to_string(plain)}}},
      {"dd.mm.yyyy",
       {{"A-1", "Tax & Legal", "Basement & Annex", "31.01.2024", "30.01.2025", "Checked Out", "N", std::to_string(out)},
        {"A-2", "Returned", "<Unknown Location>", "01.12.2023", "30.11.2024", "", "N", std::to_string(returned)},
        {"A-3", "Shredded", "Attic", "29.02.2020", "28.02.2021", "Destroyed", "Y", std::to_string(destroyed)},
        {"A-4", "No location", "<Unknown Location>", "04.07.2024", "04.07.2025", "", "N", std::to_string(plain)}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Format);
    State.ProgramDateFormat = c.Format;
    const TGridFill fill = FillStorageBoxGrid(Context());
    const std::vector<TGridRow> rows = ByID(fill.Rows);
    ASSERT_EQ(rows.size(), c.Cells.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Cells, c.Cells[i]);
      // The last of the eight cells repeats the row's ID as text.
      EXPECT_EQ(std::to_string(rows[i].ID), c.Cells[i][7]);
    }
    EXPECT_FALSE(fill.HasDeleted);
  }

  // The dates travel as values too, so that the grid sorts by date whatever
  // the format; a box without dates has none.
  AddBox(900, "Z-1", "Undated", 1, "");
  // Copied into ordered maps so that the comparison does not depend on how the row keeps its
  // pairs. Keys 3 and 4 are the positions of the creation and destroy dates among the cells.
  std::vector<std::map<int, double>> sortValues;
  for (const TGridRow& row : ByID(FillStorageBoxGrid(Context()).Rows)) {
    sortValues.emplace_back(row.SortValues.begin(), row.SortValues.end());
  }
  const std::map<int, double> none;
  EXPECT_EQ(sortValues,
            (std::vector<std::map<int, double>>{{{3, EncodeDate(2024, 1, 31)}, {4, EncodeDate(2024, 1, 31) + 365}},
                                                {{3, EncodeDate(2023, 12, 1)}, {4, EncodeDate(2023, 12, 1) + 365}},
                                                {{3, EncodeDate(2020, 2, 29)}, {4, EncodeDate(2020, 2, 29) + 365}},
                                                {{3, EncodeDate(2024, 7, 4)}, {4, EncodeDate(2024, 7, 4) + 365}},
                                                none}));
  // The undated box must go before the count below: four fixture boxes less the deleted one leave
  // 3 rows.
  Execute("DELETE FROM Box WHERE BoxID = 900");

  DeleteBox(plain);
  EXPECT_TRUE(FillStorageBoxGrid(Context()).HasDeleted);
  EXPECT_EQ(FillStorageBoxGrid(Context()).Rows.size(), 3u);
}

TEST_F(StorageBoxFillerTest, TheListsShowTheBoxesInNumberOrderAsEachControlWantsThem) {
  // Saved out of number order and with one lower-case number. Sorting by ID would put B-2 first,
  // and so would comparing bytes; the expected a-1, B-2, C-3 needs an order that ignores case.
  const std::int32_t two = SaveBox({"B-2", "Two", 1, EncodeDate(2024, 1, 1), 0});
  const std::int32_t one = SaveBox({"a-1", "One", 2, EncodeDate(2024, 1, 1), 0});
  const std::int32_t three = SaveBox({"C-3", "Three", 1, EncodeDate(2024, 1, 1), 0});
  struct TCase {
    TBoxListTarget Target;
    std::int32_t LocationID;
    bool WithNewItem;
    std::vector<std::pair<std::string, std::int32_t>> Rows;
  };
  // Location 0 stands for all locations. The item for a new box comes first with ID 0, and only in
  // the combo box: the other two targets ask for it as well and get none. The string list puts the
  // description before the number.
  const std::vector<TCase> cases = {
      {TBoxListTarget::ComboBox,
       0,
       true,
       {{"<New Storage Box>", 0}, {"a-1 (One)", one}, {"B-2 (Two)", two}, {"C-3 (Three)", three}}},
      {TBoxListTarget::ComboBox, 2, false, {{"a-1 (One)", one}}},
      {TBoxListTarget::ListBox, 1, true, {{"B-2 (Two)", two}, {"C-3 (Three)", three}}},
      {TBoxListTarget::StringList, 0, true, {{"One (a-1)", one}, {"Two (B-2)", two}, {"Three (C-3)", three}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Target));
    SCOPED_TRACE(c.LocationID);
    std::vector<std::pair<std::string, std::int32_t>> rows;
    for (const TListRow& row : FillStorageBoxList(Context(), c.Target, c.LocationID, c.WithNewItem))
      rows.emplace_back(row.Text, row.ID);
    EXPECT_EQ(rows, c.Rows);
    EXPECT_TRUE(Module->tblBox->IndexName().empty()) << "the table is back on its primary index";
  }

  DeleteBox(two);
  DeleteBox(one);
  std::vector<std::pair<std::string, std::int32_t>> deleted;
  for (const TListRow& row : ListDeletedBoxes(Context())) deleted.emplace_back(row.Text, row.ID);
  // This sort compares bytes, so "B-2|Two" comes before "a-1|One", unlike the order of the lists
  // above.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::pair<std::string, std::int32_t>>{{"B-2|Two", two}, {"a-1|One", one}}));
}

}  // namespace
}  // namespace cartavelo
