#include "engine/remote/components/RemoteSessionStarter.h"

#include <cstdint>
#include <limits>

#include "engine/components/BriselSession.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {
namespace {

TRemoteSettings SettingsOf(const TBriselSession& session) {
  TRemoteSettings settings;
  settings.Host = session.RemoteHost();
  settings.Address = session.RemoteAddress();
  // A port no socket can have is one no server listens on: the connect
  // fails and says so, rather than reach a port cut to 16 bits.
  const std::int32_t port = session.RemotePort();
  settings.Port = port > 0 && port <= std::numeric_limits<std::uint16_t>::max() ? static_cast<std::uint16_t>(port) : 0;
  settings.User = session.RemoteUser();
  settings.Password = session.RemotePassword();
  settings.Encryption = session.RemoteEncryption();
  settings.EncryptionPassword = session.RemoteEncryptionPassword();
  settings.Tls = session.RemoteTls();
  settings.TlsAuthorityFile = session.RemoteTlsAuthorityFile();
  settings.Compression = session.RemoteCompression() > 9 ? 9 : session.RemoteCompression();
  settings.TimeoutMs = session.RemoteTimeout() * 1000;
  settings.Ping = session.RemotePing();
  settings.PingIntervalMs = session.RemotePingInterval() * 1000;
  settings.Trace = session.RemoteTrace();
  return settings;
}

void StartComponentSession(TBriselSession& component, TDataSession& engineSession) {
  // The login relay lives only as long as the login: afterwards the
  // component may be gone while the engine session is not.
  engineSession.SetOnRemoteLogin(
      [&component](std::string& user, std::string& password) { return component.RemoteLoginRelay(user, password); });
  TRemoteConnection* connection = nullptr;
  try {
    connection = &StartRemoteSession(engineSession, SettingsOf(component));
  } catch (...) {
    engineSession.SetOnRemoteLogin(nullptr);
    throw;
  }
  engineSession.SetOnRemoteLogin(nullptr);
  // The component passed its settings before the session was connected.
  connection->SendSessionParams({.ForceBufferFlush = engineSession.ForceBufferFlush(),
                                 .StrictChangeDetection = engineSession.StrictChangeDetection(),
                                 .LockRetryCount = engineSession.LockRetryCount(),
                                 .LockWaitTime = engineSession.LockWaitTime(),
                                 .LockProtocol = static_cast<std::uint8_t>(engineSession.LockProtocol()),
                                 .ProgressSteps = engineSession.ProgressSteps()});
}

}  // namespace

void InstallRemoteSessionStarter() { TBriselSession::RemoteSessionStarter = StartComponentSession; }

}  // namespace brisel
