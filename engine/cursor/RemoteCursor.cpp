// The remote half of a cursor (CursorHalf.h): the one place where a cursor
// of a remote database does its work, through the server's twin of it.
//
//   made      REQUEST_CREATECURSOR on the directory's handle (an attached
//             result cursor's twin is its statement's)
//   opened    REQUEST_OPENCURSOR: the table's description the first time
//             the session opens the table, which the directory's table
//             object mirrors (no file of this process is touched), the
//             cursor state and the active index
//   moved     one request each, with the position the client holds; the
//             reply ends with the new cursor state
//   read      a next or prior request brings a block of records; the
//             following next or prior calls are served from it until it
//             is used up or any other request is made
//   ranged    REQUEST_SETRANGE with the bounds built here, which this side
//             keeps (RangeStartKey and RangeEndKey ask nothing); the twin
//             counts and moves inside them
//   freed     REQUEST_FREECURSOR (errors swallowed: the session may be gone)
//
// The checks a client makes before it sends a request are those the local
// half makes up front, so that a remote cursor reports them alike. localOnly
// calls do this process's share (the cursor's own lists of filters and
// BLOBs) as the local half does.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/RemoteCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/definitions/TableDefinitionBlock.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/DataTable.h"
#include "engine/storage/table/RemoteTable.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/RecordMessages.h"
#include "engine/wire/TableMessages.h"

namespace brisel {

namespace {

// The status byte of a record-block entry that failed (as the local
// cursor's blocks mark one).
constexpr std::uint8_t FailedBlockEntry = 2;
// The items of one fetched record: result, nine state items, the bookmark
// among them, and the record.
constexpr std::size_t FetchItems = 12;

}  // namespace

TRemoteCursor::TRemoteCursor(TDataCursor& cursor, bool attach) : Cursor(cursor), Attached(attach) {
  if (attach) return;
  const std::uint32_t directory = Cursor.Directory().RemoteHandle();
  if (directory == 0) Unavailable();
  TFieldWriter w;
  TCreateCursorRequest{.Directory = directory}.Write(w);
  const std::vector<std::uint8_t> reply = Call(REQUEST_CREATECURSOR, w, true);
  TFieldReader r(reply);
  Handle = ReadMessage<TCreateCursorReply>(r).Cursor;
}

TRemoteCursor::~TRemoteCursor() {
  if (Attached || Handle == 0) return;
  try {
    TFieldWriter w;
    w.UInt(Handle);
    Call(REQUEST_FREECURSOR, w, true);
  } catch (...) {
    // The server frees it with the session in any case.
  }
}

// --- the shared steps

void TRemoteCursor::Unavailable() const {
  Cursor.RaiseError(BRISEL_REMOTECONNECT,
                    {.DatabaseName = Cursor.Directory().GetDisplayName(), .TableName = Cursor.GetDisplayName()});
}

TRemoteSessionLink& TRemoteCursor::Link() const {
  TRemoteSessionLink* link = Cursor.GetSession().RemoteLink();
  if (link == nullptr) Unavailable();
  return *link;
}

TFieldWriter TRemoteCursor::Begin() const {
  if (Handle == 0) Unavailable();
  TFieldWriter w;
  w.UInt(Handle);
  return w;
}

TCursorPosition TRemoteCursor::TwinPosition() {
  // The twin goes where the client stands.
  TwinAhead = false;
  TCursorPosition position = State.Position;
  position.Bookmark.resize(static_cast<std::size_t>(Cursor.GetBookmarkSize()));
  return position;
}

void TRemoteCursor::WritePosition(TFieldWriter& w) { TwinPosition().Write(w); }

std::vector<std::uint8_t> TRemoteCursor::Call(std::uint16_t code, const TFieldWriter& fields, bool changesData) {
  KeepBlock({}, 0, false);
  BlockFromBegin = false;
  return CallBesideBlock(code, fields, changesData);
}

std::vector<std::uint8_t> TRemoteCursor::CallBesideBlock(std::uint16_t code, const TFieldWriter& fields,
                                                         bool changesData) {
  return Link().Request(
      code, fields.Payload(), changesData,
      [this](std::uint16_t kind, std::span<const std::uint8_t> payload) { return Callback(kind, payload); });
}

TRemoteSessionLink::TCallbackAnswer TRemoteCursor::Callback(std::uint16_t kind, std::span<const std::uint8_t> fields) {
  if (kind == CallbackRecordFilter) {
    // The server asks whether a record passes the cursor's callback
    // filter; a cursor without one lets nothing pass.
    TFieldReader r(fields);
    const auto told = ReadMessage<TRecordFilterCallback>(r, static_cast<std::size_t>(RecordSize()));
    TBooleanAnswer passes;
    const TCursorFilters& filters = Cursor.Filters();
    for (std::size_t i = 0; i < filters.FilterCount(); ++i) {
      const TFilter& filter = filters.FilterAt(i);
      if (!filter.IsCallback || !filter.Callback) continue;
      passes.Value = filter.Callback(filter.CallbackData, static_cast<std::uint16_t>(told.Record.size()),
                                     told.Record.data(), told.RecordNo);
      break;
    }
    TFieldWriter w;
    passes.Write(w);
    return {.Answered = true, .Fields = w.Payload()};
  }
  return HearCallback(
      kind, fields,
      THearers{[this](const TProgressCallback& m) { Cursor.DoProgress(m.Percent); },
               [this](const TSteppedProgressCallback& m) { Cursor.DoStepProgress(m.Step, m.Percent); },
               [this](const TLogLineCallback& m) { Cursor.DoLogMessage(m.Line); },
               [this](TDataLostCallback& m) { Cursor.DoDataLost(m.Cause, m.Context, m.ForAll, m.ContinueThis); }});
}

void TRemoteCursor::ReadState(TFieldReader& r) { TakeState(ReadMessage<TCursorStateBlock>(r, MaxIndexKeySize)); }

void TRemoteCursor::TakeState(TCursorStateBlock state) {
  State = std::move(state);
  ApplyState();
}

void TRemoteCursor::ApplyState(bool withCounts) {
  // What the parts read of the position and the table mirrors the server's.
  TCursorNavigation& navigation = Cursor.Navigation();
  navigation.SetBeforeFirst(State.Position.BeforeFirst);
  navigation.SetAfterLast(State.Position.AfterLast);
  navigation.SetPhysicalRecordNo(State.PhysicalRecNo);
  if (!withCounts) return;
  if (TDataTable* table = Cursor.Table()) {
    table->SetRecordCount(State.TotalRecordCount);
    table->SetPhysicalRecordCount(State.PhysicalRecordCount);
    table->SetLastAutoIncValue(State.LastAutoIncValue);
  }
}

void TRemoteCursor::ReadOpenReply(TFieldReader& r) {
  // A remote directory makes mirrors only (RemoteDirectory.cpp).
  auto& table = static_cast<TRemoteTable&>(*Cursor.Table());
  bool readOnly = false;
  // The description travels with the session's first open of the table
  // (its first field is the one-byte read-only flag; the state starts
  // with a four-byte number). A table this side has not seen yet must come
  // with one.
  if (r.NextLength() == 1) {
    const auto description = ReadMessage<TTableDescriptionReply>(r, Link().ServerVersion() >= FirstWithTablePassword);
    readOnly = description.ReadOnly;
    table.TakeDescription(description.Table);
  } else if (table.GetFieldCount() == 0) {
    RaiseError(BRISEL_REMOTEINVREQUEST);
  }
  ReadState(r);
  Cursor.OpenRemote(r.Byte(), readOnly);
}
std::int32_t TRemoteCursor::RecordSize() const { return Cursor.GetRecordSize(); }

void TRemoteCursor::CopyRecord(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> record) {
  const std::size_t length = std::min(bytes.size(), record.size());
  std::copy_n(bytes.begin(), length, record.begin());
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(length), record.end(), std::uint8_t{0});
}

std::vector<std::uint8_t> TRemoteCursor::ServedRecord(std::span<const std::uint8_t> record) const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(RecordSize()));
  std::copy_n(record.begin(), std::min(record.size(), bytes.size()), bytes.begin());
  // A BLOB open on this side is named by this side's handle; the server
  // knows it by its own, or, opened here only, by its stored chain.
  for (const TFieldDefinition& field : Cursor.Fields().Defs()) {
    if (field.DataType != TDataType::Blob || field.Offset + 5u > bytes.size()) continue;
    const TBlobBuffer* blob = Cursor.Blobs().FindOpenBlob(LoadInt32(bytes.data() + field.Offset + 1));
    if (blob == nullptr) continue;
    StoreInt32(bytes.data() + field.Offset + 1, blob->RemoteHandle != 0 ? blob->RemoteHandle : blob->StoredHandle);
  }
  return bytes;
}

std::vector<TBlobBuffer*> TRemoteCursor::ChangedBlobs(std::span<const std::uint8_t> record) const {
  std::vector<TBlobBuffer*> changed;
  for (const TFieldDefinition& field : Cursor.Fields().Defs()) {
    if (field.DataType != TDataType::Blob || field.Offset + 5u > record.size()) continue;
    TBlobBuffer* blob = Cursor.Blobs().FindOpenBlob(LoadInt32(record.data() + field.Offset + 1));
    if (blob == nullptr || !blob->Modified) continue;
    // Changed here without the server's opening: nothing there to fill.
    if (blob->RemoteHandle == 0) Unavailable();
    if (blob->DataSize() > MaxWireBlobBytes) Cursor.RaiseError(BRISEL_INVALIDBLOBLEN);
    changed.push_back(blob);
  }
  return changed;
}

std::vector<TBlobUpdate> TRemoteCursor::BlobUpdates(const std::vector<TBlobBuffer*>& changed) {
  std::vector<TBlobUpdate> updates;
  for (const TBlobBuffer* blob : changed)
    updates.push_back({.Handle = blob->RemoteHandle, .Content = {blob->Data().begin(), blob->Data().end()}});
  return updates;
}

void TRemoteCursor::BlobsSaved(const std::vector<TBlobBuffer*>& changed) {
  // The server saved them with the record: as after a local write, they
  // stay open and are no longer changed.
  for (TBlobBuffer* blob : changed) blob->Modified = false;
}

// --- opening

void TRemoteCursor::Open(bool inReply) {
  if (inReply) {
    if (PendingReply == nullptr) throw std::logic_error("an attached cursor opens on its statement's reply");
    TFieldReader& reply = *PendingReply;
    PendingReply = nullptr;
    ReadOpenReply(reply);
    return;
  }
  TFieldWriter w = Begin();
  TOpenCursorRequest{.TableName = Cursor.TableName(), .Exclusive = Cursor.Exclusive(), .ReadOnly = Cursor.ReadOnly()}
      .Write(w);
  // An open counts on the server: it is never sent twice.
  const std::vector<std::uint8_t> reply = Call(REQUEST_OPENCURSOR, w, true);
  TFieldReader r(reply);
  ReadOpenReply(r);
}

void TRemoteCursor::Attach(std::uint32_t handle, TFieldReader& reply) {
  if (Attached && handle == Handle && Cursor.IsOpen()) {
    // Its statement ran again: the run's reply carries the result's new
    // state, and what this side read ahead of the earlier rows goes.
    KeepBlock({}, 0, false);
    BlockFromBegin = false;
    TwinAhead = false;
    ReadState(reply);
    // A run that brought the result's first rows: the reads from its start
    // take them, as those of a next request from there.
    if (!reply.AtEnd()) {
      const std::span<const std::uint8_t> rows = reply.Field(static_cast<std::size_t>(MaxMessageSize));
      KeepBlock({rows.begin(), rows.end()}, REQUEST_GETNEXTRECORD, CompactRows());
      AskedBytes = RemoteReadAheadBytes;
      BlockFromBegin = true;
      TwinAhead = true;
    }
    return;
  }
  Handle = handle;
  Attached = true;
  PendingReply = &reply;
}

void TRemoteCursor::Close() {
  KeepBlock({}, 0, false);
  BlockFromBegin = false;
  State = ClosedState();
  if (Handle == 0) return;
  TFieldWriter w = Begin();
  Call(REQUEST_CLOSECURSOR, w, true);
}

std::int32_t TRemoteCursor::GetServerVersion() const {
  // Known from the connection; a cursor without a twin has no server.
  if (Handle == 0) Unavailable();
  return static_cast<std::int32_t>(Link().ServerVersion());
}

void TRemoteCursor::Refresh() { ReadStateOf(Call(REQUEST_REFRESH, PositionRequest(), false)); }

// --- navigation and ranges

void TRemoteCursor::SetToBegin() {
  // The cursor stands there, and the rows from there are kept.
  if (BlockFromBegin) return;
  TwinAhead = false;
  ReadStateOf(Call(REQUEST_SETTOBEGIN, Begin(), false));
}

void TRemoteCursor::SetToEnd() {
  TwinAhead = false;
  ReadStateOf(Call(REQUEST_SETTOEND, Begin(), false));
}

bool TRemoteCursor::SetToRecNo(std::int32_t n) {
  TwinAhead = false;
  TFieldWriter w = Begin();
  TSetToRecNoRequest{.RecNo = n}.Write(w);
  const std::vector<std::uint8_t> reply = Call(REQUEST_SETTORECNO, w, false);
  TFieldReader r(reply);
  ReadState(r);
  return State.RecNo == n;
}

void TRemoteCursor::SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount,
                             const std::uint8_t* high, std::int32_t highFieldCount) {
  // The bounds are built here as a local range builds them, and the server
  // takes them as keys: built again there from the same field counts, they
  // come out the same. This side keeps them for RangeStartKey and
  // RangeEndKey, which then need no request.
  TCursorRange& range = Cursor.Navigation().Range();
  const auto size = static_cast<std::size_t>(Cursor.GetBookmarkSize());
  std::array<std::uint8_t, MaxIndexKeySize> lowKey{};
  std::array<std::uint8_t, MaxIndexKeySize> highKey{};
  range.BuildRangeKey(keySources, low, lowFieldCount, false, lowKey.data());
  range.BuildRangeKey(keySources, high, highFieldCount, true, highKey.data());
  TFieldWriter w = Begin();
  WritePosition(w);
  // A missing source is a bound of zeros, not a key of zeros widened to
  // its whole run of RecordIDs: the server is told which were given.
  TSetRangeRequest{.LowKey = {lowKey.begin(), lowKey.begin() + static_cast<std::ptrdiff_t>(size)},
                   .LowFieldCount = low == nullptr ? 0 : lowFieldCount,
                   .HighKey = {highKey.begin(), highKey.begin() + static_cast<std::ptrdiff_t>(size)},
                   .HighFieldCount = high == nullptr ? 0 : highFieldCount,
                   .LowGiven = low != nullptr,
                   .HighGiven = high != nullptr}
      .Write(w);
  ReadStateOf(Call(REQUEST_SETRANGE, w, false));
  // Set on the server's twin: the same range is set here.
  range.SetRangeLowKey(lowKey.data());
  range.SetRangeHighKey(highKey.data());
  range.ActivateRange();
}

void TRemoteCursor::ResetRange() {
  ReadStateOf(Call(REQUEST_RESETRANGE, PositionRequest(), false));
  Cursor.Navigation().Range().ClearRange();
}

// --- reading and bookmarks

std::uint16_t TRemoteCursor::GetCurrentRecord(std::span<std::uint8_t> record, bool lock) {
  TFieldWriter w = PositionRequest();
  TGetCurrentRecordRequest request{.Record = std::vector<std::uint8_t>(static_cast<std::size_t>(RecordSize())),
                                   .Lock = lock};
  std::copy_n(record.begin(), std::min(record.size(), request.Record.size()), request.Record.begin());
  request.Write(w);
  // A locking read takes a lock on the server: never twice.
  const std::vector<std::uint8_t> reply = Call(REQUEST_GETCURRECORD, w, lock);
  TFieldReader r(reply);
  return TakeRecordReply(ReadMessage<TRecordReply>(r, static_cast<std::size_t>(RecordSize())), record);
}

TFoundReply TRemoteCursor::TakeFoundReply(const std::vector<std::uint8_t>& reply) {
  TFieldReader r(reply);
  auto found = ReadMessage<TFoundReply>(r, static_cast<std::size_t>(RecordSize()));
  TakeState(found.State);
  return found;
}

std::uint16_t TRemoteCursor::TakeRecordReply(TRecordReply reply, std::span<std::uint8_t> record) {
  TakeState(std::move(reply.State));
  CopyRecord(reply.Record, record);
  return reply.Result;
}

bool TRemoteCursor::CompactRows() const { return Link().ServerVersion() >= FirstWithCompactRows; }

void TRemoteCursor::KeepBlock(std::vector<std::uint8_t> rows, std::uint16_t code, bool compact) {
  Block.Keep(std::move(rows));
  BlockCode = code;
  BlockCompact = compact;
  BlockCounts.reset();
}

std::uint16_t TRemoteCursor::TakeCompactRow(std::span<std::uint8_t> record) {
  TRowCounts counts;
  const TCompactRow row =
      ReadCompactRow(Block.ReadItem(), MaxStateBookmark, static_cast<std::size_t>(RecordSize()), counts);
  if (row.HasCounts) BlockCounts = counts;
  // The first row of a block carries the counts.
  if (!BlockCounts) RaiseError(BRISEL_REMOTEINVREQUEST);
  State.RecNo = row.Head.RecNo;
  State.PhysicalRecNo = row.Head.PhysicalRecNo;
  State.RecordCount = BlockCounts->RecordCount;
  State.PhysicalRecordCount = BlockCounts->PhysicalRecordCount;
  State.LastAutoIncValue = BlockCounts->LastAutoIncValue;
  State.LastUpdated = BlockCounts->LastUpdated;
  State.TotalRecordCount = BlockCounts->TotalRecordCount;
  State.Position.Bookmark.assign(row.Bookmark.begin(), row.Bookmark.end());
  State.Position.BeforeFirst = row.Head.BeforeFirst;
  State.Position.AfterLast = row.Head.AfterLast;
  // The table's counts change with the counts a row carries only.
  ApplyState(row.HasCounts);
  if (row.Head.Result == 0) CopyRecord(row.Record, record);
  return row.Head.Result;
}

std::uint16_t TRemoteCursor::Fetch(std::uint16_t code, std::span<std::uint8_t> record) {
  if (BlockCode != code || Block.Remaining() == 0) {
    const std::size_t bytes = BlockCode == code ? std::min(AskedBytes * 4, MaxReadAheadBytes) : RemoteReadAheadBytes;
    TFieldWriter w = Begin();
    WritePosition(w);
    const bool compact = CompactRows();
    const std::size_t perRecord = static_cast<std::size_t>(RecordSize()) +
                                  static_cast<std::size_t>(Cursor.GetBookmarkSize()) +
                                  (compact ? CompactRowHeadBytes + 4 : MaxFetchStateBytes);
    TFetchRequest{.Count = static_cast<std::int32_t>(std::max<std::size_t>(bytes / perRecord, 1)),
                  .CompactRows = compact}
        .Write(w, Link().ServerVersion());
    KeepBlock(Call(code, w, false), code, compact);
    AskedBytes = bytes;
    TwinAhead = true;
  }
  BlockFromBegin = false;
  std::uint16_t result = 0;
  if (BlockCompact) {
    result = TakeCompactRow(record);
  } else {
    TFieldReader r(Block.ReadItems(FetchItems));
    result = TakeRecordReply(ReadMessage<TRecordReply>(r, static_cast<std::size_t>(RecordSize())), record);
  }
  // The server stopped at the first record it could not read.
  if (result != 0) KeepBlock({}, 0, false);
  return result;
}

std::uint16_t TRemoteCursor::GetNextRecord(std::span<std::uint8_t> record) {
  return Fetch(REQUEST_GETNEXTRECORD, record);
}

std::uint16_t TRemoteCursor::GetPriorRecord(std::span<std::uint8_t> record) {
  return Fetch(REQUEST_GETPRIORRECORD, record);
}

std::uint16_t TRemoteCursor::CloneCurrentRecord(std::span<std::uint8_t> record) {
  const std::vector<std::uint8_t> reply = Call(REQUEST_CLONECURRECORD, PositionRequest(), true);
  TFieldReader r(reply);
  auto clone = ReadMessage<TCloneRecordReply>(r, static_cast<std::size_t>(RecordSize()));
  const std::uint16_t result = TakeRecordReply(std::move(clone.Clone), record);
  // The clone's BLOBs are new ones the server opened for it (a negative
  // handle in the field); their contents follow in field order and are
  // opened here the same way, under this side's handles.
  auto content = clone.BlobContents.begin();
  const std::vector<TFieldDefinition>& fields = Cursor.Fields().Defs();
  for (std::size_t n = 0; n < fields.size(); ++n) {
    const TFieldDefinition& field = fields[n];
    if (field.DataType != TDataType::Blob || field.Offset + 5u > record.size() || record[field.Offset] == 0) continue;
    const std::int32_t remoteHandle = LoadInt32(record.data() + field.Offset + 1);
    if (remoteHandle >= 0) continue;
    if (content == clone.BlobContents.end()) RaiseError(BRISEL_UNCOMPRESS);
    StoreInt32(record.data() + field.Offset + 1, 0);
    Cursor.Blobs().AdoptRemoteBlob(static_cast<std::int32_t>(n + 1), record, {.Internal = true},
                                   TCursorBlobs::ReadWriteMode, remoteHandle, *content++);
  }
  return result;
}

void TRemoteCursor::GetBookmark(std::span<std::uint8_t> bookmark) const {
  const auto size = static_cast<std::size_t>(Cursor.GetBookmarkSize());
  if (bookmark.size() < size) throw std::length_error("bookmark shorter than the cursor's bookmark size");
  std::fill(bookmark.begin(), bookmark.begin() + static_cast<std::ptrdiff_t>(size), std::uint8_t{0});
  const std::vector<std::uint8_t>& held = State.Position.Bookmark;
  std::copy_n(held.begin(), std::min(held.size(), size), bookmark.begin());
}

bool TRemoteCursor::SetToBookmark(std::span<const std::uint8_t> bookmark, bool nearest, bool skipChangeCheck) {
  const auto size = static_cast<std::size_t>(Cursor.GetBookmarkSize());
  if (bookmark.size() < size) throw std::length_error("bookmark shorter than the cursor's bookmark size");
  TFieldWriter w = Begin();
  TwinAhead = false;
  TSetToBookmarkRequest{.Bookmark = {bookmark.begin(), bookmark.begin() + static_cast<std::ptrdiff_t>(size)},
                        .Nearest = nearest,
                        .SkipChangeCheck = skipChangeCheck}
      .Write(w);
  return TakeFoundReply(Call(REQUEST_SETTOBOOKMARK, w, false)).Found;
}

void TRemoteCursor::SetToCursor(TDataCursor& other) {
  // Both twins live in the same server session.
  if (!other.IsRemote() || &other.GetSession() != &Cursor.GetSession()) Unavailable();
  auto& twin = static_cast<TRemoteCursor&>(*other.Half);
  TFieldWriter w = PositionRequest();
  TSetToCursorRequest{.Other = twin.Handle, .OtherPosition = twin.TwinPosition()}.Write(w);
  ReadStateOf(Call(REQUEST_SETTOCURSOR, w, false));
}

std::uint16_t TRemoteCursor::ReadBlock(std::uint16_t code,
                                       const std::function<void(TFieldWriter&, std::int32_t)>& request,
                                       std::int32_t& count, std::span<std::uint8_t> records,
                                       std::span<std::uint8_t> bookmarks) {
  const auto recordSize = static_cast<std::size_t>(RecordSize());
  const auto keySize = static_cast<std::size_t>(Cursor.GetBookmarkSize());
  // A block read goes on from where the twin stands: after a read-ahead it
  // stands past the client, and is brought back first.
  if ((code == REQUEST_READNEXTRECORDBLOCK || code == REQUEST_READPRIORRECORDBLOCK) && TwinAhead) Refresh();
  std::int32_t wanted = std::max(count, 0);
  if (recordSize > 0) wanted = std::min<std::int32_t>(wanted, static_cast<std::int32_t>(records.size() / recordSize));
  if (keySize > 0) wanted = std::min<std::int32_t>(wanted, static_cast<std::int32_t>(bookmarks.size() / keySize));
  TFieldWriter w = Begin();
  if (request)
    request(w, wanted);
  else
    TReadRecordBlockRequest{.Count = wanted}.Write(w);
  const std::vector<std::uint8_t> reply = Call(code, w, false);
  TFieldReader r(reply);
  auto read = ReadMessage<TReadRecordBlockReply>(r, recordSize, keySize, static_cast<std::size_t>(wanted));
  TakeState(std::move(read.State));
  std::copy(read.Records.begin(), read.Records.end(), records.begin());
  std::copy(read.Keys.begin(), read.Keys.end(), bookmarks.begin());
  count = static_cast<std::int32_t>(recordSize == 0 ? 0 : read.Records.size() / recordSize);
  return read.Result;
}

std::uint16_t TRemoteCursor::ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                  std::span<std::uint8_t> bookmarks) {
  return ReadBlock(REQUEST_READFIRSTRECORDBLOCK, {}, count, records, bookmarks);
}

std::uint16_t TRemoteCursor::ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                 std::span<std::uint8_t> bookmarks) {
  return ReadBlock(REQUEST_READNEXTRECORDBLOCK, {}, count, records, bookmarks);
}

std::uint16_t TRemoteCursor::ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                  std::span<std::uint8_t> bookmarks) {
  return ReadBlock(REQUEST_READPRIORRECORDBLOCK, {}, count, records, bookmarks);
}

std::uint16_t TRemoteCursor::ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                 std::span<std::uint8_t> bookmarks) {
  return ReadBlock(REQUEST_READLASTRECORDBLOCK, {}, count, records, bookmarks);
}

std::uint16_t TRemoteCursor::ReadAbsoluteRecordBlock(std::int32_t sequence, std::int32_t& count,
                                                     std::span<std::uint8_t> records,
                                                     std::span<std::uint8_t> bookmarks) {
  return ReadBlock(
      REQUEST_READABSOLUTERECORDBLOCK,
      [&](TFieldWriter& w, std::int32_t wanted) {
        TReadAbsoluteRecordBlockRequest{.Sequence = sequence, .Count = wanted}.Write(w);
      },
      count, records, bookmarks);
}

std::uint16_t TRemoteCursor::ReadBookmarkRecordBlock(std::int32_t skipCount, std::span<const std::uint8_t> bookmark,
                                                     std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks,
                                                     std::int32_t& count, bool keepPosition) {
  const auto size = static_cast<std::size_t>(Cursor.GetBookmarkSize());
  if (bookmark.size() < size) throw std::length_error("bookmark shorter than the cursor's bookmark size");
  return ReadBlock(
      REQUEST_READBOOKMARKRECORDBLOCK,
      [&](TFieldWriter& w, std::int32_t wanted) {
        TReadBookmarkRecordBlockRequest{
            .Skip = skipCount,
            .Bookmark = {bookmark.begin(), bookmark.begin() + static_cast<std::ptrdiff_t>(size)},
            .KeepPosition = keepPosition,
            .Count = wanted}
            .Write(w);
      },
      count, records, bookmarks);
}

TFieldWriter TRemoteCursor::BlockRequest(std::int32_t count, std::span<const std::uint8_t> records,
                                         std::span<const std::uint8_t> bookmarks) const {
  const std::size_t recordBytes = BlockBytes(count, static_cast<std::size_t>(RecordSize()));
  const std::size_t keyBytes = BlockBytes(count, static_cast<std::size_t>(Cursor.GetBookmarkSize()));
  if (records.size() < recordBytes || bookmarks.size() < keyBytes)
    throw std::length_error("record block shorter than its count");
  TFieldWriter w = Begin();
  TRecordBlockRequest{.Count = std::max(count, 0),
                      .Records = {records.begin(), records.begin() + static_cast<std::ptrdiff_t>(recordBytes)},
                      .Keys = {bookmarks.begin(), bookmarks.begin() + static_cast<std::ptrdiff_t>(keyBytes)}}
      .Write(w);
  return w;
}

void TRemoteCursor::RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                       std::span<std::uint8_t> bookmarks) {
  const std::vector<std::uint8_t> reply =
      Call(REQUEST_REFRESHRECORDBLOCK, BlockRequest(count, records, bookmarks), false);
  TFieldReader r(reply);
  auto refreshed = ReadMessage<TRefreshRecordBlockReply>(r, static_cast<std::size_t>(RecordSize()),
                                                         static_cast<std::size_t>(Cursor.GetBookmarkSize()),
                                                         static_cast<std::size_t>(std::max(count, 0)));
  TakeState(std::move(refreshed.State));
  std::copy(refreshed.Records.begin(), refreshed.Records.end(), records.begin());
  std::copy(refreshed.Keys.begin(), refreshed.Keys.end(), bookmarks.begin());
}

void TRemoteCursor::ChangeBlock(std::uint16_t code, std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                                std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  const auto keySize = static_cast<std::size_t>(Cursor.GetBookmarkSize());
  if (bookmark.size() < keySize) throw std::length_error("bookmark shorter than the cursor's bookmark size");
  TChangeRecordBlockRequest request{.Record = ServedRecord(record),
                                    .Key = {bookmark.begin(), bookmark.begin() + static_cast<std::ptrdiff_t>(keySize)}};
  // Each field's entry as the block has it; a BLOB's entry names where its
  // bytes stand in the block, and the bytes follow it.
  std::size_t at = 0;
  try {
    for (const TFieldDefinition& field : Cursor.Fields().Defs()) {
      const bool blob = field.DataType == TDataType::Blob;
      const std::size_t size = blob ? BlockBlobEntrySize : std::size_t{field.PhysicalSize} + 1;
      if (at + size > fieldValues.size()) throw std::length_error("field block shorter than the cursor's fields");
      TFieldBlockEntry& entry = request.Fields.emplace_back();
      entry.Value.assign(fieldValues.begin() + static_cast<std::ptrdiff_t>(at),
                         fieldValues.begin() + static_cast<std::ptrdiff_t>(at + size));
      if (blob) {
        const std::int32_t length = LoadInt32(fieldValues.data() + at + 1);
        const std::int32_t offset = LoadInt32(fieldValues.data() + at + 5);
        if (length < 0 || offset < 0 ||
            static_cast<std::size_t>(offset) + static_cast<std::size_t>(length) > fieldValues.size())
          throw std::length_error("field block shorter than its BLOB values");
        const std::span<const std::uint8_t> bytes =
            fieldValues.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        entry.BlobBytes.emplace(bytes.begin(), bytes.end());
      }
      at += size;
    }
  } catch (const std::length_error& error) {
    // A list that does not hold the fields fails its record, as a local
    // cursor's block does: the entry cleared, "failed" and the error's
    // code; nothing is sent.
    count = 0;
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    if (record.size() >= 5) {
      record[0] = FailedBlockEntry;
      StoreInt32(record.data() + 1, TEngineErrors::GetExceptionErrorCode(error));
    }
    return;
  }
  TFieldWriter w = Begin();
  request.Write(w);
  const std::vector<std::uint8_t> reply = Call(code, w, true);
  TFieldReader r(reply);
  auto changed = ReadMessage<TChangeRecordBlockReply>(r, static_cast<std::size_t>(RecordSize()), keySize);
  TakeState(std::move(changed.State));
  count = changed.Result;
  CopyRecord(changed.Record, record);
  std::copy(changed.Key.begin(), changed.Key.end(), bookmark.begin());
}

void TRemoteCursor::AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                                   std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  ChangeBlock(REQUEST_ADDRECORDBLOCK, count, fieldValues, bookmark, record);
}

void TRemoteCursor::UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                                      std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  ChangeBlock(REQUEST_UPDATERECORDBLOCK, count, fieldValues, bookmark, record);
}

void TRemoteCursor::DeleteRecordBlock(std::int32_t count, std::int32_t& doneCount,
                                      std::span<const std::uint8_t> bookmarks, std::span<std::uint8_t> records) {
  const std::vector<std::uint8_t> reply =
      Call(REQUEST_DELETERECORDBLOCK, BlockRequest(count, records, bookmarks), true);
  TFieldReader r(reply);
  auto deleted = ReadMessage<TDeleteRecordBlockReply>(r, static_cast<std::size_t>(RecordSize()),
                                                      static_cast<std::size_t>(std::max(count, 0)));
  TakeState(std::move(deleted.State));
  doneCount = deleted.Done;
  std::copy(deleted.Records.begin(), deleted.Records.end(), records.begin());
}

void TRemoteCursor::GetDataHeader(TTableHeader& header, std::string& password, std::size_t maxPasswordLength) {
  // An open cursor's table is described here already (the server reads a
  // header by name for a closed cursor only).
  if (Cursor.Table() != nullptr) {
    Cursor.Definitions().GetDataHeader(header, password, maxPasswordLength);
    return;
  }
  password.clear();
  TFieldWriter w = Begin();
  TNamedTableRequest{.TableName = Cursor.TableName()}.Write(w);
  const std::vector<std::uint8_t> reply = Call(REQUEST_GETDATAHEADER, w, false);
  TFieldReader r(reply);
  auto told = ReadMessage<TDataHeaderReply>(r);
  header = told.Header;
  password = std::move(told.Password);
  if (password.size() > maxPasswordLength) password.resize(maxPasswordLength);
}

std::int64_t TRemoteCursor::GetTableSize() const {
  if (Cursor.Table() == nullptr) return 0;
  TFieldWriter w = Begin();
  const std::vector<std::uint8_t> reply = const_cast<TRemoteCursor*>(this)->Call(REQUEST_TABLESIZE, w, false);
  TFieldReader r(reply);
  return ReadMessage<TTableSizeReply>(r).Size;
}

void TRemoteCursor::SetIndexNumber(std::uint8_t n) {
  // The server's twin must stand on the same index, or the positions the
  // client sends are keys of another index: an index is chosen by name, as
  // SetIndexName does (the primary index's name is empty). Record order has
  // no request: switching only this side would leave the twin on its index,
  // and the record numbers sent after as positions would be refused as keys.
  // It is refused before anything here changes, so the cursor goes on as it
  // was.
  if (n == Cursor.Keys().ActiveIndex()) return;
  if (n == TDataCursor::RecordOrder) Unavailable();
  if (n > Cursor.GetSecondaryIndexCount()) Cursor.RaiseError(BRISEL_INVALIDINDEXNAME, {.IndexName = std::to_string(n)});
  SetIndexName(Cursor.GetIndexDef(n).IndexName);
}

void TRemoteCursor::SetIndexName(std::string_view name) {
  const TCursorKeys& keys = Cursor.Keys();
  if (keys.ActiveIndex() != TDataCursor::RecordOrder && CompareShortText(keys.IndexName(), name) == 0) return;
  TFieldWriter w = Begin();
  WritePosition(w);
  TSetIndexNameRequest{.IndexName = std::string(name)}.Write(w);
  const std::vector<std::uint8_t> reply = Call(REQUEST_SETINDEXNAME, w, false);
  // The server found the index: this side takes the same one, whose key
  // size the bookmarks of the reply have.
  const TDataTable& table = *Cursor.Table();
  std::int32_t found = -1;
  for (std::int32_t n = 0; n <= table.GetIndexCount() && found < 0; ++n)
    if (CompareShortText(table.GetIndexDef(n).IndexName, name) == 0) found = n;
  if (found < 0) Cursor.RaiseError(BRISEL_INVALIDINDEXNAME, {.IndexName = std::string(name)});
  // The server's twin dropped its range with the old index.
  Cursor.Navigation().Range().ClearRange();
  Cursor.Keys().SelectIndex(static_cast<std::uint8_t>(found));
  TFieldReader r(reply);
  ReadState(r);
}

bool TRemoteCursor::FindKey(bool isKeyBuffer, const std::uint8_t* keyOrRecord, std::span<std::uint8_t> record,
                            std::int32_t fieldCount, bool nearest, std::uint16_t partialLength) {
  const auto size = static_cast<std::size_t>(Cursor.GetBookmarkSize());
  std::vector<std::uint8_t> key(std::max<std::size_t>(size, MaxIndexKeySize));
  if (isKeyBuffer)
    std::memcpy(key.data(), keyOrRecord, size);
  else
    Cursor.BuildKey(keyOrRecord, key.data());
  key.resize(size);
  TFieldWriter w = Begin();
  WritePosition(w);
  // The record comes with the answer: one round trip finds and reads.
  TFindRequest{.Key = std::move(key),
               .FieldCount = fieldCount,
               .Nearest = nearest,
               .PartialLength = partialLength,
               .ReturnRecord = true}
      .Write(w);
  const TFoundReply found = TakeFoundReply(Call(REQUEST_FIND, w, false));
  if (found.Record) CopyRecord(*found.Record, record);
  return found.Found;
}

bool TRemoteCursor::Locate(std::uint16_t fieldCount, std::span<const std::int16_t> fieldNumbers,
                           std::span<std::uint8_t> record, std::uint16_t partialLength, bool caseInsensitive,
                           const std::uint8_t* values) {
  // No field asks for nothing a record could match, as locally: nothing
  // is sent (and there are no values to send).
  if (values == nullptr || fieldCount == 0) return false;
  TLocateRequest request{.FieldCount = fieldCount,
                         .Values = {values, values + RecordSize()},
                         .CaseInsensitive = caseInsensitive,
                         .PartialLength = partialLength,
                         .ReturnRecord = true};
  const std::size_t count = std::min<std::size_t>({fieldCount, fieldNumbers.size(), TLocateRequest::MaxFields});
  std::copy_n(fieldNumbers.begin(), count, request.FieldNumbers.begin());
  TFieldWriter w = Begin();
  WritePosition(w);
  request.Write(w);
  const TFoundReply found = TakeFoundReply(Call(REQUEST_LOCATE, w, false));
  // A miss leaves the caller's record as it was, as locally.
  if (found.Found && found.Record) CopyRecord(*found.Record, record);
  return found.Found;
}

void TRemoteCursor::AppendRecord(std::span<std::uint8_t> record, const TInsertFlags& flags) {
  TFieldWriter w = PositionRequest();
  const std::vector<TBlobBuffer*> changed = ChangedBlobs(record);
  TAppendRecordRequest{.Record = ServedRecord(record), .Reposition = flags.Reposition, .Blobs = BlobUpdates(changed)}
      .Write(w);
  const std::vector<std::uint8_t> reply = Call(REQUEST_APPENDRECORD, w, true);
  BlobsSaved(changed);
  TFieldReader r(reply);
  auto appended = ReadMessage<TAppendRecordReply>(r);
  TakeState(std::move(appended.State));
  KeepLastAutoIncValue();
  // The new record's number goes into the caller's record, as a local
  // append leaves it (a server that does not send it leaves the record).
  if (appended.RecordNo && record.size() >= RecordOffsets::RecordID)
    TCursorBuffers::SetRecordNo(record, *appended.RecordNo);
}

void TRemoteCursor::KeepLastAutoIncValue() {
  // As after a local write, the session holds the table's last autoinc
  // value, here the one the reply's state brought.
  if (Cursor.Table() != nullptr && Cursor.Fields().HasAutoInc())
    Cursor.GetSession().SetLastAutoIncValue(Cursor.Table()->GetLastAutoIncValue());
}

void TRemoteCursor::ModifyRecord(std::span<std::uint8_t> record, const TModifyFlags& flags) {
  TFieldWriter w = PositionRequest();
  const std::vector<TBlobBuffer*> changed = ChangedBlobs(record);
  TModifyRecordRequest{.Record = ServedRecord(record),
                       .Unlock = flags.Unlock,
                       .Reposition = flags.Reposition,
                       .Blobs = BlobUpdates(changed)}
      .Write(w);
  const std::vector<std::uint8_t> reply = CallRefreshingIfGone(REQUEST_MODIFYRECORD, w);
  BlobsSaved(changed);
  TFieldReader r(reply);
  ReadState(r);
  KeepLastAutoIncValue();
}

void TRemoteCursor::CancelRecord() {
  TFieldWriter w = Begin();
  Call(REQUEST_CANCELRECORD, w, true);
}

void TRemoteCursor::DeleteRecord(std::span<std::uint8_t> record, bool reposition) {
  TFieldWriter w = Begin();
  WritePosition(w);
  TDeleteRecordRequest{.Record = ServedRecord(record), .Reposition = reposition}.Write(w);
  ReadStateOf(CallRefreshingIfGone(REQUEST_DELETERECORD, w));
}

std::vector<std::uint8_t> TRemoteCursor::CallRefreshingIfGone(std::uint16_t code, const TFieldWriter& w) {
  try {
    return Call(code, w, true);
  } catch (const EBriselEngineError& error) {
    // A record another process changed or deleted: the table moved, and
    // an error reply carries no cursor state, so the counts are asked
    // for once (a read, safe to send); the refusal is what is reported.
    if (error.ErrorCode != BRISEL_KEYORRECDELETED) throw;
    try {
      Refresh();
    } catch (const EBriselEngineError&) {}
    throw;
  }
}

void TRemoteCursor::UnlockRecord(std::int32_t recordNo, bool localOnly) {
  if (localOnly) {
    Cursor.Writing().UnlockRecord(recordNo);
    return;
  }
  TFieldWriter w = Begin();
  WritePosition(w);
  TUnlockRecordRequest{.RecordNo = recordNo}.Write(w);
  Call(REQUEST_UNLOCKRECORD, w, true);
}

void TRemoteCursor::LockTable() { ReadStateOf(Call(REQUEST_LOCKTABLE, Begin(), true)); }

void TRemoteCursor::UnlockTable() {
  TFieldWriter w = Begin();
  Call(REQUEST_UNLOCKTABLE, w, true);
}

bool TRemoteCursor::LockSemaphore(std::int32_t semaphore) { return SemaphoreCall(REQUEST_LOCKSEMAPHORE, semaphore); }

bool TRemoteCursor::UnlockSemaphore(std::int32_t semaphore) {
  return SemaphoreCall(REQUEST_UNLOCKSEMAPHORE, semaphore);
}

bool TRemoteCursor::SemaphoreCall(std::uint16_t code, std::int32_t semaphore) {
  TFieldWriter w = Begin();
  TSemaphoreRequest{.Semaphore = semaphore}.Write(w);
  const std::vector<std::uint8_t> reply = Call(code, w, true);
  TFieldReader r(reply);
  return ReadMessage<TSemaphoreReply>(r).Done;
}

void TRemoteCursor::FlushBuffers(const TFlushFlags& flags) {
  TFieldWriter w = Begin();
  TFlushRequest{.EvenExclusive = flags.EvenExclusive,
                .Trim = flags.Trim,
                .ForceDataHeader = flags.ForceHeaders.Data,
                .ForceIndexHeader = flags.ForceHeaders.Index,
                .ForceBlobHeader = flags.ForceHeaders.Blob}
      .Write(w);
  Call(REQUEST_FLUSHBUFFERS, w, true);
}

void TRemoteCursor::FlushOSBuffers() {
  TFieldWriter w = Begin();
  Call(REQUEST_FLUSHOSBUFFERS, w, true);
}

void TRemoteCursor::LoadTextIndexParams() {
  // Once per open, from the server: this side's copy of a filter needs the
  // stop words to tell which searches the full-text index can answer.
  TCursorTextIndex& text = Cursor.TextIndex();
  if (text.TextIndexParamsLoaded()) return;
  const std::vector<std::uint8_t> reply = Call(REQUEST_TEXTINDEXPARAMS, Begin(), false);
  TFieldReader r(reply);
  std::optional<std::vector<std::string>> stopWords;
  TCharSet spaceChars;
  TCharSet includeChars;
  ReadTextIndexParams(r, stopWords, spaceChars, includeChars);
  text.TakeTextIndexParams(stopWords ? &*stopWords : nullptr, spaceChars, includeChars);
}

void TRemoteCursor::SaveTextIndexParams() {
  // Parameters are saved into an open table only.
  if (Cursor.Table() == nullptr) return;
  Unavailable();
}

std::int32_t TRemoteCursor::OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                                     std::uint8_t mode) {
  TCursorBlobs& blobs = Cursor.Blobs();
  if (flags.LocalOnly) return blobs.OpenBlob(fieldNo, record, flags, mode);
  // Without a server twin there is nothing to open.
  Begin();
  const TFieldDefinition& field = blobs.BlobFieldDef(fieldNo, flags.Physical, record.size());
  // Opened here already: the opening is counted here only.
  if (blobs.FindOpenBlob(LoadInt32(record.data() + field.Offset + 1)) != nullptr)
    return blobs.OpenBlob(fieldNo, record, flags, mode);
  TFieldWriter w = Begin();
  TOpenBlobRequest{.FieldNo = static_cast<std::int16_t>(fieldNo),
                   .Record = ServedRecord(record),
                   .Mode = mode,
                   .Physical = flags.Physical}
      .Write(w);
  const std::vector<std::uint8_t> reply = CallBesideBlock(REQUEST_OPENBLOB, w);
  TFieldReader r(reply);
  // The server's record names its opening in the field; the content
  // follows whole, never more than a BLOB may hold.
  const auto opened = ReadMessage<TOpenBlobReply>(r, static_cast<std::size_t>(RecordSize()));
  const std::int32_t remoteHandle =
      field.Offset + 5u <= opened.Record.size() ? LoadInt32(opened.Record.data() + field.Offset + 1) : 0;
  return blobs.AdoptRemoteBlob(fieldNo, record, {.Physical = flags.Physical}, mode, remoteHandle, opened.Content);
}

void TRemoteCursor::FreeBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool internal, bool physical) {
  Begin();
  TCursorBlobs& blobs = Cursor.Blobs();
  const TFieldDefinition& field = blobs.BlobFieldDef(fieldNo, physical, record.size());
  const std::int32_t handle = LoadInt32(record.data() + field.Offset + 1);
  const TBlobBuffer* blob = blobs.FindOpenBlob(handle);
  const std::int32_t remoteHandle = blob != nullptr ? blob->RemoteHandle : 0;
  // The record the server frees from names its own opening.
  std::vector<std::uint8_t> served(record.begin(), record.end());
  if (remoteHandle != 0) StoreInt32(served.data() + field.Offset + 1, remoteHandle);
  blobs.FreeBlob(fieldNo, record, internal, physical);
  if (remoteHandle == 0 || blobs.FindOpenBlob(handle) != nullptr) return;
  TFieldWriter w = Begin();
  served.resize(static_cast<std::size_t>(RecordSize()));
  TBlobFieldRequest{.FieldNo = static_cast<std::int16_t>(fieldNo), .Record = std::move(served), .Physical = physical}
      .Write(w);
  // Nobody waits for the freeing: its reply, whatever it says, is read
  // with the next request's, and a memo read between rows is one trip.
  Link().Post(REQUEST_FREEBLOB, w.Payload(), true);
}

void TRemoteCursor::FreeAllBlobs(bool all, bool localOnly) {
  if (!localOnly) Begin();
  const std::size_t remote = Cursor.Blobs().FreeAllBlobs(all);
  if (localOnly || remote == 0 || Handle == 0) return;
  TFieldWriter w = Begin();
  TFreeAllBlobsRequest{.All = all}.Write(w);
  CallBesideBlock(REQUEST_FREEALLBLOBS, w);
}

bool TRemoteCursor::SaveModifiedBlobs() {
  // The server saves a record's changed BLOBs with the record it writes
  // (they travel with the append or the modify): nothing is saved here.
  Begin();
  return false;
}

TFilter& TRemoteCursor::AddFilter(void* userData, const char* text, TDataCursor::TFilterCallback callback,
                                  TExpToken* tree, const TFilterFlags& flags) {
  // A tree handed over without a text is the cursor's to free.
  std::unique_ptr<TExpToken> owned(text == nullptr && flags.OwnsExpression ? tree : nullptr);
  if (text == nullptr && tree == nullptr && !callback)
    Cursor.RaiseError(BRISEL_INVALIDFILTER,
                      {.DatabaseName = Cursor.Directory().GetDisplayName(), .TableName = Cursor.GetDisplayName()});
  TFieldWriter w = Begin();
  // This side keeps the filter the caller holds (a text parsed here, by
  // the field list the server described); the server gets its tree or, for
  // a callback, asks this side about each record.
  if (owned) owned.release();
  // Costs are estimated from the table's index pages, which only the
  // server has: the server estimates, this side's copy never does.
  TFilterFlags here = flags;
  here.EstimateCosts = false;
  TFilter& filter = Cursor.Filters().AddFilter(userData, text, std::move(callback), tree, here);
  try {
    if (filter.IsCallback) {
      TAddCallbackFilterRequest{.Dependent = flags.Dependent, .EstimateCosts = flags.EstimateCosts}.Write(
          w, ClientVersion);
      const std::vector<std::uint8_t> reply = Call(REQUEST_ADDCALLBACKFILTER, w, true);
      TFieldReader r(reply);
      FilterHandles[&filter] = ReadMessage<TFilterHandle>(r).Filter;
    } else {
      TAddExpressionFilterRequest{.Expression = WriteExpressionTree(filter.Expression),
                                  .NoPartialCompare = flags.NoPartialCompare,
                                  .Dependent = flags.Dependent,
                                  .EstimateCosts = flags.EstimateCosts}
          .Write(w, ClientVersion);
      const std::vector<std::uint8_t> reply = Call(REQUEST_ADDEXPRFILTER, w, true);
      TFieldReader r(reply);
      const auto added = ReadMessage<TAddExpressionFilterReply>(r);
      FilterHandles[&filter] = added.Filter;
      filter.OptimizeLevel = added.OptimizeLevel;
    }
  } catch (...) {
    FilterHandles.erase(&filter);
    Cursor.Filters().ForgetFilter(&filter);
    throw;
  }
  return filter;
}

void TRemoteCursor::DropFilter(TFilter* filter, bool localOnly) {
  if (!localOnly) {
    if (filter != nullptr) {
      FilterRequest(REQUEST_DROPFILTER, filter);
      FilterHandles.erase(filter);
    } else {
      // Every filter goes, each with its own request.
      Begin();
      while (!FilterHandles.empty()) {
        const TFilter* first = FilterHandles.begin()->first;
        FilterRequest(REQUEST_DROPFILTER, first);
        FilterHandles.erase(first);
      }
    }
  } else if (filter == nullptr) {
    FilterHandles.clear();
  } else {
    FilterHandles.erase(filter);
  }
  Cursor.Filters().ForgetFilter(filter);
}

// The filters this side keeps build no record sets here (they are the
// server's; built here they would read index pages of files this process
// does not have) and the cursor's filtered state stays off: each copy only
// carries its mark, so that callers asking which filters are active get the
// server's answer.
void TRemoteCursor::ActivateFilter(TFilter* filter) {
  FilterRequest(REQUEST_ACTIVATEFILTER, filter);
  filter->MarkActive();
}

void TRemoteCursor::DeactivateFilter(TFilter* filter) {
  FilterRequest(REQUEST_DEACTIVATEFILTER, filter);
  filter->MarkInactive();
}

void TRemoteCursor::FilterRequest(std::uint16_t code, const TFilter* filter) {
  TFieldWriter w = Begin();
  const auto found = FilterHandles.find(filter);
  if (found == FilterHandles.end()) Cursor.RaiseError(BRISEL_NOSUCHFILTER);
  WritePosition(w);
  TFilterHandle{.Filter = found->second}.Write(w);
  const std::vector<std::uint8_t> reply = Call(code, w, true);
  TFieldReader r(reply);
  // The time the server's filter took to build is its own to report.
  if (code == REQUEST_ACTIVATEFILTER && Link().ServerVersion() >= FirstWithFilterTime) r.Double();
  ReadState(r);
}

std::unique_ptr<TCursorHalf> MakeRemoteCursorHalf(TDataCursor& cursor, bool attach) {
  return std::make_unique<TRemoteCursor>(cursor, attach);
}

}  // namespace brisel
