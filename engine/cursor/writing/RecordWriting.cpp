#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorReading.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/KeptVector.h"
#include "engine/lib/KeyEncoding.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

// Room for the widest key. Left uninitialised where it is declared:
// BuildKey writes every byte of a key before anything reads it, and
// clearing the whole buffer would cost more than building the key.
using TKeyBuffer = std::array<std::uint8_t, MaxIndexKeySize>;

template <class TWord>
TWord LoadWord(const std::uint8_t* bytes) {
  TWord word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The keys of a filled table go into an index in batches of a bounded
// size: this many keys of keySize bytes, batchBytes together. A batch read
// back from the records is smaller when the memory budget is short, down
// to LeastKeyBatchBytes.
constexpr std::size_t KeyBatchBytes = std::size_t{4} << 20;
constexpr std::size_t LeastKeyBatchBytes = std::size_t{64} << 10;
std::size_t FilledKeyBatch(std::size_t keySize, std::size_t batchBytes = KeyBatchBytes) {
  return std::max<std::size_t>(1, batchBytes / std::max<std::size_t>(keySize, 1));
}

// The lists every fill makes, kept on their thread from one fill to the
// next: results are mostly filled one after another, each through a
// cursor of its own, and a few rows would otherwise allocate them anew
// every time. A fill takes them out of the slot (one running meanwhile on
// the thread, a nested query's, finds the slot empty and makes its own)
// and puts them back empty, so nothing of one fill reaches the next, and
// only while their memory stays within MaxKeptFillBytes.
constexpr std::size_t MaxKeptFillBytes = 64 * 1024;

struct TKeptFillLists {
  std::vector<std::int32_t> Records;
  // The first index's kept keys, as bytes.
  std::unique_ptr<std::uint8_t[]> Keys;
  std::size_t KeyBytes = 0;
};

thread_local TKeptFillLists KeptFill;

// Whether the length bytes at a and b are the same: a key field is a few
// bytes, compared in words without a call.
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
  for (; length >= 8; a += 8, b += 8, length -= 8)
    if (LoadWord<std::uint64_t>(a) != LoadWord<std::uint64_t>(b)) return false;
  if (length >= 4) {
    if (LoadWord<std::uint32_t>(a) != LoadWord<std::uint32_t>(b)) return false;
    a += 4;
    b += 4;
    length -= 4;
  }
  for (; length > 0; ++a, ++b, --length)
    if (*a != *b) return false;
  return true;
}

// The bits of a word loaded from memory (LoadWord) that hold its first
// length bytes; zero when length is over 8 bytes.
std::uint64_t WordMaskOf(std::size_t length) {
  if (length > sizeof(std::uint64_t)) return 0;
  std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
  std::fill_n(bytes.begin(), length, std::uint8_t{0xFF});
  return LoadWord<std::uint64_t>(bytes.data());
}

void ClearRecord(TRecord& record) { std::memset(record.Data(), 0, static_cast<std::size_t>(record.Size())); }

// A field whose bytes (its presence byte and value) a record's digest
// takes, within the first length bytes: BLOB references and hidden columns
// stay out, only the fields a change of the record's values shows in.
bool HashedField(const TFieldDefinition& field, std::size_t length) {
  return field.DataType != TDataType::Blob && !field.HiddenColumn &&
         std::size_t{field.Offset} + field.PhysicalSize + 1 <= length;
}

// source's bytes into record, the rest of record zero.
void CopyInto(TRecord& record, std::span<const std::uint8_t> source) {
  const std::span<std::uint8_t> bytes = RecordBytes(record);
  const std::size_t length = std::min(bytes.size(), source.size());
  std::memcpy(bytes.data(), source.data(), length);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes.end(), std::uint8_t{0});
}

void CopyRecord(TRecord& target, const TRecord& source) {
  CopyInto(target, {source.Data(), static_cast<std::size_t>(source.Size())});
  target.SetBlockNumber(source.BlockNumber());
}

// The table's last counter value after value was stored: the larger of
// the two, except that the value handed out after the largest one (1, as
// the counter wraps) becomes the last, so that the next one is 2 and not 1
// again.
std::int32_t LaterCounterValue(std::int32_t last, std::int32_t value) {
  if (value == NextCounterValue(last)) return value;
  return std::max(last, value);
}

// Runs body, then always; when body throws, always still runs and body's
// error is the one that propagates.
template <class TBody, class TAlways>
void WithFinally(TBody&& body, TAlways&& always) {
  try {
    body();
  } catch (...) {
    try {
      always();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  always();
}

// Runs store, then settle(stored) also when store fails (stored: it got
// through); store's error is the one that propagates.
template <class TStore, class TSettle>
void StoreAndSettle(TStore&& store, TSettle&& settle) {
  bool stored = false;
  WithFinally(
      [&] {
        store();
        stored = true;
      },
      [&] { settle(stored); });
}

}  // namespace

TCursorWriting::TCursorWriting(TDataCursor& front, const TCursorCore& core, TCursorNavigation& navigation,
                               TCursorIndexes& indexes, TCursorBlobs& blobs, TCursorTextIndex& textIndex,
                               TCursorDefinitions& definitions)
    : TCursorCore(core),
      Front(front),
      Navigation(navigation),
      Indexes(indexes),
      Blobs(blobs),
      TextIndex(textIndex),
      Definitions(definitions) {}

TCursorWriting::~TCursorWriting() = default;

// ---------------------------------------------------------------------------
// Identity and hash

void TCursorWriting::AssignAutoIncValues(std::span<std::uint8_t> record, bool afterWrite) {
  TDataTable& table = *State.Table();
  for (const TFieldDefinition& field : Fields.Defs()) {
    if (field.DataType != TDataType::Integer || field.SubType != TSubType::AutoInc) continue;
    bool isNull = true;
    std::array<std::uint8_t, 4> value{};
    Fields.GetPhysicalField(field.FieldNo, record, isNull, value);
    if (!afterWrite) {
      if (!isNull) continue;
      StoreInt32(value.data(), NextCounterValue(table.GetLastAutoIncValue()));
      Fields.PutPhysicalField(field.FieldNo, record, false, std::span<const std::uint8_t>(value));
    } else if (!isNull) {
      table.SetLastAutoIncValue(LaterCounterValue(table.GetLastAutoIncValue(), LoadInt32(value.data())));
    }
  }
  if (afterWrite) State.GetSession().SetLastAutoIncValue(table.GetLastAutoIncValue());
}

void TCursorWriting::AssignRecordID(std::span<std::uint8_t> record, bool afterWrite) {
  TDataTable& table = *State.Table();
  if (!afterWrite) {
    if (!State.KeepRecordIDs()) TCursorBuffers::SetRecordID(record, NextCounterValue(table.GetLastRecordID()));
    return;
  }
  table.SetLastRecordID(LaterCounterValue(table.GetLastRecordID(), TCursorBuffers::GetRecordID(record)));
}

const std::vector<TCursorWriting::TFieldBytes>& TCursorWriting::HashGapsOf(std::size_t length, std::size_t room) const {
  const std::vector<TFieldDefinition>& defs = Fields.Defs();
  const std::uint64_t stamp = State.Table()->DefinitionStamp();
  if (HashGapsStamp == stamp && stamp != 0 && HashGapsDefs == defs.data() && HashGapsFields == defs.size() &&
      HashGapsLength == length && HashGapsRoom == room)
    return HashGaps;
  constexpr std::size_t first = RecordOffsets::FirstField;
  std::vector<TFieldBytes> taken;
  for (const TFieldDefinition& field : defs) {
    if (!HashedField(field, std::min(length, room))) continue;
    const std::size_t from = std::max<std::size_t>(field.Offset, first);
    const std::size_t to = std::size_t{field.Offset} + field.PhysicalSize + 1;
    if (from < to) taken.push_back({from, to - from});
  }
  std::sort(taken.begin(), taken.end(), [](const TFieldBytes& a, const TFieldBytes& b) { return a.Offset < b.Offset; });
  HashGaps.clear();
  std::size_t at = first;
  for (const TFieldBytes& span : taken) {
    if (span.Offset > at) HashGaps.push_back({at, span.Offset - at});
    at = std::max(at, span.Offset + span.Length);
  }
  if (at < length) HashGaps.push_back({at, length - at});
  HashGapsStamp = stamp;
  HashGapsDefs = defs.data();
  HashGapsFields = defs.size();
  HashGapsLength = length;
  HashGapsRoom = room;
  return HashGaps;
}

TMD5Digest TCursorWriting::CalcRecordHash(std::span<const std::uint8_t> record) const {
  const auto length = static_cast<std::size_t>(Fields.GetRecordSize());
  constexpr std::size_t first = RecordOffsets::FirstField;
  if (length <= first || record.size() < length) return MD5DigestOfBuffer(nullptr, 0);
  if (State.Table()->GetBlobFieldCount() == 0 && !State.ResultSet())
    return MD5DigestOfBuffer(record.data() + first, length - first);
  // The digest is that of the record with the bytes of the fields it
  // leaves out, and those no field covers, zero.
  TRecord& scratch = State.HashRecord();
  const auto room = static_cast<std::size_t>(scratch.Size());
  if (!State.ResultSet() && length <= room) {
    // A table's fields change only with its definitions: the record is
    // copied whole and the stretches left out cleared.
    std::uint8_t* bytes = scratch.Data();
    std::memcpy(bytes + first, record.data() + first, length - first);
    for (const TFieldBytes& gap : HashGapsOf(length, room)) std::memset(bytes + gap.Offset, 0, gap.Length);
    return MD5DigestOfBuffer(bytes + first, length - first);
  }
  ClearRecord(scratch);
  for (const TFieldDefinition& field : Fields.Defs()) {
    if (!HashedField(field, std::min(length, room))) continue;
    std::memcpy(scratch.Data() + field.Offset, record.data() + field.Offset, std::size_t{field.PhysicalSize} + 1);
  }
  return MD5DigestOfBuffer(scratch.Data() + first, length - first);
}

// ---------------------------------------------------------------------------
// Edits

std::uint16_t TCursorWriting::GetCurrentRecord(std::span<std::uint8_t> record, bool lock) {
  if (!lock) return Navigation.Reading().GetCurrentRecord(record);
  TReadBracket bracket(Sync, State);
  // The edit starts from the record as the check above left it: when
  // another process changed or deleted it, that is 8708 even where the
  // cursor now stands at an end.
  TRecord& current = State.CurrentRecord();
  CopyRecord(State.SavedRecord(), current);
  const std::int32_t recordNo = TCursorBuffers::GetRecordNo(RecordBytes(current));
  bool locked = false;
  if (recordNo > 0) {
    if (State.GetSession().LockProtocol() == TLockProtocol::Pessimistic) {
      LockRecordAndSync(recordNo);
      locked = LocksApply();
    }
    if (!StillAsRead(record)) {
      if (locked) UnlockRecord(recordNo);
      State.RaiseError(BRISEL_KEYORRECDELETED);
    }
  }
  const std::uint16_t result = Navigation.Reading().GetCurrentRecord(record);
  // No record, no edit: an answer the caller takes as "no record" leaves
  // nothing locked.
  if (result != 0 && locked) UnlockRecord(recordNo);
  if (result == 0 && locked) EditLock = recordNo;
  return result;
}

bool TCursorWriting::StillAsRead(std::span<const std::uint8_t> image) const {
  if (State.Exclusive()) return true;
  const std::span<const std::uint8_t> current = RecordBytes(State.CurrentRecord());
  return TCursorBuffers::GetRecordStatus(current) != RecordStatus::Deleted &&
         SameMD5Digest(TCursorBuffers::GetRecordHash(image), TCursorBuffers::GetRecordHash(current));
}

void TCursorWriting::CancelRecord() {
  ReleaseEditLock();
  ClearRecord(State.SavedRecord());
}

void TCursorWriting::ReleaseEditLock() {
  // The table's record locks serve every cursor of the process: only the
  // lock this cursor's edit took is this cursor's to give back.
  const std::int32_t recordNo = EditLock;
  EditLock = 0;
  if (recordNo > 0 && LocksApply() && State.Table()->IsRecordLocked(recordNo)) UnlockRecord(recordNo);
}

// ---------------------------------------------------------------------------
// What every change shares

void TCursorWriting::Trigger(TTriggerKind kind, std::int32_t recordNo, std::span<std::uint8_t> newImage,
                             std::span<std::uint8_t> oldImage) {
  if (State.NoTriggers()) return;
  State.Engine().DoTrigger(kind, State.GetSession(), &State.Directory(), &Front, recordNo, newImage, oldImage);
}

bool TCursorWriting::RetryWanted(TRecordOperation operation, std::int32_t recordNo, std::span<std::uint8_t> record,
                                 const std::exception& error) {
  if (State.NoTriggers()) return false;
  switch (State.Engine().DoRecordError(operation, State.GetSession(), &State.Directory(), &Front, recordNo, record,
                                       error)) {
    case TRecordErrorAction::Retry: return true;
    case TRecordErrorAction::Abort: throw EAbort();
    case TRecordErrorAction::Fail: break;
  }
  return false;
}

void TCursorWriting::AfterTrigger(TTriggerKind kind, TRecordOperation operation, std::int32_t handlerRecordNo,
                                  std::int32_t recordNo, std::span<std::uint8_t> newImage,
                                  std::span<std::uint8_t> oldImage, std::span<std::uint8_t> record) {
  if (State.NoTriggers()) return;
  for (;;) {
    try {
      Trigger(kind, recordNo, newImage, oldImage);
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& error) {
      // The change is made: a retry runs the trigger again, never the
      // change a second time.
      if (!RetryWanted(operation, handlerRecordNo, record, error)) throw;
    }
  }
}

template <class TChange>
void TCursorWriting::UnderWriteLock(TChange&& change) {
  const bool inTransaction = Navigation.InTransaction();
  WithFinally(
      [&] {
        if (inTransaction)
          Sync.SyncWithTable();
        else
          WriteLockAndSync();
        change();
      },
      [&] {
        if (!inTransaction) WriteUnlock();
      });
}

void TCursorWriting::SaveIndexChoice() {
  Choice.Save(Keys, Tree);
  IndexesVisited = true;
  ChoiceLeaf = Tree.LeafPosition();
  ChoiceSequence = Tree.SequenceNo();
  ChosenKeyKept = false;
  const TCursorBTree& tree = Tree;
  if (const std::uint8_t* key = tree.GetCurrentKey();
      key != nullptr && tree.ScratchPage() != nullptr && tree.ScratchPage()->BlockNumber() > 0) {
    std::memcpy(ChosenKey.data(), key, Keys.KeySize());
    ChosenKeyKept = true;
  }
}

void TCursorWriting::RestoreIndexChoice() {
  // Nothing chose another index or went into one: the choice stands.
  if (!IndexesVisited && Keys.ActiveIndex() == Choice.Index() && Tree.LeafPosition() == ChoiceLeaf &&
      Tree.SequenceNo() == ChoiceSequence)
    return;
  Choice.Restore(Keys, Tree);
}

void TCursorWriting::AfterChange(std::int32_t recordNo, const TChangeEnd& end) {
  const auto [reposition, live, changed] = end;
  RestoreIndexChoice();
  TCursorNavigation& navigation = Navigation;
  // The range's bounds and the record-order set follow the table in
  // either case.
  navigation.RecalcAfterChange(recordNo, live);
  if (reposition) {
    // A change moves the cursor onto its record (after a delete, the next
    // one); a failed one back where it was.
    if (changed) {
      navigation.SetBeforeFirst(false);
      navigation.SetAfterLast(false);
      navigation.SetPhysicalRecordNo(recordNo);
    }
    Navigation.ResyncPosition();
  } else if (changed && ChosenKeyKept && Choice.Index() != TCursorState::RecordOrder) {
    // The leaf under the position may have changed: the cursor stands on
    // its entry again (on the next one when the change took it away).
    navigation.SetToKey(ChosenKey.data(), true, true);
  }
}

void TCursorWriting::BuildStoredKey(std::span<const std::uint8_t> record, std::uint8_t* key) const {
  TCursorKeys& keys = Keys;
  const TFieldKeyStatus status = keys.BuildKey(record.data(), key);
  // The names are only wanted by the error: every key of every write comes
  // through here.
  if (status == TFieldKeyStatus::Exact) return;
  CheckStoredFieldKey(status, {.DatabaseName = State.Directory().GetDisplayName(),
                               .TableName = State.GetDisplayName(),
                               .IndexName = keys.ActiveIndex() == 0 ? std::string(TCursorDefinitions::PrimaryIndexName)
                                                                    : keys.IndexName()});
}

// One bit of the answer for each index, the primary one included.
static_assert(MaxSecondaryIndexes + 1 <= 32, "CheckUniqueKeys answers one bit an index");

std::uint32_t TCursorWriting::IndexesKeyedAlike(std::span<const std::uint8_t> image,
                                                std::span<const std::uint8_t> previous) {
  const TDataTable& table = *State.Table();
  const std::uint8_t count = Indexes.GetSecondaryIndexCount();
  if (KeyBytesStamp == 0 || KeyBytesStamp != table.DefinitionStamp() || KeyBytesIndexCount != count) {
    KeyFields.clear();
    ByteKeyed = 0;
    for (std::uint8_t n = 0; n <= count; ++n) {
      const TIndexDefinition& index = table.GetIndexDef(n);
      std::vector<TFieldBytes> fields;
      for (std::size_t i = 0; i < index.KeyFieldCount && i < index.KeyFields.size(); ++i) {
        const TFieldDefinition* field = index.KeyFields[i] >= 1 ? table.FindFieldDef(index.KeyFields[i]) : nullptr;
        if (field == nullptr) {
          fields.clear();
          break;
        }
        fields.push_back({static_cast<std::size_t>(field->Offset), std::size_t{field->PhysicalSize} + 1});
      }
      if (fields.empty()) continue;
      const std::uint32_t bit = std::uint32_t{1} << n;
      ByteKeyed |= bit;
      for (const TFieldBytes& bytes : fields) {
        const auto same = std::find_if(KeyFields.begin(), KeyFields.end(), [&](const TKeyField& kept) {
          return kept.Bytes.Offset == bytes.Offset && kept.Bytes.Length == bytes.Length;
        });
        if (same != KeyFields.end())
          same->Indexes |= bit;
        else
          KeyFields.push_back({bytes, bit, WordMaskOf(bytes.Length)});
      }
    }
    KeyBytesStamp = table.DefinitionStamp();
    KeyBytesIndexCount = count;
  }
  // An index is alike when none of its fields differs: each field is
  // compared once, and not at all once every index taking it differs. A
  // field of up to 8 bytes is one word of each record, masked to its
  // bytes, where the records reach that far.
  const std::size_t length = std::min(image.size(), previous.size());
  std::uint32_t differing = 0;
  for (const TKeyField& field : KeyFields) {
    if ((differing & field.Indexes) == field.Indexes) continue;
    const std::size_t offset = field.Bytes.Offset;
    bool same = false;
    if (field.WordMask != 0 && offset + sizeof(std::uint64_t) <= length)
      same = ((LoadWord<std::uint64_t>(image.data() + offset) ^ LoadWord<std::uint64_t>(previous.data() + offset)) &
              field.WordMask) == 0;
    else
      same = offset + field.Bytes.Length <= length &&
             SameBytes(image.data() + offset, previous.data() + offset, field.Bytes.Length);
    if (!same) differing |= field.Indexes;
  }
  return ByteKeyed & ~differing;
}

std::uint32_t TCursorWriting::CheckUniqueKeys(std::span<const std::uint8_t> image, const TRecord* previous) {
  TKeyBuffer key;     // NOLINT(cppcoreguidelines-pro-type-member-init)
  TKeyBuffer oldKey;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::uint32_t kept = previous != nullptr
                           ? IndexesKeyedAlike(image, {previous->Data(), static_cast<std::size_t>(previous->Size())})
                           : 0;
  const std::uint8_t count = Indexes.GetSecondaryIndexCount();
  for (std::uint8_t n = 0; n <= count; ++n) {
    if ((kept >> n) & 1U) continue;
    if (!Tree.IsUniqueIndex(n)) continue;
    IndexesVisited = true;
    Keys.SelectIndex(n);
    BuildStoredKey(image, key.data());
    if (previous != nullptr) {
      Keys.BuildKey(previous->Data(), oldKey.data());
      if (Keys.CompareKeys(key.data(), oldKey.data(), Keys.KeySize()) == 0) {
        kept |= std::uint32_t{1} << n;
        continue;
      }
    }
    if (Tree.KeyExists(key.data())) Tree.RaiseDuplicateKey();
  }
  return kept;
}

TRecord& TCursorWriting::FetchForWrite(std::int32_t recordNo, bool alloc) {
  // Under the table's write lock (or a transaction's) no other process
  // changes the table, so a fetch never has to start over; the loop only
  // serves the test hook that pretends otherwise.
  TRecord* record = nullptr;
  if (alloc) {
    while (!Buffers.AllocRecord(record)) {}
  } else {
    while (!Buffers.GetRecordBuffer(recordNo, false, 0, true, record)) {}
  }
  return *record;
}

void TCursorWriting::CloseTriggerBlobs() {
  // A trigger may open the before-image's BLOBs to read the old values.
  if (State.NoTriggers() || State.Table()->GetBlobFieldCount() == 0) return;
  try {
    Blobs.CloseRecordBlobs(RecordBytes(State.SavedRecord()), true);
  } catch (const EBriselEngineError&) {
    // The change's own outcome is what the caller sees.
  }
}

// ---------------------------------------------------------------------------
// Insert

void TCursorWriting::AppendRecord(std::span<std::uint8_t> record, const TInsertFlags& flags) {
  Definitions.CheckWritable();
  Definitions.CheckRoomToGrow();
  TRecord& saved = State.SavedRecord();
  for (;;) {
    ClearRecord(saved);
    Trigger(TTriggerKind::BeforeInsert, -1, record, RecordBytes(saved));
    std::int32_t recordNo = 0;
    try {
      recordNo = InsertOnce(record, flags);
    } catch (const EAbort&) {
      ClearRecord(saved);
      throw;
    } catch (const std::exception& error) {
      ClearRecord(saved);
      if (RetryWanted(TRecordOperation::Insert, -1, record, error)) continue;
      throw;
    }
    WithFinally(
        [&] {
          AfterTrigger(TTriggerKind::AfterInsert, TRecordOperation::Insert, -1, recordNo,
                       RecordBytes(State.CurrentRecord()), RecordBytes(saved), record);
        },
        [&] { ClearRecord(saved); });
    return;
  }
}

std::int32_t TCursorWriting::InsertOnce(std::span<std::uint8_t> record, const TInsertFlags& flags) {
  std::int32_t recordNo = 0;
  UnderWriteLock([&] {
    recordNo = Buffers.GetNextFreeRecord();
    State.SavedRecord().SetBlockNumber(recordNo);
    LockRecordAndSync(recordNo);
    SaveIndexChoice();
    StoreAndSettle([&] { StoreNewRecord(record, recordNo, flags); },
                   [&](bool stored) {
                     AfterChange(recordNo, {.Reposition = flags.Reposition, .Live = stored, .Changed = stored});
                     UnlockRecord(recordNo);
                   });
  });
  return recordNo;
}

void TCursorWriting::StoreNewRecord(std::span<std::uint8_t> record, std::int32_t recordNo, const TInsertFlags& flags) {
  TDataTable& table = *State.Table();
  TCursorFields& fields = Fields;
  TRecord& work = State.WorkRecord();
  CopyInto(work, record);
  work.SetBlockNumber(recordNo);
  const std::span<std::uint8_t> image = RecordBytes(work);
  if (!flags.KeepRecordNumber) TCursorBuffers::SetRecordNo(image, 0);
  if (fields.HasAutoInc() && !flags.KeepAutoInc) AssignAutoIncValues(image, false);
  if (fields.HasConstraints()) CheckConstraints(image);
  AssignRecordID(image, false);
  if (flags.ComputeHash) TCursorBuffers::SetRecordHash(image, CalcRecordHash(image));
  // Every check before the first write: a refused record changes nothing.
  if (!flags.SkipUniqueCheck) CheckUniqueKeys(image, nullptr);

  TTableChangeScope change(table);
  TRecord& slot = FetchForWrite(recordNo, true);
  const bool hasBlobs = table.GetBlobFieldCount() > 0;
  bool blobWritten = false;
  WithFinally(
      [&] {
        const std::span<std::uint8_t> stored = RecordBytes(slot);
        if (hasBlobs) Blobs.CopyBlobHandles(stored, image, true);
        std::copy_n(image.begin(), std::min(image.size(), stored.size()), stored.begin());
        TCursorBuffers::SetRecordStatus(stored, State.PrivateCopy() ? RecordStatus::PrivateLive : RecordStatus::Live);
        if (flags.NumberStored && NumberReachesFile()) TCursorBuffers::SetRecordNo(stored, recordNo);
        slot.MarkDirty();
        table.IncRecordCount();
        if (fields.HasAutoInc()) AssignAutoIncValues(stored, true);
        AssignRecordID(stored, true);
        TKeyBuffer key;  // NOLINT(cppcoreguidelines-pro-type-member-init)
        const std::uint8_t count = Indexes.GetSecondaryIndexCount();
        for (std::uint8_t n = 0; n <= count; ++n) {
          Keys.SelectIndex(n);
          BuildStoredKey(stored, key.data());
          Tree.AddKey(key.data(), recordNo);
        }
        TextIndex.AddTextIndexWords(slot);
        if (hasBlobs) {
          Blobs.SyncBlobHandles(stored, true, true);
          Blobs.StampModifiedBlobs(stored, true);
          blobWritten = Blobs.SaveModifiedBlobs();
          Blobs.SyncBlobHandles(stored, false, true);
          Blobs.FreeAllBlobs(false);
        }
        CopyRecord(work, slot);
      },
      [&] { Buffers.ReleaseRecordBuffer(&slot); });
  FlushChange({.Data = true, .Index = true, .Blob = blobWritten});
  change.Keep();
  // The cursor's record becomes the new one only once it is in the table.
  CopyRecord(State.CurrentRecord(), work);
  TCursorBuffers::SetRecordNo(RecordBytes(State.CurrentRecord()), recordNo);
  if (record.size() >= RecordOffsets::RecordID) TCursorBuffers::SetRecordNo(record, recordNo);
}

bool TCursorWriting::NumberReachesFile() const {
  // A read gives a private copy's records no number (GetRecordBuffer); the
  // slot is still to be written after FlushChange in a transaction and
  // under an exclusive cursor, and written already otherwise.
  return !State.PrivateCopy() && (State.Table()->InTransaction() || State.Exclusive());
}

// ---------------------------------------------------------------------------
// Filling a result table

bool TCursorWriting::CanFill(bool heldBlobs) const {
  TDataTable& table = *State.Table();
  // Held BLOB values need no chain; the slots then come from the end of the
  // data file, so that none brings a chain of a record before it.
  if (table.GetBlobFieldCount() > 0 && (!heldBlobs || table.GetNextFreeRecord() != table.GetPhysicalRecordCount() + 1))
    return false;
  return State.Exclusive() && !State.PrivateCopy() && !Fields.HasConstraints() && !table.ChangesUndone() &&
         !Navigation.InTransaction();
}

TRecord& TCursorWriting::TakeFillSlot() {
  TDataFile& file = State.Table()->DataFile();
  const std::int32_t recordNo = file.GetNextFreeRecord();
  if (recordNo != file.GetBlockCount() + 1) return FetchForWrite(0, true);
  // A block appended at the end: the cache asks no client about changes
  // or read-ahead for it, and no deleted record's link is taken off the
  // chain, which stays empty. FillRecord writes every byte of the slot
  // before anything can read it, so the buffer need not come cleared.
  auto& slot = static_cast<TRecord&>(*file.AppendBuffer(-1));
  file.SetNextFreeRecord(0);
  slot.SetBufferSize(Fields.RecordSize());
  return slot;
}

void TCursorWriting::FillRecord(std::span<std::uint8_t> record) {
  TDataTable& table = *State.Table();
  if (FilledRecords.empty()) {
    FillsTextIndex = !TextIndex.TextIndexFields().empty();
    // The memory an earlier fill on the thread left, and room for a small
    // result at once instead of growing through it.
    FilledRecords.swap(KeptFill.Records);
    FilledRecords.reserve(64);
  }
  TRecord& slot = TakeFillSlot();
  const std::int32_t recordNo = slot.BlockNumber();
  WithFinally(
      [&] {
        // The record goes straight into its slot, as a copy through the
        // work record would leave it: cut or zero-filled to the record
        // size, no record number, its RecordID given. An appended slot
        // comes holding what its buffer held before: every byte of it is
        // written, also when the record is refused.
        const std::span<std::uint8_t> slotBytes = RecordBytes(slot);
        const std::span<std::uint8_t> stored =
            slotBytes.first(std::min(slotBytes.size(), static_cast<std::size_t>(State.WorkRecord().Size())));
        if (stored.size() < RecordOffsets::FirstField) {
          std::fill(slotBytes.begin(), slotBytes.end(), std::uint8_t{0});
          throw std::length_error("record buffer shorter than its header");
        }
        const std::size_t length = std::min(stored.size(), record.size());
        std::memcpy(slotBytes.data(), record.data(), length);
        std::memset(slotBytes.data() + length, 0, slotBytes.size() - length);
        StoreInt32(stored.data() + RecordOffsets::RecordNo, 0);
        // The RecordID as AssignRecordID gives it before the write, and
        // the table's last one as it keeps it after.
        std::int32_t recordID = 0;
        if (State.KeepRecordIDs()) {
          recordID = LoadInt32(stored.data() + RecordOffsets::RecordID);
        } else {
          recordID = NextCounterValue(table.GetLastRecordID());
          StoreInt32(stored.data() + RecordOffsets::RecordID, recordID);
        }
        stored[RecordOffsets::Status] = RecordStatus::Live;
        slot.MarkDirty();
        table.IncRecordCount();
        if (Fields.HasAutoInc()) AssignAutoIncValues(stored, true);
        table.SetLastRecordID(LaterCounterValue(table.GetLastRecordID(), recordID));
        if (FillsTextIndex) TextIndex.AddTextIndexWords(slot);
        KeepFilledKeys(stored);
      },
      [&] { table.DataFile().ReleaseBuffer(&slot); });
  FilledRecords.push_back(recordNo);
  if (record.size() >= RecordOffsets::RecordID) TCursorBuffers::SetRecordNo(record, recordNo);
}

bool TCursorWriting::GrowFilledKeys(TFilledKeys& kept) {
  const std::size_t room = std::max<std::size_t>(kept.Room * 2, 256);
  std::size_t bytes = (room - kept.Room) * kept.KeySize;
  for (const TFilledKeys& other : FilledKeys) bytes += other.Room * other.KeySize;
  if (!FilledKeyMemory.TryTake(static_cast<std::int64_t>(bytes))) return false;
  auto keys = std::make_unique_for_overwrite<std::uint8_t[]>(room * kept.KeySize);
  if (kept.Count > 0) std::memcpy(keys.get(), kept.Keys.get(), kept.Count * kept.KeySize);
  kept.Keys = std::move(keys);
  kept.Room = room;
  return true;
}

void TCursorWriting::DropFilledKeys() {
  std::vector<TFilledKeys>().swap(FilledKeys);
  FilledKeysDropped = true;
  FilledKeyMemory.Set(0);
}

void TCursorWriting::KeepFilledKeys(std::span<const std::uint8_t> stored) {
  if (FilledKeysDropped) return;
  if (FilledKeys.empty()) {
    // The first record of a fill: each index's description, once.
    const std::uint8_t count = Indexes.GetSecondaryIndexCount();
    FilledKeys.resize(std::size_t{count} + 1);
    FilledKeyLimit = SIZE_MAX;
    for (std::uint8_t n = 0; n <= count; ++n) {
      TFilledKeys& kept = FilledKeys[n];
      // The cursor's own keys serve the active index.
      if (n != Keys.ActiveIndex()) {
        kept.Builder = std::make_unique<TCursorKeys>(State, Fields, Tree);
        kept.Builder->LoadIndexDescription(n);
      }
      kept.KeySize = kept.Builder != nullptr ? kept.Builder->KeySize() : Keys.KeySize();
      FilledKeyLimit = std::min(FilledKeyLimit, FilledKeyBatch(kept.KeySize));
    }
    // The first index's room from the memory an earlier fill left.
    TFilledKeys& first = FilledKeys.front();
    TKeptFillLists& slot = KeptFill;
    if (slot.Keys != nullptr && first.KeySize > 0 && slot.KeyBytes >= first.KeySize) {
      first.Keys = std::move(slot.Keys);
      first.Room = slot.KeyBytes / first.KeySize;
    }
    slot.Keys.reset();
    slot.KeyBytes = 0;
  }
  const std::size_t at = FilledRecords.size();
  if (at >= FilledKeyLimit) {
    // More than one batch: the keys are read back from the records.
    DropFilledKeys();
    return;
  }
  // Every index gets the record's key or none does: a key counts once
  // every index has built its own.
  for (std::size_t built = 0; built < FilledKeys.size(); ++built) {
    TFilledKeys& kept = FilledKeys[built];
    if (kept.Builder == nullptr && Keys.ActiveIndex() != built) {
      // The cursor chose another index since the fill began.
      kept.Builder = std::make_unique<TCursorKeys>(State, Fields, Tree);
      kept.Builder->LoadIndexDescription(static_cast<std::uint8_t>(built));
    }
    const TCursorKeys& builder = kept.Builder != nullptr ? *kept.Builder : Keys;
    const std::size_t keySize = kept.KeySize;
    if (at >= kept.Room && !GrowFilledKeys(kept)) {
      // Past the memory budget: read back as well.
      DropFilledKeys();
      return;
    }
    std::uint8_t* key = kept.Keys.get() + at * keySize;
    const TFieldKeyStatus status = builder.BuildKey(stored.data(), key);
    if (status != TFieldKeyStatus::Exact) {
      // Refused as an append refuses it.
      CheckStoredFieldKey(
          status, {.DatabaseName = State.Directory().GetDisplayName(),
                   .TableName = State.GetDisplayName(),
                   .IndexName = built == 0 ? std::string(TCursorDefinitions::PrimaryIndexName) : builder.IndexName()});
    }
    if (kept.InOrder && at > 0)
      kept.InOrder = builder.CompareKeys(key - keySize, key, static_cast<std::int32_t>(keySize)) <= 0;
  }
  for (TFilledKeys& kept : FilledKeys) kept.Count = at + 1;
}

void TCursorWriting::IndexFilledRecords() {
  std::vector<std::int32_t> filled;
  filled.swap(FilledRecords);
  std::vector<TFilledKeys> kept;
  kept.swap(FilledKeys);
  FilledKeysDropped = false;
  // The lists go back to the thread's slot however this ends.
  struct TGiveBack {
    std::vector<std::int32_t>& Filled;
    std::vector<TFilledKeys>& Kept;
    TMemoryCharge& Charge;
    ~TGiveBack() {
      Charge.Set(0);
      TKeptFillLists& slot = KeptFill;
      Filled.clear();
      GiveBackToSlot(Filled, slot.Records, MaxKeptFillBytes);
      if (Kept.empty() || Kept.front().Keys == nullptr) return;
      const std::size_t bytes = Kept.front().Room * Kept.front().KeySize;
      if (bytes > slot.KeyBytes && bytes <= MaxKeptFillBytes) {
        slot.Keys = std::move(Kept.front().Keys);
        slot.KeyBytes = bytes;
      }
    }
  } giveBack{filled, kept, FilledKeyMemory};
  if (filled.empty()) return;
  // A batch read back from the records, with its sorted copy, takes what
  // the memory budget holds beside the kept keys.
  std::size_t batchBytes = KeyBatchBytes;
  if (kept.empty() || kept.front().Count != filled.size()) {
    const std::int64_t keptBytes = FilledKeyMemory.Bytes();
    while (batchBytes > LeastKeyBatchBytes &&
           !FilledKeyMemory.TryTake(keptBytes + 2 * static_cast<std::int64_t>(batchBytes)))
      batchBytes /= 2;
  }
  // Keys go into the tree in its own order, in batches of a bounded size.
  // An index that was empty and whose keys make one batch is built bottom
  // up from them at once; otherwise each key goes onto the leaf the last
  // one left. Keys that came in order (a result in the order of its
  // primary index, such as the order the rows came in) need no sort. The
  // keys FillRecord kept make one batch; without them each batch's are
  // built from the records read back.
  const std::uint8_t count = Indexes.GetSecondaryIndexCount();
  std::vector<std::uint8_t> keys;
  std::vector<std::uint8_t> sortedKeys;
  std::vector<std::int32_t> sortedLinks;
  std::vector<std::uint32_t> order;
  // Loading the active index, the table's only one, bottom up leaves the
  // cursor's choice, leaf copy and position as they were: nothing to
  // choose, save and put back then.
  const bool choiceStays = count == 0 && Keys.ActiveIndex() == 0 && Tree.GetRootPage() == 0 &&
                           ((!kept.empty() && kept[0].Count == filled.size()) ||
                            filled.size() <= FilledKeyBatch(Keys.KeySize(), batchBytes));
  if (!choiceStays) SaveIndexChoice();
  WithFinally(
      [&] {
        for (std::uint8_t n = 0; n <= count; ++n) {
          // The active index needs no choosing again.
          if (!choiceStays) Keys.SelectIndex(n);
          const std::size_t keySize = Keys.KeySize();
          const auto length = static_cast<std::int32_t>(keySize);
          const TFilledKeys* ready = n < kept.size() && kept[n].Count == filled.size() ? &kept[n] : nullptr;
          const std::size_t batch = ready != nullptr ? filled.size() : FilledKeyBatch(keySize, batchBytes);
          const bool atOnce = filled.size() <= batch && Tree.GetRootPage() == 0;
          for (std::size_t from = 0; from < filled.size(); from += batch) {
            const std::size_t size = std::min(batch, filled.size() - from);
            const std::int32_t* links = filled.data() + from;
            const std::uint8_t* batchKeys = nullptr;
            bool inOrder = true;
            if (ready != nullptr) {
              batchKeys = ready->Keys.get();
              inOrder = ready->InOrder;
            } else {
              keys.assign(size * keySize, 0);
              for (std::size_t i = 0; i < size; ++i) {
                TRecord& record = FetchForWrite(links[i], false);
                WithFinally([&] { BuildStoredKey(RecordBytes(record), &keys[i * keySize]); },
                            [&] { Buffers.ReleaseRecordBuffer(&record); });
                if (i > 0 && inOrder)
                  inOrder = Keys.CompareKeys(&keys[(i - 1) * keySize], &keys[i * keySize], length) <= 0;
              }
              batchKeys = keys.data();
            }
            if (inOrder && atOnce) {
              // In order and the index empty: loaded as they stand.
              Tree.LoadSortedKeys(batchKeys, links, size);
              continue;
            }
            order.resize(size);
            for (std::uint32_t i = 0; i < size; ++i) order[i] = i;
            if (!inOrder) {
              std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                return Keys.CompareKeys(&batchKeys[a * keySize], &batchKeys[b * keySize], length) < 0;
              });
            }
            if (!atOnce) {
              for (const std::uint32_t i : order) Tree.AddKey(&batchKeys[i * keySize], links[i]);
              continue;
            }
            sortedKeys.resize(size * keySize);
            sortedLinks.resize(size);
            for (std::size_t i = 0; i < size; ++i) {
              std::memcpy(&sortedKeys[i * keySize], &batchKeys[order[i] * keySize], keySize);
              sortedLinks[i] = links[order[i]];
            }
            Tree.LoadSortedKeys(sortedKeys.data(), sortedLinks.data(), size);
          }
        }
      },
      [&] {
        if (!choiceStays) RestoreIndexChoice();
      });
  FlushBuffers({.ForceHeaders = {.Data = true, .Index = true}});
  WriteFilledTail();
  // What a change of each record would have kept up: the range's bounds
  // and the filters over the records now in the index.
  Navigation.RecalcRangeAndFilters();
}

void TCursorWriting::WriteFilledTail() {
  // A fill larger than the data cache wrote its records back whenever the
  // cache ran full, and the last ones are still dirty. Reading the table
  // back replaces clean buffers only, so those would stay cached for the
  // whole read, in the slots of the cache's index that the read's window
  // passes through at every turn of the table, pushing the window's
  // blocks away from their homes. Written now, they leave as any other.
  TDataTable& table = *State.Table();
  TDataFile& file = table.DataFile();
  if (!State.Exclusive() || table.InTransaction() || file.ChangeActive()) return;
  if (file.GetBlockCount() <= file.BufferLimit()) return;
  file.WriteDirtyBuffers(false);
}

// ---------------------------------------------------------------------------
// Post

void TCursorWriting::ModifyRecord(std::span<std::uint8_t> record, const TModifyFlags& flags) {
  Definitions.CheckWritable();
  Definitions.CheckRoomToGrow();
  TRecord& saved = State.SavedRecord();
  for (;;) {
    const std::int32_t currentNo = TCursorBuffers::GetRecordNo(RecordBytes(State.CurrentRecord()));
    Trigger(TTriggerKind::BeforeUpdate, currentNo, record, RecordBytes(saved));
    const std::int32_t savedNo = TCursorBuffers::GetRecordNo(RecordBytes(saved));
    std::int32_t recordNo = 0;
    try {
      recordNo = UpdateOnce(record, flags);
    } catch (const EAbort&) {
      CloseTriggerBlobs();
      throw;
    } catch (const std::exception& error) {
      CloseTriggerBlobs();
      // The before-image stays, so that a retry compares against it again.
      if (RetryWanted(TRecordOperation::Update, savedNo, record, error)) continue;
      throw;
    }
    WithFinally(
        [&] {
          AfterTrigger(TTriggerKind::AfterUpdate, TRecordOperation::Update, savedNo, recordNo,
                       RecordBytes(State.WorkRecord()), RecordBytes(saved), record);
        },
        [&] { CloseTriggerBlobs(); });
    ClearRecord(saved);
    return;
  }
}

std::int32_t TCursorWriting::UpdateOnce(std::span<std::uint8_t> record, const TModifyFlags& flags) {
  const bool optimistic = State.GetSession().LockProtocol() == TLockProtocol::Optimistic;
  const std::int32_t savedNo = TCursorBuffers::GetRecordNo(RecordBytes(State.SavedRecord()));
  std::int32_t recordNo = 0;
  UnderWriteLock([&] {
    bool locked = false;
    if (optimistic && !State.Exclusive()) {
      // The record must still be the one the edit started from.
      if (!StillAsRead(RecordBytes(State.SavedRecord()))) State.RaiseError(BRISEL_KEYORRECDELETED);
      LockRecordAndSync(savedNo);
      locked = true;
    }
    recordNo = TCursorBuffers::GetRecordNo(RecordBytes(State.CurrentRecord()));
    // A post needs a record to write over.
    if (recordNo <= 0) State.RaiseError(BRISEL_NOCURRREC);
    SaveIndexChoice();
    StoreAndSettle([&] { StoreChangedRecord(record, recordNo, flags.SkipUniqueCheck); },
                   [&](bool stored) {
                     AfterChange(recordNo, {.Reposition = flags.Reposition, .Live = true, .Changed = stored});
                     if (locked) UnlockRecord(savedNo);
                   });
    if (flags.Unlock && !optimistic) ReleaseEditLock();
  });
  return recordNo;
}

void TCursorWriting::StoreChangedRecord(std::span<std::uint8_t> record, std::int32_t recordNo, bool skipUniqueCheck) {
  TDataTable& table = *State.Table();
  TRecord& current = State.CurrentRecord();
  TRecord& work = State.WorkRecord();
  CopyInto(work, record);
  work.SetBlockNumber(recordNo);
  const std::span<std::uint8_t> image = RecordBytes(work);
  if (Fields.HasConstraints()) CheckConstraints(image);
  if (!State.KeepRecordIDs()) TCursorBuffers::SetRecordID(image, TCursorBuffers::GetRecordID(RecordBytes(current)));
  if (!State.PrivateCopy()) TCursorBuffers::SetRecordHash(image, CalcRecordHash(image));
  // The indexes whose key the check found unchanged need no second look
  // below: the stored image carries the same key fields as image.
  // Set again below by whatever goes into an index.
  IndexesVisited = false;
  const std::uint32_t keptKeys =
      skipUniqueCheck ? IndexesKeyedAlike(image, RecordBytes(current)) : CheckUniqueKeys(image, &current);

  TTableChangeScope change(table);
  TRecord& slot = FetchForWrite(recordNo, false);
  bool indexChanged = false;
  const bool hasBlobs = table.GetBlobFieldCount() > 0;
  bool blobWritten = false;
  WithFinally(
      [&] {
        const std::span<std::uint8_t> stored = RecordBytes(slot);
        std::copy_n(image.begin(), std::min(image.size(), stored.size()), stored.begin());
        TCursorBuffers::SetRecordStatus(stored, State.PrivateCopy() ? RecordStatus::PrivateLive : RecordStatus::Live);
        slot.MarkDirty();
        AssignRecordID(stored, true);
        TKeyBuffer key;     // NOLINT(cppcoreguidelines-pro-type-member-init)
        TKeyBuffer oldKey;  // NOLINT(cppcoreguidelines-pro-type-member-init)
        const std::uint8_t count = Indexes.GetSecondaryIndexCount();
        for (std::uint8_t n = 0; n <= count; ++n) {
          if ((keptKeys >> n) & 1U) continue;
          IndexesVisited = true;
          Keys.SelectIndex(n);
          BuildStoredKey(stored, key.data());
          Keys.BuildKey(current.Data(), oldKey.data());
          if (Keys.CompareKeys(key.data(), oldKey.data(), Keys.KeySize()) == 0) continue;
          Tree.ReplaceKey(oldKey.data(), key.data(), recordNo);
          indexChanged = true;
        }
        // Index 31 is chosen only for a text that changed; one that fails
        // midway counts as visited.
        const bool visited = IndexesVisited;
        const std::uint8_t active = Keys.ActiveIndex();
        IndexesVisited = true;
        if (TextIndex.UpdateTextIndexWords(slot, current)) indexChanged = true;
        IndexesVisited = visited || indexChanged || Keys.ActiveIndex() != active;
        // Most changes of a record with BLOB fields leave them closed.
        if (hasBlobs && !Blobs.NothingToWrite()) {
          Blobs.StampModifiedBlobs(stored, true);
          blobWritten = Blobs.SaveModifiedBlobs();
          Blobs.SyncBlobHandles(stored, false, true);
          Blobs.FreeAllBlobs(false);
        }
        CopyRecord(work, slot);
        TCursorBuffers::SetRecordNo(RecordBytes(work), recordNo);
      },
      [&] { Buffers.ReleaseRecordBuffer(&slot); });
  FlushChange({.Data = true, .Index = indexChanged, .Blob = blobWritten});
  change.Keep();
  CopyRecord(current, work);
}

// ---------------------------------------------------------------------------
// Delete

void TCursorWriting::DeleteRecord(std::span<std::uint8_t> record, bool reposition) {
  Definitions.CheckWritable();
  TRecord& saved = State.SavedRecord();
  for (;;) {
    CopyRecord(saved, State.CurrentRecord());
    const std::int32_t savedNo = TCursorBuffers::GetRecordNo(RecordBytes(saved));
    Trigger(TTriggerKind::BeforeDelete, savedNo, RecordBytes(State.CurrentRecord()), RecordBytes(saved));
    try {
      DeleteOnce(record, reposition);
    } catch (const EAbort&) {
      CloseTriggerBlobs();
      throw;
    } catch (const std::exception& error) {
      CloseTriggerBlobs();
      if (RetryWanted(TRecordOperation::Delete, savedNo, record, error)) continue;
      throw;
    }
    TRecord& work = State.WorkRecord();
    ClearRecord(work);
    work.SetBlockNumber(savedNo);
    WithFinally(
        [&] {
          AfterTrigger(TTriggerKind::AfterDelete, TRecordOperation::Delete, savedNo, savedNo, RecordBytes(work),
                       RecordBytes(saved), record);
        },
        [&] {
          CloseTriggerBlobs();
          ClearRecord(saved);
        });
    return;
  }
}

void TCursorWriting::DeleteOnce(std::span<std::uint8_t> record, bool reposition) {
  const TCursorNavigation& navigation = Navigation;
  // Asked of the cursor as the caller knows it, before any lock: with no
  // current record there is nothing to lock. A record that went away
  // meanwhile is the change check's 8708 below.
  if (navigation.BeforeFirst() && navigation.AfterLast()) {
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    State.RaiseError(BRISEL_NOCURRREC);
  }
  UnderWriteLock([&] {
    const std::int32_t savedNo = TCursorBuffers::GetRecordNo(RecordBytes(State.SavedRecord()));
    LockRecordAndSync(savedNo);
    if (!StillAsRead(record)) {
      UnlockRecord(savedNo);
      State.RaiseError(BRISEL_KEYORRECDELETED);
    }
    const std::int32_t recordNo = TCursorBuffers::GetRecordNo(RecordBytes(State.CurrentRecord()));
    SaveIndexChoice();
    StoreAndSettle([&] { RemoveRecord(recordNo); },
                   [&](bool deleted) {
                     AfterChange(recordNo, {.Reposition = reposition, .Live = !deleted, .Changed = deleted});
                     UnlockRecord(savedNo);
                   });
  });
}

void TCursorWriting::RemoveRecord(std::int32_t recordNo) {
  TDataTable& table = *State.Table();
  TRecord& current = State.CurrentRecord();
  TTableChangeScope change(table);
  TRecord& slot = FetchForWrite(recordNo, false);
  const bool hasBlobs = table.GetBlobFieldCount() > 0;
  bool blobWritten = false;
  WithFinally(
      [&] {
        const std::span<std::uint8_t> stored = RecordBytes(slot);
        const std::span<const std::uint8_t> image = RecordBytes(current);
        std::copy_n(image.begin(), std::min(image.size(), stored.size()), stored.begin());
        TKeyBuffer key;  // NOLINT(cppcoreguidelines-pro-type-member-init)
        const std::uint8_t count = Indexes.GetSecondaryIndexCount();
        for (std::uint8_t n = 0; n <= count; ++n) {
          Keys.SelectIndex(n);
          Keys.BuildKey(slot.Data(), key.data());
          Tree.RemoveKey(key.data());
        }
        table.DecRecordCount();
        if (hasBlobs) Blobs.ClearRecordBlobs(stored);
        TextIndex.RemoveTextIndexWords(slot);
        if (hasBlobs) {
          Blobs.StampModifiedBlobs(stored, true);
          blobWritten = Blobs.SaveModifiedBlobs();
          Blobs.SyncBlobHandles(stored, false, true);
          Blobs.FreeAllBlobs(false);
        }
        Buffers.FreeRecord(slot);
        CopyRecord(State.WorkRecord(), slot);
      },
      [&] { Buffers.ReleaseRecordBuffer(&slot); });
  FlushChange({.Data = true, .Index = true, .Blob = blobWritten});
  change.Keep();
  CopyRecord(current, State.WorkRecord());
}

// ---------------------------------------------------------------------------
// Locks and buffers

bool TCursorWriting::LocksApply() const { return !State.Exclusive() && !State.ReadOnlyMedia(); }

void TCursorWriting::LockRecordAndSync(std::int32_t recordNo) {
  if (!LocksApply()) return;
  if (recordNo == 0) recordNo = TCursorBuffers::GetRecordNo(RecordBytes(State.CurrentRecord()));
  const bool changed = State.Table()->LockRecord(recordNo);
  if (changed || Sync.TableChanged()) Sync.Resynchronize();
}

void TCursorWriting::UnlockRecord(std::int32_t recordNo) {
  if (!LocksApply()) return;
  State.Table()->UnlockRecord(recordNo);
}

void TCursorWriting::LockTable() {
  if (!LocksApply()) return;
  const bool changed = State.Table()->LockTable();
  if (changed || Sync.TableChanged()) Sync.Resynchronize();
}

void TCursorWriting::UnlockTable() {
  if (!LocksApply()) return;
  State.Table()->UnlockTable();
}

bool TCursorWriting::LockSemaphore(std::int32_t semaphore) { return State.Table()->LockSemaphore(semaphore); }

bool TCursorWriting::UnlockSemaphore(std::int32_t semaphore) { return State.Table()->UnlockSemaphore(semaphore); }

void TCursorWriting::WriteLockAndSync() {
  if (!LocksApply()) return;
  const bool changed = State.Table()->WriteLock();
  if (changed || Sync.TableChanged()) Sync.Resynchronize();
}

void TCursorWriting::WriteUnlock() {
  if (!LocksApply()) return;
  State.Table()->WriteUnlock();
}

void TCursorWriting::FlushBuffers(const TFlushFlags& flags) {
  TDataTable& table = *State.Table();
  if (flags.EvenExclusive || !State.Exclusive())
    table.FlushBuffers({.Trim = flags.Trim, .ForceHeaders = flags.ForceHeaders});
  else
    table.MarkHeadersModified(flags.ForceHeaders);
  Sync.SaveChangeCounters();
}

void TCursorWriting::FlushChange(const TTableHeaders& headers) {
  TDataTable& table = *State.Table();
  if (State.Exclusive())
    table.MarkHeadersModified(headers);
  else
    table.FlushBuffers({.ForceHeaders = headers, .EndsChange = true});
  Sync.SaveChangeCounters();
}

void TCursorWriting::FlushOSBuffers() { State.Table()->FlushOSBuffers(); }

void TCursorWriting::DiscardBuffers(const TTableDiscardFlags& flags) { State.Table()->DiscardBuffers(flags); }

}  // namespace brisel
