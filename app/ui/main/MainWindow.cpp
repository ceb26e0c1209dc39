/*
 * Runs the main window: a grid of storage boxes with the menus, toolbar and commands that act on
 * them. Start-up goes in steps, from the constructor through the first show event and
 * FirstActivation to a timer that joins the database and fills the grid. Menu, toolbar, key and
 * double-click commands pass through RunCommand, which looks up the handler by name. Box commands
 * mostly load and lock a record, show a form from the dialog factory, then refill the grid and
 * reselect by box ID. The Settings object is shared with the dialogs, the toolbar and printing,
 * and closeEvent saves it before the database closes.
 */
#include "app/ui/main/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDesktopServices>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataErrors.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/ProgramFiles.h"
#include "app/data/TLabelName.h"
#include "app/data/TPrefer.h"
#include "app/data/TQ3VUser.h"
#include "app/data/TStorageBox.h"
#include "app/data/TStorageBoxAudit.h"
#include "app/data/UiServices.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/app/OpeningScreen.h"
#include "app/ui/boxes/BoxGrid.h"
#include "app/ui/main/MainActions.h"
#include "app/ui/main/ProgramDialogs.h"
#include "app/ui/models/GridModel.h"
#include "app/ui/widgets/QSHeaderDesign.h"
#include "engine/lib/DateTime.h"
#include "platform/report/PrintChoice.h"
#include "util/Dates.h"

namespace cartavelo {

namespace {

// Milliseconds between a successful FirstActivation and the step that joins the database and fills
// the grid.
constexpr int StartDelayMs = 3000;
constexpr QSize DefaultClientSize(635, 480);

// The designed size, laid out for an 8-point desktop font, grown with the
// desktop's font so that the grid's columns keep their room.
QSize DefaultSize(const QWidget& window) {
  // With a 12-point font the factor is 12 / 8 = 1.5, and 635 x 480 becomes 952 x 720. Fonts below
  // 8 points keep the designed size, because the factor is held at 1.0 or more.
  const double grown = std::max(1.0, QFontInfo(window.font()).pointSizeF() / 8);
  return {static_cast<int>(DefaultClientSize.width() * grown), static_cast<int>(DefaultClientSize.height() * grown)};
}
// How much of a restored window must lie on a screen for the user to reach
// its title and drag it back.
constexpr int ReachableEdge = 48;

// The product's web site when the settings name none.
constexpr const char* FaqPath = "/q3v/faq.html";
// The local FAQ page, for an office that has no site of its own.
constexpr std::int32_t FaqHelpContext = 1040;

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Builds the complete window but loads no boxes; that waits for TimerTimer. Without a factory from
// the caller the window makes its own, and Dialogs then refers to it, so OwnDialogs has to be
// initialised before Dialogs. A factory that is passed in must outlive the window, because the
// destructor still calls it.
TfrmMain::TfrmMain(TAppDBDataMod& module, TDeletedDataMod& deleted, TUiServices& ui, TProgramDialogs* dialogs,
                   QWidget* parent)
    : QMainWindow(parent),
      Module(module),
      Deleted(deleted),
      Ui(ui),
      OwnDialogs(dialogs == nullptr ? std::make_unique<TProgramDialogs>(ui) : nullptr),
      Dialogs(dialogs == nullptr ? *OwnDialogs : *dialogs) {
  Dialogs.BindContext(Context());
  Dialogs.BindSettings(&Settings);
  setObjectName("frmMain");
  setWindowTitle("Cartavelo");
  setMinimumSize(400, 200);
  resize(DefaultSize(*this));
  auto* body = new QWidget(this);
  body->setObjectName("pnlBody");
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel("STORAGE BOXES", body);
  title->setObjectName("Label1");
  title->setAlignment(Qt::AlignCenter);
  QFont titleFont = title->font();
  titleFont.setFamily("Arial");
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
  titleFont.setBold(true);
  title->setFont(titleFont);
  title->setFixedHeight(std::max(22, QFontMetrics(titleFont).height() + 6));
  layout->addWidget(title);
  Grid = new TBoxGrid(body);
  layout->addWidget(Grid, 1);
  setCentralWidget(body);

  // The actions must exist before the grid callbacks are set, since these run commands and update
  // the actions.
  BuildActions();
  Grid->OnSelectionChanged = [this] { UpdateBoxCommands(); };
  Grid->OnDoubleClick = [this] { RunCommand("spdEditBox"); };
  Grid->OnDeleteKey = [this] { RunCommand("spdDelete"); };
  connect(Grid->grdStorageBox, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = Grid->grdStorageBox->indexAt(at);
    // A right click outside the selection first moves the selection to the row under the pointer,
    // so the popup's commands act on the box the user pointed at. A click on a selected row keeps
    // a multi-selection whole.
    if (index.isValid() && !Grid->grdStorageBox->selectionModel()->isRowSelected(index.row(), QModelIndex()))
      Grid->SelectRow(index.row());
    PopupMenu->popup(Grid->grdStorageBox->viewport()->mapToGlobal(at));
  });

  // Preferences come before the popup, the toolbar and the placement: LayoutToolBar draws from
  // Settings, and the saved window position is read from this list. The list is kept because
  // closeEvent saves through it.
  InterfacePreferences = std::make_unique<TPreferenceListClass>(Module.Context(&Deleted));
  LoadInterfacePreferences(*InterfacePreferences, Ui, Settings);
  BuildToolBarPopup();
  Grid->DateFormat = Module.State.ProgramDateFormat;
  Grid->LoadLayout();
  LayoutToolBar();
  RestorePlacement(InterfacePreferences->GetValue("StartupState"));
  auto* today = new QLabel(" " + Text(qsutil::FormatDisplayDate(brisel::LocalToday(), Module.State.ProgramDateFormat)));
  today->setObjectName("pnlToday");
  statusBar()->addPermanentWidget(today);

  // The timer is only prepared here. FirstActivation starts it, so a refused user never gets as
  // far as the grid.
  Timer.setSingleShot(true);
  Timer.setInterval(StartDelayMs);
  connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  UpdateBoxCommands();
}

// The factory may belong to the caller and live longer than the window, so the pointer to this
// window's Settings is withdrawn.
TfrmMain::~TfrmMain() { Dialogs.BindSettings(nullptr); }

TDataContext TfrmMain::Context() const { return Module.Context(&Deleted); }

// Walks the command table once and makes one QAction per entry. Menu, popup and toolbar share that
// action, so enabling, hiding or renaming it takes effect in each place at once. Commands keeps
// the addresses of the table's entries, so the table must live as long as the window.
void TfrmMain::BuildActions() {
  std::map<std::string, QMenu*, std::less<>> menus;
  for (const char* name : {"&File", "&Edit", "&Reports", "&Help"}) menus[name] = menuBar()->addMenu(name);
  pnlToolBack = addToolBar("Tool Bar");
  pnlToolBack->setObjectName("pnlToolBack");
  pnlToolBack->setMovable(false);
  pnlToolBack->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  for (const TMainCommand& command : MainCommands()) {
    // An empty Caption keeps an entry out of the menus and an empty ToolText keeps it off the
    // toolbar; the action's text then comes from the one that is filled.
    auto* action = new QAction(Text(command.Caption[0] != '\0' ? command.Caption : command.ToolText), this);
    action->setObjectName(command.Name);
    const std::string hint = command.Hint;
    if (!hint.empty()) {
      // A hint "Edit|Change the box" gives the tool tip "Edit" and the status tip "Change the
      // box". Without a bar the whole hint becomes the tool tip and no status tip is set.
      const std::size_t bar = hint.find('|');
      action->setToolTip(Text(hint.substr(0, bar)));
      if (bar != std::string::npos) action->setStatusTip(Text(hint.substr(bar + 1)));
    }
    connect(action, &QAction::triggered, this, [this, name = std::string(command.Name)] { RunCommand(name); });
    Actions[command.Name] = action;
    Commands[command.Name] = &command;
    // An entry with a caption must name one of the four menus created above: for another name the
    // lookup adds a null pointer, which would then be used. Without a caption the pointer is not
    // used.
    QMenu* menu = menus[command.Menu];
    if (command.Caption[0] != '\0') {
      if (command.SeparatorBefore) menu->addSeparator();
      menu->addAction(action);
    }
    if (command.InPopup) {
      if (command.SeparatorBefore) PopupMenu->addSeparator();
      PopupMenu->addAction(action);
    }
    if (command.ToolText[0] != '\0') {
      action->setIconText(Text(command.ToolText));
      const std::string_view name = command.Name;
      if (name == "spdUndo" || name == "spdCheckOut" || name == "spdFolderWizard") pnlToolBack->addSeparator();
      pnlToolBack->addAction(action);
    }
  }
}

// Answers nullptr for an unknown name and adds nothing to the map, unlike the Actions[...] lookups
// elsewhere, which rely on the name being in the command table.
QAction* TfrmMain::Action(std::string_view name) const {
  const auto found = Actions.find(name);
  return found == Actions.end() ? nullptr : found->second;
}

bool TfrmMain::SampleModeOn() const { return Module.State.SampleMode; }

bool TfrmMain::CanChange() const { return Module.State.AccessRights == UpdateAccessRights; }

// Answers false when the command is unknown, not permitted or disabled, and true once its handler
// was called. That includes a handler that threw: the error is shown here and goes no further, so
// true does not mean that the command succeeded.
bool TfrmMain::RunCommand(std::string_view name) {
  const auto found = Commands.find(name);
  if (found == Commands.end()) return false;
  const TMainCommand& command = *found->second;
  // The right is checked here, not only by the disabled controls: a key, a
  // double click or a stale control must not reach a change.
  if (command.Right == TNeededRight::Change && !CanChange()) return false;
  // The enabled state carries the rules of UpdateBoxCommands, so a double click during a
  // multi-selection opens no edit form.
  QAction* action = Action(name);
  if (action != nullptr && !action->isEnabled()) return false;
  try {
    command.Handler(*this);
  } catch (const std::exception& error) {
    Ui.SetBusyCursor(false);
    ShowOkMessage(Ui, "Cartavelo", error.what(), mkError);
  }
  return true;
}

// Sets the Change commands by right alone, then lets UpdateBoxCommands narrow the box commands by
// selection and status. In the other order, Delete would end up enabled on an empty grid.
void TfrmMain::ApplyRights() {
  const bool change = CanChange();
  for (const TMainCommand& command : MainCommands())
    if (command.Right == TNeededRight::Change) Actions[command.Name]->setEnabled(change);
  Actions["mnuEditUsers"]->setVisible(change);
  UpdateBoxCommands();
}

void TfrmMain::ReloadInterfacePreferences() {
  // The list is replaced, but the values are read into the same Settings object, so the pointer
  // held by the dialogs stays good.
  InterfacePreferences = std::make_unique<TPreferenceListClass>(Context());
  LoadInterfacePreferences(*InterfacePreferences, Ui, Settings);
}

void TfrmMain::ApplySampleMode() {
  const bool sample = Module.State.SampleMode;
  setWindowTitle(sample ? "Cartavelo - Sample Data" : "Cartavelo");
  // One action serves both modes: only its caption changes, and the same handler runs.
  Actions["mnuFileRestore"]->setText(sample ? "&Reset Sample Data..." : "&Restore from Backup...");
  Actions["mnuFileBackup"]->setVisible(!sample);
}

// Registers the user and opens the way to the timed start. An exception counts as a refusal, and a
// refused window closes itself. Registered must be true before ApplyRights runs, because
// UpdateBoxCommands leaves the changing commands disabled without it.
bool TfrmMain::FirstActivation() {
  try {
    Registered = RegisterNetworkUser(Context(), Module.State.CurrentUser);
  } catch (const std::exception&) {
    Registered = false;
  }
  if (!Registered) {
    Ui.SetBusyCursor(false);
    Started = false;
    // Must be set before close(), because closeEvent reads it to skip the backup question and the
    // saving of preferences and layout.
    StartRefused = true;
    Splash.reset();
    close();
    return false;
  }
  ApplyRights();
  ApplySampleMode();
  if (Settings.PrinterMissing) Actions["mnuFileSetup"]->setEnabled(false);
  Timer.start();
  return true;
}

// The second half of the start, run once: it joins the database, fills the grid, then shows help
// or a tip and the printer notice. The guard drops a tick that arrives after the window was closed
// or the start already done.
void TfrmMain::TimerTimer() {
  if (!Registered || Started || Closed) return;
  Timer.stop();
  {
    TBusyCursor busy(Ui);
    // A refusal here ends like a refused user: the splash goes first so that it cannot cover the
    // message, and StartRefused is set before close().
    if (!JoinBesideBackups(Module)) {
      Splash.reset();
      ShowOkMessage(Ui, "Cartavelo database unavailable",
                    "A Backup or Restore of the Cartavlo database is in progress.  Please try again later.",
                    mkInformation);
      StartRefused = true;
      close();
      return;
    }
    Started = true;
    Splash.reset();
  }
  // The boxes show before anything that waits for the user (the tip, the
  // tutorial), so that the window behind it is whole.
  RefreshGrid();
  Grid->SelectRow(0);
  UpdateBoxCommands();
  // The exchange empties the member, so the callback runs once at most. The row count is read when
  // the callback runs, not when it is queued.
  if (OnFirstGridShown) {
    // Once the view has taken the rows in: the events the refill posted
    // come first.
    QTimer::singleShot(0, this,
                       [this, shown = std::exchange(OnFirstGridShown, nullptr)] { shown(Grid->Model->rowCount()); });
  }
  // Read before "N" is written below, or the first run could not be recognised. A missing
  // preference counts as a first run, just like "Y".
  const std::optional<std::string> firstTime = ReadPreference("FirstTime");
  const bool firstRun = !firstTime || *firstTime == "Y";
  WritePreference("FirstTime", "N");
  if (Returning) {
    // Back from the welcome screen: the user has seen the start already.
  } else if (firstRun) {
    Ui.OpenHelp(352000);
  } else {
    const std::optional<std::string> showTips = ReadPreference("ShowTips");
    // A stored "0" or no value at all means that tips are still wanted. Tips answers false when
    // the user has just switched them off, and only then does the message say where to find them
    // again.
    if ((!showTips || *showTips == "0") && !Dialogs.Tips(Context()))
      ShowOkMessage(Ui, "Tip of the Day",
                    "You can review further tips at a later time by selecting the Tip of the Day... option from the "
                    "Help menu.",
                    mkInformation);
  }
  if (Settings.PrinterMissing && !Returning) {
    ShowOkMessage(Ui, "",
                  "No printer has been detected on this computer, so all printing functions have been disabled, "
                  "however you will be able to Preview all reports on your screen.",
                  mkInformation);
    Actions["mnuFileSetup"]->setEnabled(false);
  }
  Returning = false;
}

// Refills the grid and keeps the user on the same box. The box is remembered by ID, since rows can
// shift in a refill, and 0 stands for no current box. Refill's answer decides whether Undo is
// offered. While the tables are closed the call does nothing.
void TfrmMain::RefreshGrid() {
  if (!Module.TablesOpen) return;
  const std::int32_t current = Grid->CurrentBoxID();
  UndoAvailable = Grid->Refill(FillStorageBoxGrid(Context()));
  if (current != 0) Grid->SelectBox(current);
  UpdateBoxCommands();
}

// Derives the box commands from selection, status, rights and printer; run it after each change to
// one of these. For a single "Checked Out" box and a user who may change data, Check In and Delete
// are enabled while Check Out and Destroy are not. Without actions it returns at once, since the
// lookups below would otherwise yield null pointers.
void TfrmMain::UpdateBoxCommands() {
  if (Actions.empty()) return;
  const bool boxes = Grid->HasBoxes() && Grid->CurrentRow() >= 0;
  const bool change = CanChange() && Registered;
  const bool multi = Grid->MultiSelection();
  const std::string status = Grid->CurrentStatus();
  Actions["spdEditBox"]->setEnabled(boxes && !multi);
  Actions["spdDelete"]->setEnabled(boxes && change);
  Actions["spdPrint"]->setEnabled(boxes && !Settings.PrinterMissing);
  const bool single = boxes && change && !multi;
  const bool destroyed = status == "Destroyed";
  const bool checkedOut = status == "Checked Out";
  Actions["spdCheckIn"]->setEnabled(single && checkedOut);
  Actions["spdCheckOut"]->setEnabled(single && !destroyed && !checkedOut);
  Actions["spdDestroy"]->setEnabled(single && !destroyed && !checkedOut);
  // Undo does not depend on the selection, so it also works on an empty grid.
  Actions["spdUndo"]->setEnabled(change && UndoAvailable);
}

// nullopt means that there is no record, which callers keep apart from a stored value: they take
// it as a first run, as "ask" or as "explain".
std::optional<std::string> TfrmMain::ReadPreference(std::string_view name) const {
  TPreferenceRecClass preference(Context());
  preference.PreferID = name;
  if (!preference.Load()) return std::nullopt;
  return preference.Value;
}

void TfrmMain::WritePreference(std::string_view name, std::string_view value) const {
  TPreferenceRecClass preference(Context());
  preference.PreferID = name;
  preference.SetValue(value);
  preference.Save(Module.State.CurrentUser);
}

void TfrmMain::mnuHelpTipsClick() { Dialogs.Tips(Context()); }

void TfrmMain::mnuEditPreferencesClick() {
  // Options changes Settings in place and answers true only when the user saved, so the toolbar is
  // redrawn only then.
  if (Dialogs.Options(Context(), Settings)) LayoutToolBar();
}

// Makes the toolbar match Settings. Style tbLargeIconsWithText gives 24-pixel icons, text under
// them and glyph names ending in "24"; the small styles use 16. Call it after a change to
// ToolBarStyle or ButtonBorders, because nothing here watches Settings.
void TfrmMain::LayoutToolBar() {
  const std::uint8_t style = Settings.ToolBarStyle;
  const bool text = style == tbSmallIconsWithText || style == tbLargeIconsWithText;
  const bool large = style == tbLargeIcons || style == tbLargeIconsWithText;
  const int size = large ? 24 : 16;
  const std::string suffix = large ? "24" : "16";
  std::vector<std::string> names;
  for (const TToolGlyph& tool : ToolGlyphs()) names.push_back(tool.Glyph + suffix);
  TGlyphs glyphs;
  {
    // The library is held only while the pictures are copied out of it.
    const std::string library = ToolbarGlyphLibrary(Ui.ColorDepth());
    for (const std::string& name : names) {
      TGlyphs one = TakeGlyphs(library, {name});
      glyphs.merge(one);
    }
  }
  for (const TToolGlyph& tool : ToolGlyphs()) {
    QAction* action = Action(tool.Button);
    if (action == nullptr) continue;
    const auto found = glyphs.find(tool.Glyph + suffix);
    // A picture that is absent or null is replaced by the widget style's standard icon, so a
    // button is not left blank.
    if (found != glyphs.end() && !found->second.isNull())
      action->setIcon(QIcon(found->second));
    else
      action->setIcon(QWidget::style()->standardIcon(static_cast<QStyle::StandardPixmap>(tool.Fallback)));
  }
  pnlToolBack->setToolButtonStyle(text ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  pnlToolBack->setIconSize(QSize(size, size));
  pnlToolBack->setStyleSheet(Settings.ButtonBorders ? "QToolButton { border: 1px solid palette(mid); }" : "");
}

void TfrmMain::BuildToolBarPopup() {
  ToolBarPopup = new QMenu(this);
  ToolBarPopup->setObjectName("ToolBarPopup");
  // The lambda keeps the bare name pointer, so names passed to add must outlive the menu; the
  // string literals below do.
  const auto add = [this](const char* name, const char* caption, QActionGroup* group) {
    auto* item = new QAction(caption, ToolBarPopup);
    item->setObjectName(name);
    item->setCheckable(true);
    if (group != nullptr) group->addAction(item);
    ToolBarPopup->addAction(item);
    connect(item, &QAction::triggered, this, [this, name] { popToolBarClick(name); });
    return item;
  };
  // Action groups are exclusive by default: one item of the size pair and one of the label pair is
  // ticked at a time. The border item belongs to no group and toggles by itself.
  auto* icons = new QActionGroup(ToolBarPopup);
  add("popLargeIcons", "&Large Icons", icons);
  add("popSmallIcons", "&Small Icons", icons);
  QAction* iconSeparator = ToolBarPopup->addSeparator();
  auto* labels = new QActionGroup(ToolBarPopup);
  add("popTextLabels", "&Text Labels", labels);
  add("popNoLabels", "&No Labels", labels);
  ToolBarPopup->addSeparator();
  add("popShowBorder", "&Button Border", nullptr);
  // A screen of few colours has the small pictures only.
  if (Ui.ColorDepth() < 16) {
    // The items are hidden, not removed: ToolBarPopupPopup and popToolBarClick still find them by
    // name and use the result without a null check.
    PopupItem("popLargeIcons")->setVisible(false);
    PopupItem("popSmallIcons")->setVisible(false);
    iconSeparator->setVisible(false);
  }
  pnlToolBack->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pnlToolBack, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The ticks are refreshed at each opening, so a style chosen in the Options dialog shows here
    // too.
    ToolBarPopupPopup();
    ToolBarPopup->popup(pnlToolBack->mapToGlobal(at));
  });
}

QAction* TfrmMain::PopupItem(std::string_view name) const {
  for (QAction* item : ToolBarPopup->actions())
    if (item->objectName() == Text(name)) return item;
  return nullptr;
}

// Sets the ticks from Settings alone. Each of the four styles ticks one size item and one label
// item: tbSmallIconsWithText ticks popSmallIcons and popTextLabels.
void TfrmMain::ToolBarPopupPopup() {
  const std::uint8_t style = Settings.ToolBarStyle;
  PopupItem("popLargeIcons")->setChecked(style == tbLargeIcons || style == tbLargeIconsWithText);
  PopupItem("popSmallIcons")->setChecked(style == tbSmallIcons || style == tbSmallIconsWithText);
  PopupItem("popTextLabels")->setChecked(style == tbSmallIconsWithText || style == tbLargeIconsWithText);
  PopupItem("popNoLabels")->setChecked(style == tbSmallIcons || style == tbLargeIcons);
  PopupItem("popShowBorder")->setChecked(Settings.ButtonBorders);
}

// Resets the ticks to Settings, applies the click, then reads the ticks back as the new style.
// With tbSmallIcons set, a click on popTextLabels leaves large false and labels true, which gives
// tbSmallIconsWithText.
void TfrmMain::popToolBarClick(std::string_view item) {
  // The menu ticks the clicked item of a pair and clears its partner
  // itself; a click that did not come through the menu does it here.
  ToolBarPopupPopup();
  if (item == "popShowBorder") {
    // Toggled from Settings and not from the item, whose own tick was just overwritten by the
    // reset above.
    PopupItem("popShowBorder")->setChecked(!Settings.ButtonBorders);
  } else if (QAction* clicked = PopupItem(item)) {
    // Ticking one item clears its partner through the group. setChecked does not emit triggered,
    // so this method is not entered again.
    clicked->setChecked(true);
  }
  const bool large = PopupItem("popLargeIcons")->isChecked();
  const bool labels = PopupItem("popTextLabels")->isChecked();
  Settings.ToolBarStyle =
      large ? (labels ? tbLargeIconsWithText : tbLargeIcons) : (labels ? tbSmallIconsWithText : tbSmallIcons);
  Settings.ButtonBorders = PopupItem("popShowBorder")->isChecked();
  LayoutToolBar();
}

void TfrmMain::HelpCommand(std::int32_t helpContext) {
  TBusyCursor busy(Ui);
  Ui.OpenHelp(helpContext);
}

// Opens the local help page when no web site is configured, otherwise the site's FAQ address. A
// set OpenWebPage replaces the desktop's browser.
void TfrmMain::mnuHelpFAQClick() {
  const std::string site = ProductWebSite();
  if (site.empty()) {
    HelpCommand(FaqHelpContext);
    return;
  }
  TBusyCursor busy(Ui);
  const std::string url = site + FaqPath;
  if (OpenWebPage)
    OpenWebPage(url);
  else
    QDesktopServices::openUrl(QUrl(Text(url)));
}

void TfrmMain::FilePrintSetup() {
  // Stays empty when the dialog is cancelled, so the earlier printer name is kept. Only the name
  // is taken over; other choices made in the print dialog end with the local printer object.
  std::optional<std::string> chosen;
  if (PrinterSetupDialog) {
    chosen = PrinterSetupDialog(Settings.CurrentPrinterName);
  } else {
    QPrinter printer;
    if (!Settings.CurrentPrinterName.empty()) printer.setPrinterName(Text(Settings.CurrentPrinterName));
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted) chosen = printer.printerName().toStdString();
  }
  if (chosen) Settings.CurrentPrinterName = *chosen;
  Ui.SetBusyCursor(false);
}

// Picks the printer for one job. The installed printers are listed anew at each call, so one added
// or removed while the program runs is taken into account.
std::string TfrmMain::JobPrinter() const {
  TPrinterList printers;
  if (ListPrinters) {
    printers = ListPrinters();
  } else {
    for (const QPrinterInfo& info : QPrinterInfo::availablePrinters())
      printers.Names.push_back(info.printerName().toStdString());
    printers.Default = QPrinterInfo::defaultPrinterName().toStdString();
  }
  // A name that merely contains the saved one is another printer.
  return report::ChoosePrinter(printers.Names, printers.Default, Settings.CurrentPrinterName);
}

// Reads what StartupState writes: "0" for maximised, or "top,left,width,height". Any other text
// gives the default size, centred on the primary screen.
void TfrmMain::RestorePlacement(const std::string& startupState) {
  QScreen* primary = QGuiApplication::primaryScreen();
  const QRect work = primary != nullptr ? primary->availableGeometry() : QRect(0, 0, 1024, 768);
  // On a 1024 x 768 work area a 635 x 480 window lands at 194, 144. The size is cut to the work
  // area first, so the offsets cannot turn negative.
  const auto centred = [&work](QSize size) {
    size = size.boundedTo(work.size());
    return QRect(work.left() + (work.width() - size.width()) / 2, work.top() + (work.height() - size.height()) / 2,
                 size.width(), size.height());
  };
  if (startupState == "0") {
    // The normal geometry is set before maximising, so that leaving the maximised state gives a
    // centred window of default size.
    setGeometry(centred(DefaultSize(*this)));
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  setWindowState(windowState() & ~Qt::WindowMaximized);
  const QStringList parts = Text(startupState).split(',');
  bool good = parts.size() == 4;
  int numbers[4] = {0, 0, 0, 0};
  // toInt clears good at the first part that is not a number, which ends the loop: "10,20,x,400"
  // falls back to the default placement.
  for (int i = 0; good && i < 4; ++i) numbers[i] = parts[i].trimmed().toInt(&good);
  if (!good) {
    setGeometry(centred(DefaultSize(*this)));
    return;
  }
  // The text holds top before left while QRect takes left first, hence the swapped indexes.
  // "100,200,300,150" becomes left 200, top 100, with the size raised to the minimum of 400 x 200.
  QRect place(numbers[1], numbers[0], std::max(numbers[2], minimumWidth()), std::max(numbers[3], minimumHeight()));
  bool reachable = false;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->availableGeometry().intersected(place);
    // One screen must show at least 48 pixels in both directions. A window whose left edge is at
    // 1900 on a single screen 1920 wide shows only 20, so it is centred again.
    if (common.width() >= ReachableEdge && common.height() >= ReachableEdge) reachable = true;
  }
  // A screen that was unplugged since, or a smaller resolution: the window
  // comes back where the user can see it, at most as large as the screen.
  if (!reachable) place = centred(place.size());
  setGeometry(place);
}

// For forms that report whether the grid's data changed. If the current box is gone after the
// refill, the selection falls back to the first row.
void TfrmMain::OpenFormCommand(const std::function<bool(TFormDialogs&)>& open) {
  const std::int32_t current = Grid->CurrentBoxID();
  if (open(Dialogs)) {
    RefreshGrid();
    if (!Grid->SelectBox(current)) Grid->SelectRow(0);
  }
}

// Opens the form for a new box (ID 0) or for the current one. The choice between the two forms is
// made inside the callback, after the record is loaded, so a box destroyed since the last refill
// still opens in the destroyed view.
void TfrmMain::spdRecClick(bool isNew) {
  if (!isNew && (!Grid->HasBoxes() || Grid->MultiSelection())) return;
  TBusyCursor busy(Ui);
  const int row = Grid->CurrentRow();
  ShowBoxForm(
      isNew ? 0 : Grid->CurrentBoxID(), row,
      [this](TStorageBoxRecClass& box) {
        return box.DateShreaded != 0 ? Dialogs.DestroyedBox(box) : Dialogs.StorageBox(box);
      },
      "This Storage Box has been deleted by another user and is no longer available.", TBoxHeldElsewhere::View);
}

// The shared cycle of New, Edit and Destroy: load, lock, show, reselect, unlock. ID 0 means a new
// box, so nothing is loaded. Held decides what happens when the lock is refused: Refuse returns
// without a form, View shows the form anyway. A record that cannot be found ends in missingText.
void TfrmMain::ShowBoxForm(std::int32_t boxId, int row, const std::function<TModalResult(TStorageBoxRecClass&)>& show,
                           const char* missingText, TBoxHeldElsewhere held) {
  TStorageBoxRecClass box(Context());
  box.BoxID = boxId;
  try {
    if (box.BoxID != 0) box.Load();
    // The record layer has told the user who holds the box and that it can
    // be viewed; the form shows it so, without OK.
    if (!box.Lock(Module.State.CurrentUser) && held == TBoxHeldElsewhere::Refuse) return;
    TModalResult result = mrCancel;
    try {
      result = show(box);
    } catch (...) {
      // An exception from the form must not leave the box locked for other users. It is rethrown
      // once the lock is released.
      box.Unlock(Module.State.CurrentUser);
      throw;
    }
    if (result == mrOk) {
      RefreshGrid();
      // Uses the record's ID and not the boxId parameter, which is 0 for a new box.
      Grid->SelectBox(box.BoxID);
    } else {
      Grid->SelectRow(row);
    }
    box.Unlock(Module.State.CurrentUser);
  } catch (const ERecNotFoundError&) {
    ShowOkMessage(Ui, "Missing Storage Box record", missingText);
  }
  UpdateBoxCommands();
}

// Deletes the marked boxes one by one, each with its own load and lock, so one failure does not
// stop the rest. Only Cancel in the folder question ends the loop early.
void TfrmMain::spdDeleteClick() {
  if (!Grid->HasBoxes()) return;
  const TModalResult explained = ShowDontShowAgainDialog(
      Ui,
      "DELETING a Storage Box removes the box entry from Cartavelo and releases all of the folders assigned to the "
      "box to be assigned to a different storage box.\r\rDESTROYING a Storage Box marks the box and all of the "
      "folders assigned to that box as having been destroyed but leaves the folders assigned to that storage "
      "box.\r\rAre you sure you want to delete this Storage Box?",
      "Deleting and Destroying", mkConfirmation, mbYes | mbNo,
      "\\Software\\Quillan\\Cartavelo\\Initialization\\ExplainDelete", "", 0);
  if (explained != mrYes) return;
  TBusyCursor busy(Ui);
  const std::optional<std::string> folderAsk = ReadPreference("FolderAsk");
  // FolderAsk holds two letters, such as "N,Y": the first says whether to ask, the third character
  // whether folders go with a destroyed box. "N,Y" therefore deletes the folders without a
  // question. With no record the user is asked.
  bool ask = !folderAsk || (!folderAsk->empty() && (*folderAsk)[0] == 'Y');
  bool kept = folderAsk && folderAsk->size() >= 3 && (*folderAsk)[2] == 'Y';

  struct TTarget {
    std::int32_t ID;
    std::string Number, Desc, Status;
  };
  // Copied out of the grid before the first delete, so the loop and its messages do not depend on
  // row numbers.
  std::vector<TTarget> targets;
  for (const int row : Grid->MarkedRows())
    targets.push_back({Grid->Model->RowID(row), Grid->Model->Cell(row, 0), Grid->Model->Cell(row, 1),
                       Grid->Model->Cell(row, TBoxGrid::StatusColumn)});
  const bool several = targets.size() > 1;
  std::vector<std::string> notDeleted;
  std::int32_t lastDeleted = 0;
  bool anyDeleted = false;
  const std::string& user = Module.State.CurrentUser;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const TTarget& target = targets[i];
    bool withFolders = false;
    // Only boxes the grid shows as destroyed raise the folder question; for the others withFolders
    // stays false.
    if (target.Status == "Destroyed") {
      if (ask) {
        const TDestroyFoldersAnswer answer = Dialogs.DestroyFolders(
            "The Storage Box " + target.Desc + " has been destroyed.",
            "Do you want to delete the records for the File Folders that were destroyed with the box?", true);
        if (answer.Result != mrYes && answer.Result != mrNo) {
          // Cancel gives up this box and those after it. With three boxes and Cancel at the
          // second, the second and third are listed as not deleted, while the first stays deleted.
          for (std::size_t rest = i; rest < targets.size(); ++rest) notDeleted.push_back(targets[rest].Number);
          break;
        }
        withFolders = answer.Result == mrYes;
        // The answer counts at once: if the user wants no more questions, later destroyed boxes in
        // this run take the kept choice. It is also stored for the next run, for example as "N,Y".
        ask = answer.AskAgain;
        kept = withFolders;
        WritePreference("FolderAsk", std::string(ask ? "Y" : "N") + (withFolders ? ",Y" : ",N"));
      } else {
        withFolders = kept;
      }
    }
    TStorageBoxRecClass box(Context());
    box.BoxID = target.ID;
    try {
      box.Load();
      if (!box.Lock(user)) {
        notDeleted.push_back(target.Number);
        continue;
      }
      if (!box.Delete(user, withFolders)) {
        // A delete that is refused leaves the record in place, so its lock is given back before
        // the next box.
        box.Unlock(user);
        notDeleted.push_back(target.Number);
        continue;
      }
      anyDeleted = true;
      lastDeleted = target.ID;
    } catch (const ERecNotFoundError&) {
      // Deleted elsewhere meanwhile: it is gone either way.
    } catch (const ERecDeleteFailedError& error) {
      box.Unlock(user);
      ShowOkMessage(Ui, several ? "Storage Box Delete Error" : "Storage Box delete error", error.what());
      notDeleted.push_back(target.Number);
    }
  }
  // Boxes deleted before a refusal or a failure stay deleted: the grid shows
  // that at once, and the user learns which boxes are still there.
  const int lastRow = Grid->Model->RowOf(lastDeleted);
  if (anyDeleted) {
    RefreshGrid();
    const int rows = Grid->Model->rowCount();
    // Keeps the selection near the deleted box. After deleting row 9 of ten rows (0 to 9), nine
    // are left and min(9, 8) selects the new last row. An empty grid gives -1.
    Grid->SelectRow(std::min(lastRow < 0 ? 0 : lastRow, rows - 1));
  }
  // The summary appears only after a partial success; when no box was deleted, the list is not
  // shown.
  if (anyDeleted && !notDeleted.empty()) {
    std::string list;
    for (const std::string& number : notDeleted) list += (list.empty() ? "" : ", ") + number;
    ShowOkMessage(Ui, "Storage Box Delete Error", "These Storage Boxes were not deleted: " + list + ".");
  }
  UpdateBoxCommands();
}

// Asks up to two questions, then runs the destroy form through ShowBoxForm. The first explains
// destroying against deleting while ExplainDelete is "Y" or missing; the second depends on the
// store-until date.
void TfrmMain::spdDestroyClick() {
  if (!Grid->HasBoxes() || Grid->MultiSelection()) return;
  const std::optional<std::string> explain = ReadPreference("ExplainDelete");
  bool explaining = !explain || *explain == "Y";
  if (explaining) {
    const TDestroyFoldersAnswer answer = Dialogs.DestroyFolders(
        "DESTROYING a Storage Box marks the box and all of the folders assigned to that box as having been "
        "destroyed but leaves the folders assigned to that storage box.",
        "DELETING a Storage Box removes the box entry from Cartavelo and releases all of the folders assigned to "
        "the box to be assigned to a different storage box.\r\rAre you sure you want to destroy this Storage Box?",
        false);
    // Stored before the result is examined, so the choice not to be asked again is kept even if
    // the user answers No.
    WritePreference("ExplainDelete", answer.AskAgain ? "Y" : "N");
    explaining = answer.AskAgain;
    if (answer.Result != mrYes) return;
  }
  const int row = Grid->CurrentRow();
  // The store-until date is the row's date value, not its text read back.
  const TSortValues values = Grid->Model->Row(row).SortValues;
  const auto until = values.find(4);
  const brisel::TDateTime today = brisel::LocalToday();
  // A box without a store-until date counts as due, and so does one whose date is today.
  if (until == values.end() || today >= until->second) {
    // The short confirmation is asked only when the explanation is off, so a box cannot go to the
    // destroy form without a question.
    if (!explaining && !AskYesNo(Ui, "Destroy Storage Box ?", "Are you sure you want to destroy this box?")) return;
  } else {
    // The value counts days from 30 December 1899, so 2 is 1 January 1900. The cast drops the time
    // of day held in the fraction.
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(until->second));
    if (!AskYesNo(Ui, "Destroy box before Store Until date?",
                  "Because of the contents of this storage box, it should be stored until " +
                      QLocale().toString(date, QLocale::LongFormat).toStdString() +
                      ". Are you sure you still want to destroy this box?"))
      return;
  }
  TBusyCursor busy(Ui);
  ShowBoxForm(
      Grid->CurrentBoxID(), row, [this](TStorageBoxRecClass& box) { return Dialogs.BoxDestroy(box); },
      "This Storage Box has been deleted by another user and is no longer available for destruction.",
      TBoxHeldElsewhere::Refuse);
}

// Handles both directions with two locks, first the box and then its check-out record. Checking in
// loads the open check-out as a separate record; checking out starts a new one that carries only
// the box ID.
void TfrmMain::spdCheckOutInClick(bool checkIn) {
  if (!Grid->HasBoxes() || Grid->MultiSelection()) return;
  TBusyCursor busy(Ui);
  const int row = Grid->CurrentRow();
  const std::string& user = Module.State.CurrentUser;
  TStorageBoxRecClass box(Context());
  box.BoxID = Grid->CurrentBoxID();
  try {
    box.Load();
    if (!box.Lock(user)) {
      UpdateBoxCommands();
      return;
    }
    TStorageBoxAuditRecClass checkOut(Context());
    if (checkIn) {
      const TStorageBoxAuditRecClass* open = box.GetOpenCheckOut();
      if (open == nullptr) {
        // Another workstation checked the box in meanwhile: nothing to do
        // but show the box as it stands.
        box.Unlock(user);
        RefreshGrid();
        Grid->SelectBox(box.BoxID);
        ShowOkMessage(Ui, "Storage Box checked in", "This Storage Box has already been checked in by another user.",
                      mkInformation);
        UpdateBoxCommands();
        return;
      }
      checkOut.ControlID = open->ControlID;
      checkOut.Load();
    } else {
      checkOut.SetBoxID(box.BoxID);
    }
    TModalResult result = mrCancel;
    try {
      // If the check-out record cannot be locked, result stays mrCancel and the end is that of a
      // cancelled form: both unlocks, then the same row selected.
      if (checkOut.Lock(user)) result = Dialogs.CheckOutIn(checkOut, checkIn);
    } catch (...) {
      // Both locks are released before the exception moves on to RunCommand, which shows it.
      checkOut.Unlock(user);
      box.Unlock(user);
      throw;
    }
    checkOut.Unlock(user);
    box.Unlock(user);
    if (result == mrOk) {
      RefreshGrid();
      Grid->SelectBox(box.BoxID);
    } else {
      Grid->SelectRow(row);
    }
  } catch (const ERecNotFoundError&) {
    ShowOkMessage(Ui, "Storage Box deleted",
                  "This Storage Box has been deleted by another user and is no longer available.");
  }
  UpdateBoxCommands();
}

void TfrmMain::spdUndoClick() {
  TBusyCursor busy(Ui);
  const int row = Grid->CurrentRow();
  // The grid is refilled whatever the answer. After OK the earlier row position is selected;
  // otherwise RefreshGrid's own reselection by box ID stands.
  const TModalResult result = Dialogs.UnDelete('B');
  RefreshGrid();
  if (result == mrOk) Grid->SelectRow(row);
  UpdateBoxCommands();
}

// Copies the grid into a printout: the sections with their screen widths, the cells of each row,
// and a Picked flag at the same index as its row. With a single selection no row is picked and
// PickedOnly is false, so the printout is not limited to the current box.
void TfrmMain::spdPrintClick() {
  if (!Grid->HasBoxes()) return;
  TBusyCursor busy(Ui);
  TListPrintout printout;
  const TGridModel& model = *Grid->Model;
  // Header sections and model columns are matched by index, so both must keep the same order.
  for (int column = 0; column < Grid->hdrStorageBox->SectionCount(); ++column)
    printout.Sections.push_back({model.Columns()[static_cast<std::size_t>(column)].Title.toStdString(),
                                 Grid->hdrStorageBox->Section(column).Width});
  printout.HeaderWidth = Grid->hdrStorageBox->PrintWidth();
  const bool multi = Grid->MultiSelection();
  const std::vector<int> marked = Grid->MarkedRows();
  for (int row = 0; row < model.rowCount(); ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < static_cast<int>(model.Columns().size()); ++column)
      cells.push_back(model.Cell(row, column));
    printout.Rows.push_back(std::move(cells));
    printout.Picked.push_back(multi && std::find(marked.begin(), marked.end(), row) != marked.end());
  }
  // In a multi-selection only the marked boxes are printed.
  printout.PickedOnly = multi;
  printout.PrinterName = JobPrinter();
  Dialogs.PrintList("StorageBoxList", printout);
}

// The counterpart of RestorePlacement: a window at left 200, top 100, sized 800 x 600, gives
// "100,200,800,600". Changing the order here breaks the reading there.
std::string TfrmMain::StartupState() const {
  if (isMaximized()) return "0";
  const QRect client = geometry();
  return std::to_string(client.top()) + "," + std::to_string(client.left()) + "," + std::to_string(client.width()) +
         "," + std::to_string(client.height());
}

void TfrmMain::BringToFront() {
  // show() alone does not bring a window back from the minimised state.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

// Ends the run from outside the window's own commands. EndRequested is set first so that
// closeEvent asks no backup question. Each pass ends at most one modal dialog and queues the next
// pass, so nested dialogs close from the innermost outwards; beyond MaxModalsEnded the window
// closes regardless.
void TfrmMain::EndRun() {
  EndRequested = true;
  if (Closed) return;
  if (ReturnScreen != nullptr) {
    // The return command closes the window once its screen is gone.
    ReturnScreen->EndRun();
    return;
  }
  QWidget* modal = QApplication::activeModalWidget();
  // A dialog that keeps refusing to go (or a command that keeps opening
  // new ones) does not keep the run from ending.
  if (modal != nullptr && modal != this && ++ModalsEnded <= MaxModalsEnded) {
    // The dialog's loop is on the stack below: closing the window under it
    // would pull the data away from the command that showed it. The dialog
    // ends now, the window once the command has returned.
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    // A zero timer fires from the event loop, which gives the ended dialog's command the chance to
    // return before the next look.
    QTimer::singleShot(0, this, [this] { EndRun(); });
    return;
  }
  close();
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (Shown) return;
  Shown = true;
  // Queued so that the show is complete before registration, which may close the window again. The
  // flags are tested after OnFirstShown, since that callback may have changed them.
  QTimer::singleShot(0, this, [this] {
    if (OnFirstShown) OnFirstShown();
    if (!Registered && !Closed) FirstActivation();
  });
}

// The clean-up runs once, guarded by Closed, and the event is accepted in any case. The backup
// question, the saving and the release of the workstation slot come before CloseDatabase because
// they work on the open module.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!Closed) {
    // Set before the backup question, so that a timer tick or a second close arriving while it
    // waits does not start the work again.
    Closed = true;
    Timer.stop();
    Splash.reset();
    // A refused start leaves no trace: no backup question, no preferences,
    // no grid state.
    if (!StartRefused) {
      if (!EndRequested && Module.TablesOpen)
        AskForBackup("Backup data ?",
                     "Changes were detected in your information.  Would you like to backup your Data now?");
      SaveInterfacePreferences(*InterfacePreferences, Settings, StartupState(), Module.State.CurrentUser);
      Grid->SaveLayout();
    }
    ReleaseWorkstationSlot(Module);
    Module.CloseDatabase();
    Ui.SetBusyCursor(false);
  }
  event->accept();
}

}  // namespace cartavelo
