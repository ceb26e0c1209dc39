// Positioning over the rows of a query's source tables.
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

namespace {

// The next row of table that is not deleted; False at the end.
bool NextMatching(TSourceTable& table) {
  TDataCursor& cursor = *table.Cursor;
  for (;;) {
    if (cursor.GetNextRecord(table.RecordBuffer) == BRISEL_EOF) {
      table.AtEnd = true;
      return false;
    }
    if (cursor.GetRecordStatus(table.RecordBuffer) == 0) return true;
  }
}

bool PriorMatching(TSourceTable& table) {
  TDataCursor& cursor = *table.Cursor;
  for (;;) {
    if (cursor.GetPriorRecord(table.RecordBuffer) == BRISEL_BOF) {
      table.AtBegin = true;
      return false;
    }
    if (cursor.GetRecordStatus(table.RecordBuffer) == 0) return true;
  }
}

}  // namespace

bool TDataQuery::FirstRow() {
  TSourceTable& driver = *FirstSourceTable();
  driver.AtBegin = driver.AtEnd = false;
  driver.Cursor->SetToBegin();
  return NextMatching(driver);
}

bool TDataQuery::LastRow() {
  TSourceTable& driver = *FirstSourceTable();
  driver.AtBegin = driver.AtEnd = false;
  driver.Cursor->SetToEnd();
  return PriorMatching(driver);
}

bool TDataQuery::NextRow() { return NextMatching(*FirstSourceTable()); }

bool TDataQuery::PriorRow() { return PriorMatching(*FirstSourceTable()); }

bool TDataQuery::FirstRowFromCurrent() { return NextMatching(*FirstSourceTable()); }

}  // namespace brisel
