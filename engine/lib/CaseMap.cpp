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
constexpr TDirectTable MakeDirectTable(const TCasePair (&pairs)[N]) {
  TDirectTable table{};
  for (char32_t c = 0; c < DirectLimit; ++c) table[c] = static_cast<std::uint16_t>(c);
  for (const TCasePair& p : pairs) {
    if (p.From < DirectLimit) table[p.From] = static_cast<std::uint16_t>(p.To);
  }
  return table;
}

template <std::size_t N>
constexpr bool IsSortedTable(const TCasePair (&pairs)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(pairs[i - 1].From < pairs[i].From)) return false;
  }
  return true;
}

static_assert(IsSortedTable(UpperCasePairs) && IsSortedTable(LowerCasePairs));

constexpr TDirectTable UpperDirect = MakeDirectTable(UpperCasePairs);
constexpr TDirectTable LowerDirect = MakeDirectTable(LowerCasePairs);

template <std::size_t N>
char32_t Lookup(const TCasePair (&pairs)[N], const TDirectTable& direct, char32_t c) noexcept {
  if (c < DirectLimit) return direct[c];
  const TCasePair* end = std::end(pairs);
  const TCasePair* it =
      std::lower_bound(std::begin(pairs), end, c, [](const TCasePair& p, char32_t value) { return p.From < value; });
  return (it != end && it->From == c) ? it->To : c;
}

constexpr bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes a sequence already known to be well-formed and length bytes long.
char32_t Decode(const unsigned char* p, std::size_t length) noexcept {
  switch (length) {
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

// Encodes c in exactly length bytes; the table guarantees that the mapped
// code point needs the same length as the one it replaces.
void Encode(char32_t c, std::size_t length, unsigned char* p) noexcept {
  switch (length) {
    case 2:
      p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      break;
    case 3:
      p[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      break;
    default:
      p[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      break;
  }
}

constexpr unsigned char AsciiUpper(unsigned char b) { return (b >= 'a' && b <= 'z') ? b - 32 : b; }
constexpr unsigned char AsciiLower(unsigned char b) { return (b >= 'A' && b <= 'Z') ? b + 32 : b; }

// Maps one character of length bytes from `in` to `out` (which may be `in`).
template <bool Upper>
void MapChar(const unsigned char* in, std::size_t length, unsigned char* out) noexcept {
  if (length == 1) {
    out[0] = Upper ? AsciiUpper(in[0]) : AsciiLower(in[0]);
    return;
  }
  const char32_t c = Decode(in, length);
  const char32_t m = Upper ? Lookup(UpperCasePairs, UpperDirect, c) : Lookup(LowerCasePairs, LowerDirect, c);
  if (m == c) {
    if (out != in) std::copy(in, in + length, out);
  } else {
    Encode(m, length, out);
  }
}

template <bool Upper>
void MapInPlace(char* text, std::size_t length) noexcept {
  auto* p = reinterpret_cast<unsigned char*>(text);
  std::size_t i = 0;
  while (i < length) {
    if (p[i] < 0x80) {
      p[i] = Upper ? AsciiUpper(p[i]) : AsciiLower(p[i]);
      ++i;
      continue;
    }
    const std::size_t n = Utf8CharLength(text + i, length - i);
    if (n > 1) MapChar<Upper>(p + i, n, p + i);
    i += n;
  }
}

}  // namespace

std::size_t Utf8CharLength(const char* text, std::size_t available) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0)
      lo = 0xA0;  // no overlong forms
    else if (b == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0)
      lo = 0x90;
    else if (b == 0xF4)
      hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  if (available < n || p[1] < lo || p[1] > hi) return 1;
  for (std::size_t i = 2; i < n; ++i) {
    if (!IsContinuation(p[i])) return 1;
  }
  return n;
}

std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes) noexcept {
  if (maxBytes >= text.size()) return text.size();
  // Find the start of the character that holds byte maxBytes; a sequence is
  // at most 4 bytes long, so at most 3 steps back.
  std::size_t start = maxBytes;
  while (start > 0 && maxBytes - start < 3 && IsContinuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  if (start < maxBytes && start + Utf8CharLength(text, start) > maxBytes) return start;
  return maxBytes;
}

std::size_t Utf8NextBoundary(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return text.size();
  const std::size_t cut = Utf8CutLength(text, pos);
  return cut == pos ? pos : cut + Utf8CharLength(text, cut);
}

char32_t UpperCaseOf(char32_t c) noexcept { return Lookup(UpperCasePairs, UpperDirect, c); }
char32_t LowerCaseOf(char32_t c) noexcept { return Lookup(LowerCasePairs, LowerDirect, c); }

void Utf8UpperCase(char* text, std::size_t length) noexcept { MapInPlace<true>(text, length); }
void Utf8LowerCase(char* text, std::size_t length) noexcept { MapInPlace<false>(text, length); }

std::string Utf8UpperCase(std::string_view text) {
  std::string s(text);
  MapInPlace<true>(s.data(), s.size());
  return s;
}

std::string Utf8LowerCase(std::string_view text) {
  std::string s(text);
  MapInPlace<false>(s.data(), s.size());
  return s;
}

void UpperCaseCharTo(const char* p, std::size_t length, char* out) noexcept {
  MapChar<true>(reinterpret_cast<const unsigned char*>(p), length, reinterpret_cast<unsigned char*>(out));
}

int CompareTextNoCase(std::string_view a, std::string_view b, std::size_t maxBytes) noexcept {
  std::size_t i = 0, j = 0;
  unsigned char ca[4], cb[4];
  std::size_t na = 0, nb = 0;  // mapped bytes of the current characters
  std::size_t ka = 0, kb = 0;  // bytes of them already compared
  for (std::size_t compared = 0; compared < maxBytes; ++compared) {
    // Between characters, two ASCII bytes (names, paths, keywords: nearly
    // every byte compared) map on their own, without the general steps.
    if (ka == na && kb == nb && i < a.size() && j < b.size()) {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[j]);
      if (x < 0x80 && y < 0x80) {
        if (x != y) {
          const unsigned char ux = AsciiUpper(x);
          const unsigned char uy = AsciiUpper(y);
          if (ux != uy) return ux < uy ? -1 : 1;
        }
        ++i;
        ++j;
        continue;
      }
    }
    if (ka == na) {
      if (i == a.size()) return (kb == nb && j == b.size()) ? 0 : -1;
      na = Utf8CharLength(a, i);
      MapChar<true>(reinterpret_cast<const unsigned char*>(a.data() + i), na, ca);
      i += na;
      ka = 0;
    }
    if (kb == nb) {
      if (j == b.size()) return 1;
      nb = Utf8CharLength(b, j);
      MapChar<true>(reinterpret_cast<const unsigned char*>(b.data() + j), nb, cb);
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
