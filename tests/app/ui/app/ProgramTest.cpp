// The built program as a process of its own, on the offscreen platform with
// its own settings, data folder and instance channel: it reaches its main
// window, hands a second start over to itself, ends cleanly when asked, and
// starts again over the socket file of a copy that was killed.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <memory>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/TLabelName.h"
#include "app/data/TQ3VUser.h"
#include "app/ui/app/Startup.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/DataTestSupport.h"

namespace cartavelo {
namespace {

class ProgramTest : public testing_support::AppDataTest {
 protected:
  ProgramTest() : Channel(Scratch.Path + "run/Cartavelo") {
    QDir().mkpath(QString::fromStdString(Scratch.Path + "run"));
    QFile::setPermissions(QString::fromStdString(Scratch.Path + "run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    brisel::TRegistry settings;
    EXPECT_TRUE(settings.OpenKey(InitializationKey, true));
    settings.WriteString("ShowSampleScreen", "N");
    // The first start makes the database without asking.
    settings.WriteString("AutoCreateDatabase", "Y");
    // A place on the offscreen platform's screen, to come back unchanged.
    settings.WriteString("StartupState", "40,50,600,400");
    EXPECT_TRUE(settings.OpenKey(FoldersKey, true));
    settings.WriteString("AppDataDir", DataFolder);
  }

  std::unique_ptr<QProcess> Start(const QStringList& arguments = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(Scratch.Path + "run"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(CARTAVELO_PROGRAM, arguments);
    EXPECT_TRUE(process->waitForStarted(30000));
    return process;
  }

  // Asks the running copy to come to the front, as a second start does;
  // true once it answers that its window (the main window, or the opening
  // screen while that waits) shows.
  bool MainWindowShows(QProcess& program) {
    for (int attempt = 0; attempt < 600; ++attempt) {
      if (program.state() == QProcess::NotRunning) return false;
      QLocalSocket socket;
      socket.connectToServer(QString::fromStdString(Channel));
      if (socket.waitForConnected(100)) {
        socket.write("raise\n");
        socket.flush();
        for (int wait = 0; wait < 600 && !socket.canReadLine(); ++wait) {
          if (!socket.waitForReadyRead(100) && socket.state() != QLocalSocket::ConnectedState) break;
        }
        return socket.canReadLine() && socket.readLine() == "shown\n";
      }
      QThread::msleep(100);
    }
    return false;
  }

  static void Stop(QProcess& program, int signal) {
    ::kill(static_cast<pid_t>(program.processId()), signal);
    ASSERT_TRUE(program.waitForFinished(60000));
  }

  std::string Channel;
};

TEST_F(ProgramTest, ItStartsHandsOverEndsCleanlyAndRecoversAStaleChannel) {
  auto first = Start({"ann"});
  ASSERT_TRUE(MainWindowShows(*first));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(DataFolder + "Box.dat")));

  // A second start hands over and ends; the first runs on.
  auto second = Start();
  ASSERT_TRUE(second->waitForFinished(60000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(first->state(), QProcess::Running);

  // Asked to end: its own close, exit code 0.
  Stop(*first, SIGTERM);
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
  {
    brisel::TRegistry settings;
    ASSERT_TRUE(settings.OpenKeyReadOnly(FoldersKey));
    EXPECT_EQ(settings.ReadString("AppDir"), QFileInfo(CARTAVELO_PROGRAM).absolutePath().toStdString());
    // The close saved the window's place with the interface settings.
    ASSERT_TRUE(settings.OpenKeyReadOnly(InitializationKey));
    EXPECT_EQ(settings.ReadString("StartupState"), "40,50,600,400");
  }
  {
    // The user named on the command line was unknown and is registered.
    TAppDBDataMod module(State, Ui);
    std::string folder = DataFolder;
    module.OpenDatabase(folder, false);
    ASSERT_TRUE(module.TablesOpen);
    TUserRecClass user(module.Context());
    user.SetUserName("ann");
    EXPECT_TRUE(user.LoadByName());
    EXPECT_EQ(user.UserAccess, UpdateAccess);
    ReleaseWorkstationSlot(module);
    module.CloseDatabase();
  }

  // Killed, it leaves its socket file; the next start takes over.
  auto killed = Start();
  ASSERT_TRUE(MainWindowShows(*killed));
  Stop(*killed, SIGKILL);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(Channel)));
  auto next = Start();
  ASSERT_TRUE(MainWindowShows(*next));
  Stop(*next, SIGTERM);
  EXPECT_EQ(next->exitCode(), 0);
}

// A second start while the opening screen waits for a choice brings that
// screen forward and ends, as it does over the main window: the first copy
// answers as soon as a window of it shows, not once its main window does.
TEST_F(ProgramTest, ASecondStartWhileTheOpeningScreenShowsHandsOverAndEnds) {
  {
    brisel::TRegistry settings;
    ASSERT_TRUE(settings.OpenKey(InitializationKey, true));
    settings.WriteString("ShowSampleScreen", "Y");
  }
  auto first = Start({"ann"});
  ASSERT_TRUE(MainWindowShows(*first)) << "the opening screen is brought forward";
  auto second = Start();
  ASSERT_TRUE(second->waitForFinished(60000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(DataFolder + "Box.dat"))) << "still at the opening screen";
  Stop(*first, SIGTERM);
  EXPECT_EQ(first->exitCode(), 0);
}

// Asked to end while its opening screen waits for a choice, the program
// ends as if Exit had been chosen: no data opened, no window left.
TEST_F(ProgramTest, ItEndsWhenAskedWhileTheOpeningScreenShows) {
  {
    brisel::TRegistry settings;
    ASSERT_TRUE(settings.OpenKey(InitializationKey, true));
    settings.WriteString("ShowSampleScreen", "Y");
  }
  auto program = Start({"ann"});
  // The channel answers once the program listens, which is after it has
  // taken its end signals over.
  bool listening = false;
  for (int attempt = 0; attempt < 600 && !listening; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(Channel));
    listening = socket.waitForConnected(100);
    if (!listening) QThread::msleep(100);
  }
  ASSERT_TRUE(listening);
  // Let the screen come up (the end must work before it does, too).
  QThread::msleep(500);
  ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
  ASSERT_TRUE(program->waitForFinished(60000));
  EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program->exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(DataFolder + "Box.dat")));
}

}  // namespace
}  // namespace cartavelo
