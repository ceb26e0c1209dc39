/*
 * Measures and checks UTF-8 text against columns sized in bytes. The counting functions rely on
 * telling the bytes that start a character from those that continue one, and TooLongText builds
 * its message from them. IsStoredText decodes each character in full, since malformed text can
 * still be counted.
 */
#include "app/data/TextLength.h"

#include <algorithm>
#include <cstdint>

namespace cartavelo {

namespace {

// Continuation bytes have the top bits 10. In C3 A9, one accented letter, C3 starts a character
// and A9 does not, so the count is 1.
bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), StartsCharacter));
}

std::size_t FittingBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  // text[length] is the first byte left out; the cut is clean once that byte starts a character.
  // For the bytes 61 C3 A9 and a limit of 2, A9 moves the cut back to 1.
  std::size_t length = maxBytes;
  while (length > 0 && !StartsCharacter(text[length])) --length;
  return length;
}

bool IsStoredText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead == 0) return false;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    // C0 and C1 could only begin overlong forms, and leads above F4 would pass 10FFFF; they get 0,
    // as does a stray continuation byte.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() - at < length) return false;
    // Keeps the payload bits of the lead: 5, 4 or 3 of them for lengths 2, 3 and 4.
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below 800, and is refused as overlong; ED A0 80 gives the surrogate
    // D800.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    at += length;
  }
  return true;
}

std::string TooLongText(std::string_view text, std::size_t maxBytes, std::string_view caption) {
  if (text.size() <= maxBytes) return {};
  const std::size_t characters = CharacterCount(text);
  const std::size_t fitting = CharacterCount(text.substr(0, FittingBytes(text, maxBytes)));
  std::string why = std::string(caption) + " holds at most " + std::to_string(maxBytes) + " bytes";
  // Where characters and bytes are one, the bytes say it all.
  if (characters != text.size())
    why += ": " + std::to_string(fitting) + " of the " + std::to_string(characters) + " characters of this value";
  return why;
}

}  // namespace cartavelo
