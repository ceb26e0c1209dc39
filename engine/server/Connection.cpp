#include "engine/server/Connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFiles.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/SessionMessages.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/TlsStream.h"

namespace brisel {

namespace {

// Requests that end a cursor, statement, filter, BLOB, database or the
// session. A handler waiting for a callback's answer holds such objects (the
// cursor a filter question runs on, the statement that reports progress), so
// the requests served during its wait may not free them.
bool FreesWhatHandlersHold(std::uint16_t code) {
  switch (code) {
    case REQUEST_LOGOUT:
    case REQUEST_CLOSEDATADIR:
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_DROPFILTER:
    case REQUEST_FREESTMT:
    case REQUEST_FREESTMTNOREPLY: return true;
    default: return false;
  }
}

// The frees without a reply a connection keeps while a handler waits: the
// fields of one (a handle), and a bound on how many.
constexpr std::size_t MaxHeldFreeBytes = 16;
constexpr std::size_t MaxHeldFrees = 1 << 16;

std::atomic<std::int32_t> NextThreadId{1};
constexpr std::uint8_t CategoryRequest = 0;
constexpr std::uint8_t CategoryRejected = 11;

// The file-name part of a table context, without the data file's extension.
std::string TableOf(const std::string& tableName) {
  std::string name = tableName.substr(tableName.find_last_of("/\\") + 1);
  if (name.size() > 4 && SameFileNameText(name.substr(name.size() - 4), ".dat")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

TConnection::TConnection(TDataServer& server, std::unique_ptr<TNetStream> socket)
    : Server(server), Socket(std::move(socket)), Id(NextThreadId++) {
  Address = Socket->PeerAddress();
  OverTls = dynamic_cast<const TTlsStream*>(Socket.get()) != nullptr;
  KeyContext = Server.Engine().CryptoInit(Server.EncryptionKey());
}

TConnection::~TConnection() { Server.ConnectionEnded(*this); }

void TConnection::Disconnect() { Socket->Shutdown(); }

void TConnection::Run() {
  try {
    std::vector<std::uint8_t> bytes;
    const bool started = StartStream();
    while (started && Socket->Connected()) {
      if (ReceiveRequest(bytes) != 1) break;
      if (!HeardFrom) {
        HeardFrom = true;
        Server.ConnectionHeardFrom(*this);
      }
      try {
        ProcessRequest(std::move(bytes));
      } catch (const std::exception& e) {
        Log(TLogType::Error, CategoryRequest, std::string("Internal error processing request [") + e.what() + "]",
            CurrentCode);
        break;
      }
    }
  } catch (const std::exception& e) {
    Log(TLogType::Error, CategoryRequest, std::string("Internal error receiving request [") + e.what() + "]");
  }
  Disconnect();
  try {
    EndConnection();
  } catch (const std::exception& e) {
    Log(TLogType::Error, CategoryRequest, std::string("Internal error [") + e.what() + "]");
  }
  Bound.reset();
  Reader.reset();
  Payload = {};
  CallbackAnswer = {};
  Writer = {};
}

bool TConnection::StartStream() {
  using namespace std::chrono;
  const auto loginDeadline = Accepted + milliseconds(Server.Config().NetworkLimits().LoginWaitMs);
  const auto left = duration_cast<milliseconds>(loginDeadline - steady_clock::now()).count();
  std::string failure;
  if (Socket->Handshake(static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30)), failure)) return true;
  Log(TLogType::Warning, CategoryRejected, "Connection rejected, TLS handshake failed [" + failure + "]");
  return false;
}

int TConnection::ReceiveRequest(std::vector<std::uint8_t>& bytes) {
  using namespace std::chrono;
  const TNetworkLimits limits = Server.Config().NetworkLimits();
  auto msUntil = [](steady_clock::time_point end) {
    const auto ms = duration_cast<milliseconds>(end - steady_clock::now()).count();
    return ms > 0 ? static_cast<int>(std::min<std::int64_t>(ms, 1 << 30)) : 0;
  };
  // Before login, the login wait bounds everything, whatever arrives.
  const auto loginDeadline = LoggedIn ? steady_clock::time_point::max() : Accepted + milliseconds(limits.LoginWaitMs);
  int wait = Server.Config().RequestWaitSeconds() * 1000;
  if (!LoggedIn) {
    wait = std::min(wait, msUntil(loginDeadline));
    if (wait == 0) return 0;
  }
  if (!Receiver.WaitForMessage(*Socket, wait)) return 0;
  // Once a message starts, all of it must arrive within the message time.
  const auto deadline = std::min(steady_clock::now() + milliseconds(limits.WholeMessageMs), loginDeadline);
  const TReceiveLimits receive{.IdleMs = limits.WholeMessageMs,
                               .StartBy = deadline,
                               .WholeBy = deadline,
                               .MaxTotal = LoggedIn ? MaxMessageSize : limits.MaxLoginMessage};
  // A message on its way counts against its user's memory and the
  // server's, so that many connections that each hold a long message
  // back take no more than those budgets allow.
  const TMemoryBudgetScope charged(ReceiveBudget());
  try {
    return Receiver.Receive(*Socket, Server.Engine(), receive, bytes) ? 1 : 2;
  } catch (const EBriselEngineError& e) {
    Log(TLogType::Warning, CategoryRequest, "Connection closed, a message refused [" + e.Detail + "]");
    return 2;
  }
}

TDecodedMessage TConnection::Decode(std::vector<std::uint8_t> bytes) {
  if (Sealed && !FirstMessage) bytes = Sealed->Open(bytes);
  TCipherContext* cipher = !FirstMessage && WantsCipher && !Sealed ? KeyContext.get() : nullptr;
  // Before login nothing inflates beyond what a login needs.
  const std::int32_t maxPayload =
      LoggedIn ? MaxMessageSize - MessageHeaderSize : Server.Config().NetworkLimits().MaxLoginMessage;
  return DecodeMessage(Server.Engine(), std::move(bytes), cipher, maxPayload);
}

void TConnection::MarkLoggedIn() {
  if (LoggedIn) return;
  LoggedIn = true;
  Server.ConnectionLoggedIn(*this);
}

void TConnection::ProcessRequest(std::vector<std::uint8_t> bytes) { Serve(Decode(std::move(bytes))); }

void TConnection::Serve(TDecodedMessage message) {
  ReplyLevel = ReplyLevelOf(message.Header.Compression);
  Payload = std::move(message.Payload);
  Reader.emplace(Payload);
  CurrentCode = message.Header.Code;
  Writer.Clear();
  ReplyCode = ReplyOk;
  // The client reads no reply to this one, not even an error's.
  SkipReply = CurrentCode == REQUEST_FREESTMTNOREPLY;
  try {
    if (WaitingHandlers > 0 && CurrentCode == REQUEST_FREESTMTNOREPLY) {
      // A free's fields are a handle; what cannot be one, and frees past
      // the bound, are dropped unserved.
      if (Payload.size() <= MaxHeldFreeBytes && HeldFrees.size() < MaxHeldFrees)
        HeldFrees.push_back({message.Header, std::move(Payload)});
    } else if (WaitingHandlers > 0 && FreesWhatHandlersHold(CurrentCode))
      InvalidRequest();
    else
      DispatchRequest(CurrentCode);
  } catch (const std::exception& e) {
    SendErrorReply(e);
  }
  if (!SkipReply && Socket->Connected()) {
    if (!SendReply() || CloseAfter) Disconnect();
    FirstMessage = false;
  }
  // An idle connection keeps no large buffers.
  Payload = {};
  Reader.reset();
  Writer.Clear();
  if (WaitingHandlers > 0) return;
  // A free asks nothing of the client: no handler waits while these run.
  std::vector<TDecodedMessage> held = std::move(HeldFrees);
  HeldFrees.clear();
  for (TDecodedMessage& request : held)
    if (Socket->Connected()) Serve(std::move(request));
  RequestServed();
}

std::optional<TFieldReader> TConnection::ServerCallback(std::uint16_t kind,
                                                        const std::function<void(TFieldWriter&)>& write,
                                                        bool wantAnswer) {
  if (!Socket->Connected()) return std::nullopt;
  // Each wait serves the next request on this stack, which may wait in turn.
  if (wantAnswer && WaitingHandlers >= MaxCallbackWaits)
    Refuse(BRISEL_REMOTECALLBACKERR,
           {.ErrorMessage = "too many callbacks nested (at most " + std::to_string(MaxCallbackWaits) +
                            " wait for their answers at once)"});
  // The interrupted request's state: its fields, the reply built so far and
  // how it is to be sent. Requests served while waiting use the same
  // members, so all of it goes aside and comes back on every way out.
  // A request served while waiting may be a logout that lets the session
  // go; the interrupted handler still works on it, so it is held here.
  const std::shared_ptr<TBaseSession> session = Bound;
  struct TSavedReply {
    TConnection& Owner;
    std::vector<std::uint8_t> Payload;
    std::optional<TFieldReader> Reader;
    TFieldWriter Writer;
    std::uint16_t ReplyCode, CurrentCode;
    bool SkipReply, CloseAfter;
    std::uint8_t ReplyLevel;
    ~TSavedReply() {
      // A vector keeps its buffer when moved, so the reader still reads it.
      Owner.Payload = std::move(Payload);
      Owner.Reader = std::move(Reader);
      Owner.Writer = std::move(Writer);
      Owner.ReplyCode = ReplyCode;
      Owner.CurrentCode = CurrentCode;
      Owner.SkipReply = SkipReply;
      Owner.CloseAfter = CloseAfter;
      Owner.ReplyLevel = ReplyLevel;
    }
  } saved{*this,       std::move(Payload), std::move(Reader), std::move(Writer), ReplyCode,
          CurrentCode, SkipReply,          CloseAfter,        ReplyLevel};
  Writer.Clear();
  ReplyCode = ReplyCallback;
  Writer.Word(kind);
  write(Writer);
  if (!SendReply()) {
    Disconnect();
    return std::nullopt;
  }
  if (!wantAnswer) return std::nullopt;
  ++WaitingHandlers;
  const struct TWaitEnd {
    int& Count;
    ~TWaitEnd() { --Count; }
  } waitEnd{WaitingHandlers};
  std::vector<std::uint8_t> bytes;
  while (Socket->Connected()) {
    if (ReceiveRequest(bytes) != 1) return std::nullopt;
    TDecodedMessage message;
    try {
      message = Decode(std::move(bytes));
    } catch (const std::exception&) {
      // As in the main loop: a message that does not decode ends the
      // connection without a reply.
      Disconnect();
      return std::nullopt;
    }
    if (message.Header.Code == REQUEST_CALLBACKRESPONSE) {
      CallbackAnswer = std::move(message.Payload);
      TFieldReader answer(CallbackAnswer);
      // The client's handler failed: an empty first field (no answer starts
      // so) and its message. The request ends with that failure now, as a
      // local handler's exception ends the operation, rather than going on
      // with a default answer the client never gave.
      if (TCallbackFailureAnswer::Starts(answer))
        Refuse(BRISEL_REMOTECALLBACKERR, {.ErrorMessage = ReadMessage<TCallbackFailureAnswer>(answer).Message});
      return answer;
    }
    Serve(std::move(message));
  }
  return std::nullopt;
}

bool TConnection::SendReply() {
  const bool sealed = Sealed && !FirstMessage;
  TCipherContext* cipher = !FirstMessage && WantsCipher && !sealed ? KeyContext.get() : nullptr;
  const TPackOptions options{.Code = ReplyCode, .Level = ReplyLevel, .ForReply = true, .PeerVersion = Version};
  if (const std::optional<TPlainFrame> frame =
          sealed || cipher != nullptr ? std::nullopt
                                      : PlainMessageFrame(Server.Engine(), options, Writer.Payload().size())) {
    // Header, payload and padding in one send, the payload where the
    // handler wrote it.
    if (LoginSealed) Sealed = std::move(LoginSealed);
    static constexpr std::uint8_t Zeros[8] = {};
    const std::span<const std::uint8_t> parts[] = {frame->Header, Writer.Payload(), std::span(Zeros, frame->Padding)};
    return Socket->SendAll(parts, Server.Limits().SendMs);
  }
  std::vector<std::uint8_t> bytes = PackMessage(Server.Engine(), options, Writer.Payload(), cipher);
  if (sealed) bytes = Sealed->Seal(bytes);
  if (LoginSealed) Sealed = std::move(LoginSealed);
  return Socket->SendAll(bytes.data(), bytes.size(), Server.Limits().SendMs);
}

void TConnection::WriteErrorFields(const TErrorNames& names, const std::string& message) {
  TErrorReply reply{.Names = names};
  reply.Names.TableName = TableOf(names.TableName);
  reply.Names.ErrorMessage = message;
  reply.Write(Writer, Version);
}

void TConnection::SendErrorReply(const std::exception& error) {
  Writer.Clear();
  TErrorNames names;
  std::string message = error.what();
  if (const auto* engineError = dynamic_cast<const EBriselEngineError*>(&error)) {
    const std::int32_t code = engineError->ErrorCode;
    if (code != 8708 && code != 8709 && code != 8710 && code != 9729)
      Log(TLogType::Error, CategoryRequest, "Engine error [" + message + "]", CurrentCode);
    ReplyCode = static_cast<std::uint16_t>(code);
    names.UserName = engineError->UserName;
    names.DatabaseName = engineError->DatabaseName;
    names.TableName = engineError->TableName;
    names.FieldName = engineError->FieldName;
    names.IndexName = engineError->IndexName;
    names.ProcedureName = engineError->ProcedureName;
    names.EventName = engineError->EventName;
    names.ErrorLine = engineError->Line;
    names.ErrorColumn = engineError->Column;
    message = engineError->Detail.empty() ? message : engineError->Detail;
  } else {
    Log(TLogType::Error, CategoryRequest, "Engine error [" + message + "]", CurrentCode);
    ReplyCode = BRISEL_REMOTEUNKNOWN;
  }
  WriteErrorFields(names, message);
}

void TConnection::InvalidRequest() {
  Writer.Clear();
  ReplyCode = BRISEL_REMOTEINVREQUEST;
  WriteErrorFields({}, "");
}

void TConnection::Refuse(std::uint16_t code, const TErrorNames& names) {
  TErrorNames withServer = names;
  withServer.RemoteName = Server.Settings().ServerName;
  RaiseError(code, withServer);
}

std::string TConnection::UserName() const { return Bound ? Bound->UserName : std::string(); }

std::uint32_t TConnection::SessionId() const { return Bound ? Bound->SessionId : 0; }

void TConnection::Log(TLogType type, std::uint8_t category, std::string message, std::uint16_t request,
                      std::string userName, std::uint32_t sessionId) {
  if (!LoggedIn && !Server.MayLogBeforeLogin(Address)) return;
  TLogEntry entry;
  entry.Type = type;
  entry.Category = category;
  entry.Message = std::move(message);
  entry.ClientVersion = Version;
  entry.ClientAddress = Address;
  entry.Encrypted = WantsCipher;
  entry.UserName = userName.empty() ? UserName() : std::move(userName);
  entry.RequestCode = request;
  entry.ThreadId = Id;
  entry.SessionId = sessionId != 0 ? sessionId : SessionId();
  Server.LogEvent(std::move(entry));
}

void TConnection::DecipherBlock(std::vector<std::uint8_t>& block) { Server.Engine().DecryptBuffer(*KeyContext, block); }

void TConnection::ReadClientFields(bool withSessionId, std::uint32_t& sessionId) {
  auto client = ReadMessage<TClientFields>(Request(), withSessionId);
  Version = client.ClientVersion;
  if (withSessionId) sessionId = client.SessionId;
  WantsCipher = client.WantsCipher;
  Identity = std::move(client.Identity);
  ClientThread = client.ClientTag;
}

void TConnection::ReadSealWish(bool canSeal) {
  const bool asked = !Request().AtEnd() && Request().Boolean();
  const bool loginKeys = asked && !Request().AtEnd() && Request().Boolean();
  if (!WantsCipher)
    Form = TSealForm::Plain;
  else if (!asked || !canSeal)
    Form = TSealForm::Enciphered;
  else
    Form = loginKeys ? TSealForm::LoginKeys : TSealForm::SharedKey;
}

bool TConnection::SealedAsRequired(bool reconnect) const {
  if (Server.Config().NetworkLimits().SealedOnly == 0 || OverTls) return true;
  return Form == TSealForm::LoginKeys && (reconnect || Version >= FirstWithBoundTranscript);
}

void TConnection::SealIfAsked(std::span<const std::uint8_t> binding, const std::optional<TProof>& secret) {
  if (Form != TSealForm::SharedKey && Form != TSealForm::LoginKeys) return;
  SealedByLogin = Form == TSealForm::LoginKeys;
  Sealed = std::make_unique<TSealedTraffic>(Server.Engine(),
                                            SealedByLogin ? SealKeysOf(Server.EncryptionKey(), binding, secret)
                                                          : SharedSealKeys(Server.EncryptionKey(), binding),
                                            TSealEnd::Server);
  Reply().Boolean(true);
  if (SealedByLogin) Reply().Boolean(true);
}

void TConnection::Pause(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (Socket->Connected() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20),
                                                                              end - std::chrono::steady_clock::now()));
}

}  // namespace brisel
