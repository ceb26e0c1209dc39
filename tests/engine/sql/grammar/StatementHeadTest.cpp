// Recognition of statement kinds from their leading keywords, and the
// context every later message of the statement carries.
#include <gtest/gtest.h>

#include "engine/sql/StatementKinds.h"
#include "tests/engine/sql/SqlTestSupport.h"

namespace brisel::testing {
namespace {

using K = TStatementKind;

// Runs tables of statement texts through the parser and checks how the opening keywords settle the
// kind, the index flags and the words that end later messages. One table has texts that fail just
// after their keywords, so the kind is read from a query whose parse has raised. A second has
// texts that fail inside the keywords, where the message can only speak of an "SQL statement".
// Whole statements then show that the kinds lead on to a grammar that accepts them, and a last
// test pins the right kind given for a statement kind.
struct THeadCase {
  const char* Text;
  K Kind;
  bool Unique;
  bool NoCase;
  // The leading keywords in capitals. Only the word after CREATE is included, so "CREATE UNIQUE
  // INDEX" gives "CREATE UNIQUE". An opening parenthesis before SELECT is left out.
  const char* Context;
};

// Each text stops right after its keywords, so parsing goes on into a
// grammar that raises; the kind and flags are set by then and the message
// shows the context.
const THeadCase HeadCases[] = {
    {"SELECT", K::Select, false, false, "SELECT SQL statement"},
    {"select", K::Select, false, false, "SELECT SQL statement"},
    {"(SELECT", K::Select, false, false, "SELECT SQL statement"},
    {"INSERT", K::Insert, false, false, "INSERT SQL statement"},
    {"update", K::Update, false, false, "UPDATE SQL statement"},
    {"DELETE", K::Delete, false, false, "DELETE SQL statement"},
    {"Delete", K::Delete, false, false, "DELETE SQL statement"},
    {"CREATE TABLE", K::CreateTable, false, false, "CREATE TABLE SQL statement"},
    {"create index", K::CreateIndex, false, false, "CREATE INDEX SQL statement"},
    {"CREATE UNIQUE INDEX", K::CreateIndex, true, false, "CREATE UNIQUE SQL statement"},
    {"CREATE NOCASE INDEX", K::CreateIndex, false, true, "CREATE NOCASE SQL statement"},
    {"ALTER TABLE", K::AlterTable, false, false, "ALTER TABLE SQL statement"},
    {"EMPTY TABLE", K::EmptyTable, false, false, "EMPTY TABLE SQL statement"},
    {"OPTIMIZE TABLE", K::OptimizeTable, false, false, "OPTIMIZE TABLE SQL statement"},
    {"EXPORT TABLE", K::ExportTable, false, false, "EXPORT TABLE SQL statement"},
    {"IMPORT TABLE", K::ImportTable, false, false, "IMPORT TABLE SQL statement"},
    {"VERIFY TABLE", K::VerifyTable, false, false, "VERIFY TABLE SQL statement"},
    {"REPAIR TABLE", K::RepairTable, false, false, "REPAIR TABLE SQL statement"},
    {"UPGRADE TABLE", K::UpgradeTable, false, false, "UPGRADE TABLE SQL statement"},
    {"DROP TABLE", K::DropTable, false, false, "DROP TABLE SQL statement"},
    {"Rename Table", K::RenameTable, false, false, "RENAME TABLE SQL statement"},
    {"DROP INDEX", K::DropIndex, false, false, "DROP INDEX SQL statement"},
    // A transaction statement may end after its keywords: these go on with a
    // word that none takes.
    {"START TRANSACTION x", K::StartTransaction, false, false, "START TRANSACTION SQL statement"},
    {"ROLLBACK x", K::Rollback, false, false, "ROLLBACK SQL statement"},
    {"COMMIT x", K::Commit, false, false, "COMMIT SQL statement"},
    {"rollBack x", K::Rollback, false, false, "ROLLBACK SQL statement"},
    // The context is the text as written, upper-cased.
    {"drop  /* old */ table", K::DropTable, false, false, "DROP  /* OLD */ TABLE SQL statement"},
};

TEST(StatementHeadTest, LeadingKeywordsGiveKindFlagsAndContext) {
  for (const THeadCase& c : HeadCases) {
    // A new context and query for each text, so that flags set by one case, such as IndexUnique,
    // cannot show up in the next.
    TStatementContext statement;
    TDataQuery query(statement);
    // The query lives outside the lambda and so outlasts the error; the checks below read what it
    // had recorded before the grammar raised.
    const EBriselEngineError error = testing_support::RaisedEngineError([&] { query.ParseStatement(c.Text); });
    EXPECT_EQ(error.ErrorCode, BRISEL_SQLPARSE) << c.Text;
    EXPECT_EQ(query.StatementKind, c.Kind) << c.Text;
    EXPECT_EQ(query.IndexUnique, c.Unique) << c.Text;
    EXPECT_EQ(query.IndexNoCase, c.NoCase) << c.Text;
    // The leading " in " ties the context to its start. Without it, a message with extra words
    // before the same ending would pass as well.
    const std::string suffix = std::string(" in ") + c.Context;
    // Only the end is compared, because the first part of the message comes from the grammar that
    // raised and differs from kind to kind.
    EXPECT_TRUE(error.Detail.ends_with(suffix)) << c.Text << ": " << error.Detail;
  }
}

struct TRefusedHead {
  const char* Text;
  const char* Message;
  // Column of the wrong word, or one past the end when a word is missing: "RENAME" has six
  // characters and is refused at 7, and the empty text at 1.
  int Column;
};

// The list of expected words is spelled by its length: one word stands alone, two are joined by
// "or", and longer lists take commas with one before the "or". The order of the words is part of
// the message.
const TRefusedHead RefusedHeads[] = {
    {"",
     "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
     "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in SQL statement",
     1},
    {"SHOW TABLES",
     "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
     "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found SHOW in SQL statement",
     1},
    {"(INSERT INTO Box", "Expected SELECT but instead found INSERT in SQL statement", 2},
    {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 8},
    {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 6},
    {"ALTER INDEX i", "Expected TABLE but instead found INDEX in SQL statement", 7},
    {"RENAME", "Missing TABLE in SQL statement", 7},
    {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 7},
};

TEST(StatementHeadTest, MissingOrWrongKeywordsNameWhatWasExpected) {
  for (const TRefusedHead& c : RefusedHeads) {
    const TSqlError error = ParseError(c.Text);
    EXPECT_EQ(error.Code, BRISEL_SQLPARSE) << c.Text;
    EXPECT_EQ(error.Message, c.Message) << c.Text;
    EXPECT_EQ(error.Line, 1) << c.Text;
    EXPECT_EQ(error.Column, c.Column) << c.Text;
  }
}

// The table of heads shows only that keywords are recognised, since its texts all fail. These
// texts must parse to their end without an error, which shows that the kind was handed to a
// grammar that knows it.
TEST(StatementHeadTest, EveryKindReachesItsFamilysGrammar) {
  const struct {
    const char* Text;
    K Kind;
  } cases[] = {
      {"SELECT ID FROM Box", K::Select},
      {"INSERT INTO Box VALUES (1)", K::Insert},
      {"UPDATE Box SET ID = 1", K::Update},
      {"DELETE FROM Box", K::Delete},
      {"CREATE TABLE Box (ID INTEGER)", K::CreateTable},
      {"ALTER TABLE Box DROP ID", K::AlterTable},
      {"EMPTY TABLE Box", K::EmptyTable},
      {"OPTIMIZE TABLE Box", K::OptimizeTable},
      {"EXPORT TABLE Box TO Out", K::ExportTable},
      {"IMPORT TABLE Box FROM Inp", K::ImportTable},
      {"VERIFY TABLE Box", K::VerifyTable},
      {"REPAIR TABLE Box", K::RepairTable},
      {"UPGRADE TABLE Box", K::UpgradeTable},
      {"DROP TABLE Box", K::DropTable},
      {"RENAME TABLE Box TO Crate", K::RenameTable},
      {"CREATE INDEX ByID ON Box (ID)", K::CreateIndex},
      {"DROP INDEX Box.ByID", K::DropIndex},
      {"START TRANSACTION", K::StartTransaction},
      {"ROLLBACK", K::Rollback},
      {"COMMIT", K::Commit},
  };
  for (const auto& c : cases) {
    TParsedStatement s(c.Text);
    EXPECT_EQ(s.Query.StatementKind, c.Kind) << c.Text;
    // The recorded text is the whole statement, with keywords and names spelled as written; only
    // the context in messages is put in capitals.
    EXPECT_EQ(s.Query.StatementText, c.Text);
  }
}

// Kinds can share a number: Select and ExportTable both give 0, ImportTable and Insert both give
// 1. Related kinds can also differ, as CreateIndex gives 4 and DropIndex 6. The checks fix the
// numbers themselves, so renumbering breaks them.
TEST(StatementHeadTest, RightKindsOfStatements) {
  EXPECT_EQ(StatementRightKind(K::Select), 0);
  EXPECT_EQ(StatementRightKind(K::ExportTable), 0);
  EXPECT_EQ(StatementRightKind(K::ImportTable), 1);
  EXPECT_EQ(StatementRightKind(K::Insert), 1);
  EXPECT_EQ(StatementRightKind(K::Update), 2);
  EXPECT_EQ(StatementRightKind(K::EmptyTable), 3);
  EXPECT_EQ(StatementRightKind(K::CreateIndex), 4);
  EXPECT_EQ(StatementRightKind(K::AlterTable), 5);
  EXPECT_EQ(StatementRightKind(K::DropIndex), 6);
  EXPECT_EQ(StatementRightKind(K::RenameTable), 7);
  EXPECT_EQ(StatementRightKind(K::RepairTable), 8);
  // A commit has no right kind at all. That is an empty optional and not 0, because 0 is the
  // number of Select, so callers must test for a value before using it.
  EXPECT_EQ(StatementRightKind(K::Commit), std::nullopt);
}

}  // namespace
}  // namespace brisel::testing
