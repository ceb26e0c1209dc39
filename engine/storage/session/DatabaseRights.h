// The rights of a server user in a database: one bit each in a 32-bit
// mask that the server's configuration keeps per user and database and
// stores on a directory when it opens it. The values travel on the wire
// and are stored in the configuration file: none may change.
#pragma once

#include <cstdint>

namespace brisel {

enum class TDatabaseRight : std::uint8_t {
  Read = 0,
  Insert = 1,
  Update = 2,
  Delete = 3,
  Create = 4,
  Alter = 5,
  Drop = 6,
  Rename = 7,
  Maintain = 8,
  Backup = 9,
  Restore = 10,
};
inline constexpr std::uint32_t AllRights = 0x7FF;
inline constexpr std::uint32_t RightBit(TDatabaseRight right) { return 1u << static_cast<unsigned>(right); }

}  // namespace brisel
