#include "engine/cursor/DataCursor.h"

#include <exception>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/alter/CursorAlter.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterOptimizer.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/ranges/CursorKeyRanges.h"
#include "engine/cursor/rebuild/CursorRebuild.h"
#include "engine/cursor/repair/CursorRepair.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/cursor/upgrade/CursorUpgrade.h"
#include "engine/cursor/writing/CursorWriting.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {

TDataCursor::TDataCursor(TDataDirectory& directory, bool attach)
    : Owner(directory),
      FieldsPart(std::make_unique<TCursorFields>(*this)),
      BuffersPart(std::make_unique<TCursorBuffers>(*this)),
      KeysPart(std::make_unique<TCursorKeys>(*this)),
      BTreePart(std::make_unique<TCursorBTree>(*this)),
      DefinitionsPart(std::make_unique<TCursorDefinitions>(*this)),
      NavigationPart(std::make_unique<TCursorNavigation>(*this)),
      IndexesPart(std::make_unique<TCursorIndexes>(*this)),
      KeyRangesPart(std::make_unique<TCursorKeyRanges>(*this)),
      WritingPart(std::make_unique<TCursorWriting>(*this)),
      TextIndexPart(std::make_unique<TCursorTextIndex>(*this)),
      BlobsPart(std::make_unique<TCursorBlobs>(*this)),
      FiltersPart(std::make_unique<TCursorFilters>(*this)),
      OptimizerPart(std::make_unique<TCursorOptimizer>(*this)),
      RebuildPart(std::make_unique<TCursorRebuild>(*this)),
      RepairPart(std::make_unique<TCursorRepair>(*this)),
      TransferPart(std::make_unique<TCursorTransfer>(*this)),
      AlterPart(std::make_unique<TCursorAlter>(*this)),
      UpgradePart(std::make_unique<TCursorUpgrade>(*this)) {
  // A remote cursor's twin on the server is made by the remote half (or,
  // attached, by its statement).
  Half = IsRemote() ? MakeRemoteCursorHalf(*this, attach) : MakeLocalCursorHalf(*this);
  // Memo words come from the cursor's open BLOBs.
  TextIndexPart->SetMemoTextSource(
      [this](std::int32_t fieldNo, const TRecord& record) { return BlobsPart->MemoTexts(fieldNo, record); });
  TextIndexPart->SetStoredMemoSource(
      [this](std::int32_t fieldNo, const TRecord& record) { return BlobsPart->StoredMemoText(fieldNo, record); });
  Owner.AddCursor(this);
}

TDataCursor::~TDataCursor() {
  try {
    CloseCursor(1);
  } catch (const EBriselEngineError&) {
    // A destructor cannot report; the table is released all the same.
  }
  Owner.RemoveCursor(this);
}

void TDataCursor::RaiseError(std::uint16_t code) const { RaiseError(code, {}); }

void TDataCursor::RaiseError(std::uint16_t code, const TErrorNames& names) const {
  TErrorNames context = names;
  if (context.DatabaseName.empty()) context.DatabaseName = Owner.GetDisplayName();
  if (context.TableName.empty()) context.TableName = GetDisplayName();
  brisel::RaiseError(code, context);
}

// ---------------------------------------------------------------------------
// Names

namespace {

std::string NormalisedTableName(const TDataEngine& engine, std::string_view name) {
  // Only the file-name part: a cursor never names a file outside its
  // database folder.
  return CopyLeftChars(ExtractFileNameNoExt(name, engine.Settings().TableDataExtension), TDataCursor::MaxNameLength);
}

}  // namespace

void TDataCursor::SetTableName(std::string_view name) {
  if (Open) RaiseError(BRISEL_TABLEOPEN);
  Name = NormalisedTableName(Engine(), name);
}

void TDataCursor::SetDisplayName(std::string_view name) { Display = NormalisedTableName(Engine(), name); }

std::string TDataCursor::GetDisplayName() const { return Display.empty() ? Name : Display; }

std::int32_t TDataCursor::GetServerVersion() const { return Half->GetServerVersion(); }

// ---------------------------------------------------------------------------
// Opening and closing

void TDataCursor::CreateWorkBuffers() {
  TDataFile& data = OpenTable->DataFile();
  Current = std::make_unique<TRecord>(data);
  Saved = std::make_unique<TRecord>(data);
  Work = std::make_unique<TRecord>(data);
  Hash = std::make_unique<TRecord>(data);
  BTreePart->CreateScratchPage();
}

void TDataCursor::FreeWorkBuffers() {
  Current.reset();
  Saved.reset();
  Work.reset();
  Hash.reset();
  BTreePart->FreeScratchPage();
}

void TDataCursor::OpenCursor(bool inReply, bool tableGiven) {
  if (Open) return;
  FieldsPart->ClearFieldList();
  KeysPart->ResetActiveIndex();
  if (!tableGiven)
    OpenTable = &Owner.OpenTable(Name, Display,
                                 {.Exclusive = IsExclusive,
                                  .Temporary = IsTemporary,
                                  .ResultSet = IsResultSet,
                                  .SqlSource = IsSqlSource,
                                  .PrivateOpen = IsPrivateOpen,
                                  .CheckHeaders = !ForRestructure && !FieldMap});
  Open = true;
  try {
    Half->Open(inReply);
  } catch (...) {
    CloseCursor(1);
    throw;
  }
}

void TDataCursor::OpenLocal() {
  if (OpenTable->ReadOnly()) IsReadOnly = true;
  IsReadOnlyMedia = OpenTable->ReadOnlyMedia();
  if (IsReadOnlyMedia) IsReadOnly = true;
  FieldsPart->SetLocale(OpenTable->GetLocaleID());
  FieldsPart->SetRecordSize(OpenTable->GetPhysicalRecordSize());
  SaveChangeCounters();
  FieldsPart->BuildFieldList();
  CreateWorkBuffers();
  if (OpenTable->IndexRecreated()) BTreePart->ResetIndexDefinitions();
  NavigationPart->RecalcRangeAndFilters();
  if (ForRestructure) return;
  KeysPart->SelectIndex(IsSqlSource ? RecordOrder : 0);
  NavigationPart->RecalcRangeAndFilters();
  NavigationPart->SetToBegin();
}

void TDataCursor::CloseCursor(std::uint8_t closeMode) {
  if (!Open) return;
  // Set full-text parameters go into the index file while the table is
  // open; the table closes even when that fails.
  std::exception_ptr saveError;
  try {
    TextIndexPart->SaveTextIndexParams();
  } catch (...) {
    saveError = std::current_exception();
  }
  BlobsPart->Clear();
  FreeWorkBuffers();
  NavigationPart->Clear();
  BTreePart->SetLeafPosition(0);
  BTreePart->SetSequenceNo(0);
  // The table may stay open for other cursors: a hold left here would keep
  // its read lock for good.
  while (!ReadHolds.empty()) EndReadHold();
  if (OpenTable != nullptr) {
    TDataTable& table = *OpenTable;
    OpenTable = nullptr;
    Owner.CloseTable(table, {.DiscardTemporary = closeMode == 1,
                             .ResultSet = IsResultSet,
                             .SqlSource = IsSqlSource,
                             .PrivateOpen = IsPrivateOpen});
  }
  FieldsPart->ClearFieldList();
  KeysPart->ResetActiveIndex();
  OnStepProgress = nullptr;
  OnLog = nullptr;
  OnProgress = nullptr;
  OnDataLost = nullptr;
  ReadLocked = false;
  TextIndexPart->Reset();
  Open = false;
  if (saveError) std::rethrow_exception(saveError);
}

// ---------------------------------------------------------------------------
// Change detection

void TDataCursor::SaveChangeCounters() {
  if (OpenTable == nullptr) return;
  DataChangeCount = OpenTable->GetDataChangeCount();
  IndexChangeCount = OpenTable->GetIndexChangeCount();
  BlobChangeCount = OpenTable->GetBlobChangeCount();
}

bool TDataCursor::TableChanged() {
  if (IsExclusive || IsReadOnlyMedia || OpenTable == nullptr) return false;
  return OpenTable->GetDataChangeCount() != DataChangeCount || OpenTable->GetIndexChangeCount() != IndexChangeCount ||
         OpenTable->GetBlobChangeCount() != BlobChangeCount;
}

void TDataCursor::SyncWithTable() {
  if (SkipCheck || !TableChanged()) return;
  Resynchronize();
}

bool TDataCursor::Resynchronize() {
  SaveChangeCounters();
  NavigationPart->RecalcRangeAndFilters();
  return NavigationPart->ResyncPosition();
}

void TDataCursor::ReadLockAndSync() {
  if (OpenTable == nullptr) return;
  const bool changed = OpenTable->ReadLock();
  ReadLocked = true;
  // A callback filter may answer differently now: its set is made again.
  if (changed || TableChanged() || FiltersPart->HasActiveCallbackFilter()) Resynchronize();
}

void TDataCursor::ReadUnlock() {
  ReadLocked = false;
  if (OpenTable != nullptr) OpenTable->ReadUnlock();
}

void TDataCursor::BeginReadHold() {
  TDataTable* table = IsRemote() ? nullptr : OpenTable;
  if (table == nullptr) {
    ReadHolds.push_back(nullptr);
    return;
  }
  const bool changed = table->BeginReadHold();
  try {
    if (changed)
      Resynchronize();
    else
      CheckTableChanged();
    ReadHolds.push_back(table);
  } catch (...) {
    table->EndReadHold();
    throw;
  }
}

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

void TDataCursor::CheckTableChanged() {
  if (GetSession().StrictChangeDetection())
    ReadLockAndSync();
  else
    SyncWithTable();
}

void TDataCursor::Refresh() { Half->Refresh(); }

bool TDataCursor::CheckForChanges() {
  if (NavigationPart->TakeSimulatedChange()) return true;
  if (IsExclusive || IsReadOnlyMedia || OpenTable == nullptr) return false;
  return OpenTable->ReadLock();
}

bool TDataCursor::StrictChangeDetection() const { return GetSession().StrictChangeDetection(); }

std::int32_t TDataCursor::ReadAheadCount(std::uint8_t direction) {
  if (OpenTable == nullptr) return 1;
  return NavigationPart->GetReadAheadCount(OpenTable->DataFile().MaxReadAhead(), direction);
}

std::int32_t TDataCursor::BlobReadAheadCount() { return BuffersPart->BlobReadAhead(); }

// ---------------------------------------------------------------------------
// Table files and information (definitions/CursorDefinitions.h)

void TDataCursor::CreateTable(const TTableAttributes& attributes, TTableDefinition& definition) {
  Half->CreateTable(attributes, definition);
}
void TDataCursor::DeleteTable() { Half->DeleteTable(); }
void TDataCursor::EmptyTable() { Half->EmptyTable(); }
void TDataCursor::RenameTable(std::string_view newName) { Half->RenameTable(newName); }
void TDataCursor::GetDataHeader(TTableHeader& header, std::string& password, std::size_t maxPasswordLength) {
  Half->GetDataHeader(header, password, maxPasswordLength);
}
std::int64_t TDataCursor::GetTableSize() const { return Half->GetTableSize(); }

// ---------------------------------------------------------------------------
// Maintenance events

bool TDataCursor::DoStepProgress(std::string_view step, std::int32_t percent) {
  return OnStepProgress ? OnStepProgress(step, percent) : true;
}

void TDataCursor::DoLogMessage(std::string_view line) {
  if (OnLog) OnLog(line);
}

void TDataCursor::DoProgress(std::int32_t percent) {
  if (OnProgress) OnProgress(percent);
}

void TDataCursor::DoDataLost(std::int32_t cause, std::string_view message, bool& continueForAll, bool& continueThis) {
  if (OnDataLost) OnDataLost(cause, message, continueForAll, continueThis);
}

}  // namespace brisel
