/*
 * Checks how expression trees are typed, rewritten and refused after parsing. Most tests go
 * through a harness that parses a text, verifies the resulting tree in place and hands it back,
 * while a column callback supplies types from a fixed table. Parameterised suites compare the
 * root's type or the raised error with a listed value. Single tests cover rewrites, callbacks,
 * repeated verification and trees built by hand that no parser would yield. Parser, verifier,
 * catalog and query of a harness share pointers, so they must stay together while a tree is in
 * use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExprTestSupport.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/lib/DateTime.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

using T = TDataType;
using S = TSubType;

// The table every test expression runs against.
struct TColumn {
  const char* Name;
  TDataType DataType;
  TSubType SubType;
  // Size in bytes. For texts and memos it counts one terminator, so Name with 31 holds 30
  // characters, and joining Name and Code gives 31 + 11 - 1 = 41.
  std::int32_t DataSize;
  // Digits after the decimal point. Amount with 2 and Rate with 4 differ so that tests can see
  // which scale a mixed expression takes.
  std::uint8_t Scale;
};
// The order matters: a column's field number is its index plus one, and one test expects 8 for
// Flag. Append new columns at the end. Huge is sized so that one such memo fits the result limit
// of 1048576 bytes while two joined, 600000 + 600000 - 1 = 1199999, do not.
constexpr TColumn Columns[] = {
    {"Name", T::String, S::None, 31, 0},    {"Code", T::String, S::FixedChar, 11, 0},
    {"Guid", T::String, S::Guid, 39, 0},    {"Wide", T::String, S::WideChar, 21, 0},
    {"Memo", T::Blob, S::Memo, 100, 0},     {"Picture", T::Blob, S::Graphic, 100, 0},
    {"Data", T::Blob, S::None, 100, 0},     {"Flag", T::Boolean, S::None, 2, 0},
    {"Small", T::SmallInt, S::None, 2, 0},  {"Qty", T::Integer, S::None, 4, 0},
    {"Id", T::Integer, S::AutoInc, 4, 0},   {"Count16", T::Word, S::None, 2, 0},
    {"Big", T::LargeInt, S::None, 8, 0},    {"Price", T::Float, S::None, 8, 0},
    {"Cost", T::Float, S::Money, 8, 0},     {"Amount", T::Bcd, S::None, 34, 2},
    {"Rate", T::Bcd, S::None, 34, 4},       {"BirthDate", T::Date, S::None, 4, 0},
    {"StartTime", T::Time, S::None, 4, 0},  {"Stamp", T::Timestamp, S::None, 8, 0},
    {"Raw", T::Bytes, S::None, 16, 0},      {"VarRaw", T::VarBytes, S::None, 16, 0},
    {"Huge", T::Blob, S::Memo, 600'000, 0},
};

// Knows two functions with one parameter each. Their types differ on both sides, Integer to
// Integer and Float to Boolean, so result types and condition wrapping can be told apart.
class TTestCatalog : public TCustomFunctionCatalog {
 public:
  // Returns nullptr for an unknown name, which the verifier reports as a missing function name;
  // the hand-built call to Thrice relies on that.
  const TCustomFunctionDecl* FindCustomFunction(std::string_view name) const override {
    // Static, because the caller gets a pointer that has to outlive this call.
    static const TCustomFunctionDecl twice{"Twice", T::Integer, S::None, {{T::Integer, S::None}}};
    static const TCustomFunctionDecl isBig{"IsBig", T::Boolean, S::None, {{T::Float, S::None}}};
    if (SameKeyword(name, twice.Name)) return &twice;
    if (SameKeyword(name, isBig.Name)) return &isBig;
    return nullptr;
  }
};

// Sub-selects are skipped up to their closing parenthesis.
class TTestQuery : public TExpressionQuery {
 public:
  // The new query stays owned by its parent, so the raw pointer is good for as long as the parent
  // lives. Its address differs from the harness's Query, and that is how Bind recognises a
  // sub-select's column.
  TExpressionQuery* CreateSubSelect() override {
    SubQueries.push_back(std::make_unique<TTestQuery>());
    return SubQueries.back().get();
  }
  // Stops on the closing parenthesis without consuming it, leaving it to the caller. The test for
  // the end token keeps an unclosed sub-select from looping forever.
  void ParseSubSelect(TExpressionParser& parser, TExpressionQuery*) override {
    while (!parser.IsTokenType(')') && !parser.IsTokenType(TokenKinds::End)) parser.NextToken();
  }
  // Held through unique_ptr so that the addresses already handed out stay the same when the vector
  // grows.
  std::vector<std::unique_ptr<TTestQuery>> SubQueries;
};

// The widest grammar used here and the default of the harness. It accepts aggregates, which a run
// with FilterFlags refuses, and adds sub-selects.
constexpr std::uint8_t Sql = SqlFlags | ParseFlags::SubSelects;

// The member order is relied on by the tests that brace-initialise it as flags, wrap, untyped. Two
// neighbouring bools would swap without a compile error.
struct TOptions {
  std::uint8_t Flags = Sql;
  // Asks for conditions to be rewritten as comparisons with TRUE, so a bare Flag turns into Flag =
  // TRUE.
  bool Wrap = false;
  // Accepts operands that have no type, such as NULL, a parameter or an unbound column. When
  // false, even 'a' || NULL is refused at the NULL.
  bool Untyped = true;
};

// A parser and a verifier wired to the test table.
class TVerifierHarness {
 public:
  // The callback captures this, and the parser and verifier store addresses of members, so a
  // harness must not be copied or moved after construction.
  TVerifierHarness() {
    Parser.CurrentQuery = &Query;
    // Parser and verifier each hold their own catalog pointer. One test clears the verifier's
    // alone and still gets the call parsed.
    Parser.CustomFunctions = &Catalog;
    Verifier.CustomFunctions = &Catalog;
    Verifier.Errors.TableName = "Box";
    Verifier.SetColumnCallback([this](TExpToken& node) { return Bind(node); });
  }

  // Parses and then verifies the same tree in place. Errors of either step pass straight to the
  // caller, so a test that catches one cannot tell from the call alone which step raised it. A
  // harness may run several texts, but BoundNames keeps growing across them.
  std::unique_ptr<TExpToken> Run(const std::string& text, TOptions options = {}) {
    auto tree = ParseText(Parser, text, options.Flags);
    Verifier.VerifyExpression(tree.get(), options.Wrap, options.Untyped);
    return tree;
  }

  // The column callback. It fills in type, sub type, scale, size and field number, and returns
  // false for an unknown name, which the verifier turns into "Expected column name but instead
  // found Nope".
  bool Bind(TExpToken& node) {
    // Recorded before the lookup, so names that fail to bind and the empty name of a sub-select's
    // column are listed too.
    BoundNames.push_back(node.ColumnName);
    if (node.Query != &Query) {  // the column of a sub-select
      // No table lookup here: the test picks the type through SubSelectType. The size stays 4
      // whatever that type is, since the tests look at type compatibility alone.
      node.DataType = SubSelectType;
      node.SetDataSize(4);
      return true;
    }
    for (std::size_t i = 0; i < std::size(Columns); ++i) {
      const TColumn& c = Columns[i];
      if (!SameKeyword(c.Name, node.ColumnName)) continue;
      // Field numbers start at one, so Flag at index 7 gets 8. Zero is what a node that is no
      // column shows after wrapping.
      node.FieldNumber = static_cast<std::uint16_t>(i + 1);
      node.DataType = c.DataType;
      node.SubType = c.SubType;
      node.Scale = c.Scale;
      node.SetDataSize(c.DataSize);
      return true;
    }
    return false;
  }

  // Query and Catalog are declared before the parser and verifier that point at them, so they are
  // destroyed after them.
  TTestQuery Query;
  TTestCatalog Catalog;
  TExpressionParser Parser;
  TExpressionVerifier Verifier;
  // Names in the order the verifier asked for them. Nothing in the harness empties it; a test that
  // wants one run alone clears it first.
  std::vector<std::string> BoundNames;
  // Type given to the column of a sub-select. Set it before Run to provoke a match or a mismatch
  // with the left side of IN.
  TDataType SubSelectType = T::Integer;
};

// The four values that together make up a node's type, bundled so that one comparison checks them
// all and a failure prints them side by side.
struct TType {
  TDataType DataType;
  TSubType SubType;
  std::int32_t DataSize;
  std::uint8_t Scale;
  friend bool operator==(const TType&, const TType&) = default;
};
// Used by the test framework when an expectation fails. The casts to int are needed because the
// enumerations have no stream output of their own and a uint8_t scale would print as a character.
std::ostream& operator<<(std::ostream& out, const TType& t) {
  return out << "type " << int(t.DataType) << " sub " << int(t.SubType) << " size " << t.DataSize << " scale "
             << int(t.Scale);
}
TType TypeOf(const TExpToken& node) { return {node.DataType, node.SubType, node.GetDataSize(), node.Scale}; }

// ---------------------------------------------------------------------------
// Result types

struct TResultCase {
  const char* Text;
  TType Expected;
};

// Makes the framework show the expression as the test parameter; without it the struct would be
// printed as raw bytes.
void PrintTo(const TResultCase& c, std::ostream* out) { *out << c.Text; }

class ResultTypeTest : public ::testing::TestWithParam<TResultCase> {};

// Looks at the root alone. Types of inner nodes show up here just as far as they influence it; the
// tests further down check operands directly.
TEST_P(ResultTypeTest, RootGetsItsType) {
  const TResultCase& c = GetParam();
  TVerifierHarness h;
  auto tree = h.Run(c.Text);
  EXPECT_EQ(TypeOf(*tree), c.Expected) << c.Text;
}

constexpr TSubType Memo = S::Memo;
constexpr TSubType Money = S::Money;
constexpr TSubType Fixed = S::FixedChar;
// Booleans are two bytes wide, which is why the constant TRUE is read back with GetWord elsewhere
// in these tests.
constexpr TType Bool{T::Boolean, S::None, 2, 0};
constexpr TType Int4{T::Integer, S::None, 4, 0};
constexpr TType Big8{T::LargeInt, S::None, 8, 0};
constexpr TType Flt8{T::Float, S::None, 8, 0};
// What arithmetic gives when an operand has no type, as in Qty + NULL or ? + 1. Comparisons are
// Boolean even then, as in Qty = ?.
constexpr TType Untyped{T::None, S::None, 0, 0};

// Joined texts share one terminator: Memo + Memo is 100 + 100 - 1 = 199, and a memo on either side
// makes the result a memo. Integers widen, so Small + Small is Integer and a LargeInt on either
// side gives LargeInt, while a sign alone leaves SmallInt as it is. BCD keeps the larger scale,
// Amount (2) with Rate (4) giving 4, but yields to Float. Dividing two integers gives Float. The
// Money sub type survives from either side.
INSTANTIATE_TEST_SUITE_P(
    Operators, ResultTypeTest,
    ::testing::Values(
        // Conditions.
        TResultCase{"Qty = 1", Bool}, TResultCase{"Flag AND Qty > 1", Bool}, TResultCase{"NOT Flag", Bool},
        TResultCase{"NOT ?", Bool}, TResultCase{"Name = NULL", Bool}, TResultCase{"Qty IS NOT NULL", Bool},
        TResultCase{"Qty = ?", Bool}, TResultCase{"Qty IN (1, 2)", Bool}, TResultCase{"Name LIKE 'a%'", Bool},
        TResultCase{"Memo NOT LIKE 'a%' ESCAPE '!'", Bool}, TResultCase{"Qty BETWEEN 1 AND 5", Bool},
        TResultCase{"Raw = VarRaw", Bool}, TResultCase{"Raw > VarRaw", Bool}, TResultCase{"Flag = Qty", Bool},
        TResultCase{"Data = ? OR ? = Data", Bool},
        // Signs.
        TResultCase{"-Qty", Int4}, TResultCase{"+Small", {T::SmallInt, S::None, 2, 0}},
        TResultCase{"-Amount", {T::Bcd, S::None, 34, 2}}, TResultCase{"-Cost", {T::Float, Money, 8, 0}},
        TResultCase{"-?", Untyped},
        // + joins texts; sizes count one terminator.
        TResultCase{"Name + Code", {T::String, S::None, 41, 0}},
        TResultCase{"Name || 'ab'", {T::String, S::None, 33, 0}}, TResultCase{"Name + Memo", {T::Blob, Memo, 130, 0}},
        TResultCase{"Memo + Name", {T::Blob, Memo, 130, 0}}, TResultCase{"Memo + Memo", {T::Blob, Memo, 199, 0}},
        TResultCase{"'a' || NULL", Untyped},
        // + on numbers and dates.
        TResultCase{"BirthDate + 1", {T::Date, S::None, 4, 0}}, TResultCase{"1 + BirthDate", {T::Date, S::None, 4, 0}},
        TResultCase{"StartTime + Small", {T::Time, S::None, 4, 0}},
        TResultCase{"Stamp + Big", {T::Timestamp, S::None, 8, 0}}, TResultCase{"Small + Small", Int4},
        TResultCase{"Small + Count16", Int4}, TResultCase{"Qty + Big", Big8}, TResultCase{"Big + Big", Big8},
        TResultCase{"Qty + Price", Flt8}, TResultCase{"Price + Qty", Flt8},
        TResultCase{"Amount + Qty", {T::Bcd, S::None, 34, 2}}, TResultCase{"Amount + Rate", {T::Bcd, S::None, 34, 4}},
        TResultCase{"Amount + Price", Flt8}, TResultCase{"Cost + Qty", {T::Float, Money, 8, 0}},
        TResultCase{"Qty + Cost", {T::Float, Money, 8, 0}}, TResultCase{"Qty + NULL", Untyped},
        TResultCase{"? + 1", Untyped},
        // -.
        TResultCase{"BirthDate - BirthDate", Int4}, TResultCase{"BirthDate - 1", {T::Date, S::None, 4, 0}},
        TResultCase{"StartTime - StartTime", Int4}, TResultCase{"StartTime - 5", {T::Time, S::None, 4, 0}},
        TResultCase{"Stamp - BirthDate", Flt8}, TResultCase{"Stamp - Stamp", Flt8},
        TResultCase{"Stamp - StartTime", {T::Timestamp, S::None, 8, 0}},
        TResultCase{"Stamp - 1", {T::Timestamp, S::None, 8, 0}}, TResultCase{"Qty - Big", Big8},
        TResultCase{"Rate - Amount", {T::Bcd, S::None, 34, 4}}, TResultCase{"Price - Cost", {T::Float, Money, 8, 0}},
        // * and /.
        TResultCase{"Small * Qty", Int4}, TResultCase{"Qty * Big", Big8}, TResultCase{"Big * Small", Big8},
        TResultCase{"Price * Qty", Flt8}, TResultCase{"Amount * Qty", {T::Bcd, S::None, 34, 2}},
        TResultCase{"Amount * Price", Flt8}, TResultCase{"Cost * 2", {T::Float, Money, 8, 0}},
        TResultCase{"Qty / Small", Flt8}, TResultCase{"Big / Qty", Flt8},
        TResultCase{"Qty / Amount", {T::Bcd, S::None, 34, 2}}, TResultCase{"Amount / Qty", {T::Bcd, S::None, 34, 2}},
        TResultCase{"Amount / Price", Flt8}, TResultCase{"Price / Amount", Flt8},
        // MOD, operator and function.
        TResultCase{"Qty MOD 2", Int4}, TResultCase{"Big MOD Small", Big8}, TResultCase{"MOD(Small, Count16)", Int4},
        TResultCase{"MOD(Qty, Big)", Big8}, TResultCase{"MOD(?, 2)", Untyped}));

// Sizes of repeated texts multiply the characters and add one terminator: REPEAT('ab', 3) is 2 * 3
// + 1 = 7 and REPEAT(Name, 2) is 30 * 2 + 1 = 61; a count that is a column leaves the source size.
// CAST adds a terminator for characters, VARCHAR(20) giving 21, but none for BYTES(16). Functions
// that choose between values take the widest type and size: the texts 'x' and 'abcd' give 5, and
// COALESCE of Amount and Rate has scale 4 in either order.
INSTANTIATE_TEST_SUITE_P(
    Functions, ResultTypeTest,
    ::testing::Values(
        TResultCase{"UPPER(Name)", {T::String, S::None, 31, 0}}, TResultCase{"LOWER(Code)", {T::String, Fixed, 11, 0}},
        TResultCase{"UPPER(Memo)", {T::Blob, Memo, 100, 0}}, TResultCase{"UPPER(NULL)", {T::String, S::None, 1, 0}},
        TResultCase{"SUBSTRING(Name FROM 2 FOR 3)", {T::String, S::None, 31, 0}},
        TResultCase{"REPLACE('a' WITH 'bb' IN Code)", {T::String, Fixed, 11, 0}},
        TResultCase{"POSITION('a' IN Name)", Int4}, TResultCase{"OCCURS('a' IN Memo)", Int4},
        TResultCase{"TRIM(BOTH 'x' FROM Code)", {T::String, Fixed, 11, 0}},
        TResultCase{"LTRIM(Memo)", {T::Blob, Memo, 100, 0}}, TResultCase{"LENGTH(Name)", Int4},
        TResultCase{"LEFT(Name, 3)", {T::String, S::None, 31, 0}},
        TResultCase{"RIGHT(Memo, 3)", {T::Blob, Memo, 100, 0}},
        TResultCase{"REPEAT('ab', 3)", {T::String, S::None, 7, 0}},
        TResultCase{"REPEAT(Name, 2)", {T::String, S::None, 61, 0}},
        TResultCase{"REPEAT(Memo, 2)", {T::Blob, Memo, 199, 0}},
        TResultCase{"REPEAT(Name, Qty)", {T::String, S::None, 31, 0}},
        TResultCase{"REPEAT('ab', 0)", {T::String, S::None, 1, 0}},
        // The evaluator takes the low 32 bits of a LargeInt count: here 2.
        TResultCase{"REPEAT('ab', 4294967298)", {T::String, S::None, 5, 0}},
        TResultCase{"CONCAT(Name, Code)", {T::String, S::None, 41, 0}},
        TResultCase{"CONCAT(Name WITH Memo)", {T::Blob, Memo, 130, 0}},
        TResultCase{"CAST(Qty AS VARCHAR(20))", {T::String, S::None, 21, 0}},
        TResultCase{"CAST(Qty AS CHAR(5))", {T::String, Fixed, 6, 0}},
        TResultCase{"CAST(Name AS WIDECHAR(256))", {T::String, S::WideChar, 257, 0}},
        TResultCase{"CAST(Name AS VARCHAR(512))", {T::String, S::None, 513, 0}},
        TResultCase{"CAST(Name AS GUID)", {T::String, S::Guid, 39, 0}},
        TResultCase{"CAST(Name AS BYTES(16))", {T::Bytes, S::None, 16, 0}},
        TResultCase{"CAST(Name AS VARBYTES(512))", {T::VarBytes, S::None, 512, 0}},
        TResultCase{"CAST(Qty AS DECIMAL(10,2))", {T::Bcd, S::None, 34, 2}},
        TResultCase{"CAST(Qty AS DECIMAL)", {T::Bcd, S::None, 34, 0}},
        TResultCase{"CAST(Qty AS NUMERIC(10))", {T::Bcd, S::None, 34, 0}},
        TResultCase{"CAST(Name AS DATE)", {T::Date, S::None, 4, 0}},
        TResultCase{"CAST(Stamp AS TIME)", {T::Time, S::None, 4, 0}},
        TResultCase{"CAST(Name AS TIMESTAMP)", {T::Timestamp, S::None, 8, 0}},
        TResultCase{"CAST(Qty AS MONEY)", {T::Float, Money, 8, 0}}, TResultCase{"CAST(Cost AS FLOAT(10,2))", Flt8},
        TResultCase{"CAST(Qty AS INT IDENTITY)", {T::Integer, S::AutoInc, 4, 0}},
        TResultCase{"CAST(Name AS MEMO)", {T::Blob, Memo, 31, 0}}, TResultCase{"CAST(NULL AS INTEGER)", Int4},
        TResultCase{"CAST(Qty AS BOOLEAN)", Bool}, TResultCase{"CAST(Flag AS SMALLINT)", {T::SmallInt, S::None, 2, 0}},
        TResultCase{"EXTRACT(YEAR FROM BirthDate)", Int4}, TResultCase{"EXTRACT(HOUR FROM '10:30')", Int4},
        TResultCase{"EXTRACT(MONTH FROM ?)", Int4}, TResultCase{"YEARSFROMMSECS(Big)", Int4},
        TResultCase{"IF(Flag THEN Qty ELSE Price)", Flt8},
        TResultCase{"IF(Qty > 1, 'abc', Name)", {T::String, S::None, 31, 0}},
        TResultCase{"IF(Small, NULL, Small)", {T::SmallInt, S::None, 2, 0}},
        TResultCase{"COALESCE(NULL, Qty, Big)", Big8}, TResultCase{"COALESCE(Amount, Rate)", {T::Bcd, S::None, 34, 4}},
        TResultCase{"COALESCE(Rate, Amount)", {T::Bcd, S::None, 34, 4}},
        TResultCase{"COALESCE(BirthDate, '2001-02-03')", {T::Date, S::None, 4, 0}},
        TResultCase{"COALESCE(Data, Picture)", {T::Blob, S::None, 100, 0}},
        TResultCase{"IFNULL(Qty, 'x', 'abcd')", {T::String, S::None, 5, 0}}, TResultCase{"NULLIF(Qty, 0)", Int4},
        TResultCase{"ABS(Amount)", {T::Bcd, S::None, 34, 2}}, TResultCase{"ROUND(Price, 2)", Flt8},
        TResultCase{"TRUNC(Amount)", {T::Bcd, S::None, 34, 2}}, TResultCase{"SQRT(Qty)", Flt8},
        TResultCase{"ATAN2(Qty, Price)", Flt8}, TResultCase{"POWER(2, 10)", Flt8}, TResultCase{"CEILING(Price)", Big8},
        TResultCase{"FLOOR(Amount)", Big8}, TResultCase{"PI", Flt8}, TResultCase{"RAND(10)", Flt8},
        TResultCase{"RAND", Flt8}, TResultCase{"SIGN(Price)", Int4}, TResultCase{"TEXTSEARCH('a' IN Name)", Bool},
        TResultCase{"TEXTOCCURS('a' IN Name)", Int4}, TResultCase{"LASTAUTOINC('Box')", Int4},
        TResultCase{"CURRENT_DATE", {T::Date, S::None, 4, 0}}, TResultCase{"CURRENT_TIME", {T::Time, S::None, 4, 0}},
        TResultCase{"CURRENT_TIMESTAMP", {T::Timestamp, S::None, 8, 0}},
        TResultCase{"CURRENT_GUID", {T::String, S::None, 39, 0}}, TResultCase{"Twice(Qty)", Int4},
        TResultCase{"Twice(?)", Int4}, TResultCase{"IsBig(Qty)", Bool},
        TResultCase{"CASE WHEN Flag THEN 1 ELSE 2.5 END", Flt8},
        TResultCase{"CASE Qty WHEN 1 THEN 'a' WHEN 2 THEN 'bcd' END", {T::String, S::None, 4, 0}},
        TResultCase{"CASE WHEN Flag THEN Small END", {T::SmallInt, S::None, 2, 0}}));

// SUM and AVG widen integers by one step, SmallInt and Word to Integer and Integer to LargeInt,
// leaving room for the total. MIN and MAX keep type and size, yet MIN(Id) loses the AutoInc sub
// type. An argument without a type gives Float for SUM and MIN. LIST is a memo of size 8 whatever
// the size of its elements. Dates, times and time stamps average to their own type.
INSTANTIATE_TEST_SUITE_P(
    Aggregates, ResultTypeTest,
    ::testing::Values(TResultCase{"SUM(Small)", Int4}, TResultCase{"SUM(Count16)", Int4}, TResultCase{"SUM(Qty)", Big8},
                      TResultCase{"SUM(Id)", Big8}, TResultCase{"SUM(Big)", Big8}, TResultCase{"SUM(Price)", Flt8},
                      TResultCase{"SUM(Cost)", {T::Float, Money, 8, 0}},
                      TResultCase{"SUM(Amount)", {T::Bcd, S::None, 34, 2}}, TResultCase{"SUM(?)", Flt8},
                      TResultCase{"RUNSUM(Small)", Int4}, TResultCase{"AVG(BirthDate)", {T::Date, S::None, 4, 0}},
                      TResultCase{"AVG(StartTime)", {T::Time, S::None, 4, 0}},
                      TResultCase{"AVG(Stamp)", {T::Timestamp, S::None, 8, 0}}, TResultCase{"AVG(Qty)", Big8},
                      TResultCase{"AVG(Small)", Int4}, TResultCase{"AVG(Price)", Flt8}, TResultCase{"COUNT(*)", Int4},
                      TResultCase{"COUNT(Memo)", Int4}, TResultCase{"MIN(Id)", Int4},
                      TResultCase{"MAX(Name)", {T::String, S::None, 31, 0}},
                      TResultCase{"MAX(Code)", {T::String, Fixed, 11, 0}}, TResultCase{"MIN(NULL)", Flt8},
                      TResultCase{"MAX(Stamp)", {T::Timestamp, S::None, 8, 0}}, TResultCase{"STDDEV(Qty)", Flt8},
                      TResultCase{"LIST(Name)", {T::Blob, Memo, 8, 0}},
                      TResultCase{"LIST(Memo, ', ')", {T::Blob, Memo, 8, 0}}, TResultCase{"SUM(Qty) + 1", Big8},
                      TResultCase{"COUNT(*) * 2", Int4}, TResultCase{"AVG(Price * Qty)", Flt8}));

// ---------------------------------------------------------------------------
// Errors

struct TErrorCase {
  const char* Text;
  // The message without its closing " in filter expression", which the test adds.
  const char* Detail;
  // Line and column count from one and name the token that is blamed. In "Name + 1" that is the 1
  // at column 8, not the operator.
  int Line;
  int Column;
  // False turns NULL and other untyped operands into errors, which lets a case show how a NULL is
  // named in the message.
  bool Untyped = true;
  bool Wrap = false;
};

void PrintTo(const TErrorCase& c, std::ostream* out) { *out << c.Text; }

class VerifierErrorTest : public ::testing::TestWithParam<TErrorCase> {};

// Checks the code, text and place of the error together, so a message that blames the right
// operand at the wrong position fails as well.
TEST_P(VerifierErrorTest, ReportsMessageAndPlace) {
  const TErrorCase& c = GetParam();
  TVerifierHarness h;
  // The options go in as flags, wrap, untyped, while TErrorCase declares Untyped before Wrap.
  // Naming the members here keeps the two bools from being mixed up.
  const TRaised e = Raised([&] { h.Run(c.Text, {Sql, c.Wrap, c.Untyped}); });
  EXPECT_EQ(e.Code, BRISEL_INVALIDFILTER) << c.Text;
  // The ending comes from the verifier's default context text, since the harness leaves
  // ContextText alone.
  EXPECT_EQ(e.Detail, std::string(c.Detail) + " in filter expression") << c.Text;
  EXPECT_EQ(e.Line, c.Line) << c.Text;
  EXPECT_EQ(e.Column, c.Column) << c.Text;
}

// These prefixes end just before the name of the offending operand. The order of the type names is
// part of the expected text, so a change in how the verifier lists types shows up in many cases at
// once.
constexpr const char* Strings = "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found ";
constexpr const char* Dates = "Expected NULL, Date, Time, or Timestamp expression but instead found ";
constexpr const char* Ints =
    "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found ";
constexpr const char* Nums =
    "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead found ";
constexpr const char* BNums =
    "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
    "instead found ";
// The types taken as a condition by IF and CASE WHEN. Integers count as conditions there, whereas
// NOT, and AND without wrapping, take Boolean alone.
constexpr const char* Conditions =
    "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found ";
// The list for the left side of an equality. WideChar is absent from it, which is why Wide = Name
// is refused at its first operand.
constexpr const char* Everything =
    "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, "
    "Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB expression but instead found ";
constexpr const char* Length = "Length argument must be greater than 0 and less than or equal to 512";

// The standard library version in use need not join a character pointer and a string_view, so the
// cases rely on this overload. They wrap the found name in a string_view because two plain
// pointers cannot be added at all.
std::string operator+(const char* a, std::string_view b) { return std::string(a) + std::string(b); }
// Keeps the case texts alive for the whole run.
const char* Keep(std::string s) {
  // Each string sits behind its own unique_ptr. Stored directly in the vector, a short string
  // could keep its characters inside the object, and the returned pointer would dangle once the
  // vector grew.
  static std::vector<std::unique_ptr<std::string>> texts;
  texts.push_back(std::make_unique<std::string>(std::move(s)));
  return texts.back()->c_str();
}

// The operand blamed is the first that does not fit: Wide = Name fails on the left, StartTime =
// BirthDate on the right, because Time is accepted and then sets what may follow. Lengths are
// compared as full values: VARCHAR(4294967297) is 2^32 + 1 and must not pass as 1. VARCHAR takes
// 512 and refuses 513, WIDECHAR takes 256 and refuses 257. REPEAT('ab', 1000) has 2001 bytes, and
// repeating that 1000 times gives 2000 * 1000 + 1 = 2000001, above the limit of 1048576. Such size
// errors point at the operator or call.
INSTANTIATE_TEST_SUITE_P(
    Errors, VerifierErrorTest,
    ::testing::Values(
        // Operand types of operators.
        TErrorCase{"Name + 1", Keep(Strings + std::string_view("1")), 1, 8},
        TErrorCase{"Qty = 1 AND\n  Name + 1 = 'a'", Keep(Strings + std::string_view("1")), 2, 10},
        TErrorCase{"Name IN (1, 2)", Keep(Strings + std::string_view("1")), 1, 10},
        TErrorCase{"Name IN ('a', 'b',\n  -3)", Keep(Strings + std::string_view("-3")), 2, 3},
        TErrorCase{"Name = Wide", "Expected NULL, FixedChar, GUID, or String expression but instead found Wide", 1, 8},
        TErrorCase{"Wide = Name", Keep(Everything + std::string_view("Wide")), 1, 1},
        TErrorCase{"'a' || NULL", Keep(Strings + std::string_view("NULL")), 1, 8, false},
        // The NULL of IS NULL is named by its keyword.
        TErrorCase{"Qty IS NULL", Keep(BNums + std::string_view("NULL")), 1, 8, false},
        TErrorCase{"Qty IS NOT null", Keep(BNums + std::string_view("NULL")), 1, 12, false},
        TErrorCase{"NOT NULL", "Expected NULL, Boolean expression but instead found NULL", 1, 5, false},
        TErrorCase{"Qty LIKE 'a%'", "Expected NULL, Memo expression but instead found Qty", 1, 1},
        TErrorCase{"Name LIKE 'a' ESCAPE 1", "Expected NULL, Memo expression but instead found 1", 1, 22},
        TErrorCase{"Flag > TRUE",
                   "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, "
                   "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead "
                   "found Flag",
                   1, 1},
        TErrorCase{"Picture = Picture", "Expected NULL expression but instead found Picture", 1, 11},
        TErrorCase{"Data + 'x'", "Expected NULL expression but instead found 'x'", 1, 8},
        TErrorCase{"Picture + 'x'",
                   "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
                   "Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead found Picture",
                   1, 1},
        TErrorCase{"Qty AND Flag", "Expected NULL, Boolean expression but instead found Qty", 1, 1},
        TErrorCase{"NOT Qty", "Expected NULL, Boolean expression but instead found Qty", 1, 5},
        TErrorCase{"-Name", Keep(Nums + std::string_view("Name")), 1, 2},
        TErrorCase{"BirthDate + Price", Keep(Ints + std::string_view("Price")), 1, 13},
        TErrorCase{"BirthDate - StartTime",
                   "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Date expression but instead found "
                   "StartTime",
                   1, 13},
        TErrorCase{"Qty - BirthDate", Keep(Nums + std::string_view("BirthDate")), 1, 7},
        TErrorCase{"Qty MOD Price", Keep(Ints + std::string_view("Price")), 1, 9},
        TErrorCase{"MOD(Qty, Price)", Keep(Ints + std::string_view("Price")), 1, 10},
        TErrorCase{"Raw = Qty", "Expected NULL, Bytes, or VarBytes expression but instead found Qty", 1, 7},
        TErrorCase{"Raw > Flag", "Expected NULL, Bytes, or VarBytes expression but instead found Flag", 1, 7},
        TErrorCase{"StartTime = BirthDate", "Expected NULL, Time expression but instead found BirthDate", 1, 13},
        TErrorCase{"Flag = Price", Keep(Conditions + std::string_view("Price")), 1, 8},
        TErrorCase{"Qty BETWEEN 'a' AND 5", Keep(BNums + std::string_view("'a'")), 1, 13},
        // Date and time texts.
        TErrorCase{"BirthDate = '2001-02-30'", Keep(Dates + std::string_view("'2001-02-30'")), 1, 13},
        TErrorCase{"EXTRACT(YEAR FROM 'abc')", Keep(Dates + std::string_view("'abc'")), 1, 19},
        TErrorCase{"EXTRACT(YEAR FROM Qty)", Keep(Dates + std::string_view("Qty")), 1, 19},
        // Columns and kinds.
        TErrorCase{"Nope = 1", "Expected column name but instead found Nope", 1, 1},
        TErrorCase{"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b'", 1, 19},
        TErrorCase{"LASTAUTOINC(Name)", "Expected constant value but instead found Name", 1, 13},
        // Functions.
        TErrorCase{"SUM(Name)", Keep(Nums + std::string_view("Name")), 1, 5},
        TErrorCase{"STDDEV(Name)", Keep(Nums + std::string_view("Name")), 1, 8},
        TErrorCase{"MIN(Flag)",
                   "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
                   "Float, BCD, Date, Time, or Timestamp expression but instead found Flag",
                   1, 5},
        TErrorCase{"AVG(Name)",
                   "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or "
                   "Timestamp expression but instead found Name",
                   1, 5},
        TErrorCase{"LIST(Qty)", "Expected NULL, Memo expression but instead found Qty", 1, 6},
        TErrorCase{"SUBSTRING(Name FROM 'a')", Keep(Ints + std::string_view("'a'")), 1, 21},
        TErrorCase{"IF(Name THEN 1 ELSE 2)", Keep(Conditions + std::string_view("Name")), 1, 4},
        TErrorCase{"CASE WHEN Name THEN 1 END", Keep(Conditions + std::string_view("Name")), 1, 11},
        TErrorCase{"COALESCE(Qty, 'a')", Keep(BNums + std::string_view("'a'")), 1, 15},
        TErrorCase{"Twice('a')", Keep(BNums + std::string_view("'a'")), 1, 7},
        TErrorCase{"COALESCE(NULL, NULL)", "At least one of the COALESCE expression arguments must be a non-NULL value",
                   1, 10},
        TErrorCase{"IF(Flag, NULL, NULL)", "At least one of the IF expression arguments must be a non-NULL value", 1,
                   10},
        TErrorCase{"CASE WHEN Flag THEN NULL END",
                   "At least one of the CASE..THEN expression arguments must be a non-NULL value", 1, 21},
        // CAST.
        TErrorCase{"CAST(Flag AS DATE)",
                   "Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but instead "
                   "found Flag",
                   1, 6},
        TErrorCase{"CAST(BirthDate AS INTEGER)",
                   "Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
                   "LargeInt, Currency, Float, or BCD expression but instead found BirthDate",
                   1, 6},
        TErrorCase{"CAST(Qty AS VARCHAR(0))", Length, 1, 1}, TErrorCase{"CAST(Qty AS VARCHAR(513))", Length, 1, 1},
        TErrorCase{"CAST(Qty AS VARCHAR(4294967297))", Length, 1, 1},
        TErrorCase{"CAST(Name AS WIDECHAR(257))", Length, 1, 1}, TErrorCase{"CAST(Name AS BYTES(0))", Length, 1, 1},
        TErrorCase{"CAST(Name AS VARBYTES(513))", Length, 1, 1},
        TErrorCase{"CAST(Qty AS VARCHAR(Name))", Keep(Ints + std::string_view("Name")), 1, 21},
        TErrorCase{"CAST(Qty AS VARCHAR(?))", Keep(Ints + std::string_view("?")), 1, 21},
        TErrorCase{"CAST(Qty AS DECIMAL(10,5))",
                   "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0", 1, 24},
        TErrorCase{"CAST(Name AS DECIMAL(10, 'a'))", Keep(Ints + std::string_view("'a'")), 1, 26},
        // Sizes are checked, never wrapped.
        TErrorCase{"REPEAT('ab', 2000000000)", "Maximum expression result size (1048576 bytes) exceeded", 1, 1},
        TErrorCase{"REPEAT(REPEAT('ab', 1000), 1000)", "Maximum expression result size (1048576 bytes) exceeded", 1, 1},
        TErrorCase{"Huge + Huge", "Maximum expression result size (1048576 bytes) exceeded", 1, 6},
        TErrorCase{"CONCAT(Huge, Huge)", "Maximum expression result size (1048576 bytes) exceeded", 1, 1}));

TEST(ExpressionVerifier, SqlErrorsCarryTheirCodeContextAndPlace) {
  TVerifierHarness h;
  // Error code and context belong to the verifier's Errors object, so the same check can report
  // for SQL statements or for filters.
  h.Verifier.Errors.ErrorCode = BRISEL_SQLPARSE;
  h.Verifier.Errors.ContextText = "SELECT SQL statement";
  h.Parser.SetText("Qty +\n  Name", 4, 10);
  // Loads the first token. ParseExpression starts from the current token, so it needs this call
  // after SetText.
  h.Parser.NextToken();
  auto tree = h.Parser.ParseExpression(Sql);
  const TRaised e = Raised([&] { h.Verifier.VerifyExpression(tree.get(), false, true); });
  EXPECT_EQ(e.Code, BRISEL_SQLPARSE);
  EXPECT_EQ(e.Message,
            "Brisel Engine Error # 11949 SQL parsing error - Expected NULL, SmallInt, Word, AutoInc, "
            "Integer, LargeInt, Currency, Float, BCD, Date, Time, or Timestamp expression but instead found Name in "
            "SELECT SQL statement at line 5, column 3");

  // Switches the same verifier back to filter errors. This message carries the table name set by
  // the harness, which the SQL message above leaves out.
  h.Verifier.Errors.ErrorCode = BRISEL_INVALIDFILTER;
  h.Verifier.Errors.ContextText = "filter expression";
  const TRaised f = Raised([&] { h.Run("Nope"); });
  EXPECT_EQ(f.Message,
            "Brisel Engine Error # 10051 Filter error for the table 'Box' - Expected column name but instead found "
            "Nope in filter expression at line 1, column 1");
}

TEST(ExpressionVerifier, KindListsAndPlacedMessages) {
  TVerifierHarness h;
  auto tree = ParseText(h.Parser, "a + b *\n c", FilterFlags);
  const TExpToken& sum = *tree;
  // Runs a call that must raise and keeps the detail text, without code, line or column.
  auto detail = [&](const std::function<void()>& call) { return Raised(call).Detail; };
  // Two kinds are joined by a comma and "or", a single kind stands alone, and the found part is
  // the node's own text.
  EXPECT_EQ(detail([&] { h.Verifier.RequireColumnOrConstant(sum); }),
            "Expected column name, or constant value but instead found + in filter expression");
  EXPECT_EQ(detail([&] { h.Verifier.RequireConstant(*sum.Left); }),
            "Expected constant value but instead found a in filter expression");
  EXPECT_EQ(detail([&] {
              h.Verifier.RaiseExpectedKind(sum, {TExpKind::Unary, TExpKind::Binary, TExpKind::Function});
            }),
            "Expected unary operator, binary operator, or function name but instead found + in filter expression");
  EXPECT_EQ(detail([&] {
              h.Verifier.RaiseExpectedKind(sum, {TExpKind::PartialCompare, TExpKind::Extended});
            }),
            "Expected compare operator, or extended binary operator but instead found + in filter expression");
  // The accepting case: a column passes without raising anything. An exception here would fail the
  // test.
  h.Verifier.RequireColumnOrConstant(*sum.Left);

  // At the node itself, or at the one of its expression that stands last.
  const TRaised atNode = Raised([&] { h.Verifier.RaiseErrorAt(sum, "Invalid column expression"); });
  EXPECT_EQ(atNode.Detail, "Invalid column expression in filter expression");
  EXPECT_EQ(atNode.Line, 1);
  // The plus sign is the third character of the text, so the error lands on the operator and not
  // on the start of its expression.
  EXPECT_EQ(atNode.Column, 3);
  const TRaised atLast = Raised([&] { h.Verifier.RaiseErrorAtToken(sum, "Invalid column expression"); });
  EXPECT_EQ(atLast.Line, 2);
  EXPECT_EQ(atLast.Column, 2);
}

// Nodes that come without text (a tree read from a stream) are still named:
// an error never reads "found  in".
TEST(ExpressionVerifier, NodesWithoutTextAreNamedByWhatTheyAre) {
  TVerifierHarness h;
  auto tree = ParseText(h.Parser, "a + NULL", FilterFlags);
  TExpToken& sum = *tree;
  // Clears what the parser filled in, leaving kind, column name and value as the sources for a
  // name.
  sum.Text.clear();
  sum.Left->Text.clear();
  sum.Right->Text.clear();
  // Three fallbacks: an operator is called by its kind, a column by its column name, and a
  // constant without a value by NULL.
  const struct {
    const TExpToken* Node;
    const char* Found;
  } cases[] = {{&sum, "binary operator"}, {sum.Left.get(), "a"}, {sum.Right.get(), "NULL"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Raised([&] { h.Verifier.RaiseExpectedKind(*c.Node, {TExpKind::Function}); }).Detail,
              std::string("Expected function name but instead found ") + c.Found + " in filter expression");
  }
  // A default-constructed node offers none of these, so the general word is used and the message
  // still has something after "found".
  TExpToken bare;
  EXPECT_EQ(FoundText(bare), "expression");
}

// ---------------------------------------------------------------------------
// Rewrites

TEST(ExpressionVerifier, ConditionsBecomeComparisonsWithTrue) {
  struct Case {
    const char* Text;
    // The tree as Dump writes it: b, u and f stand for binary, unary and function nodes, followed
    // by the code and the operands in parentheses. For the first case, b3 is the added "=" and its
    // operands are the column and TRUE.
    const char* Shape;
  };
  // Wrapping reaches the root, the operands of AND, OR and NOT, and the conditions of CASE WHEN,
  // if their type is Boolean or an integer. Name and Price therefore stay bare, and so does the
  // first argument of IF. Comparisons are left as they are, so Flag = TRUE is not wrapped again.
  // The null at the end of the CASE results stands for the absent ELSE.
  const Case cases[] = {
      {"Flag", "b3(col:Flag,true)"},
      {"Flag AND Qty", "b10(b3(col:Flag,true),b3(col:Qty,true))"},
      {"NOT Flag", "u9(b3(col:Flag,true))"},
      {"Flag OR Qty > 1", "b11(b3(col:Flag,true),b5(col:Qty,int:1))"},
      {"Flag = TRUE", "b3(col:Flag,true)"},
      {"Flag AND (Qty = 1)", "b10(b3(col:Flag,true),b3(col:Qty,int:1))"},
      {"Name", "col:Name"},
      {"Price", "col:Price"},
      {"1", "b3(int:1,true)"},
      {"TEXTSEARCH('a' IN Name)", "b3(f94(str:a,col:Name),true)"},
      {"CAST(Qty AS BOOLEAN) OR Small", "b11(b3(f50(col:Qty),true),b3(col:Small,true))"},
      {"IF(Flag, Qty, 0)", "b3(f67(col:Flag,col:Qty,int:0),true)"},
      {"IsBig(Price)", "b3(f98(col:Price),true)"},
      {"CASE WHEN Flag AND Big THEN 1 END = 1",
       "b3(f106(f107(b10(b3(col:Flag,true),b3(col:Big,true))),f108(int:1,null)),int:1)"},
  };
  for (const Case& c : cases) {
    TVerifierHarness h;
    auto tree = h.Run(c.Text, {FilterFlags, true, true});
    EXPECT_EQ(Dump(tree.get()), c.Shape) << c.Text;
    // The verifier gets a plain pointer and cannot replace the caller's owner, so the root object
    // itself becomes the "=" and its old content moves to a new node below. The root must not gain
    // a parent by that.
    EXPECT_EQ(tree->Parent, nullptr) << c.Text;
  }
  // Without WrapConditions nothing is rewritten.
  TVerifierHarness h;
  EXPECT_EQ(Dump(h.Run("Flag", {FilterFlags, false, true}).get()), "col:Flag");
}

// Every node's Parent is the node that holds it.
void ExpectParentsLinked(const TExpToken& node) {
  // Missing operands and empty argument slots are skipped. For the others the link is checked
  // first and then the subtree below.
  auto check = [&node](const TExpToken* child) {
    if (child == nullptr) return;
    EXPECT_EQ(child->Parent, &node) << child->Text;
    ExpectParentsLinked(*child);
  };
  check(node.Left.get());
  check(node.Right.get());
  for (const auto& argument : node.Arguments) check(argument.get());
}

TEST(ExpressionVerifier, WrappedNodesKeepTheirPlaceAndContent) {
  TVerifierHarness h;
  // Wrapping moves nodes down by one level, which is where a stale Parent would show. CAST is
  // Boolean and gets wrapped, while Qty > 1 is a comparison already and does not.
  auto tree = h.Run("Qty > 1 AND CAST(UPPER(Name) AS BOOLEAN)", {FilterFlags, true, true});
  ExpectParentsLinked(*tree);
  const TExpToken& wrapped = *tree->Right;
  EXPECT_EQ(wrapped.Text, "=");
  EXPECT_EQ(TypeOf(wrapped), Bool);
  EXPECT_EQ(wrapped.Line, 1);
  // The new "=" takes the place of the expression it wraps, column 13 where CAST begins, so later
  // errors still point into the original text.
  EXPECT_EQ(wrapped.Column, 13);
  const TExpToken& cast = *wrapped.Left;
  EXPECT_EQ(cast.Code, TExpCode::Cast);
  EXPECT_EQ(cast.Text, "CAST");
  EXPECT_EQ(cast.Column, 13);
  EXPECT_EQ(TypeOf(cast), Bool);
  EXPECT_EQ(cast.GetArgument(0)->Code, TExpCode::Upper);
  EXPECT_EQ(wrapped.Right->Text, "TRUE");
  // TRUE is stored as the word value 1.
  EXPECT_EQ(wrapped.Right->GetWord(), 1);
  EXPECT_EQ(ExpressionToText(tree.get()), "Qty > 1 AND CAST(UPPER(Name),BOOLEAN) = TRUE");

  // A column moved below its "=" keeps its binding.
  auto flag = h.Run("Flag", {FilterFlags, true, true});
  // Flag is the eighth column of the table. The binding has to move along with the content, or the
  // comparison would read no field.
  EXPECT_EQ(flag->Left->FieldNumber, 8);
  EXPECT_EQ(flag->Left->ColumnName, "Flag");
  // The root object used to be the column itself, so its field number and name must be cleared
  // when it turns into the operator.
  EXPECT_EQ(flag->FieldNumber, 0);
  EXPECT_TRUE(flag->ColumnName.empty());
}

TEST(ExpressionVerifier, DateTextsBecomeValuesOfTheirPartner) {
  TVerifierHarness h;
  // Dates are stored as day numbers. The expected value comes from the same date library, which
  // avoids a fixed number here.
  const std::int32_t day = static_cast<std::int32_t>(DayNumberOfDate(2001, 2, 3));
  auto tree = h.Run("BirthDate = '2001-02-03'");
  EXPECT_EQ(TypeOf(*tree->Right), (TType{T::Date, S::None, 4, 0}));
  EXPECT_EQ(tree->Right->GetInt32(), day);
  // The text stays as written although type and value have changed, so messages still show what
  // the user typed.
  EXPECT_EQ(tree->Right->Text, "'2001-02-03'");

  // The partner may stand on either side: here the text is the left operand.
  tree = h.Run("'2001-02-03' < BirthDate");
  EXPECT_EQ(tree->Left->DataType, T::Date);
  EXPECT_EQ(tree->Left->GetInt32(), day);

  tree = h.Run("StartTime > '10:30'");
  EXPECT_EQ(TypeOf(*tree->Right), (TType{T::Time, S::None, 4, 0}));
  // Times count milliseconds since midnight: 10.5 hours * 3600000 = 37800000.
  EXPECT_EQ(tree->Right->GetInt32(), 37'800'000);

  tree = h.Run("Stamp < '2001-02-03 10:00'");
  EXPECT_EQ(TypeOf(*tree->Right), (TType{T::Timestamp, S::None, 8, 0}));
  // Time stamps are a floating-point count of milliseconds: the day number times the milliseconds
  // of a day, plus 10 hours * 3600000 = 36000000.
  EXPECT_EQ(tree->Right->GetFloat(), double(day) * MSecsPerDay + 36'000'000.0);

  tree = h.Run("BirthDate BETWEEN '2001-01-01' AND '2001-02-03'");
  // Argument 0 is the tested value; arguments 1 and 2 are the lower and upper bounds, and both are
  // converted.
  EXPECT_EQ(tree->GetArgument(1)->GetInt32(), DayNumberOfDate(2001, 1, 1));
  EXPECT_EQ(tree->GetArgument(2)->GetInt32(), day);

  tree = h.Run("CURRENT_DATE IN ('2001-02-03', '2001-01-01')");
  // Scratch node handed to every ListOperandAt call below. It is shared, so each result is read
  // before the next call is made.
  TExpToken constant;
  EXPECT_EQ(TypeOf(*ListOperandAt(*tree, 0, constant)), (TType{T::Date, S::None, 4, 0}));
  EXPECT_EQ(ListOperandAt(*tree, 0, constant)->GetInt32(), day);
  EXPECT_EQ(ListOperandAt(*tree, 1, constant)->GetInt32(), DayNumberOfDate(2001, 1, 1));
  EXPECT_EQ(ListOperandAt(*tree, 1, constant)->Text, "'2001-01-01'");

  // EXTRACT reads its text as a date, else a time, else a time stamp.
  tree = h.Run("EXTRACT(YEAR FROM '2001-02-03')");
  EXPECT_EQ(TypeOf(*tree->GetArgument(0)), (TType{T::Date, S::None, 4, 0}));
  EXPECT_EQ(tree->GetArgument(0)->GetInt32(), day);
  tree = h.Run("EXTRACT(HOUR FROM '10:30')");
  EXPECT_EQ(TypeOf(*tree->GetArgument(0)), (TType{T::Time, S::None, 4, 0}));
  tree = h.Run("EXTRACT(HOUR FROM '2001-02-03 10:00')");
  EXPECT_EQ(TypeOf(*tree->GetArgument(0)), (TType{T::Timestamp, S::None, 8, 0}));
  EXPECT_EQ(tree->GetArgument(0)->GetFloat(), double(day) * MSecsPerDay + 36'000'000.0);

  // Texts against other texts stay texts.
  tree = h.Run("Name = '2001-02-03'");
  EXPECT_EQ(tree->Right->DataType, T::String);
}

TEST(ExpressionVerifier, NullIfGetsAWorkNodeForItsComparison) {
  TVerifierHarness h;
  auto tree = h.Run("NULLIF(Qty, 0)");
  // An assertion that ends the test, because the next line dereferences the third argument.
  ASSERT_EQ(tree->ArgumentCount(), 3u);
  const TExpToken& work = *tree->GetArgument(2);
  // The verifier appends a third argument to the two written ones: a Boolean node that belongs to
  // the NULLIF call and is linked to it like any other child.
  EXPECT_EQ(TypeOf(work), Bool);
  EXPECT_EQ(work.Parent, tree.get());

  // Verifying again replaces it; wrapped, it stays with the NULLIF call.
  h.Verifier.VerifyExpression(tree.get(), false, true);
  // A second pass must not append another node, or the argument count would grow with each
  // verification.
  EXPECT_EQ(tree->ArgumentCount(), 3u);
  auto wrapped = h.Run("NULLIF(Flag, FALSE)", {FilterFlags, true, true});
  // The first false is the written constant and the second is the work node. The added "=" is
  // placed around the whole call, so the work node moves down with it.
  EXPECT_EQ(Dump(wrapped.get()), "b3(f105(col:Flag,false,false),true)");
  ExpectParentsLinked(*wrapped);
}

// ---------------------------------------------------------------------------
// Columns, parameters and the other hooks

TEST(ExpressionVerifier, EveryColumnIsBoundOnceAndStarNever) {
  TVerifierHarness h;
  h.Run("COUNT(*) + SUM(Qty) + MAX(LENGTH(Name))");
  // Names arrive from left to right, and a column inside nested calls is found too. The star of
  // COUNT(*) is not looked up.
  EXPECT_EQ(h.BoundNames, (std::vector<std::string>{"Qty", "Name"}));

  // Without a callback columns stay untyped and pass only as untyped.
  TExpressionVerifier plain;
  auto tree = ParseText("a + 1 > b");
  // With untyped operands allowed, a + 1 has no type, yet the comparison around it is still
  // Boolean.
  plain.VerifyExpression(tree.get(), false, true);
  EXPECT_EQ(TypeOf(*tree), Bool);
  // The same tree with untyped operands refused: the walk stops at a, the first column without a
  // type.
  EXPECT_EQ(Raised([&] { plain.VerifyExpression(tree.get(), false, false); }).Detail,
            "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
            "Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead found a in filter expression");
}

TEST(ExpressionVerifier, AggregatesOnlyWhereTheGrammarTakesThem) {
  TVerifierHarness h;
  // The text is the same kind of condition that passes with the Sql flags below, so the flags
  // alone decide whether an aggregate is taken.
  EXPECT_EQ(Raised([&] {
              h.Run("SUM(Qty) > 1", {FilterFlags, true, true});
            }).Detail,
            "Invalid expression SUM found  in filter expression");
  auto tree = h.Run("SUM(Qty) > 1 AND COUNT(*) = MAX(Small)", {Sql, true, true});
  // Both sides of AND are comparisons already, so wrapping adds nothing. The star stays in the
  // tree as a column node.
  EXPECT_EQ(Dump(tree.get()), "b10(b5(f21(col:Qty),int:1),b3(f23(col:*),f25(col:Small)))");
  // SUM widens Integer to LargeInt, while MAX below keeps SmallInt; each aggregate has its own
  // type inside the comparison.
  EXPECT_EQ(TypeOf(*tree->Left->Left), Big8);
  EXPECT_EQ(TypeOf(*tree->Right->Right), (TType{T::SmallInt, S::None, 2, 0}));
}

TEST(ExpressionVerifier, SubSelectColumnIsBoundAndCompared) {
  TVerifierHarness h;
  auto tree = h.Run("Qty IN (SELECT x FROM t)");
  EXPECT_EQ(TypeOf(*tree), Bool);
  // Two lookups, first Qty and then the sub-select's column. The assertion guards the indexed
  // access that follows.
  ASSERT_EQ(h.BoundNames.size(), 2u);
  EXPECT_EQ(h.BoundNames[1], "");

  // Takes effect at the next Run, since Bind reads it each time. A text column cannot be compared
  // with the Integer on the left.
  h.SubSelectType = T::String;
  const TRaised e = Raised([&] { h.Run("Qty NOT IN (SELECT x FROM t)"); });
  // The sub-select is named by its whole source text, and the error is placed where SELECT begins,
  // just after the opening parenthesis at column 12.
  EXPECT_EQ(e.Detail,
            "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression "
            "but instead found SELECT x FROM t in filter expression");
  EXPECT_EQ(e.Column, 13);
}

TEST(ExpressionVerifier, TableFunctionsAskForTheirTableOnce) {
  TVerifierHarness h;
  std::vector<std::string> tables;
  // Its address alone matters. It is declared before the tree that comes to point at it, so it
  // outlives that tree.
  TExpressionBinding bound;
  // The callback is expected to set Binding on the call node. A node that has one is not asked
  // about again, so the second verification below leaves the count at 2.
  h.Verifier.SetTableFunctionCallback([&](TExpToken& call, const std::string& table) {
    tables.push_back(table);
    call.Binding = &bound;
  });
  auto tree = h.Run("LASTAUTOINC('Box') + IDENT_CURRENT('Folder')");
  // The table names arrive without their quotes, in the order of the calls.
  EXPECT_EQ(tables, (std::vector<std::string>{"Box", "Folder"}));
  h.Verifier.VerifyExpression(tree.get(), false, true);
  EXPECT_EQ(tables.size(), 2u);
  EXPECT_EQ(tree->Left->Binding, &bound);
}

TEST(ExpressionVerifier, CustomFunctionsWithoutCatalogAreNotChecked) {
  TVerifierHarness h;
  // The parser keeps its catalog, so Twice still parses as a custom function and gets its Integer
  // result. Without one in the verifier the text argument is not held against the declared Integer
  // parameter, which is an error otherwise.
  h.Verifier.CustomFunctions = nullptr;
  auto tree = h.Run("Twice('a')");
  EXPECT_EQ(TypeOf(*tree), Int4);
}

TEST(ExpressionVerifier, PartialComparisonsKeepTheirFieldsAndBindTheirOperands) {
  TVerifierHarness h;
  auto tree = h.Run("Name = 'Sm'");
  // Turned by hand into a partial comparison, along with the fields that belong to this kind,
  // after the normal run has typed the operands.
  tree->Kind = TExpKind::PartialCompare;
  tree->CompareLength = 2;
  tree->CaseInsensitive = true;
  tree->DataType = T::Boolean;
  // Drops the name recorded by the first run, so the check below sees the second verification
  // alone. Columns are bound again on each pass, unlike table functions.
  h.BoundNames.clear();
  h.Verifier.VerifyExpression(tree.get(), true, true);
  EXPECT_EQ(h.BoundNames, (std::vector<std::string>{"Name"}));
  // Wrapping is on and the root is Boolean, yet it must not be placed under a "= TRUE". Length and
  // case setting have to survive as well.
  EXPECT_EQ(tree->Kind, TExpKind::PartialCompare);
  EXPECT_EQ(tree->CompareLength, 2);
  EXPECT_TRUE(tree->CaseInsensitive);
  EXPECT_EQ(tree->Left->Parent, tree.get());
}

TEST(ExpressionVerifier, VerifyingTwiceChangesNothing) {
  // Each text holds something a second pass could spoil: a converted date constant that is no
  // longer a text, an added comparison that could be wrapped again, or the extra argument of
  // NULLIF.
  const char* texts[] = {
      "BirthDate = '2001-02-03' AND Flag",
      "EXTRACT(DAY FROM '2001-02-03') + LENGTH(UPPER(Name)) > 3 OR Qty",
      "COALESCE(NULL, Price, Qty) * 2 > ABS(Amount) AND NULLIF(Small, 1) = 2",
      "CASE Qty WHEN 1 THEN 'a' ELSE Name END LIKE 'a%'",
  };
  for (const char* text : texts) {
    TVerifierHarness h;
    auto tree = h.Run(text, {Sql, true, true});
    const std::string shape = Dump(tree.get());
    // The serialised form is compared as well as the dump, so differences that the short text form
    // does not show can still be caught.
    const auto bytes = WriteExpressionTree(tree.get());
    h.Verifier.VerifyExpression(tree.get(), true, true);
    EXPECT_EQ(Dump(tree.get()), shape) << text;
    EXPECT_EQ(WriteExpressionTree(tree.get()), bytes) << text;
    ExpectParentsLinked(*tree);
  }
}

// ---------------------------------------------------------------------------
// Hostile trees

std::unique_ptr<TExpToken> Node(TExpKind kind, TExpCode code, const char* text) {
  auto n = std::make_unique<TExpToken>();
  n->Kind = kind;
  n->Code = code;
  n->Text = text;
  n->Line = 1;
  n->Column = 1;
  return n;
}

std::unique_ptr<TExpToken> IntegerConstant(std::int32_t value) {
  // The text is "1" whatever the value is. Tests that depend on the number read the value, not the
  // text.
  auto n = Node(TExpKind::Constant, TExpCode::None, "1");
  n->DataType = T::Integer;
  n->SetInt32(value);
  return n;
}

TEST(ExpressionVerifier, DeepTreesAreRefusedNotOverflowed) {
  // A chain of unary minus signs, built by hand: no parser bounds it.
  auto chain = [](int height) {
    // The constant counts as the first level, so the loop starts at 1 and height is the number of
    // nodes on the path.
    std::unique_ptr<TExpToken> tree = IntegerConstant(1);
    for (int i = 1; i < height; ++i) {
      auto sign = Node(TExpKind::Unary, TExpCode::Negate, "-");
      sign->Left = std::move(tree);
      tree = std::move(sign);
    }
    return tree;
  };
  TExpressionVerifier verifier;
  // Exactly at the limit and still accepted; one more sign below is refused. Keep both cases when
  // the limit changes, since they pin the boundary from each side.
  auto fits = chain(MaxExpressionDepth);
  verifier.VerifyExpression(fits.get(), true, true);
  EXPECT_EQ(TypeOf(*fits), Int4);

  auto tooDeep = chain(MaxExpressionDepth + 1);
  EXPECT_EQ(Raised([&] { verifier.VerifyExpression(tooDeep.get(), true, true); }).Detail,
            "Expression nested too deeply in filter expression");
  // The walk's own count is back to zero after the error.
  verifier.VerifyExpression(fits.get(), true, true);
}

TEST(ExpressionVerifier, MalformedTreesAreRefused) {
  TExpressionVerifier verifier;
  // Takes the tree over and keeps it alive until the message has been copied out. It is freed on
  // return, so each case builds its own.
  auto detail = [&](std::unique_ptr<TExpToken> tree) {
    return Raised([&] { verifier.VerifyExpression(tree.get(), false, true); }).Detail;
  };
  auto sum = Node(TExpKind::Binary, TExpCode::Add, "+");
  // Only the left operand is set. The missing right one must lead to an error and not to a null
  // access.
  sum->Left = IntegerConstant(1);
  EXPECT_EQ(detail(std::move(sum)), "Invalid expression + found  in filter expression");

  EXPECT_EQ(detail(Node(TExpKind::Unary, TExpCode::Not, "NOT")), "Invalid expression NOT found  in filter expression");

  auto substring = Node(TExpKind::Function, TExpCode::Substring, "SUBSTRING");
  substring->SetArgument(1, IntegerConstant(1));  // the text is missing
  EXPECT_EQ(detail(std::move(substring)), "Invalid expression SUBSTRING found  in filter expression");

  auto between = Node(TExpKind::Extended, TExpCode::Between, "BETWEEN");
  between->SetArgument(0, IntegerConstant(1));
  // BETWEEN needs three arguments; the upper bound at index 2 is absent.
  between->SetArgument(1, IntegerConstant(2));
  EXPECT_EQ(detail(std::move(between)), "Invalid expression BETWEEN found  in filter expression");

  auto coalesce = Node(TExpKind::Function, TExpCode::Coalesce, "COALESCE");
  coalesce->SetArgument(1, IntegerConstant(1));  // a gap in an open list
  EXPECT_EQ(detail(std::move(coalesce)), "Invalid expression COALESCE found  in filter expression");

  // CASE holds two lists. The results may outnumber the conditions by one, for the ELSE, so one
  // condition allows two results and the third makes the tree invalid.
  auto caseNode = Node(TExpKind::Function, TExpCode::Case, "CASE");
  auto conditions = Node(TExpKind::Function, TExpCode::CaseWhenList, "CASE");
  conditions->SetArgument(0, IntegerConstant(1));
  auto results = Node(TExpKind::Function, TExpCode::CaseResultList, "CASE");
  results->SetArgument(0, IntegerConstant(1));
  results->SetArgument(1, IntegerConstant(2));
  results->SetArgument(2, IntegerConstant(3));  // one result too many
  caseNode->SetArgument(0, std::move(conditions));
  caseNode->SetArgument(1, std::move(results));
  EXPECT_EQ(detail(std::move(caseNode)), "Invalid expression CASE found  in filter expression");

  auto custom = Node(TExpKind::Function, TExpCode::CustomFunction, "Twice");
  TTestCatalog catalog;
  // Set late because the cases above need no catalog. Twice is then known but lacks its declared
  // argument, while Thrice is unknown, and the two give different messages.
  verifier.CustomFunctions = &catalog;
  EXPECT_EQ(detail(std::move(custom)), "Invalid expression Twice found  in filter expression");
  EXPECT_EQ(detail(Node(TExpKind::Function, TExpCode::CustomFunction, "Thrice")),
            "Expected function name but instead found Thrice in filter expression");

  // Kinds that hold nothing to type are left alone.
  auto reserved = Node(TExpKind::Reserved, TExpCode::None, "");
  // Even with wrapping on, such a root keeps its empty type and raises nothing.
  verifier.VerifyExpression(reserved.get(), true, true);
  EXPECT_EQ(TypeOf(*reserved), Untyped);
}

TEST(ExpressionVerifier, SizesOfTypeNamesAreRangeChecked) {
  // Column definitions size their types through ApplyTypeSize without a
  // CAST source.
  TExpressionVerifier verifier;
  // Makes a typed column without a size, the state in which ApplyTypeSize is expected to fill it
  // in.
  auto column = [](TDataType type, TSubType subType) {
    auto n = Node(TExpKind::Column, TExpCode::None, "c");
    n->DataType = type;
    n->SubType = subType;
    return n;
  };
  auto varchar = column(T::String, S::None);
  verifier.ApplyTypeSize(*varchar);
  // With no length argument the size is 10 as it stands. A written length of 60 gives 61 below,
  // one more for the terminator.
  EXPECT_EQ(TypeOf(*varchar), (TType{T::String, S::None, 10, 0}));
  // The length sits in slot 1, as it does in a CAST, whose slot 0 holds the source. Here slot 0
  // stays empty and must be tolerated.
  varchar->SetArgument(1, IntegerConstant(60));
  verifier.ApplyTypeSize(*varchar);
  EXPECT_EQ(varchar->GetDataSize(), 61);

  auto blob = column(T::Blob, S::Memo);
  verifier.ApplyTypeSize(*blob);
  // Without a source to copy a size from, a blob gets 0, where CAST(Name AS MEMO) takes over the
  // 31 of Name.
  EXPECT_EQ(TypeOf(*blob), (TType{T::Blob, S::Memo, 0, 0}));

  auto bytes = column(T::Bytes, S::None);
  auto wide = IntegerConstant(0);
  wide->DataType = T::LargeInt;
  // The shift is done before the "or", giving 4294967312. Its low 32 bits are 16, a valid length,
  // so the check has to look at all 64 bits to refuse it.
  wide->SetInt64(std::int64_t{1} << 32 | 16);  // not 16
  bytes->SetArgument(1, std::move(wide));
  EXPECT_EQ(Raised([&] { verifier.ApplyTypeSize(*bytes); }).Detail, std::string(Length) + " in filter expression");

  auto money = column(T::Float, S::Money);
  verifier.ApplyTypeSize(*money);
  // Types of fixed width get their size without any argument.
  EXPECT_EQ(TypeOf(*money), (TType{T::Float, S::Money, 8, 0}));
}

// ---------------------------------------------------------------------------
// Result-type rules on their own

// The sets the checks are written in hold exactly the codes of their lists.
TEST(ExpressionVerifier, TypeSetsHoldTheirListedCodes) {
  struct TTypeCase {
    const char* Name;
    TDataTypeSet Set;
    // The numeric enumerator values, written out on purpose: a renumbered type fails here just as
    // a changed set does.
    std::vector<int> Codes;
  };
  const TTypeCase typeCases[] = {
      {"All", TypeSet::All, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}},
      {"Num", TypeSet::Num, {5, 6, 7, 8, 12, 18}},
      {"Int", TypeSet::Int, {5, 6, 12, 18}},
      {"BInt", TypeSet::BInt, {4, 5, 6, 12, 18}},
      {"BNum", TypeSet::BNum, {4, 5, 6, 7, 8, 12, 18}},
      {"DNum", TypeSet::DNum, {2, 5, 6, 7, 8, 10, 11, 12, 18}},
      {"Dts", TypeSet::Dts, {2, 11}},
      {"Dtt", TypeSet::Dtt, {2, 10, 11}},
      {"Bytes", TypeSet::Bytes, {9, 15}},
  };
  for (const TTypeCase& c : typeCases) {
    // All 256 byte values are tried, so a code that is wrongly contained is noticed as well as one
    // that is missing, including codes far above the listed ones.
    for (int code = 0; code < 256; ++code) {
      const bool listed = std::find(c.Codes.begin(), c.Codes.end(), code) != c.Codes.end();
      EXPECT_EQ(c.Set.Contains(static_cast<TDataType>(code)), listed) << c.Name << " " << code;
    }
  }
  // The same check for sub types. Their codes reach 50, higher than those of the data types, so
  // the sets must tell apart a wider range.
  struct TSubTypeCase {
    const char* Name;
    TSubTypeSet Set;
    std::vector<int> Codes;
  };
  const TSubTypeCase subTypeCases[] = {
      {"S0", SubTypeSet::S0, {0}},
      {"SNum", SubTypeSet::SNum, {0, 21, 29}},
      {"SInt", SubTypeSet::SInt, {0, 29}},
      {"SStr", SubTypeSet::SStr, {0, 31, 50}},
      {"SStrM", SubTypeSet::SStrM, {0, 22, 31, 50}},
      {"SAll", SubTypeSet::SAll, {0, 21, 22, 26, 29, 31, 50}},
      {"SOrd", SubTypeSet::SOrd, {0, 21, 22, 29, 31, 50}},
  };
  for (const TSubTypeCase& c : subTypeCases) {
    for (int code = 0; code < 256; ++code) {
      const bool listed = std::find(c.Codes.begin(), c.Codes.end(), code) != c.Codes.end();
      EXPECT_EQ(c.Set.Contains(static_cast<TSubType>(code)), listed) << c.Name << " " << code;
    }
  }
}

TEST(ExpressionVerifier, BinaryResultTypesLookBothWays) {
  using V = TExpressionVerifier;
  EXPECT_EQ(V::BinaryResultType(TExpCode::Less, T::String, T::String), T::Boolean);
  EXPECT_EQ(V::BinaryResultType(TExpCode::Or, T::None, T::None), T::Boolean);
  EXPECT_EQ(V::BinaryResultType(TExpCode::Add, T::Word, T::Date), T::Date);
  // None means that the pair has no result type. The function reports it as a value and does not
  // raise.
  EXPECT_EQ(V::BinaryResultType(TExpCode::Add, T::Integer, T::Boolean), T::None);
  EXPECT_EQ(V::BinaryResultType(TExpCode::Multiply, T::Boolean, T::Float), T::Float);
  EXPECT_EQ(V::BinaryResultType(TExpCode::Subtract, T::Time, T::Time), T::Integer);
  EXPECT_EQ(V::BinaryResultType(TExpCode::Divide, T::Float, T::Bcd), T::Float);
  EXPECT_EQ(V::BinaryResultType(TExpCode::Mod, T::LargeInt, T::Word), T::LargeInt);
  // A text joined with a blob is a memo even though neither operand carries that sub type.
  EXPECT_EQ(V::BinaryResultSubType(TExpCode::Add, T::String, S::None, T::Blob, S::None), S::Memo);
  EXPECT_EQ(V::BinaryResultSubType(TExpCode::Subtract, T::Float, S::None, T::Float, S::Money), S::Money);
  // Money counts when its operand is a Float; beside an operand without a type it is dropped.
  EXPECT_EQ(V::BinaryResultSubType(TExpCode::Add, T::Float, S::None, T::None, S::Money), S::None);
  // MOD and comparisons do not pass Money on, in contrast to the subtraction above.
  EXPECT_EQ(V::BinaryResultSubType(TExpCode::Mod, T::Integer, S::Money, T::Integer, S::None), S::None);
  EXPECT_EQ(V::BinaryResultSubType(TExpCode::Equal, T::Float, S::Money, T::Float, S::None), S::None);
  EXPECT_EQ(V::UnaryResultType(TExpCode::Not, T::Integer), T::Boolean);
  EXPECT_EQ(V::UnaryResultSubType(TExpCode::Negate, S::Money), S::Money);
}

TEST(ExpressionVerifier, TreeTests) {
  // These trees are parsed but not verified, so the helpers must decide from kind, code and
  // arguments alone, without types or bindings.
  auto upper = ParseText("UPPER(Name)");
  auto upperOfText = ParseText("LOWER('a' + Name)");
  auto search = ParseText("TEXTSEARCH('a' IN Name)");
  EXPECT_TRUE(IsCaseFunction(upper.get()));
  EXPECT_TRUE(IsCaseFunctionOfColumn(upper.get()));
  EXPECT_TRUE(IsCaseFunction(upperOfText.get()));
  // LOWER is a case function, but its argument is a joined text and not a bare column, so just the
  // narrower test says no.
  EXPECT_FALSE(IsCaseFunctionOfColumn(upperOfText.get()));
  EXPECT_FALSE(IsCaseFunction(search.get()));
  EXPECT_TRUE(IsTextSearchCall(search.get()));
  // A null pointer is a valid question for both helpers called with it here and is answered with
  // false, so callers may pass an absent operand.
  EXPECT_FALSE(IsTextSearchCall(nullptr));
  EXPECT_FALSE(IsCaseFunctionOfColumn(nullptr));
}

}  // namespace
