// Closes a statement's target cursor when the work on it leaves, also by an
// error: the definition statements' prepare opens the table only to read
// its definitions, and the table statements leave it closed.
//
//   const TTargetCloser closer(cursor);   // cursor.OpenCursor(...) after
//
// The close that ends work done raises its failure (a flush the disk
// refused is the statement's error); the close on the way out of an error
// never raises: that error is the one to report, and a second one thrown
// while it unwinds would end the process.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <exception>

#include "engine/cursor/DataCursor.h"

namespace brisel {

class TTargetCloser {
 public:
  explicit TTargetCloser(TDataCursor& cursor) : Cursor(cursor), Unwinding(std::uncaught_exceptions()) {}
  ~TTargetCloser() noexcept(false) {
    if (!Cursor.IsOpen()) return;
    if (std::uncaught_exceptions() == Unwinding) {
      Cursor.CloseCursor(0);
      return;
    }
    try {
      Cursor.CloseCursor(0);
    } catch (...) {
      // The cursor is closed all the same; the error unwinding is reported.
    }
  }
  TTargetCloser(const TTargetCloser&) = delete;
  TTargetCloser& operator=(const TTargetCloser&) = delete;

 private:
  TDataCursor& Cursor;
  // The exceptions already on their way when the closer was made.
  int Unwinding;
};

}  // namespace brisel
