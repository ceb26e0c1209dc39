// The CREATE TABLE, ALTER TABLE and CREATE INDEX grammars: column and index
// definitions, primary keys, table attributes, and the texts and places of
// what they refuse.
#include <gtest/gtest.h>

#include "tests/engine/sql/SqlTestSupport.h"

namespace brisel::testing {
namespace {

// Parses definition statements and checks how their clauses are spread over the TDataQuery.
// Columns, including the changes of ALTER TABLE, go to Definitions.CreateFields; primary keys,
// UNIQUE columns and CREATE INDEX go to Definitions.CreateIndexes, each in written order. The text
// index has its own pointer, and attributes of the table as a whole go to TableOptions. Many
// values have a companion flag ending in Given, which tells a written clause from one left out.
// Refused statements are checked for message and place, and passwords must show up in neither the
// kept text nor the messages.
TEST(DefinitionGrammarTest, CreateTableColumnsAndTheirOptions) {
  TParsedStatement s(
      "CREATE TABLE IF NOT EXISTS Box (ID INTEGER NOT NULL PRIMARY KEY, "
      "Name VARCHAR(40) DESCRIPTION 'Box name' NULLABLE UNIQUE DEFAULT 'none' CHARCASE UPPER, "
      "Qty SMALLINT DEFAULT -5 MIN 0 MAXIMUM 100, Made DATE DEFAULT CURRENT_DATE, "
      "Price DECIMAL(10, 2), Photo BLOB COMPRESS 6, [Description] VARCHAR(10), \"User\" INTEGER)");
  const TDataQuery& q = s.Query;
  EXPECT_EQ(q.StatementKind, TStatementKind::CreateTable);
  EXPECT_TRUE(q.Names.IfNotExists);
  EXPECT_EQ(q.Names.TargetTable, "Box");
  const auto& fields = q.Definitions.CreateFields;
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[0]->Name, "ID");
  EXPECT_EQ(fields[0]->DataType, TDataType::Integer);
  EXPECT_TRUE(fields[0]->Required);
  // Required holds the answer and RequiredGiven whether the question was raised. NOT NULL gives
  // true and true here; NULLABLE on the next column gives false and true.
  EXPECT_TRUE(fields[0]->RequiredGiven);

  EXPECT_EQ(fields[1]->DataType, TDataType::String);
  EXPECT_EQ(fields[1]->Size, 40);
  EXPECT_EQ(fields[1]->Description, "Box name");
  EXPECT_TRUE(fields[1]->DescriptionGiven);
  EXPECT_FALSE(fields[1]->Required);
  EXPECT_TRUE(fields[1]->RequiredGiven);
  // String constants are stored without their quotes, so 'none' becomes none.
  EXPECT_EQ(fields[1]->DefaultText, "none");
  EXPECT_EQ(fields[1]->CharCase, TCharCase::Upper);
  EXPECT_TRUE(fields[1]->CharCaseGiven);

  // Defaults and limits are kept as text whatever the column's type, and a leading sign stays with
  // the number.
  EXPECT_EQ(fields[2]->DefaultText, "-5");
  EXPECT_EQ(fields[2]->MinText, "0");
  EXPECT_EQ(fields[2]->MaxText, "100");
  EXPECT_TRUE(fields[2]->MinGiven && fields[2]->MaxGiven && fields[2]->DefaultGiven);
  // The function is kept by name and not replaced by a date at parse time.
  EXPECT_EQ(fields[3]->DefaultText, "CURRENT_DATE");
  EXPECT_EQ(fields[4]->DataType, TDataType::Bcd);
  // Of the two numbers in DECIMAL(10, 2), the second is the scale.
  EXPECT_EQ(fields[4]->Scale, 2);
  EXPECT_EQ(fields[5]->Compression, 6);
  EXPECT_TRUE(fields[5]->CompressionGiven);
  // Stop words of the column list name columns when bracketed or quoted.
  EXPECT_EQ(fields[6]->Name, "Description");
  EXPECT_EQ(fields[7]->Name, "User");

  const auto& indexes = q.Definitions.CreateIndexes;
  // Two column options make index entries: PRIMARY KEY on ID and UNIQUE on Name. They come in
  // column order, so the key is first.
  ASSERT_EQ(indexes.size(), 2u);
  // A primary key written on a column does not set Unique; the flag follows the written word
  // UNIQUE, as the table-level key below also shows.
  EXPECT_FALSE(indexes[0]->Unique);
  ASSERT_EQ(indexes[0]->Columns.size(), 1u);
  EXPECT_EQ(indexes[0]->Columns[0]->ColumnName, "ID");
  // The entry's place is the word PRIMARY, not the column it belongs to: "CREATE TABLE IF NOT
  // EXISTS Box (" takes 32 characters and "ID INTEGER NOT NULL " another 20, so it starts at 53.
  EXPECT_EQ(indexes[0]->Column, 53);
  EXPECT_TRUE(indexes[1]->Unique);
  // An index made by a column's UNIQUE takes that column's name.
  EXPECT_EQ(indexes[1]->Name, "Name");
  EXPECT_EQ(indexes[1]->Columns[0]->ColumnName, "Name");
}

TEST(DefinitionGrammarTest, TableLevelPrimaryKeyWithAndWithoutConstraintName) {
  // Both texts must give the same result, so one set of checks serves them. They differ only in
  // the optional "CONSTRAINT Pk".
  const char* texts[] = {
      "CREATE TABLE Box (ID INTEGER, Loc INTEGER, CONSTRAINT Pk UNIQUE NOCASE PRIMARY KEY (ID, Loc DESC) "
      "COMPRESS FULL NOKEYSTATS)",
      "CREATE TABLE Box (ID INTEGER, Loc INTEGER, UNIQUE NOCASE PRIMARY KEY (ID, Loc DESC) COMPRESS FULL NOKEYSTATS)",
  };
  for (const char* text : texts) {
    TParsedStatement s(text);
    const auto& indexes = s.Query.Definitions.CreateIndexes;
    ASSERT_EQ(indexes.size(), 1u) << text;
    const TCreateIndex& key = *indexes[0];
    // The constraint name is accepted but not recorded: Name is empty for the text with Pk as
    // well.
    EXPECT_EQ(key.Name, "") << text;
    EXPECT_TRUE(key.Unique && key.NoCase && key.NoKeyStatistics) << text;
    EXPECT_EQ(key.Compression, TIndexCompression::Full) << text;
    ASSERT_EQ(key.Columns.size(), 2u) << text;
    EXPECT_FALSE(key.Columns[0]->Descending) << text;
    EXPECT_TRUE(key.Columns[1]->Descending) << text;
    // Text keeps the direction word along with the column, while Descending carries its meaning.
    EXPECT_EQ(key.Columns[1]->Text, "Loc DESC") << text;
    EXPECT_EQ(key.Line, 1) << text;
    // The place is the first word of the key definition, whichever that is. "CREATE TABLE Box (ID
    // INTEGER, Loc INTEGER, " takes 43 characters, so both CONSTRAINT in the first text and UNIQUE
    // in the second start at 44.
    EXPECT_EQ(key.Column, 44) << text;
  }
}

TEST(DefinitionGrammarTest, TableOptions) {
  // Table attributes stand inside the column list's parentheses and follow the last column without
  // a comma. The minor version is written before the major one on purpose: the two clauses are
  // told apart by their words, not by order.
  TParsedStatement s(
      "CREATE TABLE Box (ID INTEGER, Note MEMO "
      "TEXT INDEX (Note) STOP WORDS 'a an' + ' the' SPACE CHARS '-_' INCLUDE CHARS '#' "
      "DESCRIPTION 'Boxes' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 ENCRYPTED WITH 'secret' "
      "USER MINOR VERSION 2 USER MAJOR VERSION 3 LAST AUTOINC 100)");
  const TDataQuery& q = s.Query;
  ASSERT_NE(q.Definitions.TextIndex, nullptr);
  ASSERT_EQ(q.Definitions.TextIndex->Columns.size(), 1u);
  const TTableOptions& o = q.TableOptions;
  // The constants are joined before they are split at blanks: 'a an' + ' the' gives "a an the" and
  // so three words. Without the blank before "the" the last two would run together.
  EXPECT_EQ(o.StopWords, (std::vector<std::string>{"a", "an", "the"}));
  EXPECT_TRUE(o.StopWordsGiven);
  EXPECT_TRUE(o.SpaceChars.test('-') && o.SpaceChars.test('_'));
  // The count shows that the set holds just the two characters written and nothing besides.
  EXPECT_EQ(o.SpaceChars.count(), 2u);
  EXPECT_TRUE(o.IncludeChars.test('#') && o.IncludeCharsGiven);
  EXPECT_EQ(o.Description, "Boxes");
  EXPECT_EQ(o.IndexPageSize, 8192u);
  EXPECT_EQ(o.BlobBlockSize, 1024u);
  EXPECT_TRUE(o.IndexPageSizeGiven && o.BlobBlockSizeGiven);
  EXPECT_EQ(o.Password, "secret");
  EXPECT_TRUE(o.Encrypted);
  EXPECT_EQ(o.UserMajorVersion, 3);
  EXPECT_EQ(o.UserMinorVersion, 2);
  EXPECT_TRUE(o.UserMajorVersionGiven && o.UserMinorVersionGiven);
  EXPECT_EQ(o.LastAutoInc, 100);

  // Here a comma precedes TEXT INDEX, which is accepted too. Empty parentheses still create the
  // TextIndex object, with no columns, so a non-null pointer does not promise a column.
  TParsedStatement empty("CREATE TABLE Box (Note MEMO, TEXT INDEX ())");
  ASSERT_NE(empty.Query.Definitions.TextIndex, nullptr);
  EXPECT_TRUE(empty.Query.Definitions.TextIndex->Columns.empty());
}

TEST(DefinitionGrammarTest, PasswordIsMaskedInStatementTextAndMessages) {
  TParsedStatement s("CREATE TABLE Box (ID INTEGER ENCRYPTED WITH 'secret')");
  EXPECT_EQ(s.Query.TableOptions.Password, "secret");
  // The mask is eight asterisks whatever the password's length: six characters in 'secret' and
  // seven in 'se''cret' give the same text. The parsed Password keeps the real value, with the
  // doubled quote read as one.
  EXPECT_EQ(s.Query.StatementText, "CREATE TABLE Box (ID INTEGER ENCRYPTED WITH '********')");
  TParsedStatement select("SELECT ID FROM Box ENCRYPTED WITH 'se''cret'");
  EXPECT_EQ(select.Query.TableOptions.Password, "se'cret");
  EXPECT_EQ(select.Query.StatementText, "SELECT ID FROM Box ENCRYPTED WITH '********'");

  // A password has to be a constant in single quotes, so these are refused. Refusals elsewhere
  // repeat the word they found, which here would put the password into the message.
  const char* refused[] = {
      "CREATE TABLE Box (ID INTEGER ENCRYPTED WITH secret)",
      "CREATE TABLE Box (ID INTEGER ENCRYPTED WITH \"secret\")",
      "SELECT ID FROM Box ENCRYPTED WITH secret",
  };
  for (const char* text : refused) {
    const TSqlError error = ParseError(text);
    EXPECT_EQ(error.Code, BRISEL_SQLPARSE) << text;
    EXPECT_EQ(error.Message.find("secret"), std::string::npos) << error.Message;
  }
}

TEST(DefinitionGrammarTest, CreateIndexFlagsInEitherOrder) {
  const struct {
    const char* Text;
    bool Unique;
    bool NoCase;
  } cases[] = {
      {"CREATE INDEX ByName ON Box (Name)", false, false},
      {"CREATE UNIQUE INDEX ByName ON Box (Name)", true, false},
      {"CREATE NOCASE INDEX ByName ON Box (Name)", false, true},
      {"CREATE UNIQUE NOCASE INDEX ByName ON Box (Name)", true, true},
      {"CREATE NOCASE UNIQUE INDEX ByName ON Box (Name)", true, true},
  };
  for (const auto& c : cases) {
    TParsedStatement s(c.Text);
    ASSERT_EQ(s.Query.Definitions.CreateIndexes.size(), 1u) << c.Text;
    const TCreateIndex& index = *s.Query.Definitions.CreateIndexes[0];
    EXPECT_EQ(index.Unique, c.Unique) << c.Text;
    EXPECT_EQ(index.NoCase, c.NoCase) << c.Text;
    EXPECT_EQ(index.Name, "ByName") << c.Text;
    EXPECT_EQ(s.Query.Names.TargetTable, "Box") << c.Text;
  }
  // Covers the parts the table leaves out: IF NOT EXISTS, which is recorded in Names and not on
  // the index, the sort words, and the storage options after the column list.
  TParsedStatement full(
      "CREATE INDEX IF NOT EXISTS ByLoc ON Box (Loc ASC, Name DESCENDING) COMPRESS DUPBYTE NOKEYSTATS");
  const TCreateIndex& index = *full.Query.Definitions.CreateIndexes[0];
  EXPECT_TRUE(full.Query.Names.IfNotExists);
  EXPECT_EQ(index.Compression, TIndexCompression::DupByte);
  EXPECT_TRUE(index.NoKeyStatistics);
  ASSERT_EQ(index.Columns.size(), 2u);
  EXPECT_TRUE(index.Columns[1]->Descending);
}

TEST(DefinitionGrammarTest, AlterTableChanges) {
  TParsedStatement s(
      "ALTER TABLE IF EXISTS Box ADD COLUMN IF NOT EXISTS Loc INTEGER AT 2 NOT NULL, REDEFINE a b VARCHAR(20), "
      "REDEFINE c VARCHAR(30) DEFAULT 'x', REDEFINE IF EXISTS d DESCRIPTION 'kept', DROP COLUMN IF EXISTS Old, "
      "DROP CONSTRAINT Pk PRIMARY KEY, ADD PRIMARY KEY (ID) DESCRIPTION 'Boxes' NOBACKUP");
  const TDataQuery& q = s.Query;
  EXPECT_TRUE(q.Names.IfExists);
  const auto& fields = q.Definitions.CreateFields;
  // Adds, redefinitions and drops share this list in written order: one ADD, three REDEFINE and
  // one DROP make five. The flags on an entry say which change it is.
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_TRUE(fields[0]->IsAdd && fields[0]->IfNotExists);
  EXPECT_EQ(fields[0]->Position, 2);
  EXPECT_TRUE(fields[0]->Required);

  EXPECT_TRUE(fields[1]->IsRedefine);
  EXPECT_EQ(fields[1]->Name, "a");
  // Two names before the type mean a rename: a is the present name and b the new one. In the next
  // change VARCHAR follows c directly and is read as the type, so NewName stays empty.
  EXPECT_EQ(fields[1]->NewName, "b");
  EXPECT_EQ(fields[1]->DataType, TDataType::String);
  EXPECT_EQ(fields[1]->Size, 20);

  EXPECT_EQ(fields[2]->Name, "c");
  EXPECT_EQ(fields[2]->NewName, "");
  EXPECT_EQ(fields[2]->Size, 30);
  EXPECT_EQ(fields[2]->DefaultText, "x");

  EXPECT_TRUE(fields[3]->IfExists);
  // Without a type the field carries None, so code that reads a redefinition must not expect a
  // data type. DESCRIPTION after REDEFINE belongs to the column, unlike the one after the primary
  // key, which describes the table.
  EXPECT_EQ(fields[3]->DataType, TDataType::None);
  EXPECT_EQ(fields[3]->Description, "kept");

  EXPECT_TRUE(fields[4]->IsDrop && fields[4]->IfExists);
  EXPECT_EQ(fields[4]->Name, "Old");

  const auto& indexes = q.Definitions.CreateIndexes;
  // Changes to the primary key are kept apart from the column changes, again in written order: the
  // drop first, then the add.
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_TRUE(indexes[0]->IsDrop);
  EXPECT_TRUE(indexes[1]->IsAdd);
  ASSERT_EQ(indexes[1]->Columns.size(), 1u);
  EXPECT_EQ(q.TableOptions.Description, "Boxes");
  EXPECT_TRUE(q.TableOptions.NoBackup);

  // Attributes alone make a valid ALTER TABLE, so the list of changed columns may be empty.
  TParsedStatement attributes("ALTER TABLE Box USER MAJOR VERSION 4");
  EXPECT_TRUE(attributes.Query.Definitions.CreateFields.empty());
  EXPECT_EQ(attributes.Query.TableOptions.UserMajorVersion, 4);
}

TEST(DefinitionGrammarTest, Refusals) {
  // Several rows mark a limit of something accepted above. UNIQUE must precede NOCASE in a
  // table-level key, though CREATE INDEX takes either order. After a comma INDEX is read as a
  // column name, so PAGE is refused as its type; without the comma it opens the page size clause.
  // NOBACKUP belongs to ALTER TABLE and is refused in CREATE TABLE.
  const TRefusal cases[] = {
      {"CREATE TABLE Box (ID INTEGER, NOCASE UNIQUE PRIMARY KEY (ID))",
       "Expected PRIMARY but instead found UNIQUE in CREATE TABLE SQL statement", 1, 38},
      {"CREATE TABLE Box (ID INTEGER, PRIMARY (ID))", "Expected KEY but instead found ( in CREATE TABLE SQL statement",
       1, 39},
      // Unbracketed, the word begins the table's description.
      {"CREATE TABLE Box (Description VARCHAR(10))", "Expected ) but instead found ( in CREATE TABLE SQL statement", 1,
       38},
      {"CREATE TABLE Box (ID INTEGER, INDEX PAGE SIZE 8192)",
       "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement", 1, 37},
      {"CREATE TABLE Box (ID INTEGER DEFAULT NULL)",
       "Expected default expression but instead found NULL in CREATE TABLE SQL statement", 1, 38},
      {"CREATE TABLE Box (ID INTEGER MIN ID)",
       "Expected minimum expression but instead found ID in CREATE TABLE SQL statement", 1, 34},
      {"CREATE TABLE Box (ID INTEGER MAX)",
       "Expected maximum expression but instead found ) in CREATE TABLE SQL statement", 1, 33},
      {"CREATE TABLE Box (ID INTEGER NOT 1)", "Expected NULL but instead found 1 in CREATE TABLE SQL statement", 1, 34},
      {"CREATE TABLE Box (Name VARCHAR(9) CHARCASE TITLE)",
       "Expected UPPER, LOWER, or NOCHANGE but instead found TITLE in CREATE TABLE SQL statement", 1, 44},
      {"CREATE TABLE Box (Photo BLOB COMPRESS x)", "Expected Integer but instead found x in CREATE TABLE SQL statement",
       1, 39},
      {"CREATE TABLE Box (ID INTEGER, PRIMARY KEY (ID) COMPRESS ALL)",
       "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found ALL in CREATE TABLE SQL statement", 1, 57},
      {"CREATE TABLE Box (ID INTEGER TEXT (ID))", "Expected INDEX but instead found ( in CREATE TABLE SQL statement", 1,
       35},
      {"CREATE TABLE Box (ID INTEGER TEXT INDEX (ID) STOP 'a')",
       "Expected WORDS but instead found 'a' in CREATE TABLE SQL statement", 1, 51},
      {"CREATE TABLE Box (Note MEMO TEXT INDEX (Note) STOP WORDS Note)",
       "Expected constant value but instead found Note in CREATE TABLE SQL statement", 1, 58},
      {"CREATE TABLE Box (Note MEMO TEXT INDEX (Note) SPACE CHARS 5)",
       "Expected NULL, Memo expression but instead found 5 in CREATE TABLE SQL statement", 1, 59},
      {"CREATE TABLE Box (ID INTEGER INDEX SIZE 8192)",
       "Expected PAGE but instead found SIZE in CREATE TABLE SQL statement", 1, 36},
      {"CREATE TABLE Box (ID INTEGER BLOB BLOCK 8)", "Expected SIZE but instead found 8 in CREATE TABLE SQL statement",
       1, 41},
      {"CREATE TABLE Box (ID INTEGER USER VERSION 2)",
       "Expected MAJOR or MINOR but instead found VERSION in CREATE TABLE SQL statement", 1, 35},
      {"CREATE TABLE Box (ID INTEGER USER MAJOR 2)",
       "Expected VERSION but instead found 2 in CREATE TABLE SQL statement", 1, 41},
      {"CREATE TABLE Box (ID INTEGER LAST 5)", "Expected AUTOINC but instead found 5 in CREATE TABLE SQL statement", 1,
       35},
      {"CREATE TABLE Box (ID INTEGER) x", "Expected end of statement but instead found x in CREATE TABLE SQL statement",
       1, 31},
      {"CREATE TABLE Box (Box.ID INTEGER)", "Invalid expression . found  in CREATE TABLE SQL statement", 1, 22},
      {"CREATE TABLE Box (1 INTEGER)", "Expected column name but instead found 1 in CREATE TABLE SQL statement", 1, 19},
      {"CREATE UNIQUE ByName ON Box (Name)", "Expected INDEX but instead found ByName in CREATE UNIQUE SQL statement",
       1, 15},
      {"CREATE INDEX 'ByName' ON Box (Name)",
       "Expected index name but instead found 'ByName' in CREATE INDEX SQL statement", 1, 14},
      {"CREATE INDEX ByName Box (Name)", "Expected ON but instead found Box in CREATE INDEX SQL statement", 1, 21},
      {"CREATE INDEX ByName ON Box Name", "Expected ( but instead found Name in CREATE INDEX SQL statement", 1, 28},
      {"ALTER TABLE Box ADD Loc", "Missing SQL data type in ALTER TABLE SQL statement", 1, 24},
      {"ALTER TABLE Box ADD Loc INTEGER AT x", "Expected Integer but instead found x in ALTER TABLE SQL statement", 1,
       36},
      {"ALTER TABLE Box DROP PRIMARY (ID)", "Expected KEY but instead found ( in ALTER TABLE SQL statement", 1, 30},
      {"CREATE TABLE Box (ID INTEGER NOBACKUP)", "Expected ) but instead found NOBACKUP in CREATE TABLE SQL statement",
       1, 30},
  };
  // The statement name in a message comes from the words read so far: "CREATE UNIQUE ByName" is
  // refused as a CREATE UNIQUE statement because INDEX was never reached. Text that ends early is
  // placed one past its end, so the 23 characters of "ALTER TABLE Box ADD Loc" give column 24.
  ExpectRefusals(cases);
}

}  // namespace
}  // namespace brisel::testing
