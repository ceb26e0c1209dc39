// Query parameters: the script scanner's cuts, names and positions; shared
// values of repeated names; typing by value; the native value layout; the
// engine's parameter records byte by byte; values beyond the 16-bit
// offsets; the stored "Data" form; and a parameterised statement run on a
// temporary database.
#include "engine/components/BriselParams.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "platform/dataset/Params.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing_support::RaisedMessage;

// The explicit lengths matter to callers: TextBytes({"Box\0", 4}) passes a four-byte view, so the
// terminator, and any zero byte inside BLOB data, reaches the expected bytes. A bare literal would
// end at its first zero byte.
Bytes TextBytes(std::string_view text) { return {text.begin(), text.end()}; }

// The buffer must be exactly as wide as what the store function writes, because the result's size
// is itself compared with GetDataSize. The three helpers that follow work in the same way for four
// and eight bytes.
Bytes Int16Bytes(std::int16_t value) {
  Bytes bytes(2);
  StoreInt16(bytes.data(), value);
  return bytes;
}
Bytes Int32Bytes(std::int32_t value) {
  Bytes bytes(4);
  StoreInt32(bytes.data(), value);
  return bytes;
}
Bytes Int64Bytes(std::int64_t value) {
  Bytes bytes(8);
  StoreInt64(bytes.data(), value);
  return bytes;
}
Bytes DoubleBytes(double value) {
  Bytes bytes(8);
  StoreDouble(bytes.data(), value);
  return bytes;
}
// Joins the parts without padding or alignment, so expected records can be written as a flat list
// of NULL indicators and values, and an offset is simply the sum of the sizes before it.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A BCD record of precision 32 and 4 places written digit by digit: 28
// integer digits and 4 decimals, two digits a byte, high nibble first.
Bytes BcdBytes(std::string_view integerDigits, std::string_view decimals, bool negative = false) {
  // Integer digits are padded on the left and decimals on the right, so the decimal point stands
  // after digit 28. "12" and "5" give 26 zeros, then 12, then 5000. At most 28 integer digits and
  // 4 decimals may be passed; with more, the unsigned subtraction would wrap round to a huge
  // count.
  const std::string digits = std::string(28 - integerDigits.size(), '0') + std::string(integerDigits) +
                             std::string(decimals) + std::string(4 - decimals.size(), '0');
  Bytes bytes(34, 0);
  // Two header bytes come before the digits: the precision, then the scale with the sign in its
  // top bit. A positive value has 0x04 in the second byte, a negative one 0x84.
  bytes[0] = 32;
  bytes[1] = static_cast<std::uint8_t>(4 | (negative ? 0x80 : 0));
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const auto digit = static_cast<std::uint8_t>(digits[i] - '0');
    // Even digit positions fill the high nibble and odd ones the low nibble, which works because
    // the bytes start as zero. For 12.5, digits 26 and 27 make byte 15 equal 0x12, and digits 28
    // and 29 make byte 16 equal 0x50.
    bytes[2 + i / 2] |= i % 2 == 0 ? static_cast<std::uint8_t>(digit << 4) : digit;
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// The script scanner

struct TCut {
  // The statement as the scanner must return it: markers replaced by a question mark, the closing
  // semicolon gone, everything else unchanged.
  std::string Text;
  // Names in marker order, with quotes or brackets removed and repeats kept, since there is one
  // parameter for each question mark.
  std::vector<std::string> Params;
  // Where the statement starts in the whole script, counted from 1. Blanks and comments after the
  // previous semicolon belong to the previous cut, so this is the place of the first real text.
  std::int32_t Line;
  std::int32_t Column;
};

// One script and the full sequence of statements it must be cut into, in order.
struct TScanCase {
  const char* Title;
  std::string Sql;
  std::vector<TCut> Cuts;
};

TEST(ParseSqlTest, CutsStatementsFindsNamesAndCountsPositions) {
  // Positions refer to the script, not to the cut text. In "SELECT 1;   SELECT 2" the first nine
  // characters and three blanks go by before the second statement, so it starts in column 13. In
  // the last case "y-" starts in column 31 of the source, although the first cut is shorter than
  // the text it came from, having lost its semicolon and had ":p" shortened to one character.
  const std::vector<TScanCase> cases = {
      {"plain parameter", "SELECT * FROM T WHERE ID = :ID", {{"SELECT * FROM T WHERE ID = ?", {"ID"}, 1, 1}}},
      {"repeats are separate parameters", "SELECT :a, :b, :A", {{"SELECT ?, ?, ?", {"a", "b", "A"}, 1, 1}}},
      {"line comment hides a marker and ends at the line end",
       "SELECT 1 -- :x; no\nFROM T WHERE a = :y",
       {{"SELECT 1 -- :x; no\nFROM T WHERE a = ?", {"y"}, 1, 1}}},
      {"block comment hides markers and semicolons",
       "SELECT /* :x ; \n */ :y",
       {{"SELECT /* :x ; \n */ ?", {"y"}, 1, 1}}},
      {"colons inside literals",
       "SELECT 'a:b', 'it''s :x; ok', \"col:z\" FROM T WHERE a = :p",
       {{"SELECT 'a:b', 'it''s :x; ok', \"col:z\" FROM T WHERE a = ?", {"p"}, 1, 1}}},
      {"doubled double quote stays in the name",
       "SELECT \"a\"\":b\" FROM T",
       {{"SELECT \"a\"\":b\" FROM T", {}, 1, 1}}},
      {"brackets hide colons and semicolons",
       "SELECT [a:b] FROM [T;x] WHERE x = :p",
       {{"SELECT [a:b] FROM [T;x] WHERE x = ?", {"p"}, 1, 1}}},
      {"quoted names may hold blanks and doubled quotes",
       "WHERE a = :\"my param\" AND b = :\"say \"\"hi\"\"\"",
       {{"WHERE a = ? AND b = ?", {"my param", "say \"hi\""}, 1, 1}}},
      {"bracketed name", "WHERE a = :[box id]+1", {{"WHERE a = ?+1", {"box id"}, 1, 1}}},
      {"special characters belong to the name, a point does not",
       "WHERE a = :a$b!c@d AND b = :t.x",
       {{"WHERE a = ? AND b = ?.x", {"a$b!c@d", "t"}, 1, 1}}},
      {"bytes of UTF-8 letters belong to the name",
       "WHERE a = :Gr\xC3\xB6\xC3\x9F"
       "e)",
       {{"WHERE a = ?)",
         {"Gr\xC3\xB6\xC3\x9F"
          "e"},
         1,
         1}}},
      {"semicolon ends a statement; blanks and comments after it stay with it",
       "SELECT 1; -- c\n  SELECT :a;\r\nSELECT 2",
       {{"SELECT 1 -- c\n  ", {}, 1, 1}, {"SELECT ?\r\n", {"a"}, 2, 3}, {"SELECT 2", {}, 3, 1}}},
      {"columns count from the line start",
       "SELECT 1;   SELECT 2",
       {{"SELECT 1   ", {}, 1, 1}, {"SELECT 2", {}, 1, 13}}},
      {"CR alone ends a line", "A;\rB;\n\nC", {{"A\r", {}, 1, 1}, {"B\n\n", {}, 2, 1}, {"C", {}, 4, 1}}},
      {"CR LF is one line end, LF CR two",
       "A;\r\nB;\n\rC",
       {{"A\r\n", {}, 1, 1}, {"B\n\r", {}, 2, 1}, {"C", {}, 4, 1}}},
      {"line ends inside literals and comments count",
       "SELECT 'a\nb';/*\r\n*/ SELECT 2",
       {{"SELECT 'a\nb'/*\r\n*/ ", {}, 1, 1}, {"SELECT 2", {}, 3, 4}}},
      {"a marker's quoted name may span lines",
       "SELECT :\"a\nb\"; SELECT 1",
       {{"SELECT ? ", {"a\nb"}, 1, 1}, {"SELECT 1", {}, 2, 5}}},
      {"a bracketed name may span lines too",
       "SELECT :[a\r\nb]; SELECT 1",
       {{"SELECT ? ", {"a\r\nb"}, 1, 1}, {"SELECT 1", {}, 2, 5}}},
      {"unterminated literal runs to the end", "SELECT 'abc :x; y", {{"SELECT 'abc :x; y", {}, 1, 1}}},
      {"unterminated comment runs to the end", "SELECT 1 /* :x; y", {{"SELECT 1 /* :x; y", {}, 1, 1}}},
      {"trailing semicolon ends the script", "SELECT :a;", {{"SELECT ?", {"a"}, 1, 1}}},
      {"empty script", "", {{"", {}, 1, 1}}},
      {"a lone minus or slash stays inside the text around it",
       "SELECT a-b/c, x-:p/2 FROM t-1;y-",
       {{"SELECT a-b/c, x-?/2 FROM t-1", {"p"}, 1, 1}, {"y-", {}, 1, 31}}},
  };
  for (const TScanCase& test : cases) {
    SCOPED_TRACE(test.Title);
    // One list and one scan position serve the whole script: the position carries the scanner from
    // cut to cut, while the list must hold just the names of the latest statement.
    TBriselParams params;
    TSqlScanPosition scan;
    std::size_t cut = 0;
    // The body runs before the test because an empty script still yields one empty statement.
    // Position counts from 1, so the script is used up once it exceeds the size. "SELECT :a;" has
    // 10 characters and leaves Position at 11, which means its final semicolon produces no empty
    // second statement.
    do {
      std::string text;
      params.ParseSQL(test.Sql, scan, text, true);
      // This has to stop the test rather than just record a failure: the next line indexes Cuts,
      // and a scanner that made no progress would otherwise loop for ever.
      ASSERT_LT(cut, test.Cuts.size()) << "extra statement: " << text;
      const TCut& expected = test.Cuts[cut++];
      EXPECT_EQ(text, expected.Text);
      std::vector<std::string> names;
      // Item(i) is the entry itself. Items(i) would lead to the first parameter of the same name,
      // and "a" would then be reported where the script says "A".
      for (int i = 0; i < params.Count(); ++i) names.push_back(params.Item(i)->Name());
      EXPECT_EQ(names, expected.Params);
      EXPECT_EQ(scan.StatementLine, expected.Line) << text;
      EXPECT_EQ(scan.StatementColumn, expected.Column) << text;
    } while (scan.Position <= static_cast<std::int32_t>(test.Sql.size()));
    // Catches a scanner that finishes early and leaves expected statements uncut, which the check
    // inside the loop can't notice.
    EXPECT_EQ(cut, test.Cuts.size());
    EXPECT_EQ(scan.Position, static_cast<std::int32_t>(test.Sql.size()) + 1);
  }
}

// Long runs of plain text are passed over several characters at a time:
// whatever the run's length before it, each special character is still
// seen where it stands, and the plain text is copied as it is.
TEST(ParseSqlTest, APlainRunOfAnyLengthEndsAtTheFirstSpecialCharacter) {
  // The text holds none of the characters the scanner must stop at: no colon, quote, bracket,
  // semicolon, minus, slash or line end. Any such character here would break the comparison with
  // the tail scanned alone.
  const std::string plainText = "SELECT a, b FROM t WHERE c = 1 AND d > 2 OR e < 3 + f * 4 ";
  const std::vector<std::string> tails = {
      ":p AND b = 1", "'x:y' = :p", "-- :c\nAND :p", "/* :s */ :p", "\"q:r\" = :p", "[a:b] = :p", "x;\r\n:u",
      "\r:p",         "\n:p",       "a-b/c = :p",    ":p",          "x; SELECT :q", "y",          "",
      "\t:p\t",
  };
  // The tail scanned on its own serves as the reference, so no expected results need writing out.
  // Padding in front must change nothing but the text before it and the position.
  for (const std::string& tail : tails) {
    TBriselParams reference;
    TSqlScanPosition referenceScan;
    std::string expected;
    reference.ParseSQL(tail, referenceScan, expected, true);
    // The padding runs from 0 to all 58 characters, so the first special character falls at every
    // offset within a block, whatever block size up to that length the scanner uses.
    for (std::size_t length = 0; length <= plainText.size(); ++length) {
      const std::string pad = plainText.substr(0, length);
      SCOPED_TRACE("\"" + pad + "\" + \"" + tail + "\"");
      TBriselParams params;
      TSqlScanPosition scan;
      std::string text;
      params.ParseSQL(pad + tail, scan, text, true);
      EXPECT_EQ(text, pad + expected);
      // The counts must agree before the loop below may index both lists.
      ASSERT_EQ(params.Count(), reference.Count());
      for (int i = 0; i < params.Count(); ++i) EXPECT_EQ(params.Item(i)->Name(), reference.Item(i)->Name());
      // Position moves by the padding's length, while Line stays equal because the padding holds
      // no line end. For an empty tail the reference position is 1, so 58 characters of padding
      // must give 59.
      EXPECT_EQ(scan.Position, referenceScan.Position + static_cast<std::int32_t>(length));
      EXPECT_EQ(scan.Line, referenceScan.Line);
    }
  }
}

// The last argument decides only about the list: markers still turn into question marks when it is
// false. An existing parameter must keep both its name and its value.
TEST(ParseSqlTest, WithoutCreatingParametersTheListStaysAsItWas) {
  TBriselParams params;
  params.AddParam("Kept")->SetAsInteger(3);
  TSqlScanPosition scan;
  std::string text;
  params.ParseSQL("SELECT :a, :b", scan, text, false);
  EXPECT_EQ(text, "SELECT ?, ?");
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.Item(0)->Name(), "Kept");
  EXPECT_EQ(params.Item(0)->AsInteger(), 3);
}

// Everything needed to resume a scan must be inside TSqlScanPosition. A caller can then copy it,
// go on, and later cut the same statement again from the copy.
TEST(ParseSqlTest, RestartingFromASavedPositionCutsTheSameStatementAgain) {
  const std::string sql = "SELECT 1;\nSELECT :a;\nSELECT 3";
  TBriselParams params;
  TSqlScanPosition scan;
  std::string text;
  params.ParseSQL(sql, scan, text, true);
  const TSqlScanPosition saved = scan;
  params.ParseSQL(sql, scan, text, true);
  const TSqlScanPosition after = scan;
  TSqlScanPosition retry = saved;
  std::string again;
  params.ParseSQL(sql, retry, again, true);
  EXPECT_EQ(again, text);
  // Compares the whole position, not just the offset, so that line, column and statement start are
  // also restored by the retry.
  EXPECT_EQ(retry, after);
  EXPECT_EQ(retry.StatementLine, 2);
}

// ---------------------------------------------------------------------------
// Values and types

TEST(BriselParamTest, RepeatedNamesShareOneValueAndType) {
  TBriselParams params;
  TSqlScanPosition scan;
  std::string text;
  params.ParseSQL("SELECT * FROM T WHERE A = :ID OR B = :Other OR C = :id", scan, text, true);
  ASSERT_EQ(params.Count(), 3);
  // Items(2) resolves the repeat to the first parameter of that name, ignoring letter case, so the
  // value is written to ":ID" and seen through ":id". Item(2) gives the third entry itself, whose
  // getters must show the same value.
  params.Items(2)->SetAsInteger(5);
  EXPECT_EQ(params.Item(0)->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(params.Item(0)->AsInteger(), 5);
  EXPECT_EQ(params.Item(2)->AsInteger(), 5);
  // Pins down the difference between the two accessors: they return the same object here because
  // the third name repeats the first.
  EXPECT_EQ(params.Items(2), params.Item(0));
  // The differently named parameter in the middle must not be touched by the sharing.
  EXPECT_TRUE(params.Item(1)->IsNull());
  // Setting through the name changes the type along with the value, so both occurrences turn from
  // integer to string together.
  params.ParamByName("id")->SetAsString("x");
  EXPECT_EQ(params.Item(2)->AsString(), "x");
  EXPECT_EQ(params.Item(2)->DataType(), TFieldType::ftString);

  // Renamed, the third parameter stands on its own again.
  params.Item(2)->SetName("Third");
  // With its new name the entry no longer follows the first one, so 9 is stored in it alone and
  // "x" stays where it was.
  params.Item(2)->SetAsInteger(9);
  EXPECT_EQ(params.Item(0)->AsString(), "x");
  EXPECT_EQ(params.Item(2)->AsInteger(), 9);
  // Removing the first leaves the repeat with its own value, not a stale one.
  params.Item(2)->SetName("ID");
  // Once renamed back, the third entry follows the first again, yet the 9 it stored is still
  // there. Deleting the first moves the others down by one, so the former Item(2) is now Item(1),
  // and it must answer 9 instead of "x".
  params.Delete(0);
  EXPECT_EQ(params.Item(1)->AsInteger(), 9);
}

// FindParam answers a null pointer for an unknown name, while ParamByName raises. The message
// begins with the owner's name so that a user with several queries can tell which one is meant.
TEST(BriselParamTest, UnknownNameRaisesWithTheOwnersName) {
  TComponent query;
  query.SetName("qryBoxes");
  TBriselParams params(&query);
  params.AddParam("ID");
  EXPECT_EQ(params.FindParam("Nope"), nullptr);
  EXPECT_EQ(params.ParamByName("id"), params.Item(0));
  EXPECT_EQ(RaisedMessage([&] { params.ParamByName("Nope"); }), "qryBoxes: Parameter 'Nope' not found");
  EXPECT_EQ(params.Owner(), &query);
}

// Small integer variants widen to ftSmallint, currency becomes ftBCD rather than a float, and a
// long word becomes ftInteger. Byte arrays and NULL say nothing definite about a type, so the
// parameter stays ftUnknown.
TEST(BriselParamTest, AnUntypedParameterTakesItsTypeFromTheValue) {
  const struct {
    Variant Value;
    TFieldType Type;
  } cases[] = {
      {Variant::FromSmallint(1), TFieldType::ftSmallint}, {Variant::FromByte(1), TFieldType::ftSmallint},
      {Variant::FromShortInt(1), TFieldType::ftSmallint}, {Variant::FromInteger(1), TFieldType::ftInteger},
      {Variant::FromLongWord(1), TFieldType::ftInteger},  {Variant::FromSingle(1), TFieldType::ftFloat},
      {Variant::FromDouble(1), TFieldType::ftFloat},      {Variant::FromCurrency(1), TFieldType::ftBCD},
      {Variant::FromDate(1), TFieldType::ftDateTime},     {Variant("x"), TFieldType::ftString},
      {Variant::FromOleStr("x"), TFieldType::ftString},   {Variant(true), TFieldType::ftBoolean},
      {Variant::FromWord(1), TFieldType::ftWord},         {Variant::FromInt64(1), TFieldType::ftLargeint},
      {Variant::FromBytes({1}), TFieldType::ftUnknown},   {Null(), TFieldType::ftUnknown},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(VarTypeName(test.Value.VarType()));
    // A new list for each case, since a parameter that already has a type would not take one from
    // the value.
    TBriselParams params;
    TBriselParam* param = params.AddParam("P");
    param->SetValue(test.Value);
    EXPECT_EQ(param->DataType(), test.Type);
    // A typed parameter keeps its type.
    param->SetAsInteger(1);
    // The same value is set a second time, now on a parameter typed by SetAsInteger. The type must
    // hold even for values such as "x" or a byte array that are no integers.
    param->SetValue(test.Value);
    EXPECT_EQ(param->DataType(), TFieldType::ftInteger);
  }
}

// Null and bound are separate. An explicit NULL is null but bound, an unassigned variant is null
// and unbound, and a plain zero is an ordinary value. Code that tests only IsNull can't tell the
// first two apart.
TEST(BriselParamTest, NullAndBoundFollowTheValue) {
  TBriselParams params;
  TBriselParam* param = params.AddParam("P");
  EXPECT_TRUE(param->IsNull());
  EXPECT_FALSE(param->Bound());
  EXPECT_TRUE(param->Value().IsEmpty());
  param->SetValue(Null());
  EXPECT_TRUE(param->IsNull());
  EXPECT_TRUE(param->Bound());
  param->SetValue(Variant::FromInteger(0));
  EXPECT_FALSE(param->IsNull());
  param->SetValue(Unassigned());
  EXPECT_TRUE(param->IsNull());
  EXPECT_FALSE(param->Bound());
  param->SetAsInteger(4);
  // Clear removes the value but keeps the type, so a cleared integer parameter can still be passed
  // to the engine as a typed NULL.
  param->Clear();
  EXPECT_TRUE(param->IsNull());
  EXPECT_TRUE(param->Value().IsEmpty());
  EXPECT_EQ(param->DataType(), TFieldType::ftInteger);
}

TEST(BriselParamTest, TypedGettersAnswerEmptyForNullAndConvertOtherwise) {
  TBriselParams params;
  TBriselParam* param = params.AddParam("P");
  // Only the type is set here. The getters must answer zero, false or an empty string for the
  // missing value instead of raising a conversion error.
  param->SetDataType(TFieldType::ftInteger);
  EXPECT_EQ(param->AsInteger(), 0);
  EXPECT_EQ(param->AsLargeInt(), 0);
  EXPECT_FALSE(param->AsBoolean());
  EXPECT_EQ(param->AsFloat(), 0);
  EXPECT_EQ(param->AsCurrency(), 0);
  EXPECT_EQ(param->AsDateTime(), 0);
  EXPECT_EQ(param->AsString(), "");

  param->SetAsFloat(3.14159);
  // Currency is an integer count of ten-thousandths, so 3.14159 is rounded to 3.1416 and held as
  // 31416. Literals such as 12'3400 put the separator where the decimal point would be.
  EXPECT_EQ(param->AsCurrency(), 31416);
  EXPECT_EQ(param->AsInteger(), 3);
  param->SetAsBoolean(true);
  EXPECT_EQ(param->AsString(), "True");
  param->SetAsBoolean(false);
  EXPECT_EQ(param->AsString(), "False");
  param->SetAsString("42");
  EXPECT_EQ(param->AsLargeInt(), 42);
}

// The owner's designing state selects the behaviour. At run time a new type drops the old value;
// at design time the value is converted if it can be, so that an edit in the designer need not
// lose what was entered.
TEST(BriselParamTest, ChangingTheTypeClearsAtRunTimeAndConvertsAtDesignTime) {
  TComponent owner;
  TBriselParams params(&owner);
  TBriselParam* param = params.AddParam("P");
  param->SetAsString("12");
  param->SetDataType(TFieldType::ftInteger);
  EXPECT_TRUE(param->IsNull());
  EXPECT_TRUE(param->Value().IsEmpty());

  owner.SetDesigning(true);
  // Setting a string makes the parameter ftString again, which gives the type change on the next
  // line something to convert.
  param->SetAsString("12");
  param->SetDataType(TFieldType::ftInteger);
  EXPECT_FALSE(param->IsNull());
  EXPECT_EQ(param->Value(), Variant::FromInteger(12));
  param->SetAsString("abc");
  param->SetDataType(TFieldType::ftInteger);
  // "abc" is no integer, so the conversion ends in NULL rather than in an exception. A cursor
  // parameter can hold no such value either and ends the same way below.
  EXPECT_TRUE(param->IsNull());
  param->SetAsString("abc");
  param->SetDataType(TFieldType::ftCursor);
  EXPECT_TRUE(param->IsNull());
}

// ---------------------------------------------------------------------------
// Native values

struct TNativeCase {
  const char* Title;
  // Gives the parameter both its type and its value; the test reads the type back when it makes
  // the copy.
  std::function<void(TBriselParam&)> Set;
  // The exact bytes expected from GetData, and at the same time the input given to SetData.
  Bytes Native;
};

// The sizes follow the type, not the magnitude of the value. Word 65535 has the same 16 bits as
// smallint -1, and a boolean also takes two bytes. Time 0.5 is half of 86,400,000 milliseconds, or
// 43,200,000. Date-time 1.5 is the day number DateDelta + 1 in milliseconds plus that half day,
// held as a floating-point number.
std::vector<TNativeCase> NativeCases() {
  return {
      {"smallint", [](TBriselParam& p) { p.SetAsSmallInt(-2); }, Int16Bytes(-2)},
      {"word", [](TBriselParam& p) { p.SetAsWord(65535); }, Int16Bytes(-1)},
      {"boolean", [](TBriselParam& p) { p.SetAsBoolean(true); }, Int16Bytes(1)},
      {"integer", [](TBriselParam& p) { p.SetAsInteger(-70000); }, Int32Bytes(-70000)},
      {"date: the day number", [](TBriselParam& p) { p.SetAsDate(1.0); }, Int32Bytes(DateDelta + 1)},
      {"time: milliseconds of the day", [](TBriselParam& p) { p.SetAsTime(0.5); }, Int32Bytes(43'200'000)},
      {"float", [](TBriselParam& p) { p.SetAsFloat(2.5); }, DoubleBytes(2.5)},
      {"currency as a float", [](TBriselParam& p) { p.SetAsCurrency(12'3400); }, DoubleBytes(12.34)},
      {"date-time: milliseconds of the time stamp", [](TBriselParam& p) { p.SetAsDateTime(1.5); },
       DoubleBytes(static_cast<double>(DateDelta + 1) * MSecsPerDay + 43'200'000)},
      {"large integer", [](TBriselParam& p) { p.SetAsLargeInt(-5'000'000'000); }, Int64Bytes(-5'000'000'000)},
      {"BCD, precision 32 and scale 4", [](TBriselParam& p) { p.SetAsBCD(-12'5000); }, BcdBytes("12", "5", true)},
      {"string with its terminator", [](TBriselParam& p) { p.SetAsString("Box"); }, TextBytes({"Box\0", 4})},
      {"memo as a string", [](TBriselParam& p) { p.SetAsMemo("ab"); }, TextBytes({"ab\0", 3})},
      {"BLOB bytes without a terminator",
       [](TBriselParam& p) {
         // The length 3 keeps the zero byte in the middle, which shows that BLOB data isn't cut at
         // a zero the way a C string would be.
         p.SetAsBlob({"a\0b", 3});
       },
       TextBytes({"a\0b", 3})},
      {"bytes of a byte array",
       [](TBriselParam& p) {
         // The type must be set first: a byte array leaves an untyped parameter at ftUnknown, and
         // that type has no native value.
         p.SetDataType(TFieldType::ftVarBytes);
         p.SetValue(Variant::FromBytes({1, 2, 3}));
       },
       Bytes{1, 2, 3}},
      {"bytes of a value that is no array",
       [](TBriselParam& p) {
         // An integer in a bytes parameter is not an array, so it has no bytes to give: the size
         // is 0 and nothing is raised.
         p.SetDataType(TFieldType::ftBytes);
         p.SetValue(Variant::FromInteger(7));
       },
       Bytes{}},
  };
}

TEST(BriselParamTest, NativeValuesFollowTheDocumentedLayoutBothWays) {
  for (const TNativeCase& test : NativeCases()) {
    SCOPED_TRACE(test.Title);
    TBriselParams params;
    TBriselParam* param = params.AddParam("P");
    test.Set(*param);
    // The size must be right before GetData runs, because the buffer below is sized from the
    // expected bytes.
    ASSERT_EQ(param->GetDataSize(), static_cast<std::int32_t>(test.Native.size()));
    // The buffer is longer than the value and filled with 0xEE, so the value has to be cut out for
    // the comparison, and the final byte shows whether it was overwritten.
    Bytes native(test.Native.size() + 2, 0xEE);
    param->GetData(native);
    EXPECT_EQ(Bytes(native.begin(), native.begin() + static_cast<std::ptrdiff_t>(test.Native.size())), test.Native);
    EXPECT_EQ(native.back(), 0xEE) << "wrote beyond its size";

    TBriselParam* copy = params.AddParam("Q");
    // SetData reads the bytes according to the data type, so the type has to be in place first.
    // The same eight bytes could be a float, a date-time or a large integer.
    copy->SetDataType(param->DataType());
    copy->SetData(test.Native);
    Bytes again(test.Native.size());
    copy->GetData(again);
    // The comparison is between bytes, not variants, so the check holds even if the copy keeps its
    // value in another variant type.
    EXPECT_EQ(again, test.Native);
  }
}

// An unknown type and a known type without a native form give different messages. Asking for the
// size and setting data must fail alike, whichever the caller does first.
TEST(BriselParamTest, TypesWithoutANativeValueRaise) {
  const struct {
    TFieldType Type;
    const char* Message;
  } cases[] = {
      {TFieldType::ftUnknown, "Field 'P' is of an unknown type"},
      {TFieldType::ftCursor, "Field 'P' is of an unsupported type"},
      {TFieldType::ftADT, "Field 'P' is of an unsupported type"},
      {TFieldType::ftOraBlob, "Field 'P' is of an unsupported type"},
      {TFieldType::ftIDispatch, "Field 'P' is of an unsupported type"},
      {TFieldType::ftTimeStamp, "Field 'P' is of an unsupported type"},
      {TFieldType::ftFMTBcd, "Field 'P' is of an unsupported type"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(FieldTypeName(test.Type));
    TBriselParams params;
    TBriselParam* param = params.AddParam("P");
    param->SetDataType(test.Type);
    EXPECT_EQ(RaisedMessage([&] { param->GetDataSize(); }), test.Message);
    EXPECT_EQ(RaisedMessage([&] { param->SetData(Bytes(8)); }), test.Message);
  }
  TBriselParams params;
  TBriselParam* param = params.AddParam("G");
  // A GUID is handled as text here: the three characters of "{x}" and a terminator make four
  // bytes, not a 16-byte binary value.
  param->SetDataType(TFieldType::ftGuid);
  param->SetValue(Variant("{x}"));
  EXPECT_EQ(param->GetDataSize(), 4);
}

// ---------------------------------------------------------------------------
// Engine records

// A parameter definition written from the documented layout.
Bytes Definition(std::int16_t number, std::string_view name, std::uint8_t type, std::uint8_t subType,
                 std::uint16_t size, std::uint8_t scale, std::uint16_t offset) {
  // Each definition is a fixed 768-byte record, zero wherever no field is written, so the
  // comparison also demands zeros in the gaps. The name starts at byte 3 and must end before the
  // type at byte 164, which leaves room for 161 characters.
  Bytes def(768, 0);
  StoreInt16(def.data(), number);
  def[2] = static_cast<std::uint8_t>(name.size());
  std::memcpy(def.data() + 3, name.data(), name.size());
  def[164] = type;
  def[165] = subType;
  // Size and offset are unsigned 16-bit numbers. This is where the limit of 65535 in the later
  // test on large values comes from.
  StoreUInt16(def.data() + 169, size);
  def[171] = scale;
  StoreUInt16(def.data() + 172, offset);
  return def;
}

// The list mixes ordinary values, NULLs and BLOBs so that each kind affects the offsets of those
// after it. In the values record every entry is one indicator byte, 1 for a value and 0 for NULL,
// followed by its data.
TEST(ToEngineTest, WritesDefinitionsAndValuesByteForByte) {
  TBriselParams params;
  params.AddParam("ID")->SetAsInteger(7);
  // Two trailing blanks are dropped when the string is passed, but the size still counts them:
  // five characters and a terminator give 6, with the freed places filled by zeros.
  params.AddParam("Name")->SetAsString("Box  ");
  params.AddParam("Code")->SetDataType(TFieldType::ftFixedChar);
  params.Item(2)->SetValue(Variant("A  "));
  params.AddParam("Empty")->SetAsString("   ");
  params.AddParam("Missing")->SetDataType(TFieldType::ftInteger);
  params.AddParam("Price")->SetAsBCD(12'5000);
  const std::string long600(600, 'L');
  // At 600 characters the string is too long to stay a string and travels as a memo, although its
  // parameter type is ftString.
  params.AddParam("Long")->SetAsString(long600);
  params.AddParam("Pic")->SetDataType(TFieldType::ftGraphic);
  params.Item(7)->SetValue(Variant(std::string("\x01\x02", 2)));
  params.AddParam("Day")->SetAsDate(2.0);
  params.AddParam("Wide")->SetDataType(TFieldType::ftWideString);
  params.Item(9)->SetValue(Variant("w "));

  TEngineParams engine;
  ASSERT_EQ(params.ToEngine(engine), 10);
  EXPECT_EQ(engine.Count, 10);

  // Each offset is the previous one plus the indicator byte and the size: ID takes 1 + 4, so Name
  // starts at 5, and Name takes 1 + 6, so Code starts at 12. NULLs keep their full space. Long and
  // Pic take 1 + 8 bytes each, whatever the length of their contents.
  const Bytes expectedDefinitions = Concat({
      Definition(1, "ID", 6, 0, 4, 0, 0),
      Definition(2, "Name", 1, 0, 6, 0, 5),
      Definition(3, "Code", 1, 31, 4, 0, 12),
      Definition(4, "Empty", 1, 0, 4, 0, 17),
      Definition(5, "Missing", 6, 0, 4, 0, 22),
      Definition(6, "Price", 8, 0, 34, 4, 27),
      Definition(7, "Long", 3, 22, 8, 0, 62),
      Definition(8, "Pic", 3, 26, 8, 0, 71),
      Definition(9, "Day", 2, 0, 4, 0, 80),
      Definition(10, "Wide", 1, 32, 3, 0, 85),
  });
  ASSERT_EQ(engine.Definitions.size(), expectedDefinitions.size());
  // Compared byte by byte so that a failure names the definition and the byte within it instead of
  // printing several thousand bytes.
  for (std::size_t i = 0; i < expectedDefinitions.size(); ++i) {
    ASSERT_EQ(engine.Definitions[i], expectedDefinitions[i]) << "definition " << i / 768 + 1 << " byte " << i % 768;
  }

  // A BLOB leaves eight bytes here: its length, then its index in engine.Blobs. Indexes are given
  // in parameter order, so Long is 0 and Pic is 1.
  const Bytes expectedValues = Concat({
      {1},           Int32Bytes(7),                // ID
      {1},           TextBytes({"Box\0\0\0", 6}),  // Name: trailing blanks removed
      {1},           TextBytes({"A  \0", 4}),      // Code: fixed characters keep them
      {0},           Bytes(4, 0),                  // Empty: blank becomes NULL
      {0},           Bytes(4, 0),                  // Missing: NULL
      {1},           BcdBytes("12", "5"),          // Price
      {1},           Int32Bytes(600),
      Int32Bytes(0),  // Long: BLOB 0
      {1},           Int32Bytes(2),
      Int32Bytes(1),                             // Pic: BLOB 1
      {1},           Int32Bytes(DateDelta + 2),  // Day
      {1},           TextBytes({"w\0\0", 3}),    // Wide
  });
  EXPECT_EQ(engine.Values, expectedValues);
  ASSERT_EQ(engine.Blobs.size(), 2u);
  EXPECT_EQ(engine.Blobs[0], TextBytes(long600));
  EXPECT_EQ(engine.Blobs[1], (Bytes{1, 2}));

  // The statement's form: the same values, the BLOBs inline at the end,
  // shorter first.
  const Bytes expectedData = Concat({
      {1},
      Int32Bytes(7),
      {1},
      TextBytes({"Box\0\0\0", 6}),
      {1},
      TextBytes({"A  \0", 4}),
      {0},
      Bytes(4, 0),
      {0},
      Bytes(4, 0),
      {1},
      BcdBytes("12", "5"),
      {1},
      Int32Bytes(DateDelta + 2),
      {1},
      TextBytes({"w\0\0", 3}),
      {1},
      Int32Bytes(2),
      Bytes{1, 2},
      {1},
      Int32Bytes(600),
      TextBytes(long600),
  });
  EXPECT_EQ(engine.Data, expectedData);
  // Offsets into Data, listed in parameter order. Day follows Price at 62 and Wide is at 67,
  // because the BLOBs have moved to the end. Pic comes first at 71 and takes 1 + 4 + 2 bytes, so
  // Long starts at 78.
  const std::uint16_t offsets[] = {0, 5, 12, 17, 22, 27, 78, 71, 62, 67};
  ASSERT_EQ(engine.Descs.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(engine.Descs[i].FieldName);
    EXPECT_EQ(engine.Descs[i].FieldNo, static_cast<std::int16_t>(i + 1));
    EXPECT_EQ(engine.Descs[i].Offset, offsets[i]);
    // The descriptors must agree with the definitions in everything but the offset, so type,
    // subtype and size are read from the expected definitions rather than listed again.
    EXPECT_EQ(engine.Descs[i].DataType, static_cast<TDataType>(expectedDefinitions[i * 768 + 164]));
    EXPECT_EQ(engine.Descs[i].SubType, static_cast<TSubType>(expectedDefinitions[i * 768 + 165]));
    EXPECT_EQ(engine.Descs[i].PhysicalSize, LoadUInt16(&expectedDefinitions[i * 768 + 169]));
  }
  EXPECT_EQ(engine.Descs[5].Scale, 4);
  const TStatementParams statementParams = engine.StatementParams();
  EXPECT_EQ(statementParams.Descs.size(), 10u);
  EXPECT_EQ(statementParams.Data.size(), expectedData.size());
}

// An engine type of 0 in the table marks a field type that has no engine type at all. Others have
// one but are still refused, because their value has no native size.
TEST(ToEngineTest, EveryFieldTypeTakesItsEngineTypeOrIsRefused) {
  const struct {
    TFieldType Type;
    std::uint8_t EngineType;
    std::uint8_t SubType;
  } cases[] = {
      {TFieldType::ftString, 1, 0},     {TFieldType::ftFixedChar, 1, 31}, {TFieldType::ftWideString, 1, 32},
      {TFieldType::ftGuid, 1, 50},      {TFieldType::ftDate, 2, 0},       {TFieldType::ftBlob, 3, 0},
      {TFieldType::ftParadoxOle, 3, 0}, {TFieldType::ftDBaseOle, 3, 0},   {TFieldType::ftTypedBinary, 3, 0},
      {TFieldType::ftOraBlob, 3, 0},    {TFieldType::ftOraClob, 3, 0},    {TFieldType::ftMemo, 3, 22},
      {TFieldType::ftFmtMemo, 3, 22},   {TFieldType::ftGraphic, 3, 26},   {TFieldType::ftBoolean, 4, 0},
      {TFieldType::ftSmallint, 5, 0},   {TFieldType::ftInteger, 6, 0},    {TFieldType::ftAutoInc, 6, 29},
      {TFieldType::ftFloat, 7, 0},      {TFieldType::ftCurrency, 7, 21},  {TFieldType::ftBCD, 8, 0},
      {TFieldType::ftBytes, 9, 0},      {TFieldType::ftTime, 10, 0},      {TFieldType::ftDateTime, 11, 0},
      {TFieldType::ftWord, 12, 0},      {TFieldType::ftVarBytes, 15, 0},  {TFieldType::ftCursor, 17, 0},
      {TFieldType::ftLargeint, 18, 0},  {TFieldType::ftADT, 20, 0},       {TFieldType::ftArray, 21, 0},
      {TFieldType::ftReference, 22, 0}, {TFieldType::ftDataSet, 23, 0},   {TFieldType::ftUnknown, 0, 0},
      {TFieldType::ftVariant, 0, 0},    {TFieldType::ftInterface, 0, 0},  {TFieldType::ftIDispatch, 0, 0},
      {TFieldType::ftTimeStamp, 0, 0},  {TFieldType::ftFMTBcd, 0, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(FieldTypeName(test.Type));
    TComponent query;
    query.SetName("qry");
    TBriselParams params(&query);
    params.AddParam("P")->SetDataType(test.Type);
    TEngineParams engine;
    const std::string message = RaisedMessage([&] { params.ToEngine(engine); });
    // This branch has to come first: ftIDispatch has no engine type and also lies in the range
    // tested next. That range relies on the order in which TFieldType declares its members.
    if (test.EngineType == 0) {
      EXPECT_EQ(message, "qry: No parameter type for parameter 'P'");
    } else if (test.Type == TFieldType::ftCursor ||
               (test.Type >= TFieldType::ftADT && test.Type <= TFieldType::ftIDispatch)) {
      EXPECT_EQ(message, "qry: Field 'P' is of an unsupported type");
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(engine.Definitions[164], test.EngineType);
      EXPECT_EQ(engine.Definitions[165], test.SubType);
      // The first byte of the values is the indicator of the only parameter.
      EXPECT_EQ(engine.Values[0], 0) << "a parameter never given a value is NULL";
    }
  }
}

// The limit is tested on both sides: 512 characters remain a string and 513 become a memo. Fixed
// and wide strings change in the same way, but a GUID keeps its own type at 600 characters.
TEST(ToEngineTest, StringsBecomeMemosOnlyBeyond512Characters) {
  const struct {
    TFieldType Type;
    std::size_t Length;
    std::uint8_t EngineType;
    std::uint8_t SubType;
  } cases[] = {
      {TFieldType::ftString, 512, 1, 0},      {TFieldType::ftString, 513, 3, 22}, {TFieldType::ftFixedChar, 600, 3, 22},
      {TFieldType::ftWideString, 600, 3, 22}, {TFieldType::ftGuid, 600, 1, 50},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(FieldTypeName(test.Type)) + " " + std::to_string(test.Length));
    TBriselParams params;
    TBriselParam* param = params.AddParam("P");
    param->SetDataType(test.Type);
    param->SetValue(Variant(std::string(test.Length, 'x')));
    TEngineParams engine;
    params.ToEngine(engine);
    EXPECT_EQ(engine.Definitions[164], test.EngineType);
    EXPECT_EQ(engine.Definitions[165], test.SubType);
    // A string's size includes its terminator, so 512 characters give 513. A memo's size is the
    // eight bytes of its length and index, whatever its length.
    EXPECT_EQ(LoadUInt16(&engine.Definitions[169]), test.EngineType == 3 ? 8 : test.Length + 1);
    EXPECT_EQ(engine.Blobs.size(), test.EngineType == 3 ? 1u : 0u);
  }
}

// What must fit in 16 bits is where a value starts, not where it ends. A large value can therefore
// run past 64 KB if it comes last, which is why longer BLOBs are placed after everything else.
TEST(ToEngineTest, ValuesBeyondTheSixteenBitOffsetsAreRefusedOrPlacedWhereTheyFit) {
  const auto strings = [](TBriselParams& params, int count, std::size_t length) {
    // Names count from 0, so the 129th string is "s128" in the expected message. Each string of
    // 512 characters takes 514 bytes with indicator and terminator: the 128th starts at 127 * 514
    // = 65,278 and fits, the next would start at 65,792.
    for (int i = 0; i < count; ++i) params.AddParam("s" + std::to_string(i))->SetAsString(std::string(length, 'x'));
  };
  const auto memos = [](TBriselParams& params, int count, std::size_t length) {
    // A memo takes its length plus 5 bytes in Data. Of three with 40,000 characters, the second
    // starts at 40,005 and fits, but the third would start at 80,010. In the first case the
    // integer goes to offset 0 and the long memo follows at 5.
    for (int i = 0; i < count; ++i) params.AddParam("m" + std::to_string(i))->SetAsMemo(std::string(length, 'm'));
  };
  const struct {
    const char* Title;
    std::function<void(TBriselParams&)> Fill;
    std::string Message;
  } cases[] = {
      {"a 70,000-character memo before an integer",
       [&](TBriselParams& p) {
         memos(p, 1, 70'000);
         p.AddParam("ID")->SetAsInteger(1);
       },
       ""},
      {"two 40,000-character memos", [&](TBriselParams& p) { memos(p, 2, 40'000); }, ""},
      {"three 40,000-character memos: the third would start beyond 64 KB",
       [&](TBriselParams& p) { memos(p, 3, 40'000); },
       "The parameter values before parameter 'm2' take more than 65535 bytes"},
      {"128 strings of 512 characters fit", [&](TBriselParams& p) { strings(p, 128, 512); }, ""},
      {"a 129th string would start beyond 64 KB", [&](TBriselParams& p) { strings(p, 129, 512); },
       "The parameter values before parameter 's128' take more than 65535 bytes"},
      {"a byte value larger than 64 KB",
       [&](TBriselParams& p) {
         p.AddParam("B")->SetDataType(TFieldType::ftVarBytes);
         // This value starts at offset 0, so its position is no problem; its 70,000 bytes don't
         // fit the 16-bit size, and the message says so. It has no BLOB form to move to.
         p.Item(0)->SetValue(Variant::FromBytes(Bytes(70'000, 1)));
       },
       "The value of parameter 'B' is larger than 65535 bytes"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Title);
    TBriselParams params;
    test.Fill(params);
    TEngineParams engine;
    EXPECT_EQ(RaisedMessage([&] { params.ToEngine(engine); }), test.Message);
    // A refused list has no complete records to read back, so the remaining checks are for the
    // cases that fit.
    if (!test.Message.empty()) continue;
    // Every value stands where its definition says, in both forms.
    TBriselParams back;
    // Reading back uses the statement's form, Descs with Data, in which the BLOBs are inline; the
    // values record is checked separately through the definition's offset.
    back.FromEngine(engine.Descs, engine.Data);
    ASSERT_EQ(back.Count(), params.Count());
    for (int i = 0; i < params.Count(); ++i) {
      EXPECT_EQ(back.Item(i)->AsString(), params.Item(i)->AsString()) << params.Item(i)->Name();
      const std::size_t at = LoadUInt16(&engine.Definitions[static_cast<std::size_t>(i) * 768 + 172]);
      // None of the parameters is NULL, so the indicator found at each definition's offset must be
      // 1. A wrong offset would most likely hit some other byte.
      EXPECT_EQ(engine.Values[at], 1) << params.Item(i)->Name();
    }
  }
}

// The subtype is what makes this trip possible: ftCurrency shares its engine type with ftFloat,
// ftAutoInc with ftInteger, and ftFixedChar with ftString. Without it those parameters would come
// back as the plainer type.
TEST(ToEngineTest, FromEngineReadsBackNamesTypesAndValues) {
  TBriselParams params;
  params.AddParam("I")->SetAsInteger(-3);
  params.AddParam("S")->SetAsString("abc");
  params.AddParam("F")->SetDataType(TFieldType::ftFixedChar);
  params.Item(2)->SetValue(Variant("ab "));
  params.AddParam("C")->SetAsCurrency(1'5000);
  params.AddParam("A")->SetDataType(TFieldType::ftAutoInc);
  params.Item(4)->SetValue(Variant::FromInteger(11));
  params.AddParam("B")->SetAsBCD(-2'2500);
  params.AddParam("M")->SetAsMemo("memo text");
  params.AddParam("G")->SetDataType(TFieldType::ftGraphic);
  // The data begins with a zero byte, so the length 2 is required both here and in the expected
  // text; the bare literal would give an empty string.
  params.Item(7)->SetValue(Variant(std::string("\0\1", 2)));
  params.AddParam("D")->SetAsDateTime(3.25);
  // Typed but never given a value, so it must come back as a typed NULL.
  params.AddParam("N")->SetDataType(TFieldType::ftLargeint);
  params.AddParam("W")->SetAsWord(9);
  params.AddParam("L")->SetAsBoolean(true);
  TEngineParams engine;
  params.ToEngine(engine);

  TBriselParams back;
  // This entry must be gone afterwards: FromEngine replaces the list rather than adding to it.
  back.AddParam("gone");
  back.FromEngine(engine.Descs, engine.Data);
  const struct {
    TFieldType Type;
    std::string Text;
    bool Null;
  } expected[] = {
      {TFieldType::ftInteger, "-3", false},     {TFieldType::ftString, "abc", false},
      {TFieldType::ftFixedChar, "ab ", false},  {TFieldType::ftCurrency, "1.5", false},
      {TFieldType::ftAutoInc, "11", false},     {TFieldType::ftBCD, "-2.25", false},
      {TFieldType::ftMemo, "memo text", false}, {TFieldType::ftGraphic, std::string("\0\1", 2), false},
      {TFieldType::ftDateTime, "", false},      {TFieldType::ftLargeint, "", true},
      {TFieldType::ftWord, "9", false},         {TFieldType::ftBoolean, "True", false},
  };
  // The table below has twelve rows, so the loop may run only if the list has that many entries.
  ASSERT_EQ(back.Count(), 12);
  for (int i = 0; i < back.Count(); ++i) {
    const TBriselParam& param = *back.Item(i);
    SCOPED_TRACE(param.Name());
    EXPECT_EQ(param.Name(), params.Item(i)->Name());
    EXPECT_EQ(param.DataType(), expected[i].Type);
    EXPECT_EQ(param.IsNull(), expected[i].Null);
    // The text of a date-time isn't compared, so its table entry is left blank; the number itself
    // is checked after the loop.
    if (expected[i].Type != TFieldType::ftDateTime) {
      EXPECT_EQ(param.AsString(), expected[i].Text);
    }
  }
  EXPECT_DOUBLE_EQ(back.Item(8)->AsDateTime(), 3.25);
}

// ---------------------------------------------------------------------------
// Copies between lists

TEST(BriselParamsTest, AssignValuesCopiesOnlyParametersOfTheSameName) {
  // What a query does when its SQL changes: the new statement's list takes
  // the values of the old list's parameters of the same names.
  TBriselParams old;
  old.AddParam("ID")->SetAsInteger(5);
  old.AddParam("Gone")->SetAsString("x");
  TBriselParams fresh;
  TSqlScanPosition scan;
  std::string text;
  fresh.ParseSQL("SELECT * FROM T WHERE Name = :Name AND ID = :id", scan, text, true);
  // Values move to the parameters the new list already has. "ID" matches ":id" without regard to
  // letter case, type and bound state come along, and "Gone" has no counterpart and is not added.
  fresh.AssignValues(old);
  ASSERT_EQ(fresh.Count(), 2);
  EXPECT_TRUE(fresh.Item(0)->IsNull());
  EXPECT_EQ(fresh.Item(1)->AsInteger(), 5);
  EXPECT_EQ(fresh.Item(1)->DataType(), TFieldType::ftInteger);
  EXPECT_TRUE(fresh.Item(1)->Bound());
}

// Both lists start out equal and one is changed in a single respect. Names must match in letter
// case here, although lookup by name ignores it, and an equal number in another variant type
// counts as different.
TEST(BriselParamsTest, IsEqualComparesEveryPart) {
  const auto make = [](TBriselParams& params) {
    params.AddParam("A")->SetAsInteger(1);
    params.AddParam("B")->SetAsString("x");
  };
  const struct {
    const char* Title;
    std::function<void(TBriselParams&)> Change;
    bool Equal;
  } cases[] = {
      {"same", [](TBriselParams&) {}, true},
      {"value", [](TBriselParams& p) { p.Item(0)->SetAsInteger(2); }, false},
      {"variant type", [](TBriselParams& p) { p.Item(0)->SetValue(Variant::FromInt64(1)); }, false},
      {"name letter case", [](TBriselParams& p) { p.Item(0)->SetName("a"); }, false},
      {"data type", [](TBriselParams& p) { p.Item(1)->SetAsMemo("x"); }, false},
      {"null", [](TBriselParams& p) { p.Item(1)->Clear(); }, false},
      {"bound", [](TBriselParams& p) { p.Item(1)->SetBound(false); }, false},
      {"count", [](TBriselParams& p) { p.AddParam("C"); }, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Title);
    TBriselParams a;
    TBriselParams b;
    make(a);
    make(b);
    test.Change(b);
    EXPECT_EQ(a.IsEqual(b), test.Equal);
    // Compared in both directions, because a comparison that walks only its own items could miss
    // the extra parameter on the other side.
    EXPECT_EQ(b.IsEqual(a), test.Equal);
  }
}

TEST(BriselParamsTest, AssignCopiesToAndFromThePlatformsParameters) {
  TBriselParams params;
  params.AddParam("ID")->SetAsInteger(4);
  params.AddParam("Note");
  params.Item(1)->SetDataType(TFieldType::ftString);
  // Makes a parameter that is null yet bound, a state that must survive the copy in both
  // directions.
  params.Item(1)->SetBound(true);

  TParams platform;
  // The platform's list knows its own class, so both directions of Assign between two unrelated
  // list types are exercised, here and with back.Assign below.
  platform.Assign(&params);
  ASSERT_EQ(platform.Count(), 2);
  EXPECT_EQ(platform.Items(0)->Name(), "ID");
  EXPECT_EQ(platform.Items(0)->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(platform.Items(0)->AsInteger(), 4);
  EXPECT_TRUE(platform.Items(0)->Bound());
  EXPECT_EQ(platform.Items(1)->DataType(), TFieldType::ftString);
  EXPECT_TRUE(platform.Items(1)->IsNull());
  EXPECT_TRUE(platform.Items(1)->Bound());

  // A change made on the platform's side alters the type too, and the copy back must bring
  // ftString instead of the original integer.
  platform.Items(0)->SetAsString("z");
  TBriselParams back;
  back.Assign(&platform);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Item(0)->Name(), "ID");
  EXPECT_EQ(back.Item(0)->DataType(), TFieldType::ftString);
  EXPECT_EQ(back.Item(0)->AsString(), "z");
  EXPECT_TRUE(back.Item(1)->IsNull());
  EXPECT_TRUE(back.Item(1)->Bound());

  TBriselParams copy;
  copy.Assign(&params);
  EXPECT_TRUE(copy.IsEqual(params));

  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  // Assigning a string list turns the integer parameter into a memo, with a line end after every
  // line including the last. The parameter's name is not affected.
  copy.Item(0)->Assign(&lines);
  EXPECT_EQ(copy.Item(0)->DataType(), TFieldType::ftMemo);
  EXPECT_EQ(copy.Item(0)->AsString(), "one\ntwo\n");
  EXPECT_EQ(copy.Item(0)->DisplayName(), "ID");
  // A parameter without a name has nothing to show, so DisplayName falls back to the collection
  // item's own text.
  TBriselParam* unnamed = copy.AddParam("");
  EXPECT_EQ(unnamed->DisplayName(), unnamed->TCollectionItem::DisplayName());
}

// ---------------------------------------------------------------------------
// The stored "Data" form

class TDataWriter {
 public:
  TMemoryStream Stream;
  void Int32(std::int32_t value) { Put(Int32Bytes(value)); }
  void Byte(std::uint8_t value) { Put({value}); }
  void Put(const Bytes& bytes) { Stream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size())); }
  // Writes one entry: name length, name, type byte, value size and bytes, then the null and bound
  // flags. Nothing in the stream marks where a field begins, so the order is the format. A null
  // pointer leaves out even the size, as for an untyped parameter, and the reader has to know this
  // from the type.
  void Param(std::string_view name, TFieldType type, const Bytes* value, bool null, bool bound) {
    Int32(static_cast<std::int32_t>(name.size()));
    Put(TextBytes(name));
    Byte(static_cast<std::uint8_t>(type));
    if (value != nullptr) {
      Int32(static_cast<std::int32_t>(value->size()));
      Put(*value);
    }
    Byte(null ? 1 : 0);
    Byte(bound ? 1 : 0);
  }
};

TEST(BriselParamsTest, ReadsTheStoredDataForm) {
  TDataWriter writer;
  const Bytes id = Int32Bytes(42);
  const Bytes name = TextBytes({"Box\0", 4});
  const Bytes picture = {1, 2, 0, 3};
  const Bytes day = Int32Bytes(DateDelta + 10);
  const Bytes price = BcdBytes("7", "25");
  // The count comes first and must match the number of entries that follow, since there is no end
  // mark.
  writer.Int32(6);
  writer.Param("ID", TFieldType::ftInteger, &id, false, true);
  writer.Param("Name", TFieldType::ftString, &name, false, false);
  writer.Param("Picture", TFieldType::ftGraphic, &picture, false, true);
  writer.Param("Untyped", TFieldType::ftUnknown, nullptr, true, false);
  // A value is written although the entry is flagged as NULL. The reader must consume those bytes
  // to stay in step, and then let the flag win.
  writer.Param("Day", TFieldType::ftDate, &day, true, true);
  writer.Param("Price", TFieldType::ftBCD, &price, false, true);

  TBriselParams params;
  // An entry already in the list, which reading must replace: the count expected afterwards is 6,
  // not 7.
  params.AddParam("Old");
  // Writing left the stream at its end, so it has to go back to the start before reading.
  writer.Stream.SetPosition(0);
  params.ReadData(writer.Stream);
  ASSERT_EQ(params.Count(), 6);
  const struct {
    const char* Name;
    TFieldType Type;
    std::string Text;
    bool Null;
    bool Bound;
  } expected[] = {
      {"ID", TFieldType::ftInteger, "42", false, true},
      {"Name", TFieldType::ftString, "Box", false, false},
      {"Picture", TFieldType::ftBlob, std::string("\1\2\0\3", 4), false, true},
      {"Untyped", TFieldType::ftUnknown, "", true, false},
      {"Day", TFieldType::ftDate, "", true, true},
      {"Price", TFieldType::ftBCD, "7.25", false, true},
  };
  for (int i = 0; i < 6; ++i) {
    const TBriselParam& param = *params.Item(i);
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(param.Name(), expected[i].Name);
    EXPECT_EQ(param.DataType(), expected[i].Type);
    EXPECT_EQ(param.AsString(), expected[i].Text);
    EXPECT_EQ(param.IsNull(), expected[i].Null);
    EXPECT_EQ(param.Bound(), expected[i].Bound);
  }
  EXPECT_TRUE(params.Item(4)->Value().IsNull());

  // Read back through the engine records, the values are intact.
  params.Delete(3);
  TEngineParams engine;
  params.ToEngine(engine);
  TBriselParams back;
  back.FromEngine(engine.Descs, engine.Data);
  EXPECT_EQ(back.Item(0)->AsInteger(), 42);
  EXPECT_EQ(back.Item(2)->AsString(), std::string("\1\2\0\3", 4));
}

TEST(BriselParamsTest, ATruncatedDataFormRaises) {
  TDataWriter writer;
  const Bytes id = Int32Bytes(42);
  writer.Int32(2);
  writer.Param("ID", TFieldType::ftInteger, &id, false, true);
  // The stream promises a second entry with a name of 1000 characters and then ends. The reader
  // must raise instead of returning a list with the first entry only.
  writer.Int32(1000);
  writer.Stream.SetPosition(0);
  TBriselParams params;
  EXPECT_THROW(params.ReadData(writer.Stream), EStreamError);
}

// ---------------------------------------------------------------------------
// A statement run with parameters

class ParamsStatementTest : public testing_support::TDatabaseTest {
 protected:
  // Cuts the first statement of sql, lets set give the values and runs it.
  std::vector<std::string> Run(const std::string& sql, const std::function<void(TBriselParams&)>& set) {
    TBriselParams params;
    TSqlScanPosition scan;
    std::string text;
    // The list is filled by the scan, so the caller's function can find its parameters only after
    // this. The engine records are built after that, because they are made from the values set at
    // that moment.
    params.ParseSQL(sql, scan, text, true);
    set(params);
    TEngineParams engine;
    params.ToEngine(engine);
    TQueryStatement statement(Db);
    // The statement's place in the script is passed on so that errors are reported against the
    // whole script and not against the cut text.
    statement.Prepare(text, scan.StatementLine, scan.StatementColumn);
    // The engine counts the question marks itself; its number must agree with the list, or values
    // would be matched to the wrong markers.
    EXPECT_EQ(statement.ParamCount, params.Count());
    std::string plan;
    TDataCursor* cursor = statement.Execute(engine.StatementParams(), false, plan);
    // A statement without a result set, such as CREATE TABLE or INSERT, gives no cursor and so no
    // rows. Otherwise the rows are read here, while the statement and the parameter values are
    // still in scope.
    return cursor == nullptr ? std::vector<std::string>{} : testing::ResultRows(*cursor);
  }

  // The table is filled through the same path the tests examine, so the stored rows already show
  // its rules: row 2 loses its trailing blanks and the empty name of row 4 becomes NULL.
  void SetUp() override {
    Run("CREATE TABLE T (ID INTEGER, Name VARCHAR(20), Notes MEMO)", [](TBriselParams&) {});
    const char* insert = "INSERT INTO T (ID, Name, Notes) VALUES (:ID, :Name, :Notes)";
    const struct {
      std::int32_t Id;
      const char* Name;
      const char* Notes;
    } rows[] = {{1, "Box", "first"}, {2, "Box  ", "second"}, {3, "Crate", "third"}, {4, "", "fourth"}};
    for (const auto& row : rows) {
      Run(insert, [&](TBriselParams& p) {
        p.ParamByName("ID")->SetAsInteger(row.Id);
        p.ParamByName("Name")->SetAsString(row.Name);
        p.ParamByName("Notes")->SetAsMemo(row.Notes);
      });
    }
  }
};

TEST_F(ParamsStatementTest, SelectsTheRowsItsParametersName) {
  const char* select = "SELECT * FROM T WHERE ID = :ID AND Name = :Name";
  const struct {
    std::int32_t Id;
    const char* Name;
    std::vector<std::string> Rows;
  } cases[] = {
      {1, "Box", {"1 | 'Box' | 'first'"}},
      {2, "Box", {"2 | 'Box' | 'second'"}},  // stored without its trailing blanks
      {2, "Box   ", {"2 | 'Box' | 'second'"}},
      {3, "Box", {}},
      // The empty name was stored as NULL and is passed as NULL, and the
      // engine's NULL equals NULL.
      {4, "", {"4 | NULL | 'fourth'"}},
      {4, " ", {"4 | NULL | 'fourth'"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.Id) + " '" + test.Name + "'");
    EXPECT_EQ(Run(select,
                  [&](TBriselParams& p) {
                    p.ParamByName("ID")->SetAsInteger(test.Id);
                    p.ParamByName("Name")->SetAsString(test.Name);
                  }),
              test.Rows);
  }
  // Confirms from the table itself that row 4 holds NULL and not an empty string, without any
  // parameter being involved.
  EXPECT_EQ(Run("SELECT ID FROM T WHERE Name IS NULL", [](TBriselParams&) {}), std::vector<std::string>{"4"});
  // A name given twice needs one value.
  EXPECT_EQ(Run("SELECT ID FROM T WHERE ID = :n OR ID = :n + 2 ORDER BY ID",
                [](TBriselParams& p) { p.Items(1)->SetAsInteger(1); }),
            (std::vector<std::string>{"1", "3"}));
}

TEST_F(ParamsStatementTest, ErrorPositionsOfALaterStatementReferToTheWholeScript) {
  const std::string sql = "SELECT * FROM T WHERE ID = :ID;\r\n\n  SELECT FROM T WHERE ID = :ID";
  TBriselParams params;
  TSqlScanPosition scan;
  std::string text;
  params.ParseSQL(sql, scan, text, true);
  params.ParseSQL(sql, scan, text, true);
  EXPECT_EQ(text, "SELECT FROM T WHERE ID = ?");
  TQueryStatement statement(Db);
  const EBriselEngineError error =
      testing_support::RaisedEngineError([&] { statement.Prepare(text, scan.StatementLine, scan.StatementColumn); });
  EXPECT_EQ(error.ErrorCode, BRISEL_SQLPARSE);
  // The engine sees WHERE at column 15 of the cut text. Since that text starts at column 3 of its
  // line, the reported column is 3 + 14 = 17, and the line is the script's third.
  EXPECT_NE(std::string(error.what()).find("instead found WHERE in SELECT SQL statement at line 3, column 17"),
            std::string::npos)
      << error.what();
}

// The memo stands before the integer in the parameter list, but is longer than 65535 bytes. The
// integer must therefore be placed ahead of it in the data, while the question marks still receive
// their values in their own order.
TEST_F(ParamsStatementTest, ALongMemoBeforeAnIntegerReachesTheTableIntact) {
  std::string memo(70'000, ' ');
  // A repeating alphabet rather than one letter, so that most kinds of lost, shifted or repeated
  // pieces change the text and not just its length.
  for (std::size_t i = 0; i < memo.size(); ++i) memo[i] = static_cast<char>('a' + i % 26);
  Run("INSERT INTO T (Notes, ID, Name) VALUES (:Notes, :ID, :Name)", [&](TBriselParams& p) {
    p.ParamByName("Notes")->SetAsMemo(memo);
    p.ParamByName("ID")->SetAsInteger(70);
    p.ParamByName("Name")->SetAsString("Long");
  });
  // Read back by a separate statement, so the comparison covers what was stored and not what was
  // passed.
  EXPECT_EQ(Run("SELECT ID, Notes FROM T WHERE ID = :ID", [](TBriselParams& p) { p.Items(0)->SetAsInteger(70); }),
            std::vector<std::string>{"70 | '" + memo + "'"});
}

}  // namespace
}  // namespace brisel
