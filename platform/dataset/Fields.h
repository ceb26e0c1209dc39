// The platform's field objects: one TField per column of a dataset, of the
// class its data type asks for, reading and writing the dataset's active
// record through TDataSet::GetFieldData and SetFieldData.
//
// Native formats (what a field hands the dataset and receives from it; the
// record buffers of a dataset hold whatever it likes, but these are the bytes
// at the GetFieldData / SetFieldData boundary):
//   ftString, ftFixedChar, ftWideString, ftGuid  Size bytes + terminating 0
//   ftSmallint int16, ftWord uint16, ftBoolean int16 (0 or 1)
//   ftInteger, ftAutoInc int32, ftLargeint int64
//   ftFloat, ftCurrency double
//   ftBCD      the 34-byte BCD record (engine/lib/Bcd.h)
//   ftDate     int32 day number (0001-01-01 is 1)
//   ftTime     int32 milliseconds since midnight
//   ftDateTime double: day number x 86,400,000 + milliseconds
//   ftBytes    Size bytes; ftVarBytes a uint16 length, then Size bytes
//   BLOB kinds none: read and written through TDataSet::CreateBlobStream
// Dates, times and BCD values are converted to TDateTime and Currency by
// TDataSet::DataConvert, which a dataset may override.
//
// A null value reads as "" (AsString), 0, False, or Null (Value); Clear
// writes null. Calculated and lookup fields have field number -1 and live in
// the calculated-fields part of a record buffer: one presence byte, then
// DataSize bytes, at the field's Offset.
//
// Fields belong to the thread of their dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/Bcd.h"
#include "engine/lib/DateTime.h"
#include "platform/dataset/Classes.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Variant.h"

namespace brisel {

class TDataSet;
class TField;

enum class TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// How a provider uses a field when it applies updates: written by
// updates, compared in their WHERE clause, part of the record's key,
// left out of what the provider hands on.
enum class TProviderFlag : std::uint8_t { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using TProviderFlags = TFlags<TProviderFlag>;

using TFieldNotifyEvent = std::function<void(TField* sender)>;

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner = nullptr);
  ~TField() override;
  std::string_view ClassName() const override { return "TField"; }

  // --- identity and layout
  TDataSet* DataSet() const { return OwnerDataSet; }
  // Adds the field to dataSet's field list (removing it from the previous
  // one); only while that dataset is closed.
  void SetDataSet(TDataSet* dataSet);
  const std::string& FieldName() const { return FieldNameText; }
  void SetFieldName(std::string_view name);
  std::int32_t FieldNo() const { return Number; }
  TFieldType DataType() const { return Type; }
  // Fields made by CreateFieldForType take the exact type here (a memo class
  // serves ftFmtMemo too).
  void SetDataType(TFieldType type) { Type = type; }
  std::int32_t Size() const { return FieldSize; }
  virtual void SetSize(std::int32_t value);
  // Bytes of the native value.
  virtual std::int32_t DataSize() const { return 0; }
  TFieldKind FieldKind() const { return Kind; }
  void SetFieldKind(TFieldKind value);
  bool Calculated() const { return Kind == TFieldKind::fkCalculated; }
  bool Lookup() const { return Kind == TFieldKind::fkLookup; }
  std::int32_t Offset() const { return CalcOffset; }
  // Position in the dataset's field list.
  int Index() const;
  bool IsBlob() const { return IsBlobType(Type); }

  // --- display and rules
  std::string DisplayLabel() const { return Label.empty() ? FieldNameText : Label; }
  void SetDisplayLabel(std::string_view value);
  std::string DisplayName() const { return DisplayLabel(); }
  const std::string& Origin() const { return FieldOrigin; }
  void SetOrigin(std::string_view value) { FieldOrigin = std::string(value); }
  bool ReadOnly() const { return IsReadOnly; }
  void SetReadOnly(bool value) { IsReadOnly = value; }
  bool Required() const { return IsRequired; }
  void SetRequired(bool value) { IsRequired = value; }
  bool Visible() const { return IsVisible; }
  void SetVisible(bool value) { IsVisible = value; }
  bool IsIndexField() const;
  // A field marked pfInKey is one of the fields that identify a record
  // (TDataSet::PSGetKeyFields).
  TProviderFlags ProviderFlags{TProviderFlag::pfInUpdate, TProviderFlag::pfInWhere};
  // Not read-only and the dataset can modify its records.
  bool CanModify() const;

  // --- values
  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  std::string AsString() const;
  void SetAsString(std::string_view value) { SetAsStringValue(value); }
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t value);
  std::int64_t AsLargeInt() const;
  void SetAsLargeInt(std::int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value);
  // Null for a null value.
  Variant Value() const;
  Variant AsVariant() const { return Value(); }
  // False for a null value; else the value as text or variant. A kind whose
  // native read also tells null answers from one read of the record; the
  // default asks IsNull first.
  virtual bool ReadString(std::string& value) const;
  virtual bool ReadVariant(Variant& value) const;
  // False for a null value; else the value as AsInteger answers it. The
  // default goes through ReadVariant; integer fields read it directly.
  virtual bool ReadInteger(std::int32_t& value) const;
  // Null or Unassigned clears the field.
  void SetValue(const Variant& value);
  void SetAsVariant(const Variant& value) { SetValue(value); }
  // The value when editing or deletion began, and the new value.
  Variant OldValue() const;
  Variant NewValue() const;
  // Copies another field's value (null included).
  void Assign(const TPersistent* source) override;
  void AssignValue(const Variant& value) { SetValue(value); }

  // --- native access
  // Reads the native value (nativeFormat) or the converted one (TDateTime,
  // Currency); false when the value is null. buffer may be none to ask only.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // Writes the value; none means null.
  void SetData(const void* buffer, bool nativeFormat = true);
  // Runs OnValidate on a native value about to be written; while it runs the
  // field reads that value.
  virtual void Validate(const void* buffer);
  // Runs OnChange; the dataset calls it after a value changed.
  void Change();

  // --- lookup
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

 protected:
  // The value as text and variant for a non-null field.
  virtual std::string GetAsString() const;
  virtual Variant GetAsVariant() const = 0;
  // Writes a value of any variant type the field accepts; raises
  // EVariantError or EConvertError for one it does not.
  virtual void SetVariantValue(const Variant& value) = 0;
  virtual void SetAsStringValue(std::string_view value) { SetVariantValue(Variant(value)); }
  // Null when the value is null, else reads the native value.
  // (GetData in native format, asking the dataset at once when no
  // validation is running.)
  bool ReadNative(void* buffer) const;
  // The active record's presence byte, then size bytes of the native value,
  // where the dataset browses it and keeps the field's value in place
  // (TDataSet::BrowsedValue); none otherwise, and while a validation runs.
  // What is read there is what GetFieldData would hand over.
  const std::uint8_t* BrowsedValue(std::uint32_t& size) const;
  [[noreturn]] void AccessError(std::string_view typeName) const;

  // Which of its own in-place reads a field class lets AsString and
  // AsInteger take before the virtual read (their answers are the same):
  // the text of TStringField, the 32-bit integer of TIntegerField (and its
  // text, as its ReadString makes it), the text of TFloatField's double.
  // Set by those classes' constructors; a class below them that reads its
  // value another way sets None.
  enum class TInPlaceRead : std::uint8_t { None, Text, Integer, Float };
  void SetInPlaceRead(TInPlaceRead read) { InPlaceRead = read; }
  // The value the browsed record keeps in place, as TStringField's
  // ReadString reads it: false when it is not kept so; else present tells a
  // value from null and text views the value (blanks dropped as a
  // fixed-character field asks). For a TStringField only.
  bool PlacedText(std::string_view& text, bool& present) const;
  // A 32-bit value the browsed record keeps in place, as TIntegerField's
  // ReadInteger reads it: false when it is not kept so; else present tells
  // a value from null. For a TIntegerField only.
  bool PlacedInteger(std::int32_t& value, bool& present) const;
  // The double the browsed record keeps in place, as TFloatField's
  // ReadNative reads it: false when it is not kept so; else present tells a
  // value from null. For a TFloatField only.
  bool PlacedFloat(double& value, bool& present) const;

 private:
  friend class TDataSet;
  friend class TFields;
  TDataSet* OwnerDataSet = nullptr;
  std::string FieldNameText;
  std::int32_t Number = 0;
  TFieldType Type = TFieldType::ftUnknown;
  std::int32_t FieldSize = 0;
  TFieldKind Kind = TFieldKind::fkData;
  std::int32_t CalcOffset = 0;
  std::string Label;
  std::string FieldOrigin;
  bool IsReadOnly = false;
  bool IsRequired = false;
  bool IsVisible = true;
  bool Validating = false;
  TInPlaceRead InPlaceRead = TInPlaceRead::None;
  const void* ValidateBuffer = nullptr;
};

// The longest prefix of text of at most size bytes that ends on a character
// boundary, so a UTF-8 sequence is never cut in half: what a string field
// keeps of a longer text.
std::string_view CutAtCharacter(std::string_view text, std::size_t size);

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TStringField"; }
  std::int32_t DataSize() const override { return Size() + 1; }
  // Trailing blanks of a fixed-character field are dropped when read.
  bool FixedChar = false;

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  bool ReadString(std::string& value) const override;
  bool ReadVariant(Variant& value) const override;
  void SetVariantValue(const Variant& value) override;
  void SetAsStringValue(std::string_view value) override;
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TGuidField"; }
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TWideStringField"; }
};

// Integer fields of 16, 32 and 64 bits; values outside the type's range
// raise "%s is not a valid value for field '%s'. The allowed range is %s to %s".
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TIntegerField"; }
  std::int32_t DataSize() const override;
  bool ReadInteger(std::int32_t& value) const override;
  // The value's text from one read of the field, none when it is null.
  bool ReadString(std::string& value) const override;

 protected:
  Variant GetAsVariant() const override;
  bool ReadVariant(Variant& value) const override;
  void SetVariantValue(const Variant& value) override;
  std::int64_t MinValue;
  std::int64_t MaxValue;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TSmallintField"; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TWordField"; }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TLargeintField"; }
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TBooleanField"; }
  std::int32_t DataSize() const override { return 2; }

 protected:
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TFloatField"; }
  std::int32_t DataSize() const override { return 8; }
  // Shown as money; the value stays a double.
  bool IsCurrency = false;
  // The value's text from one read of the field, none when it is null.
  bool ReadString(std::string& value) const override;

 protected:
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TCurrencyField"; }
};

// A BCD field: the native value is the BCD record, the converted one
// Currency; Size is the number of decimals.
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TBCDField"; }
  std::int32_t DataSize() const override { return static_cast<std::int32_t>(BcdRecordSize); }
  std::int32_t Precision = 0;

 protected:
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
};

// Date, time and date-time fields: TDateTime values over the native day
// number, milliseconds or time stamp.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TDateTimeField"; }
  std::int32_t DataSize() const override { return 8; }

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  bool ReadVariant(Variant& value) const override;
  void SetVariantValue(const Variant& value) override;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TDateField"; }
  std::int32_t DataSize() const override { return 4; }
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TTimeField"; }
  std::int32_t DataSize() const override { return 4; }
};

// Fixed-size and variable-size byte fields; the value is a byte array.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TBytesField"; }
  std::int32_t DataSize() const override { return Size(); }

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TVarBytesField"; }
  std::int32_t DataSize() const override { return Size() + 2; }
};

enum class TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

// BLOB fields keep no native value: their bytes are read and written
// through a stream the dataset makes (TDataSet::CreateBlobStream). The value
// is the bytes as text (memo) or as a byte string.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TBlobField"; }
  // True once a stream wrote to the field in the current edit.
  bool Modified() const { return WasModified; }
  void SetModified(bool value) { WasModified = value; }
  std::int32_t BlobSize() const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  std::vector<std::uint8_t> AsBytes() const;
  void SetAsBytes(const std::vector<std::uint8_t>& bytes);

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetVariantValue(const Variant& value) override;
  void SetAsStringValue(std::string_view value) override;

 private:
  bool WasModified = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TMemoField"; }
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr);
  std::string_view ClassName() const override { return "TGraphicField"; }
};

// A new field of the class a data type asks for (none for types no field
// class serves: ftUnknown, ftCursor, ftADT and the like).
std::unique_ptr<TField> CreateFieldForType(TFieldType type, TComponent* owner = nullptr);

// The fields of one dataset, in order. The list does not own them.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : OwnerDataSet(dataSet) {}
  int Count() const { return static_cast<int>(List.size()); }
  TField* Fields(int index) const;
  TField* operator[](int index) const { return Fields(index); }
  // The field of that name (ignoring ASCII case), or none.
  TField* FindField(std::string_view name) const;
  // Raises "Field '%s' not found" with the dataset as component.
  TField* FieldByName(std::string_view name) const;
  // The data field of that number, or none.
  TField* FieldByNumber(std::int32_t fieldNo) const;
  int IndexOf(const TField* field) const;
  void Add(TField* field);
  void Remove(TField* field);
  void Clear() { List.clear(); }

 private:
  TDataSet* OwnerDataSet;
  std::vector<TField*> List;
};

}  // namespace brisel
