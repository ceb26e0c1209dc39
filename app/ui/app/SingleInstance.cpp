#include "app/ui/app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>
#include <algorithm>

namespace cartavelo {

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
  // The lock is ours, so a socket file there is a dead copy's.
  const QString name = QString::fromStdString(ChannelPath);
  QLocalServer::removeServer(name);
  Server = new QLocalServer(this);
  Server->setSocketOptions(QLocalServer::UserAccessOption);
  Listening = Server->listen(name);
  connect(Server, &QLocalServer::newConnection, this, [this] { Accept(); });
}

TSingleInstance::~TSingleInstance() {
  if (Server != nullptr) Server->close();
  if (LockHandle >= 0) ::close(LockHandle);
}

bool TSingleInstance::HandOver() {
  // The first copy may be between taking its lock and listening.
  QLocalSocket socket;
  for (int attempt = 0; attempt < 50; ++attempt) {
    socket.connectToServer(QString::fromStdString(ChannelPath));
    if (socket.waitForConnected(200)) break;
    QThread::msleep(100);
  }
  if (socket.state() != QLocalSocket::ConnectedState) return false;
  socket.write("raise\n");
  socket.flush();
  // The first copy answers once its main window shows; a copy still
  // starting may take a while, which this one does not need to wait out.
  for (int attempt = 0; attempt < 50 && !socket.canReadLine(); ++attempt) socket.waitForReadyRead(200);
  return socket.canReadLine() && socket.readLine() == "shown\n";
}

void TSingleInstance::Accept() {
  while (QLocalSocket* socket = Server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::disconnected, this,
            [this, socket] { Waiting.erase(std::remove(Waiting.begin(), Waiting.end(), socket), Waiting.end()); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Serve(socket); });
    if (socket->canReadLine()) Serve(socket);
  }
}

void TSingleInstance::Serve(QLocalSocket* socket) {
  while (socket->canReadLine()) {
    // Requests are short; anything else ends the conversation.
    if (socket->readLine(64) != "raise\n") {
      socket->disconnectFromServer();
      return;
    }
    if (OnRaise && OnRaise()) {
      socket->write("shown\n");
      socket->flush();
    } else if (std::find(Waiting.begin(), Waiting.end(), socket) == Waiting.end()) {
      Waiting.push_back(socket);
    }
  }
  if (socket->bytesAvailable() > 64) socket->disconnectFromServer();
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
  std::vector<QLocalSocket*> waiting;
  waiting.swap(Waiting);
  for (QLocalSocket* socket : waiting) {
    if (OnRaise) OnRaise();
    socket->write("shown\n");
    socket->flush();
  }
}

}  // namespace cartavelo
