/*
 * Keeps a table's rows back to back in one byte buffer and hands single column values to
 * expression nodes. The constructor fixes the record layout, AddRow appends a record, the setters
 * write into it by row and field, and GetColumnValue reads it back through the record pointer that
 * the evaluation passes. Every column offset counts from the start of a record, so that pointer
 * must come from Record of the same source. The records share one growing buffer, so fetch the
 * pointer after the last AddRow or Reserve, either of which may move it.
 */
#include "engine/expr/MemoryRowSource.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ValueConversion.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleText.h"

namespace brisel {
namespace {

using DT = TDataType;

// Texts: Strings and memos carry a terminator inside their size.
constexpr bool IsTextColumn(const TMemoryColumn& c) {
  return c.DataType == DT::String || (c.DataType == DT::Blob && c.SubType == TSubType::Memo);
}

}  // namespace

TMemoryRowSource::TMemoryRowSource(std::string tableName, std::vector<TMemoryColumn> columns)
    : TableName(std::move(tableName)), Columns(std::move(columns)) {
  // Lays the columns out without padding. A String of size 31 followed by an Integer of 4 bytes
  // gives offsets 0 and 32 and a RecordSize of 1 + 31 + 1 + 4 = 37.
  for (TMemoryColumn& c : this->Columns) {
    const std::int32_t width = FixedValueWidth(c.DataType);
    // A fixed-width type ignores the size the caller gave.
    if (width > 0) c.Size = width;
    const bool sized = IsTextColumn(c) || c.DataType == DT::Bytes || c.DataType == DT::VarBytes;
    // A size of at least 1 leaves room for a text's terminator; SetText and GetColumnValue both
    // subtract 1 from it.
    if ((width == 0 && !sized) || c.Size <= 0) RaiseError(BRISEL_INVALIDFLDTYPE, {.FieldName = c.Name});
    Offsets.push_back(RecordSize);
    RecordSize += 1 + static_cast<std::size_t>(c.Size);
  }
}

std::size_t TMemoryRowSource::AddRow() {
  // resize fills the new bytes with zero, and a presence byte of 0 means NULL, so the new row
  // needs no further setup.
  Data.resize(Data.size() + RecordSize);
  return Rows++;
}

void TMemoryRowSource::Reserve(std::size_t rowCount) { Data.reserve(rowCount * RecordSize); }

std::uint8_t* TMemoryRowSource::PresenceAt(std::size_t row, std::size_t field) {
  if (row >= Rows || field >= Columns.size()) RaiseError(BRISEL_OUTOFRANGE, {.TableName = TableName});
  return Data.data() + row * RecordSize + Offsets[field];
}

std::uint8_t* TMemoryRowSource::ValueAt(std::size_t row, std::size_t field) {
  std::uint8_t* presence = PresenceAt(row, field);
  *presence = 1;
  return presence + 1;
}

void TMemoryRowSource::SetNull(std::size_t row, std::size_t field) {
  std::uint8_t* presence = PresenceAt(row, field);
  *presence = 0;
  std::fill_n(presence + 1, Columns[field].Size, std::uint8_t{0});
}

void TMemoryRowSource::SetText(std::size_t row, std::size_t field, std::string_view text) {
  std::uint8_t* value = ValueAt(row, field);
  const auto size = static_cast<std::size_t>(Columns[field].Size);
  // One byte is held back for the terminator, which the fill below writes along with clearing what
  // a longer earlier text left behind.
  const std::size_t length = Utf8CutLength(text, size - 1);
  std::copy_n(text.data(), length, value);
  std::fill(value + length, value + size, std::uint8_t{0});
}

void TMemoryRowSource::SetInteger(std::size_t row, std::size_t field, std::int64_t v) {
  std::uint8_t* value = ValueAt(row, field);
  StoreUIntN(value, static_cast<std::uint64_t>(v), static_cast<std::size_t>(std::min(Columns[field].Size, 8)));
}

void TMemoryRowSource::SetFloat(std::size_t row, std::size_t field, double v) { StoreDouble(ValueAt(row, field), v); }

void TMemoryRowSource::SetCurrency(std::size_t row, std::size_t field, std::int64_t money) {
  if (!StoreBcdValue(money, Columns.at(field).Scale, ValueAt(row, field))) {
    RaiseError(BRISEL_MAXVALERR, {.TableName = TableName, .FieldName = Columns[field].Name});
  }
}

void TMemoryRowSource::SetRaw(std::size_t row, std::size_t field, std::span<const std::uint8_t> bytes) {
  std::uint8_t* value = ValueAt(row, field);
  const auto size = static_cast<std::size_t>(Columns[field].Size);
  const std::size_t count = std::min(bytes.size(), size);
  std::copy_n(bytes.begin(), count, value);
  std::fill(value + count, value + size, std::uint8_t{0});
}

const std::uint8_t* TMemoryRowSource::Record(std::size_t row) const {
  if (row >= Rows) RaiseError(BRISEL_OUTOFRANGE, {.TableName = TableName});
  return Data.data() + row * RecordSize;
}

bool TMemoryRowSource::BindColumn(TExpToken& column) {
  // A column without a table name matches on its own name alone.
  if (!column.TableName.empty() && CompareShortText(column.TableName, TableName) != 0) return false;
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    const TMemoryColumn& c = Columns[i];
    if (CompareShortText(c.Name, column.ColumnName) != 0) continue;
    column.Binding = this;
    // Numbers start at 1 because GetColumnValue takes 0 as not yet bound.
    column.FieldNumber = static_cast<std::uint16_t>(i + 1);
    column.DataType = c.DataType;
    column.SubType = c.SubType;
    column.Scale = c.Scale;
    column.SetDataSize(c.Size);
    return true;
  }
  return false;
}

void TMemoryRowSource::GetColumnValue(const void* recordContext, TExpToken& column) {
  // A node bound to another source is also bound again here, by name.
  if (column.Binding != this || column.FieldNumber == 0 || column.FieldNumber > Columns.size()) {
    if (!BindColumn(column)) {
      RaiseError(BRISEL_INVALIDFIELDNAME, {.TableName = TableName, .FieldName = column.ColumnName});
    }
  }
  if (recordContext == nullptr) RaiseError(BRISEL_NOCURRREC, {.TableName = TableName});
  const std::size_t field = column.FieldNumber - 1u;
  const TMemoryColumn& c = Columns[field];
  const auto* presence = static_cast<const std::uint8_t*>(recordContext) + Offsets[field];
  const std::uint8_t* value = presence + 1;
  column.IsNull = *presence == 0;
  if (IsTextColumn(c)) {
    // A text's size is its length + 1, as the cursor gives it.
    const auto* chars = reinterpret_cast<const char*>(value);
    // A NULL text reads as empty: length 0, size 1. "Box" in a column of size 31 gives length 3
    // and size 4.
    const std::size_t length = column.IsNull ? 0 : strnlen(chars, static_cast<std::size_t>(c.Size) - 1);
    const auto size = static_cast<std::int32_t>(length + 1);
    // The size is set before GetValue is called, so the pointer belongs to a buffer of the right
    // size.
    if (column.GetDataSize() != size) column.SetDataSize(size);
    std::uint8_t* out = column.GetValue();
    std::memcpy(out, value, length);
    out[length] = 0;
  } else {
    if (column.GetDataSize() != c.Size) column.SetDataSize(c.Size);
    std::memcpy(column.GetValue(), value, static_cast<std::size_t>(c.Size));
  }
}

}  // namespace brisel
