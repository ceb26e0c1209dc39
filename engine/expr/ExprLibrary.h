// The engine-library routines that the expression units call, under the
// names the expression code has always used for them. Each one forwards to
// its engine/lib routine; nothing here has a body of its own, so the
// library keeps the only implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/Numeric.h"

namespace brisel::exprlib {

// Names, paths and messages are short strings of at most this many bytes.
inline constexpr std::size_t MaxShortStringLength = 255;

inline std::string ReduceDoubledQuotes(char Quote, std::string_view Text) {
  return brisel::ReduceDoubledQuotes(Quote, Text);
}

inline std::string RemoveLineBreaks(std::string_view Text) { return brisel::RemoveLineBreaks(Text); }

// Number literals; False when the text is not such a number (also when it
// is out of range).
inline bool TextToInt32(std::string_view Text, std::int32_t& Value) { return TryTextToInt(Text, Value); }
inline bool TextToInt64(std::string_view Text, std::int64_t& Value) { return TryTextToInt64(Text, Value); }
// "." is the decimal point whatever the regional settings.
inline bool EngineTextToFloat(std::string_view Text, double& Value) { return TryTextToFloat(Text, Value); }

inline std::string ExtractFileNameNoExt(std::string_view Path, std::string_view Ext) {
  return brisel::ExtractFileNameNoExt(Path, Ext);
}

inline std::string SqlTypeText(std::uint8_t DataType, std::uint8_t SubType, std::int32_t Size, std::uint8_t Scale) {
  return brisel::SqlTypeText(DataType, SubType, Size, Scale);
}

// How many leading bytes of Text a short string keeps: at most 255, never
// ending inside a UTF-8 sequence.
inline std::size_t ShortStringLength(std::string_view Text) { return Utf8CutLength(Text, MaxShortStringLength); }
inline std::string CutShortString(std::string_view Text) { return std::string(Text.substr(0, ShortStringLength(Text))); }

// -1, 0, 1: case-insensitive comparison of names (tables, columns).
inline int CompareShortText(std::string_view A, std::string_view B) { return brisel::CompareShortText(A, B); }

}  // namespace brisel::exprlib
