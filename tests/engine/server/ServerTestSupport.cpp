/*
 * Gives the server tests a server to talk to and the means to do so, either as a spawned process
 * or as an engine inside the test process. A test client packs requests, sends them over TCP or
 * TLS and decodes the replies, carrying challenge, transcript, proof and seal state from one call
 * to the next, so it must connect before it logs in. A relay can sit between client and server to
 * record, alter, drop or regroup whole messages. The rest builds request payloads, fills databases
 * through local SQL, prepares a served fixture with users and rights, and issues certificates for
 * TLS.
 */
#include "tests/engine/server/ServerTestSupport.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/lib/ByteOrder.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/LoginProof.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/SessionMessages.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/TlsStream.h"

extern char** environ;

namespace brisel::testing_support {

// Spawns the server with pipes as its standard input and output, then blocks until it prints its
// ports line or closes its output. Close-on-exec keeps the raw pipe ends out of the child, so it
// holds just the copies made on 0 and 1. If the child also held the writing end of its own input,
// closing Input here would not give it end of file.
TServerProcess::TServerProcess(const std::string& folder, const std::vector<std::string>& settings) : Folder(folder) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const std::string errors = folder + "server.err";
  // Appending keeps what an earlier server in the same folder wrote, so Errors() returns the text
  // of all runs there.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> args = {CARTAVELO_SERVER_PROCESS, folder};
  args.insert(args.end(), settings.begin(), settings.end());
  // A lock file named by the test wins; otherwise the shared test lock file is added as the last
  // argument.
  if (std::none_of(settings.begin(), settings.end(),
                   [](const std::string& setting) { return setting.starts_with("lockfile="); }))
    args.push_back(std::string("lockfile=") + TestServerLockFile);
  // These pointers lead into the strings of args, so args must not change between here and the
  // spawn. The null at the end is how posix_spawn finds the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&Pid, CARTAVELO_SERVER_PROCESS, &actions, nullptr, argv.data(), environ);
  // The parent gives up its copies of the child's ends. With output[1] still open here, the read
  // below would wait for ever if the server ended before printing a line.
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  Input = input[1];
  // After a failed spawn the value in Pid means nothing; -1 is what the other methods take as "no
  // process".
  if (rc != 0) {
    Pid = -1;
    ::close(output[0]);
    return;
  }
  // Reads one byte at a time up to the newline or end of file. "ports 5001 5002" sets MainPort to
  // 5001 and AdminPort to 5002; a line that does not give two numbers in this form leaves both as
  // they were.
  std::string line;
  char c;
  while (::read(output[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(output[0]);
  unsigned data = 0, admin = 0;
  if (std::sscanf(line.c_str(), "ports %u %u", &data, &admin) == 2) {
    MainPort = static_cast<std::uint16_t>(data);
    AdminPort = static_cast<std::uint16_t>(admin);
  }
}

TServerProcess::~TServerProcess() {
  if (Pid > 0) {
    Stop();
  }
}

// Closing the server's standard input is the request to finish; no signal is sent. The wait has no
// time limit, so the server must react to end of input. Returns its exit code, or -1 when it was
// ended by a signal or when there is no process, as on a second call.
int TServerProcess::Stop() {
  if (Input >= 0) ::close(Input);
  Input = -1;
  if (Pid <= 0) return -1;
  int status = 0;
  ::waitpid(Pid, &status, 0);
  Pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The signal goes out before Input is closed, so the server does not get an end of input first and
// start an orderly finish. Waiting for it here leaves no zombie, and clearing Pid makes a later
// Stop() return -1.
void TServerProcess::Kill() {
  if (Pid <= 0) return;
  ::kill(Pid, SIGKILL);
  int status = 0;
  ::waitpid(Pid, &status, 0);
  Pid = -1;
  if (Input >= 0) ::close(Input);
  Input = -1;
}

// Sets the soft and the hard limit alike, so a server without privileges cannot raise its own
// again. Descriptors already open above the limit stay open; new ones are refused.
bool TServerProcess::LimitDescriptors(long count) {
  const rlimit files{static_cast<rlim_t>(count), static_cast<rlim_t>(count)};
  return Pid > 0 && ::prlimit(Pid, RLIMIT_NOFILE, &files, nullptr) == 0;
}

// Adds the user and system time the kernel has counted for the process. The command name may
// itself hold spaces or parentheses, hence the search for the last one. With 100 ticks a second,
// 180 user and 70 system ticks give 2.5.
double TServerProcess::CpuSeconds() const {
  std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // After the command's closing parenthesis: fields 3 on; user and system
  // time are fields 14 and 15, in clock ticks.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stol(field);
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The name must include the colon, as in "VmRSS:", because keys are read as whole words. Lines
// with another key are skipped to their end, and a key that is not found gives 0.
long TServerProcess::StatusKb(const std::string& name) const {
  std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == name) {
      status >> value;
      return value;
    }
    std::getline(status, key);
  }
  return 0;
}

long TServerProcess::ResidentKb() const { return StatusKb("VmRSS:"); }

long TServerProcess::PeakResidentKb() const { return StatusKb("VmHWM:"); }

// Writing 5 to clear_refs makes Linux set the peak (VmHWM) back to the current resident size, so
// PeakResidentKb() then measures from this point. The flush comes before the check because the
// kernel's refusal shows up when the byte is really written.
bool TServerProcess::ResetPeakResident() {
  std::ofstream clear("/proc/" + std::to_string(Pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Asks by sending one 'h' on the server's input, then polls the file "heap" for an answer carrying
// the number of this ask. After the third ask, "2 81920" is the answer to the one before and is
// passed over, while "3 90112" returns 90112. Gives up with -1 after 1000 tries 10 ms apart, about
// ten seconds.
long TServerProcess::LiveHeapBytes() {
  const char ask = 'h';
  if (Input < 0 || ::write(Input, &ask, 1) != 1) return -1;
  ++HeapAsks;
  for (int tries = 0; tries < 1000; ++tries) {
    std::ifstream in(Folder + "heap");
    long count = 0, bytes = 0;
    if (in >> count >> bytes && count == HeapAsks) return bytes;
    ::usleep(10000);
  }
  return -1;
}

std::string TServerProcess::Errors() const {
  std::ifstream in(Folder + "server.err");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> TServerProcess::LogLines() const {
  std::ifstream in(Folder + "server.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TTestClient::TTestClient() : Key(GetDataEngine().CryptoInit(MD5DigestOfString("quorndimple"))) {}
TTestClient::~TTestClient() = default;

// Starts a connection and sends its first request, code being either a connect or a reconnect.
// First and Sealed are reset before anything is sent, because the greeting and its reply travel
// without cipher or seal. If the connection or the TLS handshake fails, Socket ends up empty and
// the returned reply has Received false; TlsFailure then holds any handshake error.
TReply TTestClient::Greet(std::uint16_t port, const TConnectOptions& options, std::uint16_t code,
                          const TFieldWriter& fields) {
  Options = options;
  First = true;
  Sealed.reset();
  // The earlier connection stays open until the new one is made.
  std::unique_ptr<TTcpSocket> socket = TTcpSocket::Connect("127.0.0.1", port, 5000, options.From);
  std::unique_ptr<TNetStream> stream;
  TlsFailure.clear();
  if (socket && options.Tls) {
    auto tls = std::make_unique<TTlsStream>(std::move(socket), *options.Tls, TTlsRole::Client, "127.0.0.1");
    if (tls->Handshake(10000, TlsFailure)) stream = std::move(tls);
  } else {
    stream = std::move(socket);
  }
  Socket = std::move(stream);
  return Exchange(code, fields, true);
}

// Returns the server's code, or -1 when no reply came. The fields are read in the order the server
// writes them, so those of no interest here are still read to reach the challenge.
int TTestClient::Connect(std::uint16_t port, const TConnectOptions& options) {
  TFieldWriter w;
  w.Int64(options.Version);
  w.Boolean(options.Encrypted);
  w.Text(options.Identity);
  w.UInt(options.ThreadId);
  AskToSeal(w, options);
  const TReply reply = Greet(port, options, REQUEST_CONNECTPARAMS, w);
  if (!reply.Received) return -1;
  // A challenge from an earlier connection must not outlive it: LoginFields() would build a proof
  // that the new connection cannot match.
  HasChallenge = false;
  // Covers the payloads of both greeting messages as this end sent and received them. The login
  // proofs are computed over it, so a greeting altered on the way makes the two ends disagree.
  Transcript = TranscriptOf(w.Payload(), reply.Payload);
  if (reply.Code == 0) {
    TFieldReader r = reply.Fields();
    SessionId = r.UInt();
    r.Int64();
    if (options.Version >= 42300) r.Int();  // the server adds it for such clients
    r.Text();
    // The reply may end here. Without a challenge, HasChallenge stays false and Login() puts the
    // password itself into the block. No secret is passed on for the seal, since nobody has logged
    // in yet.
    if (!r.AtEnd()) {
      r.Fixed(Challenge.data(), Challenge.size());
      HasChallenge = true;
      SealIfAgreed(r, Challenge, std::nullopt);
    }
  }
  return reply.Code;
}

namespace {

// Reconnect numbers rise across every client of the test process, so that
// a new client object showing an old client's secret is above its last.
std::int64_t NextReconnectNumber() {
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::int64_t seen = last.load();
  std::int64_t next = 0;
  // Takes the clock unless it is not ahead of the last number: with last at 1000, a clock of 900
  // gives 1001 and a clock of 5000 gives 5000. When another thread gets in between, the exchange
  // fails, reloads seen, and the number is worked out again.
  do {
    next = std::max(seen + 1, now);
  } while (!last.compare_exchange_weak(seen, next));
  return next;
}

}  // namespace

namespace {

// The fields every reconnect starts with, up to the proof it shows.
TFieldWriter ReconnectFields(std::uint32_t sessionId, const TProof& proof, const TConnectOptions& options) {
  TFieldWriter w;
  w.Int64(options.Version);
  w.UInt(sessionId);
  w.Boolean(options.Encrypted);
  w.Text(options.Identity);
  w.UInt(options.ThreadId);
  w.Field(proof.data(), proof.size());
  return w;
}

}  // namespace

// By default shows a proof derived from the session's secret and a fresh counter, so each
// reconnect shows something different. With Unbound set, the secret itself is sent, with no
// counter and no request to seal.
int TTestClient::Reconnect(std::uint16_t port, std::uint32_t sessionId, const TProof& proof,
                           const TConnectOptions& options) {
  if (!options.Unbound) {
    const std::int64_t counter = NextReconnectNumber();
    return ReconnectWith(port, sessionId, ReconnectProofOf(proof, counter), counter, proof, options);
  }
  TFieldWriter w = ReconnectFields(sessionId, proof, options);
  const TReply reply = Greet(port, options, REQUEST_RECONNECT, w);
  if (!reply.Received) return -1;
  if (reply.Code == 0) SessionId = sessionId;
  return reply.Code;
}

// Lets a test choose what is shown and the counter, for instance a pair used before. The secret is
// not known here, so any login-based seal keys are derived without it.
int TTestClient::ReconnectShowing(std::uint16_t port, std::uint32_t sessionId, const TProof& shown,
                                  std::int64_t counter, const TConnectOptions& options) {
  return ReconnectWith(port, sessionId, shown, counter, std::nullopt, options);
}

int TTestClient::ReconnectWith(std::uint16_t port, std::uint32_t sessionId, const TProof& shown, std::int64_t counter,
                               const std::optional<TProof>& secret, const TConnectOptions& options) {
  TFieldWriter w = ReconnectFields(sessionId, shown, options);
  w.Int64(counter);
  AskToSeal(w, options);
  // Set before the request goes out, so LastCounter and LastShown describe the attempt even when
  // it is refused or gets no answer.
  LastCounter = counter;
  LastShown = shown;
  HasChallenge = false;
  const TReply reply = Greet(port, options, REQUEST_RECONNECT, w);
  if (!reply.Received) return -1;
  if (reply.Code == 0) {
    SessionId = sessionId;
    // Seal keys are bound to the bytes shown followed by the eight bytes of the counter, where
    // Connect() uses the server's challenge. A new counter therefore gives new keys for the same
    // session.
    std::vector<std::uint8_t> binding(shown.begin(), shown.end());
    binding.resize(binding.size() + 8);
    StoreInt64(&binding[shown.size()], counter);
    TFieldReader r = reply.Fields();
    SealIfAgreed(r, binding, secret);
  }
  return reply.Code;
}

// Builds the enciphered block: user and password, each after a length byte, padded with zeros to a
// multiple of 8. "bob" and "pw" take 1+3+1+2 = 7 bytes and become 8; "carol" and "pw" take 9 and
// become 16. The length bytes limit each text to 255 bytes.
TFieldWriter TTestClient::LoginFields(const std::string& user, const std::string& password) const {
  const bool bound = HasChallenge && !Options.Unbound;
  std::string shown = password;
  if (bound) {
    // The transcript goes into the proof from FirstWithBoundTranscript on; clients declaring an
    // older version prove the password over challenge and user alone.
    const TProof proof = Options.Version >= FirstWithBoundTranscript
                             ? LoginProofOf(password, Challenge, user, Transcript)
                             : LoginProofOf(password, Challenge, user);
    shown.assign(proof.begin(), proof.end());
  }
  std::vector<std::uint8_t> block;
  block.push_back(static_cast<std::uint8_t>(user.size()));
  block.insert(block.end(), user.begin(), user.end());
  block.push_back(static_cast<std::uint8_t>(shown.size()));
  block.insert(block.end(), shown.begin(), shown.end());
  block.resize((block.size() + 7) / 8 * 8, 0);
  GetDataEngine().EncryptBuffer(*Key, block);
  TFieldWriter w;
  w.Int(static_cast<std::int32_t>(block.size()));
  w.Field(block);
  // Written just when the block holds a proof instead of the password, so an unbound login ends
  // with the block.
  if (bound) w.Boolean(true);
  return w;
}

// Sends the login and keeps in Proof the secret a later Reconnect() needs. After a bound login
// both ends work that secret out for themselves; after an unbound one it is read from the reply.
int TTestClient::Login(const std::string& user, const std::string& password) {
  const bool bound = HasChallenge && !Options.Unbound;
  const TReply reply = Exchange(REQUEST_LOGIN, LoginFields(user, password), true);
  if (!reply.Received) return -1;
  ServerProven = false;
  if (reply.Code == 0) {
    if (bound) {
      Proof = ReconnectSecretOf(password, Challenge, user);
      TFieldReader r = reply.Fields();
      const auto told = ReadMessage<TLoginReply>(r);
      // A missing or wrong server proof does not change the returned code, so a test that cares
      // about it has to look at ServerProven.
      ServerProven = told.Proof && *told.Proof == ServerLoginProofOf(Proof, Transcript);
      // The login and its reply still travel under the keys agreed at connect. The change to keys
      // that include the new secret has to wait until the reply has been opened, and applies to
      // the messages after it.
      if (Sealed && SealedByLogin)
        Sealed = std::make_unique<TSealedTraffic>(
            GetDataEngine(), SealKeysOf(MD5DigestOfString("quorndimple"), Challenge, Proof), TSealEnd::Client);
    } else {
      reply.Fields().Fixed(Proof.data(), Proof.size());
    }
  }
  return reply.Code;
}

// Neither this nor Ping() waits for an answer; a request that did wait would block until the
// receive timeout if none came.
void TTestClient::Logout() { Exchange(REQUEST_LOGOUT, {}, false); }
void TTestClient::Ping() { Exchange(REQUEST_PING, {}, false); }

TReply TTestClient::Call(std::uint16_t code, const TFieldWriter& fields) { return Exchange(code, fields, true); }

// Writes the request to seal, then the request for login-based keys. With SharedSealKey the second
// flag is left out altogether rather than sent as false, so the message is one field shorter.
void TTestClient::AskToSeal(TFieldWriter& w, const TConnectOptions& options) const {
  const bool asked = options.Encrypted && !options.Unbound;
  w.Boolean(asked);
  if (!options.SharedSealKey) w.Boolean(asked);  // under the login's keys
}

// Reads the server's answer to AskToSeal(). A reply that ends early counts as "no": without the
// first flag Sealed stays empty as Greet() left it, and without the second the shared keys are
// used. The greeting's reply has already been received by now, so sealing starts with the next
// message.
void TTestClient::SealIfAgreed(TFieldReader& reply, std::span<const std::uint8_t> binding,
                               const std::optional<TProof>& secret) {
  if (reply.AtEnd() || !reply.Boolean()) return;
  SealedByLogin = !reply.AtEnd() && reply.Boolean();
  const TMD5Digest key = MD5DigestOfString("quorndimple");
  Sealed = std::make_unique<TSealedTraffic>(
      GetDataEngine(), SealedByLogin ? SealKeysOf(key, binding, secret) : SharedSealKeys(key, binding),
      TSealEnd::Client);
}

// A message goes out in one of three ways: plain for the greeting, sealed once a seal is agreed,
// or under the message cipher when Encrypted is set without a seal. Sealing replaces the cipher,
// so the two are not applied together. Receive() must make the same choice.
std::vector<std::uint8_t> TTestClient::Pack(std::uint16_t code, const TFieldWriter& fields) {
  const bool sealed = !First && Sealed;
  const bool cipher = !First && Options.Encrypted && !sealed;
  auto bytes = PackMessage(GetDataEngine(), {.Code = code, .Level = Options.Level}, fields.Payload(),
                           cipher ? Key.get() : nullptr);
  return sealed ? Sealed->Seal(bytes) : bytes;
}

// Sends one request and, if asked to, waits for its reply. Received stays false when there is no
// connection, when sending fails, or when no reply was expected. Callbacks holds those of the
// latest exchange, being cleared each time.
TReply TTestClient::Exchange(std::uint16_t code, const TFieldWriter& fields, bool expectReply) {
  TReply reply;
  if (!Socket) return reply;
  const auto bytes = Pack(code, fields);
  Callbacks.clear();
  if (!Socket->SendAll(bytes.data(), bytes.size(), 10000) || !expectReply) return reply;
  // Callbacks come before the reply; the ones that want an answer get none
  // here, so only those that do not wait may arrive.
  for (;;) {
    reply = Receive();
    if (!reply.Received || reply.Code != ReplyCallback) return reply;
    Callbacks.push_back(reply);
  }
}

// Reads the first 20 bytes, learns the whole length from them, then reads the rest. A total of 0
// means the start was not accepted. The seal is opened before decoding, since what it wraps is a
// complete message.
TReply TTestClient::Receive() {
  TReply reply;
  if (!Socket) return reply;
  const bool sealed = !First && Sealed;
  const bool cipher = !First && Options.Encrypted && !sealed;
  std::uint8_t start[20];
  if (!Socket->ReceiveAll(start, 20, 30000, 30000)) return reply;
  const std::int32_t total = CheckMessageStart(GetDataEngine(), std::span<const std::uint8_t, 20>(start));
  if (total == 0) return reply;
  std::vector<std::uint8_t> message(start, start + 20);
  message.resize(static_cast<std::size_t>(total));
  if (!Socket->ReceiveAll(message.data() + 20, message.size() - 20, 30000, 30000)) return reply;
  if (sealed) message = Sealed->Open(message);
  const TDecodedMessage decoded = DecodeMessage(GetDataEngine(), message, cipher ? Key.get() : nullptr);
  // Cleared after the reply to the greeting is decoded, not after the request is sent, because
  // both of them are plain. From here on Pack() and Receive() apply seal or cipher.
  First = false;
  reply.Code = decoded.Header.Code;
  reply.Payload = decoded.Payload;
  reply.Received = true;
  return reply;
}

// Sends the bytes exactly as given, bypassing Pack(), so a test can send broken or partial
// messages. It leaves First and the seal state alone.
bool TTestClient::SendRaw(const std::vector<std::uint8_t>& bytes) {
  return Socket && Socket->SendAll(bytes.data(), bytes.size(), 10000);
}

// Reads and throws away whatever still arrives until the connection ends. The limit applies to
// each wait, not to the whole call, so a server that keeps sending can hold it longer than ms. A
// receive error counts as closed.
bool TTestClient::ClosedByServer(int ms) {
  if (!Socket) return true;
  std::uint8_t buffer[4096];
  for (;;) {
    if (!Socket->WaitReadable(ms)) return false;
    const std::int64_t n = Socket->Receive(buffer, sizeof buffer);
    if (n <= 0) return true;
  }
}

// Closes the connection without a logout. The session data stays in the client, so Reconnect() can
// still use Proof and SessionId.
void TTestClient::Drop() { Socket.reset(); }

// Listening starts before the thread does, so a client can connect as soon as the constructor
// returns. Port 0 lets the system choose a free one, which Port() then tells.
TWireRelay::TWireRelay(std::uint16_t serverPort, TChange change) : Change(std::move(change)) {
  EXPECT_TRUE(Listener.Listen("127.0.0.1", 0));
  Thread = std::thread([this, serverPort] { Run(serverPort); });
}

TWireRelay::TWireRelay(std::uint16_t serverPort, TJudge judge, TPacing pacing)
    : Judge(std::move(judge)), Pacing(pacing) {
  EXPECT_TRUE(Listener.Listen("127.0.0.1", 0));
  Thread = std::thread([this, serverPort] { Run(serverPort); });
}

bool TWireRelay::Forward(TTcpSocket& to, const std::vector<std::uint8_t>& bytes) const {
  if (Pacing != TPacing::Pieces) return to.SendAll(bytes.data(), bytes.size(), 5000);
  // Small pieces first (the header split), then larger ones, each sent
  // on its own after a short pause.
  for (std::size_t at = 0, piece = 3; at < bytes.size(); at += piece, piece = std::min<std::size_t>(piece * 2, 4096)) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (!to.SendAll(bytes.data() + at, std::min(piece, bytes.size() - at), 5000)) return false;
  }
  return true;
}

// Stopping is set before the listener closes, so the thread finds it set whichever loop it is in.
// The join must finish before the members go, because the thread uses them.
TWireRelay::~TWireRelay() {
  Stopping = true;
  Listener.Close();
  Thread.join();
}

std::uint16_t TWireRelay::Port() const { return Listener.Port(); }

// Returns a copy made under the lock, since the relay thread may be appending. It holds messages
// as they were after Change, without one that Judge had dropped.
std::vector<std::vector<std::uint8_t>> TWireRelay::Messages(TDirection direction) const {
  std::lock_guard guard(Lock);
  return Passed[direction];
}

// Serves one client at a time; the next is accepted when Pass() has returned for the one before.
// Ends for good when accepting fails or the server cannot be reached.
void TWireRelay::Run(std::uint16_t serverPort) {
  while (!Stopping) {
    {
      const std::unique_ptr<TTcpSocket> client = Listener.Accept();
      if (!client) return;
      const std::unique_ptr<TTcpSocket> server = TTcpSocket::Connect("127.0.0.1", serverPort, 5000);
      if (!server) return;
      Pass(*client, *server);
    }
    // Counted after the inner scope has destroyed both sockets, so a test that sees the number
    // rise knows the relay has let go of that connection.
    ++EndedConnections;
  }
}

void TWireRelay::Pass(TTcpSocket& client, TTcpSocket& server) {
  TTcpSocket* from[2] = {&client, &server};
  TTcpSocket* to[2] = {&server, &client};
  // Whole messages one at a time, whichever end has one: the two ends take
  // turns, so a message once begun arrives whole.
  // Joined: what is gathered for each direction, sent once its end has
  // had nothing more for a few milliseconds.
  std::vector<std::uint8_t> gathered[2];
  while (!Stopping) {
    for (const TDirection direction : {ToServer, ToClient}) {
      // A wait that runs out is the sign that this end has paused, and what was gathered for it
      // goes out as one send. Without Joined nothing is gathered and the loop just turns to the
      // other end.
      if (!from[direction]->WaitReadable(Pacing == TPacing::Joined ? 3 : 10)) {
        if (!gathered[direction].empty() &&
            !to[direction]->SendAll(gathered[direction].data(), gathered[direction].size(), 5000))
          return;
        gathered[direction].clear();
        continue;
      }
      std::vector<std::uint8_t> message(MessageCipherOffset);
      if (!from[direction]->ReceiveAll(message.data(), message.size(), 5000, 5000)) return;
      const std::int32_t total = LoadInt32(&message[MessageSignatureSize]);
      // The length is checked before it is used: a total below the header size would make the
      // remaining size below wrap round to a huge number, and one above MaxMessageSize would
      // allocate at the sender's will.
      if (total < MessageCipherOffset || total > MaxMessageSize) return;
      message.resize(static_cast<std::size_t>(total));
      if (!from[direction]->ReceiveAll(message.data() + MessageCipherOffset, message.size() - MessageCipherOffset, 5000,
                                       5000))
        return;
      // Counts the messages already passed this way, so the first one in each direction has index
      // 0. The lock is released before Change and Judge run, so they may call Messages() without a
      // deadlock.
      std::size_t index = 0;
      {
        std::lock_guard guard(Lock);
        index = Passed[direction].size();
      }
      if (Change) Change(direction, index, message);
      // Without a Judge each message passes. DropAndCut returns before the message is recorded or
      // forwarded; leaving Pass() is what cuts the connection.
      const TFate fate = Judge ? Judge(direction, message) : TFate::Pass;
      if (fate == TFate::DropAndCut) return;
      {
        std::lock_guard guard(Lock);
        Passed[direction].push_back(message);
      }
      if (Pacing == TPacing::Joined) {
        gathered[direction].insert(gathered[direction].end(), message.begin(), message.end());
      } else if (!Forward(*to[direction], message)) {
        return;
      }
      // In Joined pacing the message has just been gathered, not sent, so it must go out before
      // the cut.
      if (fate == TFate::PassAndCut) {
        if (!gathered[direction].empty())
          to[direction]->SendAll(gathered[direction].data(), gathered[direction].size(), 5000);
        return;
      }
    }
  }
}

// Serves for the plain messages of the greeting, as it decodes and packs without a key. The writer
// starts empty: edit has to copy each field it wants to keep. Just the code is carried over from
// the old header.
void RewriteHandshake(std::vector<std::uint8_t>& message,
                      const std::function<void(TFieldReader&, TFieldWriter&)>& edit) {
  const TDecodedMessage decoded = DecodeMessage(GetDataEngine(), message, nullptr);
  TFieldReader r(decoded.Payload);
  TFieldWriter w;
  edit(r, w);
  message = PackMessage(GetDataEngine(), {.Code = decoded.Header.Code}, w.Payload(), nullptr);
}

TFieldWriter Texts(std::initializer_list<std::string> texts) {
  TFieldWriter w;
  for (const std::string& t : texts) w.Text(t);
  return w;
}

TFieldWriter NewUser(const std::string& name, const std::string& password) {
  TFieldWriter w = Texts({name, password, ""});
  w.Boolean(false);
  w.Word(100);
  return w;
}

// Returns an empty text on success, otherwise words for the step that failed. User and database
// are made before the right that joins them, and steps done before a failure are not undone.
std::string ServeFolderTo(std::uint16_t adminPort, const std::string& database, const std::string& folder,
                          const std::string& user, const TConnectOptions& adminOptions) {
  TTestClient admin;
  if (admin.Connect(adminPort, adminOptions) != 0 || admin.Login("Tovel", "PVOrbek") != 0)
    return "the administrator's login";
  if (admin.Call(REQUEST_ADDUSER, NewUser(user)).Code != 0) return "adding user " + user;
  if (admin.Call(REQUEST_ADDDB, Texts({database, "", folder})).Code != 0) return "serving " + folder;
  TFieldWriter grant = Texts({database, user});
  grant.UInt(EveryRight);
  if (admin.Call(REQUEST_ADDDBUSER, grant).Code != 0) return "granting " + user + " every right";
  admin.Drop();
  return {};
}

TFieldWriter Handle(std::uint32_t handle) {
  TFieldWriter w;
  w.UInt(handle);
  return w;
}

TFieldWriter BackupFields(std::uint32_t database, const std::string& file, bool progress,
                          const std::vector<std::string>& tables) {
  TFieldWriter w = Handle(database);
  w.Text(file);
  w.Text("nightly");
  w.Byte(6);
  w.List(tables);
  w.Boolean(progress);
  w.Boolean(progress);
  return w;
}

TFieldWriter RestoreFields(std::uint32_t database, const std::string& file, const std::vector<std::string>& tables) {
  TFieldWriter w = Handle(database);
  w.Text(file);
  w.List(tables);
  w.Boolean(false);
  w.Boolean(true);
  return w;
}

// Opens the folder directly, without a server. An engine that was already active is left active;
// one activated here is deactivated again. Each statement is destroyed at the end of its turn,
// before the directory it refers to is closed.
void RunLocalSql(const std::filesystem::path& folder, const std::vector<std::string>& statements) {
  // Writing takes the engine's lock file; the engine goes back to how the
  // other tests of this process expect it.
  const bool activated = !GetDataEngine().Active();
  if (activated) GetDataEngine().Activate("cartavelo.lck");
  TDataSession& session = GetDataEngine().CreateSession();
  TDataDirectory& directory = session.OpenDirectory("Local", folder.string(), false);
  for (const std::string& sql : statements) {
    TQueryStatement statement(directory);
    statement.Prepare(sql, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
  }
  session.CloseDirectory(directory, true);
  GetDataEngine().FreeSession(&session);
  if (activated) GetDataEngine().Deactivate();
}

// The tables are written through the process-wide engine, then served by a separate one owned by
// this object. Server mode and the factory are set before Activate(), and the configuration is
// filled before StartServer(), so the first client already finds databases, user and rights.
TServerInThisProcess::TServerInThisProcess(const std::filesystem::path& folder)
    : Owner(std::make_unique<TDataEngine>()) {
  for (const char* sub : {"sales", "other"}) std::filesystem::create_directories(folder / sub);
  RunLocalSql(folder / "sales",
              {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))", "INSERT INTO Box VALUES (1, 'one')",
               "INSERT INTO Box VALUES (2, 'two')", "INSERT INTO Box VALUES (3, 'three')"});
  RunLocalSql(folder / "other", {"CREATE TABLE Crate (ID INTEGER)"});
  TServerSettings settings;
  settings.ServerName = "DAROZI";
  settings.MainAddress = settings.AdminAddress = "127.0.0.1";
  settings.ConfigFileName = (folder / "darozi.scf").string();
  TServerLimits limits;
  TDataEngine& engine = *Owner;
  engine.SetServerMode(true);
  // The engine is captured by reference because Owner keeps it alive; limits is a local variable
  // and has to be copied.
  engine.SetServerFactory(
      [&engine, limits](const TServerSettings& s) { return std::make_unique<TDataServer>(engine, s, limits); });
  engine.Activate("inprocess.lck", settings);
  // The cast holds because the factory above makes a TDataServer. Running does not own it.
  Running = static_cast<TDataServer*>(engine.Server());
  TConfiguration& config = Running->Config();
  bool pathInvalid = false;
  EXPECT_TRUE(config.AddDatabase("Sales", "", (folder / "sales").string(), pathInvalid));
  EXPECT_TRUE(config.AddDatabase("Other", "", (folder / "other").string(), pathInvalid));
  EXPECT_TRUE(config.AddUser("carol", "pw", "", false, 10));
  EXPECT_TRUE(config.AddDatabaseUser("Sales", "carol", AllRights));
  EXPECT_TRUE(config.AddDatabaseUser("Other", "carol", AllRights));
  // Starts from the limits in force so that the others keep their values, and cuts the login delay
  // to 1 ms so that tests with refused logins do not wait.
  TNetworkLimits network = config.NetworkLimits();
  network.LoginDelayStepMs = network.LoginDelayMaxMs = 1;
  config.SetNetworkLimits(network);
  engine.StartServer();
}

TServerInThisProcess::~TServerInThisProcess() { Owner->Deactivate(); }

// Without a code pointer a refusal fails the test; with one, the caller gets the code and judges
// it. Returns 0 when nothing was opened.
std::uint32_t OpenDatabase(TTestClient& client, const std::string& name, int* code) {
  TFieldWriter w = Texts({name});
  w.Boolean(false);
  TReply r = client.Call(REQUEST_OPENDATADIR, w);
  if (code != nullptr) {
    *code = r.Code;
  } else {
    EXPECT_EQ(r.Code, 0) << name;
  }
  if (r.Code != 0) return 0;
  TFieldReader f = r.Fields();
  const std::uint32_t handle = f.UInt();
  EXPECT_FALSE(f.Boolean()) << name << " opened read-only";  // it was asked for writing
  return handle;
}

std::uint32_t NewCursor(TTestClient& client, std::uint32_t database) {
  TReply r = client.Call(REQUEST_CREATECURSOR, Handle(database));
  EXPECT_EQ(r.Code, 0);
  return r.Code == 0 ? r.Fields().UInt() : 0;
}

std::uint32_t NewStatement(TTestClient& client, std::uint32_t database) {
  TReply r = client.Call(REQUEST_CREATESTMT, Handle(database));
  EXPECT_EQ(r.Code, 0);
  return r.Code == 0 ? r.Fields().UInt() : 0;
}

TReply OpenCursor(TTestClient& client, std::uint32_t cursor, const std::string& table) {
  TFieldWriter w = Handle(cursor);
  w.Text(table);
  w.Boolean(false);
  w.Boolean(false);
  return client.Call(REQUEST_OPENCURSOR, w);
}

// Changes the four limits by reading the configuration, copying the fields before them unchanged
// and writing it back, then reads it again to compare. Reads and writes must follow the message's
// field order. A failed ASSERT leaves just this function, so callers should wrap the call in
// ASSERT_NO_FATAL_FAILURE.
void SetSessionLimits(TTestClient& admin, const TSessionLimits& limits) {
  const TReply config = admin.Call(REQUEST_GETCONFIG);
  ASSERT_EQ(config.Code, 0);
  TFieldReader c = config.Fields();
  TFieldWriter w;
  w.Boolean(c.Boolean());
  for (int n = 0; n < 5; ++n) w.Word(c.Word());
  w.Text(c.Text());
  w.List(c.List());
  w.List(c.List());
  w.UInt(limits.MaxHandles);
  w.UInt(limits.MaxStatements);
  w.UInt(limits.MaxMemoryMB);
  w.Word(limits.TransactionGraceSeconds);
  ASSERT_EQ(admin.Call(REQUEST_MODIFYCONFIG, w).Code, 0);
  const TReply read = admin.Call(REQUEST_GETCONFIG);
  TFieldReader back = read.Fields();
  back.Boolean();
  for (int n = 0; n < 5; ++n) back.Word();
  back.Text();
  back.List();
  back.List();
  EXPECT_EQ(back.UInt(), limits.MaxHandles);
  EXPECT_EQ(back.UInt(), limits.MaxStatements);
  EXPECT_EQ(back.UInt(), limits.MaxMemoryMB);
  EXPECT_EQ(back.Word(), limits.TransactionGraceSeconds);
}

// The statement goes as its byte count followed by the raw bytes. Without withPosition the message
// ends before the last two numbers.
TFieldWriter PrepareFields(std::uint32_t statement, const std::string& sql, bool withPosition) {
  TFieldWriter w = Handle(statement);
  w.Int(static_cast<std::int32_t>(sql.size()));
  w.Field(sql.data(), sql.size());
  w.Boolean(false);
  w.Int(-1);
  if (withPosition) {
    w.Int(1);
    w.Int(1);
  }
  return w;
}

namespace {

// What REQUEST_EXECUTESTMT has after the handle.
void WriteRunFields(TFieldWriter& w, std::span<const TFieldDefinition> descs, std::span<const std::uint8_t> data,
                    bool progress, bool log) {
  WriteParamBlock(w, descs, data);
  w.Boolean(false);  // plan
  w.Boolean(progress);
  w.Boolean(false);  // data lost
  w.Boolean(log);
}

}  // namespace

TFieldWriter ExecuteFields(std::uint32_t statement, std::span<const TFieldDefinition> descs,
                           std::span<const std::uint8_t> data, bool progress, bool log) {
  TFieldWriter w = Handle(statement);
  WriteRunFields(w, descs, data, progress, log);
  return w;
}

// An absent compact leaves the flag out of the message, which differs from sending false, so a
// test can use all three forms.
TFieldWriter ExecuteWithRowsFields(std::uint32_t statement, std::int32_t rowBytes, std::optional<bool> compact) {
  TFieldWriter w = Handle(statement);
  w.Int(rowBytes);
  if (compact) w.Boolean(*compact);
  WriteRunFields(w, {}, {}, false, false);
  return w;
}

// A failed prepare is recorded as a test failure, yet the statement is still executed and that
// reply returned. The statement is not freed here.
TReply RunStatement(TTestClient& client, std::uint32_t database, const std::string& sql) {
  const std::uint32_t statement = NewStatement(client, database);
  TReply prepared = client.Call(REQUEST_PREPARESTMT, PrepareFields(statement, sql));
  EXPECT_EQ(prepared.Code, 0) << sql;
  return client.Call(REQUEST_EXECUTESTMT, ExecuteFields(statement));
}

// Lays out one row of two parameters, each a byte set to 1 followed by its value. The integer has
// its mark at 0 and its value at 1 to 4; the text has its mark at 5 and 21 bytes at 6 to 26,
// making 5 + 22 = 27. A name of up to 20 characters leaves a zero after it.
TTwoParams::TTwoParams(std::int32_t id, const std::string& name) {
  TFieldDefinition number;
  number.DataType = TDataType::Integer;
  number.PhysicalSize = 4;
  TFieldDefinition text;
  text.DataType = TDataType::String;
  text.Size = 20;
  text.PhysicalSize = 21;
  text.Offset = 5;
  Descs = {number, text};
  Data.assign(5 + 22, 0);
  Data[0] = 1;
  StoreInt32(Data.data() + 1, id);
  Data[5] = 1;
  std::copy(name.begin(), name.end(), Data.begin() + 6);
}

namespace {

std::vector<std::string> WithCommonSettings(const std::string& folder, const std::vector<std::string>& settings) {
  std::vector<std::string> all = {"loginstep=10", "transfer=" + folder + "transfer"};
  all.insert(all.end(), settings.begin(), settings.end());
  return all;
}

}  // namespace

// Server is built from Folder.Path, so Folder must be declared before it in the class. The process
// is already running when SetUp() is called.
TServedSales::TServedSales(const std::vector<std::string>& settings)
    : Server(Folder.Path, WithCommonSettings(Folder.Path, settings)) {}

// Leaves Admin logged in for the test, with bob allowed to read Sales and carol given every right.
// The helpers are wrapped because an ASSERT inside them returns from the helper alone; without the
// wrapper, setup would carry on after a failure.
void TServedSales::SetUp() {
  std::filesystem::create_directories(Root() / "transfer");
  ASSERT_TRUE(Server.Started()) << Server.Errors();
  ASSERT_EQ(Admin.Connect(Server.AdminPort, {.Encrypted = true}), 0);
  ASSERT_EQ(Admin.Login("Tovel", "PVOrbek"), 0);
  for (const char* user : {"bob", "carol"}) {
    ASSERT_EQ(Admin.Call(REQUEST_ADDUSER, NewUser(user)).Code, 0);
  }
  ASSERT_NO_FATAL_FAILURE(AddDatabase("Sales", "sales"));
  ASSERT_NO_FATAL_FAILURE(Grant("Sales", "bob", ReadRight));
  ASSERT_NO_FATAL_FAILURE(Grant("Sales", "carol", EveryRight));
}

// A server still running must finish with exit code 0, so a crash while shutting down fails the
// test. One that the test itself stopped or killed is not checked.
void TServedSales::TearDown() {
  Admin.Drop();
  if (Server.Running()) {
    EXPECT_EQ(Server.Stop(), 0) << Server.Errors();
  }
}

void TServedSales::AddDatabase(const std::string& name, const std::string& folder) {
  std::filesystem::create_directories(Root() / folder);
  ASSERT_EQ(Admin.Call(REQUEST_ADDDB, Texts({name, "", (Root() / folder).string()})).Code, 0);
}

void TServedSales::Grant(const std::string& database, const std::string& user, std::uint32_t rights) {
  TFieldWriter w = Texts({database, user});
  w.UInt(rights);
  ASSERT_EQ(Admin.Call(REQUEST_ADDDBUSER, w).Code, 0);
}

// Uses "pw", the password the fixture's users are expected to have. Its ASSERTs return from here
// alone, so a caller that depends on the login has to check for a fatal failure.
void TServedSales::LogIn(TTestClient& client, const std::string& user, const TConnectOptions& options) {
  ASSERT_EQ(client.Connect(Server.MainPort, options), 0);
  ASSERT_EQ(client.Login(user, "pw"), 0);
}

// --- certificates

namespace {

struct TFreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TFreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFreeKey>;
using TCertificate = std::unique_ptr<X509, TFreeCertificate>;

// A certificate for key named commonName with the extensions given
// ("name=value" as a configuration file writes them), signed by the issuer
// (itself when none).
TCertificate NewCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                            long serial, const std::vector<std::pair<int, std::string>>& extensions) {
  TCertificate certificate(X509_new());
  X509* c = certificate.get();
  // Versions count from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Valid from an hour ago, which allows for small clock differences, until seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7 * 86400);
  X509_set_pubkey(c, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // A self-signed certificate copies its own subject, so the name must have been added before this
  // line.
  X509_set_issuer_name(c, X509_get_subject_name(issuer != nullptr ? issuer : c));
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context tells OpenSSL where to take derived values from: "hash" is computed from this
  // certificate's public key, and "keyid" is copied from the issuer's subject key identifier. The
  // key must therefore be set already, and the issuer must carry that identifier.
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : c, c, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    // X509_add_ext stores a copy, so the extension made here is freed straight after.
    X509_add_ext(c, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers everything set above; a later change would
  // make it invalid.
  X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return certificate;
}

// A null certificate or key leaves that part out, so one function writes both kinds of file. The
// key is written without a passphrase, so the server can load it unattended.
void WritePem(const std::string& file, X509* certificate, EVP_PKEY* key) {
  FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return;
  if (certificate != nullptr) PEM_write_X509(out, certificate);
  if (key != nullptr) PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
}

}  // namespace

TTestCertificates MakeTestCertificates(const std::string& folder, const std::string& prefix, const std::string& names) {
  const std::string base = (std::filesystem::path(folder) / prefix).string();
  const TTestCertificates files{base + "-ca.pem", base + "-server.pem", base + "-server.key"};
  const TKey authorityKey(EVP_EC_gen("P-256"));
  const TKey serverKey(EVP_EC_gen("P-256"));
  const TCertificate authority = NewCertificate(authorityKey.get(), prefix + " test authority", nullptr, nullptr, 1,
                                                {{NID_basic_constraints, "critical,CA:TRUE"},
                                                 {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                                 {NID_subject_key_identifier, "hash"}});
  const TCertificate server = NewCertificate(serverKey.get(), "localhost", authority.get(), authorityKey.get(), 2,
                                             {{NID_basic_constraints, "CA:FALSE"},
                                              {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                              {NID_ext_key_usage, "serverAuth"},
                                              {NID_subject_alt_name, names},
                                              {NID_authority_key_identifier, "keyid"}});
  WritePem(files.Authority, authority.get(), nullptr);
  WritePem(files.Certificate, server.get(), nullptr);
  WritePem(files.Key, nullptr, serverKey.get());
  return files;
}

// Turns TLS on for both the data and the administration port. The authority's file is left out, as
// it is the client that needs it to check the server.
std::vector<std::string> TlsServerSettings(const TTestCertificates& certificates) {
  return {"tlsdata=1", "tlsadmin=1", "tlscert=" + certificates.Certificate, "tlskey=" + certificates.Key};
}

}  // namespace brisel::testing_support
