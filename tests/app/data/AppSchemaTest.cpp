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
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/app/data/SchemaTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::TObject;
using testing_support::ReadTable;
using testing_support::TableOptionsText;
using testing_support::TTableText;

// A column reads as name, type with size, req if it is required, and its description in quotes. An
// index reads as name, fields joined by semicolons, and kind, with a dash for the unnamed primary
// key. The last entry lists the full-text fields. The tables stand in creation order, which the
// first test compares with AppTables().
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
     {"- FolderID primary", "FolderPeriod FolderID;PeriodID unique-nocase", "Contents BoxID nocase",
      "FolderType DocTypeID plain"},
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
  // Keyed by file name, so comparing two such maps shows added and removed files as well as
  // rewritten ones.
  std::map<std::string, std::filesystem::file_time_type> times;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".lck") times[entry.path().filename().string()] = entry.last_write_time();
  }
  return times;
}

// Adds a way to read a stored table back as text, so that it can be compared with ExpectedTables
// in a single check.
class AppSchemaTest : public testing_support::AppDataTest {
 protected:
  // The component is local and is pointed at the folder by path, so it does not depend on a data
  // module and is gone when the text is returned.
  TTableText Read(std::string_view name) {
    TBriselTable table;
    table.SetDatabaseName(DataFolder);
    table.SetTableName(name);
    return ReadTable(table);
  }
};

TEST_F(AppSchemaTest, CreateTablesMakesEveryTableAsTheSchemaDescribesIt) {
  // The step total of 13 is the number of tables, one step for each.
  auto progress = Ui.ShowProgress("Creating Cartavelo Database...", 13);
  CreateTables(DataFolder, true, progress.get());
  EXPECT_EQ(Ui.Progress[0]->Steps, 13);

  // The loop indexes both lists with the same number, so a difference in length has to stop the
  // test here.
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
    // The row is what a recreated table would lose. It is looked for again at the end.
    boxes.FieldByName("BoxID")->SetAsInteger(7);
    boxes.FieldByName("BoxNum")->SetAsString("B-7");
    boxes.Post();
    boxes.Close();
  }
  // The times are taken after the table is closed, so a late write of the row cannot be mistaken
  // for a change by CreateTables.
  const auto before = FileTimes(DataFolder);

  auto progress = Ui.ShowProgress("Creating Cartavelo Database...", 13);
  CreateTables(DataFolder, true, progress.get());
  // The first CreateTables had no window, so this is the first one recorded and its 13 steps come
  // from the second call alone.
  EXPECT_EQ(Ui.Progress[0]->Steps, 13) << "every table counts, made or not";
  EXPECT_EQ(FileTimes(DataFolder), before);

  // Without showProgress the window is not stepped.
  CreateTables(DataFolder, false, progress.get());
  // The count stays at 13 although a window is passed, so the flag decides and not the pointer.
  EXPECT_EQ(Ui.Progress[0]->Steps, 13);

  TBriselTable boxes;
  boxes.SetDatabaseName(DataFolder);
  boxes.SetTableName("Box");
  boxes.Open();
  EXPECT_EQ(boxes.RecordCount(), 1);
  EXPECT_EQ(boxes.FieldByName("BoxNum")->AsString(), "B-7");
}

TEST_F(AppSchemaTest, CreateTablesMakesOnlyTheMissingTables) {
  // Makes one table by itself, so that the folder is partly filled when CreateTables runs.
  CreateBoxControlTable(DataFolder);
  EXPECT_TRUE(std::filesystem::exists(DataFolder + "BoxControl.dat"));
  EXPECT_FALSE(std::filesystem::exists(DataFolder + "Box.dat"));
  // An unchanged time later shows that the existing file was left as it is and not made anew.
  const auto boxControlTime = std::filesystem::last_write_time(DataFolder + "BoxControl.dat");

  CreateTables(DataFolder, false, nullptr);
  EXPECT_EQ(std::filesystem::last_write_time(DataFolder + "BoxControl.dat"), boxControlTime);
  for (const TTableText& expected : ExpectedTables) EXPECT_EQ(Read(expected.Name), expected);

  // A second CreateBoxControlTable finds the table and makes nothing.
  CreateBoxControlTable(DataFolder);
  EXPECT_EQ(std::filesystem::last_write_time(DataFolder + "BoxControl.dat"), boxControlTime);
}

TEST_F(AppSchemaTest, CreateTablesStopsAtTheFirstTableThatCannotBeMade) {
  // A folder where DocType's index file belongs: the table is missing, and
  // its files cannot be made.
  std::filesystem::create_directory(DataFolder + "DocType.idx");
  auto progress = Ui.ShowProgress("Creating Cartavelo Database...", 13);
  EXPECT_THROW(CreateTables(DataFolder, true, progress.get()), brisel::EDatabaseError);
  // DocType is the fourth table in creation order, so three steps were counted for Box, BoxControl
  // and DocCategory. The table that fails does not count.
  EXPECT_EQ(Ui.Progress[0]->Steps, 3);
  for (const char* made : {"Box", "BoxControl", "DocCategory"})
    EXPECT_TRUE(std::filesystem::exists(DataFolder + made + ".dat")) << made;
  // These come after DocType in creation order, so their absence shows that the error ended the
  // loop and was not passed over.
  for (const char* notMade : {"Folder", "FolderContent", "Users"})
    EXPECT_FALSE(std::filesystem::exists(DataFolder + notMade + ".dat")) << notMade;
}

// ---------------------------------------------------------------------------
// Upgrades of a data folder of an older version

// What an older version of the program made differently.
struct TOldSchema {
  // Also used as the name of the parameterized test, so it must be unique among the cases and made
  // of characters that GoogleTest accepts in a name, which rules out spaces.
  std::string Name;
  // No column has a description.
  bool NoDescriptions = false;
  // Column descriptions that differed, as "Table.Column" and text.
  std::map<std::string, std::string> Descriptions{};
  // Box and Folder had no full-text index.
  bool NoTextIndexes = false;
  // The fields of FolderContent's UniqueCheck.
  std::string UniqueCheckFields = "LabelID;PeriodID;DocTypeID";
  // Folder had its index on DocTypeID (no older version had).
  bool TypeIndex = false;
};

// Builds folders as an older version would have left them and runs the upgrade steps on them,
// recording the SQL statements that go through qryBlank.
class UpgradeTest : public AppSchemaTest {
 protected:
  // Makes every table as the older version did, with one row in Box,
  // FolderContent and Users.
  void MakeOldFolder(const TOldSchema& old) {
    // Starts from the current schema and takes back what the old version lacked. A new column in
    // the schema therefore appears in the old folder too, unless it is removed here.
    for (const TTableSchema& schema : AppTables()) {
      TBriselTable table;
      table.SetDatabaseName(DataFolder);
      table.SetTableName(schema.Name);
      // The definitions are filled in first and changed afterwards, and CreateTable comes last,
      // because it makes the files from what the definitions then hold.
      DescribeTable(table, schema);
      for (int i = 0; i < table.EngineFieldDefs().Count(); ++i) {
        brisel::TBriselFieldDef& field = *table.EngineFieldDefs().Items(i);
        // Descriptions are cleared before single ones are replaced, so an entry in Descriptions
        // wins even when NoDescriptions is set.
        if (old.NoDescriptions) field.SetDescription("");
        const auto changed = old.Descriptions.find(std::string(schema.Name) + "." + field.Name());
        if (changed != old.Descriptions.end()) field.SetDescription(changed->second);
      }
      // The name of the index stays the same and its field list differs, so an upgrade has to
      // compare the fields to notice the old form.
      if (schema.Name == "FolderContent") table.IndexDefs().Find("UniqueCheck")->SetFields(old.UniqueCheckFields);
      if (schema.Name == "Folder" && !old.TypeIndex)
        table.IndexDefs().Delete(table.IndexDefs().Find("FolderType")->Index());
      // Empty text for the last argument makes the table without a full-text index. Otherwise it
      // gets the fields the schema names.
      table.CreateTable(0, 1, 0, false, "", schema.Description, 4096, 512, 0,
                        old.NoTextIndexes ? std::string_view() : schema.TextIndexFields);
    }
    // The rows give the upgrade something to lose: a memo under the new text index, the fifth
    // column that the old UniqueCheck covered, and a user name that fills its 30 characters.
    AddRow("Box", {{"BoxID", "3"}, {"BoxNum", "B-3"}, {"Comments", "kept comments"}});
    AddRow("FolderContent",
           {{"FolderID", "5"}, {"LabelID", "6"}, {"PeriodID", "7"}, {"DocTypeID", "8"}, {"DocCategoryID", "9"}});
    AddRow("Users", {{"UserID", "1"}, {"UserName", std::string(30, 'u')}, {"UserAccess", "A"}});
  }

  void AddRow(std::string_view tableName, const std::vector<std::pair<std::string, std::string>>& values) {
    TBriselTable table;
    table.SetDatabaseName(DataFolder);
    table.SetTableName(tableName);
    table.Open();
    table.Append();
    // Values are given as text and converted by the field, so one helper serves integer, string
    // and memo columns.
    for (const auto& [field, value] : values) table.FieldByName(field)->SetAsString(value);
    table.Post();
  }

  std::string Value(std::string_view tableName, std::string_view field) {
    TBriselTable table;
    table.SetDatabaseName(DataFolder);
    table.SetTableName(tableName);
    table.Open();
    // The value is read from the row the table stands on after opening. With one row in the table
    // there is no doubt which that is.
    EXPECT_EQ(table.RecordCount(), 1) << tableName;
    return table.FieldByName(field)->AsString();
  }

  // Runs both upgrade steps for every table component of the data module,
  // in component order, as the module does before it opens them; answers
  // the statements run through qryBlank.
  std::vector<std::string> UpgradeAsTheModuleOpens() {
    // The second call in a test finds the database connected and skips this, so the directory is
    // not set on an open database.
    if (!Module.CartaveloDB->Connected()) {
      Module.CartaveloDB->SetDirectory(DataFolder);
      Module.CartaveloDB->Open();
    }
    // Cleared at each call, so the answer holds this run's statements and an empty list means that
    // nothing was needed.
    Statements.clear();
    for (int i = 0; i < Module.ComponentCount(); ++i) {
      if (auto* table = dynamic_cast<TBriselTable*>(Module.Components(i))) {
        // Indexes go before descriptions for each table. The expected statements depend on it:
        // Folder's text index and type index come before its column changes.
        UpgradeTableIndexes(Module, DataFolder, table->TableName());
        UpgradeTableDescriptions(Module, DataFolder, table->TableName());
      }
    }
    return Statements;
  }

  // Made first, as the program makes it before any other database object
  // (it gives the engine its settings).
  TAppDBDataMod Module{State, Ui};
  std::vector<std::string> Statements;

  UpgradeTest() {
    // This sees what runs through qryBlank and nothing else. The restructure of FolderContent does
    // not show up here, so a case can have an empty statement list and still change that table.
    Module.qryBlank->BeforeExecute = [this](TObject*) {
      // Only the first line is recorded, so the check makes sure that a statement is not spread
      // over several.
      EXPECT_EQ(Module.qryBlank->SQL().Count(), 1);
      Statements.push_back(Module.qryBlank->SQL().Strings(0));
    };
  }

  // The tables as a new folder has them, with the changes that the upgrade
  // statements of BoxControl and Users make to the sizes of a few columns,
  // and the description the restructure of FolderContent leaves it.
  static std::vector<TTableText> UpgradedTables(bool boxControl, bool users, bool folderContent) {
    // Works on a copy, so ExpectedTables stays as a new folder has it for the other tests.
    std::vector<TTableText> tables = ExpectedTables;
    for (TTableText& table : tables) {
      for (std::string& column : table.Columns) {
        // The column is found by its complete text. If its entry in ExpectedTables is reworded,
        // this line must follow, or the new size is no longer applied.
        if (boxControl && column == "CheckedOutTo S30 'Check Out To'") column = "CheckedOutTo S50 'Check Out To'";
        if (users && column == "UserAccess S1 'Access Level'") column = "UserAccess S50 'Access Level'";
      }
      // The restructured table loses its own description, so its options are compared with an
      // empty one in place of Folder Contents.
      if (folderContent && table.Name == "FolderContent") table.Options = TableOptionsText("");
    }
    return tables;
  }
};

// Names the columns that have a description in the schema. DocTypeID, DocCategoryID and LockedBy
// have none and are left out. The same holds for the statements of the other tables, which must
// match the upgrade's text character for character.
const std::string DocTypeStatement =
    "alter table DocType redefine column TypeDesc varchar(30) description 'Doc Type', redefine column Retention "
    "Float description 'Retention Period', redefine column RetentionPeriod varchar(1) description 'Retention Code', "
    "redefine column ActiveFlag varchar(1) description 'Active'";
const std::string LabelCategoryStatement =
    "alter table LabelCategory redefine column CategoryDesc varchar(30) description 'Label Category', redefine "
    "column ActiveFlag varchar(1) description 'Active'";
const std::string LabelNameStatement =
    "alter table LabelName redefine column LabelName varchar(50) description 'Label Name', redefine column "
    "ActiveFlag varchar(1) description 'Active'";
const std::string FolderTextIndexStatement = "alter table Folder Text Index (Comments)";
// Comes after the text index of Folder when both are missing, and runs alone when only this index
// is lacking.
const std::string FolderTypeIndexStatement = "create index FolderType on Folder (DocTypeID)";
// The full form, expected when Folder has no descriptions at all. The shorter one below is for a
// folder where just the description of Comments is out of date.
const std::string FolderFirstStatement =
    "alter table Folder redefine column FolderDesc varchar(50) description 'Folder Name', redefine column "
    "ShreadedFlag Boolean description 'Destroyed Flag', redefine column Comments Memo description 'Folder Comments'";
const std::string FolderSecondStatement =
    "alter table Folder redefine column Comments Memo description 'Folder Comments'";
const std::string BoxTextIndexStatement = "alter table Box Text Index (Comments)";
const std::string BoxStatement =
    "alter table Box redefine column BoxNum varchar(10) description 'Box #', redefine column BoxDesc varchar(50) "
    "description 'Box Description', redefine column CreateDate Date description 'Date Created', redefine column "
    "CreatedBy varchar(30) description 'Created By', redefine column ShreadDate Date description 'Store Until Date', "
    "redefine column DateShreaded Date description 'Date Destroyed', redefine column ShreadedBy varchar(30) "
    "description 'Destroyed By', redefine column Comments Memo description 'Comments'";
const std::string LocationStatement =
    "alter table Location redefine column LocationDesc varchar(50) description 'Box Location', redefine column "
    "ActiveFlag varchar(1) description 'Active'";
const std::string DocCategoryStatement =
    "alter table DocCategory redefine column CategoryDesc varchar(30) description 'Doc Category', redefine column "
    "ActiveFlag varchar(1) description 'Active'";
const std::string PeriodStatement =
    "alter table Period redefine column PeriodDesc varchar(20) description 'Folder Period', redefine column "
    "ActiveFlag varchar(1) description 'Active'";
// UserAccess grows from 1 to 50 characters here, so this statement changes a size as well as
// descriptions. UsersResized stands for that.
const std::string UsersStatement =
    "alter table Users redefine column UserName varchar(30) description 'User Name', redefine column UserAccess "
    "varchar(50) description 'Access Level'";
// Covers all six described columns and widens CheckedOutTo from 30 to 50 characters.
const std::string BoxControlFirstStatement =
    "alter table BoxControl redefine column CheckOutDate Date description 'Check Out Date', redefine column "
    "CheckedOutTo varchar(50) description 'Check Out To', redefine column CheckedOutBy varchar(30) description "
    "'Check Out By', redefine column CheckInDate Date description 'Check In Date', redefine column CheckedInBy "
    "varchar(30) description 'Check In By', redefine column Comments Memo description 'Control Comments'";
// Leaves out the two date columns. One outdated description, that of CheckedOutTo, is enough to
// have these four columns redefined together, and the widening to 50 is part of it.
const std::string BoxControlSecondStatement =
    "alter table BoxControl redefine column CheckedOutTo varchar(50) description 'Check Out To', redefine column "
    "CheckedOutBy varchar(30) description 'Check Out By', redefine column CheckedInBy varchar(30) description 'Check "
    "In By', redefine column Comments Memo description 'Control Comments'";

// Pairs an old folder with the statements its upgrade must run, in order, and with the flags that
// UpgradedTables needs to work out the resulting schema.
struct TUpgradeCase {
  TOldSchema Old;
  std::vector<std::string> Statements;
  // Which tables the upgrade changed beyond their descriptions.
  bool BoxControlResized = false;
  // Set only where the Users statement runs. In OldDescriptions the Users columns are already
  // described, so UserAccess keeps its single character.
  bool UsersResized = false;
  // Follows the old UniqueCheck field list. No statement stands for this change, so the flag is
  // the one sign of it in a case.
  bool FolderContentRestructured = false;
};

// The cases run from a folder lacking everything to one lacking a single index. Their statement
// texts are copied from the constants above, which must stay defined before this array, since
// objects in one source file are initialized in order of definition.
const TUpgradeCase UpgradeCases[] = {
    {{.Name = "NothingDescribed",
      .NoDescriptions = true,
      .NoTextIndexes = true,
      .UniqueCheckFields = "LabelID;PeriodID;DocTypeID;DocCategoryID"},
     {DocTypeStatement, LabelCategoryStatement, LabelNameStatement, FolderTextIndexStatement, FolderTypeIndexStatement,
      FolderFirstStatement, BoxTextIndexStatement, BoxStatement, LocationStatement, DocCategoryStatement,
      PeriodStatement, UsersStatement, BoxControlFirstStatement},
     true,
     true,
     true},
    {{.Name = "OldDescriptions",
      .Descriptions = {{"Folder.Comments", "Comments"}, {"BoxControl.CheckedOutTo", "Checked Out To"}},
      .NoTextIndexes = true},
     {FolderTextIndexStatement, FolderTypeIndexStatement, FolderSecondStatement, BoxTextIndexStatement,
      BoxControlSecondStatement},
     true,
     false,
     false},
    {{.Name = "OnlyTheOldUniqueCheck",
      .UniqueCheckFields = "LabelID;PeriodID;DocTypeID;DocCategoryID",
      .TypeIndex = true},
     {},
     false,
     false,
     true},
    {{.Name = "OnlyNoTypeIndex"}, {FolderTypeIndexStatement}, false, false, false},
};

// GoogleTest finds this by the parameter's type and prints the case name in failures, where it
// would otherwise dump the object's bytes.
void PrintTo(const TUpgradeCase& upgradeCase, std::ostream* out) { *out << upgradeCase.Old.Name; }

class UpgradeCaseTest : public UpgradeTest, public ::testing::WithParamInterface<TUpgradeCase> {};

TEST_P(UpgradeCaseTest, AnOldFolderIsUpgradedOnceAndKeepsItsData) {
  const TUpgradeCase& c = GetParam();
  MakeOldFolder(c.Old);

  // The order counts as well as the content, because tables are upgraded in the module's component
  // order: DocType first and BoxControl last.
  EXPECT_EQ(UpgradeAsTheModuleOpens(), c.Statements);
  for (const TTableText& expected : UpgradedTables(c.BoxControlResized, c.UsersResized, c.FolderContentRestructured))
    EXPECT_EQ(Read(expected.Name), expected);
  // The comments went through a new text index and, in the first case, a redefined column, so they
  // show whether a rebuild keeps memo data.
  EXPECT_EQ(Value("Box", "Comments"), "kept comments");
  EXPECT_EQ(Value("Box", "BoxNum"), "B-3");
  // DocCategoryID leaves the UniqueCheck index in the restructure but must stay as a column with
  // its value.
  EXPECT_EQ(Value("FolderContent", "DocCategoryID"), "9");
  EXPECT_EQ(Value("Users", "UserName"), std::string(30, 'u'));

  // The next open finds nothing to do and changes no file.
  const auto before = FileTimes(DataFolder);
  // An upgrade that did not recognize its own result would repeat itself at each start. Both the
  // statements and the file times are checked, as the restructure of FolderContent leaves no
  // statement.
  EXPECT_EQ(UpgradeAsTheModuleOpens(), std::vector<std::string>{});
  auto after = FileTimes(DataFolder);
  EXPECT_EQ(after, before);
}

// Each case becomes a test of its own, named after its old schema.
INSTANTIATE_TEST_SUITE_P(Folders, UpgradeCaseTest, ::testing::ValuesIn(UpgradeCases),
                         [](const ::testing::TestParamInfo<TUpgradeCase>& param) { return param.param.Old.Name; });

TEST_F(UpgradeTest, ANewFolderNeedsNoUpgrade) {
  CreateTables(DataFolder, false, nullptr);
  const auto before = FileTimes(DataFolder);
  // This ties the two descriptions of the schema together: what CreateTables makes must already
  // satisfy the upgrade steps, or a new folder would be altered at its first opening.
  EXPECT_EQ(UpgradeAsTheModuleOpens(), std::vector<std::string>{});
  EXPECT_EQ(FileTimes(DataFolder), before);
  for (const TTableText& expected : ExpectedTables) EXPECT_EQ(Read(expected.Name), expected);
}

TEST_F(UpgradeTest, AnUpgradeOfATableAnotherWorkstationHasOpenFailsAndIsDoneAtTheNextOpen) {
  // Descriptions are current here, so the index step is the one with work to do, and both tables
  // held by the other process need it.
  MakeOldFolder(
      {.Name = "Old", .NoTextIndexes = true, .UniqueCheckFields = "LabelID;PeriodID;DocTypeID;DocCategoryID"});
  // Without retries a refused lock is reported at once. Both the default session and the module's
  // own are set, since each has its own count.
  brisel::GetDefaultSession().SetLockRetryCount(0);
  Module.AppSession->SetLockRetryCount(0);
  {
    // Another workstation: a process of its own with its own engine,
    // holding the two tables open.
    const std::string folder = DataFolder;
    brisel::testing_support::THeldChild otherWorkstation([&folder] {
      // The child builds its own engine directory for the folder and does not use the parent's
      // components.
      brisel::TDataDirectory& directory = brisel::testing_support::DirectoryOfNewProcess(folder);
      for (const char* name : {"FolderContent", "Box"}) {
        // The cursor has to outlive this function, because the table must remain in use after the
        // child reports success. A local object would close it on return.
        auto* cursor = new brisel::TDataCursor(directory, false);
        cursor->SetTableName(name);
        cursor->OpenCursor(false, false);
      }
      return true;
    });
    // If the child failed to open the tables, the upgrades below would succeed and say nothing
    // about a table in use.
    ASSERT_TRUE(otherWorkstation.Succeeded());
    Module.CartaveloDB->SetDirectory(DataFolder);
    Module.CartaveloDB->Open();
    // The two tables take different ways: FolderContent is restructured without a statement, while
    // Box gets its text index through one. Both must be refused.
    for (const char* name : {"FolderContent", "Box"}) {
      SCOPED_TRACE(name);
      // Stays 0 if the step does not throw, which then fails the comparison with 11013.
      std::int32_t code = 0;
      try {
        UpgradeTableIndexes(Module, DataFolder, name);
      } catch (const brisel::EBriselEngineError& error) {
        code = error.ErrorCode;
      }
      // The step's own table component is gone too: the test build's leak
      // checker would report it.
      EXPECT_EQ(code, 11013) << "the engine's error passes to the caller";
    }
    EXPECT_EQ(Statements, std::vector<std::string>{}) << "exclusive use is refused before any statement";
    EXPECT_FALSE(Module.qryBlank->Active());
  }
  // The block has ended and the child with it, so the same steps now go through. Box comes after
  // Folder in component order, hence its statement is last, and FolderContent adds none.
  EXPECT_EQ(UpgradeAsTheModuleOpens(),
            (std::vector<std::string>{FolderTextIndexStatement, FolderTypeIndexStatement, BoxTextIndexStatement}));
  // No description statements ran, so the sizes of BoxControl and Users are unchanged, and only
  // the flag for FolderContent is set.
  for (const TTableText& expected : UpgradedTables(false, false, true)) {
    if (expected.Name == "FolderContent") {
      EXPECT_EQ(Read(expected.Name), expected);
    }
  }
  // Box was refused the first time, so its text index is checked on the stored table and not just
  // by the statement.
  EXPECT_EQ(Read("Box").TextIndexFields, "Comments");
}

// The last case is the tightest: a single quote is doubled to two and wrapped in two more, which
// gives four. Empty text still gives a pair of quotes, so it can stand in a statement as a value.
TEST(SqlStringLiteral, QuotesTheTextAndDoublesItsQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Box #", "'Box #'"}, {"", "''"}, {"O'Neil's box", "'O''Neil''s box'"}, {"'", "''''"}};
  for (const auto& [text, literal] : cases) EXPECT_EQ(SqlStringLiteral(text), literal) << text;
}

}  // namespace
}  // namespace cartavelo
