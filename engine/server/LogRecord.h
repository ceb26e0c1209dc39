// The server's 416-byte log entry, as the application's log event receives
// it and REQUEST_GETLOGRECORD returns it: fixed offsets, little-endian,
// short strings as a length byte and their characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lib/DateTime.h"
#include "engine/storage/engine/EngineEvents.h"

namespace brisel {

enum class TLogType : std::uint8_t { Information = 0, Warning = 1, Error = 2 };

// What one entry says; texts are cut to their fields (255, 60 and 30 bytes).
struct TLogEntry {
  TDateTime Time = 0;
  TLogType Type = TLogType::Information;
  std::uint8_t Category = 0;
  std::string Message;
  std::int64_t ClientVersion = 0;
  std::string ClientAddress;
  bool Encrypted = false;
  std::string UserName;
  std::uint16_t RequestCode = 0;
  std::int32_t ThreadId = 0;
  std::uint32_t SessionId = 0;
};

namespace log_record {
inline constexpr std::size_t Time = 0;
inline constexpr std::size_t Type = 8;
inline constexpr std::size_t Category = 9;
inline constexpr std::size_t Message = 10;  // 1 + 255
inline constexpr std::size_t ServerVersion = 266;
inline constexpr std::size_t ClientVersion = 274;
inline constexpr std::size_t ClientAddress = 282;  // 1 + 60
inline constexpr std::size_t Encrypted = 343;
inline constexpr std::size_t UserName = 344;  // 1 + 30
inline constexpr std::size_t RequestCode = 375;
inline constexpr std::size_t RequestName = 377;  // 1 + 30
inline constexpr std::size_t ThreadId = 408;
inline constexpr std::size_t SessionId = 412;
}  // namespace log_record

TLogRecord EncodeLogRecord(const TLogEntry& entry);
// The fields back (the request name is not kept).
TLogEntry DecodeLogRecord(const TLogRecord& record);

}  // namespace brisel
