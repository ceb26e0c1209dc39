// The dataset over one engine cursor: it turns a TDataCursor into a
// platform TDataSet by answering the platform's record-buffer contract
// (fetching, bookmarks, field data, editing, posting, deleting, BLOB
// fields, record numbers and counts) with calls of the cursor, and turns
// the cursor's result codes into the platform's answers. It also keeps the
// key buffers that key searches and key ranges fill.
//
// The class never opens a cursor itself: a descendant gives one from
// CreateCursor (a table opens its table, a query takes its statement's
// result) and may pick an index in ApplyIndex.
//
//   class TPeople : public TBriselDataSet {
//     TDataCursor* CreateCursor() override { ... open and return ... }
//   };
//   people.Open();
//   for (people.First(); !people.Eof(); people.Next()) ...
//
// Record buffer layout: the cursor's record image, the calculated fields,
// 8 bytes of record information (record number, bookmark flag), then the
// bookmark. Field values stay in the engine's form until a field is read
// or written.
//
// A dataset belongs to one thread at a time; it holds no locks of its own
// (record and table locks are the cursor's).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselBaseDataSet.h"
#include "engine/components/BriselEvents.h"
#include "engine/cursor/DataCursor.h"

namespace brisel {

class TBriselDataSet;
class TFilter;

// Why an engine operation would lose records, as OnDataLost is told.
enum class TDataLossCause : std::uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4,
};

// continueOn (true at the call) false stops the operation; stopAsking true
// accepts every later loss of the same operation without asking.
using TDataLostEvent = std::function<void(TObject* sender, TDataLossCause cause, std::string_view contextInfo,
                                          bool& continueOn, bool& stopAsking)>;

// An object that applies a dataset's updates in its own way. Setting a
// dataset's UpdateObject keeps both sides pointing at each other.
class TBriselDataSetUpdateObject : public TComponent {
 public:
  using TComponent::TComponent;
  std::string_view ClassName() const override { return "TBriselDataSetUpdateObject"; }

  virtual TBriselDataSet* GetDataSet() = 0;
  virtual void SetDataSet(TBriselDataSet* dataSet) = 0;
  virtual void Apply(TUpdateKind updateKind) = 0;
};

class TBriselDataSet : public TBriselBaseDataSet {
 public:
  // The key buffers by purpose.
  enum TKeyIndex : std::uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
  static constexpr int KeyBufferCount = 6;
  // Header of a key buffer: the modified flag byte, then (at offset 4) the
  // number of index fields the key uses; the record image follows.
  static constexpr std::size_t KeyHeaderSize = 8;
  static constexpr std::size_t RecordInfoSize = 8;
  static constexpr int MaxIndexFields = 128;

  explicit TBriselDataSet(TComponent* owner = nullptr);
  ~TBriselDataSet() override;
  std::string_view ClassName() const override { return "TBriselDataSet"; }

  // --- published settings
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool value) { FCopyOnAppend = value; }
  TBriselDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TBriselDataSetUpdateObject* value);

  // --- the platform's operations answered through the cursor
  bool BookmarkValid(const TBookmark& bookmark) override;
  std::int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  void Post() override;
  void Cancel() override;
  std::int32_t GetBlobFieldData(std::int32_t fieldNo, std::vector<std::uint8_t>& buffer) override;
  void CloseBlob(TField* field) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  bool GetFieldData(TField* field, void* buffer) override;
  bool GetFieldData(std::int32_t fieldNo, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) override;
  bool GetIsIndexField(TField* field) override;
  bool IsSequenced() override;
  void SetBlockReadSize(std::int32_t value) override;
  bool GetActiveRecordBuffer(TRecordBuffer& buffer) override;

  // --- layout and index information
  void SetBufferLayout(bool reload);
  void LoadIndexInfo();
  // Makes another index active; the buffers are rebuilt for its bookmark
  // size. A failure while rebuilding them closes the dataset.
  void SwitchToIndex(std::string_view indexName);
  std::int32_t IndexFieldCount() const { return FIndexFieldCount; }
  TField* GetIndexField(std::int32_t index);
  void SetIndexField(std::int32_t index, TField* value);
  std::int32_t RecordSize() const { return FRecordSize; }
  std::int32_t BookmarkSize() const { return FBookmarkSize; }
  std::int32_t RecordBufferSize() const { return FRecordBufSize; }
  std::int32_t ReadAheadCount() const { return FReadAheadCount; }

  // --- key buffers (key searches and ranges)
  std::uint8_t* GetKeyBuffer(std::int32_t index);
  void InitKeyBuffer(std::uint8_t* buffer);
  // Starts editing key buffer index in dsSetKey state (cleared first with
  // clear); Post keeps the edit, Cancel puts the old key back.
  void SetKeyBuffer(std::int32_t index, bool clear);
  void PostKeyBuffer(bool commit);
  // Key buffer index gets values for index fields 0 .. highIndex.
  void SetKeyFields(std::int32_t index, std::span<const Variant> values, std::int32_t highIndex);
  void SetLinkRanges(const std::vector<TField*>& masterFields);
  // True when the range changed.
  bool ApplyRange();
  // True when a range was in force.
  bool ResetRange();
  static bool KeyModified(const std::uint8_t* keyBuffer) { return keyBuffer[0] != 0; }
  static std::int32_t KeyFieldCount(const std::uint8_t* keyBuffer);

  // Writes the table's buffered changes (exclusive, outside transactions)
  // and flushes the operating system's buffers.
  void FlushBuffers();
  std::int32_t GetCursorRecordCount();

  // --- filters and transfer. Filter, FilterOptions and OnFilterRecord
  //     become engine filters on the cursor, so that the cursor can answer
  //     them through its indexes; FindFirst and FindNext obey them also while
  //     Filtered is off.
  // Keeps the filter settings, the filter handles and the key buffers and
  // clears them; the filters stay on the cursor. RestoreFilter puts all back
  // and applies the range again.
  virtual void SaveAndClearFilter();
  virtual void RestoreFilter();
  // No filter settings and no range; true when a range was removed.
  virtual bool ClearFilter();
  // Transfers of the table or of the open result (WithTransferCursor).
  void ImportTable(std::string_view fileName, char delimiter, bool readHeaders, std::string_view fieldList,
                   std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator);
  void ExportTable(std::string_view fileName, char delimiter, bool writeHeaders, std::string_view fieldList,
                   std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator);
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);

  // The record number a record buffer holds: its place in the current
  // range, 0 for a new record.
  std::int32_t BufferRecNo(TRecordBuffer buffer) const;

  // --- searching through the cursor: one call finds the record, through an
  //     index whose leading fields are the key fields when there is one.
  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
  // Null when no record has the key; the position stays where it was.
  Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) override;

  // --- events of the engine's long operations (the table and the query
  //     publish them)
  TProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;

  // Handlers for the cursor that pass its reports to one of the events
  // above, with this dataset as the sender; the event is read when the
  // cursor reports, so one assigned later is reached too. A stepped
  // progress relay always lets the operation go on.
  TCursorProgressHandler ProgressRelay(TProgressEvent TBriselDataSet::*event);
  TCursorStepProgressHandler SteppedProgressRelay(TSteppedProgressEvent TBriselDataSet::*event);
  TCursorLogHandler LogRelay(TLogEvent TBriselDataSet::*event);
  TCursorDataLostHandler DataLostRelay();

  // --- provider support (BriselProviderSupport.cpp)
  // Applies a provider's update when assigned: PSUpdateRecord calls it with
  // the delta dataset, and only uaApplied counts as applied.
  TUpdateRecordEvent OnUpdateRecord;
  // An engine error becomes an update error with the engine's code.
  EUpdateError PSGetUpdateException(std::exception_ptr error, const EUpdateError* previous) override;
  bool PSIsSQLSupported() override { return true; }
  // The cursor reads the table's changes again.
  void PSReset() override;
  bool PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) override;

 protected:
  // --- what descendants give
  // The opened cursor; none means it could not be made.
  virtual TDataCursor* CreateCursor() { return nullptr; }
  virtual void DestroyCursor();
  // The cursor, read forward to its end, holds the next rows of a result
  // that comes a part at a time, positioned before them; false when none
  // follow.
  virtual bool FetchMoreRows() { return false; }
  virtual void ClearFieldDefs();
  // Selects the descendant's index once the cursor is open.
  virtual void ApplyIndex() {}
  virtual void SetDisplayLabels();
  virtual void SetFieldOrigins();
  // Builds the filters from Filter, FilterOptions and OnFilterRecord and
  // puts them in force (at open when Filtered is set).
  virtual void ActivateFilters();
  void DeactivateFilters();
  // Puts newFilter (none: no filter) in place of the filter in slot; it
  // acts at once when the dataset filters.
  void ReplaceFilter(TFilter*& slot, TFilter* newFilter);
  void SetFilterData(std::string_view text, TFilterOptions options);
  void SetFilterText(std::string_view value) override;
  void SetFilterOptions(TFilterOptions value) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  // Puts the filters in force for a search while the dataset shows all
  // records.
  void SetSearchFiltering(bool on);
  bool FindRecord(bool restart, bool goForward) override;
  // Whether a filter of the dataset or of its cursor is in force.
  bool AnyFilterInForce() const;
  // Positions the cursor on the first record with the key values; the
  // buffers are not touched.
  bool LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);

  // --- transfers on a cursor (the dataset's own or one opened for the
  //     purpose)
  // Runs body on the cursor the transfers work on.
  virtual void WithTransferCursor(const std::function<void(TDataCursor&)>& body) = 0;
  void ImportFromFile(TDataCursor& cursor, std::string_view fileName, char delimiter, bool readHeaders,
                      std::string_view fieldList, std::string_view dateFormat, std::string_view timeFormat,
                      char decimalSeparator);
  void ExportToFile(TDataCursor& cursor, std::string_view fileName, char delimiter, bool writeHeaders,
                    std::string_view fieldList, std::string_view dateFormat, std::string_view timeFormat,
                    char decimalSeparator);
  void LoadCursorFromStream(TDataCursor& cursor, TStream& stream);
  void SaveCursorToStream(TDataCursor& cursor, TStream& stream);
  void RepositionAfterTransfer(bool resync);
  // The cursor belongs to an SQL statement (a live result): it is neither
  // closed nor freed here, has no key information, and counts as the whole
  // table.
  bool FCursorOfStatement = false;
  // The record being tested in dsFilter state.
  TRecordBuffer FFilterBuffer = nullptr;

  // --- the record-buffer contract
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  std::int32_t GetRecordSize() override { return FRecordSize; }
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& data) override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return FCursor != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  std::int32_t GetRecordCount() override;
  std::int32_t GetRecNo() override;
  void SetRecNoValue(std::int32_t value) override;
  bool GetCanModify() override { return FCanModify; }

  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  std::int32_t GetNextRecords() override;
  std::int32_t GetPriorRecords() override;
  // A filling of the buffers reads under the table's read lock, held to its
  // end: the records shown together are one committed state.
  void BeginBufferFill() override;
  void EndBufferFill() noexcept override;
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  void DoOnNewRecord() override;

  std::span<std::uint8_t> RecordPart(TRecordBuffer buffer) const {
    return {buffer, static_cast<std::size_t>(FRecordSize)};
  }

 private:
  void SetBufferRecNo(TRecordBuffer buffer, std::int32_t recordNo) const;
  static void SetKeyFieldCount(std::uint8_t* keyBuffer, std::int32_t count);
  // A value written to field in dsSetKey: the key being edited uses the
  // index fields up to field's place.
  void CountKeyField(TField* field);
  std::uint8_t* BookmarkOf(TRecordBuffer buffer) const { return buffer + FBookmarkOfs; }
  void FreeKeyBuffers();
  void FreeFieldBuffers();
  void AllocKeyBuffers();
  // Reads a field into buffer (room bytes; -1: as many as the engine's
  // value takes), through a scratch area when the engine's value is wider.
  bool ReadField(std::int32_t fieldNo, std::span<const std::uint8_t> record, std::int32_t room, void* buffer);
  // Gives each field of the cursor's list its place in the record image
  // (FFieldPlaces), taken from the definitions once per layout. A size of 0
  // marks a field read the general way (a built-in field, a BLOB, a place
  // outside the record).
  void SetFieldPlaces();
  // Reads a field that has a place as ReadField would; false, nothing
  // done, for one that has none or does not fit room.
  bool ReadPlacedField(std::int32_t fieldNo, std::span<const std::uint8_t> record, std::int32_t room, void* buffer,
                       bool& present) const;

  std::int32_t FRecordSize = 0;
  std::int32_t FRecInfoOfs = 0;
  std::int32_t FBookmarkOfs = 0;
  std::int32_t FRecordBufSize = 0;
  std::int32_t FBookmarkSize = 0;
  // Record buffers given back by FreeRecordBuffer, each block's first
  // RecordBlockHeader bytes holding the room after them: the next open takes
  // these before it allocates (a dataset opened and closed again and again).
  static constexpr std::size_t RecordBlockHeader = 16;
  std::array<std::unique_ptr<std::uint8_t[]>, 4> FSpareRecordBlocks;
  std::size_t FSpareRecordBlockCount = 0;
  bool FCanModify = false;
  std::int32_t FIndexFieldCount = 0;
  std::array<std::int16_t, MaxIndexFields> FIndexFieldNumbers{};
  std::vector<std::uint8_t> FOldValues;
  std::array<std::vector<std::uint8_t>, KeyBufferCount> FKeyBuffers;
  std::uint8_t* FKeyBuffer = nullptr;
  std::int32_t FReadAheadCount = 1;
  // The cursor of each open BeginBufferFill, innermost last.
  std::vector<TDataCursor*> FFillHolds;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  // The cursor has columns computed from an expression (a live result).
  bool FHasComputedColumns = false;
  TBriselDataSetUpdateObject* FUpdateObject = nullptr;
  // Scratch for a field value the engine stores wider than the platform.
  std::vector<std::uint8_t> FFieldScratch;
  // Whether a field is a BLOB field, looked up at the first post or cancel
  // after an open and kept with the field count it was found for: a field
  // joins a dataset only while it is closed, so while it is open only a
  // field freed changes the list, and the count with it. -1: not looked up.
  std::int32_t FBlobLookupCount = -1;
  bool FHasBlobField = false;

  // --- filtering state
  // The cursor asks the handler filter about each record it tests.
  bool FilterRecordCallback(const std::uint8_t* record);
  // Forgets the filter handles of the opening that ends, taking the
  // filters off a cursor that outlives it.
  void ReleaseFilters();
  TFilter* FExprFilter = nullptr;
  TFilter* FFuncFilter = nullptr;
  bool FSearchFiltering = false;
  struct TSavedFilter {
    bool Filtered = false;
    bool SearchFiltering = false;
    std::string Text;
    TFilterOptions Options;
    TFilter* ExprFilter = nullptr;
    TFilter* FuncFilter = nullptr;
    std::array<std::vector<std::uint8_t>, KeyBufferCount> KeyBuffers;
  };
  TSavedFilter FSavedFilter;
};

}  // namespace brisel
