/*
 * Joins the parts of a cursor into one object and passes calls on: operations that differ between
 * a local table and a server's go through Half, the others straight to a part. OpenCursor gets the
 * table and lets Half build the cursor's state; CloseCursor takes it down in a fixed order and
 * reports errors last. In between, three saved change counters tell whether the table has moved,
 * and Resynchronize then recomputes the bounds and finds the record again. Read and write holds
 * are kept on two stacks, and each successful begin needs its end.
 */
#include "engine/cursor/DataCursor.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/CursorParts.h"
#include "engine/cursor/filters/FilterMatches.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/cursor/navigation/CursorReading.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {

// Members are made in the order the struct declares them, whatever the order of this list. Taking
// a reference to a later member, as Core does with Fields, is allowed, but a part's constructor
// must not call through it. The cursor appears more than once in some calls because it fills
// several parameters there, for instance as state and as change check. TextIndex gets its loader
// as a function, so that loading goes through the cursor's Half, which is not chosen yet at this
// point.
TCursorParts::TCursorParts(TDataCursor& cursor)
    : Core{cursor, cursor, Fields, Buffers, Keys, BTree},
      Fields(cursor, Blobs),
      Buffers(cursor, cursor, Fields),
      Keys(cursor, Fields, BTree),
      BTree(cursor, cursor, Keys),
      Definitions(cursor, cursor, Fields, Keys, Navigation, TextIndex),
      Navigation(Core, Filters, Reading, Range),
      Reading(Core, Navigation, Blobs, Writing, Filters),
      Range(cursor, cursor, Keys, BTree, Navigation),
      Indexes(cursor, cursor, Keys, BTree, Buffers, Navigation, KeyRanges, Filters, Definitions),
      KeyRanges(cursor, Fields, Keys, BTree),
      Writing(cursor, Core, Navigation, Indexes, Blobs, TextIndex, Definitions),
      TextIndex(
          cursor, [&cursor] { cursor.LoadTextIndexParams(); }, Fields, Keys, BTree, Writing, Definitions),
      Blobs(cursor, cursor, cursor, cursor, Fields, Buffers, Keys, BTree, TextIndex, Definitions),
      Filters({Core, Definitions, Navigation, KeyRanges, TextIndex, Optimizer}),
      Optimizer(cursor, Fields, Filters, Keys, BTree, KeyRanges, TextIndex, Definitions),
      Rebuild(cursor),
      Repair(cursor),
      Transfer(cursor),
      Alter(cursor),
      Upgrade(cursor),
      Local(cursor, Navigation, Reading) {}

// The base class is complete before Parts is made, so the parts can be given references to the
// cursor's state. The part pointers own nothing; they are taken from Parts, a heap object held by
// the cursor, and are good for as long as it is.
TDataCursor::TDataCursor(TDataDirectory& directory, bool attach)
    : TCursorState(directory),
      Parts(std::make_unique<TCursorParts>(*this)),
      FieldsPart(&Parts->Fields),
      BuffersPart(&Parts->Buffers),
      KeysPart(&Parts->Keys),
      BTreePart(&Parts->BTree),
      DefinitionsPart(&Parts->Definitions),
      NavigationPart(&Parts->Navigation),
      IndexesPart(&Parts->Indexes),
      KeyRangesPart(&Parts->KeyRanges),
      WritingPart(&Parts->Writing),
      TextIndexPart(&Parts->TextIndex),
      BlobsPart(&Parts->Blobs),
      FiltersPart(&Parts->Filters),
      OptimizerPart(&Parts->Optimizer),
      RebuildPart(&Parts->Rebuild),
      RepairPart(&Parts->Repair),
      TransferPart(&Parts->Transfer),
      AlterPart(&Parts->Alter),
      UpgradePart(&Parts->Upgrade) {
  // A remote cursor's twin on the server is made by the remote half (or,
  // attached, by its statement).
  if (IsRemote()) {
    // RemoteHalf owns the object and Half only points at it. For a local cursor RemoteHalf stays
    // empty and Half points into Parts, so the methods below use Half without asking which case
    // holds.
    RemoteHalf = MakeRemoteCursorHalf(*this, attach);
    Half = RemoteHalf.get();
  } else {
    Half = &Parts->Local;
  }
  // Memo words come from the cursor's open BLOBs.
  TextIndexPart->SetMemoTextSource(
      [this](std::int32_t fieldNo, const TRecord& record) { return BlobsPart->MemoTexts(fieldNo, record); });
  // Both sources are functions that reach BlobsPart when they are called, and both capture this,
  // so they must not be used after the cursor is gone.
  TextIndexPart->SetStoredMemoSource(
      [this](std::int32_t fieldNo, const TRecord& record) { return BlobsPart->StoredMemoText(fieldNo, record); });
  // Registered last: if a step above throws, the destructor of TDataCursor does not run, and the
  // directory would otherwise keep a pointer to an object that was never finished.
  Owner.AddCursor(this);
}

// Closes with mode 1, so that a temporary table may be discarded, and with forGood, so that the
// resets for a later open are skipped. The directory forgets the cursor only after the close,
// which still uses Owner to give the table back.
TDataCursor::~TDataCursor() {
  try {
    CloseCursor(1, true);
  } catch (const EBriselEngineError&) {
    // A destructor cannot report; the table is released all the same.
  }
  Owner.RemoveCursor(this);
}

// ---------------------------------------------------------------------------
// Names

namespace {

// The file-name part of name without the table data extension (case
// ignored), cut to MaxNameLength characters, as a view of name: a cursor's
// name costs no string of its own but its copy.
std::string_view NormalisedTableName(const TDataEngine& engine, std::string_view name) {
  // Only the file-name part: a cursor never names a file outside its
  // database folder.
  const std::string_view file = FileNamePartNoExt(name, engine.Settings().TableDataExtension);
  // The result points into the characters of name, so it is good only as long as they are; both
  // setters copy it at once.
  return file.substr(0, Utf8CutLength(file, TDataCursor::MaxNameLength));
}

}  // namespace

void TDataCursor::SetTableName(std::string_view name) {
  // Name is what OpenCursor hands to the directory, so it must not change under an open table.
  // SetDisplayName makes no such check and may be called while the cursor is open.
  if (Open) RaiseError(BRISEL_TABLEOPEN);
  Name.assign(NormalisedTableName(Engine(), name));
}

void TDataCursor::SetDisplayName(std::string_view name) { Display.assign(NormalisedTableName(Engine(), name)); }

std::int32_t TDataCursor::GetServerVersion() const { return Half->GetServerVersion(); }

// ---------------------------------------------------------------------------
// Opening and closing

void TDataCursor::CreateWorkBuffers() {
  // Needs OpenTable, since the records are made from its data file. CloseCursor calls
  // FreeWorkBuffers before it gives the table back.
  CreateWorkRecords(OpenTable->DataFile());
  BTreePart->CreateScratchPage();
}

void TDataCursor::FreeWorkBuffers() {
  FreeWorkRecords();
  BTreePart->FreeScratchPage();
}

// Opens in two steps: the directory supplies the table, then Half->Open builds the rest. A cursor
// that is already open is left as it is. The read right is checked before any state changes, so a
// refusal leaves nothing to undo. With tableGiven the caller has already set OpenTable, and
// inReply is only passed on to the half.
void TDataCursor::OpenCursor(bool inReply, bool tableGiven) {
  if (Open) return;
  GetSession().CheckDatabaseRight(Owner, TDatabaseRight::Read);
  FieldsPart->ClearFieldList();
  KeysPart->ResetActiveIndex();
  // CheckHeaders is on only while both restructuring flags are false; either one alone turns it
  // off.
  if (!tableGiven)
    OpenTable = &Owner.OpenTable(Name, Display,
                                 {.Exclusive = IsExclusive,
                                  .Temporary = IsTemporary,
                                  .ResultSet = IsResultSet,
                                  .SqlSource = IsSqlSource,
                                  .PrivateOpen = IsPrivateOpen,
                                  .CheckHeaders = !ForRestructure && !FieldMap});
  // Set before Half->Open, because CloseCursor returns at once on a closed cursor: were the flag
  // still false when the open fails, the table just obtained would stay open. A failure in
  // Owner.OpenTable comes earlier and leaves Open false, as there is no table to return.
  Open = true;
  try {
    Half->Open(inReply);
  } catch (...) {
    // Takes down a half-built open before the error goes on to the caller. Mode 1 asks the
    // directory to discard the table if it is a temporary one.
    CloseCursor(1);
    throw;
  }
}

// Builds the cursor's state on an open table in order of dependence: flags, field list and work
// records, then the active index, the bounds that follow from it, and last the position, which
// needs the bounds. A table that is read-only, or on read-only media, raises IsReadOnly, but a
// writable table does not lower it, so a cursor that was set read-only stays so.
void TDataCursor::OpenLocal() {
  if (OpenTable->ReadOnly()) IsReadOnly = true;
  IsReadOnlyMedia = OpenTable->ReadOnlyMedia();
  if (IsReadOnlyMedia) IsReadOnly = true;
  FieldsPart->SetLocale(OpenTable->GetLocaleID());
  FieldsPart->SetRecordSize(OpenTable->GetPhysicalRecordSize());
  // The counters are saved before the field list and the bounds are built. A change by another
  // session during the rest of the open then shows as a difference at the next check instead of
  // passing as already seen.
  SaveChangeCounters();
  FieldsPart->BuildFieldList();
  CreateWorkBuffers();
  if (OpenTable->IndexRecreated()) BTreePart->ResetIndexDefinitions();
  // The bounds follow the index: an open that chooses one works them out
  // after the choice, once.
  if (ForRestructure) {
    // An open for restructuring selects no index and seeks no record; the index stays as
    // ResetActiveIndex left it in OpenCursor.
    NavigationPart->RecalcRangeAndFilters();
    return;
  }
  // A cursor that is a source of an SQL query starts in record order, which is index number 255;
  // any other starts on index 0. SetToBegin comes after the bounds, since they decide which record
  // is the first.
  KeysPart->SelectIndex(IsSqlSource ? RecordOrder : 0);
  NavigationPart->RecalcRangeAndFilters();
  NavigationPart->SetToBegin();
}

// The remote counterpart of OpenLocal: the active index and the read-only flag come as arguments
// instead of being worked out here alone. No bounds are computed, no counters saved and no record
// sought, since TableChanged answers false for a remote cursor and its navigation goes through
// Half.
void TDataCursor::OpenRemote(std::uint8_t activeIndex, bool readOnly) {
  if (readOnly || OpenTable->ReadOnly()) IsReadOnly = true;
  IsReadOnlyMedia = OpenTable->ReadOnlyMedia();
  FieldsPart->SetLocale(OpenTable->GetLocaleID());
  FieldsPart->SetRecordSize(OpenTable->GetPhysicalRecordSize());
  FieldsPart->BuildFieldList();
  CreateWorkBuffers();
  KeysPart->SelectIndex(activeIndex);
}

// Attach must come first: OpenCursor reaches Half->Open with inReply true, and that open reads the
// reply which Attach handed over. The table itself is still obtained from the directory, as
// tableGiven is false.
void TDataCursor::OpenRemoteResult(std::uint32_t handle, TFieldReader& reply) {
  Half->Attach(handle, reply);
  OpenCursor(true, false);
}

void TDataCursor::LeaveRemoteTwin() { Half->LeaveTwin(); }

void TDataCursor::CloseCursor(std::uint8_t closeMode) { CloseCursor(closeMode, false); }

// Keeps the errors of the half and of the parameter save until the end, so that neither stops the
// release of buffers, holds and table. Calling it on a closed cursor does nothing. The destructor
// passes forGood to skip the resets that prepare the cursor for another open.
void TDataCursor::CloseCursor(std::uint8_t closeMode, bool forGood) {
  if (!Open) return;
  // The server's twin closes first; this side closes whatever it answers.
  std::exception_ptr closeError;
  try {
    Half->Close();
  } catch (...) {
    closeError = std::current_exception();
  }
  // Set full-text parameters go into the index file while the table is
  // open; the table closes even when that fails. A temporary table that
  // this close discards (its only open, outside a transaction) keeps
  // nothing: its files go with the close.
  const bool discarded = closeMode == 1 && OpenTable != nullptr && !IsRemote() && !IsPrivateOpen &&
                         OpenTable->Temporary() && OpenTable->Exclusive() && OpenTable->OpenCount() == 1 &&
                         !OpenTable->InTransaction();
  std::exception_ptr saveError;
  try {
    // This calls the part and not the cursor's own SaveTextIndexParams, which would go through
    // Half, already closed by now. OpenTable is still set, so the part has a table to write to. A
    // temporary exclusive table with an open count of 2 does not count as discarded, because it
    // outlives this close, and its parameters are saved.
    if (!discarded) TextIndexPart->SaveTextIndexParams();
  } catch (...) {
    saveError = std::current_exception();
  }
  // BLOBs, work records and position all belong to the open table, so they are dropped while
  // OpenTable still names it.
  BlobsPart->Clear();
  FreeWorkBuffers();
  NavigationPart->Clear();
  BTreePart->SetLeafPosition(0);
  BTreePart->SetSequenceNo(0);
  // The table may stay open for other cursors: a hold left here would keep
  // its lock for good.
  while (!ReadHolds.empty()) EndReadHold();
  while (!WriteHolds.empty()) EndWriteHold();
  // The holds have to be ended before this point, because EndReadHold and EndWriteHold release a
  // lock only while its table is still OpenTable.
  if (OpenTable != nullptr) {
    TDataTable& table = *OpenTable;
    // Cleared before the directory is called, so that the cursor does not point at a table it has
    // given up. The local reference carries the table through the two calls that still need it.
    OpenTable = nullptr;
    FieldsPart->GiveFieldListTo(table);
    Owner.CloseTable(table, {.DiscardTemporary = closeMode == 1,
                             .ResultSet = IsResultSet,
                             .SqlSource = IsSqlSource,
                             .PrivateOpen = IsPrivateOpen});
  }
  ReadLocked = false;
  Open = false;
  // These resets leave a closed cursor that can be opened again without the old fields, index
  // choice, event handlers or text parameters. The open flags, such as IsExclusive and
  // IsTemporary, and the names are kept and apply to the next open.
  if (!forGood) {
    FieldsPart->ClearFieldList();
    KeysPart->ResetActiveIndex();
    ClearEvents();
    TextIndexPart->Reset();
  }
  // If both steps failed, the error of the save is raised and that of the half is dropped. Both
  // wait until Open is false, so a caller that catches either one has a closed cursor.
  if (saveError) std::rethrow_exception(saveError);
  if (closeError) std::rethrow_exception(closeError);
}

// ---------------------------------------------------------------------------
// Change detection

void TDataCursor::SaveChangeCounters() {
  // The saved values stand for the state this cursor has taken in, not for what the table holds
  // now; TableChanged compares the two.
  if (OpenTable == nullptr) return;
  DataChangeCount = OpenTable->GetDataChangeCount();
  IndexChangeCount = OpenTable->GetIndexChangeCount();
  BlobChangeCount = OpenTable->GetBlobChangeCount();
}

bool TDataCursor::TableChanged() {
  // An exclusive table has no other session to change it, and read-only media cannot change, so
  // neither is compared. Otherwise a difference in one of the three counts is enough: with 12, 5
  // and 3 saved, a table now at 12, 6 and 3 has changed. The test is for inequality, not for a
  // higher value, so a count that wraps round is noticed as well.
  if (IsExclusive || IsReadOnlyMedia || OpenTable == nullptr) return false;
  const bool moved = OpenTable->GetDataChangeCount() != DataChangeCount ||
                     OpenTable->GetIndexChangeCount() != IndexChangeCount ||
                     OpenTable->GetBlobChangeCount() != BlobChangeCount;
  // A remote cursor's table is the server's to watch; asked only when a
  // count moved, as the counts of a table at rest move seldom.
  return moved && !IsRemote();
}

void TDataCursor::SyncWithTable() {
  // This check takes no lock of its own. With SkipCheck set, the cursor keeps its bounds and
  // position here even when the table has moved.
  if (SkipCheck || !TableChanged()) return;
  Resynchronize();
}

// Brings the cursor up to the table's present state. The counters are saved first, so that a check
// made from inside the two navigation calls sees no difference and does not start over, unless the
// counts move again. The bounds are recomputed before the record is sought, since the search has
// to run within the new ones. The result is navigation's answer, which the callers in this class
// drop.
bool TDataCursor::Resynchronize() {
  SaveChangeCounters();
  NavigationPart->RecalcRangeAndFilters();
  return NavigationPart->ResyncKeepingAnEnd();
}

// Takes the table's read lock and still holds it on return; ReadUnlock gives it back. Without an
// open table it does nothing.
void TDataCursor::ReadLockAndSync() {
  if (OpenTable == nullptr) return;
  // The lock's answer and the counters are both asked. Several cursors can share one table object,
  // so an earlier lock may have taken in a change while the counts saved by this cursor are still
  // old.
  const bool changed = OpenTable->ReadLock();
  ReadLocked = true;
  // A callback filter may answer differently now: its set is made again.
  if (changed || TableChanged() || FiltersPart->HasActiveCallbackFilter()) Resynchronize();
}

// Each successful call pushes exactly one entry, a null one when there is nothing to lock, so that
// callers can pair a begin with an end without asking whether the cursor is remote or closed. A
// call that throws pushes none and must not be followed by an end.
void TDataCursor::BeginReadHold() {
  TDataTable* table = IsRemote() ? nullptr : OpenTable;
  if (table == nullptr) {
    ReadHolds.push_back(nullptr);
    return;
  }
  const bool changed = table->BeginReadHold();
  try {
    // A change reported by the hold is taken in at once. Without one the usual check still runs,
    // because the counters of this cursor may lag behind those of the table.
    if (changed)
      Resynchronize();
    else
      CheckTableChanged();
    ReadHolds.push_back(table);
  } catch (...) {
    // The hold was taken but not yet pushed, so EndReadHold could not find it; it has to be
    // released here or it would stay.
    table->EndReadHold();
    throw;
  }
}

// Ends the most recent hold. The entry is popped before the release, so the loop in CloseCursor
// moves on even when the release fails. An end without a begin does nothing, and a null entry is
// simply dropped.
void TDataCursor::EndReadHold() noexcept {
  if (ReadHolds.empty()) return;
  TDataTable* table = ReadHolds.back();
  ReadHolds.pop_back();
  // A table closed meanwhile gave its locks back with its files.
  if (table == nullptr || table != OpenTable) return;
  try {
    table->EndReadHold();
  } catch (const EBriselEngineError&) {
    // The read's own outcome is what the caller sees; the lock ends with
    // the table's files at the latest.
  }
}

// Works like BeginReadHold with two differences. An exclusive cursor or one on read-only media
// also pushes a null entry. And it asks TableChanged directly instead of CheckTableChanged, so
// SkipChangeCheck does not suppress the resynchronisation before a write, and strict detection
// adds no read lock.
void TDataCursor::BeginWriteHold() {
  // An exclusive table or one on read-only media takes no write lock.
  TDataTable* table = IsRemote() || IsExclusive || IsReadOnlyMedia ? nullptr : OpenTable;
  if (table == nullptr) {
    WriteHolds.push_back(nullptr);
    return;
  }
  const bool changed = table->BeginWriteHold();
  try {
    // Bounds and position must match the table before the write goes ahead, so they are brought up
    // to date after the lock is taken, not before, when the table could still change again.
    if (changed || TableChanged()) Resynchronize();
    WriteHolds.push_back(table);
  } catch (...) {
    table->EndWriteHold();
    throw;
  }
}

// Write holds have a stack of their own, so their ends need not be nested with those of read
// holds. Within the stack, the hold begun last ends first.
void TDataCursor::EndWriteHold() noexcept {
  if (WriteHolds.empty()) return;
  TDataTable* table = WriteHolds.back();
  WriteHolds.pop_back();
  if (table == nullptr || table != OpenTable) return;
  try {
    table->EndWriteHold();
  } catch (const EBriselEngineError&) {
    // The change's own outcome is what the caller sees; the lock ends with
    // the table's files at the latest.
  }
}

// In strict mode this leaves the read lock held for the caller to give back with ReadUnlock, and
// SkipChangeCheck has no say, as only SyncWithTable looks at it. Without strict mode no lock is
// taken here.
void TDataCursor::CheckTableChanged() {
  // Asked before every read: the directory's session, without a call.
  if (Owner.Session().StrictChangeDetection())
    ReadLockAndSync();
  else
    SyncWithTable();
}

void TDataCursor::Refresh() { Half->Refresh(); }

bool TDataCursor::CheckForChanges() {
  // A simulated change is asked for first, so that an exclusive or a closed cursor can report one
  // too.
  if (NavigationPart->TakeSimulatedChange()) return true;
  if (IsExclusive || IsReadOnlyMedia || OpenTable == nullptr) return false;
  return OpenTable->ReadLock();
}

bool TDataCursor::StrictChangeDetection() const { return GetSession().StrictChangeDetection(); }

std::int32_t TDataCursor::ReadAheadCount(std::uint8_t direction) {
  // Without a table there is no data file to ask for its limit, so a closed cursor answers one
  // record.
  if (OpenTable == nullptr) return 1;
  return NavigationPart->GetReadAheadCount(OpenTable->DataFile().MaxReadAhead(), direction);
}

std::int32_t TDataCursor::BlobReadAheadCount() { return BuffersPart->BlobReadAhead(); }

// ---------------------------------------------------------------------------
// Table files and information (definitions/CursorDefinitions.h)

// Each whole-table operation checks its right for a restricted (server)
// session once; what the engine does inside it on the same database is
// part of it (TCheckedOperation).

void TDataCursor::CreateTable(const TTableAttributes& attributes, TTableDefinition& definition) {
  // The guard must be a named variable: it covers the call below by living to the end of the
  // method, where an unnamed temporary would be gone before Half is reached.
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Create);
  Half->CreateTable(attributes, definition);
}
void TDataCursor::DeleteTable() {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Drop);
  Half->DeleteTable();
}
void TDataCursor::EmptyTable() {
  // Emptying asks for the right to delete and not for the one to drop, since the table itself
  // stays.
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Delete);
  Half->EmptyTable();
}
void TDataCursor::RenameTable(std::string_view newName) {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Rename);
  Half->RenameTable(newName);
}
void TDataCursor::GetDataHeader(TTableHeader& header, std::string& password, std::size_t maxPasswordLength) {
  Half->GetDataHeader(header, password, maxPasswordLength);
}
std::int64_t TDataCursor::GetTableSize() const { return Half->GetTableSize(); }

// ---------------------------------------------------------------------------
// Navigation and reading (navigation/CursorNavigation.h, navigation/CursorReading.h)

bool TDataCursor::InTransaction() const { return Navigation().InTransaction(); }
std::int32_t TDataCursor::GetRecNo() const { return Half->GetRecNo(); }
std::int32_t TDataCursor::GetPhysicalRecNo() const { return Half->GetPhysicalRecNo(); }
std::int32_t TDataCursor::GetRecordCount() const { return Half->GetRecordCount(); }
std::int32_t TDataCursor::GetTotalRecordCount() const { return Half->GetTotalRecordCount(); }
void TDataCursor::RaiseFieldError(std::uint16_t code, std::string_view fieldName) const {
  Navigation().RaiseFieldError(code, fieldName);
}
void TDataCursor::SetToBegin() { Half->SetToBegin(); }
void TDataCursor::SetToEnd() { Half->SetToEnd(); }
bool TDataCursor::SetToRecNo(std::int32_t n) { return Half->SetToRecNo(n); }
// Bypasses Half: the navigation part of this process reads the record, whereas SetToRecNo goes to
// whichever half the cursor has.
void TDataCursor::ReadRecordByNumber(std::int32_t n) { Navigation().ReadRecordByNumber(n); }
std::int32_t TDataCursor::GetReadAheadCount(std::int32_t n, std::uint8_t direction) {
  return Navigation().GetReadAheadCount(n, direction);
}
std::uint16_t TDataCursor::GetCurrentRecord(std::span<std::uint8_t> record, bool lock) {
  return Half->GetCurrentRecord(record, lock);
}
std::uint16_t TDataCursor::GetNextRecord(std::span<std::uint8_t> record) { return Half->GetNextRecord(record); }
std::uint16_t TDataCursor::GetPriorRecord(std::span<std::uint8_t> record) { return Half->GetPriorRecord(record); }
std::uint16_t TDataCursor::CloneCurrentRecord(std::span<std::uint8_t> record) {
  return Half->CloneCurrentRecord(record);
}
// Size, clearing and comparison of bookmarks go straight to the reading part and so are the same
// for both halves. Taking a bookmark and moving to one depend on where the position is kept, and
// pass through Half.
std::int32_t TDataCursor::GetBookmarkSize() const { return Navigation().Reading().GetBookmarkSize(); }
void TDataCursor::GetBookmark(std::span<std::uint8_t> bookmark) const { Half->GetBookmark(bookmark); }
void TDataCursor::ClearBookmark(std::span<std::uint8_t> bookmark) const {
  Navigation().Reading().ClearBookmark(bookmark);
}
bool TDataCursor::SetToBookmark(std::span<const std::uint8_t> bookmark, bool nearest, bool skipChangeCheck) {
  return Half->SetToBookmark(bookmark, nearest, skipChangeCheck);
}
int TDataCursor::CompareBookmarks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
  return Navigation().Reading().CompareBookmarks(a, b);
}
void TDataCursor::RestorePosition(std::span<const std::uint8_t> bookmark, bool beforeFirst, bool afterLast) {
  Navigation().Reading().RestorePosition(bookmark, beforeFirst, afterLast);
}
void TDataCursor::SetToCursor(TDataCursor& other) { Half->SetToCursor(other); }
// This and ReadRecordsBackward run on the reading part of this process, while the record-block
// reads go through Half. A caller that wants the server's twin to do the reading needs the block
// methods.
std::uint16_t TDataCursor::ReadRecordsForward(std::int32_t first, std::int32_t& count, std::span<std::uint8_t> records,
                                              std::span<std::uint8_t> bookmarks) {
  return Navigation().Reading().ReadRecordsForward(first, count, records, bookmarks);
}
std::uint16_t TDataCursor::ReadRecordsBackward(std::int32_t& count, std::span<std::uint8_t> records, bool moveToFront,
                                               std::span<std::uint8_t> bookmarks) {
  return Navigation().Reading().ReadRecordsBackward(count, records, moveToFront, bookmarks);
}
std::uint16_t TDataCursor::ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                std::span<std::uint8_t> bookmarks) {
  return Half->ReadFirstRecordBlock(count, records, bookmarks);
}
std::uint16_t TDataCursor::ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                               std::span<std::uint8_t> bookmarks) {
  return Half->ReadNextRecordBlock(count, records, bookmarks);
}
std::uint16_t TDataCursor::ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                std::span<std::uint8_t> bookmarks) {
  return Half->ReadPriorRecordBlock(count, records, bookmarks);
}
std::uint16_t TDataCursor::ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                               std::span<std::uint8_t> bookmarks) {
  return Half->ReadLastRecordBlock(count, records, bookmarks);
}
std::uint16_t TDataCursor::ReadAbsoluteRecordBlock(std::int32_t sequence, std::int32_t& count,
                                                   std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks) {
  return Half->ReadAbsoluteRecordBlock(sequence, count, records, bookmarks);
}
std::uint16_t TDataCursor::ReadBookmarkRecordBlock(std::int32_t skipCount, std::span<const std::uint8_t> bookmark,
                                                   std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks,
                                                   std::int32_t& count, bool keepPosition) {
  return Half->ReadBookmarkRecordBlock(skipCount, bookmark, records, bookmarks, count, keepPosition);
}
void TDataCursor::RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks) {
  Half->RefreshRecordBlock(count, records, bookmarks);
}
void TDataCursor::AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                                 std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  Half->AddRecordBlock(count, fieldValues, bookmark, record);
}
void TDataCursor::UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> fieldValues,
                                    std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  Half->UpdateRecordBlock(count, fieldValues, bookmark, record);
}
void TDataCursor::DeleteRecordBlock(std::int32_t count, std::int32_t& doneCount,
                                    std::span<const std::uint8_t> bookmarks, std::span<std::uint8_t> records) {
  Half->DeleteRecordBlock(count, doneCount, bookmarks, records);
}

// ---------------------------------------------------------------------------
// Filters (filters/CursorFilters.h, filters/FilterMatches.h)

TFilter::TFilter(TDataCursor& cursor, TFilterCallback callback, void* callbackData, TExpToken* expression,
                 std::string_view text, const TFilterFlags& flags)
    : TFilter(cursor.Filters(), std::move(callback), callbackData, expression, text, flags) {}
TFilter& TDataCursor::AddFilter(void* userData, const char* text, TFilterCallback callback, TExpToken* tree,
                                const TFilterFlags& flags) {
  // The callback came in by value, so moving it hands its captured state to the half without
  // another copy.
  return Half->AddFilter(userData, text, std::move(callback), tree, flags);
}
void TDataCursor::DropFilter(TFilter* filter, bool localOnly) { Half->DropFilter(filter, localOnly); }
void TDataCursor::ActivateFilter(TFilter* filter) { Half->ActivateFilter(filter); }
void TDataCursor::DeactivateFilter(TFilter* filter) { Half->DeactivateFilter(filter); }
void TDataCursor::ApplyFilter(TFilter& filter, TLocaleId locale, TExpressionBinding* columns) {
  // Applying works on the filter part directly, unlike adding, dropping and activating, which go
  // through Half.
  Filters().ApplyFilter(filter, locale, columns);
}
double TDataCursor::GetLastFilterTime() const { return Filters().LastFilterTime(); }

// Reads one record by its physical number into the caller's buffer and replaces the cursor's
// current record on the way. The cursor must be open, as the table pointer is used without a test.
// The bracket comes first, so that the count used for the range test and the record itself are
// both read within it.
std::uint16_t ReadRecordByNumber(TDataCursor& cursor, std::int32_t recordNo, std::span<std::uint8_t> record) {
  TReadBracket bracket(cursor, cursor);
  // Physical numbers start at 1. With 50 records in the table, 0 and 51 both give a zeroed buffer
  // and BRISEL_EOF as the result; no error is raised.
  if (recordNo < 1 || recordNo > cursor.Table()->GetPhysicalRecordCount()) {
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    return BRISEL_EOF;
  }
  cursor.Navigation().ReadRecordByNumber(recordNo);
  const TRecord& current = cursor.CurrentRecord();
  // Buffer and record may differ in length, and the shorter one decides. With a record of 100
  // bytes, a buffer of 120 gets the 100 bytes and then 20 zeros, while a buffer of 80 gets the
  // first 80 bytes and no padding.
  const std::size_t length = std::min(record.size(), static_cast<std::size_t>(current.Size()));
  std::memcpy(record.data(), current.Data(), length);
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(length), record.end(), std::uint8_t{0});
  return 0;
}

// ---------------------------------------------------------------------------
// Index selection and maintenance (keys/CursorIndexes.h)

void TDataCursor::SetIndexNumber(std::uint8_t n) { Half->SetIndexNumber(n); }
void TDataCursor::SetIndexName(std::string_view name) { Half->SetIndexName(name); }
// Questions about index definitions are answered by the indexes part on either kind of cursor.
// Choosing the active index and adding or deleting indexes go through Half.
std::uint8_t TDataCursor::GetSecondaryIndexCount() const { return Indexes().GetSecondaryIndexCount(); }
bool TDataCursor::IsDefaultPrimaryIndex() const { return Indexes().IsDefaultPrimaryIndex(); }
bool TDataCursor::FindIndexForFields(std::int32_t fieldCount, std::span<const std::int16_t> fieldNumbers,
                                     std::uint8_t& indexNo, bool compareDescending, bool caseInsensitive) const {
  return Indexes().FindIndexForFields(fieldCount, fieldNumbers, indexNo, compareDescending, caseInsensitive);
}
bool TDataCursor::IndexDefsMatch(const TIndexDefinition& a, const TIndexDefinition& b, bool compareDescending,
                                 bool ignoreFieldCount) const {
  return Indexes().IndexDefsMatch(a, b, compareDescending, ignoreFieldCount);
}
bool TDataCursor::FindKey(bool isKeyBuffer, const std::uint8_t* keyOrRecord, std::span<std::uint8_t> record,
                          std::int32_t fieldCount, bool nearest, std::uint16_t partialLength) {
  return Half->FindKey(isKeyBuffer, keyOrRecord, record, fieldCount, nearest, partialLength);
}
bool TDataCursor::FindRecordByKey(const std::uint8_t* values, std::span<std::uint8_t> record) {
  // Unlike FindKey, this and SeekKey go to the indexes part without Half. The values pointer
  // carries no length, so the caller must see to it that the values for the key are all there.
  return Indexes().FindRecordByKey(values, record);
}
bool TDataCursor::SeekKey(const std::uint8_t* values, std::int32_t fieldCount) {
  return Indexes().SeekKey(values, fieldCount);
}
bool TDataCursor::Locate(std::uint16_t fieldCount, std::span<const std::int16_t> fieldNumbers,
                         std::span<std::uint8_t> record, std::uint16_t partialLength, bool caseInsensitive,
                         const std::uint8_t* values) {
  return Half->Locate(fieldCount, fieldNumbers, record, partialLength, caseInsensitive, values);
}
void TDataCursor::AddPrimaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                                  std::uint8_t dataLostWanted) {
  // Adding an index needs the right to create and removing one the right to drop, the same rights
  // as for whole tables.
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Create);
  Half->AddPrimaryIndex(definition, discardSilently, progressWanted, dataLostWanted);
}
void TDataCursor::AddSecondaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                                    std::uint8_t dataLostWanted) {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Create);
  Half->AddSecondaryIndex(definition, discardSilently, progressWanted, dataLostWanted);
}
void TDataCursor::DeleteIndex(std::string_view name) {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Drop);
  Half->DeleteIndex(name);
}
void TDataCursor::DeleteAllIndexes() {
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Drop);
  Half->DeleteAllIndexes();
}

// ---------------------------------------------------------------------------
// Field access (fields/CursorFields.h)

void TDataCursor::GetField(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool& isNull,
                           std::span<std::uint8_t> value) const {
  // The field methods work on the record bytes that the caller passes, not on the cursor's current
  // record. A field of a buffered record can therefore still be read after the cursor has moved
  // on.
  FieldsPart->GetField(fieldNo, record, isNull, value);
}
void TDataCursor::PutField(std::int32_t fieldNo, std::span<std::uint8_t> record, bool empty, bool calculated,
                           const TFieldValue& value) {
  FieldsPart->PutField(fieldNo, record, empty, calculated, value);
}
void TDataCursor::GetPhysicalField(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool& isNull,
                                   std::span<std::uint8_t> value) const {
  FieldsPart->GetPhysicalField(fieldNo, record, isNull, value);
}
void TDataCursor::PutPhysicalField(std::int32_t fieldNo, std::span<std::uint8_t> record, bool empty,
                                   const TFieldValue& value) {
  FieldsPart->PutPhysicalField(fieldNo, record, empty, value);
}
void TDataCursor::ReadFieldValue(const TFieldDefinition& definition, std::span<const std::uint8_t> record, bool& isNull,
                                 std::span<std::uint8_t> value) const {
  FieldsPart->ReadFieldValue(definition, record, isNull, value);
}
void TDataCursor::WriteFieldValue(const TFieldDefinition& definition, std::span<std::uint8_t> record, bool empty,
                                  bool calculated, const TFieldValue& value) {
  FieldsPart->WriteFieldValue(definition, record, empty, calculated, value);
}
const TFieldDefinition& TDataCursor::GetFieldDef(std::int32_t fieldNo) const {
  // The definition comes from the field list, which OpenCursor and CloseCursor clear, so the
  // reference should not be kept across either of them.
  return FieldsPart->GetFieldDef(fieldNo);
}
const TFieldDefinition& TDataCursor::GetPhysicalFieldDef(std::int32_t fieldNo) const {
  return FieldsPart->GetPhysicalFieldDef(fieldNo);
}
const TFieldDefinition& TDataCursor::GetFieldDefByPosition(std::int32_t position) const {
  return FieldsPart->GetFieldDefByPosition(position);
}
const TFieldDefinition& TDataCursor::GetPhysicalFieldDefByPosition(std::int32_t position) const {
  return FieldsPart->GetPhysicalFieldDefByPosition(position);
}
const TFieldDefinition* TDataCursor::FindPhysicalFieldDefByNumber(std::int32_t fieldNo) const {
  return FieldsPart->FindPhysicalFieldDefByNumber(fieldNo);
}
const TFieldDefinition& TDataCursor::GetFieldDefByName(std::string_view name) const {
  return FieldsPart->GetFieldDefByName(name);
}
bool TDataCursor::FieldExists(std::string_view name) const { return FieldsPart->FieldExists(name); }
std::int32_t TDataCursor::FindPhysicalFieldNumber(std::string_view name) const {
  return FieldsPart->FindPhysicalFieldNumber(name);
}
const TFieldDefinition* TDataCursor::GetSourceFieldDef(std::string_view name) const {
  return FieldsPart->GetSourceFieldDef(name);
}
const TIndexDefinition& TDataCursor::GetIndexDef(std::int32_t n) const { return FieldsPart->GetIndexDef(n); }
std::int32_t TDataCursor::GetRecordSize() const { return FieldsPart->GetRecordSize(); }
std::int32_t TDataCursor::GetFieldCount() const { return FieldsPart->GetFieldCount(); }
std::int32_t TDataCursor::GetBlobFieldCount() const { return FieldsPart->GetBlobFieldCount(); }

// ---------------------------------------------------------------------------
// The record buffer's header (buffers/CursorBuffers.h)

std::uint8_t TDataCursor::GetRecordStatus(std::span<const std::uint8_t> record) const {
  // The header functions are static in TCursorBuffers: they use only the bytes passed in and no
  // state of the cursor, so they do not depend on its position or on an open table.
  return TCursorBuffers::GetRecordStatus(record);
}
std::int32_t TDataCursor::GetRecordID(std::span<const std::uint8_t> record) const {
  return TCursorBuffers::GetRecordID(record);
}
void TDataCursor::SetRecordID(std::span<std::uint8_t> record, std::int32_t recordID) const {
  // The method can be const because only the caller's buffer changes, not the cursor.
  TCursorBuffers::SetRecordID(record, recordID);
}
TMD5Digest TDataCursor::GetRecordHash(std::span<const std::uint8_t> record) const {
  return TCursorBuffers::GetRecordHash(record);
}
void TDataCursor::SetRecordHash(std::span<std::uint8_t> record, const TMD5Digest& hash) const {
  TCursorBuffers::SetRecordHash(record, hash);
}

// ---------------------------------------------------------------------------
// Keys and B-tree (keys/CursorKeys.h, keys/CursorBTree.h)

TFieldKeyStatus TDataCursor::BuildKey(const std::uint8_t* record, std::uint8_t* key) const {
  // Neither pointer carries a length: record must be a full record buffer, and key must have room
  // for the whole key that is built.
  return KeysPart->BuildKey(record, key);
}
int TDataCursor::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const {
  return KeysPart->CompareKeys(a, b, length);
}
// Nothing in this method takes a write hold, checks a right or appends a record; it only passes
// the key and the record number to the B-tree part.
void TDataCursor::AddKey(const std::uint8_t* key, std::int32_t recordNo) { BTreePart->AddKey(key, recordNo); }
bool TDataCursor::FindExactKey(const std::uint8_t* key) { return BTreePart->FindExactKey(key); }

// ---------------------------------------------------------------------------
// New records' values (writing/CursorWriting.h)

void TDataCursor::ClearRecordBuffer(std::span<std::uint8_t> record) const { WritingPart->ClearRecordBuffer(record); }
void TDataCursor::InitRecordDefaults(std::span<std::uint8_t> record) { WritingPart->InitRecordDefaults(record); }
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
void TDataCursor::FlushBuffers(const TFlushFlags& flags) { Half->FlushBuffers(flags); }
void TDataCursor::FlushOSBuffers() { Half->FlushOSBuffers(); }

// ---------------------------------------------------------------------------
// Reading (navigation/CursorNavigation.h)

TReadBracket::TReadBracket(TDataCursor& cursor, bool check, bool hold) : TReadBracket(cursor, cursor, check, hold) {}

// ---------------------------------------------------------------------------
// Ranges (navigation/CursorRange.h)

void TDataCursor::SetRange(bool keySources, const std::uint8_t* low, std::int32_t lowFieldCount,
                           const std::uint8_t* high, std::int32_t highFieldCount) {
  Half->SetRange(keySources, low, lowFieldCount, high, highFieldCount);
}
void TDataCursor::ResetRange() { Half->ResetRange(); }
bool TDataCursor::RangeActive() const { return NavigationPart->Range().RangeActive(); }
const std::uint8_t* TDataCursor::RangeStartKey() const { return NavigationPart->Range().RangeStartKey(); }
const std::uint8_t* TDataCursor::RangeEndKey() const { return NavigationPart->Range().RangeEndKey(); }
// Works on the range part directly, where ResetRange asks Half. Code that must also run for a
// remote cursor has to pick between them with care, since this method does not itself call the
// half.
void TDataCursor::ClearRange() { NavigationPart->Range().ClearRange(); }

// ---------------------------------------------------------------------------
// BLOB access (blobs/CursorBlobs.h)

std::int32_t TDataCursor::OpenBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, const TBlobOpenFlags& flags,
                                   std::uint8_t mode) {
  return Half->OpenBlob(fieldNo, record, flags, mode);
}
void TDataCursor::GetBlob(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical,
                          std::int32_t& countRead, std::span<std::uint8_t> destination, std::int32_t offset) {
  // The contents of a BLOB are read, written, cut and measured in BlobsPart for both kinds of
  // cursor. Half comes in for OpenBlob, FreeBlob, FreeAllBlobs and SaveModifiedBlobs, where the
  // server may have a share of the work.
  BlobsPart->GetBlob(fieldNo, record, physical, countRead, destination, offset);
}
void TDataCursor::PutBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical,
                          std::span<const std::uint8_t> source, std::int32_t offset) {
  BlobsPart->PutBlob(fieldNo, record, physical, source, offset);
}
void TDataCursor::TruncateBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool physical,
                               std::int32_t newSize) {
  BlobsPart->TruncateBlob(fieldNo, record, physical, newSize);
}
std::int32_t TDataCursor::GetBlobSize(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool physical) {
  return BlobsPart->GetBlobSize(fieldNo, record, physical);
}
void TDataCursor::FreeBlob(std::int32_t fieldNo, std::span<std::uint8_t> record, bool internal, bool physical) {
  Half->FreeBlob(fieldNo, record, internal, physical);
}
void TDataCursor::FreeAllBlobs(bool all, bool localOnly) { Half->FreeAllBlobs(all, localOnly); }
void TDataCursor::FreeUnmodifiedBlobs(std::span<std::uint8_t> record) { BlobsPart->FreeUnmodifiedBlobs(record); }
void TDataCursor::OpenAllBlobs(std::span<std::uint8_t> record, bool physical) {
  BlobsPart->OpenAllBlobs(record, physical);
}
void TDataCursor::SyncBlobHandles(std::span<std::uint8_t> record, bool takeNew, bool physical) {
  BlobsPart->SyncBlobHandles(record, takeNew, physical);
}
bool TDataCursor::SaveModifiedBlobs() { return Half->SaveModifiedBlobs(); }

// ---------------------------------------------------------------------------
// Full-text index (textindex/CursorTextIndex.h)

void TDataCursor::LoadTextIndexParams() { Half->LoadTextIndexParams(); }
// The getters ask the part on this side. Its constructor was given the cursor's
// LoadTextIndexParams as loader, which goes through Half, so a load started by the part takes the
// route that fits the cursor.
const TLocaleStringList& TDataCursor::GetTextIndexStopWords() { return TextIndexPart->GetTextIndexStopWords(); }
TCharSet TDataCursor::GetTextIndexSpaceChars() { return TextIndexPart->GetTextIndexSpaceChars(); }
TCharSet TDataCursor::GetTextIndexIncludeChars() { return TextIndexPart->GetTextIndexIncludeChars(); }
void TDataCursor::SaveTextIndexParams() { Half->SaveTextIndexParams(); }
bool TDataCursor::TextSearch(std::string_view fieldName, std::string_view text, std::string_view searchText) {
  return TextIndexPart->TextSearch(fieldName, text, searchText);
}
std::int32_t TDataCursor::TextOccurs(std::string_view fieldName, std::string_view text, std::string_view searchText) {
  return TextIndexPart->TextOccurs(fieldName, text, searchText);
}

// ---------------------------------------------------------------------------
// Filter optimisation (filters/FilterOptimizer.h)

TOptimizeLevel TDataCursor::OptimizeExpression(TExpToken& node, bool estimateCosts) {
  return OptimizerPart->OptimizeExpression(node, estimateCosts);
}
TOptimizeLevel TDataCursor::AndOptimizeLevels(TOptimizeLevel left, TOptimizeLevel right) {
  // Both combining functions are static in the optimizer: the result depends on the two levels
  // alone, not on the cursor or its filters.
  return TCursorOptimizer::AndOptimizeLevels(left, right);
}
TOptimizeLevel TDataCursor::OrOptimizeLevels(TOptimizeLevel left, TOptimizeLevel right) {
  return TCursorOptimizer::OrOptimizeLevels(left, right);
}

// ---------------------------------------------------------------------------
// Condition key ranges (ranges/CursorKeyRanges.h)

void TDataCursor::SetLowestKey(std::uint8_t* key) const { KeyRangesPart->SetLowestKey(key); }
// Like SetLowestKey, this writes into a buffer of the caller. No length is passed, so the buffer
// must have room for a full key.
void TDataCursor::SetHighestKey(std::uint8_t* key) const { KeyRangesPart->SetHighestKey(key); }

}  // namespace brisel
