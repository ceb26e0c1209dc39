/*
 * Lets the user choose what a report covers, either by moving items between two lists or by giving
 * a range of destroy dates, and then prints, previews or saves it. After construction a window is
 * given its report key, which is looked up in a table for the help context and captions and, in
 * the list window, for the items and options. A report button gathers the selection, makes a new
 * generator through the shared base class, applies the window's options and hands both to the
 * runner. The key must be set before the window is shown, because the items and the run depend on
 * it.
 */
#include "app/ui/report/forms/ReportSelect.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "app/data/AppState.h"
#include "app/data/TBoxLocation.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TPeriod.h"
#include "app/data/TStorageBox.h"
#include "app/data/UiServices.h"
#include "app/output/reports/Reports.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/report/forms/FormRows.h"
#include "app/ui/widgets/DateEdit.h"
#include "app/ui/widgets/ListMoves.h"
#include "app/ui/widgets/PickDate.h"
#include "app/ui/widgets/QSCombo.h"
#include "app/ui/widgets/VistaFunctions.h"
#include "engine/lib/DateTime.h"
#include "util/Dates.h"

namespace cartavelo {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  return button;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

// A cancelled dialog returns false and leaves fileName and format as they were, so callers can
// stop without undoing anything.
bool AskReportFile(TUiServices& ui, std::string& fileName, std::string& format, const TReportFileDialog& dialog) {
  const std::optional<TSaveTarget> target = AskReportSaveFile(ui, dialog);
  if (!target) return false;
  fileName = target->Path;
  format = SaveFormatText(target->Format);
  return true;
}

// --- TfrmReportSelect

TReportWindow::TReportWindow(const TDataContext& context, std::unique_ptr<TReportRunner> runner, QWidget* parent)
    : QDialog(parent), Context(context), Runner(std::move(runner)) {}

TReportWindow::~TReportWindow() = default;

// Call this once the five buttons exist, since it connects through their pointers. The report
// buttons share one handler, which each window implements for itself. Help is read at the click,
// so a key set after the wiring still decides which page opens.
void TReportWindow::WireReportButtons() {
  connect(cmdExport, &QPushButton::clicked, this, [this] { cmdReportClick(TReportAction::SaveAs); });
  connect(cmdPreview, &QPushButton::clicked, this, [this] { cmdReportClick(TReportAction::Preview); });
  connect(cmdPrint, &QPushButton::clicked, this, [this] { cmdReportClick(TReportAction::Print); });
  connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(cmdHelp, &QPushButton::clicked, this, [this] { Context.Ui.OpenHelp(Help); });
}

// Each run gets a new generator, so no settings carry over from an earlier run in the same window.
// Key must already be set.
TReportGen TReportWindow::NewGenerator() const {
  TReportGen generator(Runner->Metrics());
  generator.SetReportKey(Key);
  generator.HeaderInfo = ReportHeaderInfo(Context.State);
  return generator;
}

// Callers put their options on the generator and the selection before this call, because the
// content is set up and the job run here. FileName and Format may still hold the values of an
// earlier save; the Qt runner ignores them unless the action is SaveAs.
void TReportWindow::RunReport(TReportGen& generator, TReportSelection& selection, TReportAction action) {
  SetReport(generator, Context, selection);
  Runner->Run(generator, action, FileName, Format);
}

TfrmReportSelect::TfrmReportSelect(const TDataContext& context, std::unique_ptr<TReportRunner> runner, QWidget* parent)
    : TReportWindow(context, std::move(runner), parent) {
  // The order of the steps matters: the layout places widgets that the three build steps create,
  // and the wiring connects to them. The lists stay empty until SetReportKey.
  setObjectName("frmReportSelect");
  setWindowTitle("Report Selection");
  SetDesignFamily(*this);
  BuildLists();
  BuildOptions();
  BuildButtons();
  LayOutControls();
  WireHandlers();
}

void TfrmReportSelect::BuildLists() {
  Bevel1 = new QFrame(this);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameShape(QFrame::Box);
  Bevel1->setFrameShadow(QFrame::Sunken);
  lblAvailable = new QLabel("Available folders", this);
  lblAvailable->setObjectName("lblAvailable");
  lblSelected = new QLabel("Selected folders", this);
  lblSelected->setObjectName("lblSelected");
  MakePickingLists(this);
  lstSource->setMinimumSize(200, 170);
  lstDestination->setMinimumSize(216, 170);
  // Nothing has been selected yet, so there is nothing to move back.
  ExcludeBtn->setEnabled(false);
  ExAllBtn->setEnabled(false);
}

// The options' frame: the source of the folders, the new-page box and the
// groups that a report key shows.
void TfrmReportSelect::BuildOptions() {
  bvlOptions = new QFrame(this);
  bvlOptions->setObjectName("bvlOptions");
  bvlOptions->setFrameShape(QFrame::Box);
  bvlOptions->setFrameShadow(QFrame::Sunken);
  lblFolderSelect = new QLabel("Select folders from", this);
  lblFolderSelect->setObjectName("lblFolderSelect");
  // The combo and its label stay hidden until a key with the FolderGroups option shows them.
  lblFolderSelect->hide();
  cboFolderSelect = new TQSComboBox(this);
  cboFolderSelect->setObjectName("cboFolderSelect");
  // Two places depend on these items: ReadFileFoldersOptions on their order and
  // cboFolderSelectClick on their exact text. A change here must be made in both.
  cboFolderSelect->addItems({"Document Types", "Folder Periods", "Document Categories"});
  cboFolderSelect->setCurrentIndex(0);
  cboFolderSelect->setMinimumWidth(180);
  cboFolderSelect->hide();
  chkNewPage = CheckBox(this, "chkNewPage", "New page for each storage box");
  chkNewPage->setChecked(true);
  grpBoxContent = new QGroupBox(" Print ", this);
  grpBoxContent->setObjectName("grpBoxContent");
  chkBoxLocation = CheckBox(grpBoxContent, "chkBoxLocation", "Box location");
  // The design's "Create && destroy information" shows one ampersand.
  chkBoxDates = CheckBox(grpBoxContent, "chkBoxDates", "Create && destroy information");
  chkBoxComments = CheckBox(grpBoxContent, "chkBoxComments", "Comments");
  chkBoxContents = CheckBox(grpBoxContent, "chkBoxContents", "Box contents");
  chkBoxContents->setChecked(true);
  auto* print = new QGridLayout(grpBoxContent);
  print->setHorizontalSpacing(16);
  print->addWidget(chkBoxLocation, 0, 0, Qt::AlignLeft);
  print->addWidget(chkBoxDates, 1, 0, Qt::AlignLeft);
  print->addWidget(chkBoxComments, 0, 1, Qt::AlignLeft);
  print->addWidget(chkBoxContents, 1, 1, Qt::AlignLeft);
  print->setColumnStretch(0, 1);
  print->setColumnStretch(1, 1);
  grpHistory = new QGroupBox(" Include ", this);
  grpHistory->setObjectName("grpHistory");
  btnIncludeAll = new QRadioButton("All selected boxes", grpHistory);
  btnIncludeAll->setObjectName("btnIncludeAll");
  btnIncludeAll->setChecked(true);
  btnOnlyHistory = new QRadioButton("Only boxes with a history", grpHistory);
  btnOnlyHistory->setObjectName("btnOnlyHistory");
  auto* include = new QVBoxLayout(grpHistory);
  include->addWidget(btnIncludeAll, 0, Qt::AlignLeft);
  include->addWidget(btnOnlyHistory, 0, Qt::AlignLeft);
  grpHistory->hide();
}

void TfrmReportSelect::BuildButtons() {
  cmdExport = Button(this, "cmdExport", "Save &As");
  cmdPreview = Button(this, "cmdPreview", "P&review");
  cmdPrint = Button(this, "cmdPrint", "&Print");
  cmdClose = Button(this, "cmdClose", "&Close");
  cmdHelp = Button(this, "cmdHelp", "&Help");
  // A report needs at least one selected item, so these stay disabled until RefreshButtons finds
  // one.
  for (QPushButton* button : {cmdExport, cmdPreview, cmdPrint}) button->setEnabled(false);
}

void TfrmReportSelect::LayOutControls() {
  // The frame holds the two lists with the move buttons between them, and
  // the options' frame below: the source of the folders beside the new-page
  // box, then the group of the report's key; what a key hides takes no room.
  auto* lists = new QGridLayout;
  lists->setContentsMargins(0, 0, 0, 0);
  lists->setVerticalSpacing(2);
  lists->addWidget(lblAvailable, 0, 0);
  lists->addWidget(lstSource, 1, 0);
  lists->addLayout(MoveButtonColumn({IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}), 1, 1);
  lists->addWidget(lblSelected, 0, 2);
  lists->addWidget(lstDestination, 1, 2);
  // The stretch factors repeat the lists' minimum widths, so that the columns share any extra
  // width in the same proportion, 200 to 216.
  lists->setColumnStretch(0, 200);
  lists->setColumnStretch(2, 216);
  auto* source = new QVBoxLayout;
  source->setSpacing(2);
  source->addWidget(lblFolderSelect);
  source->addWidget(cboFolderSelect);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  top->addLayout(source);
  top->addWidget(chkNewPage, 0, Qt::AlignBottom);
  top->addStretch(1);
  auto* options = new QVBoxLayout(bvlOptions);
  options->setContentsMargins(8, 6, 8, 6);
  options->addLayout(top);
  options->addWidget(grpBoxContent);
  options->addWidget(grpHistory);
  auto* frame = new QVBoxLayout(Bevel1);
  frame->setContentsMargins(8, 8, 8, 8);
  frame->setSpacing(8);
  frame->addLayout(lists, 1);
  frame->addWidget(bvlOptions);
  // The buttons sit 15 below the frame, with the design's 8 to the edges.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 8, 8);
  layout->setSpacing(15);
  layout->addWidget(Bevel1, 1);
  layout->addLayout(ButtonRow({cmdExport, cmdPreview, cmdPrint, cmdClose, cmdHelp}));
  // A dialog border: the window takes the size its contents ask for.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmReportSelect::WireHandlers() {
  ConnectMoves(this);
  // The activated signal comes only from a choice by the user, not from setCurrentIndex, and it
  // also comes when the current item is chosen again, which refills the lists.
  connect(cboFolderSelect, &QComboBox::activated, this, [this] { cboFolderSelectClick(); });
  WireReportButtons();
}

TfrmReportSelect::~TfrmReportSelect() = default;

// Replaces the available items and ties each to its ID. The list sorts itself, so after each
// insertion the new item is looked up by its text, and an item whose user data is still null is
// the one not yet given an ID. With two rows named "A", IDs 5 and 9, the first pass tags the only
// "A" with 5; the second skips that one and tags the other with 9. Each row may scan the whole
// list, so the cost grows with the square of the row count.
void TfrmReportSelect::FillSource(const std::vector<TListRow>& rows) {
  lstSource->clear();
  for (const TListRow& row : rows) {
    lstSource->addItem(Q(row.Text));
    // Sorted: the new item is not necessarily the last.
    for (int i = 0; i < lstSource->count(); ++i) {
      if (lstSource->item(i)->text() == Q(row.Text) && lstSource->item(i)->data(Qt::UserRole).isNull()) {
        lstSource->SetItemData(i, row.ID);
        break;
      }
    }
  }
}

namespace {

// The options of the box contents report: which blocks each box prints.
void ReadBoxContentsOptions(const TfrmReportSelect& w, TReportSelection& selection, TReportGen&) {
  selection.PrintLocation = w.chkBoxLocation->isChecked();
  selection.PrintDates = w.chkBoxDates->isChecked();
  selection.PrintComments = w.chkBoxComments->isChecked();
  selection.PrintContents = w.chkBoxContents->isChecked();
}

// One flag is enough because the two radio buttons share a parent and exclude each other: choosing
// "Only boxes with a history" unchecks the other and gives false.
void ReadBoxHistoryOptions(const TfrmReportSelect& w, TReportSelection& selection, TReportGen&) {
  selection.IncludeAllBoxes = w.btnIncludeAll->isChecked();
}

// The combo's items in order: document types, folder periods, document
// categories.
void ReadFileFoldersOptions(const TfrmReportSelect& w, TReportSelection&, TReportGen& generator) {
  const int index = w.cboFolderSelect->currentIndex();
  // The index decides, not the text: "Folder Periods" is item 1 and gives "P". Whatever is neither
  // 0 nor 1 gives "C".
  generator.FolderGroup = index == 0 ? "T" : index == 1 ? "P" : "C";
}

// Which of the options panel's groups a report shows.
enum class TSelectOptions : std::uint8_t { None, BoxContents, History, FolderGroups };

// The reports the window chooses items for, one row each: the help
// context, the captions, the items offered, the options it shows and what
// they give the run.
struct TSelectReport {
  std::string_view Key;
  std::int32_t Help;
  const char *Caption, *Available, *Selected, *NewPage;
  // A plain function pointer, so a lambda in the table cannot capture anything; what it needs has
  // to come through the context.
  std::vector<TListRow> (*Fill)(const TDataContext&);
  // The defaults let a row end after Fill, as the location and label name reports do: no group is
  // shown and no options are read.
  TSelectOptions Options = TSelectOptions::None;
  void (*ReadOptions)(const TfrmReportSelect&, TReportSelection&, TReportGen&) = nullptr;
};

// A named function because two reports, box contents and box history, offer the same items.
std::vector<TListRow> StorageBoxes(const TDataContext& context) {
  return FillStorageBoxList(context, TBoxListTarget::ListBox, 0, false);
}

// The file folders row starts with document types to agree with the combo's first item;
// cboFolderSelectClick takes over once the user picks another source. The captions are kept as
// bare pointers, so they must be string literals or live as long as the table.
const TSelectReport SelectReports[] = {
    {"StorageBoxContents", 328000, "Box Contents Report Selection", "Available Storage Boxes", "Selected Storage Boxes",
     "New page for each Storage Box", StorageBoxes, TSelectOptions::BoxContents, ReadBoxContentsOptions},
    {"StorageBoxLocation", 330000, "Box Location Report Selection", "Available Locations", "Selected Locations",
     "New page for each Location", [](const TDataContext& c) { return FillBoxLocationList(c, false, false, 0); }},
    {"StorageBoxHistory", 442000, "Box Check Out/In History Selection", "Available Storage Boxes",
     "Selected Storage Boxes", "New page for each Storage Box", StorageBoxes, TSelectOptions::History,
     ReadBoxHistoryOptions},
    {"FileFolders", 331000, "File Folders Report Selection", "Available Document Types", "Selected Document Types",
     "New page for each Document Type", [](const TDataContext& c) { return FillDocTypeList(c, false, false, 0, -1); },
     TSelectOptions::FolderGroups, ReadFileFoldersOptions},
    {"LabelNames", 332000, "Label Names Report Selection", "Available Label Name Categories",
     "Selected Label Name Categories", "New page for each Label Name Category",
     [](const TDataContext& c) { return FillLabelCategoryList(c, false, false, 0); }},
};

// The result points into the static table and stays valid for the whole program. It is null for a
// key that has no row, which callers must check.
const TSelectReport* FindSelectReport(std::string_view key) {
  for (const TSelectReport& row : SelectReports)
    if (row.Key == key) return &row;
  return nullptr;
}

}  // namespace

// Gives the window its report. A key without a row is still stored, but the captions and the empty
// list from the constructor remain. Only the available list is refilled here, so the call belongs
// to a fresh window whose selected list is still empty.
void TfrmReportSelect::SetReportKey(std::string key) {
  Key = std::move(key);
  if (const TSelectReport* row = FindSelectReport(Key)) {
    Help = row->Help;
    setWindowTitle(row->Caption);
    lblAvailable->setText(row->Available);
    lblSelected->setText(row->Selected);
    chkNewPage->setText(row->NewPage);
    FillSource(row->Fill(Context));
    // Each group is shown or hidden explicitly, since the constructor leaves the box contents
    // group visible and hides the others. For "LabelNames", whose option is None, all of them end
    // up hidden.
    lblFolderSelect->setVisible(row->Options == TSelectOptions::FolderGroups);
    cboFolderSelect->setVisible(row->Options == TSelectOptions::FolderGroups);
    grpBoxContent->setVisible(row->Options == TSelectOptions::BoxContents);
    grpHistory->setVisible(row->Options == TSelectOptions::History);
  }
  RefreshButtons();
}

void TfrmReportSelect::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The first available row is selected on showing, which needs the list that SetReportKey filled.
  SelectAfterMove(lstSource, 0);
  Context.Ui.SetBusyCursor(false);
}

void TfrmReportSelect::RefreshButtons() {
  const bool selected = UpdateMoveButtons();
  // Print is set twice on purpose: the loop gives all three buttons the same state, then the next
  // line also demands a printer. With items selected and no printer, Preview and Save As are
  // enabled and Print is not. Swapping the two steps would lose the printer check.
  for (QPushButton* button : {cmdPrint, cmdPreview, cmdExport}) button->setEnabled(selected);
  cmdPrint->setEnabled(selected && Runner->CanPrint());
}

// The row is selected before the buttons are refreshed, so that their state is worked out from the
// new selection.
void TfrmReportSelect::SelectAfterMove(TQSListBox* list, int index) {
  SelectOnlyRow(*list, index);
  RefreshButtons();
}

// The move runs first, as an argument, and its result is the row to select in the list the items
// left. The selection thus stays on that side and the user can go on moving items from there.
void TfrmReportSelect::MoveSelected(TQSListBox* from, TQSListBox* to) {
  SelectAfterMove(from, MoveListRows(*from, *to, false));
}

// The list the items left is empty afterwards, so the selection goes to the first row of the
// receiving list and the returned index is not needed.
void TfrmReportSelect::MoveAll(TQSListBox* from, TQSListBox* to) {
  MoveListRows(*from, *to, true);
  SelectAfterMove(to, 0);
}

void TfrmReportSelect::IncludeBtnClick() { MoveSelected(lstSource, lstDestination); }
void TfrmReportSelect::ExcludeBtnClick() { MoveSelected(lstDestination, lstSource); }
void TfrmReportSelect::IncAllBtnClick() { MoveAll(lstSource, lstDestination); }
void TfrmReportSelect::ExAllBtnClick() { MoveAll(lstDestination, lstSource); }

// Changes what kind of item the file folders report is chosen by. The selected list is emptied
// first because its IDs belong to the former kind: a document type's ID left there would be read
// as that of a period or category.
void TfrmReportSelect::cboFolderSelectClick() {
  lstDestination->clear();
  const QString text = cboFolderSelect->currentText();
  if (text == "Document Categories") {
    FillSource(FillDocCategoryList(Context, false, false, 0));
    lblAvailable->setText("Available Document Categories");
    lblSelected->setText("Selected Document Categories");
    chkNewPage->setText("New page for each Document Category");
  } else if (text == "Document Types") {
    FillSource(FillDocTypeList(Context, false, false, 0, -1));
    lblAvailable->setText("Available Document Types");
    lblSelected->setText("Selected Document Types");
    chkNewPage->setText("New page for each Document Type");
  } else {
    // Reached for "Folder Periods" and for any text the two tests above do not match.
    FillSource(FillPeriodList(Context, false, false, 0));
    lblAvailable->setText("Available Folder Periods");
    lblSelected->setText("Selected Folder Periods");
    chkNewPage->setText("New page for each Folder Period");
  }
  // Refreshes the buttons too, so the report buttons follow the list that was just emptied.
  SelectAfterMove(lstSource, 0);
}

void TfrmReportSelect::cmdReportClick(TReportAction action) {
  // The file is asked for before anything is gathered and before the busy cursor appears, so
  // cancelling leaves the window as it was.
  if (action == TReportAction::SaveAs && !AskReportFile(Context.Ui, FileName, Format)) return;
  TReportSelection selection;
  // Entries go in as the selected list shows them, from top to bottom, each text with the ID that
  // moved along with it.
  for (int i = 0; i < lstDestination->count(); ++i)
    selection.Add(lstDestination->item(i)->text().toStdString(), lstDestination->GetItemData(i));
  // Lasts until the function returns and so covers both gathering the data and running the job.
  TBusyCursor busy(Context.Ui);
  TReportGen generator = NewGenerator();
  // The location and label name reports have no reader, hence the second test. A reader may write
  // to the selection or to the generator, so both must exist by now.
  if (const TSelectReport* row = FindSelectReport(Key); row && row->ReadOptions)
    row->ReadOptions(*this, selection, generator);
  generator.NewPageEach = chkNewPage->isChecked();
  RunReport(generator, selection, action);
}

// --- TfrmReportParameter

TfrmReportParameter::TfrmReportParameter(const TDataContext& context, std::unique_ptr<TReportRunner> runner,
                                         QWidget* parent)
    : TReportWindow(context, std::move(runner), parent) {
  setObjectName("frmReportParameter");
  SetDesignFamily(*this);
  GroupBox1 = new QGroupBox(" Destroy date ", this);
  GroupBox1->setObjectName("GroupBox1");
  Label1 = new QLabel("From", GroupBox1);
  Label1->setObjectName("Label1");
  txtFromDate = new TDateEdit(GroupBox1);
  txtFromDate->setObjectName("txtFromDate");
  spdFromDate = new QToolButton(GroupBox1);
  spdFromDate->setObjectName("spdFromDate");
  spdFromDate->setToolTip("Show Calendar");
  spdFromDate->setText("...");
  Label2 = new QLabel("To", GroupBox1);
  Label2->setObjectName("Label2");
  txtToDate = new TDateEdit(GroupBox1);
  txtToDate->setObjectName("txtToDate");
  spdToDate = new QToolButton(GroupBox1);
  spdToDate->setObjectName("spdToDate");
  spdToDate->setToolTip("Show Calendar");
  spdToDate->setText("...");
  // Each date with its calendar button close beside it.
  auto* dates = new QHBoxLayout(GroupBox1);
  dates->setSpacing(2);
  // Only the first entry spells out std::tuple; the second is a bare braced list that takes its
  // type from it.
  for (auto [label, edit, button] : {std::tuple{Label1, txtFromDate, spdFromDate}, {Label2, txtToDate, spdToDate}}) {
    edit->setMinimumWidth(90);
    button->setMinimumSize(23, 21);
    dates->addWidget(label);
    dates->addSpacing(2);
    dates->addWidget(edit, 1);
    dates->addWidget(button);
    dates->addSpacing(12);
  }
  chkBoxContents = CheckBox(this, "chkBoxContents", "Include storage box contents");
  chkNewPage = CheckBox(this, "chkNewPage", "New page for each storage box");
  // A new page for each box can be chosen only along with the contents; chkBoxContentsClick
  // enables this box.
  chkNewPage->setEnabled(false);
  cmdExport = Button(this, "cmdExport", "Save &As");
  cmdPreview = Button(this, "cmdPreview", "P&review");
  cmdPrint = Button(this, "cmdPrint", "&Print");
  cmdClose = Button(this, "cmdClose", "&Close");
  cmdHelp = Button(this, "cmdHelp", "&Help");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(GroupBox1);
  auto* checks = new QVBoxLayout;
  checks->setContentsMargins(8, 2, 0, 0);
  // At their captions' width: a click on a box's blank right does nothing.
  checks->addWidget(chkBoxContents, 0, Qt::AlignLeft);
  checks->addWidget(chkNewPage, 0, Qt::AlignLeft);
  layout->addLayout(checks);
  layout->addSpacing(8);
  layout->addLayout(ButtonRow({cmdExport, cmdPreview, cmdPrint, cmdClose, cmdHelp}));
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Read once, so that both dates start on the same day even if midnight passes in between.
  const brisel::TDateTime today = brisel::LocalToday();
  for (TDateEdit* edit : {txtFromDate, txtToDate}) {
    edit->RequiredField = true;
    // An empty program format falls back to the one qsutil supplies. The same format later carries
    // dates to and from the calendar.
    edit->SetDateFormat(Context.State.ProgramDateFormat.empty() ? qsutil::DateFormat()
                                                                : Context.State.ProgramDateFormat);
    edit->SetDate(today);
  }
  // The widget that has the focus when the handler runs is taken as the one the user went to. If
  // none in the program has it, the pointer is null, matches neither Close nor Help, and the date
  // is checked as usual.
  txtFromDate->OnExit = [this] { txtDateExit(txtFromDate, QApplication::focusWidget()); };
  txtToDate->OnExit = [this] { txtDateExit(txtToDate, QApplication::focusWidget()); };
  connect(spdFromDate, &QToolButton::clicked, this, [this] { spdDateClick(txtFromDate); });
  connect(spdToDate, &QToolButton::clicked, this, [this] { spdDateClick(txtToDate); });
  connect(chkBoxContents, &QCheckBox::clicked, this, [this] { chkBoxContentsClick(); });
  WireReportButtons();
  // Both dates start as today, so Save As and Preview are enabled from the beginning; only Print
  // depends on a printer.
  cmdPrint->setEnabled(Runner->CanPrint());
}

TfrmReportParameter::~TfrmReportParameter() = default;

namespace {

// The reports of a destroy-date range: the help context and the caption.
struct TParameterReport {
  std::string_view Key;
  std::int32_t Help;
  const char* Caption;
};
// A key listed here makes cmdReportClick collect the boxes by date; other keys skip that step.
constexpr TParameterReport ParameterReports[] = {{"StorageBoxDestroy", 329000, "Box Destruction Report Selection"}};

const TParameterReport* FindParameterReport(std::string_view key) {
  for (const TParameterReport& row : ParameterReports)
    if (row.Key == key) return &row;
  return nullptr;
}

}  // namespace

// The dates do not depend on the key, so there are no lists to fill. A key without a row is stored
// and leaves the title and help context alone.
void TfrmReportParameter::SetReportKey(std::string key) {
  Key = std::move(key);
  if (const TParameterReport* row = FindParameterReport(Key)) {
    Help = row->Help;
    setWindowTitle(row->Caption);
  }
}

// Unchecking the contents also clears the new-page box. Otherwise it would stay checked while
// disabled, and cmdReportClick, which reads only the check mark, would still ask for new pages.
void TfrmReportParameter::chkBoxContentsClick() {
  chkNewPage->setEnabled(chkBoxContents->isChecked());
  if (!chkBoxContents->isChecked()) chkNewPage->setChecked(false);
}

// Checks a date field as the focus leaves it and sets the report buttons by both dates. Going to
// Close or Help skips the check, so an unfinished date does not keep the user from closing the
// window or reading help.
void TfrmReportParameter::txtDateExit(TDateEdit* edit, QWidget* next) {
  if (next == cmdClose || next == cmdHelp) {
    edit->ValidateInput = false;
    return;
  }
  // Turned on again because an earlier exit to Help may have turned it off.
  edit->ValidateInput = true;
  try {
    // When this throws, the lines below are skipped and the buttons keep their former state;
    // cmdReportClick parses both dates again before it runs anything.
    edit->ValidateDate();
    const bool valid = txtFromDate->ParseText() && txtToDate->ParseText();
    for (QPushButton* button : {cmdExport, cmdPreview, cmdPrint}) button->setEnabled(valid);
    // Comes after the loop because it narrows what the loop gave Print: valid dates alone are not
    // enough without a printer.
    cmdPrint->setEnabled(valid && Runner->CanPrint());
  } catch (const ERequiredDateError&) {
    const bool from = edit == txtFromDate;
    ShowOkMessage(Context.Ui, from ? "From Date required" : "To Date required",
                  from ? "Please enter a date for the From Date entry." : "Please enter a date for the To Date entry.",
                  mkInformation);
    // Focus returns to the field at fault once the message is closed, so the user can correct it
    // at once.
    edit->setFocus();
  } catch (const EInvalidDateError& error) {
    ShowOkMessage(Context.Ui, "Invalid date error", error.what(), mkInformation);
    edit->setFocus();
  }
}

void TfrmReportParameter::spdDateClick(TDateEdit* edit) {
  TfrmPickDate picker(edit->DateFormat(), this);
  picker.DateText = edit->text().toStdString();
  // The date travels as text, so it has to be read back in the format the picker was given. A
  // cancelled picker leaves the field untouched.
  if (picker.exec() == QDialog::Accepted) edit->SetDate(qsutil::TextToDate(picker.DateText, edit->DateFormat()));
}

void TfrmReportParameter::cmdReportClick(TReportAction action) {
  // A date typed and never left is read here as leaving it would.
  if (!txtFromDate->ParseText() || !txtToDate->ParseText()) return;
  // Asked only after both dates have parsed, so the user never picks a file for a run that cannot
  // start.
  if (action == TReportAction::SaveAs && !AskReportFile(Context.Ui, FileName, Format)) return;
  TBusyCursor busy(Context.Ui);
  TReportSelection selection;
  TReportGen generator = NewGenerator();
  // Only the key's presence matters here; the row itself is not used.
  if (FindParameterReport(Key)) {
    selection.FromDate = txtFromDate->Date();
    selection.ToDate = txtToDate->Date();
    // The boxes are looked up at each click, so a second run in the same window reflects the dates
    // and data of that moment.
    selection.Boxes = ListBoxesByDestroyDate(Context, selection.FromDate, selection.ToDate);
    selection.PrintContents = chkBoxContents->isChecked();
  }
  generator.NewPageEach = chkNewPage->isChecked();
  RunReport(generator, selection, action);
}

// --- the factory's way in

namespace {

// Shared by both windows. The active window is read before the new one exists and becomes the
// parent of the window and of the runner's dialogs. The window lives on the stack and is destroyed
// once RunModal returns.
template <class TWindow>
void OpenReportWindow(TFormDialogs& dialogs, std::string_view reportKey) {
  QWidget* owner = QApplication::activeWindow();
  const TDataContext& context = dialogs.Context();
  TWindow window(context, QtReportRunner(context.Ui, owner), owner);
  // Must come before RunModal, because showing the selection window selects a row in the list that
  // this call fills.
  window.SetReportKey(std::string(reportKey));
  dialogs.RunModal(window);
}

}  // namespace

void OpenReportSelect(TFormDialogs& dialogs, std::string_view reportKey) {
  OpenReportWindow<TfrmReportSelect>(dialogs, reportKey);
}

void OpenReportParameter(TFormDialogs& dialogs, std::string_view reportKey) {
  OpenReportWindow<TfrmReportParameter>(dialogs, reportKey);
}

}  // namespace cartavelo
