// SELECT statements from text to rows where a case needs more than a query
// and its rows: parameters run again, plans, row limits, live results. The
// plain cases of a query and its rows are data, in cases/SelectRows.sqlcases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/prepare/ColumnBinding.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/sql/ItemTableSupport.h"
#include "tests/engine/sql/ServedDatabaseTest.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using testing_support::Field;

using testing_support::TItem;

// Item: ID, Grp, Name String(10), Price Float. Empty: the same, no rows.
// Nulls: the same, every value NULL. Other: a second table of IDs.
class SelectExecutionTest : public testing_support::TServedDatabaseTest {
 protected:
  void SetUp() override {
    MakeItems("Item", {{1, 10, "pen", 2.5},
                       {2, 10, "ink", 4.0},
                       {3, 20, "pad", 1.0},
                       {4, 20, "pen", 2.5},
                       {5, 30, "cap", std::nullopt},
                       {6, std::nullopt, "ink", 4.0},
                       {7, 10, std::nullopt, 1.5}});
    MakeItems("Empty", {});
    MakeItems("Nulls", {{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                        {std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
    MakeItems("Other", {{2, 1, "b", 1}, {4, 1, "d", 1}, {4, 2, "d", 1}, {9, 2, "z", 1}});
    // Equal prices whose sums round to a variance a little below 0.
    MakeItems("Tenths", {{1, 1, "a", 0.1}, {2, 1, "b", 0.1}, {3, 1, "c", 0.1}});
  }

  // byGroup: the table gets a plain index ByGrp on Grp.
  void MakeItems(const std::string& name, const std::vector<TItem>& rows, bool byGroup = false) {
    testing_support::MakeItemTable(SetupDb, name, rows, byGroup);
  }

  // The rows of text's result, each as its visible columns' texts ("-" for
  // NULL) separated by spaces, in the result's order.
  std::vector<std::string> Rows(const std::string& text, std::int32_t maxRows = -1, bool live = false) {
    TQueryStatement statement(Db);
    statement.RequestLive = live;
    statement.SetMaxRowCount(maxRows);
    statement.Prepare(text, 1, 1);
    std::string plan;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    return ResultRows(statement, cursor, text);
  }

  // The rows of an executed statement's result cursor, as Rows gives them.
  static std::vector<std::string> ResultRows(const TQueryStatement& statement, TDataCursor* cursor,
                                             const std::string& text) {
    std::vector<std::string> rows;
    EXPECT_NE(cursor, nullptr) << text;
    if (cursor == nullptr) return rows;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) rows.push_back(RowText(*cursor, record));
    EXPECT_EQ(statement.RowsAffected, static_cast<std::int32_t>(rows.size())) << text;
    return rows;
  }

  static std::string RowText(TDataCursor& cursor, std::span<const std::uint8_t> record) {
    std::string row;
    for (std::int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
      const TFieldDefinition& field = cursor.GetFieldDef(i);
      if (field.HiddenColumn) continue;
      TExpToken node;
      node.FieldNumber = static_cast<std::uint16_t>(field.FieldNo);
      cursor.Fields().GetCalcFieldValue(record, node);
      if (!row.empty()) row += " ";
      if (node.IsNull) {
        row += "-";
        continue;
      }
      switch (field.DataType) {
        case TDataType::String:
        case TDataType::Blob: row += node.GetString(); break;
        case TDataType::Boolean: row += node.GetWord() != 0 ? "T" : "F"; break;
        case TDataType::SmallInt:
        case TDataType::Word:
        case TDataType::Integer: row += std::to_string(ReadIntegerValue(field.DataType, node.ValueBytes())); break;
        case TDataType::LargeInt: row += std::to_string(node.GetInt64()); break;
        default: {
          char number[40];
          std::snprintf(number, sizeof number, "%g",
                        static_cast<double>(ReadFloatValue(field.DataType, node.ValueBytes())));
          row += number;
          break;
        }
      }
    }
    return row;
  }
};

using TRows = std::vector<std::string>;

TEST_F(SelectExecutionTest, HavingRemovesGroupsAfterRunningSums) {
  // The HAVING tree bound to the result columns, as the analysis leaves it.
  TQueryStatement statement(Db);
  statement.Prepare("SELECT Grp, COUNT(*), RUNSUM(ID) FROM Item GROUP BY Grp HAVING Grp > 15 AND Grp < 100", 1, 1);
  TDataQuery& query = *statement.Query();
  TExpressionVerifier& verifier = statement.Context().Verifier;
  verifier.SetColumnCallback([&](TExpToken& node) { return BindResultColumn(query, node); });
  verifier.VerifyExpression(query.Select.HavingTree.get(), true, false);
  std::string plan;
  TDataCursor* cursor = statement.Execute({}, false, plan);
  ASSERT_NE(cursor, nullptr);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
  TRows rows;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record) == 0) rows.push_back(RowText(*cursor, record));
  // Running sums count the groups HAVING removes: 6 and 10 before 20.
  EXPECT_EQ(rows, (TRows{"20 2 23", "30 1 28"}));
  EXPECT_EQ(statement.RowsAffected, 2);
}

// One statement prepared once and run with one parameter value after
// another: every run filters by its own value, whether an index answers the
// condition, it is tested row by row, it narrows a joined table or the
// outer side of a left join, and whether the value changes how the
// condition is rewritten (a fraction against whole numbers, NULL, which
// equals NULL here). A value given again gives the same rows, and from the
// second run on (the first may settle a join's order for good) the same
// plan as before.
TEST_F(SelectExecutionTest, APreparedStatementFiltersByEachRunsParameterValue) {
  MakeItems("Graded",
            {{1, 10, "pen", 2.5},
             {2, 10, "ink", 4.0},
             {3, 20, "pad", 1.0},
             {4, 20, "pen", 2.5},
             {5, 30, "cap", std::nullopt},
             {6, std::nullopt, "ink", 4.0},
             {7, 10, std::nullopt, 1.5}},
            true);
  struct TRun {
    std::optional<double> Value;  // none: NULL
    TRows Rows;
  };
  struct TStatementCase {
    const char* Text;
    TDataType Type;  // Integer or Float
    std::vector<TRun> Runs;
  };
  const TStatementCase cases[] = {
      {"SELECT ID FROM Graded WHERE Grp = ? ORDER BY ID",
       TDataType::Integer,
       {{10, {"1", "2", "7"}},
        {20, {"3", "4"}},
        {20, {"3", "4"}},
        {std::nullopt, {"6"}},
        {30, {"5"}},
        {10, {"1", "2", "7"}}}},
      {"SELECT ID FROM Graded WHERE Grp = ? AND Name = 'pen' ORDER BY ID",
       TDataType::Integer,
       {{10, {"1"}}, {20, {"4"}}, {30, {}}, {20, {"4"}}, {30, {}}}},
      {"SELECT ID FROM Item WHERE Grp = ? ORDER BY ID",
       TDataType::Integer,
       {{10, {"1", "2", "7"}}, {20, {"3", "4"}}, {20, {"3", "4"}}}},
      {"SELECT ID FROM Graded WHERE Grp < ? ORDER BY ID",
       TDataType::Float,
       {{10.5, {"1", "2", "7"}},
        {20, {"1", "2", "7"}},
        {20.5, {"1", "2", "3", "4", "7"}},
        {5, {}},
        {20, {"1", "2", "7"}}}},
      {"SELECT i.ID, o.Grp FROM Graded i, Other o WHERE i.ID = o.ID AND o.Grp = ? ORDER BY 1, 2",
       TDataType::Integer,
       {{1, {"2 1", "4 1"}}, {2, {"4 2"}}, {3, {}}, {1, {"2 1", "4 1"}}, {2, {"4 2"}}}},
      {"SELECT i.ID, o.Grp FROM Graded i LEFT OUTER JOIN Other o ON i.ID = o.ID WHERE i.Grp = ? ORDER BY 1, 2",
       TDataType::Integer,
       {{10, {"1 -", "2 1", "7 -"}},
        {20, {"3 -", "4 1", "4 2"}},
        {10, {"1 -", "2 1", "7 -"}},
        {20, {"3 -", "4 1", "4 2"}}}},
      {"SELECT i.ID, o.Grp FROM Item i LEFT OUTER JOIN Other o ON i.ID = o.ID WHERE o.Grp = ? ORDER BY 1, 2",
       TDataType::Integer,
       {{1, {"2 1", "4 1"}}, {2, {"4 2"}}, {1, {"2 1", "4 1"}}, {2, {"4 2"}}}},
  };
  for (const TStatementCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement statement(Db);
    statement.Prepare(c.Text, 1, 1);
    ASSERT_EQ(statement.ParamCount, 1);
    TFieldDefinition desc;
    desc.DataType = c.Type;
    desc.PhysicalSize = c.Type == TDataType::Float ? 8 : 4;
    desc.Offset = 0;
    // The plan of each value's first run after the first, up to its timed
    // footer.
    std::vector<std::pair<std::optional<double>, std::string>> plans;
    bool firstRun = true;
    for (const TRun& run : c.Runs) {
      SCOPED_TRACE(run.Value ? std::to_string(*run.Value) : "NULL");
      std::vector<std::uint8_t> data(9, 0);
      if (run.Value) {
        data[0] = 1;
        if (c.Type == TDataType::Float) {
          StoreDouble(data.data() + 1, *run.Value);
        } else {
          StoreInt32(data.data() + 1, static_cast<std::int32_t>(*run.Value));
        }
      }
      std::string plan;
      TDataCursor* cursor = statement.Execute({std::span(&desc, 1), data}, true, plan);
      EXPECT_EQ(ResultRows(statement, cursor, c.Text), run.Rows);
      plan = plan.substr(0, plan.find(">>>>>"));
      if (std::exchange(firstRun, false)) continue;
      const auto seen = std::find_if(plans.begin(), plans.end(), [&](const auto& p) { return p.first == run.Value; });
      if (seen == plans.end()) {
        plans.emplace_back(run.Value, plan);
      } else {
        EXPECT_EQ(plan, seen->second) << "the plan of an earlier run with the same value";
      }
    }
  }
}

TEST_F(SelectExecutionTest, AStatementPreparedAgainGivesItsNewTextsRows) {
  MakeItems("Graded", {{1, 10, "pen", 2.5}, {2, 10, "ink", 4.0}, {3, 20, "pad", 1.0}}, true);
  // One statement object goes through the steps of each case in order: each
  // step prepares its text (the same as before or another), runs it with its
  // parameter or none, and compares the rows. A step that keeps its result
  // open leaves it unread past the first row into the next prepare.
  struct TStep {
    const char* Text;
    std::optional<std::int32_t> Param;  // none: the text has no parameter
    TRows Rows;
    bool KeepOpen = false;
  };
  struct TCase {
    const char* What;
    std::vector<TStep> Steps;
  };
  const char* const byId = "SELECT Name FROM Graded WHERE ID = ?";
  const char* const byGroup = "SELECT ID FROM Graded WHERE Grp = ? ORDER BY ID";
  const TCase cases[] = {
      {"the same text with a parameter", {{byId, 2, {"ink"}}, {byId, 1, {"pen"}}, {byId, 3, {"pad"}}}},
      {"the same text, its result kept open", {{byId, 2, {"ink"}, true}, {byId, 1, {"pen"}, true}, {byId, 2, {"ink"}}}},
      {"the same text without a parameter",
       {{"SELECT Name FROM Graded WHERE ID = 2", std::nullopt, {"ink"}},
        {"SELECT Name FROM Graded WHERE ID = 2", std::nullopt, {"ink"}}}},
      {"another text with a parameter", {{byId, 2, {"ink"}}, {byGroup, 10, {"1", "2"}}, {byId, 1, {"pen"}}}},
      {"another text, results kept open",
       {{byGroup, 20, {"3"}, true}, {byId, 1, {"pen"}, true}, {byGroup, 10, {"1", "2"}, true}, {byId, 3, {"pad"}}}},
      {"another text without a parameter",
       {{"SELECT ID FROM Graded ORDER BY ID", std::nullopt, {"1", "2", "3"}},
        {"SELECT Name FROM Graded WHERE Grp = 20", std::nullopt, {"pad"}},
        {byId, 2, {"ink"}},
        {"SELECT ID FROM Graded WHERE ID > 1 ORDER BY ID", std::nullopt, {"2", "3"}}}},
      {"a joined text and back",
       {{"SELECT g.ID, i.Name FROM Graded g, Item i WHERE g.ID = i.ID AND g.ID = ?", 2, {"2 ink"}},
        {"SELECT g.ID, i.Name FROM Graded g, Item i WHERE g.ID = i.ID AND g.ID = ?", 3, {"3 pad"}},
        {byId, 1, {"pen"}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TQueryStatement statement(Db);
    int stepNumber = 0;
    for (const TStep& step : c.Steps) {
      SCOPED_TRACE("step " + std::to_string(++stepNumber) + ": " + step.Text);
      statement.Prepare(step.Text, 1, 1);
      ASSERT_EQ(statement.ParamCount, step.Param ? 1 : 0);
      TFieldDefinition desc;
      desc.DataType = TDataType::Integer;
      desc.PhysicalSize = 4;
      desc.Offset = 0;
      std::vector<std::uint8_t> data(5, 0);
      TStatementParams params;
      if (step.Param) {
        data[0] = 1;
        StoreInt32(data.data() + 1, *step.Param);
        params = {std::span(&desc, 1), data};
      }
      std::string plan;
      TDataCursor* cursor = statement.Execute(params, false, plan);
      EXPECT_EQ(ResultRows(statement, cursor, step.Text), step.Rows);
      if (step.KeepOpen && cursor != nullptr) {
        std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
        cursor->SetToBegin();
        EXPECT_EQ(cursor->GetNextRecord(record), 0);
      }
    }
  }
}

// The "?" values of one run: each a text read as the case's type, none for
// NULL.
using TParamValues = std::vector<std::optional<std::string>>;

// The descriptors and data of values, the first of types[0] and each
// further one of the next type or, past the last, of the last (Integer,
// Float or String), as TStatementParams reads them.
struct TBoundValues {
  std::vector<TFieldDefinition> Descs;
  std::vector<std::uint8_t> Data;

  TBoundValues(const std::vector<TDataType>& types, const TParamValues& values) {
    for (const std::optional<std::string>& value : values) {
      const TDataType type = types[std::min(Descs.size(), types.size() - 1)];
      TFieldDefinition desc;
      desc.DataType = type;
      desc.Offset = static_cast<std::uint16_t>(Data.size());
      std::vector<std::uint8_t> bytes;
      if (type == TDataType::String) {
        const std::string text = value.value_or("");
        bytes.assign(text.begin(), text.end());
        bytes.push_back(0);
      } else {
        bytes.resize(type == TDataType::Float ? 8 : 4);
        if (type == TDataType::Float && value) StoreDouble(bytes.data(), std::stod(*value));
        if (type == TDataType::Integer && value) StoreInt32(bytes.data(), std::stoi(*value));
      }
      desc.PhysicalSize = static_cast<std::uint16_t>(bytes.size());
      Data.push_back(value ? 1 : 0);
      Data.insert(Data.end(), bytes.begin(), bytes.end());
      Descs.push_back(desc);
    }
  }
  TStatementParams Params() const { return {Descs, Data}; }
};

// One statement prepared once and run with one set of values after another
// gives, every time, the rows of the same text prepared afresh and run once
// with those values: whether its index-served filter is taken again with
// the new values or a value changes how the condition is rewritten (NULL,
// a fraction against whole numbers, a LIKE pattern whose fixed prefix
// narrows the index range or that has none), and for bounds, lists,
// negations and conditions no index serves.
TEST_F(SelectExecutionTest, APreparedStatementRunAgainGivesTheRowsOfAFreshOne) {
  MakeItems("Graded",
            {{1, 10, "pen", 2.5},
             {2, 10, "ink", 4.0},
             {3, 20, "pad", 1.0},
             {4, 20, "pen", 2.5},
             {5, 30, "cap", std::nullopt},
             {6, std::nullopt, "ink", 4.0},
             {7, 10, std::nullopt, 1.5},
             {8, 40, "pencil", 0.5},
             {9, 20, "Pen", 3.0}},
            true);
  for (const char* index : {"CREATE INDEX ByName ON Graded (Name)", "CREATE INDEX ById ON Graded (ID)"}) {
    TQueryStatement create(SetupDb);
    create.Prepare(index, 1, 1);
    std::string plan;
    create.Execute({}, false, plan);
  }
  using V = TParamValues;
  const std::optional<std::string> null;
  struct TCase {
    const char* Text;
    std::vector<TDataType> Types;
    std::vector<TParamValues> Runs;
  };
  const TCase cases[] = {
      {"SELECT ID FROM Graded WHERE Grp = ? ORDER BY ID",
       {TDataType::Integer},
       {V{"10"}, V{"20"}, V{"99"}, V{null}, V{"20"}, V{null}, V{null}, V{"30"}, V{"10"}}},
      {"SELECT ID FROM Graded WHERE Grp = ? AND Name = 'pen' ORDER BY ID",
       {TDataType::Integer},
       {V{"10"}, V{"20"}, V{"30"}, V{null}, V{"20"}}},
      {"SELECT ID FROM Graded WHERE Grp = ? ORDER BY ID",
       {TDataType::Float},
       {V{"10"}, V{"2.5"}, V{"20"}, V{"20.5"}, V{"10"}}},
      {"SELECT ID FROM Graded WHERE Grp < ? ORDER BY ID",
       {TDataType::Float},
       {V{"10.5"}, V{"20"}, V{"20.5"}, V{"5"}, V{null}, V{"100"}, V{"20"}}},
      {"SELECT ID FROM Graded WHERE Grp >= ? AND Grp < ? ORDER BY ID",
       {TDataType::Integer},
       {V{"10", "20"}, V{"20", "40"}, V{"40", "10"}, V{"10", "41"}, V{null, "20"}, V{"10", null}, V{"11", "30"}}},
      {"SELECT ID FROM Graded WHERE ID BETWEEN ? AND ? ORDER BY ID",
       {TDataType::Integer},
       {V{"2", "4"}, V{"5", "5"}, V{"6", "1"}, V{"0", "100"}, V{null, "4"}, V{"3", "7"}}},
      {"SELECT ID FROM Graded WHERE Name LIKE ? ORDER BY ID",
       {TDataType::String},
       {V{"pe%"}, V{"pen%"}, V{"p%"}, V{"%n"}, V{"p_n"}, V{"ink"}, V{"z%"}, V{null}, V{"pe%"}, V{"%"}, V{"P%"}}},
      {"SELECT ID FROM Graded WHERE Name = ? ORDER BY ID",
       {TDataType::String},
       {V{"pen"}, V{"ink"}, V{"nope"}, V{""}, V{null}, V{"pen"}, V{"a much longer text than the column"}, V{"cap"}}},
      {"SELECT ID FROM Graded WHERE Name >= ? ORDER BY ID",
       {TDataType::String},
       {V{"p"}, V{"pen"}, V{"a"}, V{"zz"}, V{null}}},
      {"SELECT ID FROM Graded WHERE Grp IN (?, ?) ORDER BY ID",
       {TDataType::Integer},
       {V{"10", "20"}, V{"30", "99"}, V{"10", "10"}, V{null, "40"}, V{"20", "30"}}},
      {"SELECT ID FROM Graded WHERE NOT (Grp = ?) ORDER BY ID",
       {TDataType::Integer},
       {V{"10"}, V{"20"}, V{null}, V{"99"}}},
      {"SELECT ID FROM Graded WHERE Grp = ? OR Name = ? ORDER BY ID",
       {TDataType::Integer, TDataType::String},
       {V{"10", "pad"}, V{"20", "cap"}, V{"99", "nope"}, V{null, "ink"}, V{"30", null}}},
      {"SELECT ID FROM Graded WHERE Price > ? ORDER BY ID", {TDataType::Float}, {V{"2"}, V{"3.5"}, V{null}, V{"0"}}},
      // Comparisons of columns with values and with a literal under AND,
      // OR and NOT, no text: the form whose new values are folded alone.
      {"SELECT ID FROM Graded WHERE (Grp = ? OR ID > ?) AND NOT (Price < 1) ORDER BY ID",
       {TDataType::Integer},
       {V{"10", "7"}, V{"20", "8"}, V{null, "5"}, V{"30", null}, V{"99", "0"}, V{"10", "7"}}},
      {"SELECT ID FROM Graded WHERE Grp >= ? AND Grp <= ? ORDER BY ID",
       {TDataType::Float},
       {V{"10", "20"}, V{"10.5", "20"}, V{"9.5", "19.5"}, V{null, "30"}, V{"20", "20"}, V{"10", "20"}}},
      // The same form with a literal NULL, a value of another type than
      // its column (folded to the column's type, or settling the
      // comparison) and one of the column's own type side by side, each
      // run with a value equal to the run before's, then another.
      {"SELECT ID FROM Graded WHERE Grp = ? AND Price IS NULL ORDER BY ID",
       {TDataType::Integer},
       {V{"30"}, V{"30"}, V{"10"}, V{null}, V{null}, V{"30"}, V{"40"}, V{"30"}}},
      {"SELECT ID FROM Graded WHERE Grp = ? AND Price < 3 ORDER BY ID",
       {TDataType::Float},
       {V{"10"}, V{"10"}, V{"20"}, V{"20.5"}, V{"20.5"}, V{"20"}, V{null}, V{"10"}}},
      {"SELECT ID FROM Graded WHERE ID > ? AND ID <= ? ORDER BY ID",
       {TDataType::Integer, TDataType::Float},
       {V{"2", "5"}, V{"2", "5.5"}, V{"2", "5.5"}, V{"2", "5"}, V{"6", "5"}, V{null, "5"}, V{"2", null}, V{"2", "5"}}},
      {"SELECT ID, Grp FROM Graded WHERE Grp + ? > ? ORDER BY ID",
       {TDataType::Integer},
       {V{"2", "25"}, V{"10", "35"}, V{"-100", "0"}, V{"1", null}, V{"0", "20"}}},
      {"SELECT Grp, COUNT(*) FROM Graded WHERE Grp <> ? GROUP BY Grp",
       {TDataType::Integer},
       {V{"10"}, V{"20"}, V{null}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement kept(Db);
    kept.Prepare(c.Text, 1, 1);
    bool anyRows = false;
    for (const TParamValues& values : c.Runs) {
      std::string trace;
      for (const auto& value : values) trace += (value ? "'" + *value + "'" : std::string("NULL")) + " ";
      SCOPED_TRACE(trace);
      const TBoundValues bound(c.Types, values);
      std::string plan;
      const TRows rows = ResultRows(kept, kept.Execute(bound.Params(), false, plan), c.Text);
      TQueryStatement fresh(Db);
      fresh.Prepare(c.Text, 1, 1);
      EXPECT_EQ(rows, ResultRows(fresh, fresh.Execute(bound.Params(), false, plan), c.Text));
      anyRows = anyRows || !rows.empty();
    }
    EXPECT_TRUE(anyRows) << "some run of the case finds rows";
  }
}

// A statement prepared once and run with parameters whose types change from
// one run to the next (a whole number, a fraction, NULL, a text, a text the
// comparison reads as a date) gives every time what the same text prepared
// afresh gives with those values, rows or error: the conditions are
// verified again for each new type, and a run with the types of the run
// before, which may skip that, answers as a fresh statement too.
TEST_F(SelectExecutionTest, APreparedStatementWhoseParameterTypesChangeAnswersAsAFreshOne) {
  MakeItems("Graded",
            {{1, 10, "pen", 2.5}, {2, 10, "ink", 4.0}, {3, 20, "pad", 1.0}, {4, 20, "pen", 2.5}, {5, 30, "cap", 0.5}},
            true);
  for (const char* sql : {"CREATE TABLE Dated (ID INTEGER, Day DATE)", "INSERT INTO Dated VALUES (1, '2024-01-02')",
                          "INSERT INTO Dated VALUES (2, '2024-03-04')", "INSERT INTO Dated VALUES (3, '2024-01-02')",
                          "INSERT INTO Dated VALUES (4, NULL)"}) {
    TQueryStatement setup(SetupDb);
    setup.Prepare(sql, 1, 1);
    std::string plan;
    setup.Execute({}, false, plan);
  }
  constexpr TDataType I = TDataType::Integer;
  constexpr TDataType F = TDataType::Float;
  constexpr TDataType S = TDataType::String;
  const std::optional<std::string> null;
  struct TRun {
    std::vector<TDataType> Types;
    TParamValues Values;
  };
  struct TCase {
    const char* Text;
    std::vector<TRun> Runs;
  };
  const TCase cases[] = {
      {"SELECT ID FROM Graded WHERE Grp = ? ORDER BY ID",
       {{{I}, {"10"}},
        {{I}, {"20"}},
        {{F}, {"2.5"}},
        {{F}, {"20"}},
        {{I}, {null}},
        {{I}, {"10"}},
        {{S}, {"10"}},
        {{S}, {"20"}},
        {{I}, {"30"}},
        {{I}, {"20"}}}},
      {"SELECT ID FROM Graded WHERE Grp = ? AND Price > ? ORDER BY ID",
       {{{I, F}, {"10", "3"}},
        {{I, F}, {"20", "1.5"}},
        {{F, I}, {"20", "2"}},
        {{F, I}, {"10", "0"}},
        {{I, F}, {"10", null}},
        {{I, F}, {"10", "0.5"}}}},
      {"SELECT ID FROM Graded WHERE NOT (Grp < ?) OR ID = ? ORDER BY ID",
       {{{I}, {"20", "1"}}, {{I}, {"30", "2"}}, {{F}, {"19.5", "2"}}, {{F}, {"20.5", "1"}}, {{I}, {"11", "5"}}}},
      {"SELECT ID FROM Dated WHERE Day = ? ORDER BY ID",
       {{{S}, {"2024-01-02"}},
        {{S}, {"2024-03-04"}},
        {{S}, {"2024-01-02"}},
        {{S}, {null}},
        {{I}, {"5"}},
        {{S}, {"2024-03-04"}},
        {{S}, {"not a date"}},
        {{S}, {"2024-01-02"}}}},
  };
  // The rows, or the error the run raised.
  const auto outcome = [](TQueryStatement& statement, const TBoundValues& bound, const char* text) {
    std::string plan;
    try {
      return ResultRows(statement, statement.Execute(bound.Params(), false, plan), text);
    } catch (const EBriselEngineError& error) {
      return TRows{"error " + std::to_string(error.ErrorCode) + " " + error.Detail};
    }
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement kept(Db);
    kept.Prepare(c.Text, 1, 1);
    bool anyRows = false;
    int runNumber = 0;
    for (const TRun& run : c.Runs) {
      SCOPED_TRACE("run " + std::to_string(++runNumber));
      const TBoundValues bound(run.Types, run.Values);
      const TRows rows = outcome(kept, bound, c.Text);
      TQueryStatement fresh(Db);
      fresh.Prepare(c.Text, 1, 1);
      EXPECT_EQ(rows, outcome(fresh, bound, c.Text));
      anyRows = anyRows || (!rows.empty() && rows[0].rfind("error", 0) != 0);
    }
    EXPECT_TRUE(anyRows) << "some run of the case finds rows";
  }
}

// From the second run of a prepared SELECT on, the filter a run made is the
// one the next run takes again where only the values differ (the first run
// keeps none: its filter goes, and the second makes its own), and a value
// that changes how the condition reads (NULL here) gets a filter of its
// own; a run that shows its plan makes a new one, whose estimates it shows.
TEST_F(SelectExecutionTest, APreparedSelectKeepsItsFilterWhileOnlyValuesChange) {
  MakeItems("Graded", {{1, 10, "pen", 2.5}, {2, 10, "ink", 4.0}, {3, 20, "pad", 1.0}, {4, 30, "cap", 1.0}}, true);
  TQueryStatement statement(Db);
  statement.Prepare("SELECT ID FROM Graded WHERE Grp = ? ORDER BY ID", 1, 1);
  TDataCursor& source = *statement.Query()->FirstSourceTable()->Cursor;
  // The one active filter of the source table, marked by the test.
  const auto activeFilter = [&]() -> TFilter* {
    TFilter* found = nullptr;
    for (std::size_t n = 0; n < source.Filters().FilterCount(); ++n) {
      TFilter& filter = source.Filters().FilterAt(n);
      if (!filter.Active) continue;
      EXPECT_EQ(found, nullptr) << "one active filter";
      found = &filter;
    }
    return found;
  };
  struct TRun {
    std::optional<std::string> Value;
    bool WithPlan;
    TRows Rows;
    bool SameFilter;  // the filter of the run before, taken again
  };
  const TRun runs[] = {
      {"10", false, {"1", "2"}, false}, {"20", false, {"3"}, false},     {"99", false, {}, true},
      {std::nullopt, false, {}, false}, {std::nullopt, false, {}, true}, {"30", false, {"4"}, false},
      {"10", true, {"1", "2"}, false},  {"20", false, {"3"}, true},
  };
  int runNumber = 0;
  for (const TRun& run : runs) {
    SCOPED_TRACE("run " + std::to_string(++runNumber));
    const TBoundValues bound({TDataType::Integer}, {run.Value});
    std::string plan;
    EXPECT_EQ(ResultRows(statement, statement.Execute(bound.Params(), run.WithPlan, plan), "run"), run.Rows);
    TFilter* filter = activeFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->Text == "marked", run.SameFilter);
    filter->Text = "marked";
    EXPECT_EQ(source.Filters().FilterCount(), 1u) << "a filter no run takes again is dropped";
  }
}

// A prepared lookup run again after the table changed between its runs
// (rows added, changed and deleted by other statements, some of them the
// rows it found, some of them the rows its next value finds) gives the rows
// of the same text prepared afresh, with a value equal to the last run's
// and with another.
TEST_F(SelectExecutionTest, APreparedLookupFollowsTheTableChangedBetweenItsRuns) {
  MakeItems("Graded", {{1, 10, "pen", 2.5}, {2, 10, "ink", std::nullopt}, {3, 20, "pad", 1.0}}, true);
  const char* lookup = "SELECT ID FROM Graded WHERE Grp = ? AND Price IS NULL ORDER BY ID";
  TQueryStatement kept(Db);
  kept.Prepare(lookup, 1, 1);
  struct TStep {
    const char* Change;  // run before the lookup; nullptr: none
    std::optional<std::string> Value;
    TRows Rows;
  };
  const TStep steps[] = {
      {nullptr, "10", {"2"}},
      {"INSERT INTO Graded (ID, Grp, Name) VALUES (4, 10, 'cap')", "10", {"2", "4"}},
      {"UPDATE Graded SET Price = 3 WHERE ID = 2", "10", {"4"}},
      {"INSERT INTO Graded (ID, Grp, Name) VALUES (5, 20, 'lid')", "20", {"5"}},
      {"UPDATE Graded SET Grp = 20 WHERE ID = 4", "20", {"4", "5"}},
      {"DELETE FROM Graded WHERE ID = 5", "20", {"4"}},
      {"UPDATE Graded SET Grp = NULL WHERE ID = 4", std::nullopt, {"4"}},
      {"DELETE FROM Graded WHERE ID = 4", std::nullopt, {}},
      {nullptr, "10", {}},
  };
  int stepNumber = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++stepNumber));
    std::string plan;
    if (step.Change != nullptr) {
      TQueryStatement change(SetupDb);
      change.Prepare(step.Change, 1, 1);
      change.Execute({}, false, plan);
    }
    const TBoundValues bound({TDataType::Integer}, {step.Value});
    EXPECT_EQ(ResultRows(kept, kept.Execute(bound.Params(), false, plan), lookup), step.Rows);
    TQueryStatement fresh(Db);
    fresh.Prepare(lookup, 1, 1);
    EXPECT_EQ(ResultRows(fresh, fresh.Execute(bound.Params(), false, plan), lookup), step.Rows);
  }
}

// A prepared statement whose result table is emptied and filled again at
// every run, with results of many index pages, of one row and of none in
// turn: each run's result holds exactly its own rows, read forward and
// backward through the result's index, whatever the runs before left in
// the pages the table reuses. The rows come in the order of the result's
// index (ID), against it (Name falls as ID grows) and without an order.
TEST_F(SelectExecutionTest, APreparedResultRefilledWithManyOneAndNoRowsHoldsEachRunsOwnRows) {
  constexpr int Count = 1500;
  std::vector<TItem> items;
  for (int id = 1; id <= Count; ++id) {
    const std::string digits = std::to_string(Count - id);
    items.push_back({id, id, "n" + std::string(5 - digits.size(), '0') + digits, id * 0.5});
  }
  MakeItems("Big", items, true);
  struct TCase {
    const char* Text;
    bool Named;
  };
  const TCase cases[] = {
      {"SELECT ID FROM Big WHERE Grp <= ? ORDER BY ID", false},
      {"SELECT ID, Name FROM Big WHERE Grp <= ? ORDER BY Name", true},
      {"SELECT ID FROM Big WHERE Grp <= ?", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement kept(Db);
    kept.Prepare(c.Text, 1, 1);
    for (const int last : {Count, 1, 0, Count, 0, 1, 700, 1, Count, 2}) {
      SCOPED_TRACE("rows " + std::to_string(last));
      TRows expected;
      for (int id = 1; id <= last; ++id) {
        char name[16];
        std::snprintf(name, sizeof name, "n%05d", Count - id);
        expected.push_back(c.Named ? std::to_string(id) + " " + name : std::to_string(id));
      }
      if (c.Named) std::reverse(expected.begin(), expected.end());
      const TBoundValues bound({TDataType::Integer}, {std::to_string(last)});
      std::string plan;
      TDataCursor* cursor = kept.Execute(bound.Params(), false, plan);
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(cursor->GetRecordCount(), last);
      EXPECT_EQ(ResultRows(kept, cursor, c.Text), expected);
      TRows backward;
      std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
      cursor->SetToEnd();
      while (cursor->GetPriorRecord(record) == 0) backward.push_back(RowText(*cursor, record));
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, expected);
    }
  }
}

TEST_F(SelectExecutionTest, IdentityFormGivesTheSessionsLastAutoIncValue) {
  Session.SetLastAutoIncValue(41);
  EXPECT_EQ(Rows("SELECT @@IDENTITY"), (TRows{"41"}));
}

TEST_F(SelectExecutionTest, PlanOfALiveSelect) {
  TQueryStatement statement(Db);
  statement.RequestLive = true;
  statement.Prepare("SELECT * FROM Item", 1, 1);
  ASSERT_TRUE(statement.LiveResult);
  std::string plan;
  statement.Execute({}, true, plan);
  const std::string rule(80, '=');
  const std::string expected =
      rule + "\r\nSQL statement (Executed with 4.29 Build 2)\r\n" + rule +
      "\r\n\r\nSELECT * FROM Item\r\n\r\nTables Involved\r\n---------------\r\n\r\n"
      "Item (Item) table opened shared, has 7 rows\r\n\r\nResult Set Generation\r\n"
      "---------------------\r\n\r\nResult set will be live\r\n\r\nResult set will consist "
      "of one or more rows\r\n\r\nResult set will be ordered by the primary index for the table "
      "Item\r\n\r\n" +
      rule + "\r\n>>>>> 7 rows affected in ";
  EXPECT_EQ(plan.substr(0, expected.size()), expected);
  EXPECT_EQ(plan.substr(plan.size() - 8 - 2 - 80), " seconds\r\n" + rule);
}

TEST_F(SelectExecutionTest, InSubSelectPlanShowsItsSectionsOnce) {
  TQueryStatement statement(Db);
  statement.Prepare("SELECT ID FROM Item WHERE ID IN (SELECT ID FROM Other)", 1, 1);
  std::string plan;
  for (int run = 0; run < 2; ++run) {
    statement.Execute({}, true, plan);
    EXPECT_EQ(statement.RowsAffected, 2);
    const std::size_t subQuery = plan.find("\r\nSub-query\r\n");
    const std::size_t tables = plan.find("Tables Involved\r\n---------------\r\n\r\nItem (Item)");
    EXPECT_NE(subQuery, std::string::npos) << plan;
    EXPECT_LT(subQuery, tables) << plan;
    const std::size_t execution = plan.find("Sub-Query Execution\r\n-------------------\r\n");
    EXPECT_NE(execution, std::string::npos) << plan;
    EXPECT_EQ(plan.find("Sub-Query Execution", execution + 1), std::string::npos) << plan;
  }
}

TEST_F(SelectExecutionTest, MaxRowCountLimitsRowsRead) {
  EXPECT_EQ(Rows("SELECT ID FROM Item", 3), (TRows{"1", "2", "3"}));
  EXPECT_EQ(Rows("SELECT DISTINCT Grp FROM Item WHERE Grp = 10", 2), (TRows{"10"}));
  EXPECT_EQ(Rows("SELECT COUNT(ID) FROM Item", 4), (TRows{"4"}));
}

TEST_F(SelectExecutionTest, LiveResultIsTheSourceCursorWithItsConditions) {
  EXPECT_EQ(Rows("SELECT * FROM Item WHERE Grp = 20", -1, true), (TRows{"3 20 pad 1", "4 20 pen 2.5"}));
}

}  // namespace
}  // namespace brisel
