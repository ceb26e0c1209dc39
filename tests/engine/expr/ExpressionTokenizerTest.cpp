/*
 * Checks how expression text is cut into tokens, and what kind, source text, unquoted value and
 * position each token reports. The table tests run through Tokens, which drains a fresh tokenizer
 * into TToken records that compare by value. The later tests step a tokenizer by hand, because
 * marks, text spans and error messages depend on which token is current at the time of the call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ExprTestSupport.h"
#include "engine/expr/ExpressionTokenizer.h"

using namespace brisel;
using namespace brisel::testing;

namespace {

struct TToken {
  int Kind;
  std::string Text;
  std::string Value;
  int Line;
  int Column;
  // Compares all five fields, so a token with the right text but a wrong column still fails its
  // case.
  bool operator==(const TToken&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TToken& t) {
  return os << "{" << t.Kind << " '" << t.Text << "' '" << t.Value << "' " << t.Line << ":" << t.Column << "}";
}

// Reads until End, which is not recorded itself, so text without tokens gives an empty vector.
std::vector<TToken> Tokens(const std::string& text, int line = 1, int column = 1) {
  TExpressionTokenizer tokenizer;
  tokenizer.SetText(text, line, column);
  std::vector<TToken> out;
  while (tokenizer.NextToken() != TokenKinds::End) {
    out.push_back({tokenizer.GetTokenKind(), tokenizer.GetTokenText(), tokenizer.GetTokenValue(), tokenizer.GetLine(),
                   tokenizer.GetColumn()});
  }
  return out;
}

TEST(ExpressionTokenizer, KindsTextsAndValues) {
  struct Case {
    const char* Text;
    std::vector<TToken> Expected;
  };
  // Single-character tokens use the character itself as their kind. Columns count bytes: "Größe"
  // takes seven in UTF-8, which puts the following '<' at column 8. A CR LF pair counts as one
  // line break. The literals with \x01 are split because a following b or c would be read as
  // another hex digit of the escape.
  const Case cases[] = {
      {"a -- note\n+b", {{1, "a", "a", 1, 1}, {'+', "+", "+", 2, 1}, {1, "b", "b", 2, 2}}},
      {"'It''s'", {{3, "'It''s'", "It's", 1, 1}}},
      {"[a b]", {{2, "[a b]", "a b", 1, 1}}},
      {"[a]]b", {{2, "[a]", "a", 1, 1}, {']', "]", "]", 1, 4}, {1, "b", "b", 1, 5}}},
      {"\"x\"\"y\"", {{4, "\"x\"\"y\"", "x\"y", 1, 1}}},
      // A literal reduces only doubled single quotes, a name both kinds.
      {"'a\"\"b' [c''d]", {{3, "'a\"\"b'", "a\"\"b", 1, 1}, {2, "[c''d]", "c'd", 1, 8}}},
      {"1e+5", {{7, "1e+5", "1e+5", 1, 1}}},
      {"1+5", {{6, "1", "1", 1, 1}, {'+', "+", "+", 1, 2}, {6, "5", "5", 1, 3}}},
      {".5 5. 1.2.3", {{7, ".5", ".5", 1, 1}, {7, "5.", "5.", 1, 4}, {7, "1.2.3", "1.2.3", 1, 7}}},
      {"a.b", {{1, "a", "a", 1, 1}, {'.', ".", ".", 1, 2}, {1, "b", "b", 1, 3}}},
      {"#65 # x", {{5, "#65", "#65", 1, 1}, {5, "#", "#", 1, 5}, {1, "x", "x", 1, 7}}},
      {"Name$1@x!y", {{1, "Name$1@x!y", "Name$1@x!y", 1, 1}}},
      {"Größe<>'ä'",
       {{1, "Größe", "Größe", 1, 1}, {'<', "<", "<", 1, 8}, {'>', ">", ">", 1, 9}, {3, "'ä'", "ä", 1, 10}}},
      {"a/*x\r\ny*/b\r\n\nc", {{1, "a", "a", 1, 1}, {1, "b", "b", 2, 4}, {1, "c", "c", 4, 1}}},
      {"a\rb", {{1, "a", "a", 1, 1}, {1, "b", "b", 2, 1}}},
      // One blank and then what the general skip must still follow.
      {"a \n b", {{1, "a", "a", 1, 1}, {1, "b", "b", 2, 2}}},
      {"a /*x*/  b", {{1, "a", "a", 1, 1}, {1, "b", "b", 1, 10}}},
      {"a  \x01"
       "b",
       {{1, "a", "a", 1, 1}, {1, "b", "b", 1, 5}}},
      {"a\tb\x01"
       "c",
       {{1, "a", "a", 1, 1}, {1, "b", "b", 1, 3}, {1, "c", "c", 1, 5}}},
      {"?,(|)",
       {{'?', "?", "?", 1, 1},
        {',', ",", ",", 1, 2},
        {'(', "(", "(", 1, 3},
        {'|', "|", "|", 1, 4},
        {')', ")", ")", 1, 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.Text), c.Expected) << c.Text;
}

TEST(ExpressionTokenizer, ColumnsCountFromTheStartingColumnOnTheFirstLineOnly) {
  // The start column 10 shifts only the first line: bb lies two characters after a, at 12, while c
  // on the next line is at plain column 3.
  const std::vector<TToken> expected = {{1, "a", "a", 7, 10}, {1, "bb", "bb", 7, 12}, {1, "c", "c", 8, 3}};
  EXPECT_EQ(Tokens("a bb\n  c", 7, 10), expected);
}

TEST(ExpressionTokenizer, TextEndsAtAnEmbeddedNul) {
  const std::vector<TToken> expected = {{1, "a", "a", 1, 1}};
  // The length is passed explicitly, since building the string from the bare literal would already
  // stop at the NUL and the tokenizer would not see what follows.
  EXPECT_EQ(Tokens(std::string("a\0 OR b", 7)), expected);
  // A name runs up to the end of the text, wherever that is, and no further.
  struct Case {
    std::string Text;
    std::vector<TToken> Expected;
  };
  const std::vector<Case> cases = {
      {std::string("ab\0cd", 5), {{1, "ab", "ab", 1, 1}}},
      {std::string("x ab\0", 5), {{1, "x", "x", 1, 1}, {1, "ab", "ab", 1, 3}}},
      {"x abc", {{1, "x", "x", 1, 1}, {1, "abc", "abc", 1, 3}}},
      {"Z", {{1, "Z", "Z", 1, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.Text), c.Expected) << c.Text;
}

TEST(ExpressionTokenizer, MarksAndTextSpans) {
  TExpressionTokenizer tokenizer;
  tokenizer.SetText("SELECT a +\r\n b AS x FROM t", 1, 1);
  tokenizer.NextToken();
  tokenizer.NextToken();  // a
  // All three marks are set while a is the current token, so the spans checked below start there.
  tokenizer.MarkTextStart();
  tokenizer.MarkExpressionStart();
  tokenizer.MarkPosition();
  tokenizer.NextToken();  // +
  // The marked text includes the current token, here the plus sign.
  EXPECT_EQ(tokenizer.GetMarkedText(), "a +");
  tokenizer.NextToken();  // b
  tokenizer.NextToken();  // AS
  // With AS current, this span ends before it and before the blank in front of it, but keeps the
  // line break. The expression text folds that break and the indent into one blank.
  EXPECT_EQ(tokenizer.GetTextSinceMark(), "a +\r\n b");
  EXPECT_EQ(tokenizer.GetExpressionText(), "a + b");
  EXPECT_EQ(tokenizer.GetMarkLine(), 1);
  EXPECT_EQ(tokenizer.GetMarkColumn(), 8);
  EXPECT_TRUE(tokenizer.IsKeyword("as"));
  EXPECT_FALSE(tokenizer.IsKeyword("ASC"));
  tokenizer.ExpectKeyword("AS");
  EXPECT_FALSE(tokenizer.SkipTokenType(','));
  tokenizer.NextToken();
  EXPECT_TRUE(tokenizer.IsNameToken());
  EXPECT_EQ(tokenizer.ConsumeToken(TokenKinds::Identifier), TokenKinds::Identifier);  // FROM
  EXPECT_EQ(tokenizer.GetText(), "SELECT a +\r\n b AS x FROM t");
}

TEST(ExpressionTokenizer, MarkKeepsTheColumnBaseOfItsLine) {
  TExpressionTokenizer tokenizer;
  tokenizer.SetText("a +\n b", 1, 20);
  tokenizer.NextToken();
  tokenizer.MarkPosition();
  tokenizer.NextToken();
  tokenizer.NextToken();  // b, on the second line
  // The mark must keep the base of line one: b reports its plain column 2, while the marked a
  // still reports 20.
  EXPECT_EQ(tokenizer.GetColumn(), 2);
  EXPECT_EQ(tokenizer.GetMarkColumn(), 20);
}

TEST(ExpressionTokenizer, TokenTestsRaiseTheExpectedForms) {
  TExpressionTokenizer tokenizer;
  tokenizer.Errors.ContextText = "UPDATE SQL statement";
  tokenizer.Errors.ErrorCode = BRISEL_SQLPARSE;
  tokenizer.SetText("SET x", 1, 1);
  tokenizer.NextToken();
  EXPECT_EQ(Raised([&] { tokenizer.ExpectKeyword("WHERE"); }).Detail,
            "Expected WHERE but instead found SET in UPDATE SQL statement");
  // SET is still reported here, so the failed ExpectKeyword did not move past it.
  EXPECT_EQ(Raised([&] { tokenizer.ExpectTokenType('('); }).Detail,
            "Expected ( but instead found SET in UPDATE SQL statement");
  tokenizer.NextToken();
  tokenizer.NextToken();
  // Both tokens are used up, so the message has no found token to name. Column 6 is one past the
  // five characters of the text.
  const TRaised e = Raised([&] { tokenizer.ExpectedError("table name", false); });
  EXPECT_EQ(e.Detail, "Missing table name in UPDATE SQL statement");
  EXPECT_EQ(e.Column, 6);
}

}  // namespace
