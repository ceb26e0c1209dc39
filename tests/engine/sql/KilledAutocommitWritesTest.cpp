// A single change outside a transaction is all or nothing across the data,
// index and BLOB files, also when its process is killed at any file write,
// sync or cut: the next process to open the table finds it whole, with the
// change wholly there or wholly absent (there when the writer saw it done),
// every index agreeing with the records and every memo whole.
//
// Each operation runs in a child killed at its n-th call of one kind, for n
// = 0, 1, ... until a child gets through; the table is put back between
// rounds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

constexpr std::int32_t RowCount = 12;
constexpr std::int32_t NotesField = 4;
// Far more calls than any one change makes: a child still killed there
// means the change never ends.
constexpr int MaxCalls = 2000;

struct TRow {
  std::int32_t Group = 0;
  std::string Name;
  std::string Notes;
  bool operator==(const TRow&) const = default;
};
using TRows = std::map<std::int32_t, TRow>;

std::int32_t GroupOf(std::int32_t id) { return id % 3; }

// The rows AppendPeopleWithNotes leaves.
TRows RowsBefore() {
  TRows rows;
  for (std::int32_t id = 1; id <= RowCount; ++id)
    rows[id] = {GroupOf(id), "P" + std::to_string(1000 - id),
                id % 4 != 0 ? std::string(static_cast<std::size_t>(id * 9 % 300), static_cast<char>('a' + id % 26))
                            : std::string()};
  return rows;
}

// Long enough for chains of many BLOB blocks.
const std::string NewNotes(700, 'x');
const std::string ChangedNotes(500, 'y');
const std::string LongerNotes(900, 'z');

TDataCursor& OpenPeople(TDataDirectory& db) {
  auto* cursor = new TDataCursor(db, false);
  cursor->SetTableName("People");
  cursor->OpenCursor(false, false);
  return *cursor;
}

// The cursor moved onto the person with this ID, its record read for an
// edit.
TImage EditPerson(TDataCursor& cursor, std::int32_t id) {
  TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0)
    if (IntegerField(cursor, 1, record) == id) {
      EXPECT_EQ(cursor.GetCurrentRecord(record, true), 0);
      return record;
    }
  ADD_FAILURE() << "person " << id << " is missing";
  return record;
}

void WriteNotes(TDataCursor& cursor, TImage& record, const std::string& text) {
  cursor.OpenBlob(NotesField, record, {}, 2);
  cursor.TruncateBlob(NotesField, record, false, 0);
  cursor.PutBlob(NotesField, record, false, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                 0);
}

// One change outside a transaction: prepare runs before the kill is armed
// (opening, reading, parsing), change is the write itself.
struct TOperation {
  const char* Name;
  std::function<void(TRows&)> Expected;
  std::function<std::function<void()>(TDataDirectory&)> Prepare;
};

std::function<void()> Sql(TDataDirectory& db, const std::string& text) {
  auto* statement = new TQueryStatement(db);
  statement->Prepare(text, 1, 1);
  return [statement] {
    std::string plan;
    statement->Execute({}, false, plan);
    if (statement->RowsAffected != 1) ::_exit(3);
  };
}

const TOperation Operations[] = {
    {"CursorAppend",
     [](TRows& rows) {
       rows[100] = {77, "New", NewNotes};
     },
     [](TDataDirectory& db) -> std::function<void()> {
       TDataCursor& cursor = OpenPeople(db);
       return [&cursor] {
         TImage record = TPeopleTable::Person(cursor, 100, 77, "New");
         WriteNotes(cursor, record, NewNotes);
         cursor.AppendRecord(record, {.ComputeHash = true});
       };
     }},
    {"CursorPost",
     [](TRows& rows) {
       rows[5] = {77, "Moved", ChangedNotes};
     },
     [](TDataDirectory& db) -> std::function<void()> {
       TDataCursor& cursor = OpenPeople(db);
       auto* record = new TImage(EditPerson(cursor, 5));
       return [&cursor, record] {
         PutInteger(cursor, 2, *record, 77);
         PutText(cursor, 3, *record, "Moved");
         WriteNotes(cursor, *record, ChangedNotes);
         cursor.ModifyRecord(*record, {.Unlock = true});
       };
     }},
    {"CursorBlobWrite", [](TRows& rows) { rows[7].Notes = LongerNotes; },
     [](TDataDirectory& db) -> std::function<void()> {
       TDataCursor& cursor = OpenPeople(db);
       auto* record = new TImage(EditPerson(cursor, 7));
       return [&cursor, record] {
         WriteNotes(cursor, *record, LongerNotes);
         cursor.ModifyRecord(*record, {.Unlock = true});
       };
     }},
    {"CursorDelete", [](TRows& rows) { rows.erase(6); },
     [](TDataDirectory& db) -> std::function<void()> {
       TDataCursor& cursor = OpenPeople(db);
       auto* record = new TImage(EditPerson(cursor, 6));
       cursor.CancelRecord();
       return [&cursor, record] { cursor.DeleteRecord(*record, true); };
     }},
    {"SqlInsert",
     [](TRows& rows) {
       rows[100] = {77, "New", NewNotes};
     },
     [](TDataDirectory& db) {
       return Sql(db, "INSERT INTO People (ID, Grp, Name, Notes) VALUES (100, 77, 'New', '" + NewNotes + "')");
     }},
    {"SqlUpdate",
     [](TRows& rows) {
       rows[5] = {77, "Moved", ChangedNotes};
     },
     [](TDataDirectory& db) {
       return Sql(db, "UPDATE People SET Grp = 77, Name = 'Moved', Notes = '" + ChangedNotes + "' WHERE ID = 5");
     }},
    {"SqlDelete", [](TRows& rows) { rows.erase(6); },
     [](TDataDirectory& db) { return Sql(db, "DELETE FROM People WHERE ID = 6"); }},
};

struct TKillPoint {
  const char* Name;
  TOsCall Call;
};

const TKillPoint KillPoints[] = {
    {"Write", TOsCall::Write},
    {"Flush", TOsCall::Flush},
    {"Truncate", TOsCall::Truncate},
};

void PrintTo(const TOperation& operation, std::ostream* out) { *out << operation.Name; }
void PrintTo(const TKillPoint& kill, std::ostream* out) { *out << kill.Name; }

class KilledAutocommitWrites : public ::testing::TestWithParam<std::tuple<TOperation, TKillPoint>> {
 protected:
  void SetUp() override {
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    TDataTable& table = db.CreateTable("People", false, PeopleWithNotesParams());
    db.CloseTable(table, {});
    TDataCursor cursor(db, false);
    cursor.SetTableName("People");
    cursor.OpenCursor(false, false);
    AppendPeopleWithNotes(cursor, RowCount, GroupOf);
  }

  // The table as the next process finds it, checked to be sound: every
  // file verifies, every index holds exactly the records' keys, and a
  // search through the group index finds each row.
  TRows RowsFound() {
    TDataEngine engine;
    ActivateWithShortWaits(engine);
    TDataDirectory& db = engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
    TRows rows;
    TDataCursor cursor(db, false);
    cursor.SetTableName("People");
    cursor.OpenCursor(false, false);
    EXPECT_TRUE(TableVerifiesClean(cursor));
    ExpectIndexesAgree(cursor);
    TImage record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      TRow row{IntegerField(cursor, 2, record), "", BlobText(cursor, NotesField, record)};
      std::vector<std::uint8_t> name(16, 0);
      bool null = true;
      cursor.GetField(3, record, null, name);
      if (!null) row.Name = reinterpret_cast<const char*>(name.data());
      EXPECT_EQ(rows.count(IntegerField(cursor, 1, record)), 0u) << "a row twice";
      rows[IntegerField(cursor, 1, record)] = row;
    }
    for (const auto& [id, row] : rows) {
      const std::vector<std::string> found =
          testing::SelectRows(db, "SELECT ID FROM People WHERE Grp = " + std::to_string(row.Group));
      EXPECT_NE(std::find(found.begin(), found.end(), std::to_string(id)), found.end())
          << "person " << id << " is not found by its group";
    }
    return rows;
  }

  TTempFolder Folder;
};

TEST_P(KilledAutocommitWrites, LeaveTheChangeWhollyThereOrWhollyAbsent) {
  const auto& [operation, kill] = GetParam();
  const std::map<std::string, TBytes> files = TableFileBytes(Folder.Path, "People");
  const TRows before = RowsBefore();
  ASSERT_EQ(RowsFound(), before);
  TRows after = before;
  operation.Expected(after);

  int outcomes[2] = {0, 0};
  bool through = false;
  for (int skip = 0; skip < MaxCalls && !through; ++skip) {
    SCOPED_TRACE(std::string(kill.Name) + " " + std::to_string(skip));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
      const std::function<void()> change = operation.Prepare(db);
      OsInjectFault(kill.Call, OsFaultKillsProcess, 1, skip);
      change();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    through = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ASSERT_TRUE(killed || through) << "status " << status;

    const TRows found = RowsFound();
    if (through) {
      EXPECT_EQ(found, after) << "the change was done";
    } else {
      EXPECT_TRUE(found == before || found == after) << "a change half made";
    }
    if (found == before) ++outcomes[0];
    if (found == after) ++outcomes[1];
    if (HasFailure()) return;
    for (const auto& [extension, bytes] : files) WriteWholeFile(Folder / ("People" + extension), bytes);
    WriteWholeFile(Folder / "cartavelo.jnl", {});
  }
  EXPECT_TRUE(through);
  RecordProperty("rounds", outcomes[0] + outcomes[1]);
}

INSTANTIATE_TEST_SUITE_P(EachOperationAndCall, KilledAutocommitWrites,
                         ::testing::Combine(::testing::ValuesIn(Operations), ::testing::ValuesIn(KillPoints)),
                         [](const auto& combination) {
                           return std::string(std::get<0>(combination.param).Name) +
                                  std::get<1>(combination.param).Name;
                         });

}  // namespace
}  // namespace brisel
