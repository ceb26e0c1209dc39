#include <chrono>
#include <thread>

#include "engine/lib/EngineError.h"
#include "engine/lib/RemoteRequests.h"
#include "engine/server/Connection.h"
#include "engine/storage/engine/DataEngine.h"

namespace brisel {

bool ParseLoginBlock(const std::vector<std::uint8_t>& block, std::string& user, std::string& password);
void WriteConnectReply(TFieldWriter& w, std::uint32_t sessionId, std::int64_t clientVersion);

namespace {

constexpr std::uint8_t CatConnect = 3, CatReconnect = 4, CatClosed = 5, CatLogin = 6, CatLogout = 7,
                       CatSessionNotFound = 9, CatBlocked = 10, CatLimits = 11, CatInvalidLogin = 12,
                       CatLoginsRefused = 13, CatEncryption = 16, CatVersion = 17;
constexpr std::size_t MaxLoginBlock = 520;

}  // namespace

void TDataConnection::DispatchRequest(std::uint16_t code) {
  if (code == REQUEST_PING) {
    NoReply();
    return;
  }
  if (code == REQUEST_RECONNECT) return HandleReconnect();
  if (code == REQUEST_CONNECTPARAMS) return HandleConnect();
  if (!Bound) return InvalidRequest();
  if (code == REQUEST_LOGIN) return HandleLogin();
  if (Bound->UserName.empty()) return InvalidRequest();
  if (code == REQUEST_LOGOUT) return HandleLogout();
  // An answer to a callback whose wait has ended: a reply to it would sit
  // on the socket ahead of the reply to the client's next request.
  if (code == REQUEST_CALLBACKRESPONSE) return NoReply();
  if (!HandleRequest(code)) InvalidRequest();
}

void TDataConnection::HandleConnect() {
  std::uint32_t unused = 0;
  ReadClientFields(false, unused);
  if (Bound) return InvalidRequest();  // one handshake per connection
  auto reject = [&](std::uint16_t replyCode, std::uint8_t category, const char* text) {
    Log(TLogType::Warning, category, text, CurrentCode);
    SetReplyCode(replyCode);
    CloseAfterReply();
  };
  if (ClientVersion() / 10000 != 4)
    return reject(BRISEL_REMOTEVERSION, CatVersion, "Connection rejected, incorrect client version");
  if (Server.Settings().EncryptedOnly && !Encrypted())
    return reject(BRISEL_REMOTEENCRYPTREQ, CatEncryption, "Connection rejected, encrypted connection required");
  if (!Server.CanAcceptConnection())
    return reject(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max connections reached");
  if (!Server.Config().IsAddressAllowed(ClientAddress()))
    return reject(BRISEL_REMOTEADDRESSBLOCK, CatBlocked, "Connection rejected, address is blocked");
  // The limit is checked again and taken in one step: a racing connect
  // may have taken the last place since.
  auto session = Server.TryAddSession(*this);
  if (!session) return reject(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max connections reached");
  Log(TLogType::Information, CatConnect, "Connection accepted", CurrentCode);
  WriteConnectReply(Reply(), session->SessionId, ClientVersion());
}

void TDataConnection::HandleReconnect() {
  std::uint32_t sessionId = 0;
  ReadClientFields(true, sessionId);
  TProof proof{};
  if (!Request().AtEnd()) Request().Fixed(proof.data(), proof.size());
  if (Bound) return InvalidRequest();
  auto reject = [&](std::uint16_t replyCode, std::uint8_t category, const char* text) {
    Log(TLogType::Warning, category, text, CurrentCode, {}, sessionId);
    SetReplyCode(replyCode);
    CloseAfterReply();
  };
  if (Server.Settings().EncryptedOnly && !Encrypted())
    return reject(BRISEL_REMOTEENCRYPTREQ, CatEncryption, "Re-connection rejected, encrypted connection required");
  if (!Server.CanAcceptConnection())
    return reject(BRISEL_REMOTEMAXCONNECT, CatLimits, "Re-connection rejected, max connections reached");
  if (!Server.Config().IsAddressAllowed(ClientAddress()))
    return reject(BRISEL_REMOTEADDRESSBLOCK, CatBlocked, "Re-connection rejected, address is blocked");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Server.Limits().ReconnectWaitMs);
  for (;;) {
    TDataServer::TReattach result = TDataServer::TReattach::NotFound;
    if (Server.ReattachSession(*this, sessionId, proof, result)) {
      Log(TLogType::Information, CatReconnect, "Re-connection accepted", CurrentCode);
      return;
    }
    if (result == TDataServer::TReattach::UserLimit)
      return reject(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max user connections reached");
    if (result == TDataServer::TReattach::Full)
      return reject(BRISEL_REMOTEMAXCONNECT, CatLimits, "Re-connection rejected, max connections reached");
    if (result != TDataServer::TReattach::Busy || std::chrono::steady_clock::now() >= until) {
      Pause(Server.RefusedLogin(ClientAddress(), ++RefusedLogins));
      return reject(BRISEL_REMOTECONNECT, CatSessionNotFound, "Re-connection rejected, session not found");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void TDataConnection::HandleLogin() {
  const std::int32_t size = Request().Int();
  const auto field = Request().Field(MaxLoginBlock);
  if (size < 0 || static_cast<std::size_t>(size) != field.size()) Refuse(BRISEL_REMOTEINVREQUEST);
  if (!Bound->UserName.empty()) return InvalidRequest();  // already logged in
  std::vector<std::uint8_t> block(field.begin(), field.end());
  DecipherBlock(block);
  std::string user, password;
  const bool parsed = ParseLoginBlock(block, user, password);
  auto refuse = [&](std::uint16_t replyCode, std::uint8_t category, const char* text, bool slow) {
    Log(TLogType::Warning, category, text, CurrentCode, user);
    if (slow) Pause(Server.RefusedLogin(ClientAddress(), ++RefusedLogins));
    SetReplyCode(replyCode);
  };
  if (Server.Config().GetSettings().LoginsSuspended)
    return refuse(BRISEL_REMOTENOLOGIN, CatLoginsRefused, "Login denied", false);
  if (!parsed || !Server.Config().CheckLogin(user, password))
    return refuse(BRISEL_REMOTEINVLOGIN, CatInvalidLogin, "Invalid login", true);
  if (!Server.Config().UserConnect(user))
    return refuse(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max user connections reached", false);
  Server.AcceptedLogin(ClientAddress());
  Server.SetSessionUser(*Session(), user);
  Log(TLogType::Information, CatLogin, "Login", CurrentCode);
  Reply().Field(Session()->ReconnectProof.data(), Session()->ReconnectProof.size());
}

void TDataConnection::HandleLogout() {
  Log(TLogType::Information, CatLogout, "Logout", CurrentCode);
  Server.RemoveSession(Bound->SessionId);  // gives the login back
  UnbindSession();
  NoReply();
}

void TDataConnection::EndConnection() {
  Log(TLogType::Information, CatClosed, "Connection closed");
  if (Bound) Server.DisconnectSession(Bound->SessionId, this);
}

}  // namespace brisel
