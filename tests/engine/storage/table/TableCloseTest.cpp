// What a close whose last write fails leaves: the table stays open in its
// directory with its unwritten changes, so that the error reaches the
// caller and a later close writes them; nothing is lost and no file handle
// is left behind once a close succeeds.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "engine/lib/OsFaultInjection.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// The descriptors this process has open.
int OpenDescriptors() {
  int count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
  }
  return count;
}

class TableClose : public TExclusiveBoxTest {};

TEST_F(TableClose, AFailedFlushAtCloseKeepsTheChangesForALaterClose) {
  for (const bool withBlobs : {false, true}) {
    SCOPED_TRACE(withBlobs ? "with BLOB file" : "without BLOB file");
    CreateSampleTable(Db, "Box", withBlobs);
    const int closed = OpenDescriptors();
    TDataTable& table = OpenExclusive();
    AppendRow(table, 1);
    AppendRow(table, 2);
    {
      TOsFaultGuard faults(TOsCall::Write, ENOSPC, 1000);
      EXPECT_EQ(EngineErrorCode([&] { Close(table); }), BRISEL_WRITEERR);
    }
    ASSERT_EQ(Db.TableCount(), 1u);
    TDataTable& again = OpenExclusive();
    EXPECT_EQ(&again, &table);
    EXPECT_EQ(RowIds(again), (std::vector<std::int32_t>{1, 2}));
    Close(again);
    EXPECT_EQ(Db.TableCount(), 0u);
    EXPECT_EQ(OpenDescriptors(), closed);

    // Written: another engine reads them from disk.
    {
      TDataEngine otherEngine;
      ActivateWithShortWaits(otherEngine);
      TDataDirectory& other = otherEngine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
      TDataTable& fresh = other.OpenTable("Box", "Box", {.CheckHeaders = true});
      EXPECT_EQ(RowIds(fresh), (std::vector<std::int32_t>{1, 2}));
      other.CloseTable(fresh, {});
    }
    Db.DeleteTable("Box");
  }
}

}  // namespace
