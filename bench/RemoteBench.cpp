// The same work on one database locally and through the database server on
// loopback, in the same run: rows found by their key through a cursor, a
// small SELECT by key (prepared once, run with a key and its row read; and
// made anew each time, as the data layer's one-off statement is: made,
// prepared, run, read and freed), a
// 10,000-row SELECT read to its end (through its result cursor, and
// through the query component as a program reads it), transactions of 1,000
// inserts, and changes of one row found by its key. Beside them, the round
// trip of one byte on loopback, for the goal of a remote line: the local
// time plus as many such trips as the protocol needs. The server runs in this process (server mode of
// the engine, on its own threads, as in the program); the local session is
// a session of that same engine on the same folder, so both sides have the
// same cache (the engine's default limits) and the same durability (each
// commit flushes its tables: "flush:1"). The remote client is an engine of
// its own with a remote session, as another program's would be.
//
// The SELECT lines also give cpu_ms: the CPU time of one operation on both
// sides, this whole process (the client and the in-process server's
// threads) and, for the peer, its server process for the connection too.
//
// Each remote line also says how many requests (round trips) one operation
// takes: counted once, before the timed runs, by a relay that counts the
// client's messages (a message the server does not answer, such as a free
// that nobody waits for, counts too). The summary gives the medians'
// remote/local ratios.
//
// With the client library of the peer server built in, the small SELECTs
// and the 10,000-row SELECT also run against that server on the same rows
// (prepared the same way; the one-off SELECT as its text with the key as a
// parameter, parsed and planned each time; the SELECT of all rows sent as
// its text each time, as the engine's statement is prepared each time), when
// CARTAVELO_BENCH_PG names a connection (scripts/remote-bench-peer.sh
// starts a throwaway server and runs this program with it).
//
//   RemoteBench --benchmark_filter=Insert
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/remote/RemoteConnection.h"
#include "engine/remote/components/RemoteSessionStarter.h"
#include "engine/server/DataServer.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"
#include "platform/dataset/Fields.h"

#if CARTAVELO_BENCH_PG
#include <libpq-fe.h>
#endif

namespace {

using namespace brisel;
using namespace brisel::bench_support;

constexpr std::int32_t TableRows = 10'000;
constexpr std::int32_t TransactionSize = 1'000;
constexpr std::uint16_t NameSize = 40;

std::string BenchFolder;

// CPU time of this process, all its threads, in milliseconds.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Times CPU over a line's timed loop, plus what extra() says another
// process spent (0 when none); reported per iteration as cpu_ms.
class TCpuCounter {
 public:
  explicit TCpuCounter(std::function<double()> extra = [] { return 0.0; })
      : Extra(std::move(extra)), Start(ProcessCpuMs() + Extra()) {}
  void Report(benchmark::State& state) const {
    state.counters["cpu_ms"] = benchmark::Counter(ProcessCpuMs() + Extra() - Start, benchmark::Counter::kAvgIterations);
  }

 private:
  std::function<double()> Extra;
  double Start;
};

// A relay on loopback to the server that counts the messages the client
// sends through it (each request is one; the server answers each once).
class TCountingRelay {
 public:
  explicit TCountingRelay(std::uint16_t serverPort) : ServerPort(serverPort) {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(Listener, 4) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      Stop("the relay has no port");
    Port = ntohs(address.sin_port);
    Acceptor = std::thread([this] { Accept(); });
  }
  ~TCountingRelay() {
    ::shutdown(Listener, SHUT_RDWR);
    Acceptor.join();
    for (int socket : Open) ::shutdown(socket, SHUT_RDWR);
    for (std::thread& relay : Relays) relay.join();
    ::close(Listener);
  }

  std::int64_t Messages() const { return Count; }
  std::uint16_t Port = 0;

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }
  void Accept() {
    for (;;) {
      const int client = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = Loopback(ServerPort);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Stop("no server");
      std::lock_guard guard(Lock);
      Open.push_back(client);
      Open.push_back(server);
      Relays.emplace_back([this, client, server] { Relay(client, server); });
    }
  }
  // Copies both ways; in the client's bytes, finds each message by the
  // total length at offset 16 of its start.
  void Relay(int client, int server) {
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint8_t start[20];
    std::size_t startHave = 0;
    std::int64_t rest = 0;  // bytes of the current message still to come
    for (bool open = true; open && ::poll(ends, 2, -1) > 0;) {
      for (int i = 0; i < 2 && open; ++i) {
        if (ends[i].revents == 0) continue;
        const ssize_t n = ::read(ends[i].fd, buffer.data(), buffer.size());
        open = n > 0 && ::send(ends[1 - i].fd, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        for (ssize_t at = 0; open && i == 0 && at < n;) {
          if (rest > 0) {
            const std::int64_t take = std::min<std::int64_t>(rest, n - at);
            rest -= take;
            at += take;
            continue;
          }
          start[startHave++] = buffer[static_cast<std::size_t>(at++)];
          if (startHave == sizeof start) {
            rest = LoadInt32(start + 16) - static_cast<std::int64_t>(sizeof start);
            startHave = 0;
            ++Count;
          }
        }
      }
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }

  std::uint16_t ServerPort;
  int Listener = -1;
  std::thread Acceptor;
  std::mutex Lock;
  std::vector<int> Open;
  std::vector<std::thread> Relays;
  std::atomic<std::int64_t> Count{0};
};

// An integer and a string parameter, as a statement's parameter block.
struct TRowParams {
  std::vector<TFieldDefinition> Descs;
  std::vector<std::uint8_t> Data;
  TRowParams() {
    TFieldDefinition number;
    number.DataType = TDataType::Integer;
    number.PhysicalSize = 4;
    TFieldDefinition text;
    text.DataType = TDataType::String;
    text.Size = NameSize;
    text.PhysicalSize = NameSize + 1;
    text.Offset = 5;
    Descs = {number, text};
    Data.assign(5 + NameSize + 2, 0);
    Data[0] = 1;
    Data[5] = 1;
  }
  TStatementParams Set(std::int32_t id) {
    StoreInt32(Data.data() + 1, id);
    char name[NameSize + 1];
    const int length = std::snprintf(name, sizeof name, "box %08d of the records room", id);
    std::fill(Data.begin() + 6, Data.end(), 0);
    std::copy(name, name + length, Data.begin() + 6);
    return {Descs, Data};
  }
};

std::int32_t Run(TDataDirectory& db, const std::string& sql) {
  TQueryStatement statement(db);
  statement.Prepare(sql, 1, 1);
  std::string plan;
  statement.Execute({}, false, plan);
  return statement.RowsAffected;
}

// The server, the local session, and a remote one (direct; a second
// through the counting relay, for the round trips).
struct TLoopback {
  TLoopback() {
    const std::string data = BenchFolder + "data/";
    std::filesystem::create_directories(data);
    TDataEngine& server = GetDataEngine();
    InstallDataServer(server);
    server.SetServerMode(true);
    TServerSettings settings;
    settings.ServerName = "DAROZI";
    settings.MainAddress = settings.AdminAddress = "127.0.0.1";
    settings.MainThreadCacheSize = 4;
    settings.AdminThreadCacheSize = 1;
    settings.ConfigFileName = BenchFolder + "darozi.scf";
    server.Activate("brisel.lck", settings);
    server.StartServer();
    auto& dataServer = dynamic_cast<TDataServer&>(*server.Server());
    bool invalid = false;
    if (!dataServer.Config().AddUser("bench", "pw", "", false, 100) ||
        !dataServer.Config().AddDatabase("Bench", "", data, invalid) ||
        !dataServer.Config().AddDatabaseUser("Bench", "bench", 0x7FF))
      Stop("the server's configuration refused the database");
    Port = dataServer.MainPort();

    LocalSession = &server.CreateSession();
    Local = &LocalSession->OpenDirectory("Bench", data, false);
    for (const char* table : {"Item", "InsLocal", "InsRemote"})
      Run(*Local,
          std::string("CREATE TABLE ") + table + " (ID INTEGER, Name VARCHAR(40), Val INTEGER, PRIMARY KEY (ID))");
    Local->StartTransaction(false, {"Item"});
    TQueryStatement insert(*Local);
    insert.Prepare("INSERT INTO Item (ID, Name, Val) VALUES (?, ?, 0)", 1, 1);
    TRowParams params;
    std::string plan;
    for (std::int32_t id = 1; id <= TableRows; ++id) insert.Execute(params.Set(id), false, plan);
    Local->Commit({.ForceFlush = true});

    Client.Activate("client.lck");
    Remote = &OpenRemote(Port);
    Relay = std::make_unique<TCountingRelay>(Port);
    Counted = &OpenRemote(Relay->Port);
  }
  ~TLoopback() {
    for (TDataDirectory* db : {Remote, Counted}) Client.FreeSession(&db->Session());
    Relay.reset();
    GetDataEngine().FreeSession(LocalSession);
    GetDataEngine().Deactivate();
  }

  TDataDirectory& OpenRemote(std::uint16_t port) {
    TDataSession& session = Client.CreateSession();
    StartRemoteSession(session, {.Port = port, .User = "bench", .Password = "pw", .TimeoutMs = 120000});
    return session.OpenDirectory("Bench", "", false);
  }

  // The requests per operation that work (run count times on the counted
  // session) takes.
  double RoundTrips(const std::function<void(TDataDirectory&)>& work, int count) {
    const std::int64_t before = Relay->Messages();
    work(*Counted);
    // A message nobody waits for (a statement's free) may still be on its
    // way through the relay.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return static_cast<double>(Relay->Messages() - before) / count;
  }

  std::uint16_t Port = 0;
  TDataSession* LocalSession = nullptr;
  TDataDirectory* Local = nullptr;
  TDataEngine Client;
  TDataDirectory* Remote = nullptr;
  std::unique_ptr<TCountingRelay> Relay;
  TDataDirectory* Counted = nullptr;
};

TLoopback* Loop = nullptr;
TLoopback& Loopback() {
  if (Loop == nullptr) Loop = new TLoopback;
  return *Loop;
}

std::map<std::string, double> RoundTripsOf;

// One transaction of 1,000 inserts through a prepared INSERT with
// parameters, from id on; the table grows by as much on either side.
void InsertTransaction(TDataDirectory& db, const std::string& table, std::int32_t& id) {
  TQueryStatement insert(db);
  insert.Prepare("INSERT INTO " + table + " (ID, Name, Val) VALUES (?, ?, 1)", 1, 1);
  TRowParams params;
  std::string plan;
  db.StartTransaction(false, {table});
  for (std::int32_t i = 0; i < TransactionSize; ++i) insert.Execute(params.Set(id++), false, plan);
  db.Commit({.ForceFlush = true});
}

void BM_InsertTransaction(benchmark::State& state) {
  TLoopback& loop = Loopback();
  const bool remote = state.range(0) != 0;
  TDataDirectory& db = remote ? *loop.Remote : *loop.Local;
  const std::string table = remote ? "InsRemote" : "InsLocal";
  static std::map<bool, std::int32_t> next = {{false, 1}, {true, 1}};
  if (remote && RoundTripsOf.count("InsertTransaction") == 0) {
    std::int32_t counted = -1'000'000'000;
    RoundTripsOf["InsertTransaction"] =
        loop.RoundTrips([&](TDataDirectory& c) { InsertTransaction(c, table, counted); }, TransactionSize);
  }
  if (remote) state.counters["round_trips"] = RoundTripsOf["InsertTransaction"];
  for (auto _ : state) InsertTransaction(db, table, next[remote]);
  state.SetItemsProcessed(state.iterations() * TransactionSize);
}
BENCHMARK(BM_InsertTransaction)->ArgName("remote")->Arg(0)->Arg(1)->Apply(Runs<10>)->UseRealTime();

// One row found by its primary key and changed: UPDATE ... WHERE ID = ?,
// prepared once, over keys scattered across the 10,000 rows.
void PointUpdates(TDataDirectory& db, std::int32_t count, std::uint32_t& seed) {
  TQueryStatement update(db);
  update.Prepare("UPDATE Item SET Val = Val + 1 WHERE ID = ?", 1, 1);
  TRowParams params;
  std::string plan;
  const TStatementParams key{std::span(params.Descs).first(1), params.Data};
  for (std::int32_t i = 0; i < count; ++i) {
    StoreInt32(params.Data.data() + 1, static_cast<std::int32_t>(Mix(seed++) % TableRows) + 1);
    update.Execute(key, false, plan);
    if (update.RowsAffected != 1) Stop("a point update found no row");
  }
}

void BM_PointUpdate(benchmark::State& state) {
  TLoopback& loop = Loopback();
  const bool remote = state.range(0) != 0;
  TDataDirectory& db = remote ? *loop.Remote : *loop.Local;
  std::uint32_t seed = 1;
  if (remote && RoundTripsOf.count("PointUpdate") == 0) {
    std::uint32_t counted = 7;
    RoundTripsOf["PointUpdate"] = loop.RoundTrips([&](TDataDirectory& c) { PointUpdates(c, 100, counted); }, 100);
  }
  if (remote) state.counters["round_trips"] = RoundTripsOf["PointUpdate"];
  for (auto _ : state) PointUpdates(db, 100, seed);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_PointUpdate)->ArgName("remote")->Arg(0)->Arg(1)->Apply(Runs<20>)->UseRealTime();

// Rows found by their primary key through a cursor and read: 100 lookups
// over keys scattered across the 10,000 rows.
void PointLookups(TDataCursor& cursor, std::int32_t count, std::uint32_t& seed) {
  std::vector<std::uint8_t> key(static_cast<std::size_t>(cursor.GetRecordSize()));
  std::vector<std::uint8_t> record(key.size());
  for (std::int32_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::int32_t>(Mix(seed++) % TableRows) + 1;
    cursor.ClearRecordBuffer(key);
    PutInteger(cursor, 1, key, id);
    if (!cursor.FindKey(false, key.data(), record, 1, false, 0)) Stop("a point lookup found no row");
  }
}

std::unique_ptr<TDataCursor> ItemCursor(TDataDirectory& db) {
  auto cursor = std::make_unique<TDataCursor>(db, false);
  cursor->SetTableName("Item");
  cursor->OpenCursor(false, false);
  return cursor;
}

void BM_PointLookup(benchmark::State& state) {
  TLoopback& loop = Loopback();
  const bool remote = state.range(0) != 0;
  std::unique_ptr<TDataCursor> cursor = ItemCursor(remote ? *loop.Remote : *loop.Local);
  std::uint32_t seed = 1;
  if (remote && RoundTripsOf.count("PointLookup") == 0) {
    std::unique_ptr<TDataCursor> counted = ItemCursor(*loop.Counted);
    std::uint32_t countedSeed = 7;
    RoundTripsOf["PointLookup"] =
        loop.RoundTrips([&](TDataDirectory&) { PointLookups(*counted, 100, countedSeed); }, 100);
  }
  if (remote) state.counters["round_trips"] = RoundTripsOf["PointLookup"];
  for (auto _ : state) PointLookups(*cursor, 100, seed);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_PointLookup)->ArgName("remote")->Arg(0)->Arg(1)->Apply(Runs<20>)->UseRealTime();

// The 10,000 rows of a SELECT, run and read to the end through its result
// cursor, every field of every row.
void SelectAll(TDataDirectory& db) {
  TQueryStatement select(db);
  select.Prepare("SELECT ID, Name, Val FROM Item", 1, 1);
  std::string plan;
  TDataCursor* rows = select.Execute({}, false, plan);
  if (rows == nullptr) Stop("the SELECT gave no result");
  std::vector<std::uint8_t> record(static_cast<std::size_t>(rows->GetRecordSize()));
  std::int32_t count = 0;
  std::int64_t sum = 0;
  std::array<std::uint8_t, 4> value{};
  bool isNull = true;
  rows->SetToBegin();
  while (rows->GetNextRecord(record) == 0) {
    ++count;
    rows->GetField(1, record, isNull, value);
    sum += LoadInt32(value.data());
  }
  benchmark::DoNotOptimize(sum);
  if (count != TableRows) Stop("the SELECT read " + std::to_string(count) + " rows");
}

void BM_Select10000(benchmark::State& state) {
  TLoopback& loop = Loopback();
  const bool remote = state.range(0) != 0;
  TDataDirectory& db = remote ? *loop.Remote : *loop.Local;
  try {
    if (remote && RoundTripsOf.count("Select10000") == 0)
      RoundTripsOf["Select10000"] = loop.RoundTrips([&](TDataDirectory& c) { SelectAll(c); }, 1);
  } catch (const EBriselEngineError& error) {
    // A client that cannot read a SELECT's rows yet says so (11280).
    state.SkipWithError(error.what());
    return;
  }
  if (remote) state.counters["round_trips"] = RoundTripsOf["Select10000"];
  const TCpuCounter cpu;
  for (auto _ : state) SelectAll(db);
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations() * TableRows);
}
BENCHMARK(BM_Select10000)->ArgName("remote")->Arg(0)->Arg(1)->Apply(Runs<10>)->UseRealTime();

// A small SELECT by key, as a form shows one record: SELECT ... WHERE ID =
// ?, prepared once, run with a key scattered over the 10,000 rows and its
// row read from the start.
constexpr const char* SmallSelectText = "SELECT ID, Name, Val FROM Item WHERE ID = ?";

// Runs statement (a small SELECT, prepared) with a key scattered over the
// rows and reads its one row from the start.
void RunSmallSelect(TQueryStatement& statement, std::uint32_t& seed, TRowParams& params,
                    std::vector<std::uint8_t>& record) {
  const auto id = static_cast<std::int32_t>(Mix(seed++) % TableRows) + 1;
  StoreInt32(params.Data.data() + 1, id);
  std::string plan;
  TDataCursor* rows = statement.Execute({std::span(params.Descs).first(1), params.Data}, false, plan);
  if (rows == nullptr) Stop("the small SELECT gave no result");
  record.resize(static_cast<std::size_t>(rows->GetRecordSize()));
  std::array<std::uint8_t, 4> value{};
  bool isNull = true;
  std::int32_t count = 0;
  rows->SetToBegin();
  while (rows->GetNextRecord(record) == 0) {
    rows->GetField(1, record, isNull, value);
    if (LoadInt32(value.data()) != id) Stop("the small SELECT found another row");
    ++count;
  }
  if (count != 1) Stop("the small SELECT read " + std::to_string(count) + " rows");
}

class TSmallSelect {
 public:
  explicit TSmallSelect(TDataDirectory& db) : Statement(db) { Statement.Prepare(SmallSelectText, 1, 1); }
  void Run(std::uint32_t& seed) { RunSmallSelect(Statement, seed, Params, Record); }

 private:
  TQueryStatement Statement;
  TRowParams Params;
  std::vector<std::uint8_t> Record;
};

void BM_SmallSelect(benchmark::State& state) {
  TLoopback& loop = Loopback();
  const bool remote = state.range(0) != 0;
  TSmallSelect select(remote ? *loop.Remote : *loop.Local);
  std::uint32_t seed = 1;
  if (remote && RoundTripsOf.count("SmallSelect") == 0) {
    TSmallSelect counted(*loop.Counted);
    std::uint32_t countedSeed = 7;
    RoundTripsOf["SmallSelect"] = loop.RoundTrips(
        [&](TDataDirectory&) {
          for (int i = 0; i < 100; ++i) counted.Run(countedSeed);
        },
        100);
  }
  if (remote) state.counters["round_trips"] = RoundTripsOf["SmallSelect"];
  const TCpuCounter cpu;
  for (auto _ : state) select.Run(seed);
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallSelect)->ArgName("remote")->Arg(0)->Arg(1)->Apply(Runs<2000>)->UseRealTime();

// The same SELECT made anew each time, as the data layer runs a one-off
// statement: the statement made, prepared, run with a key, its row read
// and freed, its run following its prepare at once (as a query's does).
void OneOffSelect(TDataDirectory& db, std::uint32_t& seed) {
  static TRowParams params;
  static std::vector<std::uint8_t> record;
  TQueryStatement statement(db);
  statement.RunsAtOnce = true;
  statement.Prepare(SmallSelectText, 1, 1);
  RunSmallSelect(statement, seed, params, record);
}

void BM_OneOffSelect(benchmark::State& state) {
  TLoopback& loop = Loopback();
  const bool remote = state.range(0) != 0;
  TDataDirectory& db = remote ? *loop.Remote : *loop.Local;
  std::uint32_t seed = 1;
  if (remote && RoundTripsOf.count("OneOffSelect") == 0) {
    std::uint32_t countedSeed = 7;
    // Each statement's free may travel with the next request: the first
    // of the count's is made before it starts and the last's ends it.
    OneOffSelect(*loop.Counted, countedSeed);
    RoundTripsOf["OneOffSelect"] = loop.RoundTrips(
        [&](TDataDirectory& c) {
          for (int i = 0; i < 100; ++i) OneOffSelect(c, countedSeed);
        },
        100);
  }
  if (remote) state.counters["round_trips"] = RoundTripsOf["OneOffSelect"];
  const TCpuCounter cpu;
  for (auto _ : state) OneOffSelect(db, seed);
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneOffSelect)->ArgName("remote")->Arg(0)->Arg(1)->Apply(Runs<2000>)->UseRealTime();

// One byte sent on loopback and one byte back, from a thread that echoes
// it: the floor of any request's round trip on this machine.
void BM_LoopbackRoundTrip(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    Stop("the echo has no port");
  std::thread echo([listener] {
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t byte = 0;
    while (::read(peer, &byte, 1) == 1 && ::send(peer, &byte, 1, MSG_NOSIGNAL) == 1) {}
    ::close(peer);
  });
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Stop("no echo");
  std::uint8_t byte = 1;
  for (auto _ : state) {
    if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1 || ::read(client, &byte, 1) != 1) Stop("the echo stopped");
  }
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
  echo.join();
  ::close(listener);
}
BENCHMARK(BM_LoopbackRoundTrip)->Apply(Runs<2000>)->UseRealTime();

#if CARTAVELO_BENCH_PG
// The peer server named by CARTAVELO_BENCH_PG, with the same 10,000 rows.
class TPeer {
 public:
  TPeer() {
    const char* connection = std::getenv("CARTAVELO_BENCH_PG");
    if (connection == nullptr || *connection == 0) return;
    Link = PQconnectdb(connection);
    if (PQstatus(Link) != CONNECTION_OK) Stop(std::string("the peer server: ") + PQerrorMessage(Link));
    Exec("DROP TABLE IF EXISTS item");
    Exec("CREATE TABLE item (id integer PRIMARY KEY, name varchar(40), val integer)");
    Exec(
        "INSERT INTO item SELECT g, 'box ' || lpad(g::text, 8, '0') || ' of the records room', 0 "
        "FROM generate_series(1, " +
        std::to_string(TableRows) + ") g");
    Exec("VACUUM ANALYZE item");
    PGresult* prepared = PQprepare(Link, "small", "SELECT id, name, val FROM item WHERE id = $1", 1, nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK) Stop(std::string("the peer's prepare: ") + PQerrorMessage(Link));
    PQclear(prepared);
  }
  ~TPeer() {
    if (Link != nullptr) PQfinish(Link);
  }
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  bool Ready() const { return Link != nullptr; }

  // CPU time of the server process that serves this connection, in
  // milliseconds (its scheduler's count, in nanoseconds).
  double ServerCpuMs() const {
    std::ifstream stat("/proc/" + std::to_string(PQbackendPID(Link)) + "/schedstat");
    double ns = 0;
    stat >> ns;
    return ns / 1e6;
  }

  void SmallSelect(std::uint32_t& seed) {
    const auto id = static_cast<std::int32_t>(Mix(seed++) % TableRows) + 1;
    const std::string text = std::to_string(id);
    const char* values[1] = {text.c_str()};
    PGresult* rows = PQexecPrepared(Link, "small", 1, values, nullptr, nullptr, 0);
    if (PQresultStatus(rows) != PGRES_TUPLES_OK || PQntuples(rows) != 1 || std::atoi(PQgetvalue(rows, 0, 0)) != id)
      Stop("the peer's small SELECT");
    PQclear(rows);
  }

  // The text with its key each time, as a one-off statement: parsed,
  // planned and run in one round trip.
  void OneOffSelect(std::uint32_t& seed) {
    const auto id = static_cast<std::int32_t>(Mix(seed++) % TableRows) + 1;
    const std::string text = std::to_string(id);
    const char* values[1] = {text.c_str()};
    PGresult* rows =
        PQexecParams(Link, "SELECT id, name, val FROM item WHERE id = $1", 1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(rows) != PGRES_TUPLES_OK || PQntuples(rows) != 1 || std::atoi(PQgetvalue(rows, 0, 0)) != id)
      Stop("the peer's one-off SELECT");
    PQclear(rows);
  }

  void SelectAll() {
    PGresult* rows = PQexec(Link, "SELECT id, name, val FROM item");
    if (PQresultStatus(rows) != PGRES_TUPLES_OK || PQntuples(rows) != TableRows) Stop("the peer's SELECT");
    std::int64_t sum = 0;
    for (int i = 0; i < TableRows; ++i) sum += std::atoi(PQgetvalue(rows, i, 0));
    benchmark::DoNotOptimize(sum);
    PQclear(rows);
  }

 private:
  void Exec(const std::string& sql) {
    PGresult* result = PQexec(Link, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      Stop(std::string("the peer server: ") + PQerrorMessage(Link));
  }

  PGconn* Link = nullptr;
};

TPeer& Peer() {
  static TPeer peer;
  return peer;
}

void BM_PeerSmallSelect(benchmark::State& state) {
  if (!Peer().Ready()) {
    state.SkipWithError("CARTAVELO_BENCH_PG names no peer server");
    return;
  }
  std::uint32_t seed = 1;
  const TCpuCounter cpu([] { return Peer().ServerCpuMs(); });
  for (auto _ : state) Peer().SmallSelect(seed);
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerSmallSelect)->Apply(Runs<2000>)->UseRealTime();

void BM_PeerOneOffSelect(benchmark::State& state) {
  if (!Peer().Ready()) {
    state.SkipWithError("CARTAVELO_BENCH_PG names no peer server");
    return;
  }
  std::uint32_t seed = 1;
  const TCpuCounter cpu([] { return Peer().ServerCpuMs(); });
  for (auto _ : state) Peer().OneOffSelect(seed);
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerOneOffSelect)->Apply(Runs<2000>)->UseRealTime();

void BM_PeerSelect10000(benchmark::State& state) {
  if (!Peer().Ready()) {
    state.SkipWithError("CARTAVELO_BENCH_PG names no peer server");
    return;
  }
  const TCpuCounter cpu([] { return Peer().ServerCpuMs(); });
  for (auto _ : state) Peer().SelectAll();
  cpu.Report(state);
  state.SetItemsProcessed(state.iterations() * TableRows);
}
BENCHMARK(BM_PeerSelect10000)->Apply(Runs<10>)->UseRealTime();
#endif

// The components on both sides: a database component of the default
// session on the folder, and a remote session component of the server's
// database by its name, each with a query component of the SELECT.
struct TComponents {
  TComponents() {
    TLoopback& loop = Loopback();
    TBriselEngine::NewInstance();
    InstallRemoteSessionStarter();
    Local = std::make_unique<TBriselDatabase>(&GetDefaultSession());
    Local->SetDatabaseName("BenchLocal");
    Local->SetDirectory(BenchFolder + "data/");
    Local->Open();
    Remote = std::make_unique<TBriselSession>();
    Remote->SetSessionName("Served");
    Remote->SetSessionType(TBriselSessionType::stRemote);
    Remote->SetRemotePort(loop.Port);
    Remote->SetRemoteTimeout(120);
    Remote->SetRemoteUser("bench");
    Remote->SetRemotePassword("pw");
    Remote->SetActive(true);
    for (const bool remote : {false, true}) {
      auto& query = remote ? RemoteQuery : LocalQuery;
      query = std::make_unique<TBriselQuery>();
      if (remote) query->SetSessionName("Served");
      query->SetDatabaseName(remote ? "Bench" : "BenchLocal");
      query->SetSQL("SELECT ID, Name, Val FROM Item");
      query->PrepareStatement();
    }
  }
  ~TComponents() {
    LocalQuery.reset();
    RemoteQuery.reset();
    Remote.reset();
    Local.reset();
    TBriselEngine::FreeInstance();
    TBriselSession::RemoteSessionStarter = nullptr;
  }

  std::unique_ptr<TBriselDatabase> Local;
  std::unique_ptr<TBriselSession> Remote;
  std::unique_ptr<TBriselQuery> LocalQuery;
  std::unique_ptr<TBriselQuery> RemoteQuery;
};

TComponents* Parts = nullptr;

// Opens the query and reads every field of every row, as a grid's fill
// would.
void ReadQuery(TBriselQuery& query) {
  query.Open();
  TField* id = query.FieldByName("ID");
  TField* name = query.FieldByName("Name");
  std::int64_t sum = 0;
  std::int32_t rows = 0;
  for (query.First(); !query.Eof(); query.Next()) {
    sum += id->AsInteger() + static_cast<std::int64_t>(name->AsString().size());
    ++rows;
  }
  query.Close();
  benchmark::DoNotOptimize(sum);
  if (rows != TableRows) Stop("the query read " + std::to_string(rows) + " rows");
}

void BM_QuerySelect10000(benchmark::State& state) {
  if (Parts == nullptr) Parts = new TComponents;
  const bool remote = state.range(0) != 0;
  TBriselQuery& query = remote ? *Parts->RemoteQuery : *Parts->LocalQuery;
  for (auto _ : state) ReadQuery(query);
  state.SetItemsProcessed(state.iterations() * TableRows);
}
BENCHMARK(BM_QuerySelect10000)->ArgName("remote")->Arg(0)->Arg(1)->Apply(Runs<10>)->UseRealTime();

class TRatioReporter : public TMedianReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto cpu = run.counters.find("cpu_ms");
      if (run.aggregate_name != "median" || cpu == run.counters.end()) continue;
      const std::string& args = run.run_name.args;
      CpuMedians[run.run_name.function_name + (args.empty() ? "" : "/" + args)] = cpu->second.value;
    }
    TMedianReporter::ReportRuns(runs);
  }

 protected:
  void Summarize(std::ostream& out) override {
    out << "\nloopback, one engine cache, commits flushed (flush:1); medians, remote/local:\n";
    for (const char* line : {"BM_PointLookup", "BM_SmallSelect", "BM_OneOffSelect", "BM_Select10000",
                             "BM_QuerySelect10000", "BM_InsertTransaction", "BM_PointUpdate"}) {
      const double local = Median(std::string(line) + "/remote:0");
      const double remote = Median(std::string(line) + "/remote:1");
      if (local <= 0 || remote <= 0) continue;
      char text[200];
      std::snprintf(text, sizeof text, "  %-22s local %9.3f ms  remote %9.3f ms  ratio %5.2f  round trips %.3f\n", line,
                    local, remote, remote / local, RoundTripsOf[std::string(line).substr(3)]);
      out << text;
    }
    // The goals of one statement through the server: at most twice the
    // local time plus one loopback round trip, and at most 1.5 times the
    // peer server's time when it ran.
    const double trip = Median("BM_LoopbackRoundTrip");
    if (trip <= 0) return;
    out << "\none loopback round trip (1 byte each way) " << trip * 1000 << " us; a statement's goals:\n";
    for (const auto& [line, peerLine] :
         {std::pair{"BM_SmallSelect", "BM_PeerSmallSelect"}, std::pair{"BM_OneOffSelect", "BM_PeerOneOffSelect"},
          std::pair{"BM_Select10000", "BM_PeerSelect10000"}}) {
      const double local = Median(std::string(line) + "/remote:0");
      const double remote = Median(std::string(line) + "/remote:1");
      if (local <= 0 || remote <= 0) continue;
      const double peer = Median(peerLine);
      char text[240];
      std::snprintf(text, sizeof text, "  %-16s remote %9.4f ms  local + 1 trip %9.4f ms  ratio %5.2f (goal 2)", line,
                    remote, local + trip, remote / (local + trip));
      out << text;
      if (peer > 0) {
        std::snprintf(text, sizeof text, "  peer %9.4f ms  ratio %5.2f (goal 1.5)", peer, remote / peer);
        out << text;
      }
      out << "\n";
      // CPU of both sides, the medians of cpu_ms.
      const double remoteCpu = CpuMedians[std::string(line) + "/remote:1"];
      const double peerCpu = CpuMedians[peerLine];
      std::snprintf(text, sizeof text, "  %-16s CPU    %9.4f ms  local CPU %9.4f ms", "", remoteCpu,
                    CpuMedians[std::string(line) + "/remote:0"]);
      out << text;
      if (peerCpu > 0) {
        std::snprintf(text, sizeof text, "  peer CPU %9.4f ms  ratio %5.2f (goal 1.5)", peerCpu, remoteCpu / peerCpu);
        out << text;
      }
      out << "\n";
    }
  }

 private:
  std::map<std::string, double> CpuMedians;
};

}  // namespace

int main(int argc, char** argv) {
  TRatioReporter reporter;
  return RunInFolder(argc, argv, "remotebench", BenchFolder, &reporter, [] {
    delete Parts;
    Parts = nullptr;
    delete Loop;
    Loop = nullptr;
  });
}
