/*
 * Drives the application's data module against real table files in a folder made for each test,
 * and checks its component list, table opening and mode changes, error routing, repair, upgrade
 * hooks, flushing, transactions and field descriptions. Most tests share a fixture that creates
 * the tables, lets go of them and points the module's database at the folder. Failures are
 * provoked through BeforeOpen hooks, patched or removed files, or a second process that holds the
 * tables. Results are read from the module's state, from the recorded messages and exit requests
 * in Ui and State, and from file bytes or the engine's count of disk syncs. The component order
 * fixed by the first test matters to the others, because tables are opened, upgraded and repaired
 * in it.
 */
#include "app/data/AppDataMod.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataErrors.h"
#include "app/data/DataScopes.h"
#include "app/data/TNextID.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::TFieldType;
using brisel::TIndexOption;
using brisel::testing_support::ReadWholeFile;
using brisel::testing_support::THeldChild;

using AppDataModTest = testing_support::AppDataTest;

TEST_F(AppDataModTest, TheModuleMakesItsComponentsInOrderAndPointsTheGlobalAtItself) {
  {
    // The inner block ends the module's life before the last check, which expects the destructor
    // to have cleared the global pointer again.
    TAppDBDataMod module{State, Ui};
    EXPECT_EQ(AppDBDataMod, &module);
    // Twenty components: the database, the session, five queries and thirteen tables. Changing
    // this order changes which table a failure is reported for and which tables are already open
    // when it happens.
    const std::vector<std::string> expected = {
        "CartaveloDB",     "tblDocType",       "tblLabelCategory",    "tblNextID",
        "tblPreferences",  "qryBlank",         "tblLabelName",        "tblFolder",
        "tblBox",          "tblLocation",      "tblDocCategory",      "tblPeriod",
        "qryBoxContent",   "tblFolderContent", "AppSession",          "tblUsers",
        "qryExportBoxSum", "tblBoxControl",    "qryExportBoxContent", "qryExportFolders"};
    // This is an assertion that stops the test, because the loop below indexes the expected names
    // by component number and would run past their end if the module had more components.
    ASSERT_EQ(module.ComponentCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < module.ComponentCount(); ++i) EXPECT_EQ(module.Components(i)->Name(), expected[i]);
    // The lookup ignores case and finds tables alone: a query's name gives null, just as an
    // unknown name would have to be handled by a caller.
    EXPECT_EQ(module.Table("TBLBOX"), module.tblBox);
    EXPECT_EQ(module.Table("qryBlank"), nullptr);
    // Construction activates the session but does not connect the database, which has no folder
    // yet.
    EXPECT_TRUE(module.AppSession->GetActive());
    EXPECT_FALSE(module.CartaveloDB->Connected());
    EXPECT_EQ(module.DefaultPrivateDir, module.AppSession->PrivateDir());
  }
  EXPECT_EQ(AppDBDataMod, nullptr);
}

// The module's tables in component order.
std::vector<TBriselTable*> TablesOf(const TAppDBDataMod& module) {
  // The pointers refer to the module's own components, so the list is good only while the module
  // lives.
  std::vector<TBriselTable*> tables;
  for (int i = 0; i < module.ComponentCount(); ++i) {
    // The cast leaves out the database, the session and the queries, so what remains keeps the
    // relative order of the component list.
    if (auto* table = dynamic_cast<TBriselTable*>(module.Components(i))) tables.push_back(table);
  }
  return tables;
}

// A module on a data folder that holds the program's tables.
class AppDataModTablesTest : public testing_support::AppDataTest {
 protected:
  // The program's tables in DataFolder, for the module's database. The
  // default session keeps the folder it created them in connected; it lets
  // go of it here, so that nothing of the folder is open when a test makes
  // another process.
  void MakeDatabase() {
    // No progress window is passed, and stepping is switched off to match.
    CreateTables(DataFolder, false, nullptr);
    brisel::TBriselSession& creator = brisel::GetDefaultSession();
    for (int i = 0; i < creator.DatabaseCount(); ++i) {
      // A database that the default session opened for these tables carries the folder path as its
      // name, which is how it is told apart from others in that session.
      if (creator.DatabaseAt(i)->DatabaseName() == DataFolder) creator.DatabaseAt(i)->SetConnected(false);
    }
    // Setting the directory does not connect. A test either connects by hand or lets OpenTables do
    // it.
    Module.CartaveloDB->SetDirectory(DataFolder);
  }

  std::vector<TBriselTable*> Tables() const { return TablesOf(Module); }
  // The folder path has to end in a separator already, since none is added here. The name is the
  // stored table's, such as Prefer, and not the component's, such as tblPreferences.
  std::string FileOf(std::string_view tableName, std::string_view extension) const {
    return DataFolder + std::string(tableName) + std::string(extension);
  }

  // State and Ui come from the base fixture, so they exist before the module is built and are
  // destroyed after it.
  TAppDBDataMod Module{State, Ui};
};

// ---------------------------------------------------------------------------
// OpenTables

TEST_F(AppDataModTablesTest, OpenTablesOpensEveryTableInTheModeAndTheQueriesFollow) {
  MakeDatabase();
  // Without this count the loops below would pass on an empty list.
  ASSERT_EQ(Tables().size(), 13u);

  // Nothing has connected the database yet, so this also shows that OpenTables makes the
  // connection itself.
  OpenTables(Module, amShared);
  EXPECT_TRUE(Module.CartaveloDB->Connected());
  for (TBriselTable* table : Tables()) {
    EXPECT_TRUE(table->Active()) << table->Name();
    EXPECT_FALSE(table->Exclusive()) << table->Name();
  }
  // This query is prepared while the tables are shared and unprepared in the restricted and closed
  // modes, as the later steps confirm.
  EXPECT_TRUE(Module.qryBoxContent->Prepared());

  // An open query on Box would stand in the way of exclusive use, so the change of mode has to
  // close and unprepare it first.
  Module.qryBlank->SQL().Add("select * from Box");
  Module.qryBlank->Open();
  // The mode goes straight from shared to restricted, with no closed step in between, so
  // OpenTables must close and reopen the tables on its own.
  OpenTables(Module, amRestricted);
  for (TBriselTable* table : Tables()) {
    EXPECT_TRUE(table->Active()) << table->Name();
    EXPECT_TRUE(table->Exclusive()) << table->Name();
  }
  EXPECT_FALSE(Module.qryBoxContent->Prepared());
  EXPECT_FALSE(Module.qryBlank->Active());
  EXPECT_FALSE(Module.qryBlank->Prepared());

  OpenTables(Module, amClosed);
  for (TBriselTable* table : Tables()) EXPECT_FALSE(table->Active()) << table->Name();
  EXPECT_FALSE(Module.qryBoxContent->Prepared());

  OpenTables(Module, amShared);
  for (TBriselTable* table : Tables()) {
    EXPECT_TRUE(table->Active()) << table->Name();
    EXPECT_FALSE(table->Exclusive()) << table->Name();
  }
  EXPECT_TRUE(Module.qryBoxContent->Prepared());
}

TEST_F(AppDataModTablesTest, RestrictedAccessFailsWhileAnotherWorkstationHoldsTheTables) {
  MakeDatabase();
  // The other workstation: a process of its own with its copy of the
  // module, holding every table open shared.
  THeldChild other([this] {
    // The child works on its own copy of Module, so what it opens does not show in the parent's
    // module, which has to open its tables separately.
    OpenTables(Module, amShared);
    // BoxControl is the last table in component order, so its being active shows that the child
    // got through the whole list.
    return Module.tblBoxControl->Active();
  });
  ASSERT_TRUE(other.Succeeded());

  // The parent opens shared first, which two processes may do together. That gives the failed
  // switch a state to return to.
  OpenTables(Module, amShared);
  try {
    OpenTables(Module, amRestricted);
    FAIL() << "the tables opened exclusive beside another workstation";
  } catch (const EDataBaseAccessError& error) {
    // DocType comes first in component order.
    EXPECT_EQ(std::string(error.what()),
              "Cartavelo was unable to set the necessary Restricted access on the data file DocType.\n\n"
              "Brisel Engine Error # 11013 Access denied to table or backup file '" +
                  FileOf("DocType", ".dat") + "'");
  }
  // No table is left exclusive: every one is open shared as before, and
  // still reads.
  for (TBriselTable* table : Tables()) {
    EXPECT_TRUE(table->Active()) << table->Name();
    EXPECT_FALSE(table->Exclusive()) << table->Name();
  }
  // Reading a count goes through the table's cursor, so this checks that the reopened table works
  // and is not merely flagged active.
  EXPECT_EQ(Module.tblDocType->RecordCount(), 0);

  // Once the child has let go, the same call succeeds, which ties the earlier refusal to the other
  // process and not to something left over in this one.
  ASSERT_TRUE(other.Release());
  OpenTables(Module, amRestricted);
  for (TBriselTable* table : Tables()) EXPECT_TRUE(table->Exclusive()) << table->Name();
}

// Box is in the middle of the component order, so a failure there leaves some tables already
// exclusive, one closed and others still shared. OpenTables has to bring all three groups back to
// shared before the exception leaves it.
TEST_F(AppDataModTablesTest, AFailureHalfWayThroughOpenTablesLeavesNoTableExclusive) {
  struct TCase {
    const char* Name;
    std::function<void()> Fail;
    std::string Expected;  // the message that reaches the caller
  };
  const std::vector<TCase> cases = {
      {"engine error", [] { brisel::RaiseError(brisel::BRISEL_LOCKED, {.TableName = "Box"}); },
       "Cartavelo was unable to set the necessary Restricted access on the data file Box.\n\n"
       "Brisel Engine Error # 10241 Cannot lock the table 'Box'"},
      {"other exception", [] { throw std::runtime_error("no handle left"); }, "no handle left"},
  };
  MakeDatabase();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenTables(Module, amShared);
    // One failure is allowed: the first opening of Box finds 1 and fails, and the reopening during
    // recovery finds 0 and goes through. A hook that kept failing would make the recovery
    // impossible.
    int failuresLeft = 1;
    Module.tblBox->BeforeOpen = [&](brisel::TDataSet*) {
      if (failuresLeft-- > 0) c.Fail();
    };
    try {
      OpenTables(Module, amRestricted);
      ADD_FAILURE() << "no exception";
    } catch (const EDataBaseAccessError& error) {
      // Handlers are tried in order, so the access error must be named before std::runtime_error
      // in case it is also one of those.
      EXPECT_EQ(error.what(), c.Expected);
      EXPECT_EQ(std::string(c.Name), "engine error") << "only an engine error becomes an access error";
    } catch (const std::runtime_error& error) {
      // An exception that is not an engine error reaches the caller with its own text, without the
      // sentence about restricted access.
      EXPECT_EQ(error.what(), c.Expected);
    }
    // The hook refers to failuresLeft and to the current case, which go out of scope with this
    // iteration, so it is taken off before then.
    Module.tblBox->BeforeOpen = nullptr;
    // Tables before Box had been reopened exclusive, Box was closed: all
    // are open shared again.
    for (TBriselTable* table : Tables()) {
      EXPECT_TRUE(table->Active()) << table->Name();
      EXPECT_FALSE(table->Exclusive()) << table->Name();
    }
  }
}

// ---------------------------------------------------------------------------
// Opening the tables at start-up

TEST(OpenFailureActionTest, EveryCodeHasItsAction) {
  // The repair codes are not a range: 8961 to 8963 and 8965 lead to a repair while 8964 between
  // them is only reported. A comparison against bounds would therefore be wrong. Zero is reported
  // as well.
  const std::vector<std::pair<std::int32_t, TOpenFailureAction>> cases = {
      {8711, TOpenFailureAction::Repair},       {8961, TOpenFailureAction::Repair},
      {8962, TOpenFailureAction::Repair},       {8963, TOpenFailureAction::Repair},
      {8965, TOpenFailureAction::Repair},       {9217, TOpenFailureAction::Repair},
      {9218, TOpenFailureAction::Repair},       {9998, TOpenFailureAction::Repair},
      {10023, TOpenFailureAction::Repair},      {10029, TOpenFailureAction::Repair},
      {11010, TOpenFailureAction::MissingFile}, {10241, TOpenFailureAction::Report},
      {9729, TOpenFailureAction::Report},       {11013, TOpenFailureAction::Report},
      {8964, TOpenFailureAction::Report},       {0, TOpenFailureAction::Report},
  };
  for (const auto& [code, action] : cases) EXPECT_EQ(OpenFailureAction(code), action) << code;
}

TEST_F(AppDataModTablesTest, AnEngineErrorWhileOpeningATableIsRoutedByItsCode) {
  // The three ways OpenModuleTables can go on after an engine error: repair and continue, ask the
  // folder check and continue, or close up and ask the program to end.
  enum class TOutcome { Repaired, FolderCheckedAgain, Ended };
  struct TCase {
    std::uint16_t Code;
    int FolderCheckAnswer;  // -1: no folder check installed
    TOutcome Outcome;
  };
  std::vector<TCase> cases;
  for (std::uint16_t code : {8711, 8961, 8962, 8963, 8965, 9217, 9218, 9998, 10023, 10029})
    cases.push_back({code, -1, TOutcome::Repaired});
  // The missing-file code goes on only if a folder check is installed and answers yes. A refusal
  // and the lack of a check end the run alike.
  cases.push_back({11010, 1, TOutcome::FolderCheckedAgain});
  cases.push_back({11010, 0, TOutcome::Ended});
  cases.push_back({11010, -1, TOutcome::Ended});
  for (std::uint16_t code : {10241, 11013, 9729}) cases.push_back({code, -1, TOutcome::Ended});

  MakeDatabase();
  // One connection serves all the cases, because CloseDatabase closes tables and queries but
  // leaves the database connected.
  Module.CartaveloDB->SetConnected(true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.Code << ", folder check " << c.FolderCheckAnswer);
    // Messages and terminate requests pile up in the shared fixture, so each case starts from
    // closed tables and cleared records. The counts below are per case.
    Module.CloseDatabase();
    Ui.Messages.clear();
    Ui.TerminateRequests = 0;
    State.ExitRequested = false;
    // Box fails once. The repair cases need its next opening to succeed, since they expect the
    // table to be active at the end.
    int failuresLeft = 1;
    Module.tblBox->BeforeOpen = [&](brisel::TDataSet*) {
      if (failuresLeft-- > 0) brisel::RaiseError(c.Code, {.TableName = "Box"});
    };
    std::vector<std::string> checkedFolders;
    // An earlier case's check refers to a checkedFolders that no longer exists, so it is removed
    // before this case decides whether to install its own.
    Module.OnCheckDataFolder = nullptr;
    if (c.FolderCheckAnswer >= 0) {
      Module.OnCheckDataFolder = [&](std::string& folder, bool createIfMissing) {
        // The folder is passed by reference and could be replaced by the check. This one leaves it
        // alone and records what it was given.
        checkedFolders.push_back(folder);
        EXPECT_TRUE(createIfMissing);
        return c.FolderCheckAnswer == 1;
      };
    }
    // A copy is handed over, so a folder changed during the call would not reach the fixture's
    // DataFolder.
    std::string folder = DataFolder;
    const bool goesOn = Module.OpenModuleTables(folder, true);
    // The expected text is built from the same code and table name that the hook raises with, so
    // it stays right for whichever code the case uses.
    const std::string engineMessage =
        "Brisel Engine Error # " + std::to_string(c.Code) + " " + brisel::FormatErrorMessage(c.Code, [] {
          brisel::TErrorContext context;
          context.TableName = "Box";
          return context;
        }());

    switch (c.Outcome) {
      // A repaired run shows two messages, the warning before the repair and the success after it,
      // and ends with all thirteen tables open.
      case TOutcome::Repaired:
        EXPECT_TRUE(goesOn);
        EXPECT_TRUE(Module.TablesOpen);
        ASSERT_EQ(Ui.Messages.size(), 2u);
        EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data error");
        EXPECT_EQ(Ui.Messages[0].Text,
                  "At least one of your data files was corrupted. Attempting to repair the database files.");
        EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
        EXPECT_EQ(Ui.Messages[1].Heading, "Cartavelo data file repair successful");
        for (TBriselTable* table : Tables()) EXPECT_TRUE(table->Active()) << table->Name();
        EXPECT_FALSE(State.ExitRequested);
        break;
      // TablesOpen is set here although Box stays closed, so the flag alone does not prove that a
      // given table is open. The table that failed is not tried a second time.
      case TOutcome::FolderCheckedAgain:
        EXPECT_TRUE(goesOn);
        EXPECT_TRUE(Module.TablesOpen);
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Heading, "Missing Cartavelo data file");
        EXPECT_EQ(Ui.Messages[0].Text, "At least one of your data files is missing from the selected folder.");
        EXPECT_EQ(Ui.Messages[0].Kind, mkInformation);
        EXPECT_EQ(checkedFolders, std::vector<std::string>{DataFolder});
        // The loop went on with the tables after Box.
        EXPECT_FALSE(Module.tblBox->Active());
        EXPECT_TRUE(Module.tblLocation->Active());
        EXPECT_TRUE(Module.tblBoxControl->Active());
        EXPECT_FALSE(State.ExitRequested);
        break;
      case TOutcome::Ended:
        EXPECT_FALSE(goesOn);
        EXPECT_FALSE(Module.TablesOpen);
        ASSERT_EQ(Ui.Messages.size(), 1u);
        if (c.Code == 11010) {
          EXPECT_EQ(Ui.Messages[0].Heading, "Missing Cartavelo data file");
          // With an answer of 0 the check was called once and refused. With -1 there was none to
          // call, so the list stays empty.
          EXPECT_EQ(checkedFolders.size(), c.FolderCheckAnswer == 0 ? 1u : 0u);
        } else {
          EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data file error");
          EXPECT_EQ(Ui.Messages[0].Text, "Cartavelo was unable to open the data file Box.\n\n" + engineMessage);
          EXPECT_EQ(Ui.Messages[0].Kind, mkError);
        }
        EXPECT_TRUE(State.ExitRequested);
        EXPECT_EQ(Ui.TerminateRequests, 1);
        // The tables opened before Box, such as DocType and Folder, are closed again, so an ended
        // run holds no table open.
        for (TBriselTable* table : Tables()) EXPECT_FALSE(table->Active()) << table->Name();
        break;
    }
    for (const auto& message : Ui.Messages) EXPECT_EQ(message.Buttons, mbOK);
    EXPECT_FALSE(Ui.Busy) << "the cursor is the arrow while a message shows";
  }
  // The last hook refers to loop variables that are gone, so it must come off before anything
  // opens Box again.
  Module.tblBox->BeforeOpen = nullptr;
}

TEST_F(AppDataModTablesTest, ADamagedTableFileIsRepairedWhenTheTablesOpen) {
  MakeDatabase();
  {
    // Two boxes, so that the repair has rows to keep.
    Module.CartaveloDB->SetConnected(true);
    // Box is opened on its own, without OpenTables, so the other tables stay closed until
    // OpenModuleTables is called.
    Module.tblBox->Open();
    for (int id : {1, 2}) {
      Module.tblBox->Append();
      Module.tblBox->FieldByName("BoxID")->SetAsInteger(id);
      Module.tblBox->FieldByName("BoxNum")->SetAsString("B" + std::to_string(id));
      Module.tblBox->Post();
    }
    // Closing writes the two records out and frees the file, so that the patch below works on its
    // final contents.
    Module.tblBox->Close();
  }
  // Stray bytes after the last record: the records no longer fill the file.
  const std::string file = FileOf("Box", ".dat");
  // Writing at an offset equal to the file's size makes it three bytes longer and leaves the
  // stored records untouched, which is why both can be expected to survive the repair.
  brisel::testing_support::PatchFile(file, ReadWholeFile(file).size(), {1, 2, 3});
  std::string folder = DataFolder;
  EXPECT_TRUE(Module.OpenModuleTables(folder, false));
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data error");
  EXPECT_EQ(Ui.Messages[1].Heading, "Cartavelo data file repair successful");
  EXPECT_EQ(Ui.Messages[1].Text,
            "The data file was successfully repaired but some data may have been lost. Please verify that all of "
            "your information is still present.");
  EXPECT_EQ(Ui.Messages[1].Kind, mkInformation);
  EXPECT_TRUE(Module.TablesOpen);
  // The repair must not leave its mark on the access mode: the tables end up shared, as after an
  // ordinary opening.
  for (TBriselTable* table : Tables()) {
    EXPECT_TRUE(table->Active()) << table->Name();
    EXPECT_FALSE(table->Exclusive()) << table->Name();
  }
  EXPECT_EQ(Module.tblBox->RecordCount(), 2);
  EXPECT_TRUE(Module.qryBoxContent->Prepared());
}

TEST_F(AppDataModTablesTest, ARepairThatFailsEndsTheRun) {
  MakeDatabase();
  Module.CartaveloDB->SetConnected(true);
  // Location comes after Box in component order, so the repair has dealt with Box before it meets
  // the missing file.
  std::remove(FileOf("Location", ".dat").c_str());
  // RepairDatabase is called directly, so the warning that OpenModuleTables shows before a repair
  // is absent and one message is expected.
  EXPECT_FALSE(RepairDatabase(Module));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data file repair error");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The repair failed to fix the table and returned the following error: "
            "Brisel Engine Error # 11010 Table or backup file '" +
                FileOf("Location", ".dat") +
                "' does not exist "
                "Please restore the data files from your backup copy and start Cartavelo again.");
  EXPECT_EQ(Ui.Messages[0].Kind, mkError);
  EXPECT_TRUE(State.ExitRequested);
  EXPECT_EQ(Ui.TerminateRequests, 1);
  // The tables before the failing one were repaired and reopened.
  EXPECT_TRUE(Module.tblBox->Active());
  EXPECT_FALSE(Module.tblLocation->Active());
}

TEST_F(AppDataModTablesTest, ATableThatStaysDamagedAfterItsRepairEndsTheRun) {
  MakeDatabase();
  Module.CartaveloDB->SetConnected(true);
  // Location's second field loses its data type, which no repair can guess.
  brisel::testing_support::PatchFile(
      FileOf("Location", ".dat"),
      brisel::TableHeaderSize + brisel::FieldDefinitionSize + brisel::FieldDefOffsets::DataType, {0});
  // The repair step itself reports no error here. The damage is caught by the verification that
  // follows, which has its own heading and names the table instead of quoting an engine error.
  EXPECT_FALSE(RepairDatabase(Module));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data file corrupted");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The data file - Location - failed during data verification. Please restore the data files from your "
            "backup copy and start Cartavelo again.");
  EXPECT_EQ(Ui.Messages[0].Kind, mkError);
  EXPECT_TRUE(State.ExitRequested);
  EXPECT_EQ(Ui.TerminateRequests, 1);
  EXPECT_TRUE(Module.tblBox->Active());
  EXPECT_FALSE(Module.tblLocation->Active());
  // DocCategory is the next table after Location, so its being closed shows that the loop stopped
  // at the failure.
  EXPECT_FALSE(Module.tblDocCategory->Active()) << "the tables after it are left alone";
}

TEST_F(AppDataModTablesTest, CloseDatabaseClosesTablesAndQueriesButKeepsTheConnection) {
  MakeDatabase();
  Module.CartaveloDB->SetConnected(true);
  std::string folder = DataFolder;
  ASSERT_TRUE(Module.OpenModuleTables(folder, false));
  // OpenModuleTables does not need this export query, so it is opened by hand to give
  // CloseDatabase an active query to close.
  Module.qryExportBoxSum->Open();
  Module.CloseDatabase();
  for (TBriselTable* table : Tables()) EXPECT_FALSE(table->Active()) << table->Name();
  EXPECT_FALSE(Module.qryExportBoxSum->Active());
  EXPECT_FALSE(Module.qryBoxContent->Prepared());
  EXPECT_FALSE(Module.TablesOpen);
  EXPECT_TRUE(Module.CartaveloDB->Connected());
}

TEST_F(AppDataModTablesTest, EveryTableIsUpgradedBeforeItOpens) {
  MakeDatabase();
  Module.CartaveloDB->SetConnected(true);
  // A folder of an older version: the box number has no description yet.
  Module.CartaveloDB->Execute("alter table Box redefine column BoxNum varchar(10) description ''");
  // This confirms that the description is really gone. Otherwise the check at the end would pass
  // without an upgrade.
  ASSERT_EQ(Module.GetFieldDescription("tblBox", "BoxNum"), "");
  std::string folder = DataFolder;
  ASSERT_TRUE(Module.OpenModuleTables(folder, false));
  EXPECT_EQ(Module.GetFieldDescription("tblBox", "BoxNum"), "Box #");
}

TEST_F(AppDataModTablesTest, TheModuleEndsDisconnectedAndOpenTablesStartsItAgain) {
  MakeDatabase();
  Module.CartaveloDB->SetConnected(true);
  std::vector<std::string> upgraded;
  // The hook is called with the stored table name, once per table and before that table opens.
  Module.OnUpgradeTable = [&](const std::string& folder, const std::string& tableName) {
    EXPECT_EQ(folder, DataFolder);
    // Putting tbl before the stored name gives the component's name, as in Box and tblBox. The
    // exception is Prefer, whose component is tblPreferences.
    EXPECT_FALSE(Module.Table("tbl" + (tableName == "Prefer" ? std::string("Preferences") : tableName))->Active())
        << "upgraded before it opens";
    upgraded.push_back(tableName);
  };
  std::string folder = DataFolder;
  ASSERT_TRUE(Module.OpenModuleTables(folder, false));
  EXPECT_EQ(upgraded,
            (std::vector<std::string>{"DocType", "LabelCategory", "NextID", "Prefer", "LabelName", "Folder", "Box",
                                      "Location", "DocCategory", "Period", "FolderContent", "Users", "BoxControl"}));

  // The handler is called by hand while the module object lives on, so its effects can be
  // inspected and the module started again.
  Module.DataModuleDestroy(&Module);
  for (TBriselTable* table : Tables()) EXPECT_FALSE(table->Active()) << table->Name();
  EXPECT_FALSE(Module.TablesOpen);
  EXPECT_FALSE(Module.CartaveloDB->Connected());
  EXPECT_FALSE(Module.AppSession->GetActive());

  // OpenTables has to reactivate the session and reconnect the database, both of which the handler
  // shut down.
  OpenTables(Module, amShared);
  EXPECT_TRUE(Module.AppSession->GetActive());
  // The restarted session must have strict change detection off, so the setting may not be lost
  // with the shutdown.
  EXPECT_FALSE(Module.AppSession->StrictChangeDetection());
  EXPECT_TRUE(Module.CartaveloDB->Connected());
  for (TBriselTable* table : Tables()) EXPECT_TRUE(table->Active()) << table->Name();
}

// ---------------------------------------------------------------------------
// Flushing after changes

TEST_F(AppDataModTablesTest, SuspendedFlushingKeepsChangesBufferedButClosingWritesThem) {
  MakeDatabase();
  // Exclusive tables keep their changes in the engine's buffers until they
  // are flushed; the file's bytes show whether a change reached it.
  OpenTables(Module, amRestricted);
  const std::string file = FileOf("LabelName", ".dat");
  // LabelID is the primary key and label names are unique, so the number moves on with each
  // insert: the first call stores 1 and Label 1 and leaves nextId at 2.
  int nextId = 1;
  const auto insertLabel = [&] {
    Module.tblLabelName->Append();
    Module.tblLabelName->FieldByName("LabelID")->SetAsInteger(nextId);
    Module.tblLabelName->FieldByName("LabelName")->SetAsString("Label " + std::to_string(nextId++));
    Module.tblLabelName->Post();
  };

  auto before = ReadWholeFile(file);
  insertLabel();
  EXPECT_NE(ReadWholeFile(file), before) << "flushed after the post";

  // From here on the flush after a post is skipped, and the file is expected to stay byte for byte
  // the same.
  Module.FlushSuspended = true;
  before = ReadWholeFile(file);
  insertLabel();
  EXPECT_EQ(ReadWholeFile(file), before) << "suspended: the change stays in the buffers";
  // BufferFlush obeys the suspension even when called directly, whereas BeforeClose below writes
  // in spite of it.
  Module.BufferFlush(Module.tblLabelName);
  EXPECT_EQ(ReadWholeFile(file), before);
  Module.BeforeClose(Module.tblLabelName);
  EXPECT_NE(ReadWholeFile(file), before) << "closing flushes regardless";

  before = ReadWholeFile(file);
  insertLabel();
  EXPECT_EQ(ReadWholeFile(file), before);
  // The third label was still in the buffers, so a close that skipped its flush would lose it. The
  // count of 3 after reopening proves that it did not.
  Module.tblLabelName->Close();
  EXPECT_NE(ReadWholeFile(file), before);
  Module.tblLabelName->Open();
  EXPECT_EQ(Module.tblLabelName->RecordCount(), 3);
}

TEST_F(AppDataModTablesTest, EveryTableFlushesAfterADeleteButNextIDAndPreferences) {
  MakeDatabase();
  OpenTables(Module, amRestricted);
  for (TBriselTable* table : Tables()) {
    SCOPED_TRACE(table->Name());
    // The file is named after the stored table, so TableName is used here and Name would give a
    // wrong path.
    const std::string file = FileOf(table->TableName(), ".dat");
    table->Append();
    // The text 1 suits every required column of these tables, whether integer or string, so one
    // loop can fill a valid row for any of them.
    for (int i = 0; i < table->Fields().Count(); ++i) {
      if (table->Fields().Fields(i)->Required()) table->Fields().Fields(i)->SetAsString("1");
    }
    table->Post();
    // The picture is taken after the post, so a later difference comes from the delete or from the
    // close.
    const auto before = ReadWholeFile(file);
    table->Delete();
    const bool flushed = ReadWholeFile(file) != before;
    // The delete reaches the file at once for eleven of the thirteen tables. The other two keep it
    // buffered until they close.
    EXPECT_EQ(flushed, table != Module.tblNextID && table != Module.tblPreferences);
    table->Close();
    EXPECT_NE(ReadWholeFile(file), before) << "closing writes the delete";
  }
}

TEST_F(AppDataModTablesTest, InsertsOfATransactionReachTheDiskAtItsCommitOnly) {
  MakeDatabase();
  // Every post flushes the table (FlushSuspended is off), shared or
  // exclusive; inside a transaction nothing is written before the commit,
  // so a sync there would cost a disk round trip a row for nothing.
  for (const TTableAccessMode mode : {amShared, amRestricted}) {
    SCOPED_TRACE(mode == amShared ? "shared" : "exclusive");
    OpenTables(Module, mode);
    // The second pass finds the rows of the first. That pass stores 1 + 20 labels, so the next
    // starts at number 22 and breaks no unique index.
    int nextId = Module.tblLabelName->RecordCount() + 1;
    const auto insertLabel = [&] {
      Module.tblLabelName->Append();
      Module.tblLabelName->FieldByName("LabelID")->SetAsInteger(nextId);
      Module.tblLabelName->FieldByName("LabelName")->SetAsString("Label " + std::to_string(nextId++));
      Module.tblLabelName->Post();
    };

    // The engine's counter keeps running across the whole process, so a fresh reading is taken
    // before each step and only differences are compared.
    long long before = brisel::OsFlushCalls();
    insertLabel();
    EXPECT_GT(brisel::OsFlushCalls(), before) << "a post outside a transaction reaches the disk";

    Module.CartaveloDB->StartTransaction();
    before = brisel::OsFlushCalls();
    for (int i = 0; i < 20; ++i) insertLabel();
    EXPECT_EQ(brisel::OsFlushCalls(), before) << "no sync before the commit";
    Module.CartaveloDB->Commit();
    EXPECT_GT(brisel::OsFlushCalls(), before) << "the commit syncs";
    // nextId is one past the last label stored, so 21 rows are expected after the first pass and
    // 42 after the second.
    EXPECT_EQ(Module.tblLabelName->RecordCount(), nextId - 1);
    // The tables are closed so that the next mode starts from closed tables and not from a switch.
    Module.CloseDatabase();
  }
}

// A post outside a transaction commits alone. Unsuspended, it and a commit
// sync what their crash safety needs and nothing more: the journal's
// before-image, each file they wrote, and the disarmed journal; the
// module's flush after the post finds nothing left to sync.
TEST_F(AppDataModTablesTest, UnderAFlushSuspensionAChangeSyncsNothingAndTheSuspensionsEndSyncsWhatItWrote) {
  MakeDatabase();
  OpenTables(Module, amShared);
  int nextId = 1;
  const auto insertLabel = [&] {
    Module.tblLabelName->Append();
    Module.tblLabelName->FieldByName("LabelID")->SetAsInteger(nextId);
    Module.tblLabelName->FieldByName("LabelName")->SetAsString("Label " + std::to_string(nextId++));
    Module.tblLabelName->Post();
  };
  // Runs the work and answers how many syncs it caused, as the difference of two counter readings.
  const auto syncsOf = [](const std::function<void()>& work) {
    const long long before = brisel::OsFlushCalls();
    work();
    return brisel::OsFlushCalls() - before;
  };
  // The first change of each table after its open also syncs its files as
  // the open found them.
  insertLabel();
  // This makes the first change to the NextID table, as the insert above does for LabelName, so
  // the exact counts below are free of the extra syncs that follow an open.
  GetNextID(Module, "Period");
  // The journal, the data and index files, the disarmed journal.
  constexpr long long InsertSyncs = 1 + 2 + 1;
  // The count is 4: one for the journal, two for the data and index files, one for the disarmed
  // journal.
  EXPECT_EQ(syncsOf(insertLabel), InsertSyncs) << "unsuspended, a post is durable when it stands";
  EXPECT_EQ(syncsOf([&] { GetNextID(Module, "Location"); }), InsertSyncs) << "a first next ID appends its row";
  // The Location key exists by now, so its row is edited. The table's one index is on TableName,
  // which does not change, so the count drops from 4 to 3.
  EXPECT_EQ(syncsOf([&] { GetNextID(Module, "Location"); }), 1 + 1 + 1)
      << "a next ID changes a column no index holds: the data file alone is written";
  {
    // Holding the suspension in an optional lets the test end it at a chosen point and measure the
    // syncs of that step.
    std::optional<TFlushSuspension> suspension(std::in_place, Module);
    // The first allocation appends the key's row, the second edits it.
    struct TCase {
      const char* What;
      std::function<void()> Work;
    };
    const std::vector<TCase> cases = {
        {"an insert", insertLabel},
        {"a first next ID", [&] { GetNextID(Module, "Folder"); }},
        {"a next ID", [&] { GetNextID(Module, "Folder"); }},
        {"a delete", [&] { Module.tblLabelName->Delete(); }},
    };
    // The order of the cases matters: the first Folder allocation must come before the second, and
    // the delete removes the label that the insert has just added.
    for (const TCase& change : cases) EXPECT_EQ(syncsOf(change.Work), 0) << change.What;

    // A commit stays durable even under the suspension, and five inserts in one transaction cost
    // the same 4 syncs as a single post.
    EXPECT_EQ(syncsOf([&] {
                TTransactionScope transaction(*Module.CartaveloDB);
                for (int i = 0; i < 5; ++i) insertLabel();
                transaction.Commit();
              }),
              InsertSyncs)
        << "a commit syncs";
    // This leaves an unsynced change behind, so that there is something the inner suspension could
    // wrongly sync and the outer one has to.
    insertLabel();
    EXPECT_EQ(syncsOf([&] { TFlushSuspension nested(Module); }), 0)
        << "an inner suspension's end leaves the outer one's changes unsynced";
    EXPECT_GT(syncsOf([&] { suspension.reset(); }), 0) << "the end of the suspension syncs what it wrote";
  }
  EXPECT_FALSE(Module.FlushSuspended);
  EXPECT_EQ(syncsOf(insertLabel), InsertSyncs) << "after the suspension a post is durable again";
  Module.tblLabelName->Refresh();
  // Ten labels were inserted: two before the suspension, seven under it and one after. That leaves
  // nextId at 11, and with one row deleted 9 remain.
  EXPECT_EQ(Module.tblLabelName->RecordCount(), nextId - 2) << "every insert but the deleted row stands";
}

// The engine rolls a transaction back whole when a statement in it cannot
// be taken back alone, and says so (10234); a caller that went on after the
// error is told again at its commit, never answered as if its work stood.
TEST_F(AppDataModTablesTest, ACommitOfATransactionTheEngineRolledBackSaysSo) {
  MakeDatabase();
  OpenTables(Module, amShared);
  std::int32_t code = 0;
  try {
    // The scope object lives inside the try block, so it is already destroyed when the handler
    // runs.
    TTransactionScope transaction(*Module.CartaveloDB);
    for (int id = 1; id <= 2; ++id) {
      Module.tblLabelName->Append();
      Module.tblLabelName->FieldByName("LabelID")->SetAsInteger(id);
      Module.tblLabelName->FieldByName("LabelName")->SetAsString("Label " + std::to_string(id));
      Module.tblLabelName->Post();
    }
    // As after a take-back that failed.
    Module.CartaveloDB->DataDirectory()->Rollback(false);
    // The engine is out of the transaction while the scope object still believes in it, which is
    // the state its Commit has to detect.
    EXPECT_FALSE(Module.CartaveloDB->InTransaction());
    transaction.Commit();
  } catch (const brisel::EBriselEngineError& error) {
    code = error.ErrorCode;
  }
  // The code stays 0 if Commit returns normally, so a silent success fails here.
  EXPECT_EQ(code, brisel::BRISEL_TRANSROLLEDBACK);
  Module.tblLabelName->Refresh();
  // Both posts succeeded when they were made, yet neither row may remain, because the rollback
  // covers the whole transaction.
  EXPECT_EQ(Module.tblLabelName->RecordCount(), 0);
}

// ---------------------------------------------------------------------------
// Field descriptions

TEST_F(AppDataModTablesTest, FieldDescriptionsComeFromTheStoredDefinitions) {
  MakeDatabase();
  Module.CartaveloDB->SetConnected(true);
  // The tables are still closed, so the description can be read with a connected database alone.
  EXPECT_EQ(Module.GetFieldDescription("tblBox", "BoxNum"), "Box #");
  // A known field without a description gives empty text, while an unknown field throws, as
  // checked below.
  EXPECT_EQ(Module.GetFieldDescription("tblBox", "BoxID"), "");
  OpenTables(Module, amShared);
  EXPECT_EQ(Module.GetFieldDescription("tblLabelName", "LabelName"), "Label Name");
  try {
    Module.GetFieldDescription("tblBox", "X");
    FAIL() << "an unknown field has no description";
  } catch (const std::exception& error) {
    // The message names the component, tblBox, as the caller passed it, and not the stored table
    // Box.
    EXPECT_EQ(std::string(error.what()), "tblBox: Field 'X' not found");
  }
  EXPECT_THROW(Module.GetFieldDescription("qryBlank", "BoxNum"), EDataLayerError) << "not a table of the module";
}

}  // namespace
}  // namespace cartavelo
