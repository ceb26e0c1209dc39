/*
 * Holds the parameters of SQL statements and carries them between the statement text, the engine's
 * binary records and a stream. ParseSQL cuts one statement out of a script and creates a parameter
 * for each named marker, callers then set types and values, and ToEngine packs them for the
 * engine; FromEngine and ReadData rebuild the list from packed forms. Parameters of one name share
 * the type and value of the first, found through Reference(). Setting a type normally clears the
 * value, so throughout the type is set before the value, and the bound flag after both.
 */
#include "engine/components/BriselParams.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/components/BriselFieldInfo.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CharClasses.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/Params.h"

namespace brisel {

namespace {

// Strings longer than this travel to the engine as memos.
constexpr std::size_t LongestStringParam = 512;
// A BLOB's value in the parameter records: 32-bit length, 32-bit index.
constexpr std::uint16_t BlobValueSize = 8;
// GetData encodes BCD values with this scale and ToEngine writes it into the definition, so both
// must use the same number for the value to be read back correctly.
constexpr std::uint8_t BcdParamScale = 4;
// The definitions and TStatementParams address values with 16 bits.
constexpr std::size_t MaxParamOffset = std::numeric_limits<std::uint16_t>::max();

// Characters that start something in a statement's text (a line end,
// comment, quote, bracket, parameter or end of statement); the others are
// plain: ParseSQL copies a run of them as one. Blanks other than line ends
// are copied as they are either way, so they join the run.
constexpr std::array<char, 9> SpecialStatementChars = {'\r', '\n', '-', '/', '\'', '"', '[', ':', ';'};
// Built from the list at compile time, so that the table and the SSE2 compares can't disagree when
// a character is added. It's indexed by unsigned char because a plain char may be negative for
// bytes above 127.
constexpr std::array<bool, 256> PlainStatementChars = [] {
  std::array<bool, 256> plain{};
  plain.fill(true);
  for (const char c : SpecialStatementChars) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

#if defined(__SSE2__)
// The bytes of chunk that are special characters, each compare written out
// (a loop over the list would be kept as one and broadcast a character
// every time round).
template <std::size_t... Index>
__m128i SpecialBytes(__m128i chunk, std::index_sequence<Index...>) {
  // Every compare sets a matching byte to 0xFF and the rest to 0. Joined by OR, the result marks
  // bytes that equal at least one of the listed characters.
  __m128i special = _mm_setzero_si128();
  ((special = _mm_or_si128(special, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(SpecialStatementChars[Index])))), ...);
  return special;
}
#endif

// Where the run of plain characters from `at` ends: the index of the next
// special character, or the text's size. Sixteen characters are looked at
// in one step where the processor can.
std::size_t PlainRunEnd(std::string_view sql, std::size_t at) {
  // at must not be beyond the size: the subtraction below is unsigned and would wrap round to a
  // huge number. ParseSQL passes at + 1 for an at inside the text, which is the size at most.
  const std::size_t size = sql.size();
#if defined(__SSE2__)
  // Runs only while 16 whole characters remain, so a load can't read past the end of the text. The
  // table loop below finishes the rest, or does all the work without SSE2.
  while (size - at >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sql.data() + at));
    const __m128i special = SpecialBytes(chunk, std::make_index_sequence<SpecialStatementChars.size()>{});
    // One bit per character, the lowest for the first. A quote as the sixth character of the chunk
    // sets bit 5, and countr_zero then gives at + 5.
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (found != 0) return at + static_cast<std::size_t>(std::countr_zero(found));
    at += 16;
  }
#endif
  while (at < size && PlainStatementChars[static_cast<unsigned char>(sql[at])]) ++at;
  return at;
}

// Relies on the order of the enumerators: whatever TFieldType declares from ftBlob to
// ftTypedBinary counts as a BLOB.
bool IsBlobKind(TFieldType type) { return type >= TFieldType::ftBlob && type <= TFieldType::ftTypedBinary; }

// These are the types ToEngine turns into memos when the text is long. ftGuid isn't among them,
// though GetData writes it as text too.
bool IsStringKind(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftWideString;
}

// The bytes a BLOB value carries: a byte array's bytes, else the value as
// text.
std::vector<std::uint8_t> BlobBytes(const Variant& value) {
  if (value.VarType() == TVarType::varByteArray) return value.Bytes();
  // Tested before AsString so that a value without content gives no bytes, whatever text it would
  // convert to.
  if (VarIsClear(value)) return {};
  const std::string text = value.AsString();
  return {text.begin(), text.end()};
}

// The bytes of a byte-array value; an array of variants gives one byte per
// item, anything else none.
std::vector<std::uint8_t> ArrayBytes(const Variant& value) {
  if (value.VarType() == TVarType::varByteArray) return value.Bytes();
  std::vector<std::uint8_t> bytes;
  if (value.VarType() == TVarType::varVariantArray) {
    // Only the low 8 bits of an item are kept, so 255 stays 255 and 256 becomes 0.
    for (const Variant& item : value.Items()) bytes.push_back(static_cast<std::uint8_t>(item.AsInteger()));
  }
  return bytes;
}

// The variant type the values of a field type take; varEmpty when none
// fits.
TVarType VarTypeOfFieldType(TFieldType type) {
  // Date, time and timestamp share one variant type; the field type alone tells them apart later.
  // For a type that ends in the default, SetDataType can't convert the old value and drops it.
  switch (type) {
    case TFieldType::ftSmallint: return TVarType::varSmallint;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return TVarType::varInteger;
    case TFieldType::ftWord: return TVarType::varWord;
    case TFieldType::ftBoolean: return TVarType::varBoolean;
    case TFieldType::ftFloat: return TVarType::varDouble;
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: return TVarType::varCurrency;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: return TVarType::varDate;
    case TFieldType::ftLargeint: return TVarType::varInt64;
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: return TVarType::varString;
    default: return TVarType::varEmpty;
  }
}

// value as a variant of type; raises when it does not convert.
Variant ConvertVariant(const Variant& value, TVarType type) {
  // Needs a case for each type VarTypeOfFieldType can return. A type added there but not here
  // would end in the default, and SetDataType would quietly drop the value.
  switch (type) {
    case TVarType::varSmallint: return Variant::FromSmallint(static_cast<std::int16_t>(value.AsInteger()));
    case TVarType::varInteger: return Variant::FromInteger(value.AsInteger());
    case TVarType::varWord: return Variant::FromWord(static_cast<std::uint16_t>(value.AsInteger()));
    case TVarType::varBoolean: return Variant(value.AsBoolean());
    case TVarType::varDouble: return Variant::FromDouble(value.AsFloat());
    case TVarType::varCurrency: return Variant::FromCurrency(value.AsCurrency());
    case TVarType::varDate: return Variant::FromDate(value.AsDateTime());
    case TVarType::varInt64: return Variant::FromInt64(value.AsInt64());
    case TVarType::varString: return Variant(value.AsString());
    default: throw EVariantError("No variant type for the field type");
  }
}

// Without a zero byte the whole span is the text, so a field filled to its last byte is read in
// full.
std::string TextUpToZero(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return {bytes.begin(), end};
}

// Clears the whole field first, so nothing of a longer earlier text stays behind a shorter one:
// "ab" in 5 bytes gives a, b and three zeros. Text longer than the field is cut and then has no
// closing zero.
void WriteString(std::span<std::uint8_t> dest, std::string_view text) {
  std::fill(dest.begin(), dest.end(), 0);
  std::memcpy(dest.data(), text.data(), std::min(text.size(), dest.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// TBriselParam

TBriselParam::TBriselParam(TCollection* collection) : TCollectionItem(collection) {}

// Uses the const lookup so that the rule for finding the holder stands in one place.
TBriselParam& TBriselParam::Reference() {
  return const_cast<TBriselParam&>(static_cast<const TBriselParam*>(this)->Reference());
}

// Looked up on every access rather than cached, so that renaming or
// removing a parameter can never leave another pointing at a stale one.
const TBriselParam& TBriselParam::Reference() const {
  // Searches only the parameters before this one, since the loop stops on reaching itself. In the
  // list Id, Name, ID the third gives the first, and the first gives itself. One step is enough,
  // as the first match has no earlier namesake to refer to. A parameter without a name or a
  // collection stands alone.
  TCollection* list = Collection();
  if (ParamName.empty() || list == nullptr) return *this;
  for (int i = 0; i < list->Count(); ++i) {
    const auto* other = static_cast<const TBriselParam*>(list->Items(i));
    if (other == this) break;
    if (SameTextAscii(other->ParamName, ParamName)) return *other;
  }
  return *this;
}

// Gives null when there is no collection or its owner isn't a component. SetDataType then treats
// the parameter as not being designed.
const TComponent* TBriselParam::OwnerComponent() const {
  return Collection() == nullptr ? nullptr : dynamic_cast<const TComponent*>(Collection()->Owner());
}

// Renames this parameter only; unlike type and value, the name isn't passed on to the holder. A
// new name can therefore change which parameter Reference() finds. The text is copied before the
// old name is replaced, so value may be a view into it.
void TBriselParam::SetName(std::string_view value) {
  ParamName = std::string(value);
  Changed(false);
}

// Clears the value even when the type stays the same, so a value has to be set after the type. The
// exception is a designer, where a value that isn't null is converted and kept if it fits. The
// bound flag isn't touched.
void TBriselParam::SetDataType(TFieldType value) {
  TBriselParam& target = Reference();
  target.Type = value;
  const TComponent* owner = OwnerComponent();
  const bool designing = owner != nullptr && owner->ComponentState().Contains(TComponentStateFlag::csDesigning);
  if (designing && !target.Null) {
    const TVarType varType = VarTypeOfFieldType(value);
    try {
      if (varType != TVarType::varEmpty) {
        // The conversion finishes before the assignment, so when it raises the old value is still
        // whole until Clear() below drops it.
        target.ParamValue = ConvertVariant(target.ParamValue, varType);
        return;
      }
    } catch (const std::exception&) {
      // A value that does not fit the new type is dropped.
    }
  }
  target.Clear();
}

void TBriselParam::SetValue(const Variant& value) {
  TBriselParam& target = Reference();
  // Two separate tests: IsEmpty decides whether the parameter is bound, VarIsClear whether it's
  // null.
  target.IsBound = !value.IsEmpty();
  target.Null = VarIsClear(value);
  // Only an untyped parameter takes its type from the value. One already typed as ftInteger keeps
  // that type when given a string, and the conversion waits until the value is read.
  if (target.Type == TFieldType::ftUnknown) target.Type = FieldTypeOfVariant(value.VarType());
  target.ParamValue = value;
}

// Type and bound flag stay as they are, so a cleared parameter still goes to the engine as a NULL
// of its type.
void TBriselParam::Clear() {
  TBriselParam& target = Reference();
  target.Null = true;
  target.ParamValue = Variant();
}

// Like the setters after it, this sets the type first, because SetDataType would clear a value
// stored before it. With the type known, SetValue then leaves it alone. Both calls act on the
// holder, so setting a repeated name changes the value for all its uses.
void TBriselParam::SetAsSmallInt(std::int16_t value) {
  SetDataType(TFieldType::ftSmallint);
  SetValue(Variant::FromSmallint(value));
}
void TBriselParam::SetAsInteger(std::int32_t value) {
  SetDataType(TFieldType::ftInteger);
  SetValue(Variant::FromInteger(value));
}
void TBriselParam::SetAsWord(std::uint16_t value) {
  SetDataType(TFieldType::ftWord);
  SetValue(Variant::FromWord(value));
}
void TBriselParam::SetAsBoolean(bool value) {
  SetDataType(TFieldType::ftBoolean);
  SetValue(Variant(value));
}
void TBriselParam::SetAsFloat(double value) {
  SetDataType(TFieldType::ftFloat);
  SetValue(Variant::FromDouble(value));
}
void TBriselParam::SetAsCurrency(Currency value) {
  SetDataType(TFieldType::ftCurrency);
  SetValue(Variant::FromCurrency(value));
}
// Stores the same kind of variant as SetAsCurrency. The type makes the difference: GetData writes
// ftCurrency as an 8-byte double and ftBCD as a BCD record.
void TBriselParam::SetAsBCD(Currency value) {
  SetDataType(TFieldType::ftBCD);
  SetValue(Variant::FromCurrency(value));
}
void TBriselParam::SetAsLargeInt(std::int64_t value) {
  SetDataType(TFieldType::ftLargeint);
  SetValue(Variant::FromInt64(value));
}
// The variant keeps the whole TDateTime. The reduction to a date happens in GetData, which chooses
// the encoding by type.
void TBriselParam::SetAsDate(TDateTime value) {
  SetDataType(TFieldType::ftDate);
  SetValue(Variant::FromDate(value));
}
void TBriselParam::SetAsTime(TDateTime value) {
  SetDataType(TFieldType::ftTime);
  SetValue(Variant::FromDate(value));
}
void TBriselParam::SetAsDateTime(TDateTime value) {
  SetDataType(TFieldType::ftDateTime);
  SetValue(Variant::FromDate(value));
}
void TBriselParam::SetAsMemo(std::string_view value) {
  SetDataType(TFieldType::ftMemo);
  SetValue(Variant(value));
}
// The text is kept as a string variant, and BlobBytes later takes its characters as the bytes,
// zeros included.
void TBriselParam::SetAsBlob(std::string_view value) {
  SetDataType(TFieldType::ftBlob);
  SetValue(Variant(value));
}
void TBriselParam::SetAsString(std::string_view value) {
  SetDataType(TFieldType::ftString);
  SetValue(Variant(value));
}

// These readers give zero or false for a null parameter instead of raising, so a caller that must
// tell NULL from 0 has to ask IsNull first.
std::int32_t TBriselParam::AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
std::int64_t TBriselParam::AsLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
bool TBriselParam::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
double TBriselParam::AsFloat() const { return IsNull() ? 0 : Value().AsFloat(); }
Currency TBriselParam::AsCurrency() const { return IsNull() ? 0 : Value().AsCurrency(); }
TDateTime TBriselParam::AsDateTime() const { return IsNull() ? 0 : Value().AsDateTime(); }

std::string TBriselParam::AsString() const {
  if (IsNull()) return {};
  // Chosen by the parameter's type and not by the variant's, so an ftBoolean parameter that holds
  // the number 1 also reads as "True".
  if (DataType() == TFieldType::ftBoolean) return Value().AsBoolean() ? "True" : "False";
  if (Value().VarType() == TVarType::varByteArray) {
    const std::vector<std::uint8_t>& bytes = Value().Bytes();
    return {bytes.begin(), bytes.end()};
  }
  return Value().AsString();
}

// Must not return. GetDataSize and SetData have no break after calling it for ftUnknown and would
// otherwise run on into the small integer case.
void TBriselParam::RaiseTypeError(bool unknown) const {
  DatabaseErrorFmt(unknown ? "Field '%s' is of an unknown type" : "Field '%s' is of an unsupported type", {ParamName},
                   OwnerComponent());
}

// The size GetData needs, which callers use to lay out their buffers. Fixed-size types give their
// size even when null, while text and bytes depend on the current value, so the answer holds only
// until the value changes.
std::int32_t TBriselParam::GetDataSize() const {
  const TFieldType type = DataType();
  switch (type) {
    case TFieldType::ftUnknown: RaiseTypeError(true);
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean: return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime: return 4;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime:
    case TFieldType::ftLargeint: return 8;
    case TFieldType::ftBCD: return static_cast<std::int32_t>(BcdRecordSize);
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: return static_cast<std::int32_t>(ArrayBytes(Value()).size());
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    // One byte more for the closing zero: "abc" needs 4 bytes and an empty or null text needs 1.
    case TFieldType::ftGuid: return static_cast<std::int32_t>(AsString().size() + 1);
    default: break;
  }
  if (IsBlobKind(type)) return static_cast<std::int32_t>(BlobBytes(Value()).size());
  RaiseTypeError(false);
}

void TBriselParam::GetData(std::span<std::uint8_t> buffer) const {
  // Also rejects unknown and unsupported types by raising, before a byte is written. That's why
  // the default case below has only BLOB kinds left to handle.
  const std::size_t size = static_cast<std::size_t>(GetDataSize());
  if (buffer.size() < size) throw std::out_of_range("Parameter buffer too small");
  std::uint8_t* at = buffer.data();
  switch (DataType()) {
    case TFieldType::ftSmallint: StoreInt16(at, static_cast<std::int16_t>(AsInteger())); break;
    case TFieldType::ftWord: StoreUInt16(at, static_cast<std::uint16_t>(AsInteger())); break;
    // A boolean takes two bytes, 1 or 0, matching the size of 2 from GetDataSize.
    case TFieldType::ftBoolean: StoreInt16(at, AsBoolean() ? 1 : 0); break;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: StoreInt32(at, AsInteger()); break;
    case TFieldType::ftDate: StoreInt32(at, DateTimeToEngineDate(AsDateTime())); break;
    case TFieldType::ftTime: StoreInt32(at, DateTimeToEngineTime(AsDateTime())); break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: StoreDouble(at, AsFloat()); break;
    case TFieldType::ftDateTime: StoreDouble(at, DateTimeToEngineTimestamp(AsDateTime())); break;
    case TFieldType::ftLargeint: StoreInt64(at, AsLargeInt()); break;
    case TFieldType::ftBCD:
      // Fails when the amount can't be written as BCD, and the error then names the parameter.
      if (!CurrencyToBcdBytes(AsCurrency(), buffer.first<BcdRecordSize>(), BcdParamScale)) {
        DatabaseErrorFmt("Invalid value of parameter '%s'", {ParamName}, OwnerComponent());
      }
      break;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes: {
      const std::vector<std::uint8_t> bytes = ArrayBytes(Value());
      std::copy(bytes.begin(), bytes.end(), at);
      break;
    }
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    // Limited to size, so bytes of a larger buffer after the text stay untouched. As size counts
    // the closing zero, the text always fits with its terminator.
    case TFieldType::ftGuid: WriteString(buffer.first(size), AsString()); break;
    default: {
      const std::vector<std::uint8_t> bytes = BlobBytes(Value());
      std::copy(bytes.begin(), bytes.end(), at);
      break;
    }
  }
}

void TBriselParam::SetData(std::span<const std::uint8_t> buffer) {
  const TFieldType type = DataType();
  // Checks the length before handing out the pointer, so the loads below can't read past a short
  // buffer.
  const auto need = [&](std::size_t size) {
    if (buffer.size() < size) DatabaseErrorFmt("Invalid value of parameter '%s'", {ParamName}, OwnerComponent());
    return buffer.data();
  };
  switch (type) {
    case TFieldType::ftUnknown: RaiseTypeError(true);
    case TFieldType::ftSmallint: SetValue(Variant::FromSmallint(LoadInt16(need(2)))); return;
    case TFieldType::ftWord: SetValue(Variant::FromWord(LoadUInt16(need(2)))); return;
    // Any number other than zero counts as true, not just the 1 that GetData writes.
    case TFieldType::ftBoolean: SetValue(Variant(LoadInt16(need(2)) != 0)); return;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: SetValue(Variant::FromInteger(LoadInt32(need(4)))); return;
    case TFieldType::ftDate: SetValue(Variant::FromDate(EngineDateToDateTime(LoadInt32(need(4))))); return;
    case TFieldType::ftTime: SetValue(Variant::FromDate(EngineTimeToDateTime(LoadInt32(need(4))))); return;
    case TFieldType::ftFloat: SetValue(Variant::FromDouble(LoadDouble(need(8)))); return;
    case TFieldType::ftCurrency: {
      const double value = LoadDouble(need(8));
      Currency money = 0;
      // An amount outside the range of Currency is kept as a double instead of being lost. The
      // parameter's type stays ftCurrency either way.
      SetValue(FloatToCurrency(value, money) ? Variant::FromCurrency(money) : Variant::FromDouble(value));
      return;
    }
    case TFieldType::ftDateTime: SetValue(Variant::FromDate(EngineTimestampToDateTime(LoadDouble(need(8))))); return;
    case TFieldType::ftLargeint: SetValue(Variant::FromInt64(LoadInt64(need(8)))); return;
    case TFieldType::ftBCD: {
      // Called for the check alone: first<BcdRecordSize>() has undefined behaviour on a shorter
      // buffer.
      need(BcdRecordSize);
      Currency money = 0;
      if (!BcdBytesToCurrency(buffer.first<BcdRecordSize>(), money)) {
        DatabaseErrorFmt("Invalid value of parameter '%s'", {ParamName}, OwnerComponent());
      }
      SetValue(Variant::FromCurrency(money));
      return;
    }
    case TFieldType::ftBytes:
    // Bytes have no end mark, so the whole buffer becomes the value and the caller must cut it to
    // the right length first.
    case TFieldType::ftVarBytes: SetValue(Variant::FromBytes({buffer.begin(), buffer.end()})); return;
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    // Stops at the first zero, which removes the terminator and padding that GetData and ToEngine
    // write after the text.
    case TFieldType::ftGuid: SetValue(Variant(TextUpToZero(buffer))); return;
    default: break;
  }
  if (IsBlobKind(type)) {
    // Unlike text types, a BLOB keeps its zero bytes and takes the buffer to its end.
    SetValue(Variant(std::string(buffer.begin(), buffer.end())));
    return;
  }
  RaiseTypeError(false);
}

void TBriselParam::AssignField(const TField* field) {
  TFieldType type = field->DataType();
  if (type == TFieldType::ftString) {
    if (const auto* text = dynamic_cast<const TStringField*>(field); text != nullptr && text->FixedChar) {
      // A fixed-length string field has the same DataType as any other string field, so only its
      // FixedChar flag tells them apart.
      type = TFieldType::ftFixedChar;
    }
  } else if (type == TFieldType::ftMemo && field->Size() > static_cast<std::int32_t>(LongestStringParam)) {
    // From here the length of the value decides: ToEngine sends a string of up to 512 bytes as a
    // string and a longer one as a memo.
    type = TFieldType::ftString;
  }
  SetDataType(type);
  if (field->IsNull()) {
    Clear();
  } else {
    SetValue(field->Value());
  }
  // The name comes after the value. Type and value are stored through Reference(), which depends
  // on the name, so they go to the holder under the old name. Renaming first could send them to
  // another parameter that already has the field's name.
  SetName(field->FieldName());
  // Needed for a null field, since Clear() leaves the bound flag as it was.
  SetBound(true);
}

void TBriselParam::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TBriselParam*>(source)) {
    // Type, value, bound flag, name, in that order: SetDataType clears the value, SetValue sets
    // the bound flag itself, and the name decides where the earlier steps store their data.
    SetDataType(other->DataType());
    if (other->IsNull()) {
      Clear();
    } else {
      SetValue(other->Value());
    }
    SetBound(other->Bound());
    SetName(other->Name());
    return;
  }
  if (const auto* param = dynamic_cast<const TParam*>(source)) {
    SetDataType(param->DataType());
    if (param->IsNull()) {
      Clear();
    } else {
      SetValue(param->Value());
    }
    SetBound(param->Bound());
    SetName(param->Name());
    return;
  }
  if (const auto* field = dynamic_cast<const TField*>(source)) {
    AssignField(field);
    return;
  }
  if (const auto* lines = dynamic_cast<const TStrings*>(source)) {
    // Lines carry neither a name nor a type, so the parameter becomes a memo and keeps its own
    // name.
    SetAsMemo(lines->Text());
    return;
  }
  TCollectionItem::Assign(source);
}

void TBriselParam::AssignTo(TPersistent* dest) const {
  if (auto* field = dynamic_cast<TField*>(dest)) {
    field->SetValue(Value());
    return;
  }
  if (auto* param = dynamic_cast<TParam*>(dest)) {
    TCollection* list = param->Collection();
    // Groups the changes below into one update of the target's collection. BeginUpdate and
    // EndUpdate must balance, so the handler ends the update before passing the exception on.
    if (list != nullptr) list->BeginUpdate();
    try {
      param->SetDataType(DataType());
      if (IsNull()) {
        param->Clear();
      } else {
        param->SetValue(Value());
      }
      param->SetBound(Bound());
      // Passes on this parameter's own name, while type and value may come from an earlier
      // parameter of that name.
      param->SetName(ParamName);
    } catch (...) {
      if (list != nullptr) list->EndUpdate();
      throw;
    }
    if (list != nullptr) list->EndUpdate();
    return;
  }
  TCollectionItem::AssignTo(dest);
}

std::string TBriselParam::DisplayName() const { return ParamName.empty() ? TCollectionItem::DisplayName() : ParamName; }

// ---------------------------------------------------------------------------
// TBriselParams

TBriselParam* TBriselParams::Items(int index) const { return &Item(index)->Reference(); }

// The list owns the new parameter. If the name is already in the list, the new one takes its type
// and value from the first of that name.
TBriselParam* TBriselParams::AddParam(std::string_view name) {
  auto* param = static_cast<TBriselParam*>(Add());
  param->SetName(name);
  return param;
}

// Returns the first match without regard to letter case, which is also the parameter that holds
// the data for that name.
TBriselParam* TBriselParams::FindParam(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameTextAscii(Item(i)->Name(), name)) return Item(i);
  }
  return nullptr;
}

TBriselParam* TBriselParams::ParamByName(std::string_view name) const {
  TBriselParam* param = FindParam(name);
  // Raises for an unknown name, so callers can use the result without a null check; FindParam is
  // the one to call when absence is normal.
  if (param == nullptr) DatabaseErrorFmt("Parameter '%s' not found", {name}, OwnerComponent());
  return param;
}

// Matches by name, not by position. Names missing here are skipped, and parameters that source
// doesn't mention keep their values. Assign copies type, bound flag and the spelling of the name
// as well.
void TBriselParams::AssignValues(const TBriselParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    TBriselParam* param = FindParam(source.Item(i)->Name());
    if (param != nullptr) param->Assign(source.Item(i));
  }
}

bool TBriselParams::IsEqual(const TBriselParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TBriselParam& a = *Item(i);
    const TBriselParam& b = *other.Item(i);
    // Variants of different types count as different even if their numbers agree, so an integer 1
    // doesn't equal a double 1. Two empty values pass without being compared.
    if (a.Value().VarType() != b.Value().VarType()) return false;
    if (!a.Value().IsEmpty() && !(a.Value() == b.Value())) return false;
    // Names must agree in letter case here, unlike in FindParam and Reference().
    if (a.Name() != b.Name() || a.DataType() != b.DataType() || a.IsNull() != b.IsNull() || a.Bound() != b.Bound()) {
      return false;
    }
  }
  return true;
}

void TBriselParams::AssignTo(TPersistent* dest) const {
  if (auto* params = dynamic_cast<TBriselParams*>(dest)) {
    params->Assign(this);
    return;
  }
  TCollection::AssignTo(dest);
}

// ---------------------------------------------------------------------------
// The script scanner

void TBriselParams::ParseSQL(std::string_view sql, TSqlScanPosition& scan, std::string& statementText,
                             bool createParams) {
  // Reads one statement from scan.Position on, puts '?' in place of each parameter and leaves scan
  // at the next statement, so repeated calls walk through a script. "SELECT :a; " with its closing
  // blank gives "SELECT ? " and moves Position from 1 to 12. With createParams the old list is
  // cleared first, so the new one matches this statement alone.
  if (createParams) Clear();
  statementText.clear();
  // Taken before anything is read, so errors can be placed in the whole script. Position and
  // LineStart both count from 1: position 15 on a line that starts at 11 is column 5.
  scan.StatementLine = scan.Line;
  scan.StatementColumn = scan.Position - scan.LineStart + 1;

  const std::size_t size = sql.size();
  // 0-based index of the character at scan.Position.
  std::size_t at = scan.Position > 0 ? static_cast<std::size_t>(scan.Position - 1) : 0;
  // Enough for the whole result, because a parameter of at least one character becomes a single
  // '?' and the rest is copied or dropped.
  if (at < size) statementText.reserve(size - at);
  // Gives a zero character past the end, so the tests for two-character marks need no check of
  // their own at the end of the text.
  const auto peek = [&](std::size_t offset) -> char { return at + offset < size ? sql[at + offset] : '\0'; };
  // Copies the character at `at`; a line end (CR, LF, or CR LF as one)
  // counts a line and starts the next one after it.
  const auto copy = [&] {
    const char c = sql[at++];
    statementText += c;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && at < size && sql[at] == '\n') statementText += sql[at++];
      ++scan.Line;
      // at already points behind the line end and counts from 0, hence the + 1. In "a", CR, LF,
      // "b" it's 3 here, and the new line starts at position 4.
      scan.LineStart = static_cast<std::int32_t>(at + 1);
    }
  };
  const auto copyLineComment = [&] {
    while (at < size && sql[at] != '\r' && sql[at] != '\n') copy();
  };
  const auto copyBlockComment = [&] {
    copy();
    copy();
    while (at < size && !(sql[at] == '*' && peek(1) == '/')) copy();
    if (at < size) {
      copy();
      copy();
    }
  };
  // Whitespace and comments; false at anything else.
  const auto copyBlankOrComment = [&] {
    const auto c = static_cast<unsigned char>(sql[at]);
    // Counts the blank and the control characters below it as whitespace, line ends among them.
    if (c < 33) {
      copy();
    } else if (c == '-' && peek(1) == '-') {
      copyLineComment();
    } else if (c == '/' && peek(1) == '*') {
      copyBlockComment();
    } else {
      return false;
    }
    return true;
  };
  // Adds the character at `at` to a quoted or bracketed parameter name,
  // counting line ends as copy does.
  const auto takeNameChar = [&](std::string& name) {
    // The character goes into the name and not into the statement, but its line ends still have to
    // be counted or later positions would be wrong.
    const char n = sql[at++];
    name += n;
    if (n == '\r' || n == '\n') {
      if (n == '\r' && at < size && sql[at] == '\n') name += sql[at++];
      ++scan.Line;
      scan.LineStart = static_cast<std::int32_t>(at + 1);
    }
  };

  const auto plain = [](char c) { return PlainStatementChars[static_cast<unsigned char>(c)]; };

  // Each branch must move at forward before it continues, or the loop would never end.
  while (at < size) {
    const char c = sql[at];
    if (plain(c)) {
      // Starts behind c, which is known to be plain. Plain text holds no line ends, so the run can
      // be added in one piece without touching the line count.
      const std::size_t end = PlainRunEnd(sql, at + 1);
      statementText.append(sql.substr(at, end - at));
      at = end;
      continue;
    }
    if (copyBlankOrComment()) continue;
    if (c == '\'' || c == '"') {
      // Copies a quoted text unchanged, so a colon or semicolon inside it starts nothing. A
      // doubled quote stays inside: 'it''s' is one text. Without a closing quote the copy runs to
      // the end.
      copy();
      while (at < size) {
        if (sql[at] != c) {
          copy();
        } else if (peek(1) == c) {
          copy();
          copy();
        } else {
          copy();
          break;
        }
      }
      continue;
    }
    if (c == '[') {
      while (at < size && sql[at] != ']') copy();
      if (at < size) copy();
      // A bracketed name ends at the first closing bracket; doubling has no meaning here.
      continue;
    }
    if (c == ':') {
      ++at;
      std::string name;
      if (at < size && sql[at] == '"') {
        ++at;
        while (at < size) {
          if (sql[at] != '"') {
            takeNameChar(name);
          } else if (peek(1) == '"') {
            // A doubled quote stands for one in the name, so :"a""b" names the parameter a"b.
            name += '"';
            at += 2;
          } else {
            ++at;
            break;
          }
        }
      } else if (at < size && sql[at] == '[') {
        ++at;
        while (at < size && sql[at] != ']') takeNameChar(name);
        if (at < size) ++at;
      } else {
        // An unquoted name ends at the first character in neither class, which is left for the
        // main loop to handle.
        while (at < size && (IsIdentChar(static_cast<unsigned char>(sql[at])) ||
                             IsNameSpecialChar(static_cast<unsigned char>(sql[at])))) {
          name += sql[at++];
        }
      }
      // A name used twice adds two parameters, one for each '?', so the list follows the order of
      // the marks. The second shares the value of the first through Reference().
      if (createParams && !name.empty()) AddParam(name);
      statementText += '?';
      continue;
    }
    if (c == ';') {
      ++at;
      // The semicolon is dropped, but blanks and comments after it still go into this statement.
      // The next call thus starts at real text, and when only blanks were left the position is
      // already past the end.
      while (at < size && copyBlankOrComment()) {}
      break;
    }
    // Reached by a '-' or '/' that doesn't open a comment, an ordinary operator.
    copy();
  }
  // Back to counting from 1: the first character not yet read, or size + 1 at the end.
  scan.Position = static_cast<std::int32_t>(at + 1);
}

// ---------------------------------------------------------------------------
// The engine's parameter records

std::int32_t TBriselParams::ToEngine(TEngineParams& result) const {
  // Works in three passes: sizes and offsets are settled and checked first, then definitions and
  // values are written, and last the values are arranged again with BLOB bytes inline. The result
  // is emptied first so that nothing of an earlier call remains.
  result = TEngineParams{};
  const int count = Count();
  // No parameters: the empty records are what the steps below would leave.
  if (count == 0) return 0;
  std::vector<TFieldDefinition> defs(static_cast<std::size_t>(count));
  std::vector<bool> isBlob(defs.size());
  std::size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const TBriselParam& param = *Item(i);
    const TFieldType type = param.DataType();
    TEngineTypePair engineType = FieldToEngineType(type);
    bool blob = IsBlobKind(type);
    // A string over 512 bytes becomes a memo for this call only; the parameter keeps its own type.
    // The type differs from here on, so later steps ask isBlob and not IsBlobKind.
    if (IsStringKind(type) && !param.IsNull() && param.AsString().size() > LongestStringParam) {
      engineType = {DataTypeByte(TDataType::Blob), SubTypeByte(TSubType::Memo)};
      blob = true;
    }
    // Type 0 means the engine has no such type, so an untyped parameter ends here before
    // GetDataSize is asked.
    if (engineType.Type == 0) {
      DatabaseErrorFmt("No parameter type for parameter '%s'", {param.Name()}, OwnerComponent());
    }
    // A BLOB takes 8 bytes here whatever its length, as its bytes travel apart in result.Blobs.
    const std::size_t valueSize = blob ? BlobValueSize : static_cast<std::size_t>(param.GetDataSize());
    if (valueSize > MaxParamOffset) {
      DatabaseErrorFmt("The value of parameter '%s' is larger than 65535 bytes", {param.Name()}, OwnerComponent());
    }
    // Only the start of a value has to fit in 16 bits; the last one may end beyond that. Without
    // the check the cast below would wrap the offset onto an earlier value.
    if (offset > MaxParamOffset) {
      DatabaseErrorFmt("The parameter values before parameter '%s' take more than 65535 bytes", {param.Name()},
                       OwnerComponent());
    }
    TFieldDefinition& def = defs[static_cast<std::size_t>(i)];
    def.FieldNo = static_cast<std::int16_t>(i + 1);
    def.FieldName = param.Name();
    def.DataType = static_cast<TDataType>(engineType.Type);
    def.SubType = static_cast<TSubType>(engineType.SubType);
    def.PhysicalSize = static_cast<std::uint16_t>(valueSize);
    if (type == TFieldType::ftBCD) def.PhysicalScale = BcdParamScale;
    def.Offset = static_cast<std::uint16_t>(offset);
    isBlob[static_cast<std::size_t>(i)] = blob;
    // The extra byte comes before the value and says whether it's there. An integer, then "abc",
    // then another value start at 0, 5 and 10: 1 + 4 bytes, then 1 + 4 with the closing zero.
    offset += valueSize + 1;
  }

  result.Count = count;
  // The zeros matter: a null parameter is skipped below, and its presence byte of 0 is what marks
  // it as NULL. The final size is set here once, so pointers into Values stay valid during the
  // loop.
  result.Values.assign(offset, 0);
  result.Definitions.assign(defs.size() * FieldDefinitionSize, 0);
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const TBriselParam& param = *Item(static_cast<int>(i));
    const TFieldDefinition& def = defs[i];
    EncodeFieldDefinition(def,
                          std::span(result.Definitions).subspan(i * FieldDefinitionSize).first<FieldDefinitionSize>());
    if (param.IsNull()) continue;
    std::uint8_t* presence = result.Values.data() + def.Offset;
    const std::span<std::uint8_t> value(presence + 1, def.PhysicalSize);
    if (isBlob[i]) {
      std::vector<std::uint8_t> bytes = BlobBytes(param.Value());
      StoreInt32(value.data(), static_cast<std::int32_t>(bytes.size()));
      // The index is the number of BLOBs stored so far, so it has to be written before push_back
      // adds this one. The first BLOB gets 0.
      StoreInt32(value.data() + 4, static_cast<std::int32_t>(result.Blobs.size()));
      result.Blobs.push_back(std::move(bytes));
      *presence = 1;
      continue;
    }
    param.GetData(value);
    *presence = 1;
    if (def.DataType == TDataType::String && def.SubType != TSubType::FixedChar) {
      // Trailing blanks never reach the engine, and what is left of a blank
      // string is NULL.
      std::string text = TextUpToZero(value);
      // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
      // whole text is erased. "ab  " becomes "ab".
      text.erase(text.find_last_not_of(' ') + 1);
      // Written again over the full field so that zeros replace the blanks that were removed.
      WriteString(value, text);
      if (text.empty()) *presence = 0;
    }
  }

  // The statement's form: the same definitions, with BLOB bytes inline.
  // Other values go first and the BLOBs after them, shortest first, so that
  // one long BLOB never pushes a later value beyond the 16-bit offsets.
  result.Descs.reserve(defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    // Read back from the encoded record, so both forms describe a parameter alike. The offset
    // still belongs to Values and is replaced below.
    TFieldDefinition desc = DecodeFieldDefinition(std::span<const std::uint8_t>(result.Definitions)
                                                      .subspan(i * FieldDefinitionSize)
                                                      .first<FieldDefinitionSize>());
    desc.Scale = desc.PhysicalScale;
    result.Descs.push_back(std::move(desc));
  }
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    if (!isBlob[i]) order.push_back(i);
  }
  std::vector<std::size_t> blobOrder;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    if (isBlob[i]) blobOrder.push_back(i);
  }
  // Skips the presence byte and reads the stored length. A null BLOB has 0 there and sorts to the
  // front.
  const auto blobLength = [&](std::size_t i) { return LoadInt32(result.Values.data() + defs[i].Offset + 1); };
  // Stable, so BLOBs of equal length keep the order of their parameters and the same input gives
  // the same layout.
  std::stable_sort(blobOrder.begin(), blobOrder.end(),
                   [&](std::size_t a, std::size_t b) { return blobLength(a) < blobLength(b); });
  order.insert(order.end(), blobOrder.begin(), blobOrder.end());
  for (std::size_t i : order) {
    const std::size_t at = result.Data.size();
    // Only starting offsets are limited, so a single BLOB of 100000 bytes passes as the last
    // value, while a second longer one would start too far back and raises.
    if (at > MaxParamOffset) {
      DatabaseErrorFmt("The parameter values before parameter '%s' take more than 65535 bytes",
                       {Item(static_cast<int>(i))->Name()}, OwnerComponent());
    }
    // order changes where the bytes lie, not the order of Descs: entry i still belongs to
    // parameter i and finds its value by this offset.
    result.Descs[i].Offset = static_cast<std::uint16_t>(at);
    const std::uint8_t* source = result.Values.data() + defs[i].Offset;
    if (!isBlob[i]) {
      result.Data.insert(result.Data.end(), source, source + defs[i].PhysicalSize + 1);
      continue;
    }
    result.Data.push_back(source[0]);
    // The index lies behind 1 presence byte and 4 length bytes, hence + 5. It's read only for a
    // BLOB that's present, since a null one has no entry in Blobs.
    const std::vector<std::uint8_t>* bytes = source[0] != 0 ? &result.Blobs[LoadUInt32(source + 5)] : nullptr;
    std::uint8_t length[4];
    StoreInt32(length, bytes != nullptr ? static_cast<std::int32_t>(bytes->size()) : 0);
    // Presence byte, length, then the bytes: a BLOB of 3 bytes takes 8 in all, and a null one
    // takes 5 with length 0.
    result.Data.insert(result.Data.end(), length, length + 4);
    if (bytes != nullptr) result.Data.insert(result.Data.end(), bytes->begin(), bytes->end());
  }
  return count;
}

// Reads the inline form that ToEngine leaves in Descs and Data. It replaces the current list, and
// an exception leaves the parameters read so far in place.
void TBriselParams::FromEngine(std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data) {
  Clear();
  for (const TFieldDefinition& desc : descs) {
    TBriselParam* param = AddParam(desc.FieldName);
    // Set before the value, because SetData picks its decoding by the type and a later change of
    // type would clear the value.
    param->SetDataType(EngineToFieldType(DataTypeByte(desc.DataType), SubTypeByte(desc.SubType)));
    const std::size_t at = desc.Offset;
    // An offset beyond the data counts as NULL, just like a presence byte of 0.
    if (at >= data.size() || data[at] == 0) {
      param->Clear();
      continue;
    }
    const std::span<const std::uint8_t> rest = data.subspan(at + 1);
    if (desc.DataType != TDataType::Blob) {
      // Cut to the field's size so that text and bytes don't run on into the next value. If the
      // data ends early, SetData raises for the fixed-size types.
      param->SetData(rest.first(std::min<std::size_t>(rest.size(), desc.PhysicalSize)));
      continue;
    }
    if (rest.size() < 4) DatabaseErrorFmt("Invalid value of parameter '%s'", {desc.FieldName}, OwnerComponent());
    const std::uint32_t length = LoadUInt32(rest.data());
    // The 4 length bytes are known to be there, so the subtraction can't go below zero. Adding 4
    // to length instead could overflow for a very large length.
    if (rest.size() - 4 < length) {
      DatabaseErrorFmt("Invalid value of parameter '%s'", {desc.FieldName}, OwnerComponent());
    }
    // SetValue keeps the type set from the description; SetAsBlob would turn a memo into ftBlob.
    param->SetValue(Variant(std::string(rest.begin() + 4, rest.begin() + 4 + length)));
  }
}

// ---------------------------------------------------------------------------
// The stored form

void TBriselParams::ReadData(TStream& stream) {
  // The stream holds a count and then for each parameter its name length, name, type byte, value
  // length, value, null byte and bound byte. An ftUnknown parameter has no value length and no
  // value.
  const auto readInt32 = [&] {
    std::uint8_t bytes[4];
    stream.ReadBuffer(bytes, 4);
    return LoadInt32(bytes);
  };
  const auto readByte = [&] {
    std::uint8_t byte = 0;
    stream.ReadBuffer(&byte, 1);
    return byte;
  };
  // Holds back the collection's updates until the list is complete. The handler below must end it
  // too, or the collection would stay in update after a failed read.
  BeginUpdate();
  try {
    Clear();
    const std::int32_t count = readInt32();
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t nameLength = readInt32();
      // A negative length would turn into a huge size in the cast below.
      if (nameLength < 0) throw EStreamError("Stream read error");
      std::string name(static_cast<std::size_t>(nameLength), '\0');
      stream.ReadBuffer(name.data(), nameLength);
      TBriselParam* param = AddParam(name);
      const auto type = static_cast<TFieldType>(readByte());
      // Checked before the type is used: a byte above the last known field type means the stream
      // can't be read further.
      if (type > TFieldType::ftFMTBcd) throw EStreamError("Stream read error");
      param->SetDataType(type);
      if (type != TFieldType::ftUnknown) {
        const std::int32_t valueLength = readInt32();
        if (valueLength < 0) throw EStreamError("Stream read error");
        std::vector<std::uint8_t> value(static_cast<std::size_t>(valueLength));
        stream.ReadBuffer(value.data(), valueLength);
        if (IsBlobKind(type)) {
          param->SetAsBlob(std::string(value.begin(), value.end()));
        } else {
          param->SetData(value);
        }
      }
      // Read after the value because the stream holds a value even for a null parameter. Its bytes
      // have to be consumed first, and null then replaces what they gave.
      if (readByte() != 0) param->SetValue(Null());
      // Comes last because SetValue sets the bound flag from the value, and the stored flag has to
      // win.
      param->SetBound(readByte() != 0);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace brisel
