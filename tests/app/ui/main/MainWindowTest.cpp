// The main window as a user meets it: the start-up tick and its refusal
// while another process holds the backup semaphore, the rights of each
// access level (checked by the commands themselves), the box grid's rows,
// sort orders and command states, and the layout that comes back.
#include "app/ui/main/MainWindow.h"

#include <gtest/gtest.h>

#include <QTableView>
#include <QTest>
#include <optional>

#include "app/data/TPrefer.h"
#include "app/ui/widgets/QSHeaderDesign.h"
#include "engine/components/BriselTable.h"
#include "platform/registry/Registry.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

std::string Setting(const char* key, const char* name) {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(key) || !settings.ValueExists(name)) return "<none>";
  return settings.ReadString(name);
}

class MainWindowStartTest : public testing_support::MainWindowTest {};

// A user and a box are on file before the start, so the empty grid checked below comes from the
// refusal and not from an empty table.
TEST_F(MainWindowStartTest, AStartWhileAnotherProcessHoldsTheBackupSemaphoreIsRefusedWithoutCloseWork) {
  AddUser("tester", "A");
  SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
  // StartOtherProcess closes this process's modules, starts the child and opens them again, so
  // Module and Deleted are new objects afterwards. The lambda runs in the child on a module of its
  // own, and the semaphore stays taken until Release.
  auto backup = StartOtherProcess([this] { return OpenAsAnotherCopy().tblPreferences->LockSemaphore(1); });
  ASSERT_TRUE(backup->Succeeded());

  // Without the tick the window has only had its FirstActivation, which leaves room to change a
  // setting and show the window before TimerTimer is called by hand.
  TfrmMain& window = OpenWindow(false);
  // With bpAlways, close work would ask about a backup. The count of exactly one message below
  // therefore also shows that the refused start asked nothing on its way out.
  window.Settings.BackupPromptSetting = bpAlways;
  window.show();
  window.TimerTimer();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo database unavailable");
  EXPECT_EQ(Ui.Messages[0].Text,
            "A Backup or Restore of the Cartavlo database is in progress.  Please try again later.");
  EXPECT_FALSE(window.Started);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.Grid->Model->rowCount(), 0);
  // No backup question, nothing saved: the start never began.
  EXPECT_EQ(Setting("\\Software\\Quillan\\Cartavelo\\Initialization", "StartupState"), "<none>");
  // MainSort is written when a started window closes, so its absence shows that the refused window
  // did not save its layout over an earlier one.
  EXPECT_EQ(Setting("\\Software\\Quillan\\Cartavelo\\State", "MainSort"), "<none>");
  EXPECT_TRUE(backup->Release());
}

// The slot is given back first, so the nonzero slot found afterwards must have been taken by the
// window's own start and not left over from the fixture.
TEST_F(MainWindowStartTest, AStartTakesThisWorkstationsSlotAndFillsTheGrid) {
  AddUser("tester", "A");
  SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
  ReleaseWorkstationSlot(*Module);
  TfrmMain& window = OpenWindow();
  EXPECT_TRUE(window.Started);
  EXPECT_NE(WorkstationSlot(*Module), 0);
  EXPECT_EQ(window.Grid->Model->rowCount(), 1);
  EXPECT_EQ(window.Grid->CurrentRow(), 0);
  EXPECT_TRUE(Ui.Messages.empty());
}

// SampleMode is set before the window is built, in both directions, so the caption and menu texts
// are shown to follow the state at opening. OpenWindow replaces the fixture's window, which means
// the reference from the previous turn is dead once the next turn opens its own.
TEST_F(MainWindowStartTest, SampleModeSetsTheCaptionAndTheRestoreItem) {
  AddUser("tester", "A");
  for (const bool sample : {true, false}) {
    State.SampleMode = sample;
    TfrmMain& window = OpenWindow();
    EXPECT_EQ(window.windowTitle(), sample ? "Cartavelo - Sample Data" : "Cartavelo");
    EXPECT_EQ(window.Action("mnuFileRestore")->text(), sample ? "&Reset Sample Data..." : "&Restore from Backup...");
    EXPECT_EQ(window.Action("mnuFileBackup")->isVisible(), !sample);
  }
}

// ShowTips reads the opposite way to its name: "1" keeps the tips away, while "0" or no value lets
// them show. A missing FirstTime marks the first run and outranks that, so the first case shows no
// tips although ShowTips is missing as well.
TEST_F(MainWindowStartTest, TheTipsShowAtStartUnlessItIsTheFirstRunOrTheyAreOff) {
  AddUser("tester", "A");
  // StayOn is what the scripted tip window answers when it closes. Answering false switches the
  // tips off, which the program follows with a message, so Headings holds "Tip of the Day" for
  // that case only.
  struct TCase {
    const char* Name;
    std::optional<std::string> FirstTime, ShowTips;
    bool StayOn;
    bool TipsShown;
    std::vector<std::string> Headings;
  };
  const TCase cases[] = {
      {"first run: the tutorial, no tips", std::nullopt, std::nullopt, true, false, {}},
      {"later run: tips", "N", std::nullopt, true, true, {}},
      {"tips switched off there", "N", "0", false, true, {"Tip of the Day"}},
      {"tips off", "N", "1", true, false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    brisel::TRegistry settings;
    ASSERT_TRUE(settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Initialization", true));
    // Both values are put in place for each case, by writing or by deleting. The fixture's
    // constructor stores ShowTips "1" and every start leaves FirstTime "N", so a case that needs a
    // value missing has to remove it.
    for (const auto& [name, value] : {std::pair{"FirstTime", c.FirstTime}, std::pair{"ShowTips", c.ShowTips}}) {
      if (value) {
        settings.WriteString(name, *value);
      } else if (settings.ValueExists(name)) {
        settings.DeleteValue(name);
      }
    }
    // The fixture's records pile up over the whole test, so calls and messages are emptied before
    // each start; otherwise the tips of case two would be counted again in case three.
    Dialogs.Calls.clear();
    Dialogs.TipsStayOn = c.StayOn;
    Ui.Messages.clear();
    OpenWindow();
    EXPECT_EQ(Dialogs.Calls, c.TipsShown ? std::vector<std::string>{"Tips"} : std::vector<std::string>{});
    std::vector<std::string> headings;
    for (const auto& message : Ui.Messages) headings.push_back(message.Heading);
    EXPECT_EQ(headings, c.Headings);
    // This holds after the first run too: that start writes the "N" itself, so the next one counts
    // as a later run.
    EXPECT_EQ(Setting("\\Software\\Quillan\\Cartavelo\\Initialization", "FirstTime"), "N");
  }
}

// The window is built by hand here because OpenWindow would run the tick before OnFirstGridShown
// could be set, and the report of the first rows would be missed.
TEST_F(MainWindowStartTest, TheBoxesShowBeforeTheTipOfTheDayAndTheFirstRowsAreReportedOnce) {
  AddUser("tester", "A");
  SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
  SaveBox("A-2", "Payroll", 2, EncodeDate(2024, 2, 29), EncodeDate(2031, 2, 28));
  brisel::TRegistry settings;
  ASSERT_TRUE(settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Initialization", true));
  settings.WriteString("FirstTime", "N");
  settings.WriteString("ShowTips", "0");
  // The value -1 cannot be a row count, so it would show that the tip callback never ran, where 0
  // would mean that the tip came before the boxes.
  int rowsBehindTheTip = -1;
  // The callback looks the window up through the fixture when the tip shows, so Window must be
  // assigned before the tick. That is why the construction and the tick are separate steps below.
  Dialogs.OnTips = [&] { rowsBehindTheTip = Window->Grid->Model->rowCount(); };
  std::vector<int> reported;
  Window = std::make_unique<TfrmMain>(*Module, *Deleted, Ui, &Dialogs);
  Window->OnFirstGridShown = [&](int rows) { reported.push_back(rows); };
  Window->show();
  Window->FirstActivation();
  Window->TimerTimer();
  EXPECT_EQ(Dialogs.Calls, std::vector<std::string>{"Tips"});
  EXPECT_EQ(rowsBehindTheTip, 2);
  // The first wait lets the event loop deliver the report. The refresh and the second wait then
  // give a repeated report its chance to arrive, so a list of exactly one 2 means once and not
  // merely once so far.
  QTest::qWait(50);
  Window->RefreshGrid();
  QTest::qWait(50);
  EXPECT_EQ(reported, std::vector<int>{2});
}

// --- rights

class MainWindowRightsTest : public testing_support::MainWindowTest {};

// Each access level is tried twice: first the state of the actions as the start left them, then
// the commands themselves with the actions forced on. The second half keeps the rights from
// resting on disabled buttons alone.
TEST_F(MainWindowRightsTest, OnlyUpdateAccessMayChangeAndTheCommandsCheckItThemselves) {
  struct TCase {
    const char* Access;
    bool CanChange;
  };
  // "X" is no access at all: it must not pass for update access.
  const TCase cases[] = {{"A", true}, {"R", false}, {"X", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Access);
    // Users and boxes are cleared in each turn, so "tester" has just one row with the access under
    // test, and a box deleted in the "A" turn does not alter the counts of the next.
    Execute("DELETE FROM Users");
    Execute("DELETE FROM Box");
    AddUser("tester", c.Access);
    SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
    // With two boxes, one deletion leaves 1 and a refusal leaves 2, and the grid still has a row
    // when New is tried after the delete.
    SaveBox("A-2", "Deeds", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
    Ui.Messages.clear();
    Dialogs.Calls.clear();
    TfrmMain& window = OpenWindow();
    EXPECT_EQ(window.CanChange(), c.CanChange);
    for (const char* name :
         {"spdNewBox", "spdDelete", "spdDestroy", "spdCheckOut", "spdFolderWizard", "mnuFileRestore", "mnuEditUsers"})
      EXPECT_EQ(window.Action(name)->isEnabled(), c.CanChange) << name;
    EXPECT_EQ(window.Action("mnuEditUsers")->isVisible(), c.CanChange);
    // Opening and finding a box change nothing by themselves, so these stay enabled even for "R"
    // and "X".
    EXPECT_TRUE(window.Action("spdEditBox")->isEnabled());
    EXPECT_TRUE(window.Action("spdFind")->isEnabled());

    // Whatever state the controls are in, a change is refused by the
    // command itself: enable the action by hand, press Delete on the grid.
    window.Action("spdDelete")->setEnabled(true);
    window.Action("spdNewBox")->setEnabled(true);
    // Yes is queued for the questions, so a deletion that does not happen was stopped by the
    // access check and not by an unanswered confirmation.
    Ui.Answers = {mrYes, mrYes};
    window.show();
    QTest::keyClick(window.Grid->grdStorageBox, Qt::Key_Delete);
    // RunCommand gives false when the access check refuses. With "A" the box form is opened on
    // BoxID 0, a box not yet saved, and since no answer is scripted it returns mrCancel. Nothing
    // is added, and the count below stays at 1.
    EXPECT_EQ(window.RunCommand("spdNewBox"), c.CanChange);
    EXPECT_EQ(BoxNumbers().size(), c.CanChange ? 1u : 2u);
    EXPECT_EQ(Dialogs.Calls, c.CanChange ? std::vector<std::string>{"StorageBox 0"} : std::vector<std::string>{});
    // The window goes before the next turn empties the tables it was showing.
    Window.reset();
  }
}

// --- the box grid

class BoxGridTest : public testing_support::MainWindowTest {
 protected:
  // The boxes cover the states the commands tell apart: in store, checked out, destroyed, without
  // a known location and without dates. As texts the store-until dates would run 01/01/2031,
  // 02/01/2029, 06/01/2017, 12/01/2030, whereas by date 2017 comes first and 2031 last.
  BoxGridTest() {
    AddUser("tester", "A");
    // Store-until dates whose texts sort otherwise than the dates do.
    Plain = SaveBox("B-7", "Taxes", 1, EncodeDate(2023, 12, 1), EncodeDate(2030, 12, 1));
    // The small letter matters: compared byte by byte, "a-10" would land behind "D-1", while the
    // expected order puts it first.
    Out = SaveBox("a-10", "Deeds & Wills", 2, EncodeDate(2024, 2, 1), EncodeDate(2029, 2, 1));
    CheckOut(Out);
    Destroyed = SaveBox("C-1", "Old", 1, EncodeDate(2010, 6, 1), EncodeDate(2017, 6, 1), EncodeDate(2018, 1, 2));
    // Location 0 has no row in the location table, which gives "<Unknown Location>" in the grid.
    // The create date equals that of "a-10", so sorting by it needs a tie-break.
    Twin = SaveBox("b-8", "Annex", 0, EncodeDate(2024, 2, 1), EncodeDate(2031, 1, 1));
    // A box without dates at all (null in the table).
    Undated = 900;
    AddBox(Undated, "D-1", "Loose", 2, "");
  }
  std::int32_t Plain = 0, Out = 0, Destroyed = 0, Twin = 0, Undated = 0;
};

// The columns are read in the order a fresh window shows, by box number without regard to case.
// Column 4, the store-until date, is not read as text here but proved by its sort orders below.
TEST_F(BoxGridTest, FiveBoxesGiveTheirRowsInEachSortOrder) {
  TfrmMain& window = OpenWindow();
  EXPECT_EQ(GridColumn(0), (std::vector<std::string>{"a-10", "B-7", "b-8", "C-1", "D-1"}));
  EXPECT_EQ(GridColumn(1), (std::vector<std::string>{"Deeds & Wills", "Taxes", "Annex", "Old", "Loose"}));
  EXPECT_EQ(GridColumn(2), (std::vector<std::string>{"Attic", "Basement", "<Unknown Location>", "Basement", "Attic"}));
  EXPECT_EQ(GridColumn(3), (std::vector<std::string>{"02/01/2024", "12/01/2023", "02/01/2024", "06/01/2010", ""}));
  EXPECT_EQ(GridColumn(5), (std::vector<std::string>{"Checked Out", "", "", "Destroyed", ""}));

  struct TCase {
    int Section;
    int Clicks;
    std::vector<std::string> Numbers;
  };
  const TCase cases[] = {
      {4, 1, {"D-1", "C-1", "a-10", "B-7", "b-8"}},  // by date: none, 2017, 2029, 2030, 2031
      {4, 2, {"b-8", "B-7", "a-10", "C-1", "D-1"}},
      {3, 1, {"D-1", "C-1", "B-7", "a-10", "b-8"}},  // equal dates follow "Box #"
      {3, 2, {"b-8", "a-10", "B-7", "C-1", "D-1"}},  // descending reverses the tie-break too
      {1, 1, {"b-8", "a-10", "D-1", "C-1", "B-7"}},
      {0, 2, {"D-1", "C-1", "b-8", "B-7", "a-10"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Section);
    // Clearing the sort section makes the first click of each case sort ascending. Without it the
    // second case would begin on section 4, already ascending from the first case, and its two
    // clicks would end ascending again.
    window.Grid->hdrStorageBox->SortSection = -1;
    for (int click = 0; click < c.Clicks; ++click) window.Grid->SectionClicked(c.Section);
    EXPECT_EQ(GridColumn(0), c.Numbers);
    // Arrow image 0 stands for ascending, reached after one click, and 1 for descending, reached
    // after two.
    EXPECT_EQ(window.Grid->hdrStorageBox->Section(c.Section).ImageIndex, c.Clicks == 1 ? 0 : 1);
  }
}

TEST_F(BoxGridTest, TheCommandsFollowTheSelectedBox) {
  TfrmMain& window = OpenWindow();
  struct TCase {
    std::int32_t Box;
    bool CheckOut, CheckIn, Destroy;
  };
  // A box in store can go out or be destroyed, one that is out can only come back, and a destroyed
  // one can do none of the three. Edit and Delete stay open in all three states.
  const TCase cases[] = {{Plain, true, false, true}, {Out, false, true, false}, {Destroyed, false, false, false}};
  for (const TCase& c : cases) {
    ASSERT_TRUE(window.Grid->SelectBox(c.Box));
    SCOPED_TRACE(window.Grid->CurrentStatus());
    EXPECT_EQ(Enabled("spdCheckOut"), c.CheckOut);
    EXPECT_EQ(Enabled("spdCheckIn"), c.CheckIn);
    EXPECT_EQ(Enabled("spdDestroy"), c.Destroy);
    EXPECT_TRUE(Enabled("spdEditBox"));
    EXPECT_TRUE(Enabled("spdDelete"));
  }
  // Several rows marked: the single-box commands stand down, Delete stays.
  window.Grid->grdStorageBox->selectRow(0);
  // The Select flag adds row 1 to the row already selected; a plain selectRow would replace it and
  // leave a single box marked.
  window.Grid->grdStorageBox->selectionModel()->select(window.Grid->Model->index(1, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(window.Grid->MultiSelection());
  for (const char* name : {"spdCheckOut", "spdCheckIn", "spdDestroy", "spdEditBox"})
    EXPECT_FALSE(Enabled(name)) << name;
  EXPECT_TRUE(Enabled("spdDelete"));
  // No box has been deleted in this test, so there is nothing to undo. The next test shows the
  // other side.
  EXPECT_FALSE(Enabled("spdUndo"));
}

// One box is deleted through its record class, loaded and locked first, which is what Undo can
// later offer. The SQL statement then empties the rest of the table directly, so the grid has no
// rows while a deleted box remains to be restored.
TEST_F(BoxGridTest, AnEmptyGridDisablesTheBoxCommandsAndUndoFollowsDeletedBoxes) {
  TStorageBoxRecClass box(Context());
  box.BoxID = Plain;
  box.Load();
  ASSERT_TRUE(box.Lock("tester"));
  ASSERT_TRUE(box.Delete("tester", false));
  Execute("DELETE FROM Box");
  TfrmMain& window = OpenWindow();
  EXPECT_FALSE(window.Grid->HasBoxes());
  for (const char* name : {"spdEditBox", "spdDelete", "spdDestroy", "spdCheckOut", "spdCheckIn", "spdPrint"})
    EXPECT_FALSE(Enabled(name)) << name;
  EXPECT_TRUE(Enabled("spdUndo"));
  EXPECT_TRUE(Enabled("spdNewBox"));
  // The commands on no box do nothing.
  for (const char* name : {"spdDelete", "spdDestroy", "spdEditBox"}) window.RunCommand(name);
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(BoxGridTest, TheSortAndTheColumnWidthsComeBackAtTheNextStart) {
  {
    TfrmMain& window = OpenWindow();
    // The first click sorts ascending and the second turns it round, so closing stores "4,1":
    // section 4, then 1 for descending.
    window.Grid->SectionClicked(4);
    window.Grid->SectionClicked(4);
    window.Grid->hdrStorageBox->SetWidth(1, 150);
    window.close();
  }
  // Puts the module back as the fixture's constructor made it, tables open and TablesOpen set,
  // before another window starts on it after the close.
  OpenTables(*Module, amShared);
  Module->TablesOpen = true;
  EXPECT_EQ(Setting("\\Software\\Quillan\\Cartavelo\\State", "MainSort"), "4,1");
  TfrmMain& window = OpenWindow();
  EXPECT_EQ(window.Grid->hdrStorageBox->SortSection, 4);
  EXPECT_FALSE(window.Grid->hdrStorageBox->SortAscending);
  EXPECT_EQ(window.Grid->hdrStorageBox->Section(1).Width, 150);
  EXPECT_EQ(GridColumn(0), (std::vector<std::string>{"b-8", "B-7", "a-10", "C-1", "D-1"}));
}

// At the default size with nothing saved, every column shows its texts
// whole, the status column ends at the grid's right edge, and the widths
// a user set are kept over the fitting.
TEST_F(BoxGridTest, TheDefaultWidthsFitTheContentsAtTheDefaultSize) {
  for (int i = 0; i < 30; ++i)
    SaveBox("BX-" + std::to_string(1000 + i), "Payables 2021 - short retention", 1, EncodeDate(2021, 12, 28),
            EncodeDate(2028, 12, 28));
  TfrmMain& window = OpenWindow();
  // An empty placement stands for nothing saved, so the window takes its default size whatever an
  // earlier run left behind.
  window.RestorePlacement("");
  window.show();
  // The layout and the column fitting must have run before any width is measured.
  QCoreApplication::processEvents();
  QTableView& grid = *window.Grid->grdStorageBox;
  const QFontMetrics cells(grid.font());
  const QFontMetrics titles(window.Grid->hdrStorageBox->font());
  // The viewport leaves out the frame and a vertical scroll bar, so this is the room the columns
  // can really fill.
  const int room = grid.viewport()->width();
  int used = 0;
  for (int column = 0; column < 6; ++column) {
    SCOPED_TRACE(column);
    const int width = grid.columnWidth(column);
    used += width;
    EXPECT_GE(window.Grid->hdrStorageBox->Section(column).Width,
              titles.horizontalAdvance(window.Grid->hdrStorageBox->Section(column).Text) + 9)
        << "the heading and its sort arrow";
    // Columns 1 and 2, the description and the location, are held only to their heading's width.
    // The number, the dates and the status must show their longest text, with 5 pixels to spare.
    if (column == 0 || column >= 3) {
      int widest = 0;
      for (int row = 0; row < window.Grid->Model->rowCount(); ++row)
        widest =
            std::max(widest, cells.horizontalAdvance(QString::fromStdString(window.Grid->Model->Cell(row, column))));
      EXPECT_GE(width, widest + 5) << "the texts whole";
    }
  }
  EXPECT_EQ(used, room) << "the last column ends at the right edge";

  // A width the user set is kept.
  window.Grid->hdrStorageBox->SetWidth(1, 150);
  window.close();
  OpenTables(*Module, amShared);
  Module->TablesOpen = true;
  TfrmMain& again = OpenWindow();
  // Only the window's placement is reset here; the width of 150 has to come back from what the
  // close saved.
  again.RestorePlacement("");
  again.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(again.Grid->hdrStorageBox->Section(1).Width, 150);
}

// A window opened or made wider than its default size (1100 pixels, before
// or after it shows) gives the room to the last column, in the grid and in
// its header alike.
TEST_F(BoxGridTest, TheLastColumnTakesTheRoomOfAWiderWindow) {
  for (int i = 0; i < 5; ++i)
    SaveBox("BX-" + std::to_string(1000 + i), "Payables", 1, EncodeDate(2021, 12, 28), EncodeDate(2028, 12, 28));
  // The resize can reach the grid before its first layout, while it is visible, or between two
  // showings when no layout runs at once. Each moment is tried with a window of its own.
  enum class TWhen { BeforeShowing, WhenShown, WhileHidden };
  for (const TWhen when : {TWhen::BeforeShowing, TWhen::WhenShown, TWhen::WhileHidden}) {
    SCOPED_TRACE(static_cast<int>(when));
    TfrmMain& window = OpenWindow();
    window.RestorePlacement("");
    if (when == TWhen::WhileHidden) {
      window.show();
      // Delivers only the pending layout requests, so the window is laid out once at its default
      // size before it is hidden and widened.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      window.hide();
    }
    if (when != TWhen::WhenShown) window.resize(1100, window.height());
    window.show();
    if (when == TWhen::WhenShown) window.resize(1100, window.height());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QTableView& grid = *window.Grid->grdStorageBox;
    const TQSHeaderControl& header = *window.Grid->hdrStorageBox;
    const int last = header.SectionCount() - 1;
    int used = 0;
    for (int column = 0; column <= last; ++column) used += grid.columnWidth(column);
    EXPECT_EQ(used, grid.viewport()->width());
    // The right edge of the last section must reach the end of the header; the grid's columns
    // adding up to the viewport would not show that the header followed.
    EXPECT_GE(header.sectionViewportPosition(last) + header.sectionSize(last), header.width());
    window.close();
    OpenTables(*Module, amShared);
    Module->TablesOpen = true;
  }
}

}  // namespace
}  // namespace cartavelo
