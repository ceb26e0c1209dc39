// A table's full-text parameters from its creation on: what the creator
// gives or the engine's defaults, as another cursor reads them back later,
// and kept through emptying the table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/LocaleStringList.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/FileContents.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// The stop words are kept as a set, so two parameter sets compare equal whatever order the cursor
// lists its words in. The defaulted comparison covers all three members, which lets the tests
// check everything with one EXPECT_EQ.
struct TParams {
  std::set<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  bool operator==(const TParams&) const = default;
};

// Builds a character set from its members. The cast to unsigned char is needed because a char
// above 127 may be negative and would become a huge index.
TCharSet Chars(std::string_view chars) {
  TCharSet set;
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

// Reads through the cursor's public getters, so the cursor must be open. Creator, reader and
// emptied table are all compared through this one function.
TParams ParamsOf(TDataCursor& cursor) {
  TParams params;
  for (const auto& entry : cursor.GetTextIndexStopWords()) params.StopWords.insert(entry.Text);
  params.SpaceChars = cursor.GetTextIndexSpaceChars();
  params.IncludeChars = cursor.GetTextIndexIncludeChars();
  return params;
}

// The engine hands out its default words in a locale string list; they are copied into the set
// that ParamsOf also fills, so both sides have the same form.
TParams Defaults() {
  TLocaleStringList words;
  TParams params;
  TDataEngine::GetDefaultTextIndexParams(words, params.SpaceChars, params.IncludeChars);
  for (const auto& entry : words) params.StopWords.insert(entry.Text);
  return params;
}

// The parameters of the table as a new cursor reads them.
TParams StoredParams(TDataDirectory& directory, std::string_view name) {
  TDataCursor cursor(directory, false);
  cursor.SetTableName(name);
  cursor.OpenCursor(false, false);
  return ParamsOf(cursor);
}

class TableTextParams : public TDatabaseTest {
 protected:
  // The name is appended to the folder path as it stands, so Folder.Path has to end with a
  // separator.
  std::string IndexFile(std::string_view name) const { return Folder.Path + std::string(name) + ".idx"; }
};

// Each case is created twice, once closed by the creation and once left open, because the
// creator's own view and the stored parameters are separate things to check.
TEST_F(TableTextParams, CreationStoresWhatIsGivenAndTheDefaultsForTheRest) {
  const TParams defaults = Defaults();
  // Many long words: the stop-word list takes several parameter pages.
  std::vector<std::string> many;
  // The 120 words are 29 to 31 characters long, from "stopword0" to "stopword119" with 20 x's
  // behind, about 3,600 bytes in all.
  for (int n = 0; n < 120; ++n) many.push_back("stopword" + std::to_string(n) + std::string(20, 'x'));
  struct TCase {
    const char* Name;
    TTableAttributes Attributes;
    TParams Expected;
  };
  // A parameter left out of the attributes falls back to its default on its own, without touching
  // the others. An empty stop-word list counts as given: it expects no stop words, while a missing
  // list expects the defaults.
  const std::vector<TCase> cases = {
      {"none given", {}, defaults},
      {"all given",
       {.StopWords = std::vector<std::string>{"box", "crate"}, .SpaceChars = Chars(" ;"), .IncludeChars = Chars("-")},
       {{"box", "crate"}, Chars(" ;"), Chars("-")}},
      {"an empty stop-word list replaces the defaults",
       {.StopWords = std::vector<std::string>{}},
       {{}, defaults.SpaceChars, defaults.IncludeChars}},
      {"only the space characters",
       {.SpaceChars = Chars(" #")},
       {defaults.StopWords, Chars(" #"), defaults.IncludeChars}},
      {"only the include characters",
       {.IncludeChars = Chars("'")},
       {defaults.StopWords, defaults.SpaceChars, Chars("'")}},
      {"a long stop-word list",
       {.StopWords = many},
       {{many.begin(), many.end()}, defaults.SpaceChars, defaults.IncludeChars}},
  };
  int n = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string name = "T" + std::to_string(++n);
    for (const bool stayOpen : {false, true}) {
      TTableAttributes attributes = test.Attributes;
      attributes.StayOpen = stayOpen;
      // Both passes of a case use the same table name, so the second has to replace the table the
      // first one made.
      attributes.Overwrite = true;
      TDataCursor creator(Db, false);
      creator.SetTableName(name);
      creator.SetExclusive(true);
      TTableDefinition definition = SampleDefinition();
      creator.CreateTable(attributes, definition);
      // Creation leaves the cursor open just when StayOpen asks for it. The branch below relies on
      // that, as it reads from and closes the creator.
      ASSERT_EQ(creator.IsOpen(), stayOpen);
      if (stayOpen) {
        EXPECT_EQ(ParamsOf(creator), test.Expected) << "the creator has them at once";
        // The creator holds the table exclusively, so it is closed before StoredParams opens the
        // table with a second cursor.
        creator.CloseCursor(0);
      }
      EXPECT_EQ(StoredParams(Db, name), test.Expected) << (stayOpen ? "stayed open" : "closed");
    }
  }
}

TEST_F(TableTextParams, ACursorThatSetsNothingWritesNothing) {
  CreateWithCursor(Db, "Box");
  const TBytes before = ReadWholeFile(IndexFile("Box"));
  // Two empty reads would compare equal and prove nothing, so the file must have content before
  // the comparison means anything.
  ASSERT_FALSE(before.empty());
  for (const bool exclusive : {true, false}) {
    TDataCursor cursor(Db, false);
    cursor.SetTableName("Box");
    cursor.SetExclusive(exclusive);
    cursor.OpenCursor(false, false);
    // Asking for the parameters makes the cursor load them. That is the moment at which a cursor
    // could be tempted to store the defaults.
    EXPECT_EQ(ParamsOf(cursor), Defaults());
    cursor.CloseCursor(0);
  }
  EXPECT_EQ(ReadWholeFile(IndexFile("Box")), before);
}

TEST_F(TableTextParams, EmptyingKeepsTheParameters) {
  const TParams custom{{"box", "crate"}, Chars(" ;"), Chars("-")};
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "custom" : "defaults");
    // The table "Box" is created in both rounds, so the second round must be allowed to overwrite
    // the first.
    TTableAttributes attributes{.Overwrite = true};
    if (given) {
      attributes.StopWords = std::vector<std::string>(custom.StopWords.begin(), custom.StopWords.end());
      attributes.SpaceChars = custom.SpaceChars;
      attributes.IncludeChars = custom.IncludeChars;
    }
    CreateWithCursor(Db, "Box", attributes);
    TDataCursor cursor(Db, false);
    cursor.SetTableName("Box");
    cursor.SetExclusive(true);
    cursor.OpenCursor(false, false);
    // Three rows give EmptyTable something to remove; the record count of 0 further down then
    // shows that it did its work.
    for (std::int32_t id = 1; id <= 3; ++id) AppendRow(*cursor.Table(), id);
    cursor.EmptyTable();
    cursor.CloseCursor(0);
    // Checked while the cursor is closed, so a new cursor has to take the parameters from the
    // table and not from the one that emptied it.
    EXPECT_EQ(StoredParams(Db, "Box"), given ? custom : Defaults());
    cursor.OpenCursor(false, false);
    EXPECT_EQ(cursor.Definitions().GetPhysicalRecordCount(), 0);
    EXPECT_TRUE(TableVerifiesClean(*cursor.Table()));
  }
}

}  // namespace
