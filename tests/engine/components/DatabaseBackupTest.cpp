// Backup and restore through the database component: the storage layer's
// progress and log reach the component's backup and restore events, in the
// order and with the values the directory reports them, and the operations
// work the same with no event assigned.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/storage/directory/DataDirectory.h"
#include "tests/engine/components/DataSetTestSupport.h"

namespace brisel {
namespace {

using testing_support::TDataSetTest;
using testing_support::TPeopleDataSet;
using testing_support::TTempFolder;

using TProgressLine = std::pair<std::string, std::uint16_t>;

// What one operation reported.
struct TReports {
  std::vector<TProgressLine> Progress;
  std::vector<std::string> Log;
  std::vector<TObject*> Senders;
};

// A log line as it would read for any backup file and at any time: the
// file name becomes FILE and the time of the start and end lines goes.
std::string Comparable(std::string line, const std::string& fileName) {
  if (const auto at = line.find(fileName); at != std::string::npos) line.replace(at, fileName.size(), "FILE");
  if (line.find(" started at ") != std::string::npos || line.find(" completed at ") != std::string::npos) {
    line.erase(line.rfind(" at "));
  }
  return line;
}

std::vector<std::string> Comparable(const std::vector<std::string>& log, const std::string& fileName) {
  std::vector<std::string> lines;
  for (const std::string& line : log) lines.push_back(Comparable(line, fileName));
  return lines;
}

class DatabaseBackups : public TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    Session->SetProgressSteps(5);  // a report every 20 percent
    TPeopleDataSet& people = NewPeople();
    people.Open();
    // Enough rows for files of several 64 KB chunks, so that percentages
    // between 0 and 100 are reported too.
    Database->StartTransaction();
    for (int id = 1; id <= 1500; ++id) {
      AddPerson(people, id, id % 7, "Person " + std::to_string(id), std::string(40, static_cast<char>('a' + id % 26)));
    }
    Database->Commit();
    people.Close();
  }

  std::string BackupFile(std::string_view name) const { return Vault / std::string(name); }

  // Events of the database that record into reports.
  void Listen(TReports& backup, TReports& restore) {
    Database->OnBackupProgress = [&backup](TObject* sender, std::string_view step, std::uint16_t percent) {
      backup.Progress.emplace_back(step, percent);
      backup.Senders.push_back(sender);
    };
    Database->OnBackupLog = [&backup](TObject* sender, std::string_view line) {
      backup.Log.emplace_back(line);
      backup.Senders.push_back(sender);
    };
    Database->OnRestoreProgress = [&restore](TObject* sender, std::string_view step, std::uint16_t percent) {
      restore.Progress.emplace_back(step, percent);
      restore.Senders.push_back(sender);
    };
    Database->OnRestoreLog = [&restore](TObject* sender, std::string_view line) {
      restore.Log.emplace_back(line);
      restore.Senders.push_back(sender);
    };
  }

  // The directory's own reports of one operation run on it directly.
  TReports DirectoryReports(const std::function<bool(TDataDirectory&)>& operation) {
    TDataDirectory& directory = *Database->DataDirectory();
    TReports reports;
    directory.SetOnProgress(
        [&reports](std::string_view step, std::uint16_t percent) { reports.Progress.emplace_back(step, percent); });
    directory.SetOnLog([&reports](std::string_view line) { reports.Log.emplace_back(line); });
    EXPECT_TRUE(operation(directory));
    directory.SetOnProgress({});
    directory.SetOnLog({});
    return reports;
  }

  std::vector<std::int32_t> StoredIds() {
    TPeopleDataSet& people = NewPeople("ById");
    people.Open();
    std::vector<std::int32_t> ids = Ids(people);
    people.Close();
    return ids;
  }

  void DeletePeopleAbove(std::int32_t id) {
    TPeopleDataSet& people = NewPeople("ById");
    people.Open();
    people.Last();
    while (!people.IsEmpty() && people.FieldByName("ID")->AsInteger() > id) people.Delete();
    people.Close();
  }

  TTempFolder Vault;
};

// Each table file's percentages start at 0, never fall, stay within 100
// and end at 100 (which the last chunk and the end may both report); the steps come file by file in the table's order.
void ExpectFileByFileProgress(const std::vector<TProgressLine>& progress) {
  std::vector<std::string> steps;
  std::vector<std::vector<std::uint16_t>> percents;
  for (const auto& [step, percent] : progress) {
    if (steps.empty() || steps.back() != step) {
      steps.push_back(step);
      percents.emplace_back();
    }
    percents.back().push_back(percent);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"People (data)", "People (indexes)", "People (BLOBs)"}));
  bool between = false;
  for (const std::vector<std::uint16_t>& values : percents) {
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 100);
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]);
    for (const std::uint16_t value : values) between = between || (value > 0 && value < 100);
  }
  EXPECT_TRUE(between) << "no percentage between 0 and 100 was reported";
}

TEST_F(DatabaseBackups, BackupAndRestoreReportWhatTheStorageLayerReports) {
  const std::string direct = BackupFile("direct.bak");
  const std::string viaComponent = BackupFile("component.bak");
  const TReports expectedBackup = DirectoryReports(
      [&](TDataDirectory& directory) { return directory.Backup(direct, "by hand", 6, {"People"}, false, false); });

  TReports backup;
  TReports restore;
  Listen(backup, restore);
  ASSERT_TRUE(Database->Backup(viaComponent, "through the component", 6, {"People"}));
  EXPECT_TRUE(restore.Log.empty() && restore.Progress.empty());
  EXPECT_EQ(backup.Progress, expectedBackup.Progress);
  EXPECT_EQ(Comparable(backup.Log, viaComponent), Comparable(expectedBackup.Log, direct));
  ExpectFileByFileProgress(backup.Progress);
  ASSERT_EQ(backup.Log.size(), 8u);  // start, file created, five for the table, end
  EXPECT_EQ(
      backup.Log.front().rfind("Backup of database " + Database->DataDirectory()->GetDisplayName() + " started at ", 0),
      0u);
  EXPECT_EQ(backup.Log[1], "Backup file " + viaComponent + " created");
  EXPECT_EQ(backup.Log[6], "Backup of table People completed");
  for (TObject* sender : backup.Senders) EXPECT_EQ(sender, Database);

  const TReports expectedRestore = DirectoryReports(
      [&](TDataDirectory& directory) { return directory.Restore(viaComponent, {"People"}, false, false); });
  DeletePeopleAbove(10);
  backup = {};
  ASSERT_TRUE(Database->Restore(viaComponent, {"People"}));
  EXPECT_TRUE(backup.Log.empty() && backup.Progress.empty());
  EXPECT_EQ(restore.Progress, expectedRestore.Progress);
  EXPECT_EQ(Comparable(restore.Log, viaComponent), Comparable(expectedRestore.Log, viaComponent));
  ExpectFileByFileProgress(restore.Progress);
  ASSERT_EQ(restore.Log.size(), 8u);
  EXPECT_EQ(restore.Log[1], "Backup file " + viaComponent + " read");
  EXPECT_EQ(restore.Log[2], "Starting restore of table People");
  EXPECT_EQ(restore.Log.back().rfind("Restore of database ", 0), 0u);
  for (TObject* sender : restore.Senders) EXPECT_EQ(sender, Database);
  EXPECT_EQ(StoredIds().size(), 1500u);
}

TEST_F(DatabaseBackups, WithoutEventsBackupAndRestoreWorkAndReportNothing) {
  const std::string file = BackupFile("quiet.bak");
  ASSERT_TRUE(Database->Backup(file, "", 0, {"People"}));
  DeletePeopleAbove(3);
  ASSERT_EQ(StoredIds(), (std::vector<std::int32_t>{1, 2, 3}));
  ASSERT_TRUE(Database->Restore(file, {"People"}));
  EXPECT_EQ(StoredIds().size(), 1500u);

  // Only the component's own operations reach its events: the directory's
  // handlers go with the end of each one.
  TReports backup;
  TReports restore;
  Listen(backup, restore);
  ASSERT_TRUE(Database->Backup(file, "", 0, {"People"}));
  ASSERT_FALSE(backup.Log.empty());
  backup = {};
  TDataDirectory& directory = *Database->DataDirectory();
  ASSERT_TRUE(directory.Backup(BackupFile("other.bak"), "", 0, {"People"}, true, true));
  ASSERT_TRUE(directory.Restore(file, {"People"}, true, true));
  EXPECT_TRUE(backup.Log.empty() && backup.Progress.empty());
  EXPECT_TRUE(restore.Log.empty() && restore.Progress.empty());

  // An event assigned for one kind only leaves the other kind silent.
  Database->OnBackupProgress = nullptr;
  ASSERT_TRUE(Database->Backup(file, "", 0, {"People"}));
  EXPECT_TRUE(backup.Progress.empty());
  EXPECT_EQ(backup.Log.size(), 8u);
}

TEST_F(DatabaseBackups, FailuresAreLoggedAndAnsweredFalse) {
  TReports backup;
  TReports restore;
  Listen(backup, restore);
  const std::string database = Database->DataDirectory()->GetDisplayName();

  EXPECT_FALSE(Database->Backup(Vault / "missing/x.bak", "", 0, {"People"}));
  ASSERT_FALSE(backup.Log.empty());
  EXPECT_EQ(backup.Log.back().rfind("Error during backup of database " + database + " - ", 0), 0u) << backup.Log.back();

  const std::string garbage = BackupFile("garbage.bak");
  std::ofstream(garbage) << std::string(200, 'x');
  EXPECT_FALSE(Database->Restore(garbage, {"People"}));
  ASSERT_FALSE(restore.Log.empty());
  EXPECT_EQ(restore.Log.back().rfind("Error during restore of database " + database + " - ", 0), 0u)
      << restore.Log.back();
  EXPECT_EQ(StoredIds().size(), 1500u);

  Database->Close();
  for (const auto& operation :
       std::vector<std::function<void()>>{[&] { Database->Backup(BackupFile("closed.bak"), "", 0, {"People"}); },
                                          [&] { Database->Restore(garbage, {"People"}); }}) {
    try {
      operation();
      ADD_FAILURE() << "no error on a closed database";
    } catch (const EDatabaseError& error) {
      EXPECT_STREQ(error.what(), "Cannot perform this operation on a closed database");
    }
  }
}

}  // namespace
}  // namespace brisel
