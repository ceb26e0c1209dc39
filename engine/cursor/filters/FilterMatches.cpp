#include "engine/cursor/filters/FilterMatches.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterOptimizer.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/ranges/CursorKeyRanges.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

// The types whose key is a 4-byte integer's (EncodeFieldKey: IntegerToKey).
bool IsInt32KeyType(TDataType type) {
  return type == TDataType::Integer || type == TDataType::Date || type == TDataType::Time;
}

// value's four bytes most significant first, as the key forms keep them.
void StoreBigEndian32(std::uint8_t* dest, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  std::memcpy(dest, &value, sizeof value);
}

// A sieve of the keys of the records the other filters' sets hold is
// gathered once the lookups made have cost about as much as its one walk
// of the index (at least a few hundred integer keys a leaf, so one lookup
// a SievedRecordsPerLookup records), and only while the sets hold no more
// than one record in SieveShare (or, without other filters, for a table
// of at most MaxWholeSieveRecords).
constexpr std::int64_t SievedRecordsPerLookup = 256;
constexpr std::int64_t SieveShare = 4;
// Without other filters the sieve holds every record's key: it is
// gathered only for a table of at most this many records (a few bytes a
// record).
constexpr std::int64_t MaxWholeSieveRecords = std::int64_t{1} << 23;
// Keys gathered in order stay a table of record numbers by key while they
// leave no more than about one slot in two empty.
constexpr std::uint64_t DenseSlack = 1024;
// Every record's keys stay with the table between statements while they
// hold no more than this (4M records' keys as a table).
constexpr std::int64_t MaxKeptKeyBytes = std::int64_t{16} << 20;

// The four bytes at source, most significant first, as StoreBigEndian32
// wrote them.
std::uint32_t LoadBigEndian32(const std::uint8_t* source) {
  std::uint32_t value = 0;
  std::memcpy(&value, source, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
  return value;
}

// The index choice of a cursor without its leaf page: a caller that reads
// by record number has no index position to keep, and copying the 4 KB
// scratch page twice per lookup would cost more than the lookup itself.
class TActiveIndexScope {
 public:
  TActiveIndexScope(TCursorKeys& keys, TCursorBTree& tree)
      : Keys(keys), Tree(tree), Index(keys.ActiveIndex()), Leaf(tree.LeafPosition()), Sequence(tree.SequenceNo()) {}
  ~TActiveIndexScope() {
    if (Dismissed) return;
    if (Keys.ActiveIndex() != Index) Keys.SelectIndex(Index);
    Tree.SetLeafPosition(Leaf);
    Tree.SetSequenceNo(Sequence);
  }
  // The index chosen meanwhile stays.
  void Dismiss() { Dismissed = true; }
  TActiveIndexScope(const TActiveIndexScope&) = delete;
  TActiveIndexScope& operator=(const TActiveIndexScope&) = delete;

 private:
  TCursorKeys& Keys;
  TCursorBTree& Tree;
  std::uint8_t Index;
  std::int32_t Leaf;
  std::int32_t Sequence;
  bool Dismissed = false;
};

// A page of the active index held while a walk reads it: pinned, or
// borrowed unpinned from an earlier walk while nothing changed the index
// file's buffers (no buffer left the cache or changed, so the one that held
// the page still holds it, and nothing else runs while the walk reads it).
class TWalkPage {
 public:
  explicit TWalkPage(TCursorBTree& tree) : Tree(tree) {}
  ~TWalkPage() { Release(); }
  TWalkPage(const TWalkPage&) = delete;
  TWalkPage& operator=(const TWalkPage&) = delete;
  void Release() {
    if (Pinned) Tree.ReleasePage(Page);
    Page = nullptr;
    Pinned = false;
  }
  // False (nothing held) when the read found the table changed.
  bool MoveTo(std::int32_t pageNo) {
    Release();
    if (Tree.GetIndexPage(pageNo, Page)) {
      Pinned = true;
      return true;
    }
    Page = nullptr;
    return false;
  }
  // False (nothing held) when the index has no root or, with restart, when
  // the read found the table changed.
  bool MoveToRoot(bool& restart) {
    Release();
    Pinned = Tree.FetchRootPage(Page, restart);
    return Pinned;
  }
  void Borrow(const TPage* page) {
    Release();
    Page = const_cast<TPage*>(page);
  }

  TCursorBTree& Tree;
  TPage* Page = nullptr;
  bool Pinned = false;
};

// The record numbers of the keys from low to high of the active index, in
// key order; False when a page read found the table changed and the walk
// must start again. hintLeaf (0 for none): a leaf of the active index that
// nothing changed since the caller read it; the walk begins there, without
// a descent from the root, when low lies inside it (above its first key and
// not above its last), since every key not below low then lies in it or
// after it, searching from entry startPosition outward. startLeaf and
// startPosition: the leaf and entry where the walk began (leaf 0 when none
// did). hintPage: hintLeaf's buffer as an earlier walk left it in the cache,
// read without a fetch (nullptr: fetched); startPage and startState: the
// buffer of the leaf where the walk began and the index file's buffer state
// count while the walk held it.
bool WalkKeyRange(const TCursorKeys& keys, TCursorBTree& tree, const std::uint8_t* low, const std::uint8_t* high,
                  std::int32_t hintLeaf, const TPage* hintPage, std::vector<std::int32_t>& numbers,
                  std::int32_t& startLeaf, std::int32_t& startPosition, const TPage*& startPage,
                  std::uint64_t& startState) {
  numbers.clear();
  startLeaf = 0;
  startPage = nullptr;
  const std::int32_t size = keys.KeySize();
  if (keys.CompareKeys(low, high, size) > 0) return true;
  TWalkPage walk(tree);
  std::int32_t position = 1;
  bool started = false;
  if (hintLeaf > 0) {
    if (hintPage != nullptr && hintPage->BlockNumber() == hintLeaf) {
      walk.Borrow(hintPage);
    } else if (!walk.MoveTo(hintLeaf)) {
      return false;
    }
    const TPage& leaf = *walk.Page;
    const std::int32_t count = leaf.GetKeyCount();
    started = leaf.IsLeaf() && count > 0 && leaf.Layout().KeySize == size &&
              keys.CompareKeys(leaf.GetKeyPtr(1), low, size) < 0 &&
              keys.CompareKeys(low, leaf.GetKeyPtr(count), size) <= 0;
    if (started) position = tree.FindLowKeyInLeafNear(leaf, low, startPosition);
  }
  if (!started) {
    walk.Release();
    bool restart = false;
    if (!walk.MoveToRoot(restart)) return !restart;
    for (;;) {
      tree.FindLowKeyInPage(*walk.Page, low, position);
      if (walk.Page->IsLeaf()) break;
      if (!walk.MoveTo(walk.Page->GetEntryLink(position))) return false;
    }
  }
  startLeaf = walk.Page->BlockNumber();
  startPosition = position;
  startPage = walk.Page;
  startState = tree.IndexFile().BufferStateCount();
  for (position = std::max(position, 1);; position = 1) {
    const TPage& page = *walk.Page;
    for (; position <= page.GetKeyCount(); ++position) {
      const std::uint8_t* key = page.GetKeyPtr(position);
      if (keys.CompareKeys(key, high, size) > 0) return true;
      // The low key may lie after the first leaf's last entry.
      if (keys.CompareKeys(key, low, size) >= 0) numbers.push_back(page.GetEntryLink(position));
    }
    const std::int32_t next = page.GetNextPage();
    if (next == 0) return true;
    if (!walk.MoveTo(next)) return false;
  }
}

}  // namespace

bool TFilterMatches::CollectByKeys(TFilter& filter) {
  // The one comparison of an indexed column with a constant that the
  // filter's set would take from one key range (TFilter::EvaluateComparison),
  // walked without a record set.
  TExpToken& node = *filter.Expression;
  const TFilterPeers& peers = filter.Peers;
  TCursorOptimizer& optimizer = peers.Optimizer;
  // The analysis of the same node of the same cursor the last time (for the
  // driving row before), the index it chose and the key buffers, whose
  // bytes past the column's part every range built in them rewrites: only
  // the constant's key is made anew.
  if (Layout.Node != &node || Layout.Keys != &peers.Keys) {
    Layout = {};
    Walked = {};
    if (node.Kind != TExpKind::Binary || !IsComparisonCode(node.Code) || node.Code == TExpCode::NotEqual ||
        node.Plan.OptimizeLevel == TOptimizeLevel::None || !ExpressionHasColumn(&node)) {
      return false;
    }
    const TIndexCondition analysed = optimizer.AnalyzeCondition(node);
    if (analysed.Kind != TIndexConditionKind::Comparison) return false;
    if (!optimizer.SelectIndexForField(analysed.Field->FieldNo, analysed.CaseInsensitive, false)) return false;
    // Each key buffer is written before it is read: clearing four keys of
    // the largest size would cost more than the walk of a join's key.
    Layout.Low = std::make_unique_for_overwrite<std::uint8_t[]>(MaxIndexKeySize);
    Layout.High = std::make_unique_for_overwrite<std::uint8_t[]>(MaxIndexKeySize);
    Walked.Low = std::make_unique_for_overwrite<std::uint8_t[]>(MaxIndexKeySize);
    Walked.High = std::make_unique_for_overwrite<std::uint8_t[]>(MaxIndexKeySize);
    Layout.Node = &node;
    Layout.Keys = &peers.Keys;
    Layout.Column = analysed.Column;
    Layout.Field = analysed.Field;
    Layout.CaseInsensitive = analysed.CaseInsensitive;
    Layout.PartialLength = analysed.PartialLength;
    Layout.IndexNumber = peers.Keys.ActiveIndex();
  } else if (peers.Keys.ActiveIndex() != Layout.IndexNumber) {
    peers.Keys.SelectIndex(Layout.IndexNumber);
  }
  TIndexCondition condition;
  condition.Kind = TIndexConditionKind::Comparison;
  condition.Column = Layout.Column;
  condition.Field = Layout.Field;
  condition.CaseInsensitive = Layout.CaseInsensitive;
  condition.PartialLength = Layout.PartialLength;
  const TFieldDefinition& field = *condition.Field;
  const std::int32_t fieldKeySize = FieldKeySize(field);
  std::uint8_t* const low = Layout.Low.get();
  std::uint8_t* const high = Layout.High.get();
  const TExpToken* constant = node.Right.get();
  const TConstantKey kind = optimizer.EncodeConstantKeyPrefix(
      condition, constant, std::span(low, static_cast<std::size_t>(fieldKeySize) + 1), peers.Keys.CaseInsensitive());
  if (kind == TConstantKey::Unusable) return false;
  const bool text = field.DataType == TDataType::String;
  const bool noValue = kind == TConstantKey::Null;
  if (noValue && (node.Code == TExpCode::Less || (!text && node.Code == TExpCode::Greater))) {
    Forget();
    return true;
  }
  const std::int32_t partial = constant != nullptr ? optimizer.PartialKeyLength(*constant, condition.PartialLength) : 0;
  const auto op = static_cast<TConditionOperator>(node.Code);
  const bool equalValue = op == TConditionOperator::Equal && !noValue && partial == 0;
  if (equalValue && Layout.EqualTails) {
    std::memcpy(high, low, static_cast<std::size_t>(fieldKeySize) + 1);
  } else {
    peers.KeyRanges.BuildConditionRange(op, field.DataType, false, noValue, high, low, partial, fieldKeySize);
    Layout.EqualTails = equalValue;
  }
  WalkLayoutRange(peers);
  return true;
}

void TFilterMatches::WalkLayoutRange(const TFilterPeers& peers) {
  const std::uint8_t* const low = Layout.Low.get();
  const std::uint8_t* const high = Layout.High.get();
  // The index as the last walk read it: the same range (a driving row's
  // key that repeats the row before's) lists the same records, and another
  // may begin in the leaf that walk began in.
  const TBufferedFile& file = peers.Tree.IndexFile();
  const auto keySize = static_cast<std::size_t>(peers.Keys.KeySize());
  std::int32_t hint = 0;
  if (Walked.Valid && Walked.State == file.BufferStateCount() && Walked.IndexNumber == Layout.IndexNumber) {
    if (std::memcmp(Walked.Low.get(), low, keySize) == 0 && std::memcmp(Walked.High.get(), high, keySize) == 0) {
      return;
    }
    hint = Walked.Leaf;
  }
  const TPage* hintPage = hint != 0 ? Walked.LeafPage : nullptr;
  Walked.Valid = false;
  std::int32_t start = 0;
  std::int32_t position = Walked.Position;
  const TPage* startPage = nullptr;
  std::uint64_t startState = 0;
  while (!WalkKeyRange(peers.Keys, peers.Tree, low, high, hint, hintPage, Numbers, start, position, startPage,
                       startState)) {
    hint = 0;
    hintPage = nullptr;
  }
  std::sort(Numbers.begin(), Numbers.end());
  Walked.Valid = true;
  Walked.State = file.BufferStateCount();
  Walked.IndexNumber = Layout.IndexNumber;
  Walked.Leaf = start;
  Walked.Position = position;
  // The leaf's buffer may be borrowed by the next walk only while the
  // count has not moved since the walk held it: a later leaf that the walk
  // read may have pushed it out of the cache.
  Walked.LeafPage = startPage != nullptr && startState == Walked.State ? startPage : nullptr;
  std::memcpy(Walked.Low.get(), low, keySize);
  std::memcpy(Walked.High.get(), high, keySize);
}

bool TFilterMatches::CollectStored(TFilter& filter, const TFieldDefinition& source, const std::uint8_t* stored) {
  // What CollectByKeys does for an equality with a value, past the
  // constant: its value would be the stored bytes (RefreshConstant takes a
  // column's value of the constant's type as it is), and its key prefix
  // those bytes in the column's key form (EncodeConstantKeyPrefix).
  if (filter.IsCallback || filter.Expression == nullptr || stored[0] == 0) return false;
  const TExpToken& node = *filter.Expression;
  const TFilterPeers& peers = filter.Peers;
  if (Layout.Node != &node || Layout.Keys != &peers.Keys || node.Code != TExpCode::Equal || !Layout.EqualTails ||
      Layout.CaseInsensitive || Layout.PartialLength != 0) {
    return false;
  }
  const TFieldDefinition& field = *Layout.Field;
  const bool int32Key = IsInt32KeyType(field.DataType) && field.PhysicalSize == 4;
  const std::int32_t width = int32Key ? 4 : FixedValueWidth(field.DataType);
  if (source.DataType != field.DataType || width <= 0 || width > field.PhysicalSize || width > source.PhysicalSize ||
      field.PhysicalSize > MaxKeyLength) {
    return false;
  }
  std::uint8_t* const low = Layout.Low.get();
  // The commonest join column, keyed as IntegerToKey keys it: the sign bit
  // turned round, the bytes most significant first. Made here, it costs a
  // load and a store instead of a copy of the value and a call.
  const std::uint32_t key = int32Key ? static_cast<std::uint32_t>(LoadInt32(stored + 1)) ^ 0x80000000u : 0;
  if (int32Key) {
    low[0] = 1;
    StoreBigEndian32(low + 1, key);
    std::memcpy(Layout.High.get(), low, 1 + sizeof key);
  } else {
    std::array<std::uint8_t, MaxKeyLength> value;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::memcpy(value.data(), stored + 1, static_cast<std::size_t>(width));
    std::fill(value.data() + width, value.data() + field.PhysicalSize, std::uint8_t{0});
    const auto prefix = static_cast<std::size_t>(FieldKeySize(field)) + 1;
    std::fill_n(low, prefix, std::uint8_t{0});
    low[0] = 1;
    if (EncodeFieldKey(field, std::span(value.data(), field.PhysicalSize), std::span(low, prefix),
                       peers.Fields.Locale(), peers.Keys.CaseInsensitive()) != TFieldKeyStatus::Exact) {
      return false;
    }
    std::memcpy(Layout.High.get(), low, prefix);
  }
  TReadBracket bracket(peers.Sync, peers.State);
  if (peers.Definitions.GetPhysicalRecordCount() <= 0) {
    Forget();
    return true;
  }
  if (KeepsIndex && Kept.Keys == nullptr) {
    Kept = {&peers.Keys, &peers.Tree, peers.Keys.ActiveIndex(), peers.Tree.LeafPosition(), peers.Tree.SequenceNo()};
  }
  TActiveIndexScope keep(peers.Keys, peers.Tree);
  if (peers.Keys.ActiveIndex() != Layout.IndexNumber) peers.Keys.SelectIndex(Layout.IndexNumber);
  if (int32Key && SievesKeys && SieveReady(filter)) {
    // The records the walk would list that the other filters' sets hold,
    // as the walk of the whole index found them for these sets.
    Forget();
    Sieve.Keys->ListRecords(key, Numbers);
  } else {
    WalkLayoutRange(peers);
  }
  if (KeepsIndex) keep.Dismiss();
  return true;
}

void TGatheredKeys::ListRecords(std::uint32_t key, std::vector<std::int32_t>& numbers) const {
  if (key < Lowest || key > Highest) return;
  if (Dense) {
    const std::int32_t recordNo = RecordOf[key - Lowest];
    if (recordNo != 0) numbers.push_back(recordNo);
    return;
  }
  if (!Starts.empty()) {
    const std::uint32_t n = key - Lowest;
    for (std::uint32_t at = Starts[n]; at < Starts[n + 1]; ++at) numbers.push_back(Entries[at].second);
    return;
  }
  if (!Bits.empty()) {
    const std::uint32_t n = key - Lowest;
    if (((Bits[n / 64] >> (n % 64)) & 1U) == 0) return;
  }
  // Ordered by key, then record number: the records of key in ascending
  // order, as a walk lists them.
  const auto first = std::lower_bound(Entries.begin(), Entries.end(), std::pair{key, std::int32_t{0}});
  for (auto at = first; at != Entries.end() && at->first == key; ++at) numbers.push_back(at->second);
}

void TFilterMatches::TKeySieve::Reset() {
  Keys.reset();
  Stamp = 0;
  IndexChanges = 0;
  IndexNumber = 0;
  Ready = Idle = false;
  Lookups = 0;
}

std::int64_t TGatheredKeys::HeldBytes() const {
  return static_cast<std::int64_t>(Entries.capacity() * sizeof(Entries[0]) + Bits.capacity() * sizeof(Bits[0]) +
                                   RecordOf.capacity() * sizeof(RecordOf[0]) + Starts.capacity() * sizeof(Starts[0]));
}

void TGatheredKeys::Add(std::uint32_t key, std::int32_t recordNo) {
  if (Dense) {
    if (Count == 0) Lowest = key;
    // Past the last key, as an index walk gives them: one more slot; a key
    // again, one before or far past the others: the entries instead.
    const std::uint64_t slot = key - Lowest;
    if (slot >= RecordOf.size() && slot < DenseSlack + 2 * std::uint64_t{Count}) {
      RecordOf.resize(slot, 0);
      RecordOf.push_back(recordNo);
      ++Count;
      return;
    }
    Dense = false;
    Entries.reserve(std::max(Count + 1, Expected));
    for (std::size_t n = 0; n < RecordOf.size(); ++n)
      if (RecordOf[n] != 0) Entries.emplace_back(Lowest + static_cast<std::uint32_t>(n), RecordOf[n]);
    RecordOf = {};
  }
  Entries.emplace_back(key, recordNo);
  ++Count;
}

bool TFilterMatches::SieveReady(const TFilter& filter) {
  const TCursorFilters& filters = filter.Owner;
  if (filter.Active) return false;
  // Another session's change to the index shows in its change count; the
  // sets count their own changes.
  const std::uint32_t indexChanges = filter.Peers.Tree.IndexFile().GetChangeCount();
  if (Sieve.Stamp != filters.SetsStamp() || Sieve.IndexChanges != indexChanges ||
      Sieve.IndexNumber != Layout.IndexNumber) {
    // The sets (or the index) changed: what was gathered no longer holds.
    Sieve.Stamp = filters.SetsStamp();
    Sieve.IndexChanges = indexChanges;
    Sieve.IndexNumber = Layout.IndexNumber;
    Sieve.Ready = false;
    Sieve.Idle = false;
    Sieve.Lookups = 0;
    Sieve.Keys.reset();
  }
  if (Sieve.Ready) return true;
  if (Sieve.Idle) return false;
  if (!filters.Filtered() && TakeKeptKeys(filter)) {
    Sieve.Ready = true;
    return true;
  }
  const std::int64_t records = filter.Peers.Definitions.GetPhysicalRecordCount();
  if (std::int64_t{++Sieve.Lookups} * SievedRecordsPerLookup < records) return false;
  if (filters.Filtered() ? std::int64_t{filters.FilteredCount()} * SieveShare > records
                         : records > MaxWholeSieveRecords) {
    // Most records pass (the walk would save few lookups), or without
    // other filters the table is too large to hold every key.
    Sieve.Idle = true;
    return false;
  }
  // Room for a key and record number of every record the walk may gather,
  // as the budget allows; else the lookups go on as they were.
  auto keys = std::make_shared<TGatheredKeys>();
  const std::int64_t gathered = filters.Filtered() ? std::int64_t{filters.FilteredCount()} : records;
  if (!keys->Charge.TryTake(gathered * static_cast<std::int64_t>(sizeof(keys->Entries[0])))) {
    Sieve.Idle = true;
    return false;
  }
  TIndexFile& file = filter.Peers.Tree.IndexFile();
  const std::uint64_t contentStamp = file.ContentStamp();
  if (!GatherSieve(filter, *keys) || filters.SetsStamp() != Sieve.Stamp ||
      file.GetChangeCount() != Sieve.IndexChanges || file.ContentStamp() != contentStamp) {
    // The table changed under the walk: tried again after as many lookups.
    Sieve.Lookups = 0;
    return false;
  }
  keys->Charge.Set(keys->HeldBytes());
  keys->Whole = !filters.Filtered();
  keys->IndexNumber = Layout.IndexNumber;
  keys->ContentStamp = contentStamp;
  keys->ChangeCount = Sieve.IndexChanges;
  Sieve.Keys = keys;
  Sieve.Ready = true;
  // Every record's keys stay with the table for later statements, unless
  // a budget counts them (it would go on holding them between requests)
  // or they are many.
  TDataTable* table = filter.Peers.State.Table();
  if (keys->Whole && table != nullptr && table->HeadersFromFiles() && TMemoryBudget::Current() == nullptr &&
      keys->HeldBytes() <= MaxKeptKeyBytes) {
    table->KeepKeys(std::move(keys));
  }
  return true;
}

bool TFilterMatches::TakeKeptKeys(const TFilter& filter) {
  const TDataTable* table = filter.Peers.State.Table();
  if (table == nullptr || !table->KeptKeys()) return false;
  const TGatheredKeys& kept = *table->KeptKeys();
  TIndexFile& file = filter.Peers.Tree.IndexFile();
  if (!kept.Whole || kept.IndexNumber != Layout.IndexNumber || kept.ContentStamp != file.ContentStamp() ||
      kept.ChangeCount != file.GetChangeCount()) {
    return false;
  }
  Sieve.Keys = table->KeptKeys();
  return true;
}

bool TFilterMatches::GatherSieve(const TFilter& filter, TGatheredKeys& keys) {
  const TCursorFilters& filters = filter.Owner;
  TCursorBTree& tree = filter.Peers.Tree;
  std::vector<std::pair<std::uint32_t, std::int32_t>>& entries = keys.Entries;
  // Every record's key is held as a table of record numbers by key while
  // the keys are unique and close together.
  keys.Dense = !filters.Filtered();
  keys.Count = 0;
  // Room for the records the sets hold, or for every record, at once.
  const std::int64_t expected =
      keys.Dense ? filter.Peers.Definitions.GetPhysicalRecordCount() : filters.FilteredCount();
  keys.Expected = static_cast<std::uint32_t>(std::clamp<std::int64_t>(expected, 0, MaxWholeSieveRecords));
  if (keys.Dense)
    keys.RecordOf.reserve(keys.Expected);
  else
    entries.reserve(keys.Expected);
  keys.Lowest = 1;
  keys.Highest = 0;
  TWalkPage walk(tree);
  bool restart = false;
  if (!walk.MoveToRoot(restart)) return !restart;
  // Down the first entries to the first leaf, then along the leaves.
  while (walk.Page->IsBranch()) {
    if (walk.Page->GetKeyCount() == 0) return true;
    if (!walk.MoveTo(walk.Page->GetEntryLink(1))) return false;
  }
  for (;;) {
    const TPage& page = *walk.Page;
    // A key of this form starts with its presence byte and the integer.
    if (!page.IsLeaf() || page.Layout().KeySize < 5) return false;
    for (std::int32_t n = 1; n <= page.GetKeyCount(); ++n) {
      const std::uint8_t* entry = page.GetKeyPtr(n);
      const std::int32_t recordNo = page.GetEntryLink(n);
      if (entry[0] != 1 || !filters.InActiveSetsBut(&filter, recordNo)) continue;
      keys.Add(LoadBigEndian32(entry + 1), recordNo);
    }
    const std::int32_t next = page.GetNextPage();
    if (next == 0) break;
    if (!walk.MoveTo(next)) return false;
  }
  walk.Release();
  if (keys.Count == 0) {
    keys.Dense = false;
    return true;
  }
  if (keys.Dense) {
    keys.Highest = keys.Lowest + static_cast<std::uint32_t>(keys.RecordOf.size() - 1);
    return true;
  }
  // A walk gives the keys in order: only the records of a key held by
  // several are put in order, unless a key came out of turn.
  const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(entries.begin(), entries.end(), byKey)) {
    for (auto run = entries.begin(); run != entries.end();) {
      const auto end = std::find_if(run + 1, entries.end(), [&](const auto& e) { return e.first != run->first; });
      if (end - run > 1) std::sort(run, end);
      run = end;
    }
  } else {
    std::sort(entries.begin(), entries.end());
  }
  keys.Lowest = entries.front().first;
  keys.Highest = entries.back().first;
  const std::uint64_t span = std::uint64_t{keys.Highest} - keys.Lowest + 1;
  if (!filters.Filtered() && span <= DenseSlack + 2 * std::uint64_t{keys.Count}) {
    // Every record's key, several records to some: where each key's
    // entries begin, so that a list needs no search.
    keys.Starts.assign(span + 1, 0);
    for (const auto& entry : entries) ++keys.Starts[entry.first - keys.Lowest + 1];
    for (std::size_t n = 1; n <= span; ++n) keys.Starts[n] += keys.Starts[n - 1];
    return true;
  }
  // The keys also as bits where those take no more room than the entries:
  // a key outside them is answered without a search.
  const std::uint64_t words = (std::uint64_t{keys.Highest} - keys.Lowest) / 64 + 1;
  if (words <= entries.size() + 64) {
    keys.Bits.assign(words, 0);
    for (const auto& [key, recordNo] : entries) {
      const std::uint32_t n = key - keys.Lowest;
      keys.Bits[n / 64] |= std::uint64_t{1} << (n % 64);
    }
  }
  return true;
}

void TFilterMatches::Collect(TFilter& filter, TLocaleId locale, TExpressionBinding* columns) {
  // The list stays as it is only where a walk of the same key range finds
  // it still holds (CollectByKeys).
  if (filter.IsCallback || filter.Expression == nullptr) {
    Forget();
    return;
  }
  RefreshConstants(
      *filter.Expression, nullptr,
      TEvaluationContext{.Columns = columns, .Locale = locale, .CustomFunctions = filter.Owner.CustomFunctions()});
  const TFilterPeers& peers = filter.Peers;
  TReadBracket bracket(peers.Sync, peers.State);
  const std::int32_t count = peers.Definitions.GetPhysicalRecordCount();
  if (count <= 0) {
    Forget();
    return;
  }
  if (KeepsIndex && Kept.Keys == nullptr) {
    Kept = {&peers.Keys, &peers.Tree, peers.Keys.ActiveIndex(), peers.Tree.LeafPosition(), peers.Tree.SequenceNo()};
  }
  TActiveIndexScope keep(peers.Keys, peers.Tree);
  if (CollectByKeys(filter)) {
    if (KeepsIndex) keep.Dismiss();
    return;
  }
  Forget();
  TRecordsBitmap& records = filter.Records;
  records.SetRecordCount(count);
  records.SetAll();
  filter.EvaluateNode(records, *filter.Expression, TFilterMode::Unrestricted);
  for (std::int32_t recordNo = 0; records.FindNext(recordNo, 1);) Numbers.push_back(recordNo);
}

void TFilterMatches::RestoreIndex() {
  if (Kept.Keys == nullptr) return;
  const TKeptChoice kept = Kept;
  Kept = {};
  if (kept.Keys->ActiveIndex() != kept.Index) kept.Keys->SelectIndex(kept.Index);
  kept.Tree->SetLeafPosition(kept.Leaf);
  kept.Tree->SetSequenceNo(kept.Sequence);
}

void TFilterMatches::RefreshConstants(TExpToken& node, const TExpToken* parent, const TEvaluationContext& context,
                                      std::size_t depth) {
  if (depth > MaxExpressionDepth) return;
  if (node.Kind == TExpKind::Constant) {
    if (node.SourceExpression != nullptr) RefreshConstant(node, parent, context);
    return;
  }
  if (node.Kind == TExpKind::Unary || node.Kind == TExpKind::Binary) {
    if (node.Left) RefreshConstants(*node.Left, &node, context, depth + 1);
    if (node.Kind == TExpKind::Binary && node.Right) RefreshConstants(*node.Right, &node, context, depth + 1);
    return;
  }
  if (node.Kind == TExpKind::Extended || node.Kind == TExpKind::Function) {
    for (const auto& argument : node.Arguments) {
      if (argument) RefreshConstants(*argument, &node, context, depth + 1);
    }
  }
}

void TFilterMatches::RefreshConstant(TExpToken& constant, const TExpToken* parent, const TEvaluationContext& context) {
  const TExpToken& source = *constant.SourceExpression;
  // A column's value of the type the constant is compared with (or of its
  // own type where nothing compares it), or a text, goes in as it is, the
  // way folding leaves it; anything else is folded.
  if (source.Kind == TExpKind::Column) {
    TExpCode code = TExpCode::Equal;
    const TExpToken* operand = ComparedOperandOf(constant, parent, code);
    const TDataType type = operand != nullptr ? operand->DataType : constant.DataType;
    std::unique_ptr<TExpToken>& work = ColumnValues[&constant];
    if (!work) work = CloneExpression(&source);
    EvaluateExpression(*work, context);
    if (!work->IsNull && (work->DataType == type || work->DataType == TDataType::String)) {
      // The value's own bytes only: a reader takes nothing past its size,
      // and the whole buffer is a kilobyte or more.
      const std::int32_t size = work->GetDataSize();
      constant.SetDataSize(size);
      if (size > 0) std::memcpy(constant.GetValue(), work->GetValue(), static_cast<std::size_t>(size));
      constant.IsNull = false;
      constant.ValueChanged = false;
      constant.DataType = work->DataType;
      constant.SubType = work->SubType;
      constant.Scale = work->Scale;
      return;
    }
  }
  const std::unique_ptr<TExpToken> value = RefoldConstant(constant, parent, context);
  constant.CopyValue(*value);
}

}  // namespace brisel
