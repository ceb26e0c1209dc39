// Names of the engine's file registry and the layout of compressed file
// images. The registry itself is part of TDataEngine (DataEngine.h); these
// are the pieces its callers and tests share.
//
// Registry names are compared in one place, CompareFileNames, and listed by
// mask in one place, FileNameMatchesMask; both go through the engine's
// UTF-8 case mapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisel {

// -1, 0 or 1: A and B after trimming blanks (and control characters) at
// both ends, without regard to letter case (CompareShortText).
int CompareFileNames(std::string_view A, std::string_view B);

// Name without blanks or control characters at either end, "\" taken as "/":
// the form in which the registry keeps a name.
std::string RegistryFileName(std::string_view Name);

// True when the whole Name matches Mask, "*" standing for any run of
// characters, without regard to letter case, no escape character
// (WildcardMatch).
bool FileNameMatchesMask(std::string_view Name, std::string_view Mask);

// The first five characters of the decimal text of ThreadId: the prefix of
// the process's unique temporary names.
std::string UniqueNamePrefix(std::uint32_t ThreadId);

// Compressed file image layout.
inline constexpr std::int32_t ImageMarkerSize = 16;   // MD5 digest of the marker text
inline constexpr std::int32_t ImageHeaderSize = 17;   // digest and level byte
inline constexpr std::int32_t ImageChunkSize = 65536;  // source bytes per chunk
inline constexpr std::int32_t ImageLengthSize = 4;    // signed 32-bit little-endian chunk length
// The largest stored chunk a reader accepts (its read buffer).
inline constexpr std::int32_t ImageMaxStoredChunk = 131072;
inline constexpr std::uint8_t ImageMaxLevel = 9;

}  // namespace brisel
