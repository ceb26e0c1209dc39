/*
 * Runs a four-page dialog that reads a chosen column of a data file through an import plug-in and
 * stores its values as label names. cmdNextClick and cmdBackClick drive it: Page is the index into
 * Pages, and a step goes forward only when the checks of the current page pass. Leaving the format
 * page reads the file's first record for the field names and then one sample record. Selecting a
 * grid row marks it in a hidden column, and RunImport later looks for that mark to learn which
 * column to send. Delimiter, PreviewRecord and the plug-in's encoding choice are shared by these
 * reads, so a change of file or encoding starts the preview again from the first record.
 */
#include "app/ui/transfer/ImportWizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/data/AppState.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TPrefer.h"
#include "app/data/UiServices.h"
#include "app/data/forms/FieldLimit.h"
#include "app/data/forms/FormSupport.h"
#include "app/output/transfer/ImportData.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/models/GridModel.h"
#include "app/ui/widgets/GridView.h"
#include "app/ui/widgets/QSHeaderDesign.h"

namespace cartavelo {

namespace {

constexpr std::int32_t ImportHelpContext = 383000;
// The constructor loads the column widths under this key and the destructor saves them there, so
// both must use the same one.
constexpr const char* SettingsKey = "\\Software\\Quillan\\Cartavelo";
// Limits only what the grid shows. The import is given a column number, not the text of a cell.
constexpr int ShownCharacters = 80;

// Returns the widget with its own type, so that it can be created, named and stored in one
// statement.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

void Information(TUiServices& ui, const char* heading, const char* text) {
  ShowOkMessage(ui, heading, text, mkInformation);
}

std::string PreviewProblem(const char* firstSentence, const std::string& message) {
  return std::string(firstSentence) + "\r\r" + message + "\r\r" + "Please check your selected file" +
         " to make sure it is in the described format and that it is not" + " being used by another program.";
}

// A value that starts with the quote character without its enclosing
// quotes, doubled quotes made one.
std::string Unquoted(const std::string& value, char quote) {
  // Only a leading quote marks a quoted value. Quotes inside an unquoted value stay as they are.
  if (value.empty() || value.front() != quote) return value;
  std::string inner = value.substr(1);
  // The test for empty matters for a value that is a single quote character: nothing is left after
  // the first cut, and back() on an empty string is undefined. A value without a closing quote
  // loses only its opening one.
  if (!inner.empty() && inner.back() == quote) inner.pop_back();
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    // Skips the second quote of a pair. With the double quote as quote character, "a ""b""" is
    // first cut to a ""b"" and then becomes a "b".
    if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) ++i;
  }
  return out;
}

QString Shown(const std::string& text) { return QString::fromStdString(text).left(ShownCharacters); }

}  // namespace

// The pages come first, then the buttons, then the icons, because each step uses widgets made by
// the one before. The format list and the categories are filled last, when their combo boxes
// exist.
TfrmImport::TfrmImport(TFormDialogs& dialogs, const TDataContext& context, const std::string& pluginFolder,
                       QWidget* owner)
    : QDialog(owner), Dialogs(dialogs), Context(context) {
  setObjectName("frmImport");
  setWindowTitle("Label Name Import Wizard");
  setProperty("HelpContext", ImportHelpContext);
  auto* layout = new QVBoxLayout(this);
  // The order in which the pages are added fixes their numbers: 0 welcome, 1 format, 2 setup, 3
  // summary. The cases of cmdNextClick and the tests in cmdBackClick rely on it.
  Pages = new QStackedWidget(this);
  Pages->addWidget(MakeWelcomePage(
      Pages, "pnlWizard1", "The next few screens will help you import label names into Cartavelo.",
      "At any time you can click on the Cancel button and abandon your work.  The information will only be imported "
      "when you click on the Import button that appears at the end of the process.",
      chkSkip));
  Pages->addWidget(BuildFormatPage());
  Pages->addWidget(BuildSetupPage());
  Pages->addWidget(BuildSummaryPage());
  layout->addWidget(Pages, 1);
  Separator = AddWizardButtons(this, layout, "&Cancel", cmdCancel, cmdHelp, cmdBack, cmdNext);
  setMinimumSize(441, 313);
  resize(560, 410);

  const TGlyphs glyphs =
      TakeGlyphs(ToolbarGlyphLibrary(Context.Ui.ColorDepth()), {"Forward", "Import16", "Help16", "Back", "OpenFile"});
  NextGlyph = GlyphIcon(glyphs.at("Forward"), 2);
  ImportGlyph = GlyphIcon(glyphs.at("Import16"), 2);
  cmdNext->setIcon(NextGlyph);
  cmdHelp->setIcon(GlyphIcon(glyphs.at("Help16"), 1));
  cmdBack->setIcon(GlyphIcon(glyphs.at("Back"), 2));
  spdFileBrowse->setIcon(GlyphIcon(glyphs.at("OpenFile"), Context.Ui.ColorDepth() < 16 ? 1 : 2));

  connect(cmdCancel, &QPushButton::clicked, this, &TfrmImport::reject);
  connect(cmdNext, &QPushButton::clicked, this, [this] { RunGuarded(Context.Ui, [this] { cmdNextClick(); }); });
  connect(cmdBack, &QPushButton::clicked, this, [this] { cmdBackClick(); });
  connect(cmdHelp, &QPushButton::clicked, this, [this] {
    TBusyCursor busy(Context.Ui);
    Context.Ui.OpenHelp(ImportHelpContext);
  });

  ShowPage();
  // Also hides the target field's two columns, which have no section.
  LoadColumnWidths(*hdrFieldMap, *grdFieldMap, SettingsKey, "FieldMap");
  // A width kept from a smaller font still shows the heading whole.
  WidenNameColumn(ColumnStartWidth({"Data Field", 80}, *hdrFieldMap) - 1);
  TPreferenceRecClass skip(Context);
  skip.PreferID = "ShowImportPage";
  // Leaves the welcome page as a click on Next would, which also enables Back and shows the
  // separator. The box is ticked again because the destructor writes its state back; without this
  // the setting would be lost after one use.
  if (skip.Load() && skip.Value == "1") {
    cmdNextClick();
    chkSkip->setChecked(true);
  }
  ScanEIPlugins(pluginFolder, Plugins, "I");
  // The descriptions are added in list order, so an index in the combo box is also the index in
  // Plugins. ChosenPlugin depends on this; sorting the combo box would pick the wrong plug-in.
  for (int i = 0; i < Plugins.Count(); ++i)
    cboFileType->addItem(QString::fromStdString(Plugins.Get(static_cast<std::uint8_t>(i)).Description));
  // Qt selects the first item added to an empty combo box. Clearing that makes the user choose a
  // format, and cboFileTypeClick then sets up what depends on it.
  cboFileType->setCurrentIndex(-1);
  FillCategories();
}

TfrmImport::~TfrmImport() {
  // An exception that leaves a destructor ends the program, so failures of the preference store
  // must be caught here.
  try {
    TPreferenceRecClass skip(Context);
    skip.PreferID = "ShowImportPage";
    skip.SetValue(chkSkip->isChecked() ? "1" : "0");
    skip.Save(Context.State.CurrentUser);
    SaveColumnWidths(*hdrFieldMap, SettingsKey, "FieldMap");
  } catch (const std::exception&) {
    // A setting that cannot be written is not worth a message on closing.
  }
}

QWidget* TfrmImport::BuildFormatPage() {
  QVBoxLayout* body = nullptr;
  QWidget* page =
      MakeBandedPage(Pages, "pnlWizard2", "Data Format", "Select how the data to be imported is formatted.", body);
  body->addWidget(new QLabel("What format is your data in?", page));
  cboFileType = Named(new QComboBox(page), "cboFileType");
  body->addWidget(cboFileType);
  body->addWidget(new QLabel("Where is the import file located?", page));
  auto* file = new QHBoxLayout;
  txtImportFile = Named(new QLineEdit(page), "txtImportFile");
  KeepOneLine(*txtImportFile, Context.Ui);
  spdFileBrowse = Named(new QPushButton("&Browse...", page), "spdFileBrowse");
  // Browse stays off until a format is chosen, because the file dialog takes its extension and
  // filter from the plug-in.
  spdFileBrowse->setEnabled(false);
  file->addWidget(txtImportFile, 1);
  file->addWidget(spdFileBrowse);
  body->addLayout(file);
  Format = std::make_unique<TFormatControls>(page, body);
  body->addStretch();
  // The activated signal comes only from a choice by the user, so setting the index in code does
  // not run cboFileTypeClick.
  connect(cboFileType, &QComboBox::activated, this, [this] { RunGuarded(Context.Ui, [this] { cboFileTypeClick(); }); });
  connect(spdFileBrowse, &QPushButton::clicked, this,
          [this] { RunGuarded(Context.Ui, [this] { spdFileBrowseClick(); }); });
  return page;
}

QWidget* TfrmImport::BuildSetupPage() {
  QVBoxLayout* body = nullptr;
  QWidget* page = MakeBandedPage(
      Pages, "pnlWizard3", "Data Setup",
      "Select the Label Category and the field that will be imported as a Label Name from the options below.", body);
  auto* category = new QHBoxLayout;
  category->addWidget(new QLabel("Label category", page));
  cboLabelCategory = Named(new QComboBox(page), "cboLabelCategory");
  category->addWidget(cboLabelCategory, 1);
  spdCategory = Named(new QPushButton("New C&ategory", page), "spdCategory");
  category->addWidget(spdCategory);
  body->addLayout(category);
  // The header above the grid (not the grid's own), so that its widths are
  // kept as every list's are.
  hdrFieldMap = Named(new TQSHeaderControl(page), "hdrFieldMap");
  hdrFieldMap->setFixedHeight(20);
  hdrFieldMap->AddSection("Data Field", ColumnStartWidth({"Data Field", 80}, *hdrFieldMap));
  hdrFieldMap->AddSection("Sample Data", 259);
  hdrFieldMap->SetAllowClick(0, false);
  hdrFieldMap->SetAllowClick(1, false);
  hdrFieldMap->SetAutoSize(1, true);
  // Column 0 holds the field name and column 1 the sample value. Columns 2 and 3 are hidden and
  // hold the mark that grdFieldMapClick sets on the chosen row.
  grdFieldMap = Named(new QTableWidget(0, 4, page), "grdFieldMap");
  grdFieldMap->horizontalHeader()->hide();
  grdFieldMap->verticalHeader()->hide();
  grdFieldMap->verticalHeader()->setDefaultSectionSize(19);
  // A grid column is kept one pixel narrower than the header section above it, here and wherever
  // the widths are set: a section of 80 goes with a column of 79.
  grdFieldMap->setColumnWidth(0, hdrFieldMap->Section(0).Width - 1);
  grdFieldMap->setColumnWidth(1, 258);
  // The sample column takes what the name column leaves, as its section
  // does above it.
  grdFieldMap->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  grdFieldMap->hideColumn(2);
  grdFieldMap->hideColumn(3);
  grdFieldMap->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdFieldMap->setSelectionMode(QAbstractItemView::SingleSelection);
  grdFieldMap->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdFieldMap->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grdFieldMap->setWordWrap(false);
  AnswerGridMoveKeys(*grdFieldMap);
  // Passes a change of a section's width on to the grid column below it. The lower limit of 0
  // keeps a section of width 0 from asking for a column of -1.
  hdrFieldMap->OnSectionResize = [this](int index) {
    if (index >= 0 && index < hdrFieldMap->SectionCount())
      grdFieldMap->setColumnWidth(index, std::max(0, hdrFieldMap->Section(index).Width - 1));
  };
  // Lets eventFilter fit the name column again whenever the header is shown or resized.
  hdrFieldMap->installEventFilter(this);
  auto* map = new QVBoxLayout;
  map->setSpacing(0);
  map->addWidget(hdrFieldMap);
  map->addWidget(grdFieldMap, 1);
  body->addLayout(map, 1);
  auto* records = new QHBoxLayout;
  lblRecNumber = Named(new QLabel("Record 1", page), "lblRecNumber");
  spdPrevRec = Named(new QPushButton("&Prev Record", page), "spdPrevRec");
  spdNextRec = Named(new QPushButton("Next &Record", page), "spdNextRec");
  spdPrevRec->setEnabled(false);
  // The encoding the file is read in: never a silent guess, and where the
  // bytes may be read either way, the user's to correct.
  lblEncoding = Named(new QLabel(page), "lblEncoding");
  cboEncoding = Named(new QComboBox(page), "cboEncoding");
  // ShowEncoding looks up the plug-in's encoding by this exact text. An encoding that is not
  // listed here is shown in the label alone, with the combo box hidden.
  cboEncoding->addItems({"UTF-8", "Windows-1252"});
  cboEncoding->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  cboEncoding->hide();
  lblEncoding->setBuddy(cboEncoding);
  records->addWidget(lblRecNumber);
  records->addSpacing(12);
  records->addWidget(lblEncoding);
  records->addWidget(cboEncoding);
  records->addStretch();
  records->addWidget(spdPrevRec);
  records->addWidget(spdNextRec);
  body->addLayout(records);
  // Follows the current cell rather than mouse clicks, so the mark also moves when the row is
  // changed with the keyboard.
  connect(grdFieldMap, &QTableWidget::currentCellChanged, this, [this] { grdFieldMapClick(); });
  // ShowEncoding sets this combo box after each successful read. With activated that does not come
  // back here; a signal for every index change would start another read.
  connect(cboEncoding, &QComboBox::activated, this, [this] { RunGuarded(Context.Ui, [this] { cboEncodingClick(); }); });
  connect(spdPrevRec, &QPushButton::clicked, this, [this] { RunGuarded(Context.Ui, [this] { spdRecClick(false); }); });
  connect(spdNextRec, &QPushButton::clicked, this, [this] { RunGuarded(Context.Ui, [this] { spdRecClick(true); }); });
  connect(spdCategory, &QPushButton::clicked, this, [this] { RunGuarded(Context.Ui, [this] { spdCategoryClick(); }); });
  return page;
}

QWidget* TfrmImport::BuildSummaryPage() {
  QVBoxLayout* body = nullptr;
  QWidget* page = MakeBandedPage(
      Pages, "pnlWizard4", "Summary",
      "If your import selections are correct, click on the Import button.  Click on the Back button to make any "
      "changes.",
      body);
  lblSummary = AddSummaryLabel(page, body);
  lblProgress = Named(new QLabel(page), "lblProgress");
  body->addWidget(lblProgress);
  ProgressBar = AddProgressBar(page, body);
  return page;
}

// Fills the combo box with the category ID as each item's data, which RunImport reads back. The
// entry for no category has ID 0 and is added after the sort, so it stays first and is the
// default.
void TfrmImport::FillCategories() {
  std::vector<TListRow> rows = FillLabelCategoryList(Context, false, true, 0);
  std::stable_sort(rows.begin(), rows.end(), [](const TListRow& a, const TListRow& b) {
    return QString::localeAwareCompare(QString::fromStdString(a.Text), QString::fromStdString(b.Text)) < 0;
  });
  cboLabelCategory->clear();
  cboLabelCategory->addItem("<No Label Name Category>", 0);
  for (const TListRow& row : rows) cboLabelCategory->addItem(QString::fromStdString(row.Text), row.ID);
  cboLabelCategory->setCurrentIndex(0);
}

void TfrmImport::ShowPage() { Pages->setCurrentIndex(Page); }

void TfrmImport::SetNextCaption(bool importing) {
  cmdNext->setText(importing ? "&Import" : "&Next");
  cmdNext->setIcon(importing ? ImportGlyph : NextGlyph);
}

TEIPluginRecClass* TfrmImport::ChosenPlugin() const { return PluginAt(Plugins, cboFileType->currentIndex()); }

// Tells whether record 1 holds field names instead of data. For a plug-in with the extension dbf,
// in upper or lower case, this is so whatever the check box says.
bool TfrmImport::TitlesShown() const {
  const TEIPluginRecClass* plugin = ChosenPlugin();
  const bool dbf =
      plugin != nullptr && QString::fromStdString(plugin->FileExt).compare("dbf", Qt::CaseInsensitive) == 0;
  return Format->chkFirstRecord->isChecked() || dbf;
}

// A return inside the switch keeps the user on the current page; a break leads to the step forward
// at the end.
void TfrmImport::cmdNextClick() {
  switch (Page) {
    case 0:
      cmdBack->setEnabled(true);
      Separator->show();
      break;
    case 1: {
      if (ChosenPlugin() == nullptr)
        return Information(Context.Ui, "Data file format required", "Please select your data file format.");
      if (txtImportFile->text().isEmpty())
        return Information(Context.Ui, "Import data file required", "Please select your import data file.");
      // isFile is also false for a folder, so a path without a file name is refused here too.
      if (!QFileInfo(txtImportFile->text()).isFile()) {
        Information(Context.Ui, "Import file missing",
                    "The file you have selected was not found.  Please check your file and location and try again.");
        txtImportFile->setFocus();
        return;
      }
      // A delimiter is asked for only where the format shows the prompt and tabs are not chosen.
      if (Format->PromptShown() && !Format->btnTabs->isChecked() && Format->txtChars->text().isEmpty()) {
        Information(Context.Ui, "Field delimiter required",
                    "Please enter the delimiter for fields in your import data file.");
        Format->txtChars->setFocus();
        return;
      }
      // Kept for the preview reads, which go on after this page has been left.
      Delimiter = Format->DelimiterCharacter();
      // A choice of encoding holds for the file it was made for.
      if (const std::string chosenFor = ChosenPlugin()->Description + "\n" + txtImportFile->text().toStdString();
          chosenFor != EncodingChosenFor) {
        ChosenPlugin()->ChooseFileEncoding("");
        EncodingChosenFor = chosenFor;
      }
      // Without field names there is nothing to set up, so the page stays. A sample record that
      // cannot be read is reported but does not stop the step.
      if (!FetchFieldNames()) return;
      FetchSampleRecord();
      break;
    }
    case 2:
      // The summary is built at this moment from the current choices, so changes made after going
      // Back show up the next time.
      SetNextCaption(true);
      ProgressBar->setValue(0);
      lblSummary->setText(SummaryText(BuildSummary()));
      break;
    default: {
      // RunImport decides itself whether to close the window or return to the format page, so the
      // step forward below must be skipped.
      TBusyCursor busy(Context.Ui);
      RunImport();
      return;
    }
  }
  ++Page;
  ShowPage();
}

// Undoes what cmdNextClick did on the way in: Back and the separator go when the welcome page
// returns, and the Import button becomes Next again when the summary is left.
void TfrmImport::cmdBackClick() {
  if (Page == 0) return;
  if (Page == 1) {
    cmdBack->setEnabled(false);
    Separator->hide();
  }
  if (Page == 3) SetNextCaption(false);
  --Page;
  ShowPage();
}

void TfrmImport::cboFileTypeClick() {
  TEIPluginRecClass* plugin = ChosenPlugin();
  if (plugin == nullptr) return;
  Format->ApplyPlugin(plugin->GetParam());
  // Drops the mark on the chosen row, since the grid still shows fields read in the earlier
  // format. FetchFieldNames sets a new one when the file is read.
  for (int row = 0; row < grdFieldMap->rowCount(); ++row) {
    grdFieldMap->setItem(row, 2, new QTableWidgetItem);
    grdFieldMap->setItem(row, 3, new QTableWidgetItem);
  }
  ImportFields = LoadImportFields(Context);
  spdFileBrowse->setEnabled(true);
}

void TfrmImport::spdFileBrowseClick() {
  TEIPluginRecClass* plugin = ChosenPlugin();
  if (plugin == nullptr) return;
  TPreferenceRecClass path(Context);
  path.SetSource(PreferFolders);
  path.PreferID = "ImportPath";
  TFileDialogRequest request;
  request.InitialFolder = path.Load() ? path.Value : Context.Ui.DocumentsFolder();
  // Without a file chosen so far, the name box starts with a pattern such as *.dbf, made from the
  // plug-in's extension.
  request.FileName = txtImportFile->text().isEmpty() ? "*." + plugin->FileExt : txtImportFile->text().toStdString();
  request.DefaultExtension = plugin->FileExt;
  request.Filter = plugin->FileFilter;
  request.HideReadOnly = true;
  request.FileMustExist = true;
  request.Title = "Import Data File";
  request.Open = true;
  // A cancelled dialog leaves both the file name and the remembered folder as they were.
  if (!Context.Ui.ExecuteFileDialog(request)) return;
  txtImportFile->setText(QString::fromStdString(request.FileName));
  // Only the folder is remembered, as the place where the next dialog opens.
  path.SetValue(QFileInfo(QString::fromStdString(request.FileName)).path().toStdString());
  path.Save(Context.State.CurrentUser);
}

// Reads one record, counted from 1, with the current delimiter and quote character. A plug-in must
// have been chosen, and the callers handle EExportImportError. The encoding is shown after the
// read, so a read that throws leaves the display unchanged.
std::vector<std::string> TfrmImport::FetchRecord(int number) {
  TEIPluginRecClass* plugin = ChosenPlugin();
  std::vector<std::string> fields =
      plugin->FetchRecord(txtImportFile->text().toStdString(), number, Delimiter, Format->QuoteCharacter());
  ShowEncoding(*plugin);
  return fields;
}

// The combo box appears only if the plug-in allows a choice and its encoding is listed. Otherwise
// the label names the encoding, or is empty when none is known.
void TfrmImport::ShowEncoding(const TEIPluginRecClass& plugin) {
  const QString encoding = QString::fromStdString(plugin.FileEncoding());
  const int choice = plugin.ChoosesEncoding() ? cboEncoding->findText(encoding) : -1;
  if (choice >= 0) cboEncoding->setCurrentIndex(choice);
  cboEncoding->setVisible(choice >= 0);
  lblEncoding->setText(encoding.isEmpty() ? QString() : choice >= 0 ? "Read as" : "Read as " + encoding);
}

void TfrmImport::cboEncodingClick() {
  TEIPluginRecClass* plugin = ChosenPlugin();
  if (plugin == nullptr) return;
  plugin->ChooseFileEncoding(cboEncoding->currentText().toStdString());
  // Titles and samples both depend on the encoding, so both are read again. This returns the
  // preview to the first data record and the chosen field to the first row.
  if (FetchFieldNames()) FetchSampleRecord();
}

std::string TfrmImport::ReadEncoding() const {
  const TEIPluginRecClass* plugin = ChosenPlugin();
  return plugin != nullptr ? plugin->FileEncoding() : std::string();
}

bool TfrmImport::FetchFieldNames() {
  std::vector<std::string> fields;
  try {
    // The read comes before any change to the grid, so a failure leaves the earlier rows in place.
    fields = FetchRecord(1);
  } catch (const EExportImportError& error) {
    ShowOkMessage(Context.Ui, "Inventory information import",
                  PreviewProblem("The following problem occurred fetching the field names from your selected import "
                                 "file:",
                                 error.what()),
                  mkWarning);
    return false;
  }
  const bool titles = TitlesShown();
  // While the rows are replaced, a change of the current cell must not run grdFieldMapClick on a
  // half-filled grid.
  grdFieldMap->blockSignals(true);
  grdFieldMap->setRowCount(static_cast<int>(fields.size()));
  for (int row = 0; row < grdFieldMap->rowCount(); ++row) {
    // Without titles the first record only gives the number of columns, and the rows are called
    // Field1, Field2 and so on.
    const std::string name = titles ? fields[static_cast<std::size_t>(row)] : "Field" + std::to_string(row + 1);
    grdFieldMap->setItem(row, 0, new QTableWidgetItem(Shown(name)));
    grdFieldMap->setItem(row, 1, new QTableWidgetItem);
    grdFieldMap->setItem(row, 2, new QTableWidgetItem);
    grdFieldMap->setItem(row, 3, new QTableWidgetItem);
  }
  grdFieldMap->blockSignals(false);
  // The names whole (names that begin alike, "Retention Period" and
  // "Retention Code", are told apart only so) and no wider: the width a
  // file read before in another format took (its whole title line one
  // name), or that a session kept, leaves the sample values their room.
  const int padding = 8;
  int widest = ColumnStartWidth({"Data Field", 80}, *hdrFieldMap) - 1;
  // The widest name decides: a text 150 pixels wide needs 158 with the padding, and SetNameColumn
  // then makes the section 159.
  for (int row = 0; row < grdFieldMap->rowCount(); ++row)
    widest =
        std::max(widest, grdFieldMap->fontMetrics().horizontalAdvance(grdFieldMap->item(row, 0)->text()) + padding);
  SetNameColumn(widest);
  // With titles, record 1 is the title line and the first data record is number 2.
  PreviewRecord = titles ? 2 : 1;
  spdNextRec->setEnabled(true);
  spdPrevRec->setEnabled(false);
  if (grdFieldMap->rowCount() > 0) {
    grdFieldMap->setCurrentCell(0, 0);
    // Called directly because Qt sends no change signal when cell 0,0 was already current. The new
    // rows would then have no mark.
    grdFieldMapClick();
  }
  return true;
}

void TfrmImport::WidenNameColumn(int width) {
  if (width > grdFieldMap->columnWidth(0)) SetNameColumn(width);
}

// Sets section and column together, one pixel apart, and then lets FitNameColumn cut them back if
// the sample column would get too little room.
void TfrmImport::SetNameColumn(int width) {
  hdrFieldMap->SetWidth(0, width + 1);
  grdFieldMap->setColumnWidth(0, width);
  FitNameColumn();
  // The sample column takes what is left.
  hdrFieldMap->SetAutoSize(1, true);
}

void TfrmImport::FitNameColumn() {
  // Before the map is first laid out its width says nothing; its first
  // resize comes back here.
  if (!hdrFieldMap->testAttribute(Qt::WA_Resized)) return;
  // The grid under the sample caption loses its frame and scroll bar.
  const int chrome = 2 * grdFieldMap->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The name section may take what the sample heading and the grid's frame and scroll bar leave,
  // but is not cut below its own heading. With a header of 500, a sample heading of 90 and 20 for
  // frame and bar, the room is 390, so a section of 420 becomes 390 and its column 389.
  const int room = std::max(hdrFieldMap->width() - hdrFieldMap->HeadingWidth(1) - chrome, hdrFieldMap->HeadingWidth(0));
  if (hdrFieldMap->Section(0).Width <= room) return;
  hdrFieldMap->SetWidth(0, room);
  grdFieldMap->setColumnWidth(0, room - 1);
  hdrFieldMap->SetAutoSize(1, true);
}

bool TfrmImport::eventFilter(QObject* watched, QEvent* event) {
  // Only looks at the event and passes it on, so the header still handles its own resizing.
  if (watched == hdrFieldMap && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) FitNameColumn();
  return QDialog::eventFilter(watched, event);
}

void TfrmImport::FetchSampleRecord() {
  std::vector<std::string> fields;
  try {
    fields = FetchRecord(PreviewRecord);
  } catch (const EExportImportError& error) {
    ShowOkMessage(Context.Ui, "Label Name import error",
                  PreviewProblem("The following problem occurred fetching a data record from your selected import "
                                 "file:",
                                 error.what()),
                  mkWarning);
    return;
  }
  // An empty result means there is no such record. After the third and last record, Next asks for
  // record 4, gets nothing and returns the number to 3, while the grid and the label still show
  // record 3.
  if (fields.empty()) {
    spdNextRec->setEnabled(false);
    --PreviewRecord;
    return;
  }
  const std::string quote = Format->QuoteCharacter();
  for (int row = 0; row < grdFieldMap->rowCount(); ++row) {
    // A record with fewer fields than the grid has rows shows blanks in the rest; extra fields are
    // not shown.
    std::string value = static_cast<std::size_t>(row) < fields.size() ? fields[static_cast<std::size_t>(row)] : "";
    if (!quote.empty()) value = Unquoted(value, quote[0]);
    grdFieldMap->setItem(row, 1, new QTableWidgetItem(Shown(value)));
  }
  const bool titles = TitlesShown();
  // The number shown counts data records only: with titles, record 2 of the file is shown as
  // Record 1, and Prev is off there.
  lblRecNumber->setText(QString("Record %1").arg(titles ? PreviewRecord - 1 : PreviewRecord));
  spdPrevRec->setEnabled(PreviewRecord > (titles ? 2 : 1));
}

// Moving one way makes the other way possible, so the opposite button is enabled first.
// FetchSampleRecord then corrects the buttons at either end of the file.
void TfrmImport::spdRecClick(bool next) {
  if (next) {
    ++PreviewRecord;
    spdPrevRec->setEnabled(true);
  } else {
    --PreviewRecord;
    spdNextRec->setEnabled(true);
  }
  FetchSampleRecord();
}

// Clears the mark on every row before setting it on the current one, so at most one row is marked.
// The table owns its items and deletes those that are replaced.
void TfrmImport::grdFieldMapClick() {
  for (int row = 0; row < grdFieldMap->rowCount(); ++row) {
    grdFieldMap->setItem(row, 2, new QTableWidgetItem);
    grdFieldMap->setItem(row, 3, new QTableWidgetItem);
  }
  const int current = grdFieldMap->currentRow();
  if (current < 0) return;
  grdFieldMap->setItem(current, 2, new QTableWidgetItem("LabelName"));
  grdFieldMap->setItem(current, 3, new QTableWidgetItem("0"));
}

void TfrmImport::spdCategoryClick() {
  TBusyCursor busy(Context.Ui);
  TLabelCategoryRecClass category(Context);
  category.SetLabelCategoryID(0);
  // The lock is taken before the form opens and released on every way out after that, including an
  // exception, which is passed on to the guard around the click.
  if (!category.Lock(Context.State.CurrentUser)) return;
  TReferenceFormFlags flags;
  TModalResult result = mrCancel;
  try {
    result = Dialogs.ReferenceRecord(category, flags);
  } catch (...) {
    category.Unlock(Context.State.CurrentUser);
    throw;
  }
  if (result == mrOk) {
    // The new category is added at the end, not in sorted order, and selected at once. Its ID and
    // text are read before the record is unlocked.
    cboLabelCategory->addItem(QString::fromStdString(category.CategoryDesc()), category.LabelCategoryID());
    cboLabelCategory->setCurrentIndex(cboLabelCategory->count() - 1);
  }
  category.Unlock(Context.State.CurrentUser);
}

// Builds the text from the controls as they stand, with the field name as the grid shows it. The
// encoding line is left out when ReadEncoding is empty.
std::string TfrmImport::BuildSummary() const {
  const int row = grdFieldMap->currentRow();
  const QTableWidgetItem* field = row >= 0 ? grdFieldMap->item(row, 0) : nullptr;
  const TEIPluginRecClass* plugin = ChosenPlugin();
  return "Import:\t" + cboLabelCategory->currentText().toStdString() + " Label Names" + "\r\rFrom:\t" +
         ShortenedPath(*lblSummary, txtImportFile->text().toStdString()) + "\nField:\t" +
         (field != nullptr ? field->text().toStdString() : std::string()) + "\r\rFormat:\t" +
         (plugin != nullptr ? plugin->Description : std::string()) +
         (ReadEncoding().empty() ? std::string() : "\nEncoding:\t" + ReadEncoding());
}

void TfrmImport::RunImport() {
  TEIPluginRecClass* plugin = ChosenPlugin();
  if (plugin == nullptr) return;
  int chosenRow = -1;
  for (int row = 0; row < grdFieldMap->rowCount(); ++row) {
    const QTableWidgetItem* item = grdFieldMap->item(row, 2);
    if (item != nullptr && item->text() == "LabelName") chosenRow = row;
  }
  // A file without records has no column to choose: the request then
  // names no field. Records with no chosen column are never sent, or each
  // would become an empty name.
  if (chosenRow < 0 && grdFieldMap->rowCount() > 0) return;
  const std::vector<TImportFieldClass> fields = chosenRow >= 0 ? ImportFields : std::vector<TImportFieldClass>();
  ProgressBar->setValue(0);
  lblProgress->setText("Importing Label Names...");
  // Lets the window paint the new text before the long work starts. User input is held back, so
  // Cancel cannot close the dialog in the middle of the import.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  TImportRun run;
  run.CategoryID = cboLabelCategory->currentData().toInt();
  // The window is repainted as the records are stored; what the user does
  // meanwhile waits until the import is done.
  const bool titles = Format->chkFirstRecord->isChecked();
  run.OnCount = [this, titles](std::int32_t count) {
    ProgressBar->setMaximum(count + (titles ? 1 : 2));
    ProgressBar->setValue(0);
  };
  run.OnStep = [this] {
    // Holds the bar at its maximum if there are more steps than expected.
    ProgressBar->setValue(std::min(ProgressBar->value() + 1, ProgressBar->maximum()));
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  // The namespace is needed because the method of the same name hides the free function. Columns
  // count from 1 here: grid row 0 is sent as 1, and 0 means that no column was chosen.
  const bool completed = cartavelo::RunImport(Context, *plugin, fields,
                                              Format->Options(txtImportFile->text().toStdString()), chosenRow + 1, run);
  if (!completed) ProgressBar->setValue(0);
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // Shown before the result is tested, so the list of duplicates also appears after a run that did
  // not complete.
  if (!run.Duplicates.empty()) {
    std::vector<TNameSelectEntry> names;
    for (const std::string& name : run.Duplicates) names.push_back({name, 0});
    Dialogs.NameSelect(2, names);
  }
  // A failed import stored nothing; its message was shown, and it is not
  // reported as complete.
  if (!completed) {
    lblProgress->clear();
    return;
  }
  Context.State.DataChanged = true;
  // The click on Import set the busy cursor, and its guard object is still alive. The cursor is
  // therefore reset by hand before the user has to answer.
  Context.Ui.SetBusyCursor(false);
  if (Context.Ui.ShowMessageDialog("Import more data ?",
                                   "Your data import is complete. Do you want to Import another file?", mkConfirmation,
                                   mbYes | mbNo, 0) == mrYes) {
    // Returns to the format page with the format, file and category still selected. Imported
    // records that names were already stored, which reject needs to know.
    Page = 1;
    ShowPage();
    SetNextCaption(false);
    ProgressBar->setValue(0);
    lblProgress->clear();
    Imported = true;
  } else {
    accept();
  }
}

// Once an import has completed, leaving by Cancel, by Escape or by closing the window still ends
// the dialog as accepted, so the caller does not take it for an abandoned one.
void TfrmImport::reject() {
  if (Imported)
    accept();
  else
    QDialog::reject();
}

}  // namespace cartavelo
