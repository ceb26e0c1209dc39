// The plan-text writer: wrapping at 80 columns without cutting quoted text,
// and the line ends of the whole plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/plan/PlanText.h"

namespace brisel {
namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

std::string Words(int count, const std::string& word) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + word;
  return text;
}

TEST(PlanTextTest, WrapsAfterBreakCharactersWithinTheWidth) {
  const struct {
    std::string Text;
    std::vector<std::string> Lines;
  } cases[] = {
      {"", {""}},
      {"short line", {"short line"}},
      {std::string(80, 'x'), {std::string(80, 'x')}},
      // A space after the 80th character still ends its line: trailing
      // spaces take no room.
      {std::string(80, 'x') + " y", {std::string(80, 'x') + " ", "y"}},
      {std::string(80, 'x') + ",y", {std::string(80, 'x') + ",", "y"}},
      {std::string(79, 'x') + ", y", {std::string(79, 'x') + ", ", "y"}},
      {Words(20, "word"), {Words(16, "word") + " ", Words(4, "word")}},
      {std::string(75, 'a') + ",bbbbbbbbbb", {std::string(75, 'a') + ",", "bbbbbbbbbb"}},
      {std::string(75, 'a') + "-bbbbbbbbbb", {std::string(75, 'a') + "-", "bbbbbbbbbb"}},
      // A run longer than the width stays whole.
      {std::string(100, 'z') + " tail", {std::string(100, 'z') + " ", "tail"}},
      // Line ends of the text become CR LF and start a new count.
      {"one\ntwo\r\nthree\rfour", {"one", "two", "three", "four"}},
      {std::string(60, 'a') + "\n" + std::string(60, 'b'), {std::string(60, 'a'), std::string(60, 'b')}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitLines(WrapPlanLine(c.Text)), c.Lines) << c.Text;
}

TEST(PlanTextTest, NeverBreaksInsideQuotes) {
  const std::string quoted = "'" + Words(30, "in quotes") + "'";
  const std::string doubleQuoted = "\"" + Words(12, "a, b-c") + "\"";
  for (const std::string& inner : {quoted, doubleQuoted}) {
    const std::string text = "WHERE Name = " + inner + " AND ID > 5 OR Loc = 'x y z'";
    const std::vector<std::string> lines = SplitLines(WrapPlanLine(text));
    std::string joined;
    for (const std::string& line : lines) joined += line;
    EXPECT_EQ(joined, text);
    bool foundWhole = false;
    for (const std::string& line : lines) foundWhole |= line.find(inner) != std::string::npos;
    EXPECT_TRUE(foundWhole) << text;
  }
  // A quote of one kind does not close the other.
  const std::string mixed = "'it\"s " + Words(20, "quoted") + "' and then";
  EXPECT_EQ(SplitLines(WrapPlanLine(mixed)).front().substr(0, mixed.size() - 9), mixed.substr(0, mixed.size() - 9));
}

TEST(PlanTextTest, AStrayQuoteStopsWrappingOnlyToTheEndOfItsLine) {
  const std::string text = "-- it's\n" + Words(20, "word");
  const std::vector<std::string> lines = SplitLines(WrapPlanLine(text));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "-- it's");
}

TEST(PlanTextTest, CountsCharactersNotBytes) {
  // 80 two-byte characters fit on one line.
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(WrapPlanLine(wide + " x"), wide + " \r\nx");
  const std::string half = wide.substr(0, 60);  // 30 characters in 60 bytes
  EXPECT_EQ(WrapPlanLine(half + " " + half), half + " " + half);
  EXPECT_EQ(WrapPlanLine(wide), wide);
}

TEST(PlanTextTest, EntriesAndTheWholeText) {
  TPlanText plan;
  plan.AddLine(PlanRule('='));
  plan.AddLine();
  plan.AddLine(Words(20, "word"));
  ASSERT_EQ(plan.GetLines().size(), 3u);
  EXPECT_EQ(plan.GetLines()[0], std::string(80, '='));
  EXPECT_EQ(plan.GetLines()[1], "");
  EXPECT_EQ(plan.Text(), std::string(80, '=') + "\r\n\r\n" + Words(16, "word") + " \r\n" + Words(4, "word"));
}

}  // namespace
}  // namespace brisel
