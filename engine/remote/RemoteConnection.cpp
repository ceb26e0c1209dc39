#include "engine/remote/RemoteConnection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/AdminMessages.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/LoginProof.h"
#include "engine/wire/MessageReceiver.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/SealedTraffic.h"
#include "engine/wire/SessionMessages.h"
#include "engine/wire/StatementMessages.h"
#include "engine/wire/TableMessages.h"
#include "engine/wire/WireMessage.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/TlsStream.h"

namespace brisel {

namespace {

constexpr int LoginAttempts = 3;
constexpr std::size_t ProofSize = 16;
// Statement runs kept for the next request: sent on their own once this
// many, or this many bytes, wait.
constexpr std::size_t MaxDeferredRuns = 4096;
constexpr std::size_t MaxDeferredBytes = 4 << 20;
// Requests sent without waiting for their replies: once this many replies
// wait to be read, the next is sent after reading them, so that the
// server is never held up writing replies nobody reads.
constexpr std::size_t MaxUnreadReplies = 64;
// A request posted without a reply waits this long at most for the next
// request to go with it, and then goes on its own.
constexpr auto PostWait = std::chrono::milliseconds(2);

// The same four bytes in every connect and reconnect of this program.
std::uint32_t ClientTag() {
  static const std::uint32_t tag = [] {
    std::random_device random;
    return static_cast<std::uint32_t>(random());
  }();
  return tag;
}

// The transport failed: nothing was sent whole, or no whole reply came.
struct ELinkFailure {
  bool Sent;  // the whole request had gone out
};

// Whether a request may be sent again when its reply did not come.
enum class TKind { Read, Change };

// The fields of a request of one value (a database's handle, a password);
// a request on a database goes on with its own message after the handle.
template <class T>
TFieldWriter ValueRequest(T value) {
  TFieldWriter w;
  TValueMessage<T>{std::move(value)}.Write(w);
  return w;
}

// The value of a reply of one value.
template <class T>
T ReplyValue(std::span<const std::uint8_t> payload) {
  TFieldReader r(payload);
  return ReadMessage<TValueMessage<T>>(r).Value;
}

}  // namespace

struct TRemoteConnection::TState {
  TState(TDataSession& session, TRemoteSettings settings) : Session(session), Settings(std::move(settings)) {}

  TDataSession& Session;
  TRemoteSettings Settings;
  mutable std::recursive_mutex CallLock;
  std::unique_ptr<TNetStream> Socket;
  // What arrived past a reply's end (nothing, for a server that answers
  // each request once); dropped with the connection.
  TMessageReceiver Receiver;
  // Made at the first TLS connection, kept for the reconnects.
  std::shared_ptr<TTlsContext> Tls;
  std::unique_ptr<TCipherContext> Key;
  bool Connecting = false;
  bool IsLoggedIn = false;
  bool StopAsking = false;
  // Disconnected for good (the session ends): no request reconnects.
  bool Ended = false;
  std::uint32_t SessionId = 0;
  std::int64_t Version = 0;
  std::array<std::uint8_t, ProofSize> Proof{};
  bool HasProof = false;
  // The connection's challenge, when the server sent one; a login bound to
  // it leaves Proof the reconnect secret both ends derived, which a
  // reconnect binds to a number above the last it used.
  TChallenge Challenge{};
  bool HasChallenge = false;
  bool ProofIsSecret = false;
  std::int64_t LastReconnect = 0;
  // The connect's request and reply as this end saw them, which the login
  // to a server from FirstWithBoundTranscript on proves.
  TProof Transcript{};
  // The connection's sealed traffic, when the server agreed to it; under
  // the login's keys, a connect's keys change once its login is accepted.
  std::unique_ptr<TSealedTraffic> Sealed;
  bool SealedByLogin = false;
  // The session's login was sealed under its keys: every reconnect must be.
  bool SessionSealed = false;

  // The ping thread waits on Wake for its interval or its end.
  std::thread PingThread;
  std::mutex PingLock;
  std::condition_variable Wake;
  bool PingStop = false;
  bool PingEnabled = false;

  // Set while the ping thread sends: the session's events belong to the
  // session's own thread, and a ping is no work of its owner's.
  bool Quiet = false;

  // Statement runs whose replies nobody reads, by the database they run
  // in, in the order they were made; and per database the error of a
  // sent batch of them that its commit has yet to raise.
  struct TDeferredRun {
    std::uint32_t Handle;
    std::vector<std::uint8_t> Payload;
  };
  std::vector<TDeferredRun> Deferred;
  std::size_t DeferredBytes = 0;
  std::map<std::uint32_t, std::exception_ptr> DeferredFailures;

  // Replies to requests sent without waiting (Post) that the connection
  // has yet to deliver, ahead of the next request's.
  std::size_t Unread = 0;
  // The posted requests the server is not known to have served, in order:
  // the first SentPosts went on this connection, the others go ahead of
  // the next request. The reply to a request sent after them shows that
  // they were served (the server serves a connection's requests in turn);
  // until one comes, a connection that ends may have taken them with it
  // unserved (its server drops what it has not read once the session is
  // taken up again), so the reconnect sends them again. A free sent twice
  // finds its handle dead the second time, and a handle is not given again
  // before its slot has been used a great many times.
  struct TPosted {
    std::uint16_t Code;
    std::vector<std::uint8_t> Payload;
    bool Answered;
  };
  std::vector<TPosted> Posted;
  std::size_t SentPosts = 0;
  // Set while a request waits for its reply: a request posted meanwhile
  // (by a callback's handler) goes after that reply, not into the
  // server's wait, where an older server refuses a free.
  int Replying = 0;

  TDataEngine& Engine() const { return Session.Engine(); }
  std::string ServerName() const { return Settings.Host.empty() ? Settings.Address : Settings.Host; }
  bool IsConnected() const { return Socket && Socket->Connected(); }

  [[noreturn]] void Lost() {
    CloseSocket();
    RaiseError(BRISEL_REMOTECOMMLOST, {.RemoteName = ServerName()});
  }

  void CloseSocket() {
    Receiver.Clear();
    Unread = 0;
    SentPosts = 0;
    if (!Socket) return;
    Socket->Shutdown();
    Socket.reset();
    Trace({.Kind = TTraceKind::Disconnect});
  }

  // --- what the session's events are told

  void Trace(TTraceRecord record) {
    const TRemoteTraceHandler& handler = Session.RemoteTraceHandler();
    if (!Settings.Trace || !handler || Quiet) return;
    record.DateTime = LocalNow();
    record.Encryption = Settings.Encryption;
    record.Compression = Settings.Compression;
    record.Host = Settings.Host;
    record.Address = Settings.Address;
    record.Port = Settings.Port;
    record.User = Settings.User;
    handler(record);
  }

  // Progress of one message in transfer: (0, 0) at its start, then each
  // time the share done has grown by the session's progress step, and
  // (total, 100) at its end.
  class TProgress {
   public:
    TProgress(const TState& state, const TRemoteProgressHandler& handler, std::size_t total)
        : Handler(state.Quiet ? Unset() : handler), Total(total), Step(state.Session.GetProgressStepPercent()) {
      if (Handler) Handler(0, 0);
    }
    void Done(std::size_t bytes) {
      if (!Handler || bytes >= Total) return;
      const auto percent = static_cast<std::uint16_t>(bytes * 100 / Total);
      if (percent < Last + Step) return;
      Last = percent;
      Handler(static_cast<std::int32_t>(bytes), percent);
    }
    void End() {
      if (Handler) Handler(static_cast<std::int32_t>(Total), 100);
    }

   private:
    static const TRemoteProgressHandler& Unset() {
      static const TRemoteProgressHandler none;
      return none;
    }
    const TRemoteProgressHandler& Handler;
    std::size_t Total;
    unsigned Step;
    unsigned Last = 0;
  };
  static constexpr std::size_t TransferPiece = 65536;

  // --- the socket

  void OpenSocket(TTraceKind kind) {
    CloseSocket();
    Sealed.reset();
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<TTcpSocket> socket = TTcpSocket::Connect(ServerName(), Settings.Port, Settings.TimeoutMs);
    if (!socket) RaiseError(BRISEL_REMOTECONNECT, {.RemoteName = ServerName()});
    if (Settings.Tls) {
      std::string failure;
      if (!Tls) Tls = TTlsContext::ForClient(Settings.TlsAuthorityFile, failure);
      std::unique_ptr<TTlsStream> stream;
      if (Tls) stream = std::make_unique<TTlsStream>(std::move(socket), *Tls, TTlsRole::Client, ServerName());
      if (!stream || !stream->Handshake(Settings.TimeoutMs, failure))
        RaiseError(BRISEL_REMOTECONNECT, {.RemoteName = ServerName(), .ErrorMessage = failure});
      Socket = std::move(stream);
    } else {
      Socket = std::move(socket);
    }
    Trace({.Kind = kind,
           .ElapsedMs = static_cast<std::int32_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                   .count())});
    try {
      Key = Engine().CryptoInit(EncryptionKey());
    } catch (...) {
      CloseSocket();
      RaiseError(BRISEL_REMOTECONNECT, {.RemoteName = ServerName()});
    }
  }

  TMD5Digest EncryptionKey() const { return MD5DigestOfString(Settings.EncryptionPassword.substr(0, 255)); }
  TCipherContext* TrafficCipher() const { return Settings.Encryption && !Connecting && !Sealed ? Key.get() : nullptr; }
  TSealedTraffic* Seal() const { return Connecting ? nullptr : Sealed.get(); }
  // What an enciphered connection's handshake asks for: sealed traffic,
  // under the login's keys.
  void AskToSeal(TFieldWriter& w) const {
    w.Boolean(Settings.Encryption);
    w.Boolean(Settings.Encryption);
  }
  // Seals the connection as the handshake reply agrees (a field, true; and
  // a further one, true, for the login's keys), under the keys binding and
  // secret (when known) make. The reply itself is not authenticated: its
  // agreement holds when proven, by the login of a server from
  // FirstWithBoundTranscript on, or by a reconnect's keys. An enciphered
  // connection whose reply does not agree to the login's keys, or whose
  // agreement cannot be proven, goes no further unless the settings accept
  // that; a session whose login was sealed under its keys is taken up in no
  // other form, whatever they say.
  void SealIfAgreed(TFieldReader* reply, std::span<const std::uint8_t> binding, const std::optional<TProof>& secret,
                    bool provable) {
    const bool sealed = reply != nullptr && !reply->AtEnd() && reply->Boolean();
    SealedByLogin = sealed && !reply->AtEnd() && reply->Boolean();
    const bool held = SealedByLogin && provable;
    if ((SessionSealed && !SealedByLogin) || (Settings.Encryption && !held && !Settings.AcceptUnsealed)) {
      CloseSocket();
      RaiseError(BRISEL_REMOTECONNECT,
                 {.RemoteName = ServerName(), .ErrorMessage = "the server did not agree to seal the connection"});
    }
    if (!sealed) return;
    Sealed = std::make_unique<TSealedTraffic>(
        Engine(),
        SealedByLogin ? SealKeysOf(EncryptionKey(), binding, secret) : SharedSealKeys(EncryptionKey(), binding),
        TSealEnd::Client);
  }

  // A connection with nothing outstanding has nothing to read: what is
  // there is the end of the connection or a reply whose wait has ended.
  // Either way the connection cannot be trusted with the next reply.
  void DropIfNotIdle() {
    if (Unread == 0 && IsConnected() && Receiver.WaitForMessage(*Socket, 0)) CloseSocket();
  }

  // Reads the replies of the requests posted before, whatever they say; a
  // question of the server's among them is not one a posted request may
  // ask, and ends the connection.
  void ReadUnread() {
    while (Unread > 0) ReadOneUnread();
  }
  void ReadOneUnread() {
    if (ReceiveMessage().Header.Code == ReplyCallback) {
      CloseSocket();
      throw ELinkFailure{true};
    }
    --Unread;
  }

  // --- one message each way

  std::uint8_t CompressionByte(std::size_t payloadLength) const {
    const std::uint8_t wanted = std::min<std::uint8_t>(Settings.Compression, 9);
    std::uint8_t level = wanted;
    if (Version >= FirstWithSmallPayloadLevels && wanted != 0)
      level = payloadLength <= 16 ? 0 : payloadLength <= 1024 ? 1 : wanted;
    return level == wanted ? level : static_cast<std::uint8_t>(level + 10 * wanted);
  }

  void Send(std::uint16_t code, const TFieldWriter& fields) { Send(code, std::span(fields.Payload())); }
  void Send(std::uint16_t code, std::span<const std::uint8_t> payload) {
    if (!IsConnected()) throw ELinkFailure{false};
    SendPacked(code, Pack(code, payload));
  }
  // The message's bytes as they go on this connection (sealed ones take
  // the next number: they must go in the order packed).
  std::vector<std::uint8_t> Pack(std::uint16_t code, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> bytes =
        PackMessage(Engine(), {.Code = code, .Level = CompressionByte(payload.size())}, payload, TrafficCipher());
    if (TSealedTraffic* seal = Seal()) bytes = seal->Seal(bytes);
    return bytes;
  }
  void SendPacked(std::uint16_t code, const std::vector<std::uint8_t>& bytes) {
    TProgress progress(*this, Session.RemoteSendProgressHandler(), bytes.size());
    for (std::size_t sent = 0; sent < bytes.size();) {
      const std::size_t piece = std::min(TransferPiece, bytes.size() - sent);
      if (!Socket->SendAll(bytes.data() + sent, piece, Settings.TimeoutMs)) {
        CloseSocket();
        throw ELinkFailure{false};
      }
      sent += piece;
      progress.Done(sent);
    }
    progress.End();
    TraceRequest(code, bytes.size());
  }
  // What the session's events hear of a short message sent with others:
  // its start and end, as of one sent alone in one piece.
  void Sent(std::uint16_t code, std::size_t size) {
    TProgress(*this, Session.RemoteSendProgressHandler(), size).End();
    TraceRequest(code, size);
  }
  void TraceRequest(std::uint16_t code, std::size_t size) {
    Trace({.Kind = TTraceKind::Request,
           .RequestCode = code,
           .RequestName = std::string(RequestCodeName(code)),
           .RequestSize = static_cast<std::int32_t>(size)});
  }

  // Waits for the start of a reply, asking the timeout event whether to
  // wait on; false when the wait ends without one.
  bool WaitForReply() {
    for (;;) {
      if (Receiver.WaitForMessage(*Socket, Settings.TimeoutMs)) return true;
      bool stay = false;
      const TRemoteTimeoutHandler& handler = Session.RemoteTimeoutHandler();
      if (handler) handler(stay);
      if (!stay) return false;
    }
  }

  TDecodedMessage ReceiveMessage() {
    if (!IsConnected() || !WaitForReply()) {
      CloseSocket();
      throw ELinkFailure{true};
    }
    // The start within the time-out; once a reply has started, a long one
    // is read to its end however long that takes, as long as data keeps
    // coming.
    const TReceiveLimits limits{
        .IdleMs = Settings.TimeoutMs,
        .StartBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(Settings.TimeoutMs),
        .MaxTotal = MaxMessageSize};
    std::vector<std::uint8_t> bytes;
    std::optional<TProgress> progress;
    const bool whole = Receiver.Receive(*Socket, Engine(), limits, bytes, [&](std::size_t received, std::size_t total) {
      if (!progress) progress.emplace(*this, Session.RemoteReceiveProgressHandler(), total);
      progress->Done(received);
    });
    if (!whole) {
      CloseSocket();
      throw ELinkFailure{true};
    }
    const auto total = static_cast<std::int32_t>(bytes.size());
    TDecodedMessage message;
    try {
      if (TSealedTraffic* seal = Seal()) bytes = seal->Open(bytes);
      message = DecodeMessage(Engine(), std::move(bytes), TrafficCipher());
    } catch (const std::exception&) {
      CloseSocket();
      throw ELinkFailure{true};
    }
    if (!progress) progress.emplace(*this, Session.RemoteReceiveProgressHandler(), static_cast<std::size_t>(total));
    progress->End();
    Trace({.Kind = TTraceKind::Reply,
           .ReplyCode = message.Header.Code,
           .ReplyName = std::string(ErrorCodeName(message.Header.Code)),
           .ReplySize = total});
    return message;
  }

  [[noreturn]] void RaiseReplyError(const TDecodedMessage& reply) {
    TErrorReply context;
    try {
      TFieldReader r(reply.Payload);
      context.Read(r, Version);
    } catch (const EBriselEngineError&) {
      // A short context: the code is what matters.
    }
    context.Names.RemoteName = ServerName();
    RaiseError(reply.Header.Code, context.Names);
  }

  // The reply to the request just sent, after the server's callbacks;
  // raises the reply's error. A handler that raises does not leave the
  // server waiting for its answer: the server hears of the failure at once
  // (a failure answer, below), ends the request with it, and the call
  // raises what the handler raised once the request's reply has come, so
  // that the next request finds the connection idle. Later questions of
  // the same request get the failure answer without their handlers.
  std::vector<std::uint8_t> ReceiveReply(const TRequestEvents* events, const TCallbackHandler* callbacks = nullptr) {
    std::exception_ptr failed;
    ++Replying;
    const struct TReplied {
      int& Depth;
      ~TReplied() { --Depth; }
    } replied{Replying};
    for (;;) {
      TDecodedMessage reply;
      try {
        // Replies to requests posted before this one come first.
        ReadUnread();
        reply = ReceiveMessage();
        // The requests posted before this one have been served.
        Posted.erase(Posted.begin(), Posted.begin() + static_cast<std::ptrdiff_t>(SentPosts));
        SentPosts = 0;
      } catch (const ELinkFailure&) {
        // The connection is closed; the next request makes a new one.
        if (failed) std::rethrow_exception(failed);
        throw;
      }
      if (reply.Header.Code != ReplyCallback) {
        if (failed) std::rethrow_exception(failed);
        if (reply.Header.Code == ReplyOk) return std::move(reply.Payload);
        RaiseReplyError(reply);
      }
      TFieldReader r(reply.Payload);
      const std::uint16_t kind = r.Word();
      // The server goes on without an answer to these.
      const bool waits = kind != CallbackProgress && kind != CallbackSteppedProgress && kind != CallbackLogLine;
      if (!failed) {
        bool known = true;
        try {
          known = Callback(kind, r, reply.Payload, events, callbacks);
        } catch (const ELinkFailure&) {
          throw;
        } catch (...) {
          failed = std::current_exception();
        }
        if (!known) {
          // A callback this client does not know cannot be answered: the
          // server's wait for it would decide the request.
          CloseSocket();
          RaiseError(BRISEL_REMOTECALLBACKERR, {.RemoteName = ServerName()});
        }
        if (!failed) continue;
      }
      if (waits) AnswerFailure(failed);
    }
  }

  // One callback of the server, answered when the server waits for it;
  // false for a kind this client does not know.
  bool Callback(std::uint16_t kind, TFieldReader& r, const std::vector<std::uint8_t>& payload,
                const TRequestEvents* events, const TCallbackHandler* callbacks) {
    // A request of a cursor or statement hears its progress and log
    // through its own callbacks.
    const bool ownReports = events == nullptr && callbacks != nullptr && *callbacks;
    switch (ownReports && (kind == CallbackSteppedProgress || kind == CallbackLogLine) ? std::uint16_t{0xFFFF} : kind) {
      case CallbackPassword: {
        Answer(TFlagAnswer{.Flag = Session.DoPassword()});
        return true;
      }
      case CallbackProcedureProgress: {
        auto told = ReadMessage<TProcedureProgressCallback>(r);
        if (const auto& handler = Session.ProcedureProgressHandler()) handler(told.Status, told.Percent, told.Abort);
        Answer(TFlagAnswer{.Flag = told.Abort});
        return true;
      }
      case CallbackSteppedProgress: {
        const auto told = ReadMessage<TSteppedProgressCallback>(r);
        if (events != nullptr && events->Progress) events->Progress(told.Step, told.Percent);
        return true;
      }
      case CallbackLogLine: {
        const auto told = ReadMessage<TLogLineCallback>(r);
        if (events != nullptr && events->Log) events->Log(told.Line);
        return true;
      }
      default: {
        if (callbacks == nullptr || !*callbacks) return false;
        // The kind field: its length and two bytes.
        constexpr std::size_t KindFieldSize = 6;
        const TCallbackAnswer answer = (*callbacks)(kind, std::span(payload).subspan(KindFieldSize));
        if (!answer.Known) return false;
        if (answer.Answered) AnswerFields(answer.Fields);
        return true;
      }
    }
  }

  // The answer of a handler that raised: a first field that is empty (no
  // answer of any kind starts so) and the handler's message. The server
  // ends the request with it as an error of its own.
  void AnswerFailure(const std::exception_ptr& failed) {
    std::string message;
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "callback failed";
    }
    TFieldWriter w;
    TCallbackFailureAnswer{.Message = message}.Write(w);
    try {
      AnswerFields(w.Payload());
    } catch (const ELinkFailure&) {
      // The connection is gone: the server's wait ends with it.
      std::rethrow_exception(failed);
    }
  }

  void Answer(const TFlagAnswer& answer) {
    TFieldWriter w;
    answer.Write(w);
    AnswerFields(w.Payload());
  }
  void AnswerFields(std::span<const std::uint8_t> fields) {
    try {
      Send(REQUEST_CALLBACKRESPONSE, fields);
    } catch (const ELinkFailure&) {
      // The request itself went out before its callback came.
      throw ELinkFailure{true};
    }
  }

  // --- connect, reconnect, login

  void ClientFields(TFieldWriter& w, bool withSession) const {
    TClientFields{.ClientVersion = ClientVersion,
                  .SessionId = SessionId,
                  .WantsCipher = Settings.Encryption,
                  .Identity = OsComputerName() + std::to_string(OsCurrentProcessId()),
                  .ClientTag = ClientTag()}
        .Write(w, withSession);
  }

  // An exchange of the handshake: unenciphered, its failure raised as
  // the server's refusal or a lost connection.
  std::vector<std::uint8_t> Handshake(std::uint16_t code, const TFieldWriter& fields) {
    Connecting = true;
    struct TClear {
      bool& Flag;
      ~TClear() { Flag = false; }
    } clear{Connecting};
    try {
      Send(code, fields);
      TDecodedMessage reply = ReceiveMessage();
      if (reply.Header.Code != ReplyOk) {
        CloseSocket();
        RaiseError(reply.Header.Code, {.RemoteName = ServerName()});
      }
      return std::move(reply.Payload);
    } catch (const ELinkFailure&) {
      Lost();
    }
  }

  void Connect() {
    if (IsConnected()) return;
    StopAsking = false;
    SessionId = 0;
    // What was posted to an earlier session went with it.
    Posted.clear();
    Version = 0;
    HasProof = false;
    HasChallenge = false;
    ProofIsSecret = false;
    SessionSealed = false;
    IsLoggedIn = false;
    OpenSocket(TTraceKind::Connect);
    TFieldWriter w;
    ClientFields(w, false);
    AskToSeal(w);
    const std::vector<std::uint8_t> payload = Handshake(REQUEST_CONNECTPARAMS, w);
    Transcript = TranscriptOf(w.Payload(), payload);
    TFieldReader r(payload);
    const auto connected = ReadMessage<TConnectReply>(r);
    SessionId = connected.SessionId;
    Version = connected.ServerVersion;
    if (connected.Challenge) {
      Challenge = *connected.Challenge;
      HasChallenge = true;
    }
    SealIfAgreed(HasChallenge ? &r : nullptr, Challenge, std::nullopt, Version >= FirstWithBoundTranscript);
  }

  void Reconnect() {
    if (StopAsking) RaiseError(BRISEL_REMOTECOMMLOST, {.RemoteName = ServerName()});
    if (const TRemoteReconnectHandler& handler = Session.RemoteReconnectHandler()) {
      bool carryOn = true;
      bool stop = StopAsking;
      handler(carryOn, stop);
      StopAsking = stop;
      if (!carryOn) RaiseError(BRISEL_REMOTECOMMLOST, {.RemoteName = ServerName()});
    }
    StopAsking = false;
    if (SessionId == 0 || !HasProof) {
      // Nothing to take up: the session was never logged in.
      CloseSocket();
      RaiseError(BRISEL_REMOTECOMMLOST, {.RemoteName = ServerName()});
    }
    OpenSocket(TTraceKind::Reconnect);
    TFieldWriter w;
    ClientFields(w, true);
    if (ProofIsSecret) {
      const auto now =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      LastReconnect = std::max<std::int64_t>(LastReconnect + 1, now);
      const TProof shown = ReconnectProofOf(Proof, LastReconnect);
      w.Field(shown.data(), shown.size());
      w.Int64(LastReconnect);
      AskToSeal(w);
      const std::vector<std::uint8_t> payload = Handshake(REQUEST_RECONNECT, w);
      std::vector<std::uint8_t> binding(shown.begin(), shown.end());
      binding.resize(binding.size() + 8);
      StoreInt64(&binding[shown.size()], LastReconnect);
      TFieldReader r(payload);
      SealIfAgreed(&r, binding, Proof, true);
      return;
    }
    w.Field(Proof.data(), Proof.size());
    Handshake(REQUEST_RECONNECT, w);
    SealIfAgreed(nullptr, {}, std::nullopt, false);
  }

  // withPosts: the posted requests yet to go are sent too; never ahead of
  // kept runs, which may be of a statement a posted free lets go.
  // lookIdle false: the connection is not looked at for its end first, for
  // what may go out on one that has ended (a posted request: it stays
  // listed, and the next request, which looks, takes the connection up
  // again and sends it once more).
  void EnsureConnected(bool withPosts = true, bool lookIdle = true) {
    // The replies of posted requests that have come are read first, so
    // that the end of a connection left idle is seen before a request goes
    // out on it.
    try {
      while (lookIdle && Unread > 0 && IsConnected() && Receiver.WaitForMessage(*Socket, 0)) ReadOneUnread();
    } catch (const ELinkFailure&) {
      // Closed: made again below.
    }
    if (lookIdle) DropIfNotIdle();
    if (!IsConnected()) Reconnect();
    if (withPosts) SendPosts();
  }

  // The posted requests yet to go on this connection, and then the
  // request code with payload when given: short ones gathered into one
  // send, which the server reads in one go.
  void SendPosts(std::optional<std::pair<std::uint16_t, std::span<const std::uint8_t>>> request = std::nullopt) {
    if (!IsConnected()) throw ELinkFailure{false};
    if (SentPosts == Posted.size()) {
      if (request) SendPacked(request->first, Pack(request->first, request->second));
      return;
    }
    struct TPacked {
      std::uint16_t Code;
      std::vector<std::uint8_t> Bytes;
    };
    std::vector<TPacked> gathered;
    std::size_t gatheredBytes = 0;
    auto sendGathered = [&] {
      if (gathered.size() == 1) {
        SendPacked(gathered[0].Code, gathered[0].Bytes);
      } else if (!gathered.empty()) {
        std::vector<std::span<const std::uint8_t>> parts;
        parts.reserve(gathered.size());
        for (const TPacked& packed : gathered) parts.emplace_back(packed.Bytes);
        if (!Socket->SendAll(parts, Settings.TimeoutMs)) {
          CloseSocket();
          throw ELinkFailure{false};
        }
        for (const TPacked& packed : gathered) Sent(packed.Code, packed.Bytes.size());
      }
      gathered.clear();
      gatheredBytes = 0;
    };
    auto add = [&](std::uint16_t code, std::span<const std::uint8_t> payload) {
      std::vector<std::uint8_t> bytes = Pack(code, payload);
      // A long message goes on its own, with its progress as it goes.
      if (gatheredBytes + bytes.size() > TransferPiece) sendGathered();
      if (bytes.size() > TransferPiece) {
        SendPacked(code, bytes);
        return;
      }
      gatheredBytes += bytes.size();
      gathered.push_back({code, std::move(bytes)});
    };
    while (SentPosts < Posted.size()) {
      if (Unread >= MaxUnreadReplies) {
        sendGathered();
        ReadUnread();
      }
      const TPosted& post = Posted[SentPosts];
      add(post.Code, post.Payload);
      ++SentPosts;
      if (post.Answered) ++Unread;
    }
    if (request) add(request->first, request->second);
    sendGathered();
  }

  void Login() {
    for (int attempt = 1;; ++attempt) {
      if (Settings.User.empty() || Settings.Password.empty()) {
        const TRemoteLoginHandler& handler = Session.RemoteLoginHandler();
        std::string user = Settings.User, password = Settings.Password;
        if (!handler || !handler(user, password)) {
          CloseSocket();
          RaiseError(BRISEL_REMOTEINVLOGIN, {.RemoteName = ServerName(), .UserName = Settings.User});
        }
        Settings.User = std::move(user);
        Settings.Password = std::move(password);
      }
      const std::string user = Settings.User.substr(0, 255);
      const std::string password = Settings.Password.substr(0, 255);
      // With the server's challenge, a proof bound to it (and to what both
      // ends saw of the connect) goes in place of the password.
      const bool withTranscript = HasChallenge && Version >= FirstWithBoundTranscript;
      std::string shown = password;
      if (HasChallenge) {
        const TProof proof = withTranscript ? LoginProofOf(password, Challenge, user, Transcript)
                                            : LoginProofOf(password, Challenge, user);
        shown.assign(proof.begin(), proof.end());
      }
      std::vector<std::uint8_t> block;
      block.push_back(static_cast<std::uint8_t>(user.size()));
      block.insert(block.end(), user.begin(), user.end());
      block.push_back(static_cast<std::uint8_t>(shown.size()));
      block.insert(block.end(), shown.begin(), shown.end());
      block.resize((block.size() + 7) / 8 * 8, 0);
      Engine().EncryptBuffer(*Key, block);
      TFieldWriter w;
      TLoginRequest{.Block = std::move(block), .WithChallenge = HasChallenge}.Write(w);
      TDecodedMessage reply;
      try {
        Send(REQUEST_LOGIN, w);
        reply = ReceiveMessage();
      } catch (const ELinkFailure&) {
        Lost();
      }
      if (reply.Header.Code == ReplyOk) {
        TFieldReader r(reply.Payload);
        if (HasChallenge) {
          const TProof secret = ReconnectSecretOf(password, Challenge, user);
          // A peer on the way may answer a login in the server's place, and
          // read its keys of the login's exchange; only the server makes
          // this proof.
          if (withTranscript) {
            const auto told = ReadMessage<TLoginReply>(r);
            if (!told.Proof || !SameProof(*told.Proof, ServerLoginProofOf(secret, Transcript))) {
              CloseSocket();
              RaiseError(BRISEL_REMOTECONNECT,
                         {.RemoteName = ServerName(),
                          .ErrorMessage = "the login's reply does not prove that it comes from the server"});
            }
          }
          Proof = secret;
          HasProof = ProofIsSecret = true;
          SessionSealed = Sealed && SealedByLogin;
          if (SessionSealed)
            Sealed = std::make_unique<TSealedTraffic>(Engine(), SealKeysOf(EncryptionKey(), Challenge, Proof),
                                                      TSealEnd::Client);
        } else if (const auto told = ReadMessage<TLoginReply>(r); told.Proof) {
          Proof = *told.Proof;
          HasProof = true;
        }
        IsLoggedIn = true;
        return;
      }
      if (reply.Header.Code == BRISEL_REMOTEINVLOGIN) {
        const std::string refused = Settings.User;
        Settings.User.clear();
        Settings.Password.clear();
        if (attempt < LoginAttempts) continue;
        CloseSocket();
        RaiseError(BRISEL_REMOTEINVLOGIN, {.RemoteName = ServerName(), .UserName = refused});
      }
      CloseSocket();
      RaiseError(reply.Header.Code, {.RemoteName = ServerName(), .UserName = Settings.User});
    }
  }

  // --- requests

  // One request and its reply, after the statement runs kept for it. A
  // request that never went out whole is sent again on a new connection;
  // one that went out is sent again only when it reads (kind), and only
  // once.
  std::vector<std::uint8_t> Exchange(std::uint16_t code, const TFieldWriter& fields, TKind kind,
                                     const TRequestEvents* events = nullptr) {
    return Exchange(code, std::span(fields.Payload()), kind, events, nullptr);
  }
  // A long change of a database that reports while it runs, as far as the
  // caller's events want it; answers whether it did its work.
  template <class TRequest>
  bool ExchangeReporting(std::uint16_t code, std::uint32_t handle, TRequest request, const TRequestEvents& events) {
    request.Progress = static_cast<bool>(events.Progress);
    request.Log = static_cast<bool>(events.Log);
    TFieldWriter w = ValueRequest(handle);
    request.Write(w);
    return ReplyValue<bool>(Exchange(code, w, TKind::Change, &events));
  }
  std::vector<std::uint8_t> Exchange(std::uint16_t code, std::span<const std::uint8_t> payload, TKind kind,
                                     const TRequestEvents* events, const TCallbackHandler* callbacks) {
    std::lock_guard lock(CallLock);
    SendDeferred();
    return ExchangeNow(code, payload, kind, events, callbacks);
  }
  std::vector<std::uint8_t> ExchangeNow(std::uint16_t code, std::span<const std::uint8_t> payload, TKind kind,
                                        const TRequestEvents* events, const TCallbackHandler* callbacks) {
    std::lock_guard lock(CallLock);
    if (Ended) RaiseError(BRISEL_REMOTECOMMLOST, {.RemoteName = ServerName()});
    bool retried = false;
    for (;;) {
      try {
        // The posts go with the request, in the same send.
        EnsureConnected(false);
        if (code == REQUEST_EXECUTESTMTRUNS)
          Send(code, payload);
        else
          SendPosts(std::pair{code, payload});
        return ReceiveReply(events, callbacks);
      } catch (const ELinkFailure& failure) {
        CloseSocket();
        if (retried || (failure.Sent && kind == TKind::Change)) {
          // The connection is taken up again for the calls that follow;
          // this one's outcome is the caller's to find out.
          try {
            Reconnect();
          } catch (const std::exception&) {}
          Lost();
        }
        retried = true;
      }
    }
  }

  // A request whose reply, if any, is read with the next request's: it
  // goes at once, after the runs kept before it.
  void Post(std::uint16_t code, std::span<const std::uint8_t> payload, bool answered) {
    std::lock_guard lock(CallLock);
    if (Ended) RaiseError(BRISEL_REMOTECOMMLOST, {.RemoteName = ServerName()});
    if (Replying > 0) {
      Posted.push_back({code, {payload.begin(), payload.end()}, answered});
      return;
    }
    // The runs kept before it may be of the statement it frees.
    SendDeferred();
    Posted.push_back({code, {payload.begin(), payload.end()}, answered});
    // One without a reply waits a moment for the next request, to go in
    // the same send: the server is woken once for both.
    if (!answered) {
      StartPostWait();
      return;
    }
    try {
      EnsureConnected(true, false);
    } catch (const ELinkFailure&) {
      // It goes again with the next request's reconnect.
      CloseSocket();
    }
  }

  // --- statement runs without a reply to read

  void Defer(std::uint32_t handle, std::span<const std::uint8_t> payload) {
    std::lock_guard lock(CallLock);
    Deferred.push_back({handle, {payload.begin(), payload.end()}});
    DeferredBytes += payload.size();
    if (Deferred.size() >= MaxDeferredRuns || DeferredBytes >= MaxDeferredBytes) SendDeferred();
  }

  // The kept runs in one request. Its error (the first run that failed, or
  // a connection lost meanwhile) is raised here and kept for the commit of
  // every database a run of it belonged to.
  void SendDeferred() {
    if (Deferred.empty()) return;
    std::vector<TDeferredRun> runs = std::move(Deferred);
    Deferred.clear();
    DeferredBytes = 0;
    TStatementRunsRequest request;
    request.Runs.reserve(runs.size());
    for (const TDeferredRun& run : runs) request.Runs.emplace_back(run.Payload);
    TFieldWriter w;
    request.Write(w);
    try {
      ExchangeNow(REQUEST_EXECUTESTMTRUNS, w.Payload(), TKind::Change, nullptr, nullptr);
    } catch (...) {
      for (const TDeferredRun& run : runs) DeferredFailures.try_emplace(run.Handle, std::current_exception());
      throw;
    }
  }

  // A rollback drops what its database kept; a commit sends it, and a run
  // that failed rolls the transaction back (as a failed commit is) and
  // raises its error in place of the commit.
  void SettleDeferred(std::uint32_t handle, bool drop) {
    std::lock_guard lock(CallLock);
    if (drop) {
      std::erase_if(Deferred, [&](const TDeferredRun& run) {
        if (run.Handle != handle) return false;
        DeferredBytes -= run.Payload.size();
        return true;
      });
      DeferredFailures.erase(handle);
      return;
    }
    try {
      SendDeferred();
    } catch (...) {
      // Kept for the commit of each database whose runs went with it; the
      // other databases' transactions go on.
    }
    const auto found = DeferredFailures.find(handle);
    if (found == DeferredFailures.end()) return;
    const std::exception_ptr failure = found->second;
    DeferredFailures.erase(found);
    try {
      ExchangeNow(REQUEST_ROLLBACKTRANS, ValueRequest(handle).Payload(), TKind::Change, nullptr, nullptr);
    } catch (...) {
      // The run's error is the one to hear; the server rolls back a
      // transaction whose session ends in any case.
    }
    std::rethrow_exception(failure);
  }

  void ForgetDeferred() {
    Deferred.clear();
    DeferredBytes = 0;
    DeferredFailures.clear();
  }

  // --- posts that wait for the next request

  // The thread that sends the posts no request took along once PostWait
  // has passed; woken when a post starts waiting and none was.
  std::thread PostThread;
  std::mutex PostLock;
  std::condition_variable PostWake;
  bool PostWaiting = false;
  bool PostStop = false;

  void StartPostWait() {
    std::lock_guard guard(PostLock);
    if (PostWaiting || PostStop) return;
    PostWaiting = true;
    if (PostThread.joinable())
      PostWake.notify_one();
    else
      PostThread = std::thread([this] { PostLoop(); });
  }

  // Called without the call lock: the thread takes it to send what
  // waits before it ends.
  void StopPostWait() {
    {
      std::lock_guard guard(PostLock);
      PostStop = true;
    }
    PostWake.notify_all();
    if (PostThread.joinable()) PostThread.join();
    std::lock_guard guard(PostLock);
    PostStop = PostWaiting = false;
  }

  void PostLoop() {
    std::unique_lock guard(PostLock);
    for (;;) {
      PostWake.wait(guard, [this] { return PostWaiting || PostStop; });
      if (PostStop) return;
      // A stop sends what waits rather than leave it to a logout, which
      // may not come.
      PostWake.wait_for(guard, PostWait, [this] { return PostStop; });
      PostWaiting = false;
      guard.unlock();
      SendWaitingPosts();
      guard.lock();
    }
  }

  void SendWaitingPosts() {
    std::lock_guard call(CallLock);
    if (Ended || SentPosts >= Posted.size() || !IsConnected()) return;
    Quiet = true;
    const struct TLoud {
      bool& Flag;
      ~TLoud() { Flag = false; }
    } loud{Quiet};
    try {
      SendPosts();
    } catch (...) {
      // They go again with the next request's reconnect; the next request
      // finds out what failed.
      CloseSocket();
    }
  }

  // --- ping

  void StartPing() {
    std::lock_guard guard(PingLock);
    if (!PingEnabled || !IsLoggedIn || PingThread.joinable()) return;
    PingStop = false;
    PingThread = std::thread([this] { PingLoop(); });
  }

  void StopPing() {
    {
      std::lock_guard guard(PingLock);
      PingStop = true;
    }
    Wake.notify_all();
    if (PingThread.joinable()) PingThread.join();
  }

  void PingLoop() {
    std::unique_lock guard(PingLock);
    for (;;) {
      const auto interval = std::chrono::milliseconds(Settings.PingIntervalMs);
      if (Wake.wait_for(guard, interval, [this] { return PingStop; })) return;
      guard.unlock();
      try {
        std::lock_guard call(CallLock);
        Quiet = true;
        const struct TLoud {
          bool& Flag;
          ~TLoud() { Flag = false; }
        } loud{Quiet};
        if (IsLoggedIn) {
          try {
            EnsureConnected();
            Send(REQUEST_PING, TFieldWriter());
          } catch (const ELinkFailure&) {
            Reconnect();
            Send(REQUEST_PING, TFieldWriter());
          }
        }
      } catch (...) {
        // A ping that fails leaves the next request to find out.
      }
      guard.lock();
    }
  }
};

// ---------------------------------------------------------------------------

TRemoteConnection& StartRemoteSession(TDataSession& session, const TRemoteSettings& settings) {
  auto connection = std::make_unique<TRemoteConnection>(session, settings);
  connection->Connect();
  connection->Login();
  TRemoteConnection& result = *connection;
  session.SetSessionType(TSessionType::Remote);
  session.SetRemoteLink(std::move(connection));
  return result;
}

TRemoteConnection::TRemoteConnection(TDataSession& session, TRemoteSettings settings)
    : State(std::make_unique<TState>(session, std::move(settings))) {
  State->PingEnabled = State->Settings.Ping;
}

TRemoteConnection::~TRemoteConnection() { Disconnect(); }

void TRemoteConnection::Connect() {
  std::lock_guard lock(State->CallLock);
  State->Connect();
}

void TRemoteConnection::Login() {
  {
    std::lock_guard lock(State->CallLock);
    State->Login();
  }
  State->StartPing();
}

void TRemoteConnection::Logout() noexcept {
  State->StopPing();
  State->StopPostWait();
  std::lock_guard lock(State->CallLock);
  // The server's session and its transaction end with the logout.
  State->ForgetDeferred();
  State->Posted.clear();
  if (!State->IsLoggedIn) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt > 0 || !State->IsConnected()) State->Reconnect();
      State->Send(REQUEST_LOGOUT, TFieldWriter());
      State->IsLoggedIn = false;
      // The server's session is gone: nothing is left to take up.
      State->HasProof = false;
      State->SessionId = 0;
      break;
    } catch (...) {
      State->CloseSocket();
    }
  }
  State->CloseSocket();
}

void TRemoteConnection::Reconnect() {
  std::lock_guard lock(State->CallLock);
  State->CloseSocket();
  State->Reconnect();
}

void TRemoteConnection::DropConnection() {
  std::lock_guard lock(State->CallLock);
  State->CloseSocket();
}

void TRemoteConnection::Disconnect() noexcept {
  if (State->IsLoggedIn) Logout();
  State->StopPing();
  {
    std::lock_guard lock(State->CallLock);
    State->Ended = true;
    State->CloseSocket();
  }
  State->StopPostWait();
}

void TRemoteConnection::SetPing(bool enabled, int intervalMs) {
  State->StopPing();
  State->Settings.Ping = enabled;
  State->Settings.PingIntervalMs = intervalMs;
  State->PingEnabled = enabled;
  State->StartPing();
}

void TRemoteConnection::SetTimeout(int ms) {
  std::lock_guard lock(State->CallLock);
  State->Settings.TimeoutMs = std::max(ms, 1);
}

void TRemoteConnection::ChangeLiveSettings(const TLiveSettings& settings) {
  bool pingChanged = false;
  {
    std::lock_guard lock(State->CallLock);
    TRemoteSettings& own = State->Settings;
    own.TimeoutMs = std::max(settings.TimeoutMs, 1);
    own.Compression = std::min<std::uint8_t>(settings.Compression, 9);
    own.Trace = settings.Trace;
    pingChanged = own.Ping != settings.Ping || own.PingIntervalMs != settings.PingIntervalMs;
  }
  // The ping thread takes the call lock itself: it is stopped and started
  // outside it.
  if (pingChanged) SetPing(settings.Ping, settings.PingIntervalMs);
}

bool TRemoteConnection::Pinging() const { return State->PingThread.joinable(); }

const TRemoteSettings& TRemoteConnection::Settings() const { return State->Settings; }
std::uint32_t TRemoteConnection::ServerSessionId() const { return State->SessionId; }
std::int64_t TRemoteConnection::ServerVersion() const { return State->Version; }

std::vector<std::uint8_t> TRemoteConnection::Request(std::uint16_t code, std::span<const std::uint8_t> payload,
                                                     bool changesData, const TCallbackHandler& callbacks) {
  return State->Exchange(code, payload, changesData ? TKind::Change : TKind::Read, nullptr, &callbacks);
}

void TRemoteConnection::Post(std::uint16_t code, std::span<const std::uint8_t> payload, bool answered) {
  State->Post(code, payload, answered);
}

bool TRemoteConnection::DeferRun(std::uint32_t handle, std::span<const std::uint8_t> payload) {
  State->Defer(handle, payload);
  return true;
}

void TRemoteConnection::SettleDeferredRuns(std::uint32_t handle, bool drop) { State->SettleDeferred(handle, drop); }

bool TRemoteConnection::Connected() const {
  std::lock_guard lock(State->CallLock);
  return State->IsConnected();
}

bool TRemoteConnection::LoggedIn() const { return State->IsLoggedIn; }

// --- the session's requests

void TRemoteConnection::SendSessionParams(const TSessionParams& params) {
  TFieldWriter w;
  TSessionParamsRequest{.Params = params}.Write(w);
  // Setting the same values twice does no harm.
  State->Exchange(REQUEST_SESSIONPARAMS, w, TKind::Read);
}

void TRemoteConnection::AddPassword(std::string_view text) {
  State->Exchange(REQUEST_ADDPASSWORD, ValueRequest(std::string(text)), TKind::Read);
}

void TRemoteConnection::RemovePassword(std::string_view text) {
  // Removing it twice would remove a second copy added meanwhile.
  State->Exchange(REQUEST_DELPASSWORD, ValueRequest(std::string(text)), TKind::Change);
}

void TRemoteConnection::RemoveAllPasswords() { State->Exchange(REQUEST_DELALLPASSWORDS, {}, TKind::Read); }

// --- databases

TRemoteSessionLink::TOpenedDatabase TRemoteConnection::OpenDatabase(std::string_view databaseName,
                                                                    bool keepTablesOpen) {
  TFieldWriter w;
  TOpenDatabaseRequest{.DatabaseName = std::string(databaseName), .KeepTablesOpen = keepTablesOpen}.Write(
      w, State->Version);
  // Opened twice, the server would keep a handle nobody closes.
  const std::vector<std::uint8_t> payload = State->Exchange(REQUEST_OPENDATADIR, w, TKind::Change);
  TFieldReader r(payload);
  const auto opened = ReadMessage<TOpenDatabaseReply>(r);
  return {.Handle = opened.Handle, .ReadOnly = opened.ReadOnly};
}

void TRemoteConnection::CloseDatabase(std::uint32_t handle) {
  State->Exchange(REQUEST_CLOSEDATADIR, ValueRequest(handle), TKind::Change);
}

std::vector<std::string> TRemoteConnection::TableNames(std::uint32_t handle) {
  return ReplyValue<std::vector<std::string>>(
      State->Exchange(REQUEST_GETTABLENAMES, ValueRequest(handle), TKind::Read));
}

bool TRemoteConnection::TableExists(std::uint32_t handle, std::string_view tableName) {
  TFieldWriter w;
  TTableExistsRequest{.Directory = handle, .TableName = std::string(tableName)}.Write(w);
  const std::vector<std::uint8_t> payload = State->Exchange(REQUEST_TABLEEXISTS, w, TKind::Read);
  TFieldReader r(payload);
  return ReadMessage<TTableExistsReply>(r).Exists;
}

void TRemoteConnection::StartTransaction(std::uint32_t handle, const std::vector<std::string>& tableNames) {
  {
    std::lock_guard lock(State->CallLock);
    State->DeferredFailures.erase(handle);
  }
  TFieldWriter w = ValueRequest(handle);
  TStartTransactionRequest{.TableNames = tableNames}.Write(w);
  State->Exchange(REQUEST_STARTTRANS, w, TKind::Change);
}

void TRemoteConnection::Commit(std::uint32_t handle, bool forceFlush) {
  State->SettleDeferred(handle, false);
  TFieldWriter w = ValueRequest(handle);
  TCommitRequest{.End = true, .ForceFlush = forceFlush}.Write(w);
  State->Exchange(REQUEST_COMMITTRANS, w, TKind::Change);
}

void TRemoteConnection::Rollback(std::uint32_t handle) {
  State->SettleDeferred(handle, true);
  State->Exchange(REQUEST_ROLLBACKTRANS, ValueRequest(handle), TKind::Change);
}

bool TRemoteConnection::Backup(std::uint32_t handle, std::string_view fileName, std::string_view description,
                               std::uint8_t compressionLevel, const std::vector<std::string>& tableNames,
                               const TRequestEvents& events) {
  return State->ExchangeReporting(REQUEST_BACKUP, handle,
                                  TBackupRequest{.FileName = std::string(fileName),
                                                 .Description = std::string(description),
                                                 .CompressionLevel = compressionLevel,
                                                 .TableNames = tableNames},
                                  events);
}

bool TRemoteConnection::GetBackupInfo(std::uint32_t handle, std::string_view fileName, std::string& description,
                                      double& backupTime, std::vector<std::string>& tableNames) {
  TFieldWriter w = ValueRequest(handle);
  TValueMessage<std::string>{std::string(fileName)}.Write(w);
  const std::vector<std::uint8_t> payload = State->Exchange(REQUEST_BACKUPINFO, w, TKind::Read);
  TFieldReader r(payload);
  auto info = ReadMessage<TBackupInfoReply>(r);
  description = std::move(info.Description);
  backupTime = info.BackupTime;
  tableNames = std::move(info.TableNames);
  return info.Found;
}

bool TRemoteConnection::Restore(std::uint32_t handle, std::string_view fileName,
                                const std::vector<std::string>& tableNames, const TRequestEvents& events) {
  return State->ExchangeReporting(REQUEST_RESTORE, handle,
                                  TRestoreRequest{.FileName = std::string(fileName), .TableNames = tableNames}, events);
}

void TRemoteConnection::GetDatabaseInfo(std::string_view databaseName, std::string& description,
                                        std::string& directory) {
  TFieldWriter w;
  TAdminNameRequest{.Name = std::string(databaseName)}.Write(w);
  const std::vector<std::uint8_t> payload = State->Exchange(REQUEST_GETDB, w, TKind::Read);
  TFieldReader r(payload);
  auto found = ReadMessage<TDatabaseFields>(r);
  description = std::move(found.Description);
  directory = std::move(found.Directory);
}

// --- server procedures

void TRemoteConnection::CallProcedure(std::string_view procedureName, const TServerProcedureParams& params,
                                      TServerProcedureResult& result) {
  TFieldWriter w;
  TProcedureRequest::WriteFields(w, procedureName, params.Descs, params.Data);
  const std::vector<std::uint8_t> payload = State->Exchange(REQUEST_PROCEDURE, w, TKind::Change);
  TFieldReader r(payload);
  auto reply = ReadMessage<TProcedureReply>(r);
  result.Descs = std::move(reply.Results.Descs);
  result.Data = std::move(reply.Results.Data);
}

}  // namespace brisel
