/*
 * Cuts, pads, repeats, replaces and matches text, words plan and type texts, and takes file paths
 * apart. The functions keep no state between calls; what they share is a set of local helpers.
 * StripDelimiters and ForceFileExt work on a trimmed, normalised copy, so their offsets belong to
 * that copy, while FileNamePartNoExt reads the caller's bytes and returns a view of them.
 * StrLeftCopy and StrRightCopy choose a piece of the source and leave the capacity check, the cut
 * and the terminator to PutResult. LikeMatch and WildcardMatch only choose the rules, the
 * character comparison and the skipping; MatchPattern does the walk for both.
 */
#include "engine/lib/EngineStrings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/lib/CaseMap.h"
#include "engine/lib/DataTypes.h"
#include "engine/lib/LocaleText.h"

namespace brisel {
namespace {

std::string TrimmedPath(std::string_view path) { return NormalizePathDelimiters(TrimBlanks(path)); }

// The trimmed, normalised path without up to most delimiters at the start
// and/or the end. Stripping only the end keeps a path that is just "/".
std::string StripDelimiters(std::string_view path, bool leading, bool trailing, std::size_t most) {
  const std::string trimmed = TrimmedPath(path);
  // most limits each end separately: "a//" stripped at the end gives "a/" with most 1 and "a" with
  // SIZE_MAX. The test to > 1 applies only when the start is not stripped too, so "/" alone
  // becomes empty for the forms that strip the start.
  std::size_t from = 0, to = trimmed.size();
  while (leading && from < to && from < most && trimmed[from] == '/') ++from;
  while (trailing && to > from && trimmed.size() - to < most && trimmed[to - 1] == '/' && (leading || to > 1)) --to;
  return trimmed.substr(from, to - from);
}

// Offset of the extension's "." in a normalised path, npos without one.
std::size_t ExtensionStart(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const std::size_t slash = path.rfind('/');
  // A dot before the last "/" belongs to a directory: in "a.b/c" the dot is at 1 and the slash at
  // 3, so there is no extension.
  return (slash == std::string_view::npos || dot > slash) ? dot : std::string_view::npos;
}

// Writes result, cut at a character boundary to what dest holds.
std::size_t PutResult(std::string_view result, char* dest, std::size_t destSize) noexcept {
  // With no capacity there is not even room for the terminator, so dest stays untouched; it also
  // keeps destSize - 1 from wrapping.
  if (destSize == 0) return 0;
  const std::size_t n = Utf8CutLength(result, destSize - 1);
  // memmove, because StrLeftCopy and StrRightCopy allow source and dest to be the same buffer. The
  // terminator has to follow the move, or it could overwrite bytes still to be copied.
  std::memmove(dest, result.data(), n);
  dest[n] = 0;
  return n;
}

constexpr bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Utf8CharLength with the common ASCII case decided inline.
inline std::size_t CharLength(std::string_view text, std::size_t pos) noexcept {
  return static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : Utf8CharLength(text, pos);
}

bool CharsEqualNoCase(std::string_view a, std::string_view b) noexcept {
  // Characters whose UTF-8 forms differ in length count as different, without asking the case
  // mapping.
  if (a.size() != b.size()) return false;
  if (a.size() == 1) {
    const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    return up(a[0]) == up(b[0]);
  }
  if (a == b) return true;
  // Four bytes hold the longest UTF-8 sequence, so a and b must be single characters, as
  // MatchPattern passes them.
  char ua[4], ub[4];
  UpperCaseCharTo(a.data(), a.size(), ua);
  UpperCaseCharTo(b.data(), b.size(), ub);
  return std::memcmp(ua, ub, a.size()) == 0;
}

// The rules of a pattern language for MatchPattern.
struct TPatternRules {
  char Any;                       // matches any run of characters
  bool One;                       // "_" matches one character
  std::string_view Escape;        // makes the character after it literal; empty: none
  bool LoneEscapeMatchesNothing;  // an escape with nothing after it (and not Any itself)
};

// The matcher behind LIKE and WildcardMatch: walks text and pattern by whole
// characters with one backtrack point, the last Any met, which absorbs one
// more character on each mismatch after it. equal compares a text character
// with a literal pattern character; skipTo, when set, gives where an Any
// followed by a literal can jump to (npos: nowhere) instead of stepping.
template <typename Equal, typename SkipTo>
bool MatchPattern(std::string_view text, std::string_view pattern, const TPatternRules& rules, Equal equal,
                  SkipTo skipTo) {
  // Length of an escape at p that has a character after it, else 0.
  const auto escapeAt = [&](std::size_t p) -> std::size_t {
    // The comparison is > and not >=, so an escape text that ends the pattern is no escape here;
    // loneEscapeAt or the literal comparison deals with it.
    const std::size_t n = rules.Escape.size();
    return (n != 0 && pattern.size() - p > n && pattern.compare(p, n, rules.Escape) == 0) ? n : 0;
  };
  const auto loneEscapeAt = [&](std::size_t p) {
    // The last condition matters when the escape is Any itself: with "%" as both, the "%" ending
    // "a%" still matches any rest, while "%%" is a literal "%".
    return rules.LoneEscapeMatchesNothing && !rules.Escape.empty() && pattern.size() - p == rules.Escape.size() &&
           pattern.substr(p) == rules.Escape && pattern[p] != rules.Any;
  };
  // From tail on the pattern is a run of Any, which matches any rest.
  std::size_t tail = 0;
  // This pass must split the pattern exactly as the main loop does, or an escaped Any would be
  // taken for part of the final run. For "a%%" tail ends at 1, for "a%b" at 3. A lone escape puts
  // tail at the pattern's end, which the main loop cannot get past, so such a pattern never
  // matches.
  for (std::size_t i = 0; i < pattern.size();) {
    if (const std::size_t e = escapeAt(i)) {
      i += e + CharLength(pattern, i + e);
      tail = i;
    } else if (loneEscapeAt(i)) {
      tail = i = pattern.size();
    } else if (pattern[i] == rules.Any) {
      ++i;
    } else {
      i += CharLength(pattern, i);
      tail = i;
    }
  }

  // Trace of "aXbXc" against "a%Xc": "a" matches, the Any jumps to the "X" at 1, then "c" meets
  // "b" and fails. The backtrack point moves to the "X" at 3, "X" and "c" match, and both
  // positions reach their ends.
  std::size_t t = 0, p = 0;
  bool haveBack = false;
  std::size_t backText = 0, backPattern = 0;  // text and pattern positions after the last Any
  int skipByte = -1;                          // the literal byte after it, where skipping applies
  while (true) {
    // Inside the final run of Any the rest of the text does not matter; with the pattern used up,
    // the text must be used up too. An empty pattern therefore matches only an empty text.
    if (p >= tail && (p < pattern.size() || t == text.size())) return true;
    if (t < text.size() && p < pattern.size() && !loneEscapeAt(p)) {
      const std::size_t escape = escapeAt(p);
      if (escape == 0 && pattern[p] == rules.Any) {
        ++p;
        // Skipping needs a plain literal after the Any, since an escape, another Any or "_" does
        // not say which byte the text must hold next. A continuation byte is ruled out because the
        // search could stop inside a text character; a first byte cannot occur there, so t stays
        // on a character boundary.
        skipByte = p < tail && escapeAt(p) == 0 && pattern[p] != rules.Any && !(rules.One && pattern[p] == '_') &&
                           !IsContinuationByte(pattern[p])
                       ? static_cast<unsigned char>(pattern[p])
                       : -1;
        if (skipByte >= 0) t = skipTo(t, static_cast<char>(skipByte));
        // The literal does not occur in the rest of the text, and letting an earlier Any absorb
        // more would only leave less text, so the match fails at once.
        if (t == std::string_view::npos) return false;
        haveBack = true;
        backText = t;
        backPattern = p;
        continue;
      }
      const std::size_t tl = CharLength(text, t);
      if (escape == 0 && rules.One && pattern[p] == '_') {
        // "_" is one byte in the pattern but takes a whole text character, which may be up to four
        // bytes.
        t += tl;
        ++p;
        continue;
      }
      // After an escape the next pattern character is compared as a literal, even when it is Any,
      // "_" or the escape itself.
      const std::size_t pc = p + escape;
      const std::size_t pl = CharLength(pattern, pc);
      if (equal(text.substr(t, tl), pattern.substr(pc, pl))) {
        t += tl;
        p = pc + pl;
        continue;
      }
    }
    // Mismatch: an earlier Any could only absorb more, so the last one does.
    if (!haveBack || backText >= text.size()) return false;
    // The step is a whole character, so the retry starts on a boundary; skipTo may then jump
    // further, to the next place where the literal can match.
    backText += CharLength(text, backText);
    if (skipByte >= 0) backText = skipTo(backText, static_cast<char>(skipByte));
    if (backText == std::string_view::npos) return false;
    t = backText;
    p = backPattern;
  }
}

// For matchers whose characters are equal only when their bytes are: an Any
// can pass over everything up to the next occurrence of the byte after it.
struct TFindByte {
  // Must be the same text that MatchPattern walks, because the offsets found are used directly as
  // its text positions.
  std::string_view Text;
  std::size_t operator()(std::size_t from, char byte) const { return Text.find(byte, from); }
};

// For the others: step one character at a time.
constexpr auto NoSkip = [](std::size_t from, char) { return from; };

}  // namespace

std::string_view TrimBlanks(std::string_view text) noexcept {
  // The cast keeps bytes from 0x80 up out of the comparison where char is signed; as negative
  // values they would count as blanks and UTF-8 text would lose its ends.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // The result points into the caller's bytes and is valid only as long as they are.
  return text;
}

// Bits and character sets ----------------------------------------------------

std::string CharSetToString(const TCharSet& chars) {
  std::string s;
  // The counter is wider than a byte, so it can reach 256 and end the loop.
  for (unsigned c = 1; c < 256; ++c) {
    if (chars[c]) s += static_cast<char>(c);
  }
  return s;
}

TCharSet StringToCharSet(std::string_view text) {
  TCharSet set;
  // Without the cast, a byte from 0x80 up could become a negative number and then a huge index.
  // Duplicates set the same bit again.
  for (char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

// Text pieces ----------------------------------------------------------------

void CutFirstPiece(std::string& text, std::string_view delimiter, std::string& piece) {
  // find on an empty delimiter would succeed at 0 and remove nothing, so SplitTextToList would
  // never finish; treating it as not found prevents that.
  const std::size_t at = delimiter.empty() ? std::string::npos : text.find(delimiter);
  if (at == std::string::npos) {
    piece = std::move(text);
    // A moved-from string has unspecified contents. The clear makes it surely empty, which is what
    // ends the loop in SplitTextToList.
    text.clear();
    return;
  }
  piece.assign(text, 0, at);
  text.erase(0, at + delimiter.size());
}

void SplitTextToList(std::string_view text, std::string_view delimiter, std::vector<std::string>& list) {
  list.clear();
  std::string rest(text), piece;
  // The test for an empty rest drops a trailing empty piece but keeps inner ones: "a,,b" gives
  // "a", "" and "b", while "a," leaves nothing after "a".
  while (!rest.empty()) {
    CutFirstPiece(rest, delimiter, piece);
    list.push_back(piece);
  }
}

std::string RepeatText(std::string_view text, std::int32_t count, std::size_t maxLength) {
  if (count <= 0 || text.empty()) return {};
  // The division rounds down to whole copies: "abc" five times with maxLength 10 gives 10 / 3 = 3
  // copies, 9 bytes. The check above keeps an empty text from dividing by zero and a negative
  // count from becoming huge.
  const std::size_t copies = std::min<std::size_t>(static_cast<std::size_t>(count), maxLength / text.size());
  std::string s;
  s.reserve(copies * text.size());
  for (std::size_t i = 0; i < copies; ++i) s += text;
  return s;
}

std::string PadLeft(std::string_view text, std::size_t width, char fill) {
  // A text that is already long enough comes back uncut; without this return the unsigned
  // subtraction below would wrap.
  if (text.size() >= width) return std::string(text);
  std::string s(width - text.size(), fill);
  s += text;
  return s;
}

std::string CopyLeftChars(std::string_view text, std::int32_t count) {
  if (count <= 0) return {};
  return std::string(text.substr(0, Utf8CutLength(text, static_cast<std::size_t>(count))));
}

std::string CopyLastChars(std::string_view text, std::int32_t count) {
  if (count <= 0) return {};
  // Keeps the subtraction below from wrapping when count exceeds the length. After it, the start
  // moves forward to a character boundary, so the result may be shorter than count.
  if (static_cast<std::size_t>(count) >= text.size()) return std::string(text);
  return std::string(text.substr(Utf8NextBoundary(text, text.size() - static_cast<std::size_t>(count))));
}

std::string CopyMidChars(std::string_view text, std::int32_t start, std::int32_t count) {
  if (count <= 0) return {};
  // A start below 1 is taken as 1 and count is not reduced: start 0 with count 3 gives the first
  // three bytes. Unlike the left and right copies, this one can split a UTF-8 sequence.
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (from >= text.size()) return {};
  return std::string(text.substr(from, static_cast<std::size_t>(count)));
}

std::size_t LastPos(std::string_view subText, std::string_view text) noexcept {
  // rfind finds an empty text at the very end, which would give a position past the last byte.
  if (subText.empty()) return 0;
  const std::size_t at = text.rfind(subText);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string RemoveLineBreaks(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    // The breaks are dropped with nothing put in their place, so words on two lines are joined:
    // "a\r\nb" becomes "ab".
    if (c != '\r' && c != '\n') s += c;
  }
  return s;
}

std::string ReduceDoubledQuotes(char quote, std::string_view text) {
  const bool eitherKind = quote != '\'' && quote != '"';
  // Built backwards: a pair found from the end leaves one quote, and the
  // scan goes on before the pair.
  std::string s;
  s.reserve(text.size());
  std::size_t i = text.size();
  while (i > 0) {
    const char c = text[i - 1];
    const bool isQuote = eitherKind ? (c == '\'' || c == '"') : c == quote;
    s += c;
    // Both quotes of a pair must be the same character, so '" stays as it is. A run is reduced
    // pair by pair: three quotes become two, four become two.
    i -= (isQuote && i >= 2 && text[i - 2] == c) ? 2 : 1;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

// Zero-terminated strings -------------------------------------------------------

void StrTrimLeftChar(char* s, std::string_view ch) noexcept {
  if (ch.empty()) return;
  const std::size_t len = std::strlen(s);
  std::size_t from = 0;
  while (len - from >= ch.size() && std::memcmp(s + from, ch.data(), ch.size()) == 0) from += ch.size();
  // The ranges overlap, so memmove is needed; the extra byte carries the terminator along.
  if (from > 0) std::memmove(s, s + from, len - from + 1);
}

void StrTrimRightChar(char* s, std::string_view ch) noexcept {
  if (ch.empty()) return;
  std::size_t len = std::strlen(s);
  while (len >= ch.size() && std::memcmp(s + len - ch.size(), ch.data(), ch.size()) == 0) len -= ch.size();
  s[len] = 0;
}

void StrTrimChar(char* s, std::string_view ch) noexcept {
  // The right end goes first, so the left trim has fewer bytes to move, and a string made only of
  // ch is already empty by then.
  StrTrimRightChar(s, ch);
  StrTrimLeftChar(s, ch);
}

std::size_t StrLeftCopy(const char* source, std::int32_t count, char* dest, std::size_t destSize) noexcept {
  const std::string_view s(source);
  // A count of zero or less gives an empty string. The result can be cut twice, here to count
  // bytes and in PutResult to the capacity, each time at a character boundary.
  const std::size_t n = count <= 0 ? 0 : std::min(s.size(), static_cast<std::size_t>(count));
  return PutResult(s.substr(0, Utf8CutLength(s, n)), dest, destSize);
}

std::size_t StrRightCopy(const char* source, std::int32_t count, char* dest, std::size_t destSize) noexcept {
  const std::string_view s(source);
  const std::size_t n = count <= 0 ? 0 : std::min(s.size(), static_cast<std::size_t>(count));
  return PutResult(s.substr(Utf8NextBoundary(s, s.size() - n)), dest, destSize);
}

std::size_t StrRepeat(const char* source, std::int32_t count, char* dest, std::size_t destSize) noexcept {
  if (destSize == 0) return 0;
  const std::string_view s(source);
  const std::size_t first = PutResult(s, dest, destSize);
  // A first copy that was cut leaves no room for another. Returning for an empty source also
  // avoids the division by zero below.
  if (first < s.size() || s.empty()) return first;
  const std::size_t capacity = destSize - 1;
  const std::size_t copies =
      std::min<std::size_t>(count < 1 ? 1 : static_cast<std::size_t>(count), capacity / s.size());
  // Later copies come from dest's first copy, so source may be dest.
  for (std::size_t i = 1; i < copies; ++i) std::memcpy(dest + i * s.size(), dest, s.size());
  dest[copies * s.size()] = 0;
  return copies * s.size();
}

std::size_t StrPosition(const char* subText, const char* text) noexcept {
  // strstr finds an empty text at the start, which would be reported as position 1.
  if (*subText == 0) return 0;
  const char* at = std::strstr(text, subText);
  return at ? static_cast<std::size_t>(at - text) + 1 : 0;
}

std::size_t StrCountOccurrences(const char* subText, const char* text) noexcept {
  const std::size_t step = std::strlen(subText);
  if (step == 0) return 0;
  std::size_t count = 0;
  // The search resumes after the whole match, so "aa" occurs once in "aaa". With an empty subText
  // it would never advance, hence the return above.
  for (const char* at = std::strstr(text, subText); at; at = std::strstr(at + step, subText)) ++count;
  return count;
}

std::size_t StrReplacedLength(const char* old, const char* replacement, const char* text) noexcept {
  const std::size_t length = std::strlen(text);
  const std::size_t count = StrCountOccurrences(old, text);
  // The subtraction cannot go below zero because the counted occurrences do not overlap. Replacing
  // "-" by "::" in "a-b-c" gives 5 - 2 + 4 = 7; a buffer for the result needs one byte more for
  // the terminator.
  return length - count * std::strlen(old) + count * std::strlen(replacement);
}

std::size_t StrReplaceAll(const char* old, const char* replacement, const char* source, char* dest,
                          std::size_t destSize) noexcept {
  if (destSize == 0) return 0;
  const std::string_view sourceText(source), oldText(old), newText(replacement);
  if (oldText.empty() || oldText == newText) return PutResult(sourceText, dest, destSize);
  // Written into dest as far as it holds, plus a few bytes of margin so the
  // final cut can see whether it would split a character.
  const std::size_t limit = destSize - 1;
  char tailBytes[4];
  std::size_t written = 0, margin = 0;
  // Fills dest up to limit, then the margin, and returns false once both are full, which ends the
  // replacing early because later bytes cannot affect the result.
  auto put = [&](std::string_view piece) {
    for (char c : piece) {
      if (written < limit)
        dest[written++] = c;
      else if (margin < sizeof tailBytes)
        tailBytes[margin++] = c;
      else
        return false;
    }
    return true;
  };
  std::size_t from = 0;
  while (true) {
    const std::size_t at = sourceText.find(oldText, from);
    if (!put(sourceText.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from))) break;
    if (at == std::string_view::npos) break;
    if (!put(newText)) break;
    // The search goes on in the source after the replaced text, so a replacement that contains old
    // is not replaced again and the loop ends.
    from = at + oldText.size();
  }
  std::size_t n = written;
  // An empty margin means that the whole result fitted and needs no cut. Otherwise the last three
  // bytes in dest and the margin are joined, enough to see a character of up to four bytes that
  // crosses the limit.
  if (margin > 0) {
    std::string edge(dest + (written > 3 ? written - 3 : 0), dest + written);
    const std::size_t before = edge.size();
    edge.append(tailBytes, margin);
    // With "abcd" and a two-byte character for a limit of 5, dest holds "abcd" and the first byte
    // of that character. The edge has 3 bytes before the limit, the cut keeps 2 of them, and n is
    // 5 - 3 + 2 = 4.
    n = written - before + Utf8CutLength(edge, before);
  }
  dest[n] = 0;
  return n;
}

// Plan-text words ------------------------------------------------------------------

std::string_view OptimizationLevelText(int level) noexcept {
  // The words are views of string literals and stay valid for the whole run. Any other level gives
  // an empty view whose data() is null, so test for empty before handing it to a C string
  // function.
  switch (level) {
    case 0: return "UN-OPTIMIZED";
    case 1: return "PARTIALLY-OPTIMIZED";
    case 2: return "OPTIMIZED";
    default: return {};
  }
}

std::string_view JoinKindText(int kind) noexcept {
  switch (kind) {
    case 0: return "CARTESIAN JOIN";
    case 1: return "INNER JOIN";
    case 2: return "LEFT OUTER JOIN";
    default: return {};
  }
}

std::string_view SetOperationText(int operation) noexcept {
  // The numbering starts at 1 here, not at 0 as in the two functions above, so 0 gives an empty
  // view.
  switch (operation) {
    case 1: return "UNION";
    case 2: return "UNION ALL";
    case 3: return "INTERSECT";
    case 4: return "INTERSECT ALL";
    case 5: return "EXCEPT";
    case 6: return "EXCEPT ALL";
    default: return {};
  }
}

std::string SqlTypeText(TDataType dataType, TSubType subType, std::int32_t size, std::int32_t scale) {
  const auto sized = [](const char* name, std::int64_t n) { return name + std::to_string(n) + ")"; };
  switch (dataType) {
    case TDataType::String:
      if (subType == TSubType::Guid) return "GUID";
      return sized(subType == TSubType::FixedChar  ? "CHAR("
                   : subType == TSubType::WideChar ? "WIDECHAR("
                                                   : "VARCHAR(",
                   std::int64_t{size} - 1);
    case TDataType::Date: return "DATE";
    case TDataType::Blob: return subType == TSubType::Memo ? "MEMO" : subType == TSubType::Graphic ? "GRAPHIC" : "BLOB";
    case TDataType::Boolean: return "BOOLEAN";
    case TDataType::SmallInt: return "SMALLINT";
    case TDataType::Integer: return subType == TSubType::AutoInc ? "AUTOINC" : "INTEGER";
    case TDataType::Float: return subType == TSubType::Money ? "MONEY" : "FLOAT";
    case TDataType::Bcd: return sized("DECIMAL(0,", scale);
    case TDataType::Bytes: return sized("BYTES(", size);
    case TDataType::Time: return "TIME";
    case TDataType::Timestamp: return "TIMESTAMP";
    case TDataType::Word: return "WORD";
    case TDataType::VarBytes: return sized("VARBYTES(", size);
    case TDataType::LargeInt: return "LARGEINT";
    case TDataType::None: return {};
  }
  // Reached by a value that has no case above; it gives an empty text, as None does.
  return {};
}

// Paths and names ----------------------------------------------------------------

std::string StripFileExt(std::string_view fileName, std::string_view ext) {
  std::string path = NormalizePathDelimiters(fileName);
  const std::size_t dot = ExtensionStart(path);
  // The compared part starts at the dot, so ext must include it. Only the last extension goes:
  // "db\a.b.dat" with ".dat" gives "db/a.b". Blanks at the ends are kept here, unlike in
  // ForceFileExt.
  if (dot != std::string::npos && (ext.empty() || CompareShortText(std::string_view(path).substr(dot), ext) == 0)) {
    path.erase(dot);
  }
  return path;
}

std::string ForceFileExt(std::string_view fileName, std::string_view oldExt, std::string_view newExt) {
  std::string path = TrimmedPath(fileName);
  std::size_t dot = ExtensionStart(path);
  // Without an extension the compared part is empty, so newExt is simply appended. From ".dat" to
  // ".idx", "t.dat" becomes "t.idx" but "t.txt" becomes "t.txt.idx".
  if (dot == std::string::npos) dot = path.size();
  if (CompareShortText(std::string_view(path).substr(dot), oldExt) == 0) path.erase(dot);
  path += newExt;
  return path;
}

std::string AddTrailingPathDelimiter(std::string_view path) {
  std::string result = TrimmedPath(path);
  // An empty path stays empty; adding "/" would turn it into the root.
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

std::string RemoveTrailingPathDelimiter(std::string_view path) { return StripDelimiters(path, false, true, 1); }
std::string RemoveLeadingPathDelimiter(std::string_view path) { return StripDelimiters(path, true, false, 1); }
std::string RemoveTrailingPathDelimiters(std::string_view path) { return StripDelimiters(path, false, true, SIZE_MAX); }
std::string RemoveLeadingPathDelimiters(std::string_view path) { return StripDelimiters(path, true, false, SIZE_MAX); }
std::string RemoveOuterPathDelimiters(std::string_view path) { return StripDelimiters(path, true, true, SIZE_MAX); }

bool IsPathName(std::string_view name) noexcept { return name.find_first_of(":/\\") != std::string_view::npos; }

bool IsMemoryDirectory(std::string_view directory) {
  // Trimming comes before stripping, so " \memory/ " is accepted, but a name with a further path
  // part, such as "Memory/x", is not.
  return CompareShortText(RemoveOuterPathDelimiters(directory), "Memory") == 0;
}

std::string ExtractFileNameNoExt(std::string_view path, std::string_view ext) {
  return std::string(FileNamePartNoExt(path, ext));
}

std::string_view FileNamePartNoExt(std::string_view path, std::string_view ext) {
  // What follows the last delimiter holds none, so it needs no normalising,
  // and its extension starts at its last dot. Every cursor names its table
  // through here, so this walks the path once, from the end.
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] != ':' && path[start - 1] != '/' && path[start - 1] != '\\') --start;
  // For "c:\db\Orders.dat" the walk stops after the last "\", leaving "Orders.dat"; with an empty
  // ext the result is "Orders". The view lives only as long as path's bytes, which is why
  // ExtractFileNameNoExt makes a copy.
  std::string_view name = path.substr(start);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && (ext.empty() || CompareShortText(name.substr(dot), ext) == 0)) {
    name = name.substr(0, dot);
  }
  return name;
}

bool IsValidTableName(std::string_view name) noexcept {
  // Two dots in a row are refused anywhere, so "a..b" fails too, while a single dot as in "a.b"
  // passes.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // As an unsigned value, a byte from 0x80 up is not below 0x20, so UTF-8 names pass.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || IsPathDelimiter(c);
  });
}

// Pattern matching -----------------------------------------------------------------

bool LikeMatch(std::uint32_t locale, std::string_view text, std::string_view pattern, char escape) {
  // The escape view points at the parameter itself, which is enough because rules is used only
  // during this call. Zero gives an empty view and so turns escaping off.
  const TPatternRules rules{'%', true, std::string_view(&escape, escape ? 1 : 0), true};
  if (locale == 0) {
    return MatchPattern(
        text, pattern, rules, [](std::string_view a, std::string_view b) { return a == b; }, TFindByte{text});
  }
  // Under a locale, characters with different bytes may compare equal, so a search for one byte
  // could jump over a match; hence NoSkip.
  return MatchPattern(
      text, pattern, rules,
      [locale](std::string_view a, std::string_view b) { return a == b || CompareLocaleChars(locale, a, b) == 0; },
      NoSkip);
}

bool WildcardMatch(std::string_view text, std::string_view pattern, bool sqlWildcards, std::string_view escape,
                   bool caseSensitive) {
  // In this mode an escape text that ends the pattern is an ordinary literal, where LikeMatch
  // would refuse to match. Outside SQL mode "_" and "%" are literals too.
  const TPatternRules rules{sqlWildcards ? '%' : '*', sqlWildcards, escape, false};
  if (caseSensitive) {
    return MatchPattern(
        text, pattern, rules, [](std::string_view a, std::string_view b) { return a == b; }, TFindByte{text});
  }
  return MatchPattern(text, pattern, rules, CharsEqualNoCase, NoSkip);
}

}  // namespace brisel
