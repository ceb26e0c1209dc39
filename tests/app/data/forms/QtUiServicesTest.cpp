/*
 * Exercises the Qt implementation of the user-interface services: message boxes, the busy cursor,
 * background work, the progress window, drive and folder questions, and the modal dialogs.
 * MakeMessageBox only builds a box; the tests open it without blocking, click a button and read
 * the answer with MessageBoxResult. Where a service runs a dialog itself, TDrivenUiServices
 * replaces the modal loop with a Driver callback that fills in the form and presses its buttons.
 * The tests of remembered answers also read and write real settings values under ExplainKey, so
 * there the order of calls within a test matters.
 */
#include "app/data/forms/QtUiServices.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/data/forms/NewDBDlg.h"
#include "app/data/forms/SelectFolder.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/forms/FormsTestSupport.h"

namespace cartavelo {
namespace {

using QtUiServicesTest = testing_support::FormsTest;

TEST_F(QtUiServicesTest, TheMessageBoxShowsHeadingTextKindAndButtons) {
  struct TCase {
    TMessageKind Kind;
    std::uint16_t Buttons;
    std::int32_t HelpContext;
    QMessageBox::Icon Icon;
    QMessageBox::StandardButtons Expected;
  };
  // The third row asks for mbOK alone yet expects Ok and Help, because its help context of 12
  // brings the Help button with it. The last row has context 0 and gets Help from its mbHelp bit
  // instead.
  const TCase cases[] = {
      {mkWarning, mbOK, 0, QMessageBox::Warning, QMessageBox::Ok},
      {mkError, mbOK, 0, QMessageBox::Critical, QMessageBox::Ok},
      {mkInformation, mbOK, 12, QMessageBox::Information, QMessageBox::Ok | QMessageBox::Help},
      {mkConfirmation, mbYes | mbNo, 0, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
      {mkNone, mbYes | mbNo | mbCancel, 0, QMessageBox::NoIcon,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
      {mkWarning, mbAbort | mbRetry | mbHelp, 0, QMessageBox::Warning,
       QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Help},
  };
  for (const TCase& shown : cases) {
    SCOPED_TRACE(static_cast<int>(shown.Buttons));
    // The text carries a blank line and a "<b>" so that it looks like markup. It has to come back
    // unchanged, and the format has to be plain text, since Qt's automatic detection could
    // otherwise take such a tag for formatting.
    const auto box = MakeMessageBox("Data backup failed", "First line\n\nPlease try again. <b>", shown.Kind,
                                    shown.Buttons, shown.HelpContext, nullptr);
    EXPECT_EQ(box->windowTitle(), "Cartavelo");
    EXPECT_EQ(box->text(), "Data backup failed");
    EXPECT_EQ(box->informativeText(), "First line\n\nPlease try again. <b>");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), shown.Icon);
    QMessageBox::StandardButtons present;
    // standardButton turns each button back into its flag, so the flags joined together are the
    // set really on the box. Comparing the whole set catches a standard button too many as well as
    // one too few.
    for (QAbstractButton* button : box->buttons()) present |= box->standardButton(button);
    EXPECT_EQ(present, shown.Expected);
  }
  // A plain message: its text alone.
  const auto plain = MakeMessageBox("", "Error: gone", mkNone, mbOK, 0, nullptr);
  // With an empty heading the message moves up into text(), the place the heading has in the cases
  // above, and informativeText stays empty.
  EXPECT_EQ(plain->text(), "Error: gone");
  EXPECT_EQ(plain->informativeText(), "");
}

// A message's lines run a sentence wide: a short one stays on one line, a
// long one wraps no narrower than fifty average characters, never into a
// narrow column.
TEST_F(QtUiServicesTest, TheMessageBoxWrapsItsTextNoNarrowerThanASentence) {
  struct TCase {
    const char* Heading;
    const char* Text;
  };
  const TCase cases[] = {
      {"Not available", "This command is not available in this version of Cartavelo."},
      {"Skip Cartavelo opening screen",
       "The next time you start Cartavelo, the program will open the data located in \n\n    /srv/cartavelo/Data"
       "\n\nTo access this screen again, select the 'Return to Startup Screen' option from the File menu."},
      {"", "Error: the file folder could not be saved because another user changed it."},
      // Without a heading, a text longer than the box may grow wraps whole.
      {"",
       "No printer has been detected on this computer, so all printing functions have been disabled, "
       "however you will be able to Preview all reports on your screen."},
      {"No printer",
       "No printer has been detected on this computer, so all printing functions have been disabled, "
       "however you will be able to Preview all reports on your screen."},
  };
  const QFont desktop = QApplication::font();
  for (const double scale : {1.0, 1.35}) {
    // A desktop of that font.
    QFont grown = desktop;
    // A factor of 1.35 makes a 10 point font 13.5 points. The limits below are counted in the
    // label's own font metrics, so they grow with it, and a box sized in fixed pixels would fail
    // here.
    grown.setPointSizeF(desktop.pointSizeF() * scale);
    QApplication::setFont(grown);
    for (const TCase& shown : cases) {
      SCOPED_TRACE(std::string(shown.Text) + " at " + std::to_string(scale));
      const auto box = MakeMessageBox(shown.Heading, shown.Text, mkInformation, mbOK, 0, nullptr);
      // The box must be shown before anything is measured: the layout gives the labels their final
      // sizes, and isVisible below is false for every label of a box not yet shown.
      box->show();
      for (QLabel* label : box->findChildren<QLabel*>()) {
        // The label that holds the icon has no text, and a hidden label takes no room, so neither
        // has lines to measure.
        if (label->text().isEmpty() || !label->isVisible()) continue;
        const QFontMetrics metrics(label->font());
        int widest = 0;
        // The split is at the newlines written in the text, before any wrapping. The
        // opening-screen case gives five pieces, two of them empty, and the widest is the longest
        // sentence rather than the whole text.
        for (const QString& line : label->text().split('\n'))
          widest = std::max(widest, metrics.horizontalAdvance(line));
        // A sentence a line, unless the box is already as wide as a message
        // box grows (half the screen).
        if (box->width() < box->screen()->availableGeometry().width() / 2) {
          // The smaller of the two widths is the demand. A line of 20 characters needs only its
          // own width, while one of 170 needs room for fifty average characters and may wrap after
          // that.
          EXPECT_GE(label->width(), std::min(widest, 50 * metrics.averageCharWidth())) << label->text().toStdString();
        }
        // Shown whole: on its lines, or on one as wide as the text.
        if (label->wordWrap()) {
          // heightForWidth is the height the wrapped text needs at the label's present width; a
          // lower label would cut off its last lines.
          EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        } else {
          EXPECT_GE(label->width(), widest) << label->text().toStdString();
        }
        // A label can be wide enough for its text and still reach past the edge of the box, which
        // would hide the ends of its lines.
        EXPECT_LE(label->geometry().right(), box->width()) << label->text().toStdString();
      }
    }
  }
  // The application font is shared by the whole process, so the saved one is put back for the
  // tests that follow. The loops above use EXPECT checks, which do not return early, so a failed
  // measurement still gets here.
  QApplication::setFont(desktop);
}

TEST_F(QtUiServicesTest, EachButtonAnswersItsModalResult) {
  struct TCase {
    std::uint16_t Buttons;
    QMessageBox::StandardButton Pressed;
    TModalResult Result;
  };
  // Several rows use the same button mask with a different button pressed, so each result is tied
  // to the button itself and not to its place on the box.
  const TCase cases[] = {
      {mbOK, QMessageBox::Ok, mrOk},
      {mbYes | mbNo, QMessageBox::Yes, mrYes},
      {mbYes | mbNo, QMessageBox::No, mrNo},
      {mbYes | mbNo | mbCancel, QMessageBox::Cancel, mrCancel},
      {mbAbort | mbRetry, QMessageBox::Abort, mrAbort},
      {mbAbort | mbRetry, QMessageBox::Retry, mrRetry},
      {mbAbort | mbRetry | mbIgnore, QMessageBox::Ignore, mrIgnore},
      {mbYes | mbNo | mbYesToAll | mbNoToAll, QMessageBox::YesToAll, mrYesToAll},
      {mbYes | mbNo | mbYesToAll | mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
  };
  for (const TCase& answer : cases) {
    SCOPED_TRACE(static_cast<int>(answer.Pressed));
    const auto box = MakeMessageBox("Heading", "Text", mkConfirmation, answer.Buttons, 0, nullptr);
    // open() shows the box and returns at once. exec() would wait in its own event loop for a
    // click that the next line could then never make.
    box->open();
    box->button(answer.Pressed)->click();
    EXPECT_FALSE(box->isVisible());
    // The box is closed but still alive here, which MessageBoxResult needs because it reads the
    // answer from the box.
    EXPECT_EQ(MessageBoxResult(*box), answer.Result);
  }
  // Escape answers the box's escape button: No of a Yes/No question.
  const auto question = MakeMessageBox("Heading", "Text", mkConfirmation, mbYes | mbNo, 0, nullptr);
  question->open();
  QTest::keyClick(question.get(), Qt::Key_Escape);
  EXPECT_FALSE(question->isVisible());
  EXPECT_EQ(MessageBoxResult(*question), mrNo);
}

TEST_F(QtUiServicesTest, HelpOpensTheTopicAndLeavesTheBoxOpen) {
  std::vector<std::int32_t> topics;
  const auto box = MakeMessageBox("Heading", "Text", mkConfirmation, mbYes | mbNo, 4711,
                                  [&](std::int32_t context) { topics.push_back(context); });
  box->open();
  // The mask holds only Yes and No; the Help button is there because of the help context 4711.
  // With context 0 and no mbHelp bit, button() would return null and this click would crash.
  box->button(QMessageBox::Help)->click();
  EXPECT_EQ(topics, std::vector<std::int32_t>{4711});
  EXPECT_TRUE(box->isVisible());
  // Yes is pressed after Help to show that the Help click was not kept as the answer.
  box->button(QMessageBox::Yes)->click();
  EXPECT_EQ(MessageBoxResult(*box), mrYes);
}

// Qt keeps override cursors on a stack, where each one set needs its own restore. SetBusyCursor
// has to behave like a switch on top of that: repeated calls with true add one cursor at most, and
// a false with nothing set removes nothing.
TEST_F(QtUiServicesTest, TheBusyCursorIsOneSettingNotAStack) {
  struct TStep {
    bool Busy;
    bool Hourglass;
  };
  // In the second sequence busy is set twice and cleared once. If each true pushed a cursor, the
  // single false would leave one behind and the third step would still find the hourglass.
  const std::vector<std::vector<TStep>> sequences = {
      {{true, true}, {false, false}},
      {{true, true}, {true, true}, {false, false}},
      {{false, false}, {false, false}},
      {{true, true}, {false, false}, {false, false}, {true, true}, {false, false}},
  };
  for (const auto& sequence : sequences) {
    // Each sequence gets new services, so none starts with the busy state of the one before.
    TQtUiServices services;
    for (const TStep& step : sequence) {
      services.SetBusyCursor(step.Busy);
      const QCursor* cursor = QGuiApplication::overrideCursor();
      EXPECT_EQ(cursor != nullptr && cursor->shape() == Qt::WaitCursor, step.Hourglass);
    }
    // The override cursor belongs to the application and not to the services, so one left here
    // would spill over into the next sequence and into other tests.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
  // Services that end busy give the cursor back.
  {
    TQtUiServices services;
    services.SetBusyCursor(true);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Work that blocks runs on a thread of its own and the call comes straight
// back; its end runs on the interface's thread, from its event loop.
TEST_F(QtUiServicesTest, BackgroundWorkLeavesTheInterfaceFreeAndEndsInItsEventLoop) {
  TQtUiServices services;
  // The work waits for this promise, which is kept only after RunInBackground has returned. If the
  // work ran inside the call, the wait would never end and the test would hang at that point.
  std::promise<void> release;
  // A shared_future can be copied, so the work's closure holds its own handle and does not refer
  // to a local of the test.
  std::shared_future<void> released = release.get_future().share();
  // The worker writes workThread and the test reads it only after the end has run, so the two do
  // not touch it at the same time.
  std::thread::id workThread, doneThread;
  bool done = false;
  services.RunInBackground(
      [&workThread, released] {
        workThread = std::this_thread::get_id();
        released.wait();
      },
      [&] {
        doneThread = std::this_thread::get_id();
        done = true;
        QCoreApplication::quit();
      });
  // This cannot race with the worker: the work is still held back, and its end needs the event
  // loop, which has not been entered yet.
  EXPECT_FALSE(done);
  release.set_value();
  // Only a lost end would need it.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
  // Sixty seconds is a ceiling and not a delay, since the end calls quit() as soon as it runs. If
  // the end never comes, the timer leaves the loop and the ASSERT below reports it instead of the
  // test hanging.
  guard.start(60000);
  QCoreApplication::exec();
  ASSERT_TRUE(done);
  EXPECT_NE(workThread, std::this_thread::get_id());
  EXPECT_EQ(doneThread, std::this_thread::get_id());
}

// Looks the window up by object name, because ShowProgress hands back a TProgressWindow and not
// the widget. Hidden windows are passed over, so null means that no window of that name is on
// screen. The caller does not own the result.
QWidget* ShownWindow(const char* name) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == name && window->isVisible()) return window;
  }
  return nullptr;
}

TEST_F(QtUiServicesTest, TheProgressWindowShowsTheMessageAndStepsTheBar) {
  TQtUiServices services;
  {
    // The window lives as long as this handle. The surrounding block ends before the last check,
    // so that the handle's destruction has to take the window off the screen.
    const std::unique_ptr<TProgressWindow> progress = services.ShowProgress("Creating tables...", 3);
    QWidget* window = ShownWindow("frmProgress");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Please wait...");
    auto* message = window->findChild<QLabel*>("lblMessage");
    auto* bar = window->findChild<QProgressBar*>("ProgressBar");
    EXPECT_EQ(message->text(), "Creating tables...");
    EXPECT_EQ(bar->maximum(), 3);
    // Four steps go to a bar of three: the values run 1, 2, 3 and then stay at 3, so a step too
    // many neither overruns the bar nor starts it again.
    for (int step = 1; step <= 4; ++step) {
      progress->Step();
      EXPECT_EQ(bar->value(), std::min(step, 3));
    }
    progress->SetMessage("Verifying...");
    // A new maximum also starts the bar over: it stood at 3 and must now read 0 of 10.
    progress->SetMax(10);
    EXPECT_EQ(message->text(), "Verifying...");
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 0);
  }
  EXPECT_EQ(ShownWindow("frmProgress"), nullptr);
}

TEST_F(QtUiServicesTest, NetworkMountsAreNotLocal) {
  // These lines follow the Linux mountinfo layout. The mount point is the fifth word, with a space
  // written as \040, and the type follows a lone dash. Optional words may stand before the dash,
  // so the type has no fixed place: ext4 is the eighth word of its line, but tmpfs is the ninth
  // because of shared:5.
  const std::string mountInfo =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 27 0:40 / /mnt/office rw - nfs4 server:/export rw\n"
      "41 27 0:41 / /mnt/office\\040share rw - cifs //server/share rw\n"
      "42 27 0:42 / /home/user/remote rw,nosuid - fuse.sshfs user@host: rw\n"
      "43 27 0:43 / /media/usb rw - vfat /dev/sdb1 rw\n"
      "44 40 0:44 / /mnt/office/local rw shared:5 - tmpfs tmpfs rw\n"
      "45 27 0:45 / /media/usb rw - nfs server:/over rw\n";
  struct TCase {
    const char* Path;
    const char* Type;
    bool Network;
  };
  // The deepest mount that holds the path decides: /mnt/office/local/data lies under /,
  // /mnt/office and /mnt/office/local, and answers tmpfs. Whole folder names are compared, so
  // /mnt/officeplus is not under /mnt/office and falls back to the ext4 root. Of two mounts on the
  // same point the later line wins. A relative path matches none and gives an empty type, which
  // counts as local.
  const TCase cases[] = {
      {"/home/user/data", "ext4", false},
      {"/mnt/office/Cartavelo/Data", "nfs4", true},
      {"/mnt/office", "nfs4", true},
      {"/mnt/officeplus/data", "ext4", false},
      {"/mnt/office share/data", "cifs", true},
      {"/home/user/remote/data", "fuse.sshfs", true},
      {"/mnt/office/local/data", "tmpfs", false},
      {"/media/usb/data", "nfs", true},  // mounted over the stick
      {"relative/path", "", false},
  };
  for (const TCase& mount : cases) {
    SCOPED_TRACE(mount.Path);
    const std::string type = FileSystemTypeOf(mount.Path, mountInfo);
    EXPECT_EQ(type, mount.Type);
    EXPECT_EQ(IsNetworkFileSystem(type), mount.Network);
  }
  // Both "fuse" and "fuse.ntfs-3g" are local although "fuse.sshfs" above is not, so the fuse
  // prefix alone must not decide.
  for (const char* type : {"ext4", "xfs", "btrfs", "vfat", "tmpfs", "fuse", "fuse.ntfs-3g", "overlay"}) {
    EXPECT_FALSE(IsNetworkFileSystem(type)) << type;
  }

  TQtUiServices services;
  // These calls ask about the machine the tests run on, so the scratch folder has to lie on a
  // local file system. A folder that does not exist yet must get the same answer as the scratch
  // folder above it.
  EXPECT_TRUE(services.IsLocalDrive(Scratch.Path));
  EXPECT_TRUE(services.IsLocalDrive(Scratch.Path + "not/made/yet"));
  // Share paths in the Windows manner count as network with either kind of slash.
  EXPECT_FALSE(services.IsLocalDrive("\\\\server\\share\\Cartavelo"));
  EXPECT_FALSE(services.IsLocalDrive("//server/share/Cartavelo"));
}

TEST_F(QtUiServicesTest, SpecialFoldersAreTheUsersDataFolderMadeWhenMissing) {
  // Two levels are missing below the scratch folder, so the service has to make the parent as
  // well.
  const std::string home = Scratch.Path + "share/deeper";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  TQtUiServices services;
  for (TSpecialFolder folder : {TSpecialFolder::CommonAppData, TSpecialFolder::LocalAppData}) {
    // Removed before each call, or the second kind of folder would find the directory made for the
    // first and prove nothing about creating it.
    std::filesystem::remove_all(Scratch.Path + "share");
    EXPECT_EQ(services.SpecialFolderPath(folder), home);
    EXPECT_TRUE(std::filesystem::is_directory(home));
  }
}

TEST_F(QtUiServicesTest, ScreenFactsComeFromTheScreen) {
  TQtUiServices services;
  EXPECT_EQ(services.ColorDepth(), QGuiApplication::primaryScreen()->depth());
  // The comparison above would also hold if both sides were 0; this lower bound rules that out.
  EXPECT_GE(services.ColorDepth(), 16);
  EXPECT_GT(services.ScreenPixelsPerInch(), 0);
}

// Services whose modal dialogs are driven by the test in place of a modal
// loop.
class TDrivenUiServices : public TQtUiServices {
 public:
  // Stands in for the user. It must be set before a service opens a dialog, as calling an empty
  // std::function throws, and it has to press whatever closes the dialog, because the result is
  // read as soon as it returns.
  std::function<void(QDialog&)> Driver;

 protected:
  // The dialog is shown before Driver runs, so whatever the form does on showing has happened and
  // visibility checks inside Driver mean something. The result is then taken from the dialog, with
  // no event loop entered.
  int RunModal(QDialog& dialog) override {
    dialog.show();
    Driver(dialog);
    return dialog.result();
  }
};

TEST_F(QtUiServicesTest, TheNewDatabaseDialogAnswersTheUsersChoice) {
  TDrivenUiServices services;
  const std::string made = Scratch.Path + "made/here";
  services.Driver = [&](QDialog& dialog) {
    // The cast to a reference throws std::bad_cast if the service opened some other form, so a
    // wrong dialog cannot pass unnoticed.
    auto& form = dynamic_cast<TfrmNewDBDlg&>(dialog);
    EXPECT_EQ(form.txtNewPath->text().toStdString(), DataFolder);
    // The typed folder does not exist yet. OK has to create it, and the answer has to carry this
    // path and not the DataFolder the form opened with.
    form.txtNewPath->setText(QString::fromStdString(made));
    form.cmdOK->click();
  };
  TNewDBDialogAnswer answer = services.ShowNewDBDialog(DataFolder);
  EXPECT_EQ(answer.Result, mrOk);
  EXPECT_EQ(answer.DataFolder, made);
  EXPECT_TRUE(answer.CreateFiles);
  EXPECT_TRUE(std::filesystem::is_directory(made));

  services.Driver = [](QDialog& dialog) {
    auto& form = dynamic_cast<TfrmNewDBDlg&>(dialog);
    form.btnFind->click();
    form.cmdCancel->click();
  };
  // The whole answer is replaced, so mrCancel and the false CreateFiles belong to this call and
  // are not left from the one above.
  answer = services.ShowNewDBDialog(DataFolder);
  EXPECT_EQ(answer.Result, mrCancel);
  EXPECT_FALSE(answer.CreateFiles);
}

TEST_F(QtUiServicesTest, TheSelectFolderDialogAnswersTheFolderOnOkOnly) {
  TDrivenUiServices services;
  std::vector<std::int32_t> topics;
  // The services' own ShowHelp has to reach the form's Help button: the context 9 given to
  // ShowSelectFolderDialog comes back here as the topic.
  services.ShowHelp = [&](std::int32_t context) { topics.push_back(context); };
  services.Driver = [&](QDialog& dialog) {
    auto& form = dynamic_cast<TfrmSelectFolder&>(dialog);
    EXPECT_EQ(form.lblFolder->text(), "Please select the folder for your Sample Data");
    EXPECT_EQ(form.txtFolderPath->text(), "/old");
    EXPECT_TRUE(form.cmdHelp->isVisible());
    form.cmdHelp->click();
    form.txtFolderPath->setText("/new/sample");
    form.cmdOK->click();
  };
  EXPECT_EQ(services.ShowSelectFolderDialog("Please select the folder for your Sample Data", "/old", 9),
            std::optional<std::string>("/new/sample"));
  EXPECT_EQ(topics, std::vector<std::int32_t>{9});

  services.Driver = [](QDialog& dialog) { dynamic_cast<TfrmSelectFolder&>(dialog).reject(); };
  // A cancelled dialog gives nullopt and not the "/old" it opened with, so a caller can tell a
  // cancel from an OK that left the folder unchanged.
  EXPECT_EQ(services.ShowSelectFolderDialog("Prompt", "/old", 0), std::nullopt);
}

}  // namespace
}  // namespace cartavelo

namespace cartavelo {
namespace {

constexpr const char* ExplainKey = "\\Software\\Quillan\\Cartavelo\\Initialization\\ExplainDelete";

// The remembered answer as the settings hold it; nothing for a value that
// is not there.
std::optional<std::string> Remembered(const char* name) {
  // A missing key and a missing value both give nullopt, which keeps them apart from a stored
  // empty string. The key is opened anew for each call, so the result is what the settings hold at
  // that moment.
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(ExplainKey) || !settings.ValueExists(name)) return std::nullopt;
  return settings.ReadString(name);
}

// Through a real message box: the check box under the text, its answer kept
// with the button pressed, and from then on the kept answer without a box.
TEST_F(QtUiServicesTest, ADontShowAgainAnswerIsKeptAndHonoured) {
  TDrivenUiServices ui;
  int shown = 0;
  bool tick = false;
  QString checkText;
  // One Driver serves all three calls. It refers to tick, so setting that between the calls
  // changes what it does, and shown counts how often a box really appeared.
  ui.Driver = [&](QDialog& dialog) {
    ++shown;
    auto& box = dynamic_cast<QMessageBox&>(dialog);
    ASSERT_NE(box.checkBox(), nullptr);
    checkText = box.checkBox()->text();
    EXPECT_EQ(box.text(), "Delete the box?");
    // The tick must come before the button, because the button closes the box and settles the
    // answer.
    if (tick) box.checkBox()->click();
    box.button(QMessageBox::No)->click();
  };
  // Unticked: shown, answer stored with DontShow 0, and shown again.
  EXPECT_EQ(ShowDontShowAgainDialog(ui, "It goes to the deleted boxes.", "Delete the box?", mkConfirmation,
                                    mbYes | mbNo, ExplainKey, "", 0),
            mrNo);
  // An empty check text gives this default wording, leading space included; the second call passes
  // its own.
  EXPECT_EQ(checkText, " Please do not show me this dialog again.");
  EXPECT_EQ(Remembered("DontShow"), "0");
  // The result is stored as decimal text, and "7" is what pressing No leaves.
  EXPECT_EQ(Remembered("ModalResult"), "7");
  tick = true;
  EXPECT_EQ(ShowDontShowAgainDialog(ui, "It goes to the deleted boxes.", "Delete the box?", mkConfirmation,
                                    mbYes | mbNo, ExplainKey, " Never ask", 0),
            mrNo);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(checkText, " Never ask");
  EXPECT_EQ(Remembered("DontShow"), "1");
  // Ticked: the kept answer, nothing shown.
  EXPECT_EQ(ShowDontShowAgainDialog(ui, "It goes to the deleted boxes.", "Delete the box?", mkConfirmation,
                                    mbYes | mbNo, ExplainKey, "", 0),
            mrNo);
  EXPECT_EQ(shown, 2);
}

// What the settings may hold decides whether the box shows; without a key
// nothing is read or kept.
TEST_F(QtUiServicesTest, OnlyACompleteRememberedAnswerKeepsTheBoxAway) {
  struct TCase {
    const char* Name;
    std::optional<std::string> DontShow, Result;
    bool Shows;
  };
  // Each of the first four rows lacks one thing. "DontShow 0" has a usable result but no wish to
  // hide the box, and "yes" cannot be read as a result although DontShow is 1. Only the last row
  // has both.
  const TCase cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, true},
      {"DontShow without ModalResult", "1", std::nullopt, true},
      {"DontShow 0", "0", "6", true},
      {"a result that is no number", "1", "yes", true},
      {"DontShow 1 with Yes", "1", "6", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      brisel::TRegistry settings;
      ASSERT_TRUE(settings.OpenKey(ExplainKey, true));
      // The rows share one key, and a box that is shown stores its answer there. Without these
      // deletions the Yes from the first row would supply the ModalResult that the second row is
      // meant to lack.
      settings.DeleteValue("DontShow");
      settings.DeleteValue("ModalResult");
      if (c.DontShow) settings.WriteString("DontShow", *c.DontShow);
      if (c.Result) settings.WriteString("ModalResult", *c.Result);
    }
    TDrivenUiServices ui;
    int shown = 0;
    ui.Driver = [&](QDialog& dialog) {
      ++shown;
      dynamic_cast<QMessageBox&>(dialog).button(QMessageBox::Yes)->click();
    };
    // The answer is mrYes in each row, either from the click or from the stored "6", so only the
    // count of boxes tells the two ways apart.
    EXPECT_EQ(ShowDontShowAgainDialog(ui, "Text", "Heading", mkConfirmation, mbYes | mbNo, ExplainKey, "", 0), mrYes);
    EXPECT_EQ(shown, c.Shows ? 1 : 0);
  }
  // Without a key: shown each time, nothing written.
  TDrivenUiServices ui;
  int shown = 0;
  ui.Driver = [&](QDialog& dialog) {
    ++shown;
    auto& box = dynamic_cast<QMessageBox&>(dialog);
    box.checkBox()->click();
    box.button(QMessageBox::Ok)->click();
  };
  // The box is ticked both times and still comes back, since an empty key leaves nowhere to keep
  // the tick.
  for (int i = 0; i < 2; ++i) ShowDontShowAgainDialog(ui, "Text", "Heading", mkInformation, mbOK, "", "", 0);
  EXPECT_EQ(shown, 2);
}

TEST_F(QtUiServicesTest, FileDialogFiltersComeFromThePipeList) {
  // The list alternates labels and patterns. A label that already ends in its pattern is kept as
  // it is; otherwise the patterns are added in brackets with spaces for semicolons, so "Text
  // files|*.txt;*.csv" becomes "Text files (*.txt *.csv)", the form Qt's file dialog reads.
  EXPECT_EQ(FileDialogFilters("Cartavelo Backup (*.zip)|*.zip"), QStringList{"Cartavelo Backup (*.zip)"});
  EXPECT_EQ(FileDialogFilters("Text files|*.txt;*.csv|All|*"), (QStringList{"Text files (*.txt *.csv)", "All (*)"}));
  EXPECT_TRUE(FileDialogFilters("").isEmpty());
  // The dialog: a cancelled one keeps the name and reports the first filter
  // for an index below 1.
  TDrivenUiServices ui;
  ui.Driver = [](QDialog& dialog) { dialog.reject(); };
  TFileDialogRequest request;
  request.Filter = "Backup (*.zip)|*.zip|All (*)|*";
  request.FileName = "keep.zip";
  request.FilterIndex = 0;
  // The request is input and output in one, so its fields are read again after the call: the name
  // must be untouched while the index goes from 0 to 1.
  EXPECT_FALSE(ui.ExecuteFileDialog(request));
  EXPECT_EQ(request.FileName, "keep.zip");
  EXPECT_EQ(request.FilterIndex, 1);
}

}  // namespace
}  // namespace cartavelo
