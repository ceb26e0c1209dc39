// The engine component's custom-function relay: the event's result turned
// into the declared result type, the arguments handed to the event as
// parameters, and declared functions evaluated in a SELECT list, a WHERE
// clause and a table filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselFunctions.h"
#include "engine/components/BriselParams.h"
#include "engine/components/BriselSession.h"
#include "engine/cursor/DataCursor.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using FT = TFieldType;
using TBytes = std::vector<std::uint8_t>;

// Adds a function to the list and fills it in, the parameters in the order given. They get a type
// and no name; the names the event sees are made for the call, as
// ArgumentValuesReachTheEventAsTypedParameters shows.
void Declare(TBriselFunctions& functions, std::string_view name, FT result, std::initializer_list<FT> params) {
  TBriselFunction* function = functions.Add();
  function->SetName(name);
  function->SetResultType(result);
  for (FT type : params) function->Params().Add()->SetDataType(type);
}

// Builds an expected answer through the engine's own store function, so its bytes follow the
// engine's byte order. A true boolean is expected in this form too, as the number 1.
TBytes Int16Bytes(std::int16_t value) {
  TBytes bytes(2);
  StoreInt16(bytes.data(), value);
  return bytes;
}

TBytes Int32Bytes(std::int32_t value) {
  TBytes bytes(4);
  StoreInt32(bytes.data(), value);
  return bytes;
}

// Used for floats and also for timestamps, which the engine holds as a double.
TBytes DoubleBytes(double value) {
  TBytes bytes(8);
  StoreDouble(bytes.data(), value);
  return bytes;
}

// Text answers end in a zero byte that counts towards their length: "abc" gives four bytes.
TBytes TextBytes(std::string_view text) {
  TBytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// The vector starts zeroed and is compared whole, so its 34 bytes have to match the answer in
// length as well. EXPECT is used because an ASSERT cannot return from a function with a result.
TBytes BcdBytes(Currency value) {
  TBytes bytes(34);
  EXPECT_TRUE(StoreBcdValue(value, 4, bytes.data()));
  return bytes;
}

// The engine component with its event dispatching to the handler the test
// sets, and a database "Db" on a temporary folder.
class CustomFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = TBriselEngine::NewInstance();
    // All calls pass through this one handler, which checks the sender, the owner of the
    // parameters and that the result starts unassigned. The call is counted and its name noted
    // before the test's handler runs, as that handler may choose by lastName. With no handler set,
    // the result stays unassigned.
    engine->SetOnCustomFunction([this](TObject* sender, std::string_view name, TBriselParams& params, Variant& result) {
      EXPECT_EQ(sender, engine);
      EXPECT_EQ(params.Owner(), engine);
      EXPECT_TRUE(result.IsEmpty());
      ++calls;
      lastName = std::string(name);
      if (handler) handler(params, result);
    });
  }
  void TearDown() override {
    // The session goes before the engine is stopped and freed. It is null in tests that never
    // called OpenBoxes, and deleting null does nothing. The database is created on the session and
    // has no delete of its own here.
    delete session;
    engine->SetActive(false);
    TBriselEngine::FreeInstance();
  }

  // Declares the functions the SQL tests call, starts the engine and makes
  // the table Box with three rows.
  void OpenBoxes() {
    // The functions are declared while the engine is still inactive; it is started once the list
    // is complete.
    TBriselFunctions& functions = engine->Functions();
    Declare(functions, "Twice", FT::ftInteger, {FT::ftInteger});
    Declare(functions, "Greeting", FT::ftString, {FT::ftString});
    Declare(functions, "Nothing", FT::ftInteger, {FT::ftInteger});
    Declare(functions, "Fails", FT::ftInteger, {FT::ftInteger});
    // Five parameters of different types, so that one call shows how each of them reaches the
    // event.
    Declare(functions, "Echo", FT::ftString, {FT::ftInteger, FT::ftString, FT::ftDate, FT::ftMemo, FT::ftFloat});
    engine->SetActive(true);
    session = new TBriselSession();
    session->SetSessionName("Functions");
    database = new TBriselDatabase(session);
    database->SetDatabaseName("Db");
    database->SetDirectory(folder.Path);
    database->Open();
    Run("CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), Born DATE, Notes MEMO, Weight FLOAT)");
    Run("INSERT INTO Box (ID, Name, Born, Notes, Weight) VALUES (1, 'Ann', CAST('2021-03-04' AS DATE), 'first note', "
        "2.5)");
    Run("INSERT INTO Box (ID, Name, Born, Notes, Weight) VALUES (2, 'Bob', NULL, NULL, NULL)");
    // Row 3 has no name, which tests a NULL argument, and a weight of -1, so that Weight + 1 gives
    // a zero that must not be mistaken for NULL.
    Run("INSERT INTO Box (ID, Name, Born, Notes, Weight) VALUES (3, NULL, NULL, NULL, -1)");
    // Each function by the name the event is given.
    handler = [this](TBriselParams& params, Variant& result) {
      // Reads the first argument unconditionally; each function declared above has at least one.
      TBriselParam* first = params.Items(0);
      // Names arrive in upper case, whatever the case in the declaration or the statement. NOTHING
      // matches no branch and leaves the result unassigned.
      if (lastName == "GREETING") {
        result = first->IsNull() ? Variant::Null() : Variant("Hello " + first->AsString());
      } else if (lastName == "FAILS") {
        throw std::runtime_error("no answer");
      } else if (lastName == "TWICE") {
        // A NULL argument leaves the result unassigned, where GREETING sets an explicit null; both
        // have to end as NULL in SQL.
        if (!first->IsNull()) result = Variant(first->AsInteger() * 2);
      }
    };
  }

  // Prepares and executes one statement without parameters. Errors are not caught, so a failing
  // CREATE or INSERT ends the test that called it.
  void Run(std::string_view sql) {
    TQueryStatement statement(*database->DataDirectory());
    statement.Prepare(sql, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  }

  // Returns one text per row, with values separated by " | ", strings in quotes and NULL spelled
  // out; the expectations below are written in that form.
  std::vector<std::string> Select(std::string_view sql) { return testing::SelectRows(*database->DataDirectory(), sql); }

  // The relay's answer to a call without arguments of the given result
  // type, the event setting result.
  std::optional<TBytes> Answer(TDataType resultType, const Variant& value) {
    // The value is captured by copy, because the handler stays set after Answer has returned.
    handler = [value](TBriselParams&, Variant& result) { result = value; };
    TCustomFunctionCall call;
    call.FunctionName = "RESULT";
    call.ResultType = static_cast<std::uint8_t>(resultType);
    // Asks the component directly. The tests without an event or with a failing one go through
    // GetDataEngine() instead, and so cover the connection between the two as well.
    return engine->AnswerCustomFunction(call);
  }

  TBriselEngine* engine = nullptr;
  TBriselSession* session = nullptr;
  TBriselDatabase* database = nullptr;
  // As a member it outlives TearDown, so the folder is removed after the session and the engine
  // are gone.
  testing_support::TTempFolder folder;
  // Replaced freely by the tests; OpenBoxes sets it too, so a test that wants its own has to
  // assign it after that call.
  std::function<void(TBriselParams&, Variant&)> handler;
  int calls = 0;
  std::string lastName;
};

struct TResultCase {
  const char* Title;
  TDataType ResultType;
  Variant Value;
  // Empty means that the engine gets no value at all, which is different from an empty text: that
  // would still have its zero byte.
  std::optional<TBytes> Expected;
};

TEST_F(CustomFunctionTest, TheResultIsLaidOutByVariantTypeAndConvertedToTheDeclaredType) {
  // The time of day, down to 8 milliseconds, is there to show that a date result keeps it when
  // turned into a timestamp.
  const TDateTime stamp = EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 8);
  // Some cases sit at an edge. The byte 200 must come out as 200 and not as a negative number, -7
  // must keep its sign when widened from two bytes to four, and 70000 lies beyond the 32767 a
  // small integer can hold, so it gives no value instead of a truncated one. A string for a BLOB
  // is four bytes for "abc", while a number for a BLOB is refused.
  const TResultCase cases[] = {
      {"unassigned", TDataType::Integer, Variant(), std::nullopt},
      {"null", TDataType::Integer, Variant::Null(), std::nullopt},
      {"null for a BLOB", TDataType::Blob, Variant::Null(), std::nullopt},
      {"string for a BLOB keeps its zero", TDataType::Blob, Variant("abc"), TextBytes("abc")},
      {"number for a BLOB", TDataType::Blob, Variant(5), std::nullopt},
      {"integer", TDataType::Integer, Variant(42), Int32Bytes(42)},
      {"small integer widened", TDataType::Integer, Variant::FromSmallint(-7), Int32Bytes(-7)},
      {"byte", TDataType::SmallInt, Variant::FromByte(200), Int16Bytes(200)},
      {"integer to float", TDataType::Float, Variant(3), DoubleBytes(3.0)},
      {"double", TDataType::Float, Variant(2.25), DoubleBytes(2.25)},
      {"single", TDataType::Float, Variant::FromSingle(0.5f), DoubleBytes(0.5)},
      {"integer to string", TDataType::String, Variant(12), TextBytes("12")},
      {"string", TDataType::String, Variant("Ann"), TextBytes("Ann")},
      {"numeric string to integer", TDataType::Integer, Variant("17"), Int32Bytes(17)},
      {"text that is no number", TDataType::Integer, Variant("abc"), std::nullopt},
      {"beyond the small integer range", TDataType::SmallInt, Variant(70000), std::nullopt},
      {"boolean", TDataType::Boolean, Variant(true), Int16Bytes(1)},
      {"currency", TDataType::Bcd, Variant::FromCurrency(Currency{125000}), BcdBytes(Currency{125000})},
      {"date", TDataType::Timestamp, Variant::FromDate(stamp), DoubleBytes(DateTimeToEngineTimestamp(stamp))},
      {"64-bit integer is no value the engine takes", TDataType::Integer, Variant(std::int64_t{5}), std::nullopt},
      {"word is no value the engine takes", TDataType::Integer, Variant::FromWord(5), std::nullopt},
  };
  for (const TResultCase& c : cases) {
    const std::optional<TBytes> answer = Answer(c.ResultType, c.Value);
    // The title identifies the case on failure, and the loop goes on to the remaining ones.
    EXPECT_EQ(answer, c.Expected) << c.Title;
  }
  // Shows that the event really was called, under the name given in the call.
  EXPECT_EQ(lastName, "RESULT");
}

TEST_F(CustomFunctionTest, ALongTextResultIsCutToTheResultBuffer) {
  // Of the 600 characters 512 are kept, and the zero byte follows them, so the answer is 513 bytes
  // long.
  const std::optional<TBytes> answer = Answer(TDataType::String, Variant(std::string(600, 'x')));
  // Ends the test if there is no answer, since dereferencing an empty optional is undefined.
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, TextBytes(std::string(512, 'x')));
}

TEST_F(CustomFunctionTest, WithoutAnEventTheEngineGetsNoValue) {
  // Takes away the fixture's dispatching handler itself and not just the test's, which is why the
  // count of calls must stay at zero.
  engine->SetOnCustomFunction(nullptr);
  TCustomFunctionCall call;
  call.FunctionName = "RESULT";
  call.ResultType = static_cast<std::uint8_t>(TDataType::Integer);
  EXPECT_FALSE(GetDataEngine().CallCustomFunction(call).has_value());
  EXPECT_EQ(calls, 0);
}

TEST_F(CustomFunctionTest, AnExceptionOfTheEventReachesTheEngineAsAnEngineError) {
  TCustomFunctionCall call;
  call.FunctionName = "RESULT";
  call.ResultType = static_cast<std::uint8_t>(TDataType::Integer);

  // An ordinary exception is turned into engine error 11950, with its own text kept somewhere
  // inside the message.
  handler = [](TBriselParams&, Variant&) { throw std::runtime_error("no answer"); };
  try {
    (void)GetDataEngine().CallCustomFunction(call);
    // Reached only if the call returns normally, so a swallowed exception is reported as a
    // failure.
    ADD_FAILURE() << "no error";
  } catch (const EBriselEngineError& error) {
    EXPECT_EQ(error.ErrorCode, 11950);
    EXPECT_NE(std::string(error.what()).find("no answer"), std::string::npos) << error.what();
  }

  // An exception that already is an engine error must come through with its own code, 10051, and
  // not be wrapped into 11950 like the one above.
  handler = [](TBriselParams&, Variant&) { RaiseError(BRISEL_INVALIDFILTER, {.ErrorMessage = "own"}); };
  try {
    (void)GetDataEngine().CallCustomFunction(call);
    ADD_FAILURE() << "no error";
  } catch (const EBriselEngineError& error) {
    EXPECT_EQ(error.ErrorCode, 10051);
  }
}

TEST_F(CustomFunctionTest, DeclaredFunctionsAreEvaluatedInTheSelectListAndWhere) {
  OpenBoxes();
  EXPECT_EQ(Select("SELECT ID, Twice(ID), Greeting(Name) FROM Box ORDER BY ID"),
            (std::vector<std::string>{"1 | 2 | 'Hello Ann'", "2 | 4 | 'Hello Bob'", "3 | 6 | NULL"}));
  // The name the event got is in upper case although the statement and the declaration write
  // Greeting.
  EXPECT_EQ(lastName, "GREETING");
  // Twice gives 2, 4 and 6 for the three rows, so the condition drops just the first.
  EXPECT_EQ(Select("SELECT ID FROM Box WHERE Twice(ID) > 2 ORDER BY ID"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(Select("SELECT ID FROM Box WHERE Greeting(Name) = 'Hello Bob'"), (std::vector<std::string>{"2"}));
  const std::vector<std::string> live = Select("SELECT * FROM Box WHERE Twice(ID) = 6");
  // Has to hold before live[0] is read. Only the ID at the start of the row is compared, not the
  // text of the other columns.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].substr(0, 2), "3 ");
  // Unassigned and failing events give NULL.
  EXPECT_EQ(Select("SELECT ID, Nothing(ID), Fails(ID) FROM Box WHERE ID = 1"),
            (std::vector<std::string>{"1 | NULL | NULL"}));
  // The exception thrown for Fails does not end the statement: all three rows are still delivered.
  // In a direct call of CallCustomFunction the same kind of exception reaches the caller.
  EXPECT_EQ(Select("SELECT ID FROM Box WHERE Nothing(ID) IS NULL AND Fails(ID) IS NULL ORDER BY ID"),
            (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(CustomFunctionTest, DeclaredFunctionsAreEvaluatedInATableFilter) {
  OpenBoxes();
  // Works on a cursor without any SQL statement, so the functions are resolved by the filter
  // expression alone.
  TDataCursor cursor(*database->DataDirectory(), false);
  cursor.SetTableName("Box");
  cursor.OpenCursor(false, false);
  // The first condition leaves the rows 2 and 3, the second only row 2; both functions are needed
  // for the single row expected.
  TFilter& filter = cursor.AddFilter(nullptr, "Twice(ID) >= 4 AND Greeting(Name) = 'Hello Bob'", {}, nullptr,
                                     {.EstimateCosts = true, .OwnsExpression = true});
  // Adding a filter does not yet apply it; it has to be activated before the rows are read.
  cursor.ActivateFilter(&filter);
  const std::vector<std::string> rows = testing::ResultRows(cursor);
  ASSERT_EQ(rows.size(), 1u);
  // Eight characters reach just past the name's last letter, so the closing quote and the
  // remaining columns are left out of the comparison.
  EXPECT_EQ(rows[0].substr(0, 8), "2 | 'Bob");
  cursor.DropFilter(&filter, false);
}

// What the event saw of one argument.
struct TSeenParam {
  std::string Name;
  FT Type = FT::ftUnknown;
  bool Null = true;
  std::string Text;
  // Needed to compare whole vectors of parameters with EXPECT_EQ.
  friend bool operator==(const TSeenParam&, const TSeenParam&) = default;
};

// Lets GoogleTest print a readable parameter on failure; the type appears as its number.
std::ostream& operator<<(std::ostream& out, const TSeenParam& p) {
  return out << p.Name << " " << static_cast<int>(p.Type) << (p.Null ? " null " : " ") << p.Text;
}

TEST_F(CustomFunctionTest, ArgumentValuesReachTheEventAsTypedParameters) {
  OpenBoxes();
  std::vector<std::vector<TSeenParam>> seen;
  // Assigned after OpenBoxes, which would otherwise overwrite it with its own handler.
  handler = [&](TBriselParams& params, Variant& result) {
    // One entry per call. The reference is valid until the next emplace_back, which happens in the
    // next call at the earliest.
    std::vector<TSeenParam>& row = seen.emplace_back();
    for (int i = 0; i < params.Count(); ++i) {
      TBriselParam* p = params.Items(i);
      TSeenParam s{std::string(p->Name()), p->DataType(), p->IsNull(), ""};
      if (!p->IsNull()) {
        // A date is noted as the engine's day number, so the expectation does not depend on how
        // dates are formatted as text.
        s.Text = p->DataType() == FT::ftDate ? std::to_string(DateTimeToEngineDate(p->AsDateTime())) : p->AsString();
      }
      row.push_back(s);
    }
    // Writing to the parameters changes nothing in the table.
    params.Items(0)->SetAsInteger(99);
    result = Variant("seen");
  };
  EXPECT_EQ(Select("SELECT ID, Echo(ID, Name, Born, Notes, Weight + 1) FROM Box ORDER BY ID"),
            (std::vector<std::string>{"1 | 'seen'", "2 | 'seen'", "3 | 'seen'"}));
  // One call for each row, in the order of the IDs, which the indexes 0 and 2 below rely on.
  ASSERT_EQ(seen.size(), 3u);
  const std::string born = std::to_string(DateTimeToEngineDate(EncodeDate(2021, 3, 4)));
  // An argument that is a plain column is named by table, column and position, such as Box_Name_2.
  // Weight + 1 is an expression without a column, so it is called Param_5; its value is 2.5 + 1.
  const std::vector<TSeenParam> first = {
      {"Box_ID_1", FT::ftInteger, false, "1"}, {"Box_Name_2", FT::ftString, false, "Ann"},
      {"Box_Born_3", FT::ftDate, false, born}, {"Box_Notes_4", FT::ftMemo, false, "first note"},
      {"Param_5", FT::ftFloat, false, "3.5"},
  };
  EXPECT_EQ(seen[0], first);
  // NULL columns keep their declared type and name and are merely marked null. The weight is -1 +
  // 1, a real zero and not NULL.
  const std::vector<TSeenParam> third = {
      {"Box_ID_1", FT::ftInteger, false, "3"}, {"Box_Name_2", FT::ftString, true, ""},
      {"Box_Born_3", FT::ftDate, true, ""},    {"Box_Notes_4", FT::ftMemo, true, ""},
      {"Param_5", FT::ftFloat, false, "0"},
  };
  EXPECT_EQ(seen[2], third);
  EXPECT_EQ(Select("SELECT ID FROM Box ORDER BY ID"), (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace brisel
