// The result or target cursor of a query and the database it lies in.
#include "engine/cursor/DataCursor.h"
#include "engine/sql/DataQuery.h"

namespace brisel {

void TDataQuery::ReleaseResult() {
  Run.ResultCursor = nullptr;
  Run.OwnedResultCursor.reset();
  if (Run.TargetDirectory != nullptr) {
    TDataDirectory& directory = *Run.TargetDirectory;
    Run.TargetDirectory = nullptr;
    directory.Session().CloseDirectory(directory, false);
  }
}

}  // namespace brisel
