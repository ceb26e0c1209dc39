#include "app/data/TLabelName.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "tests/app/data/RecTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::Variant;
using testing_support::TRecordTablesTest;

// Another workstation that looks at the data folder on request: a process of
// its own, forked while this one's engine is idle, that makes its own data
// module for each question and lets go of the folder before it answers.
class TOtherWorkstation {
 public:
  explicit TOtherWorkstation(std::string folder) : Folder(std::move(folder)) {
    int channels[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, channels) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      close(channels[0]);
      Serve(channels[1]);
    }
    close(channels[1]);
    Channel = channels[0];
  }
  ~TOtherWorkstation() {
    if (Pid <= 0) return;
    const std::int32_t stop = 0;
    (void)!write(Channel, &stop, sizeof stop);
    close(Channel);
    int status = 0;
    waitpid(Pid, &status, 0);
  }
  TOtherWorkstation(const TOtherWorkstation&) = delete;
  TOtherWorkstation& operator=(const TOtherWorkstation&) = delete;

  // Whether it can open the label-name table (shared) now.
  bool CanOpenLabelNames() { return Ask(OpenQuestion) == 1; }
  // Whether the label-name semaphore slot is free now (it takes it and
  // gives it back at once).
  bool SlotIsFree(std::int32_t slot) { return Ask(slot) == 1; }

 private:
  static constexpr std::int32_t OpenQuestion = -1;

  std::int32_t Ask(std::int32_t question) {
    std::int32_t answer = -2;
    EXPECT_EQ(write(Channel, &question, sizeof question), static_cast<ssize_t>(sizeof question));
    EXPECT_EQ(read(Channel, &answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    EXPECT_GE(answer, 0) << "the other workstation could not answer";
    return answer;
  }

  [[noreturn]] void Serve(int channel) {
    for (std::int32_t question = 0; read(channel, &question, sizeof question) == sizeof question && question != 0;) {
      std::int32_t answer = 2;
      try {
        TAppDBDataMod module;
        module.CartaveloDB->SetDirectory(Folder);
        module.CartaveloDB->Open();
        module.AppSession->SetLockRetryCount(0);
        module.AppSession->SetLockWaitTime(0);
        TBriselTable& labels = *module.tblLabelName;
        try {
          labels.Open();
          answer = 1;
        } catch (const brisel::EBriselEngineError&) {
          answer = 0;
        }
        if (answer == 1 && question != OpenQuestion) {
          answer = labels.LockSemaphore(question) ? 1 : 0;
          if (answer == 1) labels.UnlockSemaphore(question);
        }
        labels.Close();
      } catch (...) {
        answer = -3;
      }
      if (write(channel, &answer, sizeof answer) != sizeof answer) break;
    }
    _exit(0);
  }

  std::string Folder;
  pid_t Pid = -1;
  int Channel = -1;
};

// The program's schema on the data folder, every table open, and the
// deleted-records module with its twins.
class LabelNameTest : public TRecordTablesTest {
 protected:
  LabelNameTest() {
    CreateTables(DataFolder, false, nullptr);
    OpenTablesAndTwins();
  }
  ~LabelNameTest() override { ReleaseWorkstationSlot(); }

  void OpenTablesAndTwins() {
    for (const TTableSchema& schema : AppTables()) {
      if (TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    Deleted = std::make_unique<TDeletedDataMod>();
    Deleted->DeletedSession->SetLockRetryCount(1);
    Deleted->DeletedSession->SetLockWaitTime(1);
  }
  // Lets go of the folder while run does its work (another process starts),
  // then opens it all again.
  void WithFolderLetGo(const std::function<void()>& run) {
    ReleaseWorkstationSlot();
    CloseModules();
    run();
    OpenModule();
    OpenTablesAndTwins();
  }

  TBriselTable& Labels() { return *Module->tblLabelName; }
  TBriselTable& LabelTwins() { return *Deleted->tblLabelNameDelete; }

  void AddLabel(std::int32_t id, std::string_view name, std::int32_t category = 0, bool active = true,
                std::optional<std::string> holder = std::nullopt) {
    TBriselTable& labels = Labels();
    labels.Append();
    labels.FieldByName("LabelID")->SetAsInteger(id);
    labels.FieldByName("LabelName")->SetAsString(name);
    labels.FieldByName("LabelCategoryID")->SetAsInteger(category);
    labels.FieldByName("ActiveFlag")->SetAsString(active ? "Y" : "N");
    Write(labels.FieldByName("LockedBy"), holder);
    labels.Post();
  }
  void AddCategory(std::int32_t id, std::string_view desc) {
    TBriselTable& categories = *Module->tblLabelCategory;
    categories.Append();
    categories.FieldByName("LabelCategoryID")->SetAsInteger(id);
    categories.FieldByName("CategoryDesc")->SetAsString(desc);
    categories.FieldByName("ActiveFlag")->SetAsString("Y");
    categories.Post();
  }

  // The row of the label: its name and LockedBy (none for null); none when
  // the row is gone.
  struct TLabelRow {
    std::string Name;
    std::optional<std::string> Holder;
    bool operator==(const TLabelRow&) const = default;
  };
  std::optional<TLabelRow> LabelRow(std::int32_t id) {
    TBriselTable& labels = Labels();
    labels.SetIndexName("");
    labels.Refresh();
    if (!labels.FindKeyValues({Variant(id)})) return std::nullopt;
    const brisel::TField* holder = labels.FieldByName("LockedBy");
    return TLabelRow{labels.FieldByName("LabelName")->AsString(),
                     holder->IsNull() ? std::nullopt : std::optional<std::string>(holder->AsString())};
  }
  std::vector<std::int32_t> IdsIn(TBriselTable& table, std::string_view idField) {
    std::vector<std::int32_t> ids;
    table.SetIndexName("");
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName(idField)->AsInteger());
    return ids;
  }
  std::vector<std::int32_t> LabelIds() { return IdsIn(Labels(), "LabelID"); }
  std::vector<std::int32_t> TwinLabelIds() { return IdsIn(LabelTwins(), "LabelID"); }

  TLabelNameRecClass Label;
};

// --- load, save, lock

TEST_F(LabelNameTest, LoadCopiesTheRowAndAMissingRowRaisesWithItsID) {
  AddCategory(3, "Vendors");
  AddLabel(7, "Acme & Sons", 3, false, "ann");
  Label.LabelID = 7;
  Label.Load();
  EXPECT_EQ(Label.LabelName, "Acme & Sons");
  EXPECT_EQ(Label.LabelCategoryID, 3);
  EXPECT_FALSE(Label.ActiveFlag);
  EXPECT_EQ(Label.LockHolder, "ann");
  EXPECT_FALSE(Label.Modified);
  EXPECT_EQ(Label.GetCategoryDesc(), "Vendors");

  Label.LabelID = 8;
  try {
    Label.Load();
    FAIL() << "no error";
  } catch (const ERecNotFoundError& error) {
    EXPECT_STREQ(error.what(), "Could not locate the Label Name record for LabelID 8.");
  }
  EXPECT_EQ(Label.LabelName, "") << "cleared first";
  EXPECT_TRUE(Label.ActiveFlag);
}

TEST_F(LabelNameTest, CategoryDescriptionFallsBackForNoneAndForAMissingCategory) {
  AddCategory(3, "Vendors");
  struct TCase {
    std::int32_t Category;
    std::string Expected;
  };
  for (const TCase& c :
       std::vector<TCase>{{0, "<No Label Name Category>"}, {3, "Vendors"}, {4, "<No Label Name Category>"}}) {
    Label.LabelCategoryID = c.Category;
    EXPECT_EQ(Label.GetCategoryDesc(), c.Expected) << c.Category;
  }
}

TEST_F(LabelNameTest, TheFirstChangeLocksTheRowAndSaveWritesItAndEmptiesLockedBy) {
  AddLabel(7, "Acme");
  Label.LabelID = 7;
  Label.Load();
  Label.SetLabelName("Acme");  // no change: no lock
  EXPECT_EQ(LabelRow(7), (TLabelRow{"Acme", std::nullopt}));
  Label.SetLabelName("Acme Ltd");
  EXPECT_TRUE(Label.GetModified());
  EXPECT_EQ(LabelRow(7), (TLabelRow{"Acme", "tester"})) << "locked for the current user";
  Label.SetActiveFlag(false);
  Label.SetLabelCategoryID(2);
  ASSERT_TRUE(Label.Save("tester"));
  EXPECT_FALSE(Label.Modified);
  EXPECT_TRUE(AppState().DataChanged);
  EXPECT_EQ(LabelRow(7), (TLabelRow{"Acme Ltd", std::nullopt}));
  TLabelNameRecClass again;
  again.LabelID = 7;
  again.Load();
  EXPECT_FALSE(again.ActiveFlag);
  EXPECT_EQ(again.LabelCategoryID, 2);
  EXPECT_TRUE(Ui.Messages.empty());

  AppState().DataChanged = false;
  EXPECT_TRUE(again.Save("tester")) << "nothing to save";
  EXPECT_FALSE(AppState().DataChanged);
}

TEST_F(LabelNameTest, ANewLabelTakesTheNextIDAndItsLockOnlyRecordsTheHolder) {
  AddLabel(4, "Older");
  EXPECT_TRUE(Label.Lock("tester"));
  EXPECT_EQ(Label.LockHolder, "tester");
  Label.SetLabelName("Newer");
  ASSERT_TRUE(Label.Save("tester"));
  EXPECT_EQ(Label.LabelID, 5);
  EXPECT_EQ(LabelRow(5), (TLabelRow{"Newer", std::nullopt}));
  EXPECT_TRUE(Label.Unlock("tester"));
  EXPECT_EQ(LabelRow(4), (TLabelRow{"Older", std::nullopt}));
}

TEST_F(LabelNameTest, ANameInUseInAnyCaseRaisesAndTheObjectCanBeSavedUnderAnotherName) {
  AddLabel(1, "Acme");
  AddLabel(2, "Bolt");
  struct TCase {
    std::int32_t Id;  // 0: a new label
    std::string Name;
  };
  for (const TCase& c : std::vector<TCase>{{0, "ACME"}, {0, "acme"}, {2, "aCmE"}}) {
    SCOPED_TRACE(c.Name + " for " + std::to_string(c.Id));
    TLabelNameRecClass label;
    label.LabelID = c.Id;
    label.Load();
    label.SetLabelName(c.Name);
    try {
      label.Save("tester");
      FAIL() << "no error";
    } catch (const EDupLabelNameError& error) {
      EXPECT_STREQ(error.what(), "This Label Name has already been used.  Please try another one.");
    }
    EXPECT_EQ(label.LabelID, c.Id) << "a failed save keeps the ID it had";
    EXPECT_TRUE(label.Modified);
    EXPECT_EQ(Labels().State(), brisel::TDataSetState::dsBrowse);
    // The user corrects the name and saves again: the same row, or one new row.
    label.SetLabelName(c.Name + " 2");
    ASSERT_TRUE(label.Save("tester"));
    EXPECT_EQ(LabelRow(label.LabelID), (TLabelRow{c.Name + " 2", std::nullopt}));
    EXPECT_TRUE(Ui.Messages.empty());
    if (c.Id == 0) Labels().Delete();
  }
  EXPECT_EQ(LabelIds(), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(LabelNameTest, SavingARowThatWentMeanwhileAsksBeforeItIsMadeAgain) {
  for (const TModalResult answer : {mrNo, mrYes}) {
    SCOPED_TRACE(answer == mrYes ? "yes" : "no");
    AddLabel(9, "Gone soon");
    Label.LabelID = 9;
    Label.Load();
    Label.SetLabelName("Back again");
    ASSERT_TRUE(Labels().FindKeyValues({Variant(9)}));
    Labels().Delete();
    Ui.Messages.clear();
    Ui.Answers = {answer};
    EXPECT_EQ(Label.Save("tester"), answer == mrYes);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Label Name record is missing");
    EXPECT_EQ(Ui.Messages[0].Text,
              "The Label Name record no longer exists in the database. Do you want to re-create the record?");
    EXPECT_EQ(Ui.Messages[0].Kind, mkConfirmation);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo);
    if (answer == mrYes) {
      EXPECT_EQ(LabelRow(9), (TLabelRow{"Back again", std::nullopt}));
    } else {
      EXPECT_EQ(LabelRow(9), std::nullopt);
    }
  }
}

TEST_F(LabelNameTest, SaveRefusesWhenTheLockWasTakenOver) {
  AddLabel(7, "Acme");
  Label.LabelID = 7;
  Label.Load();
  Label.SetLabelName("Acme Ltd");
  TBriselTable& other = *NewTable(*Module, "tblLabelNameOther", "LabelName");
  other.Open();
  ASSERT_TRUE(other.FindKeyValues({Variant(7)}));
  other.Edit();
  other.FieldByName("LockedBy")->SetAsString("*ann");
  other.Post();
  EXPECT_FALSE(Label.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");
  EXPECT_EQ(LabelRow(7), (TLabelRow{"Acme", "*ann"}));
}

}  // namespace
}  // namespace cartavelo
