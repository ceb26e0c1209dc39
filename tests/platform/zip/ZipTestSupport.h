// Archives that no zip writer makes, written byte by byte for tests of what
// reading them must refuse.
//
//   WriteOverlappingArchive(path, {"A.DAT", "B.DAT"}, TBytes(1 << 20, 0));
//   // two entries of 1 MiB each, sharing one stored (deflated) copy
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/FileContents.h"

namespace brisel::testing_support {

// An archive at path whose entries, one per name, all point at the same
// stored data: content, deflated once. Reading any entry gives content; the
// file holds it once. Fails the calling test when it cannot be made.
inline void WriteOverlappingArchive(const std::string& path, const std::vector<std::string>& names,
                                    const TBytes& content) {
  // One real entry, whose local header and data every entry shares.
  {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(archive, "shared", source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
  }
  const TBytes one = ReadWholeFile(path);
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(one[at] | (one[at + 1] << 8)); };
  const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  ASSERT_EQ(u32(0), 0x04034b50u);
  const std::size_t localSize = 30 + u16(26) + u16(28) + u32(18);
  TBytes bytes(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(localSize));
  const auto put16 = [&](std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  const auto put32 = [&](std::uint32_t value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  const std::size_t central = bytes.size();
  for (const std::string& name : names) {
    put32(0x02014b50);
    put16(20);       // made by
    put16(20);       // needed
    put16(u16(6));   // flags
    put16(u16(8));   // method
    put16(u16(10));  // time
    put16(u16(12));  // date
    put32(u32(14));  // CRC
    put32(u32(18));  // compressed size
    put32(u32(22));  // size
    put16(static_cast<std::uint32_t>(name.size()));
    put16(0);  // extra
    put16(0);  // comment
    put16(0);  // disk
    put16(0);  // internal attributes
    put32(0);  // external attributes
    put32(0);  // the one local header
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  const std::size_t centralSize = bytes.size() - central;
  put32(0x06054b50);
  put16(0);
  put16(0);
  put16(static_cast<std::uint32_t>(names.size()));
  put16(static_cast<std::uint32_t>(names.size()));
  put32(static_cast<std::uint32_t>(centralSize));
  put32(static_cast<std::uint32_t>(central));
  put16(0);
  WriteWholeFile(path, bytes);
}

}  // namespace brisel::testing_support
