#include "engine/wire/RecordMessages.h"

#include <algorithm>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"

namespace brisel {

namespace {

// A state in a reply: its bookmark at most the longest key with its
// record number.
TCursorStateBlock ReadState(TFieldReader& r) {
  return ReadMessage<TCursorStateBlock>(r, MaxKeyLength + static_cast<std::size_t>(KeySuffixSize));
}

// A BLOB's bytes as a record's messages carry them: their length, then the
// bytes unless there are none.
void WriteBlobBytes(TFieldWriter& w, std::span<const std::uint8_t> bytes) {
  w.Int(static_cast<std::int32_t>(bytes.size()));
  if (!bytes.empty()) w.Field(bytes);
}
std::vector<std::uint8_t> ReadBlobBytes(TFieldReader& r) {
  const std::int32_t size = r.Int();
  if (size < 0 || size > MaxWireBlobBytes) RaiseError(BRISEL_REMOTEINVREQUEST);
  if (size == 0) return {};
  return ReadExactBytes(r, static_cast<std::size_t>(size));
}

void WriteBlobUpdates(TFieldWriter& w, const std::vector<TBlobUpdate>& blobs) {
  w.Int(static_cast<std::int32_t>(blobs.size()));
  for (const TBlobUpdate& blob : blobs) {
    w.Int(blob.Handle);
    w.Int(1);
    WriteBlobBytes(w, blob.Content);
  }
}
std::vector<TBlobUpdate> ReadBlobUpdates(TFieldReader& r) {
  const std::int32_t count = r.Int();
  if (count < 0 || count > MaxBlobUpdates) RaiseError(BRISEL_REMOTEINVREQUEST);
  std::vector<TBlobUpdate> blobs(static_cast<std::size_t>(count));
  for (TBlobUpdate& blob : blobs) {
    blob.Handle = r.Int();
    r.Int();  // the client's pending state: the BLOB is modified now
    blob.Content = ReadBlobBytes(r);
  }
  return blobs;
}

// The number of entries a block of records and keys holds; refused when it
// is negative or the block would not fit in a message.
std::int32_t ReadBlockCount(TFieldReader& r, std::size_t entryBytes) {
  const std::int32_t count = r.Int();
  if (count < 0 || static_cast<std::size_t>(count) * entryBytes > static_cast<std::size_t>(MaxMessageSize))
    RaiseError(BRISEL_REMOTEINVREQUEST);
  return count;
}

}  // namespace

void TRecordReply::Write(TFieldWriter& w) const {
  w.Word(Result);
  State.Write(w);
  w.Field(Record);
}
void TRecordReply::Read(TFieldReader& r, std::size_t recordSize) {
  Result = r.Word();
  State = ReadState(r);
  Record = ReadBytes(r, recordSize);
}

void TGetCurrentRecordRequest::Write(TFieldWriter& w) const {
  w.Field(Record);
  w.Boolean(Lock);
}
void TGetCurrentRecordRequest::Read(TFieldReader& r, std::size_t recordSize) {
  Record = ReadExactBytes(r, recordSize);
  Lock = r.Boolean();
}

void TSetToCursorRequest::Write(TFieldWriter& w) const {
  w.UInt(Other);
  OtherPosition.Write(w);
}
void TSetToCursorRequest::Read(TFieldReader& r, const std::function<std::size_t(std::uint32_t)>& bookmarkSizeOf) {
  Other = r.UInt();
  OtherPosition.Read(r, bookmarkSizeOf(Other));
}

void TCloneRecordReply::Write(TFieldWriter& w) const {
  Clone.Write(w);
  for (const std::vector<std::uint8_t>& content : BlobContents) WriteBlobBytes(w, content);
}
void TCloneRecordReply::Read(TFieldReader& r, std::size_t recordSize) {
  Clone.Read(r, recordSize);
  BlobContents.clear();
  while (!r.AtEnd()) BlobContents.push_back(ReadBlobBytes(r));
}

void TAppendRecordRequest::Write(TFieldWriter& w) const {
  w.Field(Record);
  w.Boolean(Reposition);
  WriteBlobUpdates(w, Blobs);
}
void TAppendRecordRequest::Read(TFieldReader& r, std::size_t recordSize) {
  Record = ReadExactBytes(r, recordSize);
  Reposition = r.Boolean();
  Blobs = ReadBlobUpdates(r);
}

void TAppendRecordReply::Write(TFieldWriter& w) const {
  State.Write(w);
  if (RecordNo) w.Int(*RecordNo);
}
void TAppendRecordReply::Read(TFieldReader& r) {
  State = ReadState(r);
  RecordNo = r.AtEnd() ? std::nullopt : std::optional(r.Int());
}

void TModifyRecordRequest::Write(TFieldWriter& w) const {
  w.Field(Record);
  w.Boolean(Unlock);
  w.Boolean(Reposition);
  WriteBlobUpdates(w, Blobs);
}
void TModifyRecordRequest::Read(TFieldReader& r, std::size_t recordSize) {
  Record = ReadExactBytes(r, recordSize);
  Unlock = r.Boolean();
  Reposition = r.Boolean();
  Blobs = ReadBlobUpdates(r);
}

void TReadRecordBlockReply::Write(TFieldWriter& w) const {
  w.Word(Result);
  State.Write(w);
  w.Int(Count);
  w.Field(Records);
  w.Field(Keys);
}
void TReadRecordBlockReply::Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize, std::int32_t maxCount) {
  Result = r.Word();
  State = ReadState(r);
  Count = std::clamp(r.Int(), 0, std::max(maxCount, 0));
  Records = ReadBytes(r, static_cast<std::size_t>(Count) * recordSize);
  Keys = ReadBytes(r, static_cast<std::size_t>(Count) * keySize);
}

void TRecordBlockRequest::Write(TFieldWriter& w) const {
  w.Int(Count);
  w.Field(Records);
  w.Field(Keys);
}
void TRecordBlockRequest::Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize) {
  Count = ReadBlockCount(r, recordSize + keySize);
  Records = ReadExactBytes(r, static_cast<std::size_t>(Count) * recordSize);
  Keys = ReadExactBytes(r, static_cast<std::size_t>(Count) * keySize);
}

void TRefreshRecordBlockReply::Write(TFieldWriter& w) const {
  State.Write(w);
  w.Field(Records);
  w.Field(Keys);
}
void TRefreshRecordBlockReply::Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize, std::int32_t count) {
  const auto n = static_cast<std::size_t>(std::max(count, 0));
  State = ReadState(r);
  Records = ReadBytes(r, n * recordSize);
  Keys = ReadBytes(r, n * keySize);
}

void TDeleteRecordBlockReply::Write(TFieldWriter& w) const {
  State.Write(w);
  w.Int(Done);
  w.Field(Records);
}
void TDeleteRecordBlockReply::Read(TFieldReader& r, std::size_t recordSize, std::int32_t count) {
  State = ReadState(r);
  Done = r.Int();
  Records = ReadBytes(r, static_cast<std::size_t>(std::max(count, 0)) * recordSize);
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
  Record = ReadExactBytes(r, recordSize);
  Key = ReadExactBytes(r, keySize);
  Fields.clear();
  for (const TFieldDefinition& definition : fields) {
    const bool blob = definition.DataType == TDataType::Blob;
    TFieldBlockEntry& field = Fields.emplace_back();
    field.Value = ReadExactBytes(r, blob ? BlockBlobEntrySize : std::size_t{definition.PhysicalSize} + 1);
    if (!blob) continue;
    const std::int32_t length = LoadInt32(field.Value.data() + 1);
    if (length < 0 || length > MaxWireBlobBytes) RaiseError(BRISEL_REMOTEINVREQUEST);
    field.BlobBytes = ReadExactBytes(r, static_cast<std::size_t>(length));
  }
}

void TChangeRecordBlockReply::Write(TFieldWriter& w) const {
  State.Write(w);
  w.Int(Result);
  w.Field(Record);
  w.Field(Key);
}
void TChangeRecordBlockReply::Read(TFieldReader& r, std::size_t recordSize, std::size_t keySize) {
  State = ReadState(r);
  Result = r.Int();
  Record = ReadBytes(r, recordSize);
  Key = ReadBytes(r, keySize);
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
