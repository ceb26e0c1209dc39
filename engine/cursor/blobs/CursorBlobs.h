// The cursor's open BLOBs: opening the BLOB of one field of a record buffer,
// reading, writing, sizing and freeing it in memory, and writing the
// modified ones back into their block chains when the record is posted.
//
//   std::int32_t size = cursor.OpenBlob(4, record, {}, 2);
//   cursor.PutBlob(4, record, false, bytes, 0);
//   cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});   // saves the chain
//   cursor.FreeBlob(4, record, false, false);
//
// A BLOB field's value in a record buffer is a presence byte, a signed
// 32-bit handle and a 32-bit version stamp. A handle of 0 or above is the
// first block of the stored chain (0: none); a negative handle is a token
// for one of this cursor's open BLOBs, unique among them, handed out from a
// counter. The record writing calls the bookkeeping below around its
// writes; everything it writes goes through the table's caches, so a change
// that fails is undone with the rest of the record.
//
// Not safe for concurrent use: it belongs to its cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/CursorFlags.h"
#include "engine/storage/formats/BlobFile.h"

namespace brisel {

class TBufferClient;
class TCursorBTree;
class TCursorBuffers;
class TCursorDefinitions;
class TCursorFields;
class TCursorKeys;
class TCursorState;
class TCursorSync;
class TCursorTextIndex;
class TDataCursor;
struct TFieldDefinition;

struct TMemoTexts;

class TCursorBlobs {
 public:
  static constexpr std::size_t MaxOpenBlobs = 128;
  // Open modes.
  static constexpr std::uint8_t ReadMode = 1;
  static constexpr std::uint8_t ReadWriteMode = 2;
  static constexpr std::uint8_t RecordMode = 3;

  // owner: the cursor whose open BLOBs these are (their buffers name it);
  // client: whom the table's caches ask about change detection.
  TCursorBlobs(TDataCursor& owner, TCursorState& state, TCursorSync& sync, TBufferClient& client,
               const TCursorFields& fields, TCursorBuffers& buffers, TCursorKeys& keys, TCursorBTree& btree,
               const TCursorTextIndex& textIndex, const TCursorDefinitions& definitions);
  ~TCursorBlobs();
  TCursorBlobs(const TCursorBlobs&) = delete;
  TCursorBlobs& operator=(const TCursorBlobs&) = delete;

  // Opens the field's BLOB of record (or counts up an opening) and puts its
  // open handle into the field; returns its size. physical: fieldNo is a
  // position among the table's fields, else in the cursor's field list.
  std::int32_t OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                        std::uint8_t mode);
  // Copies up to destination.size() bytes from offset; countRead: the bytes
  // copied (0 at or beyond the end).
  void GetBlob(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical, std::int32_t& countRead,
               std::span<std::uint8_t> destination, std::int32_t offset);
  // Writes source at offset, growing with zeros; ignored unless opened
  // read-write.
  void PutBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical,
               std::span<const std::uint8_t> source, std::int32_t offset);
  void TruncateBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical, std::int32_t newSize);
  std::int32_t GetBlobSize(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical);
  // Counts an opening down; at 0 the field gets the stored handle back.
  void FreeBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool internal, bool physical);
  // all: every open BLOB, else the engine's own openings. Fields still
  // holding their handles are left alone. Returns how many of the freed
  // ones a server holds open too (RemoteHandle).
  std::size_t FreeAllBlobs(bool all);
  // A BLOB a server opened for this cursor, opened here as OpenBlob does
  // but with its whole content given: the server's open handle is kept as
  // its RemoteHandle; internal: the engine's own opening. Returns its size.
  std::int32_t AdoptRemoteBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                               std::uint8_t mode, std::int32_t remoteHandle, std::span<const std::uint8_t> data);
  // The BLOB field fieldNo names in a record of recordSize bytes (10753
  // when it is none).
  const TFieldDefinition& BlobFieldDef(std::int32_t fieldNo, bool physical, std::size_t recordSize) const;
  void FreeUnmodifiedBlobs(std::span<std::uint8_t> record);
  void OpenAllBlobs(std::span<std::uint8_t> record, bool physical);
  void CloseRecordBlobs(std::span<std::uint8_t> record, bool physical);

  // --- what the record writing calls
  void CopyBlobHandles(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination, bool physical);
  void SyncBlobHandles(std::span<std::uint8_t> record, bool takeNew, bool physical);
  void StampModifiedBlobs(std::span<std::uint8_t> record, bool physical);
  // True when a BLOB was written.
  bool SaveModifiedBlobs();
  // No BLOB is open and no write is left to settle: StampModifiedBlobs,
  // SaveModifiedBlobs, SyncBlobHandles without takeNew and FreeAllBlobs
  // have nothing to do for a changed record.
  bool NothingToWrite() const { return Blobs.empty() && !TakeNewRan; }
  void ClearRecordBlobs(std::span<std::uint8_t> record);

  // Removes record (a fetched slot) for good while indexes are built or
  // records loaded: its keys in indexes 0 .. indexCount - 1, its BLOBs'
  // data, and the slot itself onto the free chain. The caller holds the
  // table for writing; the active index is put back.
  void DiscardRecord(TRecord& record, std::int32_t indexCount);

  // --- what the record reading calls (fields in the cursor's numbering)
  // record's field gets a BLOB of its own, an engine's opening, holding
  // data: the post stores it and frees the opening.
  void StoreBlobValue(std::int32_t fieldNo, std::span<std::uint8_t> record, std::span<const std::uint8_t> data);
  // record's field gets a new BLOB, an engine's opening, with the contents
  // of source's BLOB.
  void CopyBlobValue(std::int32_t fieldNo, std::span<const std::uint8_t> source, std::span<std::uint8_t> record);

  // --- what reading a value for an expression or the full-text index calls
  // The whole data of the field's BLOB of record, read through an engine's
  // opening in mode and freed again. The opening is made on a copy of
  // record, so record keeps the handle it holds: a BLOB of the caller's
  // that is open on it is read as it is now and stays open as it was.
  std::vector<std::uint8_t> ReadBlobValue(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical,
                                          std::uint8_t mode);
  // The stored text of the memo field fieldNo (a table field number) of
  // record, a record of the table; nothing when its BLOB is empty.
  std::optional<std::string> StoredMemoText(std::int32_t fieldNo, const TRecord& record);

  // --- a streamed result's BLOB values, held in memory in place of chains
  // The field fieldNo (a table field number) of record, a new record of
  // this cursor's table, takes data as its value without a chain of the
  // BLOB file: the cursor holds the bytes until ReleaseHeldValues, and an
  // opening of the field reads them from here. The field holds no handle
  // (0) and, for a value that is not empty, a negative version stamp that
  // names the held value (a stored chain's stamps are positive). For a
  // table whose records go with the held values (a result window, emptied
  // before they are released).
  void HoldBlobValue(std::int32_t fieldNo, std::span<std::uint8_t> record, std::vector<std::uint8_t> data);
  std::size_t HeldBytes() const { return HeldSize; }
  void ReleaseHeldValues();
  // The value the field fieldNo of record holds in memory here, valid until
  // ReleaseHeldValues; nullptr when the field holds any other value (a
  // chain, an open BLOB, none).
  const std::vector<std::uint8_t>* HeldFieldValue(std::int32_t fieldNo, std::span<const std::uint8_t> record,
                                                  bool physical) const;

  // The open BLOBs (the cursor's list).
  std::size_t OpenBlobCount() const { return Blobs.size(); }
  // The open BLOB a handle designates; nullptr when none.
  TBlobBuffer* FindOpenBlob(std::int32_t handle) const;
  // Frees every open BLOB without touching any record (the cursor closes).
  void Clear();
  // For the full-text index: the memo field fieldNo (a table field number)
  // of record, when record designates an open, modified BLOB for it: its
  // text when opened and its text now. Nothing otherwise.
  std::vector<TMemoTexts> MemoTexts(std::int32_t fieldNo, const TRecord& record) const;

 private:
  struct TOpenBlob {
    std::int32_t Handle = 0;
    std::unique_ptr<TBlobBuffer> Blob;
    // The state before the record write that is saving it: a write that
    // fails is undone in the table, and the BLOB must then be saved again
    // into the chain it had.
    bool Captured = false;
    bool Stamped = false;
    bool Saved = false;
    // The handle an insert's record slot held in the BLOB's field, for a
    // BLOB without a chain of its own to take over.
    std::int32_t CarriedHandle = 0;
    std::int32_t OldStoredHandle = 0;
    std::int32_t OldVersionStamp = 0;
    bool OldModified = false;
  };

  // The open BLOB the field designates; 10030 when none.
  TOpenBlob& OpenedBy(const TFieldDefinition& field, std::span<const std::uint8_t> record);
  std::int32_t NewHandle();
  // A BLOB buffer for the field's stored chain (handle) in record, not yet
  // open; 9998 for a negative handle, 9494 past the open BLOBs' limit.
  // Describes a BLOB of field in record: its chain, record, mode and
  // version stamp.
  void DescribeBlob(TBlobBuffer& blob, const TFieldDefinition& field, std::span<const std::uint8_t> record,
                    std::int32_t handle, std::uint8_t mode, bool internal) const;
  std::unique_ptr<TBlobBuffer> NewBlob(const TFieldDefinition& field, std::span<const std::uint8_t> record,
                                       std::int32_t handle, std::uint8_t mode, bool internal);
  // Opens blob under a new handle, which the field of record takes; its
  // size.
  std::int32_t AddOpenBlob(std::unique_ptr<TBlobBuffer> blob, std::span<std::uint8_t> record);
  std::int32_t IndexOf(std::int32_t handle) const;
  void Remove(std::int32_t handle);
  // True when the chain no longer carries the BLOB's stamp or the table
  // changed under the read (the record is to be read again).
  bool LoadBlob(TBlobBuffer& blob);
  void SaveBlob(TBlobBuffer& blob);
  void SaveEmptyBlob(TBlobBuffer& blob);
  // The first block of the chain, read under the record write.
  TBlock* FirstBlockForWrite(std::int32_t blockNo);
  void CheckNextBlock(std::int32_t blockNo) const;
  std::int32_t ReadAheadFor(std::int32_t size, std::int32_t done) const;
  // The BLOBs whose field in record holds their handle: the ones of the
  // record being written.
  bool Designates(const TOpenBlob& open, std::span<const std::uint8_t> record) const;
  void Capture(TOpenBlob& open);
  // Settles the previous record write: BLOBs it saved whose chain does not
  // carry their stamp were undone with it and take their old state back.
  void SettleWrites();
  bool ChainCarries(const TBlobBuffer& blob);

  TDataCursor& Owner;
  TCursorState& State;
  TCursorSync& Sync;
  TBufferClient& Client;
  const TCursorFields& Fields;
  TCursorBuffers& Buffers;
  TCursorKeys& Keys;
  TCursorBTree& Tree;
  const TCursorTextIndex& TextIndex;
  const TCursorDefinitions& Definitions;
  // The held value a field's version stamp names; nullptr when none.
  const std::vector<std::uint8_t>* HeldValue(std::int32_t versionStamp) const;

  std::vector<TOpenBlob> Blobs;
  std::int32_t LastHandle = 0;
  // The block after the last chain LoadBlob read, and how many blocks a
  // chain that starts there reads at once.
  static constexpr std::int32_t SequentialReadAhead = 16;
  std::int32_t NextInSequence = 0;
  // Held[n] is named by the stamp -(HeldBase + n + 1): stamps are not
  // reused from one release to the next, so that a record of an earlier
  // window never names a later value.
  std::vector<std::vector<std::uint8_t>> Held;
  std::int32_t HeldBase = 0;
  std::size_t HeldSize = 0;
  // An insert's take-over of the slot's chains ran: its stamping belongs
  // to the same write.
  bool TakeNewRan = false;
};

}  // namespace brisel
