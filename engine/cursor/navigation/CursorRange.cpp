/*
 * Keeps an inclusive low and high key for the active index and turns them into the first and last
 * ordinals that bound the cursor's moves. A caller's key or record becomes a full-length bound,
 * with the fields it leaves open filled so that plain key comparison covers the whole group. The
 * bounds are stored and the range activated before navigation is asked to recalculate, which comes
 * back here for the ordinals. Key tests need only the stored bytes, while the ordinals come from
 * the B-tree.
 */
#include "engine/cursor/navigation/CursorRange.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

TCursorRange::TCursorRange(TCursorState& state, TCursorSync& sync, const TCursorKeys& keys, TCursorBTree& btree,
                           TCursorNavigation& navigation)
    : State(state), Sync(sync), Keys(keys), Tree(btree), Navigation(navigation) {}

namespace {

using TBound = std::array<std::uint8_t, MaxIndexKeySize>;

// Zeroes what an earlier bound wrote past from.
void ZeroBoundFrom(TBound& bound, std::size_t& written, std::size_t from) {
  // With 20 bytes written and from 8, bytes 8 to 19 are zeroed and written drops to 8; a shorter
  // earlier bound needs nothing.
  if (written > from)
    std::fill(bound.begin() + static_cast<std::ptrdiff_t>(from), bound.begin() + static_cast<std::ptrdiff_t>(written),
              std::uint8_t{0});
  written = std::min(written, from);
}

// bound := key (size bytes) followed by zeros.
void StoreBound(TBound& bound, std::size_t& written, const std::uint8_t* key, std::size_t size) {
  size = std::min(size, bound.size());
  // Must run before written is replaced, since the old length tells which tail bytes are stale.
  ZeroBoundFrom(bound, written, size);
  std::memcpy(bound.data(), key, size);
  written = size;
}

}  // namespace

// Until the first bound is stored the key getters answer the shared zero array, so a pointer taken
// from them earlier does not follow the new bounds.
TCursorRange::TBounds& TCursorRange::MadeBounds() {
  if (!Bounds) Bounds = std::make_unique<TBounds>();
  return *Bounds;
}

void TCursorRange::SetRangeLowKey(const std::uint8_t* key) {
  TBounds& bounds = MadeBounds();
  StoreBound(bounds.Low, bounds.LowWritten, key, Keys.KeySize());
}

void TCursorRange::SetRangeHighKey(const std::uint8_t* key) {
  TBounds& bounds = MadeBounds();
  StoreBound(bounds.High, bounds.HighWritten, key, Keys.KeySize());
}

// Keeps the allocated bounds for reuse and recalculates nothing: the ordinals navigation holds
// stay as they were until it is told to.
void TCursorRange::ClearRange() {
  if (Bounds) {
    ZeroBoundFrom(Bounds->Low, Bounds->LowWritten, 0);
    ZeroBoundFrom(Bounds->High, Bounds->HighWritten, 0);
  }
  Active = false;
}

void TCursorRange::BuildRangeKey(bool keySources, const std::uint8_t* source, std::int32_t fieldCount, bool high,
                                 std::uint8_t* key) const {
  const TCursorKeys& keys = Keys;
  const std::int32_t size = keys.KeySize();
  std::fill_n(key, size, std::uint8_t{0});
  if (source == nullptr) return;
  if (keySources)
    std::memcpy(key, source, static_cast<std::size_t>(size));
  else
    keys.BuildKey(source, key);
  const std::int32_t count = keys.KeyFieldCount();
  // A non-unique index counts as partial even with all fields given. With fieldCount 0, given
  // equals count, no field segment is overwritten and only the suffix is filled, so low and high
  // enclose every duplicate of the key.
  const bool partial = (fieldCount > 0 && fieldCount < count) || !keys.Unique();
  if (!partial) return;
  const std::int32_t given = fieldCount <= 0 || fieldCount > count ? count : fieldCount;
  std::int32_t at = 0;
  for (std::int32_t i = 0; i < count && at < size; ++i) {
    const std::int32_t segment = FieldKeySize(*keys.KeyFieldDefs()[static_cast<std::size_t>(i)]) + 1;
    if (i >= given) {
      // A descending field's lowest value in key order is its highest byte
      // run: the order is turned round.
      const bool highBytes = high != keys.DescFields()[static_cast<std::size_t>(i)];
      std::fill_n(key + at, std::min(segment, size - at), highBytes ? std::uint8_t{0xFF} : std::uint8_t{0});
    }
    // Given fields are stepped over too, keeping the fill aligned: with 1 of 3 fields given, it
    // starts at the second segment.
    at += segment;
  }
  // The RecordID suffix, ascending in every index.
  if (at < size) std::fill_n(key + at, size - at, high ? std::uint8_t{0xFF} : std::uint8_t{0});
}

void TCursorRange::SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount,
                            const std::uint8_t* high, std::int32_t highFieldCount) {
  TReadBracket bracket(Sync, State);
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  BuildRangeKey(keySources, low, lowFieldCount, false, key.data());
  SetRangeLowKey(key.data());
  BuildRangeKey(keySources, high, highFieldCount, true, key.data());
  SetRangeHighKey(key.data());
  ActivateRange();
  // Recalculated first, so that the record is looked for within the new range, not the old
  // ordinals.
  Navigation.RecalcRangeAndFilters();
  Navigation.ResyncPosition();
}

void TCursorRange::ResetRange() {
  TReadBracket bracket(Sync, State);
  ClearRange();
  Navigation.RecalcRangeAndFilters();
  Navigation.ResyncPosition();
}

bool TCursorRange::BelowRange(const std::uint8_t* key) const {
  return Active && Keys.CompareKeys(key, RangeStartKey(), Keys.KeySize()) < 0;
}

bool TCursorRange::AboveRange(const std::uint8_t* key) const {
  return Active && Keys.CompareKeys(key, RangeEndKey(), Keys.KeySize()) > 0;
}

// Without a range both tests are false, so every key passes; a key equal to either bound also
// passes.
bool TCursorRange::InRange(const std::uint8_t* key) const { return !BelowRange(key) && !AboveRange(key); }

void TCursorRange::WholeTable(std::int32_t& first, std::int32_t& last) const {
  const std::int32_t total = State.Table() != nullptr ? State.Table()->GetRecordCount() : 0;
  first = total > 0 ? 1 : 0;
  last = total > 0 ? total : 0;
}

void TCursorRange::CalcRangeBounds(std::int32_t& first, std::int32_t& last) {
  const TCursorKeys& keys = Keys;
  if (!Active || !State.IsOpen() || keys.ActiveIndex() == TCursorState::RecordOrder || keys.KeySize() == 0)
    return WholeTable(first, last);
  const std::uint8_t* low = RangeStartKey();
  const std::uint8_t* high = RangeEndKey();
  // Crossed bounds hold no key, so the tree is not searched.
  if (keys.CompareKeys(low, high, keys.KeySize()) > 0) {
    first = 0;
    last = 0;
    return;
  }
  TCursorBTree& tree = Tree;
  // A restart in either search repeats both, so that first and last are not taken from before and
  // after a change.
  while (!tree.FirstOrdinalFrom(low, first) || !tree.LastOrdinalUpTo(high, last)) {}
}

}  // namespace brisel
