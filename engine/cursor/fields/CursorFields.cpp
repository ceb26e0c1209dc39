/*
 * Keeps a cursor's list of field definitions and moves field values between record buffers and
 * callers. BuildFieldList copies the definitions from the open table, and SetCalculatedExpression
 * then attaches expression trees to some of them. An ordinary field is a presence byte at its
 * offset with the value behind it; reads go through ReadFieldValue and writes through
 * WriteFieldValue. Writing a stored field makes CalcFields evaluate the trees again, and these get
 * their column values back through GetColumnValue. The Duziderov flag, shared by CalcFields and
 * GetCalcFieldValue, stops that circle from entering itself.
 */
#include "engine/cursor/fields/CursorFields.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/FlagScope.h"
#include "engine/lib/LocaleText.h"
#include "engine/lib/TextValues.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

constexpr std::int32_t MaxOriginLength = 100;
// A BLOB field's value bytes: the handle, then the version stamp.
constexpr std::size_t BlobHandleSize = 4;

// Built-in fields differ from the others in the record: they have no presence byte, are never
// null, and WriteFieldValue leaves them alone.
bool IsBuiltInField(const TFieldDefinition& definition) {
  return definition.FieldNo == RecordIDFieldNo || definition.FieldNo == RecordHashFieldNo;
}

// Two-byte characters are UTF-16 code units, stored little-endian; a unit
// whose other case lies outside the basic plane keeps its case, so the
// text's length never changes.
constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

char16_t MapCaseUnit(char16_t unit, std::uint8_t charCase) {
  // A surrogate is half of a character and has no case of its own.
  if (IsSurrogate(unit)) return unit;
  const char32_t mapped = charCase == 1 ? LowerCaseOf(unit) : UpperCaseOf(unit);
  return (mapped > 0xFFFF || IsSurrogate(mapped)) ? unit : static_cast<char16_t>(mapped);
}

void WriteWideString(const TFieldDefinition& definition, std::span<std::uint8_t> out,
                     std::span<const std::uint8_t> value) {
  // The last byte of the field stays zero: the text's terminator.
  const std::size_t capacity = std::min(out.size() - 1, value.size()) / 2;
  // Counts the units up to the first zero, then takes off trailing spaces. With 21 bytes of room
  // and a value of 30, capacity is 20 / 2 = 10 units. A text of spaces alone comes to 0 units,
  // which WriteString stores as null.
  std::size_t units = 0;
  while (units < capacity && LoadUInt16(&value[2 * units]) != 0) ++units;
  while (units > 0 && LoadUInt16(&value[2 * (units - 1)]) == u' ') --units;
  for (std::size_t i = 0; i < units; ++i) {
    auto unit = static_cast<char16_t>(LoadUInt16(&value[2 * i]));
    if (definition.CharCase == 1 || definition.CharCase == 2) unit = MapCaseUnit(unit, definition.CharCase);
    StoreUInt16(&out[2 * i], unit);
  }
}

// A buffer of the wrong size is the calling code's error, so it is a std::length_error and not an
// engine error. Longer buffers pass; the bytes beyond the stored form are not used.
void RequireValueBytes(std::size_t given, std::size_t needed) {
  if (given < needed) throw std::length_error("field value shorter than the field's stored form");
}

// A value written by field number is a new one (a dataset's edit, a
// statement's row, an import): a float field refuses NaN and the
// infinities with the conversion error. Values read or copied as they are
// stored go through WriteFieldValue unchecked, so that a table holding
// one still reads and rebuilds.
void CheckNewValue(const TFieldDefinition& definition, const TFieldValue& value) {
  // A value too short for a double is passed over, since loading one would read past its end;
  // WriteFieldValue makes its own length check.
  if (definition.DataType != TDataType::Float || !value.has_value() || value->size() < sizeof(double)) return;
  CheckStorableFloat(LoadDouble(value->data()));
}

}  // namespace

TCursorFields::TCursorFields(const TCursorState& state, TCursorBlobs& blobs) : State(state), Blobs(blobs) {}

// Defined where TExpToken is a complete type, which destroying the expression trees requires.
TCursorFields::~TCursorFields() = default;

void TCursorFields::SetLocale(TLocaleId locale) {
  LocaleId = locale;
  // Locale 0 has no collation table, so the pointer is null for it.
  CollationTable = locale == 0 ? nullptr : &State.Engine().GetLocaleCollation(locale);
}

// Needs an open table, as State.Table() is used unchecked. The expression trees go first, so
// SetCalculatedExpression has to be called again after each build. AutoInc, Constraints and
// Defaults are only turned on here; ClearFieldList is what turns them off.
void TCursorFields::BuildFieldList() {
  TDataTable& table = *State.Table();
  Expressions.clear();
  const auto count = static_cast<std::size_t>(table.GetFieldCount());
  // Definitions already in the list, or kept by the table from its last
  // cursor, are assigned over: their strings keep their room.
  if (FieldDefs.empty()) FieldDefs = table.TakeSpareFieldList();
  // A longer list from an earlier table is cut to count; a shorter one is filled up by
  // emplace_back in the loop below.
  if (FieldDefs.size() > count)
    FieldDefs.erase(FieldDefs.begin() + static_cast<std::ptrdiff_t>(count), FieldDefs.end());
  FieldDefs.reserve(count);
  // Only a table's own list names its source; a result set's has none.
  std::string path;
  // A view into path or into the directory's own name. path is declared outside the branch so that
  // the view still holds in the loop.
  std::string_view database;
  if (!State.ResultSet()) {
    // A restricted session gets the database's name as the source, any other session its path.
    if (State.GetSession().IsRestricted()) {
      database = State.Directory().DatabaseName();
    } else {
      path = State.Directory().GetPath();
      database = path;
      if (database.size() > static_cast<std::size_t>(MaxOriginLength))
        database = database.substr(0, Utf8CutLength(database, static_cast<std::size_t>(MaxOriginLength)));
    }
  }
  const std::string& tableName = State.TableName();
  for (std::size_t index = 0; index < count; ++index) {
    // The table numbers its fields from 1, the list from 0.
    const TFieldDefinition& source = table.GetFieldDef(static_cast<std::int32_t>(index) + 1);
    TFieldDefinition& field = index < FieldDefs.size() ? (FieldDefs[index] = source) : FieldDefs.emplace_back(source);
    if (field.DataType == TDataType::Integer && field.SubType == TSubType::AutoInc) AutoInc = true;
    if (field.Required || !field.MinValue.empty() || !field.MaxValue.empty()) Constraints = true;
    if (!field.DefaultValue.empty()) Defaults = true;
    if (!State.ResultSet()) {
      // "Table.Field", cut to MaxOriginLength bytes at a character boundary,
      // written into the definition's own string.
      std::string& origin = field.Origin;
      origin.clear();
      // Room for both names and the dot, so the appends allocate at most once: "People" and "Name"
      // need 11 bytes.
      origin.reserve(tableName.size() + 1 + field.FieldName.size());
      origin.append(tableName).append(1, '.').append(field.FieldName);
      if (origin.size() > static_cast<std::size_t>(MaxOriginLength))
        origin.resize(Utf8CutLength(origin, static_cast<std::size_t>(MaxOriginLength)));
      field.SourceFieldNo = field.FieldNo;
      field.SourceDatabase.assign(database);
    } else if (!State.SqlSource()) {
      // With an SQL source, the SourceFieldNo that came with the copied definition stands;
      // GetSourceFieldDef takes 0 to mean no source field.
      field.SourceFieldNo = field.FieldNo;
    }
  }
}

void TCursorFields::GiveFieldListTo(TDataTable& table) {
  table.KeepSpareFieldList(std::move(FieldDefs));
  // A moved-from vector has no promised content. Cleared, it is surely empty, which is what
  // BuildFieldList tests before it takes the table's spare list.
  FieldDefs.clear();
}

// Resets what BuildFieldList and SetCalculatedExpression only turn on, so that a list built later
// does not inherit the constraints, defaults or calculated fields of this one.
void TCursorFields::ClearFieldList() {
  FieldDefs.clear();
  Expressions.clear();
  BufferSize = 0;
  LocaleId = 0;
  CollationTable = nullptr;
  Constraints = false;
  Defaults = false;
  CalculatedFields = false;
  AutoInc = false;
  Duziderov = false;
}

TDataTable& TCursorFields::OpenTable() const {
  // Methods that cannot answer without a table come through here and raise an error; the size and
  // count getters test for the table themselves and give 0.
  if (State.Table() == nullptr) State.RaiseError(BRISEL_NOCURRREC);
  return *State.Table();
}

void TCursorFields::RaiseFieldNumber(std::int32_t fieldNo) const {
  State.RaiseError(BRISEL_OUTOFRANGE, {.FieldName = std::to_string(fieldNo)});
}

// ---------------------------------------------------------------------------
// Field definitions

const TFieldDefinition& TCursorFields::GetFieldDef(std::int32_t fieldNo) const {
  // Without a restructure map a field's number is its place in the list, and the lookup is a plain
  // index. With one the two may differ, so the list is searched for the number.
  if (!State.RestructureFieldMap()) return GetFieldDefByPosition(fieldNo);
  return FindFieldDefByNumber(fieldNo);
}

const TFieldDefinition& TCursorFields::GetPhysicalFieldDef(std::int32_t fieldNo) const {
  if (!State.RestructureFieldMap()) return GetPhysicalFieldDefByPosition(fieldNo);
  const TFieldDefinition* definition = FindPhysicalFieldDefByNumber(fieldNo);
  // The search reports an unknown number as null; here that becomes the same out-of-range error as
  // for a bad position.
  if (definition == nullptr) RaiseFieldNumber(fieldNo);
  return *definition;
}

const TFieldDefinition& TCursorFields::GetFieldDefByPosition(std::int32_t position) const {
  if (position < 1 || position > FieldCount()) RaiseFieldNumber(position);
  return FieldDefs[static_cast<std::size_t>(position) - 1];
}

const TFieldDefinition& TCursorFields::FindFieldDefByNumber(std::int32_t fieldNo) const {
  for (const TFieldDefinition& definition : FieldDefs)
    if (definition.FieldNo == fieldNo) return definition;
  RaiseFieldNumber(fieldNo);
}

const TFieldDefinition& TCursorFields::GetPhysicalFieldDefByPosition(std::int32_t position) const {
  TDataTable& table = OpenTable();
  const auto count = static_cast<std::int32_t>(table.DataFile().FieldDefs().size());
  const bool builtIn = position == RecordIDFieldNo || position == RecordHashFieldNo;
  // The built-in numbers are let through apart from the range test; GetFieldDef of the table takes
  // them as they are.
  if (!builtIn && (position < 1 || position > count)) RaiseFieldNumber(position);
  return table.GetFieldDef(position);
}

const TFieldDefinition* TCursorFields::FindPhysicalFieldDefByNumber(std::int32_t fieldNo) const {
  return OpenTable().FindFieldDef(fieldNo);
}

const TFieldDefinition& TCursorFields::GetFieldDefByName(std::string_view name) const {
  // The same comparison as in FieldExists, so a name found there does not raise here. The first
  // match wins.
  for (const TFieldDefinition& definition : FieldDefs)
    if (CompareShortText(definition.FieldName, name) == 0) return definition;
  State.RaiseError(BRISEL_OUTOFRANGE, {.FieldName = std::string(name)});
}

bool TCursorFields::FieldExists(std::string_view name) const {
  return std::any_of(FieldDefs.begin(), FieldDefs.end(), [&](const TFieldDefinition& definition) {
    return CompareShortText(definition.FieldName, name) == 0;
  });
}

const TFieldDefinition* TCursorFields::FindPhysicalFieldDef(std::string_view name) const {
  return OpenTable().FindFieldDefByName(name);
}

std::int32_t TCursorFields::FindPhysicalFieldNumber(std::string_view name) const {
  return OpenTable().GetFieldNoByName(name);
}

const TFieldDefinition* TCursorFields::GetSourceFieldDef(std::string_view name) const {
  const TFieldDefinition& definition = GetFieldDefByName(name);
  // Null means that the field has no source field; a name not in the list raises instead.
  if (definition.SourceFieldNo == 0) return nullptr;
  return &GetPhysicalFieldDef(definition.SourceFieldNo);
}

void TCursorFields::UpdatePhysicalFieldDef(std::int32_t position, const TFieldDefinition& definition) {
  TDataTable& table = OpenTable();
  // Only positions 1 to the number of stored definitions are taken. There is no exception for the
  // built-in numbers, unlike in GetPhysicalFieldDefByPosition.
  if (position < 1 || position > static_cast<std::int32_t>(table.DataFile().FieldDefs().size()))
    RaiseFieldNumber(position);
  table.DataFile().UpdateFieldDefinition(position, definition);
}

const TIndexDefinition& TCursorFields::GetIndexDef(std::int32_t n) const { return OpenTable().GetIndexDef(n); }

std::int32_t TCursorFields::GetRecordSize() const {
  return State.Table() != nullptr ? State.Table()->GetPhysicalRecordSize() : 0;
}

std::int32_t TCursorFields::GetFieldCount() const {
  return State.Table() != nullptr ? State.Table()->GetFieldCount() : 0;
}

std::int32_t TCursorFields::GetBlobFieldCount() const {
  return State.Table() != nullptr ? State.Table()->GetBlobFieldCount() : 0;
}

// ---------------------------------------------------------------------------
// Field values

void TCursorFields::ReadFieldValue(const TFieldDefinition& definition, std::span<const std::uint8_t> record,
                                   bool& isNull, std::span<std::uint8_t> value) const {
  const std::size_t offset = definition.Offset;
  if (IsBuiltInField(definition)) {
    const std::size_t size = definition.PhysicalSize;
    // Both bounds checks in this method treat a definition that points outside the record as a
    // corrupt file, before any byte is read.
    if (offset + size > record.size()) State.RaiseError(BRISEL_FILECORRUPT);
    isNull = false;
    if (!value.empty()) {
      RequireValueBytes(value.size(), size);
      std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(offset), size, value.begin());
    }
    return;
  }
  // For offset 100 and size 4 the presence byte is at 100, the value at 101 to 104, and end is
  // 105.
  const std::size_t end = offset + 1 + definition.PhysicalSize;
  if (offset < RecordOffsets::FirstField || end > record.size()) State.RaiseError(BRISEL_FILECORRUPT);
  isNull = record[offset] == 0;
  // An empty span asks for the null flag alone. With a span given, the stored bytes are copied
  // even when the field is null.
  if (value.empty()) return;
  // The caller gets a BLOB's handle only, not the version stamp behind it, so 4 bytes of room are
  // enough.
  const std::size_t size = definition.DataType == TDataType::Blob ? BlobHandleSize : definition.PhysicalSize;
  RequireValueBytes(value.size(), size);
  const std::uint8_t* from = record.data() + offset + 1;
  // The common widths as one word each, without a call per value.
  switch (size) {
    case 4: std::memcpy(value.data(), from, 4); break;
    case 8: std::memcpy(value.data(), from, 8); break;
    case 2: std::memcpy(value.data(), from, 2); break;
    default: std::memcpy(value.data(), from, size); break;
  }
}

void TCursorFields::WriteString(const TFieldDefinition& definition, std::span<std::uint8_t> field,
                                std::span<const std::uint8_t> value) const {
  const std::span<std::uint8_t> out = field.subspan(1);
  // Clears the rest of a longer text stored before and provides the zero that ends the new one.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  bool present = false;
  if (definition.SubType == TSubType::WideChar) {
    if (out.size() >= 2) {
      WriteWideString(definition, out, value);
      present = LoadUInt16(out.data()) != 0;
    }
  } else if (!out.empty()) {
    const auto* chars = reinterpret_cast<const char*>(value.data());
    // The value need not end with a zero, so the search stops at its size. An empty span may have
    // a null pointer, which strnlen must not be given.
    const std::size_t given = value.empty() ? 0 : strnlen(chars, value.size());
    // Cut at a character boundary, so that a stored text is always whole
    // UTF-8.
    std::size_t length = Utf8CutLength(std::string_view(chars, given), out.size() - 1);
    // Fixed-length texts keep their trailing spaces; for the others "ab" with two spaces is stored
    // as "ab", and spaces alone end up as null.
    if (definition.SubType != TSubType::FixedChar)
      while (length > 0 && chars[length - 1] == ' ') --length;
    std::copy_n(value.begin(), length, out.begin());
    auto* text = reinterpret_cast<char*>(out.data());
    // Case is changed in the record itself. The call gets no length, so the zero behind the text
    // must already be there; the cut to out.size() - 1 leaves room for it.
    if (definition.CharCase == 1) LocaleLowerCase(LocaleId, text);
    if (definition.CharCase == 2) LocaleUpperCase(LocaleId, text);
    present = out[0] != 0;
  }
  // An empty text is null.
  field[0] = present ? 1 : 0;
}

void TCursorFields::WriteFieldValue(const TFieldDefinition& definition, std::span<std::uint8_t> record, bool empty,
                                    bool calculated, const TFieldValue& value) {
  // Writes to built-in fields, and writes to calculated ones without the calculated argument, are
  // dropped without an error, so a caller can pass every field of a record.
  if (IsBuiltInField(definition) || (definition.Calculated && !calculated)) return;
  const std::size_t offset = definition.Offset;
  const std::size_t end = offset + 1 + definition.PhysicalSize;
  if (offset < RecordOffsets::FirstField || end > record.size()) State.RaiseError(BRISEL_FILECORRUPT);
  // Starts with the presence byte, so field[0] is the null flag and the value begins at field[1].
  const std::span<std::uint8_t> field = record.subspan(offset, end - offset);
  if (value.has_value()) {
    const std::span<const std::uint8_t> bytes = *value;
    switch (definition.DataType) {
      case TDataType::String: WriteString(definition, field, bytes); break;
      case TDataType::Blob: {
        RequireValueBytes(bytes.size(), BlobHandleSize);
        RequireValueBytes(field.size(), 1 + BlobHandleSize);
        // Replaces the handle only; the version stamp behind it stays as it was.
        std::copy_n(bytes.begin(), BlobHandleSize, field.begin() + 1);
        // Only an open BLOB of this cursor (a negative handle) knows whether
        // it is empty; a stored handle leaves the presence byte as it was.
        if (LoadInt32(field.data() + 1) < 0) field[0] = empty ? 0 : 1;
        break;
      }
      default:
        RequireValueBytes(bytes.size(), definition.PhysicalSize);
        std::copy_n(bytes.begin(), definition.PhysicalSize, field.begin() + 1);
        // Any nonzero Boolean is stored as 1, so that equal values have equal bytes: 0xFFFF
        // becomes 1.
        if (definition.DataType == TDataType::Boolean && definition.PhysicalSize >= 2 &&
            LoadUInt16(field.data() + 1) > 1)
          StoreUInt16(field.data() + 1, 1);
        field[0] = 1;
        break;
    }
  } else {
    // A BLOB keeps its handle and version: the chain is still its to free.
    if (definition.DataType != TDataType::Blob) std::fill(field.begin() + 1, field.end(), std::uint8_t{0});
    field[0] = 0;
  }
  // Calculated fields are brought up to date after each write of a stored one, a null included.
  // CalcFields writes its results through this method too, and the test on Calculated keeps those
  // writes from starting another evaluation.
  if (!definition.Calculated) CalcFields(record);
}

void TCursorFields::GetField(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool& isNull,
                             std::span<std::uint8_t> value) const {
  // A field of the list by its position, as GetFieldDef finds it without a
  // restructure map: the read of every value of a result row.
  if (!State.RestructureFieldMap() && fieldNo >= 1 && fieldNo <= FieldCount()) {
    ReadFieldValue(FieldDefs[static_cast<std::size_t>(fieldNo) - 1], record, isNull, value);
    return;
  }
  ReadFieldValue(GetFieldDef(fieldNo), record, isNull, value);
}

void TCursorFields::PutField(std::int32_t fieldNo, std::span<std::uint8_t> record, bool empty, bool calculated,
                             const TFieldValue& value) {
  const TFieldDefinition& definition = GetFieldDef(fieldNo);
  // An evaluation's result, or a record copied whole, is no new value.
  if (!calculated) CheckNewValue(definition, value);
  WriteFieldValue(definition, record, empty, calculated, value);
}

void TCursorFields::GetPhysicalField(std::int32_t fieldNo, std::span<const std::uint8_t> record, bool& isNull,
                                     std::span<std::uint8_t> value) const {
  // Goes by the table's own definitions, where GetField goes by the cursor's list.
  ReadFieldValue(GetPhysicalFieldDef(fieldNo), record, isNull, value);
}

void TCursorFields::PutPhysicalField(std::int32_t fieldNo, std::span<std::uint8_t> record, bool empty,
                                     const TFieldValue& value) {
  const TFieldDefinition& definition = GetPhysicalFieldDef(fieldNo);
  CheckNewValue(definition, value);
  // The false means that a field marked calculated in the table's own definition is not written.
  WriteFieldValue(definition, record, empty, false, value);
}

// ---------------------------------------------------------------------------
// Calculated fields

void TCursorFields::SetCalculatedExpression(std::int32_t position, std::unique_ptr<TExpToken> tree) {
  // Takes over the tree. The list must have been built already, since the position is checked
  // against it.
  if (position < 1 || position > FieldCount()) RaiseFieldNumber(position);
  const auto index = static_cast<std::size_t>(position) - 1;
  // Grown only as far as needed: position 5 on an empty vector makes 5 entries, the first 4 of
  // them null. Code that walks the vector has to allow for null entries and for fewer entries than
  // fields.
  if (Expressions.size() <= index) Expressions.resize(index + 1);
  Expressions[index] = std::move(tree);
  // Marks the cursor's copy of the definition; the table's own is not changed.
  FieldDefs[index].Calculated = true;
  CalculatedFields = true;
}

TExpToken* TCursorFields::CalculatedExpression(std::int32_t position) const {
  // A field beyond the last attached tree has no entry at all, so the bound is the size of
  // Expressions, not the field count.
  if (position < 1 || static_cast<std::size_t>(position) > Expressions.size()) return nullptr;
  return Expressions[static_cast<std::size_t>(position) - 1].get();
}

void TCursorFields::CalcFields(std::span<std::uint8_t> record) {
  // Also returns while GetCalcFieldValue holds the flag, so a write made during a column read does
  // not evaluate the trees again.
  if (!CalculatedFields || Duziderov) return;
  // A view of the same bytes the results are written to. Fields are evaluated in list order, so
  // the tree of field 4 can read the new value of field 3, while field 3 would read the old value
  // of field 4.
  const std::span<const std::uint8_t> source = record;
  // RecordContext is the address of the span, not of the record bytes. GetColumnValue casts it
  // back to exactly this type, so the two must change together, and source must outlive the
  // evaluations.
  const TEvaluationContext context{
      .RecordContext = &source, .Columns = static_cast<TExpressionBinding*>(this), .Locale = LocaleId};
  for (std::size_t i = 0; i < FieldDefs.size() && i < Expressions.size(); ++i) {
    const TFieldDefinition& definition = FieldDefs[i];
    TExpToken* tree = Expressions[i].get();
    if (!definition.Calculated || tree == nullptr) continue;
    EvaluateExpression(*tree, context);
    if (tree->IsNull) {
      // Null results take the same way as values, so the field's old bytes are zeroed along with
      // its presence byte.
      WriteFieldValue(definition, record, false, true, std::nullopt);
      continue;
    }
    // The SQL engine gives a calculated column its expression's type; a
    // value of another type would be stored as bytes of the wrong form.
    if (tree->DataType != definition.DataType || definition.DataType == TDataType::Blob) {
      // A BLOB result ends here even when the types agree; only a null one gets by, through the
      // branch above.
      State.RaiseError(BRISEL_SQLEXEC, {.ErrorMessage = "The expression of the calculated field '" +
                                                        definition.FieldName + "' of the table '" +
                                                        State.GetDisplayName() + "' gives a value of another type"});
    }
    // A string passes the size of its actual data, in which WriteString finds the end. Other types
    // pass their buffer size, which has to reach PhysicalSize or WriteFieldValue refuses the
    // value.
    const std::size_t size = static_cast<std::size_t>(definition.DataType == TDataType::String ? tree->GetDataSize()
                                                                                               : tree->GetBufferSize());
    WriteFieldValue(definition, record, false, true, std::span<const std::uint8_t>(tree->GetValue(), size));
  }
}

bool TCursorFields::GetCalcFieldValue(std::span<const std::uint8_t> record, TExpToken& node) {
  // A call made while another is still reading leaves node untouched and still returns true.
  if (Duziderov) return true;
  const TFlagScope reading(Duziderov);

  // The node's number is looked up among the table's physical fields, not in the cursor's list.
  const TFieldDefinition& definition = GetPhysicalFieldDef(node.FieldNumber);
  bool isNull = false;
  // Gets the null flag only, but checks the field's bounds as well, which the pointer into the
  // record below relies on.
  ReadFieldValue(definition, record, isNull, {});
  node.IsNull = isNull;
  const std::uint8_t* stored = record.data() + definition.Offset + (IsBuiltInField(definition) ? 0 : 1);
  switch (definition.DataType) {
    case TDataType::Blob: {
      std::vector<std::uint8_t> data;
      if (!isNull) data = Blobs.ReadBlobValue(node.FieldNumber, record, true, TCursorBlobs::ReadMode);
      // A memo is a text: it ends with a zero byte.
      const bool memo = definition.SubType == TSubType::Memo;
      // The size counts the ending zero: a memo of 5 bytes gives 6, a null or empty one gives 1.
      // Other BLOBs have no zero added, and their size is 0 when null.
      node.SetDataSize(static_cast<std::int32_t>(data.size() + (memo ? 1 : 0)));
      if (!data.empty()) std::memcpy(node.GetValue(), data.data(), data.size());
      if (memo) node.GetValue()[data.size()] = 0;
      break;
    }
    case TDataType::String:
      if (definition.SubType != TSubType::WideChar) {
        // The search stops at the field's size, so a text that fills the field without a zero is
        // still read whole and gets its zero in the node.
        const std::size_t length = strnlen(reinterpret_cast<const char*>(stored), definition.PhysicalSize);
        node.SetDataSize(static_cast<std::int32_t>(length + 1));
        std::memcpy(node.GetValue(), stored, length);
        node.GetValue()[length] = 0;
        break;
      }
      // Two-byte characters: the stored bytes, terminator included.
      [[fallthrough]];
    default:
      // Fixed-size values are copied even when null; node.IsNull is what tells them apart.
      node.SetDataSize(definition.PhysicalSize);
      std::memcpy(node.GetValue(), stored, definition.PhysicalSize);
      break;
  }
  return true;
}

void TCursorFields::GetColumnValue(const void* recordContext, TExpToken& column) {
  // The evaluator hands back the context it was given; a null one means there is no record to read
  // from.
  if (recordContext == nullptr) State.RaiseError(BRISEL_NOCURRREC);
  GetCalcFieldValue(*static_cast<const std::span<const std::uint8_t>*>(recordContext), column);
}

}  // namespace brisel
