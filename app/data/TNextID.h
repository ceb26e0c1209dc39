// Record IDs for new rows. The table NextID keeps, per key word, the next ID
// to hand out; each allocation is floored by the highest ID the key's table
// really holds, so that a stale counter (a restored backup, rows imported by
// hand) never hands out an ID in use.
//
//   boxes.Append();
//   boxes.FieldByName("BoxID")->SetAsInteger(GetNextID(module, "StorageBox"));
//
// Both functions work on the given data module's tables and session, on the
// main thread; GetNextID runs inside the caller's transaction when there is
// one.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace cartavelo {

class TAppDBDataMod;

// The highest ID in the key's table plus one; 1 for an empty table. A key
// the program does not know is floored by the storage box table.
std::int32_t GetIDFloor(TAppDBDataMod& module, std::string_view key);

// The ID for a new row of the key's table; the key's NextID row then holds
// the ID after it. An allocation that loses a race with another workstation
// for the NextID row (the row changed since it was read, or the key's first
// row was appended there first) is made again on the fresh row, at most
// NextIDAttemptLimit times; then EDataLayerError says the ID could not be
// allocated. Any other failure passes on with the NextID table back in
// browse mode.
// With count, the first of count consecutive IDs, and the row holds the ID
// after the last.
std::int32_t GetNextID(TAppDBDataMod& module, std::string_view key, std::int32_t count = 1);

// Gives back the IDs from first up to end (not included) that one
// GetNextID took and no row received: the key's NextID row holds first
// again, unless another allocation moved it past end meanwhile. A caller
// that takes IDs in blocks ends with this, so that the next ID follows the
// last one used.
void GiveBackIDs(TAppDBDataMod& module, std::string_view key, std::int32_t first, std::int32_t end);

inline constexpr int NextIDAttemptLimit = 100;

// For tests: runs in each attempt of GetNextID right before the NextID row
// is written (the edit, or the post of a new row), with the key. Empty in
// the program.
extern std::function<void(std::string_view key)> OnNextIDAttempt;

}  // namespace cartavelo
