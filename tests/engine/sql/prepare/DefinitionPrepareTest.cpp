// The field and index definitions that CREATE TABLE, CREATE INDEX and ALTER
// TABLE prepare for the table layer, whether ALTER TABLE finds a change,
// the errors at the items and the limits of a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/sql/prepare/PrepareTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing {
namespace {

// A field definition as prepare fills it, one line per definition, so that
// a difference reads at a glance.
std::string Describe(const TFieldDefinition& f) {
  // The enums are printed as their numbers and the flags as 0 or 1, so renumbering an enum changes
  // the expected texts below. The offset and the origin are not part of the text; tests that care
  // about them compare the definitions themselves.
  return std::to_string(f.FieldNo) + " " + f.FieldName + " type " + std::to_string(static_cast<int>(f.DataType)) + "/" +
         std::to_string(static_cast<int>(f.SubType)) + " size " + std::to_string(f.Size) + " scale " +
         std::to_string(f.Scale) + " req " + std::to_string(f.Required) + " case " + std::to_string(f.CharCase) +
         " desc '" + f.Description + "' min '" + f.MinValue + "' max '" + f.MaxValue + "' default '" + f.DefaultValue +
         "' compress " + std::to_string(f.Compression) + " calc " + std::to_string(f.Calculated);
}

// name, flags and key fields ("2" ascending, "2d" descending).
std::string Describe(const TIndexDefinition& i) {
  std::string keys;
  // Only the first KeyFieldCount entries count; what lies behind them in the arrays is not
  // printed. Key fields 2, 1, 3 with the first one descending read "2d,1,3".
  for (int k = 0; k < i.KeyFieldCount; ++k)
    keys += (k > 0 ? "," : "") + std::to_string(i.KeyFields[k]) + (i.DescFields[k] ? "d" : "");
  // "desc" is the flag of the whole index, separate from the "d" of a key field. In the cases
  // below it is 1 as soon as one key field is descending, even when others ascend.
  return "'" + i.IndexName + "' unique " + std::to_string(i.Unique) + " nocase " + std::to_string(i.CaseInsensitive) +
         " desc " + std::to_string(i.Descending) + " compress " + std::to_string(i.Compression) + " nokeystats " +
         std::to_string(i.NoKeyStatistics) + " keys " + keys;
}

// Comparing the whole list also checks the number of indexes and their slots, since the place in
// the list is the slot.
std::vector<std::string> Describe(const std::vector<TIndexDefinition>& indexes) {
  std::vector<std::string> lines;
  for (const auto& index : indexes) lines.push_back(Describe(index));
  return lines;
}

// "name number" of each field definition, in order.
std::vector<std::string> NamesAndNumbers(const std::vector<TFieldDefinition>& fields) {
  // The number printed is FieldNo, which need not match the place in the list: a field added at
  // the front of Papers reads "C 4" and stands first.
  std::vector<std::string> names;
  for (const auto& field : fields) names.push_back(field.FieldName + " " + std::to_string(field.FieldNo));
  return names;
}

// A table without any index of its own gets this primary index. Its one key field is -1, the
// number that RecordID resolves to in the cases below. Dropping a primary key must lead back to
// the same text.
const std::string DefaultPrimary = "'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys -1";

// Both helpers rest on EngineErrorCode, where 0 means that nothing was raised.
class TDefinitionPrepareTest : public TPrepareTest {
 protected:
  // The engine error code that preparing text raises.
  int PrepareErrorCode(const std::string& text) {
    TPreparedStatement prepared(Db);
    // Parsing stays outside the lambda, so a text that does not even parse fails the test instead
    // of passing for an error of Prepare.
    prepared.Query.ParseStatement(text);
    return testing_support::EngineErrorCode([&] { prepared.Query.Prepare(); });
  }

  // Whether a cursor of its own can open the table exclusively: nothing of
  // a prepare holds it open.
  bool OpensExclusively(const std::string& table) {
    return testing_support::EngineErrorCode([&] {
             // The cursor lives inside the lambda, so it is gone before the helper returns and
             // cannot hold the table against the next check. Name and exclusive mode are set
             // before OpenCursor, which acts on both.
             TDataCursor cursor(Db, false);
             cursor.SetTableName(table);
             cursor.SetExclusive(true);
             cursor.OpenCursor(false, false);
           }) == 0;
  }
};

// Each column is prepared alone in its table, hence field number 1 throughout. CHAR shares type 1
// with VARCHAR and AUTOINC shares type 6 with INTEGER; only the subtype after the slash tells them
// apart. Defaults and limits stay text: -5 becomes '-5', and CURRENT_TIMESTAMP is kept as a word,
// not evaluated.
TEST_F(TDefinitionPrepareTest, CreateTableColumnsBecomeNumberedFieldDefinitions) {
  struct TCase {
    const char* Column;
    std::string Expected;
  };
  const TCase cases[] = {
      {"ID INTEGER NOT NULL",
       "1 ID type 6/0 size 0 scale 0 req 1 case 0 desc '' min '' max '' default '' compress 0 calc 0"},
      {"Name VARCHAR(20) DESCRIPTION 'Box name' DEFAULT 'none' MIN 'a' MAX 'zz' CHARCASE UPPER",
       "1 Name type 1/0 size 20 scale 0 req 0 case 2 desc 'Box name' min 'a' max 'zz' default 'none' compress 0 "
       "calc 0"},
      {"Code CHAR(4) NULLABLE CHARCASE LOWER",
       "1 Code type 1/31 size 4 scale 0 req 0 case 1 desc '' min '' max '' default '' compress 0 calc 0"},
      {"Amount DECIMAL(10, 2) DEFAULT -5 MIN -10",
       "1 Amount type 8/0 size 0 scale 2 req 0 case 0 desc '' min '-10' max '' default '-5' compress 0 calc 0"},
      {"Raw BYTES(8)", "1 Raw type 9/0 size 8 scale 0 req 0 case 0 desc '' min '' max '' default '' compress 0 calc 0"},
      {"Tag VARBYTES(30)",
       "1 Tag type 15/0 size 30 scale 0 req 0 case 0 desc '' min '' max '' default '' compress 0 calc 0"},
      {"Notes MEMO COMPRESS 6",
       "1 Notes type 3/22 size 0 scale 0 req 0 case 0 desc '' min '' max '' default '' compress 6 calc 0"},
      {"Made TIMESTAMP DEFAULT CURRENT_TIMESTAMP",
       "1 Made type 11/0 size 0 scale 0 req 0 case 0 desc '' min '' max '' default 'CURRENT_TIMESTAMP' compress 0 "
       "calc 0"},
      {"Counter AUTOINC",
       "1 Counter type 6/29 size 0 scale 0 req 0 case 0 desc '' min '' max '' default '' compress 0 calc 0"},
  };
  for (const TCase& c : cases) {
    const auto prepared = Prepare(std::string("CREATE TABLE T (") + c.Column + ")");
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(prepared->Query.Plan.FieldDefs.size(), 1u) << c.Column;
    EXPECT_EQ(Describe(prepared->Query.Plan.FieldDefs[0]), c.Expected) << c.Column;
  }

  const auto three = Prepare("CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER)");
  EXPECT_EQ(NamesAndNumbers(three->Query.Plan.FieldDefs), (std::vector<std::string>{"A 1", "B 2", "C 3"}));
  // The parsed item receives the same number as the definition made from it, counted from 1 while
  // the loop counts from 0.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(three->Query.Definitions.CreateFields[i]->FieldNumber, i + 1);
}

// The default primary index is supplied only when the statement defines no index at all: with a
// single UNIQUE column and no PRIMARY KEY, that column's index 'B' stands first and alone. A
// UNIQUE column's index takes the column's name, while a primary index stays nameless, so the
// constraint name Pk appears nowhere. Key fields keep the order of their clause, as "(B, A)" gives
// 2,1.
TEST_F(TDefinitionPrepareTest, CreateTableIndexesTakeTheirSlots) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"CREATE TABLE T (A INTEGER, B INTEGER)", {DefaultPrimary}},
      {"CREATE TABLE T (A INTEGER, B VARCHAR(10) UNIQUE)",
       {"'B' unique 1 nocase 0 desc 0 compress 0 nokeystats 0 keys 2"}},
      {"CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER)",
       {"'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys 1"}},
      {"CREATE TABLE T (A INTEGER, B VARCHAR(10), C INTEGER, "
       "CONSTRAINT Pk UNIQUE NOCASE PRIMARY KEY (B DESC, A, C ASC) COMPRESS FULL NOKEYSTATS)",
       {"'' unique 1 nocase 1 desc 1 compress 3 nokeystats 1 keys 2d,1,3"}},
      // A PRIMARY KEY takes slot 0 wherever it stands; UNIQUE columns follow.
      {"CREATE TABLE T (A INTEGER UNIQUE, B INTEGER, C INTEGER UNIQUE, PRIMARY KEY (B))",
       {"'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys 2",
        "'A' unique 1 nocase 0 desc 0 compress 0 nokeystats 0 keys 1",
        "'C' unique 1 nocase 0 desc 0 compress 0 nokeystats 0 keys 3"}},
      {"CREATE TABLE T (A INTEGER, PRIMARY KEY (RecordID, RecordHash) COMPRESS DUPBYTE)",
       {"'' unique 0 nocase 0 desc 0 compress 1 nokeystats 0 keys -1,-2"}},
      {"CREATE TABLE T (A INTEGER, PRIMARY KEY (RECORDID DESC))",
       {"'' unique 0 nocase 0 desc 1 compress 0 nokeystats 0 keys -1d"}},
      // A user column of a built-in field's name wins only as the first.
      {"CREATE TABLE T (RecordID INTEGER, A INTEGER, PRIMARY KEY (RecordID))",
       {"'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys 1"}},
      {"CREATE TABLE T (A INTEGER, RecordID INTEGER, PRIMARY KEY (recordid))",
       {"'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys -1"}},
      {"CREATE TABLE T (a INTEGER, b INTEGER, PRIMARY KEY (B, A))",
       {"'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys 2,1"}},
  };
  for (const TCase& c : cases) {
    const auto prepared = Prepare(c.Text);
    EXPECT_EQ(Describe(prepared->Query.Plan.IndexDefs), c.Expected) << c.Text;
  }
}

TEST_F(TDefinitionPrepareTest, TheTextIndexIsAlwaysThereAndFilledByItsClause) {
  const auto without = Prepare("CREATE TABLE T (A INTEGER)");
  // Without the clause the definition equals a default-constructed one, down to its empty name.
  EXPECT_EQ(without->Query.Plan.TextIndexDef, TIndexDefinition{});

  // The keys follow the clause, not the table: Title is column 3 and Notes column 2, giving "3,2".
  // DESC is accepted after Title but leaves no trace in the definition.
  const auto with = Prepare("CREATE TABLE T (A INTEGER, Notes MEMO, Title VARCHAR(20) TEXT INDEX (Title DESC, Notes))");
  EXPECT_EQ(Describe(with->Query.Plan.TextIndexDef),
            "'Sys Text' unique 0 nocase 0 desc 0 compress 3 nokeystats 1 keys 3,2");
  // An empty clause differs from a missing one: the index has its name and its compression, only
  // no key fields.
  const auto empty = Prepare("CREATE TABLE T (A INTEGER TEXT INDEX ())");
  EXPECT_EQ(Describe(empty->Query.Plan.TextIndexDef),
            "'Sys Text' unique 0 nocase 0 desc 0 compress 3 nokeystats 1 keys ");
}

// ALTER TABLE clauses are checked against the fields as the earlier clauses left them. After DROP
// Shelf, both a key on Shelf and a second DROP Shelf fail, each at its own column of the text.
// Names match without case, so adding x after X is a duplicate. Bin has a primary key already,
// hence the refusal of ADD for it.
TEST_F(TDefinitionPrepareTest, IndexColumnsThatNameNoColumnAreRefusedAtTheColumn) {
  const TRefusal cases[] = {
      {"CREATE TABLE T (A INTEGER, PRIMARY KEY (B))",
       "Expected column name but instead found B in CREATE TABLE SQL statement", 1, 41},
      // Without any column not even the built-in fields are found.
      {"CREATE TABLE T (PRIMARY KEY (RecordID))",
       "Expected column name but instead found RecordID in CREATE TABLE SQL statement", 1, 30},
      {"CREATE TABLE T (A INTEGER TEXT INDEX (A, Nope))",
       "Expected column name but instead found Nope in CREATE TABLE SQL statement", 1, 42},
      {"CREATE INDEX ByX ON Box (Name, Nope)",
       "Expected column name but instead found Nope in CREATE INDEX SQL statement", 1, 32},
      {"ALTER TABLE Box ADD PRIMARY KEY (Shelf, Gone)",
       "Expected column name but instead found Gone in ALTER TABLE SQL statement", 1, 41},
      {"ALTER TABLE Box DROP Shelf, ADD PRIMARY KEY (Shelf)",
       "Expected column name but instead found Shelf in ALTER TABLE SQL statement", 1, 46},
      {"ALTER TABLE Box DROP Nope", "Expected column name but instead found Nope in ALTER TABLE SQL statement", 1, 22},
      {"ALTER TABLE Box REDEFINE Nope INTEGER",
       "Expected column name but instead found Nope in ALTER TABLE SQL statement", 1, 26},
      {"ALTER TABLE Box DROP Shelf, DROP Shelf",
       "Expected column name but instead found Shelf in ALTER TABLE SQL statement", 1, 34},
      {"ALTER TABLE Box ADD Name INTEGER", "Duplicate Name column not allowed in ALTER TABLE SQL statement", 1, 21},
      {"ALTER TABLE Box ADD X INTEGER, ADD x VARCHAR(2)", "Duplicate x column not allowed in ALTER TABLE SQL statement",
       1, 36},
      {"ALTER TABLE Bin ADD PRIMARY KEY (Name)",
       "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL statement", 1, 21},
  };
  ExpectPrepareRefusals(cases);
  // Box has no primary key of its own: ADD may come twice, the last wins.
  const auto twice = Prepare("ALTER TABLE Box ADD PRIMARY KEY (Name), ADD PRIMARY KEY (ID)");
  // Key field 1 is ID; had the first clause won, Name would give 2.
  EXPECT_EQ(Describe(twice->Query.Plan.IndexDefs.front()),
            "'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys 1");
}

// "shelf" and "NAME" match Shelf and Name without case and give 3 and 2. RecordID is no column of
// Box and resolves to the built-in -1.
TEST_F(TDefinitionPrepareTest, CreateIndexLooksItsColumnsUpInTheTable) {
  const auto prepared = Prepare(
      "CREATE UNIQUE NOCASE INDEX ByShelf ON Box (shelf DESC, NAME, RecordID) COMPRESS "
      "TRAILBYTE NOKEYSTATS");
  EXPECT_EQ(Describe(prepared->Query.Plan.IndexDefs),
            (std::vector<std::string>{"'ByShelf' unique 1 nocase 1 desc 1 compress 2 nokeystats 1 keys 3d,2,-1"}));
  // CREATE INDEX describes one index only, so no field definitions are made.
  EXPECT_TRUE(prepared->Query.Plan.FieldDefs.empty());
  EXPECT_FALSE(prepared->Result().IsOpen());
  // The prepared statement is still alive here, so an open table in it would make the exclusive
  // open fail.
  EXPECT_TRUE(OpensExclusively("Box"));
}

// The first three texts raise an error during prepare and the last one succeeds, so both ways out
// are covered.
TEST_F(TDefinitionPrepareTest, APrepareThatOpensTheTableClosesItAgainAlsoWhenItFails) {
  for (const char* text : {"CREATE INDEX ByX ON Box (Nope)", "ALTER TABLE Box DROP Nope",
                           "ALTER TABLE Box ADD ID INTEGER", "ALTER TABLE Box ADD X INTEGER"}) {
    TPreparedStatement prepared(Db);
    prepared.Query.ParseStatement(text);
    // The code is ignored on purpose, since one of the texts raises nothing; what matters is the
    // state left behind.
    testing_support::EngineErrorCode([&] { prepared.Query.Prepare(); });
    // The statement still lives: what it opened must be closed already.
    EXPECT_FALSE(prepared.Result().IsOpen()) << text;
    EXPECT_TRUE(OpensExclusively("Box")) << text;
  }
}

// Attributes that are given count as a change without a look at the old value in cases such as
// LAST AUTOINC 0. REDEFINE counts only if something about the column differs: ID AT 1 is already
// first. Bin has seven fields, so AT 9 means the end, where Code already stands. Clauses skipped
// by IF EXISTS or IF NOT EXISTS change nothing, and a missing table under IF EXISTS outweighs
// every attribute after it.
TEST_F(TDefinitionPrepareTest, AlterTableFindsWhetherAnythingChanges) {
  struct TCase {
    const char* Text;
    bool Changed;
  };
  const TCase cases[] = {
      {"ALTER TABLE Bin", false},
      {"ALTER TABLE Bin NOBACKUP", false},
      {"ALTER TABLE Bin DESCRIPTION 'Bins'", true},
      {"ALTER TABLE Bin INDEX PAGE SIZE 8192", true},
      {"ALTER TABLE Bin BLOB BLOCK SIZE 2048", true},
      {"ALTER TABLE Bin ENCRYPTED WITH 'secret'", true},
      {"ALTER TABLE Bin USER MAJOR VERSION 3", true},
      {"ALTER TABLE Bin USER MINOR VERSION 1", true},
      {"ALTER TABLE Bin LAST AUTOINC 5", true},
      {"ALTER TABLE Bin LAST AUTOINC 0", true},
      {"ALTER TABLE Bin TEXT INDEX (Name)", true},
      {"ALTER TABLE Bin TEXT INDEX () STOP WORDS 'a the'", true},
      {"ALTER TABLE Bin ADD IF NOT EXISTS Name INTEGER", false},
      {"ALTER TABLE Bin ADD IF NOT EXISTS Other INTEGER", true},
      {"ALTER TABLE Bin DROP IF EXISTS Nope", false},
      {"ALTER TABLE Bin DROP Qty", true},
      {"ALTER TABLE Bin REDEFINE IF EXISTS Nope INTEGER", false},
      {"ALTER TABLE Bin REDEFINE Name", false},
      {"ALTER TABLE Bin REDEFINE ID AT 1", false},
      {"ALTER TABLE Bin REDEFINE Code AT 9", false},
      {"ALTER TABLE Bin REDEFINE Name AT 1", true},
      {"ALTER TABLE Bin REDEFINE Name VARCHAR(20)", true},
      {"ALTER TABLE Bin REDEFINE Name Title", true},
      {"ALTER TABLE Bin REDEFINE Name DESCRIPTION 'x'", true},
      {"ALTER TABLE Bin REDEFINE Name NOT NULL", true},
      {"ALTER TABLE Bin REDEFINE Name DEFAULT 'x'", true},
      {"ALTER TABLE Bin REDEFINE Name MIN 'a'", true},
      {"ALTER TABLE Bin REDEFINE Name MAX 'z'", true},
      {"ALTER TABLE Bin REDEFINE Name CHARCASE UPPER", true},
      {"ALTER TABLE Bin REDEFINE Notes COMPRESS 3", true},
      {"ALTER TABLE Bin DROP PRIMARY KEY", true},
      {"ALTER TABLE Bin REDEFINE PRIMARY KEY (ID)", true},
      {"ALTER TABLE IF EXISTS Nope DESCRIPTION 'x' LAST AUTOINC 3", false},
  };
  for (const TCase& c : cases) {
    const auto prepared = Prepare(c.Text);
    EXPECT_EQ(prepared->Query.Plan.DefinitionChanged, c.Changed) << c.Text;
  }
}

TEST_F(TDefinitionPrepareTest, AlterTableKeepsTheAttributesItDoesNotGive) {
  const auto kept = Prepare("ALTER TABLE Bin USER MINOR VERSION 4");
  // A reference into kept, which must therefore outlive the checks. Only the minor version comes
  // from the statement; the major version, the block size and the page size are Bin's own.
  const TTableOptions& options = kept->Query.TableOptions;
  EXPECT_EQ(options.BlobBlockSize, 1024u);
  EXPECT_EQ(options.IndexPageSize, 4096u);
  EXPECT_EQ(options.UserMajorVersion, 1);
  EXPECT_EQ(options.UserMinorVersion, 4);
  EXPECT_FALSE(options.Encrypted);
  // -1 stands for a value that was not given. Zero could not serve for that, because LAST AUTOINC
  // 0 is a valid request.
  EXPECT_EQ(options.LastAutoInc, -1);

  const auto given = Prepare("ALTER TABLE Bin BLOB BLOCK SIZE 2048");
  EXPECT_EQ(given->Query.TableOptions.BlobBlockSize, 2048u);

  // IF EXISTS on a missing table prepares without an error and leaves the plan empty, even though
  // the statement adds a column.
  const auto missing = Prepare("ALTER TABLE IF EXISTS Nope ADD X INTEGER");
  EXPECT_TRUE(missing->Query.Plan.FieldDefs.empty());
  EXPECT_TRUE(missing->Query.Plan.IndexDefs.empty());
  EXPECT_FALSE(missing->Query.Plan.DefinitionChanged);
}

// Each clause works on the list the previous one left. With "ADD C AT 2, ADD D AT 2" the first
// gives ID, C, BoxID, Name and the second pushes C on: ID, D, C, BoxID, Name. The numbers 4 and 5
// follow the order of adding, not the places. REDEFINE ... AT takes the field out and puts it in
// again with its old number, and a place past the end means the end. A renamed column is known to
// later clauses by its new name only.
TEST_F(TDefinitionPrepareTest, AlterTableColumnChangesApplyInStatementOrder) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Expected;
  };
  // Papers: ID 1, BoxID 2, Name 3.
  const TCase cases[] = {
      {"ALTER TABLE Papers ADD C INTEGER", {"ID 1", "BoxID 2", "Name 3", "C 4"}},
      {"ALTER TABLE Papers ADD C INTEGER AT 1", {"C 4", "ID 1", "BoxID 2", "Name 3"}},
      {"ALTER TABLE Papers ADD C INTEGER AT 4", {"ID 1", "BoxID 2", "Name 3", "C 4"}},
      {"ALTER TABLE Papers ADD C INTEGER AT 5", {"ID 1", "BoxID 2", "Name 3", "C 4"}},
      // A dropped field's number is not given again.
      {"ALTER TABLE Papers DROP Name, ADD C INTEGER AT 1", {"C 4", "ID 1", "BoxID 2"}},
      {"ALTER TABLE Papers DROP Name, ADD Name INTEGER", {"ID 1", "BoxID 2", "Name 4"}},
      {"ALTER TABLE Papers ADD C INTEGER AT 2, ADD D INTEGER AT 2", {"ID 1", "D 5", "C 4", "BoxID 2", "Name 3"}},
      {"ALTER TABLE Papers REDEFINE BoxID Box INTEGER AT 1", {"Box 2", "ID 1", "Name 3"}},
      {"ALTER TABLE Papers REDEFINE ID AT 3", {"BoxID 2", "Name 3", "ID 1"}},
      {"ALTER TABLE Papers REDEFINE ID AT 9", {"BoxID 2", "Name 3", "ID 1"}},
      {"ALTER TABLE Papers REDEFINE Name Title, REDEFINE Title Heading", {"ID 1", "BoxID 2", "Heading 3"}},
      {"ALTER TABLE Papers DROP boxid", {"ID 1", "Name 3"}},
  };
  for (const TCase& c : cases) {
    const auto prepared = Prepare(c.Text);
    EXPECT_EQ(NamesAndNumbers(prepared->Query.Plan.FieldDefs), c.Expected) << c.Text;
  }
}

// Four clauses touch Shelf, Name, Amount and Notes; whatever a clause does not mention must
// survive. Amount keeps its type and scale 2 although only MIN and MAX are given.
TEST_F(TDefinitionPrepareTest, AlterTableRedefinesOnlyWhatItGives) {
  const auto prepared = Prepare(
      "ALTER TABLE Bin ADD Shelf SMALLINT AT 2 NOT NULL DEFAULT 1, "
      "REDEFINE Name Title VARCHAR(30) DESCRIPTION 'Label' CHARCASE UPPER, REDEFINE Amount MIN -3 MAX 3, "
      "REDEFINE Notes COMPRESS 9");
  const auto& fields = prepared->Query.Plan.FieldDefs;
  ASSERT_EQ(fields.size(), 8u);
  // Shelf stands second because of AT 2 but has number 8, the next after Bin's seven fields.
  EXPECT_EQ(Describe(fields[1]),
            "8 Shelf type 5/0 size 0 scale 0 req 1 case 0 desc '' min '' max '' default '1' compress 0 calc 0");
  // Renaming keeps the number 2, and the field moves one place down because Shelf was put in
  // before it.
  EXPECT_EQ(Describe(fields[2]),
            "2 Title type 1/0 size 30 scale 0 req 0 case 2 desc 'Label' min '' max '' default '' compress 0 calc 0");
  EXPECT_EQ(Describe(fields[3]),
            "3 Amount type 8/0 size 0 scale 2 req 0 case 0 desc '' min '-3' max '3' default '' compress 0 calc 0");
  EXPECT_EQ(Describe(fields[5]),
            "5 Notes type 3/22 size 0 scale 0 req 0 case 0 desc '' min '' max '' default '' compress 9 calc 0");
  // The fields the statement leaves alone are the table's own, offsets and
  // all, without the origin a cursor's field list gives them.
  TDataCursor bin(Db, false);
  // A separate cursor reads the table's own definitions for comparison with what prepare kept.
  bin.SetTableName("Bin");
  bin.OpenCursor(false, false);
  EXPECT_EQ(fields[0], bin.GetPhysicalFieldDefByPosition(1));
  // From the third element on, the index into fields equals the position in Bin, because Shelf
  // shifted those fields by one and the vector counts from 0. Position 4 is therefore fields[4],
  // while position 1 is still fields[0].
  EXPECT_EQ(fields[4], bin.GetPhysicalFieldDefByPosition(4));
  EXPECT_EQ(fields[7], bin.GetPhysicalFieldDefByPosition(7));
  // This covers the changed and the added fields too, which the comparisons above leave out.
  for (const TFieldDefinition& field : fields) {
    EXPECT_EQ(field.Origin, "") << field.FieldName;
    EXPECT_EQ(field.SourceFieldNo, 0) << field.FieldName;
    EXPECT_EQ(field.SourceDatabase, "") << field.FieldName;
  }
  // These items stand in the order of the clauses, not of the fields: first the added Shelf, then
  // the redefined Name.
  const auto& items = prepared->Query.Definitions.CreateFields;
  EXPECT_EQ(items[0]->FieldNumber, 8);
  EXPECT_EQ(items[1]->FieldNumber, 2);
}

// DROP makes room for an ADD in the same statement, which Bin's existing key would otherwise
// forbid. Key fields hold field numbers, not places: Sheet is put first in Papers, yet its key
// reads 4.
TEST_F(TDefinitionPrepareTest, AlterTablePrimaryKeyChanges) {
  struct TCase {
    const char* Text;
    std::string Primary;
  };
  // Bin's primary key is on ID; Papers has only the default one.
  const TCase cases[] = {
      {"ALTER TABLE Bin", "'' unique 1 nocase 0 desc 0 compress 0 nokeystats 0 keys 1"},
      {"ALTER TABLE Bin DROP PRIMARY KEY", DefaultPrimary},
      {"ALTER TABLE Bin DROP CONSTRAINT Pk PRIMARY KEY", DefaultPrimary},
      {"ALTER TABLE Bin DROP PRIMARY KEY, ADD PRIMARY KEY (Name DESC)",
       "'' unique 0 nocase 0 desc 1 compress 0 nokeystats 0 keys 2d"},
      {"ALTER TABLE Bin REDEFINE UNIQUE PRIMARY KEY (Qty, ID) COMPRESS FULL",
       "'' unique 1 nocase 0 desc 0 compress 3 nokeystats 0 keys 6,1"},
      {"ALTER TABLE Papers ADD PRIMARY KEY (BoxID, ID)",
       "'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys 2,1"},
      // Key fields are looked up among the changed fields.
      {"ALTER TABLE Papers ADD Sheet INTEGER AT 1, ADD PRIMARY KEY (Sheet)",
       "'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys 4"},
      {"ALTER TABLE Papers REDEFINE BoxID Box, ADD PRIMARY KEY (Box)",
       "'' unique 0 nocase 0 desc 0 compress 0 nokeystats 0 keys 2"},
  };
  for (const TCase& c : cases) {
    const auto prepared = Prepare(c.Text);
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(prepared->Query.Plan.IndexDefs.empty()) << c.Text;
    EXPECT_EQ(Describe(prepared->Query.Plan.IndexDefs.front()), c.Primary) << c.Text;
  }
  // The secondary indexes are the table's, the text index too.
  const auto bin = Prepare("ALTER TABLE Bin DROP PRIMARY KEY");
  // Slot 0 stays filled after the drop, by the default index, so ByName remains at index 1 instead
  // of moving up.
  ASSERT_EQ(bin->Query.Plan.IndexDefs.size(), 2u);
  EXPECT_EQ(bin->Query.Plan.IndexDefs[1].IndexName, "ByName");
  EXPECT_EQ(bin->Query.Plan.TextIndexDef.IndexName, "Sys Text");
}

TEST_F(TDefinitionPrepareTest, MoreFieldsOrIndexesThanATableHoldsAreRefusedBeforeTheyAreBuilt) {
  // columns(3, "INTEGER") gives "C1 INTEGER, C2 INTEGER, C3 INTEGER".
  const auto columns = [](int count, const std::string& type) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += (i > 1 ? ", C" : "C") + std::to_string(i) + " " + type;
    return text;
  };
  // The names cycle through C2, C3, C1, so three columns are enough for a key of any length. The
  // limit counts the entries of the key, repeated columns included.
  const auto keys = [](int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += (i > 1 ? ", C" : "C") + std::to_string(i % 3 + 1);
    return text;
  };
  struct TCase {
    std::string Text;
    int Code;
  };
  // The limits are tested on both sides: 1024 fields pass and 1025 do not, 128 key fields pass and
  // 129 do not. With 31 UNIQUE columns and no PRIMARY KEY the first one's index takes slot 0, and
  // the other thirty fill the secondary slots. Sizes far beyond the limit must end in the same
  // error.
  const TCase cases[] = {
      {"CREATE TABLE T (" + columns(1024, "SMALLINT") + ")", 0},
      {"CREATE TABLE T (" + columns(1025, "SMALLINT") + ")", BRISEL_FLDLIMIT},
      {"CREATE TABLE T (" + columns(2000, "SMALLINT") + ")", BRISEL_FLDLIMIT},
      // The primary index and 30 secondary ones fit; slot 31 is the text index's.
      {"CREATE TABLE T (" + columns(31, "INTEGER UNIQUE") + ")", 0},
      {"CREATE TABLE T (" + columns(32, "INTEGER UNIQUE") + ")", BRISEL_INDEXLIMIT},
      {"CREATE TABLE T (" + columns(40, "INTEGER UNIQUE") + ")", BRISEL_INDEXLIMIT},
      {"CREATE TABLE T (" + columns(3, "INTEGER") + ", PRIMARY KEY (" + keys(128) + "))", 0},
      {"CREATE TABLE T (" + columns(3, "INTEGER") + ", PRIMARY KEY (" + keys(129) + "))", BRISEL_INDEXLIMIT},
      {"CREATE TABLE T (" + columns(3, "INTEGER") + " TEXT INDEX (" + keys(129) + "))", BRISEL_INDEXLIMIT},
      {"CREATE INDEX ByMany ON Box (" + Repeated("Name", 129) + ")", BRISEL_INDEXLIMIT},
      {"ALTER TABLE Box REDEFINE PRIMARY KEY (" + Repeated("Name", 129) + ")", BRISEL_INDEXLIMIT},
  };
  // Only the start of the text is printed, since some of these statements have up to 2000 columns.
  for (const TCase& c : cases) EXPECT_EQ(PrepareErrorCode(c.Text), c.Code) << c.Text.substr(0, 60);

  const auto full = Prepare("CREATE TABLE T (" + columns(3, "INTEGER") + ", PRIMARY KEY (" + keys(128) + "))");
  // The longest key arrives whole, not cut short.
  EXPECT_EQ(full->Query.Plan.IndexDefs.front().KeyFieldCount, 128);

  // A table with the most fields takes no more.
  TTableDefinition wide;
  for (std::int16_t i = 1; i <= 1024; ++i)
    wide.Fields.push_back(testing_support::Field(i, "F" + std::to_string(i), TDataType::SmallInt));
  // The table is made through a cursor from its definition, without any SQL statement.
  testing_support::CreateWithCursor(Db, "Wide", {.IndexPageSize = 1024}, wide);
  // The drop leaves 1023 fields, so G is the 1024th and fits. The count is taken on the changed
  // list, which is why the order of the two clauses matters.
  EXPECT_EQ(PrepareErrorCode("ALTER TABLE Wide DROP F1, ADD G INTEGER"), 0);
  EXPECT_EQ(PrepareErrorCode("ALTER TABLE Wide ADD G INTEGER"), BRISEL_FLDLIMIT);
  // F7 exists, so the clause is skipped and the full table does not matter.
  EXPECT_EQ(PrepareErrorCode("ALTER TABLE Wide ADD IF NOT EXISTS F7 INTEGER"), 0);
}

}  // namespace
}  // namespace brisel::testing
