// The platform's data types and the field and index definitions of a
// dataset.
//
// TFieldType keeps the platform's numbering: code treats ranges of it
// (ftBlob to ftTypedBinary are the binary BLOB kinds) and stores it in a byte
// where higher bits may be set, so callers compare "type modulo 128". The
// state, event and result enumerations keep the platform's order for the same
// reason ("every state from dsInternalCalc on").
//
// TFieldDefs and TIndexDefs are collections owned by a dataset; a change of
// an item tells the dataset (TDataSet::DefChanged) unless the dataset is
// loading. Update() refreshes them from the dataset when they are not marked
// updated (a cursor-backed dataset reads the table's definitions then).
// Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dataset/Classes.h"

namespace brisel {

class TDataSet;

enum class TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};

// The name the platform gives a type in messages ("String", "Integer").
std::string_view FieldTypeName(TFieldType type);
// ftBlob .. ftTypedBinary and ftOraBlob, ftOraClob.
bool IsBlobType(TFieldType type);

enum class TFieldAttribute : std::uint8_t {
  faHiddenCol = 1,
  faReadonly = 2,
  faRequired = 4,
  faLink = 8,
  faUnNamed = 16,
  faFixed = 32,
};
using TFieldAttributes = TFlags<TFieldAttribute>;

enum class TIndexOption : std::uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = TFlags<TIndexOption>;

// ---------------------------------------------------------------------------
// Definition collections

// An item with a name, the base of field and index definitions.
class TNamedItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  const std::string& Name() const { return ItemName; }
  void SetName(std::string_view name);
  std::string DisplayName() const override { return ItemName; }

 private:
  std::string ItemName;
};

class TDefCollection : public TCollection {
 public:
  TDefCollection(TDataSet* dataSet, TPersistent* owner);
  TDataSet* DataSet() const { return OwnerDataSet; }
  bool Updated() const { return IsUpdated; }
  void SetUpdated(bool value) { IsUpdated = value; }
  // The item of that name (ignoring ASCII case), or none.
  TNamedItem* Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;
  TNotifyEvent OnUpdate;

 protected:
  void Update(TCollectionItem* item) override;
  // Runs refresh inside an update bracket when the definitions are not
  // marked updated, then marks them updated.
  template <class F>
  void UpdateDefs(F&& refresh) {
    if (IsUpdated) return;
    BeginUpdate();
    try {
      refresh();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    IsUpdated = true;
  }

 private:
  TDataSet* OwnerDataSet;
  bool IsUpdated = false;
};

class TFieldDef : public TNamedItem {
 public:
  explicit TFieldDef(TCollection* collection);
  std::string_view ClassName() const override { return "TFieldDef"; }

  std::int32_t FieldNo() const { return Number; }
  void SetFieldNo(std::int32_t value);
  TFieldType DataType() const { return Type; }
  virtual void SetDataType(TFieldType value);
  std::int32_t Size() const { return DefSize; }
  virtual void SetSize(std::int32_t value);
  std::int32_t Precision() const { return DefPrecision; }
  void SetPrecision(std::int32_t value);
  TFieldAttributes Attributes() const { return DefAttributes; }
  virtual void SetAttributes(TFieldAttributes value);
  bool Required() const { return DefAttributes.Contains(TFieldAttribute::faRequired); }
  virtual void SetRequired(bool value);
  bool InternalCalcField() const { return InternalCalc; }
  void SetInternalCalcField(bool value);

  void Assign(const TPersistent* source) override;

 private:
  std::int32_t Number = 0;
  TFieldType Type = TFieldType::ftUnknown;
  std::int32_t DefSize = 0;
  std::int32_t DefPrecision = 0;
  TFieldAttributes DefAttributes;
  bool InternalCalc = false;
};

class TFieldDefs : public TDefCollection {
 public:
  TFieldDefs(TDataSet* dataSet, TPersistent* owner = nullptr);
  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(Add()); }
  // A definition numbered after the last (FieldNo = Count).
  TFieldDef* Add(std::string_view name, TFieldType dataType, std::int32_t size = 0, bool required = false);
  using TCollection::Add;
  // The definition of that name; raises "Field '%s' not found".
  TFieldDef* Find(std::string_view name) const;
  // Refreshes from the dataset (TDataSet::InitFieldDefs) unless updated.
  void Update();

 protected:
  using TDefCollection::Update;
  TCollectionItem* NewItem() override { return new TFieldDef(this); }
};

class TIndexDef : public TNamedItem {
 public:
  explicit TIndexDef(TCollection* collection) : TNamedItem(collection) {}
  std::string_view ClassName() const override { return "TIndexDef"; }

  virtual std::string Fields() const { return FieldList; }
  virtual void SetFields(std::string_view value);
  const std::string& DescFields() const { return DescFieldList; }
  virtual void SetDescFields(std::string_view value);
  const std::string& CaseInsFields() const { return CaseInsFieldList; }
  void SetCaseInsFields(std::string_view value);
  const std::string& Expression() const { return ExpressionText; }
  void SetExpression(std::string_view value);
  TIndexOptions Options() const { return IndexOptions; }
  virtual void SetOptions(TIndexOptions value);

  void Assign(const TPersistent* source) override;

 private:
  std::string FieldList;
  std::string DescFieldList;
  std::string CaseInsFieldList;
  std::string ExpressionText;
  TIndexOptions IndexOptions;
};

class TIndexDefs : public TDefCollection {
 public:
  TIndexDefs(TDataSet* dataSet, TPersistent* owner = nullptr);
  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(Add()); }
  TIndexDef* Add(std::string_view name, std::string_view fields, TIndexOptions options);
  using TCollection::Add;
  // The definition of that name; raises "Index '%s' not found".
  TIndexDef* Find(std::string_view name) const;
  // An index whose fields are fields, or whose fields start with them;
  // raises "No index for fields '%s'".
  TIndexDef* FindIndexForFields(std::string_view fields) const;
  // The same, answering none; with caseInsensitive only indexes with
  // ixCaseInsensitive count. Descending and expression indexes never count.
  TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
  // Refreshes from the dataset (TDataSet::UpdateIndexDefs) unless updated.
  void Update();

 protected:
  using TDefCollection::Update;
  TCollectionItem* NewItem() override { return new TIndexDef(this); }
};

}  // namespace brisel
