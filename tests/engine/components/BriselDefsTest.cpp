// Field and index definitions of the engine's tables: size rules and
// defaults, Add and its clean-up, assignment with and without the engine
// extras, index option rules, finding an index for fields, refreshing from
// the table, and the translation of engine fields to platform fields.
#include "engine/components/BriselDefs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/BriselBaseDataSet.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/FieldTypes.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using FT = TFieldType;
using IX = TIndexOption;

using testing_support::RaisedMessage;

// A table that never holds rows: it reads its field definitions from a
// list of engine fields and its index definitions from a list of indexes,
// counting each refresh.
class TStubTable : public TBriselBaseDataSet {
 public:
  // The index collection is handed this table as its owner, so a refresh of Indexes comes back to
  // UpdateIndexDefs below, and its errors carry the table's name as a prefix.
  TStubTable() : Indexes(this) {}
  // Destroying is called from this destructor's body because the overrides below can still be
  // reached from here. Once the base destructor runs, virtual calls no longer land in this class.
  ~TStubTable() override { Destroying(); }

  std::vector<TEngineFieldInfo> EngineFields;
  // Each string serves as both the name and the field list of one index: "Name" gives an index
  // called Name over the field Name.
  std::vector<std::string> EngineIndexes;
  TBriselIndexDefs Indexes;
  // The two counters let a test tell a real read of the table from one that was skipped because
  // the definitions were already marked updated.
  int FieldReads = 0;
  int IndexReads = 0;

  bool GetActiveRecordBuffer(TRecordBuffer&) override { return false; }
  void UpdateIndexDefs() override {
    ++IndexReads;
    // Clearing first is needed because Add refuses a name that is already there. Without it a
    // second refresh would raise a duplicate name error.
    Indexes.Clear();
    for (const std::string& name : EngineIndexes) Indexes.Add(name, name);
  }

 protected:
  // The null buffer goes with the empty FreeRecordBuffer: nothing is allocated here, so nothing
  // has to be released there.
  TRecordBuffer AllocRecordBuffer() override { return nullptr; }
  void FreeRecordBuffer(TRecordBuffer&) override {}
  // Answers end of file whatever the mode, so a fetch ends at once and the null buffer is not
  // touched.
  TGetResult GetRecord(TRecordBuffer, TGetMode, bool) override { return TGetResult::grEOF; }
  void GetBookmarkData(TRecordBuffer, TBookmark&) override {}
  void SetBookmarkData(TRecordBuffer, const TBookmark&) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return TBookmarkFlag::bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalGotoBookmark(const TBookmark&) override {}
  void InternalSetToRecord(TRecordBuffer) override {}
  void InternalOpen() override {}
  void InternalClose() override {}
  bool IsCursorOpen() override { return false; }
  void InternalInitFieldDefs() override {
    ++FieldReads;
    // A refresh replaces the definitions instead of adding to them, so reading the same list twice
    // still leaves one definition for each entry.
    FieldDefs().Clear();
    for (const TEngineFieldInfo& info : EngineFields) AddFieldDef(info);
  }
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalDelete() override {}
};

// ---------------------------------------------------------------------------
// Sizes

struct TSizeCase {
  FT Type;
  std::uint16_t Size;
  bool Fits;
};

TEST(FieldSizeTest, EachTypeTakesOnlyItsRangeOfSizes) {
  // Adds 128 to the type's underlying value. The flagged rows expect the rule of the plain type to
  // hold: a flagged string takes 20 but not 0, and a flagged integer still refuses 4.
  const auto flagged = [](FT type) { return static_cast<FT>(static_cast<std::uint8_t>(type) + 128); };
  // The rows sit on both sides of each limit. A string passes at 1 and 512 and fails at 0 and 513,
  // BCD passes from 0 to 32 and fails at 33, and types without a size of their own, such as
  // integer and memo, accept 0 but no other size tried here.
  const TSizeCase cases[] = {
      {FT::ftString, 0, false},
      {FT::ftString, 1, true},
      {FT::ftString, 512, true},
      {FT::ftString, 513, false},
      {FT::ftBytes, 512, true},
      {FT::ftBytes, 513, false},
      {FT::ftVarBytes, 1, true},
      {FT::ftVarBytes, 0, false},
      {FT::ftFixedChar, 512, true},
      {FT::ftFixedChar, 513, false},
      {FT::ftWideString, 512, true},
      {FT::ftWideString, 513, false},
      {FT::ftGuid, 38, true},
      {FT::ftGuid, 513, false},
      {FT::ftBCD, 0, true},
      {FT::ftBCD, 32, true},
      {FT::ftBCD, 33, false},
      {FT::ftInteger, 0, true},
      {FT::ftInteger, 4, false},
      {FT::ftMemo, 0, true},
      {FT::ftMemo, 1, false},
      {FT::ftArray, 10, false},
      {FT::ftUnknown, 0, true},
      {flagged(FT::ftString), 20, true},
      {flagged(FT::ftString), 0, false},
      {flagged(FT::ftInteger), 4, false},
  };
  for (const TSizeCase& c : cases) {
    // RaisedMessage gives back the text of the error, or an empty string when nothing was raised,
    // so one comparison covers both outcomes. CheckFieldSize gets no table, hence no name in front
    // of the message.
    const std::string message = RaisedMessage([&] { CheckFieldSize(c.Type, c.Size); });
    EXPECT_EQ(message, c.Fits ? "" : "Invalid field size") << "type " << static_cast<int>(c.Type) << " size " << c.Size;
  }
}

struct TDefaultSizeCase {
  FT Type;
  std::int32_t Size;
};

// SetDataType overwrites the size as well as the type, so a caller has to set the type first and
// the size afterwards. The default of 10 for ftArray is a size that CheckFieldSize refuses in the
// test above, so defaults do not pass through that check.
TEST(FieldSizeTest, AssigningATypeGivesItsDefaultSize) {
  const TDefaultSizeCase cases[] = {
      {FT::ftString, 20}, {FT::ftFixedChar, 20}, {FT::ftWideString, 20}, {FT::ftBCD, 4},
      {FT::ftBytes, 16},  {FT::ftVarBytes, 16},  {FT::ftArray, 10},      {FT::ftGuid, 38},
      {FT::ftInteger, 0}, {FT::ftMemo, 0},       {FT::ftDateTime, 0},    {FT::ftAutoInc, 0},
  };
  TBriselFieldDefs defs(nullptr);
  // One definition goes through the whole list, so each row also covers the change from the type
  // before it.
  TBriselFieldDef* def = defs.AddFieldDef();
  for (const TDefaultSizeCase& c : cases) {
    // Start from a size no type keeps, so a missed reset shows.
    def->TFieldDef::SetSize(777);
    // The qualified call above goes to the base class because TBriselFieldDef's own SetSize checks
    // the size once a type is known, and would raise for 777 on the string left by an earlier row.
    def->SetDataType(c.Type);
    EXPECT_EQ(def->DataType(), c.Type);
    EXPECT_EQ(def->Size(), c.Size) << static_cast<int>(c.Type);
  }
}

TEST(FieldSizeTest, SizeIsCheckedAgainstAKnownTypeOnly) {
  TStubTable table;
  table.SetName("tblBox");
  TBriselFieldDefs defs(&table);
  TBriselFieldDef* def = defs.AddFieldDef();
  def->SetSize(4000);  // no type yet: nothing to check against
  EXPECT_EQ(def->Size(), 4000);
  // Setting the type discards the 4000 stored while there was no type: the size becomes the string
  // default of 20.
  def->SetDataType(FT::ftString);
  EXPECT_EQ(def->Size(), 20);
  // The setter accepts 0 for a string although CheckFieldSize refuses that pair. Add relies on the
  // same leniency, since a string added without a size ends up with 0.
  EXPECT_EQ(RaisedMessage([&] { def->SetSize(0); }), "");
  EXPECT_EQ(def->Size(), 0);
  // The upper limit still holds in the setter: 513 is one above the 512 allowed for a string. The
  // table's name now leads the message because the collection was built with a table.
  EXPECT_EQ(RaisedMessage([&] { def->SetSize(513); }), "tblBox: Invalid field size");
  def->SetDataType(FT::ftInteger);
  EXPECT_EQ(RaisedMessage([&] { def->SetSize(4); }), "tblBox: Invalid field size");
  def->SetDataType(FT::ftBCD);
  EXPECT_EQ(RaisedMessage([&] { def->SetSize(32); }), "");
  EXPECT_EQ(RaisedMessage([&] { def->SetSize(33); }), "tblBox: Invalid field size");
}

// ---------------------------------------------------------------------------
// Field definitions

TEST(FieldDefsTest, AddStoresEveryValueInOrder) {
  TBriselFieldDefs defs(nullptr);
  TBriselFieldDef* name = defs.Add("Name", FT::ftString, 40, true, "'none'", "'A'", "'Z'", "The box's name",
                                   TFieldCharCase::fcUpperCase, 3);
  // The number 7 differs from the position 1 that this definition takes in the collection, so
  // field numbers and positions are kept apart. Plain Add leaves the number at 0.
  TBriselFieldDef* id = defs.AddWithNumber(7, "ID", FT::ftAutoInc);
  // A size of 0 replaces the type's default: the caller asked for it.
  TBriselFieldDef* code = defs.Add("Code", FT::ftString);

  ASSERT_EQ(defs.Count(), 3);
  // The pointer returned by the first Add must still be the one at position 0 after two more were
  // added, so callers may hold on to a definition while the collection grows.
  EXPECT_EQ(defs.Items(0), name);
  EXPECT_EQ(name->FieldNo(), 0);
  EXPECT_EQ(name->Name(), "Name");
  EXPECT_EQ(name->DataType(), FT::ftString);
  EXPECT_EQ(name->Size(), 40);
  EXPECT_TRUE(name->Required());
  // Required is visible in two places, the property and the attribute set, and both have to agree.
  EXPECT_TRUE(name->Attributes().Contains(TFieldAttribute::faRequired));
  EXPECT_EQ(name->DefaultValue(), "'none'");
  EXPECT_EQ(name->MinValue(), "'A'");
  EXPECT_EQ(name->MaxValue(), "'Z'");
  EXPECT_EQ(name->Description(), "The box's name");
  EXPECT_EQ(name->CharCase(), TFieldCharCase::fcUpperCase);
  EXPECT_EQ(name->Compression(), 3);
  EXPECT_EQ(id->FieldNo(), 7);
  EXPECT_FALSE(id->Required());
  EXPECT_EQ(code->Size(), 0);
  // Lookup ignores case: "CODE" finds the definition added as "Code".
  EXPECT_EQ(defs.Find("CODE"), code);
}

struct TRefusedAddCase {
  const char* Title;
  // The call is kept as a function so that a row can pick its own method and arguments; the last
  // row goes through AddWithNumber instead of Add.
  std::function<void(TBriselFieldDefs&)> Add;
  const char* Message;
};

// Add has to create the definition before its values can be checked in place, so a value that is
// refused must take the new definition out again before the error reaches the caller.
TEST(FieldDefsTest, ARefusedAddLeavesNoDefinitionBehind) {
  const TRefusedAddCase cases[] = {
      {"no name", [](TBriselFieldDefs& defs) { defs.Add("", FT::ftInteger); }, "tblBox: Field name missing"},
      {"size of an integer", [](TBriselFieldDefs& defs) { defs.Add("Count", FT::ftInteger, 4); },
       "tblBox: Invalid field size"},
      {"string too long", [](TBriselFieldDefs& defs) { defs.AddWithNumber(3, "Note", FT::ftString, 600, true); },
       "tblBox: Invalid field size"},
  };
  for (const TRefusedAddCase& c : cases) {
    // A new table and collection for each row keep leftovers of one refused call out of the next.
    // The collection is declared after the table, so it is destroyed first and does not outlive
    // the table it points to.
    TStubTable table;
    table.SetName("tblBox");
    TBriselFieldDefs defs(&table);
    // One good definition is there beforehand, so the test also shows that the clean-up removes
    // the failed one and not its neighbour.
    defs.Add("ID", FT::ftInteger);
    EXPECT_EQ(RaisedMessage([&] { c.Add(defs); }), c.Message) << c.Title;
    ASSERT_EQ(defs.Count(), 1) << c.Title;
    EXPECT_EQ(defs.Items(0)->Name(), "ID") << c.Title;
    // If Add opens an update on the collection, the path through the exception must close it as
    // well. The count would otherwise stay above 0 after the error.
    EXPECT_EQ(defs.UpdateCount(), 0) << c.Title;
  }
}

TEST(FieldDefsTest, FindNamesTheMissingField) {
  TStubTable table;
  table.SetName("tblBox");
  TBriselFieldDefs defs(&table);
  defs.Add("ID", FT::ftInteger);
  // Find raises for an unknown name instead of returning null, and the message quotes the name as
  // it was asked for.
  EXPECT_EQ(RaisedMessage([&] { defs.Find("Nothing"); }), "tblBox: Field 'Nothing' not found");
}

TEST(FieldDefsTest, AssignFromAPlatformDefinitionKeepsTheEngineExtras) {
  TFieldDefs platform(nullptr);
  TFieldDef* source = platform.Add("Title", FT::ftString, 60, true);
  source->SetFieldNo(5);
  source->SetPrecision(9);

  TBriselFieldDefs defs(nullptr);
  // The extras get values that differ from empty and zero, so a reset of one of them by Assign
  // would show.
  TBriselFieldDef* def =
      defs.Add("Old", FT::ftInteger, 0, false, "1", "0", "9", "Kept", TFieldCharCase::fcLowerCase, 2);
  // The source is a plain platform definition, which has no extras to offer. Assign takes over
  // number, name, type, size and required and leaves the rest, so the default "1" of the old
  // integer field now belongs to the string field Title.
  def->Assign(source);
  EXPECT_EQ(def->FieldNo(), 5);
  EXPECT_EQ(def->Name(), "Title");
  EXPECT_EQ(def->DataType(), FT::ftString);
  EXPECT_EQ(def->Size(), 60);
  EXPECT_TRUE(def->Required());
  EXPECT_EQ(def->DefaultValue(), "1");
  EXPECT_EQ(def->MinValue(), "0");
  EXPECT_EQ(def->MaxValue(), "9");
  EXPECT_EQ(def->Description(), "Kept");
  EXPECT_EQ(def->CharCase(), TFieldCharCase::fcLowerCase);
  EXPECT_EQ(def->Compression(), 2);

  TBriselFieldDef* copy = defs.AddFieldDef();
  // Here the source is an engine definition, so the extras come along. Assign also lets the copy
  // take the name Title although the source in the same collection already has it.
  copy->Assign(def);
  EXPECT_EQ(copy->Name(), "Title");
  EXPECT_EQ(copy->Size(), 60);
  EXPECT_EQ(copy->DefaultValue(), "1");
  EXPECT_EQ(copy->Description(), "Kept");
  EXPECT_EQ(copy->CharCase(), TFieldCharCase::fcLowerCase);
  EXPECT_EQ(copy->Compression(), 2);
}

TEST(FieldDefsTest, DefinitionsOutsideATableAreNamedAfterTheirOwner) {
  TComponent form;
  form.SetName("Form1");
  // The second argument is the owner. Without a table, AddFieldDef builds a name from the owner's
  // name, "Brise" and a number that starts at 1, while Add puts the given name in its place.
  TBriselFieldDefs loose(nullptr, &form);
  EXPECT_EQ(loose.AddFieldDef()->Name(), "Form1Brise1");
  EXPECT_EQ(loose.AddFieldDef()->Name(), "Form1Brise2");
  EXPECT_EQ(loose.Add("ID", FT::ftInteger)->Name(), "ID");

  TStubTable table;
  table.SetName("tblBox");
  TBriselFieldDefs owned(&table);
  // With a table behind the collection no name is made up. The definition starts out empty and the
  // caller has to name it.
  EXPECT_EQ(owned.AddFieldDef()->Name(), "");
}

TEST(FieldDefsTest, UpdateRefreshesThroughTheTableAndCarriesTheUpdatedMark) {
  TBriselFieldDefs loose(nullptr);
  loose.Update();  // no table: nothing to refresh, nothing raised
  EXPECT_FALSE(loose.Updated());

  TStubTable table;
  TEngineFieldInfo id;
  id.FieldNo = 1;
  id.Name = "ID";
  id.DataType = FT::ftInteger;
  table.EngineFields = {id};
  TBriselFieldDefs defs(&table);
  // The call travels from defs to the table and into the stub's InternalInitFieldDefs, which fills
  // the table's own FieldDefs. That is why the definitions are looked for there, while defs itself
  // takes over the Updated mark.
  defs.Update();
  EXPECT_EQ(table.FieldReads, 1);
  EXPECT_TRUE(defs.Updated());
  EXPECT_TRUE(table.FieldDefs().Updated());
  ASSERT_EQ(table.FieldDefs().Count(), 1);
  EXPECT_EQ(table.FieldDefs().Items(0)->Name(), "ID");

  defs.Update();
  EXPECT_EQ(table.FieldReads, 1);  // marked updated: no second read

  defs.SetUpdated(false);  // this collection's mark decides, not the table's
  defs.Update();
  EXPECT_EQ(table.FieldReads, 2);
  EXPECT_TRUE(defs.Updated());
}

// ---------------------------------------------------------------------------
// Index definitions

TEST(IndexDefsTest, DescendingFieldsAndOptionsFollowEachOther) {
  TBriselIndexDefs defs(nullptr);
  TBriselIndexDef* byName = defs.Add("ByName", "Name;ID");
  EXPECT_FALSE(byName->Options().Contains(IX::ixDescending));
  // Naming descending fields switches ixDescending on, so the option and the list cannot
  // contradict each other.
  byName->SetDescFields("Name");
  EXPECT_TRUE(byName->Options().Contains(IX::ixDescending));
  EXPECT_EQ(byName->DescFields(), "Name");

  TBriselIndexDef* byDate = defs.Add("ByDate", "Date;ID");
  // The rule works the other way round too: turning on ixDescending with no descending list copies
  // the whole field list, here "Date;ID".
  byDate->SetOptions(IX::ixDescending);
  EXPECT_EQ(byDate->DescFields(), "Date;ID");
  byDate->SetOptions({IX::ixDescending, IX::ixUnique});  // an own list stays
  EXPECT_EQ(byDate->DescFields(), "Date;ID");

  // Add applies the same coupling. The options passed hold ixUnique alone, and the descending list
  // "Code" brings in ixDescending.
  TBriselIndexDef* added = defs.Add("ByCode", "Code", IX::ixUnique, "Code");
  EXPECT_EQ(added->Options(), (TIndexOptions{IX::ixUnique, IX::ixDescending}));
  EXPECT_EQ(added->DescFields(), "Code");
}

TEST(IndexDefsTest, AFieldListTurnsAnExpressionIndexIntoAFieldIndex) {
  TBriselIndexDefs defs(nullptr);
  TBriselIndexDef* def = defs.Add("ByUpper", "Name", {IX::ixExpression, IX::ixUnique});
  // For an expression index the text given to Add is the expression, so Fields reports an empty
  // list and "Name" is not mistaken for a field.
  EXPECT_EQ(def->Fields(), "");
  def->SetFields("Name");  // the same list still clears the expression
  // SetFields takes away ixExpression and leaves the other options, so ixUnique survives. A
  // shortcut for an unchanged text would break this, because the stored text was "Name" all along.
  EXPECT_EQ(def->Options(), TIndexOptions(IX::ixUnique));
  EXPECT_EQ(def->Fields(), "Name");
}

TEST(IndexDefsTest, DisplayNameShowsTheUnnamedPrimaryIndex) {
  TBriselIndexDefs defs(nullptr);
  EXPECT_EQ(defs.Add("", "ID", IX::ixPrimary)->DisplayName(), "<Primary>");
  // The placeholder depends on the empty name: this index is primary as well, yet its own name
  // wins.
  EXPECT_EQ(defs.Add("ByName", "Name", IX::ixPrimary)->DisplayName(), "ByName");
}

TEST(IndexDefsTest, NamesAreUniqueAndMissingOnesAreNamed) {
  TStubTable table;
  table.SetName("tblBox");
  TBriselIndexDefs& defs = table.Indexes;
  // An empty name is legal for the primary index and counts as a name in the duplicate check,
  // which is why a second unnamed index is refused below.
  defs.Add("", "ID", IX::ixPrimary);
  defs.Add("ByName", "Name");
  // The duplicate check ignores case, so "BYNAME" collides with "ByName". The message shows the
  // spelling that was passed in.
  EXPECT_EQ(RaisedMessage([&] { defs.Add("BYNAME", "Other"); }), "tblBox: Duplicate index name 'BYNAME'");
  EXPECT_EQ(RaisedMessage([&] { defs.Add("", "Other", IX::ixPrimary); }), "tblBox: Duplicate index name ''");
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.Find("byname")->Fields(), "Name");
  EXPECT_EQ(RaisedMessage([&] { defs.Find("ByDate"); }), "tblBox: Index 'ByDate' not found");
  // Without this mark the lookup below would refresh first, and UpdateIndexDefs would clear the
  // two definitions and rebuild from the empty EngineIndexes.
  table.Indexes.SetUpdated(true);  // as read from the table
  EXPECT_EQ(RaisedMessage([&] { defs.FindIndexForFields("Date"); }), "tblBox: No index for fields 'Date'");
}

TEST(IndexDefsTest, AssignCopiesTheEngineExtrasOnlyFromAnEngineDefinition) {
  TIndexDefs platform(nullptr);
  TIndexDef* source = platform.Add("ByName", "Name;ID", {IX::ixUnique, IX::ixDescending});
  source->SetDescFields("Name");

  TBriselIndexDefs defs(nullptr);
  // Full compression and the key statistics flag are set beforehand so that the reset by Assign
  // can be seen.
  TBriselIndexDef* def = defs.Add("Old", "X", {}, "", TIndexCompression::icFull, true);
  def->Assign(source);
  EXPECT_EQ(def->Name(), "ByName");
  EXPECT_EQ(def->Fields(), "Name;ID");
  EXPECT_EQ(def->DescFields(), "Name");
  EXPECT_EQ(def->Options(), (TIndexOptions{IX::ixUnique, IX::ixDescending}));
  // Index definitions differ from field definitions here: a platform source puts the engine extras
  // back to their defaults, where a field definition would keep its own.
  EXPECT_EQ(def->Compression(), TIndexCompression::icNone);
  EXPECT_FALSE(def->NoKeyStatistics());

  TBriselIndexDef* expression =
      defs.Add("ByUpper", "UPPER(Name)", IX::ixExpression, "", TIndexCompression::icFull, true);
  TBriselIndexDef* copy = defs.AddIndexDef();
  copy->Assign(expression);
  EXPECT_EQ(copy->Name(), "ByUpper");
  EXPECT_EQ(copy->Options(), TIndexOptions(IX::ixExpression));
  // The qualified call reads the text stored in the base class. The engine's own Fields would
  // return an empty string, since the copy is an expression index.
  EXPECT_EQ(copy->TIndexDef::Fields(), "UPPER(Name)");
  EXPECT_EQ(copy->Compression(), TIndexCompression::icFull);
  EXPECT_TRUE(copy->NoKeyStatistics());
}

struct TIndexSpec {
  const char* Name;
  const char* Fields;
  TIndexOptions Options;
};

struct TIndexForFieldsCase {
  const char* Title;
  std::vector<TIndexSpec> Indexes;
  const char* Fields;
  bool CaseInsensitive;
  const char* Expected;  // nullptr: none
};

// An exact match is preferred over a prefix wherever the two stand in the collection, so the
// search cannot stop at the first index that would serve. For "LabelID", ByLabelPeriod comes first
// with "LabelID;PeriodID", but ByLabel is returned because its list is exactly "LabelID".
TEST(IndexDefsTest, GetIndexForFieldsPrefersAnExactListThenAPrefix) {
  const TIndexForFieldsCase cases[] = {
      {"a longer list serves its first field",
       {{"ByLabel", "LabelID;PeriodID;DocTypeID", {}}},
       "LabelID",
       false,
       "ByLabel"},
      {"an exact list wins over an earlier prefix",
       {{"ByLabelPeriod", "LabelID;PeriodID", {}}, {"ByLabel", "LabelID", {}}},
       "LabelID",
       false,
       "ByLabel"},
      {"names compare without case", {{"ByLabel", "LABELID;PeriodID", {}}}, "labelid", false, "ByLabel"},
      {"a prefix must end at a field boundary", {{"ByLabelName", "LabelIDName", {}}}, "LabelID", false, nullptr},
      {"a longer request finds nothing", {{"ByLabel", "LabelID", {}}}, "LabelID;PeriodID", false, nullptr},
      {"descending indexes do not count",
       {{"Down", "LabelID", IX::ixDescending}, {"Up", "LabelID;PeriodID", {}}},
       "LabelID",
       false,
       "Up"},
      {"expression indexes do not count", {{"Expr", "LabelID", IX::ixExpression}}, "LabelID", false, nullptr},
      {"case-insensitive requests need a case-insensitive index",
       {{"Plain", "Name", {}}, {"NoCase", "Name;ID", IX::ixCaseInsensitive}},
       "Name",
       true,
       "NoCase"},
      {"a case-insensitive index serves a plain request",
       {{"NoCase", "Name", IX::ixCaseInsensitive}},
       "Name",
       false,
       "NoCase"},
  };
  for (const TIndexForFieldsCase& c : cases) {
    // With no table there is nothing to refresh from, so the lookup works on the definitions added
    // by the row itself.
    TBriselIndexDefs defs(nullptr);
    for (const TIndexSpec& spec : c.Indexes) defs.Add(spec.Name, spec.Fields, spec.Options);
    TBriselIndexDef* found = defs.GetIndexForFields(c.Fields, c.CaseInsensitive);
    // A missing index is a normal answer and comes back as null. It needs its own branch because
    // there is no name to compare in that case.
    if (c.Expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.Title;
    } else {
      ASSERT_NE(found, nullptr) << c.Title;
      EXPECT_EQ(found->Name(), c.Expected) << c.Title;
    }
  }
}

TEST(IndexDefsTest, GetIndexForFieldsReadsTheTableFirst) {
  TStubTable table;
  table.EngineIndexes = {"Name"};
  // The collection is still empty and not marked updated, so the lookup calls UpdateIndexDefs
  // first, which adds the index Name over the field Name.
  TBriselIndexDef* found = table.Indexes.GetIndexForFields("Name", false);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Fields(), "Name");
  EXPECT_EQ(table.IndexReads, 1);
  // The same pointer comes back because no second refresh took place. UpdateIndexDefs clears the
  // collection, so a definition held from before a refresh should not be used after it.
  EXPECT_EQ(table.Indexes.FindIndexForFields("NAME"), found);
  EXPECT_EQ(table.IndexReads, 1);  // read once until marked stale
}

// ---------------------------------------------------------------------------
// Engine fields to platform fields

struct TEngineTypeCase {
  // Raw bytes are used instead of the enum types so that values which translate to ftUnknown, such
  // as 14 or 200, can be listed as well.
  std::uint8_t Type;
  std::uint8_t SubType;
  FT Expected;
  std::int32_t ExpectedSize;  // from an engine size of 30 and scale of 6
};

TEST(EngineFieldInfoTest, EngineTypesTranslateToPlatformTypesAndSizes) {
  // For types 1 and 3 the subtype picks the platform type. The engine size of 30 is kept for
  // strings and byte fields, BCD takes its size from the scale of 6, and the other types end with
  // 0.
  const TEngineTypeCase cases[] = {
      {1, 0, FT::ftString, 30},    {1, 31, FT::ftFixedChar, 30}, {1, 32, FT::ftWideString, 30},
      {1, 50, FT::ftGuid, 30},     {2, 0, FT::ftDate, 0},        {3, 0, FT::ftBlob, 0},
      {3, 22, FT::ftMemo, 0},      {3, 23, FT::ftBlob, 0},       {3, 24, FT::ftMemo, 0},
      {3, 25, FT::ftBlob, 0},      {3, 26, FT::ftGraphic, 0},    {3, 27, FT::ftBlob, 0},
      {3, 32, FT::ftBlob, 0},      {3, 33, FT::ftMemo, 0},       {3, 34, FT::ftBlob, 0},
      {3, 36, FT::ftBlob, 0},      {4, 0, FT::ftBoolean, 0},     {5, 0, FT::ftSmallint, 0},
      {6, 0, FT::ftInteger, 0},    {6, 29, FT::ftAutoInc, 0},    {7, 0, FT::ftFloat, 0},
      {7, 21, FT::ftCurrency, 0},  {8, 0, FT::ftBCD, 6},         {9, 0, FT::ftBytes, 30},
      {10, 0, FT::ftTime, 0},      {11, 0, FT::ftDateTime, 0},   {12, 0, FT::ftWord, 0},
      {13, 0, FT::ftInteger, 0},   {15, 0, FT::ftVarBytes, 30},  {18, 0, FT::ftLargeint, 0},
      {19, 0, FT::ftLargeint, 0},  {20, 0, FT::ftADT, 0},        {21, 0, FT::ftArray, 0},
      {22, 0, FT::ftReference, 0}, {23, 0, FT::ftDataSet, 0},    {0, 0, FT::ftUnknown, 0},
      {14, 0, FT::ftUnknown, 0},   {16, 0, FT::ftUnknown, 0},    {17, 0, FT::ftUnknown, 0},
      {24, 0, FT::ftUnknown, 0},   {200, 0, FT::ftUnknown, 0},
  };
  for (const TEngineTypeCase& c : cases) {
    TFieldDefinition field;
    field.DataType = static_cast<TDataType>(c.Type);
    field.SubType = static_cast<TSubType>(c.SubType);
    field.Size = 30;
    field.Scale = 6;
    const TEngineFieldInfo info = GetEngineFieldInfo(field);
    // The casts to int make a failing row readable, since a std::uint8_t would be printed as a
    // character.
    EXPECT_EQ(info.DataType, c.Expected) << "type " << int(c.Type) << " subtype " << int(c.SubType);
    EXPECT_EQ(info.Size, c.ExpectedSize) << "type " << int(c.Type) << " subtype " << int(c.SubType);
  }
}

TEST(EngineFieldInfoTest, TheOtherValuesAreCopied) {
  TFieldDefinition field;
  field.FieldNo = 4;
  field.FieldName = "Title";
  field.DataType = TDataType::String;
  field.Size = 60;
  field.Required = true;
  field.DefaultValue = "'x'";
  field.MinValue = "'a'";
  field.MaxValue = "'z'";
  field.Description = "The title";
  // The engine field holds the character case as a number; 2 has to come out as fcUpperCase.
  field.CharCase = 2;
  field.Compression = 5;
  const TEngineFieldInfo info = GetEngineFieldInfo(field);
  EXPECT_EQ(info.FieldNo, 4);
  EXPECT_EQ(info.Name, "Title");
  EXPECT_TRUE(info.Required);
  EXPECT_EQ(info.DefaultValue, "'x'");
  EXPECT_EQ(info.MinValue, "'a'");
  EXPECT_EQ(info.MaxValue, "'z'");
  EXPECT_EQ(info.Description, "The title");
  EXPECT_EQ(info.CharCase, TFieldCharCase::fcUpperCase);
  EXPECT_EQ(info.Compression, 5);
  // The type alone is the same field with the extras left empty.
  const TEngineFieldInfo type = GetEngineFieldType(field);
  EXPECT_EQ(type.FieldNo, 4);
  EXPECT_EQ(type.Name, "Title");
  EXPECT_EQ(type.DataType, info.DataType);
  EXPECT_EQ(type.Size, 60);
  EXPECT_TRUE(type.Required);
  // Joining the four texts lets one comparison do: the result is empty only if each of them is.
  EXPECT_EQ(type.DefaultValue + type.MinValue + type.MaxValue + type.Description, "");
  EXPECT_EQ(type.CharCase, TFieldCharCase::fcNoChange);
  EXPECT_EQ(type.Compression, 0);
}

TEST(EngineFieldInfoTest, AnAutoIncrementIsNeverRequiredOfANewRecord) {
  TFieldDefinition autoInc;
  autoInc.FieldNo = 1;
  autoInc.FieldName = "ID";
  autoInc.DataType = TDataType::Integer;
  autoInc.SubType = TSubType::AutoInc;
  autoInc.Required = true;
  // Copying the first field carries Required over, so both fields ask for it and differ in type.
  // The flag is then dropped for the auto-increment and kept for the string.
  TFieldDefinition name = autoInc;
  name.FieldNo = 2;
  name.FieldName = "Name";
  name.DataType = TDataType::String;
  // The copy still holds the AutoInc subtype, which has to be cleared because the translation
  // looks at the subtype together with the type.
  name.SubType = TSubType::None;
  name.Size = 40;

  TStubTable table;
  table.EngineFields = {GetEngineFieldInfo(autoInc), GetEngineFieldInfo(name)};
  // The update runs the stub's InternalInitFieldDefs, which passes each translated field to
  // AddFieldDef, so the test covers the whole way from engine field to table definition.
  table.FieldDefs().Update();
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  const TFieldDef* id = table.FieldDefs().Find("ID");
  EXPECT_EQ(id->DataType(), FT::ftAutoInc);
  EXPECT_EQ(id->FieldNo(), 1);
  EXPECT_FALSE(id->Required());
  const TFieldDef* title = table.FieldDefs().Find("Name");
  EXPECT_TRUE(title->Required());
  EXPECT_EQ(title->Size(), 40);
}

}  // namespace
}  // namespace brisel
