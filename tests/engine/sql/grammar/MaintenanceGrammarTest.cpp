// The grammars of the table maintenance, transfer and transaction
// statements: what each records, and the texts and places of what they
// refuse.
#include <gtest/gtest.h>

#include "tests/engine/sql/SqlTestSupport.h"

namespace brisel::testing {
namespace {

// Parses the statements that act on whole tables, files or transactions and checks the names,
// flags and options recorded for them. Names go to Query.Names, file format clauses to
// Query.Transfer, and commit, backup and transaction settings to Query.TableOptions. Clauses left
// out are checked as well, so defaults are part of what is fixed here. Optional lists use
// std::optional, which keeps "not written" apart from a list. The closing table holds refused
// statements with their messages and places.
TEST(MaintenanceGrammarTest, TableStatementsNamesAndFlags) {
  const struct {
    const char* Text;
    const char* Table;
    bool IfExists;
    // Empty when the statement names no index. "DROP INDEX Box.ByName" is split at the dot into
    // table and index, while "DROP INDEX Box" is read as a table alone.
    const char* IndexName;
    const char* NewName;
    bool NoBackup;
    bool ForceRebuild;
  } cases[] = {
      {"EMPTY TABLE Box", "Box", false, "", "", false, false},
      {"EMPTY TABLE IF EXISTS Box;", "Box", true, "", "", false, false},
      {"OPTIMIZE TABLE Box ON ByName NOBACKUP", "Box", false, "ByName", "", true, false},
      {"OPTIMIZE TABLE Box NOBACKUP", "Box", false, "", "", true, false},
      {"VERIFY TABLE Data\\Box", "Data\\Box", false, "", "", false, false},
      {"REPAIR TABLE Box FORCEINDEXREBUILD", "Box", false, "", "", false, true},
      {"UPGRADE TABLE Box", "Box", false, "", "", false, false},
      {"DROP TABLE IF EXISTS Box", "Box", true, "", "", false, false},
      {"RENAME TABLE Box TO Crate", "Box", false, "", "Crate", false, false},
      {"DROP INDEX Box.ByName", "Box", false, "ByName", "", false, false},
      {"DROP INDEX Box", "Box", false, "", "", false, false},
  };
  // Every row checks all the values, not just the one its clause sets, so a clause that leaks into
  // another field is noticed. The rows also accept a closing semicolon and keep a path such as
  // Data\Box in the table name.
  for (const auto& c : cases) {
    TParsedStatement s(c.Text);
    const TStatementNames& names = s.Query.Names;
    EXPECT_EQ(names.TargetTable, c.Table) << c.Text;
    EXPECT_EQ(names.IfExists, c.IfExists) << c.Text;
    EXPECT_EQ(names.IndexName, c.IndexName) << c.Text;
    EXPECT_EQ(names.NewTableName, c.NewName) << c.Text;
    EXPECT_EQ(s.Query.TableOptions.NoBackup, c.NoBackup) << c.Text;
    EXPECT_EQ(s.Query.Transfer.ForceIndexRebuild, c.ForceRebuild) << c.Text;
  }
}

TEST(MaintenanceGrammarTest, TransferOptions) {
  // Gives the clauses in the order the grammar wants them; the refusals below show that WITH
  // HEADERS may not follow COLUMNS.
  TParsedStatement s(
      "EXPORT TABLE Box EXCLUSIVE TO \"/srv/out/box.txt\" DELIMITER ';' WITH HEADERS COLUMNS (ID, [Box Name]) "
      "DATE 'dd.mm.yyyy' TIME 'hh:mm' DECIMAL ','");
  const TDataQuery& q = s.Query;
  EXPECT_EQ(q.StatementKind, TStatementKind::ExportTable);
  EXPECT_TRUE(q.Names.Exclusive);
  EXPECT_EQ(q.Names.FileName, "/srv/out/box.txt");
  const TTransferClauses& t = q.Transfer;
  EXPECT_EQ(t.Delimiter, ';');
  EXPECT_TRUE(t.WithHeaders);
  // Must be an ASSERT: reading an empty std::optional through * on the next line would be
  // undefined behaviour.
  ASSERT_TRUE(t.Columns.has_value());
  // Brackets are dropped from a column name but the blank inside stays.
  EXPECT_EQ(*t.Columns, (std::vector<std::string>{"ID", "Box Name"}));
  EXPECT_EQ(t.DateFormat, "dd.mm.yyyy");
  EXPECT_EQ(t.TimeFormat, "hh:mm");
  EXPECT_EQ(t.DecimalSeparator, ',');

  TParsedStatement plain("IMPORT TABLE Box FROM [in.txt]");
  EXPECT_EQ(plain.Query.Names.FileName, "in.txt");
  EXPECT_FALSE(plain.Query.Names.Exclusive);
  // With no clause written these are the defaults, so a change to one of them alters what plain
  // imports and exports do.
  const TTransferClauses& d = plain.Query.Transfer;
  EXPECT_EQ(d.Delimiter, ',');
  EXPECT_FALSE(d.WithHeaders);
  EXPECT_FALSE(d.Columns.has_value());
  EXPECT_EQ(d.DateFormat, "yyyy-mm-dd");
  EXPECT_EQ(d.TimeFormat, "hh:mm:ss.zzz ampm");
  EXPECT_EQ(d.DecimalSeparator, '.');
}

TEST(MaintenanceGrammarTest, TransactionStatements) {
  TParsedStatement all("START TRANSACTION");
  // Without WITH the optional is empty and no table is named; with it, the names are listed in
  // written order, paths included.
  EXPECT_FALSE(all.Query.TableOptions.TransactionTables.has_value());
  TParsedStatement some("START TRANSACTION WITH a, Data\\b");
  ASSERT_TRUE(some.Query.TableOptions.TransactionTables.has_value());
  EXPECT_EQ(*some.Query.TableOptions.TransactionTables, (std::vector<std::string>{"a", "Data\\b"}));

  // WORK may be left out and changes nothing recorded here, but it must come before FLUSH: "COMMIT
  // FLUSH WORK" is refused below.
  const struct {
    const char* Text;
    bool Flush;
  } commits[] = {{"COMMIT", false}, {"COMMIT WORK", false}, {"COMMIT FLUSH", true}, {"COMMIT WORK FLUSH;", true}};
  for (const auto& c : commits) {
    TParsedStatement s(c.Text);
    EXPECT_EQ(s.Query.StatementKind, TStatementKind::Commit) << c.Text;
    EXPECT_EQ(s.Query.TableOptions.Flush, c.Flush) << c.Text;
  }
  TParsedStatement rollback("ROLLBACK WORK");
  EXPECT_EQ(rollback.Query.StatementKind, TStatementKind::Rollback);
}

TEST(MaintenanceGrammarTest, Refusals) {
  // A file name may be bare, in double quotes or in brackets, but not in single quotes, which make
  // a string constant; a delimiter is the reverse and must be a string, so 59 is refused. ROLLBACK
  // takes no FLUSH. In "DROP INDEX Box.'x'" the place is the part after the dot, column 16. "START
  // TRANSACTION WITH" has 22 characters, so the missing table name is reported at 23.
  const TRefusal cases[] = {
      {"EMPTY TABLE Box NOW", "Expected end of statement but instead found NOW in EMPTY TABLE SQL statement", 1, 17},
      {"OPTIMIZE TABLE Box ON 'ByName'",
       "Expected index name but instead found 'ByName' in OPTIMIZE TABLE SQL statement", 1, 23},
      {"EXPORT TABLE Box 'out.txt'", "Expected TO but instead found 'out.txt' in EXPORT TABLE SQL statement", 1, 18},
      {"EXPORT TABLE Box TO 'out.txt'", "Expected file name but instead found 'out.txt' in EXPORT TABLE SQL statement",
       1, 21},
      {"IMPORT TABLE Box TO x", "Expected FROM but instead found TO in IMPORT TABLE SQL statement", 1, 18},
      {"EXPORT TABLE Box TO x DELIMITER 59",
       "Expected NULL, String expression but instead found 59 in EXPORT TABLE SQL statement", 1, 33},
      {"EXPORT TABLE Box TO x WITH ID", "Expected HEADERS but instead found ID in EXPORT TABLE SQL statement", 1, 28},
      {"EXPORT TABLE Box TO x COLUMNS ID", "Expected ( but instead found ID in EXPORT TABLE SQL statement", 1, 31},
      {"EXPORT TABLE Box TO x COLUMNS (ID, 1)",
       "Expected column name but instead found 1 in EXPORT TABLE SQL statement", 1, 36},
      {"EXPORT TABLE Box TO x COLUMNS (ID) WITH HEADERS",
       "Expected end of statement but instead found WITH in EXPORT TABLE SQL statement", 1, 36},
      {"EXPORT TABLE Box TO x DATE yyyy",
       "Expected date format string but instead found yyyy in EXPORT TABLE SQL statement", 1, 28},
      {"EXPORT TABLE Box TO x TIME 1", "Expected time format string but instead found 1 in EXPORT TABLE SQL statement",
       1, 28},
      {"RENAME TABLE Box Crate", "Expected TO but instead found Crate in RENAME TABLE SQL statement", 1, 18},
      {"DROP INDEX Box.'x'", "Expected index name but instead found 'x' in DROP INDEX SQL statement", 1, 16},
      {"ROLLBACK FLUSH", "Expected end of statement but instead found FLUSH in ROLLBACK SQL statement", 1, 10},
      {"COMMIT FLUSH WORK", "Expected end of statement but instead found WORK in COMMIT SQL statement", 1, 14},
      {"START TRANSACTION WITH", "Missing table name in START TRANSACTION SQL statement", 1, 23},
  };
  ExpectRefusals(cases);
}

}  // namespace
}  // namespace brisel::testing
