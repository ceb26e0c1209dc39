// The seam through which a server is asked what to do with a record of a
// client's changes that could not be applied (a server-mode stream load).
//
//   cursor.Transfer().SetServerCallback([](std::int32_t recordNo, std::vector<std::uint8_t>& record, TServerRecordKind
//   kind,
//                               const EBriselEngineError& error, std::span<const std::uint8_t> current) {
//     return ServerAnswer::Abort;
//   });
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/lib/EngineError.h"

namespace brisel {

// What a server-mode record that failed was to do.
enum class TServerRecordKind : std::uint8_t { Insert = 0, Modify = 1, Delete = 2 };

// The answers of a server callback.
namespace ServerAnswer {
inline constexpr int Raise = 0;
inline constexpr int Abort = 1;  // the load ends without an error
inline constexpr int Retry = 2;  // with the record as the callback left it
// Any other answer skips the record.
}  // namespace ServerAnswer

// Asked about each record of a server-mode load that failed: its record
// number in the stream, the record (the callback may correct it for a
// retry), the kind of change, the error, and the table's current record
// (empty for an insert or when it could not be read).
using TServerCallback =
    std::function<int(std::int32_t recordNo, std::vector<std::uint8_t>& record, TServerRecordKind kind,
                      const EBriselEngineError& error, std::span<const std::uint8_t> current)>;

}  // namespace brisel
