// The main window's printing, help and appearance: the printer a job starts
// on chosen by its exact name with the default as the fallback, the printer
// set-up, the start's notice of a missing printer, the help pages and the
// web page of the Help menu, the tool bar's context menu turning its items
// into the style and borders, the glyphs of the tool buttons, and the
// window's place restored from the settings.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScreen>
#include <QTableView>
#include <QToolBar>
#include <algorithm>

#include "platform/registry/Registry.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// Takes the place of the scripted services where a test needs the help pages themselves: each
// request is kept as its context number, in the order made, and no help is opened.
class THelpRecordingUi : public testing_support::TScriptedUiServices {
 public:
  void OpenHelp(std::int32_t helpContext) override { Help.push_back(helpContext); }
  std::vector<std::int32_t> Help;
};

// The three boxes are saved before a window is opened, so each window starts with three rows in
// its grid. The row counts and the marks expected of a printout rest on this number.
class MainSetupTest : public testing_support::MainWindowTest {
 protected:
  MainSetupTest() {
    AddUser("tester", "A");
    State.CurrentUser = "tester";
    SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), EncodeDate(2031, 1, 31));
    SaveBox("A-2", "Deeds", 2, EncodeDate(2023, 5, 2), EncodeDate(2030, 5, 2));
    SaveBox("A-3", "Wills", 1, EncodeDate(2022, 7, 9), EncodeDate(2029, 7, 9));
  }
};

// Each case changes only the saved name and runs the print command against the same list of three
// printers. The printout handed to the dialogs then tells which printer was chosen.
TEST_F(MainSetupTest, APrintJobStartsOnThePrinterOfExactlyTheSavedNameElseTheDefault) {
  TfrmMain& window = OpenWindow();
  window.Settings.PrinterMissing = false;
  // The braces hold the names first and the default printer second. "Offi", an empty name and
  // "Gone" match no entry in full, so those cases expect the default, "Lab".
  window.ListPrinters = [] { return TfrmMain::TPrinterList{{"Office Color", "Office", "Lab"}, "Lab"}; };
  struct TCase {
    const char* Saved;
    const char* Chosen;
  };
  // "Office" is contained in "Office Color", which stands first and last
  // among the names that contain it: only the exact name may choose.
  const TCase cases[] = {{"Office", "Office"}, {"Office Color", "Office Color"},
                         {"Offi", "Lab"},      {"", "Lab"},
                         {"Gone", "Lab"},      {"lab", "Lab"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Saved);
    window.Settings.CurrentPrinterName = c.Saved;
    // The settings were changed directly, behind the window's back, so the commands are brought up
    // to date before one is run; a disabled command makes RunCommand return false.
    window.UpdateBoxCommands();
    Dialogs.Printouts.clear();
    ASSERT_TRUE(window.RunCommand("spdPrint"));
    ASSERT_EQ(Dialogs.Printouts.size(), 1u);
    EXPECT_EQ(Dialogs.Printouts[0].PrinterName, c.Chosen);
  }
  // A reference into the recorded list, here to the printout of the last case. It may be used only
  // until the list is cleared again below.
  const TListPrintout& all = Dialogs.Printouts[0];
  EXPECT_EQ(Dialogs.Calls.back(), "PrintList StorageBoxList");
  // No row has been marked so far, so the printout covers the whole list of three boxes.
  EXPECT_FALSE(all.PickedOnly);
  ASSERT_EQ(all.Rows.size(), 3u);
  ASSERT_EQ(all.Sections.size(), 6u);
  EXPECT_EQ(all.Sections[0].Text, "Box #");
  EXPECT_EQ(all.Sections[5].Text, "Status");
  EXPECT_GT(all.Sections[1].Width, 48);  // pixels: half an inch at 96 per inch
  EXPECT_GT(all.HeaderWidth, all.Sections[1].Width);

  // Marked rows: only they are printed.
  window.Grid->SelectRow(0);
  // Select without a clear adds to the selection, so row 0 stays marked beside row 2, and Rows
  // widens the single index to its whole row. With ClearAndSelect row 0 would drop out and the
  // marks would be false, false, true.
  window.Grid->grdStorageBox->selectionModel()->select(window.Grid->Model->index(2, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Dialogs.Printouts.clear();
  ASSERT_TRUE(window.RunCommand("spdPrint"));
  ASSERT_EQ(Dialogs.Printouts.size(), 1u);
  EXPECT_TRUE(Dialogs.Printouts[0].PickedOnly);
  // One mark for each grid row, in grid order: rows 0 and 2 are marked and row 1 is not.
  EXPECT_EQ(Dialogs.Printouts[0].Picked, (std::vector<bool>{true, false, true}));
}

TEST_F(MainSetupTest, PrintSetupKeepsThePrinterChosenAndCancelKeepsTheOldOne) {
  TfrmMain& window = OpenWindow();
  window.Settings.PrinterMissing = false;
  // Enabled by hand, since PrinterMissing was changed after the start and nothing here refreshes
  // this action.
  window.Action("mnuFileSetup")->setEnabled(true);
  window.Settings.CurrentPrinterName = "Office";
  std::vector<std::string> offered;
  std::optional<std::string> answer = "Lab";
  // Both variables are captured by reference: setting the answer to nullopt further down turns the
  // same dialog into one that is cancelled.
  window.PrinterSetupDialog = [&](const std::string& current) {
    offered.push_back(current);
    return answer;
  };
  ASSERT_TRUE(window.RunCommand("mnuFileSetup"));
  EXPECT_EQ(window.Settings.CurrentPrinterName, "Lab");
  answer = std::nullopt;
  ASSERT_TRUE(window.RunCommand("mnuFileSetup"));
  EXPECT_EQ(window.Settings.CurrentPrinterName, "Lab");
  // The second run was offered "Lab", so the dialog starts from the name the first run stored, not
  // from the one set at the beginning.
  EXPECT_EQ(offered, (std::vector<std::string>{"Office", "Lab"}));
  EXPECT_FALSE(Ui.Busy);

  // Without a printer the set-up is not offered.
  Window.reset();
  // Set before the window opens, because the start is what reads it. The earlier window is gone by
  // now, and its reference must not be used any more.
  PrinterMissing = true;
  TfrmMain& without = OpenWindow();
  EXPECT_FALSE(without.Action("mnuFileSetup")->isEnabled());
  EXPECT_FALSE(without.RunCommand("mnuFileSetup"));
}

constexpr const char* NoPrinterNotice =
    "No printer has been detected on this computer, so all printing functions have been disabled, however you "
    "will be able to Preview all reports on your screen.";

TEST_F(MainSetupTest, WithoutAPrinterTheStartSaysSoOnceAndOffersNoPrinting) {
  // Counts by the full text at the moment of the call, so other messages shown during the start do
  // not disturb the result.
  const auto notices = [this] {
    return std::count_if(Ui.Messages.begin(), Ui.Messages.end(),
                         [](const auto& message) { return message.Text == NoPrinterNotice; });
  };
  PrinterMissing = true;
  TfrmMain& window = OpenWindow();
  EXPECT_EQ(notices(), 1);
  EXPECT_FALSE(window.Action("mnuFileSetup")->isEnabled());
  EXPECT_FALSE(window.Action("spdPrint")->isEnabled());
  EXPECT_FALSE(window.RunCommand("spdPrint"));
  EXPECT_TRUE(Dialogs.Printouts.empty());

  // With a printer nothing is said.
  Window.reset();
  // The messages belong to the fixture and outlive the window; left in place, the first start's
  // notice would be counted again.
  Ui.Messages.clear();
  PrinterMissing = false;
  TfrmMain& with = OpenWindow();
  EXPECT_EQ(notices(), 0);
  EXPECT_TRUE(with.Action("mnuFileSetup")->isEnabled());
}

TEST_F(MainSetupTest, TheHelpMenuOpensItsPagesThroughTheServicesAndTheFaqOnTheOfficesSiteOrLocally) {
  THelpRecordingUi ui;
  // Built here instead of through OpenWindow to hand the window the recording services, which is
  // why the first activation has to be called by hand as well.
  Window = std::make_unique<TfrmMain>(*Module, *Deleted, ui, &Dialogs);
  TfrmMain& window = *Window;
  window.FirstActivation();
  std::vector<std::string> pages;
  window.OpenWebPage = [&pages](const std::string& url) { pages.push_back(url); };
  for (const char* command : {"mnuHelpContents", "mnuHelpSearch", "mnuHelpQuick", "mnuHelpSupport", "spdHelp"})
    ASSERT_TRUE(window.RunCommand(command)) << command;
  // One number for each command, in the order of the loop. Contents and search both ask for
  // context 0, and the tool button has a page of its own, 346000.
  EXPECT_EQ(ui.Help, (std::vector<std::int32_t>{0, 0, 352000, 1041, 346000}));
  EXPECT_FALSE(ui.Busy);

  // Without a site of the office's own, the FAQ is the local help page; no
  // address that nothing answers is opened.
  ASSERT_TRUE(window.RunCommand("mnuHelpFAQ"));
  EXPECT_EQ(ui.Help.back(), 1040);
  EXPECT_TRUE(pages.empty());
  {
    // The window stays open while the setting is written, so the next command shows that the site
    // is looked up when the FAQ is asked for, not at the start. The page's path is appended to the
    // saved address.
    brisel::TRegistry settings;
    ASSERT_TRUE(settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Initialization", true));
    settings.WriteString("WebSite", "https://records.example.org/");
  }
  ASSERT_TRUE(window.RunCommand("mnuHelpFAQ"));
  EXPECT_EQ(pages, (std::vector<std::string>{"https://records.example.org/q3v/faq.html"}));

  // The Help menu in its order.
  std::vector<std::string> items;
  QMenu* help = nullptr;
  // An action can sit in several menus and bars at once. The cast passes over holders that are not
  // menus, and the comparison leaves out the context menu, which leaves the Help menu.
  for (QObject* holder : window.Action("mnuHelpContents")->associatedObjects())
    if (auto* menu = dynamic_cast<QMenu*>(holder); menu != nullptr && menu != window.PopupMenu) help = menu;
  ASSERT_NE(help, nullptr);
  for (QAction* item : help->actions()) items.push_back(item->isSeparator() ? "-" : item->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"&Contents...", "Search for &Help On...", "&Cartavelo Tutorial...", "-",
                                             "Ti&p of the Day...", "-", "&Frequently Asked Questions...",
                                             "&Technical Support...", "-", "&About Cartavelo..."}));
}

TEST_F(MainSetupTest, TheToolBarMenuSetsTheStyleAndBordersAndEveryButtonHasAGlyph) {
  TfrmMain& window = OpenWindow();
  window.Settings.ToolBarStyle = tbLargeIconsWithText;
  window.Settings.ButtonBorders = false;
  // The two settings were assigned directly; this call carries them over to the bar, from which
  // the first step sets out.
  window.LayoutToolBar();
  struct TStep {
    const char* Item;
    std::uint8_t Style;
    bool Borders;
    Qt::ToolButtonStyle Buttons;
    int IconSize;
  };
  const TStep steps[] = {
      {"popSmallIcons", tbSmallIconsWithText, false, Qt::ToolButtonTextUnderIcon, 16},
      {"popNoLabels", tbSmallIcons, false, Qt::ToolButtonIconOnly, 16},
      {"popLargeIcons", tbLargeIcons, false, Qt::ToolButtonIconOnly, 24},
      {"popShowBorder", tbLargeIcons, true, Qt::ToolButtonIconOnly, 24},
      {"popTextLabels", tbLargeIconsWithText, true, Qt::ToolButtonTextUnderIcon, 24},
      {"popShowBorder", tbLargeIconsWithText, false, Qt::ToolButtonTextUnderIcon, 24},
  };
  // The steps build on one another, and each item changes one property only. From large icons with
  // text, popSmallIcons keeps the text, popNoLabels then keeps the small size, and popShowBorder
  // turns the borders on at its first use and off at its second.
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Item);
    // Brings the check marks in line with the bar before an item is triggered, as when the menu is
    // opened by hand.
    window.ToolBarPopupPopup();
    window.PopupItem(step.Item)->trigger();
    EXPECT_EQ(window.Settings.ToolBarStyle, step.Style);
    EXPECT_EQ(window.Settings.ButtonBorders, step.Borders);
    EXPECT_EQ(window.pnlToolBack->toolButtonStyle(), step.Buttons);
    EXPECT_EQ(window.pnlToolBack->iconSize(), QSize(step.IconSize, step.IconSize));
    // The menu shows what the bar now is.
    window.ToolBarPopupPopup();
    const bool large = step.IconSize == 24;
    const bool labels = step.Buttons == Qt::ToolButtonTextUnderIcon;
    EXPECT_EQ(window.PopupItem("popLargeIcons")->isChecked(), large);
    EXPECT_EQ(window.PopupItem("popSmallIcons")->isChecked(), !large);
    EXPECT_EQ(window.PopupItem("popTextLabels")->isChecked(), labels);
    EXPECT_EQ(window.PopupItem("popNoLabels")->isChecked(), !labels);
    EXPECT_EQ(window.PopupItem("popShowBorder")->isChecked(), step.Borders);
  }
  for (QAction* action : window.pnlToolBack->actions())
    if (!action->isSeparator()) {
      EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
    }

  // A screen of few colours offers no icon size.
  Ui.Colors = 8;
  Window.reset();
  TfrmMain& few = OpenWindow();
  EXPECT_FALSE(few.PopupItem("popLargeIcons")->isVisible());
  EXPECT_FALSE(few.PopupItem("popSmallIcons")->isVisible());
  EXPECT_TRUE(few.PopupItem("popTextLabels")->isVisible());
}

TEST_F(MainSetupTest, TheWindowsPlaceComesBackAndAPlaceOffEveryScreenIsBroughtBack) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  TfrmMain& window = OpenWindow();

  window.RestorePlacement("12,34,600,400");
  EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
  // The saved text holds top, left, width and height, while QRect takes left first:
  // "12,34,600,400" lies 34 from the left and 12 from the top.
  EXPECT_EQ(window.geometry(), QRect(34, 12, 600, 400));
  EXPECT_EQ(window.StartupState(), "12,34,600,400") << "saved as it was restored";

  // A lone "0" stands for a maximized window. The next place restored has to lift that state
  // again, which the first round of the following loop checks.
  window.RestorePlacement("0");
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);

  for (const char* off : {"5000,5000,600,400", "-3000,20,600,400", "20,-9000,600,400"}) {
    SCOPED_TRACE(off);
    window.RestorePlacement(off);
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(work.contains(window.geometry())) << "brought back onto the screen";
    // The size is kept and only the position moves, unless the work area is smaller than 600 x
    // 400; then the size is cut to fit.
    EXPECT_EQ(window.geometry().size(), QSize(600, 400).boundedTo(work.size()));
  }
  for (const char* unusable : {"", "12,34", "a,b,c,d"}) {
    SCOPED_TRACE(unusable);
    window.RestorePlacement(unusable);
    EXPECT_TRUE(work.contains(window.geometry()));
    // The designed 635 x 480 at the designed 8-point font, grown with the
    // desktop's.
    const double grown = std::max(1.0, QFontInfo(window.font()).pointSizeF() / 8);
    EXPECT_EQ(window.geometry().size(),
              QSize(static_cast<int>(635 * grown), static_cast<int>(480 * grown)).boundedTo(work.size()));
  }

  // The settings' place, at the next start.
  {
    brisel::TRegistry settings;
    ASSERT_TRUE(settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Initialization", true));
    settings.WriteString("StartupState", "20,30,500,300");
  }
  Window.reset();
  // Top 20 and left 30 again change places in the rectangle. No call to RestorePlacement is made
  // here: the start itself applies the saved text.
  EXPECT_EQ(OpenWindow().geometry(), QRect(30, 20, 500, 300));
}

}  // namespace
}  // namespace cartavelo
