// A range on the active index: the cursor then sees only the keys between
// a low and a high key, both included. Navigation moves inside it, record
// numbers count from its first key, and the record count is the number of
// keys in it. Partial keys (the first n key fields) reach every key that
// starts with those values.
//
//   cursor.SetRange(false, lowRecord, 1, highRecord, 1);   // one group
//   ... cursor.GetRecordCount() keys, GetRecNo() from 1 ...
//   cursor.ResetRange();
//
// Changing the active index, or adding or deleting an index, removes the
// range. The bounds are ordinals in the whole index, worked out from the
// B-tree's key counts each time navigation recalculates.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/cursor/keys/CursorKeys.h"

namespace brisel {

class TCursorBTree;
class TCursorNavigation;
class TCursorState;
class TCursorSync;

class TCursorRange {
 public:
  // navigation: the part this range belongs to, which recomputes its bounds
  // and finds the current record again when the range changes.
  TCursorRange(TCursorState& state, TCursorSync& sync, const TCursorKeys& keys, TCursorBTree& btree,
               TCursorNavigation& navigation);
  TCursorRange(const TCursorRange&) = delete;
  TCursorRange& operator=(const TCursorRange&) = delete;

  bool RangeActive() const { return Active; }
  // KeySize bytes of the active index each (zero-filled buffers of the
  // longest key size).
  const std::uint8_t* RangeStartKey() const { return Bounds ? Bounds->Low.data() : NoBound.data(); }
  const std::uint8_t* RangeEndKey() const { return Bounds ? Bounds->High.data() : NoBound.data(); }

  // Limits the cursor to the keys from low to high. keySources: low and
  // high are keys of the active index, else record buffers whose keys are
  // built. A field count between 0 and the key's field count (or any
  // count on an index that is not unique, 0 meaning every field) makes a
  // partial key: the fields after it take their lowest (low key) or
  // highest (high key) values. A missing source is the all-zero key. The
  // cursor stays on its record when it is in the range, else moves to the
  // nearest record of the range.
  void SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount, const std::uint8_t* high,
                std::int32_t highFieldCount);
  // The whole table again; the cursor stays on its record.
  void ResetRange();
  // The key of source (a key or a record buffer) with the fields after the
  // first fieldCount filled with their lowest (high = false) or highest
  // values; zero bytes without a source. KeySize bytes, as SetRange makes
  // its bounds: a remote cursor builds and keeps the bounds it sends.
  void BuildRangeKey(bool keySources, const std::uint8_t* source, std::int32_t fieldCount, bool high,
                     std::uint8_t* key) const;

  void SetRangeLowKey(const std::uint8_t* key);
  void SetRangeHighKey(const std::uint8_t* key);
  void ActivateRange() { Active = true; }
  // No range: keys zero-filled, bounds the whole table.
  void ClearRange();

  // The ordinals of the first and last key in the range (0 and 0 when no
  // key is in it); without a range or in record order 1 and the table's
  // record count. Fetches that report another process's change start it
  // again.
  void CalcRangeBounds(std::int32_t& first, std::int32_t& last);
  // Whether key (KeySize bytes) lies in the range; true without one.
  bool InRange(const std::uint8_t* key) const;
  bool AboveRange(const std::uint8_t* key) const;
  bool BelowRange(const std::uint8_t* key) const;

 private:
  void WholeTable(std::int32_t& first, std::int32_t& last) const;

  TCursorState& State;
  TCursorSync& Sync;
  const TCursorKeys& Keys;
  TCursorBTree& Tree;
  TCursorNavigation& Navigation;
  struct TBounds {
    std::array<std::uint8_t, MaxIndexKeySize> Low{};
    std::array<std::uint8_t, MaxIndexKeySize> High{};
    // Every byte of Low (High) from here on is zero: a clear or a new
    // bound zeroes only what an earlier bound wrote, not the whole array.
    std::size_t LowWritten = 0;
    std::size_t HighWritten = 0;
  };
  // Both bounds while none was ever set: most cursors never set a range,
  // and their bounds are made (and zero-filled) only when one is.
  static constexpr std::array<std::uint8_t, MaxIndexKeySize> NoBound{};
  TBounds& MadeBounds();

  bool Active = false;
  std::unique_ptr<TBounds> Bounds;
};

}  // namespace brisel
