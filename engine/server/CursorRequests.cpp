// The requests on a session's cursors. Each reads its fields in order,
// restores the client's position where the work depends on it, calls the
// cursor's operation and answers with what the operation gave and, where
// the cursor may have moved, the cursor state.
//
// A session keeps its tables open from request to request while other
// sessions of this server and other processes write the files: every read
// and move holds the table's read lock for the request (TCursorReadHold),
// which looks at the files first whatever the session's change detection
// (its caches would otherwise answer from before those writes), and reads
// one committed state under one lock.
#include "engine/server/CursorRequests.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/server/CursorBlocks.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/DataTable.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/RecordMessages.h"
#include "engine/wire/TableMessages.h"

namespace brisel {

namespace {

// A record and its key as record blocks carry them. A cursor with no table
// open has neither; a block of it is refused before anything is divided by
// that size.
std::size_t BlockEntryBytes(const TDataCursor& cursor) {
  // For illustration, a record of 100 bytes with a key of 12 gives 112; ReadRecordBlock divides
  // the message limit by this sum to get the most entries one block may ask for.
  const std::size_t bytes =
      static_cast<std::size_t>(cursor.GetRecordSize()) + static_cast<std::size_t>(cursor.GetBookmarkSize());
  if (bytes == 0) RaiseError(BRISEL_REMOTEINVREQUEST);
  return bytes;
}

// The cursor's record size, which the records of requests have, and its
// key size, which their keys have.
std::size_t RecordBytes(const TDataCursor& cursor) { return static_cast<std::size_t>(cursor.GetRecordSize()); }
std::size_t KeyBytes(const TDataCursor& cursor) { return static_cast<std::size_t>(cursor.GetBookmarkSize()); }

// A block of records and keys of a cursor that has them.
TRecordBlockRequest ReadBlockRequest(TFieldReader& in, const TDataCursor& cursor) {
  // Called only for its refusal of a cursor without sizes; the sum itself is not needed here. It
  // has to come before the message is read, since the two sizes given to the message are that
  // cursor's.
  BlockEntryBytes(cursor);
  return ReadMessage<TRecordBlockRequest>(in, RecordBytes(cursor), KeyBytes(cursor));
}

// The field values of a record-block insert or update in the layout the
// cursor's record-block changes take: the entries, then the BLOBs' bytes,
// each entry naming where its own begin (the slot the client sent is the
// server's to fill).
std::vector<std::uint8_t> FieldBlockValues(const std::vector<TFieldBlockEntry>& fields) {
  // Built in two passes: the first lays the entries end to end and notes where the BLOB ones
  // start, the second appends the BLOBs' bytes and fills in the slots. The slots can't be filled
  // in the first pass, because where the BLOB bytes begin depends on the length of all entries.
  std::vector<std::uint8_t> values;
  // Offsets into values rather than pointers: the vector grows with each insert and may move its
  // storage.
  std::vector<std::size_t> blobEntries;
  for (const TFieldBlockEntry& field : fields) {
    // Taken before the insert, so that it is the offset of this entry's first byte.
    if (field.BlobBytes) blobEntries.push_back(values.size());
    values.insert(values.end(), field.Value.begin(), field.Value.end());
  }
  // Both loops walk the fields in the same order, so the n-th BLOB field met below belongs to the
  // n-th offset kept above.
  auto at = blobEntries.begin();
  for (const TFieldBlockEntry& field : fields) {
    if (!field.BlobBytes) continue;
    // The slot is four bytes at byte 5 of the entry, and the size of values before the insert is
    // where this BLOB will begin. With two 20-byte entries, the second a BLOB, its offset is 20,
    // so 40 is stored at bytes 25 to 28 and the content follows from byte 40. Storing after the
    // insert would name the BLOB's end instead.
    StoreInt32(values.data() + *at++ + 5, static_cast<std::int32_t>(values.size()));
    values.insert(values.end(), field.BlobBytes->begin(), field.BlobBytes->end());
  }
  return values;
}

// A block of records in one request or reply stays below this many bytes
// (a message's, as the block requests' messages check); more records are
// read in several blocks.
constexpr auto MaxBlockBytes = static_cast<std::size_t>(MaxMessageSize);

}  // namespace

// Returns false for a code that is not one of these, with nothing read from In and nothing written
// to Out, so the caller can still offer the request elsewhere. True means the request was carried
// out; a refusal leaves by a raised error instead. Codes that share a method are handed on to it,
// and the method tells them apart.
bool TCursorRequests::Handle(std::uint16_t code) {
  switch (code) {
    case REQUEST_CREATECURSOR: CreateCursor(); return true;
    case REQUEST_OPENCURSOR: OpenCursor(); return true;
    case REQUEST_CLOSECURSOR: CloseCursor(); return true;
    case REQUEST_FREECURSOR: FreeCursor(); return true;
    case REQUEST_GETDATAHEADER: DataHeader(); return true;
    case REQUEST_TABLEEXISTS: TableExists(); return true;
    case REQUEST_TABLESIZE: TableSize(); return true;
    case REQUEST_SETINDEXNAME: SetIndexName(); return true;
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO: Move(code); return true;
    case REQUEST_SETTOCURSOR: SetToCursor(); return true;
    case REQUEST_REFRESH: Refresh(); return true;
    case REQUEST_SETTOBOOKMARK: SetToBookmark(); return true;
    case REQUEST_FIND: Find(); return true;
    case REQUEST_LOCATE: Locate(); return true;
    case REQUEST_SETRANGE: SetRange(); return true;
    case REQUEST_RESETRANGE: ResetRange(); return true;
    case REQUEST_GETCURRECORD: CurrentRecord(); return true;
    case REQUEST_CLONECURRECORD: CloneRecord(); return true;
    case REQUEST_GETNEXTRECORD: Fetch(true); return true;
    case REQUEST_GETPRIORRECORD: Fetch(false); return true;
    case REQUEST_APPENDRECORD: AppendRecord(); return true;
    case REQUEST_MODIFYRECORD: ModifyRecord(); return true;
    case REQUEST_DELETERECORD: DeleteRecord(); return true;
    case REQUEST_CANCELRECORD: Cursor().CancelRecord(); return true;
    case REQUEST_FLUSHBUFFERS: Flush(); return true;
    case REQUEST_FLUSHOSBUFFERS: Cursor().FlushOSBuffers(); return true;
    case REQUEST_LOCKTABLE: LockTable(); return true;
    case REQUEST_UNLOCKTABLE: Cursor().UnlockTable(); return true;
    case REQUEST_UNLOCKRECORD: UnlockRecord(); return true;
    case REQUEST_LOCKSEMAPHORE: Semaphore(true); return true;
    case REQUEST_UNLOCKSEMAPHORE: Semaphore(false); return true;
    case REQUEST_OPENBLOB: OpenBlob(); return true;
    case REQUEST_FREEBLOB: FreeBlob(); return true;
    case REQUEST_FREEALLBLOBS: {
      // The cursor's handle is the first field of the request, so the cursor is fetched before the
      // message with the All flag is read.
      TDataCursor& cursor = Cursor();
      cursor.FreeAllBlobs(ReadMessage<TFreeAllBlobsRequest>(In).All, false);
      return true;
    }
    case REQUEST_GETBLOB: GetBlob(); return true;
    case REQUEST_PUTBLOB: PutBlob(); return true;
    case REQUEST_TRUNCATEBLOB: TruncateBlob(); return true;
    case REQUEST_GETBLOBSIZE: BlobSize(); return true;
    case REQUEST_ADDEXPRFILTER: AddExpressionFilter(); return true;
    case REQUEST_ADDCALLBACKFILTER: AddCallbackFilter(); return true;
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER: FilterRequest(code); return true;
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    case REQUEST_READBOOKMARKRECORDBLOCK: ReadRecordBlock(code); return true;
    case REQUEST_REFRESHRECORDBLOCK: RefreshRecordBlock(); return true;
    case REQUEST_ADDRECORDBLOCK: ChangeRecordBlock(true); return true;
    case REQUEST_UPDATERECORDBLOCK: ChangeRecordBlock(false); return true;
    case REQUEST_DELETERECORDBLOCK: DeleteRecordBlock(); return true;
    default: return false;
  }
}

// --- shared steps

TDataCursor& TCursorRequests::AnyCursor() { return AnyCursor(In.UInt()); }

// Finds the cursor and records it and its directory with the session as in use for reading, at the
// connection's present callback depth. It does not ask for an open table, which opening, closing
// and reading a header must do without. SetToCursor calls it directly for its second cursor, whose
// handle is inside a message instead of at the head of the request.
TDataCursor& TCursorRequests::AnyCursor(std::uint32_t handle) {
  TDataCursor& cursor = Session.Cursors.Get(handle);
  const int level = Connection.CallbackDepth();
  Session.Use(&cursor, level, TServerSession::TUse::Read);
  Session.Use(&cursor.Directory(), level, TServerSession::TUse::Read);
  return cursor;
}

// The usual start of a request: it takes the handle from In and refuses a cursor with no table
// before any further field is read. The record and key sizes that later messages are read with
// come from that open table.
TDataCursor& TCursorRequests::Cursor() {
  TDataCursor& cursor = AnyCursor();
  RequireOpenTable(cursor);
  return cursor;
}

// Reads the handle, then the client's position, and leaves In at the request's own fields. Use it
// only for requests that carry a position, as the fields have no other order. The requests that
// change single records take the same steps by hand, to check the user's right between the two.
TDataCursor& TCursorRequests::PositionedCursor() {
  TDataCursor& cursor = Cursor();
  ReadClientPosition(In, cursor);
  return cursor;
}

// The right is looked up for the session's user on the cursor's directory, so it holds for the
// whole database and not for one table. A user without it leaves by the error raised there.
void TCursorRequests::CheckRight(const TDataCursor& cursor, TDatabaseRight right) {
  CheckDatabaseRight(cursor.Directory(), static_cast<std::uint8_t>(right), Session.UserName,
                     Connection.Server.Settings().ServerName);
}

// A write may carry each BLOB its cursor holds open.
static_assert(static_cast<std::size_t>(MaxBlobUpdates) == TCursorBlobs::MaxOpenBlobs);

// Puts the BLOB contents that came with a write into the cursor's open BLOB buffers and points the
// record's fields at them. It must run before the append or modify that uses the record, which
// finds each content through the handle stored in its field. An update for a handle that is not
// open on this cursor refuses the request.
void TCursorRequests::TakeBlobUpdates(TDataCursor& cursor, const std::vector<TBlobUpdate>& blobs,
                                      std::span<std::uint8_t> record) {
  for (const TBlobUpdate& update : blobs) {
    TBlobBuffer* blob = cursor.Blobs().FindOpenBlob(update.Handle);
    if (blob == nullptr || blob->FieldDef == nullptr) RaiseError(BRISEL_REMOTEINVREQUEST);
    // A BLOB field takes five bytes of the record, a null flag and a four-byte handle. A field at
    // offset 40 therefore needs a record of at least 45 bytes, which is checked before anything is
    // written.
    const std::size_t at = blob->FieldDef->Offset;
    if (at + 5 > record.size()) RaiseError(BRISEL_REMOTEINVREQUEST);
    const auto size = static_cast<std::int32_t>(update.Content.size());
    // The update replaces the whole content: the buffer is emptied, given the new length and then
    // filled from its start, so the copy below fits exactly.
    blob->SetSize(0);
    blob->SetSize(size);
    std::copy(update.Content.begin(), update.Content.end(), blob->MutableData().begin());
    // The bytes went straight into the buffer, so the change is marked here by hand.
    blob->Modified = true;
    // The record names the BLOB by its open handle until the write saves
    // it; an emptied BLOB is a null field, as a local truncate leaves it.
    record[at] = size != 0 ? 1 : 0;
    // The handle is stored for an emptied BLOB too. For a field at offset 40 and handle 7, three
    // bytes of content give flag 1 at byte 40 and the number 7 in bytes 41 to 44; no content gives
    // flag 0 with the same 7 behind it.
    StoreInt32(record.data() + at + 1, update.Handle);
  }
}

TFilter& TCursorRequests::Filter(TDataCursor& cursor, std::uint32_t handle) {
  // Only a filter of this cursor's list is one: a handle that names
  // nothing, another cursor's filter or a dropped one is not.
  if (Session.Filters.Contains(handle)) {
    // The session's handles cover the filters of all its cursors, so finding the handle is not
    // enough: the filter's address is also looked for in this cursor's own list.
    TFilter* wanted = &Session.Filters.Get(handle);
    const TCursorFilters& filters = cursor.Filters();
    for (std::size_t i = 0; i < filters.FilterCount(); ++i)
      if (&filters.FilterAt(i) == wanted) return *wanted;
  }
  // Reached both for an unknown handle and for a filter that is not in this cursor's list; raising
  // the error ends the function, so no return follows.
  cursor.RaiseError(BRISEL_NOSUCHFILTER);
}

// Asks whether the session may hold one more handle under the server's limits. The callers do this
// before they create a cursor or a filter, so that a refusal leaves nothing behind that has no
// handle.
void TCursorRequests::CheckRoom() {
  Session.CheckRoom(TServerSession::TRoom::Handle, Connection.Server.Config().SessionLimits(),
                    Connection.Server.Settings().ServerName);
}

// The cursor's filter list keeps the filter; the session's table gets a pointer whose deleter does
// nothing. Removing the handle thus frees no filter, and a real deleter here would free it a
// second time. In turn the handle must go when the cursor drops the filter, as FilterRequest sees
// to.
std::uint32_t TCursorRequests::AddFilterHandle(TFilter& filter) {
  return Session.Filters.Add(std::shared_ptr<TFilter>(&filter, [](TFilter*) {}));
}

// --- cursors and table information

void TCursorRequests::CreateCursor() {
  CheckRoom();
  TDataDirectory& directory = Session.Directories.Get(ReadMessage<TCreateCursorRequest>(In).Directory);
  TCreateCursorReply{.Cursor = Session.Cursors.Add(std::make_shared<TDataCursor>(directory, false))}.Write(Out);
}

// Opens a table on a cursor made earlier by CreateCursor. The reply is the table's description,
// when it is due, then the cursor state, then the active index; the client reads them in that
// order.
void TCursorRequests::OpenCursor() {
  TDataCursor& cursor = AnyCursor();
  // AnyCursor has recorded the cursor as read; opening changes which table it stands for, so the
  // use is recorded again as a replacement, before any of the cursor's settings are touched.
  Session.Use(&cursor, Connection.CallbackDepth(), TServerSession::TUse::Replace);
  CheckRight(cursor, TDatabaseRight::Read);
  const auto request = ReadMessage<TOpenCursorRequest>(In);
  // The name and both modes are set before OpenCursor, which takes no table name or mode from here
  // and works from what the cursor holds.
  cursor.SetTableName(CheckedTableName(request.TableName));
  cursor.SetExclusive(request.Exclusive);
  cursor.SetReadOnly(request.ReadOnly);
  cursor.OpenCursor(false, false);
  // The client holds one description per table it has a cursor open on;
  // only its first such open sends one.
  if (Session.OnlyClientOpen(cursor)) {
    // The description calls the table read-only for this user only when none of the three change
    // rights is there. A user with Insert alone is told it can be written, and the single requests
    // still refuse an update or a delete through CheckRight.
    const std::uint32_t rights = cursor.Directory().Rights();
    const std::uint32_t changeRights =
        RightBit(TDatabaseRight::Insert) | RightBit(TDatabaseRight::Update) | RightBit(TDatabaseRight::Delete);
    WriteTableDescription(Out, cursor, (rights & changeRights) == 0,
                          Connection.ClientVersion() >= FirstWithTablePassword);
  }
  WriteCursorState(Out, cursor);
  Out.Byte(cursor.Keys().ActiveIndex());
}

// Goes through AnyCursor, so that a cursor with no table open is not refused. The handle stays
// valid and OpenCursor can use the cursor again; FreeCursor is what gives it up.
void TCursorRequests::CloseCursor() { AnyCursor().CloseCursor(1); }

// Takes the handle out of the session's table without looking the cursor up or recording a use.
// The table holds a shared pointer, so the cursor is destroyed once nothing else shares it.
void TCursorRequests::FreeCursor() { Session.Cursors.Remove(In.UInt()); }

void TCursorRequests::DataHeader() {
  // The header is read by name, without a table being open on the cursor. The name is set on the
  // cursor and stays there after the request.
  TDataCursor& cursor = AnyCursor();
  CheckRight(cursor, TDatabaseRight::Read);
  cursor.SetTableName(CheckedTableName(ReadMessage<TNamedTableRequest>(In).TableName));
  TDataHeaderReply reply;
  cursor.GetDataHeader(reply.Header, reply.Password);
  reply.Write(Out);
}

void TCursorRequests::TableExists() {
  const auto request = ReadMessage<TTableExistsRequest>(In);
  // There is no cursor in this request, so the directory is found by its own handle and its read
  // right is checked directly. The check comes before the lookup, so a user without the right gets
  // an error and not an answer about the table.
  TDataDirectory& directory = Session.Directories.Get(request.Directory);
  CheckDatabaseRight(directory, static_cast<std::uint8_t>(TDatabaseRight::Read), Session.UserName,
                     Connection.Server.Settings().ServerName);
  TTableExistsReply{.Exists = directory.TableExists(CheckedTableName(request.TableName), false, false)}.Write(Out);
}

void TCursorRequests::TableSize() { TTableSizeReply{.Size = Cursor().GetTableSize()}.Write(Out); }

// --- navigation, searches and ranges

void TCursorRequests::SetIndexName() {
  // The position is restored while the old index is still active, since the client took its
  // bookmark under that one; only then is the index changed.
  TDataCursor& cursor = PositionedCursor();
  TCursorReadHold hold(cursor);
  cursor.SetIndexName(ReadMessage<TSetIndexNameRequest>(In).IndexName);
  WriteCursorState(Out, cursor);
}

void TCursorRequests::Move(std::uint16_t code) {
  // The first, the last or a numbered record does not depend on where the cursor stands, so the
  // request carries no client position and none is restored.
  TDataCursor& cursor = Cursor();
  TCursorReadHold hold(cursor);
  if (code == REQUEST_SETTOBEGIN)
    cursor.SetToBegin();
  else if (code == REQUEST_SETTOEND)
    cursor.SetToEnd();
  else
    cursor.SetToRecNo(ReadMessage<TSetToRecNoRequest>(In).RecNo);
  // Written while the hold is still in place, so that the counts and the position come from the
  // same state of the files as the move.
  WriteCursorState(Out, cursor);
}

void TCursorRequests::SetToCursor() {
  TDataCursor& cursor = PositionedCursor();
  // The second cursor's handle is in the same message as its bookmark, so its key size is not
  // known yet. The message is therefore read with the largest key size as its limit, and the exact
  // size is checked once the other cursor is found.
  const auto request = ReadMessage<TSetToCursorRequest>(In, MaxIndexKeySize);
  TDataCursor& other = AnyCursor(request.Other);
  RequireOpenTable(other);
  // A position's bookmark has its cursor's size, as the first one's has.
  if (request.OtherPosition.Bookmark.size() != KeyBytes(other)) RaiseError(BRISEL_REMOTEINVREQUEST);
  // Both cursors must stand where the client has them before the first is moved to the second.
  // Only the first cursor's state is sent back.
  RestoreClientPosition(other, request.OtherPosition);
  cursor.SetToCursor(other);
  WriteCursorState(Out, cursor);
}

void TCursorRequests::Refresh() {
  TDataCursor& cursor = PositionedCursor();
  cursor.Refresh();
  WriteCursorState(Out, cursor);
}

void TCursorRequests::SetToBookmark() {
  // The bookmark is where the client wants to go: no position first.
  TDataCursor& cursor = Cursor();
  const auto request = ReadMessage<TSetToBookmarkRequest>(In, static_cast<std::size_t>(cursor.GetBookmarkSize()));
  TCursorReadHold hold(cursor);
  // The move is made while the reply is being set up, and the state is taken after it, so that the
  // state tells where the cursor arrived.
  TFoundReply reply{.Found = cursor.SetToBookmark(request.Bookmark, request.Nearest, request.SkipChangeCheck)};
  reply.State = CursorState(cursor);
  reply.Write(Out);
}

void TCursorRequests::Find() {
  TDataCursor& cursor = PositionedCursor();
  const auto request = ReadMessage<TFindRequest>(In, static_cast<std::size_t>(cursor.GetBookmarkSize()));
  // The count comes from the client and is checked before it reaches the key search; zero is let
  // through here, unlike in Locate.
  if (request.FieldCount < 0 || request.FieldCount > MaxKeyFields) RaiseError(BRISEL_REMOTEINVREQUEST);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
  TCursorReadHold hold(cursor);
  // The key is searched as it came from the client, and the record buffer, sized to the cursor's
  // record, is there for the record found.
  const bool found =
      cursor.FindKey(true, request.Key.data(), record, request.FieldCount, request.Nearest, request.PartialLength);
  WriteFound(cursor, found, request.ReturnRecord, std::move(record));
}

void TCursorRequests::Locate() {
  TDataCursor& cursor = PositionedCursor();
  const auto request = ReadMessage<TLocateRequest>(In, static_cast<std::size_t>(cursor.GetRecordSize()));
  const std::uint16_t fieldCount = request.FieldCount;
  // Checked before the span below is made, which covers only the first fieldCount numbers of the
  // message: with a count of 2, the rest are not looked at. A larger count than the message has
  // room for would reach past them.
  if (fieldCount == 0 || fieldCount > TLocateRequest::MaxFields) RaiseError(BRISEL_REMOTEINVREQUEST);
  const std::span<const std::int16_t> fields(request.FieldNumbers.data(), fieldCount);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()));
  TCursorReadHold hold(cursor);
  const bool found =
      cursor.Locate(fieldCount, fields, record, request.PartialLength, request.CaseInsensitive, request.Values.data());
  WriteFound(cursor, found, request.ReturnRecord, std::move(record));
}

// Shared by Find and Locate, which call it with their read hold still in place, so the state
// matches the search. The record buffer is moved into the reply when the client asked for it and
// is otherwise dropped.
void TCursorRequests::WriteFound(TDataCursor& cursor, bool found, bool withRecord, std::vector<std::uint8_t> record) {
  TFoundReply reply{.Found = found, .State = CursorState(cursor)};
  if (withRecord) reply.Record = std::move(record);
  reply.Write(Out);
}

void TCursorRequests::SetRange() {
  TDataCursor& cursor = PositionedCursor();
  const auto r = ReadMessage<TSetRangeRequest>(In, static_cast<std::size_t>(cursor.GetBookmarkSize()));
  // Both counts are checked before the range is touched, so a bad upper bound does not leave a
  // range with only the lower one set.
  for (const std::int32_t count : {r.LowFieldCount, r.HighFieldCount})
    if (count < 0 || count > MaxKeyFields) RaiseError(BRISEL_REMOTEINVREQUEST);
  TCursorReadHold hold(cursor);
  // A bound the client did not give is passed as a null key, which keeps it apart from a key that
  // was given and holds only zeros.
  cursor.SetRange(true, r.LowGiven ? r.LowKey.data() : nullptr, r.LowFieldCount,
                  r.HighGiven ? r.HighKey.data() : nullptr, r.HighFieldCount);
  WriteCursorState(Out, cursor);
}

void TCursorRequests::ResetRange() {
  TDataCursor& cursor = PositionedCursor();
  TCursorReadHold hold(cursor);
  cursor.ResetRange();
  WriteCursorState(Out, cursor);
}

// --- reading

void TCursorRequests::CurrentRecord() {
  TDataCursor& cursor = PositionedCursor();
  auto request = ReadMessage<TGetCurrentRecordRequest>(In, RecordBytes(cursor));
  // A locking read takes the record's lock, which lets the read lock go
  // while it waits: it is not held across it.
  std::optional<TCursorReadHold> hold;
  // The hold is made only for a read without a lock; being optional, it still lasts to the end of
  // the method and covers the state taken below.
  if (!request.Lock) hold.emplace(cursor);
  // The client's record buffer is handed to the read to be filled and is then moved into the
  // reply, which has to wait until the read is done.
  TRecordReply reply{.Result = cursor.GetCurrentRecord(request.Record, request.Lock)};
  reply.State = CursorState(cursor);
  reply.Record = std::move(request.Record);
  reply.Write(Out);
}

void TCursorRequests::CloneRecord() {
  TDataCursor& cursor = PositionedCursor();
  TCloneRecordReply reply;
  std::vector<std::uint8_t>& record = reply.Clone.Record;
  record.resize(RecordBytes(cursor));
  TCursorReadHold hold(cursor);
  reply.Clone.Result = cursor.CloneCurrentRecord(record);
  reply.Clone.State = CursorState(cursor);
  // The clone's BLOBs are open on it: their contents travel along, in the
  // order of the record's BLOB fields.
  for (const TFieldDefinition& definition : cursor.Fields().Defs()) {
    // Only BLOB fields whose five bytes lie inside the record are looked at, since the flag and
    // the handle are read from there.
    if (definition.DataType != TDataType::Blob || definition.Offset + 5u > record.size()) continue;
    // A null field adds no entry. With three open BLOB fields of which the second is null, two
    // contents are sent, the first's and the third's, and the client pairs them by the flags in
    // the record.
    if (record[definition.Offset] == 0) continue;
    // The clone's field holds the handle of its open BLOB in the four bytes after the flag, the
    // same layout TakeBlobUpdates writes.
    const TBlobBuffer* blob = cursor.Blobs().FindOpenBlob(LoadInt32(record.data() + definition.Offset + 1));
    if (blob == nullptr) continue;
    reply.BlobContents.emplace_back(blob->Data().begin(), blob->Data().end());
  }
  reply.Write(Out);
}

void TCursorRequests::Fetch(bool forward) {
  TDataCursor& cursor = PositionedCursor();
  const auto recordSize = static_cast<std::size_t>(cursor.GetRecordSize());
  // Each record travels with its result and the cursor state.
  const std::size_t perRecord = recordSize + static_cast<std::size_t>(cursor.GetBookmarkSize()) + MaxFetchStateBytes;
  // The message's layout depends on the client's version, so the version is needed to read it.
  const auto request = ReadMessage<TFetchRequest>(In, Connection.ClientVersion());
  const std::int32_t count = request.Count;
  // The limit counts each record at its full size with key and state. If that were 1,000 bytes,
  // the count could be at most a thousandth of the block limit. Zero is refused as well, since a
  // fetch returns at least one entry.
  if (count < 1 || count > static_cast<std::int32_t>(MaxBlockBytes / perRecord)) RaiseError(BRISEL_REMOTEINVREQUEST);
  // No read hold is taken here, because WriteFetchedRecords takes its own for the whole block.
  // Fewer entries than asked for are normal: it stops at the first record that can't be read.
  WriteFetchedRecords(Out, cursor, forward, count, MaxBlockBytes,
                      request.CompactRows ? TRowForm::Compact : TRowForm::Full);
}

// --- writing and locks

void TCursorRequests::AppendRecord() {
  TDataCursor& cursor = Cursor();
  // The right is checked before the position is restored, so a refused user's request does not
  // move the cursor. ModifyRecord and DeleteRecord keep the same order.
  CheckRight(cursor, TDatabaseRight::Insert);
  ReadClientPosition(In, cursor);
  auto request = ReadMessage<TAppendRecordRequest>(In, RecordBytes(cursor));
  std::vector<std::uint8_t>& record = request.Record;
  // Before the append, because it changes the record's BLOB fields to the open handles by which
  // the contents are found.
  TakeBlobUpdates(cursor, request.Blobs, record);
  cursor.AppendRecord(record, {.Reposition = request.Reposition, .ComputeHash = true});
  // The new record's number, which the append wrote into the record, for
  // the client's record as a local append leaves it.
  TAppendRecordReply{.State = CursorState(cursor), .RecordNo = LoadInt32(record.data() + RecordOffsets::RecordNo)}
      .Write(Out);
}

void TCursorRequests::ModifyRecord() {
  TDataCursor& cursor = Cursor();
  CheckRight(cursor, TDatabaseRight::Update);
  ReadClientPosition(In, cursor);
  auto request = ReadMessage<TModifyRecordRequest>(In, RecordBytes(cursor));
  // As in AppendRecord, the BLOB contents have to be in the cursor's buffers, and their handles in
  // the record, before the write reads it.
  TakeBlobUpdates(cursor, request.Blobs, request.Record);
  cursor.ModifyRecord(request.Record, {.Unlock = request.Unlock, .Reposition = request.Reposition});
  WriteCursorState(Out, cursor);
}

void TCursorRequests::DeleteRecord() {
  TDataCursor& cursor = Cursor();
  CheckRight(cursor, TDatabaseRight::Delete);
  ReadClientPosition(In, cursor);
  auto request = ReadMessage<TDeleteRecordRequest>(In, RecordBytes(cursor));
  cursor.DeleteRecord(request.Record, request.Reposition);
  WriteCursorState(Out, cursor);
}

void TCursorRequests::Flush() {
  TDataCursor& cursor = Cursor();
  // The client chooses each part of the flush, with a separate flag for each of the three files'
  // headers. The reply carries no cursor state.
  const auto flush = ReadMessage<TFlushRequest>(In);
  cursor.FlushBuffers(
      {.EvenExclusive = flush.EvenExclusive,
       .Trim = flush.Trim,
       .ForceHeaders = {
           .Data = flush.ForceDataHeader, .Index = flush.ForceIndexHeader, .Blob = flush.ForceBlobHeader}});
}

void TCursorRequests::LockTable() {
  TDataCursor& cursor = Cursor();
  cursor.LockTable();
  WriteCursorState(Out, cursor);
}

void TCursorRequests::UnlockRecord() {
  TDataCursor& cursor = PositionedCursor();
  cursor.UnlockRecord(ReadMessage<TUnlockRecordRequest>(In).RecordNo, false);
}

void TCursorRequests::Semaphore(bool lock) {
  TDataCursor& cursor = Cursor();
  const std::int32_t semaphore = ReadMessage<TSemaphoreRequest>(In).Semaphore;
  // The outcome of the call travels as a value in the reply, so a semaphore that was not taken is
  // told to the client without an error.
  TSemaphoreReply{.Done = lock ? cursor.LockSemaphore(semaphore) : cursor.UnlockSemaphore(semaphore)}.Write(Out);
}

// --- BLOBs

void TCursorRequests::OpenBlob() {
  TDataCursor& cursor = Cursor();
  auto request = ReadMessage<TOpenBlobRequest>(In, RecordBytes(cursor));
  std::vector<std::uint8_t>& record = request.Record;
  // Opening takes the record as a buffer it may change, and the reply sends that record back, so
  // that the client's copy matches the server's.
  const std::int32_t size = cursor.OpenBlob(request.FieldNo, record, {.Physical = request.Physical}, request.Mode);
  // One round trip opens and reads: the whole content goes along.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(size, 0)));
  // Stays zero when the BLOB is empty and nothing is read, which makes the content in the reply
  // empty too.
  std::int32_t read = 0;
  if (!bytes.empty()) cursor.GetBlob(request.FieldNo, record, request.Physical, read, bytes, 0);
  // The content is cut to what was really read, so a read that gives less than the size reported
  // by the open does not send zero bytes as padding.
  bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
  TOpenBlobReply{.Record = std::move(record), .Content = std::move(bytes)}.Write(Out);
}

void TCursorRequests::FreeBlob() {
  TDataCursor& cursor = Cursor();
  auto request = ReadMessage<TBlobFieldRequest>(In, RecordBytes(cursor));
  cursor.FreeBlob(request.FieldNo, request.Record, false, request.Physical);
}

void TCursorRequests::GetBlob() {
  TDataCursor& cursor = Cursor();
  const auto request = ReadMessage<TGetBlobRequest>(In, RecordBytes(cursor));
  const std::int32_t offset = request.Offset;
  const std::int32_t length = request.Length;
  // These checks also serve the clamp below, which needs a length that is not negative, its upper
  // limit being no less than its lower one.
  if (offset < 0 || length < 0 || length > MaxWireBlobBytes) RaiseError(BRISEL_REMOTEINVREQUEST);
  // Never more than the BLOB holds past the offset, whatever was asked.
  const std::int32_t size = cursor.GetBlobSize(request.FieldNo, request.Record, request.Physical);
  // Of a BLOB of 100 bytes, offset 90 and length 50 give a buffer of 10. Offset 120 gives -20,
  // which becomes 0: the read is skipped and the reply is empty, not an error.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::clamp(size - offset, 0, length)));
  std::int32_t read = 0;
  if (!bytes.empty()) cursor.GetBlob(request.FieldNo, request.Record, request.Physical, read, bytes, offset);
  bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
  TGetBlobReply{.Content = std::move(bytes)}.Write(Out);
}

void TCursorRequests::PutBlob() {
  TDataCursor& cursor = Cursor();
  auto request = ReadMessage<TPutBlobRequest>(In, RecordBytes(cursor));
  // The offset is checked first, so that the limit less the offset can't be negative when it is
  // made unsigned. Comparing the byte count with that rest avoids adding the two, which could
  // overflow. If the limit were 1,000, offset 900 would allow 100 bytes and refuse 101.
  const std::int32_t offset = request.Offset;
  if (offset < 0 || offset > MaxWireBlobBytes ||
      request.Bytes.size() > static_cast<std::size_t>(MaxWireBlobBytes - offset))
    RaiseError(BRISEL_REMOTEINVREQUEST);
  // The record goes in as one the call may change and is sent back whole, so that the client goes
  // on with the server's copy.
  cursor.PutBlob(request.FieldNo, request.Record, request.Physical, request.Bytes, offset);
  Out.Field(request.Record);
}

void TCursorRequests::TruncateBlob() {
  TDataCursor& cursor = Cursor();
  auto request = ReadMessage<TTruncateBlobRequest>(In, RecordBytes(cursor));
  // The requested size has the same upper limit as the end of a PutBlob, so a BLOB can't be given
  // a length here that a write would be refused.
  if (request.Size < 0 || request.Size > MaxWireBlobBytes) RaiseError(BRISEL_REMOTEINVREQUEST);
  cursor.TruncateBlob(request.FieldNo, request.Record, request.Physical, request.Size);
  Out.Field(request.Record);
}

void TCursorRequests::BlobSize() {
  TDataCursor& cursor = Cursor();
  const auto request = ReadMessage<TBlobFieldRequest>(In, RecordBytes(cursor));
  Out.Int(cursor.GetBlobSize(request.FieldNo, request.Record, request.Physical));
}

// --- filters

void TCursorRequests::AddExpressionFilter() {
  TDataCursor& cursor = Cursor();
  CheckRoom();
  const auto request = ReadMessage<TAddExpressionFilterRequest>(In, Connection.ClientVersion());
  // The size is checked before the expression's bytes are made into a tree.
  if (request.Expression.size() > MaxBlockBytes) RaiseError(BRISEL_REMOTEINVREQUEST);
  // OwnsExpression goes with the release of the tree below: the filter takes over the pointer, and
  // this method must not free it.
  const TFilterFlags flags{.NoPartialCompare = request.NoPartialCompare,
                           .EstimateCosts = request.EstimateCosts,
                           .Dependent = request.Dependent,
                           .OwnsExpression = true};
  std::unique_ptr<TExpToken> tree;
  // Clients up to a certain version number the kinds of expression nodes differently, so the
  // version decides how the same bytes are read.
  ReadExpressionTree(
      request.Expression, tree,
      Connection.ClientVersion() <= LastWithOldExpressionKinds ? TKindNumbering::Old : TKindNumbering::Current);
  // Bytes that give no tree add no filter: the reply goes out with its default values, and no
  // handle is used up.
  if (!tree) {
    TAddExpressionFilterReply{}.Write(Out);
    return;
  }
  // The tree leaves the unique pointer only here, once it has been read in full; an error raised
  // while reading it still frees what was built.
  TFilter& filter = cursor.AddFilter(nullptr, nullptr, {}, tree.release(), flags);
  TAddExpressionFilterReply{.Filter = AddFilterHandle(filter), .OptimizeLevel = filter.OptimizeLevel}.Write(Out);
}

void TCursorRequests::AddCallbackFilter() {
  TDataCursor& cursor = Cursor();
  CheckRoom();
  const auto request = ReadMessage<TAddCallbackFilterRequest>(In, Connection.ClientVersion());
  TFilterFlags flags;
  flags.Dependent = request.Dependent;
  flags.EstimateCosts = request.EstimateCosts;
  // The client decides each record, through whichever connection serves
  // the session when the filter runs.
  TServerSession* session = &Session;
  // The function outlives this request, so it keeps the session and not the connection or anything
  // local. The connection is looked up again each time a record is tested.
  auto ask = [session](void*, std::uint16_t length, const std::uint8_t* record, std::int32_t recordNo) {
    auto* connection = static_cast<TDataConnection*>(session->Thread);
    // With no connection serving the session there is no one to ask, and the answer is false.
    if (connection == nullptr) return false;
    // The record is copied into the message from exactly the length given, along with its number.
    std::optional<TFieldReader> answer = connection->ServerCallback(
        TRecordFilterCallback{.Record = {record, record + length}, .RecordNo = recordNo}, true);
    // A callback that brings no answer counts as false, and its value is read only when there is
    // one.
    return answer && ReadMessage<TBooleanAnswer>(*answer).Value;
  };
  TFilter& filter = cursor.AddFilter(nullptr, nullptr, ask, nullptr, flags);
  TFilterHandle{.Filter = AddFilterHandle(filter)}.Write(Out);
}

void TCursorRequests::FilterRequest(std::uint16_t code) {
  TDataCursor& cursor = PositionedCursor();
  const std::uint32_t handle = ReadMessage<TFilterHandle>(In).Filter;
  // Found, and checked to be this cursor's, before any of the three actions, so that no cursor can
  // drop or switch another's filter.
  TFilter& filter = Filter(cursor, handle);
  if (code == REQUEST_DROPFILTER) {
    // The handle goes first, which frees nothing, as its pointer does not own the filter; the
    // reference is still good for the drop on the next line. Afterwards no handle is left for a
    // filter that is gone.
    Session.Filters.Remove(handle);
    cursor.DropFilter(&filter, false);
  } else if (code == REQUEST_ACTIVATEFILTER) {
    cursor.ActivateFilter(&filter);
    // Written before the state and only for clients that expect it, since an older one would take
    // it for the start of the state.
    if (Connection.ClientVersion() >= FirstWithFilterTime) Out.Double(cursor.GetLastFilterTime());
  } else {
    cursor.DeactivateFilter(&filter);
  }
  WriteCursorState(Out, cursor);
}

// --- record blocks

void TCursorRequests::ReadRecordBlock(std::uint16_t code) {
  // No client position is read: the block is taken from where the server's cursor stands or from
  // the number or bookmark in the request.
  TDataCursor& cursor = Cursor();
  const auto recordSize = static_cast<std::size_t>(cursor.GetRecordSize());
  const auto keySize = static_cast<std::size_t>(cursor.GetBookmarkSize());
  // BlockEntryBytes refuses a cursor without sizes, so this never divides by zero. With entries of
  // 112 bytes, the limit is a 112th of the block's bytes, rounded down.
  const auto max = static_cast<std::int32_t>(MaxBlockBytes / BlockEntryBytes(cursor));
  // The three kinds of request fill in different values; those not sent keep defaults that pass
  // the one range check below.
  std::int32_t sequence = 0;
  std::int32_t skip = 0;
  std::vector<std::uint8_t> bookmark;
  bool keepPosition = false;
  std::int32_t count = 0;
  if (code == REQUEST_READABSOLUTERECORDBLOCK) {
    const auto request = ReadMessage<TReadAbsoluteRecordBlockRequest>(In);
    sequence = request.Sequence;
    count = request.Count;
  } else if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    auto request = ReadMessage<TReadBookmarkRecordBlockRequest>(In, keySize);
    skip = request.Skip;
    bookmark = std::move(request.Bookmark);
    keepPosition = request.KeepPosition;
    count = request.Count;
  } else {
    count = ReadMessage<TReadRecordBlockRequest>(In).Count;
  }
  // A record number counts from 1 (0: before the first); the cursor steps
  // from the one before it, which a negative one would take below the
  // least number.
  if (count < 0 || count > max || skip < 0 || skip > count || sequence < 0) RaiseError(BRISEL_REMOTEINVREQUEST);
  // Sized for the full count, which the check above has bounded; an unchecked count would let the
  // client choose how much memory is taken.
  std::vector<std::uint8_t> records(recordSize * static_cast<std::size_t>(count));
  std::vector<std::uint8_t> keys(keySize * static_cast<std::size_t>(count));
  std::uint16_t result = 0;
  // Taken after the request has been read and checked, and kept until the reply is written, so
  // that the records, keys and state are from one state of the files.
  TCursorReadHold hold(cursor);
  // Each read gets the count as the number wanted and leaves in it the number it read. Handle
  // sends only six codes here, so the default is the bookmark read.
  switch (code) {
    case REQUEST_READFIRSTRECORDBLOCK: result = cursor.ReadFirstRecordBlock(count, records, keys); break;
    case REQUEST_READNEXTRECORDBLOCK: result = cursor.ReadNextRecordBlock(count, records, keys); break;
    case REQUEST_READPRIORRECORDBLOCK: result = cursor.ReadPriorRecordBlock(count, records, keys); break;
    case REQUEST_READLASTRECORDBLOCK: result = cursor.ReadLastRecordBlock(count, records, keys); break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      result = cursor.ReadAbsoluteRecordBlock(sequence, count, records, keys);
      break;
    default: result = cursor.ReadBookmarkRecordBlock(skip, bookmark, records, keys, count, keepPosition); break;
  }
  // Kept between zero and the number of records the buffer holds. If 10 were asked for and 3 read,
  // both buffers are cut to 3 entries and the reply says 3; the records and keys stay paired by
  // position.
  const auto read = static_cast<std::size_t>(
      std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(records.size() / recordSize)));
  records.resize(read * recordSize);
  keys.resize(read * keySize);
  TReadRecordBlockReply{.Result = result,
                        .State = CursorState(cursor),
                        .Count = static_cast<std::int32_t>(read),
                        .Records = std::move(records),
                        .Keys = std::move(keys)}
      .Write(Out);
}

void TCursorRequests::RefreshRecordBlock() {
  TDataCursor& cursor = Cursor();
  // The blocks of the request are the buffers the refresh works on, and they are moved into the
  // reply afterwards, in the order the client sent them.
  auto request = ReadBlockRequest(In, cursor);
  cursor.RefreshRecordBlock(request.Count, request.Records, request.Keys);
  TRefreshRecordBlockReply{
      .State = CursorState(cursor), .Records = std::move(request.Records), .Keys = std::move(request.Keys)}
      .Write(Out);
}

void TCursorRequests::ChangeRecordBlock(bool add) {
  TDataCursor& cursor = Cursor();
  // One method serves both changes, so the right must follow the same flag as the call below:
  // Insert to add, Update to change.
  CheckRight(cursor, add ? TDatabaseRight::Insert : TDatabaseRight::Update);
  // The field definitions are needed, besides the two sizes, to read the field values in the
  // message.
  auto request = ReadMessage<TChangeRecordBlockRequest>(In, RecordBytes(cursor), KeyBytes(cursor),
                                                        std::span<const TFieldDefinition>(cursor.Fields().Defs()));
  const std::vector<std::uint8_t> values = FieldBlockValues(request.Fields);
  // The record and key are moved into the reply first and changed there, so the client gets them
  // as the operation leaves them. Its result also goes straight into the reply.
  TChangeRecordBlockReply reply{.Record = std::move(request.Record), .Key = std::move(request.Key)};
  if (add)
    cursor.AddRecordBlock(reply.Result, values, reply.Key, reply.Record);
  else
    cursor.UpdateRecordBlock(reply.Result, values, reply.Key, reply.Record);
  reply.State = CursorState(cursor);
  reply.Write(Out);
}

void TCursorRequests::DeleteRecordBlock() {
  TDataCursor& cursor = Cursor();
  CheckRight(cursor, TDatabaseRight::Delete);
  auto request = ReadBlockRequest(In, cursor);
  TDeleteRecordBlockReply reply;
  // The call reports through Done, which is part of the reply, and works on the request's own
  // records. Those go back to the client; the keys do not.
  cursor.DeleteRecordBlock(request.Count, reply.Done, request.Keys, request.Records);
  reply.State = CursorState(cursor);
  reply.Records = std::move(request.Records);
  reply.Write(Out);
}

}  // namespace brisel
