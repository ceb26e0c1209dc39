#include "tests/engine/server/ServerTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/lib/RemoteRequests.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "platform/net/TcpSocket.h"

extern char** environ;

namespace brisel::testing_support {

TServerProcess::TServerProcess(const std::string& folder, const std::vector<std::string>& settings) : Folder(folder) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const std::string errors = folder + "server.err";
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> args = {CARTAVELO_SERVER_PROCESS, folder};
  args.insert(args.end(), settings.begin(), settings.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&Pid, CARTAVELO_SERVER_PROCESS, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  Input = input[1];
  if (rc != 0) {
    Pid = -1;
    ::close(output[0]);
    return;
  }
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

int TServerProcess::Stop() {
  if (Input >= 0) ::close(Input);
  Input = -1;
  if (Pid <= 0) return -1;
  int status = 0;
  ::waitpid(Pid, &status, 0);
  Pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TServerProcess::Kill() {
  if (Pid <= 0) return;
  ::kill(Pid, SIGKILL);
  int status = 0;
  ::waitpid(Pid, &status, 0);
  Pid = -1;
  if (Input >= 0) ::close(Input);
  Input = -1;
}

long TServerProcess::ResidentKb() const {
  std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    std::getline(status, key);
  }
  return 0;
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

int TTestClient::Connect(std::uint16_t port, const TConnectOptions& options) {
  Options = options;
  First = true;
  Socket = TTcpSocket::Connect("127.0.0.1", port, 5000);
  if (!Socket) return -1;
  TFieldWriter w;
  w.Int64(options.Version);
  w.Boolean(options.Encrypted);
  w.Text(options.Identity);
  w.UInt(options.ThreadId);
  const TReply reply = Exchange(REQUEST_CONNECTPARAMS, w, true);
  if (!reply.Received) return -1;
  if (reply.Code == 0) SessionId = reply.Fields().UInt();
  return reply.Code;
}

int TTestClient::Reconnect(std::uint16_t port, std::uint32_t sessionId, const TProof& proof,
                           const TConnectOptions& options) {
  Options = options;
  First = true;
  Socket = TTcpSocket::Connect("127.0.0.1", port, 5000);
  if (!Socket) return -1;
  TFieldWriter w;
  w.Int64(options.Version);
  w.UInt(sessionId);
  w.Boolean(options.Encrypted);
  w.Text(options.Identity);
  w.UInt(options.ThreadId);
  w.Field(proof.data(), proof.size());
  const TReply reply = Exchange(REQUEST_RECONNECT, w, true);
  if (!reply.Received) return -1;
  if (reply.Code == 0) SessionId = sessionId;
  return reply.Code;
}

int TTestClient::Login(const std::string& user, const std::string& password) {
  std::vector<std::uint8_t> block;
  block.push_back(static_cast<std::uint8_t>(user.size()));
  block.insert(block.end(), user.begin(), user.end());
  block.push_back(static_cast<std::uint8_t>(password.size()));
  block.insert(block.end(), password.begin(), password.end());
  block.resize((block.size() + 7) / 8 * 8, 0);
  GetDataEngine().EncryptBuffer(*Key, block);
  TFieldWriter w;
  w.Int(static_cast<std::int32_t>(block.size()));
  w.Field(block);
  const TReply reply = Exchange(REQUEST_LOGIN, w, true);
  if (!reply.Received) return -1;
  if (reply.Code == 0) reply.Fields().Fixed(Proof.data(), Proof.size());
  return reply.Code;
}

void TTestClient::Logout() { Exchange(REQUEST_LOGOUT, {}, false); }
void TTestClient::Ping() { Exchange(REQUEST_PING, {}, false); }

TReply TTestClient::Call(std::uint16_t code, const TFieldWriter& fields) { return Exchange(code, fields, true); }

TReply TTestClient::Exchange(std::uint16_t code, const TFieldWriter& fields, bool expectReply) {
  TReply reply;
  if (!Socket) return reply;
  const bool cipher = !First && Options.Encrypted;
  const auto bytes = PackMessage(GetDataEngine(), {.Code = code, .Level = Options.Level}, fields.Payload(),
                                 cipher ? Key.get() : nullptr);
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

TReply TTestClient::Receive() {
  TReply reply;
  if (!Socket) return reply;
  const bool cipher = !First && Options.Encrypted;
  std::uint8_t start[20];
  if (!Socket->ReceiveAll(start, 20, 30000, 30000)) return reply;
  const std::int32_t total = CheckMessageStart(GetDataEngine(), std::span<const std::uint8_t, 20>(start));
  if (total == 0) return reply;
  std::vector<std::uint8_t> message(start, start + 20);
  message.resize(static_cast<std::size_t>(total));
  if (!Socket->ReceiveAll(message.data() + 20, message.size() - 20, 30000, 30000)) return reply;
  const TDecodedMessage decoded = DecodeMessage(GetDataEngine(), message, cipher ? Key.get() : nullptr);
  First = false;
  reply.Code = decoded.Header.Code;
  reply.Payload = decoded.Payload;
  reply.Received = true;
  return reply;
}

bool TTestClient::SendRaw(const std::vector<std::uint8_t>& bytes) {
  return Socket && Socket->SendAll(bytes.data(), bytes.size(), 10000);
}

bool TTestClient::ClosedByServer(int ms) {
  if (!Socket) return true;
  std::uint8_t buffer[4096];
  for (;;) {
    if (!Socket->WaitReadable(ms)) return false;
    const std::int64_t n = Socket->Receive(buffer, sizeof buffer);
    if (n <= 0) return true;
  }
}

void TTestClient::Drop() { Socket.reset(); }

TFieldWriter Texts(std::initializer_list<std::string> texts) {
  TFieldWriter w;
  for (const std::string& t : texts) w.Text(t);
  return w;
}

TFieldWriter Handle(std::uint32_t handle) {
  TFieldWriter w;
  w.UInt(handle);
  return w;
}

}  // namespace brisel::testing_support
