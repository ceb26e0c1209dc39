// The plan text of a statement: the readable account of how each of its
// queries ran, which the caller asks for on execution. Every line that any
// part of the SQL engine writes goes through TPlanText::AddLine, which wraps
// it at 80 columns; the caller receives the lines joined by CR LF.
//
//   TPlanText plan;
//   plan.AddLine(PlanRule('='));
//   plan.AddLine("SQL statement (Executed with ...)");
//   plan.AddLine();                       // a blank line
//   std::string shown = plan.Text();
//
// A plan text is not safe for concurrent use; it belongs to one statement,
// which one thread runs at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

inline constexpr std::size_t PlanLineWidth = 80;
inline constexpr std::string_view PlanLineBreak = "\r\n";

// text wrapped to lines of at most PlanLineWidth characters (a space that
// ends a line takes no room), joined by CR LF. A line may break only after
// a space, a comma or a hyphen that stands
// outside single and double quotes; a CR, an LF or a CR LF of the text ends
// a line and becomes CR LF. A run without a break opportunity that is longer
// than the width stays whole on a line of its own, so quoted text and long
// names are never cut. Characters are counted as UTF-8 sequences, and line
// ends reset the quote state (SQL strings never span lines, and a stray
// apostrophe in a comment must not stop all later wrapping).
std::string WrapPlanLine(std::string_view text);

// A rule of the character repeated across the width ("=" and "-").
std::string PlanRule(char ch);

class TPlanText {
 public:
  // Appends text wrapped as one entry; no text appends an empty entry.
  void AddLine(std::string_view text = {}) { Lines.push_back(WrapPlanLine(text)); }
  const std::vector<std::string>& GetLines() const { return Lines; }
  // The entries joined by CR LF.
  std::string Text() const;
  void Clear() { Lines.clear(); }

 private:
  std::vector<std::string> Lines;
};

}  // namespace brisel
