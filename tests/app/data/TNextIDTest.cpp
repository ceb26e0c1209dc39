#include "app/data/TNextID.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/DataErrors.h"
#include "app/data/DataScopes.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/app/data/StartingGate.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo {
namespace {

using brisel::EBriselEngineError;
using brisel::TDataSetState;
using brisel::Variant;

// The keys of the program and the table and ID column that floor each.
struct TKeyTable {
  std::string Key;
  std::string Table;
  std::string IdColumn;
};
const std::vector<TKeyTable>& KeyTables() {
  static const std::vector<TKeyTable> tables = {
      {"LabelCategory", "LabelCategory", "LabelCategoryID"},
      {"DocCategory", "DocCategory", "DocCategoryID"},
      {"DocType", "DocType", "DocTypeID"},
      {"Period", "Period", "PeriodID"},
      {"Location", "Location", "LocationID"},
      {"Folder", "Folder", "FolderID"},
      {"LabelName", "LabelName", "LabelID"},
      {"BoxControl", "BoxControl", "ControlID"},
      {"StorageBox", "Box", "BoxID"},
      {"Users", "Users", "UserID"},
  };
  return tables;
}

// The NextID table and, for each key, a table with its ID column, in the
// database's folder.
void CreateIdTables(brisel::TBriselDatabase& database) {
  database.Execute(
      "CREATE TABLE NextID (TableName VARCHAR(15) NOT NULL, NextID INTEGER NOT NULL, PRIMARY KEY (TableName))");
  for (const TKeyTable& table : KeyTables()) {
    database.Execute("CREATE TABLE " + table.Table + " (" + table.IdColumn + " INTEGER NOT NULL, Note VARCHAR(10), " +
                     "PRIMARY KEY (" + table.IdColumn + "))");
  }
}

// A data module on folder with NextID open; createTables: the tables are
// made first.
std::unique_ptr<TAppDBDataMod> OpenModule(TApplicationState& state, TUiServices& ui, const std::string& folder,
                                          bool createTables = false) {
  auto module = std::make_unique<TAppDBDataMod>(state, ui);
  module->CartaveloDB->SetDirectory(folder);
  module->CartaveloDB->Open();
  if (createTables) CreateIdTables(*module->CartaveloDB);
  module->tblNextID->Open();
  return module;
}

class NextIDTest : public testing_support::AppDataTest {
 protected:
  NextIDTest() { Module = OpenModule(State, Ui, DataFolder, true); }
  ~NextIDTest() override {
    OnNextIDAttempt = nullptr;
    Module.reset();
  }

  // A second table component on NextID, as another workstation's, owned
  // by the module.
  brisel::TBriselTable* OpenNextIDTable() {
    auto* table = new brisel::TBriselTable(Module.get());
    table->SetSessionName(Module->AppSession->SessionName());
    table->SetDatabaseName(Module->CartaveloDB->DatabaseName());
    table->SetTableName("NextID");
    table->Open();
    return table;
  }
  static const TKeyTable& TableOf(std::string_view key) {
    for (const TKeyTable& table : KeyTables()) {
      if (table.Key == key) return table;
    }
    return KeyTables()[8];
  }
  void AddIds(std::string_view key, const std::vector<std::int32_t>& ids) {
    const TKeyTable& table = TableOf(key);
    for (const std::int32_t id : ids) {
      Module->CartaveloDB->Execute("INSERT INTO " + table.Table + " (" + table.IdColumn + ") VALUES (" +
                                   std::to_string(id) + ")");
    }
  }
  void SetCounter(std::string_view key, std::int32_t value) {
    brisel::TBriselTable& table = *Module->tblNextID;
    if (table.FindKeyValues({Variant(key)})) {
      table.Edit();
    } else {
      table.Append();
      table.FieldByName("TableName")->SetAsString(key);
    }
    table.FieldByName("NextID")->SetAsInteger(value);
    table.Post();
  }
  // The key's NextID value; none without a row.
  std::optional<std::int32_t> Counter(std::string_view key) {
    brisel::TBriselTable& table = *Module->tblNextID;
    table.Refresh();
    if (!table.FindKeyValues({Variant(key)})) return std::nullopt;
    return table.FieldByName("NextID")->AsInteger();
  }

  std::unique_ptr<TAppDBDataMod> Module;
};

TEST_F(NextIDTest, AnAllocationIsTheCounterFlooredByTheHighestIDInUse) {
  struct TCase {
    std::string Key;
    std::vector<std::int32_t> Ids;  // in the key's table
    std::optional<std::int32_t> CounterBefore;
    std::int32_t Expected;
    std::int32_t CounterAfter;
  };
  const std::vector<TCase> cases = {
      {"Period", {1, 2, 3, 4, 5}, std::nullopt, 6, 7},  // first use: the highest ID plus one
      {"Folder", {3, 20, 7}, 10, 21, 22},               // rows above the counter appeared
      {"DocType", {1, 4}, 10, 10, 11},                  // the counter is ahead of the rows
      {"Users", {}, std::nullopt, 1, 2},                // nothing at all yet
      {"Location", {}, 7, 7, 8},                        // an empty table does not lower the counter
      {"LabelName", {9}, 10, 10, 11},                   // the counter is the floor exactly
      {"Mystery", {}, std::nullopt, 13, 14},            // an unknown key: floored by the boxes (below)
  };
  AddIds("StorageBox", {12, 2});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    AddIds(c.Key, c.Ids);
    if (c.CounterBefore) SetCounter(c.Key, *c.CounterBefore);
    EXPECT_EQ(GetNextID(*Module, c.Key), c.Expected);
    EXPECT_EQ(Counter(c.Key), c.CounterAfter);
    EXPECT_EQ(Module->tblNextID->State(), TDataSetState::dsBrowse);
  }
  EXPECT_EQ(Counter("StorageBox"), std::nullopt) << "the floor of an unknown key writes only its own row";
}

TEST_F(NextIDTest, EachKeyIsFlooredByItsOwnTableAndAnyOtherKeyByTheBoxes) {
  std::int32_t highest = 0;
  for (const TKeyTable& table : KeyTables()) AddIds(table.Key, {highest += 10});
  for (std::size_t i = 0; i < KeyTables().size(); ++i) {
    const TKeyTable& table = KeyTables()[i];
    EXPECT_EQ(GetIDFloor(*Module, table.Key), static_cast<std::int32_t>(i + 1) * 10 + 1) << table.Key;
  }
  const std::int32_t boxes = GetIDFloor(*Module, "StorageBox");
  for (const std::string key : {"", "Box", "storagebox", "Folder; DROP TABLE Folder", "Folder' OR '1'='1"}) {
    EXPECT_EQ(GetIDFloor(*Module, key), boxes) << key;
  }
  EXPECT_EQ(GetIDFloor(*Module, "Folder"), 61) << "the Folder table is still there";
}

TEST_F(NextIDTest, AllocationsAdvanceTheCounterOncePerIDAndNeverHandOutAnIDTwice) {
  AddIds("Folder", {1, 2});
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(GetNextID(*Module, "Folder"));
  EXPECT_EQ(ids, (std::vector<std::int32_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(Counter("Folder"), 8);
  // The rows go; their IDs do not come back.
  Module->CartaveloDB->Execute("DELETE FROM Folder");
  EXPECT_EQ(GetNextID(*Module, "Folder"), 8);
}

// What one allocation costs in lock calls on a shared folder: the floor's
// statement takes its table's read byte; then the transaction byte and the
// band are held while the row is looked up (no read byte of its own),
// locked (or appended), written with the journal's lock for the change,
// and read back; each is given back.
TEST_F(NextIDTest, AnAllocationTakesEachOfItsLocksOnce) {
  AddIds("Folder", {1, 2});
  // Each table's first use opens it and brings its caches up to date.
  GetNextID(*Module, "Period");
  GetIDFloor(*Module, "Folder");
  // Each lock and its release: the floor's read byte, the transaction byte
  // and the band, the journal's lock and the row's.
  constexpr long long LockCalls = 2 * (1 + 2 + 1 + 1);
  for (const char* allocation : {"a first allocation, which appends the row", "a later one", "the next"}) {
    const long long before = brisel::OsLockCalls();
    GetNextID(*Module, "Folder");
    EXPECT_EQ(brisel::OsLockCalls() - before, LockCalls) << allocation;
  }
  EXPECT_EQ(Counter("Folder"), 6);
}

// A block of IDs is floored as one ID is and moves the counter past its
// last; what is given back of it returns to the counter only while no
// allocation came after it.
TEST_F(NextIDTest, ABlockOfIDsIsTakenAtOnceAndItsUnusedEndGivenBack) {
  AddIds("LabelName", {1, 9});
  SetCounter("LabelName", 5);
  EXPECT_EQ(GetNextID(*Module, "LabelName", 100), 10) << "floored by the highest ID in use";
  EXPECT_EQ(Counter("LabelName"), 110);
  GiveBackIDs(*Module, "LabelName", 13, 110);
  EXPECT_EQ(Counter("LabelName"), 13);
  EXPECT_EQ(GetNextID(*Module, "LabelName"), 13);

  EXPECT_EQ(GetNextID(*Module, "LabelName", 10), 14);
  EXPECT_EQ(GetNextID(*Module, "LabelName"), 24) << "another allocation after the block";
  GiveBackIDs(*Module, "LabelName", 16, 24);
  EXPECT_EQ(Counter("LabelName"), 25) << "the later allocation keeps its place";
  GiveBackIDs(*Module, "LabelName", 25, 25);
  GiveBackIDs(*Module, "Period", 1, 5);
  EXPECT_EQ(Counter("LabelName"), 25);
  EXPECT_EQ(Counter("Period"), std::nullopt) << "nothing to give back to";
  EXPECT_EQ(Module->tblNextID->State(), TDataSetState::dsBrowse);
}

TEST_F(NextIDTest, ARowChangedByAnotherWorkstationIsReadAgainAndTheAllocationRepeated) {
  SetCounter("Period", 10);
  // Between the read and the write, another cursor moves the counter on,
  // as another workstation's allocation would.
  brisel::TBriselTable* other = OpenNextIDTable();
  int attempts = 0;
  OnNextIDAttempt = [&](std::string_view) {
    if (++attempts > 1) return;
    ASSERT_TRUE(other->FindKeyValues({Variant("Period")}));
    other->Edit();
    other->FieldByName("NextID")->SetAsInteger(50);
    other->Post();
  };
  EXPECT_EQ(GetNextID(*Module, "Period"), 50);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(Counter("Period"), 51);
  EXPECT_EQ(Module->tblNextID->State(), TDataSetState::dsBrowse);
}

TEST_F(NextIDTest, AFirstRowAppendedElsewhereMeanwhileIsReadAndTheAllocationRepeated) {
  // Another workstation appends the key's first row between this one's
  // look-up and its post: this one's own new row is then a duplicate.
  brisel::TBriselTable* other = OpenNextIDTable();
  int attempts = 0;
  OnNextIDAttempt = [&](std::string_view key) {
    if (++attempts > 1) return;
    other->Append();
    other->FieldByName("TableName")->SetAsString(key);
    other->FieldByName("NextID")->SetAsInteger(40);
    other->Post();
  };
  EXPECT_EQ(GetNextID(*Module, "Location"), 40);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(Counter("Location"), 41);
  EXPECT_EQ(Module->tblNextID->State(), TDataSetState::dsBrowse);
}

TEST_F(NextIDTest, RepeatedChangesOfTheRowAreOutlastedWithinTheBound) {
  SetCounter("Period", 10);
  int attempts = 0;
  OnNextIDAttempt = [&](std::string_view) {
    if (++attempts < NextIDAttemptLimit) brisel::RaiseError(brisel::BRISEL_KEYORRECDELETED, {.TableName = "NextID"});
  };
  EXPECT_EQ(GetNextID(*Module, "Period"), 10);
  EXPECT_EQ(attempts, NextIDAttemptLimit);
  EXPECT_EQ(Counter("Period"), 11);
}

TEST_F(NextIDTest, ARowThatKeepsChangingEndsTheAllocationWithAClearErrorAfterTheBound) {
  struct TCase {
    std::string Name;
    std::optional<std::int32_t> Counter;  // none: the row is missing and appended
  };
  for (const TCase& c : {TCase{"existing row", 10}, TCase{"new row", std::nullopt}}) {
    SCOPED_TRACE(c.Name);
    if (c.Counter) SetCounter("Period", *c.Counter);
    int attempts = 0;
    OnNextIDAttempt = [&](std::string_view key) {
      EXPECT_EQ(key, "Period");
      // Ten times the bound: an allocation that never gives up ends here
      // with an ID instead of hanging the test.
      if (++attempts > 10 * NextIDAttemptLimit) return;
      brisel::RaiseError(brisel::BRISEL_KEYORRECDELETED, {.TableName = "NextID"});
    };
    try {
      GetNextID(*Module, "Period");
      ADD_FAILURE() << "no error";
    } catch (const EDataLayerError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("next ID for \"Period\" could not be allocated"), std::string::npos) << message;
    }
    EXPECT_EQ(attempts, NextIDAttemptLimit);
    EXPECT_EQ(Module->tblNextID->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Counter("Period"), c.Counter);
    OnNextIDAttempt = nullptr;
    EXPECT_EQ(GetNextID(*Module, "Period"), c.Counter.value_or(1)) << "the next allocation works";
    Module->CartaveloDB->Execute("DELETE FROM NextID");
  }
}

TEST_F(NextIDTest, AnyOtherEngineErrorPassesOnAtOnceWithTheTableBackInBrowseMode) {
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing row" : "new row");
    Module->CartaveloDB->Execute("DELETE FROM NextID");
    if (existing) SetCounter("Period", 10);
    int attempts = 0;
    OnNextIDAttempt = [&](std::string_view) {
      ++attempts;
      brisel::RaiseError(brisel::BRISEL_RECLOCKFAILED, {.TableName = "NextID"});
    };
    try {
      GetNextID(*Module, "Period");
      ADD_FAILURE() << "no error";
    } catch (const EBriselEngineError& error) {
      EXPECT_EQ(error.ErrorCode, brisel::BRISEL_RECLOCKFAILED);
    }
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(Module->tblNextID->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Counter("Period"), existing ? std::optional<std::int32_t>(10) : std::nullopt);
  }
}

// The floor statements against the program's own schema: every key's
// statement names a table and column the schema has.
using NextIDSchemaTest = testing_support::AppDataTest;

TEST_F(NextIDSchemaTest, EveryKeysFloorRunsOnTheProgramsTables) {
  TAppDBDataMod module{State, Ui};
  module.CartaveloDB->SetDirectory(DataFolder);
  module.CartaveloDB->Open();
  CreateTables(DataFolder, false, nullptr);
  module.tblNextID->Open();
  std::int32_t id = 0;
  for (const TKeyTable& table : KeyTables()) {
    SCOPED_TRACE(table.Key);
    EXPECT_EQ(GetIDFloor(module, table.Key), 1);
    // A row whose ID is above every other: the floor follows it.
    id += 7;
    brisel::TBriselTable* live = module.Table("tbl" + table.Table);
    ASSERT_NE(live, nullptr);
    live->Open();
    live->Append();
    for (int i = 0; i < live->FieldCount(); ++i) {
      brisel::TField* field = live->Fields()[i];
      if (field->Required()) field->SetAsInteger(id);
    }
    live->Post();
    EXPECT_EQ(GetIDFloor(module, table.Key), id + 1);
    EXPECT_EQ(GetNextID(module, table.Key), id + 1);
  }
}

// --- two workstations

// Allocates count IDs for key on folder with a data module of its own and
// writes them to file, one a line; the process's exit status is 0 when all
// went well.
[[noreturn]] void AllocateInChild(const std::string& folder, const std::string& key, int count,
                                  const std::string& file) {
  int status = 1;
  try {
    TApplicationState state;
    TUiServices ui;
    std::unique_ptr<TAppDBDataMod> module = OpenModule(state, ui, folder);
    std::ofstream out(file);
    for (int i = 0; i < count; ++i) out << GetNextID(*module, key) << '\n';
    out.close();
    status = out ? 0 : 2;
    module.reset();
  } catch (const std::exception& error) {
    std::ofstream(file + ".error") << error.what();
  }
  _exit(status);
}

TEST_F(NextIDTest, TwoWorkstationsAllocatingAtOnceNeverReceiveTheSameID) {
  constexpr int PerProcess = 1000;
  AddIds("Folder", {1, 2, 3});
  SetCounter("Folder", 5);
  // The workstations are processes of their own; this one holds no table
  // while they run.
  Module.reset();
  const std::vector<std::string> files = {Scratch.Path + "ids-a", Scratch.Path + "ids-b"};
  std::vector<pid_t> children;
  for (const std::string& file : files) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) AllocateInChild(DataFolder, "Folder", PerProcess, file);
    children.push_back(pid);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = -1;
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    std::string error;
    std::getline(std::ifstream(files[i] + ".error"), error);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " " << error;
  }
  std::set<std::int32_t> all;
  for (const std::string& file : files) {
    std::ifstream in(file);
    std::vector<std::int32_t> ids;
    for (std::int32_t id = 0; in >> id;) ids.push_back(id);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(PerProcess)) << file;
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "one workstation's IDs only grow";
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(2 * PerProcess)) << "an ID was handed out twice";
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(*all.begin(), 5);
  EXPECT_EQ(*all.rbegin(), 5 + 2 * PerProcess - 1) << "no ID was skipped";
  Module = OpenModule(State, Ui, DataFolder);
  EXPECT_EQ(Counter("Folder"), 5 + 2 * PerProcess);
}

// An allocator killed at any write or cut of its files, its syncs
// suspended as a batch's are: on the folder opened afresh, the counter is
// past every ID it was given, the IDs it was given ran on from the counter
// without a gap, and the next allocation follows them, losing at most the
// one that was under way.
TEST_F(NextIDTest, AnAllocatorKilledAnywhereLeavesTheCounterPastEveryIDItWasGiven) {
  constexpr int Allocations = 3;
  constexpr std::int32_t Start = 10;
  struct TCase {
    brisel::TOsCall Call;
    const char* Name;
    int Points;  // kill points tried: one more than the allocations make
  };
  const std::string file = Scratch.Path + "given";
  // Each allocation edits the counter's row in place: its header, then the
  // row, written without the journal, and nothing cut.
  for (const TCase& c :
       {TCase{brisel::TOsCall::Write, "write", 2 * Allocations + 1}, TCase{brisel::TOsCall::Truncate, "cut", 1}}) {
    for (int at = 0; at < c.Points; ++at) {
      SCOPED_TRACE(std::string("killed at ") + c.Name + " " + std::to_string(at));
      Module->CartaveloDB->Execute("DELETE FROM NextID");
      SetCounter("Folder", Start);
      Module.reset();
      std::remove(file.c_str());
      const auto end = brisel::testing_support::RunKillableChild([&] {
        std::unique_ptr<TAppDBDataMod> module = OpenModule(State, Ui, DataFolder);
        TFlushSuspension suspension(*module);
        std::ofstream out(file);
        brisel::OsInjectFault(c.Call, brisel::OsFaultKillsProcess, 1, at);
        // Each ID reaches the file once it is given.
        for (int i = 0; i < Allocations; ++i) out << GetNextID(*module, "Folder") << std::endl;
        brisel::OsClearFaults();
      });
      ASSERT_NE(end, brisel::testing_support::TChildEnd::Failed);
      EXPECT_EQ(end == brisel::testing_support::TChildEnd::Killed, at < c.Points - 1) << "the kill points run out";
      std::vector<std::int32_t> given;
      std::ifstream in(file);
      for (std::int32_t id = 0; in >> id;) given.push_back(id);
      for (std::size_t i = 0; i < given.size(); ++i) EXPECT_EQ(given[i], Start + static_cast<std::int32_t>(i));
      Module = OpenModule(State, Ui, DataFolder);
      const std::int32_t last = given.empty() ? Start - 1 : given.back();
      const std::int32_t next = GetNextID(*Module, "Folder");
      EXPECT_GT(next, last) << "an ID handed out twice";
      EXPECT_LE(next, last + 2) << "more lost than the allocation under way";
      EXPECT_EQ(Counter("Folder"), next + 1);
    }
  }
}

// Another workstation holds the key's row in an edit and posts it a moment
// later: the allocation waits for the row with no lock of the table held,
// so that the other post gets in, then finds the row as it is now.
TEST_F(NextIDTest, ARowHeldInAnotherWorkstationsEditIsWaitedForWithoutKeepingItsPostOut) {
  SetCounter("Folder", 10);
  Module.reset();
  testing_support::TStartingGate gate(1);
  brisel::testing_support::THeldChild other([&] {
    std::unique_ptr<TAppDBDataMod> module = OpenModule(State, Ui, DataFolder);
    brisel::TBriselTable& table = *module->tblNextID;
    if (!table.FindKeyValues({Variant("Folder")})) return false;
    table.Edit();
    if (!gate.ArriveAndWait()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    table.FieldByName("NextID")->SetAsInteger(50);
    table.Post();
    return true;
  });
  Module = OpenModule(State, Ui, DataFolder);
  ASSERT_TRUE(gate.Open());
  EXPECT_EQ(GetNextID(*Module, "Folder"), 50);
  EXPECT_TRUE(other.Succeeded());
  EXPECT_EQ(Counter("Folder"), 51);
}

TEST_F(NextIDTest, WorkstationsRacingForTheFirstIDsOfNewKeysEachGetIDsOfTheirOwn) {
  // Every key is new in every round: whoever finds no NextID row appends
  // one, and all but one of those appends meet the winner's row.
  constexpr int Workstations = 4;
  constexpr int Rounds = 3;
  constexpr int PerKey = 3;  // IDs per key and workstation
  Module.reset();
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing_support::TStartingGate gate(Workstations);
    std::vector<std::unique_ptr<brisel::testing_support::THeldChild>> workstations;
    for (int w = 0; w < Workstations; ++w) {
      const std::string file = Scratch.Path + "ids-" + std::to_string(round) + "-" + std::to_string(w);
      workstations.push_back(std::make_unique<brisel::testing_support::THeldChild>([&, file] {
        std::unique_ptr<TAppDBDataMod> module = OpenModule(State, Ui, DataFolder);
        if (!gate.ArriveAndWait()) return false;
        std::ofstream out(file);
        for (const TKeyTable& table : KeyTables()) {
          for (int i = 0; i < PerKey; ++i) out << table.Key << ' ' << GetNextID(*module, table.Key) << '\n';
        }
        out.close();
        return static_cast<bool>(out);
      }));
    }
    ASSERT_TRUE(gate.Open());
    for (auto& workstation : workstations) EXPECT_TRUE(workstation->Succeeded()) << "an allocation failed";
    workstations.clear();

    std::map<std::string, std::vector<std::int32_t>> handedOut;
    for (int w = 0; w < Workstations; ++w) {
      std::ifstream in(Scratch.Path + "ids-" + std::to_string(round) + "-" + std::to_string(w));
      std::string key;
      for (std::int32_t id = 0; in >> key >> id;) handedOut[key].push_back(id);
    }
    ASSERT_EQ(handedOut.size(), KeyTables().size());
    std::vector<std::int32_t> expected(Workstations * PerKey);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int32_t>(i) + 1;
    for (auto& [key, ids] : handedOut) {
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, expected) << key << ": each ID once, none skipped";
    }
    Module = OpenModule(State, Ui, DataFolder);
    for (const TKeyTable& table : KeyTables()) EXPECT_EQ(Counter(table.Key), Workstations * PerKey + 1) << table.Key;
    Module->CartaveloDB->Execute("DELETE FROM NextID");
    Module.reset();
  }
}

}  // namespace
}  // namespace cartavelo
