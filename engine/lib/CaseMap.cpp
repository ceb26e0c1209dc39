#include "engine/lib/CaseMap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace brisel {
namespace {

struct TCasePair {
  char32_t From;
  char32_t To;
};

#include "engine/lib/CaseMapTable.inc"

// Code points below 0x800 (one and two bytes: Latin, Greek, Cyrillic,
// Armenian ...) are looked up directly; the rest by a halving search.
constexpr char32_t DirectLimit = 0x800;
using TDirectTable = std::array<std::uint16_t, DirectLimit>;

template <std::size_t N>
constexpr TDirectTable MakeDirectTable(const TCasePair (&Pairs)[N]) {
  TDirectTable table{};
  for (char32_t c = 0; c < DirectLimit; ++c) table[c] = static_cast<std::uint16_t>(c);
  for (const TCasePair& p : Pairs) {
    if (p.From < DirectLimit) table[p.From] = static_cast<std::uint16_t>(p.To);
  }
  return table;
}

template <std::size_t N>
constexpr bool IsSortedTable(const TCasePair (&Pairs)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(Pairs[i - 1].From < Pairs[i].From)) return false;
  }
  return true;
}

static_assert(IsSortedTable(UpperCasePairs) && IsSortedTable(LowerCasePairs));

constexpr TDirectTable UpperDirect = MakeDirectTable(UpperCasePairs);
constexpr TDirectTable LowerDirect = MakeDirectTable(LowerCasePairs);

template <std::size_t N>
char32_t Lookup(const TCasePair (&Pairs)[N], const TDirectTable& Direct, char32_t C) noexcept {
  if (C < DirectLimit) return Direct[C];
  const TCasePair* end = std::end(Pairs);
  const TCasePair* it = std::lower_bound(std::begin(Pairs), end, C,
                                         [](const TCasePair& p, char32_t c) { return p.From < c; });
  return (it != end && it->From == C) ? it->To : C;
}

constexpr bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes a sequence already known to be well-formed and Length bytes long.
char32_t Decode(const unsigned char* p, std::size_t Length) noexcept {
  switch (Length) {
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// Encodes C in exactly Length bytes; the table guarantees that the mapped
// code point needs the same length as the one it replaces.
void Encode(char32_t C, std::size_t Length, unsigned char* p) noexcept {
  switch (Length) {
    case 2:
      p[0] = static_cast<unsigned char>(0xC0 | (C >> 6));
      p[1] = static_cast<unsigned char>(0x80 | (C & 0x3F));
      break;
    case 3:
      p[0] = static_cast<unsigned char>(0xE0 | (C >> 12));
      p[1] = static_cast<unsigned char>(0x80 | ((C >> 6) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | (C & 0x3F));
      break;
    default:
      p[0] = static_cast<unsigned char>(0xF0 | (C >> 18));
      p[1] = static_cast<unsigned char>(0x80 | ((C >> 12) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | ((C >> 6) & 0x3F));
      p[3] = static_cast<unsigned char>(0x80 | (C & 0x3F));
      break;
  }
}

constexpr unsigned char AsciiUpper(unsigned char b) { return (b >= 'a' && b <= 'z') ? b - 32 : b; }
constexpr unsigned char AsciiLower(unsigned char b) { return (b >= 'A' && b <= 'Z') ? b + 32 : b; }

// Maps one character of Length bytes from In to Out (which may be In).
template <bool Upper>
void MapChar(const unsigned char* In, std::size_t Length, unsigned char* Out) noexcept {
  if (Length == 1) {
    Out[0] = Upper ? AsciiUpper(In[0]) : AsciiLower(In[0]);
    return;
  }
  const char32_t c = Decode(In, Length);
  const char32_t m = Upper ? Lookup(UpperCasePairs, UpperDirect, c) : Lookup(LowerCasePairs, LowerDirect, c);
  if (m == c) {
    if (Out != In) std::copy(In, In + Length, Out);
  } else {
    Encode(m, Length, Out);
  }
}

template <bool Upper>
void MapInPlace(char* Text, std::size_t Length) noexcept {
  auto* p = reinterpret_cast<unsigned char*>(Text);
  std::size_t i = 0;
  while (i < Length) {
    if (p[i] < 0x80) {
      p[i] = Upper ? AsciiUpper(p[i]) : AsciiLower(p[i]);
      ++i;
      continue;
    }
    const std::size_t n = Utf8CharLength(Text + i, Length - i);
    if (n > 1) MapChar<Upper>(p + i, n, p + i);
    i += n;
  }
}

}  // namespace

std::size_t Utf8CharLength(const char* P, std::size_t Available) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(P);
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;        // no overlong forms
    else if (b == 0xED) hi = 0x9F;   // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    else if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    return 1;
  }
  if (Available < n || p[1] < lo || p[1] > hi) return 1;
  for (std::size_t i = 2; i < n; ++i) {
    if (!IsContinuation(p[i])) return 1;
  }
  return n;
}

std::size_t Utf8CutLength(std::string_view Text, std::size_t MaxBytes) noexcept {
  if (MaxBytes >= Text.size()) return Text.size();
  // Find the start of the character that holds byte MaxBytes; a sequence is
  // at most 4 bytes long, so at most 3 steps back.
  std::size_t start = MaxBytes;
  while (start > 0 && MaxBytes - start < 3 &&
         IsContinuation(static_cast<unsigned char>(Text[start]))) {
    --start;
  }
  if (start < MaxBytes && start + Utf8CharLength(Text, start) > MaxBytes) return start;
  return MaxBytes;
}

std::size_t Utf8NextBoundary(std::string_view Text, std::size_t Pos) noexcept {
  if (Pos >= Text.size()) return Text.size();
  const std::size_t cut = Utf8CutLength(Text, Pos);
  return cut == Pos ? Pos : cut + Utf8CharLength(Text, cut);
}

char32_t UpperCaseOf(char32_t C) noexcept { return Lookup(UpperCasePairs, UpperDirect, C); }
char32_t LowerCaseOf(char32_t C) noexcept { return Lookup(LowerCasePairs, LowerDirect, C); }

void Utf8UpperCase(char* Text, std::size_t Length) noexcept { MapInPlace<true>(Text, Length); }
void Utf8LowerCase(char* Text, std::size_t Length) noexcept { MapInPlace<false>(Text, Length); }

std::string Utf8UpperCase(std::string_view Text) {
  std::string s(Text);
  MapInPlace<true>(s.data(), s.size());
  return s;
}

std::string Utf8LowerCase(std::string_view Text) {
  std::string s(Text);
  MapInPlace<false>(s.data(), s.size());
  return s;
}

void UpperCaseCharTo(const char* P, std::size_t Length, char* Out) noexcept {
  MapChar<true>(reinterpret_cast<const unsigned char*>(P), Length, reinterpret_cast<unsigned char*>(Out));
}

int CompareTextNoCase(std::string_view A, std::string_view B, std::size_t MaxBytes) noexcept {
  std::size_t i = 0, j = 0;
  unsigned char ca[4], cb[4];
  std::size_t na = 0, nb = 0;  // mapped bytes of the current characters
  std::size_t ka = 0, kb = 0;  // bytes of them already compared
  for (std::size_t compared = 0; compared < MaxBytes; ++compared) {
    if (ka == na) {
      if (i == A.size()) return (kb == nb && j == B.size()) ? 0 : -1;
      na = Utf8CharLength(A, i);
      MapChar<true>(reinterpret_cast<const unsigned char*>(A.data() + i), na, ca);
      i += na;
      ka = 0;
    }
    if (kb == nb) {
      if (j == B.size()) return 1;
      nb = Utf8CharLength(B, j);
      MapChar<true>(reinterpret_cast<const unsigned char*>(B.data() + j), nb, cb);
      j += nb;
      kb = 0;
    }
    // The two mapped byte streams are compared; their characters need not
    // line up (a stray byte against a sequence), so no per-character rule.
    if (ca[ka] != cb[kb]) return ca[ka] < cb[kb] ? -1 : 1;
    ++ka;
    ++kb;
  }
  return 0;
}

}  // namespace brisel
