#include "engine/cursor/navigation/CursorNavigation.h"

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorBTree.h"

namespace brisel {

std::int32_t TCursorNavigation::GetTotalRecordCount() const {
  return Cursor.Table() != nullptr ? Cursor.Table()->GetRecordCount() : 0;
}

void TCursorNavigation::SetToBegin() {
  IsBeforeFirst = true;
  IsAfterLast = false;
  RecordNo = 0;
  Cursor.BTree().SetSequenceNo(0);
  Cursor.BTree().SetLeafPosition(0);
}

void TCursorNavigation::RecalcRangeAndFilters() {
  First = 1;
  Last = GetTotalRecordCount();
}

bool TCursorNavigation::ResyncPosition() { return IsBeforeFirst; }

void TCursorNavigation::Clear() {
  IsBeforeFirst = false;
  IsAfterLast = false;
  RecordNo = 0;
  First = 0;
  Last = 0;
}

}  // namespace brisel
