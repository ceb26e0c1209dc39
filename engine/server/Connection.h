// One client connection of the database server, served on a thread of its
// own: it reads one request message at a time, checks, deciphers and
// decompresses it, hands it to the port's dispatcher, and sends the reply
// (compressed and enciphered as the client asked) before it reads the next.
//
//   request loop:  receive (time-limited) -> decode -> DispatchRequest ->
//                  send reply (not for a ping) -> back to receive
//
// A handler reads its fields through Request(), writes its reply through
// Reply() and sets ReplyCode; an exception it raises becomes an error reply
// (the engine error's code and context, 11279 for any other exception).
// The first request and its reply always travel unenciphered. A message
// whose start is not one of ours, that does not arrive whole in time, or
// that does not decode ends the connection without a reply.
//
// Everything here belongs to the connection's thread, except Disconnect,
// which any thread may call to end the connection (its thread then sees
// the end and cleans up).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/server/DataServer.h"
#include "engine/wire/MessageReceiver.h"
#include "engine/wire/SealedTraffic.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

class TConnection {
 public:
  // A TLS stream does its handshake when Run starts.
  TConnection(TDataServer& server, std::unique_ptr<TNetStream> socket);
  virtual ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // The connection loop; returns when the connection has ended.
  void Run();
  // Ends the connection; safe from any thread.
  void Disconnect();

  // How many handlers below the request being served wait for a callback's
  // answer.
  int CallbackDepth() const { return WaitingHandlers; }
  const std::string& ClientAddress() const { return Address; }
  const std::string& ClientIdentity() const { return Identity; }
  std::uint32_t ClientThreadId() const { return ClientThread; }
  std::int64_t ClientVersion() const { return Version; }
  bool Encrypted() const { return WantsCipher; }
  // The form of this connection's traffic, as its connect or reconnect
  // asked for it (a TLS connection counts as sealed under the login's
  // keys).
  TSealForm SealForm() const { return OverTls ? TSealForm::LoginKeys : Form; }
  std::int32_t ThreadId() const { return Id; }
  // Whether a login (or a reconnect to a logged-in session) succeeded on
  // this connection; until then it must log in within the login wait, and
  // its messages and its log entries are limited.
  bool Authenticated() const { return LoggedIn; }
  // The session bound to this connection (set by the server's session
  // operations, under their lock).
  void BindSession(std::shared_ptr<TBaseSession> session) { Bound = std::move(session); }
  void UnbindSession() { Bound.reset(); }

 protected:
  // The order both ports take requests in: a ping, a connect or a
  // reconnect at any time; a login once a connect bound a session; logout
  // and the port's own requests (HandleRequest, false for a code it does
  // not serve) once it is logged in. Anything else is an invalid request.
  void DispatchRequest(std::uint16_t code);
  virtual void HandleConnect() = 0;
  virtual void HandleReconnect() = 0;
  virtual void HandleLogin() = 0;
  virtual void HandleLogout() = 0;
  virtual bool HandleRequest(std::uint16_t code) = 0;
  virtual void EndConnection() {}
  // A request and what it served meanwhile (its reply sent) are done.
  virtual void RequestServed() {}
  // Whether the client's next request is here already, all of it.
  bool NextRequestArrived() const { return Receiver.HasWholeHeld(); }
  // The budget the messages on their way to the port are charged to (null:
  // none).
  virtual std::shared_ptr<TMemoryBudget> ReceiveBudget() { return nullptr; }

  // A refused connect or reconnect: logged as a warning, replied with
  // replyCode, and the connection closed after the reply.
  void Reject(std::uint16_t replyCode, std::uint8_t category, const std::string& text, std::uint32_t sessionId = 0);
  // The reply of an accepted connect.
  void ReplyConnected(std::uint32_t sessionId);
  // How a port's reconnect differs: the subject its log texts begin with
  // ("Re-connection"), whether only an enciphered connection may come back
  // (and the log category of its refusal), whether the server's connection
  // limit applies, and how a session of the port is put back on this
  // connection.
  struct TReconnectRules {
    const char* Subject;
    bool EncryptionRequired;
    std::uint8_t EncryptionCategory;
    // The admin port's: its sessions are taken up from the admin list and
    // count against no connection limit.
    bool Admin;
  };
  // Puts the session a reconnect names back on this connection when its
  // proof, process and thread match and it asks for a form no weaker than
  // the session's, waiting up to the server's reconnect wait while the
  // session's old connection still holds it.
  void ServeReconnect(const TReconnectRules& rules);
  // A login request's block, deciphered; nothing (the invalid-request reply
  // set) when the session is logged in already. A login with the challenge
  // holds its 16-byte proof where an older client's holds the password.
  struct TLogin {
    std::string User;
    std::string Password;
    bool Parsed = false;
    bool WithChallenge = false;
  };
  std::optional<TLogin> ReadLogin();
  // Whether the login's user and password (or proof) hold. A login with the
  // challenge gives the session's reconnect secret; one without holds only
  // while the configuration accepts such logins.
  bool CheckCredentials(const TLogin& login, std::optional<TProof>& secret);
  // A refused login, logged with the user it named; a slow one waits as
  // the address's refused logins ask.
  void RefuseLogin(std::uint16_t replyCode, std::uint8_t category, const char* text, const std::string& user,
                   bool slow);
  // A login from an address locked out by its refused logins: refused at
  // once, whatever its password, and the connection closed. False when
  // the address may log in.
  bool RefuseLockedOut(const std::string& user);
  // An accepted login (its session's user set): logged with text and,
  // without the challenge (no secret), replied with the session's reconnect
  // proof. Traffic sealed under the login's keys takes them from the
  // message after this reply on.
  void AcceptLogin(const char* text, const std::optional<TProof>& secret);
  // The connection is logged in (a login or a reconnect).
  void MarkLoggedIn();

  TFieldReader& Request() { return *Reader; }
  TFieldWriter& Reply() { return Writer; }
  void SetReplyCode(std::uint16_t code) { ReplyCode = code; }
  void CloseAfterReply() { CloseAfter = true; }
  // No reply is sent for the request being served (a ping, a logout).
  void NoReply() { SkipReply = true; }
  // The invalid-request reply (11308), without a log entry.
  void InvalidRequest();
  // Raises the engine error code with a context.
  [[noreturn]] void Refuse(std::uint16_t code, const TErrorNames& names = {});
  void Log(TLogType type, std::uint8_t category, std::string message, std::uint16_t request = 0,
           std::string userName = {}, std::uint32_t sessionId = 0);
  std::string UserName() const;
  std::uint32_t SessionId() const;
  // Deciphers a login block with this connection's key, whatever the
  // connection's encryption.
  void DecipherBlock(std::vector<std::uint8_t>& block);
  // Reads the connect fields common to both ports.
  void ReadClientFields(bool withSessionId, std::uint32_t& sessionId);
  // Reads the wish for sealed traffic that follows a connect's fields (or a
  // reconnect's number): a field, true, for sealed traffic, and a further
  // one, true, for the login's keys. It sets the connection's form: sealed
  // as asked when the connection is enciphered and canSeal, else enciphered
  // or plain.
  void ReadSealWish(bool canSeal);
  // Whether the configuration's SealedOnly lets the connection go on: it is
  // off, the connection runs over TLS, or it is sealed under the login's
  // keys by a reconnect or by a client whose login proves that form.
  bool SealedAsRequired(bool reconnect) const;
  // The start of a connect on either port: its fields read, and a second
  // handshake or a client of another major version refused (the version
  // logged under versionCategory). False when refused.
  bool StartConnect(std::uint8_t versionCategory);
  // When the connection's wish made it sealed (ReadSealWish), replies that
  // its traffic is sealed from the next message on under the keys binding
  // makes (a field, true). Under the login's keys, it is told so (a further
  // field, true): its keys then hold the session's secret, at once when the
  // secret is known (a reconnect's), else from the message after its
  // login's reply.
  void SealIfAsked(std::span<const std::uint8_t> binding, const std::optional<TProof>& secret);
  // Sleeps for ms unless the connection ends first.
  void Pause(int ms);
  // Sends a server callback of kind in place of the reply, its fields
  // written by write. With an answer wanted, the connection is served
  // (other requests answered as usual) until the client's callback response
  // arrives; its fields are then read through the reader answered. Nothing
  // (the caller's default answer applies) when the connection has ended,
  // the send failed or the wait ended without a response. Raises 11285
  // with the client's message when the client answers that its handler
  // failed. The reply being built is put aside meanwhile and comes back
  // whatever happens.
  std::optional<TFieldReader> ServerCallback(std::uint16_t kind, const std::function<void(TFieldWriter&)>& write,
                                             bool wantAnswer);
  // The same for one of the callback types (CallbackMessages.h).
  template <class TCallback>
  std::optional<TFieldReader> ServerCallback(const TCallback& callback, bool wantAnswer) {
    return ServerCallback(
        TCallback::Kind, [&](TFieldWriter& w) { callback.Write(w); }, wantAnswer);
  }

  TDataServer& Server;
  std::shared_ptr<TBaseSession> Bound;
  std::uint16_t CurrentCode = 0;

 private:
  // 0 nothing arrived in time (or the login wait is over), 1 a whole
  // message, 2 malformed, too large or cut off.
  int ReceiveRequest(std::vector<std::uint8_t>& bytes);
  void ProcessRequest(std::vector<std::uint8_t> bytes);
  TDecodedMessage Decode(std::vector<std::uint8_t> bytes);
  void Serve(TDecodedMessage message);
  void SendErrorReply(const std::exception& error);
  void WriteErrorFields(const TErrorNames& names, const std::string& message);
  bool SendReply();
  // The stream's handshake within the login wait; a failure is logged.
  bool StartStream();

  std::unique_ptr<TNetStream> Socket;
  // Keeps what arrived past a request's end for the next one.
  TMessageReceiver Receiver;
  const std::chrono::steady_clock::time_point Accepted = std::chrono::steady_clock::now();
  bool LoggedIn = false;
  // The server's count of this socket (under its peer lock): counted, and
  // listed among the connections not logged in.
  bool Counted = false;
  bool Listed = false;
  std::list<TConnection*>::iterator Awaiting;
  // Listed among those that have not sent a whole message yet (under the
  // server's peer lock), and whether this thread has told the server it has.
  bool Silent = false;
  std::list<TConnection*>::iterator SilentAt;
  bool HeardFrom = false;
  std::unique_ptr<TCipherContext> KeyContext;
  std::unique_ptr<TSealedTraffic> Sealed;
  // Sealed under the login's keys: a login must then be bound to the
  // challenge, and its acceptance puts the keys it makes here until its
  // reply has gone.
  bool SealedByLogin = false;
  std::unique_ptr<TSealedTraffic> LoginSealed;
  // Sent in the connect reply; a login on this connection is bound to it.
  const TChallenge Challenge = NewRandomProof();
  // The connect's request and reply, which a login from
  // FirstWithBoundTranscript on proves it saw as the server did.
  TProof Transcript{};
  TSealForm Form = TSealForm::Plain;
  bool OverTls = false;
  std::string Address;
  std::string Identity;
  std::uint32_t ClientThread = 0;
  std::int64_t Version = 0;
  bool WantsCipher = false;
  bool FirstMessage = true;
  bool CloseAfter = false;
  bool SkipReply = false;
  std::uint8_t ReplyLevel = 0;
  std::int32_t Id;
  std::optional<TFieldReader> Reader;
  std::vector<std::uint8_t> Payload;
  TFieldWriter Writer;
  std::uint16_t ReplyCode = 0;
  std::vector<std::uint8_t> CallbackAnswer;
  // How many handlers wait for a callback's answer; while one does, the
  // requests served meanwhile may not free what it works on.
  int WaitingHandlers = 0;
  // Frees without a reply that came while a handler waited: the statement
  // may be the one that waits, so each is served once no handler waits.
  std::vector<TDecodedMessage> HeldFrees;

  friend class TDataServer;
  friend class TAdminConnection;
  friend class TDataConnection;
};

struct TGrantKind;
struct TRemoval;

// The admin port's connection: handshake, administrator login and the
// administration requests.
class TAdminConnection final : public TConnection {
 public:
  using TConnection::TConnection;

 protected:
  void HandleConnect() override;
  void HandleReconnect() override;
  void HandleLogin() override;
  void HandleLogout() override;
  bool HandleRequest(std::uint16_t code) override;
  void EndConnection() override;

 private:
  TAdminSession* Session() const { return static_cast<TAdminSession*>(Bound.get()); }

  // One per administration request, or per group of requests that read
  // the same fields (an add and a modify); each reads its request and
  // writes its reply.
  void NeedName(std::uint16_t errorCode, const std::string& name);
  void SetUser(std::uint16_t code);
  void Remove(const TRemoval& removal);
  void GetUser();
  void SetDatabase(std::uint16_t code);
  void GetDatabase();
  void SetProcedure(std::uint16_t code);
  void GetProcedure();
  void Grant(std::uint16_t code, const TGrantKind& kind);
  void GrantUserNames(const TGrantKind& kind);
  void SetEvent(std::uint16_t code);
  void GetEvent();
  void ModifyConfig();
  void GetConfig();
  void GetSessionInfo(std::int32_t index);
};

// The data port's connection: handshake, login and logout; the requests of
// a logged-in session go to TDataRequests (DataRequests.h).
class TDataConnection final : public TConnection {
 public:
  using TConnection::TConnection;

 protected:
  void HandleConnect() override;
  void HandleReconnect() override;
  void HandleLogin() override;
  void HandleLogout() override;
  bool HandleRequest(std::uint16_t code) override;
  void EndConnection() override;
  void RequestServed() override;
  // The logged-in session's user's (with the server's above it).
  std::shared_ptr<TMemoryBudget> ReceiveBudget() override;

 private:
  TServerSession* Session() const { return static_cast<TServerSession*>(Bound.get()); }

  friend class TDataRequests;
  friend class TCursorRequests;
};

}  // namespace brisel
