// The statement items: result names, the sorted list of correlation names
// and the ordering of source tables.
#include <gtest/gtest.h>

#include "engine/sql/items/SourceTable.h"
#include "engine/sql/items/StatementItems.h"

namespace brisel {
namespace {

// "*" leaves the result name empty, so the next real name, "Name", still fills it. From then on
// SetColumnName changes only ColumnName.
TEST(StatementItemsTest, ResultNameFollowsTheColumnNameUntilSet) {
  TResultField field(nullptr);
  field.SetColumnName("*");
  EXPECT_EQ(field.ResultName, "");
  field.SetColumnName("Name");
  EXPECT_EQ(field.ResultName, "Name");
  field.SetColumnName("Other");
  EXPECT_EQ(field.ResultName, "Name");
  EXPECT_EQ(field.ColumnName, "Other");
  EXPECT_TRUE(field.NameDerived);
}

// Sorted without case the list is BOX and Box in either order, then folder, Label, Shelf. Find
// gives the first of equal names, and on a miss the insertion point: 4 for Loc, between Label and
// Shelf, and 5, the list's size, for Zone.
TEST(StatementItemsTest, AliasListFindsWithoutCase) {
  TSourceAliasStringList list;
  for (const char* name : {"Shelf", "BOX", "folder", "Box", "Label"}) list.Add(name);
  list.Sort();
  std::size_t index = 99;
  EXPECT_TRUE(list.Find("box", index));
  EXPECT_EQ(index, 0u);
  EXPECT_TRUE(list.Find("FOLDER", index));
  EXPECT_EQ(index, 2u);
  EXPECT_FALSE(list.Find("Loc", index));
  EXPECT_EQ(index, 4u);
  EXPECT_FALSE(list.Find("Zone", index));
  EXPECT_EQ(index, 5u);
}

// Equal join positions compare as 0 although the table numbers differ, so the number is no
// tie-breaker there.
TEST(StatementItemsTest, SourceTableOrders) {
  TSourceTable a(nullptr);
  TSourceTable b(nullptr);
  a.TableNumber = 1;
  b.TableNumber = 2;
  a.JoinPosition = 3;
  b.JoinPosition = 3;
  EXPECT_EQ(CompareSourceTablesByNumber(a, b), -1);
  EXPECT_EQ(CompareSourceTablesByNumber(b, a), 1);
  EXPECT_EQ(CompareSourceTablesByJoinPosition(a, b), 0);
}

TEST(StatementItemsTest, IndexDefinitionFreesItsColumns) {
  TCreateIndex index(nullptr);
  for (int i = 0; i < 3; ++i) {
    auto column = std::make_unique<TCreateIndexField>(nullptr);
    column->Column = std::make_unique<TExpToken>();
    // The move hands the column and its token to the index.
    index.Columns.push_back(std::move(column));
  }
  index.ClearColumns();
  EXPECT_TRUE(index.Columns.empty());
}

}  // namespace
}  // namespace brisel
