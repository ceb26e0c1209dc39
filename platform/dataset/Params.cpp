/*
 * Stores typed values as variants and hands them back converted. The typed setters fix the type
 * first and then go through SetValue, which infers a type only for an untyped parameter; the field
 * and copy paths write the members directly, so nothing is inferred there. The getters test for
 * null before they ask the variant, because its conversions raise on Null. Name lookups go through
 * FindParam, so of several parameters with one name only the first is reached.
 */
#include "platform/dataset/Params.h"

#include <algorithm>

#include "platform/dataset/Fields.h"

namespace brisel {

// Null, Unassigned and arrays give ftUnknown, so an untyped parameter that receives Null stays
// untyped and takes its type from a later value.
TFieldType FieldTypeOfVariant(TVarType type) {
  switch (type) {
    case TVarType::varSmallint:
    case TVarType::varShortInt:
    case TVarType::varByte: return TFieldType::ftSmallint;
    case TVarType::varInteger:
    case TVarType::varLongWord: return TFieldType::ftInteger;
    case TVarType::varSingle:
    case TVarType::varDouble: return TFieldType::ftFloat;
    case TVarType::varCurrency: return TFieldType::ftBCD;
    case TVarType::varDate: return TFieldType::ftDateTime;
    case TVarType::varOleStr:
    case TVarType::varString: return TFieldType::ftString;
    case TVarType::varBoolean: return TFieldType::ftBoolean;
    case TVarType::varWord: return TFieldType::ftWord;
    case TVarType::varInt64: return TFieldType::ftLargeint;
    default: return TFieldType::ftUnknown;
  }
}

TParam::TParam(TCollection* collection) : TCollectionItem(collection) {}

void TParam::SetName(std::string_view value) {
  ParamName = std::string(value);
  Changed(false);
}

// The value becomes Unassigned, not Null, and the bound flag keeps its state.
void TParam::SetDataType(TFieldType value) {
  Type = value;
  ParamValue = Variant();
}

// A type once set stays: an untyped parameter given Integer 5 becomes ftInteger and is still
// ftInteger after it receives a string. Null counts as a given value and binds; Unassigned
// unbinds.
void TParam::SetValue(const Variant& value) {
  if (Type == TFieldType::ftUnknown) Type = FieldTypeOfVariant(value.VarType());
  IsBound = !value.IsEmpty();
  ParamValue = value;
}

// Type and bound flag stay, so a bound parameter remains bound with Null as its value.
void TParam::Clear() { ParamValue = Variant::Null(); }

void TParam::SetAsString(std::string_view value) {
  Type = TFieldType::ftString;
  SetValue(Variant(value));
}
void TParam::SetAsInteger(std::int32_t value) {
  Type = TFieldType::ftInteger;
  SetValue(Variant::FromInteger(value));
}
void TParam::SetAsSmallInt(std::int16_t value) {
  Type = TFieldType::ftSmallint;
  SetValue(Variant::FromSmallint(value));
}
void TParam::SetAsWord(std::uint16_t value) {
  Type = TFieldType::ftWord;
  SetValue(Variant::FromWord(value));
}
void TParam::SetAsLargeInt(std::int64_t value) {
  Type = TFieldType::ftLargeint;
  SetValue(Variant::FromInt64(value));
}
void TParam::SetAsBoolean(bool value) {
  Type = TFieldType::ftBoolean;
  SetValue(Variant(value));
}
void TParam::SetAsFloat(double value) {
  Type = TFieldType::ftFloat;
  SetValue(Variant(value));
}
void TParam::SetAsCurrency(Currency value) {
  // Set before SetValue, since inference from a currency variant would give ftBCD.
  Type = TFieldType::ftCurrency;
  SetValue(Variant::FromCurrency(value));
}
void TParam::SetAsBCD(Currency value) {
  Type = TFieldType::ftBCD;
  SetValue(Variant::FromCurrency(value));
}
void TParam::SetAsDate(TDateTime value) {
  // The time part of value is stored too; only the type tells a date parameter from a time or
  // date-time one.
  Type = TFieldType::ftDate;
  SetValue(Variant::FromDate(value));
}
void TParam::SetAsTime(TDateTime value) {
  Type = TFieldType::ftTime;
  SetValue(Variant::FromDate(value));
}
void TParam::SetAsDateTime(TDateTime value) {
  Type = TFieldType::ftDateTime;
  SetValue(Variant::FromDate(value));
}
void TParam::SetAsMemo(std::string_view value) {
  Type = TFieldType::ftMemo;
  SetValue(Variant(value));
}
void TParam::SetAsBlob(std::string_view value) {
  Type = TFieldType::ftBlob;
  SetValue(Variant(value));
}

std::string TParam::AsString() const {
  if (IsNull()) return {};
  // Goes by the parameter's type, not the variant's: Integer 1 in an ftBoolean parameter reads
  // "True", not "1".
  if (Type == TFieldType::ftBoolean) return ParamValue.AsBoolean() ? "True" : "False";
  return ParamValue.AsString();
}
std::int32_t TParam::AsInteger() const { return IsNull() ? 0 : ParamValue.AsInteger(); }
std::int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : ParamValue.AsInt64(); }
bool TParam::AsBoolean() const { return IsNull() ? false : ParamValue.AsBoolean(); }
double TParam::AsFloat() const { return IsNull() ? 0 : ParamValue.AsFloat(); }
Currency TParam::AsCurrency() const { return IsNull() ? 0 : ParamValue.AsCurrency(); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : ParamValue.AsDateTime(); }

void TParam::AssignField(const TField* field) {
  Type = field->DataType();
  if (field->IsNull()) {
    Clear();
  } else {
    ParamValue = field->Value();
  }
  ParamName = field->FieldName();
  IsBound = true;
}

void TParam::AssignFieldValue(const TField* field, const Variant& value) {
  Type = field->DataType();
  // Unassigned is turned into Null, so the bound parameter holds an explicit null.
  ParamValue = VarIsClear(value) ? Variant::Null() : value;
  IsBound = true;
}

void TParam::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TParam*>(source)) {
    // Copied member by member, because SetValue would infer a type and recompute the bound flag.
    Type = other->Type;
    ParamValue = other->ParamValue;
    IsBound = other->IsBound;
    ParamName = other->ParamName;
    ParamType = other->ParamType;
    Changed(false);
    return;
  }
  if (const auto* field = dynamic_cast<const TField*>(source)) {
    AssignField(field);
    return;
  }
  TCollectionItem::Assign(source);
}

TParam* TParams::CreateParam(TFieldType dataType, std::string_view name, TParamType paramType) {
  auto* param = static_cast<TParam*>(Add());
  param->SetName(name);
  param->SetDataType(dataType);
  param->ParamType = paramType;
  return param;
}

TParam* TParams::FindParam(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameTextAscii(Items(i)->Name(), name)) return Items(i);
  }
  return nullptr;
}

TParam* TParams::ParamByName(std::string_view name) const {
  TParam* param = FindParam(name);
  if (param == nullptr) {
    // Raises, so callers get a parameter and never nullptr.
    DatabaseErrorFmt("Parameter '%s' not found", {name}, dynamic_cast<const TComponent*>(Owner()));
  }
  return param;
}

// Uses Assign, so type, kind, bound flag and the spelling of the name come along with the value.
// Names without a match are skipped; for a name that source holds twice, the later one wins.
void TParams::AssignValues(const TParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    TParam* param = FindParam(source.Items(i)->Name());
    if (param != nullptr) param->Assign(source.Items(i));
  }
}

}  // namespace brisel
