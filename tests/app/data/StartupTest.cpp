// The data module's start-up: from the data folder to open tables, through
// the scripted user interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataFolder.h"
#include "app/data/ProgramFiles.h"
#include "app/data/TLabelName.h"
#include "app/data/TPrefer.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/app/data/StartingGate.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

namespace fs = std::filesystem;
using brisel::TBriselTable;

// The folder goes in at %s without its closing delimiter: a start on ".../Cartavelo/Data/" is
// expected to show ".../Cartavelo/Data".
constexpr const char* CreateFailureText =
    "Unable to create the Cartavelo Data folder %s. Please create this folder manually and run Cartavelo again.";
// Compared character for character, so the two spaces before "folder" in the middle of the
// sentence belong to the expected text and must stay as they are.
constexpr const char* SampleCreateFailureText =
    "Unable to create the Cartavelo Sample Data folder %s. Please create this  folder manually and run Cartavelo "
    "again.";

// Puts folder in place of the first %s and leaves any later one alone. The text must hold a %s:
// without one, find gives npos and replace throws std::out_of_range.
std::string WithFolder(const char* text, const std::string& folder) {
  std::string result = text;
  result.replace(result.find("%s"), 2, folder);
  return result;
}

// The settings key of a preference's source, where the preference record
// class keeps it.
std::string SettingsKey(std::uint8_t source) {
  // Any source other than PreferFolders lands in the Initialization key. The last part of the key
  // is also the section name in Quillan/Cartavelo.ini, which a test below relies on when it writes
  // "[Folders]" by hand.
  return source == PreferFolders ? "\\Software\\Quillan\\Cartavelo\\Folders"
                                 : "\\Software\\Quillan\\Cartavelo\\Initialization";
}

// A preference of the user's settings; none when it is not there. Read and
// written apart from any data module: the start-up reads some of them
// before it has one.
std::optional<std::string> Setting(std::uint8_t source, const std::string& name) {
  brisel::TRegistry settings;
  // A key that cannot be opened counts as no preference, the same answer as for a value that is
  // not there.
  if (!settings.OpenKeyReadOnly(SettingsKey(source))) return std::nullopt;
  std::string value = settings.ReadString(name);
  // An empty value and a missing one both come back as nullopt, so a test that must tell the two
  // apart cannot do it through this function.
  if (value.empty()) return std::nullopt;
  return value;
}

// Returns nothing because ASSERT_TRUE needs a void function. A failed assertion leaves just this
// function: the calling test is marked as failed but goes on.
void SetSetting(std::uint8_t source, const std::string& name, const std::string& value) {
  brisel::TRegistry settings;
  ASSERT_TRUE(settings.OpenKey(SettingsKey(source), true));
  settings.WriteString(name, value);
}

// Whether another workstation, a process of its own with its own engine,
// finds the label-name semaphore slot of folder free.
bool SlotIsFreeElsewhere(const std::string& folder, std::int32_t slot) {
  // The question is asked by trying to take the slot, in a process of its own, so that a slot held
  // by the test's own process counts as taken. The child answers 1 for free and 0 for taken.
  const int answer = brisel::testing_support::InChildProcess([&folder, slot] {
    auto* cursor = new brisel::TDataCursor(brisel::testing_support::DirectoryOfNewProcess(folder), false);
    cursor->SetTableName("LabelName");
    cursor->OpenCursor(false, false);
    return cursor->LockSemaphore(slot) ? 1 : 0;
  });
  // A negative answer means the child gave none. It fails the test here and then reads as "not
  // free", so a caller that expects a taken slot still gets its failure from this line.
  EXPECT_GE(answer, 0);
  return answer == 1;
}

// The fixture of the start-up tests. A test prepares settings, files and the answers of the
// scripted Ui, then calls Module.OpenDatabase with a folder string that the call may change.
// Afterwards it compares that string, the messages and dialogs Ui recorded, the files on disk and
// the stored settings. State, Ui, Scratch and DataFolder come from the base class, so they exist
// before Module is made and outlast it.
class StartupTest : public testing_support::AppDataTest {
 protected:
  // The body of a destructor runs before the members are destroyed, so Module is still whole when
  // its slot is given up. This also runs after tests that ended with no slot held.
  ~StartupTest() override { ReleaseWorkstationSlot(Module); }

  // The program's tables in folder, made as another program run would have
  // left them: nothing of the folder stays open here.
  static void MakeDatabase(const std::string& folder) {
    // Makes every missing level of the path and accepts a folder that is already there, so tests
    // can pass DataFolder as well as new paths below Scratch.
    fs::create_directories(folder);
    CreateTables(folder, false, nullptr);
    LetGoOf(folder);
  }
  // The default session keeps every folder it made tables in connected.
  static void LetGoOf(const std::string& folder) {
    // Databases are matched by comparing names as text, so folder must be spelled just as it was
    // given to CreateTables, closing delimiter included. With another spelling nothing is
    // disconnected and the folder stays open in this process.
    brisel::TBriselSession& creator = brisel::GetDefaultSession();
    for (int i = 0; i < creator.DatabaseCount(); ++i) {
      if (creator.DatabaseAt(i)->DatabaseName() == folder) creator.DatabaseAt(i)->SetConnected(false);
    }
  }

  // Collects the tables by asking each component of the module for its type; queries and other
  // components are passed over. A table added to the module is therefore covered by the open and
  // closed checks without a change here.
  std::vector<TBriselTable*> Tables() const {
    std::vector<TBriselTable*> tables;
    for (int i = 0; i < Module.ComponentCount(); ++i) {
      if (auto* table = dynamic_cast<TBriselTable*>(Module.Components(i))) tables.push_back(table);
    }
    return tables;
  }
  // Open means more than the module's flag: each table is active and shared, since an exclusive
  // one would shut other workstations out, and the box content query is prepared.
  void ExpectAllOpen() const {
    EXPECT_TRUE(Module.TablesOpen);
    for (TBriselTable* table : Tables()) {
      EXPECT_TRUE(table->Active()) << table->Name();
      EXPECT_FALSE(table->Exclusive()) << table->Name();
    }
    EXPECT_TRUE(Module.qryBoxContent->Prepared());
  }
  // Checks the flag and the tables but not the database connection; a test that cares about the
  // connection asks CartaveloDB itself.
  void ExpectAllClosed() const {
    EXPECT_FALSE(Module.TablesOpen);
    for (TBriselTable* table : Tables()) EXPECT_FALSE(table->Active()) << table->Name();
  }
  void ExpectRunGoesOn() const {
    EXPECT_FALSE(State.ExitRequested);
    EXPECT_EQ(Ui.TerminateRequests, 0);
  }
  // The count must be exactly one, so a second request to end the run fails too. Tests that go
  // through several cases have to set TerminateRequests and ExitRequested back before each case.
  void ExpectRunEnded() const {
    EXPECT_TRUE(State.ExitRequested);
    EXPECT_EQ(Ui.TerminateRequests, 1);
  }

  // The descriptions of a category table in ID order.
  std::vector<std::string> Categories(const std::string& tableName) const {
    // Builds on the naming rule that the key of a table is its name followed by ID:
    // "LabelCategory" gives "select LabelCategoryID, CategoryDesc from LabelCategory order by
    // LabelCategoryID". A table that breaks the rule cannot be read this way.
    auto query =
        Module.NewQuery("select " + tableName + "ID, CategoryDesc from " + tableName + " order by " + tableName + "ID");
    query->Open();
    std::vector<std::string> texts;
    for (query->First(); !query->Eof(); query->Next()) texts.push_back(query->FieldByName("CategoryDesc")->AsString());
    query->Close();
    return texts;
  }

  std::vector<std::int32_t> CategoryIDs(const std::string& tableName) const {
    // Same naming rule as in Categories, but it returns the keys, so that a test can compare the
    // numbers given out in two folders.
    auto query = Module.NewQuery("select " + tableName + "ID from " + tableName + " order by " + tableName + "ID");
    query->Open();
    std::vector<std::int32_t> ids;
    for (query->First(); !query->Eof(); query->Next()) ids.push_back(query->FieldByName(tableName + "ID")->AsInteger());
    query->Close();
    return ids;
  }

  TAppDBDataMod Module{State, Ui};
};

// ---------------------------------------------------------------------------
// A new database

TEST_F(StartupTest, AutoCreateMakesTheDefaultFolderTheTablesAndTheDefaultRowsOnce) {
  SetSetting(PreferInitialization, "AutoCreateDatabase", "Y");
  std::string folder;
  GetAppDataDir(Ui, folder);
  // No AppDataDir preference is stored yet, so this is the default folder. It comes without a
  // closing delimiter, and the same spelling is expected in the stored setting further down.
  ASSERT_EQ(folder, Scratch.Path + "share/Cartavelo/Data");
  ASSERT_FALSE(fs::exists(folder));
  // Set beforehand so that the later check for false shows that the making cleared the flag; a
  // flag that was false all along would prove nothing.
  State.DataChanged = true;

  // False means the caller does not ask for a new database, so the AutoCreateDatabase switch alone
  // can be the reason that one is made without a dialog.
  Module.OpenDatabase(folder, false);

  EXPECT_EQ(folder, Scratch.Path + "share/Cartavelo/Data");
  EXPECT_TRUE(Ui.NewDBDialogFolders.empty()) << "no dialog";
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_TRUE(MissingDataFiles(folder).empty());
  ExpectAllOpen();
  ExpectRunGoesOn();
  EXPECT_TRUE(Module.AutoCreate);
  EXPECT_TRUE(Module.CreateNew);
  EXPECT_EQ(Setting(PreferInitialization, "AutoCreateDatabase"), "N") << "the switch works once";
  EXPECT_EQ(Setting(PreferFolders, "AppDataDir"), folder);
  ASSERT_EQ(Ui.Progress.size(), 1u);
  EXPECT_EQ(Ui.Progress[0]->Message, "Creating Cartavelo Database...");
  // Thirteen is also the number of files MissingDataFiles names for an empty folder elsewhere in
  // these tests. When the program gains or loses a table, all these numbers change together.
  EXPECT_EQ(Ui.Progress[0]->Max, 13);
  EXPECT_EQ(Ui.Progress[0]->Steps, 13) << "one step per table";

  // Categories lists by ID, so these two lists fix the order in which the defaults get their IDs
  // as well as their texts.
  const std::vector<std::string> labelCategories = {"Customer", "Vendor", "Employee"};
  const std::vector<std::string> docCategories = {"Payables", "Receivables", "Payroll"};
  EXPECT_EQ(Categories("LabelCategory"), labelCategories);
  EXPECT_EQ(Categories("DocCategory"), docCategories);
  EXPECT_FALSE(State.DataChanged) << "the defaults are no change of the user's";

  // Again on the same database: the first duplicate ends the work.
  State.DataChanged = true;
  Module.CreateDefaultRows();
  EXPECT_EQ(Categories("LabelCategory"), labelCategories);
  EXPECT_EQ(Categories("DocCategory"), docCategories);
  EXPECT_FALSE(State.DataChanged);
  EXPECT_TRUE(Ui.Messages.empty());

  // The next start finds the database and the switch off.
  Module.CloseDatabase();
  Module.OpenDatabase(folder, false);
  EXPECT_FALSE(Module.AutoCreate);
  EXPECT_FALSE(Module.CreateNew);
  // Ui.Progress keeps the entry of the first start, so a size that is still one means the second
  // start showed no progress window of its own.
  EXPECT_EQ(Ui.Progress.size(), 1u) << "nothing made";
  ExpectAllOpen();
}

// MakeDatabase creates tables without default rows, so the one row inserted here decides where the
// work stops. The defaults go in as Customer, Vendor, Employee and then the document categories:
// Customer succeeds, Vendor meets the row already there, and nothing after it is tried.
TEST_F(StartupTest, ADuplicateAmongTheLabelCategoriesLeavesTheDocumentCategoriesOut) {
  MakeDatabase(DataFolder);
  std::string folder = DataFolder;
  Module.OpenDatabase(folder, false);
  ASSERT_TRUE(Module.TablesOpen);
  {
    // The clash is meant to come from the description 'Vendor', not from the key; 99 is a number
    // the first defaults of a fresh table would not reach.
    auto query = Module.NewQuery("insert into LabelCategory (LabelCategoryID, CategoryDesc) values (99, 'Vendor')");
    query->ExecuteStatement();
  }
  State.DataChanged = true;
  Module.CreateDefaultRows();
  std::vector<std::string> labelCategories = Categories("LabelCategory");
  // Categories returns the rows in ID order, and whether Customer's new ID falls below or above 99
  // is not the point here. Sorting takes that order out of the comparison.
  std::sort(labelCategories.begin(), labelCategories.end());
  EXPECT_EQ(labelCategories, (std::vector<std::string>{"Customer", "Vendor"})) << "Customer made, then stopped";
  EXPECT_TRUE(Categories("DocCategory").empty());
  EXPECT_FALSE(State.DataChanged);
}

// Default rows belong to the AutoCreateDatabase switch, not to the making of tables. Both other
// ways to a new database, the caller's request and the dialog's answer, must leave the category
// tables empty.
TEST_F(StartupTest, ANewDatabaseWithoutTheSwitchGetsNoDefaultRows) {
  struct TCase {
    const char* Name;
    bool CreateIfMissing;
    bool Dialog;  // the dialog asks and the user re-creates the files
  };
  const std::vector<TCase> cases = {
      {"chosen at the opening screen", true, false},
      {"re-created through the dialog", false, true},
  };
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The counter gives each case a folder of its own, with two levels missing, so nothing made by
    // the first case can satisfy the second.
    const std::string chosen = Scratch.Path + "chosen" + std::to_string(number++) + "/deeper/";
    Ui.NewDBDialogFolders.clear();
    if (c.Dialog) Ui.NewDBAnswers.push_back({mrOk, chosen, true});
    // In the dialog case the start begins at the empty DataFolder and moves to the folder in the
    // answer, so the string passed in must change. In the other case it begins at the chosen
    // folder and stays there.
    std::string folder = c.Dialog ? DataFolder : chosen;

    Module.OpenDatabase(folder, c.CreateIfMissing);

    EXPECT_EQ(folder, chosen);
    EXPECT_EQ(Ui.NewDBDialogFolders, c.Dialog ? std::vector<std::string>{DataFolder} : std::vector<std::string>{});
    EXPECT_TRUE(MissingDataFiles(chosen).empty());
    EXPECT_TRUE(MissingDataFiles(DataFolder).size() == 13u) << "nothing made in the folder left";
    ExpectAllOpen();
    ExpectRunGoesOn();
    // Directory() gives the path without a closing delimiter while the tests' folders have one,
    // hence the added slash.
    EXPECT_EQ(Module.CartaveloDB->Directory() + "/", chosen);
    EXPECT_TRUE(Categories("LabelCategory").empty());
    EXPECT_EQ(Setting(PreferFolders, "AppDataDir"), chosen);
    Module.CloseDatabase();
  }
}

// ---------------------------------------------------------------------------
// An existing database

TEST_F(StartupTest, AFolderWithEveryDataFileOpensWithoutADialogWhateverTheFilesCase) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Removed;  // data files taken away
    bool Capitals;                     // every file of Box written in capitals
  };
  const std::vector<TCase> cases = {
      {"complete", {}, false},
      {"of a version without BoxControl", {"BoxControl.dat", "BoxControl.idx"}, false},
      {"written as BOX.DAT", {}, true},
  };
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    const std::string folder = Scratch.Path + "existing" + std::to_string(number++) + "/";
    MakeDatabase(folder);
    for (const std::string& file : c.Removed) fs::remove(folder + file);
    if (c.Capitals) {
      for (const char* extension : {".dat", ".idx", ".blb"}) {
        // Not each of the three kinds of file need exist for Box; one that is absent is passed
        // over, because renaming it would throw.
        if (!fs::exists(folder + "Box" + extension)) continue;
        std::string upper = std::string("BOX") + extension;
        // The file name turns from "BOX.dat" into "BOX.DAT". The cast to unsigned char is needed
        // because toupper is undefined for negative char values.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        fs::rename(folder + "Box" + extension, folder + upper);
      }
    }
    std::string opened = folder;

    Module.OpenDatabase(opened, false);

    EXPECT_EQ(opened, folder);
    EXPECT_TRUE(Ui.NewDBDialogFolders.empty());
    EXPECT_TRUE(Ui.Messages.empty());
    EXPECT_TRUE(Ui.Progress.empty());
    EXPECT_FALSE(Module.CreateNew);
    // MissingDataFiles does name BoxControl when it is absent, as the test of the dialog shows.
    // For the folder that came without it, an empty list therefore means that opening added the
    // table, although CreateNew stayed false and no progress was shown.
    EXPECT_TRUE(MissingDataFiles(folder).empty());
    ExpectAllOpen();
    ExpectRunGoesOn();
    EXPECT_EQ(Setting(PreferFolders, "AppDataDir"), std::nullopt) << "a folder found needs no new setting";
    Module.CloseDatabase();
  }
}

// Each case scripts the dialog as a function of the folder it is shown for. DataFolder is empty
// throughout, so the dialog comes up in each case, and the result alone decides whether the run
// goes on in another folder or ends.
TEST_F(StartupTest, TheDialogsAnswerDecidesTheFolder) {
  const std::string other = Scratch.Path + "other/";
  const std::string lacking = Scratch.Path + "lacking/";
  MakeDatabase(other);
  MakeDatabase(lacking);
  fs::remove(lacking + "BoxControl.dat");

  enum class TEnd { Opened, Ended };
  struct TCase {
    const char* Name;
    std::function<TNewDBDialogAnswer(std::string_view)> Dialog;
    TEnd End;
    std::string Folder;                 // where it ends up
    std::vector<std::string> Messages;  // headings, in order
  };
  const std::vector<TCase> cases = {
      {"cancelled",
       [](std::string_view folder) {
         // The last value asks for the files to be re-created. After a cancel it must have no
         // effect, which the check for thirteen missing files in DataFolder proves.
         return TNewDBDialogAnswer{mrCancel, std::string(folder), true};
       },
       TEnd::Ended,
       DataFolder,
       {}},
      {"closed another way",
       [&](std::string_view) {
         // The answer names a complete folder on purpose: were the result code ignored, the start
         // would open it. Anything but mrOk has to end the run with the folder unchanged.
         return TNewDBDialogAnswer{mrNone, other, false};
       },
       TEnd::Ended,
       DataFolder,
       {}},
      {"the dialog failed",
       [](std::string_view) -> TNewDBDialogAnswer { throw std::runtime_error("no screen"); },
       TEnd::Ended,
       DataFolder,
       {""}},
      {"existing files elsewhere",
       [&](std::string_view) {
         return TNewDBDialogAnswer{mrOk, other, false};
       },
       TEnd::Opened,
       other,
       {}},
      // The dialog checks the folder the user points to while it shows:
      // there BoxControl missing is a missing file like any other.
      {"a folder lacking BoxControl, then cancelled",
       [&](std::string_view folder) {
         // The check shows its message and returns false, so the case goes on to cancel. If it
         // ever returned true, the mrOk answer would change the folder and the comparisons below
         // would fail.
         if (CheckDataFiles(Ui, lacking, true)) return TNewDBDialogAnswer{mrOk, lacking, false};
         return TNewDBDialogAnswer{mrCancel, std::string(folder), true};
       },
       TEnd::Ended,
       DataFolder,
       {"Cartavelo Data Files Missing"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    Ui.NewDBDialogFolders.clear();
    Ui.TerminateRequests = 0;
    State.ExitRequested = false;
    Ui.NewDBDialog = c.Dialog;
    std::string folder = DataFolder;

    Module.OpenDatabase(folder, false);

    // The dialog is shown once, and for the folder that was checked, whatever answer it gives.
    EXPECT_EQ(Ui.NewDBDialogFolders, std::vector<std::string>{DataFolder});
    EXPECT_EQ(folder, c.Folder);
    std::vector<std::string> headings;
    for (const auto& message : Ui.Messages) headings.push_back(message.Heading);
    // Only the headings are compared here. The empty heading is that of the message for a dialog
    // that threw; the full texts are checked in the next test.
    EXPECT_EQ(headings, c.Messages);
    EXPECT_TRUE(MissingDataFiles(DataFolder).size() == 13u) << "nothing made in the folder checked";
    if (c.End == TEnd::Opened) {
      ExpectAllOpen();
      ExpectRunGoesOn();
      EXPECT_EQ(Module.CartaveloDB->Directory() + "/", c.Folder);
      EXPECT_EQ(Setting(PreferFolders, "AppDataDir"), c.Folder) << "existing files chosen: the folder is kept";
    } else {
      ExpectAllClosed();
      ExpectRunEnded();
    }
    Module.CloseDatabase();
  }
  EXPECT_EQ(MissingDataFiles(lacking), std::vector<std::string>{"BoxControl"}) << "shown: nothing is created";
}

// Both messages are brought out in one start: the dialog first checks a folder that lacks one file
// and then throws. That also fixes their order, with the missing files first and the error second.
TEST_F(StartupTest, TheDialogsMessagesAreExact) {
  const std::string lacking = Scratch.Path + "lacking/";
  MakeDatabase(lacking);
  fs::remove(lacking + "BoxControl.dat");
  Ui.NewDBDialog = [&](std::string_view) -> TNewDBDialogAnswer {
    // EXPECT and not ASSERT, because ASSERT would need a function that returns nothing and this
    // one returns an answer.
    EXPECT_FALSE(CheckDataFiles(Ui, lacking, true));
    throw std::runtime_error("no screen");
  };
  std::string folder = DataFolder;
  Module.OpenDatabase(folder, false);
  // ASSERT, so that the test stops before it reads entries that are not there.
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo Data Files Missing");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The following data files were not located in the selected folder: \n\nBoxControl\n\n"
            "Please try another folder.");
  EXPECT_EQ(Ui.Messages[0].Kind, mkInformation);
  EXPECT_EQ(Ui.Messages[1].Text, "Error: no screen");
  EXPECT_EQ(Ui.Messages[1].Kind, mkNone);
  for (const auto& message : Ui.Messages) EXPECT_EQ(message.Buttons, mbOK);
  ExpectRunEnded();
}

// ---------------------------------------------------------------------------
// Workstations starting together on a new folder

// Each workstation is a process of its own with its own user settings, in
// which the installation asked for the database to be made without asking.
// They start at once on one folder that holds nothing yet: one makes the
// database, the others wait for it and open it, and every table and every
// default row is there exactly once.
TEST_F(StartupTest, WorkstationsStartingTogetherOnANewFolderMakeOneDatabaseAndAllOpenIt) {
  // A race may go well by luck, so it is run several times, each round on a folder that does not
  // exist yet.
  constexpr int Rounds = 8;
  constexpr int Workstations = 3;
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string shared = Scratch.Path + "new" + std::to_string(round) + "/Cartavelo/Data/";
    testing_support::TStartingGate gate(Workstations);
    std::vector<std::unique_ptr<brisel::testing_support::THeldChild>> workstations;
    for (int w = 0; w < Workstations; ++w) {
      // Each workstation needs its own settings folder. The switch is set to "N" once it has
      // worked, so with shared settings one workstation's "N" could reach another before that one
      // had read its "Y".
      const std::string settings = Scratch.Path + "user" + std::to_string(round) + "-" + std::to_string(w);
      workstations.push_back(std::make_unique<brisel::testing_support::THeldChild>([&, settings] {
        // Changes the environment of the child alone. It has to come before SetSetting, or the
        // switch would be written to the settings of the test's own process.
        setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
        SetSetting(PreferInitialization, "AutoCreateDatabase", "Y");
        // All preparation lies before the gate, so that what starts at once is OpenDatabase
        // itself. A false answer ends this child as not succeeded.
        if (!gate.ArriveAndWait()) return false;
        std::string folder = shared;
        // The child works on its own copy of the fixture, made by the fork. What it opens or
        // records does not show in the parent, so the checks on Ui and Module have to stand in
        // here.
        Module.OpenDatabase(folder, false);
        EXPECT_EQ(folder, shared);
        for (const auto& message : Ui.Messages) ADD_FAILURE() << message.Heading << ": " << message.Text;
        ExpectAllOpen();
        ExpectRunGoesOn();
        return Module.TablesOpen;
      }));
    }
    // Opened once all children exist, since each of them must report first. It also has to come
    // before Succeeded is asked, because until then the children are still waiting at the gate.
    ASSERT_TRUE(gate.Open());
    for (auto& workstation : workstations) EXPECT_TRUE(workstation->Succeeded());
    workstations.clear();

    EXPECT_TRUE(MissingDataFiles(shared).empty());
    std::string folder = shared;
    // The parent never had the switch set, so it takes the folder as the workstations left it.
    // Three rows in each list mean that no second workstation added the defaults again.
    Module.OpenDatabase(folder, false);
    ExpectAllOpen();
    EXPECT_EQ(Categories("LabelCategory"), (std::vector<std::string>{"Customer", "Vendor", "Employee"}));
    EXPECT_EQ(Categories("DocCategory"), (std::vector<std::string>{"Payables", "Receivables", "Payroll"}));
    EXPECT_TRUE(Ui.Messages.empty());
    Module.CloseDatabase();
  }
}

// A start that dies while it makes the database (here at one write after
// another) leaves a folder that the next start does not take for a
// complete one: it makes what is missing again, with the default rows once,
// and every table is sound.
TEST_F(StartupTest, AMakingThatDiesHalfWayIsRedoneByTheNextStart) {
  // Kill points at every write up to the first several, then further apart:
  // bounded by the writes a making takes.
  int round = 0;
  // Starts as Killed so that the loop is entered; from then on it holds how the latest child
  // ended.
  brisel::testing_support::TChildEnd end = brisel::testing_support::TChildEnd::Killed;
  // Write numbers go 0, 1, 2 and so on to 16, then 23, 30, 37. The loop ends after the first child
  // that finishes its start before its kill point is reached.
  for (int at = 0; end == brisel::testing_support::TChildEnd::Killed; at += at < 16 ? 1 : 7, ++round) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    // Keeps the loop from running on for ever if each child is killed. The last round allowed is
    // 399, which kills at write 16 + 7 * 383 = 2697.
    ASSERT_LT(round, 400) << "the making never finished";
    const std::string target = Scratch.Path + "killed" + std::to_string(at) + "/Cartavelo/Data/";
    SetSetting(PreferInitialization, "AutoCreateDatabase", "Y");
    // The child is a copy of this process. Closing and disconnecting first means it does not begin
    // with the folder of the round before still open.
    Module.CloseDatabase();
    Module.CartaveloDB->SetConnected(false);
    end = brisel::testing_support::RunKillableChild([&] {
      // Set inside the child, so the writes of the parent are not touched. The faults are cleared
      // as soon as OpenDatabase returns, a point reached only by a child that was not killed.
      brisel::OsInjectFault(brisel::TOsCall::Write, brisel::OsFaultKillsProcess, 1, at);
      std::string folder = target;
      Module.OpenDatabase(folder, false);
      brisel::OsClearFaults();
      // Turns a start that returned without open tables into the end Failed, which the assertion
      // after the child tells apart from a kill.
      if (!Module.TablesOpen) throw std::runtime_error("the start did not open the tables");
    });
    ASSERT_NE(end, brisel::testing_support::TChildEnd::Failed);

    // The child shares these settings and may have switched itself off before it died, or not yet,
    // depending on the write. Setting the switch again gives each second start the same beginning.
    SetSetting(PreferInitialization, "AutoCreateDatabase", "Y");
    Ui.Messages.clear();
    std::string folder = target;
    Module.OpenDatabase(folder, false);
    for (const auto& message : Ui.Messages) ADD_FAILURE() << message.Heading << ": " << message.Text;
    ExpectAllOpen();
    ExpectRunGoesOn();
    EXPECT_TRUE(MissingDataFiles(target).empty());
    // A kill can fall between two default rows as well as between two tables. The exact lists show
    // that the second start neither leaves a row out nor doubles one.
    EXPECT_EQ(Categories("LabelCategory"), (std::vector<std::string>{"Customer", "Vendor", "Employee"}));
    EXPECT_EQ(Categories("DocCategory"), (std::vector<std::string>{"Payables", "Receivables", "Payroll"}));
    Module.CloseDatabase();
    for (TBriselTable* table : Tables()) EXPECT_TRUE(table->VerifyTable()) << table->TableName();
  }
}

// Covers both sides of the wait: while another process holds the creation of the folder, the start
// gives up after its tries with a message; once that process has let go, the same call on the same
// folder succeeds.
TEST_F(StartupTest, AStartThatFindsAnotherWorkstationMakingTheDatabaseForAllItsTriesEndsTheRun) {
  const std::string target = Scratch.Path + "busy/";
  fs::create_directories(target);
  {
    brisel::testing_support::THeldChild other([&] {
      // Made with new and not deleted, so the hold outlasts this function and stays until the
      // child is released. A local object would give it up on return.
      auto* making = new TFolderCreation(target, 1);
      return making->State() == TFolderCreation::Held;
    });
    ASSERT_TRUE(other.Succeeded());
    // A small number, so that the test does not sit through the module's usual wait.
    Module.CreationWaitTries = 3;
    std::string folder = target;
    Module.OpenDatabase(folder, true);

    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Data folder in use");
    EXPECT_EQ(Ui.Messages[0].Text, "Another workstation is creating the Cartavelo database in the folder " +
                                       Scratch.Path + "busy. Please run Cartavelo again when it has finished.");
    EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
    EXPECT_FALSE(Ui.Busy) << "the default cursor for the message";
    ExpectAllClosed();
    ExpectRunEnded();
    EXPECT_EQ(MissingDataFiles(target).size(), 13u) << "nothing made";
    // Must happen before the second start below, which would otherwise find the folder still held.
    ASSERT_TRUE(other.Release());
  }
  Ui.Messages.clear();
  State.ExitRequested = false;
  std::string folder = target;
  Module.OpenDatabase(folder, true);
  EXPECT_TRUE(Ui.Messages.empty());
  ExpectAllOpen();
}

// ---------------------------------------------------------------------------
// The folder named in the settings

TEST_F(StartupTest, AFolderNamedInTheSettingsIsOpenedWhateverItsName) {
  struct TCase {
    const char* Name;
    std::string Folder;
    bool ByHand;  // a person wrote the settings file; else the program did
  };
  // The Latin-1 names hold bytes such as E9 that are not valid UTF-8 by themselves, so they pass
  // only if the name is carried through byte for byte. Commas, semicolons and quotes are there
  // because a settings reader could take them for separators or marks.
  const std::vector<TCase> cases = {
      {"a comma, written by hand", Scratch.Path + "Smith, Jones/", true},
      {"commas and a semicolon, written by hand", Scratch.Path + "a,b;c/", true},
      {"Latin-1, written by hand", Scratch.Path + "Caf\xe9/", true},
      {"Latin-1, written by the program", Scratch.Path + "D\xe9p\xf4t/", false},
      {"quotes and a comma, written by the program", Scratch.Path + "\"odd\" name, too/", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    Ui.NewDBDialogFolders.clear();
    // Takes away the settings of the case before, so that AppDataDir can come only from what this
    // case writes.
    fs::remove_all(Scratch.Path + "config");
    MakeDatabase(c.Folder);
    if (c.ByHand) {
      fs::create_directories(Scratch.Path + "config/Quillan");
      // Writes the name as it is, with no quoting, as a person would. The stream is a temporary,
      // so the file is flushed and closed at the end of the statement, before anything reads it.
      std::ofstream(Scratch.Path + "config/Quillan/Cartavelo.ini") << "[Folders]\nAppDataDir=" << c.Folder << "\n";
    } else {
      SetSetting(PreferFolders, "AppDataDir", c.Folder);
    }

    EXPECT_EQ(Setting(PreferFolders, "AppDataDir"), c.Folder) << "the start-up's own reading";
    std::string folder;
    GetAppDataDir(Ui, folder);
    ASSERT_EQ(folder, c.Folder);
    // Creation is not asked for, so a name that was read wrongly would lead to the dialog instead
    // of quietly making a new folder.
    Module.OpenDatabase(folder, false);

    EXPECT_EQ(folder, c.Folder);
    EXPECT_TRUE(Ui.NewDBDialogFolders.empty()) << "no new database offered";
    EXPECT_TRUE(Ui.Messages.empty());
    ExpectAllOpen();
    ExpectRunGoesOn();
    EXPECT_EQ(Module.CartaveloDB->Directory() + "/", c.Folder);
    Module.CloseDatabase();
  }
}

// ---------------------------------------------------------------------------
// A folder that cannot be made

TEST_F(StartupTest, AFolderThatCannotBeMadeEndsTheRunWithTheFolderShown) {
  // A file where a folder of the path should be: no one can make it.
  const std::string blocker = Scratch.Path + "blocker";
  // A path cannot go on below a plain file, so creation fails here even for a user who may write
  // anywhere, which taking away permissions would not ensure.
  std::ofstream(blocker) << "not a folder";
  struct TCase {
    const char* Name;
    bool Sample;
    std::string Folder;
    std::string Shown;
  };
  // The message shows the path without its closing delimiter; a path given without one, as in the
  // second case, is shown unchanged.
  const std::vector<TCase> cases = {
      {"data folder", false, blocker + "/Cartavelo/Data/", blocker + "/Cartavelo/Data"},
      {"data folder without a delimiter", false, blocker + "/Data", blocker + "/Data"},
      {"sample folder", true, blocker + "/Sample/", blocker + "/Sample"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ui.Messages.clear();
    Ui.TerminateRequests = 0;
    State.ExitRequested = false;
    State.SampleMode = c.Sample;
    std::string folder = c.Folder;
    // In sample mode the folder comes from the Select Folder dialog, so the path that cannot be
    // made is put into its answer and the start is given an ordinary folder.
    if (c.Sample) {
      folder = DataFolder;
      Ui.SelectFolderAnswers.push_back(c.Folder);
    }

    Module.OpenDatabase(folder, true);

    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Data folder create error");
    EXPECT_EQ(Ui.Messages[0].Text, WithFolder(c.Sample ? SampleCreateFailureText : CreateFailureText, c.Shown));
    EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
    EXPECT_TRUE(Ui.Progress.empty());
    ExpectAllClosed();
    ExpectRunEnded();
  }
}

// ---------------------------------------------------------------------------
// The sample database

TEST_F(StartupTest, TheSampleFolderComesFromItsDialogAndAFailedUnpackingOpensNothing) {
  State.SampleMode = true;
  // Not an archive: the unpacking cannot succeed.
  Module.SampleArchive = Scratch.Path + "DemoDataPack.zip";
  std::ofstream(Module.SampleArchive) << "not an archive";
  SetSetting(PreferInitialization, "AutoCreateSampleData", "Y");
  // Both switches are on so that the test can tell them apart afterwards: the sample switch must
  // be used up and this one must still read "Y".
  SetSetting(PreferInitialization, "AutoCreateDatabase", "Y");
  const std::string sampleFolder = Scratch.Path + "sample/";
  Ui.SelectFolderAnswers.push_back(sampleFolder);
  std::string folder = DataFolder;

  Module.OpenDatabase(folder, false);

  ASSERT_EQ(Ui.SelectFolderCalls.size(), 1u);
  EXPECT_EQ(Ui.SelectFolderCalls[0].Prompt, "Please select the folder for your Sample Data");
  EXPECT_EQ(Ui.SelectFolderCalls[0].Folder, DataFolder);
  EXPECT_EQ(folder, sampleFolder);
  // The folder is made before the archive is unpacked, so it is there although the unpacking
  // failed.
  EXPECT_TRUE(fs::is_directory(sampleFolder));
  ASSERT_EQ(Ui.Progress.size(), 1u);
  EXPECT_EQ(Ui.Progress[0]->Message, "Creating Cartavelo Sample Database...");
  EXPECT_EQ(Ui.Progress[0]->Max, 13);
  EXPECT_TRUE(Ui.NewDBDialogFolders.empty()) << "the sample switch creates without asking";
  EXPECT_EQ(Setting(PreferInitialization, "AutoCreateSampleData"), "N");
  EXPECT_EQ(Setting(PreferInitialization, "AutoCreateDatabase"), "Y") << "the sample mode's own switch only";
  // The folder is not remembered, since no sample database was opened in it; the next test shows
  // the setting being written after a success.
  EXPECT_EQ(Setting(PreferFolders, "SampleDataDir"), std::nullopt);
  ASSERT_EQ(Ui.Messages.size(), 1u) << "the unpacking tells why it failed";
  EXPECT_EQ(Ui.Messages[0].Heading, "Sample database file error");
  ExpectAllClosed();
  // Unlike a folder that cannot be made, an archive that cannot be unpacked leaves the program
  // running, with nothing open.
  ExpectRunGoesOn();
  EXPECT_FALSE(Module.CartaveloDB->Connected());
}

// SampleArchive is left as the module set it, so this test needs the real archive to be found with
// the built program.
TEST_F(StartupTest, TheSampleArchiveBesideTheProgramBecomesTheSampleDatabase) {
  State.SampleMode = true;
  const std::string sampleFolder = Scratch.Path + "sample/";
  Ui.SelectFolderAnswers.push_back(sampleFolder);
  std::string folder = DataFolder;

  Module.OpenDatabase(folder, true);

  EXPECT_EQ(folder, sampleFolder);
  EXPECT_TRUE(Ui.Messages.empty());
  ExpectAllOpen();
  ExpectRunGoesOn();
  EXPECT_EQ(Module.CartaveloDB->Directory() + "/", sampleFolder);
  EXPECT_EQ(Setting(PreferFolders, "SampleDataDir"), sampleFolder);
  EXPECT_EQ(Setting(PreferFolders, "AppDataDir"), std::nullopt) << "the user's own data folder stays";
  EXPECT_GT(Module.tblBox->RecordCount(), 0);
  EXPECT_TRUE(MissingDataFiles(DataFolder).size() == 13u) << "nothing made in the folder given first";
}

// Two ways to leave the Select Folder dialog that must not be mixed up: an empty answer replaces
// the folder with "" and stops there, while a cancel keeps the folder given and goes on to make
// the sample in it.
TEST_F(StartupTest, AnEmptySampleFolderOpensNothingAndACancelledOneKeepsTheFolder) {
  State.SampleMode = true;
  Module.SampleArchive = Scratch.Path + "DemoDataPack.zip";
  std::ofstream(Module.SampleArchive) << "not an archive";

  Ui.SelectFolderAnswers.push_back("");
  std::string folder = DataFolder;
  Module.OpenDatabase(folder, true);
  EXPECT_EQ(folder, "");
  EXPECT_TRUE(Ui.Progress.empty());
  EXPECT_TRUE(Ui.Messages.empty());
  ExpectAllClosed();
  ExpectRunGoesOn();

  folder = Scratch.Path + "kept/";
  // No answer is queued for this call, and that is what makes the scripted dialog cancel. The
  // archive is not a real one, so the attempt gets as far as the progress window and leaves the
  // tables closed.
  Module.OpenDatabase(folder, true);  // the Select Folder dialog cancelled
  ASSERT_EQ(Ui.SelectFolderCalls.size(), 2u);
  EXPECT_EQ(folder, Scratch.Path + "kept/");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Ui.Progress.size(), 1u);
  ExpectAllClosed();
  ExpectRunGoesOn();
}

TEST(ProgramFilesTest, AFileBesideTheProgramComesBeforeTheSharedOne) {
  brisel::testing_support::TTempFolder scratch;
  const std::string program = scratch.Path + "bin";
  const std::string shared = scratch.Path + "share/cartavelo";
  fs::create_directories(program);
  fs::create_directories(shared);
  std::ofstream(shared + "/Tips.txt") << "tip";
  std::ofstream(shared + "/DemoDataPack.zip") << "zip";
  std::ofstream(program + "/DemoDataPack.zip") << "zip";

  EXPECT_EQ(FindProgramFile("DemoDataPack.zip", program), program + "/DemoDataPack.zip");
  EXPECT_EQ(FindProgramFile("DemoDataPack.zip", program + "/"), program + "/DemoDataPack.zip");
  // The result is built from the program folder and keeps its "..", so it is compared as text in
  // that form and not as the shorter path of the same file.
  EXPECT_EQ(FindProgramFile("Tips.txt", program), program + "/../share/cartavelo/Tips.txt");
  EXPECT_EQ(FindProgramFile("Missing.txt", program), program + "/Missing.txt") << "named where looked first";
  EXPECT_TRUE(fs::is_directory(ProgramFolder()));
  EXPECT_FALSE(ProgramFolder().ends_with("/"));
}

// ---------------------------------------------------------------------------
// Damaged and vanished tables

TEST_F(StartupTest, ADamagedTableIsRepairedOnTheWayIn) {
  MakeDatabase(DataFolder);
  const std::string file = DataFolder + "Box.dat";
  // Stray bytes after the last record: the records no longer fill the file.
  brisel::testing_support::PatchFile(file, brisel::testing_support::ReadWholeFile(file).size(), {1, 2, 3});
  std::string folder = DataFolder;

  Module.OpenDatabase(folder, false);

  // The first message tells of the damage and the second of the repair. The tables are then open
  // as after any other start.
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data error");
  EXPECT_EQ(Ui.Messages[1].Heading, "Cartavelo data file repair successful");
  ExpectAllOpen();
  ExpectRunGoesOn();
}

// The file goes away between the check of the folder and the opening of its tables. The start must
// not create the lost table anew but send the user back to the dialog, and here the dialog has no
// queued answer and cancels.
TEST_F(StartupTest, ATableThatVanishesBeforeItOpensIsReportedAndTheFolderCheckedAgain) {
  MakeDatabase(DataFolder);
  // Another program takes Location away after the folder passed its check.
  Module.CartaveloDB->BeforeConnect = [&](brisel::TObject*) { fs::remove(DataFolder + "Location.dat"); };
  std::string folder = DataFolder;

  Module.OpenDatabase(folder, false);

  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Missing Cartavelo data file");
  EXPECT_EQ(Ui.Messages[0].Text, "At least one of your data files is missing from the selected folder.");
  EXPECT_EQ(Ui.NewDBDialogFolders, std::vector<std::string>{DataFolder}) << "the dialog asks, the user cancels";
  ExpectAllClosed();
  ExpectRunEnded();
  EXPECT_EQ(MissingDataFiles(DataFolder), std::vector<std::string>{"Location"}) << "nothing dropped or made";
}

// ---------------------------------------------------------------------------
// Connecting

TEST_F(StartupTest, AConnectionErrorIsShownAndTheTablesStillTryToOpen) {
  struct TCase {
    std::uint16_t Code;
    std::string Text;  // empty: the engine error's own text
  };
  // The first text is compared as it stands, "To many" included. An empty text stands for a code
  // with no wording of its own, whose message must begin with the number and " - ".
  const std::vector<TCase> cases = {
      {brisel::BRISEL_REMOTEMAXCONNECT, "To many connections have been made to the Remote Server"},
      {brisel::BRISEL_LOCKED, ""},
  };
  MakeDatabase(DataFolder);
  // The engine refuses a connection once the database has its session; a
  // refusal before that would leave the tables nothing to connect to.
  Module.CartaveloDB->SetDirectory(DataFolder);
  Module.CartaveloDB->SetConnected(true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    Ui.Messages.clear();
    // One failure per case: the first connect finds 1 and raises the error, later ones find 0 or
    // less and go through. This is how the tables can still open after the message.
    int failuresLeft = 1;
    Module.CartaveloDB->BeforeConnect = [&](brisel::TObject*) {
      if (failuresLeft-- > 0) brisel::RaiseError(c.Code, {.TableName = "Box"});
    };
    std::string folder = DataFolder;

    Module.OpenDatabase(folder, false);

    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Database connection error");
    if (c.Text.empty()) {
      EXPECT_TRUE(Ui.Messages[0].Text.starts_with(std::to_string(c.Code) + " - ")) << Ui.Messages[0].Text;
    } else {
      EXPECT_EQ(Ui.Messages[0].Text, c.Text);
    }
    EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
    // The failure was passing: the tables connect on their own way in.
    ExpectAllOpen();
    ExpectRunGoesOn();
    Module.CloseDatabase();
  }
  // The handler refers to failuresLeft and c, which ended with the loop. It has to be taken off
  // before anything connects again.
  Module.CartaveloDB->BeforeConnect = nullptr;
}

// ---------------------------------------------------------------------------
// The session's private folder

TEST_F(StartupTest, ThePrivateFolderFollowsALocalDataFolderOnly) {
  MakeDatabase(DataFolder);
  // The third value goes back to a local drive, which shows that the private folder is worked out
  // anew at each opening and does not stay at the default once that was used.
  for (const bool local : {true, false, true}) {
    SCOPED_TRACE(local);
    Ui.LocalDrive = local;
    std::string folder = DataFolder;
    Module.OpenDatabase(folder, false);
    ExpectAllOpen();
    EXPECT_EQ(Module.AppSession->PrivateDir(), local ? DataFolder : Module.DefaultPrivateDir);
    EXPECT_TRUE(Module.AppSession->GetActive());
    Module.CloseDatabase();
  }
  // If the two folders were the same, the comparison in the loop would pass whichever of them was
  // chosen.
  EXPECT_NE(Module.DefaultPrivateDir, DataFolder);
}

// There is no CloseDatabase between the two openings: OpenDatabase itself has to let go of the
// first folder, with its tables, its slot and what it knew of the highest IDs.
TEST_F(StartupTest, OpeningAnotherFolderOverOpenTablesLeavesNothingOfTheFirst) {
  const std::string other = Scratch.Path + "other/";
  MakeDatabase(DataFolder);
  std::string folder = DataFolder;
  Module.OpenDatabase(folder, false);
  ASSERT_TRUE(Module.TablesOpen);
  // The IDs of the defaults come from NextID and the highest ID stored.
  Module.CreateDefaultRows();
  const std::vector<std::int32_t> firstIDs = CategoryIDs("LabelCategory");
  ASSERT_EQ(firstIDs.size(), 3u);

  folder = other;
  Module.OpenDatabase(folder, true);

  ExpectAllOpen();
  EXPECT_EQ(Module.CartaveloDB->Directory() + "/", other);
  EXPECT_TRUE(Categories("LabelCategory").empty());
  Module.CreateDefaultRows();
  // Equal IDs show that the numbering began again for the new folder. Had it been carried over,
  // the three new rows would have gone on after the first folder's numbers.
  EXPECT_EQ(CategoryIDs("LabelCategory"), firstIDs) << "IDs from the folder open now only";
  EXPECT_EQ(WorkstationSlot(Module), 1);
  EXPECT_TRUE(SlotIsFreeElsewhere(DataFolder, 1)) << "the first folder's slot is given up";
  EXPECT_FALSE(SlotIsFreeElsewhere(other, 1));
}

using PrivateFolderTest = testing_support::AppDataTest;

// The private folder is fixed while the module is being made, so this test uses the plain base
// fixture and makes a module of its own for each case, after settings and environment are in
// place.
TEST_F(PrivateFolderTest, TheModulesPrivateFolderIsTheUsersSettingElseTheTemporaryFolder) {
  struct TCase {
    const char* Name;
    // nullopt writes nothing, while "" writes an empty value; both have to fall through to the
    // temporary folder.
    std::optional<std::string> Setting;  // "AppTempFolder" of the user's folders
    std::optional<std::string> TmpDir;   // $TMPDIR; none: unset
    std::string Expected;
  };
  const std::string own = Scratch.Path + "own";
  const std::string temporary = Scratch.Path + "tmp";
  fs::create_directories(own);
  fs::create_directories(temporary);
  const std::vector<TCase> cases = {
      {"the user's setting", own, temporary, own},
      {"an empty setting", "", temporary, temporary},
      {"no setting", std::nullopt, temporary, temporary},
      {"a relative temporary folder", std::nullopt, "relative", "/tmp"},
      {"no temporary folder named", std::nullopt, std::nullopt, "/tmp"},
  };
  const char* saved = getenv("TMPDIR");
  // Copied into a string at once, because the pointer from getenv need not stay valid after the
  // setenv and unsetenv calls below.
  const std::optional<std::string> savedTmpDir = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Scratch.Path + "config");
    if (c.Setting) SetSetting(PreferFolders, "AppTempFolder", *c.Setting);
    if (c.TmpDir) {
      setenv("TMPDIR", c.TmpDir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    {
      TAppDBDataMod module{State, Ui};
      EXPECT_EQ(module.AppSession->PrivateDir(), c.Expected);
      EXPECT_EQ(module.DefaultPrivateDir, c.Expected);
      EXPECT_TRUE(module.AppSession->GetActive());
      EXPECT_FALSE(module.CreateNew);
    }
    // Put back in each round, after the case's module is gone. The checks above are EXPECTs, which
    // do not leave the test, so a failed case still reaches this point.
    if (savedTmpDir) {
      setenv("TMPDIR", savedTmpDir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
}

// ---------------------------------------------------------------------------
// This workstation's slot

TEST_F(StartupTest, TheWorkstationHoldsItsSlotInEveryFolderItOpens) {
  const std::string other = Scratch.Path + "other/";
  MakeDatabase(DataFolder);
  MakeDatabase(other);
  std::string folder = DataFolder;
  Module.OpenDatabase(folder, false);
  ASSERT_EQ(WorkstationSlot(Module), 1);
  EXPECT_FALSE(SlotIsFreeElsewhere(DataFolder, 1));

  // Another data folder: the slot goes with the closed tables and is taken
  // again in the new folder.
  Module.CloseDatabase();
  // Zero stands for holding no slot; the slots themselves count from 1.
  EXPECT_EQ(WorkstationSlot(Module), 0);
  EXPECT_TRUE(SlotIsFreeElsewhere(DataFolder, 1));
  folder = other;
  Module.OpenDatabase(folder, true);
  ExpectAllOpen();
  EXPECT_EQ(WorkstationSlot(Module), 1);
  EXPECT_FALSE(SlotIsFreeElsewhere(other, 1)) << "held in the folder now open";
  EXPECT_TRUE(SlotIsFreeElsewhere(DataFolder, 1));
}

}  // namespace
}  // namespace cartavelo

namespace cartavelo {
namespace {

// ---------------------------------------------------------------------------
// The workstation's slot

// Another process holds slots from..1024 of the label-name semaphores, as
// that many running copies would.
std::unique_ptr<brisel::testing_support::THeldChild> HoldSlots(const std::string& folder, std::int32_t from) {
  return std::make_unique<brisel::testing_support::THeldChild>([&folder, from] {
    // Not deleted, because the semaphores must stay taken after this function has returned, until
    // the test releases the child.
    auto* cursor = new brisel::TDataCursor(brisel::testing_support::DirectoryOfNewProcess(folder), false);
    cursor->SetTableName("LabelName");
    cursor->OpenCursor(false, false);
    for (std::int32_t slot = from; slot <= SemaphoreSlotCount; ++slot)
      if (!cursor->LockSemaphore(slot)) return false;
    return true;
  });
}

// Backup and restore count the slots to know they are alone: a copy that
// runs without one would be unseen, so when every slot is taken the start
// ends with a message and nothing open. One slot left is enough.
TEST_F(StartupTest, AStartFindsAFreeSlotOrEndsTheRunWhenAllAreTaken) {
  const std::string folder = Scratch.Path + "slots/";
  MakeDatabase(folder);
  // With 1 each slot is taken and the start must end the run; with 2 just slot 1 is left and the
  // start must find it. The refused start comes first, so the second case also shows that the same
  // module can open the folder afterwards.
  for (const std::int32_t from : {1, 2}) {
    SCOPED_TRACE(from);
    Ui.Messages.clear();
    Ui.TerminateRequests = 0;
    State.ExitRequested = false;
    auto others = HoldSlots(folder, from);
    ASSERT_TRUE(others->Succeeded());
    std::string opened = folder;

    Module.OpenDatabase(opened, false);

    if (from == 1) {
      ExpectRunEnded();
      ExpectAllClosed();
      EXPECT_EQ(WorkstationSlot(Module), 0);
      ASSERT_EQ(Ui.Messages.size(), 1u);
      EXPECT_EQ(Ui.Messages[0].Heading, "Too many workstations");
      // The folder is looked for without its closing delimiter, the form in which the messages
      // show it.
      EXPECT_NE(Ui.Messages[0].Text.find(folder.substr(0, folder.size() - 1)), std::string::npos);
      EXPECT_EQ(Ui.Messages[0].Kind, mkError);
    } else {
      ExpectRunGoesOn();
      ExpectAllOpen();
      EXPECT_EQ(WorkstationSlot(Module), 1);
      EXPECT_TRUE(Ui.Messages.empty());
      ReleaseWorkstationSlot(Module);
      Module.CloseDatabase();
    }
    // The slots have to be free again before the next round, where a new child takes 2 and up and
    // reports failure if one of them is still held.
    ASSERT_TRUE(others->Release());
  }
}

}  // namespace
}  // namespace cartavelo
