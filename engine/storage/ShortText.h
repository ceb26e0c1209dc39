// Short-string helpers of the storage core: names and settings kept as
// short strings (at most 255 bytes) and compared without letter case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisel {

inline constexpr std::size_t MaxShortTextLength = 255;

// The first MaxLength bytes of Text, shortened further so that no UTF-8
// sequence is cut in half.
inline std::string CutShortText(std::string_view Text, std::size_t MaxLength) {
  if (Text.size() <= MaxLength) return std::string(Text);
  std::size_t end = MaxLength;
  while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80) --end;
  return std::string(Text.substr(0, end));
}

// Equal apart from the case of ASCII letters.
inline bool SameTextIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace brisel
