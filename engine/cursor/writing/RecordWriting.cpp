#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorReading.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/KeyEncoding.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

using TKeyBuffer = std::array<std::uint8_t, MaxIndexKeySize>;

void ClearRecord(TRecord& record) { std::memset(record.Data(), 0, static_cast<std::size_t>(record.Size())); }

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

TCursorWriting::TCursorWriting(TDataCursor& cursor, const TCursorState& state, TCursorFields& fields)
    : Cursor(cursor), State(state), Fields(fields) {}

TCursorWriting::~TCursorWriting() = default;

// ---------------------------------------------------------------------------
// Identity and hash

void TCursorWriting::AssignAutoIncValues(std::span<std::uint8_t> record, bool afterWrite) {
  TDataTable& table = *Cursor.Table();
  for (const TFieldDefinition& field : Fields.Defs()) {
    if (field.DataType != TDataType::Integer || field.SubType != TSubType::AutoInc) continue;
    bool isNull = true;
    std::array<std::uint8_t, 4> value{};
    Cursor.GetPhysicalField(field.FieldNo, record, isNull, value);
    if (!afterWrite) {
      if (!isNull) continue;
      StoreInt32(value.data(), NextCounterValue(table.GetLastAutoIncValue()));
      Cursor.PutPhysicalField(field.FieldNo, record, false, std::span<const std::uint8_t>(value));
    } else if (!isNull) {
      table.SetLastAutoIncValue(LaterCounterValue(table.GetLastAutoIncValue(), LoadInt32(value.data())));
    }
  }
  if (afterWrite) Cursor.GetSession().SetLastAutoIncValue(table.GetLastAutoIncValue());
}

void TCursorWriting::AssignRecordID(std::span<std::uint8_t> record, bool afterWrite) {
  TDataTable& table = *Cursor.Table();
  if (!afterWrite) {
    if (!Cursor.KeepRecordIDs()) TCursorBuffers::SetRecordID(record, NextCounterValue(table.GetLastRecordID()));
    return;
  }
  table.SetLastRecordID(LaterCounterValue(table.GetLastRecordID(), TCursorBuffers::GetRecordID(record)));
}

TMD5Digest TCursorWriting::CalcRecordHash(std::span<const std::uint8_t> record) const {
  const auto length = static_cast<std::size_t>(Cursor.GetRecordSize());
  constexpr std::size_t first = RecordOffsets::FirstField;
  if (length <= first || record.size() < length) return MD5DigestOfBuffer(nullptr, 0);
  if (Cursor.Table()->GetBlobFieldCount() == 0 && !Cursor.ResultSet())
    return MD5DigestOfBuffer(record.data() + first, length - first);
  // BLOB references and hidden columns stay out: only the fields a change
  // of the record's values shows in.
  TRecord& scratch = Cursor.HashRecord();
  ClearRecord(scratch);
  for (const TFieldDefinition& field : Fields.Defs()) {
    if (field.DataType == TDataType::Blob || field.HiddenColumn) continue;
    const std::size_t offset = field.Offset;
    const std::size_t count = std::size_t{field.PhysicalSize} + 1;
    if (offset + count > length || offset + count > static_cast<std::size_t>(scratch.Size())) continue;
    std::memcpy(scratch.Data() + offset, record.data() + offset, count);
  }
  return MD5DigestOfBuffer(scratch.Data() + first, length - first);
}

// ---------------------------------------------------------------------------
// Edits

std::uint16_t TCursorWriting::GetCurrentRecord(std::span<std::uint8_t> record, bool lock) {
  if (!lock) return Cursor.Navigation().Reading().GetCurrentRecord(record);
  TReadBracket bracket(Cursor);
  // The edit starts from the record as the check above left it: when
  // another process changed or deleted it, that is 8708 even where the
  // cursor now stands at an end.
  TRecord& current = Cursor.CurrentRecord();
  CopyRecord(Cursor.SavedRecord(), current);
  const std::int32_t recordNo = TCursorBuffers::GetRecordNo(RecordBytes(current));
  bool locked = false;
  if (recordNo > 0) {
    if (Cursor.GetSession().LockProtocol() == TLockProtocol::Pessimistic) {
      LockRecordAndSync(recordNo);
      locked = LocksApply();
    }
    if (!StillAsRead(record)) {
      if (locked) UnlockRecord(recordNo);
      Cursor.RaiseError(BRISEL_KEYORRECDELETED);
    }
  }
  const std::uint16_t result = Cursor.Navigation().Reading().GetCurrentRecord(record);
  // No record, no edit: an answer the caller takes as "no record" leaves
  // nothing locked.
  if (result != 0 && locked) UnlockRecord(recordNo);
  if (result == 0 && locked) EditLock = recordNo;
  return result;
}

bool TCursorWriting::StillAsRead(std::span<const std::uint8_t> image) const {
  if (Cursor.Exclusive()) return true;
  const std::span<const std::uint8_t> current = RecordBytes(Cursor.CurrentRecord());
  return TCursorBuffers::GetRecordStatus(current) != RecordStatus::Deleted &&
         SameMD5Digest(TCursorBuffers::GetRecordHash(image), TCursorBuffers::GetRecordHash(current));
}

void TCursorWriting::CancelRecord() {
  ReleaseEditLock();
  ClearRecord(Cursor.SavedRecord());
}

void TCursorWriting::ReleaseEditLock() {
  // The table's record locks serve every cursor of the process: only the
  // lock this cursor's edit took is this cursor's to give back.
  const std::int32_t recordNo = EditLock;
  EditLock = 0;
  if (recordNo > 0 && LocksApply() && Cursor.Table()->IsRecordLocked(recordNo)) UnlockRecord(recordNo);
}

// ---------------------------------------------------------------------------
// What every change shares

void TCursorWriting::Trigger(TTriggerKind kind, std::int32_t recordNo, std::span<std::uint8_t> newImage,
                             std::span<std::uint8_t> oldImage) {
  if (Cursor.NoTriggers()) return;
  Cursor.Engine().DoTrigger(kind, Cursor.GetSession(), &Cursor.Directory(), &Cursor, recordNo, newImage, oldImage);
}

bool TCursorWriting::RetryWanted(TRecordOperation operation, std::int32_t recordNo, std::span<std::uint8_t> record,
                                 const std::exception& error) {
  if (Cursor.NoTriggers()) return false;
  switch (Cursor.Engine().DoRecordError(operation, Cursor.GetSession(), &Cursor.Directory(), &Cursor, recordNo, record,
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
  if (Cursor.NoTriggers()) return;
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
  const bool inTransaction = Cursor.InTransaction();
  WithFinally(
      [&] {
        if (inTransaction)
          Cursor.SyncWithTable();
        else
          WriteLockAndSync();
        change();
      },
      [&] {
        if (!inTransaction) WriteUnlock();
      });
}

void TCursorWriting::SaveIndexChoice() {
  Choice.Save(Cursor.Keys(), Cursor.BTree());
  ChosenKeyKept = false;
  const TCursorBTree& tree = Cursor.BTree();
  if (const std::uint8_t* key = tree.GetCurrentKey();
      key != nullptr && tree.ScratchPage() != nullptr && tree.ScratchPage()->BlockNumber() > 0) {
    std::memcpy(ChosenKey.data(), key, Cursor.Keys().KeySize());
    ChosenKeyKept = true;
  }
}

void TCursorWriting::RestoreIndexChoice() { Choice.Restore(Cursor.Keys(), Cursor.BTree()); }

void TCursorWriting::AfterChange(bool reposition, std::int32_t recordNo, bool live, bool changed) {
  RestoreIndexChoice();
  TCursorNavigation& navigation = Cursor.Navigation();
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
    Cursor.Navigation().ResyncPosition();
  } else if (changed && ChosenKeyKept && Choice.Index() != TDataCursor::RecordOrder) {
    // The leaf under the position may have changed: the cursor stands on
    // its entry again (on the next one when the change took it away).
    navigation.SetToKey(ChosenKey.data(), true, true);
  }
}

void TCursorWriting::BuildStoredKey(std::span<const std::uint8_t> record, std::uint8_t* key) const {
  TCursorKeys& keys = Cursor.Keys();
  const TFieldKeyStatus status = keys.BuildKey(record.data(), key);
  // The names are only wanted by the error: every key of every write comes
  // through here.
  if (status == TFieldKeyStatus::Exact) return;
  CheckStoredFieldKey(status, {.DatabaseName = Cursor.Directory().GetDisplayName(),
                               .TableName = Cursor.GetDisplayName(),
                               .IndexName = keys.ActiveIndex() == 0 ? std::string(TCursorDefinitions::PrimaryIndexName)
                                                                    : keys.IndexName()});
}

void TCursorWriting::CheckUniqueKeys(std::span<const std::uint8_t> image, const TRecord* previous) {
  TKeyBuffer key{};
  TKeyBuffer oldKey{};
  const std::uint8_t count = Cursor.GetSecondaryIndexCount();
  for (std::uint8_t n = 0; n <= count; ++n) {
    if (!Cursor.BTree().IsUniqueIndex(n)) continue;
    Cursor.Keys().SelectIndex(n);
    BuildStoredKey(image, key.data());
    if (previous != nullptr) {
      Cursor.Keys().BuildKey(previous->Data(), oldKey.data());
      if (Cursor.CompareKeys(key.data(), oldKey.data(), Cursor.Keys().KeySize()) == 0) continue;
    }
    if (Cursor.BTree().KeyExists(key.data())) Cursor.BTree().RaiseDuplicateKey();
  }
}

TRecord& TCursorWriting::FetchForWrite(std::int32_t recordNo, bool alloc) {
  // Under the table's write lock (or a transaction's) no other process
  // changes the table, so a fetch never has to start over; the loop only
  // serves the test hook that pretends otherwise.
  TRecord* record = nullptr;
  if (alloc) {
    while (!Cursor.Buffers().AllocRecord(record)) {}
  } else {
    while (!Cursor.Buffers().GetRecordBuffer(recordNo, false, 0, true, record)) {}
  }
  return *record;
}

void TCursorWriting::CloseTriggerBlobs() {
  // A trigger may open the before-image's BLOBs to read the old values.
  if (Cursor.NoTriggers() || Cursor.Table()->GetBlobFieldCount() == 0) return;
  try {
    Cursor.Blobs().CloseRecordBlobs(RecordBytes(Cursor.SavedRecord()), true);
  } catch (const EBriselEngineError&) {
    // The change's own outcome is what the caller sees.
  }
}

// ---------------------------------------------------------------------------
// Insert

void TCursorWriting::AppendRecord(std::span<std::uint8_t> record, const TInsertFlags& flags) {
  Cursor.Definitions().CheckWritable();
  TRecord& saved = Cursor.SavedRecord();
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
                       RecordBytes(Cursor.CurrentRecord()), RecordBytes(saved), record);
        },
        [&] { ClearRecord(saved); });
    return;
  }
}

std::int32_t TCursorWriting::InsertOnce(std::span<std::uint8_t> record, const TInsertFlags& flags) {
  std::int32_t recordNo = 0;
  UnderWriteLock([&] {
    recordNo = Cursor.Buffers().GetNextFreeRecord();
    Cursor.SavedRecord().SetBlockNumber(recordNo);
    LockRecordAndSync(recordNo);
    SaveIndexChoice();
    StoreAndSettle([&] { StoreNewRecord(record, recordNo, flags); },
                   [&](bool stored) {
                     AfterChange(flags.Reposition, recordNo, stored, stored);
                     UnlockRecord(recordNo);
                   });
  });
  return recordNo;
}

void TCursorWriting::StoreNewRecord(std::span<std::uint8_t> record, std::int32_t recordNo, const TInsertFlags& flags) {
  TDataTable& table = *Cursor.Table();
  TCursorFields& fields = Fields;
  TRecord& work = Cursor.WorkRecord();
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
        if (hasBlobs) Cursor.Blobs().CopyBlobHandles(stored, image, true);
        std::copy_n(image.begin(), std::min(image.size(), stored.size()), stored.begin());
        TCursorBuffers::SetRecordStatus(stored, Cursor.PrivateCopy() ? RecordStatus::PrivateLive : RecordStatus::Live);
        slot.MarkDirty();
        table.IncRecordCount();
        if (fields.HasAutoInc()) AssignAutoIncValues(stored, true);
        AssignRecordID(stored, true);
        TKeyBuffer key{};
        const std::uint8_t count = Cursor.GetSecondaryIndexCount();
        for (std::uint8_t n = 0; n <= count; ++n) {
          Cursor.Keys().SelectIndex(n);
          BuildStoredKey(stored, key.data());
          Cursor.AddKey(key.data(), recordNo);
        }
        Cursor.TextIndex().AddTextIndexWords(slot);
        if (hasBlobs) {
          Cursor.SyncBlobHandles(stored, true, true);
          Cursor.Blobs().StampModifiedBlobs(stored, true);
          blobWritten = Cursor.SaveModifiedBlobs();
          Cursor.SyncBlobHandles(stored, false, true);
          Cursor.FreeAllBlobs(false, false);
        }
        CopyRecord(work, slot);
      },
      [&] { Cursor.Buffers().ReleaseRecordBuffer(&slot); });
  FlushBuffers(false, false, blobWritten, true, true);
  change.Keep();
  // The cursor's record becomes the new one only once it is in the table.
  CopyRecord(Cursor.CurrentRecord(), work);
  TCursorBuffers::SetRecordNo(RecordBytes(Cursor.CurrentRecord()), recordNo);
  if (record.size() >= RecordOffsets::RecordID) TCursorBuffers::SetRecordNo(record, recordNo);
}

// ---------------------------------------------------------------------------
// Post

void TCursorWriting::ModifyRecord(std::span<std::uint8_t> record, const TModifyFlags& flags) {
  const auto [unlock, skipUniqueCheck, reposition] = flags;
  Cursor.Definitions().CheckWritable();
  TRecord& saved = Cursor.SavedRecord();
  for (;;) {
    const std::int32_t currentNo = TCursorBuffers::GetRecordNo(RecordBytes(Cursor.CurrentRecord()));
    Trigger(TTriggerKind::BeforeUpdate, currentNo, record, RecordBytes(saved));
    const std::int32_t savedNo = TCursorBuffers::GetRecordNo(RecordBytes(saved));
    std::int32_t recordNo = 0;
    try {
      recordNo = UpdateOnce(record, unlock, skipUniqueCheck, reposition);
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
                       RecordBytes(Cursor.WorkRecord()), RecordBytes(saved), record);
        },
        [&] { CloseTriggerBlobs(); });
    ClearRecord(saved);
    return;
  }
}

std::int32_t TCursorWriting::UpdateOnce(std::span<std::uint8_t> record, bool unlock, bool skipUniqueCheck,
                                        bool reposition) {
  const bool optimistic = Cursor.GetSession().LockProtocol() == TLockProtocol::Optimistic;
  const std::int32_t savedNo = TCursorBuffers::GetRecordNo(RecordBytes(Cursor.SavedRecord()));
  std::int32_t recordNo = 0;
  UnderWriteLock([&] {
    bool locked = false;
    if (optimistic && !Cursor.Exclusive()) {
      // The record must still be the one the edit started from.
      if (!StillAsRead(RecordBytes(Cursor.SavedRecord()))) Cursor.RaiseError(BRISEL_KEYORRECDELETED);
      LockRecordAndSync(savedNo);
      locked = true;
    }
    recordNo = TCursorBuffers::GetRecordNo(RecordBytes(Cursor.CurrentRecord()));
    // A post needs a record to write over.
    if (recordNo <= 0) Cursor.RaiseError(BRISEL_NOCURRREC);
    SaveIndexChoice();
    StoreAndSettle([&] { StoreChangedRecord(record, recordNo, skipUniqueCheck); },
                   [&](bool stored) {
                     AfterChange(reposition, recordNo, true, stored);
                     if (locked) UnlockRecord(savedNo);
                   });
    if (unlock && !optimistic) ReleaseEditLock();
  });
  return recordNo;
}

void TCursorWriting::StoreChangedRecord(std::span<std::uint8_t> record, std::int32_t recordNo, bool skipUniqueCheck) {
  TDataTable& table = *Cursor.Table();
  TRecord& current = Cursor.CurrentRecord();
  TRecord& work = Cursor.WorkRecord();
  CopyInto(work, record);
  work.SetBlockNumber(recordNo);
  const std::span<std::uint8_t> image = RecordBytes(work);
  if (Fields.HasConstraints()) CheckConstraints(image);
  if (!Cursor.KeepRecordIDs()) TCursorBuffers::SetRecordID(image, TCursorBuffers::GetRecordID(RecordBytes(current)));
  if (!Cursor.PrivateCopy()) TCursorBuffers::SetRecordHash(image, CalcRecordHash(image));
  if (!skipUniqueCheck) CheckUniqueKeys(image, &current);

  TTableChangeScope change(table);
  TRecord& slot = FetchForWrite(recordNo, false);
  bool indexChanged = false;
  const bool hasBlobs = table.GetBlobFieldCount() > 0;
  bool blobWritten = false;
  WithFinally(
      [&] {
        const std::span<std::uint8_t> stored = RecordBytes(slot);
        std::copy_n(image.begin(), std::min(image.size(), stored.size()), stored.begin());
        TCursorBuffers::SetRecordStatus(stored, Cursor.PrivateCopy() ? RecordStatus::PrivateLive : RecordStatus::Live);
        slot.MarkDirty();
        AssignRecordID(stored, true);
        TKeyBuffer key{};
        TKeyBuffer oldKey{};
        const std::uint8_t count = Cursor.GetSecondaryIndexCount();
        for (std::uint8_t n = 0; n <= count; ++n) {
          Cursor.Keys().SelectIndex(n);
          BuildStoredKey(stored, key.data());
          Cursor.Keys().BuildKey(current.Data(), oldKey.data());
          if (Cursor.CompareKeys(key.data(), oldKey.data(), Cursor.Keys().KeySize()) == 0) continue;
          Cursor.BTree().ReplaceKey(oldKey.data(), key.data(), recordNo);
          indexChanged = true;
        }
        if (Cursor.TextIndex().UpdateTextIndexWords(slot, current)) indexChanged = true;
        if (hasBlobs) {
          Cursor.Blobs().StampModifiedBlobs(stored, true);
          blobWritten = Cursor.SaveModifiedBlobs();
          Cursor.SyncBlobHandles(stored, false, true);
          Cursor.FreeAllBlobs(false, false);
        }
        CopyRecord(work, slot);
        TCursorBuffers::SetRecordNo(RecordBytes(work), recordNo);
      },
      [&] { Cursor.Buffers().ReleaseRecordBuffer(&slot); });
  FlushBuffers(false, false, blobWritten, indexChanged, true);
  change.Keep();
  CopyRecord(current, work);
}

// ---------------------------------------------------------------------------
// Delete

void TCursorWriting::DeleteRecord(std::span<std::uint8_t> record, bool reposition) {
  Cursor.Definitions().CheckWritable();
  TRecord& saved = Cursor.SavedRecord();
  for (;;) {
    CopyRecord(saved, Cursor.CurrentRecord());
    const std::int32_t savedNo = TCursorBuffers::GetRecordNo(RecordBytes(saved));
    Trigger(TTriggerKind::BeforeDelete, savedNo, RecordBytes(Cursor.CurrentRecord()), RecordBytes(saved));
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
    TRecord& work = Cursor.WorkRecord();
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
  const TCursorNavigation& navigation = Cursor.Navigation();
  // Asked of the cursor as the caller knows it, before any lock: with no
  // current record there is nothing to lock. A record that went away
  // meanwhile is the change check's 8708 below.
  if (navigation.BeforeFirst() && navigation.AfterLast()) {
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    Cursor.RaiseError(BRISEL_NOCURRREC);
  }
  UnderWriteLock([&] {
    const std::int32_t savedNo = TCursorBuffers::GetRecordNo(RecordBytes(Cursor.SavedRecord()));
    LockRecordAndSync(savedNo);
    if (!StillAsRead(record)) {
      UnlockRecord(savedNo);
      Cursor.RaiseError(BRISEL_KEYORRECDELETED);
    }
    const std::int32_t recordNo = TCursorBuffers::GetRecordNo(RecordBytes(Cursor.CurrentRecord()));
    SaveIndexChoice();
    StoreAndSettle([&] { RemoveRecord(recordNo); },
                   [&](bool deleted) {
                     AfterChange(reposition, recordNo, !deleted, deleted);
                     UnlockRecord(savedNo);
                   });
  });
}

void TCursorWriting::RemoveRecord(std::int32_t recordNo) {
  TDataTable& table = *Cursor.Table();
  TRecord& current = Cursor.CurrentRecord();
  TTableChangeScope change(table);
  TRecord& slot = FetchForWrite(recordNo, false);
  const bool hasBlobs = table.GetBlobFieldCount() > 0;
  bool blobWritten = false;
  WithFinally(
      [&] {
        const std::span<std::uint8_t> stored = RecordBytes(slot);
        const std::span<const std::uint8_t> image = RecordBytes(current);
        std::copy_n(image.begin(), std::min(image.size(), stored.size()), stored.begin());
        TKeyBuffer key{};
        const std::uint8_t count = Cursor.GetSecondaryIndexCount();
        for (std::uint8_t n = 0; n <= count; ++n) {
          Cursor.Keys().SelectIndex(n);
          Cursor.Keys().BuildKey(slot.Data(), key.data());
          Cursor.BTree().RemoveKey(key.data());
        }
        table.DecRecordCount();
        if (hasBlobs) Cursor.Blobs().ClearRecordBlobs(stored);
        Cursor.TextIndex().RemoveTextIndexWords(slot);
        if (hasBlobs) {
          Cursor.Blobs().StampModifiedBlobs(stored, true);
          blobWritten = Cursor.SaveModifiedBlobs();
          Cursor.SyncBlobHandles(stored, false, true);
          Cursor.FreeAllBlobs(false, false);
        }
        Cursor.Buffers().FreeRecord(slot);
        CopyRecord(Cursor.WorkRecord(), slot);
      },
      [&] { Cursor.Buffers().ReleaseRecordBuffer(&slot); });
  FlushBuffers(false, false, blobWritten, true, true);
  change.Keep();
  CopyRecord(current, Cursor.WorkRecord());
}

// ---------------------------------------------------------------------------
// Locks and buffers

bool TCursorWriting::LocksApply() const { return !Cursor.Exclusive() && !Cursor.ReadOnlyMedia(); }

void TCursorWriting::LockRecordAndSync(std::int32_t recordNo) {
  if (!LocksApply()) return;
  if (recordNo == 0) recordNo = TCursorBuffers::GetRecordNo(RecordBytes(Cursor.CurrentRecord()));
  const bool changed = Cursor.Table()->LockRecord(recordNo);
  if (changed || Cursor.TableChanged()) Cursor.Resynchronize();
}

void TCursorWriting::UnlockRecord(std::int32_t recordNo) {
  if (!LocksApply()) return;
  Cursor.Table()->UnlockRecord(recordNo);
}

void TCursorWriting::LockTable() {
  if (!LocksApply()) return;
  const bool changed = Cursor.Table()->LockTable();
  if (changed || Cursor.TableChanged()) Cursor.Resynchronize();
}

void TCursorWriting::UnlockTable() {
  if (!LocksApply()) return;
  Cursor.Table()->UnlockTable();
}

bool TCursorWriting::LockSemaphore(std::int32_t semaphore) { return Cursor.Table()->LockSemaphore(semaphore); }

bool TCursorWriting::UnlockSemaphore(std::int32_t semaphore) { return Cursor.Table()->UnlockSemaphore(semaphore); }

void TCursorWriting::WriteLockAndSync() {
  if (!LocksApply()) return;
  const bool changed = Cursor.Table()->WriteLock();
  if (changed || Cursor.TableChanged()) Cursor.Resynchronize();
}

void TCursorWriting::WriteUnlock() {
  if (!LocksApply()) return;
  Cursor.Table()->WriteUnlock();
}

void TCursorWriting::FlushBuffers(bool force, bool trim, bool blobHeader, bool indexHeader, bool dataHeader) {
  TDataTable& table = *Cursor.Table();
  if (force || !Cursor.Exclusive())
    table.FlushBuffers(trim, dataHeader, indexHeader, blobHeader, false);
  else
    table.MarkHeadersModified(dataHeader, indexHeader, blobHeader);
  Cursor.SaveChangeCounters();
}

void TCursorWriting::FlushOSBuffers() { Cursor.Table()->FlushOSBuffers(); }

void TCursorWriting::DiscardBuffers(bool trim, bool reloadHeaders, bool reloadIndexDefinitions) {
  Cursor.Table()->DiscardBuffers(trim, reloadHeaders, reloadIndexDefinitions);
}

// ---------------------------------------------------------------------------
// The front class's forwards

TMD5Digest TDataCursor::CalcRecordHash(std::span<const std::uint8_t> record) const {
  return Writing().CalcRecordHash(record);
}
void TDataCursor::AppendRecord(std::span<std::uint8_t> record, const TInsertFlags& flags) {
  Half->AppendRecord(record, flags);
}
void TDataCursor::ModifyRecord(std::span<std::uint8_t> record, const TModifyFlags& flags) {
  Half->ModifyRecord(record, flags);
}
void TDataCursor::CancelRecord() { Half->CancelRecord(); }
void TDataCursor::DeleteRecord(std::span<std::uint8_t> record, bool reposition) {
  Half->DeleteRecord(record, reposition);
}
void TDataCursor::UnlockRecord(std::int32_t recordNo, bool localOnly) { Half->UnlockRecord(recordNo, localOnly); }
void TDataCursor::LockTable() { Half->LockTable(); }
void TDataCursor::UnlockTable() { Half->UnlockTable(); }
bool TDataCursor::LockSemaphore(std::int32_t semaphore) { return Half->LockSemaphore(semaphore); }
bool TDataCursor::UnlockSemaphore(std::int32_t semaphore) { return Half->UnlockSemaphore(semaphore); }
void TDataCursor::FlushBuffers(bool force, bool trim, bool blobHeader, bool indexHeader, bool dataHeader) {
  Half->FlushBuffers(force, trim, blobHeader, indexHeader, dataHeader);
}
void TDataCursor::FlushOSBuffers() { Half->FlushOSBuffers(); }

}  // namespace brisel
