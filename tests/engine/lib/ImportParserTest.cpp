/*
 * Checks how import text is split into tokens and what the errors raised along the way say. A
 * parser first gets its delimiter, error code and names, then its text through SetText, and
 * NextToken steps through that until TokenEnd. The splitting tests compare whole lists of kinds
 * and values, while the error tests step to a chosen token and catch what is raised there, since
 * message and position depend on it. Moving the line count on is the caller's part, through
 * NextLine after a line feed.
 */
#include "engine/lib/ImportParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/lib/EngineError.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

using TTokens = std::vector<std::pair<int, std::string>>;

// Both names come back in the raised error, and ContextText ends its message, as in "Missing ' in
// import data", so the expected texts below depend on these values.
TImportParser MakeParser(char delimiter = ',') {
  TImportParser parser;
  parser.Delimiter = delimiter;
  parser.ErrorCode = BRISEL_IMPORTERROR;
  parser.DatabaseName = "Archive";
  parser.ErrorTableName = "Orders";
  parser.ContextText = "import data";
  return parser;
}

// Every token up to the end: its kind and value.
TTokens Tokens(std::string_view text, char delimiter = ',') {
  TImportParser parser = MakeParser(delimiter);
  parser.SetText(text);
  TTokens out;
  while (parser.NextToken() != TImportParser::TokenEnd) out.emplace_back(parser.TokenKind(), parser.GetTokenValue());
  return out;
}

}  // namespace

TEST(ImportParser, SplitsALineIntoValues) {
  // Kinds 1, 3 and 4 are plain, single-quoted and double-quoted values; a delimiter, CR or LF has
  // its own character code as its kind. The blank after the comma is skipped, so the quote behind
  // it still opens a string.
  EXPECT_EQ(Tokens("a, 'b,c',\"d\"\"e\"\r\n"),
            (TTokens{{1, "a"}, {',', ","}, {3, "b,c"}, {',', ","}, {4, "d\"e"}, {13, "\r"}, {10, "\n"}}));
  // Two delimiters in a row: the delimiter twice; the empty field is the owner's matter.
  EXPECT_EQ(Tokens("1,,2"), (TTokens{{1, "1"}, {',', ","}, {',', ","}, {1, "2"}}));
  // Trailing blanks belong to a value, leading blanks do not; tabs are not skipped.
  EXPECT_EQ(Tokens("  ab  ,\tx"), (TTokens{{1, "ab  "}, {',', ","}, {1, "\tx"}}));
  // Doubled quotes: reduced in quoted strings, of both kinds in plain values.
  EXPECT_EQ(Tokens("'it''s',x''y\"\"z,'say \"hi\"'"),
            (TTokens{{3, "it's"}, {',', ","}, {1, "x'y\"z"}, {',', ","}, {3, "say \"hi\""}}));
  EXPECT_EQ(Tokens("''"), (TTokens{{3, ""}}));
  EXPECT_EQ(Tokens(""), TTokens{});
  // A 0 byte ends the block.
  EXPECT_EQ(Tokens(std::string_view("a,b\0c,d", 7)), (TTokens{{1, "a"}, {',', ","}, {1, "b"}}));
}

TEST(ImportParser, TheDelimiterDecidesWhereAValueEnds) {
  EXPECT_EQ(Tokens("a\tb,c", '\t'), (TTokens{{1, "a"}, {'\t', "\t"}, {1, "b,c"}}));
  EXPECT_EQ(Tokens("a\tb,c", ','), (TTokens{{1, "a\tb"}, {',', ","}, {1, "c"}}));
  EXPECT_EQ(Tokens("x;'a;b'", ';'), (TTokens{{1, "x"}, {';', ";"}, {3, "a;b"}}));
}

TEST(ImportParser, TokenTextKeepsTheQuotes) {
  TImportParser parser = MakeParser();
  parser.SetText("'a''b' ,");
  EXPECT_EQ(parser.NextToken(), TImportParser::TokenSingleQuoted);
  EXPECT_TRUE(parser.IsTokenType(TImportParser::TokenSingleQuoted));
  EXPECT_EQ(parser.GetTokenText(), "'a''b'");
  EXPECT_EQ(parser.GetTokenValue(), "a'b");
  EXPECT_EQ(parser.NextToken(), ',');
  EXPECT_EQ(parser.NextToken(), TImportParser::TokenEnd);
  EXPECT_EQ(parser.NextToken(), TImportParser::TokenEnd);  // stays at the end
}

TEST(ImportParser, UnclosedQuoteIsMissingItsQuoteAtTheTokenStart) {
  TImportParser parser = MakeParser();
  parser.SetText("x,'abc");
  parser.NextToken();
  parser.NextToken();
  const EBriselEngineError e = RaisedEngineError([&] { parser.NextToken(); });
  EXPECT_EQ(e.ErrorCode, BRISEL_IMPORTERROR);
  EXPECT_EQ(e.Detail, "Missing ' in import data");
  EXPECT_EQ(e.TableName, "Orders");
  EXPECT_EQ(e.DatabaseName, "Archive");
  EXPECT_EQ(e.Line, 1);
  // x is column 1 and the comma column 2, so 3 is the opening quote, not the place where the text
  // ran out.
  EXPECT_EQ(e.Column, 3);

  // SetText makes the parser usable again after an error. A line end does not stand in for the
  // closing quote.
  parser.SetText("\"ab\r\n");
  EXPECT_EQ(RaisedEngineError([&] { parser.NextToken(); }).Detail, "Missing \" in import data");
}

TEST(ImportParser, ErrorsCarryLineAndColumn) {
  TImportParser parser = MakeParser();
  parser.SetText("a,b\r\n  c,d\r\n");
  while (parser.NextToken() != 10) {}
  parser.NextLine();
  EXPECT_EQ(parser.NextToken(), TImportParser::TokenValue);
  EXPECT_EQ(parser.LineNumber(), 2);
  // Columns count from 1 in each line, and the two skipped blanks are counted.
  EXPECT_EQ(parser.GetColumn(), 3);
  EBriselEngineError e = RaisedEngineError([&] { parser.InvalidValueError(); });
  EXPECT_EQ(e.Detail, "Invalid expression c found  in import data");
  EXPECT_EQ(e.Line, 2);
  EXPECT_EQ(e.Column, 3);
  EXPECT_EQ(std::string(e.what()),
            "Brisel Engine Error # 11309 An error occurred during the import into the table 'Orders' - "
            "Invalid expression c found  in import data");

  parser.NextToken();  // ","
  e = RaisedEngineError([&] { parser.ExpectedCharError(';'); });
  EXPECT_EQ(e.Detail, "Expected ; but instead found , in import data");
  EXPECT_EQ(e.Column, 4);

  parser.NextToken();  // d
  parser.NextToken();  // CR
  // At a line end or the end of the text the message names only the expected character, not a
  // found one.
  EXPECT_EQ(RaisedEngineError([&] { parser.ExpectedCharError(','); }).Detail, "Missing , in import data");
  parser.NextToken();  // LF
  parser.NextToken();  // end
  EXPECT_EQ(RaisedEngineError([&] { parser.ExpectedCharError(','); }).Detail, "Missing , in import data");

  EXPECT_EQ(RaisedEngineError([&] { parser.RaiseError("Too many columns"); }).Detail,
            "Too many columns in import data");
}

TEST(ImportParser, BlocksMayContinueTheLineCount) {
  TImportParser parser = MakeParser();
  parser.SetText("x", 1500);
  parser.NextToken();
  EXPECT_EQ(RaisedEngineError([&] { parser.InvalidValueError(); }).Line, 1500);
}

TEST(ImportParser, LongMessagesAreCutWithoutSplittingACharacter) {
  TImportParser parser = MakeParser();
  std::string value = "x";
  for (int i = 0; i < 200; ++i) value += "\xC3\xA9";
  parser.SetText(value);
  parser.NextToken();
  const std::string detail = RaisedEngineError([&] { parser.InvalidValueError(); }).Detail;
  EXPECT_LE(detail.size(), 255u);
  // The limit of 255 falls inside a character: 20 bytes and 117 two-byte characters make 254, and
  // byte 255 would be half of the next one.
  EXPECT_EQ(detail.size() % 2, 0u);  // "Invalid expression x" is 20 bytes, then whole two-byte characters
}
