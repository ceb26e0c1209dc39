/*
 * Shows a report document one page at a time as a rendered picture in a dialog, and lets the user
 * page, zoom, print, save it or open another report. The constructor builds one set of actions
 * first, and the menu, the tool panel and the popup menu then share them. Commands, keys and the
 * two edits all end in GotoPage or SetZoom, which clamp the value and call ShowPage; that draws
 * the page and brings the edits, the labels and the actions' states up to date. Save and print
 * work on whatever Document points to: the caller's report, or OpenedDocument once a file was
 * loaded. File, page and print dialogs are reached through replaceable function members.
 */
#include "app/ui/report/QSFormPreview.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/data/forms/FieldLimit.h"
#include "app/data/forms/FormSupport.h"
#include "app/output/reports/ReportGen.h"
#include "app/ui/report/QSFormSetup.h"
#include "app/ui/report/ReportSaveDialog.h"
#include "platform/report/ReportSnapshot.h"
#include "platform/report/print/QtPrint.h"
#include "platform/report/qt/QtReport.h"

namespace cartavelo {

namespace {

// The screen's resolution at 100 per cent.
constexpr double ScreenDpi = 96;

// Adding the action to the owner as well as to the menus lets its shortcut work in the window
// itself. An empty shortcut is not set, as for the two zoom steps, whose + and - keys
// HandleCharacter takes.
QAction* MakeAction(QWidget* owner, const char* name, const char* text, const char* hint,
                    QKeySequence shortcut = QKeySequence()) {
  auto* action = new QAction(text, owner);
  action->setObjectName(name);
  action->setToolTip(hint);
  action->setStatusTip(hint);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  owner->addAction(action);
  return action;
}

// The default action gives the button its text, tip and enabled state and is triggered by a click,
// so disabling the action greys the button too. The object name matters: ArrangeToolButtons finds
// the button by it and replaces the size set here.
QToolButton* MakeButton(QWidget* panel, const char* name, QAction* action) {
  auto* button = new QToolButton(panel);
  button->setObjectName(name);
  button->setDefaultAction(action);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setFixedSize(32, 32);
  return button;
}

}  // namespace

// Keeps the address of the document, not a copy, so the caller's report must outlive its use by
// the form.
TQSPreviewForm::TQSPreviewForm(TUiServices& ui, const report::TReportDocument& document, TPreviewOptions options,
                               QWidget* parent)
    : QDialog(parent), Ui(ui), Document(&document), Options(std::move(options)) {
  setObjectName("TQSPreviewForm");
  setWindowTitle("Report Preview");
  // The font change can reach changeEvent before the panel is built, which is why that handler
  // tests Panel2.
  setFont(QFont("Tahoma"));
  resize(645, 396);

  // The order matters: menu and panel take the actions, the layout takes the panel and the scroll
  // box, the handlers connect to the edits, and ShowPage writes to nearly all of them, so it comes
  // last.
  BuildActions();
  QMenuBar* menu = BuildMenu();
  BuildToolPanel();
  BuildPageView();
  LayOutControls(menu);
  WireHandlers();
  SetPlatformSeams();
  ArrangeToolButtons();
  FitEdits();
  ShowPage();
}

void TQSPreviewForm::BuildActions() {
  actnFile_Print = MakeAction(this, "actnFile_Print", "&Print", "Print report", QKeySequence("Ctrl+P"));
  actnFile_Save = MakeAction(this, "actnFile_Save", "Save As", "Save report", QKeySequence("Ctrl+S"));
  actnFile_Exit = MakeAction(this, "actnFile_Exit", "E&xit", "Exit viewer");
  actnFile_Open = MakeAction(this, "actnFile_Open", "&Open", "Open another report", QKeySequence("Ctrl+O"));
  actnPage_First = MakeAction(this, "actnPage_First", "First Page", "Move to first page", QKeySequence("Ctrl+Home"));
  actnPage_Next = MakeAction(this, "actnPage_Next", "Next Page", "Move to next page", QKeySequence("Ctrl+PgDown"));
  actnPage_Previous =
      MakeAction(this, "actnPage_Previous", "Previous Page", "Move to previous page", QKeySequence("Ctrl+PgUp"));
  actnPage_Last = MakeAction(this, "actnPage_Last", "Last Page", "Move to last page", QKeySequence("Ctrl+End"));
  actnPage_GotoPage =
      MakeAction(this, "actnPage_GotoPage", "&Go to Page #", "Go to specified page", QKeySequence("Ctrl+G"));
  actnZoom_In = MakeAction(this, "actnZoom_In", "Zoom &In", "Zoom In (+)");
  actnZoom_Out = MakeAction(this, "actnZoom_Out", "Zoom &Out", "Zoom Out (-)");
  actnZoom_PageWidth =
      MakeAction(this, "actnZoom_PageWidth", "Zoom Page &Width", "Zoom to fit page width", QKeySequence("Ctrl+W"));
  actnZoom_Page = MakeAction(this, "actnZoom_Page", "Zoom &Page", "Zoom to fit page", QKeySequence("Ctrl+F"));
}

// The menu bar is returned rather than kept, since LayOutControls still has to hand it to the
// dialog's layout.
QMenuBar* TQSPreviewForm::BuildMenu() {
  auto* MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  QMenu* File1 = MainMenu1->addMenu("&File");
  File1->setObjectName("File1");
  File1->addAction(actnFile_Open);
  File1->addAction(actnFile_Save);
  File1->addAction(actnFile_Print);
  File1->addSeparator();
  File1->addAction(actnFile_Exit);
  QMenu* Page1 = MainMenu1->addMenu("&Page");
  Page1->setObjectName("Page1");
  Page1->addAction(actnPage_First);
  Page1->addAction(actnPage_Previous);
  Page1->addAction(actnPage_Next);
  Page1->addAction(actnPage_Last);
  Page1->addSeparator();
  Page1->addAction(actnPage_GotoPage);
  QMenu* Zoom1 = MainMenu1->addMenu("&Zoom");
  Zoom1->setObjectName("Zoom1");
  Zoom1->addAction(actnZoom_In);
  Zoom1->addAction(actnZoom_Out);
  Zoom1->addSeparator();
  Zoom1->addAction(actnZoom_Page);
  Zoom1->addAction(actnZoom_PageWidth);
  return MainMenu1;
}

// The tool panel: the zoom and page buttons, Save As and Done, and the
// zoom and page edits.
void TQSPreviewForm::BuildToolPanel() {
  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  auto* panelLayout = new QHBoxLayout(Panel2);
  panelLayout->setContentsMargins(4, 4, 4, 4);
  panelLayout->addWidget(MakeButton(Panel2, "SBZoomIn", actnZoom_In));
  panelLayout->addWidget(MakeButton(Panel2, "SBZoomOut", actnZoom_Out));
  panelLayout->addWidget(MakeButton(Panel2, "SBZoomPageWidth", actnZoom_PageWidth));
  panelLayout->addWidget(MakeButton(Panel2, "SBZoomPage", actnZoom_Page));
  panelLayout->addWidget(MakeButton(Panel2, "SBFirstPage", actnPage_First));
  panelLayout->addWidget(MakeButton(Panel2, "SBPrevPage", actnPage_Previous));
  panelLayout->addWidget(MakeButton(Panel2, "SBNextPage", actnPage_Next));
  panelLayout->addWidget(MakeButton(Panel2, "SBLastPage", actnPage_Last));
  panelLayout->addWidget(MakeButton(Panel2, "SBPrint", actnFile_Print));
  QToolButton* SBExport = MakeButton(Panel2, "SBExport", actnFile_Save);
  // Has to follow MakeButton, because setting the default action copies the action's own tip to
  // the button.
  SBExport->setToolTip("Save report as");
  panelLayout->addWidget(SBExport);
  // Has no action behind it, so RefreshActionStates does not touch it and its click is connected
  // to close directly.
  auto* SBDone = new QToolButton(Panel2);
  SBDone->setObjectName("SBDone");
  SBDone->setText("&Close");
  SBDone->setFixedSize(72, 32);
  connect(SBDone, &QToolButton::clicked, this, &QDialog::close);
  panelLayout->addWidget(SBDone);
  auto* zoomLabel = new QLabel("Zoom %", Panel2);
  ZoomEdit = new QLineEdit(Panel2);
  ZoomEdit->setObjectName("ZoomEdit");
  ZoomEdit->setToolTip("Zoom Percentage");
  zoomLabel->setBuddy(ZoomEdit);
  auto* pageLabelLeft = new QLabel("Page ", Panel2);
  PageEdit = new QLineEdit(Panel2);
  PageEdit->setObjectName("PageEdit");
  for (QLineEdit* edit : {ZoomEdit, PageEdit}) KeepOneLine(*edit, Ui);
  PageEdit->setToolTip("Select Report Page");
  pageLabelLeft->setBuddy(PageEdit);
  PageLabel = new QLabel("of 1", Panel2);
  PageLabel->setObjectName("PageLabel");
  panelLayout->addWidget(zoomLabel);
  panelLayout->addWidget(ZoomEdit);
  panelLayout->addWidget(pageLabelLeft);
  panelLayout->addWidget(PageEdit);
  panelLayout->addWidget(PageLabel);
  panelLayout->addStretch();
}

// The page picture in its scroll box, with the zoom and print menu.
void TQSPreviewForm::BuildPageView() {
  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  PageImage = new QLabel;
  PageImage->setObjectName("PageImage");
  // The scroll area takes ownership of the label but does not size it to its contents by itself;
  // ShowPage resizes it to each new picture.
  ScrollBox1->setWidget(PageImage);
  ScrollBox1->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  PopupMenu1->addAction(actnZoom_In);
  PopupMenu1->addAction(actnZoom_Out);
  PopupMenu1->addAction(actnZoom_PageWidth);
  PopupMenu1->addAction(actnZoom_Page);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(actnFile_Print);
  // With this policy the scroll box emits customContextMenuRequested, which the handler below
  // answers with the popup.
  ScrollBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ScrollBox1, &QWidget::customContextMenuRequested, this,
          [this, PopupMenu1](const QPoint& at) { PopupMenu1->exec(ScrollBox1->mapToGlobal(at)); });
}

void TQSPreviewForm::LayOutControls(QMenuBar* menu) {
  sbarMain = new QStatusBar(this);
  sbarMain->setObjectName("sbarMain");
  sbarMain->setSizeGripEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(menu);
  layout->addWidget(Panel2);
  // The stretch of 1 gives the page view the height left over when the window grows; panel and
  // status bar keep theirs.
  layout->addWidget(ScrollBox1, 1);
  layout->addWidget(sbarMain);
}

// Next and Previous pass a page number that may lie outside the report; GotoPage brings it back
// into range.
void TQSPreviewForm::WireHandlers() {
  connect(actnFile_Print, &QAction::triggered, this, [this] { PrintReport(); });
  connect(actnFile_Save, &QAction::triggered, this, [this] { SaveReport(); });
  connect(actnFile_Open, &QAction::triggered, this, [this] { OpenReport(); });
  connect(actnFile_Exit, &QAction::triggered, this, &QDialog::close);
  connect(actnPage_First, &QAction::triggered, this, [this] { GotoPage(1); });
  connect(actnPage_Last, &QAction::triggered, this, [this] { GotoPage(PageCount()); });
  connect(actnPage_Next, &QAction::triggered, this, [this] { GotoPage(Page + 1); });
  connect(actnPage_Previous, &QAction::triggered, this, [this] { GotoPage(Page - 1); });
  connect(actnPage_GotoPage, &QAction::triggered, this, [this] { GoToPageCommand(); });
  connect(actnZoom_In, &QAction::triggered, this, [this] { SetZoom(ZoomFactor + ZoomStep); });
  connect(actnZoom_Out, &QAction::triggered, this, [this] {
    // At the lowest zoom the page would only be drawn again at the same size, so the step is
    // skipped.
    if (ZoomFactor > MinZoom) SetZoom(ZoomFactor - ZoomStep);
  });
  connect(actnZoom_PageWidth, &QAction::triggered, this, [this] { ZoomToFit(false); });
  connect(actnZoom_Page, &QAction::triggered, this, [this] { ZoomToFit(true); });
  // Enter is swallowed by eventFilter, so for both edits this signal comes from leaving the box.
  connect(ZoomEdit, &QLineEdit::editingFinished, this, [this] { ZoomEditApply(); });
  connect(PageEdit, &QLineEdit::editingFinished, this, [this] { PageEditApply(); });

  // The filter sees a key before the edit does, which lets the paging keys and command letters
  // work while the caret is in a box.
  ZoomEdit->installEventFilter(this);
  PageEdit->installEventFilter(this);
}

// The platform's dialogs and the printer, behind the seams tests answer.
void TQSPreviewForm::SetPlatformSeams() {
  AskSaveFile = [this] { return AskReportSaveFile(Ui); };
  PrintJob = [](const report::TReportDocument& doc, const report::TPrintSettings& settings) {
    return report::PrintDocument(doc, settings);
  };
  AskPage = [this](std::int32_t current) -> std::optional<std::int32_t> {
    bool ok = false;
    QString text = QInputDialog::getText(this, "Go to Page", "Enter page to move to:", QLineEdit::Normal,
                                         QString::number(current), &ok);
    // The flag is used twice: first for the dialog's OK, then for the conversion. So " 12 " gives
    // 12, while Cancel and "abc" both give an empty result.
    std::int32_t page = ok ? text.trimmed().toInt(&ok) : 0;
    if (!ok) return std::nullopt;
    return page;
  };
  // The setup form works on the caller's settings by reference, so PrintReport prints with what
  // was chosen there.
  AskSetup = [this](report::TPrintSettings& settings) {
    TQSSetupForm setup(Ui, settings, PageCount(), {}, TQSSetupForm::InstalledPrinter(settings.PrinterName), this);
    return setup.exec() == QDialog::Accepted;
  };
}

// Picks the glyph set by colour depth in bits: 8 gives Pictoview8, while 16, 24 and 32 give
// Pictoview24.
std::string PreviewGlyphLibrary(std::int32_t colorDepth) { return colorDepth < 16 ? "Pictoview8" : "Pictoview24"; }

// Gives the panel's buttons their glyph, size and border. It runs at construction and again after
// a font change, so it must stay repeatable.
void TQSPreviewForm::ArrangeToolButtons() {
  static const std::pair<const char*, const char*> glyphNames[] = {
      {"SBZoomIn", "ZoomIn"},     {"SBZoomOut", "ZoomOut"},     {"SBZoomPageWidth", "ZoomWidth"},
      {"SBZoomPage", "ZoomPage"}, {"SBFirstPage", "FirstPage"}, {"SBPrevPage", "PrevPage"},
      {"SBNextPage", "NextPage"}, {"SBLastPage", "LastPage"},   {"SBPrint", "Print"},
      {"SBDone", "Exit"},         {"SBExport", "Export"},
  };
  const bool small = Options.ToolBarStyle <= 1;
  const std::string size = small ? "16" : "24";
  const std::string library = PreviewGlyphLibrary(Ui.ColorDepth());
  // The small side follows the screen's resolution, the large one does not: at 120 pixels per inch
  // the small side is 27 * 120 / 96 = 33, the large one stays 32.
  const int side = small ? ScaleForDPI(27) : 32;
  for (const auto& [button, glyph] : glyphNames) {
    auto* tool = Panel2->findChild<QToolButton*>(button);
    if (!tool) continue;
    // The glyph's name is the base name with the size behind it, such as "ZoomIn16" or "ZoomIn24".
    const std::string name = glyph + size;
    const TGlyphs glyphs = TakeGlyphs(library, {name});
    // A null icon is not set, so the button keeps what it showed before.
    if (const QIcon icon = GlyphIcon(glyphs.at(name), 1); !icon.isNull()) tool->setIcon(icon);
    const bool captioned = tool->objectName() == "SBDone";
    // Its caption shows with its glyph: above it in the large styles, beside
    // it in the low buttons of the small ones.
    if (captioned) tool->setToolButtonStyle(small ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon);
    // The style's size, or larger where the caption needs it at the
    // window's font: the window grows instead.
    const QSize designed(small ? side + (captioned ? 40 : 0) : (captioned ? 72 : 32), side);
    tool->setMinimumSize(0, 0);
    tool->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Takes the larger value for width and height separately. In a small style at 96 pixels per
    // inch Close is designed 67 by 27; with a size hint of 80 by 24 it becomes 80 by 27.
    tool->setFixedSize(designed.expandedTo(tool->sizeHint()));
    tool->setAutoRaise(!Options.ButtonBorders);
  }
}

void TQSPreviewForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The buttons' captions and the edits' numbers take another room at
  // another font.
  if (event->type() == QEvent::FontChange && Panel2 != nullptr) {
    ArrangeToolButtons();
    FitEdits();
  }
}

void TQSPreviewForm::FitEdits() {
  // The designed widths, or the widest zoom ("200.0") and a page number of
  // four digits with the edits' frames.
  const int frame = 12;
  // If "200.0" measures 42 pixels, the box gets 42 + 12 = 54; if it measures 30, the designed 50
  // stays.
  ZoomEdit->setFixedWidth(std::max(50, ZoomEdit->fontMetrics().horizontalAdvance("200.0") + frame));
  PageEdit->setFixedWidth(std::max(40, PageEdit->fontMetrics().horizontalAdvance("0000") + frame));
}

// Multiplies before dividing, since 120 / 96 in whole numbers would be 1 and lose the scale. The
// result is rounded down.
int TQSPreviewForm::ScaleForDPI(int pixels) const { return pixels * Ui.ScreenPixelsPerInch() / 96; }

// The zoom is applied by drawing at another resolution, not by stretching a picture: 150 per cent
// draws at 144 dots per inch, 50 per cent at 48.
double TQSPreviewForm::PageDpi() const { return ScreenDpi * ZoomFactor / 100; }

// Brings the window in line with Page and ZoomFactor, so both must hold their final values before
// the call. Setting the edits' text here does not emit editingFinished, so it does not lead back
// into the apply methods.
void TQSPreviewForm::ShowPage() {
  if (PageCount() > 0) {
    // Page counts from 1, the renderer from 0.
    QImage image = report::RenderPageImage(*Document, static_cast<std::size_t>(Page - 1), PageDpi());
    PageImage->setPixmap(QPixmap::fromImage(image));
    PageImage->resize(image.size());
  } else {
    PageImage->clear();
  }
  PageEdit->setText(QString::number(Page));
  PageLabel->setText("of " + QString::number(PageCount()));
  // The width follows the text, so a report with more pages does not get its count cut off.
  PageLabel->setFixedWidth(PageLabel->fontMetrics().horizontalAdvance(PageLabel->text()) + 8);
  sbarMain->showMessage("Page " + QString::number(Page) + " of " + QString::number(PageCount()));
  ZoomEdit->setText(QString::number(ZoomFactor, 'f', 1));
  RefreshActionStates();
}

// A report without pages has Page 1 and a count of 0, which turns off the four page moves. The
// letter and scroll keys do not go through these actions and so carry their own page tests.
void TQSPreviewForm::RefreshActionStates() {
  actnPage_First->setEnabled(Page > 1);
  actnPage_Previous->setEnabled(Page > 1);
  actnPage_Next->setEnabled(Page < PageCount());
  actnPage_Last->setEnabled(Page < PageCount());
  actnFile_Print->setEnabled(!Options.PrinterMissing && Options.AllowPrint);
  actnFile_Save->setEnabled(true);
  for (QAction* a : {actnZoom_In, actnZoom_Out, actnZoom_PageWidth, actnZoom_Page}) a->setEnabled(true);
}

void TQSPreviewForm::GotoPage(std::int32_t page) {
  // In a report of 12 pages, 0 becomes 1 and 99 becomes 12. The inner max keeps the upper bound at
  // 1 for an empty report, as clamp needs a lower bound that is not above the upper one.
  Page = std::clamp(page, 1, std::max(PageCount(), 1));
  ShowPage();
}

void TQSPreviewForm::SetZoom(double zoom) {
  ZoomFactor = std::clamp(zoom, MinZoom, MaxZoom);
  ShowPage();
}

// Compares the page's size at 100 per cent with the room in the viewport. A page of 8.5 by 11
// inches is 816 by 1056 pixels; in a room of 612 by 528 its width fits at 75 per cent and its
// height at 50, so the whole page takes 50. Scroll bars showing at the time of the call reduce the
// room.
void TQSPreviewForm::ZoomToFit(bool wholePage) {
  const QSize room = ScrollBox1->viewport()->size();
  const double pageWidth = report::ToInches(Document->PageWidth) * ScreenDpi;
  const double pageHeight = report::ToInches(Document->PageHeight) * ScreenDpi;
  double zoom = room.width() / pageWidth * 100;
  if (wholePage) zoom = std::min(zoom, room.height() / pageHeight * 100);
  SetZoom(zoom);
}

// Text that is no number is replaced by the current zoom. A number out of range is clamped by
// SetZoom, and ShowPage then writes the zoom really used into the box.
void TQSPreviewForm::ZoomEditApply() {
  bool ok = false;
  double zoom = ZoomEdit->text().toDouble(&ok);
  if (ok && zoom != ZoomFactor)
    SetZoom(zoom);
  else
    ZoomEdit->setText(QString::number(ZoomFactor, 'f', 1));
}

// Follows the same pattern as the zoom box: "abc" restores the current number, while 0 or a number
// past the end goes through GotoPage and comes back as the first or last page.
void TQSPreviewForm::PageEditApply() {
  bool ok = false;
  int page = PageEdit->text().toInt(&ok);
  if (ok && page != Page)
    GotoPage(page);
  else
    PageEdit->setText(QString::number(Page));
}

void TQSPreviewForm::GoToPageCommand() {
  std::optional<std::int32_t> page = AskPage(Page);
  // A negative answer is ignored, 0 leads to the first page and a number past the end to the last.
  if (page && *page >= 0 && *page != Page) GotoPage(*page);
}

void TQSPreviewForm::SaveReport() {
  const std::optional<TSaveTarget> chosen = AskSaveFile();
  if (!chosen) return;
  TBusyCursor busy(Ui);
  try {
    SaveDocument(*Document, chosen->Path, chosen->Format);
  } catch (const std::exception& e) {
    ShowOkMessage(Ui, "Report Preview", e.what(), mkError);
  }
}

// The permission and the printer are tested here as well as in RefreshActionStates, so a direct
// call obeys them too.
void TQSPreviewForm::PrintReport() {
  if (!Options.AllowPrint || Options.PrinterMissing) return;
  // The settings are new for each print, so choices made in the setup form do not carry over to
  // the next one. Without AllowSetup the job runs with these defaults and the printer from the
  // options.
  report::TPrintSettings settings;
  settings.PrinterName = Options.PrinterName;
  if (Options.AllowSetup && !AskSetup(settings)) return;
  ReportPrintFailure(Ui, Document->Title, PrintJob(*Document, settings));
}

void TQSPreviewForm::OpenReport() {
  TFileDialogRequest request;
  request.Open = true;
  request.Title = "Open File";
  request.Filter = PreviewOpenFilter;
  request.DefaultExtension = "ndr";
  request.HideReadOnly = true;
  request.FileMustExist = true;
  request.InitialFolder = Ui.DocumentsFolder();
  if (Ui.ExecuteFileDialog(request)) OpenSnapshotFile(request.FileName);
}

// Returns true when the file's report is now shown. Zoom and options stay as they were, so a ban
// on printing also holds for the opened report.
bool TQSPreviewForm::OpenSnapshotFile(const std::string& path) {
  try {
    // Declared inside the try block so that it is gone before the error message appears.
    TBusyCursor busy(Ui);
    // When loading throws, the assignment does not happen, so Document still points to a valid
    // report.
    OpenedDocument = report::LoadSnapshotFile(path);
  } catch (const std::exception& e) {
    // The report shown stays; a file that is no snapshot is only named.
    ShowOkMessage(Ui, "Open File", "The file \"" + path + "\" could not be shown. " + e.what(), mkError);
    return false;
  }
  // From here on the form reads its own loaded report and no longer the caller's.
  Document = &*OpenedDocument;
  setWindowTitle(QApplication::applicationDisplayName() + " - [ " + QFileInfo(QString::fromStdString(path)).fileName() +
                 " ]");
  // The old page may not exist in the new report: page 9 means nothing in one of three pages.
  Page = 1;
  ShowPage();
  return true;
}

void ReportPrintFailure(TUiServices& ui, std::string_view documentTitle, const report::TPrintResult& result) {
  // Other outcomes, whatever they are, show no message.
  if (result.Outcome != report::TPrintOutcome::Failed) return;
  const std::string named = documentTitle.empty() ? "The report" : "\"" + std::string(documentTitle) + "\"";
  ShowOkMessage(ui, "Print failed", named + " could not be printed. " + result.Reason, mkError);
}

// Runs the one-letter commands, in either case, for the window and for both edits. True means that
// the key is used up, even where the page could not move, as with "n" on the last page.
bool TQSPreviewForm::HandleCharacter(const QString& text) {
  if (text.size() != 1) return false;
  const QChar c = text[0];
  switch (c.toLower().unicode()) {
    case '+': SetZoom(ZoomFactor + ZoomStep); break;
    case '-':
      if (ZoomFactor > MinZoom) SetZoom(ZoomFactor - ZoomStep);
      break;
    case 'b': GotoPage(1); break;
    case 'e': GotoPage(PageCount()); break;
    case 'f': ZoomToFit(true); break;
    case 'w': ZoomToFit(false); break;
    case 'n':
      if (Page < PageCount()) GotoPage(Page + 1);
      break;
    case 'p':
      if (Page > 1) GotoPage(Page - 1);
      break;
    case 'x': close(); break;
    default: return false;
  }
  // ShowPage has rewritten both boxes; selecting their text lets the next digit typed replace the
  // number instead of adding to it.
  ZoomEdit->selectAll();
  PageEdit->selectAll();
  return true;
}

// Handles the scrolling and paging keys and Escape; false leaves the key to the caller.
// eventFilter calls it too, so a key taken here does not move the caret in the edits.
bool TQSPreviewForm::HandleKey(QKeyEvent* event) {
  // The mask drops other modifiers, such as the one for the numeric keypad, so they do not affect
  // the comparisons below.
  const Qt::KeyboardModifiers shift = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  const bool plain = shift == Qt::NoModifier || shift == Qt::ControlModifier;
  QScrollBar* vertical = ScrollBox1->verticalScrollBar();
  QScrollBar* horizontal = ScrollBox1->horizontalScrollBar();
  const int box = ScrollBox1->viewport()->height();
  switch (event->key()) {
    case Qt::Key_Escape: close(); return true;
    case Qt::Key_PageUp:
      if (!plain) return false;
      // At the top of a page, Page Up goes on to the bottom of the previous one, so reading
      // backwards stays continuous.
      if (vertical->value() == vertical->minimum() && Page > 1) {
        GotoPage(Page - 1);
        // Has to come after GotoPage, since the scroll range belongs to the picture then shown.
        vertical->setValue(vertical->maximum());
      } else {
        vertical->setValue(std::max(vertical->value() - box, vertical->minimum()));
      }
      return true;
    case Qt::Key_PageDown:
      if (!plain) return false;
      if (vertical->value() + box > vertical->maximum()) {
        if (Page < PageCount()) {
          GotoPage(Page + 1);
          vertical->setValue(vertical->minimum());
        } else {
          vertical->setValue(vertical->maximum());
        }
      } else {
        vertical->setValue(vertical->value() + box);
      }
      return true;
    case Qt::Key_Home:
      if (!plain) return false;
      vertical->setValue(vertical->minimum());
      return true;
    case Qt::Key_End:
      if (!plain) return false;
      vertical->setValue(vertical->maximum());
      return true;
    case Qt::Key_Up:
      if (!plain) return false;
      // When the page fits the window, minimum and maximum are equal, so Up and Down turn the page
      // at once.
      if (vertical->value() == vertical->minimum() && Page > 1) {
        GotoPage(Page - 1);
        vertical->setValue(vertical->maximum());
      } else {
        vertical->setValue(vertical->value() - vertical->singleStep());
      }
      return true;
    case Qt::Key_Down:
      if (!plain) return false;
      if (vertical->value() == vertical->maximum() && Page < PageCount()) {
        GotoPage(Page + 1);
        vertical->setValue(vertical->minimum());
      } else {
        vertical->setValue(vertical->value() + vertical->singleStep());
      }
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const int sign = event->key() == Qt::Key_Left ? -1 : 1;
      // Ctrl moves by one step, Ctrl with Shift by the width of the view. A bare Left or Right is
      // refused so that the caret can still move in the edits.
      if (shift == Qt::ControlModifier)
        horizontal->setValue(horizontal->value() + sign * horizontal->singleStep());
      else if (shift == (Qt::ShiftModifier | Qt::ControlModifier))
        horizontal->setValue(horizontal->value() + sign * ScrollBox1->viewport()->width());
      else
        return false;
      return true;
    }
    default: return false;
  }
}

void TQSPreviewForm::keyPressEvent(QKeyEvent* event) {
  // Keys are tried before characters, and what neither takes goes to the dialog's own handling.
  if (HandleKey(event) || HandleCharacter(event->text())) return;
  QDialog::keyPressEvent(event);
}

// Returning true drops the key, false lets the edit have it. The cast to QLineEdit below relies on
// the filter being installed on the two edits alone.
bool TQSPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    if (watched == ZoomEdit) ZoomEditApply();
    if (watched == PageEdit) PageEditApply();
    static_cast<QLineEdit*>(watched)->selectAll();
    // Swallowing Enter keeps it from the edit and from the dialog, so the value is applied once
    // and no button is pressed.
    return true;
  }
  if (HandleKey(key)) return true;
  const QString text = key->text();
  if (text.size() == 1) {
    const QChar c = text[0];
    if (c.isDigit()) {
      // One decimal at most in the zoom box; no point at all in the page box.
      if (watched == ZoomEdit && !ZoomEdit->hasSelectedText()) {
        int point = static_cast<int>(ZoomEdit->text().indexOf('.'));
        // In "75.5" the point is at 2 and the last character at 3, so another digit is dropped; in
        // "75." both are 2 and the digit is let in. With text selected the test is skipped,
        // because typing replaces the selection.
        if (point >= 0 && point < ZoomEdit->text().size() - 1) return true;
      }
      return false;
    }
    // True drops the point in the page box. The zoom box takes it, even a second one;
    // ZoomEditApply then finds no number and restores the zoom.
    if (c == '.') return watched == PageEdit;
    if (c == '\b') return false;
    if (HandleCharacter(text)) return true;
    // Control characters, such as those of the copy and paste keys, are not printable and pass to
    // the edit. Pasted text is therefore checked only when the value is applied.
    return c.isPrint();  // every other character is dropped
  }
  return false;
}

}  // namespace cartavelo
