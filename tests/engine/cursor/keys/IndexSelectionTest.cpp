// Choosing the active index by number and by name, the key size a bookmark
// takes, and finding the index that a list of fields leads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "tests/engine/cursor/keys/IndexTestSupport.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Indexes: 1 ByName (Name, not unique), 2 ByNameCode (Name, Code),
// 3 ByCodeDesc (Code descending, unique), 4 ByNameCI (Name, case aside).
class IndexSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto fields = IndexTableFields();
    std::vector<TIndexDefinition> more = {
        IndexOn(fields, {NameField, CodeField}, true, KeyCompression::None, {}, false, "ByNameCode"),
        IndexOn(fields, {CodeField}, true, KeyCompression::None, {true}, false, "ByCodeDesc"),
        IndexOn(fields, {NameField}, false, KeyCompression::None, {}, true, "ByNameCI")};
    for (TIndexDefinition& index : more) {
      T.Table().IndexFile().AddSecondaryIndex(index);
    }
    T.Table().FlushBuffers({.ForceHeaders = {.Index = true}});
  }

  TIndexTable T;
};

TEST_F(IndexSelection, NamesChooseTheirIndexLetterCaseAside) {
  TDataCursor& cursor = T.Cursor();
  struct TCase {
    std::string Name;
    std::uint8_t Expected;
  };
  const TCase cases[] = {{"bynamecode", 2}, {"", 0}, {"BYCODEDESC", 3}, {"ByName", 1}, {"bynameci", 4}};
  for (const TCase& c : cases) {
    cursor.SetIndexName(c.Name);
    EXPECT_EQ(cursor.Keys().ActiveIndex(), c.Expected) << c.Name;
    EXPECT_TRUE(cursor.Navigation().BeforeFirst()) << c.Name;
  }
  // From record order the primary index's empty name chooses it again.
  cursor.SetIndexNumber(TDataCursor::RecordOrder);
  EXPECT_EQ(cursor.Keys().ActiveIndex(), TDataCursor::RecordOrder);
  cursor.SetIndexName("");
  EXPECT_EQ(cursor.Keys().ActiveIndex(), 0);
}

TEST_F(IndexSelection, AnUnknownNameKeepsTheActiveIndex) {
  TDataCursor& cursor = T.Cursor();
  cursor.SetIndexName("ByCodeDesc");
  for (const char* name : {"Nope", "ByName ", "Sys Text"}) {
    const EBriselEngineError error = RaisedEngineError([&] { cursor.SetIndexName(name); });
    EXPECT_EQ(error.ErrorCode, BRISEL_INVALIDINDEXNAME) << name;
    EXPECT_EQ(error.IndexName, name);
    EXPECT_EQ(error.TableName, "Tree");
    EXPECT_EQ(cursor.Keys().ActiveIndex(), 3) << name;
    EXPECT_EQ(cursor.Keys().IndexName(), "ByCodeDesc") << name;
  }
  EXPECT_EQ(EngineErrorCode([&] { cursor.SetIndexNumber(5); }), BRISEL_INVALIDINDEXNAME);
  EXPECT_EQ(cursor.Keys().ActiveIndex(), 3);
}

TEST_F(IndexSelection, KeySizeIsTheActiveIndexsOrTheRecordNumbers) {
  TDataCursor& cursor = T.Cursor();
  struct TCase {
    std::uint8_t Index;
    std::uint16_t Expected;
  };
  const std::uint16_t name = FieldKeySize(IndexTableFields()[1]) + 1;
  const TCase cases[] = {
      {0, RecordIDKeyBytes},
      {1, static_cast<std::uint16_t>(name + KeySuffixSize)},
      {2, static_cast<std::uint16_t>(name + 1 + IntegerKeySize)},
      {3, static_cast<std::uint16_t>(1 + IntegerKeySize)},
      {TDataCursor::RecordOrder, 4},
  };
  for (const TCase& c : cases) {
    cursor.SetIndexNumber(c.Index);
    EXPECT_EQ(cursor.Indexes().GetKeySize(), c.Expected) << int{c.Index};
  }
  EXPECT_EQ(cursor.GetSecondaryIndexCount(), 4);
  EXPECT_TRUE(cursor.IsDefaultPrimaryIndex());
}

TEST_F(IndexSelection, FieldListsFindTheFirstIndexTheyLead) {
  TDataCursor& cursor = T.Cursor();
  struct TCase {
    std::vector<std::int16_t> Fields;
    bool Descending;
    bool CaseInsensitive;
    bool Found;
    std::uint8_t Expected;
  };
  const TCase cases[] = {
      {{RecordIDFieldNo}, false, false, true, 0},
      {{NameField}, false, false, true, 1},
      {{NameField, CodeField}, false, false, true, 2},
      // Letter case matters for a text field only.
      {{NameField}, false, true, true, 4},
      {{CodeField}, false, true, true, 3},
      // Directions count when asked: ByCodeDesc's field sorts descending.
      {{CodeField}, true, false, false, 0},
      {{CodeField, NameField}, false, false, false, 0},
      {{IdField}, false, false, false, 0},
  };
  for (const TCase& c : cases) {
    std::uint8_t found = 99;
    EXPECT_EQ(cursor.FindIndexForFields(static_cast<std::int32_t>(c.Fields.size()), c.Fields, found, c.Descending,
                                        c.CaseInsensitive),
              c.Found)
        << c.Fields.size() << " fields from " << c.Fields[0];
    if (c.Found) {
      EXPECT_EQ(found, c.Expected) << c.Fields[0];
    }
  }
}

TEST_F(IndexSelection, DefinitionsMatchByLeadingFields) {
  TDataCursor& cursor = T.Cursor();
  const auto fields = IndexTableFields();
  const TIndexDefinition name = IndexOn(fields, {NameField}, true);
  const TIndexDefinition nameCode = IndexOn(fields, {NameField, CodeField}, true);
  const TIndexDefinition nameCI = IndexOn(fields, {NameField}, true, KeyCompression::None, {}, true);
  const TIndexDefinition code = IndexOn(fields, {CodeField}, true);
  const TIndexDefinition codeCI = IndexOn(fields, {CodeField}, true, KeyCompression::None, {}, true);
  const TIndexDefinition codeDesc = IndexOn(fields, {CodeField}, true, KeyCompression::None, {true});
  TIndexDefinition codeAllDesc = code;
  codeAllDesc.Descending = true;
  struct TCase {
    const char* What;
    const TIndexDefinition& A;
    const TIndexDefinition& B;
    bool CompareDescending;
    bool IgnoreFieldCount;
    bool Expected;
  };
  const TCase cases[] = {
      {"same", name, name, true, false, true},
      {"leading field, counts differ", name, nameCode, false, false, false},
      {"leading field, counts ignored", name, nameCode, false, true, true},
      {"longer than b", nameCode, name, false, true, false},
      {"text, case rule differs", name, nameCI, false, false, false},
      {"number, case rule differs", code, codeCI, false, false, true},
      {"field direction, not compared", code, codeDesc, false, false, true},
      {"field direction, compared", code, codeDesc, true, false, false},
      {"index direction, compared", code, codeAllDesc, true, false, false},
      {"other field", code, name, false, true, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(cursor.IndexDefsMatch(c.A, c.B, c.CompareDescending, c.IgnoreFieldCount), c.Expected) << c.What;
}

// Redefinitions of the table's indexes 2 and 3, each in one part a
// description copies or works out; a rename only where asked.
struct TRedefinition {
  const char* What;
  std::uint8_t Index;
  TIndexDefinition Changed;
};

std::vector<TRedefinition> Redefinitions(bool withRename) {
  const auto fields = IndexTableFields();
  std::vector<TRedefinition> cases = {
      {"a field less", 2, IndexOn(fields, {NameField}, true, KeyCompression::None, {}, false, "ByNameCode")},
      {"direction turned", 3, IndexOn(fields, {CodeField}, true, KeyCompression::None, {false}, false, "ByCodeDesc")},
      {"another field", 3, IndexOn(fields, {NameField}, true, KeyCompression::None, {true}, false, "ByCodeDesc")},
  };
  if (withRename) {
    cases.push_back({"renamed", 2,
                     IndexOn(fields, {NameField, CodeField}, true, KeyCompression::None, {}, false, "ByNameAndCode")});
  }
  return cases;
}

// The active description holds what the index's definition says.
void ExpectDescribes(const TCursorKeys& keys, const TIndexDefinition& index) {
  EXPECT_EQ(keys.IndexName(), index.IndexName);
  EXPECT_EQ(keys.KeySize(), index.KeySize);
  EXPECT_EQ(keys.KeyFieldCount(), index.KeyFieldCount);
  EXPECT_EQ(keys.KeyFields(), index.KeyFields);
  EXPECT_EQ(keys.DescFields(), index.DescFields);
  EXPECT_EQ(keys.Unique(), index.Unique);
}

// A description held for an index says so until the index's definition
// changes under it, in any part the description copies or works out; it
// never stands for another index.
TEST_F(IndexSelection, ADescriptionHoldsForItsIndexUntilTheDefinitionChanges) {
  TDataCursor& cursor = T.Cursor();
  TCursorKeys& keys = cursor.Keys();
  for (std::uint8_t n = 0; n <= 4; ++n) {
    keys.SelectIndex(n);
    for (std::uint8_t m = 0; m <= 4; ++m) EXPECT_EQ(keys.DescribesIndex(m), m == n) << int{n} << " as " << int{m};
  }
  for (const TRedefinition& c : Redefinitions(true)) {
    SCOPED_TRACE(c.What);
    const TIndexDefinition original = T.Table().GetIndexDef(c.Index);
    keys.SelectIndex(c.Index);
    ASSERT_TRUE(keys.DescribesIndex(c.Index));
    T.Table().IndexFile().UpdateIndexDefinition(c.Index, c.Changed);
    EXPECT_FALSE(keys.DescribesIndex(c.Index));
    keys.SelectIndex(c.Index);
    EXPECT_TRUE(keys.DescribesIndex(c.Index));
    T.Table().IndexFile().UpdateIndexDefinition(c.Index, original);
    EXPECT_FALSE(keys.DescribesIndex(c.Index));
  }
  keys.SelectIndex(0);
}

// Choosing the index the cursor describes again copies nothing, yet what
// the description holds follows a redefinition of that index made between
// the two choices, and its way back.
TEST_F(IndexSelection, ChoosingTheDescribedIndexAgainFollowsARedefinition) {
  TCursorKeys& keys = T.Cursor().Keys();
  for (const TRedefinition& c : Redefinitions(false)) {
    SCOPED_TRACE(c.What);
    const TIndexDefinition original = T.Table().GetIndexDef(c.Index);
    keys.SelectIndex(c.Index);
    keys.SelectIndex(c.Index);
    ExpectDescribes(keys, original);
    T.Table().IndexFile().UpdateIndexDefinition(c.Index, c.Changed);
    keys.SelectIndex(c.Index);
    ExpectDescribes(keys, T.Table().GetIndexDef(c.Index));
    EXPECT_NE(T.Table().GetIndexDef(c.Index), original);
    T.Table().IndexFile().UpdateIndexDefinition(c.Index, original);
    keys.SelectIndex(c.Index);
    ExpectDescribes(keys, original);
  }
  keys.SelectIndex(0);
}

// A cursor keeps the description of each index it chose: choosing one
// again after another gives what its definition holds then, a redefinition
// made while the other was chosen included, and the scratch page takes the
// layout of its pages.
TEST_F(IndexSelection, AnIndexChosenAgainAfterAnotherFollowsARedefinition) {
  TDataCursor& cursor = T.Cursor();
  TCursorKeys& keys = cursor.Keys();
  for (const TRedefinition& c : Redefinitions(true)) {
    SCOPED_TRACE(c.What);
    const std::uint8_t other = c.Index == 0 ? 1 : 0;
    const TIndexDefinition original = T.Table().GetIndexDef(c.Index);
    for (const TIndexDefinition& definition : {c.Changed, original}) {
      keys.SelectIndex(c.Index);
      keys.SelectIndex(other);
      T.Table().IndexFile().UpdateIndexDefinition(c.Index, definition);
      keys.SelectIndex(c.Index);
      ExpectDescribes(keys, T.Table().GetIndexDef(c.Index));
      EXPECT_EQ(cursor.BTree().ScratchPage()->Layout(), T.Table().IndexFile().PageLayout(c.Index));
    }
  }
  keys.SelectIndex(0);
}

// The same when a key field's definition changes under the index's
// unchanged definition: the key bytes each field takes are the
// description's too.
TEST_F(IndexSelection, ADescriptionHoldsUntilAKeyFieldsDefinitionChanges) {
  TCursorKeys& keys = T.Cursor().Keys();
  const std::vector<TFieldDefinition> original = T.Table().DataFile().FieldDefs();
  struct TCase {
    const char* What;
    std::uint8_t Index;
    std::vector<TFieldDefinition> Changed;
  };
  const TCase cases[] = {
      {"Name widened", 2,
       Numbered({MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 30),
                 MakeField("Code", TDataType::Integer), MakeField("Picture", TDataType::Blob)})},
      {"Code made a small integer", 3,
       Numbered({MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20),
                 MakeField("Code", TDataType::SmallInt), MakeField("Picture", TDataType::Blob)})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    keys.SelectIndex(c.Index);
    ASSERT_TRUE(keys.DescribesIndex(c.Index));
    T.Table().DataFile().SetFieldDefinitions(c.Changed);
    EXPECT_FALSE(keys.DescribesIndex(c.Index));
    keys.SelectIndex(c.Index);
    EXPECT_TRUE(keys.DescribesIndex(c.Index));
    T.Table().DataFile().SetFieldDefinitions(original);
    EXPECT_FALSE(keys.DescribesIndex(c.Index));
    keys.SelectIndex(c.Index);
  }
  keys.SelectIndex(0);
}

}  // namespace
