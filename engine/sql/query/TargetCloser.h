// Closes a statement's target cursor when the work on it leaves, also by an
// error: the definition statements' prepare opens the table only to read
// its definitions, and the table statements leave it closed.
//
//   const TTargetCloser closer(cursor);   // cursor.OpenCursor(...) after
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include "engine/cursor/DataCursor.h"

namespace brisel {

class TTargetCloser {
 public:
  explicit TTargetCloser(TDataCursor& cursor) : Cursor(cursor) {}
  ~TTargetCloser() {
    if (Cursor.IsOpen()) Cursor.CloseCursor(0);
  }
  TTargetCloser(const TTargetCloser&) = delete;
  TTargetCloser& operator=(const TTargetCloser&) = delete;

 private:
  TDataCursor& Cursor;
};

}  // namespace brisel
