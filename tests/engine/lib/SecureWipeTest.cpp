// Wiping secrets: every byte of the range becomes zero, none beside it.
#include "engine/lib/SecureWipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace brisel;

TEST(SecureWipe, ZeroesExactlyTheRange) {
  std::array<std::uint8_t, 40> buffer{};
  buffer.fill(0xA5);
  SecureWipe(buffer.data() + 4, 32);
  for (std::size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], (i >= 4 && i < 36) ? 0 : 0xA5) << "byte " << i;

  SecureWipe(buffer.data(), 0);
  SecureWipe(nullptr, 8);
  EXPECT_EQ(buffer[0], 0xA5) << "an empty range changes nothing";
}
