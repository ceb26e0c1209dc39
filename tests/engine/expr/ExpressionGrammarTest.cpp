/*
 * Pins down how the parser turns text into trees, and which message, line and column it reports
 * when it cannot. Most cases sit in two tables, one of accepted texts with their tree shape and
 * printed form, one of refused texts with their error; the single tests cover what a shape does
 * not show, such as types, positions, links to queries and depth limits. A parser needs SetText,
 * then NextToken to read the first token, then ParseExpression. Its error settings, current query
 * and function catalog are fields set from outside, and small fakes stand in for the statement,
 * query and catalog.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ExprTestSupport.h"
#include "engine/expr/BuiltinFunctions.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/expr/ExpressionTree.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

// One accepted text. Shape is written in the notation of Dump: "b17(col:a,col:b)" is a binary node
// with operator code 17 over two columns. A change to the numeric operator codes therefore breaks
// these strings even if parsing is unchanged.
struct TShapeCase {
  const char* Text;
  std::uint8_t Flags;
  const char* Shape;
  const char* Printed;  // nullptr: the text itself
};

class ShapeTest : public ::testing::TestWithParam<TShapeCase> {};

TEST_P(ShapeTest, ParsesToTreeAndPrintsBack) {
  const TShapeCase& c = GetParam();
  auto tree = ParseText(c.Text, c.Flags);
  EXPECT_EQ(Dump(tree.get()), c.Shape) << c.Text;
  // Printing works from the tree, so grouping parentheses are gone: "(a OR b) AND c" prints as "a
  // OR b AND c", which would parse to a different tree. Printed text is for reading, not for
  // parsing again.
  EXPECT_EQ(ExpressionToText(tree.get()), c.Printed ? c.Printed : c.Text);
}

// F admits predicates only. Aggregates, "?", "*" and names with a table in front need Q, and the
// error table below depends on F refusing them.
constexpr std::uint8_t F = FilterFlags;
constexpr std::uint8_t Q = SqlFlags;

// Shapes show binding from loose to tight: OR, AND, NOT, comparisons, then + and -, then *, / and
// MOD. Equal ranks group to the left, so "a - b - c" is (a - b) - c. "||" shares code 17 with "+",
// and IS NULL becomes "=" against a NULL constant. A whole number takes the smallest type that
// holds it: 2147483647 is an Integer, 2147483648 a LargeInt and 9223372036854775808 a Float. CASE
// becomes two parallel lists, conditions and results, with NULL added when there is no ELSE.
INSTANTIATE_TEST_SUITE_P(
    Expressions, ShapeTest,
    ::testing::Values(
        TShapeCase{"a + b * c", F, "b17(col:a,b19(col:b,col:c))", nullptr},
        TShapeCase{"a - b - c", F, "b18(b18(col:a,col:b),col:c)", nullptr},
        TShapeCase{"NOT a = b", F, "u9(b3(col:a,col:b))", nullptr},
        TShapeCase{"a OR b AND c", F, "b11(col:a,b10(col:b,col:c))", nullptr},
        TShapeCase{"(a OR b) AND c", F, "b10(b11(col:a,col:b),col:c)", "a OR b AND c"},
        TShapeCase{"Name = 'x' || 'y'", F, "b3(col:Name,b17(str:x,str:y))", nullptr},
        TShapeCase{"Name = 'x' | | 'y'", F, "b3(col:Name,b17(str:x,str:y))", nullptr},
        TShapeCase{"Name LIKE 'a%' ESCAPE '\\'", F, "x28(col:Name,str:a%,str:\\)", "Name LIKE 'a%' '\\'"},
        TShapeCase{"Name NOT LIKE 'a%'", F, "x35(col:Name,str:a%)", nullptr},
        TShapeCase{"a IN (1, 2)", F, "x29(col:a,int:1,int:2)", "a IN (1 , 2)"},
        TShapeCase{"a NOT IN ('x','y')", F, "x36(col:a,str:x,str:y)", "a NOT IN ('x' , 'y')"},
        TShapeCase{"a BETWEEN 1 AND 2", F, "x33(col:a,int:1,int:2)", nullptr},
        TShapeCase{"a NOT BETWEEN 1 AND 2", F, "x34(col:a,int:1,int:2)", nullptr},
        TShapeCase{"a IS NULL", F, "b3(col:a,null)", "a IS NULL "},
        TShapeCase{"a IS NOT NULL", F, "b4(col:a,null)", "a IS NOT NULL "},
        TShapeCase{"a <> b", F, "b4(col:a,col:b)", nullptr}, TShapeCase{"a < > b", F, "b4(col:a,col:b)", nullptr},
        TShapeCase{"a >< b", F, "b4(col:a,col:b)", nullptr},
        TShapeCase{"a * b + c * d", F, "b17(b19(col:a,col:b),b19(col:c,col:d))", nullptr},
        TShapeCase{"a - b + c - d", F, "b18(b17(b18(col:a,col:b),col:c),col:d)", nullptr},
        TShapeCase{"a / b * c MOD d", F, "b72(b19(b20(col:a,col:b),col:c),col:d)", nullptr},
        TShapeCase{"a + b * c - d / e", F, "b18(b17(col:a,b19(col:b,col:c)),b20(col:d,col:e))", nullptr},
        TShapeCase{"a AND b OR c AND d OR e", F, "b11(b11(b10(col:a,col:b),b10(col:c,col:d)),col:e)", nullptr},
        TShapeCase{"a OR b AND c OR d", F, "b11(b11(col:a,b10(col:b,col:c)),col:d)", nullptr},
        TShapeCase{"NOT a = 1 AND b + 1 * 2 = c OR d", F,
                   "b11(b10(u9(b3(col:a,int:1)),b3(b17(col:b,b19(int:1,int:2)),col:c)),col:d)", nullptr},
        TShapeCase{"a >= 1 AND a <= 9", F, "b10(b7(col:a,int:1),b8(col:a,int:9))", nullptr},
        TShapeCase{"a > 1 OR a < 9", F, "b11(b5(col:a,int:1),b6(col:a,int:9))", nullptr},
        TShapeCase{"-5 + x", F, "b17(u15(int:5),col:x)", nullptr},
        TShapeCase{"+(a / 2)", F, "u16(b20(col:a,int:2))", nullptr},
        TShapeCase{"x MOD 3 = 1", F, "b3(b72(col:x,int:3),int:1)", nullptr},
        TShapeCase{"UPPER(Name) = 'ABC'", F, "b3(f31(col:Name),str:ABC)", nullptr},
        TShapeCase{"LTRIM(s)", F, "f42(str: ,col:s)", "LTRIM(LEADING ' ',s)"},
        TShapeCase{"TRIM(TRAILING 'x' FROM s)", F, "f43(str:x,col:s)", "TRIM(TRAILING 'x',s)"},
        TShapeCase{"SUBSTRING(s FROM 2 FOR 3)", F, "f38(col:s,int:2,int:3)", "SUBSTRING(s,2,3)"},
        TShapeCase{"REPLACE('a' WITH 'b' IN s)", F, "f39(str:a,str:b,col:s)", "REPLACE('a','b',s)"},
        TShapeCase{"EXTRACT(YEAR FROM d)", F, "f51(col:d)", "EXTRACT(YEAR,d)"},
        TShapeCase{"EXTRACT(MSECOND, d)", F, "f60(col:d)", "EXTRACT(MSECOND,d)"},
        TShapeCase{"POSITION('x' IN s) > 0", F, "b5(f40(str:x,col:s),int:0)", "POSITION('x',s) > 0"},
        TShapeCase{"CAST(x AS INTEGER)", F, "f50(col:x)", "CAST(x,INTEGER)"},
        TShapeCase{"ROUND(x TO 2)", F, "f71(col:x,int:2)", "ROUND(x,2)"},
        TShapeCase{"IF(a > 1 THEN 'y' ELSE 'n')", F, "f67(b5(col:a,int:1),str:y,str:n)", "IF(a > 1,'y','n')"},
        TShapeCase{"COALESCE(a, b, 0)", F, "f68(col:a,col:b,int:0)", "COALESCE(a,b,0)"},
        TShapeCase{"CASE x WHEN 1 THEN 'a' END", F, "f106(f107(b3(col:x,int:1)),f108(str:a,null))",
                   "CASE(CASE(x = 1),CASE('a',NULL))"},
        TShapeCase{"CASE WHEN a > 1 THEN 'big' ELSE 'small' END", F,
                   "f106(f107(b5(col:a,int:1)),f108(str:big,str:small))", "CASE(CASE(a > 1),CASE('big','small'))"},
        TShapeCase{"PI", F, "f85()", "PI()"}, TShapeCase{"CURRENT_DATE()", F, "f99()", nullptr},
        TShapeCase{"RAND(RANGE 10)", F, "f88(int:10)", "RAND(10)"},
        TShapeCase{"TRUE AND FALSE", F, "b10(true,false)", nullptr},
        TShapeCase{"2147483647 + 2147483648", F, "b17(int:2147483647,big:2147483648)", nullptr},
        TShapeCase{"9223372036854775808", F, "flt:9.22337e+18", nullptr},
        TShapeCase{"1.5 * .5 * 5. * 1e+2", F, "b19(b19(b19(flt:1.5,flt:0.5),flt:5),flt:100)", nullptr},
        TShapeCase{"#65 + ''", F, "b17(str:A,null)", nullptr},
        TShapeCase{"[a b] = \"c\"\"d\"", F, "b3(col:a b,col:c\"d)", nullptr},
        TShapeCase{"a -- note\n + b /* more\n */ = 3", F, "b3(b17(col:a,col:b),int:3)", "a + b = 3"},
        TShapeCase{"COUNT(*)", Q, "f23(col:*)", nullptr},
        TShapeCase{"SUM(T.Qty * 2) + MAX(T.Qty)", Q, "b17(f21(b19(col:T.Qty,int:2)),f25(col:T.Qty))", nullptr},
        TShapeCase{"LIST(Name, ';')", Q, "f109(col:Name,str:;)", "LIST(Name,';')"},
        TShapeCase{"[Data\\Box.dat].Name = ?", Q, "b3(col:Box.Name,null)", nullptr},
        TShapeCase{"T.* ", Q, "col:T.*", "T.*"}));

// Types and sizes the parser can set by itself, without knowing any column. Size 0 marks nodes
// whose size is not settled by parsing: "a = b" is Boolean with size 0, while the constant TRUE
// already holds a value and has size 2.
TEST(ExpressionGrammar, PresetTypesAndConstants) {
  struct Case {
    const char* Text;
    TDataType Type;
    std::int32_t Size;
  };
  const Case cases[] = {
      {"LENGTH(s)", TDataType::Integer, 4},
      {"UPPER(s)", TDataType::String, 0},
      {"SQRT(x)", TDataType::Float, 8},
      {"FLOOR(x)", TDataType::LargeInt, 8},
      {"CURRENT_GUID", TDataType::String, 39},
      {"CURRENT_TIMESTAMP", TDataType::Timestamp, 8},
      {"TEXTSEARCH('a' IN s)", TDataType::Boolean, 2},
      {"a = b", TDataType::Boolean, 0},
      {"1 + x", TDataType::Integer, 0},
      {"#0", TDataType::String, 2},
      {"TRUE", TDataType::Boolean, 2},
      {"CAST(x AS MONEY)", TDataType::Float, 0},
  };
  for (const Case& c : cases) {
    auto tree = ParseText(c.Text);
    EXPECT_EQ(tree->DataType, c.Type) << c.Text;
    EXPECT_EQ(tree->GetDataSize(), c.Size) << c.Text;
  }
  // "#0" is a text of one character whose code is zero. GetString or a search for the end of the
  // text could take it for an empty one, so the check looks at the flag and the raw byte.
  auto zero = ParseText("#0");
  EXPECT_FALSE(zero->IsNull);
  EXPECT_EQ(zero->GetValue()[0], 0);
  EXPECT_TRUE(ParseText("''")->IsNull);
  EXPECT_EQ(ParseText("'It''s'")->GetString(), "It's");
  EXPECT_EQ(ParseText("CAST(x AS MONEY)")->SubType, TSubType::Money);
}

// The length and scale of a type are kept as further arguments after the converted value:
// VARCHAR(20) makes two arguments, NUMERIC(10,2) three, and DECIMAL without numbers leaves just
// the one. FixedChar, AutoInc, Memo and Guid differ from their base type only in SubType.
TEST(ExpressionGrammar, DataTypeNamesAndSizes) {
  struct Case {
    const char* Text;
    TDataType Type;
    TSubType SubType;
    std::size_t Arguments;
  };
  const Case cases[] = {
      {"CAST(x AS VARCHAR(20))", TDataType::String, TSubType::None, 2},
      {"CAST(x AS CHAR(5))", TDataType::String, TSubType::FixedChar, 2},
      {"CAST(x AS DECIMAL)", TDataType::Bcd, TSubType::None, 1},
      {"CAST(x AS NUMERIC(10,2))", TDataType::Bcd, TSubType::None, 3},
      {"CAST(x AS INT IDENTITY)", TDataType::Integer, TSubType::AutoInc, 1},
      {"CAST(x, MEMO)", TDataType::Blob, TSubType::Memo, 1},
      {"CAST(x AS VARBINARY(8))", TDataType::VarBytes, TSubType::None, 2},
      {"CAST(x AS GUID)", TDataType::String, TSubType::Guid, 1},
      {"CAST(x AS bit)", TDataType::Boolean, TSubType::None, 1},
  };
  for (const Case& c : cases) {
    auto tree = ParseText(c.Text);
    EXPECT_EQ(tree->DataType, c.Type) << c.Text;
    EXPECT_EQ(tree->SubType, c.SubType) << c.Text;
    EXPECT_EQ(tree->ArgumentCount(), c.Arguments) << c.Text;
  }

  // An optional type name that is not one leaves the token alone.
  TExpressionParser parser;
  parser.SetText("Price", 1, 1);
  parser.NextToken();
  TExpToken node;
  // With the type optional, an unknown name gives false instead of the "Expected SQL data type"
  // error that CAST raises, and the name is still the current token for the caller to use.
  EXPECT_FALSE(parser.ParseDataType(node, 0, true));
  EXPECT_TRUE(parser.IsKeyword("Price"));
}

TEST(ExpressionGrammar, NodesKeepTheirSourcePlace) {
  auto tree = ParseText("a = 1 AND\n  UPPER(b) <> 'x'");
  EXPECT_EQ(tree->Line, 1);
  EXPECT_EQ(tree->Column, 7);
  const TExpToken* right = tree->Right.get();
  EXPECT_EQ(right->Line, 2);
  EXPECT_EQ(right->Column, 12);
  EXPECT_EQ(right->Left->Column, 3);
  EXPECT_EQ(right->Left->Text, "UPPER");
  // The last node in source order is the literal, and its Text keeps the quotes as written.
  EXPECT_EQ(LastPositionedNode(tree.get())->Text, "'x'");
}

// Names hold at most 255 bytes. The first name is 400 bytes of two-byte characters, and a cut at
// 255 would split the 128th, so it ends at 254, after 127 whole characters. With one-byte
// characters all 255 are used.
TEST(ExpressionGrammar, NamesAreShortStringsCutBetweenCharacters) {
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "\xc3\xa9";  // e acute, two bytes
  auto tree = ParseText("[" + longName + "] = 1");
  EXPECT_EQ(tree->Left->ColumnName, longName.substr(0, 254));
  auto plain = ParseText("[" + std::string(300, 'n') + "] = 1");
  EXPECT_EQ(plain->Left->ColumnName.size(), 255u);
}

// Comparisons do not chain, so parsing ends after "a = b" without an error and leaves the second
// "=" as the current token. What may follow is for the caller to decide; ParseText would report
// the rest as a failure, which is why the parser is driven by hand here.
TEST(ExpressionGrammar, StopsAtTheFirstTokenThatCannotContinue) {
  TExpressionParser parser;
  parser.SetText("a = b = c", 1, 1);
  parser.NextToken();
  auto tree = parser.ParseExpression(FilterFlags);
  EXPECT_EQ(Dump(tree.get()), "b3(col:a,col:b)");
  EXPECT_TRUE(parser.IsTokenType('='));
}

// "CASE x WHEN 1" turns into the condition x = 1, so the selector appears once for each WHEN. A
// node owns its operands, so two conditions cannot share one selector node.
TEST(ExpressionGrammar, CaseWithSelectorCopiesIt) {
  auto tree = ParseText("CASE x + 1 WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END");
  ASSERT_EQ(Dump(tree.get()),
            "f106(f107(b3(b17(col:x,int:1),int:1),b3(b17(col:x,int:1),int:2)),f108(str:a,str:b,str:c))");
  const TExpToken* conditions = tree->GetArgument(0);
  EXPECT_NE(conditions->GetArgument(0)->Left.get(), conditions->GetArgument(1)->Left.get());
  // The source has no "=" here. The parser has to supply the text itself, or the condition would
  // print without its operator.
  EXPECT_EQ(conditions->GetArgument(0)->Text, "=");
}

// A statement that records "?" markers, and a query whose sub-selects read
// tokens up to the closing parenthesis.
class TFakeStatement : public TExpressionOwner {
 public:
  // Keeps pointers to nodes that the tree owns, so they are usable only while the tree lives. The
  // address passed here must also be the node's final one, which the test checks after parsing.
  void AddParameter(TExpToken& node) override { Parameters.push_back(&node); }
  std::vector<TExpToken*> Parameters;
};

// Owns its sub-queries through unique_ptr, so their addresses stay the same when the vector grows;
// column nodes point at them directly. The outermost query must outlive the trees parsed under it.
class TFakeQuery : public TExpressionQuery {
 public:
  TExpressionQuery* CreateSubSelect() override {
    SubQueries.push_back(std::make_unique<TFakeQuery>());
    return SubQueries.back().get();
  }
  void ParseSubSelect(TExpressionParser& parser, TExpressionQuery* outer) override {
    OuterSeen = outer;
    // The parser has to switch to the sub-query before this call, so that whatever is parsed
    // inside belongs to it; the enclosing query arrives as the argument.
    EXPECT_EQ(parser.CurrentQuery, this);
    // Stops on the closing parenthesis without consuming it, since the parser checks for it
    // afterwards. The test for End keeps a text without one from looping forever.
    while (!parser.IsTokenType(')') && !parser.IsTokenType(TokenKinds::End)) {
      // Lets a test make the sub-select fail halfway, while the parser is still switched to the
      // inner query.
      if (parser.IsKeyword("FAIL")) parser.ExpectedError("table name", false);
      parser.NextToken();
    }
  }
  std::vector<std::unique_ptr<TFakeQuery>> SubQueries;
  TExpressionQuery* OuterSeen = nullptr;
};

TEST(ExpressionGrammar, ParametersReachTheOwnerInOrder) {
  TFakeStatement statement;
  TExpressionParser parser(&statement);
  auto tree = ParseText(parser, "a = ? AND b BETWEEN ? AND 3", SqlFlags);
  ASSERT_EQ(statement.Parameters.size(), 2u);
  EXPECT_EQ(statement.Parameters[0], tree->Left->Right.get());
  // Argument 0 of BETWEEN is the tested column, so the second marker, its lower bound, is argument
  // 1. The AND between the bounds belongs to BETWEEN and does not end the clause.
  EXPECT_EQ(statement.Parameters[1], tree->Right->GetArgument(1));
  EXPECT_TRUE(statement.Parameters[0]->IsNull);
  // A marker is a NULL constant without a type; nothing in the text says what value will be
  // supplied.
  EXPECT_EQ(statement.Parameters[0]->DataType, TDataType::None);
}

TEST(ExpressionGrammar, SubSelectBecomesAColumnOfItsOwnQuery) {
  TFakeQuery query;
  TExpressionParser parser;
  parser.CurrentQuery = &query;
  // Both the SubSelects flag and a current query are needed; the last two error cases further down
  // lack one of them each and are refused at SELECT.
  auto tree = ParseText(parser, "a NOT IN (SELECT b FROM t) OR c IN (1)", SqlFlags | ParseFlags::SubSelects);
  // The sub-select is a column node without a name, so it dumps as "col:" with nothing after it.
  // The list after OR has the ordinary IN code, 29, while NOT IN with a sub-select has its own,
  // 37.
  ASSERT_EQ(Dump(tree.get()), "b11(x37(col:a,col:),x29(col:c,int:1))");
  const TExpToken* sub = tree->Left->GetArgument(1);
  ASSERT_EQ(query.SubQueries.size(), 1u);
  EXPECT_EQ(sub->Query, query.SubQueries[0].get());
  // The text runs from SELECT up to the closing parenthesis and leaves both parentheses out, which
  // is why the printed form below has none either.
  EXPECT_EQ(sub->Text, "SELECT b FROM t");
  EXPECT_EQ(query.SubQueries[0]->OuterSeen, &query);
  // Nodes outside the parentheses belong to the outer query, so the parser must have switched back
  // before it built the OR.
  EXPECT_EQ(tree->Query, &query);
  EXPECT_EQ(parser.CurrentQuery, &query);
  EXPECT_EQ(ExpressionToText(tree.get()), "a NOT IN SELECT b FROM t OR c IN (1)");

  // The parser's query is restored when the sub-select fails.
  parser.SetText("a IN (SELECT FAIL)", 1, 1);
  parser.NextToken();
  // Only the state left behind matters here, so the error itself is not looked at. Had the inner
  // query stayed current, the next text given to this parser would be parsed under it.
  Raised([&] { parser.ParseExpression(SqlFlags | ParseFlags::SubSelects); });
  EXPECT_EQ(parser.CurrentQuery, &query);
}

class TCatalog : public TCustomFunctionCatalog {
 public:
  // Twice is declared with an Integer result and two arguments, an Integer and a String. The
  // parser reads the number of arguments from this declaration.
  TCatalog() {
    Twice = {"Twice",
             TDataType::Integer,
             TSubType::None,
             {{TDataType::Integer, TSubType::None}, {TDataType::String, TSubType::None}}};
  }
  // Returns a pointer into the catalog, or nullptr for an unknown name, so the catalog has to live
  // as long as a parser uses it. SameKeyword ignores case: TWICE finds Twice.
  const TCustomFunctionDecl* FindCustomFunction(std::string_view name) const override {
    return SameKeyword(name, Twice.Name) ? &Twice : nullptr;
  }
  TCustomFunctionDecl Twice;
};

TEST(ExpressionGrammar, CustomFunctionsReadTheirDeclaredArguments) {
  TCatalog catalog;
  TExpressionParser parser;
  parser.CustomFunctions = &catalog;
  auto tree = ParseText(parser, "TWICE(a + 1, 'x') > 2", FilterFlags);
  EXPECT_EQ(Dump(tree.get()), "b5(f98(b17(col:a,int:1),str:x),int:2)");
  EXPECT_EQ(tree->Left->DataType, TDataType::Integer);
  // The result type comes from the declaration, and Integer has a fixed size, so it is known
  // before anything is evaluated.
  EXPECT_EQ(tree->Left->GetDataSize(), 4);

  parser.SetText("Twice(1)", 1, 1);
  parser.NextToken();
  const TRaised e = Raised([&] { parser.ParseExpression(FilterFlags); });
  // Two arguments are declared, so a comma must follow the first; the closing parenthesis after 1
  // comes too early.
  EXPECT_EQ(e.Detail, "Expected , but instead found ) in filter expression");
}

// ---------------------------------------------------------------------------
// Errors

struct TErrorCase {
  const char* Text;
  std::uint8_t Flags;
  const char* Detail;
  int Line;
  int Column;
};

class GrammarErrorTest : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(GrammarErrorTest, ReportsMessageAndPlace) {
  const TErrorCase& c = GetParam();
  TExpressionParser parser;
  // Only the table name is set. The INVALIDFILTER code and the words "filter expression" checked
  // below are what a new parser starts with.
  parser.Errors.TableName = "Box";
  // SetText and NextToken run inside the capture too, because the very first token can already be
  // bad, as in "#256" or "[abc = 1".
  const TRaised e = Raised([&] {
    parser.SetText(c.Text, 1, 1);
    parser.NextToken();
    parser.ParseExpression(c.Flags);
  });
  EXPECT_EQ(e.Code, BRISEL_INVALIDFILTER) << c.Text;
  EXPECT_EQ(e.Detail, c.Detail) << c.Text;
  EXPECT_EQ(e.Line, c.Line) << c.Text;
  EXPECT_EQ(e.Column, c.Column) << c.Text;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, GrammarErrorTest,
    ::testing::Values(
        TErrorCase{"SUM(x)", F, "Invalid expression SUM found  in filter expression", 1, 1},
        TErrorCase{"T.Col = 1", F, "Invalid expression . found  in filter expression", 1, 2},
        TErrorCase{"a = ?", F, "Invalid expression ? found  in filter expression", 1, 5},
        TErrorCase{"a LIKE 'x'", 0, "Invalid expression LIKE found  in filter expression", 1, 3},
        TErrorCase{"#256", F, "Expected character constant but instead found #256 in filter expression", 1, 1},
        TErrorCase{"# = 'a'", F, "Expected character constant but instead found # in filter expression", 1, 1},
        TErrorCase{"1.2.3", F, "Expected numeric expression but instead found 1.2.3 in filter expression", 1, 1},
        TErrorCase{"LENGTH", F, "Missing ( in filter expression", 1, 7},
        TErrorCase{"LENGTH + 1", F, "Expected ( but instead found + in filter expression", 1, 8},
        TErrorCase{"a /* open", F, "Missing / in filter expression", 1, 10},
        TErrorCase{"Name = 'abc", F, "Expected ' but instead found 'ab in filter expression", 1, 8},
        TErrorCase{"Name = 'abc\n'", F, "Expected ' but instead found 'ab in filter expression", 1, 8},
        TErrorCase{"[abc = 1", F, "Expected ] but instead found [abc = 1 in filter expression", 1, 1},
        TErrorCase{"\"abc = 1", F, "Expected \" but instead found \"abc =  in filter expression", 1, 1},
        // A quote alone at the end is named as written.
        TErrorCase{"Name = '", F, "Expected ' but instead found ' in filter expression", 1, 8},
        TErrorCase{"Name = '\n", F, "Expected ' but instead found ' in filter expression", 1, 8},
        TErrorCase{"Name = \"", F, "Expected \" but instead found \" in filter expression", 1, 8},
        TErrorCase{"Name = 'a", F, "Expected ' but instead found ' in filter expression", 1, 8},
        TErrorCase{"a BETWEEN 1 OR 2", F, "Expected AND but instead found OR in filter expression", 1, 13},
        TErrorCase{"a NOT b", F, "Expected expression but instead found b in filter expression", 1, 7},
        TErrorCase{"a IS b", F, "Expected NULL or NOT but instead found b in filter expression", 1, 6},
        TErrorCase{"a IS NOT b", F, "Expected NULL but instead found b in filter expression", 1, 10},
        TErrorCase{"a IN 1", F, "Expected ( but instead found 1 in filter expression", 1, 6},
        TErrorCase{"a IN (1, 2", F, "Missing ) in filter expression", 1, 11},
        TErrorCase{"a +", F, "Missing expression in filter expression", 1, 4},
        TErrorCase{"a = )", F, "Expected expression but instead found ) in filter expression", 1, 5},
        TErrorCase{"(a = 1", F, "Missing ) in filter expression", 1, 7},
        TErrorCase{"a | b", F, "Expected | but instead found b in filter expression", 1, 5},
        TErrorCase{"LEFT(s 3)", F, "Expected FOR or , but instead found 3 in filter expression", 1, 8},
        TErrorCase{"CONCAT(s 3)", F, "Expected WITH or , but instead found 3 in filter expression", 1, 10},
        TErrorCase{"SUBSTRING(s 3)", F, "Expected FROM or , but instead found 3 in filter expression", 1, 13},
        TErrorCase{"POWER(2 3)", F, "Expected TO or , but instead found 3 in filter expression", 1, 9},
        TErrorCase{"IF(a 1 ELSE 2)", F, "Expected THEN or , but instead found 1 in filter expression", 1, 6},
        TErrorCase{"IFNULL(a, 1 2)", F, "Expected ELSE or , but instead found 2 in filter expression", 1, 13},
        TErrorCase{"CAST(x INTEGER)", F, "Expected AS or , but instead found INTEGER in filter expression", 1, 8},
        TErrorCase{"MOD(a 2)", F, "Expected , but instead found 2 in filter expression", 1, 7},
        TErrorCase{"TRIM(x FROM s)", F, "Expected LEADING, TRAILING, or BOTH but instead found x in filter expression",
                   1, 6},
        TErrorCase{"EXTRACT(CENTURY FROM d)", F,
                   "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but "
                   "instead found CENTURY in filter expression",
                   1, 9},
        TErrorCase{"CAST(x AS CHAR)", F, "Expected ( but instead found ) in filter expression", 1, 15},
        TErrorCase{"CAST(x AS TEXT)", F, "Expected SQL data type but instead found TEXT in filter expression", 1, 11},
        TErrorCase{"CASE x 1", F, "Expected WHEN but instead found 1 in filter expression", 1, 8},
        TErrorCase{"CASE x WHEN 1 'a' END", F, "Expected THEN but instead found 'a' in filter expression", 1, 15},
        TErrorCase{"CASE WHEN a THEN b", F, "Missing END in filter expression", 1, 19},
        TErrorCase{"a = 1 AND\n  b =", F, "Missing expression in filter expression", 2, 6},
        TErrorCase{"a =\r\n\r\n  @", F, "Expected expression but instead found @ in filter expression", 3, 3},
        TErrorCase{"SUM(*)", ParseFlags::Aggregates, "Invalid expression * found  in filter expression", 1, 5},
        TErrorCase{"COUNT(* + 1)", ParseFlags::Aggregates, "Invalid expression * + found  in filter expression", 1, 7},
        TErrorCase{"* = 1", ParseFlags::StarColumn, "Invalid expression * = found  in filter expression", 1, 1},
        TErrorCase{"T.* = 1", SqlFlags & ~ParseFlags::StarColumn, "Invalid expression * found  in filter expression", 1,
                   3},
        TErrorCase{"T.", SqlFlags, "Missing identifier in filter expression", 1, 3},
        TErrorCase{"a IN (SELECT b FROM t)", SqlFlags, "Invalid expression SELECT found  in filter expression", 1, 7},
        TErrorCase{"a IN (SELECT b FROM t)", SqlFlags | ParseFlags::SubSelects,
                   "Invalid expression SELECT found  in filter expression", 1, 7}));

TEST(ExpressionGrammar, SqlErrorsCarryTheirCodeContextAndPlace) {
  TExpressionParser parser;
  parser.Errors.ErrorCode = BRISEL_SQLPARSE;
  parser.Errors.ContextText = "SELECT SQL statement";
  parser.SetText("x +\n  SUM(*)", 4, 10);
  parser.NextToken();
  const TRaised e = Raised([&] { parser.ParseExpression(SqlFlags); });
  // The code picks the message form. The SQL one has no table name, while the filter one below
  // names the table.
  EXPECT_EQ(e.Code, BRISEL_SQLPARSE);
  EXPECT_EQ(e.Message,
            "Brisel Engine Error # 11949 SQL parsing error - Invalid expression * found  in SELECT SQL statement at "
            "line 5, column 7");

  // The first line counts from the column the text starts at.
  parser.Errors.ErrorCode = BRISEL_INVALIDFILTER;
  parser.Errors.TableName = "Box";
  parser.Errors.ContextText = "filter expression";
  // "a" stands at column 10, the first "=" at 12 and the second, which is the one refused, at 14.
  parser.SetText("a = = 1", 3, 10);
  parser.NextToken();
  const TRaised f = Raised([&] { parser.ParseExpression(FilterFlags); });
  EXPECT_EQ(f.Message,
            "Brisel Engine Error # 10051 Filter error for the table 'Box' - Expected expression but instead found = "
            "in filter expression at line 3, column 14");
}

TEST(ExpressionGrammar, NestingIsBounded) {
  // Within the bound.
  const std::string ok = std::string(150, '(') + "a" + std::string(150, ')');
  // Parentheses add depth while parsing but leave no node, so 150 pairs still give a single
  // column.
  EXPECT_EQ(Dump(ParseText(ok).get()), "col:a");

  const std::string deep = std::string(300, '(') + "a" + std::string(300, ')');
  EXPECT_EQ(Raised([&] { ParseText(deep); }).Detail, "Expression nested too deeply in filter expression");
  // Nested calls reach the parser's recursion by another way than parentheses, so they need the
  // same bound. Unlike parentheses, each call would also leave a node.
  const std::string calls = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "UPPER(";
    return s + "a" + std::string(300, ')');
  }();
  EXPECT_EQ(Raised([&] { ParseText(calls); }).Detail, "Expression nested too deeply in filter expression");

  // A long chain of one operator is one flat loop in the parser, but its
  // tree is as deep as the chain is long.
  std::string chain = "a = 0";
  for (int i = 1; i < 3000; ++i) chain += " OR a = " + std::to_string(i);
  // 3000 clauses give 2999 ORs, each the left operand of the next, and are accepted; 5000 clauses
  // are refused. The height matters because code that follows operands recursively, as Dump does,
  // goes one call deeper for each level.
  auto tree = ParseText(chain);
  EXPECT_EQ(tree->Code, TExpCode::Or);
  for (int i = 3000; i < 5000; ++i) chain += " OR a = " + std::to_string(i);
  EXPECT_EQ(Raised([&] { ParseText(chain); }).Detail, "Expression nested too deeply in filter expression");
}

TEST(ExpressionGrammar, ChainHeightCountsOnlyTheOpenChains) {
  // Each OR closes the AND chain before it, each "+" the "*" chain: the
  // height is the open operators, far below the bound, not all of them.
  struct TCase {
    const char* Head;
    const char* Repeated;
    TExpCode Top;
  };
  // The repeated pieces add two, two and four arithmetic or logical operators. In the third case
  // 2000 rounds make 8000 of them, more than the plain chain refused above, but only the 2000 "-"
  // nodes stack up; the tighter operators hang below them in short branches.
  for (const TCase& c : {TCase{"a = 0", " AND b = 1 OR a = 2", TExpCode::Or}, TCase{"a", " * 2 + a", TExpCode::Add},
                         TCase{"a", " * 2 MOD 3 - a / 4", TExpCode::Subtract}}) {
    std::string text = c.Head;
    for (int i = 0; i < 2000; ++i) text += c.Repeated;
    auto tree = ParseText(text);
    // The loosest operator that comes last is the root, since chains group to the left.
    EXPECT_EQ(tree->Code, c.Top) << c.Repeated;
  }
}

}  // namespace
