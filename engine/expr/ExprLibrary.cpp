/*
 * Text helpers for expression code: they clean up quoted text, read number literals, take base
 * names from paths, word SQL types, and cut and compare short strings. They work byte by byte
 * without regional settings and keep no state, so they can be called in any order. The number
 * readers report bad text by returning False instead of raising.
 */
#include "engine/expr/ExprLibrary.h"

#include <charconv>
#include <cstdlib>

#include "engine/expr/ExpTypes.h"

namespace brisel::exprlib {

// Interim: engine/lib string unit, ReduceDoubledQuotes.
std::string ReduceDoubledQuotes(char Quote, std::string_view Text) {
  // Any Quote other than the two quote characters means that both kinds are reduced.
  const bool Either = Quote != '\'' && Quote != '"';
  auto IsQuote = [&](char c) { return Either ? (c == '\'' || c == '"') : c == Quote; };
  std::string Reversed;
  Reversed.reserve(Text.size());
  std::size_t i = Text.size();
  while (i > 0) {
    const char c = Text[i - 1];
    Reversed.push_back(c);
    // Only two equal quotes make a pair, and a pair is consumed whole, so three in a row leave
    // two. The scan runs from the end, hence the reversal on return.
    if (i >= 2 && IsQuote(c) && Text[i - 2] == c) {
      i -= 2;
    } else {
      i -= 1;
    }
  }
  return std::string(Reversed.rbegin(), Reversed.rend());
}

// Interim: engine/lib string unit, RemoveLineBreaks.
std::string RemoveLineBreaks(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (char c : Text) {
    if (c != '\r' && c != '\n') Out.push_back(c);
  }
  return Out;
}

namespace {
template <typename T>
bool ParseWhole(std::string_view Text, T& Value) {
  // std::from_chars takes a leading minus but no plus, so one plus is removed first; a lone "+" is
  // then empty and refused.
  if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
  if (Text.empty()) return false;
  const auto [End, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // Parsing must reach the end of the text: "12x" stops after 12 and is refused, though Value
  // already holds 12. Callers must not use Value after False.
  return Ec == std::errc() && End == Text.data() + Text.size();
}
}  // namespace

// Interim: engine/lib number unit, IsIntegerText and its conversion.
bool TextToInt32(std::string_view Text, std::int32_t& Value) { return ParseWhole(Text, Value); }

// Interim: engine/lib number unit, IsLargeIntText and its conversion.
bool TextToInt64(std::string_view Text, std::int64_t& Value) { return ParseWhole(Text, Value); }

// Interim: engine/lib text-value unit, StrToEngineFloat.
bool EngineTextToFloat(std::string_view Text, double& Value) {
  if (Text.empty()) return false;
  // Unlike the integer readers, this one removes no plus sign, so "+1.5" is refused while "-1.5"
  // and "1e3" are read.
  const auto [End, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Ec == std::errc() && End == Text.data() + Text.size();
}

namespace {
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// Interim: engine/lib string unit, ExtractFileNameNoExt.
std::string ExtractFileNameNoExt(std::string_view Path, std::string_view Ext) {
  const std::size_t Slash = Path.find_last_of("\\/:");
  std::string_view Name = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
  const std::size_t Dot = Name.rfind('.');
  if (Dot == std::string_view::npos) return std::string(Name);
  // Ext includes its dot and matches in either case; an empty Ext drops whatever extension there
  // is. "orders.old.DAT" with ".dat" gives "orders.old", but with ".idx" it stays whole.
  if (!Ext.empty() && CompareShortText(Name.substr(Dot), Ext) != 0) return std::string(Name);
  return std::string(Name.substr(0, Dot));
}

// Interim: engine/lib string unit, SqlTypeText.
std::string SqlTypeText(std::uint8_t DataType, std::uint8_t SubType, std::int32_t Size, std::uint8_t Scale) {
  auto Sized = [](const char* Name, std::int64_t n) { return std::string(Name) + "(" + std::to_string(n) + ")"; };
  switch (DataType) {
    case DataTypes::String:
      // A string's Size is one more than its declared length, so 21 gives CHAR(20); byte types
      // print Size as it is. Widening before the subtraction keeps the smallest Size from
      // overflowing.
      if (SubType == SubTypes::FixedChar) return Sized("CHAR", std::int64_t{Size} - 1);
      if (SubType == SubTypes::WideChar) return Sized("WIDECHAR", std::int64_t{Size} - 1);
      if (SubType == SubTypes::Guid) return "GUID";
      return Sized("VARCHAR", std::int64_t{Size} - 1);
    case DataTypes::Date: return "DATE";
    case DataTypes::Blob:
      return SubType == SubTypes::Memo ? "MEMO" : SubType == SubTypes::Graphic ? "GRAPHIC" : "BLOB";
    case DataTypes::Boolean: return "BOOLEAN";
    case DataTypes::SmallInt: return "SMALLINT";
    case DataTypes::Integer: return SubType == SubTypes::AutoInc ? "AUTOINC" : "INTEGER";
    case DataTypes::Float: return SubType == SubTypes::Money ? "MONEY" : "FLOAT";
    case DataTypes::Bcd: return "DECIMAL(0," + std::to_string(Scale) + ")";
    case DataTypes::Bytes: return Sized("BYTES", Size);
    case DataTypes::Time: return "TIME";
    case DataTypes::Timestamp: return "TIMESTAMP";
    case DataTypes::Word: return "WORD";
    case DataTypes::VarBytes: return Sized("VARBYTES", Size);
    case DataTypes::LargeInt: return "LARGEINT";
    default: return "";
  }
}

// Interim: engine/lib string unit, the short-string cut.
std::size_t ShortStringLength(std::string_view Text) {
  constexpr std::size_t MaxShortString = 255;
  if (Text.size() <= MaxShortString) return Text.size();
  // Text[n] is the first byte dropped. While it is a UTF-8 continuation byte, the cut moves back
  // to the start of that character: a three-byte character at 254 to 256 gives 254.
  std::size_t n = MaxShortString;
  while (n > 0 && (static_cast<unsigned char>(Text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Interim: engine/lib OS layer, CompareShortText (locale-aware there; plain
// ASCII case folding here).
int CompareShortText(std::string_view A, std::string_view B) {
  const std::size_t n = std::min(A.size(), B.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
    const auto a = static_cast<unsigned char>(AsciiUpper(A[i]));
    const auto b = static_cast<unsigned char>(AsciiUpper(B[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  // With the common part equal, the shorter text sorts first: "Ord" comes before "orders".
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

}  // namespace brisel::exprlib
