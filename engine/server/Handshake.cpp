// What both ports do before a session's own requests: the order requests
// are taken in, the connect reply, the reconnect with its proof and the
// login. The ports differ in their texts, their checks and the session
// lists they use; those come from the port's connection.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/server/Connection.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/SessionMessages.h"

namespace brisel {

namespace {

constexpr std::uint8_t CatReconnect = 4, CatLogin = 6, CatSessionNotFound = 9, CatBlocked = 10, CatLimits = 11;

// The login block is a length byte and the user name, a length byte and
// the password, padded; lengths that point past the end make it invalid.
bool ParseLoginBlock(const std::vector<std::uint8_t>& block, std::string& user, std::string& password) {
  std::size_t at = 0;
  auto text = [&](std::string& out) {
    if (at >= block.size()) return false;
    const std::size_t n = block[at++];
    // The subtraction cannot wrap, since at is at most the block size here. In a 6-byte block with
    // a 3-byte user name, the password's length is read at 4; a length of 2 exceeds the 1 byte
    // left and fails.
    if (n > block.size() - at) return false;
    out.assign(reinterpret_cast<const char*>(block.data() + at), n);
    at += n;
    return true;
  };
  return text(user) && text(password);
}

}  // namespace

// The checks form stages: ping, reconnect and connect need no session, login needs a bound one,
// and later requests need its user name set. ReadLogin uses Bound without testing it, so login
// must stay below that check.
void TConnection::DispatchRequest(std::uint16_t code) {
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
  if (!HandleRequest(code)) InvalidRequest();
}

void TConnection::Reject(std::uint16_t replyCode, std::uint8_t category, const std::string& text,
                         std::uint32_t sessionId) {
  Log(TLogType::Warning, category, text, CurrentCode, {}, sessionId);
  SetReplyCode(replyCode);
  CloseAfterReply();
}

// The transcript covers the written reply, so it is taken after Write. Newer clients' login proofs
// are computed over it.
void TConnection::ReplyConnected(std::uint32_t sessionId) {
  // Older clients read no further than the tag.
  TConnectReply{.SessionId = sessionId, .ServerVersion = ServerVersion, .Tag = "BriselVCLCS", .Challenge = Challenge}
      .Write(Reply(), ClientVersion());
  SealIfAsked(Challenge, std::nullopt);
  Transcript = TranscriptOf(Payload, Reply().Payload());
}

bool TConnection::StartConnect(std::uint8_t versionCategory) {
  std::uint32_t unused = 0;
  ReadClientFields(false, unused);
  if (Bound) {
    InvalidRequest();  // one handshake per connection
    return false;
  }
  ReadSealWish(true);
  // Integer division drops the last four digits: 40000 to 49999 give 4 and pass, 50000 gives 5 and
  // is refused.
  if (ClientVersion() / 10000 != 4) {
    Reject(BRISEL_REMOTEVERSION, versionCategory, "Connection rejected, incorrect client version");
    return false;
  }
  return true;
}

void TConnection::ServeReconnect(const TReconnectRules& rules) {
  std::uint32_t sessionId = 0;
  ReadClientFields(true, sessionId);
  TReconnectClaim claim;
  // Proof and counter are optional; a request that ends early leaves the counter without a value,
  // which rules out sealing further down.
  if (!Request().AtEnd()) Request().Fixed(claim.Proof.data(), claim.Proof.size());
  if (!Request().AtEnd()) claim.Counter = Request().Int64();
  // A number and proof a reconnect shows only once bind its connection.
  std::vector<std::uint8_t> binding(claim.Proof.begin(), claim.Proof.end());
  binding.resize(binding.size() + 8);
  StoreInt64(&binding[claim.Proof.size()], claim.Counter.value_or(0));
  if (Bound) return InvalidRequest();
  // Only a reconnect with a number is sealed.
  ReadSealWish(claim.Counter.has_value());
  claim.Form = SealForm();
  const std::string subject = rules.Subject;
  auto reject = [&](std::uint16_t replyCode, std::uint8_t category, const std::string& text) {
    Reject(replyCode, category, text, sessionId);
  };
  // These checks run before the session is looked up, so their refusals are the same whether or
  // not it exists.
  if (rules.EncryptionRequired && !Encrypted())
    return reject(BRISEL_REMOTEENCRYPTREQ, rules.EncryptionCategory,
                  subject + " rejected, encrypted connection required");
  if (!SealedAsRequired(true))
    return reject(BRISEL_REMOTEENCRYPTREQ, rules.EncryptionCategory, subject + " rejected, sealed connection required");
  if (!rules.Admin && !Server.CanAcceptConnection())
    return reject(BRISEL_REMOTEMAXCONNECT, CatLimits, subject + " rejected, max connections reached");
  if (!Server.Config().IsAddressAllowed(ClientAddress()))
    return reject(BRISEL_REMOTEADDRESSBLOCK, CatBlocked, subject + " rejected, address is blocked");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Server.Limits().ReconnectWaitMs);
  // Only a busy session is tried again. The attempt precedes the clock check, so there is at least
  // one even with a wait of 0. With 500 ms and quick attempts, they fall at about 0, 200, 400 and
  // 600 ms, and the last one gives up.
  for (;;) {
    TDataServer::TReattach result = TDataServer::TReattach::NotFound;
    const bool reattached = rules.Admin ? Server.ReattachAdminSession(*this, sessionId, claim, result) != nullptr
                                        : Server.ReattachSession(*this, sessionId, claim, result) != nullptr;
    if (reattached) {
      MarkLoggedIn();
      if (claim.Counter) SealIfAsked(binding, Bound->ReconnectProof);
      Log(TLogType::Information, CatReconnect, subject + " accepted", CurrentCode);
      return;
    }
    if (result == TDataServer::TReattach::UserLimit)
      return reject(BRISEL_REMOTEMAXCONNECT, CatLimits, "Connection rejected, max user connections reached");
    if (result == TDataServer::TReattach::Weaker)
      return reject(BRISEL_REMOTEENCRYPTREQ, rules.EncryptionCategory,
                    subject + " rejected, the session's connection was sealed");
    if (result == TDataServer::TReattach::Full)
      return reject(BRISEL_REMOTEMAXCONNECT, CatLimits, subject + " rejected, max connections reached");
    // A session still busy at the deadline is answered like one not found. RefusedLogin is told of
    // the failure without a user name, and its result sets the pause before the reply.
    if (result != TDataServer::TReattach::Busy || std::chrono::steady_clock::now() >= until) {
      Pause(Server.RefusedLogin(ClientAddress(), {}));
      return reject(BRISEL_REMOTECONNECT, CatSessionNotFound, subject + " rejected, session not found");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// No value means the reply is already settled. A block that does not parse comes back with Parsed
// false, for CheckCredentials to turn down.
std::optional<TConnection::TLogin> TConnection::ReadLogin() {
  auto request = ReadMessage<TLoginRequest>(Request());
  if (!request.LengthAgrees) Refuse(BRISEL_REMOTEINVREQUEST);
  if (!Bound->UserName.empty()) {  // already logged in
    InvalidRequest();
    return std::nullopt;
  }
  DecipherBlock(request.Block);
  TLogin login;
  login.Parsed = ParseLoginBlock(request.Block, login.User, login.Password);
  login.WithChallenge = request.WithChallenge;
  // With the challenge, the password field carries a proof. Its size must match exactly, because
  // CheckCredentials copies it whole into a fixed-size TProof and a longer one would run past the
  // end.
  if (login.WithChallenge && login.Password.size() != TProof().size()) login.Parsed = false;
  return login;
}

// Sets secret only when a challenge proof matches, which is how AcceptLogin tells the two kinds of
// login apart. An unknown user, an invalid block and a wrong proof all give the same false.
bool TConnection::CheckCredentials(const TLogin& login, std::optional<TProof>& secret) {
  if (!login.Parsed) return false;
  // Traffic sealed under the login's keys needs the secret of a bound
  // login.
  if (!login.WithChallenge)
    return !SealedByLogin && Server.Config().NetworkLimits().AcceptUnboundLogins != 0 &&
           Server.Config().CheckLogin(login.User, login.Password);
  TConfigUser user;
  if (!Server.Config().GetUser(login.User, user)) return false;
  TProof shown;
  std::copy(login.Password.begin(), login.Password.end(), shown.begin());
  // Both forms are computed from the stored password, the challenge and the user name; from
  // FirstWithBoundTranscript on, the connect transcript is covered too, so a proof fails if the
  // two sides saw different connect bytes.
  const TProof expected = Version >= FirstWithBoundTranscript
                              ? LoginProofOf(user.Password, Challenge, login.User, Transcript)
                              : LoginProofOf(user.Password, Challenge, login.User);
  if (!SameProof(expected, shown)) return false;
  secret = ReconnectSecretOf(user.Password, Challenge, login.User);
  return true;
}

// Unlike Reject, this does not close the connection. With slow, the pause comes before the reply
// code is set.
void TConnection::RefuseLogin(std::uint16_t replyCode, std::uint8_t category, const char* text, const std::string& user,
                              bool slow) {
  Log(TLogType::Warning, category, text, CurrentCode, user);
  if (slow) Pause(Server.RefusedLogin(ClientAddress(), user));
  SetReplyCode(replyCode);
}

bool TConnection::RefuseLockedOut(const std::string& user) {
  if (!Server.LockedOut(ClientAddress())) return false;
  Log(TLogType::Warning, CatLogin, "Login denied, address locked out after refused logins", CurrentCode, user);
  SetReplyCode(BRISEL_REMOTENOLOGIN);
  CloseAfterReply();
  return true;
}

void TConnection::AcceptLogin(const char* text, const std::optional<TProof>& secret) {
  MarkLoggedIn();
  Server.AcceptedLogin(ClientAddress());
  Log(TLogType::Information, CatLogin, text, CurrentCode);
  // The secret of a login with the challenge never travels; a proof made
  // with it shows the client that the server saw the same connect.
  TLoginReply reply;
  // Without a secret the reply carries the session's reconnect proof; with one and an older
  // version, the proof field stays as TLoginReply initialises it.
  if (!secret)
    reply.Proof = Bound->ReconnectProof;
  else if (Version >= FirstWithBoundTranscript)
    reply.Proof = ServerLoginProofOf(*secret, Transcript);
  reply.Write(Reply());
  // These keys are derived from the secret, so a login without the challenge never gets them.
  if (Sealed && SealedByLogin && secret)
    LoginSealed = std::make_unique<TSealedTraffic>(
        Server.Engine(), SealKeysOf(Server.EncryptionKey(), Challenge, *secret), TSealEnd::Server);
}

}  // namespace brisel
