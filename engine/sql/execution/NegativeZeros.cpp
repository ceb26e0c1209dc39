/*
 * Notes once where a result's Float values lie in a row, then rewrites -0.0 as 0.0 in place in the
 * row buffers handed to it.
 */
#include "engine/sql/execution/NegativeZeros.h"

#include <cmath>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/lib/ByteOrder.h"

namespace brisel {

TNegativeZeros::TNegativeZeros(const TDataCursor& result) {
  const auto length = static_cast<std::size_t>(result.GetRecordSize());
  for (const TFieldDefinition& field : result.Fields().Defs()) {
    // A presence byte, then the 8 bytes of the value, within the row.
    if (field.DataType == TDataType::Float && field.PhysicalSize == 8 && !field.HiddenColumn &&
        field.Offset >= RecordOffsets::FirstField && std::size_t{field.Offset} + 1 + field.PhysicalSize <= length)
      Offsets.push_back(field.Offset);
  }
}

// Does no bounds check: row must have the layout and at least the record size of the result the
// offsets were taken from.
bool TNegativeZeros::Clear(std::span<std::uint8_t> row) const {
  bool cleared = false;
  for (const std::size_t offset : Offsets) {
    std::uint8_t* at = row.data() + offset;
    // A zero presence byte means NULL, whose value bytes stay untouched. -0.0 == 0.0 holds, so
    // only the sign bit keeps a plain zero from being reported as cleared.
    if (at[0] != 0 && LoadDouble(at + 1) == 0.0 && std::signbit(LoadDouble(at + 1))) {
      StoreDouble(at + 1, 0.0);
      cleared = true;
    }
  }
  return cleared;
}

}  // namespace brisel
