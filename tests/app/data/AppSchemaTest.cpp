// The program's schema as a data folder holds it: the thirteen tables made
// by CreateTables, read back through the components and compared with the
// schema written out here by hand; and the upgrade steps on a data folder of
// an older version of the program.
#include "app/data/AppSchema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/app/data/SchemaTestSupport.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::TObject;
using testing_support::ReadTable;
using testing_support::TableOptionsText;
using testing_support::TTableText;

const std::vector<TTableText> ExpectedTables = {
    {"Box",
     TableOptionsText("Storage Boxes"),
     {"BoxID I req", "BoxNum S10 'Box #'", "BoxDesc S50 'Box Description'", "LocationID I",
      "CreateDate D 'Date Created'", "CreatedBy S30 'Created By'", "ShreadDate D 'Store Until Date'",
      "DateShreaded D 'Date Destroyed'", "ShreadedBy S30 'Destroyed By'", "UpdatedBy S30", "UpdatedWhen DT",
      "Comments M 'Comments'", "LockedBy S30"},
     {"- BoxID primary", "Boxes BoxNum unique-nocase"},
     "Comments"},
    {"BoxControl",
     TableOptionsText("Storage Box Audit Control"),
     {"ControlID I req", "BoxID I", "CheckOutDate D 'Check Out Date'", "CheckedOutTo S30 'Check Out To'",
      "CheckedOutBy S30 'Check Out By'", "CheckedOutWhen DT", "CheckInDate D 'Check In Date'",
      "CheckedInBy S30 'Check In By'", "CheckedInWhen DT", "Comments M 'Control Comments'", "LockedBy S30"},
     {"- ControlID primary", "CheckInOut BoxID;CheckOutDate plain"},
     ""},
    {"DocCategory",
     TableOptionsText("Document Categories"),
     {"DocCategoryID I req", "CategoryDesc S30 'Doc Category'", "ActiveFlag S1 'Active'", "LockedBy S30"},
     {"- DocCategoryID primary", "Categories CategoryDesc unique-nocase"},
     ""},
    {"DocType",
     TableOptionsText("Document Types"),
     {"DocTypeID I req", "TypeDesc S30 'Doc Type'", "Retention F 'Retention Period'",
      "RetentionPeriod S1 'Retention Code'", "DocCategoryID I", "ActiveFlag S1 'Active'", "LockedBy S30"},
     {"- DocTypeID primary", "Docs TypeDesc unique-nocase", "Category DocCategoryID plain"},
     ""},
    {"Folder",
     TableOptionsText("File Folders"),
     {"FolderID I req", "DocCategoryID I", "DocTypeID I", "PeriodID I", "FolderDesc S50 'Folder Name'", "BoxID I",
      "ShreadedFlag B 'Destroyed Flag'", "Comments M 'Folder Comments'", "LockedBy S30"},
     {"- FolderID primary", "FolderPeriod FolderID;PeriodID unique-nocase", "Contents BoxID nocase"},
     "Comments"},
    {"FolderContent",
     TableOptionsText("Folder Contents"),
     {"FolderID I req", "LabelID I req", "PeriodID I", "DocTypeID I", "DocCategoryID I"},
     {"- FolderID;LabelID primary", "UniqueCheck LabelID;PeriodID;DocTypeID unique"},
     ""},
    {"LabelCategory",
     TableOptionsText("Label Name Categories"),
     {"LabelCategoryID I req", "CategoryDesc S30 'Label Category'", "ActiveFlag S1 'Active'", "LockedBy S30"},
     {"- LabelCategoryID primary", "Categories CategoryDesc unique-nocase"},
     ""},
    {"LabelName",
     TableOptionsText("Label Names"),
     {"LabelID I req", "LabelName S50 'Label Name'", "LabelCategoryID I", "ActiveFlag S1 'Active'", "LockedBy S30"},
     {"- LabelID primary", "Names LabelName unique-nocase full", "Categories LabelCategoryID plain"},
     ""},
    {"Location",
     TableOptionsText("Box Storage Locations"),
     {"LocationID I req", "LocationDesc S50 'Box Location'", "ActiveFlag S1 'Active'", "LockedBy S30"},
     {"- LocationID primary", "Locations LocationDesc unique-nocase full"},
     ""},
    {"NextID", TableOptionsText("Next ID Numbers"), {"TableName S15 req", "NextID I req"}, {"- TableName primary"}, ""},
    {"Period",
     TableOptionsText("Folder Periods"),
     {"PeriodID I req", "PeriodDesc S20 'Folder Period'", "ActiveFlag S1 'Active'", "LockedBy S30"},
     {"- PeriodID primary", "Periods PeriodDesc unique-nocase"},
     ""},
    {"Prefer",
     TableOptionsText("User Preferences and Parameters"),
     {"PreferID S20 req", "PreferValue S50", "LockedBy S30"},
     {"- PreferID primary"},
     ""},
    {"Users",
     TableOptionsText("Cartavelo Users"),
     {"UserID I req", "UserName S30 'User Name'", "UserAccess S1 'Access Level'", "LockedBy S30"},
     {"- UserID primary", "UserName UserName unique-nocase"},
     ""},
};

// The modification time of every file of the folder but the engine's lock
// file, which records every open.
std::map<std::string, std::filesystem::file_time_type> FileTimes(const std::string& folder) {
  std::map<std::string, std::filesystem::file_time_type> times;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".lck") times[entry.path().filename().string()] = entry.last_write_time();
  }
  return times;
}

class AppSchemaTest : public testing_support::AppDataTest {
 protected:
  TTableText Read(std::string_view name) {
    TBriselTable table;
    table.SetDatabaseName(DataFolder);
    table.SetTableName(name);
    return ReadTable(table);
  }
};

TEST_F(AppSchemaTest, CreateTablesMakesEveryTableAsTheSchemaDescribesIt) {
  auto progress = Ui.ShowProgress("Creating Cartavelo Database...", 13);
  CreateTables(DataFolder, true, progress.get());
  EXPECT_EQ(Ui.Progress[0]->Steps, 13);

  ASSERT_EQ(AppTables().size(), ExpectedTables.size());
  for (std::size_t i = 0; i < ExpectedTables.size(); ++i) {
    EXPECT_EQ(AppTables()[i].Name, ExpectedTables[i].Name) << "creation order";
    EXPECT_EQ(Read(ExpectedTables[i].Name), ExpectedTables[i]);
  }
}

TEST_F(AppSchemaTest, CreateTablesLeavesExistingTablesAlone) {
  CreateTables(DataFolder, false, nullptr);
  {
    TBriselTable boxes;
    boxes.SetDatabaseName(DataFolder);
    boxes.SetTableName("Box");
    boxes.Open();
    boxes.Append();
    boxes.FieldByName("BoxID")->SetAsInteger(7);
    boxes.FieldByName("BoxNum")->SetAsString("B-7");
    boxes.Post();
    boxes.Close();
  }
  const auto before = FileTimes(DataFolder);

  auto progress = Ui.ShowProgress("Creating Cartavelo Database...", 13);
  CreateTables(DataFolder, true, progress.get());
  EXPECT_EQ(Ui.Progress[0]->Steps, 13) << "every table counts, made or not";
  EXPECT_EQ(FileTimes(DataFolder), before);

  // Without showProgress the window is not stepped.
  CreateTables(DataFolder, false, progress.get());
  EXPECT_EQ(Ui.Progress[0]->Steps, 13);

  TBriselTable boxes;
  boxes.SetDatabaseName(DataFolder);
  boxes.SetTableName("Box");
  boxes.Open();
  EXPECT_EQ(boxes.RecordCount(), 1);
  EXPECT_EQ(boxes.FieldByName("BoxNum")->AsString(), "B-7");
}

TEST_F(AppSchemaTest, CreateTablesMakesOnlyTheMissingTables) {
  CreateBoxControlTable(DataFolder);
  EXPECT_TRUE(std::filesystem::exists(DataFolder + "BoxControl.dat"));
  EXPECT_FALSE(std::filesystem::exists(DataFolder + "Box.dat"));
  const auto boxControlTime = std::filesystem::last_write_time(DataFolder + "BoxControl.dat");

  CreateTables(DataFolder, false, nullptr);
  EXPECT_EQ(std::filesystem::last_write_time(DataFolder + "BoxControl.dat"), boxControlTime);
  for (const TTableText& expected : ExpectedTables) EXPECT_EQ(Read(expected.Name), expected);

  // A second CreateBoxControlTable finds the table and makes nothing.
  CreateBoxControlTable(DataFolder);
  EXPECT_EQ(std::filesystem::last_write_time(DataFolder + "BoxControl.dat"), boxControlTime);
}

}  // namespace
}  // namespace cartavelo
