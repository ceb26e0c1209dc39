/*
 * Checks the definition of the table that preparing a SELECT makes for its rows: its fields, its
 * indexes, its page and block sizes, and its name, place and lifetime. A test prepares a
 * statement, then compares what the result cursor reports with expected records, mostly through
 * two helpers, one for the field list and one for a single index. The cursor belongs to the
 * prepared statement, so definitions are read or copied while that statement lives. The tests of
 * naming and reuse depend on the order in which statements are made and released, because a
 * released unnamed result is kept in the session's memory directory for a later one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/lib/EngineStrings.h"
#include "tests/engine/sql/prepare/PrepareTestSupport.h"

namespace brisel::testing {
namespace {

using TResultTableTest = TPrepareTest;

// What a result table's field must be; everything a definition holds
// beyond its place in the record.
struct TExpectedField {
  std::string Name;
  TDataType DataType;
  TSubType SubType = TSubType::None;
  std::uint16_t Size = 0;
  std::uint8_t Scale = 0;
  bool Hidden = false;
  std::string Origin = {};
};

// Compares by position: expected entry i is held against field i + 1, and FieldNo must be that
// same number. The attributes a source column could pass on (Required, CharCase, default, limits,
// Compression) are not in the expected record, because a result's field must have them unset
// whatever its column came from.
void ExpectFields(const TDataCursor& result, const std::string& database, const std::vector<TExpectedField>& expected) {
  // A wrong count ends this helper before the loop can ask for a field past the end. It does not
  // end the calling test, which goes on with its next expectation.
  ASSERT_EQ(result.GetFieldCount(), static_cast<std::int32_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TExpectedField& e = expected[i];
    const TFieldDefinition& field = result.GetFieldDef(static_cast<std::int32_t>(i + 1));
    SCOPED_TRACE(e.Name);
    EXPECT_EQ(field.FieldNo, static_cast<std::int16_t>(i + 1));
    EXPECT_EQ(field.FieldName, e.Name);
    EXPECT_EQ(field.DataType, e.DataType);
    EXPECT_EQ(field.SubType, e.SubType);
    EXPECT_EQ(field.Size, e.Size);
    EXPECT_EQ(field.Scale, e.Scale);
    EXPECT_EQ(field.HiddenColumn, e.Hidden);
    EXPECT_EQ(field.Origin, e.Origin);
    // The source database goes with the origin: a field expected from "Bin.Name" must carry the
    // database, while a computed or helper field with no origin must leave it empty.
    EXPECT_EQ(field.SourceDatabase, e.Origin.empty() ? std::string() : database);
    EXPECT_FALSE(field.Calculated);
    EXPECT_FALSE(field.Required);
    EXPECT_EQ(field.CharCase, 0);
    EXPECT_TRUE(field.DefaultValue.empty());
    EXPECT_TRUE(field.MinValue.empty());
    EXPECT_TRUE(field.MaxValue.empty());
    EXPECT_EQ(field.Compression, 0);
  }
}

// Unique and Compression have no default, so each expectation states them. Descending may be
// shorter than KeyFields, and the positions it leaves out are expected to ascend.
struct TExpectedIndex {
  std::string Name;
  std::vector<std::int16_t> KeyFields;
  std::vector<bool> Descending;
  bool Unique;
  std::uint8_t Compression;
  // Stands for the flag of the index as a whole, apart from the flags per key field. It is
  // expected true when each ORDER BY column descends, although the RecordID that closes the key
  // still ascends.
  bool AllDescending = false;
  bool CaseInsensitive = false;
};

// Index 0 is the primary index and secondary indexes count from 1, so a result's group index or
// distinct index is read as number 1.
void ExpectIndex(const TDataCursor& result, std::int32_t number, const TExpectedIndex& e) {
  SCOPED_TRACE("index " + std::to_string(number));
  const TIndexDefinition& index = result.GetIndexDef(number);
  EXPECT_EQ(index.IndexName, e.Name);
  // The counts must agree before the loop, which walks the expected list and reads the
  // definition's key arrays at the same positions.
  ASSERT_EQ(index.KeyFieldCount, e.KeyFields.size());
  for (std::size_t i = 0; i < e.KeyFields.size(); ++i) {
    EXPECT_EQ(index.KeyFields[i], e.KeyFields[i]) << i;
    // With KeyFields {2, RecordID} and Descending {true}, position 0 must descend, and position 1,
    // past the end of the shorter list, must ascend.
    EXPECT_EQ(index.DescFields[i], i < e.Descending.size() && e.Descending[i]) << i;
  }
  EXPECT_EQ(index.Unique, e.Unique);
  EXPECT_EQ(index.Compression, e.Compression);
  EXPECT_EQ(index.Descending, e.AllDescending);
  EXPECT_EQ(index.CaseInsensitive, e.CaseInsensitive);
}

// The six selected columns take fields 1 to 6, and hidden helpers follow in column order: AVG gets
// a count in field 7, STDDEV a count in field 8 and a sum in field 9. Each helper's name ends in
// its own field number. Origins use the table's name, so a column written b.Name still gives
// "Bin.Name".
TEST_F(TResultTableTest, ColumnsAndTheirHelpersBecomeFields) {
  const auto prepared = Prepare(
      "SELECT b.Name, ID * 2 AS Twice, AVG(Price), STDDEV(Qty), LIST(Name), SUM(Amount) FROM Bin b GROUP BY Name, "
      "Twice");
  const TDataQuery& query = prepared->Query;
  // The path gets the same cut to 100 characters that is expected of SourceDatabase. Without it
  // the comparison would fail as soon as the test folder's path is longer.
  const std::string database = CopyLeftChars(Db.GetPath(), 100);
  // Taken from the prepared column instead of being spelled out, so the check is that the field
  // follows the type resolved for the expression.
  const TDataType twiceType = prepared->Column(1).ResultDataType;
  ExpectFields(prepared->Result(), database,
               {{"Name", TDataType::String, TSubType::None, 20, 0, false, "Bin.Name"},
                {"Twice", twiceType},
                {"Average Of Price", TDataType::Float, TSubType::None, 0, 0, false, "Bin.Price"},
                {"StdDev Of Qty", TDataType::Float, TSubType::None, 0, 0, false, "Bin.Qty"},
                {"List Of Name", TDataType::Blob, TSubType::Memo, 0, 0, false, "Bin.Name"},
                {"Sum Of Amount", TDataType::Bcd, TSubType::None, 0, 2, false, "Bin.Amount"},
                {"Sys__Avg__Count7", TDataType::Integer, TSubType::None, 0, 0, true},
                {"Sys__StdDev__Count8", TDataType::Integer, TSubType::None, 0, 0, true},
                {"Sys__StdDev__Sum9", TDataType::Float, TSubType::None, 0, 0, true}});
  // Columns count from 0 and fields from 1, so Column(2) is AVG(Price), the third column, whose
  // count is in field 7. These numbers tie a column to its helper fields, so they must match the
  // positions checked above.
  EXPECT_EQ(prepared->Column(2).CountFieldNumber, 7);
  EXPECT_EQ(prepared->Column(3).CountFieldNumber, 8);
  EXPECT_EQ(prepared->Column(3).SumFieldNumber, 9);
  EXPECT_EQ(prepared->Result().GetSecondaryIndexCount(), 1);
  // The GROUP BY items Name and Twice are result columns 1 and 2, which form the key of the group
  // index.
  ExpectIndex(prepared->Result(), 1, {"GroupBy", {1, 2}, {}, false, KeyCompression::Full});
  // Without ORDER BY the groups give the order, then the order of adding.
  ExpectIndex(prepared->Result(), 0, {"", {1, 2, RecordIDFieldNo}, {}, true, KeyCompression::Full});
  EXPECT_FALSE(query.Plan.LiveResult);

  // The average of the integer Qty is an integer field, whereas the average of Price above is a
  // float. With one visible column the helper count lands in field 1 + 1 = 2.
  const auto average = Prepare("SELECT AVG(Qty) FROM Bin");
  ExpectFields(average->Result(), database,
               {{"Average Of Qty", TDataType::Integer, TSubType::None, 0, 0, false, "Bin.Qty"},
                {"Sys__Avg__Count2", TDataType::Integer, TSubType::None, 0, 0, true}});
  // One group: no group index, the order of the driving table's key.
  EXPECT_EQ(average->Result().GetSecondaryIndexCount(), 0);
}

// The key holds result column numbers and closes with RecordID, which keeps it unique when rows
// tie on the ordered columns. Without ORDER BY it holds the result columns that show the key of
// Bin, which is ID: "SELECT Name, ID" gives {2, RecordID}, "SELECT ID, Name, ID" gives {1, 3,
// RecordID}, and "SELECT Name", which leaves ID out, gives RecordID alone.
TEST_F(TResultTableTest, ThePrimaryIndexGivesTheResultItsOrder) {
  struct TCase {
    const char* Text;
    TExpectedIndex Primary;
  };
  const std::uint8_t full = KeyCompression::Full;
  const TCase cases[] = {
      {"SELECT Name, ID FROM Bin ORDER BY Name DESC, ID DESC",
       {"", {1, 2, RecordIDFieldNo}, {true, true}, true, full, true}},
      {"SELECT Name, ID FROM Bin ORDER BY Name DESC, ID", {"", {1, 2, RecordIDFieldNo}, {true, false}, true, full}},
      {"SELECT Name, ID FROM Bin ORDER BY 1 NOCASE", {"", {1, RecordIDFieldNo}, {}, true, full, false, true}},
      {"SELECT Name, ID FROM Bin", {"", {2, RecordIDFieldNo}, {}, true, full}},
      {"SELECT ID, Name, ID FROM Bin", {"", {1, 3, RecordIDFieldNo}, {}, true, full}},
      {"SELECT Name FROM Bin", {"", {RecordIDFieldNo}, {}, true, full}},
      {"SELECT * FROM Papers", {"", {RecordIDFieldNo}, {}, true, full}},
      {"SELECT DISTINCT Name, ID FROM Bin", {"", {2, RecordIDFieldNo}, {}, true, full}},
      {"SELECT Name, COUNT(*) FROM Bin GROUP BY Name ORDER BY 2 DESC",
       {"", {2, RecordIDFieldNo}, {true}, true, full, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto prepared = Prepare(c.Text);
    ExpectIndex(prepared->Result(), 0, c.Primary);
  }
  // Repeated items are not merged, so 130 of them overfill the key. The last place is kept for
  // RecordID and the ORDER BY items fill the places before it, the last of them still descending.
  // Cutting the list must not clear the descending flag of the whole index.
  const auto ordered = Prepare("SELECT ID FROM Bin ORDER BY " + Repeated("1 DESC", 130));
  const TIndexDefinition& primary = ordered->Result().GetIndexDef(0);
  ASSERT_EQ(primary.KeyFieldCount, MaxKeyFields);
  EXPECT_TRUE(primary.DescFields[MaxKeyFields - 2]);
  EXPECT_EQ(primary.KeyFields[MaxKeyFields - 1], RecordIDFieldNo);
  EXPECT_TRUE(primary.Descending);
}

// Columns of tables in two databases, taken in turn: each field names the
// database of its own table.
TEST_F(TResultTableTest, EachFieldNamesTheDatabaseOfItsTable) {
  // The second table lives outside Db, so the statement has to name it by its quoted path.
  const std::string other = Folder.Path + "private/";
  TDataDirectory& shelves = Session.OpenDirectory("Shelves", other, false);
  TTableDefinition shelf;
  shelf.Fields = {testing_support::Field(1, "Code", TDataType::Integer)};
  testing_support::CreateWithCursor(shelves, "Shelf", {}, shelf);
  const auto prepared =
      Prepare("SELECT b.Name, s.Code, b.ID, s.Code AS Again FROM Bin b, \"" + other + "Shelf.dat\" s");
  const std::string database = CopyLeftChars(Db.GetPath(), 100);
  const std::string otherDatabase = CopyLeftChars(shelves.GetPath(), 100);
  struct TExpected {
    const char* Origin;
    // A reference to one of the two strings above, which therefore have to outlive the table of
    // cases.
    const std::string& Database;
  };
  // The two tables alternate, so a database name carried over from the column before would be
  // wrong at each step after the first.
  const TExpected expected[] = {
      {"Bin.Name", database}, {"Shelf.Code", otherDatabase}, {"Bin.ID", database}, {"Shelf.Code", otherDatabase}};
  ASSERT_EQ(prepared->Result().GetFieldCount(), 4);
  for (std::int32_t n = 1; n <= 4; ++n) {
    const TFieldDefinition& field = prepared->Result().GetFieldDef(n);
    EXPECT_EQ(field.Origin, expected[n - 1].Origin) << n;
    EXPECT_EQ(field.SourceDatabase, expected[n - 1].Database) << n;
  }
  Session.CloseDirectory(shelves, false);
}

// Result definitions are built in room kept from the result made before,
// so nothing of an earlier result may show in a later one: a column of a
// table with described, required, limited and defaulted fields, made first,
// leaves its field to a computed, aggregated or hidden column, to fewer
// columns or to the identity row. Each later result must be what it is
// when it follows a result of its own statement.
TEST_F(TResultTableTest, AResultKeepsNothingOfTheResultMadeBeforeIt) {
  using testing_support::Field;
  TTableDefinition labelled;
  labelled.Fields = {Field(1, "Label", TDataType::String, TSubType::None, 40),
                     Field(2, "Weight", TDataType::Bcd, TSubType::None, 0, 3), Field(3, "Pieces", TDataType::Integer)};
  // Gives the source fields values that differ from those of a plain field, so that anything left
  // behind by the earlier result shows up in a later comparison.
  for (TFieldDefinition& field : labelled.Fields) {
    field.Description = "described " + field.FieldName;
    field.Required = true;
    field.DefaultValue = "1";
    field.MinValue = "1";
    field.MaxValue = "9";
  }
  labelled.Fields[0].CharCase = 2;
  // The long table name also makes the origins of the earlier result longer than those of the
  // later ones, so a text overwritten just in part would be noticed.
  testing_support::CreateWithCursor(Db, "LabelledWithALongerTableName", {}, labelled);
  const std::string earlier = "SELECT Label, Weight, Pieces, Label AS Again FROM LabelledWithALongerTableName";
  const char* const later[] = {
      "SELECT ID * 2 AS Twice, Price + 1 FROM Bin",
      "SELECT AVG(Price), STDDEV(Qty) FROM Bin",
      "SELECT Name FROM Bin",
      "SELECT COUNT(*) FROM Bin",
      "SELECT @@IDENTITY",
      "SELECT ID FROM Bin INTERSECT ALL SELECT BoxID FROM Papers",
  };
  // Copies the definitions out. The callers pass the result of a temporary statement that is gone
  // at the end of the expression, so a reference into it would dangle.
  const auto fieldsOf = [](const TDataCursor& result) {
    std::vector<TFieldDefinition> fields;
    for (std::int32_t n = 1; n <= result.GetFieldCount(); ++n) fields.push_back(result.GetFieldDef(n));
    return fields;
  };
  for (const char* text : later) {
    SCOPED_TRACE(text);
    const std::vector<TFieldDefinition> alone = fieldsOf(Prepare(text)->Result());
    const std::vector<TFieldDefinition> again = fieldsOf(Prepare(text)->Result());
    // Here the statement follows a result of its own kind, which is the reference for the
    // comparison below. If two such runs already differed, the comparison would prove nothing, so
    // the test stops.
    ASSERT_EQ(again, alone);
    { const auto first = Prepare(earlier); }
    // The block above has already released the earlier result, so this one is made right after it
    // was spent and can take over the room it leaves.
    const std::vector<TFieldDefinition> after = fieldsOf(Prepare(text)->Result());
    ASSERT_EQ(after.size(), alone.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i], alone[i]) << "field " << i + 1 << " " << after[i].FieldName << " described \""
                                    << after[i].Description << "\" default \"" << after[i].DefaultValue << "\"";
    }
  }
}

// The index key is the record's hash and not the Name column. Different rows can share a hash, so
// the index must not be unique: a match only points to rows that may be equal.
TEST_F(TResultTableTest, DistinctRowsAreFoundByTheirHash) {
  const auto prepared = Prepare("SELECT DISTINCT Name FROM Bin");
  EXPECT_EQ(prepared->Result().GetSecondaryIndexCount(), 1);
  ExpectIndex(prepared->Result(), 1, {"Distinct", {RecordHashFieldNo}, {}, false, KeyCompression::DuplicateByte});
}

// The hidden Boolean comes after the selected columns, here as field 1 + 1 = 2. Name and origin of
// the visible field come from the first SELECT, although the second one delivers BoxID. A UNION
// has no such mark and keeps a single field.
TEST_F(TResultTableTest, AnIntersectionMarksItsRows) {
  const auto prepared = Prepare("SELECT ID FROM Bin INTERSECT ALL SELECT BoxID FROM Papers");
  ExpectFields(prepared->Result(), CopyLeftChars(Db.GetPath(), 100),
               {{"ID", TDataType::Integer, TSubType::None, 0, 0, false, "Bin.ID"},
                {"Sys__Intersect__Mark2", TDataType::Boolean, TSubType::None, 0, 0, true}});
  const auto unioned = Prepare("SELECT ID FROM Bin UNION SELECT BoxID FROM Papers");
  EXPECT_EQ(unioned->Result().GetFieldCount(), 1);
}

TEST_F(TResultTableTest, TheIdentityRowHasOneIntegerField) {
  const auto prepared = Prepare("SELECT @@IDENTITY");
  // No table is read, so the field has no origin and the empty database given here is never
  // compared with a path.
  ExpectFields(prepared->Result(), {}, {{"Identity", TDataType::Integer}});
  EXPECT_TRUE(prepared->Result().IsDefaultPrimaryIndex());
  EXPECT_TRUE(prepared->Result().Temporary());
}

TEST_F(TResultTableTest, AnUnnamedResultIsATemporaryTableInMemoryThatGoesWithItsQuery) {
  const std::string privateFolder = Folder.Path + "private";
  auto prepared = Prepare("SELECT Name FROM Bin");
  TDataCursor& result = prepared->Result();
  EXPECT_TRUE(result.IsOpen());
  EXPECT_TRUE(result.Temporary());
  EXPECT_TRUE(result.Exclusive());
  EXPECT_TRUE(result.ResultSet());
  EXPECT_FALSE(result.SqlSource());
  EXPECT_EQ(result.GetDisplayName(), "query (" + result.TableName() + ")");
  // Nothing of it in a folder: the session's private folder may be the
  // data folder.
  ASSERT_TRUE(result.Directory().IsMemory());
  EXPECT_TRUE(std::filesystem::is_empty(privateFolder));
  TDataDirectory& memory = Session.OpenDirectory("Memory", {}, false);
  // Copied because the cursor goes with the statement that is reset below, while the name is still
  // needed to ask for the table afterwards.
  const std::string name = result.TableName();
  // Asked before the release as well: it shows that the name can be found here, so the later false
  // means the table has gone and not that the question was wrong.
  EXPECT_TRUE(memory.TableExists(name, false, true));
  prepared.reset();
  EXPECT_FALSE(memory.TableExists(name, false, true));
  Session.CloseDirectory(memory, false);
}

// An unnamed result is named as the process names its temporary tables:
// one bare name, without an extension, for the cursor, its display name and
// the directory alike. Only such a name lets the spent result stay as a
// spare for the next result: a name of any other form could be given to a
// table of another session while the spare's files hold it.
TEST_F(TResultTableTest, AnUnnamedResultHasAMadeNameAndIsKeptAsASpare) {
  TDataDirectory& memory = Session.OpenDirectory("Memory", {}, false);
  // The spare is counted as a difference, so spares already in the memory directory do not disturb
  // the check.
  const std::size_t sparesBefore = memory.SpareResultCount();
  std::string name;
  {
    const auto prepared = Prepare("SELECT Name FROM Bin");
    const TDataCursor& result = prepared->Result();
    name = result.TableName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.find('.'), std::string::npos) << name;
    EXPECT_EQ(StripFileExt(name, ".dat"), name);
    EXPECT_EQ(result.GetDisplayName(), "query (" + name + ")");
    std::size_t index = 0;
    // FindTable fills index, which may be used only if the table was found, so a miss has to stop
    // the test before the line below.
    ASSERT_TRUE(memory.FindTable(name, index)) << name;
    EXPECT_EQ(memory.Table(index).GetTableName(), name);
  }
  // Leaving the block spent the result. It now counts as one more spare, yet its name no longer
  // answers as an existing table.
  EXPECT_EQ(memory.SpareResultCount(), sparesBefore + 1);
  EXPECT_FALSE(memory.TableExists(name, false, true));
  Session.CloseDirectory(memory, false);
}

// The spent result of a layout is kept and taken up by the next result of
// that layout under the name it has; a result of another layout, or one
// made while the spare is in use, is named anew. A result refused before it
// has a name is named for its error all the same.
TEST_F(TResultTableTest, TheNextResultOfALayoutKeepsTheSpentOnesName) {
  TDataDirectory& memory = Session.OpenDirectory("Memory", {}, false);
  std::string spent;
  {
    const auto prepared = Prepare("SELECT Name FROM Bin");
    spent = prepared->Result().TableName();
  }
  {
    // The order of these three matters, and they must live side by side. The first has the spent
    // layout, since a WHERE does not change it, and takes the spare; the last has the same layout
    // but finds the spare in use.
    const auto same = Prepare("SELECT Name FROM Bin WHERE ID > 3");
    const auto other = Prepare("SELECT ID FROM Bin");
    const auto beside = Prepare("SELECT Name FROM Bin WHERE ID < 3");
    struct TCase {
      const char* What;
      const TDataCursor& Result;
      bool SpentName;
    };
    const TCase cases[] = {
        {"the same layout", same->Result(), true},
        {"another layout", other->Result(), false},
        {"the same layout, the spare in use", beside->Result(), false},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      const std::string name = c.Result.TableName();
      EXPECT_EQ(name == spent, c.SpentName) << name;
      EXPECT_EQ(c.Result.GetDisplayName(), "query (" + name + ")");
      EXPECT_TRUE(c.Result.IsOpen());
      // A table taken up again must come back without rows, just like a new one.
      EXPECT_EQ(c.Result.GetRecordCount(), 0);
      std::size_t index = 0;
      ASSERT_TRUE(memory.FindTable(name, index)) << name;
      // Compares addresses: the directory must hold the very table the cursor works on under that
      // name, not another one that happens to be called the same.
      EXPECT_EQ(&memory.Table(index), c.Result.Table());
    }
    EXPECT_NE(other->Result().TableName(), beside->Result().TableName());
  }
  const EBriselEngineError error = testing_support::RaisedEngineError([&] {
    TPreparedStatement prepared(Db);
    prepared.Query.ParseStatement("SELECT Name FROM Bin ENCRYPTED WITH '" + std::string(200, 'p') + "'");
    prepared.Query.Prepare();
  });
  EXPECT_EQ(error.ErrorCode, BRISEL_INVALIDPASSWORD);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The size check after it then demands at least one character between the parentheses.
  EXPECT_EQ(error.TableName.rfind("query (", 0), 0u) << error.TableName;
  EXPECT_GT(error.TableName.size(), std::string("query ()").size()) << error.TableName;
  Session.CloseDirectory(memory, false);
}

// Layouts that share their field count, their first or their last field
// each take up only their own spare, whichever order they are spent in.
TEST_F(TResultTableTest, EachLayoutTakesUpItsOwnSpare) {
  struct TLayout {
    const char* Text;
    std::vector<std::string> Fields;
  };
  // The first and third layouts share their first field, the first and second their last. The
  // fourth yields the same field names as the second, but its Qty is computed from nothing more
  // than a renamed ID.
  const TLayout layouts[] = {
      {"SELECT ID, Name FROM Bin", {"ID", "Name"}}, {"SELECT Qty, Name FROM Bin", {"Qty", "Name"}},
      {"SELECT ID, Qty FROM Bin", {"ID", "Qty"}},   {"SELECT ID AS Qty, Name FROM Bin", {"Qty", "Name"}},
      {"SELECT Name FROM Bin", {"Name"}},           {"SELECT ID, Name, Qty FROM Bin", {"ID", "Name", "Qty"}},
  };
  std::vector<std::string> spent;
  // Each statement is a temporary that ends with its push_back, so its result is already spent
  // when the next one is made. The vector keeps copies of the names.
  for (const TLayout& layout : layouts) spent.push_back(Prepare(layout.Text)->Result().TableName());
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(layouts); ++i) {
      // Round 0 goes through the layouts forwards and round 1 backwards: with six layouts, i = 0
      // picks layout 5 and i = 5 picks layout 0.
      const std::size_t n = round == 0 ? i : std::size(layouts) - 1 - i;
      SCOPED_TRACE(layouts[n].Text);
      const auto prepared = Prepare(layouts[n].Text);
      const TDataCursor& result = prepared->Result();
      EXPECT_EQ(result.TableName(), spent[n]);
      ASSERT_EQ(result.GetFieldCount(), static_cast<std::int32_t>(layouts[n].Fields.size()));
      for (std::size_t f = 0; f < layouts[n].Fields.size(); ++f)
        EXPECT_EQ(result.GetFieldDef(static_cast<std::int32_t>(f + 1)).FieldName, layouts[n].Fields[f]) << f;
    }
  }
}

TEST_F(TResultTableTest, AnIntoTableIsMadeWhereItsNameSays) {
  {
    const auto prepared = Prepare("SELECT ID, Name INTO Copy FROM Bin");
    EXPECT_FALSE(prepared->Result().Temporary());
    // Compares addresses, so the result must use the open directory object itself and not a second
    // one over the same folder.
    EXPECT_EQ(&prepared->Result().Directory(), &Db);
    EXPECT_EQ(prepared->Result().GetDisplayName(), "Copy");
  }
  // Unlike an unnamed result, the table remains after its statement is released. The refusal at
  // the end of this test relies on it.
  EXPECT_TRUE(Db.TableExists("Copy", false, false));
  {
    const auto prepared = Prepare("SELECT ID INTO \"Memory\\Copy\" FROM Bin");
    EXPECT_TRUE(prepared->Result().Directory().IsMemory());
  }
  const TSqlError exists = PrepareError("SELECT ID INTO Copy FROM Bin");
  EXPECT_EQ(exists.Code, BRISEL_TABLEEXISTS);
}

TEST_F(TResultTableTest, AnEncryptedResultsPasswordIsKnownOnlyWhileTheTableIsMade) {
  {
    const auto prepared = Prepare("SELECT ID, Name FROM Bin ENCRYPTED WITH 'secret'");
    EXPECT_TRUE(prepared->Result().GetEncrypted());
    // Asked while the statement still lives and its table is open, so the password must be gone
    // once preparing is done and not just at release.
    EXPECT_FALSE(Session.HasPassword("secret"));
  }
  // A failed creation forgets it too.
  const TSqlError exists = PrepareError("SELECT ID INTO Bin FROM Papers ENCRYPTED WITH 'other'");
  EXPECT_EQ(exists.Code, BRISEL_TABLEEXISTS);
  EXPECT_FALSE(Session.HasPassword("other"));
  // A password the session knew stays.
  Session.AddPassword("known");
  { const auto prepared = Prepare("SELECT ID FROM Bin ENCRYPTED WITH 'known'"); }
  EXPECT_TRUE(Session.HasPassword("known"));
}

TEST_F(TResultTableTest, SizesFollowTheLongestKeyAndTheLargestBlobBlock) {
  const auto notes = Prepare("SELECT Notes, Name FROM Bin ORDER BY Name");
  // Name and RecordID make a short key, which gets by with a 4096 byte page. The grouped statement
  // below has 128 key columns and needs 16384.
  EXPECT_EQ(notes->Result().GetBlobBlockSize(), 1024);
  EXPECT_EQ(notes->Result().GetIndexPageSize(), 4096);
  const auto grouped = Prepare("SELECT " + Repeated("ID", 130) + " FROM Bin GROUP BY " + Numbers(128));
  EXPECT_EQ(grouped->Result().GetIndexPageSize(), 16384);
}

TEST_F(TResultTableTest, AResultIsSavedAsATable) {
  const auto canned = Prepare("SELECT Name, ID FROM Bin ORDER BY Name");
  // Rows as the execution would leave them.
  TDataCursor& result = canned->Result();
  // One buffer serves for the three rows and is reset to defaults before each append. The rows are
  // equal, which the unique primary index accepts because its key closes with RecordID.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(result.GetRecordSize()));
  for (int i = 0; i < 3; ++i) {
    result.InitRecordDefaults(row);
    result.AppendRecord(row, {.ComputeHash = true});
  }
  std::vector<std::int32_t> percents;
  // The callback writes into a local vector by reference, so it must not be called once that
  // vector is gone.
  canned->Query.SaveResult("Saved", Folder.Path, true, [&](std::int32_t percent) { percents.push_back(percent); });
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  {
    TDataCursor saved(Db, false);
    saved.SetTableName("Saved");
    saved.OpenCursor(false, false);
    EXPECT_EQ(saved.GetTotalRecordCount(), 3);
    EXPECT_EQ(saved.GetFieldDef(1).FieldName, "Name");
  }
  // The relay ends with the copy.
  percents.clear();
  // Saved without a callback, so any percentage that arrives now would come from the one passed to
  // the earlier save.
  canned->Query.SaveResult("SavedAgain", Folder.Path, false);
  EXPECT_TRUE(percents.empty());
  const auto live = Prepare("SELECT Name FROM Bin", true);
  // A live result has no table of its own and is saved from the source cursor. With an empty
  // folder the copy lands in Db.
  live->Query.SaveResult("SavedLive", "", false);
  EXPECT_TRUE(Db.TableExists("SavedLive", false, false));
}

}  // namespace
}  // namespace brisel::testing
