// Sends hostile data requests to a database server that runs in this
// process on a loopback port, so that the sanitizers watch the server's
// request decoding and handlers. Each input is one client: it connects,
// logs in (unless the input says not to) as a user with some rights on a
// database of one table, opens that database, a cursor and a statement so
// that valid handles exist, and then sends the requests the input
// describes: any request code, known or not, with fields built from the
// input (valid and foreign handles, hostile lengths and counts, texts such
// as "../x", truncated items) or as a damaged frame. Afterwards a fresh
// connection must be answered: a server that stops answering, or any
// sanitizer report, is a fault.
//
// Input: a flags byte (bit 0: no login, bit 1: no handles, bit 2: the last
// request goes as a damaged frame), then requests: a code byte (below 240
// an index into the known codes, else a 16-bit code follows), a field
// count, and per field a kind byte and its bytes.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/server/DataServer.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireMessage.h"
#include "platform/net/TcpSocket.h"

namespace {

using namespace brisel;

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint16_t KnownCodes[] = {
#define BRISEL_FUZZ_CODE(Name, Code) Code,
    BRISEL_REMOTE_REQUESTS(BRISEL_FUZZ_CODE)
#undef BRISEL_FUZZ_CODE
        REQUEST_CHANGEPASSWORD,
    780,
    770,
    REQUEST_PREPARENEWSTMT,
    REQUEST_FREESTMTNOREPLY,
    REQUEST_PREPARERUNSTMT,
};
constexpr std::size_t KnownCodeCount = sizeof(KnownCodes) / sizeof(KnownCodes[0]);

constexpr std::int64_t HostileNumbers[] = {0,          -1,         1,
                                           2,          255,        256,
                                           767,        768,        1023,
                                           1024,       32767,      65535,
                                           65536,      0x7FFFFFFF, -0x7FFFFFFF - 1,
                                           0x40000000, 1LL << 32,  -(1LL << 40),
                                           16777216};
const char* const HostileTexts[] = {"Box",   "box",         "../x",       "..",  "Sales", "Memory",
                                    "Other", "/etc/passwd", "Sales\\Box", "a:b", "",      "PRIMARY",
                                    "*",     "Box.dat",     "C:\\x",      "bob", "Tovel", "SELECT * FROM Box"};

// The bytes of one input, taken from the front; zeros once it runs out.
class TInput {
 public:
  TInput(const std::uint8_t* data, std::size_t size) : Bytes(data, size) {}
  bool Empty() const { return Position >= Bytes.size(); }
  std::uint8_t Byte() { return Empty() ? 0 : Bytes[Position++]; }
  std::uint32_t UInt() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return v;
  }
  std::span<const std::uint8_t> Take(std::size_t n) {
    const std::size_t left = Empty() ? 0 : Bytes.size() - Position;
    const std::size_t k = n < left ? n : left;
    auto piece = Bytes.subspan(Position, k);
    Position += k;
    return piece;
  }

 private:
  std::span<const std::uint8_t> Bytes;
  std::size_t Position = 0;
};

// The server and its data: the database Sales (a table Box of a few rows)
// and Other, the user bob with read and insert rights on Sales only, a
// transfer folder. Lives as long as the process.
class TFuzzServer {
 public:
  TFuzzServer() {
    char pattern[] = "/tmp/requestfuzzXXXXXX";
    Check(mkdtemp(pattern) != nullptr);
    Folder = std::string(pattern) + "/";
    for (const char* sub : {"sales", "other", "transfer", "private"}) std::filesystem::create_directories(Folder + sub);
    MakeTable(Folder + "sales");
    TServerLimits limits;
    limits.ScheduleCheckMs = 600000;
    InstallDataServer(Engine, limits);
    Engine.SetServerMode(true);
    TServerSettings settings;
    settings.ServerName = "FUZZ";
    settings.MainAddress = settings.AdminAddress = "127.0.0.1";
    settings.ConfigFileName = Folder + "fuzz.scf";
    settings.TransferFolder = Folder + "transfer";
    Engine.Activate("fuzz.lck", settings);
    Server = dynamic_cast<TDataServer*>(Engine.Server());
    Check(Server != nullptr);
    TConfiguration& config = Server->Config();
    bool pathInvalid = false;
    Check(config.AddDatabase("Sales", "", Folder + "sales", pathInvalid));
    Check(config.AddDatabase("Other", "", Folder + "other", pathInvalid));
    Check(config.AddUser("bob", "pw", "", false, 10000));
    Check(config.AddDatabaseUser("Sales", "bob", RightBit(TDatabaseRight::Read) | RightBit(TDatabaseRight::Insert)));
    TConfigSettings own = config.GetSettings();
    own.TempFolder = Folder + "private";
    own.DeadSessionLimit = 8;
    config.SetSettings(own);
    TNetworkLimits network = config.NetworkLimits();
    network.WholeMessageMs = 2000;
    network.LoginDelayStepMs = 1;
    network.LoginDelayMaxMs = 1;
    network.LockoutRefusals = 1 << 30;
    network.LogEntriesPerMinute = 1 << 30;
    network.AcceptUnboundLogins = 1;  // this client sends the password itself
    config.SetNetworkLimits(network);
    Engine.StartServer();
    Port = Server->MainPort();
    Check(Port != 0);
  }
  ~TFuzzServer() {
    Engine.Deactivate();
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }

  std::uint16_t Port = 0;

 private:
  // The table is made by an engine of its own, outside the server.
  static void MakeTable(const std::string& folder) {
    TDataEngine local;
    local.Activate("fuzz.lck");
    TDataSession& session = local.CreateSession();
    TDataDirectory& directory = session.OpenDirectory("", folder, false);
    for (const char* sql : {"CREATE TABLE Box (ID INTEGER, Name VARCHAR(20), Note BLOB, PRIMARY KEY (ID))",
                            "CREATE INDEX ByName ON Box (Name)", "INSERT INTO Box VALUES (1, 'one', NULL)",
                            "INSERT INTO Box VALUES (2, 'two', NULL)", "INSERT INTO Box VALUES (3, 'three', NULL)"}) {
      TQueryStatement statement(directory);
      statement.Prepare(sql, 1, 1);
      std::string plan;
      statement.Execute({}, false, plan);
    }
    session.CloseDirectory(directory, false);
    local.FreeSession(&session);
  }

  TDataEngine Engine;
  TDataServer* Server = nullptr;
  std::string Folder;
};

TFuzzServer& Server() {
  static TFuzzServer server;
  return server;
}

// One client connection speaking the message format.
class TClient {
 public:
  TClient() : Key(GetDataEngine().CryptoInit(MD5DigestOfString(std::string(DefaultRemotePassword)))) {}

  bool Connect(std::uint16_t port, std::int64_t version = 42900) {
    Socket = TTcpSocket::Connect("127.0.0.1", port, 10000);
    if (!Socket) return false;
    TFieldWriter w;
    w.Int64(version);
    w.Boolean(false);
    w.Text("FUZZHOST");
    w.UInt(1);
    return Call(REQUEST_CONNECTPARAMS, w.Payload()).Code == 0;
  }
  bool Login(const std::string& user, const std::string& password) {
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
    return Call(REQUEST_LOGIN, w.Payload()).Code == 0;
  }

  struct TAnswer {
    bool Received = false;
    std::uint16_t Code = 0;
    std::vector<std::uint8_t> Payload;
  };
  TAnswer Call(std::uint16_t code, std::span<const std::uint8_t> payload) {
    if (!Send(PackMessage(GetDataEngine(), {.Code = code}, payload, nullptr))) return {};
    return Receive();
  }
  bool Send(const std::vector<std::uint8_t>& bytes) {
    return Socket && Socket->SendAll(bytes.data(), bytes.size(), 10000);
  }
  // The reply, after any callbacks (none of them answered: the server's
  // wait for an answer ends with the connection).
  TAnswer Receive() {
    TAnswer answer;
    for (int callbacks = 0; Socket && callbacks < 64; ++callbacks) {
      std::uint8_t start[20];
      if (!Socket->ReceiveAll(start, 20, 1000, 30000)) break;
      const std::int32_t total = CheckMessageStart(GetDataEngine(), std::span<const std::uint8_t, 20>(start));
      Check(total >= 20);  // the server sends only well-formed messages
      std::vector<std::uint8_t> message(start, start + 20);
      message.resize(static_cast<std::size_t>(total));
      if (!Socket->ReceiveAll(message.data() + 20, message.size() - 20, 1000, 30000)) break;
      // A request may have switched the connection to enciphered replies
      // (a second connect asking for it): this client then stops.
      TDecodedMessage decoded;
      try {
        decoded = DecodeMessage(GetDataEngine(), std::move(message), nullptr);
      } catch (const EBriselEngineError&) {
        break;
      }
      answer.Received = true;
      answer.Code = decoded.Header.Code;
      answer.Payload = std::move(decoded.Payload);
      if (answer.Code != ReplyCallback) return answer;
    }
    Socket.reset();
    return answer;
  }
  bool Open() const { return Socket != nullptr && Socket->Connected(); }
  void Drop() { Socket.reset(); }

 private:
  std::unique_ptr<TTcpSocket> Socket;
  std::unique_ptr<TCipherContext> Key;
};

std::uint32_t HandleOf(const TClient::TAnswer& answer) {
  if (!answer.Received || answer.Code != 0 || answer.Payload.size() < 5) return 0;
  try {
    TFieldReader reader(answer.Payload);
    return reader.UInt();
  } catch (const EBriselEngineError&) {
    return 0;
  }
}

struct THandles {
  std::uint32_t Directory = 0;
  std::uint32_t Cursor = 0;
  std::uint32_t Statement = 0;
};

// The fields of one request, as the input describes them.
std::vector<std::uint8_t> BuildFields(TInput& in, const THandles& handles) {
  TFieldWriter w;
  const int count = in.Byte() % 16;
  for (int i = 0; i < count && !in.Empty(); ++i) {
    switch (in.Byte() % 14) {
      case 0: w.UInt(handles.Directory); break;
      case 1: w.UInt(handles.Cursor); break;
      case 2: w.UInt(handles.Statement); break;
      case 3: w.UInt(in.UInt()); break;
      case 4: w.Int(static_cast<std::int32_t>(HostileNumbers[in.Byte() % std::size(HostileNumbers)])); break;
      case 5: {
        const auto text = in.Take(in.Byte() % 64);
        w.Text(std::string(text.begin(), text.end()));
        break;
      }
      case 6: w.Text(HostileTexts[in.Byte() % std::size(HostileTexts)]); break;
      case 7: w.Byte(in.Byte()); break;
      case 8: w.Word(static_cast<std::uint16_t>(HostileNumbers[in.Byte() % std::size(HostileNumbers)])); break;
      case 9: w.Int64(HostileNumbers[in.Byte() % std::size(HostileNumbers)]); break;
      case 10: w.Field(in.Take(static_cast<std::size_t>(in.Byte()) * 4)); break;
      case 11: {
        // A definition-sized block: the input's bytes repeated.
        const auto seed = in.Take(16);
        std::vector<std::uint8_t> block(in.Byte() % 2 == 0 ? 768 : 512, 0);
        for (std::size_t b = 0; b < block.size() && !seed.empty(); ++b) block[b] = seed[b % seed.size()];
        w.Field(block);
        break;
      }
      case 12: w.Double(static_cast<double>(HostileNumbers[in.Byte() % std::size(HostileNumbers)])); break;
      case 13: {
        // A field header that promises more than follows: a truncated item.
        std::vector<std::uint8_t> bytes = w.Payload();
        const std::uint32_t claimed = in.UInt();
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(claimed >> (8 * b)));
        const auto tail = in.Take(in.Byte() % 32);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
      }
    }
  }
  return w.Payload();
}

std::uint16_t CodeOf(TInput& in) {
  const std::uint8_t pick = in.Byte();
  if (pick < 240) return KnownCodes[pick % KnownCodeCount];
  return static_cast<std::uint16_t>((in.Byte() << 8) | in.Byte());
}

// A packed message with its frame damaged as the input says: the length
// field, the header bytes or the end.
std::vector<std::uint8_t> Damaged(std::vector<std::uint8_t> bytes, TInput& in) {
  switch (in.Byte() % 4) {
    case 0: {
      const std::uint32_t length = in.UInt();
      for (int b = 0; b < 4 && bytes.size() >= 20; ++b) bytes[16 + b] = static_cast<std::uint8_t>(length >> (8 * b));
      break;
    }
    case 1:
      if (bytes.size() > 16) bytes[16 + in.Byte() % (bytes.size() - 16)] ^= static_cast<std::uint8_t>(in.Byte() | 1);
      break;
    case 2: bytes.resize(bytes.size() - in.Byte() % bytes.size()); break;
    case 3: {
      const auto tail = in.Take(in.Byte());
      bytes.insert(bytes.end(), tail.begin(), tail.end());
      break;
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint16_t port = Server().Port;
  TInput in(data, size);
  const std::uint8_t flags = in.Byte();
  {
    TClient client;
    Check(client.Connect(port));
    THandles handles;
    if ((flags & 1) == 0 && client.Login("bob", "pw")) {
      // Short lock waits: a table another input's session left locked
      // refuses at once.
      TFieldWriter settings;
      settings.Boolean(false);
      settings.Boolean(false);
      settings.Byte(1);
      settings.Word(1);
      settings.Byte(0);
      settings.Word(0);
      client.Call(REQUEST_SESSIONPARAMS, settings.Payload());
      if ((flags & 2) == 0) {
        TFieldWriter open;
        open.Text("Sales");
        open.Boolean(false);
        handles.Directory = HandleOf(client.Call(REQUEST_OPENDATADIR, open.Payload()));
        TFieldWriter onDirectory;
        onDirectory.UInt(handles.Directory);
        handles.Cursor = HandleOf(client.Call(REQUEST_CREATECURSOR, onDirectory.Payload()));
        handles.Statement = HandleOf(client.Call(REQUEST_CREATESTMT, onDirectory.Payload()));
      }
    }
    for (int request = 0; request < 8 && !in.Empty() && client.Open(); ++request) {
      const std::uint16_t code = CodeOf(in);
      const std::vector<std::uint8_t> fields = BuildFields(in, handles);
      std::vector<std::uint8_t> message = PackMessage(GetDataEngine(), {.Code = code}, fields, nullptr);
      const bool last = in.Empty();
      if (last && (flags & 4) != 0) message = Damaged(std::move(message), in);
      if (!client.Send(message)) break;
      // A ping, a logout and a free without a reply have none; a damaged
      // frame may have none.
      if (code == REQUEST_PING || code == REQUEST_LOGOUT || code == REQUEST_FREESTMTNOREPLY ||
          (last && (flags & 4) != 0))
        break;
      client.Receive();
    }
    if (client.Open()) client.Send(PackMessage(GetDataEngine(), {.Code = REQUEST_LOGOUT}, {}, nullptr));
  }
  // Whatever that client did, the next one is served.
  TClient next;
  Check(next.Connect(port));
  return 0;
}
