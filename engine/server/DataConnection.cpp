/*
 * Carries one data connection through its life: a connect gives it a session without a user, a
 * login puts a user on that session, and a logout or the connection's end takes the two apart. In
 * the connect and login handlers the first check that fails answers and returns, so the order of
 * the checks decides which refusal a client sees. The sessions themselves live in the server's
 * list, reached from here through Bound and Session().
 */
#include "engine/lib/EngineError.h"
#include "engine/server/Connection.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/ProtocolCodes.h"

namespace brisel {

namespace {

constexpr std::uint8_t CatConnect = 3, CatClosed = 5, CatLogout = 7, CatBlocked = 10, CatLimits = 11,
                       CatInvalidLogin = 12, CatLoginsRefused = 13, CatEncryption = 16, CatVersion = 17;

}  // namespace

void TDataConnection::HandleConnect() {
  if (!StartConnect(CatVersion)) return;
  if (Server.Settings().EncryptedOnly && !Encrypted())
    return Reject(BRISEL_REMOTEENCRYPTREQ, CatEncryption, "Connection rejected, encrypted connection required");
  if (!SealedAsRequired(false))
    return Reject(BRISEL_REMOTEENCRYPTREQ, CatEncryption, "Connection rejected, sealed connection required");
  // Only connected sessions with a user count here. With a limit of 10 and 9 logged in, two
  // connects can both pass and get sessions; the second login is then refused by SetSessionUser.
  if (!Server.CanAcceptConnection())
    return Reject(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max connections reached");
  if (!Server.Config().IsAddressAllowed(ClientAddress()))
    return Reject(BRISEL_REMOTEADDRESSBLOCK, CatBlocked, "Connection rejected, address is blocked");
  // The limit is checked again and taken in one step: a racing connect
  // may have taken the last place since.
  auto session = Server.TryAddSession(*this);
  if (!session) return Reject(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max connections reached");
  Log(TLogType::Information, CatConnect, "Connection accepted", CurrentCode);
  ReplyConnected(session->SessionId);
}

void TDataConnection::HandleReconnect() {
  ServeReconnect({.Subject = "Re-connection",
                  .EncryptionRequired = Server.Settings().EncryptedOnly,
                  .EncryptionCategory = CatEncryption,
                  .Admin = false});
}

void TDataConnection::HandleLogin() {
  const auto login = ReadLogin();
  if (!login) return;
  if (RefuseLockedOut(login->User)) return;
  // Only a wrong user name or password waits.
  if (Server.Config().GetSettings().LoginsSuspended)
    return RefuseLogin(BRISEL_REMOTENOLOGIN, CatLoginsRefused, "Login denied", login->User, false);
  // If this stays empty, SetSessionUser gives the session a random reconnect proof instead.
  std::optional<TProof> secret;
  if (!CheckCredentials(*login, secret))
    return RefuseLogin(BRISEL_REMOTEINVLOGIN, CatInvalidLogin, "Invalid login", login->User, true);
  if (!Server.Config().UserConnect(login->User))
    return RefuseLogin(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max user connections reached",
                       login->User, false);
  if (!Server.SetSessionUser(*Session(), login->User, secret)) {
    // UserConnect has already counted this login, but the session has no user name yet, so Detach
    // would not give the count back.
    Server.Config().UserDisconnect(login->User);
    RefuseLogin(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max connections reached", login->User, false);
    return CloseAfterReply();
  }
  AcceptLogin("Login", secret);
}

void TDataConnection::HandleLogout() {
  Log(TLogType::Information, CatLogout, "Logout", CurrentCode);
  // Comes before the unbinding because the session's number is read from Bound.
  Server.RemoveSession(Bound->SessionId);  // gives the login back
  UnbindSession();
  NoReply();
}

std::shared_ptr<TMemoryBudget> TDataConnection::ReceiveBudget() {
  TServerSession* session = Session();
  if (!Authenticated() || session == nullptr) return nullptr;
  // The limits as the configuration has them now.
  const std::shared_ptr<TMemoryBudget> budget = Server.MemoryBudgetOf(*session);
  // The parent of the session's budget is its user's, so all sessions of one user share it.
  return budget ? budget->Parent() : nullptr;
}

void TDataConnection::RequestServed() {
  TServerSession* session = Session();
  if (session == nullptr) return;
  // What a free kept waits for the request that has come after it.
  if (CurrentCode == REQUEST_FREESTMTNOREPLY && NextRequestArrived()) return;
  session->Freed.clear();
}

void TDataConnection::EndConnection() {
  // A logged-in session outlives its connection, and would keep these objects while it waits for a
  // reconnect.
  if (TServerSession* session = Session()) session->Freed.clear();
  Log(TLogType::Information, CatClosed, "Connection closed");
  // Passing this connection leaves the session alone if another connection has since taken it
  // over.
  if (Bound) Server.DisconnectSession(Bound->SessionId, this);
}

}  // namespace brisel
