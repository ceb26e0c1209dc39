/*
 * Chooses the cursor's active index, searches and positions by key, and adds or deletes indexes.
 * The searches share one path: a key is built in the active index's form, the navigation is set to
 * it, the record read, and the key compared again in case the cursor moved on. Locating by field
 * values picks a fitting index, or falls back to a filter. Adding and deleting copy the files
 * first and work under the table's write lock, and a failure puts the copies back. The tree and
 * the key builder work on whichever index is active, so selecting the right one must come before
 * building, comparing, adding or freeing keys.
 */
#include "engine/cursor/keys/CursorIndexes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/definitions/TableCopies.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/cursor/ranges/CursorKeyRanges.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

TCursorIndexes::TCursorIndexes(TCursorState& state, TCursorSync& sync, TCursorKeys& keys, TCursorBTree& btree,
                               TCursorBuffers& buffers, TCursorNavigation& navigation, TCursorKeyRanges& keyRanges,
                               TCursorFilters& filters, TCursorDefinitions& definitions)
    : State(state),
      Sync(sync),
      Keys(keys),
      Tree(btree),
      Buffers(buffers),
      Navigation(navigation),
      KeyRanges(keyRanges),
      Filters(filters),
      Definitions(definitions) {}

namespace {

// How an error names the primary index, whose definition holds no name.
constexpr std::string_view PrimaryIndexName = "Primary";

// Data-lost causes.
constexpr std::int32_t DuplicateKeyLost = 1;
// Passed just before an exception is thrown on; the answers that come back are dropped, since the
// build stops either way.
constexpr std::int32_t OtherErrorLost = 0;

// Counts the field numbers up to the first 0, so {3, 7, 0, ...} gives 2. KeyFieldCount is not
// consulted, which lets CompleteKeySize derive that field from this count.
std::size_t ListedKeyFields(const TIndexDefinition& index) {
  std::size_t count = 0;
  while (count < MaxKeyFields && index.KeyFields[count] != 0) ++count;
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// The active index

void TCursorIndexes::SetIndexNumber(std::uint8_t n) {
  // The local half's: the remote half has its server's cursor choose an
  // index by name, and refuses record order, which no request selects.
  if (n == Keys.ActiveIndex()) return;
  // Valid numbers run from 0, the primary index, up to and including the secondary count. Record
  // order is a special value outside that range and is let through.
  if (n != TCursorState::RecordOrder && n > GetSecondaryIndexCount())
    State.RaiseError(BRISEL_INVALIDINDEXNAME, {.IndexName = std::to_string(n)});
  // Opened after the checks and held until the method returns, so the switch, the recalculation
  // and the repositioning all run under it.
  TReadBracket bracket(Sync, State);
  // A range is made of the old index's keys: it goes with it.
  Navigation.Range().ClearRange();
  // The index changes between clearing the range and recalculating: the old range goes first, and
  // what follows is worked out for the new index.
  Keys.SelectIndex(n);
  Navigation.RecalcRangeAndFilters();
  Navigation.ResyncPosition();
}

void TCursorIndexes::SetIndexName(std::string_view name) {
  TCursorKeys& keys = Keys;
  // In record order the name is not compared, so naming an index there leads on to selecting it.
  if (keys.ActiveIndex() != TCursorState::RecordOrder && CompareShortText(keys.IndexName(), name) == 0) return;
  const TDataTable& table = *State.Table();
  std::int32_t found = -1;
  // Starts at 0, so the primary index can be named too, and stops at the first match.
  for (std::int32_t n = 0; n <= table.GetIndexCount() && found < 0; ++n)
    if (CompareShortText(table.GetIndexDef(n).IndexName, name) == 0) found = n;
  // Raised before the range is cleared, so an unknown name leaves the cursor's index and range as
  // they were.
  if (found < 0) State.RaiseError(BRISEL_INVALIDINDEXNAME, {.IndexName = std::string(name)});
  TReadBracket bracket(Sync, State);
  Navigation.Range().ClearRange();
  keys.SelectIndex(static_cast<std::uint8_t>(found));
  Navigation.RecalcRangeAndFilters();
  Navigation.ResyncPosition();
}

// Record order has no index key to measure, so it answers a fixed size without asking Keys.
std::uint16_t TCursorIndexes::GetKeySize() const {
  if (Keys.ActiveIndex() == TCursorState::RecordOrder) return 4;
  return Keys.KeySize();
}

// The primary index is not counted: index numbers run from 0 to this value inclusive, which is why
// the loops here use <=.
std::uint8_t TCursorIndexes::GetSecondaryIndexCount() const {
  return static_cast<std::uint8_t>(State.Table()->GetIndexCount());
}

void TCursorIndexes::SetIndexCount(std::uint8_t count) { State.Table()->IndexFile().SetIndexCount(count); }

// The default key is RecordID alone: the 0 in the second slot ends the field list right after it.
bool TCursorIndexes::IsDefaultPrimaryIndex() const {
  const TIndexDefinition& primary = State.Table()->GetIndexDef(0);
  return primary.KeyFields[0] == RecordIDFieldNo && primary.KeyFields[1] == 0;
}

// Finds the lowest-numbered index whose key begins with the given fields in the given order. For
// fields 2, 5 an index on 2, 5, 7 serves, but one on 5, 2 or on 2 alone does not. indexNo is left
// untouched when nothing matches.
bool TCursorIndexes::FindIndexForFields(std::int32_t fieldCount, std::span<const std::int16_t> fieldNumbers,
                                        std::uint8_t& indexNo, bool compareDescending, bool caseInsensitive) const {
  TIndexDefinition wanted;
  // A negative count becomes 0 and a large one is cut to the numbers given and to MaxKeyFields:
  // fieldCount 3 with two numbers gives 2. At 0 there is nothing to compare, so without
  // compareDescending the primary index matches.
  const auto count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(fieldCount, 0)), 0,
                                             std::min<std::size_t>(fieldNumbers.size(), MaxKeyFields));
  wanted.KeyFieldCount = static_cast<std::uint8_t>(count);
  std::copy_n(fieldNumbers.begin(), count, wanted.KeyFields.begin());
  wanted.CaseInsensitive = caseInsensitive;
  const TDataTable& table = *State.Table();
  for (std::int32_t n = 0; n <= table.GetIndexCount(); ++n) {
    if (IndexDefsMatch(wanted, table.GetIndexDef(n), compareDescending, true)) {
      indexNo = static_cast<std::uint8_t>(n);
      return true;
    }
  }
  return false;
}

// The comparison is one-sided: the fields listed in a decide, and b may list more when
// ignoreFieldCount is set. Swapping the arguments can therefore change the answer.
bool TCursorIndexes::IndexDefsMatch(const TIndexDefinition& a, const TIndexDefinition& b, bool compareDescending,
                                    bool ignoreFieldCount) const {
  if (!ignoreFieldCount && a.KeyFieldCount != b.KeyFieldCount) return false;
  if (compareDescending && a.Descending != b.Descending) return false;
  const std::size_t count = ListedKeyFields(a);
  // Letter case only matters to a key that holds text.
  for (std::size_t i = 0; i < count; ++i) {
    // One string field among a's is enough to make the case setting count. Numbers without a field
    // definition are passed over here and compared by number below.
    const TFieldDefinition* field = State.Table()->FindFieldDef(a.KeyFields[i]);
    if (field != nullptr && field->DataType == TDataType::String && a.CaseInsensitive != b.CaseInsensitive)
      return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (b.KeyFields[i] != a.KeyFields[i]) return false;
    if (compareDescending && b.DescFields[i] != a.DescFields[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Key searches

std::int32_t TCursorIndexes::ComparedLength(std::int32_t fieldCount, std::uint16_t partialLength) const {
  const TCursorKeys& keys = Keys;
  // Every field takes its key size plus one byte, and so does the partial part. Two fields of key
  // size 4 with partialLength 5 give 6 + 5 + 5 = 16 bytes. The cap at KeySize keeps a comparison
  // from running past the key.
  std::int32_t length = partialLength > 0 ? partialLength + 1 : 0;
  for (std::int32_t i = 0; i < fieldCount && i < keys.KeyFieldCount(); ++i) {
    const TFieldDefinition* field = keys.KeyFieldDefs()[static_cast<std::size_t>(i)];
    if (field != nullptr) length += FieldKeySize(*field) + 1;
  }
  return std::min<std::int32_t>(length, keys.KeySize());
}

// Positions the cursor on key and tells whether an entry agrees with it over compared bytes, a
// length handed back so that callers can test again after settling. A prefix search fills key in
// place, so callers pass their own copy.
bool TCursorIndexes::SearchKey(std::uint8_t* key, std::int32_t fieldCount, bool nearest, std::uint16_t partialLength,
                               std::int32_t& compared) {
  const TCursorKeys& keys = Keys;
  TCursorNavigation& navigation = Navigation;
  const bool prefix =
      (fieldCount > 0 && fieldCount < keys.KeyFieldCount()) || !keys.Unique() || (fieldCount == 0 && partialLength > 0);
  // The whole key can only be asked for in a unique index; there nearest is passed on as the
  // caller gave it.
  if (!prefix) {
    compared = keys.KeySize();
    return navigation.SetToKey(key, nearest, false);
  }
  // A non-unique index searched without a field count compares every key
  // field, never the RecordID that only keeps equal keys apart.
  const std::int32_t fields = fieldCount == 0 && partialLength == 0 ? keys.KeyFieldCount() : fieldCount;
  // With fieldCount 0 and partialLength 3, no whole field counts and 4 bytes are compared. With
  // both 0 in a non-unique index, all its key fields count.
  compared = ComparedLength(fields, partialLength);
  KeyRanges.FillKeyLow(key, compared);
  // Always nearest: the filled key itself is seldom in the index, the
  // first key that starts with it is what the search is after.
  navigation.SetToKey(key, true, false);
  // Both flags together mean there is no entry to stand on, so the current key is not looked at.
  if (navigation.BeforeFirst() && navigation.AfterLast()) return false;
  const std::uint8_t* current = Tree.GetCurrentKey();
  // A nearest search may stop on a key that does not start with the wanted bytes; the cursor stays
  // there, but the answer is false.
  return current != nullptr && keys.CompareKeys(current, key, compared) == 0;
}

// Reads the record reached and moves to a visible one. If that runs past the last, it starts over
// from the last record with the other mode. The cursor may thus end on a record the search did not
// reach, which is why FindKey and LocateByIndex compare the key afterwards.
void TCursorIndexes::ReadAndSettle() {
  TCursorNavigation& navigation = Navigation;
  navigation.ReadCurrentRecord(1);
  navigation.SettleOnVisibleRecord(1);
  if (navigation.AfterLast()) {
    navigation.GoLast();
    navigation.ReadCurrentRecord(2);
    navigation.SettleOnVisibleRecord(2);
  }
}

void TCursorIndexes::CopyCurrentRecord(std::span<std::uint8_t> record) const {
  // An empty span means the caller wants no record back. Otherwise the shorter length decides: a
  // 100-byte record in a 120-byte span is followed by 20 zero bytes, and in an 80-byte span it is
  // cut to 80.
  if (record.empty()) return;
  const TRecord& current = State.CurrentRecord();
  const std::size_t length = std::min(record.size(), static_cast<std::size_t>(current.Size()));
  std::memcpy(record.data(), current.Data(), length);
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(length), record.end(), std::uint8_t{0});
}

// The key is built from the current record rather than read from the tree, so it reflects where
// settling ended. It takes the form of the index active at the time of the call, which
// LocateByIndex relies on.
bool TCursorIndexes::CurrentKeyMatches(const std::uint8_t* key, std::int32_t length) const {
  std::array<std::uint8_t, MaxIndexKeySize> own{};
  static_cast<void>(Keys.BuildKey(State.CurrentRecord().Data(), own.data()));
  return Keys.CompareKeys(own.data(), key, length) == 0;
}

bool TCursorIndexes::FindKey(bool isKeyBuffer, const std::uint8_t* keyOrRecord, std::span<std::uint8_t> record,
                             std::int32_t fieldCount, bool nearest, std::uint16_t partialLength) {
  // Record order has no key to search by.
  if (keyOrRecord == nullptr || Keys.ActiveIndex() == TCursorState::RecordOrder) return false;
  // Covers the search, the settling and the copy, so the record handed back belongs to the
  // position found.
  TReadBracket bracket(Sync, State);
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  // A key buffer is read for the full key size even in a prefix search, so it must be at least
  // that long; otherwise the pointer is taken as a record. Either way the search works on a local
  // copy.
  if (isKeyBuffer)
    std::memcpy(key.data(), keyOrRecord, Keys.KeySize());
  else
    static_cast<void>(Keys.BuildKey(keyOrRecord, key.data()));
  std::int32_t compared = 0;
  bool found = SearchKey(key.data(), fieldCount, nearest, partialLength, compared);
  ReadAndSettle();
  // Settling may have moved off the record the search reached.
  if (found && !nearest) found = CurrentKeyMatches(key.data(), compared);
  // Copied even when nothing was found, so the caller sees the record the cursor now rests on.
  CopyCurrentRecord(record);
  return found;
}

// An exact search without the settling step of FindKey. When the key is missing, record is left
// untouched and no record is read.
bool TCursorIndexes::FindRecordByKey(const std::uint8_t* values, std::span<std::uint8_t> record) {
  if (values == nullptr || Keys.ActiveIndex() == TCursorState::RecordOrder) return false;
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  static_cast<void>(Keys.BuildKey(values, key.data()));
  if (!Navigation.SetToExactKey(key.data())) return false;
  Navigation.ReadCurrentRecord(0);
  CopyCurrentRecord(record);
  return true;
}

// Positions at the nearest key and reads the record there, whatever the result. The answer tells
// whether the key was reached, not whether a record was read.
bool TCursorIndexes::SeekKey(const std::uint8_t* values, std::int32_t fieldCount) {
  const TCursorKeys& keys = Keys;
  if (values == nullptr || keys.ActiveIndex() == TCursorState::RecordOrder) return false;
  TCursorNavigation& navigation = Navigation;
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  static_cast<void>(keys.BuildKey(values, key.data()));
  bool result = false;
  if (fieldCount > 0 && fieldCount < keys.KeyFieldCount()) {
    const std::int32_t compared = ComparedLength(fieldCount, 0);
    KeyRanges.FillKeyLow(key.data(), compared);
    navigation.SetToKey(key.data(), true, false);
    const std::uint8_t* current = Tree.GetCurrentKey();
    // The key reached must not lie above the wanted one over the compared bytes; a higher key
    // gives false, though the cursor stays on it.
    result = !(navigation.BeforeFirst() && navigation.AfterLast()) && current != nullptr &&
             keys.CompareKeys(current, key.data(), compared) <= 0;
  } else {
    result = navigation.SetToKey(key.data(), true, false);
  }
  // A position past the end is drawn back to the last record before reading. Unlike in FindKey, no
  // visible record is settled on.
  if (navigation.AfterLast()) navigation.GoLast();
  navigation.ReadCurrentRecord(0);
  return result;
}

// Looks for a record by field values: through an index that begins with these fields and agrees on
// letter case where text is involved, else by a filter.
bool TCursorIndexes::Locate(std::uint16_t fieldCount, std::span<const std::int16_t> fieldNumbers,
                            std::span<std::uint8_t> record, std::uint16_t partialLength, bool caseInsensitive,
                            const std::uint8_t* values) {
  // No field asks for nothing a record could match.
  if (values == nullptr || fieldCount == 0) return false;
  // The count is cut to the numbers really given and to MaxKeyFields, so that first() stays inside
  // the span.
  const std::span<const std::int16_t> listed =
      fieldNumbers.first(std::min<std::size_t>({fieldCount, fieldNumbers.size(), MaxKeyFields}));
  if (listed.empty()) return false;
  TReadBracket bracket(Sync, State);
  // Under a range only the active index may serve: another index would
  // find records outside the range.
  std::uint8_t index = 0;
  // Descending order is not compared: an equality search can use a descending index as well as an
  // ascending one.
  if (FindIndexForFields(static_cast<std::int32_t>(listed.size()), listed, index, false, caseInsensitive) &&
      (!Navigation.Range().RangeActive() || index == Keys.ActiveIndex())) {
    const auto count = static_cast<std::int32_t>(listed.size());
    // The partial length belongs to the last listed field, so one field fewer counts as whole.
    // With two fields and partialLength 3, the first is compared in full and the second over 4
    // bytes.
    if (partialLength > 0) return LocateByIndex(index, values, record, partialLength, true, count - 1);
    return LocateByIndex(index, values, record, 0, false, count);
  }
  return Filters.LocateByFilter(listed, record, partialLength, caseInsensitive, values);
}

// Searches with index, then brings the cursor back to the index it had. The last step differs by
// that index: the same one needs only a check, record order goes by record number, and another
// index is searched for the found record's own key.
bool TCursorIndexes::LocateByIndex(std::uint8_t index, const std::uint8_t* values, std::span<std::uint8_t> record,
                                   std::uint16_t partialLength, bool nearest, std::int32_t fieldCount) {
  TCursorKeys& keys = Keys;
  TCursorNavigation& navigation = Navigation;
  const std::uint8_t remembered = keys.ActiveIndex();
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  std::int32_t compared = 0;
  bool found = false;
  std::int32_t recordNo = 0;
  bool held = false;
  keys.SelectIndex(index);
  try {
    static_cast<void>(keys.BuildKey(values, key.data()));
    found = SearchKey(key.data(), fieldCount, nearest, partialLength, compared);
    ReadAndSettle();
    recordNo = navigation.GetPhysicalRecNo();
    // Tested while the searched index is still active, because the key is built in the active
    // index's form. Record order could not make this test after the switch back.
    held = found && CurrentKeyMatches(key.data(), compared);
  } catch (...) {
    // The caller's index is chosen again before the error goes on, so a failed search does not
    // leave the cursor on a borrowed one.
    keys.SelectIndex(remembered);
    throw;
  }
  // Must come before the steps below: the keys they build and the search they make are those of
  // the remembered index.
  keys.SelectIndex(remembered);
  if (found) {
    if (index == remembered) {
      found = CurrentKeyMatches(key.data(), compared);
    } else if (remembered == TCursorState::RecordOrder) {
      navigation.SetToPhysicalRecNo(recordNo);
      navigation.ReadCurrentRecord(0);
      // Record order has no key: the record settled on must carry the
      // searched one in the index used.
      found = held && recordNo != 0;
    } else {
      // The cursor goes to the record found, in its own order.
      std::array<std::uint8_t, MaxIndexKeySize> own{};
      // The current record is still the one read through the searched index; its key in the
      // remembered index leads the cursor to it there.
      static_cast<void>(keys.BuildKey(State.CurrentRecord().Data(), own.data()));
      navigation.SetToKey(own.data(), true, false);
      navigation.ReadCurrentRecord(0);
      found = CurrentKeyMatches(own.data(), keys.KeySize());
    }
  }
  if (found) CopyCurrentRecord(record);
  return found;
}

// ---------------------------------------------------------------------------
// Adding indexes

void TCursorIndexes::CompleteKeySize(TIndexDefinition& definition, bool primary) const {
  const std::string shownName = primary ? std::string(PrimaryIndexName) : definition.IndexName;
  const std::size_t count = ListedKeyFields(definition);
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t number = definition.KeyFields[i];
    // These two special numbers are tested before the field lookup, since they have fixed sizes
    // and need no field definition.
    if (number == RecordIDFieldNo) {
      sum += RecordIDKeyBytes;
    } else if (number == RecordHashFieldNo) {
      sum += RecordHashKeyBytes;
    } else if (const TFieldDefinition* field = State.Table()->FindFieldDef(number)) {
      sum += FieldKeySize(*field) + 1;
    } else {
      // The number is shown unsigned, so -1 appears as 65535.
      State.RaiseError(BRISEL_INVALIDIDXDESC,
                       {.FieldName = std::to_string(static_cast<std::uint16_t>(number)), .IndexName = shownName});
    }
  }
  const std::int32_t pageSize = State.Table()->GetIndexPageSize();
  // The limits apply to the fields' part alone, before the suffix is added. A key may take at most
  // a third of the page space after the header: with 3000 bytes there, 1000 passes and 1001 is
  // refused. A secondary index without a listed field has sum 0 and is refused too.
  if (sum > static_cast<std::int32_t>(MaxKeyLength) || sum > (pageSize - PageHeaderSize) / 3 || (!primary && sum <= 0))
    State.RaiseError(BRISEL_INVALIDKEY, {.IndexName = shownName});
  // Equal keys of a non-unique secondary index are told apart by this suffix; unique and primary
  // keys do without it.
  if (!primary && !definition.Unique) sum += KeySuffixSize;
  // Both values are written into the caller's definition, replacing what it held. With key sizes 4
  // and 20, a unique index gets 5 + 21 = 26.
  definition.KeySize = static_cast<std::uint16_t>(sum);
  definition.KeyFieldCount = static_cast<std::uint8_t>(count);
}

void TCursorIndexes::AddPrimaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                                     std::uint8_t dataLostWanted) {
  static_cast<void>(progressWanted);
  static_cast<void>(dataLostWanted);
  AddIndex(definition, true, discardSilently);
}

void TCursorIndexes::AddSecondaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                                       std::uint8_t dataLostWanted) {
  static_cast<void>(progressWanted);
  static_cast<void>(dataLostWanted);
  AddIndex(definition, false, discardSilently);
}

// The checks and the key size come first, while nothing has changed. Then the files are copied,
// the definition is written, the keys are built and the refused duplicates deleted. An exception
// or a build stopped by an answer restores the copies; the latter returns normally, without the
// index.
void TCursorIndexes::AddIndex(TIndexDefinition& definition, bool primary, bool discardSilently) {
  Definitions.CommitBeforeMaintenance();
  Definitions.CheckExclusive();
  Definitions.CheckWritable();
  // The primary index is always unique.
  if (primary) definition.Unique = true;
  CompleteKeySize(definition, primary);

  TDataTable& table = *State.Table();
  const std::uint8_t previous = Keys.ActiveIndex();
  // Index numbers and layouts may change under the range's keys.
  Navigation.Range().ClearRange();
  std::vector<std::int32_t> discarded;
  bool completed = false;
  bool locked = false;
  // A unique index may find records to delete, which writes to the data
  // and BLOB files (and to their headers with every flush): they are
  // copied too.
  TTableCopies copies(State.Directory(), table);
  try {
    // Buffered changes must reach the files before these are copied, or a restore would lose them.
    table.FlushBuffers();
    // A single record cannot repeat a key, so the data and BLOB files are copied only from two
    // records on.
    copies.Make(definition.Unique && table.GetRecordCount() > 1 ? "idb" : "i");
    table.WriteLock();
    // Flushing or copying may throw before the lock is taken; the handler unlocks only when this
    // is set.
    locked = true;
    if (primary) {
      // The default primary index gives way: its pages go back to the free
      // chain rather than staying in the file with nothing pointing at them.
      const std::int32_t root = table.GetIndexRootPage(0);
      // Root 0 means the index has no pages. The root is read, and the pages freed, before the new
      // definition replaces the old.
      if (root != 0 && IsDefaultPrimaryIndex()) {
        Keys.SelectIndex(0);
        FreeIndexPages(root);
      }
      table.IndexFile().AddPrimaryIndex(definition);
    } else {
      table.IndexFile().AddSecondaryIndex(definition);
    }
    // The count is read after the definition went in, since a new secondary index takes the last
    // number: with two before it, built is 3.
    const auto built = static_cast<std::uint8_t>(primary ? 0 : table.GetIndexCount());
    completed = BuildIndex(built, discardSilently, discarded);
    // Records go only once every key is in.
    if (completed) {
      // The mask has one bit for each index that lacks the record's key. For built 3 it is 8, and
      // DiscardRecord then skips index 3.
      for (std::int32_t recordNo : discarded) DiscardRecord(recordNo, 1u << built);
      // The headers are forced out before the copies are let go, so a failure in this flush can
      // still be undone.
      table.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
      copies.Keep();
    } else {
      copies.Restore();
    }
  } catch (...) {
    // The files go back while the lock is still held. Repositioning comes last, as it reads the
    // restored index count.
    copies.Restore();
    if (locked) table.WriteUnlock();
    Reposition(previous);
    throw;
  }
  table.WriteUnlock();
  Reposition(previous);
}

// Adds the key of each live record in record order. False means a duplicate was met and the answer
// was to stop; the caller then restores the files.
bool TCursorIndexes::BuildIndex(std::uint8_t n, bool discardSilently, std::vector<std::int32_t>& discarded) {
  TDataTable& table = *State.Table();
  if (table.GetRecordCount() <= 0) return true;
  Keys.SelectIndex(n);
  // Deleted records keep their place in the file, so the loop runs over the physical count and
  // tests each status.
  const std::int32_t records = table.GetPhysicalRecordCount();
  const std::int32_t step = State.GetProgressStep();
  std::int32_t reported = 0;
  bool continueForAll = false;
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(table.GetPhysicalRecordSize()));
  for (std::int32_t recordNo = 1; recordNo <= records; ++recordNo) {
    TRecord* record = nullptr;
    // The table is opened exclusively: no other process changes it.
    if (!Buffers.GetRecordBuffer(recordNo, true, 1, false, record)) State.RaiseError(BRISEL_INDEXCORRUPT);
    const bool live = record->GetStatus() != RecordStatus::Deleted;
    // The record is copied out and its buffer released before the key is added, so an exception
    // from there leaves no record buffer held.
    if (live) std::copy_n(record->Data(), copy.size(), copy.begin());
    Buffers.ReleaseRecordBuffer(record);
    if (live && !AddRecordKey(copy.data(), recordNo, discardSilently, continueForAll, discarded)) return false;
    // Computed in floating point because recordNo * 100 would overflow 32 bits beyond 21,474,836
    // records. With 200 records and a step of 5, record 9 gives 4.5, rounded to 5, and makes the
    // first report.
    const auto percent = static_cast<std::int32_t>(std::lround(recordNo * 100.0 / records));
    if (percent >= reported + step) {
      reported = percent;
      State.DoProgress(percent);
    }
  }
  // The steps need not end on 100: with a step of 30 and 100 records, 30, 60 and 90 are reported
  // above and the end here.
  if (reported != 100) State.DoProgress(100);
  return true;
}

// Adds one record's key, or notes the record in discarded when its key is taken. False is returned
// only for a duplicate that is not to be dropped; other failures are thrown on.
bool TCursorIndexes::AddRecordKey(const std::uint8_t* record, std::int32_t recordNo, bool discardSilently,
                                  bool& continueForAll, std::vector<std::int32_t>& discarded) {
  TCursorKeys& keys = Keys;
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  try {
    // A key form that is not exact would give two values one key: such a
    // record cannot be indexed, and the build stops.
    CheckStoredFieldKey(keys.BuildKey(record, key.data()),
                        {.TableName = State.GetDisplayName(),
                         .IndexName = Keys.ActiveIndex() == 0 ? std::string(PrimaryIndexName) : keys.IndexName()});
    // The duplicate is raised as an exception so that it arrives in the handler below with the
    // database, table and index names filled in.
    if (keys.Unique() && Tree.KeyExists(key.data())) Tree.RaiseDuplicateKey();
    Tree.AddKey(key.data(), recordNo);
    return true;
  } catch (const EBriselEngineError& error) {
    if (error.ErrorCode != BRISEL_KEYVIOL) {
      // Anything else the engine reports means the index would be wrong:
      // the build stops and the table goes back to where it was.
      bool ignoredForAll = false;
      bool ignored = false;
      State.DoDataLost(OtherErrorLost, {}, ignoredForAll, ignored);
      // Leaves the whole try statement: the catch-all below does not see it, so the loss is
      // reported once.
      throw;
    }
    // Every record that goes is reported, even when nobody is asked.
    const bool alreadyForAll = continueForAll;
    // The earlier answer is kept aside because the call below may change continueForAll; a new
    // answer for all counts from the next duplicate on.
    bool continueThis = true;
    TErrorContext context;
    context.DatabaseName = error.DatabaseName;
    context.TableName = error.TableName;
    context.IndexName = error.IndexName;
    State.DoDataLost(DuplicateKeyLost, FormatErrorMessage(BRISEL_KEYVIOL, context), continueForAll, continueThis);
    // One of three things keeps the build going: a yes for this record, an earlier yes for all, or
    // discardSilently.
    if (!continueThis && !alreadyForAll && !discardSilently) return false;
    // The record is only noted. AddIndex deletes it after the build is complete, so a build
    // stopped later has deleted nothing.
    discarded.push_back(recordNo);
    return true;
  } catch (...) {
    // Exceptions that are not the engine's own are reported and thrown on too; AddIndex then
    // restores the files.
    bool ignoredForAll = false;
    bool ignored = false;
    State.DoDataLost(OtherErrorLost, {}, ignoredForAll, ignored);
    throw;
  }
}

// Deletes a record with its keys and BLOBs. Bit n of unkeyed marks an index that does not hold its
// key. The active index is left changed, so the caller must choose one again.
void TCursorIndexes::DiscardRecord(std::int32_t recordNo, std::uint32_t unkeyed) {
  TDataTable& table = *State.Table();
  TCursorKeys& keys = Keys;
  TRecord* record = nullptr;
  if (!Buffers.GetRecordBuffer(recordNo, false, 0, false, record)) State.RaiseError(BRISEL_INDEXCORRUPT);
  try {
    std::array<std::uint8_t, MaxIndexKeySize> key{};
    // An index being built never took this record's key: the equal key in
    // it is the record kept.
    for (std::int32_t n = 0; n <= table.GetIndexCount(); ++n) {
      // The shift binds before the &, so this tests bit n. Both cases must be skipped, as
      // RemoveKey raises an error for a key that is not there.
      if ((unkeyed >> n & 1u) != 0 || table.GetIndexRootPage(n) == 0) continue;
      keys.SelectIndex(static_cast<std::uint8_t>(n));
      static_cast<void>(keys.BuildKey(record->Data(), key.data()));
      Tree.RemoveKey(key.data());
    }
    table.DecRecordCount();
    if (table.GetBlobFieldCount() > 0) {
      for (const TFieldDefinition& field : table.DataFile().FieldDefs()) {
        if (field.DataType != TDataType::Blob) continue;
        std::uint8_t* value = record->Data() + field.Offset;
        // A first byte of 0 marks a field without a value. Otherwise the number of the first block
        // follows in the next four bytes.
        if (value[0] == 0) continue;
        const std::int32_t first = LoadInt32(value + 1);
        if (first > 0) FreeBlobChain(first);
        // A deleted record keeps its bytes: a reference left in them would
        // name blocks that other BLOBs now use.
        std::fill_n(value, field.PhysicalSize, std::uint8_t{0});
      }
    }
    // Comes last, because the keys and the BLOB references above are read from the record's bytes.
    Buffers.FreeRecord(*record);
  } catch (...) {
    Buffers.ReleaseRecordBuffer(record);
    throw;
  }
  Buffers.ReleaseRecordBuffer(record);
}

void TCursorIndexes::FreeBlobChain(std::int32_t firstBlock) {
  // The chain is walked by its next links; a chain longer than the file
  // has blocks is a loop.
  std::int32_t blockNo = firstBlock;
  std::int32_t left = State.Table()->GetBlobBlockCount();
  while (blockNo > 0) {
    // A link past the last block would have the fetch add one.
    if (left-- <= 0 || blockNo > State.Table()->GetBlobBlockCount()) State.RaiseError(BRISEL_INVALIDBLOBHANDLE);
    TBlock* block = nullptr;
    if (!Buffers.GetBlobBlock(blockNo, 1, 1, block)) State.RaiseError(BRISEL_INVALIDBLOBHANDLE);
    // Read before the block is freed, since the link may not survive that.
    const std::int32_t next = block->GetNextBlock();
    try {
      Buffers.FreeBlobBlock(*block);
    } catch (...) {
      Buffers.ReleaseBlobBlock(block);
      throw;
    }
    Buffers.ReleaseBlobBlock(block);
    blockNo = next;
  }
}

// Puts the cursor at the beginning under the given index, after definitions changed. A number
// beyond the present secondary count falls back to the primary index.
void TCursorIndexes::Reposition(std::uint8_t index) {
  TDataTable& table = *State.Table();
  if (index != TCursorState::RecordOrder && index != TCursorState::NoIndexChosen && index > table.GetIndexCount())
    index = 0;
  Navigation.Range().ClearRange();
  // No choice of index is a state of its own and is put back as such, not turned into index 0.
  if (index == TCursorState::NoIndexChosen)
    Keys.ResetActiveIndex();
  else
    Keys.SelectIndex(index);
  Navigation.RecalcRangeAndFilters();
  Navigation.SetToBegin();
}

// ---------------------------------------------------------------------------
// Deleting indexes

void TCursorIndexes::DeleteIndex(std::string_view name) {
  Definitions.CheckExclusive();
  Definitions.CheckWritable();
  const TDataTable& table = *State.Table();
  // Blanks are trimmed from both the given and the stored name, so they make no difference to the
  // match.
  const std::string_view wanted = TrimBlanks(name);
  std::int32_t found = -1;
  for (std::int32_t n = 0; n <= table.GetIndexCount() && found < 0; ++n)
    if (CompareShortText(TrimBlanks(table.GetIndexDef(n).IndexName), wanted) == 0) found = n;
  if (found < 0) State.RaiseError(BRISEL_INVALIDINDEXNAME, {.IndexName = std::string(name)});
  // A range of one index, so that a single deletion gets the same copying and restoring as
  // deleting them all.
  DeleteIndexes(found, found);
}

void TCursorIndexes::DeleteAllIndexes() {
  Definitions.CheckExclusive();
  Definitions.CheckWritable();
  DeleteIndexes(0, State.Table()->GetIndexCount());
}

void TCursorIndexes::DeleteIndexes(std::int32_t first, std::int32_t last) {
  // Freeing pages and moving definitions writes all over the index file:
  // it is copied first, and a deletion cut short puts it back.
  TDataTable& table = *State.Table();
  TTableCopies copies(State.Directory(), table);
  try {
    table.FlushBuffers();
    copies.Make("i");
    // Goes from the highest number down, because removing an index moves the later ones down.
    // Going up from 1, old index 2 would become 1 and be passed over. The primary index, when
    // included, comes last.
    for (std::int32_t n = last; n >= first; --n) DeleteIndexAt(static_cast<std::uint8_t>(n), true, true);
    copies.Keep();
  } catch (...) {
    copies.Restore();
    Reposition(0);
    throw;
  }
  Reposition(0);
}

// Frees the index's pages, deletes its definition and, for a primary index of the user's own with
// rebuild set, fills the default one from the records. The previously active index is selected
// again on success and on failure.
void TCursorIndexes::DeleteIndexAt(std::uint8_t n, bool rebuild, bool remove) {
  TDataTable& table = *State.Table();
  Navigation.Range().ClearRange();
  TCursorKeys& keys = Keys;
  const std::uint8_t previous = keys.ActiveIndex();
  // Worked out before the definition is deleted, since afterwards the primary index may already be
  // the default one.
  const bool userPrimary = n == 0 && !IsDefaultPrimaryIndex();
  auto selectPrevious = [&] {
    if (previous == TCursorState::NoIndexChosen) {
      keys.ResetActiveIndex();
      return;
    }
    // A removed index moves the later ones down; the primary index stands
    // in for one that is gone.
    std::uint8_t again = previous;
    // Numbers shift only when the definition is removed and is not the primary. With index 2
    // removed, a previous 4 becomes 3, 2 becomes 0 and 1 stays 1.
    if (remove && n != 0 && previous != TCursorState::RecordOrder) {
      if (previous == n)
        again = 0;
      else if (previous > n && previous <= MaxSecondaryIndexes)
        again = static_cast<std::uint8_t>(previous - 1);
    }
    keys.SelectIndex(again);
  };
  table.WriteLock();
  try {
    if (n != 0 || userPrimary) {
      // The root is looked up and the pages freed while the definition still exists; afterwards
      // nothing would lead to them. The index must be active for this, as the tree fetches pages
      // of the active one.
      const std::int32_t root = table.GetIndexRootPage(n);
      if (root != 0) {
        keys.SelectIndex(n);
        FreeIndexPages(root);
      }
    }
    table.IndexFile().DeleteIndex(n, remove);
    if (userPrimary && rebuild) {
      // Freeing may have left another index active, and the rebuild adds its keys to the active
      // one.
      keys.SelectIndex(0);
      Tree.RebuildPrimaryIndex();
    }
    // Flushed with the headers while the write lock is still held.
    table.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true}});
  } catch (...) {
    table.WriteUnlock();
    selectPrevious();
    throw;
  }
  table.WriteUnlock();
  selectPrevious();
}

// Frees a subtree from the bottom up: a branch's children go first, because freeing the branch
// empties it and its links are lost. Pages on the way down stay pinned, one per level.
void TCursorIndexes::FreeIndexPages(std::int32_t pageNo) {
  TCursorBTree& tree = Tree;
  TPage* page = nullptr;
  // A false answer means the table changed under the caller. This runs under the write lock, so it
  // is raised as an error rather than started again.
  if (!tree.GetIndexPage(pageNo, page)) State.RaiseError(BRISEL_INDEXCORRUPT);
  try {
    if (page->IsBranch())
      for (std::int32_t n = 1; n <= page->GetKeyCount(); ++n) FreeIndexPages(page->GetEntryLink(n));
    // The neighbours are not relinked, because both callers pass a root and so the whole level
    // goes.
    page->SetPriorPage(0);
    tree.FreeIndexPage(*page);
  } catch (...) {
    tree.ReleasePage(page);
    throw;
  }
  // Freeing puts the page on the free chain but leaves it pinned, so it is still released here.
  tree.ReleasePage(page);
}

}  // namespace brisel
