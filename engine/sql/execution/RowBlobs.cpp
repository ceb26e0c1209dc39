/*
 * Frees the BLOB openings that a row's handles stand for, and cuts evaluated values to the bytes a
 * BLOB column stores.
 */
#include "engine/sql/execution/RowBlobs.h"

#include <cstring>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/expr/ExpToken.h"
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
    // A field may have been opened more than once, so the handle is read again after each
    // FreeBlob, until it is a stored one (not negative) or one the cursor has no opening for.
    for (;;) {
      const std::int32_t handle = LoadInt32(row.data() + field.Offset + 1);
      if (handle >= 0 || cursor.Blobs().FindOpenBlob(handle) == nullptr) break;
      cursor.FreeBlob(fieldNo, row, false, true);
    }
  }
}

std::span<const std::uint8_t> BlobValueBytes(const TExpToken& value) {
  const std::span<const std::uint8_t> bytes = value.ValueBytes();
  if (value.DataType == TDataType::String)
    return bytes.first(strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The check for empty comes first because size() - 1 would wrap round at 0.
  if (value.SubType == TSubType::Memo && !bytes.empty()) return bytes.first(bytes.size() - 1);
  return bytes;
}

}  // namespace brisel
