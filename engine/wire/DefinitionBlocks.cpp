/*
 * Converts field definitions, index definitions and statement parameters between memory and wire
 * fields. Definitions pass through fixed-size byte arrays, and the readers then reset members that
 * a peer has no say in. A parameter block sends its definitions first, because the reader needs
 * each one's type and size to read the value that belongs to it. Reading takes the fields in the
 * order they were written, and input that fails a check raises an error instead of giving a
 * partial result.
 */
#include "engine/wire/DefinitionBlocks.h"

#include <array>
#include <cstring>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"

namespace brisel {

namespace {

constexpr std::size_t BlobHeadSize = 9;  // presence, length, slot

[[noreturn]] void Invalid() { RaiseError(BRISEL_REMOTEINVREQUEST); }

// The value bytes a parameter of a fixed-size type takes; 0 for the types
// whose size the definition gives.
std::uint16_t FixedValueSize(const TFieldDefinition& field) {
  switch (field.DataType) {
    case TDataType::String:
    case TDataType::Bytes:
    case TDataType::VarBytes:
    case TDataType::None: return 0;
    default: {
      // Sized on a copy, so that the caller can still compare the size the peer stated with the
      // one the type demands.
      TFieldDefinition sized = field;
      UpdateFieldPhysicalSize(sized);
      return sized.PhysicalSize;
    }
  }
}

}  // namespace

void WriteFieldDefinition(TFieldWriter& w, const TFieldDefinition& field) {
  std::array<std::uint8_t, FieldDefinitionSize> bytes{};
  EncodeFieldDefinition(field, bytes);
  w.Field(bytes.data(), bytes.size());
}

namespace {

// A definition read off the wire, keeping only what a peer may say of a
// field: the slot of a parsed expression above all is this process's own.
TFieldDefinition ReadStoredFieldDefinition(TFieldReader& r, bool keepHidden) {
  std::array<std::uint8_t, FieldDefinitionSize> bytes{};
  r.Fixed(bytes.data(), bytes.size());
  TDataType type = TDataType::None;
  // The raw byte is tested before decoding, so no definition with an unknown type leaves this
  // function.
  if (!DataTypeFromByte(bytes[FieldDefOffsets::DataType], type)) Invalid();
  TFieldDefinition field = DecodeFieldDefinition(bytes);
  field.Calculated = false;
  field.ExpressionSlot = 0;
  if (!keepHidden) field.HiddenColumn = false;
  field.FoundPosition = 0;
  return field;
}

}  // namespace

TFieldDefinition ReadFieldDefinition(TFieldReader& r) { return ReadStoredFieldDefinition(r, false); }

TFieldDefinition ReadDescribedFieldDefinition(TFieldReader& r) { return ReadStoredFieldDefinition(r, true); }

void WriteFieldDefinitions(TFieldWriter& w, std::span<const TFieldDefinition> fields) {
  w.Word(static_cast<std::uint16_t>(fields.size()));
  for (const TFieldDefinition& field : fields) WriteFieldDefinition(w, field);
}

std::vector<TFieldDefinition> ReadFieldDefinitions(TFieldReader& r) {
  const std::uint16_t count = r.Word();
  // Refused before the reserve, so the peer's count cannot size an allocation beyond MaxWireFields
  // entries.
  if (count > MaxWireFields) Invalid();
  std::vector<TFieldDefinition> fields;
  fields.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) fields.push_back(ReadFieldDefinition(r));
  return fields;
}

void WriteIndexDefinition(TFieldWriter& w, const TIndexDefinition& index) {
  std::array<std::uint8_t, IndexDefinitionSize> bytes{};
  EncodeIndexDefinition(index, bytes);
  w.Field(bytes.data(), bytes.size());
}

TIndexDefinition ReadIndexDefinition(TFieldReader& r) {
  std::array<std::uint8_t, IndexDefinitionSize> bytes{};
  r.Fixed(bytes.data(), bytes.size());
  TIndexDefinition index = DecodeIndexDefinition(bytes);
  if (index.KeyFieldCount > MaxKeyFields) Invalid();
  index.MarkedForRemoval = false;
  return index;
}

void WriteParamBlock(TFieldWriter& w, std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data) {
  // Checked before the count is cast to 16 bits: 65537 would otherwise be sent as 1.
  if (descs.size() > static_cast<std::size_t>(MaxWireFields)) RaiseError(BRISEL_REMOTEINVREQUEST);
  WriteFieldDefinitions(w, descs);
  for (const TFieldDefinition& desc : descs) {
    const std::size_t at = desc.Offset;
    if (desc.DataType != TDataType::Blob) {
      const std::size_t size = std::size_t{desc.PhysicalSize} + 1;
      if (at + size > data.size()) RaiseError(BRISEL_REMOTEINVREQUEST);
      w.Field(data.data() + at, size);
      continue;
    }
    if (at + 5 > data.size()) RaiseError(BRISEL_REMOTEINVREQUEST);
    // The stored length is read only for a present BLOB; an absent one is sent with length 0 and
    // an empty second field.
    const std::int32_t length = data[at] != 0 ? LoadInt32(data.data() + at + 1) : 0;
    // The sign is tested first, since a negative length cast to size_t would become huge and could
    // wrap the sum.
    if (length < 0 || at + 5 + static_cast<std::size_t>(length) > data.size()) RaiseError(BRISEL_REMOTEINVREQUEST);
    std::array<std::uint8_t, BlobHeadSize> head{};
    head[0] = data[at];
    StoreInt32(head.data() + 1, length);
    w.Field(head.data(), head.size());
    w.Field(data.data() + at + 5, static_cast<std::size_t>(length));
  }
}

TParamBlock ReadParamBlock(TFieldReader& r) {
  TParamBlock block{.Descs = ReadFieldDefinitions(r)};
  const auto count = static_cast<std::uint16_t>(block.Descs.size());
  // Each value with its presence byte (a BLOB's with its length), as read.
  std::vector<std::vector<std::uint8_t>> values(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const TFieldDefinition& desc = block.Descs[i];
    std::vector<std::uint8_t>& value = values[i];
    if (desc.DataType != TDataType::Blob) {
      const std::uint16_t fixed = FixedValueSize(desc);
      // A type with a size of its own must state exactly that size; for the others, where
      // FixedValueSize gives 0, MaxRecordSize is the only bound.
      if ((fixed != 0 && desc.PhysicalSize != fixed) || desc.PhysicalSize > MaxRecordSize) Invalid();
      const std::size_t size = std::size_t{desc.PhysicalSize} + 1;
      const auto bytes = r.Field(size);
      if (bytes.size() != size) Invalid();
      value.assign(bytes.begin(), bytes.end());
      // A text always ends within its value.
      if (desc.DataType == TDataType::String && desc.PhysicalSize > 0) value.back() = 0;
      continue;
    }
    std::array<std::uint8_t, BlobHeadSize> head{};
    r.Fixed(head.data(), head.size());
    const std::int32_t length = LoadInt32(head.data() + 1);
    if (length < 0 || length > MaxMessageSize) Invalid();
    const auto bytes = r.Field(static_cast<std::size_t>(length));
    if (bytes.size() != static_cast<std::size_t>(length)) Invalid();
    value.push_back(head[0]);
    // Only the four length bytes are copied on. The slot in bytes 5 to 8 is dropped, which leaves
    // the 5-byte head that WriteParamBlock also expects in its data.
    value.insert(value.end(), head.begin() + 1, head.begin() + 5);
    value.insert(value.end(), bytes.begin(), bytes.end());
  }
  // The client's offsets are not taken: the values are laid out anew, the
  // BLOBs after every other value, so each starts within the 16-bit offset
  // and none reaches into another.
  for (const bool blobs : {false, true})
    for (std::uint16_t i = 0; i < count; ++i) {
      // With a 3-byte BLOB first and a 4-byte value second, the first pass puts the value at
      // offset 0, taking 5 bytes, and the second puts the BLOB at 5, taking 8. Descs keeps its
      // order throughout.
      TFieldDefinition& desc = block.Descs[i];
      if ((desc.DataType == TDataType::Blob) != blobs) continue;
      // Only the start has to fit in 16 bits: the last value may end beyond 65535, but another one
      // after it is refused.
      if (block.Data.size() > 65535) Invalid();
      desc.Offset = static_cast<std::uint16_t>(block.Data.size());
      block.Data.insert(block.Data.end(), values[i].begin(), values[i].end());
    }
  return block;
}

}  // namespace brisel
