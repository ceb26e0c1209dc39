#include "app/data/DBArchive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/TLabelName.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/files/BufferedFile.h"
#include "platform/zip/ZipArchive.h"
#include "tests/app/data/FolderTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/platform/zip/ZipTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::TZipArchive;
using brisel::testing_support::FolderBytes;
using brisel::testing_support::FolderFiles;
using brisel::testing_support::PathExists;
using brisel::testing_support::ReadWholeFile;
using brisel::testing_support::TBytes;
using brisel::testing_support::THeldChild;
using brisel::testing_support::WriteWholeFile;

using TEntries = std::vector<std::pair<std::string, TBytes>>;

// Replaces the first occurrence of from in bytes with to (of the same
// length); a failure of the test when there is none.
void ReplaceBytes(TBytes& bytes, std::string_view from, std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end()) << from;
  std::copy(to.begin(), to.end(), at);
}

// The bar's positions and when the second line appeared.
class TRecordingView : public TDBProgressView {
 public:
  void ShowSecondLine() override {
    SecondLineAt = static_cast<int>(Positions.size());
    if (OnSecondLine) OnSecondLine();
  }
  void SetPosition(std::int32_t position) override { Positions.push_back(position); }

  // Asked for the cancelAt-th time (from 1; 0: never), the view wants the
  // work to stop, and goes on wanting it.
  bool CancelRequested() override { return CancelAt > 0 && ++Asked >= CancelAt; }

  std::vector<std::int32_t> Positions;
  int SecondLineAt = -1;
  std::function<void()> OnSecondLine;
  int CancelAt = 0;
  int Asked = 0;
};

// An archive holding exactly these entries, written with libzip directly so
// that any name, hostile ones too, can be stored.
void WriteArchive(const std::string& path, const TEntries& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, 0), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0);
}

TEntries EntriesOf(const std::string& path, const std::string& scratch) {
  TEntries entries;
  TZipArchive zip;
  EXPECT_TRUE(zip.Open(path)) << zip.LastErrorMessage();
  const auto list = zip.Entries();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string out = scratch + "entry-" + std::to_string(i);
    EXPECT_TRUE(zip.ExtractEntry(static_cast<std::int64_t>(i), out, 1 << 30)) << zip.LastErrorMessage();
    entries.emplace_back(list[i].Name, ReadWholeFile(out));
    std::remove(out.c_str());
  }
  return entries;
}

std::set<std::string> Names(const TEntries& entries) {
  std::set<std::string> names;
  for (const auto& entry : entries) names.insert(entry.first);
  return names;
}

// Another copy of the program in a process of its own: whether it could take
// a semaphore of one of the data folder's tables (it gives it back).
bool SemaphoreIsFree(const std::string& folder, const std::string& tableName, std::int32_t semaphore) {
  const int answer = brisel::testing_support::InChildProcess([&] {
    auto* cursor = new brisel::TDataCursor(brisel::testing_support::DirectoryOfNewProcess(folder), false);
    cursor->SetTableName(tableName);
    try {
      cursor->OpenCursor(false, false);
    } catch (const brisel::EBriselEngineError&) {
      return 2;
    }
    return cursor->LockSemaphore(semaphore) ? 1 : 0;
  });
  EXPECT_TRUE(answer == 0 || answer == 1) << answer;
  return answer == 1;
}

// The program's schema on the data folder with a few rows, the data module's
// tables open, and the deleted-records module.
class DBArchiveTest : public testing_support::FolderTablesTest {
 protected:
  DBArchiveTest() : Backups(Scratch.Path + "backups/"), Work(Scratch.Path + "work/") {
    mkdir(Backups.c_str(), 0700);
    mkdir(Work.c_str(), 0700);
    AddLabel(1, "Acme");
    AddLabel(2, "Bolt");
    AddPeriod(1, "2025");
  }
  ~DBArchiveTest() override { ReleaseWorkstationSlot(*Module); }

  std::vector<std::int32_t> LabelIds() {
    auto query = Module->NewQuery("select LabelID from LabelName order by LabelID");
    std::vector<std::int32_t> ids;
    for (query->Open(); !query->Eof(); query->Next()) ids.push_back(query->FieldByName("LabelID")->AsInteger());
    return ids;
  }
  void AddDeletedLabel(std::int32_t id) {
    TBriselTable& twin = *Deleted->tblLabelNameDelete;
    twin.Append();
    twin.FieldByName("LabelID")->SetAsInteger(id);
    twin.FieldByName("LabelName")->SetAsString("Gone");
    twin.FieldByName("DeletedBy")->SetAsString("");
    twin.Post();
  }
  std::int32_t DeletedLabelCount() {
    TBriselTable& twin = *Deleted->tblLabelNameDelete;
    twin.Refresh();
    std::int32_t count = 0;
    for (twin.First(); !twin.Eof(); twin.Next()) ++count;
    return count;
  }
  // Every table of the data module is open, shared.
  void ExpectTablesOpenShared() {
    for (int i = 0; i < Module->ComponentCount(); ++i) {
      if (auto* table = dynamic_cast<TBriselTable*>(Module->Components(i))) {
        EXPECT_TRUE(table->Active()) << table->Name();
        EXPECT_FALSE(table->Exclusive()) << table->Name();
      }
    }
  }
  // A backup of the data folder as it is, with its entries.
  TEntries GoodBackup(const std::string& name = "good.zip") {
    TDBArchiver archiver(Context());
    archiver.BackupDatabase(Backups + name);
    EXPECT_TRUE(archiver.BackupOK);
    Ui.Messages.clear();
    return EntriesOf(Backups + name, Work);
  }
  // The data folder's table files (extension case ignored) with their bytes.
  std::map<std::string, TBytes> TableFileBytes() {
    std::map<std::string, TBytes> files;
    for (const auto& [name, bytes] : FolderBytes(DataFolder))
      if (IsTableFileEntry(name)) files[name] = bytes;
    return files;
  }
  void ExpectOneMessage(const std::string& heading, const std::string& text, TMessageKind kind) {
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, heading);
    EXPECT_EQ(Ui.Messages[0].Text, text);
    EXPECT_EQ(Ui.Messages[0].Kind, kind);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
  }
  // Nothing but the folder's own files: no staging folder, no temporary
  // archive.
  void ExpectNoLeftovers() {
    for (const auto& entry : std::filesystem::directory_iterator(DataFolder))
      EXPECT_FALSE(entry.is_directory()) << entry.path();
    for (const auto& entry : std::filesystem::directory_iterator(Backups))
      EXPECT_EQ(entry.path().extension(), ".zip") << entry.path();
  }

  // Another process on the data folder, started with this process holding
  // nothing of it (the modules closed, so that the two share no open file),
  // after which the modules open again as the fixture made them. The step
  // runs in the child while the test goes on.
  std::unique_ptr<THeldChild> StartOtherProcess(const std::function<bool()>& step) {
    ReleaseWorkstationSlot(*Module);
    CloseModules();
    // The tables made with the schema were opened on the default session,
    // which keeps their folder connected: a child would share its lock file.
    brisel::DefaultSession().SetActive(false);
    auto child = std::make_unique<THeldChild>(step);
    OpenModule();
    OpenTables(*Module, amShared);
    Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
    return child;
  }
  // Waits for a file that another process makes; a failure of the test when
  // it does not come.
  static void AwaitFile(const std::string& path) {
    for (int attempt = 0; attempt < 60000 && !PathExists(path); ++attempt) usleep(500);
    ASSERT_TRUE(PathExists(path)) << path;
  }

  const std::string Backups;
  const std::string Work;
};

// In another process: a copy of the program on the folder, with its own data
// module, every table open shared and (when asked) a workstation slot.
// Answers the copy's module.
TAppDBDataMod& OpenAsAnotherCopy(const std::string& folder, bool takeSlot) {
  // A child's: they end with the process.
  auto* state = new TApplicationState;
  auto* ui = new testing_support::TScriptedUiServices;
  auto* module = new TAppDBDataMod(*state, *ui);
  module->CartaveloDB->SetDirectory(folder);
  OpenTables(*module, amShared);
  if (takeSlot && TakeWorkstationSlot(*module) == 0) ADD_FAILURE() << "no workstation slot";
  return *module;
}

// The tables of an archive as it unpacks into folder (made here): whether
// every table of the program in it verifies, and the IDs of LabelName and
// Period.
struct TArchiveTables {
  std::vector<std::string> Unsound;
  std::vector<std::int32_t> LabelIds;
  std::vector<std::int32_t> PeriodIds;
};
TArchiveTables VerifyTablesIn(const std::string& folder) {
  TArchiveTables result;
  brisel::TBriselDatabase database;
  database.SetDatabaseName("ArchiveCheck");
  database.SetDirectory(folder);
  database.SetKeepConnection(false);
  database.Open();
  const auto table = [&](std::string_view name) {
    auto component = std::make_unique<TBriselTable>();
    component->SetDatabaseName("ArchiveCheck");
    component->SetTableName(name);
    return component;
  };
  for (const TTableSchema& schema : AppTables()) {
    bool sound = false;
    try {
      sound = table(schema.Name)->VerifyTable();
    } catch (const std::exception&) {}
    if (!sound) result.Unsound.emplace_back(schema.Name);
  }
  const auto ids = [&](const std::string& name, const std::string& column) {
    std::vector<std::int32_t> found;
    try {
      auto component = table(name);
      component->Open();
      for (component->First(); !component->Eof(); component->Next())
        found.push_back(component->FieldByName(column)->AsInteger());
    } catch (const std::exception& error) {
      ADD_FAILURE() << name << ": " << error.what();
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  if (result.Unsound.empty()) {
    result.LabelIds = ids("LabelName", "LabelID");
    result.PeriodIds = ids("Period", "PeriodID");
  }
  database.Close();
  return result;
}
TArchiveTables ReadArchiveTables(const std::string& archive, const std::string& folder) {
  mkdir(folder.c_str(), 0700);
  TZipArchive zip;
  EXPECT_TRUE(zip.Open(archive)) << zip.LastErrorMessage();
  const auto entries = zip.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_TRUE(zip.ExtractEntry(static_cast<std::int64_t>(i), folder + entries[i].Name, 1 << 30));
  return VerifyTablesIn(folder);
}

// --- backup

TEST_F(DBArchiveTest, BackupHoldsEveryTableFileUnderItsNameAndReplacesAnOldArchive) {
  // Files of a table the program does not know, with the extension in any
  // case, go along; other files stay out.
  WriteWholeFile(DataFolder + "Extra.DAT", TBytes(300, 'e'));
  WriteWholeFile(DataFolder + "extra.idx", TBytes(200, 'i'));
  WriteWholeFile(DataFolder + "readme.txt", TBytes(10, 'r'));
  WriteWholeFile(Backups + "cartavelo.zip", TBytes(50, 'o'));  // an old archive, not even a zip
  State.DataChanged = true;
  const auto before = TableFileBytes();
  TRecordingView view;
  TDBArchiver archiver(Context(), &view);
  archiver.BackupDatabase(Backups + "cartavelo.zip");

  EXPECT_TRUE(archiver.BackupOK);
  EXPECT_FALSE(State.DataChanged);
  ExpectOneMessage("Data backup successful",
                   "The Backup archive has been tested and is OK. Your Cartavelo database has been backed up "
                   "successfully.",
                   mkInformation);
  EXPECT_TRUE(Ui.Busy) << "the hourglass again after the message";
  const TEntries entries = EntriesOf(Backups + "cartavelo.zip", Work);
  ASSERT_EQ(entries.size(), before.size());
  for (const auto& [name, bytes] : entries) {
    ASSERT_TRUE(before.contains(name)) << name;
    EXPECT_EQ(bytes, before.at(name)) << name;
  }
  EXPECT_TRUE(Names(entries).contains("LabelName.idx")) << "the name as the folder has it";
  EXPECT_TRUE(Names(entries).contains("extra.idx"));
  ExpectTablesOpenShared();
  ExpectNoLeftovers();
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2}));

  // The bar: each batch from 1 up to 10001, then back to 1; the second line
  // comes with the test.
  ASSERT_FALSE(view.Positions.empty());
  EXPECT_GT(view.SecondLineAt, 0);
  for (const std::int32_t position : view.Positions) {
    EXPECT_GE(position, 1);
    EXPECT_LE(position, 10001);
  }
  const auto full = [&](int from, int to) {
    return std::count(view.Positions.begin() + from, view.Positions.begin() + to, 10001) > 0;
  };
  EXPECT_TRUE(full(0, view.SecondLineAt)) << "writing";
  EXPECT_TRUE(full(view.SecondLineAt, static_cast<int>(view.Positions.size()))) << "testing";
  EXPECT_EQ(view.Positions.back(), 1);
  EXPECT_TRUE(std::is_sorted(view.Positions.begin() + view.SecondLineAt, view.Positions.end() - 1));
}

// An office written in one large transaction, as an import of many records
// at once writes it, under a flush suspension: with the spill bound at its
// least, the tables' changed blocks go to their spill files and come back
// to be changed again. The commit leaves sound tables, and the backup
// verifies its copies of them and succeeds.
TEST_F(DBArchiveTest, ABackupOfAnOfficeWrittenInOneLargeTransactionSucceeds) {
  constexpr int Folders = 300;
  struct TSpillSoon {
    TSpillSoon() { brisel::TBufferedFile::SetSpillFactor(1); }
    ~TSpillSoon() { brisel::TBufferedFile::SetSpillFactor(brisel::TBufferedFile::DefaultSpillFactor); }
  } spillSoon;
  {
    TFlushSuspension suspension(*Module);
    TTransactionScope transaction(*Module->CartaveloDB);
    TBriselTable& labels = *Module->tblLabelName;
    TBriselTable& folders = *Module->tblFolder;
    for (int id = 10; id < 10 + Folders; ++id) {
      labels.Append();
      labels.FieldByName("LabelID")->SetAsInteger(id);
      // Names all over the name index.
      labels.FieldByName("LabelName")->SetAsString("Customer " + std::to_string(id * 7919 % 100003));
      labels.FieldByName("ActiveFlag")->SetAsString("Y");
      labels.Post();
      folders.Append();
      folders.FieldByName("FolderID")->SetAsInteger(id);
      folders.FieldByName("DocCategoryID")->SetAsInteger(1);
      folders.FieldByName("DocTypeID")->SetAsInteger(id % 12 + 1);
      folders.FieldByName("PeriodID")->SetAsInteger(1);
      folders.FieldByName("FolderDesc")->SetAsString("Folder " + std::to_string(id));
      folders.FieldByName("BoxID")->SetAsInteger(id % 30);
      folders.FieldByName("ShreadedFlag")->SetAsBoolean(false);
      folders.FieldByName("Comments")->SetAsString("Kept with the originals of folder " + std::to_string(id));
      folders.Post();
    }
    transaction.Commit();
  }
  TDBArchiver archiver(Context());
  archiver.BackupDatabase(Backups + "large.zip");
  EXPECT_TRUE(archiver.BackupOK);
  ExpectOneMessage("Data backup successful",
                   "The Backup archive has been tested and is OK. Your Cartavelo database has been backed up "
                   "successfully.",
                   mkInformation);
  const TArchiveTables tables = ReadArchiveTables(Backups + "large.zip", Work + "large/");
  EXPECT_TRUE(tables.Unsound.empty()) << tables.Unsound.front();
  EXPECT_EQ(tables.LabelIds.size(), static_cast<std::size_t>(Folders + 2));
  ExpectTablesOpenShared();
  ExpectNoLeftovers();
}

// A backup that fails keeps the archive it was to replace, whole, and leaves
// no temporary archive behind.
TEST_F(DBArchiveTest, AFailedBackupKeepsTheOldArchive) {
  GoodBackup("cartavelo.zip");
  const TBytes old = ReadWholeFile(Backups + "cartavelo.zip");
  AddLabel(3, "Cord");
  struct TCase {
    std::string Name;
    std::function<void(const std::string& path)> Fault;
    std::string Text;  // the message's start
  };
  const std::vector<TCase> cases = {
      {"an entry damaged after writing",
       [](const std::string& path) {
         TZipArchive zip;
         ASSERT_TRUE(zip.Open(path));
         const auto entries = zip.Entries();
         zip.Close();
         // The stored CRC of the first entry, in its central directory record.
         const TBytes bytes = ReadWholeFile(path);
         const TBytes central{'P', 'K', 1, 2};
         const auto at = std::search(bytes.begin(), bytes.end(), central.begin(), central.end());
         ASSERT_NE(at, bytes.end());
         brisel::testing_support::PatchFile(path, static_cast<std::size_t>(at - bytes.begin()) + 16,
                                            {static_cast<std::uint8_t>(~entries[0].Crc), 0, 0, 0});
       },
       "ERROR: 1 files in your backup file tested as bad, or were skipped! Please try your Cartavelo Database "
       "backup again."},
      {"the work failing", [](const std::string&) { throw std::runtime_error("disk gone"); },
       "The following error occurred backing up your Cartavelo Database: \n\n0: disk gone\n\nPlease try again."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    State.DataChanged = true;
    TDBArchiver archiver(Context());
    archiver.OnFileWritten = c.Fault;
    archiver.BackupDatabase(Backups + "cartavelo.zip");
    EXPECT_FALSE(archiver.BackupOK);
    EXPECT_TRUE(State.DataChanged);
    ExpectOneMessage("Data backup failed", c.Text, mkWarning);
    EXPECT_EQ(ReadWholeFile(Backups + "cartavelo.zip"), old);
    ExpectNoLeftovers();
    ExpectTablesOpenShared();
  }
  // A table that opens but does not verify: its two files count as bad.
  for (int id = 10; id < 40; ++id) AddLabel(id, "Label " + std::to_string(id));
  OpenTables(*Module, amClosed);
  const TBytes sound = ReadWholeFile(DataFolder + "LabelName.dat");
  brisel::testing_support::PatchFile(DataFolder + "LabelName.dat", 6000, TBytes(16, 0xA5));
  OpenTables(*Module, amShared);
  {
    Ui.Messages.clear();
    TDBArchiver archiver(Context());
    archiver.BackupDatabase(Backups + "cartavelo.zip");
    EXPECT_FALSE(archiver.BackupOK);
    ExpectOneMessage("Data backup failed",
                     "ERROR: 2 files in your backup file tested as bad, or were skipped! Please try your Cartavelo "
                     "Database backup again.",
                     mkWarning);
    EXPECT_EQ(ReadWholeFile(Backups + "cartavelo.zip"), old);
    ExpectNoLeftovers();
  }
  OpenTables(*Module, amClosed);
  WriteWholeFile(DataFolder + "LabelName.dat", sound);
  OpenTables(*Module, amShared);

  // A target in a folder that does not exist: the zip component's error.
  Ui.Messages.clear();
  TDBArchiver archiver(Context());
  archiver.BackupDatabase(Scratch.Path + "nowhere/cartavelo.zip");
  EXPECT_FALSE(archiver.BackupOK);
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Text.rfind("The following error occurred backing up your Cartavelo Database: \n\n" +
                                          std::to_string(ZIP_ER_OPEN) + ": ",
                                      0),
            0u)
      << Ui.Messages[0].Text;
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with("\n\nPlease try again."));
}

// The copies the backup verifies are the copies it zipped: damage done to a
// copied table file (a byte of a record, an index key that no longer agrees
// with its record) fails the backup and keeps the old archive.
TEST_F(DBArchiveTest, DamageToACopiedTableFileFailsTheBackup) {
  for (int id = 10; id < 40; ++id) AddLabel(id, "Label " + std::to_string(id));
  GoodBackup("cartavelo.zip");
  const TBytes old = ReadWholeFile(Backups + "cartavelo.zip");
  const auto before = TableFileBytes();
  const struct {
    std::string Name;
    std::string File;
    std::function<void(TBytes&)> Damage;
  } cases[] = {
      {"a byte of a record", "LabelName.dat", [](TBytes& bytes) { bytes.at(6000) ^= 0x20; }},
      {"an index key unlike its record", "LabelName.idx", [](TBytes& bytes) { ReplaceBytes(bytes, "ACME", "ACNE"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    TDBArchiver archiver(Context());
    bool damaged = false;
    archiver.OnTableCopied = [&](const std::string& path) {
      if (!path.ends_with("/" + c.File)) return;
      TBytes bytes = ReadWholeFile(path);
      c.Damage(bytes);
      WriteWholeFile(path, bytes);
      damaged = true;
    };
    archiver.BackupDatabase(Backups + "cartavelo.zip");
    EXPECT_TRUE(damaged);
    EXPECT_FALSE(archiver.BackupOK);
    ExpectOneMessage("Data backup failed",
                     "ERROR: 2 files in your backup file tested as bad, or were skipped! Please try your Cartavelo "
                     "Database backup again.",
                     mkWarning);
    EXPECT_EQ(ReadWholeFile(Backups + "cartavelo.zip"), old);
    EXPECT_TRUE(TableFileBytes() == before);
    ExpectNoLeftovers();
    ExpectTablesOpenShared();
  }
}

// Cancel, whenever the work asks whether to stop: a backup leaves no new
// archive (the old one as it was) and a restore leaves the folder as it was,
// neither with a message. Asked after its last question, the work goes to its
// end.
TEST_F(DBArchiveTest, ACancelledBackupOrRestoreLeavesEverythingAsItWas) {
  GoodBackup("cartavelo.zip");
  const TBytes old = ReadWholeFile(Backups + "cartavelo.zip");
  AddLabel(3, "Cord");
  AddDeletedLabel(9);
  const auto before = TableFileBytes();
  const int cancelAts[] = {1, 2, 3, 4, 6, 9, 14, 20, 1000};
  for (const int cancelAt : cancelAts) {
    SCOPED_TRACE("backup cancelled at question " + std::to_string(cancelAt));
    TRecordingView view;
    view.CancelAt = cancelAt;
    TDBArchiver archiver(Context(), &view);
    archiver.BackupDatabase(Backups + "cartavelo.zip");
    if (cancelAt == 1) {
      EXPECT_TRUE(archiver.Cancelled);
    }
    if (cancelAt == 1000) {
      EXPECT_FALSE(archiver.Cancelled);
    }
    EXPECT_NE(archiver.Cancelled, archiver.BackupOK);
    if (archiver.Cancelled) {
      EXPECT_EQ(Ui.Messages.size(), 0u);
      EXPECT_EQ(ReadWholeFile(Backups + "cartavelo.zip"), old);
    } else {
      Ui.Messages.clear();
      WriteWholeFile(Backups + "cartavelo.zip", old);
    }
    ExpectNoLeftovers();
    ExpectTablesOpenShared();
    EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2, 3}));
  }
  for (const int cancelAt : cancelAts) {
    SCOPED_TRACE("restore cancelled at question " + std::to_string(cancelAt));
    TRecordingView view;
    view.CancelAt = cancelAt;
    TDBArchiver archiver(Context(), &view);
    archiver.RestoreDatabase(Backups + "cartavelo.zip");
    if (cancelAt == 1) {
      EXPECT_TRUE(archiver.Cancelled);
    }
    EXPECT_NE(archiver.Cancelled, archiver.RestoreOK);
    ExpectNoLeftovers();
    ExpectTablesOpenShared();
    if (!archiver.Cancelled) {
      // The one that completed: the archive's tables are in.
      EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2}));
      EXPECT_EQ(DeletedLabelCount(), 0);
      break;
    }
    EXPECT_EQ(Ui.Messages.size(), 0u);
    EXPECT_TRUE(TableFileBytes() == before);
    EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(DeletedLabelCount(), 1);
    EXPECT_NE(cancelAt, 1000) << "asked 1000 times";
  }
}

// Backups taken while another copy of the program saves: each archive that
// is reported tested holds tables that verify, and the set is consistent:
// the other copy saves a label and a period of the same ID in one
// transaction, and every archive has both or neither.
TEST_F(DBArchiveTest, ABackupWhileAnotherCopySavesHoldsSoundConsistentTables) {
  GoodBackup("quiet.zip");
  const TArchiveTables quiet = ReadArchiveTables(Backups + "quiet.zip", Work + "quiet/");
  ASSERT_EQ(quiet.Unsound, std::vector<std::string>{}) << "a backup of a folder at rest";
  EXPECT_EQ(quiet.LabelIds, (std::vector<std::int32_t>{1, 2}));
  const std::string folder = DataFolder;
  const std::string stop = Work + "stop";
  auto writer = StartOtherProcess([&] {
    OpenAsAnotherCopy(folder, true);
    brisel::TBriselDatabase& database = *AppDBDataMod->CartaveloDB;
    for (int id = 100; id < 100000 && !PathExists(stop); ++id) {
      database.StartTransaction();
      database.Execute("INSERT INTO LabelName (LabelID, LabelName, ActiveFlag) VALUES (" + std::to_string(id) +
                       ", 'Written " + std::to_string(id) + std::string(200, 'w') + "', 'Y')");
      database.Execute("INSERT INTO Period (PeriodID, PeriodDesc, ActiveFlag) VALUES (" + std::to_string(id) + ", 'P" +
                       std::to_string(id) + "', 'Y')");
      database.Commit(true);
    }
    return true;
  });
  ASSERT_GT(TakeWorkstationSlot(*Module), 0);
  constexpr int Backups = 8;
  std::vector<TArchiveTables> found;
  for (int i = 0; i < Backups; ++i) {
    Ui.Messages.clear();
    TDBArchiver archiver(Context());
    const std::string archive = this->Backups + "busy-" + std::to_string(i) + ".zip";
    archiver.BackupDatabase(archive);
    EXPECT_TRUE(archiver.BackupOK) << (Ui.Messages.empty() ? "" : Ui.Messages[0].Text);
    if (archiver.BackupOK) found.push_back(ReadArchiveTables(archive, Work + "busy-" + std::to_string(i) + "/"));
  }
  brisel::testing_support::WriteWholeFile(stop, {});
  EXPECT_TRUE(writer->Succeeded());
  EXPECT_TRUE(writer->Release());
  ASSERT_EQ(found.size(), static_cast<std::size_t>(Backups));
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE("backup " + std::to_string(i));
    EXPECT_EQ(found[i].Unsound, std::vector<std::string>{});
    const auto written = [](const std::vector<std::int32_t>& ids) {
      std::vector<std::int32_t> from100;
      for (const std::int32_t id : ids)
        if (id >= 100) from100.push_back(id);
      return from100;
    };
    EXPECT_EQ(written(found[i].LabelIds), written(found[i].PeriodIds))
        << "a label without its period, or the other way round";
  }
  // The writer went on during the backups, so the archives differ.
  EXPECT_NE(found.front().LabelIds, found.back().LabelIds);
  ExpectNoLeftovers();
}

// A table file kept elsewhere through a symbolic link goes into the backup
// with what it leads to; a link that leads to no file stops the backup with
// a message, and the old archive stays.
TEST_F(DBArchiveTest, ABackupFollowsLinkedTableFilesOrRefusesThem) {
  OpenTables(*Module, amClosed);
  const std::string elsewhere = Scratch.Path + "elsewhere/";
  mkdir(elsewhere.c_str(), 0700);
  ASSERT_EQ(rename((DataFolder + "Period.dat").c_str(), (elsewhere + "Period.dat").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere + "Period.dat").c_str(), (DataFolder + "Period.dat").c_str()), 0);
  OpenTables(*Module, amShared);
  AddPeriod(2, "2026");  // written through the link
  const TEntries entries = GoodBackup("cartavelo.zip");
  std::map<std::string, TBytes> byName(entries.begin(), entries.end());
  ASSERT_TRUE(byName.contains("Period.dat"));
  EXPECT_EQ(byName["Period.dat"], ReadWholeFile(elsewhere + "Period.dat"));
  EXPECT_EQ(byName.size(), TableFileBytes().size());

  const TBytes old = ReadWholeFile(Backups + "cartavelo.zip");
  ASSERT_EQ(symlink((elsewhere + "gone.dat").c_str(), (DataFolder + "Ghost.DAT").c_str()), 0);
  TDBArchiver archiver(Context());
  archiver.BackupDatabase(Backups + "cartavelo.zip");
  EXPECT_FALSE(archiver.BackupOK);
  ExpectOneMessage("Data backup failed",
                   "The following error occurred backing up your Cartavelo Database: \n\n" +
                       std::to_string(ZIP_ER_OPEN) + ": The table file " + DataFolder +
                       "Ghost.DAT is not a file that can be read\n\nPlease try again.",
                   mkWarning);
  EXPECT_EQ(ReadWholeFile(Backups + "cartavelo.zip"), old);
  ExpectTablesOpenShared();
}

// --- restore

TEST_F(DBArchiveTest, RestoreBringsTheRowsBackUpgradesAndEmptiesTheDeletedTables) {
  const TEntries good = GoodBackup();
  // The archive of an older version: its Box has no full-text index yet.
  const std::string older = Scratch.Path + "older/";
  mkdir(older.c_str(), 0700);
  {
    const TTableSchema& schema = *FindAppTable("Box");
    TBriselTable box;
    box.SetDatabaseName(older);
    box.SetTableName("Box");
    box.SetExclusive(true);
    DescribeTable(box, schema);
    box.CreateTable(0, 1, 0, false, "", schema.Description, 4096, 512, 0, "");
  }
  TEntries entries;
  for (const auto& entry : good)
    if (!entry.first.starts_with("Box.")) entries.push_back(entry);
  for (const auto& [name, bytes] : FolderBytes(older))
    if (IsTableFileEntry(name)) entries.emplace_back(name, bytes);
  ASSERT_EQ(Names(entries), Names(good));
  WriteArchive(Backups + "older.zip", entries);

  Execute("DELETE FROM LabelName WHERE LabelID = 1");
  AddLabel(3, "Cord");
  AddDeletedLabel(1);
  ASSERT_EQ(LabelIds(), (std::vector<std::int32_t>{2, 3}));
  TRecordingView view;
  TDBArchiver archiver(Context(), &view);
  archiver.RestoreDatabase(Backups + "older.zip");

  EXPECT_TRUE(archiver.RestoreOK);
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(DeletedLabelCount(), 0);
  EXPECT_TRUE(Deleted->tblLabelNameDelete->Active());
  EXPECT_FALSE(Deleted->tblLabelNameDelete->Exclusive());
  ExpectTablesOpenShared();
  ExpectNoLeftovers();
  TBriselTable box;
  box.SetDatabaseName(DataFolder);
  box.SetTableName("Box");
  EXPECT_EQ(box.GetTextIndexFields(), "Comments") << "upgraded after the restore";
  EXPECT_GT(view.SecondLineAt, 0) << "after the extraction, which tests the archive as it reads it";
  EXPECT_EQ(std::count(view.Positions.begin(), view.Positions.end(), 10001), 1) << "the archive is read once";
}

// Restores refused before anything is written: the data folder and the
// deleted-records tables stay as they were.
TEST_F(DBArchiveTest, ARefusedRestoreWritesNothing) {
  const TEntries good = GoodBackup();
  const auto without = [&](const std::string& name) {
    TEntries entries;
    for (const auto& entry : good)
      if (entry.first != name) entries.push_back(entry);
    return entries;
  };
  const auto with = [&](TEntries extra) {
    TEntries entries = good;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  const std::string bad =
      "ERROR: %d files in your Database Backup file tested as bad! Please select another "
      "Database backup file and try again.";
  const auto badText = [&](int count) {
    std::string text = bad;
    text.replace(text.find("%d"), 2, std::to_string(count));
    return text;
  };
  struct TCase {
    std::string Name;
    TEntries Entries;
    std::string Heading;
    std::string Text;
    TMessageKind Kind;
    bool Damage = false;  // the first entry's stored CRC is changed
  };
  const std::vector<TCase> cases = {
      {"lacking the label-name index", without("LabelName.idx"), "Incomplete Cartavelo backup file",
       "The following database files are missing from your database backup file:\n\nLABELNAME.IDX\n\nPlease select "
       "another backup file and try again.",
       mkInformation},
      {"another program's archive",
       {{"readme.txt", TBytes(10, 'r')}},
       "Invalid Cartavelo backup file",
       "The backup file you selected does not appear to be a Cartavelo Database Backup file. Please select another "
       "backup file and try again.",
       mkInformation},
      {"an entry that climbs out of the folder", with({{"../evil.DAT", TBytes(10, 'x')}}), "Data restore failed",
       badText(1), mkWarning},
      {"absolute paths, folders, other files and a second name differing in case",
       with({{"/tmp/abs.DAT", TBytes(4, 'a')},
             {"sub/Box.DAT", TBytes(4, 's')},
             {"sub\\Box.IDX", TBytes(4, 'b')},
             {"notes.txt", TBytes(4, 'n')},
             {"LABELNAME.DAT", TBytes(4, 'l')}}),
       "Data restore failed", badText(6), mkWarning},
      {"a damaged entry", good, "Data restore failed", badText(1), mkWarning, true},
  };
  AddDeletedLabel(9);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    const std::string path = Backups + "case.zip";
    WriteArchive(path, c.Entries);
    if (c.Damage) {
      const TBytes bytes = ReadWholeFile(path);
      const TBytes central{'P', 'K', 1, 2};
      const auto at = std::search(bytes.begin(), bytes.end(), central.begin(), central.end());
      brisel::testing_support::PatchFile(path, static_cast<std::size_t>(at - bytes.begin()) + 16, {1, 2, 3, 4});
    }
    const auto before = TableFileBytes();
    TDBArchiver archiver(Context());
    archiver.RestoreDatabase(path);
    EXPECT_FALSE(archiver.RestoreOK);
    ExpectOneMessage(c.Heading, c.Text, c.Kind);
    EXPECT_TRUE(TableFileBytes() == before);
    EXPECT_FALSE(PathExists(Scratch.Path + "evil.DAT"));
    EXPECT_FALSE(PathExists("/tmp/abs.DAT"));
    EXPECT_EQ(DeletedLabelCount(), 1);
    ExpectTablesOpenShared();
    ExpectNoLeftovers();
  }
}

// A restore moves its tables in only once every entry came out whole, and
// never pairs a restored table with an old file of its own.
TEST_F(DBArchiveTest, RestoreSwapsWholeTablesOnly) {
  TEntries entries = GoodBackup();
  // Period with names in another case than the folder's; the folder has a
  // stray BLOB file of it.
  for (auto& [name, bytes] : entries)
    if (name.starts_with("Period.")) name = "PERIOD" + name.substr(6);
  WriteWholeFile(DataFolder + "Period.blb", TBytes(10, 'b'));
  // A table the program does not know is not written, and the folder's
  // files of that name stay as they were.
  entries.push_back({"EXTRA.DAT", TBytes(64, 'D')});
  entries.push_back({"EXTRA.IDX", TBytes(32, 'I')});
  WriteArchive(Backups + "extra.zip", entries);
  WriteWholeFile(DataFolder + "Extra.DAT", TBytes(10, 'd'));
  AddLabel(3, "Cord");
  AddDeletedLabel(9);

  // A failure after some files came out: nothing of the archive is in place.
  const auto before = TableFileBytes();
  int written = 0;
  TDBArchiver failing(Context());
  failing.OnFileWritten = [&](const std::string&) {
    if (++written == 4) throw std::runtime_error("no more room");
  };
  failing.RestoreDatabase(Backups + "extra.zip");
  EXPECT_FALSE(failing.RestoreOK);
  ExpectOneMessage("Data restore failed",
                   "The following error occurred restoring your Cartavelo Database: \n\n0: no more room\n\nPlease try "
                   "again.",
                   mkWarning);
  EXPECT_TRUE(TableFileBytes() == before);
  EXPECT_EQ(DeletedLabelCount(), 1) << "a failed restore keeps the deleted rows";
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2, 3}));
  ExpectTablesOpenShared();
  ExpectNoLeftovers();

  Ui.Messages.clear();
  TDBArchiver archiver(Context());
  archiver.RestoreDatabase(Backups + "extra.zip");
  EXPECT_TRUE(archiver.RestoreOK);
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2}));
  const std::map<std::string, TBytes> archived(entries.begin(), entries.end());
  EXPECT_EQ(ReadWholeFile(DataFolder + "Period.dat"), archived.at("PERIOD.dat"));
  EXPECT_FALSE(PathExists(DataFolder + "PERIOD.dat"));
  EXPECT_FALSE(PathExists(DataFolder + "Period.blb")) << "an old BLOB file beside restored data";
  EXPECT_EQ(ReadWholeFile(DataFolder + "Extra.DAT"), TBytes(10, 'd'));
  EXPECT_FALSE(PathExists(DataFolder + "EXTRA.DAT"));
  EXPECT_FALSE(PathExists(DataFolder + "Extra.IDX"));
  ExpectNoLeftovers();
}

// A restore keeps the folder's tables until the restored ones have opened
// and been brought up to date: tables that came out of the archive whole
// but would not work are refused, and the database stays as it was.
TEST_F(DBArchiveTest, ARestoreOfTablesThatDoNotWorkLeavesTheOldOnes) {
  for (int id = 10; id < 40; ++id) AddLabel(id, "Label " + std::to_string(id));
  const TEntries good = GoodBackup();
  const auto bytesOf = [&](const std::string& name) {
    for (const auto& [entry, bytes] : good)
      if (entry == name) return bytes;
    ADD_FAILURE() << name;
    return TBytes();
  };
  const auto changed = [&](const std::function<void(std::string & name, TBytes & bytes)>& change) {
    TEntries entries;
    for (auto [name, bytes] : good) {
      change(name, bytes);
      if (!name.empty()) entries.emplace_back(name, bytes);
    }
    return entries;
  };
  const struct {
    std::string Name;
    TEntries Entries;
    int BadFiles;
  } cases[] = {
      {"an archive without BLOB files", changed([](std::string& name, TBytes&) {
         if (name.ends_with(".blb")) name.clear();
       }),
       6},  // Box, Folder, BoxControl
      {"a damaged table whose CRC is sound", changed([](const std::string& name, TBytes& bytes) {
         if (name == "LabelName.dat")
           std::fill(bytes.begin() + 6000, bytes.begin() + 6016, static_cast<std::uint8_t>(0xA5));
       }),
       2},
      {"one table's index file under another's name", changed([&](const std::string& name, TBytes& bytes) {
         if (name == "LabelName.idx") bytes = bytesOf("Period.idx");
       }),
       2},
      {"an index key unlike its record", changed([](const std::string& name, TBytes& bytes) {
         if (name == "LabelName.idx") ReplaceBytes(bytes, "ACME", "ACNE");
       }),
       2},
  };
  Execute("DELETE FROM LabelName WHERE LabelID = 1");
  AddDeletedLabel(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    WriteArchive(Backups + "case.zip", c.Entries);
    const auto before = TableFileBytes();
    TDBArchiver archiver(Context());
    archiver.RestoreDatabase(Backups + "case.zip");
    EXPECT_FALSE(archiver.RestoreOK);
    ExpectOneMessage("Data restore failed",
                     "ERROR: " + std::to_string(c.BadFiles) +
                         " files in your Database Backup file tested as bad! Please select another Database backup "
                         "file and try again.",
                     mkWarning);
    EXPECT_TRUE(TableFileBytes() == before);
    ExpectTablesOpenShared();
    ExpectNoLeftovers();
    EXPECT_EQ(LabelIds().size(), 31u) << "the database still works";
    EXPECT_EQ(DeletedLabelCount(), 1);
  }
}

// An archive of an office whose tables have other columns (its Label Name
// table lacks ActiveFlag) is whole and verifies, but is refused before the
// working office changes, naming what differs.
TEST_F(DBArchiveTest, ARestoreOfTablesOfAnotherShapeLeavesTheOldOnes) {
  const TEntries good = GoodBackup();
  const std::string other = Scratch.Path + "other/";
  mkdir(other.c_str(), 0700);
  {
    TBriselTable labels;
    labels.SetDatabaseName(other);
    labels.SetTableName("LabelName");
    labels.SetExclusive(true);
    DescribeTable(labels, *FindAppTable("LabelName"));
    labels.EngineFieldDefs().Delete(labels.EngineFieldDefs().IndexOf("ActiveFlag"));
    labels.CreateTable(0, 1, 0, false, "", "Label Names", 4096, 512, 0, "");
  }
  TEntries entries;
  for (const auto& entry : good)
    if (!entry.first.starts_with("LabelName.")) entries.push_back(entry);
  for (const auto& [name, bytes] : FolderBytes(other))
    if (IsTableFileEntry(name)) entries.emplace_back(name, bytes);
  ASSERT_EQ(Names(entries), Names(good));
  WriteArchive(Backups + "other.zip", entries);

  const auto before = TableFileBytes();
  TDBArchiver archiver(Context());
  archiver.RestoreDatabase(Backups + "other.zip");
  EXPECT_FALSE(archiver.RestoreOK);
  ExpectOneMessage("Data restore failed",
                   "ERROR: Your Database Backup file holds tables of another version of Cartavelo that this version "
                   "cannot use: the table LabelName has no column ActiveFlag. Your database was left as it was. "
                   "Please select another Database backup file and try again.",
                   mkWarning);
  EXPECT_TRUE(TableFileBytes() == before);
  ExpectTablesOpenShared();
  ExpectNoLeftovers();
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2})) << "the database still works";
}

// A failure at any step of putting the restored tables in place, up to
// their opening, puts the old tables back and opens them.
TEST_F(DBArchiveTest, AFailureWhileTheTablesAreSwappedPutsTheOldOnesBack) {
  GoodBackup("cartavelo.zip");
  AddLabel(3, "Cord");
  AddDeletedLabel(9);
  const auto before = TableFileBytes();
  int steps = 0;
  {
    TDBArchiver counting(Context());
    counting.OnSwapStep = [&] { ++steps; };
    counting.RestoreDatabase(Backups + "cartavelo.zip");
    ASSERT_TRUE(counting.RestoreOK);
  }
  // Every file moved out and in, the opening, and the end.
  EXPECT_EQ(steps, 2 * static_cast<int>(before.size()) + 2);
  OpenTables(*Module, amClosed);
  brisel::testing_support::RestoreFolder(DataFolder, before);
  OpenTables(*Module, amShared);
  AddDeletedLabel(9);
  // A failure after the end changes nothing: the restore is whole then.
  for (const int failAt : {1, steps / 2, steps - 2, steps - 1}) {
    SCOPED_TRACE("failing at step " + std::to_string(failAt));
    Ui.Messages.clear();
    int step = 0;
    TDBArchiver archiver(Context());
    archiver.OnSwapStep = [&] {
      if (++step == failAt) throw std::runtime_error("power gone");
    };
    archiver.RestoreDatabase(Backups + "cartavelo.zip");
    EXPECT_FALSE(archiver.RestoreOK);
    ExpectOneMessage("Data restore failed",
                     "The following error occurred restoring your Cartavelo Database: \n\n0: power gone\n\nPlease "
                     "try again.",
                     mkWarning);
    EXPECT_TRUE(TableFileBytes() == before);
    ExpectTablesOpenShared();
    ExpectNoLeftovers();
    EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(DeletedLabelCount(), 1);
  }
}

// A restore killed at any of its steps, from the extraction to the end of
// the swap: the next start finds the complete old set of tables or the
// complete new one, says which (nothing when the folder was never
// touched), and every table verifies.
TEST_F(DBArchiveTest, ARestoreKilledAtAnyStepIsFinishedOrUndoneAtTheNextStart) {
  const TEntries archived = GoodBackup("cartavelo.zip");
  const std::map<std::string, TBytes> restored(archived.begin(), archived.end());
  AddLabel(3, "Cord");
  AddPeriod(2, "2026");
  const std::string folder = DataFolder;
  const std::string archive = Backups + "cartavelo.zip";
  ReleaseWorkstationSlot(*Module);
  CloseModules();
  brisel::DefaultSession().SetActive(false);
  const auto before = brisel::testing_support::FolderBytes(DataFolder);
  const auto old = TableFileBytes();
  ASSERT_FALSE(old == restored);
  // The steps: each file extracted, each file moved, the opening, the end.
  const auto restore = [&](const std::function<void()>& onStep) {
    TAppDBDataMod& module = OpenAsAnotherCopy(folder, true);
    TDBArchiver archiver(module.Context());
    archiver.OnFileWritten = [&](const std::string&) { onStep(); };
    archiver.OnSwapStep = onStep;
    archiver.RestoreDatabase(archive);
  };
  const int steps = brisel::testing_support::InChildProcess([&] {
    int count = 0;
    restore([&] { ++count; });
    return count;
  });
  const int files = static_cast<int>(archived.size());
  ASSERT_EQ(steps, files + 2 * static_cast<int>(old.size()) + 2);
  brisel::testing_support::RestoreFolder(DataFolder, before);
  // Every third step, so that each phase is met, the last two, and a run to
  // the end.
  std::vector<int> killPoints;
  for (int at = 0; at < steps - 2; at += 3) killPoints.push_back(at);
  killPoints.insert(killPoints.end(), {steps - 2, steps - 1, steps});
  bool finished = false;
  int undone = 0, completed = 0;
  for (const int at : killPoints) {
    SCOPED_TRACE("killed at step " + std::to_string(at));
    const auto end = brisel::testing_support::RunKillableChild([&] {
      brisel::testing_support::TKillPoint kill(at);
      restore([&] { kill.Pass(); });
    });
    ASSERT_NE(end, brisel::testing_support::TChildEnd::Failed);
    finished = end == brisel::testing_support::TChildEnd::Finished;
    EXPECT_EQ(finished, at == steps);

    Ui.Messages.clear();
    FinishInterruptedRestores(Ui, folder);
    const auto now = TableFileBytes();
    const bool isOld = now == old, isNew = now == restored;
    EXPECT_TRUE(isOld || isNew) << "a mix of old and restored tables, or one missing";
    if (finished || at < files) {
      EXPECT_TRUE(Ui.Messages.empty()) << Ui.Messages[0].Heading;
    } else if (isNew) {
      ++completed;
      ExpectOneMessage("Database restore completed",
                       "A restore of the Cartavelo data files in " + folder.substr(0, folder.size() - 1) +
                           " was interrupted after the restored files were in place. The restore has now been "
                           "completed.",
                       mkInformation);
    } else {
      ++undone;
      ExpectOneMessage("Database restore undone",
                       "A restore of the Cartavelo data files in " + folder.substr(0, folder.size() - 1) +
                           " was interrupted before it was complete. The data files have been put back as they were "
                           "before the restore.",
                       mkWarning);
    }
    ExpectNoLeftovers();
    EXPECT_EQ(VerifyTablesIn(folder).Unsound, std::vector<std::string>{});
    brisel::testing_support::RestoreFolder(DataFolder, before);
  }
  EXPECT_TRUE(finished) << "the walk reached the end of the restore";
  EXPECT_GT(undone, 0);
  EXPECT_GT(completed, 0);
  OpenModule();
  OpenTables(*Module, amShared);
  Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
}

// The program's start deals with an unfinished restore before it opens the
// tables, and opens the tables as they were.
TEST_F(DBArchiveTest, TheStartFinishesAnInterruptedRestoreBeforeItOpensTheTables) {
  GoodBackup("cartavelo.zip");
  AddLabel(3, "Cord");
  const std::string folder = DataFolder;
  const std::string archive = Backups + "cartavelo.zip";
  ReleaseWorkstationSlot(*Module);
  CloseModules();
  brisel::DefaultSession().SetActive(false);
  const auto end = brisel::testing_support::RunKillableChild([&] {
    TAppDBDataMod& module = OpenAsAnotherCopy(folder, true);
    int steps = 0;
    TDBArchiver archiver(module.Context());
    // Half-way through the swap: some tables are restored, some are old.
    archiver.OnSwapStep = [&] {
      if (++steps == 25) kill(getpid(), SIGKILL);
    };
    archiver.RestoreDatabase(archive);
  });
  ASSERT_EQ(end, brisel::testing_support::TChildEnd::Killed);

  Ui.Messages.clear();
  OpenModule();
  std::string opened = folder;
  Module->OpenDatabase(opened, false);
  ASSERT_FALSE(Ui.Messages.empty());
  EXPECT_EQ(Ui.Messages[0].Heading, "Database restore undone");
  EXPECT_TRUE(Module->TablesOpen);
  EXPECT_FALSE(State.ExitRequested);
  Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2, 3}));
  ExpectNoLeftovers();
}

// A restore still at work in another process is none of the next start's
// business, even in the middle of its swap.
TEST_F(DBArchiveTest, AStartLeavesARestoreThatStillRunsAlone) {
  GoodBackup("cartavelo.zip");
  AddLabel(3, "Cord");
  const std::string folder = DataFolder;
  const std::string archive = Backups + "cartavelo.zip";
  const std::string ready = Work + "ready";
  const std::string go = Work + "go";
  // This process holds nothing of the folder, or the restore would be
  // refused.
  ReleaseWorkstationSlot(*Module);
  CloseModules();
  brisel::DefaultSession().SetActive(false);
  THeldChild restoring([&] {
    TAppDBDataMod& module = OpenAsAnotherCopy(folder, true);
    int steps = 0;
    TDBArchiver archiver(module.Context());
    archiver.OnSwapStep = [&] {
      if (++steps != 25) return;
      brisel::testing_support::WriteWholeFile(ready, {});
      for (int attempt = 0; attempt < 120000 && !PathExists(go); ++attempt) usleep(500);
    };
    archiver.RestoreDatabase(archive);
    return archiver.RestoreOK;
  });
  AwaitFile(ready);
  Ui.Messages.clear();
  FinishInterruptedRestores(Ui, folder);
  EXPECT_TRUE(Ui.Messages.empty());
  int working = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder)) working += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(working, 1) << "the restore's staging folder";
  brisel::testing_support::WriteWholeFile(go, {});
  EXPECT_TRUE(restoring.Succeeded());
  EXPECT_TRUE(restoring.Release());
  ExpectNoLeftovers();
  OpenModule();
  OpenTables(*Module, amShared);
  Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2}));
}

// Restored and unpacked table files keep the permissions and group that the
// folder's tables had, so that the other accounts of a shared folder still
// open them; in a folder without tables they are made as the engine makes
// tables.
TEST_F(DBArchiveTest, RestoredAndUnpackedTablesKeepTheFoldersAccess) {
  GoodBackup("cartavelo.zip");
  // A group of the folder other than this account's own, when this account
  // may give one.
  gid_t group = getegid();
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  if (!groups.empty())
    groups.resize(static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  for (const gid_t g : groups)
    if (g != getegid()) group = g;
  if (group == getegid() && geteuid() == 0) group = getegid() + 4242;
  const auto setAccess = [&](mode_t mode, gid_t gid) {
    for (const auto& [name, bytes] : TableFileBytes()) {
      ASSERT_EQ(chown((DataFolder + name).c_str(), static_cast<uid_t>(-1), gid), 0) << name;
      ASSERT_EQ(chmod((DataFolder + name).c_str(), mode), 0) << name;
    }
  };
  const auto expectAccess = [&](const std::string& folder, mode_t mode, gid_t gid) {
    int files = 0;
    for (const auto& [name, bytes] : brisel::testing_support::FolderBytes(folder)) {
      if (!IsTableFileEntry(name)) continue;
      ++files;
      struct stat info {};
      ASSERT_EQ(stat((folder + name).c_str(), &info), 0) << name;
      EXPECT_EQ(info.st_mode & 0777, mode) << name;
      EXPECT_EQ(info.st_gid, gid) << name;
    }
    EXPECT_GT(files, 0);
  };
  const mode_t umaskWas = umask(022);

  OpenTables(*Module, amClosed);
  setAccess(0664, group);
  OpenTables(*Module, amShared);
  TDBArchiver restore(Context());
  restore.RestoreDatabase(Backups + "cartavelo.zip");
  EXPECT_TRUE(restore.RestoreOK);
  expectAccess(DataFolder, 0664, group);

  OpenTables(*Module, amClosed);
  setAccess(0660, getegid());
  TDBArchiver reset(Context());
  reset.SampleRestoreMode = true;
  reset.CreateSampleDatabase(Backups + "cartavelo.zip", DataFolder);
  EXPECT_TRUE(reset.RestoreOK);
  expectAccess(DataFolder, 0660, getegid());
  OpenTables(*Module, amShared);

  TDBArchiver fresh(Context());
  fresh.SampleCreateMode = true;
  fresh.CreateSampleDatabase(Backups + "cartavelo.zip", Scratch.Path + "fresh/");
  EXPECT_TRUE(fresh.RestoreOK);
  expectAccess(Scratch.Path + "fresh/", 0644, getegid());
  umask(umaskWas);
  EXPECT_TRUE(Ui.Messages.empty());
}

// What an archive may expand to is capped before anything is written: the
// entries' stored bytes must lie side by side in the file (entries sharing
// them could expand without bound), each entry must be stored as the
// program stores files and be no larger than a table file can be.
TEST_F(DBArchiveTest, AnArchiveThatWouldExpandBeyondWhatItHoldsIsRefused) {
  const TEntries good = GoodBackup();
  // Every file of every table of the program, each 4 MiB of zeros, all from
  // one deflated copy of 4 KiB: the archive would write 156 MiB.
  std::vector<std::string> names;
  for (const TTableSchema& schema : AppTables())
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) names.push_back(std::string(schema.Name) + extension);
  brisel::testing_support::WriteOverlappingArchive(Backups + "bomb.zip", names, TBytes(4 << 20, 0));
  ASSERT_LT(ReadWholeFile(Backups + "bomb.zip").size(), 64u << 10);
  // An entry compressed with a method the program does not write (bzip2
  // turns megabytes of zeros into a few bytes).
  {
    WriteArchive(Backups + "method.zip", good);
    int error = 0;
    zip_t* archive = zip_open((Backups + "method.zip").c_str(), 0, &error);
    ASSERT_NE(archive, nullptr);
    const zip_int64_t index = zip_name_locate(archive, "Box.blb", 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_BZIP2, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
  }
  const std::string corrupted =
      "ERROR: Your Database Backup file appears to have been corrupted. Please select another Database Backup file "
      "and try again.";
  const struct {
    std::string Name;
    std::string Archive;
    std::string Text;
  } cases[] = {
      {"entries sharing their bytes", "bomb.zip", corrupted},
      {"a compression method the program does not write", "method.zip",
       "ERROR: 1 files in your Database Backup file tested as bad! Please select another Database backup file and try "
       "again."},
  };
  AddLabel(3, "Cord");
  const auto before = TableFileBytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    int written = 0;
    TDBArchiver archiver(Context());
    archiver.OnFileWritten = [&](const std::string&) { ++written; };
    archiver.RestoreDatabase(Backups + c.Archive);
    EXPECT_FALSE(archiver.RestoreOK);
    ExpectOneMessage("Data restore failed", c.Text, mkWarning);
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(TableFileBytes() == before);
    ExpectNoLeftovers();

    Ui.Messages.clear();
    TDBArchiver sample(Context());
    sample.SampleCreateMode = true;
    sample.OnFileWritten = [&](const std::string&) { ++written; };
    sample.CreateSampleDatabase(Backups + c.Archive, Scratch.Path + "sample-" + c.Archive + "/");
    EXPECT_FALSE(sample.RestoreOK);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Sample database file error");
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(brisel::testing_support::FolderFiles(Scratch.Path + "sample-" + c.Archive + "/").empty());
  }
  ExpectTablesOpenShared();
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2, 3}));
}

// Semaphore 1 of the preferences table and this workstation's slot stay held
// while the tables are closed, for backup and restore alike, whether or not
// the caller held semaphore 1 before; the work gives back only what it took.
TEST_F(DBArchiveTest, TheSemaphoresStayHeldThroughBackupAndRestore) {
  GoodBackup("cartavelo.zip");
  const std::int32_t slot = TakeWorkstationSlot(*Module);
  ASSERT_GT(slot, 0);
  ASSERT_TRUE(SemaphoreIsFree(DataFolder, "Prefer", 1));
  for (const bool callerHolds : {false, true}) {
    if (callerHolds) {
      ASSERT_TRUE(Module->tblPreferences->LockSemaphore(1));
    }
    for (const bool restore : {false, true}) {
      SCOPED_TRACE(std::string(restore ? "restore" : "backup") + (callerHolds ? ", caller holds" : ""));
      Ui.Messages.clear();
      std::vector<bool> seen;
      TRecordingView view;
      view.OnSecondLine = [&] {
        seen.push_back(SemaphoreIsFree(DataFolder, "Prefer", 1));
        seen.push_back(SemaphoreIsFree(DataFolder, "LabelName", slot));
      };
      TDBArchiver archiver(Context(), &view);
      if (restore) {
        archiver.RestoreDatabase(Backups + "cartavelo.zip");
        EXPECT_TRUE(archiver.RestoreOK);
      } else {
        archiver.BackupDatabase(Backups + "again.zip");
        EXPECT_TRUE(archiver.BackupOK);
      }
      EXPECT_EQ(seen, (std::vector<bool>{false, false})) << "held while the tables are closed";
      EXPECT_EQ(SemaphoreIsFree(DataFolder, "Prefer", 1), !callerHolds);
      EXPECT_EQ(WorkstationSlot(*Module), slot);
      EXPECT_FALSE(SemaphoreIsFree(DataFolder, "LabelName", slot));
      ExpectTablesOpenShared();
    }
  }
  EXPECT_TRUE(Module->tblPreferences->UnlockSemaphore(1)) << "still the caller's";
}

// Restore and the sample reset replace the folder's files: while another
// copy of the program runs on the folder (it holds a workstation slot) or
// any process has one of its tables open, both are refused, whatever the
// caller checked, and the other process goes on working on the same files.
TEST_F(DBArchiveTest, RestoreAndSampleResetAreRefusedWhileAnotherProcessUsesTheFolder) {
  GoodBackup("cartavelo.zip");
  AddLabel(3, "Cord");
  const std::string folder = DataFolder;
  const std::string ready = Work + "ready";
  const std::string go = Work + "go";
  struct TCase {
    std::string Name;
    std::function<bool()> Other;  // what the other process holds, until go
    bool Saves;                   // it saves label 40 after go
  };
  const std::vector<TCase> cases = {
      {"another copy of the program",
       [&] {
         OpenAsAnotherCopy(folder, true);
         return true;
       },
       true},
      {"a process with one table open and no slot",
       [&] {
         auto* cursor = new brisel::TDataCursor(brisel::testing_support::DirectoryOfNewProcess(folder), false);
         cursor->SetTableName("Period");
         cursor->OpenCursor(false, false);
         return true;
       },
       false},
  };
  for (const TCase& c : cases) {
    for (const bool sample : {false, true}) {
      SCOPED_TRACE(c.Name + (sample ? ", sample reset" : ", restore"));
      std::remove(ready.c_str());
      std::remove(go.c_str());
      auto other = StartOtherProcess([&] {
        if (!c.Other()) return false;
        brisel::testing_support::WriteWholeFile(ready, {});
        for (int attempt = 0; attempt < 120000 && !PathExists(go); ++attempt) usleep(500);
        if (c.Saves)
          AppDBDataMod->CartaveloDB->Execute(
              "INSERT INTO LabelName (LabelID, LabelName, ActiveFlag) VALUES (40, 'Late', 'Y')");
        return true;
      });
      AwaitFile(ready);
      const std::int32_t slot = TakeWorkstationSlot(*Module);
      ASSERT_GT(slot, 0);
      Ui.Messages.clear();
      const auto before = TableFileBytes();
      std::map<std::string, ino_t> inodes;
      for (const auto& [name, bytes] : before) {
        struct stat info {};
        ASSERT_EQ(stat((DataFolder + name).c_str(), &info), 0);
        inodes[name] = info.st_ino;
      }
      TDBArchiver archiver(Context());
      if (sample) {
        archiver.SampleRestoreMode = true;
        OpenTables(*Module, amClosed);
        archiver.CreateSampleDatabase(Backups + "cartavelo.zip", DataFolder);
        OpenTables(*Module, amShared);
        ExpectOneMessage("Sample data reset unavailable",
                         "Other users are currently accessing the Cartavelo Sample Data and you must have exclusive "
                         "access to reset it. Please try again later.",
                         mkInformation);
      } else {
        archiver.RestoreDatabase(Backups + "cartavelo.zip");
        ExpectOneMessage("Database restore unavailable",
                         "Other users are currently accessing Cartavelo and you must have exclusive access to restore "
                         "the database. Please try again later.",
                         mkInformation);
      }
      EXPECT_FALSE(archiver.RestoreOK);
      EXPECT_TRUE(TableFileBytes() == before);
      for (const auto& [name, inode] : inodes) {
        struct stat info {};
        EXPECT_EQ(stat((DataFolder + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_ino, inode) << name << " was replaced";
      }
      ExpectNoLeftovers();
      ExpectTablesOpenShared();

      brisel::testing_support::WriteWholeFile(go, {});
      EXPECT_TRUE(other->Succeeded());
      EXPECT_TRUE(other->Release());
      const std::vector<std::int32_t> expected =
          c.Saves ? std::vector<std::int32_t>{1, 2, 3, 40} : std::vector<std::int32_t>{1, 2, 3};
      EXPECT_EQ(LabelIds(), expected) << "the other process's save is in the folder's tables";
      if (c.Saves) Execute("DELETE FROM LabelName WHERE LabelID = 40");
    }
  }
}

// --- the sample database

TEST_F(DBArchiveTest, SampleDatabaseIsUnpackedOnlyFromASoundArchive) {
  const TEntries good = GoodBackup();
  TEntries hostile = good;
  hostile.push_back({"../escape.DAT", TBytes(5, 'x')});
  WriteArchive(Backups + "sample.zip", good);
  WriteArchive(Backups + "hostile.zip", hostile);
  WriteWholeFile(Backups + "broken.zip", TBytes(100, 'b'));
  WriteWholeFile(Scratch.Path + "a-file", TBytes(1, 'f'));
  const std::string underAFile = Scratch.Path + "a-file/sample/";
  struct TCase {
    std::string Name;
    std::string Archive;
    bool Ok;
    std::string Heading;
    std::string Text;
    std::string Folder = "";  // none: a new folder of the case's own
  };
  const std::vector<TCase> cases = {
      {"sound", "sample.zip", true, "", ""},
      {"a hostile entry", "hostile.zip", false, "Sample database file error",
       "ERROR: 1 files in your Sample Data file tested as bad! Please re-install Cartavelo to replace the Sample "
       "Data file and try again."},
      {"not an archive", "broken.zip", false, "Sample database file error",
       "ERROR: Your Sample Data file tested as bad! Please re-install Cartavelo to replace the Sample Data file and "
       "try again."},
      {"missing", "missing.zip", false, "Sample database file error",
       "ERROR: Your Sample Data file tested as bad! Please re-install Cartavelo to replace the Sample Data file and "
       "try again."},
      {"a folder that cannot be made", "sample.zip", false, "Sample database creation error",
       "The following error occurred creating your Cartavelo Sample Database in " + underAFile + " - " +
           std::to_string(ZIP_ER_WRITE) + ": " + underAFile + ": Not a directory",
       underAFile},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    const std::string folder = c.Folder.empty() ? Scratch.Path + "sample-" + c.Archive + "/" : c.Folder;
    TRecordingView view;
    TDBArchiver archiver(Context(), &view);
    archiver.SampleCreateMode = true;
    archiver.CreateSampleDatabase(Backups + c.Archive, folder);
    EXPECT_EQ(archiver.RestoreOK, c.Ok);
    EXPECT_FALSE(PathExists(Scratch.Path + "escape.DAT"));
    if (c.Ok) {
      EXPECT_TRUE(Ui.Messages.empty());
      EXPECT_EQ(FolderFiles(folder), Names(good));
      for (const auto& [name, bytes] : good) EXPECT_EQ(ReadWholeFile(folder + name), bytes) << name;
      EXPECT_EQ(view.Positions.back(), 10001) << "the sample modes keep the bar full at the end";
    } else {
      ExpectOneMessage(c.Heading, c.Text, mkWarning);
      EXPECT_TRUE(FolderFiles(folder).empty());
    }
  }
  // The tables of the running program were not touched.
  ExpectTablesOpenShared();
}

// The sample folder the user picks at the start may be one that holds the
// office's own data: it is replaced only after the user has read what goes
// and said Yes. The reset of the sample data asked its own question.
TEST_F(DBArchiveTest, TheSampleReplacesAFolderHoldingOtherDataOnlyWhenTheUserSaysSo) {
  GoodBackup("sample.zip");
  AddLabel(3, "Cord");
  AddPeriod(2, "2026");
  OpenTables(*Module, amClosed);
  const auto before = TableFileBytes();
  const std::string question = "The folder " + DataFolder +
                               " already holds Cartavelo data: Label Names (3 records), Folder Periods (2 records)."
                               "\r\rCreating the Sample Data there replaces all of its tables with the sample "
                               "records; the data now in the folder is lost.\r\rDo you want to replace it with the "
                               "Sample Data?";
  for (const TModalResult answer : {mrNo, mrYes}) {
    SCOPED_TRACE(answer);
    Ui.Messages.clear();
    Ui.Answers = {answer};
    TDBArchiver archiver(Context());
    archiver.SampleCreateMode = true;
    archiver.CreateSampleDatabase(Backups + "sample.zip", DataFolder);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Replace data with Sample Data ?");
    EXPECT_EQ(Ui.Messages[0].Text, question);
    EXPECT_EQ(Ui.Messages[0].Kind, mkConfirmation);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo);
    EXPECT_EQ(archiver.RestoreOK, answer == mrYes);
    if (answer == mrNo) {
      EXPECT_TRUE(TableFileBytes() == before);
    }
    ExpectNoLeftovers();
  }
  OpenTables(*Module, amShared);
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2}));
}

TEST(TableFileEntryTest, OnlyTableFilesOfPlainNamesPass) {
  const struct {
    std::string Name;
    bool Passes;
  } cases[] = {
      {"Box.DAT", true},
      {"BOX.IDX", true},
      {"box.blb", true},
      {"Label Name.Dat", true},
      {std::string(60, 'T') + ".DAT", true},
      {std::string(61, 'T') + ".DAT", false},
      {".DAT", false},
      {"Box.TXT", false},
      {"Box.DAT.zip", false},
      {"Box", false},
      {"../Box.DAT", false},
      {"a..b.DAT", false},
      {"/Box.DAT", false},
      {"sub/Box.DAT", false},
      {"sub\\Box.DAT", false},
      {"C:Box.DAT", false},
      {"Box\t.DAT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTableFileEntry(c.Name), c.Passes) << c.Name;
}

}  // namespace
}  // namespace cartavelo
