#include "engine/components/BriselWriteHold.h"

#include "engine/components/BriselDataSet.h"
#include "engine/cursor/DataCursor.h"

namespace brisel {

TBriselWriteHold::TBriselWriteHold(TBriselDataSet& dataSet) : DataSet(dataSet), Cursor(dataSet.Cursor()) {
  if (Cursor != nullptr) Cursor->BeginWriteHold();
}

TBriselWriteHold::~TBriselWriteHold() {
  // A dataset closed meanwhile gave its hold back with its cursor.
  if (Cursor != nullptr && DataSet.Cursor() == Cursor) Cursor->EndWriteHold();
}

}  // namespace brisel
