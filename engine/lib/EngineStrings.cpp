#include "engine/lib/EngineStrings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/lib/CaseMap.h"
#include "engine/lib/DataTypes.h"
#include "engine/lib/LocaleText.h"

namespace brisel {
namespace {

std::string TrimmedPath(std::string_view Path) { return NormalizePathDelimiters(TrimBlanks(Path)); }

// The trimmed, normalised Path without up to Most delimiters at the start
// and/or the end. Stripping only the end keeps a path that is just "/".
std::string StripDelimiters(std::string_view Path, bool Leading, bool Trailing, std::size_t Most) {
  const std::string path = TrimmedPath(Path);
  std::size_t from = 0, to = path.size();
  while (Leading && from < to && from < Most && path[from] == '/') ++from;
  while (Trailing && to > from && path.size() - to < Most && path[to - 1] == '/' && (Leading || to > 1)) --to;
  return path.substr(from, to - from);
}

// Offset of the extension's "." in a normalised path, npos without one.
std::size_t ExtensionStart(std::string_view Path) {
  const std::size_t dot = Path.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const std::size_t slash = Path.rfind('/');
  return (slash == std::string_view::npos || dot > slash) ? dot : std::string_view::npos;
}

// Writes Result, cut at a character boundary to what Dest holds.
std::size_t PutResult(std::string_view Result, char* Dest, std::size_t DestSize) noexcept {
  if (DestSize == 0) return 0;
  const std::size_t n = Utf8CutLength(Result, DestSize - 1);
  std::memmove(Dest, Result.data(), n);
  Dest[n] = 0;
  return n;
}

constexpr bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Utf8CharLength with the common ASCII case decided inline.
inline std::size_t CharLength(std::string_view Text, std::size_t Pos) noexcept {
  return static_cast<unsigned char>(Text[Pos]) < 0x80 ? 1 : Utf8CharLength(Text, Pos);
}

bool CharsEqualNoCase(std::string_view A, std::string_view B) noexcept {
  if (A.size() != B.size()) return false;
  if (A.size() == 1) {
    const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    return up(A[0]) == up(B[0]);
  }
  if (A == B) return true;
  char ua[4], ub[4];
  UpperCaseCharTo(A.data(), A.size(), ua);
  UpperCaseCharTo(B.data(), B.size(), ub);
  return std::memcmp(ua, ub, A.size()) == 0;
}

// The rules of a pattern language for MatchPattern.
struct TPatternRules {
  char Any;                      // matches any run of characters
  bool One;                      // "_" matches one character
  std::string_view Escape;       // makes the character after it literal; empty: none
  bool LoneEscapeMatchesNothing; // an escape with nothing after it (and not Any itself)
};

// The matcher behind LIKE and WildcardMatch: walks Text and Pattern by whole
// characters with one backtrack point, the last Any met, which absorbs one
// more character on each mismatch after it. Equal compares a text character
// with a literal pattern character; SkipTo, when set, gives where an Any
// followed by a literal can jump to (npos: nowhere) instead of stepping.
template <typename Equal, typename SkipTo>
bool MatchPattern(std::string_view Text, std::string_view Pattern, const TPatternRules& Rules, Equal equal,
                  SkipTo skipTo) {
  // Length of an escape at p that has a character after it, else 0.
  const auto escapeAt = [&](std::size_t p) -> std::size_t {
    const std::size_t n = Rules.Escape.size();
    return (n != 0 && Pattern.size() - p > n && Pattern.compare(p, n, Rules.Escape) == 0) ? n : 0;
  };
  const auto loneEscapeAt = [&](std::size_t p) {
    return Rules.LoneEscapeMatchesNothing && !Rules.Escape.empty() && Pattern.size() - p == Rules.Escape.size() &&
           Pattern.substr(p) == Rules.Escape && Pattern[p] != Rules.Any;
  };
  // From tail on the pattern is a run of Any, which matches any rest.
  std::size_t tail = 0;
  for (std::size_t i = 0; i < Pattern.size();) {
    if (const std::size_t e = escapeAt(i)) {
      i += e + CharLength(Pattern, i + e);
      tail = i;
    } else if (loneEscapeAt(i)) {
      tail = i = Pattern.size();
    } else if (Pattern[i] == Rules.Any) {
      ++i;
    } else {
      i += CharLength(Pattern, i);
      tail = i;
    }
  }

  std::size_t t = 0, p = 0;
  bool haveBack = false;
  std::size_t backText = 0, backPattern = 0;  // text and pattern positions after the last Any
  int skipByte = -1;                          // the literal byte after it, where skipping applies
  while (true) {
    if (p >= tail && (p < Pattern.size() || t == Text.size())) return true;
    if (t < Text.size() && p < Pattern.size() && !loneEscapeAt(p)) {
      const std::size_t escape = escapeAt(p);
      if (escape == 0 && Pattern[p] == Rules.Any) {
        ++p;
        skipByte = p < tail && escapeAt(p) == 0 && Pattern[p] != Rules.Any && !(Rules.One && Pattern[p] == '_') &&
                           !IsContinuationByte(Pattern[p])
                       ? static_cast<unsigned char>(Pattern[p])
                       : -1;
        if (skipByte >= 0) t = skipTo(t, static_cast<char>(skipByte));
        if (t == std::string_view::npos) return false;
        haveBack = true;
        backText = t;
        backPattern = p;
        continue;
      }
      const std::size_t tl = CharLength(Text, t);
      if (escape == 0 && Rules.One && Pattern[p] == '_') {
        t += tl;
        ++p;
        continue;
      }
      const std::size_t pc = p + escape;
      const std::size_t pl = CharLength(Pattern, pc);
      if (equal(Text.substr(t, tl), Pattern.substr(pc, pl))) {
        t += tl;
        p = pc + pl;
        continue;
      }
    }
    // Mismatch: an earlier Any could only absorb more, so the last one does.
    if (!haveBack || backText >= Text.size()) return false;
    backText += CharLength(Text, backText);
    if (skipByte >= 0) backText = skipTo(backText, static_cast<char>(skipByte));
    if (backText == std::string_view::npos) return false;
    t = backText;
    p = backPattern;
  }
}

// For matchers whose characters are equal only when their bytes are: an Any
// can pass over everything up to the next occurrence of the byte after it.
struct TFindByte {
  std::string_view Text;
  std::size_t operator()(std::size_t From, char Byte) const { return Text.find(Byte, From); }
};

// For the others: step one character at a time.
constexpr auto NoSkip = [](std::size_t From, char) { return From; };

}  // namespace

std::string_view TrimBlanks(std::string_view Text) noexcept {
  const auto Blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  while (!Text.empty() && Blank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && Blank(Text.back())) Text.remove_suffix(1);
  return Text;
}

// Bits and character sets ----------------------------------------------------

std::string CharSetToString(const TCharSet& Chars) {
  std::string s;
  for (unsigned c = 1; c < 256; ++c) {
    if (Chars[c]) s += static_cast<char>(c);
  }
  return s;
}

TCharSet StringToCharSet(std::string_view Text) {
  TCharSet set;
  for (char c : Text) set.set(static_cast<unsigned char>(c));
  return set;
}

// Text pieces ----------------------------------------------------------------

void CutFirstPiece(std::string& Text, std::string_view Delimiter, std::string& Piece) {
  const std::size_t at = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
  if (at == std::string::npos) {
    Piece = std::move(Text);
    Text.clear();
    return;
  }
  Piece.assign(Text, 0, at);
  Text.erase(0, at + Delimiter.size());
}

void SplitTextToList(std::string_view Text, std::string_view Delimiter, std::vector<std::string>& List) {
  List.clear();
  std::string rest(Text), piece;
  while (!rest.empty()) {
    CutFirstPiece(rest, Delimiter, piece);
    List.push_back(piece);
  }
}

std::string RepeatText(std::string_view Text, std::int32_t Count, std::size_t MaxLength) {
  if (Count <= 0 || Text.empty()) return {};
  const std::size_t copies = std::min<std::size_t>(static_cast<std::size_t>(Count), MaxLength / Text.size());
  std::string s;
  s.reserve(copies * Text.size());
  for (std::size_t i = 0; i < copies; ++i) s += Text;
  return s;
}

std::string PadLeft(std::string_view Text, std::size_t Width, char Fill) {
  if (Text.size() >= Width) return std::string(Text);
  std::string s(Width - Text.size(), Fill);
  s += Text;
  return s;
}

std::string CopyLeftChars(std::string_view Text, std::int32_t Count) {
  if (Count <= 0) return {};
  return std::string(Text.substr(0, Utf8CutLength(Text, static_cast<std::size_t>(Count))));
}

std::string CopyLastChars(std::string_view Text, std::int32_t Count) {
  if (Count <= 0) return {};
  if (static_cast<std::size_t>(Count) >= Text.size()) return std::string(Text);
  return std::string(Text.substr(Utf8NextBoundary(Text, Text.size() - static_cast<std::size_t>(Count))));
}

std::string CopyMidChars(std::string_view Text, std::int32_t Start, std::int32_t Count) {
  if (Count <= 0) return {};
  const std::size_t from = Start < 1 ? 0 : static_cast<std::size_t>(Start) - 1;
  if (from >= Text.size()) return {};
  return std::string(Text.substr(from, static_cast<std::size_t>(Count)));
}

std::size_t LastPos(std::string_view SubText, std::string_view Text) noexcept {
  if (SubText.empty()) return 0;
  const std::size_t at = Text.rfind(SubText);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string RemoveLineBreaks(std::string_view Text) {
  std::string s;
  s.reserve(Text.size());
  for (char c : Text) {
    if (c != '\r' && c != '\n') s += c;
  }
  return s;
}

std::string ReduceDoubledQuotes(char Quote, std::string_view Text) {
  const bool eitherKind = Quote != '\'' && Quote != '"';
  // Built backwards: a pair found from the end leaves one quote, and the
  // scan goes on before the pair.
  std::string s;
  s.reserve(Text.size());
  std::size_t i = Text.size();
  while (i > 0) {
    const char c = Text[i - 1];
    const bool quote = eitherKind ? (c == '\'' || c == '"') : c == Quote;
    s += c;
    i -= (quote && i >= 2 && Text[i - 2] == c) ? 2 : 1;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

// Zero-terminated strings -------------------------------------------------------

void StrTrimLeftChar(char* S, std::string_view Ch) noexcept {
  if (Ch.empty()) return;
  const std::size_t len = std::strlen(S);
  std::size_t from = 0;
  while (len - from >= Ch.size() && std::memcmp(S + from, Ch.data(), Ch.size()) == 0) from += Ch.size();
  if (from > 0) std::memmove(S, S + from, len - from + 1);
}

void StrTrimRightChar(char* S, std::string_view Ch) noexcept {
  if (Ch.empty()) return;
  std::size_t len = std::strlen(S);
  while (len >= Ch.size() && std::memcmp(S + len - Ch.size(), Ch.data(), Ch.size()) == 0) len -= Ch.size();
  S[len] = 0;
}

void StrTrimChar(char* S, std::string_view Ch) noexcept {
  StrTrimRightChar(S, Ch);
  StrTrimLeftChar(S, Ch);
}

std::size_t StrLeftCopy(const char* Source, std::int32_t Count, char* Dest, std::size_t DestSize) noexcept {
  const std::string_view s(Source);
  const std::size_t n = Count <= 0 ? 0 : std::min(s.size(), static_cast<std::size_t>(Count));
  return PutResult(s.substr(0, Utf8CutLength(s, n)), Dest, DestSize);
}

std::size_t StrRightCopy(const char* Source, std::int32_t Count, char* Dest, std::size_t DestSize) noexcept {
  const std::string_view s(Source);
  const std::size_t n = Count <= 0 ? 0 : std::min(s.size(), static_cast<std::size_t>(Count));
  return PutResult(s.substr(Utf8NextBoundary(s, s.size() - n)), Dest, DestSize);
}

std::size_t StrRepeat(const char* Source, std::int32_t Count, char* Dest, std::size_t DestSize) noexcept {
  if (DestSize == 0) return 0;
  const std::string_view s(Source);
  const std::size_t first = PutResult(s, Dest, DestSize);
  if (first < s.size() || s.empty()) return first;
  const std::size_t capacity = DestSize - 1;
  const std::size_t copies = std::min<std::size_t>(Count < 1 ? 1 : static_cast<std::size_t>(Count),
                                                   capacity / s.size());
  // Later copies come from Dest's first copy, so Source may be Dest.
  for (std::size_t i = 1; i < copies; ++i) std::memcpy(Dest + i * s.size(), Dest, s.size());
  Dest[copies * s.size()] = 0;
  return copies * s.size();
}

std::size_t StrPosition(const char* SubText, const char* Text) noexcept {
  if (*SubText == 0) return 0;
  const char* at = std::strstr(Text, SubText);
  return at ? static_cast<std::size_t>(at - Text) + 1 : 0;
}

std::size_t StrCountOccurrences(const char* SubText, const char* Text) noexcept {
  const std::size_t step = std::strlen(SubText);
  if (step == 0) return 0;
  std::size_t count = 0;
  for (const char* at = std::strstr(Text, SubText); at; at = std::strstr(at + step, SubText)) ++count;
  return count;
}

std::size_t StrReplacedLength(const char* Old, const char* New, const char* Text) noexcept {
  const std::size_t length = std::strlen(Text);
  const std::size_t count = StrCountOccurrences(Old, Text);
  return length - count * std::strlen(Old) + count * std::strlen(New);
}

std::size_t StrReplaceAll(const char* Old, const char* New, const char* Source, char* Dest,
                          std::size_t DestSize) noexcept {
  if (DestSize == 0) return 0;
  const std::string_view source(Source), oldText(Old), newText(New);
  if (oldText.empty() || oldText == newText) return PutResult(source, Dest, DestSize);
  // Written into Dest as far as it holds, plus a few bytes of margin so the
  // final cut can see whether it would split a character.
  const std::size_t limit = DestSize - 1;
  char tailBytes[4];
  std::size_t written = 0, margin = 0;
  auto put = [&](std::string_view piece) {
    for (char c : piece) {
      if (written < limit) Dest[written++] = c;
      else if (margin < sizeof tailBytes) tailBytes[margin++] = c;
      else return false;
    }
    return true;
  };
  std::size_t from = 0;
  while (true) {
    const std::size_t at = source.find(oldText, from);
    if (!put(source.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from))) break;
    if (at == std::string_view::npos) break;
    if (!put(newText)) break;
    from = at + oldText.size();
  }
  std::size_t n = written;
  if (margin > 0) {
    std::string edge(Dest + (written > 3 ? written - 3 : 0), Dest + written);
    const std::size_t before = edge.size();
    edge.append(tailBytes, margin);
    n = written - before + Utf8CutLength(edge, before);
  }
  Dest[n] = 0;
  return n;
}

// Plan-text words ------------------------------------------------------------------

std::string_view OptimizationLevelText(int Level) noexcept {
  switch (Level) {
    case 0: return "UN-OPTIMIZED";
    case 1: return "PARTIALLY-OPTIMIZED";
    case 2: return "OPTIMIZED";
    default: return {};
  }
}

std::string_view JoinKindText(int Kind) noexcept {
  switch (Kind) {
    case 0: return "CARTESIAN JOIN";
    case 1: return "INNER JOIN";
    case 2: return "LEFT OUTER JOIN";
    default: return {};
  }
}

std::string_view SetOperationText(int Operation) noexcept {
  switch (Operation) {
    case 1: return "UNION";
    case 2: return "UNION ALL";
    case 3: return "INTERSECT";
    case 4: return "INTERSECT ALL";
    case 5: return "EXCEPT";
    case 6: return "EXCEPT ALL";
    default: return {};
  }
}

std::string SqlTypeText(TDataType DataType, TSubType SubType, std::int32_t Size, std::int32_t Scale) {

  const auto sized = [](const char* name, std::int64_t n) { return name + std::to_string(n) + ")"; };
  switch (DataType) {
    case TDataType::String:
      if (SubType == TSubType::Guid) return "GUID";
      return sized(SubType == TSubType::FixedChar ? "CHAR(" : SubType == TSubType::WideChar ? "WIDECHAR(" : "VARCHAR(",
                   std::int64_t{Size} - 1);
    case TDataType::Date: return "DATE";
    case TDataType::Blob: return SubType == TSubType::Memo ? "MEMO" : SubType == TSubType::Graphic ? "GRAPHIC" : "BLOB";
    case TDataType::Boolean: return "BOOLEAN";
    case TDataType::SmallInt: return "SMALLINT";
    case TDataType::Integer: return SubType == TSubType::AutoInc ? "AUTOINC" : "INTEGER";
    case TDataType::Float: return SubType == TSubType::Money ? "MONEY" : "FLOAT";
    case TDataType::Bcd: return sized("DECIMAL(0,", Scale);
    case TDataType::Bytes: return sized("BYTES(", Size);
    case TDataType::Time: return "TIME";
    case TDataType::Timestamp: return "TIMESTAMP";
    case TDataType::Word: return "WORD";
    case TDataType::VarBytes: return sized("VARBYTES(", Size);
    case TDataType::LargeInt: return "LARGEINT";
    case TDataType::None: return {};
  }
  return {};
}

// Paths and names ----------------------------------------------------------------

std::string StripFileExt(std::string_view FileName, std::string_view Ext) {
  std::string path = NormalizePathDelimiters(FileName);
  const std::size_t dot = ExtensionStart(path);
  if (dot != std::string::npos && (Ext.empty() || CompareShortText(std::string_view(path).substr(dot), Ext) == 0)) {
    path.erase(dot);
  }
  return path;
}

std::string ForceFileExt(std::string_view FileName, std::string_view OldExt, std::string_view NewExt) {
  std::string path = TrimmedPath(FileName);
  std::size_t dot = ExtensionStart(path);
  if (dot == std::string::npos) dot = path.size();
  if (CompareShortText(std::string_view(path).substr(dot), OldExt) == 0) path.erase(dot);
  path += NewExt;
  return path;
}

std::string AddTrailingPathDelimiter(std::string_view Path) {
  std::string path = TrimmedPath(Path);
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string RemoveTrailingPathDelimiter(std::string_view Path) { return StripDelimiters(Path, false, true, 1); }
std::string RemoveLeadingPathDelimiter(std::string_view Path) { return StripDelimiters(Path, true, false, 1); }
std::string RemoveTrailingPathDelimiters(std::string_view Path) { return StripDelimiters(Path, false, true, SIZE_MAX); }
std::string RemoveLeadingPathDelimiters(std::string_view Path) { return StripDelimiters(Path, true, false, SIZE_MAX); }
std::string RemoveOuterPathDelimiters(std::string_view Path) { return StripDelimiters(Path, true, true, SIZE_MAX); }

bool IsPathName(std::string_view Name) noexcept { return Name.find_first_of(":/\\") != std::string_view::npos; }

bool IsMemoryDirectory(std::string_view Directory) {
  return CompareShortText(RemoveOuterPathDelimiters(Directory), "Memory") == 0;
}

std::string ExtractFileNameNoExt(std::string_view Path, std::string_view Ext) {
  const std::size_t cut = Path.find_last_of(":/\\");
  return StripFileExt(cut == std::string_view::npos ? Path : Path.substr(cut + 1), Ext);
}

bool IsValidTableName(std::string_view Name) noexcept {
  if (Name.empty() || Name.find("..") != std::string_view::npos) return false;
  return std::none_of(Name.begin(), Name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || IsPathDelimiter(c);
  });
}

// Pattern matching -----------------------------------------------------------------

bool LikeMatch(std::uint32_t Locale, std::string_view Text, std::string_view Pattern, char Escape) {
  const TPatternRules rules{'%', true, std::string_view(&Escape, Escape ? 1 : 0), true};
  if (Locale == 0) {
    return MatchPattern(Text, Pattern, rules, [](std::string_view a, std::string_view b) { return a == b; },
                        TFindByte{Text});
  }
  return MatchPattern(
      Text, Pattern, rules,
      [Locale](std::string_view a, std::string_view b) { return a == b || CompareLocaleChars(Locale, a, b) == 0; },
      NoSkip);
}

bool WildcardMatch(std::string_view Text, std::string_view Pattern, bool SqlWildcards, std::string_view Escape,
                   bool CaseSensitive) {
  const TPatternRules rules{SqlWildcards ? '%' : '*', SqlWildcards, Escape, false};
  if (CaseSensitive) {
    return MatchPattern(Text, Pattern, rules, [](std::string_view a, std::string_view b) { return a == b; },
                        TFindByte{Text});
  }
  return MatchPattern(Text, Pattern, rules, CharsEqualNoCase, NoSkip);
}

}  // namespace brisel
