// The table component: the dataset over one table of a database. It opens
// the table's cursor, orders the records by an index chosen by name
// (IndexName) or by its fields (IndexFieldNames), finds records by key,
// limits them to a key range, follows a master dataset, and keeps the
// table's field and index definitions.
//
//   TBriselTable boxes;
//   boxes.SetDatabaseName("AppDatabase");
//   boxes.SetTableName("Box");
//   boxes.SetIndexName("ByLabel");
//   boxes.Open();
//   if (boxes.FindKeyValues({Variant(labelId)})) ...
//   boxes.SetRangeStart(); boxes.FieldByName("LabelID")->SetAsInteger(3); boxes.Post();
//   boxes.SetRangeEnd();   boxes.FieldByName("LabelID")->SetAsInteger(7); boxes.Post();
//   boxes.ApplyRange();
//
// A detail table names its master with MasterSource and MasterFields: its
// records are limited to the master's key values in the leading fields of
// its index, and a new record starts with them.
//
// Field and index definitions are read from the table when first asked for
// and again after TableName or the database changed. The transfers
// (ImportTable, ExportTable, LoadFromStream, SaveToStream) work on the open
// cursor or on one opened for them. A table belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/components/BriselDBDataSet.h"
#include "engine/components/BriselDefs.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {

class TBriselTable : public TBriselDBDataSet {
 public:
  explicit TBriselTable(TComponent* owner = nullptr);
  ~TBriselTable() override;
  std::string_view ClassName() const override { return "TBriselTable"; }

  std::string GetEngineVersion() const;
  void SetEngineVersion(std::string_view) {}

  // --- the table and how it opens
  const std::string& TableName() const { return FTableName; }
  // A value with a folder path sets DatabaseName to the folder and keeps
  // the name part.
  void SetTableName(std::string_view value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  // Also true after opening when the engine could only open the table
  // read-only.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

  // --- definitions
  TBriselIndexDefs& IndexDefs() { return FIndexDefs; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  // The engine's description of a field whose definition was read from the
  // table (default, range, description, case, compression); none for a
  // field added by hand.
  const TEngineFieldInfo* EngineFieldInfo(std::string_view fieldName) const;
  void UpdateIndexDefs() override;
  void DefChanged(TDefCollection* defs) override;
  void AddFieldDef(const TEngineFieldInfo& info) override;
  bool KeepsEngineFieldExtras() const override { return true; }

  // --- index selection: one selector holds the index name or the field
  //     list; an empty one selects the primary index.
  std::string IndexName() const { return FIndexByFields ? std::string() : FIndexSelector; }
  void SetIndexName(std::string_view value);
  std::string IndexFieldNames() const { return FIndexByFields ? FIndexSelector : std::string(); }
  void SetIndexFieldNames(std::string_view value);

  // --- key search: true when a record with the key was found and made
  //     current; false leaves the current record as it was. Fewer values
  //     than the index has fields match those leading fields.
  bool FindKeyValues(std::span<const Variant> values);
  bool FindKeyValues(std::initializer_list<Variant> values) {
    return FindKeyValues(std::span<const Variant>(values.begin(), values.size()));
  }
  bool GotoKey();

  // --- ranges: SetRangeStart and SetRangeEnd put the dataset in dsSetKey
  //     with a cleared key; values go to the index fields and Post keeps
  //     them. ApplyRange goes to the first record when the range changed.
  void SetRangeStart();
  void SetRangeEnd();
  void ApplyRange();
  void CancelRange();

  // --- master and detail
  TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(TDataSource* value);
  const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
  void SetMasterFields(std::string_view value) { FMasterLink.SetFieldNames(value); }
  TDataSource* GetDataSource() override { return FMasterLink.DataSource(); }
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;

  // --- provider support (BriselProviderSupport.cpp)
  std::string PSGetTableName() override { return FTableName; }
  // A non-empty text becomes TableName.
  void PSSetCommandText(std::string_view commandText) override;
  // The platform's key fields, else the fields of the first unique index
  // whose fields the dataset all has (any, while it has no fields); empty
  // when the table does not exist.
  std::string PSGetKeyFields() override;
  // The index in use when the dataset has all its fields; else the first
  // primary, then the first unique index of which it has all fields; none
  // without one.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions indexTypes = AllIndexTypes) override;
  // Parameters limit the records to the key they give (each a value of an
  // index field, by name, or by position when unnamed): the table opens
  // with that range. No parameters take the range of an open table away.
  void PSSetParams(const TParams& params) override;

  void DataEvent(TDataEvent event, std::intptr_t info) override;
  void SaveAndClearFilter() override;
  void RestoreFilter() override;

  // --- table structure and maintenance
  //
  // EngineFieldDefs holds the table's fields with what the engine keeps per
  // field; it is filled with the platform's FieldDefs when they are read
  // from the table. CreateTable and AlterTable make the table's files from
  // it and from IndexDefs:
  //
  //   boxes.EngineFieldDefs().Add("ID", TFieldType::ftAutoInc, 0, true);
  //   boxes.EngineFieldDefs().Add("Name", TFieldType::ftString, 40);
  //   boxes.IndexDefs().Add("", "ID", TIndexOptions{TIndexOption::ixPrimary});
  //   boxes.CreateTable(0, 1, 0, false, "", "Storage boxes", 4096, 512, 0, "Name");

  // What one index definition record holds, as IndexDefs describe it.
  struct TIndexDefValues {
    std::string Name;
    std::string Fields;
    std::string DescFields;
    TIndexOptions Options;
    TIndexCompression Compression = TIndexCompression::icNone;
    bool NoKeyStatistics = false;
  };

  TBriselFieldDefs& EngineFieldDefs() { return FEngineFieldDefs; }

  // A run of new records (an import's rows) stored one at a time as Append,
  // the fields' assignments and Post store them, through a cursor of the
  // appender's own that holds no position: neither the dataset nor a cursor
  // is moved onto each record and read again. The dataset shows the records
  // after a Refresh. A record refused (a key violation) raises as Post does
  // and changes nothing; the next record starts from the defaults again.
  // The table must be open; the appender does not outlive it.
  //
  //   TBriselTable::TRecordAppender rows(table);
  //   rows.SetInteger("LabelID", id);
  //   rows.SetString("LabelName", name);
  //   rows.Post();
  class TRecordAppender {
   public:
    explicit TRecordAppender(TBriselTable& table);
    ~TRecordAppender();
    TRecordAppender(const TRecordAppender&) = delete;
    TRecordAppender& operator=(const TRecordAppender&) = delete;

    // As the dataset's field of that name takes the value ("Field '%s' not
    // found" for a name it lacks); a text is cut to the field's size.
    void SetInteger(std::string_view fieldName, std::int32_t value);
    void SetString(std::string_view fieldName, std::string_view value);
    void SetNull(std::string_view fieldName);
    void Post();

   private:
    TField& Field(std::string_view name);
    void Begin();
    void Put(TField& field, std::optional<std::span<const std::uint8_t>> value);

    TBriselTable& Table;
    TDataCursor* Cursor = nullptr;
    // The table's own files, not a server's.
    bool Local = true;
    std::vector<std::uint8_t> Record;
    bool Started = false;
    std::vector<std::uint8_t> Text;
    std::vector<std::pair<std::string, TField*>> Named;
  };

  // Fills the 768 bytes of a field definition record; every byte not named
  // by the arguments is 0 and texts longer than their place are cut.
  static void BuildFieldDef(std::span<std::uint8_t, FieldDefinitionSize> record, std::string_view name,
                            TFieldType dataType, std::int32_t size, bool required, std::string_view defaultValue,
                            std::string_view minValue, std::string_view maxValue, std::string_view description,
                            TFieldCharCase charCase, std::uint8_t compression, std::int32_t fieldNo);
  // Fills the 768 bytes of an index definition record. Key fields are named
  // in a ";" list (at most 128 count): "RecordID" and "RecordHash" name the
  // built-in fields, any other name an EngineFieldDefs entry ("Field '%s'
  // not found").
  void BuildIndexDef(std::span<std::uint8_t, IndexDefinitionSize> record, std::string_view name, bool noKeyStatistics,
                     TIndexCompression compression, std::string_view descFields, TIndexOptions options,
                     std::string_view fields) const;
  // The reverse of BuildIndexDef; index 0 is the primary index. A field
  // number beyond EngineFieldDefs is left out of the lists.
  TIndexDefValues ReadIndexDef(std::span<const std::uint8_t, IndexDefinitionSize> record, std::int32_t indexNo) const;
  void AddIndexDefFromRecord(const TIndexDefValues& values);

  // Makes the table's files; an existing table is refused (13060). An empty
  // character text leaves the engine's default set; stopWords none, the
  // engine's default list.
  void CreateTable(std::int32_t localeId, std::uint16_t userMajorVersion, std::uint16_t userMinorVersion,
                   bool encrypted, std::string_view password, std::string_view description, std::int32_t indexPageSize,
                   std::int32_t blobBlockSize, std::int32_t lastAutoIncValue, std::string_view textIndexFields,
                   const std::vector<std::string>* textIndexStopWords = nullptr,
                   std::string_view textIndexSpaceChars = {}, std::string_view textIndexIncludeChars = {});
  // Gives the table the definitions; fields numbered 0 are new ones, every
  // other field keeps its data by its number. noBackup: the old files go
  // instead of being kept beside the table.
  void AlterTable(std::int32_t localeId, std::uint16_t userMajorVersion, std::uint16_t userMinorVersion, bool encrypted,
                  std::string_view password, std::string_view description, std::int32_t indexPageSize,
                  std::int32_t blobBlockSize, std::int32_t lastAutoIncValue, std::string_view textIndexFields,
                  const std::vector<std::string>* textIndexStopWords, std::string_view textIndexSpaceChars,
                  std::string_view textIndexIncludeChars, bool noBackup);
  void DeleteTable();
  // Works on the open table as well as on a closed one.
  void EmptyTable();
  // True when the table is sound (closed tables only).
  bool VerifyTable();
  bool RepairTable(bool forceIndexRebuild);
  bool TableExists();
  // Semaphores of the open table: false when the slot is out of range,
  // already taken (by anyone, this table too) or, to unlock, not held here.
  bool LockSemaphore(std::int32_t slot);
  bool UnlockSemaphore(std::int32_t slot);
  // The ";" list of the full-text index's fields.
  std::string GetTextIndexFields();
  // Fills EngineFieldDefs, when empty, from the persistent data fields or
  // else from the platform's FieldDefs.
  void EnsureFieldDefs();

 protected:
  TDataCursor* CreateCursor() override;
  void OpenCursor(bool infoQuery) override;
  void ApplyIndex() override;
  void ClearFieldDefs() override;
  void InternalInitFieldDefs() override;
  bool GetCanModify() override;
  void DoOnNewRecord() override;

  // A cursor on the table in the database in use: read-only as the table
  // is, exclusive and opened as asked. FreeTempCursor leaves the dataset's
  // own cursor alone.
  struct TTempCursorFlags {
    bool Open = false;
    bool Exclusive = false;
  };
  TDataCursor* OpenTempCursor(const TTempCursorFlags& flags);
  void FreeTempCursor(TDataCursor* cursor);
  // The name of the index a selector means: empty for the primary index.
  std::string ResolveIndexName(std::string_view selector, bool byFields);

 private:
  TDataCursor* OpenTableCursor();
  void SetIndex(std::string_view value, bool byFields);
  void ApplyMasterRange();
  // The dataset has a field of every name of the ";" list (and the list
  // names one at least).
  bool HasAllFields(std::string_view fieldNames) const;
  void MasterChanged();
  void MasterDisabled();

  std::string FTableName;
  bool FExclusive = false;
  bool FReadOnly = false;
  std::string FIndexSelector;
  bool FIndexByFields = false;
  TBriselIndexDefs FIndexDefs;
  bool FStoreDefs = false;
  // Set while definitions are filled from the table, so that filling them
  // is not taken for a change by hand.
  bool FReadingFieldDefs = false;
  bool FReadingDefs = false;
  // A refresh of the definitions ends with one change notice of the whole
  // collection, after the reading itself: that one is not a change by hand.
  bool FFieldDefsReadEnd = false;
  bool FIndexDefsReadEnd = false;
  std::vector<TEngineFieldInfo> FEngineFields;
  TMasterDataLink FMasterLink;
  std::string FSavedMasterFields;
  TDataSource* FSavedMasterSource = nullptr;
  bool FInfoQuery = false;

  // --- transfers
  // Runs body on the open cursor, or on a shared one opened for it, while
  // the maintenance usage flag holds the database.
  void WithTransferCursor(const std::function<void(TDataCursor&)>& body) override;
  // --- table structure and maintenance
  void AddEngineFieldDef(const TEngineFieldInfo& info);
  std::int16_t IndexFieldNumber(std::string_view name) const;
  void BuildDefinition(TTableDefinition& definition, std::string_view textIndexFields, bool alter);
  TBriselFieldDefs FEngineFieldDefs{this};
};

}  // namespace brisel
