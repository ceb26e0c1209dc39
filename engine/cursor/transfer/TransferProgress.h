// The progress of an import, export, save or load: the truncated
// percentage of a count, reported through the cursor's progress event
// whenever it has grown by the session's progress step, and 100 at the end.
//
//   TTransferProgress progress(cursor);
//   ... progress.Report(done, total); ...
//   progress.Finish();
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/cursor/DataCursor.h"

namespace brisel {

class TTransferProgress {
 public:
  explicit TTransferProgress(TDataCursor& cursor)
      : Cursor(cursor), Step(std::max<std::int32_t>(1, cursor.GetProgressStep())) {}

  // Nothing while total is not positive.
  void Report(std::int64_t done, std::int64_t total) {
    if (total <= 0) return;
    const auto percent = static_cast<std::int32_t>(std::min<std::int64_t>(100, done * 100 / total));
    if (percent >= Reported + Step) {
      Reported = percent;
      Cursor.DoProgress(percent);
    }
  }

  void Finish() {
    if (Reported != 100) Cursor.DoProgress(100);
    Reported = 100;
  }

 private:
  TDataCursor& Cursor;
  std::int32_t Step;
  std::int32_t Reported = 0;
};

}  // namespace brisel
