// Field and index definitions and parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/Params.h"
#include "tests/platform/dataset/DataSetFixture.h"

namespace brisel::testing_support {
namespace {

// Checks index definitions, field definitions, the numbering of field types, and query parameters.
// The index and most parameter cases run on collections with no dataset behind them. A memory
// dataset appears where change notices must be counted or where a parameter copies from a live
// field. Error cases compare the exact message text, so rewording a message in the library breaks
// them. Within a test, later checks often rely on state left by earlier ones, so their order
// matters.
TEST(IndexDefsTest, GetIndexForFieldsPrefersAnExactListThenALeadingOne) {
  TIndexDefs defs(nullptr);
  defs.Add("ByLabel", "LabelID;PeriodID;DocTypeID", {});
  defs.Add("ByLabelDesc", "LabelID", TIndexOption::ixDescending);
  defs.Add("ByName", "LabelName", TIndexOption::ixCaseInsensitive);
  defs.Add("ByPeriod", "PeriodID", {});
  defs.Add("ByPeriodType", "PeriodID;DocTypeID", {});
  struct TIndexCase {
    std::string Fields;
    bool CaseInsensitive;
    const char* Expected;  // none: no index
  };
  const std::vector<TIndexCase> cases = {
      {"LabelID", false, "ByLabel"},           // descending exact match skipped, leading match taken
      {"labelid;periodid", false, "ByLabel"},  // case does not matter in names
      {"PeriodID", false, "ByPeriod"},         // exact before leading
      {"PeriodID;DocTypeID", false, "ByPeriodType"},
      {"Label", false, nullptr},  // a leading list ends at ";"
      {"LabelName", true, "ByName"},
      {"PeriodID", true, nullptr},  // only case-insensitive indexes count
  };
  for (const TIndexCase& c : cases) {
    // Names the field list in a failure report, since the cases share the same assertion lines.
    SCOPED_TRACE(c.Fields);
    TIndexDef* def = defs.GetIndexForFields(c.Fields, c.CaseInsensitive);
    if (c.Expected == nullptr) {
      EXPECT_EQ(def, nullptr);
    } else {
      // Stops the test here on null, because the next line dereferences the result.
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(def->Name(), c.Expected);
    }
  }
  try {
    defs.FindIndexForFields("Nothing");
    // Reached when nothing was thrown; without it a lookup that silently returned would pass.
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No index for fields 'Nothing'");
  }
  EXPECT_THROW(defs.Add("byname", "X", {}), EDatabaseError) << "index names are unique without regard to case";
  EXPECT_THROW(defs.Find("Missing"), EDatabaseError);
  EXPECT_EQ(defs.Find("BYPERIOD")->Fields(), "PeriodID");
}

// Counts the change notices that reach the dataset. The override does not call the inherited
// handler, so a notice has no other effect here.
class TDefWatchingDataSet : public TMemoryDataSet {
 public:
  int DefChanges = 0;
  void DefChanged(TDefCollection*) override { ++DefChanges; }
};

TEST(FieldDefsTest, DefinitionsNumberThemselvesAndTellTheirDatasetOfChanges) {
  TDefWatchingDataSet dataSet;
  TFieldDefs& defs = dataSet.FieldDefs();
  defs.Add("ID", TFieldType::ftInteger, 0, true);
  EXPECT_EQ(dataSet.DefChanges, 1) << "one change for the whole Add";
  TFieldDef* name = defs.Add("Name", TFieldType::ftString, 30);
  // Numbers start at 1 in order of adding: "ID" is 1, so "Name" is 2.
  EXPECT_EQ(name->FieldNo(), 2);
  EXPECT_TRUE(defs.Find("id")->Required());
  EXPECT_FALSE(name->Required());
  name->SetRequired(true);
  EXPECT_TRUE(name->Attributes().Contains(TFieldAttribute::faRequired));
  // Two Add calls and one SetRequired make 3.
  EXPECT_EQ(dataSet.DefChanges, 3);
  dataSet.BeginLoading();
  // Loading holds back the notice but not the change itself: the copy made further down reads 40.
  name->SetSize(40);
  EXPECT_EQ(dataSet.DefChanges, 3) << "a loading dataset is not told";
  dataSet.EndLoading();
  EXPECT_THROW(defs.Add("", TFieldType::ftString), EDatabaseError);
  try {
    defs.Find("Missing");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Missing' not found");
  }
  // The target belongs to no dataset, so this also shows that definitions can be copied without
  // one. The copy carries the later edits, size 40 and the required flag, not the values first
  // passed to Add.
  TFieldDefs copy(nullptr);
  copy.Assign(&defs);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(1)->Name(), "Name");
  EXPECT_EQ(copy.Items(1)->Size(), 40);
  EXPECT_TRUE(copy.Items(1)->Required());
}

TEST(FieldTypesTest, BlobKindsAndNamesFollowThePlatformNumbering) {
  // The numeric values are pinned, so inserting an enumerator in the middle of either enumeration
  // shows up here.
  EXPECT_EQ(static_cast<int>(TFieldType::ftBlob), 15);
  EXPECT_EQ(static_cast<int>(TFieldType::ftTypedBinary), 21);
  EXPECT_EQ(static_cast<int>(TFieldType::ftGuid), 35);
  EXPECT_EQ(static_cast<int>(TDataSetState::dsInternalCalc), 11);
  for (TFieldType type : {TFieldType::ftBlob, TFieldType::ftMemo, TFieldType::ftGraphic, TFieldType::ftTypedBinary,
                          TFieldType::ftOraClob}) {
    EXPECT_TRUE(IsBlobType(type)) << FieldTypeName(type);
  }
  for (TFieldType type : {TFieldType::ftString, TFieldType::ftBytes, TFieldType::ftCursor, TFieldType::ftFixedChar}) {
    EXPECT_FALSE(IsBlobType(type)) << FieldTypeName(type);
  }
  EXPECT_EQ(FieldTypeName(TFieldType::ftLargeint), "Largeint");
}

TEST(ParamsTest, AnUntypedParameterTakesItsTypeFromTheValue) {
  struct TTypeCase {
    Variant Value;
    TFieldType Type;
  };
  // Several variant kinds share one field type: a byte widens to ftSmallint, a long word goes to
  // ftInteger and a single to ftFloat. A byte array leaves the type at ftUnknown, yet the
  // parameter still counts as bound.
  const std::vector<TTypeCase> cases = {
      {Variant::FromSmallint(1), TFieldType::ftSmallint},
      {Variant::FromByte(1), TFieldType::ftSmallint},
      {Variant(1), TFieldType::ftInteger},
      {Variant::FromLongWord(1), TFieldType::ftInteger},
      {Variant::FromSingle(1), TFieldType::ftFloat},
      {Variant(1.0), TFieldType::ftFloat},
      {Variant::FromCurrency(1), TFieldType::ftBCD},
      {Variant::FromDate(1), TFieldType::ftDateTime},
      {Variant("x"), TFieldType::ftString},
      {Variant::FromOleStr("x"), TFieldType::ftString},
      {Variant(true), TFieldType::ftBoolean},
      {Variant::FromWord(1), TFieldType::ftWord},
      {Variant(std::int64_t{1}), TFieldType::ftLargeint},
      {Variant::FromBytes({1}), TFieldType::ftUnknown},
  };
  for (const TTypeCase& c : cases) {
    SCOPED_TRACE(std::string(VarTypeName(c.Value.VarType())));
    // Each case needs a fresh parameter: a reused one would already carry the type taken from the
    // previous value.
    TParams params;
    TParam* param = params.CreateParam(TFieldType::ftUnknown, "P", TParamType::ptInput);
    EXPECT_TRUE(param->IsNull());
    EXPECT_FALSE(param->Bound());
    param->SetValue(c.Value);
    EXPECT_EQ(param->DataType(), c.Type);
    EXPECT_TRUE(param->Bound());
  }
  TParams params;
  TParam* typed = params.CreateParam(TFieldType::ftInteger, "N", TParamType::ptInput);
  typed->SetValue(Variant("12"));
  EXPECT_EQ(typed->DataType(), TFieldType::ftInteger) << "a typed parameter keeps its type";
  // The text "12" does not turn the parameter into a string; it reads back as the number 12.
  EXPECT_EQ(typed->AsInteger(), 12);
}

TEST(ParamsTest, LookupByNameAssignValuesAndNullReads) {
  TParams target;
  target.CreateParam(TFieldType::ftUnknown, "BoxID", TParamType::ptInput);
  target.CreateParam(TFieldType::ftUnknown, "Flag", TParamType::ptInput);
  TParams source;
  source.CreateParam(TFieldType::ftUnknown, "boxid", TParamType::ptInput)->SetAsInteger(7);
  source.CreateParam(TFieldType::ftUnknown, "Other", TParamType::ptInput)->SetAsString("x");
  // Values are matched by name without regard to case: "boxid" fills "BoxID". "Flag" has no
  // partner and stays null, and "Other" is not added to the target.
  target.AssignValues(source);
  EXPECT_EQ(target.ParamByName("BOXID")->AsInteger(), 7);
  EXPECT_TRUE(target.ParamByName("Flag")->IsNull());
  // A null parameter reads as an empty text or zero instead of raising an error.
  EXPECT_EQ(target.ParamByName("Flag")->AsString(), "");
  EXPECT_EQ(target.ParamByName("Flag")->AsInteger(), 0);
  EXPECT_EQ(target.FindParam("Other"), nullptr);
  try {
    target.ParamByName("Other");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'Other' not found");
  }
  TParam* flag = target.ParamByName("Flag");
  flag->SetAsBoolean(true);
  EXPECT_EQ(flag->AsString(), "True");
  flag->Clear();
  EXPECT_TRUE(flag->IsNull());
  EXPECT_TRUE(flag->Bound()) << "clearing keeps the bound flag";
  flag->SetDataType(TFieldType::ftString);
  EXPECT_TRUE(flag->Value().IsEmpty()) << "a new type clears the value";
}

TEST(ParamsTest, AParameterTakesTypeValueAndNameFromAField) {
  TMemoryDataSet people;
  people.Columns = PeopleColumns();
  people.Open();
  AppendPeople(people, {"Ada"});
  TParams params;
  TParam* param = params.CreateParam(TFieldType::ftUnknown, "", TParamType::ptInput);
  // The parameter was created without a name and takes the field's; it was also untyped, so the
  // type comes from the field too.
  param->Assign(people.FieldByName("Name"));
  EXPECT_EQ(param->Name(), "Name");
  EXPECT_EQ(param->DataType(), TFieldType::ftString);
  EXPECT_EQ(param->AsString(), "Ada");
  EXPECT_TRUE(param->Bound());
  people.Edit();
  people.FieldByName("Name")->Clear();
  // Assigning again from the now null field must replace the "Ada" left by the first Assign.
  param->Assign(people.FieldByName("Name"));
  EXPECT_TRUE(param->IsNull());
  people.Cancel();
}

}  // namespace
}  // namespace brisel::testing_support
