// The program's entry: one copy per user, the user and the date format of
// the run, the start-up, the main window and the event loop. SIGTERM (and
// SIGINT) close the main window as its own close would, so that a session
// that ends or a test that asks leaves the database closed properly.
//
// CARTAVELO_GRID_SHOWN_FD, when set, names an open file descriptor (a
// pipe's writing end that a start-up benchmark handed down) on which the
// program writes the count of the box grid's rows, one line, once the grid
// first shows them, and which it then closes; nothing else reads it.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DelDataMod.h"
#include "app/data/ProgramFiles.h"
#include "app/data/TQ3VUser.h"
#include "app/ui/app/Application.h"
#include "app/ui/app/ProgramInfo.h"
#include "app/ui/app/ProgramStartup.h"
#include "app/ui/app/ProgramUiServices.h"
#include "app/ui/app/SingleInstance.h"
#include "app/ui/app/Splash.h"
#include "app/ui/app/Startup.h"
#include "app/ui/main/MainWindow.h"
#include "platform/report/HeapTuning.h"
#include "util/Dates.h"

namespace {

int SignalPipe[2] = {-1, -1};

void OnEndSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
}

// Routes SIGTERM and SIGINT into the event loop, where end() runs.
std::unique_ptr<QSocketNotifier> WatchEndSignals(std::function<void()> end) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0) return nullptr;
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  auto notifier = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [end = std::move(end)] {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(SignalPipe[0], &byte, 1);
    end();
  });
  return notifier;
}

// The descriptor CARTAVELO_GRID_SHOWN_FD names, or -1.
int GridShownDescriptor() {
  const char* value = std::getenv("CARTAVELO_GRID_SHOWN_FD");
  if (value == nullptr || *value == '\0') return -1;
  char* end = nullptr;
  const long fd = std::strtol(value, &end, 10);
  return *end == '\0' && fd > 2 && fd < 1024 ? static_cast<int>(fd) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cartavelo;
  // Before anything large is allocated: long reports write to PDF page by
  // page through large buffers (HeapTuning.h).
  report::TuneHeapForLargeDocuments();
  TCartaveloApplication application(argc, argv);
  // The signals are taken over before the channel listens: once a later copy
  // (or a test) reaches this copy, asking it to end works.
  bool quitRequested = false;
  TProgramStartupHost* startupHost = nullptr;
  TfrmMain* mainWindow = nullptr;
  const auto notifier = WatchEndSignals([&] {
    quitRequested = true;
    // A modal window waits for the user in a loop of its own: it ends
    // first, answering as the way out does.
    if (startupHost != nullptr) startupHost->EndRun();
    if (mainWindow != nullptr) mainWindow->EndRun();
  });
  TSingleInstance instance(DefaultChannelPath());
  if (!instance.IsFirst()) {
    instance.HandOver();
    return 0;
  }
  // Until the main window shows, a later copy brings forward whatever
  // window waits for the user (the opening screen, a data folder dialog).
  instance.OnRaise = RaiseShownWindow;
  instance.AnswerWhenAWindowShows();
  InitScreenDPI();
  TProgramUiServices ui;
  SetUiServices(&ui);
  application.Services = &ui;

  TApplicationState& state = AppState();
  state.CurrentUser = ResolveCurrentUser(QCoreApplication::arguments(), NetworkUserName());
  state.ProgramDateFormat = qsutil::DateFormat();

  int result = 0;
  {
    TAppDBDataMod module(state, ui);
    TProgramStartupHost host(module, ui);
    startupHost = &host;
    const bool started = RunStartup(state, ui, host, ProgramFolder()) && !quitRequested;
    startupHost = nullptr;
    if (started) {
      TfrmMain window(module, *host.Deleted, ui);
      mainWindow = &window;
      window.Splash.reset(host.Splash.release());
      instance.OnRaise = [&window] {
        window.BringToFront();
        return window.isVisible();
      };
      window.OnFirstShown = [&instance] { instance.MainWindowShown(); };
      if (const int fd = GridShownDescriptor(); fd >= 0) {
        window.OnFirstGridShown = [fd](int rows) {
          dprintf(fd, "%d\n", rows);
          ::close(fd);
        };
      }
      window.setAttribute(Qt::WA_QuitOnClose);
      window.show();
      ui.SetBusyCursor(false);
      result = application.exec();
      mainWindow = nullptr;
    }
    host.Deleted.reset();
  }
  SetUiServices(nullptr);
  return result;
}
