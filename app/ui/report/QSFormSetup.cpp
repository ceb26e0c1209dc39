/*
 * Lets the user settle a print job and hands the outcome back through the caller's settings
 * object, which the dialog holds by reference and which must therefore outlive it. The constructor
 * builds the controls, connects them, sets their starting state and then fills them from the
 * settings and the page count. The three range buttons decide which edits can be used, and the OK
 * handler reads the edits that belong to the checked button. The printer held by the dialog
 * governs the rest: without a name, OK and the job options are disabled. Text is screened twice,
 * by validators while typing and by parsing on OK.
 */
#include "app/ui/report/QSFormSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <charconv>

#include "app/data/forms/FormSupport.h"
#include "app/ui/report/QSFormPreview.h"

namespace cartavelo {

namespace {

// Sets the object name and hands the same pointer back, so that a control can be created, named
// and stored in one expression while keeping its own type.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

// A whole number of the text, nothing when it is empty or holds anything else.
std::optional<std::int32_t> WholeNumber(const QString& text) {
  // Outer blanks are dropped first because from_chars accepts no leading white space.
  std::string s = text.trimmed().toStdString();
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end check refuses trailing characters, so "12a" gives nothing although 12 was read. A
  // number beyond 32 bits, such as 2147483648, sets the error and gives nothing as well. Leading
  // zeros are harmless: "007" gives 7.
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

// Borrows ui and settings and keeps its own copies of the options and the printer.
TQSSetupForm::TQSSetupForm(TUiServices& ui, report::TPrintSettings& settings, std::int32_t pageCount,
                           TSetupOptions options, TSetupPrinter printer, QWidget* parent)
    : QDialog(parent), Ui(ui), Settings(settings), Options(options), Printer(std::move(printer)) {
  setObjectName("TQSSetupForm");
  setWindowTitle("Report Setup");
  setFont(QFont("Tahoma"));

  // Has to come first: the control members have no value until it has run, and each later step
  // uses them.
  QWidget* rangePage = BuildControls();
  WireHandlers();
  ShowAsCreated();

  // As shown: the printer, the page-range page, the options.
  UpdatePrinterLabel();
  // A stacked widget shows the first page added to it, which here is the destination page, so the
  // range page must be chosen explicitly.
  PageControl1->setCurrentWidget(rangePage);
  // The edits start out covering the whole report: with 12 pages they read 1, 12 and "1-12". With
  // 0 pages, choosing Pages and pressing OK unchanged is refused, since 1 is greater than 0.
  FromED->setText("1");
  ToED->setText(QString::number(pageCount));
  SelectionED->setText("1-" + QString::number(pageCount));
  const bool validPrinter = !Printer.Name.empty();
  CopiesED->setText(QString::number(Settings.Copies));
  if (!validPrinter) {
    // The casts give the list one element type; the controls are of different classes and the loop
    // could not deduce it otherwise.
    for (QWidget* w :
         {static_cast<QWidget*>(CollateCK), static_cast<QWidget*>(CopiesED), static_cast<QWidget*>(CopiesLabel),
          static_cast<QWidget*>(DuplexCK), static_cast<QWidget*>(SetupBB)})
      w->setEnabled(false);
  } else {
    // An option that is not allowed still shows the value of the settings; it is merely greyed,
    // and OK then leaves that setting alone.
    CollateCK->setEnabled(Options.AllowCollate);
    CollateCK->setChecked(Settings.Collate);
    CopiesED->setEnabled(Options.AllowCopies);
    CopiesLabel->setEnabled(Options.AllowCopies);
    DuplexCK->setEnabled(Options.AllowDuplex);
    DuplexCK->setChecked(Settings.Duplex);
    SetupBB->setEnabled(Options.AllowPrinterSetup);
  }
}

// The controls, their layout and glyphs; answers the page of the print
// range, the page that shows.
QWidget* TQSSetupForm::BuildControls() {
  auto* GroupBox1 = Named(new QGroupBox(" Selected Printer ", this), "GroupBox1");
  PrinterLabel = Named(new QLabel("(none)", GroupBox1), "PrinterLabel");
  (new QVBoxLayout(GroupBox1))->addWidget(PrinterLabel);

  PageControl1 = Named(new QStackedWidget(this), "PageControl1");
  // The destination page: the caller always chose the destination, so it
  // is never shown; its controls are kept for their names.
  auto* TabSheet1 = Named(new QWidget, "TabSheet1");
  auto* DestGB = Named(new QGroupBox(TabSheet1), "DestGB");
  auto* PrinterRB = Named(new QRadioButton(DestGB), "PrinterRB");
  auto* PreviewRB = Named(new QRadioButton(DestGB), "PreviewRB");
  auto* FileRB = Named(new QRadioButton(DestGB), "FileRB");
  auto* Label1 = Named(new QLabel(DestGB), "Label1");
  auto* editFileName = Named(new QLineEdit(DestGB), "editFileName");
  auto* FileNameSB = Named(new QToolButton(DestGB), "FileNameSB");
  auto* cboxFormat = Named(new QComboBox(DestGB), "cboxFormat");
  auto* destLayout = new QVBoxLayout(DestGB);
  for (QWidget* w : {static_cast<QWidget*>(PrinterRB), static_cast<QWidget*>(PreviewRB), static_cast<QWidget*>(FileRB),
                     static_cast<QWidget*>(Label1), static_cast<QWidget*>(editFileName),
                     static_cast<QWidget*>(FileNameSB), static_cast<QWidget*>(cboxFormat)})
    destLayout->addWidget(w);
  (new QVBoxLayout(TabSheet1))->addWidget(DestGB);
  editFileName->setEnabled(false);
  FileNameSB->setEnabled(false);
  auto* TabSheet2 = Named(new QWidget, "TabSheet2");
  // The order matters for the page shown first; see the constructor, which switches to the second
  // page.
  PageControl1->addWidget(TabSheet1);
  PageControl1->addWidget(TabSheet2);

  auto* RangeGB = Named(new QGroupBox(" Print Range ", TabSheet2), "RangeGB");
  AllRB = Named(new QRadioButton("All", RangeGB), "AllRB");
  SelectionRB = Named(new QRadioButton("Selection", RangeGB), "SelectionRB");
  PagesRB = Named(new QRadioButton("Pages", RangeGB), "PagesRB");
  SelectionLabel = Named(new QLabel("Selection", RangeGB), "SelectionLabel");
  SelectionED = Named(new QLineEdit(RangeGB), "SelectionED");
  FromLabel = Named(new QLabel("From", RangeGB), "FromLabel");
  FromED = Named(new QLineEdit(RangeGB), "FromED");
  ToLabel = Named(new QLabel("to", RangeGB), "ToLabel");
  ToED = Named(new QLineEdit(RangeGB), "ToED");
  // Checked before the handlers are connected, so AllRBClick does not run here; ShowAsCreated
  // gives the edits their matching state. The three buttons exclude each other because they share
  // RangeGB as parent.
  AllRB->setChecked(true);
  auto* rangeLayout = new QVBoxLayout(RangeGB);
  rangeLayout->addWidget(AllRB);
  rangeLayout->addWidget(SelectionRB);
  rangeLayout->addWidget(PagesRB);
  auto* selectionRow = new QHBoxLayout;
  selectionRow->addWidget(SelectionLabel);
  selectionRow->addWidget(SelectionED);
  rangeLayout->addLayout(selectionRow);
  auto* pagesRow = new QHBoxLayout;
  pagesRow->addWidget(FromLabel);
  pagesRow->addWidget(FromED);
  pagesRow->addWidget(ToLabel);
  pagesRow->addWidget(ToED);
  rangeLayout->addLayout(pagesRow);
  (new QVBoxLayout(TabSheet2))->addWidget(RangeGB);

  auto* GroupBox2 = Named(new QGroupBox(" Options ", this), "GroupBox2");
  CopiesLabel = Named(new QLabel("&Copies", GroupBox2), "CopiesLabel");
  CopiesED = Named(new QLineEdit(GroupBox2), "CopiesED");
  CopiesLabel->setBuddy(CopiesED);
  CollateCK = Named(new QCheckBox("C&ollate", GroupBox2), "CollateCK");
  DuplexCK = Named(new QCheckBox("&Duplex", GroupBox2), "DuplexCK");
  auto* optionsLayout = new QHBoxLayout(GroupBox2);
  optionsLayout->addWidget(CopiesLabel);
  optionsLayout->addWidget(CopiesED);
  optionsLayout->addWidget(CollateCK);
  optionsLayout->addWidget(DuplexCK);

  bbtnOK = Named(new QPushButton("&OK", this), "bbtnOK");
  CancelBB = Named(new QPushButton("&Cancel", this), "CancelBB");
  SetupBB = Named(new QPushButton("&Setup", this), "SetupBB");
  // Makes Enter press OK.
  bbtnOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SetupBB);
  buttons->addStretch();
  buttons->addWidget(bbtnOK);
  buttons->addWidget(CancelBB);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GroupBox1);
  layout->addWidget(PageControl1);
  layout->addWidget(GroupBox2);
  layout->addLayout(buttons);

  const TGlyphs glyphs = TakeGlyphs(PreviewGlyphLibrary(Ui.ColorDepth()), {"PrintSetup", "SaveFile"});
  // With a null icon the button keeps its caption alone.
  if (const QIcon icon = GlyphIcon(glyphs.at("PrintSetup"), 1); !icon.isNull()) SetupBB->setIcon(icon);
  if (const QIcon icon = GlyphIcon(glyphs.at("SaveFile"), 1); !icon.isNull()) FileNameSB->setIcon(icon);
  return TabSheet2;
}

void TQSSetupForm::WireHandlers() {
  // Only digits reach the copies and page boxes; the selection also takes
  // "-" and ",". A validator refuses pasted text as well as typed.
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  // One validator serves the three edits and belongs to the dialog. It accepts an empty box, so
  // that a number can be cleared and retyped. What is left for WholeNumber to refuse is therefore
  // an empty box or a number too large.
  CopiesED->setValidator(digits);
  FromED->setValidator(digits);
  ToED->setValidator(digits);
  // This limits the characters, not their order; whether the text is a usable selection is decided
  // on OK.
  SelectionED->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9,\\-]*"), this));

  // A change of choice emits toggled twice, for the button going off and for the one going on.
  // Acting on the latter alone makes the order of the two signals irrelevant.
  connect(AllRB, &QRadioButton::toggled, this, [this](bool on) {
    if (on) AllRBClick();
  });
  connect(SelectionRB, &QRadioButton::toggled, this, [this](bool on) {
    if (on) SelectionRBClick();
  });
  connect(PagesRB, &QRadioButton::toggled, this, [this](bool on) {
    if (on) PagesRBClick();
  });
  connect(SetupBB, &QPushButton::clicked, this, [this] { SetupBBClick(); });
  connect(bbtnOK, &QPushButton::clicked, this, [this] { bbtnOKClick(); });
  connect(CancelBB, &QPushButton::clicked, this, &QDialog::reject);
}

// The page range's edits as the design creates them: from and to hidden,
// the selection disabled.
void TQSSetupForm::ShowAsCreated() {
  // Hidden explicitly, so that showing the dialog does not bring them up with their parent.
  FromLabel->hide();
  FromED->hide();
  ToLabel->hide();
  ToED->hide();
  SelectionLabel->setEnabled(false);
  SelectionED->setEnabled(false);
}

// An empty name asks for the default printer. A name that matches no printer does not fall back to
// the default: it gives an empty result, which the dialog treats as no printer installed.
TSetupPrinter TQSSetupForm::InstalledPrinter(const std::string& name) {
  QPrinterInfo info =
      name.empty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(QString::fromStdString(name));
  if (info.isNull()) return {};
  // Qt names no port; the location stands where the device has one.
  return {info.printerName().toStdString(), info.location().toStdString()};
}

// Derives both the label and the state of OK from Printer, so it must run again after Printer
// changes. A name "Laser" with port "Room 2" reads "Laser on Room 2"; without a port the name
// stands alone.
void TQSSetupForm::UpdatePrinterLabel() {
  // Without a printer OK would print nothing: it is not offered.
  bbtnOK->setEnabled(!Printer.Name.empty());
  if (Printer.Name.empty()) {
    PrinterLabel->setText("No printers installed!");
  } else if (!Printer.Port.empty()) {
    PrinterLabel->setText(QString::fromStdString(Printer.Name) + " on " + QString::fromStdString(Printer.Port));
  } else {
    PrinterLabel->setText(QString::fromStdString(Printer.Name));
  }
}

// Disables the edits without hiding them: the row last in use stays visible in grey, with its text
// kept for a return to that choice.
void TQSSetupForm::AllRBClick() {
  for (QWidget* w :
       {static_cast<QWidget*>(SelectionLabel), static_cast<QWidget*>(SelectionED), static_cast<QWidget*>(FromLabel),
        static_cast<QWidget*>(FromED), static_cast<QWidget*>(ToLabel), static_cast<QWidget*>(ToED)})
    w->setEnabled(false);
}

// Must undo both other choices: Pages hides the selection row, and All disables it.
void TQSSetupForm::SelectionRBClick() {
  FromLabel->hide();
  FromED->hide();
  ToLabel->hide();
  ToED->hide();
  SelectionLabel->setEnabled(true);
  SelectionED->setEnabled(true);
  SelectionLabel->show();
  SelectionED->show();
}

void TQSSetupForm::PagesRBClick() {
  SelectionLabel->hide();
  SelectionED->hide();
  for (QWidget* w : {static_cast<QWidget*>(FromLabel), static_cast<QWidget*>(FromED), static_cast<QWidget*>(ToLabel),
                     static_cast<QWidget*>(ToED)}) {
    // Needed as well as show, because AllRBClick may have disabled these edits before.
    w->setEnabled(true);
    w->show();
  }
}

// Opens the platform's print dialog on a temporary printer object that starts with the current
// name, copies and collation. On Accepted the printer's name is taken over; on Cancel the printer
// stays as it was.
void TQSSetupForm::SetupBBClick() {
  if (Printer.Name.empty()) return;
  QPrinter printer;
  printer.setPrinterName(QString::fromStdString(Printer.Name));
  printer.setCopyCount(Settings.Copies);
  printer.setCollateCopies(Settings.Collate);
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() == QDialog::Accepted) {
    Printer = {printer.printerName().toStdString(), Printer.Port};
    Settings.PrinterName = Printer.Name;
  }
  UpdatePrinterLabel();
}

bool TQSSetupForm::ShowRangeError(const std::string& text) {
  ShowOkMessage(Ui, "Report Setup", text, mkError);
  return false;
}

// Checks the whole range before storing it: each refusal shows a message, puts the focus on the
// edit at fault and returns with the dialog open and the stored range untouched.
void TQSSetupForm::bbtnOKClick() {
  if (!bbtnOK->isEnabled()) return;
  report::TPageRange range;  // 1 to 9999, no selection
  if (SelectionRB->isChecked()) {
    const std::string text = SelectionED->text().trimmed().toStdString();
    // The text a printer would take as no page at all is refused here, so
    // that OK never prints nothing.
    if (!report::ParsePageSelection(text)) {
      ShowRangeError("'" + text + "' is not a valid page range.");
      SelectionED->setFocus();
      return;
    }
    range.Selection = text;
  } else if (PagesRB->isChecked()) {
    std::optional<std::int32_t> from = WholeNumber(FromED->text());
    std::optional<std::int32_t> to = WholeNumber(ToED->text());
    if (!from || !to) {
      // When both boxes are unreadable, From is reported first; To is blamed once From is good.
      QLineEdit* bad = from ? ToED : FromED;
      ShowRangeError("'" + bad->text().toStdString() + "' is not a valid integer value.");
      bad->setFocus();
      return;
    }
    // Equal ends are accepted and mean a single page: 3 to 3 passes, 5 to 3 is refused.
    if (*from > *to) {
      ShowRangeError("'" + FromED->text().toStdString() + "-" + ToED->text().toStdString() +
                     "' is not a valid page range.");
      FromED->setFocus();
      return;
    }
    range.First = *from;
    range.Last = *to;
  }
  // No check after this point can keep the dialog open. With All checked, the default range is
  // stored, replacing any earlier one.
  Settings.Range = range;
  if (Options.AllowCopies && !Printer.Name.empty()) {
    // An empty box, 0 or a number too large is not reported; the count already in the settings
    // stays.
    if (std::optional<std::int32_t> copies = WholeNumber(CopiesED->text()); copies && *copies > 0)
      Settings.Copies = *copies;
  }
  // Read back only where the user was allowed to change it; otherwise the caller's value stands.
  if (Options.AllowCollate && !Printer.Name.empty()) Settings.Collate = CollateCK->isChecked();
  if (Options.AllowDuplex && !Printer.Name.empty()) Settings.Duplex = DuplexCK->isChecked();
  accept();
}

}  // namespace cartavelo
