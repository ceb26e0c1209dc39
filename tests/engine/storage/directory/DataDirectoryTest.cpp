// The database directory and its open tables: sessions sharing a
// directory, opening, closing, creating, renaming and deleting tables on
// disk and in memory, the exclusive and KeepTablesOpen rules, names that
// could leave the folder, temporary names, the index file made again, and
// encrypted tables.
#include "engine/storage/directory/DataDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

class Directories : public ::testing::Test {
 protected:
  TTempFolder Folder;
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();

  TDataDirectory& Open(bool keepTablesOpen = false) {
    return Session.OpenDirectory("Archive", Folder.Path, keepTablesOpen);
  }
  TDataDirectory& Memory() { return Session.OpenDirectory("Memory", "", false); }
};

}  // namespace

TEST_F(Directories, SessionsShareOneDirectoryPerDatabase) {
  TDataDirectory& first = Open();
  TDataDirectory& again = Session.OpenDirectory("Other name", "  " + Folder.Path, false);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(first.RefCount(), 2);
  EXPECT_EQ(first.GetPath(), Folder.Path);
  EXPECT_EQ(first.GetDisplayName() + "/", Folder.Path);

  TDataDirectory& memory = Memory();
  EXPECT_EQ(&Memory(), &memory);
  EXPECT_EQ(memory.RefCount(), 2);
  EXPECT_TRUE(memory.IsMemory());
  EXPECT_NE(&memory, &first);

  Session.CloseDirectory(first, false);
  EXPECT_EQ(Session.DirectoryCount(), 2u);
  Session.CloseDirectory(first, false);
  EXPECT_EQ(Session.DirectoryCount(), 1u);
}

// A statement's tables open again in its own directory through
// ReopenDirectory, which must answer as OpenDirectory with that directory's
// name and path does, whatever the session lists before it.
TEST_F(Directories, ReopeningADirectoryFindsWhatOpeningItByNameAndPathFinds) {
  TTempFolder otherFolder;
  struct TCase {
    const char* Name;
    // Opens what the session lists; answers the directory to open again.
    std::function<TDataDirectory&(TDataSession&)> List;
  };
  const TCase cases[] = {
      {"the only directory",
       [&](TDataSession& s) -> TDataDirectory& { return s.OpenDirectory("Archive", Folder.Path, false); }},
      {"after a directory of another folder",
       [&](TDataSession& s) -> TDataDirectory& {
         s.OpenDirectory("Other", otherFolder.Path, false);
         return s.OpenDirectory("Archive", Folder.Path, false);
       }},
      {"after a directory of the same folder under another name",
       [&](TDataSession& s) -> TDataDirectory& {
         s.OpenDirectory("First", Folder.Path, false, {.MatchName = true});
         return s.OpenDirectory("Archive", Folder.Path, false, {.MatchName = true});
       }},
      {"the memory database after a folder",
       [&](TDataSession& s) -> TDataDirectory& {
         s.OpenDirectory("Archive", Folder.Path, false);
         return s.OpenDirectory("Memory", "", false);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataSession& session = Engine.CreateSession();
    TDataDirectory& directory = c.List(session);
    TDataDirectory& expected =
        session.OpenDirectory(directory.DatabaseName(), directory.GetPath(), directory.KeepTablesOpen());
    const std::uint16_t references = expected.RefCount();
    const std::size_t listed = session.DirectoryCount();
    EXPECT_EQ(&session.ReopenDirectory(directory), &expected);
    EXPECT_EQ(expected.RefCount(), references + 1);
    EXPECT_EQ(session.DirectoryCount(), listed);
  }
}

// The in-memory database's directory, opened again after its last close,
// is what a new one would be, however the last one was left.
TEST_F(Directories, TheMemoryDatabaseOpensAgainAsNew) {
  struct TCase {
    const char* Name;
    std::function<void(TDataDirectory&)> Leave;
    std::string_view NameAgain;
  };
  const TCase cases[] = {
      {"kept tables open, rights taken",
       [](TDataDirectory& d) {
         d.SetKeepTablesOpen(true);
         d.SetRights(0x1);
       },
       "Memory"},
      {"in a transaction", [](TDataDirectory& d) { d.StartTransaction(false, {}); }, "Memory"},
      {"opened by another spelling of the name", [](TDataDirectory&) {}, "MEMORY"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataDirectory& first = Memory();
    c.Leave(first);
    Session.CloseDirectory(first, false);
    TDataDirectory& again = Session.OpenDirectory(c.NameAgain, "", false);
    EXPECT_EQ(again.DatabaseName(), c.NameAgain);
    EXPECT_TRUE(again.IsMemory());
    EXPECT_FALSE(again.KeepTablesOpen());
    EXPECT_EQ(again.Rights(), 0x7FFu);
    EXPECT_FALSE(again.InTransaction()) << "a transaction ends with its directory's last close";
    EXPECT_EQ(again.RefCount(), 1);
    Session.CloseDirectory(again, false);
  }
}
TEST_F(Directories, TablesOnDiskAndInMemoryLiveThroughTheirWholeCycle) {
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    TDataDirectory& db = inMemory ? Memory() : Open();
    CreateSampleTable(db, "Box");
    EXPECT_EQ(db.TableCount(), 0u);
    EXPECT_TRUE(db.TableExists("Box", false, false));
    EXPECT_TRUE(db.TableExists("box.dat", false, false));
    EXPECT_FALSE(db.TableExists("Box", true, false));

    TDataTable& one = db.OpenTable("Box", "Box", {.CheckHeaders = true});
    TDataTable& two = db.OpenTable("BOX", "Box", {.CheckHeaders = true});
    EXPECT_EQ(&one, &two);
    EXPECT_EQ(one.OpenCount(), 2);
    EXPECT_EQ(one.UseCount(), 2);
    EXPECT_TRUE(db.TableExists("Box", true, false));
    db.CloseTable(one, {});
    EXPECT_TRUE(one.FilesOpen());
    AppendRow(one, 7);
    one.FlushBuffers();
    db.CloseTable(one, {});
    EXPECT_EQ(db.TableCount(), 0u);

    db.RenameTable("Box", db, "Crate", false);
    EXPECT_FALSE(db.TableExists("Box", false, false));
    TDataTable& crate = db.OpenTable("Crate", "", {.CheckHeaders = true});
    EXPECT_EQ(RowIds(crate), std::vector<std::int32_t>{7});
    db.CloseTable(crate, {});

    std::vector<std::string> names;
    db.GetTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Crate"});
    db.DeleteTable("Crate");
    EXPECT_FALSE(db.TableExists("Crate", false, false));
    EXPECT_EQ(EngineErrorCode([&] { db.OpenTable("Crate", "", {.CheckHeaders = true}); }), BRISEL_OSENOENT);
    EXPECT_EQ(db.TableCount(), 0u);
  }
}

TEST_F(Directories, ExclusiveUseAndKeepTablesOpen) {
  TDataDirectory& db = Open(true);
  CreateSampleTable(db, "Box");
  TDataTable& shared = db.OpenTable("Box", "Box", {.CheckHeaders = true});
  EXPECT_EQ(EngineErrorCode([&] { db.OpenTable("Box", "Box", {.Exclusive = true, .CheckHeaders = true}); }),
            BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { db.DeleteTable("Box"); }), BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { db.RenameTable("Box", db, "Crate", false); }), BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { db.CreateTable("Box", false, SampleTableParams()); }), BRISEL_OSEACCES);

  // The last cursor goes, the table and its files stay for the next.
  db.CloseTable(shared, {});
  ASSERT_EQ(db.TableCount(), 1u);
  EXPECT_TRUE(shared.FilesOpen());
  EXPECT_EQ(&db.OpenTable("Box", "Box", {.CheckHeaders = true}), &shared);
  db.CloseTable(shared, {});
  // Opening it exclusively is refused while it is kept open for sharing.
  EXPECT_EQ(EngineErrorCode([&] { db.OpenTable("Box", "Box", {.Exclusive = true, .CheckHeaders = true}); }),
            BRISEL_OSEACCES);
  // Deleting closes it first.
  db.DeleteTable("Box");
  EXPECT_EQ(db.TableCount(), 0u);
  EXPECT_FALSE(PathExists(Folder / "Box.dat"));

  db.SetKeepTablesOpen(false);
  CreateSampleTable(db, "Box");
  TDataTable& exclusive = db.OpenTable("Box", "Box", {.Exclusive = true, .CheckHeaders = true});
  EXPECT_EQ(exclusive.TableLocks(), nullptr);
  EXPECT_EQ(EngineErrorCode([&] { db.OpenTable("Box", "Box", {.CheckHeaders = true}); }), BRISEL_OSEACCES);
  db.CloseTable(exclusive, {});
  EXPECT_EQ(db.TableCount(), 0u);
}

TEST_F(Directories, NamesThatCouldLeaveTheFolderAreRefusedEverywhere) {
  TDataDirectory& db = Open();
  CreateSampleTable(db, "Box");
  const std::vector<std::string> names = {"../Box", "a/b", "a\\b", "..", std::string("Bo\0x", 4), "Bo\x01x", "Bo\nx"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(EngineErrorCode([&] { db.CreateTable(name, false, SampleTableParams()); }), BRISEL_OSEACCES);
    EXPECT_EQ(EngineErrorCode([&] { db.OpenTable(name, name, {.CheckHeaders = true}); }), BRISEL_OSEACCES);
    EXPECT_EQ(EngineErrorCode([&] { db.RenameTable("Box", db, name, false); }), BRISEL_OSEACCES);
    EXPECT_EQ(EngineErrorCode([&] { db.RenameTable(name, db, "Crate", false); }), BRISEL_OSEACCES);
    EXPECT_EQ(EngineErrorCode([&] { db.DeleteTable(name); }), BRISEL_OSEACCES);
    EXPECT_EQ(EngineErrorCode([&] { db.TableExists(name, false, false); }), BRISEL_OSEACCES);
  }
  EXPECT_TRUE(db.TableExists("Box", false, false));
}

TEST_F(Directories, RenamedTableObjectCarriesItsNewName) {
  TDataDirectory& db = Open(true);
  CreateSampleTable(db, "Box");
  TDataTable& table = db.OpenTable("Box", "Box", {.CheckHeaders = true});
  db.CloseTable(table, {});
  ASSERT_EQ(db.TableCount(), 1u);
  db.RenameTable("Box", db, "Crate", false);
  ASSERT_EQ(db.TableCount(), 1u);
  std::size_t index = 0;
  EXPECT_TRUE(db.FindTable("Crate", index));
  EXPECT_FALSE(db.FindTable("Box", index));
  EXPECT_EQ(db.Table(0).GetTableName(), "Crate");
  // Reopened under the new name, the object opens the renamed files.
  TDataTable& crate = db.OpenTable("Crate", "Crate", {.CheckHeaders = true});
  EXPECT_EQ(crate.DataFile().FileName(), Folder / "Crate.dat");
  db.CloseTable(crate, {});
}

TEST_F(Directories, TemporaryNamesAreUniqueAndTemporaryTablesMadeExclusively) {
  TDataDirectory& db = Open();
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const std::string name = db.MakeTempTableName();
    EXPECT_TRUE(names.insert(name).second);
    EXPECT_NE(name.find("_" + std::to_string(::getpid()) + "_"), std::string::npos) << name;
    TDataTable& table = db.CreateTable(name, true, SampleTableParams(false));
    db.CloseTable(table, {.DiscardTemporary = true});
  }
  // Another process's table of a name is never made over.
  const std::string name = StripFileExt(db.MakeTempTableName(), ".dat");
  WriteFileText(Folder / (name + ".idx"), "someone else's");
  EXPECT_EQ(EngineErrorCode([&] { db.CreateTable(name, true, SampleTableParams(false)); }), BRISEL_OSEACCES);
  EXPECT_EQ(ReadFileText(Folder / (name + ".idx")), "someone else's");
  EXPECT_FALSE(PathExists(Folder / (name + ".dat")));
}

// The name's thread and process numbers are those of the caller: a forked
// child (whose one thread made names as its parent) and another thread each
// name with their own, so their names never meet the parent's.
TEST_F(Directories, TemporaryNamesCarryTheCallersThreadAndProcess) {
  TDataDirectory& db = Open();
  const auto prefixOf = [](pid_t thread, pid_t process) {
    return CopyLeftChars(std::to_string(thread), 5) + "_" + std::to_string(process) + "_";
  };
  const std::string mine = db.MakeTempTableName();
  EXPECT_EQ(mine.rfind(prefixOf(::gettid(), ::getpid()), 0), 0u) << mine;
  EXPECT_EQ(InChildProcess([&] {
              const std::string name = db.MakeTempTableName();
              EXPECT_EQ(name.rfind(prefixOf(::gettid(), ::getpid()), 0), 0u) << name;
              // The child's own fork renames again.
              EXPECT_EQ(InChildProcess([&] {
                          const std::string inner = db.MakeTempTableName();
                          EXPECT_EQ(inner.rfind(prefixOf(::gettid(), ::getpid()), 0), 0u) << inner;
                        }),
                        0);
            }),
            0);
  std::string other;
  pid_t otherThread = 0;
  std::thread([&] {
    otherThread = ::gettid();
    other = db.MakeTempTableName();
  }).join();
  EXPECT_EQ(other.rfind(prefixOf(otherThread, ::getpid()), 0), 0u) << other;
  // The cached prefix is the same one each time, the counter moves on.
  const std::string again = db.MakeTempTableName();
  EXPECT_EQ(again.rfind(prefixOf(::gettid(), ::getpid()), 0), 0u) << again;
  EXPECT_NE(again, mine);
}

TEST_F(Directories, AMissingOrShortIndexIsMadeAgainOnlyUnderExclusiveUse) {
  TDataDirectory& db = Open();
  CreateSampleTable(db, "Box");
  {
    TDataTable& table = db.OpenTable("Box", "Box", {.Exclusive = true, .CheckHeaders = true});
    AppendRow(table, 1);
    db.CloseTable(table, {});
  }
  const TBytes sound = ReadWholeFile(Folder / "Box.idx");
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "short");
    if (missing)
      ::unlink((Folder / "Box.idx").c_str());
    else
      WriteWholeFile(Folder / "Box.idx", BytesAt(sound, 0, 100));
    // Shared: other processes may be using a sound index, so nothing is made.
    EXPECT_NE(EngineErrorCode([&] { db.OpenTable("Box", "Box", {.CheckHeaders = true}); }), 0);
    EXPECT_EQ(PathExists(Folder / "Box.idx"), !missing);
    EXPECT_EQ(db.TableCount(), 0u);

    TDataTable& table = db.OpenTable("Box", "Box", {.Exclusive = true, .CheckHeaders = true});
    EXPECT_TRUE(table.IndexRecreated());
    EXPECT_EQ(RowIds(table), std::vector<std::int32_t>{1});
    db.CloseTable(table, {});
  }
}

// Another process replacing the table moves its files one by one: an open
// between the old file's going and the new one's coming misses the file,
// and the replacement may end, taking its marker away, before the open
// looks for one. A file missing when opened and there right after is one
// put in place meanwhile: the open starts again and takes the table as it
// is now. The same holds while work building a replacement holds the
// table's marker, as that work may decide and complete it meanwhile. A
// file missing for good is reported as such.
TEST_F(Directories, AFileMissingOnlyWhileTheOpenLookedIsOpenedOnceBack) {
  TDataDirectory& db = Open();
  struct TCase {
    const char* Extension;  // of the file the open misses
    int Skip;               // the opens that pass before it
    bool BuildHeld;
  };
  const TCase cases[] = {
      {".dat", 0, false}, {".idx", 1, false}, {".blb", 2, false},
      {".dat", 0, true},  {".idx", 1, true},  {".blb", 2, true},
  };
  int made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Extension) + (c.BuildHeld ? ", build held" : ""));
    // A table of its own: a table closed is kept with its files, which the
    // next open takes up without opening any.
    const std::string name = "Box" + std::to_string(++made);
    CreateSampleTable(db, name);
    {
      TDataTable& table = db.OpenTable(name, name, {.Exclusive = true, .CheckHeaders = true});
      AppendRow(table, 1);
      db.CloseTable(table, {});
    }
    std::string built;
    std::unique_ptr<TEngineFile> build;
    if (c.BuildHeld) {
      built = db.MakeTempTableName();
      build = db.MarkTableBuild(name, built);
    }
    TOsFaultGuard fault(TOsCall::Open, ENOENT, 1, c.Skip);
    TDataTable* table = nullptr;
    const EBriselEngineError error = [&] {
      try {
        table = &db.OpenTable(name, name, {.CheckHeaders = true});
      } catch (const EBriselEngineError& raised) {
        return raised;
      }
      return EBriselEngineError(0, {});
    }();
    EXPECT_EQ(fault.Pending(TOsCall::Open), 0);
    fault.Clear();
    EXPECT_EQ(error.ErrorCode, 0) << error.what();
    if (table != nullptr) {
      EXPECT_EQ(RowIds(*table), std::vector<std::int32_t>{1});
      db.CloseTable(*table, {});
    }
    if (build != nullptr) db.AbandonTableBuild(std::move(build), built);
    EXPECT_FALSE(PathExists(Folder / (name + ".rpl")));
  }

  CreateSampleTable(db, "Box");
  ::unlink((Folder / "Box.blb").c_str());
  const EBriselEngineError missing = RaisedEngineError([&] { db.OpenTable("Box", "Box", {.CheckHeaders = true}); });
  EXPECT_EQ(missing.ErrorCode, BRISEL_OSENOENT);
  EXPECT_EQ(missing.TableName, Folder / "Box.blb");
}

TEST_F(Directories, EncryptedTableNeedsItsPassword) {
  TDataDirectory& db = Open();
  TTableCreateParams params = SampleTableParams();
  params.Encrypted = true;
  params.Password = "secret";
  db.CloseTable(db.CreateTable("Vault", false, params), {});

  TDataEngine otherEngine;
  ActivateWithShortWaits(otherEngine);
  TDataSession& other = otherEngine.CreateSession();
  TDataDirectory& otherDb = other.OpenDirectory("Archive", Folder.Path, false);
  int asked = 0;
  other.SetOnPassword([&] { return ++asked < 0; });
  EXPECT_EQ(EngineErrorCode([&] { otherDb.OpenTable("Vault", "Vault", {.CheckHeaders = true}); }),
            BRISEL_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(otherDb.TableCount(), 0u);

  other.SetOnPassword([&] {
    other.AddPassword("secret");
    return true;
  });
  TDataTable& vault = otherDb.OpenTable("Vault", "Vault", {.CheckHeaders = true});
  EXPECT_TRUE(vault.IsEncrypted());
  EXPECT_EQ(vault.GetPassword(), "secret");
  otherDb.CloseTable(vault, {});
}

TEST_F(Directories, ReadOnlyLockFileMakesAReadOnlyDirectory) {
  {
    TDataDirectory& db = Open();
    CreateSampleTable(db, "Box");
    Session.CloseDirectory(db, false);
  }
  const std::string lockFile = Folder / "cartavelo.lck";
  const TBytes before = ReadWholeFile(lockFile);
  TOsFaultGuard faults(TOsCall::Open, EACCES);  // the lock file's open for writing
  TDataDirectory& db = Open();
  ASSERT_EQ(faults.Pending(TOsCall::Open), 0);
  EXPECT_TRUE(db.ReadOnly());
  EXPECT_EQ(EngineErrorCode([&] { db.CreateTable("Crate", false, SampleTableParams()); }), BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { db.DeleteTable("Box"); }), BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { db.RenameTable("Box", db, "Crate", false); }), BRISEL_OSEACCES);
  TDataTable& table = db.OpenTable("Box", "Box", {.CheckHeaders = true});
  EXPECT_TRUE(table.ReadOnly());
  db.CloseTable(table, {});
  EXPECT_EQ(ReadWholeFile(lockFile), before);
}
