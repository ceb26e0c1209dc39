#include "app/ui/app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace cartavelo {

namespace {

// Requests and answers are short; a longer line ends the conversation.
constexpr std::size_t MaxLineBytes = 64;

std::optional<sockaddr_un> ChannelAddress(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool SendLine(int handle, const char* line) {
  const std::size_t bytes = std::strlen(line);
  return ::send(handle, line, bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes);
}

// A connection to the first copy's channel, -1 when none listens there.
int Connect(const std::string& path) {
  const std::optional<sockaddr_un> address = ChannelAddress(path);
  if (!address) return -1;
  const int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return -1;
  int result;
  do {
    result = ::connect(handle, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return handle;
  ::close(handle);
  return -1;
}

// The first line the other end sends within the time limit, with its
// newline; what came when the time ran out or the other end closed.
std::string ReadLine(int handle, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && line.size() < MaxLineBytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd wait{handle, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[MaxLineBytes];
    const ssize_t got = ::recv(handle, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return line;
}

}  // namespace

std::string DefaultChannelPath() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
    return QString::fromLocal8Bit(runtime).toStdString() + "/Cartavelo";
  return QDir::tempPath().toStdString() + "/Cartavelo-" + std::to_string(geteuid());
}

TSingleInstance::TSingleInstance(std::string channelPath, QObject* parent)
    : QObject(parent), ChannelPath(std::move(channelPath)) {
  const std::string lockPath = ChannelPath + ".lock";
  LockHandle = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (LockHandle < 0) return;
  if (flock(LockHandle, LOCK_EX | LOCK_NB) != 0) {
    ::close(LockHandle);
    LockHandle = -1;
    return;
  }
  Listen();
}

void TSingleInstance::Listen() {
  const std::optional<sockaddr_un> address = ChannelAddress(ChannelPath);
  if (!address) return;
  // The lock is ours, so a socket file there is a dead copy's.
  ::unlink(ChannelPath.c_str());
  const int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle < 0) return;
  // Only the user reaches the channel: the socket file takes the socket's
  // mode when it is bound, and is set again in case a system does not.
  ::fchmod(handle, S_IRUSR | S_IWUSR);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(ChannelPath.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(handle, SOMAXCONN) != 0) {
    ::close(handle);
    return;
  }
  ServerHandle = handle;
  ServerNotifier = new QSocketNotifier(ServerHandle, QSocketNotifier::Read, this);
  connect(ServerNotifier, &QSocketNotifier::activated, this, [this] { Accept(); });
}

TSingleInstance::~TSingleInstance() {
  for (const auto& peer : Peers) {
    delete peer->Notifier;
    ::close(peer->Handle);
  }
  if (ServerHandle >= 0) {
    delete ServerNotifier;
    ::close(ServerHandle);
    // Closed properly, the channel leaves no file behind; the lock still
    // held keeps a starting copy from binding it meanwhile.
    ::unlink(ChannelPath.c_str());
  }
  if (LockHandle >= 0) ::close(LockHandle);
}

bool TSingleInstance::HandOver() {
  // The first copy may be between taking its lock and listening.
  int handle = Connect(ChannelPath);
  for (int attempt = 1; attempt < 50 && handle < 0; ++attempt) {
    ::usleep(100'000);
    handle = Connect(ChannelPath);
  }
  if (handle < 0) return false;
  // The first copy answers once its main window shows; a copy still
  // starting may take a while, which this one does not need to wait out.
  const bool shown = SendLine(handle, "raise\n") && ReadLine(handle, std::chrono::seconds(10)).rfind("shown\n", 0) == 0;
  ::close(handle);
  return shown;
}

void TSingleInstance::Accept() {
  for (;;) {
    const int handle = ::accept4(ServerHandle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto peer = std::make_unique<TPeer>();
    peer->Handle = handle;
    peer->Notifier = new QSocketNotifier(handle, QSocketNotifier::Read, this);
    TPeer* served = peer.get();
    connect(peer->Notifier, &QSocketNotifier::activated, this, [this, served] { Serve(*served); });
    Peers.push_back(std::move(peer));
  }
}

void TSingleInstance::Serve(TPeer& peer) {
  char buffer[MaxLineBytes];
  const ssize_t got = ::recv(peer.Handle, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    Drop(peer);
    return;
  }
  peer.Pending.append(buffer, static_cast<std::size_t>(got));
  for (std::size_t end; (end = peer.Pending.find('\n')) != std::string::npos;) {
    if (peer.Pending.compare(0, end + 1, "raise\n") != 0) {
      Drop(peer);
      return;
    }
    peer.Pending.erase(0, end + 1);
    if (OnRaise && OnRaise()) {
      SendLine(peer.Handle, "shown\n");
    } else if (std::find(Waiting.begin(), Waiting.end(), &peer) == Waiting.end()) {
      Waiting.push_back(&peer);
    }
  }
  if (peer.Pending.size() >= MaxLineBytes) Drop(peer);
}

// Ends a conversation from within its own notifier's signal: the notifier
// goes once the signal has returned.
void TSingleInstance::Drop(TPeer& peer) {
  Waiting.erase(std::remove(Waiting.begin(), Waiting.end(), &peer), Waiting.end());
  peer.Notifier->setEnabled(false);
  peer.Notifier->deleteLater();
  ::close(peer.Handle);
  std::erase_if(Peers, [&peer](const std::unique_ptr<TPeer>& held) { return held.get() == &peer; });
}

bool RaiseShownWindow() {
  QWidget* shown = QApplication::activeModalWidget();
  if (shown == nullptr) shown = QApplication::activeWindow();
  if (shown == nullptr) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      const Qt::WindowType type = window->windowType();
      if (window->isVisible() && (type == Qt::Window || type == Qt::Dialog)) {
        shown = window;
        break;
      }
    }
  }
  if (shown == nullptr) return false;
  shown->raise();
  shown->activateWindow();
  return true;
}

void TSingleInstance::AnswerWhenAWindowShows() { qApp->installEventFilter(this); }

bool TSingleInstance::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && !Waiting.empty()) {
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->isWindow() &&
        (widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog))
      MainWindowShown();
  }
  return QObject::eventFilter(watched, event);
}

void TSingleInstance::MainWindowShown() {
  std::vector<TPeer*> waiting;
  waiting.swap(Waiting);
  for (TPeer* peer : waiting) {
    if (OnRaise) OnRaise();
    SendLine(peer->Handle, "shown\n");
  }
}

}  // namespace cartavelo
