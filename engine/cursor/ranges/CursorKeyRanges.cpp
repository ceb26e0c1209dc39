#include "engine/cursor/ranges/CursorKeyRanges.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/RecordsBitmap.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

// The full-text index's key: null flag, field number, the word, RecordID.
constexpr std::int32_t TextWordStart = 3;
constexpr std::int32_t TextWordEnd = 63;
constexpr std::int32_t TextTailStart = 64;

// A page pinned while a scan holds it; released on every path.
class TScanPage {
 public:
  explicit TScanPage(TCursorBTree& tree) : Tree(tree) {}
  ~TScanPage() { Tree.ReleasePage(Page); }
  TScanPage(const TScanPage&) = delete;
  TScanPage& operator=(const TScanPage&) = delete;
  // Gives up the held page for the page pageNo; false (nothing held) when
  // the read found the table changed.
  bool MoveTo(std::int32_t pageNo) {
    Tree.ReleasePage(Page);
    Page = nullptr;
    return Tree.GetIndexPage(pageNo, Page);
  }

  TCursorBTree& Tree;
  TPage* Page = nullptr;
};

}  // namespace

std::int32_t TCursorKeyRanges::KeySize() const { return Keys.KeySize(); }

int TCursorKeyRanges::Compare(const std::uint8_t* a, const std::uint8_t* b) const {
  return Keys.CompareKeys(a, b, KeySize());
}

// ---------------------------------------------------------------------------
// Key layout

std::int32_t TCursorKeyRanges::FieldAt(std::int32_t position) const {
  const TCursorKeys& keys = Keys;
  std::int32_t start = 0;
  for (std::int32_t i = 0; i < keys.KeyFieldCount(); ++i) {
    const TFieldDefinition* field = keys.KeyFieldDefs()[static_cast<std::size_t>(i)];
    if (field == nullptr) break;
    const std::int32_t end = start + FieldKeySize(*field);
    if (position >= start && position <= end) return i;
    start = end + 1;
  }
  return -1;
}

TDataType TCursorKeyRanges::GetKeyByteType(std::int32_t position) const {
  if (Keys.ActiveIndex() == TextIndexNumber) {
    if (position >= 0 && position <= 3) return TDataType::Word;
    if (position <= TextWordEnd) return TDataType::String;
    if (position < TextTailStart + KeySuffixSize) return TDataType::Integer;
    return TDataType::None;
  }
  const std::int32_t i = FieldAt(position);
  if (i < 0) return TDataType::None;
  return Keys.KeyFieldDefs()[static_cast<std::size_t>(i)]->DataType;
}

bool TCursorKeyRanges::IsKeyByteDescending(std::int32_t position) const {
  if (Keys.ActiveIndex() == TextIndexNumber) return false;
  const std::int32_t i = FieldAt(position);
  return i >= 0 && Keys.DescFields()[static_cast<std::size_t>(i)];
}

bool TCursorKeyRanges::SteppedAsString(std::int32_t position) const {
  if (GetKeyByteType(position) != TDataType::String) return false;
  // Two-byte characters compare by their bytes: they step as bytes do.
  if (Keys.ActiveIndex() == TextIndexNumber) return true;
  const TFieldDefinition* field = Keys.KeyFieldDefs()[static_cast<std::size_t>(FieldAt(position))];
  return field->SubType != TSubType::WideChar;
}

// ---------------------------------------------------------------------------
// The collation order

std::uint8_t TCursorKeyRanges::CollationEntry(std::int32_t n) const {
  const TCollationTable* table = Fields.Collation();
  return table == nullptr ? static_cast<std::uint8_t>(n) : (*table)[static_cast<std::size_t>(n)];
}

std::uint8_t TCursorKeyRanges::LowestChar() const { return CollationEntry(0); }
std::uint8_t TCursorKeyRanges::HighestChar() const { return CollationEntry(255); }

bool TCursorKeyRanges::SameChar(std::uint8_t a, std::uint8_t b) const {
  return CompareLocaleChars(Fields.Locale(), static_cast<char>(a), static_cast<char>(b)) == 0;
}

bool TCursorKeyRanges::IsLowestChar(std::uint8_t c) const { return SameChar(c, LowestChar()); }
bool TCursorKeyRanges::IsHighestChar(std::uint8_t c) const { return SameChar(c, HighestChar()); }

std::int32_t TCursorKeyRanges::CollationPosition(std::uint8_t c) const {
  for (std::int32_t n = 0; n < 256; ++n)
    if (CollationEntry(n) == c) return n;
  return 0;
}

std::uint8_t TCursorKeyRanges::NextCollationChar(std::uint8_t c) const {
  std::uint8_t last = c;
  for (std::int32_t n = CollationPosition(c) + 1; n <= 255; ++n) {
    last = CollationEntry(n);
    if (!SameChar(last, c)) return last;
  }
  return last;
}

std::uint8_t TCursorKeyRanges::PriorCollationChar(std::uint8_t c) const {
  std::uint8_t last = c;
  for (std::int32_t n = CollationPosition(c) - 1; n >= 0; --n) {
    last = CollationEntry(n);
    if (!SameChar(last, c)) return last;
  }
  return last;
}

// ---------------------------------------------------------------------------
// Keys at their extremes

void TCursorKeyRanges::FillKey(std::uint8_t* key, std::int32_t position, bool high) const {
  const TCursorKeys& keys = Keys;
  const std::int32_t size = KeySize();
  const std::uint8_t tail = high ? 255 : 0;
  if (keys.ActiveIndex() == TextIndexNumber) {
    if (position + 2 <= TextTailStart)
      std::fill(key + std::max(TextWordStart, position + 2), key + TextWordEnd + 1,
                high ? HighestChar() : LowestChar());
    if (size > TextTailStart) std::fill(key + TextTailStart, key + size, tail);
    return;
  }
  std::int32_t start = 0;
  for (std::int32_t i = 0; i < keys.KeyFieldCount(); ++i) {
    const TFieldDefinition* field = keys.KeyFieldDefs()[static_cast<std::size_t>(i)];
    if (field == nullptr) break;
    const std::int32_t end = start + FieldKeySize(*field);
    if (end + 1 >= position) {
      const bool descending = keys.DescFields()[static_cast<std::size_t>(i)];
      // Low in index order is the highest value of a descending field.
      const bool highValue = high != descending;
      const bool text = field->DataType == TDataType::String && field->SubType != TSubType::WideChar;
      const std::uint8_t byte = text ? (highValue ? HighestChar() : LowestChar()) : (highValue ? 255 : 0);
      const std::int32_t from = std::max(start, position);
      const std::int32_t to = std::min(end + 1, size);
      if (from < to) std::fill(key + from, key + to, byte);
    }
    start = end + 1;
  }
  const std::int32_t from = std::max(start, position);
  if (from < size) std::fill(key + from, key + size, tail);
}

void TCursorKeyRanges::FillKeyLow(std::uint8_t* key, std::int32_t position) const { FillKey(key, position, false); }
void TCursorKeyRanges::FillKeyHigh(std::uint8_t* key, std::int32_t position) const { FillKey(key, position, true); }

void TCursorKeyRanges::SetExtremeKey(std::uint8_t* key, bool high) const {
  const TCursorKeys& keys = Keys;
  const std::int32_t size = KeySize();
  if (keys.ActiveIndex() == TextIndexNumber) {
    std::fill(key, key + TextWordStart, high ? 255 : 0);
    FillKey(key, 0, high);
    return;
  }
  FillKey(key, 0, high);
  // The presence byte orders nulls first in an ascending field and last in
  // a descending one.
  std::int32_t start = 0;
  for (std::int32_t i = 0; i < keys.KeyFieldCount(); ++i) {
    const TFieldDefinition* field = keys.KeyFieldDefs()[static_cast<std::size_t>(i)];
    if (field == nullptr || start >= size) break;
    key[start] = high != keys.DescFields()[static_cast<std::size_t>(i)] ? 1 : 0;
    start += FieldKeySize(*field) + 1;
  }
}

void TCursorKeyRanges::SetLowestKey(std::uint8_t* key) const { SetExtremeKey(key, false); }
void TCursorKeyRanges::SetHighestKey(std::uint8_t* key) const { SetExtremeKey(key, true); }

// ---------------------------------------------------------------------------
// Stepping keys

void TCursorKeyRanges::StepKey(std::uint8_t* key, std::int32_t& position, std::int32_t length, bool up) const {
  // Up in index order is up in value for an ascending field and down for a
  // descending one.
  for (; position > 0; --position) {
    const bool rising = up != IsKeyByteDescending(position);
    std::uint8_t& x = key[position];
    if (SteppedAsString(position)) {
      if (rising ? !IsHighestChar(x) : !IsLowestChar(x)) break;
      x = rising ? LowestChar() : HighestChar();
    } else {
      if (x != (rising ? 255 : 0)) break;
      x = rising ? 0 : 255;
    }
  }
  const bool rising = up != IsKeyByteDescending(position);
  std::uint8_t& x = key[position];
  if (SteppedAsString(position)) {
    if (rising ? IsHighestChar(x) : IsLowestChar(x)) {
      // The character cannot move further in its direction: the rest of
      // the key goes to that end of the order.
      if (rising)
        FillKeyHigh(key, length);
      else
        FillKeyLow(key, length);
    } else {
      x = rising ? NextCollationChar(x) : PriorCollationChar(x);
    }
  } else if (x == (rising ? 255 : 0)) {
    std::fill(key, key + length, rising ? 255 : 0);
  } else {
    x = rising ? static_cast<std::uint8_t>(x + 1) : static_cast<std::uint8_t>(x - 1);
  }
}

void TCursorKeyRanges::IncrementKey(std::uint8_t* key, std::int32_t& position, std::int32_t length) const {
  StepKey(key, position, length, true);
}

void TCursorKeyRanges::DecrementKey(std::uint8_t* key, std::int32_t& position, std::int32_t length) const {
  StepKey(key, position, length, false);
}

bool TCursorKeyRanges::ComparesWholeText(std::int32_t length, TDataType fieldType) const {
  if (fieldType != TDataType::String || Fields.Locale() == 0) return false;
  const TCursorKeys& keys = Keys;
  if (keys.ActiveIndex() == TextIndexNumber || keys.KeyFieldCount() == 0) return false;
  const TFieldDefinition* field = keys.KeyFieldDefs()[0];
  return field != nullptr && field->SubType != TSubType::WideChar && length >= FieldKeySize(*field);
}

void TCursorKeyRanges::NeighbourEntryKey(std::uint8_t* key, std::int32_t length, bool after) {
  // Every entry whose text sorts equal to the value lies between the
  // value's key with the rest of the key at its lowest and the same with
  // the rest at its highest.
  std::array<std::uint8_t, MaxIndexKeySize> bound;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  const std::int32_t size = KeySize();
  std::memcpy(bound.data(), key, static_cast<std::size_t>(size));
  FillKey(bound.data(), length + 1, after);
  TCursorBTree& tree = Tree;
  for (;;) {
    TScanPage scan(tree);
    bool restart = false;
    bool found = false;
    if (tree.FetchRootPage(scan.Page, restart)) {
      std::int32_t position = 1;
      for (;;) {
        if (after)
          tree.FindHighKeyInPage(*scan.Page, bound.data(), position);
        else
          tree.FindLowKeyInPage(*scan.Page, bound.data(), position);
        if (scan.Page->IsLeaf()) break;
        if (!scan.MoveTo(scan.Page->GetEntryLink(position))) {
          restart = true;
          break;
        }
      }
      if (!restart) {
        // The leaf search stops at the last entry not above the bound (the
        // first not below it); the neighbour is the entry beside it, or the
        // first (last) of the next (prior) leaf.
        const int side = Compare(scan.Page->GetKeyPtr(position), bound.data());
        if (after ? side > 0 : side < 0) {
          found = true;
        } else {
          position += after ? 1 : -1;
          if (position >= 1 && position <= scan.Page->GetKeyCount()) {
            found = true;
          } else {
            const std::int32_t next = after ? scan.Page->GetNextPage() : scan.Page->GetPriorPage();
            if (next != 0) {
              if (!scan.MoveTo(next)) {
                restart = true;
              } else {
                position = after ? 1 : scan.Page->GetKeyCount();
                found = true;
              }
            }
          }
        }
      }
      if (found) std::memcpy(key, scan.Page->GetKeyPtr(position), static_cast<std::size_t>(size));
    }
    if (restart) continue;
    // No entry beyond the value: the key beyond every entry.
    if (!found) {
      if (after)
        SetHighestKey(key);
      else
        SetLowestKey(key);
    }
    return;
  }
}

void TCursorKeyRanges::StepKeyPast(std::uint8_t* key, const std::uint8_t* reference, std::int32_t length,
                                   TDataType fieldType, bool after) {
  if (ComparesWholeText(length, fieldType)) {
    // A collation that tells case and accents apart at a lower level has
    // no key just beside a text: whatever is appended, a variant of the
    // text in another case sorts between. The neighbour is therefore the
    // next (prior) entry of the index.
    NeighbourEntryKey(key, length, after);
    return;
  }
  if (fieldType == TDataType::String && Fields.Locale() != 0) {
    // Characters that sort equal in the locale make one step too little:
    // step on until the key is past the reference.
    std::int32_t position = length - 1;
    do {
      StepKey(key, position, length, after);
    } while (Compare(key, reference) != (after ? 1 : -1) && position > 0);
    return;
  }
  const bool text = fieldType == TDataType::String;
  std::int32_t position = text ? length - 1 : length;
  StepKey(key, position, text ? length : length + 1, after);
}

void TCursorKeyRanges::NextKeyAfter(std::uint8_t* key, const std::uint8_t* reference, std::int32_t length,
                                    TDataType fieldType) {
  StepKeyPast(key, reference, length, fieldType, true);
}

void TCursorKeyRanges::PriorKeyBefore(std::uint8_t* key, const std::uint8_t* reference, std::int32_t length,
                                      TDataType fieldType) {
  StepKeyPast(key, reference, length, fieldType, false);
}

// ---------------------------------------------------------------------------
// Building a range

void TCursorKeyRanges::BuildConditionRange(TConditionOperator op, TDataType fieldType, bool inclusive, bool noValue,
                                           std::uint8_t* highKey, std::uint8_t* lowKey, std::int32_t partialLength,
                                           std::int32_t fieldKeySize) {
  const std::int32_t size = KeySize();
  const std::int32_t length = partialLength > 0 ? partialLength + 1 : fieldKeySize;
  const bool text = fieldType == TDataType::String;
  const bool descending = Keys.DescFields()[0];
  // Ordering a non-string NULL with >= or <= asks for NULL itself.
  if (!text && noValue && (op == TConditionOperator::GreaterOrEqual || op == TConditionOperator::LessOrEqual))
    op = TConditionOperator::Equal;
  switch (op) {
    case TConditionOperator::Greater:
    case TConditionOperator::Less:
    case TConditionOperator::GreaterOrEqual:
    case TConditionOperator::LessOrEqual: {
      const TConditionOperator asked = op;
      // Above in value is below in the order of a descending field.
      if (descending) {
        switch (op) {
          case TConditionOperator::Greater: op = TConditionOperator::Less; break;
          case TConditionOperator::Less: op = TConditionOperator::Greater; break;
          case TConditionOperator::GreaterOrEqual: op = TConditionOperator::LessOrEqual; break;
          default: op = TConditionOperator::GreaterOrEqual; break;
        }
      }
      // The key's own bytes; stepping reads none past them.
      std::array<std::uint8_t, MaxIndexKeySize> reference;  // NOLINT(cppcoreguidelines-pro-type-member-init)
      std::memcpy(reference.data(), lowKey, static_cast<std::size_t>(size));
      if (op == TConditionOperator::Greater) {
        if (noValue && !descending) lowKey[0] = 1;
        if (!noValue) NextKeyAfter(lowKey, reference.data(), length, fieldType);
      } else if (op == TConditionOperator::Less) {
        if (noValue && descending) lowKey[0] = 1;
        if (!noValue) PriorKeyBefore(lowKey, reference.data(), length, fieldType);
      }
      const bool downward = op == TConditionOperator::Less || op == TConditionOperator::LessOrEqual;
      if (downward) {
        std::memcpy(highKey, lowKey, static_cast<std::size_t>(size));
        SetLowestKey(lowKey);
      } else {
        SetHighestKey(highKey);
      }
      // NULL satisfies no ordering of a non-string field: the open end of
      // the range stops short of the null entries. The bound made from the
      // value stays as it is: a step past the field's highest (lowest)
      // value carries into the presence byte and leaves the range empty,
      // which is the answer when no value of the type lies beyond it.
      const bool strict = asked == TConditionOperator::Greater || asked == TConditionOperator::Less;
      if (!inclusive && !text && (strict || !noValue)) {
        if (downward) {
          lowKey[0] = 1;
        } else {
          highKey[0] = 1;
        }
      }
      break;
    }
    case TConditionOperator::Equal:
    case TConditionOperator::NotEqual:
      std::memcpy(highKey, lowKey, static_cast<std::size_t>(size));
      if (op == TConditionOperator::NotEqual && noValue) {
        lowKey[0] = 1;
        highKey[0] = 1;
      }
      break;
    case TConditionOperator::Between:
    case TConditionOperator::NotBetween:
      if (descending) std::swap_ranges(lowKey, lowKey + size, highKey);
      break;
  }
  const std::int32_t fill = noValue ? 1 : (partialLength > 0 ? partialLength + 1 : fieldKeySize + 1);
  FillKeyLow(lowKey, fill);
  FillKeyHigh(highKey, fill);
}

// ---------------------------------------------------------------------------
// Scanning and counting

void TCursorKeyRanges::ScanKeyRange(const std::uint8_t* lowKey, const std::uint8_t* highKey, TRecordsBitmap& records) {
  records.ClearAll();
  if (Compare(lowKey, highKey) > 0) return;
  TCursorBTree& tree = Tree;
  try {
    // A walk that starts again (the index changed under it) starts from an
    // empty set again.
    for (bool again = false;; again = true) {
      if (again) records.ClearAll();
      TScanPage scan(tree);
      bool restart = false;
      if (!tree.FetchRootPage(scan.Page, restart)) {
        if (restart) continue;
        break;
      }
      std::int32_t position = 1;
      for (;;) {
        tree.FindLowKeyInPage(*scan.Page, lowKey, position);
        if (scan.Page->IsLeaf()) break;
        if (!scan.MoveTo(scan.Page->GetEntryLink(position))) {
          restart = true;
          break;
        }
      }
      if (restart) continue;
      if (Compare(scan.Page->GetKeyPtr(position), lowKey) < 0) {
        // The low key lies after this leaf's last entry.
        const std::int32_t next = scan.Page->GetNextPage();
        if (next == 0) break;
        if (!scan.MoveTo(next)) continue;
        position = 1;
        if (Compare(scan.Page->GetKeyPtr(position), lowKey) < 0) break;
      }
      tree.AddKeysToBitmap(scan.Page, records, restart, position, highKey);
      if (!restart) break;
    }
  } catch (...) {
    State.ReadUnlock();
    throw;
  }
  State.ReadUnlock();
}

std::int32_t TCursorKeyRanges::CountKeysInRange(const std::uint8_t* lowKey, const std::uint8_t* highKey) {
  if (Compare(lowKey, highKey) > 0) return 0;
  std::int32_t low = 0;
  std::int32_t high = 0;
  try {
    if (Keys.NoKeyStatistics()) {
      // Without key counts in the branches the entries are counted one by
      // one.
      TRecordsBitmap records;
      records.SetRecordCount(State.Table()->GetPhysicalRecordCount());
      ScanKeyRange(lowKey, highKey, records);
      return records.CountSet();
    }
    TCursorBTree& tree = Tree;
    while (!tree.FirstOrdinalFrom(lowKey, low) || !tree.LastOrdinalUpTo(highKey, high)) {}
  } catch (...) {
    State.ReadUnlock();
    throw;
  }
  State.ReadUnlock();
  if (low <= 0 || high <= 0) return 0;
  return std::max(0, high - low + 1);
}

}  // namespace brisel
