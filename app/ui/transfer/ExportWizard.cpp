/*
 * Runs a six-page wizard that gathers what to export, in which format, which fields and which
 * records, then writes the file. The constructor builds the pages in a fixed order; Page is the
 * index that the help topic, the Next checks and the final run all depend on. Choices stay in the
 * widgets until needed, except the active filter, held in FilterSet, and the field offers, rebuilt
 * from the data set and format when the format page is left. List entries carry indexes into those
 * offers, so field choices hold only until the next rebuild. The last page hands everything to the
 * export routine and reports progress from its callback.
 */
#include "app/ui/transfer/ExportWizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/data/AppState.h"
#include "app/data/TPrefer.h"
#include "app/data/UiServices.h"
#include "app/data/forms/FieldLimit.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/app/AppGlobals.h"
#include "app/ui/widgets/DateEdit.h"
#include "app/ui/widgets/PickDate.h"
#include "util/Dates.h"

namespace cartavelo {

namespace {

// The current page index is added to this for the help topic, so page 3 opens 1413. Inserting or
// moving a page shifts the topics of those after it.
constexpr int HelpContextBase = 1410;
constexpr const char* MessageHeading = "Cartavelo export";

// The three type tests sort fields by the letter ExportDataType returns. The filter page uses them
// both to pick its panel and to read that panel, so the two places must keep the same tests.
bool IsDateType(brisel::TFieldType type) { return ExportDataType(type) == "D"; }
bool IsNumberType(brisel::TFieldType type) {
  const std::string letter = ExportDataType(type);
  return letter == "I" || letter == "F";
}
bool IsIntegerType(brisel::TFieldType type) { return ExportDataType(type) == "I"; }

QLabel* Label(const char* text, QWidget* parent) { return new QLabel(text, parent); }

// Returns the same pointer it was given, so a widget can be created, named and stored in one
// expression. QObject::findChild finds widgets by this object name.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

// A setting that does not load gives an empty string, so callers cannot tell a missing setting
// from an empty one and treat both as not set.
std::string Preference(const TDataContext& context, std::uint8_t source, const char* name) {
  TPreferenceRecClass preference(context);
  preference.SetSource(source);
  preference.PreferID = name;
  return preference.Load() ? preference.Value : std::string();
}

void SavePreference(const TDataContext& context, std::uint8_t source, const char* name, const std::string& value) {
  TPreferenceRecClass preference(context);
  preference.SetSource(source);
  preference.PreferID = name;
  preference.SetValue(value);
  preference.Save(context.State.CurrentUser);
}

}  // namespace

// Pages are added in the order the switch in cmdNextClick expects: welcome 0, data 1, format 2,
// fields 3, filter 4, summary 5. The order of the calls below is therefore part of the logic, not
// just layout.
TfrmExport::TfrmExport(const TDataContext& context, const std::string& pluginFolder, QWidget* owner)
    : QDialog(owner), Context(context) {
  setObjectName("frmExport");
  setWindowTitle("Data Export Wizard");
  auto* layout = new QVBoxLayout(this);
  Pages = new QStackedWidget(this);
  Pages->addWidget(MakeWelcomePage(
      Pages, "pnlWizard1", "The next few screens will help you export information from Cartavelo.",
      "At any time you can click on the Cancel button and abandon your work.  The information will only be exported "
      "when you click on the Export button that appears at the end of the process.",
      chkSkip));
  Pages->addWidget(BuildDataPage());
  Pages->addWidget(BuildFormatPage());
  Pages->addWidget(BuildFieldsPage());
  Pages->addWidget(BuildFilterPage());
  Pages->addWidget(BuildSummaryPage());
  layout->addWidget(Pages, 1);
  AddWizardButtons(this, layout, "Cancel", cmdCancel, cmdHelp, cmdBack, cmdNext);
  setMinimumSize(442, 314);
  resize(560, 390);

  const TGlyphs glyphs =
      TakeGlyphs(ToolbarGlyphLibrary(Context.Ui.ColorDepth()), {"Forward", "Import16", "Help16", "Back"});
  // Both icons are kept as members because the one button swaps between them when the summary page
  // is entered or left.
  NextGlyph = GlyphIcon(glyphs.at("Forward"), 2);
  ExportGlyph = GlyphIcon(glyphs.at("Import16"), 2);
  cmdNext->setIcon(NextGlyph);
  cmdHelp->setIcon(GlyphIcon(glyphs.at("Help16"), 1));
  cmdBack->setIcon(GlyphIcon(glyphs.at("Back"), 2));

  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cmdNext, &QPushButton::clicked, this, [this] { RunGuarded(Context.Ui, [this] { cmdNextClick(); }); });
  connect(cmdBack, &QPushButton::clicked, this, [this] { cmdBackClick(); });
  // Page is read when the button is clicked, so one handler serves every page.
  connect(cmdHelp, &QPushButton::clicked, this, [this] {
    TBusyCursor busy(Context.Ui);
    Context.Ui.OpenHelp(HelpContextBase + Page);
  });

  ShowPage();
  // The welcome page is skipped by taking the ordinary Next step from page 0, which also enables
  // Back. The box is ticked afterwards so that the destructor stores the same choice again.
  if (Preference(Context, PreferInitialization, "ShowExportPage") == "1") {
    cmdNextClick();
    chkSkip->setChecked(true);
  }
  ScanEIPlugins(pluginFolder, Plugins, "E");
  // Row i of the box is plugin i of the list, and ChosenPlugin relies on that when it looks up the
  // current row. Sorting the box or adding a heading row would select the wrong plugin.
  for (int i = 0; i < Plugins.Count(); ++i)
    cboFileType->addItem(QString::fromStdString(Plugins.Get(static_cast<std::uint8_t>(i)).Description));
  // Qt selects the first item added to an empty combo box. Going back to -1 makes the user choose
  // a format, which Next insists on. It does not emit activated, so cboFileTypeClick does not run
  // here.
  cboFileType->setCurrentIndex(-1);
  lblDescription->clear();
}

// The skip setting is written however the wizard ends, by Cancel as well as after an export. The
// exception is caught because a destructor is noexcept by default, and one that escaped would end
// the program.
TfrmExport::~TfrmExport() {
  try {
    SavePreference(Context, PreferInitialization, "ShowExportPage", chkSkip->isChecked() ? "1" : "0");
  } catch (const std::exception&) {
    // A setting that cannot be written is not worth a message on closing.
  }
}

QWidget* TfrmExport::BuildDataPage() {
  // MakeBandedPage takes body by reference; the page's own widgets then go into that layout.
  QVBoxLayout* body = nullptr;
  QWidget* page = MakeBandedPage(Pages, "pnlWizard2", "Data Selection",
                                 "Select which kind of information you wish to export.", body);
  body->addWidget(Label("What kind of information do you want to export", page));
  cboDataType = Named(new QComboBox(page), "cboDataType");
  // The row number is later cast straight to TExportDataSet, so the entries must stand in the
  // order of the enum's values.
  for (TExportDataSet set : {TExportDataSet::BoxSummaries, TExportDataSet::BoxContents, TExportDataSet::FolderDetails})
    cboDataType->addItem(ExportDataSetText(set));
  // Nothing is preselected, and cmdNextClick refuses to leave the page while the index is
  // negative.
  cboDataType->setCurrentIndex(-1);
  body->addWidget(cboDataType);
  body->addStretch();
  return page;
}

QWidget* TfrmExport::BuildFormatPage() {
  QVBoxLayout* body = nullptr;
  QWidget* page =
      MakeBandedPage(Pages, "pnlWizard3", "Data Format", "Select how the exported data should be formatted.", body);
  body->addWidget(Label("What format is your data in?", page));
  cboFileType = Named(new QComboBox(page), "cboFileType");
  // The box stays empty here; the constructor fills it once the plugins have been scanned.
  body->addWidget(cboFileType);
  body->addWidget(Label("Save the exported information as...", page));
  auto* file = new QHBoxLayout;
  txtExportFile = Named(new QLineEdit(page), "txtExportFile");
  KeepOneLine(*txtExportFile, Context.Ui);
  spdBrowse = Named(new QPushButton("Browse...", page), "spdBrowse");
  // Browsing needs the plugin's file extension and dialog filter, so the button waits until
  // cboFileTypeClick has a plugin.
  spdBrowse->setEnabled(false);
  file->addWidget(txtExportFile, 1);
  file->addWidget(spdBrowse);
  body->addLayout(file);
  Format = std::make_unique<TFormatControls>(page, body);
  body->addStretch();
  // The activated signal comes only from the user's choice, not from setCurrentIndex, so filling
  // or resetting the box leaves the format controls alone.
  connect(cboFileType, &QComboBox::activated, this, [this] { cboFileTypeClick(); });
  connect(spdBrowse, &QPushButton::clicked, this, [this] { RunGuarded(Context.Ui, [this] { spdBrowseClick(); }); });
  return page;
}

QWidget* TfrmExport::BuildFieldsPage() {
  QVBoxLayout* body = nullptr;
  QWidget* page =
      MakeBandedPage(Pages, "pnlWizard4", "Data Fields", "Select and order the data fields you wish to export.", body);
  auto* row = new QHBoxLayout;
  lstDataElements = Named(new QListWidget(page), "lstDataElements");
  // Selection and check marks are separate here: the arrows move the selected rows, while the
  // checked rows are the ones exported.
  lstDataElements->setSelectionMode(QAbstractItemView::ExtendedSelection);
  row->addWidget(lstDataElements, 1);
  auto* arrows = new QVBoxLayout;
  spdUp = Named(new QPushButton(QString::fromUtf8("\u25B2"), page), "spdUp");
  spdDown = Named(new QPushButton(QString::fromUtf8("\u25BC"), page), "spdDown");
  spdUp->setFixedWidth(32);
  spdDown->setFixedWidth(32);
  arrows->addStretch();
  arrows->addWidget(spdUp);
  arrows->addWidget(spdDown);
  arrows->addStretch();
  row->addLayout(arrows);
  auto* side = new QVBoxLayout;
  auto* hint1 = Label("Click on the entries to select which data items to include.", page);
  auto* hint2 =
      Label("Click on the up and down arrows to set the order of the selected items in your exported file.", page);
  hint1->setWordWrap(true);
  hint2->setWordWrap(true);
  side->addWidget(hint1);
  side->addWidget(hint2);
  side->addStretch();
  spdSelectAll = Named(new QPushButton("Select All", page), "spdSelectAll");
  spdUnselectAll = Named(new QPushButton("Unselect All", page), "spdUnselectAll");
  side->addWidget(spdSelectAll);
  side->addWidget(spdUnselectAll);
  row->addLayout(side);
  body->addLayout(row, 1);
  // Entries are not checked by the box alone: a click anywhere on an entry
  // toggles it, exactly once.
  connect(lstDataElements, &QListWidget::itemClicked, this, [](QListWidgetItem* item) {
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  });
  connect(spdUp, &QPushButton::clicked, this, [this] { spdUpDownClick(true); });
  connect(spdDown, &QPushButton::clicked, this, [this] { spdUpDownClick(false); });
  connect(spdSelectAll, &QPushButton::clicked, this, [this] { spdSelectClick(true); });
  connect(spdUnselectAll, &QPushButton::clicked, this, [this] { spdSelectClick(false); });
  return page;
}

QWidget* TfrmExport::BuildFilterPage() {
  QVBoxLayout* body = nullptr;
  QWidget* page = MakeBandedPage(Pages, "pnlWizard5", "Filter Record Selection",
                                 "Select which data records you would like to export.", body);
  auto* choice = new QHBoxLayout;
  choice->addWidget(Label("Filter on", page));
  cboFilterFields = Named(new QComboBox(page), "cboFilterFields");
  choice->addWidget(cboFilterFields, 1);
  body->addLayout(choice);
  lblDescription = Named(new QLabel(page), "lblDescription");
  lblDescription->setWordWrap(true);
  lblDescription->setMinimumHeight(44);
  lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  body->addWidget(lblDescription);

  auto* lower = new QHBoxLayout;
  auto* panels = new QGridLayout;
  // Lays two captioned edits in a new panel. The edits arrive without a parent and are given to
  // the panel, which then owns them. The grid is returned as well, so that the date panel can add
  // its picker buttons in a third column.
  const auto twoEdits = [page](const char* name, const char* first, const char* second, QWidget* a, QWidget* b) {
    auto* panel = Named(new QWidget(page), name);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(first, panel), 0, 0);
    grid->addWidget(new QLabel(second, panel), 1, 0);
    a->setParent(panel);
    b->setParent(panel);
    grid->addWidget(a, 0, 1);
    grid->addWidget(b, 1, 1);
    return std::pair{panel, grid};
  };
  txtStartValue = Named(new QLineEdit, "txtStartValue");
  txtEndValue = Named(new QLineEdit, "txtEndValue");
  Panel1 = twoEdits("Panel1", "Starting Value", "Ending Value", txtStartValue, txtEndValue).first;

  txtStartDate = Named(new TDateEdit, "txtStartDate");
  txtEndDate = Named(new TDateEdit, "txtEndDate");
  // Only the start is required: a blank Ending Date means everything from the start date on.
  txtStartDate->RequiredField = true;
  auto [datePanel, dateGrid] = twoEdits("Panel2", "Starting Date", "Ending Date", txtStartDate, txtEndDate);
  Panel2 = datePanel;
  spdStartDate = Named(new QPushButton("...", Panel2), "spdStartDate");
  spdStartDate->setToolTip("Click to help select a Starting Date");
  spdEndDate = Named(new QPushButton("...", Panel2), "spdEndDate");
  spdEndDate->setToolTip("Click to help select an Ending Date");
  spdStartDate->setFixedWidth(28);
  spdEndDate->setFixedWidth(28);
  dateGrid->addWidget(spdStartDate, 0, 2);
  dateGrid->addWidget(spdEndDate, 1, 2);

  txtStartNum = Named(new QLineEdit, "txtStartNum");
  txtEndNum = Named(new QLineEdit, "txtEndNum");
  txtStartNum->setAlignment(Qt::AlignRight);
  for (QLineEdit* edit : {txtStartValue, txtEndValue, txtStartNum, txtEndNum}) KeepOneLine(*edit, Context.Ui);
  txtEndNum->setAlignment(Qt::AlignRight);
  Panel3 = twoEdits("Panel3", "Starting Value", "Ending Value", txtStartNum, txtEndNum).first;

  Panel4 = Named(new QWidget(page), "Panel4");
  auto* yesNo = new QHBoxLayout(Panel4);
  yesNo->setContentsMargins(0, 0, 0, 0);
  yesNo->addWidget(new QLabel("Items Are Insured", Panel4));
  btnInsured = Named(new QRadioButton("Yes", Panel4), "btnInsured");
  btnUninsured = Named(new QRadioButton("No", Panel4), "btnUninsured");
  btnInsured->setChecked(true);
  yesNo->addWidget(btnInsured);
  yesNo->addWidget(btnUninsured);
  yesNo->addStretch();
  // The four panels share one grid cell, so at most one should be visible. ShowFilterPanel
  // switches between them; until a field is chosen all stay hidden and disabled.
  for (QWidget* panel : {Panel1, Panel2, Panel3, Panel4}) {
    panels->addWidget(panel, 0, 0, Qt::AlignTop);
    panel->hide();
    panel->setEnabled(false);
  }
  lower->addLayout(panels, 1);
  imgFilter1 = Named(new QFrame(page), "imgFilter1");
  imgFilter1->setAutoFillBackground(true);
  auto* frame = new QVBoxLayout(imgFilter1);
  // These margins leave a rim of the frame visible around the button, which PaintFilterFrame
  // colours to show that a filter is in force.
  frame->setContentsMargins(3, 3, 3, 3);
  spdFilter = Named(new QPushButton("&Filter Records", imgFilter1), "spdFilter");
  frame->addWidget(spdFilter);
  lower->addWidget(imgFilter1, 0, Qt::AlignTop);
  body->addLayout(lower);
  body->addStretch();
  PaintFilterFrame(false);

  for (TDateEdit* edit : {txtStartDate, txtEndDate}) {
    edit->SetDateFormat("mm/dd/yyyy");
    // When focus has gone to Cancel or to the field box, the typed date is being abandoned. Input
    // checking is switched off so that a half-typed date does not hold the user back with a
    // message.
    edit->OnExit = [this, edit] {
      if (CancelActive() || cboFilterFields->hasFocus()) edit->ValidateInput = false;
    };
    // Focus returns to the edit after the message so the date can be corrected at once. A missing
    // required date gets its own wording; other errors show their own text.
    edit->OnDateError = [this, edit](const std::exception& error) {
      if (dynamic_cast<const ERequiredDateError*>(&error) != nullptr)
        ShowOkMessage(Context.Ui, "Date filter", "Please enter the Starting Date for your Filter.", mkInformation);
      else
        ShowOkMessage(Context.Ui, "Date error", error.what(), mkInformation);
      edit->setFocus();
    };
  }
  connect(cboFilterFields, &QComboBox::activated, this,
          [this] { RunGuarded(Context.Ui, [this] { cboFilterFieldsClick(); }); });
  connect(spdFilter, &QPushButton::clicked, this, [this] { RunGuarded(Context.Ui, [this] { spdFilterClick(); }); });
  // Only the start date governs the button while typing. Whether the dates are readable and in
  // order is checked when the button is clicked.
  connect(txtStartDate, &QLineEdit::textChanged, this,
          [this] { spdFilter->setEnabled(!txtStartDate->text().isEmpty()); });
  connect(txtStartValue, &QLineEdit::textChanged, this, [this] { txtStartEndValueChange(); });
  connect(txtEndValue, &QLineEdit::textChanged, this, [this] { txtStartEndValueChange(); });
  connect(txtStartNum, &QLineEdit::textChanged, this, [this] { txtNumChange(txtStartNum); });
  connect(txtEndNum, &QLineEdit::textChanged, this, [this] { txtNumChange(txtEndNum); });
  connect(txtStartNum, &QLineEdit::editingFinished, this, [this] { txtNumExit(); });
  connect(txtEndNum, &QLineEdit::editingFinished, this, [this] { txtNumExit(); });
  connect(spdStartDate, &QPushButton::clicked, this, [this] { spdDateClick(txtStartDate); });
  connect(spdEndDate, &QPushButton::clicked, this, [this] { spdDateClick(txtEndDate); });
  return page;
}

// The label stays empty until cmdNextClick leaves the filter page and fills it from the choices
// then in force.
QWidget* TfrmExport::BuildSummaryPage() {
  QVBoxLayout* body = nullptr;
  QWidget* page = MakeBandedPage(
      Pages, "pnlWizard6", "Summary",
      "If your export selections are correct, click on the Export button. Click on the Back button to make any "
      "changes.",
      body);
  lblSummary = AddSummaryLabel(page, body);
  ProgressBar = AddProgressBar(page, body);
  return page;
}

// Does not check or change Page. Callers set Page first, then call this to bring the visible page
// and the help property into step with it.
void TfrmExport::ShowPage() {
  Pages->setCurrentIndex(Page);
  setProperty("HelpContext", HelpContextBase + Page);
}

// Returns nothing, which lets cmdNextClick write "return Message(...)" to report a problem and
// stay on the page in one statement. A null focus leaves the focus where it is.
void TfrmExport::Message(const char* text, QWidget* focus) {
  ShowOkMessage(Context.Ui, MessageHeading, text, mkInformation);
  if (focus != nullptr) focus->setFocus();
}

// Changes only the button's looks. What a click does depends on Page, so both must be changed
// together.
void TfrmExport::SetNextCaption(bool exporting) {
  cmdNext->setText(exporting ? "&Export" : "&Next");
  cmdNext->setIcon(exporting ? ExportGlyph : NextGlyph);
}

// The result is null while no format is chosen, and callers test for that.
TEIPluginRecClass* TfrmExport::ChosenPlugin() const { return PluginAt(Plugins, cboFileType->currentIndex()); }

// Each case checks the page being left. A failed check returns before Page is raised, so the
// wizard stays where it is with the entries kept.
void TfrmExport::cmdNextClick() {
  switch (Page) {
    case 0: cmdBack->setEnabled(true); break;
    case 1:
      if (cboDataType->currentIndex() < 0)
        return Message("Please select the type of data you wish to export.", cboDataType);
      break;
    case 2: {
      TEIPluginRecClass* plugin = ChosenPlugin();
      if (plugin == nullptr) return Message("Please select the export format for your data.", cboFileType);
      std::string file = txtExportFile->text().toStdString();
      if (file.empty()) return Message("Please select the destination file for your data.", txtExportFile);
      // Completes the name in two steps: with the extension "csv", "boxes" becomes "boxes.csv" and
      // then, having no folder, moves into the documents folder. A name that already has a suffix,
      // such as "boxes.old", keeps it.
      if (QFileInfo(QString::fromStdString(file)).suffix().isEmpty()) file += "." + plugin->FileExt;
      if (file.find('/') == std::string::npos && file.find('\\') == std::string::npos)
        file = Context.Ui.DocumentsFolder() + "/" + file;
      // The completed path goes back into the edit because the summary and the export read it from
      // there. It is set before the folder check, so on a refusal the user sees the path that was
      // refused.
      txtExportFile->setText(QString::fromStdString(file));
      if (!ConfirmExportFolder(Context.Ui, file)) {
        txtExportFile->setFocus();
        return;
      }
      // The character is demanded only when the format shows the prompt and the choice to type one
      // is selected.
      if (Format->PromptShown() && Format->btnChars->isChecked() && Format->txtChars->text().isEmpty()) {
        const std::string text = "Please enter the " + Format->grpPrompt->title().toStdString() + " for your data.";
        return Message(text.c_str(), Format->txtChars);
      }
      // This comes last because the offers depend on both the data set and the format, which are
      // settled by now. It runs each time this page is passed, so going back and forth starts the
      // field ticks and their order afresh.
      FillFieldLists();
      break;
    }
    case 3:
      if (CheckedFields().empty())
        return Message("Please select the Inventory Fields you wish to export.", lstDataElements);
      break;
    case 4:
      // The summary is built on the way in, so it reflects changes made after an earlier visit.
      // The bar is reset for the same reason: it may still show a finished run.
      SetNextCaption(true);
      ProgressBar->setValue(0);
      lblSummary->setText(SummaryText(BuildSummary()));
      break;
    // On the last page the button exports. It returns without raising Page because RunExport
    // itself decides whether to go back to page 1 or close.
    default: RunExport(); return;
  }
  ++Page;
  ShowPage();
}

// Nothing is checked on the way back and no entries are cleared.
void TfrmExport::cmdBackClick() {
  if (Page == 0) return;
  if (Page == 5) SetNextCaption(false);
  --Page;
  ShowPage();
  cmdBack->setEnabled(Page > 0);
}

void TfrmExport::cboFileTypeClick() {
  TEIPluginRecClass* plugin = ChosenPlugin();
  if (plugin == nullptr) return;
  // The plugin's parameters decide which prompts the format page shows and whether memo and
  // graphic fields may be offered. Those two flags are kept for FillFieldLists, which runs when
  // the page is left.
  Format->ApplyPlugin(plugin->GetParam());
  MemoFields = plugin->GetParam().MemoFields();
  GraphicFields = plugin->GetParam().GraphicFields();
  spdBrowse->setEnabled(true);
}

void TfrmExport::spdBrowseClick() {
  TEIPluginRecClass* plugin = ChosenPlugin();
  if (plugin == nullptr) return;
  TFileDialogRequest request;
  const QFileInfo current(txtExportFile->text());
  const std::string stored = Preference(Context, PreferFolders, "ExportPath");
  // The starting folder is the one in the typed path, else the one last used, else the documents
  // folder. The slash test matters because QFileInfo gives "." as the path of a bare file name.
  if (!txtExportFile->text().isEmpty() && txtExportFile->text().contains('/'))
    request.InitialFolder = current.path().toStdString();
  else if (!stored.empty())
    request.InitialFolder = stored;
  else
    request.InitialFolder = Context.Ui.DocumentsFolder();
  request.DefaultExtension = plugin->FileExt;
  request.Filter = plugin->FileFilter;
  request.HideReadOnly = true;
  request.OverwritePrompt = true;
  request.Title = "Export Data File";
  request.Open = false;
  if (!Context.Ui.ExecuteFileDialog(request)) return;
  std::string file = request.FileName;
  if (QFileInfo(QString::fromStdString(file)).suffix().isEmpty()) file += "." + plugin->FileExt;
  txtExportFile->setText(QString::fromStdString(file));
  // The folder is remembered only after the dialog is accepted; a cancelled dialog returns earlier
  // and leaves the stored one alone.
  SavePreference(Context, PreferFolders, "ExportPath", QFileInfo(QString::fromStdString(file)).path().toStdString());
}

// Rebuilds both lists from one set of offers. Each entry stores its index in Offers, because rows
// stop matching: the arrows reorder the field list, and the filter box leaves out fields that
// cannot be filtered.
void TfrmExport::FillFieldLists() {
  const auto set = static_cast<TExportDataSet>(cboDataType->currentIndex());
  Offers = ExportFieldOffers(Context, set, MemoFields, GraphicFields);
  lstDataElements->clear();
  cboFilterFields->clear();
  // Row 0 stands for no filter. ChosenFilterField tests the row rather than the stored -1, so this
  // entry must stay first.
  cboFilterFields->addItem("<Remove Filter>", -1);
  for (std::size_t i = 0; i < Offers.size(); ++i) {
    auto* item = new QListWidgetItem(QString::fromStdString(Offers[i].Caption), lstDataElements);
    item->setData(Qt::UserRole, static_cast<int>(i));
    // Qt's own ItemIsUserCheckable flag is left out, so a click on the check box does not toggle
    // it by itself. The itemClicked handler does it; with both, a click on the box would toggle
    // twice and change nothing.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
    if (Offers[i].Filterable) cboFilterFields->addItem(QString::fromStdString(Offers[i].Caption), static_cast<int>(i));
  }
  // A filter set on a field the chosen data set no longer has would name a
  // column its query lacks: it goes with the field.
  if (FilterSet.Kind != TExportFilter::TKind::None) {
    int kept = -1;
    // Starts at 1 to pass over the entry that removes the filter, whose data of -1 is no index
    // into Offers.
    for (int i = 1; i < cboFilterFields->count(); ++i) {
      const TExportFieldOffer& offer = Offers[static_cast<std::size_t>(cboFilterFields->itemData(i).toInt())];
      if (offer.Column == FilterSet.Field.Column && offer.Caption == FilterSet.Field.Caption) kept = i;
    }
    if (kept >= 0) {
      // Setting the row from code does not emit activated. Otherwise cboFilterFieldsClick would
      // run and discard the very filter being kept.
      cboFilterFields->setCurrentIndex(kept);
      FilterSet.Field = Offers[static_cast<std::size_t>(cboFilterFields->itemData(kept).toInt())];
    } else {
      FilterSet = TExportFilter();
      FilterDescriptionText.clear();
      PaintFilterFrame(false);
      ShowFilterPanel(0);
      lblDescription->clear();
    }
  }
}

// Fields come back in the order of the list as the arrows left it, which is the order handed to
// the export. If the entry of offer 2 was moved above that of offer 0 and both are checked, offer
// 2 comes first.
std::vector<TExportFieldOffer> TfrmExport::CheckedFields() const {
  std::vector<TExportFieldOffer> fields;
  for (int i = 0; i < lstDataElements->count(); ++i) {
    const QListWidgetItem* item = lstDataElements->item(i);
    if (item->checkState() == Qt::Checked)
      fields.push_back(Offers[static_cast<std::size_t>(item->data(Qt::UserRole).toInt())]);
  }
  return fields;
}

void TfrmExport::spdUpDownClick(bool up) {
  const int count = lstDataElements->count();
  const auto move = [this](int from, int to) {
    // Taking an item out hands it to the caller and drops its selection. It goes straight back in
    // and is selected again, so repeated clicks keep moving the same rows.
    QListWidgetItem* item = lstDataElements->takeItem(from);
    lstDataElements->insertItem(to, item);
    item->setSelected(true);
  };
  if (up) {
    // The loop runs against the direction of travel, so a moved row lands where the loop has
    // already been and moves one place per click. With B and C selected in A B C, the steps give B
    // A C, then B C A.
    for (int i = 1; i < count; ++i) {
      if (lstDataElements->item(i)->isSelected()) move(i, i - 1);
    }
  } else {
    // Mirrors the upward case from the bottom. Counting up here would meet the same row again
    // after each step and carry it to the end in one click.
    for (int i = count - 2; i >= 0; --i) {
      if (lstDataElements->item(i)->isSelected()) move(i, i + 1);
    }
  }
}

void TfrmExport::spdSelectClick(bool select) {
  // Painting is held back so that a long list is redrawn once instead of after each entry.
  lstDataElements->setUpdatesEnabled(false);
  for (int i = 0; i < lstDataElements->count(); ++i)
    lstDataElements->item(i)->setCheckState(select ? Qt::Checked : Qt::Unchecked);
  lstDataElements->setUpdatesEnabled(true);
}

// --- the record filter

void TfrmExport::PaintFilterFrame(bool set) {
  QPalette palette = imgFilter1->palette();
  // Without a filter the frame takes the button colour, so the rim does not stand out; with one it
  // turns green. The FilterSet property carries the same state on the widget.
  palette.setColor(QPalette::Window, set ? QColor(33, 161, 33) : palette.color(QPalette::Button));
  imgFilter1->setPalette(palette);
  imgFilter1->setProperty("FilterSet", set);
}

// Panels count from 1: text, date, number, yes or no. Zero hides them all, and the early return
// then keeps it from indexing the focus table with -1.
void TfrmExport::ShowFilterPanel(int n) {
  QWidget* panels[] = {Panel1, Panel2, Panel3, Panel4};
  for (int i = 0; i < 4; ++i) {
    panels[i]->setVisible(i + 1 == n);
    panels[i]->setEnabled(i + 1 == n);
  }
  if (cboFilterFields->currentIndex() < 0 || n < 1 || n > 4) return;
  QWidget* first[] = {txtStartValue, txtStartDate, txtStartNum, btnInsured};
  first[n - 1]->setFocus();
}

// Null means that no filter field is chosen, whether through row 0 or an empty box. The pointer
// leads into Offers and is invalid once FillFieldLists replaces that vector.
const TExportFieldOffer* TfrmExport::ChosenFilterField() const {
  const int index = cboFilterFields->currentIndex();
  if (index <= 0) return nullptr;
  // The stored index is used, not the row. If offer 1 cannot be filtered, row 1 is offer 0 but row
  // 2 is offer 2.
  return &Offers[static_cast<std::size_t>(cboFilterFields->itemData(index).toInt())];
}

// The edits' checks ask this first, so that leaving through Cancel is not interrupted by
// complaints about unfinished input.
bool TfrmExport::CancelActive() const { return cmdCancel->hasFocus(); }

void TfrmExport::cboFilterFieldsClick() {
  const TExportFieldOffer* field = ChosenFilterField();
  // Choosing the removal entry only relabels the button. The filter stays in force until the
  // button is clicked.
  if (field == nullptr) {
    spdFilter->setText("Clear Filter");
    spdFilter->setEnabled(true);
    return;
  }
  PaintFilterFrame(false);
  // Choosing a field drops the filter in force at once, even if the same field is chosen again.
  // Values typed afterwards count only after the filter button is clicked.
  FilterSet = TExportFilter();
  FilterDescriptionText.clear();
  spdFilter->setEnabled(false);
  spdFilter->setText("Filter Records");
  if (IsDateType(field->Type)) {
    ShowFilterPanel(2);
    txtStartDate->clear();
    txtEndDate->clear();
    lblDescription->setText(
        "Type the Starting Date of your filter in the first box and the Ending Date in the second box. If you want "
        "to see everything after a certain date then leave the Ending Date blank.");
  } else if (IsNumberType(field->Type)) {
    const char* zero = IsIntegerType(field->Type) ? "0" : "0.00";
    txtStartNum->setText(zero);
    txtEndNum->setText(zero);
    // Filling the edits above runs txtNumChange, which may set the button either way from one old
    // and one new value. Enabling it afterwards gives the right state for 0 and 0, an open range.
    spdFilter->setEnabled(true);
    lblDescription->setText(
        "Type the Starting Value of your filter in the first box and the Ending Value in the second box. If you want "
        "all items greater than the starting value then leave the Ending Value set to zero.");
    ShowFilterPanel(3);
  } else if (field->Type == brisel::TFieldType::ftBoolean) {
    ShowFilterPanel(4);
    lblDescription->setText(
        "Select whether you want to filter on Insured items or Uninsured Items.  Then click 'Set Filter'.");
    spdFilter->setEnabled(true);
  } else {
    ShowFilterPanel(1);
    txtStartValue->clear();
    txtEndValue->clear();
    lblDescription->setText(
        "Type the Starting Value of your filter in the first box and the Ending Value in the second box. For "
        "instance, if you wanted to view every item that started with the letter 'C', type 'C' in the first box and "
        "'C' in the second box.");
  }
}

// The end may be blank but must not sort before the start, compared in capitals by the user's
// locale. A range from "c" to "C" is allowed, while one from "C" to "B" disables the button.
void TfrmExport::txtStartEndValueChange() {
  if (txtStartValue->text().isEmpty()) {
    spdFilter->setEnabled(false);
  } else if (txtEndValue->text().isEmpty()) {
    spdFilter->setEnabled(true);
  } else {
    spdFilter->setEnabled(QString::localeAwareCompare(txtEndValue->text().toUpper(), txtStartValue->text().toUpper()) >=
                          0);
  }
}

// Commas are dropped before reading, so "1,250.5" gives 1250.5. Blank text counts as a valid 0,
// which for the end value means no upper limit. ok is false only for text that is not a number.
double TfrmExport::NumberOf(const QLineEdit* edit, bool& ok) const {
  QString text = edit->text().trimmed();
  text.remove(',');
  if (text.isEmpty()) {
    ok = true;
    return 0;
  }
  return text.toDouble(&ok);
}

// Keeps the button in step with each keystroke. With a start of 10, replacing the end by 20 first
// gives 2, which disables the button, and then 20, which enables it again. An end of 0 passes with
// any start.
void TfrmExport::txtNumChange(QLineEdit* edit) {
  if (CancelActive()) return;
  bool ok = false;
  const double number = NumberOf(edit, ok);
  if (!ok) {
    spdFilter->setEnabled(false);
    return;
  }
  bool otherOk = false;
  if (edit == txtStartNum) {
    const double end = NumberOf(txtEndNum, otherOk);
    spdFilter->setEnabled(otherOk && (end == 0 || number <= end));
  } else {
    const double start = NumberOf(txtStartNum, otherOk);
    spdFilter->setEnabled(otherOk && (number == 0 || number >= start));
  }
}

// Judges both edits together once one is left, by the same rule as while typing.
void TfrmExport::txtNumExit() {
  if (CancelActive()) return;
  bool startOk = false;
  bool endOk = false;
  const double start = NumberOf(txtStartNum, startOk);
  const double end = NumberOf(txtEndNum, endOk);
  spdFilter->setEnabled(startOk && endOk && (end == 0 || start <= end));
}

void TfrmExport::spdDateClick(TDateEdit* edit) {
  TBusyCursor busy(Context.Ui);
  TfrmPickDate picker(Context.State.ProgramDateFormat, this);
  picker.DateText = edit->text().toStdString();
  if (picker.exec() == QDialog::Accepted) {
    edit->SetDate(qsutil::TextToDate(picker.DateText, Context.State.ProgramDateFormat));
    // A date set from the picker does not pass through leaving the edit, so the same check is run
    // here by hand.
    txtDateExit(edit);
  }
}

void TfrmExport::txtDateExit(TDateEdit* edit) {
  if (CancelActive() || cboFilterFields->hasFocus()) {
    edit->ValidateInput = false;
    return;
  }
  try {
    edit->ValidateDate();
  } catch (const std::exception& error) {
    edit->OnDateError(error);
  }
}

// Turns the typed values into the filter in force. Everything is gathered in a local copy and
// stored at the end, so a refused value leaves the previous filter and its colour untouched.
void TfrmExport::spdFilterClick() {
  const TExportFieldOffer* field = ChosenFilterField();
  if (field == nullptr) {
    FilterSet = TExportFilter();
    FilterDescriptionText.clear();
    PaintFilterFrame(false);
    ShowFilterPanel(0);
    lblDescription->clear();
    return;
  }
  TExportFilter filter;
  filter.Field = *field;
  if (IsDateType(field->Type)) {
    // Both dates are read as they stand; one that does not read is refused
    // as when the edit is left, and no filter is set on it.
    for (TDateEdit* edit : {txtStartDate, txtEndDate}) {
      // A blank end date is valid and skips the check; a blank start date is not excused.
      if (edit == txtEndDate && edit->text().isEmpty()) continue;
      try {
        edit->ValidateDate();
      } catch (const std::exception& error) {
        edit->OnDateError(error);
        return;
      }
    }
    txtStartDate->ParseText();
    filter.Kind = TExportFilter::TKind::Date;
    filter.StartDate = txtStartDate->Date();
    // Zero stands for an open end, so the order check below applies only to a real end date. Equal
    // dates pass and select a single day.
    filter.EndDate = 0;
    if (!txtEndDate->text().isEmpty() && txtEndDate->ParseText()) filter.EndDate = txtEndDate->Date();
    if (filter.EndDate != 0 && filter.EndDate < filter.StartDate) {
      const std::string text =
          "The Ending " + field->Name + " Date cannot be before the Starting " + field->Name + " Date.";
      ShowOkMessage(Context.Ui, "Date filter range", text, mkInformation);
      txtStartDate->setFocus();
      return;
    }
  } else if (IsNumberType(field->Type)) {
    bool startOk = false;
    bool endOk = false;
    filter.Kind = TExportFilter::TKind::Number;
    filter.StartNumber = NumberOf(txtStartNum, startOk);
    filter.EndNumber = NumberOf(txtEndNum, endOk);
    if (!startOk || !endOk) return;
  } else if (field->Type == brisel::TFieldType::ftBoolean) {
    filter.Kind = TExportFilter::TKind::Boolean;
    filter.Yes = btnInsured->isChecked();
  } else {
    filter.Kind = TExportFilter::TKind::Text;
    filter.StartText = txtStartValue->text().toStdString();
    filter.EndText = txtEndValue->text().toStdString();
  }
  FilterSet = filter;
  // The wording comes from the same builder and the same filter; the summary adds it after "where
  // the". An empty text there means no filter.
  FilterDescriptionText = BuildExportFilter(filter, Context.State.ProgramDateFormat).Description;
  PaintFilterFrame(true);
}

// --- the summary and the run

std::string TfrmExport::BuildSummary() const {
  std::string text = std::string("Export:\t") + cboDataType->currentText().toStdString();
  if (!FilterDescriptionText.empty()) text += "\r\twhere the " + FilterDescriptionText;
  const TEIPluginRecClass* plugin = ChosenPlugin();
  text += "\r\rFormat:\t" + (plugin != nullptr ? plugin->Description : std::string());
  text += "\r\rDestination:";
  text += "\n" + ShortenedPath(*lblSummary, txtExportFile->text().toStdString());
  return text;
}

void TfrmExport::RunExport() {
  TEIPluginRecClass* plugin = ChosenPlugin();
  if (plugin == nullptr) return;
  // Starts as a failure, so only a result returned by the export can count as success.
  std::int32_t result = EI_FAILED;
  std::string error;
  {
    TBusyCursor busy(Context.Ui);
    const auto set = static_cast<TExportDataSet>(cboDataType->currentIndex());
    // The row count is not known yet, so the bar starts on a scale of 0 to 1. A maximum of 0 would
    // make Qt show an endless busy bar, which is also why the callback ignores a count of 0.
    ProgressBar->setMaximum(1);
    ProgressBar->setValue(0);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The window is repainted while the rows are written; what the user
    // does meanwhile waits until the export is done.
    const auto progress = [this](std::int32_t row, std::int32_t count) {
      if (count > 0 && ProgressBar->maximum() != count) ProgressBar->setMaximum(count);
      ProgressBar->setValue(row);
      QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    // The namespace is spelled out because the plain name would find this member function instead
    // of the free one that does the export.
    result = cartavelo::RunExport(Context, *plugin, set, CheckedFields(),
                                  Format->Options(txtExportFile->text().toStdString()), FilterSet, error, progress);
    if (result != EI_OK) {
      ShowOkMessage(Context.Ui, "Data export error",
                    "The following error occurred while exporting your data: \r\r" + error + ".\r\r" +
                        "The export file was not successfully created.",
                    mkWarning);
    }
    // Fills the bar even when no row was reported: an export of nothing leaves the maximum at 1
    // and ends at 1 of 1.
    ProgressBar->setValue(ProgressBar->maximum());
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // After a failure the wizard stays on the summary page with the choices kept, so the user can go
  // back, change them and try again.
  if (result != EI_OK) return;
  if (Context.Ui.ShowMessageDialog("Create new export file ?", "Export complete.  Do you want to Export another file?",
                                   mkConfirmation, mbYes | mbNo, 0) == mrYes) {
    // Another export starts at the data page, past the welcome, with the earlier choices still in
    // the widgets. The caption must be reset here because this jump does not pass through
    // cmdBackClick.
    Page = 1;
    ShowPage();
    SetNextCaption(false);
    ProgressBar->setValue(0);
  } else {
    accept();
  }
}

}  // namespace cartavelo
