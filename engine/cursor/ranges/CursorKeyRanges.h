// Condition key ranges: a comparison of the active index's first key field
// with a constant (column > 5, column BETWEEN 'a' AND 'k') turned into a low
// key and a high key such that exactly the index entries between them, both
// included, satisfy it; and the records or the number of those entries.
//
//   std::array<std::uint8_t, MaxIndexKeySize> low{}, high{};
//   low[0] = 1;                               // the constant's key prefix
//   IntegerToKey(5, low.data() + 1);
//   ranges.BuildConditionRange(TConditionOperator::Greater, TDataType::Integer, false, false, high.data(),
//                              low.data(), 0, IntegerKeySize);
//   ranges.ScanKeyRange(low.data(), high.data(), records);   // or CountKeysInRange
//
// The keys follow the index's layout: a presence byte per field, descending
// fields, and strings ordered by the table's locale, where the key just
// above or below a value is found by stepping through the locale's
// collation order rather than by adding or subtracting one.
//
// <> and NOT BETWEEN are two ranges, the < and > halves built with the
// inclusive flag (which keeps the null entries) and their sets joined; a
// single call builds one range.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/lib/DataTypes.h"

namespace brisel {

class TCursorBTree;
class TCursorFields;
class TCursorKeys;
class TCursorState;
class TRecordsBitmap;
class TPage;

// The comparison operators of a condition, by the codes the filter
// optimisation passes.
enum class TConditionOperator : std::uint8_t {
  Equal = 3,
  NotEqual = 4,
  Greater = 5,
  Less = 6,
  GreaterOrEqual = 7,
  LessOrEqual = 8,
  Between = 33,
  NotBetween = 34,
};

class TCursorKeyRanges {
 public:
  // state: a range scan gives back the read lock its page fetches took.
  TCursorKeyRanges(TCursorState& state, const TCursorFields& fields, const TCursorKeys& keys, TCursorBTree& btree)
      : State(state), Fields(fields), Keys(keys), Tree(btree) {}
  TCursorKeyRanges(const TCursorKeyRanges&) = delete;
  TCursorKeyRanges& operator=(const TCursorKeyRanges&) = delete;

  // On entry lowKey holds the constant's key prefix (presence byte 1 and the
  // value in key form), or zeros for no value (NULL); for BETWEEN lowKey
  // holds the lower and highKey the upper bound. On return both are the
  // range's keys. fieldType is the column's type (the index's first key
  // field); partialLength (0: none) compares only the first characters;
  // inclusive keeps the null entries in the halves of <> and NOT BETWEEN.
  void BuildConditionRange(TConditionOperator op, TDataType fieldType, bool inclusive, bool noValue,
                           std::uint8_t* highKey, std::uint8_t* lowKey, std::int32_t partialLength,
                           std::int32_t fieldKeySize);
  // Clears records, then includes the record of every entry from lowKey to
  // highKey. The caller gives records its record count.
  void ScanKeyRange(const std::uint8_t* lowKey, const std::uint8_t* highKey, TRecordsBitmap& records);
  // The number of entries from lowKey to highKey, from the key counts of
  // the branch entries on two root-to-leaf paths.
  std::int32_t CountKeysInRange(const std::uint8_t* lowKey, const std::uint8_t* highKey);
  // A text search answered by the full-text index has no key statistics to
  // estimate from: 0, which the plan text reports as such.
  static std::int32_t EstimateTextSearchCount(std::int32_t /*fieldNo*/, std::string_view /*fieldName*/,
                                              std::string_view /*text*/) {
    return 0;
  }

  // --- keys at their extremes

  // From byte position on, every key byte at its field's lowest (highest)
  // value in index order.
  void FillKeyLow(std::uint8_t* key, std::int32_t position) const;
  void FillKeyHigh(std::uint8_t* key, std::int32_t position) const;
  // The lowest (highest) key of the active index, null fields included.
  void SetLowestKey(std::uint8_t* key) const;
  void SetHighestKey(std::uint8_t* key) const;

  // --- stepping keys in index order

  // Makes key (a value's key prefix, compared over its first length bytes)
  // the smallest key above reference or the largest below it. A whole
  // string value of a table with a locale has no such key of its own (a
  // variant in another case or accent sorts between it and anything
  // appended): its next (prior) key is that of the next (prior) entry of
  // the index, the highest (lowest) key when there is none; that reads one
  // root-to-leaf path of the active index.
  void NextKeyAfter(std::uint8_t* key, const std::uint8_t* reference, std::int32_t length, TDataType fieldType);
  void PriorKeyBefore(std::uint8_t* key, const std::uint8_t* reference, std::int32_t length, TDataType fieldType);
  // One step up (down) in index order at byte position, carrying towards
  // byte 0; position ends where the carry stopped. A key that has no next
  // (prior) within its first length bytes becomes the highest (lowest).
  void IncrementKey(std::uint8_t* key, std::int32_t& position, std::int32_t length) const;
  void DecrementKey(std::uint8_t* key, std::int32_t& position, std::int32_t length) const;

  // The data type of the key field that holds byte position (None past the
  // last field), and whether that field is descending.
  TDataType GetKeyByteType(std::int32_t position) const;
  bool IsKeyByteDescending(std::int32_t position) const;

  // --- the locale's collation order of single characters

  bool IsLowestChar(std::uint8_t c) const;
  bool IsHighestChar(std::uint8_t c) const;
  // The next (prior) character in the collation that does not sort equal
  // to c; asked only for a character that is not the highest (lowest).
  std::uint8_t NextCollationChar(std::uint8_t c) const;
  std::uint8_t PriorCollationChar(std::uint8_t c) const;
  // The collation position of c; 0 when none.
  std::int32_t CollationPosition(std::uint8_t c) const;

 private:
  // The key field that holds byte position: its index, -1 past the last.
  std::int32_t FieldAt(std::int32_t position) const;
  // A byte that steps through the collation: a one-byte-character string.
  bool SteppedAsString(std::int32_t position) const;
  std::uint8_t LowestChar() const;
  std::uint8_t HighestChar() const;
  std::uint8_t CollationEntry(std::int32_t n) const;
  bool SameChar(std::uint8_t a, std::uint8_t b) const;
  void FillKey(std::uint8_t* key, std::int32_t position, bool high) const;
  // The first key field is a string compared by the locale over its whole
  // length (no partial length).
  bool ComparesWholeText(std::int32_t length, TDataType fieldType) const;
  // Replaces the value's key by the key of the index entry just after
  // (before) every entry whose first field sorts equal to it.
  void NeighbourEntryKey(std::uint8_t* key, std::int32_t length, bool after);
  void SetExtremeKey(std::uint8_t* key, bool high) const;
  // One step of IncrementKey (up) or DecrementKey.
  void StepKey(std::uint8_t* key, std::int32_t& position, std::int32_t length, bool up) const;
  // The key just past reference, above it (after) or below it.
  void StepKeyPast(std::uint8_t* key, const std::uint8_t* reference, std::int32_t length, TDataType fieldType,
                   bool after);
  std::int32_t KeySize() const;
  int Compare(const std::uint8_t* a, const std::uint8_t* b) const;

  TCursorState& State;
  const TCursorFields& Fields;
  const TCursorKeys& Keys;
  TCursorBTree& Tree;
};

}  // namespace brisel
