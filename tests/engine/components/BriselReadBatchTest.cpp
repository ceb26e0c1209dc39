// The read batch: a long read's datasets hold their tables' read locks for
// a stretch of rows, a writer in another process is kept out within a
// stretch and gets in at its end, and the batch's end gives every lock back.
// The write hold: a post and its reading back take the write lock once.
#include "engine/components/BriselReadBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/components/BriselWriteHold.h"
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

  // A writer in another process on the same lock file that renames person
  // 2, waiting for the table as long as it takes (some seconds at most).
  std::unique_ptr<THeldChild> RenameSecondElsewhere(const std::string& name) {
    const std::string folder = Folder.Path;
    const std::string lockFile = Engine->LockFileName();
    return std::make_unique<THeldChild>([folder, lockFile, name] {
      auto* engine = new TDataEngine;
      engine->SetTableWriteLockRetryCount(20000);
      engine->SetTableWriteLockWaitTime(1);
      engine->Activate(lockFile);
      TDataSession& session = engine->CreateSession();
      auto* cursor = new TDataCursor(session.OpenDirectory("Other", folder, false), false);
      cursor->SetTableName("People");
      cursor->OpenCursor(false, false);
      return RenamePersonOf(*cursor, 2, name) == 0;
    });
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
  TBriselReadBatch batch({&people}, 1);
  const std::unique_ptr<THeldChild> writer = RenameSecondElsewhere("Dora");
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
  EXPECT_TRUE(writer->Succeeded());
}

// A post takes the transaction byte and the band, the journal's lock, and
// the record's unlock, then reads its record back; outside a hold that
// reading takes the read byte and gives it back, within one it needs none.
TEST_F(ReadBatchTest, APostAndItsReadingBackUnderAWriteHoldTakeTheWriteLockOnce) {
  TPeopleDataSet& people = EightPeople();
  constexpr long long Post = 2 + 1 + 3 + 1;
  struct TCase {
    const char* What;
    bool Held;
    long long LockCalls;
  };
  for (const TCase& c : {TCase{"without a hold", false, Post + 2}, TCase{"under a hold", true, Post}}) {
    SCOPED_TRACE(c.What);
    people.First();
    people.Edit();
    people.FieldByName("Name")->SetAsString(c.What);
    const long long before = OsLockCalls();
    {
      std::optional<TBriselWriteHold> hold;
      if (c.Held) {
        hold.emplace(people);
        EXPECT_EQ(LockFlags(people), TableLockFlags::WriteLock | TableLockFlags::TransLock);
      }
      people.Post();
    }
    EXPECT_EQ(OsLockCalls() - before, c.LockCalls);
    EXPECT_EQ(LockFlags(people), 0) << "the hold's end gives the lock back";
    EXPECT_EQ(people.FieldByName("Name")->AsString(), c.What);
  }
}

TEST_F(ReadBatchTest, AWriteHoldKeepsAnotherWriterOutUntilItsEnd) {
  TPeopleDataSet& people = EightPeople();
  std::unique_ptr<THeldChild> writer;
  {
    TBriselWriteHold hold(people);
    writer = RenameSecondElsewhere("Dora");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(SecondName(people), "P2") << "read under the hold, with the writer kept out";
  }
  EXPECT_TRUE(writer->Succeeded());
  EXPECT_EQ(SecondName(people), "Dora") << "the writer got in at the hold's end";
}

}  // namespace
}  // namespace brisel
