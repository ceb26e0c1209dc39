/*
 * Lets the user pick folders or storage boxes, a label size and a start position, and previews or
 * prints their labels. The base window keeps the picking lists, the plug-in sizes and the download
 * of further formats; the two derived windows add their fields and settings and compose the texts
 * that RunLabels passes to the report runner. A derived constructor lays out the window, scans the
 * sizes and only then selects the saved one, which fills the row and column boxes. The records to
 * pick from are read at the first show. A download's worker and the window share nothing but a job
 * object.
 */
#include "app/ui/labels/PrintLabels.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>

#include "app/data/AppState.h"
#include "app/data/ProgramFiles.h"
#include "app/data/TFolder.h"
#include "app/data/TStorageBox.h"
#include "app/data/UiServices.h"
#include "app/data/forms/FieldLimit.h"
#include "app/output/reports/ReportLayout.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/report/forms/FormRows.h"
#include "app/ui/widgets/ListMoves.h"
#include "app/ui/widgets/QSCombo.h"
#include "app/ui/widgets/VistaFunctions.h"
#include "platform/registry/Registry.h"

namespace cartavelo {

namespace {

// The length goes along because a string_view need not end in a null byte.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Hands the widget back with its own type, so that making, naming and storing it fit in one
// expression.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

QToolButton* ToolButton(QWidget* parent, const char* name, const char* text) {
  auto* button = Named(new QToolButton(parent), name);
  button->setText(QString::fromUtf8(text));
  return button;
}

QPushButton* PushButton(QWidget* parent, const char* name, const char* caption) {
  return Named(new QPushButton(QString::fromUtf8(caption), parent), name);
}

// Item i holds the number i + 1: a count of 3 gives 1, 2, 3 with the 1 chosen. A count of 0 leaves
// the box empty and without a choice, which RunLabels takes as position 1.
void FillNumbers(TQSComboBox* combo, int count) {
  combo->clear();
  for (int i = 1; i <= count; ++i) combo->addItem(QString::number(i));
  combo->setCurrentIndex(count > 0 ? 0 : -1);
}

// Appends without clearing, so a caller that refills a list clears it first. The ID travels with
// the item because printing loads each record by it; the list takes over the new items.
void AddRows(TQSListBox* list, const std::vector<TListRow>& rows) {
  for (const TListRow& row : rows) {
    auto* item = new QListWidgetItem(Q(row.Text));
    item->setData(Qt::UserRole, row.ID);
    list->addItem(item);
  }
}

// A QFont whose size was set in pixels answers -1 as its point size; 10 points stand in for it, so
// that the label font has a usable size.
report::TReportFont FromQFont(const QFont& font) {
  return {font.family().toStdString(),
          font.pointSizeF() > 0 ? font.pointSizeF() : 10,
          font.bold(),
          font.italic(),
          font.underline(),
          font.strikeOut()};
}

// The way back from FromQFont, so that the font dialog opens on the font now in use.
QFont ToQFont(const report::TReportFont& font) {
  QFont q(Q(font.Name));
  q.setPointSizeF(font.Size);
  q.setBold(font.Bold);
  q.setItalic(font.Italic);
  q.setUnderline(font.Underline);
  q.setStrikeOut(font.Strikeout);
  return q;
}

}  // namespace

// --- TLabelWindowBase

TLabelWindowBase::TLabelWindowBase(const TDataContext& context, std::unique_ptr<TReportRunner> runner,
                                   std::string pluginFolder, QWidget* parent)
    : QDialog(parent), Context(context), Runner(std::move(runner)), PluginFolder(std::move(pluginFolder)) {
  SetDesignFamily(*this);
  // The list pointers are used from the next line on, and the move buttons by LayOutWindow, so
  // this has to come first.
  MakePickingLists(this);
  lstSource->setMinimumSize(200, 200);
  lstDestination->setMinimumSize(216, 200);
  lblLabelSize = new QLabel("Label size", this);
  cboLabelSize = Named(new TQSComboBox(this), "cboLabelSize");
  cboLabelSize->setMinimumWidth(300);
  lblStart = new QLabel("Start printing:", this);
  cboRow = Named(new TQSComboBox(this), "cboRow");
  cboCol = Named(new TQSComboBox(this), "cboCol");
  for (TQSComboBox* combo : {cboRow, cboCol}) combo->setMinimumWidth(60);
  chkSaveSettings = Named(new QCheckBox("Save these settings", this), "chkSaveSettings");
  chkSaveSettings->setChecked(true);
  lblMoreFormats = Named(new QLabel("<a href=\"more\">More Label Formats</a>", this), "lblMoreFormats");
  lblMoreFormats->setToolTip("Download label formats from Cartavelo web site");
  lblMoreFormats->setCursor(Qt::PointingHandCursor);
  // No site to fetch from, no link that leads nowhere.
  lblMoreFormats->setHidden(LabelUpdateServer().empty());
  cmdPreview = PushButton(this, "cmdPreview", "P&review");
  cmdPrint = PushButton(this, "cmdPrint", "&Print");
  cmdClose = PushButton(this, "cmdClose", "&Close");
  cmdHelp = PushButton(this, "cmdHelp", "Help");
  // Both stay off until UpdateButtons finds rows to print and a chosen label size.
  cmdPreview->setEnabled(false);
  cmdPrint->setEnabled(false);

  ConnectMoves(this);
  // The activated signal comes from the user's choice and not from setCurrentIndex, which is why
  // SelectLabelSize calls the handler itself.
  connect(cboLabelSize, &QComboBox::activated, this, [this] { cboLabelSizeClick(); });
  connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);
  // Help is read at the click, so the number that a derived constructor sets later is the one that
  // counts.
  connect(cmdHelp, &QPushButton::clicked, this, [this] { Context.Ui.OpenHelp(Help); });
  connect(lblMoreFormats, &QLabel::linkActivated, this, [this] { lblMoreFormatsClick(); });
  // Called once for each check for new formats, so every check starts with a fetcher of its own.
  MakeFetcher = [] { return std::make_unique<THttpsLabelUpdateFetcher>(LabelUpdateServer()); };
  // Cancel and an OK with nothing ticked both give an empty list, which LabelFormatsListed takes
  // as nothing to install.
  ChooseFormats = [this](const std::vector<TLabelUpdateRecClass>& records) {
    TfrmLabelFormats dialog(Context.Ui, records, this);
    if (dialog.exec() != QDialog::Accepted) return std::vector<std::string>();
    return dialog.Chosen();
  };
}

TLabelWindowBase::~TLabelWindowBase() = default;

// Rebuilds the sizes from both plug-in folders and leaves none selected, so callers follow up with
// SelectLabelSize. A pointer from ChosenLayout must not be kept across this call, since it points
// into Plugins, which is cleared here.
void TLabelWindowBase::ScanLabelSizes() {
  cboLabelSize->clear();
  SizeIDs.clear();
  Plugins.Clear();
  for (const std::string& folder : {PluginFolder, UserPluginFolder}) {
    // A plug-in that fails to load costs one message each and does not stop the scan of the
    // others.
    for (const std::string& message : ScanLabelPlugins(folder, Plugins))
      ShowOkMessage(Context.Ui, "Label Plugin Error", message, mkError);
  }
  std::vector<TLabelSizeEntry> sizes = ListLabelSizes(Plugins);
  // Names compare byte by byte, so capitals come before small letters. Sizes of the same name keep
  // the order of the scan, with those of PluginFolder ahead of those of UserPluginFolder.
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](const TLabelSizeEntry& a, const TLabelSizeEntry& b) { return a.Name < b.Name; });
  for (const TLabelSizeEntry& size : sizes) {
    cboLabelSize->addItem(Q(size.Name));
    // The item carries its place in SizeIDs. The two are filled in step and must be cleared
    // together, or ChosenLayout would look up another size than the one shown.
    cboLabelSize->SetItemData(cboLabelSize->count() - 1, static_cast<std::int32_t>(SizeIDs.size()));
    SizeIDs.push_back(size.ID);
  }
  // A Qt combo box selects the first item added to it by itself; this takes that choice back.
  cboLabelSize->setCurrentIndex(-1);
}

namespace {

// Closes both the message that everything is installed and the notice in the formats dialog, so
// the two say the same.
std::string RequestParagraph() {
  return std::string(
             "If the label format you need is missing, please send a request with the Avery format "
             "equivalent of your label to ") +
         ProductSupportAddress() + ".  New label formats will generally be available in a couple of days.";
}

}  // namespace

// What one update carries between the interface and its worker: the
// worker touches only this.
struct TLabelUpdateJob {
  // Owned by the job and not by the window: it serves both the listing and the download, and it
  // has to last if the window closes while the worker is using it.
  std::unique_ptr<TLabelUpdateFetcher> Fetcher;
  std::vector<TLabelUpdateRecClass> Records;  // published, then not installed
  std::vector<std::string> Names;             // chosen
  // Copied from the window before the download starts, so that the worker need not read the
  // window.
  std::string Folder;
  // A fetch's failure for the user; anything else goes on to the
  // interface's exception net as if the step had raised it there.
  std::optional<std::string> Failure;
  // Null unless the step threw something other than ELabelUPdateError.
  std::exception_ptr Unexpected;
};

// Runs work on the worker and then next on the interface, both on the same job. Both closures hold
// the shared pointer, so the job lasts until the later of them is gone.
void TLabelWindowBase::RunLabelUpdateWork(const std::shared_ptr<TLabelUpdateJob>& job, std::function<void()> work,
                                          TLabelUpdateStep next) {
  // With the link off, a second update cannot be started while one is running.
  lblMoreFormats->setEnabled(false);
  Context.Ui.SetBusyCursor(true);
  Context.Ui.RunInBackground(
      [job, work = std::move(work)] {
        try {
          // No exception may leave the worker's function, as the interface's handlers are not on
          // its stack. Each is stored in the job and dealt with on the other side.
          work();
        } catch (const ELabelUPdateError& error) {
          // Only the text is kept. The next step tells success from failure by whether Failure is
          // set.
          job->Failure = error.what();
        } catch (...) {
          job->Unexpected = std::current_exception();
        }
      },
      [window = QPointer<TLabelWindowBase>(this), job, next] {
        // The window may have been closed while the worker ran. The QPointer is null then, and the
        // result is dropped without touching any member.
        if (!window) return;
        // The cursor and the link are restored before the next step, because that step may show a
        // message, or start a second round that changes both again.
        window->Context.Ui.SetBusyCursor(false);
        window->lblMoreFormats->setEnabled(true);
        // Thrown before the next step is called, so the steps have only Failure to look at.
        if (job->Unexpected) std::rethrow_exception(job->Unexpected);
        (window->*next)(job);
      });
}

// The first of three steps: this one asks and fetches the published list, LabelFormatsListed lets
// the user choose from it, and LabelFormatsDownloaded brings the new sizes into the window. Any
// answer but Yes ends it before a connection is made.
void TLabelWindowBase::lblMoreFormatsClick() {
  if (Context.Ui.ShowMessageDialog(ConnectHeading, "May we connect to the Internet to check for new label formats?",
                                   mkConfirmation, mbYes | mbNo, 0) != mrYes)
    return;
  auto job = std::make_shared<TLabelUpdateJob>();
  job->Fetcher = MakeFetcher();
  // The plain pointer in the work function is enough: the closure that RunLabelUpdateWork builds
  // around it holds the shared pointer for as long as the work runs.
  RunLabelUpdateWork(
      job, [job = job.get()] { job->Records = FetchPublishedLabelFormats(*job->Fetcher); },
      &TLabelWindowBase::LabelFormatsListed);
}

// The second step, back on the interface. It ends here on a failure, when nothing new is
// published, or when nothing is chosen; otherwise it sends the same job out again.
void TLabelWindowBase::LabelFormatsListed(const std::shared_ptr<TLabelUpdateJob>& job) {
  if (job->Failure) {
    ShowOkMessage(Context.Ui, "Unable To Obtain Label Formats",
                  std::string("Cartavelo was unable to connect to its web site to obtain the latest list of label "
                              "formats for the following reason: ") +
                      *job->Failure,
                  mkInformation);
    return;
  }
  // Done here and not by the worker, because Plugins belongs to the window and may change only on
  // the interface's side.
  job->Records = NotInstalledLabelFormats(std::move(job->Records), Plugins);
  if (job->Records.empty()) {
    ShowOkMessage(Context.Ui, InstalledHeading,
                  "All available Label Formats have already been installed.\r\r" + RequestParagraph(), mkInformation);
    return;
  }
  job->Names = ChooseFormats(job->Records);
  if (job->Names.empty()) return;
  job->Folder = UserPluginFolder;
  // The job can be used again as it is: a set Failure has returned above, so the download starts
  // with none.
  RunLabelUpdateWork(
      job, [job = job.get()] { DownloadLabelPlugins(*job->Fetcher, job->Records, job->Names, job->Folder); },
      &TLabelWindowBase::LabelFormatsDownloaded);
}

// The last step. A failure is reported but does not end it: the rescan still follows, so any
// format that did reach the folder is offered.
void TLabelWindowBase::LabelFormatsDownloaded(const std::shared_ptr<TLabelUpdateJob>& job) {
  if (job->Failure) {
    ShowOkMessage(Context.Ui, "Label Format Download Failed",
                  std::string("Cartavelo was unable to download the selected label formats for the following "
                              "reason: ") +
                      *job->Failure,
                  mkInformation);
  }
  // The size is remembered by its name, since its place can shift. If a new format sorts ahead of
  // the size at index 2, that size is at 3 after the scan.
  const std::string chosen = cboLabelSize->currentText().toStdString();
  ScanLabelSizes();
  // Also puts the start row and column back to the first label, as choosing a size by hand does.
  SelectLabelSize(chosen);
  // Needed for an empty list of sizes, where SelectLabelSize leaves the buttons untouched.
  UpdateButtons();
}

// Called by a derived constructor once its own widgets and layouts exist. The layouts passed in
// become part of the window's layout and are owned by it from then on. Only belowLists may be
// null, for a window with nothing between the lists and the label size.
void TLabelWindowBase::LayOutWindow(const char* available, const char* selected, QLayout* belowLists, QLayout* fields,
                                    QLayout* settings) {
  auto* lists = new QGridLayout;
  lists->setVerticalSpacing(2);
  lists->addWidget(new QLabel(available, this), 0, 0);
  lists->addWidget(lstSource, 1, 0);
  lists->addLayout(MoveButtonColumn({IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}), 1, 1);
  lists->addWidget(new QLabel(selected, this), 0, 2);
  lists->addWidget(lstDestination, 1, 2);
  // The stretch factors repeat the lists' minimum widths, so that the two columns keep their
  // proportion.
  lists->setColumnStretch(0, 200);
  lists->setColumnStretch(2, 216);
  // The size takes the room; the start position keeps to the right.
  auto* size = new QGridLayout;
  size->setVerticalSpacing(2);
  size->addWidget(lblLabelSize, 0, 0);
  size->addWidget(cboLabelSize, 1, 0);
  size->addWidget(lblStart, 0, 1, 1, 2);
  size->addWidget(cboRow, 1, 1);
  size->addWidget(cboCol, 1, 2);
  size->setColumnStretch(0, 1);
  size->setColumnMinimumWidth(0, 300);
  // Made with the window as parent, which installs it as the window's layout. A widget takes only
  // one, so this method can run once per window.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addLayout(lists, 1);
  if (belowLists != nullptr) layout->addLayout(belowLists);
  layout->addSpacing(4);
  layout->addLayout(size);
  layout->addSpacing(4);
  layout->addLayout(fields);
  layout->addSpacing(4);
  layout->addLayout(settings);
  layout->addSpacing(8);
  layout->addLayout(ButtonRow({cmdPreview, cmdPrint, cmdClose, cmdHelp}));
  // A dialog border: the window takes the size its contents ask for.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// --- TfrmLabelFormats

TfrmLabelFormats::TfrmLabelFormats(TUiServices& ui, const std::vector<TLabelUpdateRecClass>& records, QWidget* parent)
    : QDialog(parent), Records(records) {
  setObjectName("frmLabelFormats");
  setWindowTitle("Additional Label Formats");
  SetDesignFamily(*this);
  TabControl = Named(new QTabBar(this), "TabControl");
  TabControl->addTab("8-1/2 x 11 Page Size");
  TabControl->addTab("A4 Page Size");
  auto* sortBy = new QLabel("Sort By:", this);
  btnLabelFormat = Named(new QRadioButton("Label format", this), "btnLabelFormat");
  btnLabelFormat->setChecked(true);
  btnLabelSize = Named(new QRadioButton("Label size", this), "btnLabelSize");
  auto* prompt = new QLabel("Select label formats to install:", this);
  lstUSLabels = Named(new QListWidget(this), "lstUSLabels");
  lstA4Labels = Named(new QListWidget(this), "lstA4Labels");
  scbUSLabels = Named(new QListWidget(this), "scbUSLabels");
  scbA4Labels = Named(new QListWidget(this), "scbA4Labels");
  // The four lists and the notice share one place; the view shows one.
  auto* view = new QGridLayout;
  for (QListWidget* list : {lstUSLabels, lstA4Labels, scbUSLabels, scbA4Labels}) {
    list->setMinimumSize(360, 200);
    view->addWidget(list, 0, 0);
  }
  // Only the two lists by format are sorted; those by size keep the order of the records. A row's
  // place therefore says nothing about its record, and each item carries the record's index
  // instead.
  lstUSLabels->setSortingEnabled(true);
  lstA4Labels->setSortingEnabled(true);
  lblAllInstalled =
      new QLabel(QString::fromStdString("All label formats for this page size have already been installed.\n\n" +
                                        RequestParagraph()),
                 this);
  lblAllInstalled->setWordWrap(true);
  lblAllInstalled->setMinimumSize(360, 200);
  lblAllInstalled->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  view->addWidget(lblAllInstalled, 0, 0);
  // The index goes into the item's user data, where Chosen reads it back. The item is complete
  // before it is added, because a sorting list places it at that moment.
  auto addItem = [](QListWidget* list, const std::string& text, int index) {
    auto* item = new QListWidgetItem(Q(text));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(Qt::UserRole, index);
    list->addItem(item);
  };
  // A record of size S with the formats A and B gives the rows "A (S)" and "B (S)" in the list by
  // format, and the one row "S - Included Formats: A, B" in the list by size. All three carry the
  // same index, so a tick on any of them leads to the same record.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TLabelUpdateRecClass& record = records[i];
    // Every type other than "US" is listed under A4.
    const bool us = record.Type == "US";
    std::string formats;
    for (std::int32_t f = 0; f < record.FormatCount(); ++f) {
      const std::string& format = record.GetFormat(static_cast<std::uint8_t>(f));
      addItem(us ? lstUSLabels : lstA4Labels, format + " (" + record.Size + ")", static_cast<int>(i));
      // The separator is left out before the first format, when the text is still empty.
      formats += (formats.empty() ? "" : ", ") + format;
    }
    addItem(us ? scbUSLabels : scbA4Labels, record.Size + " - Included Formats: " + formats, static_cast<int>(i));
  }
  auto* cmdOK = Named(new QPushButton("&OK", this), "cmdOK");
  auto* cmdCancel = Named(new QPushButton("Cancel", this), "cmdCancel");
  auto* cmdHelpButton = Named(new QPushButton("&Help", this), "cmdHelp");
  cmdOK->setDefault(true);
  auto* sort = new QHBoxLayout;
  sort->addWidget(sortBy);
  sort->addSpacing(6);
  sort->addWidget(btnLabelFormat);
  sort->addSpacing(6);
  sort->addWidget(btnLabelSize);
  sort->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(TabControl);
  layout->addLayout(sort);
  layout->addWidget(prompt);
  layout->addLayout(view, 1);
  layout->addSpacing(4);
  layout->addLayout(ButtonRow({cmdOK, cmdCancel, cmdHelpButton}));
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cmdHelpButton, &QPushButton::clicked, this, [&ui] { ui.OpenHelp(403000); });
  connect(TabControl, &QTabBar::currentChanged, this, [this] { ShowView(); });
  // One connection covers both buttons: they share a parent and exclude each other, so choosing
  // either one toggles this one.
  connect(btnLabelFormat, &QRadioButton::toggled, this, [this] { ShowView(); });
  // The US tab unless the user's sheets are A4 ones.
  brisel::TRegistry registry;
  bool a4 = false;
  // If the key cannot be opened, a4 stays false and the US tab is shown.
  if (registry.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\State")) {
    // A value that does not exist reads as empty text and so does not count as "Y".
    const auto value = [&](const char* name) { return registry.ValueExists(name) ? registry.ReadString(name) : ""; };
    // A4 needs a clear answer: AveryA4 is "Y" and AveryUS is not. With both set, or neither, the
    // US tab wins.
    a4 = value("AveryUS") != "Y" && value("AveryA4") == "Y";
  }
  TabControl->setCurrentIndex(a4 ? 1 : 0);
  // Called directly as well, because setting the tab that is already current sends no signal, and
  // the US tab is current from the start.
  ShowView();
}

// The tab and the sort choice pick one of the four lists. If that list is empty, the notice takes
// the place instead. Hiding a list keeps its ticks, so they are still there when the user comes
// back to it.
void TfrmLabelFormats::ShowView() {
  const bool us = TabControl->currentIndex() == 0, byFormat = btnLabelFormat->isChecked();
  QListWidget* shown = us ? (byFormat ? lstUSLabels : scbUSLabels) : (byFormat ? lstA4Labels : scbA4Labels);
  for (QListWidget* list : {lstUSLabels, lstA4Labels, scbUSLabels, scbA4Labels})
    list->setVisible(list == shown && list->count() > 0);
  lblAllInstalled->setVisible(shown->count() == 0);
}

// Gathers the names of the ticked records from both page sizes, but only from the lists of the
// sort order now chosen. Ticks made under the other order are left out.
std::vector<std::string> TfrmLabelFormats::Chosen() const {
  std::vector<std::string> names;
  auto take = [&](const QListWidget* list) {
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->checkState() != Qt::Checked) continue;
      const std::string& name = Records.at(static_cast<std::size_t>(list->item(i)->data(Qt::UserRole).toInt())).Name;
      // Several rows can stand for one record. With two formats of record 0 ticked, both rows lead
      // to index 0, and its name goes in once, so that it is requested once.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  };
  if (btnLabelSize->isChecked()) {
    take(scbUSLabels);
    take(scbA4Labels);
  } else {
    take(lstUSLabels);
    take(lstA4Labels);
  }
  return names;
}

// Goes from the chosen item to its place in SizeIDs, and from there to the plug-in and the layout
// within it. Null when no size is chosen, which the callers must test. The layout stays the
// property of Plugins.
const TAVLabelPageLayout* TLabelWindowBase::ChosenLayout() const {
  const int index = cboLabelSize->currentIndex();
  if (index < 0) return nullptr;
  const TLabelPluginIDClass& id = SizeIDs.at(static_cast<std::size_t>(cboLabelSize->GetItemData(index)));
  return &Plugins.GetPlugin(static_cast<std::uint8_t>(id.PluginIndex))
              .Layouts.GetLayout(static_cast<std::uint8_t>(id.LayoutIndex));
}

void TLabelWindowBase::SelectLabelSize(const std::string& name) {
  // A first run, or a size whose plug-in is gone: the first size, so that
  // the window opens ready to preview.
  const int index = cboLabelSize->findText(Q(name));
  // A name found at 4 selects 4, and a name not found selects 0. In an empty list the -1 of the
  // failed search is passed on, since there is no item 0 to select.
  cboLabelSize->setCurrentIndex(index >= 0 || cboLabelSize->count() == 0 ? index : 0);
  // Setting the index does not send activated, so the row and column boxes are filled by this
  // call.
  if (cboLabelSize->currentIndex() >= 0) cboLabelSizeClick();
}

// Both boxes go back to 1 with every choice of size, because a start position from the former
// sheet may not exist on the new one.
void TLabelWindowBase::cboLabelSizeClick() {
  const TAVLabelPageLayout* layout = ChosenLayout();
  if (!layout) return;
  FillNumbers(cboCol, layout->Columns);
  FillNumbers(cboRow, layout->Rows);
  UpdateButtons();
}

// To be called after each change to the lists or to the chosen size. Preview needs rows and a
// size; Print needs a printer as well.
void TLabelWindowBase::UpdateButtons() {
  const bool selected = UpdateMoveButtons();
  const bool ready = selected && cboLabelSize->currentIndex() >= 0;
  cmdPrint->setEnabled(ready && Runner->CanPrint());
  cmdPreview->setEnabled(ready);
}

// The move has changed what there is to print, so the buttons are brought up to date along with
// the selection.
void TLabelWindowBase::SelectAfterMove(TQSListBox* list, int index) {
  SelectOnlyRow(*list, index);
  UpdateButtons();
}

// The selection stays in the list that the rows left, at the index the move answers, so that
// repeated clicks can go on through that list.
void TLabelWindowBase::IncludeBtnClick() {
  SelectAfterMove(lstSource, MoveListRows(*lstSource, *lstDestination, false));
}

void TLabelWindowBase::ExcludeBtnClick() {
  SelectAfterMove(lstDestination, MoveListRows(*lstDestination, *lstSource, false));
}

// Moving everything leaves no row to select in the source, so the selection goes to the first row
// of the list that received them. ExAllBtnClick does the same the other way round.
void TLabelWindowBase::IncAllBtnClick() {
  MoveListRows(*lstSource, *lstDestination, true);
  SelectAfterMove(lstDestination, 0);
}

void TLabelWindowBase::ExAllBtnClick() {
  MoveListRows(*lstDestination, *lstSource, true);
  SelectAfterMove(lstSource, 0);
}

// Passes composed labels to the report runner with the chosen sheet and start position. Without a
// chosen size it does nothing.
void TLabelWindowBase::RunLabels(std::string_view key, const std::vector<TAVLabelTextClass>& labels,
                                 const TAVLabelFontClass& fonts, TReportAction action) {
  const TAVLabelPageLayout* layout = ChosenLayout();
  if (!layout) return;
  // Positions count from 1 and the boxes from 0: the third row and first column, at indexes 2 and
  // 0, give 3 and 1. An index of -1 is raised to 0 first and so gives 1.
  const TAVLabelPosClass start{std::max(cboRow->currentIndex(), 0) + 1, std::max(cboCol->currentIndex(), 0) + 1};
  TReportGen generator(Runner->Metrics());
  generator.SetReportKey(std::string(key));
  // The generator is given addresses from here on, so start, the layout, the labels and the fonts
  // have to stay alive and unchanged while it uses them.
  generator.LabelStart = &start;
  generator.LabelLayout = layout;
  generator.Labels = &labels;
  generator.LabelFonts = &fonts;
  Runner->Run(generator, action);
}

// --- TfrmPrintFolderLabels

TfrmPrintFolderLabels::TfrmPrintFolderLabels(TFormDialogs& dialogs, std::unique_ptr<TReportRunner> runner,
                                             std::string pluginFolder, QWidget* parent)
    : TLabelWindowBase(dialogs.Context(), std::move(runner), std::move(pluginFolder), parent), Dialogs(dialogs) {
  // The base was built from dialogs.Context(), which throws when no data is bound, so from here on
  // there is data to work with.
  setObjectName("frmPrintFolderLabels");
  setWindowTitle("Print Folder Labels");
  Help = 334000;
  spdFilter = ToolButton(this, "spdFilter", "&Filter Folders");
  spdFilter->setMinimumSize(120, 22);
  auto* filter = new QHBoxLayout;
  filter->addWidget(spdFilter);
  filter->addStretch(1);
  // A heading over each column of the fields but the first.
  auto* fields = new QGridLayout;
  fields->setVerticalSpacing(4);
  const char* const headings[] = {"Line", "Order", "Text before", "Text after"};
  // Heading 0 goes to column 1, because column 0 holds the check boxes. The field rows likewise
  // start at grid row 1, below the headings.
  for (int column = 0; column < 4; ++column) fields->addWidget(new QLabel(headings[column], this), 0, column + 1);
  static const char* const captions[] = {"Folder name", "Folder period", "Doc type", "Doc category"};
  const char* const checkNames[] = {"chkField1", "chkField2", "chkField3", "chkField4"};
  const char* const lineNames[] = {"cboFieldLine1", "cboFieldLine2", "cboFieldLine3", "cboFieldLine4"};
  const char* const posNames[] = {"cboFieldPos1", "cboFieldPos2", "cboFieldPos3", "cboFieldPos4"};
  const char* const beforeNames[] = {"txtBeforeField1", "txtBeforeField2", "txtBeforeField3", "txtBeforeField4"};
  const char* const afterNames[] = {"txtAfterField1", "txtAfterField2", "txtAfterField3", "txtAfterField4"};
  // Field n is the same field in each of these arrays, in the saved rows and in the values given
  // to ComposeLabel, so the order of the captions must not change alone.
  for (int n = 0; n < 4; ++n) {
    chkField[n] = Named(new QCheckBox(captions[n], this), checkNames[n]);
    cboFieldLine[n] = Named(new TQSComboBox(this), lineNames[n]);
    cboFieldPos[n] = Named(new TQSComboBox(this), posNames[n]);
    for (TQSComboBox* combo : {cboFieldLine[n], cboFieldPos[n]}) {
      combo->addItems({"1", "2", "3", "4"});
      // A field that is not ticked has no line and no order. Its boxes stay empty and disabled
      // until chkFieldClick turns them on.
      combo->setCurrentIndex(-1);
      combo->setEnabled(false);
      combo->setMinimumWidth(44);
    }
    txtBeforeField[n] = Named(new QLineEdit(this), beforeNames[n]);
    txtAfterField[n] = Named(new QLineEdit(this), afterNames[n]);
    KeepOneLine(*txtBeforeField[n], Context.Ui);
    KeepOneLine(*txtAfterField[n], Context.Ui);
    txtBeforeField[n]->setEnabled(false);
    txtAfterField[n]->setEnabled(false);
    fields->addWidget(chkField[n], n + 1, 0, Qt::AlignLeft);
    fields->addWidget(cboFieldLine[n], n + 1, 1);
    fields->addWidget(cboFieldPos[n], n + 1, 2);
    fields->addWidget(txtBeforeField[n], n + 1, 3);
    fields->addWidget(txtAfterField[n], n + 1, 4);
    // The clicked signal comes only from the user. Code that ticks a box with setChecked has to
    // call chkFieldClick itself, as the loading of the settings and showEvent do.
    connect(chkField[n], &QCheckBox::clicked, this, [this, n] { chkFieldClick(n); });
    connect(cboFieldLine[n], &QComboBox::activated, this, [this, n] { cboFieldLineClick(n); });
    // As activated is not sent by setCurrentIndex, ShowOrders can change these boxes without
    // calling the handler again.
    connect(cboFieldPos[n], &QComboBox::activated, this, [this, n] { cboFieldPosClick(n); });
  }
  fields->setColumnStretch(3, 1);
  fields->setColumnStretch(4, 1);
  spdLabelFont = ToolButton(this, "spdLabelFont", "Font");
  spdLabelFont->setMinimumSize(60, 23);
  spdLabelFont->setToolTip("Adjust Folder Name font");
  auto* settingsRow = new QHBoxLayout;
  settingsRow->addWidget(spdLabelFont);
  settingsRow->addSpacing(12);
  settingsRow->addWidget(chkSaveSettings);
  settingsRow->addStretch(1);
  settingsRow->addWidget(lblMoreFormats);
  LayOutWindow("Available folders", "Selected folders", filter, fields, settingsRow);
  connect(spdFilter, &QToolButton::clicked, this, [this] { spdFilterClick(); });
  connect(spdLabelFont, &QToolButton::clicked, this, [this] {
    bool ok = false;
    // Only font 1 is edited here; cmdPrintClick copies it to the other lines before printing.
    const QFont font = QFontDialog::getFont(&ok, ToQFont(Fonts.GetFont(1)), this);
    if (ok) Fonts.SetFont(1, FromQFont(font));
  });
  connect(cmdPreview, &QPushButton::clicked, this, [this] { cmdPrintClick(TReportAction::Preview); });
  connect(cmdPrint, &QPushButton::clicked, this, [this] { cmdPrintClick(TReportAction::Print); });

  // Has to come before SelectLabelSize, which looks for the saved name among the sizes found here.
  ScanLabelSizes();
  const TFolderLabelSettings settings = LoadFolderLabelSettings();
  for (int n = 0; n < 4; ++n) {
    const TLabelFieldRow& row = settings.Rows[static_cast<std::size_t>(n)];
    chkField[n]->setChecked(row.Checked);
    chkFieldClick(n);
    cboFieldLine[n]->setCurrentIndex(row.Checked ? row.Line - 1 : -1);
    cboFieldPos[n]->setCurrentIndex(row.Checked ? row.Order - 1 : -1);
    txtBeforeField[n]->setText(row.Checked ? Q(row.Before) : QString());
    txtAfterField[n]->setText(row.Checked ? Q(row.After) : QString());
  }
  SelectLabelSize(settings.LabelName);
  // The settings hold a single font, and all four lines start with it.
  for (int line = 1; line <= 4; ++line) Fonts.SetFont(line, settings.Font);
  chkSaveSettings->setChecked(settings.SaveSettings);
  UpdateButtons();
}

// Saving here covers every way of closing the window. The check boxes and fields can still be
// read, because Qt deletes the child widgets later, in the base class's destructor. Without the
// tick, nothing is written.
TfrmPrintFolderLabels::~TfrmPrintFolderLabels() {
  if (!chkSaveSettings->isChecked()) return;
  // An exception that left a destructor would end the program, so both the gathering and the
  // writing of the settings are inside the try.
  try {
    SaveFolderLabelSettings(CurrentSettings());
  } catch (...) {
    // Settings that cannot be written are not worth an error on closing.
  }
}

TFolderLabelSettings TfrmPrintFolderLabels::CurrentSettings() const {
  TFolderLabelSettings settings;
  settings.Rows = Rows();
  settings.LabelName = cboLabelSize->currentText().toStdString();
  settings.Font = Fonts.GetFont(1);
  return settings;
}

// For a window opened on given folders, to be called before the first show. Prefilled then keeps
// showEvent from calling RefillLists, which would clear these rows; the filter button is hidden
// because it leads there too.
void TfrmPrintFolderLabels::SetFolders(const std::vector<TListRow>& folders) {
  AddRows(lstDestination, folders);
  Prefilled = true;
  PeriodFilter = DocTypeFilter = DocCategoryFilter = 0;
  spdFilter->hide();
}

void TfrmPrintFolderLabels::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can get several show events. The lists are set up at the first one only, so that a
  // later one does not undo the user's picks.
  if (FirstActivation) {
    FirstActivation = false;
    if (Prefilled) {
      SelectAfterMove(lstDestination, 0);
    } else {
      RefillLists();
    }
    // The first field is ticked when the window opens, even if the saved settings have it off. The
    // handler is called by hand because setChecked does not send clicked.
    if (!chkField[0]->isChecked()) {
      chkField[0]->setChecked(true);
      chkFieldClick(0);
    }
  }
  Context.Ui.SetBusyCursor(false);
}

// Reads the folders that pass the current filter. The selected list is emptied too, so a folder
// that was already picked is offered again only if it passes.
void TfrmPrintFolderLabels::RefillLists() {
  lstDestination->clear();
  lstSource->clear();
  std::vector<TListRow> rows;
  for (const TFolderListRow& folder : FillFolderList(Context, PeriodFilter, DocTypeFilter, true, DocCategoryFilter))
    rows.push_back(folder.Row);
  AddRows(lstSource, rows);
  UpdateButtons();
}

TLabelFieldRows TfrmPrintFolderLabels::Rows() const {
  TLabelFieldRows rows;
  for (std::size_t n = 0; n < 4; ++n) {
    rows[n].Checked = chkField[n]->isChecked();
    rows[n].Line = cboFieldLine[n]->currentIndex() + 1;
    rows[n].Order = cboFieldPos[n]->currentIndex() + 1;
    rows[n].Before = txtBeforeField[n]->text().toStdString();
    rows[n].After = txtAfterField[n]->text().toStdString();
  }
  return rows;
}

// Puts the orders back into the boxes after a renumbering: order 3 selects index 2. Rows that are
// not ticked, or have no order, are skipped, so their boxes stay as they are.
void TfrmPrintFolderLabels::ShowOrders(const TLabelFieldRows& rows) {
  for (std::size_t n = 0; n < 4; ++n)
    if (rows[n].Order >= 1 && rows[n].Checked) cboFieldPos[n]->setCurrentIndex(rows[n].Order - 1);
}

void TfrmPrintFolderLabels::chkFieldClick(int n) {
  const bool on = chkField[n]->isChecked();
  if (on) {
    cboFieldLine[n]->setEnabled(true);
    cboFieldLine[n]->setCurrentIndex(0);
    cboFieldPos[n]->setEnabled(true);
    txtBeforeField[n]->setEnabled(true);
    txtAfterField[n]->setEnabled(true);
  } else {
    cboFieldLine[n]->setEnabled(false);
  }
  // Read before an unticked row is emptied, so that the renumbering still sees the line and order
  // the field had.
  TLabelFieldRows rows = Rows();
  RenumberFieldRows(rows, n);
  ShowOrders(rows);
  // The row's boxes are emptied only after the renumbering. Its texts are dropped, so ticking the
  // field again starts with blank ones.
  if (!on) {
    cboFieldLine[n]->setCurrentIndex(-1);
    cboFieldPos[n]->setCurrentIndex(-1);
    cboFieldPos[n]->setEnabled(false);
    txtBeforeField[n]->clear();
    txtAfterField[n]->clear();
    txtBeforeField[n]->setEnabled(false);
    txtAfterField[n]->setEnabled(false);
  }
}

// Rows already holds the new line here, so the renumbering works on the fields as the user has
// just placed them.
void TfrmPrintFolderLabels::cboFieldLineClick(int n) {
  TLabelFieldRows rows = Rows();
  RenumberFieldRows(rows, n);
  ShowOrders(rows);
}

// A new order for one field can change the others, so all ticked rows are written back and not
// just row n.
void TfrmPrintFolderLabels::cboFieldPosClick(int n) {
  TLabelFieldRows rows = Rows();
  ChooseFieldOrder(rows, n, cboFieldPos[n]->currentIndex() + 1);
  ShowOrders(rows);
}

void TfrmPrintFolderLabels::spdFilterClick() {
  // A copy goes to the filter form, and the window's own criteria change only when it ends with
  // OK.
  TFolderFilterIDs ids{PeriodFilter, DocTypeFilter, DocCategoryFilter};
  if (Dialogs.FolderFilter(ids)) {
    PeriodFilter = ids.PeriodID;
    DocTypeFilter = ids.DocTypeID;
    DocCategoryFilter = ids.DocCategoryID;
  }
  RefillLists();
  const bool filtered = PeriodFilter + DocTypeFilter + DocCategoryFilter > 0;
  // The filter's highlight around the filter button and the folders offered.
  const QString frame = filtered ? "border: 3px solid rgb(41, 184, 84);" : QString();
  spdFilter->setStyleSheet(frame);
  // The selector keeps the frame on the list itself; a bare declaration would reach its scroll
  // bars and other child widgets too. Empty text takes the frame away again.
  lstSource->setStyleSheet(filtered ? "QListWidget { " + frame + " }" : QString());
  update();
}

TAVLabelTextClass TfrmPrintFolderLabels::ComposeLabel(const std::array<std::string, 4>& values) const {
  return ComposeFolderLabel(Rows(), values);
}

void TfrmPrintFolderLabels::cmdPrintClick(TReportAction action) {
  TBusyCursor busy(Context.Ui);
  std::vector<TAVLabelTextClass> labels;
  // One record object serves all the folders: each pass sets the ID and loads over the row before.
  // The texts must be taken before the next load.
  TFolderRecClass folder(Context);
  for (int i = 0; i < lstDestination->count(); ++i) {
    folder.FolderID = lstDestination->GetItemData(i);
    folder.Load();
    // The four values follow the order of the captions, since Rows() and the values are matched by
    // position.
    labels.push_back(ComposeLabel(
        {folder.GetDisplayName(), folder.GetPeriodDesc(), folder.GetDocTypeDesc(), folder.GetDocCategoryDesc()}));
  }
  // Every line prints in the label font.
  TAVLabelFontClass fonts;
  for (int line = 1; line <= 4; ++line) fonts.SetFont(line, Fonts.GetFont(1));
  RunLabels("FolderLabels", labels, fonts, action);
}

// --- TfrmPrintBoxLabels

TfrmPrintBoxLabels::TfrmPrintBoxLabels(const TDataContext& context, std::unique_ptr<TReportRunner> runner,
                                       std::string pluginFolder, QWidget* parent)
    : TLabelWindowBase(context, std::move(runner), std::move(pluginFolder), parent) {
  setObjectName("frmPrintBoxLabels");
  setWindowTitle("Print Storage Box Labels");
  Help = 333000;
  // Qt reads a single & in a caption as the mark of a shortcut key, so a doubled one is needed to
  // show the sign. The tool tips below take it as it is.
  static const char* const captions[] = {"Box number", "Box description", "Store on && store until Dates"};
  static const char* const hints[] = {"Adjust Box Number font", "Adjust Box Description font",
                                      "Adjust Store On & Store Until Dates font"};
  const char* const checkNames[] = {"chkField1", "chkField2", "chkField3"};
  const char* const fontNames[] = {"cmdFont1", "cmdFont2", "cmdFont3"};
  // Each field with its font button to the right of the longest caption.
  auto* fields = new QGridLayout;
  fields->setVerticalSpacing(4);
  for (int n = 0; n < 3; ++n) {
    chkField[n] = Named(new QCheckBox(captions[n], this), checkNames[n]);
    cmdFont[n] = ToolButton(this, fontNames[n], "Font");
    cmdFont[n]->setMinimumSize(60, 22);
    cmdFont[n]->setToolTip(hints[n]);
    fields->addWidget(chkField[n], n, 0, Qt::AlignLeft);
    fields->addWidget(cmdFont[n], n, 1);
    connect(cmdFont[n], &QToolButton::clicked, this, [this, n] {
      bool ok = false;
      // Field n uses font n + 1: 1 for the number, 2 for the description and 3 for the dates.
      // Cancel leaves the font as it was.
      const QFont font = QFontDialog::getFont(&ok, ToQFont(Fonts.GetFont(n + 1)), this);
      if (ok) Fonts.SetFont(n + 1, FromQFont(font));
    });
  }
  fields->setColumnMinimumWidth(0, 220);
  fields->setColumnStretch(2, 1);
  chkSaveSettings->setText("Save these setttings");
  // The base reads both headings when it shows its messages, so setting them after its constructor
  // is early enough.
  ConnectHeading = "Label Updates internet connection";
  InstalledHeading = "Label Formats installed";
  auto* settingsRow = new QHBoxLayout;
  settingsRow->addWidget(chkSaveSettings);
  settingsRow->addStretch(1);
  settingsRow->addWidget(lblMoreFormats);
  LayOutWindow("Available storage boxes", "Selected storage boxes", nullptr, fields, settingsRow);
  connect(cmdPreview, &QPushButton::clicked, this, [this] { cmdPrintClick(TReportAction::Preview); });
  connect(cmdPrint, &QPushButton::clicked, this, [this] { cmdPrintClick(TReportAction::Print); });

  // The same order as in the folder window: the sizes first, then the saved choice among them.
  ScanLabelSizes();
  const TBoxLabelSettings settings = LoadBoxLabelSettings();
  chkField[0]->setChecked(settings.Fields.Number);
  chkField[1]->setChecked(settings.Fields.Name);
  chkField[2]->setChecked(settings.Fields.Dates);
  SelectLabelSize(settings.LabelName);
  // Fonts count from 1 and the saved array from 0, so font 1 comes from entry 0. The destructor
  // stores them by the same rule.
  for (int n = 1; n <= 3; ++n) Fonts.SetFont(n, settings.Fonts[static_cast<std::size_t>(n - 1)]);
  chkSaveSettings->setChecked(settings.SaveSettings);
  UpdateButtons();
}

// Reads the widgets while they still exist and saves only with the tick set. A failed write must
// not leave the destructor.
TfrmPrintBoxLabels::~TfrmPrintBoxLabels() {
  if (!chkSaveSettings->isChecked()) return;
  TBoxLabelSettings settings;
  settings.Fields = {chkField[0]->isChecked(), chkField[1]->isChecked(), chkField[2]->isChecked()};
  settings.LabelName = cboLabelSize->currentText().toStdString();
  for (int n = 1; n <= 3; ++n) settings.Fonts[static_cast<std::size_t>(n - 1)] = Fonts.GetFont(n);
  try {
    SaveBoxLabelSettings(settings);
  } catch (...) {
    // Settings that cannot be written are not worth an error on closing.
  }
}

void TfrmPrintBoxLabels::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The boxes are read at the first show only, so that a later show event keeps the user's picks.
  if (FirstActivation) {
    FirstActivation = false;
    lstDestination->clear();
    lstSource->clear();
    AddRows(lstSource, FillStorageBoxList(Context, TBoxListTarget::ListBox, 0, false));
    UpdateButtons();
    // The number is ticked at opening whatever was saved. No handler has to follow, because the
    // other controls do not depend on these ticks.
    chkField[0]->setChecked(true);
  }
  Context.Ui.SetBusyCursor(false);
}

void TfrmPrintBoxLabels::cmdPrintClick(TReportAction action) {
  TBusyCursor busy(Context.Ui);
  // Read once before the loop, so that all labels of one run carry the same fields.
  const TBoxLabelFields fields{chkField[0]->isChecked(), chkField[1]->isChecked(), chkField[2]->isChecked()};
  std::vector<TAVLabelTextClass> labels;
  TStorageBoxRecClass box(Context);
  for (int i = 0; i < lstDestination->count(); ++i) {
    // The ID has to be set before the row is loaded; the one object is then filled again for each
    // box.
    box.BoxID = lstDestination->GetItemData(i);
    box.LoadRow();
    labels.push_back(ComposeBoxLabel(fields, box.BoxNum, box.BoxDesc, ReportDate(Context.State, box.CreateDate),
                                     ReportDate(Context.State, box.ShreadDate)));
  }
  // A copy is changed and not the window's own fonts, which the destructor saves.
  TAVLabelFontClass fonts = Fonts;
  // Font 4 has no button of its own and repeats the dates font, number 3.
  fonts.SetFont(4, Fonts.GetFont(3));
  RunLabels("BoxLabels", labels, fonts, action);
}

// --- the factory's way in

void OpenFolderLabels(TFormDialogs& dialogs) {
  // The active window becomes the parent of both the label window and the runner's dialogs. It is
  // null when the program has no active window, and the label window then opens without a parent.
  QWidget* owner = QApplication::activeWindow();
  // The window lives on the stack, so it is destroyed, and its settings saved, as soon as RunModal
  // has returned and this function ends.
  TfrmPrintFolderLabels window(dialogs, QtReportRunner(dialogs.Context().Ui, owner), LabelPluginFolder(), owner);
  dialogs.RunModal(window);
}

void OpenBoxLabels(TFormDialogs& dialogs) {
  QWidget* owner = QApplication::activeWindow();
  // Fetched before the window is made, so that unbound data raises its error with nothing opened
  // yet.
  const TDataContext& context = dialogs.Context();
  TfrmPrintBoxLabels window(context, QtReportRunner(context.Ui, owner), LabelPluginFolder(), owner);
  dialogs.RunModal(window);
}

}  // namespace cartavelo
