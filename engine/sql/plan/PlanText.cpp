#include "engine/sql/plan/PlanText.h"

namespace brisel {

namespace {

bool IsBreakAfter(char c) { return c == ' ' || c == ',' || c == '-'; }
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += IsContinuationByte(c) ? 0 : 1;
  return count;
}

// One line of the text, without its line end, cut into pieces that each end
// just after a break opportunity (the last piece may end without one), then
// packed greedily.
void WrapOneLine(std::string_view line, std::string& out) {
  std::string current;
  std::size_t currentWidth = 0;
  char quote = 0;
  std::size_t pieceStart = 0;
  auto place = [&](std::string_view piece) {
    const std::size_t width = CharacterCount(piece);
    // A space that ends the line is not seen, so it takes no room.
    const std::size_t visible = !piece.empty() && piece.back() == ' ' ? width - 1 : width;
    if (currentWidth > 0 && currentWidth + visible > PlanLineWidth) {
      out += current;
      out += PlanLineBreak;
      current.clear();
      currentWidth = 0;
    }
    current += piece;
    currentWidth += width;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' || c == '"') {
      if (quote == 0) {
        quote = c;
      } else if (quote == c) {
        quote = 0;
      }
    } else if (quote == 0 && IsBreakAfter(c)) {
      place(line.substr(pieceStart, i + 1 - pieceStart));
      pieceStart = i + 1;
    }
  }
  if (pieceStart < line.size()) place(line.substr(pieceStart));
  out += current;
}

}  // namespace

std::string WrapPlanLine(std::string_view text) {
  std::string out;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    WrapOneLine(text.substr(lineStart, i - lineStart), out);
    out += PlanLineBreak;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lineStart = i + 1;
  }
  if (lineStart < text.size()) WrapOneLine(text.substr(lineStart), out);
  return out;
}

std::string PlanRule(char ch) { return std::string(PlanLineWidth, ch); }

std::string TPlanText::Text() const {
  std::string text;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (i > 0) text += PlanLineBreak;
    text += Lines[i];
  }
  return text;
}

}  // namespace brisel
