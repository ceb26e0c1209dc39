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
constexpr bool IsTextColumn(const TMemoryColumn& C) {
  return C.DataType == DT::String || (C.DataType == DT::Blob && C.SubType == TSubType::Memo);
}

}  // namespace

TMemoryRowSource::TMemoryRowSource(std::string TableName, std::vector<TMemoryColumn> Columns)
    : TableName(std::move(TableName)), Columns(std::move(Columns)) {
  for (TMemoryColumn& C : this->Columns) {
    const std::int32_t Width = FixedValueWidth(C.DataType);
    if (Width > 0) C.Size = Width;
    const bool Sized = IsTextColumn(C) || C.DataType == DT::Bytes || C.DataType == DT::VarBytes;
    if ((Width == 0 && !Sized) || C.Size <= 0) RaiseError(BRISEL_INVALIDFLDTYPE, {.FieldName = C.Name});
    Offsets.push_back(RecordSize);
    RecordSize += 1 + static_cast<std::size_t>(C.Size);
  }
}

std::size_t TMemoryRowSource::AddRow() {
  Data.resize(Data.size() + RecordSize);
  return Rows++;
}

void TMemoryRowSource::Reserve(std::size_t RowCount) { Data.reserve(RowCount * RecordSize); }

std::uint8_t* TMemoryRowSource::PresenceAt(std::size_t Row, std::size_t Field) {
  if (Row >= Rows || Field >= Columns.size()) RaiseError(BRISEL_OUTOFRANGE, {.TableName = TableName});
  return Data.data() + Row * RecordSize + Offsets[Field];
}

std::uint8_t* TMemoryRowSource::ValueAt(std::size_t Row, std::size_t Field) {
  std::uint8_t* Presence = PresenceAt(Row, Field);
  *Presence = 1;
  return Presence + 1;
}

void TMemoryRowSource::SetNull(std::size_t Row, std::size_t Field) {
  std::uint8_t* Presence = PresenceAt(Row, Field);
  *Presence = 0;
  std::fill_n(Presence + 1, Columns[Field].Size, std::uint8_t{0});
}

void TMemoryRowSource::SetText(std::size_t Row, std::size_t Field, std::string_view Text) {
  std::uint8_t* Value = ValueAt(Row, Field);
  const auto Size = static_cast<std::size_t>(Columns[Field].Size);
  const std::size_t Length = Utf8CutLength(Text, Size - 1);
  std::copy_n(Text.data(), Length, Value);
  std::fill(Value + Length, Value + Size, std::uint8_t{0});
}

void TMemoryRowSource::SetInteger(std::size_t Row, std::size_t Field, std::int64_t V) {
  std::uint8_t* Value = ValueAt(Row, Field);
  StoreUIntN(Value, static_cast<std::uint64_t>(V), static_cast<std::size_t>(std::min(Columns[Field].Size, 8)));
}

void TMemoryRowSource::SetFloat(std::size_t Row, std::size_t Field, double V) {
  StoreDouble(ValueAt(Row, Field), V);
}

void TMemoryRowSource::SetCurrency(std::size_t Row, std::size_t Field, std::int64_t Money) {
  if (!StoreBcdValue(Money, Columns.at(Field).Scale, ValueAt(Row, Field))) {
    RaiseError(BRISEL_MAXVALERR, {.TableName = TableName, .FieldName = Columns[Field].Name});
  }
}

void TMemoryRowSource::SetRaw(std::size_t Row, std::size_t Field, std::span<const std::uint8_t> Bytes) {
  std::uint8_t* Value = ValueAt(Row, Field);
  const auto Size = static_cast<std::size_t>(Columns[Field].Size);
  const std::size_t Count = std::min(Bytes.size(), Size);
  std::copy_n(Bytes.begin(), Count, Value);
  std::fill(Value + Count, Value + Size, std::uint8_t{0});
}

const std::uint8_t* TMemoryRowSource::Record(std::size_t Row) const {
  if (Row >= Rows) RaiseError(BRISEL_OUTOFRANGE, {.TableName = TableName});
  return Data.data() + Row * RecordSize;
}

bool TMemoryRowSource::BindColumn(TExpToken& Column) {
  if (!Column.TableName.empty() && CompareShortText(Column.TableName, TableName) != 0) return false;
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    const TMemoryColumn& C = Columns[i];
    if (CompareShortText(C.Name, Column.ColumnName) != 0) continue;
    Column.Binding = this;
    Column.FieldNumber = static_cast<std::uint16_t>(i + 1);
    Column.DataType = C.DataType;
    Column.SubType = C.SubType;
    Column.Scale = C.Scale;
    Column.SetDataSize(C.Size);
    return true;
  }
  return false;
}

void TMemoryRowSource::GetColumnValue(const void* RecordContext, TExpToken& Column) {
  if (Column.Binding != this || Column.FieldNumber == 0 || Column.FieldNumber > Columns.size()) {
    if (!BindColumn(Column)) {
      RaiseError(BRISEL_INVALIDFIELDNAME, {.TableName = TableName, .FieldName = Column.ColumnName});
    }
  }
  if (RecordContext == nullptr) RaiseError(BRISEL_NOCURRREC, {.TableName = TableName});
  const std::size_t Field = Column.FieldNumber - 1u;
  const TMemoryColumn& C = Columns[Field];
  const auto* Presence = static_cast<const std::uint8_t*>(RecordContext) + Offsets[Field];
  const std::uint8_t* Value = Presence + 1;
  Column.IsNull = *Presence == 0;
  if (IsTextColumn(C)) {
    // A text's size is its length + 1, as the cursor gives it.
    const auto* Chars = reinterpret_cast<const char*>(Value);
    const std::size_t Length = Column.IsNull ? 0 : strnlen(Chars, static_cast<std::size_t>(C.Size) - 1);
    const auto Size = static_cast<std::int32_t>(Length + 1);
    if (Column.GetDataSize() != Size) Column.SetDataSize(Size);
    std::uint8_t* Out = Column.GetValue();
    std::memcpy(Out, Value, Length);
    Out[Length] = 0;
  } else {
    if (Column.GetDataSize() != C.Size) Column.SetDataSize(C.Size);
    std::memcpy(Column.GetValue(), Value, static_cast<std::size_t>(C.Size));
  }
}

}  // namespace brisel
