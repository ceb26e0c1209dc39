#include <gtest/gtest.h>

#include <vector>

#include "ExprTestSupport.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

struct TToken {
  int Kind;
  std::string Text;
  std::string Value;
  int Line;
  int Column;
  bool operator==(const TToken&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TToken& t) {
  return os << "{" << t.Kind << " '" << t.Text << "' '" << t.Value << "' " << t.Line << ":" << t.Column << "}";
}

std::vector<TToken> Tokens(const std::string& Text, int Line = 1, int Column = 1) {
  TExpressionParser Parser;
  Parser.SetText(Text, Line, Column);
  std::vector<TToken> Out;
  while (Parser.NextToken() != TokenKinds::End) {
    Out.push_back({Parser.GetTokenKind(), Parser.GetTokenText(), Parser.GetTokenValue(), Parser.GetLine(),
                   Parser.GetColumn()});
  }
  return Out;
}

TEST(ExpressionTokenizer, KindsTextsAndValues) {
  struct Case {
    const char* Text;
    std::vector<TToken> Expected;
  };
  const Case Cases[] = {
      {"a -- note\n+b", {{1, "a", "a", 1, 1}, {'+', "+", "+", 2, 1}, {1, "b", "b", 2, 2}}},
      {"'It''s'", {{3, "'It''s'", "It's", 1, 1}}},
      {"[a b]", {{2, "[a b]", "a b", 1, 1}}},
      {"[a]]b", {{2, "[a]", "a", 1, 1}, {']', "]", "]", 1, 4}, {1, "b", "b", 1, 5}}},
      {"\"x\"\"y\"", {{4, "\"x\"\"y\"", "x\"y", 1, 1}}},
      {"1e+5", {{7, "1e+5", "1e+5", 1, 1}}},
      {"1+5", {{6, "1", "1", 1, 1}, {'+', "+", "+", 1, 2}, {6, "5", "5", 1, 3}}},
      {".5 5. 1.2.3", {{7, ".5", ".5", 1, 1}, {7, "5.", "5.", 1, 4}, {7, "1.2.3", "1.2.3", 1, 7}}},
      {"a.b", {{1, "a", "a", 1, 1}, {'.', ".", ".", 1, 2}, {1, "b", "b", 1, 3}}},
      {"#65 # x", {{5, "#65", "#65", 1, 1}, {5, "#", "#", 1, 5}, {1, "x", "x", 1, 7}}},
      {"Name$1@x!y", {{1, "Name$1@x!y", "Name$1@x!y", 1, 1}}},
      {"Größe<>'ä'", {{1, "Größe", "Größe", 1, 1}, {'<', "<", "<", 1, 8}, {'>', ">", ">", 1, 9},
                       {3, "'ä'", "ä", 1, 10}}},
      {"a/*x\r\ny*/b\r\n\nc", {{1, "a", "a", 1, 1}, {1, "b", "b", 2, 4}, {1, "c", "c", 4, 1}}},
      {"a\rb", {{1, "a", "a", 1, 1}, {1, "b", "b", 2, 1}}},
      {"a\tb\x01"
       "c",
       {{1, "a", "a", 1, 1}, {1, "b", "b", 1, 3}, {1, "c", "c", 1, 5}}},
      {"?,(|)", {{'?', "?", "?", 1, 1}, {',', ",", ",", 1, 2}, {'(', "(", "(", 1, 3}, {'|', "|", "|", 1, 4},
                 {')', ")", ")", 1, 5}}},
  };
  for (const Case& c : Cases) EXPECT_EQ(Tokens(c.Text), c.Expected) << c.Text;
}

TEST(ExpressionTokenizer, ColumnsCountFromTheStartingColumnOnTheFirstLineOnly) {
  const std::vector<TToken> Expected = {{1, "a", "a", 7, 10}, {1, "bb", "bb", 7, 12}, {1, "c", "c", 8, 3}};
  EXPECT_EQ(Tokens("a bb\n  c", 7, 10), Expected);
}

TEST(ExpressionTokenizer, TextEndsAtAnEmbeddedNul) {
  const std::vector<TToken> Expected = {{1, "a", "a", 1, 1}};
  EXPECT_EQ(Tokens(std::string("a\0 OR b", 7)), Expected);
}

TEST(ExpressionTokenizer, MarksAndTextSpans) {
  TExpressionParser Parser;
  Parser.SetText("SELECT a +\r\n b AS x FROM t", 1, 1);
  Parser.NextToken();
  Parser.NextToken();  // a
  Parser.MarkTextStart();
  Parser.MarkExpressionStart();
  Parser.MarkPosition();
  Parser.NextToken();  // +
  EXPECT_EQ(Parser.GetMarkedText(), "a +");
  Parser.NextToken();  // b
  Parser.NextToken();  // AS
  EXPECT_EQ(Parser.GetTextSinceMark(), "a +\r\n b");
  EXPECT_EQ(Parser.GetExpressionText(), "a + b");
  EXPECT_EQ(Parser.GetMarkLine(), 1);
  EXPECT_EQ(Parser.GetMarkColumn(), 8);
  EXPECT_TRUE(Parser.IsKeyword("as"));
  EXPECT_FALSE(Parser.IsKeyword("ASC"));
  Parser.ExpectKeyword("AS");
  EXPECT_FALSE(Parser.SkipTokenType(','));
  Parser.NextToken();
  EXPECT_TRUE(Parser.IsNameToken());
  EXPECT_EQ(Parser.ConsumeToken(TokenKinds::Identifier), TokenKinds::Identifier);  // FROM
  EXPECT_EQ(Parser.GetText(), "SELECT a +\r\n b AS x FROM t");
}

TEST(ExpressionTokenizer, MarkKeepsTheColumnBaseOfItsLine) {
  TExpressionParser Parser;
  Parser.SetText("a +\n b", 1, 20);
  Parser.NextToken();
  Parser.MarkPosition();
  Parser.NextToken();
  Parser.NextToken();  // b, on the second line
  EXPECT_EQ(Parser.GetColumn(), 2);
  EXPECT_EQ(Parser.GetMarkColumn(), 20);
}

TEST(ExpressionTokenizer, TokenTestsRaiseTheExpectedForms) {
  TExpressionParser Parser;
  Parser.ContextText = "UPDATE SQL statement";
  Parser.ErrorCode = BRISEL_SQLPARSE;
  Parser.SetText("SET x", 1, 1);
  Parser.NextToken();
  EXPECT_EQ(Raised([&] { Parser.ExpectKeyword("WHERE"); }).Detail,
            "Expected WHERE but instead found SET in UPDATE SQL statement");
  EXPECT_EQ(Raised([&] { Parser.ExpectTokenType('('); }).Detail,
            "Expected ( but instead found SET in UPDATE SQL statement");
  Parser.NextToken();
  Parser.NextToken();
  const TRaised E = Raised([&] { Parser.ExpectedError("table name", false); });
  EXPECT_EQ(E.Detail, "Missing table name in UPDATE SQL statement");
  EXPECT_EQ(E.Column, 6);
}

}  // namespace
