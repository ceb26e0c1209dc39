#include "engine/wire/RecordMessages.h"

#include <algorithm>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"

namespace brisel {

void TBlockCount::Read(TFieldReader& r) const {
  Count = r.Int();
  if (Count < 0 || BlockBytes(Count, EntryBytes) > static_cast<std::size_t>(MaxMessageSize))
    RaiseError(BRISEL_REMOTEINVREQUEST);
}

void TBlobBytes::Write(TFieldWriter& w) const {
  w.Int(static_cast<std::int32_t>(Bytes.size()));
  if (!Bytes.empty()) w.Field(Bytes);
}
void TBlobBytes::Read(TFieldReader& r) const {
  const std::int32_t size = r.Int();
  if (size < 0 || size > MaxWireBlobBytes) RaiseError(BRISEL_REMOTEINVREQUEST);
  if (size == 0)
    Bytes.clear();
  else
    Exactly(Bytes, static_cast<std::size_t>(size)).Read(r);
}

void TBlobBytesToTheEnd::Write(TFieldWriter& w) const {
  for (std::vector<std::uint8_t>& bytes : Blobs) BlobBytes(bytes).Write(w);
}
void TBlobBytesToTheEnd::Read(TFieldReader& r) const {
  while (!r.AtEnd()) BlobBytes(Blobs.emplace_back()).Read(r);
}

void TChangeRecordBlockRequest::Write(TFieldWriter& w) const {
  w.Field(Record);
  w.Field(Key);
  for (const TFieldBlockEntry& field : Fields) {
    w.Field(field.Value);
    if (field.BlobBytes) w.Field(*field.BlobBytes);
  }
}
void TChangeRecordBlockRequest::Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize,
                                     std::span<const TFieldDefinition> fields) {
  Exactly(Record, recordSize).Read(r);
  Exactly(Key, keySize).Read(r);
  Fields.clear();
  for (const TFieldDefinition& definition : fields) {
    const bool blob = definition.DataType == TDataType::Blob;
    TFieldBlockEntry& field = Fields.emplace_back();
    Exactly(field.Value, blob ? BlockBlobEntrySize : std::size_t{definition.PhysicalSize} + 1).Read(r);
    if (!blob) continue;
    const std::int32_t length = LoadInt32(field.Value.data() + 1);
    if (length < 0 || length > MaxWireBlobBytes) RaiseError(BRISEL_REMOTEINVREQUEST);
    Exactly(field.BlobBytes.emplace(), static_cast<std::size_t>(length)).Read(r);
  }
}

void TTableDescriptionReply::Write(TFieldWriter& w, bool withPassword) const {
  w.Boolean(ReadOnly);
  w.Boolean(Table.ReadOnlyMedia);
  w.Field(Table.DataHeader);
  if (withPassword) w.Text(Password);
  for (const TFieldDefinition& field : Table.Fields) WriteFieldDefinition(w, field);
  w.Field(Table.IndexHeader);
  for (const TIndexDefinition& index : Table.Indexes) WriteIndexDefinition(w, index);
  WriteIndexDefinition(w, Table.TextIndex);
  w.Field(Table.BlobHeader);
}
void TTableDescriptionReply::Read(TFieldReader& r, bool withPassword) {
  ReadOnly = r.Boolean();
  Table.ReadOnlyMedia = r.Boolean();
  r.Fixed(Table.DataHeader.data(), Table.DataHeader.size());
  Password = withPassword ? r.Text() : std::string();
  const std::int32_t fieldCount = LoadUInt16(Table.DataHeader.data() + DataHeaderOffsets::FieldCount);
  if (fieldCount > MaxFieldCount) RaiseError(BRISEL_REMOTEINVREQUEST);
  Table.Fields.clear();
  for (std::int32_t i = 0; i < fieldCount; ++i) Table.Fields.push_back(ReadDescribedFieldDefinition(r));
  r.Fixed(Table.IndexHeader.data(), Table.IndexHeader.size());
  const std::int32_t indexCount =
      std::min<std::int32_t>(Table.IndexHeader[IndexHeaderOffsets::IndexCount], MaxSecondaryIndexes);
  Table.Indexes.clear();
  for (std::int32_t n = 0; n <= indexCount; ++n) Table.Indexes.push_back(ReadIndexDefinition(r));
  Table.TextIndex = ReadIndexDefinition(r);
  r.Fixed(Table.BlobHeader.data(), Table.BlobHeader.size());
}

}  // namespace brisel
