#include "engine/cursor/filters/FilterMatches.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

// The index choice of a cursor without its leaf page: a caller that reads
// by record number has no index position to keep, and copying the 4 KB
// scratch page twice per lookup would cost more than the lookup itself.
class TActiveIndexScope {
 public:
  explicit TActiveIndexScope(TDataCursor& cursor)
      : Cursor(cursor),
        Index(cursor.Keys().ActiveIndex()),
        Leaf(cursor.BTree().LeafPosition()),
        Sequence(cursor.BTree().SequenceNo()) {}
  ~TActiveIndexScope() {
    if (Cursor.Keys().ActiveIndex() != Index) Cursor.Keys().SelectIndex(Index);
    Cursor.BTree().SetLeafPosition(Leaf);
    Cursor.BTree().SetSequenceNo(Sequence);
  }
  TActiveIndexScope(const TActiveIndexScope&) = delete;
  TActiveIndexScope& operator=(const TActiveIndexScope&) = delete;

 private:
  TDataCursor& Cursor;
  std::uint8_t Index;
  std::int32_t Leaf;
  std::int32_t Sequence;
};

}  // namespace

void TFilterMatches::Collect(TFilter& filter, TLocaleId locale, TExpressionBinding* columns) {
  Numbers.clear();
  if (filter.IsCallback || filter.Expression == nullptr) return;
  filter.RefreshConstants(locale, columns);
  TDataCursor& cursor = filter.Cursor;
  TReadBracket bracket(cursor);
  const std::int32_t count = cursor.GetPhysicalRecordCount();
  if (count <= 0) return;
  TRecordsBitmap& records = filter.Records;
  records.SetRecordCount(count);
  records.SetAll();
  {
    TActiveIndexScope keep(cursor);
    filter.EvaluateNode(records, *filter.Expression, TFilterMode::Unrestricted);
  }
  for (std::int32_t recordNo = 0; records.FindNext(recordNo, 1);) Numbers.push_back(recordNo);
}

std::uint16_t ReadRecordByNumber(TDataCursor& cursor, std::int32_t recordNo, std::span<std::uint8_t> record) {
  if (cursor.IsRemote()) cursor.RemoteHalf();
  TReadBracket bracket(cursor);
  if (recordNo < 1 || recordNo > cursor.Table()->GetPhysicalRecordCount()) {
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    return BRISEL_EOF;
  }
  cursor.Navigation().ReadRecordByNumber(recordNo);
  const TRecord& current = cursor.CurrentRecord();
  const std::size_t length = std::min(record.size(), static_cast<std::size_t>(current.Size()));
  std::memcpy(record.data(), current.Data(), length);
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(length), record.end(), std::uint8_t{0});
  return 0;
}

}  // namespace brisel
