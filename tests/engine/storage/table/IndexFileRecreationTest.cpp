// When an open table makes its index file again: only when the file is not
// there (or shorter than its header). A read or a look-up of the file that
// the system failed must raise, never cost the table every index it has.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/lib/OsFaultInjection.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

class IndexFileRecreation : public TExclusiveBoxTest {};

TEST_F(IndexFileRecreation, AFailedReadOrLookUpAtAnExclusiveOpenLeavesTheIndexFileAlone) {
  CreateSampleTable(Db, "Box");
  {
    TDataTable& table = OpenExclusive();
    for (std::int32_t id = 1; id <= 3; ++id) AppendRow(table, id);
    Close(table);
  }
  const std::string indexPath = Folder / "Box.idx";
  const TBytes sound = ReadWholeFile(indexPath);

  struct TCase {
    const char* What;
    TOsCall Call;
    int Error;
  };
  const TCase cases[] = {
      {"read, I/O error", TOsCall::Read, EIO},
      {"look-up, I/O error", TOsCall::Attributes, EIO},
      {"look-up, permission denied", TOsCall::Attributes, EACCES},
  };
  for (const TCase& c : cases) {
    // Each call of the kind that the open makes fails in turn, until the
    // open makes no more of them.
    bool reached = true;
    for (int skip = 0; reached && skip < 100; ++skip) {
      SCOPED_TRACE(std::string(c.What) + ", call " + std::to_string(skip + 1));
      bool recreated = false;
      {
        TOsFaultGuard faults(c.Call, c.Error, 1, skip);
        try {
          TDataTable& table = OpenExclusive();
          recreated = table.IndexRecreated();
          Close(table);
        } catch (const EBriselEngineError&) {
          // Refusing the open is right; what it left on disk is checked.
        }
        reached = faults.Pending(c.Call) == 0;
      }
      EXPECT_FALSE(recreated);
      EXPECT_EQ(ReadWholeFile(indexPath), sound);
      TDataTable& table = OpenExclusive();
      EXPECT_FALSE(table.IndexRecreated());
      EXPECT_EQ(RowIds(table), (std::vector<std::int32_t>{1, 2, 3}));
      Close(table);
    }
    EXPECT_FALSE(reached) << c.What << ": the open kept making calls";
  }
}

}  // namespace
