#include "engine/storage/crypto/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace brisel;

namespace {

// The journal's checksums on disk are zlib's: every length, alignment and
// starting value gives what zlib gives, for runs the folding takes and for
// those it leaves to the table.
TEST(Crc32, AnswersWhatZlibAnswersForEveryLengthAlignmentAndStart) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(5000);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  for (std::size_t count = 0; count <= 1100; ++count)
    for (std::size_t offset : {0, 1, 7, 15}) {
      const auto start = static_cast<std::uint32_t>(count * 2654435761u);
      ASSERT_EQ(Crc32(start, bytes.data() + offset, count),
                static_cast<std::uint32_t>(crc32(start, bytes.data() + offset, static_cast<uInt>(count))))
          << count << " bytes from " << offset;
    }
}

TEST(Crc32, ALongRunInPiecesIsTheRunWhole) {
  std::vector<std::uint8_t> bytes(3 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  const auto whole = static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  EXPECT_EQ(Crc32(0, bytes.data(), bytes.size()), whole);
  const std::size_t cut = (1 << 20) + 333;
  EXPECT_EQ(Crc32(Crc32(0, bytes.data(), cut), bytes.data() + cut, bytes.size() - cut), whole);
  // The all-zero and all-one runs of a sparse or wiped file.
  std::vector<std::uint8_t> zeros(70'000, 0);
  std::vector<std::uint8_t> ones(70'000, 0xFF);
  EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()),
            static_cast<std::uint32_t>(crc32(0, zeros.data(), static_cast<uInt>(zeros.size()))));
  EXPECT_EQ(Crc32(0, ones.data(), ones.size()),
            static_cast<std::uint32_t>(crc32(0, ones.data(), static_cast<uInt>(ones.size()))));
}

}  // namespace
