// Spent result tables of the in-memory database: a temporary table whose
// last cursor discards it is kept, emptied, for the next temporary table of
// the same params, which then is exactly what making it afresh gives; what
// may not be kept is not; a spare's name is gone for every operation; the
// spares stay few and go with their directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/directory/DataDirectory.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

constexpr TCloseTableFlags Discard{.DiscardTemporary = true};

// The bytes of an open table file, the data header's time of the last
// update left out (two tables made a moment apart differ only there).
TBytes OpenFileBytes(TEngineFile& file, bool dataFile) {
  TBytes bytes(static_cast<std::size_t>(file.GetSize()));
  if (!bytes.empty()) file.ReadAt(0, bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
  if (dataFile && bytes.size() >= DataHeaderOffsets::LastUpdated + 8)
    std::fill_n(bytes.begin() + DataHeaderOffsets::LastUpdated, 8, std::uint8_t{0});
  return bytes;
}

// Params of a result-like table: the sample table's, told apart by their
// description.
TTableCreateParams ResultParams(const std::string& description, bool withBlobs = true) {
  TTableCreateParams params = SampleTableParams(withBlobs);
  params.Description = description;
  params.TemporaryAttribute = true;
  return params;
}

class SpareResults : public ::testing::Test {
 protected:
  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& Memory = Session.OpenDirectory("Memory", {}, false);

  // A name of the directory's own making, as a statement's result has.
  static std::string MadeName(TDataDirectory& directory) {
    const std::string name = directory.MakeTempTableName();
    return name.substr(0, name.rfind('.'));
  }
  // A temporary table of params with rows, discarded by its last cursor.
  TDataTable* Spend(const std::string& name, const TTableCreateParams& params) { return Spend(Memory, name, params); }
  static TDataTable* Spend(TDataDirectory& memory, const std::string& name, const TTableCreateParams& params) {
    TDataTable& table = memory.CreateTable(name, true, params);
    for (std::int32_t id = 1; id <= 3; ++id) AppendRow(table, id);
    // Counters of the header that emptying a table leaves as they are.
    table.NextBlobVersion();
    table.SetLastAutoIncValue(17);
    table.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
    memory.CloseTable(table, Discard);
    return &table;
  }
};

TEST_F(SpareResults, TheNextTableOfTheSameParamsIsTheSpareEmptiedAsIfMadeAfresh) {
  for (const bool withBlobs : {true, false}) {
    SCOPED_TRACE(withBlobs ? "with BLOB fields" : "without BLOB fields");
    TDataDirectory& memory = Engine.CreateSession().OpenDirectory("Memory", {}, false);
    const TTableCreateParams params = ResultParams("rows", withBlobs);
    TDataTable* spent = Spend(memory, MadeName(memory), params);
    ASSERT_EQ(memory.SpareResultCount(), 1u);

    const std::string name = MadeName(memory);
    TDataTable& reused = memory.CreateTable(name, true, params);
    EXPECT_EQ(&reused, spent) << "the spare is taken up";
    EXPECT_EQ(memory.SpareResultCount(), 0u);
    EXPECT_EQ(reused.GetTableName(), name);
    EXPECT_EQ(reused.OpenCount(), 1);
    EXPECT_TRUE(reused.Exclusive());
    EXPECT_EQ(reused.GetRecordCount(), 0);
    EXPECT_EQ(reused.GetPhysicalRecordCount(), 0);
    EXPECT_EQ(reused.GetIndexPageCount(), 0);
    EXPECT_EQ(reused.GetBlobBlockCount(), 0);
    EXPECT_EQ(reused.GetLastRecordID(), 0);
    EXPECT_EQ(reused.DataFile().FileName(), name + ".dat");

    // Another session's directory has no spare: it makes the table anew.
    TDataDirectory& other = Engine.CreateSession().OpenDirectory("Memory", {}, false);
    TDataTable& fresh = other.CreateTable(MadeName(other), true, params);
    ASSERT_NE(&fresh, &reused);
    EXPECT_EQ(OpenFileBytes(reused.DataFile(), true), OpenFileBytes(fresh.DataFile(), true));
    EXPECT_EQ(OpenFileBytes(reused.IndexFile(), false), OpenFileBytes(fresh.IndexFile(), false));
    EXPECT_EQ(reused.BlobFile().IsOpen(), withBlobs);
    if (withBlobs) {
      EXPECT_EQ(OpenFileBytes(reused.BlobFile(), false), OpenFileBytes(fresh.BlobFile(), false));
    }

    // It takes rows as the fresh one does, numbered from the start.
    AppendRow(reused, 7);
    AppendRow(fresh, 7);
    EXPECT_EQ(RowIds(reused), std::vector<std::int32_t>{7});
    EXPECT_EQ(reused.GetLastRecordID(), fresh.GetLastRecordID());
    reused.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
    fresh.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
    EXPECT_EQ(OpenFileBytes(reused.DataFile(), true), OpenFileBytes(fresh.DataFile(), true));
    EXPECT_EQ(OpenFileBytes(reused.IndexFile(), false), OpenFileBytes(fresh.IndexFile(), false));
    other.CloseTable(fresh, Discard);
    memory.CloseTable(reused, Discard);
    // Each spare stays with its own directory.
    EXPECT_EQ(other.SpareResultCount(), 1u);
    EXPECT_EQ(memory.SpareResultCount(), 1u);
  }
}

// A spare taken up again and again holds on file, and in its headers, what
// making the table afresh gives, whatever the use before wrote: an index or
// BLOB header written since the last take-up is written again, one left
// unwritten is on file as that take-up wrote it.
TEST_F(SpareResults, ASpareTakenUpAgainHoldsWhatAFreshTableHoldsWhateverItsLastUseWrote) {
  struct TCase {
    const char* What;
    std::function<void(TDataTable&)> Use;
  };
  const std::vector<TCase> cases = {
      {"nothing", [](TDataTable&) {}},
      {"rows left in the cache", [](TDataTable& table) { AppendRow(table, 4); }},
      {"rows and headers written",
       [](TDataTable& table) {
         AppendRow(table, 4);
         table.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
       }},
      {"the headers only written",
       [](TDataTable& table) { table.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}}); }},
      {"the index header alone written", [](TDataTable& table) { table.IndexFile().WriteHeader(true); }},
      {"the BLOB header alone written", [](TDataTable& table) { table.BlobFile().WriteHeader(true); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDataDirectory& memory = Engine.CreateSession().OpenDirectory("Memory", {}, false);
    const TTableCreateParams params = ResultParams("again");
    TDataTable* spent = Spend(memory, MadeName(memory), params);
    TDataDirectory& other = Engine.CreateSession().OpenDirectory("Memory", {}, false);
    TDataTable& fresh = other.CreateTable(MadeName(other), true, params);
    // A first take-up, used as a result without writing; the case's use
    // comes between the second and third, the fourth follows the third.
    for (int round = 1; round <= 4; ++round) {
      SCOPED_TRACE(round);
      TDataTable& reused = memory.CreateTable(MadeName(memory), true, params);
      ASSERT_EQ(&reused, spent);
      EXPECT_EQ(OpenFileBytes(reused.DataFile(), true), OpenFileBytes(fresh.DataFile(), true));
      EXPECT_EQ(OpenFileBytes(reused.IndexFile(), false), OpenFileBytes(fresh.IndexFile(), false));
      EXPECT_EQ(OpenFileBytes(reused.BlobFile(), false), OpenFileBytes(fresh.BlobFile(), false));
      EXPECT_EQ(reused.IndexFile().Header(), fresh.IndexFile().Header());
      EXPECT_EQ(reused.BlobFile().Header(), fresh.BlobFile().Header());
      EXPECT_FALSE(reused.IndexFile().HeaderModified());
      EXPECT_FALSE(reused.BlobFile().HeaderModified());
      if (round == 2) {
        c.Use(reused);
      } else {
        AppendRow(reused, round);
      }
      memory.CloseTable(reused, Discard);
      ASSERT_EQ(memory.SpareResultCount(), 1u);
    }
    other.CloseTable(fresh, Discard);
  }
}

// A result the directory names takes up a spare of its params under the
// name the spare has, without renaming a file; any other result gets a name
// of the directory's making, which lets it be kept as a spare in turn.
TEST_F(SpareResults, AResultNamedByTheDirectoryIsASpareUnderItsOwnNameOrANewMadeName) {
  const std::string spentName = MadeName(Memory);
  TDataTable* spent = Spend(spentName, ResultParams("kept"));
  struct TCase {
    const char* What;
    TTableCreateParams Params;
    bool TakesUpTheSpare;
  };
  const TCase cases[] = {
      {"other params", ResultParams("other"), false},
      {"the spare's params", ResultParams("kept"), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::size_t spares = Memory.SpareResultCount();
    const std::size_t registered = Engine.RegisteredFileCount(true);
    TDataTable& made = Memory.CreateResultTable(c.Params);
    const std::string name = made.GetTableName();
    EXPECT_EQ(&made == spent, c.TakesUpTheSpare);
    EXPECT_EQ(name == spentName, c.TakesUpTheSpare) << name;
    EXPECT_EQ(Memory.SpareResultCount(), c.TakesUpTheSpare ? spares - 1 : spares);
    EXPECT_EQ(made.DataFile().FileName(), name + ".dat");
    EXPECT_EQ(made.OpenCount(), 1);
    EXPECT_TRUE(made.Exclusive());
    EXPECT_TRUE(made.Temporary());
    EXPECT_EQ(made.GetDescription(), c.Params.Description);
    EXPECT_EQ(made.GetRecordCount(), 0);
    EXPECT_EQ(made.GetLastRecordID(), 0);
    EXPECT_TRUE(Memory.TableExists(name, false, true));
    std::vector<std::string> names;
    Memory.GetTableNames(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
    // Three files more for a new table, the spare's own for the spare.
    EXPECT_EQ(Engine.RegisteredFileCount(true), registered + (c.TakesUpTheSpare ? 0 : 3));
    // As made afresh, in another session's directory.
    TDataDirectory& other = Engine.CreateSession().OpenDirectory("Memory", {}, false);
    TDataTable& fresh = other.CreateTable(MadeName(other), true, c.Params);
    EXPECT_EQ(OpenFileBytes(made.DataFile(), true), OpenFileBytes(fresh.DataFile(), true));
    EXPECT_EQ(OpenFileBytes(made.IndexFile(), false), OpenFileBytes(fresh.IndexFile(), false));
    EXPECT_EQ(OpenFileBytes(made.BlobFile(), false), OpenFileBytes(fresh.BlobFile(), false));
    other.CloseTable(fresh, {});
    // Its name is one the directory made: spent, it is kept in turn.
    AppendRow(made, 9);
    Memory.CloseTable(made, Discard);
    EXPECT_EQ(Memory.SpareResultCount(), c.TakesUpTheSpare ? spares : spares + 1);
    EXPECT_FALSE(Memory.TableExists(name, false, true));
  }
}

TEST_F(SpareResults, OnlyAPrivateTableDiscardedByItsLastCursorIsKept) {
  TDataDirectory& disk = Session.OpenDirectory("Archive", Folder.Path, false);
  TTableCreateParams encrypted = ResultParams("encrypted");
  encrypted.Encrypted = true;
  encrypted.Password = "secret";
  struct TCase {
    const char* What;
    TDataDirectory* Directory;
    bool Temporary;
    TTableCreateParams Params;
    std::int32_t Rows;
    bool Written;
    bool Discarded;
    bool MadeName;
  };
  // Past MaxSpareFileBytes, in the files or in the cache (a page of 1024
  // bytes a row).
  const std::int32_t manyRows = 200;
  const TCase cases[] = {
      {"closed with its rows written", &Memory, true, ResultParams("a"), 3, true, false, true},
      {"not temporary", &Memory, false, ResultParams("b"), 3, true, true, true},
      {"on disk", &disk, true, ResultParams("c"), 3, true, true, true},
      {"encrypted", &Memory, true, encrypted, 3, true, true, true},
      {"too large", &Memory, true, ResultParams("d", false), manyRows, true, true, true},
      {"too large, cached", &Memory, true, ResultParams("e", false), manyRows, false, true, true},
      // Another session may give a table of its own that name.
      {"named by its maker", &Memory, true, ResultParams("f"), 3, true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = c.MadeName ? MadeName(*c.Directory) : "Result";
    TDataTable& table = c.Directory->CreateTable(name, c.Temporary, c.Params);
    for (std::int32_t id = 1; id <= c.Rows; ++id) AppendRow(table, id);
    if (c.Written) table.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
    c.Directory->CloseTable(table, {.DiscardTemporary = c.Discarded});
    EXPECT_EQ(c.Directory->SpareResultCount(), 0u);
    if (!c.Temporary) c.Directory->DeleteTable(name);
    EXPECT_FALSE(c.Directory->TableExists(name, false, c.Temporary));
  }
  // Kept, the spare serves only the very params it was made with.
  Spend(MadeName(Memory), ResultParams("kept"));
  for (const TTableCreateParams& other : {ResultParams("other"), ResultParams("kept", false)}) {
    TDataTable& made = Memory.CreateTable("Other", true, other);
    EXPECT_EQ(Memory.SpareResultCount(), 1u);
    EXPECT_EQ(made.GetDescription(), other.Description);
    EXPECT_EQ(made.GetFieldCount(), static_cast<std::int32_t>(other.Fields.size()));
    Memory.CloseTable(made, {});
  }
  // A table still open is nobody's spare: the next one is made beside it.
  TDataTable& open = Memory.CreateTable(MadeName(Memory), true, ResultParams("open"));
  AppendRow(open, 5);
  TDataTable& beside = Memory.CreateTable(MadeName(Memory), true, ResultParams("open"));
  EXPECT_NE(&beside, &open);
  EXPECT_EQ(RowIds(open), std::vector<std::int32_t>{5});
  EXPECT_EQ(RowIds(beside), std::vector<std::int32_t>{});
  Memory.CloseTable(beside, Discard);
  Memory.CloseTable(open, Discard);
  Session.CloseDirectory(disk, false);
}

// A spare that served once is compared with the params asked for again
// when its definitions changed since, in memory and written, while a
// cursor used it: it no longer holds what those params make.
TEST_F(SpareResults, ASpareWhoseDefinitionsChangedInUseServesItsParamsNoMore) {
  struct TCase {
    const char* What;
    std::function<void(TDataTable&)> Change;
  };
  const std::vector<TCase> cases = {
      {"a field described otherwise",
       [](TDataTable& table) {
         std::vector<TFieldDefinition> fields;
         for (std::int32_t i = 1; i <= table.GetFieldCount(); ++i) fields.push_back(table.GetFieldDef(i));
         fields[1].Description = "changed";
         table.DataFile().SetFieldDefinitions(fields);
       }},
      {"the primary index renamed",
       [](TDataTable& table) {
         TIndexDefinition index = table.GetIndexDef(0);
         index.IndexName = "Changed";
         table.UpdateIndexDef(0, index);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TTableCreateParams params = ResultParams(c.What);
    TDataTable* spent = Spend(MadeName(Memory), params);
    TDataTable& reused = Memory.CreateTable(MadeName(Memory), true, params);
    ASSERT_EQ(&reused, spent) << "the spare serves its params";
    const std::size_t spares = Memory.SpareResultCount();
    c.Change(reused);
    reused.FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
    Memory.CloseTable(reused, Discard);
    ASSERT_EQ(Memory.SpareResultCount(), spares + 1) << "spent, it is a spare again";

    TDataTable& made = Memory.CreateTable(MadeName(Memory), true, params);
    EXPECT_NE(&made, spent);
    EXPECT_EQ(made.GetFieldDef(2), params.Fields[1]);
    EXPECT_EQ(made.GetIndexDef(0), params.PrimaryIndex);
    Memory.CloseTable(made, {});
  }
}

TEST_F(SpareResults, ASparesNameIsGoneForEveryOperation) {
  const std::int32_t missing =
      EngineErrorCode([&] { Memory.OpenTable("NeverMade", "NeverMade", {.Temporary = true}); });
  ASSERT_NE(missing, 0);
  std::string spent;
  struct TCase {
    const char* What;
    std::function<void()> Check;
  };
  const std::vector<TCase> cases = {
      {"exists", [&] { EXPECT_FALSE(Memory.TableExists(spent, false, true)); }},
      {"listed",
       [&] {
         std::vector<std::string> names;
         Memory.GetTableNames(names);
         EXPECT_EQ(std::count(names.begin(), names.end(), spent), 0);
       }},
      {"opened",
       [&] {
         EXPECT_EQ(EngineErrorCode([&] { Memory.OpenTable(spent, spent, {.Temporary = true}); }), missing);
         EXPECT_EQ(Memory.SpareResultCount(), 0u);
       }},
      {"made again under its name, with other params",
       [&] {
         TDataTable& made = Memory.CreateTable(spent, true, ResultParams("other", false));
         EXPECT_EQ(made.GetBlobFieldCount(), 0);
         EXPECT_EQ(Memory.SpareResultCount(), 0u);
         Memory.CloseTable(made, {});
       }},
      {"deleted",
       [&] {
         EXPECT_EQ(EngineErrorCode([&] { Memory.DeleteTable(spent); }),
                   EngineErrorCode([&] { Memory.DeleteTable("NeverMade"); }));
         EXPECT_EQ(Memory.SpareResultCount(), 0u);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    spent = MadeName(Memory);
    Spend(spent, ResultParams("spent"));
    ASSERT_EQ(Memory.SpareResultCount(), 1u);
    c.Check();
  }
}

// The names of the process's temporary tables come from counters of their
// own directory objects: one of another session on the same thread must
// not give out the name a spare's files still have.
TEST_F(SpareResults, ASparesNameIsNotMadeAgainWhileItsFilesAreKept) {
  TDataDirectory& first = Engine.CreateSession().OpenDirectory("Memory", {}, false);
  TDataDirectory& second = Engine.CreateSession().OpenDirectory("Memory", {}, false);
  const std::string name = first.MakeTempTableName();
  Spend(first, name.substr(0, name.rfind('.')), ResultParams("first"));
  ASSERT_EQ(first.SpareResultCount(), 1u);
  const std::string other = second.MakeTempTableName();
  EXPECT_NE(other, name);
  TDataTable& made = second.CreateTable(other.substr(0, other.rfind('.')), true, ResultParams("second"));
  second.CloseTable(made, Discard);
  EXPECT_EQ(first.SpareResultCount(), 1u);
  EXPECT_EQ(second.SpareResultCount(), 1u);
}

TEST_F(SpareResults, SparesStayFewAndGoWithTheirDirectory) {
  const std::size_t before = Engine.RegisteredFileCount(true);
  TDataSession& session = Engine.CreateSession();
  TDataDirectory& memory = session.OpenDirectory("Memory", {}, false);
  // Many results of many params, and of a few again and again.
  for (int i = 0; i < 60; ++i) {
    const std::string name = memory.MakeTempTableName();
    TDataTable& table = memory.CreateTable(name, true, ResultParams("shape " + std::to_string(i % 20)));
    AppendRow(table, i);
    memory.CloseTable(table, Discard);
    EXPECT_LE(memory.SpareResultCount(), TDataDirectory::MaxSpareResults);
    // Data, index and BLOB file of each spare, nothing else.
    EXPECT_LE(Engine.RegisteredFileCount(true), before + 3 * TDataDirectory::MaxSpareResults);
  }
  EXPECT_EQ(memory.SpareResultCount(), TDataDirectory::MaxSpareResults);
  // The directory stays with the session while idle, its spares with it.
  session.CloseDirectory(memory, false);
  EXPECT_EQ(Engine.RegisteredFileCount(true), before + 3 * TDataDirectory::MaxSpareResults);
  Engine.FreeSession(&session);
  EXPECT_EQ(Engine.RegisteredFileCount(true), before);
}

// Every session of a process (a server's) has its in-memory directory: the
// spares of them all stay a few, and a directory that ends gives its
// places back.
TEST_F(SpareResults, TheProcessKeepsAFewSparesWhateverItsSessions) {
  std::vector<TDataSession*> sessions;
  std::size_t kept = 0;
  for (int i = 0; i < 40; ++i) {
    sessions.push_back(&Engine.CreateSession());
    TDataDirectory& memory = sessions.back()->OpenDirectory("Memory", {}, false);
    Spend(memory, MadeName(memory), ResultParams("many"));
    kept += memory.SpareResultCount();
  }
  EXPECT_GE(kept, TDataDirectory::MaxSpareResults);
  EXPECT_LT(kept, sessions.size());
  for (TDataSession* session : sessions) Engine.FreeSession(session);
  Spend(Memory, MadeName(Memory), ResultParams("after"));
  EXPECT_EQ(Memory.SpareResultCount(), 1u);
}

}  // namespace
