/*
 * Answers the program's user-interface requests with Qt Widgets; the message, file-dialog,
 * progress and screen calls fall back to TUiServices when there is no GUI application object. A
 * message is built by MakeMessageBox, run by RunModal and read back by MessageBoxResult, and both
 * ends use one table to translate buttons. The Busy flag ties the cursor override to the object,
 * so that it is set and given back once. IsLocalDrive gathers the path and the mount table, and
 * leaves the decision to two functions that work on plain text.
 */
#include "app/data/forms/QtUiServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/data/forms/NewDBDlg.h"
#include "app/data/forms/SelectFolder.h"

namespace cartavelo {
namespace {

// Ties a bit of the request to the Qt button it shows and to the result that button gives.
// MakeMessageBox reads the rows from left to right, MessageBoxResult from Button to Result.
struct TButtonMapping {
  std::uint16_t Bit;
  QMessageBox::StandardButton Button;
  TModalResult Result;
};

// A button without a row is neither shown nor translated back. mbHelp has none because
// MakeMessageBox adds Help by itself: it must not close the box.
constexpr std::array<TButtonMapping, 9> ButtonMappings = {{
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
}};

QMessageBox::Icon IconOf(TMessageKind kind) {
  switch (kind) {
    case mkWarning: return QMessageBox::Warning;
    case mkError: return QMessageBox::Critical;
    case mkInformation: return QMessageBox::Information;
    case mkConfirmation: return QMessageBox::Question;
    // Leaves the switch, so mkNone and a value outside the enumeration both end at NoIcon.
    case mkNone: break;
  }
  return QMessageBox::NoIcon;
}

// The length is passed along because a string_view need not end in a zero byte.
QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The cast gives null both when no application object exists and when it is a plain
// QCoreApplication, so one test covers both.
bool HasGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// Null without a GUI application, and also when Qt knows no screen; callers test for it.
QScreen* PrimaryScreen() { return HasGuiApplication() ? QGuiApplication::primaryScreen() : nullptr; }

// The "Please wait..." window: a message above a bar.
class TfrmProgress final : public QWidget, public TProgressWindow {
 public:
  // CustomizeWindowHint with the title hint alone gives a title bar without the usual close
  // button, so the user is not offered a way to close the window while the work goes on.
  TfrmProgress()
      : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
        lblMessage(new QLabel(this)),
        ProgressBar(new QProgressBar(this)) {
    setObjectName("frmProgress");
    setWindowTitle("Please wait...");
    lblMessage->setObjectName("lblMessage");
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setTextVisible(false);
    // An empty range makes Qt draw a moving busy bar until SetMax gives a real one.
    ProgressBar->setRange(0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblMessage);
    layout->addWidget(ProgressBar);
    setMinimumWidth(320);
  }

  // Calling it again starts the count afresh. A max of 0 keeps the moving busy bar.
  void SetMax(std::int32_t max) override {
    ProgressBar->setRange(0, max);
    ProgressBar->setValue(0);
  }
  void SetMessage(std::string_view text) override { lblMessage->setText(FromUtf8(text)); }
  void Step() override {
    // Steps beyond the announced maximum are ignored: with a max of 5 the sixth call leaves the
    // bar at 5.
    if (ProgressBar->value() < ProgressBar->maximum()) ProgressBar->setValue(ProgressBar->value() + 1);
    // The caller holds the main thread, so the window is drawn only if events are run here. Other
    // waiting events are delivered too, so slots can run inside Step.
    QCoreApplication::processEvents();
  }

 private:
  QLabel* lblMessage;
  QProgressBar* ProgressBar;
};

// The octal escapes of mountinfo (" " is "\040") decoded.
std::string UnescapeMountPath(std::string_view text) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash with fewer than three characters after it, or with others than octal digits, is
    // copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // "040" gives 0 * 64 + 4 * 8 + 0 = 32, a space; "134" gives 64 + 24 + 4 = 92, the
        // backslash itself.
        path += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        // Together with the loop's own step this passes all four characters of the escape.
        i += 3;
        continue;
      }
    }
    path += text[i];
  }
  return path;
}

// Whether mountPoint holds path: equal, or a whole-component prefix.
bool MountHolds(std::string_view mountPoint, std::string_view path) {
  // The root already ends in the slash that the last test looks for after the prefix, so "/home"
  // would fail there.
  if (mountPoint == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, mountPoint.size()) != mountPoint) return false;
  // "/mnt/data" holds "/mnt/data/x" but not "/mnt/database", whose next character is no slash.
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(std::string_view heading, std::string_view text, TMessageKind kind,
                                            std::uint16_t buttons, std::int32_t helpContext,
                                            std::function<void(std::int32_t)> showHelp) {
  auto box = std::make_unique<QMessageBox>(HasGuiApplication() ? QApplication::activeWindow() : nullptr);
  box->setObjectName("MessageBox");
  box->setWindowTitle(QGuiApplication::applicationDisplayName());
  // Qt would otherwise guess the format, and a text that looks like markup would be shown as such.
  box->setTextFormat(Qt::PlainText);
  box->setIcon(IconOf(kind));
  // A task dialog's main instruction and content; a message without a
  // heading is its text alone.
  if (heading.empty()) {
    box->setText(FromUtf8(text));
  } else {
    box->setText(FromUtf8(heading));
    box->setInformativeText(FromUtf8(text));
  }
  // A sentence a line: left to itself the box wraps a short message into a
  // narrow column. Lines longer than fifty characters still wrap: the box
  // wraps its main text only when the text is wider than it lets the box
  // grow, so a long one keeps its own width to be measured by.
  for (QLabel* label : box->findChildren<QLabel*>()) {
    // The label that carries the icon has no text, and must not be given a width.
    if (label->text().isEmpty()) continue;
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& line : label->text().split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int sentence = 50 * metrics.averageCharWidth();
    if (label->text() == box->text() && widest > sentence) continue;
    // With an average character of 7 pixels the limit is 350: a text 200 wide gets 200, an
    // informative text 500 wide gets 350 and wraps.
    label->setMinimumWidth(std::min(widest, sentence));
  }
  QMessageBox::StandardButtons standard;
  for (const TButtonMapping& mapping : ButtonMappings) {
    if (buttons & mapping.Bit) standard |= mapping.Button;
  }
  // A request without a known button still gets OK.
  box->setStandardButtons(standard == QMessageBox::NoButton ? QMessageBox::StandardButtons(QMessageBox::Ok) : standard);
  // The mbHelp bit brings the button even without a context; showHelp is then called with 0.
  if (helpContext > 0 || (buttons & mbHelp)) {
    QAbstractButton* help = box->addButton(QMessageBox::Help);
    // Help opens the help and leaves the question open: the box's own
    // handling of the click (which would close it) is taken off.
    QObject::disconnect(help, &QAbstractButton::clicked, nullptr, nullptr);
    // The function moves into the connection, so it lives as long as the box and not just as long
    // as this call. With an empty function the click does nothing.
    QObject::connect(help, &QAbstractButton::clicked, box.get(), [showHelp = std::move(showHelp), helpContext] {
      if (showHelp) showHelp(helpContext);
    });
  }
  return box;
}

TModalResult MessageBoxResult(const QMessageBox& box) {
  // The escape button can be missing too; no row then matches and the answer is mrCancel.
  QAbstractButton* pressed = box.clickedButton() != nullptr ? box.clickedButton() : box.escapeButton();
  const QMessageBox::StandardButton button = box.standardButton(pressed);
  for (const TButtonMapping& mapping : ButtonMappings) {
    if (mapping.Button == button) return mapping.Result;
  }
  return mrCancel;
}

// The match is exact and by case. A type that is not listed, a plain "fuse" included, counts as
// local.
bool IsNetworkFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 16> NetworkTypes = {
      "nfs", "nfs4",   "cifs",  "smb3",      "smbfs",      "ncpfs",          "afs",         "ceph",
      "9p",  "lustre", "davfs", "glusterfs", "fuse.sshfs", "fuse.glusterfs", "fuse.rclone", "fuse.s3fs"};
  for (std::string_view network : NetworkTypes) {
    if (type == network) return true;
  }
  return false;
}

std::string FileSystemTypeOf(std::string_view path, std::string_view mountInfo) {
  std::string type;
  std::size_t bestLength = 0;
  std::istringstream lines{std::string(mountInfo)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    // The mount point is the fifth field; a shorter line is skipped.
    if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
    // The number of fields before the separator varies, so the type is found by " - " and not by
    // position. Spaces inside paths are still escaped here and cannot imitate it.
    const std::size_t separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream rest(line.substr(separator + 3));
    std::string lineType;
    if (!(rest >> lineType)) continue;
    // Decoded only after the line is split, as a decoded space would cut the path in two.
    mountPoint = UnescapeMountPath(mountPoint);
    // The longest mount point that holds the path; of equal ones the later,
    // which is mounted over the earlier.
    if (MountHolds(mountPoint, path) && mountPoint.size() >= bestLength) {
      // For "/mnt/nas/a" the mount "/" scores 1 and "/mnt/nas" scores 8, so the second gives the
      // type.
      bestLength = mountPoint.size();
      type = lineType;
    }
  }
  return type;
}

TQtUiServices::~TQtUiServices() {
  if (Busy && HasGuiApplication()) QGuiApplication::restoreOverrideCursor();
}

TModalResult TQtUiServices::ShowMessageDialog(std::string_view heading, std::string_view text, TMessageKind kind,
                                              std::uint16_t buttons, std::int32_t helpContext) {
  // The qualified call reaches the base class; an unqualified one would come back here without
  // end.
  if (!HasGuiApplication()) return TUiServices::ShowMessageDialog(heading, text, kind, buttons, helpContext);
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(heading, text, kind, buttons, helpContext, ShowHelp);
  // The value of exec is not used: which button closed the box is asked of the box itself.
  RunModal(*box);
  return MessageBoxResult(*box);
}

TModalResult TQtUiServices::ShowCheckedMessage(std::string_view heading, std::string_view text, TMessageKind kind,
                                               std::uint16_t buttons, std::string_view checkText,
                                               std::int32_t helpContext, bool& checked) {
  // Cleared first, so the caller's variable has a defined value on both ways out.
  checked = false;
  if (!HasGuiApplication())
    return TUiServices::ShowCheckedMessage(heading, text, kind, buttons, checkText, helpContext, checked);
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(heading, text, kind, buttons, helpContext, ShowHelp);
  auto* check = new QCheckBox(FromUtf8(checkText));
  check->setObjectName("chkDontShow");
  // The box takes ownership of the check box, so its state has to be read before the box is
  // destroyed.
  box->setCheckBox(check);
  RunModal(*box);
  checked = check->isChecked();
  return MessageBoxResult(*box);
}

void TQtUiServices::OpenHelp(std::int32_t helpContext) {
  if (ShowHelp) ShowHelp(helpContext);
}

QStringList FileDialogFilters(std::string_view filter) {
  const QStringList parts = FromUtf8(filter).split('|');
  QStringList filters;
  // Takes the parts two by two; a last description without patterns is dropped, and an empty
  // filter gives an empty list.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = QString(parts[i + 1]).replace(';', ' ');
    // "Images|*.png;*.jpg" becomes "Images (*.png *.jpg)". Any "(" in the description counts as
    // naming the patterns.
    filters << (parts[i].contains('(') ? parts[i] : parts[i] + " (" + patterns + ")");
  }
  return filters;
}

bool TQtUiServices::ExecuteFileDialog(TFileDialogRequest& request) {
  if (!HasGuiApplication()) return TUiServices::ExecuteFileDialog(request);
  QFileDialog dialog(QApplication::activeWindow(), FromUtf8(request.Title), FromUtf8(request.InitialFolder));
  dialog.setObjectName("FileDialog");
  // Set before the other properties, as Qt wants this option early.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(request.Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(request.Open && request.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
  if (!request.DefaultExtension.empty()) dialog.setDefaultSuffix(FromUtf8(request.DefaultExtension));
  const QStringList filters = FileDialogFilters(request.Filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // FilterIndex counts from 1: with two filters 0 selects the first and 5 the second.
    const qsizetype index = std::clamp<qsizetype>(request.FilterIndex, 1, filters.size()) - 1;
    dialog.selectNameFilter(filters[index]);
  }
  if (!request.FileName.empty()) dialog.selectFile(FromUtf8(request.FileName));
  const bool chosen = RunModal(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  const qsizetype filterIndex = filters.indexOf(dialog.selectedNameFilter());
  // Written back on cancel as well, while FileName changes only when a file was chosen.
  request.FilterIndex =
      filterIndex >= 0 ? static_cast<std::int32_t>(filterIndex) + 1 : std::max(request.FilterIndex, 1);
  if (chosen) request.FileName = dialog.selectedFiles().first().toStdString();
  return chosen;
}

void TQtUiServices::SetBusyCursor(bool busy) {
  // Repeated requests stop here, so at most one override of this object is on Qt's cursor stack.
  if (busy == Busy || !HasGuiApplication()) return;
  // One hourglass however often it is asked for, as the platform's screen
  // cursor is a setting, not a stack.
  if (busy) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
  Busy = busy;
}

std::unique_ptr<TProgressWindow> TQtUiServices::ShowProgress(std::string_view message, std::int32_t max) {
  if (!HasGuiApplication()) return TUiServices::ShowProgress(message, max);
  auto window = std::make_unique<TfrmProgress>();
  window->SetMessage(message);
  window->SetMax(max);
  window->show();
  CentreOnWorkArea(*window);
  // Draws the window at once, since the caller goes on working without returning to the event
  // loop.
  window->repaint();
  return window;
}

void TQtUiServices::Terminate() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  // Queued, so that it ends the loop once control returns to it, also a
  // loop that starts only after this call.
  QMetaObject::invokeMethod(
      application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void TQtUiServices::RunInBackground(std::function<void()> work, std::function<void()> done) {
  // An exception must not leave work, as it would end the program from the worker thread.
  QThread* thread = QThread::create(std::move(work));
  // finished comes from the worker; the application object's thread is the
  // interface's, so done is queued there and runs in its event loop.
  QObject::connect(thread, &QThread::finished, QCoreApplication::instance(), [thread, done = std::move(done)] {
    // finished is sent shortly before the thread has really ended, so it is waited for before its
    // object is deleted.
    thread->wait();
    thread->deleteLater();
    // Called untested, so done must hold a function.
    done();
  });
  thread->start();
}

std::string TQtUiServices::SpecialFolderPath(TSpecialFolder folder) {
  QString path;
  if (folder == TSpecialFolder::CommonAppData) {
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (!locations.isEmpty()) path = locations.first();
  } else {
    path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  }
  // Asking for the path also creates the folder; if that fails the base class answers.
  if (path.isEmpty() || !QDir().mkpath(path)) return TUiServices::SpecialFolderPath(folder);
  return path.toStdString();
}

bool TQtUiServices::IsLocalDrive(std::string_view path) {
  // A UNC name is another machine's share.
  if (path.starts_with("\\\\") || path.starts_with("//")) return false;
  std::ifstream file("/proc/self/mountinfo");
  std::ostringstream mountInfo;
  mountInfo << file.rdbuf();
  std::error_code error;
  // Follows links, so a local link to a share is judged by its target. The last parts of the path
  // need not exist yet.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
  const std::string type = FileSystemTypeOf(error ? std::string(path) : resolved.string(), mountInfo.str());
  // Empty when the mount table could not be read or no mount holds the path.
  if (type.empty()) return TUiServices::IsLocalDrive(path);
  return !IsNetworkFileSystem(type);
}

std::int32_t TQtUiServices::ColorDepth() {
  QScreen* screen = PrimaryScreen();
  return screen != nullptr ? screen->depth() : TUiServices::ColorDepth();
}

std::int32_t TQtUiServices::ScreenPixelsPerInch() {
  QScreen* screen = PrimaryScreen();
  return screen != nullptr ? qRound(screen->logicalDotsPerInchX()) : TUiServices::ScreenPixelsPerInch();
}

TNewDBDialogAnswer TQtUiServices::ShowNewDBDialog(std::string_view folder) {
  // There is no fallback here, so a widget application must be running.
  TfrmNewDBDlg dialog(*this);
  dialog.SetDataFolder(std::string(folder));
  TNewDBDialogAnswer answer;
  answer.Result = RunModal(dialog) == QDialog::Accepted ? mrOk : mrCancel;
  // Filled in on cancel too; the caller has to look at Result first.
  answer.DataFolder = dialog.DataFolder;
  answer.CreateFiles = dialog.CreateFiles;
  return answer;
}

std::optional<std::string> TQtUiServices::ShowSelectFolderDialog(std::string_view prompt, std::string_view folder,
                                                                 std::int32_t helpContext) {
  TfrmSelectFolder dialog(*this);
  dialog.SetCaption(std::string(prompt));
  dialog.SetFolder(std::string(folder));
  // Set before the dialog runs, because its showEvent chooses the buttons from it.
  dialog.HelpContext = helpContext;
  dialog.ShowHelp = ShowHelp;
  if (RunModal(dialog) != QDialog::Accepted) return std::nullopt;
  return dialog.GetFolder();
}

// The message boxes, the file dialog and both folder dialogs pass through here, so an override
// replaces the modal loop for them together.
int TQtUiServices::RunModal(QDialog& dialog) { return dialog.exec(); }

}  // namespace cartavelo
