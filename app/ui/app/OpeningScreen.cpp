/*
 * Shows the frameless start window, whose labels act as buttons, and leaves the outcome in Choice
 * and ChosenFolder. The labels for current data, sample data and exit record their choice and call
 * close(), which QDialog leads through reject() to done(); there the user may still take the close
 * back, and the checkbox is saved. Since such a close ends as Rejected whichever label was
 * clicked, callers have to read Choice and not the dialog's result. Changing the folder or opening
 * the tutorial keeps the window up.
 */
#include "app/ui/app/OpeningScreen.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/data/UiServices.h"
#include "app/ui/widgets/VistaFunctions.h"
#include "platform/registry/Registry.h"

namespace cartavelo {
namespace {

constexpr std::int32_t TutorialHelp = 352000;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TClickLabel::TClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Counts as a click only if the left button is let go over the label, so dragging off it
  // cancels. The handler runs last because it may close the window.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
}

TfrmOpeningScreen::TfrmOpeningScreen(TUiServices& ui, std::string defaultFolder, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog), Ui(ui) {
  setObjectName("frmOpeningScreen");
  setWindowTitle("Cartavelo");
  // The designed size, larger where the texts need it at the desktop's font
  // (the layout's least size below).
  resize(416, 361);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);

  auto* Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setText("Cartavelo");
  QFont title = Image1->font();
  title.setPointSize(22);
  title.setBold(true);
  Image1->setFont(title);
  Image1->setStyleSheet("color: navy");

  lblHeader = new QLabel("What would you like to do?", this);
  lblHeader->setObjectName("lblHeader");
  QFont bold = lblHeader->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 2);
  lblHeader->setFont(bold);
  const auto makeChoice = [this](const char* name, const char* text) {
    auto* label = new TClickLabel(text, this);
    label->setObjectName(name);
    label->setStyleSheet("color: navy; text-decoration: underline");
    return label;
  };
  lblCurrentData = makeChoice("lblCurrentData", "Work with Data located in:");
  lblDataFolder = new QLabel(this);
  lblDataFolder->setObjectName("lblDataFolder");
  lblChangeFolder = makeChoice("lblChangeFolder", "Change Folder");
  lblSampleData = makeChoice("lblSampleData", "Work with Sample data");
  lblTutorial = makeChoice("lblTutorial", "View the Tutorial");
  lblExit = makeChoice("lblExit", "Exit Cartavelo");
  chkDontShow = new QCheckBox("Do not display this screen on program startup.", this);
  chkDontShow->setObjectName("chkDontShow");

  auto* layout = new QVBoxLayout(this);
  // Keeps the window from being smaller than its contents need, so larger fonts push it beyond 416
  // by 361.
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  layout->setContentsMargins(24, 16, 24, 16);
  layout->addWidget(Image1);
  layout->addSpacing(8);
  layout->addWidget(lblHeader);
  layout->addSpacing(8);
  layout->addWidget(lblCurrentData);
  auto* folderRow = new QHBoxLayout;
  folderRow->addSpacing(16);
  folderRow->addWidget(lblDataFolder, 1);
  layout->addLayout(folderRow);
  auto* changeRow = new QHBoxLayout;
  changeRow->addSpacing(16);
  changeRow->addWidget(lblChangeFolder);
  changeRow->addStretch();
  layout->addLayout(changeRow);
  layout->addSpacing(6);
  layout->addWidget(lblSampleData);
  layout->addSpacing(6);
  layout->addWidget(lblTutorial);
  layout->addSpacing(6);
  layout->addWidget(lblExit);
  layout->addStretch();
  layout->addWidget(chkDontShow);

  lblCurrentData->OnClick = [this] { lblCurrentDataClick(); };
  lblChangeFolder->OnClick = [this] { spdNewFolderClick(); };
  lblSampleData->OnClick = [this] { lblSampleDataClick(); };
  lblExit->OnClick = [this] { lblExitClick(); };
  lblTutorial->OnClick = [this] { lblTutorialClick(); };

  if (!QFontDatabase::hasFamily("Verdana")) {
    const QString family = QFontDatabase::hasFamily("Tahoma") ? "Tahoma" : "Arial";
    // The casts give the list one element type, which the braces need for deduction. The title
    // Image1 is not in the list and keeps its family here.
    for (QLabel* label : {lblHeader, static_cast<QLabel*>(lblSampleData), static_cast<QLabel*>(lblTutorial),
                          static_cast<QLabel*>(lblCurrentData), lblDataFolder, static_cast<QLabel*>(lblExit),
                          static_cast<QLabel*>(lblChangeFolder)}) {
      QFont font = label->font();
      font.setFamily(family);
      label->setFont(font);
    }
  }
  ApplyVistaFonts(*this);
  {
    brisel::TRegistry settings;
    // The stored value says whether to show the screen, the box whether to hide it, so "N" ticks
    // it. A missing key or value leaves it unticked.
    if (settings.OpenKeyReadOnly(InitializationKey) && settings.ValueExists("ShowSampleScreen"))
      chkDontShow->setChecked(settings.ReadString("ShowSampleScreen") == "N");
  }
  // Taken after the stored value is applied, so CanClose can tell a box ticked just now from one
  // that was ticked all along.
  InitialDontShow = chkDontShow->isChecked();

  {
    brisel::TRegistry settings;
    if (settings.OpenKeyReadOnly(FoldersKey)) DisplayedFolder = settings.ReadString("AppDataDir");
  }
  // The stored AppDataDir wins; the caller's folder is used only when the key cannot be opened or
  // the text is empty.
  if (DisplayedFolder.empty()) DisplayedFolder = std::move(defaultFolder);
  ShowDisplayedFolder();
}

void TfrmOpeningScreen::ShowDisplayedFolder() {
  const QString full = FromUtf8(DisplayedFolder);
  // The constructor calls this before the layout has given the label its width, so a floor
  // applies: 416 less two margins of 24 and the indent of 16 leaves 352 pixels.
  const int width = std::max(lblDataFolder->width(), 416 - 2 * 24 - 16);
  const QString shown = QFontMetrics(lblDataFolder->font()).elidedText(full, Qt::ElideMiddle, width);
  lblDataFolder->setText(shown);
  // The tooltip carries the full path only when the label had to shorten it. DisplayedFolder
  // itself is never shortened, so the label's text must not be read back as a path.
  lblDataFolder->setToolTip(shown != full ? full : QString());
}

void TfrmOpeningScreen::lblCurrentDataClick() {
  LabelChosen = true;
  Choice = TOpeningChoice::DataFolder;
  ChosenFolder = DisplayedFolder;
  close();
}

namespace {

// The platform's chooser takes a folder that is not there for a name to
// type in the folder it starts from, the working folder: a data folder not
// made yet starts the chooser at the nearest folder of its path that is.
QString BrowseStart(const std::string& folder) {
  QString path = QDir::cleanPath(QDir(FromUtf8(folder)).absolutePath());
  // Climbs one level at a time: for "/data/maps/new" with only "/data" present it tries
  // "/data/maps" and stops at "/data". A root is its own parent, and without the break a path with
  // no existing folder would loop for ever.
  while (!QFileInfo(path).isDir()) {
    const QString parent = QFileInfo(path).path();
    if (parent == path) break;
    path = parent;
  }
  return path;
}

}  // namespace

void TfrmOpeningScreen::spdNewFolderClick() {
  RunGuarded(Ui, [this] {
    const QString folder = BrowseFolder(this, BrowseStart(DisplayedFolder));
    // An empty result means the chooser was cancelled, and the folder shown stays.
    if (folder.isEmpty()) return;
    // This only changes the folder on display; it becomes ChosenFolder when the user clicks
    // lblCurrentData.
    DisplayedFolder = folder.toStdString();
    ShowDisplayedFolder();
  });
}

void TfrmOpeningScreen::lblSampleDataClick() {
  LabelChosen = true;
  Choice = TOpeningChoice::SampleData;
  // Cleared because an earlier choice may have left a folder here, and sample data goes without
  // one.
  ChosenFolder.clear();
  close();
}

void TfrmOpeningScreen::lblExitClick() {
  LabelChosen = true;
  Choice = TOpeningChoice::Exit;
  close();
}

void TfrmOpeningScreen::lblTutorialClick() {
  TBusyCursor busy(Ui);
  Ui.OpenHelp(TutorialHelp);
}

bool TfrmOpeningScreen::CanClose() {
  // Asks only when the box was ticked during this showing. Unticking it, or leaving it as it was,
  // closes without a question.
  if (!chkDontShow->isChecked() || InitialDontShow) return true;
  const std::string text = "The next time you start Cartavelo, the program will open the data located in \n\n    " +
                           DisplayedFolder +
                           "\n\nTo access this screen again, select the 'Return to Startup Screen' option from the "
                           "File menu.";
  return Ui.ShowMessageDialog("Skip Cartavelo opening screen", text, mkInformation, mbOK | mbCancel, 0) != mrCancel;
}

void TfrmOpeningScreen::done(int result) {
  // Returning without calling QDialog::done is what keeps the window open. The check comes before
  // the registry write, so a close taken back saves nothing.
  if (!CanClose()) {
    // A close the user took back leaves the screen's choice open again.
    LabelChosen = false;
    Choice = TOpeningChoice::SampleData;
    ChosenFolder.clear();
    return;
  }
  // Closed by the window manager or Escape: the user chose nothing, and no
  // data is opened that the user did not ask for.
  if (!LabelChosen) {
    Choice = TOpeningChoice::Exit;
    ChosenFolder.clear();
  }
  brisel::TRegistry settings;
  // Written on every close that goes through, Exit included. If the key cannot be opened the
  // setting is skipped and the window still closes.
  if (settings.OpenKey(InitializationKey, true))
    settings.WriteString("ShowSampleScreen", chkDontShow->isChecked() ? "N" : "Y");
  QDialog::done(result);
}

// Ends the screen without asking: it calls QDialog::done directly and so passes by the override
// above, which means no question can hold up the close and the checkbox is not saved. The choice
// is Exit whatever was clicked before.
void TfrmOpeningScreen::EndRun() {
  LabelChosen = true;
  Choice = TOpeningChoice::Exit;
  ChosenFolder.clear();
  QDialog::done(QDialog::Rejected);
}

void TfrmOpeningScreen::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QPen(QColor(0, 0, 128), 2));
  // Inset by 1 so that both pixels of the pen's width fall inside the window, which has no border
  // of its own.
  painter.drawRect(QRect(1, 1, width() - 2, height() - 2));
}

}  // namespace cartavelo
