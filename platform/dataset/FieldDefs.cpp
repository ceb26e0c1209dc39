/*
 * Keeps the field and index definitions of a dataset: named items in collections that the dataset
 * fills and that callers search by name or by field list. Setters store a value and call Changed;
 * the collection's Update(TCollectionItem*) then passes the change on to the dataset through
 * DefChanged and to OnUpdate. The public Update() runs the other way, asking the dataset to refill
 * the collection unless it is already marked updated. Adding or assigning several values happens
 * between BeginUpdate and EndUpdate, which have to stay paired.
 */
#include "platform/dataset/FieldDefs.h"

#include <algorithm>

#include "platform/dataset/DataSet.h"

namespace brisel {

std::string_view FieldTypeName(TFieldType type) {
  static constexpr std::string_view typeNames[] = {
      "Unknown",    "String",    "SmallInt",  "Integer",    "Word",      "Boolean",     "Float",   "Currency",
      "BCD",        "Date",      "Time",      "DateTime",   "Bytes",     "VarBytes",    "AutoInc", "Blob",
      "Memo",       "Graphic",   "FmtMemo",   "ParadoxOle", "DBaseOle",  "TypedBinary", "Cursor",  "FixedChar",
      "WideString", "Largeint",  "ADT",       "Array",      "Reference", "DataSet",     "OraBlob", "OraClob",
      "Variant",    "Interface", "IDispatch", "Guid",       "TimeStamp", "FMTBcd"};
  // The enum value is the index, so the table has to follow TFieldType's order: ftBoolean is 5 and
  // finds "Boolean". A value past ftFMTBcd (37), such as a byte with a higher bit set, 128 + 1 =
  // 129, gets "Unknown" instead of reading past the table.
  const auto index = static_cast<std::size_t>(type);
  return index < std::size(typeNames) ? typeNames[index] : "Unknown";
}

// The first test relies on the enum's order: 15 (ftBlob) to 21 (ftTypedBinary) is one unbroken
// run, while the two Ora kinds at 30 and 31 have to be named one by one.
bool IsBlobType(TFieldType type) {
  return (type >= TFieldType::ftBlob && type <= TFieldType::ftTypedBinary) || type == TFieldType::ftOraBlob ||
         type == TFieldType::ftOraClob;
}

// ---------------------------------------------------------------------------
// Definition collections

void TNamedItem::SetName(std::string_view name) {
  if (name == ItemName) return;
  ItemName.assign(name);
  Changed(false);
}

// Without an owner of its own the collection belongs to the dataset. OwnerDataSet is kept apart,
// since notices and error messages still need the dataset when something else owns the collection.
TDefCollection::TDefCollection(TDataSet* dataSet, TPersistent* owner)
    : TCollection(owner != nullptr ? owner : dataSet), OwnerDataSet(dataSet) {}

TNamedItem* TDefCollection::Find(std::string_view name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : static_cast<TNamedItem*>(Items(index));
}

int TDefCollection::IndexOf(std::string_view name) const {
  // A name of another length is passed by its size alone, without the
  // comparison's call: a search mostly passes several.
  for (int i = 0; i < Count(); ++i) {
    const std::string& itemName = static_cast<TNamedItem*>(Items(i))->Name();
    if (itemName.size() == name.size() && SameTextAscii(itemName, name)) return i;
  }
  return -1;
}

void TDefCollection::Update(TCollectionItem*) {
  // While the dataset is loading it is not told of changed definitions; OnUpdate below still fires
  // then.
  if (OwnerDataSet != nullptr && !OwnerDataSet->ComponentState().Contains(TComponentStateFlag::csLoading)) {
    OwnerDataSet->DefChanged(this);
  }
  if (OnUpdate) OnUpdate(this);
}

// ---------------------------------------------------------------------------
// Field definitions

TFieldDef::TFieldDef(TCollection* collection) : TNamedItem(collection) {}

void TFieldDef::SetFieldNo(std::int32_t value) {
  Number = value;
  Changed(false);
}

void TFieldDef::SetDataType(TFieldType value) {
  Type = value;
  Changed(false);
}

void TFieldDef::SetSize(std::int32_t value) {
  DefSize = value;
  Changed(false);
}

void TFieldDef::SetPrecision(std::int32_t value) {
  DefPrecision = value;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
  DefAttributes = value;
  Changed(false);
}

void TFieldDef::SetRequired(bool value) {
  TFieldAttributes attributes = DefAttributes;
  if (value) {
    attributes.Include(TFieldAttribute::faRequired);
  } else {
    attributes.Exclude(TFieldAttribute::faRequired);
  }
  SetAttributes(attributes);
}

void TFieldDef::SetInternalCalcField(bool value) {
  InternalCalc = value;
  Changed(false);
}

void TFieldDef::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TFieldDef*>(source);
  if (other == nullptr) {
    TNamedItem::Assign(source);
    return;
  }
  // The members below are written directly, without Changed, and SetName may find nothing new; the
  // bracket lets EndUpdate report the copied definition as a whole.
  if (Collection() != nullptr) Collection()->BeginUpdate();
  Number = other->Number;
  SetName(other->Name());
  Type = other->Type;
  DefSize = other->DefSize;
  DefPrecision = other->DefPrecision;
  DefAttributes = other->DefAttributes;
  InternalCalc = other->InternalCalc;
  if (Collection() != nullptr) Collection()->EndUpdate();
}

TFieldDefs::TFieldDefs(TDataSet* dataSet, TPersistent* owner) : TDefCollection(dataSet, owner) {}

TFieldDef* TFieldDefs::Add(std::string_view name, TFieldType dataType, std::int32_t size, bool required) {
  if (name.empty()) DatabaseError("Field name missing", DataSet());
  BeginUpdate();
  TFieldDef* def = nullptr;
  try {
    def = AddFieldDef();
    // Count already includes the new item, so the first definition gets 1 and the third 3.
    def->SetFieldNo(Count());
    def->SetName(name);
    def->SetDataType(dataType);
    def->SetSize(size);
    def->SetRequired(required);
  } catch (...) {
    // def is still null when AddFieldDef itself raised, and deleting null does nothing. EndUpdate
    // must run on this path as well, or the collection stays in its update bracket.
    delete def;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
  const int index = IndexOf(name);
  if (index < 0) DatabaseErrorFmt("Field '%s' not found", {name}, DataSet());
  return Items(index);
}

void TFieldDefs::Update() {
  // Without a dataset nothing happens. When InitFieldDefs raises, UpdateDefs leaves the mark
  // unset, so the next call tries again.
  if (DataSet() != nullptr) UpdateDefs([this] { DataSet()->InitFieldDefs(); });
}

// ---------------------------------------------------------------------------
// Index definitions

void TIndexDef::SetFields(std::string_view value) {
  FieldList = std::string(value);
  Changed(false);
}

void TIndexDef::SetDescFields(std::string_view value) {
  DescFieldList = std::string(value);
  Changed(false);
}

void TIndexDef::SetCaseInsFields(std::string_view value) {
  CaseInsFieldList = std::string(value);
  Changed(false);
}

void TIndexDef::SetExpression(std::string_view value) {
  ExpressionText = std::string(value);
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions value) {
  IndexOptions = value;
  Changed(false);
}

void TIndexDef::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TIndexDef*>(source);
  if (other == nullptr) {
    TNamedItem::Assign(source);
    return;
  }
  if (Collection() != nullptr) Collection()->BeginUpdate();
  SetName(other->Name());
  FieldList = other->FieldList;
  DescFieldList = other->DescFieldList;
  CaseInsFieldList = other->CaseInsFieldList;
  ExpressionText = other->ExpressionText;
  IndexOptions = other->IndexOptions;
  if (Collection() != nullptr) Collection()->EndUpdate();
}

TIndexDefs::TIndexDefs(TDataSet* dataSet, TPersistent* owner) : TDefCollection(dataSet, owner) {}

TIndexDef* TIndexDefs::Add(std::string_view name, std::string_view fields, TIndexOptions options) {
  // The check ignores ASCII case and comes before BeginUpdate, so a refused name leaves neither a
  // new item nor an open bracket.
  if (IndexOf(name) >= 0) DatabaseErrorFmt("Duplicate index name '%s'", {name}, DataSet());
  BeginUpdate();
  TIndexDef* def = AddIndexDef();
  def->SetName(name);
  def->SetFields(fields);
  def->SetOptions(options);
  EndUpdate();
  return def;
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
  const int index = IndexOf(name);
  if (index < 0) DatabaseErrorFmt("Index '%s' not found", {name}, DataSet());
  return Items(index);
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  const auto usable = [&](const TIndexDef* def) {
    const TIndexOptions options = def->Options();
    if (options.Contains(TIndexOption::ixDescending) || options.Contains(TIndexOption::ixExpression)) return false;
    // With caseInsensitive false an ixCaseInsensitive index still qualifies; the flag only narrows
    // the choice.
    return !caseInsensitive || options.Contains(TIndexOption::ixCaseInsensitive);
  };
  // Whole matches go first: for "Id", an index on "Id" wins even when one on "Id;Name" stands
  // earlier in the collection.
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    if (usable(def) && SameTextAscii(def->Fields(), fields)) return def;
  }
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    const std::string list = def->Fields();
    if (!usable(def) || list.size() < fields.size()) continue;
    // A match has to end where a field name ends. For fields "Id" the list "Id;Name" has ';' at
    // position 2 and counts, while "IdNo" has 'N' there and does not.
    if (SameTextAscii(std::string_view(list).substr(0, fields.size()), fields) &&
        (list.size() == fields.size() || list[fields.size()] == ';')) {
      return def;
    }
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt("No index for fields '%s'", {fields}, DataSet());
  return def;
}

void TIndexDefs::Update() {
  if (DataSet() != nullptr) UpdateDefs([this] { DataSet()->UpdateIndexDefs(); });
}

}  // namespace brisel
