// Backup and restore of a database directory: the backup file's bytes, the
// log and progress, restoring all or some tables byte for byte, in memory
// too, backups of another engine's signature, and what failures leave: no
// partial backup and an earlier one kept, hostile backup files refused
// without a change, a restore that fails midway leaving the old table, open
// tables refused, and another process's transaction keeping both out.
#include "engine/storage/directory/DataDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// --- a backup file's layout, written and read independently of the engine

struct TStoredFile {
  std::string Name;
  std::int64_t Size = 0;
  TBytes Image;
};

struct TStoredTable {
  TStoredFile Data;
  std::int32_t BlobFieldCount = 0;
  TStoredFile Index;
  // Written when it has a name, whatever the count says.
  TStoredFile Blob;
};

class TByteWriter {
 public:
  void Put(const TBytes& bytes) { Bytes.insert(Bytes.end(), bytes.begin(), bytes.end()); }
  void ShortString(const std::string& text) {
    Bytes.push_back(static_cast<std::uint8_t>(text.size()));
    Bytes.insert(Bytes.end(), text.begin(), text.end());
  }
  void Int32(std::int32_t value) {
    TBytes b(4);
    StoreInt32(b.data(), value);
    Put(b);
  }
  void Int64(std::int64_t value) {
    TBytes b(8);
    StoreInt64(b.data(), value);
    Put(b);
  }
  void Double(double value) {
    TBytes b(8);
    StoreDouble(b.data(), value);
    Put(b);
  }
  TBytes Bytes;
};

struct TBackupLayout {
  TBytes Signature;
  std::int64_t Version = 42900;
  double Time = 0;
  std::string Description;
  std::int32_t Count = 0;
  std::vector<std::string> Names;
  std::vector<TStoredTable> Tables;
  TBytes Trailer;

  TBytes Encode() const {
    TByteWriter w;
    w.Put(Signature);
    w.Int64(Version);
    w.Double(Time);
    w.ShortString(Description);
    w.Int32(Count);
    for (const std::string& name : Names) w.ShortString(name);
    for (const TStoredTable& table : Tables) {
      w.ShortString(table.Data.Name);
      w.Int32(table.BlobFieldCount);
      w.Int64(table.Data.Size);
      w.Put(table.Data.Image);
      for (const TStoredFile* file : {&table.Index, &table.Blob}) {
        if (file == &table.Blob && file->Name.empty()) continue;
        w.ShortString(file->Name);
        w.Int64(file->Size);
        w.Put(file->Image);
      }
    }
    w.Put(Trailer);
    return w.Bytes;
  }
};

// Reads a backup written at compression level 0, whose images are the
// files' own bytes.
TBackupLayout ParsePlainBackup(const TBytes& bytes) {
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    TBytes part = BytesAt(bytes, at, n);
    at += n;
    return part;
  };
  auto shortString = [&] {
    const std::size_t n = take(1).at(0);
    const TBytes text = take(n);
    return std::string(text.begin(), text.end());
  };
  auto int64 = [&] { return LoadInt64(take(8).data()); };
  auto file = [&](TStoredFile& f, bool withCount, std::int32_t* count) {
    f.Name = shortString();
    if (withCount) *count = LoadInt32(take(4).data());
    f.Size = int64();
    f.Image = take(static_cast<std::size_t>(f.Size));
  };
  TBackupLayout layout;
  layout.Signature = take(16);
  layout.Version = int64();
  layout.Time = LoadDouble(take(8).data());
  layout.Description = shortString();
  layout.Count = LoadInt32(take(4).data());
  for (std::int32_t i = 0; i < layout.Count; ++i) layout.Names.push_back(shortString());
  for (std::int32_t i = 0; i < layout.Count; ++i) {
    TStoredTable table;
    file(table.Data, true, &table.BlobFieldCount);
    file(table.Index, false, nullptr);
    if (table.BlobFieldCount > 0) file(table.Blob, false, nullptr);
    layout.Tables.push_back(std::move(table));
  }
  EXPECT_EQ(at, bytes.size());
  return layout;
}

TBytes DefaultSignature() {
  const TMD5Digest digest = MD5DigestOfString("PYXGKR_LSL");
  return TBytes(digest.begin(), digest.end());
}

// "yyyy-mm-dd hh:mm:ss": the engine's short date and long time of now.
std::string NowText() {
  const TDateTime now = LocalNow();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, mSec = 0;
  DecodeDate(now, year, month, day);
  DecodeTime(now, hour, minute, second, mSec);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Per table and extension, the file's size and digest: what a check of
// "byte for byte the same" needs, and short when it fails.
using TTableFiles = std::map<std::string, std::map<std::string, std::string>>;

std::string Fingerprint(const TBytes& bytes) {
  const TMD5Digest digest = MD5DigestOfBuffer(bytes.data(), bytes.size());
  std::string text = std::to_string(bytes.size()) + ":";
  for (const std::uint8_t b : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text;
}

std::map<std::string, std::string> FingerprintsOf(const std::string& folder, const std::string& table) {
  std::map<std::string, std::string> files;
  for (const auto& [extension, bytes] : TableFileBytes(folder, table)) files[extension] = Fingerprint(bytes);
  return files;
}

class Backups : public ::testing::Test {
 protected:
  TTempFolder Folder;
  TTempFolder Vault;  // where the backups go
  TDataEngine Engine;
  bool Activated = (ActivateWithShortWaits(Engine), true);
  TDataSession& Session = Engine.CreateSession();
  TDataDirectory& Db = Session.OpenDirectory("Archive", Folder.Path, false);
  std::vector<std::string> Log;
  TOsFaultGuard Faults;

  void SetUp() override {
    Db.SetOnLog([this](std::string_view message) { Log.emplace_back(message); });
  }

  std::string BackupName() const { return Vault / "archive.bak"; }
  std::string DbName() const { return Db.GetDisplayName(); }

  // Box has the sample's two BLOB fields; Shelf has them when asked.
  void MakeTables(int rows, bool shelfHasBlobs = false) {
    CreateSampleTable(Db, "Box", true);
    CreateSampleTable(Db, "Shelf", shelfHasBlobs);
    AddRows(Db, "Box", 1, rows);
    AddRows(Db, "Shelf", 101, rows);
  }
  static void AddRows(TDataDirectory& db, const std::string& name, int first, int count) {
    TDataTable& table = db.OpenTable(name, name, {.CheckHeaders = true});
    for (int i = 0; i < count; ++i) AppendRow(table, first + i);
    table.FlushBuffers();
    db.CloseTable(table, {});
  }
  std::vector<std::int32_t> Rows(const std::string& name) {
    TDataTable& table = Db.OpenTable(name, name, {.CheckHeaders = true});
    std::vector<std::int32_t> ids = RowIds(table);
    EXPECT_TRUE(TableVerifiesClean(table));
    Db.CloseTable(table, {});
    return ids;
  }
  TTableFiles Files() const {
    return {{"Box", FingerprintsOf(Folder.Path, "Box")}, {"Shelf", FingerprintsOf(Folder.Path, "Shelf")}};
  }

  std::string ErrorLine(std::string_view operation, int code) const {
    return "Error during " + std::string(operation) + " of database " + DbName() + " - Brisel Engine Error # " +
           std::to_string(code) + " ";
  }
  // The last log line reports the operation's failure with code.
  void ExpectLoggedError(std::string_view operation, int code) const {
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back().rfind(ErrorLine(operation, code), 0), 0u) << Log.back();
  }

  // A new process can take the database transaction and write locks: this
  // one holds neither.
  bool DatabaseLocksFree() const {
    return InChildProcess([&] {
             TDataDirectoryLocks& locks = LocksOfNewProcess(Folder.Path);
             try {
               locks.TransLockAll();
               locks.WriteLockAll();
               return 1;
             } catch (const EBriselEngineError&) {
               return 0;
             }
           }) == 1;
  }
};

// ---------------------------------------------------------------------------
// The backup file and the log

TEST_F(Backups, APlainBackupHoldsItsHeaderAndEachTablesWholeFiles) {
  MakeTables(3);
  TTestClock clock(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0));
  // A name with the data extension is the same table.
  ASSERT_TRUE(Db.Backup(BackupName(), "Monthly", 0, {"Box.dat", "Shelf"}, false, false));

  TBackupLayout expected;
  expected.Signature = DefaultSignature();
  expected.Time = LocalNow();
  expected.Description = "Monthly";
  expected.Count = 2;
  expected.Names = {"Box", "Shelf"};
  for (const std::string table : {"Box", "Shelf"}) {
    auto files = TableFileBytes(Folder.Path, table);
    auto stored = [&](const char* extension) {
      const TBytes& bytes = files.at(extension);
      return TStoredFile{table + extension, static_cast<std::int64_t>(bytes.size()), bytes};
    };
    TStoredTable entry;
    entry.Data = stored(".dat");
    entry.Index = stored(".idx");
    if (table == "Box") {
      entry.BlobFieldCount = 2;
      entry.Blob = stored(".blb");
    }
    expected.Tables.push_back(entry);
  }
  const TBytes written = ReadWholeFile(BackupName());
  const TBytes wanted = expected.Encode();
  const auto differ = std::mismatch(written.begin(), written.end(), wanted.begin(), wanted.end());
  EXPECT_EQ(Fingerprint(written), Fingerprint(wanted)) << "first difference at " << differ.first - written.begin();
  EXPECT_EQ(FolderEntries(Vault.Path), std::set<std::string>{"archive.bak"});
}

TEST_F(Backups, EachStepIsLoggedAndARestoreGivesBackTheFilesByteForByte) {
  struct TCase {
    bool ShelfHasBlobs;
    std::uint8_t Level;
  };
  for (const TCase& c : {TCase{true, 6}, TCase{false, 6}, TCase{true, 0}, TCase{false, 9}}) {
    SCOPED_TRACE(::testing::Message() << "BLOBs " << c.ShelfHasBlobs << ", level " << int(c.Level));
    MakeTables(40, c.ShelfHasBlobs);
    const TTableFiles atBackup = Files();
    const std::set<std::string> entries = FolderEntries(Folder.Path);
    TTestClock clock(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0));
    const std::string now = NowText();
    std::map<std::string, std::string> sizes;
    for (const char* table : {"Box", "Shelf"})
      for (const auto& [extension, bytes] : TableFileBytes(Folder.Path, table))
        sizes[table + extension] = std::to_string(bytes.size());
    auto size = [&](const std::string& table, const char* extension) { return sizes.at(table + extension); };

    Log.clear();
    ASSERT_TRUE(Db.Backup(BackupName(), "", c.Level, {"Box", "Shelf"}, true, true));
    std::vector<std::string> expected = {"Backup of database " + DbName() + " started at " + now,
                                         "Backup file " + BackupName() + " created"};
    for (const char* table : {"Box", "Shelf"}) {
      const std::string name = table;
      expected.push_back("Starting backup of table " + name);
      expected.push_back("Backing up table " + name + " (data) " + size(table, ".dat") + " bytes");
      expected.push_back("Backing up table " + name + " (index) " + size(table, ".idx") + " bytes");
      if (name == "Box" || c.ShelfHasBlobs)
        expected.push_back("Backing up table " + name + " (BLOBs) " + size(table, ".blb") + " bytes");
      expected.push_back("Backup of table " + name + " completed");
    }
    expected.push_back("Backup of database " + DbName() + " completed at " + now);
    EXPECT_EQ(Log, expected);
    EXPECT_EQ(Log.size(), c.ShelfHasBlobs ? 13u : 12u);

    // Both tables change, Shelf goes altogether, and a BLOB file the
    // backed-up Shelf did not have appears.
    AddRows(Db, "Box", 500, 3);
    Db.DeleteTable("Shelf");
    if (!c.ShelfHasBlobs) WriteFileText(Folder / "Shelf.blb", "not the backed-up table's");

    Log.clear();
    ASSERT_TRUE(Db.Restore(BackupName(), {"Box", "Shelf"}, true, true));
    expected = {"Restore of database " + DbName() + " started at " + now, "Backup file " + BackupName() + " read"};
    for (const char* table : {"Box", "Shelf"}) {
      const std::string name = table;
      expected.push_back("Starting restore of table " + name);
      expected.push_back("Restoring table " + name + " (data) " + size(table, ".dat") + " bytes");
      expected.push_back("Restoring table " + name + " (indexes) " + size(table, ".idx") + " bytes");
      if (name == "Box" || c.ShelfHasBlobs)
        expected.push_back("Restoring table " + name + " (BLOBs) " + size(table, ".blb") + " bytes");
      expected.push_back("Restore of table " + name + " completed");
    }
    expected.push_back("Restore of database " + DbName() + " completed at " + now);
    EXPECT_EQ(Log, expected);

    EXPECT_EQ(Files(), atBackup);
    EXPECT_EQ(FolderEntries(Folder.Path), entries);
    EXPECT_EQ(Rows("Box").size(), 40u);
    EXPECT_EQ(Rows("Shelf").front(), 101);
    EXPECT_TRUE(DatabaseLocksFree());
    Db.DeleteTable("Box");
    Db.DeleteTable("Shelf");
  }
}

TEST_F(Backups, ProgressNamesEachTableFileByItsKind) {
  Session.SetProgressSteps(5);  // every 20 percent
  MakeTables(200);              // an index of several 64 KB chunks
  std::vector<std::pair<std::string, std::uint16_t>> events;
  Db.SetOnProgress([&](std::string_view text, std::uint16_t percent) { events.emplace_back(text, percent); });
  const std::vector<std::string> files = {"Box (data)", "Box (indexes)", "Box (BLOBs)", "Shelf (data)",
                                          "Shelf (indexes)"};
  auto check = [&] {
    std::vector<std::string> seen;
    std::map<std::string, std::vector<std::uint16_t>> percents;
    for (const auto& [text, percent] : events) {
      if (seen.empty() || seen.back() != text) seen.push_back(text);
      percents[text].push_back(percent);
    }
    EXPECT_EQ(seen, files);
    for (const auto& [text, values] : percents) {
      SCOPED_TRACE(text);
      EXPECT_EQ(values.front(), 0);
      EXPECT_EQ(values.back(), 100);
      for (std::size_t i = 1; i + 1 < values.size(); ++i) EXPECT_GE(values[i] - values[i - 1], 20);
    }
    EXPECT_GT(percents["Box (indexes)"].size(), 3u);
    events.clear();
  };
  ASSERT_TRUE(Db.Backup(BackupName(), "", 6, {"Box", "Shelf"}, false, false));
  check();
  ASSERT_TRUE(Db.Restore(BackupName(), {"Box", "Shelf"}, false, false));
  check();

  // Other texts: the name part by its extension; other extensions say nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {{"/data/Box.dat", "Box (data)"},
                                                                  {"Box.IDX", "Box (indexes)"},
                                                                  {"C:\\db\\Box.blb", "Box (BLOBs)"},
                                                                  {"Box.tmp", ""},
                                                                  {"Box", ""},
                                                                  {"Box.dat.1234-0.rst", ""}};
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    Db.DoProgress(text, 40);
    if (shown.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      EXPECT_EQ(events, (std::vector<std::pair<std::string, std::uint16_t>>{{shown, 40}}));
    }
    events.clear();
  }
}

// ---------------------------------------------------------------------------
// Backup information, signatures, partial restores

TEST_F(Backups, BackupInformationComesFromTheHeaderOfEitherSignature) {
  MakeTables(1);
  TTestClock clock(EncodeDate(2023, 11, 30) + EncodeTime(23, 59, 58, 0));
  ASSERT_TRUE(Db.Backup(BackupName(), "Before the move", 6, {"Box", "Shelf.dat"}, false, false));
  std::string description;
  double time = 0;
  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(Db.GetBackupInfo(BackupName(), description, time, names));
  EXPECT_EQ(description, "Before the move");
  EXPECT_EQ(time, LocalNow());
  EXPECT_EQ(names, (std::vector<std::string>{"Box", "Shelf"}));

  // An engine of another signature reads and restores a backup of the
  // default signature; its own backups are not valid here.
  TTempFolder otherFolder;
  TDataEngine other;
  other.SetEngineSignature("ANOTHER");
  ActivateWithShortWaits(other);
  TDataDirectory& otherDb = other.CreateSession().OpenDirectory("Elsewhere", otherFolder.Path, false);
  names.clear();
  EXPECT_TRUE(otherDb.GetBackupInfo(BackupName(), description, time, names));
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(otherDb.Restore(BackupName(), {"Box"}, false, false));
  EXPECT_EQ(FingerprintsOf(otherFolder.Path, "Box"), FingerprintsOf(Folder.Path, "Box"));
  const std::string foreign = Vault / "foreign.bak";
  ASSERT_TRUE(otherDb.Backup(foreign, "theirs", 6, {}, false, false));
  ASSERT_TRUE(otherDb.GetBackupInfo(foreign, description, time, names));
  EXPECT_EQ(description, "theirs");

  names = {"stale"};
  EXPECT_FALSE(Db.GetBackupInfo(foreign, description, time, names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(Db.Restore(foreign, {"Box"}, false, false));
  ExpectLoggedError("restore", BRISEL_BADSIGNATURE);

  // A changed signature byte, or no file at all.
  const std::string damaged = Vault / "damaged.bak";
  WriteWholeFile(damaged, ReadWholeFile(BackupName()));
  PatchFile(damaged, 3, {static_cast<std::uint8_t>(ReadWholeFile(BackupName())[3] ^ 0x40)});
  names = {"stale"};
  EXPECT_FALSE(Db.GetBackupInfo(damaged, description, time, names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(Db.GetBackupInfo(Vault / "missing.bak", description, time, names));
  EXPECT_FALSE(Db.Restore(Vault / "missing.bak", {"Box"}, false, false));
  ExpectLoggedError("restore", BRISEL_OSENOENT);
}

TEST_F(Backups, ARestoreOfSomeTablesRewritesOnlyThose) {
  MakeTables(2);
  const TTableFiles atBackup = Files();
  ASSERT_TRUE(Db.Backup(BackupName(), "", 6, {"Box", "Shelf"}, false, false));
  AddRows(Db, "Box", 50, 2);
  AddRows(Db, "Shelf", 150, 2);
  const TTableFiles changed = Files();

  Log.clear();
  // Names match without path, data extension or letter case; a name the
  // backup does not hold does nothing.
  ASSERT_TRUE(Db.Restore(BackupName(), {"/elsewhere/shelf.DAT", "Crate"}, false, false));
  EXPECT_EQ(Files().at("Shelf"), atBackup.at("Shelf"));
  EXPECT_EQ(Files().at("Box"), changed.at("Box"));
  ASSERT_EQ(Log.size(), 7u);
  EXPECT_EQ(Log[2], "Starting restore of table shelf");
  EXPECT_EQ(Log[5], "Restore of table shelf completed");
  EXPECT_EQ(Rows("Shelf"), (std::vector<std::int32_t>{101, 102}));
  EXPECT_EQ(Rows("Box"), (std::vector<std::int32_t>{1, 2, 50, 51}));
}

TEST_F(Backups, AMemoryDatabaseIsRestoredInMemory) {
  TDataDirectory& memory = Session.OpenDirectory("Memory", "", false);
  CreateSampleTable(memory, "Box");
  AddRows(memory, "Box", 1, 3);
  ASSERT_TRUE(memory.Backup(BackupName(), "", 6, {"Box"}, false, false));
  AddRows(memory, "Box", 4, 2);
  ASSERT_TRUE(memory.Restore(BackupName(), {"Box"}, false, false));
  TDataTable& box = memory.OpenTable("Box", "Box", {.CheckHeaders = true});
  EXPECT_EQ(RowIds(box), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_TRUE(TableVerifiesClean(box));
  memory.CloseTable(box, {});
  std::vector<std::string> files;
  Engine.ListFiles(true, "*", true, files);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"Box.dat", "Box.idx", "Box.blb", "cartavelo.lck"}));
}

TEST_F(Backups, ABackupCommitsTheActiveTransactionFirst) {
  MakeTables(2);
  Db.StartTransaction(false, {});
  TDataTable& box = Db.OpenTable("Box", "Box", {.CheckHeaders = true});
  AppendRow(box, 9);
  ASSERT_TRUE(Db.Backup(BackupName(), "", 6, {"Box"}, false, false));
  EXPECT_FALSE(Db.InTransaction());
  Db.CloseTable(box, {});
  Db.DeleteTable("Box");
  ASSERT_TRUE(Db.Restore(BackupName(), {"Box"}, false, false));
  EXPECT_EQ(Rows("Box"), (std::vector<std::int32_t>{1, 2, 9}));
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(Backups, AFailedBackupLeavesNoFileAndAnEarlierBackupAsItWas) {
  MakeTables(40);
  const std::string earlier = Vault / "earlier.bak";
  ASSERT_TRUE(Db.Backup(earlier, "earlier", 6, {"Box"}, false, false));
  const TBytes earlierBytes = ReadWholeFile(earlier);
  struct TCase {
    const char* Name;
    std::vector<std::string> Tables;
    std::uint8_t Level;
    TOsCall Fault;  // Count_: none
    int Skip;
    int Code;
  };
  const std::vector<TCase> cases = {
      {"a table that does not exist", {"Box", "Crate"}, 6, TOsCall::Count_, 0, BRISEL_OSENOENT},
      {"a name with a path", {"Box", "../Box"}, 6, TOsCall::Count_, 0, BRISEL_OSEACCES},
      {"a level beyond 9", {"Box"}, 10, TOsCall::Count_, 0, BRISEL_COMPRESS},
      {"the first write fails", {"Box", "Shelf"}, 6, TOsCall::Write, 0, BRISEL_WRITEERR},
      {"a write in an image fails", {"Box", "Shelf"}, 0, TOsCall::Write, 12, BRISEL_WRITEERR},
      {"the flush fails", {"Box", "Shelf"}, 6, TOsCall::Flush, 0, BRISEL_WRITEERR},
      {"the rename fails", {"Box", "Shelf"}, 6, TOsCall::Rename, 0, BRISEL_OSUNKNOWN},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& target : {BackupName(), earlier}) {
      SCOPED_TRACE(target);
      if (c.Fault != TOsCall::Count_) Faults.Inject(c.Fault, c.Fault == TOsCall::Rename ? EMLINK : ENOSPC, 1, c.Skip);
      Log.clear();
      EXPECT_FALSE(Db.Backup(target, "", c.Level, c.Tables, false, false));
      if (c.Fault != TOsCall::Count_) {
        EXPECT_EQ(Faults.Pending(c.Fault), 0);
      }
      Faults.Clear();
      ExpectLoggedError("backup", c.Code);
      EXPECT_EQ(ReadWholeFile(earlier), earlierBytes);
      EXPECT_EQ(FolderEntries(Vault.Path), std::set<std::string>{"earlier.bak"});
    }
  }
  // A backup named as one of its own tables' files would destroy the table.
  const TTableFiles tables = Files();
  const std::set<std::string> entries = FolderEntries(Folder.Path);
  EXPECT_FALSE(Db.Backup(Folder / "Box.blb", "", 6, {"Box"}, false, false));
  ExpectLoggedError("backup", BRISEL_OSEACCES);
  EXPECT_EQ(Files(), tables);
  EXPECT_EQ(FolderEntries(Folder.Path), entries);

  EXPECT_TRUE(DatabaseLocksFree());
  EXPECT_EQ(Db.TableCount(), 0u);
}

TEST_F(Backups, HostileBackupFilesAreRefusedAndChangeNothing) {
  MakeTables(3);
  ASSERT_TRUE(Db.Backup(BackupName(), "sound", 0, {"Box", "Shelf"}, false, false));
  const TBackupLayout sound = ParsePlainBackup(ReadWholeFile(BackupName()));
  ASSERT_EQ(sound.Tables.size(), 2u);
  const std::string compressedName = Vault / "compressed.bak";
  ASSERT_TRUE(Db.Backup(compressedName, "", 6, {"Box", "Shelf"}, false, false));
  const TBytes compressed = ReadWholeFile(compressedName);
  // The tables move on, so a restore would change them.
  AddRows(Db, "Box", 50, 1);
  AddRows(Db, "Shelf", 150, 1);
  const TTableFiles before = Files();
  const std::set<std::string> entries = FolderEntries(Folder.Path);

  const std::int64_t maxFileSize = Engine.LockLayout().MaxTableFileSize;
  // Where the first table name starts (its length byte), and where the
  // first data image starts in the compressed backup, which has no
  // description: after the names "Box" and "Shelf", the name "Box.dat",
  // the BLOB field count and the size.
  auto firstNameAt = [](std::size_t descriptionSize) { return 16 + 8 + 8 + 1 + descriptionSize + 4; };
  const std::size_t firstName = firstNameAt(sound.Description.size());
  const std::size_t firstImage = firstNameAt(0) + 4 + 6 + (1 + 7) + 4 + 8;
  using TBuild = std::function<TBytes(TBackupLayout)>;
  auto changed = [](std::function<void(TBackupLayout&)> change) -> TBuild {
    return [change](TBackupLayout layout) {
      change(layout);
      return layout.Encode();
    };
  };
  struct TCase {
    const char* Name;
    TBuild Build;
    int Code;
    bool InHeader = false;  // the backup information is refused as well
  };
  const std::vector<TCase> cases = {
      {"a signature byte", changed([](TBackupLayout& l) { l.Signature[0] ^= 1; }), BRISEL_BADSIGNATURE, true},
      {"a negative table count", changed([](TBackupLayout& l) { l.Count = -1; }), BRISEL_BADSIGNATURE, true},
      {"an absurd table count", changed([](TBackupLayout& l) { l.Count = std::numeric_limits<std::int32_t>::max(); }),
       BRISEL_BADSIGNATURE, true},
      {"a count above the names", changed([](TBackupLayout& l) { l.Count = 3; }), BRISEL_BADSIGNATURE},
      {"a count below the names", changed([](TBackupLayout& l) { l.Count = 1; }), BRISEL_BADSIGNATURE},
      {"a time that is no number", changed([](TBackupLayout& l) { l.Time = std::numeric_limits<double>::quiet_NaN(); }),
       BRISEL_BADSIGNATURE, true},
      {"a listed name with a path", changed([](TBackupLayout& l) { l.Names[0] = "../Box"; }), BRISEL_BADSIGNATURE,
       true},
      {"a data file with a path", changed([](TBackupLayout& l) { l.Tables[0].Data.Name = "../Box.dat"; }),
       BRISEL_BADSIGNATURE},
      {"a data file in a folder", changed([](TBackupLayout& l) { l.Tables[0].Data.Name = "sub/Box.dat"; }),
       BRISEL_BADSIGNATURE},
      {"a data file with \"..\"", changed([](TBackupLayout& l) { l.Tables[1].Data.Name = "Shelf..dat"; }),
       BRISEL_BADSIGNATURE},
      {"a data file of another table", changed([](TBackupLayout& l) { l.Tables[0].Data.Name = "Shelf.dat"; }),
       BRISEL_BADSIGNATURE},
      {"a data file without the data extension", changed([](TBackupLayout& l) { l.Tables[0].Data.Name = "Box.idx"; }),
       BRISEL_BADSIGNATURE},
      {"an index file of another extension", changed([](TBackupLayout& l) { l.Tables[0].Index.Name = "Box.blb"; }),
       BRISEL_BADSIGNATURE},
      {"an index file of another table", changed([](TBackupLayout& l) { l.Tables[1].Index.Name = "Box.idx"; }),
       BRISEL_BADSIGNATURE},
      {"an index file with a path", changed([](TBackupLayout& l) { l.Tables[0].Index.Name = "/tmp/Box.idx"; }),
       BRISEL_BADSIGNATURE},
      {"a BLOB file of another extension", changed([](TBackupLayout& l) { l.Tables[0].Blob.Name = "Box.idx"; }),
       BRISEL_BADSIGNATURE},
      {"a negative BLOB field count", changed([](TBackupLayout& l) { l.Tables[0].BlobFieldCount = -1; }),
       BRISEL_BADSIGNATURE},
      {"an absurd BLOB field count", changed([](TBackupLayout& l) { l.Tables[0].BlobFieldCount = 100000; }),
       BRISEL_BADSIGNATURE},
      {"a negative size", changed([](TBackupLayout& l) { l.Tables[0].Data.Size = -1; }), BRISEL_BADSIGNATURE},
      {"a size beyond the largest table file",
       changed([=](TBackupLayout& l) { l.Tables[0].Index.Size = maxFileSize + 1; }), BRISEL_BADSIGNATURE},
      {"a size beyond what the rest can restore", changed([](TBackupLayout& l) {
         TStoredFile& last = l.Tables[1].Index;
         last.Size = (static_cast<std::int64_t>(last.Image.size()) / 5 + 2) * 65536;
       }),
       BRISEL_BADSIGNATURE},
      {"a size beyond its image", changed([](TBackupLayout& l) { l.Tables[0].Data.Size += 100; }), BRISEL_BADSIGNATURE},
      {"a size short of its image", changed([](TBackupLayout& l) { l.Tables[0].Data.Size -= 100; }),
       BRISEL_BADSIGNATURE},
      {"bytes after the last table", changed([](TBackupLayout& l) { l.Trailer = {0}; }), BRISEL_BADSIGNATURE},
      {"a file name running past the end",
       [](TBackupLayout l) {
         TBytes bytes = l.Encode();
         // Cut inside the last file name, Shelf's index file.
         const TStoredFile& last = l.Tables[1].Index;
         bytes.resize(bytes.size() - last.Image.size() - 8 - last.Name.size() + 2);
         return bytes;
       },
       BRISEL_BADSIGNATURE},
      {"a listed name running past the end",
       [=](TBackupLayout l) {
         TBytes bytes = l.Encode();
         bytes.resize(firstName + 2);
         return bytes;
       },
       BRISEL_BADSIGNATURE, true},
      {"the description running past the end",
       [](TBackupLayout l) {
         TBytes bytes = l.Encode();
         bytes.resize(16 + 8 + 8 + 3);
         return bytes;
       },
       BRISEL_BADSIGNATURE, true},
      {"an image cut short",
       [](TBackupLayout l) {
         TBytes bytes = l.Encode();
         bytes.resize(bytes.size() - 10);
         return bytes;
       },
       BRISEL_UNCOMPRESS},
      {"a damaged chunk length",
       [=](TBackupLayout) {
         TBytes bytes = compressed;
         StoreInt32(bytes.data() + firstImage + 17, std::numeric_limits<std::int32_t>::max());
         return bytes;
       },
       BRISEL_UNCOMPRESS},
  };
  // The sound file itself passes: the cases fail by their change alone.
  ASSERT_EQ(Fingerprint(sound.Encode()), Fingerprint(ReadWholeFile(BackupName())));
  ASSERT_EQ(LoadInt32(compressed.data() + firstImage - 8 - 4), 2);  // Box's BLOB field count
  ASSERT_LE((static_cast<std::int64_t>(sound.Tables[1].Index.Image.size()) / 5 + 2) * 65536, maxFileSize);

  const std::string hostile = Vault / "hostile.bak";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteWholeFile(hostile, c.Build(sound));
    Log.clear();
    EXPECT_FALSE(Db.Restore(hostile, {"Box", "Shelf"}, false, false));
    ExpectLoggedError("restore", c.Code);
    EXPECT_EQ(Log.size(), 3u);  // started, read, the error: no table was begun
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(FolderEntries(Folder.Path), entries);
    std::string description;
    double time = 0;
    std::vector<std::string> names;
    EXPECT_EQ(Db.GetBackupInfo(hostile, description, time, names), !c.InHeader);
    if (c.InHeader) {
      EXPECT_TRUE(names.empty());
    }
  }
  EXPECT_TRUE(DatabaseLocksFree());
  EXPECT_EQ(Rows("Box"), (std::vector<std::int32_t>{1, 2, 3, 50}));
}

TEST_F(Backups, ARestoreThatFailsMidwayLeavesTheOldTableAsItWas) {
  MakeTables(40);  // images of more than one 64 KB piece
  const TTableFiles atBackup = Files();
  ASSERT_TRUE(Db.Backup(BackupName(), "", 6, {"Box", "Shelf"}, false, false));
  AddRows(Db, "Box", 500, 5);
  const TTableFiles before = Files();
  const std::set<std::string> entries = FolderEntries(Folder.Path);
  struct TCase {
    TOsCall Call;
    int Error;
    int Skip;
  };
  // Box is marked as being rebuilt (a create, a write and a flush), then
  // its rebuilt files are made data, index, BLOBs; the index takes two
  // writes (two 64 KB pieces), the others one each; then the marker is
  // written and flushed again to decide the replacement. A marker's create
  // is tried again when refused.
  const std::vector<TCase> cases = {
      {TOsCall::Create, ENOSPC, 1}, {TOsCall::Create, ENOSPC, 3}, {TOsCall::Write, ENOSPC, 0},
      {TOsCall::Write, ENOSPC, 1},  {TOsCall::Write, EIO, 3},     {TOsCall::Write, EIO, 4},
      {TOsCall::Write, EIO, 5},     {TOsCall::Flush, EIO, 0},     {TOsCall::Flush, EIO, 1},
      {TOsCall::Flush, EIO, 3},     {TOsCall::Flush, EIO, 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << static_cast<unsigned>(c.Call) << ", skip " << c.Skip);
    Faults.Inject(c.Call, c.Error, 1, c.Skip);
    Log.clear();
    EXPECT_FALSE(Db.Restore(BackupName(), {"Box"}, false, false));
    EXPECT_EQ(Faults.Pending(c.Call), 0);
    Faults.Clear();
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back().rfind("Error during restore of database ", 0), 0u) << Log.back();
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(FolderEntries(Folder.Path), entries);
  }
  EXPECT_TRUE(DatabaseLocksFree());
  EXPECT_EQ(Rows("Box").size(), 45u);

  // A failure once the replacement is decided, at any of the renames that
  // put the rebuilt files in place, is reported; the next look at the table
  // completes the replacement, and nothing of the work stays beside it.
  for (int skip = 0; skip < 3; ++skip) {
    SCOPED_TRACE(::testing::Message() << "rename, skip " << skip);
    Faults.Inject(TOsCall::Rename, EMLINK, 1, skip);
    Log.clear();
    EXPECT_FALSE(Db.Restore(BackupName(), {"Box"}, false, false));
    EXPECT_EQ(Faults.Pending(TOsCall::Rename), 0);
    Faults.Clear();
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back().rfind("Error during restore of database ", 0), 0u) << Log.back();
    EXPECT_TRUE(Db.TableExists("Box", false, false));
    EXPECT_EQ(Files().at("Box"), atBackup.at("Box"));
    EXPECT_EQ(FolderEntries(Folder.Path), entries);
    AddRows(Db, "Box", 500, 5);
  }
  EXPECT_TRUE(DatabaseLocksFree());
  const TTableFiles changed = Files();

  // A failure at the second table leaves the first one restored.
  Faults.Inject(TOsCall::Create, ENOSPC, 1, 5);
  EXPECT_FALSE(Db.Restore(BackupName(), {"Box", "Shelf"}, false, false));
  Faults.Clear();
  EXPECT_EQ(Files().at("Box"), atBackup.at("Box"));
  EXPECT_EQ(Files().at("Shelf"), changed.at("Shelf"));
  ASSERT_TRUE(Db.Restore(BackupName(), {"Box", "Shelf"}, false, false));
  EXPECT_EQ(Files(), atBackup);
}

// A process killed anywhere in a restore, at a file call or between two
// steps it logs, leaves each table as it was or as restored, whole: the
// next look at the table completes a replacement decided or deletes the
// half-made new table, and nothing of the work stays in the folder.
TEST_F(Backups, AKilledRestoreLeavesEachTableOldOrRestored) {
  MakeTables(40, true);
  const TTableFiles atBackup = Files();
  const std::map<std::string, std::vector<std::int32_t>> backedUp = {{"Box", Rows("Box")}, {"Shelf", Rows("Shelf")}};
  ASSERT_TRUE(Db.Backup(BackupName(), "", 6, {"Box", "Shelf"}, false, false));
  const std::set<std::string> entries = FolderEntries(Folder.Path);
  const char* given = std::getenv("CARTAVELO_CRASH_KILLS");
  const int runs = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 30;
  std::mt19937 random(20261216);
  const TOsCall killCalls[] = {TOsCall::Write, TOsCall::Flush, TOsCall::Rename, TOsCall::Delete, TOsCall::Create};
  int restored = 0;
  int old = 0;
  for (int run = 0; run < runs; ++run) {
    // The tables differ from the backup before each run.
    AddRows(Db, "Box", 1000 + run, 1);
    AddRows(Db, "Shelf", 2000 + run, 1);
    const std::map<std::string, std::vector<std::int32_t>> rowsBefore = {{"Box", Rows("Box")},
                                                                         {"Shelf", Rows("Shelf")}};
    const TTableFiles before = Files();
    // A third of the runs die between logged steps, the others at a file
    // call.
    const bool betweenSteps = run % 3 == 0;
    const TOsCall call = killCalls[random() % std::size(killCalls)];
    const int skip = static_cast<int>(random() % 12);
    SCOPED_TRACE(::testing::Message() << "run " << run << (betweenSteps ? ": step " : ": call ")
                                      << (betweenSteps ? skip : static_cast<int>(call)) << ", skip " << skip);
    const TChildEnd end = RunKillableChild([&] {
      TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
      TKillPoint kill(skip);
      if (betweenSteps)
        db.SetOnLog([&](std::string_view) { kill.Pass(); });
      else
        OsInjectFault(call, OsFaultKillsProcess, 1, skip);
      db.Restore(BackupName(), {"Box", "Shelf"}, false, false);
    });
    ASSERT_NE(end, TChildEnd::Failed);
    for (const std::string table : {"Box", "Shelf"}) {
      SCOPED_TRACE(table);
      EXPECT_TRUE(Db.TableExists(table, false, false));
      const auto files = Files().at(table);
      const bool isRestored = files == atBackup.at(table);
      if (!isRestored) {
        EXPECT_EQ(files, before.at(table));
      }
      ++(isRestored ? restored : old);
      EXPECT_EQ(Rows(table), (isRestored ? backedUp : rowsBefore).at(table));
    }
    EXPECT_EQ(FolderEntries(Folder.Path), entries);
    EXPECT_TRUE(DatabaseLocksFree());
    if (HasFailure()) return;
  }
  EXPECT_GT(restored, 0);
  EXPECT_GT(old, 0);
}

TEST_F(Backups, ARestoreRefusesTablesThatAreInUse) {
  MakeTables(2);
  ASSERT_TRUE(Db.Backup(BackupName(), "", 6, {"Box", "Shelf"}, false, false));
  AddRows(Db, "Box", 50, 1);
  AddRows(Db, "Shelf", 150, 1);
  const TTableFiles before = Files();

  // A cursor has Shelf open; Box, before it in the backup, is refused all
  // the same: nothing is written while a listed table is in use.
  TDataTable& shelf = Db.OpenTable("Shelf", "Shelf", {.CheckHeaders = true});
  Log.clear();
  EXPECT_FALSE(Db.Restore(BackupName(), {"Box", "Shelf"}, false, false));
  ExpectLoggedError("restore", BRISEL_OSEACCES);
  EXPECT_EQ(Log.size(), 3u);  // started, read, the error
  EXPECT_EQ(Files(), before);
  // Its cache still answers what the files hold.
  EXPECT_EQ(RowIds(shelf), (std::vector<std::int32_t>{101, 102, 150}));
  // Open tables that are not restored are no obstacle.
  EXPECT_TRUE(Db.Restore(BackupName(), {"Box"}, false, false));
  Db.CloseTable(shelf, {});
  EXPECT_EQ(Rows("Box"), (std::vector<std::int32_t>{1, 2}));

  // Another session's directory of this process holds the files open: the
  // swap is refused, and the table stays as it was.
  TDataDirectory& other = Engine.CreateSession().OpenDirectory("Archive", Folder.Path, false);
  TDataTable& otherShelf = other.OpenTable("Shelf", "Shelf", {.CheckHeaders = true});
  Log.clear();
  EXPECT_FALSE(Db.Restore(BackupName(), {"Shelf"}, false, false));
  ExpectLoggedError("restore", BRISEL_OSEACCES);
  EXPECT_EQ(Files().at("Shelf"), before.at("Shelf"));
  other.CloseTable(otherShelf, {});
}

TEST_F(Backups, ARestoreLetsGoOfTablesKeptOpenIdle) {
  Db.SetKeepTablesOpen(true);
  MakeTables(2);
  // The backup leaves both tables kept open, as any open and close does.
  ASSERT_TRUE(Db.Backup(BackupName(), "", 6, {"Box", "Shelf"}, false, false));
  ASSERT_EQ(Db.TableCount(), 2u);
  AddRows(Db, "Box", 50, 1);
  TDataTable& box = Db.OpenTable("Box", "Box", {.CheckHeaders = true});
  EXPECT_EQ(RowIds(box).size(), 3u);
  Db.CloseTable(box, {});

  ASSERT_TRUE(Db.Restore(BackupName(), {"Box"}, false, false));
  std::size_t index = 0;
  EXPECT_FALSE(Db.FindTable("Box", index));
  EXPECT_TRUE(Db.FindTable("Shelf", index));
  // Opened again, the table reads the restored files, not an old cache.
  EXPECT_EQ(Rows("Box"), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(Backups, AReadOnlyDirectoryRefusesARestore) {
  MakeTables(1);
  ASSERT_TRUE(Db.Backup(BackupName(), "", 6, {"Box"}, false, false));
  AddRows(Db, "Box", 50, 1);
  const TTableFiles before = Files();
  TDataEngine other;
  ActivateWithShortWaits(other);
  Faults.Inject(TOsCall::Open, EACCES);  // the lock file's open for writing
  TDataDirectory& readOnly = other.CreateSession().OpenDirectory("Archive", Folder.Path, false);
  Faults.Clear();
  ASSERT_TRUE(readOnly.ReadOnly());
  std::vector<std::string> log;
  readOnly.SetOnLog([&](std::string_view message) { log.emplace_back(message); });
  EXPECT_FALSE(readOnly.Restore(BackupName(), {"Box"}, false, false));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("Brisel Engine Error # 11013 "), std::string::npos) << log.back();
  EXPECT_EQ(Files(), before);
}

TEST_F(Backups, AnotherProcessesTransactionKeepsBackupAndRestoreOut) {
  MakeTables(2);
  const std::string earlier = Vault / "earlier.bak";
  ASSERT_TRUE(Db.Backup(earlier, "", 6, {"Box", "Shelf"}, false, false));
  const TBytes earlierBytes = ReadWholeFile(earlier);
  AddRows(Db, "Box", 50, 1);
  const TTableFiles before = Files();
  {
    // The child holds Box's transaction byte: it may change Box at any time.
    THeldChild writer([&] {
      auto* engine = new TDataEngine;
      ActivateWithShortWaits(*engine);
      TDataDirectory& db = engine->CreateSession().OpenDirectory("Archive", Folder.Path, false);
      db.StartTransaction(false, {"Box"});
      return db.InTransaction();
    });
    ASSERT_TRUE(writer.Succeeded());
    for (const std::string& target : {BackupName(), earlier}) {
      SCOPED_TRACE(target);
      Log.clear();
      EXPECT_FALSE(Db.Backup(target, "", 6, {"Box", "Shelf"}, false, false));
      ExpectLoggedError("backup", BRISEL_TRANSLOCK);
      EXPECT_EQ(FolderEntries(Vault.Path), std::set<std::string>{"earlier.bak"});
      EXPECT_EQ(ReadWholeFile(earlier), earlierBytes);
    }
    Log.clear();
    EXPECT_FALSE(Db.Restore(earlier, {"Box", "Shelf"}, false, false));
    ExpectLoggedError("restore", BRISEL_TRANSLOCK);
    EXPECT_EQ(Files(), before);
    EXPECT_TRUE(writer.Release());
  }
  EXPECT_TRUE(Db.Backup(BackupName(), "", 6, {"Box", "Shelf"}, false, false));
  EXPECT_TRUE(Db.Restore(earlier, {"Box"}, false, false));
  EXPECT_EQ(Rows("Box"), (std::vector<std::int32_t>{1, 2}));
}

// A restore killed with its new table's files made, while another process
// writes in the folder, leaves them under its marker; the next restore of
// the table, like any next opener, first removes what that marker names, so
// that its own marker does not take the place of the dead one's and leave
// the copies for good.
TEST_F(Backups, ARestoreAfterOneKilledRemovesTheKilledOnesFiles) {
  MakeTables(40, true);
  ASSERT_TRUE(Db.Backup(BackupName(), "", 6, {"Box", "Shelf"}, false, false));
  const std::set<std::string> entries = FolderEntries(Folder.Path);
  AddRows(Db, "Box", 1000, 1);
  THeldChild writer([&] {
    TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
    AddRows(db, "Shelf", 2000, 1);
    TDataTable& shelf = db.OpenTable("Shelf", "Shelf", {.CheckHeaders = true});
    shelf.WriteLock();
    AppendRow(shelf, 2001);
    shelf.FlushBuffers();
    shelf.WriteUnlock();
    return true;  // the folder and Shelf stay open
  });
  ASSERT_TRUE(writer.Succeeded());
  ASSERT_EQ(RunKillableChild([&] {
              TDataDirectory& db = DirectoryOfNewProcess(Folder.Path);
              // The new data and index files are whole.
              db.SetOnLog([](std::string_view message) {
                if (message.starts_with("Restoring table Box (BLOBs)")) std::raise(SIGKILL);
              });
              db.Restore(BackupName(), {"Box"}, false, false);
            }),
            TChildEnd::Killed);
  EXPECT_GT(FolderEntries(Folder.Path).size(), entries.size()) << "the killed restore's files and marker";
  ASSERT_TRUE(Db.Restore(BackupName(), {"Box"}, false, false));
  std::vector<std::int32_t> backedUp(40);
  std::iota(backedUp.begin(), backedUp.end(), 1);
  EXPECT_EQ(Rows("Box"), backedUp);
  EXPECT_EQ(FolderEntries(Folder.Path), entries);
  EXPECT_TRUE(writer.Release());
}

}  // namespace
