/*
 * Encodes and decodes the record-carrying messages whose layout needs more than a plain list of
 * fields: BLOB lists, record-block changes, table descriptions and compact rows. Each Write and
 * its Read must keep the same field order, since nothing on the wire names a field. Lengths and
 * counts that come from the peer are checked or capped before they size a buffer, a view or a
 * loop.
 */
#include "engine/wire/RecordMessages.h"

#include <algorithm>
#include <cstring>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"

namespace brisel {

// Const because only the referenced count changes. The bound on the whole block comes first, as
// the records and keys that follow are sized from this count.
void TBlockCount::Read(TFieldReader& r) const {
  Count = r.Int();
  if (Count < 0 || BlockBytes(Count, EntryBytes) > static_cast<std::size_t>(MaxMessageSize))
    RaiseError(BRISEL_REMOTEINVREQUEST);
}

void TBlobBytes::Write(TFieldWriter& w) const {
  w.Int(static_cast<std::int32_t>(Bytes.size()));
  // An empty BLOB is its zero length alone with no field after it, so Read must not look for one.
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

// No count is sent: the payload's end closes the list, so this can only be a message's last item.
void TBlobBytesToTheEnd::Write(TFieldWriter& w) const {
  for (std::vector<std::uint8_t>& bytes : Blobs) BlobBytes(bytes).Write(w);
}
// Entries are appended to whatever Blobs already holds.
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
    // A plain value takes its physical size plus the presence byte, so a 4-byte field has a 5-byte
    // entry.
    Exactly(field.Value, blob ? BlockBlobEntrySize : std::size_t{definition.PhysicalSize} + 1).Read(r);
    if (!blob) continue;
    // The length follows the status byte. A BLOB's field is read even when this is 0, unlike in
    // TBlobBytes, so a writer sets BlobBytes for an empty BLOB too.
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
  // No count goes ahead of the definitions. The reader takes it from the data header, which must
  // therefore agree with Table.Fields and be sent earlier.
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
  // Runs to indexCount inclusive because the primary index comes before the secondary ones: a
  // header count of 2 means three definitions.
  for (std::int32_t n = 0; n <= indexCount; ++n) Table.Indexes.push_back(ReadIndexDefinition(r));
  Table.TextIndex = ReadIndexDefinition(r);
  r.Fixed(Table.BlobHeader.data(), Table.BlobHeader.size());
}

// --- compact rows

namespace {

constexpr std::uint8_t RowBeforeFirst = 1;
constexpr std::uint8_t RowAfterLast = 2;
constexpr std::uint8_t RowCounts = 4;

}  // namespace

// The row needs room for the counts even before the record moves. With an 8-byte bookmark the
// record stands at 21; with counts it moves to 45, and a 100-byte record gives a length of 145,
// against 121 without them.
std::size_t FinishCompactRow(std::span<std::uint8_t> row, const TCompactRowHead& head, std::size_t bookmarkSize,
                             const TRowCounts* counts, std::size_t recordSize) {
  std::uint8_t* p = row.data();
  StoreUInt16(p, head.Result);
  p[2] = static_cast<std::uint8_t>((head.BeforeFirst ? RowBeforeFirst : 0) | (head.AfterLast ? RowAfterLast : 0) |
                                   (counts != nullptr ? RowCounts : 0));
  StoreInt32(p + 3, head.RecNo);
  StoreInt32(p + 7, head.PhysicalRecNo);
  StoreUInt16(p + 11, static_cast<std::uint16_t>(bookmarkSize));
  std::size_t at = CompactRowRecordAt(bookmarkSize);
  if (counts != nullptr) {
    // The record moves before the counts are stored, as they would overwrite its first 24 bytes.
    // The two ranges overlap when it is longer than that, hence memmove.
    if (recordSize != 0) std::memmove(p + at + CompactRowCountsBytes, p + at, recordSize);
    StoreInt32(p + at, counts->RecordCount);
    StoreInt32(p + at + 4, counts->PhysicalRecordCount);
    StoreInt32(p + at + 8, counts->LastAutoIncValue);
    StoreInt32(p + at + 12, counts->TotalRecordCount);
    StoreDouble(p + at + 16, counts->LastUpdated);
    at += CompactRowCountsBytes;
  }
  return at + recordSize;
}

TCompactRow ReadCompactRow(std::span<const std::uint8_t> row, std::size_t maxBookmark, std::size_t maxRecord,
                           TRowCounts& counts) {
  if (row.size() < CompactRowHeadBytes) RaiseError(BRISEL_REMOTEINVREQUEST);
  const std::uint8_t* p = row.data();
  const std::uint8_t flags = p[2];
  if ((flags & ~(RowBeforeFirst | RowAfterLast | RowCounts)) != 0) RaiseError(BRISEL_REMOTEINVREQUEST);
  TCompactRow read;
  read.Head = {.Result = LoadUInt16(p),
               .BeforeFirst = (flags & RowBeforeFirst) != 0,
               .AfterLast = (flags & RowAfterLast) != 0,
               .RecNo = LoadInt32(p + 3),
               .PhysicalRecNo = LoadInt32(p + 7)};
  const std::size_t bookmarkSize = LoadUInt16(p + 11);
  std::size_t at = CompactRowRecordAt(bookmarkSize);
  read.HasCounts = (flags & RowCounts) != 0;
  // Checked before any view is cut or count loaded: an 8-byte bookmark with counts needs at least
  // 45 bytes.
  if (bookmarkSize > maxBookmark || at + (read.HasCounts ? CompactRowCountsBytes : 0) > row.size())
    RaiseError(BRISEL_REMOTEINVREQUEST);
  read.Bookmark = row.subspan(CompactRowHeadBytes, bookmarkSize);
  // A row without counts leaves the caller's as they were, so passing the same object for each row
  // carries the last ones forward.
  if (read.HasCounts) {
    counts = {.RecordCount = LoadInt32(p + at),
              .PhysicalRecordCount = LoadInt32(p + at + 4),
              .LastAutoIncValue = LoadInt32(p + at + 8),
              .TotalRecordCount = LoadInt32(p + at + 12),
              .LastUpdated = LoadDouble(p + at + 16)};
    at += CompactRowCountsBytes;
  }
  // The record has no length of its own: it is whatever remains, possibly nothing.
  read.Record = row.subspan(at);
  if (read.Record.size() > maxRecord) RaiseError(BRISEL_REMOTEINVREQUEST);
  return read;
}

}  // namespace brisel
