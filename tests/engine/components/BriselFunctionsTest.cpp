// Custom function declarations: the field-type translation, the engine's
// 260-byte records and their errors, declarations sharing a name, the
// guard while the engine runs, and the engine component's list handed to
// the engine object when it starts.
#include "engine/components/BriselFunctions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselSession.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using FT = TFieldType;

using testing_support::RaisedMessage;

// Adds a declaration that the collection owns. The name is set before the result type, so if an
// earlier declaration already has that name, the result type is written to that earlier one; the
// parameters always go to the new declaration.
TBriselFunction* Declare(TBriselFunctions& functions, std::string_view name, FT result,
                         std::initializer_list<FT> params = {}) {
  TBriselFunction* function = functions.Add();
  function->SetName(name);
  function->SetResultType(result);
  for (FT type : params) function->Params().Add()->SetDataType(type);
  return function;
}

// The engine codes expected for a field type. A zero EngineType means the engine has no type for
// it, and such a type cannot be used in a declaration.
struct TTypeCase {
  FT Type;
  std::uint8_t EngineType;
  std::uint8_t SubType;
};

// Several field types share one engine type. Some are told apart by the subtype, as ftInteger (6,
// 0) and ftAutoInc (6, 29) are; others, such as ftBlob and ftTypedBinary (both 3, 0), are not, so
// the translation cannot be reversed.
TEST(FunctionTypesTest, EveryFieldTypeHasItsEngineTypeOrNone) {
  const TTypeCase cases[] = {
      {FT::ftUnknown, 0, 0},     {FT::ftString, 1, 0},      {FT::ftSmallint, 5, 0},  {FT::ftInteger, 6, 0},
      {FT::ftWord, 12, 0},       {FT::ftBoolean, 4, 0},     {FT::ftFloat, 7, 0},     {FT::ftCurrency, 7, 21},
      {FT::ftBCD, 8, 0},         {FT::ftDate, 2, 0},        {FT::ftTime, 10, 0},     {FT::ftDateTime, 11, 0},
      {FT::ftBytes, 9, 0},       {FT::ftVarBytes, 15, 0},   {FT::ftAutoInc, 6, 29},  {FT::ftBlob, 3, 0},
      {FT::ftMemo, 3, 22},       {FT::ftGraphic, 3, 26},    {FT::ftFmtMemo, 3, 22},  {FT::ftParadoxOle, 3, 0},
      {FT::ftDBaseOle, 3, 0},    {FT::ftTypedBinary, 3, 0}, {FT::ftCursor, 17, 0},   {FT::ftFixedChar, 1, 31},
      {FT::ftWideString, 1, 32}, {FT::ftLargeint, 18, 0},   {FT::ftADT, 20, 0},      {FT::ftArray, 21, 0},
      {FT::ftReference, 22, 0},  {FT::ftDataSet, 23, 0},    {FT::ftOraBlob, 3, 0},   {FT::ftOraClob, 3, 0},
      {FT::ftVariant, 0, 0},     {FT::ftInterface, 0, 0},   {FT::ftIDispatch, 0, 0}, {FT::ftGuid, 1, 50},
      {FT::ftTimeStamp, 0, 0},   {FT::ftFMTBcd, 0, 0},
  };
  for (const TTypeCase& c : cases) {
    const TCustomFunctionParam engineType = EngineTypeOfField(c.Type);
    EXPECT_EQ(engineType.DataType, c.EngineType) << FieldTypeName(c.Type);
    EXPECT_EQ(engineType.SubType, c.SubType) << FieldTypeName(c.Type);
  }
}

TEST(FunctionListTest, EachDeclarationBecomesOneEngineRecord) {
  TBriselFunctions functions(nullptr);
  Declare(functions, "MyFunc", FT::ftMemo, {FT::ftInteger, FT::ftFixedChar});
  // A name of 140 characters is longer than the record's name field, which holds 128.
  Declare(functions, std::string(140, 'n'), FT::ftCurrency);

  std::vector<TEngineFunctionRecord> list;
  ASSERT_EQ(functions.BuildEngineList(list), 2);
  ASSERT_EQ(list.size(), 2u);

  // Byte 0 holds the name's length and bytes 1 to 128 its characters, 129 and 130 the result type
  // and subtype, and 131 the parameter count. Parameter i takes two bytes from 132 + 2 * i, so the
  // second one is at 134 and 135. The record starts zeroed and is compared whole, so unused bytes
  // must be zero.
  TEngineFunctionRecord expected{};
  const std::string name = "MyFunc";
  expected[0] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), expected.begin() + 1);
  expected[129] = 3;
  expected[130] = 22;
  expected[131] = 2;
  expected[132] = 6;
  expected[133] = 0;
  expected[134] = 1;
  expected[135] = 31;
  EXPECT_EQ(list[0], expected);

  EXPECT_EQ(list[1][0], 128);  // the name is cut to what the record holds
  // Byte 128 is the last one of the name. The result type right behind it must survive an overlong
  // name.
  EXPECT_EQ(list[1][128], 'n');
  EXPECT_EQ(list[1][129], 7);
  EXPECT_EQ(list[1][130], 21);
  EXPECT_EQ(list[1][131], 0);

  // Reading a record back gives engine codes, not field types: ftMemo comes back as 3 with subtype
  // 22. Parameter entries past ParamCount are zero.
  const TCustomFunction decoded = EngineFunctionFromRecord(list[0]);
  EXPECT_EQ(decoded.Name, "MyFunc");
  EXPECT_EQ(decoded.ResultType, 3);
  EXPECT_EQ(decoded.ResultSubType, 22);
  ASSERT_EQ(decoded.ParamCount, 2);
  EXPECT_EQ(decoded.ParamTypes[0].DataType, 6);
  EXPECT_EQ(decoded.ParamTypes[1].DataType, 1);
  EXPECT_EQ(decoded.ParamTypes[1].SubType, 31);
  EXPECT_EQ(decoded.ParamTypes[2].DataType, 0);
}

// One faulty declaration with the complete message it must raise.
struct TRefusedListCase {
  const char* Title;
  FT Result;
  std::vector<FT> Params;
  const char* Message;
};

// A type missing altogether and a type the engine has no code for are treated alike: ftVariant
// translates to 0, just as ftUnknown does, and gives the same message.
TEST(FunctionListTest, AnUntypedResultOrParameterStopsTheListNamingTheFunction) {
  const TRefusedListCase cases[] = {
      {"no result type", FT::ftUnknown, {FT::ftInteger}, "No function result type for function 'Broken'"},
      {"result type the engine lacks", FT::ftVariant, {}, "No function result type for function 'Broken'"},
      {"untyped parameter",
       FT::ftInteger,
       {FT::ftString, FT::ftUnknown},
       "Function parameter data type missing for function 'Broken'"},
      {"parameter type the engine lacks",
       FT::ftInteger,
       {FT::ftFMTBcd},
       "Function parameter data type missing for function 'Broken'"},
  };
  for (const TRefusedListCase& c : cases) {
    TBriselFunctions functions(nullptr);
    // A valid declaration comes first, so the failure happens when one record could already have
    // been built.
    Declare(functions, "Fine", FT::ftString);
    TBriselFunction* broken = Declare(functions, "Broken", c.Result);
    for (FT type : c.Params) broken->Params().Add()->SetDataType(type);
    // The list starts with one element, so both clearing it and appending the record for Fine
    // before the error would change its size.
    std::vector<TEngineFunctionRecord> list(1);
    EXPECT_EQ(RaisedMessage([&] { functions.BuildEngineList(list); }), c.Message) << c.Title;
    EXPECT_EQ(list.size(), 1u) << c.Title;  // untouched
  }
}

TEST(FunctionDeclarationsTest, DeclarationsOfOneNameShareTheFirstOnesData) {
  TBriselFunctions functions(nullptr);
  TBriselFunction* first = Declare(functions, "MyFunc", FT::ftInteger, {FT::ftString});
  TBriselFunction* second = Declare(functions, "other", FT::ftDate);
  // Names are compared without regard to case, so this one now meets MyFunc. From here on, reading
  // or writing the name and result type goes through to the first declaration, and Items(1)
  // returns that one instead of the item in the second place.
  second->SetName("MYFUNC");  // from now on the first one's data

  EXPECT_EQ(second->Name(), "MyFunc");
  EXPECT_EQ(second->ResultType(), FT::ftInteger);
  EXPECT_EQ(&second->DataHolder(), first);
  EXPECT_EQ(functions.Items(1), first);
  second->SetResultType(FT::ftFloat);
  EXPECT_EQ(first->ResultType(), FT::ftFloat);
  EXPECT_EQ(second->Params().Count(), 0);  // parameters stay each one's own

  // Once the shared name is gone, the second shows its own data: the name as it was last set and
  // ftDate. The ftFloat set through it went to the first and never touched its own result type.
  first->SetName("Renamed");  // the second one now holds its own data again
  EXPECT_EQ(second->Name(), "MYFUNC");
  EXPECT_EQ(second->ResultType(), FT::ftDate);
  EXPECT_EQ(functions.Items(1), second);

  TBriselFunction* third = functions.Add();
  third->SetName("renamed");
  functions.BeginUpdate();
  EXPECT_EQ(third->Name(), "Renamed");
  // The third declaration must let go of its data holder when that one is deleted, without waiting
  // for EndUpdate; otherwise the next Name call would read freed memory.
  delete first;  // inside a bracket the collection hears of it only later
  EXPECT_EQ(third->Name(), "renamed");
  functions.EndUpdate();
}

TEST(FunctionDeclarationsTest, FindLooksUpTheFirstDeclarationIgnoringCase) {
  TBriselFunctions functions(nullptr);
  TBriselFunction* age = Declare(functions, "Age", FT::ftInteger);
  Declare(functions, "AGE", FT::ftInteger);
  // Both Age and AGE match; the one declared earlier wins. FindFunction raises when there is no
  // match, while FindFunctionOrNone returns a null pointer.
  EXPECT_EQ(functions.FindFunction("age"), age);
  EXPECT_EQ(functions.FindFunctionOrNone("Weight"), nullptr);
  EXPECT_EQ(RaisedMessage([&] { functions.FindFunction("Weight"); }), "Function 'Weight' not found");
  EXPECT_EQ(age->DisplayName(), "Age");
  // A declaration without a name is displayed under its class name.
  EXPECT_EQ(functions.Add()->DisplayName(), "TBriselFunction");
}

TEST(FunctionDeclarationsTest, AssignCopiesNameResultAndParameters) {
  TBriselFunctions source(nullptr);
  Declare(source, "Age", FT::ftInteger, {FT::ftDate, FT::ftDate});
  // Declared without a name at first, so that ftString becomes its own result type. Had it been
  // called age from the start, the type would have been written to the first declaration.
  TBriselFunction* alias = Declare(source, "", FT::ftString, {FT::ftBoolean});
  alias->SetName("age");  // now shares the first one's result type

  TBriselFunctions copy(nullptr);
  copy.Assign(&source);
  ASSERT_EQ(copy.Count(), 2);
  // The base class's Items gives the item actually in that place. The Items of TBriselFunctions
  // would return the first declaration here, as both share a name.
  TBriselFunction* second = static_cast<TBriselFunction*>(copy.TCollection::Items(1));
  EXPECT_EQ(second->Name(), "Age");
  EXPECT_EQ(second->ResultType(), FT::ftInteger);  // the data-holding declaration's
  ASSERT_EQ(second->Params().Count(), 1);
  EXPECT_EQ(second->Params().Items(0)->DataType(), FT::ftBoolean);

  TBriselFunctions other(nullptr);
  TBriselFunction* single = other.Add();
  // This collection has no other declaration to share with, so Assign must copy the name and
  // result type that alias shows, Age and ftInteger, and not its own age and ftString. The
  // parameters come from alias itself.
  single->Assign(alias);
  EXPECT_EQ(single->Name(), "Age");
  EXPECT_EQ(single->ResultType(), FT::ftInteger);
  ASSERT_EQ(single->Params().Count(), 1);
}

// ---------------------------------------------------------------------------
// With the engine component

class EngineFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override { engine = TBriselEngine::NewInstance(); }
  // Stops the engine before the instance is freed, as some tests end with it still running. This
  // also keeps one test's declarations from reaching the next.
  void TearDown() override {
    engine->SetActive(false);
    TBriselEngine::FreeInstance();
  }

  // Obtained from NewInstance and released by FreeInstance, so it is valid only between SetUp and
  // TearDown and is not deleted by the tests.
  TBriselEngine* engine = nullptr;
};

// A change tried on a running engine; Raises tells whether it must be refused.
struct TActiveChangeCase {
  const char* Title;
  std::function<void(TBriselFunction&)> Change;
  bool Raises;
};

TEST_F(EngineFunctionsTest, DeclarationsAreFixedWhileTheEngineRuns) {
  TBriselFunction* age = Declare(engine->Functions(), "Age", FT::ftInteger, {FT::ftDate});
  TBriselFunctions replacement(nullptr);
  Declare(replacement, "Weight", FT::ftFloat);
  engine->SetActive(true);
  // Setting a value that is already there is allowed, and only a real change is refused. All cases
  // work on the same declaration, so "same name" passes only if the refused rename before it left
  // Age in place.
  const TActiveChangeCase cases[] = {
      {"rename", [](TBriselFunction& f) { f.SetName("Years"); }, true},
      {"same name", [](TBriselFunction& f) { f.SetName("Age"); }, false},
      {"result type", [](TBriselFunction& f) { f.SetResultType(FT::ftFloat); }, true},
      {"same result type", [](TBriselFunction& f) { f.SetResultType(FT::ftInteger); }, false},
      {"parameter type", [](TBriselFunction& f) { f.Params().Items(0)->SetDataType(FT::ftTime); }, true},
      {"same parameter type", [](TBriselFunction& f) { f.Params().Items(0)->SetDataType(FT::ftDate); }, false},
      {"assign", [&](TBriselFunction& f) { f.Assign(replacement.Items(0)); }, true},
  };
  for (const TActiveChangeCase& c : cases) {
    // An empty message stands for a change that raised nothing.
    EXPECT_EQ(RaisedMessage([&] { c.Change(*age); }),
              c.Raises ? "Cannot perform this operation when the engine is active" : "")
        << c.Title;
  }
  EXPECT_EQ(RaisedMessage([&] { engine->SetFunctions(replacement); }),
            "Cannot perform this operation when the engine is active");
  // None of the refused changes may have taken effect in part, including the two assignments,
  // which would have brought in Weight.
  EXPECT_EQ(age->Name(), "Age");
  EXPECT_EQ(age->ResultType(), FT::ftInteger);
  EXPECT_EQ(age->Params().Items(0)->DataType(), FT::ftDate);

  engine->SetActive(false);
  age->SetName("Years");
  EXPECT_EQ(age->Name(), "Years");
}

TEST_F(EngineFunctionsTest, TheEngineObjectLearnsTheDeclarationsWhenItStarts) {
  Declare(engine->Functions(), "Age", FT::ftInteger, {FT::ftDate});
  Declare(engine->Functions(), "Summary", FT::ftMemo, {FT::ftString, FT::ftCurrency});
  // Declaring alone does not reach the engine object; the list is handed over at the start and
  // dropped again when the engine stops.
  EXPECT_TRUE(GetDataEngine().CustomFunctions().empty());
  engine->SetActive(true);

  // Refers to the engine object's own list, not to a copy, so the entries are read before the
  // engine is stopped.
  const std::vector<TCustomFunction>& list = GetDataEngine().CustomFunctions();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Age");
  EXPECT_EQ(list[0].ResultType, 6);
  ASSERT_EQ(list[0].ParamCount, 1);
  EXPECT_EQ(list[0].ParamTypes[0].DataType, 2);
  const TCustomFunction* summary = GetDataEngine().FindCustomFunction("SUMMARY");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->ResultType, 3);
  EXPECT_EQ(summary->ResultSubType, 22);
  ASSERT_EQ(summary->ParamCount, 2);
  // ftCurrency arrives as 7 with subtype 21, the same pair that the type table gives.
  EXPECT_EQ(summary->ParamTypes[1].DataType, 7);
  EXPECT_EQ(summary->ParamTypes[1].SubType, 21);

  engine->SetActive(false);
  EXPECT_TRUE(GetDataEngine().CustomFunctions().empty());
}

TEST_F(EngineFunctionsTest, AnIncompleteDeclarationKeepsTheEngineFromStarting) {
  Declare(engine->Functions(), "Age", FT::ftUnknown);
  // The error from building the list must come out of SetActive and leave the engine inactive.
  // Only then can the result type be corrected, since a running engine refuses that change, and
  // the start tried again.
  EXPECT_EQ(RaisedMessage([&] { engine->SetActive(true); }), "No function result type for function 'Age'");
  EXPECT_FALSE(engine->GetActive());
  engine->Functions().Items(0)->SetResultType(FT::ftInteger);
  engine->SetActive(true);
  EXPECT_NE(GetDataEngine().FindCustomFunction("age"), nullptr);
}

TEST_F(EngineFunctionsTest, SetFunctionsCopiesAndSetDefaultsEmpties) {
  TBriselFunctions declared(nullptr);
  Declare(declared, "Age", FT::ftInteger, {FT::ftDate});
  engine->SetFunctions(declared);
  ASSERT_EQ(engine->Functions().Count(), 1);
  // The engine keeps its own collection and fills it with copies, so later changes to declared do
  // not reach it, and the copies are guarded by the engine as their owner.
  EXPECT_NE(&engine->Functions(), &declared);
  EXPECT_EQ(engine->Functions().Items(0)->Name(), "Age");
  EXPECT_EQ(engine->Functions().Owner(), engine);

  engine->SetDefaults();
  EXPECT_EQ(engine->Functions().Count(), 0);
  engine->SetActive(true);
  EXPECT_TRUE(GetDataEngine().CustomFunctions().empty());
}

// One statement and whether the parser must accept it.
struct TStatementCase {
  const char* Sql;
  bool Prepares;
};

TEST_F(EngineFunctionsTest, TheSqlParserAcceptsCallsOfDeclaredFunctions) {
  // Both functions are declared before the session and database exist, because the engine object
  // takes the list over only when it starts.
  Declare(engine->Functions(), "MyFunc", FT::ftInteger, {FT::ftInteger});
  Declare(engine->Functions(), "Label", FT::ftString, {FT::ftString, FT::ftInteger});
  // Declared ahead of the session, so the folder is removed only at the end of the test, after the
  // session has been deleted.
  testing_support::TTempFolder folder;
  auto* session = new TBriselSession();
  session->SetSessionName("Functions");
  auto* database = new TBriselDatabase(session);
  database->SetDatabaseName("Db");
  database->SetDirectory(folder.Path);
  database->Open();
  {
    // The creating statement lives in a block of its own, so it is gone before other statements
    // are prepared on the same table.
    TQueryStatement create(*database->DataDirectory());
    create.Prepare("CREATE TABLE Box (ID INTEGER, Name VARCHAR(20))", 1, 1);
    std::string plan;
    create.Execute({}, false, plan);
  }

  // The parser checks the number and types of the arguments as well as the name. MyFunc takes one
  // integer: ID + 1 will do, while two arguments or the text field Name are refused. Letter case
  // in the name does not matter.
  const TStatementCase cases[] = {
      {"SELECT MyFunc(ID) FROM Box", true},      {"SELECT myfunc(ID + 1) AS Next FROM Box WHERE MYFUNC(ID) > 2", true},
      {"SELECT Label(Name, ID) FROM Box", true}, {"SELECT Undeclared(ID) FROM Box", false},
      {"SELECT MyFunc(ID, ID) FROM Box", false}, {"SELECT MyFunc(Name) FROM Box", false},
  };
  for (const TStatementCase& c : cases) {
    TQueryStatement statement(*database->DataDirectory());
    bool prepared = true;
    try {
      // The statements are only prepared, never run, since the declarations describe how a
      // function is called and not what it computes.
      statement.Prepare(c.Sql, 1, 1);
    } catch (const EBriselEngineError& error) {
      prepared = false;
      // Unknown name, wrong count and wrong type must all give the same error code. An exception
      // of another class is not caught here and fails the test.
      EXPECT_EQ(error.ErrorCode, 11949) << c.Sql << ": " << error.what();
    }
    EXPECT_EQ(prepared, c.Prepares) << c.Sql;
  }
  delete session;
}

}  // namespace
}  // namespace brisel
