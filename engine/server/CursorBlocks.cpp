// The reply blocks about a server's cursor, and the check of table names.
#include "engine/server/CursorBlocks.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/DataTable.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/RecordMessages.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

void RequireOpenTable(const TDataCursor& cursor) {
  if (cursor.Table() == nullptr) RaiseError(BRISEL_REMOTEINVREQUEST);
}

void ReadClientPosition(TFieldReader& in, TDataCursor& cursor) {
  RestoreClientPosition(cursor, ReadMessage<TCursorPosition>(in, static_cast<std::size_t>(cursor.GetBookmarkSize())));
}

void RestoreClientPosition(TDataCursor& cursor, const TCursorPosition& position) {
  cursor.RestorePosition(position.Bookmark, position.BeforeFirst, position.AfterLast);
}

TCursorStateBlock CursorState(TDataCursor& cursor) {
  std::array<std::uint8_t, MaxIndexKeySize> bookmark{};
  const auto size = static_cast<std::size_t>(cursor.GetBookmarkSize());
  cursor.GetBookmark(bookmark);
  return {.RecNo = cursor.GetRecNo(),
          .PhysicalRecNo = cursor.GetPhysicalRecNo(),
          .RecordCount = cursor.GetRecordCount(),
          .PhysicalRecordCount = cursor.Definitions().GetPhysicalRecordCount(),
          .LastAutoIncValue = cursor.GetLastAutoIncValue(),
          .LastUpdated = cursor.Definitions().GetLastUpdated(),
          .TotalRecordCount = cursor.GetTotalRecordCount(),
          .Position = {.Bookmark = {bookmark.begin(), bookmark.begin() + static_cast<std::ptrdiff_t>(size)},
                       .BeforeFirst = cursor.Navigation().BeforeFirst(),
                       .AfterLast = cursor.Navigation().AfterLast()}};
}

void WriteCursorState(TFieldWriter& out, TDataCursor& cursor) { CursorState(cursor).Write(out); }

namespace {

TRowCounts RowCountsOf(TDataCursor& cursor) {
  return {.RecordCount = cursor.GetRecordCount(),
          .PhysicalRecordCount = cursor.Definitions().GetPhysicalRecordCount(),
          .LastAutoIncValue = cursor.GetLastAutoIncValue(),
          .TotalRecordCount = cursor.GetTotalRecordCount(),
          .LastUpdated = cursor.Definitions().GetLastUpdated()};
}

// Each record is read straight into its row of the reply, and the counts
// go along only when they differ from the row's before. The rows are read
// under the caller's read hold, one committed state of the table: its
// counts are read with the first row, and only the cursor's own count
// (which a filter's counting may settle as the rows are read) again with
// each row after.
void WriteCompactRows(TFieldWriter& out, TDataCursor& cursor, bool forward, std::int32_t count, std::size_t maxBytes) {
  const auto recordSize = static_cast<std::size_t>(cursor.GetRecordSize());
  const auto bookmarkSize = static_cast<std::size_t>(cursor.GetBookmarkSize());
  const std::size_t recordAt = CompactRowRecordAt(bookmarkSize);
  const std::size_t start = out.Payload().size();
  std::optional<TRowCounts> sent;
  std::uint16_t result = 0;
  for (std::int32_t i = 0; i < count && result == 0 && out.Payload().size() - start < maxBytes; ++i) {
    const std::span<std::uint8_t> row = out.BeginField(CompactRowRoom(bookmarkSize, recordSize));
    result = forward ? cursor.GetNextRecord(row.subspan(recordAt, recordSize))
                     : cursor.GetPriorRecord(row.subspan(recordAt, recordSize));
    cursor.GetBookmark(row.subspan(CompactRowHeadBytes, bookmarkSize));
    TRowCounts counts;
    if (sent) {
      counts = *sent;
      counts.RecordCount = cursor.GetRecordCount();
    } else {
      counts = RowCountsOf(cursor);
    }
    const bool changed = !sent || counts != *sent;
    sent = counts;
    out.EndField(FinishCompactRow(row,
                                  {.Result = result,
                                   .BeforeFirst = cursor.Navigation().BeforeFirst(),
                                   .AfterLast = cursor.Navigation().AfterLast(),
                                   .RecNo = cursor.GetRecNo(),
                                   .PhysicalRecNo = cursor.GetPhysicalRecNo()},
                                  bookmarkSize, changed ? &counts : nullptr, result == 0 ? recordSize : 0));
  }
}

}  // namespace

void WriteFetchedRecords(TFieldWriter& out, TDataCursor& cursor, bool forward, std::int32_t count, std::size_t maxBytes,
                         TRowForm form) {
  // The client keeps the records read ahead: its position will differ from
  // the server's, so the next one it sends is applied.
  if (count > 1) cursor.SetPositionRestored(false);
  // Other sessions of this server write the files under the table object
  // this session holds open: the read looks at the files first and reads
  // the whole block as one view of them.
  TCursorReadHold hold(cursor);
  if (form == TRowForm::Compact) {
    WriteCompactRows(out, cursor, forward, count, maxBytes);
    return;
  }
  TRecordReply reply{.Record = std::vector<std::uint8_t>(static_cast<std::size_t>(cursor.GetRecordSize()))};
  const std::size_t start = out.Payload().size();
  for (std::int32_t i = 0; i < count && reply.Result == 0 && out.Payload().size() - start < maxBytes; ++i) {
    reply.Result = forward ? cursor.GetNextRecord(reply.Record) : cursor.GetPriorRecord(reply.Record);
    reply.State = CursorState(cursor);
    reply.Write(out);
  }
}

void WriteTableDescription(TFieldWriter& out, TDataCursor& cursor, bool readOnly, bool withPassword) {
  TDataTable& table = *cursor.Table();
  TTableDescriptionReply description{.ReadOnly = readOnly || cursor.ReadOnly(), .Password = cursor.GetPassword()};
  description.Table.ReadOnlyMedia = cursor.ReadOnlyMedia();
  table.GetDataHeader(description.Table.DataHeader);
  const std::int32_t fieldCount = table.DataFile().GetFieldCount();
  for (std::int32_t position = 1; position <= fieldCount; ++position)
    description.Table.Fields.push_back(cursor.GetPhysicalFieldDefByPosition(position));
  table.GetIndexHeader(description.Table.IndexHeader);
  const std::int32_t indexCount = table.IndexFile().GetIndexCount();
  for (std::int32_t n = 0; n <= indexCount; ++n) description.Table.Indexes.push_back(cursor.GetIndexDef(n));
  description.Table.TextIndex = cursor.GetIndexDef(TextIndexNumber);
  if (table.BlobFileInUse()) table.GetBlobHeader(description.Table.BlobHeader);
  description.Write(out, withPassword);
}

std::string ReadTableName(TFieldReader& in) { return CheckedTableName(in.Text()); }

std::string CheckedTableName(std::string name) {
  if (!IsValidTableName(name) || name.find(':') != std::string::npos) RaiseError(BRISEL_REMOTEINVREQUEST);
  return name;
}

}  // namespace brisel
