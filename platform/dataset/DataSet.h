// The platform's dataset: the base class that the engine's table, query and
// trigger-record datasets implement, the data source through which other
// objects follow a dataset, and the data links (master/detail among them).
//
// What the datasets above build on, and so what this unit offers:
//   * The record-buffer contract. A descendant allocates record buffers
//     (AllocRecordBuffer, FreeRecordBuffer), fills them (GetRecord with
//     gmCurrent/gmNext/gmPrior answering grOK/grBOF/grEOF/grError), keeps a
//     bookmark and a bookmark flag in each (Get/SetBookmarkData,
//     Get/SetBookmarkFlag), moves its cursor (InternalFirst, InternalLast,
//     InternalSetToRecord, InternalGotoBookmark), opens and closes it
//     (InternalOpen, InternalClose, IsCursorOpen, InternalInitFieldDefs;
//     IsCursorOpen answers true from the start of InternalOpen, so that
//     reading the definitions there uses the cursor and does not reopen it),
//     and edits (InternalInitRecord, InternalEdit, InternalInsert,
//     InternalPost, InternalCancel, InternalDelete, InternalRefresh). Field
//     values pass through GetFieldData and SetFieldData in the native formats
//     of Fields.h; GetRecordCount, GetRecNo, SetRecNo, IsSequenced,
//     CompareBookmarks, BookmarkValid, Locate, Lookup and FindRecord are
//     virtual with platform defaults.
//   * The buffer list: BufferCount buffers (the most any data link shows,
//     at least 1) plus one temporary buffer; ActiveBuffer is the current
//     record, CalcBuffer the one being calculated, TempBuffer the spare.
//   * The state machine: dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey,
//     dsCalcFields, dsFilter, dsNewValue, dsOldValue, dsCurValue,
//     dsBlockRead, dsInternalCalc, dsOpening. Descendants enter dsSetKey,
//     dsFilter and dsCalcFields themselves (SetState, SetTempState).
//   * The event order of each operation, with Before/After events,
//     OnNewRecord, OnCalcFields, the error events with daFail/daAbort/daRetry
//     and the DataEvent kinds sent to data sources and their links:
//       Open    BeforeOpen, InternalOpen, deUpdateState, AfterOpen, AfterScroll
//       Close   BeforeClose, deUpdateState, InternalClose, AfterClose
//       scroll  BeforeScroll, deDataSetScroll or deDataSetChange, AfterScroll
//       Edit    BeforeEdit, InternalEdit, deUpdateState, deRecordChange, AfterEdit
//       Insert  BeforeInsert, BeforeScroll, deUpdateState, OnNewRecord,
//               deDataSetChange, AfterInsert, AfterScroll
//       Post    deUpdateRecord, deCheckBrowseMode, BeforePost, InternalPost,
//               deUpdateState, deDataSetChange, AfterPost
//       Cancel  deCheckBrowseMode, BeforeCancel, [BeforeScroll], InternalCancel,
//               deUpdateState, deDataSetChange, AfterCancel, [AfterScroll]
//       Delete  deCheckBrowseMode, BeforeDelete, BeforeScroll, InternalDelete,
//               deDataSetChange, AfterDelete, AfterScroll (deUpdateState before
//               deDataSetChange when it ends an edit)
//   * Calculated and lookup fields: computed into the calculated-fields part
//     of a buffer by GetCalcFields (a descendant calls it for each record it
//     fetches) and, with AutoCalcFields, again after a data field changes.
//   * Fields, field definitions (FieldDefs, with InitFieldDefs and
//     UpdateIndexDefs as the refresh hooks), default fields made from the
//     definitions when the dataset has no persistent fields.
//   * Filter, Filtered, FilterOptions and OnFilterRecord as stored settings
//     with virtual setters; the dataset that filters overrides them.
//   * Data sources with links: TDataSource, TDataLink, TMasterDataLink
//     (master fields, master change and disable handlers) and
//     TDetailDataLink; IsLinkedTo answers the circular-link question.
//
// What the engine's datasets and the application call of it, besides the
// contract above: Open, Close, Active, State, First, Next, Prior, Last, MoveBy,
// Bof, Eof, IsEmpty, RecordCount, RecNo, Append, Insert, Edit, Post, Cancel,
// Delete, Refresh, Resync, CheckBrowseMode, CheckActive, CheckInactive,
// Modified, FieldByName, FindField, Fields, FieldDefs, GetFieldList,
// FieldValues, Locate, Lookup, FindFirst/FindNext, GetBookmark, GotoBookmark,
// CompareBookmarks, BookmarkValid, Filter, Filtered, FilterOptions,
// OnFilterRecord, AutoCalcFields, BlockReadSize, DisableControls,
// EnableControls, DataEvent, CursorPosChanged, UpdateCursorPos,
// SetTempState/RestoreState, GetCalcFields, CreateBlobStream, and the events.
//
// Misuse raises EDatabaseError with the platform's English texts ("Cannot
// perform this operation on a closed dataset", "Dataset not in edit or insert
// mode", "Field '%s' not found", ...), the dataset's name in front.
//
// A dataset and everything linked to it belong to one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/Classes.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/Variant.h"

namespace brisel {

class TDataSource;
class TDataLink;
class TParams;
class EUpdateError;
struct TPacketAttribute;

enum class TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum class TDataEvent : std::uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange,
};

enum class TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TDataAction : std::uint8_t { daFail, daAbort, daRetry };
enum class TUpdateKind : std::uint8_t { ukModify, ukInsert, ukDelete };
enum class TUpdateAction : std::uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

enum class TResyncModeFlag : std::uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = TFlags<TResyncModeFlag>;
enum class TLocateOption : std::uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = TFlags<TLocateOption>;
enum class TFilterOption : std::uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = TFlags<TFilterOption>;

using TRecordBuffer = std::uint8_t*;
// A bookmark's bytes; empty means no bookmark.
using TBookmark = std::vector<std::uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;
// Applies one update of a provider's delta; updateAction starts as uaFail.
using TUpdateRecordEvent = std::function<void(TDataSet* dataSet, TUpdateKind updateKind, TUpdateAction& updateAction)>;

// True for dsEdit, dsInsert and dsSetKey, where field values may be written.
bool IsEditMode(TDataSetState state);

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  // Descendants close the dataset in their own destructor (Close), while
  // their overrides still exist.
  ~TDataSet() override;
  std::string_view ClassName() const override { return "TDataSet"; }

  // --- opening and state
  bool Active() const { return FState != TDataSetState::dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  void CheckActive() const;
  void CheckInactive() const;
  // Posts or cancels a pending edit (Post when modified) and posts a key.
  void CheckBrowseMode();
  bool CanModify() { return GetCanModify(); }

  // --- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves distance records (negative: back); the distance moved.
  int MoveBy(int distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return Active() && FRecordCount == 0 && FState != TDataSetState::dsInsert; }
  // Re-reads the buffers around the cursor's record: rmExact insists on it,
  // rmCenter puts it in the middle of the buffer list.
  void Resync(TResyncMode mode);
  void Refresh();
  std::int32_t RecordCount() { return GetRecordCount(); }
  std::int32_t RecNo() { return GetRecNo(); }
  void SetRecNo(std::int32_t value) { SetRecNoValue(value); }

  // --- bookmarks
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; an absent bookmark sorts after a present one.
  virtual std::int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // --- editing
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Lets the data links write their pending values (deUpdateRecord).
  void UpdateRecord();
  void ClearFields();

  // --- searching
  virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return FFound; }

  // --- fields
  TFields& Fields() { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  TField* FindField(std::string_view name) const { return FFields.FindField(name); }
  TField* FieldByName(std::string_view name) const { return FFields.FieldByName(name); }
  TField* FieldByNumber(std::int32_t fieldNo) const { return FFields.FieldByNumber(fieldNo); }
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  // The fields named in a ";"-separated list; raises for a missing one.
  std::vector<TField*> GetFieldList(std::string_view fieldNames) const;
  // A variant for one name, a variant array for several.
  Variant FieldValues(std::string_view fieldNames) const;
  // Reads the definitions: from the open cursor, or by opening it for the
  // purpose (OpenCursor(true)) and closing it again.
  void InitFieldDefs();
  virtual void UpdateIndexDefs() {}
  // A definition collection of this dataset changed.
  virtual void DefChanged(TDefCollection*) {}
  bool DefaultFields() const { return FDefaultFields; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }
  std::int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  virtual bool GetFieldData(TField* field, void* buffer);
  virtual bool GetFieldData(std::int32_t fieldNo, void* buffer);
  virtual void SetFieldData(TField* field, const void* buffer);
  // Native date, time and BCD values to TDateTime and Currency and back.
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // The BLOB's bytes into buffer (grown when short); its size.
  virtual std::int32_t GetBlobFieldData(std::int32_t fieldNo, std::vector<std::uint8_t>& buffer);
  virtual void CloseBlob(TField*) {}
  // The value a field has in another state (old value, new value).
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
  virtual bool GetIsIndexField(TField*) { return false; }
  // The class a field of that type is made of (none when no class serves).
  virtual std::unique_ptr<TField> GetFieldClass(TFieldType type);

  // --- filtering (stored here; the dataset that filters acts on them)
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(std::string_view text) { SetFilterText(text); }
  bool Filtered() const { return FFiltered; }
  void SetFilteredValue(bool value) { SetFiltered(value); }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  void SetFilterOptionsValue(TFilterOptions value) { SetFilterOptions(value); }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  void SetOnFilterRecordValue(TFilterRecordEvent handler) { SetOnFilterRecord(std::move(handler)); }

  // --- data sources and controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  // The master data source of a detail dataset.
  virtual TDataSource* GetDataSource() { return nullptr; }
  TDataSource* DataSource() { return GetDataSource(); }
  // True when dataSource's dataset is this one or follows it through a
  // chain of masters.
  bool IsLinkedTo(TDataSource* dataSource);
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  virtual void DataEvent(TDataEvent event, std::intptr_t info);
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
  virtual bool IsSequenced() { return true; }
  std::int32_t BlockReadSize() const { return FBlockReadSize; }
  virtual void SetBlockReadSize(std::int32_t value);

  // --- record buffers (for data links and descendants)
  TRecordBuffer ActiveBuffer() const {
    return FBuffers.empty() ? nullptr : FBuffers[static_cast<std::size_t>(FActiveRecord)];
  }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  // While a record is browsed, the active record's presence byte of the
  // field numbered fieldNo, followed by size bytes of its native value,
  // where the dataset gives the field a place (FFieldPlaces); none
  // otherwise.
  const std::uint8_t* BrowsedValue(std::int32_t fieldNo, std::uint32_t& size) const {
    const auto index = static_cast<std::size_t>(fieldNo);
    if (FState != TDataSetState::dsBrowse || FRecordCount == 0 || index >= FFieldPlaces.size()) return nullptr;
    const TFieldPlace place = FFieldPlaces[index];
    size = place.Size;
    return place.Size == 0 ? nullptr : FBuffers[static_cast<std::size_t>(FActiveRecord)] + place.Offset;
  }
  TRecordBuffer TempBuffer() const {
    return FBuffers.empty() ? nullptr : FBuffers[static_cast<std::size_t>(FBufferCount)];
  }
  std::int32_t BufferCount() const { return FBufferCount; }
  // Records held in the buffer list, and the active one's index there.
  std::int32_t BufferedRecordCount() const { return FRecordCount; }
  std::int32_t ActiveRecord() const { return FActiveRecord; }
  // Points the active record at another buffered record (grids read rows so).
  void SetActiveRecord(std::int32_t index);
  // Called by a descendant that moved its cursor behind the buffers' back.
  void CursorPosChanged() {
    FCurrentRecord = -1;
    FOpenFillKept = false;
  }
  void UpdateCursorPos();

  // --- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // --- provider support: what a provider asks of the dataset it serves
  //     (Provider.h). The platform's answers here are those of a dataset
  //     that knows no SQL, no transactions and no table; descendants that
  //     do override them.
  static constexpr TIndexOptions AllIndexTypes{TIndexOption::ixPrimary,    TIndexOption::ixUnique,
                                               TIndexOption::ixDescending, TIndexOption::ixCaseInsensitive,
                                               TIndexOption::ixExpression, TIndexOption::ixNonMaintained};
  // Transactions: none to start, end or be in.
  virtual void PSStartTransaction() {}
  // commit true commits, false rolls back.
  virtual void PSEndTransaction(bool /*commit*/) {}
  virtual bool PSInTransaction() { return false; }
  // Runs an SQL text with params; answers the rows it affected. With
  // resultSet, a dataset on the statement's result is handed back through
  // it. Here: "SQL not supported: %s" with the dataset's name.
  virtual std::int32_t PSExecuteStatement(std::string_view sql, const TParams& params,
                                          std::unique_ptr<TDataSet>* resultSet = nullptr);
  // Runs the dataset's command. Here: "Execute not supported: %s".
  virtual void PSExecute();
  // Whether the dataset takes SQL texts at all, and whether it is itself
  // SQL-based (its updates are best written as SQL). Both false here.
  virtual bool PSIsSQLSupported() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  // Quotes names in SQL texts written for the dataset.
  virtual std::string PSGetQuoteChar() { return "\""; }
  // The table updates go to; none here.
  virtual std::string PSGetTableName() { return std::string(); }
  // The ";" list of the fields marked pfInKey.
  virtual std::string PSGetKeyFields();
  // The order records come in, as a new definition owned by the caller;
  // none here.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
  // A copy of the dataset's index definitions of the given types
  // (GetIndexDefs); none here.
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions /*indexTypes*/ = AllIndexTypes) { return nullptr; }
  // The dataset's parameters (still the dataset's); none here.
  virtual TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TParams& /*params*/) {}
  // A text that names what the dataset shows (a table, an SQL text);
  // ignored here.
  virtual void PSSetCommandText(std::string_view /*commandText*/) {}
  // Attributes the dataset adds to the data it hands on; none here.
  virtual void PSGetAttributes(std::vector<TPacketAttribute>& /*attributes*/) {}
  // Before the provider reads the dataset from its start again.
  virtual void PSReset() {}
  // Applies one update of the delta dataset (its fields hold the old and
  // new values); true when it was applied here, false when the provider
  // should apply it itself. False here.
  virtual bool PSUpdateRecord(TUpdateKind /*updateKind*/, TDataSet& /*delta*/) { return false; }
  // The error the provider reports for a failed update: error is the
  // exception that stopped it, previous the error reported for the update
  // before (none for the first). Here: error's message, error code 0.
  virtual EUpdateError PSGetUpdateException(std::exception_ptr error, const EUpdateError* previous);

 protected:
  // --- the record-buffer contract
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual std::int32_t GetRecordSize() { return 0; }
  virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark& data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalFirst() = 0;
  // Whether the records this dataset reads stay as they were at the open
  // for as long as it stays open and untouched (no other writer, no
  // filter, no calculated values): First right after Open then keeps the
  // buffers the open filled instead of reading the same records again.
  virtual bool RecordsFixedSinceOpen() { return false; }
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException() {}
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual void InternalAddRecord(TRecordBuffer, bool) {}
  virtual std::int32_t GetRecordCount() { return -1; }
  virtual std::int32_t GetRecNo() { return -1; }
  virtual void SetRecNoValue(std::int32_t) {}
  virtual bool GetCanModify() { return true; }
  virtual bool FindRecord(bool, bool) { return false; }

  // --- hooks around the platform's operations
  // Applies an Active value set while the dataset was being read.
  void Loaded() override;
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual void DoOnCalcFields();
  virtual void GetCalcFields(TRecordBuffer buffer);
  virtual std::int32_t GetNextRecords();
  virtual std::int32_t GetPriorRecords();
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();
  // Around each filling of the record buffers (First, Last, a move past the
  // buffered records, Resync, a new buffer count, the records before an
  // appended one): a descendant whose records others may change between
  // two reads keeps the records of one filling in one state. Nested calls
  // pair up; EndBufferFill raises nothing.
  virtual void BeginBufferFill() {}
  virtual void EndBufferFill() noexcept {}
  virtual void SetBufListSize(std::int32_t value);
  virtual void SetFilterText(std::string_view value);
  virtual void SetFiltered(bool value);
  virtual void SetFilterOptions(TFilterOptions value);
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  virtual void DoBeforeOpen();
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterClose();
  virtual void DoBeforeInsert();
  virtual void DoAfterInsert();
  virtual void DoBeforeEdit();
  virtual void DoAfterEdit();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoBeforeCancel();
  virtual void DoAfterCancel();
  virtual void DoBeforeDelete();
  virtual void DoAfterDelete();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  virtual void DoBeforeRefresh();
  virtual void DoAfterRefresh();
  virtual void DoOnNewRecord();

  // --- state and fields for descendants
  void SetState(TDataSetState value);
  // Switches state without events; RestoreState puts the old one back.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  // The dataset in a temporary state for the life of the object, the old
  // one back as it goes (also when an exception passes).
  class TTempState {
   public:
    TTempState(TDataSet& dataSet, TDataSetState value) : DataSet(dataSet), Saved(dataSet.SetTempState(value)) {}
    ~TTempState() { DataSet.RestoreState(Saved); }
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

   private:
    TDataSet& DataSet;
    TDataSetState Saved;
  };
  void CreateFields();
  void DestroyFields();
  void BindFields(bool binding);
  void CheckRequiredFields();
  void CheckCanModify();
  void ClearBuffers();
  // First and Last after the scroll's start: the buffers emptied and
  // refilled by read from one end, then atEnd (FBOF or FEOF) set and the
  // change told, also when read fails, and the scroll's end.
  void FillFromEnd(bool& atEnd, const std::function<void()>& read);
  void SetCurrentRecord(std::int32_t index);
  void SetBufferCount(std::int32_t value);
  void UpdateBufferCount();
  TRecordBuffer Buffer(std::int32_t index) const { return FBuffers[static_cast<std::size_t>(index)]; }
  // Switches the active buffer used by field access while calculating.
  void SetCalcBuffer(TRecordBuffer buffer) { FCalcBuffer = buffer; }
  bool FFound = false;

  // --- values read in place
  // Where a stored field keeps its value in every record buffer, by field
  // number: the presence byte's offset, then Size bytes of the native value
  // (a size of 0: none). A descendant whose GetFieldData reads a browsed
  // record's value just so fills these places; its fields then read the
  // active record there without the call (BrowsedValue).
  struct TFieldPlace {
    std::uint32_t Offset = 0;
    std::uint32_t Size = 0;
  };
  std::vector<TFieldPlace> FFieldPlaces;

 private:
  friend class TField;
  friend class TFields;
  friend class TDataSource;
  friend class TDataLink;

  void DoInternalOpen();
  void ActivateBuffers();
  void MoveBuffer(std::int32_t curIndex, std::int32_t newIndex);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent);
  void CalcLookupValue(TField* field);
  void UpdateCalcFields();
  void AddDataSource(TDataSource* dataSource);
  void RemoveDataSource(TDataSource* dataSource);
  void NotifyDataSources(TDataEvent event, std::intptr_t info);
  // One filling of the buffers between BeginBufferFill and EndBufferFill.
  class TBufferFill;

  TDataSetState FState = TDataSetState::dsInactive;
  bool FModified = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FDefaultFields = false;
  bool FAutoCalcFields = true;
  bool FInternalOpenComplete = false;
  // The buffers still hold what the open read from the first record on:
  // dropped by every read, move, clearing, state change and cursor move.
  bool FOpenFillKept = false;
  bool FStreamedActive = false;
  std::int32_t FCalcFieldsSize = 0;
  std::vector<TRecordBuffer> FBuffers;  // FBufferCount + 1 when open
  std::int32_t FBufferCount = 0;
  std::int32_t FRecordCount = 0;
  std::int32_t FActiveRecord = 0;
  std::int32_t FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  std::int32_t FBlockReadSize = 0;
  std::int32_t FDisableCount = 0;
  TDataSetState FDisableState = TDataSetState::dsInactive;
  TDataEvent FEnableEvent = TDataEvent::deDataSetChange;
  std::string FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions;
  TFilterRecordEvent FOnFilterRecord;
  TFields FFields;
  TFieldDefs FFieldDefs;
  // Fields made from the definitions (CreateFields); owned here.
  std::vector<std::unique_ptr<TField>> DefaultFieldObjects;
  std::vector<TDataSource*> FDataSources;
};

// ---------------------------------------------------------------------------
// Data sources and links

using TDataChangeEvent = std::function<void(TDataSource* sender, TField* field)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;
  std::string_view ClassName() const override { return "TDataSource"; }

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  bool AutoEdit = true;
  TDataSetState State() const { return FState; }
  // Puts the dataset in edit mode when AutoEdit allows and it browses.
  void Edit();
  // True when dataSet's master chain reaches this data source.
  bool IsLinkedTo(TDataSet* dataSet);
  int DataLinkCount() const { return static_cast<int>(FDataLinks.size()); }

  TDataChangeEvent OnDataChange;
  TNotifyEvent OnStateChange;
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, std::intptr_t info);
  void NotifyLinkTypes(TDataEvent event, std::intptr_t info, bool visualControls);
  void UpdateState();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = TDataSetState::dsInactive;
  std::vector<TDataLink*> FDataLinks;
};

// One follower of a data source. Descendants override the notifications
// they care about; BufferCount is how many records the follower shows.
class TDataLink : public TPersistent {
 public:
  TDataLink() = default;
  ~TDataLink() override;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* dataSource);
  TDataSet* DataSet() const;
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly = false;
  std::int32_t BufferCount() const { return FBufferCount; }
  void SetBufferCount(std::int32_t value);
  // The record the link works on, counted from its first shown record.
  std::int32_t ActiveRecord() const;
  void SetActiveRecord(std::int32_t value);
  std::int32_t FirstRecord() const { return FFirstRecord; }
  // Asks the data source to edit; whether the link is now editing.
  bool Edit();
  void UpdateRecord();
  // Visual controls hear about changes before other links.
  bool VisualControl = false;

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(std::int32_t) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField*) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}
  // Every event, before the notifications above; for links that record them.
  virtual void DataEvent(TDataEvent event, std::intptr_t info);

 private:
  friend class TDataSource;
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  bool FUpdating = false;
  std::int32_t FBufferCount = 1;
  std::int32_t FFirstRecord = 0;
};

class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

// The link of a detail dataset to its master: resolves FieldNames
// (";"-separated) to the master's fields and calls OnMasterChange when the
// master moves or one of those fields changes, OnMasterDisable when the
// master closes or the link loses its fields.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* dataSet) : FDataSet(dataSet) {}
  TDataSet* GetDetailDataSet() override { return FDataSet; }
  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(std::string_view value);
  const std::vector<TField*>& Fields() const { return FFields; }
  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* FDataSet;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace brisel
