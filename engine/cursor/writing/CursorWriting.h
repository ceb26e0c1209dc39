// How a cursor changes its table: a new record's defaults, the field
// constraints, autoinc values and RecordIDs, the record hash that tells a
// writer whether someone else changed the record, the start of an edit,
// inserting, posting and deleting one record with every index kept in
// step, and the record, table and semaphore locks as the cursor uses them.
//
// The owner of a cursor drives one change like this:
//
//   new record:  InitRecordDefaults(buffer); field writes; AppendRecord(buffer, {...})
//   edit:        GetCurrentRecord(buffer, true); field writes; ModifyRecord(buffer, {.Unlock = true, ...})
//                (or CancelRecord())
//   delete:      DeleteRecord(buffer, ...) with the buffer as last read
//
// The buffer's RecordHash is the owner's claim about which version of the
// record it changes: a record may be changed or deleted only while the
// stored record still has that hash (8708 otherwise).
//
// Locks inside one change: the table write lock (not inside a transaction,
// which holds the table already), then the record lock; released in the
// reverse order before the after-triggers run. Every check (constraints,
// unique keys, the hash) runs before anything is written, and a change
// that fails after writing began is undone in the table's caches and
// files, so the table is left exactly as before.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cursor/CursorCore.h"
#include "engine/cursor/CursorFlags.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/lib/DataTypes.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/MemoryBudget.h"

namespace brisel {

class TCursorBlobs;
class TCursorBTree;
class TCursorBuffers;
class TCursorDefinitions;
class TCursorFields;
class TCursorIndexes;
class TCursorKeys;
class TCursorNavigation;
class TCursorState;
class TCursorSync;
class TCursorTextIndex;
class TDataCursor;
class TPage;
class TRecord;
struct TFieldDefinition;
enum class TRecordOperation : std::uint8_t;
enum class TTriggerKind : std::uint8_t;

class TCursorWriting : TCursorCore {
 public:
  // The values of new records (RecordValues.cpp) need only the fields;
  // inserting, posting and deleting work through the other peers. front
  // is only what the triggers and the record-error handler are told.
  TCursorWriting(TDataCursor& front, const TCursorCore& core, TCursorNavigation& navigation, TCursorIndexes& indexes,
                 TCursorBlobs& blobs, TCursorTextIndex& textIndex, TCursorDefinitions& definitions);
  ~TCursorWriting();
  TCursorWriting(const TCursorWriting&) = delete;
  TCursorWriting& operator=(const TCursorWriting&) = delete;

  // --- new records and their values (RecordValues.cpp)

  // RecordSize zero bytes: every field null.
  void ClearRecordBuffer(std::span<std::uint8_t> record) const;
  // Cleared, then each field's default text stored (CURRENT_DATE,
  // CURRENT_TIME, CURRENT_TIMESTAMP, CURRENT_GUID in any letter case).
  // A text that does not convert raises its conversion error.
  void InitRecordDefaults(std::span<std::uint8_t> record);
  // The first field (in position order) that is required and null (9732),
  // below its minimum (9730) or above its maximum (9731) raises.
  void CheckConstraints(std::span<const std::uint8_t> record) const;
  // True when value (the field's stored bytes, presence byte excluded)
  // satisfies limit; kind 1 minimum, 2 maximum. Types without an order
  // always satisfy it.
  bool CheckFieldLimit(std::string_view limit, std::uint8_t kind, const TFieldDefinition& field,
                       std::span<const std::uint8_t> value) const;

  // --- identity and hash (RecordWriting.cpp)

  // Before the write a null autoinc field gets the table's last value + 1
  // (after 2147483647 comes 1); after it the table's last value becomes
  // the larger of itself and each field's (or the wrapped next value), and
  // the session keeps it.
  void AssignAutoIncValues(std::span<std::uint8_t> record, bool afterWrite);
  // Before the write (unless the cursor keeps RecordIDs) the table's last
  // RecordID + 1, wrapping to 1; after it the table's last RecordID
  // becomes the larger of itself and the record's (or the wrapped next
  // value).
  void AssignRecordID(std::span<std::uint8_t> record, bool afterWrite);
  // The digest of the record's field bytes; BLOB fields and hidden columns
  // never enter it.
  TMD5Digest CalcRecordHash(std::span<const std::uint8_t> record) const;

  // --- changes

  // The current record into record: 0, or 8705, 8706, 8709 (returned, the
  // buffer cleared). With lock the edit starts: the before-image is kept,
  // and (pessimistic protocol) the record is locked; 8708 when the stored
  // record is no longer the one record was read as.
  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> record, bool lock);
  // Inserts record; its new record number goes into bytes 1-4 of record.
  void AppendRecord(std::span<std::uint8_t> record, const TInsertFlags& flags);
  // Writes record over the current record.
  void ModifyRecord(std::span<std::uint8_t> record, const TModifyFlags& flags);
  // Ends an edit without writing.
  void CancelRecord();
  // Deletes the current record; record is the image the caller last read.
  void DeleteRecord(std::span<std::uint8_t> record, bool reposition);

  // --- filling a table nobody else sees (a result table)

  // Whether FillRecord may serve this cursor's table: exclusive, without
  // constraints, before-images or a transaction, and without BLOB fields
  // unless heldBlobs: then every record filled holds in each BLOB field no
  // value or one the cursor holds (TCursorBlobs::HoldBlobValue).
  bool CanFill(bool heldBlobs = false) const;
  // Appends record as AppendRecord with KeepAutoInc and SkipUniqueCheck
  // stores it, without its index keys, triggers, record locks or a move of
  // the cursor; its new record number goes into bytes 1-4 of record. The
  // keys wait for IndexFilledRecords, which must follow before anything
  // reads the table through an index. While every index's keys fit one
  // batch they are built here from the stored image and kept in memory; a
  // key form the index cannot store raises here then, the record stored.
  void FillRecord(std::span<std::uint8_t> record);
  // Adds the keys of every record FillRecord stored, index by index, each
  // batch of keys in key order, then writes the headers as a change does.
  // Keys FillRecord kept are taken as they are; otherwise each record is
  // read back for its keys. The records and kept keys are forgotten
  // first, also when this fails. The cursor's range and filters then
  // follow the table as they do after a change; its position stays.
  void IndexFilledRecords();

  // --- locks and buffers (each nothing for an exclusive cursor or read-only
  // media, except the semaphores)

  // Locks recordNo (0: the current record's), then finds the position
  // again when the table changed meanwhile. 10258 when not had.
  void LockRecordAndSync(std::int32_t recordNo);
  // 10242 when not held.
  void UnlockRecord(std::int32_t recordNo);
  // 10241 when records are locked here or the table cannot be had.
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(std::int32_t semaphore);
  bool UnlockSemaphore(std::int32_t semaphore);
  void WriteLockAndSync();
  void WriteUnlock();
  // Writes the table's changed buffers (an exclusive cursor without force
  // only marks the headers), then saves the change counters so that the
  // cursor does not take its own change for another's.
  void FlushBuffers(const TFlushFlags& flags);
  void FlushOSBuffers();
  void DiscardBuffers(const TTableDiscardFlags& flags = {});

 private:
  // One attempt of each change, from the table write lock to its release;
  // the record number changed.
  std::int32_t InsertOnce(std::span<std::uint8_t> record, const TInsertFlags& flags);
  std::int32_t UpdateOnce(std::span<std::uint8_t> record, const TModifyFlags& flags);
  void DeleteOnce(std::span<std::uint8_t> record, bool reposition);
  // The checks, then the writes of each change, undone in the table when
  // they fail midway.
  void StoreNewRecord(std::span<std::uint8_t> record, std::int32_t recordNo, const TInsertFlags& flags);
  void StoreChangedRecord(std::span<std::uint8_t> record, std::int32_t recordNo, bool skipUniqueCheck);
  void RemoveRecord(std::int32_t recordNo);

  // Runs change under the table write lock (outside a transaction), with
  // the position found again when another process changed the table.
  template <class TChange>
  void UnderWriteLock(TChange&& change);
  // The record the cursor stands on is stored as image says it was read:
  // same hash and not deleted (always true for an exclusive cursor).
  bool StillAsRead(std::span<const std::uint8_t> image) const;
  // 9729 when a unique index holds image's key already; with previous, an
  // index whose key the change keeps is not asked, and its bit (1 << the
  // index number) is set in the answer.
  std::uint32_t CheckUniqueKeys(std::span<const std::uint8_t> image, const TRecord* previous);
  // The indexes (1 << the index number, the primary one included) none of
  // whose key fields differs between image and previous in a byte, so that
  // their keys are the same without being built.
  std::uint32_t IndexesKeyedAlike(std::span<const std::uint8_t> image, std::span<const std::uint8_t> previous);
  // The active index's key of record for storing: a key form that is not
  // exact raises.
  void BuildStoredKey(std::span<const std::uint8_t> record, std::uint8_t* key) const;
  // A record pinned for writing: recordNo, or with alloc a free one.
  TRecord& FetchForWrite(std::int32_t recordNo, bool alloc);
  // The changes switch the active index to reach every index; the
  // position (its leaf copy) is kept and put back.
  void SaveIndexChoice();
  void RestoreIndexChoice();
  // The last flush of a record's change, the headers given forced.
  void FlushChange(const TTableHeaders& headers);
  // Whether a record's own number, set in its slot by a read right after
  // its store, would reach the file with it (NumberStored).
  bool NumberReachesFile() const;
  // How a record's write ended, for AfterChange.
  struct TChangeEnd {
    // The position is found again.
    bool Reposition = false;
    // The record is in the table now.
    bool Live = false;
    // The write took place.
    bool Changed = false;
  };
  // The index choice back, the range updated for the record, then with
  // Reposition the position found again: on the changed record when
  // changed, else where the cursor was.
  void AfterChange(std::int32_t recordNo, const TChangeEnd& end);
  bool LocksApply() const;
  // Gives back the record lock of this cursor's pessimistic edit, if any.
  void ReleaseEditLock();
  // Closes the BLOBs opened on SavedRecord (by triggers) at the end of a
  // post or delete attempt.
  void CloseTriggerBlobs();

  void Trigger(TTriggerKind kind, std::int32_t recordNo, std::span<std::uint8_t> newImage,
               std::span<std::uint8_t> oldImage);
  // The record-error handler's answer: true to retry; a silent abort is
  // raised for abort; false to let the error stand.
  bool RetryWanted(TRecordOperation operation, std::int32_t recordNo, std::span<std::uint8_t> record,
                   const std::exception& error);
  // An after-trigger, whose error goes to the record-error handler; a
  // retry runs the trigger again, never the change.
  void AfterTrigger(TTriggerKind kind, TRecordOperation operation, std::int32_t handlerRecordNo, std::int32_t recordNo,
                    std::span<std::uint8_t> newImage, std::span<std::uint8_t> oldImage, std::span<std::uint8_t> record);

  TDataCursor& Front;
  TCursorNavigation& Navigation;
  TCursorIndexes& Indexes;
  TCursorBlobs& Blobs;
  TCursorTextIndex& TextIndex;
  TCursorDefinitions& Definitions;
  // The record this cursor's pessimistic edit locked; 0 when none.
  std::int32_t EditLock = 0;
  TIndexChoice Choice;
  struct TFieldBytes {
    std::size_t Offset = 0;
    std::size_t Length = 0;
  };
  // The record bytes of the indexes' key fields (each field's presence
  // byte and value), each field once, with the indexes whose key takes it
  // (1 << the index number, the primary one included); ByteKeyed the
  // indexes whose keys these bytes tell, which leaves out an index keyed
  // on a built-in field or on none. Under the table's definitions of
  // KeyBytesStamp and KeyBytesIndexCount secondary indexes: every post
  // compares them.
  struct TKeyField {
    TFieldBytes Bytes;
    std::uint32_t Indexes = 0;
    // The bits of a word loaded at Bytes.Offset that hold the field; 0
    // for a field longer than a word.
    std::uint64_t WordMask = 0;
  };
  std::vector<TKeyField> KeyFields;
  std::uint32_t ByteKeyed = 0;
  std::uint64_t KeyBytesStamp = 0;
  std::int32_t KeyBytesIndexCount = -1;
  // The positions of the fields with a constraint (required, a minimum or
  // a maximum), under the table's definitions of ConstraintsStamp and its
  // field count ConstraintsFieldCount: every post asks.
  mutable std::vector<std::int32_t> ConstrainedPositions;
  mutable std::uint64_t ConstraintsStamp = 0;
  mutable std::int32_t ConstraintsFieldCount = -1;
  // The stretches of a table record's bytes, from the first field up to
  // the record size, that its digest takes as zeros (BLOB references,
  // hidden columns, bytes no field covers), in order, for the field list
  // HashGapsDefs of HashGapsFields fields under the table's definitions of
  // HashGapsStamp, the record size HashGapsLength and a scratch record of
  // HashGapsRoom bytes: every post takes a digest.
  const std::vector<TFieldBytes>& HashGapsOf(std::size_t length, std::size_t room) const;
  mutable std::vector<TFieldBytes> HashGaps;
  mutable std::uint64_t HashGapsStamp = 0;
  mutable const void* HashGapsDefs = nullptr;
  mutable std::size_t HashGapsFields = 0;
  mutable std::size_t HashGapsLength = 0;
  mutable std::size_t HashGapsRoom = 0;
  // Read only while ChosenKeyKept, written first: a new cursor leaves it
  // as it comes.
  std::array<std::uint8_t, MaxIndexKeySize> ChosenKey;
  bool ChosenKeyKept = false;
  // Since SaveIndexChoice the change may have chosen another index or
  // moved in one. Only a post that finds every key and indexed text as it
  // was clears it, so that putting the choice back costs it nothing; the
  // tree's place as SaveIndexChoice found it tells whether it moved anyway.
  bool IndexesVisited = true;
  std::int32_t ChoiceLeaf = 0;
  std::int32_t ChoiceSequence = 0;
  // The records FillRecord stored whose keys are not in yet.
  std::vector<std::int32_t> FilledRecords;
  // One index's keys of the filled records, built as each was stored, in
  // the order they came: the first Count keys of Keys, which has room for
  // Room keys of KeySize bytes (its bytes past the keys written so far
  // hold nothing yet); Builder holds the index's description, none while
  // the index is the cursor's active one, whose keys build them.
  struct TFilledKeys {
    std::unique_ptr<TCursorKeys> Builder;
    std::unique_ptr<std::uint8_t[]> Keys;
    std::size_t Room = 0;
    std::size_t KeySize = 0;
    std::size_t Count = 0;
    bool InOrder = true;
  };
  // Room for twice the keys (at least a few hundred), the kept ones copied;
  // false, nothing changed, when the memory budget would not hold it.
  bool GrowFilledKeys(TFilledKeys& kept);
  // Forgets every kept key: they are read back from the records.
  void DropFilledKeys();
  // Per index (primary first) while the keys of FilledRecords are kept;
  // empty before the first record of a fill and once a batch overflowed.
  std::vector<TFilledKeys> FilledKeys;
  bool FilledKeysDropped = false;
  // The kept keys, and while IndexFilledRecords runs its batches, count
  // against the memory budget (a server session's, MemoryBudget.h).
  TMemoryCharge FilledKeyMemory;
  // The most records whose keys are kept: one batch of the widest key.
  std::size_t FilledKeyLimit = 0;
  // The table has a text index whose words each filled record adds; asked
  // at the first record of a fill.
  bool FillsTextIndex = false;
  // The record slot FillRecord stores into, pinned: the next record
  // appended at the table's end while no deleted record waits for reuse,
  // else the free chain's head as an insert takes it.
  TRecord& TakeFillSlot();
  // Keeps the keys of stored, the record FillRecord is storing as the next
  // of FilledRecords, index by index (none when one is refused); drops
  // every kept key once an index's keys would outgrow a batch.
  void KeepFilledKeys(std::span<const std::uint8_t> stored);
  // After a fill: writes the data file's dirty records back when the
  // table has outgrown the file's cache.
  void WriteFilledTail();
};

}  // namespace brisel
