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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselDBDataSet.h"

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
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  // The engine's description of a field whose definition was read from the
  // table (default, range, description, case, compression); none for a
  // field added by hand.
  const TEngineFieldInfo* EngineFieldInfo(std::string_view fieldName) const;
  void UpdateIndexDefs() override;
  void DefChanged(TDefCollection* defs) override;
  void AddFieldDef(const TEngineFieldInfo& info) override;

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

  void DataEvent(TDataEvent event, std::intptr_t info) override;
  void SaveAndClearFilter() override;
  void RestoreFilter() override;

  void ImportTable(std::string_view fileName, char delimiter, bool readHeaders, std::string_view fieldList,
                   std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator) override;
  void ExportTable(std::string_view fileName, char delimiter, bool writeHeaders, std::string_view fieldList,
                   std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

 protected:
  TDataCursor* CreateCursor() override;
  void OpenCursor(bool infoQuery) override;
  void ApplyIndex() override;
  void ClearFieldDefs() override;
  void InternalInitFieldDefs() override;
  bool GetCanModify() override;
  void DoOnNewRecord() override;

  // A cursor on the table in the database in use: exclusive as asked,
  // read-only as the table is, opened when asked. FreeTempCursor leaves
  // the dataset's own cursor alone.
  TDataCursor* OpenTempCursor(bool open, bool exclusive);
  void FreeTempCursor(TDataCursor* cursor);
  // The name of the index a selector means: empty for the primary index.
  std::string ResolveIndexName(std::string_view selector, bool byFields);

 private:
  TDataCursor* OpenTableCursor();
  void SetIndex(std::string_view value, bool byFields);
  void ApplyMasterRange();
  void MasterChanged();
  void MasterDisabled();

  std::string FTableName;
  bool FExclusive = false;
  bool FReadOnly = false;
  std::string FIndexSelector;
  bool FIndexByFields = false;
  TIndexDefs FIndexDefs;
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
  void OnTableCursor(const std::function<void(TDataCursor&)>& body);
};

}  // namespace brisel
