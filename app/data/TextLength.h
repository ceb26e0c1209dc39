// Texts are stored as UTF-8 in columns whose sizes count bytes. A text
// longer than its column is refused, never cut, and the refusal tells the
// user how much fits in his own terms: the column's bytes, and how many of
// this text's characters that is.
//
//   if (const std::string why = TooLongText(name, 50, "Label Name"); !why.empty()) refuse(why);
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/data/DataErrors.h"

namespace cartavelo {

// The characters of UTF-8 text: its bytes that start one.
std::size_t CharacterCount(std::string_view text);

// The length in bytes of the longest start of text of at most maxBytes
// bytes that ends between characters.
std::size_t FittingBytes(std::string_view text, std::size_t maxBytes);

// Empty when text fits maxBytes; else why not, naming the column by its
// caption: "Label Name holds at most 50 bytes: 16 of the 17 characters of
// this value".
std::string TooLongText(std::string_view text, std::size_t maxBytes, std::string_view caption);

// Text as a column may hold it: well-formed UTF-8 (no surrogate, no
// overlong form) without a NUL character.
bool IsStoredText(std::string_view text);

// A record's text that does not fit its column: nothing was written.
class ETextTooLongError : public EDataLayerError {
 public:
  using EDataLayerError::EDataLayerError;
};

}  // namespace cartavelo
