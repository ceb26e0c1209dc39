// The read batch: a long read's datasets hold their tables' read locks for
// a stretch of rows, a writer in another process is kept out within a
// stretch and gets in at its end, and the batch's end gives every lock back.
#include "engine/components/BriselReadBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/components/DataSetTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace brisel {
namespace {

using namespace testing_support;

class ReadBatchTest : public TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    // A remote cursor's table is the server's to lock.
    if (RemoteRerun()) GTEST_SKIP();
  }

  // People 1 .. 8, named "P1" .. "P8", read from the first.
  TPeopleDataSet& EightPeople() {
    TPeopleDataSet& people = NewPeople("ById");
    people.Open();
    for (std::int32_t id = 1; id <= 8; ++id) AddPerson(people, id, 10, "P" + std::to_string(id));
    people.First();
    return people;
  }

  std::uint8_t LockFlags(TBriselDataSet& people) {
    return static_cast<TPeopleDataSet&>(people).OpenCursorOfDataSet()->Table()->TableLocks()->Flags();
  }

  // Person 2's name as the dataset reads it again now.
  static std::string SecondName(TBriselDataSet& people) {
    people.Refresh();
    for (people.First(); !people.Eof(); people.Next())
      if (people.FieldByName("ID")->AsInteger() == 2) return people.FieldByName("Name")->AsString();
    return "";
  }
};

TEST_F(ReadBatchTest, AStretchTakesTheLockOnceAndTheEndGivesItBack) {
  TPeopleDataSet& people = EightPeople();
  ASSERT_EQ(LockFlags(people), 0);
  const long long before = OsLockCalls();
  {
    TBriselReadBatch batch({&people}, 4);
    EXPECT_TRUE(batch.Held());
    EXPECT_EQ(LockFlags(people), TableLockFlags::ReadLock);
    // Reading every record and stepping through two stretches: a lock and
    // an unlock a stretch, whatever the reads between.
    for (people.First(); !people.Eof(); people.Next()) batch.Step();
    EXPECT_EQ(OsLockCalls() - before, 2 * 2 + 1);
    batch.Release();
    EXPECT_FALSE(batch.Held());
    EXPECT_EQ(LockFlags(people), 0);
    batch.Step();
    EXPECT_EQ(LockFlags(people), TableLockFlags::ReadLock) << "taken again at the next row";
  }
  EXPECT_EQ(LockFlags(people), 0) << "the batch's end gives it back";
  EXPECT_EQ(OsLockCalls() - before, 2 * 4);
}

TEST_F(ReadBatchTest, AWriterWaitsWithinAStretchAndGetsInAtItsEnd) {
  TPeopleDataSet& people = EightPeople();
  const std::string folder = Folder.Path;
  const std::string lockFile = Engine->LockFileName();
  TBriselReadBatch batch({&people}, 1);
  // A writer on the same lock file that waits as long as it takes (some
  // seconds at most).
  THeldChild writer([&] {
    auto* engine = new TDataEngine;
    engine->SetTableWriteLockRetryCount(20000);
    engine->SetTableWriteLockWaitTime(1);
    engine->Activate(lockFile);
    TDataSession& session = engine->CreateSession();
    auto* cursor = new TDataCursor(session.OpenDirectory("Other", folder, false), false);
    cursor->SetTableName("People");
    cursor->OpenCursor(false, false);
    return RenamePersonOf(*cursor, 2, "Dora") == 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(SecondName(people), "P2") << "the stretch keeps the writer out";
  // Each step ends a stretch: a writer waiting by then goes first.
  std::string name = "P2";
  for (const auto start = std::chrono::steady_clock::now();
       name == "P2" && std::chrono::steady_clock::now() - start < std::chrono::seconds(20);) {
    batch.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    name = SecondName(people);
  }
  EXPECT_EQ(name, "Dora");
  EXPECT_TRUE(writer.Succeeded());
}

}  // namespace
}  // namespace brisel
