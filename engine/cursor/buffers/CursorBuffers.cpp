/*
 * Gives a cursor its records, BLOB blocks and header counters by passing each request to the table
 * it holds. Both fetch paths adapt a stored record to the cursor: its record size replaces the
 * file's, and a live record gets its own slot number unless the cursor is a private copy. Taking a
 * free record or block reads the link stored in it and moves the chain's head there; freeing one
 * writes the old head into it and makes it the new head. The static header accessors need no table
 * and work on plain bytes whose length they check first.
 */
#include "engine/cursor/buffers/CursorBuffers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/IndexPage.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

// A BLOB field's value: the presence byte, the 4-byte handle, then the
// version stamp.
constexpr std::size_t BlobVersionInField = 5;

// The one length check behind the static accessors; after it they use fixed header offsets without
// a test of their own. With the header at bytes 0-24, a 25-byte buffer passes and a 24-byte one
// throws.
void RequireRecordHeader(std::size_t recordSize) {
  if (recordSize < RecordOffsets::FirstField) throw std::length_error("record buffer shorter than its header");
}

}  // namespace

// Looked up anew at each call, because State owns the pointer. The dereference relies on
// RaiseError not returning.
TDataTable& TCursorBuffers::OpenTable() const {
  if (State.Table() == nullptr) State.RaiseError(BRISEL_NOCURRREC);
  return *State.Table();
}

// A closed cursor is reported before a missing BLOB file, since the table has to be there to be
// asked.
TBlobFile& TCursorBuffers::BlobFile() const {
  TDataTable& table = OpenTable();
  if (!table.BlobFileInUse()) State.RaiseError(BRISEL_INVALIDBLOBHANDLE);
  return table.BlobFile();
}

// ---------------------------------------------------------------------------
// Records

std::unique_ptr<TRecord> TCursorBuffers::CreateRecordBuffer() const {
  // Sized by the data file, not by the cursor's field list, which can be longer when it holds
  // calculated fields.
  auto record = std::make_unique<TRecord>(OpenTable().DataFile());
  record->Clear(-1);
  return record;
}

bool TCursorBuffers::GetRecordBuffer(std::int32_t recordNo, bool readAheadAllowed, std::uint8_t direction,
                                     bool setNumber, TRecord*& record) {
  record = nullptr;
  TBuffer* buffer = nullptr;
  // Counted before the fetch, so one that fails because the table changed is counted too.
  ++RecordFetches;
  if (!OpenTable().GetRecordBuffer(&Client, recordNo, buffer, readAheadAllowed, direction)) return false;
  // Unchecked downcast: it relies on the table's record fetch handing out TRecord buffers.
  auto& fetched = static_cast<TRecord&>(*buffer);
  // A deleted record's bytes 1-4 are its free-chain link, and a private
  // copy's records keep the slot numbers they were copied with.
  if (setNumber && !State.PrivateCopy() && fetched.GetStatus() != RecordStatus::Deleted) fetched.SetRecordNo(recordNo);
  // RecordBytes takes its length from this size, so it has to cover calculated fields placed
  // behind the stored ones.
  fetched.SetBufferSize(Fields.RecordSize());
  record = &fetched;
  return true;
}

bool TCursorBuffers::CopyLiveRecord(std::int32_t recordNo, std::uint8_t direction, TRecord& current,
                                    std::span<std::uint8_t> copy, bool fileOrder) {
  // GetRecordBuffer and the release in one call: a step pays for one fetch
  // at every record.
  TDataTable& table = OpenTable();
  ++RecordFetches;
  // Both sizes must cover the header: CopyLiveImage reads the status byte from the file's bytes,
  // and SetRecordNo throws on a target shorter than the header.
  if (fileOrder && Fields.RecordSize() >= static_cast<std::int32_t>(RecordOffsets::FirstField) &&
      table.DataFile().GetRecordSize() >= static_cast<std::int32_t>(RecordOffsets::FirstField)) {
    TDataFile& file = table.DataFile();
    const std::uint8_t* image = nullptr;
    if (!file.GetRunImage(&Client, recordNo, direction, image)) return false;
    // No buffer was fetched on this path, so there is nothing to release. A null image falls
    // through to the cached fetch below.
    if (image != nullptr) return CopyLiveImage(file, image, recordNo, current, copy);
  }
  TBuffer* buffer = nullptr;
  if (!table.GetRecordBuffer(&Client, recordNo, buffer, true, direction)) return false;
  auto& fetched = static_cast<TRecord&>(*buffer);
  const bool live = fetched.GetStatus() != RecordStatus::Deleted;
  if (live && !State.PrivateCopy()) fetched.SetRecordNo(recordNo);
  const std::int32_t size = Fields.RecordSize();
  fetched.SetBufferSize(size);
  if (!live) {
    // The pin is dropped on this path as well, before current or copy has been touched.
    table.ReleaseRecordBuffer(buffer);
    return false;
  }
  const std::uint8_t* bytes = fetched.Data();
  const auto length = static_cast<std::size_t>(size);
  current.SetBufferSize(size);
  std::memcpy(current.Data(), bytes, length);
  if (!copy.empty()) {
    // A 40-byte copy of a 30-byte record gets 30 bytes and 10 zeros; a 20-byte copy gets the first
    // 20 bytes and no fill.
    const std::size_t copied = std::min(copy.size(), length);
    std::memcpy(copy.data(), bytes, copied);
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(copied), copy.end(), std::uint8_t{0});
  }
  // Released only after both copies are made, because bytes points into the cached buffer.
  table.ReleaseRecordBuffer(buffer);
  // The block number ties the copy to its slot; FreeRecord takes it as the new head of the chain.
  current.SetBlockNumber(recordNo);
  return true;
}

bool TCursorBuffers::CopyLiveImage(TDataFile& file, const std::uint8_t* image, std::int32_t recordNo, TRecord& current,
                                   std::span<std::uint8_t> copy) {
  // What a buffer loaded from the image would show: its bytes deciphered,
  // zeros past them up to the cursor's record size, and a live record's
  // own number.
  const auto blockSize = static_cast<std::size_t>(file.GetRecordSize());
  // The image is as long as the file's record, not the cursor's. An empty result is answered like
  // a deleted record, with current left as it was.
  const std::span<const std::uint8_t> bytes = file.PlainImage({image, blockSize});
  if (bytes.empty() || bytes[RecordOffsets::Status] == RecordStatus::Deleted) return false;
  const std::int32_t size = Fields.RecordSize();
  current.SetBufferSize(size);
  const std::span<std::uint8_t> target = RecordBytes(current);
  // With a 100-byte file record and a 120-byte cursor record, 100 bytes are copied and the last 20
  // zeroed; a shorter cursor record drops the file's tail.
  const std::size_t taken = std::min(target.size(), bytes.size());
  std::memcpy(target.data(), bytes.data(), taken);
  std::fill(target.begin() + static_cast<std::ptrdiff_t>(taken), target.end(), std::uint8_t{0});
  // Stamped before copy is filled from target, so both carry the same number.
  if (!State.PrivateCopy()) SetRecordNo(target, recordNo);
  if (!copy.empty()) {
    const std::size_t copied = std::min(copy.size(), target.size());
    std::memcpy(copy.data(), target.data(), copied);
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(copied), copy.end(), std::uint8_t{0});
  }
  current.SetBlockNumber(recordNo);
  return true;
}

// The null test comes first, so releasing nothing raises no error on a closed cursor.
void TCursorBuffers::ReleaseRecordBuffer(TRecord* record) {
  if (record != nullptr) OpenTable().ReleaseRecordBuffer(record);
}

std::int32_t TCursorBuffers::GetNextFreeRecord() const { return OpenTable().GetNextFreeRecord(); }

// Moves the head only; the links inside the records are the caller's to keep in step, as
// AllocRecord and FreeRecord do.
void TCursorBuffers::SetNextFreeRecord(std::int32_t recordNo) { OpenTable().SetNextFreeRecord(recordNo); }

bool TCursorBuffers::AllocRecord(TRecord*& record) {
  // The open table looked up once for the chain's head before and after.
  TDataTable& table = OpenTable();
  const std::int32_t recordNo = table.GetNextFreeRecord();
  // Fetched with setNumber false, because bytes 1-4 are about to be read as the link. With chain 7
  // -> 3, record 7 is fetched, the head becomes 3, and record 7 then gets number 7.
  if (!GetRecordBuffer(recordNo, false, 0, false, record)) return false;
  // An appended record is live (status 0) and links nowhere, so an empty
  // chain stays empty.
  table.SetNextFreeRecord(record->GetNextFreeRecord());
  // Overwrites the link in the same bytes, so it has to follow the read above. The record stays
  // pinned for the caller to release.
  record->SetRecordNo(recordNo);
  return true;
}

void TCursorBuffers::FreeRecord(TRecord& record) {
  record.SetStatus(RecordStatus::Deleted);
  if (State.PrivateCopy()) return;
  TDataTable& table = OpenTable();
  const std::int32_t head = table.GetNextFreeRecord();
  // A head one past the last record means an empty chain and is stored as link 0. With 10 records,
  // head 11 gives link 0, while head 4 gives link 4.
  record.SetNextFreeRecord(head == table.GetPhysicalRecordCount() + 1 ? 0 : head);
  table.SetNextFreeRecord(record.BlockNumber());
}

// ---------------------------------------------------------------------------
// BLOB blocks

bool TCursorBuffers::GetBlobBlock(std::int32_t blockNo, std::uint8_t direction, std::int32_t readAheadCount,
                                  TBlock*& block) {
  block = nullptr;
  // Called for its check alone: a table without a BLOB file raises before ReadAhead changes.
  BlobFile();
  // Set before the fetch, since the caches ask the client how far to read ahead while they serve
  // it.
  ReadAhead = readAheadCount;
  TBuffer* buffer = nullptr;
  if (!OpenTable().GetBlobBlock(&Client, blockNo, buffer, true, direction)) return false;
  block = &static_cast<TBlock&>(*buffer);
  return true;
}

// With a read-ahead of 4, n = 10 gives 4 and n = 2 gives 2.
std::int32_t TCursorBuffers::GetBlobReadAheadCount(std::int32_t n) const { return std::min(ReadAhead, n); }

void TCursorBuffers::ReleaseBlobBlock(TBlock* block) {
  if (block != nullptr) OpenTable().ReleaseBlobBlock(block);
}

std::int32_t TCursorBuffers::GetNextFreeBlobBlock() const { return BlobFile().GetNextFreeBlock(); }

void TCursorBuffers::SetNextFreeBlobBlock(std::int32_t blockNo) { BlobFile().SetNextFreeBlock(blockNo); }

bool TCursorBuffers::AllocBlobBlock(TBlock*& block) {
  const std::int32_t blockNo = GetNextFreeBlobBlock();
  // The count of 1 also stays behind in ReadAhead, where later GetBlobReadAheadCount calls see it
  // until another value is set.
  if (!GetBlobBlock(blockNo, 1, 1, block)) return false;
  // The link is read before Clear wipes the block; the other way round, the rest of the chain
  // would be lost.
  SetNextFreeBlobBlock(block->GetNextBlock());
  block->Clear(-1);
  return true;
}

// Unlike FreeRecord, this sets no deleted mark and makes no exception for a private copy.
void TCursorBuffers::FreeBlobBlock(TBlock& block) {
  TBlobFile& blobs = BlobFile();
  const std::int32_t head = blobs.GetNextFreeBlock();
  // Link 0 ends the chain: with 20 blocks an empty chain's head is 21, which is stored as 0.
  block.SetNextBlock(head == blobs.GetBlockCount() + 1 ? 0 : head);
  blobs.SetNextFreeBlock(block.BlockNumber());
}

std::int32_t TCursorBuffers::GetBlobBlockDataSize() const {
  return OpenTable().GetBlobBlockSize() - BlobBlockHeaderSize;
}

std::int32_t TCursorBuffers::GetIndexPageDataSize() const { return OpenTable().GetIndexPageSize() - PageHeaderSize; }

// ---------------------------------------------------------------------------
// The data header's counters

std::int32_t TCursorBuffers::GetLastRecordID() const { return OpenTable().GetLastRecordID(); }

void TCursorBuffers::SetLastRecordID(std::int32_t value) { OpenTable().SetLastRecordID(value); }

std::int32_t TCursorBuffers::NextRecordID() { return OpenTable().NextRecordID(); }

std::int32_t TCursorBuffers::GetLastAutoIncValue() const { return OpenTable().GetLastAutoIncValue(); }

void TCursorBuffers::SetLastAutoIncValue(std::int32_t value) { OpenTable().SetLastAutoIncValue(value); }

std::int32_t TCursorBuffers::NextBlobVersion() { return OpenTable().NextBlobVersion(); }

std::size_t TCursorBuffers::BlobVersionOffset(std::int32_t fieldNo, std::size_t recordSize, bool physical) const {
  const TFieldDefinition& definition = physical ? Fields.GetPhysicalFieldDef(fieldNo) : Fields.GetFieldDef(fieldNo);
  if (definition.DataType != TDataType::Blob) State.RaiseError(BRISEL_NOTABLOB, {.FieldName = definition.FieldName});
  // For a field at offset 25 the presence byte is 25, the handle 26-29 and the stamp 30-33, so the
  // record needs at least 34 bytes.
  const std::size_t offset = definition.Offset + BlobVersionInField;
  // An offset below FirstField would make the stamp overlap the record header; one too near the
  // end would reach past the buffer.
  if (definition.Offset < RecordOffsets::FirstField || offset + 4 > recordSize) State.RaiseError(BRISEL_FILECORRUPT);
  return offset;
}

std::int32_t TCursorBuffers::GetBlobFieldVersion(std::int32_t fieldNo, std::span<const std::uint8_t> record,
                                                 bool physical) const {
  return LoadInt32(record.data() + BlobVersionOffset(fieldNo, record.size(), physical));
}

// Const because it changes the caller's bytes only; getting them into the table is up to the
// caller.
void TCursorBuffers::SetBlobFieldVersion(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical,
                                         std::int32_t version) const {
  StoreInt32(record.data() + BlobVersionOffset(fieldNo, record.size(), physical), version);
}

// ---------------------------------------------------------------------------
// The record buffer's header

std::uint8_t TCursorBuffers::GetRecordStatus(std::span<const std::uint8_t> record) {
  RequireRecordHeader(record.size());
  return record[RecordOffsets::Status];
}

void TCursorBuffers::SetRecordStatus(std::span<std::uint8_t> record, std::uint8_t status) {
  RequireRecordHeader(record.size());
  record[RecordOffsets::Status] = status;
}

// In a deleted record these bytes hold the free-chain link, so the status tells how to read the
// result.
std::int32_t TCursorBuffers::GetRecordNo(std::span<const std::uint8_t> record) {
  RequireRecordHeader(record.size());
  return LoadInt32(record.data() + RecordOffsets::RecordNo);
}

// Writes without looking at the status; on a deleted record it would replace the chain link.
void TCursorBuffers::SetRecordNo(std::span<std::uint8_t> record, std::int32_t recordNo) {
  RequireRecordHeader(record.size());
  StoreInt32(record.data() + RecordOffsets::RecordNo, recordNo);
}

std::int32_t TCursorBuffers::GetRecordID(std::span<const std::uint8_t> record) {
  RequireRecordHeader(record.size());
  return LoadInt32(record.data() + RecordOffsets::RecordID);
}

void TCursorBuffers::SetRecordID(std::span<std::uint8_t> record, std::int32_t recordID) {
  RequireRecordHeader(record.size());
  StoreInt32(record.data() + RecordOffsets::RecordID, recordID);
}

// Returned by value, so the digest stays usable after the record is released.
TMD5Digest TCursorBuffers::GetRecordHash(std::span<const std::uint8_t> record) {
  RequireRecordHeader(record.size());
  TMD5Digest hash;
  std::copy_n(record.begin() + RecordOffsets::RecordHash, hash.size(), hash.begin());
  return hash;
}

void TCursorBuffers::SetRecordHash(std::span<std::uint8_t> record, const TMD5Digest& hash) {
  RequireRecordHeader(record.size());
  std::copy(hash.begin(), hash.end(), record.begin() + RecordOffsets::RecordHash);
}

std::span<std::uint8_t> TCursorBuffers::GetCurrentRecordData() const {
  // Called only to raise on a closed cursor. The span returned below views the current record
  // itself, so writes through it change that record.
  OpenTable();
  return RecordBytes(State.CurrentRecord());
}

}  // namespace brisel
