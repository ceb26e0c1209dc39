/*
 * Reads and writes the values of a dataset's fields. Text, integers and floats are taken from
 * inside the current record when BrowsedValue can point at them, and otherwise copied through
 * ReadNative or GetData into a zeroed buffer. Numeric and variant writes run through
 * SetVariantValue, where the field's class checks and converts, and on to SetData and the dataset;
 * BLOBs use streams instead. While Validate runs, reads see the value being validated and not the
 * record. Membership is held twice, in the TFields list and in the field's OwnerDataSet, and
 * TFields changes both together.
 */
#include "platform/dataset/Fields.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "engine/lib/TextValues.h"
#include "platform/dataset/DataSet.h"

namespace brisel {

namespace {

// Values up to these sizes are read into buffers on the stack.
constexpr std::size_t SmallNativeBytes = 64;
constexpr std::size_t SmallTextBytes = 256;

// Whether a value of size bytes fits a field's native room.
bool FitsRoom(std::uint32_t size, std::int32_t room) { return room >= 0 && size <= static_cast<std::uint32_t>(room); }

}  // namespace

// Cuts UTF-8 text to at most size bytes without splitting a character. text[end] is the first byte
// left out; while it is a continuation byte (10xxxxxx) the cut moves back. The bytes 61 C3 A9 cut
// at 2 would leave out A9, so the cut steps back to C3 at 1 and gives just 61.
std::string_view CutAtCharacter(std::string_view text, std::size_t size) {
  if (text.size() <= size) return text;
  std::size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// ---------------------------------------------------------------------------
// TField

TField::TField(TComponent* owner) : TComponent(owner) {}

// Leaves the list directly and not through SetDataSet, so no CheckInactive runs in the destructor.
// Without the removal the dataset's list would keep a pointer to a dead field.
TField::~TField() {
  Destroying();
  if (OwnerDataSet != nullptr) OwnerDataSet->FFields.Remove(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == OwnerDataSet) return;
  // Both datasets are checked before either list changes, so a refusal leaves the field where it
  // was.
  if (OwnerDataSet != nullptr) OwnerDataSet->CheckInactive();
  if (dataSet != nullptr) dataSet->CheckInactive();
  if (OwnerDataSet != nullptr) OwnerDataSet->FFields.Remove(this);
  if (dataSet != nullptr) dataSet->FFields.Add(this);
}

void TField::SetFieldName(std::string_view name) {
  // A change of ASCII case alone skips the lookup, which would only find this field itself.
  if (OwnerDataSet != nullptr && !SameTextAscii(name, FieldNameText)) {
    TField* other = OwnerDataSet->FindField(name);
    if (other != nullptr && other != this) {
      DatabaseErrorFmt("Duplicate field name '%s'", {name}, OwnerDataSet);
    }
  }
  FieldNameText.assign(name);
}

void TField::SetSize(std::int32_t value) {
  if (OwnerDataSet != nullptr) OwnerDataSet->CheckInactive();
  FieldSize = value;
}

void TField::SetFieldKind(TFieldKind value) {
  if (OwnerDataSet != nullptr) OwnerDataSet->CheckInactive();
  Kind = value;
}

int TField::Index() const { return OwnerDataSet == nullptr ? -1 : OwnerDataSet->FFields.IndexOf(this); }

void TField::SetDisplayLabel(std::string_view value) {
  // A label equal to the name is stored as empty. The comparison is exact, so "name" for a field
  // called "Name" is kept as a label.
  Label = value == FieldNameText ? std::string() : std::string(value);
}

bool TField::IsIndexField() const {
  return OwnerDataSet != nullptr && OwnerDataSet->GetIsIndexField(const_cast<TField*>(this));
}

bool TField::CanModify() const { return !IsReadOnly && OwnerDataSet != nullptr && OwnerDataSet->CanModify(); }

// Inline: the typed reads below each take it first.
inline const std::uint8_t* TField::BrowsedValue(std::uint32_t& size) const {
  // The answer points at a flag byte, 0 for null, with size bytes of value after it. During
  // validation there is no answer, because reads must then see ValidateBuffer and not the record.
  if (OwnerDataSet == nullptr || Validating) return nullptr;
  return OwnerDataSet->BrowsedValue(Number, size);
}

// Inline: AsString and AsInteger take them before the virtual reads.
[[gnu::always_inline]] inline bool TField::PlacedText(std::string_view& text, bool& present) const {
  // A value kept in place is its bytes up to the first 0, as a copy into
  // zeroed room one longer than the native size would read.
  std::uint32_t placed = 0;
  // The function's result tells whether the record could answer at all, present whether the value
  // is not null. On false the caller has to read through a buffer.
  const std::uint8_t* at = BrowsedValue(placed);
  if (at == nullptr || !FitsRoom(placed, Size() + 1)) return false;
  present = at[0] != 0;
  if (!present) return true;
  const char* bytes = reinterpret_cast<const char*>(at + 1);
  text = std::string_view(bytes, ::strnlen(bytes, placed));
  // The cast needs the field to be a TStringField: the Text mark and TStringField's own ReadString
  // lead here, so a class outside that family must not take the mark. A text of blanks only gives
  // npos, and npos + 1 is 0, so it becomes empty.
  if (static_cast<const TStringField*>(this)->FixedChar) text = text.substr(0, text.find_last_not_of(' ') + 1);
  return true;
}

inline bool TField::PlacedInteger(std::int32_t& value, bool& present) const {
  // Small, word and large fields inherit the Integer mark from TIntegerField's constructor, so
  // their widths, which are not 4 bytes, are turned away here.
  switch (DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint: return false;
    default: break;
  }
  std::uint32_t size = 0;
  const std::uint8_t* at = BrowsedValue(size);
  if (at == nullptr || size != sizeof(std::int32_t)) return false;
  present = at[0] != 0;
  // Copied with memcpy because the value starts one byte past the flag and need not be aligned for
  // an int32. On null the caller's value stays as it was.
  if (present) std::memcpy(&value, at + 1, sizeof(std::int32_t));
  return true;
}

// Currency fields come here too: TCurrencyField inherits the Float mark and holds a double.
inline bool TField::PlacedFloat(double& value, bool& present) const {
  std::uint32_t size = 0;
  const std::uint8_t* at = BrowsedValue(size);
  if (at == nullptr || size != sizeof(double)) return false;
  present = at[0] != 0;
  if (present) std::memcpy(&value, at + 1, sizeof(double));
  return true;
}

bool TField::IsNull() const {
  std::uint32_t size = 0;
  if (const std::uint8_t* at = BrowsedValue(size)) return at[0] == 0;
  return !GetData(nullptr, true);
}

std::string TField::GetAsString() const { return GetAsVariant().AsString(); }

// Null leaves value untouched here, while TStringField's override clears it, so AsString has to
// clear it itself. The overrides do in one read what takes IsNull and then GetAsString here.
bool TField::ReadString(std::string& value) const {
  if (IsNull()) return false;
  value = GetAsString();
  return true;
}

bool TField::ReadVariant(Variant& value) const {
  if (IsNull()) return false;
  value = GetAsVariant();
  return true;
}

// InPlaceRead picks a shortcut that skips the virtual ReadString, so a class that sets the mark
// must give the same text both ways. When the record cannot answer, the call falls through to
// ReadString. A null gives an empty text either way.
std::string TField::AsString() const {
  // A text or integer kept in place is made straight from the record's
  // bytes.
  if (InPlaceRead == TInPlaceRead::Text) {
    std::string_view text;
    bool present = false;
    if (PlacedText(text, present)) return present ? std::string(text) : std::string();
  } else if (InPlaceRead == TInPlaceRead::Integer) {
    // The text TIntegerField's ReadString makes of the same value.
    std::int32_t value = 0;
    bool present = false;
    if (PlacedInteger(value, present)) return present ? Int64ToText(value) : std::string();
  } else if (InPlaceRead == TInPlaceRead::Float) {
    // The text TFloatField's ReadString makes of the same value.
    double value = 0;
    bool present = false;
    if (PlacedFloat(value, present)) return present ? FloatToText(value) : std::string();
  }
  // Its own function, so that its value is still made in the caller's
  // place: beside the return above, a named value would be moved there.
  return [this] {
    std::string value;
    if (!ReadString(value)) value.clear();
    return value;
  }();
}

// The result of ReadVariant decides, not what it left in value: for a null integer, value holds an
// integer variant, and the caller still gets Null.
Variant TField::Value() const {
  Variant value;
  return ReadVariant(value) ? value : Variant::Null();
}

bool TField::ReadInteger(std::int32_t& value) const {
  Variant read;
  if (!ReadVariant(read)) return false;
  value = read.AsInteger();
  return true;
}

// Null and 0 read the same here and in the typed reads below; IsNull tells them apart.
std::int32_t TField::AsInteger() const {
  std::int32_t value = 0;
  if (InPlaceRead == TInPlaceRead::Integer) {
    bool present = false;
    if (PlacedInteger(value, present)) return present ? value : 0;
  }
  return ReadInteger(value) ? value : 0;
}
std::int64_t TField::AsLargeInt() const {
  Variant value;
  return ReadVariant(value) ? value.AsInt64() : 0;
}
double TField::AsFloat() const {
  Variant value;
  return ReadVariant(value) ? value.AsFloat() : 0;
}
Currency TField::AsCurrency() const {
  Variant value;
  return ReadVariant(value) ? value.AsCurrency() : 0;
}
bool TField::AsBoolean() const {
  Variant value;
  return ReadVariant(value) ? value.AsBoolean() : false;
}
TDateTime TField::AsDateTime() const {
  Variant value;
  return ReadVariant(value) ? value.AsDateTime() : 0;
}

// These setters go straight to SetVariantValue, where the field's class applies its own checks and
// conversion. They skip SetValue's test for a clear variant, which a number, boolean or date
// cannot be.
void TField::SetAsInteger(std::int32_t value) { SetVariantValue(Variant::FromInteger(value)); }
void TField::SetAsLargeInt(std::int64_t value) { SetVariantValue(Variant::FromInt64(value)); }
void TField::SetAsFloat(double value) { SetVariantValue(Variant(value)); }
void TField::SetAsCurrency(Currency value) { SetVariantValue(Variant::FromCurrency(value)); }
void TField::SetAsBoolean(bool value) { SetVariantValue(Variant(value)); }
void TField::SetAsDateTime(TDateTime value) { SetVariantValue(Variant::FromDate(value)); }

void TField::SetValue(const Variant& value) {
  if (VarIsClear(value)) {
    Clear();
  } else {
    SetVariantValue(value);
  }
}

Variant TField::OldValue() const {
  return OwnerDataSet->GetStateFieldValue(TDataSetState::dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const {
  return OwnerDataSet->GetStateFieldValue(TDataSetState::dsNewValue, const_cast<TField*>(this));
}

void TField::Assign(const TPersistent* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  if (const auto* other = dynamic_cast<const TField*>(source)) {
    SetValue(other->Value());
    return;
  }
  TComponent::Assign(source);
}

bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (OwnerDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  if (Validating) {
    // A null ValidateBuffer means that the value being validated is null.
    if (ValidateBuffer == nullptr) return false;
    // ValidateBuffer holds DataSize() native bytes, so only the other format needs DataConvert.
    if (buffer != nullptr && nativeFormat) std::memcpy(buffer, ValidateBuffer, static_cast<std::size_t>(DataSize()));
    if (buffer != nullptr && !nativeFormat)
      OwnerDataSet->DataConvert(const_cast<TField*>(this), ValidateBuffer, buffer, false);
    return true;
  }
  // A presence query has no value to convert, so a null buffer takes this way in either format.
  if (nativeFormat || buffer == nullptr) return OwnerDataSet->GetFieldData(const_cast<TField*>(this), buffer);
  // The native value of a kind that converts (a date, time or BCD) is a
  // few bytes: it is read on the stack, a larger one into a buffer of its
  // own.
  const auto size = static_cast<std::size_t>(std::max(DataSize(), 1));
  // Declared without zeroing the whole array: the memset below clears just the size bytes in use,
  // and resize clears the large buffer.
  alignas(8) std::array<std::uint8_t, SmallNativeBytes> small;
  std::vector<std::uint8_t> large;
  std::uint8_t* native = small.data();
  if (size > small.size()) {
    large.resize(size);
    native = large.data();
  } else {
    std::memset(native, 0, size);
  }
  const bool present = OwnerDataSet->GetFieldData(const_cast<TField*>(this), native);
  // On null the caller's buffer stays untouched. GetAsVariant of the BCD and date classes counts
  // on that, as it starts from 0 and ignores the result.
  if (present) OwnerDataSet->DataConvert(const_cast<TField*>(this), native, buffer, false);
  return present;
}

// Copies the native value straight from the record when it fits, and otherwise asks the dataset. A
// placed value shorter than DataSize() fills only its own bytes, so callers zero the buffer first.
bool TField::ReadNative(void* buffer) const {
  if (OwnerDataSet != nullptr && !Validating) {
    std::uint32_t size = 0;
    if (const std::uint8_t* at = BrowsedValue(size); at != nullptr && FitsRoom(size, DataSize())) {
      if (buffer != nullptr) std::memcpy(buffer, at + 1, size);
      return at[0] != 0;
    }
    return OwnerDataSet->GetFieldData(const_cast<TField*>(this), buffer);
  }
  // Serves validation from ValidateBuffer, and raises when there is no dataset.
  return GetData(buffer, true);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (OwnerDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  // A null buffer stands for a null value and must not reach DataConvert.
  if (nativeFormat || buffer == nullptr) {
    OwnerDataSet->SetFieldData(this, buffer);
    return;
  }
  std::vector<std::uint8_t> native(static_cast<std::size_t>(std::max(DataSize(), 1)));
  // The last argument picks the direction: true converts to the native form, false, as in GetData,
  // back from it.
  OwnerDataSet->DataConvert(this, buffer, native.data(), true);
  OwnerDataSet->SetFieldData(this, native.data());
}

// Runs OnValidate with reads redirected to buffer, so that the handler sees the new value through
// the ordinary read methods. buffer is native bytes, or null for a null value, and has to live
// only until the call returns.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  Validating = true;
  ValidateBuffer = buffer;
  try {
    OnValidate(this);
  } catch (...) {
    // Both members must be reset on this path too, or later reads would keep going to a buffer
    // that may be gone.
    Validating = false;
    ValidateBuffer = nullptr;
    throw;
  }
  Validating = false;
  ValidateBuffer = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::AccessError(std::string_view typeName) const {
  DatabaseErrorFmt("Cannot access field '%s' as type %s", {DisplayName(), typeName});
}

// ---------------------------------------------------------------------------
// Strings

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(TFieldType::ftString);
  // No dataset holds the field yet, so this only stores a default size. Derived constructors run
  // later and may replace both size and type, while the Text mark stays.
  TField::SetSize(20);
  SetInPlaceRead(TInPlaceRead::Text);
}

std::string TStringField::GetAsString() const {
  std::string value;
  ReadString(value);
  return value;
}

bool TStringField::ReadString(std::string& value) const {
  std::string_view placed;
  bool present = false;
  if (PlacedText(placed, present)) {
    if (!present) {
      value.clear();
      return false;
    }
    value.assign(placed);
    return true;
  }
  // Most text columns are short: their bytes are read on the stack.
  const std::size_t size = static_cast<std::size_t>(DataSize()) + 1;
  // size is one more than DataSize() and the buffer is zeroed, so the text ends in a zero even
  // when its bytes fill the field.
  std::array<char, SmallTextBytes> small;
  std::vector<char> large;
  char* text = small.data();
  if (size > small.size()) {
    large.resize(size);
    text = large.data();
  } else {
    std::memset(text, 0, size);
  }
  if (!ReadNative(text)) {
    value.clear();
    return false;
  }
  value.assign(text, ::strnlen(text, size));
  if (FixedChar) value.erase(value.find_last_not_of(' ') + 1);
  return true;
}

Variant TStringField::GetAsVariant() const { return Variant(GetAsString()); }

bool TStringField::ReadVariant(Variant& value) const {
  std::string text;
  if (!ReadString(text)) return false;
  value = Variant(std::move(text));
  return true;
}

void TStringField::SetVariantValue(const Variant& value) { SetAsStringValue(value.AsString()); }

// Writes a zero-padded buffer of DataSize() bytes, which must not be fewer than Size(). Text past
// Size() is cut without an error, and at a character boundary, so the stored text can come out a
// few bytes shorter than Size().
void TStringField::SetAsStringValue(std::string_view value) {
  std::vector<char> text(static_cast<std::size_t>(DataSize()), '\0');
  const std::string_view kept = CutAtCharacter(value, static_cast<std::size_t>(Size()));
  std::memcpy(text.data(), kept.data(), kept.size());
  SetData(text.data());
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
  SetDataType(TFieldType::ftGuid);
  TField::SetSize(38);
}

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) { SetDataType(TFieldType::ftWideString); }

// ---------------------------------------------------------------------------
// Integers

TIntegerField::TIntegerField(TComponent* owner)
    : TField(owner),
      MinValue(std::numeric_limits<std::int32_t>::min()),
      MaxValue(std::numeric_limits<std::int32_t>::max()) {
  SetDataType(TFieldType::ftInteger);
  SetInPlaceRead(TInPlaceRead::Integer);
}

// The native width follows DataType() and not the class. The switches in ReadVariant, ReadString,
// ReadInteger, SetVariantValue and PlacedInteger have to agree with this one, or a value would be
// copied into a variable of the wrong width.
std::int32_t TIntegerField::DataSize() const {
  switch (DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: return 2;
    case TFieldType::ftLargeint: return 8;
    default: return 4;
  }
}

Variant TIntegerField::GetAsVariant() const {
  Variant value;
  ReadVariant(value);
  return value;
}

bool TIntegerField::ReadVariant(Variant& result) const {
  // A null value still reads as zero here, as GetAsVariant always did.
  switch (DataType()) {
    case TFieldType::ftSmallint: {
      std::int16_t value = 0;
      const bool present = ReadNative(&value);
      result = Variant::FromSmallint(value);
      return present;
    }
    case TFieldType::ftWord: {
      // The type decides the sign: the bytes FF FF read as 65535 here and as -1 in the smallint
      // case.
      std::uint16_t value = 0;
      const bool present = ReadNative(&value);
      result = Variant::FromWord(value);
      return present;
    }
    case TFieldType::ftLargeint: {
      std::int64_t value = 0;
      const bool present = ReadNative(&value);
      result = Variant::FromInt64(value);
      return present;
    }
    default: {
      std::int32_t value = 0;
      const bool present = ReadNative(&value);
      result = Variant::FromInteger(value);
      return present;
    }
  }
}

bool TIntegerField::ReadString(std::string& value) const {
  // The text ReadVariant's value gives, without the variant.
  const auto text = [&value](auto native) {
    value = Int64ToText(static_cast<std::int64_t>(native));
    return true;
  };
  switch (DataType()) {
    case TFieldType::ftSmallint: {
      std::int16_t native = 0;
      return ReadNative(&native) && text(native);
    }
    case TFieldType::ftWord: {
      std::uint16_t native = 0;
      return ReadNative(&native) && text(native);
    }
    case TFieldType::ftLargeint: {
      std::int64_t native = 0;
      return ReadNative(&native) && text(native);
    }
    default: {
      std::int32_t native = 0;
      return ReadNative(&native) && text(native);
    }
  }
}

bool TIntegerField::ReadInteger(std::int32_t& value) const {
  switch (DataType()) {
    case TFieldType::ftSmallint: {
      std::int16_t native = 0;
      if (!ReadNative(&native)) return false;
      value = native;
      return true;
    }
    case TFieldType::ftWord: {
      std::uint16_t native = 0;
      if (!ReadNative(&native)) return false;
      value = native;
      return true;
    }
    case TFieldType::ftLargeint:
      // A value past 32 bits raises as the variant's conversion does.
      return TField::ReadInteger(value);
    default: {
      // A false from PlacedInteger means only that the record could not answer, not that the value
      // is null; ReadNative then decides.
      bool present = false;
      if (PlacedInteger(value, present)) return present;
      std::int32_t native = 0;
      if (!ReadNative(&native)) return false;
      value = native;
      return true;
    }
  }
}

void TIntegerField::SetVariantValue(const Variant& value) {
  const std::int64_t number = value.AsInt64();
  // The range is checked in 64 bits before the narrowing below. For a smallint field 40000 exceeds
  // 32767 and raises; cast first, it would become -25536 and pass. MinValue and MaxValue therefore
  // have to stay within what DataType() can hold.
  if (number < MinValue || number > MaxValue) {
    DatabaseErrorFmt("%s is not a valid value for field '%s'. The allowed range is %s to %s",
                     {Int64ToText(number), DisplayName(), Int64ToText(MinValue), Int64ToText(MaxValue)});
  }
  switch (DataType()) {
    case TFieldType::ftSmallint: {
      const auto native = static_cast<std::int16_t>(number);
      SetData(&native);
      break;
    }
    case TFieldType::ftWord: {
      const auto native = static_cast<std::uint16_t>(number);
      SetData(&native);
      break;
    }
    case TFieldType::ftLargeint: SetData(&number); break;
    default: {
      const auto native = static_cast<std::int32_t>(number);
      SetData(&native);
      break;
    }
  }
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner) {
  SetDataType(TFieldType::ftSmallint);
  MinValue = std::numeric_limits<std::int16_t>::min();
  MaxValue = std::numeric_limits<std::int16_t>::max();
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner) {
  SetDataType(TFieldType::ftWord);
  MinValue = 0;
  MaxValue = std::numeric_limits<std::uint16_t>::max();
}

TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) { SetDataType(TFieldType::ftAutoInc); }

// The limits span the whole of int64, so the range test in SetVariantValue cannot fail. Reads take
// the ReadNative way, since PlacedInteger declines this type.
TLargeintField::TLargeintField(TComponent* owner) : TIntegerField(owner) {
  SetDataType(TFieldType::ftLargeint);
  MinValue = std::numeric_limits<std::int64_t>::min();
  MaxValue = std::numeric_limits<std::int64_t>::max();
}

// ---------------------------------------------------------------------------
// Booleans and numbers

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(TFieldType::ftBoolean); }

Variant TBooleanField::GetAsVariant() const {
  // Stored in two bytes; a nonzero value reads as true, while SetVariantValue writes 1.
  std::int16_t value = 0;
  ReadNative(&value);
  return Variant(value != 0);
}

void TBooleanField::SetVariantValue(const Variant& value) {
  // Text is matched by word, ignoring ASCII case and outer blanks: " yes " sets true, blank text
  // clears the field, and other text raises, the digit "1" included. A numeric 1 is not text and
  // reaches the conversion at the end.
  if (value.IsText()) {
    const std::string text(TrimValueBlanks(value.AsString()));
    if (SameTextAscii(text, "True") || SameTextAscii(text, "T") || SameTextAscii(text, "Y") ||
        SameTextAscii(text, "Yes")) {
      SetAsBoolean(true);
      return;
    }
    if (SameTextAscii(text, "False") || SameTextAscii(text, "F") || SameTextAscii(text, "N") ||
        SameTextAscii(text, "No")) {
      SetAsBoolean(false);
      return;
    }
    if (text.empty()) {
      Clear();
      return;
    }
    DatabaseErrorFmt("'%s' is not a valid boolean value for field '%s'", {text, DisplayName()});
  }
  const std::int16_t native = value.AsBoolean() ? 1 : 0;
  SetData(&native);
}

TFloatField::TFloatField(TComponent* owner) : TField(owner) {
  SetDataType(TFieldType::ftFloat);
  SetInPlaceRead(TInPlaceRead::Float);
}

Variant TFloatField::GetAsVariant() const {
  double value = 0;
  ReadNative(&value);
  return Variant(value);
}

bool TFloatField::ReadString(std::string& value) const {
  double native = 0;
  if (!ReadNative(&native)) return false;
  // The text a double variant gives.
  value = FloatToText(native);
  return true;
}

void TFloatField::SetVariantValue(const Variant& value) {
  const double native = value.AsFloat();
  // A text that reads as NaN or an infinity ("nan", "-INF") is named as
  // written.
  CheckStorableFloat(native, value.IsText() ? value.AsString() : std::string());
  SetData(&native);
}

// Values are still 8-byte doubles with TFloatField's reads and writes; only the type and the
// IsCurrency flag differ.
TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
  SetDataType(TFieldType::ftCurrency);
  IsCurrency = true;
}

TBCDField::TBCDField(TComponent* owner) : TField(owner) {
  SetDataType(TFieldType::ftBCD);
  TField::SetSize(4);
}

Variant TBCDField::GetAsVariant() const {
  Currency value = 0;
  // With nativeFormat false the dataset's DataConvert turns the BCD into a Currency; on null,
  // value stays 0.
  GetData(&value, false);
  return Variant::FromCurrency(value);
}

void TBCDField::SetVariantValue(const Variant& value) {
  const Currency native = value.AsCurrency();
  SetData(&native, false);
}

// ---------------------------------------------------------------------------
// Dates and times

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) { SetDataType(TFieldType::ftDateTime); }

// A null would be formatted here as the date value 0. AsString avoids that, since
// TField::ReadString asks IsNull first.
std::string TDateTimeField::GetAsString() const {
  TDateTime value = 0;
  GetData(&value, false);
  const TFormatSettings& settings = DefaultFormatSettings();
  switch (DataType()) {
    case TFieldType::ftDate: return FormatDateTime(settings.ShortDateFormat, value, settings);
    case TFieldType::ftTime: return FormatDateTime(settings.LongTimeFormat, value, settings);
    default: return FormatDateTime("", value, settings);
  }
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime value = 0;
  GetData(&value, false);
  return Variant::FromDate(value);
}

// One GetData gives both value and presence. As with integers, a null still leaves a date variant
// of 0 in result.
bool TDateTimeField::ReadVariant(Variant& result) const {
  TDateTime value = 0;
  const bool present = GetData(&value, false);
  result = Variant::FromDate(value);
  return present;
}

void TDateTimeField::SetVariantValue(const Variant& value) {
  const TDateTime native = value.AsDateTime();
  SetData(&native, false);
}

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner) { SetDataType(TFieldType::ftDate); }

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner) { SetDataType(TFieldType::ftTime); }

// ---------------------------------------------------------------------------
// Bytes

TBytesField::TBytesField(TComponent* owner) : TField(owner) {
  SetDataType(TFieldType::ftBytes);
  TField::SetSize(16);
}

std::string TBytesField::GetAsString() const {
  const Variant value = GetAsVariant();
  return std::string(value.Bytes().begin(), value.Bytes().end());
}

Variant TBytesField::GetAsVariant() const {
  std::vector<std::uint8_t> native(static_cast<std::size_t>(DataSize()));
  ReadNative(native.data());
  // A variable-length value starts with a two-byte length, capped here at Size(): a length of 40
  // in a field of Size 16 yields 16 bytes, where 40 would run past native. A fixed field answers
  // its full DataSize() bytes, padding zeros included.
  if (DataType() == TFieldType::ftVarBytes) {
    std::uint16_t length = 0;
    std::memcpy(&length, native.data(), 2);
    length = static_cast<std::uint16_t>(std::min<std::int32_t>(length, Size()));
    return Variant::FromBytes(std::vector<std::uint8_t>(native.begin() + 2, native.begin() + 2 + length));
  }
  return Variant::FromBytes(std::move(native));
}

void TBytesField::SetVariantValue(const Variant& value) {
  std::vector<std::uint8_t> bytes;
  if (value.VarType() == TVarType::varByteArray) {
    bytes = value.Bytes();
  } else {
    const std::string text = value.AsString();
    bytes.assign(text.begin(), text.end());
  }
  // Excess bytes are dropped without an error; the cut also keeps the copies below inside native.
  if (bytes.size() > static_cast<std::size_t>(Size())) bytes.resize(static_cast<std::size_t>(Size()));
  std::vector<std::uint8_t> native(static_cast<std::size_t>(DataSize()), 0);
  // Three bytes are laid out as the length 3, the bytes themselves and then zeros to the end;
  // GetAsVariant takes them apart the same way.
  if (DataType() == TFieldType::ftVarBytes) {
    const auto length = static_cast<std::uint16_t>(bytes.size());
    std::memcpy(native.data(), &length, 2);
    std::copy(bytes.begin(), bytes.end(), native.begin() + 2);
  } else {
    std::copy(bytes.begin(), bytes.end(), native.begin());
  }
  SetData(native.data());
}

TVarBytesField::TVarBytesField(TComponent* owner) : TBytesField(owner) { SetDataType(TFieldType::ftVarBytes); }

// ---------------------------------------------------------------------------
// BLOBs

namespace {

// What stream holds, read whole into bytes (a byte vector, or the text of a
// memo); empty when the dataset gave no stream.
template <class TBytes>
TBytes ReadWhole(const std::unique_ptr<TStream>& stream) {
  TBytes bytes;
  if (stream == nullptr) return bytes;
  bytes.resize(static_cast<std::size_t>(stream->Size()));
  // The stream need not stand at its start, so it is rewound before the read.
  stream->SetPosition(0);
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return bytes;
}

}  // namespace

TBlobField::TBlobField(TComponent* owner) : TField(owner) { SetDataType(TFieldType::ftBlob); }

std::int32_t TBlobField::BlobSize() const {
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  return stream == nullptr ? 0 : static_cast<std::int32_t>(stream->Size());
}

std::vector<std::uint8_t> TBlobField::AsBytes() const {
  return ReadWhole<std::vector<std::uint8_t>>(
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead));
}

void TBlobField::SetAsBytes(const std::vector<std::uint8_t>& bytes) {
  // The write stream is opened even when bytes is empty; then nothing is written before it closes
  // at the end of the scope.
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  if (stream == nullptr) return;
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void TBlobField::LoadFromStream(TStream& source) {
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  if (stream != nullptr) stream->CopyFrom(source, 0);
}

// The value is read whole into memory first. dest is not repositioned, and an empty value writes
// nothing.
void TBlobField::SaveToStream(TStream& dest) const {
  const std::vector<std::uint8_t> bytes = AsBytes();
  if (!bytes.empty()) dest.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::string TBlobField::GetAsString() const {
  // Read straight into the text: a memo is read once per row of an export.
  return ReadWhole<std::string>(DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead));
}

Variant TBlobField::GetAsVariant() const {
  if (DataType() == TFieldType::ftMemo || DataType() == TFieldType::ftFmtMemo) return Variant(GetAsString());
  return Variant::FromBytes(AsBytes());
}

void TBlobField::SetVariantValue(const Variant& value) {
  if (value.VarType() == TVarType::varByteArray) {
    SetAsBytes(value.Bytes());
  } else {
    SetAsStringValue(value.AsString());
  }
}

void TBlobField::SetAsStringValue(std::string_view value) {
  SetAsBytes(std::vector<std::uint8_t>(value.begin(), value.end()));
}

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) { SetDataType(TFieldType::ftMemo); }

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner) { SetDataType(TFieldType::ftGraphic); }

// Maps a type to its field class. Types without one, such as ftADT or ftCursor, give null, so
// callers have to test the result.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, TComponent* owner) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar: {
      auto field = std::make_unique<TStringField>(owner);
      // A fixed-length text keeps the type ftString from the constructor; this flag, which makes
      // reads drop trailing blanks, is what sets it apart.
      field->FixedChar = type == TFieldType::ftFixedChar;
      return field;
    }
    case TFieldType::ftWideString: return std::make_unique<TWideStringField>(owner);
    case TFieldType::ftGuid: return std::make_unique<TGuidField>(owner);
    case TFieldType::ftSmallint: return std::make_unique<TSmallintField>(owner);
    case TFieldType::ftInteger: return std::make_unique<TIntegerField>(owner);
    case TFieldType::ftWord: return std::make_unique<TWordField>(owner);
    case TFieldType::ftAutoInc: return std::make_unique<TAutoIncField>(owner);
    case TFieldType::ftLargeint: return std::make_unique<TLargeintField>(owner);
    case TFieldType::ftBoolean: return std::make_unique<TBooleanField>(owner);
    case TFieldType::ftFloat: return std::make_unique<TFloatField>(owner);
    case TFieldType::ftCurrency: return std::make_unique<TCurrencyField>(owner);
    case TFieldType::ftBCD: return std::make_unique<TBCDField>(owner);
    case TFieldType::ftDate: return std::make_unique<TDateField>(owner);
    case TFieldType::ftTime: return std::make_unique<TTimeField>(owner);
    case TFieldType::ftDateTime: return std::make_unique<TDateTimeField>(owner);
    case TFieldType::ftBytes: return std::make_unique<TBytesField>(owner);
    case TFieldType::ftVarBytes: return std::make_unique<TVarBytesField>(owner);
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: {
      auto field = std::make_unique<TMemoField>(owner);
      field->SetDataType(type);
      return field;
    }
    case TFieldType::ftGraphic: return std::make_unique<TGraphicField>(owner);
    case TFieldType::ftBlob:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob: {
      auto field = std::make_unique<TBlobField>(owner);
      // One class serves these kinds, and without this call they would report ftBlob.
      field->SetDataType(type);
      return field;
    }
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// TFields

TField* TFields::Fields(int index) const {
  if (index < 0 || index >= Count()) DatabaseError("Field index out of range", OwnerDataSet);
  return List[static_cast<std::size_t>(index)];
}

TField* TFields::FindField(std::string_view name) const {
  for (TField* field : List) {
    if (SameTextAscii(field->FieldName(), name)) return field;
  }
  return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt("Field '%s' not found", {name}, OwnerDataSet);
  return field;
}

TField* TFields::FieldByNumber(std::int32_t fieldNo) const {
  for (TField* field : List) {
    // Only data fields count, so a field of another kind with the same number is passed over.
    if (field->FieldNo() == fieldNo && field->FieldKind() == TFieldKind::fkData) return field;
  }
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  const auto found = std::find(List.begin(), List.end(), field);
  return found == List.end() ? -1 : static_cast<int>(found - List.begin());
}

void TFields::Add(TField* field) {
  // Several fields may be unnamed, so empty names are let through. The check comes before
  // push_back, so a refused field leaves the list and its own OwnerDataSet as they were.
  if (FindField(field->FieldName()) != nullptr && !field->FieldName().empty()) {
    DatabaseErrorFmt("Duplicate field name '%s'", {field->FieldName()}, OwnerDataSet);
  }
  List.push_back(field);
  field->OwnerDataSet = OwnerDataSet;
}

void TFields::Remove(TField* field) {
  // The remaining fields keep their order, and those after the removed one move down one index.
  // The field itself is not deleted.
  List.erase(std::remove(List.begin(), List.end(), field), List.end());
  field->OwnerDataSet = nullptr;
}

}  // namespace brisel
