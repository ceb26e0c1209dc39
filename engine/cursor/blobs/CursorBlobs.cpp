#include "engine/cursor/blobs/CursorBlobs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

// A BLOB field's bytes from its offset: presence, handle, version stamp.
constexpr std::size_t HandleInField = 1;
constexpr std::size_t VersionInField = 5;
constexpr std::size_t BlobFieldBytes = 9;

// Under the record write no other process changes the table, so a block
// fetch that reports a change can only be one that dropped the caches;
// a few tries settle it.
constexpr int FetchTries = 4;

std::int32_t FieldHandle(const TFieldDefinition& field, std::span<const std::uint8_t> record) {
  return LoadInt32(record.data() + field.Offset + HandleInField);
}

std::int32_t FieldVersion(const TFieldDefinition& field, std::span<const std::uint8_t> record) {
  return LoadInt32(record.data() + field.Offset + VersionInField);
}

void SetFieldHandle(const TFieldDefinition& field, std::span<std::uint8_t> record, std::int32_t handle) {
  StoreInt32(record.data() + field.Offset + HandleInField, handle);
}

void SetFieldVersion(const TFieldDefinition& field, std::span<std::uint8_t> record, std::int32_t version) {
  StoreInt32(record.data() + field.Offset + VersionInField, version);
}

void SetFieldPresent(const TFieldDefinition& field, std::span<std::uint8_t> record, bool present) {
  record[field.Offset] = present ? 1 : 0;
}

bool FitsRecord(const TFieldDefinition& field, std::size_t recordSize) {
  return field.Offset >= RecordOffsets::FirstField && field.Offset + BlobFieldBytes <= recordSize;
}

// A fetched block, released when the holder goes.
class TPinnedBlock {
 public:
  explicit TPinnedBlock(TCursorBuffers& buffers) : Buffers(buffers) {}
  ~TPinnedBlock() { Release(); }
  TPinnedBlock(const TPinnedBlock&) = delete;
  TPinnedBlock& operator=(const TPinnedBlock&) = delete;
  TBlock* operator->() const { return Block; }
  TBlock* Get() const { return Block; }
  void Reset(TBlock* block) {
    Release();
    Block = block;
  }
  void Release() {
    if (Block != nullptr) Buffers.ReleaseBlobBlock(Block);
    Block = nullptr;
  }

 private:
  TCursorBuffers& Buffers;
  TBlock* Block = nullptr;
};

}  // namespace

TCursorBlobs::TCursorBlobs(TDataCursor& owner, TCursorState& state, TCursorSync& sync, TBufferClient& client,
                           const TCursorFields& fields, TCursorBuffers& buffers, TCursorKeys& keys, TCursorBTree& btree,
                           const TCursorTextIndex& textIndex, const TCursorDefinitions& definitions)
    : Owner(owner),
      State(state),
      Sync(sync),
      Client(client),
      Fields(fields),
      Buffers(buffers),
      Keys(keys),
      Tree(btree),
      TextIndex(textIndex),
      Definitions(definitions) {}

TCursorBlobs::~TCursorBlobs() = default;

void TCursorBlobs::Clear() {
  Blobs.clear();
  ReleaseHeldValues();
}

// ---------------------------------------------------------------------------
// The list of open BLOBs

const TFieldDefinition& TCursorBlobs::BlobFieldDef(std::int32_t fieldNo, bool physical, std::size_t recordSize) const {
  const TFieldDefinition& field = physical ? Fields.GetPhysicalFieldDef(fieldNo) : Fields.GetFieldDef(fieldNo);
  if (field.DataType != TDataType::Blob) State.RaiseError(BRISEL_NOTABLOB, {.FieldName = field.FieldName});
  if (!FitsRecord(field, recordSize)) State.RaiseError(BRISEL_FILECORRUPT);
  return field;
}

std::int32_t TCursorBlobs::IndexOf(std::int32_t handle) const {
  if (handle >= 0) return -1;
  for (std::size_t n = 0; n < Blobs.size(); ++n)
    if (Blobs[n].Handle == handle) return static_cast<std::int32_t>(n);
  return -1;
}

TBlobBuffer* TCursorBlobs::FindOpenBlob(std::int32_t handle) const {
  const std::int32_t n = IndexOf(handle);
  return n < 0 ? nullptr : Blobs[static_cast<std::size_t>(n)].Blob.get();
}

TCursorBlobs::TOpenBlob& TCursorBlobs::OpenedBy(const TFieldDefinition& field, std::span<const std::uint8_t> record) {
  const std::int32_t n = IndexOf(FieldHandle(field, record));
  if (n < 0) State.RaiseError(BRISEL_INVALIDBLOBHANDLE);
  return Blobs[static_cast<std::size_t>(n)];
}

std::int32_t TCursorBlobs::NewHandle() {
  // -1, -2, ... and round again; at most 128 are taken at a time, so a free
  // one is always near.
  for (;;) {
    LastHandle = LastHandle == std::numeric_limits<std::int32_t>::max() ? 1 : LastHandle + 1;
    if (IndexOf(-LastHandle) < 0) return -LastHandle;
  }
}

void TCursorBlobs::Remove(std::int32_t handle) {
  const std::int32_t n = IndexOf(handle);
  if (n >= 0) Blobs.erase(Blobs.begin() + n);
}

std::vector<TMemoTexts> TCursorBlobs::MemoTexts(std::int32_t fieldNo, const TRecord& record) const {
  // Every post of a record with an indexed memo asks: most open none.
  if (Blobs.empty()) return {};
  const std::span<const std::uint8_t> bytes(record.Data(), static_cast<std::size_t>(record.Size()));
  const TFieldDefinition& field = BlobFieldDef(fieldNo, true, bytes.size());
  const TBlobBuffer* blob = FindOpenBlob(FieldHandle(field, bytes));
  if (blob == nullptr || !blob->Modified) return {};
  const auto text = [](const std::vector<std::uint8_t>& data) {
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
  };
  return {{text(blob->LoadedCopy()), text(blob->Data())}};
}

// ---------------------------------------------------------------------------
// Opening

std::int32_t TCursorBlobs::OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                                    std::uint8_t mode) {
  // LocalOnly is the front's: this part only ever opens here.
  const bool internal = flags.Internal;
  const bool physical = flags.Physical;
  // The engine's own openings run inside a record write, which holds the
  // table's locks already.
  TReadBracket bracket(Sync, State, !internal);
  const TFieldDefinition& field = BlobFieldDef(fieldNo, physical, record.size());
  const std::int32_t handle = FieldHandle(field, record);
  if (TBlobBuffer* open = FindOpenBlob(handle); open != nullptr) {
    if (mode == ReadWriteMode && open->Internal && !internal)
      open->Internal = false;
    else
      open->IncOpenCount();
    return open->DataSize();
  }
  std::unique_ptr<TBlobBuffer> blob = NewBlob(field, record, handle, mode, internal);
  if (LoadBlob(*blob)) {
    // The chain was rewritten since the record was read: the record as it
    // is now says which chain and stamp to read.
    const std::int32_t recordNo = blob->RecordNo;
    if (recordNo <= 0) State.RaiseError(BRISEL_MEMOCORRUPT);
    TRecord* stored = nullptr;
    for (int tries = 0; stored == nullptr; ++tries) {
      if (tries == FetchTries) State.RaiseError(BRISEL_MEMOCORRUPT);
      Buffers.GetRecordBuffer(recordNo, false, 0, true, stored);
    }
    const std::span<const std::uint8_t> image = RecordBytes(*stored);
    const bool same = TCursorBuffers::GetRecordStatus(image) != RecordStatus::Deleted &&
                      TCursorBuffers::GetRecordID(image) == TCursorBuffers::GetRecordID(record) &&
                      FitsRecord(field, image.size());
    const std::int32_t storedHandle = same ? FieldHandle(field, image) : 0;
    const std::int32_t storedVersion = same ? FieldVersion(field, image) : 0;
    Buffers.ReleaseRecordBuffer(stored);
    if (!same) State.RaiseError(BRISEL_KEYORRECDELETED);
    SetFieldHandle(field, record, storedHandle);
    SetFieldVersion(field, record, storedVersion);
    blob->StoredHandle = storedHandle;
    blob->VersionStamp = storedVersion;
    if (LoadBlob(*blob)) State.RaiseError(BRISEL_MEMOCORRUPT);
  }
  // The full-text index takes a memo's old words from what it held when
  // opened.
  if (TextIndex.IsTextIndexField(field.FieldNo)) blob->KeepLoadedCopy();
  return AddOpenBlob(std::move(blob), record);
}

std::int32_t TCursorBlobs::AdoptRemoteBlob(std::int32_t fieldNo, std::span<std::uint8_t> record,
                                           const TBlobOpenFlags& flags, std::uint8_t mode, std::int32_t remoteHandle,
                                           std::span<const std::uint8_t> data) {
  const TFieldDefinition& field = BlobFieldDef(fieldNo, flags.Physical, record.size());
  const std::int32_t handle = FieldHandle(field, record);
  std::unique_ptr<TBlobBuffer> blob = NewBlob(field, record, handle, mode, flags.Internal);
  blob->RemoteHandle = remoteHandle;
  blob->ReserveData(static_cast<std::int64_t>(data.size()));
  blob->MutableData().assign(data.begin(), data.end());
  blob->Modified = false;
  return AddOpenBlob(std::move(blob), record);
}

std::unique_ptr<TBlobBuffer> TCursorBlobs::NewBlob(const TFieldDefinition& field, std::span<const std::uint8_t> record,
                                                   std::int32_t handle, std::uint8_t mode, bool internal) {
  if (handle < 0) State.RaiseError(BRISEL_INVALIDBLOBOFFSET);
  if (Blobs.size() >= MaxOpenBlobs) State.RaiseError(BRISEL_OPENBLOBLIMIT);
  auto blob = std::make_unique<TBlobBuffer>(&Owner);
  DescribeBlob(*blob, field, record, handle, mode, internal);
  return blob;
}

void TCursorBlobs::DescribeBlob(TBlobBuffer& blob, const TFieldDefinition& field, std::span<const std::uint8_t> record,
                                std::int32_t handle, std::uint8_t mode, bool internal) const {
  blob.FieldDef = &field;
  blob.StoredHandle = handle;
  blob.RecordNo = TCursorBuffers::GetRecordNo(record);
  blob.OpenMode = mode;
  blob.Internal = internal;
  blob.VersionStamp = FieldVersion(field, record);
}

std::int32_t TCursorBlobs::AddOpenBlob(std::unique_ptr<TBlobBuffer> blob, std::span<std::uint8_t> record) {
  const TFieldDefinition& field = *blob->FieldDef;
  blob->IncOpenCount();
  const std::int32_t size = blob->DataSize();
  const std::int32_t openHandle = NewHandle();
  Blobs.push_back({openHandle, std::move(blob)});
  SetFieldHandle(field, record, openHandle);
  SetFieldPresent(field, record, size != 0);
  return size;
}

std::int32_t TCursorBlobs::ReadAheadFor(std::int32_t size, std::int32_t done) const {
  const std::int32_t capacity = Buffers.GetBlobBlockDataSize();
  if (capacity <= 0 || size <= done) return 1;
  return std::max<std::int32_t>(1, (size - done + capacity - 1) / capacity);
}

void TCursorBlobs::CheckNextBlock(std::int32_t blockNo) const {
  if (blockNo < 0 || blockNo > Definitions.GetBlobFileBlockCount()) State.RaiseError(BRISEL_MEMOCORRUPT);
}

bool TCursorBlobs::LoadBlob(TBlobBuffer& blob) {
  std::vector<std::uint8_t>& data = blob.MutableData();
  if (blob.StoredHandle == 0) {
    // No chain: empty, or a value this cursor holds.
    if (const std::vector<std::uint8_t>* held = HeldValue(blob.VersionStamp)) {
      blob.ReserveData(static_cast<std::int64_t>(held->size()));
      data = *held;
    } else {
      data.clear();
    }
    blob.Modified = false;
    return false;
  }
  // A damaged handle one past the last block would have the fetch add a
  // block to the file: a read must not write.
  CheckNextBlock(blob.StoredHandle);
  TCursorBuffers& buffers = Buffers;
  TPinnedBlock block(buffers);
  TBlock* first = nullptr;
  // BLOBs read one after the other in the order they were written lie in
  // consecutive blocks: a chain that starts where the last one read ended
  // reads the blocks after it too, one read for a run of small BLOBs.
  const std::int32_t readAhead = blob.StoredHandle == NextInSequence ? SequentialReadAhead : 1;
  if (!buffers.GetBlobBlock(blob.StoredHandle, 1, readAhead, first)) return true;
  block.Reset(first);
  if (block->GetBlobVersion() != blob.VersionStamp) {
    block.Release();
    // Another process rewrote the chain: when the table changed, its
    // caches go, so that the record and chain are read fresh.
    Client.CheckForChanges();
    return true;
  }
  const std::int32_t size = block->GetBlobSize();
  const std::int32_t capacity = Buffers.GetBlobBlockDataSize();
  // A damaged first block may claim more than the whole file holds: that
  // is no reason to ask for the memory.
  if (size < 0 ||
      static_cast<std::int64_t>(size) > std::int64_t{Definitions.GetBlobFileBlockCount()} * std::max(capacity, 0))
    State.RaiseError(BRISEL_MEMOCORRUPT);
  blob.ReserveData(size);
  data.assign(static_cast<std::size_t>(size), 0);
  std::int32_t copied = 0;
  while (copied < size) {
    if (block->PinCount() > 1) State.RaiseError(BRISEL_MEMOCORRUPT);
    const std::int32_t wanted = std::min(capacity, size - copied);
    const std::int32_t got = block->ReadData(0, wanted, data.data() + copied);
    copied += got;
    if (got < wanted || copied >= size) break;
    const std::int32_t next = block->GetNextBlock();
    if (next == 0) break;
    CheckNextBlock(next);
    TBlock* following = nullptr;
    if (!buffers.GetBlobBlock(next, 1, ReadAheadFor(size, copied), following)) return true;
    block.Reset(following);
  }
  NextInSequence = block->BlockNumber() + 1;
  block.Release();
  blob.Modified = false;
  if (copied != size) State.RaiseError(BRISEL_ENDOFBLOB);
  blob.DecompressData(State.Engine());
  return false;
}

// ---------------------------------------------------------------------------
// Reading and writing in memory

void TCursorBlobs::GetBlob(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical,
                           std::int32_t& countRead, std::span<std::uint8_t> destination, std::int32_t offset) {
  countRead = 0;
  const TFieldDefinition& field = BlobFieldDef(fieldNo, physical, record.size());
  const TBlobBuffer& blob = *OpenedBy(field, record).Blob;
  const std::int64_t size = blob.DataSize();
  if (offset < 0 || offset >= size) return;
  const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(destination.size()), size - offset);
  std::memcpy(destination.data(), blob.Data().data() + offset, static_cast<std::size_t>(count));
  countRead = static_cast<std::int32_t>(count);
}

void TCursorBlobs::PutBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical,
                           std::span<const std::uint8_t> source, std::int32_t offset) {
  const TFieldDefinition& field = BlobFieldDef(fieldNo, physical, record.size());
  TOpenBlob& open = OpenedBy(field, record);
  TBlobBuffer& blob = *open.Blob;
  if (blob.OpenMode != ReadWriteMode) return;
  if (offset < 0) State.RaiseError(BRISEL_INVALIDBLOBOFFSET);
  const std::int64_t end = std::int64_t{offset} + static_cast<std::int64_t>(source.size());
  if (end > std::numeric_limits<std::int32_t>::max()) State.RaiseError(BRISEL_INVALIDBLOBOFFSET);
  blob.Modified = true;
  if (end > blob.DataSize()) blob.SetSize(static_cast<std::int32_t>(end));
  if (!source.empty()) std::memcpy(blob.MutableData().data() + offset, source.data(), source.size());
  SetFieldHandle(field, record, open.Handle);
  SetFieldPresent(field, record, blob.DataSize() != 0);
}

void TCursorBlobs::TruncateBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical,
                                std::int32_t newSize) {
  const TFieldDefinition& field = BlobFieldDef(fieldNo, physical, record.size());
  TOpenBlob& open = OpenedBy(field, record);
  TBlobBuffer& blob = *open.Blob;
  if (blob.OpenMode != ReadWriteMode) return;
  if (newSize < 0) State.RaiseError(BRISEL_INVALIDBLOBOFFSET);
  blob.Modified = true;
  blob.SetSize(newSize);
  SetFieldHandle(field, record, open.Handle);
  SetFieldPresent(field, record, newSize != 0);
}

std::int32_t TCursorBlobs::GetBlobSize(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical) {
  const TFieldDefinition& field = BlobFieldDef(fieldNo, physical, record.size());
  return OpenedBy(field, record).Blob->DataSize();
}

// ---------------------------------------------------------------------------
// Freeing

void TCursorBlobs::FreeBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool internal, bool physical) {
  (void)internal;
  SettleWrites();
  const TFieldDefinition& field = BlobFieldDef(fieldNo, physical, record.size());
  TOpenBlob& open = OpenedBy(field, record);
  TBlobBuffer& blob = *open.Blob;
  blob.DecOpenCount();
  if (blob.OpenCount > 0) return;
  SetFieldHandle(field, record, blob.StoredHandle);
  Remove(open.Handle);
}

std::size_t TCursorBlobs::FreeAllBlobs(bool all) {
  std::size_t remote = 0;
  for (std::size_t n = Blobs.size(); n-- > 0;) {
    if (!all && !Blobs[n].Blob->Internal) continue;
    if (Blobs[n].Blob->RemoteHandle != 0) ++remote;
    Blobs.erase(Blobs.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return remote;
}

void TCursorBlobs::FreeUnmodifiedBlobs(std::span<std::uint8_t> record) {
  const std::int32_t count = Fields.FieldCount();
  for (std::int32_t n = 1; n <= count; ++n) {
    const TFieldDefinition& field = Fields.GetFieldDef(n);
    if (field.DataType != TDataType::Blob || !FitsRecord(field, record.size())) continue;
    const TBlobBuffer* blob = FindOpenBlob(FieldHandle(field, record));
    if (blob == nullptr || (blob->Modified && !blob->Internal)) continue;
    FreeBlob(n, record, blob->Internal, false);
  }
}

void TCursorBlobs::OpenAllBlobs(std::span<std::uint8_t> record, bool physical) {
  const std::int32_t count = Fields.FieldCount();
  for (std::int32_t n = 1; n <= count; ++n) {
    if (Fields.GetFieldDef(n).DataType != TDataType::Blob) continue;
    // The cursor's list numbers them; a physical caller is told the same
    // field by its number among the table's fields.
    const std::int32_t fieldNo = physical ? Fields.GetFieldDef(n).FieldNo : n;
    OpenBlob(fieldNo, record, {.Physical = physical}, RecordMode);
  }
}

void TCursorBlobs::CloseRecordBlobs(std::span<std::uint8_t> record, bool physical) {
  // Every post of a table with BLOB fields asks, mostly with none open.
  if (Blobs.empty()) return;
  const std::int32_t count = physical ? State.Table()->GetFieldCount() : Fields.FieldCount();
  for (std::int32_t n = 1; n <= count; ++n) {
    const TFieldDefinition& field = physical ? Fields.GetPhysicalFieldDef(n) : Fields.GetFieldDef(n);
    if (field.DataType != TDataType::Blob || !FitsRecord(field, record.size())) continue;
    const std::int32_t handle = FieldHandle(field, record);
    TBlobBuffer* blob = FindOpenBlob(handle);
    if (blob == nullptr) continue;
    blob->DecOpenCount();
    if (blob->OpenCount > 0) continue;
    SetFieldHandle(field, record, blob->StoredHandle);
    Remove(handle);
  }
}

// ---------------------------------------------------------------------------
// Record writing

bool TCursorBlobs::Designates(const TOpenBlob& open, std::span<const std::uint8_t> record) const {
  const TFieldDefinition& field = *open.Blob->FieldDef;
  return open.Blob->OpenMode != RecordMode && FitsRecord(field, record.size()) &&
         FieldHandle(field, record) == open.Handle;
}

void TCursorBlobs::Capture(TOpenBlob& open) {
  if (open.Captured) return;
  open.Captured = true;
  open.Saved = false;
  open.OldStoredHandle = open.Blob->StoredHandle;
  open.OldVersionStamp = open.Blob->VersionStamp;
  open.OldModified = open.Blob->Modified;
}

bool TCursorBlobs::ChainCarries(const TBlobBuffer& blob) {
  if (blob.StoredHandle <= 0 || blob.StoredHandle > Definitions.GetBlobFileBlockCount()) return false;
  TBlock* block = nullptr;
  for (int tries = 0; !Buffers.GetBlobBlock(blob.StoredHandle, 1, 1, block); ++tries)
    if (tries == FetchTries) return false;
  const bool carries = block->GetBlobVersion() == blob.VersionStamp;
  Buffers.ReleaseBlobBlock(block);
  return carries;
}

void TCursorBlobs::SettleWrites() {
  for (TOpenBlob& open : Blobs) {
    open.Stamped = false;
    if (!open.Captured) continue;
    open.Captured = false;
    TBlobBuffer& blob = *open.Blob;
    // Stamps are never handed out twice: a chain carrying the stamp is
    // this write's.
    if (open.Saved && (blob.StoredHandle == 0 || ChainCarries(blob))) continue;
    blob.StoredHandle = open.OldStoredHandle;
    blob.VersionStamp = open.OldVersionStamp;
    blob.Modified = open.OldModified || open.Saved;
  }
}

void TCursorBlobs::CopyBlobHandles(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                                   bool physical) {
  SettleWrites();
  for (TOpenBlob& open : Blobs) open.CarriedHandle = 0;
  const std::int32_t count = physical ? State.Table()->GetFieldCount() : Fields.FieldCount();
  for (std::int32_t n = 1; n <= count; ++n) {
    const TFieldDefinition& field = physical ? Fields.GetPhysicalFieldDef(n) : Fields.GetFieldDef(n);
    if (field.DataType != TDataType::Blob) continue;
    if (!FitsRecord(field, source.size()) || !FitsRecord(field, destination.size())) continue;
    const std::int32_t handle = FieldHandle(field, source);
    // A BLOB open on the destination stays its value; the source's chain is
    // offered to it (SyncBlobHandles with takeNew).
    if (const std::int32_t at = IndexOf(FieldHandle(field, destination));
        at >= 0 && Blobs[static_cast<std::size_t>(at)].Blob->OpenMode != RecordMode) {
      Blobs[static_cast<std::size_t>(at)].CarriedHandle = handle;
      continue;
    }
    // So does a value held for it: a held value's record has a slot of
    // the result window, whose table is emptied before the value goes.
    if (FieldHandle(field, destination) == 0 && HeldValue(FieldVersion(field, destination)) != nullptr) continue;
    SetFieldHandle(field, destination, handle);
    // An open handle alone does not say whether the BLOB holds data.
    if (handle < 0) SetFieldPresent(field, destination, false);
    SetFieldVersion(field, destination, FieldVersion(field, source));
  }
}

// Only the BLOBs the record designates take part: another record buffer's
// open BLOB must not lend its chain to this record.
void TCursorBlobs::SyncBlobHandles(std::span<std::uint8_t> record, bool takeNew, bool physical) {
  (void)physical;
  if (takeNew) {
    SettleWrites();
    TakeNewRan = true;
  }
  for (TOpenBlob& open : Blobs) {
    TBlobBuffer& blob = *open.Blob;
    // A BLOB opened with all of its record's is only read, but its open
    // handle must not reach the table: the field gets its chain back.
    if (!takeNew && blob.OpenMode == RecordMode && FitsRecord(*blob.FieldDef, record.size()) &&
        FieldHandle(*blob.FieldDef, record) == open.Handle) {
      SetFieldHandle(*blob.FieldDef, record, blob.StoredHandle);
      continue;
    }
    if (!Designates(open, record)) continue;
    if (!takeNew) {
      SetFieldHandle(*blob.FieldDef, record, blob.StoredHandle);
      continue;
    }
    // A new record's BLOB is written into a chain of the new record's
    // own: the one its slot held, else a new one, never the chain of the
    // record the BLOB was opened from.
    Capture(open);
    blob.StoredHandle = std::max(0, open.CarriedHandle);
    blob.Modified = true;
  }
}

void TCursorBlobs::StampModifiedBlobs(std::span<std::uint8_t> record, bool physical) {
  (void)physical;
  if (!TakeNewRan) SettleWrites();
  TakeNewRan = false;
  for (TOpenBlob& open : Blobs) {
    TBlobBuffer& blob = *open.Blob;
    if (!blob.Modified || !Designates(open, record)) continue;
    Capture(open);
    blob.VersionStamp = Buffers.NextBlobVersion();
    SetFieldVersion(*blob.FieldDef, record, blob.VersionStamp);
    open.Stamped = true;
  }
}

bool TCursorBlobs::SaveModifiedBlobs() {
  bool written = false;
  for (TOpenBlob& open : Blobs) {
    TBlobBuffer& blob = *open.Blob;
    // The ones stamped for this write, all designated by the one record
    // being written.
    if (!open.Stamped) continue;
    open.Stamped = false;
    if (!blob.Modified) continue;
    open.Saved = true;
    if (blob.DataSize() == 0)
      SaveEmptyBlob(blob);
    else
      SaveBlob(blob);
    written = true;
  }
  return written;
}

TBlock* TCursorBlobs::FirstBlockForWrite(std::int32_t blockNo) {
  CheckNextBlock(blockNo);
  TBlock* block = nullptr;
  for (int tries = 0; !Buffers.GetBlobBlock(blockNo, 1, 1, block); ++tries)
    if (tries == FetchTries) State.RaiseError(BRISEL_MEMOCORRUPT);
  return block;
}

void TCursorBlobs::SaveBlob(TBlobBuffer& blob) {
  TCursorBuffers& buffers = Buffers;
  // The stored form; the open BLOB keeps the caller's bytes.
  std::vector<std::uint8_t> stored = blob.Data();
  if (blob.FieldDef->Compression != 0) {
    std::swap(stored, blob.MutableData());
    try {
      blob.CompressData(State.Engine());
    } catch (...) {
      std::swap(stored, blob.MutableData());
      throw;
    }
    std::swap(stored, blob.MutableData());
  }
  const auto size = static_cast<std::int32_t>(stored.size());
  TPinnedBlock block(buffers);
  std::int32_t oldSize = 0;
  if (blob.StoredHandle != 0) {
    block.Reset(FirstBlockForWrite(blob.StoredHandle));
    oldSize = block->GetBlobSize();
  } else {
    TBlock* fresh = nullptr;
    for (int tries = 0; !buffers.AllocBlobBlock(fresh); ++tries)
      if (tries == FetchTries) State.RaiseError(BRISEL_MEMOCORRUPT);
    block.Reset(fresh);
    blob.StoredHandle = block->BlockNumber();
  }
  block->SetBlobVersion(blob.VersionStamp);
  block->SetBlobSize(size);
  const std::int32_t capacity = Buffers.GetBlobBlockDataSize();
  std::int32_t written = 0;
  for (;;) {
    const std::int32_t wanted = std::min(capacity, size - written);
    const std::int32_t put = block->WriteData(0, wanted, stored.data() + written);
    written += put;
    if (put < wanted || written >= size) break;
    TBlock* following = nullptr;
    if (const std::int32_t next = block->GetNextBlock(); next != 0) {
      CheckNextBlock(next);
      for (int tries = 0; !buffers.GetBlobBlock(next, 1, ReadAheadFor(oldSize, written), following); ++tries)
        if (tries == FetchTries) State.RaiseError(BRISEL_MEMOCORRUPT);
    } else {
      for (int tries = 0; !buffers.AllocBlobBlock(following); ++tries)
        if (tries == FetchTries) State.RaiseError(BRISEL_MEMOCORRUPT);
    }
    block->SetNextBlock(following->BlockNumber());
    following->SetPriorBlock(block->BlockNumber());
    following->SetBlobVersion(0);
    following->SetBlobSize(0);
    block.Reset(following);
  }
  block.Release();
  if (written != size) State.RaiseError(BRISEL_ENDOFBLOB);
  blob.Modified = false;
}

void TCursorBlobs::SaveEmptyBlob(TBlobBuffer& blob) {
  if (blob.StoredHandle != 0) {
    TPinnedBlock block(Buffers);
    block.Reset(FirstBlockForWrite(blob.StoredHandle));
    block->SetBlobSize(0);
    block->SetBlobVersion(blob.VersionStamp);
  }
  blob.Modified = false;
}

void TCursorBlobs::ClearRecordBlobs(std::span<std::uint8_t> record) {
  SettleWrites();
  const std::int32_t count = State.Table()->GetFieldCount();
  for (std::int32_t n = 1; n <= count; ++n) {
    if (Fields.GetPhysicalFieldDef(n).DataType != TDataType::Blob) continue;
    OpenBlob(n, record, {.Internal = true, .Physical = true}, ReadWriteMode);
    TruncateBlob(n, record, true, 0);
  }
}

void TCursorBlobs::DiscardRecord(TRecord& record, std::int32_t indexCount) {
  TCursorKeys& keys = Keys;
  const std::uint8_t active = keys.ActiveIndex();
  const auto discard = [&] {
    std::array<std::uint8_t, MaxIndexKeySize> key{};
    for (std::int32_t n = 0; n < indexCount; ++n) {
      keys.SelectIndex(static_cast<std::uint8_t>(n));
      keys.BuildKey(record.Data(), key.data());
      Tree.RemoveKey(key.data());
    }
    State.Table()->DecRecordCount();
    const std::span<std::uint8_t> bytes = RecordBytes(record);
    if (State.Table()->GetBlobFieldCount() > 0) {
      ClearRecordBlobs(bytes);
      StampModifiedBlobs(bytes, false);
      SaveModifiedBlobs();
      SyncBlobHandles(bytes, false, false);
      FreeAllBlobs(false);
    }
    Buffers.FreeRecord(record);
  };
  try {
    discard();
  } catch (...) {
    keys.SelectIndex(active);
    throw;
  }
  keys.SelectIndex(active);
}

// ---------------------------------------------------------------------------
// Record reading

void TCursorBlobs::StoreBlobValue(std::int32_t fieldNo, std::span<std::uint8_t> record,
                                  std::span<const std::uint8_t> data) {
  OpenBlob(fieldNo, record, {.Internal = true}, ReadWriteMode);
  TruncateBlob(fieldNo, record, false, 0);
  if (!data.empty()) PutBlob(fieldNo, record, false, data, 0);
}

void TCursorBlobs::CopyBlobValue(std::int32_t fieldNo, std::span<const std::uint8_t> source,
                                 std::span<std::uint8_t> record) {
  // The source is opened on a copy, so that its buffer keeps its stored
  // handle.
  std::vector<std::uint8_t> from(source.begin(), source.end());
  OpenBlob(fieldNo, from, {.Internal = true}, ReadMode);
  try {
    const TFieldDefinition& field = BlobFieldDef(fieldNo, false, from.size());
    const TBlobBuffer& original = *OpenedBy(field, from).Blob;
    OpenBlob(fieldNo, record, {.Internal = true}, ReadWriteMode);
    TruncateBlob(fieldNo, record, false, 0);
    if (original.DataSize() > 0) PutBlob(fieldNo, record, false, original.Data(), 0);
  } catch (...) {
    FreeBlob(fieldNo, from, true, false);
    throw;
  }
  FreeBlob(fieldNo, from, true, false);
}

// ---------------------------------------------------------------------------
// Whole values for expressions and the full-text index

std::vector<std::uint8_t> TCursorBlobs::ReadBlobValue(std::int32_t fieldNo, std::span<const std::uint8_t> record,
                                                      bool physical, std::uint8_t mode) {
  if (!Owner.IsRemote()) {
    // A stored chain (or a held value) is read as an opening would read
    // it, without the opening: nothing is added to the open BLOBs and
    // freed again. A chain rewritten since the record was read takes the
    // opening's way, which reads the record again.
    const TFieldDefinition& field = BlobFieldDef(fieldNo, physical, record.size());
    const std::int32_t handle = FieldHandle(field, record);
    if (handle >= 0) {
      TBlobBuffer blob(&Owner);
      DescribeBlob(blob, field, record, handle, mode, true);
      if (!LoadBlob(blob)) return std::move(blob.MutableData());
    }
  }
  std::vector<std::uint8_t> copy(record.begin(), record.end());
  // Opened and freed through the cursor: a remote cursor's BLOBs are the
  // server's, never in this process's files.
  Owner.OpenBlob(fieldNo, copy, {.Internal = true, .Physical = physical}, mode);
  std::vector<std::uint8_t> data;
  try {
    const TFieldDefinition& field = BlobFieldDef(fieldNo, physical, copy.size());
    data = OpenedBy(field, copy).Blob->Data();
  } catch (...) {
    Owner.FreeBlob(fieldNo, copy, true, physical);
    throw;
  }
  Owner.FreeBlob(fieldNo, copy, true, physical);
  return data;
}

// ---------------------------------------------------------------------------
// Held values

void TCursorBlobs::HoldBlobValue(std::int32_t fieldNo, std::span<std::uint8_t> record, std::vector<std::uint8_t> data) {
  const TFieldDefinition& field = BlobFieldDef(fieldNo, true, record.size());
  SetFieldHandle(field, record, 0);
  SetFieldPresent(field, record, !data.empty());
  if (data.empty()) {
    SetFieldVersion(field, record, 0);
    return;
  }
  const std::int64_t number = std::int64_t{HeldBase} + static_cast<std::int64_t>(Held.size()) + 1;
  if (number > std::numeric_limits<std::int32_t>::max()) State.RaiseError(BRISEL_OPENBLOBLIMIT);
  HeldSize += data.size();
  Held.push_back(std::move(data));
  SetFieldVersion(field, record, static_cast<std::int32_t>(-number));
}

void TCursorBlobs::ReleaseHeldValues() {
  // The stamps start again only when they would run out: after some two
  // thousand million values, long after any record naming the first is
  // gone.
  const std::int64_t next = std::int64_t{HeldBase} + static_cast<std::int64_t>(Held.size());
  HeldBase = next > std::numeric_limits<std::int32_t>::max() / 2 ? 0 : static_cast<std::int32_t>(next);
  Held.clear();
  HeldSize = 0;
}

const std::vector<std::uint8_t>* TCursorBlobs::HeldFieldValue(std::int32_t fieldNo,
                                                              std::span<const std::uint8_t> record,
                                                              bool physical) const {
  if (Held.empty()) return nullptr;
  const TFieldDefinition& field = physical ? Fields.GetPhysicalFieldDef(fieldNo) : Fields.GetFieldDef(fieldNo);
  if (field.DataType != TDataType::Blob || !FitsRecord(field, record.size()) || FieldHandle(field, record) != 0)
    return nullptr;
  return HeldValue(FieldVersion(field, record));
}

const std::vector<std::uint8_t>* TCursorBlobs::HeldValue(std::int32_t versionStamp) const {
  if (versionStamp >= 0) return nullptr;
  const std::int64_t index = -std::int64_t{versionStamp} - 1 - HeldBase;
  if (index < 0 || index >= static_cast<std::int64_t>(Held.size())) return nullptr;
  return &Held[static_cast<std::size_t>(index)];
}

std::optional<std::string> TCursorBlobs::StoredMemoText(std::int32_t fieldNo, const TRecord& record) {
  const std::vector<std::uint8_t> data =
      ReadBlobValue(fieldNo, {record.Data(), static_cast<std::size_t>(record.Size())}, true, ReadWriteMode);
  // The opening marks the field null exactly when the BLOB is empty.
  if (data.empty()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

}  // namespace brisel
