// The folder search and the folder fillers: the search fields and match
// modes, search texts that hold SQL's quotes, separators and wildcards, and
// the rows of the folder list, grid and deleted-folder list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/data/DataScopes.h"
#include "app/data/TFolder.h"
#include "app/data/TextsByID.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "engine/storage/table/DataTable.h"
#include "tests/app/data/FolderTestSupport.h"

namespace cartavelo {
namespace {

class FolderSearchTest : public testing_support::FolderTablesTest {
 protected:
  FolderSearchTest() {
    AddPeriod(1, "2024");
    AddPeriod(2, "2025");
    AddCategory(3, "Finance");
    AddDocType(1, "Invoices", 7, "Y", 3);
    AddDocType(2, "Letters", 7, "M", 0);
    AddLocation(1, "Basement");
    AddBox(1, "B-1", "Archive Shelf", 1, "fragile papers");
    AddBox(2, "B-2", "Attic", 0, "dusty");
    AddLabel(5, "Abbot Ltd");
    AddLabel(6, "Babbage & Co");
    AddLabel(7, "O'Brien; 50% _x\"");
    AddLabel(8, "O'Brien; 50X xx\"");
    Unnamed = SaveFolder("", 1, 1, 3, {5}, 1, "yearly returns");               // one label, box 1
    Named = SaveFolder("Tabby Folder", 1, 2, 0, {5, 6}, 2, "abstract notes");  // two labels, box 2
    Quoted = SaveFolder("", 2, 1, 3, {7}, 0, "a 100% sure; it's \"odd\"");     // in no box
    Lookalike = SaveFolder("", 2, 2, 0, {8}, -1, "a 1000 sure; its odd");      // box deleted
  }

  static std::vector<std::int32_t> Ids(const TGridFill& fill) {
    std::vector<std::int32_t> ids;
    for (const TGridRow& row : fill.Rows) ids.push_back(row.ID);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::int32_t> Sorted(std::vector<std::int32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::int32_t Unnamed = 0;
  std::int32_t Named = 0;
  std::int32_t Quoted = 0;
  std::int32_t Lookalike = 0;
};

TEST_F(FolderSearchTest, EachFieldAndMatchModeFindsItsFolders) {
  struct TCase {
    std::string Text;
    std::string_view Field;
    std::string Mode;
    std::vector<std::int32_t> Expected;
  };
  const std::vector<TCase> cases = {
      // "Folder": an unnamed folder by its labels, a named one by its name.
      {"ab", SearchByFolder, "Start", {Unnamed}},
      {"ab", SearchByFolder, "Anywhere", {Unnamed, Named}},
      {"TABBY", SearchByFolder, "Start", {Named}},
      {"babbage", SearchByFolder, "Anywhere", {}},
      // Label names, whatever folder holds them.
      {"ab", SearchByLabelName, "Start", {Unnamed, Named}},
      {"bab", SearchByLabelName, "Start", {Named}},
      {"BAGE", SearchByLabelName, "Anywhere", {Named}},
      {"brien", SearchByLabelName, "Start", {}},
      // The box's description and comments.
      {"arch", SearchByBoxDesc, "Start", {Unnamed}},
      {"t", SearchByBoxDesc, "Anywhere", {Named}},
      {"PAPERS", SearchByBoxComment, "Anywhere", {Unnamed}},
      {"papers", SearchByBoxComment, "Start", {}},
      // The folder's comments.
      {"abstract", SearchByFolderComment, "Start", {Named}},
      {"RETURNS", SearchByFolderComment, "Anywhere", {Unnamed}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text + " in " + std::string(c.Field) + " " + c.Mode);
    EXPECT_EQ(Ids(FillFolderSearchGrid(Context(), c.Text, c.Field, 0, 0, 0, c.Mode)), Sorted(c.Expected));
  }
  // The filters narrow the result; none gives every folder.
  EXPECT_EQ(Ids(FillFolderSearchGrid(Context(), "ab", SearchByLabelName, 0, 2, 0, "Start")),
            std::vector<std::int32_t>{Named});
  EXPECT_EQ(Ids(FillFolderSearchGrid(Context(), "", SearchByLabelName, 3, 0, 2, "Start")),
            std::vector<std::int32_t>{Quoted});
  EXPECT_EQ(Ids(FillFolderSearchGrid(Context(), "", SearchByLabelName, 0, 0, 0, "Start")),
            Sorted({Unnamed, Named, Quoted, Lookalike}));
}

TEST_F(FolderSearchTest, QuotesSeparatorsAndWildcardsAreMatchedLiterally) {
  struct TCase {
    std::string Text;
    std::string_view Field;
    std::vector<std::int32_t> Expected;
  };
  const std::vector<TCase> cases = {
      {"O'Brien", SearchByLabelName, {Quoted, Lookalike}},
      {"o'brien; 50%", SearchByLabelName, {Quoted}},
      {"50% _", SearchByLabelName, {Quoted}},
      {"_x\"", SearchByLabelName, {Quoted}},
      {"%", SearchByLabelName, {Quoted}},
      {"_", SearchByLabelName, {Quoted}},
      {"\"", SearchByLabelName, {Quoted, Lookalike}},
      {"100%", SearchByFolderComment, {Quoted}},
      {"it's \"odd\"", SearchByFolderComment, {Quoted}},
      {"'); delete from Folder; --", SearchByFolderComment, {}},
      {"' or ''='", SearchByFolder, {}},
      {"\\", SearchByLabelName, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Ids(FillFolderSearchGrid(Context(), c.Text, c.Field, 0, 0, 0, "Anywhere")), Sorted(c.Expected));
  }
  EXPECT_EQ(FolderIDs().size(), 4u) << "a search changes nothing";
  EXPECT_EQ(ContentRows().size(), 5u);
}

TEST_F(FolderSearchTest, TheSearchRowsCarryTheBoxTextsAndTheBoxCommentsAsHint) {
  const TGridFill fill = FillFolderSearchGrid(Context(), "", SearchByLabelName, 0, 0, 0, "Start");
  ASSERT_EQ(fill.Rows.size(), 4u);
  for (const TGridRow& row : fill.Rows) {
    SCOPED_TRACE(row.ID);
    std::vector<std::string> expected;
    std::map<int, std::string> hints;
    if (row.ID == Unnamed) {
      expected = {"Abbot Ltd",           "2024", "Invoices", "B-1", "Archive Shelf", "Basement", "N", "1",
                  std::to_string(row.ID)};
      hints[3] = "fragile papers";
    } else if (row.ID == Named) {
      expected = {"Tabby Folder",        "2024", "Letters", "B-2", "Attic", "<Unknown Location>", "N", "2",
                  std::to_string(row.ID)};
      hints[3] = "dusty";
    } else if (row.ID == Quoted) {
      expected = {"O'Brien; 50% _x\"", "2025", "Invoices", "", "", "", "N", "", std::to_string(row.ID)};
    } else {
      expected = {"O'Brien; 50X xx\"", "2025", "Letters", "", "", "", "N", "", std::to_string(row.ID)};
    }
    EXPECT_EQ(row.Cells, expected);
    EXPECT_EQ(row.Hints, hints);
  }
}

TEST_F(FolderSearchTest, TheFolderListAndGridShowEachFolderOnce) {
  const std::vector<TFolderListRow> all = FillFolderList(Context(), 0, 0, false, 0);
  ASSERT_EQ(all.size(), 4u);
  for (const TFolderListRow& row : all) {
    if (row.Row.ID == Named) {
      EXPECT_EQ(row.Row.Text, "Tabby Folder - 2024 Letters");
      EXPECT_EQ(row.Detail.CategoryDesc, "");
    } else if (row.Row.ID == Unnamed) {
      EXPECT_EQ(row.Row.Text, "Abbot Ltd - 2024 Invoices");
      EXPECT_EQ(row.Detail.CategoryDesc, "Finance");
    }
    EXPECT_EQ(row.Detail.FolderID, row.Row.ID);
  }
  std::vector<std::int32_t> unassigned;
  for (const TFolderListRow& row : FillFolderList(Context(), 0, 0, true, 0)) unassigned.push_back(row.Row.ID);
  EXPECT_EQ(Sorted(unassigned), Sorted({Quoted, Lookalike})) << "in no box, or in a deleted one";
  std::vector<std::int32_t> filtered;
  for (const TFolderListRow& row : FillFolderList(Context(), 1, 0, false, 3)) filtered.push_back(row.Row.ID);
  EXPECT_EQ(filtered, std::vector<std::int32_t>{Unnamed});

  const TGridFill grid = FillFolderGrid(Context(), {});
  EXPECT_EQ(Ids(grid), Sorted({Unnamed, Named, Quoted, Lookalike}));
  EXPECT_FALSE(grid.HasDeleted);
  for (const TGridRow& row : grid.Rows) {
    if (row.ID == Unnamed) {
      EXPECT_EQ(row.Cells,
                (std::vector<std::string>{"Abbot Ltd", "2024", "Invoices", "Finance", "N", std::to_string(Unnamed)}));
    }
    if (row.ID == Named) {
      EXPECT_EQ(row.Cells, (std::vector<std::string>{"Tabby Folder", "2024", "Letters", "<No Document Category>", "N",
                                                     std::to_string(Named)}));
    }
  }
  EXPECT_EQ(Ids(FillFolderGrid(Context(), {.PeriodID = 2, .DocTypeID = 1, .DocCategoryID = 3})),
            std::vector<std::int32_t>{Quoted});
}

// Older sample packs saved a one-label folder with the label's name of the
// day as its own; every list shows such a folder by the label's name as it
// is now, as the folder form does.
TEST_F(FolderSearchTest, AFolderOfOneLabelNameIsListedByThatNameAsItIsNow) {
  const std::int32_t stale = SaveFolder("Abbot Ltd", 2, 2, 0, {5});
  Execute("UPDATE LabelName SET LabelName = 'Abbot & Sons' WHERE LabelID = 5");
  const auto names = [](const std::vector<TGridRow>& rows) {
    std::map<std::int32_t, std::string> byId;
    for (const TGridRow& row : rows) byId[row.ID] = row.Cells[0];
    return byId;
  };
  std::map<std::int32_t, std::string> listed;
  for (const TFolderListRow& row : FillFolderList(Context(), 0, 0, false, 0)) listed[row.Row.ID] = row.Detail.Name;
  const std::pair<const char*, std::map<std::int32_t, std::string>> lists[] = {
      {"grid", names(FillFolderGrid(Context(), {}).Rows)},
      {"search", names(FillFolderSearchGrid(Context(), "", SearchByLabelName, 0, 0, 0, "Start").Rows)},
      {"list", listed},
  };
  for (const auto& [what, byId] : lists) {
    EXPECT_EQ(byId.at(stale), "Abbot & Sons") << what;
    EXPECT_EQ(byId.at(Unnamed), "Abbot & Sons") << what;
    EXPECT_EQ(byId.at(Named), "Tabby Folder") << what;
  }
}

TEST_F(FolderSearchTest, DeletedFoldersAreListedByNameOrLabelWithPeriodAndType) {
  for (const std::int32_t id : {Named, Quoted}) {
    TFolderRecClass folder(Context());
    folder.FolderID = id;
    folder.Load();
    ASSERT_TRUE(folder.Lock("tester"));
    ASSERT_TRUE(folder.Delete("tester", false));
  }
  const std::vector<TListRow> rows = ListDeletedFolders(Context());
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::pair<std::int32_t, std::string>> listed;
  for (const TListRow& row : rows) listed.emplace_back(row.ID, row.Text);
  std::sort(listed.begin(), listed.end());
  std::vector<std::pair<std::int32_t, std::string>> expected = {{Named, "Tabby Folder|2024 - Letters"},
                                                                {Quoted, "O'Brien; 50% _x\"|2025 - Invoices"}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(FillFolderGrid(Context(), {}).HasDeleted);
}

// The grid holds what the one grouped query over the folder joins gives, for
// every filter: a folder of several labels and no name of its own by the
// largest of their names, a folder whose label or reference rows are gone by
// what remains, folders far apart in ID order as near ones.
class FolderGridRowsTest : public testing_support::FolderTablesTest {
 protected:
  void AddFolder(std::int32_t id, std::string_view desc, std::int32_t period, std::int32_t type, std::int32_t category,
                 const std::vector<std::int32_t>& labels, bool destroyed = false) {
    Execute(
        "INSERT INTO Folder (FolderID, DocCategoryID, DocTypeID, PeriodID, FolderDesc, BoxID, ShreadedFlag) "
        "VALUES (" +
        std::to_string(id) + ", " + std::to_string(category) + ", " + std::to_string(type) + ", " +
        std::to_string(period) + ", " + Quoted(desc) + ", 0, " + (destroyed ? "true" : "false") + ")");
    for (const std::int32_t label : labels)
      Execute("INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (" +
              std::to_string(id) + ", " + std::to_string(label) + ", " + std::to_string(period) + ", " +
              std::to_string(type) + ", " + std::to_string(category) + ")");
  }
  // Folders of one, several and no labels, of reference rows present and
  // missing, with IDs near and far apart.
  void AddMixedFolders() {
    AddPeriod(1, "2024");
    AddPeriod(2, "2025");
    Execute("INSERT INTO Period (PeriodID, ActiveFlag) VALUES (3, 'Y')");
    AddCategory(3, "Finance");
    AddDocType(1, "Invoices", 7, "Y", 3);
    AddDocType(2, "Letters", 7, "M", 0);
    AddLabel(10, "zeta ltd");
    AddLabel(11, "Alpha");
    AddLabel(12, "beta");
    AddLabel(13, "\xC3\x89mile");
    AddLabel(14, "Emil");
    AddFolder(1, "", 1, 1, 3, {11, 10, 12});
    AddFolder(2, "Own Name", 1, 2, 0, {10, 11}, true);
    AddFolder(3, "", 2, 1, 3, {});
    AddFolder(4, "Stale", 3, 2, 4, {12});
    AddFolder(5000, "", 9, 7, 3, {13, 14});
    AddFolder(9000, "", 1, 1, 3, {15});
    AddFolder(9001, "Kept", 1, 2, 3, {15});
    AddFolder(20000, "", 2, 2, 3, {10, 15}, true);
    AddFolder(20001, "", 2, 1, 3, {15, 16});
    // Label IDs far apart beside the few labels, and a period of its own far
    // beyond the others, each one row of a table whose IDs are sparse.
    AddLabel(700000, "far label");
    AddPeriod(900000, "far period");
    AddFolder(20002, "", 900000, 1, 3, {700000});
    AddFolder(20003, "", 900001, 1, 3, {699999});
  }
  // The rows of the grouped query, named as the folder lists name them.
  std::map<std::int32_t, std::vector<std::string>> Joined(const TFolderFilter& filter) {
    std::string where;
    const auto add = [&where](const std::string& condition) {
      where += (where.empty() ? " where " : " and ") + condition;
    };
    if (filter.PeriodID > 0) add("F.PeriodID = " + std::to_string(filter.PeriodID));
    if (filter.DocTypeID > 0) add("F.DocTypeID = " + std::to_string(filter.DocTypeID));
    if (filter.DocCategoryID > 0) add("D.DocCategoryID = " + std::to_string(filter.DocCategoryID));
    auto query = Context().Data.NewQuery(
        "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc, D.CategoryDesc, F.ShreadedFlag, Count(C.LabelID) "
        "as LabelCount, Max(L.LabelName) as OneLabel from Folder F LEFT OUTER JOIN DocType T on F.DocTypeID = "
        "T.DocTypeID LEFT OUTER JOIN Period P on F.PeriodID = P.PeriodID LEFT OUTER JOIN DocCategory D on "
        "F.DocCategoryID = D.DocCategoryID LEFT OUTER JOIN FolderContent C on F.FolderID = C.FolderID LEFT "
        "OUTER JOIN LabelName L on C.LabelID = L.LabelID" +
        where + " group by 1");
    query->Open();
    std::map<std::int32_t, std::vector<std::string>> rows;
    const auto text = [&](const char* field, const char* ifNull) {
      return query->FieldByName(field)->IsNull() ? std::string(ifNull) : query->FieldByName(field)->AsString();
    };
    for (; !query->Eof(); query->Next()) {
      const std::int32_t id = query->FieldByName("FolderID")->AsInteger();
      const bool oneLabel =
          query->FieldByName("LabelCount")->AsInteger() == 1 && !query->FieldByName("OneLabel")->IsNull();
      const std::string desc = query->FieldByName("FolderDesc")->AsString();
      const std::string name = oneLabel ? text("OneLabel", "") : desc.empty() ? text("OneLabel", "") : desc;
      rows[id] = {name,
                  text("PeriodDesc", "<Unknown Period>"),
                  text("TypeDesc", "<Unassigned Document Type>"),
                  text("CategoryDesc", "<No Document Category>"),
                  query->FieldByName("ShreadedFlag")->AsBoolean() ? "Y" : "N",
                  std::to_string(id)};
    }
    query->Close();
    return rows;
  }
  // The grid's rows as the window's model takes them from the stream: the
  // cells copied, the row left to the filler to write over.
  std::map<std::int32_t, std::vector<std::string>> Streamed(const TFolderFilter& filter) {
    std::map<std::int32_t, std::vector<std::string>> rows;
    FillFolderGrid(Context(), filter, [&rows](TGridRow& row) { rows[row.ID] = row.Cells; });
    return rows;
  }
};

TEST_F(FolderGridRowsTest, TheGridHoldsWhatTheGroupedJoinGivesForEveryFilter) {
  AddMixedFolders();
  const TFolderFilter filters[] = {{},
                                   {.PeriodID = 1},
                                   {.PeriodID = 2},
                                   {.PeriodID = 9},
                                   {.DocTypeID = 1},
                                   {.DocTypeID = 7},
                                   {.DocCategoryID = 3},
                                   {.DocCategoryID = 4},
                                   {.PeriodID = 1, .DocTypeID = 2, .DocCategoryID = 3}};
  for (const TFolderFilter& filter : filters) {
    SCOPED_TRACE(std::to_string(filter.PeriodID) + "/" + std::to_string(filter.DocTypeID) + "/" +
                 std::to_string(filter.DocCategoryID));
    std::map<std::int32_t, std::vector<std::string>> grid;
    std::vector<std::int32_t> order;
    for (TGridRow& row : FillFolderGrid(Context(), filter).Rows) {
      order.push_back(row.ID);
      grid[row.ID] = std::move(row.Cells);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "in ID order, as rows that tie keep it";
    EXPECT_EQ(grid, Joined(filter));
    EXPECT_EQ(Streamed(filter), grid);
  }
  // What the join gives, spelled out.
  std::map<std::int32_t, std::string> names;
  for (const TGridRow& row : FillFolderGrid(Context(), {}).Rows) names[row.ID] = row.Cells[0];
  EXPECT_EQ(names, (std::map<std::int32_t, std::string>{{1, "zeta ltd"},
                                                        {2, "Own Name"},
                                                        {3, ""},
                                                        {4, "beta"},
                                                        {5000, Joined({}).at(5000)[0]},
                                                        {9000, ""},
                                                        {9001, "Kept"},
                                                        {20000, "zeta ltd"},
                                                        {20001, ""},
                                                        {20002, "far label"},
                                                        {20003, ""}}));
  EXPECT_NE(names.at(5000), "");
}

// A folder is shown by the name of its only label, else by its own name,
// else by the largest of its labels' names in the order of the bytes; a
// label without a row or without a name counts for the number of labels
// only. The labels' names are read by their keys, close ones as one stretch
// of the label table: chosen IDs one stretch gap apart and one more, IDs
// that are missing at a stretch's start and past the table's last row, and
// far ones beside them. Folders lie at and around the ends of spans of
// 4,096 IDs. The whole list and the list of unboxed folders name them alike.
TEST_F(FolderGridRowsTest, AFolderOfSeveralLabelsIsShownByTheLargestOfTheNamesThereAre) {
  AddLabel(1, "apple");
  AddLabel(2, "Banana");
  AddLabel(3, "Client 1");
  AddLabel(4, "Client 10");
  AddLabel(5, "\xC3\x89mile");
  AddLabel(6, "Zed");
  Execute("INSERT INTO LabelName (LabelID, ActiveFlag) VALUES (7, 'Y')");  // no name
  AddLabel(8, "gone");
  Execute("DELETE FROM LabelName WHERE LabelID = 8");
  const std::int32_t gap = StretchGap;
  AddLabel(100, "stretch start");
  AddLabel(100 + gap, "one gap on");
  AddLabel(100 + 2 * gap + 1, "one past the gap");
  const std::int32_t pastTheEnd = 100 + 4 * gap;  // no row
  struct TCase {
    std::int32_t FolderID;
    std::string_view Desc;
    std::vector<std::int32_t> Labels;
    std::string_view Shown;
  };
  const std::vector<TCase> cases = {
      {10, "", {}, ""},
      {11, "", {1}, "apple"},
      {12, "", {1, 2}, "apple"},
      {13, "", {2, 3, 4}, "Client 10"},
      {14, "", {3, 5, 6}, "\xC3\x89mile"},
      {15, "", {7}, ""},
      {16, "", {7, 8}, ""},
      {17, "", {8}, ""},
      {18, "", {8, 2}, "Banana"},
      {19, "", {7, 3}, "Client 1"},
      {20, "Own", {1, 2}, "Own"},
      {21, "Own", {1}, "apple"},
      {22, "Own", {8}, "Own"},
      {23, "Own", {}, "Own"},
      {24, "", {100, 100 + gap}, "stretch start"},
      {25, "", {100 + 2 * gap + 1}, "one past the gap"},
      {26, "", {pastTheEnd}, ""},
      {27, "", {2, pastTheEnd}, "Banana"},
      {4104, "", {1, 2, 3}, "apple"},
      {4105, "", {4, 6}, "Zed"},
      {4106, "", {5, 6}, "\xC3\x89mile"},
      {4107, "", {}, ""},
      {100000, "", {6, 100 + gap}, "one gap on"},
  };
  // The contents' unique index holds a label once a period and type: each
  // folder has a period of its own.
  for (const TCase& folder : cases) AddFolder(folder.FolderID, folder.Desc, folder.FolderID, 1, 3, folder.Labels);
  std::map<std::int32_t, std::string> expected;
  for (const TCase& folder : cases) expected[folder.FolderID] = folder.Shown;
  for (const bool far : {false, true}) {
    SCOPED_TRACE(far ? "with far label IDs" : "label IDs close together");
    if (far) {
      AddLabel(2'000'000'000, "far");
      AddFolder(200000, "", 200000, 1, 3, {1, 2'000'000'000});
      AddFolder(200001, "", 200001, 1, 3, {2'000'000'001, 2});
      expected[200000] = "far";
      expected[200001] = "Banana";
    }
    std::map<std::int32_t, std::vector<std::string>> grid;
    std::map<std::int32_t, std::string> shown;
    for (TGridRow& row : FillFolderGrid(Context(), {}).Rows) {
      shown[row.ID] = row.Cells[0];
      grid[row.ID] = std::move(row.Cells);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(grid, Joined({}));
    EXPECT_EQ(Streamed({}), grid);
    Execute("UPDATE Folder SET BoxID = 7 WHERE FolderID <> 14");
    for (const bool unboxed : {false, true})
      for (const TFolderListRow& row : FillFolderList(Context(), 0, 0, unboxed, 0))
        EXPECT_EQ(row.Detail.Name, expected.at(row.Row.ID)) << row.Row.ID << (unboxed ? " unboxed" : "");
    Execute("UPDATE Folder SET BoxID = 0");
  }
}

// Without a filter the folder list reads every folder as the grid does, as a
// stream; with one it runs the grouped query. Both give the same rows: the
// lists of each period together are the whole list, boxed or not.
TEST_F(FolderGridRowsTest, TheWholeFolderListHoldsWhatTheGroupedQueryGivesPeriodByPeriod) {
  AddMixedFolders();
  Execute("UPDATE Folder SET BoxID = 7 WHERE FolderID IN (2, 9000)");
  Execute("UPDATE Folder SET BoxID = NULL WHERE FolderID = 3");
  Execute("UPDATE Folder SET BoxID = -1 WHERE FolderID = 4");
  const auto fields = [](const TFolderListRow& row) {
    return std::vector<std::string>{row.Row.Text, row.Detail.Name, row.Detail.PeriodDesc, row.Detail.TypeDesc,
                                    row.Detail.CategoryDesc};
  };
  for (const bool unboxed : {false, true}) {
    SCOPED_TRACE(unboxed ? "unboxed" : "all");
    std::map<std::int32_t, std::vector<std::string>> whole;
    std::vector<std::int32_t> order;
    for (const TFolderListRow& row : FillFolderList(Context(), 0, 0, unboxed, 0)) {
      EXPECT_EQ(row.Row.ID, row.Detail.FolderID);
      order.push_back(row.Row.ID);
      whole[row.Row.ID] = fields(row);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    std::map<std::int32_t, std::vector<std::string>> byPeriod;
    for (const std::int32_t period : {1, 2, 3, 9, 900000, 900001})
      for (const TFolderListRow& row : FillFolderList(Context(), period, 0, unboxed, 0))
        byPeriod[row.Row.ID] = fields(row);
    EXPECT_EQ(whole, byPeriod);
    EXPECT_EQ(whole.size(), unboxed ? 8u : 11u) << "boxed, and a null box, are left out";
  }
}

// A few unboxed folders among many are found through the index of folders by
// box, by the grouped query: the list holds them as the whole list shows
// them, in ID order.
TEST_F(FolderGridRowsTest, AFewUnboxedFoldersAreListedAsTheWholeListShowsThem) {
  AddMixedFolders();
  // Named and unnamed, of one label and of two (each label its own).
  for (std::int32_t id = 30001; id <= 30040; ++id) {
    AddLabel(id, "label " + std::to_string(id));
    AddLabel(id + 1000, "other " + std::to_string(id));
    std::vector<std::int32_t> labels{id};
    if (id % 3 != 0) labels.push_back(id + 1000);
    AddFolder(id, id % 2 == 0 ? "" : "Boxed", 1 + id % 3, 1 + id % 2, 3, labels);
  }
  Execute("UPDATE Folder SET BoxID = 7 WHERE FolderID NOT IN (1, 3, 4, 30002)");
  Execute("UPDATE Folder SET BoxID = NULL WHERE FolderID = 3");
  Execute("UPDATE Folder SET BoxID = -1 WHERE FolderID = 4");
  const auto fields = [](const TFolderListRow& row) {
    return std::vector<std::string>{row.Row.Text, row.Detail.Name, row.Detail.PeriodDesc, row.Detail.TypeDesc,
                                    row.Detail.CategoryDesc};
  };
  std::map<std::int32_t, std::vector<std::string>> whole;
  for (const TFolderListRow& row : FillFolderList(Context(), 0, 0, false, 0)) whole[row.Row.ID] = fields(row);
  ASSERT_EQ(whole.size(), 51u);
  std::vector<std::int32_t> order;
  std::map<std::int32_t, std::vector<std::string>> unboxed;
  for (const TFolderListRow& row : FillFolderList(Context(), 0, 0, true, 0)) {
    EXPECT_EQ(row.Row.ID, row.Detail.FolderID);
    order.push_back(row.Row.ID);
    unboxed[row.Row.ID] = fields(row);
  }
  EXPECT_EQ(order, (std::vector<std::int32_t>{1, 4, 30002}));
  for (const auto& [id, row] : unboxed) EXPECT_EQ(row, whole.at(id)) << id;
}

class FolderGridLocksTest : public testing_support::FolderTablesTest {};

// The grid's scan of a shared folder table reads its folders and contents
// under a few holds of their read locks, not a lock call pair for every
// stretch of records a cache miss brings in; and gives every lock back.
TEST_F(FolderGridLocksTest, TheScanTakesTheReadLocksOncePerStretchOfRows) {
  constexpr int Folders = 300;
  AddPeriod(1, "2024");
  AddCategory(3, "Finance");
  AddDocType(1, "Invoices", 7, "Y", 3);
  for (int label = 1; label <= 50; ++label) AddLabel(label, "label " + std::to_string(label));
  {
    TFlushSuspension flushing(*Module);
    Module->CartaveloDB->StartTransaction();
    // Every third folder is named, every other one has two labels: some are
    // shown by their labels' maximum, which a statement of its own reads.
    // The contents' document type is the folder's number, so that the label
    // names' unique index holds.
    for (int i = 1; i <= Folders; ++i) {
      const std::string id = std::to_string(i);
      Execute(
          "INSERT INTO Folder (FolderID, DocCategoryID, DocTypeID, PeriodID, FolderDesc, BoxID, ShreadedFlag) "
          "VALUES (" +
          id + ", 3, 1, 1, '" + (i % 3 == 0 ? "Folder " + id : std::string()) + "', 0, false)");
      Execute("INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (" + id + ", " +
              std::to_string(i % 50 + 1) + ", 1, " + id + ", 3)");
      if (i % 2 == 0)
        Execute("INSERT INTO FolderContent (FolderID, LabelID, PeriodID, DocTypeID, DocCategoryID) VALUES (" + id +
                ", " + std::to_string((i + 25) % 50 + 1) + ", 1, " + id + ", 3)");
    }
    Module->CartaveloDB->Commit();
  }
  ASSERT_NE(Module->tblFolder->Cursor()->Table()->TableLocks(), nullptr) << "the tables are shared";

  const long long before = brisel::OsLockCalls();
  const TGridFill fill = FillFolderGrid(Context(), {});
  const long long calls = brisel::OsLockCalls() - before;
  ASSERT_EQ(fill.Rows.size(), static_cast<std::size_t>(Folders));
  EXPECT_EQ(fill.Rows[1].Cells[0], "label 3") << "two labels: the larger name";
  // The small tables' statements, the scan's one stretch and the label
  // maxima's statement with the holds taken again after it: a few dozen.
  EXPECT_LE(calls, 40) << "lock calls for " << Folders << " folders";
  for (brisel::TBriselTable* table : {Module->tblFolder, Module->tblFolderContent, Module->tblLabelName})
    EXPECT_EQ(table->Cursor()->Table()->TableLocks()->Flags(), 0) << table->TableName() << " holds no lock after";
}

}  // namespace
}  // namespace cartavelo
