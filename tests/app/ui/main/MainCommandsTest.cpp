// The box commands of the main window on real records: the delete
// decisions with their remembered answers, a multi-delete that another
// process keeps a box out of, the destroy command's store-until rule, and
// the check-out and check-in set-up, also when another workstation closed
// the check-out meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QItemSelectionModel>
#include <QTableView>
#include <algorithm>
#include <optional>

#include "app/data/TStorageBoxAudit.h"
#include "engine/components/BriselQuery.h"
#include "engine/lib/DateTime.h"
#include "platform/registry/Registry.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

constexpr const char* InitializationKey = "\\Software\\Quillan\\Cartavelo\\Initialization";
// Not to be confused with the ExplainDelete value under Initialization: this is a subkey holding
// the remembered answer to the delete explanation, as DontShow and ModalResult. The value, "Y" or
// "N", belongs to the destroy command.
constexpr const char* ExplainDeleteKey = "\\Software\\Quillan\\Cartavelo\\Initialization\\ExplainDelete";

std::string Setting(const char* key, const char* name) {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(key) || !settings.ValueExists(name)) return "<none>";
  return settings.ReadString(name);
}

// An empty optional means that the value must be absent, so one left by an earlier case is
// deleted. The helper returns void because ASSERT_TRUE needs that; a failed assertion leaves only
// the helper, not the test that called it.
void SetSetting(const char* key, const char* name, const std::optional<std::string>& value) {
  brisel::TRegistry settings;
  ASSERT_TRUE(settings.OpenKey(key, true));
  if (value) {
    settings.WriteString(name, *value);
  } else if (settings.ValueExists(name)) {
    settings.DeleteValue(name);
  }
}

class MainCommandsTest : public testing_support::MainWindowTest {
 protected:
  MainCommandsTest() { AddUser("tester", "A"); }

  // Counts the folders stored under the box's ID or under its negative: for box 7, those with
  // BoxID 7 or -7. A folder that outlives its box is thus still counted, and a result of 0 means
  // that no row is left under either number.
  std::int32_t FoldersIn(std::int32_t boxID) {
    auto query = Module->NewQuery("select count(*) as N from Folder where BoxID = " + std::to_string(boxID) +
                                  " or BoxID = " + std::to_string(-boxID));
    query->Open();
    const std::int32_t count = query->FieldByName("N")->AsInteger();
    query->Close();
    return count;
  }
  std::vector<std::string> Headings() const {
    std::vector<std::string> headings;
    for (const auto& message : Ui.Messages) headings.push_back(message.Heading);
    return headings;
  }
};

// Two decisions stand before a delete: the explanation, a message answered from Ui.Answers or from
// the registry, and then what to do with the folders, answered from Dialogs.FolderAnswers or from
// the kept FolderAsk. A No to the first or a Cancel to the second leaves the box and its folders
// alone.
TEST_F(MainCommandsTest, TheDeleteDecisionsAndTheirRememberedAnswers) {
  struct TCase {
    const char* Name;
    std::optional<std::string> RememberedExplain;  // "DontShow,ModalResult"
    // Two letters: whether to ask again, then the last answer. "N,Y" takes the folders along
    // without asking; a No given with "ask again" on is stored as "Y,N".
    std::optional<std::string> FolderAsk;
    std::vector<TModalResult> Answers;  // the explanation's
    std::vector<TDestroyFoldersAnswer> FolderAnswers;
    bool Deleted;
    std::int32_t FoldersLeft;  // of the destroyed box's two
    std::string FolderAskAfter;
    int FolderQuestions;
  };
  const TCase cases[] = {
      {"explanation answered No", std::nullopt, std::nullopt, {mrNo}, {}, false, 2, "<none>", 0},
      {"remembered No: nothing asked, nothing deleted", "1,7", std::nullopt, {}, {}, false, 2, "<none>", 0},
      {"folder question cancelled", std::nullopt, std::nullopt, {mrYes}, {{mrCancel, true}}, false, 2, "<none>", 1},
      {"folder question Yes, not again", std::nullopt, std::nullopt, {mrYes}, {{mrYes, false}}, true, 0, "N,Y", 1},
      {"folder question No, again", "1,6", "Y,Y", {}, {{mrNo, true}}, true, 2, "Y,N", 1},
      {"not asked: the kept Yes", "1,6", "N,Y", {}, {}, true, 0, "N,Y", 0},
      {"not asked: the kept No", "1,6", "N,N", {}, {}, true, 2, "N,N", 0},
  };
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case on a box of its own: a deleted box stays in the deleted
    // records under its ID.
    const std::string boxNumber = "A-" + std::to_string(++number);
    const std::int32_t box =
        SaveBox(boxNumber, "Old", 1, EncodeDate(2010, 1, 1), EncodeDate(2017, 1, 1), EncodeDate(2018, 1, 1));
    SaveFolder("One", 0, 0, 0, {}, box);
    SaveFolder("Two", 0, 0, 0, {}, box);
    // The explanation's remembered answer would carry over from one case to the next, so the
    // subkey goes before the case writes its own.
    brisel::TRegistry().DeleteKey(ExplainDeleteKey);
    if (c.RememberedExplain) {
      brisel::TRegistry settings;
      ASSERT_TRUE(settings.OpenKey(ExplainDeleteKey, true));
      // For "1,7" this writes DontShow 1, and the text after the comma, 7, becomes ModalResult.
      // The first part must be a single digit for the fixed positions to hold.
      settings.WriteInteger("DontShow", std::stoi(c.RememberedExplain->substr(0, 1)));
      settings.WriteInteger("ModalResult", std::stoi(c.RememberedExplain->substr(2)));
    }
    SetSetting(InitializationKey, "FolderAsk", c.FolderAsk);
    Ui.Messages.clear();
    Ui.Answers.assign(c.Answers.begin(), c.Answers.end());
    Dialogs.Calls.clear();
    Dialogs.FolderAnswers.assign(c.FolderAnswers.begin(), c.FolderAnswers.end());
    TfrmMain& window = OpenWindow();
    ASSERT_TRUE(window.Grid->SelectBox(box));
    ASSERT_TRUE(window.RunCommand("spdDelete"));
    const std::vector<std::string> left = BoxNumbers();
    EXPECT_EQ(std::find(left.begin(), left.end(), boxNumber) == left.end(), c.Deleted);
    EXPECT_EQ(FoldersIn(box), c.FoldersLeft);
    // The grid is checked apart from the records: a negative row means that the box is no longer
    // shown.
    EXPECT_EQ(window.Grid->Model->RowOf(box) < 0, c.Deleted);
    EXPECT_EQ(Setting(InitializationKey, "FolderAsk"),
              c.FolderAsk && c.FolderAskAfter == "<none>" ? *c.FolderAsk : c.FolderAskAfter);
    EXPECT_EQ(static_cast<int>(Dialogs.Calls.size()), c.FolderQuestions);
    // One message is the explanation itself. A remembered answer leaves none, so an unexpected
    // error message would fail the count as well.
    EXPECT_EQ(Ui.Messages.size(), c.RememberedExplain ? 0u : 1u);
    Window.reset();
  }
}

// One command meets a checked-out box, a destroyed one and a plain one, and all three go after a
// single confirmation; what becomes of the folders depends on each box's status.
TEST_F(MainCommandsTest, ThreeMarkedBoxesAreDeletedEachByItsStatus) {
  const std::int32_t out = SaveBox("A-1", "Out", 1, EncodeDate(2024, 1, 1), EncodeDate(2030, 1, 1));
  CheckOut(out);
  const std::int32_t destroyed =
      SaveBox("A-2", "Old", 1, EncodeDate(2010, 1, 1), EncodeDate(2017, 1, 1), EncodeDate(2018, 1, 1));
  const std::int32_t plain = SaveBox("A-3", "Plain", 1, EncodeDate(2024, 1, 1), EncodeDate(2030, 1, 1));
  const std::int32_t kept = SaveBox("A-4", "Kept", 1, EncodeDate(2024, 1, 1), EncodeDate(2030, 1, 1));
  for (const std::int32_t box : {out, destroyed, plain}) SaveFolder("Folder", 0, 0, 0, {}, box);
  // The kept Yes stands in for the folder question, so the destroyed box loses its folder with no
  // dialog opened.
  SetSetting(InitializationKey, "FolderAsk", "N,Y");
  Ui.Answers = {mrYes};
  TfrmMain& window = OpenWindow();
  // Rows 0 to 2 are A-1 to A-3. The range names only column 0; the Rows flag widens it to whole
  // rows.
  window.Grid->grdStorageBox->selectionModel()->select(
      QItemSelection(window.Grid->Model->index(0, 0), window.Grid->Model->index(2, 0)),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(window.RunCommand("spdDelete"));
  EXPECT_EQ(BoxNumbers(), (std::vector<std::string>{"A-4"}));
  EXPECT_TRUE(Dialogs.Calls.empty());
  // Only the destroyed box took its folder along; the others' folders stay,
  // taken out of their boxes.
  EXPECT_EQ(FoldersIn(destroyed), 0);
  EXPECT_EQ(FoldersIn(out), 1);
  EXPECT_EQ(FoldersIn(plain), 1);
  EXPECT_EQ(window.Grid->Model->rowCount(), 1);
  // The current row must have moved on to the box that is left.
  EXPECT_EQ(window.Grid->CurrentBoxID(), kept);
  EXPECT_TRUE(window.Action("spdUndo")->isEnabled());
}

TEST_F(MainCommandsTest, APartialMultiDeleteRefreshesTheGridAndSaysWhichBoxesWereKept) {
  SaveBox("A-1", "One", 1, EncodeDate(2024, 1, 1), EncodeDate(2030, 1, 1));
  const std::int32_t locked = SaveBox("A-2", "Two", 1, EncodeDate(2024, 1, 1), EncodeDate(2030, 1, 1));
  SaveBox("A-3", "Three", 1, EncodeDate(2024, 1, 1), EncodeDate(2030, 1, 1));
  // The lock has to belong to another process and last through the delete, so it is released only
  // at the end of the test.
  auto other = StartOtherProcess([this, locked] {
    TAppDBDataMod& module = OpenAsAnotherCopy();
    TStorageBoxRecClass box(module.Context());
    box.BoxID = locked;
    box.Load();
    return box.Lock("other");
  });
  ASSERT_TRUE(other->Succeeded());
  Ui.Answers = {mrYes};
  TfrmMain& window = OpenWindow();
  window.Grid->grdStorageBox->selectAll();
  // True says that the command ran, not that every box went; the box left out is reported by the
  // message.
  ASSERT_TRUE(window.RunCommand("spdDelete"));
  EXPECT_EQ(BoxNumbers(), (std::vector<std::string>{"A-2"}));
  EXPECT_EQ(window.Grid->Model->rowCount(), 1);
  ASSERT_FALSE(Ui.Messages.empty());
  EXPECT_EQ(Ui.Messages.back().Heading, "Storage Box Delete Error");
  EXPECT_EQ(Ui.Messages.back().Text, "These Storage Boxes were not deleted: A-2.");
  EXPECT_TRUE(other->Release());
}

// Two questions can come before the destroy form: the explanation, which ExplainDelete switches
// off, and a confirmation. A due box needs the confirmation only when the explanation is off; an
// early one needs it either way.
TEST_F(MainCommandsTest, DestroyingBeforeTheStoreUntilDateAlwaysAsks) {
  // Read once, so that the dates in the table are all counted from the same day. A Store Until
  // date of today already counts as due.
  const brisel::TDateTime today = brisel::LocalToday();
  struct TCase {
    const char* Name;
    brisel::TDateTime Until;
    std::optional<std::string> ExplainDelete;
    // The explanation is a dialog and takes its answer from Dialogs.FolderAnswers, while the
    // confirmation is a message answered from Ui.Answers.
    std::vector<TDestroyFoldersAnswer> Explanation;
    std::vector<TModalResult> Answers;
    std::vector<std::string> Headings;
    bool FormOpened;
  };
  const TCase cases[] = {
      {"due, explained: no second question", today - 1, std::nullopt, {{mrYes, true}}, {}, {}, true},
      {"due, explanation off: asked", today, "N", {}, {mrYes}, {"Destroy Storage Box ?"}, true},
      {"due, explanation off: No ends it", today, "N", {}, {mrNo}, {"Destroy Storage Box ?"}, false},
      {"early, explanation off: still asked",
       today + 30,
       "N",
       {},
       {mrYes},
       {"Destroy box before Store Until date?"},
       true},
      {"early, explained: asked as well",
       today + 30,
       "Y",
       {{mrYes, true}},
       {mrNo},
       {"Destroy box before Store Until date?"},
       false},
      {"explanation answered No", today - 1, std::nullopt, {{mrNo, false}}, {}, {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Leaves A-1 as the only box, so the command finds it without a row being selected first.
    Execute("DELETE FROM Box");
    const std::int32_t box = SaveBox("A-1", "Taxes", 1, EncodeDate(2000, 1, 1), c.Until);
    SetSetting(InitializationKey, "ExplainDelete", c.ExplainDelete);
    Ui.Messages.clear();
    Ui.Answers.assign(c.Answers.begin(), c.Answers.end());
    Dialogs.Calls.clear();
    Dialogs.FolderAnswers.assign(c.Explanation.begin(), c.Explanation.end());
    // The destroy form is cancelled: the test looks only at whether it opened.
    Dialogs.Answers = {mrCancel};
    TfrmMain& window = OpenWindow();
    ASSERT_TRUE(window.RunCommand("spdDestroy"));
    EXPECT_EQ(Headings(), c.Headings);
    const bool explained = !c.Explanation.empty();
    // Explanation and form each add one call, the form last. The early, explained case answered No
    // makes 1 + 0 = 1.
    ASSERT_EQ(Dialogs.Calls.size(), (explained ? 1u : 0u) + (c.FormOpened ? 1u : 0u));
    if (c.FormOpened) {
      EXPECT_EQ(Dialogs.Calls.back(), "BoxDestroy " + std::to_string(box));
    }
    if (explained) {
      // The choice to be asked again is stored even when the answer was No, as in the last case,
      // which leaves "N".
      EXPECT_EQ(Setting(InitializationKey, "ExplainDelete"), c.Explanation[0].AskAgain ? "Y" : "N");
    }
    Window.reset();
  }
}

// A check-out starts with control 0, having no audit record yet; a check-in must be handed the
// control ID of the box's open check-out.
TEST_F(MainCommandsTest, CheckOutAndCheckInAreSetUpOnTheBoxAndItsOpenCheckOut) {
  const std::int32_t plain = SaveBox("A-1", "Plain", 1, EncodeDate(2024, 1, 1), EncodeDate(2030, 1, 1));
  const std::int32_t out = SaveBox("A-2", "Out", 1, EncodeDate(2024, 1, 1), EncodeDate(2030, 1, 1));
  const std::int32_t control = CheckOut(out);
  TfrmMain& window = OpenWindow();
  ASSERT_TRUE(window.Grid->SelectBox(plain));
  ASSERT_TRUE(window.RunCommand("spdCheckOut"));
  ASSERT_TRUE(window.Grid->SelectBox(out));
  ASSERT_TRUE(window.RunCommand("spdCheckIn"));
  EXPECT_EQ(Dialogs.Calls,
            (std::vector<std::string>{"CheckOut " + std::to_string(plain) + " control 0",
                                      "CheckIn " + std::to_string(out) + " control " + std::to_string(control)}));
  // Both boxes are free again.
  for (const std::int32_t id : {plain, out}) {
    TStorageBoxRecClass box(Context());
    box.BoxID = id;
    box.Load();
    // A lock under another name succeeds only if the command gave up its own.
    EXPECT_TRUE(box.Lock("someone else"));
    EXPECT_TRUE(box.Unlock("someone else"));
  }
}

// The order matters: the window must still show the box as out when the other process checks it
// in, so a file is the signal between them.
TEST_F(MainCommandsTest, ACheckInThatAnotherWorkstationClosedEndsWithAMessage) {
  const std::int32_t out = SaveBox("A-2", "Out", 1, EncodeDate(2024, 1, 1), EncodeDate(2030, 1, 1));
  const std::int32_t control = CheckOut(out);
  // The other workstation checks the box in once this window shows it out.
  const std::string go = Scratch.Path + "go";
  auto other = StartOtherProcess([this, control, go] {
    TAppDBDataMod& module = OpenAsAnotherCopy();
    // Looks for the file every 500 microseconds, at most 60000 times, so it waits about 30 seconds
    // before going on without it.
    for (int wait = 0; wait < 60000 && !brisel::testing_support::PathExists(go); ++wait) usleep(500);
    TStorageBoxAuditRecClass audit(module.Context());
    audit.ControlID = control;
    audit.Load();
    if (!audit.Lock("other")) return false;
    audit.SetCheckInDate(EncodeDate(2024, 5, 1));
    return audit.Save("other");
  });
  TfrmMain& window = OpenWindow();
  ASSERT_TRUE(window.Grid->SelectBox(out));
  ASSERT_TRUE(window.Action("spdCheckIn")->isEnabled());
  // Written only after the window has offered the check-in. The assertion on the other process
  // then makes sure that its save is done before the command runs.
  brisel::testing_support::WriteWholeFile(go, {});
  ASSERT_TRUE(other->Succeeded());
  ASSERT_TRUE(window.RunCommand("spdCheckIn"));
  EXPECT_TRUE(Dialogs.Calls.empty());
  EXPECT_EQ(Headings(), (std::vector<std::string>{"Storage Box checked in"}));
  // The command also has to refresh the row: the status is empty and check-in is no longer
  // offered, though the test never refreshes the grid.
  EXPECT_EQ(window.Grid->CurrentStatus(), "");
  EXPECT_FALSE(window.Action("spdCheckIn")->isEnabled());
  EXPECT_TRUE(other->Release());
}

}  // namespace
}  // namespace cartavelo
