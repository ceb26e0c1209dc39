#include "engine/sql/execution/RowBlobs.h"

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/lib/ByteOrder.h"

namespace brisel {

void ReleaseRowBlobs(TDataCursor& cursor, std::span<std::uint8_t> row) {
  if (cursor.Blobs().OpenBlobCount() == 0) return;
  const std::int32_t count = cursor.Table()->GetFieldCount();
  for (std::int32_t fieldNo = 1; fieldNo <= count; ++fieldNo) {
    const TFieldDefinition& field = cursor.GetPhysicalFieldDef(fieldNo);
    if (field.DataType != TDataType::Blob) continue;
    // The presence byte, then the handle: negative for an opening.
    if (std::size_t{field.Offset} + 1 + sizeof(std::int32_t) > row.size()) continue;
    for (;;) {
      const std::int32_t handle = LoadInt32(row.data() + field.Offset + 1);
      if (handle >= 0 || cursor.Blobs().FindOpenBlob(handle) == nullptr) break;
      cursor.FreeBlob(fieldNo, row, false, true);
    }
  }
}

}  // namespace brisel
