// Record writing when other processes write the same table: the change
// check under both lock protocols, record locks held by another process,
// unique keys another process took, deletes of records gone meanwhile,
// many processes writing at once, and changes held off by a transaction.
// Every other writer is a real forked process with its own engine.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace brisel {
namespace {

using namespace testing_support;

// The start of an edit from image: the code it returned or raised, 0 when
// the edit started.
std::int32_t EditStart(TDataCursor& cursor, std::span<std::uint8_t> image) {
  std::int32_t returned = 0;
  const std::int32_t raised = EngineErrorCode([&] { returned = cursor.GetCurrentRecord(image, true); });
  return raised != 0 ? raised : returned;
}

// How another process of a test uses the database.
struct TProcessSettings {
  TLockProtocol Protocol = TLockProtocol::Pessimistic;
  // Table lock tries, a millisecond apart.
  std::uint16_t TableRetries = 2;
  // Record lock tries, a millisecond apart.
  std::uint8_t RecordRetries = 2;
  // Every read looks at the table's headers on disk, so that it sees the
  // other processes' changes at once.
  bool Strict = true;
};

// A cursor on People of folder as a new process sees it: its own engine,
// session and directory. For forked children, which leave with _exit, so
// nothing here is freed.
TDataCursor& PeopleOfNewProcess(const std::string& folder, const TProcessSettings& settings = {}) {
  auto* engine = new TDataEngine;
  ActivateWithShortWaits(*engine, settings.TableRetries);
  TDataSession& session = engine->CreateSession();
  session.SetLockRetryCount(settings.RecordRetries);
  session.SetLockWaitTime(1);
  session.SetLockProtocol(settings.Protocol);
  session.SetStrictChangeDetection(settings.Strict);
  TDataDirectory& directory = session.OpenDirectory("Archive", folder, false);
  auto* cursor = new TDataCursor(directory, false);
  cursor->SetTableName("People");
  cursor->OpenCursor(false, false);
  return *cursor;
}

TImage EmptyImage(TDataCursor& cursor) { return TImage(static_cast<std::size_t>(cursor.GetRecordSize()), 0); }

// The record with this ID into record, the cursor on it (index ById).
bool FindPerson(TDataCursor& cursor, std::int32_t id, std::span<std::uint8_t> record) {
  cursor.SetIndexName("ById");
  TImage key = TPeopleTable::Person(cursor, id, 0, "");
  return cursor.FindKey(false, key.data(), record, 1, false, 0);
}

std::string NameOf(TDataCursor& cursor, const TImage& record) {
  return std::string(reinterpret_cast<const char*>(record.data()) + cursor.GetFieldDef(3).Offset + 1);
}

// Starts an edit of the record with this ID, sets its group and name and
// posts it: 0, or the code of the error that stopped it.
std::int32_t EditPerson(TDataCursor& cursor, std::int32_t id, std::int32_t group, std::string_view name) {
  return EngineErrorCode([&] {
    TImage record = EmptyImage(cursor);
    if (!FindPerson(cursor, id, record)) throw std::runtime_error("no record " + std::to_string(id));
    if (cursor.GetCurrentRecord(record, true) != 0) throw std::runtime_error("no current record");
    PutInteger(cursor, 2, record, group);
    PutText(cursor, 3, record, name);
    cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
  });
}

std::vector<std::int32_t> IdsById(TDataCursor& cursor) {
  cursor.SetIndexName("ById");
  return IdsInOrder(cursor);
}

// A forked child that runs numbered steps when the test asks, keeping its
// state (open cursors, images, locks) between them, until the object ends.
// A step answers a number of 0 and up; an engine error out of a step
// answers its code, any other exception -1. Checks inside a step are not
// seen by the parent: steps answer, the test checks. For one thread: not
// safe for concurrent use.
class TSteppedChild {
 public:
  explicit TSteppedChild(std::function<std::int32_t(int)> steps) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "no socket pair";
      return;
    }
    std::fflush(nullptr);
    Pid = ::fork();
    if (Pid == 0) {
      ::close(ends[0]);
      for (int count = 0; count < MaxSteps; ++count) {
        char step = 0;
        if (::read(ends[1], &step, 1) != 1) break;
        std::int32_t answer = -1;
        try {
          answer = steps(step);
        } catch (const EBriselEngineError& error) {
          answer = error.ErrorCode;
        } catch (...) {
          answer = -1;
        }
        if (::send(ends[1], &answer, sizeof answer, MSG_NOSIGNAL) != sizeof answer) break;
      }
      std::fflush(nullptr);
      ::_exit(0);
    }
    ::close(ends[1]);
    if (Pid < 0) {
      ADD_FAILURE() << "fork failed";
      ::close(ends[0]);
      return;
    }
    Channel = ends[0];
  }

  ~TSteppedChild() {
    if (Channel >= 0) ::close(Channel);
    if (Pid <= 0) return;
    // Closing the channel ends the child's loop; one that hangs is killed.
    int status = 0;
    for (int tries = 0; tries < 3000; ++tries) {
      if (::waitpid(Pid, &status, WNOHANG) == Pid) return;
      ::usleep(10000);
    }
    ADD_FAILURE() << "a child process did not end";
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, &status, 0);
  }
  TSteppedChild(const TSteppedChild&) = delete;
  TSteppedChild& operator=(const TSteppedChild&) = delete;

  // Starts step (1..127) without waiting for its answer.
  void Start(int step) {
    const char byte = static_cast<char>(step);
    if (Channel < 0 || ::send(Channel, &byte, 1, MSG_NOSIGNAL) != 1) ADD_FAILURE() << "step " << step << " not sent";
  }

  // The answer of the step started last; -2 (and a failure) when the child
  // gave none within 30 seconds or is gone.
  std::int32_t Answer() {
    pollfd ready{Channel, POLLIN, 0};
    std::int32_t answer = 0;
    if (Channel < 0 || ::poll(&ready, 1, 30000) != 1 ||
        ::recv(Channel, &answer, sizeof answer, MSG_WAITALL) != sizeof answer) {
      ADD_FAILURE() << "no answer from the child process";
      return -2;
    }
    return answer;
  }

  std::int32_t Run(int step) {
    Start(step);
    return Answer();
  }

  // The step started last has answered (without taking the answer).
  bool Answered() {
    pollfd ready{Channel, POLLIN, 0};
    return Channel >= 0 && ::poll(&ready, 1, 0) == 1;
  }

 private:
  static constexpr int MaxSteps = 100;
  pid_t Pid = -1;
  int Channel = -1;
};

// A table of three people (IDs 1-3, group 1) and a cursor on it for this
// process, with record locks given up after two short tries; strict: every
// read sees the other processes' changes (without it, only the locks of a
// change or a refresh do).
struct TThreePeople {
  explicit TThreePeople(TLockProtocol protocol, bool strict = true) {
    t.CursorSession().SetStrictChangeDetection(strict);
    t.CursorSession().SetLockRetryCount(2);
    t.CursorSession().SetLockWaitTime(1);
    t.CursorSession().SetLockProtocol(protocol);
    for (std::int32_t id = 1; id <= 3; ++id) TPeopleTable::Insert(cursor, id, 1, "p" + std::to_string(id));
  }

  TPeopleTable t;
  TDataCursor& cursor = t.NewCursor();
};

const char* ProtocolName(TLockProtocol protocol) {
  return protocol == TLockProtocol::Pessimistic ? "pessimistic" : "optimistic";
}

TEST(WritingProcesses, AnOptimisticPostAfterAnotherProcessPostedIsRefused) {
  // Without strict change detection this process's reads do not see the
  // other's post; the post's own check must refuse all the same.
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict change detection" : "change detection by locks");
    TThreePeople p(TLockProtocol::Optimistic, strict);
    TDataCursor& a = p.cursor;
    TImage mine = EmptyImage(a);
    ASSERT_TRUE(FindPerson(a, 2, mine));
    ASSERT_EQ(a.GetCurrentRecord(mine, true), 0);
    PutText(a, 3, mine, "mine");
    // An optimistic edit holds no lock: the other process's edit goes
    // through.
    EXPECT_EQ(InChildProcess([&] {
                return EditPerson(PeopleOfNewProcess(p.t.Folder.Path, {TLockProtocol::Optimistic}), 2, 9, "theirs");
              }),
              0);
    EXPECT_EQ(EngineErrorCode([&] { a.ModifyRecord(mine, {.Unlock = true, .Reposition = true}); }),
              BRISEL_KEYORRECDELETED);
    a.CancelRecord();

    // The refused post found the change: a fresh read shows it.
    TImage fresh = EmptyImage(a);
    ASSERT_EQ(a.GetCurrentRecord(fresh), 0);
    EXPECT_EQ(IntegerField(a, 1, fresh), 2);
    EXPECT_EQ(IntegerField(a, 2, fresh), 9);
    EXPECT_EQ(NameOf(a, fresh), "theirs");
    EXPECT_EQ(IdsById(a), (std::vector<std::int32_t>{1, 2, 3}));
    // The refused post left no lock behind: another process writes the
    // record and the table, and an edit from a fresh image passes here.
    EXPECT_EQ(InChildProcess([&] { return EditPerson(PeopleOfNewProcess(p.t.Folder.Path), 2, 8, "again"); }), 0);
    if (!strict) a.Refresh();
    EXPECT_EQ(EditPerson(a, 2, 7, "last"), 0);
    ASSERT_TRUE(FindPerson(a, 2, fresh));
    EXPECT_EQ(NameOf(a, fresh), "last");
    ExpectIndexesAgree(a);
  }
}

TEST(WritingProcesses, AnEditOfARecordAnotherProcessChangedOrDeletedIsRefused) {
  struct TCase {
    TLockProtocol Protocol;
    bool Strict;
    // Where the refusal comes: at the edit's start, or (an optimistic edit
    // that has not seen the change yet) at its post.
    bool AtStart;
  };
  const TCase cases[] = {{TLockProtocol::Pessimistic, true, true},
                         {TLockProtocol::Pessimistic, false, true},  // the record lock finds the change
                         {TLockProtocol::Optimistic, true, true},
                         {TLockProtocol::Optimistic, false, false}};
  for (const bool deleted : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(ProtocolName(c.Protocol)) + (c.Strict ? ", strict" : ", by locks") +
                   (deleted ? ", deleted" : ", changed"));
      TThreePeople p(c.Protocol, c.Strict);
      TDataCursor& a = p.cursor;
      TImage read = EmptyImage(a);
      ASSERT_TRUE(FindPerson(a, 2, read));
      EXPECT_EQ(InChildProcess([&] {
                  TDataCursor& b = PeopleOfNewProcess(p.t.Folder.Path);
                  if (!deleted) return EditPerson(b, 2, 5, "moved");
                  TImage record = EmptyImage(b);
                  if (!FindPerson(b, 2, record)) return 1;
                  b.DeleteRecord(record, true);
                  return 0;
                }),
                0);
      if (c.AtStart) {
        EXPECT_EQ(EditStart(a, read), BRISEL_KEYORRECDELETED);
      } else {
        ASSERT_EQ(a.GetCurrentRecord(read, true), 0);
        PutInteger(a, 2, read, 7);
        EXPECT_EQ(EngineErrorCode([&] { a.ModifyRecord(read, {.Unlock = true, .Reposition = true}); }),
                  BRISEL_KEYORRECDELETED);
        a.CancelRecord();
      }
      // Refused without keeping the record or the table locked.
      EXPECT_EQ(InChildProcess([&] {
                  TDataCursor& b = PeopleOfNewProcess(p.t.Folder.Path);
                  if (deleted) TPeopleTable::Insert(b, 2, 0, "new");
                  return EditPerson(b, 2, 6, "later");
                }),
                0);
      if (!c.Strict) a.Refresh();
      ASSERT_TRUE(FindPerson(a, 2, read));
      EXPECT_EQ(IntegerField(a, 2, read), 6);
      EXPECT_EQ(NameOf(a, read), "later");
      EXPECT_EQ(IdsById(a), (std::vector<std::int32_t>{1, 2, 3}));
      ExpectIndexesAgree(a);
    }
  }
}

// The edited record is the last one and another process deletes it. With
// strict change detection the read check at the start of the edit puts the
// cursor after the last record; the edit is still refused as changed
// (8708), not answered as the end of the table, as it is without strict
// detection: the setting decides when a change is seen, not what the
// answer is.
TEST(WritingProcesses, AnEditOfTheLastRecordAnotherProcessDeletedIsRefusedAsChanged) {
  for (const TLockProtocol protocol : {TLockProtocol::Pessimistic, TLockProtocol::Optimistic}) {
    for (const bool strict : {true, false}) {
      SCOPED_TRACE(std::string(ProtocolName(protocol)) + (strict ? ", strict" : ", by locks"));
      TThreePeople p(protocol, strict);
      TDataCursor& a = p.cursor;
      TImage read = EmptyImage(a);
      ASSERT_TRUE(FindPerson(a, 3, read));
      EXPECT_EQ(InChildProcess([&] {
                  TDataCursor& b = PeopleOfNewProcess(p.t.Folder.Path);
                  TImage record = EmptyImage(b);
                  if (!FindPerson(b, 3, record)) return 1;
                  b.DeleteRecord(record, true);
                  return 0;
                }),
                0);
      if (protocol == TLockProtocol::Optimistic && !strict) {
        // Not seen yet: the post refuses.
        ASSERT_EQ(EditStart(a, read), 0);
        EXPECT_EQ(EngineErrorCode([&] { a.ModifyRecord(read, {.Unlock = true, .Reposition = true}); }),
                  BRISEL_KEYORRECDELETED);
        a.CancelRecord();
      } else {
        EXPECT_EQ(EditStart(a, read), BRISEL_KEYORRECDELETED);
      }
    }
  }
}

TEST(WritingProcesses, APessimisticEditLocksTheRecordAgainstAnotherProcess) {
  enum class TEnd { Post, Cancel };
  for (const TEnd end : {TEnd::Post, TEnd::Cancel}) {
    SCOPED_TRACE(end == TEnd::Post ? "post" : "cancel");
    TThreePeople p(TLockProtocol::Pessimistic);
    TDataCursor& a = p.cursor;
    TDataCursor* b = nullptr;
    TImage bImage;
    TSteppedChild other([&](int step) -> std::int32_t {
      switch (step) {
        case 1:  // read record 2
          b = &PeopleOfNewProcess(p.t.Folder.Path);
          bImage = EmptyImage(*b);
          return FindPerson(*b, 2, bImage) ? 0 : 1;
        case 2:  // start an edit from the image read
          return b->GetCurrentRecord(bImage, true);
        case 3:  // read afresh and start an edit
          if (!FindPerson(*b, 2, bImage)) return 1;
          return b->GetCurrentRecord(bImage, true);
        case 4:  // post the edit
          PutText(*b, 3, bImage, "B");
          b->ModifyRecord(bImage, {.Unlock = true, .Reposition = true});
          return 0;
        case 5:  // delete from the image read
          b->DeleteRecord(bImage, true);
          return 0;
        default: return 100;
      }
    });
    ASSERT_EQ(other.Run(1), 0);

    TImage mine = EmptyImage(a);
    ASSERT_TRUE(FindPerson(a, 2, mine));
    ASSERT_EQ(a.GetCurrentRecord(mine, true), 0);
    EXPECT_EQ(other.Run(2), BRISEL_RECLOCKFAILED);
    // A delete needs the record lock too; B's refused delete gives the
    // table's write lock back, or A's post below could not have it.
    EXPECT_EQ(other.Run(5), BRISEL_RECLOCKFAILED);
    // Other records stay free.
    EXPECT_EQ(InChildProcess([&] { return EditPerson(PeopleOfNewProcess(p.t.Folder.Path), 1, 4, "free"); }), 0);
    if (end == TEnd::Post) {
      PutText(a, 3, mine, "A");
      a.ModifyRecord(mine, {.Unlock = true, .Reposition = true});
      // The lock is gone, and B's image is old now.
      EXPECT_EQ(other.Run(2), BRISEL_KEYORRECDELETED);
    } else {
      a.CancelRecord();
      // The lock is gone, and B's image is still the stored record.
      EXPECT_EQ(other.Run(2), 0);
      EXPECT_EQ(EditStart(a, mine), BRISEL_RECLOCKFAILED);
      EXPECT_EQ(other.Run(4), 0);
    }
    if (end == TEnd::Post) {
      ASSERT_EQ(other.Run(3), 0);
      // Now B holds the lock against this process.
      ASSERT_TRUE(FindPerson(a, 2, mine));
      EXPECT_EQ(EditStart(a, mine), BRISEL_RECLOCKFAILED);
      EXPECT_EQ(other.Run(4), 0);
    }
    // B's post released its lock: an edit here passes and sees B's values.
    ASSERT_TRUE(FindPerson(a, 2, mine));
    EXPECT_EQ(NameOf(a, mine), "B");
    ASSERT_EQ(a.GetCurrentRecord(mine, true), 0);
    a.CancelRecord();
    ExpectIndexesAgree(a);
  }
}

TEST(WritingProcesses, AUniqueKeyAnotherProcessTookIsRefusedNamingTheIndex) {
  enum class TChange { Insert, Post };
  for (const TChange change : {TChange::Insert, TChange::Post}) {
    SCOPED_TRACE(change == TChange::Insert ? "insert" : "post");
    TThreePeople p(TLockProtocol::Pessimistic);
    TDataCursor& a = p.cursor;
    // This cursor has read the table before the other process's insert.
    ASSERT_EQ(IdsById(a), (std::vector<std::int32_t>{1, 2, 3}));
    TImage mine = EmptyImage(a);
    ASSERT_TRUE(FindPerson(a, 3, mine));
    EXPECT_EQ(InChildProcess([&] { TPeopleTable::Insert(PeopleOfNewProcess(p.t.Folder.Path), 5, 2, "five"); }), 0);

    const auto before = TableFileBytes(p.t.Folder.Path, "People");
    try {
      if (change == TChange::Insert) {
        TImage record = TPeopleTable::Person(a, 5, 1, "dup");
        a.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
      } else {
        ASSERT_EQ(a.GetCurrentRecord(mine, true), 0);
        PutInteger(a, 1, mine, 5);
        a.ModifyRecord(mine, {.Unlock = true, .Reposition = true});
      }
      ADD_FAILURE() << "a second ID 5 was written";
    } catch (const EBriselEngineError& error) {
      EXPECT_EQ(error.ErrorCode, BRISEL_KEYVIOL);
      EXPECT_EQ(error.IndexName, "ById");
    }
    if (change == TChange::Post) a.CancelRecord();
    EXPECT_EQ(TableFileBytes(p.t.Folder.Path, "People"), before);
    // Nothing stays locked: another process still writes the table and
    // the record.
    EXPECT_EQ(InChildProcess([&] {
                TDataCursor& b = PeopleOfNewProcess(p.t.Folder.Path);
                TPeopleTable::Insert(b, 6, 2, "six");
                return EditPerson(b, 3, 3, "three");
              }),
              0);
    EXPECT_EQ(IdsById(a), (std::vector<std::int32_t>{1, 2, 3, 5, 6}));
    ExpectIndexesAgree(a);
    EXPECT_TRUE(TableVerifiesClean(a));
  }
}

TEST(WritingProcesses, ADeleteFromAnImageAnotherProcessOutdatedIsRefused) {
  // What the other process does to the record after this one read it.
  enum class TMeanwhile { Deleted, Changed, DeletedAndSlotReused };
  struct TCase {
    TMeanwhile Meanwhile;
    std::int32_t Id;  // also its record number
    const char* Name;
  };
  const TCase cases[] = {{TMeanwhile::Deleted, 2, "deleted"},
                         {TMeanwhile::Deleted, 3, "the last record, deleted"},
                         {TMeanwhile::Changed, 2, "changed"},
                         {TMeanwhile::DeletedAndSlotReused, 2, "deleted, its slot taken by a new record"}};
  for (const TLockProtocol protocol : {TLockProtocol::Pessimistic, TLockProtocol::Optimistic}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(ProtocolName(protocol)) + ", " + c.Name);
      TThreePeople p(protocol);
      TDataCursor& a = p.cursor;
      TImage read = EmptyImage(a);
      ASSERT_TRUE(FindPerson(a, c.Id, read));
      EXPECT_EQ(InChildProcess([&] {
                  TDataCursor& b = PeopleOfNewProcess(p.t.Folder.Path);
                  if (c.Meanwhile == TMeanwhile::Changed) return EditPerson(b, c.Id, 4, "changed");
                  TImage record = EmptyImage(b);
                  if (!FindPerson(b, c.Id, record)) return 1;
                  b.DeleteRecord(record, true);
                  if (c.Meanwhile == TMeanwhile::DeletedAndSlotReused && TPeopleTable::Insert(b, 9, 2, "nine") != c.Id)
                    return 2;
                  return 0;
                }),
                0);

      EXPECT_EQ(EngineErrorCode([&] { a.DeleteRecord(read, true); }), BRISEL_KEYORRECDELETED);
      std::vector<std::int32_t> expected;
      for (std::int32_t id : {1, 2, 3})
        if (id != c.Id || c.Meanwhile == TMeanwhile::Changed) expected.push_back(id);
      if (c.Meanwhile == TMeanwhile::DeletedAndSlotReused) expected.push_back(9);
      EXPECT_EQ(IdsById(a), expected);
      EXPECT_EQ(a.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
      if (c.Meanwhile == TMeanwhile::Deleted) {
        // The slot the other process freed is the one an insert here takes.
        EXPECT_EQ(TPeopleTable::Insert(a, 8, 2, "eight"), c.Id);
        expected.push_back(8);
        EXPECT_EQ(IdsById(a), expected);
      }
      // The refused delete left the record and the table unlocked.
      EXPECT_EQ(InChildProcess([&] {
                  TDataCursor& b = PeopleOfNewProcess(p.t.Folder.Path);
                  TPeopleTable::Insert(b, 7, 2, "seven");
                  return EditPerson(b, expected.back(), 5, "edited");
                }),
                0);
      // A delete from a fresh image passes.
      ASSERT_TRUE(FindPerson(a, expected.back(), read));
      a.DeleteRecord(read, true);
      ExpectIndexesAgree(a);
      EXPECT_TRUE(TableVerifiesClean(a));
    }
  }
}

TEST(WritingProcesses, AnInsertFindsItsPlaceInAnIndexAnotherProcessReshaped) {
  for (const bool reposition : {false, true}) {
    SCOPED_TRACE(reposition ? "onto the new record" : "keeping its place");
    TPeopleTable t;
    t.CursorSession().SetStrictChangeDetection(true);
    TDataCursor& a = t.NewCursor();
    for (std::int32_t id : {100, 200, 300}) TPeopleTable::Insert(a, id, 1, "x");
    TImage record = EmptyImage(a);
    ASSERT_TRUE(FindPerson(a, 200, record));
    // Enough keys after this cursor's position to split the index pages
    // it last read.
    EXPECT_EQ(InChildProcess([&] {
                TDataCursor& b = PeopleOfNewProcess(t.Folder.Path);
                for (std::int32_t id = 201; id < 300; ++id) TPeopleTable::Insert(b, id, id % 3, "y");
              }),
              0);
    TImage mine = TPeopleTable::Person(a, 50, 1, "z");
    a.AppendRecord(mine, {.Reposition = reposition, .ComputeHash = true});
    ASSERT_EQ(a.GetNextRecord(record), 0);
    EXPECT_EQ(IntegerField(a, 1, record), reposition ? 100 : 201);
    EXPECT_EQ(a.GetRecordCount(), 103);
    ExpectIndexesAgree(a);
    EXPECT_TRUE(TableVerifiesClean(a));
  }
}

// What one of the concurrent writers does, applied to a model or a cursor:
// inserts IDs base+1 .. base+count (group `group`), after every fifth
// insert sets the group of the one before to 100 + group, after every
// seventh deletes the one three before.
template <class TOps>
void WriterPlan(std::int32_t base, std::int32_t group, std::int32_t count, TOps& ops) {
  std::set<std::int32_t> present;
  for (std::int32_t k = 1; k <= count; ++k) {
    ops.Insert(base + k, group);
    present.insert(k);
    if (k % 5 == 0 && present.count(k - 1) > 0) ops.Update(base + k - 1, 100 + group);
    if (k % 7 == 0 && present.count(k - 3) > 0) {
      ops.Delete(base + k - 3);
      present.erase(k - 3);
    }
  }
}

struct TModelOps {
  std::map<std::int32_t, std::int32_t>& Groups;
  void Insert(std::int32_t id, std::int32_t group) { Groups[id] = group; }
  void Update(std::int32_t id, std::int32_t group) { Groups[id] = group; }
  void Delete(std::int32_t id) { Groups.erase(id); }
};

struct TCursorOps {
  TDataCursor& Cursor;
  void Insert(std::int32_t id, std::int32_t group) {
    TPeopleTable::Insert(Cursor, id, group, "w" + std::to_string(id));
  }
  void Update(std::int32_t id, std::int32_t group) {
    const std::int32_t code = EditPerson(Cursor, id, group, "u" + std::to_string(id));
    if (code != 0) throw std::runtime_error("update of " + std::to_string(id) + ": " + std::to_string(code));
  }
  void Delete(std::int32_t id) {
    TImage record = EmptyImage(Cursor);
    if (!FindPerson(Cursor, id, record)) throw std::runtime_error("no record " + std::to_string(id) + " to delete");
    Cursor.DeleteRecord(record, true);
  }
};

TEST(WritingProcesses, ConcurrentWritersLeaveExactlyTheirRecordsAndSoundIndexes) {
  constexpr std::int32_t writerCount = 4;
  constexpr std::int32_t perWriter = 200;
  TPeopleTable t;
  t.CursorSession().SetStrictChangeDetection(true);
  // Opened before the writers start: it must find their changes.
  TDataCursor& watcher = t.NewCursor();
  EXPECT_TRUE(IdsById(watcher).empty());

  std::map<std::int32_t, std::int32_t> expected;
  TModelOps model{expected};
  for (std::int32_t w = 0; w < writerCount; ++w) WriterPlan(1000 * (w + 1), w + 1, perWriter, model);

  // The writers wait at a gate until all are forked, so that they overlap.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<std::unique_ptr<THeldChild>> writers;
  for (std::int32_t w = 0; w < writerCount; ++w) {
    writers.push_back(std::make_unique<THeldChild>([&, w] {
      ::close(gate[1]);
      char none = 0;
      (void)!::read(gate[0], &none, 1);
      // Long table waits, so that the writers queue rather than fail;
      // both lock protocols take part.
      TProcessSettings settings{w % 2 == 0 ? TLockProtocol::Pessimistic : TLockProtocol::Optimistic, 20000, 50};
      TCursorOps ops{PeopleOfNewProcess(t.Folder.Path, settings)};
      WriterPlan(1000 * (w + 1), w + 1, perWriter, ops);
      return true;
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (auto& writer : writers) EXPECT_TRUE(writer->Succeeded());
  for (auto& writer : writers) writer->Release();

  std::vector<std::int32_t> ids;
  for (const auto& [id, group] : expected) ids.push_back(id);
  EXPECT_EQ(IdsById(watcher), ids);
  EXPECT_EQ(watcher.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
  // Each record as its writer left it; RecordIDs and autoinc values handed
  // out by different processes never collide.
  std::set<std::int32_t> recordIds;
  std::set<std::int32_t> sequence;
  TImage record = EmptyImage(watcher);
  watcher.SetToBegin();
  for (std::size_t n = 0; n < expected.size() + 1 && watcher.GetNextRecord(record) == 0; ++n) {
    const std::int32_t id = IntegerField(watcher, 1, record);
    EXPECT_EQ(IntegerField(watcher, 2, record), expected[id]) << "ID " << id;
    recordIds.insert(watcher.GetRecordID(record));
    sequence.insert(IntegerField(watcher, 4, record));
  }
  EXPECT_EQ(recordIds.size(), expected.size());
  EXPECT_EQ(sequence.size(), expected.size());
  ExpectIndexesAgree(watcher);
  EXPECT_TRUE(TableVerifiesClean(watcher));
}

TEST(WritingProcesses, ChangesInATransactionHoldOffAnotherProcessUntilItEnds) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    TPeopleTable t;
    t.CursorSession().SetStrictChangeDetection(true);
    TDataCursor& a = t.NewCursor();
    TPeopleTable::Insert(a, 1, 1, "one");
    TPeopleTable::Insert(a, 2, 1, "two");
    const std::vector<std::int32_t> expected =
        commit ? std::vector<std::int32_t>{1, 2, 100, 101, 200} : std::vector<std::int32_t>{1, 2, 200};
    const std::string expectedName = commit ? "uno" : "one";

    // B waits long for the table's write lock.
    TDataCursor* b = nullptr;
    TSteppedChild waiting([&](int step) -> std::int32_t {
      switch (step) {
        case 1: b = &PeopleOfNewProcess(t.Folder.Path, {TLockProtocol::Pessimistic, 20000, 2}); return 0;
        case 2: TPeopleTable::Insert(*b, 200, 2, "b"); return 0;
        case 3: {
          if (IdsById(*b) != expected) return 1;
          TImage record = EmptyImage(*b);
          if (!FindPerson(*b, 1, record) || NameOf(*b, record) != expectedName) return 2;
          return EditPerson(*b, 1, 1, "eins");
        }
        default: return 100;
      }
    });
    ASSERT_EQ(waiting.Run(1), 0);

    t.CursorDatabase().StartTransaction(false, {});
    TPeopleTable::Insert(a, 100, 3, "a");
    TPeopleTable::Insert(a, 101, 3, "aa");
    ASSERT_EQ(EditPerson(a, 1, 1, "uno"), 0);
    EXPECT_EQ(IdsById(a), (std::vector<std::int32_t>{1, 2, 100, 101}));
    // A process with short waits reads the table as it was, cannot edit
    // the record the transaction changed (its lock is kept until the
    // transaction ends) and gives up its insert with the write-lock error.
    EXPECT_EQ(InChildProcess([&] {
                TDataCursor& c = PeopleOfNewProcess(t.Folder.Path);
                EXPECT_EQ(IdsById(c), (std::vector<std::int32_t>{1, 2}));
                TImage record = EmptyImage(c);
                EXPECT_TRUE(FindPerson(c, 1, record));
                EXPECT_EQ(NameOf(c, record), "one");
                EXPECT_EQ(EngineErrorCode([&] { c.GetCurrentRecord(record, true); }), BRISEL_RECLOCKFAILED);
                EXPECT_EQ(EngineErrorCode([&] { TPeopleTable::Insert(c, 300, 2, "c"); }), BRISEL_WRITELOCK);
              }),
              0);

    // B starts its insert while the transaction holds the table; it cannot
    // finish before the transaction ends (the pause only gives it time to
    // try).
    waiting.Start(2);
    ::usleep(50000);
    EXPECT_FALSE(waiting.Answered());
    if (commit) {
      t.CursorDatabase().Commit({});
    } else {
      t.CursorDatabase().Rollback(false);
    }
    EXPECT_EQ(waiting.Answer(), 0);
    // B sees the table as the transaction's end left it, and edits the
    // record whose lock the transaction kept.
    EXPECT_EQ(waiting.Run(3), 0);
    EXPECT_EQ(IdsById(a), expected);
    EXPECT_EQ(a.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
    TImage record = EmptyImage(a);
    ASSERT_TRUE(FindPerson(a, 1, record));
    EXPECT_EQ(NameOf(a, record), "eins");
    ExpectIndexesAgree(a);
    EXPECT_TRUE(TableVerifiesClean(a));
  }
}

}  // namespace
}  // namespace brisel
