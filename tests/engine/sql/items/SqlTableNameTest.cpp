// Table names in SQL: the database part and the table, and the names that
// are refused before they can reach a file.
#include <gtest/gtest.h>

#include "engine/sql/items/SourceTable.h"
#include "tests/engine/sql/SqlTestSupport.h"

namespace brisel::testing {
namespace {

// A table written without an alias gets its own name as correlation name. The ".dat" ending is
// dropped, so "[Box.dat]" yields Box, and "memory" in any case becomes "Memory".
TEST(SqlTableNameTest, DatabasePartAndTable) {
  const struct {
    const char* Sql;
    const char* Database;
    const char* Table;
    const char* Correlation;
  } cases[] = {
      {"Box", "", "Box", "Box"},
      {"[Box.dat]", "", "Box", "Box"},
      {"Data\\Box", "Data", "Box", "Box"},
      {"Data/Box", "Data", "Box", "Box"},
      {"Memory\\Box", "Memory", "Box", "Box"},
      {"memory/Box b", "Memory", "Box", "b"},
      {"[/srv/archive]\\\"Old Box.dat\"", "/srv/archive", "Old Box", "Old Box"},
      {"[/]\\Box", "/", "Box", "Box"},
  };
  for (const auto& c : cases) {
    TParsedStatement s(std::string("SELECT * FROM ") + c.Sql);
    ASSERT_EQ(s.Query.Sources.SourceTables.size(), 1u) << c.Sql;
    // The ASSERT above must stay fatal, because this line indexes the list.
    const TSourceTable& table = *s.Query.Sources.SourceTables[0];
    EXPECT_EQ(table.DatabaseName, c.Database) << c.Sql;
    EXPECT_EQ(table.TableName, c.Table) << c.Sql;
    EXPECT_EQ(table.CorrelationName, c.Correlation) << c.Sql;
  }
}

// Two dots are refused even inside a name, as in "a..b", and so are the control characters 0x01
// and 0x7F. A slash is accepted in a bracketed database part but not in a bracketed table name
// such as "[Data/]".
TEST(SqlTableNameTest, NamesThatCouldLeaveTheDatabaseAreRefused) {
  const char* const refused[] = {
      "SELECT * FROM [..]\\Box",
      "SELECT * FROM [../../etc]\\passwd",
      "SELECT * FROM Data\\[..]",
      "SELECT * FROM \"a..b\"",
      "SELECT * FROM [Bo\x01x]",
      "SELECT * FROM [Data\x7F]\\Box",
      "SELECT * FROM [Data/]",
      "SELECT * FROM Box JOIN [..\\Box] ON 1 = 1",
      "SELECT ID INTO [../Result] FROM Box",
  };
  for (const char* text : refused) EXPECT_EQ(ParseError(text).Code, BRISEL_OSEACCES) << text;
  // Called without the parser, the resolver must raise the error itself and carry the whole name
  // as it was given.
  const EBriselEngineError error =
      testing_support::RaisedEngineError([] { ResolveSqlTableName("Data\\..\\Box", ".dat"); });
  EXPECT_EQ(error.TableName, "Data\\..\\Box");
}

// One delimiter parts database from table, so the second is reported as text after the statement's
// end.
TEST(SqlTableNameTest, ASecondDelimiterOrAMissingNameIsAGrammarError) {
  EXPECT_EQ(ParseError("SELECT * FROM Data\\").Message, "Missing table name in SELECT SQL statement");
  EXPECT_EQ(ParseError("SELECT * FROM Data\\Box\\Sub").Message,
            "Expected end of statement but instead found \\ in SELECT SQL statement");
}

}  // namespace
}  // namespace brisel::testing
