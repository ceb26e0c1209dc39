// What a dataset shows at once is one committed state while other processes
// commit: writer processes move amounts between rows and save rows anew,
// keeping the total and the row count (SavingWritersSupport.h), and the
// reader (this process) fills a buffer list that holds the whole table and
// counts the records of a filtered dataset a fixed number of times.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "tests/engine/sql/SavingWritersSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr int WriterCount = 3;
constexpr int Rounds = 20;

class DataSetConsistentReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      TDataEngine engine;
      ActivateWithShortWaits(engine, SharedLockRetries);
      CreateSavingTables(engine.CreateSession().OpenDirectory("Archive", Folder.Path, false));
    }
    Engine = TBriselEngine::NewInstance();
    // The writers' lock file, or nothing would keep them and the reader apart.
    Engine->SetLockFileName("cartavelo.lck");
    // A cache smaller than the table, as a table of some size has it: a
    // scan reads from disk on its way, where it may meet another's commit.
    Engine->SetMaxTableDataBufferSize(8192);
    Engine->SetMaxTableDataBufferCount(16);
    Engine->SetTableMaxReadLockCount(1000);
    Database = new TBriselDatabase(&GetDefaultSession());
    Database->SetDatabaseName("PotDb");
    Database->SetDirectory(Folder.Path);
    Database->Open();
  }
  void TearDown() override {
    Tables.clear();
    TBriselEngine::FreeInstance();
  }

  TBriselTable& NewPot() {
    Tables.push_back(std::make_unique<TBriselTable>());
    TBriselTable& table = *Tables.back();
    table.SetDatabaseName("PotDb");
    table.SetTableName("Pot");
    return table;
  }

  TTempFolder Folder;
  TBriselEngine* Engine = nullptr;
  TBriselDatabase* Database = nullptr;
  std::vector<std::unique_ptr<TBriselTable>> Tables;
};

TEST_F(DataSetConsistentReadsTest, BufferedRecordsAndCountsAreOneCommittedState) {
  // A buffer list with room for every row, as a grid that shows them all.
  TBriselTable& all = NewPot();
  all.Open();
  TDataSource source;
  source.SetDataSet(&all);
  struct TLink : TDataLink {};
  TLink link;
  link.SetBufferCount(PotRows + 16);
  link.SetDataSource(&source);
  // Filters that every row passes, answered by a scan of the records.
  TBriselTable& filtered = NewPot();
  filtered.SetFilter("N > -1000000000");
  filtered.SetOnFilterRecordValue(
      [](TDataSet* dataSet, bool& accept) { accept = dataSet->FieldByName("K")->AsInteger() > 0; });
  filtered.SetFilteredValue(true);
  filtered.Open();

  TSavingWriters writers(Folder.Path, WriterCount);
  ASSERT_TRUE(writers.WaitForCommits(20000));
  const std::int64_t commitsBefore = writers.Commits();
  int wrong = 0;
  for (int round = 0; round < Rounds && wrong <= 10; ++round) {
    // Each round reads a state that commits made since the last one.
    writers.WaitForCommitsBeyond(writers.Commits(), 2000);
    for (const bool fromEnd : {false, true}) {
      if (fromEnd)
        all.Last();
      else
        all.First();
      std::int64_t total = 0;
      for (std::int32_t i = 0; i < all.BufferedRecordCount(); ++i) {
        all.SetActiveRecord(i);
        total += all.FieldByName("N")->AsInteger();
      }
      if (all.BufferedRecordCount() != PotRows || total != 0) {
        ++wrong;
        ADD_FAILURE() << (fromEnd ? "Last" : "First") << " buffered " << all.BufferedRecordCount()
                      << " records that add up to " << total << " in round " << round;
      }
    }
    // A move to the first record makes the filter see the commits since the
    // last round; the count is then the filter's.
    filtered.First();
    const std::int32_t count = filtered.RecordCount();
    if (count != PotRows) {
      ++wrong;
      ADD_FAILURE() << "the filtered dataset counted " << count << " records in round " << round;
    }
  }
  const std::int64_t commitsDuring = writers.Commits() - commitsBefore;
  writers.Stop();
  link.SetDataSource(nullptr);
  // The reads crossed commits; a run without any would prove nothing.
  EXPECT_GT(commitsDuring, 0);
  RecordProperty("commits during the reads", static_cast<int>(commitsDuring));
}

}  // namespace
}  // namespace brisel
