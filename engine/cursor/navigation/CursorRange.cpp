#include "engine/cursor/navigation/CursorRange.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

// Descends from the root taking at each page the entry choose picks
// (choose(page, ordinal, position)); ends with the leaf pinned. False on a
// restart (nothing stays pinned); an empty index gives a null leaf.
template <typename TChoose>
bool DescendToLeaf(TDataCursor& cursor, TChoose&& choose, TPage*& leaf, std::int32_t& ordinal, std::int32_t& position) {
  TCursorBTree& tree = cursor.BTree();
  leaf = nullptr;
  bool restart = false;
  TPage* page = nullptr;
  if (!tree.FetchRootPage(page, restart)) return !restart;
  for (std::int32_t depth = 1;; ++depth) {
    try {
      choose(*page, ordinal, position);
    } catch (...) {
      tree.ReleasePage(page);
      throw;
    }
    if (page->IsLeaf()) {
      leaf = page;
      return true;
    }
    const std::int32_t child = page->GetEntryLink(position);
    tree.ReleasePage(page);
    if (depth >= TCursorBTree::MaxDepth || child <= 0) cursor.RaiseError(BRISEL_INDEXCORRUPT);
    page = nullptr;
    if (!tree.GetIndexPage(child, page)) return false;
  }
}

}  // namespace

TCursorRange::TCursorRange(TDataCursor& cursor) : Cursor(cursor) {}

void TCursorRange::SetRangeLowKey(const std::uint8_t* key) {
  Low.fill(0);
  std::memcpy(Low.data(), key, Cursor.Keys().KeySize());
}

void TCursorRange::SetRangeHighKey(const std::uint8_t* key) {
  High.fill(0);
  std::memcpy(High.data(), key, Cursor.Keys().KeySize());
}

void TCursorRange::ClearRange() {
  Low.fill(0);
  High.fill(0);
  Active = false;
}

void TCursorRange::BuildRangeKey(bool keySources, const std::uint8_t* source, std::int32_t fieldCount, bool high,
                                 std::uint8_t* key) const {
  const TCursorKeys& keys = Cursor.Keys();
  const std::int32_t size = keys.KeySize();
  std::fill_n(key, size, std::uint8_t{0});
  if (source == nullptr) return;
  if (keySources)
    std::memcpy(key, source, static_cast<std::size_t>(size));
  else
    keys.BuildKey(source, key);
  const std::int32_t count = keys.KeyFieldCount();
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
    at += segment;
  }
  // The RecordID suffix, ascending in every index.
  if (at < size) std::fill_n(key + at, size - at, high ? std::uint8_t{0xFF} : std::uint8_t{0});
}

void TCursorRange::SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount,
                            const std::uint8_t* high, std::int32_t highFieldCount) {
  if (Cursor.IsRemote()) Cursor.RemoteHalf();
  TReadBracket bracket(Cursor);
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  BuildRangeKey(keySources, low, lowFieldCount, false, key.data());
  SetRangeLowKey(key.data());
  BuildRangeKey(keySources, high, highFieldCount, true, key.data());
  SetRangeHighKey(key.data());
  ActivateRange();
  Cursor.Navigation().RecalcRangeAndFilters();
  Cursor.Navigation().ResyncPosition();
}

void TCursorRange::ResetRange() {
  if (Cursor.IsRemote()) Cursor.RemoteHalf();
  TReadBracket bracket(Cursor);
  ClearRange();
  Cursor.Navigation().RecalcRangeAndFilters();
  Cursor.Navigation().ResyncPosition();
}

bool TCursorRange::BelowRange(const std::uint8_t* key) const {
  return Active && Cursor.Keys().CompareKeys(key, Low.data(), Cursor.Keys().KeySize()) < 0;
}

bool TCursorRange::AboveRange(const std::uint8_t* key) const {
  return Active && Cursor.Keys().CompareKeys(key, High.data(), Cursor.Keys().KeySize()) > 0;
}

bool TCursorRange::InRange(const std::uint8_t* key) const { return !BelowRange(key) && !AboveRange(key); }

void TCursorRange::WholeTable(std::int32_t& first, std::int32_t& last) const {
  const std::int32_t total = Cursor.Table() != nullptr ? Cursor.Table()->GetRecordCount() : 0;
  first = total > 0 ? 1 : 0;
  last = total > 0 ? total : 0;
}

void TCursorRange::CalcRangeBounds(std::int32_t& first, std::int32_t& last) {
  const TCursorKeys& keys = Cursor.Keys();
  if (!Active || !Cursor.IsOpen() || keys.ActiveIndex() == TDataCursor::RecordOrder || keys.KeySize() == 0)
    return WholeTable(first, last);
  if (keys.CompareKeys(Low.data(), High.data(), keys.KeySize()) > 0) {
    first = 0;
    last = 0;
    return;
  }
  while (!TryFirstOrdinal(first) || !TryLastOrdinal(last)) {}
}

bool TCursorRange::TryFirstOrdinal(std::int32_t& first) {
  TCursorBTree& tree = Cursor.BTree();
  TPage* leaf = nullptr;
  std::int32_t ordinal = 1;
  std::int32_t position = 0;
  const auto byLow = [this](const TPage& page, std::int32_t& o, std::int32_t& p) {
    Cursor.BTree().FindLowKeyInPageCounting(page, Low.data(), o, p);
  };
  if (!DescendToLeaf(Cursor, byLow, leaf, ordinal, position)) return false;
  first = 0;
  if (leaf == nullptr) return true;
  const std::int32_t size = Cursor.Keys().KeySize();
  if (Cursor.Keys().CompareKeys(leaf->GetKeyPtr(position), Low.data(), size) >= 0) {
    first = ordinal;
    tree.ReleasePage(leaf);
    return true;
  }
  // Every key of this leaf is below the low key: the first one in the range
  // can only be the next leaf's first.
  const std::int32_t next = leaf->GetNextPage();
  tree.ReleasePage(leaf);
  if (next == 0) return true;
  TPage* page = nullptr;
  if (!tree.GetIndexPage(next, page)) return false;
  if (page->GetKeyCount() > 0 && Cursor.Keys().CompareKeys(page->GetKeyPtr(1), Low.data(), size) >= 0)
    first = ordinal + 1;
  tree.ReleasePage(page);
  return true;
}

bool TCursorRange::TryLastOrdinal(std::int32_t& last) {
  TCursorBTree& tree = Cursor.BTree();
  TPage* leaf = nullptr;
  std::int32_t ordinal = 1;
  std::int32_t position = 0;
  const auto byHigh = [this](const TPage& page, std::int32_t& o, std::int32_t& p) {
    Cursor.BTree().FindHighKeyInPageCounting(page, High.data(), o, p);
  };
  if (!DescendToLeaf(Cursor, byHigh, leaf, ordinal, position)) return false;
  last = 0;
  if (leaf == nullptr) return true;
  const std::int32_t size = Cursor.Keys().KeySize();
  if (Cursor.Keys().CompareKeys(leaf->GetKeyPtr(position), High.data(), size) <= 0) {
    last = ordinal;
    tree.ReleasePage(leaf);
    return true;
  }
  // Every key of this leaf is above the high key: the last one in the range
  // can only be the prior leaf's last.
  const std::int32_t prior = leaf->GetPriorPage();
  tree.ReleasePage(leaf);
  if (prior == 0) return true;
  TPage* page = nullptr;
  if (!tree.GetIndexPage(prior, page)) return false;
  const std::int32_t count = page->GetKeyCount();
  if (count > 0 && Cursor.Keys().CompareKeys(page->GetKeyPtr(count), High.data(), size) <= 0) last = ordinal - 1;
  tree.ReleasePage(page);
  return true;
}

// ---------------------------------------------------------------------------
// The front's forwards

void TDataCursor::SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount,
                           const std::uint8_t* high, std::int32_t highFieldCount) {
  Navigation().Range().SetRange(keySources, low, lowFieldCount, high, highFieldCount);
}
void TDataCursor::ResetRange() { Navigation().Range().ResetRange(); }
bool TDataCursor::RangeActive() const { return Navigation().Range().RangeActive(); }
const std::uint8_t* TDataCursor::RangeStartKey() const { return Navigation().Range().RangeStartKey(); }
const std::uint8_t* TDataCursor::RangeEndKey() const { return Navigation().Range().RangeEndKey(); }
void TDataCursor::ClearRange() { Navigation().Range().ClearRange(); }

}  // namespace brisel
