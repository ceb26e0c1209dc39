// One running copy per user. The first copy holds a lock on the file
// "<channel>.lock" for its whole run (the kernel lets go of it when the
// process ends, however it ends) and listens on the local socket
// "<channel>"; a later copy finds the lock taken, connects, asks the first
// to bring its window to the front and ends. A socket file that a killed
// first copy left behind is removed by the next copy that gets the lock.
//
// The channel lives in $XDG_RUNTIME_DIR (else the temporary folder, under a
// name with the user's id), so that each user, and each test that moves the
// variable, has its own.
//
//   TSingleInstance instance(DefaultChannelPath());
//   if (!instance.IsFirst()) { instance.HandOver(); return 0; }
//   instance.OnRaise = RaiseShownWindow;
//   instance.AnswerWhenAWindowShows();
//   ...
//   instance.OnRaise = [&] { window.BringToFront(); return window.isVisible(); };
//
// Protocol: the later copy writes "raise\n"; the first answers "shown\n"
// once a window of it shows (at once when one does already). The channel is
// a plain local stream socket, served from the event loop through socket
// notifiers. Main thread; a QCoreApplication must exist.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace cartavelo {

std::string DefaultChannelPath();

// Brings the program's window that waits for the user to the front (a modal
// window first, else the active or any shown window); false when none shows.
bool RaiseShownWindow();

class TSingleInstance : public QObject {
 public:
  explicit TSingleInstance(std::string channelPath, QObject* parent = nullptr);
  ~TSingleInstance() override;

  // The lock is what makes a copy the first; without a socket it still runs,
  // only unreachable for later copies.
  bool IsFirst() const { return LockHandle >= 0; }
  // A later copy: asks the first to come to the front and waits (a bounded
  // number of tries) for its answer; true when it answered.
  bool HandOver();

  // The first copy: brings its window to the front; answers whether it
  // shows. Until it is set, requests wait. RaiseShownWindow serves until the
  // main window is made (the opening screen, the data folder dialogs).
  std::function<bool()> OnRaise;
  // The main window shows now: waiting requests get their answer.
  void MainWindowShown();
  // Answers waiting requests whenever a window of the program shows, not
  // only the main window: a copy whose opening screen waits for the user
  // is there to be brought forward.
  void AnswerWhenAWindowShows();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One accepted conversation.
  struct TPeer {
    int Handle = -1;
    QSocketNotifier* Notifier = nullptr;
    // A request not yet ended by its newline.
    std::string Pending;
  };

  void Listen();
  void Accept();
  void Serve(TPeer& peer);
  void Drop(TPeer& peer);

  std::string ChannelPath;
  int LockHandle = -1;
  int ServerHandle = -1;
  QSocketNotifier* ServerNotifier = nullptr;
  std::vector<std::unique_ptr<TPeer>> Peers;
  std::vector<TPeer*> Waiting;
};

}  // namespace cartavelo
