// The SELECT grammar: what each clause records, and the texts and places of
// what it refuses.
#include <gtest/gtest.h>

#include "engine/storage/engine/DataEngine.h"
#include "tests/engine/sql/SqlTestSupport.h"

namespace brisel::testing {
namespace {

// Feeds SELECT texts to the parser and checks what the parsed query then holds, or the exact
// message, line and column of the refusal. Accepted texts go through TParsedStatement, whose Query
// exposes the select clauses, source tables, sub-queries, set operands and table options. Refused
// texts stand in TRefusal tables of text, message, line and column, handed to ExpectRefusals, or
// go one by one through ParseError. Two tests drive TStatementContext by hand, because they need a
// start position or a parse entry of their own; there Begin and the setting of CurrentQuery come
// before the parse call. Lines and columns count from 1.
TEST(SelectGrammarTest, SelectListItemsAndNames) {
  TParsedStatement s("SELECT DISTINCT b.ID, Name AS BoxName, Loc Place, b.*, ID + 1 FROM Box b");
  const auto& fields = s.Query.Select.ResultFields;
  ASSERT_EQ(fields.size(), 5u);
  // DISTINCT belongs to the whole select and becomes no part of the first item, whose text at
  // index 0 is just "b.ID".
  EXPECT_TRUE(s.Query.Select.Distinct);
  // The list does contain "b.*", but beside four other items, so the select is not a star select.
  EXPECT_FALSE(s.Query.Select.SelectStar);

  EXPECT_EQ(fields[0]->TableName, "b");
  EXPECT_EQ(fields[0]->ColumnName, "ID");
  EXPECT_EQ(fields[0]->ResultName, "ID");
  // With no alias given, the result name is taken from the column and marked as derived. A written
  // alias clears the mark, as "BoxName" does for the next item.
  EXPECT_TRUE(fields[0]->NameDerived);
  EXPECT_FALSE(fields[0]->Computed);
  EXPECT_EQ(fields[0]->Text, "b.ID");

  EXPECT_EQ(fields[1]->ResultName, "BoxName");
  EXPECT_FALSE(fields[1]->NameDerived);
  // Text holds the item's source without its alias: "Name AS BoxName" gives "Name". The alias is
  // found in ResultName alone.
  EXPECT_EQ(fields[1]->Text, "Name");
  // AS is optional: in "Loc Place" the second word is the alias.
  EXPECT_EQ(fields[2]->ResultName, "Place");

  EXPECT_EQ(fields[3]->ColumnName, "*");
  // A star stands for several columns, so the item gets the column name "*" and no result name.
  EXPECT_EQ(fields[3]->ResultName, "");

  EXPECT_TRUE(fields[4]->Computed);
  EXPECT_EQ(fields[4]->Text, "ID + 1");
  EXPECT_TRUE(s.Query.Select.HasComputedColumns);

  EXPECT_EQ(s.Query.StatementKind, TStatementKind::Select);
  EXPECT_EQ(s.Query.StatementText, "SELECT DISTINCT b.ID, Name AS BoxName, Loc Place, b.*, ID + 1 FROM Box b");
}

// A qualified star counts as much as a bare one: "b.*" alone sets SelectStar. A second item clears
// it, as in "b.*, ID".
TEST(SelectGrammarTest, OnlyASingleStarItemMakesSelectStar) {
  const struct {
    const char* Text;
    bool Star;
  } cases[] = {
      {"SELECT * FROM Box", true},
      {"SELECT b.* FROM Box b", true},
      {"SELECT b.*, ID FROM Box b", false},
      {"SELECT ID FROM Box", false},
  };
  for (const auto& c : cases) {
    TParsedStatement s(c.Text);
    EXPECT_EQ(s.Query.Select.SelectStar, c.Star) << c.Text;
  }
}

// Keywords match in either case, while names keep the spelling they were written in: the
// correlation name is "b" in one text and "B" in the other. A message shows SELECT in capitals
// even when the text has it in lower case.
TEST(SelectGrammarTest, LowerCaseParsesLikeUpperCase) {
  TParsedStatement lower("select id from box b where id > 3 order by id desc");
  TParsedStatement upper("SELECT ID FROM BOX B WHERE ID > 3 ORDER BY ID DESC");
  EXPECT_TRUE(lower.Query.Select.HasWhere);
  ASSERT_EQ(lower.Query.Select.OrderByFields.size(), 1u);
  EXPECT_TRUE(lower.Query.Select.OrderByFields[0]->Descending);
  EXPECT_EQ(lower.Query.Sources.SourceTables[0]->CorrelationName, "b");
  EXPECT_EQ(upper.Query.Sources.SourceTables[0]->CorrelationName, "B");
  EXPECT_EQ(ParseError("select id from box where").Message, "Missing expression in SELECT SQL statement");
}

TEST(SelectGrammarTest, AggregateItems) {
  TParsedStatement s(
      "SELECT COUNT(*), SUM(Qty) AS Total, AVG(Qty * 2), SUM(Qty) / COUNT(ID) + 1, STDDEV(Qty), RUNSUM(Qty), "
      "LIST(Name), LIST(Name, '; ') FROM Box");
  const auto& fields = s.Query.Select.ResultFields;
  // Asserted rather than expected, since the checks below index into the vector and would read
  // past its end if items were lost.
  ASSERT_EQ(fields.size(), 8u);

  EXPECT_EQ(fields[0]->AggregateKind, TAggregateKind::Count);
  EXPECT_EQ(fields[0]->ColumnName, "*");
  // An aggregate over a plain column or star is not computed. AVG(Qty * 2) is, because its
  // argument is an expression.
  EXPECT_FALSE(fields[0]->Computed);

  EXPECT_EQ(fields[1]->AggregateKind, TAggregateKind::Sum);
  EXPECT_EQ(fields[1]->ColumnName, "Qty");
  EXPECT_EQ(fields[1]->ResultName, "Total");
  EXPECT_EQ(fields[1]->Text, "SUM(Qty)");

  EXPECT_EQ(fields[2]->AggregateKind, TAggregateKind::Avg);
  EXPECT_TRUE(fields[2]->Computed);

  // This item is no aggregate itself but an expression over aggregates. Its kind is therefore
  // None, and OverAggregates says that it takes its values from hidden aggregate columns.
  EXPECT_EQ(fields[3]->AggregateKind, TAggregateKind::None);
  EXPECT_TRUE(fields[3]->OverAggregates);
  EXPECT_TRUE(fields[3]->Computed);
  const auto& hidden = s.Query.Select.AggregateFields;
  // Just the two calls inside the mixed expression become hidden fields. The aggregates that are
  // select items themselves, such as SUM(Qty) AS Total, are not repeated here, so the size is 2
  // and not more.
  ASSERT_EQ(hidden.size(), 2u);
  EXPECT_TRUE(hidden[0]->Hidden);
  EXPECT_EQ(hidden[0]->AggregateKind, TAggregateKind::Sum);
  EXPECT_EQ(hidden[1]->AggregateKind, TAggregateKind::Count);
  EXPECT_EQ(hidden[1]->ColumnName, "ID");
  // The hidden column is the aggregate call inside the expression itself.
  EXPECT_EQ(hidden[0]->Expression(), fields[3]->Expression()->Left->Left.get());
  // Division binds tighter than addition, so the tree is (SUM(Qty) / COUNT(ID)) + 1. Left of the
  // root is the division; its Left is SUM and its Right is COUNT. The lookup goes by node address,
  // which means the hidden field and the expression must keep sharing the same node.
  EXPECT_EQ(s.Query.Select.FindAggregateField(fields[3]->Expression()->Left->Right.get()), hidden[1].get());

  // LIST without a second argument falls back to a comma; the next item shows that a given
  // separator is kept with its trailing blank.
  EXPECT_EQ(fields[6]->ListSeparator, ",");
  EXPECT_EQ(fields[7]->ListSeparator, "; ");

  const TSelectClauses& select = s.Query.Select;
  // These flags sum up the whole list. Each is set by a single item of its sort: AVG at index 2,
  // STDDEV at 4, RUNSUM at 5, and the expression over aggregates at 3.
  EXPECT_TRUE(select.HasAvg);
  EXPECT_TRUE(select.HasStdDev);
  EXPECT_TRUE(select.HasRunSum);
  EXPECT_TRUE(select.HasAggregateExpression);
}

TEST(SelectGrammarTest, AggregateMisuseIsRefused) {
  // Each place is that of the offending word, not of the item it sits in. In "SELECT SUM(Qty) +
  // Qty" the loose Qty starts at column 19, and in SUM(MAX(Qty)) the inner call starts at 12. The
  // two blanks in "found  in" belong to the expected text, which must match exactly.
  const TRefusal cases[] = {
      {"SELECT SUM(Qty) + Qty FROM Box", "Invalid use of non-aggregated column in expression in SELECT SQL statement",
       1, 19},
      {"SELECT SUM(MAX(Qty)) FROM Box", "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 12},
      {"SELECT ID FROM Box WHERE SUM(Qty) > 1", "Invalid expression SUM found  in SELECT SQL statement", 1, 26},
      {"SELECT LIST(Name, Sep) FROM Box", "Expected constant value but instead found Sep in SELECT SQL statement", 1,
       19},
  };
  ExpectRefusals(cases);
}

TEST(SelectGrammarTest, ParametersOnlyInConditions) {
  TParsedStatement s("SELECT ID FROM Box b JOIN Folder f ON f.BoxID = b.ID AND f.Kind = ? WHERE b.ID > ?");
  // One parameter comes from the ON condition and one from WHERE; both land in the same list of
  // the statement. HAVING is a condition too, yet it takes none, as the second refusal shows.
  EXPECT_EQ(s.Statement.Params.size(), 2u);
  const TRefusal cases[] = {
      {"SELECT ? FROM Box", "Invalid expression ? found  in SELECT SQL statement", 1, 8},
      {"SELECT COUNT(*) FROM Box HAVING COUNT(*) > ?", "Invalid expression ? found  in SELECT SQL statement", 1, 44},
  };
  ExpectRefusals(cases);
}

TEST(SelectGrammarTest, SubSelectsAreOrderedByTheirFirstColumnUnlessTold) {
  TParsedStatement s(
      "SELECT ID FROM Box WHERE ID IN (SELECT BoxID FROM Folder) AND Loc NOT IN (SELECT Loc FROM Shelf ORDER BY 1 "
      "DESC)");
  // Sub-selects are listed in the order they are written, so index 0 is the one on Folder and
  // index 1 the one on Shelf.
  ASSERT_EQ(s.Query.SubQueries.size(), 2u);
  const TDataQuery& implicit = *s.Query.SubQueries[0];
  EXPECT_EQ(implicit.QueryRole, TQueryRole::SubSelect);
  EXPECT_EQ(implicit.OuterQuery, &s.Query);
  EXPECT_TRUE(implicit.Select.HasOrderBy);
  // HasOrderBy is set for a made-up order as for a written one. ImplicitOrderBy is what tells them
  // apart, so code that must know whether the user asked for an order has to look at it.
  EXPECT_TRUE(implicit.Select.ImplicitOrderBy);
  ASSERT_EQ(implicit.Select.OrderByFields.size(), 1u);
  EXPECT_EQ(implicit.Select.OrderByFields[0]->ColumnNumber, 1);
  // The made-up item looks just like a written "ORDER BY 1": column number 1, text "1", ascending.
  EXPECT_EQ(implicit.Select.OrderByFields[0]->Text, "1");
  EXPECT_FALSE(implicit.Select.OrderByFields[0]->Descending);
  // The sub-select's own text ends before the closing parenthesis that belongs to the IN list.
  EXPECT_EQ(implicit.StatementText, "SELECT BoxID FROM Folder");

  const TDataQuery& explicitOrder = *s.Query.SubQueries[1];
  EXPECT_FALSE(explicitOrder.Select.ImplicitOrderBy);
  // A written order replaces the implicit one and is not added to it, hence one item and not two.
  ASSERT_EQ(explicitOrder.Select.OrderByFields.size(), 1u);
  EXPECT_TRUE(explicitOrder.Select.OrderByFields[0]->Descending);

  // The top query and clauses other than WHERE get no sub-selects.
  EXPECT_FALSE(s.Query.Select.HasOrderBy);
  EXPECT_EQ(ParseError("SELECT ID FROM Box b JOIN F f ON f.ID IN (SELECT ID FROM G)").Message,
            "Invalid expression SELECT found  in SELECT SQL statement");
}

TEST(SelectGrammarTest, IntoOnlyInTheTopQuery) {
  TParsedStatement s("SELECT ID INTO Memory\\Result FROM Box");
  EXPECT_EQ(s.Query.Names.TargetTable, "Memory\\Result");
  // A select with a target table does not ask for a live result. The set operands tested further
  // down have no INTO and keep RequestLive true.
  EXPECT_FALSE(s.Query.RequestLive);
  // INTO is refused at its own word, in a sub-select as well as in the operand of a UNION. In the
  // first text the inner INTO starts at column 43.
  const TRefusal cases[] = {
      {"SELECT ID FROM Box WHERE ID IN (SELECT ID INTO T FROM F)",
       "Invalid expression INTO found  in SELECT SQL statement", 1, 43},
      {"SELECT ID FROM Box UNION SELECT ID INTO T FROM F", "Invalid expression INTO found  in SELECT SQL statement", 1,
       36},
  };
  ExpectRefusals(cases);
}

TEST(SelectGrammarTest, JoinsRecordTheirTypesTablesAndConditions) {
  TParsedStatement s(
      "SELECT * FROM Box b JOIN Folder f ON f.BoxID = b.ID INNER JOIN Label l ON l.ID = f.LabelID "
      "LEFT OUTER JOIN Shelf AS s ON s.ID = b.ShelfID RIGHT JOIN Loc EXCLUSIVE ON Loc.ID = s.LocID, Users u");
  const auto& tables = s.Query.Sources.SourceTables;
  // Five tables come from the join chain and the sixth, Users, from the comma after it. That last
  // one has no join, which is why there are six tables but four join expressions.
  ASSERT_EQ(tables.size(), 6u);
  // Table numbers start at 1 while the vector starts at 0, so the table at index 0 has number 1.
  for (std::size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(tables[i]->TableNumber, i + 1);
  EXPECT_EQ(tables[3]->CorrelationName, "s");
  // A table without an alias goes by its own name. EXCLUSIVE after it is read as an option and not
  // taken for a correlation name.
  EXPECT_EQ(tables[4]->CorrelationName, "Loc");
  EXPECT_TRUE(tables[4]->Exclusive);
  EXPECT_EQ(tables[5]->CorrelationName, "u");
  const auto& joins = s.Query.Sources.JoinExpressions;
  ASSERT_EQ(joins.size(), 4u);
  // A bare JOIN means an inner join, and OUTER may be left out: RIGHT JOIN is recorded as
  // RightOuter.
  const TJoinType types[] = {TJoinType::Inner, TJoinType::Inner, TJoinType::LeftOuter, TJoinType::RightOuter};
  for (std::size_t i = 0; i < joins.size(); ++i) {
    EXPECT_EQ(joins[i]->JoinType, types[i]);
    // Join i brings in table i + 1, since the table at index 0 only starts the chain. For example,
    // join 2, the LEFT OUTER one, points at tables[3], which is Shelf.
    EXPECT_EQ(joins[i]->Joined, tables[i + 1].get());
    ASSERT_NE(joins[i]->Condition, nullptr);
  }
  EXPECT_TRUE(s.Query.Select.HasJoins);
}

TEST(SelectGrammarTest, ParenthesesGroupJoinChainsOnly) {
  TParsedStatement grouped("SELECT * FROM ((Box b JOIN Folder f ON f.BoxID = b.ID) JOIN Label l ON l.ID = f.L)");
  EXPECT_EQ(grouped.Query.Sources.JoinExpressions.size(), 2u);
  // A message starting with "Missing" means that the text ran out, and its column is one past the
  // last character: "SELECT * FROM Box b JOIN" has 24 characters and is refused at 25. "Expected"
  // names the word that stood there and gives the column where that word starts.
  const TRefusal cases[] = {
      // A "(" before a table opens a join chain; one that no chain closes is
      // refused at once, also where a ")" follows that belongs elsewhere.
      {"SELECT * FROM (Box)", "Expected JOIN but instead found ) in SELECT SQL statement", 1, 19},
      {"SELECT * FROM ((Box", "Missing JOIN in SELECT SQL statement", 1, 20},
      {"SELECT a FROM t WHERE a IN (SELECT a FROM (u)", "Expected JOIN but instead found ) in SELECT SQL statement", 1,
       45},
      {"SELECT * FROM ((Box b JOIN Folder f ON f.BoxID = b.ID)", "Missing ) in SELECT SQL statement", 1, 55},
      // FULL is no join keyword: without a join before it, it ends the FROM list.
      {"SELECT * FROM Box b FULL JOIN Folder f ON f.ID = b.ID",
       "Expected end of statement but instead found FULL in SELECT SQL statement", 1, 21},
      {"SELECT * FROM Box b JOIN Folder f ON f.ID = b.ID FULL JOIN X ON X.ID = b.ID",
       "Invalid expression FULL found  in SELECT SQL statement", 1, 50},
      {"SELECT * FROM Box b LEFT Folder f ON f.ID = b.ID",
       "Expected JOIN but instead found Folder in SELECT SQL statement", 1, 26},
      {"SELECT * FROM Box b RIGHT OUTER Folder", "Expected JOIN but instead found Folder in SELECT SQL statement", 1,
       33},
      {"SELECT * FROM Box b JOIN Folder f WHERE f.ID = 1",
       "Expected ON but instead found WHERE in SELECT SQL statement", 1, 35},
      {"SELECT * FROM Box b JOIN", "Missing table name in SELECT SQL statement", 1, 25},
  };
  ExpectRefusals(cases);
}

// The clash shows at the later table, but the place given is where the earlier table's name
// starts: column 15, right after "SELECT * FROM ". The message spells the name as the later table
// has it, so "Box b" followed by "Folder B" reports B. Names are compared without regard to case,
// and "Data\Box" counts as Box because the database part is left out.
TEST(SelectGrammarTest, DuplicateCorrelationNamesAreRefusedAtTheEarlierTable) {
  const TRefusal cases[] = {
      {"SELECT * FROM Box, Box", "Duplicate table or table correlation name Box in SELECT SQL statement", 1, 15},
      {"SELECT * FROM Box b,\n  Folder B", "Duplicate table or table correlation name B in SELECT SQL statement", 1,
       15},
      {"SELECT * FROM Box JOIN Data\\Box ON Box.ID = 1",
       "Duplicate table or table correlation name Box in SELECT SQL statement", 1, 15},
  };
  ExpectRefusals(cases);
  // The same table may appear twice as long as the correlation names differ, which is how a table
  // is joined to itself.
  TParsedStatement aliased("SELECT * FROM Box a JOIN Box b ON a.ID = b.ParentID");
  EXPECT_EQ(aliased.Query.Sources.SourceTables.size(), 2u);
}

TEST(SelectGrammarTest, WordsAfterATableEndTheEntry) {
  // One word after a table can be its correlation name; a second one ends the FROM list and is
  // then refused as a leftover. RANGE is not accepted as such a name even in first place. An empty
  // quoted or bracketed name is refused where it stands, with or without AS before it.
  const TRefusal cases[] = {
      {"SELECT * FROM Box b c", "Expected end of statement but instead found c in SELECT SQL statement", 1, 21},
      {"SELECT * FROM Box RANGE 1", "Expected end of statement but instead found RANGE in SELECT SQL statement", 1, 19},
      {"SELECT * FROM Box AS", "Missing table correlation name in SELECT SQL statement", 1, 21},
      {"SELECT * FROM Box \"\"", "Expected table correlation name but instead found \"\" in SELECT SQL statement", 1,
       19},
      {"SELECT * FROM Box AS []", "Expected table correlation name but instead found [] in SELECT SQL statement", 1,
       22},
      {"SELECT * FROM Box b JOIN F \"\" ON 1 = 1",
       "Expected table correlation name but instead found \"\" in SELECT SQL statement", 1, 28},
      {"SELECT ID AS X Box", "Expected FROM but instead found Box in SELECT SQL statement", 1, 16},
      {"SELECT ID", "Missing FROM in SELECT SQL statement", 1, 10},
      {"SELECT * FROM 'Box'", "Expected table name but instead found 'Box' in SELECT SQL statement", 1, 15},
  };
  ExpectRefusals(cases);
  // A closing semicolon ends the statement and is not read as a leftover word.
  TParsedStatement ended("SELECT * FROM Box b;");
  EXPECT_EQ(ended.Query.Sources.SourceTables.size(), 1u);
}

TEST(SelectGrammarTest, GroupByHavingAndOrderByItems) {
  TParsedStatement s(
      "SELECT b.Loc, COUNT(*) FROM Box b GROUP BY b.Loc, 2 HAVING COUNT(*) > 1 ORDER BY 2 DESC, b.Loc ASCENDING "
      "NOCASE");
  const TSelectClauses& select = s.Query.Select;
  EXPECT_TRUE(select.HasGroupBy);
  ASSERT_EQ(select.GroupByFields.size(), 2u);
  EXPECT_EQ(select.GroupByFields[0]->TableName, "b");
  EXPECT_EQ(select.GroupByFields[0]->ColumnName, "Loc");
  // Items may be given by position. The position goes to ColumnNumber, where a named item fills
  // TableName and ColumnName instead.
  EXPECT_EQ(select.GroupByFields[1]->ColumnNumber, 2);
  EXPECT_TRUE(select.HasHaving);
  EXPECT_TRUE(select.HavingGiven);
  ASSERT_NE(select.HavingTree, nullptr);
  ASSERT_EQ(select.OrderByFields.size(), 2u);
  EXPECT_EQ(select.OrderByFields[0]->ColumnNumber, 2);
  EXPECT_TRUE(select.OrderByFields[0]->Descending);
  EXPECT_EQ(select.OrderByFields[0]->Text, "2 DESC");
  EXPECT_EQ(select.OrderByFields[1]->ColumnName, "Loc");
  EXPECT_FALSE(select.OrderByFields[1]->Descending);
  // An item's text includes its direction word as written. NOCASE is left out of it because it
  // applies to the whole ORDER BY and is kept in OrderByNoCase.
  EXPECT_EQ(select.OrderByFields[1]->Text, "b.Loc ASCENDING");
  EXPECT_TRUE(select.OrderByNoCase);
  EXPECT_EQ(select.OrderByLine, 1);
  // The place kept is that of the word ORDER, at column 73, and not of the first item, which
  // starts at column 82.
  EXPECT_EQ(select.OrderByColumn, 73);

  // A constant gets through as an item but must then be of a whole-number type or NULL, hence the
  // long list of types for 'ID'. A function call fails earlier, as it is neither a column nor a
  // constant.
  const TRefusal cases[] = {
      {"SELECT ID FROM Box ORDER BY 'ID'",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 'ID' in SELECT SQL "
       "statement",
       1, 29},
      {"SELECT ID FROM Box ORDER BY UPPER(Name)",
       "Expected column name, or constant value but instead found UPPER in SELECT SQL statement", 1, 29},
      {"SELECT ID FROM Box ORDER ID", "Expected BY but instead found ID in SELECT SQL statement", 1, 26},
      {"SELECT ID FROM Box GROUP ID", "Expected BY but instead found ID in SELECT SQL statement", 1, 26},
  };
  ExpectRefusals(cases);
}

TEST(SelectGrammarTest, SetOperationsAndTheirOrder) {
  TParsedStatement s(
      "SELECT ID FROM A UNION SELECT ID FROM B UNION ALL (SELECT ID FROM C) INTERSECT SELECT ID FROM D "
      "INTERSECT ALL SELECT ID FROM E EXCEPT DISTINCT SELECT ID FROM F EXCEPT ALL SELECT ID FROM G ORDER BY 1");
  const auto& operands = s.Query.SetQueries;
  // Seven selects give six operands: the first select is the statement's own query, and the others
  // hang below it in one flat list in written order. INTERSECT is not grouped ahead of UNION here.
  ASSERT_EQ(operands.size(), 6u);
  const TSetOperation expected[] = {TSetOperation::Union,        TSetOperation::UnionAll, TSetOperation::Intersect,
                                    TSetOperation::IntersectAll, TSetOperation::Except,   TSetOperation::ExceptAll};
  for (std::size_t i = 0; i < operands.size(); ++i) {
    // The operation is stored on the operand to its right. DISTINCT after EXCEPT changes nothing,
    // so the fifth operand is plain Except.
    EXPECT_EQ(operands[i]->SetOperation, expected[i]);
    // Operands have the role of a statement and not of a sub-select, although they too have an
    // outer query. They get no implicit order.
    EXPECT_EQ(operands[i]->QueryRole, TQueryRole::Statement);
    EXPECT_EQ(operands[i]->OuterQuery, &s.Query);
    EXPECT_TRUE(operands[i]->RequestLive);
    EXPECT_FALSE(operands[i]->Select.HasOrderBy);
  }
  EXPECT_TRUE(operands[1]->Parenthesised);
  // For an operand in parentheses the recorded text starts after the opening one but runs through
  // the closing one.
  EXPECT_EQ(operands[1]->StatementText, "SELECT ID FROM C)");
  // The ORDER BY after the last operand orders the combined result.
  EXPECT_TRUE(s.Query.Select.HasOrderBy);

  // A written ORDER BY closes the chain of set operations, so a UNION after it is a leftover at
  // column 30. Behind a set operator only SELECT may stand, with or without a parenthesis before
  // it.
  const TRefusal cases[] = {
      {"SELECT ID FROM A ORDER BY ID UNION SELECT ID FROM B",
       "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 30},
      {"SELECT ID FROM A UNION INSERT INTO B", "Expected SELECT but instead found INSERT in SELECT SQL statement", 1,
       24},
      {"SELECT ID FROM A UNION (DELETE FROM B)", "Expected SELECT but instead found DELETE in SELECT SQL statement", 1,
       25},
  };
  ExpectRefusals(cases);
}

// The order belongs to the sub-select as a whole, not to its UNION operand. An ORDER BY after the
// last operand therefore lands on the sub-select and takes the place of the implicit item, leaving
// one item that is now descending.
TEST(SelectGrammarTest, ASubSelectWithUnionKeepsItsImplicitOrderUntilOneIsWritten) {
  TParsedStatement implicit("SELECT ID FROM Box WHERE ID IN (SELECT ID FROM A UNION SELECT ID FROM B)");
  const TDataQuery& sub = *implicit.Query.SubQueries[0];
  EXPECT_EQ(sub.SetQueries.size(), 1u);
  EXPECT_TRUE(sub.Select.ImplicitOrderBy);

  TParsedStatement written("SELECT ID FROM Box WHERE ID IN (SELECT ID FROM A UNION SELECT ID FROM B ORDER BY 1 DESC)");
  const TDataQuery& ordered = *written.Query.SubQueries[0];
  EXPECT_FALSE(ordered.Select.ImplicitOrderBy);
  ASSERT_EQ(ordered.Select.OrderByFields.size(), 1u);
  EXPECT_TRUE(ordered.Select.OrderByFields[0]->Descending);
}

// The options are each optional but have a fixed sequence: TOP, LOCALE, ENCRYPTED, NOJOINOPTIMIZE,
// JOINOPTIMIZECOSTS. The first text uses them all; the refusals swap two and expect the one that
// comes too late to be named.
TEST(SelectGrammarTest, OptionsComeAfterOrderByInTheirOwnOrder) {
  TParsedStatement s(
      "SELECT ID FROM Box ORDER BY ID TOP 5 LOCALE CODE 0 ENCRYPTED WITH 'secret' NOJOINOPTIMIZE JOINOPTIMIZECOSTS");
  EXPECT_EQ(s.Query.Select.TopCount, 5);
  // Checked beside the ID because 0 is itself a locale code, so the ID alone does not tell that a
  // locale was asked for.
  EXPECT_TRUE(s.Query.TableOptions.LocaleGiven);
  EXPECT_EQ(s.Query.TableOptions.LocaleID, 0u);
  EXPECT_TRUE(s.Query.TableOptions.Encrypted);
  EXPECT_EQ(s.Query.TableOptions.Password, "secret");
  EXPECT_TRUE(s.Query.Select.NoJoinOptimize);
  EXPECT_TRUE(s.Query.Select.JoinOptimizeCosts);

  TParsedStatement byName("SELECT ID FROM Box LOCALE \"ansi standard\"");
  EXPECT_TRUE(byName.Query.TableOptions.LocaleGiven);
  EXPECT_EQ(byName.Query.TableOptions.LocaleID, 0u);
  const TDataLocales& locales = GetDataEngine().Locales();
  // The locales depend on the engine the tests run with. Index 1 exists only when there are at
  // least two, and with fewer this part is skipped.
  if (locales.Count() > 1) {
    const TDataLocale& other = locales[1];
    TParsedStatement named("SELECT ID FROM Box LOCALE [" + other.LocaleName + "]");
    EXPECT_EQ(named.Query.TableOptions.LocaleID, other.LocaleID) << other.LocaleName;
    TParsedStatement coded("SELECT ID FROM Box LOCALE CODE " + std::to_string(other.LocaleID));
    EXPECT_EQ(coded.Query.TableOptions.LocaleID, other.LocaleID);
  }

  TParsedStatement unencrypted("SELECT ID FROM Box ENCRYPTED WITH ''");
  EXPECT_FALSE(unencrypted.Query.TableOptions.Encrypted);
  // EncryptedGiven records that the clause was written, Encrypted whether it takes effect. The two
  // can differ, as they do here.
  EXPECT_TRUE(unencrypted.Query.TableOptions.EncryptedGiven);

  // A count too large for an Integer is refused with the same message as a string, and is not cut
  // down to fit.
  const TRefusal cases[] = {
      {"SELECT ID FROM Box NOJOINOPTIMIZE TOP 5",
       "Expected end of statement but instead found TOP in SELECT SQL statement", 1, 35},
      {"SELECT ID FROM Box TOP 5 ORDER BY ID",
       "Expected end of statement but instead found ORDER in SELECT SQL statement", 1, 26},
      {"SELECT ID FROM Box b JOINOPTIMIZECOSTS ENCRYPTED WITH 'x'",
       "Expected end of statement but instead found ENCRYPTED in SELECT SQL statement", 1, 40},
      {"SELECT ID FROM Box TOP 'x'", "Expected Integer but instead found 'x' in SELECT SQL statement", 1, 24},
      {"SELECT ID FROM Box TOP 99999999999", "Expected Integer but instead found 99999999999 in SELECT SQL statement",
       1, 24},
      {"SELECT ID FROM Box LOCALE CODE x", "Expected locale code but instead found x in SELECT SQL statement", 1, 32},
      {"SELECT ID FROM Box LOCALE Klingon",
       "Expected locale constant but instead found Klingon in SELECT SQL statement", 1, 27},
      {"SELECT ID FROM Box ENCRYPTED 'x'", "Expected WITH but instead found 'x' in SELECT SQL statement", 1, 30},
      // A password written without quotes is not repeated.
      {"SELECT ID FROM Box ENCRYPTED WITH x", "Expected String but instead found '********' in SELECT SQL statement", 1,
       35},
  };
  ExpectRefusals(cases);
}

// The identity form is a whole statement: it has no result fields and allows no FROM. Each "@" is
// matched as a token of its own, so "@IDENTITY" fails at column 9, where the second one should be,
// and "@@ROWCOUNT" at column 10, after both.
TEST(SelectGrammarTest, IdentityForm) {
  TParsedStatement s("SELECT @@IDENTITY");
  EXPECT_TRUE(s.Query.Select.SelectIdentity);
  EXPECT_TRUE(s.Query.Select.ResultFields.empty());
  const TRefusal cases[] = {
      {"SELECT @@IDENTITY FROM Box", "Expected end of statement but instead found FROM in SELECT SQL statement", 1, 19},
      {"SELECT @IDENTITY", "Expected @ but instead found IDENTITY in SELECT SQL statement", 1, 9},
      {"SELECT @@ROWCOUNT", "Expected IDENTITY but instead found ROWCOUNT in SELECT SQL statement", 1, 10},
  };
  ExpectRefusals(cases);
}

TEST(SelectGrammarTest, AliasesMustBeNames) {
  const TRefusal cases[] = {
      {"SELECT ID AS 'x' FROM Box", "Expected column name but instead found 'x' in SELECT SQL statement", 1, 14},
      // After AS any name is the alias, FROM included.
      {"SELECT ID AS FROM Box", "Expected FROM but instead found Box in SELECT SQL statement", 1, 19},
  };
  ExpectRefusals(cases);
}

TEST(SelectGrammarTest, ErrorsArePlacedInTheWholeText) {
  TStatementContext statement;
  TDataQuery query(statement);
  // A statement that starts on line 3, column 5 of its script.
  const EBriselEngineError error = testing_support::RaisedEngineError([&] {
    statement.Begin("SELECT ID\nFROM Box\nWHERE", 3, 5, "Archive");
    statement.Parser.CurrentQuery = &query;
    query.Parse(nullptr);
  });
  EXPECT_EQ(error.ErrorCode, BRISEL_SQLPARSE);
  EXPECT_EQ(error.Detail, "Missing expression in SELECT SQL statement");
  EXPECT_EQ(error.DatabaseName, "Archive");
  EXPECT_EQ(error.Line, 5);
  // The start column shifts only the first line. WHERE begins its own line and is five characters
  // long, so the missing expression is placed at column 6, with nothing added for the start at 5.
  EXPECT_EQ(error.Column, 6);
}

// Every refusal names what stood where something else was expected: a quote
// left open at the end is named as written, never as an empty token.
TEST(SelectGrammarTest, AnOpenQuoteAtTheEndIsNamed) {
  // The place is that of the quote that was opened, not the end of the text: after "WHERE Name = "
  // it is column 32 whatever follows the quote.
  const TRefusal cases[] = {
      {"SELECT * FROM Box WHERE Name = '", "Expected ' but instead found ' in SELECT SQL statement", 1, 32},
      {"SELECT * FROM Box WHERE Name = \"", "Expected \" but instead found \" in SELECT SQL statement", 1, 32},
      {"SELECT * FROM Box '", "Expected ' but instead found ' in SELECT SQL statement", 1, 19},
      {"SELECT * FROM Box WHERE Name = 'x", "Expected ' but instead found ' in SELECT SQL statement", 1, 32},
      {"SELECT * FROM Box WHERE Name = 'xy", "Expected ' but instead found 'x in SELECT SQL statement", 1, 32},
  };
  ExpectRefusals(cases);
}

}  // namespace
}  // namespace brisel::testing

namespace brisel::testing {
namespace {

TEST(SelectGrammarTest, DeeplyNestedSubSelectsAreRefusedNotOverflowed) {
  // As deep as the longest statement holds: far deeper than the stack takes.
  const std::string level = " WHERE a IN (SELECT a FROM t";
  std::string text = "SELECT a FROM t";
  // Each level costs 28 characters for its text and one for its closing parenthesis. Rounding down
  // keeps the whole statement within the length limit, so that the nesting is what gets refused
  // and not the length.
  const std::size_t levels = (TStatementContext::MaxStatementLength - text.size()) / (level.size() + 1);
  std::string tail;
  for (std::size_t i = 0; i < levels; ++i) {
    text += level;
    tail += ")";
  }
  // Guards the test itself: if the length limit shrank, the text might no longer be deep enough to
  // show anything.
  ASSERT_GT(levels, 8000u);
  const TSqlError error = ParseError(text + tail);
  EXPECT_EQ(error.Code, BRISEL_SQLPARSE);
  EXPECT_TRUE(error.Message.starts_with("Sub-queries nested too deeply")) << error.Message;

  // A depth that real statements reach parses.
  std::string nested = "SELECT a FROM t";
  for (int i = 0; i < 30; ++i) nested += " WHERE a IN (SELECT a FROM t";
  TParsedStatement s(nested + std::string(30, ')'));
  // A query lists only the sub-selects directly below it. The 30 levels form a chain, so the top
  // query sees one.
  EXPECT_EQ(s.Query.SubQueries.size(), 1u);
}

}  // namespace
}  // namespace brisel::testing

namespace brisel::testing {
namespace {

// COMMIT INTERVAL after the source belongs to the INSERT, so the source must not swallow COMMIT as
// the correlation name of Box. The parser is left standing on that word, and CurrentQuery is back
// on the insert, ready for the caller to go on.
TEST(SelectGrammarTest, TheSourceSelectOfAnInsertStopsBeforeCommit) {
  TStatementContext statement;
  TDataQuery insert(statement);
  statement.Begin("SELECT ID FROM Box COMMIT INTERVAL 10", 1, 1, {});
  statement.Parser.CurrentQuery = &insert;
  TDataQuery& source = insert.ParseInsertSource();
  EXPECT_EQ(source.QueryRole, TQueryRole::InsertSource);
  EXPECT_EQ(source.OuterQuery, &insert);
  ASSERT_EQ(insert.SubQueries.size(), 1u);
  EXPECT_EQ(source.Sources.SourceTables[0]->CorrelationName, "Box");
  // The role decides about the implicit order: an insert source sits in SubQueries like a
  // sub-select but is not ordered by its first column.
  EXPECT_FALSE(source.Select.ImplicitOrderBy);
  EXPECT_TRUE(statement.Parser.IsKeyword("COMMIT"));
  EXPECT_EQ(statement.Parser.CurrentQuery, &insert);

  // A top SELECT takes COMMIT as a correlation name.
  TParsedStatement top("SELECT ID FROM Box COMMIT");
  EXPECT_EQ(top.Query.Sources.SourceTables[0]->CorrelationName, "COMMIT");
}

}  // namespace
}  // namespace brisel::testing
