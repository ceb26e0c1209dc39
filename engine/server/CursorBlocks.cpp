// The reply blocks about a server's cursor, and the check of table names.
#include "engine/server/CursorBlocks.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/DataTable.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

void RequireOpenTable(const TDataCursor& cursor) {
  if (cursor.Table() == nullptr) RaiseError(BRISEL_REMOTEINVREQUEST);
}

void ReadClientPosition(TFieldReader& in, TDataCursor& cursor) {
  const auto position = ReadMessage<TCursorPosition>(in, static_cast<std::size_t>(cursor.GetBookmarkSize()));
  cursor.RestorePosition(position.Bookmark, position.BeforeFirst, position.AfterLast);
}

void WriteCursorState(TFieldWriter& out, TDataCursor& cursor) {
  std::array<std::uint8_t, MaxIndexKeySize> bookmark{};
  const auto size = static_cast<std::size_t>(cursor.GetBookmarkSize());
  cursor.GetBookmark(bookmark);
  const TCursorStateBlock state{
      .RecNo = cursor.GetRecNo(),
      .PhysicalRecNo = cursor.GetPhysicalRecNo(),
      .RecordCount = cursor.GetRecordCount(),
      .PhysicalRecordCount = cursor.Definitions().GetPhysicalRecordCount(),
      .LastAutoIncValue = cursor.GetLastAutoIncValue(),
      .LastUpdated = cursor.Definitions().GetLastUpdated(),
      .TotalRecordCount = cursor.GetTotalRecordCount(),
      .Position = {.Bookmark = {bookmark.begin(), bookmark.begin() + static_cast<std::ptrdiff_t>(size)},
                   .BeforeFirst = cursor.Navigation().BeforeFirst(),
                   .AfterLast = cursor.Navigation().AfterLast()}};
  state.Write(out);
}

void WriteTableDescription(TFieldWriter& out, TDataCursor& cursor, bool readOnly, bool withPassword) {
  TDataTable& table = *cursor.Table();
  out.Boolean(readOnly || cursor.ReadOnly());
  out.Boolean(cursor.ReadOnlyMedia());
  TTableHeader header{};
  table.GetDataHeader(header);
  out.Field(header.data(), header.size());
  if (withPassword) out.Text(cursor.GetPassword());
  std::array<std::uint8_t, FieldDefinitionSize> definition{};
  const std::int32_t fieldCount = table.DataFile().GetFieldCount();
  for (std::int32_t position = 1; position <= fieldCount; ++position) {
    EncodeFieldDefinition(cursor.GetPhysicalFieldDefByPosition(position), definition);
    out.Field(definition.data(), definition.size());
  }
  table.GetIndexHeader(header);
  out.Field(header.data(), header.size());
  std::array<std::uint8_t, IndexDefinitionSize> index{};
  const std::int32_t indexCount = table.IndexFile().GetIndexCount();
  auto writeIndex = [&](std::int32_t n) {
    EncodeIndexDefinition(cursor.GetIndexDef(n), index);
    out.Field(index.data(), index.size());
  };
  for (std::int32_t n = 0; n <= indexCount; ++n) writeIndex(n);
  writeIndex(TextIndexNumber);
  header.fill(0);
  if (table.BlobFileInUse()) table.GetBlobHeader(header);
  out.Field(header.data(), header.size());
}

std::string ReadTableName(TFieldReader& in) { return CheckedTableName(in.Text()); }

std::string CheckedTableName(std::string name) {
  if (name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos)
    RaiseError(BRISEL_REMOTEINVREQUEST);
  return name;
}

}  // namespace brisel
