// The platform's parameter list: named, typed values handed to SQL texts
// (a provider's statement parameters, copies of a query's own parameters).
//
// A TParam holds a Variant value, a field type, a parameter kind and a bound
// flag (set once the program gave a value). Setting a value on a parameter of
// unknown type takes the type from the variant, as the query parameters do.
// Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dataset/Classes.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Variant.h"

namespace brisel {

class TField;

enum class TParamType : std::uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// The field type a variant of that type asks for: small integer and byte
// ftSmallint, integer and long word ftInteger, single and double ftFloat,
// currency ftBCD, date ftDateTime, strings ftString, Boolean ftBoolean,
// word ftWord, 64-bit integer ftLargeint, anything else ftUnknown.
TFieldType FieldTypeOfVariant(TVarType type);

class TParam : public TCollectionItem {
 public:
  explicit TParam(TCollection* collection);
  std::string_view ClassName() const override { return "TParam"; }

  const std::string& Name() const { return ParamName; }
  void SetName(std::string_view value);
  TFieldType DataType() const { return Type; }
  // Changing the type clears the value.
  void SetDataType(TFieldType value);
  TParamType ParamType = TParamType::ptUnknown;
  bool Bound() const { return IsBound; }
  void SetBound(bool value) { IsBound = value; }
  bool IsNull() const { return VarIsClear(ParamValue); }

  const Variant& Value() const { return ParamValue; }
  // Bound once the value is not Unassigned; an untyped parameter takes its
  // type from the value.
  void SetValue(const Variant& value);
  void Clear();

  // Typed setters set the type, then the value.
  void SetAsString(std::string_view value);
  void SetAsInteger(std::int32_t value);
  void SetAsSmallInt(std::int16_t value);
  void SetAsWord(std::uint16_t value);
  void SetAsLargeInt(std::int64_t value);
  void SetAsBoolean(bool value);
  void SetAsFloat(double value);
  void SetAsCurrency(Currency value);
  void SetAsBCD(Currency value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  void SetAsDateTime(TDateTime value);
  void SetAsMemo(std::string_view value);
  void SetAsBlob(std::string_view value);
  // Typed getters answer "", 0 or False for a null parameter.
  std::string AsString() const;
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  bool AsBoolean() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;

  // Type, value (null clears), name and a bound flag from a field.
  void AssignField(const TField* field);
  // The field's type with value (Null or Unassigned: null), bound; the
  // name stays.
  void AssignFieldValue(const TField* field, const Variant& value);
  // From another TParam (type, value, bound, name, kind) or a field.
  void Assign(const TPersistent* source) override;
  std::string DisplayName() const override { return ParamName.empty() ? std::string(ClassName()) : ParamName; }

 private:
  std::string ParamName;
  TFieldType Type = TFieldType::ftUnknown;
  Variant ParamValue;
  bool IsBound = false;
};

class TParams : public TCollection {
 public:
  explicit TParams(TPersistent* owner = nullptr) : TCollection(owner) {}
  std::string_view ClassName() const override { return "TParams"; }
  TParam* Items(int index) const { return static_cast<TParam*>(TCollection::Items(index)); }
  TParam* CreateParam(TFieldType dataType, std::string_view name, TParamType paramType);
  // The first parameter of that name (ignoring ASCII case), or none.
  TParam* FindParam(std::string_view name) const;
  // Raises "Parameter '%s' not found".
  TParam* ParamByName(std::string_view name) const;
  // Each parameter of source gives its value to the one of the same name.
  void AssignValues(const TParams& source);

 protected:
  TCollectionItem* NewItem() override { return new TParam(this); }
};

}  // namespace brisel
