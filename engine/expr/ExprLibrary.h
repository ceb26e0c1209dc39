// The routines of the engine's utility library that the expression units
// call. They are reached only through this header so that the expression
// code names each dependency once; the bodies in ExprLibrary.cpp are narrow
// interim forms that forward to engine/lib as soon as the string, number and
// comparison units land there (each body says which routine takes over).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisel::exprlib {

// Every pair of adjacent Quote characters becomes one, scanning from the end;
// a Quote that is neither ' nor " reduces pairs of both kinds.
std::string ReduceDoubledQuotes(char Quote, std::string_view Text);

// Text without any carriage return or line feed.
std::string RemoveLineBreaks(std::string_view Text);

// Conversions of number literals; False when the text is not such a number
// (also when it is out of range).
bool TextToInt32(std::string_view Text, std::int32_t& Value);
bool TextToInt64(std::string_view Text, std::int64_t& Value);
// "." is the decimal point whatever the regional settings.
bool EngineTextToFloat(std::string_view Text, double& Value);

// The file-name part of Path (after the last "\", "/" or ":") without its
// extension; with a non-empty Ext (".dat") only that extension is removed,
// compared without case.
std::string ExtractFileNameNoExt(std::string_view Path, std::string_view Ext);

// The SQL name of a data type as CAST prints it: "VARCHAR(20)", "INTEGER".
std::string SqlTypeText(std::uint8_t DataType, std::uint8_t SubType, std::int32_t Size, std::uint8_t Scale);

// How many leading bytes of Text a short string keeps: at most 255, never
// ending inside a UTF-8 sequence.
std::size_t ShortStringLength(std::string_view Text);
inline std::string CutShortString(std::string_view Text) { return std::string(Text.substr(0, ShortStringLength(Text))); }

// -1, 0, 1: case-insensitive comparison of names (tables, columns).
int CompareShortText(std::string_view A, std::string_view B);

}  // namespace brisel::exprlib
