// The deleted-records module: its components and their settings, the
// in-memory twins it makes and opens (compared with the twins written out
// here by hand), their unique indexes, the private folder it picks, a twin
// that cannot be opened, and the emptying when the module ends.
#include "app/data/DelDataMod.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/AppState.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/EngineError.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/app/data/SchemaTestSupport.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using testing_support::ReadTable;
using testing_support::TableOptionsText;
using testing_support::TTableText;

// The columns as "Name Type [req]" items of one ", " separated line.
std::vector<std::string> Columns(std::string_view line) {
  // The last item ends at the end of the line, because min turns a failed find into the line's
  // size; start then lands two past it and ends the loop. "A I, B S1" has 9 characters: the first
  // pass takes "A I" and moves start to 5, the second takes "B S1" and moves it to 11. An empty
  // line gives one empty item, not none.
  std::vector<std::string> columns;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = std::min(line.find(", ", start), line.size());
    columns.emplace_back(line.substr(start, end - start));
    start = end + 2;
  }
  return columns;
}

// Pairs the name of a table component with what ReadTable must give for it. The place in the list
// counts too: entry i must be the module's component i + 1.
struct TExpectedTwin {
  std::string Component;
  TTableText Table;
};

// In the module's component order.
const std::vector<TExpectedTwin> ExpectedTwins = {
    {"tblDocTypeDelete",
     {"DeletedDocType",
      TableOptionsText("Document Types"),
      Columns("DocTypeID I req, TypeDesc S30, Retention F, RetentionPeriod S1, DocCategoryID I, ActiveFlag S1, "
              "DeletedBy S30"),
      {"- DocTypeID primary", "Docs TypeDesc unique-nocase"}}},
    {"tblLabelCategoryDelete",
     {"DeletedLabelCategory",
      TableOptionsText("Label Name Categories"),
      Columns("LabelCategoryID I req, CategoryDesc S30, ActiveFlag S1, DeletedBy S30"),
      {"- LabelCategoryID primary", "Categories CategoryDesc unique-nocase"}}},
    {"tblLabelNameDelete",
     {"DeletedLabelName",
      TableOptionsText("Label Names"),
      Columns("LabelID I req, LabelName S50, LabelCategoryID I, ActiveFlag S1, DeletedBy S30"),
      {"- LabelID primary", "Names LabelName unique-nocase full"}}},
    {"tblFolderDelete",
     {"DeletedFolder",
      TableOptionsText("File Folders"),
      Columns("FolderID I req, DocCategoryID I, DocTypeID I, PeriodID I, FolderDesc S50, BoxID I, ShreadedFlag B, "
              "Comments M, DeletedBy S30"),
      {"- FolderID primary", "FolderPeriod FolderID;PeriodID unique-nocase"}}},
    {"tblFolderContentDelete",
     {"DeletedFolderContent",
      TableOptionsText("Folder Contents"),
      Columns("FolderID I req, LabelID I req, PeriodID I, DocTypeID I, DocCategoryID I, DeletedBy S30"),
      {"- FolderID;LabelID primary"}}},
    {"tblBoxDelete",
     {"DeletedBox",
      TableOptionsText("Storage Boxes"),
      Columns("BoxID I req, BoxNum S10, BoxDesc S50, LocationID I, CreateDate D, CreatedBy S30, ShreadDate D, "
              "DateShreaded D, ShreadedBy S30, UpdatedBy S30, UpdatedWhen DT, Comments M, DeletedBy S30"),
      {"- BoxID primary", "Boxes BoxNum unique-nocase"}}},
    {"tblDocCategoryDelete",
     {"DeletedDocCategory",
      TableOptionsText("Document Categories"),
      Columns("DocCategoryID I req, CategoryDesc S30, ActiveFlag S1, DeletedBy S30"),
      {"- DocCategoryID primary", "Categories CategoryDesc unique-nocase"}}},
    {"tblLocationDelete",
     {"DeletedLocation",
      TableOptionsText("Box Storage Locations"),
      Columns("LocationID I req, LocationDesc S50, ActiveFlag S1, DeletedBy S30"),
      {"- LocationID primary", "Locations LocationDesc unique-nocase full"}}},
    {"tblPeriodDelete",
     {"DeletedPeriod",
      TableOptionsText("Folder Periods"),
      Columns("PeriodID I req, PeriodDesc S20, ActiveFlag S1, DeletedBy S30"),
      {"- PeriodID primary", "Periods PeriodDesc unique-nocase"}}},
    {"tblUsersDelete",
     {"DeletedUsers",
      TableOptionsText("Cartavelo Users"),
      Columns("UserID I req, UserName S30, UserAccess S1, DeletedBy S30"),
      {"- UserID primary", "UserName UserName unique-nocase"}}},
    {"tblBoxControlDelete",
     {"DeletedBoxControl",
      TableOptionsText("Storage Box Audit Control"),
      Columns("ControlID I req, BoxID I, CheckOutDate D, CheckedOutTo S30, CheckedOutBy S30, CheckedOutWhen DT, "
              "CheckInDate D, CheckedInBy S30, CheckedInWhen DT, Comments M, DeletedBy S30"),
      {"- ControlID primary"}}},
};

using DelDataModTest = testing_support::AppDataTest;

// DeletedBy is written as an empty text, so the row differs from others only in its ID and box
// number. Post may throw on a duplicate, and the caller then has to cancel the row.
void AddDeletedBox(TBriselTable& boxes, std::int32_t id, std::string_view boxNum) {
  boxes.Append();
  boxes.FieldByName("BoxID")->SetAsInteger(id);
  boxes.FieldByName("BoxNum")->SetAsString(boxNum);
  boxes.FieldByName("DeletedBy")->SetAsString("");
  boxes.Post();
}

// Rows of a twin as a table of its own on "Memory" sees them.
std::int32_t MemoryRowCount(std::string_view tableName) {
  // This table names no session, while the module's own tables use "DelSession". It therefore
  // needs no live module, and the rows can be counted after one has ended.
  TBriselTable table;
  table.SetDatabaseName("Memory");
  table.SetTableName(tableName);
  table.Open();
  return table.RecordCount();
}

// Table is checked here as a lookup by component name, which the later tests rely on without
// testing its result for null.
TEST_F(DelDataModTest, TheModuleMakesItsComponentsInOrderWithTheirSettings) {
  {
    // The inner block ends the module before the last check, which needs the global pointer to be
    // back at null.
    TDeletedDataMod module{State, Ui};
    EXPECT_EQ(DeletedDataMod, &module);
    // An assertion that stops the test, since the loop below indexes the components: the session
    // at 0 and the 11 twins at 1 to 11, 12 in all.
    ASSERT_EQ(module.ComponentCount(), 1 + static_cast<int>(ExpectedTwins.size()));
    EXPECT_EQ(module.Components(0), module.DeletedSession);
    for (std::size_t i = 0; i < ExpectedTwins.size(); ++i) {
      // The cast gives null for a component of another kind, so a wrong order stops at the next
      // line instead of reading a wrong object.
      const auto* table = dynamic_cast<TBriselTable*>(module.Components(static_cast<int>(i) + 1));
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->Name(), ExpectedTwins[i].Component);
      EXPECT_EQ(table->TableName(), ExpectedTwins[i].Table.Name);
      EXPECT_EQ(table->DatabaseName(), "Memory");
      EXPECT_EQ(table->SessionName(), "DelSession");
      EXPECT_FALSE(table->AutoDisplayLabels());
      EXPECT_FALSE(table->CopyOnAppend());
      EXPECT_EQ(module.Table(ExpectedTwins[i].Component), table);
    }
    // The lookup ignores case, and gives null both for a component that is no table, such as the
    // session, and for a name the module does not have.
    EXPECT_EQ(module.Table("TBLBOXDELETE"), module.tblBoxDelete);
    EXPECT_EQ(module.Table("DeletedSession"), nullptr);
    EXPECT_EQ(module.Table("tblBox"), nullptr);

    const brisel::TBriselSession& session = *module.DeletedSession;
    EXPECT_EQ(session.SessionName(), "DelSession");
    EXPECT_FALSE(session.KeepConnections);
    EXPECT_EQ(session.LockRetryCount(), 15);
    EXPECT_EQ(session.LockWaitTime(), 100);
    EXPECT_EQ(session.LockProtocol(), brisel::TBriselLockProtocol::lpOptimistic);
    EXPECT_EQ(session.ProgressSteps(), 20);
    EXPECT_EQ(session.SessionType(), brisel::TBriselSessionType::stLocal);
    EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(session.RemotePort(), 12001);
    EXPECT_EQ(session.RemoteTimeout(), 300);
    EXPECT_EQ(session.RemotePingInterval(), 60);
    EXPECT_TRUE(Ui.Messages.empty());
    EXPECT_FALSE(State.ExitRequested);
  }
  EXPECT_EQ(DeletedDataMod, nullptr);
}

TEST_F(DelDataModTest, EveryTwinIsOpenEmptyAndShapedAsItsTableWithoutLockedBy) {
  TDeletedDataMod module{State, Ui};
  for (const TExpectedTwin& twin : ExpectedTwins) {
    // The dereference holds only while each Component name above matches one of the module's
    // tables, as Table gives null for an unknown name.
    TBriselTable& table = *module.Table(twin.Component);
    EXPECT_TRUE(table.Active()) << twin.Component;
    // Shared opening is what lets MemoryRowCount open the same twin beside the module.
    EXPECT_FALSE(table.Exclusive()) << twin.Component;
    EXPECT_TRUE(table.IsEmpty()) << twin.Component;
    EXPECT_EQ(ReadTable(table), twin.Table);
  }
}

TEST_F(DelDataModTest, TheBoxNumberOfADeletedBoxIsUniqueWhateverItsCase) {
  struct TCase {
    std::string First;
    std::string Second;
    bool Duplicate;
  };
  const TCase cases[] = {{"B-1", "B-1", true}, {"B-1", "b-1", true}, {"B-1", "B-2", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.First + " then " + c.Second);
    // A module for each case: the one before has emptied its twins on ending, so box ID 1 is free
    // again and only the two box numbers can collide.
    TDeletedDataMod module{State, Ui};
    TBriselTable& boxes = *module.tblBoxDelete;
    AddDeletedBox(boxes, 1, c.First);
    // Stays 0 when the second Post succeeds, so one comparison after the try covers both outcomes.
    std::int32_t code = 0;
    try {
      AddDeletedBox(boxes, 2, c.Second);
    } catch (const brisel::EBriselEngineError& error) {
      code = error.ErrorCode;
      EXPECT_EQ(error.IndexName, "Boxes");
      // Drops the refused row, which would otherwise still be under edit when the rows are
      // counted.
      boxes.Cancel();
    }
    // "B-1" then "b-1" must give 9729 and leave one row; "B-1" then "B-2" gives 0 and leaves two.
    EXPECT_EQ(code, c.Duplicate ? 9729 : 0);
    EXPECT_EQ(boxes.RecordCount(), c.Duplicate ? 1 : 2);
  }
}

TEST_F(DelDataModTest, TheTwinsAreEmptiedWhenTheModuleEnds) {
  {
    // Two twins get rows, so that emptying just one of them would not pass.
    TDeletedDataMod module{State, Ui};
    AddDeletedBox(*module.tblBoxDelete, 1, "B-1");
    module.tblUsersDelete->Append();
    module.tblUsersDelete->FieldByName("UserID")->SetAsInteger(4);
    module.tblUsersDelete->FieldByName("UserName")->SetAsString("ann");
    module.tblUsersDelete->Post();
    // Shows that the separate table does see the module's row; without this, the zero counts after
    // the block would not prove that anything was emptied.
    EXPECT_EQ(MemoryRowCount("DeletedBox"), 1);
  }
  // The tables still open here although the module is gone: its end removes the rows, not the
  // tables.
  EXPECT_EQ(MemoryRowCount("DeletedBox"), 0);
  EXPECT_EQ(MemoryRowCount("DeletedUsers"), 0);

  // The next module of the run starts with empty twins again.
  TDeletedDataMod module{State, Ui};
  EXPECT_TRUE(module.tblBoxDelete->IsEmpty());
  EXPECT_TRUE(module.tblUsersDelete->IsEmpty());
}

TEST_F(DelDataModTest, ThePrivateFolderIsTheUsersOwnElseTheTemporaryFolder) {
  {
    TDeletedDataMod module{State, Ui};
    // TMPDIR counts only when it is an absolute path: "/var/tmp" is taken as it stands, while
    // "tmp", an empty value or no value gives "/tmp".
    const char* tmp = std::getenv("TMPDIR");
    EXPECT_EQ(module.DeletedSession->PrivateDir(), (tmp != nullptr && *tmp == '/') ? std::string(tmp) : "/tmp");
  }
  // Written only after the first module was checked, because this setting goes before TMPDIR. The
  // folder is picked when a module is made, so a second module is needed to see the change.
  brisel::TRegistry settings;
  ASSERT_TRUE(settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Folders", true));
  settings.WriteString("AppTempFolder", Scratch.Path);
  TDeletedDataMod module{State, Ui};
  EXPECT_EQ(module.DeletedSession->PrivateDir(), Scratch.Path);
}

TEST_F(DelDataModTest, ATwinThatCannotBeOpenedEndsTheRunAndTheOthersStillOpen) {
  { TDeletedDataMod made{State, Ui}; }
  // The short-lived module above has created the twins, which outlast it, so this table can open
  // DeletedFolder exclusively and keep the next module from opening it. It is declared before that
  // module and so stays open for the module's whole life.
  TBriselTable holder;
  holder.SetDatabaseName("Memory");
  holder.SetTableName("DeletedFolder");
  holder.SetExclusive(true);
  holder.Open();

  // Set beforehand so that the check for false below proves that the failure path turns the busy
  // cursor off.
  Ui.Busy = true;
  TDeletedDataMod module{State, Ui};
  // Exactly one message means that just the held twin failed; the size must be right before the
  // first message is read.
  ASSERT_EQ(Ui.Messages.size(), 1u);
  const testing_support::TShownMessage& shown = Ui.Messages[0];
  EXPECT_EQ(shown.Heading, "Deleted record file error");
  const std::string start =
      "Unsuccessful attempt to create the DeletedFolder table to be used for holding deleted records.  Please contact "
      "Quillan Duziderov and inform them of the following error:\n\n";
  // Only the fixed beginning is compared, since what follows is the engine's own wording; the next
  // check asks merely that some text does follow.
  EXPECT_EQ(shown.Text.substr(0, start.size()), start);
  EXPECT_GT(shown.Text.size(), start.size()) << "the engine's message follows";
  EXPECT_EQ(shown.Kind, mkError);
  EXPECT_EQ(shown.Buttons, mbOK);
  EXPECT_FALSE(Ui.Busy);
  // The failure does not throw out of the constructor: it sets the exit flag and asks once for
  // termination, and the module remains usable for the checks below.
  EXPECT_TRUE(State.ExitRequested);
  EXPECT_EQ(Ui.TerminateRequests, 1);
  EXPECT_FALSE(module.tblFolderDelete->Active());
  // tblFolderContentDelete comes directly after the failing twin and tblBoxControlDelete is the
  // last one, so the two together show that the loop ran to its end.
  EXPECT_TRUE(module.tblFolderContentDelete->Active()) << "the loop goes on after the failing twin";
  EXPECT_TRUE(module.tblBoxControlDelete->Active());
}

}  // namespace
}  // namespace cartavelo
